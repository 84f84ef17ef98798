// The identifier register: keys, growth, imports, nested and external
// registers, parents, Self-first designator lookup, dotted names, and names
// put off until they are first needed, looked up from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "IdentReg/Exceptions.h"
#include "IdentReg/FakeBindings.h"
#include "IdentReg/IdentifierRegister.h"
#include "Rtl/Format.h"
#include "support/Raised.h"

using namespace IdentReg;
using namespace IdentRegTest;
using namespace CodeEval;
using TestSupport::RaisedMessage;
using Rtl::UnicodeString;

namespace {

// Registers a name that must be new. FindOrAddRegistration returns false when it has made a record
// and true when it has found one, so the EXPECT_FALSE catches a name that was already there. The
// last argument, true, makes an existing name raise EDuplicateIdentifier instead of being handed
// back, which the duplicate test relies on.
PRegistrationBaseRecord Add(TIdentifierRegister& r, std::u16string_view name, TIdentifierRegKind kind,
                            PRegistrationBaseRecord qualifier = nullptr)
{
    PRegistrationBaseRecord rec = nullptr;
    EXPECT_FALSE(r.FindOrAddRegistration(name, qualifier, rec, kind, true));
    return rec;
}

// Looks a name up and turns "not found" into null. The hash is worked out from the name alone, and
// the qualifier goes in beside it. The register is const here, yet the lookup can still make names
// register that were put off with DeferNames.
PRegistrationBaseRecord Find(const TIdentifierRegister& r, std::u16string_view name, PRegistrationBaseRecord qualifier = nullptr)
{
    PRegistrationBaseRecord rec = nullptr;
    return r.HashedFindDeep(qualifier, name, TIdentifierRegister::IdentifierHash(name), rec) ? rec : nullptr;
}

// What one designator lookup answers, gathered so that a test can compare the parts. Self is set
// when the name was found as a member of the Self variable, Info is the record chosen, and
// Consumes tells whether the parameters were used up as property indexes.
struct TDesignator {
    TIdentifierInfoResult Result;
    PRegistrationBaseRecord Self = nullptr;
    PRegistrationBaseRecord Info = nullptr;
    bool Consumes = false;
};

// Runs DesignatorFindDeep with a parameter count that leaves Self out: a method bound with three
// parameters answers to a count of 2. With inherited set, the lookup prefers the non-virtual twin
// of a method.
TDesignator Designate(const TIdentifierRegister& r, PRegistrationBaseRecord qualifier, std::u16string_view name, int32_t count,
                      TIdentifierInfoParameterKind kind = ipkNormal, bool inherited = false)
{
    // Starts from "not found" with null records, so a field the lookup leaves alone still has a
    // known value.
    TDesignator d{ireIdentifierNotFound};
    d.Result = r.DesignatorFindDeep(qualifier, name, TIdentifierRegister::IdentifierHash(name), count, kind, false, inherited,
                                    d.Self, d.Info, d.Consumes);
    return d;
}

// Two host classes in a line, so that asking for the qualifier of TDog also gives a parent record,
// reached through RecParent, under which inherited members can be placed.
class TAnimal : public Rtl::TObject {
    RTL_CLASS(TAnimal, Rtl::TObject)
};
class TDog : public TAnimal {
    RTL_CLASS(TDog, TAnimal)
};

// A unit's names put off: Int32 constants numbered by their place, or, with
// Property, a default property of the class qualifier; the unit writes its
// tag into Log when it registers.
struct TPutOff {
    // The position in this list is also the constant's value, so a test can tell from the number
    // which name it was given.
    std::vector<UnicodeString> Names;
    // Null turns logging off. The threaded test leaves it null, so units registering there do not
    // write to a shared vector.
    std::vector<std::string>* Log = nullptr;
    std::string Tag;
    // Takes effect at the second name, so a unit needs at least two names for it to raise.
    bool Fail = false;       // raises after the first name
    bool Property = false;
};

// The callback a register runs when it needs names that were put off. It registers the whole unit
// in list order, whichever name was asked for, and writes the tag first, so that even a run that
// raises leaves a trace in the log.
void RegisterPutOff(TIdentifierRegister& R, PRegistrationBaseRecord Qualifier, const TIdentifierRegister::TDeferredNames& Names)
{
    auto& unit = *static_cast<TPutOff*>(Names.Context);
    if (unit.Log) unit.Log->push_back(unit.Tag);
    for (size_t i = 0; i < unit.Names.size(); ++i) {
        // Raises with the first name already registered and the second not, which leaves the unit
        // half done.
        if (unit.Fail && i == 1) throw std::bad_alloc();
        // The qualifier must be a class record in this branch. The property gets a getter that
        // takes Self alone and no setter, and the last argument makes it the default property.
        if (unit.Property)
            R.AddObjectProperty(unit.Names[i], As<TClassRecord>(Qualifier), TArity<1>::StaticFunctionClass(), nullptr,
                                nullptr, true);
        else
            R.AddIntegerConstant(unit.Names[i], static_cast<int32_t>(i), Qualifier);
    }
}

// Describes a unit for DeferNames. The result points at Unit itself, so the unit must stay where
// it is until its names have registered or the register has dropped them. The count is taken now,
// so Names must be filled before this call.
TIdentifierRegister::TDeferredNames PutOff(TPutOff& Unit)
{
    return {&RegisterPutOff, nullptr, &Unit, static_cast<uint32_t>(Unit.Names.size())};
}

// Views into the strings of Unit. They are passed when names are put off without a qualifier,
// where the register has to know which names to wait for.
std::vector<Rtl::UnicodeStringView> NamesOf(const TPutOff& Unit) { return {Unit.Names.begin(), Unit.Names.end()}; }

// Gives -1 for a missing record, which cannot be mistaken for a value, since the constants of a
// unit count up from 0. The record must be an integer constant.
int32_t ValueOf(PRegistrationBaseRecord Rec) { return Rec ? As<TIntegerConstRecord>(Rec)->RecInt32 : -1; }

// Whether the parser already serves dotted names (their grammar comes with
// the expression grammar).
bool DottedNamesParse()
{
    // A single part needs no qualifier record, so decoding "A" in an empty register succeeds as
    // soon as the grammar is there.
    TIdentifierRegister r(nullptr);
    PRegistrationBaseRecord q;
    UnicodeString id;
    return r.TryDecodeQualifiedIdentifier(u"A", q, id);
}

}  // namespace

