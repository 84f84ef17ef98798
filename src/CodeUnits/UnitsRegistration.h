// The registration of the whole expression library into one identifier
// register: every binding unit in a fixed order, then the enumerations and
// run-time constants that belong to no unit. Called once per register,
// before any script is loaded.
#pragma once
#include "CodeUnits/ConstantTables.h"
#include "IdentReg/HostTypes.h"

namespace IdentReg {
class TIdentifierRegister;
class TStructuredTypeIdentifierRegistration;
}  // namespace IdentReg

namespace CodeUnits {

class TMatchesContext;

// Registration is the register's host-type cache. Raises what the register
// raises (a name registered twice among them).
void RegisterCodeUnits(IdentReg::TIdentifierRegister& Register,
                       IdentReg::TStructuredTypeIdentifierRegistration& Registration);

// Registers the one unit that needs a context of the caller's: the matches
// functions, over MatchesContext, which must outlive the register.
// Registration is not used and may be nil.
void RegisterContextCodeUnits(IdentReg::TIdentifierRegister& Register,
                              IdentReg::TStructuredTypeIdentifierRegistration* Registration,
                              TMatchesContext* MatchesContext);

// The enumerations registered with their value names as constants, in
// registration order: TStreamOwnership, TCompareFileResult, TMarkupKind.
std::span<const IdentReg::TTypeInfo* const> RunTimeEnumerations() noexcept;

// The thirty flat run-time constants (days, months, epoch, fmCreate, nil
// references ...), in registration order.
TConstantRows RunTimeConstantRows() noexcept;

}  // namespace CodeUnits
