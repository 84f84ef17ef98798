// The message's text form, read: the header lines into Headers and from
// there into the fields, then the body. GMime splits a MIME body into its
// parts, which become ours; a body without MIME headers gives back its
// uuencoded and xxencoded blocks as attachments. Malformed text loads what
// can be read: nothing here recurses on the input or loops without progress.
// A message past one of the limits below raises instead, naming the limit,
// before its parts are built.
#include <gmime/gmime.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <unordered_set>

#include "Platform/Mail/Codecs.h"
#include "Platform/Mail/HeaderFields.h"
#include "Platform/Mail/Mail.h"
#include "Rtl/Format.h"
#include "Rtl/HugePages.h"
#include "Rtl/Strings.h"

namespace Platform::Mail {

namespace {

using Codecs::TTransfer;

constexpr size_t ReadChunk = 65536;

// Each part, address, parameter and decoded word costs a few hundred bytes
// however short its text; these bound how many a message can make.
constexpr int32_t MaxParts = 10000;
// GMime's parser builds no multipart nested deeper.
constexpr int32_t MaxNesting = 1024;
// A header read into addresses, parameters or words.
constexpr int32_t MaxParsedHeader = 256 * 1024;

[[noreturn]] void TooManyParts()
{
    Rtl::Raise<EIdException>(Rtl::Format(u"The message has more than %d parts", {MaxParts}));
}

void CheckParsedHeader(std::string_view Name, size_t Length)
{
    if (Length > static_cast<size_t>(MaxParsedHeader))
        Rtl::Raise<EIdException>(
            Rtl::Format(u"The header %s is longer than %d bytes", {Rtl::FromUtf8(Name), MaxParsedHeader}));
}

struct TGObjectUnref {
    void operator()(void* P) const noexcept
    {
        if (P) g_object_unref(P);
    }
};
template <class T> using TGPtr = std::unique_ptr<T, TGObjectUnref>;
struct TGFree {
    void operator()(void* P) const noexcept { g_free(P); }
};
struct TByteArrayUnref {
    void operator()(GByteArray* P) const noexcept { g_byte_array_unref(P); }
};

std::string Str(const char* S) { return S ? std::string(S) : std::string(); }
std::string Take(char* S)
{
    std::unique_ptr<char, TGFree> owned(S);
    return Str(S);
}
UnicodeString U16(std::string_view S) { return Rtl::FromUtf8(S); }

bool IsBlank(char C) noexcept { return C == ' ' || C == '\t'; }

std::string_view TrimView(std::string_view S) noexcept
{
    while (!S.empty() && (IsBlank(S.front()) || S.front() == '\r' || S.front() == '\n')) S.remove_prefix(1);
    while (!S.empty() && (IsBlank(S.back()) || S.back() == '\r' || S.back() == '\n')) S.remove_suffix(1);
    return S;
}

// A header value without its folding line breaks.
std::string Unfolded(std::string_view Raw)
{
    std::string out;
    out.reserve(Raw.size());
    for (const char c : TrimView(Raw))
        if (c != '\r' && c != '\n') out += c;
    return out;
}

// The line at Pos (without CR LF) and where the next one starts.
std::pair<std::string_view, size_t> LineAt(std::string_view Text, size_t Pos) noexcept
{
    const size_t eol = Text.find('\n', Pos);
    const size_t end = eol == std::string_view::npos ? Text.size() : eol;
    std::string_view line = Text.substr(Pos, end - Pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return {line, eol == std::string_view::npos ? Text.size() : eol + 1};
}

bool SameAsciiName(std::string_view A, std::string_view B) noexcept
{
    return A.size() == B.size() && g_ascii_strncasecmp(A.data(), B.data(), A.size()) == 0;
}

// The name of a header line, blanks before its colon allowed; '' for
// another line.
std::string_view HeaderNameOf(std::string_view Line) noexcept
{
    const size_t colon = Line.find(':');
    if (colon == 0 || colon == std::string_view::npos || IsBlank(Line[0])) return {};
    std::string_view name = Line.substr(0, colon);
    while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
    return name;
}

// A message id without the angle brackets of its header form, as scripts
// set it; a list of ids stays as it is.
std::string BareMsgId(std::string_view Raw)
{
    std::string_view id = TrimView(Raw);
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>' &&
        id.substr(1, id.size() - 2).find_first_of("<>") == std::string_view::npos)
        id = id.substr(1, id.size() - 2);
    return std::string(id);
}

bool IsContentField(std::string_view Name) noexcept
{
    return Name.size() >= 8 && SameAsciiName(Name.substr(0, 8), "Content-");
}

// The header field at Pos (its line and continuation lines, line ends
// included) and where the next line starts.
std::pair<std::string_view, size_t> FieldAt(std::string_view Text, size_t Pos) noexcept
{
    size_t end = LineAt(Text, Pos).second;
    while (end < Text.size() && IsBlank(Text[end])) end = LineAt(Text, end).second;
    return {Text.substr(Pos, end - Pos), end};
}

// All GMime needs of the message's own header: its Content-* fields as
// they stand, then the empty line.
std::string ContentHeader(std::string_view Header)
{
    std::string out;
    for (size_t pos = 0; pos < Header.size();) {
        const auto [field, next] = FieldAt(Header, pos);
        if (IsContentField(HeaderNameOf(field))) {
            out += field;
            if (out.back() != '\n') out += "\r\n";
        }
        pos = next;
    }
    return out + "\r\n";
}

// The walk of a MIME text that GMime would make, without building
// anything: header blocks start the text, follow each line that delimits a
// boundary declared above, and start an enclosed message's text. Raises
// when the text would make more than MaxParts parts or holds a header field
// longer than MaxParsedHeader (GMime grows its copy of a field 4 KB at a
// time and reads it into parameters, addresses or words). Texts given in
// turn continue one another, the first starting with a header block.
class TMimeScan {
public:
    void Scan(std::string_view Text)
    {
        for (size_t pos = 0; pos < Text.size();) {
            const auto [line, next] = LineAt(Text, pos);
            if (const int delimiter = Delimiter(line)) {
                if (delimiter == 1 && ++FParts > MaxParts) TooManyParts();
                FHeader = delimiter == 1;
                FEnclosed = false;
                pos = next;
            } else if (!FHeader) {
                pos = next;
            } else if (line.empty()) {
                FHeader = FEnclosed;   // an enclosed message's text starts with its header
                FEnclosed = false;
                pos = next;
            } else {
                const auto [field, end] = FieldAt(Text, pos);
                Field(field);
                pos = end;
            }
        }
    }

private:
    std::unordered_set<std::string> FBoundaries;
    int32_t FParts = 0;
    bool FHeader = true, FEnclosed = false;

