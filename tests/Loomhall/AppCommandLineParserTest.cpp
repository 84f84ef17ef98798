// The application's command line: options and their arguments, the program
// file, Var pairs, and the errors with their exact messages, as one table
// over the command-line text and a few cases over the argument vector.
#include <gtest/gtest.h>
#include <map>
#include <vector>
#include "Loomhall/AppCommandLineParser.h"
#include "Utils/Exceptions.h"

using namespace Loomhall;
using Rtl::UnicodeString;

namespace {

using TVariableMap = std::map<UnicodeString, UnicodeString, Utils::TOptionNameLess>;

// Copies the dictionary by index into a map, so that outcomes compare without regard to the order
// of entries. The map's order uses TOptionNameLess, but comparing two maps uses plain equality, so
// a row must spell a name as it was stored.
TVariableMap Contents(const Utils::TStringDictionary& d)
{
    TVariableMap m;
    for (int32_t i = 0; i < d.Count(); ++i) m.emplace(d.Names(i), d.Values(i));
    return m;
}

// Holds everything a test can observe after a parse, so one comparison also catches a side effect
// that a row did not expect. A value that was not given must be stated as the none text, not left
// empty.
struct TOutcome {
    UnicodeString Error;   // empty: parsed
    UnicodeString Filename;
    UnicodeString ReportPath;
    UnicodeString AltConfig;
    std::vector<TOptionType> Switches;
    TVariableMap Variables;
    bool operator==(const TOutcome&) const = default;
};

// Cuts each UTF-16 unit down to one char, which keeps ASCII only. That is enough for failure
// messages; no expectation compares its result.
std::string Narrow(std::u16string_view s) { return std::string(s.begin(), s.end()); }

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the same namespace as TOutcome.
void PrintTo(const TOutcome& o, std::ostream* os)
{
    *os << "{error '" << Narrow(o.Error) << "', file '" << Narrow(o.Filename) << "', report '" << Narrow(o.ReportPath)
        << "', config '" << Narrow(o.AltConfig) << "', switches";
    for (auto t : o.Switches) *os << ' ' << static_cast<int>(t);
    *os << ", vars";
    for (auto& [n, v] : o.Variables) *os << ' ' << Narrow(n) << '=' << Narrow(v);
    *os << '}';
}

// Runs one parse on a new parser with its own dictionary and reads the state back even when the
// parse raised, so a row can show what was set before the error. Anything thrown that is not an
// ERaise passes through and fails the test.
template <class F>
TOutcome Outcome(F parse)
{
    // Declared before the parser, which is given its address, so that it is destroyed after it.
    Utils::TStringDictionary vars;
    TAppCommandlineParser p(&vars);
    TOutcome o;
    try {
        parse(p);
    } catch (const Rtl::ERaise& e) {
        o.Error = e.AsException() ? e.AsException()->Message() : u"<not an exception>";
        // The prefix tells an ECommandLine from other exception classes: an unknown option carries
        // it, while a duplicate or incomplete option is expected without it.
        if (e.As<Utils::ECommandLine>()) o.Error = u"ECommandLine: " + o.Error;
    }
    o.Filename = p.HasFilename() ? p.Filename() : u"<none>";
    o.ReportPath = p.HasReportPath() ? p.ReportPath() : u"<none>";
    o.AltConfig = p.HasAltConfigFilename() ? p.AltConfigFilename() : u"<none>";
    // Asks for each value from 0 up to otVar, so Switches follows the order of the enumeration,
    // not of the command line. An enumerator added after otVar would not be asked for.
    for (int t = 0; t <= static_cast<int>(TOptionType::otVar); ++t)
        if (p.GetOptionSwitch(static_cast<TOptionType>(t))) o.Switches.push_back(static_cast<TOptionType>(t));
    o.Variables = Contents(vars);
    return o;
}

// Must stay equal to the literal that Outcome stores. As a view it needs the explicit conversion
// to UnicodeString in the rows.
constexpr std::u16string_view None = u"<none>";
using T = TOptionType;

}  // namespace

