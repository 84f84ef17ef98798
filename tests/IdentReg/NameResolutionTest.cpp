// Name resolution through the register: the flags of every kind, type
// records, the services each kind offers and the refusals of the others,
// the lookups of plain and inherited names, and the typed lookups by dotted
// name with their messages.
#include <gtest/gtest.h>

#include <functional>

#include "CodeEval/ConstValueProviders.h"
#include "IdentReg/Exceptions.h"
#include "IdentReg/FakeBindings.h"
#include "IdentReg/IdentifierRegister.h"
#include "support/Raised.h"

using namespace IdentReg;
using namespace IdentRegTest;
using namespace CodeEval;
using TestSupport::RaisedMessage;
using Utils::TBoxedValue;
using Utils::TResultCache;

namespace {

// Two host classes in a line: members registered under TAnimal must be visible from TDog, and an
// instance of TAnimal must be refused where a TDog is wanted.
class TAnimal : public Rtl::TObject {
    RTL_CLASS(TAnimal, Rtl::TObject)
};
class TDog : public TAnimal {
    RTL_CLASS(TDog, TAnimal)
};

// Type information for a pointer type and an interface that the register does not know until a
// test registers them.
const TTypeInfo PointerInfo{tkPointer, u"PThing"};
const TInterfaceTypeInfo IThingInfo{u"IThing", Rtl::MakeGUID("{6A1C9E9B-4D0B-4C8E-9A51-2F2C2D8D0C11}"), &TypeInfoIInterface};

// The result statuses passed for each local registered below.
const Utils::TProviderResults AnyStatus{Utils::sOk, Utils::sNoValue};

// A register with a class tree, an interface, a data class, constants,
// variables, procedures, methods and properties of every shape.
struct TResolutionFixture : ::testing::Test {
    TIdentifierRegister R{nullptr};
    // Serves the type records of the basic kinds, which the tests reach through R.STR().
    TStructuredTypeIdentifierIdentifierRegisterRegistration Cache;
    // The values of the locals live here, outside the register, so a test can write a slot
    // directly and see what an assignment stored.
    TResultCache Storage[4]{};
    // A local is registered with the address of a pointer to its storage, not with the storage
    // itself, so each slot needs a pointer that stays in place.
    Utils::PResultCache Slots[4]{&Storage[0], &Storage[1], &Storage[2], &Storage[3]};
    PClassRecord Animal, Dog;

    TResolutionFixture()
    {
        // Set before the tests register anything, since they use typed locals and ask for the
        // types of properties.
        R.SetSTR(&Cache);
        // Registers TDog together with its parent classes, so TAnimal and TObject can be found by
        // name afterwards.
        Dog = R.GetClassQualifier(TDog::StaticClass());
        Animal = Dog->RecParent;
    }
    ~TResolutionFixture() override
    {
        // A slot may still hold a value a test has assigned, and clearing releases what that value
        // owns.
        for (auto& s : Storage) Utils::ClearResultCache(s);
    }

    // Finds a record by its dotted name, such as TDog.Name. A name that is missing marks the test
    // as failed and gives null, so the caller goes on with a null record.
    PRegistrationBaseRecord Find(const Rtl::UnicodeString& Name)
    {
        PRegistrationBaseRecord r = nullptr;
        EXPECT_TRUE(R.FindQualifiedDeep(Name, nullptr, r)) << TestSupport::U8(Name);
        return r;
    }
    // The overload of a container with Count parameters (Self included).
    static PRegistrationBaseRecord Overload(PRegistrationBaseRecord Container, int32_t Count)
    {
        // Walks the chain from the first overload and gives null when no overload has that count.
        for (PProcedureRecord p = As<TProcedureContainerRecord>(Container)->RecFirstProcedure; p; p = p->RecNext)
            if (p->RecParameterCount == Count) return &p->RecBase;
        return nullptr;
    }
    // Puts the service before the parameters so that a test can leave the parameters out.
    Rtl::IPtr<ICodeElementServices> Services(PRegistrationBaseRecord r, TElementService s, TCodeElementServicesArray p = {})
    {
        return R.GetIdentifierServices(r, p, s);
    }
    // A constant wrapped as a service, the form in which parameters and values to assign are
    // passed.
    static Rtl::IPtr<ICodeElementServices> Int(int32_t v) { return CreateConstantValueProvider(MakeInt(v)); }
    static TBoxedValue MakeInt(int32_t v)
    {
        TBoxedValue b;
        Utils::SetInt32(b, v);
        return b;
    }
};

}  // namespace

