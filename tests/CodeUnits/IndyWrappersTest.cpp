// The mail bindings as scripts reach them: address lists built, parsed,
// sorted and picked by domain; the Self, class and argument failures with
// the bindings' names; the argument rows of the family (ports,
// enumerations, object rows in another letter case, an in/out row) through
// rows of the test's own; the qualifiers the unit stands up; and every
// registration of the unit in its record's order.
#include "CodeUnits/IndyWrappers.h"

#include "IdentReg/RegistrationRecords.h"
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
    // The macro gives the class the metadata behind StaticClass, and the TCtor argument states the
    // constructor signature, a single TPersistent* owner, which has to match a constructor
    // inherited through the using declaration. Without its own class record the script could not
    // tell this class from its base when it calls Create.
    RTL_CLASS_DEF(TMyAddressList, TIdEMailAddressList, u"", Rtl::TCtor<Rtl::TPersistent*>)
public:
    using TIdEMailAddressList::TIdEMailAddressList;
};

// ---- rows of the test's own, over the family's readers ---------------------------------------

using namespace CodeUnits::UtilClassWrappers;

// Counts how often the MailTick body has run, which shows whether an argument was evaluated at
// all. It is a global because the row bodies are lambdas without captures, and it outlives a
// single test, so a test that relies on its value sets it to 0 first.
int Ticks = 0;

// Each row ties a script type name to its class and to a function that fetches the class qualifier
// from the library's cache. The member rows below refer to these types by name alone, so a type
// used for Self or for an object argument has to be listed here. The match ignores letter case:
// MailIsList asks for TIdEmailAddressList and is served by TIdEMailAddressList.
constexpr TWrappedType TestTypes[] = {
    {u"TObject", &Rtl::TObject::ClassInfo, [](auto& R) { return R.GetTObject(Rtl::TObject::StaticClass()); }},
    {u"TIdEMailAddressList", &TIdEMailAddressList::ClassInfo,
     [](auto& R) { return R.GetTIdEMailAddressList(TIdEMailAddressList::StaticClass()); }},
    {u"TIdMessagePart", &TIdMessagePart::ClassInfo,
     [](auto& R) { return R.GetTIdMessagePart(TIdMessagePart::StaticClass()); }},
};

// A row gives the member's kind, its script name, the binding name that shows up in error
// messages, the result type, the qualifier for object procedures, the argument rows and the body.
// The body runs after the arguments have been read and checked. It finds them in F.Rows by
// position and leaves its answer in F.Result. Where a SelfRow comes first it takes position 0, so
// in MailSwap the in/out argument is F.Rows[1].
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

// Joins the two tables into the one object that PartOf takes as a template argument, which is why
// the tables and this object are compile-time constants with static storage.
constexpr TUnitTables TestUnit{TestTypes, TestMembers};

// The fixture for the address list and argument tests. Its constructor declares eight script
// variables and registers the test's own member rows in the same library, so a script statement
// can mix the unit's members with MailPort, MailSwap and the others. The helpers run a statement,
// read a value, or bind a member directly when an argument is needed that is easier to build in
// C++.
struct IndyWrappers : TScriptVariables<8> {
    // The letters follow the order of the Declare call in the constructor, and the two have to
    // change together. The reference L hides the library member L inherited from the base, so code
    // in this fixture reaches the library through L_().
    TResultCache &L = Caches[0], &M = Caches[1], &A = Caches[2], &S = Caches[3], &O = Caches[4], &N = Caches[5],
                 &P = Caches[6], &V = Caches[7];

    IndyWrappers()
    {
        auto& t = L_().Cache;
        // Registers the derived class under its script name, so that TMyAddressList.Create can be
        // written in a script. The unit itself has no registration for it.
        L_().Register.GetClassQualifier(TMyAddressList::StaticClass(), u"TMyAddressList");
        auto* list = Type(t.GetTIdEMailAddressList(TIdEMailAddressList::StaticClass()));
        auto* item = Type(t.GetTIdEMailAddressItem(TIdEMailAddressItem::StaticClass()));
        auto* strings = Type(t.GetTStrings(Rtl::TStrings::StaticClass()));
        auto* object = Type(t.GetTObject(Rtl::TObject::StaticClass()));
        auto* part = Type(t.GetTIdMessagePart(TIdMessagePart::StaticClass()));
        // Names and types pair by position. P is typed as a message part while O, N and V are
        // plain TObject; the in/out test depends on that difference, because P has to refuse an
        // address list that V accepts.
        Declare({u"L", u"M", u"A", u"S", u"O", u"N", u"P", u"V"}, {list, list, item, strings, object, object, part, object});
        // N holds a nil object so that scripts can pass nil as an owner, as in
        // TIdEMailAddressList.Create(N), or as an argument that should be refused.
        TBoxedValue nil;
        SetObject(nil, nullptr);
        Put(N, nil);
        TRegInfo names;
        // Fill writes the member names into the record and Register then reads them from it, so
        // the order of the two calls matters. Both use the same table and the same count, taken
        // from the table itself, so a row added to TestMembers needs no change here.
        PartOf<TestUnit, std::size(TestMembers)>.Fill(names);
        PartOf<TestUnit, std::size(TestMembers)>.Register(L_().Register, L_().Cache, names, 0);
    }
    // Spells out the base class to get at the library, since inside this fixture a bare L means
    // the script variable.
    TLibrary& L_() { return TScriptVariables<8>::L; }
    // Runs one statement and gives the text of the exception it raised as UTF-8, ready to compare
    // with a plain string literal.
    std::string Error(const UnicodeString& Statement) { return U8(RaisedMessage([&] { Run(Statement); })); }
    int32_t Int(const UnicodeString& Expression)
    {
        // The status is checked before the value is handed back, and the expression is printed
        // with a failure. The check does not stop the test, so a failed read shows up here and
        // usually a second time in the caller's comparison.
        const auto a = Eval<int32_t>(Expression);
        EXPECT_EQ(a.Status, sOk) << U8(Expression);
        return a.Value;
    }
    // Reads the instance pointer straight out of the variable's cached box without running any
    // script, so a test can compare object identity or ask for the exact class.
    static Rtl::TObject* Held(const TResultCache& Cache) { return Cache.RecValue.VObject.Instance; }

