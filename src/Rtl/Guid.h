// TGUID: a 16-byte identifier with the text form {8-4-4-4-12}. Interface
// identifiers are written as constant GUIDs parsed at compile time.
#pragma once
#include <cstdint>
#include <optional>
#include "Rtl/Types.h"

namespace Rtl {

struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    uint8_t D4[8] = {};

    friend constexpr bool operator==(const TGUID&, const TGUID&) noexcept = default;
    constexpr bool IsEmpty() const noexcept { return *this == TGUID{}; }

    // Parses "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (braces required).
    static std::optional<TGUID> TryParse(UnicodeStringView text) noexcept;
    UnicodeString ToString() const;   // upper-case hex, with braces

    static TGUID NewGuid();            // random (version 4)
};

namespace detail {
constexpr int HexDigit(char c)
{
    return c >= '0' && c <= '9' ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
         : throw "bad hex digit in GUID";
}
constexpr uint64_t Hex(const char* s, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v * 16 + HexDigit(s[i]);
    return v;
}
}  // namespace detail

// Compile-time GUID from "{8-4-4-4-12}".
consteval TGUID MakeGUID(const char (&s)[39])
{
    if (s[0] != '{' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-' || s[37] != '}')
        throw "bad GUID text";
    TGUID g;
    g.D1 = static_cast<uint32_t>(detail::Hex(s + 1, 8));
    g.D2 = static_cast<uint16_t>(detail::Hex(s + 10, 4));
    g.D3 = static_cast<uint16_t>(detail::Hex(s + 15, 4));
    g.D4[0] = static_cast<uint8_t>(detail::Hex(s + 20, 2));
    g.D4[1] = static_cast<uint8_t>(detail::Hex(s + 22, 2));
    for (int i = 0; i < 6; ++i) g.D4[2 + i] = static_cast<uint8_t>(detail::Hex(s + 25 + 2 * i, 2));
    return g;
}

}  // namespace Rtl
