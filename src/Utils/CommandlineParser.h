// Command-line parsers: TCommandlineParser splits a command line into plain
// parameters and options and hands each to a virtual operation;
// TOptionCommandlineParser looks option names up in a case-insensitive list.
// A command line arrives either as one text (tokenised here: blanks,
// double quotes, "-" or "/" before an option) or as the process's argument
// vector, where each element is one token taken literally.
#pragma once
#include <map>
#include <span>
#include "Rtl/Object.h"

namespace Utils {

using Rtl::UnicodeString;

inline constexpr std::u16string_view SUnknownParameter = u"Unknown parameter: %s";
inline constexpr std::u16string_view SUnknownOption = u"Unknown option: %s";
inline constexpr std::u16string_view SUnexpectedCharInParameter = u"Unexpected character in commandline parameter: %s";
inline constexpr std::u16string_view SUnexpectedCharInOption =
    u"Unexpected character in commandline option parameter: %s";
inline constexpr std::u16string_view SSpaceExpected = u"space expected";
inline constexpr std::u16string_view SQuoteExpected = u"\" expected";

class TCommandlineParser : public Rtl::TObject {
    RTL_CLASS(TCommandlineParser, Rtl::TObject)
public:
    // Tokenises one command-line text whose first token is the program's path.
    virtual void Parse(Rtl::UnicodeStringView CommandLine);
    // Takes the argument vector: element 0 is the program's path; "-Name" is an
    // option; "/Name" is an option only when IsOptionName(Name), since paths
    // start with "/"; anything else is a plain parameter, quotes included.
    virtual void ParseArguments(std::span<const UnicodeString> Arguments);

protected:
    // IsFirst is true for the first plain parameter, the program's own path.
    virtual void Parameter(bool IsFirst, const UnicodeString& Text);
    virtual void Option(const UnicodeString& Name);
    virtual bool IsOptionName(const UnicodeString& Name) const { return false; }
};

// ASCII case-insensitive ordering for option names.
struct TOptionNameLess {
    bool operator()(const UnicodeString& A, const UnicodeString& B) const noexcept;
};

class TOptionCommandlineParser : public TCommandlineParser {
    RTL_CLASS(TOptionCommandlineParser, TCommandlineParser)
public:
    // Adds an option; a name already present raises EStringListError.
    void AddOption(const UnicodeString& Name, int32_t OptionNumber);

protected:
    virtual void OptionFound(const UnicodeString& Name, int32_t OptionNumber) {}
    void Option(const UnicodeString& Name) override;
    bool IsOptionName(const UnicodeString& Name) const override;

private:
    std::map<UnicodeString, int32_t, TOptionNameLess> FOptionsList;
};

}  // namespace Utils
