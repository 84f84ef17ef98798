// The slicer over real files in a temporary directory: fragments and their
// texts, the slicing errors, byte-order marks, regenerating in place with
// every other byte kept, and saving that never leaves a half-written file;
// then the three text routines as tables.
#include "CodeGen/CodeGeneration.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "CodeGen/Exceptions.h"
#include "Platform/Os/Files.h"
#include "Rtl/ScriptObjectOwnership.h"
#include "Rtl/Strings.h"
#include "support/Raised.h"
#include "support/ReadFile.h"

using namespace CodeGen;
using Rtl::UnicodeString;
using TestSupport::RaisedMessage;
using TestSupport::ReadFile;
using TestSupport::U8;
namespace fs = std::filesystem;

namespace {

// Each test gets its own new directory, which is removed with everything in it when the test ends,
// so tests share no files and may reuse names such as in.txt and out.txt.
struct Slicer : ::testing::Test {
    fs::path Dir;

    Slicer()
    {
        // This has to be a writable array because mkdtemp replaces the six X characters in place
        // and returns a pointer into the same buffer.
        char tmpl[] = "/tmp/tl-codegen-XXXXXX";
        Dir = ::mkdtemp(tmpl);
    }
    ~Slicer() override
    {
        std::error_code ec;
        // Owner rights are added back first, since a directory without write permission would not
        // let its entries be removed. Both calls take an error code, so a failed cleanup cannot
        // throw out of the destructor.
        fs::permissions(Dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(Dir, ec);
    }
    fs::path Write(const std::string& Name, const std::string& Bytes)
    {
        const fs::path p = Dir / Name;
        // Binary mode keeps \r\n and byte-order marks as given. The stream is a temporary, so it
        // is flushed and closed at the end of this statement and the bytes are on disk before the
        // path is returned.
        std::ofstream(p, std::ios::binary) << Bytes;
        return p;
    }
    static UnicodeString Name(const fs::path& P) { return Rtl::FromUtf8(P.string()); }
    // Every call writes the same in.txt, so a second call replaces the first call's file. A null
    // Encoding leaves the choice to the slicer, which then goes by the byte-order mark.
    std::unique_ptr<TTextFileSlicer> Open(const std::string& Bytes, TEncapsulationType Type = etDelphi,
                                          Rtl::TEncoding* Encoding = nullptr)
    {
        return std::make_unique<TTextFileSlicer>(Name(Write("in.txt", Bytes)), Encoding, Type);
    }
};

// "kind:bytes" of every fragment, joined by "|".
std::string Fragments(const TTextFileSlicer& S)
{
    // Indexed by the numeric value of RecType, so the order here must stay that of the
    // enumerators.
    static const char* kinds[] = {"bom", "static", "region", "new"};
    std::string r;
    for (PTextFragment f = S.Head(); f; f = f->RecNext) {
        if (!r.empty()) r += "|";
        r += kinds[static_cast<int>(f->RecType)];
        // The explicit length matters: fragment bytes are not treated as a terminated string, so
        // zero bytes inside them survive.
        r += ":" + std::string(reinterpret_cast<const char*>(f->RecOriginalData), static_cast<size_t>(f->RecLength));
    }
    return r;
}

}  // namespace

TEST_F(Slicer, CutsAtMarkersAndGivesTheFileBackByteForByte)
{
    // Markers belong to the static pieces around a region, never to the region itself.
    // Neighbouring static bytes form one fragment: in the nesting case the stray end marker and
    // the opener after it come out as a single piece. An empty file has no fragments at all.
    const struct {
        std::string File;
        TEncapsulationType Type;
        std::string Expected;
    } cases[] = {
        {"", etDelphi, ""},
        {"no markers here\r\n", etDelphi, "static:no markers here\r\n"},
        {"{$REGION 'A'}x{$ENDREGION}", etDelphi, "static:{$REGION 'A'}|region:x|static:{$ENDREGION}"},
        {"a/*--<N*/\r\n1\r\n/*>--*/b", etCSharp, "static:a/*--<N*/|region:\r\n1\r\n|static:/*>--*/b"},
        {"<!--<-<H-->v<!-->->-->", etXml, "static:<!--<-<H-->|region:v|static:<!-->->-->"},
        // regions do not nest, and an end marker outside a region is text
        {"{$ENDREGION}{$REGION 'A'}{$REGION 'B'}{$ENDREGION}", etDelphi,
         "static:{$ENDREGION}{$REGION 'A'}|region:{$REGION 'B'}|static:{$ENDREGION}"},
        // a lone FF before an opener hides it and every later one
        {"\xEF\xBB\xBFx\xFF{$REGION 'A'}y{$ENDREGION}", etDelphi, "bom:\xEF\xBB\xBF|static:x\xFF{$REGION 'A'}y{$ENDREGION}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        auto s = Open(c.File, c.Type);
        EXPECT_EQ(Fragments(*s), c.Expected);
        // With no region changed, writing the fragments one after another must reproduce the
        // input, even where a marker was hidden or unmatched.
        s->SaveToFile(Name(Dir / "out.txt"));
        EXPECT_EQ(ReadFile(Dir / "out.txt"), c.File);
    }
}

TEST_F(Slicer, RegionsAreFoundByNameAndTheirTextsReadAndSet)
{
    auto s = Open("{$REGION 'A'}x{$ENDREGION}{$REGION 'E'}{$ENDREGION}{$REGION 'line\r\nbreak'}z{$ENDREGION}");
    ASSERT_EQ(s->NamedFragmentCount(), 3u);
    TNamedTextFragment* a = s->FindFragment(u"a", false);
    ASSERT_NE(a, nullptr);
    // Lookup ignores case: "a" and "A" give the same object for the region named A in the file.
    EXPECT_EQ(a, s->FindFragment(u"A", true));
    EXPECT_EQ(a->GetText(), u"x");
    EXPECT_EQ(s->GetFragment(u"e"), u"");   // an empty region
    EXPECT_EQ(s->GetFragment(u"line\r\nbreak"), u"z");
    EXPECT_EQ(s->FindFragment(u"absent", false), nullptr);
    // With the last argument false an unknown name is ignored silently; with true the same call
    // raises, as checked further down.
    s->SetFragment(u"absent", u"ignored", false);

    s->SetFragmentExc(u"E", u"filled");
    s->SetFragment(u"a", u"\u20AC", true);   // the ANSI encoding's byte 0x80
    EXPECT_EQ(s->GetFragment(u"E"), u"filled");
    // The pointer found before the assignment is still good and shows the new text, so setting a
    // text does not replace the named fragment object.
    EXPECT_EQ(a->GetText(), u"\u20AC");
    EXPECT_EQ(a->TextFragment()->RecType, tfVariableNewText);
    s->SaveToFile(Name(Dir / "out.txt"));
    EXPECT_EQ(ReadFile(Dir / "out.txt"),
              "{$REGION 'A'}\x80{$ENDREGION}{$REGION 'E'}filled{$ENDREGION}{$REGION 'line\r\nbreak'}z{$ENDREGION}");

    // GetFragment and SetFragmentExc take no flag and raise for an unknown name; the other two do
    // so when their last argument is true.
    for (auto call : std::initializer_list<std::function<void()>>{
             [&] { s->FindFragment(u"X", true); }, [&] { s->GetFragment(u"X"); },
             [&] { s->SetFragmentExc(u"X", u""); }, [&] { s->SetFragment(u"X", u"", true); }})
        EXPECT_EQ(U8(RaisedMessage<EQelCodeGenUclsCodeGenerationException>(call)), "Fragment not found: X");
    // A fragment belongs to its slicer.
    EXPECT_EQ(Rtl::CheckScriptFree(a), Rtl::sfcOwned);
}

TEST_F(Slicer, ByteOrderMarks)
{
    const std::string utf8 = "\xEF\xBB\xBF{$REGION 'A'}\xC3\xA9{$ENDREGION}";
    auto detected = Open(utf8);
    // No encoding was passed, so the mark EF BB BF decides. The mark becomes a fragment of its own
    // and is written back on saving.
    EXPECT_EQ(detected->Encoding(), Rtl::TEncoding::UTF8());
    EXPECT_EQ(Fragments(*detected), "bom:\xEF\xBB\xBF|static:{$REGION 'A'}|region:\xC3\xA9|static:{$ENDREGION}");
    EXPECT_EQ(detected->GetFragment(u"A"), u"\u00E9");
    detected->SetFragment(u"A", u"\u00E8", true);
    detected->SaveToFile(Name(Dir / "out.txt"));
    EXPECT_EQ(ReadFile(Dir / "out.txt"), "\xEF\xBB\xBF{$REGION 'A'}\xC3\xA8{$ENDREGION}");

    // An encoding passed in wins over the mark. The three mark bytes are then ordinary static
    // text, and the region's C3 A9 reads as two characters instead of one.
    auto ansi = Open(utf8, etDelphi, Rtl::TEncoding::ANSI());
    EXPECT_EQ(Fragments(*ansi), "static:\xEF\xBB\xBF{$REGION 'A'}|region:\xC3\xA9|static:{$ENDREGION}");
    EXPECT_EQ(ansi->GetFragment(u"A"), u"\u00C3\u00A9");

    // UTF-16: markers are sought at whole code units only.
    const std::string utf16("\xFF\xFE/\0*\0-\0-\0<\0N\0*\0/\0\xE9\0/\0*\0>\0-\0-\0*\0/\0", 34);
    // The 34 bytes are a 2-byte mark, an 8-character opener (bytes 2 to 17), one character at 18
    // and 19, and a 7-character end marker from 20. The length is passed to the string because the
    // literal is full of zero bytes.
    auto wide = Open(utf16, etCSharp);
    EXPECT_EQ(wide->Encoding(), Rtl::TEncoding::Unicode());
    EXPECT_EQ(wide->GetFragment(u"N"), u"\u00E9");
    wide->SetFragment(u"N", u"ab", true);
    wide->SaveToFile(Name(Dir / "wide.txt"));
    // Only bytes 18 and 19 are replaced, by the four bytes of "ab"; the mark and both markers are
    // carried over unchanged.
    EXPECT_EQ(ReadFile(Dir / "wide.txt"), utf16.substr(0, 18) + std::string("a\0b\0", 4) + utf16.substr(20));
}

TEST_F(Slicer, UpdateFileWritesOnlyWhenARegionsBytesChanged)
{
    const fs::path file = Write("gen.pas", "unit U;\r\n{$REGION 'Body'}\r\n  old;\r\n{$ENDREGION}\r\nend.\r\n");
    TTextFileSlicer s(Name(file), nullptr, etDelphi);
    s.SetFragment(u"Body", u"\r\n  old;\r\n", true);   // the text it had
    // Deleting the file makes any write visible: if UpdateFile wrote, the file would exist again.
    // The slicer already holds the contents, so it does not need the file any more.
    fs::remove(file);
    s.UpdateFile();
    EXPECT_FALSE(fs::exists(file)) << "nothing was written";

    // Equal length means a comparison of sizes alone would miss this change; the bytes themselves
    // have to be compared.
    s.SetFragment(u"Body", u"\r\n  new;\r\n", true);   // same length, other bytes
    s.UpdateFile();
    EXPECT_EQ(ReadFile(file), "unit U;\r\n{$REGION 'Body'}\r\n  new;\r\n{$ENDREGION}\r\nend.\r\n");
}

TEST_F(Slicer, SlicingErrors)
{
    // A lone FF hides an end marker just as it hides an opener, so the third file's region never
    // ends. Duplicate names are compared without regard to case, accented letters included, and
    // the message gives the second spelling.
    const struct {
        std::string File;
        std::string Message;
    } cases[] = {
        {"{$REGION 'A", "Unterminated start of named text fragment"},
        {"{$REGION 'A'}x", "Unterminated named text fragment (A)"},
        {"\xEF\xBB\xBF{$REGION 'A'}\xFF{$ENDREGION}", "Unterminated named text fragment (A)"},
        {"{$REGION ''}x{$ENDREGION}", "Missing text fragment name"},
        {"{$REGION 'Ab'}{$ENDREGION}{$REGION 'aB'}{$ENDREGION}", "Text fragment aB already exists"},
        // \xC9 and \xE9 are É and é in code page 1252
        {"{$REGION '\xC9'}{$ENDREGION}{$REGION '\xE9'}{$ENDREGION}", "Text fragment \xC3\xA9 already exists"},
    };
    // Taken before the first case, so that each failed construction can be checked against the
    // same baseline.
    const size_t live = Rtl::TObject::LiveCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        EXPECT_EQ(U8(RaisedMessage<EQelCodeGenUclsCodeGenerationException>([&] { Open(c.File); })), c.Message);
        // The message itself does not name the file; the path is carried separately as the cause.
        EXPECT_EQ(TestSupport::LastCause(), "in the file \"" + (Dir / "in.txt").string() + "\"");
        EXPECT_EQ(Rtl::TObject::LiveCount(), live);   // nothing is left behind
    }
    // A missing file fails on opening, before any slicing, and so raises a different exception
    // class.
    EXPECT_EQ(U8(RaisedMessage<Rtl::EFOpenError>([&] { TTextFileSlicer(Name(Dir / "none.txt"), nullptr, etXml); })),
              "Cannot open file \"" + (Dir / "none.txt").string() + "\". The system cannot find the file specified.");
}

// A region's new text that holds its style's end marker or a start opener
// would end the region early or start another when the file is next read:
// it is refused at the assignment, naming the region and the marker, and
// the region keeps its text. A marker the text makes with the end marker
// that follows it counts too; the markers of another style are text.
TEST_F(Slicer, ARegionsTextMayHoldNoMarker)
{
    const struct {
        TEncapsulationType Type;
        std::string File;
        std::u16string_view Text;
        const char* Marker;   // nullptr: accepted
    } cases[] = {
        {etCSharp, "/*--<Messages*/old/*>--*/", u"msg(\"/*>--*/\");", "/*>--*/"},
        {etCSharp, "/*--<Messages*/old/*>--*/", u"a /*--<B*/ b", "/*--<"},
        {etCSharp, "/*--<Messages*/old/*>--*/", u"ends in /*>--*", "/*>--*/"},
        {etCSharp, "/*--<Messages*/old/*>--*/", u"{$ENDREGION} <!-->->--> /*-- <", nullptr},
        {etDelphi, "{$REGION 'Messages'}old{$ENDREGION}", u"x{$ENDREGION}", "{$ENDREGION}"},
        {etDelphi, "{$REGION 'Messages'}old{$ENDREGION}", u"{$REGION 'B'}", "{$REGION '"},
        {etDelphi, "{$REGION 'Messages'}old{$ENDREGION}", u"{$REGION B}", nullptr},
        {etXml, "<!--<-<Messages-->old<!-->->-->", u"<!-->->-->", "<!-->->-->"},
        {etXml, "<!--<-<Messages-->old<!-->->-->", u"<!-- a comment -->", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.Text));
        auto s = Open(c.File, c.Type);
        if (!c.Marker) {
            s->SetFragment(u"Messages", c.Text, true);
            EXPECT_EQ(s->GetFragment(u"Messages"), c.Text);
            continue;
        }
        // The region is looked up as "messages", but the message spells the name as the file does.
        EXPECT_EQ(U8(RaisedMessage<EQelCodeGenUclsCodeGenerationException>([&] { s->SetFragmentExc(u"messages", c.Text); })),
                  std::string("The text of fragment Messages holds the marker ") + c.Marker);
        EXPECT_EQ(s->GetFragment(u"Messages"), u"old");
        // The type is still that of original text, so the refused assignment left no trace that a
        // later save could act on.
        EXPECT_EQ(s->FindFragment(u"Messages", true)->TextFragment()->RecType, tfVariableOriginalText);
    }
    // In UTF-16 a marker counts at whole code units only.
    const std::string utf16("\xFF\xFE/\0*\0-\0-\0<\0N\0*\0/\0/\0*\0>\0-\0-\0*\0/\0", 32);
    auto wide = Open(utf16, etCSharp);
    EXPECT_EQ(U8(RaisedMessage<EQelCodeGenUclsCodeGenerationException>([&] { wide->SetFragment(u"N", u"/*>--*/", true); })),
              "The text of fragment N holds the marker /*>--*/");
    // The end marker's bytes a byte off the code units.
    const std::u16string_view shifted = u"\u2f41\u2a00\u3e00\u2d00\u2d00\u2a00\u2f00\u4100";
    // In little-endian order the first two units are 41 2F 00 2A, so the marker's bytes 2F 00 2A
    // 00 and so on start at offset 1. A plain byte search would find a marker here, but no whole
    // code units spell one.
    wide->SetFragment(u"N", shifted, true);
    wide->SaveToFile(Name(Dir / "wide.txt"));
    // Reading the file back shows that the slicer applies the same alignment when cutting as when
    // checking an assignment.
    EXPECT_EQ(TTextFileSlicer(Name(Dir / "wide.txt"), nullptr, etCSharp).GetFragment(u"N"), shifted);
}

