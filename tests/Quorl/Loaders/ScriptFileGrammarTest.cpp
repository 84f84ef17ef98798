// Small program and library files read through the Program and Library
// roots and the process-block grammar. The declaration elements get
// recording events here (their real handlers live elsewhere), so the tests
// see which elements the grammar accepted, in which order, and that each
// element's attribute handles are wired.
#include <gtest/gtest.h>

#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/Exceptions.h"
#include "Quorl/Loaders/PackageLoaders.h"
#include "Quorl/Loaders/ProcessBlockXMLLoader.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Xml/XmlTestSupport.h"
#include "ScopeFakes.h"

using namespace Quorl;
using namespace Quorl::Loaders;
using namespace Xml;
using TestSupport::U8;

namespace {

using scopefakes::LoadFailureMessage;
using scopefakes::TFakeScriptObjectManager;
using scopefakes::TGrammarHandler;

// Each load runs one of two machines: LoadProgram goes through ProgramHandler, Program and Loader,
// LoadLibrary through LibraryHandler, Library and LibraryLoader. Both clear Log, start their
// loader on a fresh block and register, parse a document built in memory, end the block, reset the
// loader and turn what was raised into a message. The events set by Record fill Log during the
// parse, so a test reads it right after the load.
struct ScriptFileGrammarTest : ::testing::Test {
    // Stands before Objects, whose fake keeps a reference to it and not a copy.
    TTaskAllocaters A;
    IPtr<TFakeScriptObjectManager> Objects;
    // Both loaders and the register made for each load are given this address, so it is declared
    // before the loaders and outlives them.
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration Types;
    // One process-block loader per state machine, as the attribute handles are per machine.
    std::unique_ptr<TProcessBlockXMLLoader> Loader, LibraryLoader;
    // Wraps Loader by reference and adds the root element with its report targets and
    // configuration; a test reads the configuration text from it after the load.
    std::unique_ptr<TProgramXMLLoader> Program;
    std::unique_ptr<TLibraryXMLLoader> Library;
    // Each handler is initialised once, in the constructor, so the grammar built there serves all
    // loads of a test.
    TGrammarHandler ProgramHandler, LibraryHandler;
    // One entry per recorded element start, as "+Element:Identifier" or "+Element". Cleared at the
    // start of a load, so it describes the last one, also when that load failed part of the way.
    std::vector<std::string> Log;
    // Replaced by each LoadProgram and kept afterwards, so that a test can inspect what the file
    // declared.
    IPtr<TReportTargetManager> Targets;

    // One recording start event per declaration element, reading the
    // element's Identifier handle where it has one.
    struct TEventData {
        // Leads back to the fixture's Log, as the event function captures nothing.
        ScriptFileGrammarTest* Test;
        // Points at the loader's handle instead of copying it: MakeLoader runs before Init, and
        // the event must read the handle as it stands when the element starts. Null for an element
        // without an attribute to log.
        PXmlAttribute const* Identifier;
    };
    // Owns what the registered events point to. The entries are held by unique_ptr because the
    // vector may move its elements as it grows, while the addresses given to the loaders have to
    // stay the same.
    std::vector<std::unique_ptr<TEventData>> EventData;

    // Registers a start event for Kind on L that appends the element's name, and the value of
    // Identifier if it has one, to Log. The grammar leaves out a kind without events, so this has
    // to happen before the handler's Init.
    void Record(TProcessBlockXMLLoader& L, TDeclarationElement Kind, PXmlAttribute const* Identifier)
    {
        EventData.push_back(std::make_unique<TEventData>(TEventData{this, Identifier}));
        // Has no captures; the fixture and the attribute handle come in through D, which is the
        // TEventData registered below.
        auto start = [](void* D, TElementContext& C) {
            auto* d = static_cast<TEventData*>(D);
            // The name carries no namespace or prefix, so <DataClass.Forwarded Identifier='Node'/>
            // becomes "+DataClass.Forwarded:Node".
            std::string entry = "+" + U8(C.XMLStateHandler()->ElementMapper().ElementName(C.ElementIndex()));
            UnicodeString id;
            if (d->Identifier)
                C.AttributeValue(*d->Identifier, id, {reConvert, reUnexpected});
            // A missing attribute leaves id empty and is no error here: <Setter Value='V'/> logs
            // "+Setter:V" and <Setter/> logs "+Setter".
            if (!id.empty()) entry += ":" + U8(id);
            d->Test->Log.push_back(entry);
        };
        // The end event stays empty, so Log shows starts in document order, a parent before its
        // children, and does not show where an element closed.
        L.SetDeclarationEvents(Kind, TElementEvent::Of(start, EventData.back().get()), {});
    }

