// The bindings of the system functions: one class per member, declared from
// its parameter rows and a body; the tests on a value's status as rows of one
// outcome table; the registration as one table of names, classes and result
// types.
#include "CodeUnits/SystemFunctionWrappers.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "CodeEval/Exceptions.h"
#include "CodeEval/FunctionBases.h"
#include "CodeEval/RequestFailures.h"
#include "CodeUnits/BindingSupport.h"
#include "IdentReg/IdentifierRegister.h"
#include "Rtl/DateTime.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"
#include "Utils/VarRecConversions.h"

namespace CodeUnits {

using namespace CodeEval;
using namespace Utils;
using Rtl::AnsiString;
using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

// ---- unit state, texts of numbers, environment ------------------------------------------

namespace {

// Two copies of the runtime's format settings, kept apart so that formatted output can follow the
// locale while number text meant for code does not. Under a locale with a decimal comma, one and a
// half is written 1,5 with Locale and 1.5 with Code.
struct TUnitState {
    Rtl::TFormatSettings Locale;   // the format family
    Rtl::TFormatSettings Code;     // FloatToCode: the locale's, with "." as decimal separator
};

// Hands out the one state of the unit, built by the first call and constant from then on. The
// language makes the initialisation of the static run once, even when several threads arrive
// together.
const TUnitState& UnitState()
{
    static const TUnitState State = [] {
        TUnitState s{Rtl::FormatSettings(), Rtl::FormatSettings()};
        // Only the decimal separator is replaced; the other settings in Code stay those of the
        // locale.
        s.Code.DecimalSeparator = u'.';
        return s;
    }();
    return State;
}

// The two bitness constants come from the pointer size of this build, fixed when compiling: with
// 8-byte pointers Is64Bit is 1 and Is32Bit is 0.
constexpr TConstantRow SystemConstants[] = {
    {u"True", bxBoolean, 1},
    {u"False", bxBoolean, 0},
    {u"Is64Bit", bxBoolean, sizeof(void*) == 8},
    {u"Is32Bit", bxBoolean, sizeof(void*) == 4},
};

// Win32 codes of the errno values the environment calls give.
[[noreturn]] void RaiseEnvironmentError(int Error)
{
    // ENOMEM becomes 8, the Win32 code for too little memory, and any other errno 87, an invalid
    // parameter. The EINVAL that ChangeEnvironment passes for a refused text therefore arrives as
    // 87.
    Rtl::RaiseOSError(Error == ENOMEM ? 8 : 87);
}

// Sets (Value given) or removes the variable of this process.
void ChangeEnvironment(const UnicodeString& Name, const UnicodeString* Value)
{
    // A NUL would cut the name or value short behind the caller's back, and
    // a lone surrogate that stands for no byte would change it.
    if (Name.find(u'\0') != UnicodeString::npos || !Rtl::IsOsText(Name) ||
        (Value && (Value->find(u'\0') != UnicodeString::npos || !Rtl::IsOsText(*Value))))
        RaiseEnvironmentError(EINVAL);
    // Kept in a local because its c_str must stay valid through the call below. The converted
    // value may be a temporary: it lives to the end of the full expression, and setenv copies its
    // strings.
    const std::string name = Rtl::ToOsText(Name);
    // The environment belongs to the whole process, and setenv may move it while another thread
    // reads it. The lock holds only against code that takes the same lock; it is released on
    // return and also when the error is raised.
    std::lock_guard lock(EnvironmentLock());
    // The 1 replaces a variable that already exists. An empty name or one containing "=" is
    // refused by the call itself with EINVAL, and removing a variable that does not exist
    // succeeds.
    const int rc = Value ? ::setenv(name.c_str(), Rtl::ToOsText(*Value).c_str(), 1) : ::unsetenv(name.c_str());
    if (rc != 0) RaiseEnvironmentError(errno);
}

}  // namespace

// Gives out the same table that registration uses, so the two cannot drift apart.
TConstantRows SystemConstantRows() noexcept { return SystemConstants; }

// Writes with the Code settings that CodeToFloat reads with, so the decimal point survives the
// round trip whatever the locale is.
UnicodeString FloatToCode(double Value)
{
    // Precision 18 is capped at the 17 digits a double carries.
    return Rtl::FloatToStrF(Value, Rtl::ffGeneral, 18, 0, UnitState().Code);
}

// False means the text could not be read as a number; the script function CodeToFloat turns that
// into eprConvertError.
bool CodeToFloat(UnicodeStringView Text, double& Value) noexcept
{
    // The runtime's reading with "." as separator: exact however many digits
    // the text has and however far its exponent reaches.
    return Rtl::TryStrToFloat(Text, Value, UnitState().Code);
}

namespace SystemFunctionWrappers {

// ---- shared pieces -------------------------------------------------------------------------

// Boxed values read from arguments, released on every path.
struct TBoxedValues {
    // Each item is owned by this list from the moment it is pushed. The struct must stay in one
    // place, since a copy would clear the same values a second time.
    std::vector<TBoxedValue> Items;
    ~TBoxedValues()
    {
        // Runs on the early returns of FormatBody and when an argument's evaluation raises, so
        // values read before that point are released too.
        for (TBoxedValue& v : Items) ClearBoxedValue(v);
    }
};

// Reads argument i as a whole number in 0..65535.
bool ReadWord(TParameterAbstractFunction& F, size_t i, uint16_t& Value)
{
    // Read in 64 bits so that a number outside the range is seen as such: 65536 is refused here,
    // where a plain cast to 16 bits would make it 0. Value is untouched on failure.
    int64_t x = 0;
    if (F.Arg(i, x) != sOk || x < 0 || x > 65535) return false;
    Value = static_cast<uint16_t>(x);
    return true;
}

// ---- Format, WideFormat, AnsiFormat ----------------------------------------------------------

// The format string, then every further argument as a format argument; the
// runtime's conversion error of the format becomes eInvalidOperation, its
// message the cause a command shows. What an argument's evaluation raises
// passes through as it is.
template <class TText>
TProviderResult FormatBody(TParameterAbstractFunction& F, TText& Result)
{
    // The cause of a refused argument names it.
    const auto refused = [&F](size_t I, TProviderResult S, TBoxedValueKind Needed) {
        CodeEval::NoteParameterReason(F, static_cast<int32_t>(I), false, S, Needed);
        return eInvalidParameter;
    };
    TText format;
    // A status that counts as delivered without being sOk does not stop the work; it is kept and
    // returned together with the finished text at the end.
    const TProviderResult status = F.Arg(0, format);
    if (!IsValueDelivered(status))
        return refused(0, status, std::is_same_v<TText, AnsiString> ? bxAnsiString : bxUnicodeString);
    const size_t count = F.Parameters().size();
    TBoxedValues values;
    // The room is taken before the first value is read, so push_back has no need to allocate, and
    // cannot fail while a value is held only by the local v.
    values.Items.reserve(count);
    for (size_t i = 1; i < count; ++i) {
        TBoxedValue v;
        const TProviderResult s = F.Arg(i, v);
        // The value joins the list before its status is judged. One delivered with a status other
        // than sOk is refused on the next line, but still has to be cleared.
        if (IsValueDelivered(s)) values.Items.push_back(v);
        if (s != sOk) return refused(i, s, bxNoValue);
    }
    // Built only after the last value is in place. As in Delphi, a TVarRec may point at its data
    // instead of owning it, so values must outlive the format call.
    std::vector<Rtl::TVarRec> args;
    args.reserve(values.Items.size());
    for (size_t k = 0; k < values.Items.size(); ++k) {
        Rtl::TVarRec r(nullptr);
        // k leaves out the format string, so the value at k = 0 is argument 1, hence k + 1. The
        // status noted is sOk because the read succeeded and only the conversion failed.
        if (BoxedValueToVarRec(values.Items[k], r) != sOk) return refused(k + 1, sOk, bxNoValue);
        args.push_back(r);
    }
    try {
        if constexpr (std::is_same_v<TText, AnsiString>)
            Result = Rtl::AnsiFormat(format, args, UnitState().Locale);
        else
            Result = Rtl::Format(format, args, UnitState().Locale);
    } catch (const Rtl::ERaise& e) {
        // Only a conversion error is put down to the format. The bare throw passes anything else
        // on as the same exception object.
        if (!e.As<Rtl::EConvertError>()) throw;
        CodeEval::NoteStatusReason(F, e);
        return eInvalidOperation;
    }
    // After a success, a reason noted by an earlier failing run must not be taken for the cause of
    // something else.
    CodeEval::ForgetStatusReason(F);
    return status;
}

// The open row stands for any number of further arguments, and the count range of the base asks
// for at least one argument, the format string.
constexpr TParameterInfo FormatRows[] = {
    {u"FormatString", bxUnicodeString, u"string", pikInput, pmRequired},
    {u"Arg", bxVariant, u"TBoxedValue", pikInputOpen, pmOptional},
    Terminator};
constexpr TParameterInfo AnsiFormatRows[] = {
    {u"FormatString", bxAnsiString, u"AnsiString", pikInput, pmRequired},
    {u"Arg", bxVariant, u"TBoxedValue", pikInputOpen, pmOptional},
    Terminator};
using TFormatBase = TCountRange<TUnicodeStringFunctionValueProvider, 1>;
using TAnsiFormatBase = TCountRange<TAnsiStringFunctionValueProvider, 1>;

// Stands behind both the Format and the WideFormat row of the function table, so a change here
// reaches both names.
CODEEVAL_PURE_BINDING(TFormatFunction, TFormatBase, FormatRows,
                      [](auto& F, UnicodeString& Result) { return FormatBody(F, Result); })
CODEEVAL_BINDING(TAnsiFormatFunction, TAnsiFormatBase, AnsiFormatRows,
                 [](auto& F, AnsiString& Result) { return FormatBody(F, Result); })

// ---- ConcatExt ------------------------------------------------------------------------------

constexpr TParameterInfo ConcatExtRows[] = {
    {u"Seperator", bxUnicodeString, u"string", pikInput, pmRequired},
    {u"SkipEmpty", bxBoolean, u"Boolean", pikInput, pmRequired},
    {u"Text", bxUnicodeString, u"string", pikInputOpen, pmRequired},
    Terminator};
using TConcatExtBase = TCountRange<TUnicodeStringFunctionValueProvider, 3>;

// Works in two passes: the first reads and measures the texts, the second joins them. With the
// separator "-" and the texts "a", "", "b" the result is "a--b", or "a-b" when empty texts are
// skipped. The count range asks for at least three arguments, so there is at least one text and
// the subtraction of 2 below cannot wrap.
CODEEVAL_PURE_BINDING(TConcatExtFunction, TConcatExtBase, ConcatExtRows, [](auto& F, UnicodeString& Result) {
    TSharedUnicodeString shared;
    TProviderResult status = F.Arg(0, shared);
    if (!IsValueDelivered(status)) return eInvalidParameter;
    const UnicodeString& separator = shared.Str();
    bool skipEmpty = false;
    if (F.Arg(1, skipEmpty) != sOk) return eInvalidParameter;
    // The texts are read shared and the whole length checked before
    // anything is joined: a result past the longest a text may be is
    // refused with nothing built.
    const size_t count = F.Parameters().size() - 2;
    // Without skipping, the separators alone set a least length, so a hopeless call is refused
    // before any text is evaluated: three texts and a separator of 2 units need at least 4. With
    // skipping, the number of separators is not known until the texts are read.
    if (!skipEmpty) Rtl::CheckStringLength(0, (count - 1) * separator.size());
    std::vector<TSharedUnicodeString> texts(count);
    size_t length = 0;
    bool first = true;
    for (size_t i = 0; i < count; ++i) {
        // The worst status so far is carried along, so a lesser fault of the separator or of an
        // early text is not hidden by a later sOk.
        status = WorseProviderResult(status, F.Arg(i + 2, texts[i]));
        if (!IsValueDelivered(status)) return eInvalidParameter;
        // A skipped text leaves first as it is, so it brings no separator. The joining loop
        // repeats this test and must stay the same, or the measured length no longer fits the
        // result.
        if (skipEmpty && texts[i].size() == 0) continue;
        // Checked before the sum is stored. For the separator ", " and the texts "ab" and "c",
        // length goes from 0 to 2 and then, with 2 for the separator and 1 for the text, to 5.
        Rtl::CheckStringLength(length, texts[i].size() + (first ? 0 : separator.size()));
        length += texts[i].size() + (first ? 0 : separator.size());
        first = false;
    }
    UnicodeString joined;
    // The measured length is exact, so the text is allocated once and not regrown while joining.
    joined.reserve(length);
    first = true;
    for (const TSharedUnicodeString& text : texts) {
        if (skipEmpty && text.size() == 0) continue;
        if (!first) joined += separator;
        joined += text.Str();
        first = false;
    }
    // Result is assigned only when the text is complete; the refusals above leave it alone.
    Result = std::move(joined);
    return status;
})

// ---- Utf8String, FloatToCode, CodeToFloat ------------------------------------------------------

constexpr TParameterInfo Utf8StringRows[] = {{u"Value", bxUnicodeString, u"UnicodeString", pikInput, pmRequired}};
// Used by both FloatToCode and CatchFloatE, so a change to this row changes both signatures.
constexpr TParameterInfo ExtendedValueRows[] = {{u"Value", bxExtended, u"Extended", pikInput, pmRequired}};
constexpr TParameterInfo StringValueRows[] = {{u"Value", bxUnicodeString, u"string", pikInput, pmRequired}};

// The UTF-8 bytes of the text, marked as UTF-8.
CODEEVAL_PURE_BINDING(TUtf8StringFunction, TAnsiStringFunctionValueProvider, Utf8StringRows,
                      [](auto& F, AnsiString& Result) {
                          UnicodeString text;
                          // Only sOk passes, so a text delivered with data loss is refused and not
                          // encoded.
                          if (F.Arg(0, text) != sOk) return eInvalidParameter;
                          // The mark tells later conversions how to decode the bytes. Units are
                          // bytes from here on: the one character U+00E9 becomes the two bytes C3
                          // A9.
                          Result = Rtl::MakeAnsiString(Rtl::ToUtf8(text), Rtl::CP_UTF8);
                          return sOk;
                      })

CODEEVAL_PURE_BINDING(TFloatToCodeFunction, TUnicodeStringFunctionValueProvider, ExtendedValueRows,
                      [](auto& F, UnicodeString& Result) {
                          // The row declares Extended, but the value is carried as a double, which
                          // is also what FloatToCode takes.
                          double value = 0;
                          if (F.Arg(0, value) != sOk) return eInvalidParameter;
                          Result = FloatToCode(value);
                          return sOk;
                      })

CODEEVAL_PURE_BINDING(TCodeToFloatFunction, TExtendedFunctionValueProvider, StringValueRows,
                      [](auto& F, double& Result) {
                          UnicodeString text;
                          if (F.Arg(0, text) != sOk) return eInvalidParameter;
                          // Keeps two failures apart: an argument that cannot be read is
                          // eInvalidParameter, a text that is no number is eprConvertError.
                          return CodeToFloat(text, Result) ? sOk : eprConvertError;
                      })

// ---- EmptyValue and the variant constants -----------------------------------------------------

// No value: every request answers sNoValue. Never folded into a constant.
class TEmptyValueFunction final : public TConstantAbstractFunction {
    CODEEVAL_FUNCTION_CLASS(TEmptyValueFunction, TConstantAbstractFunction)
public:
    using TConstantAbstractFunction::TConstantAbstractFunction;
    using TConstantAbstractFunction::GetValue;
    // Leaves the boxed value untouched. This status leads the tests further down to their NoValue
    // column, where IsEmpty and IsNullOrEmpty answer True and IsNull answers False.
    TProviderResult GetValue(TBoxedValue&) override { return sNoValue; }
    // Answers itself whatever kind is requested, so no constant or conversion takes its place.
    Rtl::IPtr<IValueProvider> GetValueProvider(bool, TBoxedValueKind) override { return AsValueProvider(); }
};

// The variant of a shared holder, passed as the registration's Data. The
// registration holds one reference, given back by ReleaseContext; each
// instance holds one more.
class TVariantWrapperFunction final : public TConstantAbstractFunction {
    CODEEVAL_FUNCTION_CLASS(TVariantWrapperFunction, TConstantAbstractFunction)
public:
    // Data goes to the base and is also kept as the holder, so it must be a TVariantWrapper or
    // null; nothing checks the cast.
    TVariantWrapperFunction(void* Context, void* Data, Rtl::TObject* Caller, int32_t CallingParameterCount)
        : TConstantAbstractFunction(Context, Data, Caller, CallingParameterCount), FHolder(static_cast<TVariantWrapper*>(Data))
    {
        // With a reference of its own, the instance can outlive the registration. The destructor
        // gives back exactly this one.
        if (FHolder) FHolder->AddRef();
    }
    ~TVariantWrapperFunction() override
    {
        if (FHolder) FHolder->ReleaseRef();
    }
    static void ReleaseContext(TAbstractFunctionClass, void*, void* Data, int32_t)
    {
        // Gives back the reference that RegisterSystemFunctionWrappers takes before AddFunction.
        // It must run once per registration: a second run would take a reference that belongs to
        // an instance.
        if (Data) static_cast<TVariantWrapper*>(Data)->ReleaseRef();
    }
    // Answers the kind from the class alone, without an instance, and must agree with GetVType
    // below.
    static TBoxedValueKind GetClassBaseType() noexcept { return bxVariant; }

