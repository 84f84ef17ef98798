// The one rule both INI classes keep, whichever object writes: ';' and '#'
// lines are comments, a line without '=' is no key, a new key goes right
// after its section's last key (in any of its parts), a line put after a
// last line without a line break ends the file with one, a text that would not
// read back as written raises, and what a long-lived object keeps between
// writes never changes the bytes a write leaves. A small model of these
// rules is run beside fresh and long-lived objects of both classes on
// generated files and programs (a fixed seed), byte for byte and read for
// read; a few files written out show each rule on its own, and a real
// configuration reads as python3's configparser reads it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "Rtl/Exceptions.h"
#include "Rtl/IniFiles.h"
#include "Rtl/Strings.h"
#include "StringsTestSupport.h"
#include "support/Raised.h"

using namespace Rtl;
using TestSupport::Items;
using TestSupport::U8;

namespace {

// ---- the model ---------------------------------------------------------------------------------

bool Blank(char C) { return static_cast<unsigned char>(C) <= ' '; }

std::string Trimmed(std::string_view S)
{
    while (!S.empty() && Blank(S.front())) S.remove_prefix(1);
    while (!S.empty() && Blank(S.back())) S.remove_suffix(1);
    return std::string(S);
}

bool SameName(std::string_view A, std::string_view B)
{
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(A[i])) != std::toupper(static_cast<unsigned char>(B[i]))) return false;
    return true;
}

enum class TKind { Other, Section, Key };

struct TParsed {
    TKind Kind = TKind::Other;
    std::string Name, Value;
};

TParsed ParseLine(std::string_view Line)
{
    const std::string s = Trimmed(Line);
    if (s.empty() || s[0] == ';' || s[0] == '#') return {};
    if (const size_t close = s.find(']'); s.front() == '[' && close != std::string::npos) {
        const std::string after = Trimmed(std::string_view(s).substr(close + 1));
        if (after.starts_with(';') || after.starts_with('#')) return {TKind::Section, Trimmed(std::string_view(s).substr(1, close - 1)), {}};
    }
    if (s.front() == '[' && s.back() == ']') return {TKind::Section, Trimmed(std::string_view(s).substr(1, s.size() - 2)), {}};
    const size_t j = s.find('=');
    if (j == std::string::npos) return {};
    return {TKind::Key, Trimmed(std::string_view(s).substr(0, j)), Trimmed(std::string_view(s).substr(j + 1))};
}

// A file as a string list holds it: its lines, its first line break, and
// whether its last line ends with one.
struct TModelFile {
    bool Mark = false;
    std::vector<std::string> Lines;
    std::string Break = "\n";
    bool Trailing = true;
};

TModelFile Load(std::string_view Bytes)
{
    TModelFile f;
    if (Bytes.starts_with("\xEF\xBB\xBF")) {
        f.Mark = true;
        Bytes.remove_prefix(3);
    }
    const size_t first = Bytes.find_first_of("\r\n");
    if (first != std::string_view::npos) f.Break = Bytes.substr(first).starts_with("\r\n") ? "\r\n" : Bytes.substr(first, 1);
    f.Trailing = Bytes.empty() || Bytes.back() == '\n' || Bytes.back() == '\r';
    size_t at = 0;
    while (at < Bytes.size()) {
        const size_t end = std::min(Bytes.find_first_of("\r\n", at), Bytes.size());
        f.Lines.emplace_back(Bytes.substr(at, end - at));
        at = end + (Bytes.substr(end).starts_with("\r\n") ? 2 : 1);
    }
    return f;
}

std::string Save(const TModelFile& F)
{
    std::string bytes = F.Mark ? "\xEF\xBB\xBF" : "";
    for (size_t i = 0; i < F.Lines.size(); ++i) bytes += F.Lines[i] + (i + 1 < F.Lines.size() || F.Trailing ? F.Break : "");
    return bytes;
}

enum class TOp { Write, Delete, Erase };

struct TStep {
    TOp Op;
    std::string Section, Ident, Value;
};

