// The program under the user's locale, as a user starts it: each run names
// its locale in its environment. German and French come from ICU alone
// (the C library need not have them generated); C, POSIX, no locale and a
// locale ICU does not know give the fixed English record; ICU is opened
// once under another locale, and not at all by a plain run under C; what a
// script writes in a locale reads back.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Rtl/Locale.h"
#include "Rtl/Strings.h"
#include "ScriptRun.h"

namespace {

namespace fs = std::filesystem;
using scriptrun::ProgramOpen;
using scriptrun::RunProgram;
using scriptrun::TRun;

// Each expression's text, or "raised: " and its message, one line each.
const char* const Expressions[] = {
    "Format('%n|%m|%m|%.1f', 1234.5, 1234.5, -1234.5, 2.25)",
    "FormatDateTime('dddd mmmm|ddd mmm|ddddd|dddddd|t|tt', EncodeDateTime(2026, 3, 5, 14, 30, 15))",
    "FloatToCode(StrToFloat('1,5'))",
    "FloatToCode(StrToCurr('2,25'))",
    // The thread's locale, then the user's default one ($400).
    "'' + GetLocaleChar(GetThreadLocale, $E, '?') + GetLocaleChar(GetThreadLocale, $F, '?') + GetLocaleChar($400, $E, '?')",
    "IntToStr(GetThreadLocale)",
    "RecodeDay(EncodeDateTime(2026, 4, 1, 9, 5, 7, 8), 31)",
};

class LocaleRun : public scriptrun::TFolderTest {
protected:
    // What a program of Body writes under Environment (arguments of env); with
    // IcuLoads, how many times it loaded ICU's formatting library.
    std::string Output(const std::string& Body, const std::string& Environment, int* IcuLoads = nullptr)
    {
        std::ofstream(Dir / "locale.xml") << ProgramOpen << Body << "</p:Program>";
        const fs::path log = Dir / "loader";
        const std::string debug = IcuLoads ? " LD_DEBUG=files LD_DEBUG_OUTPUT='" + log.string() + "'" : "";
        const TRun run = RunProgram(Dir, "'" + (Dir / "locale.xml").string() + "' -Execute", 120,
                                    scriptrun::NoDisplay + " " + Environment + debug);
        EXPECT_EQ(run.Status, 0) << Environment << ": " << run.Err;
        if (IcuLoads) {
            int loads = 0, logs = 0;
            for (const auto& entry : fs::directory_iterator(Dir)) {
                if (!entry.path().filename().string().starts_with("loader.")) continue;
                ++logs;
                std::ifstream in(entry.path());
                for (std::string line; std::getline(in, line);)
                    loads += line.find("file=libicui18n.so") != std::string::npos && line.find("dynamically loaded") != std::string::npos;
                fs::remove(entry.path());
            }
            EXPECT_GT(logs, 0) << "the dynamic loader wrote no log";
            *IcuLoads = loads;
        }
        return run.Out;
    }