    // 1 for a line that starts a part, 2 for one that ends a multipart, else 0.
    int Delimiter(std::string_view Line) const
    {
        if (FBoundaries.empty() || Line.size() < 3 || Line[0] != '-' || Line[1] != '-') return 0;
        std::string_view rest = Line.substr(2);
        while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
        if (FBoundaries.count(std::string(rest))) return 1;
        return rest.size() > 2 && rest.substr(rest.size() - 2) == "--" &&
                       FBoundaries.count(std::string(rest.substr(0, rest.size() - 2)))
                   ? 2
                   : 0;
    }

    void Field(std::string_view Field)
    {
        const std::string_view name = HeaderNameOf(Field);
        CheckParsedHeader(name.empty() ? "line" : name, Field.size());
        if (!SameAsciiName(name, "Content-Type")) return;
        const std::string value = Unfolded(Field.substr(Field.find(':') + 1));
        TGPtr<GMimeContentType> type{g_mime_content_type_parse(nullptr, value.c_str())};
        if (!type) return;
        FEnclosed = g_mime_content_type_is_type(type.get(), "message", "rfc822") ||
                    g_mime_content_type_is_type(type.get(), "message", "news") ||
                    g_mime_content_type_is_type(type.get(), "message", "global");
        std::string boundary = Str(g_mime_content_type_get_parameter(type.get(), "boundary"));
        while (!boundary.empty() && IsBlank(boundary.back())) boundary.pop_back();
        if (!boundary.empty()) FBoundaries.insert(std::move(boundary));
    }
};

// A header line as a list keeps it: a value of encoded words alone (as
// the writer makes of a header outside ASCII) as its text, unless the
// header is one the fields read (Reserved).
std::string ListedHeader(std::string Line, std::span<const UnicodeStringView> Reserved)
{
    const std::string_view name = HeaderNameOf(Line);
    if (name.empty() || Line.find("=?") == std::string::npos || IsFieldName(Reserved, U16(name))) return Line;
    const size_t colon = Line.find(':');
    auto text = Codecs::DecodeEncodedWords(std::string_view(Line).substr(colon + 1));
    return text ? Line.substr(0, colon + 1) + " " + *text : Line;
}

// Header lines, unfolded, into Out; answers where the body starts.
size_t ReadHeaderLines(std::string_view Text, Rtl::TStrings& Out)
{
    std::string current;
    bool open = false;
    const auto flush = [&] {
        if (open) Out.Add(U16(ListedHeader(std::move(current), MessageFields)));
        current.clear();
        open = false;
    };
    size_t pos = 0;
    while (pos < Text.size()) {
        const auto [line, next] = LineAt(Text, pos);
        if (line.empty()) {
            pos = next;
            break;
        }
        if (IsBlank(line[0])) {
            if (open) current += line;
        } else {
            const size_t colon = line.find(':');
            // A line that is no header starts the body.
            if (colon == 0 || colon == std::string_view::npos) break;
            flush();
            current = line;
            open = true;
        }
        pos = next;
    }
    flush();
    return pos;
}

// A "begin <mode> <name>" line of a uuencoded or xxencoded block.
bool IsBeginLine(std::string_view Line, std::string& Name)
{
    if (Line.substr(0, 6) != "begin ") return false;
    size_t i = 6, digits = 0;
    for (; i < Line.size() && Line[i] >= '0' && Line[i] <= '7'; ++i) ++digits;
    if (digits < 3 || digits > 4 || i >= Line.size() || Line[i] != ' ') return false;
    Name = std::string(Line.substr(i + 1));
    return !TrimView(Name).empty();
}

// The block's bytes from the line after "begin" to "end", and the position
// after it; nothing when a line is not of the kind.
std::optional<std::pair<std::string, size_t>> ReadBlock(std::string_view Text, size_t Pos, TTransfer Kind)
{
    std::string bytes;
    const char zero = Kind == TTransfer::XXE ? '+' : '`';
    while (Pos < Text.size()) {
        const auto [line, next] = LineAt(Text, Pos);
        const std::string_view trimmed = TrimView(line);
        if (trimmed == "end") return std::pair{std::move(bytes), next};
        if (trimmed.size() == 1 && (trimmed[0] == zero || (Kind == TTransfer::UUE && trimmed[0] == ' '))) {
            Pos = next;
            continue;
        }
        auto decoded = Kind == TTransfer::XXE ? Codecs::DecodeXXLine(line) : Codecs::DecodeUULine(line);
        if (!decoded) return std::nullopt;
        bytes += *decoded;
        Pos = next;
    }
    return std::nullopt;
}

const char* Header(GMimeObject* Object, const char* Name) { return g_mime_object_get_header(Object, Name); }

// Large buffers ask for huge pages (Rtl::AdviseHugePages): filling them
// then costs a few page faults instead of thousands.
constexpr size_t HugePage = size_t{2} << 20;
using Rtl::AdviseHugePages;

// Reads the body of a loaded message into it.
class TMessageLoader {
public:
    explicit TMessageLoader(TIdMessage& Msg) : FMsg(Msg) {}