    using TConstantAbstractFunction::GetValue;
    TProviderResult GetValue(TBoxedValue& Value) override
    {
        // An instance made without Data has no variant to give and answers like EmptyValue.
        if (!FHolder) return sNoValue;
        SetVariant(Value, FHolder);
        return sOk;
    }
    TBoxedValueKind GetVType() override { return bxVariant; }
    Rtl::IPtr<IValueProvider> GetValueProvider(bool, TBoxedValueKind) override { return AsValueProvider(); }

private:
    // Null only when Data was null; otherwise counted by the constructor and released by the
    // destructor.
    TVariantWrapper* FHolder;
};

// ---- environment -------------------------------------------------------------------------------

constexpr TParameterInfo SetEnvironmentRows[] = {
    {u"Name", bxUnicodeString, u"string", pikInput, pmRequired},
    {u"Value", bxUnicodeString, u"string", pikInput, pmRequired}};
constexpr TParameterInfo ClearEnvironmentRows[] = {{u"Name", bxUnicodeString, u"string", pikInput, pmRequired}};

// Argument i as text; anything but sOk raises the parameter error.
UnicodeString TextOrRaise(TParameterAbstractFunction& F, size_t i)
{
    UnicodeString text;
    // A procedure body has no status to return, so a bad argument has to leave as an exception.
    if (F.Arg(i, text) != sOk) F.RaiseInvalidParameterValue(static_cast<int32_t>(i));
    return text;
}

CODEEVAL_BINDING(TSetEnvironmentVariableProcedure, TProcessItemProcedure, SetEnvironmentRows, [](auto& F) {
    // Both texts are read, in this order, before anything changes, so a value that fails leaves
    // the variable as it was.
    const UnicodeString name = TextOrRaise(F, 0);
    const UnicodeString value = TextOrRaise(F, 1);
    // The pointer is not null even for an empty value, so an empty text is passed on to setenv and
    // does not remove the variable.
    ChangeEnvironment(name, &value);
})
CODEEVAL_BINDING(TClearEnvironmentVariableProcedure, TProcessItemProcedure, ClearEnvironmentRows,
                 [](auto& F) { ChangeEnvironment(TextOrRaise(F, 0), nullptr); })

// ---- tests on a value's status -------------------------------------------------------------------

// What a test answers for one class of the argument's status.
enum class TOutcome : uint8_t {
    oFalse,
    oTrue,
    // Looks into the value, so it belongs only in a column whose status delivers one; the rows
    // below use it just for Ok.
    oNullVariant,       // whether the value is a null variant
    oInvalid,           // eInvalidParameter
    // Looks at the status and not at the value, which lets a row pick out one error among those
    // sharing the Error column.
    oOverflowStatus     // whether the status is eprOverFlow
};
using enum TOutcome;

// One row per test: the outcome for sNoValue, sOk, sStringConversionDataLoss and an error status.
struct TStatusCheck {
    // Error takes each status that is not one of the three others, eprOverFlow included.
    TOutcome NoValue, Ok, DataLoss, Error;
};
//                                         sNoValue  sOk           data loss  error
constexpr TStatusCheck IsNullCheck{        oFalse,   oNullVariant, oFalse,    oInvalid};
// Differs from IsNull only in the first column: having no value counts as True here.
constexpr TStatusCheck IsNullOrEmptyCheck{ oTrue,    oNullVariant, oFalse,    oInvalid};
// The one test that refuses a value delivered with data loss; the others answer False for it.
constexpr TStatusCheck IsEmptyCheck{       oTrue,    oFalse,       oInvalid,  oInvalid};
// Has no oInvalid, so an argument that fails in some other way gives False and not a failure.
// IsError shares this.
constexpr TStatusCheck IsOverFlowCheck{    oFalse,   oFalse,       oFalse,    oOverflowStatus};
// An overflow counts as an error as well, so IsError and IsOverFlow both answer True for it.
constexpr TStatusCheck IsErrorCheck{       oFalse,   oFalse,       oFalse,    oTrue};

// Reads the argument, lets its status choose a column of Check, then carries out the outcome found
// there. For IsNull on the function Null the status is sOk, the outcome oNullVariant, and the
// variant inside says True; for IsNull on EmptyValue the column is NoValue and the answer False.
// An exception raised while the argument is evaluated passes through.
template <const TStatusCheck& Check>
TProviderResult StatusCheckBody(TParameterAbstractFunction& F, bool& Result)
{
    TBoxedValueGuard value;
    const TProviderResult s = F.Arg(0, value.Value);
    // With the kind reset, the guard finds nothing to release when it goes out of scope.
    if (!IsValueDelivered(s)) value.Value.VType = bxNoValue;   // nothing was handed over
    const TOutcome outcome = s == sNoValue ? Check.NoValue
                             : s == sOk    ? Check.Ok
                             : s == sStringConversionDataLoss ? Check.DataLoss
                                                              : Check.Error;
    switch (outcome) {
    case oFalse: Result = false; break;
    case oTrue: Result = true; break;
    case oNullVariant:
        // The order counts: the kind is tested before VVariant is looked at, and the pointer
        // before it is followed. A value of another kind, such as the integer 0, is not null and
        // gives False.
        Result = value.Value.VType == bxVariant && value.Value.VVariant && value.Value.VVariant->Value().IsNull();
        break;
    case oInvalid: return eInvalidParameter;
    case oOverflowStatus: Result = s == eprOverFlow; break;
    }
    return sOk;
}

constexpr TParameterInfo VariantValueRows[] = {{u"Value", bxVariant, u"Variant", pikInput, pmRequired}};
constexpr TParameterInfo UntypedValueRows[] = {{u"Value", bxVariant, u"", pikInput, pmRequired}};

// The base of IsEmpty, IsOverFlow and IsError: folds, and owns their row.
class TBaseStatusCheckFunction : public TBooleanFunctionValueProvider {
    CODEEVAL_FUNCTION_CLASS(TBaseStatusCheckFunction, TBooleanFunctionValueProvider)
public:
    using TBooleanFunctionValueProvider::TBooleanFunctionValueProvider;
    static bool AllowConstantFolding() noexcept { return true; }
    static int32_t ParametersInfo(PParametersInfo& Rows) noexcept
    {
        // The count returned below belongs to this table, so a second row there would need a 2
        // here.
        Rows = UntypedValueRows;
        return 1;
    }
};

CODEEVAL_BINDING(TIsNullFunction, TBooleanFunctionValueProvider, VariantValueRows,
                 [](auto& F, bool& Result) { return StatusCheckBody<IsNullCheck>(F, Result); })
CODEEVAL_PURE_BINDING(TIsNullOrEmptyFunction, TBooleanFunctionValueProvider, UntypedValueRows,
                      [](auto& F, bool& Result) { return StatusCheckBody<IsNullOrEmptyCheck>(F, Result); })
CODEEVAL_PURE_BINDING(TIsEmptyFunction, TBaseStatusCheckFunction, UntypedValueRows,
                      [](auto& F, bool& Result) { return StatusCheckBody<IsEmptyCheck>(F, Result); })
CODEEVAL_PURE_BINDING(TIsOverFlowFunction, TBaseStatusCheckFunction, UntypedValueRows,
                      [](auto& F, bool& Result) { return StatusCheckBody<IsOverFlowCheck>(F, Result); })
CODEEVAL_PURE_BINDING(TIsErrorFunction, TBaseStatusCheckFunction, UntypedValueRows,
                      [](auto& F, bool& Result) { return StatusCheckBody<IsErrorCheck>(F, Result); })

// ---- reference tests -----------------------------------------------------------------------------

// Whether the argument, read as T, is not nil; eInvalidParameter when it cannot be read.
template <class T>
TProviderResult ReferenceBody(TParameterAbstractFunction& F, bool& Result)
{
    // Starts out as a null reference of its type.
    T reference{};
    if (F.Arg(0, reference) != sOk) return eInvalidParameter;
    // A typed pointer is a struct and not a plain address, so its Pointer member is tested; the
    // other types convert to bool directly.
    if constexpr (std::is_same_v<T, TTypedPointer>)
        Result = reference.Pointer != nullptr;
    else
        Result = static_cast<bool>(reference);
    return sOk;
}

constexpr TParameterInfo InterfaceValueRows[] = {{u"Value", bxInterface, u"IInterface", pikInput, pmRequired}};
constexpr TParameterInfo ObjectValueRows[] = {{u"Value", bxObject, u"TObject", pikInput, pmRequired}};
constexpr TParameterInfo PointerValueRows[] = {{u"Value", bxPointer, u"Pointer", pikInput, pmRequired}};
constexpr TParameterInfo ClassValueRows[] = {{u"Value", bxClass, u"TClass", pikInput, pmRequired}};
constexpr TParameterInfo ReferenceValueRows[] = {{u"Value", bxVariant, u"ReferenceType", pikInput, pmRequired}};

CODEEVAL_PURE_BINDING(TInterfaceAssignedFunction, TBooleanFunctionValueProvider, InterfaceValueRows,
                      [](auto& F, bool& Result) { return ReferenceBody<Rtl::IPtr<Rtl::IInterface>>(F, Result); })
CODEEVAL_PURE_BINDING(TObjectAssignedFunction, TBooleanFunctionValueProvider, ObjectValueRows,
                      [](auto& F, bool& Result) { return ReferenceBody<Rtl::TObject*>(F, Result); })
CODEEVAL_PURE_BINDING(TPointerAssignedFunction, TBooleanFunctionValueProvider, PointerValueRows,
                      [](auto& F, bool& Result) { return ReferenceBody<TTypedPointer>(F, Result); })
CODEEVAL_PURE_BINDING(TClassAssignedFunction, TBooleanFunctionValueProvider, ClassValueRows,
                      [](auto& F, bool& Result) { return ReferenceBody<Rtl::TClass>(F, Result); })

// Chooses the typed test by the argument's declared kind when compiled;
// otherwise decides by the kind of the value at run time.
class TAssignedFunction final : public TBooleanFunctionValueProvider {
    CODEEVAL_FUNCTION_CLASS(TAssignedFunction, TBooleanFunctionValueProvider)
public:
    using TBooleanFunctionValueProvider::TBooleanFunctionValueProvider;
    using TBooleanFunctionValueProvider::GetValue;
    static bool AllowConstantFolding() noexcept { return true; }
    static int32_t ParametersInfo(PParametersInfo& Rows) noexcept
    {
        Rows = ReferenceValueRows;
        return 1;
    }

