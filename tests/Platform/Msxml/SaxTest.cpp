// The SAX reader and the XML writer through their interfaces: inputs of
// every kind, streams split anywhere, strings kept whatever encoding they
// declare (by the document's loadXML too) while bytes are decoded by it,
// failures reported to the error handler, the bounds of a parse, and the
// writer's stream encodings (every kind of UTF-16 unit in UTF-8) and text
// limit.
#include <gtest/gtest.h>
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Com/TypeLibs/MsXml.h"
#include "Platform/Msxml/Msxml.h"
#include "Platform/Msxml/XmlMemory.h"
#include "Rtl/Strings.h"
#include "support/MemoryStream.h"
#include "support/Raised.h"
#include "support/Utf16Pieces.h"

using namespace Com::TypeLibs;
using Com::OleVariant;
using Rtl::IPtr;
using TestSupport::U8;

namespace {

constexpr HRESULT Abort = static_cast<HRESULT>(0x80004004u);

// Records fatal errors; a content handler that refuses the element named Refuse.
class TRecorder : public Rtl::TInterfacedObject, public ISAXErrorHandler, public ISAXContentHandler {
    RTL_CLASS(TRecorder, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, ISAXErrorHandler, ISAXContentHandler)
public:
    std::vector<std::string> Errors;
    std::vector<std::string> Events;
    std::u16string Refuse;
    int32_t Line = 0, Column = 0;

    HRESULT error(ISAXLocator*, const SaxChar*, HRESULT) override { return Rtl::S_OK; }
    HRESULT fatalError(ISAXLocator* pLocator, const SaxChar* pwchErrorMessage, HRESULT hrErrorCode) override
    {
        if (pLocator) pLocator->getLineNumber(&Line), pLocator->getColumnNumber(&Column);
        Errors.push_back(Rtl::ToUtf8(pwchErrorMessage) + (hrErrorCode < 0 ? " (failure)" : ""));
        return Rtl::S_OK;
    }
    HRESULT ignorableWarning(ISAXLocator*, const SaxChar*, HRESULT) override { return Rtl::S_OK; }

    HRESULT putDocumentLocator(ISAXLocator*) override { return Rtl::S_OK; }
    HRESULT startDocument() override { return Event("start"); }
    HRESULT endDocument() override { return Event("end"); }
    HRESULT startPrefixMapping(const SaxChar* p, int32_t n, const SaxChar* u, int32_t m) override
    {
        return Event("xmlns:" + Text(p, n) + "=" + Text(u, m));
    }
    HRESULT endPrefixMapping(const SaxChar* p, int32_t n) override { return Event("/xmlns:" + Text(p, n)); }
    HRESULT startElement(const SaxChar* u, int32_t un, const SaxChar* l, int32_t ln, const SaxChar* q, int32_t qn,
                         ISAXAttributes* a) override
    {
        if (std::u16string(q, static_cast<size_t>(qn)) == Refuse) return Abort;
        int32_t count = 0;
        a->getLength(&count);
        std::string e = "<" + Text(q, qn) + " {" + Text(u, un) + "}" + Text(l, ln);
        for (int32_t i = 0; i < count; ++i) {
            const SaxChar *name, *value;
            int32_t nn, vn;
            a->getQName(i, &name, &nn);
            a->getValue(i, &value, &vn);
            e += " " + Text(name, nn) + "=" + Text(value, vn);
        }
        return Event(e);
    }
    HRESULT endElement(const SaxChar*, int32_t, const SaxChar*, int32_t, const SaxChar* q, int32_t qn) override
    {
        return Event("</" + Text(q, qn));
    }
    HRESULT characters(const SaxChar* c, int32_t n) override { return Event("'" + Text(c, n)); }
    HRESULT ignorableWhitespace(const SaxChar*, int32_t) override { return Rtl::S_OK; }
    HRESULT processingInstruction(const SaxChar* t, int32_t tn, const SaxChar* d, int32_t dn) override
    {
        return Event("?" + Text(t, tn) + " " + Text(d, dn));
    }
    HRESULT skippedEntity(const SaxChar* n, int32_t nn) override { return Event("&" + Text(n, nn)); }

private:
    static std::string Text(const SaxChar* s, int32_t n) { return Rtl::ToUtf8(std::u16string_view(s, static_cast<size_t>(n))); }
    HRESULT Event(std::string e)
    {
        // Adjacent texts are joined: the parser may split them anywhere.
        if (e[0] == '\'' && !Events.empty() && Events.back()[0] == '\'')
            Events.back() += e.substr(1);
        else
            Events.push_back(std::move(e));
        return Rtl::S_OK;
    }
};

struct SaxTest : ::testing::Test {
    IPtr<ISAXXMLReader> Reader = (Platform::Msxml::RegisterMsxmlClasses(), CoSAXXMLReader60::Create());
    IPtr<TRecorder> Recorder{new TRecorder()};
};

// Item, Count times.
std::string Repeated(const std::string& Item, int Count)
{
    std::string out;
    for (int i = 0; i < Count; ++i) out += Item;
    return out;
}

// The declarations of the entities e0 ("x") to eLevels, each of ten
// references to the one before.
std::string TenfoldEntities(int Levels)
{
    std::string declarations = "<!ENTITY e0 \"x\">";
    for (int i = 1; i <= Levels; ++i)
        declarations += "<!ENTITY e" + std::to_string(i) + " \"" + Repeated("&e" + std::to_string(i - 1) + ";", 10) + "\">";
    return declarations;
}

OleVariant StreamOf(std::string Bytes, uint32_t Piece)
{
    return OleVariant(IPtr<Rtl::IInterface>(static_cast<Rtl::ISequentialStream*>(
        new TestSupport::TMemoryStream(std::move(Bytes), Piece))));
}

}  // namespace

