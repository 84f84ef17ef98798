// The system functions called by name through the register: the format
// family, ConcatExt, Utf8String, FloatToCode and CodeToFloat, the empty and
// variant constants, the environment procedures, and the registration itself.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "CodeEval/Exceptions.h"
#include "CodeUnits/LibrarySupport.h"
#include "CodeUnits/SystemFunctionWrappers.h"
#include "IdentReg/Exceptions.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using TestSupport::RaisedMessage;
using TestSupport::U8;

namespace {

// The test framework makes a new fixture for each test, so each one starts with its own library.
struct SystemFunctions : ::testing::Test {
    TLibrary L;
};

}  // namespace

TEST_F(SystemFunctions, FormatFamily)
{
    // A kind of value that Format has no way to write; it is refused because of its kind, whatever
    // it holds.
    TBoxedValue guid;
    SetGUID(guid, Rtl::TGUID{});
    // Data loss is judged by where it happens. In the format string the text is still produced and
    // the status passed on: "a%s" with "b" gives "ab". In an argument the call is refused. A
    // mismatch between specifier and argument, or a missing argument, is eInvalidOperation.
    const struct {
        const char* Case;
        std::vector<TArg> Args;
        TProviderResult Status;
        UnicodeString Text;
    } cases[] = {
        {"integer", {Str(u"%d"), I32(1)}, sOk, u"1"},
        {"no arguments", {Str(u"abc")}, sOk, u"abc"},
        {"several kinds", {Str(u"%s=%d%%, %.2f"), Str(u"x"), I32(-3), Ext(2.5)}, sOk, u"x=-3%, 2.50"},
        {"UInt32 as %d", {Str(u"%d"), U32(4294967295u)}, sOk, u"4294967295"},
        {"UInt32 as %u", {Str(u"%u"), U32(4294967295u)}, sOk, u"4294967295"},
        {"text for %d", {Str(u"%d"), Str(u"x")}, eInvalidOperation, u""},
        {"missing argument", {Str(u"%d")}, eInvalidOperation, u""},
        {"argument without value", {Str(u"%s"), Status(sNoValue)}, eInvalidParameter, u""},
        {"argument with data loss", {Str(u"%s"), Str(u"x", sStringConversionDataLoss)}, eInvalidParameter, u""},
        {"GUID argument", {Str(u"%s"), TArg(guid)}, eInvalidParameter, u""},
        {"format string with data loss", {Str(u"a%s", sStringConversionDataLoss), Str(u"b")}, sStringConversionDataLoss, u"ab"},
        {"unreadable format string", {Status(eprConvertError), I32(1)}, eInvalidParameter, u""},
    };
    for (const auto& c : cases) {
        // Both names must give the same status and text for every row.
        for (UnicodeStringView name : {u"Format", u"WideFormat"}) {
            const auto a = Ask<UnicodeString>(L.Call(name, c.Args));
            EXPECT_EQ(a.Status, c.Status) << c.Case;
            // Without a delivered value there is no text to compare, so the empty Text of the
            // failing rows is not looked at.
            if (IsValueDelivered(c.Status)) { EXPECT_EQ(U8(a.Value), U8(c.Text)) << c.Case; }
        }
    }
    // AnsiFormat takes and gives AnsiString, so it does not fit the table above and is called by
    // itself. Take hands fmt over to the argument, so fmt is not used again.
    TBoxedValue fmt;
    SetAnsiString(fmt, "%d-%s");
    const auto a = Ask<Rtl::AnsiString>(L.Call(u"AnsiFormat", {TArg::Take(fmt), I32(7), Str(u"z")}));
    EXPECT_EQ(a.Status, sOk);
    EXPECT_EQ(a.Value, "7-z");

    // What an argument's evaluation raises passes through, conversion errors included.
    for (UnicodeStringView name : {u"Format", u"WideFormat", u"AnsiFormat"}) {
        // EConvertError is the telling case. A text given for %d ends as eInvalidOperation in the
        // table above, but the same class of error raised inside an argument must come out with
        // its own message.
        EXPECT_EQ(U8(RaisedMessage<Rtl::EConvertError>([&] {
                      TBoxedValueGuard v;
                      L.Call(name, {Str(u"%d"), TArg::Raising([] { Rtl::Raise<Rtl::EConvertError>(u"'x' is not a valid integer value"); })})
                          ->GetValue(v.Value);
                  })),
                  "'x' is not a valid integer value")
            << U8(name);
        // A class unrelated to formatting passes through in the same way.
        EXPECT_EQ(U8(RaisedMessage<Rtl::EDivByZero>([&] {
                      TBoxedValueGuard v;
                      L.Call(name, {Str(u"%d"), TArg::Raising([] { Rtl::Raise<Rtl::EDivByZero>(u"x"); })})->GetValue(v.Value);
                  })),
                  "x")
            << U8(name);
    }
    // One or more arguments.
    EXPECT_EQ(L.Overload(u"Format", 0), nullptr);
}