    void Plain(std::string_view Text);
    // Bytes is the whole text, its body starting at BodyStart.
    void Mime(GByteArray* Bytes, size_t BodyStart);
    // Whether a transfer encoding or a block was decoded.
    bool Decoded() const noexcept { return FDecoded; }

private:
    TIdMessage& FMsg;
    bool FDecoded = false;

    std::string Content(GMimePart* Part);
    void Text(GMimeObject* Object, Rtl::TStrings& Lines);
    // The message's own part keeps only its Content-* headers; the others
    // are the message's.
    int32_t AddPart(GMimeObject* Object, int32_t Parent, bool Top = false);
    static void PartFields(GMimeObject* Object, TIdMessagePart& Part, bool Top);
};

void TMessageLoader::Plain(std::string_view Text)
{
    Rtl::TStrings& body = FMsg.Body();
    size_t pos = 0;
    std::string name;
    int32_t blocks = 0;
    while (pos < Text.size()) {
        const auto [line, next] = LineAt(Text, pos);
        if (IsBeginLine(line, name)) {
            auto block = ReadBlock(Text, next, TTransfer::UUE);
            TTransfer kind = TTransfer::UUE;
            if (!block) {
                block = ReadBlock(Text, next, TTransfer::XXE);
                kind = TTransfer::XXE;
            }
            if (block) {
                if (++blocks > MaxParts) TooManyParts();
                auto* attachment = new TIdAttachment(&FMsg.MessageParts());
                attachment->SetFileName(Codecs::BareFileName(name));
                attachment->SetContentType(u"application/octet-stream");
                attachment->SetContent(std::move(block->first));
                FMsg.SetAttachmentEncoding(kind == TTransfer::XXE ? u"XXE" : u"UUE");
                FDecoded = true;
                pos = block->second;
                continue;
            }
        }
        body.Add(U16(line));
        pos = next;
    }
}

std::string TMessageLoader::Content(GMimePart* Part)
{
    GMimeDataWrapper* wrapper = g_mime_part_get_content(Part);
    if (!wrapper) return {};
    GMimeStream* stream = g_mime_data_wrapper_get_stream(wrapper);
    if (!stream) return {};
    TTransfer kind = TTransfer::Identity;
    switch (g_mime_data_wrapper_get_encoding(wrapper)) {
    case GMIME_CONTENT_ENCODING_BASE64: kind = TTransfer::Base64; break;
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE: kind = TTransfer::QuotedPrintable; break;
    case GMIME_CONTENT_ENCODING_UUENCODE: kind = TTransfer::UUE; break;
    default: break;
    }
    if (FMsg.NoDecode()) kind = TTransfer::Identity;
    FDecoded = FDecoded || kind != TTransfer::Identity;
    std::string out;
    // One allocation for the decoded content: base64 gives 3 bytes for 4.
    if (const gint64 length = g_mime_stream_length(stream); length > 0) {
        out.reserve(kind == TTransfer::Base64 ? static_cast<size_t>(length) / 4 * 3 + 3 : static_cast<size_t>(length));
        AdviseHugePages(out.data(), out.capacity());
    }
    g_mime_stream_reset(stream);
    Codecs::TTransferCodec codec(kind, false);
    char buffer[ReadChunk];
    for (ssize_t n; (n = g_mime_stream_read(stream, buffer, sizeof buffer)) > 0;)
        codec.Step(std::string_view(buffer, static_cast<size_t>(n)), out);
    codec.Finish(out);
    return out;
}

void TMessageLoader::Text(GMimeObject* Object, Rtl::TStrings& Lines)
{
    std::string bytes = GMIME_IS_PART(Object) ? Content(GMIME_PART(Object)) : std::string();
    GMimeContentType* type = g_mime_object_get_content_type(Object);
    const std::string charset = type ? Str(g_mime_content_type_get_parameter(type, "charset")) : std::string();
    Lines.SetText(U16(Codecs::ToUtf8From(charset, bytes)));
}

void TMessageLoader::PartFields(GMimeObject* Object, TIdMessagePart& Part, bool Top)
{
    if (GMimeHeaderList* list = g_mime_object_get_header_list(Object))
        for (int i = 0, n = g_mime_header_list_get_count(list); i < n; ++i) {
            GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
            const std::string name = Str(g_mime_header_get_raw_name(h));
            if (Top && !IsContentField(name)) continue;
            Part.Headers().Add(U16(ListedHeader(name + ": " + Unfolded(Str(g_mime_header_get_raw_value(h))), Mail::PartFields)));
        }
    if (GMimeContentType* type = g_mime_object_get_content_type(Object)) {
        Part.SetContentType(U16(Take(g_mime_content_type_get_mime_type(type))));
        Part.SetCharSet(U16(Str(g_mime_content_type_get_parameter(type, "charset"))));
        Part.SetName(U16(Str(g_mime_content_type_get_parameter(type, "name"))));
    }
    if (GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(Object))
        Part.SetContentDisposition(U16(Str(g_mime_content_disposition_get_disposition(disposition))));
    if (GMIME_IS_PART(Object)) Part.SetFileName(Codecs::BareFileName(Str(g_mime_part_get_filename(GMIME_PART(Object)))));
    Part.SetContentTransfer(U16(Unfolded(Str(Header(Object, "Content-Transfer-Encoding")))));
    Part.SetContentID(U16(Unfolded(Str(Header(Object, "Content-Id")))));
    Part.SetContentLocation(U16(Unfolded(Str(Header(Object, "Content-Location")))));
    Part.SetContentDescription(U16(Unfolded(Str(Header(Object, "Content-Description")))));
}

int32_t TMessageLoader::AddPart(GMimeObject* Object, int32_t Parent, bool Top)
{
    TIdMessageParts& parts = FMsg.MessageParts();
    GMimeContentType* type = g_mime_object_get_content_type(Object);
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(Object);
    const bool attached = disposition && g_mime_content_disposition_is_attachment(disposition);
    TIdMessagePart* part;
    if (GMIME_IS_MULTIPART(Object) ||
        (GMIME_IS_PART(Object) && type && g_mime_content_type_is_type(type, "text", "*") && !attached &&
         !g_mime_part_get_filename(GMIME_PART(Object)))) {
        auto* text = new TIdText(&parts);
        part = text;
        if (!GMIME_IS_MULTIPART(Object)) Text(Object, text->Body());
    } else {
        auto* attachment = new TIdAttachment(&parts);
        part = attachment;
        if (GMIME_IS_PART(Object)) {
            attachment->SetContent(Content(GMIME_PART(Object)));
        } else if (GMIME_IS_MESSAGE_PART(Object)) {
            // An enclosed message stays whole, as its text.
            if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(Object))) {
                TGPtr<GMimeStream> stream(g_mime_stream_mem_new());
                g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, stream.get());
                GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
                attachment->SetContent(std::string(reinterpret_cast<const char*>(bytes->data), bytes->len));
            }
        }
    }
    PartFields(Object, *part, Top);
    part->SetParentPart(Parent);
    return parts.Count() - 1;   // appended
}