TEST_F(Slicer, SavingNeverLeavesAHalfWrittenFile)
{
    const std::string text = "{$REGION 'A'}old{$ENDREGION}";
    const fs::path file = Write("a.pas", text);
    TTextFileSlicer s(Name(file), nullptr, etDelphi);
    s.SetFragment(u"A", u"new", true);
    const std::string updated = "{$REGION 'A'}new{$ENDREGION}";

    // Read-only: refused, nothing written.
    ASSERT_EQ(Platform::Os::SetFileAttributes(Name(file), Platform::Os::FILE_ATTRIBUTE_READONLY), 0u);
    EXPECT_EQ(U8(RaisedMessage<Rtl::EFCreateError>([&] { s.UpdateFile(); })),
              "Cannot create file \"" + file.string() + "\". Access is denied.");
    EXPECT_EQ(ReadFile(file), text);
    ASSERT_EQ(Platform::Os::SetFileAttributes(Name(file), Platform::Os::FILE_ATTRIBUTE_NORMAL), 0u);

    // A single-link file is replaced whole and keeps its mode.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The refused update did not drop the pending change, so the same slicer can write it now. The
    // mode is set to 0640 beforehand because a replacement file would not have it unless it were
    // copied over.
    s.UpdateFile();
    EXPECT_EQ(ReadFile(file), updated);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // Two hard links: written in place, both names see it.
    const fs::path linked = Write("b.pas", text);
    fs::create_hard_link(linked, Dir / "b2.pas");
    // Replacing the file here would give b.pas a new inode and leave b2.pas with the old text.
    s.SaveToFile(Name(linked));
    EXPECT_EQ(ReadFile(Dir / "b2.pas"), updated);

    // A symbolic link stays a link to the updated file.
    const fs::path target = Write("c.pas", text);
    fs::create_symlink(target, Dir / "link.pas");
    // Renaming a new file over the link's own path would turn the link into a regular file and
    // leave the target stale.
    s.SaveToFile(Name(Dir / "link.pas"));
    EXPECT_TRUE(fs::is_symlink(Dir / "link.pas"));
    EXPECT_EQ(ReadFile(target), updated);

    // A write that fails halfway leaves the old file whole.
    const fs::path big = Write("big.pas", text);
    TTextFileSlicer bigSlicer(Name(big), nullptr, etDelphi);
    // 100000 one-byte characters go well past the 4096-byte limit set below, so the write fails
    // after it has begun.
    bigSlicer.SetFragment(u"A", UnicodeString(100000, u'x'), true);
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ ends the process. While it is ignored, the write returns an error that
    // the slicer can report.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered; the hard limit stays, so the old value can be restored
    // without privileges.
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The exception is kept and checked later, so that no assertion can leave the test while the
    // limit and the signal handling are still changed for the whole process.
    const auto raised = TestSupport::Raised([&] { bigSlicer.UpdateFile(); });
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_NE(raised, nullptr);
    ASSERT_TRUE(raised->InheritsFrom(Rtl::EFCreateError::StaticClass()));
    EXPECT_EQ(U8(static_cast<Rtl::Exception&>(*raised).Message()), "Cannot create file \"" + big.string() + "\". The file size exceeds the limit allowed and cannot be saved.");
    EXPECT_EQ(ReadFile(big), text);
    // An abandoned temporary file with a dot name would show up here, next to the files the test
    // made itself.
    for (const auto& e : fs::directory_iterator(Dir)) EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST(TextRoutines, IndentString)
{
    // Level times width gives the spaces put before each line that has content. At level 1 and
    // width 2, a line already starting with two spaces ends up with four, while the empty line
    // stays empty. A zero or negative level changes nothing.
    const struct {
        UnicodeString Value;
        int32_t Level;
        UnicodeString Expected;
    } cases[] = {
        {u"a\nb", 0, u"a\nb"},
        {u"a\nb", -3, u"a\nb"},
        {u"a\r\n\r\n  b\n", 1, u"  a\r\n\r\n    b\n"},   // no spaces after the last line feed
        {u" \r\n \n", 5, u" \r\n \n"},                     // blank lines only
        {u"\t\n", 1, u"  \t\n"},                           // a tab is content
        {u"", 3, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.Value));
        EXPECT_EQ(IndentString(c.Value, c.Level, 2), c.Expected);
    }
    EXPECT_EQ(U8(RaisedMessage<Rtl::EOutOfMemory>([] { IndentString(u"a\nb", INT32_MAX, 2); })), "Out of memory");
    // 2^20 times 2^11 is 2^31, one more than a signed 32-bit integer holds. The product must be
    // reported as too large and not wrap to a negative or small width.
    EXPECT_EQ(U8(RaisedMessage<Rtl::EOutOfMemory>([] { IndentString(u"a", 1 << 20, 1 << 11); })), "Out of memory");
}

