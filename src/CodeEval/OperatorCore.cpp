// The operand fetches of the operator core that convert through text,
// variants or a boxed request, kept out of line: they may allocate and are
// called only by the text, character, variant and GUID operators.
#include "CodeEval/OperatorCore.h"

#include "Rtl/Strings.h"
#include "Utils/VarRecConversions.h"

namespace CodeEval::OperatorCore {

bool FetchAnsiString(const TBoxedValue& Value, Rtl::AnsiString& Out)
{
    bool dataLoss = false;
    switch (Value.VType) {
    case bxAnsiChar: Out = Rtl::AnsiString(1, Value.VAnsiChar); return true;
    case bxAnsiString: Out = BoxedAnsiString(Value); return true;
    case bxWideChar: {
        Rtl::AnsiString s = Rtl::UnicodeToAnsi(Rtl::UnicodeStringView(&Value.VWideChar, 1), &dataLoss);
        if (dataLoss) return false;
        Out = std::move(s);
        return true;
    }
    case bxUnicodeString: {
        Rtl::AnsiString s = Rtl::UnicodeToAnsi(BoxedUnicodeString(Value), &dataLoss);
        if (dataLoss) return false;
        Out = std::move(s);
        return true;
    }
    default: return false;
    }
}

bool FetchUnicodeString(const TBoxedValue& Value, Rtl::UnicodeString& Out)
{
    switch (Value.VType) {
    case bxAnsiChar: Out.assign(1, Rtl::AnsiCharToChar(Value.VAnsiChar)); return true;
    case bxAnsiString: Out = Rtl::AnsiToUnicode(BoxedAnsiString(Value)); return true;
    case bxWideChar: Out.assign(1, Value.VWideChar); return true;
    case bxUnicodeString: Out = BoxedUnicodeString(Value); return true;
    default: return false;
    }
}

bool FetchAnsiChar(const TBoxedValue& Value, Rtl::AnsiChar& Out)
{
    return BoxedValueToAnsiChar(Value, Out) == sOk;
}

bool FetchWideChar(const TBoxedValue& Value, Rtl::Char& Out)
{
    return BoxedValueToWideChar(Value, Out) == sOk;
}

bool FetchVariant(const TBoxedValue& Value, Com::OleVariant& Out)
{
    if (Value.VType == bxVariant) {
        if (!Value.VVariant) return false;
        Out = Value.VVariant->Value();
        return true;
    }
    return BoxedValueToVariant(Value, Out, bvoAnyKind) == sOk;
}

// A value delivered with a lossy string conversion is released but is no operand.
bool FetchVariant(IValueProvider& Provider, Com::OleVariant& Out)
{
    TBoxedValueGuard v;
    const TProviderResult r = Provider.GetValue(v.Value);
    return r == sOk && FetchVariant(v.Value, Out);
}

bool FetchGUID(IValueProvider& Provider, Rtl::TGUID& Out)
{
    TBoxedValueGuard v;
    const TProviderResult r = Provider.GetValue(v.Value);
    return r == sOk && BoxedValueToGUID(v.Value, Out) == sOk;
}

}  // namespace CodeEval::OperatorCore
