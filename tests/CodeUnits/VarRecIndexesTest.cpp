// The mapping tables, driven by real value providers: one scenario over
// every typed class (mapping, existing keys with their options, absent keys,
// keys and values that cannot be had, growth), key case, object values that
// die, the table that implements nothing, and the constructors scripts call.
#include "Utils/VarRecIndexes.h"

#include <memory>

#include "CodeEval/Exceptions.h"
#include "LibrarySupport.h"
#include "Utils/Exceptions.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using TestSupport::RaisedMessage;
using TestSupport::U8;

namespace {

// A script-made descendant with its own factory, one without, and one
// whose only constructor takes an argument.
class TTestMapping : public TMappingInt64ToInt64 {
    RTL_CLASS_MAKE(TTestMapping, TMappingInt64ToInt64, Rtl::TCtor<>)
};
class TNoFactoryMapping : public TMappingInt64ToInt64 {
    RTL_CLASS(TNoFactoryMapping, TMappingInt64ToInt64)
};
// The argument is ignored; the class exists for its constructor's signature, which a request for a
// factory without arguments cannot match.
class TSizedMapping : public TMappingInt64ToInt64 {
    RTL_CLASS_MAKE(TSizedMapping, TMappingInt64ToInt64, Rtl::TCtor<int32_t>)
public:
    explicit TSizedMapping(int32_t) {}
};

// Ansi and Unicode tell apart what a class stores, not what it is given: the tests hand both kinds
// Unicode text.
enum class TKey : uint8_t { Int, Ansi, Unicode };
// Boxed differs from the rest in that a failed value is stored with its status instead of being
// refused.
enum class TValue : uint8_t { Int, Object, Ansi, Unicode, Boxed };

// What the shared scenario must know about a class to make its keys and values and to predict its
// answers.
struct TFamilyRow {
    Rtl::TClass Class;
    TKey Key;
    TValue Value;
    bool CaseInsensitive;
};

//                                                                      key            value            without case
constexpr TFamilyRow Families[] = {
    {&TMappingInt64ToInt64::ClassInfo,                                  TKey::Int,     TValue::Int,     false},
    {&TMappingInt64ToObject::ClassInfo,                                 TKey::Int,     TValue::Object,  false},
    {&TMappingCaseSensitiveStringToString::ClassInfo,                   TKey::Ansi,    TValue::Ansi,    false},
    {&TMappingCaseInSensitiveStringToString::ClassInfo,                 TKey::Ansi,    TValue::Ansi,    true},
    {&TMappingCaseSensitiveStringToInt64::ClassInfo,                    TKey::Ansi,    TValue::Int,     false},
    {&TMappingCaseInSensitiveStringToInt64::ClassInfo,                  TKey::Ansi,    TValue::Int,     true},
    {&TMappingCaseSensitiveStringToBoxedValue::ClassInfo,               TKey::Ansi,    TValue::Boxed,   false},
    {&TMappingCaseInSensitiveStringToBoxedValue::ClassInfo,             TKey::Ansi,    TValue::Boxed,   true},
    {&TMappingCaseSensitiveUnicodeStringToInt64::ClassInfo,             TKey::Unicode, TValue::Int,     false},
    {&TMappingCaseInSensitiveUnicodeStringToInt64::ClassInfo,           TKey::Unicode, TValue::Int,     true},
    {&TMappingCaseSensitiveUnicodeStringToUnicodeString::ClassInfo,     TKey::Unicode, TValue::Unicode, false},
    {&TMappingCaseInSensitiveUnicodeStringToUnicodeString::ClassInfo,   TKey::Unicode, TValue::Unicode, true},
    {&TMappingCaseSensitiveUnicodeStringToBoxedValue::ClassInfo,        TKey::Unicode, TValue::Boxed,   false},
    {&TMappingCaseInSensitiveUnicodeStringToBoxedValue::ClassInfo,      TKey::Unicode, TValue::Boxed,   true},
    {&TMappingCaseSensitiveUnicodeStringToObject::ClassInfo,            TKey::Unicode, TValue::Object,  false},
    {&TMappingCaseInSensitiveUnicodeStringToObject::ClassInfo,          TKey::Unicode, TValue::Object,  true},
};

std::unique_ptr<TAbstractBoxedValueMappingHashIndex> Make(Rtl::TClass Class)
{
    // Goes through the registered factory rather than a constructor call, so one function serves
    // all rows. Without a factory the test is marked as failed and the result is null, which the
    // caller has to check before use.
    auto make = Class->Factory<>();
    EXPECT_NE(make, nullptr) << U8(Class->Name);
    return std::unique_ptr<TAbstractBoxedValueMappingHashIndex>(
        make ? Rtl::ObjectAs<TAbstractBoxedValueMappingHashIndex>(make()) : nullptr);
}

TArg I64(int64_t x)
{
    TBoxedValue v;
    SetInt64(v, x);
    return TArg(v);
}
TArg Obj(Rtl::TObject* O)
{
    // The box refers to the object without owning it; whoever made the object still has to delete
    // it.
    TBoxedValue v;
    SetObject(v, O);
    return TArg(v);
}
TArg Ansi(std::string_view s)
{
    TBoxedValue v;
    SetAnsiString(v, s);
    return TArg::Take(v);
}

// Key i: lower-case letters, so that case matters to the case-sensitive classes.
UnicodeString KeyText(int i)
{
    UnicodeString s = u"key";
    // Writes i in base 26, lowest digit first: 5 gives "keyf", and 100 gives "keywd" (100 % 26 =
    // 22, then 3). The loop runs at least once, so 0 gives "keya". Different numbers give
    // different keys; i must not be negative, or the characters fall outside the letters.
    do {
        s += static_cast<Rtl::Char>(u'a' + i % 26);
        i /= 26;
    } while (i);
    return s;
}

class Mappings : public ::testing::Test {
protected:
    Mappings()
    {
        // Four objects are shared by all object values, picked by i % 4, and the fixture owns
        // them, so they outlive every table a test makes.
        for (auto& o : Objects) o = std::make_unique<Rtl::TObject>();
    }
    // The cache may still hold the last value found. It is cleared here, before the members are
    // destroyed.
    ~Mappings() override { ClearResultCache(Cache); }

