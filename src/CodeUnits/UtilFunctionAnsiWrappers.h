// The ANSI string utility functions: case mapping, comparison, search and
// replacement of 8-bit (code page 1252) texts by the locale routines of Rtl.
// Unlike the other function units it takes its script names from a name
// record, filled by its filler and read by its registration.
#pragma once
#include <array>

#include "Rtl/Types.h"

namespace IdentReg {
class TIdentifierRegister;
class TStructuredTypeIdentifierRegistration;
}  // namespace IdentReg

namespace CodeUnits::UtilFunctionAnsiWrappers {

// One script name per registration call, in call order.
struct TRegInfo {
    std::array<Rtl::UnicodeString, 10> Names;
};

}  // namespace CodeUnits::UtilFunctionAnsiWrappers

namespace CodeUnits {

// AnsiUpperCase, AnsiLowerCase, AnsiCompareStr, AnsiCompareText,
// AnsiContainsStr, AnsiContainsText, AnsiReplaceStr, AnsiReplaceText,
// AnsiSameText, AnsiSameStr.
void FillUtilFunctionAnsiWrappersRegInfo(UtilFunctionAnsiWrappers::TRegInfo& RegInfo);
// The i-th name with the i-th binding, flat. Registration is not used and may be nil.
void RegisterUtilFunctionAnsiWrappers(IdentReg::TIdentifierRegister& Register,
                                      IdentReg::TStructuredTypeIdentifierRegistration* Registration,
                                      const UtilFunctionAnsiWrappers::TRegInfo& RegInfo);

}  // namespace CodeUnits
