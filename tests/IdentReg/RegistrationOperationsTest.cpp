// Registration operations: overloads and their messages, properties and
// default properties, type records with their ancestors, and the host-type
// cache with its standard types.
#include <gtest/gtest.h>

#include "IdentReg/Exceptions.h"
#include "IdentReg/FakeBindings.h"
#include "IdentReg/IdentifierRegister.h"
#include "Rtl/IniFiles.h"
#include "Utils/StringHashIndex.h"
#include "support/Raised.h"

using namespace IdentReg;
using namespace IdentRegTest;
using namespace CodeEval;
using TestSupport::RaisedMessage;

namespace {

// TAnimal and TDog form a two-step chain below TObject, so registering TDog has to bring in two
// ancestors and yields three records.
class TAnimal : public Rtl::TObject {
    RTL_CLASS(TAnimal, Rtl::TObject)
};
class TDog : public TAnimal {
    RTL_CLASS(TDog, TAnimal)
};
// Carries the class name "TDog" with a descriptor of its own and TObject as direct parent. A
// lookup by name therefore meets the record of the real TDog while the class value differs, which
// is the clash the ancestor test needs.
class TOtherDog : public Rtl::TObject {
    static constexpr Rtl::TClassInfo Info{u"TDog", &Rtl::TObject::ClassInfo};

public:
    static Rtl::TClass StaticClass() { return &Info; }
};

// Register receives the address of Cache, so the two have to stay together for the life of the
// fixture. Members are destroyed in reverse order of declaration, so Cache goes first and Register
// after it.
struct TCachedRegister {
    TIdentifierRegister Register{nullptr};
    TStructuredTypeIdentifierIdentifierRegisterRegistration Cache;
    TCachedRegister() { Register.SetSTR(&Cache); }
};

}  // namespace

TEST(RegistrationOperations, MatchingSignaturesAreRefusedWithTheVisibleCount)
{
    TIdentifierRegister r(nullptr);
    r.AddFunction(u"Max", Fn<TArity<2>>());
    // Names match without regard to case, so "MAX" meets the container of "Max". The message
    // quotes the caller's spelling, and for a function without a qualifier the count is the
    // callback's full arity, here 2.
    EXPECT_EQ(RaisedMessage<EIdentifierRegister>([&] { r.AddFunction(u"MAX", Fn<TArity<2>>()); }),
              u"Could register a function named \"MAX\", a function with a matching signature (2 parameters) already exists");
    PClassRecord dog = r.GetClassQualifier(TDog::StaticClass());
    r.AddObjectFunction(u"Bark", dog, Fn<TArity<3>>());
    // The callback takes three parameters but the message says 2, because the object itself is not
    // counted as visible. A procedure clashes with a function here, so the differing result does
    // not make the signature distinct.
    EXPECT_EQ(RaisedMessage<EIdentifierRegister>([&] { r.AddObjectProcedure(u"Bark", dog, Fn<TProcArity<3>>()); }),
              u"Could register a object procedure named \"TDog.Bark\", a object function with a matching signature "
              u"(2 parameters) already exists");

    // Procedures and functions share a container; other qualifiers do not collide.
    PRegistrationBaseRecord c1 = r.AddProcedure(u"Max", Fn<TProcArity<1>>());
    // Arity 2 is already taken under this name, while 1 and 3 are free. Both calls therefore
    // succeed and return the same container record.
    PRegistrationBaseRecord c2 = r.AddFunction(u"Max", Fn<TArity<3>>());
    EXPECT_EQ(c1, c2);
    r.AddObjectFunction(u"Max", dog, Fn<TArity<3>>());
    int counts[3], n = 0;
    // The overloads were added with 2, 1 and 3 parameters but are linked in ascending order of
    // count, giving 1, 2, 3. The object function "Max" on TDog must not show up here, since its
    // qualifier puts it in a different container.
    for (auto* p = As<TProcedureContainerRecord>(c1)->RecFirstProcedure; p; p = p->RecNext) counts[n++] = p->RecParameterCount;
    ASSERT_EQ(n, 3);
    EXPECT_EQ(counts[0], 1);
    EXPECT_EQ(counts[1], 2);
    EXPECT_EQ(counts[2], 3);

    r.AddObjectProperty(u"Size", dog, Fn<TArity<1>>(), nullptr);
    // A property and a method cannot share a name under one qualifier, whatever their parameter
    // counts. The kinds of record conflict, so the exception is EDuplicateIdentifier and not the
    // one used for matching signatures.
    EXPECT_EQ(RaisedMessage<EDuplicateIdentifier>([&] { r.AddObjectFunction(u"size", dog, Fn<TArity<1>>()); }),
              u"\"TDog.size\" could not be registered as a method, a property with this name already exists");
}