TEST_F(SaxTest, EveryInputGivesTheSameEvents)
{
    ASSERT_EQ(Reader->putContentHandler(Recorder.get()), Rtl::S_OK);
    const std::string text =
        "<?xml version='1.0' encoding='UTF-8'?><p:a xmlns:p='urn:p' p:k='v&amp;&lt;'>\xC3\xA9\xE2\x82\xAC<b/><?t d?></p:a>";
    const std::vector<std::string> expected{
        "start", "xmlns:p=urn:p", "<p:a {urn:p}a p:k=v&<", "'\xC3\xA9\xE2\x82\xAC", "<b {}b", "</b", "?t d", "</p:a",
        "/xmlns:p", "end"};
    const Com::SafeArrayBound bound{0, static_cast<int32_t>(text.size()) - 1};
    Com::SafeArray bytes(Com::VT_UI1, std::span(&bound, 1));
    for (size_t i = 0; i < text.size(); ++i) {
        const int32_t index = static_cast<int32_t>(i);
        bytes.Put(std::span(&index, 1), OleVariant(static_cast<uint8_t>(text[i])));
    }
    const OleVariant inputs[] = {
        OleVariant(Rtl::FromUtf8(text)), StreamOf(text, 1), StreamOf(text, 7), OleVariant(std::move(bytes)),
    };
    for (const OleVariant& input : inputs) {
        Recorder->Events.clear();
        EXPECT_EQ(Reader->parse(input), Rtl::S_OK);
        EXPECT_EQ(Recorder->Events, expected);
    }
    EXPECT_EQ(Reader->parse(OleVariant(int32_t{5})), Rtl::E_INVALIDARG);
}

// A string is characters already: whatever encoding its declaration names,
// one the parser does not know among them, the reader and loadXML keep them
// in text and attributes, and so do the document's save and a parse of the
// document. Bytes (a file, a stream, an array) are decoded as they declare.
TEST_F(SaxTest, TextKeepsItsCharactersWhateverItsDeclarationNames)
{
    ASSERT_EQ(Reader->putContentHandler(Recorder.get()), Rtl::S_OK);
    const auto declared = [](const std::string& Encoding, const std::string& Text) {
        return "<?xml version=\"1.0\" encoding=\"" + Encoding + "\"?><r a=\"" + Text + "\">" + Text + "</r>";
    };
    const auto expectKept = [&](const std::string& Kept, const OleVariant& Input, const std::string& What) {
        Recorder->Events.clear();
        EXPECT_EQ(Reader->parse(Input), Rtl::S_OK) << What;
        EXPECT_EQ(Recorder->Events, (std::vector<std::string>{"start", "<r {}r a=" + Kept, "'" + Kept, "</r", "end"})) << What;
    };
    const std::string kept = "caf\xC3\xA9 \xE2\x82\xAC";   // "café €"
    for (const char* encoding :
         {"ISO-8859-1", "windows-1252", "ISO-8859-15", "UTF-16", "utf-16le", "x-no-such-encoding", "UTF-8"}) {
        const UnicodeString text = Rtl::FromUtf8(declared(encoding, kept));
        expectKept(kept, OleVariant(text), encoding);
        IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
        ASSERT_TRUE(doc->loadXML(text)) << encoding << ": " << Rtl::ToUtf8(doc->Get_parseError()->Get_reason());
        const IPtr<IXMLDOMElement> root = doc->Get_documentElement();
        EXPECT_EQ(Rtl::ToUtf8(root->Get_text()), kept) << encoding;
        EXPECT_EQ(Rtl::ToUtf8(Com::VarToStr(root->getAttribute(u"a"))), kept) << encoding;
        IPtr<TestSupport::TSinkStream> saved(new TestSupport::TSinkStream());
        doc->save(OleVariant(IPtr<Rtl::IInterface>(static_cast<Rtl::IStream*>(saved.get()))));
        EXPECT_EQ(saved->Bytes, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r a=\"" + kept + "\">" + kept + "</r>\n") << encoding;
        expectKept(kept, OleVariant(IPtr<Rtl::IInterface>(doc)), std::string("the document of ") + encoding);
    }

    // What the writer's text declares (UTF-16) loads as it is.
    IPtr<IMXWriter> writer = CoMXXMLWriter::Create();
    writer->Set_output(OleVariant(UnicodeString()));
    Reader->putContentHandler(writer.Query<ISAXContentHandler>().get());
    ASSERT_EQ(Reader->parse(OleVariant(Rtl::FromUtf8("<r>" + kept + "</r>"))), Rtl::S_OK);
    IPtr<IXMLDOMDocument3> written = CoDOMDocument60::Create();
    ASSERT_TRUE(written->loadXML(Com::VarToStr(writer->Get_output())));
    EXPECT_EQ(Rtl::ToUtf8(written->Get_documentElement()->Get_text()), kept);
    Reader->putContentHandler(Recorder.get());

    std::string pattern = (std::filesystem::temp_directory_path() / "saxXXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const struct TDir {
        std::filesystem::path Path;
        ~TDir() { std::filesystem::remove_all(Path); }
    } dir{pattern};
    const struct {
        const char* Encoding;
        std::string Bytes, Kept;
    } bytes[] = {
        {"ISO-8859-1", "caf\xE9 \xA4", "caf\xC3\xA9 \xC2\xA4"},
        {"ISO-8859-15", "caf\xE9 \xA4", kept},
        {"windows-1252", "caf\xE9 \x80", kept},
    };
    for (const auto& b : bytes) {
        const std::string file = declared(b.Encoding, b.Bytes);
        std::ofstream(dir.Path / "in.xml", std::ios::binary) << file;
        IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
        ASSERT_TRUE(doc->load(OleVariant(Rtl::FromUtf8((dir.Path / "in.xml").string())))) << b.Encoding;
        EXPECT_EQ(Rtl::ToUtf8(doc->Get_documentElement()->Get_text()), b.Kept) << b.Encoding;
        ASSERT_TRUE(doc->load(StreamOf(file, 5))) << b.Encoding << ": " << Rtl::ToUtf8(doc->Get_parseError()->Get_reason());
        EXPECT_EQ(Rtl::ToUtf8(Com::VarToStr(doc->Get_documentElement()->getAttribute(u"a"))), b.Kept) << b.Encoding;
        expectKept(b.Kept, StreamOf(file, 3), std::string("a stream in ") + b.Encoding);
    }
}

