// Tests of TMemIniFile through TCustomIniFile: parsing INI text, typed
// values, editing, writes refused for text that would not read back, many
// sections, the round trip through a file, writers in several processes
// (with a lock file, without one, through hard links), the second writer of
// a new file, and locks no reader can hold.
#include "Rtl/IniFiles.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Rtl/DateTime.h"
#include "Rtl/Encoding.h"
#include "Rtl/Exceptions.h"
#include "Rtl/FileLayer.h"
#include "Rtl/FileOpen.h"
#include "Rtl/Strings.h"
#include "support/Raised.h"
#include "support/ReadFile.h"
#include "support/ThreadCpu.h"
#include "support/SecondUser.h"
#include "support/AccessList.h"
#include "support/SmallDisk.h"
#include "support/SaveAtStep.h"
#include "StringsTestSupport.h"

using namespace Rtl;
using TestSupport::Items;
using TestSupport::LastCause;
using TestSupport::RaisedMessage;
using TestSupport::TWriterAtStep;
using TestSupport::U8;

namespace {

// An INI file over Text, as a run's configuration makes one.
std::unique_ptr<TMemIniFile> IniOver(UnicodeStringView Text)
{
    auto ini = std::make_unique<TMemIniFile>(u"");
    TStringList lines;
    lines.SetText(Text);
    ini->SetStrings(lines);
    return ini;
}

constexpr char16_t ConfigText[] =
    u"orphan=before any section\n"
    u"; a comment\n"
    u"\n"
    u"[General]\n"
    u"  Name   =   Tessaloom  \n"
    u"Path=/tmp/a = b\n"
    u"flag\n"
    u"#hash=kept\n"
    u"Name=second\n"
    u"\t[ Paths ]\t\n"
    u"root=/srv\n"
    u"[general]\n"
    u"Extra=2\n"
    u"[Empty]\n"
    u"  ; indented comment\n"
    u"[=]\n"
    u"x=y\n";

TEST(MemIniFile, ParsesSectionsKeysCommentsAndBlanks)
{
    auto ini = IniOver(ConfigText);
    struct Case { const char16_t* Section; const char16_t* Ident; const char* Value; };
    const Case cases[] = {
        {u"General", u"Name", "Tessaloom"},          // blanks around '=' and the line dropped
        {u"GENERAL", u"name", "Tessaloom"},          // case ignored; the first of two keys wins
        {u"General", u"Path", "/tmp/a = b"},         // split at the first '='
        {u"General", u"#hash", "<default>"},         // '#' starts a comment too
        {u"general", u"Extra", "2"},                 // a repeated section continues the first
        {u"Paths", u"root", "/srv"},                 // the section name is trimmed
        {u"=", u"x", "y"},
        {u"General", u"flag", "<default>"},          // a line without '=' has no value
        {u"General", u"orphan", "<default>"},        // keys before any section are dropped
        {u"", u"orphan", "<default>"},
        {u"Missing", u"Name", "<default>"},
        {u"General", u"", "<default>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U8(ini->ReadString(c.Section, c.Ident, u"<default>")), c.Value) << U8(c.Section) << "/" << U8(c.Ident);

    TStringList list;
    list.Add(u"old");
    ini->ReadSections(list);
    EXPECT_EQ(Items(list), "General|Paths|Empty|=");
    ini->ReadSection(u"general", list);
    EXPECT_EQ(Items(list), "Name|Path|Name|Extra") << "comments and lines without '=' are no keys";
    ini->ReadSectionValues(u"Paths", list);
    EXPECT_EQ(Items(list), "root=/srv");
    ini->ReadSection(u"Missing", list);
    EXPECT_EQ(list.Count(), 0);

    EXPECT_TRUE(ini->SectionExists(u"paths"));
    EXPECT_FALSE(ini->SectionExists(u"Empty")) << "a section without keys";
    EXPECT_FALSE(ini->SectionExists(u"Missing"));
    EXPECT_TRUE(ini->ValueExists(u"General", u"EXTRA"));
    EXPECT_FALSE(ini->ValueExists(u"General", u"orphan"));
    EXPECT_FALSE(ini->ValueExists(u"Missing", u"Name"));
}

TEST(MemIniFile, TypedValuesReadTheirTextOrTheDefault)
{
    auto ini = IniOver(u"[v]\ndec=42\nneg=-7\nhex=0x1F\ndollar=$10\nword=abc\nempty=\nbig=99999999999\n"
                       u"zero=0\ntwo=2\nhalf=1.5\ncomma=1,5\n");
    struct Case { const char16_t* Ident; int32_t Integer; bool Bool; double Float; };
    const Case cases[] = {
        {u"dec", 42, true, 42},       {u"neg", -7, true, -7},     {u"hex", 31, true, -1},
        {u"dollar", 16, true, -1},    {u"word", -1, true, -1},    {u"empty", -1, true, -1},
        {u"big", -1, true, 99999999999.0}, {u"zero", 0, false, 0}, {u"two", 2, true, 2},
        {u"half", -1, true, 1.5},     {u"comma", -1, true, -1},   {u"absent", -1, true, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ini->ReadInteger(u"v", c.Ident, -1), c.Integer) << U8(c.Ident);
        EXPECT_EQ(ini->ReadBool(u"v", c.Ident, true), c.Bool) << U8(c.Ident);
        EXPECT_EQ(ini->ReadFloat(u"v", c.Ident, -1), c.Float) << U8(c.Ident);
    }
    EXPECT_FALSE(ini->ReadBool(u"v", u"absent", false));

    const TDateTime when = EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 30, 0);
    ini->WriteInteger(u"w", u"int", -12);
    ini->WriteBool(u"w", u"yes", true);
    ini->WriteBool(u"w", u"no", false);
    ini->WriteFloat(u"w", u"float", 0.25);
    ini->WriteDate(u"w", u"date", when);
    ini->WriteTime(u"w", u"time", when);
    ini->WriteDateTime(u"w", u"stamp", when);
    TStringList values;
    ini->ReadSectionValues(u"w", values);
    EXPECT_EQ(values.Values(u"int"), u"-12");
    EXPECT_EQ(values.Values(u"yes"), u"1");
    EXPECT_EQ(values.Values(u"no"), u"0");
    EXPECT_EQ(ini->ReadInteger(u"w", u"int", 0), -12);
    EXPECT_EQ(ini->ReadFloat(u"w", u"float", 0), 0.25);
    EXPECT_EQ(ini->ReadDate(u"w", u"date", 0), EncodeDate(2024, 2, 29));
    EXPECT_NEAR(ini->ReadTime(u"w", u"time", 0), EncodeTime(13, 45, 30, 0), 1e-9);
    EXPECT_NEAR(ini->ReadDateTime(u"w", u"stamp", 0), when, 1e-9);
    EXPECT_EQ(ini->ReadDate(u"v", u"word", 7), 7);
    EXPECT_EQ(ini->ReadDateTime(u"v", u"empty", 8), 8);
    EXPECT_EQ(ini->ReadTime(u"v", u"absent", 9), 9);
}

TEST(MemIniFile, CaseSensitiveKeepsSpellingsApartUntilSwitchedOff)
{
    TMemIniFile ini(u"", nullptr, true);
    TStringList text;
    text.SetText(u"[A]\nk=1\n[a]\nk=2\nK=3\n");
    ini.SetStrings(text);
    EXPECT_EQ(ini.ReadString(u"a", u"K", u"-"), u"3");
    EXPECT_EQ(ini.ReadString(u"A", u"K", u"-"), u"-");
    ini.WriteString(u"a", u"k", u"20");
    EXPECT_EQ(ini.ReadString(u"A", u"k", u"-"), u"1");
    ini.ReadSections(text);
    EXPECT_EQ(Items(text), "A|a");

    EXPECT_FALSE(ini.ValueExists(u"A", u"K")) << "as ReadString finds it";
    EXPECT_TRUE(ini.ValueExists(u"a", u"K"));

    ini.SetCaseSensitive(false);   // "[a]" continues "[A]"; the first key wins
    EXPECT_FALSE(ini.CaseSensitive());
    ini.ReadSections(text);
    EXPECT_EQ(Items(text), "A");
    EXPECT_EQ(ini.ReadString(u"a", u"K", u"-"), u"1");
    ini.ReadSectionValues(u"A", text);
    EXPECT_EQ(Items(text), "k=1|k=20|K=3");
}

TEST(MemIniFile, BinaryStreamsAreHexadecimalText)
{
    TMemIniFile ini(u"");
    TMemoryStream source;
    source.WriteBuffer("\x00\xFF\x10", 3);
    source.SetPosition(1);
    ini.WriteBinaryStream(u"b", u"k", &source);
    EXPECT_EQ(ini.ReadString(u"b", u"k", u""), u"FF10") << "from the position on";
    EXPECT_EQ(source.Position(), 1) << "a memory stream keeps its position";

    TMemoryStream target;
    target.WriteBuffer("ab", 2);
    EXPECT_EQ(ini.ReadBinaryStream(u"b", u"k", &target), 2);
    EXPECT_EQ(target.Position(), 2) << "left at the first byte written";
    EXPECT_EQ(std::string(static_cast<const char*>(target.Memory()), 4), "ab\xFF\x10");
    EXPECT_EQ(ini.ReadBinaryStream(u"b", u"absent", &target), 0);

    for (const char16_t* bad : {u"0g", u"ABC", u"0x12"}) {
        ini.WriteString(u"b", u"bad", bad);
        EXPECT_EQ(RaisedMessage<EConvertError>([&] { ini.ReadBinaryStream(u"b", u"bad", &target); }),
                  u"Invalid binary value") << U8(bad);
    }
    EXPECT_EQ(target.GetSize(), 4) << "nothing written";
    EXPECT_EQ(RaisedMessage<EArgumentNilException>([&] { ini.ReadBinaryStream(u"b", u"k", nullptr); }),
              u"Stream is not assigned");
    EXPECT_EQ(RaisedMessage<EArgumentNilException>([&] { ini.WriteBinaryStream(u"b", u"k", nullptr); }),
              u"Stream is not assigned");
}

TEST(CustomIniFile, AbstractMembersRaiseOnTheBaseClass)
{
    TCustomIniFile ini(u"x.ini");
    EXPECT_EQ(ini.FileName(), u"x.ini");
    TStringList list;
    const std::function<void()> calls[] = {
        [&] { ini.ReadString(u"s", u"k", u""); },  [&] { ini.WriteString(u"s", u"k", u"v"); },
        [&] { ini.ReadInteger(u"s", u"k", 0); },    [&] { ini.WriteBool(u"s", u"k", true); },
        [&] { ini.SectionExists(u"s"); },           [&] { ini.ReadSections(list); },
        [&] { ini.ReadSectionValues(u"s", list); }, [&] { ini.EraseSection(u"s"); },
        [&] { ini.DeleteKey(u"s", u"k"); },         [&] { ini.UpdateFile(); },
    };
    for (const auto& call : calls) EXPECT_EQ(RaisedMessage<EAbstractError>(call), u"Abstract Error");
}

TEST(MemIniFile, EditingKeepsOrderAndCaseOfTheFirstSpelling)
{
    auto ini = IniOver(u"[One]\na=1\nb=2\n[Two]\nc=3\n");
    ini->WriteString(u"ONE", u"A", u"10");      // replaced in place, with the new spelling
    ini->WriteString(u"one", u"z", u"26");      // added at the end of the section
    ini->WriteString(u"Three", u"d", u"4");     // a new section at the end
    ini->DeleteKey(u"one", u"B");
    ini->DeleteKey(u"Two", u"missing");
    ini->DeleteKey(u"Missing", u"c");
    ini->EraseSection(u"TWO");
    ini->EraseSection(u"Missing");
    TStringList text;
    ini->GetStrings(text);
    EXPECT_EQ(U8(text.Text()), "[One]\nA=10\nz=26\n\n[Three]\nd=4\n\n");

    // The file's own text read back gives the same file.
    ini->SetStrings(text);
    TStringList again;
    ini->GetStrings(again);
    EXPECT_EQ(again.Text(), text.Text());

    ini->Clear();
    again.Clear();
    ini->GetStrings(again);
    EXPECT_EQ(again.Count(), 0);
}

TEST(MemIniFile, ManySectionsLoadInLinearTimeAndMergeAsNamesCompare)
{
    // Quadratic loading took minutes for this many.
    constexpr int Sections = 300000;
    UnicodeString text;
    for (int i = 0; i < Sections; ++i) text += u"[S" + IntToStr(i) + u"]\nk=" + IntToStr(i) + u"\n";
    text += u"[s0]\nagain=1\n[\u00C4rger]\na=1\n[\u00E4rger]\nb=2\n[Arger]\nc=3\n";
    TStringList lines;
    lines.SetText(text);
    TMemIniFile ini(u"");
    const double start = TestSupport::ThreadSeconds();
    ini.SetStrings(lines);
    EXPECT_LT(TestSupport::ThreadSeconds() - start, 60.0);
    TStringList names;
    ini.ReadSections(names);
    EXPECT_EQ(names.Count(), Sections + 2);
    EXPECT_EQ(ini.ReadString(u"S299999", u"k", u""), u"299999");
    EXPECT_EQ(ini.ReadString(u"S0", u"again", u""), u"1") << "a section that comes again continues the first";
    EXPECT_EQ(ini.ReadString(u"\u00C4RGER", u"b", u""), u"2") << "case is ignored";
    EXPECT_EQ(ini.ReadString(u"\u00E4rger", u"c", u"-"), u"-") << "accents are not";

    TMemIniFile exact(u"", nullptr, true);
    lines.SetText(u"[S0]\nk=1\n[s0]\nk=2\n[S0]\nm=3\n");
    exact.SetStrings(lines);
    exact.ReadSections(names);
    EXPECT_EQ(Items(names), "S0|s0");
    EXPECT_EQ(exact.ReadString(u"S0", u"m", u""), u"3");
    EXPECT_EQ(exact.ReadString(u"s0", u"m", u"-"), u"-");
}

TEST(MemIniFile, ARepeatedKeyCountsOnceTheFirstLineIsGone)
{
    auto ini = IniOver(u"[S]\na=1\nb=2\nflag\nA=3\n=empty\n[T]\na=t\n");
    EXPECT_EQ(ini->ReadString(u"s", u"A", u"-"), u"1");
    EXPECT_EQ(ini->ReadString(u"S", u"", u"-"), u"empty");
    EXPECT_EQ(ini->ReadString(u"S", u"flag", u"-"), u"-") << "a line without '=' names no key";
    ini->DeleteKey(u"S", u"a");
    EXPECT_EQ(ini->ReadString(u"S", u"a", u"-"), u"3");
    EXPECT_EQ(ini->ReadString(u"S", u"b", u"-"), u"2");
    ini->WriteString(u"S", u"A", u"4");
    ini->DeleteKey(u"S", u"b");
    EXPECT_EQ(ini->ReadString(u"S", u"a", u"-"), u"4");
    ini->DeleteKey(u"S", u"a");
    EXPECT_EQ(ini->ReadString(u"S", u"a", u"-"), u"-");
    ini->WriteString(u"S", u"a", u"5");
    EXPECT_EQ(ini->ReadString(u"T", u"a", u"-"), u"t");
    TStringList text;
    ini->ReadSectionValues(u"S", text);
    EXPECT_EQ(Items(text), "=empty|a=5");
}

// Sections and keys found by their names after erasures and deletions
// anywhere, in every spelling the names' rule allows, in their order.
TEST(MemIniFile, SectionsAndKeysStayFoundThroughErasuresAndDeletions)
{
    for (const bool caseSensitive : {false, true}) {
        TMemIniFile ini(u"", nullptr, caseSensitive);
        const auto name = [](const char16_t* Prefix, int I) { return Prefix + IntToStr(I); };
        constexpr int N = 600;
        for (int i = 0; i < N; ++i) {
            ini.WriteString(name(u"Sec\u00C4", i), u"k", IntToStr(i));
            ini.WriteString(u"Keys", name(u"Key", i), IntToStr(i));
        }
        for (int i = 0; i < N; i += 3) {
            ini.EraseSection(name(u"Sec\u00C4", i));
            ini.DeleteKey(u"Keys", name(u"Key", i));
        }
        ini.WriteString(name(u"Sec\u00C4", 0), u"k", u"again");
        TStringList names;
        ini.ReadSections(names);
        ASSERT_EQ(names.Count(), 1 + N - N / 3 + 1);
        EXPECT_EQ(names.Strings(0), u"Keys");
        EXPECT_EQ(names.Strings(1), u"Sec\u00C41");
        EXPECT_EQ(names.Strings(names.Count() - 1), u"Sec\u00C40") << "a section written again comes last";
        for (int i = 1; i < N; ++i) {
            const UnicodeString expected = i % 3 ? IntToStr(i) : u"-";
            for (const auto& spelling : {name(u"Sec\u00C4", i), name(u"SEC\u00E4", i)}) {
                const bool same = spelling == name(u"Sec\u00C4", i) || !caseSensitive;
                ASSERT_EQ(ini.ReadString(spelling, u"k", u"-"), same ? expected : u"-") << U8(spelling);
            }
            ASSERT_EQ(ini.ReadString(u"Keys", name(u"Key", i), u"-"), expected);
            ASSERT_EQ(ini.ReadString(u"keys", name(u"KEY", i), u"-"), caseSensitive ? u"-" : expected);
        }
        ini.ReadSection(u"Keys", names);
        EXPECT_EQ(names.Strings(0), u"Key1");
        EXPECT_EQ(names.Strings(names.Count() - 1), name(u"Key", N - 1));

        // A name outside ASCII may equal one inside it: the long s is S in upper case.
        ini.WriteString(u"\u017Fection", u"k", u"long");
        EXPECT_EQ(ini.ReadString(u"SECTION", u"k", u"-"), caseSensitive ? u"-" : u"long");
    }
}

// ValueExists finds a name as the reads do, alike in every locale: not as
// the Turkish case (TITLE is title's capital) nor the Thai collation (which
// ignores the dash) would.
TEST(CustomIniFile, ValueExistsFindsNamesAsTheReadsDoInEveryLocale)
{
    TestSupport::InEachLocale({"tr_TR.UTF-8", "th_TH.UTF-8"}, [] {
        std::string dir = "/tmp/tl-inilocale-XXXXXX";
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        std::ofstream(dir + "/v.ini") << "[S]\ntitle=1\nmax-size=2\n";
        TMemIniFile memory(FromUtf8(dir + "/v.ini"));
        TIniFile file(FromUtf8(dir + "/v.ini"));
        for (TCustomIniFile* ini : {static_cast<TCustomIniFile*>(&memory), static_cast<TCustomIniFile*>(&file)})
            for (const auto& [ident, exists] :
                 {std::pair{u"TITLE", true}, {u"max-size", true}, {u"maxsize", false}, {u"max size", false}}) {
                EXPECT_EQ(ini->ValueExists(u"s", ident), exists) << U8(ini->ClassName()) << " " << U8(ident);
                EXPECT_EQ(ini->ReadString(u"s", ident, u"") != u"", exists) << U8(ident);
            }
        std::filesystem::remove_all(dir);
    });
}

class MemIniFileOnDisk : public TestSupport::TempDirFixture {
protected:
    MemIniFileOnDisk() : TempDirFixture("inifile") {}
};

TEST_F(MemIniFileOnDisk, LoadsUpdatesAndRenames)
{
    const UnicodeString name = Write("a.ini", "; settings\r\n[Main]\r\nkey = value\r\n");
    TMemIniFile ini(name);
    EXPECT_EQ(ini.FileName(), name);
    EXPECT_EQ(ini.ReadString(u"main", u"KEY", u""), u"value");

    ini.WriteString(u"Main", u"other", u"\u00E9t\u00E9");
    EXPECT_EQ(Read("a.ini"), "; settings\r\n[Main]\r\nkey = value\r\n") << "nothing is written before UpdateFile";
    ini.UpdateFile();
    EXPECT_EQ(Read("a.ini"), "; settings\r\n[Main]\r\nkey = value\r\nother=\xC3\xA9t\xC3\xA9\r\n") << "the file's line break stays";

    Write("b.ini", "[B]\nk=v\n");
    ini.Rename(Path("b.ini"), false);
    EXPECT_EQ(ini.ReadString(u"Main", u"key", u""), u"value") << "renaming alone keeps the content";
    ini.Rename(Path("b.ini"), true);
    EXPECT_EQ(ini.ReadString(u"Main", u"key", u"gone"), u"gone");
    EXPECT_EQ(ini.ReadString(u"B", u"k", u""), u"v");
    ini.Rename(Path("missing.ini"), true);
    EXPECT_FALSE(ini.SectionExists(u"B")) << "a missing file reads as empty";
}

TEST_F(MemIniFileOnDisk, KeepsTheEncodingOfTheFileItRead)
{
    const std::string utf16 = std::string("\xFF\xFE" "[\0S\0]\0\n\0k\0=\0\xE9\0\n\0", 18);
    TMemIniFile ini(Write("w.ini", utf16));
    EXPECT_EQ(ini.ReadString(u"s", u"k", u""), u"\u00E9");
    ini.UpdateFile();
    EXPECT_EQ(Read("w.ini"), utf16);
}

TEST_F(MemIniFileOnDisk, AFileWrittenElsewhereKeepsTheBytesOfWhatWasNotChanged)
{
    // Latin-1 without a mark, CR LF line breaks.
    const UnicodeString name = Write("l.ini", "[S]\r\nName=M\xFCller\r\nOther=1\r\n");
    TMemIniFile memory(name);
    EXPECT_EQ(memory.ReadString(u"S", u"Name", u""), u"M\u00FCller");
    memory.WriteString(u"S", u"Other", u"2");
    memory.UpdateFile();
    EXPECT_EQ(Read("l.ini"), "[S]\r\nName=M\xFCller\r\nOther=2\r\n");
    TIniFile file(name);
    file.WriteString(u"S", u"Other", u"\u00E4");
    EXPECT_EQ(Read("l.ini"), "[S]\r\nName=M\xFCller\r\nOther=\xE4\r\n");
    EXPECT_EQ(file.ReadString(u"S", u"Name", u""), u"M\u00FCller");
}

// A file in code page 1252 whose only line that is not ASCII is deleted,
// then a key that is not ASCII written: an object kept for both steps
// writes what an object made for each writes (the file is ASCII, so UTF-8,
// after the first).
TEST_F(MemIniFileOnDisk, AKeptObjectChoosesTheEncodingAFreshOneWould)
{
    const std::string old = "[s]\nx=M\xFCller\nk=1\n";
    const auto steps = [](TMemIniFile& Ini, int Step) {
        if (Step == 0)
            Ini.DeleteKey(u"s", u"x");
        else
            Ini.WriteString(u"s", u"y", u"\u00C4");
        Ini.UpdateFile();
    };
    TMemIniFile kept(Write("kept.ini", old));
    Write("fresh.ini", old);
    for (int step = 0; step < 2; ++step) {
        steps(kept, step);
        TMemIniFile fresh(Path("fresh.ini"));
        steps(fresh, step);
        EXPECT_EQ(Read("kept.ini"), Read("fresh.ini")) << "step " << step;
    }
    EXPECT_EQ(Read("kept.ini"), "[s]\nk=1\ny=\xC3\x84\n");
    EXPECT_EQ(kept.ReadString(u"s", u"y", u""), u"\u00C4");
}

TEST_F(MemIniFileOnDisk, ReadsAGivenEncodingAndHoldsIt)
{
    TEncoding* cp1252 = TEncoding::GetEncoding(1252);
    {
        TMemIniFile ini(Write("e.ini", "[S]\nk=\xE9\n"), cp1252);
        EXPECT_EQ(ini.Encoding(), cp1252);
        EXPECT_EQ(TObject::HoldCount(cp1252), 1u);
        EXPECT_EQ(ini.ReadString(u"s", u"k", u""), u"\u00E9");
        ini.WriteString(u"S", u"m", u"\u00FC");
        ini.UpdateFile();
        EXPECT_EQ(Read("e.ini"), "[S]\nk=\xE9\nm=\xFC\n");
        TMemIniFile marked(Write("m.ini", "\xEF\xBB\xBF[S]\nk=\xC3\xA9\n"), cp1252);
        EXPECT_EQ(marked.ReadString(u"S", u"k", u""), u"\u00E9") << "a byte-order mark wins";
    }
    EXPECT_EQ(TObject::HoldCount(cp1252), 0u);
    delete cp1252;
}

// A hand-written file: comments of both kinds, a key before the first
// section, blank lines, a section that comes twice, no last line break.
// UpdateFile changes only what the script changed, but that a line put
// after that last line ends with a line break.
TEST_F(MemIniFileOnDisk, UpdateFileKeepsEveryLineTheScriptDidNotChange)
{
    const std::string head = "# written by hand\r\nglobal=1\r\n\r\n[Main]\r\n; the colour\r\n  colour = blue  \r\n";
    const std::string middle = "\r\n[Other]\r\nx=1\r\n[main]\r\n# again\r\n";
    const std::string text = head + "size=3\r\n" + middle + "size=4\r\nlate=5";
    const struct {
        const char* Name;
        std::function<void(TMemIniFile&)> Change;
        std::string Written;
    } cases[] = {
        {"nothing", [](TMemIniFile&) {}, text},
        {"a key to the value it has", [](TMemIniFile& I) { I.WriteString(u"MAIN", u"colour", u"blue"); }, text},
        {"one key", [](TMemIniFile& I) { I.WriteString(u"Main", u"size", u"9"); },
         head + "size=9\r\n" + middle + "size=4\r\nlate=5"},
        {"a new key: after the section's last line, which takes a line break", [](TMemIniFile& I) { I.WriteString(u"Main", u"new", u"n"); },
         text + "\r\nnew=n\r\n"},
        {"a new key of a section in the middle", [](TMemIniFile& I) { I.WriteString(u"other", u"y", u"2"); },
         head + "size=3\r\n\r\n[Other]\r\nx=1\r\ny=2\r\n[main]\r\n# again\r\nsize=4\r\nlate=5"},
        {"a new section: at the end", [](TMemIniFile& I) { I.WriteString(u"New", u"k", u"v"); },
         text + "\r\n\r\n[New]\r\nk=v\r\n"},
        {"a deleted key", [](TMemIniFile& I) { I.DeleteKey(u"Main", u"Colour"); },
         "# written by hand\r\nglobal=1\r\n\r\n[Main]\r\n; the colour\r\nsize=3\r\n" + middle + "size=4\r\nlate=5"},
        {"an erased section: both times, with its comments", [](TMemIniFile& I) { I.EraseSection(u"main"); },
         "# written by hand\r\nglobal=1\r\n\r\n[Other]\r\nx=1"},
        {"erased and written again: a new section",
         [](TMemIniFile& I) {
             I.EraseSection(u"Other");
             I.WriteString(u"Other", u"x", u"1");
         },
         head + "size=3\r\n\r\n[main]\r\n# again\r\nsize=4\r\nlate=5\r\n\r\n[Other]\r\nx=1\r\n"},
        {"the case rule switched", [](TMemIniFile& I) { I.SetCaseSensitive(true); }, text},
        {"cleared: only what it holds, as GetStrings gives it",
         [](TMemIniFile& I) {
             I.Clear();
             I.WriteString(u"A", u"k", u"v");
         },
         "[A]\r\nk=v\r\n\r\n"},
    };
    for (const auto& c : cases) {
        TMemIniFile ini(Write("hand.ini", text));
        c.Change(ini);
        ini.UpdateFile();
        EXPECT_EQ(Read("hand.ini"), c.Written) << c.Name;
    }

    // What a script reads is as before: the repeated section is one.
    TMemIniFile ini(Write("hand.ini", text));
    TStringList list;
    ini.ReadSections(list);
    EXPECT_EQ(Items(list), "Main|Other");
    ini.ReadSectionValues(u"MAIN", list);
    EXPECT_EQ(Items(list), "colour=blue|size=3|size=4|late=5");
    EXPECT_EQ(ini.ReadString(u"Main", u"global", u"-"), u"-");
    // The file written is the base of the next update.
    ini.WriteString(u"Main", u"size", u"9");
    ini.UpdateFile();
    ini.WriteString(u"Other", u"x", u"2");
    ini.DeleteKey(u"Main", u"late");
    ini.UpdateFile();
    EXPECT_EQ(Read("hand.ini"), head + "size=9\r\n\r\n[Other]\r\nx=2\r\n[main]\r\n# again\r\nsize=4");
    TMemIniFile back(Path("hand.ini"));
    EXPECT_EQ(back.ReadString(u"main", u"SIZE", u""), u"9");
}

// A code page the script chose (a string list's DefaultEncoding, loaded or
// new; TMemIniFile's encoding; TStringStream's) holds what it can; a
// character it cannot hold is refused, naming the line (or the position)
// and the code page, and nothing is written: never '?' or a look-alike. A
// character whose bytes would read back as another (932's yen sign as the
// backslash of byte 5C, its wave dash as the full-width tilde) is one the
// code page cannot hold.
TEST_F(MemIniFileOnDisk, ACodePageTheScriptChoseRefusesWhatItCannotHold)
{
    const struct {
        uint32_t CodePage;
        Char Lacks;
        const char16_t* Name;
        Char Holds = u'\u00E9';   // one the code page holds, in one byte or two
        int HeldBytes = 1;
    } cases[] = {
        {1252, u'\u03A9', u"1252 (windows-1252)"},
        {28591, u'\u03A9', u"28591 (ISO-8859-1)"},
        {437, u'\u20AC', u"437 (CP437)"},   // 437 holds the omega (0xEA), not the euro
        {1252, u'\u0100', u"1252 (windows-1252)"},   // no best fit: not 'A'
        // Each would read back as another character.
        {932, u'\u00A5', u"932 (CP932)", u'\u30A2', 2},    // '\'
        {932, u'\u301C', u"932 (CP932)", u'\u30A2', 2},    // U+FF5E
        {932, u'\u00A2', u"932 (CP932)", u'\u30A2', 2},    // U+FFE0
        {932, u'\u00A3', u"932 (CP932)", u'\u30A2', 2},    // U+FFE1
        {932, u'\u00AC', u"932 (CP932)", u'\u30A2', 2},    // U+FFE2
        {932, u'\u2014', u"932 (CP932)", u'\u30A2', 2},    // U+2015
        {932, u'\u2016', u"932 (CP932)", u'\u30A2', 2},    // U+2225
        {932, u'\u203E', u"932 (CP932)", u'\u30A2', 2},    // '~'
        {932, u'\u2212', u"932 (CP932)", u'\u30A2', 2},    // U+FF0D
        {51932, u'\u00A5', u"51932 (EUC-JP)", u'\u30A2', 2},   // '\'
        {51932, u'\u203E', u"51932 (EUC-JP)", u'\u30A2', 2},   // '~'
    };
    const std::string kept = "[S]\nk=v\n";
    for (const auto& c : cases) {
        const std::unique_ptr<TEncoding> encoding(TEncoding::GetEncoding(c.CodePage));
        const UnicodeString bad = u"Widerstand 5 " + UnicodeString(1, c.Lacks);
        const UnicodeString lacks = u" holds a character that code page " + UnicodeString(c.Name) + u" cannot hold";
        const UnicodeString name = Write("cp.ini", kept), fresh = Path("fresh.txt");
        const auto message = [&](std::function<void()> Save) { return U8(RaisedMessage<EEncodingError>(Save)); };

        TStringList loaded;
        loaded.SetDefaultEncoding(encoding.get());
        loaded.LoadFromFile(name);
        EXPECT_EQ(loaded.Count(), 2) << c.CodePage;
        loaded.Add(bad);
        EXPECT_EQ(message([&] { loaded.SaveToFile(name); }), U8(u"Cannot save file \"" + name + u"\": line 3" + lacks));
        TStringList list;
        list.SetDefaultEncoding(encoding.get());
        list.Add(UnicodeString(1, c.Holds));
        list.Add(bad);
        EXPECT_EQ(message([&] { list.SaveToFile(fresh); }), U8(u"Cannot save file \"" + fresh + u"\": line 2" + lacks));
        TMemoryStream stream;
        EXPECT_EQ(message([&] { list.SaveToStream(&stream); }), U8(u"Cannot save the text: line 2" + lacks));
        EXPECT_EQ(stream.GetSize(), 0);

        TMemIniFile ini(name, encoding.get());
        ini.WriteString(u"S", u"r", bad);
        EXPECT_EQ(message([&] { ini.UpdateFile(); }), U8(u"Cannot save file \"" + name + u"\": line 3" + lacks));
        TMemIniFile none(fresh, encoding.get());
        none.WriteString(u"S", u"r", bad);
        EXPECT_EQ(message([&] { none.UpdateFile(); }), U8(u"Cannot save file \"" + fresh + u"\": line 2" + lacks));
        EXPECT_EQ(Read("cp.ini"), kept) << c.CodePage;
        EXPECT_FALSE(std::filesystem::exists(Dir + "/fresh.txt")) << c.CodePage;

        const UnicodeString at14 = u"Cannot convert the text: the character at position 14 cannot be held by code page " + UnicodeString(c.Name);
        EXPECT_EQ(message([&] { TStringStream made(bad, static_cast<int32_t>(c.CodePage)); }), U8(at14));
        TStringStream text(UnicodeString(1, c.Holds), static_cast<int32_t>(c.CodePage));
        EXPECT_EQ(text.GetSize(), c.HeldBytes) << c.CodePage;
        EXPECT_EQ(message([&] { text.WriteString(bad); }), U8(at14));
        EXPECT_EQ(text.GetSize(), c.HeldBytes) << "nothing written";
        EXPECT_EQ(text.DataString(), UnicodeString(1, c.Holds));
    }
}

// Code page 1258 writes a Vietnamese letter as a base letter and a
// combining mark: a load keeps them apart, so a line the script did not
// change keeps its bytes, through a list and through TMemIniFile writing
// another key.
TEST_F(MemIniFileOnDisk, CodePage1258KeepsTheBytesOfALineTheScriptDidNotChange)
{
    const std::unique_ptr<TEncoding> encoding(TEncoding::GetEncoding(1258));
    const std::string line = "name=Tie\xCCng Vi\xEA\xF2t\n";
    const UnicodeString name = Write("vi.ini", "[S]\n" + line);
    TStringList list;
    list.SetDefaultEncoding(encoding.get());
    list.LoadFromFile(name);
    EXPECT_EQ(list.Strings(1), u"name=Tie\u0300ng Vi\u00EA\u0323t");
    list.SaveToFile(Path("list.ini"));
    EXPECT_EQ(Read("list.ini"), "[S]\n" + line);
    TMemIniFile ini(name, encoding.get());
    EXPECT_EQ(ini.ReadString(u"S", u"name", u""), u"Tie\u0300ng Vi\u00EA\u0323t");
    ini.WriteString(u"S", u"other", u"1");
    ini.UpdateFile();
    EXPECT_EQ(Read("vi.ini"), "[S]\n" + line + "other=1\n");
}

TEST_F(MemIniFileOnDisk, IniFileWritesThroughAndKeepsTheOtherLines)
{
    const UnicodeString name = Write("p.ini", "; head\n[A]\nk = 1\n; about B\n[B]\nx=2\n[a]\nm=3\n");
    TIniFile first(name), second(name);
    first.WriteString(u"a", u"K", u"10");   // the key's line, in place
    first.WriteString(u"A", u"n", u"4");    // a new key: after the section's last occurrence
    first.WriteString(u"C", u"y", u"5");    // a new section: at the end
    EXPECT_EQ(second.ReadString(u"A", u"k", u""), u"10") << "visible at once";
    EXPECT_EQ(second.ReadInteger(u"c", u"Y", 0), 5);
    EXPECT_EQ(Read("p.ini"), "; head\n[A]\nK=10\n; about B\n[B]\nx=2\n[a]\nm=3\nn=4\n\n[C]\ny=5\n");
    TStringList list;
    second.ReadSection(u"a", list);
    EXPECT_EQ(Items(list), "K|m|n");

    first.DeleteKey(u"b", u"X");
    first.EraseSection(u"A");   // every occurrence, with its lines
    EXPECT_EQ(Read("p.ini"), "; head\n[B]\n[C]\ny=5\n");
    second.ReadSections(list);
    EXPECT_EQ(Items(list), "B|C");

    TIniFile none(Path("none.ini"));
    EXPECT_EQ(none.ReadString(u"C", u"y", u"-"), u"-");
    none.EraseSection(u"C");
    none.DeleteKey(u"C", u"y");
    EXPECT_FALSE(std::filesystem::exists(Dir + "/none.ini")) << "only a write creates the file";

    const std::string utf16 = std::string("\xFF\xFE" "[\0S\0]\0\n\0", 10);
    TIniFile wide(Write("w.ini", utf16));
    wide.WriteString(u"S", u"k", u"\u00E9");
    EXPECT_EQ(Read("w.ini"), utf16 + std::string("k\0=\0\xE9\0\n\0", 8)) << "written in the encoding read";
}

// A TIniFile keeps the lines of its last write for the next one, which
// still sees every change made to the file meanwhile: in place with the
// same size at once (within the same clock tick, the times alike), a file
// renamed over it, the file removed, another object's write.
TEST_F(MemIniFileOnDisk, AWriteSeesEveryChangeMadeSinceTheLastOne)
{
    const std::string path = Dir + "/c.ini";
    const struct {
        const char* Name;
        std::function<void()> Change;
        std::string Written;
    } cases[] = {
        {"in place, the same size",
         [&] {
             const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, "b=2", 3, 4), 3);
             ::close(fd);
         },
         "[S]\nb=2\nk=2\n"},
        {"renamed over",
         [&] {
             Write("new.ini", "[S]\nc=3\n");
             ASSERT_EQ(std::rename((Dir + "/new.ini").c_str(), path.c_str()), 0);
         },
         "[S]\nc=3\nk=2\n"},
        {"removed", [&] { ASSERT_EQ(::unlink(path.c_str()), 0); }, "[S]\nk=2\n"},
        {"written by another object", [&] { TIniFile(Path("c.ini")).WriteString(u"S", u"o", u"4"); }, "[S]\na=1\nk=2\no=4\n"},
        {"nothing", [] {}, "[S]\na=1\nk=2\n"},
    };
    for (const auto& c : cases) {
        TIniFile ini(Write("c.ini", "[S]\na=1\n"));
        ini.WriteString(u"S", u"k", u"1");
        ASSERT_EQ(Read("c.ini"), "[S]\na=1\nk=1\n") << c.Name;
        c.Change();
        ini.WriteString(u"S", u"k", u"2");
        EXPECT_EQ(Read("c.ini"), c.Written) << c.Name;
    }

