// Code texts compiled through the register: script enumerations whose
// elements are given by expressions, case selectors, and GetEvaluatedCode
// with its parse, evaluation and service failures. Every failure must leave
// no parsed element behind for the next call.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CodeEval/CodeParser.h"
#include "IdentReg/Exceptions.h"
#include "IdentReg/IdentifierRegister.h"
#include "support/Raised.h"

using namespace IdentReg;
using namespace CodeEval;
using TestSupport::RaisedMessage;
using Utils::TOptimizedOrdinalValue;

namespace {

// The status set given with every local this file registers; the register keeps it in the local's
// record as the allowed statuses. Listing sNoValue beside sOk means a slot that holds no value
// counts as an allowed state too.
const Utils::TProviderResults Allowed{Utils::sOk, Utils::sNoValue};

// One register with three identifiers that the test codes refer to by name: the constant Ten with
// value 10, the Int32 variable V, which the compiled code may assign, and RO, which it may only
// read. V lives in Storage[0] and RO in Storage[1].
struct TCompiledCodeFixture : ::testing::Test {
    TIdentifierRegister R{nullptr};
    TStructuredTypeIdentifierIdentifierRegisterRegistration Cache;
    Utils::TResultCache Storage[2]{};
    // A local is registered with the address of a slot, so compiled code reaches a value through
    // two steps: from the slot to the cache and from the cache to the value. The fixture owns both
    // arrays and the register only points into them.
    Utils::PResultCache Slots[2]{&Storage[0], &Storage[1]};

    TCompiledCodeFixture()
    {
        // Has to come before V is registered, because the type of V is looked up through R.STR().
        R.SetSTR(&Cache);
        R.AddIntegerConstant(u"Ten", 10);
        R.AddLocal(u"V", &Slots[0], R.STR()->GetBaseTypeType(Utils::bxInt32), Allowed);
        R.AddReadOnlyLocal(u"RO", &Slots[1], nullptr, nullptr, Allowed);
    }
    ~TCompiledCodeFixture() override
    {
        for (auto& s : Storage) Utils::ClearResultCache(s);
    }

    // No parsed element may survive a call, whatever its outcome. The parser
    // keeps some records between parses, so the call runs once to warm it
    // up; the second run must leave the count where it was.
    uint32_t Elements() const
    {
        // Adds both counts the allocator reports, so that an element left as a single record and
        // one left in the arena are noticed alike.
        const auto* a = R.CodeParser()->ConsolidatedElementRecordAllocater();
        return a->UsedRecords() + a->ArenaElements();
    }
    // Call runs twice against the same register, so it must be repeatable. Code that registers a
    // name has to do so in a register of its own made inside the call, as the enumeration test
    // does; otherwise the second run would raise a duplicate identifier in place of the expected
    // failure.
    template <class F>
    void ExpectNothingLeft(F&& Call)
    {
        Call();
        const uint32_t before = Elements();
        Call();
        EXPECT_EQ(Elements(), before);
    }

    // "name=kind:value" per element, the value read by the element's kind.
    static std::string Describe(const TRegistrationBaseRecordArray& Elements)
    {
        std::string s;
        for (PRegistrationBaseRecord e : Elements) {
            // The cast is made before the kind is known, so c may only be read in the four integer
            // cases below. Any other kind prints "?" and so fails the comparison with the expected
            // text without touching the record's value.
            auto* c = As<TIntegerConstRecord>(e);
            s += (s.empty() ? "" : " ") + TestSupport::U8(e->Identifier()) + "=";
            switch (e->RecRegistrationType) {
            case crtUInt32Const: s += "u32:" + std::to_string(c->RecUInt32); break;
            case crtUInt64Const: s += "u64:" + std::to_string(c->RecUInt64); break;
            case crtInt32Const: s += "i32:" + std::to_string(c->RecInt32); break;
            case crtInt64Const: s += "i64:" + std::to_string(c->RecInt64); break;
            default: s += "?";
            }
        }
        return s;
    }

