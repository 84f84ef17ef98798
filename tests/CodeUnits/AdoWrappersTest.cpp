// The database unit after RegisterCodeUnits: its qualifiers with their
// chains and the creator classes, and the 423 constants with their kinds.
#include "CodeUnits/AdoFunctionWrappers.h"
#include "CodeUnits/AdoWrappers.h"
#include "CodeUnits/LibrarySupport.h"
#include "CodeUnits/UtilClassWrappers.h"
#include "Com/TypeLibs/Ado.h"
#include "IdentReg/AdoTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using TestSupport::U8;

namespace {

struct AdoWrappers : ::testing::Test {
    TLibrary L;

    IdentReg::PRegistrationBaseRecord Find(UnicodeStringView Name)
    {
        IdentReg::PRegistrationBaseRecord r = nullptr;
        L.Register.HashedFindDeep(nullptr, Name, IdentReg::TIdentifierRegister::IdentifierHash(Name), r);
        return r;
    }
    // The names of an interface qualifier's chain, from Name up to the root.
    std::string Chain(UnicodeStringView Name)
    {
        auto* q = reinterpret_cast<IdentReg::PInterfaceQualifierRecord>(Find(Name));
        if (!q) return "missing";
        std::string s;
        for (; q; q = q->RecParent) s += (s.empty() ? "" : " ") + U8(q->RecBase.Identifier());
        return s;
    }
};

}  // namespace

TEST_F(AdoWrappers, QualifiersStandWithTheirChains)
{
    const struct {
        const char16_t* Name;
        const char* Chain;
    } chains[] = {
        {u"AdoCollection", "AdoCollection IDispatch IInterface"},
        {u"AdoProperty", "AdoProperty IDispatch IInterface"},
        {u"AdoProperties", "AdoProperties AdoCollection IDispatch IInterface"},
        {u"_ADO", "_ADO IDispatch IInterface"},
        {u"AdoError", "AdoError IDispatch IInterface"},
        {u"AdoErrors", "AdoErrors AdoCollection IDispatch IInterface"},
        {u"Connection", "Connection Connection15 _ADO IDispatch IInterface"},
        {u"Field", "Field Field20 _ADO IDispatch IInterface"},
        {u"Fields", "Fields AdoCollection IDispatch IInterface"},
        {u"Recordset", "Recordset Recordset21 Recordset20 Recordset15 _ADO IDispatch IInterface"},
        {u"Parameter", "Parameter _ADO IDispatch IInterface"},
        {u"_DynaCollection", "_DynaCollection AdoCollection IDispatch IInterface"},
        {u"Parameters", "Parameters _DynaCollection AdoCollection IDispatch IInterface"},
        {u"Command", "Command Command25 Command15 _ADO IDispatch IInterface"},
        {u"AdoRecord", "AdoRecord _ADO IDispatch IInterface"},
    };
    for (const auto& c : chains) EXPECT_EQ(Chain(c.Name), c.Chain) << U8(c.Name);
    // The interfaces' own names of the renamed ones are not registered.
    for (const char16_t* name : {u"_Collection", u"Property_", u"Error", u"_Connection", u"_Recordset", u"_Record"})
        EXPECT_EQ(Find(name), nullptr) << U8(name);
    // The getters answer the same records afterwards, and the cell of the root is _ADO's.
    EXPECT_EQ(L.Cache.GetAdoObj(&IdentReg::TypeInfo_ADO), Find(u"_ADO"));
    EXPECT_EQ(L.Cache.GetCustomAdoParameters(&IdentReg::TypeInfoParameters), Find(u"Parameters"));
}

