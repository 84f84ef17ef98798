// Volumes from mountinfo and libblkid (VolumeProbe.cpp). The machine's
// resolver takes a device by its number and finds its node with or without
// udev; a mount whose number no resolver knows is of the block device its
// source names; the by-uuid and by-label folders are consulted when
// libblkid cannot read the device or finds no UUID. A read checks the mount
// by its identifier on the descriptor it then reads.
#include "Platform/Os/Volumes.h"
#include "Platform/Os/VolumeProbe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "Rtl/Exceptions.h"
#include "Rtl/FileLayer.h"
#include "Rtl/NameWalk.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"

namespace Platform::Os {

namespace {

namespace fs = std::filesystem;

struct TOverride {
    std::string MountInfo;
    TDeviceResolver Resolver;
};
std::mutex OverrideLock;
std::optional<TOverride> Override;

bool IsOctal(char c) noexcept { return c >= '0' && c <= '7'; }
bool IsHex(char c) noexcept { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
int HexValue(char c) noexcept { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(std::string_view Text)
{
    std::string out;
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == '\\' && i + 3 < Text.size() && IsOctal(Text[i + 1]) && IsOctal(Text[i + 2]) &&
            IsOctal(Text[i + 3])) {
            out += static_cast<char>(((Text[i + 1] - '0') << 6) | ((Text[i + 2] - '0') << 3) | (Text[i + 3] - '0'));
            i += 3;
        } else {
            out += Text[i];
        }
    }
    return out;
}

std::vector<std::string_view> Fields(std::string_view Line)
{
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < Line.size()) {
        while (at < Line.size() && Line[at] == ' ') ++at;
        const size_t end = std::min(Line.find(' ', at), Line.size());
        if (end > at) fields.push_back(Line.substr(at, end - at));
        at = end;
    }
    return fields;
}

bool IsGuidText(std::string_view Text)
{
    if (Text.size() != 36) return false;
    for (size_t i = 0; i < Text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (Text[i] == '-')) return false;
        if (!dash && !IsHex(Text[i])) return false;
    }
    return true;
}