    // The member Name of a class qualifier (a property's read), bound to Args (Self first).
    IPtr<ICodeElementServices> Member(void* Qualifier, UnicodeStringView Name, const std::vector<TArg>& Args,
                                      bool Property = false)
    {
        // Looks the name up below the given qualifier by its text and hash, and then binds the
        // registered class by hand. This makes it possible to pass a wrong Self, a wrong class or
        // an argument that answers with a chosen status. The result is bound but not yet run: the
        // caller triggers it by asking for a value or executing the process item, and that is
        // where a failure is raised.
        IdentReg::PRegistrationBaseRecord r = nullptr;
        EXPECT_TRUE(L_().Register.HashedFindDeep(static_cast<IdentReg::PRegistrationBaseRecord>(Qualifier), Name,
                                                 IdentReg::TIdentifierRegister::IdentifierHash(Name), r));
        CodeEval::TCodeElementServicesArray services;
        // The services go in by position, Self or the class first, in the order of the parameter
        // numbers that the error messages use.
        for (const TArg& a : Args) services.push_back(a.Provider.Query<ICodeElementServices>());
        // For a property the getter is bound. Setters are covered through script assignments
        // instead.
        if (Property) return IdentReg::As<IdentReg::TPropertyRecord>(r)->RecGetterClass->CreateBound(nullptr, nullptr, services);
        // Procedures and functions hang in a container that can hold several overloads. This takes
        // the first, which is enough for the members asked for here, each registered once.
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

    // Assigning the text replaces the item added before, so the count is 3 and not 4. Both a
    // semicolon and a comma separate addresses on input, except for the comma within quotes. On
    // output the separator is a comma and a blank, and the domain keeps the letter case it came
    // with.
    Run(u"L.EMailAddresses := 'b@y.com; \"Doe, J\" <j@X.org>, c@a.net'");
    EXPECT_EQ(Int(u"L.Count"), 3);
    const std::string three = "b@y.com, \"Doe, J\" <j@X.org>, c@a.net";
    EXPECT_EQ(Text(u"L.EMailAddresses"), three);
    Run(u"M := TIdEMailAddressList.Create(N)");
    // Writes the produced text into a second list and reads it back, which shows that the output
    // can be parsed again, quoted name included.
    Run(u"M.EMailAddresses := L.EMailAddresses");
    EXPECT_EQ(Text(u"M.EMailAddresses"), three);

    // Add returns the new item, so its property can be set in the same statement. The domain
    // differs from the X.org already in the list by letter case alone, which the sort and the
    // domain calls below depend on.
    Run(u"L.Add.Address := 'z@X.ORG'");
    Run(u"L.SortByDomain");
    // Domains compare without regard to case: a.net, then the two spellings of x.org, then y.com.
    // Were case to count, X.ORG and X.org would sort before a.net, since capitals have lower codes
    // than small letters.
    EXPECT_EQ(Text(u"L.EMailAddresses"), "c@a.net, \"Doe, J\" <j@X.org>, z@X.ORG, b@y.com");
    EXPECT_EQ(Text(u"L.Items[2].Address"), "z@X.ORG");
    Run(u"S := TStringList.Create");
    Run(u"L.GetDomains(S)");
    // The four addresses give three domains, because X.org and X.ORG count as one. The spelling
    // kept is that of the first in the sorted list.
    EXPECT_EQ(Text(u"S.CommaText"), "a.net,X.org,y.com");
    // Emptying S first makes the count of 4 below the result of FillTStrings alone, one line for
    // each address.
    Run(u"S.Clear");
    Run(u"L.FillTStrings(S)");
    EXPECT_EQ(Int(u"S.Count"), 4);
    Run(u"M.Clear");
    // The domain is given in small letters and still picks both spellings. M was cleared before,
    // so it holds just the two matches, in the order they have in L.
    Run(u"L.AddressesByDomain(M, 'x.org')");
    EXPECT_EQ(Text(u"M.EMailAddresses"), "\"Doe, J\" <j@X.org>, z@X.ORG");
    // AddItems appends to what is already there: the two picked addresses plus all four of L make
    // 6, with duplicates kept.
    Run(u"M.AddItems(L)");
    EXPECT_EQ(Int(u"M.Count"), 6);
}

TEST_F(IndyWrappers, RefusedArgumentsNameTheBindingAndLeaveTheListAlone)
{
    Run(u"L := TIdEMailAddressList.Create(N)");
    Run(u"M := TIdEMailAddressList.Create(N)");
    Run(u"A := L.Add");
    Run(u"A.Address := 'a@b'");
    // A string list is neither a string, an address item nor an address list, so this one object
    // is a wrong argument for each of the first four rows.
    Run(u"O := TStringList.Create");
    // Two kinds of refusal appear here. A value of the wrong type is stopped by the argument
    // check, whose message starts with the binding name and counts Self as parameter 1, so in
    // L.Items[0] := O the index is 2 and the value is 3. A nil passes that check and is refused by
    // the list or item itself, with a message that names no binding. The last row fails on the
    // index: one item is present, so 0 is the sole valid index.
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
    // The list is read after all seven failures, so a refusal that had changed or added an item
    // would show here.
    EXPECT_EQ(Text(u"L.EMailAddresses"), "a@b");
    // Reading with a bad index reports a status through Eval, where the assignments above raise a
    // message.
    EXPECT_EQ(Eval<Rtl::TObject*>(u"L.Items['x']").Status, eInvalidParameter);

    Run(u"M.Free");
    // M still holds its reference after Free, and the next call notices that the object is gone.
    // The message says that Self could not be obtained; the reason is kept apart and read through
    // LastCause.
    EXPECT_EQ(Error(u"M.SortByDomain"), "TIdEMailAddressListSortByDomainProcedure: could not acquire instance");
    EXPECT_EQ(TestSupport::LastCause(), "an object that was freed");

    // A string that converts with loss is refused like an unreadable one.
    TBoxedValue list, other;
    // The same list serves as Self and as the target. That does no harm, because the call is
    // refused at its third argument and its body does not run.
    SetObject(list, Held(L));
    SetObject(other, Held(L));
    auto* q = L_().Cache.GetTIdEMailAddressList(TIdEMailAddressList::StaticClass());
    // The third argument is a provider that answers with a conversion status in place of a string,
    // which is simpler to arrange here than from script text.
    auto call = Member(q, u"AddressesByDomain", {TArg(list), TArg(other), Status(sStringConversionDataLoss)});
    // The exception type is checked together with the text: a string that lost characters in
    // conversion ends in the same error as a value of the wrong type.
    EXPECT_EQ(U8(RaisedMessage<CodeEval::EInvalidParameterValue>([&] { call->GetProcessItem(false)->Execute(); })),
              "TIdEMailAddressListAddressesByDomainProcedure: invalid value for parameter 3 (ADomain: string)");
}

TEST_F(IndyWrappers, WrongSelfAndClassNameTheBindingAndBothClasses)
{
    // An address list is a real and living object, so the failure below comes from its class and
    // not from a missing or freed instance. It stays on the stack, since the getter is refused
    // before it could use it.
    TIdEMailAddressList list(nullptr);
    TBoxedValue self, cls;
    SetObject(self, &list);
    SetClass(cls, Rtl::TStringList::StaticClass());
    auto* item = L_().Cache.GetTIdEMailAddressItem(TIdEMailAddressItem::StaticClass());
    auto* lists = L_().Cache.GetTIdEMailAddressList(TIdEMailAddressList::StaticClass());
    // Binding the item's Address getter to a list succeeds. The class of Self is checked when the
    // value is asked for, so the exception is expected around Ask and not around this line.
    const auto read = Member(item, u"Address", {TArg(self)}, true)->GetValueProvider(false, bxVariant);
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Ask<UnicodeString>(read); })),
              "TIdEMailAddressItemGetAddressFunction: instance is of class \"TIdEMailAddressList\" instead of a "
              "subclass of \"TIdEMailAddressItem\"");
    TBoxedValue nil;
    SetObject(nil, nullptr);
    // A class function or constructor receives a class as its first argument in place of an
    // object. TStringList does not descend from TIdEMailAddressList, so the wording changes from
    // "instance is of class" to "class is", with both class names given again.
    const auto make = Member(lists, u"Create", {TArg(cls), TArg(nil)})->GetValueProvider(false, bxVariant);
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Ask<Rtl::TObject*>(make); })),
              "TIdEMailAddressListCreateFunction: class is \"TStringList\" instead of subclass of a \"TIdEMailAddressList\"");

    Run(u"L := TMyAddressList.Create(N)");   // a derived class builds itself
    // The constructor is registered for the base, yet the object has the class that was named in
    // the script. This shows that the binding builds from the class it receives and not from a
    // fixed one.
    EXPECT_EQ(Held(L)->ClassType(), TMyAddressList::StaticClass());
}

TEST_F(IndyWrappers, FamilyRowsReadPortsEnumerationsObjectsAndInOutValues)
{
    // Ports are checked against the range 0 to 65535 with both ends allowed, so -1 and 65536 are
    // the first values refused on either side. The enumeration row has no such check and keeps the
    // low byte: 258 is 256 + 2 and arrives as 2, the same as passing 2.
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
        // The value is compared just for the accepted rows. The 0 in a refused row is filler, as
        // there is no result to look at.
        if (c.Status == sOk) { EXPECT_EQ(a.Value, c.Value) << U8(c.Code); }
    }
    Run(u"L := TIdEMailAddressList.Create(N)");
    Run(u"O := TStringList.Create");
    // The argument row spells the type with a small m, TIdEmailAddressList, so a True answer means
    // the type was found regardless of letter case and the list was accepted as an instance of it.
    EXPECT_TRUE(Eval<bool>(u"MailIsList(L)").Value);
    EXPECT_EQ(Eval<bool>(u"MailIsList(O)").Status, eInvalidParameter);

    // Starts the shared counter from a known value, since both the check for 0 and the sum below
    // depend on it.
    Ticks = 0;
    // Arguments are read from left to right and reading stops at the first bad one. The 'x' fails
    // as the second integer, so MailTick is not evaluated and the counter stays at 0.
    EXPECT_EQ(Eval<int32_t>(u"MailSum(1, 'x', MailTick)").Status, eInvalidParameter);
    EXPECT_EQ(Ticks, 0);   // the third argument was never asked for
    // With good arguments MailTick runs once and answers 1, so the sum is 1 + 2 + 1 = 4.
    EXPECT_EQ(Int(u"MailSum(1, 2, MailTick)"), 4);

    // P has been declared but nothing has been stored in it. An in/out argument is read before the
    // body runs, so the empty variable is refused on the way in.
    EXPECT_EQ(Error(u"L.MailSwap(P)"), "MailSwapProcedure: invalid value for parameter 2 (VAttachment: TIdMessagePart)");
    TBoxedValue nil;
    SetObject(nil, nullptr);
    // A nil object is a value that can be read, so the next call gets past the argument check, and
    // the failure moves to the way back out.
    Put(P, nil);
    // What the row hands back goes into the variable as the variable takes
    // a value: a list is no message part, an object is.
    EXPECT_EQ(Error(u"L.MailSwap(P)"), "Could not retrieve a valid value");
    // The cause names both ends of the failed write, the parameter and the variable, and the class
    // found against the class needed.
    EXPECT_EQ(TestSupport::LastCause(), "parameter VAttachment to variable P: an object of class TIdEMailAddressList where "
                                        "an object of class TIdMessagePart is needed");
    // The failed write left the variable with the nil it had before the call.
    EXPECT_EQ(Held(P), nullptr);
    // V is declared as TObject, so the same call now succeeds: the body puts Self into the in/out
    // row, and the row is written back into V.
    Put(V, nil);
    Run(u"L.MailSwap(V)");
    EXPECT_EQ(V.RecValueStatus, sOk);
    // Both variables refer to one and the same list, not to a copy.
    EXPECT_EQ(Held(V), Held(L));
}

