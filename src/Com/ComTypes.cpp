// HRESULT texts, the OLE exception classes and the thread's error information.
#include "Com/ComTypes.h"

#include <optional>

namespace Com {

using Rtl::UnicodeString;

namespace {

struct TErrorText {
    uint32_t Code;
    const char16_t* Text;
};

// The system's texts, with the trailing period the runtime strips already gone;
// facility 7 (Win32 codes) reads Rtl's table.
constexpr TErrorText ErrorTexts[] = {
    {0x80004001u, u"Not implemented"},
    {0x80004002u, u"No such interface supported"},
    {0x80004003u, u"Invalid pointer"},
    {0x80004005u, u"Unspecified error"},
    {0x8000FFFFu, u"Catastrophic failure"},
    {0x800401F3u, u"Invalid class string"},
    {0x80040154u, u"Class not registered"},
    {0x80020004u, u"Parameter not found"},
    {0x80020005u, u"Type mismatch"},
    {0x8002000Au, u"Out of present range"},
    {0x8002000Bu, u"Invalid index"},
};

// Fills the eight places from the right, one hex digit for each four bits, so small values keep
// their leading zeros.
UnicodeString Hex8(uint32_t v)
{
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    UnicodeString s(8, u'0');
    for (int i = 7; i >= 0; --i, v >>= 4) s[i] = digits[v & 0xF];
    return s;
}

// Each thread has its own slot; an empty optional means that nothing was left, which differs from
// information with an empty description.
thread_local std::optional<TErrorInfo> ThreadErrorInfo;

}  // namespace

UnicodeString SysErrorMessage(HRESULT code)
{
    const auto value = static_cast<uint32_t>(code);
    // Tests the failure bit and facility 7 together: 0x800706BA matches and looks up 0x06BA, which
    // is 1722.
    if ((value & 0xFFFF0000u) == 0x80070000u) {
        UnicodeString text = Rtl::SysErrorMessage(value & 0xFFFFu);
        if (text.ends_with(u'.')) text.pop_back();
        return text;
    }
    for (const auto& e : ErrorTexts)
        if (e.Code == value) return e.Text;
    return {};
}

EOleSysError::EOleSysError(UnicodeString message, HRESULT errorCode, int32_t helpContext)
    : EOleError(std::move(message)), ErrorCode(errorCode), HelpContext(helpContext)
{
    // The fallback runs here, so EOleException gets it too through its base constructor. A code
    // without a text, such as 0x80040200, yields "OLE error 80040200".
    if (Message().empty()) {
        UnicodeString text = SysErrorMessage(errorCode);
        SetMessage(text.empty() ? u"OLE error " + Hex8(static_cast<uint32_t>(errorCode)) : std::move(text));
    }
}

EOleException::EOleException(UnicodeString message, HRESULT errorCode, UnicodeString source,
                             UnicodeString helpFile, int32_t helpContext)
    : EOleSysError(std::move(message), errorCode, helpContext), Source(std::move(source)),
      HelpFile(std::move(helpFile))
{
}

void OleError(HRESULT errorCode)
{
    // The empty message makes the constructor look up the text for the code.
    Rtl::Raise<EOleSysError>(UnicodeString(), errorCode);
}

void SetErrorInfo(TErrorInfo info)
{
    ThreadErrorInfo = std::move(info);
}

void ClearErrorInfo() noexcept
{
    ThreadErrorInfo.reset();
}

void CheckAutoResult(HRESULT result)
{
    // A success leaves stored information in place; it stays until a failure takes it,
    // SetErrorInfo replaces it or ClearErrorInfo drops it.
    if (!Failed(result)) return;
    if (ThreadErrorInfo) {
        // Moved out and reset before the raise, which does not return. Moving alone would leave
        // the optional engaged, and the next failure would find a hollow record.
        TErrorInfo info = std::move(*ThreadErrorInfo);
        ThreadErrorInfo.reset();
        Rtl::Raise<EOleException>(std::move(info.Description), result, std::move(info.Source),
                                  std::move(info.HelpFile), info.HelpContext);
    }
    Rtl::Raise<EOleException>(UnicodeString(), result, UnicodeString(), UnicodeString(), 0);
}

}  // namespace Com
