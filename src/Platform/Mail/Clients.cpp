// The TCP connection and client: the I/O handler and intercept references
// (a script's kept with their serials, ours owned), replies read within
// their limits, connecting through the socket handler, reading all, and the
// explicit-TLS client's implicit start.
#include "Platform/Mail/Clients.h"

#include <algorithm>
#include <cctype>

#include "Rtl/Format.h"
#include "Rtl/Strings.h"

namespace Platform::Mail {

TIdReply::TIdReply() = default;
TIdTCPClientCustom::TIdTCPClientCustom(Rtl::TComponent* AOwner) : TIdTCPConnection(AOwner) {}

// ---- TIdReply ----------------------------------------------------------------------------------

void TIdReply::Assign(Rtl::TPersistent* Source)
{
    // The class test makes the cast below valid; a null or foreign source is left to the base
    // class.
    if (Source && Source->InheritsFrom(TIdReply::StaticClass())) {
        auto* r = static_cast<TIdReply*>(Source);
        FCode = r->FCode;
        FText.Assign(&r->FText);
        return;
    }
    TPersistent::Assign(Source);
}

void TIdReply::Clear()
{
    FCode = 0;
    FText.Clear();
}

UnicodeString TIdReply::Code() const
{
    // Zero stands for "no reply", the state Clear leaves, and is shown as empty text instead of
    // "0".
    if (FCode == 0) return {};
    const std::string s = std::to_string(FCode);
    return UnicodeString(s.begin(), s.end());
}

UnicodeString TIdReply::FormattedText() const
{
    UnicodeString text;
    for (int32_t i = 0; i < FText.Count(); ++i) {
        if (i > 0) text += u'\n';
        text += FText.Strings(i);
    }
    return text;
}

// ---- TIdTCPConnection ------------------------------------------------------------------------------

TIdTCPConnection::TIdTCPConnection(Rtl::TComponent* AOwner) : TIdComponent(AOwner) {}

// Closes the socket of whichever handler is in use, a script's as well as our own; only the owned
// one is destroyed with the connection.
TIdTCPConnection::~TIdTCPConnection() { CloseSocket(); }

// The handler may belong to someone else and be freed at any time. The serial tells whether the
// object is still the same one; if not, the pointer is dropped. Other methods therefore ask here
// instead of reading the field.
TIdIOHandler* TIdTCPConnection::IOHandler()
{
    if (FIOHandler && !TObject::IsAlive(FIOHandler, FIOHandlerSerial)) FIOHandler = nullptr;
    return FIOHandler;
}

void TIdTCPConnection::SetIOHandler(TIdIOHandler* Value)
{
    TIdIOHandler* current = IOHandler();
    if (Value == current) return;
    // Checked before any field changes, so a refused change leaves the present handler in use.
    if (Connected()) Rtl::Raise<EIdException>(u"Cannot change a connected IOHandler.");
    FIOHandler = Value;
    FIOHandlerSerial = Value ? Value->Serial() : 0;
    // Replacing our own handler, also by null, frees it. The hold was made on that object and is
    // let go first.
    if (FOwnedIOHandler && FOwnedIOHandler.get() != Value) {
        FOwnedIOHandlerHold.Reset();
        FOwnedIOHandler.reset();
    }
}

void TIdTCPConnection::CreateIOHandler(Rtl::TClass ABaseType)
{
    if (!ABaseType) ABaseType = TIdIOHandlerSocket::StaticClass();
    // The cast after the factory call relies on this test.
    if (!ABaseType->InheritsFrom(TIdIOHandler::StaticClass()))
        Rtl::Raise<EIdException>(Rtl::Format(u"%s is not an I/O handler class", {UnicodeString(ABaseType->Name)}));
    const auto make = ABaseType->Factory<Rtl::TComponent*>();
    if (!make) Rtl::Raise<EIdException>(Rtl::Format(u"Cannot create an I/O handler of class %s", {UnicodeString(ABaseType->Name)}));
    std::unique_ptr<TIdIOHandler> handler(static_cast<TIdIOHandler*>(make(nullptr)));
    // Comes before the ownership moves: if it raises because the connection is open, the local
    // pointer frees the new handler and the old one stays. On success it has already released an
    // earlier owned handler.
    SetIOHandler(handler.get());
    FOwnedIOHandler = std::move(handler);
    FOwnedIOHandlerHold = Rtl::TObjectHold(FOwnedIOHandler.get());
}

TIdConnectionIntercept* TIdTCPConnection::Intercept()
{
    if (FIntercept && !TObject::IsAlive(FIntercept, FInterceptSerial)) FIntercept = nullptr;
    return FIntercept;
}

// Allowed while connected, unlike a change of handler. Each write and read asks for the intercept
// anew, so a change takes effect with the next one.
void TIdTCPConnection::SetIntercept(TIdConnectionIntercept* Value)
{
    FIntercept = Value;
    FInterceptSerial = Value ? Value->Serial() : 0;
}

// The gate for reading, writing and TLS: no handler, a handler of another class and a closed
// socket all end in the same "not connected" error.
TIdIOHandlerSocket& TIdTCPConnection::Socket()
{
    TIdIOHandler* handler = IOHandler();
    if (!handler || !handler->InheritsFrom(TIdIOHandlerSocket::StaticClass()) ||
        !static_cast<TIdIOHandlerSocket*>(handler)->Opened())
        Rtl::Raise<EIdException>(RSNotConnected);
    return *static_cast<TIdIOHandlerSocket*>(handler);
}

// Leaves the handler in place, so a later connect can use it again. Does nothing without a socket
// handler, which lets the destructor and the error paths call it unconditionally.
void TIdTCPConnection::CloseSocket() noexcept
{
    TIdIOHandler* handler = IOHandler();
    if (handler && handler->InheritsFrom(TIdIOHandlerSocket::StaticClass()))
        static_cast<TIdIOHandlerSocket*>(handler)->Close();
}

bool TIdTCPConnection::Connected()
{
    TIdIOHandler* handler = IOHandler();
    return handler && handler->InheritsFrom(TIdIOHandlerSocket::StaticClass()) &&
           static_cast<TIdIOHandlerSocket*>(handler)->CheckOpen();
}

void TIdTCPConnection::CheckForGracefulDisconnect(bool ARaiseExceptionIfDisconnected)
{
    TIdIOHandler* handler = IOHandler();
    // Asked before CheckOpen to tell two cases apart: a socket that is not open at all, and one
    // that proves closed only when checked.
    const bool opened = handler && handler->InheritsFrom(TIdIOHandlerSocket::StaticClass()) &&
                        static_cast<TIdIOHandlerSocket*>(handler)->Opened();
    if (!opened) {
        if (ARaiseExceptionIfDisconnected) Rtl::Raise<EIdException>(RSNotConnected);
        return;
    }
    // CheckOpen stands first in the condition, so it runs even when the caller wants no exception.
    if (!static_cast<TIdIOHandlerSocket*>(handler)->CheckOpen() && ARaiseExceptionIfDisconnected)
        Rtl::Raise<EIdConnClosedGracefully>(RSConnectionClosedGracefully);
}

// The socket is closed on both paths; an error from notifying the peer is passed on only after
// that.
void TIdTCPConnection::Disconnect(bool ANotifyPeer)
{
    try {
        if (ANotifyPeer && Connected()) DisconnectNotifyPeer();
    } catch (...) {
        CloseSocket();
        throw;
    }
    CloseSocket();
}

// Accepts a response when an entry of the comma-separated list equals its code or the whole text:
// "250 ok" passes "220, 250". An empty list accepts everything; a refusal raises with the whole
// response as its message.
UnicodeString TIdTCPConnection::CheckResponse(UnicodeStringView AResponse, UnicodeStringView AAllowedResponse)
{
    if (AAllowedResponse.empty()) return UnicodeString(AResponse);
    // The code: the response up to its first blank or hyphen.
    const size_t stop = AResponse.find_first_of(u" -");
    const UnicodeStringView code = AResponse.substr(0, stop);
    auto trim = [](UnicodeStringView s) {
        while (!s.empty() && s.front() <= u' ') s.remove_prefix(1);
        while (!s.empty() && s.back() <= u' ') s.remove_suffix(1);
        return s;
    };
    UnicodeStringView rest = AAllowedResponse;
    for (;;) {
        const size_t comma = rest.find(u',');
        const UnicodeStringView item = trim(rest.substr(0, comma));
        // Empty entries are passed over, or a stray comma would match an empty response.
        if (!item.empty() && (SameAsciiText(item, AResponse) || SameAsciiText(item, code))) return UnicodeString(AResponse);
        if (comma == UnicodeStringView::npos) break;
        rest.remove_prefix(comma + 1);
    }
    Rtl::Raise<EIdReplyRFCError>(UnicodeString(AResponse));
}

// Joins what is known and leaves out the rest. With all parts it reads "QUIT at
// mail.example.org:25, reply 421"; with the code alone, "reply 421".
UnicodeString TIdTCPConnection::ErrorCause(int32_t ACode) const
{
    UnicodeString cause = FActivity;
    if (const UnicodeString peer = PeerName(); !peer.empty()) cause += (cause.empty() ? u"" : u" at ") + peer;
    if (ACode != 0) cause += (cause.empty() ? u"reply " : u", reply ") + Rtl::IntToStr(ACode);
    return cause;
}

void TIdTCPConnection::AddErrorCause(const Rtl::ERaise& AError, const UnicodeString& ACause)
{
    // A cause already set is kept, so the handler nearest to the failure has the last word and
    // outer ones can call this freely.
    Rtl::Exception* error = AError.AsException();
    if (error && error->InheritsFrom(EIdException::StaticClass()) && error->Cause().empty()) error->SetCause(ACause);
}

// Building the text may itself fail. That failure is swallowed, so the caller's throw still passes
// on the original error.
void TIdTCPConnection::AddErrorCause(const Rtl::ERaise& AError) const noexcept
{
    try {
        AddErrorCause(AError, ErrorCause(0));
    } catch (...) {
        // The error goes on without its cause.
    }
}

void TIdTCPConnection::WriteBytes(std::string_view ABytes)
{
    try {
        // Inside the try block, so that a "not connected" error gets its cause as well.
        TIdIOHandlerSocket& socket = Socket();
        if (TIdConnectionIntercept* intercept = Intercept()) {
            // The intercept is given a copy, as ABytes only views the caller's data; what the copy
            // holds after Send is what goes out.
            std::string bytes(ABytes);
            intercept->Send(bytes);
            socket.Write(bytes, FReadTimeout);
            return;
        }
        socket.Write(ABytes, FReadTimeout);
    } catch (const Rtl::ERaise& e) {
        AddErrorCause(e);
        throw;
    }
}

void TIdTCPConnection::WriteLn(std::string_view ALine)
{
    std::string line;
    line.reserve(ALine.size() + 2);
    // Text and line end go out in one write, so an intercept sees the whole line at once.
    line.append(ALine).append("\r\n");
    WriteBytes(line);
}

std::string TIdTCPConnection::ReadLn(TReadDeadline AUntil)
{
    return Socket().ReadLn(MaxReplyLineLength, FReadTimeout, Intercept(), AUntil);
}

namespace {

// How long a whole reply may take, in milliseconds: ReplyTimeouts read
// time-outs (a time-out of 0 or less is the sockets' 60 s).
int64_t ReplyTimeoutMs(int32_t ReadTimeout) noexcept
{
    // Widened before the multiplication, so a large time-out cannot overflow 32 bits.
    return int64_t(ReadTimeout > 0 ? ReadTimeout : 60000) * TIdTCPConnection::ReplyTimeouts;
}

}  // namespace

// A fixed point on the steady clock, which changes of the system time do not move. It bounds the
// whole reply, even when a server sends each line just within the read time-out.
TReadDeadline TIdTCPConnection::ReplyDeadline() const noexcept
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ReplyTimeoutMs(FReadTimeout));
}