TEST_F(IndyWrappers, DestroyFreesWhatTheScriptMayFree)
{
    Run(u"L := TIdEMailAddressList.Create(N)");
    Run(u"A := L.Add");
    // The row's body is FreeSelf, so the script destroys the object it calls the member on. The
    // item is taken out of its list as it goes, which is why the count below drops from 1 to 0.
    Run(u"A.MailDestroy");   // an item leaves its list
    EXPECT_EQ(Int(u"L.Count"), 0);
    // The variable still holds its box after the object is gone, and the box can tell that its
    // object is dead. That is what lets the second MailDestroy fail with a message instead of
    // touching freed memory.
    EXPECT_FALSE(BoxedObjectIsAlive(A.RecValue));
    EXPECT_EQ(Error(u"A.MailDestroy"), "MailDestroyProcedure: could not acquire instance");
    EXPECT_EQ(TestSupport::LastCause(), "an object that was freed");
}

TEST_F(IndyWrappers, QualifiersStandWithTheirParents)
{
    // Found by name: the unit stood them up, not this test's requests.
    auto chain = [&](UnicodeStringView Name) {
        // A null qualifier searches the outermost scope, where the classes are registered by name.
        // An unknown name gives the word missing, which makes the comparison fail with a readable
        // text instead of following a null record.
        IdentReg::PRegistrationBaseRecord r = nullptr;
        if (!L_().Register.HashedFindDeep(nullptr, Name, IdentReg::TIdentifierRegister::IdentifierHash(Name), r)) return std::string("missing");
        std::string s;
        // Follows the parent links from the class up to TObject and joins the names with blanks,
        // the most derived first; TStream gives "TStream TObject". The cast is valid as long as a
        // class record begins with its RecBase part.
        for (auto* q = reinterpret_cast<IdentReg::PClassRecord>(r); q; q = q->RecParent)
            s += (s.empty() ? "" : " ") + U8(q->RecBase.Identifier());
        return s;
    };
    // The full client chain matters to scripts: a member registered on any of these ancestors,
    // such as Connected on TIdTCPConnection, is reached from a TIdSMTP variable through these
    // links.
    EXPECT_EQ(chain(u"TIdSMTP"),
              "TIdSMTP TIdSMTPBase TIdMessageClient TIdExplicitTLSClient TIdTCPClientCustom TIdTCPConnection "
              "TIdComponent TIdBaseComponent TIdInitializerComponent TComponent TPersistent TObject");
    EXPECT_EQ(chain(u"TIdHeaderList"), "TIdHeaderList TStringList TStrings TPersistent TObject");
    EXPECT_EQ(chain(u"TIdEMailAddressList"), "TIdEMailAddressList TOwnedCollection TCollection TPersistent TObject");
    // TIdMessage hangs directly below TIdBaseComponent and not below TIdComponent, unlike the
    // handler and intercept classes. The property Version is registered on TIdBaseComponent, so it
    // reaches all of them.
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
    // The default property is what lets a script leave out the property name and write an index
    // straight after the list.
    auto* items = static_cast<IdentReg::PPropertyRecord>(
        L_().Register.GetDefaultProperty(t.GetTIdEMailAddressList(TIdEMailAddressList::StaticClass())));
    // Stops the test here, because the next line reads through the pointer.
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(U8(items->RecBase.Identifier()), "Items");
}

// ---- the unit as a whole ---------------------------------------------------------------------

// A property registration.
constexpr auto Prop = static_cast<IdentReg::TProcedureType>(255);
using IdentReg::ptConstructor;
using IdentReg::ptObjectProcedure;
using IdentReg::ptObjectFunction;
using IdentReg::ptClassFunction;

// One expected registration: the record field that carries the member's name, where the member is
// registered, and what its record should contain. The table of these rows is compared with a
// freshly built library, so adding, removing or moving a member in the unit means doing the same
// in the table. The rows have to stand in the order of the record's fields.
struct TUnitRow {
    // A pointer to member, so that a row can give both the text stored in its field and the
    // address of that field. The address is what proves the order.
    UnicodeString CodeUnits::IndyWrappers::TRegInfo::*Field;
    const char16_t* Type;         // the qualifier
    // A name may occur more than once for the same qualifier. Connect has three rows on
    // TIdTCPClientCustom, told apart by their field, binding and row count.
    const char16_t* Name;
    // Chooses which half of the comparison applies. The value Prop marks a property, which has its
    // own record type with a getter and a setter; any other value has to equal the procedure type
    // stored with the overload.
    IdentReg::TProcedureType Kind;
    const char16_t* Binding;      // a property's getter
    // An empty text stands for a property record without a setter class, and for a procedure or
    // function the field is not looked at.
    const char16_t* Setter;       // empty: read-only
    // For overloads this number also serves as the key that finds the right record: Disconnect
    // with 1 and Disconnect with 2 are separate entries. For properties it counts Self and the
    // index values but not the value being written, so Values has 2 and Params, with its two
    // indexes, has 3.
    int32_t Rows;                 // Self included; a property's index rows too
    // This is the name under which the registry knows the type, which may differ from the one in
    // an error message: strings appear as UnicodeString, the Port properties as Variant, and the
    // Priority and Encoding properties as Int32.
    const char16_t* ResultType;   // the registered type's name; empty: none (procedures, constructors)
};

using R = CodeUnits::IndyWrappers::TRegInfo;

