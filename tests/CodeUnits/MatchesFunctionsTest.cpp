// The matches functions: answers and option texts as scripts write them, and
// the cache of a call site: when it compiles, what it frees, and that a
// failed read leaves it alone.
#include "CodeUnits/MatchesWrappers.h"

#include "LibrarySupport.h"
#include "Masks/MaskMeaningCases.h"
#include "Masks/MaskUtils.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using CodeUnits::TAbstractMatchesFunction;
using CodeUnits::TMatchesContext;

namespace {

// A context the fixture owns, then the library with the matches functions.
struct MatchesFunctions : ::testing::Test {
    // Declared before L and therefore destroyed after it: the registrations in L get a bare
    // pointer to this context, which must outlive them and the call sites made from them.
    std::unique_ptr<TMatchesContext> Context = [] {
        Masks::TMaskAllocatersRecord a;
        Masks::CreateMaskAllocaters(a);
        return std::make_unique<TMatchesContext>(a, true);
    }();
    TLibrary L;

    MatchesFunctions() { CodeUnits::RegisterContextCodeUnits(L.Register, nullptr, Context.get()); }

    // Adds up the records in use over the allocators of the context. Compiled masks take their
    // records there, so an equal sum before and after means nothing was left behind, and 0 means
    // no automaton remains.
    uint64_t UsedRecords()
    {
        const Masks::TMaskAllocatersRecord& a = Context->MaskAllocaters();
        const Utils::TRecordAllocater* all[] = {a.RecCharacterStateVisit, a.RecMaskState,  a.RecPathContext,
                                                a.RecTransition,          a.RecContextRegistration,
                                                a.RecGroupState,          a.RecPath,       a.RecCharacterRange};
        uint64_t n = 0;
        for (auto* x : all) n += x->UsedRecords();
        return n;
    }
};

// An argument whose text the test changes between evaluations.
class TVariableText : public CodeEval::TBaseValueProvider {
    RTL_CLASS(TVariableText, CodeEval::TBaseValueProvider)
public:
    using CodeEval::TBaseValueProvider::GetValue;
    // Counts requests, so a test can tell a mask that was read again from one that was compiled
    // again. IsConstant is left to the base class, where TArgument lets the test choose it.
    TProviderResult GetValue(TBoxedValue& Value) override
    {
        ++Calls;
        SetUnicodeString(Value, Text);
        return sOk;
    }
    TBoxedValueKind GetVType() override { return bxUnicodeString; }
    UnicodeString Text;
    int Calls = 0;
};

// Throws std::bad_cast when the call was folded or is another function. P must not be null, and
// the reference is good only while P holds the binding.
TAbstractMatchesFunction& Binding(const IPtr<IValueProvider>& P) { return dynamic_cast<TAbstractMatchesFunction&>(*P); }

}  // namespace

TEST_F(MatchesFunctions, AnswersAndOptionTexts)
{
    // Show answers a failed evaluation as its status, so bad option texts sit in the same table as
    // real answers.
    const std::string invalid = TLibrary::StatusText(eInvalidParameter);
    const struct {
        const char16_t* Code;
        std::string Expected;
    } cases[] = {
        {u"Matches('abc', 'a*')", "Boolean True"},
        {u"Matches('abc', 'a')", "Boolean False"},   // a partial match is no match
        {u"WideMatches('x.TXT', '*.txt')", "Boolean True"},
        {u"Matches('ab', '(a|c)b')", "Boolean True"},   // groups are on without options
        {u"Matches('ABC', 'abc', '[aoCaseSensitive]')", "Boolean False"},
        {u"Matches('ABC', 'abc', ' [ aoGroups , AOCASESENSITIVE] ')", "Boolean False"},
        {u"Matches('ab', '(a|c)b', '[]')", "Boolean False"},   // the empty set has no groups
        {u"AnsiMatches('caf\u00E9', 'caf?')", "Boolean True"},
        {u"AnsiMatches('abc', 'A*', '[aoMatchAllEnd]')", "Boolean True"},
        {u"Matches('abc', 'a*', '[aoNope]')", invalid},
        {u"Matches('abc', 'a*', 'aoGroups')", invalid},
        {u"Matches('abc', 'a*', '[aoGroups')", invalid},
        {u"Matches('abc', 'a*', '')", invalid},
        {u"Matches('a', 'a', '[aoGroups ]')", invalid},   // no blank before the closing bracket
        {u"Matches('a', 'a', '[aoGroups , aoCaseSensitive ]')", invalid},
        {u"Matches('ab', '(a|c)b', '[ ]')", "Boolean False"},   // but in the empty list
        {u"AnsiMatches('\u4E00', '*')", invalid},   // not in code page 1252
    };
    for (const auto& c : cases) EXPECT_EQ(L.Show(c.Code), c.Expected) << TestSupport::U8(c.Code);
}

TEST_F(MatchesFunctions, MasksMeanWhatTheirTextReads)
{
    // The three functions must agree on every shared case. Text, mask and options are pasted
    // between quotes, so the cases can hold no apostrophe.
    for (const MaskTest::TMeaningCase& c : MaskTest::kMeaningCases)
        for (const char16_t* name : {u"Matches", u"WideMatches", u"AnsiMatches"}) {
            UnicodeString code = UnicodeString(name) + u"('" + c.Text + u"', '" + c.Mask + u"'";
            // Null options leave the third argument out, which differs from passing an empty text:
            // the table above expects that one to be invalid.
            if (c.Options) code += UnicodeString(u", '") + c.Options + u"'";
            code += u")";
            EXPECT_EQ(L.Show(code), c.Matches ? "Boolean True" : "Boolean False") << TestSupport::U8(code);
        }
}

