// The Program and Library roots: their grammar, the report-target handlers
// and the collection of the configuration text.
#include "Quorl/Loaders/PackageLoaders.h"

#include "Quorl/Exceptions.h"
#include "Quorl/Loaders/CoreLoadersCnst.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/ProcessBlockXMLLoader.h"

namespace Quorl::Loaders {

using namespace Xml;

namespace {

// Declares the grammar of program and library files and handles what comes before a program's main
// content. Program is a chain of states: ReportTargets, then Config, then the part that
// ProcessBlockXMLLoader declares, where each step starts in the state the previous one ended in.
// While a file is read, the handlers pass targets and aliases to the report target manager and
// gather the Config text in a stream that becomes FConfigData. Library has neither targets nor
// configuration and goes straight to the process block loader.
constexpr Rtl::UnicodeStringView kPackagesNamespace = u"urn:schemas-qel-scriptingpackages";

}  // namespace

void TProgramXMLLoader::InitializeStates(TXMLStateHandler& H, PXMLState StartState, PXMLState EndState)
{
    TXmlAttributeList none = NoAttributes(H), reportTargets, target, targetAlias;
    DeclareAttributeList(H, reportTargets, {{&FReportTargetsAttributes.Cached, u"Cached"}});
    DeclareAttributeList(H, target, {{&FTargetAttributes.Identifier, u"Identifier"},
                                     {&FTargetAttributes.Description, u"Description"}});
    DeclareAttributeList(H, targetAlias, {{&FTargetAliasAttributes.Alias, u"Alias"},
                                          {&FTargetAliasAttributes.TargetIdentifier, u"TargetIdentifier"}});

    PXMLState programIn = nullptr, programOut = nullptr;
    PXMLState to = EndState;
    // Fills programIn and programOut, the states just inside the root element. Everything below is
    // strung between these two, so this call has to come first.
    H.ElementTransition(kPackagesNamespace, u"Program", none, StartState, to, programIn, programOut, {}, {}, {}, nullptr,
                        u"The root of a program file: its report targets, configuration, imports, declarations and main block.");

    PXMLState afterTargets = nullptr, targetsIn = nullptr, targetsOut = nullptr;
    // With opCreateToState the call makes the state after the element and stores it in
    // afterTargets, where Config then starts. As the element is optional, a program may begin
    // directly with Config or with what follows it.
    H.ElementTransition(kPackagesNamespace, u"ReportTargets", reportTargets, programIn, afterTargets, targetsIn,
                        targetsOut, TElementEvent::Of<&TProgramXMLLoader::CachedReport>(this), {},
                        {opOptional, opCreateToState}, nullptr,
                        u"Holds the report targets: the named reports the program writes, one page and file each.");
    PXMLState afterFirst = nullptr, in = nullptr, out = nullptr;
    H.ElementTransition(kPackagesNamespace, u"Target", target, targetsIn, afterFirst, in, out,
                        TElementEvent::Of<&TProgramXMLLoader::RegisterTarget>(this), {},
                        {opRepeating, opSingleIntermediate, opCreateToState}, nullptr,
                        u"Declares a report target; its description names its page and its saved file.");
    // Aliases end in the existing exit state of ReportTargets, so no new state is created. Two
    // Targets followed by a TargetAlias go from targetsIn to afterFirst and on to targetsOut; an
    // alias cannot precede the targets.
    to = targetsOut;
    H.ElementTransition(kPackagesNamespace, u"TargetAlias", targetAlias, afterFirst, to, in, out,
                        TElementEvent::Of<&TProgramXMLLoader::RegisterAlias>(this), {},
                        {opOptional, opRepeating, opSingleIntermediate}, nullptr,
                        u"Gives a report target a second name.");

    PXMLState afterConfig = nullptr, configIn = nullptr, configOut = nullptr;
    H.ElementTransition(kPackagesNamespace, u"Config", none, afterTargets, afterConfig, configIn, configOut,
                        TElementEvent::Of<&TProgramXMLLoader::OpenText>(this),
                        TElementEvent::Of<&TProgramXMLLoader::CloseText>(this),
                        {opOptional, opSingleIntermediate, opCreateToState}, nullptr,
                        u"The program's configuration text, in INI form, which scripts read as ConfigInifile.");
    // Must follow the Config transition, which sets configIn. Tying the event to that state limits
    // AppendText to characters inside Config.
    H.AddCharacterEvent(configIn, TCharacterEvent::Of<&TProgramXMLLoader::AppendText>(this), false);

    ProcessBlockXMLLoader().InitializeProgramStates(H, afterConfig, programOut);
}

// Raises instead of returning null, so the handlers can use the result unchecked. A program that
// declares no targets never gets here and loads without a manager.
IReportTargetManager& TProgramXMLLoader::Manager() const
{
    if (!FReportTargetManager) Rtl::Raise<EXmlLoader>(SReportTargetsNotSupported);
    return *FReportTargetManager;
}

void TProgramXMLLoader::CachedReport(TElementContext& Context)
{
    bool cached = false;
    // The manager is asked for only when Cached is present and true, so a ReportTargets element
    // without it does not raise by itself.
    if (Context.AttributeValue(FReportTargetsAttributes.Cached, cached, Optional) == TAttributeReturnValue::arOk &&
        cached)
        Manager().CreateCachedReporter();
}

void TProgramXMLLoader::RegisterTarget(TElementContext& Context)
{
    Rtl::UnicodeString identifier, description;
    Context.AttributeValue(FTargetAttributes.Identifier, identifier, Required);
    // Falls back to the identifier: a Target named Summary without a Description is registered
    // with Summary for both.
    if (Context.AttributeValue(FTargetAttributes.Description, description, Optional) != TAttributeReturnValue::arOk)
        description = identifier;
    Manager().RegisterTarget(identifier, description);
}

void TProgramXMLLoader::RegisterAlias(TElementContext& Context)
{
    Rtl::UnicodeString alias, targetIdentifier;
    Context.AttributeValue(FTargetAliasAttributes.Alias, alias, Required);
    Context.AttributeValue(FTargetAliasAttributes.TargetIdentifier, targetIdentifier, Required);
    // The grammar puts aliases after the targets, so the targets of this program are already
    // registered at this point.
    Manager().RegisterAlias(alias, targetIdentifier);
}

void TProgramXMLLoader::OpenText(TElementContext&)
{
    // A stream left by an aborted parse is dropped here.
    FUnicodeStringStream = std::make_unique<Utils::TUnicodeStringStream>();
}

void TProgramXMLLoader::AppendText(const Rtl::Char* Chars, int32_t Count)
{
    // Appends, because a parser may deliver one text in several pieces: [Main followed by ] has to
    // give [Main]. Without an open stream the characters are dropped.
    if (FUnicodeStringStream) FUnicodeStringStream->WriteChars(Chars, Count);
}

void TProgramXMLLoader::CloseText(TElementContext&)
{
    // Takes the text before the stream is released on the next line; with no stream the
    // configuration becomes an empty string.
    FConfigData = FUnicodeStringStream ? FUnicodeStringStream->AsString() : Rtl::UnicodeString();
    FUnicodeStringStream.reset();
}

void TLibraryXMLLoader::InitializeStates(TXMLStateHandler& H, PXMLState StartState, PXMLState EndState)
{
    TXmlAttributeList none = NoAttributes(H);
    PXMLState in = nullptr, out = nullptr;
    PXMLState to = EndState;
    H.ElementTransition(kPackagesNamespace, u"Library", none, StartState, to, in, out, {}, {}, {}, nullptr,
                        u"The root of a library file: declarations that programs import, with optional initialization and finalization.");
    // Uses the states inside Library that the transition above has just filled, so the order of
    // the two calls matters.
    ProcessBlockXMLLoader().InitializeLibraryStates(H, in, out);
}

}  // namespace Quorl::Loaders