// clang-format off
const TUnitRow UnitRows[] = {
    {&R::RecIdEMailAddressItemAddressIdentifier, u"TIdEMailAddressItem", u"Address", Prop, u"TIdEMailAddressItemGetAddressFunction", u"TIdEMailAddressItemSetAddressProcedure", 1, u"UnicodeString"},
    {&R::RecIdEMailAddressItemNameIdentifier, u"TIdEMailAddressItem", u"Name", Prop, u"TIdEMailAddressItemGetNameFunction", u"TIdEMailAddressItemSetNameProcedure", 1, u"UnicodeString"},
    {&R::RecIdEMailAddressItemTextIdentifier, u"TIdEMailAddressItem", u"Text", Prop, u"TIdEMailAddressItemGetTextFunction", u"TIdEMailAddressItemSetTextProcedure", 1, u"UnicodeString"},
    {&R::RecIdEMailAddressItemDomainIdentifier, u"TIdEMailAddressItem", u"Domain", Prop, u"TIdEMailAddressItemGetDomainFunction", u"TIdEMailAddressItemSetDomainProcedure", 1, u"UnicodeString"},
    {&R::RecIdEMailAddressItemUserIdentifier, u"TIdEMailAddressItem", u"User", Prop, u"TIdEMailAddressItemGetUserFunction", u"TIdEMailAddressItemSetUserProcedure", 1, u"UnicodeString"},
    {&R::RecIdEMailAddressListCreateIdentifier, u"TIdEMailAddressList", u"Create", ptConstructor, u"TIdEMailAddressListCreateFunction", u"", 2, u""},
    {&R::RecIdEMailAddressListFillTStringsIdentifier, u"TIdEMailAddressList", u"FillTStrings", ptObjectProcedure, u"TIdEMailAddressListFillTStringsProcedure", u"", 2, u""},
    {&R::RecIdEMailAddressListAddIdentifier, u"TIdEMailAddressList", u"Add", ptObjectFunction, u"TIdEMailAddressListAddFunction", u"", 1, u"TIdEMailAddressItem"},
    {&R::RecIdEMailAddressListAddItemsIdentifier, u"TIdEMailAddressList", u"AddItems", ptObjectProcedure, u"TIdEMailAddressListAddItemsProcedure", u"", 2, u""},
    {&R::RecIdEMailAddressListGetDomainsIdentifier, u"TIdEMailAddressList", u"GetDomains", ptObjectProcedure, u"TIdEMailAddressListGetDomainsProcedure", u"", 2, u""},
    {&R::RecIdEMailAddressListSortByDomainIdentifier, u"TIdEMailAddressList", u"SortByDomain", ptObjectProcedure, u"TIdEMailAddressListSortByDomainProcedure", u"", 1, u""},
    {&R::RecIdEMailAddressListAddressesByDomainIdentifier, u"TIdEMailAddressList", u"AddressesByDomain", ptObjectProcedure, u"TIdEMailAddressListAddressesByDomainProcedure", u"", 3, u""},
    {&R::RecIdEMailAddressListItemsIdentifier, u"TIdEMailAddressList", u"Items", Prop, u"TIdEMailAddressListGetItemsFunction", u"TIdEMailAddressListSetItemsProcedure", 2, u"TIdEMailAddressItem"},
    {&R::RecIdEMailAddressListEMailAddressesIdentifier, u"TIdEMailAddressList", u"EMailAddresses", Prop, u"TIdEMailAddressListGetEMailAddressesFunction", u"TIdEMailAddressListSetEMailAddressesProcedure", 1, u"UnicodeString"},
    {&R::RecIdBaseComponentVersionIdentifier, u"TIdBaseComponent", u"Version", Prop, u"TIdBaseComponentGetVersionFunction", u"", 1, u"UnicodeString"},
    {&R::RecIdMessagePartCreateIdentifier, u"TIdMessagePart", u"Create", ptConstructor, u"TIdMessagePartCreateFunction", u"", 2, u""},
    {&R::RecIdMessagePartDestroyIdentifier, u"TIdMessagePart", u"Destroy", ptObjectProcedure, u"TIdMessagePartDestroyProcedure", u"", 1, u""},
    {&R::RecIdMessagePartAssignIdentifier, u"TIdMessagePart", u"Assign", ptObjectProcedure, u"TIdMessagePartAssignProcedure", u"", 2, u""},
    {&R::RecIdMessagePartGetCharSetIdentifier, u"TIdMessagePart", u"GetCharSet", ptObjectFunction, u"TIdMessagePartGetCharSetFunction", u"", 2, u"UnicodeString"},
    {&R::RecIdMessagePartResolveContentTypeIdentifier, u"TIdMessagePart", u"ResolveContentType", ptObjectFunction, u"TIdMessagePartResolveContentTypeFunction", u"", 2, u"UnicodeString"},
    {&R::RecIdMessagePartPartTypeIdentifier, u"TIdMessagePart", u"PartType", ptClassFunction, u"TIdMessagePartPartTypeFunction", u"", 1, u"Int32"},
    {&R::RecIdMessagePartIsEncodedIdentifier, u"TIdMessagePart", u"IsEncoded", Prop, u"TIdMessagePartGetIsEncodedFunction", u"", 1, u"Boolean"},
    {&R::RecIdMessagePartMessagePartsIdentifier, u"TIdMessagePart", u"MessageParts", Prop, u"TIdMessagePartGetMessagePartsFunction", u"", 1, u"Variant"},
    {&R::RecIdMessagePartOwnerMessageIdentifier, u"TIdMessagePart", u"OwnerMessage", Prop, u"TIdMessagePartGetOwnerMessageFunction", u"", 1, u"TPersistent"},
    {&R::RecIdMessagePartHeadersIdentifier, u"TIdMessagePart", u"Headers", Prop, u"TIdMessagePartGetHeadersFunction", u"", 1, u"TIdHeaderList"},
    {&R::RecIdMessagePartCharSetIdentifier, u"TIdMessagePart", u"CharSet", Prop, u"TIdMessagePartGetCharSetFunction01", u"TIdMessagePartSetCharSetProcedure", 1, u"UnicodeString"},
    {&R::RecIdMessagePartContentDescriptionIdentifier, u"TIdMessagePart", u"ContentDescription", Prop, u"TIdMessagePartGetContentDescriptionFunction", u"TIdMessagePartSetContentDescriptionProcedure", 1, u"UnicodeString"},
    {&R::RecIdMessagePartContentDispositionIdentifier, u"TIdMessagePart", u"ContentDisposition", Prop, u"TIdMessagePartGetContentDispositionFunction", u"TIdMessagePartSetContentDispositionProcedure", 1, u"UnicodeString"},
    {&R::RecIdMessagePartContentIDIdentifier, u"TIdMessagePart", u"ContentID", Prop, u"TIdMessagePartGetContentIDFunction", u"TIdMessagePartSetContentIDProcedure", 1, u"UnicodeString"},
    {&R::RecIdMessagePartContentLocationIdentifier, u"TIdMessagePart", u"ContentLocation", Prop, u"TIdMessagePartGetContentLocationFunction", u"TIdMessagePartSetContentLocationProcedure", 1, u"UnicodeString"},
    {&R::RecIdMessagePartContentTransferIdentifier, u"TIdMessagePart", u"ContentTransfer", Prop, u"TIdMessagePartGetContentTransferFunction", u"TIdMessagePartSetContentTransferProcedure", 1, u"UnicodeString"},
    {&R::RecIdMessagePartContentTypeIdentifier, u"TIdMessagePart", u"ContentType", Prop, u"TIdMessagePartGetContentTypeFunction", u"TIdMessagePartSetContentTypeProcedure", 1, u"UnicodeString"},
    {&R::RecIdMessagePartExtraHeadersIdentifier, u"TIdMessagePart", u"ExtraHeaders", Prop, u"TIdMessagePartGetExtraHeadersFunction", u"TIdMessagePartSetExtraHeadersProcedure", 1, u"TIdHeaderList"},
    {&R::RecIdMessagePartFileNameIdentifier, u"TIdMessagePart", u"FileName", Prop, u"TIdMessagePartGetFileNameFunction", u"TIdMessagePartSetFileNameProcedure", 1, u"UnicodeString"},
    {&R::RecIdMessagePartNameIdentifier, u"TIdMessagePart", u"Name", Prop, u"TIdMessagePartGetNameFunction", u"TIdMessagePartSetNameProcedure", 1, u"UnicodeString"},
    {&R::RecIdMessagePartParentPartIdentifier, u"TIdMessagePart", u"ParentPart", Prop, u"TIdMessagePartGetParentPartFunction", u"TIdMessagePartSetParentPartProcedure", 1, u"Int32"},
    {&R::RecIdAttachmentLoadFromFileIdentifier, u"TIdAttachment", u"LoadFromFile", ptObjectProcedure, u"TIdAttachmentLoadFromFileProcedure", u"", 2, u""},
    {&R::RecIdAttachmentLoadFromStreamIdentifier, u"TIdAttachment", u"LoadFromStream", ptObjectProcedure, u"TIdAttachmentLoadFromStreamProcedure", u"", 2, u""},
    {&R::RecIdAttachmentSaveToFileIdentifier, u"TIdAttachment", u"SaveToFile", ptObjectProcedure, u"TIdAttachmentSaveToFileProcedure", u"", 2, u""},
    {&R::RecIdAttachmentSaveToStreamIdentifier, u"TIdAttachment", u"SaveToStream", ptObjectProcedure, u"TIdAttachmentSaveToStreamProcedure", u"", 2, u""},
    {&R::RecIdAttachmentPartTypeIdentifier, u"TIdAttachment", u"PartType", ptClassFunction, u"TIdAttachmentPartTypeFunction", u"", 1, u"Int32"},
    {&R::RecIdHeaderListAddStringsIdentifier, u"TIdHeaderList", u"AddStrings", ptObjectProcedure, u"TIdHeaderListAddStringsProcedure", u"", 2, u""},
    {&R::RecIdHeaderListAddStdValuesIdentifier, u"TIdHeaderList", u"AddStdValues", ptObjectProcedure, u"TIdHeaderListAddStdValuesProcedure", u"", 2, u""},
    {&R::RecIdHeaderListAddValueIdentifier, u"TIdHeaderList", u"AddValue", ptObjectProcedure, u"TIdHeaderListAddValueProcedure", u"", 3, u""},
    {&R::RecIdHeaderListConvertToStdValuesIdentifier, u"TIdHeaderList", u"ConvertToStdValues", ptObjectProcedure, u"TIdHeaderListConvertToStdValuesProcedure", u"", 2, u""},
    {&R::RecIdHeaderListCreateIdentifier, u"TIdHeaderList", u"Create", ptConstructor, u"TIdHeaderListCreateFunction", u"", 2, u""},
    {&R::RecIdHeaderListExtractIdentifier, u"TIdHeaderList", u"Extract", ptObjectProcedure, u"TIdHeaderListExtractProcedure", u"", 3, u""},
    {&R::RecIdHeaderListIndexOfNameIdentifier, u"TIdHeaderList", u"IndexOfName", ptObjectFunction, u"TIdHeaderListIndexOfNameFunction", u"", 2, u"Int32"},
    {&R::RecIdHeaderListNamesIdentifier, u"TIdHeaderList", u"Names", Prop, u"TIdHeaderListGetNamesFunction", u"", 2, u"UnicodeString"},
    {&R::RecIdHeaderListValuesIdentifier, u"TIdHeaderList", u"Values", Prop, u"TIdHeaderListGetValuesFunction", u"TIdHeaderListSetValuesProcedure", 2, u"UnicodeString"},
    {&R::RecIdHeaderListParamsIdentifier, u"TIdHeaderList", u"Params", Prop, u"TIdHeaderListGetParamsFunction", u"TIdHeaderListSetParamsProcedure", 3, u"UnicodeString"},
    {&R::RecIdHeaderListAllParamsIdentifier, u"TIdHeaderList", u"AllParams", Prop, u"TIdHeaderListGetAllParamsFunction", u"TIdHeaderListSetAllParamsProcedure", 2, u"UnicodeString"},
    {&R::RecIdHeaderListNameValueSeparatorIdentifier, u"TIdHeaderList", u"NameValueSeparator", Prop, u"TIdHeaderListGetNameValueSeparatorFunction", u"TIdHeaderListSetNameValueSeparatorProcedure", 1, u"UnicodeString"},
    {&R::RecIdHeaderListUnfoldLinesIdentifier, u"TIdHeaderList", u"UnfoldLines", Prop, u"TIdHeaderListGetUnfoldLinesFunction", u"TIdHeaderListSetUnfoldLinesProcedure", 1, u"Boolean"},
    {&R::RecIdHeaderListFoldLinesIdentifier, u"TIdHeaderList", u"FoldLines", Prop, u"TIdHeaderListGetFoldLinesFunction", u"TIdHeaderListSetFoldLinesProcedure", 1, u"Boolean"},
    {&R::RecIdHeaderListFoldLengthIdentifier, u"TIdHeaderList", u"FoldLength", Prop, u"TIdHeaderListGetFoldLengthFunction", u"TIdHeaderListSetFoldLengthProcedure", 1, u"Int32"},
    {&R::RecIdMIMEBoundaryCreateIdentifier, u"TIdMIMEBoundary", u"Create", ptConstructor, u"TIdMIMEBoundaryCreateFunction", u"", 1, u""},
    {&R::RecIdMIMEBoundaryPushIdentifier, u"TIdMIMEBoundary", u"Push", ptObjectProcedure, u"TIdMIMEBoundaryPushProcedure", u"", 3, u""},
    {&R::RecIdMIMEBoundaryPopIdentifier, u"TIdMIMEBoundary", u"Pop", ptObjectProcedure, u"TIdMIMEBoundaryPopProcedure", u"", 1, u""},
    {&R::RecIdMIMEBoundaryClearIdentifier, u"TIdMIMEBoundary", u"Clear", ptObjectProcedure, u"TIdMIMEBoundaryClearProcedure", u"", 1, u""},
    {&R::RecIdMIMEBoundaryCountIdentifier, u"TIdMIMEBoundary", u"Count", ptObjectFunction, u"TIdMIMEBoundaryCountFunction", u"", 1, u"Int32"},
    {&R::RecIdMIMEBoundaryBoundaryIdentifier, u"TIdMIMEBoundary", u"Boundary", Prop, u"TIdMIMEBoundaryGetBoundaryFunction", u"", 1, u"UnicodeString"},
    {&R::RecIdMIMEBoundaryParentPartIdentifier, u"TIdMIMEBoundary", u"ParentPart", Prop, u"TIdMIMEBoundaryGetParentPartFunction", u"", 1, u"Int32"},
    {&R::RecIdMessagePartsAddIdentifier, u"TIdMessageParts", u"Add", ptObjectFunction, u"TIdMessagePartsAddFunction", u"", 1, u"TIdMessagePart"},
    {&R::RecIdMessagePartsCountPartsIdentifier, u"TIdMessageParts", u"CountParts", ptObjectProcedure, u"TIdMessagePartsCountPartsProcedure", u"", 1, u""},
    {&R::RecIdMessagePartsCreateIdentifier, u"TIdMessageParts", u"Create", ptConstructor, u"TIdMessagePartsCreateFunction", u"", 2, u""},
    {&R::RecIdMessagePartsAttachmentCountIdentifier, u"TIdMessageParts", u"AttachmentCount", Prop, u"TIdMessagePartsGetAttachmentCountFunction", u"", 1, u"Int32"},
    {&R::RecIdMessagePartsAttachmentEncodingIdentifier, u"TIdMessageParts", u"AttachmentEncoding", Prop, u"TIdMessagePartsGetAttachmentEncodingFunction", u"TIdMessagePartsSetAttachmentEncodingProcedure", 1, u"UnicodeString"},
    {&R::RecIdMessagePartsItemsIdentifier, u"TIdMessageParts", u"Items", Prop, u"TIdMessagePartsGetItemsFunction", u"TIdMessagePartsSetItemsProcedure", 2, u"TIdMessagePart"},
    {&R::RecIdMessagePartsMessageEncoderInfoIdentifier, u"TIdMessageParts", u"MessageEncoderInfo", Prop, u"TIdMessagePartsGetMessageEncoderInfoFunction", u"", 1, u"TObject"},
    {&R::RecIdMessagePartsOwnerMessageIdentifier, u"TIdMessageParts", u"OwnerMessage", Prop, u"TIdMessagePartsGetOwnerMessageFunction", u"", 1, u"TPersistent"},
    {&R::RecIdMessagePartsRelatedPartCountIdentifier, u"TIdMessageParts", u"RelatedPartCount", Prop, u"TIdMessagePartsGetRelatedPartCountFunction", u"", 1, u"Int32"},
    {&R::RecIdMessagePartsTextPartCountIdentifier, u"TIdMessageParts", u"TextPartCount", Prop, u"TIdMessagePartsGetTextPartCountFunction", u"", 1, u"Int32"},
    {&R::RecIdTextCreateIdentifier, u"TIdText", u"Create", ptConstructor, u"TIdTextCreateFunction", u"", 3, u""},
    {&R::RecIdTextIsBodyEncodingRequiredIdentifier, u"TIdText", u"IsBodyEncodingRequired", ptObjectFunction, u"TIdTextIsBodyEncodingRequiredFunction", u"", 1, u"Boolean"},
    {&R::RecIdTextBodyIdentifier, u"TIdText", u"Body", Prop, u"TIdTextGetBodyFunction", u"TIdTextSetBodyProcedure", 1, u"TStrings"},
    {&R::RecIdMessageAddHeaderIdentifier, u"TIdMessage", u"AddHeader", ptObjectProcedure, u"TIdMessageAddHeaderProcedure", u"", 2, u""},
    {&R::RecIdMessageClearIdentifier, u"TIdMessage", u"Clear", ptObjectProcedure, u"TIdMessageClearProcedure", u"", 1, u""},
    {&R::RecIdMessageClearBodyIdentifier, u"TIdMessage", u"ClearBody", ptObjectProcedure, u"TIdMessageClearBodyProcedure", u"", 1, u""},
    {&R::RecIdMessageClearHeaderIdentifier, u"TIdMessage", u"ClearHeader", ptObjectProcedure, u"TIdMessageClearHeaderProcedure", u"", 1, u""},
    {&R::RecIdMessageGenerateHeaderIdentifier, u"TIdMessage", u"GenerateHeader", ptObjectProcedure, u"TIdMessageGenerateHeaderProcedure", u"", 1, u""},
    {&R::RecIdMessageIsBodyEncodingRequiredIdentifier, u"TIdMessage", u"IsBodyEncodingRequired", ptObjectFunction, u"TIdMessageIsBodyEncodingRequiredFunction", u"", 1, u"Boolean"},
    {&R::RecIdMessageIsBodyEmptyIdentifier, u"TIdMessage", u"IsBodyEmpty", ptObjectFunction, u"TIdMessageIsBodyEmptyFunction", u"", 1, u"Boolean"},
    {&R::RecIdMessageLoadFromFileIdentifier, u"TIdMessage", u"LoadFromFile", ptObjectProcedure, u"TIdMessageLoadFromFileProcedure", u"", 3, u""},
    {&R::RecIdMessageLoadFromStreamIdentifier, u"TIdMessage", u"LoadFromStream", ptObjectProcedure, u"TIdMessageLoadFromStreamProcedure", u"", 3, u""},
    {&R::RecIdMessageProcessHeadersIdentifier, u"TIdMessage", u"ProcessHeaders", ptObjectProcedure, u"TIdMessageProcessHeadersProcedure", u"", 1, u""},
    {&R::RecIdMessageSaveToFileIdentifier, u"TIdMessage", u"SaveToFile", ptObjectProcedure, u"TIdMessageSaveToFileProcedure", u"", 3, u""},
    {&R::RecIdMessageSaveToStreamIdentifier, u"TIdMessage", u"SaveToStream", ptObjectProcedure, u"TIdMessageSaveToStreamProcedure", u"", 3, u""},
    {&R::RecIdMessageDoCreateAttachmentIdentifier, u"TIdMessage", u"DoCreateAttachment", ptObjectProcedure, u"TIdMessageDoCreateAttachmentProcedure", u"", 3, u""},
    {&R::RecIdMessageIsEncodedIdentifier, u"TIdMessage", u"IsEncoded", Prop, u"TIdMessageGetIsEncodedFunction", u"TIdMessageSetIsEncodedProcedure", 1, u"Boolean"},
    {&R::RecIdMessageMsgIdIdentifier, u"TIdMessage", u"MsgId", Prop, u"TIdMessageGetMsgIdFunction", u"TIdMessageSetMsgIdProcedure", 1, u"UnicodeString"},
    {&R::RecIdMessageHeadersIdentifier, u"TIdMessage", u"Headers", Prop, u"TIdMessageGetHeadersFunction", u"TIdMessageSetHeadersProcedure", 1, u"TIdHeaderList"},
    {&R::RecIdMessageMessagePartsIdentifier, u"TIdMessage", u"MessageParts", Prop, u"TIdMessageGetMessagePartsFunction", u"", 1, u"TIdMessageParts"},
    {&R::RecIdMessageMIMEBoundaryIdentifier, u"TIdMessage", u"MIMEBoundary", Prop, u"TIdMessageGetMIMEBoundaryFunction", u"", 1, u"TIdMIMEBoundary"},
    {&R::RecIdMessageUIDIdentifier, u"TIdMessage", u"UID", Prop, u"TIdMessageGetUIDFunction", u"TIdMessageSetUIDProcedure", 1, u"UnicodeString"},
    {&R::RecIdMessageIsMsgSinglePartMimeIdentifier, u"TIdMessage", u"IsMsgSinglePartMime", Prop, u"TIdMessageGetIsMsgSinglePartMimeFunction", u"TIdMessageSetIsMsgSinglePartMimeProcedure", 1, u"Boolean"},
    {&R::RecIdMessageAttachmentEncodingIdentifier, u"TIdMessage", u"AttachmentEncoding", Prop, u"TIdMessageGetAttachmentEncodingFunction", u"TIdMessageSetAttachmentEncodingProcedure", 1, u"UnicodeString"},
    {&R::RecIdMessageBodyIdentifier, u"TIdMessage", u"Body", Prop, u"TIdMessageGetBodyFunction", u"TIdMessageSetBodyProcedure", 1, u"TStrings"},
    {&R::RecIdMessageBccListIdentifier, u"TIdMessage", u"BccList", Prop, u"TIdMessageGetBccListFunction", u"TIdMessageSetBccListProcedure", 1, u"TIdEMailAddressList"},
    {&R::RecIdMessageCharSetIdentifier, u"TIdMessage", u"CharSet", Prop, u"TIdMessageGetCharSetFunction", u"TIdMessageSetCharSetProcedure", 1, u"UnicodeString"},
    {&R::RecIdMessageCCListIdentifier, u"TIdMessage", u"CCList", Prop, u"TIdMessageGetCCListFunction", u"TIdMessageSetCCListProcedure", 1, u"TIdEMailAddressList"},
    {&R::RecIdMessageContentTypeIdentifier, u"TIdMessage", u"ContentType", Prop, u"TIdMessageGetContentTypeFunction", u"TIdMessageSetContentTypeProcedure", 1, u"UnicodeString"},
    {&R::RecIdMessageContentTransferEncodingIdentifier, u"TIdMessage", u"ContentTransferEncoding", Prop, u"TIdMessageGetContentTransferEncodingFunction", u"TIdMessageSetContentTransferEncodingProcedure", 1, u"UnicodeString"},
    {&R::RecIdMessageContentDispositionIdentifier, u"TIdMessage", u"ContentDisposition", Prop, u"TIdMessageGetContentDispositionFunction", u"TIdMessageSetContentDispositionProcedure", 1, u"UnicodeString"},
    {&R::RecIdMessageDateIdentifier, u"TIdMessage", u"Date", Prop, u"TIdMessageGetDateFunction", u"TIdMessageSetDateProcedure", 1, u"Extended"},
    {&R::RecIdMessageEncodingIdentifier, u"TIdMessage", u"Encoding", Prop, u"TIdMessageGetEncodingFunction", u"TIdMessageSetEncodingProcedure", 1, u"Int32"},
    {&R::RecIdMessageExtraHeadersIdentifier, u"TIdMessage", u"ExtraHeaders", Prop, u"TIdMessageGetExtraHeadersFunction", u"TIdMessageSetExtraHeadersProcedure", 1, u"TIdHeaderList"},
    {&R::RecIdMessageFromListIdentifier, u"TIdMessage", u"FromList", Prop, u"TIdMessageGetFromListFunction", u"TIdMessageSetFromListProcedure", 1, u"TIdEMailAddressList"},
    {&R::RecIdMessageFromIdentifier, u"TIdMessage", u"From", Prop, u"TIdMessageGetFromFunction", u"TIdMessageSetFromProcedure", 1, u"TIdEMailAddressItem"},
    {&R::RecIdMessageNewsGroupsIdentifier, u"TIdMessage", u"NewsGroups", Prop, u"TIdMessageGetNewsGroupsFunction", u"TIdMessageSetNewsGroupsProcedure", 1, u"TStrings"},
    {&R::RecIdMessageNoEncodeIdentifier, u"TIdMessage", u"NoEncode", Prop, u"TIdMessageGetNoEncodeFunction", u"TIdMessageSetNoEncodeProcedure", 1, u"Boolean"},
    {&R::RecIdMessageNoDecodeIdentifier, u"TIdMessage", u"NoDecode", Prop, u"TIdMessageGetNoDecodeFunction", u"TIdMessageSetNoDecodeProcedure", 1, u"Boolean"},
    {&R::RecIdMessageOrganizationIdentifier, u"TIdMessage", u"Organization", Prop, u"TIdMessageGetOrganizationFunction", u"TIdMessageSetOrganizationProcedure", 1, u"UnicodeString"},
    {&R::RecIdMessagePriorityIdentifier, u"TIdMessage", u"Priority", Prop, u"TIdMessageGetPriorityFunction", u"TIdMessageSetPriorityProcedure", 1, u"Int32"},
    {&R::RecIdMessageReceiptRecipientIdentifier, u"TIdMessage", u"ReceiptRecipient", Prop, u"TIdMessageGetReceiptRecipientFunction", u"TIdMessageSetReceiptRecipientProcedure", 1, u"TIdEMailAddressItem"},
    {&R::RecIdMessageRecipientsIdentifier, u"TIdMessage", u"Recipients", Prop, u"TIdMessageGetRecipientsFunction", u"TIdMessageSetRecipientsProcedure", 1, u"TIdEMailAddressList"},
    {&R::RecIdMessageReferencesIdentifier, u"TIdMessage", u"References", Prop, u"TIdMessageGetReferencesFunction", u"TIdMessageSetReferencesProcedure", 1, u"UnicodeString"},
    {&R::RecIdMessageInReplyToIdentifier, u"TIdMessage", u"InReplyTo", Prop, u"TIdMessageGetInReplyToFunction", u"TIdMessageSetInReplyToProcedure", 1, u"UnicodeString"},
    {&R::RecIdMessageReplyToIdentifier, u"TIdMessage", u"ReplyTo", Prop, u"TIdMessageGetReplyToFunction", u"TIdMessageSetReplyToProcedure", 1, u"TIdEMailAddressList"},
    {&R::RecIdMessageSubjectIdentifier, u"TIdMessage", u"Subject", Prop, u"TIdMessageGetSubjectFunction", u"TIdMessageSetSubjectProcedure", 1, u"UnicodeString"},
    {&R::RecIdMessageSenderIdentifier, u"TIdMessage", u"Sender", Prop, u"TIdMessageGetSenderFunction", u"TIdMessageSetSenderProcedure", 1, u"TIdEMailAddressItem"},
    {&R::RecIdMessageUseNowForDateIdentifier, u"TIdMessage", u"UseNowForDate", Prop, u"TIdMessageGetUseNowForDateFunction", u"TIdMessageSetUseNowForDateProcedure", 1, u"Boolean"},
    {&R::RecIdMessageLastGeneratedHeadersIdentifier, u"TIdMessage", u"LastGeneratedHeaders", Prop, u"TIdMessageGetLastGeneratedHeadersFunction", u"", 1, u"TIdHeaderList"},
    {&R::RecIdMessageConvertPreambleIdentifier, u"TIdMessage", u"ConvertPreamble", Prop, u"TIdMessageGetConvertPreambleFunction", u"TIdMessageSetConvertPreambleProcedure", 1, u"Boolean"},
    {&R::RecIdMessageExceptionOnBlockedAttachmentsIdentifier, u"TIdMessage", u"ExceptionOnBlockedAttachments", Prop, u"TIdMessageGetExceptionOnBlockedAttachmentsFunction", u"TIdMessageSetExceptionOnBlockedAttachmentsProcedure", 1, u"Boolean"},
    {&R::RecIdMessageAttachmentTempDirectoryIdentifier, u"TIdMessage", u"AttachmentTempDirectory", Prop, u"TIdMessageGetAttachmentTempDirectoryFunction", u"TIdMessageSetAttachmentTempDirectoryProcedure", 1, u"UnicodeString"},
    {&R::RecIdTCPConnectionCreateIOHandlerIdentifier, u"TIdTCPConnection", u"CreateIOHandler", ptObjectProcedure, u"TIdTCPConnectionCreateIOHandlerProcedure", u"", 2, u""},
    {&R::RecIdTCPConnectionCheckForGracefulDisconnectIdentifier, u"TIdTCPConnection", u"CheckForGracefulDisconnect", ptObjectProcedure, u"TIdTCPConnectionCheckForGracefulDisconnectProcedure", u"", 2, u""},
    {&R::RecIdTCPConnectionCheckResponseIdentifier, u"TIdTCPConnection", u"CheckResponse", ptObjectFunction, u"TIdTCPConnectionCheckResponseFunction", u"", 3, u"UnicodeString"},
    {&R::RecIdTCPConnectionConnectedIdentifier, u"TIdTCPConnection", u"Connected", ptObjectFunction, u"TIdTCPConnectionConnectedFunction", u"", 1, u"Boolean"},
    {&R::RecIdTCPConnectionDestroyIdentifier, u"TIdTCPConnection", u"Destroy", ptObjectProcedure, u"TIdTCPConnectionDestroyProcedure", u"", 1, u""},
    {&R::RecIdTCPConnectionDisconnectIdentifier, u"TIdTCPConnection", u"Disconnect", ptObjectProcedure, u"TIdTCPConnectionDisconnectProcedure", u"", 1, u""},
    {&R::RecIdTCPConnectionDisconnectIdentifier01, u"TIdTCPConnection", u"Disconnect", ptObjectProcedure, u"TIdTCPConnectionDisconnectProcedure01", u"", 2, u""},
    {&R::RecIdTCPConnectionDisconnectNotifyPeerIdentifier, u"TIdTCPConnection", u"DisconnectNotifyPeer", ptObjectProcedure, u"TIdTCPConnectionDisconnectNotifyPeerProcedure", u"", 1, u""},
    {&R::RecIdTCPConnectionGreetingIdentifier, u"TIdTCPConnection", u"Greeting", Prop, u"TIdTCPConnectionGetGreetingFunction", u"TIdTCPConnectionSetGreetingProcedure", 1, u"TIdReply"},
    {&R::RecIdTCPConnectionInterceptIdentifier, u"TIdTCPConnection", u"Intercept", Prop, u"TIdTCPConnectionGetInterceptFunction", u"TIdTCPConnectionSetInterceptProcedure", 1, u"TIdConnectionIntercept"},
    {&R::RecIdTCPConnectionIOHandlerIdentifier, u"TIdTCPConnection", u"IOHandler", Prop, u"TIdTCPConnectionGetIOHandlerFunction", u"TIdTCPConnectionSetIOHandlerProcedure", 1, u"TIdIOHandler"},
    {&R::RecIdTCPClientCustomConnectIdentifier, u"TIdTCPClientCustom", u"Connect", ptObjectProcedure, u"TIdTCPClientCustomConnectProcedure", u"", 1, u""},
    {&R::RecIdTCPClientCustomConnectIdentifier01, u"TIdTCPClientCustom", u"Connect", ptObjectProcedure, u"TIdTCPClientCustomConnectProcedure01", u"", 2, u""},
    {&R::RecIdTCPClientCustomConnectIdentifier02, u"TIdTCPClientCustom", u"Connect", ptObjectProcedure, u"TIdTCPClientCustomConnectProcedure02", u"", 3, u""},
    {&R::RecIdTCPClientCustomConnectAndGetAllIdentifier, u"TIdTCPClientCustom", u"ConnectAndGetAll", ptObjectFunction, u"TIdTCPClientCustomConnectAndGetAllFunction", u"", 1, u"UnicodeString"},
    {&R::RecIdTCPClientCustomBoundIPIdentifier, u"TIdTCPClientCustom", u"BoundIP", Prop, u"TIdTCPClientCustomGetBoundIPFunction", u"TIdTCPClientCustomSetBoundIPProcedure", 1, u"UnicodeString"},
    {&R::RecIdTCPClientCustomBoundPortIdentifier, u"TIdTCPClientCustom", u"BoundPort", Prop, u"TIdTCPClientCustomGetBoundPortFunction", u"TIdTCPClientCustomSetBoundPortProcedure", 1, u"Variant"},
    {&R::RecIdTCPClientCustomBoundPortMaxIdentifier, u"TIdTCPClientCustom", u"BoundPortMax", Prop, u"TIdTCPClientCustomGetBoundPortMaxFunction", u"TIdTCPClientCustomSetBoundPortMaxProcedure", 1, u"Variant"},
    {&R::RecIdTCPClientCustomBoundPortMinIdentifier, u"TIdTCPClientCustom", u"BoundPortMin", Prop, u"TIdTCPClientCustomGetBoundPortMinFunction", u"TIdTCPClientCustomSetBoundPortMinProcedure", 1, u"Variant"},
    {&R::RecIdTCPClientCustomConnectTimeoutIdentifier, u"TIdTCPClientCustom", u"ConnectTimeout", Prop, u"TIdTCPClientCustomGetConnectTimeoutFunction", u"TIdTCPClientCustomSetConnectTimeoutProcedure", 1, u"Int32"},
    {&R::RecIdTCPClientCustomReadTimeoutIdentifier, u"TIdTCPClientCustom", u"ReadTimeout", Prop, u"TIdTCPClientCustomGetReadTimeoutFunction", u"TIdTCPClientCustomSetReadTimeoutProcedure", 1, u"Int32"},
    {&R::RecIdTCPClientCustomReuseSocketIdentifier, u"TIdTCPClientCustom", u"ReuseSocket", Prop, u"TIdTCPClientCustomGetReuseSocketFunction", u"TIdTCPClientCustomSetReuseSocketProcedure", 1, u"Int32"},
    {&R::RecIdTCPClientCustomUseNagleIdentifier, u"TIdTCPClientCustom", u"UseNagle", Prop, u"TIdTCPClientCustomGetUseNagleFunction", u"TIdTCPClientCustomSetUseNagleProcedure", 1, u"Boolean"},
    {&R::RecIdExplicitTLSClientDestroyIdentifier, u"TIdExplicitTLSClient", u"Destroy", ptObjectProcedure, u"TIdExplicitTLSClientDestroyProcedure", u"", 1, u""},
    {&R::RecIdExplicitTLSClientConnectIdentifier, u"TIdExplicitTLSClient", u"Connect", ptObjectProcedure, u"TIdExplicitTLSClientConnectProcedure", u"", 1, u""},
    {&R::RecIdExplicitTLSClientSupportsTLSIdentifier, u"TIdExplicitTLSClient", u"SupportsTLS", Prop, u"TIdExplicitTLSClientGetSupportsTLSFunction", u"", 1, u"Boolean"},
    {&R::RecIdExplicitTLSClientCapabilitiesIdentifier, u"TIdExplicitTLSClient", u"Capabilities", Prop, u"TIdExplicitTLSClientGetCapabilitiesFunction", u"", 1, u"TStrings"},
    {&R::RecIdMessageClientSendMsgIdentifier, u"TIdMessageClient", u"SendMsg", ptObjectProcedure, u"TIdMessageClientSendMsgProcedure", u"", 3, u""},
    {&R::RecIdMessageClientMsgLineLengthIdentifier, u"TIdMessageClient", u"MsgLineLength", Prop, u"TIdMessageClientGetMsgLineLengthFunction", u"TIdMessageClientSetMsgLineLengthProcedure", 1, u"Int32"},
    {&R::RecIdMessageClientMsgLineFoldIdentifier, u"TIdMessageClient", u"MsgLineFold", Prop, u"TIdMessageClientGetMsgLineFoldFunction", u"TIdMessageClientSetMsgLineFoldProcedure", 1, u"UnicodeString"},
    {&R::RecIdSMTPBaseSendIdentifier, u"TIdSMTPBase", u"Send", ptObjectProcedure, u"TIdSMTPBaseSendProcedure", u"", 2, u""},
    {&R::RecIdSMTPBaseSendIdentifier01, u"TIdSMTPBase", u"Send", ptObjectProcedure, u"TIdSMTPBaseSendProcedure01", u"", 4, u""},
    {&R::RecIdSMTPBaseMailAgentIdentifier, u"TIdSMTPBase", u"MailAgent", Prop, u"TIdSMTPBaseGetMailAgentFunction", u"TIdSMTPBaseSetMailAgentProcedure", 1, u"UnicodeString"},
    {&R::RecIdSMTPBaseHeloNameIdentifier, u"TIdSMTPBase", u"HeloName", Prop, u"TIdSMTPBaseGetHeloNameFunction", u"TIdSMTPBaseSetHeloNameProcedure", 1, u"UnicodeString"},
    {&R::RecIdSMTPBaseUseEhloIdentifier, u"TIdSMTPBase", u"UseEhlo", Prop, u"TIdSMTPBaseGetUseEhloFunction", u"TIdSMTPBaseSetUseEhloProcedure", 1, u"Boolean"},
    {&R::RecIdSMTPBasePipeLineIdentifier, u"TIdSMTPBase", u"PipeLine", Prop, u"TIdSMTPBaseGetPipeLineFunction", u"TIdSMTPBaseSetPipeLineProcedure", 1, u"Boolean"},
    {&R::RecIdSMTPBaseUseVerpIdentifier, u"TIdSMTPBase", u"UseVerp", Prop, u"TIdSMTPBaseGetUseVerpFunction", u"TIdSMTPBaseSetUseVerpProcedure", 1, u"Boolean"},
    {&R::RecIdSMTPBaseVerpDelimsIdentifier, u"TIdSMTPBase", u"VerpDelims", Prop, u"TIdSMTPBaseGetVerpDelimsFunction", u"TIdSMTPBaseSetVerpDelimsProcedure", 1, u"UnicodeString"},
    {&R::RecIdSMTPAuthenticateIdentifier, u"TIdSMTP", u"Authenticate", ptObjectFunction, u"TIdSMTPAuthenticateFunction", u"", 1, u"Boolean"},
    {&R::RecIdSMTPConnectIdentifier, u"TIdSMTP", u"Connect", ptObjectProcedure, u"TIdSMTPConnectProcedure", u"", 1, u""},
    {&R::RecIdSMTPDisconnectIdentifier, u"TIdSMTP", u"Disconnect", ptObjectProcedure, u"TIdSMTPDisconnectProcedure", u"", 2, u""},
    {&R::RecIdSMTPDisconnectNotifyPeerIdentifier, u"TIdSMTP", u"DisconnectNotifyPeer", ptObjectProcedure, u"TIdSMTPDisconnectNotifyPeerProcedure", u"", 1, u""},
    {&R::RecIdSMTPExpandIdentifier, u"TIdSMTP", u"Expand", ptObjectProcedure, u"TIdSMTPExpandProcedure", u"", 3, u""},
    {&R::RecIdSMTPVerifyIdentifier, u"TIdSMTP", u"Verify", ptObjectFunction, u"TIdSMTPVerifyFunction", u"", 2, u"UnicodeString"},
    {&R::RecIdSMTPDidAuthenticateIdentifier, u"TIdSMTP", u"DidAuthenticate", Prop, u"TIdSMTPGetDidAuthenticateFunction", u"", 1, u"Boolean"},
    {&R::RecIdSMTPHostIdentifier, u"TIdSMTP", u"Host", Prop, u"TIdSMTPGetHostFunction", u"TIdSMTPSetHostProcedure", 1, u"UnicodeString"},
    {&R::RecIdSMTPPasswordIdentifier, u"TIdSMTP", u"Password", Prop, u"TIdSMTPGetPasswordFunction", u"TIdSMTPSetPasswordProcedure", 1, u"UnicodeString"},
    {&R::RecIdSMTPPortIdentifier, u"TIdSMTP", u"Port", Prop, u"TIdSMTPGetPortFunction", u"TIdSMTPSetPortProcedure", 1, u"Variant"},
    {&R::RecIdSMTPUsernameIdentifier, u"TIdSMTP", u"Username", Prop, u"TIdSMTPGetUsernameFunction", u"TIdSMTPSetUsernameProcedure", 1, u"UnicodeString"},
    {&R::RecIdSMTPUseTLSIdentifier, u"TIdSMTP", u"UseTLS", Prop, u"TIdSMTPGetUseTLSFunction", u"TIdSMTPSetUseTLSProcedure", 1, u"Int32"},
    {&R::RecIdSMTPValidateAuthLoginCapabilityIdentifier, u"TIdSMTP", u"ValidateAuthLoginCapability", Prop, u"TIdSMTPGetValidateAuthLoginCapabilityFunction", u"TIdSMTPSetValidateAuthLoginCapabilityProcedure", 1, u"Boolean"},
};
// clang-format on