// Half of a surrogate pair, which XML cannot hold and no UTF-8 carries, in
// a text handed over as characters is refused by the reader and by loadXML
// alike, as the DOM refuses it where it is set: the cause names it and
// where it stands, and nothing is handed on or loaded. A whole pair is a
// character like any other.
TEST_F(SaxTest, HalfASurrogatePairInATextIsRefused)
{
    Reader->putContentHandler(Recorder.get());
    Reader->putErrorHandler(Recorder.get());
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    const struct {
        const char* What;
        UnicodeString Text;
        const char* Held;
        int32_t Position, Line, Column;
    } cases[] = {
        {"a high half in text", u"<r>a\xD83D" u"b</r>", "U+D83D", 5, 1, 5},
        {"a low half in an attribute value", u"<r>\n <e a='\xDE00'/></r>", "U+DE00", 12, 2, 8},
        {"two high halves", u"<r>\xD83D\xD83D\xDE00</r>", "U+D83D", 4, 1, 4},
        {"a high half at the end", u"<r/>\n\xD800", "U+D800", 6, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string reason = "The text holds " + std::string(c.Held) + " at position " + std::to_string(c.Position) +
                                   ", a character XML cannot hold.";
        Recorder->Errors.clear();
        Recorder->Events.clear();
        EXPECT_EQ(Reader->parse(OleVariant(c.Text)), static_cast<HRESULT>(0xC00CE500u));
        EXPECT_EQ(Recorder->Errors, std::vector<std::string>{reason + " (failure)"});
        EXPECT_EQ(Recorder->Line, c.Line);
        EXPECT_EQ(Recorder->Column, c.Column);
        EXPECT_EQ(Recorder->Events, std::vector<std::string>());
        ASSERT_TRUE(doc->loadXML(u"<old/>"));
        EXPECT_FALSE(doc->loadXML(c.Text));
        const IPtr<IXMLDOMParseError> error = doc->Get_parseError();
        EXPECT_EQ(U8(error->Get_reason()), reason);
        EXPECT_EQ(error->Get_errorCode(), static_cast<int32_t>(0xC00CE500u));
        EXPECT_EQ(error->Get_line(), c.Line);
        EXPECT_EQ(error->Get_linepos(), c.Column);
        EXPECT_FALSE(doc->Get_documentElement());
    }
    const UnicodeString pair = u"<r a=\"\xD83D\xDE00\">\xD83D\xDE00</r>";
    Recorder->Events.clear();
    EXPECT_EQ(Reader->parse(OleVariant(pair)), Rtl::S_OK);
    EXPECT_EQ(Recorder->Events, (std::vector<std::string>{"start", "<r {}r a=\xF0\x9F\x98\x80", "'\xF0\x9F\x98\x80", "</r", "end"}));
    ASSERT_TRUE(doc->loadXML(pair));
    EXPECT_EQ(doc->Get_xml(), pair);
}

TEST_F(SaxTest, FailuresReachTheErrorHandlerAndStopTheParse)
{
    Reader->putContentHandler(Recorder.get());
    Reader->putErrorHandler(Recorder.get());
    const HRESULT broken = Reader->parse(OleVariant(UnicodeString(u"<a>\n<b></a>")));
    EXPECT_LT(broken, 0);
    ASSERT_EQ(Recorder->Errors.size(), 1u);
    EXPECT_NE(Recorder->Errors[0].find("(failure)"), std::string::npos);
    EXPECT_EQ(Recorder->Line, 2);
    EXPECT_EQ(std::count(Recorder->Events.begin(), Recorder->Events.end(), "end"), 0);

    // A handler's failure ends the parse with its own code.
    Recorder->Events.clear();
    Recorder->Refuse = u"stop";
    EXPECT_EQ(Reader->parse(OleVariant(UnicodeString(u"<a><stop/><after/></a>"))), Abort);
    EXPECT_EQ(Recorder->Events, (std::vector<std::string>{"start", "<a {}a"}));
    // An internal entity reaches the handler as its content, each time it is
    // referred to; an external one is reported, never read.
    Recorder->Events.clear();
    Recorder->Refuse.clear();
    EXPECT_EQ(Reader->parse(OleVariant(UnicodeString(u"<!DOCTYPE a [<!ENTITY e 'x<b c=\"&#38;amp;\"/>'>"
                                                     u"<!ENTITY ext SYSTEM 'file:///etc/passwd'>]><a>&e;&ext;&e;</a>"))),
              Rtl::S_OK);
    EXPECT_EQ(Recorder->Events, (std::vector<std::string>{"start", "<a {}a", "'x", "<b {}b c=&", "</b", "&ext", "'x", "<b {}b c=&",
                                                          "</b", "</a", "end"}));
}

TEST_F(SaxTest, TheWriterEncodesItsStream)
{
    IPtr<IMXWriter> writer = CoMXXMLWriter::Create();
    IPtr<TestSupport::TSinkStream> sink(new TestSupport::TSinkStream());
    writer->Set_output(OleVariant(IPtr<Rtl::IInterface>(static_cast<Rtl::IStream*>(sink.get()))));
    writer->Set_encoding(u"UTF-16");
    writer->Set_omitXMLDeclaration(true);
    Reader->putContentHandler(writer.Query<ISAXContentHandler>().get());
    EXPECT_EQ(Reader->parse(OleVariant(UnicodeString(u"<a>\u00e9</a>"))), Rtl::S_OK);
    EXPECT_EQ(sink->Bytes, std::string("\xFF\xFE<\0a\0>\0\xE9\0<\0/\0a\0>\0", 18));
    // Back to a string: a new one, with the declaration naming UTF-16.
    writer->Set_output(OleVariant(UnicodeString()));
    writer->Set_omitXMLDeclaration(false);
    EXPECT_EQ(Reader->parse(OleVariant(UnicodeString(u"<a/>"))), Rtl::S_OK);
    EXPECT_EQ(Rtl::ToUtf8(Com::VarToStr(writer->Get_output())),
              "<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"no\"?>\r\n<a/>");
    EXPECT_THROW(writer->Set_output(OleVariant(int32_t{3})), Rtl::ERaise);

    // A UTF-8 stream gets the byte-order mark unless told otherwise.
    for (const bool mark : {true, false}) {
        SCOPED_TRACE(mark);
        IPtr<IMXWriter> utf8 = CoMXXMLWriter60::Create();
        EXPECT_TRUE(utf8->Get_byteOrderMark());
        IPtr<TestSupport::TSinkStream> bytes(new TestSupport::TSinkStream());
        utf8->Set_output(OleVariant(IPtr<Rtl::IInterface>(static_cast<Rtl::IStream*>(bytes.get()))));
        utf8->Set_encoding(u"UTF-8");
        utf8->Set_omitXMLDeclaration(true);
        if (!mark) utf8->Set_byteOrderMark(false);
        Reader->putContentHandler(utf8.Query<ISAXContentHandler>().get());
        EXPECT_EQ(Reader->parse(OleVariant(UnicodeString(u"<a/>"))), Rtl::S_OK);
        EXPECT_EQ(bytes->Bytes, std::string(mark ? "\xEF\xBB\xBF<a/>" : "<a/>"));
    }
}

namespace {

// The canonical form of a document given as bytes, as xmllint --c14n writes
// it (with --noent --dtdattr for Options XML_PARSE_NOENT | XML_PARSE_DTDATTR).
std::string Canonical(const std::string& Bytes, int Options = 0)
{
    xmlDocPtr doc = xmlReadMemory(Bytes.data(), static_cast<int>(Bytes.size()), nullptr, nullptr, XML_PARSE_NONET | Options);
    if (!doc) return "(not well formed)";
    xmlChar* text = nullptr;
    const int length = xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 0, &text);
    std::string out = length < 0 ? "(no canonical form)" : std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
    xmlFree(text);
    xmlFreeDoc(doc);
    return out;
}

struct TWrittenTo {
    IPtr<IMXWriter> Writer = CoMXXMLWriter60::Create();
    IPtr<TestSupport::TSinkStream> Sink{new TestSupport::TSinkStream()};
    explicit TWrittenTo(const UnicodeString& Encoding)
    {
        Writer->Set_output(OleVariant(IPtr<Rtl::IInterface>(static_cast<Rtl::IStream*>(Sink.get()))));
        Writer->Set_encoding(Encoding);
        Writer->Set_byteOrderMark(false);
    }
};

}  // namespace

