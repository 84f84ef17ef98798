// The TCP connection and client: I/O handler and intercept references,
// replies and their limits, connecting and reading all.
#include "Platform/Mail/Clients.h"

namespace Platform::Mail {

[[noreturn]] static void NotYet() { Rtl::Raise<Rtl::ENotImplemented>(u"not yet"); }

void TIdReply::Assign(Rtl::TPersistent* Source)
{
    if (auto* r = dynamic_cast<TIdReply*>(Source)) {
        FCode = r->FCode;
        FText.Assign(&r->FText);
        return;
    }
    TPersistent::Assign(Source);
}
void TIdReply::Clear() { FCode = 0; FText.Clear(); }
UnicodeString TIdReply::Code() const { NotYet(); }
UnicodeString TIdReply::FormattedText() const { NotYet(); }

TIdIOHandlerSocket::TIdIOHandlerSocket(Rtl::TComponent* AOwner) : TIdIOHandler(AOwner) {}
TIdIOHandlerSocket::~TIdIOHandlerSocket() = default;
struct TIdIOHandlerSocket::TState {};

TIdTCPConnection::TIdTCPConnection(Rtl::TComponent* AOwner) : TIdComponent(AOwner) {}
TIdTCPConnection::~TIdTCPConnection() = default;
void TIdTCPConnection::CreateIOHandler(Rtl::TClass) { NotYet(); }
void TIdTCPConnection::CheckForGracefulDisconnect(bool) { NotYet(); }
UnicodeString TIdTCPConnection::CheckResponse(UnicodeStringView, UnicodeStringView) { NotYet(); }
bool TIdTCPConnection::Connected() { NotYet(); }
void TIdTCPConnection::Disconnect(bool) { NotYet(); }
TIdConnectionIntercept* TIdTCPConnection::Intercept() { NotYet(); }
void TIdTCPConnection::SetIntercept(TIdConnectionIntercept*) { NotYet(); }
TIdIOHandler* TIdTCPConnection::IOHandler() { NotYet(); }
void TIdTCPConnection::SetIOHandler(TIdIOHandler*) { NotYet(); }
void TIdTCPConnection::RaiseReplyError() { NotYet(); }

void TIdTCPClientCustom::Connect() { NotYet(); }
void TIdTCPClientCustom::Connect(UnicodeStringView AHost) { SetHost(AHost); Connect(); }
void TIdTCPClientCustom::Connect(UnicodeStringView AHost, uint16_t APort) { SetHost(AHost); SetPort(APort); Connect(); }
UnicodeString TIdTCPClientCustom::ConnectAndGetAll() { NotYet(); }

TIdExplicitTLSClient::TIdExplicitTLSClient(Rtl::TComponent* AOwner) : TIdTCPClientCustom(AOwner) {}
void TIdExplicitTLSClient::Connect() { NotYet(); }

TIdMessageClient::TIdMessageClient(Rtl::TComponent* AOwner) : TIdExplicitTLSClient(AOwner) {}
void TIdMessageClient::SendMsg(TIdMessage*, bool) { NotYet(); }

TIdSMTPBase::TIdSMTPBase(Rtl::TComponent* AOwner) : TIdMessageClient(AOwner) { SetPort(25); }
void TIdSMTPBase::Send(TIdMessage*) { NotYet(); }
void TIdSMTPBase::Send(TIdMessage*, TIdEMailAddressList*) { NotYet(); }
void TIdSMTPBase::Send(TIdMessage*, UnicodeStringView) { NotYet(); }
void TIdSMTPBase::Send(TIdMessage*, TIdEMailAddressList*, UnicodeStringView) { NotYet(); }
bool TIdSMTPBase::IsExtensionSupported(std::u16string_view) const { NotYet(); }
bool TIdSMTPBase::SupportsTLS() { NotYet(); }
void TIdSMTPBase::RaiseReplyError() { NotYet(); }

bool TIdSMTP::Authenticate() { NotYet(); }
void TIdSMTP::Connect() { NotYet(); }
void TIdSMTP::Disconnect(bool) { NotYet(); }
void TIdSMTP::DisconnectNotifyPeer() { NotYet(); }
void TIdSMTP::Expand(UnicodeStringView, Rtl::TStrings*) { NotYet(); }
UnicodeString TIdSMTP::Verify(UnicodeStringView) { NotYet(); }
void TIdSMTP::SetUseTLS(uint8_t Value) { TIdExplicitTLSClient::SetUseTLS(Value); }
void TIdSMTP::BeforeSend() {}

}  // namespace Platform::Mail