TEST(AppCommandlineParser, CommandLineTexts)
{
    struct TCase {
        // The first word stands for the program and is expected neither as the file nor as an
        // option.
        std::u16string_view Line;
        // Filled in field order: error, file, report path, configuration, switches, variables. In
        // an error row the later fields hold what was reached: "-AltConfig -Execute" leaves the
        // otAltConfig switch set but no file name, and otExecute is not reached.
        TOutcome Expected;
    } cases[] = {
        {u"prog C:\\x.xml -Execute -CloseOnTerminate",
         {{}, u"C:\\x.xml", UnicodeString(None), UnicodeString(None), {T::otExecute, T::otCloseOnTerminate}, {}}},
        {u"prog /reportpath \"D:\\my reports\" run.xml",
         {{}, u"run.xml", u"D:\\my reports", UnicodeString(None), {T::otReportFile}, {}}},
        {u"prog -StackInfo -ShutDownOnTerminate -AltConfig c.ini -CloseAfterLoad f.xml",
         {{}, u"f.xml", UnicodeString(None), u"c.ini",
          {T::otStackInfo, T::otShutdownWindowsOnTerminate, T::otAltConfig, T::otCloseAfterLoad}, {}}},
        {u"prog -Var A 1 -Var B \"two words\" f.xml",
         {{}, u"f.xml", UnicodeString(None), UnicodeString(None), {}, {{u"A", u"1"}, {u"B", u"two words"}}}},
        {u"prog -Var A 1 -Var a 2",
         {u"Parameter variable: \"a\" already set", UnicodeString(None), UnicodeString(None), UnicodeString(None), {},
          {{u"A", u"1"}}}},
        {u"prog -Execute f.xml -EXECUTE",
         {u"Duplicate parameter option", u"f.xml", UnicodeString(None), UnicodeString(None), {T::otExecute}, {}}},
        {u"prog -AltConfig -Execute",
         {u"Incomplete parameter option: AltConfig", UnicodeString(None), UnicodeString(None), UnicodeString(None),
          {T::otAltConfig}, {}}},
        {u"prog f.xml -ReportPath",
         {u"Incomplete parameter option: ReportPath", u"f.xml", UnicodeString(None), UnicodeString(None),
          {T::otReportFile}, {}}},
        {u"prog -Var name",
         {u"Incomplete parameter option: Var", UnicodeString(None), UnicodeString(None), UnicodeString(None), {}, {}}},
        {u"prog -Bogus",
         {u"ECommandLine: Unknown option: Bogus", UnicodeString(None), UnicodeString(None), UnicodeString(None), {}, {}}},
        {u"prog \"f.xml\"x",   // the quoted text was handed on before the error
         {u"ECommandLine: space expected", u"f.xml", UnicodeString(None), UnicodeString(None), {}, {}}},
        {u"prog f\"x",
         {u"ECommandLine: Unexpected character in commandline parameter: \"", UnicodeString(None),
          UnicodeString(None), UnicodeString(None), {}, {}}},
        {u"prog \"f.xml",
         {u"ECommandLine: \" expected", UnicodeString(None), UnicodeString(None), UnicodeString(None), {}, {}}},
        {u"prog first.xml second.xml",
         {{}, u"first.xml", UnicodeString(None), UnicodeString(None), {}, {}}},
    };
    for (auto& c : cases)
        EXPECT_EQ(Outcome([&](TAppCommandlineParser& p) { p.Parse(c.Line); }), c.Expected) << Narrow(c.Line);
}

TEST(AppCommandlineParser, ArgumentVector)
{
    // The arguments are already split, so the blank in the reports folder does not divide it. The
    // slash in front of the program's path and of the file does not make them options, while
    // "/Execute" is one.
    std::vector<UnicodeString> args{u"/usr/bin/tessaloom", u"/tmp/x.xml",  u"/Execute", u"-ReportPath",
                                    u"/tmp/reports dir", u"-Var",        u"-name",    u"\"quoted\""};
    // "-name" is an option, never a Var name.
    EXPECT_EQ(Outcome([&](TAppCommandlineParser& p) { p.ParseArguments(args); }).Error,
              u"ECommandLine: Unknown option: name");

    // Index 6 is the "-name" rejected above; with it replaced, the same vector parses to its end.
    args[6] = u"name";
    TOutcome o = Outcome([&](TAppCommandlineParser& p) { p.ParseArguments(args); });
    // The quotation marks stay part of the variable's value, since an argument vector is not
    // unquoted again.
    EXPECT_EQ(o, (TOutcome{{}, u"/tmp/x.xml", u"/tmp/reports dir", UnicodeString(None),
                           {T::otExecute, T::otReportFile}, {{u"name", u"\"quoted\""}}}));

    // A path that is not an option name stays a plain parameter.
    std::vector<UnicodeString> paths{u"tessaloom", u"/Var", u"a", u"b", u"/Execute.xml"};
    // "/Var" takes a and b as its name and value, which leaves "/Execute.xml" as the first plain
    // parameter and so as the file.
    o = Outcome([&](TAppCommandlineParser& p) { p.ParseArguments(paths); });
    EXPECT_EQ(o.Filename, u"/Execute.xml");
    EXPECT_EQ(o.Variables.size(), 1u);
}

TEST(AppCommandlineParser, ParsingAgainStartsWithNoSwitches)
{
    // No dictionary is needed, as none of the lines parsed here holds a -Var.
    TAppCommandlineParser p(nullptr);
    p.Parse(u"prog -Execute");
    EXPECT_TRUE(p.GetOptionSwitch(TOptionType::otExecute));
    p.Parse(u"prog -Execute");   // not a duplicate: a new parse
    p.Parse(u"prog");
    // The parse before this one set the switch again, so only a reset at the start of the last
    // parse can clear it.
    EXPECT_FALSE(p.GetOptionSwitch(TOptionType::otExecute));
}

// Any argument after the program's path may ask for help, in any case; the
// path itself, other options and look-alikes do not.
TEST(AppCommandlineParser, HelpIsAskedForByFiveSpellings)
{
    const struct {
        std::vector<UnicodeString> Arguments;
        bool Asks;
    } cases[] = {
        {{u"tessaloom", u"--help"}, true},       {{u"tessaloom", u"-help"}, true},
        {{u"tessaloom", u"-h"}, true},           {{u"tessaloom", u"-?"}, true},
        {{u"tessaloom", u"/?"}, true},           {{u"tessaloom", u"p.xml", u"-Execute", u"--HELP"}, true},
        {{u"--help"}, false},                    {{u"tessaloom", u"p.xml", u"-Execute"}, false},
        {{u"tessaloom", u"/h"}, false},          {{u"tessaloom", u"--helpme"}, false},
        {{u"tessaloom", u"help"}, false},
    };
    // Only the last argument is printed on a failure, so every row needs at least one argument for
    // back().
    for (const auto& c : cases) EXPECT_EQ(AsksForHelp(c.Arguments), c.Asks) << Narrow(c.Arguments.back());
}