    static TArg Key(const TFamilyRow& Row, int i, TProviderResult Status = sOk)
    {
        TBoxedValue v;
        // An 8-bit key class also gets Unicode text, so its own conversion is part of what is
        // tested.
        if (Row.Key == TKey::Int)
            SetInt64(v, i);
        else
            SetUnicodeString(v, KeyText(i));
        // The status travels with a perfectly good value, so a refused key can only have been
        // refused for its status.
        return TArg::Take(v, Status);
    }
    TArg Value(const TFamilyRow& Row, int i) const
    {
        // Neighbouring numbers must give different values, or a replaced value could not be told
        // from a kept one. For 7, 8 and 9 the integers are 49, 56 and 63 and the objects are
        // numbers 3, 0 and 1.
        switch (Row.Value) {
        case TValue::Int: return I64(i * 7);
        case TValue::Object: return Obj(Objects[i % 4].get());
        case TValue::Ansi: return Ansi("v" + std::to_string(i));
        case TValue::Unicode: return Str(Rtl::FromUtf8("v" + std::to_string(i)));
        case TValue::Boxed: return Str(Rtl::FromUtf8("b" + std::to_string(i)));   // owned: a leak would show
        }
        return Status(sNoValue);
    }
    // Whether C holds value i of the row's kind, with sOk.
    void ExpectValue(const TResultCache& C, const TFamilyRow& Row, int i) const
    {
        // An assertion that fails here leaves this helper only; the calling test runs on.
        ASSERT_EQ(C.RecValueStatus, sOk);
        const TBoxedValue& v = C.RecValue;
        switch (Row.Value) {
        case TValue::Int:
            // The kind is checked before the field is read, as the field means something only for
            // its own kind.
            ASSERT_EQ(v.VType, bxInt64);
            EXPECT_EQ(v.VInt64, i * 7);
            break;
        case TValue::Object:
            ASSERT_EQ(v.VType, bxObject);
            EXPECT_EQ(v.VObject.Instance, Objects[i % 4].get());
            // The serial has to match as well as the address, because a later object could be
            // given the same address.
            EXPECT_EQ(v.VObject.Serial, Objects[i % 4]->Serial());
            break;
        case TValue::Ansi:
            ASSERT_EQ(v.VType, bxAnsiString);
            EXPECT_EQ(BoxedAnsiString(v), "v" + std::to_string(i));
            break;
        case TValue::Unicode:
            ASSERT_EQ(v.VType, bxUnicodeString);
            EXPECT_EQ(U8(BoxedUnicodeString(v)), "v" + std::to_string(i));
            break;
        case TValue::Boxed:
            // A boxed value comes back in the kind it was put in with, here Unicode text, with the
            // "b" prefix that Value gave it.
            ASSERT_EQ(v.VType, bxUnicodeString);
            EXPECT_EQ(U8(BoxedUnicodeString(v)), "b" + std::to_string(i));
            break;
        }
    }
    // Answers whether the key was there already, in which case the cache receives the value it had
    // before the call. A new key answers False.
    bool Map(TAbstractBoxedValueMappingHashIndex& M, const TArg& K, const TArg& V, TMappingOptions Options = {})
    {
        return M.MapValue(*K.Provider, *V.Provider, &CachePtr, Options);
    }
    bool Find(TAbstractBoxedValueMappingHashIndex& M, const TArg& K, TFindOptions Options = {})
    {
        return M.FindValue(*K.Provider, &CachePtr, Options);
    }

