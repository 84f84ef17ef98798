// The mail bindings as scripts reach them: address lists built, parsed,
// sorted and picked by domain; the Self, class and argument failures with
// the bindings' names; the argument rows of the family (ports,
// enumerations, object rows in another letter case, an in/out row) through
// rows of the test's own; and the qualifiers the unit stands up.
#include "CodeUnits/IndyWrappers.h"

#include "IdentReg/TypeIdentifierRegistration.h"
#include "LibrarySupport.h"
#include "Platform/Mail/Clients.h"
#include "Rtl/StringList.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using namespace Platform::Mail;
using TestSupport::RaisedMessage;
using TestSupport::U8;

namespace {

// A list class of the script's own: its constructors build it, not the base.
class TMyAddressList : public TIdEMailAddressList {
    RTL_CLASS_DEF(TMyAddressList, TIdEMailAddressList, u"Test", Rtl::TCtor<Rtl::TPersistent*>)
public:
    using TIdEMailAddressList::TIdEMailAddressList;
};

// ---- rows of the test's own, over the family's readers ---------------------------------------

using namespace CodeUnits::UtilClassWrappers;

int Ticks = 0;

constexpr TWrappedType TestTypes[] = {
    {u"TObject", &Rtl::TObject::ClassInfo, [](auto& R) { return R.GetTObject(Rtl::TObject::StaticClass()); }},
    {u"TIdEMailAddressList", &TIdEMailAddressList::ClassInfo,
     [](auto& R) { return R.GetTIdEMailAddressList(TIdEMailAddressList::StaticClass()); }},
    {u"TIdMessagePart", &TIdMessagePart::ClassInfo,
     [](auto& R) { return R.GetTIdMessagePart(TIdMessagePart::StaticClass()); }},
};

constexpr TMemberRow TestMembers[] = {
    {mkFunction, u"MailPort", u"MailPortFunction", bxInt32, {}, {}, {In(u"APort", bxVariant, u"TIdPort")},
     [](TFrame& F) { F.Result.I32 = F.Rows[0].I32; }},
    {mkFunction, u"MailPriority", u"MailPriorityFunction", bxInt32, {}, {},
     {In(u"APriority", bxInt32, u"TIdMessagePriority")}, [](TFrame& F) { F.Result.I32 = F.Rows[0].I32; }},
    {mkFunction, u"MailIsList", u"MailIsListFunction", bxBoolean, {}, {},
     {In(u"AList", bxObject, u"TIdEmailAddressList")}, [](TFrame& F) { F.Result.B = F.Rows[0].O != nullptr; }},
    {mkFunction, u"MailSum", u"MailSumFunction", bxInt32, {}, {},
     {In(u"A", bxInt32, u"Integer"), In(u"B", bxInt32, u"Integer"), In(u"C", bxInt32, u"Integer")},
     [](TFrame& F) { F.Result.I32 = F.Rows[0].I32 + F.Rows[1].I32 + F.Rows[2].I32; }},
    {mkFunction, u"MailTick", u"MailTickFunction", bxInt32, {}, {}, {}, [](TFrame& F) { F.Result.I32 = ++Ticks; }},
    // Hands Self back through its in/out row.
    {mkObjectProcedure, u"MailSwap", u"MailSwapProcedure", bxNoValue, u"TObject", {},
     {SelfRow(bxObject, u"TObject"), {u"VAttachment", bxObject, u"TIdMessagePart", pikInputOutput, pmRequired}},
     [](TFrame& F) { F.Rows[1].O = F.Object; }},
    {mkObjectProcedure, u"MailDestroy", u"MailDestroyProcedure", bxNoValue, u"TObject", {},
     {SelfRow(bxObject, u"TObject")}, FreeSelf},
};

constexpr TUnitTables TestUnit{TestTypes, TestMembers};

struct IndyWrappers : TScriptVariables<8> {
    TResultCache &L = Caches[0], &M = Caches[1], &A = Caches[2], &S = Caches[3], &O = Caches[4], &N = Caches[5],
                 &P = Caches[6], &V = Caches[7];

