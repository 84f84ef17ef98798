// The command-line tokenizer and the option list: what each token becomes,
// and the tokenizer's errors with their exact messages.
#include <gtest/gtest.h>
#include "Utils/CommandlineParser.h"
#include "Utils/Exceptions.h"

using namespace Utils;
using Rtl::UnicodeString;

namespace {

// Records tokens as "P:" (first), "p:" (later plain parameters) and "o:" (options).
class TRecordingParser : public TOptionCommandlineParser {
public:
    std::vector<UnicodeString> Tokens;

protected:
    void Parameter(bool IsFirst, const UnicodeString& Text) override { Tokens.push_back((IsFirst ? u"P:" : u"p:") + Text); }
    // The name is recorded as typed, not as registered: with CloseOnTerminate added,
    // "/closeonterminate" gives "o:closeonterminate". Number is dropped, so the tests here can
    // register their options with 0.
    void OptionFound(const UnicodeString& Name, int32_t Number) override { Tokens.push_back(u"o:" + Name); }
};

// Turns the outcome of f into one comparable text: the message of an ECommandLine, or a marker for
// another ERaise or for no throw at all. An exception that is not an ERaise passes through to the
// test framework.
UnicodeString MessageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Rtl::ERaise& e) {
        if (auto* ex = e.As<ECommandLine>()) return ex->Message();
        return u"<other exception>";
    }
    return u"<none>";
}

}  // namespace

TEST(CommandlineParser, TokenisesTexts)
{
    // Quotes group blanks and are stripped, and an empty pair still makes an empty parameter. A
    // dash or slash starts an option only at the head of a token, so "-x-y/z" is one option and
    // "c/d" one parameter.
    struct TCase {
        std::u16string_view Line;
        std::vector<UnicodeString> Tokens;
    } cases[] = {
        {u"prog x.xml -Execute /closeonterminate", {u"P:prog", u"p:x.xml", u"o:Execute", u"o:closeonterminate"}},
        {u"  prog   \"a b\"  ", {u"P:prog", u"p:a b"}},
        {u"\"C:\\Program Files\\t.exe\" -x-y/z", {u"P:C:\\Program Files\\t.exe", u"o:x-y/z"}},
        {u"prog a\tb c/d", {u"P:prog", u"p:a\tb", u"p:c/d"}},   // only the blank separates
        {u"prog \"\"", {u"P:prog", u"p:"}},
        {u"prog \"q\" ", {u"P:prog", u"p:q"}},
        {u"", {}},
    };
    for (auto& c : cases) {
        // A new parser for each line, because Tokens only grows and would carry over the previous
        // case's entries.
        TRecordingParser p;
        for (auto name : {u"Execute", u"CloseOnTerminate", u"x-y/z"}) p.AddOption(name, 0);
        p.Parse(c.Line);
        EXPECT_EQ(p.Tokens, c.Tokens) << std::string(c.Line.begin(), c.Line.end());
    }
}

TEST(CommandlineParser, TokenizerErrors)
{
    // A stray quote is worded differently in a parameter and in an option. A lone dash counts as
    // an option with an empty name, so its message ends right after the blank.
    struct TCase {
        std::u16string_view Line;
        std::u16string_view Message;
    } cases[] = {
        {u"prog \"a\"b", u"space expected"},
        {u"prog a\"b", u"Unexpected character in commandline parameter: \""},
        {u"prog -Exe\"cute", u"Unexpected character in commandline option parameter: \""},
        {u"prog \"open", u"\" expected"},
        {u"prog -Nope", u"Unknown option: Nope"},
        {u"prog -", u"Unknown option: "},
    };
    for (auto& c : cases) {
        TRecordingParser p;
        p.AddOption(u"Execute", 0);
        EXPECT_EQ(MessageOf([&] { p.Parse(c.Line); }), c.Message) << std::string(c.Line.begin(), c.Line.end());
    }
}

TEST(CommandlineParser, BaseParserRefusesEverythingButTheProgramPath)
{
    TCommandlineParser p;
    // Runs outside MessageOf, so a throw here fails the test: the program path alone must be
    // accepted.
    p.Parse(u"prog");
    EXPECT_EQ(MessageOf([&] { p.Parse(u"prog file"); }), u"Unknown parameter: file");
    EXPECT_EQ(MessageOf([&] { p.Parse(u"prog /x"); }), u"Unknown option: x");
    // Given as an argument, an unregistered "/tmp/x" is reported as a parameter, whereas "/x" in a
    // command line above is an unknown option.
    std::vector<UnicodeString> args{u"/usr/bin/prog", u"/tmp/x"};
    EXPECT_EQ(MessageOf([&] { p.ParseArguments(args); }), u"Unknown parameter: /tmp/x");
}

TEST(CommandlineParser, ArgumentsAreTokensTakenLiterally)
{
    TRecordingParser p;
    p.AddOption(u"Execute", 0);
    // A slash argument is an option only if its name is registered, ignoring case; otherwise it
    // stays a parameter, as a Unix path must. Inner quotes are kept.
    std::vector<UnicodeString> args{u"/usr/bin/tessaloom", u"/tmp/x.xml", u"/Execute", u"/EXECUTE",
                                    u"a \"b\"",  u"/Other",  u""};
    p.ParseArguments(args);
    EXPECT_EQ(p.Tokens, (std::vector<UnicodeString>{u"P:/usr/bin/tessaloom", u"p:/tmp/x.xml", u"o:Execute",
                                                     u"o:EXECUTE", u"p:a \"b\"", u"p:/Other", u"p:"}));
    // The dash has no such fallback: an unregistered name after it is an error.
    std::vector<UnicodeString> unknown{u"prog", u"-Other"};
    EXPECT_EQ(MessageOf([&] { p.ParseArguments(unknown); }), u"Unknown option: Other");
}

TEST(CommandlineParser, DuplicateOptionNamesAreRefused)
{
    TOptionCommandlineParser p;
    p.AddOption(u"Var", 1);
    // Names that differ only in case collide, even with different numbers.
    EXPECT_THROW(p.AddOption(u"VAR", 2), Rtl::ERaise);
}