    std::unique_ptr<Rtl::TObject> Objects[4];
    TResultCache Cache;
    // The tables get the address of this pointer, while the tests read Cache itself, so results
    // have to be written through it.
    PResultCache CachePtr = &Cache;
};

TEST_F(Mappings, EveryTypedClassMapsFindsAndKeepsItsTableOnFailures)
{
    for (const TFamilyRow& row : Families) {
        SCOPED_TRACE(U8(row.Class->Name));
        // A new table for each row, so the counts and absent keys below do not depend on the rows
        // before.
        auto m = Make(row.Class);
        ASSERT_TRUE(m);
        ASSERT_EQ(m->ClassType(), row.Class);

        EXPECT_FALSE(Map(*m, Key(row, 5), Value(row, 7)));
        EXPECT_TRUE(Find(*m, Key(row, 5)));
        ExpectValue(Cache, row, 7);

        // An existing key: refused, reported and replaced, or reported and kept.
        EXPECT_EQ(U8(RaisedMessage<EKeyAlreadyExists>([&] { Map(*m, Key(row, 5), Value(row, 8)); })), "Key already exists");
        // Without moDiscardOnExist the new value wins: 8 is stored, and the cache reports the 7 it
        // replaced.
        EXPECT_TRUE(Map(*m, Key(row, 5), Value(row, 8), {moNoErrorOnExist}));
        ExpectValue(Cache, row, 7);
        // With moDiscardOnExist it is the new value that is dropped: 9 is lost, 8 stays, and the
        // cache reports 8. The lookup that follows confirms it.
        EXPECT_TRUE(Map(*m, Key(row, 5), Value(row, 9), {moNoErrorOnExist, moDiscardOnExist}));
        ExpectValue(Cache, row, 8);
        EXPECT_TRUE(Find(*m, Key(row, 5)));
        ExpectValue(Cache, row, 8);

        // An absent key: the text ends in a blank; the option leaves the cache alone.
        EXPECT_EQ(U8(RaisedMessage<EKeyNotFound>([&] { Find(*m, Key(row, 6)); })), "Could not find key ");
        // The cache still holds value 8 from the last successful lookup, so neither this call nor
        // the raising one before it may have touched it.
        EXPECT_FALSE(Find(*m, Key(row, 6), {foNoErrorOnNotFound}));
        ExpectValue(Cache, row, 8);

        // Only sOk is a key.
        const TArg lossy = Key(row, 6, sStringConversionDataLoss);
        EXPECT_EQ(U8(RaisedMessage<EKeyConvert>([&] { Find(*m, lossy); })), "Could not acquire key");
        EXPECT_EQ(U8(RaisedMessage<EKeyConvert>([&] { Map(*m, lossy, Value(row, 1)); })), "Could not acquire key");
        // False here means no key could be had, not that a key was looked up. Nothing may be
        // stored for key 6 by these calls, as the checks below need it to be absent still.
        EXPECT_FALSE(Find(*m, lossy, {foNoKeyConvertError}));
        EXPECT_FALSE(Map(*m, lossy, Value(row, 1), {moNoKeyConvertError}));

        if (row.Value == TValue::Boxed) {
            // Any status is a value, and is found again.
            EXPECT_FALSE(Map(*m, Key(row, 6), Status(eprOverFlow)));
            EXPECT_TRUE(Find(*m, Key(row, 6)));
            // ExpectValue cannot be used here, since it insists on sOk.
            EXPECT_EQ(Cache.RecValueStatus, eprOverFlow);
        } else {
            const TArg bad = Status(eprConvertError);
            EXPECT_EQ(U8(RaisedMessage<EValueConvert>([&] { Map(*m, Key(row, 6), bad); })), "Value could not be converted");
            EXPECT_FALSE(Map(*m, Key(row, 6), bad, {moNoValueConvertError}));
            // A value that failed must not leave its key behind, neither after the exception nor
            // after the quiet refusal.
            EXPECT_FALSE(Find(*m, Key(row, 6), {foNoErrorOnNotFound}));
        }
        // Taken from the table and not written as a constant, because it differs: key 5 alone
        // makes 1, while the boxed classes have also stored key 6 and stand at 2.
        const uint32_t count = m->Count();

        // Past several rebuilds of the slot table every key is still found.
        for (int i = 100; i < 160; ++i) EXPECT_FALSE(m->MapValue(*Key(row, i).Provider, *Value(row, i).Provider, nullptr, {}));
        EXPECT_EQ(m->Count(), count + 60);
        // A second loop, so that each key is looked up after all 60 are in and the slots have
        // moved for the last time. The arguments that brought them were temporaries and are gone
        // by now.
        for (int i = 100; i < 160; ++i) {
            ASSERT_TRUE(Find(*m, Key(row, i)));
            ExpectValue(Cache, row, i);
        }
        // Key 5 dates from before the growth and must have kept the value of its last replacement.
        EXPECT_TRUE(Find(*m, Key(row, 5)));
        ExpectValue(Cache, row, 8);
    }
}

TEST_F(Mappings, KeysWithoutCaseFoldAsciiLettersOnly)
{
    for (const TFamilyRow& row : Families) {
        // Integer keys have no case.
        if (row.Key == TKey::Int) continue;
        SCOPED_TRACE(U8(row.Class->Name));
        auto m = Make(row.Class);
        // Without case, "NAME" meets "Name", hence the option that accepts an existing key. The
        // accented pair stays two keys in either kind of class, which gives 3 entries without case
        // and 4 with it.
        for (const char16_t* key : {u"Name", u"NAME", u"\u00C9", u"\u00E9"})
            m->MapValue(*Str(key).Provider, *Value(row, 1).Provider, nullptr, {moNoErrorOnExist});
        EXPECT_EQ(m->Count(), row.CaseInsensitive ? 3u : 4u);
        // This spelling is none of those stored, so only folding can find it.
        EXPECT_EQ(Find(*m, Str(u"nAmE"), {foNoErrorOnNotFound}), row.CaseInsensitive);
        // A key outside code page 1252 loses data on its way to an 8-bit key.
        if (row.Key == TKey::Ansi) {
            EXPECT_EQ(U8(RaisedMessage<EKeyConvert>([&] { Find(*m, Str(u"\u03A9")); })), "Could not acquire key");
        }
    }
}

TEST_F(Mappings, AnObjectValueKeepsItsSerialAndAFreedOneIsRefused)
{
    for (Rtl::TClass c : {&TMappingInt64ToObject::ClassInfo, &TMappingCaseSensitiveUnicodeStringToObject::ClassInfo}) {
        SCOPED_TRACE(U8(c->Name));
        auto m = Make(c);
        const TArg key = c == &TMappingInt64ToObject::ClassInfo ? I64(1) : Str(u"k");
        auto* doomed = new Rtl::TObject();
        // Read while the object lives; after the delete it could no longer be asked.
        const uint64_t serial = doomed->Serial();
        const TArg value = Obj(doomed);
        Map(*m, key, value);
        delete doomed;

        // The table does not watch its objects: the entry outlives the object and is still found,
        // and the pointer below is compared but not followed.
        ASSERT_TRUE(Find(*m, key));
        ASSERT_EQ(Cache.RecValue.VType, bxObject);
        EXPECT_EQ(Cache.RecValue.VObject.Instance, doomed);
        EXPECT_EQ(Cache.RecValue.VObject.Serial, serial);
        // The box itself is what tells that the object is gone, so a caller has to ask this before
        // using what a lookup returned.
        EXPECT_FALSE(BoxedObjectIsAlive(Cache.RecValue));

        // The same box that was accepted earlier is refused now, so life is checked when a value
        // is mapped, not when it is found. The option covers the existing key and does not soften
        // this refusal.
        EXPECT_EQ(U8(RaisedMessage<EValueConvert>([&] { Map(*m, key, value, {moNoErrorOnExist}); })),
                  "Value could not be converted");
        // nil is a value.
        EXPECT_TRUE(Map(*m, key, Obj(nullptr), {moNoErrorOnExist}));
        ASSERT_TRUE(Find(*m, key));
        // True above says the key of the dead object was still there; nil has now replaced it.
        EXPECT_EQ(Cache.RecValue.VObject.Instance, nullptr);
    }
}

TEST_F(Mappings, TheBoxedValueToBoxedValueTableImplementsNothing)
{
    auto m = Make(&TMappingBoxedValueToBoxedValue::ClassInfo);
    ASSERT_TRUE(m);
    EXPECT_EQ(U8(RaisedMessage<EVarRecIndexesNotImplemented>([&] { Find(*m, I64(1)); })),
              "TMappingBoxedValueToBoxedValue.FindValue: not implemented");
    EXPECT_EQ(U8(RaisedMessage<EVarRecIndexesNotImplemented>([&] { Map(*m, I64(1), I64(2)); })),
              "TMappingBoxedValueToBoxedValue.MapValue: not implemented");
    // Count still answers, and the refused calls have added nothing.
    EXPECT_EQ(m->Count(), 0u);
}

// ---- the constructors scripts call ------------------------------------------------------------

class MappingConstructors : public ::testing::Test {
protected:
    // The Create registered under (or inherited by) a class qualifier.
    IdentReg::PProcedureRecord CreateUnder(Rtl::TClass Class)
    {
        // The cast by way of void* does not adjust the address, so it relies on the base record
        // lying at the very start of the qualifier.
        auto q = static_cast<IdentReg::PRegistrationBaseRecord>(static_cast<void*>(L.Register.GetClassQualifier(Class)));
        IdentReg::PRegistrationBaseRecord r = nullptr;
        // The deep search goes on into the ancestors, so a class without its own Create yields an
        // inherited one. The hash must be made from the same name that is searched for.
        if (!L.Register.HashedFindDeep(q, u"Create", IdentReg::TIdentifierRegister::IdentifierHash(u"Create"), r)) {
            ADD_FAILURE() << "no Create under " << U8(Class->Name);
            return nullptr;
        }
        // The first procedure of the name; the test of each class checks that no second one
        // follows.
        return IdentReg::As<IdentReg::TProcedureContainerRecord>(r)->RecFirstProcedure;
    }
    // The object Create answers for Self, owned by the caller.
    std::unique_ptr<Rtl::TObject> Construct(IdentReg::PProcedureRecord P, const TArg& Self)
    {
        // Self is the single argument of a constructor, bound in the same way as an ordinary one.
        CodeEval::TCodeElementServicesArray services{Self.Provider.Query<CodeEval::ICodeElementServices>()};
        auto call = P->RecClass->CreateBound(P->RecContext, P->RecData, services)->GetValueProvider(false, bxVariant);
        TAnswer<Rtl::TObject*> a = Ask<Rtl::TObject*>(call);
        EXPECT_EQ(a.Status, sOk);
        return std::unique_ptr<Rtl::TObject>(a.Value);
    }
    static TArg Cls(Rtl::TClass C)
    {
        TBoxedValue v;
        // C may be null, which gives a nil class reference and is used as one of the refused
        // cases.
        SetClass(v, C);
        return TArg(v);
    }