    IndyWrappers()
    {
        auto& t = L_().Cache;
        L_().Register.GetClassQualifier(TMyAddressList::StaticClass(), u"TMyAddressList");
        auto* list = Type(t.GetTIdEMailAddressList(TIdEMailAddressList::StaticClass()));
        auto* item = Type(t.GetTIdEMailAddressItem(TIdEMailAddressItem::StaticClass()));
        auto* strings = Type(t.GetTStrings(Rtl::TStrings::StaticClass()));
        auto* object = Type(t.GetTObject(Rtl::TObject::StaticClass()));
        auto* part = Type(t.GetTIdMessagePart(TIdMessagePart::StaticClass()));
        Declare({u"L", u"M", u"A", u"S", u"O", u"N", u"P", u"V"}, {list, list, item, strings, object, object, part, object});
        TBoxedValue nil;
        SetObject(nil, nullptr);
        Put(N, nil);
        TRegInfo names;
        PartOf<TestUnit, std::size(TestMembers)>.Fill(names);
        PartOf<TestUnit, std::size(TestMembers)>.Register(L_().Register, L_().Cache, names, 0);
    }
    TLibrary& L_() { return TScriptVariables<8>::L; }
    std::string Error(const UnicodeString& Statement) { return U8(RaisedMessage([&] { Run(Statement); })); }
    int32_t Int(const UnicodeString& Expression)
    {
        const auto a = Eval<int32_t>(Expression);
        EXPECT_EQ(a.Status, sOk) << U8(Expression);
        return a.Value;
    }
    static Rtl::TObject* Held(const TResultCache& Cache) { return Cache.RecValue.VObject.Instance; }

