// The TCP and SMTP client component classes, their I/O handler, connection
// intercept and reply. The connection talks through an I/O handler; ours is
// TIdIOHandlerSocket (a POSIX socket with TLS through OpenSSL), which
// CreateIOHandler(nil) makes and the connection owns. A handler or intercept
// the script assigns is kept with its serial and forgotten once the script
// frees it. Every wait is bounded by the client's time-outs, and every reply
// by a line length, a line count and a total size.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "Platform/Mail/Mail.h"

namespace Platform::Mail {

class TIdTCPConnection;

// When a read must have ended.
using TReadDeadline = std::chrono::steady_clock::time_point;

// The reply the server gave to a command: its 3-digit code and text lines.
class EIdReplyRFCError : public EIdException {
    RTL_CLASS_MAKE(EIdReplyRFCError, EIdException, TCtor<UnicodeString>)
public:
    using EIdException::EIdException;
    EIdReplyRFCError(int32_t ACode, UnicodeString AText) : EIdException(std::move(AText)), ErrorCode(ACode) {}
    int32_t ErrorCode = 0;
};

// An SMTP server refused a command: the code and the server's text (the message).
class EIdSMTPReplyError : public EIdReplyRFCError {
    RTL_CLASS_MAKE(EIdSMTPReplyError, EIdReplyRFCError, TCtor<UnicodeString>)
public:
    using EIdReplyRFCError::EIdReplyRFCError;
};

// A socket call failed: the system's error number and text.
class EIdSocketError : public EIdException {
    RTL_CLASS_MAKE(EIdSocketError, EIdException, TCtor<UnicodeString>)
public:
    using EIdException::EIdException;
    EIdSocketError(int32_t AError, UnicodeString AText) : EIdException(std::move(AText)), LastError(AError) {}
    int32_t LastError = 0;
};

// No connection within the connect time-out.
class EIdConnectTimeout : public EIdException {
    RTL_CLASS_MAKE(EIdConnectTimeout, EIdException, TCtor<UnicodeString>)
public:
    using EIdException::EIdException;
};

// A read waited longer than the read time-out.
class EIdReadTimeout : public EIdException {
    RTL_CLASS_MAKE(EIdReadTimeout, EIdException, TCtor<UnicodeString>)
public:
    using EIdException::EIdException;
};

// The peer closed the connection.
class EIdConnClosedGracefully : public EIdException {
    RTL_CLASS_MAKE(EIdConnClosedGracefully, EIdException, TCtor<UnicodeString>)
public:
    using EIdException::EIdException;
};

// TLS could not be had, or the server's certificate was not trusted.
class EIdTLSError : public EIdException {
    RTL_CLASS_MAKE(EIdTLSError, EIdException, TCtor<UnicodeString>)
public:
    using EIdException::EIdException;
};

inline constexpr UnicodeStringView RSNotConnected = u"Not Connected";
inline constexpr UnicodeStringView RSAlreadyConnected = u"Already connected.";
inline constexpr UnicodeStringView RSConnectionClosedGracefully = u"Connection Closed Gracefully.";
inline constexpr UnicodeStringView RSReadTimeout = u"Read timed out.";
inline constexpr UnicodeStringView RSConnectTimeout = u"Connect timed out.";

// Sees the bytes the connection sends and receives; this one passes them on unchanged.
class TIdConnectionIntercept : public TIdComponent {
    RTL_CLASS_MAKE(TIdConnectionIntercept, TIdComponent, TCtor<Rtl::TComponent*>)
public:
    using TIdComponent::TIdComponent;
    virtual void Receive(std::string& ABuffer) {}
    virtual void Send(std::string& ABuffer) {}
};

// The base of the I/O handlers. On its own it does no I/O: a connection
// whose handler is not a TIdIOHandlerSocket refuses to connect.
class TIdIOHandler : public TIdComponent {
    RTL_CLASS_MAKE(TIdIOHandler, TIdComponent, TCtor<Rtl::TComponent*>)
public:
    using TIdComponent::TIdComponent;
};

// Where and how a socket handler connects.
struct TIdSocketOptions {
    UnicodeString Host;
    uint16_t Port = 0;
    UnicodeString BoundIP;
    uint16_t BoundPort = 0;
    uint16_t BoundPortMin = 0;
    uint16_t BoundPortMax = 0;
    int32_t ConnectTimeout = 0;   // ms; 0 or less: 60 s
    uint8_t ReuseSocket = 0;      // TIdReuseSocket ordinal
    bool UseNagle = true;
};

// Our I/O handler: a non-blocking POSIX socket, TLS through OpenSSL
// verifying the server against the default trust store. Each wait is
// bounded by the time-out given to the call (ms; 0 or less: 60 s).
class TIdIOHandlerSocket : public TIdIOHandler {
    RTL_CLASS_MAKE(TIdIOHandlerSocket, TIdIOHandler, TCtor<Rtl::TComponent*>)
public:
    explicit TIdIOHandlerSocket(Rtl::TComponent* AOwner);
    ~TIdIOHandlerSocket() override;