    // Makes a loader with recording events for the kinds listed. Function is left out on purpose:
    // the case "a declaration without handlers" in ProgramContent expects the grammar to refuse
    // it, so adding it here would break that case.
    std::unique_ptr<TProcessBlockXMLLoader> MakeLoader()
    {
        // Needs Objects to exist already, which is why the constructor creates it before the first
        // call.
        auto loader = std::make_unique<TProcessBlockXMLLoader>(nullptr, nullptr, nullptr, &Types,
                                                               IPtr<IScriptObjectManager>(Objects.get()));
        // The addresses taken from this stay good after the return, because returning the
        // unique_ptr moves the pointer and not the loader.
        const TGrammarAttributes& a = loader->GrammarAttributes();
        using enum TDeclarationElement;
        Record(*loader, deDataClassForwarded, &a.DataClassForwarded.Identifier);
        Record(*loader, deDataClass, &a.DataClass.Identifier);
        Record(*loader, deEnumeration, &a.Enumeration.Identifier);
        Record(*loader, deField, &a.Field.Identifier);
        Record(*loader, deVirtualMethod, &a.VirtualMethod.Identifier);
        Record(*loader, deConstant, &a.Const.Identifier);
        Record(*loader, deVariable, &a.Variable.Identifier);
        Record(*loader, deProcedure, &a.Procedure.Identifier);
        Record(*loader, deImplementation, &a.Implementation.Identifier);
        Record(*loader, deProcedureHeader, &a.ProcedureHeader.Identifier);
        Record(*loader, deParameter, &a.Parameter.Identifier);
        Record(*loader, deUse, &a.Use.Identifier);
        Record(*loader, deImport, &a.Import.Identifier);
        Record(*loader, deProperty, &a.Property.Identifier);
        // A separate kind from deParameter although both elements are called Parameter and log
        // alike. The one inside a Property refuses Direction, which ProgramContent checks.
        Record(*loader, dePropertyParameter, &a.PropertyParameter.Identifier);
        // Getter has no attribute to log, so its entry is the bare name.
        Record(*loader, deGetter, nullptr);
        // Setter has no Identifier; its Value is logged in that place.
        Record(*loader, deSetter, &a.Setter.Value);
        return loader;
    }

    // The order matters. The allocaters are initialised before the object manager that refers to
    // them, the loaders get their events before the grammar is built, and each Root is set before
    // Init, since InitializeStates calls it and an empty std::function would throw.
    ScriptFileGrammarTest()
    {
        A.Initialize();
        Objects = IPtr<TFakeScriptObjectManager>(new TFakeScriptObjectManager(A));
        Loader = MakeLoader();
        LibraryLoader = MakeLoader();
        Program = std::make_unique<TProgramXMLLoader>(*Loader);
        Library = std::make_unique<TLibraryXMLLoader>(*LibraryLoader);
        // Captures the fixture and looks up Program when called, so Program must have been created
        // by the time Init runs.
        ProgramHandler.Root = [this](TXMLStateHandler& H, PXMLState s, PXMLState e) { Program->InitializeStates(H, s, e); };
        ProgramHandler.Init();
        LibraryHandler.Root = [this](TXMLStateHandler& H, PXMLState s, PXMLState e) { Library->InitializeStates(H, s, e); };
        LibraryHandler.Init();
    }
    // The loaders are released by hand because members are destroyed only after this body, which
    // would be too late: A.Finalize has to come after them.
    ~ScriptFileGrammarTest() override
    {
        Loader.reset();
        LibraryLoader.reset();
        A.Finalize();
    }

