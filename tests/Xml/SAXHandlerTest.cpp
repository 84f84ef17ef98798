// The SAX handler and the reader under it: locations inside and outside a
// parse, the first fatal error wins, missing files, the write stream, the
// encodings script files come in, and documents that try to reach outside
// or to blow up.
#include "XmlTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "Xml/Exceptions.h"

using namespace Xml;
using namespace XmlTest;

namespace {

// Accepts <Root> with text, logging the text.
struct TextHandler : TTestHandler {
    // Construction ends with Init, so a TextHandler can parse at once. The grammar captures
    // nothing and uses only the handler it is given.
    TextHandler()
    {
        Grammar = [](TTestHandler& h, PXMLState s, PXMLState e) {
            TXmlAttributeList attrs;
            h.InitAttributeList(attrs);
            // A has to be declared because an undeclared attribute without a prefix is refused.
            // The handle is dropped; a test that needs the value takes the first attribute of the
            // element.
            h.AddAttribute(attrs, u"A");
            h.FinalizeAttributeList(attrs);
            PXMLState in = nullptr;
            h.ElementTransition(u"", u"Root", attrs, s, e, in, in, h.ProbeEvent(), {}, {opSingleIntermediate});
            h.AddCharacterEvent(in, h.TextEvent(), true);
        };
        Init();
    }
};

// The directory that googletest returns ends in a separator, so the name can simply be appended.
std::string TempPath(const char* name) { return ::testing::TempDir() + name; }

TEST(SAXHandler, LocationOutsideAndInsideAParse)
{
    TextHandler h;
    // The outputs start with values that no answer contains, so the checks show that a call
    // outside a parse overwrites all three.
    UnicodeString file = u"stale";
    int32_t line = 0, col = 0;
    h.GetLocationInfo(file, line, col);
    EXPECT_EQ(file, u"");
    EXPECT_EQ(line, -1);
    EXPECT_EQ(col, -1);
    h.OnStart = [&](TElementContext&) { h.GetLocationInfo(file, line, col); };
    Rtl::IPtr<Rtl::ISequentialStream> s = MemoryStream("\n\n   <Root/>");
    h.Process(s.get());
    EXPECT_EQ(file, u"");
    EXPECT_EQ(line, 3);
    EXPECT_EQ(col, 4);
    h.Parse("<Root/>");
    EXPECT_EQ(file, u"mem.xml");
    // Once the parse is over the location is gone again, so the name the callback just stored is
    // replaced by an empty one.
    h.GetLocationInfo(file, line, col);
    EXPECT_EQ(file, u"");
    EXPECT_EQ(line, -1);
}

TEST(SAXHandler, MalformedInputFailsLocatedAndTheFirstErrorWins)
{
    TextHandler h;
    // Columns count from 1 and depend on the kind of error. A mismatched tag is placed at the name
    // after "</", so in "  x</Roo>" it is column 6. A duplicate attribute is placed at its second
    // name, column 13, and an unclosed token at its start.
    const std::pair<const char*, const char*> cases[] = {
        {"<Root>\n</Root></Other>\n<x></y>", "not well-formed (invalid token) on line 2 and column 9"},
        {"<Root>\n  x</Roo>", "mismatched tag on line 2 and column 6"},
        {"", "no element found on line 1 and column 1"},
        {"<Root A='1' A='2'/>", "duplicate attribute on line 1 and column 13"},
        {"<Root>&bogus;</Root>", "undefined entity on line 1 and column 7"},
        {"<Root>\xff</Root>", "not well-formed (invalid token) on line 1 and column 7"},
        {"<Root", "unclosed token on line 1 and column 1"},
    };
    for (const auto& [doc, message] : cases) {
        SCOPED_TRACE(doc);
        // The init capture gives the lambda an ordinary reference, since a structured binding
        // cannot be captured directly before C++20.
        auto e = Raised([&, &d = doc] { h.Parse(d); });
        ASSERT_TRUE(e && e->Is<ESAXFatalError>()) << MessageOf(e.get());
        EXPECT_EQ(MessageOf(e.get()), message);
    }
    // A failure stored by a handler is not replaced by the reader's report of the stop.
    h.OnStart = [](TElementContext&) { Rtl::Raise<Rtl::EConvertError>(u"first"); };
    auto e = Raised([&] { h.Parse("<Root>\n</Wrong>"); });
    ASSERT_TRUE(e && e->Is<EStartElementEvent>());
    EXPECT_EQ(MessageOf(Inner(e)), "first");
}

TEST(SAXHandler, MissingFileRaisesTheOsErrorBeforeAnyParsing)
{
    TextHandler h;
    // The codes tell the causes apart: 2 for a missing file in an existing directory, 3 for a
    // missing directory or drive, 5 for a path that is itself a directory. One more slash in front
    // of an absolute path makes it start with two, which is taken as a network share.
    const std::pair<std::string, std::string> cases[] = {
        {TempPath("no_such_script.xml"), "System Error.  Code: 2.\nThe system cannot find the file specified."},
        {"/nonexistent/dir/script.xml", "System Error.  Code: 3.\nThe system cannot find the path specified."},
        {::testing::TempDir(), "System Error.  Code: 5.\nAccess is denied."},
        // An unmounted share and a drive are refused before the local disk is asked.
        {"/" + TempPath("sax_share.xml"), "System Error.  Code: 53.\nThe network path was not found."},
        {"C:\\x.xml", "System Error.  Code: 3.\nThe system cannot find the path specified."},
    };
    for (const auto& [path, message] : cases) {
        auto e = Raised([&, &p = path] { h.Process(Rtl::FromUtf8(p)); });
        ASSERT_TRUE(e && e->Is<Rtl::EOSError>());
        EXPECT_EQ(MessageOf(e.get()), message);
    }
    // None of the failed opens may have started a document.
    EXPECT_EQ(h.StartDocuments, 0);

    // A real file is read, and its name is reported while it is parsed.
    const std::string path = TempPath("sax_file.xml");
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the handler opens the file.
    std::ofstream(path) << "<Root>\n<!-- c -->text</Root>";
    UnicodeString file;
    int32_t line, col;
    h.OnStart = [&](TElementContext&) { h.GetLocationInfo(file, line, col); };
    h.Process(Rtl::FromUtf8(path));
    EXPECT_EQ(U8(file), path);
    // The line break after the start tag belongs to the text, and the comment is skipped without a
    // trace.
    EXPECT_EQ(h.Text, "\ntext");
    std::remove(path.c_str());
}

TEST(SAXHandler, WriteStreamTruncatesAndAcceptsANullCount)
{
    const std::string path = TempPath("sax_write.txt");
    // The old content is longer than the new, so any of it left behind would show at the end of
    // the file.
    std::ofstream(path) << "a much longer previous content";
    {
        // The inner block releases the stream, and with it the file, before the content is read
        // back.
        Rtl::IPtr<Rtl::IStream> w(new TSequentialFileWriteStream(Rtl::FromUtf8(path)));
        uint32_t written = 0;
        EXPECT_EQ(w->Write("abc", 3, &written), Rtl::S_OK);
        EXPECT_EQ(written, 3u);
        EXPECT_EQ(w->Write("de", 2, nullptr), Rtl::S_OK);
        EXPECT_EQ(w->Seek(0, Rtl::STREAM_SEEK_SET, nullptr), Rtl::E_NOTIMPL);
        // Any value but null will do, since it is never followed; it shows that a refused Clone
        // still clears its output.
        Rtl::IStream* clone = reinterpret_cast<Rtl::IStream*>(1);
        EXPECT_EQ(w->Clone(&clone), Rtl::E_NOTIMPL);
        EXPECT_EQ(clone, nullptr);
        EXPECT_TRUE(w.Query<Rtl::ISequentialStream>());
    }
    std::stringstream content;
    content << std::ifstream(path).rdbuf();
    EXPECT_EQ(content.str(), "abcde");
    std::remove(path.c_str());
    // The file is opened in the constructor, so a bad path fails here, before any write.
    auto e = Raised([&] { TSequentialFileWriteStream w(u"/nonexistent/dir/out.txt"); });
    ASSERT_TRUE(e && e->Is<Rtl::EOSError>());
    EXPECT_EQ(static_cast<Rtl::EOSError*>(e.get())->ErrorCode, 3u);
}

TEST(SAXHandler, StreamsTakeWindowsStylePaths)
{
    const std::string path = TempPath("sax_windows_path.xml");
    UnicodeString windows = u"\\\\?\\" + Rtl::FromUtf8(path);
    std::replace(windows.begin(), windows.end(), u'/', u'\\');
    {
        Rtl::IPtr<Rtl::IStream> w(new TSequentialFileWriteStream(windows));
        EXPECT_EQ(w->Write("<Root>x</Root>", 14, nullptr), Rtl::S_OK);
    }
    TextHandler h;
    UnicodeString file;
    int32_t line, col;
    h.OnStart = [&](TElementContext&) { h.GetLocationInfo(file, line, col); };
    h.Process(windows);
    EXPECT_EQ(h.Text, "x");
    EXPECT_EQ(file, windows);   // reported as the script named it
    std::remove(path.c_str());
}

TEST(SAXHandler, Windows1252AndUtf16FilesAreRead)
{
    TextHandler h;
    UnicodeString a;
    // Root carries a single attribute here, so the head of the list is A. Its value is read into a
    // string that outlives the event.
    h.OnStart = [&](TElementContext& c) { c.AttributeValue(c.AttributeHead(), a, {}); };
    // Byte 80 is the euro sign in windows-1252 but a control character in Latin-1, so the check
    // tells the two encodings apart.
    h.Parse("<?xml version='1.0' encoding='windows-1252'?><Root A='\x80\xe9'>caf\xe9</Root>");
    EXPECT_EQ(a, u"\u20AC\u00E9");
    EXPECT_EQ(h.Text, "caf\u00e9");

    // Text accumulates over parses, so it has to be emptied before the next document.
    h.Text.clear();
    // There is no XML declaration, so the byte order mark alone has to tell the encoding. The
    // character in the content lies beyond U+FFFF and takes two code units, which must come out as
    // one character.
    std::u16string doc = u"\uFEFF<Root A='\u20AC'>\U0001F600</Root>";
    std::string bytes;
    for (char16_t c : doc) {
        // The low byte goes first, so the mark U+FEFF becomes FF FE, which announces little-endian
        // UTF-16.
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    h.Parse(bytes);
    EXPECT_EQ(a, u"\u20AC");
    EXPECT_EQ(h.Text, "\U0001F600");

    auto e = Raised([&] { h.Parse("<?xml version='1.0' encoding='x-unheard-of'?><Root/>"); });
    ASSERT_TRUE(e && e->Is<ESAXFatalError>());
}

TEST(SAXHandler, ExternalEntitiesAreNeverLoaded)
{
    const std::string secret = TempPath("sax_secret.txt");
    std::ofstream(secret) << "SECRET";
    TextHandler h;
    // The three documents name the file as a general entity, as a parameter entity and as the
    // external DTD subset. The file exists, so loading it would be possible and would show up in
    // the text.
    const std::string docs[] = {
        "<!DOCTYPE Root [<!ENTITY x SYSTEM 'file://" + secret + "'>]>\n<Root>&x;</Root>",
        "<!DOCTYPE Root [<!ENTITY % p SYSTEM 'file://" + secret + "'> %p;]>\n<Root>x</Root>",
        "<!DOCTYPE Root SYSTEM 'file://" + secret + "'>\n<Root>x</Root>",
    };
    for (const auto& doc : docs) {
        SCOPED_TRACE(doc);
        h.Text.clear();
        auto e = Raised([&] { h.Parse(doc); });
        EXPECT_EQ(h.Text.find("SECRET"), std::string::npos);
        // Whether a document is refused or read without the entity is left open here; a refusal
        // must be a fatal error with a location.
        if (e) {
            EXPECT_TRUE(e->Is<ESAXFatalError>());
            EXPECT_NE(MessageOf(e.get()).find(" on line "), std::string::npos);
        }
    }
    auto e = Raised([&] { h.Parse(docs[0]); });
    ASSERT_TRUE(e && e->Is<ESAXFatalError>());
    EXPECT_EQ(MessageOf(e.get()), "error in processing external entity reference on line 2 and column 7");
    std::remove(secret.c_str());
}

// Entities that nest tenfold stop the reader within moments, naming expat's bound
// on amplification, which counts every reference: also where the bottom
// entity adds nothing, in text or in an attribute value.
TEST(SAXHandler, BillionLaughsFailsFast)
{
    const auto laughs = [](const std::string& Bottom) {
        std::string doc = "<?xml version='1.0'?>\n<!DOCTYPE Root [\n<!ENTITY l0 '" + Bottom + "'>\n";
        for (int i = 1; i <= 10; ++i) {
            doc += "<!ENTITY l" + std::to_string(i) + " '";
            for (int k = 0; k < 10; ++k) doc += "&l" + std::to_string(i - 1) + ";";
            doc += "'>\n";
        }
        return doc + "]>\n";
    };
    const struct {
        std::string Document;
        const char* At;
    } documents[] = {
        {laughs("ha") + "<Root>&l10;</Root>", "on line 15 and column 7"},
        {laughs("") + "<Root>&l10;</Root>", "on line 15 and column 7"},
        {laughs("") + "<Root a='&l10;'/>", "on line 15"},
        {laughs("<?p?>") + "<Root>&l10;</Root>", "on line 15 and column 7"},
    };
    for (const auto& d : documents) {
        SCOPED_TRACE(d.Document.substr(d.Document.size() - 24));
        // A new handler for each document keeps the text size below to what that one parse
        // delivered.
        TextHandler h;
        const auto t0 = std::chrono::steady_clock::now();
        auto e = Raised([&] { h.Parse(d.Document, 1 << 16); });
        const auto elapsed = std::chrono::steady_clock::now() - t0;
        ASSERT_TRUE(e && e->Is<ESAXFatalError>());
        EXPECT_NE(MessageOf(e.get()).find("limit on input amplification factor"), std::string::npos) << MessageOf(e.get());
        EXPECT_NE(MessageOf(e.get()).find(d.At), std::string::npos) << MessageOf(e.get());
        // Some text may arrive before the reader stops, but less than 64 MiB of it.
        EXPECT_LT(h.Text.size(), 64u << 20);
        EXPECT_LT(elapsed, std::chrono::seconds(10));
    }
}

}  // namespace