    // The lines of Expressions, each its text or "raised: " and the message.
    std::string Lines(const std::string& Environment, int* IcuLoads = nullptr)
    {
        std::string body = "<Block>";
        for (const char* expression : Expressions)
            body += std::string("<TryExcept><Try><r:Reporter.Information Text=\"") + expression +
                    "\"/></Try><Except><On Identifier='E' ClassType='Exception'>"
                    "<r:Reporter.Information Text=\"'raised: ' + E.Message\"/></On></Except></TryExcept>";
        return Output(body + "</Block>", Environment, IcuLoads);
    }
};

// The fixed English record: what every run gave before locales were read.
const std::string English = "1,234.50|\u00a41,234.50|(\u00a41,234.50)|2.3\n"
                            "Thursday March|Thu Mar|03/05/2026|Thursday, 05 March 2026 14:30:15|14:30|14:30:15\n"
                            "raised: '1,5' is not a valid floating point value\n"
                            "raised: '2,25' is not a valid floating point value\n"
                            ".,.\n"
                            "1033\n"
                            "raised: '2026/4/31 9:5:7.8' is not a valid date and time\n";

TEST_F(LocaleRun, CPosixNoneAndUnknownLocalesKeepTheFixedEnglishRecord)
{
    for (const char* environment : {"LC_ALL=C", "-u LC_ALL -u LC_NUMERIC -u LC_MONETARY -u LC_TIME -u LANG",
                                    "LC_ALL=xx_YY.UTF-8", "-u LC_ALL LANG=POSIX LC_NUMERIC=zz"})
        EXPECT_EQ(Lines(environment), English) << environment;
}

const std::string German = "1.234,50|1.234,50 \u20ac|-1.234,50 \u20ac|2,3\n"
                           "Donnerstag M\u00e4rz|Do M\u00e4r|05.03.2026|Donnerstag, 5. M\u00e4rz 2026|14:30|14:30:15\n"
                           "1.5\n"
                           "2.25\n"
                           ",.,\n"
                           "1031\n"
                           "raised: '2026.4.31 9:5:7,8' is not a valid date and time\n";

// ICU opened once, at start, however often the run asks it.
TEST_F(LocaleRun, GermanFromIcu)
{
    int loads = -1;
    EXPECT_EQ(Lines("LC_ALL=de_DE.UTF-8", &loads), German);
    EXPECT_EQ(loads, 1);
}

TEST_F(LocaleRun, FrenchFromIcu)
{
    EXPECT_EQ(Lines("LC_ALL=fr_FR.UTF-8"),
              "1\u202f234,50|1\u202f234,50 \u20ac|-1\u202f234,50 \u20ac|2,3\n"
              "jeudi mars|jeu. mars|05/03/2026|jeudi 5 mars 2026|14:30|14:30:15\n"
              "1.5\n"
              "2.25\n"
              ",\u202f,\n"
              "1036\n"
              "raised: '2026/4/31 9:5:7,8' is not a valid date and time\n");
}

// LC_ALL first, then each category's own variable, then LANG.
TEST_F(LocaleRun, EachCategoryTakesItsOwnLocale)
{
    const std::string lines = Lines("-u LC_ALL LANG=fr_FR.UTF-8 LC_MONETARY=C LC_TIME=de_DE.UTF-8");
    EXPECT_EQ(lines.substr(0, lines.find('\n', lines.find('\n') + 1) + 1),
              "1\u202f234,50|\u00a41\u202f234,50|(\u00a41\u202f234,50)|2,3\n"
              "Donnerstag M\u00e4rz|Do M\u00e4r|05.03.2026|Donnerstag, 5. M\u00e4rz 2026|14:30|14:30:15\n");
    EXPECT_NE(lines.find("\n1036\n"), std::string::npos) << lines;
    EXPECT_EQ(Lines("LC_ALL=de_DE.UTF-8 LANG=fr_FR.UTF-8 LC_NUMERIC=C"), German);
}

// What a script writes under its locale it reads back: an INI file's date,
// time and float keep their values (the texts are the locale's own, ICU's
// blanks, marks and literal text included), and numbers take the
// separators of the Latin digits they are written in, which GetLocaleChar
// answers too.
TEST_F(LocaleRun, WhatAScriptWritesItReadsBack)
{
    const std::string body =
        "<Variables><Variable Identifier='Ini' Type='TMemIniFile'/></Variables><Block>"
        "<Execute Statement=\"Ini := TMemIniFile.Create('')\"/>"
        "<Execute Statement=\"Ini.WriteDateTime('s', 'both', EncodeDateTime(2024, 5, 6, 14, 7, 9, 0))\"/>"
        "<Execute Statement=\"Ini.WriteDate('s', 'day', EncodeDateTime(2024, 5, 6))\"/>"
        "<Execute Statement=\"Ini.WriteTime('s', 'clock', EncodeDateTime(2024, 5, 6, 0, 30, 5))\"/>"
        "<Execute Statement=\"Ini.WriteFloat('s', 'float', 12.75)\"/>"
        "<r:Reporter.Information Text=\"Ini.ReadString('s', 'both', '') + '|' + Ini.ReadString('s', 'float', '')\"/>"
        "<r:Reporter.Information Text=\"FormatDateTime('yyyy-mm-dd hh:nn:ss', Ini.ReadDateTime('s', 'both', 0)) + '|' + "
        "FormatDateTime('yyyy-mm-dd', Ini.ReadDate('s', 'day', 0)) + '|' + FormatDateTime('hh:nn:ss', Ini.ReadTime('s', 'clock', 0)) + "
        "'|' + FloatToCode(Ini.ReadFloat('s', 'float', 0))\"/>"
        "<Execute Statement=\"Ini.Free\"/>"
        // The locale's separators are the ones numbers are written and read with.
        "<r:Reporter.Information Text=\"FloatToCode(StrToFloat('2' + GetLocaleChar(GetThreadLocale, $E, '?') + '5')) + '|' + "
        "IfElse(Format('%n', 1234.5) = '1' + GetLocaleChar($400, $F, '?') + '234' + GetLocaleChar($400, $E, '?') + '50', "
        "'same', Format('%n', 1234.5))\"/></Block>";
    const struct {
        const char* Environment;
        const char* Written;
    } cases[] = {
        {"LC_ALL=en_US.UTF-8", "5/6/2024 2:07:09\u202fPM|12.75"},
        {"LC_ALL=en_AU.UTF-8", "6/5/2024 2:07:09\u202fpm|12.75"},
        {"LC_ALL=bg_BG.UTF-8", "6.05.2024\u202f\u0433. 14:07:09 \u0447.|12,75"},
        {"LC_ALL=ar_SA.UTF-8", "6\u200f/5\u200f/2024 2:07:09 \u0645|12.75"},
        {"LC_ALL=fa_IR.UTF-8", "2024/5/6 14:07:09|12.75"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Output(body, c.Environment),
                  std::string(c.Written) + "\n2024-05-06 14:07:09|2024-05-06|00:30:05|12.75\n2.5|same\n")
            << c.Environment;
}

// The Ansi comparisons, and what is built on them (a sorted list), follow
// LC_COLLATE; case mapping and caseless search follow LC_CTYPE; C gives
// ICU's root rules.
TEST_F(LocaleRun, TextFollowsTheCollationAndCaseOfTheLocale)
{
    const std::string body =
        "<Variables><Variable Identifier='L' Type='TStringList'/></Variables><Block>"
        "<r:Reporter.Information Text=\"Format('%d %d %s', AnsiCompareStr('\u00e7a', 'cb'), AnsiCompareText('Ib', 'ia'), "
        "IfElse(AnsiSameText('KILIM', 'kilim'), 'same', 'differ'))\"/>"
        "<r:Reporter.Information Text=\"ReplaceText('KILIM kilim', 'i', '_') + '|' + "
        "StringReplace('KILIM kilim', 'I', '_', True, True) + '|' + IfElse(ContainsText('KILIM', 'kilim'), 'yes', 'no')\"/>"
        "<r:Reporter.Information Text=\"AnsiUpperCase('istanbul') + '|' + AnsiReplaceText('KILIM kilim', 'i', '_')\"/>"
        "<Execute Statement=\"L := TStringList.Create\"/><Execute Statement=\"L.Sorted := True\"/>"
        "<Execute Statement=\"L.Add('cb')\"/><Execute Statement=\"L.Add('\u00e7a')\"/><Execute Statement=\"L.Add('ca')\"/>"
        "<r:Reporter.Information Text=\"L.CommaText\"/><Execute Statement=\"L.Free\"/></Block>";
    const std::string rootCompare = "-1 1 same\n", turkishCompare = "1 -1 differ\n";
    const std::string rootCase = "K_L_M k_l_m|K_L_M k_l_m|yes\nISTANBUL|K_L_M k_l_m\n",
                      turkishCase = "KILIM k_l_m|K_L_M kilim|no\niSTANBUL|KILIM k_l_m\n";
    const std::string rootSorted = "ca,\u00e7a,cb\n", turkishSorted = "ca,cb,\u00e7a\n";
    const struct {
        const char* Environment;
        std::string Lines;
    } cases[] = {
        {"LC_ALL=tr_TR.UTF-8", turkishCompare + turkishCase + turkishSorted},
        {"LC_ALL=de_DE.UTF-8", rootCompare + rootCase + rootSorted},
        {"LC_ALL=C", rootCompare + rootCase + rootSorted},
        {"-u LC_ALL -u LANG LC_COLLATE=tr_TR.UTF-8", turkishCompare + rootCase + turkishSorted},
        {"-u LC_ALL -u LANG LC_CTYPE=tr_TR.UTF-8", rootCompare + turkishCase + rootSorted},
    };
    for (const auto& c : cases) EXPECT_EQ(Output(body, c.Environment), c.Lines) << c.Environment;
}

// Under th_TH, ICU's comparison and its sort keys order some texts apart
// (an ignorable character beside a Thai mark after a long common start):
// Sort, a sorted Add, IndexOf and Find keep the one order of the keys, so
// that a list built by sorted Adds has the order Sort gives and every item
// is found after Sort. The pair that showed it, and generated texts.
TEST_F(LocaleRun, SortedListsKeepOneOrderUnderThai)
{
    using Rtl::UnicodeString;
    const std::string thai = Rtl::IcuLocaleName("th_TH.UTF-8");
    ASSERT_EQ(thai, "th_TH");
    const UnicodeString prefix = u"common-prefix-long-enough-";
    std::vector<UnicodeString> texts = {prefix + u"\u00eb", prefix + UnicodeString(1, u'\0') + u"\u0e49\u00e9"};
    const char16_t ignorable[] = {0, 0x200B, 0x00AD, 0x0001, 0x200D};
    const char16_t marks[] = {0x0E49, 0x0E48, 0x0E4A, 0x0E4B, 0x0E31, 0x0E34, 0x0E47, 0x0E4C};
    const char16_t latin[] = {0x00E9, 0x00EB, 0x00E8, u'e', 0x00EA, u'a', 0x00E4};
    const char16_t letters[] = {0x0E01, 0x0E02, 0x0E40, 0x0E32};
    std::mt19937 random(152);
    const auto pick = [&](const auto& From) { return From[random() % std::size(From)]; };
    for (int i = 0; i < 400; ++i) {
        UnicodeString latinText = prefix + pick(latin);
        if (random() % 2) latinText += pick(latin);
        UnicodeString thaiText = prefix;
        if (random() % 3) thaiText += pick(letters);
        thaiText += pick(ignorable);
        thaiText += pick(marks);
        if (random() % 2) thaiText += pick(ignorable);
        texts.push_back(latinText);
        texts.push_back(thaiText + pick(latin));
    }
    // Texts of keys not seen before (a list keeps one of equals), and the
    // order of their keys.
    std::map<std::string, UnicodeString> byKey;
    std::string cases;
    for (const UnicodeString& t : texts) {
        std::string key;
        Rtl::AppendAnsiTextSortKey(t, key, thai);
        if (byKey.emplace(key, t).second) cases += Rtl::ToUtf8(t) + "\n";
    }
    std::string sorted;
    for (const auto& [key, text] : byKey) sorted += Rtl::ToUtf8(text) + "\n";
    // The texts show the fault: ICU's comparison orders some of them otherwise.
    int apart = 0;
    for (auto a = byKey.begin(); a != byKey.end(); ++a)
        for (auto b = std::next(a); b != byKey.end(); ++b) apart += Rtl::AnsiCompareText(a->second, b->second, thai) >= 0;
    EXPECT_GT(apart, 0);

    std::ofstream(Dir / "cases.txt", std::ios::binary) << cases;
    const std::string body = scriptrun::WithDir(
        "<Variables><Variable Identifier='L' Type='TStringList'/><Variable Identifier='S' Type='TStringList'/>"
        "<Variable Identifier='Missing' Type='Integer' Init='0'/><Variable Identifier='At' Type='Integer' Init='0'/></Variables>"
        "<Block><Execute Statement=\"L := TStringList.Create\"/><Execute Statement=\"L.LoadFromFile('{DIR}/cases.txt')\"/>"
        "<Execute Statement=\"S := TStringList.Create\"/><Execute Statement=\"S.Sorted := True\"/>"
        "<Execute Statement=\"S.AddStrings(L)\"/><Execute Statement=\"L.Sort\"/><Execute Statement=\"L.Sorted := True\"/>"
        "<ForLoop Indexer='I' From='0' To='L.Count - 1'><Execute Statement=\"Missing := Missing + "
        "IfElse(L.IndexOf(S[I]) >= 0, 0, 1) + IfElse(L.Find(S[I], At), 0, 1) + IfElse(S.IndexOf(L[I]) >= 0, 0, 1)\"/></ForLoop>"
        "<r:Reporter.Information Text=\"Format('%d of %d missing', Missing, L.Count)\"/>"
        "<Execute Statement=\"L.SaveToFile('{DIR}/sorted.txt')\"/><Execute Statement=\"S.SaveToFile('{DIR}/added.txt')\"/>"
        "<Execute Statement='L.Free'/><Execute Statement='S.Free'/></Block>",
        Dir.string());
    EXPECT_EQ(Output(body, "LC_ALL=th_TH.UTF-8"), "0 of " + std::to_string(byKey.size()) + " missing\n");
    EXPECT_TRUE(scriptrun::ReadFile(Dir / "sorted.txt") == sorted) << "Sort gives the order of the keys";
    EXPECT_TRUE(scriptrun::ReadFile(Dir / "added.txt") == sorted) << "sorted Adds give the order of the keys";
}

// An INI file's sections and keys are found alike in every locale, case
// ignored letter by letter and nothing else: a run under tr_TR.UTF-8 (where
// I is not the capital of i) writes the key another run wrote under C, the
// configuration answers its names in any case, and names that differ in
// more than case stay apart.
TEST_F(LocaleRun, IniNamesCompareAlikeInEveryLocale)
{
    const std::string body = scriptrun::WithDir(
        "<p:Config>\n[General]\nOwner=x\n</p:Config>"
        "<Variables><Variable Identifier='Ini' Type='TIniFile'/><Variable Identifier='Mem' Type='TMemIniFile'/></Variables>"
        "<Block><Execute Statement=\"Ini := TIniFile.Create('{DIR}/t.ini')\"/>"
        "<Execute Statement=\"Ini.WriteString('SETTINGS', 'TITLE', 'new')\"/>"
        "<Execute Statement=\"Mem := TMemIniFile.Create('{DIR}/t.ini')\"/>"
        "<r:Reporter.Information Text=\"Ini.ReadString('settings', 'title', '?') + '|' + Mem.ReadString('SETTINGS', 'TITLE', '?') + "
        "'|' + ConfigInifile.ReadString('GENERAL', 'OWNER', '?')\"/>"
        "<Execute Statement='Ini.Free'/><Execute Statement='Mem.Free'/>"
        "<Execute Statement=\"Mem := TMemIniFile.Create('')\"/>"
        "<Execute Statement=\"Mem.WriteString('\u00dcbersicht', 'Gr\u00f6\u00dfe', 'one')\"/>"
        "<Execute Statement=\"Mem.WriteString('s', #$E9, 'nfc')\"/>"
        "<Execute Statement=\"Mem.WriteString('s', 'e' + #$301, 'nfd')\"/>"
        "<Execute Statement=\"Mem.WriteString('s', 'x' + #$200D + 'y', 'joined')\"/>"
        "<Execute Statement=\"Mem.WriteString('s', 'xy', 'plain')\"/>"
        "<r:Reporter.Information Text=\"Mem.ReadString('\u00dcBERSICHT', 'GR\u00d6\u00dfE', '?') + '|' + Mem.ReadString('s', #$E9, '?') + "
        "' ' + Mem.ReadString('s', 'e' + #$301, '?') + '|' + Mem.ReadString('s', 'x' + #$200D + 'y', '?') + ' ' + "
        "Mem.ReadString('s', 'xy', '?')\"/>"
        "<Execute Statement='Mem.Free'/></Block>",
        Dir.string());
    for (const char* environment : {"LC_ALL=tr_TR.UTF-8", "LC_ALL=de_DE.UTF-8", "LC_ALL=C"}) {
        std::ofstream(Dir / "t.ini") << "[Settings]\nTitle=old\n";
        EXPECT_EQ(Output(body, environment), "new|new|x\none|nfc nfd|joined plain\n") << environment;
        EXPECT_EQ(scriptrun::ReadFile(Dir / "t.ini"), "[Settings]\nTITLE=new\n") << environment;
    }
}

// Start-up stays as cheap as before: a run that asks for nothing locale-aware opens no ICU under C.
TEST_F(LocaleRun, TheCLocaleOpensNoIcu)
{
    int loads = -1;
    EXPECT_EQ(Output("<Block/>", "LC_ALL=C", &loads), "");
    EXPECT_EQ(loads, 0);
}

}  // namespace