TEST(RegistrationOperations, DefaultResultTypesComeFromTheCache)
{
    TIdentifierRegister bare(nullptr);
    // The callback returns a string, but without a cache attached there is nowhere to look up a
    // default result type, so it stays null.
    PRegistrationBaseRecord c = bare.AddFunction(u"Text", Fn<TStringArity<0>>());
    EXPECT_EQ(As<TProcedureContainerRecord>(c)->RecFirstProcedure->RecTypeID, nullptr);

    TCachedRegister cr;
    // With the cache attached, the same callback gets the standard type record for its result
    // kind, a string, which is registered as UnicodeString.
    c = cr.Register.AddFunction(u"Text", Fn<TStringArity<0>>());
    PRegistrationBaseRecord type = As<TProcedureContainerRecord>(c)->RecFirstProcedure->RecTypeID;
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->Identifier(), u"UnicodeString");
    EXPECT_EQ(As<TSimpleTypeRecord>(type)->RecVType, Utils::bxUnicodeString);
    // Procedures get none; a given type wins.
    c = cr.Register.AddProcedure(u"Run", Fn<TProcArity<0>>());
    EXPECT_EQ(As<TProcedureContainerRecord>(c)->RecFirstProcedure->RecTypeID, nullptr);
    auto* intType = cr.Cache.GetBaseTypeType(Utils::bxInt32);
    // The callback still returns a string, so the default would be UnicodeString. Finding the
    // Int32 record shows that the argument is stored in place of the default.
    c = cr.Register.AddFunction(u"Count", Fn<TStringArity<0>>(), intType);
    EXPECT_EQ(As<TProcedureContainerRecord>(c)->RecFirstProcedure->RecTypeID, intType);
}

TEST(RegistrationOperations, PropertyCountsAndDefaults)
{
    TIdentifierRegister r(nullptr);
    PClassRecord dog = r.GetClassQualifier(TDog::StaticClass());
    // A getter's arity is taken as the property's count, so 2 stays 2. A setter's last parameter
    // is the value to assign, so the setter-only property below counts 2 - 1 = 1.
    PPropertyRecord getterOnly = r.AddObjectProperty(u"A", dog, Fn<TArity<2>>(), nullptr, nullptr, false, nullptr, nullptr,
                                                     nullptr, nullptr);
    PPropertyRecord setterOnly = r.AddObjectProperty(u"B", dog, nullptr, Fn<TProcArity<2>>(), nullptr, false, nullptr,
                                                     nullptr, nullptr, nullptr);
    EXPECT_EQ(getterOnly->RecParameterCount, 2);
    EXPECT_EQ(setterOnly->RecParameterCount, 1);
    // The getter gives 2 and the setter 2 - 1 = 1, so they disagree. A matching setter needs one
    // parameter more than the getter, as "Items" below has with 2 and 3.
    EXPECT_EQ(RaisedMessage<EInvalidOperation>([&] { r.AddObjectProperty(u"C", dog, Fn<TArity<2>>(), Fn<TProcArity<2>>()); }),
              u"C: number of parameters of getter and setter don't match");

    int getterData = 0, setterData = 0;
    // The true argument makes this the default property of the class. The two addresses serve as
    // distinct markers, so a mix-up of getter and setter data would be noticed.
    PPropertyRecord first = r.AddObjectProperty(u"Items", dog, Fn<TArity<2>>(), Fn<TProcArity<3>>(), nullptr, true,
                                                &getterData, &setterData, nullptr, nullptr);
    EXPECT_EQ(dog->RecDefaultProperty, first);
    EXPECT_EQ(first->RecSetterData, &setterData);
    EXPECT_EQ(RaisedMessage<EInvalidOperation>([&] { r.AddObjectProperty(u"Names", dog, Fn<TArity<2>>(), nullptr, nullptr, true); }),
              u"A default property for a class constant named \"Names\" was already supplied");
    PRegistrationBaseRecord names = nullptr;
    // With false as the last argument the call looks the name up without adding it. Finding
    // "Names" shows that the refusal concerns just the default role: the property was registered
    // before the exception was raised.
    EXPECT_TRUE(r.FindOrAddRegistration(u"Names", Base(dog), names, crtNone, false));   // stays registered
    EXPECT_EQ(dog->RecDefaultProperty, first);

    PInterfaceQualifierRecord intf = r.GetInterfaceQualifier(&TypeInfoIDispatch);
    // Interface qualifiers keep to the same limit of one default property, with a message of their
    // own.
    r.AddInterfaceProperty(u"Value", intf, Fn<TArity<1>>(), nullptr, nullptr, true);
    EXPECT_EQ(RaisedMessage<EInvalidOperation>([&] { r.AddInterfaceProperty(u"Other", intf, Fn<TArity<1>>(), nullptr, nullptr, true); }),
              u"A default property for an interface qualifier named \"Other\" was already supplied");
}