    // Writes one "place:kind:value" item per entry. A range takes two entries, so 3..5 reads
    // "start:u32:3 end:u32:5", while a lone value is one "single" entry.
    static std::string Describe(const TOrdinalSelectionArray& Selection)
    {
        // Both tables are indexed by the enumerators' numeric values, so their order has to follow
        // the declarations of the selection type and of the integer type. A new enumerator would
        // need its text here as well.
        static const char* Types[] = {"single", "start", "end"};
        static const char* IntTypes[] = {"u32", "u64", "i32", "i64"};
        std::string s;
        for (const auto& r : Selection) {
            const auto& v = r.RecValue;
            std::string number;
            switch (v.IntType) {
            case Utils::itUInt32: number = std::to_string(v.VUInt32); break;
            case Utils::itUInt64: number = std::to_string(v.VUInt64); break;
            case Utils::itInt32: number = std::to_string(v.VInt32); break;
            case Utils::itInt64: number = std::to_string(v.VInt64); break;
            }
            s += (s.empty() ? "" : " ") + std::string(Types[static_cast<int>(r.RecIntegerSelectionType)]) + ":" +
                 IntTypes[static_cast<int>(v.IntType)] + ":" + number;
        }
        return s;
    }
};

}  // namespace

TEST_F(TCompiledCodeFixture, EnumerationElementsTakeTheirValuesAndKinds)
{
    // The first row traced: A has no expression and starts at 0, B takes 10, and C, again without
    // an expression, is B plus one, 11. In the second row Ten is the fixture's 10, so A becomes 11
    // and B follows with 12.
    const struct {
        const char16_t* Elements;
        const char* Expected;
    } rows[] = {
        {u"A, B = 10, C", "A=u32:0 B=u32:10 C=u32:11"},
        {u"A = Ten + 1, B", "A=u32:11 B=u32:12"},
        // A successor keeps its predecessor's kind, widened only past its maximum.
        {u"A = -1, B", "A=i32:-1 B=i32:0"},
        {u"A = -1, B = 3000000000", "A=i32:-1 B=u32:3000000000"},
        {u"A = 4294967294, B, C", "A=u32:4294967294 B=u32:4294967295 C=u64:4294967296"},
        {u"A = -2147483649, B", "A=i64:-2147483649 B=i64:-2147483648"},
        // The largest Int64 value fits an enumeration of signed values.
        {u"A = -1, B = 9223372036854775807", "A=i32:-1 B=u64:9223372036854775807"},
    };
    // Gives each row a type name of its own, E0, E1 and so on, because all rows register in the
    // same R, where a repeated type name would raise.
    int n = 0;
    for (const auto& row : rows) {
        TRegistrationBaseRecordArray elements;
        const Rtl::UnicodeString name = u"E" + Rtl::IntToStr(n++);
        PQualifierRecord type = R.NewEnumerationType(nullptr, name, row.Elements, {}, {}, elements);
        EXPECT_EQ(Describe(elements), row.Expected) << TestSupport::U8(row.Elements);
        // The kind of the type itself stays UInt32 for every row, even where its elements are
        // negative or need 64 bits. Only the element records carry the real kind.
        EXPECT_EQ(type->RecVType, Utils::bxUInt32);
    }
}

