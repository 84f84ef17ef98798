#include "Platform/Os/UserFolders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace Platform::Os {

std::string UserConfigFolder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') return config;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.config";
}

bool MakePrivateFolders(const std::string& Path)
{
    for (size_t at = 1; at <= Path.size(); ++at) {
        if (at != Path.size() && Path[at] != '/') continue;
        const std::string part = Path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace Platform::Os