TEST(RegistrationOperations, ClassRecordsRegisterTheirAncestors)
{
    TIdentifierRegister r(nullptr);
    PClassRecord dog = r.GetClassQualifier(TDog::StaticClass());
    ASSERT_NE(dog->RecParent, nullptr);
    EXPECT_EQ(dog->RecParent->RecValue, TAnimal::StaticClass());
    ASSERT_NE(dog->RecParent->RecParent, nullptr);
    EXPECT_EQ(dog->RecParent->RecParent->RecBase.Identifier(), u"TObject");
    EXPECT_EQ(dog->RecParent->RecParent->RecParent, nullptr);
    // TDog, TAnimal and TObject make three. Asking again for TDog, or for TAnimal which came in as
    // an ancestor, must return the existing records and leave this count alone.
    EXPECT_EQ(r.Count(), 3);
    EXPECT_EQ(r.GetClassQualifier(TDog::StaticClass()), dog);
    EXPECT_EQ(r.GetClassQualifier(TAnimal::StaticClass()), dog->RecParent);
    EXPECT_EQ(r.Count(), 3);
    // The name leads to an existing class record whose class value is another one. Returning that
    // record would hand the caller the wrong class, so the request is refused.
    EXPECT_EQ(RaisedMessage<EIdentifierNotUnique>([&] { r.GetClassQualifier(TOtherDog::StaticClass()); }),
              u"\"TDog\" could not be registered as a class constant different a class constant already exists");
    PRegistrationBaseRecord rec = nullptr;
    // Here the name is held by a record of another kind, so the exception is EDuplicateIdentifier.
    // EIdentifierNotUnique above stands for the same kind with a different value.
    r.FindOrAddRegistration(u"Busy", nullptr, rec, crtInt32Const, true);
    EXPECT_EQ(RaisedMessage<EDuplicateIdentifier>([&] { r.GetClassQualifier(TDog::StaticClass(), u"Busy"); }),
              u"\"Busy\" could not be registered as a class constant, an int32 constant with this name already exists");

    // Interfaces take their parents from the descriptor.
    PInterfaceQualifierRecord stream = r.GetInterfaceQualifier(&TypeInfoIStream);
    ASSERT_NE(stream->RecParent, nullptr);
    EXPECT_EQ(stream->RecParent->RecBase.Identifier(), u"ISequentialStream");
    ASSERT_NE(stream->RecParent->RecParent, nullptr);
    // The root is compared by GUID, so this check does not depend on the name it was registered
    // under.
    EXPECT_EQ(stream->RecParent->RecParent->RecGUID, TypeInfoIInterface.Guid);
}