TEST_F(TCompiledCodeFixture, EnumerationElementsThatFail)
{
    // An element must be greater than the one before it, so both 5 and 4 are refused after 5. V is
    // found but is a variable, hence "not constant"; in "Ten = 10" the second sign compares, so no
    // number results. An unknown name such as Missing already fails in the parser, and the message
    // then quotes the whole list instead of one element.
    const struct {
        const char16_t* Elements;
        const char16_t* Message;
    } rows[] = {
        {u"A = 5, B = 5", u"Expression of enumeration \"B\" of type \"E\" does not deliver an increasing value"},
        {u"A = 5, B = 4", u"Expression of enumeration \"B\" of type \"E\" does not deliver an increasing value"},
        {u"A = V", u"Expression of enumeration \"A\" of type \"E\" is not constant"},
        {u"A = 'a'", u"Expression of enumeration \"A\" of type \"E\" does not deliver a valid value"},
        {u"A = 'abc'", u"Expression of enumeration \"A\" of type \"E\" does not deliver a valid value"},
        {u"A = 1.5", u"Expression of enumeration \"A\" of type \"E\" does not deliver a valid value"},
        {u"A = Ten = 10", u"Expression of enumeration \"A\" of type \"E\" does not deliver a valid value"},
        // No successor after the largest value; signed and unsigned values do not mix past Int64.
        {u"A = $FFFFFFFFFFFFFFFF, B", u"Expression of enumeration \"B\" of type \"E\" delivers an overflowing value"},
        {u"A = -1, B = 9223372036854775807, C", u"Expression of enumeration \"C\" of type \"E\" delivers an overflowing value"},
        {u"A = 1, B = 5000000000, C = -1", u"Expression of enumeration \"C\" of type \"E\" does not deliver an increasing value"},
        {u"A = -5, B = $FFFFFFFFFFFFFFFF", u"Expression of enumeration \"B\" of type \"E\" delivers an overflowing value"},
        {u"A = Missing", u"Enumeration elementlist \"A = Missing\" of type \"E\" could not be parsed"},
    };
    for (const auto& row : rows) {
        ExpectNothingLeft([&] {
            // Every row, and each of the two runs per row, registers a type named E. The type
            // stays registered when its elements fail, so each run needs a fresh register. The
            // names Ten and V are not registered in nested and are resolved through R.
            TIdentifierRegister nested(&R);
            nested.AddExternalRegister(&R);
            TRegistrationBaseRecordArray elements;
            EXPECT_EQ(RaisedMessage<EIdentifierRegisterException>(
                          [&] { nested.NewEnumerationType(nullptr, u"E", row.Elements, {}, {}, elements); }),
                      row.Message)
                << TestSupport::U8(row.Elements);
        });
    }
    // Elements registered before the failure stay.
    TRegistrationBaseRecordArray elements;
    // A takes 0 and is registered; B = 0 is then not an increase and raises. The lookup of TKept.A
    // below shows that there is no rollback.
    EXPECT_THROW(R.NewEnumerationType(nullptr, u"TKept", u"A, B = 0", {}, {}, elements), Rtl::ERaise);
    PRegistrationBaseRecord a = nullptr;
    EXPECT_TRUE(R.FindQualifiedDeep(u"TKept.A", nullptr, a));
    // The output array stays empty on failure although A is now registered, so a caller cannot
    // tell from the array what was left in the register.
    EXPECT_TRUE(elements.empty());
}

TEST_F(TCompiledCodeFixture, SelectorsGiveSingleValuesAndRanges)
{
    // The kind of each bound is chosen by its own value: -2 is an Int32, 4294967295 is the largest
    // UInt32, and one more needs UInt64. Ten is registered as an int32 constant and still comes
    // out as u32:10. Character selectors deliver the character codes, 97 for 'a' and 122 for 'z'.
    const struct {
        const char16_t* Code;
        TOrdinalKind Kind;
        const char* Expected;
    } rows[] = {
        {u"1, 3..5", okInteger, "single:u32:1 start:u32:3 end:u32:5"},
        {u"-2..Ten, 4294967295, 4294967296", okInteger, "start:i32:-2 end:u32:10 single:u32:4294967295 single:u64:4294967296"},
        {u"5..1, 3", okInteger, "start:u32:5 end:u32:1 single:u32:3"},   // ranges as they come
        {u"'a', 'c'..'e'", okWideChar, "single:u32:97 start:u32:99 end:u32:101"},
        {u"'z'", okAnsiChar, "single:u32:122"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Describe(R.GetOrdinalSelection(row.Code, row.Kind)), row.Expected) << TestSupport::U8(row.Code);
    }
}

