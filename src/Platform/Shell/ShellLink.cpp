// The link's fields are texts of ours; Save writes them as a desktop entry
// (Type=Application, Name, Exec, Path, Comment, Icon) with X-Tessaloom keys
// holding the exact texts that have no standard key, so that Load gives
// every field back; keys of other programs are kept. Every value is written
// with the desktop entry escapes, so no value can start a line of its own.
// A link to a program runs it with the arguments CreateProcess would give
// it for the same text; a link to a document opens it with the
// desktop's program for it (Exec=xdg-open and the document). Names are
// written as the system's names (their bytes); the exact texts keep a byte
// that is not UTF-8, or a backslash that is part of a name, as "\xHH".
#include "Platform/Shell/ShellLink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "Com/ComFactory.h"
#include "Com/TaskMemory.h"
#include "Platform/Os/FileTypes.h"
#include "Platform/Os/Files.h"
#include "Platform/Os/ProcessCreation.h"
#include "Rtl/ActiveX.h"
#include "Rtl/FileOpen.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"

namespace Platform::Shell {

using namespace Com::TypeLibs;
using Rtl::HRESULT;
using Rtl::UnicodeString;

std::string EscapeDesktopValue(std::string_view Value)
{
    std::string out;
    out.reserve(Value.size());
    for (size_t i = 0; i < Value.size(); ++i) {
        const char c = Value[i];
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        case ' ': out += i == 0 ? "\\s" : " "; break;
        default: out += c;
        }
    }
    return out;
}

std::string UnescapeDesktopValue(std::string_view Value)
{
    std::string out;
    out.reserve(Value.size());
    for (size_t i = 0; i < Value.size(); ++i) {
        if (Value[i] != '\\' || i + 1 == Value.size()) {
            out += Value[i];
            continue;
        }
        switch (Value[++i]) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 's': out += ' '; break;
        case '\\': out += '\\'; break;
        default: out += '\\', out += Value[i];
        }
    }
    return out;
}

namespace {

// Characters that make an Exec argument need quoting.
bool IsReserved(char C)
{
    return std::strchr(" \t\n\"'\\><~|&;$*?#()`", C) != nullptr || C == '\r';
}

}  // namespace

std::string ComposeExec(const std::vector<std::string>& Words)
{
    std::string out;
    for (const std::string& word : Words) {
        if (!out.empty()) out += ' ';
        const bool quote = word.empty() || std::any_of(word.begin(), word.end(), IsReserved);
        if (quote) out += '"';
        for (char c : word) {
            if (c == '%') out += "%%";
            else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\', out += c;
            else out += c;
        }
        if (quote) out += '"';
    }
    return out;
}

bool SplitExec(std::string_view Exec, std::vector<std::string>& Words)
{
    Words.clear();
    size_t i = 0;
    while (i < Exec.size()) {
        if (Exec[i] == ' ') {
            ++i;
            continue;
        }
        std::string word;
        bool quoted = false;
        for (; i < Exec.size() && (quoted || Exec[i] != ' '); ++i) {
            const char c = Exec[i];
            if (c == '"') quoted = !quoted;
            else if (quoted && c == '\\' && i + 1 < Exec.size()) word += Exec[++i];
            else if (c == '%' && i + 1 < Exec.size() && Exec[i + 1] == '%') word += '%', ++i;
            else word += c;
        }
        if (quoted) return false;
        Words.push_back(std::move(word));
    }
    return true;
}

