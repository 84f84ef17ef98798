// The program's own command line: the eight options with their arguments,
// the program file (the first plain parameter after the program's path) and
// the Var name-value pairs.
#pragma once
#include "Utils/CommandlineParser.h"
#include "Utils/StringHashIndex.h"

namespace Loomhall {

using Rtl::UnicodeString;

enum class TOptionType : uint8_t {
    otExecute,
    otStackInfo,
    otCloseOnTerminate,
    otShutdownWindowsOnTerminate,
    otAltConfig,
    otReportFile,
    otCloseAfterLoad,
    otVar
};

enum class TCommandlineParserState : uint8_t {
    stUnknown,
    stAltConfigOptionContent,
    stReportPathOptionContent,
    stExpectingVariableName,
    stExpectingVariableContent
};

inline constexpr std::u16string_view SIncompleteParameterOption = u"Incomplete parameter option: %s";
inline constexpr std::u16string_view SDuplicateParameterOption = u"Duplicate parameter option";
inline constexpr std::u16string_view SParameterVariableAlreadySet = u"Parameter variable: \"%s\" already set";

// Whether an argument after the program's path asks for the help text:
// "--help", "-help", "-h", "-?" or "/?", in any case.
bool AsksForHelp(std::span<const UnicodeString> Arguments);

class TAppCommandlineParser : public Utils::TOptionCommandlineParser {
    RTL_CLASS(TAppCommandlineParser, Utils::TOptionCommandlineParser)
public:
    // The Var pairs go into CommandlineVariables (not owned; may be nil,
    // then they are dropped); a name already there is an error.
    explicit TAppCommandlineParser(Utils::TStringDictionary* CommandlineVariables);

    void Parse(Rtl::UnicodeStringView CommandLine) override;
    void ParseArguments(std::span<const UnicodeString> Arguments) override;
    // Whether the option was given (never for otVar).
    bool GetOptionSwitch(TOptionType OptionType) const;

    const UnicodeString& AltConfigFilename() const noexcept { return FAltConfigFilename; }
    const UnicodeString& Filename() const noexcept { return FFilename; }
    const UnicodeString& ReportPath() const noexcept { return FReportPath; }
    bool HasFilename() const noexcept { return FHasFilename; }
    bool HasAltConfigFilename() const noexcept { return FHasAltConfigFilename; }
    bool HasReportPath() const noexcept { return FHasReportPath; }

protected:
    void Parameter(bool IsFirst, const UnicodeString& Text) override;
    void OptionFound(const UnicodeString& Name, int32_t OptionNumber) override;

private:
    void BeforeParse();
    void AfterParse();
    [[noreturn]] void RaiseIncomplete() const;

    UnicodeString FAltConfigFilename;
    uint32_t FProcessedOptionTypes = 0;   // bit per TOptionType
    TOptionType FLastOption = TOptionType::otExecute;
    UnicodeString FLastOptionAsString;
    TCommandlineParserState FCommandlineParserState = TCommandlineParserState::stUnknown;
    UnicodeString FFilename;
    bool FHasFilename = false;
    bool FHasAltConfigFilename = false;
    bool FHasReportPath = false;
    UnicodeString FReportPath;
    UnicodeString FLastVariableName;
    Utils::TStringDictionary* FCommandlineVariables;
};

}  // namespace Loomhall