    // The compile-time half of Assigned. An argument declared as an object, for example, makes the
    // call a TObjectAssignedFunction, and GetValue below is then not used for it.
    Rtl::IPtr<IValueProvider> GetValueProvider(bool OptimizeParameters, TBoxedValueKind RequestedVType) override
    {
        // The base goes first. If it answers a provider other than this object, the call has
        // already been replaced and there is nothing left to choose.
        Rtl::IPtr<IValueProvider> self = TBooleanFunctionValueProvider::GetValueProvider(OptimizeParameters, RequestedVType);
        if (self.get() != static_cast<IValueProvider*>(this) || FParameters.empty()) return self;   // folded
        TAbstractFunctionClass typed = nullptr;
        switch (FParameters[0]->GetVType()) {
        case bxPointer: typed = TPointerAssignedFunction::StaticFunctionClass(); break;
        case bxObject: typed = TObjectAssignedFunction::StaticFunctionClass(); break;
        case bxClass: typed = TClassAssignedFunction::StaticFunctionClass(); break;
        case bxInterface: typed = TInterfaceAssignedFunction::StaticFunctionClass(); break;
        // A kind that says nothing definite about the reference, such as a variant, stays with
        // this class, and GetValue sorts it out on each evaluation.
        default: return self;
        }
        // The typed test takes over the argument already bound here.
        Rtl::IPtr<ICodeElementServices> argument = FParameters[0].Query<ICodeElementServices>();
        // Without the service the argument cannot be handed over, so the run-time test stays in
        // charge.
        if (!argument) return self;
        // The new function is asked with the same request, so it gets the same chance to be folded
        // as this one had.
        return typed->CreateBound(nullptr, nullptr, {argument})->GetValueProvider(OptimizeParameters, RequestedVType);
    }

