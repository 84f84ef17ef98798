// The expression language's built-in constants and general functions: the
// Boolean constants, the format family, ConcatExt, Utf8String, the exact text
// form of numbers (FloatToCode, CodeToFloat), EmptyValue and the variant
// constants, the environment procedures, the tests on a value's status and
// references (IsNull ... Assigned), CatchFloatE and the date encoders. The
// binding classes live in the unit's source; scripts reach them by name
// once the registration routines have run.
#pragma once
#include <mutex>

#include "CodeUnits/ConstantTables.h"
#include "Platform/Os/ProcessCreation.h"
#include "Rtl/Types.h"

namespace IdentReg {
class TIdentifierRegister;
class TStructuredTypeIdentifierRegistration;
}  // namespace IdentReg

namespace CodeUnits {

// Captures the unit's format settings (locale and code) on first use, then
// registers, flat, the Boolean constants of SystemConstantRows and the
// unit's functions and procedures.
void RegisterSystemFunctionWrappers(IdentReg::TIdentifierRegister& Register,
                                    IdentReg::TStructuredTypeIdentifierRegistration& Registration);
// EncodeFiletime; Registration is not used and may be nil.
void RegisterEncodeFiletimeFunction(IdentReg::TIdentifierRegister& Register,
                                    IdentReg::TStructuredTypeIdentifierRegistration* Registration);

// True, False, Is64Bit, Is32Bit.
TConstantRows SystemConstantRows() noexcept;

// Taken by every change and read of the process environment (and by every
// spawn, which hands the environment on).
using Platform::Os::EnvironmentLock;

// The exact text of a double: at most 17 significant digits, correctly
// rounded, "." as decimal separator; "INF", "-INF", "NAN".
Rtl::UnicodeString FloatToCode(double Value);
// Reads the text FloatToCode writes (and plain decimal numbers with blanks
// around); false for anything else and for a value beyond the double range.
bool CodeToFloat(Rtl::UnicodeStringView Text, double& Value) noexcept;

}  // namespace CodeUnits
