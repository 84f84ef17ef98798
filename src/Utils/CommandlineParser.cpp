// The command-line tokenizer and the option-list parser.
#include "Utils/CommandlineParser.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"
#include "Utils/Exceptions.h"

namespace Utils {

namespace {

// Turns a command line into calls of two virtual operations, Parameter and Option. Parse walks one
// text through a small state machine, while ParseArguments sorts tokens that are already split;
// both tell Parameter whether it gets the first plain parameter. The base operations accept that
// first parameter and raise ECommandLine for other input, so a subclass overrides what it
// supports. TOptionCommandlineParser does this for options, whose names must be added before
// parsing.
[[noreturn]] void RaiseCommandLine(std::u16string_view Message, Rtl::UnicodeStringView Arg = {})
{
    Rtl::Raise<ECommandLine>(Rtl::Format(Message, {Arg}));
}

enum class TTokenState : uint8_t { tsBetween, tsPlain, tsQuoted, tsOption, tsAfterQuote };

constexpr bool IsOptionSign(Rtl::Char c) { return c == u'-' || c == u'/'; }

}  // namespace

// The text app -x "a b" gives Parameter(true, app), Option(x) and Parameter(false, a b).
// Operations run as tokens end, so those before a syntax error have already been called.
void TCommandlineParser::Parse(Rtl::UnicodeStringView CommandLine)
{
    TTokenState state = TTokenState::tsBetween;
    bool isFirst = true;
    size_t start = 0;
    auto token = [&](size_t end) { return UnicodeString(CommandLine.substr(start, end - start)); };
    auto parameter = [&](size_t end) {
        Parameter(isFirst, token(end));
        isFirst = false;
    };

    for (size_t i = 0; i < CommandLine.size(); ++i) {
        Rtl::Char c = CommandLine[i];
        switch (state) {
        case TTokenState::tsBetween:
            if (c == u' ') break;
            if (c == u'"') {
                // A quoted token is a parameter even if it begins with an option sign, and it may
                // be empty or hold blanks.
                state = TTokenState::tsQuoted;
                start = i + 1;
            } else if (IsOptionSign(c)) {
                state = TTokenState::tsOption;
                start = i + 1;
            } else {
                state = TTokenState::tsPlain;
                start = i;
            }
            break;
        case TTokenState::tsPlain:
            if (c == u' ') {
                parameter(i);
                state = TTokenState::tsBetween;
            } else if (c == u'"') {
                RaiseCommandLine(SUnexpectedCharInParameter, Rtl::UnicodeStringView(&CommandLine[i], 1));
            }
            break;
        case TTokenState::tsQuoted:
            if (c == u'"') {
                parameter(i);
                state = TTokenState::tsAfterQuote;
            }
            break;
        case TTokenState::tsOption:
            if (c == u' ') {
                Option(token(i));
                state = TTokenState::tsBetween;
            } else if (c == u'"') {
                RaiseCommandLine(SUnexpectedCharInOption, Rtl::UnicodeStringView(&CommandLine[i], 1));
            }
            break;
        case TTokenState::tsAfterQuote:
            // The token was already delivered at its closing quote, so this state only insists on
            // a blank before the next one.
            if (c != u' ') RaiseCommandLine(SSpaceExpected);
            state = TTokenState::tsBetween;
            break;
        }
    }
    // The text may end without a blank, so a token still open is delivered here; an open quote is
    // an error.
    switch (state) {
    case TTokenState::tsPlain: parameter(CommandLine.size()); break;
    case TTokenState::tsOption: Option(token(CommandLine.size())); break;
    case TTokenState::tsQuoted: RaiseCommandLine(SQuoteExpected);
    default: break;
    }
}

void TCommandlineParser::ParseArguments(std::span<const UnicodeString> Arguments)
{
    bool isFirst = true;
    for (const UnicodeString& arg : Arguments) {
        // A lone "-" is an option with an empty name. The empty check must come first because
        // arg[0] is read next.
        if (!arg.empty() && (arg[0] == u'-' || (arg[0] == u'/' && IsOptionName(arg.substr(1))))) {
            Option(arg.substr(1));
        } else {
            Parameter(isFirst, arg);
            isFirst = false;
        }
    }
}

void TCommandlineParser::Parameter(bool IsFirst, const UnicodeString& Text)
{
    if (!IsFirst) RaiseCommandLine(SUnknownParameter, Text);
}

void TCommandlineParser::Option(const UnicodeString& Name)
{
    RaiseCommandLine(SUnknownOption, Name);
}

bool TOptionNameLess::operator()(const UnicodeString& A, const UnicodeString& B) const noexcept
{
    return Rtl::CompareText(A, B) < 0;
}

void TOptionCommandlineParser::AddOption(const UnicodeString& Name, int32_t OptionNumber)
{
    if (!FOptionsList.emplace(Name, OptionNumber).second)
        Rtl::Raise<Rtl::EStringListError>(u"String list does not allow duplicates");
}

void TOptionCommandlineParser::Option(const UnicodeString& Name)
{
    auto it = FOptionsList.find(Name);
    // Lookup ignores ASCII case, but OptionFound receives the name as it was typed.
    if (it == FOptionsList.end()) RaiseCommandLine(SUnknownOption, Name);
    OptionFound(Name, it->second);
}

bool TOptionCommandlineParser::IsOptionName(const UnicodeString& Name) const
{
    // Uses the same ordering as Option, so a "/Name" accepted here is also found there.
    return FOptionsList.count(Name) != 0;
}

}  // namespace Utils