// Integer results beyond 2^31 as scripts compute them: "%d" shows the value
// they hold, as IntToStr does.
struct FormatOfScriptIntegers : TScriptVariables<3> {
    // The products and sums go past the largest signed 32-bit number, 2147483647: 50000 * 60000 is
    // 3000000000 and K + K is 4000000000. The operands are in variables so that the script has to
    // compute them.
    FormatOfScriptIntegers()
    {
        auto* int32 = L.Register.STR()->GetBaseTypeType(bxInt32);
        Declare({u"I", u"J", u"K"}, {int32, int32, int32});
        Run(u"I := 50000");
        Run(u"J := 60000");
        Run(u"K := 2000000000");
    }
};

TEST_F(FormatOfScriptIntegers, PercentDShowsTheValueHeld)
{
    // Each Code starts inside the string literal and ends with the closing parenthesis; the loop
    // puts the name, the parenthesis and the opening quote in front. The first row becomes
    // Format('%d', I * J). With -1, %u and %x show the low 32 bits, 4294967295 and FFFFFFFF, and
    // %.12d fills 3000000000 up to twelve digits.
    const struct {
        const char16_t* Code;
        const char* Text;
    } cases[] = {
        {u"%d', I * J)", "3000000000"},
        {u"Count is %d', K + K)", "Count is 4000000000"},
        {u"%d', not 0)", "4294967295"},
        {u"%d', $FFFFFFFF)", "4294967295"},
        {u"%d', $FFFFFFFFFFFFFFFF)", "18446744073709551615"},
        {u"%d|%u|%x', -1, -1, -1)", "-1|4294967295|FFFFFFFF"},
        {u"%u|%x|%.12d', I * J, I * J, I * J)", "3000000000|B2D05E00|003000000000"},
    };
    for (const auto& c : cases)
        for (const char16_t* name : {u"Format('", u"WideFormat('", u"AnsiFormat('"}) {
            const UnicodeString code = name + UnicodeString(c.Code);
            EXPECT_EQ(Text(code), c.Text) << U8(code);
        }
    // Three results joined without a separator: 3000000000, 4000000000 and 4294967295.
    EXPECT_EQ(Text(u"IntToStr(I * J) + IntToStr(K + K) + IntToStr(not 0)"), "300000000040000000004294967295");
    // A Cardinal width is as wide as it says: past the text limit.
    RaisedMessage<Rtl::EOutOfMemory>([&] { Eval<UnicodeString>(u"Format('%*d', $FFFFFFFF, 1)"); });
}

// A conversion error while an argument is evaluated keeps its class and text.
TEST_F(FormatOfScriptIntegers, ArgumentErrorsReachTheScript)
{
    // The error has to come up through the format function, Length and the assignment to I. Length
    // is there only to make a text result fit the Int32 variable.
    for (const char16_t* name : {u"Format", u"WideFormat", u"AnsiFormat"}) {
        EXPECT_EQ(U8(RaisedMessage<Rtl::EConvertError>([&] { Run(UnicodeString(u"I := Length(") + name + u"('%d', StrToInt('x')))"); })),
                  "'x' is not a valid integer value")
            << U8(name);
    }
}

