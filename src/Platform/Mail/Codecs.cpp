// Transfer codecs, encoded words, parameters and dates over GMime, and the
// xxencode codec GMime lacks.
#include "Platform/Mail/Codecs.h"

#include <gmime/gmime.h>
#include <iconv.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "Rtl/DateTime.h"
#include "Rtl/Strings.h"

namespace Platform::Mail::Codecs {

namespace {

// The codec uses FState as a GMimeEncoding through reinterpret_cast, so a GMime whose structure
// outgrows this bound must stop the build rather than have the library write past its storage.
static_assert(sizeof(GMimeEncoding) <= 96);

// A character's position is its 6-bit value: '+' is 0, 'A' 12, 'a' 38, 'z' 63. The same table
// writes the length character, so a full line of 45 bytes begins with 'h'.
constexpr std::string_view XXAlphabet = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// The length a folded header line keeps to (RFC 5322 asks for 78 at most).
constexpr size_t FoldedLineLength = 78;
// Bytes per uuencoded or xxencoded line.
constexpr size_t UULineBytes = 45;

// Strings from GLib and GMime must go back through g_free, not delete.
struct TGFree {
    void operator()(void* P) const noexcept { g_free(P); }
};
using TGString = std::unique_ptr<char, TGFree>;

// Takes ownership of a GLib string and returns a copy; null becomes the empty string. The owner is
// set up before the copy, so the memory is freed even if copying throws.
std::string Take(char* P)
{
    TGString owned(P);
    return P ? std::string(P) : std::string();
}

// XXE and Identity fall to the default: Step and Finish handle both without GMime, so the value
// only serves to initialise the state.
GMimeContentEncoding GMimeKind(TTransfer Kind) noexcept
{
    switch (Kind) {
    case TTransfer::Base64: return GMIME_CONTENT_ENCODING_BASE64;
    case TTransfer::QuotedPrintable: return GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
    case TTransfer::UUE: return GMIME_CONTENT_ENCODING_UUENCODE;
    default: return GMIME_CONTENT_ENCODING_DEFAULT;
    }
}

int XXRank(unsigned char C) noexcept
{
    const size_t at = XXAlphabet.find(static_cast<char>(C));
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The mask folds '`' (0x60) onto 0, the same value as a blank, since encoders use either for zero.
// 'M' gives 0x4D - 0x20 = 45, the length of a full line.
int UURank(unsigned char C) noexcept { return C >= 0x20 && C <= 0x60 ? (C - 0x20) & 0x3F : -1; }

// A line of 4-character groups after a length character, each character
// ranked by Rank (-1: not in the alphabet).
std::optional<std::string> DecodeLine(std::string_view Line, int (*Rank)(unsigned char))
{
    while (!Line.empty() && (Line.back() == '\r' || Line.back() == '\n')) Line.remove_suffix(1);
    if (Line.empty()) return std::nullopt;
    const int n = Rank(static_cast<unsigned char>(Line[0]));
    if (n < 0) return std::nullopt;
    // Rounded up to whole groups: 45 bytes take 15 groups, 1 byte still takes one.
    const size_t groups = (static_cast<size_t>(n) + 2) / 3;
    // Characters after the last group are ignored, but a short line is refused. This is also what
    // turns away "end" in xxencoded text: 'e' ranks 42, which calls for 14 groups, or 57
    // characters.
    if (Line.size() < 1 + groups * 4) return std::nullopt;
    std::string out;
    out.reserve(groups * 3);
    for (size_t g = 0; g < groups; ++g) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            const int r = Rank(static_cast<unsigned char>(Line[1 + g * 4 + k]));
            if (r < 0) return std::nullopt;
            // Four 6-bit values make 24 bits, the first character highest, which are then written
            // as three bytes.
            v = v << 6 | static_cast<uint32_t>(r);
        }
        out += static_cast<char>(v >> 16);
        out += static_cast<char>(v >> 8 & 0xFF);
        out += static_cast<char>(v & 0xFF);
    }
    // Drops the padding of the last group: with a length of 1, three bytes were decoded and one is
    // kept. A length of 0 gives an empty string, which is a valid line and not a refusal.
    out.resize(static_cast<size_t>(n));
    return out;
}

// Bytes must number at most 63, as the count indexes the alphabet; the callers pass no more than
// 45. A last group short of three bytes is filled with zeros, which the length character lets the
// decoder drop: the single byte "A" (0x41) becomes "-EE++".
void EncodeXXLine(std::string_view Bytes, std::string& Out)
{
    Out += XXAlphabet[Bytes.size()];
    for (size_t i = 0; i < Bytes.size(); i += 3) {
        uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k)
            v = v << 8 | (i + k < Bytes.size() ? static_cast<unsigned char>(Bytes[i + k]) : 0u);
        for (int shift = 18; shift >= 0; shift -= 6) Out += XXAlphabet[v >> shift & 0x3F];
    }
    Out += '\n';
}