    // The member Name of a class qualifier (a property's read), bound to Args (Self first).
    IPtr<ICodeElementServices> Member(void* Qualifier, UnicodeStringView Name, const std::vector<TArg>& Args,
                                      bool Property = false)
    {
        IdentReg::PRegistrationBaseRecord r = nullptr;
        EXPECT_TRUE(L_().Register.HashedFindDeep(static_cast<IdentReg::PRegistrationBaseRecord>(Qualifier), Name,
                                                 IdentReg::TIdentifierRegister::IdentifierHash(Name), r));
        CodeEval::TCodeElementServicesArray services;
        for (const TArg& a : Args) services.push_back(a.Provider.Query<ICodeElementServices>());
        if (Property) return IdentReg::As<IdentReg::TPropertyRecord>(r)->RecGetterClass->CreateBound(nullptr, nullptr, services);
        return IdentReg::As<IdentReg::TProcedureContainerRecord>(r)->RecFirstProcedure->RecClass->CreateBound(nullptr, nullptr,
                                                                                                              services);
    }
};

TEST_F(IndyWrappers, ScriptsBuildReadSortAndPickAddresses)
{
    Run(u"L := TIdEMailAddressList.Create(N)");
    EXPECT_EQ(Held(L)->ClassType(), TIdEMailAddressList::StaticClass());
    EXPECT_EQ(Eval<Rtl::TObject*>(u"L.Owner").Value, nullptr);
    Run(u"A := L.Add");
    EXPECT_EQ(Held(A)->ClassType(), TIdEMailAddressItem::StaticClass());
    Run(u"A.Text := '\"Doe, J\" <j@x.org>'");
    EXPECT_EQ(Text(u"A.Name + '|' + A.User + '|' + A.Domain + '|' + A.Address"), "Doe, J|j|x.org|j@x.org");
    Run(u"A.User := 'jd'");
    Run(u"A.Name := 'JD'");
    EXPECT_EQ(Text(u"A.Text"), "JD <jd@x.org>");

    Run(u"L.EMailAddresses := 'b@y.com; \"Doe, J\" <j@X.org>, c@a.net'");
    EXPECT_EQ(Int(u"L.Count"), 3);
    const std::string three = "b@y.com, \"Doe, J\" <j@X.org>, c@a.net";
    EXPECT_EQ(Text(u"L.EMailAddresses"), three);
    Run(u"M := TIdEMailAddressList.Create(N)");
    Run(u"M.EMailAddresses := L.EMailAddresses");
    EXPECT_EQ(Text(u"M.EMailAddresses"), three);

    Run(u"L.Add.Address := 'z@X.ORG'");
    Run(u"L.SortByDomain");
    EXPECT_EQ(Text(u"L.EMailAddresses"), "c@a.net, \"Doe, J\" <j@X.org>, z@X.ORG, b@y.com");
    EXPECT_EQ(Text(u"L.Items[2].Address"), "z@X.ORG");
    Run(u"S := TStringList.Create");
    Run(u"L.GetDomains(S)");
    EXPECT_EQ(Text(u"S.CommaText"), "a.net,X.org,y.com");
    Run(u"S.Clear");
    Run(u"L.FillTStrings(S)");
    EXPECT_EQ(Int(u"S.Count"), 4);
    Run(u"M.Clear");
    Run(u"L.AddressesByDomain(M, 'x.org')");
    EXPECT_EQ(Text(u"M.EMailAddresses"), "\"Doe, J\" <j@X.org>, z@X.ORG");
    Run(u"M.AddItems(L)");
    EXPECT_EQ(Int(u"M.Count"), 6);
}

TEST_F(IndyWrappers, RefusedArgumentsNameTheBindingAndLeaveTheListAlone)
{
    Run(u"L := TIdEMailAddressList.Create(N)");
    Run(u"M := TIdEMailAddressList.Create(N)");
    Run(u"A := L.Add");
    Run(u"A.Address := 'a@b'");
    Run(u"O := TStringList.Create");
    const struct {
        const char16_t* Statement;
        const char* Message;
    } raised[] = {
        {u"A.Address := O", "TIdEMailAddressItemSetAddressProcedure: invalid value for parameter 2 (Value: string)"},
        {u"L.AddressesByDomain(M, O)",
         "TIdEMailAddressListAddressesByDomainProcedure: invalid value for parameter 3 (ADomain: string)"},
        {u"L.Items[0] := O", "TIdEMailAddressListSetItemsProcedure: invalid value for parameter 3 (Value: TIdEMailAddressItem)"},
        {u"L.AddItems(O)", "TIdEMailAddressListAddItemsProcedure: invalid value for parameter 2 (AList: TIdEMailAddressList)"},
        {u"L.Items[0] := N", "Cannot assign a nil to a TIdEMailAddressItem"},
        {u"L.AddItems(N)", "Argument must not be nil"},
        {u"L.Items[1] := A", "Argument out of range"},
    };
    for (const auto& c : raised) EXPECT_EQ(Error(c.Statement), c.Message) << U8(c.Statement);
    EXPECT_EQ(Text(u"L.EMailAddresses"), "a@b");
    EXPECT_EQ(Eval<Rtl::TObject*>(u"L.Items['x']").Status, eInvalidParameter);

    Run(u"M.Free");
    EXPECT_EQ(Error(u"M.SortByDomain"), "TIdEMailAddressListSortByDomainProcedure: could not acquire instance");

    // A string that converts with loss is refused like an unreadable one.
    TBoxedValue list, other;
    SetObject(list, Held(L));
    SetObject(other, Held(L));
    auto* q = L_().Cache.GetTIdEMailAddressList(TIdEMailAddressList::StaticClass());
    auto call = Member(q, u"AddressesByDomain", {TArg(list), TArg(other), Status(sStringConversionDataLoss)});
    EXPECT_EQ(U8(RaisedMessage<CodeEval::EInvalidParameterValue>([&] { call->GetProcessItem(false)->Execute(); })),
              "TIdEMailAddressListAddressesByDomainProcedure: invalid value for parameter 3 (ADomain: string)");
}

TEST_F(IndyWrappers, WrongSelfAndClassNameTheBindingAndBothClasses)
{
    TIdEMailAddressList list(nullptr);
    TBoxedValue self, cls;
    SetObject(self, &list);
    SetClass(cls, Rtl::TStringList::StaticClass());
    auto* item = L_().Cache.GetTIdEMailAddressItem(TIdEMailAddressItem::StaticClass());
    auto* lists = L_().Cache.GetTIdEMailAddressList(TIdEMailAddressList::StaticClass());
    const auto read = Member(item, u"Address", {TArg(self)}, true)->GetValueProvider(false, bxVariant);
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Ask<UnicodeString>(read); })),
              "TIdEMailAddressItemGetAddressFunction: instance is of class \"TIdEMailAddressList\" instead of a "
              "subclass of \"TIdEMailAddressItem\"");
    TBoxedValue nil;
    SetObject(nil, nullptr);
    const auto make = Member(lists, u"Create", {TArg(cls), TArg(nil)})->GetValueProvider(false, bxVariant);
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Ask<Rtl::TObject*>(make); })),
              "TIdEMailAddressListCreateFunction: class is \"TStringList\" instead of subclass of a \"TIdEMailAddressList\"");

    Run(u"L := TMyAddressList.Create(N)");   // a derived class builds itself
    EXPECT_EQ(Held(L)->ClassType(), TMyAddressList::StaticClass());
}

