// Basic type names of the runtime library: the Delphi-style names the rest of
// the code uses for strings, characters and integers.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <string_view>

namespace Rtl {

using UnicodeString = std::u16string;   // lengths and positions in UTF-16 code units
using UnicodeStringView = std::u16string_view;
using Char = char16_t;
using AnsiChar = char;
using TCodePage = uint16_t;
inline constexpr TCodePage CP_WINDOWS_1252 = 1252;   // the ANSI code page
inline constexpr TCodePage CP_UTF8 = 65001;

// Bytes with the code page they are written in: 1252 unless made otherwise
// (UTF-8 text from MakeAnsiString). Copies and moves keep the code page;
// the std::string operations work on the bytes alone and leave it as it
// was, and a std::string converted to an AnsiString is read as 1252.
class AnsiString : public std::string {
public:
    using std::string::string;
    AnsiString() noexcept = default;
    AnsiString(const std::string& s) : std::string(s) {}
    AnsiString(std::string&& s) noexcept : std::string(std::move(s)) {}

    TCodePage CodePage() const noexcept { return FCodePage; }
    // Marks the bytes as text of the code page; nothing is converted.
    void SetCodePage(TCodePage cp) noexcept { FCodePage = cp; }

private:
    TCodePage FCodePage = CP_WINDOWS_1252;
};

// The bytes as text of the code page; a code page other than UTF-8 is 1252.
inline AnsiString MakeAnsiString(std::string bytes, TCodePage cp)
{
    AnsiString s(std::move(bytes));
    s.SetCodePage(cp == CP_UTF8 ? CP_UTF8 : CP_WINDOWS_1252);
    return s;
}
using RawByteString = std::string;
using THandle = intptr_t;
using TDateTime = double;                // days since 1899-12-30
using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

inline constexpr Char sLineBreak[] = u"\n";

}  // namespace Rtl