    // Loads a program file whose Program element holds Header (report
    // targets, configuration) and then Body in the core namespace; answers
    // the failure's message, empty on success.
    std::string LoadProgram(const std::string& Header, const std::string& Body)
    {
        // Cleared before the parse and not after it, so that the entries remain for the caller to
        // compare.
        Log.clear();
        // A new manager for each load keeps targets, aliases and the cached flag of one case out
        // of the next. It has no reporter, as nothing is run here.
        Targets = IPtr<TReportTargetManager>(new TReportTargetManager(IPtr<Utils::IMultiTargetReporter>(nullptr)));
        // The same manager goes to Program, for the ReportTargets element, and to StartProgram
        // below. Both calls come before the parse.
        Program->SetReportTargetManager(Targets.get());
        IPtr<TProgramBlock> block(new TProgramBlock(IPtr<IScriptObjectManager>(Objects.get())));
        auto registry = std::make_unique<IdentReg::TIdentifierRegister>(nullptr);
        // Has to be done while the register is still held here; StartProgram takes it over by
        // move.
        registry->SetSTR(&Types);
        Loader->StartProgram(std::move(registry), block, Targets.get());
        // Catches what is raised so that the clean-up below runs in either case. EndProgram is
        // inside, so an error it raises counts as a failure of the load; it is skipped when the
        // parse already failed.
        auto e = TestSupport::Raised([&] {
            // Program and the elements in Header take the prefix p, while Body is written without
            // one and falls into the default core namespace.
            ProgramHandler.Parse("<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' "
                                 "xmlns='urn:schemas-qel-quorling'>" +
                                 Header + Body + "</p:Program>");
            Loader->EndProgram();
        });
        // Runs after success and failure alike. The tables below reuse one loader, so a state left
        // by a refused file would show up in the next case.
        Loader->ResetToInitialState();
        // The loader was given a plain pointer; taking it back keeps it from pointing at a manager
        // that the next load replaces.
        Program->SetReportTargetManager(nullptr);
        return LoadFailureMessage(e);
    }
    // For the cases that have no report targets or configuration.
    std::string LoadProgram(const std::string& Body) { return LoadProgram("", Body); }

