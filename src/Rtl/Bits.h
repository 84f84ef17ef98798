// TBits: a growable array of bits. A read at or beyond Size, at a negative
// index, and a negative Size raise EBitsError; a write beyond Size grows the
// array to take it; shrinking drops the bits beyond.
// The masks' text extracter and the file selections take one as a mapping.
#pragma once
#include <cstdint>
#include <vector>

#include "Rtl/Exceptions.h"

namespace Rtl {

// Kept here, not in Exceptions.h, so that adding it rebuilds only its users.
RTL_EXCEPTION(EBitsError, Exception)
inline constexpr UnicodeStringView SBitsIndexError = u"Bits index out of range";

class TBits : public TObject {
    RTL_CLASS_DEF(TBits, TObject, u"System.Classes", TCtor<>)
public:
    // The largest Size; more raises EBitsError before anything is allocated.
    static constexpr int32_t MaxBitSize = 1 << 28;

    int32_t Size() const noexcept { return FSize; }
    void SetSize(int32_t Value);
    bool Bits(int32_t Index) const;
    void SetBits(int32_t Index, bool Value);
    // The index of the first clear bit; Size when every bit is set.
    int32_t OpenBit() const noexcept;

private:
    std::vector<uint64_t> FWords;
    int32_t FSize = 0;
};

}  // namespace Rtl
