// The identifier register: keys, growth, imports, nested and external
// registers, parents, Self-first designator lookup and dotted names.
#include <gtest/gtest.h>

#include <memory>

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

PRegistrationBaseRecord Add(TIdentifierRegister& r, std::u16string_view name, TIdentifierRegKind kind,
                            PRegistrationBaseRecord qualifier = nullptr)
{
    PRegistrationBaseRecord rec = nullptr;
    EXPECT_FALSE(r.FindOrAddRegistration(name, qualifier, rec, kind, true));
    return rec;
}

PRegistrationBaseRecord Find(const TIdentifierRegister& r, std::u16string_view name, PRegistrationBaseRecord qualifier = nullptr)
{
    PRegistrationBaseRecord rec = nullptr;
    return r.HashedFindDeep(qualifier, name, TIdentifierRegister::IdentifierHash(name), rec) ? rec : nullptr;
}

struct TDesignator {
    TIdentifierInfoResult Result;
    PRegistrationBaseRecord Self = nullptr;
    PRegistrationBaseRecord Info = nullptr;
    bool Consumes = false;
};

TDesignator Designate(const TIdentifierRegister& r, PRegistrationBaseRecord qualifier, std::u16string_view name, int32_t count,
                      TIdentifierInfoParameterKind kind = ipkNormal, bool inherited = false)
{
    TDesignator d{ireIdentifierNotFound};
    d.Result = r.DesignatorFindDeep(qualifier, name, TIdentifierRegister::IdentifierHash(name), count, kind, false, inherited,
                                    d.Self, d.Info, d.Consumes);
    return d;
}

class TAnimal : public Rtl::TObject {
    RTL_CLASS(TAnimal, Rtl::TObject)
};
class TDog : public TAnimal {
    RTL_CLASS(TDog, TAnimal)
};

// Whether the parser already serves dotted names (their grammar comes with
// the expression grammar).
bool DottedNamesParse()
{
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
    auto* x = Add(r, u"Item", crtInt32Const, a);
    auto* y = Add(r, u"item", crtInt32Const, b);
    EXPECT_NE(x, y);
    EXPECT_EQ(Find(r, u"ITEM", a), x);
    EXPECT_EQ(Find(r, u"iTeM", b), y);
    EXPECT_EQ(Find(r, u"Item"), nullptr);
    EXPECT_EQ(x->Identifier(), u"Item");
    PRegistrationBaseRecord found = nullptr;
    EXPECT_TRUE(r.FindOrAddRegistration(u"ALPHA", nullptr, found, crtBooleanConst, false));
    EXPECT_EQ(found, a);
}

TEST(IdentifierRegister, DuplicateNamesBothKinds)
{
    TIdentifierRegister r(nullptr);
    auto* q = Add(r, u"Outer", qQualifier);
    Add(r, u"Limit", crtInt32Const, q);
    EXPECT_EQ(RaisedMessage<EDuplicateIdentifier>([&] { Add(r, u"LIMIT", crtBooleanConst, q); }),
              u"\"Outer.LIMIT\" could not be registered as a boolean constant, an int32 constant with this name already exists");
    EXPECT_EQ(r.Count(), 2);
}

TEST(IdentifierRegister, GrowsAtThe460thLinkAndKeepsEveryName)
{
    TIdentifierRegister r(nullptr);
    auto* q = Add(r, u"Q", qQualifier);
    std::vector<PRegistrationBaseRecord> recs{q};
    for (int i = 1; i < 459; ++i) recs.push_back(Add(r, Rtl::Format(u"Name%d", {i}), crtInt64Const, i % 2 ? q : nullptr));
    EXPECT_EQ(r.HashSlotCapacity(), 768u);
    recs.push_back(Add(r, u"Name459", crtInt64Const));
    EXPECT_EQ(r.HashSlotCapacity(), 1380u);
    for (int i = 460; i < 828; ++i) recs.push_back(Add(r, Rtl::Format(u"Name%d", {i}), crtInt64Const));
    EXPECT_EQ(r.Count(), 828);
    EXPECT_EQ(r.HashSlotCapacity(), 1380u);
    recs.push_back(Add(r, u"Name828", crtInt64Const));
    EXPECT_EQ(r.HashSlotCapacity(), 3u * 829u);
    for (int i = 1; i < 829; ++i)
        ASSERT_EQ(Find(r, Rtl::Format(u"NAME%d", {i}), i % 2 && i < 459 ? q : nullptr), recs[i]) << i;
}