TEST_F(TResolutionFixture, TheRegisterIsItsOwnUncountedInfoProvider)
{
    IIdentifierInfoProvider* p = nullptr;
    ASSERT_EQ(R.QueryInterface(IIdentifierInfoProvider::IID, reinterpret_cast<void**>(&p)), Rtl::S_OK);
    // The cast turns the register's address into that of its interface part, which may differ from
    // the address of R.
    EXPECT_EQ(p, static_cast<IIdentifierInfoProvider*>(&R));
    // Returning -1 shows that no references are counted. R is a member of the fixture, so a
    // release that reached zero and destroyed it would be wrong, and the pointer above needs no
    // release.
    EXPECT_EQ(p->_AddRef(), -1);
    EXPECT_EQ(p->_Release(), -1);
}

TEST_F(TResolutionFixture, FlagsOfEveryKind)
{
    // A default property on the parent shows on the child; properties by accessor and index count.
    R.AddObjectProperty(u"Items", Animal, Fn<TArity<2>>(), Fn<TProcArity<3>>(), nullptr, true);
    R.AddObjectProperty(u"Name", Dog, Fn<TStringArity<1>>(), nullptr);
    // A setter takes Self and the value, hence two parameters for a property without an index.
    R.AddObjectProperty(u"Tag", Dog, nullptr, Fn<TProcArity<2>>());
    R.AddObjectFunction(u"Age", Dog, Fn<TArity<1>>());
    // Differs from Age by one parameter after Self, so the two rows show what that parameter adds:
    // 0x0190 against 0x0110.
    R.AddObjectFunction(u"AgeAt", Dog, Fn<TArity<2>>());
    R.AddObjectProcedure(u"Bark", Dog, Fn<TProcArity<1>>());
    R.AddObjectContructor(u"Create", Dog, Fn<TArity<1>>());
    R.AddInterfaceFunction(u"Size", R.GetInterfaceQualifier(&IThingInfo), Fn<TArity<1>>());
    // Two overloads under one name. The name itself then stands for the container, which has a row
    // of its own below.
    R.AddProcedure(u"Beep", Fn<TProcArity<0>>());
    R.AddProcedure(u"Beep", Fn<TProcArity<1>>());
    R.AddFunction(u"Now", Fn<TArity<0>>());
    PDataClassTypeRecord data = nullptr;
    R.AddDataClass(u"TData", data, true);
    R.AddIntegerConstant(u"Answer", 42);
    // The third argument is the type of the constant here, not a qualifier: the table finds Obj
    // without a class name before it.
    R.AddConstant(u"Obj", static_cast<Rtl::TObject*>(nullptr), Base(Dog));
    R.AddLocal(u"V", &Slots[0], nullptr, AnyStatus);
    R.AddLocal(u"TypedV", &Slots[1], Base(Dog), AnyStatus);
    R.AddReadOnlyLocal(u"RO", &Slots[2], nullptr, nullptr, AnyStatus);
    R.AddReadOnlyLocal(u"TypedRO", &Slots[3], Base(Dog), nullptr, AnyStatus);
    R.GetPointerType(&PointerInfo, u"PThing");
    PRegistrationBaseRecord q = nullptr;
    // Made for the records alone. The table looks them up again by name, so q can be reused.
    R.FindOrAddRegistration(u"Space", nullptr, q, qQualifier, true);
    R.FindOrAddRegistration(u"SysUnit", nullptr, q, qUnit, true);

    const struct {
        // The records are looked up while the table is built, so the registrations above must all
        // be done by then.
        PRegistrationBaseRecord Registration;
        uint16_t Flags;
    } rows[] = {
        {Base(Dog), 0x0454},                        // class with an inherited default property
        {Find(u"TObject"), 0x0054},
        {Find(u"IThing"), 0x0014},
        {Find(u"TData"), 0x0044},
        {Find(u"Space"), 0x0002},
        {Find(u"SysUnit"), 0x0001},
        {Find(u"PThing"), 0x0004},
        {Find(u"Int32"), 0},                        // simple type
        {Find(u"Answer"), 0x0010},
        {Find(u"Obj"), 0x0050},
        {Find(u"V"), 0x0030},
        {Find(u"TypedV"), 0x0070},
        {Find(u"RO"), 0x0010},
        {Find(u"TypedRO"), 0x0050},
        {Find(u"TDog.Name"), 0x0310},               // getter, Self only
        {Find(u"TDog.Tag"), 0x0300},                // setter only
        {Find(u"TAnimal.Items"), 0x0710},           // indexed
        {Overload(Find(u"TDog.Age"), 1), 0x0110},   // object function with Self only
        {Overload(Find(u"TDog.AgeAt"), 2), 0x0190},
        {Overload(Find(u"TDog.Bark"), 1), 0x0100},
        {Overload(Find(u"TDog.Create"), 1), 0x0110},
        {Overload(Find(u"IThing.Size"), 1), 0x0110},   // interface functions yield values too
        {Overload(Find(u"Beep"), 0), 0},
        {Overload(Find(u"Beep"), 1), 0x0080},
        {Overload(Find(u"Now"), 0), 0x0010},
        {Find(u"Beep"), 0},                         // container
        {nullptr, 0},
    };
    // Paired rows show what one difference adds: V and TypedV are 0x0030 and 0x0070, RO and
    // TypedRO are 0x0010 and 0x0050, so a type adds 0x0040 to both. The texts after the comparison
    // are built just for a row that fails.
    for (const auto& row : rows)
        EXPECT_EQ(R.GetIdentifierFlags(row.Registration), row.Flags)
            << TestSupport::U8(R.GetRegistrationName(row.Registration)) << " "
            << TestSupport::U8(R.GetKindDescription(row.Registration));
}