    // The run-time half, reached when no typed test took over. It must accept the same four kinds
    // as the switch in GetValueProvider.
    TProviderResult GetValue(bool& Result) override
    {
        TBoxedValueGuard value;
        const TProviderResult s = Arg(0, value.Value);
        if (s != sOk) {
            // Nothing was delivered, so the guard must not try to release a value.
            if (!IsValueDelivered(s)) value.Value.VType = bxNoValue;
            return eInvalidParameter;
        }
        const TBoxedValue& v = value.Value;
        switch (v.VType) {
        case bxPointer: Result = v.VPointer.Pointer != nullptr; break;
        case bxObject: Result = v.VObject.Instance != nullptr; break;
        case bxClass: Result = v.VClass != nullptr; break;
        case bxInterface: Result = v.VInterface != nullptr; break;
        // The argument was read but is no reference, an integer for instance. That is an invalid
        // operation, unlike the eInvalidParameter of an unreadable argument.
        default: return eInvalidOperation;
        }
        return sOk;
    }
};

// ---- CatchFloatE ----------------------------------------------------------------------------------

// The argument's own answer; a floating-point or integer fault of its
// evaluation becomes eInvalidOperation, its message the cause a command
// shows. Other exceptions pass.
CODEEVAL_PURE_BINDING(TCatchFloatEFunction, TExtendedFunctionValueProvider, ExtendedValueRows,
                      [](auto& F, double& Result) {
                          try {
                              // Whatever status the argument answers is returned unchanged; only
                              // exceptions are translated.
                              const TProviderResult status = F.Arg(0, Result);
                              CodeEval::ForgetStatusReason(F);
                              return status;
                          } catch (const Rtl::ERaise& e) {
                              // Two bases are needed because, as in Delphi, a floating-point
                              // division by zero falls under EMathError and an integer one under
                              // EIntError.
                              if (!e.template As<Rtl::EMathError>() && !e.template As<Rtl::EIntError>()) throw;
                              CodeEval::NoteStatusReason(F, e);
                              return eInvalidOperation;
                          }
                      })

// ---- date encoders -----------------------------------------------------------------------------------

constexpr TParameterInfo EncodeDateTimeRows[] = {
    {u"wYear", bxInt32, u"Word", pikInput, pmRequired},
    {u"wMonth", bxInt32, u"Word", pikInput, pmOptional},
    {u"wDay", bxInt32, u"Word", pikInput, pmOptional},
    {u"wHour", bxInt32, u"Word", pikInput, pmOptional},
    {u"wMinute", bxInt32, u"Word", pikInput, pmOptional},
    {u"wSecond", bxInt32, u"Word", pikInput, pmOptional},
    {u"wMilliseconds", bxInt32, u"Word", pikInput, pmOptional},
    Terminator};
// All seven fields are required here, so there is no count range. They are declared as 32-bit
// integers, and ReadWord enforces the range of a Word.
constexpr TParameterInfo EncodeFiletimeRows[] = {
    {u"wYear", bxInt32, u"Word", pikInput, pmRequired},
    {u"wMonth", bxInt32, u"Word", pikInput, pmRequired},
    {u"wDay", bxInt32, u"Word", pikInput, pmRequired},
    {u"wHour", bxInt32, u"Word", pikInput, pmRequired},
    {u"wMinute", bxInt32, u"Word", pikInput, pmRequired},
    {u"wSecond", bxInt32, u"Word", pikInput, pmRequired},
    {u"wMilliseconds", bxInt32, u"Word", pikInput, pmRequired}};
using TEncodeDateTimeBase = TCountRange<TExtendedFunctionValueProvider, 1, 7>;

// Year, month, day, hour, minute, second, millisecond; the fields not given
// are month 1, day 1 and 0 for the time.
bool ReadDateFields(TParameterAbstractFunction& F, uint16_t (&Fields)[7])
{
    // Fields beyond those given are not written, so the caller must put the defaults into the
    // array first. The limit of 7 keeps the loop inside the array.
    const size_t given = std::min<size_t>(F.Parameters().size(), 7);
    for (size_t i = 0; i < given; ++i)
        if (!ReadWord(F, i, Fields[i])) return false;
    return true;
}

// Before 1899-12-30 the time is the absolute value of the fraction, as the
// date core writes every date-time.
CODEEVAL_PURE_BINDING(TEncodeDateTimeFunction, TEncodeDateTimeBase, EncodeDateTimeRows, [](auto& F, double& Result) {
    // The year's 0 is a mere placeholder, as the count range demands at least one argument.
    // EncodeDateTime(2024) keeps month 1 and day 1 and gives 45292, the day number of 1 January
    // 2024.
    uint16_t f[7] = {0, 1, 1, 0, 0, 0, 0};
    if (!ReadDateFields(F, f)) return eInvalidParameter;
    Rtl::TDateTime value = 0;
    // Up to three arguments go through the date encoder alone; from the fourth, the hour, the time
    // is encoded too, with 0 for the parts left out.
    const bool valid = F.Parameters().size() >= 4 ? Rtl::TryEncodeDateTime(f[0], f[1], f[2], f[3], f[4], f[5], f[6], value)
                                                    : Rtl::TryEncodeDate(f[0], f[1], f[2], value);
    // Numbers that fit a Word but form no date, such as month 13, end here as eInvalidOperation.
    if (!valid) return eInvalidOperation;
    Result = value;
    return sOk;
})

// A local system time as a UTC file time, by the date's own daylight-saving
// rule (TryLocalTimeToUnix: a repeated or skipped local time under the offset
// before the change).
bool LocalSystemTimeToFileTime(const uint16_t (&f)[7], uint64_t& FileTime)
{
    const uint16_t year = f[0], month = f[1], day = f[2];
    // The years are the range of a Windows SYSTEMTIME. The tests run from left to right and stop
    // at the first hit, so DaysInAMonth is asked only with a month from 1 to 12.
    if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 || day > Rtl::DaysInAMonth(year, month) ||
        f[3] > 23 || f[4] > 59 || f[5] > 59 || f[6] > 999)
        return false;
    int64_t t = 0;
    // Works in whole seconds; the milliseconds do not depend on the zone and are added at the end.
    if (!Rtl::TryLocalTimeToUnix(year, month, day, f[3], f[4], f[5], t)) return false;
    // The 134774 days between the two epochs times 86400 seconds.
    constexpr int64_t SecondsFrom1601To1970 = 11644473600;
    const int64_t seconds = t + SecondsFrom1601To1970;
    // In a zone ahead of UTC the first hours of 1601 lie before the epoch: 00:30 on 1 January at
    // one hour ahead is -1800 seconds, which an unsigned file time cannot hold.
    if (seconds < 0) return false;
    // File times count steps of 100 nanoseconds, 10000000 to the second and 10000 to the
    // millisecond. Five milliseconds after the start of 1970 in UTC gives 116444736000050000.
    FileTime = static_cast<uint64_t>(seconds) * 10000000u + static_cast<uint64_t>(f[6]) * 10000u;
    return true;
}

CODEEVAL_PURE_BINDING(TEncodeFiletimeFunction, TUInt64FunctionValueProvider, EncodeFiletimeRows,
                      [](auto& F, uint64_t& Result) {
                          uint16_t f[7] = {};
                          if (!ReadDateFields(F, f)) return eInvalidParameter;
                          // As in EncodeDateTime, fields that cannot be read are
                          // eInvalidParameter, and readable fields that form no valid time are
                          // eInvalidOperation.
                          return LocalSystemTimeToFileTime(f, Result) ? sOk : eInvalidOperation;
                      })

}  // namespace SystemFunctionWrappers

