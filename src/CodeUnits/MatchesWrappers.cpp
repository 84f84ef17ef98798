// The four matches bindings are one body over the text kind (string or
// AnsiString, with the mask twins that go with it) and over whether the
// options come as an argument; the classes only name the combinations.
#include "CodeUnits/MatchesWrappers.h"

#include "CodeUnits/BindingSupport.h"
#include "IdentReg/IdentifierRegister.h"
#include "Masks/AnsiMasks.h"
#include "Masks/Masks.h"
#include "Rtl/Strings.h"
#include "Utils/VarRecConversions.h"

namespace CodeUnits {

using namespace Utils;
using Masks::TAdvMatchOption;
using Masks::TAdvMatchOptions;

namespace {

// The value names of TAdvMatchOption in ordinal order, as option texts spell them.
constexpr Rtl::UnicodeStringView AdvMatchOptionNames[] = {u"aoGroups",           u"aoCaseSensitive",
                                                          u"aoMatchAllStart",    u"aoMatchAllEnd",
                                                          u"aoRootGroupMatchAll", u"aoRepeatingGroup"};
// Option values index AdvMatchOptionNames, so names and enumerators must stay in step. The assert
// notices a value added or removed ahead of the last one; reordering the earlier values passes it
// and would pair names with the wrong options.
static_assert(static_cast<int>(TAdvMatchOption::aoRepeatingGroup) == 5);

// The options of the two-argument overloads.
constexpr TAdvMatchOptions FixedOptions{TAdvMatchOption::aoGroups, TAdvMatchOption::aoRepeatingGroup};

// The text side of TMatchesBody, which reaches the mask code only through Compile, Match,
// OptionText and Read. TAnsiText has to offer the same members with the same meaning.
struct TWideText {
    using TText = Rtl::UnicodeString;
    static Masks::PMaskState Compile(const TText& Mask, Masks::TMaskAllocatersRecord& A, TAdvMatchOptions Options)
    {
        // CompileMask also takes an end state. Only the returned state is kept, and it is the one
        // later matched and freed.
        Masks::PMaskState end = nullptr;
        return Masks::CompileMask(Mask, A, end, Options);
    }
    static Masks::TMatchResult Match(Masks::PMaskState S, const TText& Value, const Masks::TMaskAllocatersRecord& A)
    {
        return Masks::MatchMask(S, Rtl::UnicodeStringView(Value), A);
    }
    static Rtl::UnicodeString OptionText(TText Text) { return Text; }
    static TProviderResult Read(CodeEval::TParameterAbstractFunction& F, size_t i, TText& Text) { return F.Arg(i, Text); }
};

struct TAnsiText {
    using TText = Rtl::AnsiString;
    static Masks::PMaskState Compile(const TText& Mask, Masks::TMaskAllocatersRecord& A, TAdvMatchOptions Options)
    {
        Masks::PMaskState end = nullptr;
        return Masks::AnsiMasks::CompileMask(Mask, A, end, Options);
    }
    static Masks::TMatchResult Match(Masks::PMaskState S, const TText& Value, const Masks::TMaskAllocatersRecord& A)
    {
        return Masks::AnsiMasks::MatchMask(S, std::string_view(Value), A);
    }
    // ParseOptions and the name table are Unicode, so an ANSI option text is converted first and
    // both text kinds share one parser.
    static Rtl::UnicodeString OptionText(const TText& Text) { return Rtl::AnsiToUnicode(Text); }
    // The masks match 1252 bytes.
    static TProviderResult Read(CodeEval::TParameterAbstractFunction& F, size_t i, TText& Text) { return ReadAnsi1252(F, i, Text); }
};

// Blanks between the last name and "]": the option text allows them only
// in the empty list.
bool BlankBeforeClosingName(Rtl::UnicodeStringView Text)
{
    // In "[aoGroups ]" the bracket is at 10, i steps back to 9 and Text[8] is "s", so the result
    // is true and the text is refused. In "[ ]" i stops at 1 with "[" before it, so the result is
    // false.
    size_t i = Text.find_last_of(u']');
    if (i == Rtl::UnicodeStringView::npos || i == 0 || Text[i - 1] != u' ') return false;
    while (i > 0 && Text[i - 1] == u' ') --i;
    return i > 0 && Text[i - 1] != u'[';
}

// Parses an option text into a set that starts empty.
bool ParseOptions(Rtl::UnicodeStringView Text, TAdvMatchOptions& Options)
{
    // Names are gathered in a local set, so a text that fails partway leaves Options as it was. On
    // success the set replaces the caller's FixedOptions instead of adding to them.
    TAdvMatchOptions parsed;
    if (!StringToEnumSet(Text, AdvMatchOptionNames,
                         [&](uint32_t Value) { parsed.Include(static_cast<TAdvMatchOption>(Value)); }) ||
        BlankBeforeClosingName(Text))
        return false;
    Options = parsed;
    return true;
}

// Evaluates a match while reusing the compiled mask. FCacheState 0 means no inputs have been
// accepted yet, 1 means mask and options are read and compared on each call, and 2 means they are
// constant and are not read again.
template <class Traits, bool WithOptions>
class TMatchesBody : public TAbstractMatchesFunction {
public:
    using TAbstractMatchesFunction::TAbstractMatchesFunction;
    using TAbstractMatchesFunction::GetValue;

