// A small identifier register for tests of the parser, the evaluator and the
// bindings: constants, script variables, types with members and parents, and
// binding classes with their Context and Data, resolved through
// IIdentifierInfoProvider as the real register does (ASCII case-insensitive
// names, the two flag bits the parser reads, parameter-count checks, the
// binding's virtual constructor and Bind). Registration records are the
// opaque handles. Not counted: the test owns it.
#pragma once
#include <memory>
#include <vector>

#include "CodeEval/ConstValueProviders.h"
#include "CodeEval/FunctionBases.h"
#include "CodeEval/ValueProviderClasses.h"
#include "Rtl/Strings.h"

namespace fakes {

// Tests fill a list of registration records through the Add calls, and each call returns a record
// that later calls can take as Qualifier, Parent or TypeID, so an owning type is added before its
// members. A lookup picks a record with FindMember, then Resolve checks the parameters against it
// and hands the record out as IdentifierInfo with its owning type as SelfInfo. The caller passes
// those untyped handles back to ask for flags, names, types and finally the services that read,
// assign or call. Handles are cast back unchecked and stay valid until the register is destroyed,
// since nothing removes a record.
class TFakeIdentifierRegister : public Rtl::TNoRefCountObject, public CodeEval::IIdentifierInfoProvider {
    RTL_CLASS(TFakeIdentifierRegister, Rtl::TNoRefCountObject)
    RTL_INTERFACES(Rtl::TNoRefCountObject, CodeEval::IIdentifierInfoProvider)
public:
    // Flag bits the parser tests.
    static constexpr uint16_t ifValue = 16;    // the registration delivers a value
    static constexpr uint16_t ifObject = 64;   // it denotes an object, interface, class or data-class type

    // GetKindDescription indexes its name table with these values, so the order here and there
    // must match.
    enum class TKind : uint8_t { rkConstant, rkVariable, rkType, rkFunction, rkProcedure, rkProperty, rkConstructor };
    using enum TKind;

    struct TRegistration {
        TKind Kind = rkConstant;
        Rtl::UnicodeString Name;
        TRegistration* Qualifier = nullptr;         // owning type; nil at top level
        // FindMember and GetDefaultProperty follow this chain until it reaches nil, so it must not
        // form a cycle.
        TRegistration* Parent = nullptr;            // a type's parent type
        TRegistration* TypeID = nullptr;            // the type of the delivered value
        // No Add call fills this in; a test sets it on the record that AddType returned.
        TRegistration* DefaultProperty = nullptr;   // of a type
        bool ObjectType = false;                    // a type: object, interface, class or data class
        // A copy made by AddConstant and cleared in the register's destructor.
        Utils::TBoxedValue Constant;                // rkConstant
        // Points to storage the register neither creates nor frees.
        Utils::PPResultCache Variable = nullptr;    // rkVariable
        Utils::TBoxedValueKind VType = Utils::bxVariant;
        Rtl::TClass ObjectClass = nullptr;          // an object variable's declared class; a type's class
        // Handed to the assignment provider when the variable is the target of a set.
        Utils::TProviderResults AllowedStatusses;
        CodeEval::TAbstractFunctionClass Function = nullptr;
        void* Context = nullptr;
        void* Data = nullptr;
        int32_t ParameterCount = 0;   // as GetParameterCount answered; -1 variable
    };

    TFakeIdentifierRegister() = default;
    ~TFakeIdentifierRegister() override
    {
        // ReleaseContext gets the same Context, Data and parameter count that were stored at
        // registration. This runs in the destructor body because the records, and the constants'
        // boxed values in them, must still exist here.
        for (auto& r : FRegistrations) {
            if (r->Function) r->Function->ReleaseContext(r->Function, r->Context, r->Data, r->ParameterCount);
            if (r->Kind == rkConstant) Utils::ClearBoxedValue(r->Constant);
        }
    }