TEST_F(TResolutionFixture, TypeRecordsAndDefaultProperties)
{
    R.AddObjectProperty(u"Items", Animal, Fn<TArity<2>>(), nullptr, nullptr, true);
    R.AddObjectProperty(u"Tag", Dog, nullptr, Fn<TProcArity<2>>());
    R.AddObjectContructor(u"Create", Animal, Fn<TArity<1>>());
    R.AddLocal(u"TypedV", &Slots[0], Base(Dog), AnyStatus);
    R.AddIntegerConstant(u"Answer", 42);

    // A constructor's type is the class it is called on.
    EXPECT_EQ(R.GetTypeID(Dog, Overload(Find(u"TAnimal.Create"), 1)), Dog);
    // A property's type comes from its getter. Tag has a setter alone, so it has none.
    EXPECT_EQ(R.GetTypeID(nullptr, Find(u"TDog.Tag")), nullptr);
    // The getter is bound to a class that yields an Int32, so the type is the record of that basic
    // kind.
    EXPECT_EQ(R.GetTypeID(nullptr, Find(u"TAnimal.Items")), R.STR()->GetBaseTypeType(Utils::bxInt32));
    EXPECT_EQ(R.GetTypeID(nullptr, Find(u"TypedV")), Base(Dog));
    // A class record is its own type.
    EXPECT_EQ(R.GetTypeID(nullptr, Base(Dog)), Base(Dog));
    // A plain constant has a value but no type record, and the answer is null, not an exception.
    EXPECT_EQ(R.GetTypeID(nullptr, Find(u"Answer")), nullptr);

    // The default property is registered on TAnimal and found from TDog.
    EXPECT_EQ(R.GetDefaultProperty(Dog), Find(u"TAnimal.Items"));
    // The search goes up to the parents and not down, so TObject does not see the property of
    // TAnimal.
    EXPECT_EQ(R.GetDefaultProperty(Find(u"TObject")), nullptr);
    EXPECT_EQ(R.GetDefaultProperty(Find(u"Answer")), nullptr);

    EXPECT_EQ(R.GetRegistrationName(Find(u"TAnimal.Items")), u"TAnimal.Items");
    // The name is put together as text; X is not registered.
    EXPECT_EQ(R.GetQualifiedName(Dog, u"X"), u"TDog.X");
    EXPECT_EQ(R.GetKindDescription(Overload(Find(u"TAnimal.Create"), 1)), u"a method");
}

