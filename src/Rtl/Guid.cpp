// Text form and generation of GUIDs.
#include "Rtl/Guid.h"

#include <random>

namespace Rtl {
namespace {

// Converts GUIDs to and from 38-character text and makes random ones. Parsing checks length and
// punctuation, then reads the hex groups through ReadHex, giving nullopt at the first bad digit.
// ToString writes the same layout, so its output parses back to an equal value.
int HexValue(Char c) noexcept
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// The caller keeps pos + n within s; out changes only when all n digits are valid.
bool ReadHex(UnicodeStringView s, size_t pos, int n, uint64_t& out) noexcept
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
        int d = HexValue(s[pos + i]);
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    out = v;
    return true;
}

}  // namespace

std::optional<TGUID> TGUID::TryParse(UnicodeStringView s) noexcept
{
    // The length test must come first: it keeps the fixed indexes in range.
    if (s.size() != 38 || s[0] != u'{' || s[9] != u'-' || s[14] != u'-' || s[19] != u'-' || s[24] != u'-' ||
        s[37] != u'}')
        return std::nullopt;
    TGUID g;
    uint64_t v;
    if (!ReadHex(s, 1, 8, v)) return std::nullopt;
    g.D1 = static_cast<uint32_t>(v);
    if (!ReadHex(s, 10, 4, v)) return std::nullopt;
    g.D2 = static_cast<uint16_t>(v);
    if (!ReadHex(s, 15, 4, v)) return std::nullopt;
    g.D3 = static_cast<uint16_t>(v);
    for (int i = 0; i < 8; ++i) {
        // Steps over the dash at 24: i = 1 reads at 22, i = 2 at 25.
        size_t pos = i < 2 ? 20 + 2 * i : 25 + 2 * (i - 2);
        if (!ReadHex(s, pos, 2, v)) return std::nullopt;
        g.D4[i] = static_cast<uint8_t>(v);
    }
    return g;
}

UnicodeString TGUID::ToString() const
{
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    UnicodeString r;
    r.reserve(38);
    auto put = [&](uint64_t v, int n) {
        // Highest nibble first, keeping leading zeros: put(0x1F, 4) appends 001F.
        for (int i = n - 1; i >= 0; --i) r += digits[(v >> (4 * i)) & 0xF];
    };
    r += u'{';
    put(D1, 8);
    r += u'-';
    put(D2, 4);
    r += u'-';
    put(D3, 4);
    r += u'-';
    put(D4[0], 2);
    put(D4[1], 2);
    r += u'-';
    for (int i = 2; i < 8; ++i) put(D4[i], 2);
    r += u'}';
    return r;
}

TGUID TGUID::NewGuid()
{
    // One generator per thread, seeded once, so calls need no lock.
    thread_local std::mt19937_64 gen{std::random_device{}()};
    uint64_t a = gen(), b = gen();
    TGUID g;
    g.D1 = static_cast<uint32_t>(a >> 32);
    g.D2 = static_cast<uint16_t>(a >> 16);
    // The version replaces the top four bits: 0xABCD becomes 0x4BCD.
    g.D3 = static_cast<uint16_t>((a & 0x0FFF) | 0x4000);
    for (int i = 0; i < 8; ++i) g.D4[i] = static_cast<uint8_t>(b >> (8 * i));
    // The variant sets the top two bits to binary 10: 0xFF becomes 0xBF.
    g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);
    return g;
}

}  // namespace Rtl