    TRegistration* AddConstant(TRegistration* Qualifier, Rtl::UnicodeStringView Name, const Utils::TBoxedValue& Value)
    {
        TRegistration& r = Add(rkConstant, Qualifier, Name);
        // Copied through the boxed value helper rather than kept by reference, so the caller's
        // Value need not outlive this call and the destructor has its own copy to clear.
        Utils::CopyBoxedValue(r.Constant, Value);
        r.VType = Value.VType;
        return &r;
    }
    // A script variable over Variable; ObjectClass for an object variable declared with a class.
    TRegistration* AddVariable(TRegistration* Qualifier, Rtl::UnicodeStringView Name, Utils::PPResultCache Variable,
                               Utils::TBoxedValueKind VType, Rtl::TClass ObjectClass = nullptr, TRegistration* TypeID = nullptr)
    {
        TRegistration& r = Add(rkVariable, Qualifier, Name);
        r.Variable = Variable;
        r.VType = VType;
        r.ObjectClass = ObjectClass;
        r.TypeID = TypeID;
        // Assignments to the variable are created with these three statuses, so a value that is
        // missing or that lost data in a string conversion is on the list beside a plain success.
        r.AllowedStatusses = Utils::TProviderResults{Utils::sOk, Utils::sNoValue, Utils::sStringConversionDataLoss};
        return &r;
    }
    // A type; Class is the class value its name delivers (nil: a type without one).
    TRegistration* AddType(TRegistration* Qualifier, Rtl::UnicodeStringView Name, Rtl::TClass Class = nullptr,
                           TRegistration* Parent = nullptr, bool ObjectType = true)
    {
        TRegistration& r = Add(rkType, Qualifier, Name);
        r.ObjectClass = Class;
        r.Parent = Parent;
        r.ObjectType = ObjectType;
        // VType follows ObjectType and not Class: a type added with a nil Class is still bxClass
        // unless ObjectType is passed as false.
        r.VType = ObjectType ? Utils::bxClass : Utils::bxVariant;
        return &r;
    }
    // A function, procedure, property accessor or constructor; the register
    // asks the class for its parameter count and result kind, as at registration.
    TRegistration* AddFunction(TRegistration* Qualifier, Rtl::UnicodeStringView Name, CodeEval::TAbstractFunctionClass Function,
                               void* Context = nullptr, void* Data = nullptr, TKind Kind = rkFunction,
                               TRegistration* TypeID = nullptr)
    {
        TRegistration& r = Add(Kind, Qualifier, Name);
        r.Function = Function;
        r.Context = Context;
        r.Data = Data;
        // Function is called at once and so must not be nil. Context and Data are passed along
        // because the count may depend on them; a negative answer defers the check to
        // AcceptableParameterCount at each lookup.
        r.ParameterCount = Function->GetParameterCount(Function, Context, Data);
        r.VType = Function->GetClassBaseType();
        r.TypeID = TypeID;
        return &r;
    }

    // The type whose members resolve unqualified (irsIdentifierFoundOnSelf)
    // and whose parent inherited calls search.
    void SetSelfType(TRegistration* SelfType) noexcept { FSelfType = SelfType; }

    // ---- IIdentifierInfoProvider ----

    void* GetDefaultProperty(void* Qualifier) override
    {
        // The nearest type wins: a default property set on a descendant hides its parent's. A nil
        // Qualifier skips the loop and answers nil.
        for (auto* t = static_cast<TRegistration*>(Qualifier); t; t = t->Parent)
            if (t->DefaultProperty) return t->DefaultProperty;
        return nullptr;
    }

    CodeEval::TIdentifierInfoResult FindIdentifier(void* Qualifier, Rtl::UnicodeStringView Identifier, int32_t ParameterCount,
                                                   CodeEval::TIdentifierInfoParameterKind ParameterKind, void*& SelfInfo,
                                                   void*& IdentifierInfo, bool& ConsumesPropertyParams) override
    {
        auto* q = static_cast<TRegistration*>(Qualifier);
        CodeEval::TIdentifierInfoResult found = q ? CodeEval::irsIdentifierFoundQualified : CodeEval::irsIdentifierFound;
        TRegistration* r = FindMember(q, Identifier);
        // Self is tried after the top level has failed, so a top-level name hides a member of the
        // same name on the Self type. A qualified lookup that fails never falls back to Self.
        if (!r && !q && FSelfType) {
            r = FindMember(FSelfType, Identifier);
            found = CodeEval::irsIdentifierFoundOnSelf;
        }
        // The out parameters are left untouched on this path, so callers must look at the result
        // first.
        if (!r) return CodeEval::ireIdentifierNotFound;
        return Resolve(r, found, ParameterCount, ParameterKind, SelfInfo, IdentifierInfo, ConsumesPropertyParams);
    }

