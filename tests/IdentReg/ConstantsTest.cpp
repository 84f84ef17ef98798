// Constants of every kind, host and script enumerations, variables and case
// selectors registered in the register.
#include <gtest/gtest.h>

#include "IdentReg/Exceptions.h"
#include "IdentReg/IdentifierRegister.h"
#include "support/Raised.h"

using namespace IdentReg;
using TestSupport::RaisedMessage;
using Utils::TBoxedValue;
using Utils::TOptimizedOrdinalValue;

namespace {

// TAnimal and TDog form a chain of two classes above TObject, so that registering a TDog object
// can be seen to bring in its ancestors.
class TAnimal : public Rtl::TObject {
    RTL_CLASS(TAnimal, Rtl::TObject)
};
class TDog : public TAnimal {
    RTL_CLASS(TDog, TAnimal)
};

// An interfaced object whose reference count shows how many references the register takes.
class TCounted : public Rtl::TInterfacedObject {
    RTL_CLASS(TCounted, Rtl::TInterfacedObject)
};

struct TConstantsFixture : ::testing::Test {
    TIdentifierRegister R{nullptr};

    // Returns nullptr for an unknown name, so tests can compare the result directly. Without a
    // qualifier the search starts at the top level, and dotted names such as "Pets.Rex" are
    // followed through their qualifiers.
    PRegistrationBaseRecord Find(const Rtl::UnicodeString& Name, PRegistrationBaseRecord Qualifier = nullptr)
    {
        PRegistrationBaseRecord r = nullptr;
        return R.FindQualifiedDeep(Name, Qualifier, r) ? r : nullptr;
    }
};

}  // namespace

TEST_F(TConstantsFixture, BoxedValuesRegisterByTheirKind)
{
    // The same v is refilled for one constant after another. The constants are read back only
    // after v has been changed or cleared, so a record that merely shared its content would show
    // up.
    TBoxedValue v;
    Utils::SetInt32(v, -3);
    PRegistrationBaseRecord i = R.AddConstant(u"I", v, nullptr);
    EXPECT_EQ(i->RecRegistrationType, crtInt32Const);
    EXPECT_EQ(As<TIntegerConstRecord>(i)->RecInt32, -3);

    // A Currency value has no constant record of its own: the register keeps its own copy.
    Utils::SetCurrency(v, Rtl::Currency{50000});
    PRegistrationBaseRecord c = R.AddConstant(u"C", v, nullptr);
    EXPECT_EQ(c->RecRegistrationType, crtBoxedValue);

    Utils::SetUnicodeString(v, u"kept");
    EXPECT_EQ(R.AddConstant(u"S", v, nullptr)->RecRegistrationType, crtUnicodeString);
    // Cleared before S is looked up, which proves that the string constant does not depend on the
    // value it was made from.
    Utils::ClearBoxedValue(v);
    EXPECT_EQ(Utils::TUnicodeStrRec::Get(As<TUnicodeStringConstRecord>(Find(u"S"))->RecValue), u"kept");

    TCounted* counted = new TCounted;
    Rtl::IPtr<Rtl::IInterface> keep(static_cast<Rtl::IInterface*>(counted));
    // Taken while keep already holds the object, so the later counts are relative to it. Boxing
    // adds one reference and the constant another; clearing v takes the first away again and
    // leaves base + 1.
    const int32_t base = counted->RefCount();
    Utils::SetInterface(v, static_cast<Rtl::IInterface*>(counted));
    PRegistrationBaseRecord b = R.AddConstant(u"B", v, nullptr);
    EXPECT_EQ(b->RecRegistrationType, crtBoxedValue);   // not an interface constant
    Utils::ClearBoxedValue(v);
    EXPECT_EQ(counted->RefCount(), base + 1);           // the constant's own copy
    // The raw number counts ten-thousandths, so 50000 is an amount of 5. It is read after v has
    // held a string and an interface.
    EXPECT_EQ(As<TBoxedValueConstRecord>(c)->RecValue.VCurrency.raw, 50000);

    // The interface constant takes one reference of its own.
    R.AddConstant(u"Intf", static_cast<Rtl::IInterface*>(counted), nullptr);
    EXPECT_EQ(counted->RefCount(), base + 2);

    // Names differ only in case here, and "i" still collides with "I". The message shows the new
    // spelling, the kind that was asked for and the kind already registered.
    EXPECT_EQ(RaisedMessage<EDuplicateIdentifier>([&] { R.AddIntegerConstant(u"i", 1); }),
              u"\"i\" could not be registered as an int32 constant, an int32 constant with this name already exists");
}

