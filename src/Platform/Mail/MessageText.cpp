// The message's text form, written: header generation and the body with
// its parts, MIME or plain text. Every check runs before the first byte
// goes out, so a message that fails leaves nothing behind; contents pass
// through the encoders in pieces. Script text never makes a line of its
// own: fields and header-list lines with CR, LF or NUL are refused, and so
// are header names a reader would read otherwise and addresses that are not
// one address, while a bare CR or LF in a text ends its line as CR LF does.
#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <utility>

#include "Platform/Mail/Codecs.h"
#include "Platform/Mail/HeaderFields.h"
#include "Platform/Mail/Mail.h"
#include "Rtl/DateTime.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"

namespace Platform::Mail {

namespace {

using Codecs::TTransfer;

inline constexpr UnicodeStringView SFieldLineBreak = u"The field %s holds CR, LF or NUL";
inline constexpr UnicodeStringView SFieldHeaderName = u"The field %s holds a header name with ':', a blank, a control character or a character outside ASCII";
inline constexpr UnicodeStringView SFieldNoHeader = u"The field %s holds a line that is neither a header nor its continuation";
inline constexpr UnicodeStringView SFieldLongLine =
    u"The field %s holds the header %s with a line longer than 998 characters and no blank to fold it at";
inline constexpr UnicodeStringView SFieldUnfoldable =
    u"The field %s makes the header %s a line longer than 998 characters with no place to fold it";

// The longest header line a reader must take (RFC 5322), and the length folding aims at.
constexpr size_t MaxLineLength = 998;
constexpr int32_t FoldLength = 78;

// Input bytes per encoder step: whole base64 and uuencode lines.
constexpr size_t EncodeChunk = 57 * 45 * 40;
// Bytes gathered before they are handed on.
constexpr size_t OutChunk = 65536;

std::string U8(UnicodeStringView S) { return Rtl::ToUtf8(S); }

bool HoldsLineBreak(UnicodeStringView S) noexcept
{
    return std::any_of(S.begin(), S.end(), [](Rtl::Char c) { return c == u'\r' || c == u'\n' || c == 0; });
}

void CheckField(UnicodeStringView Value, UnicodeStringView Field)
{
    if (HoldsLineBreak(Value)) Rtl::Raise<EIdException>(Rtl::Format(SFieldLineBreak, {UnicodeString(Field)}));
}

bool StartsWithText(UnicodeStringView S, UnicodeStringView Prefix) noexcept
{
    return S.size() >= Prefix.size() && SameAsciiText(S.substr(0, Prefix.size()), Prefix);
}

bool ContainsText(UnicodeStringView S, UnicodeStringView Part)
{
    return Rtl::LowerCase(S).find(Rtl::LowerCase(Part)) != UnicodeString::npos;
}

UnicodeString WithBrackets(const UnicodeString& Id)
{
    if (Id.empty() || (Id.front() == u'<' && Id.back() == u'>')) return Id;
    return u"<" + Id + u">";
}

// An address as written: encoded words for a display name outside printable
// ASCII or with a word too long to fold; the address itself must be one
// address, and goes in Form.
std::string AddressText(const TIdEMailAddressItem& Item, UnicodeStringView Field, TAddressForm Form)
{
    CheckAddress(Item.Address(), Field, true);
    const UnicodeString address = OutgoingAddress(Item.Address(), Field, Form);
    if (Item.Name().empty()) return U8(address);
    const std::string name = U8(Item.Name());
    const std::string words = Codecs::EncodeHeaderText(name);
    if (words == name) return U8(AddressItemText(Item.Name(), address));
    return words + " <" + U8(address) + ">";
}

std::string AddressListText(const TIdEMailAddressList& List, UnicodeStringView Field, TAddressForm Form)
{
    std::string text;
    for (int32_t i = 0; i < List.Count(); ++i) {
        const TIdEMailAddressItem& item = *List.GetItem(i);
        if (item.Address().empty() && item.Name().empty()) continue;
        if (!text.empty()) text += ", ";
        text += AddressText(item, Field, Form);
    }
    return text;
}

const char* TransferName(TTransfer T) noexcept
{
    switch (T) {
    case TTransfer::Base64: return "base64";
    case TTransfer::QuotedPrintable: return "quoted-printable";
    default: return "";
    }
}

// Lines joined by LF, each ending in one.
std::string JoinLines(const Rtl::TStrings& Lines)
{
    // Reserved first: growing by doubling would hold two copies of a large body at once.
    size_t size = 0;
    for (int32_t i = 0; i < Lines.Count(); ++i) size += Lines.Strings(i).size() + 1;
    std::string text;
    text.reserve(size);
    for (int32_t i = 0; i < Lines.Count(); ++i) {
        text += U8(Lines.Strings(i));
        text += '\n';
    }
    return text;
}

bool Is8Bit(std::string_view S) noexcept
{
    return std::any_of(S.begin(), S.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Text in the charset asked for when it converts, else UTF-8; answers the label.
std::string Charsetted(UnicodeStringView CharSet, std::string& Text)
{
    const std::string charset = U8(CharSet);
    if (charset.empty() || SameAsciiText(CharSet, u"utf-8") || SameAsciiText(CharSet, u"utf8")) return "utf-8";
    if (auto converted = Codecs::FromUtf8To(charset, Text)) {
        Text = std::move(*converted);
        return charset;
    }
    return "utf-8";
}

UnicodeString NewBoundary()
{
    thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char16_t Hex[] = u"0123456789abcdef";
    // "=_" never occurs at the start of a base64 or quoted-printable line.
    UnicodeString b = u"=_Tessaloom_";
    for (int i = 0; i < 24; ++i) b += Hex[random() & 15];
    return b;
}

// Gathers the text and hands it on in chunks.
class TOut {
public:
    explicit TOut(const std::function<void(std::string_view)>& Out) : FOut(Out) { FBuffer.reserve(OutChunk); }
    void Put(std::string_view S)
    {
        FPendingCR = false;
        Append(S);
    }
    void Line(std::string_view S)
    {
        Put(S);
        Put("\r\n");
    }
    // Content and encoder output: CR LF, a bare CR and a bare LF each end a
    // line with CR LF, so every reader finds the same lines.
    void PutLf(std::string_view S)
    {
        size_t at = 0;
        if (std::exchange(FPendingCR, false) && !S.empty() && S[0] == '\n') at = 1;
        while (at < S.size()) {
            const size_t eol = S.find_first_of("\r\n", at);
            if (eol == std::string_view::npos) {
                Append(S.substr(at));
                break;
            }
            Append(S.substr(at, eol - at));
            Append("\r\n");
            at = eol + 1;
            if (S[eol] == '\r') {
                if (at == S.size()) FPendingCR = true;   // its LF may start the next piece
                else if (S[at] == '\n') ++at;
            }
        }
    }
    void Encoded(TTransfer Kind, std::string_view Content)
    {
        Codecs::TTransferCodec codec(Kind, true);
        std::string piece;
        for (size_t at = 0; at < Content.size(); at += EncodeChunk) {
            piece.clear();
            codec.Step(Content.substr(at, EncodeChunk), piece);
            PutLf(piece);
        }
        piece.clear();
        codec.Finish(piece);
        PutLf(piece);
    }
    void Flush()
    {
        if (!FBuffer.empty()) FOut(FBuffer);
        FBuffer.clear();
    }

private:
    void Append(std::string_view S)
    {
        FBuffer += S;
        if (FBuffer.size() >= OutChunk) Flush();
    }

    const std::function<void(std::string_view)>& FOut;
    std::string FBuffer;
    bool FPendingCR = false;   // the last piece ended in a CR, already written as CR LF
};

// One part as it will be written.
struct TPartPlan {
    TIdMessagePart* Part = nullptr;
    std::vector<std::string> Headers;   // a multipart message's part: its header lines, folded
    TTransfer Transfer = TTransfer::Identity;
    std::string Text;                   // a text part's content, in its charset
    std::string Charset;                // its label ('' when the content type names one)
    UnicodeString Boundary;             // a multipart part's
    std::vector<int32_t> Children;
};

bool IsBlank(Rtl::Char C) noexcept { return C == u' ' || C == u'\t'; }

// A header name as a reader finds it: printable ASCII without ':'.
bool IsHeaderName(UnicodeStringView Name) noexcept
{
    return !Name.empty() &&
           std::none_of(Name.begin(), Name.end(), [](Rtl::Char c) { return c == u':' || c <= u' ' || c >= 0x7F; });
}

// What a header line may hold as it is: printable ASCII and TAB.
bool IsHeaderText(UnicodeStringView S) noexcept
{
    return std::all_of(S.begin(), S.end(), [](Rtl::Char c) { return c == u'\t' || (c >= u' ' && c < 0x7F); });
}

// Raises unless Line (line Index of Source) is written as the list reads
// it: a continuation after a header, or the list's name of the line
// followed by blanks and the ':' that ends the name for a reader.
void CheckHeaderLine(const TIdHeaderList& Source, int32_t Index, const UnicodeString& Line, bool Continues,
                     UnicodeStringView Field)
{
    CheckField(Line, Field);
    const auto noHeader = [&] { Rtl::Raise<EIdException>(Rtl::Format(SFieldNoHeader, {UnicodeString(Field)})); };
    if (!Line.empty() && IsBlank(Line[0])) {
        // A line of blanks alone would end the header for some readers.
        if (!Continues || std::all_of(Line.begin(), Line.end(), IsBlank)) noHeader();
        return;
    }
    const UnicodeString name = Source.HeaderName(Index);
    if (name.empty()) noHeader();
    if (!IsHeaderName(name)) Rtl::Raise<EIdException>(Rtl::Format(SFieldHeaderName, {UnicodeString(Field)}));
    if (!StartsWithText(Line, name)) noHeader();
    size_t at = name.size();
    while (at < Line.size() && IsBlank(Line[at])) ++at;
    if (at == Line.size() || Line[at] != u':') noHeader();
}

// A header the message composes from Field, folded at its blanks; raises
// naming the field when a line stays longer than a reader must take.
void AddComposed(TIdHeaderList& Out, UnicodeStringView Name, UnicodeStringView Value, UnicodeStringView Field)
{
    const int32_t first = Out.Count();
    Out.AddValue(Name, Value);
    for (int32_t i = first; i < Out.Count(); ++i)
        if (U8(Out.StringRef(i)).size() > MaxLineLength)
            Rtl::Raise<EIdException>(Rtl::Format(SFieldUnfoldable, {UnicodeString(Field), UnicodeString(Name)}));
}

// The field a multipart Content-Type is too long for: its boundary or its type.
UnicodeString BoundaryOrType(UnicodeStringView Boundary, UnicodeStringView Type, UnicodeStringView TypeField)
{
    return UnicodeString(Boundary.size() >= Type.size() ? u"MIMEBoundary" : TypeField);
}

// One checked header of a list (its line and continuation lines) into Out:
// as written while it is ASCII and no line is longer than 998 characters;
// a value holding other characters as encoded words, as Subject is (a
// header is ASCII); a longer line folded at its blanks (after the name's
// ':'), raising when one stays too long.
void AddHeader(TIdHeaderList& Out, std::span<const UnicodeString> Lines, const UnicodeString& Name, UnicodeStringView Field)
{
    const bool ascii = std::all_of(Lines.begin(), Lines.end(), [](const UnicodeString& l) { return IsHeaderText(l); });
    const bool fits = std::all_of(Lines.begin(), Lines.end(), [](const UnicodeString& l) { return l.size() <= MaxLineLength; });
    if (ascii && fits) {
        for (const UnicodeString& line : Lines) Out.Add(line);
        return;
    }
    const size_t colon = Lines[0].find(u':', Name.size());
    TIdHeaderList header(QuoteRFC822);
    if (!ascii) {
        UnicodeString value = Lines[0].substr(colon + 1);
        for (size_t k = 1; k < Lines.size(); ++k) value += Lines[k];
        const size_t first = value.find_first_not_of(u" \t"), last = value.find_last_not_of(u" \t");
        value = first == UnicodeString::npos ? UnicodeString() : value.substr(first, last - first + 1);
        header.SetFoldLength(FoldLength);
        header.AddValue(Name, Rtl::FromUtf8(Codecs::EncodeHeaderText(U8(value))));
    } else {
        for (size_t k = 0; k < Lines.size(); ++k) {
            const UnicodeString& line = Lines[k];
            if (line.size() <= MaxLineLength) {
                header.Add(line);
                continue;
            }
            const size_t head = k == 0 ? colon + 1 : 0;
            auto pieces = TIdHeaderList::Fold(UnicodeStringView(line).substr(head), FoldLength);
            pieces[0].insert(0, line.substr(0, head));
            for (const UnicodeString& piece : pieces) header.Add(piece);
        }
    }
    for (int32_t i = 0; i < header.Count(); ++i) {
        if (header.StringRef(i).size() > MaxLineLength)
            Rtl::Raise<EIdException>(Rtl::Format(SFieldLongLine, {UnicodeString(Field), Name}));
        Out.Add(header.StringRef(i));
    }
}

// The headers of Source whose name is not reserved (continuations go with
// their header), each checked as it is taken; Field names Source in errors.
void AddHeaderLines(TIdHeaderList& Out, const TIdHeaderList& Source, UnicodeStringView Field,
                    std::span<const UnicodeStringView> Names = {}, UnicodeStringView Also = {})
{
    for (int32_t i = 0; i < Source.Count();) {
        const UnicodeString name = Source.HeaderName(i);
        const bool skip = !name.empty() && (IsFieldName(Names, name) || (!Also.empty() && SameAsciiText(name, Also)));
        std::vector<UnicodeString> lines;
        // A header's line, then the lines that continue it.
        do {
            const UnicodeString& line = Source.StringRef(i);
            if (!skip) CheckHeaderLine(Source, i, line, !lines.empty(), Field);
            lines.push_back(line);
            ++i;
        } while (i < Source.Count() && !Source.StringRef(i).empty() && IsBlank(Source.StringRef(i)[0]));
        if (!skip) AddHeader(Out, lines, name, Field);
    }
}

class TMessageWriter {
public:
    TMessageWriter(TIdMessage& Msg, const TIdMessageTextOptions& Options) : FMsg(Msg), FOptions(Options)
    {
        const uint8_t encoding = Msg.Encoding() <= mePlainText ? Msg.Encoding() : uint8_t{meDefault};
        FPlain = encoding == mePlainText;
        const int32_t count = Msg.MessageParts().Count();
        FSingle = !FPlain && Msg.IsMsgSinglePartMime() && count == 1;
        FMultipart = !FPlain && !FSingle && count > 0;
    }

    // Checks everything and fills Out with the message's header lines.
    void Plan(TIdHeaderList& Out);
    void Write(TOut& Out);

private:
    TIdMessage& FMsg;
    const TIdMessageTextOptions& FOptions;
    bool FPlain = false, FSingle = false, FMultipart = false;
    TTransfer FBodyTransfer = TTransfer::Identity;
    std::string FBodyText;
    std::string FBodyCharset;
    std::vector<TPartPlan> FParts;
    std::vector<int32_t> FTop;   // parts at the top level, in order

    void PlanBody();
    void PlanPart(int32_t Index);
    void PlanTree();
    void CheckDate() const;
    void ContentHeaders(TIdHeaderList& Out, const TPartPlan& Plan);
    void WritePart(TOut& Out, const TPartPlan& Plan);
    void WriteContent(TOut& Out, const TPartPlan& Plan);
    void WriteMultipart(TOut& Out, const std::vector<int32_t>& Children, const UnicodeString& Boundary);
    void WritePlainAttachment(TOut& Out, TIdMessagePart& Part);
};

void TMessageWriter::CheckDate() const
{
    // Years 1 to 9999, also after rounding to the millisecond.
    const double date = FMsg.Date();
    uint16_t y = 0, m, d, dow;
    if (date > Rtl::MinDateTime - 1 && date < Rtl::MaxDateTime + 1) Rtl::DecodeDateFully(date, y, m, d, dow);
    if (y < 1 || y > 9999)
        Rtl::Raise<Rtl::EConvertError>(Rtl::Format(Rtl::SInvalidDateTime, {Rtl::FloatToStr(date)}));
}

void TMessageWriter::PlanBody()
{
    if (FMultipart) return;
    FBodyText = JoinLines(FMsg.Body());
    if (FPlain) return;
    if (!ContainsText(FMsg.ContentType(), u"charset=")) FBodyCharset = Charsetted(FMsg.CharSet(), FBodyText);
    if (FMsg.NoEncode()) return;
    FBodyTransfer = Codecs::TransferOf(U8(FMsg.ContentTransferEncoding()));
    if (FBodyTransfer == TTransfer::UUE || FBodyTransfer == TTransfer::XXE) FBodyTransfer = TTransfer::Identity;
    const bool explicit8Bit = SameAsciiText(FMsg.ContentTransferEncoding(), u"8bit") ||
                              SameAsciiText(FMsg.ContentTransferEncoding(), u"binary");
    if (FBodyTransfer == TTransfer::Identity && !explicit8Bit && FMsg.IsBodyEncodingRequired())
        FBodyTransfer = TTransfer::QuotedPrintable;
}

void TMessageWriter::PlanPart(int32_t Index)
{
    TPartPlan& plan = FParts[static_cast<size_t>(Index)];
    TIdMessagePart& part = *plan.Part;
    const UnicodeString field = u"MessageParts[" + Rtl::IntToStr(Index) + u"].";
    for (const auto& [value, name] : {std::pair{&part.ContentType(), u"ContentType"}, {&part.CharSet(), u"CharSet"},
                                      {&part.ContentDisposition(), u"ContentDisposition"},
                                      {&part.ContentID(), u"ContentID"}, {&part.ContentLocation(), u"ContentLocation"}})
        CheckField(*value, field + name);
    if (StartsWithText(part.ContentType(), u"multipart/")) {
        const UnicodeString top = FMsg.MIMEBoundary().Boundary();
        plan.Boundary = (top.empty() ? NewBoundary() : top) + u"_" + Rtl::IntToStr(Index);
        return;
    }
    if (TIdMessagePart::PartType(part.ClassType()) == mptText) {
        plan.Text = JoinLines(static_cast<TIdText&>(part).Body());
        if (FPlain) return;
        if (!ContainsText(part.ContentType(), u"charset=")) plan.Charset = Charsetted(part.CharSet(), plan.Text);
        if (FMsg.NoEncode())
            plan.Transfer = TTransfer::Identity;
        else if (Codecs::TransferOf(U8(part.ContentTransfer())) == TTransfer::Base64)
            plan.Transfer = TTransfer::Base64;
        else
            plan.Transfer = TTransfer::QuotedPrintable;
    } else {
        plan.Transfer = FPlain ? TTransfer::Identity : TTransfer::Base64;
    }
}

// Which parts sit in which multipart part: by ParentPart, each part once;
// a part no multipart part reaches stays at the top level.
void TMessageWriter::PlanTree()
{
    const auto count = static_cast<int32_t>(FParts.size());
    const auto isContainer = [&](int32_t i) { return !FParts[static_cast<size_t>(i)].Boundary.empty(); };
    for (int32_t i = 0; i < count; ++i) {
        const int32_t parent = FParts[static_cast<size_t>(i)].Part->ParentPart();
        if (parent >= 0 && parent < count && parent != i && isContainer(parent))
            FParts[static_cast<size_t>(parent)].Children.push_back(i);
    }
    std::vector<char> placed(FParts.size(), 0);
    // Depth first from the top, without recursion.
    const auto place = [&](int32_t Root) {
        std::vector<int32_t> stack{Root};
        placed[static_cast<size_t>(Root)] = 1;
        while (!stack.empty()) {
            const int32_t at = stack.back();
            stack.pop_back();
            auto& children = FParts[static_cast<size_t>(at)].Children;
            std::vector<int32_t> kept;
            for (const int32_t c : children)
                if (!placed[static_cast<size_t>(c)]) {
                    placed[static_cast<size_t>(c)] = 1;
                    kept.push_back(c);
                    stack.push_back(c);
                }
            children = std::move(kept);
        }
    };
    for (int32_t i = 0; i < count; ++i) {
        const int32_t parent = FParts[static_cast<size_t>(i)].Part->ParentPart();
        const bool nested = parent >= 0 && parent < count && parent != i && isContainer(parent);
        if (!nested) {
            FTop.push_back(i);
            place(i);
        }
    }
    // Parts caught in a cycle of parents.
    for (int32_t i = 0; i < count; ++i)
        if (!placed[static_cast<size_t>(i)]) {
            FParts[static_cast<size_t>(i)].Children.clear();
            FTop.push_back(i);
            placed[static_cast<size_t>(i)] = 1;
        }
}

void TMessageWriter::ContentHeaders(TIdHeaderList& Out, const TPartPlan& Plan)
{
    TIdMessagePart& part = *Plan.Part;
    const UnicodeString field = u"MessageParts[" + Rtl::IntToStr(Plan.Part->Index()) + u"].";
    const bool text = TIdMessagePart::PartType(part.ClassType()) == mptText && Plan.Boundary.empty();
    std::string type;
    UnicodeString typeField = field + u"ContentType";
    if (!Plan.Boundary.empty()) {
        // A boundary stays whole: its delimiter lines hold it as it is.
        type = U8(part.ContentType()) + "; " + Codecs::EncodeParameter("boundary", U8(Plan.Boundary), true);
        typeField = BoundaryOrType(Plan.Boundary, part.ContentType(), typeField);
    } else if (text) {
        type = U8(TIdMessagePart::ResolveContentType(part.ContentType()));
        if (!Plan.Charset.empty()) type += "; charset=\"" + Plan.Charset + "\"";
    } else {
        type = part.ContentType().empty() ? std::string("application/octet-stream") : U8(part.ContentType());
        // The attachment's bytes are as given: CharSet names what they are in.
        if (!part.CharSet().empty() && !ContainsText(part.ContentType(), u"charset="))
            type += "; " + Codecs::EncodeParameter("charset", U8(part.CharSet()));
        const UnicodeString& name = part.Name().empty() ? part.FileName() : part.Name();
        if (!name.empty() && !ContainsText(part.ContentType(), u"name=")) type += "; " + Codecs::EncodeParameter("name", U8(name));
    }
    AddComposed(Out, u"Content-Type", Rtl::FromUtf8(type), typeField);
    if (Plan.Boundary.empty() && !FPlain) {
        const char* transfer = TransferName(Plan.Transfer);
        Out.AddValue(u"Content-Transfer-Encoding", Rtl::FromUtf8(*transfer ? transfer : Is8Bit(Plan.Text) ? "8bit" : "7bit"));
    }
    UnicodeString disposition = part.ContentDisposition();
    if (disposition.empty() && !text && Plan.Boundary.empty()) disposition = u"attachment";
    if (!disposition.empty()) {
        std::string value = U8(disposition);
        if (!part.FileName().empty() && !ContainsText(disposition, u"filename"))
            value += "; " + Codecs::EncodeParameter("filename", U8(part.FileName()));
        AddComposed(Out, u"Content-Disposition", Rtl::FromUtf8(value), field + u"ContentDisposition");
    }
    if (!part.ContentID().empty()) AddComposed(Out, u"Content-ID", part.ContentID(), field + u"ContentID");
    if (!part.ContentLocation().empty()) AddComposed(Out, u"Content-Location", part.ContentLocation(), field + u"ContentLocation");
    if (!part.ContentDescription().empty())
        AddComposed(Out, u"Content-Description", Rtl::FromUtf8(Codecs::EncodeHeaderText(U8(part.ContentDescription()))),
                    field + u"ContentDescription");
    AddHeaderLines(Out, part.Headers(), field + u"Headers", PartFields);
    AddHeaderLines(Out, part.ExtraHeaders(), field + u"ExtraHeaders");
}

void TMessageWriter::Plan(TIdHeaderList& Out)
{
    TIdMessage& m = FMsg;
    CheckDate();
    for (const auto& [value, name] : {std::pair{&m.MsgId(), u"MsgId"}, {&m.InReplyTo(), u"InReplyTo"},
                                      {&m.References(), u"References"}, {&m.UID(), u"UID"},
                                      {&m.ContentType(), u"ContentType"}, {&m.CharSet(), u"CharSet"},
                                      {&m.ContentTransferEncoding(), u"ContentTransferEncoding"},
                                      {&m.ContentDisposition(), u"ContentDisposition"}})
        CheckField(*value, name);
    for (int32_t i = 0; i < m.NewsGroups().Count(); ++i) CheckField(m.NewsGroups().Strings(i), u"NewsGroups");

    m.MessageParts().CountParts();
    if (FMultipart && m.MIMEBoundary().Count() == 0) m.MIMEBoundary().Push(NewBoundary(), -1);
    CheckField(m.MIMEBoundary().Boundary(), u"MIMEBoundary");
    FParts.resize(static_cast<size_t>(m.MessageParts().Count()));
    for (int32_t i = 0; i < m.MessageParts().Count(); ++i) {
        FParts[static_cast<size_t>(i)].Part = m.MessageParts().GetItem(i);
        PlanPart(i);
    }
    PlanTree();
    PlanBody();
    // A part's header lines are made (and checked) before anything is written.
    if (FMultipart)
        for (TPartPlan& plan : FParts) {
            TIdHeaderList headers(QuoteMIME);
            ContentHeaders(headers, plan);
            for (int32_t i = 0; i < headers.Count(); ++i) plan.Headers.push_back(U8(headers.Strings(i)));
        }

    const auto add = [&](UnicodeStringView Name, const std::string& Value, UnicodeStringView Field) {
        if (!Value.empty()) AddComposed(Out, Name, Rtl::FromUtf8(Value), Field);
    };
    const auto list = [&](UnicodeStringView Name, const TIdEMailAddressList& List, UnicodeStringView Field) {
        add(Name, AddressListText(List, Field, FOptions.AddressForm), Field);
    };
    const auto item = [&](UnicodeStringView Name, const TIdEMailAddressItem& I, UnicodeStringView Field) {
        if (!I.Address().empty() || !I.Name().empty()) add(Name, AddressText(I, Field, FOptions.AddressForm), Field);
    };
    Out.Clear();
    list(u"From", m.FromList(), u"FromList");
    item(u"Sender", m.Sender(), u"Sender");
    list(u"Reply-To", m.ReplyTo(), u"ReplyTo");
    list(u"To", m.Recipients(), u"Recipients");
    list(u"Cc", m.CCList(), u"CCList");
    const std::string bcc = AddressListText(m.BccList(), u"BccList", FOptions.AddressForm);
    if (!FOptions.OmitBcc) add(u"Bcc", bcc, u"BccList");
    add(u"Subject", Codecs::EncodeHeaderText(U8(m.Subject())), u"Subject");
    add(u"Date", Codecs::FormatDate(m.UseNowForDate() ? Rtl::Now() : m.Date()), u"Date");
    add(u"Message-ID", U8(WithBrackets(m.MsgId())), u"MsgId");
    add(u"In-Reply-To", U8(WithBrackets(m.InReplyTo())), u"InReplyTo");
    add(u"References", U8(m.References()), u"References");
    add(u"Organization", Codecs::EncodeHeaderText(U8(m.Organization())), u"Organization");
    std::string groups;
    for (int32_t i = 0; i < m.NewsGroups().Count(); ++i) groups.append(i ? "," : "").append(U8(m.NewsGroups().Strings(i)));
    add(u"Newsgroups", groups, u"NewsGroups");
    item(u"Disposition-Notification-To", m.ReceiptRecipient(), u"ReceiptRecipient");
    static constexpr const char* Priorities[] = {"1", "2", "", "4", "5"};
    add(u"X-Priority", m.Priority() <= mpLowest ? Priorities[m.Priority()] : "", u"Priority");
    if (!FPlain) {
        add(u"MIME-Version", "1.0", u"Encoding");
        if (FSingle) {
            ContentHeaders(Out, FParts[0]);
        } else if (FMultipart) {
            const std::string type = StartsWithText(m.ContentType(), u"multipart/") ? U8(m.ContentType()) : "multipart/mixed";
            const UnicodeString& boundary = m.MIMEBoundary().Boundary();
            add(u"Content-Type", type + "; " + Codecs::EncodeParameter("boundary", U8(boundary), true),
                BoundaryOrType(boundary, StartsWithText(m.ContentType(), u"multipart/") ? m.ContentType() : u"", u"ContentType"));
        } else {
            std::string type = U8(TIdMessagePart::ResolveContentType(m.ContentType()));
            if ((StartsWithText(m.ContentType(), u"text/") || m.ContentType().empty()) && !FBodyCharset.empty())
                type += "; charset=\"" + FBodyCharset + "\"";
            add(u"Content-Type", type, u"ContentType");
            const char* transfer = TransferName(FBodyTransfer);
            if (*transfer)
                add(u"Content-Transfer-Encoding", transfer, u"ContentTransferEncoding");
            else if (!m.ContentTransferEncoding().empty())
                add(u"Content-Transfer-Encoding", U8(m.ContentTransferEncoding()), u"ContentTransferEncoding");
            else
                add(u"Content-Transfer-Encoding", Is8Bit(FBodyText) ? "8bit" : "7bit", u"ContentTransferEncoding");
            add(u"Content-Disposition", U8(m.ContentDisposition()), u"ContentDisposition");
        }
    }
    if (!FOptions.MailAgent.empty()) {
        CheckField(FOptions.MailAgent, u"MailAgent");
        AddComposed(Out, u"X-Mailer", FOptions.MailAgent, u"MailAgent");
    }
    AddHeaderLines(Out, m.Headers(), u"Headers", MessageFields, FOptions.MailAgent.empty() ? UnicodeStringView() : u"X-Mailer");
    AddHeaderLines(Out, m.ExtraHeaders(), u"ExtraHeaders");
}

void TMessageWriter::WriteContent(TOut& Out, const TPartPlan& Plan)
{
    if (!Plan.Boundary.empty()) {
        WriteMultipart(Out, Plan.Children, Plan.Boundary);
        return;
    }
    if (TIdMessagePart::PartType(Plan.Part->ClassType()) == mptText) {
        Plan.Transfer == TTransfer::Identity ? Out.PutLf(Plan.Text) : Out.Encoded(Plan.Transfer, Plan.Text);
        return;
    }
    if (Plan.Part->InheritsFrom(TIdAttachment::StaticClass()))
        Out.Encoded(Plan.Transfer, static_cast<TIdAttachment*>(Plan.Part)->Content());
}

void TMessageWriter::WritePart(TOut& Out, const TPartPlan& Plan)
{
    for (const std::string& line : Plan.Headers) Out.Line(line);
    Out.Put("\r\n");
    WriteContent(Out, Plan);
}

void TMessageWriter::WriteMultipart(TOut& Out, const std::vector<int32_t>& Children, const UnicodeString& Boundary)
{
    const std::string b = U8(Boundary);
    for (size_t i = 0; i < Children.size(); ++i) {
        Out.Put(i ? "\r\n--" : "--");
        Out.Line(b);
        WritePart(Out, FParts[static_cast<size_t>(Children[i])]);
    }
    Out.Put(Children.empty() ? "--" : "\r\n--");
    Out.Put(b);
    Out.Put("--\r\n");
}

void TMessageWriter::WritePlainAttachment(TOut& Out, TIdMessagePart& Part)
{
    UnicodeString name = Part.FileName().empty() ? Part.Name() : Part.FileName();
    if (name.empty()) name = u"attachment";
    // The "begin" line is one line whatever the name holds.
    for (Rtl::Char& c : name)
        if (c == u'\r' || c == u'\n' || c == 0) c = u'_';
    Out.Line("begin 644 " + U8(name));
    const TTransfer kind = SameAsciiText(FMsg.AttachmentEncoding(), u"XXE") ? TTransfer::XXE : TTransfer::UUE;
    Out.Encoded(kind, Part.InheritsFrom(TIdAttachment::StaticClass()) ? static_cast<TIdAttachment&>(Part).Content() : std::string());
    Out.Line("end");
}

void TMessageWriter::Write(TOut& Out)
{
    if (FPlain) {
        Out.PutLf(FBodyText);
        for (const TPartPlan& p : FParts)
            if (TIdMessagePart::PartType(p.Part->ClassType()) == mptText) Out.PutLf(p.Text);
        for (const TPartPlan& p : FParts)
            if (TIdMessagePart::PartType(p.Part->ClassType()) != mptText) WritePlainAttachment(Out, *p.Part);
        return;
    }
    if (FSingle) {
        WriteContent(Out, FParts[0]);
        return;
    }
    if (FMultipart) {
        Out.PutLf(FBodyText = JoinLines(FMsg.Body()));   // the preamble
        WriteMultipart(Out, FTop, FMsg.MIMEBoundary().Boundary());
        return;
    }
    FBodyTransfer == TTransfer::Identity ? Out.PutLf(FBodyText) : Out.Encoded(FBodyTransfer, FBodyText);
}

}  // namespace

void TIdMessage::GenerateHeader() { GenerateHeader(TIdMessageTextOptions()); }

void TIdMessage::GenerateHeader(const TIdMessageTextOptions& Options)
{
    TIdHeaderList headers(QuoteRFC822);
    TMessageWriter(*this, Options).Plan(headers);
    FLastGeneratedHeaders.Assign(&headers);
}

void TIdMessage::WriteText(const std::function<void(std::string_view)>& Out, const TIdMessageTextOptions& Options)
{
    TMessageWriter writer(*this, Options);
    TIdHeaderList headers(QuoteRFC822);
    writer.Plan(headers);
    FLastGeneratedHeaders.Assign(&headers);
    TOut out(Out);
    for (int32_t i = 0; i < headers.Count(); ++i) out.Line(U8(headers.Strings(i)));
    out.Put("\r\n");
    if (!Options.HeadersOnly) writer.Write(out);
    out.Flush();
}

void TIdMessage::SaveToStream(Rtl::TStream* AStream, bool AHeadersOnly)
{
    if (!AStream) Rtl::Raise<Rtl::EArgumentNilException>(Rtl::SArgumentNil);
    TIdMessageTextOptions options;
    options.HeadersOnly = AHeadersOnly;
    WriteText([&](std::string_view S) { AStream->WriteBuffer(S.data(), static_cast<int64_t>(S.size())); }, options);
}

void TIdMessage::SaveToFile(const UnicodeString& AFileName, bool AHeadersOnly)
{
    // The save begins with the first byte, so a message that fails its
    // checks touches no file; it ends only when the whole text is written.
    std::unique_ptr<Rtl::TFileSaveStream> file;
    TIdMessageTextOptions options;
    options.HeadersOnly = AHeadersOnly;
    WriteText(
        [&](std::string_view S) {
            if (!file) file = std::make_unique<Rtl::TFileSaveStream>(AFileName);
            file->WriteBuffer(S.data(), static_cast<int64_t>(S.size()));
        },
        options);
    if (!file) file = std::make_unique<Rtl::TFileSaveStream>(AFileName);
    file->Commit();
}

}  // namespace Platform::Mail
