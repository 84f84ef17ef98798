// The TCP and SMTP client component classes, their I/O handler,
// connection intercept and reply.
#pragma once
#include "Platform/Mail/Mail.h"

namespace Platform::Mail {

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

class TIdReply : public Rtl::TPersistent {
    RTL_CLASS_MAKE(TIdReply, Rtl::TPersistent, TCtor<>)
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

}  // namespace Platform::Mail
