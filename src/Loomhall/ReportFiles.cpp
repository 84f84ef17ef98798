#include "Loomhall/ReportFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <set>
#include <filesystem>
#include <system_error>

#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"
#include "Utils/SysUtils.h"

namespace Loomhall {

UnicodeString CleanReportFileName(UnicodeStringView Description)
{
    UnicodeString name;
    for (size_t i = 0; i < Description.size(); ++i) {
        const Rtl::Char c = Description[i];
        if (c == u'/' || c == u'\\' || c == 0) {
            name += u'_';
        } else if (c == u'.' && i + 1 < Description.size() && Description[i + 1] == u'.') {
            name += u'_';
            ++i;
        } else {
            name += c;
        }
    }
    return name.empty() ? UnicodeString(u"_") : name;
}

std::vector<UnicodeString> ReportFileNames(Quorl::IReportTargets& Targets)
{
    std::vector<UnicodeString> names;
    std::set<UnicodeString> taken;
    const int32_t count = Targets.GetCount();
    for (int32_t i = 0; i < count; ++i) {
        const UnicodeString description = Targets.GetTargetDescription(i);
        UnicodeString base = CleanReportFileName(description);
        if (taken.contains(base))
            base = CleanReportFileName(description + u" (" + Targets.GetTargetIdentifier(i) + u")");
        // Identifiers are unique, but a cleaned one may still meet another name.
        UnicodeString name = base;
        for (int n = 2; taken.contains(name); ++n) name = base + u" " + Rtl::IntToStr(n);
        taken.insert(name);
        names.push_back(name + UnicodeString(SReportFileExtension));
    }
    return names;
}

UnicodeString ForceReportDirectory(UnicodeStringView Path)
{
    if (Path.empty()) Rtl::Raise<Rtl::Exception>(SNoReportDirectory);
    UnicodeString dir = Utils::ToSystemPath(Path);
    if (dir.back() != u'/') dir += u'/';
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(Rtl::ToUtf8(dir)), error);
    if (error) Utils::RaiseOSErrorFromErrno(error.value());
    return dir;
}

void WriteReportFile(UnicodeStringView FileName, const Utils::TRTFBuffer& Report)
{
    const std::string path = Rtl::ToUtf8(Utils::ToSystemPath(FileName));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Utils::RaiseOSErrorFromErrno(errno);
    try {
        Report.WriteReportRTF([fd](std::string_view Piece) {
            while (!Piece.empty()) {
                const ssize_t n = ::write(fd, Piece.data(), Piece.size());
                if (n < 0) {
                    if (errno == EINTR) continue;
                    Utils::RaiseOSErrorFromErrno(errno);
                }
                Piece.remove_prefix(static_cast<size_t>(n));
            }
        });
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) Utils::RaiseOSErrorFromErrno(errno);
}

}  // namespace Loomhall