    // Resolves the host (IPv4 and IPv6), binds when asked, connects; raises EIdException.
    void Open(const TIdSocketOptions& AOptions);
    void Close() noexcept;
    bool Opened() const noexcept;
    // False (and closed) when the peer has closed and nothing is left to read.
    bool CheckOpen() noexcept;
    // TLS over the open socket, the certificate checked for AHost.
    void StartTLS(UnicodeStringView AHost, int32_t ATimeout);
    bool TLSActive() const noexcept;

    void Write(std::string_view ABytes, int32_t ATimeout);
    // One line without its CR LF; a line longer than AMaxLength raises, and
    // so does a line that has not come within ATimeout or by AUntil.
    std::string ReadLn(size_t AMaxLength, int32_t ATimeout, TIdConnectionIntercept* AIntercept, TReadDeadline AUntil);
    // Everything until the peer closes; more than AMaxSize raises, and so
    // does a wait longer than ATimeout or one past AUntil.
    std::string ReadAll(size_t AMaxSize, int32_t ATimeout, TIdConnectionIntercept* AIntercept, TReadDeadline AUntil);

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

// A server reply: its numeric code and its text lines.
class TIdReply : public Rtl::TPersistent {
    RTL_CLASS_MAKE(TIdReply, Rtl::TPersistent, TCtor<>)
public:
    TIdReply();
    // Another reply's code and text; nil or another class as TPersistent does.
    void Assign(Rtl::TPersistent* Source) override;
    void Clear();
    int32_t NumericCode() const noexcept { return FCode; }
    void SetNumericCode(int32_t Value) noexcept { FCode = Value; }
    // The code as text ('' for none).
    UnicodeString Code() const;
    Rtl::TStrings& Text() noexcept { return FText; }
    const Rtl::TStrings& Text() const noexcept { return FText; }
    // The text lines joined by line breaks.
    UnicodeString FormattedText() const;

private:
    int32_t FCode = 0;
    Rtl::TStringList FText;
    Rtl::TObjectHold FTextHold{&FText};
};

class TIdTCPConnection : public TIdComponent {
    RTL_CLASS_MAKE(TIdTCPConnection, TIdComponent, TCtor<Rtl::TComponent*>)
public:
    explicit TIdTCPConnection(Rtl::TComponent* AOwner);
    ~TIdTCPConnection() override;

    // A handler of ABaseType (nil: TIdIOHandlerSocket) that the connection owns.
    void CreateIOHandler(Rtl::TClass ABaseType);
    virtual void CheckForGracefulDisconnect(bool ARaiseExceptionIfDisconnected);
    // AResponse when its code (or the whole text) is in the comma-separated
    // AAllowedResponse ('' allows all), else EIdReplyRFCError.
    virtual UnicodeString CheckResponse(UnicodeStringView AResponse, UnicodeStringView AAllowedResponse);
    virtual bool Connected();
    // Disconnect(True).
    void Disconnect() { Disconnect(true); }
    virtual void Disconnect(bool ANotifyPeer);
    virtual void DisconnectNotifyPeer() {}

