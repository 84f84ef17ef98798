// Volumes: the block devices that carry a mounted file system, each once, in
// the order of /proc/self/mountinfo, with their mount points (unescaped,
// each ending in "/"). A mount is of the block device its number names, or,
// where that number is no block device's (btrfs gives its mounts anonymous
// numbers), of the block device its source names. A volume's identifier is
// "\\?\Volume{GUID}\" with the file system's UUID when that is a GUID, else
// a GUID whose last group holds the device number; its UUID and label are
// read from the device by libblkid, which needs read access to it, else
// taken from udev's /dev/disk/by-uuid and by-label links; with neither the
// label is unknown. Label and serial are answered by one volume-information
// read: statvfs of the first mount point that is still the mount the list
// found there (the serial is the low 32 bits of f_fsid).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Rtl/Types.h"

namespace Platform::Os {

struct TVolumeInfo {
    uint32_t Major = 0, Minor = 0;   // the block device's
    Rtl::UnicodeString VolumeID;
    std::vector<Rtl::UnicodeString> PathNames;
    std::vector<uint64_t> MountIDs;   // mountinfo's identifier of each path name's mount
    Rtl::UnicodeString Label;
    bool LabelKnown = false;   // the device was read, or udev's links tell
};

// The file libblkid probes for a mounted device, "" when it is no block
// device. Source is the mount's source field ("/dev/loop0").
using TDeviceResolver = std::function<std::string(uint32_t Major, uint32_t Minor, const std::string& Source)>;

// The volumes of a mountinfo text, the devices found by Resolver.
std::vector<TVolumeInfo> EnumerateVolumes(std::string_view MountInfo, const TDeviceResolver& Resolver);
// The volumes of the machine, or of the source a test put in place.
std::vector<TVolumeInfo> EnumerateVolumes();

// Puts a mountinfo text and a resolver in place of the machine's while it lives.
class TVolumeSourceOverride {
public:
    TVolumeSourceOverride(std::string MountInfo, TDeviceResolver Resolver);
    ~TVolumeSourceOverride();
    TVolumeSourceOverride(const TVolumeSourceOverride&) = delete;
    TVolumeSourceOverride& operator=(const TVolumeSourceOverride&) = delete;
};

// The volume-information read: 0 with the label (meaningful when
// LabelKnown) and serial, else the Win32 code of the last mount point's
// failure (3 when the volume has none; 21 where the folder is no longer that
// mount, unmounted since), its cause left (Rtl::TakeOSErrorDetail) naming
// the volume and the folder.
uint32_t GetVolumeInformation(const TVolumeInfo& Volume, Rtl::UnicodeString& Label, uint32_t& Serial);

}  // namespace Platform::Os