TEST_F(MatchesFunctions, AConstantMaskCompilesOnceAndIsNeverReadAgain)
{
    // A changing value beside a constant mask keeps the call from being folded, so there is a
    // binding whose counters can be read.
    auto value = IPtr<TVariableText>(new TVariableText());
    TArg mask = Str(u"a*", sOk, true);
    CodeEval::TCodeElementServicesArray services{value.Query<CodeEval::ICodeElementServices>(),
                                                 mask.Provider.Query<CodeEval::ICodeElementServices>()};
    IdentReg::PProcedureRecord p = L.Overload(u"Matches", 2);
    IPtr<IValueProvider> call = p->RecClass->CreateBound(p->RecContext, p->RecData, services)->GetValueProvider(false, bxVariant);
    // The star also takes nothing, so a matches a* just as abc does, and bcd does not; the first
    // letter alone decides the expected answer.
    for (const char16_t* text : {u"abc", u"bcd", u"a"}) {
        value->Text = text;
        EXPECT_EQ(Ask<bool>(call).Value, text[0] == u'a');
    }
    // Three evaluations with different values cost one compilation and, as the call count below
    // shows, a single read of the mask.
    EXPECT_EQ(Binding(call).CompileCount(), 1u);
    EXPECT_EQ(Binding(call).CacheState(), 2);
    EXPECT_EQ(mask.Provider->Calls, 1);
    // All literal: folded while loading.
    EXPECT_TRUE(IsFolded(L.Compile(u"Matches('abc', 'a*', '[aoGroups]')", true)));
}

TEST_F(MatchesFunctions, AVariableMaskRecompilesOnlyWhenItChangesAndFreesTheOldAutomaton)
{
    auto value = IPtr<TVariableText>(new TVariableText());
    auto mask = IPtr<TVariableText>(new TVariableText());
    value->Text = u"ab";
    mask->Text = u"a*";
    CodeEval::TCodeElementServicesArray services{value.Query<CodeEval::ICodeElementServices>(),
                                                 mask.Query<CodeEval::ICodeElementServices>()};
    IdentReg::PProcedureRecord p = L.Overload(u"Matches", 2);
    IPtr<IValueProvider> call = p->RecClass->CreateBound(p->RecContext, p->RecData, services)->GetValueProvider(false, bxVariant);
    // A mask that is not constant has to be read each time to notice a change: three reads, but
    // one compilation, since the text stays the same.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Ask<bool>(call).Value);
    EXPECT_EQ(Binding(call).CompileCount(), 1u);
    EXPECT_EQ(mask->Calls, 3);

    // Masks that leave alternate edges and open groups behind when freed carelessly.
    const UnicodeString masks[] = {u"a%b", u"[ab]", u"{a|b}*", u"(a"};
    // The second compilation after a*. The records in use with this mask compiled are the baseline
    // for the comparison after the loop.
    mask->Text = masks[0];
    Ask<bool>(call);
    const uint64_t used = UsedRecords();
    constexpr int changes = 100000;
    // Starting at 1 makes the first round use masks[1], so each round differs from the one before
    // and must compile: 2 + 100000 = 100002 in all. A few records lost per change would add up to
    // a clear difference. The answers are ignored, as only the memory counts here.
    for (int i = 1; i <= changes; ++i) {
        mask->Text = masks[i % 4];
        Ask<bool>(call);
    }
    EXPECT_EQ(Binding(call).CompileCount(), 2u + changes);
    // The baseline holds for masks[0] only. With 100000 rounds the loop already ends on it, since
    // 100000 % 4 is 0; setting it again keeps the comparison valid for another number of rounds.
    mask->Text = masks[0];
    Ask<bool>(call);
    EXPECT_EQ(UsedRecords(), used);
    // Drops the last reference to the binding while value and mask live on, so the records still
    // in use can belong only to the call site.
    call = nullptr;   // the call site goes: its automaton goes back too
    EXPECT_EQ(UsedRecords(), 0u);
}

TEST_F(MatchesFunctions, AValueWithoutAStringLeavesTheCacheAlone)
{
    auto mask = IPtr<TVariableText>(new TVariableText());
    mask->Text = u"a";
    IdentReg::PProcedureRecord p = L.Overload(u"Matches", 2);
    // Delivers no value. The value is read before the mask, so the evaluation ends there, with the
    // cache in its initial state 0 and nothing compiled.
    TArg empty = Status(sNoValue);
    IPtr<IValueProvider> call = p->RecClass
               ->CreateBound(p->RecContext, p->RecData,
                             {empty.Provider.Query<CodeEval::ICodeElementServices>(),
                              mask.Query<CodeEval::ICodeElementServices>()})
               ->GetValueProvider(false, bxVariant);
    EXPECT_EQ(Ask<bool>(call).Status, eInvalidParameter);
    EXPECT_EQ(Binding(call).CacheState(), 0);
    EXPECT_EQ(Binding(call).CompileCount(), 0u);
    EXPECT_EQ(mask->Calls, 0);   // the mask is not even read
    // The same refusal reached from script code, with a literal mask.
    EXPECT_EQ(L.Show(u"Matches(EmptyValue, 'a')"), TLibrary::StatusText(eInvalidParameter));
}

TEST_F(MatchesFunctions, AContextOfAnotherClassIsRefused)
{
    Rtl::TObject other;
    // The context arrives as a plain TObject and its class is checked when the binding is created,
    // so a wrong registration fails before any argument is read.
    IdentReg::PProcedureRecord p = L.Overload(u"Matches", 2);
    EXPECT_EQ(TestSupport::U8(TestSupport::RaisedMessage<Rtl::EInvalidCast>(
                  [&] { p->RecClass->Create(static_cast<Rtl::TObject*>(&other), nullptr, nullptr, 2); })),
              "Invalid class typecast");
}
