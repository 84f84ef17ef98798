// The mail and TCP component classes under their pack's names: the address
// item and list, the components, message parts, header list, MIME boundary
// stack and the TCP and SMTP clients, each with its ancestry and the
// constructors scripts may call. Addresses are complete; the others carry
// only what their bindings need so far.
#pragma once
#include <cstdint>

#include "Rtl/Collections.h"
#include "Rtl/Component.h"
#include "Rtl/Exceptions.h"
#include "Rtl/StringList.h"

namespace Platform::Mail {

using Rtl::TCtor;
using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

class EIdException : public Rtl::Exception {
    RTL_CLASS_MAKE(EIdException, Rtl::Exception, TCtor<UnicodeString>)
public:
    using Exception::Exception;
};

// ---- components ------------------------------------------------------------------------------

class TIdInitializerComponent : public Rtl::TComponent {
    RTL_CLASS_MAKE(TIdInitializerComponent, Rtl::TComponent, TCtor<Rtl::TComponent*>)
public:
    using TComponent::TComponent;
};

class TIdBaseComponent : public TIdInitializerComponent {
    RTL_CLASS_MAKE(TIdBaseComponent, TIdInitializerComponent, TCtor<Rtl::TComponent*>)
public:
    using TIdInitializerComponent::TIdInitializerComponent;
};

class TIdComponent : public TIdBaseComponent {
    RTL_CLASS_MAKE(TIdComponent, TIdBaseComponent, TCtor<Rtl::TComponent*>)
public:
    using TIdBaseComponent::TIdBaseComponent;
};

class TIdConnectionIntercept : public TIdComponent {
    RTL_CLASS_MAKE(TIdConnectionIntercept, TIdComponent, TCtor<Rtl::TComponent*>)
public:
    using TIdComponent::TIdComponent;
};

class TIdIOHandler : public TIdComponent {
    RTL_CLASS_MAKE(TIdIOHandler, TIdComponent, TCtor<Rtl::TComponent*>)
public:
    using TIdComponent::TIdComponent;
};

class TIdMessage : public TIdBaseComponent {
    RTL_CLASS_MAKE(TIdMessage, TIdBaseComponent, TCtor<Rtl::TComponent*>)
public:
    using TIdBaseComponent::TIdBaseComponent;
};

class TIdTCPConnection : public TIdComponent {
    RTL_CLASS_MAKE(TIdTCPConnection, TIdComponent, TCtor<Rtl::TComponent*>)
public:
    using TIdComponent::TIdComponent;
};

class TIdTCPClientCustom : public TIdTCPConnection {
    RTL_CLASS_MAKE(TIdTCPClientCustom, TIdTCPConnection, TCtor<Rtl::TComponent*>)
public:
    using TIdTCPConnection::TIdTCPConnection;
};

class TIdExplicitTLSClient : public TIdTCPClientCustom {
    RTL_CLASS_MAKE(TIdExplicitTLSClient, TIdTCPClientCustom, TCtor<Rtl::TComponent*>)
public:
    using TIdTCPClientCustom::TIdTCPClientCustom;
};

class TIdMessageClient : public TIdExplicitTLSClient {
    RTL_CLASS_MAKE(TIdMessageClient, TIdExplicitTLSClient, TCtor<Rtl::TComponent*>)
public:
    using TIdExplicitTLSClient::TIdExplicitTLSClient;
};

class TIdSMTPBase : public TIdMessageClient {
    RTL_CLASS_MAKE(TIdSMTPBase, TIdMessageClient, TCtor<Rtl::TComponent*>)
public:
    using TIdMessageClient::TIdMessageClient;
};

class TIdSMTP : public TIdSMTPBase {
    RTL_CLASS_MAKE(TIdSMTP, TIdSMTPBase, TCtor<Rtl::TComponent*>)
public:
    using TIdSMTPBase::TIdSMTPBase;
};

// ---- persistent objects, parts and lists ---------------------------------------------------------

class TIdReply : public Rtl::TPersistent {
    RTL_CLASS_MAKE(TIdReply, Rtl::TPersistent, TCtor<>)
};

class TIdMessagePart : public Rtl::TCollectionItem {
    RTL_CLASS_MAKE(TIdMessagePart, Rtl::TCollectionItem, TCtor<Rtl::TCollection*>)
public:
    explicit TIdMessagePart(Rtl::TCollection* Collection) : TIdMessagePart(Collection, &ClassInfo) {}

protected:
    TIdMessagePart(Rtl::TCollection* Collection, Rtl::TClass Class) : TCollectionItem(Collection, Class) {}
};

// Abstract in the pack: only its descendants are built.
class TIdAttachment : public TIdMessagePart {
    RTL_CLASS(TIdAttachment, TIdMessagePart)
protected:
    using TIdMessagePart::TIdMessagePart;
};

class TIdText : public TIdMessagePart {
    RTL_CLASS_MAKE(TIdText, TIdMessagePart, TCtor<Rtl::TCollection*>)
public:
    explicit TIdText(Rtl::TCollection* Collection) : TIdMessagePart(Collection, &ClassInfo) {}
};

class TIdMessageParts : public Rtl::TOwnedCollection {
    RTL_CLASS_MAKE(TIdMessageParts, Rtl::TOwnedCollection, TCtor<Rtl::TPersistent*>)
public:
    explicit TIdMessageParts(Rtl::TPersistent* AOwner) : TOwnedCollection(AOwner, TIdMessagePart::StaticClass()) {}
};

class TIdHeaderList : public Rtl::TStringList {
    RTL_CLASS_MAKE(TIdHeaderList, Rtl::TStringList, TCtor<>)
};

class TIdMIMEBoundary : public Rtl::TObject {
    RTL_CLASS_MAKE(TIdMIMEBoundary, Rtl::TObject, TCtor<>)
};

// ---- addresses -------------------------------------------------------------------------------

// One address: a display name and "user@domain".
class TIdEMailAddressItem : public Rtl::TCollectionItem {
    RTL_CLASS_MAKE(TIdEMailAddressItem, Rtl::TCollectionItem, TCtor<Rtl::TCollection*>)
public:
    explicit TIdEMailAddressItem(Rtl::TCollection* Collection) : TIdEMailAddressItem(Collection, &ClassInfo) {}