void TMessageLoader::Mime(GByteArray* Bytes, size_t BodyStart)
{
    const std::string_view text(reinterpret_cast<const char*>(Bytes->data), Bytes->len);
    // The header was read as ours: GMime reads its Content-* fields and the
    // body, as the message's MIME part.
    std::string header = ContentHeader(text.substr(0, BodyStart));
    TMimeScan scan;
    scan.Scan(header);
    scan.Scan(text.substr(BodyStart));
    TGPtr<GMimeStream> whole(g_mime_stream_mem_new_with_byte_array(Bytes));
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(whole.get()), FALSE);
    TGPtr<GMimeStream> stream(g_mime_stream_cat_new());
    TGPtr<GMimeStream> head(g_mime_stream_mem_new_with_buffer(header.data(), header.size()));
    TGPtr<GMimeStream> body(g_mime_stream_substream(whole.get(), static_cast<gint64>(BodyStart), static_cast<gint64>(Bytes->len)));
    g_mime_stream_cat_add_source(GMIME_STREAM_CAT(stream.get()), head.get());
    g_mime_stream_cat_add_source(GMIME_STREAM_CAT(stream.get()), body.get());
    TGPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_persist_stream(parser.get(), TRUE);
    TGPtr<GMimeObject> part(g_mime_parser_construct_part(parser.get(), nullptr));
    GMimeObject* top = part.get();
    if (!top) return;
    if (!GMIME_IS_MULTIPART(top)) {
        GMimeContentType* type = g_mime_object_get_content_type(top);
        GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(top);
        if (GMIME_IS_PART(top) && (!type || g_mime_content_type_is_type(type, "text", "*")) &&
            !(disposition && g_mime_content_disposition_is_attachment(disposition))) {
            Text(top, FMsg.Body());
        } else {
            AddPart(top, -1, true);
            FMsg.SetIsMsgSinglePartMime(true);
        }
        return;
    }
    if (FMsg.ConvertPreamble()) FMsg.Body().SetText(U16(Str(g_mime_multipart_get_prologue(GMIME_MULTIPART(top)))));
    // Depth first, in order, without recursion. GMime leaves a multipart
    // nested MaxNesting deep unread, its parts in its preamble.
    struct TEntry {
        GMimeObject* Object;
        int32_t Parent, Depth;
    };
    std::vector<TEntry> stack;
    const auto pushChildren = [&](GMimeObject* Multipart, int32_t Parent, int32_t Depth) {
        if (Depth >= MaxNesting)
            Rtl::Raise<EIdException>(Rtl::Format(u"The message nests its parts more than %d levels deep", {MaxNesting}));
        auto* m = GMIME_MULTIPART(Multipart);
        for (int i = g_mime_multipart_get_count(m) - 1; i >= 0; --i)
            stack.push_back({g_mime_multipart_get_part(m, i), Parent, Depth + 1});
    };
    pushChildren(top, -1, 0);
    while (!stack.empty()) {
        const TEntry entry = stack.back();
        stack.pop_back();
        const int32_t index = AddPart(entry.Object, entry.Parent);
        if (GMIME_IS_MULTIPART(entry.Object)) pushChildren(entry.Object, index, entry.Depth);
    }
}

}  // namespace