TEST_F(IndyWrappers, FamilyRowsReadPortsEnumerationsObjectsAndInOutValues)
{
    const struct {
        const char16_t* Code;
        TProviderResult Status;
        int32_t Value;
    } ints[] = {
        {u"MailPort(0)", sOk, 0},         {u"MailPort(65535)", sOk, 65535},
        {u"MailPort(-1)", eInvalidParameter, 0}, {u"MailPort(65536)", eInvalidParameter, 0},
        {u"MailPriority(258)", sOk, 2},   {u"MailPriority(2)", sOk, 2},
    };
    for (const auto& c : ints) {
        const auto a = Eval<int32_t>(c.Code);
        EXPECT_EQ(a.Status, c.Status) << U8(c.Code);
        if (c.Status == sOk) EXPECT_EQ(a.Value, c.Value) << U8(c.Code);
    }
    Run(u"L := TIdEMailAddressList.Create(N)");
    Run(u"O := TStringList.Create");
    EXPECT_TRUE(Eval<bool>(u"MailIsList(L)").Value);
    EXPECT_EQ(Eval<bool>(u"MailIsList(O)").Status, eInvalidParameter);

    Ticks = 0;
    EXPECT_EQ(Eval<int32_t>(u"MailSum(1, 'x', MailTick)").Status, eInvalidParameter);
    EXPECT_EQ(Ticks, 0);   // the third argument was never asked for
    EXPECT_EQ(Int(u"MailSum(1, 2, MailTick)"), 4);

    EXPECT_EQ(Error(u"L.MailSwap(P)"), "MailSwapProcedure: invalid value for parameter 2 (VAttachment: TIdMessagePart)");
    TBoxedValue nil;
    SetObject(nil, nullptr);
    Put(P, nil);
    Run(u"L.MailSwap(P)");
    EXPECT_EQ(P.RecValueStatus, sOk);
    EXPECT_EQ(Held(P), Held(L));
}

TEST_F(IndyWrappers, DestroyFreesWhatTheScriptMayFree)
{
    Run(u"L := TIdEMailAddressList.Create(N)");
    Run(u"A := L.Add");
    Run(u"A.MailDestroy");   // an item leaves its list
    EXPECT_EQ(Int(u"L.Count"), 0);
    EXPECT_FALSE(BoxedObjectIsAlive(A.RecValue));
    EXPECT_EQ(Error(u"A.MailDestroy"), "MailDestroyProcedure: could not acquire instance");
}

TEST_F(IndyWrappers, QualifiersStandWithTheirParents)
{
    // Found by name: the unit stood them up, not this test's requests.
    auto chain = [&](UnicodeStringView Name) {
        IdentReg::PRegistrationBaseRecord r = nullptr;
        if (!L_().Register.HashedFindDeep(nullptr, Name, IdentReg::TIdentifierRegister::IdentifierHash(Name), r)) return std::string("missing");
        std::string s;
        for (auto* q = reinterpret_cast<IdentReg::PClassRecord>(r); q; q = q->RecParent)
            s += (s.empty() ? "" : " ") + U8(q->RecBase.Identifier());
        return s;
    };
    EXPECT_EQ(chain(u"TIdSMTP"),
              "TIdSMTP TIdSMTPBase TIdMessageClient TIdExplicitTLSClient TIdTCPClientCustom TIdTCPConnection "
              "TIdComponent TIdBaseComponent TIdInitializerComponent TComponent TPersistent TObject");
    EXPECT_EQ(chain(u"TIdHeaderList"), "TIdHeaderList TStringList TStrings TPersistent TObject");
    EXPECT_EQ(chain(u"TIdEMailAddressList"), "TIdEMailAddressList TOwnedCollection TCollection TPersistent TObject");
    const struct {
        const char16_t* Name;
        const char* Chain;
    } others[] = {
        {u"TIdText", "TIdText TIdMessagePart TCollectionItem TPersistent TObject"},
        {u"TIdAttachment", "TIdAttachment TIdMessagePart TCollectionItem TPersistent TObject"},
        {u"TIdMessageParts", "TIdMessageParts TOwnedCollection TCollection TPersistent TObject"},
        {u"TIdMessage", "TIdMessage TIdBaseComponent TIdInitializerComponent TComponent TPersistent TObject"},
        {u"TIdMIMEBoundary", "TIdMIMEBoundary TObject"},
        {u"TIdReply", "TIdReply TPersistent TObject"},
        {u"TIdIOHandler", "TIdIOHandler TIdComponent TIdBaseComponent TIdInitializerComponent TComponent TPersistent TObject"},
        {u"TIdConnectionIntercept",
         "TIdConnectionIntercept TIdComponent TIdBaseComponent TIdInitializerComponent TComponent TPersistent TObject"},
        {u"TIdEMailAddressItem", "TIdEMailAddressItem TCollectionItem TPersistent TObject"},
        {u"TStream", "TStream TObject"},
    };
    for (const auto& c : others) EXPECT_EQ(chain(c.Name), c.Chain) << U8(c.Name);
    auto& t = L_().Cache;
    auto* items = static_cast<IdentReg::PPropertyRecord>(
        L_().Register.GetDefaultProperty(t.GetTIdEMailAddressList(TIdEMailAddressList::StaticClass())));
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(U8(items->RecBase.Identifier()), "Items");
}

}  // namespace