    TIdReply& Greeting() noexcept { return FGreeting; }
    // Copies Value; nil raises EConvertError.
    void SetGreeting(TIdReply* Value) { FGreeting.Assign(Value); }
    // The one assigned, nil once the script freed it.
    virtual TIdConnectionIntercept* Intercept();
    virtual void SetIntercept(TIdConnectionIntercept* Value);
    TIdIOHandler* IOHandler();
    virtual void SetIOHandler(TIdIOHandler* Value);

    // The reply to the last command.
    TIdReply& LastCmdResult() noexcept { return FLastCmdResult; }

    // Limits of one reply. A reply, and all that ConnectAndGetAll reads,
    // comes whole within ReplyTimeouts read time-outs, or the read times out.
    static constexpr size_t MaxReplyLineLength = 64 * 1024;
    static constexpr int32_t MaxReplyLines = 10000;
    static constexpr size_t MaxReplySize = 4 * 1024 * 1024;
    static constexpr int32_t ReplyTimeouts = 3;

protected:
    // The open socket handler; EIdException "Not Connected" without one.
    TIdIOHandlerSocket& Socket();
    // Bytes out, through the intercept.
    void WriteBytes(std::string_view ABytes);
    // A command line; CR LF is added.
    void WriteLn(std::string_view ALine);
    // A line of the reply that must come whole by AUntil.
    std::string ReadLn(TReadDeadline AUntil);
    // When a reply that begins now must have come whole.
    TReadDeadline ReplyDeadline() const noexcept;
    // Puts beside a read time-out that AUntil ended, in flight, that the
    // whole reply did not come in time.
    void NoteReplyTimeout(const Rtl::ERaise& AError, TReadDeadline AUntil) const noexcept;
    // Reads a reply into LastCmdResult, within the reply limits; unless its
    // code is one of AAllowed (empty: any) RaiseReplyError raises.
    int32_t GetResponse(std::initializer_list<int32_t> AAllowed);
    // A command and its reply; AShown stands for the command in an error's
    // cause (credentials are never shown).
    int32_t SendCmd(std::string_view ACommand, std::initializer_list<int32_t> AAllowed, std::string_view AShown = {});
    // Raises the error for LastCmdResult, with ErrorCause beside its message.
    [[noreturn]] virtual void RaiseReplyError();
    // Closes the socket without telling the peer (failures, limits).
    void CloseSocket() noexcept;

    // What the connection is doing (a command line, "the greeting"): an
    // error raised meanwhile names it, the peer and the reply code as its
    // cause, beside the message.
    void SetActivity(UnicodeString AActivity) noexcept { FActivity = std::move(AActivity); }
    // "ACTIVITY at HOST:PORT, reply CODE" (without the reply for a code of 0).
    UnicodeString ErrorCause(int32_t ACode) const;
    // Puts ACause (by default ErrorCause(0)) beside the message of an error
    // of ours in flight that has no cause yet.
    void AddErrorCause(const Rtl::ERaise& AError) const noexcept;
    static void AddErrorCause(const Rtl::ERaise& AError, const UnicodeString& ACause);
    // "host:port" of the peer; '' when unknown.
    virtual UnicodeString PeerName() const { return {}; }

