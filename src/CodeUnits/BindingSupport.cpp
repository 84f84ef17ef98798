// The registration of a table of flat functions and the read of 1252 arguments.
#include "CodeUnits/BindingSupport.h"

#include "IdentReg/IdentifierRegister.h"
#include "Rtl/Strings.h"

namespace CodeUnits {

void RegisterFunctionRows(IdentReg::TIdentifierRegister& Register, std::span<const TFlatFunctionRow> Rows)
{
    for (const TFlatFunctionRow& row : Rows) Register.AddFunction(row.Name, row.Class());
}

Utils::TProviderResult ReadAnsi1252(CodeEval::TParameterAbstractFunction& F, size_t i, Rtl::AnsiString& Value)
{
    Rtl::AnsiString text;
    const Utils::TProviderResult s = F.Arg(i, text);
    if (!Utils::IsValueDelivered(s)) return s;
    bool loss = false;
    Value = Rtl::ToCodePage(text, Rtl::CP_WINDOWS_1252, &loss);
    return loss ? Utils::sStringConversionDataLoss : s;
}

}  // namespace CodeUnits
