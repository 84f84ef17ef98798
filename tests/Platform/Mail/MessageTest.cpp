// The message: codec vectors, header generation, saving and loading in MIME
// and plain text, the safe forms of header fields, date checks, ownership
// of the message's objects and malformed input.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "Platform/Mail/Codecs.h"
#include "Platform/Mail/Mail.h"
#include "support/Raised.h"
#include "support/ThreadCpu.h"
#include "support/ReadFile.h"
#include "Rtl/DateTime.h"
#include "Rtl/Strings.h"
#include "support/TimeZone.h"

using namespace Platform::Mail;
using Codecs::TTransfer;
using TestSupport::RaisedMessage;
using TestSupport::U8;

namespace fs = std::filesystem;

namespace {

// The literals of this file are UTF-8, while the mail classes take UTF-16.
Rtl::UnicodeString U16(std::string_view S) { return Rtl::FromUtf8(S); }

// Gives the bytes SaveToStream writes. The length comes from the stream, so NUL bytes in the text
// do not cut it short.
std::string Saved(TIdMessage& Msg, bool HeadersOnly = false)
{
    Rtl::TMemoryStream stream;
    Msg.SaveToStream(&stream, HeadersOnly);
    return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.DataSize()));
}

void Load(TIdMessage& Msg, std::string_view Text, bool HeadersOnly = false)
{
    Rtl::TMemoryStream stream;
    stream.WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
    // Writing leaves the position behind the last byte. It goes back to the start so that the load
    // finds the text before it.
    stream.SetPosition(0);
    Msg.LoadFromStream(&stream, HeadersOnly);
}

// Copies the lines into a vector, so that a body compares with an expected list in one check and a
// failure prints both.
std::vector<std::string> Lines(const Rtl::TStrings& S)
{
    std::vector<std::string> r;
    for (int32_t i = 0; i < S.Count(); ++i) r.push_back(U8(S.Strings(i)));
    return r;
}

// The text's lines split at CR LF; false when a bare CR or LF is found.
bool SplitCrLf(std::string_view Text, std::vector<std::string>& Out)
{
    for (size_t at = 0; at < Text.size();) {
        const size_t eol = Text.find("\r\n", at);
        // A rest without CR LF fails, so a text has to end with a line end: "a\r\nb" gives false
        // after "a" was added. An empty text gives true and no lines.
        if (eol == std::string_view::npos) return false;
        const std::string_view line = Text.substr(at, eol - at);
        // The search stops at the first CR LF pair, so a lone CR or LF can only lie before it:
        // "a\rb\r\n" yields the line "a\rb", which is refused here.
        if (line.find_first_of("\r\n") != std::string_view::npos) return false;
        // Lines are appended and Out is not cleared, so callers pass an empty vector.
        Out.emplace_back(line);
        at = eol + 2;
    }
    return true;
}

// Counts the places where a line begins with Prefix. A prefix that ends in CR LF pins the whole
// line, as the checks of complete headers below do.
size_t CountLinesStarting(std::string_view Text, std::string_view Prefix)
{
    // The first line has no line feed before it, so the search below cannot find it and it is
    // counted apart.
    size_t n = Text.substr(0, Prefix.size()) == Prefix ? 1 : 0;
    // The step goes one past the line feed just found, so that the next line is still seen when it
    // starts with the prefix too.
    for (size_t at = 0; (at = Text.find(std::string("\n") + std::string(Prefix), at)) != std::string_view::npos; ++at) ++n;
    return n;
}