    // Text read in code page 1252 for not being UTF-8 that is UTF-8 once
    // written is read as UTF-8 by the next write, as a new object reads it.
    TIniFile latin(Write("l.ini", "[S]\nn=M\xFCller\n"));
    latin.WriteString(u"S", u"n", u"Muller");
    latin.WriteString(u"S", u"m", u"\u00E9");
    EXPECT_EQ(Read("l.ini"), "[S]\nn=Muller\nm=\xC3\xA9\n");
}

// One object's writes change the bytes of the line they change in the file
// the last write left; each must leave what a fresh object's write, which
// encodes every line, leaves: in every encoding and line break, at the
// start, the middle and the end, and for a value the code page cannot hold.
TEST_F(MemIniFileOnDisk, SuccessiveWritesLeaveWhatOneWriteOfEachLeaves)
{
    const struct {
        const char* Name;
        std::string Bytes;
    } files[] = {
        {"UTF-8, LF", "; \xC3\xA4\n[A]\nk=1\nm=\xE2\x82\xAC\n\n[B]\nx=2\n[C]\ny=3\n"},
        {"UTF-8 marked, CR LF, no last break", "\xEF\xBB\xBF[A]\r\nk=1\r\n[B]\r\nx=\xC3\xA9\r\n[C]\r\ny=3"},
        {"code page 1252, CR LF", "[A]\r\nk=M\xFCller\r\n[B]\r\nx=2\r\n[C]\r\ny=3\r\n"},
        {"UTF-16", std::string("\xFF\xFE[\0A\0]\0\n\0k\0=\0\xE9\0\n\0[\0B\0]\0\n\0x\0=\0" "2\0\n\0[\0C\0]\0\n\0y\0=\0" "3\0\n\0", 50)},
    };
    const struct {
        int Op;   // 0 write, 1 delete
        const char16_t *Section, *Ident, *Value;
    } steps[] = {
        {0, u"A", u"k", u"\u00E4\u00F6"}, {0, u"B", u"x", u"a longer value than before"}, {0, u"a", u"new", u"1"},
        {0, u"B", u"x", u""},              {1, u"A", u"k", nullptr},                       {0, u"C", u"y", u"4"},
        {0, u"C", u"z", u"5"},             {0, u"B", u"w", u"\u03A9"},                     {0, u"A", u"new", u"2"},
        {1, u"B", u"x", nullptr},          {0, u"D", u"d", u"6"},                          {0, u"A", u"k", u"7"},
    };
    for (const auto& f : files) {
        const UnicodeString kept = Write("kept.ini", f.Bytes);
        Write("fresh.ini", f.Bytes);
        TIniFile ini(kept);
        for (const auto& step : steps) {
            const auto apply = [&](TIniFile& Ini) {
                if (step.Op == 1)
                    Ini.DeleteKey(step.Section, step.Ident);
                else
                    Ini.WriteString(step.Section, step.Ident, step.Value);
            };
            std::string failure, freshFailure;
            try {
                apply(ini);
            } catch (const Exception& e) {
                failure = U8(e.Message());
            }
            try {
                TIniFile fresh(Path("fresh.ini"));
                apply(fresh);
            } catch (const Exception& e) {
                freshFailure = U8(e.Message());
            }
            const std::string what = std::string(f.Name) + ", " + U8(step.Section) + "/" + U8(step.Ident);
            EXPECT_EQ(failure.empty(), freshFailure.empty()) << what << ": " << failure << freshFailure;
            ASSERT_EQ(Read("kept.ini"), Read("fresh.ini")) << what;
        }
        EXPECT_EQ(ini.ReadString(u"A", u"k", u"-"), u"7") << f.Name;
    }
}

