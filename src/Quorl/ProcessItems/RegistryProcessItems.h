// The registry commands at run time: OpenRootKey and OpenSubKey open a key,
// run their children with it open and close it again (also when a child
// raises); SetValue and GetValue write and read values of the key that the
// innermost enclosing block has open at that moment. A block run again
// inside its own run (a routine calling itself) keeps the outer run's key
// and gives it back when the inner run ends.
#pragma once
#include <cstdint>
#include <string_view>

#include "Platform/Registry/Registry.h"
#include "Quorl/BaseProcessItems.h"

namespace Quorl::ProcessItems {

using namespace Quorl;
using Platform::Registry::HKEY;
using Utils::PPResultCache;

inline constexpr std::u16string_view SNoSuperKeyProcessItem = u"No super key processitem";
inline constexpr std::u16string_view SOpenKeyWithoutKeyContext = u"OpenKey cannot be called without a key context";
inline constexpr std::u16string_view SErrorConverting = u"%s: error converting";
inline constexpr std::u16string_view SUnsupportedDatatype = u"Unsupported datatype";

enum class TOnErrorKind : uint8_t { oeSkip, oeRaiseException };
using enum TOnErrorKind;

class TAbstractOpenKeyProcessItem : public TBaseProcessItem {
    RTL_CLASS(TAbstractOpenKeyProcessItem, TBaseProcessItem)
public:
    // ReturnIdentifier may be nullptr.
    TAbstractOpenKeyProcessItem(IProcessFlowControl* ProcessFlowControl, uint32_t ADesiredSecurity,
                                PPResultCache AReturnIdentifier, TOnErrorKind AOnErrorKind);
    TOwnedProcessItemList& InnerProcessItems() noexcept { return *FInnerProcessItems; }
    // The key open while the children run, 0 otherwise.
    HKEY SubKey() const noexcept { return FSubKey; }

protected:
    void InternalExecute() override;
    // Opens the block's key into Key; answers the registry's code.
    virtual uint32_t OpenKey(HKEY& Key) = 0;

    uint32_t FDesiredSecurity;
    TOwnedProcessItemListPtr FInnerProcessItems;
    TOnErrorKind FOnErrorKind;
    PPResultCache FReturnIdentifier;
    HKEY FSubKey = 0;

private:
    void StoreReturn(uint32_t Code) noexcept;
};

class TOpenRootKeyProcessItem : public TAbstractOpenKeyProcessItem {
    RTL_CLASS(TOpenRootKeyProcessItem, TAbstractOpenKeyProcessItem)
public:
    TOpenRootKeyProcessItem(IProcessFlowControl* ProcessFlowControl, HKEY AKey, uint32_t ADesiredSecurity,
                            PPResultCache AReturnIdentifier, TOnErrorKind AOnErrorKind)
        : TAbstractOpenKeyProcessItem(ProcessFlowControl, ADesiredSecurity, AReturnIdentifier, AOnErrorKind), FKey(AKey)
    {
    }

protected:
    uint32_t OpenKey(HKEY& Key) override;

private:
    HKEY FKey;
};

class TOpenKeyProcessItem : public TAbstractOpenKeyProcessItem {
    RTL_CLASS(TOpenKeyProcessItem, TAbstractOpenKeyProcessItem)
public:
    // AKeyProcessItem: the enclosing block, which outlives this one.
    TOpenKeyProcessItem(IProcessFlowControl* ProcessFlowControl, const IPtr<IValueProvider>& ASubKeyNameExpressionProvider,
                        uint32_t ADesiredSecurity, PPResultCache AReturnIdentifier, TOnErrorKind AOnErrorKind,
                        TAbstractOpenKeyProcessItem* AKeyProcessItem)
        : TAbstractOpenKeyProcessItem(ProcessFlowControl, ADesiredSecurity, AReturnIdentifier, AOnErrorKind),
          FKeyProcessItem(AKeyProcessItem), FSubKeyNameExpressionProvider(ASubKeyNameExpressionProvider)
    {
    }

protected:
    uint32_t OpenKey(HKEY& Key) override;

private:
    TAbstractOpenKeyProcessItem* FKeyProcessItem;
    IPtr<IValueProvider> FSubKeyNameExpressionProvider;
};

// The base of SetValue and GetValue: the value's name and the enclosing block.
class TBaseRegistryValueProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TBaseRegistryValueProcessItem, TBaseConditionalProcessItem)
public:
    TBaseRegistryValueProcessItem(const IPtr<IValueProvider>& AValueNameProvider, TAbstractOpenKeyProcessItem* AKeyProcessItem,
                                  uint32_t ADataType)
        : FDataType(ADataType), FValueNameProvider(AValueNameProvider), FKeyProcessItem(AKeyProcessItem)
    {
    }

protected:
    Rtl::UnicodeString ValueName();
    HKEY Key() const noexcept { return FKeyProcessItem->SubKey(); }
    [[noreturn]] void RaiseConverting() const;
    // Bytes as a registry data size; more raises the conversion error.
    uint32_t Size32(size_t Bytes) const;

    uint32_t FDataType;
    IPtr<IValueProvider> FValueNameProvider;
    TAbstractOpenKeyProcessItem* FKeyProcessItem;
};

class TRegistrySetValueProcessItem : public TBaseRegistryValueProcessItem {
    RTL_CLASS(TRegistrySetValueProcessItem, TBaseRegistryValueProcessItem)
public:
    TRegistrySetValueProcessItem(const IPtr<IValueProvider>& AValueNameProvider, const IPtr<IValueProvider>& AValueValueProvider,
                                 TAbstractOpenKeyProcessItem* AKeyProcessItem, uint32_t ADataType)
        : TBaseRegistryValueProcessItem(AValueNameProvider, AKeyProcessItem, ADataType), FValueValueProvider(AValueValueProvider)
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FValueValueProvider;
};

class TRegistryGetValueProcessItem : public TBaseRegistryValueProcessItem {
    RTL_CLASS(TRegistryGetValueProcessItem, TBaseRegistryValueProcessItem)
public:
    TRegistryGetValueProcessItem(const IPtr<IValueProvider>& AValueNameProvider, PPResultCache Value,
                                 TAbstractOpenKeyProcessItem* AKeyProcessItem, uint32_t ADataType)
        : TBaseRegistryValueProcessItem(AValueNameProvider, AKeyProcessItem, ADataType), FValue(Value)
    {
    }

protected:
    void InternalExecute() override;

private:
    PPResultCache FValue;
};

}  // namespace Quorl::ProcessItems
