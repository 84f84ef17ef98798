// Typed key-to-value tables filled and queried from compiled expressions:
// a key and a value arrive as value providers, are converted to the table's
// key and value kinds, and a found value goes to the caller's result cache.
// Every table is a TAbstractHashIndex through
// TAbstractBoxedValueMappingHashIndex (FindValue, MapValue). A family fixes
// the key and value kinds and the record (TTypedMapping<Key, Value>); a
// creatable class adds the key comparison and its hashes
// (TKeyComparison<Family, Comparison>). Each creatable class is one row
// below and builds itself from its class value (a parameterless factory).
// The key, value and comparison kinds are defined in VarRecIndexes.cpp.
#pragma once
#include <cstdint>
#include <string_view>

#include "Rtl/Sets.h"
#include "Utils/HashUtils.h"
#include "Utils/StringHashIndex.h"
#include "Utils/VarRecIndexesClasses.h"
#include "Utils/VarRecUtils.h"

namespace Utils {

enum class TFindOption : uint8_t { foNoErrorOnNotFound, foNoKeyConvertError };
using enum TFindOption;
using TFindOptions = Rtl::TSet<TFindOption, 8>;

enum class TMappingOption : uint8_t { moNoErrorOnExist, moNoKeyConvertError, moNoValueConvertError, moDiscardOnExist };
using enum TMappingOption;
using TMappingOptions = Rtl::TSet<TMappingOption, 8>;

// The option names in ordinal order, for flag attributes.
inline constexpr std::u16string_view FindOptionNames[] = {u"foNoErrorOnNotFound", u"foNoKeyConvertError"};
inline constexpr std::u16string_view MappingOptionNames[] = {u"moNoErrorOnExist", u"moNoKeyConvertError",
                                                             u"moNoValueConvertError", u"moDiscardOnExist"};
inline constexpr TTypeInfo TypeInfoTFindOption = EnumTypeInfo(u"TFindOption", FindOptionNames);
inline constexpr TTypeInfo TypeInfoTMappingOption = EnumTypeInfo(u"TMappingOption", MappingOptionNames);

class TAbstractBoxedValueMappingHashIndex : public TAbstractHashIndex {
    RTL_CLASS(TAbstractBoxedValueMappingHashIndex, TAbstractHashIndex)
public:
    // True when the key is in the table; the found value then goes to the
    // cache PreviousValue leads to (when given). A key that cannot be had
    // raises EKeyConvert, an absent one EKeyNotFound, unless an option says
    // to answer false.
    virtual bool FindValue(IValueProvider& KeyVP, PPResultCache PreviousValue, TFindOptions RaiseFindErrorKinds) = 0;
    // Enters the key with the value; true when the key existed (its old value
    // then goes to PreviousValue's cache, when given, and is replaced unless
    // moDiscardOnExist). Raises EKeyConvert, EValueConvert or
    // EKeyAlreadyExists unless an option says otherwise; a raise leaves the
    // table as it was.
    virtual bool MapValue(IValueProvider& KeyVP, IValueProvider& ValueVP, PPResultCache PreviousValue,
                          TMappingOptions MappingOptions) = 0;

protected:
    using TAbstractHashIndex::TAbstractHashIndex;
};

namespace VarRecIndexes {

// Key kinds, value kinds and key comparisons (VarRecIndexes.cpp).
struct TInt64Key;
struct TAnsiStringKey;
struct TUnicodeStringKey;
struct TInt64Value;
struct TObjectValue;
struct TAnsiStringValue;
struct TUnicodeStringValue;
struct TBoxedValueValue;
struct TInt64Comparison;            // equal numbers; low 32 bits × 1660840703
struct TAnsiExactComparison;        // equal bytes; CaseInsensitiveAnsiStringHash
struct TAnsiTextComparison;         // ASCII letters without case; CaseInsensitiveAnsiStringHash
struct TUnicodeExactComparison;     // equal code units; CaseInsensitiveStringHash
struct TUnicodeExactCSComparison;   // equal code units; CaseSensitiveStringHash
struct TUnicodeTextComparison;      // ASCII letters without case; CaseInsensitiveStringHash

// A family: one record per key, RecKey then RecValue, owning its strings
// and result caches; objects are kept with their serial, not owned.
template <class Key, class Value>
class TTypedMapping : public TAbstractBoxedValueMappingHashIndex {
public:
    using TKeyKind = Key;
    using TValueKind = Value;
    ~TTypedMapping() override;
    bool FindValue(IValueProvider& KeyVP, PPResultCache PreviousValue, TFindOptions RaiseFindErrorKinds) override;
    bool MapValue(IValueProvider& KeyVP, IValueProvider& ValueVP, PPResultCache PreviousValue,
                  TMappingOptions MappingOptions) override;

protected:
    TTypedMapping();
    void FinalizeDataRecord(void* DataRecord) override;
    void InitializeData(void* DataRecord, const void* Parameter, uint32_t HashValue) override;
};

// A family with its key comparison and the two hashes that agree with it.
template <class Family, class Comparison>
class TKeyComparison : public Family {
protected:
    TKeyComparison() = default;
    bool Compare(const void* Parameter, const void* DataRecord, uint32_t HashValue) override;
    uint32_t DetermineHashValue(const void* DataRecord) override;
    uint32_t DetermineKeyHashValue(const void* Parameter) override;
};

}  // namespace VarRecIndexes

// A family class: its class value names it, its variants are built.
#define UTILS_MAPPING_FAMILY(Name, Key, Value)                                        \
    class Name : public VarRecIndexes::TTypedMapping<VarRecIndexes::Key, VarRecIndexes::Value> { \
        RTL_CLASS(Name, TAbstractBoxedValueMappingHashIndex)                          \
    protected:                                                                        \
        Name() = default;                                                             \
    };
// A creatable class: its family and key comparison; Parent names the
// class value's parent.
#define UTILS_MAPPING_CLASS(Name, Parent, Family, Comparison)                       \
    class Name : public VarRecIndexes::TKeyComparison<Family, VarRecIndexes::Comparison> { \
        RTL_CLASS_MAKE(Name, Parent, Rtl::TCtor<>)                                  \
    public:                                                                         \
        Name() = default;                                                           \
    };

namespace VarRecIndexes {
using TInt64Family = TTypedMapping<TInt64Key, TInt64Value>;
using TInt64ObjectFamily = TTypedMapping<TInt64Key, TObjectValue>;
}  // namespace VarRecIndexes

//                 family class                          key                  value
UTILS_MAPPING_FAMILY(TMappingStringToString,               TAnsiStringKey,      TAnsiStringValue)
UTILS_MAPPING_FAMILY(TMappingStringToInt64,                TAnsiStringKey,      TInt64Value)
UTILS_MAPPING_FAMILY(TMappingStringToBoxedValue,           TAnsiStringKey,      TBoxedValueValue)
UTILS_MAPPING_FAMILY(TMappingUnicodeStringToUnicodeString, TUnicodeStringKey,   TUnicodeStringValue)
UTILS_MAPPING_FAMILY(TMappingUnicodeStringToInt64,         TUnicodeStringKey,   TInt64Value)
UTILS_MAPPING_FAMILY(TMappingUnicodeStringToObject,        TUnicodeStringKey,   TObjectValue)
UTILS_MAPPING_FAMILY(TMappingUnicodeStringToBoxedValue,    TUnicodeStringKey,   TBoxedValueValue)

// Keys of any kind: nothing is implemented; every index operation raises
// EVarRecIndexesNotImplemented "<class>.<operation>: not implemented".
class TMappingBoxedValueToBoxedValue : public TAbstractBoxedValueMappingHashIndex {
    RTL_CLASS_MAKE(TMappingBoxedValueToBoxedValue, TAbstractBoxedValueMappingHashIndex, Rtl::TCtor<>)
public:
    TMappingBoxedValueToBoxedValue();
    bool FindValue(IValueProvider& KeyVP, PPResultCache PreviousValue, TFindOptions RaiseFindErrorKinds) override;
    bool MapValue(IValueProvider& KeyVP, IValueProvider& ValueVP, PPResultCache PreviousValue,
                  TMappingOptions MappingOptions) override;

protected:
    bool Compare(const void* Parameter, const void* DataRecord, uint32_t HashValue) override;
    uint32_t DetermineHashValue(const void* DataRecord) override;
    uint32_t DetermineKeyHashValue(const void* Parameter) override;
    void InitializeData(void* DataRecord, const void* Parameter, uint32_t HashValue) override;

private:
    [[noreturn]] void RaiseNotImplemented(std::u16string_view Operation) const;
};

// The creatable classes; the Int64 families are created themselves.
//                 class                                                 class value's parent                  family                               comparison
UTILS_MAPPING_CLASS(TMappingInt64ToInt64,                                TAbstractBoxedValueMappingHashIndex,  VarRecIndexes::TInt64Family,         TInt64Comparison)
UTILS_MAPPING_CLASS(TMappingInt64ToObject,                               TAbstractBoxedValueMappingHashIndex,  VarRecIndexes::TInt64ObjectFamily,   TInt64Comparison)
UTILS_MAPPING_CLASS(TMappingCaseSensitiveStringToString,                 TMappingStringToString,               TMappingStringToString,               TAnsiExactComparison)
UTILS_MAPPING_CLASS(TMappingCaseInSensitiveStringToString,               TMappingStringToString,               TMappingStringToString,               TAnsiTextComparison)
UTILS_MAPPING_CLASS(TMappingCaseSensitiveStringToInt64,                  TMappingStringToInt64,                TMappingStringToInt64,                TAnsiExactComparison)
UTILS_MAPPING_CLASS(TMappingCaseInSensitiveStringToInt64,                TMappingStringToInt64,                TMappingStringToInt64,                TAnsiTextComparison)
UTILS_MAPPING_CLASS(TMappingCaseSensitiveStringToBoxedValue,             TMappingStringToBoxedValue,           TMappingStringToBoxedValue,           TAnsiExactComparison)
UTILS_MAPPING_CLASS(TMappingCaseInSensitiveStringToBoxedValue,           TMappingStringToBoxedValue,           TMappingStringToBoxedValue,           TAnsiTextComparison)
UTILS_MAPPING_CLASS(TMappingCaseSensitiveUnicodeStringToInt64,           TMappingUnicodeStringToInt64,         TMappingUnicodeStringToInt64,         TUnicodeExactComparison)
UTILS_MAPPING_CLASS(TMappingCaseInSensitiveUnicodeStringToInt64,         TMappingUnicodeStringToInt64,         TMappingUnicodeStringToInt64,         TUnicodeTextComparison)
UTILS_MAPPING_CLASS(TMappingCaseSensitiveUnicodeStringToUnicodeString,   TMappingUnicodeStringToUnicodeString, TMappingUnicodeStringToUnicodeString, TUnicodeExactCSComparison)
UTILS_MAPPING_CLASS(TMappingCaseInSensitiveUnicodeStringToUnicodeString, TMappingUnicodeStringToUnicodeString, TMappingUnicodeStringToUnicodeString, TUnicodeTextComparison)
UTILS_MAPPING_CLASS(TMappingCaseSensitiveUnicodeStringToBoxedValue,      TMappingUnicodeStringToBoxedValue,    TMappingUnicodeStringToBoxedValue,    TUnicodeExactComparison)
UTILS_MAPPING_CLASS(TMappingCaseInSensitiveUnicodeStringToBoxedValue,    TMappingUnicodeStringToBoxedValue,    TMappingUnicodeStringToBoxedValue,    TUnicodeTextComparison)
UTILS_MAPPING_CLASS(TMappingCaseSensitiveUnicodeStringToObject,          TMappingUnicodeStringToObject,        TMappingUnicodeStringToObject,        TUnicodeExactCSComparison)
UTILS_MAPPING_CLASS(TMappingCaseInSensitiveUnicodeStringToObject,        TMappingUnicodeStringToObject,        TMappingUnicodeStringToObject,        TUnicodeTextComparison)

#undef UTILS_MAPPING_FAMILY
#undef UTILS_MAPPING_CLASS

// The seventeen creatable classes in registration order.
#define UTILS_MAPPING_CLASS_VALUE(Name) &Name::ClassInfo,
inline constexpr Rtl::TClass MappingClasses[] = {UTILS_MAPPING_CLASSES(UTILS_MAPPING_CLASS_VALUE)};
#undef UTILS_MAPPING_CLASS_VALUE

}  // namespace Utils