    // Another item's name and address; nil or another class as TPersistent does.
    void Assign(Rtl::TPersistent* Source) override;

    const UnicodeString& Address() const noexcept { return FAddress; }
    void SetAddress(UnicodeStringView Value) { FAddress = UnicodeString(Value); }
    const UnicodeString& Name() const noexcept { return FName; }
    void SetName(UnicodeStringView Value) { FName = UnicodeString(Value); }
    // The address before its last "@" (all of it without one), and after it.
    UnicodeString User() const;
    UnicodeString Domain() const;
    void SetUser(UnicodeStringView Value);
    void SetDomain(UnicodeStringView Value);
    // "Name <user@domain>" (the name quoted when it holds specials), or the
    // bare address without a name.
    UnicodeString Text() const;
    // Parses one address; text that does not parse becomes the address,
    // trimmed, with no name.
    void SetText(UnicodeStringView Value);

protected:
    TIdEMailAddressItem(Rtl::TCollection* Collection, Rtl::TClass Class) : TCollectionItem(Collection, Class) {}

private:
    UnicodeString FName;
    UnicodeString FAddress;
};

// An owned collection of address items.
class TIdEMailAddressList : public Rtl::TOwnedCollection {
    RTL_CLASS_MAKE(TIdEMailAddressList, Rtl::TOwnedCollection, TCtor<Rtl::TPersistent*>)
public:
    explicit TIdEMailAddressList(Rtl::TPersistent* AOwner) : TOwnedCollection(AOwner, TIdEMailAddressItem::StaticClass()) {}

    TIdEMailAddressItem* Add() { return static_cast<TIdEMailAddressItem*>(TCollection::Add()); }
    TIdEMailAddressItem* GetItem(int32_t Index) const { return static_cast<TIdEMailAddressItem*>(Items(Index)); }
    // Assigns Value (nil raises) to the item at Index.
    void SetItem(int32_t Index, TIdEMailAddressItem* Value) { GetItem(Index)->Assign(Value); }

    // The items' texts joined by ", ".
    UnicodeString EMailAddresses() const;
    // Replaces the items by the addresses of a list separated by "," or ";"
    // outside quotes, comments and angle brackets.
    void SetEMailAddresses(UnicodeStringView Value);
    // Adds each item's text to AStrings.
    void FillTStrings(Rtl::TStrings* AStrings) const;
    // Appends copies of AList's items.
    void AddItems(const TIdEMailAddressList* AList);
    // Adds each domain that AStrings does not hold yet, in list order.
    void GetDomains(Rtl::TStrings* AStrings) const;
    // Stable, by domain, ASCII case ignored.
    void SortByDomain();
    // Appends to AList copies of the items whose domain is ADomain (ASCII case ignored).
    void AddressesByDomain(TIdEMailAddressList* AList, UnicodeStringView ADomain) const;
};

}  // namespace Platform::Mail