// A UTF-8 stream gets each character's bytes, a lone surrogate as U+FFFD.
TEST_F(SaxTest, TheWriterPutsEveryKindOfUnitInUtf8)
{
    for (const TestSupport::TText& t : TestSupport::Texts()) {
        SCOPED_TRACE(TestSupport::Shown(t.Units));
        TWrittenTo out(u"UTF-8");
        out.Writer->Set_omitXMLDeclaration(true);
        const IPtr<ISAXContentHandler> handler = out.Writer.Query<ISAXContentHandler>();
        ASSERT_EQ(handler->characters(t.Units.data(), static_cast<int32_t>(t.Units.size())), Rtl::S_OK);
        out.Writer->flush();
        EXPECT_EQ(out.Sink->Bytes, t.Bytes);
    }
}

// What a stream's encoding cannot hold goes as character references in text
// and attribute values, and so do the characters a reader would change (a
// carriage return, an attribute's tabs and line ends): read back, the output
// is the document that was read. In a name, which has no references, such a
// character fails the write, naming it; the writer keeps the failure until
// its output is set again.
TEST_F(SaxTest, TheWriterWritesWhatItsEncodingCannotHoldAsReferences)
{
    const std::string source = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<r a=\"\xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 &#9;&#10;&#13;&amp;&lt;&quot;\xC3\xA9\">"
                               "\xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 &#13; &amp;&lt;&gt;\xC3\xA9<?p d?></r>";
    const std::string canonical = Canonical(source);
    ASSERT_NE(canonical.find("\xF0\x9F\x98\x80"), std::string::npos) << canonical;
    const struct {
        const char* Encoding;
        const char* Held;   // bytes that stand for themselves in the output
        const char* Referred;
    } cases[] = {
        {"ISO-8859-1", "\xE9", "&#8364; &#26085;&#26412; &#128512;"},
        {"windows-1252", "\x80 &#26085;", "&#128512;"},
        {"US-ASCII", "", "&#8364; &#26085;&#26412; &#128512;"},
        {"UTF-8", "\xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Encoding);
        TWrittenTo out(Rtl::FromUtf8(c.Encoding));
        Reader->putContentHandler(out.Writer.Query<ISAXContentHandler>().get());
        ASSERT_EQ(Reader->parse(OleVariant(Rtl::FromUtf8(source))), Rtl::S_OK);
        EXPECT_EQ(Canonical(out.Sink->Bytes), canonical) << out.Sink->Bytes;
        EXPECT_NE(out.Sink->Bytes.find(c.Held), std::string::npos) << out.Sink->Bytes;
        EXPECT_NE(out.Sink->Bytes.find(c.Referred), std::string::npos) << out.Sink->Bytes;
        EXPECT_EQ(std::count(out.Sink->Bytes.begin(), out.Sink->Bytes.end(), '?'), 4) << "no character became a '?'";
    }

    const struct {
        std::string Source;
        const char* Message;
    } names[] = {
        {"<\xE6\x97\xA5\xE6\x9C\xAC/>", "The element name \"\xE6\x97\xA5\xE6\x9C\xAC\" holds \"\xE6\x97\xA5\" (U+65E5), which US-ASCII cannot hold."},
        {"<r \xC3\xA9=\"1\"/>", "The attribute name \"\xC3\xA9\" holds \"\xC3\xA9\" (U+00E9), which US-ASCII cannot hold."},
        {"<r><?p \xF0\x9F\x98\x80?></r>", "The processing instruction \"\xF0\x9F\x98\x80\" holds \"\xF0\x9F\x98\x80\" (U+1F600), which US-ASCII cannot hold."},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.Source);
        TWrittenTo out(u"US-ASCII");
        Reader->putContentHandler(out.Writer.Query<ISAXContentHandler>().get());
        EXPECT_EQ(Reader->parse(OleVariant(Rtl::FromUtf8(n.Source))), Com::HResultFromWin32(1113));
        EXPECT_EQ(U8(TestSupport::RaisedMessage([&] { out.Writer->Get_output(); })), n.Message);
        EXPECT_EQ(U8(TestSupport::RaisedMessage([&] { out.Writer->flush(); })), n.Message);
        EXPECT_EQ(Reader->parse(OleVariant(UnicodeString(u"<a/>"))), Com::HResultFromWin32(1113));
        out.Writer->Set_output(OleVariant(UnicodeString()));
        EXPECT_EQ(Reader->parse(OleVariant(Rtl::FromUtf8(n.Source))), Rtl::S_OK);
    }
}