void TIdTCPConnection::NoteReplyTimeout(const Rtl::ERaise& AError, TReadDeadline AUntil) const noexcept
{
    try {
        // A read time-out before the deadline concerns a single read and is left to the general
        // cause. Past the deadline the longer text is set first, and later calls of AddErrorCause
        // keep it.
        if (!AError.As<EIdReadTimeout>() || std::chrono::steady_clock::now() < AUntil) return;
        AddErrorCause(AError, ErrorCause(0) + Rtl::Format(u": the whole reply did not come within %d ms (%d times ReadTimeout)",
                                                         {ReplyTimeoutMs(FReadTimeout), ReplyTimeouts}));
    } catch (...) {
        // The error goes on without its cause.
    }
}

// Reads lines until one has a blank, not a hyphen, after its code: "250-SIZE" then "250 OK" gives
// 250 with the texts SIZE and OK. An empty AAllowed accepts any code. The handler around the whole
// body adds the cause to errors from each step.
int32_t TIdTCPConnection::GetResponse(std::initializer_list<int32_t> AAllowed)
try {
    // Cleared first, so a read that fails does not leave the previous reply behind.
    FLastCmdResult.Clear();
    std::vector<UnicodeString> lines;
    size_t total = 0;
    int32_t code = 0;
    const TReadDeadline until = ReplyDeadline();
    for (;;) {
        std::string line;
        try {
            line = ReadLn(until);
        } catch (const Rtl::ERaise& e) {
            NoteReplyTimeout(e, until);
            throw;
        }
        total += line.size();
        // The casts are needed because std::isdigit is undefined for negative values, which bytes
        // from 0x80 up become where char is signed.
        const bool digits = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                            std::isdigit(static_cast<unsigned char>(line[1])) &&
                            std::isdigit(static_cast<unsigned char>(line[2]));
        // A line of just three digits counts as a last line without text.
        const char separator = line.size() > 3 ? line[3] : ' ';
        if (!digits || (separator != ' ' && separator != '-')) {
            // After such a line the two sides are out of step, and what follows could be taken for
            // the answer to the next command, so the connection ends here.
            CloseSocket();
            Rtl::Raise<EIdException>(u"The server sent a reply that is not a numbered reply line.");
        }
        // The count covers the lines stored so far and the size includes the present one: exactly
        // MaxReplyLines lines pass, one more is refused.
        if (lines.size() >= static_cast<size_t>(MaxReplyLines) || total > MaxReplySize) {
            CloseSocket();
            Rtl::Raise<EIdException>(Rtl::Format(u"The server's reply is longer than %d lines or %d bytes.",
                                                 {MaxReplyLines, static_cast<int64_t>(MaxReplySize)}));
        }
        if (lines.empty()) code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        lines.push_back(Rtl::FromUtf8(line.size() > 4 ? std::string_view(line).substr(4) : std::string_view()));
        if (separator == ' ') break;
    }
    // Stored before the code is judged, because RaiseReplyError takes its code and text from here.
    FLastCmdResult.SetNumericCode(code);
    for (const UnicodeString& l : lines) FLastCmdResult.Text().Add(l);
    if (AAllowed.size() != 0 && std::find(AAllowed.begin(), AAllowed.end(), code) == AAllowed.end()) RaiseReplyError();
    return code;
} catch (const Rtl::ERaise& e) {
    AddErrorCause(e);
    throw;
}