void TIdMessage::LoadFromFile(const UnicodeString& AFileName, bool AHeadersOnly)
{
    Rtl::TFileStream stream(AFileName, Rtl::fmOpenRead, 0, Rtl::FILE_FLAG_WHOLE_CONTENT);
    LoadFromStream(&stream, AHeadersOnly);
}

void TIdMessage::LoadFromStream(Rtl::TStream* AStream, bool AHeadersOnly)
{
    if (!AStream) Rtl::Raise<Rtl::EArgumentNilException>(Rtl::SArgumentNil);
    Codecs::InitMime();
    // Room for what the stream says is left, so the text is read without
    // copies (a stream that cannot tell gets the array's growth).
    const int64_t position = AStream->Position();
    const int64_t size = position < 0 ? -1 : AStream->GetSize();
    const int64_t left = size > position && !AHeadersOnly ? size - position : 0;
    if (left >= int64_t{G_MAXUINT} - int64_t{ReadChunk}) Rtl::Raise<EIdException>(u"The message is too large");
    std::unique_ptr<GByteArray, TByteArrayUnref> bytes;
    if (left > 0) {
        // Straight into an array of that size; what comes beyond it is appended.
        const size_t capacity = (static_cast<size_t>(left) + HugePage - 1) & ~(HugePage - 1);
        auto* data = static_cast<guint8*>(std::aligned_alloc(HugePage, capacity));
        if (!data) throw std::bad_alloc();
        AdviseHugePages(data, capacity);
        size_t got = 0;
        for (int64_t n; got < static_cast<size_t>(left) &&
                        (n = AStream->Read(data + got, std::min<int64_t>(left - static_cast<int64_t>(got), ReadChunk))) > 0;)
            got += static_cast<size_t>(n);
        bytes.reset(g_byte_array_new_take(data, got));
    } else {
        bytes.reset(g_byte_array_new());
    }
    // Read in pieces; only up to the end of the header when that is all.
    size_t scanned = 0;
    std::unique_ptr<char[]> buffer(new char[ReadChunk]);
    for (;;) {
        const int64_t n = AStream->Read(buffer.get(), ReadChunk);
        if (n <= 0) break;
        if (static_cast<uint64_t>(bytes->len) + static_cast<uint64_t>(n) >= G_MAXUINT)
            Rtl::Raise<EIdException>(u"The message is too large");
        g_byte_array_append(bytes.get(), reinterpret_cast<const guint8*>(buffer.get()), static_cast<guint>(n));
        if (AHeadersOnly) {
            const std::string_view text(reinterpret_cast<const char*>(bytes->data), bytes->len);
            const size_t from = scanned > 3 ? scanned - 3 : 0;
            if (text.find("\n\n", from) != std::string_view::npos || text.find("\n\r\n", from) != std::string_view::npos) break;
            scanned = bytes->len;
        }
    }
    Clear();
    FIsMsgSinglePartMime = false;
    // A message that fails to load leaves none of itself behind.
    try {
        const std::string_view text(reinterpret_cast<const char*>(bytes->data), bytes->len);
        const size_t bodyStart = ReadHeaderLines(text, FHeaders);
        ProcessHeaders();
        if (AHeadersOnly) return;
        TMessageLoader loader(*this);
        if (FEncoding == mePlainText)
            loader.Plain(text.substr(bodyStart));
        else
            loader.Mime(bytes.get(), bodyStart);
        FIsEncoded = loader.Decoded();
    } catch (...) {
        Clear();
        FIsMsgSinglePartMime = false;
        throw;
    }
}