TEST(IdentifierRegister, KeysIgnoreAsciiCaseAndDependOnTheQualifier)
{
    TIdentifierRegister r(nullptr);
    auto* a = Add(r, u"Alpha", qQualifier);
    auto* b = Add(r, u"Beta", qQualifier);
    // The same name under two qualifiers gives two records and no clash, since the qualifier is
    // part of the key.
    auto* x = Add(r, u"Item", crtInt32Const, a);
    auto* y = Add(r, u"item", crtInt32Const, b);
    EXPECT_NE(x, y);
    EXPECT_EQ(Find(r, u"ITEM", a), x);
    EXPECT_EQ(Find(r, u"iTeM", b), y);
    // Without a qualifier the names under Alpha and Beta stay hidden.
    EXPECT_EQ(Find(r, u"Item"), nullptr);
    // Case is ignored for comparing, but the record keeps the spelling it was registered with.
    EXPECT_EQ(x->Identifier(), u"Item");
    PRegistrationBaseRecord found = nullptr;
    // With the last argument false an existing name is returned even when the kind asked for
    // differs: Alpha is a qualifier, and a boolean constant was requested.
    EXPECT_TRUE(r.FindOrAddRegistration(u"ALPHA", nullptr, found, crtBooleanConst, false));
    EXPECT_EQ(found, a);
}

TEST(IdentifierRegister, DuplicateNamesBothKinds)
{
    TIdentifierRegister r(nullptr);
    auto* q = Add(r, u"Outer", qQualifier);
    Add(r, u"Limit", crtInt32Const, q);
    // The message spells the name as the failed call did, LIMIT, and puts the qualifier before it.
    EXPECT_EQ(RaisedMessage<EDuplicateIdentifier>([&] { Add(r, u"LIMIT", crtBooleanConst, q); }),
              u"\"Outer.LIMIT\" could not be registered as a boolean constant, an int32 constant with this name already exists");
    // The refused registration leaves nothing behind: Outer and Limit are still the two records.
    EXPECT_EQ(r.Count(), 2);
}

TEST(IdentifierRegister, GrowsAtThe460thLinkAndKeepsEveryName)
{
    TIdentifierRegister r(nullptr);
    auto* q = Add(r, u"Q", qQualifier);
    // The qualifier takes index 0, so from here on recs[i] is the record of the name numbered i.
    std::vector<PRegistrationBaseRecord> recs{q};
    // Adds 458 names, which with Q makes 459 links, one short of growth. Odd numbers go under Q
    // and even ones under no qualifier, so both sorts of key have to survive the moves.
    for (int i = 1; i < 459; ++i) recs.push_back(Add(r, Rtl::Format(u"Name%d", {i}), crtInt64Const, i % 2 ? q : nullptr));
    EXPECT_EQ(r.HashSlotCapacity(), 768u);
    recs.push_back(Add(r, u"Name459", crtInt64Const));
    // The 460th link made the table grow to 3 * 460 = 1380 slots.
    EXPECT_EQ(r.HashSlotCapacity(), 1380u);
    // Another 368 names bring the count to 828, which 1380 slots still hold without growing.
    for (int i = 460; i < 828; ++i) recs.push_back(Add(r, Rtl::Format(u"Name%d", {i}), crtInt64Const));
    EXPECT_EQ(r.Count(), 828);
    EXPECT_EQ(r.HashSlotCapacity(), 1380u);
    recs.push_back(Add(r, u"Name828", crtInt64Const));
    EXPECT_EQ(r.HashSlotCapacity(), 3u * 829u);
    // Looks up each numbered name in another case after both growths. The bound of 459 matters:
    // Name459 is odd but was added without a qualifier, as were the names after it.
    for (int i = 1; i < 829; ++i)
        ASSERT_EQ(Find(r, Rtl::Format(u"NAME%d", {i}), i % 2 && i < 459 ? q : nullptr), recs[i]) << i;
}

