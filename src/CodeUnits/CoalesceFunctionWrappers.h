// The functions that choose among their arguments and evaluate only what
// the choice needs: Coalesce (the first argument with a value), IndexOf (the
// position of a value among the others, by the language's = operator),
// ListValue (the value at a position counted from -1), Test (the position of
// the first true condition) and IfElse (one of two branches).
#pragma once

namespace IdentReg {
class TIdentifierRegister;
}

namespace CodeUnits {

// Coalesce, IndexOf, ListValue, Test, IfElse, flat.
void RegisterCoalesceFunctionWrappers(IdentReg::TIdentifierRegister& Register);

}  // namespace CodeUnits
