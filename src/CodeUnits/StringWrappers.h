// The string functions of the expression language: Copy, Length and the
// emptiness tests on either string kind, StringReplace and its 8-bit twin,
// the characters at a position and the conversions between characters and
// their codes.
#pragma once

namespace IdentReg {
class TIdentifierRegister;
class TStructuredTypeIdentifierRegistration;
}  // namespace IdentReg

namespace CodeUnits {

// The twelve functions, flat. Registration is not used and may be nil.
void RegisterStringWrappers(IdentReg::TIdentifierRegister& Register,
                            IdentReg::TStructuredTypeIdentifierRegistration* Registration);

}  // namespace CodeUnits