    // The counterpart of LoadProgram for libraries. There is no target manager, and the library
    // block gets a register of its own besides the one the loader is started with. Answers the
    // failure's message, empty on success.
    std::string LoadLibrary(const std::string& Body, IPtr<TLibraryBlock>* Out = nullptr)
    {
        Log.clear();
        IPtr<TLibraryBlock> block(new TLibraryBlock(IPtr<IScriptObjectManager>(Objects.get()),
                                                    std::make_unique<IdentReg::TIdentifierRegister>(nullptr)));
        auto registry = std::make_unique<IdentReg::TIdentifierRegister>(nullptr);
        registry->SetSTR(&Types);
        LibraryLoader->StartLibrary(std::move(registry), block, nullptr);
        auto e = TestSupport::Raised([&] {
            LibraryHandler.Parse("<l:Library xmlns:l='urn:schemas-qel-scriptingpackages' "
                                 "xmlns='urn:schemas-qel-quorling'>" +
                                 Body + "</l:Library>");
            // Inside the guarded part for the same reason as EndProgram: what it raises is a
            // failure of the load.
            LibraryLoader->EndLibrary();
        });
        LibraryLoader->ResetToInitialState();
        // The block is handed out after a failed load too, so having one does not mean that the
        // library loaded.
        if (Out) *Out = block;
        return LoadFailureMessage(e);
    }
};

using TLog = std::vector<std::string>;

// One file content with its expected outcome. Failure is compared as a whole text with the cause
// of the error, without the outer message that gives line and column.
struct TCase {
    const char* Name;
    std::string Body;
    std::string Failure;   // empty: loads
    TLog Log;              // the declarations seen, when it loads
};


// Covers the order and nesting of sections. Constants, Variables and Procedures come in that
// order, and after a Procedures another Constants may follow: "Constants, Variables, Constants"
// fails at the second Constants, while the same with Procedures in between loads. A Block closes
// the declarations.
TEST_F(ScriptFileGrammarTest, ProgramContent)
{
    // The refused cases differ in where they fail. A wrong or repeated element is reported at its
    // start, but a section that lacks required content is reported at its end, as with an empty
    // Procedures or a Type holding nothing but forwards.
    const TCase cases[] = {
        {"empty file", "", "", {}},
        {"imports and uses first",
         "<Imports><Import Identifier='L' Filename='l.xml'/></Imports><Uses><Use Identifier='L'/></Uses>"
         "<Block/>",
         "",
         {"+Import:L", "+Use:L"}},
        {"empty Procedures", "<Procedures/>", "Unexpected end of element \"Procedures\" of namespace \"urn:schemas-qel-quorling\"", {}},
        {"a forward completed in its Type",
         "<Type><DataClass.Forwarded Identifier='Node'/><DataClass Identifier='Node'>"
         "<VirtualMethod Identifier='Visit'/><Field Identifier='Next'/><VirtualMethod Identifier='Late'/></DataClass>"
         "<Enumeration Identifier='Color' Elements='Red Green'/></Type>",
         "",
         {"+DataClass.Forwarded:Node", "+DataClass:Node", "+VirtualMethod:Visit", "+Field:Next", "+VirtualMethod:Late",
          "+Enumeration:Color"}},
        {"two Type", "<Type><Enumeration Identifier='A' Elements='x'/></Type><Type><Enumeration Identifier='B' Elements='y'/></Type>",
         "Unexpected start of element \"Type\" of namespace \"urn:schemas-qel-quorling\"", {}},
        {"a Type of forwards only", "<Type><DataClass.Forwarded Identifier='Node'/></Type>",
         "Unexpected end of element \"Type\" of namespace \"urn:schemas-qel-quorling\"", {}},
        {"an empty Type", "<Type/>", "Unexpected end of element \"Type\" of namespace \"urn:schemas-qel-quorling\"", {}},
        {"Constants and Variables after Procedures",
         "<Constants><Constant Identifier='A' Expression='1'/></Constants><Variables/>"
         "<Procedures><Procedure Identifier='P'/></Procedures>"
         "<Constants><Constant Identifier='B' Expression='2'/></Constants><Variables><Variable Identifier='V'/></Variables>"
         "<Block/>",
         "",
         {"+Constant:A", "+Procedure:P", "+Constant:B", "+Variable:V"}},
        {"second Constants without Procedures", "<Constants/><Variables/><Constants/>",
         "Unexpected start of element \"Constants\" of namespace \"urn:schemas-qel-quorling\"", {}},
        {"Variables before Constants", "<Variables/><Constants/>",
         "Unexpected start of element \"Constants\" of namespace \"urn:schemas-qel-quorling\"", {}},
        {"declarations after a Block", "<Block/><Procedures><Procedure Identifier='P'/></Procedures>",
         "Unexpected start of element \"Procedures\" of namespace \"urn:schemas-qel-quorling\"", {}},
        {"program Initialization", "<Initialization/>",
         "Unexpected start of element \"Initialization\" of namespace \"urn:schemas-qel-quorling\"", {}},
        {"headers take Parameters only",
         "<Procedures><ProcedureHeader Identifier='H'><Parameters><Parameter Identifier='X'/></Parameters>"
         "</ProcedureHeader><Implementation Identifier='H'><Constants/><Block/><Block/></Implementation>"
         "<Procedure Identifier='P'><Parameters/><Variables/><Block/></Procedure></Procedures>",
         "",
         {"+ProcedureHeader:H", "+Parameter:X", "+Implementation:H", "+Procedure:P"}},
        {"a header with a body", "<Procedures><ProcedureHeader Identifier='H'><Block/></ProcedureHeader></Procedures>",
         "Unexpected start of element \"Block\" of namespace \"urn:schemas-qel-quorling\"", {}},
        {"an Implementation with Parameters",
         "<Procedures><Implementation Identifier='H'><Parameters/></Implementation></Procedures>",
         "Unexpected start of element \"Parameters\" of namespace \"urn:schemas-qel-quorling\"", {}},
        {"an attribute the element does not take", "<Constants><Constant Identifier='A' Expression='1' Init='2'/></Constants>",
         "Attribuut \"Init\" on element \"Constant\" of namespace \"urn:schemas-qel-quorling\" was not expected", {}},
        {"a property",
         "<Procedures><Property Identifier='P'><Parameters><Parameter Identifier='I'/></Parameters><Getter/>"
         "<Setter Value='V'/></Property><Property Identifier='Q'><Setter/></Property></Procedures>",
         "",
         {"+Property:P", "+Parameter:I", "+Getter", "+Setter:V", "+Property:Q", "+Setter"}},
        {"a property parameter takes no Direction",
         "<Procedures><Property Identifier='P'><Parameters><Parameter Identifier='I' Direction='Output'/>"
         "</Parameters></Property></Procedures>",
         "Attribuut \"Direction\" on element \"Parameter\" of namespace \"urn:schemas-qel-quorling\" was not expected", {}},
        {"a setter before the getter", "<Procedures><Property Identifier='P'><Setter/><Getter/></Property></Procedures>",
         "Unexpected start of element \"Getter\" of namespace \"urn:schemas-qel-quorling\"", {}},
        // Nobody registered Function events here: the element is left out.
        {"a declaration without handlers", "<Procedures><Function Identifier='F'/></Procedures>",
         "Unexpected start of element \"Function\" of namespace \"urn:schemas-qel-quorling\"", {}},
    };
    // The cases share one fixture, so each file is read by a loader that may just have refused
    // another one.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(LoadProgram(c.Body), c.Failure);
        // After a failure Log still holds what was seen up to that point, for example
        // "+Enumeration:A" for the case "two Type", so it is compared for loaded files only.
        if (c.Failure.empty()) {
            EXPECT_EQ(Log, c.Log);
        }
    }
}