    int32_t FReadTimeout = 0;

private:
    UnicodeString FActivity;
    TIdReply FGreeting;
    TIdReply FLastCmdResult;
    Rtl::TObjectHold FGreetingHold{&FGreeting};
    Rtl::TObjectHold FLastCmdResultHold{&FLastCmdResult};
    TIdIOHandler* FIOHandler = nullptr;
    uint64_t FIOHandlerSerial = 0;
    std::unique_ptr<TIdIOHandler> FOwnedIOHandler;
    Rtl::TObjectHold FOwnedIOHandlerHold;
    TIdConnectionIntercept* FIntercept = nullptr;
    uint64_t FInterceptSerial = 0;
};

// TIdReuseSocket ordinals.
enum TIdReuseSocket : uint8_t { rsOSDependent, rsTrue, rsFalse };

class TIdTCPClientCustom : public TIdTCPConnection {
    RTL_CLASS_MAKE(TIdTCPClientCustom, TIdTCPConnection, TCtor<Rtl::TComponent*>)
public:
    explicit TIdTCPClientCustom(Rtl::TComponent* AOwner);

    virtual void Connect();
    void Connect(UnicodeStringView AHost);
    void Connect(UnicodeStringView AHost, uint16_t APort);
    // Connects, reads until the peer closes (at most 64 MB), disconnects;
    // the bytes as UTF-8 text.
    virtual UnicodeString ConnectAndGetAll();
    static constexpr size_t MaxGetAllSize = 64 * 1024 * 1024;

    const UnicodeString& BoundIP() const noexcept { return FBoundIP; }
    void SetBoundIP(UnicodeStringView Value) { FBoundIP = UnicodeString(Value); }
    uint16_t BoundPort() const noexcept { return FBoundPort; }
    void SetBoundPort(uint16_t Value) noexcept { FBoundPort = Value; }
    uint16_t BoundPortMax() const noexcept { return FBoundPortMax; }
    void SetBoundPortMax(uint16_t Value) noexcept { FBoundPortMax = Value; }
    uint16_t BoundPortMin() const noexcept { return FBoundPortMin; }
    void SetBoundPortMin(uint16_t Value) noexcept { FBoundPortMin = Value; }
    int32_t ConnectTimeout() const noexcept { return FConnectTimeout; }
    void SetConnectTimeout(int32_t Value) noexcept { FConnectTimeout = Value; }
    // ms; 0 or less: 60 s.
    int32_t ReadTimeout() const noexcept { return FReadTimeout; }
    void SetReadTimeout(int32_t Value) noexcept { FReadTimeout = Value; }
    uint8_t ReuseSocket() const noexcept { return FReuseSocket; }
    void SetReuseSocket(uint8_t Value) noexcept { FReuseSocket = Value; }
    bool UseNagle() const noexcept { return FUseNagle; }
    void SetUseNagle(bool Value) noexcept { FUseNagle = Value; }
    const UnicodeString& Host() const noexcept { return FHost; }
    virtual void SetHost(UnicodeStringView Value) { FHost = UnicodeString(Value); }
    uint16_t Port() const noexcept { return FPort; }
    virtual void SetPort(uint16_t Value) { FPort = Value; }

protected:
    // The TCP connection alone: the socket handler opened to Host and Port.
    void OpenSocket();
    UnicodeString PeerName() const override;

private:
    UnicodeString FHost;
    uint16_t FPort = 0;
    UnicodeString FBoundIP;
    uint16_t FBoundPort = 0;
    uint16_t FBoundPortMax = 0;
    uint16_t FBoundPortMin = 0;
    int32_t FConnectTimeout = 0;
    uint8_t FReuseSocket = rsOSDependent;
    bool FUseNagle = true;
};

// TIdUseTLS ordinals; another ordinal behaves as utNoTLSSupport.
enum TIdUseTLS : uint8_t { utNoTLSSupport, utUseImplicitTLS, utUseRequireTLS, utUseExplicitTLS };

class TIdExplicitTLSClient : public TIdTCPClientCustom {
    RTL_CLASS_MAKE(TIdExplicitTLSClient, TIdTCPClientCustom, TCtor<Rtl::TComponent*>)
public:
    explicit TIdExplicitTLSClient(Rtl::TComponent* AOwner);

