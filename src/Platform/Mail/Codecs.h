// The codecs of the message's text form: transfer encodings (base64,
// quoted-printable, uuencode from GMime, xxencode of our own) working in
// steps so that large contents pass in pieces, encoded words for header
// texts, RFC 2231 parameters, the bare file names parts take from them and
// RFC 5322 dates. Texts here are UTF-8.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Mail::Codecs {

// Makes GMime ready; once per process, from any thread.
void InitMime();

enum class TTransfer : uint8_t { Identity, Base64, QuotedPrintable, UUE, XXE };

// The transfer encoding a Content-Transfer-Encoding value names; Identity
// for 7bit, 8bit, binary, '' and names it does not know.
TTransfer TransferOf(std::string_view Name) noexcept;

// One encoding or decoding pass. Encoders put out lines ending in LF (the
// uuencode and xxencode ones only the data lines and the closing empty
// line, without "begin" and "end"); decoders skip what their alphabet
// does not hold (the uuencode and xxencode ones whole lines, so "begin"
// and "end" lines may come with the data).
class TTransferCodec {
public:
    TTransferCodec(TTransfer Kind, bool Encode);
    // Appends the output for In to Out.
    void Step(std::string_view In, std::string& Out);
    // Appends what is left once all input was given.
    void Finish(std::string& Out);

private:
    // xxencoding, and uudecoding (which skips what is outside the data lines), go line by line.
    bool ByLines() const noexcept;
    void DecodeLine(std::string_view Line, std::string& Out) const;

    TTransfer FKind;
    bool FEncode;
    // GMime's state (GMimeEncoding), kept opaque here.
    alignas(8) unsigned char FState[96];
    std::string FPending;   // bytes short of a full line
};

// Whole-buffer forms of the above.
std::string Encode(TTransfer Kind, std::string_view In);
std::string Decode(TTransfer Kind, std::string_view In);

// One line of xxencoded data (without its line end): its bytes, or nothing
// when the line does not hold a whole xxencoded line. The same for
// uuencoded lines.
std::optional<std::string> DecodeXXLine(std::string_view Line);
std::optional<std::string> DecodeUULine(std::string_view Line);

// A header text as it may be written: itself when every character is
// printable ASCII (and holds nothing that reads as an encoded word nor a
// word too long to fold), else
// UTF-8 "Q" encoded words of at most 64 characters joined by blanks, so a
// line break or NUL never reaches the header.
std::string EncodeHeaderText(std::string_view Text);
// Decodes the encoded words of a header text (unstructured) or phrase.
std::string DecodeHeaderText(std::string_view Raw);
std::string DecodeHeaderPhrase(std::string_view Raw);
// The text of a header value made of encoded words alone (blanks between
// them), as EncodeHeaderText writes one; nothing for any other value, and
// for a text holding a control character other than TAB.
std::optional<std::string> DecodeEncodedWords(std::string_view Raw);

// name="value" with quoting, or name*=utf-8''%XX... (RFC 2231) for a value
// outside printable ASCII. Unless Whole, a parameter too long for a folded
// line of 78 characters becomes RFC 2231 continuations in the encoded form
// (name*0*=utf-8''...; name*1*=...), each fitting such a line.
std::string EncodeParameter(std::string_view Name, std::string_view Value, bool Whole = false);
// The text of the parameter Name of a header value ("type; name=value"):
// quoted, RFC 2231 encoded and continued forms read; '' when it is not there.
std::string ParameterOf(std::string_view HeaderValue, std::string_view Name);
// A part's file name from its headers (UTF-8) as a bare name, in UTF-16:
// control characters go, then everything up to the last separator of
// either kind; "." and ".." give ''. Every part made from headers, loaded
// or made by a script, takes its name through this; its headers keep the
// name as it came.
std::u16string BareFileName(std::string_view Name);

// The RFC 5322 text of a local date-time with its offset from UTC; the
// caller has checked that the date lies in years 1 to 9999.
std::string FormatDate(double LocalDateTime);
// A date text as local date-time, nothing when it does not parse.
std::optional<double> ParseDate(std::string_view Text);

// Charset conversion to UTF-8; text in a charset iconv does not know, or
// that does not convert, is taken as UTF-8.
std::string ToUtf8From(std::string_view Charset, std::string_view Bytes);
// UTF-8 text in another charset; nothing when iconv does not know it or a
// character has no place in it.
std::optional<std::string> FromUtf8To(std::string_view Charset, std::string_view Text);

}  // namespace Platform::Mail::Codecs
