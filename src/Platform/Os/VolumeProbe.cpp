#include "Platform/Os/VolumeProbe.h"

#include <blkid/blkid.h>

namespace Platform::Os {

void ProbeVolume(const std::string& Device, std::string& Uuid, std::string& Label, bool& HasLabel)
{
    blkid_probe probe = blkid_new_probe_from_filename(Device.c_str());
    if (!probe) return;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID | BLKID_SUBLKS_LABEL);
    if (blkid_do_safeprobe(probe) == 0) {
        const char* value = nullptr;
        size_t length = 0;
        if (blkid_probe_lookup_value(probe, "UUID", &value, &length) == 0 && value) Uuid = value;
        if (blkid_probe_lookup_value(probe, "LABEL", &value, &length) == 0 && value) {
            Label = value;
            HasLabel = true;
        }
    }
    blkid_free_probe(probe);
}

}  // namespace Platform::Os
