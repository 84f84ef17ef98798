// Basic type names of the runtime library: the Delphi-style names the rest of
// the code uses for strings, characters and integers.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace Rtl {

using UnicodeString = std::u16string;   // lengths and positions in UTF-16 code units
using UnicodeStringView = std::u16string_view;
using Char = char16_t;
using AnsiString = std::string;          // bytes in code page 1252
using AnsiChar = char;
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