TEST_F(MemIniFileOnDisk, WritesThatWouldNotReadBackAsWrittenRaiseAndWriteNothing)
{
    const std::string content = "[S]\nk=v\n\n";
    const UnicodeString name = Write("w.ini", content);
    const struct {
        UnicodeString Section, Ident, Value;
        UnicodeString Message;
    } cases[] = {
        {u"S", u"k", u"x\r\n[Admin]\r\nIsAdmin=1", u"The INI value cannot hold a carriage return (#13)"},
        {u"S", u"k", u"x\n[Admin]", u"The INI value cannot hold a line feed (#10)"},
        {u"S", u"k", UnicodeString(u"a\0b", 3), u"The INI value cannot hold a null character (#0)"},
        {u"S", u"a=b", u"v", u"The INI key name cannot hold '='"},
        {u"S", u"k\nIsAdmin", u"1", u"The INI key name cannot hold a line feed (#10)"},
        {u"Admin]x", u"k", u"v", u"The INI section name cannot hold ']'"},
        {u"S\r\n[Admin", u"k", u"v", u"The INI section name cannot hold a carriage return (#13)"},
        {u"S", u"[Admin", u"x]", u"The INI key name cannot start with '[' when the value ends with ']'"},
        // A reader drops blanks and controls at the ends, and takes '#' and ';' lines for comments.
        {u"s", u"k1", u"x ", u"The INI value cannot start or end with a blank (#32)"},
        {u"s", u"k1", u"\tx", u"The INI value cannot start or end with a tab (#9)"},
        {u"s", u"separator", u", ", u"The INI value cannot start or end with a blank (#32)"},
        {u"s", u"indent", u"    ", u"The INI value cannot start or end with a blank (#32)"},
        {u"s", u"k", u"x\x1F", u"The INI value cannot start or end with a control character (#31)"},
        {u"s", u" key ", u"v", u"The INI key name cannot start or end with a blank (#32)"},
        {u" s", u"k", u"v", u"The INI section name cannot start or end with a blank (#32)"},
        {u"s", u"#port", u"8080", u"The INI key name cannot start with '#', which starts a comment"},
        {u"s", u";k", u"v", u"The INI key name cannot start with ';', which starts a comment"},
        {u"S", u"[x] ;c", u"v", u"The INI key name cannot start with '[' when a ']' followed by a comment comes after it"},
        {u"S", u"[x", u"] #c", u"The INI key name cannot start with '[' when a ']' followed by a comment comes after it"},
        // Half of a surrogate pair alone (Copy('ab😀', 1, 3)) has no encoding.
        {u"S", u"k", u"ab\xD83D", u"The INI value cannot hold a lone surrogate (#55357)"},
        {u"S", u"k\xDE00", u"v", u"The INI key name cannot hold a lone surrogate (#56832)"},
        {u"\xDE00\xD83D", u"k", u"v", u"The INI section name cannot hold a lone surrogate (#56832)"},
    };
    TMemIniFile memory(name);
    TIniFile file(name);
    for (const auto& c : cases) {
        for (TCustomIniFile* ini : {static_cast<TCustomIniFile*>(&memory), static_cast<TCustomIniFile*>(&file)})
            EXPECT_EQ(RaisedMessage<EIniFileException>([&] { ini->WriteString(c.Section, c.Ident, c.Value); }),
                      c.Message)
                << U8(ini->ClassName()) << ": " << U8(c.Message);
    }
    // SetStrings takes its lines as they would be written.
    const UnicodeString refusedLines[][2] = {
        {u"k=ab\xD83D", u"The INI value cannot hold a lone surrogate (#55357)"},
        {u"k\xDE00=v", u"The INI key name cannot hold a lone surrogate (#56832)"},
        {u"[\xDE00]", u"The INI section name cannot hold a lone surrogate (#56832)"},
        {u"k=x\r\n[Admin]", u"The INI value cannot hold a carriage return (#13)"},
        {u"[S\n[Admin]", u"The INI section name cannot hold a line feed (#10)"},
        // Not dropped with the blanks at the ends of the part.
        {UnicodeString(u"k=v\0", 4), u"The INI value cannot hold a null character (#0)"},
        {UnicodeString(u"k=\0", 3), u"The INI value cannot hold a null character (#0)"},
        {UnicodeString(u"k\0 =v", 5), u"The INI key name cannot hold a null character (#0)"},
        {UnicodeString(u"\0k=v", 4), u"The INI key name cannot hold a null character (#0)"},
        {UnicodeString(u"[S\0]", 4), u"The INI section name cannot hold a null character (#0)"},
        {UnicodeString(u"[\0 S]", 5), u"The INI section name cannot hold a null character (#0)"},
        {u"k=v\r", u"The INI value cannot hold a carriage return (#13)"},
    };
    for (const auto& [line, message] : refusedLines) {
        TStringList lines;
        lines.Add(u"[S]");
        lines.Add(line);
        EXPECT_EQ(RaisedMessage<EIniFileException>([&] { memory.SetStrings(lines); }), message) << U8(message);
        EXPECT_EQ(memory.ReadString(u"S", u"k", u""), u"v") << U8(message);
    }
    memory.UpdateFile();
    EXPECT_EQ(Read("w.ini"), content);

    // What reads back as written is taken.
    file.WriteString(u"[S", u"[k", u"a=b]c");
    file.WriteString(u"S", u"m", u"[x]");
    file.WriteString(u"S", u"[y]", u";z");
    file.WriteString(u"S", u"p", u"ab\xD83D\xDE00");
    TMemIniFile back(name);
    EXPECT_EQ(back.ReadString(u"[S", u"[k", u""), u"a=b]c");
    EXPECT_EQ(back.ReadString(u"S", u"m", u""), u"[x]");
    EXPECT_EQ(back.ReadString(u"S", u"[y]", u""), u";z");
    EXPECT_EQ(back.ReadString(u"S", u"p", u""), u"ab\xD83D\xDE00");
    TStringList lines;
    lines.Add(u"[S]");
    lines.Add(u"; a comment keeps nothing: \xD83D");
    lines.Add(u"q = ab\xD83D\xDE00");
    lines.Add(u"\tr\t=\x01s\t");   // blanks and other controls at the ends go
    memory.SetStrings(lines);
    memory.UpdateFile();
    EXPECT_EQ(Read("w.ini"), "[S]\nq=ab\xF0\x9F\x98\x80\nr=s\n\n");
}

