// The row type of the constant tables that binding units register: a script
// name, the value kind the constant is registered with (which overload of
// the register's AddConstant it takes) and its value. Kept as data, so that
// every unit's constants read as one table and one loop registers them.
#pragma once
#include <cstdint>
#include <span>

#include "Rtl/Types.h"
#include "Utils/VarRecUtils.h"

namespace IdentReg {
class TIdentifierRegister;
}

namespace CodeUnits {

struct TConstantRow {
    Rtl::UnicodeStringView Name;
    // bxBoolean, bxInt32, bxUInt32, bxInt64, or bxObject / bxInterface for a nil reference.
    Utils::TBoxedValueKind Kind;
    int64_t Value;
};
using TConstantRows = std::span<const TConstantRow>;

// A row of kind bxInt32 from the constant's 32-bit pattern, as the SDK
// headers write it: 0x80070005 becomes -2147024891.
constexpr TConstantRow Int32Row(Rtl::UnicodeStringView Name, uint32_t Bits) noexcept
{
    return {Name, Utils::bxInt32, static_cast<int32_t>(Bits)};
}

// The boxed value of a row (a nil object or interface for those kinds).
Utils::TBoxedValue ConstantRowValue(const TConstantRow& Row);

// Registers every row as a flat constant, in table order, through the
// register's overload of the row's kind. Raises what the register raises (a
// name that exists already among them); the rows before it stay registered.
void RegisterConstantRows(IdentReg::TIdentifierRegister& Register, TConstantRows Rows);

// The row named Name (ASCII case ignored), or nil.
const TConstantRow* FindConstantRow(TConstantRows Rows, Rtl::UnicodeStringView Name) noexcept;

}  // namespace CodeUnits