// A record lives while some register lists it; it keeps its qualifier alive.
TEST(IdentifierRegister, ImportsShareRecordsAcrossRegisters)
{
    TIdentifierRegister root(nullptr);
    // Held by pointer so that it outlives first and can still be destroyed by hand before root.
    auto second = std::make_unique<TIdentifierRegister>(&root);
    PRegistrationBaseRecord shared;
    {
        // This register leaves scope before second does, so what remains of the shared record
        // afterwards is owed to the import alone.
        TIdentifierRegister first(&root);
        auto* q = Add(first, u"Lib", qUnit);
        shared = Add(first, u"Value", crtUnicodeString, q);
        As<TUnicodeStringConstRecord>(shared)->RecValue = Utils::TUnicodeStrRec::Create(std::u16string_view(u"kept"));
        second->Import(shared);
        second->Import(shared);   // the same record again: nothing happens
        // The import lists Value but not its qualifier Lib, so the count is 1.
        EXPECT_EQ(second->Count(), 1);
        // One reference for each register that lists the record. The repeated import added none,
        // or this would be 3.
        EXPECT_EQ(shared->RecRefCount, 2);

        // This VALUE has no qualifier, so it does not clash with the imported Lib.Value and the
        // import goes through.
        auto* other = Add(first, u"VALUE", crtInt32Const);
        second->Import(other);
        auto* clash = Add(first, u"Clash", crtInt32Const);
        TIdentifierRegister third(&root);
        Add(third, u"clash", crtBooleanConst);
        EXPECT_EQ(RaisedMessage<EImportIdentifier>([&] { third.Import(clash); }),
                  u"Could not import an int32 constant named \"Clash\" already exists as a boolean constant");
    }
    // The registers first and third are gone, and the reference of second remains.
    EXPECT_EQ(shared->RecRefCount, 1);
    // Lib was listed in first alone, yet it still works as a key here, because the record holds on
    // to its qualifier.
    EXPECT_EQ(Find(*second, u"value", shared->RecQualifier), shared);
    EXPECT_EQ(TIdentifierRegister::EncodeQualifiedIdentifier(shared), u"Lib.Value");
    EXPECT_EQ(Utils::TUnicodeStrRec::Get(As<TUnicodeStringConstRecord>(shared)->RecValue), u"kept");
    // Drops the last reference while root still exists.
    second.reset();
}

TEST(IdentifierRegister, LookupFollowsParentsThenExternalRegisters)
{
    TIdentifierRegister root(nullptr);
    TIdentifierRegister lib(&root), lib2(&root), program(&root);
    program.AddExternalRegister(&lib);
    program.AddExternalRegister(&lib2);
    // Asking for TDog also registers its parent class, which is where the next lines find the
    // record of TAnimal.
    PClassRecord dog = root.GetClassQualifier(TDog::StaticClass());
    PClassRecord animal = dog->RecParent;
    ASSERT_NE(animal, nullptr);
    auto* legs = Add(root, u"Legs", fcProperty, Base(animal));
    // Legs is registered under TAnimal and found from TDog, because a lookup under a class goes on
    // to its parent classes.
    EXPECT_EQ(Find(root, u"legs", Base(dog)), legs);

    // Registers are separate name spaces: lib and lib2 can both hold Shared, and the order in
    // which they were linked to program decides which one it sees.
    auto* old = Add(lib, u"Shared", crtInt32Const);
    auto* newer = Add(lib2, u"Shared", crtInt32Const);
    EXPECT_EQ(Find(program, u"Shared"), newer);   // the newest external first
    EXPECT_EQ(Find(program, u"Missing"), nullptr);
    EXPECT_NE(old, newer);
    // Members of host classes live in the root, reached by the program through a link.
    program.AddExternalRegister(&root);
    EXPECT_EQ(Find(program, u"Legs", Base(dog)), legs);
}