// TAB, CR and LF count as not printable, so text holding them gets encoded by the callers. Empty
// text passes.
bool IsPrintableAscii(std::string_view Text) noexcept
{
    for (const char c : Text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
    return true;
}

// Whether Text would read as holding an encoded word.
bool LooksEncoded(std::string_view Text) noexcept { return Text.find("=?") != std::string_view::npos; }

// Whether a run of non-blank characters is too long to be folded into lines
// of 78 characters.
bool HasLongWord(std::string_view Text) noexcept
{
    size_t run = 0;
    for (const char c : Text) {
        run = c == ' ' || c == '\t' ? 0 : run + 1;
        // A run of 76 still fits a folded line with its leading blank; the 77th character makes
        // the text need encoding.
        if (run > 76) return true;
    }
    return false;
}

}  // namespace

// Threads that arrive together wait until the first has finished. Functions that reach GMime call
// this themselves, or work on a codec whose constructor did, so callers need no start-up order.
void InitMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

TTransfer TransferOf(std::string_view Name) noexcept
{
    // Only Name is lowered, so the names compared with must be written in lower case. The
    // comparison does not depend on the locale.
    const auto same = [&](std::string_view B) {
        if (Name.size() != B.size()) return false;
        for (size_t i = 0; i < B.size(); ++i)
            if (g_ascii_tolower(Name[i]) != B[i]) return false;
        return true;
    };
    while (!Name.empty() && (Name.front() == ' ' || Name.front() == '\t')) Name.remove_prefix(1);
    while (!Name.empty() && (Name.back() == ' ' || Name.back() == '\t')) Name.remove_suffix(1);
    if (same("base64")) return TTransfer::Base64;
    if (same("quoted-printable")) return TTransfer::QuotedPrintable;
    if (same("x-uuencode") || same("uuencode") || same("x-uue")) return TTransfer::UUE;
    if (same("x-xxencode") || same("xxencode") || same("x-xxe")) return TTransfer::XXE;
    // Names such as 7bit, 8bit and binary, an empty name and an unknown one all end here, and the
    // codec then copies the data unchanged.
    return TTransfer::Identity;
}

TTransferCodec::TTransferCodec(TTransfer Kind, bool Encode) : FKind(Kind), FEncode(Encode)
{
    InitMime();
    auto* state = reinterpret_cast<GMimeEncoding*>(FState);
    if (Encode)
        g_mime_encoding_init_encode(state, GMimeKind(Kind));
    else
        g_mime_encoding_init_decode(state, GMimeKind(Kind));
}

// These kinds collect input in FPending and bypass GMime's streaming state. Uuencoding is not
// among them: there GMime does the line splitting itself.
bool TTransferCodec::ByLines() const noexcept
{
    return FKind == TTransfer::XXE || (FKind == TTransfer::UUE && !FEncode);
}

void TTransferCodec::DecodeLine(std::string_view Line, std::string& Out) const
{
    // "begin", "end" and other lines outside the alphabet are passed over.
    if (auto bytes = FKind == TTransfer::XXE ? DecodeXXLine(Line) : DecodeUULine(Line)) Out += *bytes;
}