TEST_F(SystemFunctions, FoldingFollowsTheClass)
{
    // Format folds over constant arguments; AnsiFormat never does.
    IPtr<IValueProvider> folded = L.Call(u"Format", {Str(u"%d", sOk, true), I32(1, true)}, true);
    // A folded call has been replaced by its result, so what comes back is no longer a function
    // object.
    EXPECT_FALSE(dynamic_cast<CodeEval::TAbstractFunction*>(folded.get()));
    EXPECT_EQ(U8(Ask<UnicodeString>(folded).Value), "1");
    TBoxedValue fmt;
    SetAnsiString(fmt, "%d");
    // Set up as the Format call above, with constant arguments and the last parameter true, so the
    // difference in the outcome comes from the function's class.
    IPtr<IValueProvider> kept = L.Call(u"AnsiFormat", {TArg::Take(fmt, sOk, true), I32(1, true)}, true);
    auto* binding = dynamic_cast<CodeEval::TAbstractFunction*>(kept.get());
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(U8(binding->ClassName()), "TAnsiFormatFunction");
}

TEST_F(SystemFunctions, ConcatExt)
{
    // The first argument is the separator, the second says whether empty texts are left out, and
    // the rest are joined. With a, an empty text and b, True gives "a, b" and False gives "a, ,
    // b". If all are empty and left out, no separator is written either.
    const struct {
        std::vector<TArg> Args;
        TProviderResult Status;
        UnicodeString Text;
    } cases[] = {
        {{Str(u", "), Bool(true), Str(u"a"), Str(u""), Str(u"b")}, sOk, u"a, b"},
        {{Str(u", "), Bool(false), Str(u"a"), Str(u""), Str(u"b")}, sOk, u"a, , b"},
        {{Str(u", "), Bool(true), Str(u""), Str(u"")}, sOk, u""},
        {{Str(u"-"), Bool(false), Str(u"a"), Str(u"b", sStringConversionDataLoss)}, sStringConversionDataLoss, u"a-b"},
        {{Str(u"-"), Bool(false), Str(u"a"), Status(sNoValue)}, eInvalidParameter, u""},
        {{Str(u"-"), Status(sNoValue), Str(u"a")}, eInvalidParameter, u""},
    };
    for (const auto& c : cases) {
        const auto a = Ask<UnicodeString>(L.Call(u"ConcatExt", c.Args));
        EXPECT_EQ(a.Status, c.Status) << U8(c.Text);
        if (IsValueDelivered(c.Status)) { EXPECT_EQ(U8(a.Value), U8(c.Text)); }
    }
    EXPECT_EQ(L.Overload(u"ConcatExt", 2), nullptr);   // three or more arguments
}

TEST_F(SystemFunctions, Utf8StringKeepsEveryCharacter)
{
    // The three characters take two, three and two bytes in UTF-8, seven in all, and lie in
    // different ranges, so no single 8-bit code page would be needed to hold them.
    const auto a = Ask<Rtl::AnsiString>(L.Call(u"Utf8String", {Str(u"\u00e9\u20ac\u0416")}));
    EXPECT_EQ(a.Status, sOk);
    EXPECT_EQ(a.Value, "\xC3\xA9\xE2\x82\xAC\xD0\x96");
    // A text that has already lost characters is refused, not encoded as it stands.
    EXPECT_EQ(Ask<Rtl::AnsiString>(L.Call(u"Utf8String", {Str(u"x", sStringConversionDataLoss)})).Status, eInvalidParameter);
}

TEST_F(SystemFunctions, FloatToCode)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Numbers are written with up to 17 significant digits, enough to tell any two doubles apart,
    // hence 0.10000000000000001 for 0.1. Large values turn to the exponent form at 1E17, which
    // would need 18 digits written out. Small ones do so between 0.0001, still written out, and
    // 0.0000123.
    const struct {
        double Value;
        const char* Text;
    } cases[] = {
        {0.1, "0.10000000000000001"},
        {1.5, "1.5"},
        {100, "100"},
        {0, "0"},
        {-2.5, "-2.5"},
        {1.5e20, "1.5E20"},
        {1e17, "1E17"},
        {99999999999999984.0, "99999999999999984"},   // E = 17: written out
        {0.0001, "0.0001"},
        {0.000123, "0.00012300000000000001"},
        {0.0000123, "1.2300000000000001E-5"},
        {-inf, "-INF"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
    };
    for (const auto& c : cases) {
        const auto a = Ask<UnicodeString>(L.Call(u"FloatToCode", {Ext(c.Value)}));
        EXPECT_EQ(a.Status, sOk);
        EXPECT_EQ(U8(a.Value), c.Text);
    }
}

