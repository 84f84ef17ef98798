/*
 * Finds the folders that belong to the current user and creates private ones. Environment values
 * count only when they are absolute; the configuration and data folders otherwise hang below a
 * home folder that must exist. The lookups report failure as an empty string, and the reason for a
 * missing home folder is found by running the same lookup again. The runtime folder has its own
 * fallback in the temporary folder, which is checked for owner and mode before it is accepted.
 */
#include "Platform/Os/UserFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "Platform/Os/Files.h"
#include "Platform/Os/ProcessCreation.h"
#include "Rtl/Exceptions.h"

namespace Platform::Os {

namespace {

// An absolute name from the environment, else empty.
std::string AbsoluteValue(const char* Name)
{
    // getenv points into the environment, which a change on another thread may invalidate. The
    // lock is held until the value has been copied into the result.
    std::lock_guard<std::mutex> lock(EnvironmentLock());
    const char* value = std::getenv(Name);
    return value && *value == '/' ? value : "";
}

}  // namespace

namespace {

// The home folder and, when it cannot be used, why: HOME when it is an
// absolute name, else the password database's for the effective user; it
// must be an existing folder (the program makes folders below it, never
// the home folder itself).
std::string HomeFolder(std::string* Why)
{
    std::string home = AbsoluteValue("HOME");
    std::string named;
    // An absolute HOME settles the matter: if it names a missing folder, the lookup fails and does
    // not turn to the password database.
    if (!home.empty()) {
        named = "the home folder " + home + " that HOME names";
    } else {
        // The strings of entry live in this buffer, so pw_dir is copied before it goes. ERANGE
        // means too small: the size doubles from 4096 up to 1 MiB, which is eight doublings.
        std::vector<char> buffer(4096);
        passwd entry{};
        passwd* found = nullptr;
        int rc;
        while ((rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
               buffer.size() < (1u << 20))
            buffer.resize(buffer.size() * 2);
        // An rc of 0 with found still null means that the user has no entry.
        if (rc != 0 || !found || !found->pw_dir || found->pw_dir[0] != '/') {
            if (Why)
                *Why = "HOME is not set to an absolute name and the password database has no home folder for user " +
                       std::to_string(::geteuid());
            return {};
        }
        home = found->pw_dir;
        named = "HOME is not set to an absolute name and the home folder " + home +
                " that the password database gives user " + std::to_string(::geteuid());
    }
    struct stat st {};
    const int failed = ::stat(home.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (!failed) return home;
    if (Why) *Why = named + " cannot be used: " + std::strerror(failed);
    return {};
}

}  // namespace

std::string UserHomeFolder() { return HomeFolder(nullptr); }

std::string UserConfigFolder()
{
    if (std::string config = AbsoluteValue("XDG_CONFIG_HOME"); !config.empty()) return config;
    const std::string home = UserHomeFolder();
    return home.empty() ? home : home + "/.config";
}

std::string UserDataFolder()
{
    if (std::string data = AbsoluteValue("XDG_DATA_HOME"); !data.empty()) return data;
    const std::string home = UserHomeFolder();
    return home.empty() ? home : home + "/.local/share";
}

// Meant for when UserConfigFolder came back empty. With a usable home folder there is no reason to
// give, and the text ends after the colon.
std::string NoUserConfigFolderText()
{
    std::string why;
    HomeFolder(&why);
    return "no folder for the user's stores: " + why;
}

bool MakePrivateFolders(const std::string& Path)
{
    // Starting at 1 keeps a leading "/" from yielding an empty name. "/a/b" makes "/a" at 2 and
    // "/a/b" at 4. An empty Path skips the loop and fails in stat.
    for (size_t at = 1; at <= Path.size(); ++at) {
        if (at != Path.size() && Path[at] != '/') continue;
        const std::string part = Path.substr(0, at);
        // Existing folders are accepted and keep their mode. EEXIST also comes for a plain file,
        // hence the check after the loop.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
}

uint32_t RuntimeFolder(std::string& Folder)
{
    Folder = AbsoluteValue("XDG_RUNTIME_DIR");
    if (!Folder.empty()) return 0;
    std::string temp = AbsoluteValue("TMPDIR");
    if (temp.empty()) temp = "/tmp";
    const uid_t uid = ::geteuid();
    // Folder keeps this name even when a later step fails, so callers must go by the code.
    Folder = temp + "/tessaloom-" + std::to_string(uid);
    if (::mkdir(Folder.c_str(), 0700) != 0 && errno != EEXIST) return Rtl::Win32ErrorFromErrno(errno);
    struct stat st {};
    // lstat does not follow links, so a link under this name is refused wherever it leads.
    if (::lstat(Folder.c_str(), &st) != 0) return Rtl::Win32ErrorFromErrno(errno);
    // No bit for group or others may be set: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and is
    // refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0) return ERROR_ACCESS_DENIED;
    return 0;
}

}  // namespace Platform::Os
