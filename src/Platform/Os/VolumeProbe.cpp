#include "Platform/Os/VolumeProbe.h"

#include <blkid/blkid.h>

namespace Platform::Os {

bool ProbeVolume(const std::string& Device, std::string& Uuid, std::string& Label, bool& HasLabel)
{
    blkid_probe probe = blkid_new_probe_from_filename(Device.c_str());
    if (!probe) return false;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID | BLKID_SUBLKS_LABEL);
    // 0: a file system found; 1: none; below: the device could not be read
    // (or holds signatures that contradict each other).
    const int found = blkid_do_safeprobe(probe);
    if (found == 0) {
        const char* value = nullptr;
        size_t length = 0;
        if (blkid_probe_lookup_value(probe, "UUID", &value, &length) == 0 && value) Uuid = value;
        if (blkid_probe_lookup_value(probe, "LABEL", &value, &length) == 0 && value) {
            Label = value;
            HasLabel = true;
        }
    }
    blkid_free_probe(probe);
    return found >= 0;
}

}  // namespace Platform::Os