// A string constant whose name is taken raises and frees its copy of the text
// (the leak checker of the sanitized build watches the latter).
TEST_F(TConstantsFixture, AStringConstantWhoseNameIsTakenKeepsTheFirst)
{
    R.AddConstant(u"S", Rtl::UnicodeString(u"first"), nullptr);
    R.AddConstant(u"A", Rtl::AnsiString("first"), nullptr);
    // The unary plus turns each captureless lambda into a plain function pointer. Without it the
    // two would have different closure types and could not share one initializer list.
    for (auto add : {+[](TIdentifierRegister& r) { r.AddConstant(u"s", Rtl::UnicodeString(u"second"), nullptr); },
                     +[](TIdentifierRegister& r) { r.AddConstant(u"a", Rtl::AnsiString("second"), nullptr); }}) {
        const auto raised = TestSupport::Raised([&] { add(R); });
        EXPECT_TRUE(raised && raised->Is<EDuplicateIdentifier>());
    }
    EXPECT_EQ(Utils::TUnicodeStrRec::Get(As<TUnicodeStringConstRecord>(Find(u"S"))->RecValue), u"first");
    EXPECT_EQ(Utils::TAnsiStrRec::Get(As<TAnsiStringConstRecord>(Find(u"A"))->RecValue), "first");
}

TEST_F(TConstantsFixture, AnObjectConstantRegistersItsClassWithItsAncestors)
{
    TDog dog;
    PRegistrationBaseRecord q = nullptr;
    R.FindOrAddRegistration(u"Pets", nullptr, q, qQualifier, true);
    PRegistrationBaseRecord c = R.AddConstant(u"Rex", static_cast<Rtl::TObject*>(&dog), nullptr, q);
    // The constant itself goes under Pets, but the class record it points to is registered at the
    // top level, which is why TDog and TAnimal are found without a qualifier.
    PRegistrationBaseRecord type = As<TObjectConstRecord>(c)->RecTypeID;
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type, Find(u"TDog"));
    EXPECT_EQ(Base(As<TClassRecord>(type)->RecParent), Find(u"TAnimal"));
    EXPECT_NE(Find(u"TObject"), nullptr);
    EXPECT_EQ(Find(u"Pets.Rex"), c);
    // A nil object keeps a nil type.
    EXPECT_EQ(As<TObjectConstRecord>(R.AddConstant(u"None", static_cast<Rtl::TObject*>(nullptr), nullptr))->RecTypeID, nullptr);
}

TEST_F(TConstantsFixture, OrdinalValuesRegisterByTheirIntType)
{
    // The values are picked so that a wrong kind changes them: 4294967295 does not fit an Int32,
    // and 2 to the 40th does not fit 32 bits at all.
    const struct {
        TOptimizedOrdinalValue Value;
        TIdentifierRegKind Kind;
        int64_t Expected;
    } rows[] = {
        {TOptimizedOrdinalValue::FromUInt32(4294967295u), crtUInt32Const, 4294967295},
        {TOptimizedOrdinalValue::FromUInt64(1ull << 40), crtUInt64Const, int64_t{1} << 40},
        {TOptimizedOrdinalValue::FromInt32(-7), crtInt32Const, -7},
        {TOptimizedOrdinalValue::FromInt64(-(int64_t{1} << 40)), crtInt64Const, -(int64_t{1} << 40)},
    };
    int n = 0;
    for (const auto& row : rows) {
        PRegistrationBaseRecord r = R.AddConstant(Rtl::UnicodeString(u"O") + char16_t(u'a' + n++), row.Value);
        EXPECT_EQ(r->RecRegistrationType, row.Kind);
        auto* rec = As<TIntegerConstRecord>(r);
        // Both 64-bit kinds are read through RecInt64. That works for the UInt64 row because 2 to
        // the 40th is far below the signed maximum and is the same number in either view.
        const int64_t got = row.Kind == crtUInt32Const ? int64_t{rec->RecUInt32}
                            : row.Kind == crtInt32Const ? int64_t{rec->RecInt32}
                                                        : rec->RecInt64;
        EXPECT_EQ(got, row.Expected);
    }
}

TEST_F(TConstantsFixture, HostEnumerationsRegisterTheirElementsUnderTheType)
{
    // The names belong to the ordinals 0 to 2 in order, so psHigh, the third, is registered with
    // the value 2.
    static constexpr std::u16string_view names[] = {u"psLow", u"psMid", u"psHigh"};
    const TTypeInfo info{tkEnumeration, u"TPriority", 0, 2, ftDouble, names};
    PQualifierRecord type = R.AddEnumerationConstants(&info);
    // Host enumerations have the kind Int32, whereas types made by NewEnumerationType have UInt32.
    EXPECT_EQ(type->RecVType, Utils::bxInt32);
    PRegistrationBaseRecord high = Find(u"TPriority.psHigh");
    ASSERT_NE(high, nullptr);
    EXPECT_EQ(high->RecRegistrationType, crtInt32Const);
    EXPECT_EQ(As<TIntegerConstRecord>(high)->RecInt32, 2);

    // A maximum below the minimum registers the type only.
    const TTypeInfo empty{tkEnumeration, u"TEmpty", 1, 0};
    R.AddEnumerationConstants(&empty);
    EXPECT_EQ(Find(u"TEmpty")->RecRegistrationType, qEnumeration);
    // Elements without names are refused before anything is registered.
    const TTypeInfo nameless{tkEnumeration, u"TNameless", 0, 1};
    EXPECT_EQ(RaisedMessage<EInvalidType>([&] { R.AddEnumerationConstants(&nameless); }),
              u"Identifier \"TNameless\" not supported as an enumeration qualifier");
    EXPECT_EQ(Find(u"TNameless"), nullptr);
}

