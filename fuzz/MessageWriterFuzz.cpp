// libFuzzer target: fills a message's header lists (and a text part's),
// its addresses, subject and the SMTP client's fold text and line length
// with arbitrary texts, writes the message (saved, and as DATA carries it)
// and reads the text back as a lenient reader would. The first byte
// selects the form (bit 0: the part alone as the message's content, bit 1:
// a second part for a multipart body, bit 2: a body text too); then
// records follow, each a kind byte and two texts ended by 0xFF, every byte
// one character. A refusal (EIdException) is expected; a text with a bare
// CR or LF, a header block line that is no header, a header the writer did
// not mean to write, an address header that reads as other addresses than
// its items', DATA that ends early, or an envelope path that reads as
// another address or carries more aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Mail/Clients.h"
#include "Platform/Mail/Mail.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Streams.h"
#include "Rtl/Strings.h"

using namespace Platform::Mail;
using Rtl::UnicodeString;

namespace {

UnicodeString Latin1(std::string_view Bytes)
{
    UnicodeString s;
    for (const char c : Bytes) s += static_cast<char16_t>(static_cast<unsigned char>(c));
    return s;
}

std::string Lower(std::string S)
{
    for (char& c : S)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return S;
}

// The text up to the next 0xFF (or the end).
std::string_view Next(std::string_view& In)
{
    const size_t end = std::min(In.find('\xFF'), In.size());
    const std::string_view piece = In.substr(0, end);
    In.remove_prefix(std::min(end + 1, In.size()));
    return piece;
}

// The names of the header block that starts at Lines[At], read as a reader
// does (blanks before ':' allowed); At ends past its empty line.
std::vector<std::string> ReadHeaderBlock(const std::vector<std::string_view>& Lines, size_t& At)
{
    std::vector<std::string> names;
    for (; At < Lines.size(); ++At) {
        const std::string_view line = Lines[At];
        if (line.empty()) {
            ++At;
            break;
        }
        if (line[0] == ' ' || line[0] == '\t') {
            // A continuation needs a header, and blanks alone may end the block for some readers.
            if (names.empty() || line.find_first_not_of(" \t") == std::string_view::npos) std::abort();
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) std::abort();
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        if (name.empty()) std::abort();
        names.push_back(Lower(std::string(name)));
    }
    return names;
}

// The header names of List as the list reads them, continuations left out.
std::vector<std::string> ListNames(const TIdHeaderList& List)
{
    std::vector<std::string> names;
    for (int32_t i = 0; i < List.Count(); ++i) {
        const UnicodeString line = List.Strings(i);
        if (!line.empty() && (line[0] == u' ' || line[0] == u'\t')) continue;
        names.push_back(Lower(Rtl::ToUtf8(List.HeaderName(i))));
    }
    return names;
}

// The CR LF lines of Text; a bare CR or LF aborts.
std::vector<std::string_view> Lines(std::string_view Text)
{
    std::vector<std::string_view> lines;
    for (size_t at = 0; at < Text.size();) {
        const size_t eol = Text.find_first_of("\r\n", at);
        if (eol == std::string_view::npos || Text.compare(eol, 2, "\r\n") != 0) std::abort();
        lines.push_back(Text.substr(at, eol - at));
        at = eol + 2;
    }
    return lines;
}

// The unfolded value of the first header Name (lower case) of the block
// at the start of Lines; false when there is none.
bool FirstHeader(const std::vector<std::string_view>& Lines, std::string_view Name, std::string& Value)
{
    bool in = false;
    for (const std::string_view line : Lines) {
        if (line.empty()) break;
        if (line[0] == ' ' || line[0] == '\t') {
            if (in) Value.append(line);
            continue;
        }
        if (in) return true;
        const size_t colon = line.find(':');
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        if (Lower(std::string(name)) == Name) {
            in = true;
            Value.assign(line.substr(colon + 1));
        }
    }
    return in;
}

// The addresses of an address-list value as a reader finds them: entries
// split at ',' outside quotes, comments and angle brackets; an entry's
// address is what its angle brackets hold, else the entry without its
// comments, trimmed. Quoted strings stay as written.
std::vector<std::string> ReadAddresses(std::string_view Value)
{
    std::vector<std::string> addresses;
    std::string bare, angled;
    bool inAngle = false, hadAngle = false;
    int comment = 0;
    const auto trim = [](std::string S) {
        const size_t b = S.find_first_not_of(" \t");
        if (b == std::string::npos) return std::string();
        return S.substr(b, S.find_last_not_of(" \t") - b + 1);
    };
    const auto end = [&] {
        std::string a = hadAngle ? angled : trim(bare);
        if (hadAngle || !a.empty()) addresses.push_back(std::move(a));
        bare.clear(), angled.clear();
        hadAngle = inAngle = false;
    };
    for (size_t i = 0; i < Value.size(); ++i) {
        const char c = Value[i];
        std::string& into = inAngle ? angled : bare;
        if (comment) {
            if (c == '\\') ++i;
            else if (c == '(') ++comment;
            else if (c == ')') --comment;
        } else if (c == '"') {
            // A quoted string, kept with its quotes and escapes.
            const size_t start = i;
            for (++i; i < Value.size() && Value[i] != '"'; ++i)
                if (Value[i] == '\\') ++i;
            into.append(Value.substr(start, std::min(i + 1, Value.size()) - start));
        } else if (c == '(') {
            ++comment;
        } else if (c == '<' && !inAngle) {
            inAngle = hadAngle = true;
            angled.clear();
        } else if (c == '>' && inAngle) {
            inAngle = false;
        } else if (c == ',' && !inAngle) {
            end();
        } else {
            into += c;
        }
    }
    end();
    return addresses;
}

// The addresses a list's header holds: its items with an address or a name.
std::vector<std::string> Planned(const TIdEMailAddressList& List)
{
    std::vector<std::string> addresses;
    for (int32_t i = 0; i < List.Count(); ++i) {
        const TIdEMailAddressItem& item = *List.GetItem(i);
        if (!item.Address().empty() || !item.Name().empty()) addresses.push_back(Rtl::ToUtf8(item.Address()));
    }
    return addresses;
}

// Each address header the writer made reads as exactly its items' addresses.
void CheckAddressHeaders(TIdMessage& M, const std::vector<std::string_view>& Lines, bool WithBcc)
{
    TIdEMailAddressList single(nullptr);
    const auto one = [&](TIdEMailAddressItem& Item) -> const TIdEMailAddressList& {
        single.Clear();
        single.Add()->Assign(&Item);
        return single;
    };
    const std::pair<const char*, const TIdEMailAddressList*> lists[] = {
        {"from", &M.FromList()}, {"reply-to", &M.ReplyTo()}, {"to", &M.Recipients()}, {"cc", &M.CCList()},
        {"bcc", WithBcc ? &M.BccList() : nullptr}};
    for (const auto& [name, list] : lists) {
        if (!list) continue;
        const std::vector<std::string> planned = Planned(*list);
        std::string value;
        if (planned.empty()) continue;
        if (!FirstHeader(Lines, name, value) || ReadAddresses(value) != planned) std::abort();
    }
    for (const auto& [name, item] : {std::pair{"sender", &M.Sender()}, {"disposition-notification-to", &M.ReceiptRecipient()}}) {
        const std::vector<std::string> planned = Planned(one(*item));
        std::string value;
        if (planned.empty()) continue;
        if (!FirstHeader(Lines, name, value) || ReadAddresses(value) != planned) std::abort();
    }
}

// What a server reads from "RCPT TO:" + Path: the path up to its '>'
// outside a quoted string must be the whole rest, and hold Address.
void CheckEnvelopePath(const std::string& Path, const UnicodeString& Address)
{
    const std::string line = "RCPT TO:" + Path;
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) std::abort();
    if (Path.empty() || Path[0] != '<') std::abort();
    size_t i = 1;
    bool quoted = false;
    for (; i < Path.size(); ++i) {
        if (quoted && Path[i] == '\\') ++i;
        else if (Path[i] == '"') quoted = !quoted;
        else if (!quoted && (Path[i] == '>' || Path[i] == ' ')) break;
    }
    if (i != Path.size() - 1 || Path[i] != '>' || Path.substr(1, i - 1) != Rtl::ToUtf8(Address)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size == 0) return 0;
    const uint8_t form = Data[0];
    std::string_view in(reinterpret_cast<const char*>(Data) + 1, Size - 1);

