// The SAX reader and the XML writer through their interfaces: inputs of
// every kind, streams split anywhere, strings kept whatever encoding they
// declare (by the document's loadXML too) while bytes are decoded by it,
// failures reported to the error handler, and the writer's stream encodings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Com/TypeLibs/MsXml.h"
#include "Platform/Msxml/Msxml.h"
#include "Rtl/Strings.h"
#include "support/MemoryStream.h"

using namespace Com::TypeLibs;
using Com::OleVariant;
using Rtl::IPtr;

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
    int32_t Line = 0;

    HRESULT error(ISAXLocator*, const SaxChar*, HRESULT) override { return Rtl::S_OK; }
    HRESULT fatalError(ISAXLocator* pLocator, const SaxChar* pwchErrorMessage, HRESULT hrErrorCode) override
    {
        if (pLocator) pLocator->getLineNumber(&Line);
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
    // Entities are reported, never read.
    Recorder->Events.clear();
    Recorder->Refuse.clear();
    EXPECT_EQ(Reader->parse(OleVariant(UnicodeString(u"<!DOCTYPE a [<!ENTITY e 'x<b/>'>]><a>&e;</a>"))), Rtl::S_OK);
    EXPECT_EQ(Recorder->Events, (std::vector<std::string>{"start", "<a {}a", "&e", "</a", "end"}));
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