TEST_F(TResolutionFixture, RefusedServicesNameTheKindTheRegistrationAndTheService)
{
    R.AddProcedure(u"Beep", Fn<TProcArity<0>>());
    R.AddObjectFunction(u"Age", Dog, Fn<TArity<1>>());
    R.AddObjectProperty(u"Name", Dog, Fn<TStringArity<1>>(), nullptr);
    R.AddIntegerConstant(u"Answer", 42);
    R.AddLocal(u"V", &Slots[0], nullptr, AnyStatus);
    R.AddReadOnlyLocal(u"RO", &Slots[1], nullptr, nullptr, AnyStatus);
    PRegistrationBaseRecord q = nullptr;
    R.FindOrAddRegistration(u"Space", nullptr, q, qQualifier, true);

    const struct {
        PRegistrationBaseRecord Registration;
        TElementService Service;
        // How many parameters to pass. Their values do not matter, since each of these requests is
        // refused.
        size_t Parameters;
        const char16_t* Message;
    } rows[] = {
        {Overload(Find(u"Beep"), 0), esGetValue, 0, u"Provided was a procedure named \"Beep\" which cannot provide a value"},
        {Overload(Find(u"TDog.Age"), 1), esSetValue, 1, u"Provided was a method named \"TDog.Age\" which cannot consume a value"},
        {Find(u"TDog.Name"), esExecute, 1, u"Provided was a property named \"TDog.Name\" which cannot be executed"},
        {Find(u"Answer"), esExecute, 0, u"Provided was an int32 constant named \"Answer\" which cannot be executed"},
        {Find(u"Answer"), esSetValue, 1, u"Provided was an int32 constant named \"Answer\" which cannot consume a value"},
        {Find(u"Answer"), esGetValue, 1, u"Parameters where incorrectly supplied to an int32 constant named \"Answer\""},
        {Base(Dog), esGetValue, 1, u"Parameters where incorrectly supplied to a class constant named \"TDog\""},
        {Find(u"V"), esExecute, 0, u"Provided was a variable/parameter named \"V\" which cannot be executed"},
        {Find(u"V"), esSetValue, 0, u"When setting a variable/parameter named \"V\" a value should be provided"},
        {Find(u"V"), esSetValue, 2, u"When setting a variable/parameter named \"V\" a value should be provided"},
        {Find(u"RO"), esSetValue, 1, u"Provided was a variable/parameter named \"RO\" which cannot consume a value"},
        {Find(u"Space"), esGetValue, 0, u"Provided was a qualifier named \"Space\" which cannot provide a value"},
        {Find(u"Beep"), esExecute, 0, u"Provided was a procedure named \"Beep\" which cannot be executed"},   // container
        {Find(u"Int32"), esGetValue, 0, u"Provided was a simpletype named \"Int32\" which cannot provide a value"},
    };
    // Setting V is refused with no value and with two, so exactly one is needed. The constant
    // refuses a parameter when read, yet when set it complains about the service and not about the
    // parameter it was given.
    for (const auto& row : rows) {
        TCodeElementServicesArray params;
        for (size_t i = 0; i < row.Parameters; ++i) params.push_back(Int(1));
        EXPECT_EQ(RaisedMessage<EIdentifierRegister>([&] { R.GetIdentifierServices(row.Registration, params, row.Service); }),
                  row.Message);
    }
    // A null registration is no error: the answer is a null service, which the caller has to check
    // for.
    EXPECT_EQ(R.GetIdentifierServices(nullptr, {}, esGetValue), nullptr);
}