// A write whose text would not read back as written.
bool Refused(const TStep& S)
{
    const auto blankEnd = [](const std::string& T) { return !T.empty() && (Blank(T.front()) || Blank(T.back())); };
    return S.Section.find(']') != std::string::npos || S.Ident.find('=') != std::string::npos || blankEnd(S.Section) ||
           blankEnd(S.Ident) || blankEnd(S.Value) || S.Ident.starts_with(';') || S.Ident.starts_with('#') ||
           (S.Ident.starts_with('[') && ParseLine(S.Ident + "=" + S.Value).Kind == TKind::Section);
}

// The step done on F: false when it changes nothing (a refused write included).
bool Apply(TModelFile& F, const TStep& S)
{
    auto& lines = F.Lines;
    if (S.Op == TOp::Erase) {
        std::vector<std::string> kept;
        bool in = false;
        for (const std::string& line : lines) {
            const TParsed p = ParseLine(line);
            if (p.Kind == TKind::Section) in = SameName(p.Name, S.Section);
            if (!in) kept.push_back(line);
        }
        if (kept.size() == lines.size()) return false;
        lines = std::move(kept);
        return true;
    }
    if (S.Op == TOp::Write && Refused(S)) return false;
    bool in = false;
    int lastKey = -1, lastHeader = -1;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        const TParsed p = ParseLine(lines[static_cast<size_t>(i)]);
        if (p.Kind == TKind::Section) {
            in = SameName(p.Name, S.Section);
            if (in) lastHeader = i;
        }
        if (!in || p.Kind != TKind::Key) continue;
        if (SameName(p.Name, S.Ident)) {
            if (S.Op == TOp::Delete) {
                lines.erase(lines.begin() + i);
                return true;
            }
            const std::string line = S.Ident + "=" + S.Value;
            if (p.Name + "=" + p.Value == line) return false;   // as it is: no write
            lines[static_cast<size_t>(i)] = line;
            return true;
        }
        lastKey = i;
    }
    if (S.Op == TOp::Delete) return false;
    // A line put after the last line ends the file with a line break.
    if (lastKey >= 0 || lastHeader >= 0) {
        const int at = (lastKey >= 0 ? lastKey : lastHeader) + 1;
        lines.insert(lines.begin() + at, S.Ident + "=" + S.Value);
        F.Trailing = F.Trailing || at + 1 == static_cast<int>(lines.size());
        return true;
    }
    if (!lines.empty() && !Trimmed(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[" + S.Section + "]");
    lines.push_back(S.Ident + "=" + S.Value);
    F.Trailing = true;
    return true;
}

// What the reads answer: the sections, and per section its key names, its
// key=value lines and the value of each of Idents.
std::string ModelReads(const TModelFile& F, const std::vector<std::string>& Sections, const std::vector<std::string>& Idents)
{
    std::vector<std::string> names;
    for (const std::string& line : F.Lines) {
        const TParsed p = ParseLine(line);
        if (p.Kind != TKind::Section) continue;
        bool known = false;
        for (const std::string& n : names) known = known || SameName(n, p.Name);
        if (!known) names.push_back(p.Name);
    }
    std::string r = "sections:";
    for (const std::string& n : names) r += " [" + n + "]";
    for (const std::string& s : Sections) {
        std::string keys, values;
        std::vector<TParsed> found;
        bool in = false;
        for (const std::string& line : F.Lines) {
            const TParsed p = ParseLine(line);
            if (p.Kind == TKind::Section) in = SameName(p.Name, s);
            if (in && p.Kind == TKind::Key) {
                keys += (found.empty() ? "" : "|") + p.Name;
                values += (found.empty() ? "" : "|") + p.Name + "=" + p.Value;
                found.push_back(p);
            }
        }
        r += "\n" + s + ": " + keys + " / " + values + " /";
        for (const std::string& k : Idents) {
            std::string value = "-";
            for (const TParsed& p : found)
                if (SameName(p.Name, k)) {
                    value = p.Value;
                    break;
                }
            r += " " + value;
        }
    }
    return r;
}

// ---- the classes -------------------------------------------------------------------------------

// The step done by Ini: "raised" for an INI exception, "" else.
std::string RunStep(TCustomIniFile& Ini, const TStep& S)
{
    const UnicodeString section = FromUtf8(S.Section), ident = FromUtf8(S.Ident);
    try {
        switch (S.Op) {
        case TOp::Write: Ini.WriteString(section, ident, FromUtf8(S.Value)); break;
        case TOp::Delete: Ini.DeleteKey(section, ident); break;
        case TOp::Erase: Ini.EraseSection(section); break;
        }
    } catch (const ERaise& e) {
        return e.As<EIniFileException>() ? "raised" : std::string("raised ") + e.what();
    }
    return "";
}

std::string Reads(TCustomIniFile& Ini, const std::vector<std::string>& Sections, const std::vector<std::string>& Idents)
{
    TStringList list;
    Ini.ReadSections(list);
    std::string r = "sections:";
    for (int32_t i = 0; i < list.Count(); ++i) r += " [" + U8(list.Strings(i)) + "]";
    for (const std::string& s : Sections) {
        const UnicodeString section = FromUtf8(s);
        Ini.ReadSection(section, list);
        r += "\n" + s + ": " + Items(list);
        Ini.ReadSectionValues(section, list);
        r += " / " + Items(list) + " /";
        for (const std::string& k : Idents) r += " " + U8(Ini.ReadString(section, FromUtf8(k), u"-"));
    }
    return r;
}

class IniFileRules : public TestSupport::TempDirFixture {
protected:
    IniFileRules() : TempDirFixture("inirules") {}

    // In memory where the system has a tmpfs: every write flushes its file,
    // which a disk makes the whole cost of thousands of steps.
    void SetUp() override
    {
        std::string in = "/dev/shm/tl-inirules-XXXXXX";
        if (::mkdtemp(in.data()))
            Dir = in;
        else
            TempDirFixture::SetUp();
    }

    // The objects a step goes through, each on a file of its own: a fresh
    // TMemIniFile (its step, then UpdateFile), a fresh TIniFile, and one
    // of each kept for a whole program (the TMemIniFile updating its file
    // after each step).
    struct TObjects {
        std::unique_ptr<TIniFile> LiveIni;
        std::unique_ptr<TMemIniFile> LiveMem;
    };
    static constexpr const char* Files[] = {"fresh-mem.ini", "fresh-ini.ini", "live-ini.ini", "live-mem.ini"};

    TObjects Start(const std::string& Bytes)
    {
        for (const char* f : Files) Write(f, Bytes);
        return {std::make_unique<TIniFile>(Path(Files[2])), std::make_unique<TMemIniFile>(Path(Files[3]))};
    }

    // The step through every object: what each answered, "" when all agree
    // on Expected (the answer) and Bytes (each file's content).
    std::string Step(TObjects& Objects, const TStep& S, const std::string& Expected, const std::string& Bytes)
    {
        std::string answers[4];
        {
            TMemIniFile mem(Path(Files[0]));
            answers[0] = RunStep(mem, S);
            mem.UpdateFile();
        }
        {
            TIniFile ini(Path(Files[1]));
            answers[1] = RunStep(ini, S);
        }
        answers[2] = RunStep(*Objects.LiveIni, S);
        answers[3] = RunStep(*Objects.LiveMem, S);
        Objects.LiveMem->UpdateFile();
        std::string wrong;
        for (int i = 0; i < 4; ++i) {
            if (answers[i] != Expected) wrong += std::string(" ") + Files[i] + " answered '" + answers[i] + "';";
            const std::string bytes = Read(Files[i]);
            if (bytes != Bytes) wrong += std::string(" ") + Files[i] + " holds '" + Escaped(bytes) + "';";
        }
        return wrong;
    }

    static std::string Escaped(const std::string& Bytes)
    {
        std::string r;
        for (const char c : Bytes) r += c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\t' ? "\\t" : std::string(1, c);
        return r;
    }

    static std::string Describe(const TStep& S)
    {
        const char* op[] = {"WriteString", "DeleteKey", "EraseSection"};
        std::string r = std::string(op[static_cast<int>(S.Op)]) + "('" + Escaped(S.Section) + "'";
        if (S.Op != TOp::Erase) r += ", '" + Escaped(S.Ident) + "'";
        if (S.Op == TOp::Write) r += ", '" + Escaped(S.Value) + "'";
        return r + ")";
    }
};

// Files written out, each showing one rule: the lines that are no keys, a
// new key after a trailing comment, a new key of a section in two parts
// (its second part without keys), an erased middle section of a file
// without a last line break, and the form a long-lived TIniFile must not
// keep (a CR LF file left without any line break; an empty last line left
// without its break). Every object leaves the bytes given.
TEST_F(IniFileRules, EachRuleInBothClassesAndEveryObject)
{
    const struct {
        const char* Name;
        std::string Bytes;
        std::vector<TStep> Steps;
        std::string Written;
    } cases[] = {
        {"comments and lines without '=' are no keys (a header may carry a comment); the new key goes after the last key",
         "[s]\n# hash comment\n#k=v\n#port=8080\n; semi\nk=1\njunk line\n[Data]x\n[f\ng]\n[b] ;c\n# trailing\n",
         {{TOp::Write, "s", "n", "2"}},
         "[s]\n# hash comment\n#k=v\n#port=8080\n; semi\nk=1\nn=2\njunk line\n[Data]x\n[f\ng]\n[b] ;c\n# trailing\n"},
        {"a section without keys takes a new key right after its header",
         "[s]\n; only a comment\n#k=v\n", {{TOp::Write, "s", "k", "1"}}, "[s]\nk=1\n; only a comment\n#k=v\n"},
        {"a section in two parts: after its last key, not under its second header",
         "[a]\nk=1\n; about b\n[b]\nx=1\n[a]\n; no keys here\n", {{TOp::Write, "a", "n", "2"}},
         "[a]\nk=1\nn=2\n; about b\n[b]\nx=1\n[a]\n; no keys here\n"},
        {"a section in two parts, no keys in either: under its last header",
         "[a]\n[b]\nx=1\n[a]\n; none\n", {{TOp::Write, "a", "n", "2"}}, "[a]\n[b]\nx=1\n[a]\nn=2\n; none\n"},
        {"an erased middle section adds no last line break",
         "[first]\nk=1\n[mid]\nx=1\n[last]\nb=2", {{TOp::Erase, "mid", "", ""}}, "[first]\nk=1\n[last]\nb=2"},
        {"an erased last section of a CR LF file without a last break",
         "[first]\r\nk=1\r\n[last]\r\nb=2", {{TOp::Erase, "last", "", ""}}, "[first]\r\nk=1"},
        {"a CR LF file left without a line break, then a new section",
         "[a]\r\nk=1", {{TOp::Delete, "a", "k", ""}, {TOp::Write, "b", "x", "1"}}, "[a]\n\n[b]\nx=1\n"},
        {"an empty last line left without its break, then a new section",
         "[a]\r\nb=1\r\n\r\nk=1", {{TOp::Delete, "a", "k", ""}, {TOp::Write, "c", "x", "1"}}, "[a]\r\nb=1\r\n\r\n[c]\r\nx=1\r\n"},
        {"a key written with the value it has stays as it stood",
         "[s]\n  k =  v  \n", {{TOp::Write, "S", "k", "v"}}, "[s]\n  k =  v  \n"},
    };
    for (const auto& c : cases) {
        TObjects objects = Start(c.Bytes);
        TModelFile model = Load(c.Bytes);
        for (const TStep& step : c.Steps) {
            if (Apply(model, step)) model = Load(Save(model));
            EXPECT_EQ(Step(objects, step, "", Save(model)), "") << c.Name << ": " << Describe(step);
        }
        EXPECT_EQ(Escaped(Save(model)), Escaped(c.Written)) << c.Name << ": the model";
    }

    // What both classes read of the first file.
    Write("lines.ini", cases[0].Bytes);
    TMemIniFile memory(Path("lines.ini"));
    TIniFile file(Path("lines.ini"));
    for (TCustomIniFile* ini : {static_cast<TCustomIniFile*>(&memory), static_cast<TCustomIniFile*>(&file)}) {
        EXPECT_EQ(Reads(*ini, {"s", "Data", "f"}, {"k", "#k", "#port", "junk line"}),
                  "sections: [s] [b]\ns: k / k=1 / 1 - - -\nData:  /  / - - - -\nf:  /  / - - - -")
            << U8(ini->ClassName());
    }
}

// Generated files of every kind of line, with LF or CR LF breaks, with or
// without a last break or a byte-order mark, and programs of writes
// (some refused), deletions and erasures on them: after each step every
// object answers as the model does, every file holds the model's bytes,
// and both classes read what the model reads.
TEST_F(IniFileRules, GeneratedProgramsKeepTheModelsRules)
{
    const std::vector<std::string> pool = {
        "[a]", "[A]", "[ b ]", "\t[c]", "[b]", "k=1", "K = 2", "x=", " y=3 ", "=v", "k=dup", "; comment",
        "  ; indented", "#k=hash", "# hash comment", "#port=8080", "junk line", "[Data]x", "[f", "g]", "[b] ;c",
        "", "   ", "[k=1", "z = a = b"};
    const std::vector<std::string> sections = {"a", "A", "b", "c", "new", "a ", " b", "x]"};
    const std::vector<std::string> idents = {"k", "K", "x", "y", "n", "", "[k", "#k", ";k", " k", "k\t", "[k] ;c"};
    const std::vector<std::string> values = {"1", "2", "x y", "", "v=w", "[v]", "v]", "x ", "\tx", " ", "] #c"};
    const std::vector<std::string> readSections = {"a", "b", "c", "new"};
    const std::vector<std::string> readIdents = {"k", "x", "n", "[k"};
    std::mt19937 random(152);
    const auto pick = [&](const std::vector<std::string>& From) { return From[random() % From.size()]; };
    int done = 0, refused = 0, unchanged = 0;
    constexpr int steps = 10;
    for (int program = 0; program < 160; ++program) {
        std::string bytes = random() % 5 == 0 ? "\xEF\xBB\xBF" : "";
        const std::string lineBreak = random() % 2 ? "\r\n" : "\n";
        const int count = static_cast<int>(random() % 9);
        for (int i = 0; i < count; ++i) bytes += (i ? lineBreak : "") + pick(pool);
        if (count > 0 && random() % 2) bytes += lineBreak;

        TObjects objects = Start(bytes);
        TModelFile model = Load(bytes);
        for (int s = 0; s < steps; ++s) {
            const int kind = static_cast<int>(random() % 10);
            TStep step{kind < 6 ? TOp::Write : kind < 9 ? TOp::Delete : TOp::Erase, pick(sections), pick(idents),
                       pick(values)};
            // Half the deletions and erasures take a key or section the file has.
            if (step.Op != TOp::Write && random() % 2) {
                std::vector<std::pair<std::string, std::string>> keys;
                std::string section;
                for (const std::string& line : model.Lines) {
                    const TParsed p = ParseLine(line);
                    if (p.Kind == TKind::Section) section = p.Name;
                    if (p.Kind == TKind::Key && !section.empty()) keys.emplace_back(section, p.Name);
                }
                if (!keys.empty()) std::tie(step.Section, step.Ident) = keys[random() % keys.size()];
            }
            const bool refuse = step.Op == TOp::Write && Refused(step);
            if (Apply(model, step))
                model = Load(Save(model));
            else
                ++unchanged;
            refused += refuse;
            ++done;
            const std::string wrong = Step(objects, step, refuse ? "raised" : "", Save(model));
            ASSERT_EQ(wrong, "") << "program " << program << " from '" << Escaped(bytes) << "', step " << s << ": "
                                 << Describe(step) << "; the model holds '" << Escaped(Save(model)) << "'";
            // TIniFile reads the file each time as a TMemIniFile does: at the end.
            const std::string expected = ModelReads(model, readSections, readIdents);
            TMemIniFile memory(Path(Files[0]));
            ASSERT_EQ(Reads(memory, readSections, readIdents), expected) << "program " << program << ", step " << s;
            if (s + 1 == steps) {
                TIniFile file(Path(Files[1]));
                ASSERT_EQ(Reads(file, readSections, readIdents), expected) << "program " << program;
            }
        }
    }
    // The programs reach every path: refused writes, steps that change nothing, and the rest.
    EXPECT_GT(refused, done / 20);
    EXPECT_GT(unchanged - refused, done / 20);
}

// A header followed by blanks and a comment heads its section in both
// classes: its keys are its own, a write goes into it (no second header),
// and the line keeps its bytes.
TEST_F(IniFileRules, AHeaderFollowedByACommentHeadsItsSection)
{
    const std::string text = "[a]\ni=1\n[b] # the b settings\nj=2\n[c]\t; the c settings\nl=3\n";
    const UnicodeString memoryName = Write("memory.ini", text), fileName = Write("file.ini", text);
    TMemIniFile memory(memoryName);
    TIniFile file(fileName);
    for (TCustomIniFile* ini : {static_cast<TCustomIniFile*>(&memory), static_cast<TCustomIniFile*>(&file)}) {
        SCOPED_TRACE(U8(ini->ClassName()));
        EXPECT_EQ(Reads(*ini, {"a", "b", "c"}, {"i", "j", "l"}),
                  "sections: [a] [b] [c]\na: i / i=1 / 1 - -\nb: j / j=2 / - 2 -\nc: l / l=3 / - - 3");
        ini->WriteString(u"b", u"k", u"4");
        ini->WriteString(u"c", u"m", u"5");
    }
    memory.UpdateFile();
    const std::string written = "[a]\ni=1\n[b] # the b settings\nj=2\nk=4\n[c]\t; the c settings\nl=3\nm=5\n";
    EXPECT_EQ(Escaped(Read("memory.ini")), Escaped(written));
    EXPECT_EQ(Escaped(Read("file.ini")), Escaped(written));
}

// The sections of an OpenSSL configuration (Debian's own, or one of its
// kind where a system has none), with the names of their keys, as both
// classes read them and as python3's configparser does: headers such as
// "[insta] # CMP using Insta Demo CA" included.
TEST_F(IniFileRules, OpenSslsConfigurationReadsAsConfigParserReadsIt)
{
    std::string config = "/etc/ssl/openssl.cnf";
    if (::access(config.c_str(), R_OK) != 0) {
        Write("openssl.cnf", "# keys before any section\nHOME = .\n\n[ new_oids ]\ntsa_policy1 = 1.2.3.4.1\n"
                             "[ tsa_config1 ]\ndir = ./demoCA\nserial = $dir/tsaserial\n\n"
                             "[insta] # CMP using Insta Demo CA\nserver = pki.certificate.fi:8700\n# path = pkix/\n"
                             "recipient = \"/C=FI/O=Insta Demo/CN=Insta Demo CA\"\n\n"
                             "[pbm] # Password-based protection for Insta CA\nref = $insta::ref\nsecret = $insta::secret\n\n"
                             "[signature] ; Signature-based protection\ntrusted = $insta::out_trusted\n[ir]\ncmd = ir\n");
        config = Dir + "/openssl.cnf";
    }
    Write("list.py", "import configparser, sys\n"
                     "c = configparser.RawConfigParser(strict=False, allow_no_value=True, delimiters=('=',), interpolation=None)\n"
                     "c.optionxform = str\n"
                     "c.read_string('[\\x01]\\n' + open(sys.argv[1], encoding='utf-8', errors='surrogateescape').read())\n"
                     "for s in c.sections()[1:]:\n"
                     "    print(s.strip() + ': ' + '|'.join(k for k, v in c.items(s) if v is not None))\n");
    std::string listed;
    FILE* pipe = ::popen(("python3 '" + Dir + "/list.py' '" + config + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) listed += line;
    ASSERT_EQ(::pclose(pipe), 0) << "python3 could not list " << config;
    EXPECT_NE(listed.find("\ninsta: server|"), std::string::npos) << listed;

    TMemIniFile memory(FromUtf8(config));
    TIniFile file(FromUtf8(config));
    for (TCustomIniFile* ini : {static_cast<TCustomIniFile*>(&memory), static_cast<TCustomIniFile*>(&file)}) {
        TStringList sections, keys;
        ini->ReadSections(sections);
        std::string read;
        for (int32_t i = 0; i < sections.Count(); ++i) {
            ini->ReadSection(sections.Strings(i), keys);
            std::vector<UnicodeString> names;
            for (int32_t k = 0; k < keys.Count(); ++k)
                if (std::find(names.begin(), names.end(), keys.Strings(k)) == names.end()) names.push_back(keys.Strings(k));
            read += U8(sections.Strings(i)) + ": ";
            for (size_t k = 0; k < names.size(); ++k) read += (k ? "|" : "") + U8(names[k]);
            read += "\n";
        }
        EXPECT_EQ(read, listed) << U8(ini->ClassName());
    }
}

}  // namespace
