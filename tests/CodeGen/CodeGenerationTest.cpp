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

struct Slicer : ::testing::Test {
    fs::path Dir;

    Slicer()
    {
        char tmpl[] = "/tmp/tl-codegen-XXXXXX";
        Dir = ::mkdtemp(tmpl);
    }
    ~Slicer() override
    {
        std::error_code ec;
        fs::permissions(Dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(Dir, ec);
    }
    fs::path Write(const std::string& Name, const std::string& Bytes)
    {
        const fs::path p = Dir / Name;
        std::ofstream(p, std::ios::binary) << Bytes;
        return p;
    }
    static UnicodeString Name(const fs::path& P) { return Rtl::FromUtf8(P.string()); }
    std::unique_ptr<TTextFileSlicer> Open(const std::string& Bytes, TEncapsulationType Type = etDelphi,
                                          Rtl::TEncoding* Encoding = nullptr)
    {
        return std::make_unique<TTextFileSlicer>(Name(Write("in.txt", Bytes)), Encoding, Type);
    }
};

// "kind:bytes" of every fragment, joined by "|".
std::string Fragments(const TTextFileSlicer& S)
{
    static const char* kinds[] = {"bom", "static", "region", "new"};
    std::string r;
    for (PTextFragment f = S.Head(); f; f = f->RecNext) {
        if (!r.empty()) r += "|";
        r += kinds[static_cast<int>(f->RecType)];
        r += ":" + std::string(reinterpret_cast<const char*>(f->RecOriginalData), static_cast<size_t>(f->RecLength));
    }
    return r;
}

}  // namespace

TEST_F(Slicer, CutsAtMarkersAndGivesTheFileBackByteForByte)
{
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
    EXPECT_EQ(a, s->FindFragment(u"A", true));
    EXPECT_EQ(a->GetText(), u"x");
    EXPECT_EQ(s->GetFragment(u"e"), u"");   // an empty region
    EXPECT_EQ(s->GetFragment(u"line\r\nbreak"), u"z");
    EXPECT_EQ(s->FindFragment(u"absent", false), nullptr);
    s->SetFragment(u"absent", u"ignored", false);

    s->SetFragmentExc(u"E", u"filled");
    s->SetFragment(u"a", u"\u20AC", true);   // the ANSI encoding's byte 0x80
    EXPECT_EQ(s->GetFragment(u"E"), u"filled");
    EXPECT_EQ(a->GetText(), u"\u20AC");
    EXPECT_EQ(a->TextFragment()->RecType, tfVariableNewText);
    s->SaveToFile(Name(Dir / "out.txt"));
    EXPECT_EQ(ReadFile(Dir / "out.txt"),
              "{$REGION 'A'}\x80{$ENDREGION}{$REGION 'E'}filled{$ENDREGION}{$REGION 'line\r\nbreak'}z{$ENDREGION}");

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
    EXPECT_EQ(detected->Encoding(), Rtl::TEncoding::UTF8());
    EXPECT_EQ(Fragments(*detected), "bom:\xEF\xBB\xBF|static:{$REGION 'A'}|region:\xC3\xA9|static:{$ENDREGION}");
    EXPECT_EQ(detected->GetFragment(u"A"), u"\u00E9");
    detected->SetFragment(u"A", u"\u00E8", true);
    detected->SaveToFile(Name(Dir / "out.txt"));
    EXPECT_EQ(ReadFile(Dir / "out.txt"), "\xEF\xBB\xBF{$REGION 'A'}\xC3\xA8{$ENDREGION}");

    auto ansi = Open(utf8, etDelphi, Rtl::TEncoding::ANSI());
    EXPECT_EQ(Fragments(*ansi), "static:\xEF\xBB\xBF{$REGION 'A'}|region:\xC3\xA9|static:{$ENDREGION}");
    EXPECT_EQ(ansi->GetFragment(u"A"), u"\u00C3\u00A9");

    // UTF-16: markers are sought at whole code units only.
    const std::string utf16("\xFF\xFE/\0*\0-\0-\0<\0N\0*\0/\0\xE9\0/\0*\0>\0-\0-\0*\0/\0", 34);
    auto wide = Open(utf16, etCSharp);
    EXPECT_EQ(wide->Encoding(), Rtl::TEncoding::Unicode());
    EXPECT_EQ(wide->GetFragment(u"N"), u"\u00E9");
    wide->SetFragment(u"N", u"ab", true);
    wide->SaveToFile(Name(Dir / "wide.txt"));
    EXPECT_EQ(ReadFile(Dir / "wide.txt"), utf16.substr(0, 18) + std::string("a\0b\0", 4) + utf16.substr(20));
}

TEST_F(Slicer, UpdateFileWritesOnlyWhenARegionsBytesChanged)
{
    const fs::path file = Write("gen.pas", "unit U;\r\n{$REGION 'Body'}\r\n  old;\r\n{$ENDREGION}\r\nend.\r\n");
    TTextFileSlicer s(Name(file), nullptr, etDelphi);
    s.SetFragment(u"Body", u"\r\n  old;\r\n", true);   // the text it had
    fs::remove(file);
    s.UpdateFile();
    EXPECT_FALSE(fs::exists(file)) << "nothing was written";

    s.SetFragment(u"Body", u"\r\n  new;\r\n", true);   // same length, other bytes
    s.UpdateFile();
    EXPECT_EQ(ReadFile(file), "unit U;\r\n{$REGION 'Body'}\r\n  new;\r\n{$ENDREGION}\r\nend.\r\n");
}

TEST_F(Slicer, SlicingErrors)
{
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
    const size_t live = Rtl::TObject::LiveCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        EXPECT_EQ(U8(RaisedMessage<EQelCodeGenUclsCodeGenerationException>([&] { Open(c.File); })), c.Message);
        EXPECT_EQ(Rtl::TObject::LiveCount(), live);   // nothing is left behind
    }
    EXPECT_EQ(U8(RaisedMessage<Rtl::EFOpenError>([&] { TTextFileSlicer(Name(Dir / "none.txt"), nullptr, etXml); })),
              "Cannot open file \"" + (Dir / "none.txt").string() + "\". The system cannot find the file specified.");
}
