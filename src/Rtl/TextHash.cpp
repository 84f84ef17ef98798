// The text hashes: eight bytes at a time (four UTF-16 code units or eight
// bytes), each block folded when asked, xored into a 64-bit state that is
// multiplied and shifted down after every block, and a last multiplication.
// The length seeds the state. The last block is the text's last eight
// bytes, over the block before when the length is no multiple of a block,
// and a text shorter than a block makes one block of its code units: the
// tail costs no copy of a variable length. A lookup waits for the hash
// before its first probe, so the chain of dependent steps is kept short.
#include "Rtl/TextHash.h"

#include <cstring>

namespace Rtl {

namespace {

constexpr uint64_t kStep = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kSeed = 0x243F6A8885A308D3ull;
constexpr uint64_t kLength = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kFinish = 0xFF51AFD7ED558CCDull;

// 'a'..'z' to 'A'..'Z' in every lane of Bits-wide code units, all lanes at
// once: a lane's top bit is set in geA when its low bits reach 'a', in gtZ
// when they pass 'z', and it is clear in the lane itself below 0x80 (0x8000).
template <int Bits>
constexpr uint64_t FoldLanes(uint64_t x) noexcept
{
    constexpr uint64_t ones = ~uint64_t{0} / ((uint64_t{1} << Bits) - 1);   // 1 in every lane
    constexpr uint64_t top = ones << (Bits - 1);
    constexpr uint64_t geA = top - ones * 'a';
    constexpr uint64_t gtZ = top - ones * ('z' + 1);
    const uint64_t low = x & ~top;
    const uint64_t lower = (low + geA) & ~(low + gtZ) & ~x & top;
    return x ^ (lower >> (Bits - 6));   // the lane's top bit down to 0x20
}

static_assert(FoldLanes<16>(0x007A'0061'0060'007Bull) == 0x005A'0041'0060'007Bull);
static_assert(FoldLanes<16>(0x8061'E17A'0041'FFFFull) == 0x8061'E17A'0041'FFFFull);
static_assert(FoldLanes<8>(0x7A'61'60'7B'E1'41'5A'FFull) == 0x5A'41'60'7B'E1'41'5A'FFull);

inline uint64_t Step(uint64_t h, uint64_t block) noexcept
{
    h = (h ^ block) * kStep;
    return h ^ (h >> 32);
}

// The high half of a last multiplication folded onto the low half: every
// bit of the state reaches the low bits that pick a slot.
inline uint32_t Finish(uint64_t h) noexcept
{
    h *= kFinish;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

template <class T, class C>
inline T Load(const C* p) noexcept
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A text shorter than a block, as one block of its code units.
inline uint64_t ShortBlock(const Char* p, size_t n) noexcept
{
    const uint64_t b = n == 1 ? p[0] : Load<uint32_t>(p);
    return n == 3 ? b | uint64_t{p[2]} << 32 : b;
}

inline uint64_t ShortBlock(const char* p, size_t n) noexcept
{
    if (n >= 4) return Load<uint32_t>(p) | uint64_t{Load<uint32_t>(p + n - 4)} << 32;
    const auto byte = [p](size_t i) { return uint64_t{static_cast<uint8_t>(p[i])}; };
    return byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16;
}

template <bool Fold, class C>
uint32_t Hash(const C* p, size_t n) noexcept
{
    if (n == 0) return 0;
    constexpr size_t perBlock = sizeof(uint64_t) / sizeof(C);
    const auto fold = [](uint64_t b) { return Fold ? FoldLanes<8 * sizeof(C)>(b) : b; };
    uint64_t h = kSeed ^ (n * kLength);
    if (n < perBlock) return Finish(Step(h, fold(ShortBlock(p, n))));
    const C* last = p + (n - perBlock);
    for (; p < last; p += perBlock) h = Step(h, fold(Load<uint64_t>(p)));
    return Finish(Step(h, fold(Load<uint64_t>(last))));
}

}  // namespace

uint32_t HashText(UnicodeStringView S) noexcept { return Hash<false>(S.data(), S.size()); }
uint32_t HashText(std::string_view S) noexcept { return Hash<false>(S.data(), S.size()); }
uint32_t HashTextFolded(UnicodeStringView S) noexcept { return Hash<true>(S.data(), S.size()); }
uint32_t HashTextFolded(std::string_view S) noexcept { return Hash<true>(S.data(), S.size()); }

}  // namespace Rtl