    // Connects; with utUseImplicitTLS starts TLS at once.
    void Connect() override;
    using TIdTCPClientCustom::Connect;
    // The server offers an upgrade to TLS.
    virtual bool SupportsTLS() { return false; }
    Rtl::TStrings& Capabilities() noexcept { return FCapabilities; }
    uint8_t UseTLS() const noexcept { return FUseTLS; }
    virtual void SetUseTLS(uint8_t Value) { FUseTLS = Value; }

protected:
    // TLS on the open connection, the certificate checked for Host.
    void TLSHandshake();

private:
    Rtl::TStringList FCapabilities;
    Rtl::TObjectHold FCapabilitiesHold{&FCapabilities};
    uint8_t FUseTLS = utNoTLSSupport;
};

// The blanks that lead a continued line for the fold text AFold: a line
// break (CR LF, CR or LF) followed by at least one blank or TAB, or blanks
// and TABs alone. Anything else raises EIdException.
std::string FoldBlanks(UnicodeStringView AFold);

// The message's text as DATA carries it, without the final ".": every line
// ended by CR LF, lines longer than ALineLength (0 or less: no limit)
// folded with AFold, then a leading "." doubled. A fold that is not one
// raises before anything is written.
void WriteDataText(TIdMessage& AMsg, const TIdMessageTextOptions& AOptions, int32_t ALineLength, UnicodeStringView AFold,
                   const std::function<void(std::string_view)>& AOut);

// An envelope address and the field it came from, named when it is refused.
struct TEnvelopeAddress {
    UnicodeString Address;
    UnicodeStringView Field;
};

// "<address>" for MAIL FROM or RCPT TO, once the address passed
// CheckAddress (the empty address only with AAllowEmpty), in AForm
// (OutgoingAddress).
std::string EnvelopePath(const TEnvelopeAddress& AAddress, bool AAllowEmpty, TAddressForm AForm);

class TIdMessageClient : public TIdExplicitTLSClient {
    RTL_CLASS_MAKE(TIdMessageClient, TIdExplicitTLSClient, TCtor<Rtl::TComponent*>)
public:
    explicit TIdMessageClient(Rtl::TComponent* AOwner);

    // The message's transport text (without Bcc), dot-stuffed, on the open
    // connection; headers only with AHeadersOnly. Nothing else is written.
    virtual void SendMsg(TIdMessage* AMsg, bool AHeadersOnly);
    // Lines longer than this (0 or less: no limit) are folded with MsgLineFold.
    int32_t MsgLineLength() const noexcept { return FMsgLineLength; }
    void SetMsgLineLength(int32_t Value) noexcept { FMsgLineLength = Value; }
    const UnicodeString& MsgLineFold() const noexcept { return FMsgLineFold; }
    // Only a fold (FoldBlanks) is taken; anything else raises and keeps the old one.
    void SetMsgLineFold(UnicodeStringView Value);

protected:
    // The X-Mailer text ('' for none).
    virtual UnicodeString MailerName() const { return {}; }
    // How the message's addresses outside ASCII are written.
    virtual TAddressForm AddressForm() const { return TAddressForm::afUtf8; }

private:
    int32_t FMsgLineLength = 0;
    UnicodeString FMsgLineFold = u"\t";
};

class TIdSMTPBase : public TIdMessageClient {
    RTL_CLASS_MAKE(TIdSMTPBase, TIdMessageClient, TCtor<Rtl::TComponent*>)
public:
    explicit TIdSMTPBase(Rtl::TComponent* AOwner);

    // Sender from the message's Sender, else From; recipients from
    // Recipients, CCList and BccList.
    virtual void Send(TIdMessage* AMsg);
    virtual void Send(TIdMessage* AMsg, TIdEMailAddressList* ARecipients);
    virtual void Send(TIdMessage* AMsg, UnicodeStringView AFrom);
    virtual void Send(TIdMessage* AMsg, TIdEMailAddressList* ARecipients, UnicodeStringView AFrom);