// ---- registration ------------------------------------------------------------------------------------

namespace {

using namespace SystemFunctionWrappers;
using IdentReg::PRegistrationBaseRecord;
using IdentReg::TStructuredTypeIdentifierRegistration;

using TTypeGetter = void* (*)(TStructuredTypeIdentifierRegistration&);
// The getters are called while their rows are being registered. This one stands for a function
// registered without a result type.
void* NoType(TStructuredTypeIdentifierRegistration&) { return nullptr; }
void* AnsiStringType(TStructuredTypeIdentifierRegistration& r) { return r.GetAnsiString(&IdentReg::TypeInfoAnsiString); }
void* StringType(TStructuredTypeIdentifierRegistration& r) { return r.GetUnicodeString(&IdentReg::TypeInfoString); }
void* ExtendedType(TStructuredTypeIdentifierRegistration& r) { return r.GetExtended(&IdentReg::TypeInfoExtended); }
void* VariantType(TStructuredTypeIdentifierRegistration& r) { return r.GetVariant(&IdentReg::TypeInfoVariant); }
void* BooleanType(TStructuredTypeIdentifierRegistration& r) { return r.GetBoolean(&IdentReg::TypeInfoBoolean); }

// The variant a holder row stands for.
enum class THolder : uint8_t { hNone, hEmptyParam, hNull, hUnassigned };
using enum THolder;

struct TFunctionRow {
    UnicodeStringView Name;
    // A function and not a class value, so the class is asked for at registration and not while
    // the table is initialised.
    TAbstractFunctionClass (*Class)();
    TTypeGetter TypeID;
    // Rows with three entries get hNone. Any other value needs TVariantWrapperFunction as the
    // class, because the holder is passed as Data and only that class reads it so.
    THolder Holder = hNone;
};

// In registration order.
const TFunctionRow FunctionRows[] = {
    {u"AnsiFormat", Fn<TAnsiFormatFunction>, AnsiStringType},
    {u"Format", Fn<TFormatFunction>, StringType},
    {u"ConcatExt", Fn<TConcatExtFunction>, StringType},
    {u"WideFormat", Fn<TFormatFunction>, StringType},
    {u"FloatToCode", Fn<TFloatToCodeFunction>, StringType},
    {u"CodeToFloat", Fn<TCodeToFloatFunction>, ExtendedType},
    {u"Utf8String", Fn<TUtf8StringFunction>, AnsiStringType},
    {u"EmptyValue", Fn<TEmptyValueFunction>, NoType},
    {u"EmptyParam", Fn<TVariantWrapperFunction>, VariantType, hEmptyParam},
    {u"Null", Fn<TVariantWrapperFunction>, VariantType, hNull},
    {u"Unassigned", Fn<TVariantWrapperFunction>, VariantType, hUnassigned},
    {u"EncodeDateTime", Fn<TEncodeDateTimeFunction>, NoType},
    {u"IsNullOrEmpty", Fn<TIsNullOrEmptyFunction>, BooleanType},
    {u"IsEmpty", Fn<TIsEmptyFunction>, BooleanType},
    {u"IsNull", Fn<TIsNullFunction>, BooleanType},
    {u"IsOverFlow", Fn<TIsOverFlowFunction>, BooleanType},
    {u"IsError", Fn<TIsErrorFunction>, BooleanType},
    {u"CatchFloatE", Fn<TCatchFloatEFunction>, ExtendedType},
    {u"InterfaceAssigned", Fn<TInterfaceAssignedFunction>, BooleanType},
    {u"ObjectAssigned", Fn<TObjectAssignedFunction>, BooleanType},
    {u"PointerAssigned", Fn<TPointerAssignedFunction>, BooleanType},
    {u"ClassAssigned", Fn<TClassAssignedFunction>, BooleanType},
    {u"Assigned", Fn<TAssignedFunction>, BooleanType},
};

// The type getter merely fills the row; registration does not call it for procedures.
const TFunctionRow ProcedureRows[] = {
    {u"SetEnvironmentVariable", Fn<TSetEnvironmentVariableProcedure>, NoType},
    {u"ClearEnvironmentVariable", Fn<TClearEnvironmentVariableProcedure>, NoType},
};

Com::OleVariant HolderVariant(THolder Holder)
{
    switch (Holder) {
    case hEmptyParam: return Com::OleVariant::EmptyParam();
    case hNull: return Com::OleVariant::Null();
    // Serves hUnassigned with a default variant. hNone would land here too, but its rows are
    // registered before a holder is made.
    default: return Com::OleVariant();
    }
}

}  // namespace