TEST(IndyWrappersUnit, RegistersEveryFieldsMemberInFieldOrder)
{
    // A library of its own, without the fixture, so that the extra class and the Mail members
    // registered there cannot affect the result.
    TLibrary L;
    R info;
    CodeUnits::FillIndyWrappersRegInfo(info);
    // The table names every field of the record, in the record's order.
    ASSERT_EQ(std::size(UnitRows), sizeof(R) / sizeof(UnicodeString));
    // Views the record as an array of strings, which turns the field order into something that can
    // be compared by position.
    const auto* first = reinterpret_cast<const UnicodeString*>(&info);
    // Gives null when nothing is found. The lookup's own result is dropped, because r starts as
    // null and the callers check the pointer.
    const auto find = [&](IdentReg::PRegistrationBaseRecord Qualifier, UnicodeStringView Name) {
        IdentReg::PRegistrationBaseRecord r = nullptr;
        L.Register.HashedFindDeep(Qualifier, Name, IdentReg::TIdentifierRegister::IdentifierHash(Name), r);
        return r;
    };
    // A missing class becomes an empty string, so a read-only property matches the empty Setter
    // text of its row without a branch of its own.
    const auto name = [](auto C) { return C ? U8(UnicodeString(C->ClassInfo->Name)) : std::string(); };
    // Does the same for types: a procedure or constructor has no type record and compares equal to
    // an empty ResultType.
    const auto typeName = [](IdentReg::PRegistrationBaseRecord T) { return T ? U8(T->Identifier()) : std::string(); };
    for (size_t i = 0; i < std::size(UnitRows); ++i) {
        const TUnitRow& row = UnitRows[i];
        // Adds the row number with type and member name, such as "0 TIdEMailAddressItem.Address",
        // to any failure inside this round, since the checks below are the same for all rows.
        SCOPED_TRACE(std::to_string(i) + " " + U8(row.Type) + "." + U8(row.Name));
        // Row i has to name the field at position i. Comparing texts would miss a swap between
        // overloads, since the fields for Connect all hold the same name, but their addresses
        // differ.
        EXPECT_EQ(&(info.*row.Field), first + i);
        EXPECT_EQ(U8(info.*row.Field), U8(row.Name));
        // The class is looked up in the outermost scope first and then serves as the qualifier for
        // the member. Both lookups stop the test on null, as the following lines read through the
        // records.
        const IdentReg::PRegistrationBaseRecord type = find(nullptr, row.Type);
        ASSERT_NE(type, nullptr);
        const IdentReg::PRegistrationBaseRecord member = find(type, row.Name);
        ASSERT_NE(member, nullptr);
        // Makes sure the member belongs to the class of the row itself. Connect, for example, is
        // registered on TIdTCPClientCustom, TIdExplicitTLSClient and TIdSMTP, and one found on a
        // parent would otherwise pass for the derived one until its binding is compared.
        EXPECT_EQ(member->RecQualifier, type);
        if (row.Kind == Prop) {
            // The registration kind is asserted before the cast, because a property record and a
            // procedure container are different structures and reading one as the other would give
            // meaningless fields.
            ASSERT_EQ(member->RecRegistrationType, IdentReg::fcProperty);
            auto* p = IdentReg::As<IdentReg::TPropertyRecord>(member);
            EXPECT_EQ(name(p->RecGetterClass), U8(row.Binding));
            EXPECT_EQ(name(p->RecSetterClass), U8(row.Setter));
            EXPECT_EQ(p->RecParameterCount, row.Rows);
            EXPECT_EQ(typeName(p->RecTypeID), U8(row.ResultType));
            // A property has no overload list, so the rest of the round does not apply to it.
            continue;
        }
        // The reverse guard: from here on the record is read as a procedure container.
        ASSERT_NE(member->RecRegistrationType, IdentReg::fcProperty);
        // The overloads form a linked list, and the one wanted is found by its parameter count,
        // Self included. Send on TIdSMTPBase has one with 2 and one with 4. This works as long as
        // no two overloads of a member have the same count; when none fits, the walk ends in null
        // and the next assertion stops the test.
        IdentReg::PProcedureRecord overload = IdentReg::As<IdentReg::TProcedureContainerRecord>(member)->RecFirstProcedure;
        while (overload && overload->RecParameterCount != row.Rows) overload = overload->RecNext;
        ASSERT_NE(overload, nullptr);
        EXPECT_EQ(name(overload->RecClass), U8(row.Binding));
        // Tells a constructor, an object procedure, an object function and a class function apart.
        // PartType, for instance, has to be a class function, or it could not be asked of a bare
        // class.
        EXPECT_EQ(overload->RecProcedureType, row.Kind);
        EXPECT_EQ(typeName(overload->RecTypeID), U8(row.ResultType));
    }
    // Items is the default property of exactly the two collections.
    for (const TUnitRow& row : UnitRows) {
        // The loop goes over the member rows and not over a list of classes, so a class with many
        // members is checked many times with the same outcome. In return, a class that gets its
        // first row in the table is covered without further work.
        auto* d = IdentReg::As<IdentReg::TClassRecord>(find(nullptr, row.Type))->RecDefaultProperty;
        // A view compares the characters, whereas comparing the row's pointers would compare
        // addresses.
        const std::u16string_view q = row.Type;
        const bool collection = q == u"TIdEMailAddressList" || q == u"TIdMessageParts";
        // Checks both directions at once: the two collections need a default property called
        // Items, and for the other classes the pointer has to be null, which reads as an empty
        // string.
        EXPECT_EQ(d ? U8(d->RecBase.Identifier()) : std::string(), collection ? "Items" : "") << U8(q);
    }
}

}  // namespace
