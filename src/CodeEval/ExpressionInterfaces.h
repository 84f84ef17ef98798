// The contracts through which compiled expressions are handed around: the
// element services every compiled code element offers (a value, a step, a
// variable, the providers of is/as with the element as the type), the
// resolver through which parser and evaluator look names up, and the small
// enumerations and containers that go with them. Declarations only.
#pragma once
#include <cstdint>
#include <vector>

#include "Utils/VarRecUtils.h"

namespace CodeEval {

using Utils::IProcessItem;
using Utils::IValueProvider;
using Utils::PPResultCache;
using Utils::TBoxedValueKind;
using Utils::TProviderResult;

// Requested kinds outside TBoxedValueKind, passed to GetValueProvider. A
// row of kind RequestedKindAnyString reads its argument boxed in whatever
// string kind it has. None of them indexes a table: a provider treats any
// kind beyond the nineteen as no preference.
inline constexpr TBoxedValueKind RequestedKindAnyString = static_cast<TBoxedValueKind>(253);
inline constexpr TBoxedValueKind RequestedKindNoPreference = static_cast<TBoxedValueKind>(254);
inline constexpr TBoxedValueKind RequestedKindOwn = static_cast<TBoxedValueKind>(255);
// The kind of a variable, parameter or result declared with a class, also
// outside the nineteen: it holds an object and nothing else.
inline constexpr TBoxedValueKind VTypeClassTyped = static_cast<TBoxedValueKind>(252);

enum class TElementService : uint8_t { esExecute, esGetValue, esSetValue };
using enum TElementService;

enum class TIdentifierInfoResult : uint8_t {
    irsIdentifierFound,
    irsIdentifierFoundQualified,
    irsIdentifierFoundOnSelf,
    irsIdentifierFoundAsTypeCast,
    ireFoundPropertyNoNormalParametersSupported,
    ireFoundParamCountMismatch,
    ireFoundNoParamsSupported,
    ireNoInheritedInstance,
    ireIdentifierNotFound
};
using enum TIdentifierInfoResult;
constexpr bool IsIdentifierFound(TIdentifierInfoResult r) noexcept { return r <= irsIdentifierFoundAsTypeCast; }

enum class TIdentifierInfoParameterKind : uint8_t { ipkNone, ipkNormal, ipkProperty };
using enum TIdentifierInfoParameterKind;

// What a compiled code element offers. A service the element does not offer
// raises EInvalidOperation.
struct ICodeElementServices : Rtl::IInterface {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{7D06EED1-55D7-4227-8394-C3A3B088D93B}");
    virtual Rtl::IPtr<IProcessItem> GetProcessItem(bool OptimizeParameters) = 0;
    // RequestedVType: the kind the consumer will ask for (bxVariant: any).
    virtual Rtl::IPtr<IValueProvider> GetValueProvider(bool OptimizeParameters, TBoxedValueKind RequestedVType) = 0;
    virtual Rtl::IPtr<IValueProvider> GetObjectIsClassValueProvider(const Rtl::IPtr<IValueProvider>& ObjectVP) = 0;
    virtual Rtl::IPtr<IValueProvider> GetObjectAsTypeValueProvider(const Rtl::IPtr<IValueProvider>& ObjectVP) = 0;
    virtual PPResultCache GetVariable() = 0;
    // Drops the references to the services the element was built from.
    virtual void Release() = 0;

protected:
    ~ICodeElementServices() = default;
};

using TCodeElementServicesArray = std::vector<Rtl::IPtr<ICodeElementServices>>;

// Name resolution through the identifier registry. Registration records
// travel as opaque handles; nullptr means none. Not counted: its owner
// decides its lifetime.
struct IIdentifierInfoProvider : Rtl::IInterface {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{A5EB684D-8769-4ECC-9946-3E9CD4FCD10A}");
    virtual void* GetDefaultProperty(void* Qualifier) = 0;
    virtual TIdentifierInfoResult FindIdentifier(void* Qualifier, Rtl::UnicodeStringView Identifier, int32_t ParameterCount,
                                                 TIdentifierInfoParameterKind ParameterKind, void*& SelfInfo,
                                                 void*& IdentifierInfo, bool& ConsumesPropertyParams) = 0;
    virtual TIdentifierInfoResult FindInheritedIdentifier(Rtl::UnicodeStringView Identifier, int32_t ParameterCount,
                                                          TIdentifierInfoParameterKind ParameterKind, void*& SelfInfo,
                                                          void*& IdentifierInfo, bool& ConsumesPropertyParams) = 0;
    virtual Rtl::UnicodeString GetRegistrationName(void* IdentifierInfo) = 0;
    virtual Rtl::UnicodeString GetQualifiedName(void* Qualifier, Rtl::UnicodeStringView Identifier) = 0;
    virtual Rtl::UnicodeString GetKindDescription(void* IdentifierInfo) = 0;
    virtual uint16_t GetIdentifierFlags(void* IdentifierInfo) = 0;
    virtual void* GetTypeID(void* SelfInfo, void* IdentifierInfo) = 0;
    virtual Rtl::IPtr<ICodeElementServices> GetIdentifierServices(void* IdentifierInfo,
                                                                 const TCodeElementServicesArray& ParameterServices,
                                                                 TElementService RequestedService) = 0;

protected:
    ~IIdentifierInfoProvider() = default;
};

// One element of an array constructor: its services, and the provider once bound.
struct TProviderInitRecord {
    Rtl::IPtr<IValueProvider> RecProvider;
    Rtl::IPtr<ICodeElementServices> RecProviderInit;
};
using TProviderInitArray = std::vector<TProviderInitRecord>;

}  // namespace CodeEval
