// The text fetches of the operator core, kept out of line: they allocate
// and are called only by the text operators.
#include "CodeEval/OperatorCore.h"

#include "Rtl/Strings.h"

namespace CodeEval::OperatorCore {

bool FetchAnsiString(const TBoxedValue& Value, Rtl::AnsiString& Out)
{
    bool dataLoss = false;
    switch (Value.VType) {
    case bxAnsiChar: Out.assign(1, Value.VAnsiChar); return true;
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

}  // namespace CodeEval::OperatorCore
