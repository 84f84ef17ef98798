// libFuzzer target: builds a small program from the input bytes along a
// grammar of the script language (variables and data objects with Free,
// DataObject.SetField and Object.Use, Raise and the exception blocks, loops
// with Break and Continue, routines calling each other and themselves, tasks
// with dependencies and ExecuteTasks, report lines), loads it with the script
// loader and runs it on the script thread. Each byte chooses one production;
// when the bytes run out every choice is the first, which ends the program
// soon. Loops count with their own variable and routine calls and task runs
// draw on one budget, so that every program ends; libFuzzer's -timeout and
// -rss_limit_mb bound the rest. Load errors and script errors are expected;
// a crash, a sanitizer report or a hang is a fault. FUZZ_SHOW=1 prints each
// program and how it ended.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "LoaderWorld.h"
#include "Quorl/ProcessThread.h"

using namespace Quorl;

namespace {

// Keeps no line: a program may report without end.
class TDiscardingReporter : public Rtl::TInterfacedObject, public Utils::IMultiTargetReporter {
    RTL_CLASS(TDiscardingReporter, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Utils::IMultiTargetReporter)
public:
    void BeginReport() override {}
    void EndReport() override {}
    void Information(int32_t, Rtl::UnicodeString, Utils::TMarkupKind) override {}
    void Error(int32_t, Rtl::UnicodeString) override {}
    void SetDefaultTarget(int32_t) override {}
    Rtl::IPtr<Utils::IReportItemIterator> GetIterator(int32_t) override { return nullptr; }
};

// The program text grown from the input bytes.
class TGenerator {
public:
    TGenerator(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}

    std::string Program()
    {
        const int procedures = Pick(4), tasks = Pick(4);
        Out("<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling' "
            "xmlns:r='urn:schemas-qel-quorling-report'>");
        Out("<Type><DataClass Identifier='TNode'><Field Identifier='Next' Type='TNode'/>"
            "<Field Identifier='Count' Type='Integer'/></DataClass></Type>");
        Out("<Variables>");
        for (const char* v : {"I", "J", "Budget"}) Out("<Variable Identifier='" + std::string(v) + "' Type='Integer' Init='0'/>");
        for (int c = 0; c < MaxLoops; ++c) Out("<Variable Identifier='C" + std::to_string(c) + "' Type='Integer' Init='0'/>");
        Out("<Variable Identifier='S' Type='string' Init=\"''\"/><Variable Identifier='O' Type='TNode'/>"
            "<Variable Identifier='Q' Type='TNode'/></Variables>");
        FProcedures = procedures;
        FTasks = tasks;
        // The budget of calls and task runs: small, or enough to reach the
        // bound on routine calls (2000). Each nested run that raises costs
        // the sanitizer time in proportion to its depth: more would only be slow.
        const int budget = Pick(2) ? 2100 : 40;
        if (procedures + tasks > 0) Out("<Procedures>");
        for (int p = 0; p < procedures; ++p) Out("<ProcedureHeader Identifier='P" + std::to_string(p) + "'/>");
        for (int p = 0; p < procedures; ++p) {
            Out("<Implementation Identifier='P" + std::to_string(p) + "'><Block>");
            List(0, false, true);
            Out("</Block></Implementation>");
        }
        for (int t = 0; t < tasks; ++t) Task(t);
        if (procedures + tasks > 0) Out("</Procedures>");
        Out("<Block><Execute Statement='Budget := " + std::to_string(budget) + "'/>");
        if (Pick(4)) Out("<DataObject.Create Identifier='O' DataClass='TNode'/><DataObject.Create Identifier='Q' DataClass='TNode'/>");
        List(0, false, true);
        Out("</Block></p:Program>");
        return FText;
    }

private:
    static constexpr int MaxDepth = 5;
    static constexpr int MaxLoops = 8;

    int Pick(int Count)
    {
        if (FPos >= FSize || Count <= 1) return 0;
        return FData[FPos++] % Count;
    }
    void Out(const std::string& Text) { FText += Text; }

    void Task(int T)
    {
        Out("<Task Identifier='T" + std::to_string(T) + "'>");
        if (Pick(2)) {
            Out("<Init>");
            for (int n = Pick(3); n > 0; --n) Out("<Task.AddDependency Task='T" + std::to_string(Pick(FTasks)) + "'/>");
            Out("</Init>");
        }
        Out("<Block>");
        List(1, false, true);
        Out("</Block>");
        if (Pick(2)) {
            Out("<Finalization>");
            List(2, false, false);
            Out("</Finalization>");
        }
        Out("</Task>");
    }