TEST_F(SystemFunctions, CodeToFloat)
{
    // A number too small for a double reads as 0 and is a success, but one too large is a
    // conversion error. INF and NAN are refused here although FloatToCode writes them, so only
    // finite values go both ways. The decimal sign is a point; "1,5" is an error.
    const struct {
        UnicodeStringView Text;
        TProviderResult Status;
        double Value;
    } cases[] = {
        {u" 1.5 ", sOk, 1.5},
        {u"-.5", sOk, -0.5},
        {u"+7.", sOk, 7},
        {u"1.5E20", sOk, 1.5e20},
        {u"2e-3", sOk, 0.002},
        {u"1e-400", sOk, 0},
        {u"1e99999999999", eprConvertError, 0},
        {u"1e400", eprConvertError, 0},
        {u"1,5", eprConvertError, 0},
        {u"", eprConvertError, 0},
        {u"  ", eprConvertError, 0},
        {u".", eprConvertError, 0},
        {u"1e", eprConvertError, 0},
        {u"1 2", eprConvertError, 0},
        {u"INF", eprConvertError, 0},
        {u"NAN", eprConvertError, 0},
    };
    for (const auto& c : cases) {
        const auto a = Ask<double>(L.Call(u"CodeToFloat", {Str(c.Text)}));
        EXPECT_EQ(a.Status, c.Status) << U8(c.Text);
        // The value is compared only after a success; the zeros in the failing rows just fill the
        // column.
        if (a.Status == sOk) { EXPECT_EQ(a.Value, c.Value) << U8(c.Text); }
    }
    // However many digits a text has and however far its exponent reaches,
    // it reads as the number it is.
    const UnicodeString zeros(2000, u'0');
    // All three texts are plain ones. In the first, the digit 1 stands at decimal place 2001 and
    // e2001 brings it back to 1; in the others 2000 zeros are undone by e-2000. Cutting off the
    // digits, or limiting the exponent to the range of a double before counting them, would give 0
    // or an error.
    for (const UnicodeString& text : {u"0." + zeros + u"1e2001", u"1" + zeros + u"e-2000", u"-1" + zeros + u"e-2000"}) {
        const auto a = Ask<double>(L.Call(u"CodeToFloat", {Str(text)}));
        // Only the first eight characters are shown on a failure, since each text is over 2000
        // long.
        EXPECT_EQ(a.Status, sOk) << U8(text.substr(0, 8));
        EXPECT_EQ(a.Value, text[0] == u'-' ? -1.0 : 1.0) << U8(text.substr(0, 8));
    }
    // Every finite double reads back from its code.
    for (double x : {0.1, 1.0 / 3, -123456.789, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 0.1 + 0.2,
                     99999999999999984.0, 1e23}) {
        // The list includes the smallest double above zero, the smallest normal one, the largest
        // finite one, and 0.1 + 0.2, which differs from 0.3 only in its last digits. The
        // comparison is exact, with no tolerance.
        double back = 0;
        ASSERT_TRUE(CodeUnits::CodeToFloat(CodeUnits::FloatToCode(x), back)) << x;
        EXPECT_EQ(back, x);
    }
}

TEST_F(SystemFunctions, EmptyAndVariantConstants)
{
    TBoxedValueGuard v;
    // Asked for as a boxed value and as an integer, because each form of GetValue has to report
    // the missing value by itself.
    EXPECT_EQ(L.Call(u"EmptyValue", {})->GetValue(v.Value), sNoValue);
    int32_t i = 0;
    EXPECT_EQ(L.Call(u"EmptyValue", {})->GetValue(i), sNoValue);

    // These three are values to a script, not missing ones: each gives sOk and a variant, even
    // Unassigned, whose variant is Empty. That sets them apart from EmptyValue above.
    const struct {
        UnicodeStringView Name;
        Com::VARTYPE Type;
    } cases[] = {{u"Null", Com::VT_NULL}, {u"Unassigned", Com::VT_EMPTY}, {u"EmptyParam", Com::VT_ERROR}};
    for (const auto& c : cases) {
        IPtr<IValueProvider> p = L.Call(c.Name, {}, true);
        // Kept as its own provider even when optimising.
        EXPECT_TRUE(dynamic_cast<CodeEval::TAbstractFunction*>(p.get())) << U8(c.Name);
        TBoxedValueGuard value;
        ASSERT_EQ(p->GetValue(value.Value), sOk);
        // Has to hold before the next line, which reads the variant through VVariant.
        ASSERT_EQ(value.Value.VType, bxVariant);
        EXPECT_EQ(value.Value.VVariant->Value().VarType(), c.Type) << U8(c.Name);
    }
    TBoxedValueGuard param;
    L.Call(u"EmptyParam", {})->GetValue(param.Value);
    // This error code in a variant is how COM marks an optional argument that was left out.
    EXPECT_EQ(param.Value.VVariant->Value().VError(), Com::DISP_E_PARAMNOTFOUND);
}