TEST_F(TResolutionFixture, ConstantServicesDeliverTheRegisteredValues)
{
    R.AddConstant(u"Flag", true);
    // Too large for a signed 32-bit integer, so the value proves that the unsigned kind is kept.
    R.AddCardinalConstant(u"Big", 4000000000u);
    R.AddConstant(u"Huge", int64_t{-5000000000});
    R.AddConstant(u"Text", u"tapestry");
    // The narrow literal picks the overload for byte strings, and the wide one above picks the
    // Unicode overload.
    R.AddConstant(u"Bytes", "loom");
    R.AddCharConstant(u"Ch", u'Z');
    // This number is exact in binary, so it can be compared for equality after widening.
    R.AddConstant(u"Pi", 3.25);
    const Rtl::TGUID guid = Rtl::MakeGUID("{11111111-2222-3333-4444-555555555555}");
    R.AddConstant(u"Id", guid);
    TBoxedValue money;
    Utils::SetCurrency(money, Rtl::Currency{123456});
    R.AddConstant(u"Money", money, nullptr);
    // Cleared before the constant is read, so the register must hold a value of its own.
    Utils::ClearBoxedValue(money);

    TBoxedValue v;
    // Reads a constant by name into the shared v. It clears v first, so the pointer it returns
    // shows the value of the latest call and no earlier one.
    auto value = [&](const char16_t* name) {
        Utils::ClearBoxedValue(v);
        EXPECT_EQ(Services(Find(name), esGetValue)->GetValueProvider(false, Utils::bxVariant)->GetValue(v), Utils::sOk);
        return &v;
    };
    EXPECT_EQ(value(u"Flag")->VBoolean, true);
    EXPECT_EQ(value(u"Big")->VUInt32, 4000000000u);
    EXPECT_EQ(value(u"Huge")->VInt64, -5000000000);
    EXPECT_EQ(Utils::BoxedUnicodeString(*value(u"Text")), u"tapestry");
    EXPECT_EQ(Utils::BoxedAnsiString(*value(u"Bytes")), "loom");
    EXPECT_EQ(value(u"Ch")->VWideChar, u'Z');
    EXPECT_EQ(value(u"Pi")->VExtended, 3.25);
    EXPECT_EQ(value(u"Id")->VGUID, guid);
    EXPECT_EQ(value(u"Money")->VType, Utils::bxCurrency);
    // Still the value of Money, since no other constant has been read in between.
    EXPECT_EQ(v.VCurrency.raw, 123456);
    // A class name read as a value gives the class reference itself.
    EXPECT_EQ(value(u"TDog")->VClass, TDog::StaticClass());
    Utils::ClearBoxedValue(v);
    // Character constants and interface names are served whatever the service.
    EXPECT_NE(Services(Find(u"Ch"), esSetValue, {Int(1)}), nullptr);
    // Asking to execute an interface name still gives a service, where the other constants refuse.
    EXPECT_NE(Services(Find(u"IInterface"), esExecute), nullptr);
}

