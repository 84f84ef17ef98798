// The Windows constants scripts write by their SDK names: file attributes,
// move flags, key codes, change filters, firewall values, COM results,
// service, process and access rights, DOM node types and locale values, as
// one table of flat constants in the order they are registered. Every one
// is an Int32 except GENERIC_READ, a Cardinal; values at or above 0x80000000
// are therefore negative.
#pragma once
#include "CodeUnits/ConstantTables.h"

namespace IdentReg {
class TIdentifierRegister;
}

namespace CodeUnits {

// The HRESULT of a Win32 error code: severity bit, facility 7 (Win32), the
// code in the low 16 bits.
constexpr uint32_t HResultFromWin32(uint32_t Code) noexcept
{
    return Code == 0 ? 0 : (Code & 0xFFFFu) | (7u << 16) | 0x80000000u;
}

// The 297 rows, in registration order.
TConstantRows WinConstantRows() noexcept;

// Registers the rows as flat constants; the first unit of the library.
void RegisterWinConstants(IdentReg::TIdentifierRegister& Register);

}  // namespace CodeUnits
