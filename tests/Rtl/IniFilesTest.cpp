// Tests of TMemIniFile through TCustomIniFile: parsing INI text, typed
// values, editing, writes refused for text that would not read back, many
// sections, the round trip through a file, writers in several processes
// (with a lock file, without one, through hard links), the second writer of
// a new file, and locks no reader can hold.
#include "Rtl/IniFiles.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Rtl/DateTime.h"
#include "Rtl/Encoding.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"
#include "support/Raised.h"
#include "support/ThreadCpu.h"
#include "support/SecondUser.h"
#include "support/AccessList.h"
#include "StringsTestSupport.h"

using namespace Rtl;
using TestSupport::Items;
using TestSupport::LastCause;
using TestSupport::RaisedMessage;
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
        {u"General", u"#hash", "kept"},              // only ';' starts a comment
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
    EXPECT_EQ(Items(list), "Name|Path||#hash|Name|Extra");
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
    EXPECT_EQ(Read("a.ini"), "[Main]\r\nkey=value\r\nother=\xC3\xA9t\xC3\xA9\r\n\r\n") << "the file's line break stays";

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
    EXPECT_EQ(Read("w.ini"), utf16 + std::string("\n\0", 2));
}

TEST_F(MemIniFileOnDisk, AFileWrittenElsewhereKeepsTheBytesOfWhatWasNotChanged)
{
    // Latin-1 without a mark, CR LF line breaks.
    const UnicodeString name = Write("l.ini", "[S]\r\nName=M\xFCller\r\nOther=1\r\n");
    TMemIniFile memory(name);
    EXPECT_EQ(memory.ReadString(u"S", u"Name", u""), u"M\u00FCller");
    memory.WriteString(u"S", u"Other", u"2");
    memory.UpdateFile();
    EXPECT_EQ(Read("l.ini"), "[S]\r\nName=M\xFCller\r\nOther=2\r\n\r\n");
    TIniFile file(name);
    file.WriteString(u"S", u"Other", u"\u00E4");
    EXPECT_EQ(Read("l.ini"), "[S]\r\nName=M\xFCller\r\nOther=\xE4\r\n\r\n");
    EXPECT_EQ(file.ReadString(u"S", u"Name", u""), u"M\u00FCller");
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
        EXPECT_EQ(Read("e.ini"), "[S]\nk=\xE9\nm=\xFC\n\n");
        TMemIniFile marked(Write("m.ini", "\xEF\xBB\xBF[S]\nk=\xC3\xA9\n"), cp1252);
        EXPECT_EQ(marked.ReadString(u"S", u"k", u""), u"\u00E9") << "a byte-order mark wins";
    }
    EXPECT_EQ(TObject::HoldCount(cp1252), 0u);
    delete cp1252;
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
        {u"S", u" [Admin", u"x] ", u"The INI key name cannot start with '[' when the value ends with ']'"},
    };
    TMemIniFile memory(name);
    TIniFile file(name);
    for (const auto& c : cases) {
        for (TCustomIniFile* ini : {static_cast<TCustomIniFile*>(&memory), static_cast<TCustomIniFile*>(&file)})
            EXPECT_EQ(RaisedMessage<EIniFileException>([&] { ini->WriteString(c.Section, c.Ident, c.Value); }),
                      c.Message)
                << U8(ini->ClassName()) << ": " << U8(c.Message);
    }
    memory.UpdateFile();
    EXPECT_EQ(Read("w.ini"), content);

    // What reads back as written is taken.
    file.WriteString(u"[S", u"[k", u"a=b]c");
    file.WriteString(u"S", u"m", u"[x]");
    TMemIniFile back(name);
    EXPECT_EQ(back.ReadString(u"[S", u"[k", u""), u"a=b]c");
    EXPECT_EQ(back.ReadString(u"S", u"m", u""), u"[x]");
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

}  // namespace