// Registers the constants first, then the functions in table order, then the procedures.
void RegisterSystemFunctionWrappers(IdentReg::TIdentifierRegister& Register, TStructuredTypeIdentifierRegistration& Registration)
{
    // Called for its effect: the locale's settings are taken now and not at whichever script call
    // happens to come first.
    UnitState();
    RegisterConstantRows(Register, SystemConstants);
    for (const TFunctionRow& row : FunctionRows) {
        auto* typeID = static_cast<PRegistrationBaseRecord>(row.TypeID(Registration));
        if (row.Holder == hNone) {
            Register.AddFunction(row.Name, row.Class(), typeID);
            continue;
        }
        // The registration's reference; ReleaseContext gives it back.
        auto* holder = new TVariantWrapper(HolderVariant(row.Holder));
        // Taken before AddFunction, so the holder is already counted when the registration starts
        // to refer to it.
        holder->AddRef();
        try {
            Register.AddFunction(row.Name, row.Class(), typeID, holder);
        } catch (...) {
            // When AddFunction raises, the reference meant for the registration is given back
            // here, as otherwise the holder would leak; the exception then goes on to the caller.
            holder->ReleaseRef();
            throw;
        }
    }
    for (const TFunctionRow& row : ProcedureRows) Register.AddProcedure(row.Name, row.Class());
}

// Stands outside the function table, so a caller can add EncodeFiletime by itself. The
// registration argument is ignored and may be null.
void RegisterEncodeFiletimeFunction(IdentReg::TIdentifierRegister& Register, TStructuredTypeIdentifierRegistration*)
{
    Register.AddFunction(u"EncodeFiletime", TEncodeFiletimeFunction::StaticFunctionClass());
}

}  // namespace CodeUnits