    const UnicodeString& MailAgent() const noexcept { return FMailAgent; }
    void SetMailAgent(UnicodeStringView Value) { FMailAgent = UnicodeString(Value); }
    const UnicodeString& HeloName() const noexcept { return FHeloName; }
    void SetHeloName(UnicodeStringView Value) { FHeloName = UnicodeString(Value); }
    bool UseEhlo() const noexcept { return FUseEhlo; }
    virtual void SetUseEhlo(bool Value) { FUseEhlo = Value; }
    bool PipeLine() const noexcept { return FPipeLine; }
    void SetPipeLine(bool Value) noexcept { FPipeLine = Value; }
    bool UseVerp() const noexcept { return FUseVerp; }
    void SetUseVerp(bool Value) noexcept { FUseVerp = Value; }
    const UnicodeString& VerpDelims() const noexcept { return FVerpDelims; }
    void SetVerpDelims(UnicodeStringView Value) { FVerpDelims = UnicodeString(Value); }

    // Whether the server listed the extension (the first word of a capability line).
    bool IsExtensionSupported(std::u16string_view AName) const;
    bool SupportsTLS() override;

protected:
    UnicodeString MailerName() const override { return FMailAgent; }
    // As they are where the server offers SMTPUTF8, else in ASCII.
    TAddressForm AddressForm() const override;
    // The whole send: envelope, fold and header checked before anything is
    // written. Addresses outside ASCII go as AddressForm says, and where
    // they go as they are, MAIL FROM carries SMTPUTF8.
    void InternalSend(TIdMessage* AMsg, const TEnvelopeAddress& AFrom, const std::vector<TEnvelopeAddress>& ARecipients);
    // Before the envelope (the SMTP client authenticates there).
    virtual void BeforeSend() {}
    // EHLO (or HELO), filling Capabilities.
    void SendGreeting();
    [[noreturn]] void RaiseReplyError() override;

private:
    UnicodeString FMailAgent;
    UnicodeString FHeloName;
    UnicodeString FVerpDelims;
    bool FUseEhlo = true;
    bool FPipeLine = false;
    bool FUseVerp = false;
};

class TIdSMTP : public TIdSMTPBase {
    RTL_CLASS_MAKE(TIdSMTP, TIdSMTPBase, TCtor<Rtl::TComponent*>)
public:
    explicit TIdSMTP(Rtl::TComponent* AOwner);

    // AUTH LOGIN with Username and Password; False without a user name, or
    // when ValidateAuthLoginCapability and the server does not offer LOGIN.
    virtual bool Authenticate();
    // Connects, reads the greeting, says EHLO/HELO, upgrades to TLS as UseTLS asks.
    void Connect() override;
    using TIdSMTPBase::Connect;
    void Disconnect(bool ANotifyPeer) override;
    using TIdSMTPBase::Disconnect;
    // QUIT.
    void DisconnectNotifyPeer() override;
    // Appends the EXPN lines to AResults (nil: none kept).
    virtual void Expand(UnicodeStringView AUserName, Rtl::TStrings* AResults);
    // The VRFY reply text.
    virtual UnicodeString Verify(UnicodeStringView AUserName);
    // Implicit TLS moves the default port 25 to 465 and back.
    void SetUseTLS(uint8_t Value) override;

    bool DidAuthenticate() const noexcept { return FDidAuthenticate; }
    const UnicodeString& Password() const noexcept { return FPassword; }
    void SetPassword(UnicodeStringView Value) { FPassword = UnicodeString(Value); }
    const UnicodeString& Username() const noexcept { return FUsername; }
    void SetUsername(UnicodeStringView Value) { FUsername = UnicodeString(Value); }
    bool ValidateAuthLoginCapability() const noexcept { return FValidateAuthLoginCapability; }
    void SetValidateAuthLoginCapability(bool Value) noexcept { FValidateAuthLoginCapability = Value; }

protected:
    void BeforeSend() override;

private:
    UnicodeString FUsername;
    UnicodeString FPassword;
    bool FDidAuthenticate = false;
    bool FValidateAuthLoginCapability = true;
};

}  // namespace Platform::Mail
