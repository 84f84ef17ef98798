// What the DOM binding tests read of an expression's answer.
#pragma once
#include "CodeUnits/LibrarySupport.h"

namespace CodeUnitsTest {

// "Kind text" of Text's boxed answer; "nil" or "interface" for an interface;
// "Variant Null", "Variant Empty", "Variant interface" or "Variant <text>"
// for a variant holder; "status n" when nothing is delivered.
inline std::string ShowDom(TLibrary& L, const UnicodeString& Text)
{
    TBoxedValueGuard v;
    const TProviderResult s = L.Expr(Text)->GetValue(v.Value);
    if (!IsValueDelivered(s)) return TLibrary::StatusText(s);
    if (v.Value.VType == bxInterface) return v.Value.VInterface ? "interface" : "nil";
    if (v.Value.VType == bxVariant) {
        const Com::OleVariant& var = v.Value.VVariant->Value();
        if (var.IsEmpty()) return "Variant Empty";
        if (var.IsNull()) return "Variant Null";
        if (var.VarType() == Com::VT_UNKNOWN || var.VarType() == Com::VT_DISPATCH) return "Variant interface";
        return "Variant " + Rtl::ToUtf8(Com::VarToStr(var));
    }
    return Rtl::ToUtf8(BoxedValueTypeToName(v.Value.VType)) + " " + Rtl::ToUtf8(BoxedValueToText(v.Value));
}

}  // namespace CodeUnitsTest