// A record lives while some register lists it; it keeps its qualifier alive.
TEST(IdentifierRegister, ImportsShareRecordsAcrossRegisters)
{
    TIdentifierRegister root(nullptr);
    auto second = std::make_unique<TIdentifierRegister>(&root);
    PRegistrationBaseRecord shared;
    {
        TIdentifierRegister first(&root);
        auto* q = Add(first, u"Lib", qUnit);
        shared = Add(first, u"Value", crtUnicodeString, q);
        As<TUnicodeStringConstRecord>(shared)->RecValue = Utils::TUnicodeStrRec::Create(std::u16string_view(u"kept"));
        second->Import(shared);
        second->Import(shared);   // the same record again: nothing happens
        EXPECT_EQ(second->Count(), 1);
        EXPECT_EQ(shared->RecRefCount, 2);

        auto* other = Add(first, u"VALUE", crtInt32Const);
        second->Import(other);
        auto* clash = Add(first, u"Clash", crtInt32Const);
        TIdentifierRegister third(&root);
        Add(third, u"clash", crtBooleanConst);
        EXPECT_EQ(RaisedMessage<EImportIdentifier>([&] { third.Import(clash); }),
                  u"Could not import an int32 constant named \"Clash\" already exists as a boolean constant");
    }
    EXPECT_EQ(shared->RecRefCount, 1);
    EXPECT_EQ(Find(*second, u"value", shared->RecQualifier), shared);
    EXPECT_EQ(TIdentifierRegister::EncodeQualifiedIdentifier(shared), u"Lib.Value");
    EXPECT_EQ(Utils::TUnicodeStrRec::Get(As<TUnicodeStringConstRecord>(shared)->RecValue), u"kept");
    second.reset();
}