    void List(int Depth, bool InLoop, bool ExitAllowed)
    {
        for (int n = Pick(4); n > 0; --n) Statement(Depth, InLoop, ExitAllowed);
    }

    // A loop header with its own counter, the body and the footer.
    void Loop(int Depth, bool ExitAllowed)
    {
        if (FLoops >= MaxLoops) return;
        const std::string c = "C" + std::to_string(FLoops++);
        const std::string times = std::to_string(1 + Pick(3));
        switch (Pick(3)) {
        case 0:
            Out("<ForLoop Indexer='" + c + "' From='1' To='" + times + "'>");
            List(Depth + 1, true, ExitAllowed);
            Out("</ForLoop>");
            break;
        case 1:
            Out("<Execute Statement='" + c + " := 0'/><WhileLoop Expression='" + c + " &lt; " + times + "'>");
            Out("<Execute Statement='" + c + " := " + c + " + 1'/>");
            List(Depth + 1, true, ExitAllowed);
            Out("</WhileLoop>");
            break;
        default:
            Out("<Execute Statement='" + c + " := 0'/><RepeatUntilLoop Expression='" + c + " &gt;= " + times + "'>");
            Out("<Execute Statement='" + c + " := " + c + " + 1'/>");
            List(Depth + 1, true, ExitAllowed);
            Out("</RepeatUntilLoop>");
        }
    }

    void Statement(int Depth, bool InLoop, bool ExitAllowed)
    {
        static const char* const Assignments[] = {
            "I := I + 1", "J := J - 1", "I := I div J", "S := S + 'ab'", "I := I * 65536", "S := ''",
        };
        static const char* const Conditions[] = {"I &gt; 2", "J = 0", "ObjectAssigned(O)", "S = 'abab'", "Budget &gt; 10"};
        const bool nest = Depth < MaxDepth;
        switch (Pick(nest ? 18 : 9)) {
        case 0: {
            const std::string assignment = Assignments[Pick(std::size(Assignments))];
            // S stays '', 'ab' or 'abab': a string loop runs at most as often
            // as a counted one, and nested ones do not grow without bound.
            if (assignment == "S := S + 'ab'")
                Out("<ConditionalBlock Expression=\"S &lt; 'abab'\"><Execute Statement=\"" + assignment +
                    "\"/></ConditionalBlock>");
            else
                Out("<Execute Statement=\"" + assignment + "\"/>");
            break;
        }
        case 1: Out("<r:Reporter.Information Text=\"'line ' + S\"/>"); break;
        case 2: Out("<DataObject.Create Identifier='" + std::string(Pick(2) ? "O" : "Q") + "' DataClass='TNode'/>"); break;
        case 3: Out("<Free Identifier='" + std::string(Pick(2) ? "O" : "Q") + "'/>"); break;
        case 4:
            Out(Pick(2) ? "<DataObject.SetField DataObject='O' Identifier='TNode.Next' Value='Q'/>"
                        : "<DataObject.SetField DataObject='Q' Identifier='TNode.Count' Value='I'/>");
            break;
        case 5:
            // The carrier holds a raised data object: a Free, a second
            // Raise or the end of the run must leave it to the carrier.
            switch (Pick(3)) {
            case 0: Out("<Raise Expression='O'/>"); break;
            case 1: Out("<Raise Expression='Q'/>"); break;
            default: Out("<Execute Statement='I := 1 div J'/>");
            }
            break;
        case 6:
            if (InLoop)
                Out(Pick(2) ? "<Break/>" : "<Continue/>");
            else if (ExitAllowed)
                Out("<Exit/>");
            break;
        case 7: Call(); break;
        case 8: RunTasks(Depth); break;
        case 9:
            Out("<Block>");
            List(Depth + 1, InLoop, ExitAllowed);
            Out("</Block>");
            break;
        case 10:
            Out("<ConditionalBlock Expression=\"" + std::string(Conditions[Pick(std::size(Conditions))]) + "\">");
            List(Depth + 1, InLoop, ExitAllowed);
            Out("</ConditionalBlock>");
            break;
        case 11:
        case 12: Loop(Depth, ExitAllowed); break;
        case 13:
            Out("<TryExcept><Try>");
            List(Depth + 1, InLoop, ExitAllowed);
            Out("</Try><Except>");
            if (Pick(2)) {
                Out("<On Identifier='E' ClassType='TObject'>");
                List(Depth + 1, InLoop, ExitAllowed);
                Out("</On>");
            }
            if (Pick(2)) {
                Out("<Otherwise>");
                List(Depth + 1, InLoop, ExitAllowed);
                if (Pick(2)) Out("<Raise/>");
                Out("</Otherwise>");
            }
            Out("</Except></TryExcept>");
            break;
        case 14:
            Out("<TryFinally><Try>");
            List(Depth + 1, InLoop, ExitAllowed);
            Out("</Try><Finally>");
            List(Depth + 1, false, false);
            Out("</Finally></TryFinally>");
            break;
        case 15:
            Out("<Object.Use Type='TNode' Identifier='U' Expression='" + std::string(Pick(2) ? "O" : "Q") + "'>");
            if (Pick(2)) Out("<DataObject.SetField DataObject='U' Identifier='TNode.Count' Value='I'/>");
            List(Depth + 1, InLoop, ExitAllowed);
            Out("</Object.Use>");
            break;
        case 16:
            Out("<Choose><When Expression=\"" + std::string(Conditions[Pick(std::size(Conditions))]) + "\">");
            List(Depth + 1, InLoop, ExitAllowed);
            Out("</When><Otherwise>");
            List(Depth + 1, InLoop, ExitAllowed);
            Out("</Otherwise></Choose>");
            break;
        default:
            Out("<StringLoop StringValue='S' CharacterIdentifier='Ch'>");
            List(Depth + 1, true, ExitAllowed);
            Out("</StringLoop>");
        }
    }

