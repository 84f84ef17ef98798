// The mathematical functions of the expression language: fifty-five routines
// of doubles (rounding, powers and logarithms, trigonometric and hyperbolic
// functions with their inverses, angle-unit conversions) behind three
// generic binding classes, one per arity, that call the routine their
// registration hands over as Data. Floating-point faults are checked by the
// routines themselves, as the arithmetic operators check theirs: no trap and
// no status flag is read.
#pragma once

namespace IdentReg {
class TIdentifierRegister;
class TStructuredTypeIdentifierRegistration;
}  // namespace IdentReg

namespace CodeUnits {

// The functions in their order, and RadToDeg a second time with two
// arguments (only the first is used). Registration is not used and may be nil.
void RegisterMathFunctionWrappers(IdentReg::TIdentifierRegister& Register,
                                  IdentReg::TStructuredTypeIdentifierRegistration* Registration);

}  // namespace CodeUnits
