// The file, path, process and system functions of the utility function
// unit, one kernel row each: file names, the program and its command line,
// file and directory tests through the file layer, process entries of the
// handle table, COM creation, windows of the X display, tick counters, the
// environment and ICU's locales. Without a display the window functions
// answer False, no value, 0 or "".
#include <time.h>

#include "Rtl/Icu.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CodeUnits/UtilFunctionSupport.h"
#include "Com/ComFactory.h"
#include "Com/ComTypes.h"
#include "IdentReg/HostTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Platform/Os/Files.h"
#include "Platform/Os/ProcessCreation.h"
#include "Platform/Os/Processes.h"
#include "Platform/X11/Display.h"
#include "Platform/X11/Windows.h"
#include "Rtl/FileNames.h"
#include "Rtl/Format.h"
#include "Rtl/Locale.h"
#include "Rtl/NameWalk.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"
#include "Utils/SysUtils.h"

// Xlib names a type with a macro that would hide the frame's field.
#undef Status

namespace CodeUnits::UtilFunctionWrappers {

using namespace Utils;
using namespace UtilClassWrappers;
using Rtl::UnicodeString;
using Rtl::UnicodeStringView;
namespace Os = Platform::Os;
namespace X11 = Platform::X11;

namespace {

// ---- the command line ------------------------------------------------------------------------

// The process's own arguments, the program name first, as the kernel keeps them.
const std::vector<UnicodeString>& CommandLine()
{
    static const std::vector<UnicodeString> Arguments = [] {
        std::ifstream file("/proc/self/cmdline", std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        std::vector<UnicodeString> args;
        for (size_t start = 0; start < text.size();) {
            const size_t end = std::min(text.find('\0', start), text.size());
            args.push_back(Rtl::FromOsText(std::string_view(text).substr(start, end - start)));
            start = end + 1;
        }
        return args;
    }();
    return Arguments;
}

int32_t ParamCount() { return CommandLine().empty() ? 0 : static_cast<int32_t>(CommandLine().size() - 1); }

UnicodeString ParamStr(int32_t Index)
{
    if (Index == 0) return GetApplicationFileName();
    if (Index < 0 || Index > ParamCount()) return {};
    return CommandLine()[static_cast<size_t>(Index)];
}

// ---- files and directories -------------------------------------------------------------------

// The codes that mean "no such entry" to FileExists; DirectoryExists adds
// its drive, network and share codes.
bool IsAbsentCode(uint32_t Code, bool Directory) noexcept
{
    switch (Code) {
    case 2: case 3: case 123: return true;
    case 15: case 53: case 67: return Directory;
    default: return false;
    }
}

// A name whose attributes the layer refused: a listing of its folder decides.
bool ListedAsFile(UnicodeStringView FileName)
{
    const UnicodeString folder = Rtl::ExtractFilePath(FileName), name = Rtl::ExtractFileName(FileName);
    if (name.empty() || name.find_first_of(u"*?") != UnicodeString::npos) return false;
    Os::TFindHandle find;
    Os::TFindData data;
    return find.FindFirstFile(folder.empty() ? u"." : UnicodeStringView(folder), name, data) == 0 &&
           !(data.FileAttributes & Os::FILE_ATTRIBUTE_DIRECTORY);
}

// A link to a directory is a directory entry; any other link, dangling
// ones too, a file entry. Following a link, its target must exist; a link
// the walk refuses to follow (another user's, in a sticky folder) counts by
// itself, as it does without following.
bool FileExists(UnicodeStringView FileName, bool FollowLink)
{
    uint32_t attributes = 0;
    if (const uint32_t code = Os::GetFileAttributes(FileName, attributes, false))
        return !IsAbsentCode(code, false) && ListedAsFile(FileName);
    if (attributes & Os::FILE_ATTRIBUTE_DIRECTORY) return false;
    if (!FollowLink || !(attributes & Os::FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    std::string path;
    if (Rtl::ToSystemName(FileName, path) != 0) return false;
    Rtl::TWalkEnd end;
    const int fd = Rtl::OpenWalked(path, O_PATH | O_CLOEXEC, 0, &end);
    if (fd < 0) return end.RefusedLink();
    ::close(fd);
    return true;
}

// The layer reports a link with its target's directory bit, so a link
// counts the same either way.
bool DirectoryExists(UnicodeStringView Directory)
{
    uint32_t attributes = 0;
    if (const uint32_t code = Os::GetFileAttributes(Directory, attributes, false)) return !IsAbsentCode(code, true);
    return attributes & Os::FILE_ATTRIBUTE_DIRECTORY;
}

// Linux has no short names: the full name of what exists, else nothing.
UnicodeString ExtractShortPathName(UnicodeStringView FileName)
{
    uint32_t attributes = 0;
    return Os::GetFileAttributes(FileName, attributes) == 0 ? Rtl::ExpandFileName(FileName) : UnicodeString();
}

// ---- processes -------------------------------------------------------------------------------

// Access rights cannot be enforced here; 0 when the process is gone or refused.
uint64_t OpenProcess(uint32_t ProcessId)
{
    if (ProcessId == 0 || ProcessId > INT32_MAX) return 0;
    return static_cast<uint64_t>(Os::OpenProcess(static_cast<pid_t>(ProcessId)));
}

}  // namespace

// ---- support routines --------------------------------------------------------------------------

bool ReadComputerName(UnicodeString& Name)
{
    Name = Com::ComputerName();
    return true;
}

namespace {

// X has no GUI threads: ThreadId 0 asks for the display's window, another
// one is taken as a process id. False without a display.
template <bool (*Get)(uint32_t, X11::TWindowHandle&)>
bool WindowOf(uint32_t ThreadId, int64_t& Window)
{
    X11::TWindowHandle w = 0;
    if (!X11::DisplayAvailable() || !Get(ThreadId, w)) return false;
    Window = static_cast<int64_t>(w);
    return true;
}

}  // namespace

bool GetGUIThreadActiveWindow(uint32_t ThreadId, int64_t& Window) { return WindowOf<X11::GetActiveWindowOf>(ThreadId, Window); }
bool GetGUIThreadFocusWindow(uint32_t ThreadId, int64_t& Window) { return WindowOf<X11::GetFocusWindowOf>(ThreadId, Window); }

UnicodeString GetWindowClassNameStr(int64_t Window)
{
    return X11::DisplayAvailable() ? X11::GetClassName(static_cast<X11::TWindowHandle>(Window)) : UnicodeString();
}

UnicodeString GetWindowTextStr(int64_t Window)
{
    return X11::DisplayAvailable() ? X11::GetWindowText(static_cast<X11::TWindowHandle>(Window)) : UnicodeString();
}

namespace {

template <bool (*Get)(uint32_t, int64_t&)>
void WindowOfThread(TFrame& F)
{
    // The low 32 bits of the argument.
    if (!Get(static_cast<uint32_t>(F.Rows[0].I64), F.Result.I64)) F.Status = sNoValue;
}

// ---- clocks ----------------------------------------------------------------------------------

int64_t Nanoseconds(clockid_t Clock)
{
    timespec t{};
    clock_gettime(Clock, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t TickCount64() { return Nanoseconds(CLOCK_BOOTTIME) / 1000000; }

// ---- locales ---------------------------------------------------------------------------------

constexpr uint32_t LOCALE_SDECIMAL = 0x0E;
constexpr uint32_t LOCALE_STHOUSAND = 0x0F;
constexpr uint32_t LOCALE_USER_DEFAULT = 0x400;
constexpr uint32_t LOCALE_SYSTEM_DEFAULT = 0x800;
constexpr uint32_t LocaleTypeFlags = 0x80000000u | 0x40000000u;   // no user override, ANSI code page

// The LCID of the locale the format settings' numbers come from; 1033 for
// the fixed English record (C, POSIX, none, one ICU does not know) and for
// a locale without an LCID.
uint32_t ThreadLocale()
{
    static const uint32_t Locale = [] {
        const std::string& name = Rtl::NumbersLocale();
        const uint32_t id = name.empty() ? 0 : Rtl::Icu::Entry().uloc_getLCID(name.c_str());
        return id ? id : 1033u;
    }();
    return Locale;
}

// ICU's name for an LCID, the defaults being the format settings' own
// locale; empty when it knows none.
std::string LocaleNameOf(uint32_t Locale)
{
    if (Locale == LOCALE_USER_DEFAULT || Locale == LOCALE_SYSTEM_DEFAULT) {
        if (!Rtl::NumbersLocale().empty()) return Rtl::NumbersLocale();
        Locale = ThreadLocale();
    }
    char name[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = Rtl::Icu::Entry().uloc_getLocaleForLCID(Locale, name, sizeof name, &status);
    return U_SUCCESS(status) && n > 0 && n < static_cast<int32_t>(sizeof name) ? std::string(name, size_t(n)) : std::string();
}

int32_t LocaleNameToLCID(UnicodeStringView Name)
{
    const std::string tag = Rtl::ToUtf8(Name);
    if (tag.find('\0') != std::string::npos) return 0;
    // "en-US" is a language tag; ICU's table is keyed by "en_US".
    char id[ULOC_FULLNAME_CAPACITY] = {};
    int32_t parsed = 0;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = Rtl::Icu::Entry().uloc_forLanguageTag(tag.c_str(), id, sizeof id, &parsed, &status);
    const bool isTag = U_SUCCESS(status) && n > 0 && n < static_cast<int32_t>(sizeof id) && parsed == static_cast<int32_t>(tag.size());
    return static_cast<int32_t>(Rtl::Icu::Entry().uloc_getLCID(isTag ? id : tag.c_str()));
}

}  // namespace

// The separators are those the program writes and reads numbers with: the
// settings' own for the thread's locale and the defaults, and for another
// locale those its settings would hold (Latin digits' also where the
// locale's own digits are others).
Rtl::Char GetLocaleCharDef(uint32_t Locale, uint32_t LocaleType, Rtl::Char Default)
{
    const uint32_t type = LocaleType & ~LocaleTypeFlags;
    if (type != LOCALE_SDECIMAL && type != LOCALE_STHOUSAND) return Default;
    Rtl::TNumberSeparators separators{};
    if (Locale == LOCALE_USER_DEFAULT || Locale == LOCALE_SYSTEM_DEFAULT || Locale == ThreadLocale()) {
        const Rtl::TFormatSettings& settings = Rtl::FormatSettings();
        separators = {settings.DecimalSeparator, settings.ThousandSeparator};
    } else {
        const std::string name = LocaleNameOf(Locale);
        if (name.empty()) return Default;
        separators = Rtl::LocaleNumberSeparators(name);
    }
    return type == LOCALE_SDECIMAL ? separators.Decimal : separators.Thousand;
}

namespace {

// ---- rows ------------------------------------------------------------------------------------

constexpr TParameterInfo FileName = In(u"FileName", bxUnicodeString, u"string");
constexpr TParameterInfo Filename = In(u"Filename", bxUnicodeString, u"string");
constexpr TParameterInfo Module = In(u"Module", bxUInt64, u"THandle");
constexpr TParameterInfo FollowLink = In(u"FollowLink", bxBoolean, u"Boolean");
constexpr TParameterInfo Directory = In(u"Directory", bxUnicodeString, u"string");
constexpr TParameterInfo ClassID = In(u"ClassID", bxGUID, u"TGUID");
constexpr TParameterInfo Handle = In(u"Handle", bxInt64, u"Int64");
constexpr TParameterInfo ThreadID = In(u"ThreadID", bxInt64, u"Int64");
constexpr TParameterInfo Locale = In(u"Locale", bxUInt32, u"DWORD");
constexpr TParameterInfo Flags = In(u"dwFlags", bxUInt32, u"DWORD");

template <UnicodeString (*Fn)(UnicodeStringView)>
void Text1(TFrame& F) { F.Result.S = Fn(F.Rows[0].Str()); }
template <UnicodeString (*Fn)(UnicodeStringView, UnicodeStringView)>
void Text2(TFrame& F) { F.Result.S = Fn(F.Rows[0].Str(), F.Rows[1].Str()); }

constexpr TWrappedType Types[] = {
    {u"IInterface", nullptr, [](auto& R) { return R.GetIInterface(&IdentReg::TypeInfoIInterface); }},
};

//  kind            name                binding class                   result           type result type
constexpr TMemberRow Members[] = {
    {mkPureFunction, u"PrefixToSupportLongFileNames", u"TPrefixToSupportLongFileNamesFunction", bxUnicodeString, {}, {},
     {In(u"Path", bxUnicodeString, u"string")}, Text1<AddLongPathPrefix>},
    {mkPureFunction, u"GetFilenameFromBase", u"TGetFilenameFromBaseFunction", bxUnicodeString, {}, {},
     {In(u"BasePath", bxUnicodeString, u"string"), Filename}, Text2<ExpandRelativePath>},
    {mkPureFunction, u"ExcludeTrailingPathDelimiter", u"TExcludeTrailingPathDelimiterFunction", bxUnicodeString, {}, {},
     {In(u"S", bxUnicodeString, u"string")}, Text1<Rtl::ExcludeTrailingPathDelimiter>},
    {mkPureFunction, u"ParamCount", u"TParamCountFunction", bxInt32, {}, {}, {},
     [](TFrame& F) { F.Result.I32 = ParamCount(); }},
    {mkPureFunction, u"ParamStr", u"TParamStrFunction", bxUnicodeString, {}, {}, {In(u"Index", bxInt32, u"Integer")},
     [](TFrame& F) { F.Result.S = ParamStr(F.Rows[0].I32); }},
    {mkPureFunction, u"ChangeFileExt", u"TChangeFileExtFunction", bxUnicodeString, {}, {},
     {FileName, In(u"Extension", bxUnicodeString, u"string")}, Text2<Rtl::ChangeFileExt>},
    {mkPureFunction, u"ExtractFilePath", u"TExtractFilePathFunction", bxUnicodeString, {}, {}, {FileName},
     Text1<Rtl::ExtractFilePath>},
    {mkPureFunction, u"ExtractFileDir", u"TExtractFileDirFunction", bxUnicodeString, {}, {}, {FileName},
     Text1<Rtl::ExtractFileDir>},
    {mkPureFunction, u"ExtractFileDrive", u"TExtractFileDriveFunction", bxUnicodeString, {}, {}, {FileName},
     Text1<Rtl::ExtractFileDrive>},
    {mkPureFunction, u"ExtractFileName", u"TExtractFileNameFunction", bxUnicodeString, {}, {}, {FileName},
     Text1<Rtl::ExtractFileName>},
    {mkPureFunction, u"ExtractFileExt", u"TExtractFileExtFunction", bxUnicodeString, {}, {}, {FileName},
     Text1<Rtl::ExtractFileExt>},
    {mkPureFunction, u"ExpandFileName", u"TExpandFileNameFunction", bxUnicodeString, {}, {}, {FileName},
     Text1<Rtl::ExpandFileName>},
    // Linux maps no network drives.
    {mkPureFunction, u"ExpandUNCFileName", u"TExpandUNCFileNameFunction", bxUnicodeString, {}, {}, {FileName},
     Text1<Rtl::ExpandFileName>},
    {mkPureFunction, u"ExtractRelativePath", u"TExtractRelativePathFunction", bxUnicodeString, {}, {},
     {In(u"BaseName", bxUnicodeString, u"string"), In(u"DestName", bxUnicodeString, u"string")},
     Text2<Rtl::ExtractRelativePath>},
    {mkPureFunction, u"ExtractShortPathName", u"TExtractShortPathNameFunction", bxUnicodeString, {}, {}, {FileName},
     Text1<ExtractShortPathName>},
    {mkPureFunction, u"GetVersionInfo", u"TGetVersionInfoFunction", bxUnicodeString, {}, {},
     {In(u"S", bxUnicodeString, u"string")}, Text1<FormatFileVersion>},
    {mkPureFunction, u"ProcessDirectory", u"TProcessDirectoryFunction", bxUnicodeString, {}, {}, {},
     [](TFrame& F) { F.Result.S = GetApplicationPath(); }},
    {mkPureFunction, u"ProcessFile", u"TProcessFileFunction", bxUnicodeString, {}, {}, {Filename},
     Text1<GetApplicationFilePath>},
    {mkPureFunction, u"LoginUserName", u"TLoginUserNameFunction", bxUnicodeString, {}, {}, {},
     [](TFrame& F) { F.Result.S = GetCurrentUserName(); }},
    {mkPureFunction, u"ProcessFileName", u"TProcessFileNameFunction", bxUnicodeString, {}, {}, {},
     [](TFrame& F) { F.Result.S = GetApplicationFileName(); }},
    {mkPureFunction, u"ModuleFileName", u"TModuleFileNameFunction", bxUnicodeString, {}, {}, {Module},
     [](TFrame& F) { F.Result.S = GetModuleFileNameStr(static_cast<Rtl::THandle>(F.Rows[0].U64)); }},
    {mkPureFunction, u"ModuleFile", u"TModuleFileFunction", bxUnicodeString, {}, {}, {Module, Filename},
     [](TFrame& F) { F.Result.S = GetModuleRelativePath(static_cast<Rtl::THandle>(F.Rows[0].U64), F.Rows[1].Str()); }},
    {mkFunction, u"CreateComObject", u"TCreateComObjectFunction", bxInterface, {}, u"IInterface", {ClassID},
     [](TFrame& F) { F.Result.Intf = Com::CreateComObject(F.Rows[0].G); }},
    {mkFunction, u"CreateRemoteComObject", u"TCreateRemoteComObjectFunction", bxInterface, {}, u"IInterface",
     {In(u"MachineName", bxUnicodeString, u"WideString"), ClassID},
     [](TFrame& F) { F.Result.Intf = Com::CreateRemoteComObject(F.Rows[0].Str(), F.Rows[1].G); }},
    {mkProcedure, u"OleCheck", u"TOleCheckProcedure", bxNoValue, {}, {}, {In(u"Result", bxInt32, u"HResult")},
     [](TFrame& F) { Com::OleCheck(static_cast<Rtl::HRESULT>(F.Rows[0].U32)); }},
    {mkFunction, u"GetTempPath", u"TGetTempPathFunction", bxUnicodeString, {}, {}, {},
     [](TFrame& F) { F.Result.S = GetTempDirectory(); }},
    {mkFunction, u"GetTempFileName", u"TGetTempFileNameFunction", bxUnicodeString, {}, {}, {},
     [](TFrame& F) { F.Result.S = CreateTempFileName(); }},
    {mkFunction, u"IsWindowVisible", u"TIsWindowVisibleFunction", bxBoolean, {}, {}, {In(u"hWnd", bxInt64, u"Int64")},
     [](TFrame& F) {
         F.Result.B = X11::DisplayAvailable() && X11::IsWindowVisible(static_cast<X11::TWindowHandle>(F.Rows[0].I64));
     }},
    {mkFunction, u"ActiveWindow", u"TActiveWindowFunction", bxInt64, {}, {}, {ThreadID},
     WindowOfThread<GetGUIThreadActiveWindow>},
    {mkFunction, u"FocusWindow", u"TFocusWindowFunction", bxInt64, {}, {}, {ThreadID},
     WindowOfThread<GetGUIThreadFocusWindow>},
    {mkFunction, u"WindowClassName", u"TWindowClassNameFunction", bxUnicodeString, {}, {}, {Handle},
     [](TFrame& F) { F.Result.S = GetWindowClassNameStr(F.Rows[0].I64); }},
    {mkFunction, u"WindowText", u"TWindowTextFunction", bxUnicodeString, {}, {}, {Handle},
     [](TFrame& F) { F.Result.S = GetWindowTextStr(F.Rows[0].I64); }},
    {mkFunction, u"GetTickCount64", u"TGetTickCount64Function", bxInt64, {}, {}, {},
     [](TFrame& F) { F.Result.I64 = TickCount64(); }},
    {mkFunction, u"GetTickCount", u"TGetTickCountFunction", bxUInt32, {}, {}, {},
     [](TFrame& F) { F.Result.U32 = static_cast<uint32_t>(TickCount64()); }},
    {mkFunction, u"FileExists", u"TFileExistsFunction", bxBoolean, {}, {}, {FileName},
     [](TFrame& F) { F.Result.B = FileExists(F.Rows[0].Str(), true); }},
    {mkFunction, u"FileExists", u"TFileExistsFunction01", bxBoolean, {}, {}, {FileName, FollowLink},
     [](TFrame& F) { F.Result.B = FileExists(F.Rows[0].Str(), F.Rows[1].B); }},
    {mkFunction, u"DirectoryExists", u"TDirectoryExistsFunction", bxBoolean, {}, {}, {Directory, FollowLink},
     [](TFrame& F) { F.Result.B = DirectoryExists(F.Rows[0].Str()); }},
    {mkFunction, u"DirectoryExists", u"TDirectoryExistsFunction01", bxBoolean, {}, {}, {Directory},
     [](TFrame& F) { F.Result.B = DirectoryExists(F.Rows[0].Str()); }},
    {mkFunction, u"GetExitCodeProcess", u"TGetExitCodeProcessFunction", bxUInt32, {}, {},
     {In(u"hProcess", bxInt32, u"Integer")},
     [](TFrame& F) {
         // Widened with its sign: a negative number is no handle.
         if (Os::GetExitCodeProcess(static_cast<Rtl::THandle>(F.Rows[0].I32), F.Result.U32) != Os::TExitCodeStatus::ecCode)
             F.Status = sNoValue;
     }},
    {mkFunction, u"GetClipboardSequenceNumber", u"TGetClipboardSequenceNumberFunction", bxUInt32, {}, {}, {},
     [](TFrame& F) {
         F.Result.U32 = X11::DisplayAvailable() ? X11::TBaseDisplay::Instance().ClipboardSequenceNumber() : 0;
     }},
    {mkFunction, u"GetComputerName", u"TGetComputerNameFunction", bxUnicodeString, {}, {}, {},
     [](TFrame& F) { ReadComputerName(F.Result.S); }},
    {mkFunction, u"GetEnvironmentVariable", u"TGetEnvironmentVariableFunction", bxUnicodeString, {}, {},
     {In(u"Name", bxUnicodeString, u"string")},
     [](TFrame& F) {
         // A NUL would cut the name short behind the caller's back.
         if (F.Rows[0].Str().find(u'\0') != UnicodeString::npos || !Rtl::IsOsText(F.Rows[0].Str())) {
             F.Status = eInvalidParameter;
             return;
         }
         const std::string name = Rtl::ToOsText(F.Rows[0].Str());
         std::lock_guard lock(Os::EnvironmentLock());
         const char* value = ::getenv(name.c_str());
         F.Result.S = value ? Rtl::FromOsText(value) : UnicodeString();
     }},
    {mkFunction, u"QueryPerformanceCounter", u"TQueryPerformanceCounterFunction", bxInt64, {}, {}, {},
     [](TFrame& F) { F.Result.I64 = Nanoseconds(CLOCK_MONOTONIC); }},
    {mkFunction, u"QueryPerformanceFrequency", u"TQueryPerformanceFrequencyFunction", bxInt64, {}, {}, {},
     [](TFrame& F) { F.Result.I64 = 1000000000; }},
    {mkFunction, u"OpenProcess", u"TOpenProcessFunction", bxUInt64, {}, {},
     {In(u"dwDesiredAccess", bxUInt32, u"DWORD"), In(u"bInheritHandle", bxBoolean, u"BOOL"),
      In(u"dwProcessId", bxUInt32, u"DWORD")},
     [](TFrame& F) { F.Result.U64 = OpenProcess(F.Rows[2].U32); }},
    {mkFunction, u"CloseHandle", u"TCloseHandleFunction", bxBoolean, {}, {}, {In(u"hObject", bxUInt64, u"THandle")},
     [](TFrame& F) { F.Result.B = Os::CloseHandle(static_cast<Rtl::THandle>(F.Rows[0].U64)) == 0; }},
    {mkFunction, u"GetLocaleChar", u"TGetLocaleCharFunction", bxWideChar, {}, {},
     {Locale, In(u"LocaleType", bxUInt32, u"DWORD"), In(u"Default", bxWideChar, u"Char")},
     [](TFrame& F) { F.Result.C = GetLocaleCharDef(F.Rows[0].U32, F.Rows[1].U32, F.Rows[2].C); }},
    {mkFunction, u"GetThreadLocale", u"TGetThreadLocaleFunction", bxUInt32, {}, {}, {},
     [](TFrame& F) { F.Result.U32 = ThreadLocale(); }},
    {mkFunction, u"IsValidLocale", u"TIsValidLocaleFunction", bxBoolean, {}, {}, {Locale, Flags},
     [](TFrame& F) { F.Result.B = !LocaleNameOf(F.Rows[0].U32).empty(); }},
    {mkFunction, u"LocaleNameToLCID", u"TLocaleNameToLCIDFunction", bxInt32, {}, {},
     {In(u"lpName", bxUnicodeString, u"PWideChar"), Flags},
     [](TFrame& F) { F.Result.I32 = LocaleNameToLCID(F.Rows[0].Str()); }},
};
static_assert(RowsFollowRecord(Members));
constexpr auto RecordPositions = RecordPositionsOf<std::size(Members)>(Members);
static_assert(std::size(Members) == 50);

constexpr TUnitTables Unit{Types, Members};

}  // namespace

TUtilFunctionGroup SystemFunctionGroup() { return {&TableOf<Unit>(), RecordPositions}; }

}  // namespace CodeUnits::UtilFunctionWrappers