TEST(RegistrationOperations, SimpleAndPointerTypes)
{
    TIdentifierRegister r(nullptr);
    // The pairs include types whose kind does not follow from the name: Word is held as Int32,
    // TDateTime as Extended and NativeUInt as UInt64.
    const struct {
        PTypeInfo Type;
        Utils::TBoxedValueKind Kind;
    } cases[] = {
        {&TypeInfoCardinal, Utils::bxUInt32}, {&TypeInfoWord, Utils::bxInt32},         {&TypeInfoCurrency, Utils::bxCurrency},
        {&TypeInfoTGUID, Utils::bxGUID},      {&TypeInfoNativeUInt, Utils::bxUInt64},  {&TypeInfoBoolean, Utils::bxBoolean},
        {&TypeInfoTDateTime, Utils::bxExtended}, {&TypeInfoString, Utils::bxUnicodeString},
    };
    for (const auto& c : cases) EXPECT_EQ(r.GetSimpleType(c.Type)->RecVType, c.Kind) << Rtl::ToUtf8(c.Type->Name);
    static constexpr TTypeInfo setType{IdentReg::tkSet, u"TFlags"};
    // Being a record is not enough to count as a simple type: TGUID is accepted in the table
    // above, whereas this one is refused.
    static constexpr TTypeInfo otherRecord{IdentReg::tkRecord, u"TPoint"};
    EXPECT_EQ(RaisedMessage<EInvalidType>([&] { r.GetSimpleType(&setType); }), u"Identifier \"TFlags\" not supported as a simpletype");
    EXPECT_EQ(RaisedMessage<EInvalidType>([&] { r.GetSimpleType(&otherRecord); }), u"Identifier \"TPoint\" not supported as a simpletype");
    // Relies on the loop above having registered Cardinal as UInt32. Integer asks for the same
    // name with kind Int32, so the existing record cannot serve it.
    EXPECT_EQ(RaisedMessage<EIdentifierNotUnique>([&] { r.GetSimpleType(&TypeInfoInteger, u"Cardinal"); }),
              u"\"Cardinal\" could not be registered as a simpletype different a simpletype already exists");

    // A pointer type is found by its name and then checked against the type it points to. The same
    // pair returns the same record, while another target under that name is refused.
    PPointerTypeRecord p = r.GetPointerType(&TypeInfoTCodeElement, u"PCodeElement");
    EXPECT_EQ(r.GetPointerType(&TypeInfoTCodeElement, u"PCodeElement"), p);
    EXPECT_EQ(RaisedMessage<EIdentifierNotUnique>([&] { r.GetPointerType(&TypeInfoTParsedExpression, u"PCodeElement"); }),
              u"\"PCodeElement\" could not be registered as a pointertype different a pointertype already exists");
}

TEST(HostTypeCache, StandardTypes)
{
    TCachedRegister cr;
    auto& cache = cr.Cache;
    EXPECT_EQ(cache.GetBaseTypeType(Utils::bxArray), nullptr);
    EXPECT_EQ(cache.GetBaseTypeType(Utils::bxNoValue), nullptr);
    // A value cast to the kind type can also lack a standard type. The answer is null and not an
    // exception, so callers have to test the result.
    EXPECT_EQ(cache.GetBaseTypeType(static_cast<Utils::TBoxedValueKind>(19)), nullptr);
    PRegistrationBaseRecord cls = cache.GetBaseTypeType(Utils::bxClass);
    ASSERT_NE(cls, nullptr);
    // Class references and object instances share one standard record, that of TObject.
    EXPECT_EQ(cls, cache.GetBaseTypeType(Utils::bxObject));
    EXPECT_EQ(As<TClassRecord>(cls)->RecValue, Rtl::TObject::StaticClass());
    EXPECT_EQ(cache.GetBaseTypeType(Utils::bxInterface)->Identifier(), u"IInterface");
    // Every simple standard kind maps to a simple type of that kind.
    for (auto k : {Utils::bxBoolean, Utils::bxPointer, Utils::bxUInt32, Utils::bxUInt64, Utils::bxInt32, Utils::bxInt64,
                   Utils::bxCurrency, Utils::bxExtended, Utils::bxAnsiChar, Utils::bxWideChar, Utils::bxAnsiString,
                   Utils::bxUnicodeString, Utils::bxVariant, Utils::bxGUID}) {
        // This is a round trip: the record found for a kind must report that same kind. The kind
        // is printed as a number on failure because the loop covers many of them.
        PRegistrationBaseRecord t = cache.GetBaseTypeType(k);
        ASSERT_NE(t, nullptr) << int(k);
        EXPECT_EQ(t->RecRegistrationType, tSimpleType);
        EXPECT_EQ(As<TSimpleTypeRecord>(t)->RecVType, k);
    }
    // Several names for one host type, each a record of its own.
    for (auto name : {u"UInt32", u"Cardinal", u"DWord", u"THandle", u"NativeUInt", u"string", u"UnicodeString", u"Byte"}) {
        PRegistrationBaseRecord rec = nullptr;
        // The lookup adds nothing, so these names must already be in the register through the
        // cache.
        EXPECT_TRUE(cr.Register.FindOrAddRegistration(name, nullptr, rec, crtNone, false)) << Rtl::ToUtf8(name);
    }
}

