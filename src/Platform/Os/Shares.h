// Network shares through calls shaped like the platform's network
// connections: AddConnection mounts "\\server\share" (as "//server/share")
// with mount.cifs and records the mount; CancelConnection unmounts the
// mount made for a resource or local name. While a mount stands the file
// layer's names "//server/share..." reach its mount point. Calls answer
// Win32 codes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Rtl/Types.h"

namespace Platform::Os {

using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

inline constexpr uint32_t ERROR_BAD_NET_NAME = 67;
inline constexpr uint32_t ERROR_NO_NET_OR_BAD_PATH = 1203;
inline constexpr uint32_t ERROR_LOGON_FAILURE = 1326;
inline constexpr uint32_t ERROR_NOT_CONNECTED = 2250;
inline constexpr uint32_t ERROR_DEVICE_IN_USE = 2404;

// Mounts and unmounts; each call answers a Win32 code.
class TShareMounter {
public:
    virtual ~TShareMounter() = default;
    // Source "//server/share", MountPoint an existing folder.
    virtual uint32_t Mount(const std::string& Source, const std::string& MountPoint, const std::string& UserName,
                           const std::string& Password) = 0;
    virtual uint32_t Unmount(const std::string& MountPoint) = 0;
};

// mount.cifs and umount, run with an argument array and no shell. The user
// goes to mount.cifs as "-o username=..." (none: mount.cifs's default), the
// password through its standard input (PASSWD_FD=0), so that no file or
// argument ever holds it; a user name with a comma or a line break, or a
// password with a line break or longer than PIPE_BUF bytes, is refused (87).
// "mount error(N)" in its output maps: EACCES 1326, ENOENT 67, host down,
// unreachable or timed out 53, EPERM 5, else 1203; mount.cifs's own refusal
// of the user 5. A failure leaves the program's words as the thread's OS
// error detail.
class TCifsMounter : public TShareMounter {
public:
    // Programs by name (sought in PATH) or path.
    explicit TCifsMounter(std::string MountProgram = "mount.cifs", std::string UnmountProgram = "umount")
        : FMountProgram(std::move(MountProgram)), FUnmountProgram(std::move(UnmountProgram))
    {
    }
    uint32_t Mount(const std::string& Source, const std::string& MountPoint, const std::string& UserName,
                   const std::string& Password) override;
    uint32_t Unmount(const std::string& MountPoint) override;

private:
    std::string FMountProgram, FUnmountProgram;
};

// Puts Mounter in place of the machine's (a TCifsMounter) while it lives.
class TShareMounterOverride {
public:
    explicit TShareMounterOverride(std::shared_ptr<TShareMounter> Mounter);
    ~TShareMounterOverride();
    TShareMounterOverride(const TShareMounterOverride&) = delete;
    TShareMounterOverride& operator=(const TShareMounterOverride&) = delete;
};

// Remote: "\\server\share[\path]" or with "/". LocalName: empty for a folder
// per user named after server and share, or a drive name "X:" for the
// folder "X" of the runtime folder; made when missing, and removed again
// when the mount fails. 87 for a remote name holding a comma, a blank or a
// control character, or another local name; 85 when the local name is in
// use, 67 for a remote name without server and share.
uint32_t AddConnection(UnicodeStringView Remote, UnicodeStringView LocalName, UnicodeStringView UserName,
                       UnicodeStringView Password);
// Name: the remote name or the local name of a connection made here, else 2250.
uint32_t CancelConnection(UnicodeStringView Name);

}  // namespace Platform::Os
