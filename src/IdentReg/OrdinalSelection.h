// The label list of a Case On block as the registry parses it: single
// values and inclusive ranges of ordinal values, in source order. The engine
// builds its label tree from it. Declarations only.
#pragma once
#include <cstdint>
#include <vector>

#include "Utils/VarRecUtils.h"

namespace IdentReg {

enum class TIntegerSelectionType : uint8_t { isSingle, isStartRange, isEndRange };
using enum TIntegerSelectionType;

struct TIntegerSelectionRecord {
    Utils::TOptimizedOrdinalValue RecValue;
    TIntegerSelectionType RecIntegerSelectionType;
};

// A range is two consecutive entries: isStartRange, then isEndRange.
using TOrdinalSelectionArray = std::vector<TIntegerSelectionRecord>;

// What a selection selects: integers, or the codes of 16-bit or 8-bit characters.
enum class TOrdinalKind : uint8_t { okInteger, okWideChar, okAnsiChar };
using enum TOrdinalKind;

}  // namespace IdentReg