void TIdMessage::ProcessHeaders()
{
    Codecs::InitMime();
    const auto value = [&](UnicodeStringView Name) { return Rtl::ToUtf8(FHeaders.HeaderValue(Name)); };
    const auto addresses = [&](UnicodeStringView Name, TIdEMailAddressList& List) {
        List.Clear();
        const std::string raw = value(Name);
        if (TrimView(raw).empty()) return;
        CheckParsedHeader(Rtl::ToUtf8(Name), raw.size());
        TGPtr<InternetAddressList> parsed(internet_address_list_parse(nullptr, raw.c_str()));
        const auto add = [&](InternetAddress* A) {
            if (!INTERNET_ADDRESS_IS_MAILBOX(A)) return;
            TIdEMailAddressItem* item = List.Add();
            item->SetName(U16(Str(internet_address_get_name(A))));
            item->SetAddress(U16(Str(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(A)))));
        };
        for (int i = 0, n = parsed ? internet_address_list_length(parsed.get()) : 0; i < n; ++i) {
            InternetAddress* a = internet_address_list_get_address(parsed.get(), i);
            if (INTERNET_ADDRESS_IS_GROUP(a)) {
                InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a));
                for (int k = 0, m = members ? internet_address_list_length(members) : 0; k < m; ++k)
                    add(internet_address_list_get_address(members, k));
            } else {
                add(a);
            }
        }
        // Text GMime cannot read as addresses is read as ours.
        if (List.Count() == 0 && raw.find('@') != std::string::npos) List.SetEMailAddresses(U16(raw));
    };
    const auto item = [&](UnicodeStringView Name, TIdEMailAddressItem& Item) {
        TIdEMailAddressList list(nullptr);
        addresses(Name, list);
        Item.SetName(u"");
        Item.SetAddress(u"");
        if (list.Count() > 0) Item.Assign(list.GetItem(0));
    };

    addresses(u"From", FFromList);
    item(u"Sender", FSender);
    addresses(u"Reply-To", FReplyTo);
    addresses(u"To", FRecipients);
    addresses(u"Cc", FCCList);
    addresses(u"Bcc", FBccList);
    item(u"Disposition-Notification-To", FReceiptRecipient);
    FSubject = U16(Codecs::DecodeHeaderText(value(u"Subject")));
    FOrganization = U16(Codecs::DecodeHeaderText(value(u"Organization")));
    if (const auto date = Codecs::ParseDate(value(u"Date"))) FDate = *date;
    FMsgId = U16(BareMsgId(value(u"Message-ID")));
    FInReplyTo = U16(BareMsgId(value(u"In-Reply-To")));
    FReferences = U16(TrimView(value(u"References")));
    FNewsGroups.Clear();
    const std::string groups = value(u"Newsgroups");
    for (size_t at = 0; at <= groups.size();) {
        size_t comma = groups.find(',', at);
        if (comma == std::string::npos) comma = groups.size();
        if (const std::string_view g = TrimView(std::string_view(groups).substr(at, comma - at)); !g.empty()) FNewsGroups.Add(U16(g));
        at = comma + 1;
    }
    const std::string priority(TrimView(value(u"X-Priority")));
    FPriority = !priority.empty() && priority[0] >= '1' && priority[0] <= '5' ? static_cast<uint8_t>(priority[0] - '1') : uint8_t{mpNormal};

    const std::string contentType(TrimView(value(u"Content-Type")));
    CheckParsedHeader("Content-Type", contentType.size());
    FMIMEBoundary.Clear();
    FContentType = u"text/plain";
    FCharSet.clear();
    if (!contentType.empty())
        if (TGPtr<GMimeContentType> type{g_mime_content_type_parse(nullptr, contentType.c_str())}) {
            FContentType = U16(Take(g_mime_content_type_get_mime_type(type.get())));
            FCharSet = U16(Str(g_mime_content_type_get_parameter(type.get(), "charset")));
            const std::string boundary = Str(g_mime_content_type_get_parameter(type.get(), "boundary"));
            if (!boundary.empty() && g_mime_content_type_is_type(type.get(), "multipart", "*")) FMIMEBoundary.Push(U16(boundary), -1);
        }
    FContentTransferEncoding = U16(TrimView(value(u"Content-Transfer-Encoding")));
    FContentDisposition = U16(TrimView(value(u"Content-Disposition")));
    const bool mime = FHeaders.IndexOfHeader(u"MIME-Version") >= 0 || FHeaders.IndexOfHeader(u"Content-Type") >= 0;
    FEncoding = mime ? meMIME : mePlainText;
}

}  // namespace Platform::Mail