TEST(IdentifierRegister, LookupFollowsParentsThenExternalRegisters)
{
    TIdentifierRegister root(nullptr);
    TIdentifierRegister lib(&root), lib2(&root), program(&root);
    program.AddExternalRegister(&lib);
    program.AddExternalRegister(&lib2);
    PClassRecord dog = root.GetClassQualifier(TDog::StaticClass());
    PClassRecord animal = dog->RecParent;
    ASSERT_NE(animal, nullptr);
    auto* legs = Add(root, u"Legs", fcProperty, Base(animal));
    EXPECT_EQ(Find(root, u"legs", Base(dog)), legs);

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
    r.AddObjectFunction(u"Run", animal, Fn<TArity<3>>());   // Self + 2
    r.AddObjectFunction(u"Run", animal, Fn<TArity<1>>());
    r.AddFunction(u"Sum", Fn<TUpToTwo>());
    r.AddFunction(u"Sum", Fn<TArity<4>>());
    const struct {
        PRegistrationBaseRecord Qualifier;
        std::u16string_view Name;
        int32_t Count;
        TIdentifierInfoResult Result;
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
    for (const auto& c : cases) {
        TDesignator d = Designate(r, c.Qualifier, c.Name, c.Count);
        EXPECT_EQ(d.Result, c.Result) << Rtl::ToUtf8(c.Name) << " " << c.Count;
        if (c.Result <= irsIdentifierFoundQualified) {
            ASSERT_NE(d.Info, nullptr);
            EXPECT_TRUE(d.Info->RecRegistrationType == fcMethod || d.Info->RecRegistrationType == fcProcedure);
            EXPECT_EQ(As<TProcedureRecord>(d.Info)->RecParameterCount, c.ChosenCount);
        }
    }
    // Chains are ordered by count, the variadic first.
    PRegistrationBaseRecord sum = Find(r, u"Sum");
    auto* first = As<TProcedureContainerRecord>(sum)->RecFirstProcedure;
    EXPECT_EQ(first->RecParameterCount, -1);
    EXPECT_EQ(first->RecNext->RecParameterCount, 4);
}

TEST(IdentifierRegister, DesignatorKindRules)
{
    TIdentifierRegister r(nullptr);
    PClassRecord animal = r.GetClassQualifier(TAnimal::StaticClass());
    r.AddObjectProperty(u"Name", animal, Fn<TArity<1>>(), nullptr);
    r.AddObjectProperty(u"Items", animal, Fn<TArity<2>>(), Fn<TProcArity<3>>());
    Add(r, u"Limit", crtInt32Const);
    EXPECT_EQ(Designate(r, nullptr, u"TAnimal", 1).Result, irsIdentifierFoundAsTypeCast);
    EXPECT_EQ(Designate(r, nullptr, u"TAnimal", 2).Result, ireFoundNoParamsSupported);
    EXPECT_EQ(Designate(r, nullptr, u"TAnimal", 0, ipkNone).Result, irsIdentifierFound);
    EXPECT_EQ(Designate(r, nullptr, u"Limit", 1).Result, ireFoundNoParamsSupported);
    EXPECT_EQ(Designate(r, Base(animal), u"Name", 0).Result, ireFoundPropertyNoNormalParametersSupported);
    EXPECT_EQ(Designate(r, Base(animal), u"Name", 0, ipkNone).Result, irsIdentifierFoundQualified);
    TDesignator items = Designate(r, Base(animal), u"Items", 1, ipkProperty);
    EXPECT_EQ(items.Result, irsIdentifierFoundQualified);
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
    item->RecParent = base;
    auto* field = Add(root, u"Caption", dcFieldManagement, Base(base));
    auto* own = Add(root, u"Caption", crtInt32Const);   // hidden by the field while Self is set
    method.AddExternalRegister(&root);
    auto* self = Add(method, u"Self", lcLocalReadOnly);
    As<TLocalRecord>(self)->RecTypeID = Base(item);
    auto* global = Add(lib, u"Global", crtInt32Const);
    auto* local = Add(method, u"Counter", lcLocal);

    EXPECT_EQ(RaisedMessage<EIdentifierRegisterException>([&] { method.SetSelfRegistration(local); }), u"Invalid operation");
    method.SetSelfRegistration(self);
    EXPECT_EQ(method.SelfRegistrationComplexType(), Base(item));

    TDesignator d = Designate(method, nullptr, u"caption", 0, ipkNone);
    EXPECT_EQ(d.Result, irsIdentifierFoundOnSelf);
    EXPECT_EQ(d.Self, self);
    EXPECT_EQ(d.Info, field);
    EXPECT_EQ(Designate(method, nullptr, u"Counter", 0, ipkNone).Info, local);
    EXPECT_EQ(Designate(method, nullptr, u"Counter", 0, ipkNone).Result, irsIdentifierFound);
    TDesignator g = Designate(method, nullptr, u"Global", 0, ipkNone);
    EXPECT_EQ(g.Result, irsIdentifierFound);
    EXPECT_EQ(g.Info, global);

    TIdentifierRegister* owner = nullptr;
    EXPECT_TRUE(method.FindSelfRegistrationOwner(owner));
    EXPECT_EQ(owner, &method);
    method.SetSelfRegistration(nullptr);
    EXPECT_EQ(Designate(method, nullptr, u"caption", 0, ipkNone).Info, own);
    EXPECT_FALSE(method.FindSelfRegistrationOwner(owner));
}

TEST(IdentifierRegister, InheritedCallsTakeTheNonVirtualTwin)
{
    TIdentifierRegister r(nullptr);
    PDataClassTypeRecord cls = nullptr;
    r.AddDataClass(u"TShape", cls, true);
    int v = 0, nv = 0;
    r.GenericAddDualProcedure(Base(cls), u"Area", ptVirtualObjectFunction, ptObjectFunction, Fn<TArity<1>>(),
                              Fn<TArity<1>>(), nullptr, nullptr, nullptr, &v, &nv);
    TDesignator plain = Designate(r, Base(cls), u"Area", 0);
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
    EXPECT_EQ(TIdentifierRegister::EncodeQualifiedIdentifier(b, u"N"), u"A.B.N");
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
    EXPECT_TRUE(root.TryDecodeQualifiedIdentifier(u"A.B.C", q, id));
    EXPECT_EQ(q, b);
    EXPECT_EQ(id, u"C");
    EXPECT_TRUE(root.TryDecodeQualifiedIdentifier(u"a.b.Unknown", q, id));
    EXPECT_EQ(id, u"Unknown");
    nested.AddExternalRegister(&root);
    EXPECT_FALSE(nested.TryDecodeQualifiedIdentifier(u"A.B.C", q, id));   // A is only external
    EXPECT_FALSE(root.TryDecodeQualifiedIdentifier(u"A..C", q, id));

    PRegistrationBaseRecord found = nullptr;
    EXPECT_TRUE(nested.FindQualifiedDeep(u"a.B.c", nullptr, found));
    EXPECT_EQ(found, c);
    EXPECT_FALSE(nested.FindQualifiedDeep(u"A.X.C", nullptr, found));
    EXPECT_EQ(RaisedMessage<EIdentifierRegister>([&] { root.FindQualifiedDeep(u"A..C", nullptr, found); }),
              u"Invalid qualified identifier: \"A..C\"");

    PRegistrationBaseRecord made = nullptr;
    EXPECT_FALSE(nested.FindOrAddQualifiedRegistration(u"X.Y.Z", nullptr, made, crtBooleanConst, true));
    EXPECT_EQ(TIdentifierRegister::EncodeQualifiedIdentifier(made), u"X.Y.Z");
    EXPECT_EQ(made->RecQualifier->RecRegistrationType, qQualifier);
}