    TIdMessage m(nullptr);
    m.SetUseNowForDate(false);
    m.SetDate(45000);
    m.From().SetAddress(u"from@x.test");
    m.Recipients().Add()->SetAddress(u"to@x.test");
    auto* part = new TIdText(&m.MessageParts());
    part->Body().Add(u"part");
    if (form & 2) new TIdText(&m.MessageParts());
    m.SetIsMsgSinglePartMime((form & 1) != 0);
    UnicodeString fold = u"\t";
    int32_t lineLength = 0;
    TIdEMailAddressList envelope(nullptr);   // recipients given apart from the message
    while (!in.empty()) {
        const uint8_t kind = static_cast<uint8_t>(in[0]);
        in.remove_prefix(1);
        const UnicodeString name = Latin1(Next(in)), value = Latin1(Next(in));
        switch (kind % 16) {
        case 0: m.ExtraHeaders().AddValue(name, value); break;
        case 1: m.ExtraHeaders().SetHeaderValue(name, value); break;
        case 2: m.ExtraHeaders().Add(name + value); break;
        case 3: m.Headers().AddValue(name, value); break;
        case 4: m.AddHeader(name + value); break;
        case 5: part->ExtraHeaders().AddValue(name, value); break;
        case 6: part->Headers().Add(name + value); break;
        case 7: ((form & 4) ? m.Body() : part->Body()).Add(name + value); break;
        case 8: {
            auto* item = m.Recipients().Add();
            item->SetAddress(name);
            item->SetName(value);
            break;
        }
        case 9: m.CCList().Add()->SetText(name + value); break;
        case 10:
            m.From().SetAddress(name);
            m.From().SetName(value);
            break;
        case 11: m.ReplyTo().SetEMailAddresses(name + value); break;
        case 12:
            (kind & 16 ? m.ReceiptRecipient() : m.Sender()).SetAddress(name);
            (kind & 16 ? m.ReceiptRecipient() : m.Sender()).SetName(value);
            break;
        case 13:
            fold = name;
            lineLength = value.empty() ? 0 : value[0] % 100;
            break;
        case 14: m.SetSubject(name + value); break;
        case 15: (kind & 16 ? m.BccList().Add() : envelope.Add())->SetAddress(name); break;
        }
    }