    // Budgeted, so that routines calling each other end.
    void Call()
    {
        if (FProcedures == 0) return;
        Out("<ConditionalBlock Expression='Budget &gt; 0'><Execute Statement='Budget := Budget - 1'/>"
            "<Execute Statement='P" + std::to_string(Pick(FProcedures)) + "'/></ConditionalBlock>");
    }

    void RunTasks(int Depth)
    {
        if (FTasks == 0) return;
        Out("<ConditionalBlock Expression='Budget &gt; 0'><Execute Statement='Budget := Budget - 1'/><ExecuteTasks>");
        for (int n = 1 + Pick(2); n > 0; --n) Out("<Task Identifier='T" + std::to_string(Pick(FTasks)) + "'/>");
        if (Depth < MaxDepth && Pick(2)) {
            Out("<AfterExecute>");
            List(MaxDepth, false, false);
            Out("</AfterExecute>");
        }
        Out("</ExecuteTasks></ConditionalBlock>");
    }

    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
    int FProcedures = 0;
    int FTasks = 0;
    int FLoops = 0;
    std::string FText;
};

struct TWorld : fuzzworld::TLoaderWorld {
    std::filesystem::path Dir = fuzzworld::MakeScratch("scriptrunfuzzXXXXXX");
    std::filesystem::path ProgramFile = Dir / "program.xml";
    bool Show = std::getenv("FUZZ_SHOW") != nullptr;

    TWorld() : TLoaderWorld(true, Rtl::IPtr<Utils::IMultiTargetReporter>(new TDiscardingReporter()))
    {
        // The program imports nothing: every import is refused.
        Loader->LibraryManagmentServices().SetLibraryFileFilter(
            [](const Rtl::UnicodeString&) { Rtl::Raise<Rtl::Exception>(u"refused by the fuzzer"); });
    }
};

// The messages of an exception and its inner exceptions.
std::string Chain(const Rtl::TObject* Object)
{
    std::string text;
    for (auto* e = dynamic_cast<const Rtl::Exception*>(Object); e; e = dynamic_cast<const Rtl::Exception*>(e->InnerException()))
        text += " / " + Rtl::ToUtf8(e->Message());
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    TWorld& world = fuzzworld::World<TWorld>();
    const std::string program = TGenerator(Data, Size).Program();
    std::ofstream(world.ProgramFile, std::ios::binary | std::ios::trunc) << program;
    // Shown before the run, so that a program that hangs is seen too.
    if (world.Show) std::printf("%s\n", program.c_str()), std::fflush(stdout);
    TProgramOutput output;
    try {
        world.Loader->Load(Rtl::FromUtf8(world.ProgramFile.string()), Rtl::FromUtf8(world.Dir.string()), output);
    } catch (const Rtl::ERaise& e) {
        if (world.Show) std::printf("load error%s\n", Chain(e.Object()).c_str());
        return 0;
    }
    std::string outcome = "ran";
    {
        TProcessThread thread(false, output.RecProgram);
        thread.WaitFor();
        if (thread.FatalException()) {
            if (!thread.FatalExceptionObject()) std::abort();   // a foreign C++ exception escaped the run
            outcome = "ended by" + Chain(thread.FatalExceptionObject().get());
        }
    }
    if (world.Show) std::printf("%s\n", outcome.c_str());
    return 0;
}
