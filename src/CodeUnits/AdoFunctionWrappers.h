// The database constants: the option, state, type and error values of the
// database objects as flat names (adOpenStatic, adCmdText, adStateOpen ...),
// one table in registration order. A value with the top bit set (the
// library's -1, -2 and -3 among them) is a UInt32 constant, every other an
// Int32 constant, so no constant is negative.
#pragma once
#include "CodeUnits/ConstantTables.h"

namespace IdentReg {
class TIdentifierRegister;
}

namespace CodeUnits {

// The 423 rows.
TConstantRows AdoConstantRows() noexcept;
// Registers them as flat constants, in table order.
void RegisterAdoConstants(IdentReg::TIdentifierRegister& Register);

}  // namespace CodeUnits