namespace {

constexpr uint32_t ERROR_INVALID_NAME = 123;
constexpr char HexDigits[] = "0123456789ABCDEF";

int HexValue(char C) noexcept
{
    if (C >= '0' && C <= '9') return C - '0';
    if ((C | 0x20) >= 'a' && (C | 0x20) <= 'f') return (C | 0x20) - 'a' + 10;
    return -1;
}

bool IsUtf8(std::string_view Bytes) noexcept
{
    for (size_t i = 0; i < Bytes.size();) {
        int32_t c = 0;
        i += Rtl::Utf8CharAt(Bytes, i, c);
        if (c < 0) return false;
    }
    return true;
}

// A text as a desktop entry value: the string escapes, and each byte of a
// name that is not UTF-8 (or a backslash that is part of one) as "\xHH",
// which the escapes give no other meaning.
std::string TextValue(Rtl::UnicodeStringView Text)
{
    std::string out;
    size_t run = 0;
    const auto flush = [&](size_t End) {
        if (End == run) return;
        std::string part = EscapeDesktopValue(Rtl::ToUtf8(Text.substr(run, End - run)));
        if (!out.empty() && part.starts_with("\\s")) part.replace(0, 2, " ");
        out += part;
    };
    for (size_t i = 0; i < Text.size(); ++i) {
        const int byte = Rtl::EscapedOsByte(Text, i);
        if (byte < 0) continue;
        flush(i);
        out += {'\\', 'x', HexDigits[byte >> 4], HexDigits[byte & 15]};
        run = i + 1;
    }
    flush(Text.size());
    return out;
}

// TextValue's reverse.
Rtl::UnicodeString ValueText(std::string_view Raw)
{
    Rtl::UnicodeString out;
    size_t run = 0;
    for (size_t i = 0; i + 1 < Raw.size(); ++i) {
        if (Raw[i] != '\\') continue;
        const int high = i + 3 < Raw.size() ? HexValue(Raw[i + 2]) : -1, low = high >= 0 ? HexValue(Raw[i + 3]) : -1;
        const int byte = high * 16 + low;
        if (Raw[i + 1] != 'x' || low < 0 || (byte != '\\' && byte < 0x80)) {
            ++i;   // another escape, whose second character is no escape of its own
            continue;
        }
        out += Rtl::FromUtf8(UnescapeDesktopValue(Raw.substr(run, i - run)));
        out += static_cast<Rtl::Char>(0xDC00 + byte);   // the escape of the byte, as the system names have it
        i += 3;
        run = i + 1;
    }
    return out + Rtl::FromUtf8(UnescapeDesktopValue(Raw.substr(std::min(run, Raw.size()))));
}

// A "file://" URL of an absolute name, every byte outside the unreserved
// characters and "/" written as "%HH"; and back (false for another URL).
std::string FileUrl(std::string_view Name)
{
    std::string url = "file://";
    for (const char c : Name) {
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) || std::strchr("-._~/", c)) url += c;
        else url += {'%', HexDigits[b >> 4], HexDigits[b & 15]};
    }
    return url;
}

