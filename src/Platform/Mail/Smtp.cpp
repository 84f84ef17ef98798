// The SMTP client: greeting, EHLO or HELO with the capability list, STARTTLS
// as UseTLS asks, AUTH LOGIN, the envelope (pipelined when the server
// offers it) and DATA streamed from the message's text, dot-stuffed and
// folded on the way. Addresses are checked as addresses, other text bound
// for a command line for CR, LF and NUL, and the fold text as a fold, all
// before anything of the command's transaction is sent; the credentials
// appear in no exception, reply or log.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "Platform/Mail/Clients.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"

namespace Platform::Mail {

namespace {

inline constexpr size_t WriteChunk = 64 * 1024;
inline constexpr UnicodeStringView SNotAFold = u"MsgLineFold: \"%s\" is not a fold (blanks or TABs, alone or after one line break)";

// Raises when AText would break out of its command line.
void CheckCommandText(UnicodeStringView AText, UnicodeStringView AWhat)
{
    if (AText.find_first_of(UnicodeStringView(u"\r\n\0", 3)) != UnicodeStringView::npos)
        Rtl::Raise<EIdException>(Rtl::Format(u"The %s holds a line break or NUL and cannot be sent.", {UnicodeString(AWhat)}));
}

std::string Base64(std::string_view AData)
{
    static constexpr char Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((AData.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < AData.size(); i += 3) {
        const uint32_t v = uint32_t(uint8_t(AData[i])) << 16 | uint32_t(uint8_t(AData[i + 1])) << 8 | uint8_t(AData[i + 2]);
        out += Digits[v >> 18];
        out += Digits[(v >> 12) & 63];
        out += Digits[(v >> 6) & 63];
        out += Digits[v & 63];
    }
    if (i < AData.size()) {
        const bool two = i + 1 < AData.size();
        const uint32_t v = uint32_t(uint8_t(AData[i])) << 16 | (two ? uint32_t(uint8_t(AData[i + 1])) << 8 : 0);
        out += Digits[v >> 18];
        out += Digits[(v >> 12) & 63];
        out += two ? Digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The words of a capability line, split at blanks and '='.
std::vector<UnicodeStringView> CapabilityWords(UnicodeStringView ALine)
{
    std::vector<UnicodeStringView> words;
    size_t i = 0;
    while (i < ALine.size()) {
        while (i < ALine.size() && (ALine[i] == u' ' || ALine[i] == u'=')) ++i;
        const size_t start = i;
        while (i < ALine.size() && ALine[i] != u' ' && ALine[i] != u'=') ++i;
        if (i > start) words.push_back(ALine.substr(start, i - start));
    }
    return words;
}

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }
bool Is8Bit(const std::string& AText) noexcept
{
    return std::any_of(AText.begin(), AText.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}
bool IsAsciiLine(const UnicodeString& ALine) noexcept
{
    return std::all_of(ALine.begin(), ALine.end(), [](char16_t c) { return c < 0x80; });
}
bool IsContinuationByte(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Lines of message text to the connection: CR LF line ends, lines longer
// than a limit folded, then a leading dot doubled on every line sent;
// buffered in chunks. A fold leaves something other than blanks on both of
// its sides, so it never makes a line of blanks alone (which a reader may
// take for the end of the header); in the message's header it comes only
// after a blank past the name's ':', so every header keeps its name and
// its words. A line without such a place stays longer than the limit. The
// fold text itself is blanks, so a continued line never starts a header or
// a dot.
class TDataWriter {
public:
    TDataWriter(std::function<void(std::string_view)> ASend, int32_t ALineLength, std::string AFold)
        : FSend(std::move(ASend)), FLimit(ALineLength > 0 ? static_cast<size_t>(ALineLength) : 0), FFold(std::move(AFold))
    {
        FOut.reserve(WriteChunk + 1024);
    }

    // CR LF, a bare CR and a bare LF each end a line (RFC 5321 2.3.8).
    void Put(std::string_view AText)
    {
        if (std::exchange(FPendingCR, false) && !AText.empty() && AText.front() == '\n') AText.remove_prefix(1);
        while (!AText.empty()) {
            const size_t eol = AText.find_first_of("\r\n");
            Append(AText.substr(0, eol));
            if (eol == std::string_view::npos) break;
            EndLine();
            const bool cr = AText[eol] == '\r';
            AText.remove_prefix(eol + 1);
            if (cr && AText.empty()) FPendingCR = true;   // its LF may start the next piece
            else if (cr && AText.front() == '\n') AText.remove_prefix(1);
        }
    }

    // Ends an unfinished last line and sends what is buffered.
    void Finish()
    {
        if (!FLine.empty() || !FAtLineStart) EndLine();
        Flush();
    }

private:
    void Append(std::string_view ABytes)
    {
        if (ABytes.empty()) return;
        if (FLimit == 0) {
            if (FAtLineStart && ABytes.front() == '.') FOut += '.';
            FAtLineStart = false;
            FOut.append(ABytes);
            if (FOut.size() >= WriteChunk) Flush();
            return;
        }
        if (const size_t solid = ABytes.find_last_not_of(" \t"); solid != std::string_view::npos)
            FLastSolid = FLine.size() + solid;
        FLine.append(ABytes);
        // Pieces are cut from the front of FLine and dropped once, at the end.
        size_t at = 0;
        while (Prefix() + FLine.size() - at > FLimit && Fold(at)) {
        }
        if (at > 0) {
            FLine.erase(0, at);
            FLastSolid -= at;
            FSolidScan = std::max(FSolidScan, at) - at;
        }
    }

    size_t Prefix() const noexcept { return FContinued ? FFold.size() : 0; }

    // The first byte from At on that is not a blank (npos: none yet).
    size_t FirstSolid(size_t At)
    {
        FSolidScan = std::max(FSolidScan, At);
        while (FSolidScan < FLine.size() && IsBlank(FLine[FSolidScan])) ++FSolidScan;
        return FSolidScan < FLine.size() ? FSolidScan : std::string::npos;
    }

    // Sends the first piece of the line that starts at At, which then
    // continues after the fold text; false when no place fits.
    bool Fold(size_t& At)
    {
        if (FLastSolid == std::string::npos || FLastSolid < At) return false;
        const size_t firstSolid = FirstSolid(At);
        if (firstSolid == std::string::npos || firstSolid >= FLastSolid) return false;
        // Piece lengths k, counted from At: the piece keeps firstSolid, the rest lastSolid.
        const size_t first = firstSolid - At, last = FLastSolid - At;
        const size_t room = FLimit > Prefix() ? FLimit - Prefix() : 0;
        const size_t lo = first + 1, hi = std::min(room, last);
        size_t k = 0;
        if (FInHeader) {
            // A header is folded only at a blank, after the ':' that ends its name.
            size_t from = lo;
            if (!FContinued && !IsBlank(FLine[At])) {
                const size_t colon = FLine.find(':', At);
                if (colon == std::string::npos) return false;
                from = std::max(from, colon - At + 1);
            }
            for (size_t i = hi; i-- > from;)
                if (IsBlank(FLine[At + i])) {
                    k = i + 1;
                    break;
                }
            for (size_t i = std::max(from, hi); k == 0 && i < last; ++i)
                if (IsBlank(FLine[At + i])) k = i + 1;
            if (k == 0) return false;
        } else if (lo <= hi) {
            // After the last blank that fits, else at the limit.
            for (size_t i = hi; i-- > lo;)
                if (IsBlank(FLine[At + i])) {
                    k = i + 1;
                    break;
                }
            if (k == 0) {
                k = hi;
                while (k > lo && IsContinuationByte(FLine[At + k])) --k;
            }
        } else {
            // The fold and the blanks before the text fill the line: after its first word.
            k = lo;
            while (k < last && !IsBlank(FLine[At + k])) ++k;
            if (k < last) ++k;
            else k = lo;
        }
        // Never inside a character.
        while (k <= last && IsContinuationByte(FLine[At + k])) ++k;
        if (k > last) return false;
        Emit(std::string_view(FLine).substr(At, k));
        At += k;
        FContinued = true;
        return true;
    }

    // A line sent: the fold text first when it continues a line.
    void Emit(std::string_view AText)
    {
        if (FContinued) FOut += FFold;
        else if (!AText.empty() && AText.front() == '.') FOut += '.';
        FOut.append(AText).append("\r\n");
        if (FOut.size() >= WriteChunk) Flush();
    }

    void EndLine()
    {
        if (FLimit == 0) {
            FOut.append("\r\n");
            if (FOut.size() >= WriteChunk) Flush();
        } else {
            if (FLine.empty() && !FContinued) FInHeader = false;   // the empty line that ends the header
            Emit(FLine);
            FLine.clear();
            FContinued = false;
            FLastSolid = std::string::npos;
            FSolidScan = 0;
        }
        FAtLineStart = true;
    }

    void Flush()
    {
        if (FOut.empty()) return;
        FSend(FOut);
        FOut.clear();
    }

    std::function<void(std::string_view)> FSend;
    size_t FLimit;
    std::string FFold;
    std::string FOut;
    std::string FLine;                          // the unfinished line, when folding (without fold text)
    size_t FLastSolid = std::string::npos;      // its last byte that is not a blank
    size_t FSolidScan = 0;                      // its first byte that is not a blank, as far as scanned
    bool FAtLineStart = true;   // nothing of the current line written yet (no folding)
    bool FPendingCR = false;    // the last piece ended in a CR, whose line has ended
    bool FContinued = false;    // the fold text leads the rest of FLine
    bool FInHeader = true;      // the message's header, up to its empty line
};

// The envelope sender of a message: its Sender, else its first From address.
TEnvelopeAddress MessageSender(TIdMessage* AMsg)
{
    if (!AMsg) Rtl::Raise<EIdException>(u"There is no message to send.");
    if (!AMsg->Sender().Address().empty()) return {AMsg->Sender().Address(), u"Sender"};
    if (AMsg->FromList().Count() > 0) return {AMsg->FromList().GetItem(0)->Address(), u"FromList"};
    return {{}, u"FromList"};
}

void AddAddresses(std::vector<TEnvelopeAddress>& AInto, const TIdEMailAddressList* AList, UnicodeStringView AField)
{
    if (AList)
        for (int32_t i = 0; i < AList->Count(); ++i) AInto.push_back({AList->GetItem(i)->Address(), AField});
}

// The recipients of a message: its Recipients, CCList and BccList.
std::vector<TEnvelopeAddress> MessageRecipients(TIdMessage* AMsg)
{
    if (!AMsg) Rtl::Raise<EIdException>(u"There is no message to send.");
    std::vector<TEnvelopeAddress> recipients;
    AddAddresses(recipients, &AMsg->Recipients(), u"Recipients");
    AddAddresses(recipients, &AMsg->CCList(), u"CCList");
    AddAddresses(recipients, &AMsg->BccList(), u"BccList");
    return recipients;
}

}  // namespace

TIdSMTP::TIdSMTP(Rtl::TComponent* AOwner) : TIdSMTPBase(AOwner) {}

std::string FoldBlanks(UnicodeStringView AFold)
{
    UnicodeStringView blanks = AFold;
    if (blanks.starts_with(u"\r\n")) blanks.remove_prefix(2);
    else if (!blanks.empty() && (blanks.front() == u'\r' || blanks.front() == u'\n')) blanks.remove_prefix(1);
    if (blanks.empty() || blanks.find_first_not_of(u" \t") != UnicodeStringView::npos)
        Rtl::Raise<EIdException>(Rtl::Format(SNotAFold, {ShownText(AFold)}));
    return Rtl::ToUtf8(blanks);
}

void WriteDataText(TIdMessage& AMsg, const TIdMessageTextOptions& AOptions, int32_t ALineLength, UnicodeStringView AFold,
                   const std::function<void(std::string_view)>& AOut)
{
    TDataWriter writer(AOut, ALineLength, FoldBlanks(AFold));
    AMsg.WriteText([&writer](std::string_view bytes) { writer.Put(bytes); }, AOptions);
    writer.Finish();
}

std::string EnvelopePath(const TEnvelopeAddress& AAddress, bool AAllowEmpty, TAddressForm AForm)
{
    CheckAddress(AAddress.Address, AAddress.Field, AAllowEmpty);
    return "<" + Rtl::ToUtf8(OutgoingAddress(AAddress.Address, AAddress.Field, AForm)) + ">";
}

// ---- TIdMessageClient -------------------------------------------------------------------------

TIdMessageClient::TIdMessageClient(Rtl::TComponent* AOwner) : TIdExplicitTLSClient(AOwner) {}

void TIdMessageClient::SetMsgLineFold(UnicodeStringView Value)
{
    FoldBlanks(Value);
    FMsgLineFold = UnicodeString(Value);
}

void TIdMessageClient::SendMsg(TIdMessage* AMsg, bool AHeadersOnly)
{
    if (!AMsg) Rtl::Raise<EIdException>(u"There is no message to send.");
    Socket();
    SetActivity(u"the message text");
    TIdMessageTextOptions options;
    options.HeadersOnly = AHeadersOnly;
    options.OmitBcc = true;
    options.MailAgent = MailerName();
    options.AddressForm = AddressForm();
    WriteDataText(*AMsg, options, FMsgLineLength, FMsgLineFold, [this](std::string_view bytes) { WriteBytes(bytes); });
}

// ---- TIdSMTPBase -------------------------------------------------------------------------------

TIdSMTPBase::TIdSMTPBase(Rtl::TComponent* AOwner) : TIdMessageClient(AOwner) { SetPort(25); }

bool TIdSMTPBase::IsExtensionSupported(std::u16string_view AName) const
{
    auto& capabilities = const_cast<TIdSMTPBase*>(this)->Capabilities();
    for (int32_t i = 0; i < capabilities.Count(); ++i) {
        const UnicodeString line = capabilities.Strings(i);
        const auto words = CapabilityWords(line);
        if (!words.empty() && SameAsciiText(words.front(), AName)) return true;
    }
    return false;
}

bool TIdSMTPBase::SupportsTLS() { return IsExtensionSupported(u"STARTTLS"); }

TAddressForm TIdSMTPBase::AddressForm() const
{
    return IsExtensionSupported(u"SMTPUTF8") ? TAddressForm::afUtf8 : TAddressForm::afAscii;
}

void TIdSMTPBase::RaiseReplyError()
{
    Rtl::RaiseWithCause<EIdSMTPReplyError>(ErrorCause(LastCmdResult().NumericCode()), LastCmdResult().NumericCode(),
                                           LastCmdResult().FormattedText());
}

void TIdSMTPBase::SendGreeting()
{
    Capabilities().Clear();
    std::string name = Rtl::ToUtf8(FHeloName);
    if (name.empty()) {
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) != 0 || !host[0]) std::strcpy(host, "localhost");
        name = host;
    }
    if (FUseEhlo && SendCmd("EHLO " + name, {}) == 250) {
        Rtl::TStrings& text = LastCmdResult().Text();
        for (int32_t i = 1; i < text.Count(); ++i) Capabilities().Add(text.Strings(i));
        return;
    }
    SendCmd("HELO " + name, {250});
}

void TIdSMTPBase::Send(TIdMessage* AMsg) { InternalSend(AMsg, MessageSender(AMsg), MessageRecipients(AMsg)); }

void TIdSMTPBase::Send(TIdMessage* AMsg, TIdEMailAddressList* ARecipients)
{
    std::vector<TEnvelopeAddress> recipients;
    AddAddresses(recipients, ARecipients, u"ARecipients");
    InternalSend(AMsg, MessageSender(AMsg), recipients);
}

void TIdSMTPBase::Send(TIdMessage* AMsg, UnicodeStringView AFrom)
{
    InternalSend(AMsg, {UnicodeString(AFrom), u"AFrom"}, MessageRecipients(AMsg));
}

void TIdSMTPBase::Send(TIdMessage* AMsg, TIdEMailAddressList* ARecipients, UnicodeStringView AFrom)
{
    std::vector<TEnvelopeAddress> recipients;
    AddAddresses(recipients, ARecipients, u"ARecipients");
    InternalSend(AMsg, {UnicodeString(AFrom), u"AFrom"}, recipients);
}

void TIdSMTPBase::InternalSend(TIdMessage* AMsg, const TEnvelopeAddress& AFrom, const std::vector<TEnvelopeAddress>& ARecipients)
{
    if (!AMsg) Rtl::Raise<EIdException>(u"There is no message to send.");
    // Every address is checked before any command goes out.
    const TAddressForm form = AddressForm();
    std::string mail = "MAIL FROM:" + EnvelopePath(AFrom, true, form);
    std::vector<std::string> rcpts;
    rcpts.reserve(ARecipients.size());
    for (const TEnvelopeAddress& r : ARecipients) rcpts.push_back("RCPT TO:" + EnvelopePath(r, false, form));
    if (FUseVerp) CheckCommandText(FVerpDelims, u"VERP delimiter text");
    if (ARecipients.empty()) Rtl::Raise<EIdException>(u"The message has no recipients.");
    FoldBlanks(MsgLineFold());
    TIdMessageTextOptions options;
    options.AddressForm = form;
    AMsg->GenerateHeader(options);
    Socket();
    BeforeSend();

    // Text outside ASCII in the envelope or the header (only addresses can
    // put it there) needs the server's SMTPUTF8, asked for in MAIL FROM.
    bool utf8 = Is8Bit(mail) || std::any_of(rcpts.begin(), rcpts.end(), Is8Bit);
    const TIdHeaderList& header = AMsg->LastGeneratedHeaders();
    for (int32_t i = 0; i < header.Count() && !utf8; ++i) utf8 = !IsAsciiLine(header.StringRef(i));
    if (utf8) mail += " SMTPUTF8";
    if (FUseVerp) mail += FVerpDelims.empty() ? " XVERP" : " XVERP=" + Rtl::ToUtf8(FVerpDelims);
    try {
        if (FPipeLine && IsExtensionSupported(u"PIPELINING")) {
            std::string envelope = mail + "\r\n";
            for (const std::string& r : rcpts) envelope += r + "\r\n";
            WriteBytes(envelope);
            // Every reply is read, so the dialogue stays in step; the first refusal raises.
            TIdReply refused;
            UnicodeString refusedCommand;
            for (size_t i = 0; i <= ARecipients.size(); ++i) {
                UnicodeString command = Rtl::FromUtf8(i == 0 ? mail : rcpts[i - 1]);
                SetActivity(command);
                const int32_t code = GetResponse({});
                const bool ok = i == 0 ? code == 250 : code == 250 || code == 251;
                if (!ok && refusedCommand.empty()) {
                    refused.Assign(&LastCmdResult());
                    refusedCommand = std::move(command);
                }
            }
            if (!refusedCommand.empty()) {
                LastCmdResult().Assign(&refused);
                SetActivity(std::move(refusedCommand));
                RaiseReplyError();
            }
        } else {
            SendCmd(mail, {250});
            for (const std::string& r : rcpts) SendCmd(r, {250, 251});
        }
        SendCmd("DATA", {354});
    } catch (const Rtl::ERaise&) {
        // The server refused part of the envelope: its transaction is reset.
        if (Connected()) {
            try {
                SendCmd("RSET", {});
            } catch (const Rtl::ERaise&) {
            }
        }
        throw;
    }
    try {
        SendMsg(AMsg, false);
        WriteLn(".");
    } catch (...) {
        // Half a message was sent: only closing keeps it from being delivered.
        CloseSocket();
        throw;
    }
    SetActivity(u"the end of the message text");
    GetResponse({250});
}

// ---- TIdSMTP -----------------------------------------------------------------------------------

void TIdSMTP::SetUseTLS(uint8_t Value)
{
    const uint8_t old = UseTLS();
    TIdExplicitTLSClient::SetUseTLS(Value);
    if (Value == utUseImplicitTLS && old != utUseImplicitTLS && Port() == 25) SetPort(465);
    else if (Value != utUseImplicitTLS && old == utUseImplicitTLS && Port() == 465) SetPort(25);
}

void TIdSMTP::Connect()
{
    CheckCommandText(HeloName(), u"HELO name");
    if (Connected()) Rtl::Raise<EIdException>(RSAlreadyConnected);
    FDidAuthenticate = false;
    Capabilities().Clear();
    Greeting().Clear();
    TIdExplicitTLSClient::Connect();
    try {
        SetActivity(u"the greeting");
        GetResponse({});
        Greeting().Assign(&LastCmdResult());
        if (LastCmdResult().NumericCode() != 220) RaiseReplyError();
        SendGreeting();
        const uint8_t tls = UseTLS();
        if (tls == utUseExplicitTLS || tls == utUseRequireTLS) {
            if (SupportsTLS()) {
                SendCmd("STARTTLS", {220});
                TLSHandshake();
                SendGreeting();
            } else if (tls == utUseRequireTLS) {
                Rtl::RaiseWithCause<EIdTLSError>(u"EHLO at " + PeerName(),
                                                 u"The server does not offer STARTTLS, and TLS is required.");
            }
        }
    } catch (...) {
        CloseSocket();
        throw;
    }
}

void TIdSMTP::Disconnect(bool ANotifyPeer)
{
    FDidAuthenticate = false;
    TIdSMTPBase::Disconnect(ANotifyPeer);
}

void TIdSMTP::DisconnectNotifyPeer() { SendCmd("QUIT", {}); }

bool TIdSMTP::Authenticate()
{
    if (FDidAuthenticate) return true;
    if (FUsername.empty()) return false;
    if (FValidateAuthLoginCapability) {
        bool offered = false;
        for (int32_t i = 0; i < Capabilities().Count() && !offered; ++i) {
            const UnicodeString line = Capabilities().Strings(i);
            const auto words = CapabilityWords(line);
            if (words.empty() || !SameAsciiText(words.front(), u"AUTH")) continue;
            offered = std::any_of(words.begin() + 1, words.end(), [](UnicodeStringView w) { return SameAsciiText(w, u"LOGIN"); });
        }
        if (!offered) return false;
    }
    SendCmd("AUTH LOGIN", {334});
    SendCmd(Base64(Rtl::ToUtf8(FUsername)), {334}, "AUTH LOGIN (user name)");
    SendCmd(Base64(Rtl::ToUtf8(FPassword)), {235}, "AUTH LOGIN (password)");
    FDidAuthenticate = true;
    return true;
}

void TIdSMTP::BeforeSend()
{
    if (!FDidAuthenticate && !FUsername.empty()) Authenticate();
}

UnicodeString TIdSMTP::Verify(UnicodeStringView AUserName)
{
    CheckAddress(AUserName, u"AUserName", false);
    SendCmd("VRFY " + Rtl::ToUtf8(AUserName), {250, 251, 252});
    return LastCmdResult().FormattedText();
}

void TIdSMTP::Expand(UnicodeStringView AUserName, Rtl::TStrings* AResults)
{
    CheckAddress(AUserName, u"AUserName", false);
    SendCmd("EXPN " + Rtl::ToUtf8(AUserName), {250});
    if (AResults) AResults->AddStrings(LastCmdResult().Text());
}

}  // namespace Platform::Mail