TEST_F(TResolutionFixture, VariablesAreReadAndAssignedThroughTheirStorage)
{
    R.AddLocal(u"V", &Slots[0], nullptr, AnyStatus);
    // The type of the variable is Int64, while the values assigned below are Int32.
    R.AddLocal(u"N", &Slots[1], R.STR()->GetBaseTypeType(Utils::bxInt64), AnyStatus);
    R.AddLocal(u"D", &Slots[2], Base(Dog), AnyStatus);
    R.AddReadOnlyLocal(u"RO", &Slots[3], nullptr, nullptr, AnyStatus);

    // Assigning a typed variable stores the value in the variable's kind.
    Services(Find(u"N"), esSetValue, {Int(7)})->GetProcessItem(false)->Execute();
    EXPECT_EQ(Storage[1].RecValueStatus, Utils::sOk);
    // The 7 came in as an Int32 and was converted on the way into the slot, which is what later
    // readers of the slot rely on.
    ASSERT_EQ(Storage[1].RecValue.VType, Utils::bxInt64);
    EXPECT_EQ(Storage[1].RecValue.VInt64, 7);
    auto n = Services(Find(u"N"), esGetValue)->GetValueProvider(false, Utils::bxVariant);
    // The provider reports the kind of the variable, although a variant was asked for.
    EXPECT_EQ(n->GetVType(), Utils::bxInt64);
    Services(Find(u"V"), esSetValue, {Int(9)})->GetProcessItem(false)->Execute();
    // V has no type, so its slot takes the kind of the value assigned.
    EXPECT_EQ(Storage[0].RecValue.VType, Utils::bxInt32);

    // A variable declared with a class reads through the class check.
    TAnimal animal;
    // Written straight into the slot, past the check that an assignment would go through. The
    // object is a TAnimal, while D is declared as TDog.
    Utils::SetObject(Storage[2].RecValue, &animal);
    Storage[2].RecValueStatus = Utils::sOk;
    Rtl::TObject* got = nullptr;
    // The read finds the wrong class and reports a conversion error in its result; nothing is
    // raised.
    EXPECT_EQ(Services(Find(u"D"), esGetValue)->GetValueProvider(false, Utils::bxVariant)->GetValue(got), Utils::eprConvertError);
    // Empties the slot while animal still exists, since the fixture does its own clearing after
    // this body has ended.
    Utils::ClearResultCache(Storage[2]);

    // A read-only variable is read like any other.
    Utils::SetInt32(Storage[3].RecValue, 5);
    // The status has to be set along with the value. An assignment would do both, but RO refuses
    // one.
    Storage[3].RecValueStatus = Utils::sOk;
    int32_t i = 0;
    EXPECT_EQ(Services(Find(u"RO"), esGetValue)->GetValueProvider(false, Utils::bxVariant)->GetValue(i), Utils::sOk);
    EXPECT_EQ(i, 5);

    // The lookup of a local by name leads to the same kind of provider as going through the
    // record.
    EXPECT_EQ(R.GetLocalProvider(u"N")->GetValueProvider(false, Utils::bxVariant)->GetVType(), Utils::bxInt64);
}

TEST_F(TResolutionFixture, OverloadsAndPropertiesBindTheirClasses)
{
    R.AddProcedure(u"Beep", Fn<TProcArity<0>>());
    R.AddObjectProperty(u"Tag", Dog, nullptr, Fn<TProcArity<2>>());
    R.AddObjectProperty(u"Name", Dog, Fn<TStringArity<1>>(), nullptr);
    // The chosen overload can be executed, while the container called Beep is refused.
    EXPECT_NE(Services(Overload(Find(u"Beep"), 0), esExecute), nullptr);
    // A missing accessor gives nil; the caller reports it.
    EXPECT_EQ(Services(Find(u"TDog.Tag"), esGetValue, {Int(1)}), nullptr);
    // Name has no setter. The two parameters stand for Self and the value.
    EXPECT_EQ(Services(Find(u"TDog.Name"), esSetValue, {Int(1), Int(2)}), nullptr);
    EXPECT_NE(Services(Find(u"TDog.Name"), esGetValue), nullptr);   // the fake binding has no parameter rows
}

