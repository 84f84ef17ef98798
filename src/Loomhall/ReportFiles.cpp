#include "Loomhall/ReportFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "Loomhall/TerminalText.h"
#include "Rtl/Exceptions.h"
#include "Rtl/FileOpen.h"
#include "Rtl/Format.h"
#include "Rtl/NameWalk.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"
#include "Utils/SysUtils.h"

namespace Loomhall {

namespace {

// The UTF-8 bytes of the character that starts at S[I]; Units its UTF-16 units.
size_t Utf8Bytes(UnicodeStringView S, size_t I, size_t& Units) noexcept
{
    return Rtl::Utf8CharLength(Rtl::Utf16CharAt(S, I, Units));
}

// As much of Base as leaves room for Suffix and the extension in a file
// name, in whole characters, followed by Suffix.
UnicodeString FitName(UnicodeStringView Base, UnicodeStringView Suffix)
{
    const size_t fixed = Rtl::ToUtf8(Suffix).size() + SReportFileExtension.size();
    const size_t room = fixed < ReportFileNameMax ? ReportFileNameMax - fixed : 0;
    size_t used = 0, end = 0;
    while (end < Base.size()) {
        size_t units = 0;
        const size_t bytes = Utf8Bytes(Base, end, units);
        if (used + bytes > room) break;
        used += bytes;
        end += units;
    }
    UnicodeString name(Base.substr(0, end));
    return name.append(Suffix);
}

}  // namespace

UnicodeString CleanReportFileName(UnicodeStringView Description)
{
    UnicodeString name;
    for (size_t i = 0; i < Description.size(); ++i) {
        const Rtl::Char c = Description[i];
        if (c == u'/' || c == u'\\' || IsControlCharacter(c)) {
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
    // The identifier goes only where it leaves room for the description.
    constexpr size_t MaxIdentifierSuffix = ReportFileNameMax / 2;
    std::vector<UnicodeString> names;
    std::set<UnicodeString> taken;
    const int32_t count = Targets.GetCount();
    for (int32_t i = 0; i < count; ++i) {
        const UnicodeString base = CleanReportFileName(Targets.GetTargetDescription(i));
        UnicodeString name = FitName(base, {});
        if (taken.contains(name)) {
            UnicodeString suffix = CleanReportFileName(u" (" + Targets.GetTargetIdentifier(i) + u")");
            if (Rtl::ToUtf8(suffix).size() > MaxIdentifierSuffix) suffix.clear();
            name = FitName(base, suffix);
            // Identifiers are unique, but a cleaned or shortened one may still meet another name.
            for (int n = 2; taken.contains(name); ++n) name = FitName(base, suffix + u" " + Rtl::IntToStr(n));
        }
        taken.insert(name);
        names.push_back(name + UnicodeString(SReportFileExtension));
    }
    return names;
}

namespace {

// The system's name of a report folder or file; a name it refuses raises.
std::string SystemName(UnicodeStringView Name)
{
    std::string name;
    if (const uint32_t code = Rtl::ToSystemName(Name, name)) Rtl::RaiseOSError(code);
    return name;
}

}  // namespace

UnicodeString CheckedReportDirectory(UnicodeStringView Path)
{
    if (Path.empty()) Rtl::Raise<Rtl::Exception>(SNoReportDirectory);
    std::string name = SystemName(Path);
    if (name.front() != '/') {
        std::error_code error;
        const std::filesystem::path current = std::filesystem::current_path(error);
        if (error)
            Rtl::Raise<Rtl::Exception>(Rtl::Format(SReportPathNoCurrentFolder, {UnicodeString(Path), Rtl::FromUtf8(error.message())}));
        name = current.native() + "/" + name;
    }
    const UnicodeString dir = Rtl::FromSystemName(name);
    // "dir/" would read as a folder lookup and fail with ENOTDIR on a file.
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    // A link the walk refuses on the way is refused now, not after the run;
    // what the walk reaches is what is examined.
    constexpr uint32_t AccessDenied = 5;
    Rtl::TWalkEnd end;
    const int fd = Rtl::OpenWalked(name, O_PATH | O_CLOEXEC, 0, &end);
    if (fd < 0) {
        if (end.RefusedLink()) Rtl::RaiseOSError(AccessDenied, Path);
        if (errno == ENOTDIR) Rtl::Raise<Rtl::Exception>(Rtl::Format(SReportPathUnderAFile, {UnicodeString(Path)}));
        return dir;
    }
    struct stat info {};
    const bool folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    ::close(fd);
    if (!folder) Rtl::Raise<Rtl::Exception>(Rtl::Format(SReportPathNotAFolder, {UnicodeString(Path)}));
    return dir;
}

UnicodeString ForceReportDirectory(UnicodeStringView Path)
{
    if (Path.empty()) Rtl::Raise<Rtl::Exception>(SNoReportDirectory);
    std::string name = SystemName(Path);
    if (name.back() != '/') name += '/';
    // The folders are made where the walk leads, each in the folder it
    // opened, never through a link it refuses.
    Rtl::TWalkEnd end;
    if (const int err = Rtl::MakeFoldersWalked(name, end)) {
        if (end.RefusedLink()) Rtl::RaiseOSError(Rtl::FileErrorCode(err, name), Path);
        Utils::RaiseOSErrorFromErrno(err);
    }
    return Rtl::FromSystemName(name);
}

void WriteReportFile(UnicodeStringView FileName, const Utils::TRTFBuffer& Report, bool InReportDirectory)
{
    Rtl::TFileSave file;
    const uint32_t flags = Rtl::SAVE_REPLACE_ONLY | (InReportDirectory ? Rtl::SAVE_NO_FOLLOW : 0);
    if (const uint32_t code = file.Begin(FileName, flags, 0644))
        Rtl::RaiseOSError(code);
    Report.WriteReportRTF([&file](std::string_view Piece) {
        if (const uint32_t code = file.Write(Piece)) Rtl::RaiseOSError(code);
    });
    if (const uint32_t code = file.Commit()) Rtl::RaiseOSError(code);
}

std::vector<TReportSaveFailure> SaveReportFiles(UnicodeStringView Path, Quorl::IReportTargets& Targets,
                                                const Utils::TMultiTargetRTFEncodingReporter& Reporter)
{
    const std::vector<UnicodeString> names = ReportFileNames(Targets);
    const int32_t count = std::min<int32_t>(int32_t(names.size()), Reporter.Count());
    // No directory is no save failure: nothing names a place to save in.
    if (Path.empty()) Rtl::Raise<Rtl::Exception>(SNoReportDirectory);
    std::vector<TReportSaveFailure> failures;
    UnicodeString dir;
    std::optional<UnicodeString> dirFailure;
    try {
        dir = ForceReportDirectory(Path);
    } catch (...) {
        std::string name;
        dir = Rtl::ToSystemName(Path, name) == 0 ? Rtl::FromSystemName(name) : UnicodeString(Path);
        if (dir.back() != u'/') dir += u'/';
        dirFailure = Rtl::ExceptionMessage(std::current_exception());
    }
    for (int32_t i = 0; i < count; ++i) {
        UnicodeString file = dir + names[size_t(i)];
        if (dirFailure) {
            failures.push_back({std::move(file), *dirFailure});
            continue;
        }
        try {
            WriteReportFile(file, *Reporter.GetBuffer(i), true);
        } catch (...) {
            failures.push_back({std::move(file), Rtl::ExceptionMessage(std::current_exception())});
        }
    }
    return failures;
}

UnicodeString ReportSaveFailuresText(const std::vector<TReportSaveFailure>& Failures)
{
    UnicodeString text;
    for (const TReportSaveFailure& f : Failures) {
        UnicodeString line = Rtl::Format(SReportNotSaved, {f.FileName, f.Message});
        // One line per report: the lines of a message join with blanks.
        for (size_t at = 0; (at = line.find_first_of(u"\r\n", at)) != UnicodeString::npos;) {
            const size_t end = line.find_first_not_of(u"\r\n", at);
            line[at] = u' ';
            line.erase(at + 1, (end == UnicodeString::npos ? line.size() : end) - at - 1);
        }
        text += line + u"\n";
    }
    return text;
}

}  // namespace Loomhall