// AShown replaces the command in error texts, so a caller can keep a password out of them. The
// activity is set before writing, so a failed write names the right command.
int32_t TIdTCPConnection::SendCmd(std::string_view ACommand, std::initializer_list<int32_t> AAllowed, std::string_view AShown)
{
    SetActivity(Rtl::FromUtf8(AShown.empty() ? ACommand : AShown));
    WriteLn(ACommand);
    return GetResponse(AAllowed);
}

void TIdTCPConnection::RaiseReplyError()
{
    // Raised with its cause, including the reply code; the handler in GetResponse finds it set and
    // leaves it.
    Rtl::RaiseWithCause<EIdReplyRFCError>(ErrorCause(FLastCmdResult.NumericCode()), FLastCmdResult.NumericCode(),
                                          FLastCmdResult.FormattedText());
}

// ---- TIdTCPClientCustom ------------------------------------------------------------------------

void TIdTCPClientCustom::OpenSocket()
{
    if (Connected()) Rtl::Raise<EIdException>(RSAlreadyConnected);
    TIdIOHandler* handler = IOHandler();
    if (!handler) {
        // Null asks for the default socket handler, which this connection then owns.
        CreateIOHandler(nullptr);
        handler = IOHandler();
    }
    if (!handler->InheritsFrom(TIdIOHandlerSocket::StaticClass()))
        Rtl::Raise<EIdException>(Rtl::Format(u"The I/O handler of class %s cannot connect; use %s",
                                             {handler->ClassName(), UnicodeString(TIdIOHandlerSocket::ClassInfo.Name)}));
    TIdSocketOptions options;
    options.Host = FHost;
    options.Port = FPort;
    options.BoundIP = FBoundIP;
    options.BoundPort = FBoundPort;
    options.BoundPortMin = FBoundPortMin;
    options.BoundPortMax = FBoundPortMax;
    options.ConnectTimeout = FConnectTimeout;
    options.ReuseSocket = FReuseSocket;
    options.UseNagle = FUseNagle;
    try {
        static_cast<TIdIOHandlerSocket*>(handler)->Open(options);
    } catch (const Rtl::ERaise& e) {
        try {
            // The peer comes first, before what the socket said of the local ports.
            Rtl::Exception* error = e.AsException();
            // Sets the cause directly instead of through AddErrorCause, which would keep the
            // existing one. Here the peer is put in front of it: "connecting to
            // mail.example.org:25: " and then what the socket said.
            if (const UnicodeString peer = PeerName(); !peer.empty() && error &&
                                                       error->InheritsFrom(EIdException::StaticClass()))
                error->SetCause(u"connecting to " + peer + (error->Cause().empty() ? u"" : u": " + error->Cause()));
        } catch (...) {
            // The error goes on without its cause.
        }
        // The inner handler has ended by now, so this passes on the error from Open.
        throw;
    }
}