    // The envelope: every path a server reads is the address, and nothing more.
    for (const TIdEMailAddressList* list : {&m.Recipients(), &m.CCList(), &m.BccList(), &envelope})
        for (int32_t i = 0; i < list->Count(); ++i) {
            const UnicodeString& address = list->GetItem(i)->Address();
            try {
                CheckEnvelopePath(EnvelopePath({address, u"Recipients"}, false, TAddressForm::afUtf8), address);
            } catch (const Rtl::ERaise& e) {
                if (!e.As<EIdException>()) std::abort();
            }
            // For a server without SMTPUTF8: ASCII alone, or refused.
            try {
                const std::string path = EnvelopePath({address, u"Recipients"}, false, TAddressForm::afAscii);
                if (std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
                    std::abort();
                CheckEnvelopePath(path, OutgoingAddress(address, u"Recipients", TAddressForm::afAscii));
            } catch (const Rtl::ERaise& e) {
                if (!e.As<EIdException>()) std::abort();
            }
        }

    // DATA: no line ends it early, and its header is the one planned.
    std::string data;
    bool sendable = true;
    try {
        TIdMessageTextOptions options;
        options.OmitBcc = true;
        options.MailAgent = u"fuzz";
        WriteDataText(m, options, lineLength, fold, [&](std::string_view S) { data.append(S); });
    } catch (const Rtl::ERaise& e) {
        if (!e.As<EIdException>()) std::abort();
        sendable = false;
    }
    if (sendable) {
        std::vector<std::string> unstuffed;
        for (const std::string_view line : Lines(data)) {
            if (line == ".") std::abort();
            unstuffed.emplace_back(!line.empty() && line[0] == '.' ? line.substr(1) : line);
        }
        const std::vector<std::string_view> lines(unstuffed.begin(), unstuffed.end());
        size_t at = 0;
        if (ReadHeaderBlock(lines, at) != ListNames(m.LastGeneratedHeaders())) std::abort();
    }

    Rtl::TMemoryStream stream;
    try {
        m.SaveToStream(&stream, false);
    } catch (const Rtl::ERaise& e) {
        if (!e.As<EIdException>()) std::abort();
        return 0;
    }
    const std::string_view text(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.DataSize()));
    const std::vector<std::string_view> lines = Lines(text);
    // The message's header: exactly the headers the writer planned, in order.
    size_t at = 0;
    if (ReadHeaderBlock(lines, at) != ListNames(m.LastGeneratedHeaders())) std::abort();
    CheckAddressHeaders(m, lines, true);
    // A part's header: only the names its lists hold and those the writer makes.
    if ((form & 1) && m.MessageParts().Count() == 1) return 0;
    const std::string boundary = "--" + Rtl::ToUtf8(m.MIMEBoundary().Boundary());
    std::vector<std::string> allowed = {"content-type", "content-transfer-encoding", "content-disposition"};
    for (const TIdHeaderList* list : {&part->Headers(), &part->ExtraHeaders()})
        for (std::string& n : ListNames(*list)) allowed.push_back(std::move(n));
    for (; at < lines.size(); ++at) {
        if (lines[at] != boundary) continue;
        size_t block = at + 1;
        for (const std::string& name : ReadHeaderBlock(lines, block))
            if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) std::abort();
    }
    return 0;
}
