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
    // The name is kept in the row, so that a table holds no address (a
    // position-independent program relocates nothing of it at start).
    static constexpr size_t NameCapacity = 40;

    template <size_t N>
    constexpr TConstantRow(const char16_t (&Name)[N], Utils::TBoxedValueKind Kind, int64_t Value) noexcept
        : Kind(Kind), Value(Value), FNameSize(static_cast<uint8_t>(N - 1))
    {
        static_assert(N - 1 <= NameCapacity, "a constant's name is longer than a row holds");
        for (size_t i = 0; i + 1 < N; ++i) FName[i] = Name[i];
    }
    constexpr Rtl::UnicodeStringView Name() const noexcept { return {FName, FNameSize}; }

    // bxBoolean, bxInt32, bxUInt32, bxInt64, or bxObject / bxInterface for a nil reference.
    Utils::TBoxedValueKind Kind;
    int64_t Value;

private:
    char16_t FName[NameCapacity] = {};
    uint8_t FNameSize;
};
using TConstantRows = std::span<const TConstantRow>;

// A row of kind bxInt32 from the constant's 32-bit pattern, as the SDK
// headers write it: 0x80070005 becomes -2147024891.
template <size_t N>
constexpr TConstantRow Int32Row(const char16_t (&Name)[N], uint32_t Bits) noexcept
{
    return {Name, Utils::bxInt32, static_cast<int32_t>(Bits)};
}

// The boxed value of a row (a nil object or interface for those kinds).
Utils::TBoxedValue ConstantRowValue(const TConstantRow& Row);

// Registers every row as a flat constant, in table order, through the
// register's overload of the row's kind, when one of their names is first
// used (TIdentifierRegister::DeferNames). Raises what the register raises (a
// name that exists already among them); the rows before it stay registered.
void RegisterConstantRows(IdentReg::TIdentifierRegister& Register, TConstantRows Rows);

// The row named Name (ASCII case ignored), or nil.
const TConstantRow* FindConstantRow(TConstantRows Rows, Rtl::UnicodeStringView Name) noexcept;

}  // namespace CodeUnits
