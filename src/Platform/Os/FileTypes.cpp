// The database is read where the shared MIME database lives (the
// "mime" folders of XDG_DATA_HOME and XDG_DATA_DIRS), each time: a program
// asks seldom, and the user may change it meanwhile. A name's type is that
// of its matching globs of the highest weight, the longest pattern among
// them, as the opener takes it; every folder's globs count.
#include "Platform/Os/FileTypes.h"

#include <elf.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string_view>
#include <vector>

#include "Platform/Os/ProcessCreation.h"
#include "Platform/Os/UserFolders.h"
#include "Rtl/Strings.h"

namespace Platform::Os {

namespace {

constexpr std::string_view ExecutableType = "application/x-executable";
// A database file larger than this is no database of ours to read.
constexpr off_t MaxDatabaseFile = 8 << 20;

// The database's folders, the user's first.
std::vector<std::string> MimeFolders()
{
    std::vector<std::string> folders;
    if (const std::string home = UserDataFolder(); !home.empty()) folders.push_back(home + "/mime");
    std::string dirs = EnvironmentValue("XDG_DATA_DIRS");
    if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
    for (size_t start = 0; start <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        if (end > start && dirs[start] == '/') folders.push_back(dirs.substr(start, end - start) + "/mime");
        start = end + 1;
    }
    return folders;
}

enum class TRead { Missing, Read, TooLarge };

TRead ReadLines(const std::string& File, std::vector<std::string>& Lines)
{
    Lines.clear();
    struct stat st {};
    if (::stat(File.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return TRead::Missing;
    if (st.st_size > MaxDatabaseFile) return TRead::TooLarge;
    std::ifstream in(File);
    if (!in) return TRead::Missing;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') Lines.push_back(std::move(line));
    return TRead::Read;
}

std::string Lower(std::string Text)
{
    for (char& c : Text) c = Rtl::AsciiLower(c);
    return Text;
}

// Whether the content is a program's: an ELF executable or shared object
// (a position-independent program is one), or a script.
bool ProgramContent(const std::string& Path)
{
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    unsigned char head[EI_NIDENT + 2] = {};
    struct stat st {};
    const ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::pread(fd, head, sizeof head, 0) : -1;
    ::close(fd);
    if (n >= 2 && head[0] == '#' && head[1] == '!') return true;
    if (n != static_cast<ssize_t>(sizeof head) || std::memcmp(head, ELFMAG, SELFMAG) != 0) return false;
    const unsigned type = head[EI_DATA] == ELFDATA2MSB ? (head[EI_NIDENT] << 8u) | head[EI_NIDENT + 1]
                                                       : (head[EI_NIDENT + 1] << 8u) | head[EI_NIDENT];
    return type == ET_EXEC || type == ET_DYN;
}

// Whether the database gives Name no type or a program's.
bool ProgramName(const std::string& Name)
{
    const std::string lower = Lower(Name);
    std::set<std::string, std::less<>> programs{std::string(ExecutableType)};
    std::set<std::string, std::less<>> best;
    long bestWeight = -1;
    size_t bestLength = 0;
    bool found = false;
    std::vector<std::string> lines;
    for (const std::string& folder : MimeFolders()) {
        const TRead globs = ReadLines(folder + "/globs2", lines);
        if (globs == TRead::TooLarge) return false;
        found = found || globs == TRead::Read;
        // weight:type:pattern[:flags]
        for (const std::string& line : lines) {
            const size_t first = line.find(':'), second = first == std::string::npos ? first : line.find(':', first + 1);
            if (second == std::string::npos) continue;
            const size_t third = line.find(':', second + 1);
            const std::string pattern = line.substr(second + 1, third == std::string::npos ? third : third - second - 1);
            const bool cased = third != std::string::npos && line.find("cs", third) != std::string::npos;
            if (pattern.empty() || pattern == "__NOGLOBS__" ||
                ::fnmatch(cased ? pattern.c_str() : Lower(pattern).c_str(), cased ? Name.c_str() : lower.c_str(), 0) != 0)
                continue;
            const long weight = std::strtol(line.c_str(), nullptr, 10);
            if (weight < bestWeight || (weight == bestWeight && pattern.size() < bestLength)) continue;
            if (weight > bestWeight || pattern.size() > bestLength) best.clear();
            bestWeight = weight;
            bestLength = pattern.size();
            best.insert(line.substr(first + 1, second - first - 1));
        }
        // sub-type super-type
        if (ReadLines(folder + "/subclasses", lines) == TRead::TooLarge) return false;
        for (const std::string& line : lines) {
            const size_t blank = line.find(' ');
            if (blank != std::string::npos && std::string_view(line).substr(blank + 1) == ExecutableType)
                programs.insert(line.substr(0, blank));
        }
    }
    if (!found) return Name.find('.', 1) == std::string::npos;
    return std::all_of(best.begin(), best.end(), [&](const std::string& Type) { return programs.count(Type) != 0; });
}

}  // namespace

bool IsProgramFile(const std::string& Path)
{
    const size_t slash = Path.rfind('/');
    return ProgramName(slash == std::string::npos ? Path : Path.substr(slash + 1)) && ProgramContent(Path);
}

}  // namespace Platform::Os
