// Pieces the binding units share: a base whose class accepts a range of
// argument counts, the rows of a registration table, the row that ends an
// open parameter list, and the read of an argument as a boxed value that is
// released on every path.
#pragma once
#include <cstdint>
#include <span>

#include "CodeEval/FunctionBases.h"

namespace IdentReg {
class TIdentifierRegister;
}

namespace CodeUnits {

// A base whose class accepts Min to Max arguments (Max -1: no limit).
template <class Base, int32_t Min, int32_t Max = -1>
class TCountRange : public Base {
public:
    using Base::Base;
    static bool AcceptableParameterCount(CodeEval::TAbstractFunctionClass, void*, void*, int32_t Count)
    {
        return Count >= Min && (Max < 0 || Count <= Max);
    }
};

// The class reference of binding T, for registration tables.
template <class T>
CodeEval::TAbstractFunctionClass Fn()
{
    return T::StaticFunctionClass();
}

// A flat function of a unit: its script name and binding.
struct TFlatFunctionRow {
    Rtl::UnicodeStringView Name;
    CodeEval::TAbstractFunctionClass (*Class)();
};
// AddFunction for each row in order: no result type, Data or qualifier.
void RegisterFunctionRows(IdentReg::TIdentifierRegister& Register, std::span<const TFlatFunctionRow> Rows);

inline constexpr Utils::TParameterInfo Terminator{u"", Utils::bxNoValue, u"", Utils::pikTerminateIndication,
                                                  Utils::pmRequired};

// Argument i as a boxed value into Value, which the guard releases; its status.
inline Utils::TProviderResult ReadBoxed(CodeEval::TParameterAbstractFunction& F, size_t i, Utils::TBoxedValueGuard& Value)
{
    const Utils::TProviderResult s = F.Arg(i, Value.Value);
    if (!Utils::IsValueDelivered(s)) Value.Value.VType = Utils::bxNoValue;   // nothing was handed over
    return s;
}

// Argument i as code page 1252 text, for the functions that work on 1252
// bytes: a text of another code page is converted, and one that loses a
// character on the way answers sStringConversionDataLoss.
Utils::TProviderResult ReadAnsi1252(CodeEval::TParameterAbstractFunction& F, size_t i, Rtl::AnsiString& Value);

}  // namespace CodeUnits