// Input may be cut anywhere between calls: what does not yet make a whole unit waits in FPending
// or in GMime's state until a later Step or Finish. Output is appended, so what Out already holds
// is kept.
void TTransferCodec::Step(std::string_view In, std::string& Out)
{
    if (FKind == TTransfer::Identity) {
        Out.append(In);
        return;
    }
    if (ByLines()) {
        FPending.append(In);
        size_t used = 0;
        // Only full lines are written here, as a short line belongs at the end: of 100 bytes, 90
        // go out as two lines and 10 wait.
        if (FEncode) {
            for (; FPending.size() - used >= UULineBytes; used += UULineBytes)
                EncodeXXLine(std::string_view(FPending).substr(used, UULineBytes), Out);
        } else {
            for (size_t eol; (eol = FPending.find('\n', used)) != std::string::npos; used = eol + 1)
                DecodeLine(std::string_view(FPending).substr(used, eol - used), Out);
        }
        // Removed once after the loop, not line by line, so large input is not moved again and
        // again.
        FPending.erase(0, used);
        return;
    }
    auto* state = reinterpret_cast<GMimeEncoding*>(FState);
    const size_t at = Out.size();
    // GMime writes straight into the string, so it is first grown to the library's upper bound and
    // then cut to the count really written.
    Out.resize(at + g_mime_encoding_outlen(state, In.size()));
    const size_t n = g_mime_encoding_step(state, In.data(), In.size(), Out.data() + at);
    Out.resize(at + n);
}

// Must follow the last Step, or the tail is lost: a partial line in FPending, or the bits GMime
// still holds, such as the last base64 group with its padding.
void TTransferCodec::Finish(std::string& Out)
{
    if (FKind == TTransfer::Identity) return;
    if (ByLines()) {
        if (!FEncode) {
            // The last line may come without a line break. When nothing is pending the empty line
            // is refused by the decoder and adds nothing.
            DecodeLine(FPending, Out);
        } else {
            if (!FPending.empty()) EncodeXXLine(FPending, Out);
            // A line of length 0 ends the data, even when there was none. The "begin" and "end"
            // lines are not written here.
            Out += "+\n";
        }
        FPending.clear();
        return;
    }
    auto* state = reinterpret_cast<GMimeEncoding*>(FState);
    const size_t at = Out.size();
    Out.resize(at + g_mime_encoding_outlen(state, 0));
    const size_t n = g_mime_encoding_flush(state, nullptr, 0, Out.data() + at);
    Out.resize(at + n);
}

std::string Encode(TTransfer Kind, std::string_view In)
{
    TTransferCodec codec(Kind, true);
    std::string out;
    codec.Step(In, out);
    codec.Finish(out);
    return out;
}

std::string Decode(TTransfer Kind, std::string_view In)
{
    TTransferCodec codec(Kind, false);
    std::string out;
    codec.Step(In, out);
    codec.Finish(out);
    return out;
}

std::optional<std::string> DecodeXXLine(std::string_view Line) { return DecodeLine(Line, XXRank); }

std::optional<std::string> DecodeUULine(std::string_view Line)
{
    // Checked here, decoded by GMime.
    if (!DecodeLine(Line, UURank)) return std::nullopt;
    InitMime();
    std::string in(Line);
    in += '\n';
    // Decoding turns four characters into three bytes, so the input's size is room enough.
    std::string out(in.size(), '\0');
    // Tells GMime that the "begin" line is already behind it; this line is decoded on its own.
    int state = GMIME_UUDECODE_STATE_BEGIN;
    guint32 save = 0;
    const size_t n = g_mime_encoding_uudecode_step(reinterpret_cast<const unsigned char*>(in.data()), in.size(),
                                                   reinterpret_cast<unsigned char*>(out.data()), &state, &save);
    out.resize(n);
    return out;
}

