// The application's command-line parser.
#include "Loomhall/AppCommandLineParser.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"

namespace Loomhall {

namespace {

// Turns the command line into option switches, a program file, an alternative configuration, a
// report path and variables. The option table supplies the names and numbers; OptionFound records
// a switch and sets the parser state, and Parameter uses that state to decide where the next text
// goes. Both parse entry points reset the state first and check it last, so an option still
// waiting for its value raises an exception. The help check works on the raw arguments and needs
// no parser.
struct TOptionRow {
    std::u16string_view Name;
    TOptionType Type;
};

// Registered in this order; names match case-insensitively.
constexpr TOptionRow Options[] = {
    {u"Execute", TOptionType::otExecute},
    {u"StackInfo", TOptionType::otStackInfo},
    {u"CloseOnTerminate", TOptionType::otCloseOnTerminate},
    {u"ShutDownOnTerminate", TOptionType::otShutdownWindowsOnTerminate},
    {u"AltConfig", TOptionType::otAltConfig},
    {u"ReportPath", TOptionType::otReportFile},
    {u"CloseAfterLoad", TOptionType::otCloseAfterLoad},
    {u"Var", TOptionType::otVar},
};

// One bit per ordinal, so ordinals must stay below 32: ordinal 3 gives 1 << 3 = 8.
constexpr uint32_t Bit(TOptionType t) { return 1u << static_cast<unsigned>(t); }

constexpr std::u16string_view HelpArguments[] = {u"--help", u"-help", u"-h", u"-?", u"/?"};

}  // namespace

bool AsksForHelp(std::span<const UnicodeString> Arguments)
{
    // Starts at 1 because element 0 is the program's own path; an empty span simply gives false.
    for (size_t i = 1; i < Arguments.size(); ++i)
        for (std::u16string_view help : HelpArguments)
            if (Rtl::SameText(Arguments[i], help)) return true;
    return false;
}

TAppCommandlineParser::TAppCommandlineParser(Utils::TStringDictionary* CommandlineVariables)
    : FCommandlineVariables(CommandlineVariables)
{
    // The enum value doubles as the option number, which OptionFound casts back.
    for (const TOptionRow& row : Options) AddOption(UnicodeString(row.Name), static_cast<int32_t>(row.Type));
}

void TAppCommandlineParser::BeforeParse()
{
    FProcessedOptionTypes = 0;
    FCommandlineParserState = TCommandlineParserState::stUnknown;
}

void TAppCommandlineParser::AfterParse()
{
    if (FCommandlineParserState != TCommandlineParserState::stUnknown) RaiseIncomplete();
}

void TAppCommandlineParser::RaiseIncomplete() const
{
    Rtl::Raise<Rtl::Exception>(Rtl::Format(SIncompleteParameterOption, {FLastOptionAsString}));
}

void TAppCommandlineParser::Parse(Rtl::UnicodeStringView CommandLine)
{
    BeforeParse();
    TOptionCommandlineParser::Parse(CommandLine);
    AfterParse();
}

void TAppCommandlineParser::ParseArguments(std::span<const UnicodeString> Arguments)
{
    BeforeParse();
    TOptionCommandlineParser::ParseArguments(Arguments);
    AfterParse();
}

bool TAppCommandlineParser::GetOptionSwitch(TOptionType OptionType) const
{
    // Gives false for otVar even after one was parsed, since OptionFound sets no bit for it.
    return (FProcessedOptionTypes & Bit(OptionType)) != 0;
}

void TAppCommandlineParser::OptionFound(const UnicodeString& Name, int32_t OptionNumber)
{
    // Checked before FLastOptionAsString is overwritten, so the message names the earlier option
    // that lacks its value.
    if (FCommandlineParserState != TCommandlineParserState::stUnknown) RaiseIncomplete();
    auto type = static_cast<TOptionType>(OptionNumber);
    FLastOption = type;
    if (GetOptionSwitch(type)) Rtl::Raise<Rtl::Exception>(SDuplicateParameterOption);
    FLastOptionAsString = Name;
    switch (type) {
    case TOptionType::otAltConfig: FCommandlineParserState = TCommandlineParserState::stAltConfigOptionContent; break;
    case TOptionType::otReportFile: FCommandlineParserState = TCommandlineParserState::stReportPathOptionContent; break;
    case TOptionType::otVar: FCommandlineParserState = TCommandlineParserState::stExpectingVariableName; break;
    default: break;
    }
    // Leaving otVar out lets it occur repeatedly, once per variable; a second occurrence of
    // another option raises above.
    if (type != TOptionType::otVar) FProcessedOptionTypes |= Bit(type);
}

void TAppCommandlineParser::Parameter(bool IsFirst, const UnicodeString& Text)
{
    switch (FCommandlineParserState) {
    case TCommandlineParserState::stUnknown:
        // The program's own path comes first; plain parameters after the program file are ignored.
        if (!IsFirst) {
            // The flag decides, not the text, so even an empty first parameter takes the place.
            if (!FHasFilename) FFilename = Text;
            FHasFilename = true;
        }
        break;
    case TCommandlineParserState::stAltConfigOptionContent:
        FHasAltConfigFilename = true;
        FAltConfigFilename = Text;
        FCommandlineParserState = TCommandlineParserState::stUnknown;
        break;
    case TCommandlineParserState::stReportPathOptionContent:
        FHasReportPath = true;
        FReportPath = Text;
        FCommandlineParserState = TCommandlineParserState::stUnknown;
        break;
    case TCommandlineParserState::stExpectingVariableName:
        FLastVariableName = Text;
        // A variable takes two parameters in turn: the first is its name, the next its content.
        FCommandlineParserState = TCommandlineParserState::stExpectingVariableContent;
        break;
    case TCommandlineParserState::stExpectingVariableContent:
        FCommandlineParserState = TCommandlineParserState::stUnknown;
        // A true result is treated as a name already set and raises; without a dictionary the pair
        // is dropped silently.
        if (FCommandlineVariables && FCommandlineVariables->SetValue(FLastVariableName, Text, true))
            Rtl::Raise<Rtl::Exception>(Rtl::Format(SParameterVariableAlreadySet, {FLastVariableName}));
        break;
    }
}

}  // namespace Loomhall