TEST_F(AdoWrappers, CreatorClassesCreateTheirDefaultInterfaces)
{
    const struct {
        const char16_t* Name;
        Rtl::TClass Class;
    } classes[] = {{u"CoConnection", Com::TypeLibs::CoConnection::StaticClass()},
                   {u"CoRecord_", Com::TypeLibs::CoRecord_::StaticClass()},
                   {u"CoCommand", Com::TypeLibs::CoCommand::StaticClass()},
                   {u"CoRecordset", Com::TypeLibs::CoRecordset::StaticClass()},
                   {u"CoParameter", Com::TypeLibs::CoParameter::StaticClass()}};
    for (const auto& c : classes) {
        auto* q = reinterpret_cast<IdentReg::PClassRecord>(Find(c.Name));
        ASSERT_NE(q, nullptr) << U8(c.Name);
        EXPECT_EQ(q->RecValue, c.Class);
        EXPECT_EQ(q->RecParent, reinterpret_cast<IdentReg::PClassRecord>(Find(u"TObject")));
    }
    EXPECT_EQ(Find(u"CoRecord"), nullptr);
    CodeUnits::AdoWrappers::TRegInfo names;
    CodeUnits::FillAdoWrappersRegInfo(names);
    // The creators come last: Create and CreateRemote, five times over.
    ASSERT_GE(names.Names.size(), 10u);
    for (size_t k = names.Names.size() - 10; k < names.Names.size(); k += 2) {
        EXPECT_EQ(U8(names.Names[k]), "Create");
        EXPECT_EQ(U8(names.Names[k + 1]), "CreateRemote");
    }
    // Without the database classes in the factory table, creation raises the runtime's error.
    auto raised = TestSupport::Raised([&] { L.Show(u"CoRecord_.Create"); });
    auto* sys = dynamic_cast<Com::EOleSysError*>(raised.get());
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(sys->ErrorCode, Com::REGDB_E_CLASSNOTREG);
}

TEST_F(AdoWrappers, ConstantsResolveWithTheirKinds)
{
    const struct {
        const char16_t* Code;
        const char* Shown;
    } cases[] = {
        {u"adOpenUnspecified", "UInt32 4294967295"},
        {u"adCreateStructDoc", "UInt32 2147483648"},
        {u"adPosEOF", "UInt32 4294967293"},
        {u"adStructDoc", "Int32 2"},
        {u"(adUseClientBatch = adUseClient) and (adUseClient = 3)", "Boolean True"},
        {u"(adXactBrowse = adXactReadUncommitted) and (adXactBrowse = 256)", "Boolean True"},
        {u"(adOpenSource = adOpenOutput) and (adOpenSource = 8388608)", "Boolean True"},
        {u"adSchemaReferentialContraints = adSchemaReferentialConstraints", "Boolean True"},
        {u"stWriteChar", "Int32 0"},
        {u"stWriteLine", "Int32 1"},
        {u"adCmdText", "Int32 1"},
        {u"ADOPENSTATIC", "Int32 3"},
        {u"adLockOptimistic", "Int32 3"},
        {u"adVarWChar", "Int32 202"},
        {u"adStateOpen", "Int32 1"},
        {u"adErrCantConvertvalue", "Int32 3724"},
        {u"adAddNew", "Int32 16778240"},
    };
    for (const auto& c : cases) EXPECT_EQ(L.Show(c.Code), c.Shown) << U8(c.Code);

    const CodeUnits::TConstantRows rows = CodeUnits::AdoConstantRows();
    ASSERT_EQ(rows.size(), 423u);
    size_t unsignedRows = 0;
    for (const CodeUnits::TConstantRow& r : rows) {
        EXPECT_GE(r.Value, 0) << U8(r.Name);
        EXPECT_EQ(r.Kind == bxUInt32, r.Value >= 0x80000000) << U8(r.Name);
        unsignedRows += r.Kind == bxUInt32;
        const std::string shown = L.Show(r.Name);
        EXPECT_EQ(shown, std::string(r.Kind == bxUInt32 ? "UInt32 " : "Int32 ") + std::to_string(r.Value)) << U8(r.Name);
    }
    EXPECT_EQ(unsignedRows, 24u);
}
