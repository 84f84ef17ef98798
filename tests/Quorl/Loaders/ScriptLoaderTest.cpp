// The script loader: program and library files read from a scratch folder,
// the library services' identity checks and their messages, and the order in
// which the runnable program initialises, runs and finalises its libraries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/Loaders/ProcessBlockXMLLoader.h"
#include "Quorl/ProcessThread.h"
#include "Quorl/ScriptLoader.h"
#include "ProgramLoaderParts.h"
#include "Rtl/Format.h"
#include "Xml/Exceptions.h"
#include "support/Raised.h"

using namespace Quorl;
using Rtl::IPtr;
using Rtl::UnicodeString;
using TestSupport::U8;

namespace {

using loaderparts::TLog;
using loaderparts::TRecordingReporter;

// Logs its name and raises when told to.
class TLoggingStep {
public:
    // Keeps Log by reference, so the list has to outlive the step and the fakes that contain one.
    TLoggingStep(TLog& Log, std::string Name, bool Raises) : FLog(Log), FName(std::move(Name)), FRaises(Raises) {}
    // What is put in front of the name, so a library L1 logs "IL1" when initialised and "FL1" when
    // finalised.
    void Run(const std::string& What)
    {
        // Logged before raising, so a failing step still appears in the expected order, and its
        // message is the same text with " failed" added, as in "IL2 failed".
        FLog.push_back(What + FName);
        if (FRaises) Rtl::Raise<Rtl::Exception>(Rtl::Utf16FromAscii((What + FName + " failed").c_str()));
    }

private:
    TLog& FLog;
    std::string FName;
    bool FRaises;
};

// A library that exports nothing and only records when it is initialised and finalised, which is
// all the order test looks at.
class TFakeLibrary : public Rtl::TInterfacedObject, public ILibrary {
    RTL_CLASS(TFakeLibrary, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, ILibrary)
public:
    // Fails names the step that raises: "I" for the initialisation, "F" for the finalisation,
    // empty for neither.
    TFakeLibrary(TLog& Log, std::string Name, std::string Fails) : FInit(Log, Name, Fails == "I"), FFini(Log, Name, Fails == "F") {}
    TIdentifierRegister* GetExportedIdentifiers() override { return nullptr; }
    TTaskManager* GetExportedTaskManager() override { return nullptr; }
    TTaskRegister* GetExportedTaskRegister() override { return nullptr; }
    TTaskCategoryRegister* GetExportedTaskCategoryRegister() override { return nullptr; }
    void Initialize() override { FInit.Run("I"); }
    void Finalize() override { FFini.Run("F"); }

private:
    TLoggingStep FInit, FFini;
};

// Stands for the program's own block. It logs "P" and can raise "P failed", which lets a case tell
// an error of the program from one of a library.
class TFakeProgram : public Rtl::TInterfacedObject, public Utils::IProcessItem {
    RTL_CLASS(TFakeProgram, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Utils::IProcessItem)
public:
    TFakeProgram(TLog& Log, bool Raises) : FStep(Log, "P", Raises) {}
    void Execute() override { FStep.Run(""); }

private:
    TLoggingStep FStep;
};

// Null and objects that are not exceptions both give the placeholder text, since dynamic_cast
// answers null for either.
std::string MessageOf(const Rtl::TObject* Object)
{
    auto* e = dynamic_cast<const Rtl::Exception*>(Object);
    return e ? U8(e->Message()) : std::string("<no exception>");
}

// The messages of an exception and its inner exceptions, outermost first.
std::vector<std::string> MessageChain(const Rtl::TObject* Object)
{
    // Stays empty for null, and the walk ends at the first inner object that is not an exception.
    std::vector<std::string> chain;
    for (auto* e = dynamic_cast<const Rtl::Exception*>(Object); e; e = dynamic_cast<const Rtl::Exception*>(e->InnerException()))
        chain.push_back(U8(e->Message()));
    return chain;
}

const std::string ProgramOpen =
    "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling'>";
// Its length counts: the tag has 88 characters, so a library's body starts at column 89. That is
// where the expected messages place an Imports element, and a Use directly inside Uses follows six
// characters later at column 95. Changing this text shifts those numbers.
const std::string LibraryOpen =
    "<l:Library xmlns:l='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling'>";

// Gives each test a scratch folder and a started script loader. A test writes its files with Write
// or WriteLibrary, calls Load, which fills Output, and may then call Run, which executes
// Output.RecProgram while the recording reporter writes to Log.
struct ScriptLoaderTest : ::testing::Test, loaderparts::TProgramLoaderParts {
    std::filesystem::path Dir;
    // The reporter made in the constructor writes to this list, so a test sees the report's begin
    // and end in it after a run.
    TLog Log;