    TProviderResult GetValue(bool& Result) override
    {
        typename Traits::TText value;
        // The value is read on each call and ahead of the mask, so a failure here leaves the
        // cached automaton and its state untouched.
        if (Traits::Read(*this, 0, value) != sOk) return eInvalidParameter;
        if (FCacheState != 2) {
            typename Traits::TText mask;
            TAdvMatchOptions options = FixedOptions;
            // A failed read returns before FCacheState changes: a first call stays at 0 and the
            // next one starts over, while in state 1 the previous automaton is kept.
            if (!ReadInputs(mask, options)) return eInvalidParameter;
            // The first call skips the comparison, because an empty mask with an empty option set
            // would equal the unset fields although nothing has been compiled.
            if (FCacheState == 0) {
                FCacheState = IsConstantInput() ? 2 : 1;
            } else if (mask == FMask && options == FOptions) {
                return Match(value, Result);
            }
            FMask = std::move(mask);
            FOptions = options;
            // The old automaton goes back before the new one is built.
            Masks::FreeMaskStates(std::exchange(FCompiledAutomaton, nullptr), FContext->MaskAllocaters());
            // The field is null while Compile runs, so if that raises, the destructor does not
            // free the old automaton a second time.
            FCompiledAutomaton = Traits::Compile(FMask, FContext->MaskAllocaters(), FOptions);
            ++FCompileCount;
        }
        return Match(value, Result);
    }

private:
    bool ReadInputs(typename Traits::TText& Mask, TAdvMatchOptions& Options)
    {
        if (Traits::Read(*this, 1, Mask) != sOk) return false;
        if constexpr (WithOptions) {
            typename Traits::TText text;
            // The option text is only parsed, not matched, so it comes straight from Arg and not
            // through Traits::Read with its 1252 conversion.
            if (Arg(2, text) != sOk) return false;
            if (!ParseOptions(Traits::OptionText(text), Options)) return false;
        }
        return true;
    }
    bool IsConstantInput()
    {
        // Starts at 1 because the value does not affect the automaton: a constant mask with a
        // varying value still reaches state 2.
        for (size_t i = 1; i < Parameters().size(); ++i)
            if (!Parameters()[i]->IsConstant()) return false;
        return true;
    }
    TProviderResult Match(const typename Traits::TText& Value, bool& Result)
    {
        // Reached with a null automaton when compiling returned none or was cut short by an
        // exception; Result is then left unset.
        if (!FCompiledAutomaton) return eInvalidOperation;
        // Relies on the order of TMatchResult: a partial match and whatever ranks below it give
        // false.
        Result = Traits::Match(FCompiledAutomaton, Value, FContext->MaskAllocaters()) > Masks::TMatchResult::mrPartialMatch;
        return sOk;
    }

