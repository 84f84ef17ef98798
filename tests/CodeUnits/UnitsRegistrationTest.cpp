// The library as scripts see it after RegisterCodeUnits: constants and
// enumeration values read by name through the register's compiler, in any
// case, with their kinds; and registering into a register that already holds
// a name.
#include "CodeUnits/LibrarySupport.h"
#include "IdentReg/Exceptions.h"
#include "Utils/VarRecConversions.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using TestSupport::RaisedMessage;
using TestSupport::U8;

namespace {

struct UnitsRegistration : ::testing::Test {
    TLibrary L;

    struct TValue {
        TProviderResult Status;
        TBoxedValueKind Kind;
        std::string Text;
    };

    // Code compiled by the register, bound with or without folding, asked once.
    TValue Evaluate(const UnicodeString& Code, bool Optimize)
    {
        IPtr<IValueProvider> p = L.Compile(Code, Optimize);
        if (!p) return {eInvalidOperation, bxNoValue, {}};
        TBoxedValueGuard v;
        TValue r{p->GetValue(v.Value), bxNoValue, {}};
        r.Kind = v.Value.VType;
        if (IsValueDelivered(r.Status)) r.Text = U8(BoxedValueToText(v.Value));
        return r;
    }
};

}  // namespace

TEST_F(UnitsRegistration, ScriptsReadConstantsAndEnumerationValuesByName)
{
    const struct {
        const char16_t* Code;
        TBoxedValueKind Kind;
        const char* Text;
    } cases[] = {
        // Windows constants: GENERIC_READ the one Cardinal, HRESULTs negative.
        {u"GENERIC_READ", bxUInt32, "2147483648"},
        {u"generic_write", bxInt32, "1073741824"},
        {u"E_ACCESSDENIED", bxInt32, "-2147024891"},
        {u"Rule_Not_Found", bxInt32, "-2147024894"},
        {u"vk_return", bxInt32, "13"},
        {u"(VK_KANA = VK_HANGUL) and (VK_HANJA = vk_kanji)", bxBoolean, "True"},
        {u"NET_FW_PROFILE2_ALL", bxInt32, "2147483647"},
        // The system unit's Boolean constants.
        {u"true", bxBoolean, "True"},
        {u"FALSE", bxBoolean, "False"},
        {u"Is64Bit and not Is32Bit", bxBoolean, "True"},
        // Enumeration values under their type's name.
        {u"TStreamOwnership.soOwned", bxInt32, "1"},
        {u"tcomparefileresult.CFTARGETANDSOURCENOTFOUND", bxInt32, "4"},
        {u"TMarkupKind.mkHeader6", bxInt32, "6"},
        {u"TMarkupKind.mkNormal", bxInt32, "0"},
        {u"TDuplicates.dupAccept", bxInt32, "1"},
        {u"tduplicates.DUPERROR", bxInt32, "2"},
        // Run-time constants.
        {u"DaySunday", bxInt32, "7"},
        {u"daymonday", bxInt32, "1"},
        {u"EpochAsUnixDate", bxInt64, "-2209161600"},
        {u"RecodeLeaveFieldAsIs", bxInt32, "65535"},
        {u"FMCREATE", bxInt32, "65280"},
        {u"YearsPerMillennium = 10 * YearsPerCentury", bxBoolean, "True"},
        {u"ObjectAssigned(ObjNil) or InterfaceAssigned(IntNil)", bxBoolean, "False"},
    };
    for (bool optimize : {false, true})
        for (const auto& c : cases) {
            const TValue v = Evaluate(c.Code, optimize);
            EXPECT_EQ(v.Status, sOk) << U8(c.Code);
            EXPECT_EQ(v.Kind, c.Kind) << U8(c.Code);
            EXPECT_EQ(v.Text, c.Text) << U8(c.Code);
        }
}

TEST_F(UnitsRegistration, NilReferenceConstantsAndUnlistedNames)
{
    const TValue obj = Evaluate(u"ObjNil", false);
    ASSERT_EQ(obj.Status, sOk);
    EXPECT_EQ(obj.Kind, bxObject);
    const TValue intf = Evaluate(u"IntNil", false);
    ASSERT_EQ(intf.Status, sOk);
    EXPECT_EQ(intf.Kind, bxInterface);

    // Only the listed names of an SDK group exist; enumeration values need their type.
    for (const char16_t* code : {u"FILE_NOTIFY_CHANGE_LAST_ACCESS", u"NET_FW_IP_PROTOCOL_ANY", u"mkHeader7"})
        EXPECT_EQ(U8(RaisedMessage<IdentReg::EIdentifierRegisterException>(
                      [&] { L.Register.GetEvaluatedCode(code, CodeEval::grExpression, CodeEval::esGetValue); })),
                  "Code \"" + U8(code) + "\" could not be parsed");
}

TEST(UnitsRegistrationRepeats, RaiseAtTheFirstNameThatExists)
{
    // The whole library twice: the first unit's first name is refused.
    TLibrary twice;
    EXPECT_EQ(U8(RaisedMessage<IdentReg::EDuplicateIdentifier>(
                  [&] { CodeUnits::RegisterCodeUnits(twice.Register, twice.Cache); })),
              "\"FILE_ATTRIBUTE_ARCHIVE\" could not be registered as an int32 constant, an int32 constant with this name "
              "already exists");

    // A name taken in another case stops the run-time constants there; what
    // came before it is registered.
    IdentReg::TIdentifierRegister reg(nullptr);
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration cache;
    reg.SetSTR(&cache);
    reg.AddConstant(u"DAYSUNDAY", true);
    EXPECT_EQ(U8(RaisedMessage<IdentReg::EDuplicateIdentifier>([&] { CodeUnits::RegisterCodeUnits(reg, cache); })),
              "\"DaySunday\" could not be registered as an int32 constant, a boolean constant with this name already exists");
    int32_t value = 0;
    EXPECT_EQ(reg.GetEvaluatedCode(u"DayMonday + TMarkupKind.mkHeader2", CodeEval::grExpression, CodeEval::esGetValue)
                  ->GetValueProvider(true, bxInt32)
                  ->GetValue(value),
              sOk);
    EXPECT_EQ(value, 3);
}

// The library registers a unit's names when they are first needed: the
// members of a class or interface when it is first used as a qualifier, the
// flat functions and constants of a unit when one of their names is. Before
// that every name is found just the same, by its dotted name, as what it is.
TEST(UnitsRegistrationOnDemand, EveryNameIsFoundBeforeItsUnitRegisters)
{
    TLibrary all, fresh;
    all.Register.RegisterDeferredNames();
    EXPECT_LT(fresh.Register.Count() * 2, all.Register.Count());
    int32_t names = 0;
    for (IdentReg::PRegistrationLinkRecord l = all.Register.FirstLink(); l; l = l->RecNext, ++names) {
        const IdentReg::PRegistrationBaseRecord r = l->RecItem;
        const UnicodeString name = IdentReg::TIdentifierRegister::EncodeQualifiedIdentifier(r);
        IdentReg::PRegistrationBaseRecord found = nullptr;
        ASSERT_TRUE(fresh.Register.FindQualifiedDeep(name, nullptr, found)) << U8(name);
        EXPECT_EQ(found->RecRegistrationType, r->RecRegistrationType) << U8(name);
        EXPECT_EQ(IdentReg::TIdentifierRegister::EncodeQualifiedIdentifier(found), name);
    }
    fresh.Register.RegisterDeferredNames();
    EXPECT_EQ(fresh.Register.Count(), names);
}