// What the writer writes of a parse loads again, without the document type
// it never hears of: entities are expanded in text and in attribute values
// (a literal "&x;" stays text), and defaults are written out, so the output
// is the document as read. A reference to an entity that was not read,
// which could not load without the type, fails the write, naming it.
TEST_F(SaxTest, TheWritersOutputOfAParseLoadsAgain)
{
    const std::string source = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<!DOCTYPE r [\n<!ENTITY x \"X&amp;&#38;#60;\xC3\xA9&#9;\">\n"
                               "<!ENTITY e \"t<b a='&x;'>&x;<?p d?></b>\">\n"
                               "<!ATTLIST r d CDATA \"&x;\" xmlns:p CDATA \"urn:p\">\n]>\n"
                               "<r a=\"&x;|&x;\" c=\"&amp;x;\">&e; &x; <p:q/>&e;</r>";
    const std::string canonical = Canonical(source, XML_PARSE_NOENT | XML_PARSE_DTDATTR);
    ASSERT_NE(canonical.find("a=\"X&amp;&lt;\xC3\xA9 |X&amp;&lt;\xC3\xA9 \""), std::string::npos) << canonical;
    for (const char16_t* encoding : {u"UTF-8", u"US-ASCII"}) {
        SCOPED_TRACE(U8(encoding));
        TWrittenTo out(encoding);
        Reader->putContentHandler(out.Writer.Query<ISAXContentHandler>().get());
        ASSERT_EQ(Reader->parse(OleVariant(Rtl::FromUtf8(source))), Rtl::S_OK);
        EXPECT_EQ(out.Sink->Bytes.find("DOCTYPE"), std::string::npos) << out.Sink->Bytes;
        EXPECT_EQ(Canonical(out.Sink->Bytes), canonical) << out.Sink->Bytes;
    }
    IPtr<IMXWriter> writer = CoMXXMLWriter60::Create();
    Reader->putContentHandler(writer.Query<ISAXContentHandler>().get());
    ASSERT_EQ(Reader->parse(OleVariant(Rtl::FromUtf8(source))), Rtl::S_OK);
    IPtr<IXMLDOMDocument3> loaded = CoDOMDocument60::Create();
    ASSERT_TRUE(loaded->loadXML(Com::VarToStr(writer->Get_output()))) << U8(loaded->Get_parseError()->Get_reason());
    EXPECT_EQ(Rtl::ToUtf8(Com::VarToStr(loaded->Get_documentElement()->getAttribute(u"c"))), "&x;");

    for (const char* unread : {"<!DOCTYPE r [<!ENTITY ext SYSTEM 'ext.xml'>]><r>a&ext;</r>",
                               "<!DOCTYPE r [<!ENTITY ext SYSTEM 'ext.xml'><!ENTITY in 'a&ext;'>]><r>&in;</r>",
                               "<!DOCTYPE r SYSTEM 'r.dtd'><r>a&declaredthere;</r>"}) {
        SCOPED_TRACE(unread);
        writer->Set_output(OleVariant(UnicodeString()));
        EXPECT_EQ(Reader->parse(OleVariant(Rtl::FromUtf8(unread))), Rtl::E_FAIL);
        const std::string name = std::string(unread).find("declaredthere") != std::string::npos ? "declaredthere" : "ext";
        EXPECT_EQ(U8(TestSupport::RaisedMessage([&] { writer->Get_output(); })),
                  "The entity \"" + name + "\" was not read, and no document type declares it in the output.");
    }
}

// The document type's entities are expanded under the bound on what it adds
// and no other, however they nest, in text and in attribute values: small
// documents whose entities nest parse whole, and the writer writes what
// libxml2's own reader makes of them with the entities substituted
// (xmllint --noent --huge; without --huge it takes the first for a loop).
TEST_F(SaxTest, EntitiesThatNestAreExpandedWhole)
{
    const std::string levels = "<!DOCTYPE r [" + TenfoldEntities(3);
    const std::string documents[] = {
        levels + "]><r>&e3;</r>",
        "<!DOCTYPE r [<!ENTITY v \"" + std::string(1000, 'y') + "\"><!ENTITY e \"<e a='" + Repeated("&v;", 30) + "'/>\">]><r>&e;</r>",
        levels + "]><r a=\"" + Repeated("&e3;", 10) + "\">" + Repeated("&e3;", 10) + "</r>",
    };
    ASSERT_EQ(documents[0].size(), 207u);
    const size_t expanded[] = {1000, 30'000, 20'000};
    Reader->putErrorHandler(Recorder.get());
    for (size_t i = 0; i < std::size(documents); ++i) {
        SCOPED_TRACE(i);
        const std::string canonical = Canonical(documents[i], XML_PARSE_NOENT | XML_PARSE_HUGE);
        ASSERT_EQ(std::count_if(canonical.begin(), canonical.end(), [](char c) { return c == 'x' || c == 'y'; }),
                  static_cast<std::ptrdiff_t>(expanded[i]));
        TWrittenTo out(u"UTF-8");
        Reader->putContentHandler(out.Writer.Query<ISAXContentHandler>().get());
        EXPECT_EQ(Reader->parse(OleVariant(Rtl::FromUtf8(documents[i]))), Rtl::S_OK);
        EXPECT_EQ(Recorder->Errors, std::vector<std::string>());
        EXPECT_EQ(Canonical(out.Sink->Bytes), canonical);
    }
}

// The reader and a load that reads the document type (ProhibitDTD false)
// apply one entity bound: every reference is charged a fixed cost beside
// its entity's text, each nested one again, parameter entities too, whether
// the parse expands it or keeps it a reference. A small document whose
// entities nest, which libxml2's own guess refuses, is read by both; ten
// levels of ten references stop both at once, naming the bound, also where
// the bottom entity adds nothing or a parameter entity's text refers to
// them (libxml2 expands those the first time it meets the parameter
// entity); the refused load leaves the document as every failed load does.
TEST_F(SaxTest, TheReaderAndALoadShareOneEntityBound)
{
    const auto levels = [](const std::string& Kind, const std::string& Bottom) {
        const std::string reference = Kind.empty() ? "&e" : "&#37;e";
        std::string type = "<!DOCTYPE r [<!ENTITY " + Kind + "e0 \"" + Bottom + "\">";
        for (int i = 1; i < 10; ++i) {
            type += "<!ENTITY " + Kind + "e" + std::to_string(i) + " \"";
            for (int k = 0; k < 10; ++k) type += reference + std::to_string(i - 1) + ";";
            type += "\">";
        }
        return type;
    };
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    doc->setProperty(u"ProhibitDTD", OleVariant(false));
    Reader->putErrorHandler(Recorder.get());
    Reader->putContentHandler(Recorder.get());

    const std::string nesting =
        "<!DOCTYPE r [<!ENTITY a \"x\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;\">]><r>&c;&c;&c;</r>";
    ASSERT_TRUE(doc->loadXML(Rtl::FromUtf8(nesting))) << U8(doc->Get_parseError()->Get_reason());
    EXPECT_EQ(doc->Get_documentElement()->Get_childNodes()->Get_length(), 3);
    EXPECT_EQ(Reader->parse(OleVariant(Rtl::FromUtf8(nesting))), Rtl::S_OK);
    EXPECT_EQ(Recorder->Events, (std::vector<std::string>{"start", "<r {}r", "'" + std::string(108, 'x'), "</r", "end"}));

    const struct {
        const char* What;
        std::string Document;
    } laughs[] = {
        {"in text", levels("", "lol") + "]><r>&e9;</r>"},
        {"empty, in text", levels("", "") + "]><r>&e9;</r>"},
        {"empty, in an attribute value", levels("", "") + "]><r a='&e9;'/>"},
        {"a processing instruction, in text", levels("", "<?p?>") + "]><r>&e9;</r>"},
        {"empty parameter entities", levels("% ", "") + "%e9;]><r/>"},
        {"a declaration a parameter entity holds", levels("", "") + "<!ENTITY % d \"<!ENTITY big '&#38;e9;'>\">%d;]><r/>"},
        {"an attribute default a parameter entity holds",
         levels("", "") + "<!ENTITY % d \"<!ATTLIST r a CDATA '&#38;e9;'>\">%d;]><r/>"},
    };
    const std::string bound = "The attribute defaults and entities of the document type come to more than 10 times the bytes read.";
    for (const auto& l : laughs) {
        SCOPED_TRACE(l.What);
        ASSERT_LT(l.Document.size(), size_t{1000});
        Recorder->Errors.clear();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Reader->parse(OleVariant(Rtl::FromUtf8(l.Document))), static_cast<HRESULT>(0xC00CE500u));
        EXPECT_EQ(Recorder->Errors, (std::vector<std::string>{bound + " (failure)"}));
        ASSERT_TRUE(doc->loadXML(u"<old/>"));
        EXPECT_FALSE(doc->loadXML(Rtl::FromUtf8(l.Document)));
        EXPECT_EQ(U8(doc->Get_parseError()->Get_reason()), bound);
        EXPECT_FALSE(doc->Get_documentElement());
        EXPECT_EQ(U8(doc->Get_xml()), "");
        // Milliseconds with the bound; without it the parse runs for hours.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
    EXPECT_TRUE(doc->loadXML(u"<r/>"));
}

// The reader and a load (ProhibitDTD false) answer every document alike:
// an attribute default, namespace declarations among them, is charged
// where it is applied with its entities expanded, whether the parse
// expands them (the reader) or keeps them references (a load); references
// nest equally deep in text and in attribute values; and a document
// libxml2 refuses for a cause of its own, an external entity in an
// attribute value or a parameter entity whose declaration was not read, is
// refused for that cause however much it would go on to charge.
TEST_F(SaxTest, TheReaderAndALoadAnswerEveryDocumentAlike)
{
    const std::string levels = TenfoldEntities(4);
    const std::string elements = Repeated("<e/>", 100'000), references = Repeated("&e4;", 100'000);
    const auto defaulted = [&](const std::string& Attribute, const std::string& Value) {
        return "<!DOCTYPE r [" + levels + "<!ATTLIST e " + Attribute + " CDATA \"" + Value + "\">]><r>" + elements + "</r>";
    };
    // A chain of Count references, the last to an empty entity, the first
    // where Use puts "&c;".
    const auto chain = [](int Count, std::string Use) {
        std::string type = "<!DOCTYPE r [<!ENTITY c0 ''>";
        for (int i = 1; i < Count; ++i) type += "<!ENTITY c" + std::to_string(i) + " '&c" + std::to_string(i - 1) + ";'>";
        return type + Use.replace(Use.find("&c;"), 3, "&c" + std::to_string(Count - 1) + ";");
    };
    const std::string bound = "The attribute defaults and entities of the document type come to more than 10 times the bytes read.",
                      loop = "Detected an entity reference loop";
    const struct {
        const char* What;
        std::string Document;
        std::string Answer;   // empty: read
    } cases[] = {
        {"a default of 10,000 bytes on 100,000 elements", defaulted("a", "&e4;"), bound},
        {"an xml:id default", defaulted("xml:id", "i&e4;"), bound},
        {"a namespace declaration's default", defaulted("xmlns:p", "urn:&e4;"), bound},
        {"a default of 10 bytes", defaulted("a", "&e1;"), ""},
        {"a namespace declaration's default of 14 bytes", defaulted("xmlns:p", "urn:&e1;"), ""},
        {"20 references in text", chain(20, "]><r>&c;</r>"), ""},
        {"21 references in text", chain(21, "]><r>&c;</r>"), loop},
        {"40 references in an attribute value", chain(40, "]><r a='&c;'/>"), ""},
        {"41 references in an attribute value", chain(41, "]><r a='&c;'/>"), loop},
        {"41 references in an attribute default", chain(41, "<!ATTLIST r a CDATA '&c;'>]><r/>"), loop},
        {"21 references in text an entity holds", chain(20, "<!ENTITY t '<e>&c;</e>'>]><r>&t;</r>"), loop},
        {"an external entity in an attribute default",
         "<!DOCTYPE r [" + levels + "<!ENTITY ext SYSTEM 'ext.xml'><!ATTLIST r a CDATA '&ext;'>]><r>" + references + "</r>",
         "Attribute references external entity 'ext'"},
        {"a parameter entity after an unread external one",
         "<!DOCTYPE r [" + levels + "<!ENTITY % ext SYSTEM 'ext.dtd'>%ext;%undeclared;]><r>" + references + "</r>",
         "PEReference: %undeclared; not found"},
    };
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    doc->setProperty(u"ProhibitDTD", OleVariant(false));
    Reader->putErrorHandler(Recorder.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Recorder->Errors.clear();
        const HRESULT read = Reader->parse(OleVariant(Rtl::FromUtf8(c.Document)));
        EXPECT_EQ(read, c.Answer.empty() ? Rtl::S_OK : static_cast<HRESULT>(0xC00CE500u));
        EXPECT_EQ(Recorder->Errors, c.Answer.empty() ? std::vector<std::string>() : std::vector<std::string>{c.Answer + " (failure)"});
        EXPECT_EQ(doc->loadXML(Rtl::FromUtf8(c.Document)), c.Answer.empty());
        EXPECT_EQ(U8(doc->Get_parseError()->Get_reason()), c.Answer);
    }
}

// The output string keeps to the text limit (lowered here from 2^28): past
// it the parse answers E_OUTOFMEMORY and the output raises EOutOfMemory
// with a cause naming the limit, whether text or escaping made it long.
TEST_F(SaxTest, TheWritersStringKeepsToTheTextLimit)
{
    auto& bounds = Platform::Msxml::XmlBounds();
    const uint64_t saved = bounds.OutputCharacters;
    bounds.OutputCharacters = 1000;
    IPtr<IMXWriter> writer = CoMXXMLWriter60::Create();
    writer->Set_omitXMLDeclaration(true);
    Reader->putContentHandler(writer.Query<ISAXContentHandler>().get());
    const UnicodeString fits = u"<r>" + UnicodeString(993, u'x') + u"</r>";
    const UnicodeString inputs[] = {u"<r>" + UnicodeString(994, u'x') + u"</r>", u"<r a='" + UnicodeString(200, u'"') + u"'/>",
                                    u"<r>" + UnicodeString(600, u'x') + u"<s>" + UnicodeString(600, u'y') + u"</s></r>"};
    for (const UnicodeString& input : inputs) {
        SCOPED_TRACE(U8(input.substr(0, 20)));
        writer->Set_output(OleVariant(UnicodeString()));
        EXPECT_EQ(Reader->parse(OleVariant(input)), Rtl::E_OUTOFMEMORY);
        EXPECT_EQ(U8(TestSupport::RaisedMessage<Rtl::EOutOfMemory>([&] { writer->Get_output(); })), "Out of memory");
        EXPECT_TRUE(TestSupport::LastCause().ends_with(" characters long, more than the 1000 a text may hold."))
            << TestSupport::LastCause();
    }
    writer->Set_output(OleVariant(UnicodeString()));
    EXPECT_EQ(Reader->parse(OleVariant(fits)), Rtl::S_OK);
    bounds.OutputCharacters = saved;
    EXPECT_EQ(Com::VarToStr(writer->Get_output()).size(), 1000u);
}

// A parse has the bounds of a load: what the document type adds to what the
// handlers get (attribute defaults, namespace declarations among them, and
// entities, in text, in attribute values and as markup) may not amplify the
// document past what libxml2 allows an entity: a document of a few hundred
// KB that would have the writer write gigabytes stops at once. An element's
// attributes are bounded, however many there are; and so is the memory the
// parser takes (lowered here from 1 GiB).
TEST_F(SaxTest, AParseHasTheBoundsOfALoad)
{
    Reader->putErrorHandler(Recorder.get());
    const std::string big(34000, 'x');
    const struct {
        const char* What;
        std::string Document;
    } amplified[] = {
        {"an attribute default", "<!DOCTYPE r [<!ATTLIST e a CDATA \"" + big + "\">]><r>" + Repeated("<e/>", 75000) + "</r>"},
        {"a namespace declaration's default",
         "<!DOCTYPE r [<!ATTLIST e xmlns:p CDATA \"urn:" + big + "\">]><r>" + Repeated("<e/>", 75000) + "</r>"},
        {"the default namespace's default",
         "<!DOCTYPE r [<!ATTLIST e xmlns CDATA \"urn:" + big + "\">]><r>" + Repeated("<e/>", 75000) + "</r>"},
        {"an entity in text", "<!DOCTYPE r [<!ENTITY b \"" + big + "\">]><r>" + Repeated("&b;", 100000) + "</r>"},
        {"an entity in attribute values",
         "<!DOCTYPE r [<!ENTITY b \"" + big + "\">]><r>" + Repeated("<e a='&b;&b;&b;&b;&b;&b;&b;&b;'/>", 10000) + "</r>"},
        {"an entity of elements", "<!DOCTYPE r [<!ENTITY b \"" + Repeated("<e/>", 10000) + "\">]><r>" + Repeated("&b;", 75000) + "</r>"},
    };
    for (const auto& a : amplified) {
        SCOPED_TRACE(a.What);
        ASSERT_LT(a.Document.size(), size_t{400'000});
        TWrittenTo out(u"UTF-8");
        Reader->putContentHandler(out.Writer.Query<ISAXContentHandler>().get());
        Recorder->Errors.clear();
        EXPECT_EQ(Reader->parse(OleVariant(Rtl::FromUtf8(a.Document))), static_cast<HRESULT>(0xC00CE500u));
        EXPECT_EQ(Recorder->Errors, (std::vector<std::string>{
                                        "The attribute defaults and entities of the document type come to more than 10 times the "
                                        "bytes read. (failure)"}));
        EXPECT_LT(out.Sink->Bytes.size(), size_t{10'000'000});
    }
    // Entities that nest tenfold, nine deep, stop at once, wherever they are
    // expanded: before a parse meets a small bound on memory. So do
    // entities that refer to themselves.
    std::string laughs = "<!DOCTYPE l [<!ENTITY l0 \"lol\">";
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" + Repeated("&l" + std::to_string(i - 1) + ";", 10) + "\">";
    const std::string loop = "<!DOCTYPE l [<!ENTITY a \"x&b;\"><!ENTITY b \"&a;\">";
    const struct {
        const char* What;
        std::string Document;
        const char* Error;
    } nested[] = {
        {"in text", laughs + "]><l>&l9;</l>", nullptr},
        {"in an attribute value", laughs + "]><l a='&l9;'/>", nullptr},
        {"in an attribute default", laughs + "<!ATTLIST l a CDATA '&l9;'>]><l/>", nullptr},
        {"in an attribute of an entity's markup", laughs + "<!ENTITY m \"<e a='&l9;'/>\">]><l>&m;</l>", nullptr},
        {"a loop in text", loop + "]><l>&a;</l>", "Detected an entity reference loop"},
        {"a loop in an attribute value", loop + "]><l v='&a;'/>", "Detected an entity reference loop"},
    };
    auto& bounds = Platform::Msxml::XmlBounds();
    const uint64_t saved = bounds.LoadBytes;
    bounds.LoadBytes = uint64_t{16} << 20;
    for (const auto& n : nested) {
        SCOPED_TRACE(n.What);
        TWrittenTo out(u"UTF-8");
        Reader->putContentHandler(out.Writer.Query<ISAXContentHandler>().get());
        Recorder->Errors.clear();
        EXPECT_EQ(Reader->parse(OleVariant(Rtl::FromUtf8(n.Document))), static_cast<HRESULT>(0xC00CE500u));
        EXPECT_EQ(Recorder->Errors, (std::vector<std::string>{
                                        std::string(n.Error ? n.Error
                                                            : "The attribute defaults and entities of the document type come "
                                                              "to more than 10 times the bytes read.") +
                                        " (failure)"}));
        EXPECT_LT(out.Sink->Bytes.size(), size_t{10'000'000});
    }
    bounds.LoadBytes = saved;

    // Defaults within the bound are handed on.
    Reader->putContentHandler(Recorder.get());
    Recorder->Errors.clear();
    EXPECT_EQ(Reader->parse(OleVariant(UnicodeString(u"<!DOCTYPE r [<!ATTLIST e a CDATA 'd'>]><r><e b='1'/></r>"))), Rtl::S_OK);
    EXPECT_EQ(Recorder->Events, (std::vector<std::string>{"start", "<r {}r", "<e {}e b=1 a=d", "</e", "</r", "end"}));

    for (const int count : {513, 5000}) {
        SCOPED_TRACE(count);
        std::string many = "<r";
        for (int i = 0; i < count; ++i) many += " a" + std::to_string(i) + "='1'";
        Recorder->Errors.clear();
        EXPECT_EQ(Reader->parse(OleVariant(Rtl::FromUtf8(many + "/>"))), static_cast<HRESULT>(0xC00CE500u));
        EXPECT_EQ(Recorder->Errors, (std::vector<std::string>{"An element has more than 512 attributes. (failure)"}));
    }

    // Markup held whole before it is parsed is bounded as libxml2 bounds it.
    Recorder->Errors.clear();
    EXPECT_EQ(Reader->parse(OleVariant(u"<r a='" + UnicodeString(11'000'000, u'x') + u"'/>")), static_cast<HRESULT>(0xC00CE500u));
    EXPECT_EQ(Recorder->Errors, (std::vector<std::string>{"internal error: Huge input lookup (failure)"}));

    bounds.LoadBytes = uint64_t{4} << 20;
    Recorder->Errors.clear();
    const HRESULT large = Reader->parse(OleVariant(u"<r a='" + UnicodeString(6'000'000, u'x') + u"'/>"));
    bounds.LoadBytes = saved;
    EXPECT_EQ(large, Rtl::E_OUTOFMEMORY);
    EXPECT_EQ(Recorder->Errors, (std::vector<std::string>{"The document needs more than 4 MiB of memory. (failure)"}));
}