TEST_F(SystemFunctions, EnvironmentProcedures)
{
    L.Execute(u"SetEnvironmentVariable", {Str(u"TL_UNITS_CORE_TEST"), Str(u"v\u00e9")});
    // Read through the C library and not through a script function, so the variable must really be
    // in the environment of the process, with its value in UTF-8: the é is the two bytes C3 A9.
    const char* value = std::getenv("TL_UNITS_CORE_TEST");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "v\xC3\xA9");
    L.Execute(u"ClearEnvironmentVariable", {Str(u"TL_UNITS_CORE_TEST")});
    // Clearing removes the variable; it does not leave one with an empty value.
    EXPECT_EQ(std::getenv("TL_UNITS_CORE_TEST"), nullptr);

    using CodeEval::EInvalidParameterValue;
    // A parameter that cannot be used raises here, and the message gives its position and name. A
    // procedure has no result whose status could carry the refusal.
    EXPECT_EQ(U8(RaisedMessage<EInvalidParameterValue>([&] { L.Execute(u"SetEnvironmentVariable", {Status(sNoValue), Str(u"v")}); })),
              "TSetEnvironmentVariableProcedure: invalid value for parameter 1 (Name: string)");
    EXPECT_EQ(U8(RaisedMessage<EInvalidParameterValue>(
                  [&] { L.Execute(u"SetEnvironmentVariable", {Str(u"N"), Str(u"v", sStringConversionDataLoss)}); })),
              "TSetEnvironmentVariableProcedure: invalid value for parameter 2 (Value: string)");
    // A name may not be empty, contain an equals sign or contain a null character. The last needs
    // its length given as 3, since a view made from the pointer alone would end after the A.
    for (UnicodeStringView bad : {UnicodeStringView(u""), UnicodeStringView(u"A=B"), UnicodeStringView(u"A\0B", 3)})
        EXPECT_EQ(U8(RaisedMessage<Rtl::EOSError>([&] { L.Execute(u"SetEnvironmentVariable", {Str(bad), Str(u"v")}); })),
                  "System Error.  Code: 87.\nThe parameter is incorrect.");
}

// The fixture's library has already registered the unit, which is why a second registration into
// the same register has to meet an existing name.
TEST_F(SystemFunctions, RegistrationTypesAndRepeats)
{
    // Result types come from the host-type cache; overloads by parameter count.
    EXPECT_EQ(L.Overload(u"format", 2)->RecTypeID, L.Cache.GetUnicodeString(&IdentReg::TypeInfoString));
    EXPECT_EQ(L.Overload(u"IsNull", 1)->RecTypeID, L.Cache.GetBoolean(&IdentReg::TypeInfoBoolean));
    // One binding class serves every count of arguments from one to seven that is tried here, and
    // there is no overload for eight.
    EXPECT_EQ(L.Overload(u"EncodeDateTime", 7)->RecClass, L.Overload(u"EncodeDateTime", 1)->RecClass);
    EXPECT_EQ(L.Overload(u"EncodeDateTime", 8), nullptr);
    EXPECT_EQ(L.Overload(u"EncodeFiletime", 6), nullptr);
    // Together with the check above, this shows that all seven arguments must be given: six find
    // no overload.
    ASSERT_NE(L.Overload(u"EncodeFiletime", 7), nullptr);

    // Registering the unit again raises at its first name, a Boolean constant.
    EXPECT_EQ(U8(RaisedMessage<IdentReg::EDuplicateIdentifier>(
                  [&] { CodeUnits::RegisterSystemFunctionWrappers(L.Register, L.Cache); })),
              "\"True\" could not be registered as a boolean constant, a boolean constant with this name already exists");
}
