// Network connections over mount.cifs: the table of mounts made here, the
// local names they stand at and the programs that make and remove them. A
// failure leaves its cause (the program's own words) as the thread's OS
// error detail.
#include "Platform/Os/Shares.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Platform/Os/ProcessCreation.h"
#include "Platform/Os/UserFolders.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"

namespace Platform::Os {

namespace {

constexpr uint32_t ERROR_ACCESS_DENIED_CODE = 5;
constexpr uint32_t ERROR_BAD_NETPATH_CODE = 53;
constexpr uint32_t ERROR_ALREADY_ASSIGNED = 85;
constexpr uint32_t ERROR_INVALID_PARAMETER_CODE = 87;

struct TConnection {
    UnicodeString Share;       // "//server/share"
    UnicodeString LocalName;   // as given, or empty
    std::string MountPoint;
    std::string Source;
};

std::mutex ConnectionLock;
std::vector<TConnection> Connections;
std::shared_ptr<TShareMounter> CurrentMounter;

std::shared_ptr<TShareMounter> Mounter()
{
    std::lock_guard<std::mutex> lock(ConnectionLock);
    if (!CurrentMounter) CurrentMounter = std::make_shared<TCifsMounter>();
    return CurrentMounter;
}

// Runs Argv without a shell, its input /dev/null or Extras', sought in PATH
// and then in the system's folders, which a user's PATH often lacks (mount
// helpers live there); answers the exit status (-1 when it could not run,
// with Output saying why) and its output, stdout and stderr together, up to
// 64 KiB.
int Run(const std::vector<std::string>& Argv, std::string& Output, const TRunExtras* Extras = nullptr)
{
    uint32_t status = 0;
    if (const uint32_t code = RunProgram(Argv, "/usr/sbin:/sbin:/usr/bin:/bin", &Output, status, Extras)) {
        Output = Rtl::ToUtf8(Rtl::TakeOSErrorDetail(code));
        if (Output.empty()) Output = Argv[0] + " cannot be run";
        return -1;
    }
    return static_cast<int>(status);
}

// What a program said, as the cause of its failure: its lines without the
// blank ones and the pointer to the manual, else its exit status.
std::string Reason(const std::string& Program, int Status, const std::string& Output)
{
    std::string reason;
    for (size_t from = 0; from < Output.size();) {
        size_t to = Output.find('\n', from);
        if (to == std::string::npos) to = Output.size();
        std::string line = Output.substr(from, to - from);
        from = to + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        if (line.empty() || line.starts_with("Refer to the mount.cifs(8) manual page")) continue;
        if (!reason.empty()) reason += '\n';
        reason += line;
    }
    if (reason.empty()) reason = Program + " failed with exit status " + std::to_string(Status);
    return reason;
}

uint32_t MountErrorCode(const std::string& Output)
{
    const size_t at = Output.find("mount error(");
    if (at == std::string::npos) {
        // mount.cifs's own refusals of a user who may not mount: no entry in
        // fstab for the user, or the program not installed setuid.
        if (Output.find("permission denied") != std::string::npos ||
            Output.find("not installed setuid") != std::string::npos)
            return ERROR_ACCESS_DENIED_CODE;
        return ERROR_NO_NET_OR_BAD_PATH;
    }
    switch (std::atoi(Output.c_str() + at + 12)) {
    case EACCES: return ERROR_LOGON_FAILURE;
    case ENOENT: return ERROR_BAD_NET_NAME;
    case EHOSTDOWN: case EHOSTUNREACH: case ETIMEDOUT: return ERROR_BAD_NETPATH_CODE;
    case EPERM: return ERROR_ACCESS_DENIED_CODE;
    default: return ERROR_NO_NET_OR_BAD_PATH;
    }
}

// "//server/share[/path]" of Remote, or empty when it has no server and share
// or a "." or ".." part.
UnicodeString ShareSource(UnicodeStringView Remote)
{
    UnicodeString source(Remote);
    std::replace(source.begin(), source.end(), u'\\', u'/');
    if (!source.starts_with(u"//")) return {};
    size_t parts = 0;
    for (size_t from = 2; from <= source.size();) {
        size_t to = source.find(u'/', from);
        if (to == UnicodeString::npos) to = source.size();
        const UnicodeStringView part = UnicodeStringView(source).substr(from, to - from);
        if (part.empty() || part == u"." || part == u"..") return {};
        ++parts;
        from = to + 1;
    }
    return parts >= 2 ? source : UnicodeString();
}

// mount.cifs joins the share into the kernel's option list, where a comma
// starts another option; blanks and control characters have no place in a
// share's name either.
bool HoldsOptionBreak(UnicodeStringView Source) noexcept
{
    return std::any_of(Source.begin(), Source.end(),
                       [](char16_t c) { return c == u',' || c <= u' ' || (c >= 0x7F && c <= 0x9F); });
}

bool IsDriveName(UnicodeStringView LocalName) noexcept
{
    return LocalName.size() == 2 && LocalName[1] == u':' && Rtl::AsciiUpper(LocalName[0]) >= u'A' &&
           Rtl::AsciiUpper(LocalName[0]) <= u'Z';
}

// The mount point of LocalName (empty or a drive name "X:"), always inside
// the runtime folder.
std::string MountPointOf(UnicodeStringView LocalName, const UnicodeString& Source, const std::string& Runtime)
{
    // "//server/share/path" → "<runtime>/shares/server/share/path"
    if (LocalName.empty()) return Runtime + "/shares" + Rtl::ToUtf8(UnicodeStringView(Source).substr(1));
    return Runtime + "/" + Rtl::ToUtf8(LocalName.substr(0, 1));
}

// The folders of Path that do not exist, deepest first, up to but without
// the runtime folder.
std::vector<std::string> MissingFolders(const std::string& Path, const std::string& Runtime)
{
    std::vector<std::string> missing;
    struct stat st;
    for (std::string folder = Path; folder.size() > 1 && folder != Runtime && ::lstat(folder.c_str(), &st) != 0;) {
        missing.push_back(folder);
        const size_t slash = folder.rfind('/');
        if (slash == std::string::npos) break;
        folder.resize(slash ? slash : 1);
    }
    return missing;
}

bool HasLineBreak(const std::string& Text) { return Text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// The runtime folder, made where missing; it holds the default mount
// points, so only one that is ours alone.
uint32_t PrivateRuntimeFolder(std::string& Runtime)
{
    if (const uint32_t code = RuntimeFolder(Runtime))
        return Rtl::SetOSErrorDetail(code, "the runtime folder " + Runtime + " is not the user's alone");
    if (!MakePrivateFolders(Runtime))
        return Rtl::SetOSErrorDetail(ERROR_NO_NET_OR_BAD_PATH, "the runtime folder " + Runtime + " cannot be made");
    return 0;
}

}  // namespace

uint32_t TCifsMounter::Mount(const std::string& Source, const std::string& MountPoint, const std::string& UserName,
                             const std::string& Password)
{
    // A comma would end the option and start another; a line break would
    // end the password early.
    if (UserName.find(',') != std::string::npos || HasLineBreak(UserName) || HasLineBreak(Password) ||
        Password.size() > PIPE_BUF)
        return ERROR_INVALID_PARAMETER_CODE;
    std::vector<std::string> argv{FMountProgram, Source, MountPoint};
    if (!UserName.empty()) argv.insert(argv.end(), {"-o", "username=" + UserName});
    // The password reaches mount.cifs through its standard input alone (never
    // a file or an argument), so nothing holds it once the run ends, however
    // it ends; the variables it would prefer are removed.
    TRunExtras extras{Password, {"PASSWD", "PASSWD_FILE", "PASSWD_FD=0"}};
    std::string output;
    const int status = Run(argv, output, &extras);
    return status == 0 ? 0 : Rtl::SetOSErrorDetail(MountErrorCode(output), Reason(FMountProgram, status, output));
}

uint32_t TCifsMounter::Unmount(const std::string& MountPoint)
{
    std::string output;
    const int status = Run({FUnmountProgram, MountPoint}, output);
    if (status == 0) return 0;
    const uint32_t code = output.find("busy") != std::string::npos ? ERROR_DEVICE_IN_USE : ERROR_NO_NET_OR_BAD_PATH;
    return Rtl::SetOSErrorDetail(code, Reason(FUnmountProgram, status, output));
}

TShareMounterOverride::TShareMounterOverride(std::shared_ptr<TShareMounter> Mounter)
{
    std::lock_guard<std::mutex> lock(ConnectionLock);
    CurrentMounter = std::move(Mounter);
}

TShareMounterOverride::~TShareMounterOverride()
{
    std::lock_guard<std::mutex> lock(ConnectionLock);
    CurrentMounter.reset();
}

uint32_t AddConnection(UnicodeStringView Remote, UnicodeStringView LocalName, UnicodeStringView UserName,
                       UnicodeStringView Password)
{
    Rtl::ClearOSErrorDetail();
    if (HoldsOptionBreak(Remote) || !(LocalName.empty() || IsDriveName(LocalName))) return ERROR_INVALID_PARAMETER_CODE;
    const UnicodeString source = ShareSource(Remote);
    if (source.empty()) return ERROR_BAD_NET_NAME;
    std::string runtime;
    if (const uint32_t code = PrivateRuntimeFolder(runtime)) return code;
    const std::string mountPoint = MountPointOf(LocalName, source, runtime);
    {
        std::lock_guard<std::mutex> lock(ConnectionLock);
        for (const TConnection& c : Connections)
            if (c.MountPoint == mountPoint) return ERROR_ALREADY_ASSIGNED;
    }
    // The folders made for the mount point go again when the mount fails.
    const std::vector<std::string> made = MissingFolders(mountPoint, runtime);
    struct TRemoveMade {
        const std::vector<std::string>& Folders;
        bool Keep = false;
        ~TRemoveMade()
        {
            if (!Keep)
                for (const std::string& folder : Folders) ::rmdir(folder.c_str());
        }
    } removeMade{made};
    if (!MakePrivateFolders(mountPoint))
        return Rtl::SetOSErrorDetail(ERROR_ACCESS_DENIED_CODE, "the folder " + mountPoint + " cannot be made");
    const std::string sourceText = Rtl::ToUtf8(source);
    if (const uint32_t code = Mounter()->Mount(sourceText, mountPoint, Rtl::ToUtf8(UserName), Rtl::ToUtf8(Password)))
        return code;
    removeMade.Keep = true;
    std::lock_guard<std::mutex> lock(ConnectionLock);
    Connections.push_back({source, UnicodeString(LocalName), mountPoint, sourceText});
    Rtl::AddShareMapping(source, Rtl::FromSystemName(mountPoint));
    return 0;
}

uint32_t CancelConnection(UnicodeStringView Name)
{
    Rtl::ClearOSErrorDetail();
    UnicodeString share(Name);
    std::replace(share.begin(), share.end(), u'\\', u'/');
    TConnection found;
    {
        std::lock_guard<std::mutex> lock(ConnectionLock);
        auto it = std::find_if(Connections.begin(), Connections.end(), [&](const TConnection& c) {
            return Rtl::SameText(c.Share, share) || (!c.LocalName.empty() && Rtl::SameText(c.LocalName, Name));
        });
        if (it == Connections.end()) return ERROR_NOT_CONNECTED;
        found = *it;
    }
    if (const uint32_t code = Mounter()->Unmount(found.MountPoint)) return code;
    std::lock_guard<std::mutex> lock(ConnectionLock);
    std::erase_if(Connections, [&](const TConnection& c) { return c.MountPoint == found.MountPoint; });
    Rtl::RemoveShareMapping(found.Share);
    return 0;
}

}  // namespace Platform::Os