// The name in Folder whose link leads to the device, "" when none does.
std::string LinkNameFor(const char* Folder, uint32_t Major, uint32_t Minor)
{
    std::error_code ec;
    for (auto it = fs::directory_iterator(Folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        struct stat st {};
        if (::stat(it->path().c_str(), &st) == 0 && S_ISBLK(st.st_mode) && major(st.st_rdev) == Major &&
            minor(st.st_rdev) == Minor)
            return it->path().filename().string();
    }
    return {};
}

// by-uuid and by-label names escape unusual bytes as \xHH.
std::string UnescapeLinkName(const std::string& Name)
{
    std::string out;
    for (size_t i = 0; i < Name.size(); ++i) {
        if (Name[i] == '\\' && i + 3 < Name.size() && Name[i + 1] == 'x' && IsHex(Name[i + 2]) && IsHex(Name[i + 3])) {
            out += static_cast<char>(HexValue(Name[i + 2]) * 16 + HexValue(Name[i + 3]));
            i += 3;
        } else {
            out += Name[i];
        }
    }
    return out;
}

Rtl::UnicodeString VolumeID(const std::string& Uuid, uint32_t Major, uint32_t Minor)
{
    char text[64];
    if (IsGuidText(Uuid)) {
        std::string upper = Uuid;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::snprintf(text, sizeof text, "\\\\?\\Volume{%s}\\", upper.c_str());
    } else {
        std::snprintf(text, sizeof text, "\\\\?\\Volume{00000000-0000-0000-0000-%06X%06X}\\", Major & 0xFFFFFFu,
                      Minor & 0xFFFFFFu);
    }
    return Rtl::FromUtf8(text);
}

bool IsDeviceNode(const std::string& Path, uint32_t Major, uint32_t Minor)
{
    struct stat st {};
    return !Path.empty() && ::stat(Path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && major(st.st_rdev) == Major &&
           minor(st.st_rdev) == Minor;
}

// The kernel's name of a block device ("loop0", "sda1"), "" when sysfs has none.
std::string KernelName(const std::string& Number)
{
    std::ifstream uevent("/sys/dev/block/" + Number + "/uevent");
    for (std::string line; std::getline(uevent, line);)
        if (line.rfind("DEVNAME=", 0) == 0) return line.substr(8);
    return {};
}

// The node of the device: udev's /dev/block link, else the mount's source,
// else the kernel's name under /dev, whichever is the device's node (a
// container's /dev may hold other devices under those names). A block
// device without a node found answers udev's name all the same, which the
// links may still lead to.
std::string MachineResolver(uint32_t Major, uint32_t Minor, const std::string& Source)
{
    const std::string number = std::to_string(Major) + ":" + std::to_string(Minor);
    const std::string link = "/dev/block/" + number;
    if (IsDeviceNode(link, Major, Minor)) return link;
    if (Source.rfind("/dev/", 0) == 0 && IsDeviceNode(Source, Major, Minor)) return Source;
    const std::string name = KernelName(number);
    if (!name.empty() && name.find("..") == std::string::npos && IsDeviceNode("/dev/" + name, Major, Minor))
        return "/dev/" + name;
    std::error_code ec;
    return fs::exists("/sys/dev/block/" + number, ec) ? link : std::string();
}

// The file to probe for a mount, "" when it is of no block device: the
// device its number names, else the block device its source names, Major
// and Minor then becoming that device's.
std::string ResolveMount(const TDeviceResolver& Resolver, unsigned& Major, unsigned& Minor, const std::string& Source)
{
    if (!Resolver) return {};
    if (std::string device = Resolver(Major, Minor, Source); !device.empty()) return device;
    struct stat st {};
    if (Source.empty() || Source[0] != '/' || ::stat(Source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
    Major = major(st.st_rdev);
    Minor = minor(st.st_rdev);
    return Resolver(Major, Minor, Source);
}

std::string ReadMountInfo()
{
    std::ifstream in("/proc/self/mountinfo");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::vector<TVolumeInfo> EnumerateVolumes(std::string_view MountInfo, const TDeviceResolver& Resolver)
{
    std::vector<TVolumeInfo> volumes;
    size_t at = 0;
    while (at < MountInfo.size()) {
        const size_t end = std::min(MountInfo.find('\n', at), MountInfo.size());
        const std::vector<std::string_view> f = Fields(MountInfo.substr(at, end - at));
        at = end + 1;
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (f.size() < 5 || dash + 2 >= f.size()) continue;
        uint64_t mountId = 0;
        unsigned major = 0, minor = 0;
        if (std::from_chars(f[0].data(), f[0].data() + f[0].size(), mountId).ec != std::errc() ||
            std::sscanf(std::string(f[2]).c_str(), "%u:%u", &major, &minor) != 2)
            continue;
        std::string mountPoint = Unescape(f[4]);
        if (mountPoint.empty() || mountPoint.back() != '/') mountPoint += '/';
        const std::string device = ResolveMount(Resolver, major, minor, Unescape(f[dash + 2]));
        if (device.empty()) continue;
        auto known = std::find_if(volumes.begin(), volumes.end(),
                                  [&](const TVolumeInfo& v) { return v.Major == major && v.Minor == minor; });
        if (known != volumes.end()) {
            known->PathNames.push_back(Rtl::FromSystemName(mountPoint));
            known->MountIDs.push_back(mountId);
            continue;
        }
        std::string uuid, label;
        bool hasLabel = false;
        const bool read = ProbeVolume(device, uuid, label, hasLabel);
        if (uuid.empty()) uuid = UnescapeLinkName(LinkNameFor("/dev/disk/by-uuid", major, minor));
        bool labelKnown = read;
        if (!read) {
            // udev's links tell: a by-label link names the label, and a
            // by-uuid link without one shows that udev found none.
            const std::string labelLink = LinkNameFor("/dev/disk/by-label", major, minor);
            label = UnescapeLinkName(labelLink);
            labelKnown = !labelLink.empty() || !uuid.empty();
        }
        TVolumeInfo volume;
        volume.Major = major;
        volume.Minor = minor;
        volume.VolumeID = VolumeID(uuid, major, minor);
        volume.PathNames.push_back(Rtl::FromSystemName(mountPoint));
        volume.MountIDs.push_back(mountId);
        volume.Label = Rtl::FromUtf8(label);
        volume.LabelKnown = labelKnown;
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

std::vector<TVolumeInfo> EnumerateVolumes()
{
    std::optional<TOverride> source;
    {
        std::lock_guard guard(OverrideLock);
        source = Override;
    }
    if (source) return EnumerateVolumes(source->MountInfo, source->Resolver);
    return EnumerateVolumes(ReadMountInfo(), MachineResolver);
}

TVolumeSourceOverride::TVolumeSourceOverride(std::string MountInfo, TDeviceResolver Resolver)
{
    std::lock_guard guard(OverrideLock);
    Override = TOverride{std::move(MountInfo), std::move(Resolver)};
}

TVolumeSourceOverride::~TVolumeSourceOverride()
{
    std::lock_guard guard(OverrideLock);
    Override.reset();
}

uint32_t GetVolumeInformation(const TVolumeInfo& Volume, Rtl::UnicodeString& Label, uint32_t& Serial)
{
    Rtl::ClearOSErrorDetail();
    uint32_t code = 3;   // ERROR_PATH_NOT_FOUND
    Rtl::UnicodeString cause;
    const auto failed = [&](uint32_t Code, const Rtl::UnicodeString& Path, std::u16string_view How) {
        code = Code;
        cause = u"the volume " + Volume.VolumeID + Rtl::UnicodeString(How) + Path;
    };
    for (size_t i = 0; i < Volume.PathNames.size(); ++i) {
        const Rtl::UnicodeString& path = Volume.PathNames[i];
        std::string folder = Rtl::ToOsText(path);
        const int fd = Rtl::OpenWalked(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            failed(Rtl::Win32ErrorFromErrno(errno), path, u" at ");
            continue;
        }
        Rtl::FileLayer::TFdCloser closer{fd};
        // The folder must still be that mount: unmounted, it is a bare
        // folder of the file system around it.
        struct statx mount {};
        if (i < Volume.MountIDs.size() && ::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &mount) == 0 &&
            (mount.stx_mask & STATX_MNT_ID) && mount.stx_mnt_id != Volume.MountIDs[i]) {
            failed(21, path, u" is no longer mounted at ");   // ERROR_NOT_READY
            continue;
        }
        struct statvfs st {};
        if (::fstatvfs(fd, &st) == 0) {
            Label = Volume.Label;
            Serial = static_cast<uint32_t>(st.f_fsid);
            return 0;
        }
        failed(Rtl::Win32ErrorFromErrno(errno), path, u" at ");
    }
    if (!cause.empty()) Rtl::SetOSErrorDetail(code, std::move(cause));
    return code;
}

}  // namespace Platform::Os