TEST(HostTypeCache, GettersCheckTheCallersType)
{
    TCachedRegister cr;
    auto& cache = cr.Cache;
    // The getter decides the record's name, and the type passed in is just checked against it.
    // Cardinal has the right kind, so the result is named DWord.
    auto* dword = static_cast<PRegistrationBaseRecord>(cache.GetDWord(&TypeInfoCardinal));
    EXPECT_EQ(dword->Identifier(), u"DWord");
    EXPECT_EQ(RaisedMessage<EIdentifierNotUnique>([&] { cache.GetDWord(&TypeInfoInteger); }),
              u"Requested was a simpletype with the name \"Integer\", but it's uniqueness check fails");
    // The refused call before this one must leave the cached record untouched.
    EXPECT_EQ(cache.GetDWord(&TypeInfoCardinal), dword);
    EXPECT_NE(cache.GetWideChar(&TypeInfoChar), nullptr);
    // The message names the type the caller passed, not the WideChar that the getter stands for.
    EXPECT_EQ(RaisedMessage<EIdentifierNotUnique>([&] { cache.GetWideChar(&TypeInfoAnsiChar); }),
              u"Requested was a simpletype with the name \"AnsiChar\", but it's uniqueness check fails");
    static constexpr TTypeInfo setType{IdentReg::tkSet, u"TFlags"};
    // A type with no simple kind at all fails with EInvalidType, as it does in GetSimpleType, and
    // not with the uniqueness error.
    EXPECT_EQ(RaisedMessage<EInvalidType>([&] { cache.GetInteger(&setType); }), u"Identifier \"TFlags\" not supported as a simpletype");

    auto* dict = static_cast<PClassRecord>(cache.GetTStringDictionary(Utils::TStringDictionary::StaticClass()));
    // Ancestors come from the same cache, so the parent is the very record that GetTObject returns
    // and not a second one for TObject.
    EXPECT_EQ(dict->RecParent, cache.GetTObject(Rtl::TObject::StaticClass()));
    EXPECT_EQ(RaisedMessage<EIdentifierNotUnique>([&] { cache.GetTStringDictionary(TDog::StaticClass()); }),
              u"Requested was a class constant with the name \"TDog\", but it's uniqueness check fails");
    EXPECT_EQ(cache.GetTStringDictionary(Utils::TStringDictionary::StaticClass()), dict);

    auto* unknown = static_cast<PInterfaceQualifierRecord>(cache.GetIUnknown(&TypeInfoIUnknown));
    EXPECT_EQ(unknown->RecBase.Identifier(), u"IUnknown");
    // IUnknown and IInterface are kept as separate records, each under its own name.
    EXPECT_NE(Base(unknown), cache.GetIInterface(&TypeInfoIInterface));
    EXPECT_EQ(RaisedMessage<EIdentifierNotUnique>([&] { cache.GetIUnknown(&TypeInfoIDispatch); }),
              u"Requested was an interface qualifier with the name \"IDispatch\", but it's uniqueness check fails");

    // The caller passes the type pointed to, while the record carries the pointer's name. That is
    // why the refusal below speaks of TParsedExpression.
    auto* pce = static_cast<PPointerTypeRecord>(cache.GetCustomPCodeElement(&TypeInfoTCodeElement));
    EXPECT_EQ(pce->RecBase.Identifier(), u"PCodeElement");
    EXPECT_EQ(RaisedMessage<EIdentifierNotUnique>([&] { cache.GetCustomPCodeElement(&TypeInfoTParsedExpression); }),
              u"Requested was a pointertype with the name \"TParsedExpression\", but it's uniqueness check fails");
}