bool FromFileUrl(std::string_view Url, std::string& Name)
{
    if (!Url.starts_with("file://")) return false;
    Url.remove_prefix(7);
    if (Url.starts_with("localhost/")) Url.remove_prefix(9);
    if (!Url.starts_with("/")) return false;
    Name.clear();
    for (size_t i = 0; i < Url.size(); ++i) {
        const int high = Url[i] == '%' && i + 2 < Url.size() ? HexValue(Url[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(Url[i + 2]) : -1;
        if (low < 0) {
            Name += Url[i];
        } else {
            Name += static_cast<char>(high * 16 + low);
            i += 2;
        }
    }
    return true;
}

// The document of an Exec line that opens one ("xdg-open NAME"), "" when it is none.
std::string OpenedDocument(const std::vector<std::string>& Words)
{
    if (Words.size() != 2 || (Words[0] != "xdg-open" && !Words[0].ends_with("/xdg-open"))) return {};
    std::string name;
    return FromFileUrl(Words[1], name) ? name : Words[1];
}

constexpr char Group[] = "[Desktop Entry]";
constexpr std::string_view OwnKeys[] = {"Type", "Name", "Exec", "Path", "Comment", "Icon", "URL",
                                        "X-Tessaloom-Target", "X-Tessaloom-Arguments", "X-Tessaloom-IconIndex",
                                        "X-Tessaloom-Hotkey", "X-Tessaloom-ShowCmd", "X-Tessaloom-RelativePath"};

HRESULT CopyOut(const UnicodeString& Text, Rtl::Char* Buffer, int32_t Count)
{
    if (!Buffer || Count <= 0) return Rtl::E_INVALIDARG;
    const size_t n = std::min(Text.size(), static_cast<size_t>(Count - 1));
    std::copy_n(Text.data(), n, Buffer);
    Buffer[n] = 0;
    return Rtl::S_OK;
}

bool IsFile(const UnicodeString& Name)
{
    std::string system;
    struct stat st;
    return !Name.empty() && Rtl::ToSystemName(Name, system) == 0 && ::stat(system.c_str(), &st) == 0;
}

UnicodeString FolderOf(const UnicodeString& FileName)
{
    const size_t slash = FileName.find_last_of(u"/\\");
    return slash == UnicodeString::npos ? UnicodeString(u".") : FileName.substr(0, slash);
}

UnicodeString StemOf(const UnicodeString& FileName)
{
    const size_t slash = FileName.find_last_of(u"/\\");
    UnicodeString name = slash == UnicodeString::npos ? FileName : FileName.substr(slash + 1);
    const size_t dot = name.rfind(u'.');
    return dot == UnicodeString::npos || dot == 0 ? name : name.substr(0, dot);
}

class TShellLink : public Rtl::TInterfacedObject, public IShellLinkW, public Rtl::IPersistFile {
    RTL_CLASS(TShellLink, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IShellLinkW, Rtl::IPersist, Rtl::IPersistFile)
public:
    // ---- IShellLinkW ----
    HRESULT GetPath(Rtl::Char* pszFile, int32_t cch, void*, uint32_t) noexcept override { return CopyOut(FPath, pszFile, cch); }
    HRESULT GetIDList(void** ppidl) noexcept override
    {
        if (ppidl) *ppidl = nullptr;
        return Rtl::E_NOTIMPL;
    }
    HRESULT SetIDList(const void*) noexcept override { return Rtl::E_NOTIMPL; }
    HRESULT GetDescription(Rtl::Char* p, int32_t cch) noexcept override { return CopyOut(FDescription, p, cch); }
    HRESULT SetDescription(const Rtl::Char* p) noexcept override { return SetText(FDescription, p); }
    HRESULT GetWorkingDirectory(Rtl::Char* p, int32_t cch) noexcept override { return CopyOut(FDirectory, p, cch); }
    HRESULT SetWorkingDirectory(const Rtl::Char* p) noexcept override { return SetText(FDirectory, p); }
    HRESULT GetArguments(Rtl::Char* p, int32_t cch) noexcept override { return CopyOut(FArguments, p, cch); }
    HRESULT SetArguments(const Rtl::Char* p) noexcept override { return SetText(FArguments, p); }
    HRESULT GetHotkey(uint16_t* p) noexcept override
    {
        if (!p) return Rtl::E_POINTER;
        *p = FHotkey;
        return Rtl::S_OK;
    }
    HRESULT SetHotkey(uint16_t w) noexcept override
    {
        FHotkey = w;
        FDirty = true;
        return Rtl::S_OK;
    }
    HRESULT GetShowCmd(int32_t* p) noexcept override
    {
        if (!p) return Rtl::E_POINTER;
        *p = FShowCmd;
        return Rtl::S_OK;
    }
    HRESULT SetShowCmd(int32_t i) noexcept override
    {
        FShowCmd = i;
        FDirty = true;
        return Rtl::S_OK;
    }
    HRESULT GetIconLocation(Rtl::Char* p, int32_t cch, int32_t* piIcon) noexcept override
    {
        if (!piIcon) return Rtl::E_POINTER;
        *piIcon = FIconIndex;
        return CopyOut(FIconPath, p, cch);
    }
    HRESULT SetIconLocation(const Rtl::Char* p, int32_t iIcon) noexcept override
    {
        FIconIndex = iIcon;
        return SetText(FIconPath, p);
    }
    HRESULT SetRelativePath(const Rtl::Char* p, uint32_t) noexcept override { return SetText(FRelativePath, p); }
    HRESULT Resolve(uint64_t, uint32_t) noexcept override
    {
        try {
            if (IsFile(FPath)) return Rtl::S_OK;
            if (!FRelativePath.empty()) {
                UnicodeString candidate = FRelativePath;
                if (candidate[0] != u'/' && candidate[0] != u'\\') candidate = FolderOf(FCurFile) + u"/" + candidate;
                if (IsFile(candidate)) {
                    FPath = candidate;
                    FDirty = true;
                    return Rtl::S_OK;
                }
            }
            return Com::HResultFromWin32(2);
        } catch (const std::bad_alloc&) {
            return Rtl::E_OUTOFMEMORY;
        }
    }
    HRESULT SetPath(const Rtl::Char* p) noexcept override { return SetText(FPath, p); }

    // ---- IPersistFile ----
    HRESULT GetClassID(Rtl::TGUID* classID) noexcept override
    {
        if (!classID) return Rtl::E_POINTER;
        *classID = CLSID_ShellLink;
        return Rtl::S_OK;
    }
    HRESULT IsDirty() noexcept override { return FDirty ? Rtl::S_OK : Rtl::S_FALSE; }
    HRESULT Load(const Rtl::Char* pszFileName, int32_t) noexcept override
    {
        try {
            if (!pszFileName) return Rtl::E_INVALIDARG;
            std::string text;
            if (const uint32_t code = ReadAll(pszFileName, text)) return Com::HResultFromWin32(code);
            if (!Parse(text)) return Rtl::E_FAIL;
            FCurFile = pszFileName;
            FDirty = false;
            return Rtl::S_OK;
        } catch (const std::bad_alloc&) {
            return Rtl::E_OUTOFMEMORY;
        }
    }
    HRESULT Save(const Rtl::Char* pszFileName, int32_t fRemember) noexcept override
    {
        try {
            // No name and an empty one alike: a script's '' arrives as the latter.
            const UnicodeString name = pszFileName && *pszFileName ? UnicodeString(pszFileName) : FCurFile;
            Rtl::ClearOSErrorDetail();
            std::string text;
            if (const uint32_t code = Compose(name, text)) return Com::HResultFromWin32(code);
            if (const uint32_t code = Rtl::SaveWholeFile(name, text)) return Com::HResultFromWin32(code);
            if (!pszFileName || fRemember) FCurFile = name;
            FDirty = false;
            return Rtl::S_OK;
        } catch (const std::bad_alloc&) {
            return Rtl::E_OUTOFMEMORY;
        }
    }
    HRESULT SaveCompleted(const Rtl::Char*) noexcept override { return Rtl::S_OK; }
    HRESULT GetCurFile(Rtl::Char** pszFileName) noexcept override
    {
        if (!pszFileName) return Rtl::E_POINTER;
        *pszFileName = nullptr;
        if (FCurFile.empty()) return Rtl::S_FALSE;
        auto* copy = static_cast<Rtl::Char*>(Com::CoTaskMemAlloc((FCurFile.size() + 1) * sizeof(Rtl::Char)));
        if (!copy) return Rtl::E_OUTOFMEMORY;
        std::copy_n(FCurFile.c_str(), FCurFile.size() + 1, copy);
        *pszFileName = copy;
        return Rtl::S_OK;
    }

private:
    UnicodeString FPath, FDescription, FDirectory, FArguments, FIconPath, FRelativePath, FCurFile;
    int32_t FIconIndex = 0, FShowCmd = 1;
    uint16_t FHotkey = 0;
    bool FDirty = false;
    std::vector<std::string> FOtherLines;   // keys of other programs, and other groups, as read

    HRESULT SetText(UnicodeString& Field, const Rtl::Char* Text) noexcept
    {
        try {
            Field = Text ? Text : u"";
            FDirty = true;
            return Rtl::S_OK;
        } catch (const std::bad_alloc&) {
            return Rtl::E_OUTOFMEMORY;
        }
    }

    static uint32_t ReadAll(const UnicodeString& Name, std::string& Text)
    {
        Rtl::TFileHandle file;
        if (const uint32_t code = Rtl::CreateFile(Name, Rtl::GENERIC_READ, Rtl::FILE_SHARE_READ, Rtl::OPEN_EXISTING, 0,
                                                  file, Rtl::FILE_FLAG_WHOLE_CONTENT))
            return code;
        return Rtl::ReadContent(file, Text);
    }

    // Text as the system's name for a key of the entry (What names it), or
    // the Win32 code of a name the system or the entry cannot hold, the
    // reason left as the OS error detail.
    static uint32_t NameValue(const char16_t* What, const UnicodeString& Text, std::string& Bytes)
    {
        const UnicodeString shown = u" \"" + Rtl::ShowOsBytes(Text) + u"\"";
        if (const uint32_t code = Rtl::ToSystemName(Text, Bytes))
            return Rtl::SetOSErrorDetail(code, u"the " + UnicodeString(What) + shown + u" is no name of this system");
        if (!IsUtf8(Bytes))
            return Rtl::SetOSErrorDetail(ERROR_INVALID_NAME, u"a desktop entry cannot hold the " + UnicodeString(What) +
                                                                 shown + u": its name is not UTF-8");
        return 0;
    }

    // The words of Exec: a program and its arguments, or the desktop's
    // opener and the document. A program is a name of PATH given without a
    // folder, an executable file that is a program by its name and content
    // (as ShellExecute decides), or a target given arguments; anything else
    // is a document, which the entry names absolutely (by a file URL when
    // its name is not UTF-8), so that the opener never takes it for an option.
    uint32_t ExecWords(std::vector<std::string>& Words) const
    {
        Words.clear();
        const UnicodeString shown = u" \"" + Rtl::ShowOsBytes(FPath) + u"\"";
        std::string name, found;
        if (!FPath.empty())
            if (const uint32_t code = Rtl::ToSystemName(FPath, name))
                return Rtl::SetOSErrorDetail(code, u"the target" + shown + u" is no name of this system");
        const bool bare = FPath.find_first_of(u"/\\") == UnicodeString::npos;
        struct stat st {};
        const bool program = FPath.empty() || !FArguments.empty() ||
                             (bare && Os::SearchFolders(name, Os::EnvironmentValue("PATH"), found) == 0) ||
                             (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                              ::access(name.c_str(), X_OK) == 0 && Os::IsProgramFile(name));
        if (!program) {
            std::error_code error;
            const std::string absolute = std::filesystem::absolute(name, error).string();
            if (error) return Rtl::SetOSErrorDetail(Rtl::Win32ErrorFromErrno(error.value()), u"the target" + shown);
            Words = {"xdg-open", IsUtf8(absolute) ? absolute : FileUrl(absolute)};
            return 0;
        }
        if (const uint32_t code = FPath.empty() ? 0 : NameValue(u"program", FPath, name)) return code;
        // The desktop entry rules allow no "=" in the program's name.
        if (name.find('=') != std::string::npos)
            return Rtl::SetOSErrorDetail(ERROR_INVALID_NAME,
                                         u"a desktop entry cannot hold the program" + shown + u": its name holds \"=\"");
        Words.push_back(name);
        // The arguments the program gets from CreateProcess given the same text.
        for (const UnicodeString& word : Os::SplitParameters(FArguments)) Words.push_back(Rtl::ToOsText(word));
        if (!std::all_of(Words.begin(), Words.end(), [](const std::string& W) { return IsUtf8(W); }))
            return Rtl::SetOSErrorDetail(ERROR_INVALID_NAME, u"a desktop entry cannot hold the arguments \"" +
                                                                 Rtl::ShowOsBytes(FArguments) + u"\": they are not UTF-8");
        return 0;
    }

    // The desktop entry, or the Win32 code of a field it cannot hold.
    uint32_t Compose(const UnicodeString& FileName, std::string& Out) const
    {
        std::vector<std::string> words;
        std::string directory, icon;
        if (const uint32_t code = ExecWords(words)) return code;
        if (!FDirectory.empty())
            if (const uint32_t code = NameValue(u"working directory", FDirectory, directory)) return code;
        if (!FIconPath.empty())
            if (const uint32_t code = NameValue(u"icon", FIconPath, icon)) return code;
        std::string out = std::string(Group) + "\nType=Application\nName=" +
                          EscapeDesktopValue(Rtl::ToUtf8(StemOf(FileName))) + "\n";
        out += "Exec=" + EscapeDesktopValue(ComposeExec(words)) + "\n";
        if (!directory.empty()) out += "Path=" + EscapeDesktopValue(directory) + "\n";
        if (!FDescription.empty()) out += "Comment=" + EscapeDesktopValue(Rtl::ToUtf8(FDescription)) + "\n";
        if (!icon.empty()) out += "Icon=" + EscapeDesktopValue(icon) + "\n";
        out += "X-Tessaloom-Target=" + TextValue(FPath) + "\n";
        out += "X-Tessaloom-Arguments=" + TextValue(FArguments) + "\n";
        out += "X-Tessaloom-IconIndex=" + std::to_string(FIconIndex) + "\n";
        out += "X-Tessaloom-Hotkey=" + std::to_string(FHotkey) + "\n";
        out += "X-Tessaloom-ShowCmd=" + std::to_string(FShowCmd) + "\n";
        out += "X-Tessaloom-RelativePath=" + TextValue(FRelativePath) + "\n";
        for (const std::string& line : FOtherLines) out += line + "\n";
        Out = std::move(out);
        return 0;
    }

    // False for a text without the desktop entry group.
    bool Parse(std::string_view Text)
    {
        UnicodeString path, description, directory, arguments, iconPath, relative;
        int32_t iconIndex = 0, showCmd = 1;
        uint16_t hotkey = 0;
        bool seen = false, inGroup = false, haveTarget = false, haveArguments = false;
        std::vector<std::string> others, execWords;
        std::string url;
        size_t at = 0;
        while (at <= Text.size()) {
            size_t end = Text.find('\n', at);
            if (end == std::string_view::npos) end = Text.size();
            std::string_view line = Text.substr(at, end - at);
            at = end + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!line.empty() && line.front() == '[') {
                inGroup = line == Group;
                seen = seen || inGroup;
                if (!inGroup) others.emplace_back(line);
                continue;
            }
            const size_t eq = line.find('=');
            if (!inGroup || eq == std::string_view::npos || line.front() == '#') {
                if (!line.empty()) others.emplace_back(line);
                continue;
            }
            std::string_view key = line.substr(0, eq), raw = line.substr(eq + 1);
            while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
            while (!raw.empty() && raw.front() == ' ') raw.remove_prefix(1);
            const UnicodeString v = Rtl::FromUtf8(UnescapeDesktopValue(raw));
            const auto systemName = [&] { return Rtl::FromSystemName(UnescapeDesktopValue(raw)); };
            const auto number = [&](auto& Field) {
                try {
                    Field = static_cast<std::remove_reference_t<decltype(Field)>>(std::stol(Rtl::ToUtf8(v)));
                } catch (const std::exception&) {
                }
            };
            if (key == "Exec") SplitExec(UnescapeDesktopValue(raw), execWords);
            else if (key == "URL") url = UnescapeDesktopValue(raw);
            else if (key == "Path") directory = systemName();
            else if (key == "Comment") description = v;
            else if (key == "Icon") iconPath = systemName();
            else if (key == "X-Tessaloom-Target") path = ValueText(raw), haveTarget = true;
            else if (key == "X-Tessaloom-Arguments") arguments = ValueText(raw), haveArguments = true;
            else if (key == "X-Tessaloom-IconIndex") number(iconIndex);
            else if (key == "X-Tessaloom-Hotkey") number(hotkey);
            else if (key == "X-Tessaloom-ShowCmd") number(showCmd);
            else if (key == "X-Tessaloom-RelativePath") relative = ValueText(raw);
            else if (std::find(std::begin(OwnKeys), std::end(OwnKeys), key) == std::end(OwnKeys))
                others.emplace_back(line);
        }
        if (!seen) return false;
        // An entry another program wrote: the program and its arguments come
        // from Exec, a document from the opener's Exec or a link's file URL.
        const std::string document = OpenedDocument(execWords);
        std::string linked;
        if (!document.empty()) execWords.clear();
        if (!haveTarget && !document.empty()) path = Rtl::FromSystemName(document);
        else if (!haveTarget && !execWords.empty()) path = Rtl::FromSystemName(execWords.front());
        else if (!haveTarget && FromFileUrl(url, linked)) path = Rtl::FromSystemName(linked);
        if (!haveArguments && execWords.size() > 1) {
            std::vector<UnicodeString> rest;
            for (auto word = execWords.begin() + 1; word != execWords.end(); ++word) rest.push_back(Rtl::FromOsText(*word));
            arguments = Os::JoinParameters(rest);
        }
        FPath = path, FDescription = description, FDirectory = directory, FArguments = arguments;
        FIconPath = iconPath, FRelativePath = relative, FIconIndex = iconIndex, FShowCmd = showCmd, FHotkey = hotkey;
        FOtherLines = std::move(others);
        return true;
    }
};

}  // namespace

Rtl::IPtr<IShellLinkW> NewShellLink() { return Rtl::IPtr<IShellLinkW>(new TShellLink); }

void RegisterShellLinkClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Com::TComFactoryTable::Instance().Register(CLSID_ShellLink, u"",
                                                   [] { return Rtl::IPtr<Rtl::IInterface>(NewShellLink()); });
    });
}

}  // namespace Platform::Shell
