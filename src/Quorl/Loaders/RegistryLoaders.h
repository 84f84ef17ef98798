// The loader of the registry commands (namespace
// "urn:schemas-qel-quorling-registry"): the key blocks OpenRootKey and
// OpenSubKey, and SetValue and GetValue, which act on the innermost block.
// The block being read is a loader field kept in a backup scope, so blocks
// nest; its keyword attributes (Root, Flags, OnError, DataType) are read
// from tables of words and values.
#pragma once
#include "Quorl/Loaders/CoreLoaders.h"

namespace Quorl::ProcessItems {
class TAbstractOpenKeyProcessItem;
}

namespace Quorl::Loaders {

inline constexpr Rtl::UnicodeStringView RegistryNamespace = u"urn:schemas-qel-quorling-registry";

class TRegistryProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TRegistryProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;
    void ResetToInitialState() override { FAbstractOpenKeyBlockProcessItem = nullptr; }

private:
    void OpenRootKeyStart(Xml::TElementContext& Context);
    void OpenSubKeyStart(Xml::TElementContext& Context);
    void OpenKeyEnd(Xml::TElementContext& Context);
    void SetValueStart(Xml::TElementContext& Context);
    void GetValueStart(Xml::TElementContext& Context);
    // Adds a key block's item and makes it the block its children act on.
    void EnterKeyBlock(Xml::TElementContext& Context, Xml::PXmlAttribute Condition,
                       ProcessItems::TAbstractOpenKeyProcessItem* Item);
    // The innermost block; EXmlLoader "No super key processitem" outside any.
    ProcessItems::TAbstractOpenKeyProcessItem* SuperKey() const;
    uint32_t DataType(Xml::TElementContext& Context, Xml::PXmlAttribute Attribute);

    struct TOpenRootKeyAttributes {
        Xml::PXmlAttribute Condition, Root, Flags, ReturnIdentifier, OnError;
    } FOpenRootKeyAttributes{};
    struct TOpenSubKeyAttributes {
        Xml::PXmlAttribute Condition, ReturnIdentifier, Flags, OnError, SubKeyExpression;
    } FOpenSubKeyAttributes{};
    struct TSetValueAttributes {
        Xml::PXmlAttribute Condition, ValueNameExpression, ValueExpression, DataType;
    } FSetValueAttributes{};
    struct TGetValueAttributes {
        Xml::PXmlAttribute Condition, ValueNameExpression, ValueIdentifier, DataType;
    } FGetValueAttributes{};

    ProcessItems::TAbstractOpenKeyProcessItem* FAbstractOpenKeyBlockProcessItem = nullptr;
};

}  // namespace Quorl::Loaders