TEST_F(MemIniFileOnDisk, FailuresToReadOrWriteRaise)
{
    TMemIniFile unnamed(u"");
    EXPECT_EQ(RaisedMessage<EFCreateError>([&] { unnamed.UpdateFile(); }),
              u"Cannot create file \"\". The system cannot find the path specified.");
    const UnicodeString nowhere = Path("no/such.ini");
    TMemIniFile missing(nowhere);
    missing.WriteString(u"s", u"k", u"v");
    EXPECT_EQ(RaisedMessage<EFCreateError>([&] { missing.UpdateFile(); }),
              u"Cannot create file \"" + nowhere + u"\". The system cannot find the path specified.");
    EXPECT_EQ(missing.ReadString(u"s", u"k", u""), u"v") << "a failed update loses nothing";
}

// A writer in a process of its own for WriteKeysTogether: the name it
// writes through, the user and group it runs as (root: 0) and the letter
// its keys start with.
struct TKeyWriter {
    UnicodeString Name;
    uid_t User;
    gid_t Group;
    char16_t Letter;
};

// The writers start together, each writing Keys keys of the section S
// through TIniFile; every one must succeed.
void WriteKeysTogether(const std::vector<TKeyWriter>& Writers, int Keys)
{
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    const auto writeKeys = [&](const TKeyWriter& Writer) {
        ::close(start[1]);
        char go = 0;
        // All start when the pipe closes.
        if (::read(start[0], &go, 1) != 0) return 2;
        try {
            TIniFile ini(Writer.Name);
            for (int i = 0; i < Keys; ++i) ini.WriteString(u"S", UnicodeString(1, Writer.Letter) + IntToStr(i), IntToStr(i));
        } catch (const ERaise& e) {
            std::fprintf(stderr, "%s\n", U8(e.AsException() ? MessageWithCause(*e.AsException()) : u"").c_str());
            return 1;
        }
        return 0;
    };
    std::vector<pid_t> pids;
    for (const TKeyWriter& writer : Writers) {
        if (writer.User != 0) {
            pids.push_back(TestSupport::StartAsUser(writer.User, writer.Group, [&] { return writeKeys(writer); }));
            continue;
        }
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(writeKeys(writer));
        EXPECT_GT(pid, 0);
        pids.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (const pid_t pid : pids) EXPECT_EQ(TestSupport::WaitForSecondUser(pid), 0) << "a write failed";
}

// What of the writers' keys (and of the Old keys "oN" the file had) the
// file Name lacks, as "a7 b12 o3"; empty when it has every one.
std::string MissingKeys(const UnicodeString& Name, const std::vector<TKeyWriter>& Writers, int Keys, int Old = 0)
{
    TMemIniFile back(Name);
    std::string missing;
    const auto check = [&](char16_t Letter, int Count) {
        for (int i = 0; i < Count; ++i) {
            const UnicodeString key = UnicodeString(1, Letter) + IntToStr(i);
            if (back.ReadString(u"S", key, u"") != IntToStr(i)) missing += (missing.empty() ? "" : " ") + U8(key);
        }
    };
    for (const TKeyWriter& writer : Writers) check(writer.Letter, Keys);
    check(u'o', Old);
    return missing;
}

// The INI text of a section S with Count keys "oN=N".
std::string OldKeys(int Count)
{
    std::string text = "[S]\n";
    for (int i = 0; i < Count; ++i) text += "o" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    return text;
}

constexpr int Keys = 100;

// Three processes write keys of one section of one file at the same time,
// in a sticky folder (as /tmp); one of them is nobody, whom an access list
// lets write root's file. Each write reads the file and replaces it (or,
// for nobody, writes it in place) under the lock: no write fails, every key
// lands, and the lock file made once stays.
TEST_F(MemIniFileOnDisk, WritersInThreeProcessesLoseNoKey)
{
    using TestSupport::SecondGroup;
    using TestSupport::SecondUser;
    ASSERT_EQ(::chmod(Dir.c_str(), 01777), 0);
    const UnicodeString name = Write("shared.ini", "[S]\n");
    ASSERT_EQ(::chmod((Dir + "/shared.ini").c_str(), 0644), 0);
    ASSERT_TRUE(TestSupport::GrantReadWrite(Dir + "/shared.ini", SecondUser)) << "no access lists here";
    const std::vector<TKeyWriter> writers{{name, 0, 0, u'a'}, {name, 0, 0, u'b'}, {name, SecondUser, SecondGroup, u'c'}};
    WriteKeysTogether(writers, Keys);
    EXPECT_EQ(MissingKeys(name, writers, Keys), "");
    struct stat lock {};
    EXPECT_EQ(::lstat((Dir + "/.shared.ini.lock").c_str(), &lock), 0);
    EXPECT_TRUE(S_ISREG(lock.st_mode));
}

// root's INI file that nobody's group may write, in root's folder, where
// nobody may make no lock file: nobody's writers, writing in place, lock
// the file itself and lose no key, nor any the file had. root writing
// besides makes the lock file while they write: still none lost.
TEST_F(MemIniFileOnDisk, WritersWhoCannotMakeALockFileLoseNoKey)
{
    using TestSupport::SecondGroup;
    using TestSupport::SecondUser;
    ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
    const std::string file = Dir + "/settings.ini";
    for (const bool withRoot : {false, true}) {
        SCOPED_TRACE(withRoot ? "root writing besides" : "nobody's writers alone");
        const UnicodeString name = Write("settings.ini", OldKeys(50));
        ASSERT_EQ(::chown(file.c_str(), 0, SecondGroup), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
        std::vector<TKeyWriter> writers;
        for (const char16_t letter : {u'a', u'b', u'c'}) writers.push_back({name, SecondUser, SecondGroup, letter});
        if (withRoot) writers.push_back({name, 0, 0, u'r'});
        WriteKeysTogether(writers, Keys);
        EXPECT_EQ(MissingKeys(name, writers, Keys, 50), "");
        if (!withRoot) {
            EXPECT_FALSE(std::filesystem::exists(Dir + "/.settings.ini.lock"));
        }
        std::filesystem::remove(Dir + "/.settings.ini.lock");
    }
}

// One file under two names (hard links) is written in place: writers
// through either name lose no key.
TEST_F(MemIniFileOnDisk, WritersThroughTwoHardLinksLoseNoKey)
{
    const UnicodeString name = Write("app.ini", OldKeys(50));
    std::filesystem::create_directory(Dir + "/other");
    std::filesystem::create_hard_link(Dir + "/app.ini", Dir + "/other/link.ini");
    const UnicodeString link = Path("other/link.ini");
    const std::vector<TKeyWriter> writers{{name, 0, 0, u'a'}, {link, 0, 0, u'b'}, {link, 0, 0, u'c'}};
    WriteKeysTogether(writers, Keys);
    EXPECT_EQ(MissingKeys(name, writers, Keys, 50), "");
    EXPECT_EQ(std::filesystem::hard_link_count(Dir + "/app.ini"), 2u) << "not written in place";
}

// A set-group-ID folder that a group shares: the first key one member
// writes makes the file, and its lock file is settled for the file's
// writers (the group among them) before the lock goes, so that the next
// member's write is served at once.
TEST_F(MemIniFileOnDisk, TheSecondWriterOfANewFileIsServedAtOnce)
{
    constexpr gid_t Team = 4321;
    const std::string shared = Dir + "/shared";
    ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
    std::filesystem::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), 0, Team), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
    const UnicodeString name = Path("shared/app.ini");
    const auto writeAs = [&](uid_t User, const char16_t* Key) {
        return TestSupport::WaitForSecondUser(TestSupport::StartAsUser(User, Team, [&] {
            ::umask(002);
            try {
                TIniFile(name).WriteString(u"S", Key, u"1");
            } catch (const ERaise& e) {
                std::fprintf(stderr, "%s\n", U8(e.AsException() ? MessageWithCause(*e.AsException()) : u"").c_str());
                return 1;
            }
            return 0;
        }));
    };
    ASSERT_EQ(writeAs(65531, u"first"), 0);
    struct stat lock {};
    ASSERT_EQ(::lstat((shared + "/.app.ini.lock").c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 0777, 0660u);
    EXPECT_EQ(lock.st_gid, Team);
    EXPECT_EQ(writeAs(65532, u"second"), 0) << "the lock file was closed to the group";
    TMemIniFile back(name);
    EXPECT_EQ(back.ReadString(u"S", u"first", u""), u"1");
    EXPECT_EQ(back.ReadString(u"S", u"second", u""), u"1");
}

// nobody, who may read root's INI file and its folder, takes every lock a
// reader can take on them (the folder and the file, flock and a read lock)
// and cannot open the lock file at all: root's writes go through at once.
TEST_F(MemIniFileOnDisk, AReaderHoldsNoLockThatStopsAWrite)
{
    using namespace TestSupport;
    ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
    const UnicodeString name = Write("settings.ini", "[S]\nold=1\n");
    ASSERT_EQ(::chmod((Dir + "/settings.ini").c_str(), 0644), 0);
    TIniFile(name).WriteString(u"S", u"first", u"1");

    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t reader = StartAsSecondUser([&] {
        ::close(ready[0]);
        ::close(done[1]);
        const int folder = ::open(Dir.c_str(), O_RDONLY | O_DIRECTORY);
        const int file = ::open((Dir + "/settings.ini").c_str(), O_RDONLY);
        struct flock range {};
        range.l_type = F_RDLCK;
        range.l_whence = SEEK_SET;
        if (folder < 0 || file < 0 || ::flock(folder, LOCK_EX) != 0 || ::flock(file, LOCK_EX) != 0 ||
            ::fcntl(file, F_OFD_SETLK, &range) != 0)
            return 1;
        if (::open((Dir + "/.settings.ini.lock").c_str(), O_RDONLY) >= 0) return 2;
        if (::write(ready[1], "r", 1) != 1) return 3;
        char byte;
        return ::read(done[0], &byte, 1) == 0 ? 0 : 4;
    });
    ::close(ready[1]);
    ::close(done[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the reader did not start";
    ::close(ready[0]);
    try {
        TIniFile ini(name);
        ini.WriteString(u"S", u"new", u"2");
        TMemIniFile mem(name);
        mem.WriteString(u"S", u"mem", u"3");
        mem.UpdateFile();
    } catch (const ERaise& e) {
        ADD_FAILURE() << U8(e.AsException() ? e.AsException()->Message() : u"");
    }
    ::close(done[1]);
    EXPECT_EQ(WaitForSecondUser(reader), 0);
    TMemIniFile back(name);
    EXPECT_EQ(back.ReadString(u"S", u"new", u""), u"2");
    EXPECT_EQ(back.ReadString(u"S", u"mem", u""), u"3");
}

// nobody's own INI file in a sticky folder, where another user planted a
// lock file: the write is refused at once, naming the lock file, which stays.
TEST_F(MemIniFileOnDisk, ALockFileNoWriterMadeIsRefused)
{
    using namespace TestSupport;
    ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
    std::filesystem::create_directory(Dir + "/tmp");
    ASSERT_EQ(::chmod((Dir + "/tmp").c_str(), 01777), 0);
    const UnicodeString name = Write("tmp/own.ini", "[S]\n");
    ASSERT_EQ(::chown((Dir + "/tmp/own.ini").c_str(), SecondUser, SecondGroup), 0);
    // Another user's, with the rights a lock file of nobody's would have.
    Write("tmp/.own.ini.lock", "");
    ASSERT_EQ(::chown((Dir + "/tmp/.own.ini.lock").c_str(), 65533, 65533), 0);
    ASSERT_EQ(::chmod((Dir + "/tmp/.own.ini.lock").c_str(), 0600), 0);
    EXPECT_EQ(RunAsSecondUser([&] {
                  const UnicodeString message = RaisedMessage<EFCreateError>([&] { TIniFile(name).WriteString(u"S", u"k", u"v"); });
                  if (message != u"Cannot create file \"" + name + u"\". Access is denied.") return 1;
                  return LastCause().find(Dir + "/tmp/.own.ini.lock") != std::string::npos ? 0 : 2;
              }),
              0);
    EXPECT_EQ(Read("tmp/own.ini"), "[S]\n");
    struct stat planted {};
    ASSERT_EQ(::lstat((Dir + "/tmp/.own.ini.lock").c_str(), &planted), 0);
    EXPECT_EQ(planted.st_uid, 65533u);
}

// Installs a seccomp filter that kills the process at its first pwrite at
// an offset other than 0: false when it cannot.
bool KillAtAWriteAfterTheStart()
{
#if defined(__x86_64__)
    constexpr uint32_t Arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr uint32_t Arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    constexpr uint32_t Offset = offsetof(struct seccomp_data, args[3]);
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, Arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwrite64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, Offset),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, Offset + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program {static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// TIniFile.WriteString of the key "new" of section A: 0, or 1 when it raised.
int WriteNewKey(const UnicodeString& Name, const UnicodeString& Value)
{
    try {
        TIniFile(Name).WriteString(u"A", u"new", Value);
    } catch (const ERaise& e) {
        std::fprintf(stderr, "%s\n", U8(e.AsException() ? MessageWithCause(*e.AsException()) : u"").c_str());
        return 1;
    }
    return 0;
}

// Writes zeros to a new file at Path until the disk is full.
void FillDisk(const std::string& Path)
{
    const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    static const char zeros[65536] = {};
    for (size_t chunk = sizeof zeros; chunk > 0; chunk /= 2)
        while (::write(fd, zeros, chunk) > 0) {
        }
    ::close(fd);
}

constexpr int OldCount = 500;

// Files written in place, on a small disk of their own: one whose writers
// may make no lock file (nobody, in root's folder), one of two hard links,
// another user's in a sticky folder (nobody writing 65533's), one
// bind-mounted on a name of its own (root writing through the mount). A
// write with a large value lands; one cut short (SIGKILL) right after its
// first step, and one on a full disk (which fails), keep every old key:
// the file is never cut before its new content is in.
TEST_F(MemIniFileOnDisk, InPlaceWritesCutShortOrOnAFullDiskKeepEveryKey)
{
    using TestSupport::SecondGroup;
    using TestSupport::SecondUser;
    ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
    const std::string disk = Dir + "/disk";
    const std::string old = "[A]\na=1\n" + OldKeys(OldCount);
    const UnicodeString large(8192, u'v');
    const struct {
        const char* What;
        std::string Folder;      // in disk
        mode_t FolderMode;
        uid_t Owner;             // of the file
        gid_t Group;
        mode_t Mode;
        uid_t Writer;
        gid_t WriterGroup;
        bool HardLink, BindMount;
    } cases[] = {
        {"no lock file", "ro", 0755, 0, SecondGroup, 0664, SecondUser, SecondGroup, false, false},
        {"two hard links", "links", 0755, 0, 0, 0644, 0, 0, true, false},
        {"another's file in a sticky folder", "tmp", 01777, 65533, 65533, 0666, SecondUser, SecondGroup, false, false},
        {"a bind-mounted file", "mount", 0755, 0, 0, 0644, 0, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const TestSupport::TSmallDisk small(disk, 1 << 20);
        const std::string folder = disk + "/" + c.Folder;
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), c.FolderMode), 0);
        const std::string file = folder + "/app.ini";
        std::string through = file;
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(TestSupport::RewriteFile(file, old));
            ASSERT_EQ(::chown(file.c_str(), c.Owner, c.Group), 0);
            ASSERT_EQ(::chmod(file.c_str(), c.Mode), 0);
            if (c.HardLink && round == 0) std::filesystem::create_hard_link(file, folder + "/other.ini");
            if (c.BindMount && round == 0) {
                through = folder + "/mounted.ini";
                std::ofstream{through};
                ASSERT_EQ(::mount(file.c_str(), through.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
            }
            const UnicodeString name = FromUtf8(through);
            const auto write = [&] {
                return c.Writer == 0 ? TestSupport::WaitForSecondUser([&] {
                    const pid_t pid = ::fork();
                    if (pid == 0) ::_exit(WriteNewKey(name, large));
                    return pid;
                }())
                                     : TestSupport::WaitForSecondUser(TestSupport::StartAsUser(
                                           c.Writer, c.WriterGroup, [&] { return WriteNewKey(name, large); }));
            };
            if (round == 0) {
                SCOPED_TRACE("a write that lands");
                EXPECT_EQ(write(), 0);
                TMemIniFile back(name);
                EXPECT_EQ(back.ReadString(u"A", u"new", u""), large);
                EXPECT_EQ(Read(file.substr(Dir.size() + 1)).size(), Read(through.substr(Dir.size() + 1)).size());
            } else if (round == 1) {
                SCOPED_TRACE("a write cut short after its first step");
                TWriterAtStep writer(TSaveStep::svReserved, true, c.Writer, c.WriterGroup, [&] { return WriteNewKey(name, large); });
                const int status = writer.Status();
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "it was not written in place";
            } else {
                SCOPED_TRACE("a write on a full disk");
                FillDisk(disk + "/filler");
                EXPECT_EQ(write(), 1) << "the write did not fail";
                std::filesystem::remove(disk + "/filler");
            }
            EXPECT_EQ(MissingKeys(name, {}, 0, OldCount), "");
            EXPECT_EQ(TMemIniFile(name).ReadString(u"A", u"a", u""), u"1");
        }
        if (c.BindMount) ::umount2(through.c_str(), MNT_DETACH);
    }
}

// A reader and an updater (TMemIniFile: Create, one WriteString,
// UpdateFile) come while a writer writes a file of two hard links in place
// (held after its first step): the reader answers the key that is there,
// never the default, and the updater keeps every old key.
TEST_F(MemIniFileOnDisk, AReaderBesideAnInPlaceWriterSeesAWholeFile)
{
    const UnicodeString name = Write("app.ini", "[A]\na=1\n" + OldKeys(OldCount));
    std::filesystem::create_hard_link(Dir + "/app.ini", Dir + "/other.ini");
    TWriterAtStep writer(TSaveStep::svReserved, false, 0, 0, [&] { return WriteNewKey(name, u"2"); });
    ASSERT_TRUE(writer.Heard()) << "it was not written in place";
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t reader = ::fork();
    if (reader == 0) {
        const std::string value = U8(TIniFile(name).ReadString(u"S", u"o400", u"default"));
        ::_exit(::write(answer[1], value.data(), value.size()) == static_cast<ssize_t>(value.size()) ? 0 : 1);
    }
    ::close(answer[1]);
    const pid_t updater = ::fork();
    if (updater == 0) {
        try {
            TMemIniFile ini(name);
            ini.WriteString(u"B", u"u", u"3");
            ini.UpdateFile();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    // The reader may read while the writer is held, or wait for it: a second to show which.
    pollfd read{answer[0], POLLIN, 0};
    ::poll(&read, 1, 1000);
    writer.GiveWord();
    char value[64] = {};
    const ssize_t n = ::read(answer[0], value, sizeof value - 1);
    ::close(answer[0]);
    EXPECT_EQ(std::string(value, n > 0 ? size_t(n) : 0), "400");
    EXPECT_EQ(TestSupport::WaitForSecondUser(reader), 0);
    EXPECT_EQ(TestSupport::WaitForSecondUser(updater), 0);
    EXPECT_EQ(writer.Status(), 0);
    EXPECT_EQ(MissingKeys(name, {}, 0, OldCount), "");
    TMemIniFile back(name);
    EXPECT_EQ(back.ReadString(u"B", u"u", u""), u"3");
}

// The program's end (a second signal) comes while a write in place that
// shortens the file is about to cut it to its new content: it waits for
// the write.
TEST_F(MemIniFileOnDisk, TheEndWaitsForAWriteInPlace)
{
    const UnicodeString name = Write("app.ini", "[A]\na=1\nnew=" + std::string(200, 'x') + "\n" + OldKeys(50));
    std::filesystem::create_hard_link(Dir + "/app.ini", Dir + "/other.ini");
    const pid_t child = ::fork();
    if (child == 0) {
        SetSaveHook([](TSaveStep Step) {
            if (Step != TSaveStep::svWritten) return;
            std::thread([] {
                RemoveSavesInProgress();
                ::_exit(0);
            }).detach();
            while (!FileLayer::SavesEnded()) std::this_thread::yield();
            // The end is under way, and must wait for what follows.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        });
        WriteNewKey(name, u"2");
        // The end ends the program, the write done.
        for (;;) std::this_thread::yield();
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Read("app.ini"), "[A]\na=1\nnew=2\n" + OldKeys(50)) << "the file was not cut to its new content";
}

// Writers through a link that another program flips between two files (as
// a deployment flips "current" between releases) and writers of the two
// files themselves: each write goes to the file its lock was taken for, so
// the targets' writers lose no key and the link's keys are each in one of
// them. A link to a file, and a link to a folder.
TEST_F(MemIniFileOnDisk, WritersThroughAFlippingLinkLoseNoKey)
{
    const struct {
        const char* What;
        std::string One, Two;      // the targets, in Dir
        std::string Link, Through; // the link, and the name written through it
        std::string To[2];         // what the link says in turn
    } cases[] = {
        {"a link to a file", "one.ini", "two.ini", "app.ini", "app.ini", {"one.ini", "two.ini"}},
        {"a link to a folder", "r1/app.ini", "r2/app.ini", "current", "current/app.ini", {"r1", "r2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove_all(Dir);
        std::filesystem::create_directories(Dir + "/r1");
        std::filesystem::create_directories(Dir + "/r2");
        const UnicodeString one = Write(c.One, "[S]\n"), two = Write(c.Two, "[S]\n");
        std::filesystem::create_symlink(c.To[0], Dir + "/" + c.Link);
        int stop[2];
        ASSERT_EQ(::pipe(stop), 0);
        const pid_t flipper = ::fork();
        if (flipper == 0) {
            ::close(stop[1]);
            pollfd done{stop[0], POLLIN, 0};
            const std::string link = Dir + "/" + c.Link, next = link + ".next";
            for (int i = 1; ::poll(&done, 1, 0) == 0; ++i) {
                ::unlink(next.c_str());
                if (::symlink(c.To[i % 2].c_str(), next.c_str()) != 0 || ::rename(next.c_str(), link.c_str()) != 0) ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(stop[0]);
        const std::vector<TKeyWriter> writers{{Path(c.Through), 0, 0, u'a'}, {one, 0, 0, u'b'}, {two, 0, 0, u'c'}};
        WriteKeysTogether(writers, Keys);
        ::close(stop[1]);
        EXPECT_EQ(TestSupport::WaitForSecondUser(flipper), 0);
        EXPECT_EQ(MissingKeys(one, {writers[1]}, Keys), "");
        EXPECT_EQ(MissingKeys(two, {writers[2]}, Keys), "");
        TMemIniFile first(one), second(two);
        std::string lost;
        for (int i = 0; i < Keys; ++i) {
            const UnicodeString key = u"a" + IntToStr(i);
            if (first.ReadString(u"S", key, u"") != IntToStr(i) && second.ReadString(u"S", key, u"") != IntToStr(i))
                lost += " " + U8(key);
        }
        EXPECT_EQ(lost, "");
    }
}

// Another program puts a file in at the INI file's name while a write has
// its new content ready, just before it goes in: installed by rename over
// the name, or exchanged with the file there. The write gives that file its
// name back whole, reads it anew under the lock and writes its key into
// it, and the file moved away keeps its content. So too where the file
// system has no exchange, the name checked right before the rename.
TEST_F(MemIniFileOnDisk, AFileInstalledDuringAWriteKeepsItsKeysAndGetsTheNewOne)
{
    const std::string file = Dir + "/app.ini", next = Dir + "/next.ini";
    for (const bool exchange : {true, false}) {
        for (const bool swap : {false, true}) {
            SCOPED_TRACE(std::string(swap ? "exchanged" : "installed by rename") + (exchange ? "" : ", no exchange here"));
            const UnicodeString name = Write("app.ini", "[S]\nold=1\n");
            Write("next.ini", "[S]\ninstalled=1\n");
            TWriterAtStep writer(TSaveStep::svStaged, false, 0, 0, [&] {
                UseRenameExchange(exchange);
                return WriteNewKey(name, u"2");
            });
            ASSERT_TRUE(writer.Heard()) << "the write did not stage its content";
            if (swap) {
                ASSERT_EQ(::renameat2(AT_FDCWD, next.c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE), 0);
            } else {
                ASSERT_EQ(::rename(next.c_str(), file.c_str()), 0);
            }
            writer.GiveWord();
            ASSERT_TRUE(writer.Heard()) << "the write was not made again: " << writer.Status();
            writer.GiveWord();
            EXPECT_EQ(writer.Status(), 0);
            TMemIniFile back(name);
            EXPECT_EQ(back.ReadString(u"S", u"installed", u""), u"1");
            EXPECT_EQ(back.ReadString(u"A", u"new", u""), u"2");
            EXPECT_EQ(back.ReadString(u"S", u"old", u"-"), u"-");
            if (swap) {
                EXPECT_EQ(Read("next.ini"), "[S]\nold=1\n");
            } else {
                EXPECT_FALSE(std::filesystem::exists(next));
            }
        }
    }
}

// The hidden temporary name of a save of app.ini in Folder, empty for none.
std::string TemporaryOfAppIni(const std::string& Folder)
{
    for (const auto& e : std::filesystem::directory_iterator(Folder)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(".app.ini.") && !name.ends_with(".lock")) return e.path().string();
    }
    return {};
}

// Another program appends a line to the INI file (echo >> app.ini) while a
// write is held at a step of its save: before its exchange, at it, and, for
// a file of two names written in place, before it writes and before it
// cuts the file shorter. The write sees the change: the appended line and
// the written key are both in the file.
TEST_F(MemIniFileOnDisk, ALineAppendedWhileAWriteRunsStaysInTheFile)
{
    const UnicodeString longer(256, u'w');
    const struct {
        const char* What;
        TSaveStep Step;
        bool InPlace;
        UnicodeString Value;
    } cases[] = {
        {"held before its exchange", TSaveStep::svStaged, false, u"1"},
        {"held at its exchange", TSaveStep::svChecked, false, u"1"},
        {"held before it writes in place", TSaveStep::svReserved, true, u"1"},
        {"held before it writes past the end in place", TSaveStep::svReserved, true, longer},
        {"held before it cuts the file", TSaveStep::svWritten, true, u"1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove(Dir + "/other.ini");
        const UnicodeString name = Write("app.ini", "[S]\nk=" + std::string(64, 'v') + "\n");
        if (c.InPlace) std::filesystem::create_hard_link(Dir + "/app.ini", Dir + "/other.ini");
        TWriterAtStep writer(c.Step, false, 0, 0, [&] {
            try {
                TIniFile(name).WriteString(u"S", u"k", c.Value);
            } catch (const ERaise&) {
                return 1;
            }
            return 0;
        });
        ASSERT_TRUE(writer.Heard()) << "the write did not reach the step";
        std::ofstream(Dir + "/app.ini", std::ios::binary | std::ios::app) << "appended=1\n";
        writer.GiveWord();
        while (writer.Heard()) writer.GiveWord();
        EXPECT_EQ(writer.Status(), 0);
        TMemIniFile back(name);
        EXPECT_EQ(back.ReadString(u"S", u"appended", u""), u"1");
        EXPECT_EQ(back.ReadString(u"S", u"k", u""), c.Value);
        if (c.InPlace) {
            EXPECT_EQ(Read("other.ini"), Read("app.ini"));
        }
        EXPECT_EQ(TemporaryOfAppIni(Dir), "");
    }
}

// The names in Folder but the lock files, each with its content, sorted:
// "name=content|...".
std::string FolderContents(const std::string& Folder)
{
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(Folder)) {
        const std::string name = e.path().filename().string();
        if (!name.ends_with(".lock")) entries.push_back(name + "=" + TestSupport::ReadFile(e.path().string()));
    }
    std::sort(entries.begin(), entries.end());
    std::string all;
    for (const std::string& entry : entries) all += (all.empty() ? "" : "|") + entry;
    return all;
}

// Two installs at the name of a file being written, as a deployment makes
// them: one (mv -f x1 app.ini) right after the write checked the name and
// before its exchange, so that the exchange brings x1 out, and a second
// while the write's content stands at the name, before the write looks at
// what came out. Installed by exchange (mv --exchange x2 app.ini), the
// second moved the write's content to the name x2: x1 takes that place,
// as the two installs alone leave it, and the write's content goes. By
// rename (mv -f), the second removed the write's content: x1's place
// cannot be told, so x1 is kept under a visible name and the write fails
// naming it. Either way no name holds the old content with the key, and
// no temporary file stays. For an INI write and a list's save.
TEST_F(MemIniFileOnDisk, FilesInstalledAroundTheExchangeOfAWriteAreKeptWhereTheInstallsLeaveThem)
{
    static std::string folder;
    static bool secondByExchange;
    static int checks, exchanges;
    const struct {
        const char* What;
        std::function<void(const UnicodeString&)> Write;
        std::string Written;   // what the write makes of x2's content
    } writers[] = {
        {"an INI write", [](const UnicodeString& Name) { TIniFile(Name).WriteString(u"A", u"new", u"2"); }, "[S]\nx2=1\n\n[A]\nnew=2\n"},
        {"a list's save", [](const UnicodeString& Name) {
             TStringList list;
             list.Add(u"[S]");
             list.Add(u"new=2");
             list.SaveToFile(Name);
         }, "[S]\nnew=2\n"},
    };
    folder = Dir;
    for (const auto& writer : writers) {
        for (const bool exchange : {true, false}) {
            SCOPED_TRACE(std::string(writer.What) + (exchange ? ", the second install by exchange" : ", the second by rename"));
            std::filesystem::remove_all(Dir);
            std::filesystem::create_directory(Dir);
            const UnicodeString name = Write("app.ini", "[S]\nold=1\n");
            Write("x1", "[S]\nx1=1\n");
            Write("x2", "[S]\nx2=1\n");
            secondByExchange = exchange;
            checks = exchanges = 0;
            SetSaveHook([](TSaveStep Step) {
                const std::string file = folder + "/app.ini";
                if (Step == TSaveStep::svChecked && checks++ == 0) {
                    EXPECT_EQ(::rename((folder + "/x1").c_str(), file.c_str()), 0);
                }
                if (Step != TSaveStep::svExchanged || exchanges++ > 0) return;
                if (secondByExchange) {
                    EXPECT_EQ(::renameat2(AT_FDCWD, (folder + "/x2").c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE), 0);
                } else {
                    EXPECT_EQ(::rename((folder + "/x2").c_str(), file.c_str()), 0);
                }
            });
            UnicodeString failure;
            try {
                writer.Write(name);
            } catch (const ERaise& e) {
                failure = e.AsException() ? MessageWithCause(*e.AsException()) : u"?";
            }
            SetSaveHook(nullptr);
            EXPECT_EQ(exchanges, exchange ? 2 : 1);
            const std::string contents = FolderContents(Dir);
            EXPECT_EQ(contents.find("old=1"), std::string::npos) << contents;
            if (exchange) {
                EXPECT_EQ(U8(failure), "");
                EXPECT_EQ(contents, "app.ini=" + writer.Written + "|x2=[S]\nx1=1\n");
                continue;
            }
            // x1 under app.ini.<16 hexadecimal digits>, named by the failure.
            const size_t kept = contents.find("app.ini.");
            ASSERT_NE(kept, std::string::npos) << contents;
            const std::string keptName = contents.substr(kept, 8 + 16);
            EXPECT_EQ(contents, keptName + "=[S]\nx1=1\n|app.ini=[S]\nx2=1\n");
            EXPECT_NE(U8(failure).find("externally altered"), std::string::npos) << U8(failure);
            EXPECT_NE(U8(failure).find("kept as " + Dir + "/" + keptName), std::string::npos) << U8(failure);
        }
    }
}

// Another program appends a line to the INI file (echo >> app.ini) while a
// write's content stands at the name, between its exchange and the check
// of what came out: that check finds the file it read changed (a line
// appended right after its last look) or another program's (mv -f
// installed just then), gives it its name back, and carries the line
// appended to the content over to it before the content goes; the write
// then reads the file anew. The lines and the key are all in the file, and
// nothing else is in the folder. The start of a line whose rest its
// program would write into the content gone is left out, so that no line
// appended later joins it. A content another program changed otherwise
// (written over in place) is kept under a visible name instead, and the
// write fails naming it.
TEST_F(MemIniFileOnDisk, ALineAppendedToAWritesContentAtTheNameIsCarriedOver)
{
    static std::string folder, after;
    static int checks, exchanges;
    static bool install;
    const struct {
        const char* What;
        bool Install;
        std::string After;      // appended to the content at the name; empty: it is written over
        std::string Contents;   // FolderContents after the write
    } cases[] = {
        {"the file read, appended to at the exchange", false, "after=1\n", "app.ini=[S]\nold=1\nbefore=1\nafter=1\nnew=2\n"},
        {"another's file, installed at the exchange", true, "after=1\n", "app.ini=[S]\nx1=1\nafter=1\nnew=2\n"},
        {"a line and the start of another", false, "after=1\nhalf=", "app.ini=[S]\nold=1\nbefore=1\nafter=1\nnew=2\n"},
        {"the content written over", false, "", "app.ini=[S]\nold=1\nbefore=1\n"},
    };
    folder = Dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove_all(Dir);
        std::filesystem::create_directory(Dir);
        const UnicodeString name = Write("app.ini", "[S]\nold=1\n");
        if (c.Install) Write("x1", "[S]\nx1=1\n");
        install = c.Install;
        after = c.After;
        checks = exchanges = 0;
        SetSaveHook([](TSaveStep Step) {
            const std::string file = folder + "/app.ini";
            if (Step == TSaveStep::svChecked && checks++ == 0) {
                if (install) {
                    EXPECT_EQ(::rename((folder + "/x1").c_str(), file.c_str()), 0);
                } else {
                    std::ofstream(file, std::ios::binary | std::ios::app) << "before=1\n";
                }
            }
            if (Step != TSaveStep::svExchanged || exchanges++ > 0) return;
            if (!after.empty()) {
                std::ofstream(file, std::ios::binary | std::ios::app) << after;
                return;
            }
            const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
            EXPECT_EQ(::pwrite(fd, "[X]", 3, 0), 3);
            ::close(fd);
        });
        UnicodeString failure;
        try {
            TIniFile(name).WriteString(u"S", u"new", u"2");
        } catch (const ERaise& e) {
            failure = e.AsException() ? MessageWithCause(*e.AsException()) : u"?";
        }
        SetSaveHook(nullptr);
        const std::string contents = FolderContents(Dir);
        if (!c.After.empty()) {
            EXPECT_EQ(U8(failure), "");
            EXPECT_EQ(contents, c.Contents);
            continue;
        }
        // The content under app.ini.<16 hexadecimal digits>, named by the failure.
        const size_t kept = contents.find("app.ini.");
        ASSERT_NE(kept, std::string::npos) << contents;
        const std::string keptName = contents.substr(kept, 8 + 16);
        EXPECT_EQ(contents, keptName + "=[X]\nold=1\nnew=2\n|" + c.Contents);
        EXPECT_NE(U8(failure).find("kept as " + Dir + "/" + keptName), std::string::npos) << U8(failure);
    }
}

// Another program appends a line every 2, 5 and 20 ms (opening the INI
// file for each, as echo >> app.ini does) while a run writes keys into it
// for a second (on a tmpfs of its own, where a save costs no flush, so
// that the writes come fast): every line is in the file once, beside every
// key written.
// So too where the file system refuses the exchange of names, the writes
// then going in place. A line whose append opened the file before an
// exchange and wrote after it is one written through a descriptor of a
// file that left the name, as a program that keeps the file open writes:
// where the exchange is had, the save's steps keep the appender's lines
// whole around each exchange.
TEST_F(MemIniFileOnDisk, AContinuousAppenderLosesNoLineBesideWrites)
{
    static std::mutex straddle;
    static bool held = false;
    const auto release = [] {
        if (held) straddle.unlock();
        held = false;
    };
    for (const bool exchange : {true, false}) {
        for (const int period : {2, 5, 20}) {
            SCOPED_TRACE(std::to_string(period) + " ms" + (exchange ? "" : ", no exchange here"));
            const TestSupport::TSmallDisk disk(Dir + "/disk", 16 << 20);
            const UnicodeString name = Write("disk/app.ini", "[S]\n");
            const std::string file = Dir + "/disk/app.ini";
            UseRenameExchange(exchange);
            if (exchange)
                SetSaveHook([](TSaveStep Step) {
                    const bool before = Step == TSaveStep::svChecked || Step == TSaveStep::svReturning;
                    if (before && !held) {
                        straddle.lock();
                        held = true;
                    } else if (!before && held) {
                        straddle.unlock();
                        held = false;
                    }
                });
            std::atomic<bool> stop{false};
            int appended = 0;
            std::thread appender([&] {
                for (; !stop.load(); ++appended) {
                    {
                        const std::lock_guard<std::mutex> whole(straddle);
                        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                        const std::string line = "a" + std::to_string(appended) + "=1\n";
                        if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ADD_FAILURE();
                        ::close(fd);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(period));
                }
            });
            // A second, and 20 writes at least.
            std::vector<int> written;
            TIniFile ini(name);
            const auto start = std::chrono::steady_clock::now();
            const auto busy = [&] {
                const auto now = std::chrono::steady_clock::now();
                return now < start + std::chrono::seconds(1) || (written.size() < 20 && now < start + std::chrono::seconds(60));
            };
            for (int i = 0; busy(); ++i) {
                try {
                    ini.WriteString(u"S", u"k" + IntToStr(i), u"v" + IntToStr(i));
                    written.push_back(i);
                } catch (const ERaise&) {
                }
                release();
            }
            stop = true;
            appender.join();
            SetSaveHook(nullptr);
            release();
            UseRenameExchange(true);
            const std::string text = Read("disk/app.ini");
            std::string lost;
            for (int n = 0; n < appended; ++n) {
                const std::string line = "\na" + std::to_string(n) + "=1\n";
                const size_t at = text.find(line);
                if (at == std::string::npos || text.find(line, at + 1) != std::string::npos) lost += " a" + std::to_string(n);
            }
            EXPECT_EQ(lost, "") << "of " << appended;
            EXPECT_GE(written.size(), 20u);
            TMemIniFile back(name);
            for (const int i : written) EXPECT_EQ(back.ReadString(u"S", u"k" + IntToStr(i), u""), u"v" + IntToStr(i));
            EXPECT_EQ(TemporaryOfAppIni(Dir + "/disk"), "");
        }
    }
}

// Where the file system refuses the exchange of names, a write goes in
// place: a program that opened the INI file before the write (a logger
// that keeps it open) and appends after it appends to the file at the
// name, beside the key.
TEST_F(MemIniFileOnDisk, WhereNoExchangeIsHadAWriteKeepsTheFileAtTheName)
{
    static std::string file;
    static int opened;
    file = Dir + "/app.ini";
    const UnicodeString name = Write("app.ini", "[S]\nold=1\n");
    opened = -1;
    UseRenameExchange(false);
    SetSaveHook([](TSaveStep Step) {
        if (Step == TSaveStep::svChecked && opened < 0) opened = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    });
    const int failed = WriteNewKey(name, u"2");
    SetSaveHook(nullptr);
    UseRenameExchange(true);
    ASSERT_GE(opened, 0) << "the write did not check the name";
    EXPECT_EQ(::write(opened, "late=1\n", 7), 7);
    ::close(opened);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(Read("app.ini"), "[S]\nold=1\n\n[A]\nnew=2\nlate=1\n");
    EXPECT_EQ(TemporaryOfAppIni(Dir), "");
}

// A program writes a line in two writes (ext5= and then 1 and its line
// break), as a logger may. A key a write puts after such a last line
// without a line break ends with one, so the line's second half comes
// after the key (a line of its own, no key) instead of into its value: the
// key has the value written. A write that changes a key elsewhere leaves
// the half line last, for its second half to end. Then the two-write
// logger beside 300 writes: every key read has a value the run wrote.
TEST_F(MemIniFileOnDisk, AKeyPutAfterAHalfWrittenLastLineEndsWithALineBreak)
{
    const struct {
        const char* What;
        std::function<void(const UnicodeString&)> Change;
        std::string Written;   // the file, the second half appended
    } cases[] = {
        {"a key after it", [](const UnicodeString& Name) { TIniFile(Name).WriteString(u"w", u"k1", u"v1"); },
         "[w]\nk0=v0\next5=\nk1=v1\n1\n"},
        {"a section after it", [](const UnicodeString& Name) { TIniFile(Name).WriteString(u"n", u"k1", u"v1"); },
         "[w]\nk0=v0\next5=\n\n[n]\nk1=v1\n1\n"},
        {"a key after it, updated", [](const UnicodeString& Name) {
             TMemIniFile ini(Name);
             ini.WriteString(u"w", u"k1", u"v1");
             ini.UpdateFile();
         }, "[w]\nk0=v0\next5=\nk1=v1\n1\n"},
        {"a key before it", [](const UnicodeString& Name) { TIniFile(Name).WriteString(u"w", u"k0", u"v9"); },
         "[w]\nk0=v9\next5=1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const UnicodeString name = Write("w.ini", "[w]\nk0=v0\next5=");
        c.Change(name);
        std::ofstream(Dir + "/w.ini", std::ios::binary | std::ios::app) << "1\n";
        EXPECT_EQ(Read("w.ini"), c.Written);
    }

    const TestSupport::TSmallDisk disk(Dir + "/disk", 16 << 20);
    const UnicodeString name = Write("disk/log.ini", "[w]\n");
    const std::string file = Dir + "/disk/log.ini";
    std::atomic<bool> stop{false};
    std::thread logger([&] {
        for (int n = 0; !stop.load(); ++n) {
            const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            const std::string half = "ext" + std::to_string(n) + "=";
            if (fd < 0 || ::write(fd, half.data(), half.size()) != static_cast<ssize_t>(half.size())) ADD_FAILURE();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (::write(fd, "1\n", 2) != 2) ADD_FAILURE();
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    TIniFile ini(name);
    for (int i = 0; i < 300; ++i) {
        try {
            ini.WriteString(u"w", u"k" + IntToStr(i), u"v" + IntToStr(i));
        } catch (const ERaise&) {
        }
    }
    stop = true;
    logger.join();
    TMemIniFile back(name);
    TStringList keys;
    back.ReadSectionValues(u"w", keys);
    std::string wrong;
    for (int32_t i = 0; i < keys.Count(); ++i) {
        const std::string key = U8(keys.Names(i)), value = U8(keys.ValueFromIndex(i));
        const bool ours = key.starts_with("k") && value == "v" + key.substr(1);
        const bool logged = key.starts_with("ext") && (value == "1" || value.empty());
        if (!ours && !logged) wrong += " " + key + "=" + value;
    }
    EXPECT_EQ(wrong, "");
}

// Two INI files exchanged by another program in a loop without a pause
// (renameat2 as fast as it goes) while three processes write keys into one
// of them: every key a write reported written is in one of the files, none
// of a write that failed is, each file keeps its own keys whole, and
// nothing else is left in the folder.
TEST_F(MemIniFileOnDisk, WritesBesideTwoFilesExchangedInALoopLoseNoFileAndNoKeyReportedWritten)
{
    constexpr int Seeds = 200, Writes = 300;
    const auto seed = [](char Letter) {
        std::string text = "[S]\n";
        for (int i = 0; i < Seeds; ++i) text += Letter + std::to_string(i) + "=" + std::to_string(i) + "\n";
        return text;
    };
    const UnicodeString a = Write("a.ini", seed('a')), b = Write("b.ini", seed('b'));
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    const pid_t churn = ::fork();
    if (churn == 0) {
        ::close(stop[1]);
        pollfd done{stop[0], POLLIN, 0};
        const std::string one = Dir + "/a.ini", two = Dir + "/b.ini";
        while (::poll(&done, 1, 0) == 0)
            if (::renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, two.c_str(), RENAME_EXCHANGE) != 0) ::_exit(1);
        ::_exit(0);
    }
    ::close(stop[0]);
    // Each writer tells the keys it wrote through a pipe of its own.
    struct TWriter {
        pid_t Pid;
        int Told;
    };
    std::vector<TWriter> writers;
    for (const char letter : {'x', 'y', 'z'}) {
        int told[2];
        ASSERT_EQ(::pipe(told), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(told[0]);
            std::string written;
            TIniFile ini(a);
            for (int i = 0; i < Writes; ++i) {
                const std::string key = letter + std::to_string(i);
                try {
                    ini.WriteString(u"S", FromUtf8(key), IntToStr(i));
                    written += "+" + key + " ";
                } catch (const ERaise&) {
                    written += "-" + key + " ";
                }
            }
            ::_exit(::write(told[1], written.data(), written.size()) == static_cast<ssize_t>(written.size()) ? 0 : 1);
        }
        ::close(told[1]);
        writers.push_back({pid, told[0]});
    }
    std::vector<std::string> written, failed;
    for (const TWriter& writer : writers) {
        std::string keys;
        char buffer[4096];
        for (ssize_t n; (n = ::read(writer.Told, buffer, sizeof buffer)) > 0;) keys.append(buffer, static_cast<size_t>(n));
        ::close(writer.Told);
        EXPECT_EQ(TestSupport::WaitForSecondUser(writer.Pid), 0);
        for (size_t at = 0, end; (end = keys.find(' ', at)) != std::string::npos; at = end + 1)
            (keys[at] == '+' ? written : failed).push_back(keys.substr(at + 1, end - at - 1));
    }
    ::close(stop[1]);
    EXPECT_EQ(TestSupport::WaitForSecondUser(churn), 0);
    EXPECT_GT(written.size(), 0u) << "no write went in beside the exchanges";
    TMemIniFile first(a), second(b);
    const auto holds = [](TMemIniFile& Ini, const std::string& Key) {
        const UnicodeString value = Ini.ReadString(u"S", FromUtf8(Key), u"");
        return !value.empty() && value == FromUtf8(Key.substr(1));
    };
    std::string lost;
    for (const std::string& key : written)
        if (!holds(first, key) && !holds(second, key)) lost += " " + key;
    EXPECT_EQ(lost, "");
    // A write that failed took its content back out.
    std::string stray;
    for (const std::string& key : failed)
        if (holds(first, key) || holds(second, key)) stray += " " + key;
    EXPECT_EQ(stray, "");
    // Each seed set whole in one file, the other's in the other.
    const auto whole = [&](TMemIniFile& Ini, char Letter) {
        for (int i = 0; i < Seeds; ++i)
            if (!holds(Ini, Letter + std::to_string(i))) return false;
        return true;
    };
    EXPECT_TRUE((whole(first, 'a') && whole(second, 'b')) || (whole(first, 'b') && whole(second, 'a')));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".a.ini.lock", "a.ini", "b.ini"}));
}

// A write that finds another file at the name at every try (a program
// installing the file again and again) fails with error 1006 and leaves
// its content nowhere: it never stood at the name, where a program copying
// the file (cp app.ini backup) could have taken it.
TEST_F(MemIniFileOnDisk, AWriteThatFailsWith1006LeavesItsContentNowhere)
{
    static std::string folder, seen;
    static int installs;
    folder = Dir;
    seen.clear();
    installs = 0;
    const UnicodeString name = Write("app.ini", "[S]\nold=1\n");
    SetSaveHook([](TSaveStep Step) {
        if (Step == TSaveStep::svStaged) {
            const std::string fresh = folder + "/installed";
            std::ofstream(fresh) << "[S]\ninstall=" << ++installs << "\n";
            EXPECT_EQ(::rename(fresh.c_str(), (folder + "/app.ini").c_str()), 0);
        } else if (Step == TSaveStep::svExchanged) {
            seen += TestSupport::ReadFile(folder + "/app.ini");
        }
    });
    const int written = WriteNewKey(name, u"2");
    SetSaveHook(nullptr);
    EXPECT_EQ(written, 1) << "the write did not fail";
    EXPECT_EQ(installs, 8);
    EXPECT_EQ(seen.find("new="), std::string::npos) << seen;
    EXPECT_EQ(Read("app.ini"), "[S]\ninstall=8\n");
    EXPECT_EQ(TemporaryOfAppIni(Dir), "");
}

// A write in place that is killed between its content and the padding
// that replaces the rest of the old text (a seccomp filter ends the writer
// at its first write at another offset than the start) would leave the old
// keys of an erased section as keys of the new last one: content and
// padding go in one write, so the file reads as the old or the new.
TEST_F(MemIniFileOnDisk, AWriteInPlaceKilledHalfwayMovesNoKeyToAnotherSection)
{
    const UnicodeString name = Write("app.ini", "[main]\na=1\n" + std::string("[old]\n") + OldKeys(300).substr(4));
    std::filesystem::create_hard_link(Dir + "/app.ini", Dir + "/other.ini");
    const pid_t writer = ::fork();
    if (writer == 0) {
        if (!KillAtAWriteAfterTheStart()) ::_exit(2);
        try {
            TIniFile(name).EraseSection(u"old");
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ASSERT_GT(writer, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "no seccomp filter here";
    TMemIniFile back(name);
    TStringList keys;
    back.ReadSection(u"main", keys);
    EXPECT_EQ(Items(keys), "a");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "killed: the write was not one";
    EXPECT_EQ(Read("app.ini"), "[main]\na=1\n");
}

// Writers through the names /proc and /dev/fd give a file they have open
// (as a program hands its own descriptor on) lock the file itself: none
// loses a key, nor any the file had.
TEST_F(MemIniFileOnDisk, WritersThroughNamesOfAnOpenFileLoseNoKey)
{
    Write("app.ini", OldKeys(50));
    const int fd = ::open((Dir + "/app.ini").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const std::string number = std::to_string(fd);
    const std::vector<TKeyWriter> writers{{FromUtf8("/proc/self/fd/" + number), 0, 0, u'a'},
                                          {FromUtf8("/dev/fd/" + number), 0, 0, u'b'},
                                          {FromUtf8("/proc/self/fd/" + number), 0, 0, u'c'}};
    WriteKeysTogether(writers, Keys);
    ::close(fd);
    EXPECT_EQ(MissingKeys(Path("app.ini"), writers, Keys, 50), "");
}

// nobody's INI file in a sticky folder, once open to all (and so its lock
// file), where another user planted the name a replacement of the lock
// file stages under: once nobody narrows its file, its write is refused,
// the cause naming the plant and its owner; nothing planted is followed or
// removed.
TEST_F(MemIniFileOnDisk, APlantedStagingNameIsRefusedNamingItsOwner)
{
    using namespace TestSupport;
    ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
    std::filesystem::create_directory(Dir + "/tmp");
    ASSERT_EQ(::chmod((Dir + "/tmp").c_str(), 01777), 0);
    const std::string file = Dir + "/tmp/own.ini", plant = Dir + "/tmp/.own.ini.lock~";
    Write("victim", "root's");
    const struct {
        const char* What;
        std::function<void()> Make;
    } cases[] = {
        {"a file", [&] { std::ofstream{plant}; }},
        {"a dangling link", [&] { std::filesystem::create_symlink(Dir + "/nowhere", plant); }},
        {"a link", [&] { std::filesystem::create_symlink(Dir + "/victim", plant); }},
        {"a folder", [&] { std::filesystem::create_directory(plant); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(plant.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove(Dir + "/tmp/.own.ini.lock");
        const UnicodeString name = Write("tmp/own.ini", "[S]\n");
        ASSERT_EQ(::chown(file.c_str(), SecondUser, SecondGroup), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
        const auto writeAsNobody = [&] {
            return RunAsSecondUser([&] {
                try {
                    TIniFile(name).WriteString(u"S", u"k", u"v");
                } catch (const ERaise& e) {
                    const UnicodeString text = e.AsException() ? MessageWithCause(*e.AsException()) : UnicodeString();
                    return U8(text).find(plant + " of user 65533") != std::string::npos ? 10 : 11;
                }
                return 0;
            });
        };
        ASSERT_EQ(writeAsNobody(), 0);
        c.Make();
        ASSERT_EQ(::lchown(plant.c_str(), 65533, 65533), 0);
        struct stat before {};
        ASSERT_EQ(::lstat(plant.c_str(), &before), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        EXPECT_EQ(writeAsNobody(), 10) << "0: written; 11: a cause without the plant's owner";
        struct stat after {};
        ASSERT_EQ(::lstat(plant.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(Read("victim"), "root's");
        std::filesystem::remove_all(plant);
    }
}

}  // namespace
