// TBits.
#include "Rtl/Bits.h"

#include <bit>

namespace Rtl {

namespace {
// Packs the bits 64 to a word and reports a bad index or size through one EBitsError; growth goes
// through SetSize, which keeps the unused bits of the last word zero.
[[noreturn]] void BitsError() { Raise<EBitsError>(SBitsIndexError); }
}  // namespace

void TBits::SetSize(int32_t Value)
{
    if (Value < 0 || Value > MaxBitSize) BitsError();
    // Rounds up to whole words: 64 bits take one, 65 take two, 0 none. Added words start as zeros.
    FWords.resize((static_cast<size_t>(Value) + 63) / 64);
    // Bits beyond the new size are cleared so that growing again finds zeros.
    if (Value % 64 != 0) FWords.back() &= (uint64_t{1} << (Value % 64)) - 1;
    FSize = Value;
}

bool TBits::Bits(int32_t Index) const
{
    if (Index < 0 || Index >= FSize) BitsError();
    return (FWords[static_cast<size_t>(Index) / 64] >> (Index % 64)) & 1;
}

void TBits::SetBits(int32_t Index, bool Value)
{
    if (Index < 0 || Index >= MaxBitSize) BitsError();
    // Must precede taking the word reference, as resizing can move the words.
    if (Index >= FSize) SetSize(Index + 1);
    const uint64_t bit = uint64_t{1} << (Index % 64);
    uint64_t& word = FWords[static_cast<size_t>(Index) / 64];
    word = Value ? word | bit : word & ~bit;
}

int32_t TBits::OpenBit() const noexcept
{
    for (size_t w = 0; w < FWords.size(); ++w)
        if (~FWords[w] != 0) {
            // With Size 70 and every bit set, word 1 has 6 low ones, so i is 64 + 6 = 70, which is
            // Size.
            const auto i = static_cast<int32_t>(w * 64 + static_cast<size_t>(std::countr_one(FWords[w])));
            return i < FSize ? i : FSize;
        }
    return FSize;
}

}  // namespace Rtl