TEST(IdentifierRegister, DesignatorChoosesOverloadsByCount)
{
    TIdentifierRegister r(nullptr);
    PClassRecord animal = r.GetClassQualifier(TAnimal::StaticClass());
    // Two overloads of one name, told apart by their parameter count.
    r.AddObjectFunction(u"Run", animal, Fn<TArity<3>>());   // Self + 2
    r.AddObjectFunction(u"Run", animal, Fn<TArity<1>>());
    // The variadic overload takes 0 to 2 arguments and the next one exactly 4, which leaves 3 as a
    // count that neither accepts.
    r.AddFunction(u"Sum", Fn<TUpToTwo>());
    r.AddFunction(u"Sum", Fn<TArity<4>>());
    const struct {
        PRegistrationBaseRecord Qualifier;
        std::u16string_view Name;
        int32_t Count;
        TIdentifierInfoResult Result;
        // The stored parameter count of the overload expected, with Self included and -1 for the
        // variadic one. Rows that expect a mismatch do not use it.
        int32_t ChosenCount;
    } cases[] = {
        {Base(animal), u"run", 2, irsIdentifierFoundQualified, 3},
        {Base(animal), u"run", 0, irsIdentifierFoundQualified, 1},
        {Base(animal), u"run", 1, ireFoundParamCountMismatch, 0},
        {nullptr, u"sum", 4, irsIdentifierFound, 4},
        {nullptr, u"sum", 2, irsIdentifierFound, -1},
        {nullptr, u"sum", 0, irsIdentifierFound, -1},
        {nullptr, u"sum", 3, ireFoundParamCountMismatch, 0},
    };
    // For Run, Self is added to the count: 2 becomes 3 and 0 becomes 1, which both exist, while 1
    // becomes 2, which no overload has.
    for (const auto& c : cases) {
        TDesignator d = Designate(r, c.Qualifier, c.Name, c.Count);
        EXPECT_EQ(d.Result, c.Result) << Rtl::ToUtf8(c.Name) << " " << c.Count;
        // Relies on the order of the result values: the two found results used in the table pass,
        // and the mismatch does not, so Info is inspected just for the rows that chose something.
        if (c.Result <= irsIdentifierFoundQualified) {
            ASSERT_NE(d.Info, nullptr);
            // A designator lookup answers with one overload, not with the container that holds the
            // chain.
            EXPECT_TRUE(d.Info->RecRegistrationType == fcMethod || d.Info->RecRegistrationType == fcProcedure);
            EXPECT_EQ(As<TProcedureRecord>(d.Info)->RecParameterCount, c.ChosenCount);
        }
    }
    // Chains are ordered by count, the variadic first.
    PRegistrationBaseRecord sum = Find(r, u"Sum");
    // A plain lookup of a routine's name gives the container; the overloads hang from it in a
    // linked list.
    auto* first = As<TProcedureContainerRecord>(sum)->RecFirstProcedure;
    EXPECT_EQ(first->RecParameterCount, -1);
    EXPECT_EQ(first->RecNext->RecParameterCount, 4);
}

TEST(IdentifierRegister, DesignatorKindRules)
{
    TIdentifierRegister r(nullptr);
    PClassRecord animal = r.GetClassQualifier(TAnimal::StaticClass());
    r.AddObjectProperty(u"Name", animal, Fn<TArity<1>>(), nullptr);
    // The getter takes Self and an index, and the setter takes Self, the index and the value, so
    // both agree on one index.
    r.AddObjectProperty(u"Items", animal, Fn<TArity<2>>(), Fn<TProcArity<3>>());
    Add(r, u"Limit", crtInt32Const);
    // One parameter after a class name is a type cast. Two are refused, and none at all names the
    // class itself.
    EXPECT_EQ(Designate(r, nullptr, u"TAnimal", 1).Result, irsIdentifierFoundAsTypeCast);
    EXPECT_EQ(Designate(r, nullptr, u"TAnimal", 2).Result, ireFoundNoParamsSupported);
    EXPECT_EQ(Designate(r, nullptr, u"TAnimal", 0, ipkNone).Result, irsIdentifierFound);
    EXPECT_EQ(Designate(r, nullptr, u"Limit", 1).Result, ireFoundNoParamsSupported);
    // An empty pair of parentheses still counts as normal parameters, which a property refuses.
    // The next line finds the same property when no parameters are written.
    EXPECT_EQ(Designate(r, Base(animal), u"Name", 0).Result, ireFoundPropertyNoNormalParametersSupported);
    EXPECT_EQ(Designate(r, Base(animal), u"Name", 0, ipkNone).Result, irsIdentifierFoundQualified);
    TDesignator items = Designate(r, Base(animal), u"Items", 1, ipkProperty);
    EXPECT_EQ(items.Result, irsIdentifierFoundQualified);
    // The index belongs to the property, so the caller must not apply it again to the property's
    // value.
    EXPECT_TRUE(items.Consumes);
    EXPECT_EQ(Designate(r, Base(animal), u"Items", 2, ipkProperty).Result, ireFoundParamCountMismatch);
    EXPECT_EQ(Designate(r, nullptr, u"Nothing", 0).Result, ireIdentifierNotFound);
}