TEST_F(TConstantsFixture, DottedVariableNamesCreateQualifiersReadOnlyNamesKeepTheDot)
{
    Utils::TResultCache cache{};
    Utils::PResultCache slot = &cache;
    const Utils::TProviderResults allowed{Utils::sOk};
    PRegistrationBaseRecord c = R.AddLocal(u"S.C", &slot, nullptr, allowed);
    PRegistrationBaseRecord s = Find(u"S");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->RecRegistrationType, qQualifier);
    EXPECT_EQ(c->RecQualifier, s);
    // The record holds the address of the slot pointer and not that of the cache, so the caller's
    // slot has to stay in place for as long as the local is used.
    EXPECT_EQ(As<TLocalRecord>(c)->RecVariable, &slot);
    EXPECT_TRUE(As<TLocalRecord>(c)->RecAllowedStatusses.Contains(Utils::sOk));

    PRegistrationBaseRecord ro = R.AddReadOnlyLocal(u"T.D", &slot, nullptr, nullptr, allowed);
    // A read-only local takes its name as one piece: the dot is part of the identifier, and no
    // qualifier T appears. The variable S.C above was split into the qualifier S and the local C
    // instead.
    EXPECT_EQ(ro->Identifier(), u"T.D");
    EXPECT_EQ(ro->RecQualifier, nullptr);
    EXPECT_EQ(Find(u"T"), nullptr);
}
TEST_F(TConstantsFixture, PlainEnumerationElementsCountUpFromZero)
{
    TRegistrationBaseRecordArray elements;
    PQualifierRecord type = R.NewEnumerationType(nullptr, u"TColor", u"clRed, clGreen, clBlue", {}, {}, elements);
    EXPECT_EQ(type->RecVType, Utils::bxUInt32);
    ASSERT_EQ(elements.size(), 3u);
    // Elements without expressions take 0, 1 and 2 in list order, and the output array keeps that
    // order.
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(elements[i]->RecRegistrationType, crtUInt32Const);
        EXPECT_EQ(As<TIntegerConstRecord>(elements[i])->RecUInt32, i);
        EXPECT_EQ(elements[i]->RecQualifier, Base(type));
    }
    EXPECT_EQ(Find(u"TColor.clBlue"), elements[2]);

    // Aliases of a one-element list both take its value.
    R.NewEnumerationType(nullptr, u"TOne", u"oOnly", u"oLow", u"oHigh", elements);
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0]->Identifier(), u"oLow");
    EXPECT_EQ(elements[1]->Identifier(), u"oOnly");
    EXPECT_EQ(elements[2]->Identifier(), u"oHigh");
}

TEST_F(TConstantsFixture, EnumerationElementListsThatDoNotParse)
{
    TRegistrationBaseRecordArray elements{nullptr};
    EXPECT_EQ(RaisedMessage<ECodeParsing>([&] { R.NewEnumerationType(nullptr, u"TBad", u"a,,b", {}, {}, elements); }),
              u"Enumeration elementlist \"a,,b\" of type \"TBad\" could not be parsed");
    // The type stays registered; a duplicate type name raises before parsing.
    EXPECT_EQ(Find(u"TBad")->RecRegistrationType, qEnumeration);
    // The list "x" would parse, so the failure can only come from the type name, which the failed
    // call above has left registered.
    EXPECT_EQ(RaisedMessage<EDuplicateIdentifier>([&] { R.NewEnumerationType(nullptr, u"TBad", u"x", {}, {}, elements); }),
              u"\"TBad\" could not be registered as an enumeration qualifier, an enumeration qualifier with this name already exists");
    // A repeated element name is a duplicate constant.
    EXPECT_EQ(RaisedMessage<EDuplicateIdentifier>([&] { R.NewEnumerationType(nullptr, u"TTwice", u"a, A", {}, {}, elements); }),
              u"\"TTwice.A\" could not be registered as an uint32 constant, an uint32 constant with this name already exists");
    EXPECT_NE(Find(u"TTwice.a"), nullptr);
}