TEST_F(TResolutionFixture, FindIdentifierAndInheritedLookups)
{
    R.AddIntegerConstant(u"Answer", 42);
    // Untyped pointers, because this lookup goes through the info provider interface, which does
    // not expose the record types.
    void* self = nullptr;
    void* info = nullptr;
    // Starts as true, so the check below proves that the lookup writes false.
    bool consumes = true;
    EXPECT_EQ(R.FindIdentifier(nullptr, u"ANSWER", 0, ipkNone, self, info, consumes), irsIdentifierFound);
    EXPECT_EQ(info, Find(u"Answer"));
    EXPECT_FALSE(consumes);
    EXPECT_EQ(R.FindIdentifier(nullptr, u"Answer", 1, ipkNormal, self, info, consumes), ireFoundNoParamsSupported);
    EXPECT_EQ(R.FindIdentifier(nullptr, u"Missing", 0, ipkNone, self, info, consumes), ireIdentifierNotFound);

    // No Self, or a Self of a class: no inherited instance.
    EXPECT_EQ(R.FindInheritedIdentifier(u"Answer", 0, ipkNone, self, info, consumes), ireNoInheritedInstance);
    // TDog is a host class, and inherited lookup asks for a data class, so setting this Self does
    // not change the answer.
    R.AddLocal(u"Me", &Slots[0], Base(Dog), AnyStatus);
    R.SetSelfRegistration(Find(u"Me"));
    EXPECT_EQ(R.FindInheritedIdentifier(u"Answer", 0, ipkNone, self, info, consumes), ireNoInheritedInstance);

    // A Self of a data class with a parent: the parent's member, found in the
    // register that holds Self.
    PDataClassTypeRecord parent = nullptr, child = nullptr;
    R.AddDataClass(u"TBase", parent, true);
    R.AddDataClass(u"TDerived", child, true);
    // Linked by hand, so that TDerived has a parent in which the inherited search can begin.
    child->RecParent = parent;
    R.GenericAddProcedure(Base(parent), u"Describe", ptObjectFunction, Fn<TStringArity<1>>(), nullptr, nullptr, nullptr);
    R.AddLocal(u"DataSelf", &Slots[1], Base(child), AnyStatus);
    // Replaces Me as the Self variable.
    R.SetSelfRegistration(Find(u"DataSelf"));
    // Nested has no Self of its own, so the lookup must find the one held by R through the
    // registers it is tied to.
    TIdentifierRegister nested(&R);
    nested.AddExternalRegister(&R);
    // Cleared so that the values checked next can come from this lookup alone.
    self = info = nullptr;
    EXPECT_EQ(nested.FindInheritedIdentifier(u"Describe", 0, ipkNone, self, info, consumes), irsIdentifierFoundQualified);
    EXPECT_EQ(self, Find(u"DataSelf"));
    // A count of 0 leaves Self as the one parameter, so the overload with one parameter is chosen,
    // and not the container.
    EXPECT_EQ(info, Overload(Find(u"TBase.Describe"), 1));
    // With a usable Self, a member that the parent lacks is reported as not found, which differs
    // from having no inherited instance.
    EXPECT_EQ(nested.FindInheritedIdentifier(u"Nothing", 0, ipkNone, self, info, consumes), ireIdentifierNotFound);
}

