// Names and text at the system's boundary: the escapes that keep a name's
// bytes, and the one mapping of a script's name to the system's.
#include "Rtl/SystemNames.h"

#include <unicode/utf16.h>

#include <mutex>
#include <vector>

#include "Rtl/Strings.h"

namespace Rtl {

namespace {

constexpr Char EscapeBase = 0xDC00;
constexpr Char EscapedBackslash = EscapeBase + u'\\';

// The UTF-16 of Bytes, each byte outside well-formed UTF-8 escaped, and
// with Backslash a backslash too; the runs between escapes read as UTF-8.
UnicodeString Decode(std::string_view Bytes, bool Backslash)
{
    UnicodeString r;
    size_t run = 0;
    for (size_t i = 0; i < Bytes.size();) {
        int32_t c;
        const size_t length = Utf8CharAt(Bytes, i, c);
        if (c >= 0 && (c != u'\\' || !Backslash)) {
            i += length;
            continue;
        }
        r += FromUtf8(Bytes.substr(run, i - run));
        for (const size_t end = i + length; i < end; ++i)
            r.push_back(static_cast<Char>(EscapeBase + static_cast<unsigned char>(Bytes[i])));
        run = i;
    }
    return r + FromUtf8(Bytes.substr(run));
}

struct TShareMapping {
    UnicodeString Share, MountPoint;
};
std::mutex ShareLock;
std::vector<TShareMapping> ShareMappings;

// Name with its share replaced by the mount point; false for no mapping.
bool MapShare(UnicodeString& Name)
{
    std::lock_guard<std::mutex> lock(ShareLock);
    for (const TShareMapping& m : ShareMappings) {
        const size_t n = m.Share.size();
        if (Name.size() < n || !SameText(UnicodeStringView(Name).substr(0, n), m.Share)) continue;
        if (Name.size() > n && Name[n] != u'/') continue;
        Name.replace(0, n, m.MountPoint);
        return true;
    }
    return false;
}

}  // namespace

UnicodeString FromOsText(std::string_view Bytes) { return Decode(Bytes, false); }

UnicodeString FromSystemName(std::string_view Bytes) { return Decode(Bytes, true); }

std::string ToOsText(UnicodeStringView Text)
{
    // An escape is a lone surrogate, so the runs between escapes split no pair.
    std::string r;
    size_t run = 0;
    for (size_t i = 0; i < Text.size(); ++i) {
        const int byte = EscapedOsByte(Text, i);
        if (byte < 0) continue;
        r += ToUtf8(Text.substr(run, i - run));
        r.push_back(static_cast<char>(byte));
        run = i + 1;
    }
    return r + ToUtf8(Text.substr(run));
}

bool IsOsText(UnicodeStringView Text) noexcept
{
    for (size_t i = 0; i < Text.size(); ++i) {
        const Char c = Text[i];
        if (!U16_IS_SURROGATE(c)) continue;
        if (U16_IS_SURROGATE_LEAD(c) && i + 1 < Text.size() && U16_IS_TRAIL(Text[i + 1])) {
            ++i;
            continue;
        }
        if (EscapedOsByte(Text, i) < 0) return false;
    }
    return true;
}

int EscapedOsByte(UnicodeStringView Text, size_t I) noexcept
{
    const Char c = Text[I];
    if ((c < 0xDC80 || c > 0xDCFF) && c != EscapedBackslash) return -1;
    if (I > 0 && U16_IS_LEAD(Text[I - 1])) return -1;
    return c - EscapeBase;
}

UnicodeString ShowOsBytes(UnicodeStringView Text)
{
    constexpr Char Hex[] = u"0123456789ABCDEF";
    UnicodeString r;
    r.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        if (const int byte = EscapedOsByte(Text, i); byte >= 0)
            r += {u'\\', u'x', Hex[byte >> 4], Hex[byte & 15]};
        else
            r += Text[i];
    }
    return r;
}

size_t OsCharLength(std::string_view Bytes, size_t I) noexcept
{
    int32_t c;
    const size_t length = Utf8CharAt(Bytes, I, c);
    return c < 0 ? 1 : length;
}

uint32_t ToSystemName(UnicodeStringView Name, std::string& Bytes)
{
    constexpr uint32_t ERROR_PATH_NOT_FOUND = 3, ERROR_BAD_NETPATH = 53, ERROR_INVALID_PARAMETER = 87,
                       ERROR_INVALID_NAME = 123;
    if (!IsOsText(Name)) return ERROR_INVALID_NAME;
    // Only a "\" the script wrote separates; "/" counts as "\" in the
    // prefixes too, so "//?/UNC/" is the same as "\\?\UNC\".
    UnicodeString name(Name);
    for (Char& c : name)
        if (c == u'\\') c = u'/';
    if (name.starts_with(u"//?/") && name.size() >= 8 && SameText(UnicodeStringView(name).substr(4, 4), u"UNC/"))
        name.replace(0, 8, u"//");
    else if (name.starts_with(u"//?/"))
        name.erase(0, 4);
    if (name.starts_with(u"//") && (name.size() == 2 || name[2] != u'/') && !MapShare(name)) return ERROR_BAD_NETPATH;
    const Char drive = name.size() >= 2 && name[1] == u':' ? AsciiUpper(name[0]) : u'\0';
    if (drive >= u'A' && drive <= u'Z') return ERROR_PATH_NOT_FOUND;
    if (name.empty()) return ERROR_PATH_NOT_FOUND;
    if (name.find(u'\0') != UnicodeString::npos) return ERROR_INVALID_PARAMETER;
    Bytes = ToOsText(name);
    return 0;
}

void AddShareMapping(UnicodeStringView Share, UnicodeStringView MountPoint)
{
    RemoveShareMapping(Share);
    std::lock_guard<std::mutex> lock(ShareLock);
    ShareMappings.push_back({UnicodeString(Share), UnicodeString(MountPoint)});
}

void RemoveShareMapping(UnicodeStringView Share)
{
    std::lock_guard<std::mutex> lock(ShareLock);
    std::erase_if(ShareMappings, [&](const TShareMapping& m) { return SameText(m.Share, Share); });
}

}  // namespace Rtl