    ScriptLoaderTest()
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and it
        // creates a folder with a unique name, so tests running at the same time do not share
        // files.
        std::string pattern = (std::filesystem::temp_directory_path() / "scriptloaderXXXXXX").string();
        Dir = ::mkdtemp(pattern.data());
        Start(IPtr<Utils::IMultiTargetReporter>(new TRecordingReporter(Log)));
    }
    ~ScriptLoaderTest() override
    {
        // The loader parts are stopped first, before the folder with the script files is deleted
        // and while Log still exists.
        Stop();
        std::filesystem::remove_all(Dir);
    }

    UnicodeString Path(const std::string& Name) const { return Rtl::FromUtf8((Dir / Name).string()); }
    // Has no delimiter at the end; callers that need one add it.
    UnicodeString Base() const { return Rtl::FromUtf8(Dir.string()); }
    // Replaces a file that already exists, which the table tests use to write main.xml anew for
    // each case.
    void Write(const std::string& Name, const std::string& Text)
    {
        // Lets a name contain a folder, as "sub/l2.xml" does.
        std::filesystem::create_directories((Dir / Name).parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and complete before a load opens it.
        std::ofstream(Dir / Name) << Text;
    }
    void WriteLibrary(const std::string& Name, const std::string& Body = "")
    {
        Write(Name, LibraryOpen + Body + "</l:Library>");
    }

    // Loads Name; answers the failure, nullptr on success.
    std::shared_ptr<Rtl::TObject> Load(const std::string& Name)
    {
        // Drops the result of an earlier load first. Without this, a check that a failed load gave
        // no program could find the previous one.
        Output = {};
        return TestSupport::Raised([&] { Loader->Load(Path(Name), Base(), Output); });
    }

    // Runs the loaded program on the script thread; answers what escaped.
    std::shared_ptr<Rtl::TObject> Run()
    {
        // Needs a successful Load before it, as it takes the program from Output.
        TProcessThread thread(false, Output.RecProgram);
        EXPECT_TRUE(thread.WaitFor(60000));
        // The result is a shared pointer, so the exception can be examined after the local thread
        // object is gone; it is null when nothing escaped.
        return thread.FatalExceptionObject();
    }
};

// ---- the runnable program ------------------------------------------------------------------------

TEST(ProgramWithLibraryBlockTest, InitializesRunsAndFinalizesInOrder)
{
    // Each case lists the libraries in import order with the step that raises, and expects both
    // the full log and the one message that leaves Execute.
    struct TCase {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Libraries;   // name, which step fails
        bool ProgramRaises;
        TLog Expected;
        std::string Escaped;   // empty: nothing
    };
    // Libraries are initialised in list order and finalised in reverse. If L2 fails to initialise,
    // neither the program nor any finalisation runs, not even that of L1. If L2 fails to finalise,
    // L1 is skipped. When program and finalisation both raise, the later error is the one that
    // escapes. The report is ended in each of these cases.
    const TCase cases[] = {
        {"no libraries", {}, false, {"BeginReport", "P", "EndReport"}, ""},
        {"no libraries, program raises", {}, true, {"BeginReport", "P", "EndReport"}, "P failed"},
        {"two libraries",
         {{"L1", ""}, {"L2", ""}},
         false,
         {"BeginReport", "IL1", "IL2", "P", "FL2", "FL1", "EndReport"},
         ""},
        {"program raises: all finalized",
         {{"L1", ""}, {"L2", ""}},
         true,
         {"BeginReport", "IL1", "IL2", "P", "FL2", "FL1", "EndReport"},
         "P failed"},
        {"an initialisation raises: no program, no finalisation",
         {{"L1", ""}, {"L2", "I"}},
         false,
         {"BeginReport", "IL1", "IL2", "EndReport"},
         "IL2 failed"},
        {"a finalisation raises: the ones after it are skipped",
         {{"L1", ""}, {"L2", "F"}},
         false,
         {"BeginReport", "IL1", "IL2", "P", "FL2", "EndReport"},
         "FL2 failed"},
        {"a finalisation after a raising program passes on instead",
         {{"L1", ""}, {"L2", "F"}},
         true,
         {"BeginReport", "IL1", "IL2", "P", "FL2", "EndReport"},
         "FL2 failed"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Declared before the block, so it is still there when the block and the fakes that write
        // to it are destroyed.
        TLog log;
        // The records form a list linked both ways: RecNext gives the order of initialisation,
        // RecPrevious the way back for the finalisation.
        TLoadedLibraryRecord *head = nullptr, *tail = nullptr;
        for (auto& [name, fails] : c.Libraries) {
            auto* record = new TLoadedLibraryRecord;
            record->RecLibrary = IPtr<ILibrary>(new TFakeLibrary(log, name, fails));
            // Appends the record. For L1 and L2, the first round makes L1 both head and tail; the
            // second sets L2's RecPrevious to L1, L1's RecNext to L2, and moves tail to L2.
            record->RecPrevious = tail;
            (tail ? tail->RecNext : head) = record;
            tail = record;
        }
        // Takes the records over; nothing here deletes them.
        IPtr<TProgramWithLibraryBlock> block(
            new TProgramWithLibraryBlock(IPtr<Utils::IProcessItem>(new TFakeProgram(log, c.ProgramRaises)), head, tail));
        // The reporter writes to the same log as the fakes, which is what places BeginReport and
        // EndReport in the sequence.
        block->SetReporter(nullptr, IPtr<Utils::IMultiTargetReporter>(new TRecordingReporter(log)));
        auto escaped = TestSupport::Raised([&] { block->Execute(); });
        EXPECT_EQ(log, c.Expected);
        // A null result means that nothing escaped and is compared as the empty text.
        EXPECT_EQ(escaped ? MessageOf(escaped.get()) : "", c.Escaped);
    }
}

// ---- program files ---------------------------------------------------------------------------------

TEST_F(ScriptLoaderTest, ProgramLoadsFromDiskAndRunsOnTheScriptThread)
{
    // The configuration has a line end in the middle and the second target its own description, so
    // both can be recognised after the load.
    Write("main.xml", ProgramOpen +
                          "<p:ReportTargets Cached='1'><p:Target Identifier='Main'/><p:Target Identifier='Log' "
                          "Description='The log'/></p:ReportTargets><p:Config>a=1\nb=2</p:Config><Block/>"
                          "</p:Program>");
    ASSERT_EQ(Load("main.xml"), nullptr);
    EXPECT_EQ(U8(Output.RecConfigText), "a=1\nb=2");
    ASSERT_TRUE(Output.RecReportTargets);
    // An ASSERT, because the next line reads index 1.
    ASSERT_EQ(Output.RecReportTargets->GetCount(), 2);
    EXPECT_EQ(U8(Output.RecReportTargets->GetTargetDescription(1)), "The log");
    ASSERT_TRUE(Output.RecProgram);
    // Output holds an interface, so the object behind it is fetched to check its class.
    auto* runnable = dynamic_cast<TProgramWithLibraryBlock*>(Rtl::InterfaceToObject(Output.RecProgram.get()));
    ASSERT_NE(runnable, nullptr);
    // The runnable keeps the owner of its (cached) reporter alive by itself.
    Output.RecReportTargets = nullptr;
    EXPECT_EQ(Run(), nullptr);
    // The Block is empty, so the report's own begin and end are all that a run leaves in the log.
    EXPECT_EQ(Log, (TLog{"BeginReport", "EndReport"}));
    Output.RecProgram = nullptr;
}

TEST_F(ScriptLoaderTest, BadRootAndMissingFileFailWithTheirMessages)
{
    // The element has no namespace, so the expected texts have no "of namespace" part. The outer
    // message gives the position, the inner one the cause.
    Write("other.xml", "<Other/>");
    auto failure = Load("other.xml");
    EXPECT_EQ(MessageChain(failure.get()),
              (std::vector<std::string>{"Error handling start of \"Other\" on line 1 and column 1",
                                        "Unexpected start of element \"Other\""}));
    EXPECT_FALSE(Output.RecProgram);

    failure = Load("missing.xml");
    ASSERT_NE(failure, nullptr);
    // For the program file itself the system error comes out directly, whereas a missing library
    // file is wrapped in an error that names the file.
    EXPECT_TRUE(failure->InheritsFrom(Rtl::EOSError::StaticClass())) << MessageOf(failure.get());
}

TEST_F(ScriptLoaderTest, FailedLoadLeavesNothingForTheNextLoad)
{
    // The Config stands before the unknown element, so its text has already been read when the
    // load fails and could turn up in the next one.
    Write("bad.xml", ProgramOpen + "<p:Config>old</p:Config><Unknown/></p:Program>");
    Write("good.xml", ProgramOpen + "<Block/></p:Program>");
    ASSERT_NE(Load("bad.xml"), nullptr);
    ASSERT_EQ(Load("good.xml"), nullptr);
    // Neither the failed load's configuration nor its scopes show through.
    EXPECT_EQ(U8(Output.RecConfigText), "");
    // A program without targets gets the default one.
    ASSERT_EQ(Output.RecReportTargets->GetCount(), 1);
    EXPECT_EQ(U8(Output.RecReportTargets->GetTargetDescription(0)), "Standard");
    EXPECT_EQ(Run(), nullptr);
    // The good file again: a second load over the same loader works as the first.
    ASSERT_EQ(Load("good.xml"), nullptr);
    EXPECT_EQ(Run(), nullptr);
}

TEST_F(ScriptLoaderTest, InitializingTwiceIsRefused)
{
    // The fixture's Start has already initialised the loader, which makes this the second call.
    EXPECT_EQ(U8(TestSupport::RaisedMessage<Xml::EXmlStateHandler>([&] { Loader->Init(); })),
              "TProgramLoader is already initialized");
}

// ---- programs with libraries ----------------------------------------------------------------------

struct ProgramWithLibrariesTest : ScriptLoaderTest {
    // Runs after the base constructor has created the folder. L1 offers the constant One with
    // value 1 and the variable Counter starting at One; L2 uses L1 and offers Two as One + 1,
    // which is 2.
    ProgramWithLibrariesTest()
    {
        WriteLibrary("l1.xml",
                     "<Constants><Constant Identifier='One' Type='Integer' Expression='1'/></Constants>"
                     "<Variables><Variable Identifier='Counter' Type='Integer' Init='One'/></Variables>");
        // L2 uses what the program imported before it.
        WriteLibrary("sub/l2.xml",
                     "<Uses><Use Identifier='L1'/></Uses>"
                     "<Constants><Constant Identifier='Two' Type='Integer' Expression='One + 1'/></Constants>");
    }
    // Writes main.xml with one report target. With Uses empty it still writes the Uses element;
    // the cases below that do so are expected to fail earlier, in Imports.
    void WriteProgram(const std::string& Imports, const std::string& Uses, const std::string& Body)
    {
        Write("main.xml", ProgramOpen + "<p:ReportTargets><p:Target Identifier='Main'/></p:ReportTargets>" +
                              "<Imports>" + Imports + "</Imports><Uses>" + Uses + "</Uses>" + Body + "</p:Program>");
    }
    // Lists the libraries that went with the loaded program, in import order. Empty when the
    // program is not a TProgramWithLibraryBlock.
    std::vector<std::string> Loaded()
    {
        std::vector<std::string> result;
        auto* runnable = dynamic_cast<TProgramWithLibraryBlock*>(Rtl::InterfaceToObject(Output.RecProgram.get()));
        for (auto* r = runnable ? runnable->LibraryHead() : nullptr; r; r = r->RecNext)
            result.push_back(U8(r->RecIdentifier));
        return result;
    }
};

// L1 comes first because L2 uses it and a library can only use what was imported before it. The
// backslash in the second path checks that this delimiter works too.
const std::string BothImported = "<Import Identifier='L1' Filename='l1.xml'/><Import Identifier='L2' Filename='sub\\l2.xml'/>";

TEST_F(ProgramWithLibrariesTest, LoadsFromDiskAndRunsOnTheScriptThread)
{
    // The uses are in another order than the imports, and l1 is in lower case. The names resolve
    // across both libraries: Three is 1 + 2 and Total starts at 3 + 1.
    WriteProgram(BothImported, "<Use Identifier='L2'/><Use Identifier='l1'/>",
                 "<Constants><Constant Identifier='Three' Type='Integer' Expression='One + Two'/></Constants>"
                 "<Variables><Variable Identifier='Total' Type='Integer' Init='Three + Counter'/></Variables><Block/>");
    auto failure = Load("main.xml");
    ASSERT_EQ(failure, nullptr) << ::testing::PrintToString(MessageChain(failure.get()));
    // L1 is loaded once although the program and L2 both use it.
    EXPECT_EQ(Loaded(), (std::vector<std::string>{"L1", "L2"}));
    // The records have moved to the runnable program, so the services have none left.
    EXPECT_EQ(Loader->LibraryManagmentServices().LoadedLibraryHead(), nullptr);
    EXPECT_EQ(Run(), nullptr);
    EXPECT_EQ(Log, (TLog{"BeginReport", "EndReport"}));
}

TEST_F(ProgramWithLibrariesTest, FailuresLeaveNoLibraries)
{
    // Imports itself, but is refused for having an Imports element at all, before the file name in
    // it matters.
    WriteLibrary("self.xml", "<Imports><Import Identifier='Self' Filename='self.xml'/></Imports>");
    struct TCase {
        const char* Name;
        std::string Imports, Uses, Body;
        // Leave it empty to check only that the load fails, as the last case does.
        std::vector<std::string> Causes;   // the chain below the failing element's own message
    };
    const std::string l1 = U8(Base()) + "/l1.xml";
    // Two files count as the same when their paths lead to the same place, even if written
    // differently, and the message keeps the path as written. Identifiers are compared without
    // regard to case. The second case turns the file check off, so that the identifier is what
    // gets refused.
    const TCase cases[] = {
        {"the same file twice",
         "<Import Identifier='L1' Filename='l1.xml'/><Import Identifier='Again' Filename='sub/../l1.xml'/>",
         "", "",
         {"Could not load library file: \"" + U8(Base()) + "/sub/../l1.xml\"", "Library file already loaded"}},
        {"an identifier twice",
         "<Import Identifier='L1' Filename='l1.xml'/><Import Identifier='l1' Filename='l1.xml' "
         "CheckMultipleFileOccurrences='false'/>",
         "", "",
         {"Could not load library file: \"" + l1 + "\"", "Library identifier already in use: \"l1\""}},
        {"a library that imports",
         BothImported + "<Import Identifier='Self' Filename='self.xml'/>",
         "", "",
         {"Could not load library file: \"" + U8(Base()) + "/self.xml\"",
          "Error handling start of \"Imports\" of namespace \"urn:schemas-qel-quorling\" on line 1 and column 89",
          "Unexpected start of element \"Imports\" of namespace \"urn:schemas-qel-quorling\""}},
        {"a library using one not imported before it",
         "<Import Identifier='L2' Filename='sub/l2.xml'/>",
         "", "",
         {"Could not load library file: \"" + U8(Base()) + "/sub/l2.xml\"",
          "Error handling start of \"Use\" of namespace \"urn:schemas-qel-quorling\" on line 1 and column 95",
          "Library L1 not imported"}},
        {"a use not imported", BothImported, "<Use Identifier='X'/>", "", {"Library X not imported"}},
        {"a use twice", BothImported, "<Use Identifier='L1'/><Use Identifier='L1'/>", "",
         {"Library already used: \"L1\""}},
        {"names of a library not used", BothImported, "<Use Identifier='L1'/>",
         "<Constants><Constant Identifier='C' Type='Integer' Expression='Two'/></Constants>", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteProgram(c.Imports, c.Uses, c.Body);
        auto failure = Load("main.xml");
        ASSERT_NE(failure, nullptr);
        auto chain = MessageChain(failure.get());
        ASSERT_FALSE(chain.empty());
        if (!c.Causes.empty()) {
            // Skips the first message, which belongs to the failing element in main.xml. The
            // ASSERT above makes sure there is one to skip.
            EXPECT_EQ(std::vector<std::string>(chain.begin() + 1, chain.end()), c.Causes);
        }
        EXPECT_FALSE(Output.RecProgram);
        // Several cases fail after libraries were loaded; "a use twice" has both L1 and L2 by
        // then. They must be gone again, or the next case would find their files and identifiers
        // taken.
        EXPECT_EQ(Loader->LibraryManagmentServices().LoadedLibraryHead(), nullptr);
    }
    // The next load starts clean.
    WriteProgram(BothImported, "<Use Identifier='L1'/>", "<Block/>");
    ASSERT_EQ(Load("main.xml"), nullptr);
    EXPECT_EQ(Loaded(), (std::vector<std::string>{"L1", "L2"}));
    EXPECT_EQ(Run(), nullptr);
}

// ---- library services ------------------------------------------------------------------------------

struct LibraryServicesTest : ScriptLoaderTest {
    // Works on the library services directly, without a program file. The constructor does what a
    // program load would do first, so a test can import at once and look at the services' own
    // list.
    TLibraryManagmentServices& Libraries() { return Loader->LibraryManagmentServices(); }
    LibraryServicesTest()
    {
        // Ends in a delimiter; the expected messages show the library's file name directly behind
        // it.
        Libraries().SetScriptBaseDir(Base() + u"/");
        Libraries().BeginProgram();
    }
    // Runs before the base destructor, so the program is ended while the loader still exists.
    ~LibraryServicesTest() override { Libraries().EndProgram(); }
    // Answers what was raised, null on success. Check is the switch that the attribute
    // CheckMultipleFileOccurrences sets in a file.
    std::shared_ptr<Rtl::TObject> Import(const std::string& Identifier, const std::string& File, bool Check = true)
    {
        return TestSupport::Raised([&] { Libraries().ImportLibrary(Rtl::FromUtf8(Identifier), Rtl::FromUtf8(File), Check); });
    }
    // Reads the list held by the services, not the one a runnable program owns, so it becomes
    // empty once the libraries are taken.
    std::vector<std::string> Identifiers()
    {
        std::vector<std::string> result;
        for (auto* r = Libraries().LoadedLibraryHead(); r; r = r->RecNext) result.push_back(U8(r->RecIdentifier));
        return result;
    }
};

TEST_F(LibraryServicesTest, EachFileAndIdentifierIsImportedOnce)
{
    WriteLibrary("l1.xml");
    WriteLibrary("sub/l2.xml", "<Initialization/>");
    ASSERT_EQ(Import("L1", "l1.xml"), nullptr);
    // Both delimiters are accepted.
    ASSERT_EQ(Import("L2", "sub\\l2.xml"), nullptr);
    // The detour through sub leads to the file of L1, so it is refused even under a new
    // identifier.
    EXPECT_EQ(MessageChain(Import("Other", "sub/../l1.xml").get()),
              (std::vector<std::string>{"Could not load library file: \"" + U8(Base()) + "/sub/../l1.xml\"",
                                        "Library file already loaded"}));
    // Passes false, so the file being loaded already is no obstacle and the refusal comes from the
    // identifier, which equals L1 apart from case.
    EXPECT_EQ(MessageChain(Import("l1", "sub/l2.xml", false).get()),
              (std::vector<std::string>{"Could not load library file: \"" + U8(Base()) + "/sub/l2.xml\"",
                                        "Library identifier already in use: \"l1\""}));
    // Without the check the same file loads again under another identifier.
    ASSERT_EQ(Import("Again", "l1.xml", false), nullptr);
    // The two refused imports left no entry, and the others stand in the order of their import.
    EXPECT_EQ(Identifiers(), (std::vector<std::string>{"L1", "L2", "Again"}));
    EXPECT_TRUE(Libraries().GetLibrary(u"l2"));
    EXPECT_EQ(U8(TestSupport::RaisedMessage<EXmlLoader>([&] { Libraries().GetLibrary(u"X"); })),
              "Library X not imported");
    TLoadedLibraryRecord *head, *tail;
    // Moves the whole list out of the services. Afterwards they know no library, so looking up L1
    // fails as if it had never been imported.
    Libraries().TakeLibraries(head, tail);
    // Receives the records so that they have an owner again; it needs no program, as it is never
    // run.
    IPtr<TProgramWithLibraryBlock> owner(new TProgramWithLibraryBlock(nullptr, head, tail));
    EXPECT_EQ(Identifiers(), std::vector<std::string>{});
    EXPECT_EQ(U8(TestSupport::RaisedMessage<EXmlLoader>([&] { Libraries().GetLibrary(u"L1"); })),
              "Library L1 not imported");
}

TEST_F(LibraryServicesTest, FailuresNameTheFileAndCarryTheirCause)
{
    WriteLibrary("imports.xml", "<Imports><Import Identifier='Self' Filename='imports.xml'/></Imports>");
    // A proper program file, which the library reader refuses at its root element.
    Write("program.xml", ProgramOpen + "</p:Program>");
    struct TCase {
        const char* File;
        // Comparing just the beginning leaves out the system's own wording and the column within
        // the line.
        std::string Cause;   // the inner exception's message starts so
    };
    const TCase cases[] = {
        {"missing.xml", "System Error.  Code: 2."},
        {"imports.xml", "Error handling start of \"Imports\" of namespace \"urn:schemas-qel-quorling\" on line 1"},
        {"program.xml",
         "Error handling start of \"Program\" of namespace \"urn:schemas-qel-scriptingpackages\" on line 1 and column 1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        // The same identifier is used in each round. If a failed import kept it, the next one
        // would be refused for the identifier and not for its file.
        auto failure = Import("X", c.File);
        ASSERT_NE(failure, nullptr);
        EXPECT_TRUE(failure->InheritsFrom(EXmlFileLoader::StaticClass()));
        auto chain = MessageChain(failure.get());
        // An ASSERT, as both the file's message and its cause are read below.
        ASSERT_GE(chain.size(), 2u);
        EXPECT_EQ(chain[0], "Could not load library file: \"" + U8(Base()) + "/" + c.File + "\"");
        EXPECT_EQ(chain[1].substr(0, c.Cause.size()), c.Cause) << chain[1];
    }
    // Nothing failed is kept, and the identifier stays free.
    EXPECT_EQ(Identifiers(), std::vector<std::string>{});
    WriteLibrary("good.xml");
    EXPECT_EQ(Import("X", "good.xml"), nullptr);
}

TEST_F(LibraryServicesTest, LibraryLoaderRefusesImports)
{
    // Calls the library loader directly, because in a file the grammar already refuses Imports and
    // this refusal would not be reached.
    EXPECT_EQ(U8(TestSupport::RaisedMessage<EXmlLoader>(
                  [&] { Libraries().LibraryLoader().ImportLibrary(u"L", u"l.xml", true); })),
              "Libraries cannot import libraries");
}

}  // namespace