TEST_F(TResolutionFixture, TypedLookupsRefuseOtherKindsByName)
{
    R.AddLocal(u"V", &Slots[0], nullptr, AnyStatus);
    R.AddReadOnlyLocal(u"RO", &Slots[1], nullptr, nullptr, AnyStatus);
    R.AddIntegerConstant(u"Answer", 42);
    PDataClassTypeRecord data = nullptr;
    R.AddDataClass(u"TData", data, true);

    // Typed lookups ignore case as well, and they return the record in its own type.
    EXPECT_EQ(R.GetClassQualifier(u"tdog"), Dog);
    EXPECT_EQ(R.GetDataTypeInfo(u"IInterface"), Find(u"IInterface"));
    EXPECT_EQ(R.GetDataClassType(u"TData"), data);
    EXPECT_EQ(R.GetLocal(u"V"), As<TLocalRecord>(Find(u"V")));

    const struct {
        // Each row carries its own lambda, and std::function gives them a common type. They run
        // later, in the loop, so building the table raises nothing.
        std::function<void()> Lookup;
        const char16_t* Message;
    } rows[] = {
        {[&] { R.GetDataTypeInfo(u"V"); }, u"Requested was a type named \"V\", but a variable/parameter with this name was found"},
        {[&] { R.GetLocal(u"RO"); },
         u"Requested was a variable/parameter named \"RO\", but a variable/parameter with this name was found"},
        {[&] { R.GetLocal(u"Nope"); }, u"Requested was a variable/parameter named \"Nope\", but it could not be found"},
        {[&] { R.GetClassQualifier(u"TData"); }, u"Requested was a class constant named \"TData\", but a dataclass with this name was found"},
        {[&] { R.GetDataClassType(u"TDog"); }, u"Requested was a dataclass named \"TDog\", but a class constant with this name was found"},
        {[&] { TBasicFieldManagement* f; R.GetFieldManagement(u"Answer", f); },
         u"Requested was a field identifier named \"Answer\", but an int32 constant with this name was found"},
        {[&] { R.GetVirtualMethodSlot(data ? Base(data) : nullptr, u"Run"); },
         u"Requested was a virtual method identifier named \"TData.Run\", but it could not be found"},
    };
    // The messages tell two cases apart: the name is missing, or it belongs to another kind. For
    // RO both kinds read the same, since read-only and writable locals share one description, yet
    // GetLocal gives out just the writable ones.
    for (const auto& row : rows) EXPECT_EQ(RaisedMessage<EIdentifierNotFound>(row.Lookup), row.Message);

    // A host class is refused before the name matters, with another exception than the one for a
    // data class that has no such method.
    EXPECT_EQ(RaisedMessage<EIdentifierResolving>([&] { R.GetVirtualMethodSlot(Base(Dog), u"Run"); }),
              u"Virtual method \"TDog.Run\": only DataObjectClasses support virtual methods");
    // Without a class there is nothing to search, and the message shows the bare method name.
    EXPECT_EQ(RaisedMessage<EIdentifierResolving>([&] { R.GetVirtualMethodSlot(nullptr, u"Run"); }),
              u"Virtual method \"Run\": only DataObjectClasses support virtual methods");
}

TEST_F(TResolutionFixture, ValueKindsOfTypeRecords)
{
    // No type record means an untyped value, which can hold different kinds.
    EXPECT_EQ(R.GetVType(nullptr), Utils::bxVariant);
    EXPECT_EQ(R.GetVType(Base(Dog)), VTypeClassTyped);
    // A variable typed with a class is stored as a plain object. The kind on the line above also
    // says that the class has to be checked, as reading D shows in the test of variables.
    EXPECT_EQ(R.GetStorageVType(Base(Dog)), Utils::bxObject);
    EXPECT_EQ(R.GetVType(Find(u"IInterface")), Utils::bxInterface);
    // Word has no kind of its own and is handled as an Int32, which holds its whole range of 0 to
    // 65535.
    EXPECT_EQ(R.GetVType(Find(u"Word")), Utils::bxInt32);
    EXPECT_EQ(R.GetVType(Base(R.GetPointerType(&PointerInfo, u"PThing"))), Utils::bxPointer);
    R.AddIntegerConstant(u"Answer", 42);
    // A constant is not a type. Treating it as untyped, as with null, would hide the mistake, so
    // the register raises and names the kind it found.
    EXPECT_EQ(RaisedMessage<EIdentifierRegister>([&] { R.GetVType(Find(u"Answer")); }),
              u"Requested type \"Answer\" could not be not found, instead an int32 constant with this name was found");
}