TEST(TextRoutines, DescriptionToIdentifierAndEncodeDelphiString)
{
    // Characters that cannot be used are dropped and the next letter is capitalised: "hello world"
    // gives "helloWorld". Leading digits go without that effect, as "2nd item" gives "ndItem".
    // When nothing usable is left, the result is "AIdentifier".
    const struct {
        UnicodeString Description;
        bool InitCap;
        UnicodeString Expected;
    } identifiers[] = {
        {u"hello world", false, u"helloWorld"}, {u"hello world", true, u"HelloWorld"},
        {u"my_var", false, u"myVar"},           {u"2nd item", false, u"ndItem"},
        {u"a _b", false, u"a_b"},               {u"caf\u00E9 noir", false, u"cafNoir"},
        {u"", false, u"AIdentifier"},           {u"123", true, u"AIdentifier"},
        {u"!!", false, u"AIdentifier"},
    };
    for (const auto& c : identifiers) EXPECT_EQ(DescriptionToIdentifier(c.Description, c.InitCap), c.Expected) << U8(c.Description);

    // A quote inside the text is doubled, but a leading one is written as #39. Control characters
    // become # codes, run together without a plus sign, which appears only between codes and a
    // quoted part. Other characters stay as they are.
    const struct {
        UnicodeString Value;
        UnicodeString Expected;
    } literals[] = {
        {u"", u"''"},          {u"abc", u"'abc'"},          {u"a'b", u"'a''b'"},
        {u"'a", u"#39+'a'"},   {u"a\r\n", u"'a'+#13#10"},   {u"\r\n\t", u"#13#10#9"},
        {u"\u20AC", u"'\u20AC'"},
    };
    for (const auto& c : literals) EXPECT_EQ(EncodeDelphiString(c.Value), c.Expected) << U8(c.Value);
}

TEST_F(Slicer, AFifoWithoutAPeerNeitherHangsReadingNorWriting)
{
    const fs::path fifo = Dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A plain blocking open of a FIFO for reading would wait for a writer; here it has to return
    // at once, and the input counts as empty.
    TTextFileSlicer s(Name(fifo), nullptr, etXml);
    EXPECT_EQ(s.Head(), nullptr);
    // Saving has to fail with an exception instead of waiting for a reader. Which exception it is
    // does not matter to this test.
    EXPECT_NE(TestSupport::Raised([&] { s.SaveToFile(Name(fifo)); }), nullptr);
}