TEST_F(TCompiledCodeFixture, SelectorsThatFail)
{
    // The lower-case "v" finds the variable V, since names are matched without regard to case, and
    // the message repeats the code as it was written. When one item of a list fails, as in "1,
    // 'abc'", the message quotes the whole selector. An empty selector is a parse failure, not an
    // empty selection.
    const struct {
        const char16_t* Code;
        TOrdinalKind Kind;
        const char16_t* Message;
    } rows[] = {
        {u"v", okInteger, u"Expression of selector \"v\" is not constant"},
        {u"1, 'abc'", okInteger, u"Expression of selector \"1, 'abc'\" does not deliver a valid value"},
        {u"'abc'", okWideChar, u"Expression of selector \"'abc'\" does not deliver a valid value"},
        {u"1,,2", okInteger, u"Selector \"1,,2\" could not be parsed"},
        {u"", okInteger, u"Selector \"\" could not be parsed"},
    };
    for (const auto& row : rows) {
        ExpectNothingLeft([&] {
            EXPECT_EQ(RaisedMessage<EIdentifierRegisterException>([&] { R.GetOrdinalSelection(row.Code, row.Kind); }),
                      row.Message)
                << TestSupport::U8(row.Code);
        });
    }
}

TEST_F(TCompiledCodeFixture, EvaluatedCodeReadsAndAssigns)
{
    int32_t value = 0;
    // An expression is compiled for esGetValue and yields a value provider, while a statement is
    // compiled for esExecute and yields a process item. Here 10 * 2 + 1 gives 21.
    EXPECT_EQ(R.GetEvaluatedCode(u"Ten * 2 + 1", grExpression, esGetValue)->GetValueProvider(true, Utils::bxInt32)->GetValue(value),
              Utils::sOk);
    EXPECT_EQ(value, 21);
    R.GetEvaluatedCode(u"V := Ten + 5", grStatement, esExecute)->GetProcessItem(true)->Execute();
    // Asserted first, because the value of a cache means nothing unless its status is sOk. The
    // assignment has gone through Slots[0] into Storage[0], giving 10 + 5 = 15.
    ASSERT_EQ(Storage[0].RecValueStatus, Utils::sOk);
    EXPECT_EQ(Storage[0].RecValue.VInt32, 15);
}

// Expressions share the reader of a local, kept with its registration:
// what was compiled reads the variable's current content, and outlives the
// register that compiled it.
TEST_F(TCompiledCodeFixture, CompiledReadsOfALocalOutliveTheirRegister)
{
    auto read = [](const Rtl::IPtr<IValueProvider>& P) {
        int32_t value = 0;
        EXPECT_EQ(P->GetValue(value), Utils::sOk);
        return value;
    };
    // Runs once with W declared as Int32 and once with no type at all, since the reader of a local
    // has to behave the same in both cases.
    for (bool typed : {true, false}) {
        // Held by pointer so that the register can be destroyed in the middle of the round, while
        // the compiled providers in reads live on. The storage behind W belongs to the fixture and
        // outlives both.
        auto reg = std::make_unique<TIdentifierRegister>(nullptr);
        reg->SetSTR(&Cache);
        reg->AddLocal(u"W", &Slots[0], typed ? reg->STR()->GetBaseTypeType(Utils::bxInt32) : nullptr, Allowed);
        reg->GetEvaluatedCode(u"W := 7", grStatement, esExecute)->GetProcessItem(true)->Execute();
        std::vector<Rtl::IPtr<IValueProvider>> reads;
        for (const char16_t* code : {u"W + 1", u"W * 2", u"W"})
            for (bool optimize : {false, true})
                reads.push_back(reg->GetEvaluatedCode(code, grExpression, esGetValue)->GetValueProvider(optimize, Utils::bxInt32));
        // Changes W from 7 to 10 after the reads were compiled. A reader that had captured the
        // value at compile time would now deliver 8 for W + 1 instead of 11.
        reg->GetEvaluatedCode(u"W := W + 3", grStatement, esExecute)->GetProcessItem(true)->Execute();
        reg.reset();
        // Each code was compiled twice, without and with optimization, so the results come in
        // pairs: 10 + 1, 10 * 2 and 10.
        const int32_t expected[] = {11, 11, 20, 20, 10, 10};
        for (size_t k = 0; k < reads.size(); ++k) EXPECT_EQ(read(reads[k]), expected[k]) << typed << k;
        // The next round binds its own W to the same slot and must not start with the 10 left by
        // this one.
        Utils::ClearResultCache(Storage[0]);
    }
}