// Self first: the Self type, its parents, then the unqualified names, then
// the external registers.
TEST(IdentifierRegister, SelfFirstLookup)
{
    TIdentifierRegister root(nullptr);
    TIdentifierRegister lib(&root), method(&root);
    method.AddExternalRegister(&lib);
    PDataClassTypeRecord base = nullptr, item = nullptr;
    EXPECT_FALSE(root.AddDataClass(u"TBase", base, true));
    EXPECT_FALSE(root.AddDataClass(u"TItem", item, true));
    // The parent is linked by hand, so a search that starts at TItem goes on to TBase, where the
    // field is.
    item->RecParent = base;
    auto* field = Add(root, u"Caption", dcFieldManagement, Base(base));
    auto* own = Add(root, u"Caption", crtInt32Const);   // hidden by the field while Self is set
    // Members of the data classes are held in root, so method has to be linked to it before
    // Caption can be reached.
    method.AddExternalRegister(&root);
    auto* self = Add(method, u"Self", lcLocalReadOnly);
    // The type of the Self variable is what the lookup searches first. Without it there would be
    // no members to find.
    As<TLocalRecord>(self)->RecTypeID = Base(item);
    auto* global = Add(lib, u"Global", crtInt32Const);
    auto* local = Add(method, u"Counter", lcLocal);

    // Counter has been given no type, and it is refused as Self. No Self has been set at this
    // point.
    EXPECT_EQ(RaisedMessage<EIdentifierRegisterException>([&] { method.SetSelfRegistration(local); }), u"Invalid operation");
    method.SetSelfRegistration(self);
    EXPECT_EQ(method.SelfRegistrationComplexType(), Base(item));

    TDesignator d = Designate(method, nullptr, u"caption", 0, ipkNone);
    // The result has a value of its own for a member of Self, and d.Self names the variable, so
    // the caller knows which instance the field belongs to.
    EXPECT_EQ(d.Result, irsIdentifierFoundOnSelf);
    EXPECT_EQ(d.Self, self);
    EXPECT_EQ(d.Info, field);
    // Neither TItem nor TBase has a Counter, so the search falls back to the names of method
    // itself.
    EXPECT_EQ(Designate(method, nullptr, u"Counter", 0, ipkNone).Info, local);
    EXPECT_EQ(Designate(method, nullptr, u"Counter", 0, ipkNone).Result, irsIdentifierFound);
    // Global is in neither the Self types nor method, so it comes from the linked register lib.
    TDesignator g = Designate(method, nullptr, u"Global", 0, ipkNone);
    EXPECT_EQ(g.Result, irsIdentifierFound);
    EXPECT_EQ(g.Info, global);

    TIdentifierRegister* owner = nullptr;
    EXPECT_TRUE(method.FindSelfRegistrationOwner(owner));
    EXPECT_EQ(owner, &method);
    method.SetSelfRegistration(nullptr);
    // With Self unset the same name gives the constant that the field was hiding.
    EXPECT_EQ(Designate(method, nullptr, u"caption", 0, ipkNone).Info, own);
    EXPECT_FALSE(method.FindSelfRegistrationOwner(owner));
}

TEST(IdentifierRegister, InheritedCallsTakeTheNonVirtualTwin)
{
    TIdentifierRegister r(nullptr);
    PDataClassTypeRecord cls = nullptr;
    r.AddDataClass(u"TShape", cls, true);
    // Just the addresses matter. They serve as contexts that tell the two twins apart, since both
    // are bound to the same function class.
    int v = 0, nv = 0;
    // One call registers Area twice: the virtual form with &v as its context and the direct form
    // with &nv.
    r.GenericAddDualProcedure(Base(cls), u"Area", ptVirtualObjectFunction, ptObjectFunction, Fn<TArity<1>>(),
                              Fn<TArity<1>>(), nullptr, nullptr, nullptr, &v, &nv);
    TDesignator plain = Designate(r, Base(cls), u"Area", 0);
    // An inherited call made through the virtual form could end up in the override it came from,
    // so the lookup has to give the direct one.
    TDesignator inherited = Designate(r, Base(cls), u"Area", 0, ipkNormal, true);
    ASSERT_EQ(plain.Result, irsIdentifierFoundQualified);
    ASSERT_EQ(inherited.Result, irsIdentifierFoundQualified);
    EXPECT_EQ(As<TProcedureRecord>(plain.Info)->RecContext, &v);
    EXPECT_EQ(As<TProcedureRecord>(inherited.Info)->RecContext, &nv);
    EXPECT_EQ(As<TProcedureRecord>(inherited.Info)->RecProcedureType, ptObjectFunction);
}