// Shows where a library differs from a program: it takes Initialization and Finalization, in that
// order, and refuses Block and Imports.
TEST_F(ScriptFileGrammarTest, LibraryContent)
{
    const TCase cases[] = {
        {"sections", "<Uses><Use Identifier='Base'/></Uses><Variables/><Initialization/><Finalization/>", "",
         {"+Use:Base"}},
        {"a library Block", "<Block/>", "Unexpected start of element \"Block\" of namespace \"urn:schemas-qel-quorling\"", {}},
        {"a library Import", "<Imports/>", "Unexpected start of element \"Imports\" of namespace \"urn:schemas-qel-quorling\"", {}},
        {"Finalization before Initialization", "<Finalization/><Initialization/>",
         "Unexpected start of element \"Initialization\" of namespace \"urn:schemas-qel-quorling\"", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        IPtr<TLibraryBlock> block;
        EXPECT_EQ(LoadLibrary(c.Body, &block), c.Failure);
        if (c.Failure.empty()) {
            EXPECT_EQ(Log, c.Log);
        }
    }
}

// Targets come first and are followed by the configuration; an alias needs a target before it in
// the list and must name a known one.
TEST_F(ScriptFileGrammarTest, ReportTargets)
{
    struct TTargetCase {
        const char* Name;
        std::string Header;
        std::string Failure;
        // In file order. An alias adds no entry, so "target, alias, target" expects two, and a
        // target without a Description gets its identifier as description, as "Errors" does.
        std::vector<std::pair<std::string, std::string>> Targets;   // identifier, description
        // Also the expected value when the attribute is absent. The file may say true or 1, false
        // or 0; any other word, such as yes, is expected to fail the conversion.
        bool Cached = false;
    };
    const TTargetCase cases[] = {
        {"none", "", "", {}},
        {"empty ReportTargets", "<p:ReportTargets/>",
         "Unexpected end of element \"ReportTargets\" of namespace \"urn:schemas-qel-scriptingpackages\"", {}},
        {"target, alias, target",
         "<p:ReportTargets><p:Target Identifier='Main' Description='Main log'/>"
         "<p:TargetAlias Alias='M' TargetIdentifier='Main'/><p:Target Identifier='Errors'/></p:ReportTargets>",
         "",
         {{"Main", "Main log"}, {"Errors", "Errors"}}},
        {"alias first", "<p:ReportTargets><p:TargetAlias Alias='M' TargetIdentifier='Main'/></p:ReportTargets>",
         "Unexpected start of element \"TargetAlias\" of namespace \"urn:schemas-qel-scriptingpackages\"", {}},
        {"alias of an unknown target",
         "<p:ReportTargets><p:Target Identifier='Main'/><p:TargetAlias Alias='M' TargetIdentifier='Other'/>"
         "</p:ReportTargets>",
         "Report target Other for alias M not found", {}},
        {"target without identifier", "<p:ReportTargets><p:Target Description='x'/></p:ReportTargets>",
         "Attribuut \"Identifier\" on element \"Target\" of namespace \"urn:schemas-qel-scriptingpackages\" could not be found", {}},
        {"cached true", "<p:ReportTargets Cached='true'><p:Target Identifier='A'/></p:ReportTargets>", "",
         {{"A", "A"}}, true},
        {"cached 1", "<p:ReportTargets Cached='1'><p:Target Identifier='A'/></p:ReportTargets>", "", {{"A", "A"}},
         true},
        {"cached false", "<p:ReportTargets Cached='false'><p:Target Identifier='A'/></p:ReportTargets>", "",
         {{"A", "A"}}},
        {"cached 0", "<p:ReportTargets Cached='0'><p:Target Identifier='A'/></p:ReportTargets>", "", {{"A", "A"}}},
        {"cached yes", "<p:ReportTargets Cached='yes'><p:Target Identifier='A'/></p:ReportTargets>",
         "Attribuut \"Cached\" on element \"ReportTargets\" of namespace \"urn:schemas-qel-scriptingpackages\" could not be converted", {}},
        {"Config before ReportTargets",
         "<p:Config/><p:ReportTargets><p:Target Identifier='A'/></p:ReportTargets>",
         "Unexpected start of element \"ReportTargets\" of namespace \"urn:schemas-qel-scriptingpackages\"", {}},
    };
    for (const TTargetCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(LoadProgram(c.Header, "<Block/>"), c.Failure);
        // The remaining checks describe a loaded file, so a refused one ends here.
        if (!c.Failure.empty()) continue;
        std::vector<std::pair<std::string, std::string>> targets;
        for (int32_t i = 0; i < Targets->GetCount(); ++i)
            targets.emplace_back(U8(Targets->GetTargetIdentifier(i)), U8(Targets->GetTargetDescription(i)));
        EXPECT_EQ(targets, c.Targets);
        EXPECT_EQ(Targets->IsCached(), c.Cached);
    }
    // The alias reaches its target.
    ASSERT_EQ(LoadProgram("<p:ReportTargets><p:Target Identifier='Main'/><p:Target Identifier='Errors'/>"
                          "<p:TargetAlias Alias='E' TargetIdentifier='Errors'/></p:ReportTargets>",
                          ""),
              "");
    // The alias was declared as 'E' and is looked up as "e", so the case of the letters does not
    // count. Indexes start at 0, which makes Errors, the second target, number 1.
    EXPECT_EQ(Targets->GetTargetIndex(u"e"), 1);
}

// The configuration is read back from Program after the load, so its text has to survive the reset
// of the process-block loader.
TEST_F(ScriptFileGrammarTest, ConfigTextIsKeptExactly)
{
    // Mixes what a reader might trim or alter: leading and trailing line ends, indentation, a tab,
    // an empty line, an entity and a comment in the middle of the text.
    const std::string text = "\n  [Paths]\r\n\tRoot = C:\\work &amp; more\n\n  <!-- note -->x\n";
    ASSERT_EQ(LoadProgram("<p:ReportTargets><p:Target Identifier='A'/></p:ReportTargets><p:Config>" + text +
                              "</p:Config>",
                          "<Block/>"),
              "");
    // Line ends as the XML reader delivers them (CR LF becomes LF), the
    // entity resolved, the comment dropped.
    EXPECT_EQ(U8(Program->ConfigData()), "\n  [Paths]\n\tRoot = C:\\work & more\n\n  x\n");

    // Config takes text only; a core element inside it is refused.
    EXPECT_EQ(LoadProgram("<p:Config><Block/></p:Config>", ""),
              "Unexpected start of element \"Block\" of namespace \"urn:schemas-qel-quorling\"");
    // An aborted Config does not leak into the next one.
    ASSERT_EQ(LoadProgram("<p:Config>second</p:Config>", ""), "");
    EXPECT_EQ(U8(Program->ConfigData()), "second");
}

}  // namespace