    CodeEval::TIdentifierInfoResult FindInheritedIdentifier(Rtl::UnicodeStringView Identifier, int32_t ParameterCount,
                                                            CodeEval::TIdentifierInfoParameterKind ParameterKind, void*& SelfInfo,
                                                            void*& IdentifierInfo, bool& ConsumesPropertyParams) override
    {
        if (!FSelfType || !FSelfType->Parent) return CodeEval::ireNoInheritedInstance;
        // Starting at the parent skips the Self type's own members, so an override there finds the
        // member it overrides instead of itself.
        TRegistration* r = FindMember(FSelfType->Parent, Identifier);
        if (!r) return CodeEval::ireIdentifierNotFound;
        return Resolve(r, CodeEval::irsIdentifierFoundOnSelf, ParameterCount, ParameterKind, SelfInfo, IdentifierInfo,
                       ConsumesPropertyParams);
    }

    Rtl::UnicodeString GetRegistrationName(void* IdentifierInfo) override
    {
        auto* r = static_cast<TRegistration*>(IdentifierInfo);
        if (!r) return {};
        // Recurses through the owning types, so a member M of type T that is itself registered
        // under U reads U.T.M. Parent types play no part in the name.
        return r->Qualifier ? GetRegistrationName(r->Qualifier) + u"." + r->Name : r->Name;
    }

    Rtl::UnicodeString GetQualifiedName(void* Qualifier, Rtl::UnicodeStringView Identifier) override
    {
        Rtl::UnicodeString id(Identifier);
        // Builds the name without a lookup, so it also works for an identifier that was not found,
        // for instance in an error message.
        return Qualifier ? GetRegistrationName(Qualifier) + u"." + id : id;
    }

    Rtl::UnicodeString GetKindDescription(void* IdentifierInfo) override
    {
        // Indexed by TKind, in the order of its enumerators.
        static constexpr std::u16string_view Names[] = {u"constant", u"variable", u"type", u"function",
                                                        u"procedure", u"property", u"constructor"};
        auto* r = static_cast<TRegistration*>(IdentifierInfo);
        return r ? Rtl::UnicodeString(Names[static_cast<uint8_t>(r->Kind)]) : Rtl::UnicodeString();
    }

    uint16_t GetIdentifierFlags(void* IdentifierInfo) override
    {
        auto* r = static_cast<TRegistration*>(IdentifierInfo);
        if (!r) return 0;
        uint16_t flags = 0;
        const bool objectKind = r->VType == Utils::bxObject || r->VType == Utils::bxInterface || r->VType == Utils::bxClass;
        switch (r->Kind) {
        case rkConstant:
        case rkVariable:
            flags = ifValue;
            // Any one of three signs marks a variable as an object: its value kind, a declared
            // class, or a TypeID whose type is an object type. Such a variable answers 16 + 64 =
            // 80, where a plain one answers 16. A constant never gets the object bit.
            if (r->Kind == rkVariable && (objectKind || r->ObjectClass || (r->TypeID && r->TypeID->ObjectType))) flags |= ifObject;
            break;
        case rkType:
            // A type that is not an object type has neither bit, as its name delivers no value.
            flags = r->ObjectType ? ifValue | ifObject : 0;
            break;
        case rkProcedure:
            break;
        default:
            flags = ifValue;
        }
        return flags;
    }

    void* GetTypeID(void* SelfInfo, void* IdentifierInfo) override
    {
        auto* r = static_cast<TRegistration*>(IdentifierInfo);
        if (!r) return nullptr;
        // A constructor delivers the type handed in as SelfInfo, whatever TypeID it was registered
        // with.
        if (r->Kind == rkConstructor) return SelfInfo;
        return r->Kind == rkType ? r : r->TypeID;
    }

    Rtl::IPtr<CodeEval::ICodeElementServices> GetIdentifierServices(void* IdentifierInfo,
                                                                   const CodeEval::TCodeElementServicesArray& ParameterServices,
                                                                   CodeEval::TElementService RequestedService) override
    {
        // Unlike the other queries, this one does not accept a nil IdentifierInfo.
        auto* r = static_cast<TRegistration*>(IdentifierInfo);
        using namespace CodeEval;
        switch (r->Kind) {
        case rkConstant:
            return CreateConstantValueProvider(r->Constant);
        case rkVariable:
            // The single parameter service is the new value. This test comes before the
            // ObjectClass one, so object variables are assigned the same way; any other request
            // gets a provider that reads the variable.
            if (RequestedService == esSetValue && ParameterServices.size() == 1)
                return Rtl::IPtr<ICodeElementServices>(
                    new TVariableAssignmentProcessItemObject(r->Variable, ParameterServices[0], r->VType, r->AllowedStatusses));
            if (r->ObjectClass) return Rtl::IPtr<ICodeElementServices>(new TLocalObjectValueProvider(r->Variable, r->ObjectClass));
            return Rtl::IPtr<ICodeElementServices>(new TLocalValueProvider(r->Variable, r->VType));
        case rkType:
            return Rtl::IPtr<ICodeElementServices>(new TClassConstValueProvider(r->ObjectClass));
        default:
            // Functions, procedures, properties and constructors all end here, and
            // RequestedService is not passed on. Function is set for them because AddFunction
            // stored it.
            return r->Function->CreateBound(r->Context, r->Data, ParameterServices);
        }
    }