// For example "2001:db8::1" with port 25 gives "[2001:db8::1]:25". Without a host the result is
// empty, and ErrorCause then leaves the peer out.
UnicodeString TIdTCPClientCustom::PeerName() const
{
    if (FHost.empty()) return {};
    // An IPv6 address in brackets, so that the port stands apart.
    const bool v6 = FHost.find(u':') != UnicodeString::npos;
    return (v6 ? u"[" + FHost + u"]" : FHost) + u":" + Rtl::IntToStr(FPort);
}

void TIdTCPClientCustom::Connect() { OpenSocket(); }

void TIdTCPClientCustom::Connect(UnicodeStringView AHost)
{
    SetHost(AHost);
    Connect();
}

void TIdTCPClientCustom::Connect(UnicodeStringView AHost, uint16_t APort)
{
    SetHost(AHost);
    SetPort(APort);
    Connect();
}

UnicodeString TIdTCPClientCustom::ConnectAndGetAll()
{
    Connect();
    std::string all;
    try {
        // Taken after connecting, so the time spent on that does not count against the reading.
        const TReadDeadline until = ReplyDeadline();
        try {
            all = Socket().ReadAll(MaxGetAllSize, FReadTimeout, Intercept(), until);
        } catch (const Rtl::ERaise& e) {
            NoteReplyTimeout(e, until);
            throw;
        }
    } catch (...) {
        // Closes without notifying the peer and passes the error on; the text read so far is not
        // returned.
        CloseSocket();
        throw;
    }
    Disconnect();
    // Converted only when all is read, so a character split between two reads is whole again.
    return Rtl::FromUtf8(all);
}

// ---- TIdExplicitTLSClient ----------------------------------------------------------------------

TIdExplicitTLSClient::TIdExplicitTLSClient(Rtl::TComponent* AOwner) : TIdTCPClientCustom(AOwner) {}

void TIdExplicitTLSClient::Connect()
{
    TIdTCPClientCustom::Connect();
    // Implicit TLS means that the handshake comes before any other data, so it follows the connect
    // at once. With other settings the connection is left as it was opened.
    if (FUseTLS == utUseImplicitTLS) TLSHandshake();
}

void TIdExplicitTLSClient::TLSHandshake()
{
    // Set first, so that a failure reads "the TLS handshake at" and the peer.
    SetActivity(u"the TLS handshake");
    try {
        Socket().StartTLS(Host(), FReadTimeout);
    } catch (const Rtl::ERaise& e) {
        AddErrorCause(e);
        throw;
    }
}

}  // namespace Platform::Mail
