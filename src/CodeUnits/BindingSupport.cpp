// The registration of a table of flat functions.
#include "CodeUnits/BindingSupport.h"

#include "IdentReg/IdentifierRegister.h"

namespace CodeUnits {

void RegisterFunctionRows(IdentReg::TIdentifierRegister& Register, std::span<const TFlatFunctionRow> Rows)
{
    for (const TFlatFunctionRow& row : Rows) Register.AddFunction(row.Name, row.Class());
}

}  // namespace CodeUnits