    const std::vector<std::unique_ptr<TRegistration>>& Registrations() const noexcept { return FRegistrations; }

private:
    // Each record is allocated on its own, so the returned reference and the handles given out
    // earlier survive the vector growing.
    TRegistration& Add(TKind Kind, TRegistration* Qualifier, Rtl::UnicodeStringView Name)
    {
        auto r = std::make_unique<TRegistration>();
        r->Kind = Kind;
        r->Name = Name;
        r->Qualifier = Qualifier;
        FRegistrations.push_back(std::move(r));
        return *FRegistrations.back();
    }

    // A member of Qualifier (nil: top level), searched up the parent types.
    TRegistration* FindMember(TRegistration* Qualifier, Rtl::UnicodeStringView Name) const
    {
        TRegistration* q = Qualifier;
        // The loop runs once even for a nil Qualifier, which matches the records without an owner.
        // For a type it goes up the parents and stops at nil, so a member search never spills into
        // the top level. Among duplicates in one scope, the first registered wins.
        do {
            for (auto& r : FRegistrations)
                if (r->Qualifier == q && Rtl::SameText(r->Name, Name)) return r.get();
            q = q ? q->Parent : nullptr;
        } while (q);
        return nullptr;
    }

    CodeEval::TIdentifierInfoResult Resolve(TRegistration* r, CodeEval::TIdentifierInfoResult Found, int32_t ParameterCount,
                                            CodeEval::TIdentifierInfoParameterKind ParameterKind, void*& SelfInfo,
                                            void*& IdentifierInfo, bool& ConsumesPropertyParams)
    {
        using namespace CodeEval;
        // Cleared before the checks, so it is false on the error paths that leave SelfInfo and
        // IdentifierInfo unset.
        ConsumesPropertyParams = false;
        if (r->Kind == rkType) {
            // A type name with one normal parameter is a cast, as in T(x). Without parameters it
            // is the type itself, and T(x, y) or T[x] is refused.
            if (ParameterKind == ipkNormal && ParameterCount == 1) Found = irsIdentifierFoundAsTypeCast;
            else if (ParameterKind != ipkNone) return ireFoundNoParamsSupported;
        } else if (!r->Function) {
            // Constants and variables have no Function and take no parameters of either kind.
            if (ParameterKind != ipkNone) return ireFoundNoParamsSupported;
        } else {
            if (r->Kind == rkProperty) {
                if (ParameterKind == ipkNormal) return ireFoundPropertyNoNormalParametersSupported;
                // Tells the caller that the bracketed parameters belong to this property itself.
                // It stays false for a property named without any.
                ConsumesPropertyParams = ParameterKind == ipkProperty;
            } else if (ParameterKind == ipkProperty) {
                return ireFoundNoParamsSupported;
            }
            // A member's table starts with its Self row.
            const int32_t arguments = ParameterCount + (r->Qualifier && r->Kind != rkConstructor ? 1 : 0);
            // Two arguments to a method count as 3 with Self, so its stored count must be 3; for a
            // top-level function or a constructor they count as 2. With a negative stored count
            // the class decides, and it is given the total that includes Self.
            if (r->ParameterCount >= 0 ? r->ParameterCount != arguments
                                       : !r->Function->AcceptableParameterCount(r->Function, r->Context, r->Data, arguments))
                return ireFoundParamCountMismatch;
        }
        // The type that declares the member, which for an inherited one is an ancestor of the type
        // searched; nil at top level.
        SelfInfo = r->Qualifier;
        IdentifierInfo = r;
        return Found;
    }

    std::vector<std::unique_ptr<TRegistration>> FRegistrations;
    // Not owned separately: it points to one of the records above, or is nil when no Self type is
    // set.
    TRegistration* FSelfType = nullptr;
};

}  // namespace fakes