TEST_F(TCompiledCodeFixture, EvaluatedCodeFailuresLeaveNothingBehind)
{
    // The rows fail at three successive stages: the parser refuses the first three codes, the next
    // two are understood but name something that lacks the requested service, and the last yields
    // nothing to evaluate. The messages for a missing service name the identifier and its kind
    // instead of quoting the code.
    const struct {
        const char16_t* Code;
        TGrammarKind Kind;
        TElementService Service;
        const char16_t* Message;
    } rows[] = {
        {u"", grExpression, esGetValue, u"Code \"\" could not be parsed"},
        {u"1 +", grExpression, esGetValue, u"Code \"1 +\" could not be parsed"},
        {u"Nowhere + 1", grExpression, esGetValue, u"Code \"Nowhere + 1\" could not be parsed"},
        {u"RO := 1", grStatement, esExecute, u"Provided was a variable/parameter named \"RO\" which cannot consume a value"},
        {u"Ten", grStatement, esExecute, u"Provided was an int32 constant named \"Ten\" which cannot be executed"},
        // The evaluator builds nothing for a label.
        {u"lbl:", grStatement, esExecute, u"Code \"lbl:\" could not be evaluated"},
    };
    for (const auto& row : rows) {
        ExpectNothingLeft([&] {
            EXPECT_EQ(RaisedMessage<EIdentifierRegisterException>([&] { R.GetEvaluatedCode(row.Code, row.Kind, row.Service); }),
                      row.Message)
                << TestSupport::U8(row.Code);
        });
        // The next compilation is unaffected.
        EXPECT_NE(R.GetEvaluatedCode(u"Ten", grExpression, esGetValue), nullptr);
    }
}

namespace {
class TPet : public Rtl::TObject {
    RTL_CLASS(TPet, Rtl::TObject)
};
}  // namespace

// A class-typed variable's kind (VTypeClassTyped) reaches the assignment and
// the value's providers as the requested kind; it must never index a table.
// The variable takes objects only: anything else is refused, the variable
// unchanged, with a cause naming the kinds.
TEST_F(TCompiledCodeFixture, ClassTypedVariablesTakeAssignments)
{
    // Registers the host class and returns its record; that record, not the class itself, is the
    // declared type of both locals below.
    PClassRecord pet = R.GetClassQualifier(TPet::StaticClass());
    Utils::TResultCache target{}, source{};
    Utils::PResultCache targetSlot = &target, sourceSlot = &source;
    R.AddLocal(u"Target", &targetSlot, Base(pet), Allowed);
    R.AddLocal(u"Source", &sourceSlot, Base(pet), Allowed);
    TPet rex;
    // Source is filled by hand, so the first assignment depends only on reading it and not on
    // another compiled statement. It refers to rex, which lives on this test's stack.
    Utils::SetObject(source.RecValue, &rex);
    source.RecValueStatus = Utils::sOk;

    for (bool optimize : {false, true}) {
        // Without this the second round would find the object left by the first and would pass
        // even if its assignment did nothing.
        Utils::ClearResultCache(target);
        R.GetEvaluatedCode(u"Target := Source", grStatement, esExecute)->GetProcessItem(optimize)->Execute();
        ASSERT_EQ(target.RecValueStatus, Utils::sOk);
        EXPECT_EQ(target.RecValue.VObject.Instance, &rex);
        // An operator asked for the variable's kind delivers no object.
        EXPECT_EQ(RaisedMessage([&] {
                      // Compiling, building the process item and running it all stand inside the
                      // lambda, so the check holds whichever of these steps raises. Target still
                      // refers to rex from the assignment above, which is what the checks after it
                      // rely on.
                      R.GetEvaluatedCode(u"Target := -Ten", grStatement, esExecute)->GetProcessItem(optimize)->Execute();
                  }),
                  u"Could not retrieve a valid value");
        EXPECT_EQ(TestSupport::LastCause(), "an Int32 where an object is needed");
        ASSERT_EQ(target.RecValueStatus, Utils::sOk);
        EXPECT_EQ(target.RecValue.VObject.Instance, &rex);
    }
    Utils::ClearResultCache(target);
    Utils::ClearResultCache(source);
}
