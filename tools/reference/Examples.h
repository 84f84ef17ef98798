// The examples the descriptions state, checked against the program: a text
// that writes `Expression` is `Value` (or is true, is false) claims that the
// two compare equal, so the generator compiles (Expression) = (Value) in the
// global register and evaluates it. An example that does not hold, does
// not compile or raises is a problem of the descriptions.
#pragma once
#include <string>
#include <vector>

#include "Texts.h"

namespace IdentReg {
class TIdentifierRegister;
}

namespace Reference {

// The examples that do not hold in Register, one problem text each.
std::vector<std::string> CheckExamples(IdentReg::TIdentifierRegister& Register, const std::vector<TExample>& Examples);

}  // namespace Reference