std::string EncodeHeaderText(std::string_view Text)
{
    // Plain text goes out as it is. Text that merely contains "=?" is encoded as well, so that a
    // reader gets it back literally instead of decoding it.
    if (IsPrintableAscii(Text) && !LooksEncoded(Text) && !HasLongWord(Text)) return std::string(Text);
    // "Q" words: no padding, so a decoder that joins neighbouring words
    // before decoding reads them right. At most 52 characters between
    // "=?UTF-8?Q?" and "?=" (64 in all, which fits a folded line after a
    // header name); a character's bytes stay in one word.
    static constexpr char Hex[] = "0123456789ABCDEF";
    constexpr size_t Payload = 52;
    std::string out, word;
    // Ends the current word, if there is one. The blank put between two words gives a place to
    // fold, and decoders drop it between neighbouring encoded words, so real blanks have to travel
    // inside the words.
    const auto close = [&] {
        if (word.empty()) return;
        if (!out.empty()) out += ' ';
        out += "=?UTF-8?Q?" + word + "?=";
        word.clear();
    };
    for (size_t at = 0; at < Text.size();) {
        // Takes the UTF-8 continuation bytes (10xxxxxx) along with their lead byte, at most 4
        // bytes in all, so malformed input cannot grow a piece without limit.
        size_t end = at + 1;
        while (end < Text.size() && (static_cast<unsigned char>(Text[end]) & 0xC0) == 0x80 && end - at < 4) ++end;
        std::string piece;
        for (size_t k = at; k < end; ++k) {
            const auto c = static_cast<unsigned char>(Text[k]);
            // '_' stands for a blank, so a real underscore is not among the characters kept and
            // goes out as "=5F".
            if (c == ' ')
                piece += '_';
            else if (g_ascii_isalnum(c) || (c && std::strchr("!*+-/", c)))
                piece += static_cast<char>(c);
            else
                piece += {'=', Hex[c >> 4], Hex[c & 15]};
        }
        // Tested before the piece is added, so a character is never split. Characters of three
        // bytes take 9 places each: five make 45, and the sixth would make 54, so it opens a new
        // word.
        if (word.size() + piece.size() > Payload) close();
        word += piece;
        at = end;
    }
    close();
    return out;
}

std::string DecodeHeaderText(std::string_view Raw)
{
    // ASCII without an encoded word decodes to itself; GMime would spend a
    // word structure on each of its words.
    bool plain = Raw.find("=?") == std::string_view::npos;
    for (size_t i = 0; plain && i < Raw.size(); ++i) plain = static_cast<unsigned char>(Raw[i]) < 0x80;
    if (plain) return std::string(Raw);
    InitMime();
    return Take(g_mime_utils_header_decode_text(nullptr, std::string(Raw).c_str()));
}

// Decodes only when Raw consists of nothing but well-formed encoded words and blanks; a single
// plain word among them gives nullopt, as do empty or blank input.
std::optional<std::string> DecodeEncodedWords(std::string_view Raw)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t words = 0;
    for (size_t at = 0; at < Raw.size();) {
        if (blank(Raw[at])) {
            ++at;
            continue;
        }
        // "=?" charset "?" Q or B "?" text "?=", none of them holding a blank or '?'.
        size_t end = at;
        while (end < Raw.size() && !blank(Raw[end])) ++end;
        const std::string_view word = Raw.substr(at, end - at);
        const size_t charsetEnd = word.size() > 2 ? word.find('?', 2) : std::string_view::npos;
        if (!word.starts_with("=?") || !word.ends_with("?=") || charsetEnd == std::string_view::npos || charsetEnd == 2 ||
            charsetEnd + 3 > word.size() - 2 || std::strchr("QqBb", word[charsetEnd + 1]) == nullptr ||
            word[charsetEnd + 2] != '?' || word.substr(charsetEnd + 3, word.size() - 2 - (charsetEnd + 3)).find('?') != std::string_view::npos)
            return std::nullopt;
        ++words;
        at = end;
    }
    if (words == 0) return std::nullopt;
    std::string text = DecodeHeaderText(Raw);
    // Looked for after decoding, because a word such as "=?UTF-8?Q?=0D=0A?=" shows its line break
    // only then. TAB is let through.
    for (const char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return std::nullopt;
    return text;
}

