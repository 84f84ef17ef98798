// The utility function unit: string, conversion, GUID, date and time, path,
// process and random functions as flat script functions. Its 225 script
// names stand in one name record, filled by its filler and read by its
// registration in record order; the bindings sit in one table per group.
#pragma once
#include <array>
#include <cstdint>

#include "Rtl/Types.h"

namespace IdentReg {
class TIdentifierRegister;
class TStructuredTypeIdentifierRegistration;
}  // namespace IdentReg

namespace CodeUnits::UtilFunctionWrappers {

// One script name per registration call, in call order.
struct TRegInfo {
    std::array<Rtl::UnicodeString, 225> Names;
};

}  // namespace CodeUnits::UtilFunctionWrappers

namespace CodeUnits {

void FillUtilFunctionWrappersRegInfo(UtilFunctionWrappers::TRegInfo& RegInfo);
// The i-th name with the binding of record position i, flat; a position whose
// group is not built yet is skipped.
void RegisterUtilFunctionWrappers(IdentReg::TIdentifierRegister& Register,
                                  IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                                  const UtilFunctionWrappers::TRegInfo& RegInfo);

// The process-wide seed of Random and Randomize (0 at start); tests set it.
uint32_t RandomSeed() noexcept;
void SetRandomSeed(uint32_t Seed) noexcept;

}  // namespace CodeUnits
