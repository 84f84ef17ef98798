// File-name routines on the text of a name, after the run-time library's:
// positions are found by the last delimiter of a set, as its LastDelimiter
// does, with "/" beside "\" and the drive colon only at a leading "X:".
#include "Rtl/FileNames.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"

namespace Rtl {

namespace {

constexpr size_t npos = UnicodeStringView::npos;

constexpr bool IsDriveLetter(Char C) noexcept { return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z'); }

// A leading "X:".
bool HasDrive(UnicodeStringView Name) noexcept { return Name.size() >= 2 && Name[1] == u':' && IsDriveLetter(Name[0]); }

// The index of the last delimiter, drive colon or (with Dot) ".", or npos.
size_t LastDelimiter(UnicodeStringView Name, bool Dot) noexcept
{
    for (size_t i = Name.size(); i-- > 0;) {
        const Char c = Name[i];
        if (IsPathDelimiterChar(c) || (Dot && c == u'.') || (i == 1 && c == u':' && HasDrive(Name))) return i;
    }
    return npos;
}

// The delimiter a name writes with: its first one, "\" when it has none.
Char DelimiterOf(UnicodeStringView A, UnicodeStringView B) noexcept
{
    for (UnicodeStringView s : {A, B})
        for (Char c : s)
            if (IsPathDelimiterChar(c)) return c;
    return u'\\';
}

// What ExtractFilePath answers, as a part of FileName.
UnicodeStringView PathPart(UnicodeStringView FileName) noexcept
{
    const size_t i = LastDelimiter(FileName, false);
    return FileName.substr(0, i == npos ? 0 : i + 1);
}

// The folders a path that ends with a delimiter (or is empty) goes through,
// "." and empty segments left out and ".." taking the one before back;
// false when a path that is not Rooted goes above its start, where only
// the current folder could say what it names. Above a root is the root.
bool FolderSegments(UnicodeStringView Path, bool Rooted, std::vector<UnicodeStringView>& Segments)
{
    size_t start = 0;
    for (size_t i = 0; i < Path.size(); ++i) {
        if (!IsPathDelimiterChar(Path[i])) continue;
        const UnicodeStringView s = Path.substr(start, i - start);
        start = i + 1;
        if (s.empty() || s == u".") continue;
        if (s != u"..") {
            Segments.push_back(s);
        } else if (!Segments.empty()) {
            Segments.pop_back();
        } else if (!Rooted) {
            return false;
        }
    }
    return true;
}

UnicodeString CurrentDirectory()
{
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size())) return FromSystemName(buffer.c_str());
        if (errno != ERANGE || buffer.size() >= (size_t{1} << 20)) RaiseOSErrorFromErrno(errno);
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

UnicodeString ChangeFileExt(UnicodeStringView FileName, UnicodeStringView Extension)
{
    size_t i = LastDelimiter(FileName, true);
    if (i == npos || FileName[i] != u'.') i = FileName.size();
    UnicodeString r(FileName.substr(0, i));
    r += Extension;
    return r;
}

UnicodeString ExtractFilePath(UnicodeStringView FileName) { return UnicodeString(PathPart(FileName)); }

UnicodeString ExtractFileDir(UnicodeStringView FileName)
{
    const UnicodeStringView path = PathPart(FileName);
    size_t end = path.size();
    while (end > 0 && IsPathDelimiterChar(path[end - 1])) --end;
    // A root keeps its delimiter: "\\", "/" as written, "C:\" with one.
    if (end == 0) return UnicodeString(path);
    if (end == 2 && end < path.size() && HasDrive(path)) ++end;
    return UnicodeString(path.substr(0, end));
}

UnicodeString ExtractFileDrive(UnicodeStringView FileName)
{
    if (HasDrive(FileName)) return UnicodeString(FileName.substr(0, 2));
    if (FileName.size() < 2 || !IsPathDelimiterChar(FileName[0]) || !IsPathDelimiterChar(FileName[1])) return {};
    // "\\server\share": up to the delimiter after the share, or the end.
    size_t delimiters = 0, i = 2;
    for (; i < FileName.size(); ++i)
        if (IsPathDelimiterChar(FileName[i]) && ++delimiters == 2) break;
    if (i == FileName.size() && i > 2 && IsPathDelimiterChar(FileName[i - 1])) --i;   // "\\server\"
    return UnicodeString(FileName.substr(0, i));
}

UnicodeString ExtractFileName(UnicodeStringView FileName)
{
    const size_t i = LastDelimiter(FileName, false);
    return UnicodeString(i == npos ? FileName : FileName.substr(i + 1));
}

UnicodeString ExtractFileExt(UnicodeStringView FileName)
{
    const size_t i = LastDelimiter(FileName, true);
    return UnicodeString(i != npos && FileName[i] == u'.' ? FileName.substr(i) : UnicodeStringView());
}

UnicodeString ExcludeTrailingPathDelimiter(UnicodeStringView S)
{
    if (!S.empty() && IsPathDelimiterChar(S.back())) S.remove_suffix(1);
    return UnicodeString(S);
}

UnicodeString ExtractRelativePath(UnicodeStringView BaseName, UnicodeStringView DestName)
{
    const UnicodeString drive = ExtractFileDrive(BaseName);
    if (!SameText(drive, ExtractFileDrive(DestName))) return UnicodeString(DestName);
    const UnicodeStringView baseRest = BaseName.substr(drive.size()), destRest = DestName.substr(drive.size());
    // A share is rooted; after a drive, a delimiter roots.
    const auto rooted = [&](UnicodeStringView Rest) {
        return (!drive.empty() && !HasDrive(drive)) || (!Rest.empty() && IsPathDelimiterChar(Rest[0]));
    };
    std::vector<UnicodeStringView> base, dest;
    const bool resolved = rooted(baseRest) == rooted(destRest) &&
                          FolderSegments(PathPart(baseRest), rooted(baseRest), base) &&
                          FolderSegments(PathPart(destRest), rooted(destRest), dest);
    // One taken from the current folder, or a base above it: both from the root.
    const UnicodeString baseFull = resolved ? UnicodeString() : ExpandFileName(BaseName);
    const UnicodeString destFull = resolved ? UnicodeString() : ExpandFileName(DestName);
    if (!resolved) {
        const size_t start = ExtractFileDrive(baseFull).size();
        base.clear();
        dest.clear();
        FolderSegments(PathPart(UnicodeStringView(baseFull).substr(start)), true, base);
        FolderSegments(PathPart(UnicodeStringView(destFull).substr(start)), true, dest);
    }
    size_t same = 0;
    // The folders compare as the file system does.
    while (same < base.size() && same < dest.size() && base[same] == dest[same]) ++same;
    const Char delimiter = DelimiterOf(DestName, BaseName);
    UnicodeString r;
    for (size_t i = same; i < base.size(); ++i) (r += u"..") += delimiter;
    for (size_t i = same; i < dest.size(); ++i) (r += dest[i]) += delimiter;
    return r + ExtractFileName(DestName);
}

bool IsRelativeName(UnicodeStringView Name) noexcept
{
    return !Name.empty() && !IsPathDelimiterChar(Name[0]) && !HasDrive(Name);
}

UnicodeString ExpandFileName(UnicodeStringView FileName)
{
    if (FileName.empty()) return {};
    UnicodeString root, rest;
    size_t kept = 0;   // leading segments ".." cannot leave (server and share)
    if (HasDrive(FileName)) {
        root = UnicodeString(FileName.substr(0, 2)) + u"/";
        rest = FileName.substr(2);
    } else if (FileName.size() >= 2 && IsPathDelimiterChar(FileName[0]) && IsPathDelimiterChar(FileName[1])) {
        root = u"//";
        rest = FileName.substr(2);
        kept = 2;
    } else if (IsPathDelimiterChar(FileName[0])) {
        root = u"/";
        rest = FileName.substr(1);
    } else {
        const UnicodeString current = CurrentDirectory();
        root = u"/";
        rest = current + u"/" + UnicodeString(FileName);
    }
    std::vector<UnicodeStringView> segments;
    const UnicodeStringView text(rest);
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !IsPathDelimiterChar(text[i])) continue;
        const UnicodeStringView s = text.substr(start, i - start);
        start = i + 1;
        if (s.empty() || s == u".") continue;
        if (s == u"..") {
            if (segments.size() > kept) segments.pop_back();
            continue;
        }
        segments.push_back(s);
    }
    UnicodeString r = root;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i) r += u'/';
        r += segments[i];
    }
    if (!segments.empty() && IsPathDelimiterChar(FileName.back())) r += u'/';
    return r;
}

}  // namespace Rtl