std::string DecodeHeaderPhrase(std::string_view Raw)
{
    InitMime();
    return Take(g_mime_utils_header_decode_phrase(nullptr, std::string(Raw).c_str()));
}

// Picks the simplest form that fits: a quoted string for printable ASCII, else one percent-encoded
// value, and numbered continuations when the line would be too long. Whole keeps the value in one
// parameter whatever its length.
std::string EncodeParameter(std::string_view Name, std::string_view Value, bool Whole)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    // One character's bytes (a UTF-8 sequence, at most 4 bytes) as RFC 2231 writes them.
    const auto encodeAt = [&](size_t& At, std::string& Out) {
        size_t end = At + 1;
        while (end < Value.size() && (static_cast<unsigned char>(Value[end]) & 0xC0) == 0x80 && end - At < 4) ++end;
        for (; At < end; ++At) {
            const auto c = static_cast<unsigned char>(Value[At]);
            // '%', ''' and '*' are missing from the list because they have a meaning of their own
            // in this syntax. The test of c keeps a NUL byte from matching the end of the string
            // that strchr searches.
            if (g_ascii_isalnum(c) || (c && std::strchr("!#$&+-.^_`|~", c))) {
                Out += static_cast<char>(c);
            } else {
                Out += '%';
                Out += Hex[c >> 4];
                Out += Hex[c & 15];
            }
        }
    };
    std::string out(Name);
    if (IsPrintableAscii(Value)) {
        out += "=\"";
        for (const char c : Value) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    } else {
        out += "*=utf-8''";
        for (size_t at = 0; at < Value.size();) encodeAt(at, out);
    }
    // " name=value;" on a line of its own.
    if (Whole || out.size() + 2 <= FoldedLineLength) return out;
    // Continuations in the encoded form, which holds no blank, so a line is
    // folded only between them; each is one line, a character's bytes stay
    // in one.
    out.clear();
    std::string piece;
    // For "filename" and twenty characters of three bytes (9 places each), the first prefix takes
    // 19 places and leaves 57, room for 6; later prefixes take 12 and leave 64, room for 7. The
    // result is three pieces of 6, 7 and 7.
    for (size_t at = 0, n = 0; at < Value.size(); ++n) {
        if (n) out += "; ";
        const size_t start = out.size();
        out.append(Name).append("*").append(std::to_string(n)).append(n ? "*=" : "*=utf-8''");
        // The first character is taken even if it does not fit, so every piece moves forward and
        // the loop ends however long the name is.
        for (bool first = true; at < Value.size(); first = false) {
            piece.clear();
            // Encoded from a copy of the position: when the piece does not fit, at still points to
            // the character and the next continuation begins with it.
            size_t next = at;
            encodeAt(next, piece);
            if (!first && out.size() - start + piece.size() + 2 > FoldedLineLength) break;
            out += piece;
            at = next;
        }
    }
    return out;
}

std::string ParameterOf(std::string_view HeaderValue, std::string_view Name)
{
    InitMime();
    // Any value of the form "token; parameters" parses as a disposition does.
    GMimeContentDisposition* value = g_mime_content_disposition_parse(nullptr, std::string(HeaderValue).c_str());
    if (!value) return {};
    const char* text = g_mime_content_disposition_get_parameter(value, std::string(Name).c_str());
    // The text belongs to the parsed value, so it is copied before the unref. A missing parameter
    // and an empty one both come back as "".
    std::string out = text ? text : "";
    g_object_unref(value);
    return out;
}

std::u16string BareFileName(std::string_view Name)
{
    std::u16string bare;
    for (const char16_t c : Rtl::FromUtf8(Name)) {
        // Control characters go before the final test for "." and "..", so a name that becomes
        // ".." only by losing one is caught too.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
        // Both separators count on every platform: "C:\dir\a.txt" and "dir/a.txt" give "a.txt",
        // and a name that ends in a separator gives the empty string.
        if (c == u'/' || c == u'\\')
            bare.clear();
        else
            bare += c;
    }
    return bare == u"." || bare == u".." ? std::u16string() : bare;
}