TEST(HostTypeCache, InterfaceAncestors)
{
    using C = TStructuredTypeIdentifierRegistration;
    // The search ignores case and climbs past ISequentialStream to reach IInterface two levels up.
    // An empty name asks for the direct parent instead.
    EXPECT_EQ(C::FindInterfaceAncestor(&TypeInfoIStream, u"iinterface"), &TypeInfoIInterface);
    EXPECT_EQ(C::FindInterfaceAncestor(&TypeInfoIStream, {}), &TypeInfoISequentialStream);
    // The search starts at the parent, so an interface does not count as its own ancestor.
    EXPECT_EQ(RaisedMessage<EIdentifierResolving>([&] { C::FindInterfaceAncestor(&TypeInfoIStream, u"IStream"); }),
              u"Interface \"IStream\" doesn't have a ancestor named \"IStream\"");
    EXPECT_EQ(RaisedMessage<EIdentifierResolving>([&] { C::FindInterfaceAncestor(&TypeInfoIInterface, {}); }),
              u"Interface \"IInterface\" doesn't have a parent");
}

// Destroying a register releases each overload, twin and context once.
TEST(RegistrationOperations, DestroyingReleasesOverloadsOnce)
{
    // The list is shared and outlives a single test, so entries left from earlier ones would upset
    // the total below.
    ReleasedContexts.clear();
    // The addresses of these variables serve as contexts, and their values play no part. They are
    // declared outside the inner block so that they are still valid when the registers are
    // destroyed.
    int a = 0, b = 0, v = 0, nv = 0;
    {
        TIdentifierRegister r(nullptr);
        // Declared after r, so it is destroyed first, while the register it points to still
        // exists.
        TIdentifierRegister nested(&r);
        PDataClassTypeRecord cls = nullptr;
        nested.AddDataClass(u"TShape", cls, true);
        nested.AddFunction(u"F", Fn<TArity<1>>(), nullptr, nullptr, &a);
        nested.AddFunction(u"F", Fn<TArity<2>>(), nullptr, nullptr, &b);
        // One call registers a virtual and a plain variant of Draw, with a context for each. Both
        // have to be released, although they were added together.
        nested.GenericAddDualProcedure(Base(cls), u"Draw", ptVirtualObjectProcedure, ptObjectProcedure, Fn<TProcArity<1>>(),
                                       Fn<TProcArity<1>>(), nullptr, nullptr, nullptr, &v, &nv);
        // The class is now known to r as well as to nested. The exact total below shows that
        // importing it causes no second release.
        r.Import(Base(cls));
    }
    // The registers are gone at this point. Four entries in total, with each of the four addresses
    // found once, rules out both a missed and a repeated release.
    ASSERT_EQ(ReleasedContexts.size(), 4u);
    for (void* p : {(void*)&a, (void*)&b, (void*)&v, (void*)&nv})
        EXPECT_EQ(std::count(ReleasedContexts.begin(), ReleasedContexts.end(), p), 1);
}

TEST(HostTypeCache, StringListAndIniFileClassesComeWithTheirAncestors)
{
    TCachedRegister cr;
    auto& cache = cr.Cache;
    auto* strings = static_cast<PClassRecord>(cache.GetTStrings(Rtl::TStrings::StaticClass()));
    EXPECT_EQ(strings->RecBase.Identifier(), u"TStrings");
    ASSERT_NE(strings->RecParent, nullptr);
    EXPECT_EQ(strings->RecParent->RecValue, Rtl::TPersistent::StaticClass());
    // The chain is TStrings, TPersistent, TObject, and it ends at the shared TObject record.
    EXPECT_EQ(strings->RecParent->RecParent, cache.GetTObject(Rtl::TObject::StaticClass()));
    EXPECT_EQ(cache.GetTStrings(Rtl::TStrings::StaticClass()), strings);
    // A descendant is not accepted in place of TStrings. The class has to match exactly, even
    // though a TStringList is a TStrings.
    EXPECT_EQ(RaisedMessage<EIdentifierNotUnique>([&] { cache.GetTStrings(Rtl::TStringList::StaticClass()); }),
              u"Requested was a class constant with the name \"TStringList\", but it's uniqueness check fails");

    auto* ini = static_cast<PClassRecord>(cache.GetTCustomIniFile(Rtl::TCustomIniFile::StaticClass()));
    EXPECT_EQ(ini->RecBase.Identifier(), u"TCustomIniFile");
    // TCustomIniFile sits directly below TObject, so no class comes between them as TPersistent
    // does for TStrings.
    EXPECT_EQ(ini->RecParent, cache.GetTObject(Rtl::TObject::StaticClass()));
    EXPECT_EQ(cache.GetTCustomIniFile(Rtl::TCustomIniFile::StaticClass()), ini);
}