TEST(IdentifierRegister, EncodesDottedNames)
{
    TIdentifierRegister r(nullptr);
    auto* a = Add(r, u"A", qUnit);
    auto* b = Add(r, u"B", qQualifier, a);
    // The added last part, N, need not be registered.
    EXPECT_EQ(TIdentifierRegister::EncodeQualifiedIdentifier(b, u"N"), u"A.B.N");
    // A null qualifier adds no dot, so the name comes back as it was. With no name either, the
    // next line expects an empty text.
    EXPECT_EQ(TIdentifierRegister::EncodeQualifiedIdentifier(nullptr, u"N"), u"N");
    EXPECT_EQ(TIdentifierRegister::EncodeQualifiedIdentifier(nullptr), u"");
}

TEST(IdentifierRegister, DecodesAndFindsDottedNames)
{
    if (!DottedNamesParse()) GTEST_SKIP() << "the parser has no dotted-name grammar yet";
    TIdentifierRegister root(nullptr);
    TIdentifierRegister nested(&root);
    auto* a = Add(root, u"A", qUnit);
    auto* b = Add(root, u"B", qQualifier, a);
    auto* c = Add(root, u"C", crtInt32Const, b);
    PRegistrationBaseRecord q = nullptr;
    UnicodeString id;
    // Decoding splits at the last dot: the leading parts must lead to a registered qualifier, here
    // B, and the last part comes back as text.
    EXPECT_TRUE(root.TryDecodeQualifiedIdentifier(u"A.B.C", q, id));
    EXPECT_EQ(q, b);
    EXPECT_EQ(id, u"C");
    // The last part is not looked up, so an unknown name still decodes, in the spelling given.
    EXPECT_TRUE(root.TryDecodeQualifiedIdentifier(u"a.b.Unknown", q, id));
    EXPECT_EQ(id, u"Unknown");
    nested.AddExternalRegister(&root);
    EXPECT_FALSE(nested.TryDecodeQualifiedIdentifier(u"A.B.C", q, id));   // A is only external
    // The Try form answers false for an empty part, where FindQualifiedDeep raises for the same
    // text further down.
    EXPECT_FALSE(root.TryDecodeQualifiedIdentifier(u"A..C", q, id));

    PRegistrationBaseRecord found = nullptr;
    // Unlike decoding, this lookup follows the link to root, so nested finds A there.
    EXPECT_TRUE(nested.FindQualifiedDeep(u"a.B.c", nullptr, found));
    EXPECT_EQ(found, c);
    // A well-formed name with an unknown qualifier is simply not found. An exception is kept for
    // text that is not a dotted name.
    EXPECT_FALSE(nested.FindQualifiedDeep(u"A.X.C", nullptr, found));
    EXPECT_EQ(RaisedMessage<EIdentifierRegister>([&] { root.FindQualifiedDeep(u"A..C", nullptr, found); }),
              u"Invalid qualified identifier: \"A..C\"");
    // The malformed name contains no reserved word, so no cause is left beside the message.
    EXPECT_EQ(TestSupport::LastCause(), "");
    // A part that is a reserved word says so beside the message; words a declaration takes are names.
    EXPECT_EQ(RaisedMessage<EIdentifierRegister>([&] { root.FindOrAddQualifiedRegistration(u"A.In", nullptr, found, crtBooleanConst, true); }),
              u"Invalid qualified identifier: \"A.In\"");
    EXPECT_EQ(TestSupport::LastCause(), "\"In\" is a reserved word, which cannot name a variable, parameter, routine or "
                                        "type; choose another name");
    // Compares just the first 30 characters, enough to see that the cause names the word in the
    // spelling given.
    EXPECT_EQ(TestSupport::U8(ReservedWordCause(u"begin")).substr(0, 30), "\"begin\" is a reserved word, wh");
    // Name and Read are words that can still serve as names, so no cause is given for them.
    EXPECT_EQ(ReservedWordCause(u"A.Name.Read"), u"");

    PRegistrationBaseRecord made = nullptr;
    // Missing qualifiers are made on the way: X and X.Y come into being as plain qualifiers before
    // Z is added. The answer is false because Z is new.
    EXPECT_FALSE(nested.FindOrAddQualifiedRegistration(u"X.Y.Z", nullptr, made, crtBooleanConst, true));
    EXPECT_EQ(TIdentifierRegister::EncodeQualifiedIdentifier(made), u"X.Y.Z");
    EXPECT_EQ(made->RecQualifier->RecRegistrationType, qQualifier);
}