std::string FormatDate(double LocalDateTime)
{
    InitMime();
    uint16_t y, mo, d, h, mi, s, ms;
    Rtl::DecodeDateTime(LocalDateTime, y, mo, d, h, mi, s, ms);
    // The offset of local time from UTC at that moment, in whole minutes.
    int32_t offset = 0;
    // The difference is a fraction of a day and seldom exact in binary, so it is rounded, not cut:
    // two hours ahead is 2/24, which gives 120 minutes and "+0200". If the conversion fails the
    // offset stays 0.
    if (double utc; Rtl::TryLocalToUtc(LocalDateTime, utc))
        offset = static_cast<int32_t>(std::lround((LocalDateTime - utc) * Rtl::MinsPerHour * Rtl::HoursPerDay));
    GTimeZone* zone = g_time_zone_new_offset(offset * 60);
    GDateTime* date = g_date_time_new(zone, y, mo, d, h, mi, s);
    g_time_zone_unref(zone);
    // GLib returns null for a date it cannot represent; the caller then gets an empty string.
    if (!date) return {};
    std::string text = Take(g_mime_utils_header_format_date(date));
    g_date_time_unref(date);
    return text;
}

std::optional<double> ParseDate(std::string_view Text)
{
    InitMime();
    GDateTime* date = g_mime_utils_header_decode_date(std::string(Text).c_str());
    if (!date) return std::nullopt;
    // Seconds become days: noon UTC on 1 January 1970 is 43200 seconds, so UnixDateDelta + 0.5.
    const double utc = Rtl::UnixDateDelta +
                       (static_cast<double>(g_date_time_to_unix(date)) + g_date_time_get_microsecond(date) / 1e6) / 86400.0;
    g_date_time_unref(date);
    double local;
    if (Rtl::TryUtcToLocal(utc, local)) return local;
    // Without a local equivalent the UTC time is returned, and the caller is not told the
    // difference.
    return utc;
}

// The strict direction: nullopt for a charset iconv does not know and for text it cannot convert,
// so a caller can choose another charset instead of losing characters.
std::optional<std::string> FromUtf8To(std::string_view Charset, std::string_view Text)
{
    InitMime();
    const std::string charset(Charset);
    iconv_t cd = g_mime_iconv_open(charset.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::optional<std::string> result;
    // iconv by hand: g_mime_iconv_strndup would not tell a failed conversion.
    std::string out;
    char buffer[4096];
    char* in = const_cast<char*>(Text.data());
    size_t inLeft = Text.size();
    for (;;) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t r = iconv(cd, inLeft ? &in : nullptr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (r != static_cast<size_t>(-1)) {
            if (!inLeft) {
                result = std::move(out);
                break;
            }
            continue;
        }
        // A full buffer is no failure: its content was already appended and the next round goes on
        // from where iconv stopped. 10000 ASCII bytes into a single-byte charset take rounds of
        // 4096, 4096 and 1808. Any other error leaves result empty.
        if (errno != E2BIG) break;
    }
    g_mime_iconv_close(cd);
    return result;
}

// The lenient direction: it reports no failure but hands the bytes back unchanged when the charset
// is empty or unknown or the conversion yields null. The result is therefore not sure to be valid
// UTF-8.
std::string ToUtf8From(std::string_view Charset, std::string_view Bytes)
{
    if (Charset.empty()) return std::string(Bytes);
    InitMime();
    const std::string charset(Charset);
    const char* canon = g_mime_charset_canon_name(charset.c_str());
    if (!canon || !g_ascii_strcasecmp(canon, "utf-8") || !g_ascii_strcasecmp(canon, "us-ascii")) return std::string(Bytes);
    iconv_t cd = g_mime_iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(Bytes);
    char* converted = g_mime_iconv_strndup(cd, Bytes.data(), Bytes.size());
    g_mime_iconv_close(cd);
    // Null is tested before Take, which would turn it into an empty string and lose the text.
    return converted ? Take(converted) : std::string(Bytes);
}

}  // namespace Platform::Mail::Codecs