    // The inputs FCompiledAutomaton was built from, meaningful once FCacheState has left 0.
    typename Traits::TText FMask;
    TAdvMatchOptions FOptions;
};

constexpr TParameterInfo Row(Rtl::UnicodeStringView Name, TBoxedValueKind Kind, Rtl::UnicodeStringView Type)
{
    return {Name, Kind, Type, pikInput, pmRequired};
}

//                                       name      kind             type name
constexpr TParameterInfo MatchesRows[] = {Row(u"Value", bxUnicodeString, u"UnicodeString"),
                                          Row(u"Mask", bxUnicodeString, u"UnicodeString"),
                                          Row(u"Option", bxUnicodeString, u"string")};
constexpr TParameterInfo AnsiMatchesRows[] = {Row(u"Value", bxAnsiString, u"AnsiString"),
                                              Row(u"Mask", bxAnsiString, u"AnsiString"),
                                              Row(u"Option", bxAnsiString, u"string")};

// The two-argument classes expose just the first two rows, so Option must stay last in both
// tables.
#define MATCHES_BINDING(Name, Traits, WithOptions, Rows)                                          \
    class Name final : public TMatchesBody<Traits, WithOptions> {                                  \
        CODEEVAL_FUNCTION_CLASS(Name, TAbstractMatchesFunction)                                   \
    public:                                                                                       \
        using TMatchesBody::TMatchesBody;                                                         \
        static int32_t ParametersInfo(PParametersInfo& Result) noexcept                           \
        {                                                                                         \
            Result = PParametersInfo(Rows, WithOptions ? 3 : 2);                                  \
            return static_cast<int32_t>(Result.size());                                           \
        }                                                                                         \
    };

//               binding class               text        options  rows
MATCHES_BINDING(TMatchesFunction,           TWideText,  false,   MatchesRows)
MATCHES_BINDING(TMatchesFunctionOption,     TWideText,  true,    MatchesRows)
MATCHES_BINDING(TAnsiMatchesFunction,       TAnsiText,  false,   AnsiMatchesRows)
MATCHES_BINDING(TAnsiMatchesFunctionOption, TAnsiText,  true,    AnsiMatchesRows)
#undef MATCHES_BINDING

struct TMatchesRow {
    Rtl::UnicodeStringView Name;
    // A function pointer rather than the class value, so the table can be constexpr and the class
    // is fetched during registration.
    CodeEval::TAbstractFunctionClass (*Class)() noexcept;
};

// Registration order; the register tells overloads apart by their argument count.
constexpr TMatchesRow Registrations[] = {
    {u"WideMatches", &TMatchesFunction::StaticFunctionClass},
    {u"WideMatches", &TMatchesFunctionOption::StaticFunctionClass},
    {u"Matches",     &TMatchesFunction::StaticFunctionClass},
    {u"Matches",     &TMatchesFunctionOption::StaticFunctionClass},
    {u"AnsiMatches", &TAnsiMatchesFunction::StaticFunctionClass},
    {u"AnsiMatches", &TAnsiMatchesFunctionOption::StaticFunctionClass},
};

}  // namespace

// Functions bound to this context use its allocaters in their destructors, so they must be gone
// before it is destroyed.
TMatchesContext::~TMatchesContext()
{
    if (FOwnsAllocaters) Masks::FreeMaskAllocaters(FMaskAllocaters);
}

TAbstractMatchesFunction::TAbstractMatchesFunction(void* Context, void* Data, Rtl::TObject* Caller,
                                                   int32_t CallingParameterCount)
    : TBooleanFunctionValueProvider(nullptr, nullptr, Caller, CallingParameterCount),
      FContext(Rtl::ObjectAs<TMatchesContext>(static_cast<Rtl::TObject*>(Context)))
{
    // Raising here means the destructor below does not run for this object, so it can use FContext
    // without a check.
    if (!FContext) Rtl::Raise<Rtl::EInvalidCast>(Rtl::SInvalidCast);
}

TAbstractMatchesFunction::~TAbstractMatchesFunction()
{
    // The states go back to the allocaters they were compiled with.
    Masks::FreeMaskStates(FCompiledAutomaton, FContext->MaskAllocaters());
}

void RegisterMatchesWrappers(IdentReg::TIdentifierRegister& Register, TMatchesContext* Context)
{
    // The constructor casts its untyped context back to TObject, so the pointer is converted to
    // that base here. All the rows share the one context.
    for (const TMatchesRow& row : Registrations) Register.AddFunction(row.Name, row.Class(), nullptr, nullptr, static_cast<Rtl::TObject*>(Context));
}

}  // namespace CodeUnits