    TLibrary L;
};

TEST_F(MappingConstructors, EachClassBuildsItselfThroughItsOwnCreate)
{
    for (Rtl::TClass c : MappingClasses) {
        SCOPED_TRACE(U8(c->Name));
        IdentReg::PProcedureRecord p = CreateUnder(c);
        ASSERT_TRUE(p);
        // The name carries the class, for example TMappingInt64ToInt64CreateFunction, which rules
        // out a Create inherited from a base.
        EXPECT_EQ(U8(p->RecClass->Name()), U8(c->Name) + "CreateFunction");
        EXPECT_EQ(p->RecNext, nullptr);
        // Through a script expression: each call a new, empty table.
        IPtr<IValueProvider> create = L.Compile(UnicodeString(c->Name) + u".Create");
        // The same compiled expression is asked twice and must build twice. Both objects belong to
        // the test, so they go straight into owning pointers.
        std::unique_ptr<Rtl::TObject> a(Ask<Rtl::TObject*>(create).Value), b(Ask<Rtl::TObject*>(create).Value);
        ASSERT_TRUE(a && b);
        EXPECT_NE(a.get(), b.get());
        EXPECT_EQ(a->ClassType(), c);
        EXPECT_EQ(static_cast<TAbstractBoxedValueMappingHashIndex&>(*b).Count(), 0u);
    }
    // The common base is a registered class with no constructor of its own.
    EXPECT_EQ(U8(CreateUnder(&TAbstractBoxedValueMappingHashIndex::ClassInfo)->RecClass->Name()), "TObjectCreateFunction");
}

TEST_F(MappingConstructors, SelfIsTheRowsClassOrADescendantWithAFactory)
{
    IdentReg::PProcedureRecord p = CreateUnder(&TMappingInt64ToInt64::ClassInfo);
    ASSERT_TRUE(p);
    // The function of the base class builds the descendant: what is made follows Self, not the
    // class the function is registered under.
    EXPECT_EQ(Construct(p, Cls(&TTestMapping::ClassInfo))->ClassType(), &TTestMapping::ClassInfo);

    // The cause is kept apart from the message and is filled only when the class itself was
    // acceptable but could not be made. For nil and for an unrelated class the message says it all
    // and the cause is empty.
    const struct {
        Rtl::TClass Self;
        const char* Message;
        const char* Cause;
    } refused[] = {
        {&TNoFactoryMapping::ClassInfo, "TMappingInt64ToInt64CreateFunction: class \"TNoFactoryMapping\" cannot be made",
         "it has no constructor: it is abstract, or only the object that owns it makes one"},
        {&TSizedMapping::ClassInfo, "TMappingInt64ToInt64CreateFunction: class \"TSizedMapping\" cannot be made",
         "it has no constructor that takes these arguments"},
        {nullptr, "TMappingInt64ToInt64CreateFunction: class cannot be nil", ""},
        {&TMappingInt64ToObject::ClassInfo,
         "TMappingInt64ToInt64CreateFunction: class is \"TMappingInt64ToObject\" instead of subclass of a \"TMappingInt64ToInt64\"",
         ""},
    };
    for (const auto& c : refused) {
        // Counted before the attempt and again after the exception, so an object that was built
        // and then left behind would show.
        const size_t live = Rtl::TObject::LiveCount();
        EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Construct(p, Cls(c.Self)); })), c.Message);
        EXPECT_EQ(TestSupport::LastCause(), c.Cause);
        EXPECT_EQ(Rtl::TObject::LiveCount(), live);
    }
}

// The bases a script may name, which have no constructor (the creatable
// classes derive from them), are refused by name with why, and nothing is
// built.
TEST_F(MappingConstructors, ABaseWithoutAConstructorIsNamedAndNothingIsBuilt)
{
    // These names find the Create of TObject, which is why the message begins with
    // TObjectCreateFunction whatever the class.
    for (const char* name : {"TAbstractHashIndex", "TAbstractBoxedValueMappingHashIndex", "TMappingUnicodeStringToObject",
                             "TMappingStringToInt64"}) {
        SCOPED_TRACE(name);
        IPtr<IValueProvider> create = L.Compile(Rtl::FromUtf8(name) + u".Create");
        // Taken after compiling, which succeeds: the refusal comes on evaluation, and objects made
        // by the compiler do not disturb the count.
        const size_t live = Rtl::TObject::LiveCount();
        EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Ask<Rtl::TObject*>(create); })),
                  "TObjectCreateFunction: class \"" + std::string(name) + "\" cannot be made");
        EXPECT_EQ(TestSupport::LastCause(), "it has no constructor: it is abstract, or only the object that owns it makes one");
        EXPECT_EQ(Rtl::TObject::LiveCount(), live);
    }
}

}  // namespace