// Test data that holds every byte value. 7 is odd, so 256 bytes in a row that start at a multiple
// of 256 run through all values; i / 256 shifts each such block by one, so that blocks differ.
// Byte 1 is 7, and byte 256 is 1792 + 1 cut to eight bits, which is 1.
std::string Bytes(size_t N)
{
    std::string s(N, '\0');
    for (size_t i = 0; i < N; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return s;
}

// A directory of its own for one test, removed with all it holds when the object goes out of
// scope, also when an ASSERT leaves the test early.
struct TTempDir {
    fs::path Dir;
    TTempDir()
    {
        // mkdtemp writes the name it chose over the six X characters, so it needs a string that
        // can be changed.
        std::string pattern = (fs::temp_directory_path() / "tl-message-XXXXXX").string();
        Dir = ::mkdtemp(pattern.data());
    }
    ~TTempDir() { fs::remove_all(Dir); }
};

const char* const SubjectText = "Grüße aus Köln — ünïcödé";
const char* const NameText = "Jörg Müller";

// A message with every header field, a preamble, a quoted-printable text part and a binary attachment.
void Compose(TIdMessage& M, const std::string& Attachment)
{
    M.SetUseNowForDate(false);
    // A fixed date without a fraction of a second. The Date header holds whole seconds, so this
    // value can come back exactly.
    M.SetDate(Rtl::EncodeDateTime(2026, 12, 14, 7, 17, 12, 0));
    // Set first and then overwritten by the name and the address below; x@y must not turn up in
    // any result.
    M.From().SetText(u"x@y");
    M.From().SetName(U16(NameText));
    M.From().SetAddress(u"j@x.org");
    M.Recipients().SetEMailAddresses(u"\"Doe, J\" <d@y.org>, b@c.net");
    M.CCList().SetEMailAddresses(u"cc@x.org");
    M.BccList().SetEMailAddresses(u"Hidden <bcc@x.org>");
    M.ReplyTo().SetEMailAddresses(u"r@x.org");
    M.Sender().SetAddress(u"s@x.org");
    M.ReceiptRecipient().SetAddress(u"rr@x.org");
    M.SetSubject(U16(SubjectText));
    M.SetOrganization(u"Ørg");
    M.SetMsgId(u"id1@x.org");
    M.SetInReplyTo(u"id0@x.org");
    M.SetReferences(u"<a@x> <b@x>");
    M.NewsGroups().Add(u"comp.a");
    M.NewsGroups().Add(u"comp.b");
    M.SetPriority(mpHigh);
    // Where the body goes depends on the encoding: a MIME message with parts writes it as the
    // preamble, and plain text puts it in front of the text part's lines.
    M.Body().Add(u"This is the preamble.");
    M.ExtraHeaders().Add(u"X-Extra: yes");
    // A part joins the collection it is constructed with, so the message has it from here on and
    // nothing in the tests deletes it.
    auto* text = new TIdText(&M.MessageParts());
    text->Body().Add(u"Hällo, wörld = 1");
    text->Body().Add(u"");
    // A line of 136 characters that ends in a blank: quoted-printable has to break it softly and
    // to encode the last blank, or the round trip would change it.
    text->Body().Add(U16(std::string(120, 'x') + " trailing blank "));
    auto* attachment = new TIdAttachment(&M.MessageParts());
    // A blank and a letter outside ASCII in one name, so a plain quoted parameter cannot carry it.
    attachment->SetFileName(U16("données €.bin"));
    attachment->SetContent(Attachment);
}

// ---- codecs --------------------------------------------------------------------------------------

TEST(MessageCodecs, TransferEncodingsMatchTheRfcVectorsAndDecodeLeniently)
{
    // The encoders may end their output with a line feed, which the RFC vectors do not have.
    const auto strip = [](std::string S) {
        while (!S.empty() && S.back() == '\n') S.pop_back();
        return S;
    };
    // RFC 4648, section 10.
    const std::pair<const char*, const char*> base64[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                          {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                          {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : base64) {
        EXPECT_EQ(strip(Codecs::Encode(TTransfer::Base64, plain)), encoded);
        EXPECT_EQ(Codecs::Decode(TTransfer::Base64, encoded), plain);
    }
    // Characters outside the alphabet are skipped.
    EXPECT_EQ(Codecs::Decode(TTransfer::Base64, "AAEC!!\r\n/w=="), std::string("\x00\x01\x02\xFF", 4));

    // RFC 2045, section 6.7: soft line breaks, "=" and 8-bit octets, blanks before a line end.
    EXPECT_EQ(Codecs::Decode(TTransfer::QuotedPrintable, "Now's the time =\r\nfor all folk to come=\r\n to the aid of their country."),
              "Now's the time for all folk to come to the aid of their country.");
    EXPECT_EQ(strip(Codecs::Encode(TTransfer::QuotedPrintable, "a=b \xE9\n")), "a=3Db =E9");
    // A blank before a line end could be lost on the way, so it is written as =20.
    EXPECT_EQ(strip(Codecs::Encode(TTransfer::QuotedPrintable, "end \n")), "end=20");
    const std::string longLine(200, 'q');
    const std::string qp = Codecs::Encode(TTransfer::QuotedPrintable, longLine + "\n");
    // Measures every output line, the "=" of a soft break included, against the 76 characters
    // quoted-printable allows. The loop ends when no further line feed is found.
    for (size_t at = 0, eol; (eol = qp.find('\n', at)) != std::string::npos; at = eol + 1) EXPECT_LE(eol - at, 76u);
    // The soft breaks must vanish again, so that the 200 letters come back as one line.
    EXPECT_EQ(Codecs::Decode(TTransfer::QuotedPrintable, qp), longLine + "\n");

    // uuencode and xxencode of "Cat", then every byte value through both.
    EXPECT_EQ(Codecs::Encode(TTransfer::UUE, "Cat"), "#0V%T\n`\n");
    // "Cat" is split into the six-bit values 16, 54, 5 and 52. Uuencode adds 32 to each, which
    // gives 0V%T, with '#' for the length 3 in front. Xxencode looks the same values up in its own
    // alphabet, which gives Eq3o, with '1' for the length.
    EXPECT_EQ(Codecs::Encode(TTransfer::XXE, "Cat"), "1Eq3o\n+\n");
    EXPECT_EQ(Codecs::DecodeUULine("#0V%T"), "Cat");
    EXPECT_EQ(Codecs::DecodeXXLine("1Eq3o"), "Cat");
    // A line that cannot be an encoded one gives no value instead of a part of one. 'h' is 104,
    // and less 32 that is 72, more than six bits hold.
    EXPECT_FALSE(Codecs::DecodeUULine("hello"));
    // The first character promises three bytes, but two of the four characters they need are
    // there.
    EXPECT_FALSE(Codecs::DecodeXXLine("1Eq"));
    // 1000 is 333 times 3 and one over, so the last group is incomplete and the padding of each
    // encoding is used too.
    const std::string all = Bytes(1000);
    for (const TTransfer kind : {TTransfer::UUE, TTransfer::XXE, TTransfer::Base64, TTransfer::QuotedPrintable}) {
        const std::string encoded = Codecs::Encode(kind, all);
        // The uuencode decoder starts after a "begin" line.
        EXPECT_EQ(Codecs::Decode(kind, kind == TTransfer::UUE ? "begin 644 x\n" + encoded + "end\n" : encoded), all)
            << static_cast<int>(kind);
    }
}

TEST(MessageCodecs, HeaderTextsParametersAndDates)
{
    // Text that needs no encoding goes out as it is, so ordinary headers stay readable.
    EXPECT_EQ(Codecs::EncodeHeaderText("Plain subject"), "Plain subject");
    // NUL never reaches the header (C strings behind the decoder cannot give it back).
    EXPECT_EQ(Codecs::EncodeHeaderText(std::string("nul\0in", 6)).find('\0'), std::string::npos);
    // Texts that must not go out bare: one with a line break, one that looks like an encoded word
    // and would be decoded by the reader, a word too long for one line, one letter outside ASCII
    // between long runs of ASCII, and 120 letters of two and three bytes in turn.
    const std::string texts[] = {"a\r\nBcc: x@y", "=?utf-8?q?looks_encoded?=", std::string(300, 'w'),
                                 std::string(100, 'x') + "€" + std::string(60, 'y'), [] {
                                     std::string s;
                                     for (int i = 0; i < 60; ++i) s += "ü€";
                                     return s;
                                 }()};
    for (const std::string& text : texts) {
        const std::string encoded = Codecs::EncodeHeaderText(text);
        EXPECT_EQ(encoded.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << text;
        // Walks the words between blanks. RFC 2047 allows 75 characters for an encoded word, its
        // markers included, so a long text has to be split over several.
        for (size_t at = 0; at < encoded.size();) {
            size_t end = encoded.find(' ', at);
            if (end == std::string::npos) end = encoded.size();
            EXPECT_LE(end - at, 75u) << encoded;
            at = end + 1;
        }
        // The blanks between neighbouring encoded words are not part of the text, and no letter
        // may be lost where two words meet.
        EXPECT_EQ(Codecs::DecodeHeaderText(encoded), text);
    }
    // An encoded word without its end stays as it came.
    EXPECT_EQ(Codecs::DecodeHeaderText("=?utf-8?b?SGk"), "=?utf-8?b?SGk");

    // ASCII stays in a quoted string, with a backslash before each inner quote.
    EXPECT_EQ(Codecs::EncodeParameter("filename", "a \"b\".txt"), "filename=\"a \\\"b\\\".txt\"");
    // Other text takes the RFC 2231 form: the charset, then the UTF-8 bytes with percent signs.
    // The euro sign becomes E2 82 AC and the blank 20.
    EXPECT_EQ(Codecs::EncodeParameter("filename", "€ 1.bin"), "filename*=utf-8''%E2%82%AC%201.bin");
    // Too long for a line of its own: continuations, read back whole; a boundary stays whole.
    const std::string longName = std::string(100, 'n') + " €";
    const std::string continued = Codecs::EncodeParameter("filename", longName);
    // The number counts the pieces and the star after it marks a piece with percent signs. The
    // charset stands in piece 0 alone; the next piece here is plain ASCII and has no second star.
    EXPECT_EQ(continued.substr(0, 20), "filename*0*=utf-8''n") << continued;
    EXPECT_NE(continued.find("; filename*1*=n"), std::string::npos) << continued;
    EXPECT_EQ(Codecs::ParameterOf("attachment; " + continued, "filename"), longName);
    // The last argument forbids splitting, so the value stays in one quoted string however long it
    // is.
    EXPECT_EQ(Codecs::EncodeParameter("boundary", std::string(100, 'b'), true), "boundary=\"" + std::string(100, 'b') + "\"");

    // In a POSIX zone text the sign is turned round: CET-1 lies one hour ahead of UTC, which the
    // header shows as +0100.
    TestSupport::InZone("CET-1", [] {
        const double date = Rtl::EncodeDateTime(2026, 12, 14, 7, 17, 12, 0);
        EXPECT_EQ(Codecs::FormatDate(date), "Mon, 14 Dec 2026 07:17:12 +0100");
        // ParseDate gives local time: 06:17:12 at +0000 is 07:17:12 in this zone, the value that
        // was formatted above.
        EXPECT_EQ(Codecs::ParseDate("Mon, 14 Dec 2026 06:17:12 +0000"), date);
        // Cuts out the day, month and year, and so leaves out the weekday and the offset. The year
        // has to be padded to four digits.
        EXPECT_EQ(Codecs::FormatDate(Rtl::EncodeDateTime(1, 1, 1, 0, 0, 0, 0)).substr(5, 11), "01 Jan 0001");
    });
    EXPECT_FALSE(Codecs::ParseDate("not a date"));
}

// ---- generation ----------------------------------------------------------------------------------

TEST(MessageGenerate, HeaderOrderPriorityAndPartCounts)
{
    TIdMessage m(nullptr);
    Compose(m, "abc");
    m.Headers().Add(u"Subject: stale");   // a generated field: the field wins
    m.Headers().Add(u"X-Other: 1");
    // The parts are counted when the header is generated, so the text part added by Compose does
    // not show yet.
    EXPECT_EQ(m.MessageParts().TextPartCount(), 0);
    TestSupport::InZone("UTC0", [&] { m.GenerateHeader(); });
    EXPECT_EQ(m.MessageParts().TextPartCount(), 1);
    EXPECT_EQ(m.MessageParts().AttachmentCount(), 1);
    std::vector<std::string> names;
    const TIdHeaderList& h = m.LastGeneratedHeaders();
    // Lines without a name, such as the further lines of a folded header, are passed over, so a
    // header counts once however many lines it takes.
    for (int32_t i = 0; i < h.Count(); ++i)
        if (auto n = h.HeaderName(i); !n.empty()) names.push_back(U8(n));
    // The order is part of the check. The fields come first, then what was added to Headers, then
    // ExtraHeaders; Subject stands once, although a second one was added to Headers.
    const std::vector<std::string> expected = {"From", "Sender", "Reply-To", "To", "Cc", "Bcc", "Subject", "Date",
                                               "Message-ID", "In-Reply-To", "References", "Organization", "Newsgroups",
                                               "Disposition-Notification-To", "X-Priority", "MIME-Version",
                                               "Content-Type", "X-Other", "X-Extra"};
    EXPECT_EQ(names, expected);
    // The id was set without angle brackets; the header form adds them.
    EXPECT_EQ(U8(h.HeaderValue(u"Message-ID")), "<id1@x.org>");
    EXPECT_EQ(U8(h.HeaderValue(u"Newsgroups")), "comp.a,comp.b");
    EXPECT_EQ(U8(h.HeaderValue(u"Date")), "Mon, 14 Dec 2026 07:17:12 +0000");
    // The boundary comes from the stack, pushed once and used again.
    ASSERT_EQ(m.MIMEBoundary().Count(), 1);
    EXPECT_NE(U8(h.HeaderValue(u"Content-Type")).find(U8(m.MIMEBoundary().Boundary())), std::string::npos);
    // Generating twice must not push a second boundary, or a header and a text made at different
    // times would not fit together.
    m.GenerateHeader();
    EXPECT_EQ(m.MIMEBoundary().Count(), 1);

    // Normal priority and a value outside the enumeration write no X-Priority header. The field
    // still reads back as it was set, 200 included.
    const std::pair<uint8_t, const char*> priorities[] = {{mpHighest, "1"}, {mpHigh, "2"}, {mpNormal, ""},
                                                          {mpLow, "4"},     {mpLowest, "5"}, {200, ""}};
    for (const auto& [priority, header] : priorities) {
        m.SetPriority(priority);
        m.GenerateHeader();
        EXPECT_EQ(U8(m.LastGeneratedHeaders().HeaderValue(u"X-Priority")), header) << int(priority);
        EXPECT_EQ(m.Priority(), priority);
    }
    // Without parts: the content type with its charset, UTF-8 by default.
    TIdMessage plain(nullptr);
    plain.Body().Add(u"hi");
    plain.SetEncoding(9);   // outside the enumeration: as meDefault
    plain.GenerateHeader();
    EXPECT_EQ(U8(plain.LastGeneratedHeaders().HeaderValue(u"Content-Type")), "text/plain; charset=\"utf-8\"");
    // The body is short and ASCII, so it needs no encoding.
    EXPECT_EQ(U8(plain.LastGeneratedHeaders().HeaderValue(u"Content-Transfer-Encoding")), "7bit");
    // The unknown value acts as the default while writing, but is not corrected in the field.
    EXPECT_EQ(plain.Encoding(), 9);
}

// SetDate takes any number. The range is checked when the header is made, and it has to be checked
// before the first byte goes out.
TEST(MessageGenerate, DatesTheTextFormCannotHoldRaiseAndWriteNothing)
{
    TIdMessage m(nullptr);
    m.SetDate(45000.25);
    EXPECT_EQ(m.Date(), 45000.25);
    for (const double date : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              Rtl::MinDateTime - 1.5, Rtl::MaxDateTime + 1.0, -1e300}) {
        m.SetDate(date);
        // NaN is unequal to itself, so it needs a test of its own; the other values must read back
        // exactly.
        EXPECT_TRUE(std::isnan(date) ? std::isnan(m.Date()) : m.Date() == date);
        EXPECT_NE(RaisedMessage<Rtl::EConvertError>([&] { m.GenerateHeader(); }), u"") << date;
        Rtl::TMemoryStream stream;
        RaisedMessage<Rtl::EConvertError>([&] { m.SaveToStream(&stream, false); });
        // An error in the middle of writing would leave half a message in the stream.
        EXPECT_EQ(stream.DataSize(), 0);
    }
    // Both ends of the range still belong to it, so neither may raise.
    for (const double date : {Rtl::MinDateTime, Rtl::EncodeDateTime(9999, 12, 31, 23, 59, 59, 0)}) {
        m.SetDate(date);
        m.SetUseNowForDate(false);
        m.GenerateHeader();
        EXPECT_FALSE(m.LastGeneratedHeaders().HeaderValue(u"Date").empty());
    }
}

// ---- round trips ---------------------------------------------------------------------------------

TEST(MessageText, MimeRoundTripKeepsFieldsBodyTextPartsAndAttachmentBytes)
{
    TTempDir dir;
    const std::string attachment = Bytes(70000);
    TIdMessage m(nullptr);
    Compose(m, attachment);
    const Rtl::UnicodeString file = U16((dir.Dir / "m.eml").string());
    m.SaveToFile(file, false);

    // The file is read as raw bytes, to judge what was written without the help of the loading
    // code.
    const std::string text = TestSupport::ReadFile(dir.Dir / "m.eml");
    std::vector<std::string> lines;
    ASSERT_TRUE(SplitCrLf(text, lines));
    // 998 is the longest line RFC 5322 allows, not counting CR LF.
    for (const std::string& line : lines) EXPECT_LE(line.size(), 998u);
    // Saving keeps the Bcc header. It is left out where a caller of WriteText asks for that.
    EXPECT_EQ(CountLinesStarting(text, "Bcc: Hidden <bcc@x.org>"), 1u);
    // One text part holds letters outside ASCII, and one attachment holds bytes of every value.
    // Each gets the encoding that suits it, named once in its own header.
    EXPECT_EQ(CountLinesStarting(text, "Content-Transfer-Encoding: quoted-printable"), 1u);
    EXPECT_EQ(CountLinesStarting(text, "Content-Transfer-Encoding: base64"), 1u);

    TIdMessage back(nullptr);
    back.LoadFromFile(file, false);
    EXPECT_EQ(U8(back.Subject()), SubjectText);
    EXPECT_EQ(U8(back.From().Name()), NameText);
    EXPECT_EQ(U8(back.From().Address()), "j@x.org");
    // Pointers to member functions let one check run over the four address lists of both messages.
    for (auto list : {&TIdMessage::Recipients, &TIdMessage::CCList, &TIdMessage::BccList, &TIdMessage::ReplyTo})
        EXPECT_EQ(U8((back.*list)().EMailAddresses()), U8((m.*list)().EMailAddresses()));
    EXPECT_EQ(U8(back.Sender().Address()), "s@x.org");
    EXPECT_EQ(U8(back.ReceiptRecipient().Address()), "rr@x.org");
    EXPECT_EQ(U8(back.Organization()), "Ørg");
    // Ids read back as they were set, without the brackets of the header form.
    EXPECT_EQ(U8(back.MsgId()), "id1@x.org");
    EXPECT_EQ(U8(back.InReplyTo()), "id0@x.org");
    EXPECT_EQ(CountLinesStarting(text, "Message-ID: <id1@x.org>\r\n"), 1u);
    EXPECT_EQ(CountLinesStarting(text, "In-Reply-To: <id0@x.org>\r\n"), 1u);
    EXPECT_EQ(U8(back.References()), "<a@x> <b@x>");
    EXPECT_EQ(Lines(back.NewsGroups()), Lines(m.NewsGroups()));
    EXPECT_EQ(back.Date(), m.Date());
    EXPECT_EQ(back.Priority(), mpHigh);
    EXPECT_EQ(back.Encoding(), meMIME);
    // True because a part had been encoded and was decoded while loading.
    EXPECT_TRUE(back.IsEncoded());
    EXPECT_EQ(Lines(back.Body()), Lines(m.Body()));
    // Added as an extra header, it comes back in Headers, the list that loading fills.
    EXPECT_EQ(U8(back.Headers().HeaderValue(u"X-Extra")), "yes");
    ASSERT_EQ(back.MessageParts().Count(), 2);
    // ObjectAs gives null for an object of another class, so the check after it also proves that
    // the part came back as a text.
    auto* text0 = Rtl::ObjectAs<TIdText>(back.MessageParts().GetItem(0));
    ASSERT_NE(text0, nullptr);
    EXPECT_EQ(Lines(text0->Body()), Lines(static_cast<TIdText*>(m.MessageParts().GetItem(0))->Body()));
    // The encoding was chosen while saving; the loaded part holds what the text named.
    EXPECT_EQ(U8(text0->ContentTransfer()), "quoted-printable");
    auto* attachment1 = Rtl::ObjectAs<TIdAttachment>(back.MessageParts().GetItem(1));
    ASSERT_NE(attachment1, nullptr);
    EXPECT_EQ(attachment1->Content(), attachment);
    EXPECT_EQ(U8(attachment1->FileName()), "données €.bin");
    EXPECT_EQ(U8(attachment1->ContentDisposition()), "attachment");

    // Saved again, the loaded message gives the same text.
    back.SetUseNowForDate(false);
    // Equal byte for byte, so the loaded message must also have kept the boundary and the order of
    // the headers.
    EXPECT_EQ(Saved(back), text);
}

// Without MIME the attachments go into the body as begin and end blocks. The text part has no
// header of its own there, so its lines join the body and do not come back as a part.
TEST(MessageText, PlainTextRoundTripKeepsAttachmentsInBothEncodings)
{
    for (const char16_t* encoding : {u"UUE", u"XXE"}) {
        SCOPED_TRACE(U8(encoding));
        const std::string attachment = Bytes(5000);
        TIdMessage m(nullptr);
        Compose(m, attachment);
        m.SetEncoding(mePlainText);
        m.SetAttachmentEncoding(encoding);
        const std::string text = Saved(m);
        std::vector<std::string> lines;
        ASSERT_TRUE(SplitCrLf(text, lines));
        EXPECT_EQ(text.find("MIME-Version"), std::string::npos);
        EXPECT_EQ(text.find("Content-Type"), std::string::npos);
        // The name on the begin line is plain UTF-8; the encodings used for header parameters do
        // not apply there.
        EXPECT_EQ(CountLinesStarting(text, "begin 644 données €.bin\r\n"), 1u);

        TIdMessage back(nullptr);
        Load(back, text);
        EXPECT_EQ(back.Encoding(), mePlainText);
        EXPECT_EQ(U8(back.Subject()), SubjectText);
        EXPECT_EQ(U8(back.From().Name()), NameText);
        // The body, then the text part's lines.
        EXPECT_EQ(Lines(back.Body()),
                  (std::vector<std::string>{"This is the preamble.", "Hällo, wörld = 1", "", std::string(120, 'x') + " trailing blank "}));
        // The attachment alone is left as a part, since the text went into the body.
        ASSERT_EQ(back.MessageParts().Count(), 1);
        auto* a = Rtl::ObjectAs<TIdAttachment>(back.MessageParts().GetItem(0));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->Content(), attachment);
        EXPECT_EQ(U8(a->FileName()), "données €.bin");
        // Both kinds of block start with the same begin line, so the loader has to tell them apart
        // by what follows it.
        EXPECT_EQ(U8(back.AttachmentEncoding()), U8(encoding));
        EXPECT_TRUE(back.IsEncoded());
    }
}

TEST(MessageText, NestedSinglePartAndCharsetMessagesComeBackAlike)
{
    // A multipart/alternative inside multipart/mixed, then an attachment.
    const std::string nested =
        "From: a@b\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"O\"\r\n\r\n"
        "--O\r\nContent-Type: multipart/alternative; boundary=\"I\"\r\n\r\n"
        "--I\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\ncaf=E9\r\n"
        "--I\r\nContent-Type: text/html\r\n\r\n<p>caf&eacute;</p>\r\n--I--\r\n"
        "--O\r\nContent-Type: application/pdf; name=\"x.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n--O--\r\n";
    // The parts lie in one flat list in the order of the text, containers included: 0 is the
    // alternative, 1 and 2 are inside it, and 3 is the attachment. ParentPart is an index into
    // that list, or -1 at the top. An ASSERT in here leaves the lambda, not the test.
    const auto check = [](TIdMessage& M) {
        ASSERT_EQ(M.MessageParts().Count(), 4);
        const auto part = [&](int32_t I) { return M.MessageParts().GetItem(I); };
        EXPECT_EQ(U8(part(0)->ContentType()), "multipart/alternative");
        EXPECT_EQ(part(0)->ParentPart(), -1);
        EXPECT_EQ(part(1)->ParentPart(), 0);
        EXPECT_EQ(part(2)->ParentPart(), 0);
        EXPECT_EQ(part(3)->ParentPart(), -1);
        // The byte E9 is the letter é in iso-8859-1, so the part's charset has to be applied after
        // the transfer decoding.
        EXPECT_EQ(Lines(static_cast<TIdText*>(part(1))->Body()), std::vector<std::string>{"café"});
        EXPECT_EQ(U8(part(1)->CharSet()), "iso-8859-1");
        EXPECT_EQ(U8(part(2)->ContentType()), "text/html");
        EXPECT_EQ(static_cast<TIdAttachment*>(part(3))->Content(), "%PDF");
        EXPECT_EQ(U8(part(3)->FileName()), "x.pdf");
    };
    TIdMessage m(nullptr);
    Load(m, nested);
    check(m);
    // Saving has to rebuild the nesting from the parent indexes; the same checks then run on the
    // result.
    const std::string again = Saved(m);
    EXPECT_NE(again.find("caf=E9"), std::string::npos);   // written in its own charset
    TIdMessage back(nullptr);
    Load(back, again);
    check(back);

    // A message that is one attachment.
    const std::string single =
        "MIME-Version: 1.0\r\nContent-Type: application/pdf; name=\"y.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n";
    TIdMessage s(nullptr);
    Load(s, single);
    // Loading notes that the whole message is one attachment. Saving must then not wrap it in a
    // multipart.
    EXPECT_TRUE(s.IsMsgSinglePartMime());
    ASSERT_EQ(s.MessageParts().Count(), 1);
    const std::string saved = Saved(s);
    EXPECT_EQ(saved.find("multipart"), std::string::npos);
    TIdMessage s2(nullptr);
    Load(s2, saved);
    ASSERT_EQ(s2.MessageParts().Count(), 1);
    EXPECT_EQ(static_cast<TIdAttachment*>(s2.MessageParts().GetItem(0))->Content(), "%PDF");
    EXPECT_EQ(U8(s2.MessageParts().GetItem(0)->FileName()), "y.pdf");
}

TEST(MessageText, BarePartsMadeAttachmentsAndHeadersOnly)
{
    TIdMessage m(nullptr);
    m.SetUseNowForDate(false);
    m.SetSubject(u"parts");
    // A part that is neither a text nor an attachment. It is written with empty content and comes
    // back as an attachment.
    auto* bare = new TIdMessagePart(&m.MessageParts());
    bare->SetContentType(u"application/x-empty");
    Rtl::TStringList headers;
    // The two headers give different names. The file name of the disposition goes before the name
    // of the content type, so the part becomes b.png.
    headers.Add(u"Content-Type: image/png; name=a.png");
    headers.Add(u"Content-Disposition: inline; filename=\"b.png\"");
    TIdAttachment* made = nullptr;
    // Hands the new attachment back through its second argument. It already belongs to the
    // message's parts, as the check on Collection() shows.
    m.DoCreateAttachment(&headers, made);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Collection(), &m.MessageParts());
    EXPECT_EQ(U8(made->FileName()), "b.png");
    made->SetContent("PNG");

    const std::string text = Saved(m);
    TIdMessage back(nullptr);
    Load(back, text);
    ASSERT_EQ(back.MessageParts().Count(), 2);
    auto* first = Rtl::ObjectAs<TIdAttachment>(back.MessageParts().GetItem(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(U8(first->ContentType()), "application/x-empty");
    // The bare part had no disposition set, yet it was written as an attachment, while the inline
    // of the second part is kept.
    EXPECT_EQ(U8(first->ContentDisposition()), "attachment");
    EXPECT_EQ(first->Content(), "");
    auto* second = Rtl::ObjectAs<TIdAttachment>(back.MessageParts().GetItem(1));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(U8(second->ContentType()), "image/png");
    EXPECT_EQ(U8(second->ContentDisposition()), "inline");
    EXPECT_EQ(second->Content(), "PNG");

    // Headers only, both ways.
    const std::string head = Saved(m, true);
    // The header alone, up to and including the blank line; the 4 is the length of CR LF CR LF. It
    // equals the start of the full text because the second save uses the same boundary.
    EXPECT_EQ(head, text.substr(0, text.find("\r\n\r\n") + 4));
    TIdMessage h(nullptr);
    // The whole text is given, but with headers only the parts and the body stay empty.
    Load(h, text, true);
    EXPECT_EQ(U8(h.Subject()), "parts");
    EXPECT_EQ(h.MessageParts().Count(), 0);
    EXPECT_EQ(h.Body().Count(), 0);
}

TEST(MessageText, WriteTextLeavesOutBccAndNamesTheMailAgent)
{
    TIdMessage m(nullptr);
    Compose(m, "x");
    TIdMessageTextOptions options;
    options.OmitBcc = true;
    options.MailAgent = u"Tessaloom";
    std::string text;
    size_t calls = 0;
    // The text may arrive in several pieces, so the callback appends and counts them.
    m.WriteText([&](std::string_view S) { text += S, ++calls; }, options);
    // The Bcc list of the message is filled, so the option is what keeps the header out.
    EXPECT_EQ(CountLinesStarting(text, "Bcc:"), 0u);
    EXPECT_EQ(CountLinesStarting(text, "X-Mailer: Tessaloom\r\n"), 1u);
    EXPECT_GE(calls, 1u);
    TIdMessage back(nullptr);
    Load(back, text);
    EXPECT_EQ(back.BccList().Count(), 0);
    EXPECT_EQ(back.MessageParts().Count(), 2);
}

// ---- safe forms ----------------------------------------------------------------------------------

TEST(MessageSafety, DisplayTextsWithLineBreaksStayInTheirField)
{
    TIdMessage m(nullptr);
    // Each of these values would begin a new header line if it were written as it stands. The
    // checks below look for Bcc, Cc and X-Evil at the start of a line.
    m.SetSubject(u"a\r\nBcc: x@y");
    m.SetOrganization(u"o\nX-Evil: 1");
    auto* to = m.Recipients().Add();
    to->SetName(u"Eve\r\nCc: z@w");
    to->SetAddress(u"eve@x.org");
    const std::string text = Saved(m);
    EXPECT_EQ(CountLinesStarting(text, "Subject: "), 1u);
    EXPECT_EQ(CountLinesStarting(text, "Bcc"), 0u);
    EXPECT_EQ(CountLinesStarting(text, "Cc"), 0u);
    EXPECT_EQ(CountLinesStarting(text, "X-Evil"), 0u);
    const size_t subject = text.find("Subject: ");
    // The first line end after the subject is the one right before Date, so the subject went out
    // in a single line.
    EXPECT_EQ(text.find("\r\n", subject), text.find("\r\nDate: "));   // one line
    TIdMessage back(nullptr);
    Load(back, text);
    // The line breaks are encoded, not removed, and return when the message is loaded.
    EXPECT_EQ(U8(back.Subject()), "a\r\nBcc: x@y");
    EXPECT_EQ(U8(back.Organization()), "o\nX-Evil: 1");
    ASSERT_EQ(back.Recipients().Count(), 1);
    EXPECT_EQ(U8(back.Recipients().GetItem(0)->Name()), "Eve\r\nCc: z@w");
}

// Nothing of a message that fails is written: not to a stream, not to a file.
void ExpectNothingWritten(TIdMessage& M, const fs::path& File)
{
    // Shared by the tests below. M must already be unfit to write, and File must not exist yet.
    Rtl::TMemoryStream stream;
    RaisedMessage<EIdException>([&] { M.SaveToStream(&stream, false); });
    EXPECT_EQ(stream.DataSize(), 0);
    RaisedMessage<EIdException>([&] { M.SaveToFile(U16(File.string()), false); });
    // Not even an empty file may be left, so the file can be opened only after the whole text has
    // been made without an error.
    EXPECT_FALSE(fs::exists(File));
}

TEST(MessageSafety, AddressesThatAreNotOneAddressRaiseNamingTheFieldAndWriteNothing)
{
    TTempDir dir;
    const struct {
        // The message names the field of the message object, not the header: a bad From is
        // reported as FromList, since From is an item of that list.
        const char* Message;
        // A plain function pointer is enough, as these lambdas capture nothing.
        void (*Spoil)(TIdMessage&);
    } cases[] = {
        {"Recipients: \"bob@example.org> NOTIFY=SUCCESS\" is not an address ('<' or '>' outside a quoted local part)",
         [](TIdMessage& M) { M.Recipients().Add()->SetAddress(u"bob@example.org> NOTIFY=SUCCESS"); }},
        {"Recipients: \"x@y\\x0ABcc: z@w\" is not an address (a control character)",
         [](TIdMessage& M) { M.Recipients().Add()->SetAddress(u"x@y\nBcc: z@w"); }},
        {"FromList: \"a@b\\x0D\" is not an address (a control character)", [](TIdMessage& M) { M.From().SetAddress(u"a@b\r"); }},
        {"Sender: \"s@x\\x00\" is not an address (a control character)",
         [](TIdMessage& M) { M.Sender().SetAddress(Rtl::UnicodeString(u"s@x\0", 4)); }},
        {"BccList: \"b@x c@y\" is not an address (a blank outside a quoted local part)",
         [](TIdMessage& M) { M.BccList().Add()->SetAddress(u"b@x c@y"); }},
        {"CCList: \"b@x,c@y\" is not an address (a character that separates addresses or starts a comment)",
         [](TIdMessage& M) { M.CCList().Add()->SetAddress(u"b@x,c@y"); }},
        {"ReplyTo: \"<r@x>\" is not an address ('<' or '>' outside a quoted local part)",
         [](TIdMessage& M) { M.ReplyTo().Add()->SetAddress(u"<r@x>"); }},
        {"ReceiptRecipient: \"n@x>, e@y\" is not an address ('<' or '>' outside a quoted local part)",
         [](TIdMessage& M) { M.ReceiptRecipient().SetAddress(u"n@x>, e@y"); }},
        // Text that does not parse as one address becomes the address, and is refused.
        {"Recipients: \"a <b@c> d\" is not an address (a blank outside a quoted local part)",
         [](TIdMessage& M) { M.Recipients().Add()->SetText(u"a <b@c> d"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        TIdMessage m(nullptr);
        // A good recipient stands first, so the checks must go on past the first item of the list.
        m.Recipients().Add()->SetAddress(u"ok@x.org");
        c.Spoil(m);
        EXPECT_EQ(U8(RaisedMessage<EIdException>([&] { m.GenerateHeader(); })), c.Message);
        ExpectNothingWritten(m, dir.Dir / "spoilt.eml");
    }

    // Display names are quoted or encoded, never refused; a quoted local part may hold blanks.
    TIdMessage m(nullptr);
    // The name looks like an address and holds a comma. Quoting keeps it a name, so it must not be
    // read back as a second sender.
    m.From().SetName(u"Doe, J <boss@x.org>");
    m.From().SetAddress(u"\"john doe\"@example.org");
    auto* to = m.Recipients().Add();
    to->SetName(u"Eve; Bcc: all@x.org");
    to->SetAddress(u"eve@x.org");
    const std::string text = Saved(m);
    // The quotes of the name and those of the local part are separate, and both have to be there.
    EXPECT_NE(text.find("From: \"Doe, J <boss@x.org>\" <\"john doe\"@example.org>\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("To: \"Eve; Bcc: all@x.org\" <eve@x.org>\r\n"), std::string::npos) << text;
    TIdMessage back(nullptr);
    Load(back, text);
    ASSERT_EQ(back.Recipients().Count(), 1);
    EXPECT_EQ(U8(back.Recipients().GetItem(0)->Address()), "eve@x.org");
    EXPECT_EQ(U8(back.From().Name()), "Doe, J <boss@x.org>");
}

TEST(MessageSafety, IdentifiersWithLineBreaksRaiseAndWriteNothing)
{
    TTempDir dir;
    const struct {
        // The field as the error text names it. For a part it starts with MessageParts and the
        // index of that part.
        const char* Field;
        void (*Spoil)(TIdMessage&);
    } cases[] = {
        {"MsgId", [](TIdMessage& M) { M.SetMsgId(u"<a@b>\r\nBcc: c@d"); }},
        {"InReplyTo", [](TIdMessage& M) { M.SetInReplyTo(u"<a@b>\n"); }},
        {"References", [](TIdMessage& M) { M.SetReferences(u"<a@b>\r\n<c@d>"); }},
        {"UID", [](TIdMessage& M) { M.SetUID(u"1\n2"); }},
        {"ContentType", [](TIdMessage& M) { M.SetContentType(u"text/plain\r\nBcc: x@y"); }},
        // Header lists: values and names, the lists of the message and of its parts.
        {"ExtraHeaders", [](TIdMessage& M) { M.ExtraHeaders().SetHeaderValue(u"X-Ticket", u"T-17\r\nBcc: someone@example.org"); }},
        {"ExtraHeaders", [](TIdMessage& M) { M.ExtraHeaders().AddValue(u"X-A\r\nBcc", u"b@x"); }},
        {"ExtraHeaders", [](TIdMessage& M) { M.ExtraHeaders().AddValue(u"Bcc:x", u"y@z"); }},
        {"ExtraHeaders", [](TIdMessage& M) { M.ExtraHeaders().AddValue(u"Bcc x", u"y@z"); }},
        {"ExtraHeaders", [](TIdMessage& M) { M.ExtraHeaders().Add(Rtl::UnicodeString(u"X-A: a\0Bcc: b", 14)); }},
        {"ExtraHeaders", [](TIdMessage& M) { M.ExtraHeaders().Add(u""); }},
        {"ExtraHeaders", [](TIdMessage& M) { M.ExtraHeaders().Add(u"Bcc b@x"); }},
        {"ExtraHeaders", [](TIdMessage& M) { M.ExtraHeaders().AddValue(u"X-Gr\u00FC\u00DFe", u"x"); }},
        // Longer than a line may be, with no blank to fold at.
        {"ExtraHeaders", [](TIdMessage& M) { M.ExtraHeaders().AddValue(u"X-Long", U16("a " + std::string(1000, 'x'))); }},
        {"ExtraHeaders", [](TIdMessage& M) { M.ExtraHeaders().Add(u" boundary=\"evil\""); }},
        {"ExtraHeaders", [](TIdMessage& M) { M.ExtraHeaders().Add(u"X-A: 1"), M.ExtraHeaders().Add(u"  "); }},
        {"ExtraHeaders",
         [](TIdMessage& M) {
             // With this separator the colon inside the value becomes the first one of the line,
             // so the line would no longer read as a header X-A.
             M.ExtraHeaders().SetHeaderSeparator(u"=");
             M.ExtraHeaders().AddValue(u"X-A", u"Bcc: b@x");
         }},
        {"Headers", [](TIdMessage& M) { M.AddHeader(u"X-A: 1\nBcc: b@x"); }},
        {"MessageParts[1].ExtraHeaders",
         [](TIdMessage& M) {
             // This part has nothing wrong with it. It makes the faulty one number 1, so the error
             // must carry the right index.
             new TIdText(&M.MessageParts());
             (new TIdText(&M.MessageParts()))->ExtraHeaders().AddValue(u"X-P", u"1\r\n\r\nbody");
         }},
        {"MessageParts[0].Headers",
         [](TIdMessage& M) { (new TIdAttachment(&M.MessageParts()))->Headers().AddValue(u"X-P", u"1\rBcc: b@x"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Field);
        TIdMessage m(nullptr);
        m.Recipients().Add()->SetAddress(u"ok@x.org");
        c.Spoil(m);
        // Tests the middle of the message alone: the field name between "field " and " holds".
        EXPECT_NE(U8(RaisedMessage<EIdException>([&] { m.GenerateHeader(); })).find(std::string("field ") + c.Field + " holds"),
                  std::string::npos);
        ExpectNothingWritten(m, dir.Dir / "spoilt.eml");
    }
}

TEST(MessageSafety, HeaderListLinesThatReadAsTheirHeadersAreWritten)
{
    TIdMessage m(nullptr);
    m.Recipients().Add()->SetAddress(u"ok@x.org");
    // The header has 8 + 60 + 1 + 40 + 2 = 111 characters, too many for one short line. It is
    // folded at the blank before the letters b, which then begins the next line.
    m.ExtraHeaders().AddValue(u"X-Long", U16(std::string(60, 'a') + " " + std::string(40, 'b') + " c"));
    // A blank before the colon is an old form that readers still take, so it is no reason to
    // raise.
    m.ExtraHeaders().Add(u"X-Obsolete : spaced");
    m.ExtraHeaders().Add(u"X-Folded: one");
    // A line that starts with a blank or a tab continues the one before it. The same line as the
    // first of a list would have nothing to continue, and raises in the test above.
    m.ExtraHeaders().Add(u"\ttwo");
    m.AddHeader(u"X-Added: yes");
    m.AddHeader(u"Bcc: skipped@x.org");   // a field of the message: written from its field only
    auto* part = new TIdText(&m.MessageParts());
    part->Body().Add(u"text");
    part->ExtraHeaders().AddValue(u"X-Part", u"p");
    const std::string text = Saved(m);
    std::vector<std::string> lines;
    ASSERT_TRUE(SplitCrLf(text, lines)) << text;
    EXPECT_EQ(CountLinesStarting(text, "X-Long: aaa"), 1u);
    EXPECT_EQ(CountLinesStarting(text, " bbb"), 1u) << text;
    EXPECT_EQ(CountLinesStarting(text, "Bcc"), 0u);
    TIdMessage back(nullptr);
    Load(back, text);
    // Unfolding takes out the line end but leaves the blank, so the value is the same as before.
    EXPECT_EQ(U8(back.Headers().HeaderValue(u"X-Long")), std::string(60, 'a') + " " + std::string(40, 'b') + " c");
    EXPECT_EQ(U8(back.Headers().HeaderValue(u"X-Obsolete")), "spaced");
    // The tab of the second line stays in the value, since only the line end belongs to the
    // folding.
    EXPECT_EQ(U8(back.Headers().HeaderValue(u"X-Folded")), "one\ttwo");
    EXPECT_EQ(U8(back.Headers().HeaderValue(u"X-Added")), "yes");
    EXPECT_EQ(back.BccList().Count(), 0);
    ASSERT_EQ(back.MessageParts().Count(), 1);
    EXPECT_EQ(U8(back.MessageParts().GetItem(0)->Headers().HeaderValue(u"X-Part")), "p");
}

TEST(MessageSafety, OwnHeadersOutsideAsciiAreEncodedAndLongOnesFolded)
{
    const std::string words = [] {
        std::string w = "start";
        // Every word adds nine characters, so the value has 5 + 150 * 9 = 1,355. That is over the
        // 998 a line may hold, but there are blanks enough to fold at.
        for (int i = 0; i < 150; ++i) w += " word" + std::to_string(1000 + i);
        return w;
    }();
    TIdMessage m(nullptr);
    m.Recipients().Add()->SetAddress(u"ok@x.org");
    m.ExtraHeaders().SetHeaderValue(u"X-Kommentar", U16("Grüße aus Köln"));
    m.ExtraHeaders().Add(u"X-Folded: Gr\u00FC\u00DFe");
    // The letters outside ASCII lie on both lines, so the two have to be encoded as one value,
    // with the tab between them kept.
    m.ExtraHeaders().Add(u"\taus K\u00F6ln");
    m.ExtraHeaders().Add(U16("X-Long: " + words));   // one line of 1,355 characters
    // 300 letters without a blank in front of one that needs encoding: there is no place to fold,
    // so the text has to be split into encoded words.
    m.AddHeader(U16("X-Added: " + std::string(300, 'z') + " ä"));
    auto* text = new TIdText(&m.MessageParts());
    text->Body().Add(u"text");
    text->ExtraHeaders().AddValue(u"X-Teil", U16("Ärger"));
    auto* csv = new TIdAttachment(&m.MessageParts());
    csv->SetContentType(u"text/csv");
    // This content type names no charset, so the one set here is added to the header.
    csv->SetCharSet(u"utf-8");
    csv->SetFileName(u"a.csv");
    // The letters are given as UTF-8 bytes and the lines end in CR LF. An attachment's content has
    // to come back byte for byte.
    csv->SetContent("a;b\r\n\xC3\xA4;\xC3\xB6\r\n");
    auto* latin = new TIdAttachment(&m.MessageParts());
    latin->SetContentType(u"text/plain; charset=iso-8859-1");
    // Here the content type already names a charset. That one is kept, and the one set here is not
    // added as a second.
    latin->SetCharSet(u"utf-8");
    latin->SetContent("caf\xE9");

    const std::string saved = Saved(m);
    std::vector<std::string> lines;
    ASSERT_TRUE(SplitCrLf(saved, lines));
    // The header of the message and of each part: ASCII, and lines a reader must take.
    for (const std::string& line : lines) {
        if (line.starts_with("Content-Transfer-Encoding: base64")) break;   // the attachments' bytes follow
        // A byte from 0x80 up fails this test on any platform: it is negative where char is
        // signed, and above 0x7F where it is not.
        EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); })) << line;
        EXPECT_LE(line.size(), 998u);
    }
    // In the Q form an underscore stands for a blank, which makes the whole value one word.
    EXPECT_EQ(CountLinesStarting(saved, "X-Kommentar: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?=\r\n"), 1u) << saved;
    EXPECT_EQ(CountLinesStarting(saved, "X-Long: start word1000"), 1u);
    EXPECT_EQ(CountLinesStarting(saved, "Content-Type: text/csv; charset=\"utf-8\"; name=\"a.csv\"\r\n"), 1u) << saved;
    EXPECT_EQ(CountLinesStarting(saved, "Content-Type: text/plain; charset=iso-8859-1\r\n"), 1u) << saved;

    TIdMessage back(nullptr);
    Load(back, saved);
    EXPECT_EQ(U8(back.Headers().HeaderValue(u"X-Kommentar")), "Grüße aus Köln");
    EXPECT_EQ(U8(back.Headers().HeaderValue(u"X-Folded")), "Grüße\taus Köln");
    EXPECT_EQ(U8(back.Headers().HeaderValue(u"X-Long")), words);
    EXPECT_EQ(U8(back.Headers().HeaderValue(u"X-Added")), std::string(300, 'z') + " ä");
    ASSERT_EQ(back.MessageParts().Count(), 3);
    EXPECT_EQ(U8(back.MessageParts().GetItem(0)->Headers().HeaderValue(u"X-Teil")), "Ärger");
    EXPECT_EQ(U8(back.MessageParts().GetItem(1)->CharSet()), "utf-8");
    EXPECT_EQ(static_cast<TIdAttachment*>(back.MessageParts().GetItem(1))->Content(), csv->Content());

    // Loaded, a header keeps its text unless it is encoded words alone that
    // decode to a line: structure around a word, or a line break, stay as they came.
    TIdMessage raw(nullptr);
    Load(raw, "List-Id: =?utf-8?q?Gr=C3=BC=C3=9Fe?= <list.x.org>\r\nX-Break: =?utf-8?q?a=0Ab?=\r\n"
              "X-Words: =?utf-8?q?K=C3=B6ln?= =?utf-8?b?R3LDvMOfZQ==?=\r\nX-Plain: =?not a word?=\r\n"
              "In-Reply-To: <a@x> <b@x>\r\n\r\n");
    EXPECT_EQ(U8(raw.Headers().HeaderValue(u"List-Id")), "=?utf-8?q?Gr=C3=BC=C3=9Fe?= <list.x.org>");
    EXPECT_EQ(U8(raw.Headers().HeaderValue(u"X-Break")), "=?utf-8?q?a=0Ab?=");
    // Two encoded words side by side: the blank between them only separates them and is dropped.
    EXPECT_EQ(U8(raw.Headers().HeaderValue(u"X-Words")), "KölnGrüße");
    EXPECT_EQ(U8(raw.Headers().HeaderValue(u"X-Plain")), "=?not a word?=");
    EXPECT_EQ(U8(raw.InReplyTo()), "<a@x> <b@x>");   // a list of ids keeps its brackets
}

// Text of N characters cycling through non-ASCII letters of one to four bytes.
std::string Foreign(size_t N)
{
    // One run through the ten letters takes 25 bytes, so 400 characters make 1,000. The four-byte
    // letter takes two units in UTF-16, so a text cut between units would break it.
    static const char* const Letters[] = {"ä", "ö", "ü", "ß", "é", "€", "日", "本", "𝄞", "ł"};
    std::string s;
    for (size_t i = 0; i < N; ++i) s += Letters[i % std::size(Letters)];
    return s;
}

// What a round trip must keep of the fields the message writes itself.
std::vector<std::string> WrittenFields(TIdMessage& M)
{
    // Collects the values in one flat list, so that a whole message compares with its loaded copy
    // in one check.
    std::vector<std::string> f{U8(M.Subject()), U8(M.MsgId()), U8(M.InReplyTo()), U8(M.References())};
    for (auto list : {&TIdMessage::FromList, &TIdMessage::Recipients, &TIdMessage::CCList, &TIdMessage::ReplyTo})
        for (int32_t i = 0; i < (M.*list)().Count(); ++i)
            f.push_back(U8((M.*list)().GetItem(i)->Name()) + " <" + U8((M.*list)().GetItem(i)->Address()) + ">");
    for (int32_t i = 0; i < M.MessageParts().Count(); ++i) {
        TIdMessagePart* part = M.MessageParts().GetItem(i);
        f.push_back(U8(part->FileName()));
        // A part without a name of its own gets its file name as the name when it is loaded. Using
        // the file name here for the part that was set makes the two sides agree.
        f.push_back(U8(part->Name().empty() ? part->FileName() : part->Name()));
        f.push_back(U8(part->ContentDescription()));
        // Content is compared for attachments; a text part adds its names and its description.
        if (auto* a = Rtl::ObjectAs<TIdAttachment>(part)) f.push_back(a->Content());
    }
    return f;
}

TEST(MessageSafety, LongFieldsAreWrittenInShortLinesAndLoadBackAsSet)
{
    // Gives back the new part, so that a case can set more fields on it.
    const auto attach = [](TIdMessage& M, const std::string& FileName) {
        auto* a = new TIdAttachment(&M.MessageParts());
        a->SetFileName(U16(FileName));
        a->SetContent("data");
        return a;
    };
    const struct {
        const char* Name;
        // These lambdas capture attach, so they need std::function and not a plain function
        // pointer.
        std::function<void(TIdMessage&)> Fill;
    } cases[] = {
        // RFC 2231 continuations, each on its own line.
        {"file name of 400 characters outside ASCII", [&](TIdMessage& M) { attach(M, Foreign(400) + ".pdf"); }},
        {"file name of ASCII words", [&](TIdMessage& M) {
             std::string name;
             // Blanks and quotes in a long ASCII name: the quotes need a backslash each, and no
             // piece may end between a backslash and its quote.
             for (int i = 0; i < 30; ++i) name += "Quarterly report \"" + std::to_string(i) + "\" ";
             attach(M, name + "final.pdf");
         }},
        {"file name without a blank", [&](TIdMessage& M) { attach(M, std::string(1200, 'x') + ".bin"); }},
        {"part name unlike its file name", [&](TIdMessage& M) { attach(M, "a.bin")->SetName(U16(Foreign(300))); }},
        {"charset and file name of a text attachment", [&](TIdMessage& M) {
             // The charset and the name go into the same Content-Type header, which must hold both
             // when the name takes many lines.
             auto* a = attach(M, Foreign(200) + ".csv");
             a->SetContentType(u"text/csv");
             a->SetCharSet(u"utf-8");
         }},
        {"single-part message", [&](TIdMessage& M) {
             attach(M, Foreign(400) + ".zip");
             M.SetIsMsgSinglePartMime(true);
         }},
        {"description", [&](TIdMessage& M) { attach(M, "a.bin")->SetContentDescription(U16(Foreign(1000))); }},
        // Encoded words and blanks.
        {"subject outside ASCII", [](TIdMessage& M) { M.SetSubject(U16(Foreign(3000))); }},
        {"subject without a blank", [](TIdMessage& M) { M.SetSubject(U16(std::string(2000, 's'))); }},
        {"many recipients", [](TIdMessage& M) {
             for (int i = 0; i < 80; ++i) {
                 TIdEMailAddressItem* item = M.Recipients().Add();
                 // Odd numbers give a name that has to be encoded, even ones a name with a comma
                 // that has to be quoted, so both kinds follow each other in one header.
                 item->SetName(U16(i % 2 ? "Jörg Müller " + std::to_string(i) : "Doe, John " + std::to_string(i)));
                 item->SetAddress(U16("r" + std::to_string(i) + "@example.org"));
             }
         }},
        {"display names without a blank", [](TIdMessage& M) {
             // 1,200 letters of ASCII would need no encoding, but no line can hold them, so they
             // have to be split into encoded words.
             M.From().SetName(U16(std::string(1200, 'n')));
             M.From().SetAddress(u"f@example.org");
             // The comma in the middle of 1,001 characters would separate two addresses if it went
             // out bare.
             M.CCList().Add()->SetName(U16(std::string(500, 'c') + "," + std::string(500, 'd')));
             M.CCList().GetItem(0)->SetAddress(u"c@example.org");
         }},
        {"references", [](TIdMessage& M) {
             std::string refs;
             // The first id gets no blank in front. The blanks between the ids are the places
             // where this header can be folded.
             for (int i = 0; i < 100; ++i) refs += (i ? " <id-" : "<id-") + std::to_string(i) + "@mail.example.org>";
             M.SetReferences(U16(refs));
             M.SetInReplyTo(u"id-99@mail.example.org");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TIdMessage m(nullptr);
        // Each case starts with one recipient and one text part, so an attachment it adds has
        // index 1.
        m.Recipients().Add()->SetAddress(u"to@example.org");
        (new TIdText(&m.MessageParts()))->Body().Add(u"text");
        c.Fill(m);
        const std::string saved = Saved(m);
        std::vector<std::string> lines;
        ASSERT_TRUE(SplitCrLf(saved, lines));
        // Contents go out encoded, so no line of the text needs more.
        for (const std::string& line : lines) EXPECT_LE(line.size(), 78u) << line;
        TIdMessage back(nullptr);
        Load(back, saved);
        // Short lines alone would not be enough: the fields have to come back as they were set,
        // with nothing added or lost at the folds.
        EXPECT_EQ(WrittenFields(back), WrittenFields(m)) << saved;
        // An attachment made from a loaded part's headers takes the same name.
        for (int32_t i = 0, n = back.MessageParts().Count(); i < n && i < m.MessageParts().Count(); ++i) {
            TIdAttachment* made = nullptr;
            // The headers of a loaded part are read a second time here, so both ways to a file
            // name must join the continuations alike.
            back.DoCreateAttachment(&back.MessageParts().GetItem(i)->Headers(), made);
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(U8(made->FileName()), U8(m.MessageParts().GetItem(i)->FileName()));
        }
    }
}

TEST(MessageSafety, FieldsTooLongForALineWithoutAPlaceToFoldRaiseAndWriteNothing)
{
    TTempDir dir;
    // 1,006 characters without a blank. An id or an address cannot be split or encoded, so a line
    // over the limit of 998 can only be refused.
    const std::string id = std::string(1000, 'i') + "@x.org";
    const struct {
        const char* Field;
        std::function<void(TIdMessage&)> Spoil;
    } cases[] = {
        {"MsgId", [&](TIdMessage& M) { M.SetMsgId(U16(id)); }},
        {"InReplyTo", [&](TIdMessage& M) { M.SetInReplyTo(U16(id)); }},
        {"References", [&](TIdMessage& M) { M.SetReferences(U16("<a@x.org> <" + id + ">")); }},
        {"Recipients", [&](TIdMessage& M) { M.Recipients().Add()->SetAddress(U16(id)); }},
        {"MIMEBoundary", [](TIdMessage& M) {
             // A boundary stays in one piece. With the blank of the fold, its parameter name and
             // the quotes, the 990 letters make a line of 1,002 characters.
             M.MIMEBoundary().Push(U16(std::string(990, 'b')), -1);
             // The boundary is used once there is a part.
             new TIdText(&M.MessageParts());
         }},
        {"ContentType", [](TIdMessage& M) { M.SetContentType(U16("text/x-" + std::string(1000, 't'))); }},
        {"MessageParts[0].ContentType",
         [](TIdMessage& M) { (new TIdAttachment(&M.MessageParts()))->SetContentType(U16("application/x-" + std::string(1000, 'a'))); }},
        {"MessageParts[0].ContentDisposition",
         [](TIdMessage& M) { (new TIdAttachment(&M.MessageParts()))->SetContentDisposition(U16("inline; x=" + std::string(1000, 'd'))); }},
        {"MessageParts[0].ContentID", [&](TIdMessage& M) { (new TIdAttachment(&M.MessageParts()))->SetContentID(U16("<" + id + ">")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Field);
        TIdMessage m(nullptr);
        m.Recipients().Add()->SetAddress(u"ok@x.org");
        c.Spoil(m);
        // The position 0 means that the message begins with the field's name, so the reader learns
        // at once what to shorten.
        EXPECT_EQ(U8(RaisedMessage<EIdException>([&] { m.GenerateHeader(); })).find(std::string("The field ") + c.Field + " "), 0u);
        ExpectNothingWritten(m, dir.Dir / "long.eml");
    }
}

// A single item of a string list may hold line ends of any kind. Each text goes through another
// way of writing, and all have to end the lines alike.
TEST(MessageSafety, BareCrAndLfInTextsEndTheirLineAsCrLf)
{
    const struct {
        const char* Name;
        void (*Fill)(TIdMessage&, const Rtl::UnicodeString&);
    } cases[] = {
        {"body", [](TIdMessage& M, const Rtl::UnicodeString& T) { M.Body().Add(T); }},
        {"plain text", [](TIdMessage& M, const Rtl::UnicodeString& T) { M.SetEncoding(mePlainText), M.Body().Add(T); }},
        {"text part without encoding",
         [](TIdMessage& M, const Rtl::UnicodeString& T) {
             // Without this the text would be encoded, and the way that writes it as it is would
             // not be tried.
             M.SetNoEncode(true);
             (new TIdText(&M.MessageParts()))->Body().Add(T);
             // The second part makes the message a multipart.
             new TIdText(&M.MessageParts());
         }},
        {"preamble",
         [](TIdMessage& M, const Rtl::UnicodeString& T) {
             M.Body().Add(T);
             new TIdText(&M.MessageParts());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TIdMessage m(nullptr);
        // Holds a lone CR, a lone LF, a CR LF pair and a CR at the very end. The dot between two
        // CRs has to become a line of its own.
        c.Fill(m, u"A\r.\rB\nC\r\nD\r");
        const std::string text = Saved(m);
        std::vector<std::string> lines;
        EXPECT_TRUE(SplitCrLf(text, lines)) << text;
        // The pair must count as one line end. If it were taken as two, an empty line would stand
        // between C and D.
        EXPECT_NE(text.find("\r\nA\r\n.\r\nB\r\nC\r\nD\r\n"), std::string::npos) << text;
    }
}

// ---- objects and arguments -----------------------------------------------------------------------

TEST(MessageObjects, OwnObjectsAreHeldAndSettersCopy)
{
    TIdMessage m(nullptr);
    // A hold count above zero shows that the message itself holds each of these objects, so one
    // does not go away when a caller lets go of it.
    for (const Rtl::TObject* own : std::initializer_list<const Rtl::TObject*>{
             &m.Headers(), &m.ExtraHeaders(), &m.LastGeneratedHeaders(), &m.MessageParts(), &m.MIMEBoundary(), &m.Body(),
             &m.NewsGroups(), &m.BccList(), &m.CCList(), &m.FromList(), &m.Recipients(), &m.ReplyTo(), &m.Sender(),
             &m.ReceiptRecipient()})
        EXPECT_GT(Rtl::TObject::HoldCount(own), 0u) << U8(own->ClassName());

    // The sender's item is made by the first call of From() and kept in FromList. Later calls give
    // the same object, so a reference to it stays good.
    EXPECT_EQ(m.FromList().Count(), 0);
    TIdEMailAddressItem& from = m.From();
    EXPECT_EQ(m.FromList().Count(), 1);
    EXPECT_EQ(&m.From(), &from);

    TIdEMailAddressList source(nullptr);
    source.SetEMailAddresses(u"a@b, c@d");
    // Remembered before the setter runs. The setter copies into the list that is there, so
    // pointers taken earlier still point at the message's list.
    TIdEMailAddressList* bcc = &m.BccList();
    m.SetBccList(&source);
    // A change to the source after the copy must not reach the message.
    source.Add()->SetAddress(u"later@x");
    EXPECT_EQ(&m.BccList(), bcc);
    EXPECT_EQ(U8(m.BccList().EMailAddresses()), "a@b, c@d");
    // A nil source raises and the text names the class of the target, so the setter has to test
    // for it before it copies.
    EXPECT_EQ(U8(RaisedMessage<Rtl::EConvertError>([&] { m.SetBccList(nullptr); })), "Cannot assign a nil to a TIdEMailAddressList");
    EXPECT_EQ(U8(RaisedMessage<Rtl::EConvertError>([&] { m.SetHeaders(nullptr); })), "Cannot assign a nil to a TIdHeaderList");
    EXPECT_EQ(U8(RaisedMessage<Rtl::EConvertError>([&] { m.SetFrom(nullptr); })), "Cannot assign a nil to a TIdEMailAddressItem");
    Rtl::TStringList lines;
    lines.Add(u"one");
    m.SetBody(&lines);
    lines.Add(u"two");
    EXPECT_EQ(Lines(m.Body()), std::vector<std::string>{"one"});

    // The plus sign turns each lambda into a function pointer. Both then have the same type, which
    // the list in the loop needs.
    for (auto run : {+[](TIdMessage& M) { M.SaveToStream(nullptr, false); }, +[](TIdMessage& M) { M.LoadFromStream(nullptr, false); }})
        RaisedMessage<Rtl::EArgumentNilException>([&] { run(m); });
    TTempDir dir;
    // A missing file raises its own error when it is opened, before anything is read.
    RaisedMessage<Rtl::EFOpenError>([&] { m.LoadFromFile(U16((dir.Dir / "missing.eml").string()), false); });
}

TEST(MessageObjects, BodyTestsClearingAndKeptEncodings)
{
    TIdMessage m(nullptr);
    EXPECT_TRUE(m.IsBodyEmpty());
    // Blanks and tabs alone count as an empty body.
    m.Body().Add(u" \t");
    EXPECT_TRUE(m.IsBodyEmpty());
    EXPECT_FALSE(m.IsBodyEncodingRequired());
    // One character more than the 998 a line may hold, so the length by itself makes an encoding
    // necessary.
    m.Body().Add(U16(std::string(999, 'a')));
    EXPECT_FALSE(m.IsBodyEmpty());
    EXPECT_TRUE(m.IsBodyEncodingRequired());
    // The long line has to go first, or the next check could not show that a letter outside ASCII
    // is a reason of its own.
    m.Body().Clear();
    m.Body().Add(u"caf\u00E9");
    EXPECT_TRUE(m.IsBodyEncodingRequired());

    Compose(m, "bytes");
    // Clear has to take back all that Compose set, the priority included, which goes from high to
    // normal.
    m.Clear();
    EXPECT_EQ(m.Subject(), u"");
    EXPECT_EQ(m.Recipients().Count(), 0);
    EXPECT_EQ(m.MessageParts().Count(), 0);
    EXPECT_EQ(m.Body().Count(), 0);
    EXPECT_EQ(m.Priority(), mpNormal);

    // NoDecode keeps what the text holds.
    m.SetNoDecode(true);
    Load(m, "MIME-Version: 1.0\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\ncaf=C3=A9\r\n");
    // The text stays as it was transferred, so the body shows the quoted-printable form and the
    // message does not count as decoded.
    EXPECT_EQ(Lines(m.Body()), std::vector<std::string>{"caf=C3=A9"});
    EXPECT_FALSE(m.IsEncoded());
    m.SetNoDecode(false);
    // The same text goes into the same message. Loading replaces the old body, so one line is
    // expected and not two.
    Load(m, "MIME-Version: 1.0\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\ncaf=C3=A9\r\n");
    EXPECT_EQ(Lines(m.Body()), std::vector<std::string>{"café"});
    EXPECT_TRUE(m.IsEncoded());
    // A uuencoded MIME part, begin and end lines included.
    Load(m, "MIME-Version: 1.0\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n"
            "begin 644 cat\r\n#0V%T\r\n`\r\nend\r\n");
    ASSERT_EQ(m.MessageParts().Count(), 1);
    // The begin and end lines belong to the encoding and are not part of the content.
    EXPECT_EQ(static_cast<TIdAttachment*>(m.MessageParts().GetItem(0))->Content(), "Cat");
}

// ---- malformed input -----------------------------------------------------------------------------

TEST(MessageLoad, MalformedInputLoadsWhatCanBeRead)
{
    const struct {
        const char* Name;
        // A string and not a pointer, as several of the texts are put together when the test runs.
        std::string Text;
        void (*Check)(TIdMessage&);
    } cases[] = {
        {"missing closing boundary",
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=X\r\n\r\n--X\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--X\r\n"
         "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC",
         [](TIdMessage& M) {
             ASSERT_EQ(M.MessageParts().Count(), 2);
             EXPECT_EQ(Lines(static_cast<TIdText*>(M.MessageParts().GetItem(0))->Body()), std::vector<std::string>{"first"});
             // The end of the text also ends the last part. The length is given because the
             // content starts with a NUL.
             EXPECT_EQ(static_cast<TIdAttachment*>(M.MessageParts().GetItem(1))->Content(), std::string("\0\1\2", 3));
         }},
        {"bad base64",
         "MIME-Version: 1.0\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n%%AA*EC==@@\r\n",
         [](TIdMessage& M) {
             ASSERT_EQ(M.MessageParts().Count(), 1);
             // The characters outside the alphabet are passed over, which leaves AAEC and the
             // padding: the bytes 0, 1 and 2.
             EXPECT_EQ(static_cast<TIdAttachment*>(M.MessageParts().GetItem(0))->Content(), std::string("\0\1\2", 3));
         }},
        {"header line of 1 MB", "Subject: " + std::string(1 << 20, 'h') + "\r\nX-After: 1\r\n\r\nbody\r\n",
         [](TIdMessage& M) {
             // The whole line is kept, and the header after it is still found.
             EXPECT_EQ(M.Subject().size(), size_t{1} << 20);
             EXPECT_EQ(U8(M.Headers().HeaderValue(u"X-After")), "1");
             EXPECT_EQ(Lines(M.Body()), std::vector<std::string>{"body"});
         }},
        {"encoded word without end", "Subject: =?utf-8?b?SGVsbG8\r\nFrom: =?utf-8?q?J=C3=B6 <j@x>\r\n\r\n",
         [](TIdMessage& M) {
             EXPECT_EQ(U8(M.Subject()), "=?utf-8?b?SGVsbG8");
             // The broken word stays in the name, and the address behind it is still read.
             EXPECT_EQ(U8(M.From().Address()), "j@x");
         }},
        // Read once, not once per field looked up, nor by GMime in pieces.
        {"header line of 20 MB", "MIME-Version: 1.0\r\nX-Long: " + std::string(20 << 20, 'h') + "\r\n\r\nbody\r\n",
         [](TIdMessage& M) {
             EXPECT_EQ(M.Headers().HeaderValue(u"X-Long").size(), size_t{20} << 20);
             EXPECT_EQ(Lines(M.Body()), std::vector<std::string>{"body"});
         }},
        {"uuencoded block without end", "Subject: u\r\n\r\nbegin 644 a.bin\r\n#0V%T\r\ntext after\r\n",
         [](TIdMessage& M) {
             // Without an end line the block may be ordinary text, so its lines stay in the body
             // and no attachment is made.
             EXPECT_EQ(M.MessageParts().Count(), 0);
             EXPECT_EQ(Lines(M.Body()), (std::vector<std::string>{"begin 644 a.bin", "#0V%T", "text after"}));
         }},
        {"no header at all", "just text\nand more", [](TIdMessage& M) { EXPECT_EQ(M.Body().Count(), 2); }},
        {"empty", "", [](TIdMessage& M) { EXPECT_EQ(M.Body().Count(), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The time is taken for this thread, so that other work on the machine does not count
        // against the limit below.
        const double start = TestSupport::ThreadSeconds();
        TIdMessage m(nullptr);
        Load(m, c.Text);
        c.Check(m);
        // Far more than a load should need. It fails when the work grows with the square of the
        // length, which the long lines would show.
        EXPECT_LT(TestSupport::ThreadSeconds() - start, 10.0);
    }
}

// ---- hostile input --------------------------------------------------------------------------------

// A multipart message whose parts are Parts, each part's headers and body as given.
std::string Multipart(const std::vector<std::string>& Parts)
{
    std::string text = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
    // Each part has to bring its headers, a blank line, its body and a final CR LF, since the next
    // boundary must start a line.
    for (const std::string& part : Parts) text += "--b\r\n" + part;
    return text + "--b--\r\n";
}

// Multiparts nested Depth deep below the message's own, the last holding a text.
std::string Nested(int Depth)
{
    // The text opens the multiparts from the outside in, while the tail collects their closing
    // lines the other way round.
    std::string text = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n", tail;
    for (int i = 0; i < Depth; ++i) {
        const std::string inner = "b" + std::to_string(i + 1);
        text += "--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=" + inner + "\r\n\r\n";
        // Put in front of the tail, so that the innermost boundary closes first. For a depth of 2
        // the tail is the end of b1 and then the end of b0.
        tail = "--b" + std::to_string(i) + "--\r\n" + tail;
    }
    // The deepest boundary has been announced but not used yet; here it gets its text part and its
    // closing line.
    const std::string last = "b" + std::to_string(Depth);
    return text + "--" + last + "\r\nContent-Type: text/plain\r\n\r\ndeepest\r\n--" + last + "--\r\n" + tail;
}

TEST(MessageLoad, AttachmentNamesLoadBareAndThePartKeepsTheRawHeader)
{
    const struct {
        const char* Disposition;   // the Content-Disposition parameter
        // What is left after the last slash or backslash, without control characters. A name of
        // dots becomes empty, and that is tested after the control characters are gone: ".%01."
        // turns into ".." and so into nothing.
        const char* FileName;
    } cases[] = {
        {"filename=\"../x\"", "x"},
        {"filename*=utf-8''..%5C..%5Cwin%5Cevil.exe", "evil.exe"},
        {"filename*=utf-8''%2Fetc%2Fpasswd", "passwd"},
        {"filename=\"..\"", ""},
        {"filename=\"dir/..\"", ""},
        {"filename*=utf-8''.%01.", ""},
        {"filename*=utf-8''a%0Ab%01c%7F%C2%85.txt", "abc.txt"},
        {"filename=\"report 1.pdf\"", "report 1.pdf"},
        {"filename=\"../../etc/x.txt\"", "x.txt"},
        {"filename=\"/etc/x.txt\"", "x.txt"},
        {"filename*=utf-8''..%2F..%2Fescaped.txt", "escaped.txt"},
    };
    std::vector<std::string> parts;
    for (const auto& c : cases)
        parts.push_back("Content-Type: application/octet-stream\r\nContent-Disposition: attachment; " +
                        std::string(c.Disposition) + "\r\n\r\nAAAA\r\n");
    TIdMessage m(nullptr);
    Load(m, Multipart(parts));
    // The loop below uses the part's index for the table too, so the counts have to agree first.
    ASSERT_EQ(m.MessageParts().Count(), static_cast<int32_t>(std::size(cases)));
    for (int32_t i = 0; i < m.MessageParts().Count(); ++i) {
        SCOPED_TRACE(cases[i].Disposition);
        TIdMessagePart* part = m.MessageParts().GetItem(i);
        EXPECT_EQ(U8(part->FileName()), cases[i].FileName);
        // The name is cut down in FileName alone; the header still tells what the sender wrote.
        EXPECT_EQ(U8(part->Headers().HeaderValue(u"Content-Disposition")), "attachment; " + std::string(cases[i].Disposition));
        // A part a script makes from the same headers takes the same name.
        TIdMessage other(nullptr);
        TIdAttachment* made = nullptr;
        other.DoCreateAttachment(&part->Headers(), made);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(U8(made->FileName()), cases[i].FileName);
    }

    // Uuencoded blocks of a plain body.
    Load(m, "Subject: u\r\n\r\nbegin 644 ../../x.bin\r\n#0V%T\r\n`\r\nend\r\nbegin 644 C:\\dir\\y.txt\r\n#0V%T\r\n`\r\nend\r\n"
            "begin 644 ..\r\n#0V%T\r\n`\r\nend\r\n");
    ASSERT_EQ(m.MessageParts().Count(), 3);
    // The names on begin lines follow the same rule, with a slash or a backslash as the separator.
    EXPECT_EQ(U8(m.MessageParts().GetItem(0)->FileName()), "x.bin");
    EXPECT_EQ(U8(m.MessageParts().GetItem(1)->FileName()), "y.txt");
    // A block whose name comes to nothing still becomes a part with an empty name; it is not
    // dropped.
    EXPECT_EQ(U8(m.MessageParts().GetItem(2)->FileName()), "");
    EXPECT_EQ(static_cast<TIdAttachment*>(m.MessageParts().GetItem(0))->Content(), "Cat");
}

TEST(MessageLoad, PastALimitLoadingRaisesNamingItAndLeavesNothing)
{
    std::string blocks = "Subject: u\r\n\r\n";
    // The loop runs to 10000 inclusive, which makes 10,001 blocks, one more than the limit.
    for (int i = 0; i <= 10000; ++i) blocks += "begin 644 a\r\n#0V%T\r\n`\r\nend\r\n";
    // 307,200 characters, above the limit of 262,144 bytes for a header that is parsed.
    const std::string longField(300 * 1024, 'x');
    const struct {
        const char* Name;
        std::string Text;
        const char* Message;
    } cases[] = {
        {"parts", Multipart(std::vector<std::string>(10001, "\r\n")), "The message has more than 10000 parts"},
        {"uuencoded blocks", blocks, "The message has more than 10000 parts"},
        {"nesting", Nested(1024), "The message nests its parts more than 1024 levels deep"},
        {"nesting far deeper", Nested(3000), "The message nests its parts more than 1024 levels deep"},
        {"addresses", "To: " + longField + "@example.org\r\n\r\nbody\r\n", "The header To is longer than 262144 bytes"},
        {"parameters", "MIME-Version: 1.0\r\nContent-Type: text/plain; x=\"" + longField + "\"\r\n\r\nbody\r\n",
         "The header Content-Type is longer than 262144 bytes"},
        {"a part's header", Multipart({"X-Long: " + longField + "\r\n\r\ntext\r\n"}), "The header X-Long is longer than 262144 bytes"},
        {"an enclosed message's header",
         Multipart({"Content-Type: message/rfc822\r\n\r\nSubject: " + longField + "\r\n\r\ntext\r\n"}),
         "The header Subject is longer than 262144 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TIdMessage m(nullptr);
        // The message holds a part before the failing load. The checks below then show that the
        // old content is gone too, and not only that nothing of the new one stayed.
        Load(m, Multipart({"Content-Type: text/plain\r\n\r\nold\r\n"}));
        EXPECT_EQ(U8(RaisedMessage<EIdException>([&] { Load(m, c.Text); })), c.Message);
        EXPECT_EQ(m.MessageParts().Count(), 0);
        EXPECT_EQ(m.Headers().Count(), 0);
        EXPECT_EQ(m.Body().Count(), 0);
    }

    // At the limits everything loads.
    TIdMessage m(nullptr);
    // Exactly the highest number of parts. The table above has one more and is refused.
    Load(m, Multipart(std::vector<std::string>(10000, "\r\nx\r\n")));
    EXPECT_EQ(m.MessageParts().Count(), 10000);
    Load(m, Nested(1023));
    // 1,023 inner multiparts and the text make 1,024 parts. With the message's own multipart that
    // is 1,024 levels, the most allowed; Nested(1024) has one more.
    ASSERT_EQ(m.MessageParts().Count(), 1024);
    EXPECT_EQ(Lines(static_cast<TIdText*>(m.MessageParts().GetItem(1023))->Body()), std::vector<std::string>{"deepest"});
    // A header line is not a field GMime parses: it loads at any length.
    Load(m, Multipart({"Content-Type: text/plain\r\n\r\n" + longField + "\r\n"}));
    EXPECT_EQ(Lines(static_cast<TIdText*>(m.MessageParts().GetItem(0))->Body()), std::vector<std::string>{longField});
    // Enclosed messages nest without a limit: the deepest stays whole in the outermost's text.
    std::string enclosed;
    for (int i = 0; i < 3000; ++i) enclosed += "MIME-Version: 1.0\r\nContent-Type: message/rfc822\r\n\r\n";
    Load(m, enclosed + "Subject: in\r\n\r\ndeepest\r\n");
    // An enclosed message becomes one attachment that keeps its text as content. The levels inside
    // it are not opened, so they add nothing to the depth or to the count.
    ASSERT_EQ(m.MessageParts().Count(), 1);
    EXPECT_NE(static_cast<TIdAttachment*>(m.MessageParts().GetItem(0))->Content().find("deepest"), std::string::npos);
}

}  // namespace

namespace {

TEST(MessageLoad, FilesLoadFromRegularFilesOnlyUpToTheirSizeAtOpening)
{
    TTempDir dir;
    // A data-folder entry that links to an endless device.
    fs::create_symlink("/dev/zero", dir.Dir / "zero.eml");
    const Rtl::UnicodeString zero = U16((dir.Dir / "zero.eml").string());
    // The error speaks of denied access and gives the path of the link, not of the device behind
    // it.
    const Rtl::UnicodeString denied = u"Cannot open file \"" + zero + u"\". Access is denied.";
    TIdMessage m(nullptr);
    // The kind of file has to be tested before reading: this device has no end, so a loop that
    // reads until the end would not come back.
    EXPECT_EQ(RaisedMessage<Rtl::EFOpenError>([&] { m.LoadFromFile(zero, false); }), denied);
    auto* attachment = new TIdAttachment(&m.MessageParts());
    // An attachment loads its file through its own method, which has to refuse the same way and
    // leave the content empty.
    EXPECT_EQ(RaisedMessage<Rtl::EFOpenError>([&] { attachment->LoadFromFile(zero); }), denied);
    EXPECT_EQ(attachment->Content(), "");

    const fs::path plain = dir.Dir / "a.bin";
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // load below finds the whole file.
    std::ofstream(plain, std::ios::binary) << "attached";
    attachment->LoadFromFile(U16(plain.string()));
    EXPECT_EQ(attachment->Content(), "attached");
}

}  // namespace
