// What the register answers the parser and the evaluator besides its
// lookups: default properties, names, flags and types of registrations, the
// value kinds of types, and the services of the element a registration
// stands for.
#include "IdentReg/IdentifierRegister.h"

#include <atomic>

#include "CodeEval/ConstValueProviders.h"
#include "CodeEval/FunctionBases.h"
#include "CodeEval/ValueProviderClasses.h"
#include "IdentReg/DataClass.h"
#include "IdentReg/Exceptions.h"
#include "IdentReg/IdentifierRegisterInternals.h"
#include "Rtl/Format.h"

namespace IdentReg {

using namespace Utils;
using namespace CodeEval;
using namespace RegisterInternals;
using Rtl::Format;
using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

namespace {

// The base word of GetIdentifierFlags, in TIdentifierRegKind order.
constexpr uint16_t KindFlags[IdentifierRegKindCount] = {
    0,                          // crtNone
    0x0010,                     // crtBooleanConst
    0x0010, 0x0010, 0x0010, 0x0010,   // crtUInt32Const .. crtInt64Const
    0x0010,                     // crtExtended
    0x0010, 0x0010,             // crtAnsiChar, crtWideChar
    0x0010, 0x0010,             // crtAnsiString, crtUnicodeString
    0x0050, 0x0050,             // crtObject, crtInterface
    0x0010,                     // crtGUIDConst
    0x0010,                     // crtBoxedValue
    0x0054,                     // ctqClass
    0x0014,                     // ctqInterface
    0x0044,                     // ctqDataClassType
    0x0002,                     // qQualifier
    0x0001,                     // qUnit
    0x0002,                     // qEnumeration
    0,                          // dcVirtualMethodSlot
    0x0310,                     // dcFieldManagement
    0x0030,                     // lcLocal
    0x0010,                     // lcLocalReadOnly
    0, 0,                       // conProcedureContainer, conMethodContainer
    0,                          // fcProcedure
    0x0100,                     // fcMethod
    0x0300,                     // fcProperty
    0,                          // tSimpleType
    0x0004,                     // qPointerType
};

// Every procedure type that yields a value, constructors included.
constexpr bool YieldsValue(TProcedureType t) noexcept { return IsFunctionType(t) || t == ptConstructor; }

// The numeric value of Service indexes Which, so the three phrases have to stay in the declaration
// order of TElementService. A service added to that enumeration needs its phrase here too, or the
// index runs past the array.
[[noreturn]] void RaiseRefused(PRegistrationBaseRecord Registration, TElementService Service)
{
    static constexpr std::u16string_view Which[] = {SWhichCannotBeExecuted, SWhichCannotProvideValue, SWhichCannotConsumeValue};
    Rtl::Raise<EIdentifierRegister>(Format(SProvidedWasWhich, {KindPhrase(Registration->RecRegistrationType),
                                                               TIdentifierRegister::EncodeQualifiedIdentifier(Registration),
                                                               Which[static_cast<uint8_t>(Service)]}));
}

// Raised when the number of parameters is wrong for the kind: a constant takes none, while a field
// management takes one for reading and two for writing.
[[noreturn]] void RaiseWrongParameters(PRegistrationBaseRecord Registration)
{
    Rtl::Raise<EIdentifierRegister>(Format(SParametersIncorrectlySupplied, {KindPhrase(Registration->RecRegistrationType),
                                                                            TIdentifierRegister::EncodeQualifiedIdentifier(Registration)}));
}

// P has to be named at the call while the argument types are deduced. The new object goes straight
// into a counted pointer, so no caller handles a bare one.
template <class P, class... A>
Rtl::IPtr<ICodeElementServices> Provide(A&&... Args)
{
    return Rtl::IPtr<ICodeElementServices>(new P(std::forward<A>(Args)...));
}

// A binding created for a call site, bound to its parameters.
Rtl::IPtr<ICodeElementServices> Bound(const Rtl::IPtr<CodeEval::TParameterAbstractFunction>& Binding,
                                      const TCodeElementServicesArray& ParameterServices)
{
    // Binding is used at once and has to be non-null. It may be a temporary of the caller, which
    // lives until the call returns.
    return Binding->Bind(ParameterServices);
}

// The declared variable Local as a place a value is stored in.
CodeEval::TVariablePlace PlaceOf(const TIdentifierRegister& Register, const TLocalRecord& Local)
{
    // An untyped local has a null type: GetPlaceType then answers for bxVariant, and the type name
    // is spelled out because there is no record to take it from.
    const PRegistrationBaseRecord type = Local.RecTypeID;
    return {Register.GetPlaceType(type), Local.RecAllowedStatusses, Local.RecBase.Identifier(),
            type ? type->Identifier() : Rtl::UnicodeString(u"Variant")};
}

// The provider that reads a local, shared by every expression that reads
// it: a provider keeps no state of its own. VType: the kind of the local's
// type, checked by the caller on every request.
Rtl::IPtr<ICodeElementServices> LocalValueServices(const TIdentifierRegister& Register, TLocalRecord* Local,
                                                   TBoxedValueKind VType)
{
    // Several threads may ask for the same local at once, so the plain pointer field is accessed
    // through atomic_ref. The acquire load pairs with the exchange below: whoever sees the pointer
    // also sees the provider complete with its place. TLocalRecordAllocater::FinalizeKind empties
    // the field the same way.
    std::atomic_ref<ICodeElementServices*> cached(Local->RecValueServices);
    if (ICodeElementServices* services = cached.load(std::memory_order_acquire))
        return Rtl::IPtr<ICodeElementServices>(services);
    // The concrete type is kept beside the counted pointer because SetPlace is called on the
    // provider, while made is typed as the services interface.
    TLocalValueProvider* provider;
    const PRegistrationBaseRecord type = Local->RecTypeID;
    // The order of the tests matters: an untyped local has no record whose kind could be read, and
    // a class-typed one needs the class itself, which VType does not carry. VType decides for the
    // remaining types only.
    if (!type)
        provider = new TLocalValueProvider(Local->RecVariable, bxVariant);
    else if (type->RecRegistrationType == ctqClass)
        provider = new TLocalObjectValueProvider(Local->RecVariable, As<TClassRecord>(type)->RecValue);
    else
        provider = NewLocalValueProvider(Local->RecVariable, VType);
    // Ownership is taken before PlaceOf runs, since that can raise (GetPlaceType rejects a record
    // that is no type) and the provider would then leak.
    Rtl::IPtr<ICodeElementServices> made(provider);
    provider->SetPlace(PlaceOf(Register, *Local));
    // The exchange succeeds only if the field is still null; on failure it overwrites expected
    // with the pointer another thread stored.
    ICodeElementServices* expected = nullptr;
    // The reference is counted before the pointer is published. Counted afterwards, the record
    // could release a reference that had not yet been taken.
    made->_AddRef();   // the record's reference
    if (!cached.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) {
        // Another thread was first: the reference meant for the record is given back, its provider
        // is returned, and the one made here goes away with made. All readers therefore end up
        // sharing one provider.
        made->_Release();
        return Rtl::IPtr<ICodeElementServices>(expected);
    }
    return made;
}

// The services of a constant, class, interface or data-class name.
Rtl::IPtr<ICodeElementServices> ConstantServices(PRegistrationBaseRecord r)
{
    // Each case reads the record through the layout of its own kind, so a wrong pairing would
    // misread memory instead of failing to compile. The service and the parameter count are not
    // examined here; GetIdentifierServices does that for the kinds that need it.
    switch (r->RecRegistrationType) {
    case crtBooleanConst: return Provide<TBooleanConstValueProvider>(As<TBooleanConstRecord>(r)->RecValue);
    // The four integer kinds share one record type and differ only in the field read, which has to
    // be the one that matches the kind.
    case crtUInt32Const: return Provide<TUInt32ConstValueProvider>(As<TIntegerConstRecord>(r)->RecUInt32);
    case crtUInt64Const: return Provide<TUInt64ConstValueProvider>(As<TIntegerConstRecord>(r)->RecUInt64);
    case crtInt32Const: return Provide<TInt32ConstValueProvider>(As<TIntegerConstRecord>(r)->RecInt32);
    case crtInt64Const: return Provide<TInt64ConstValueProvider>(As<TIntegerConstRecord>(r)->RecInt64);
    case crtExtended: return Provide<TExtendedConstValueProvider>(As<TExtendedConstRecord>(r)->RecValue);
    case crtAnsiChar: return Provide<TAnsiCharConstValueProvider>(As<TCharConstRecord>(r)->RecAnsiChar);
    case crtWideChar: return Provide<TWideCharConstValueProvider>(As<TCharConstRecord>(r)->RecWideChar);
    case crtAnsiString:
        return Provide<TAnsiStringConstValueProvider>(TAnsiStrRec::Get(As<TAnsiStringConstRecord>(r)->RecValue));
    case crtUnicodeString:
        return Provide<TUnicodeStringConstValueProvider>(
            UnicodeStringView(TUnicodeStrRec::Get(As<TUnicodeStringConstRecord>(r)->RecValue)));
    case crtObject: return Provide<TObjectConstValueProvider>(As<TObjectConstRecord>(r)->RecValue);
    case crtInterface: return Provide<TInterfaceConstValueProvider>(As<TInterfaceConstRecord>(r)->RecValue);
    case crtGUIDConst: return Provide<TGUIDConstValueProvider>(As<TGUIDConstRecord>(r)->RecValue);
    // The boxed constant is the one case that also passes a status, and it is fixed at sOk.
    case crtBoxedValue: return Provide<TBoxedValueConstValueProvider>(As<TBoxedValueConstRecord>(r)->RecValue, sOk);
    case ctqClass: return Provide<TClassConstValueProvider>(As<TClassRecord>(r)->RecValue);
    case ctqInterface: return Provide<TInterfaceReferenceConstValueProvider>(As<TInterfaceQualifierRecord>(r)->RecGUID);
    case ctqDataClassType: return Provide<TDataClassTypeConstValueProvider>(As<TDataClassTypeRecord>(r)->RecDataClass);
    // Reached by a kind that GetIdentifierServices routes here without a case above, so a new
    // constant kind has to be added in both places.
    default: Rtl::Raise<EIdentifierRegisterException>(SInvalidOperation);
    }
}

}  // namespace

// A type's default property is set with its names.
PPropertyRecord TIdentifierRegister::InheritedDefaultProperty(PRegistrationBaseRecord Registration) const
{
    // Walks from the type towards its root and returns the first default property found, so a
    // descendant's own one hides those of its ancestors. Null, and any kind other than a class or
    // an interface, gives nullptr.
    if (!Registration) return nullptr;
    if (Registration->RecRegistrationType == ctqClass) {
        for (PClassRecord c = As<TClassRecord>(Registration); c; c = c->RecParent) {
            // Has to come before the test: until the deferred names are registered,
            // RecDefaultProperty may be null for a class that does have one. Ancestors beyond the
            // first match are left unregistered.
            RegisterDeferredNames(Base(c));
            if (c->RecDefaultProperty) return c->RecDefaultProperty;
        }
    } else if (Registration->RecRegistrationType == ctqInterface) {
        for (PInterfaceQualifierRecord i = As<TInterfaceQualifierRecord>(Registration); i; i = i->RecParent) {
            RegisterDeferredNames(Base(i));
            if (i->RecDefaultProperty) return i->RecDefaultProperty;
        }
    }
    return nullptr;
}

// Registrations cross this interface as untyped pointers, which Rec turns back into records. Null
// passes through as null.
void* TIdentifierRegister::GetDefaultProperty(void* Registration)
{
    return InheritedDefaultProperty(Rec(Registration));
}

UnicodeString TIdentifierRegister::GetRegistrationName(void* Registration)
{
    return EncodeQualifiedIdentifier(Rec(Registration));
}

// Identifier needs no registration of its own: the name is composed from the qualifier's record
// and the given text.
UnicodeString TIdentifierRegister::GetQualifiedName(void* Qualifier, UnicodeStringView Identifier)
{
    return EncodeQualifiedIdentifier(Rec(Qualifier), Identifier);
}

// Null gives an empty string, which differs from the phrase that the table holds for crtNone.
UnicodeString TIdentifierRegister::GetKindDescription(void* Registration)
{
    PRegistrationBaseRecord r = Rec(Registration);
    return r ? KindPhrase(r->RecRegistrationType) : UnicodeString();
}

// Starts from the fixed word of the kind and adds the bits that depend on the single record. A
// method that is a function with RecParameterCount 3, for example, gives 0x0100 with ifValue and
// ifParameters added. Null gives 0.
uint16_t TIdentifierRegister::GetIdentifierFlags(void* Registration)
{
    PRegistrationBaseRecord r = Rec(Registration);
    if (!r) return 0;
    const TIdentifierRegKind kind = r->RecRegistrationType;
    // The kind indexes the table directly, so KindFlags has to keep one entry for each kind in
    // enumeration order.
    uint16_t flags = KindFlags[static_cast<uint8_t>(kind)];
    switch (kind) {
    case ctqClass:
    case ctqInterface:
        // Asking for the flags of a type can register its deferred names and those of its
        // ancestors, as the search for the default property does so.
        if (InheritedDefaultProperty(r)) flags |= ifIndexList;
        break;
    case lcLocal:
    case lcLocalReadOnly:
        if (As<TLocalRecord>(r)->RecTypeID) flags |= ifTyped;
        break;
    case fcProcedure:
    case fcMethod: {
        auto* p = As<TProcedureRecord>(r);
        if (YieldsValue(p->RecProcedureType)) flags |= ifValue;
        // A method's count includes one parameter the script does not write, so "no parameters" is
        // 1 for a method and 0 for a procedure. With a count of 1, a procedure gets ifParameters
        // and a method does not.
        if (p->RecParameterCount != (kind == fcMethod ? 1 : 0)) flags |= ifParameters;
        break;
    }
    case fcProperty: {
        auto* p = As<TPropertyRecord>(r);
        // A property without a getter lacks ifValue. Its count includes the hidden parameter as
        // well: 1 means no index, 2 means one index and sets ifIndexList.
        if (p->RecGetterClass) flags |= ifValue;
        if (p->RecParameterCount != 1) flags |= ifIndexList;
        break;
    }
    default: break;
    }
    return flags;
}

// Gives the type that an expression naming Registration has, or nullptr where none is recorded.
// Qualifier matters for constructors only.
void* TIdentifierRegister::GetTypeID(void* Qualifier, void* Registration)
{
    PRegistrationBaseRecord r = Rec(Registration);
    if (!r) return nullptr;
    switch (r->RecRegistrationType) {
    case crtObject: return As<TObjectConstRecord>(r)->RecTypeID;
    case crtInterface: return As<TInterfaceConstRecord>(r)->RecTypeID;
    case crtBoxedValue: return As<TBoxedValueConstRecord>(r)->RecTypeID;
    case dcFieldManagement: return As<TFieldManagementRecord>(r)->RecTypeID;
    case lcLocal:
    case lcLocalReadOnly: return As<TLocalRecord>(r)->RecTypeID;
    case fcProcedure:
    case fcMethod: {
        auto* p = As<TProcedureRecord>(r);
        // A constructor's type is the qualifier it was called through. Called through a
        // descendant, an inherited constructor thus yields the descendant and not the class that
        // declares it.
        return p->RecProcedureType == ptConstructor ? Qualifier : p->RecTypeID;
    }
    case ctqClass:
    case ctqInterface:
    case ctqDataClassType:
    case qQualifier:
    case qUnit:
    case qEnumeration:
    case tSimpleType:
    // A type or qualifier is its own type, so the record itself is returned.
    case qPointerType: return r;
    case fcProperty: {
        auto* p = As<TPropertyRecord>(r);
        // Without a getter there is no value to be typed, so RecTypeID is withheld even if it is
        // set.
        return p->RecGetterClass ? p->RecTypeID : nullptr;
    }
    default: return nullptr;
    }
}

// Has three outcomes: services, an exception for a refused service or wrong parameters, or
// nullptr. The last comes from a null registration or a property that lacks the accessor asked
// for, so callers have to test the result.
Rtl::IPtr<ICodeElementServices> TIdentifierRegister::GetIdentifierServices(void* Registration,
                                                                          const TCodeElementServicesArray& ParameterServices,
                                                                          TElementService RequestedService)
{
    PRegistrationBaseRecord r = Rec(Registration);
    if (!r) return nullptr;
    const size_t count = ParameterServices.size();
    switch (const TIdentifierRegKind kind = r->RecRegistrationType) {
    case crtAnsiChar:
    case crtWideChar:
    // These three kinds are answered whatever the service and the parameters are. Moving a kind
    // between this group and the next changes which calls raise.
    case ctqInterface: return ConstantServices(r);
    case crtBooleanConst:
    case crtUInt32Const:
    case crtUInt64Const:
    case crtInt32Const:
    case crtInt64Const:
    case crtExtended:
    case crtAnsiString:
    case crtUnicodeString:
    case crtObject:
    case crtInterface:
    case crtGUIDConst:
    case crtBoxedValue:
    case ctqClass:
    case ctqDataClassType:
        // The service is checked before the count, so an assignment to a constant is reported as a
        // refused service and not as wrong parameters.
        if (RequestedService != esGetValue) RaiseRefused(r, RequestedService);
        if (count != 0) RaiseWrongParameters(r);
        return ConstantServices(r);
    case dcFieldManagement:
        if (RequestedService == esExecute) RaiseRefused(r, RequestedService);
        // Reading takes exactly one parameter and writing exactly two. The count checked here then
        // selects the getter or setter, which is bound to the same parameters.
        if (count != (RequestedService == esGetValue ? 1u : 2u)) RaiseWrongParameters(r);
        return Bound(RequestedService == esGetValue
                         ? As<TFieldManagementRecord>(r)->RecFieldManagement->GetPropertyGetter(static_cast<int32_t>(count))
                         : As<TFieldManagementRecord>(r)->RecFieldManagement->GetPropertySetter(static_cast<int32_t>(count)),
                     ParameterServices);
    case lcLocal:
    case lcLocalReadOnly: {
        auto* local = As<TLocalRecord>(r);
        if (RequestedService == esExecute || (RequestedService == esSetValue && kind == lcLocalReadOnly))
            RaiseRefused(r, RequestedService);
        // GetVType is evaluated before the cache is looked at, so a type record of an unsuitable
        // kind raises on each request and not just on the first.
        if (RequestedService == esGetValue) return LocalValueServices(*this, local, GetVType(local->RecTypeID));
        if (count != 1)
            Rtl::Raise<EIdentifierRegister>(Format(SSettingValueShouldBeProvided, {KindPhrase(kind), EncodeQualifiedIdentifier(r)}));
        // Unlike the shared reader, an assignment is made anew for each request, because it holds
        // the provider of the value to store.
        return Provide<TVariableAssignmentProcessItemObject>(local->RecVariable, ParameterServices[0],
                                                             GetPlaceType(local->RecTypeID), local->RecAllowedStatusses);
    }
    case fcProcedure:
    case fcMethod: {
        auto* p = As<TProcedureRecord>(r);
        // A function may be executed as well as read, but a procedure without a result cannot be
        // read, and neither can be assigned to. A constructor counts as yielding a value.
        if (RequestedService == esSetValue || (RequestedService == esGetValue && !YieldsValue(p->RecProcedureType)))
            RaiseRefused(r, RequestedService);
        return p->RecClass->CreateBound(p->RecContext, p->RecData, ParameterServices);
    }
    case fcProperty: {
        auto* p = As<TPropertyRecord>(r);
        if (RequestedService == esExecute) RaiseRefused(r, RequestedService);
        // Reading and writing use separate class, context and data fields, which have to be passed
        // as a matching set. A missing accessor gives nullptr, not an exception.
        if (RequestedService == esGetValue)
            return p->RecGetterClass ? p->RecGetterClass->CreateBound(p->RecGetterContext, p->RecGetterData, ParameterServices)
                                     : nullptr;
        return p->RecSetterClass ? p->RecSetterClass->CreateBound(p->RecSetterContext, p->RecSetterData, ParameterServices)
                                 : nullptr;
    }
    // Units, qualifiers, enumerations, simple types and the other kinds without a case refuse each
    // of the services.
    default: RaiseRefused(r, RequestedService);
    }
}

Rtl::IPtr<ICodeElementServices> TIdentifierRegister::GetLocalProvider(const UnicodeString& QualifiedIdentifier)
{
    PLocalRecord local = GetLocal(QualifiedIdentifier);
    // What reading the local in an expression gives for a number kind; the
    // shared provider where the expression would get the same one.
    const PRegistrationBaseRecord type = local->RecTypeID;
    const TBoxedValueKind vtype = GetVType(type);
    // Typed locals other than class-typed ones share the provider kept in the record. Untyped and
    // class-typed ones get a provider of their own below, built from the kind alone; it is not
    // stored, as the record's field belongs to LocalValueServices, which builds those two
    // differently.
    if (type && type->RecRegistrationType != ctqClass) return LocalValueServices(*this, local, vtype);
    TLocalValueProvider* provider = NewLocalValueProvider(local->RecVariable, vtype);
    Rtl::IPtr<ICodeElementServices> made(provider);
    provider->SetPlace(PlaceOf(*this, *local));
    return made;
}

// No type means Variant. A class gives the marker VTypeClassTyped, while a data class gives
// bxObject directly. A record that is not a type raises, naming what was found.
TBoxedValueKind TIdentifierRegister::GetVType(PRegistrationBaseRecord TypeID) const
{
    if (!TypeID) return bxVariant;
    switch (TypeID->RecRegistrationType) {
    case ctqClass: return VTypeClassTyped;
    case ctqInterface: return bxInterface;
    case ctqDataClassType: return bxObject;
    case qEnumeration: return As<TQualifierRecord>(TypeID)->RecVType;
    case tSimpleType: return As<TSimpleTypeRecord>(TypeID)->RecVType;
    case qPointerType: return bxPointer;
    default:
        Rtl::Raise<EIdentifierRegister>(
            Format(SRequestedTypeFoundOther, {EncodeQualifiedIdentifier(TypeID), KindPhrase(TypeID->RecRegistrationType)}));
    }
}

// Turns the marker for class-typed values into the kind they are stored as: a class goes from
// VTypeClassTyped to bxObject, and other kinds pass unchanged.
TBoxedValueKind TIdentifierRegister::GetStorageVType(PRegistrationBaseRecord TypeID) const
{
    const TBoxedValueKind k = GetVType(TypeID);
    return k == VTypeClassTyped ? bxObject : k;
}

// Starts from the place for the kind and then narrows it by what only the type record knows.
// GetVType raises for a record that is no type, so the switch sees types only.
CodeEval::TPlaceType TIdentifierRegister::GetPlaceType(PRegistrationBaseRecord TypeID) const
{
    CodeEval::TPlaceType type = CodeEval::PlaceOfKind(GetVType(TypeID));
    if (!TypeID) return type;
    switch (TypeID->RecRegistrationType) {
    case qEnumeration: {
        const auto* e = As<TQualifierRecord>(TypeID);
        // An enumeration brings its bounds along, since its kind alone would admit any value of
        // the underlying type.
        type.Ranged = e->RecRanged;
        type.Low = e->RecLow;
        type.High = e->RecHigh;
        break;
    }
    // Both object cases fill the same field: a class has to be converted to an object type first,
    // while a data class is used as it is.
    case ctqClass: type.Objects = CodeEval::ClassObjectType(As<TClassRecord>(TypeID)->RecValue); break;
    case ctqDataClassType: type.Objects = As<TDataClassTypeRecord>(TypeID)->RecDataClass; break;
    default: break;
    }
    return type;
}

}  // namespace IdentReg