// Names put off register the first time they may be needed, once, and as
// they would have registered at once: after the names put off before them
// under the same qualifier, before a name registered under it later.
TEST(IdentifierRegister, NamesPutOffRegisterWhenFirstNeeded)
{
    TIdentifierRegister r(nullptr);
    PClassRecord dog = r.GetClassQualifier(TDog::StaticClass());
    PRegistrationBaseRecord animal = Base(dog->RecParent);
    std::vector<std::string> log;
    TPutOff legs{{u"Legs", u"Tail"}, &log, "animal"};
    // True means the register has taken the unit over and will call it later. On false, the caller
    // has to register the names itself.
    ASSERT_TRUE(r.DeferNames(animal, PutOff(legs)));
    const int32_t before = r.Count();
    EXPECT_TRUE(log.empty());
    // The lookup starts at TDog and goes on to TAnimal, where it must run the unit before it can
    // say whether TAIL exists. The value 1 is the place of Tail in the list.
    EXPECT_EQ(ValueOf(Find(r, u"TAIL", Base(dog))), 1);   // through the class's parent, in any case
    // Both names arrived, although one was asked for.
    EXPECT_EQ(r.Count(), before + 2);
    EXPECT_EQ(ValueOf(Find(r, u"legs", animal)), 0);
    // A second lookup did not run the unit again, so the log holds a single entry.
    EXPECT_EQ(log, std::vector<std::string>{"animal"});
    TPutOff more{{u"Ears"}, &log, "more"};
    EXPECT_FALSE(r.DeferNames(animal, PutOff(more)));   // names registered under it: the caller registers its own

    // A class's default property comes with its names.
    PClassRecord other = r.GetClassQualifier(TAnimal::StaticClass(), u"Other");
    // The last two values are Fail, off, and Property, on, so Items becomes a default property of
    // Other.
    TPutOff items{{u"Items"}, &log, "items", false, true};
    ASSERT_TRUE(r.DeferNames(Base(other), PutOff(items)));
    // No name is looked up here. Asking for the default property must run the unit too, or the
    // class would seem to have none.
    auto* byDefault = static_cast<PPropertyRecord>(r.GetDefaultProperty(Base(other)));
    ASSERT_NE(byDefault, nullptr);
    EXPECT_EQ(byDefault->RecBase.Identifier(), u"Items");

    // Two units under one qualifier: the first unit's names register before the second's.
    PRegistrationBaseRecord q = Add(r, u"Q", qQualifier);
    TPutOff first{{u"A"}, &log, "first"}, second{{u"B"}, &log, "second"};
    ASSERT_TRUE(r.DeferNames(q, PutOff(first)));
    // Refusing the second unit also registers the first at once, which keeps the order: the caller
    // can now add its own names after them.
    EXPECT_FALSE(r.DeferNames(q, PutOff(second)));
    EXPECT_EQ(log.back(), "first");
    // A name registered under a qualifier comes after the names put off under it.
    PRegistrationBaseRecord q2 = Add(r, u"Q2", qQualifier);
    TPutOff third{{u"C"}, &log, "third"};
    ASSERT_TRUE(r.DeferNames(q2, PutOff(third)));
    // Adding c runs the unit first, so C is there already and the new constant is the one refused,
    // just as if nothing had been put off.
    EXPECT_EQ(RaisedMessage<EDuplicateIdentifier>([&] { r.AddIntegerConstant(u"c", 5, q2); }),
              u"\"Q2.c\" could not be registered as an int32 constant, an int32 constant with this name already exists");

    // Names of no qualifier: registered when one of them is looked up or registered again.
    TPutOff globals{{u"One", u"Two"}, &log, "globals"};
    // Without a qualifier the register is told the names themselves, so it can tell whether a
    // lookup concerns this unit.
    ASSERT_TRUE(r.DeferNames(PutOff(globals), NamesOf(globals)));
    // Missing is not on the list, so the lookup leaves the unit alone, which the next line checks
    // in the log.
    EXPECT_EQ(Find(r, u"Missing"), nullptr);
    EXPECT_NE(log.back(), "globals");
    EXPECT_EQ(ValueOf(Find(r, u"two")), 1);
    EXPECT_EQ(log.back(), "globals");
    TPutOff clash{{u"Three", u"ONE"}, &log, "clash"};
    // One registered name, ONE in another case, is enough to refuse the whole unit.
    EXPECT_FALSE(r.DeferNames(PutOff(clash), NamesOf(clash)));   // one of them is registered
    // Three was refused along with it, and it was not registered by the register either.
    EXPECT_EQ(Find(r, u"Three"), nullptr);
    TPutOff later{{u"Four"}, &log, "later"};
    ASSERT_TRUE(r.DeferNames(PutOff(later), NamesOf(later)));
    EXPECT_EQ(RaisedMessage<EDuplicateIdentifier>([&] { r.AddConstant(u"FOUR", true); }),
              u"\"FOUR\" could not be registered as a boolean constant, an int32 constant with this name already exists");

    // What a register nested under the root put off goes with it; the rest registers on demand.
    {
        // This register and its unit go at the end of the block. The log is checked later to see
        // that the unit was not run, not even on destruction.
        TIdentifierRegister nested(&r);
        PRegistrationBaseRecord n = Add(nested, u"N", qQualifier);
        TPutOff gone{{u"G"}, &log, "gone"};
        ASSERT_TRUE(nested.DeferNames(n, PutOff(gone)));
    }
    PRegistrationBaseRecord q3 = Add(r, u"Q3", qQualifier);
    TPutOff rest{{u"D"}, &log, "rest"};
    ASSERT_TRUE(r.DeferNames(q3, PutOff(rest)));
    // Runs the units still waiting without a lookup, so rest is registered although nobody asked
    // for D.
    r.RegisterDeferredNames();
    EXPECT_EQ(log.back(), "rest");
    EXPECT_EQ(std::count(log.begin(), log.end(), "gone"), 0);

    // A registration that fails half-way leaves no name answered as absent.
    PRegistrationBaseRecord q4 = Add(r, u"Q4", qQualifier);
    TPutOff failing{{u"E", u"F"}, &log, "failing", true};
    ASSERT_TRUE(r.DeferNames(q4, PutOff(failing)));
    // The first lookup passes on what the unit raised. E is registered by then and F is not.
    EXPECT_THROW(Find(r, u"F", q4), std::bad_alloc);
    // Asking again must raise as well. A null answer would claim that F does not exist, when its
    // registration in fact broke off.
    EXPECT_EQ(RaisedMessage<Rtl::EOutOfMemory>([&] { Find(r, u"F", q4); }), u"Out of memory");
}

// Lookups on several threads at once while the names they need register on
// first use, and a thread registering into a register nested under the same
// root meanwhile: every name is found, with its value, none twice.
TEST(IdentifierRegister, LookupsOnSeveralThreadsWhileNamesRegisterOnFirstUse)
{
    constexpr int Qualifiers = 40, Names = 60, Globals = 240, Threads = 6;
    TIdentifierRegister r(nullptr);
    std::vector<PRegistrationBaseRecord> qualifiers;
    // Sized at the start, because DeferNames is given pointers to the elements and a growing
    // vector would move them. The extra element holds the names without a qualifier.
    std::vector<TPutOff> units(Qualifiers + 1);
    for (int q = 0; q < Qualifiers; ++q) {
        qualifiers.push_back(Add(r, Rtl::Format(u"Q%d", {q}), qQualifier));
        for (int n = 0; n < Names; ++n) units[q].Names.push_back(Rtl::Format(u"N%d_%d", {q, n}));
        ASSERT_TRUE(r.DeferNames(qualifiers[q], PutOff(units[q])));
    }
    TPutOff& globals = units[Qualifiers];
    for (int n = 0; n < Globals; ++n) globals.Names.push_back(Rtl::Format(u"G%d", {n}));
    ASSERT_TRUE(r.DeferNames(PutOff(globals), NamesOf(globals)));
    // Names put off are not counted yet, so this is the number of qualifiers, 40.
    const int32_t registered = r.Count();

    // Six lookup threads and one registering thread wait for each other, so that the first lookups
    // overlap.
    std::latch start(Threads + 1);
    // Threads add their failures up here, and the test checks the sum once after they have ended.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int k = 0; k < Qualifiers; ++k) {
                // Thread t starts 7 * t qualifiers further on, at 0, 7, 14 and so on, so different
                // units register at the same time, and later the threads meet on the same ones.
                const int q = (k + t * 7) % Qualifiers;
                // Goes backwards, so the first name asked for is the last one its unit registers.
                // A lookup that answered before the unit was finished would miss it.
                for (int n = Names - 1; n >= 0; --n)
                    if (ValueOf(Find(r, units[q].Names[n], qualifiers[q])) != n) ++wrong;
                if (Find(r, u"Absent", qualifiers[q])) ++wrong;
                // Steps through the names without a qualifier from a different start in each
                // thread: thread 1 begins at 11 and goes on with 16, 21 and so on.
                const int g = (k * 5 + t * 11) % Globals;
                if (ValueOf(Find(r, globals.Names[g])) != g) ++wrong;
            }
        });
    threads.emplace_back([&] {
        // Made before the latch, so the registering loop starts together with the lookups. It is
        // destroyed at the end of this thread, before r.
        TIdentifierRegister nested(&r);
        start.arrive_and_wait();
        for (int n = 0; n < 2000; ++n) nested.AddIntegerConstant(Rtl::Format(u"L%d", {n}), n);
        if (nested.Count() != 2000) ++wrong;
    });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // 40 qualifiers, 40 * 60 = 2400 names under them and 240 without a qualifier make 2680. A unit
    // run twice or left out would change the sum.
    EXPECT_EQ(r.Count(), registered + Qualifiers * Names + Globals);
}
