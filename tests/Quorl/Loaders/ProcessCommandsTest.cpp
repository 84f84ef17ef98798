// The process commands and the pipe blocks as scripts on real children:
// CreateProcess with its handles and TProcessInfo, WaitFor, ShellExecute,
// ConsoleBlock, EnumerateProcesses, and documents streamed from a child's
// output or from a named FIFO.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "Platform/Msxml/Msxml.h"
#include "Platform/Msxml/XmlMemory.h"
#include "Platform/Os/Pipes.h"
#include "Quorl/ProcessItems/XmlProcessItems.h"
#include "Quorl/StateControlFake.h"
#include "SysUtilsScripts.h"
#include "support/Eventually.h"

namespace {

namespace fs = std::filesystem;
using sysutilsscripts::Say;
using sysutilsscripts::Show;
using namespace std::chrono_literals;

const std::string X = " xmlns:x='urn:schemas-qel-quorling-xml'";

// Text as a string literal of the expression language in an attribute
// value delimited by double quotes.
std::string Lit(const std::string& Text)
{
    std::string quoted = "'", escaped = "\"";
    for (char c : Text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    quoted += "'";
    for (char c : quoted) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        default: escaped += c;
        }
    }
    return escaped + "\"";
}

struct ProcessCommands : sysutilsscripts::TSysUtilsScripts {
    ProcessCommands()
    {
        Platform::Msxml::RegisterMsxmlClasses();
        Variables =
            "<Variables><Variable Identifier='P' Type='TProcessInfo'/><Variable Identifier='Q' Type='TProcessInfo'/>"
            "<Variable Identifier='R' Type='UInt32' Init='7'/><Variable Identifier='N' Type='Integer' Init='0'/>"
            "<Variable Identifier='Doc' Type='IInterface'/><Variable Identifier='Node' Type='IInterface'/>"
            "<Variable Identifier='S' Type='string'/></Variables>";
    }
    // A child started from Command with its output into the block's pipe,
    // then Extra in the block.
    static std::string Piped(const std::string& Command, const std::string& Extra = "",
                             const std::string& Pipe = "$D/out")
    {
        return "<x:Document.Create" + X + " Identifier='Doc'/><x:Document.StreamFromPipe" + X +
               " Document='Doc' PipeName=" + Lit(Pipe) + " PipeHandle='H'><s:CreateProcess CommandLine=" +
               Lit(Command) + " StdOutputHandle='H' ProcessInformationIdentifier='P'/>" + Extra +
               "</x:Document.StreamFromPipe>";
    }
    static std::string ShowXml()
    {
        return "<x:Document.SaveToString" + X + " Document='Doc' Identifier='S'/>" + Say("S");
    }
    static std::string Select(const std::string& Query)
    {
        return "<x:Node.selectSingleNode" + X + " Node='Doc' ReturnNode='Node' queryString=" + Lit(Query) +
               "/><x:Node.getText" + X + " Node='Node' Value='S'/>" + Say("S");
    }
    // Reports Text when Expression holds.
    static std::string When(const std::string& Expression, const std::string& Text)
    {
        return "<Choose><When Expression=\"" + Expression + "\">" + Say("'" + Text + "'") + "</When></Choose>";
    }
    static std::string Wait(const std::string& Handle, const std::string& Time, bool Result = true)
    {
        return "<s:WaitFor Handle='" + Handle + "' Time='" + Time + "'" + (Result ? " ReturnValueIdentifier='R'" : "") +
               "/>";
    }
};

const std::string FreeP = "<Execute Statement='P.Free'/>";

// Ends the children whose ids the script reported as "Pid=<n>" and takes
// those lines out of the log.
void EndReportedChildren(sysutilsscripts::TLog& Log)
{
    std::erase_if(Log, [](const std::string& Line) {
        if (Line.rfind("Pid=", 0) != 0) return false;
        if (const pid_t pid = std::atoi(Line.c_str() + 4); pid > 0) ::kill(pid, SIGKILL);
        return true;
    });
}

TEST_F(ProcessCommands, AChildWritesADocumentIntoThePipe)
{
    const std::string body = Piped("sh -c \"echo '<a n=\\\"1\\\"/>'; exit 3\"") + Wait("P.ProcessHandle", "10000") +
                             Show("Wait", "R") + Show("ExitCode", "P.ExitCode") +
                             When("P.ProcessHandle &lt;&gt; P.ThreadHandle", "two handles") +
                             When("(P.ProcessID = P.ThreadID) and (P.ProcessID > 0)", "one id") + Select("/a/@n") +
                             FreeP;
    ASSERT_EQ(Run(body), "");
    EXPECT_EQ(Log, (sysutilsscripts::TLog{"Wait=0", "ExitCode=3", "two handles", "one id", "1"}));
    EXPECT_FALSE(fs::exists(Dir / "out"));
}

TEST_F(ProcessCommands, LargeEmptyAndLingeringWriters)
{
    // 200 KB and more across many reads, in order.
    ASSERT_EQ(Run(Piped("sh -c \"echo '<r>'; seq -f '<i>%g</i>' 1 20000; echo '</r>'\"") + Select("/r/i[20000]") +
                  Select("/r/i[1]") + Show("Count", "P.ExitCode") + FreeP),
              "");
    EXPECT_EQ(Log, (sysutilsscripts::TLog{"20000", "1", "Count=0"}));

    // A child that keeps the write end open for a minute: cut off after
    // about a second with what it wrote.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Run(Piped("sh -c \"echo '<b>x</b>'; exec sleep 60\"") + Select("/b") + Show("Running", "P.ExitCode") +
                  Show("Pid", "P.ProcessID") + FreeP),
              "");
    const auto took = std::chrono::steady_clock::now() - start;
    EndReportedChildren(Log);
    EXPECT_EQ(Log, (sysutilsscripts::TLog{"x", "Running=259"}));
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 30s);
}

// A child that writes nothing fails the command as an empty file fails a
// load, naming the pipe, whether it ends well, ends with an error or finds
// no program to run; nothing after the block runs.
TEST_F(ProcessCommands, AChildThatWritesNothingFailsTheCommand)
{
    const struct {
        const char* Command;
        const char* Exit;
    } children[] = {{"true", "Exit=0"}, {"sh -c \"exit 3\"", "Exit=3"}, {"sh -c \"no-such-program-here 2>/dev/null\"", "Exit=127"}};
    for (const auto& c : children) {
        SCOPED_TRACE(c.Command);
        EXPECT_EQ(Run(Piped(c.Command, Wait("P.ProcessHandle", "10000") + Show("Exit", "P.ExitCode") + FreeP) + Say("'after'")),
                  "Error loading xml from pipe \"" + File("out") + "\": Document is empty");
        EXPECT_EQ(Log, (sysutilsscripts::TLog{c.Exit}));
        EXPECT_FALSE(fs::exists(Dir / "out"));
    }
}

// A Break, Continue or Exit among the block's commands passes on to the
// loop or the block around it, the pipe empty or not: the empty pipe fails
// the command only after its commands ended normally.
TEST_F(ProcessCommands, AFlowRequestOutOfThePipeBlockPassesOn)
{
    const struct {
        const char* Request;
        sysutilsscripts::TLog Log;
    } requests[] = {
        {"<Break/>", {"Pass=1", "done"}},
        {"<Continue/>", {"Pass=1", "Pass=2", "Pass=3", "done"}},
        {"<Exit/>", {"Pass=1"}},
    };
    for (const auto& r : requests) {
        SCOPED_TRACE(r.Request);
        for (const std::string& child :
             {std::string(), "<s:CreateProcess CommandLine=" + Lit("true") + " StdOutputHandle='H' ProcessInformationIdentifier='P'/>" + FreeP}) {
            ASSERT_EQ(Run("<ForLoop Indexer='N' From='1' To='3'>" + Show("Pass", "N") + "<x:Document.Create" + X +
                          " Identifier='Doc'/><x:Document.StreamFromPipe" + X + " Document='Doc' PipeName=" + Lit("$D/out") +
                          " PipeHandle='H'>" + child + r.Request + "</x:Document.StreamFromPipe>" + Say("'after'") +
                          "</ForLoop>" + Say("'done'")),
                      "");
            EXPECT_EQ(Log, r.Log);
            EXPECT_FALSE(fs::exists(Dir / "out"));
        }
    }
    EXPECT_EQ(Run("<x:Document.Create" + X + " Identifier='Doc'/><x:Document.StreamFromPipe" + X + " Document='Doc' PipeName=" +
                  Lit("$D/out") + " PipeHandle='H'/>" + Say("'after'")),
              "Error loading xml from pipe \"" + File("out") + "\": Document is empty");
    EXPECT_EQ(Log, sysutilsscripts::TLog{});
}

// Text the document refuses fails the command with the parser's reason,
// once the block has ended; a writer the parser stopped listening to finds
// the pipe closed, so it does not block.
TEST_F(ProcessCommands, TextTheDocumentRefusesFailsTheCommand)
{
    testing::internal::CaptureStderr();
    const std::string huge = Run(
        Piped("sh -c \"printf '<a>'; head -c 11000000 /dev/zero | tr '\\0' x; printf '</a>'\"",
              Wait("P.ProcessHandle", "20000") + Show("Wait", "R") + FreeP) +
        Say("'after'"));
    EXPECT_EQ(huge.rfind("Error loading xml from pipe \"" + File("out") + "\": ", 0), 0u) << huge;
    EXPECT_NE(huge.find("huge text node"), std::string::npos) << huge;
    EXPECT_EQ(Log, (sysutilsscripts::TLog{"Wait=0"}));

    EXPECT_EQ(Run(Piped("sh -c \"echo '<a><b></a>'\"", Wait("P.ProcessHandle", "10000", false) + FreeP)),
              "Error loading xml from pipe \"" + File("out") + "\": Opening and ending tag mismatch: b line 1 and a");
    EXPECT_FALSE(fs::exists(Dir / "out"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A child that writes without end: the document's memory is bounded (lowered
// here from its 1 GiB), the command fails naming the bound, and the child,
// no longer read, ends by SIGPIPE while the block waits for it.
TEST_F(ProcessCommands, AnEndlessChildIsCutOffAtTheBoundAndEnds)
{
    auto& bounds = Platform::Msxml::XmlBounds();
    const uint64_t saved = bounds.LoadBytes;
    bounds.LoadBytes = uint64_t{16} << 20;
    const std::string error = Run(Piped("sh -c \"printf '<r>'; exec yes '<e/>'\"",
                                        Wait("P.ProcessHandle", "30000") + Show("Wait", "R") + Show("Exit", "P.ExitCode") + FreeP));
    bounds.LoadBytes = saved;
    EXPECT_EQ(error, "Error loading xml from pipe \"" + File("out") + "\": The document needs more than 16 MiB of memory.");
    EXPECT_EQ(Log, (sysutilsscripts::TLog{"Wait=0", "Exit=141"}));
    EXPECT_FALSE(fs::exists(Dir / "out"));
}

// The reader hands the document at most its bound and then closes the
// pipe: a writer that goes on gets EPIPE instead of being read without end.
TEST_F(ProcessCommands, TheReaderStopsAtItsBoundAndClosesThePipe)
{
    Platform::Os::TInboundPipe pipe;
    ASSERT_EQ(pipe.Create(Rtl::FromUtf8(File("bounded"))), 0u);
    const int writer = ::open(File("bounded").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::atomic<int> error{0};
    std::thread feed([&] {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &block, nullptr);
        const std::string blanks(65536, ' ');
        for (ssize_t n = ::write(writer, "<r/>", 4); n > 0;) n = ::write(writer, blanks.data(), blanks.size());
        error = errno;
        ::close(writer);
    });
    {
        Quorl::ProcessItems::TReadOutputThread reader(Platform::Msxml::NewDOMDocument(), pipe, uint64_t{1} << 20);
        reader.Join();
        EXPECT_TRUE(reader.LoadFailed());
        EXPECT_EQ(Rtl::ToUtf8(reader.FailureReason()), "More than 1 MiB came through the pipe.");
    }
    EXPECT_EQ(pipe.Descriptor(), -1);
    pipe.Close();   // a writer the reader left blocked ends all the same
    feed.join();
    EXPECT_EQ(error, EPIPE);
    EXPECT_FALSE(fs::exists(Dir / "bounded"));
}

TEST_F(ProcessCommands, PipeBlocksCleanUpOnBreakAndExceptionAndSeeTheOldDocumentInside)
{
    // Break leaves the loop; the FIFO goes and the reader is joined.
    ASSERT_EQ(Run("<ForLoop Indexer='N' From='1' To='3'>" +
                  Piped("sh -c \"echo '<c>y</c>'\"",
                        Wait("P.ProcessHandle", "10000", false) + FreeP + "<Break/>" + Say("'not here'")) +
                  Show("Pass", "N") + "</ForLoop>" + Select("/c")),
              "");
    EXPECT_EQ(Log, (sysutilsscripts::TLog{"y"}));
    EXPECT_FALSE(fs::exists(Dir / "out"));

    // Inside the block the document can be read; an exception passes on
    // after the clean-up.
    EXPECT_EQ(Run("<x:Document.Create" + X + " Identifier='Doc'/><x:Document.StreamFromPipe" + X +
                  " Document='Doc' PipeName=" + Lit("$D/out") + " PipeHandle='H'><x:Document.SaveToString" + X +
                  " Document='Doc' Identifier='S'/>" + Say("'inside'") +
                  "<s:DeleteFile Filename=" + Lit("$D/none") + "/></x:Document.StreamFromPipe>")
                  .substr(0, 23),
              "System Error.  Code: 2.");
    EXPECT_EQ(Log, (sysutilsscripts::TLog{"inside"}));
    EXPECT_FALSE(fs::exists(Dir / "out"));

    // An existing name, a local used after the block, a value that is no document.
    Write("taken", "x");
    EXPECT_NE(Run(Piped("true", "", "$D/taken")).find("Code: 183."), std::string::npos);
    EXPECT_EQ(TestSupport::LastCause(), "the pipe \"" + File("taken") + "\" exists and is no pipe");
    EXPECT_EQ(Read("taken"), "x");
    // A FIFO a killed run left behind is taken over.
    ASSERT_EQ(::mkfifo(File("out").c_str(), 0600), 0);
    ASSERT_EQ(Run(Piped("sh -c \"echo '<c>z</c>'\"", Wait("P.ProcessHandle", "10000", false) + FreeP) + Select("/c")), "");
    EXPECT_EQ(Log, (sysutilsscripts::TLog{"z"}));
    EXPECT_FALSE(fs::exists(Dir / "out"));
    EXPECT_NE(Run(Piped("true", FreeP) + Show("H", "H")), "");
    EXPECT_EQ(Log, (sysutilsscripts::TLog{}));
    EXPECT_EQ(Run("<x:Document.StreamFromPipe" + X + " Document='S' PipeName=" + Lit("$D/out") + " PipeHandle='H'/>"),
              "TDocumentStreamFromPipeProcessItem: error acquiring XMLDoc");
    EXPECT_EQ(TestSupport::LastCause(), "no value: the variable is empty");
}

TEST_F(ProcessCommands, NamedPipes)
{
    const auto open = [](const std::string& Name) {
        return "<x:Document.Create" + X + " Identifier='Doc'/><x:Document.StreamFromNamedPipe" + X +
               " Document='Doc' PipeName=" + Lit(Name) + ">";
    };
    const std::string close = "</x:Document.StreamFromNamedPipe>";
    // Nobody connects: the abort ends the wait, the document stays empty.
    ASSERT_EQ(Run(open("$D/np") + close + ShowXml()), "");
    EXPECT_EQ(Log, (sysutilsscripts::TLog{""}));
    // A writer that opens the FIFO by its name.
    ASSERT_EQ(Run(open("$D/np") + "<s:CreateProcess CommandLine=" + Lit("sh -c \"echo '<n>z</n>' > $D/np\"") +
                  " ProcessInformationIdentifier='P'/>" + Wait("P.ProcessHandle", "10000", false) + FreeP + close +
                  Select("/n")),
              "");
    EXPECT_EQ(Log, (sysutilsscripts::TLog{"z"}));
    EXPECT_FALSE(fs::exists(Dir / "np"));
    EXPECT_NE(Run(open("\\\\.\\pipe\\a\\b") + close).find("Code: 123."), std::string::npos);
}

TEST_F(ProcessCommands, CreateProcessWaitForAndExitCodes)
{
    EXPECT_NE(Run("<s:CreateProcess CurrentDirectory=" + Lit("$D") + "/>")
                  .find("CreateProcess: An ApplicationName or a CommandLine or both should be supplied"),
              std::string::npos);
    // The first child reads end-of-file on its input: it was not given one.
    ASSERT_EQ(Run("<s:CreateProcess CommandLine=" + Lit("sh -c \"sleep 0.3; read x || exit 4; exit 5\"") +
                  " StdOutputHandle='18446744073709551615' ProcessInformationIdentifier='P'/>" +
                  Wait("P.ProcessHandle", "0") + Show("Running", "R") + Show("Code", "P.ExitCode") +
                  "<s:CreateProcess CommandLine=" + Lit("sh -c \"kill -9 $$\"") + " ProcessInformationIdentifier='Q'/>" +
                  Wait("Q.ProcessHandle", "10000", false) + Wait("Q.ThreadHandle", "0") + Show("Ended", "R") +
                  Show("Killed", "Q.ExitCode") + "<Execute Statement='Q.Free'/>" + Wait("12345677", "0") +
                  When("R = 4294967295", "failed") + Wait("P.ProcessHandle", "10000") + Show("Read", "R") +
                  Show("Code", "P.ExitCode") + FreeP),
              "");
    EXPECT_EQ(Log, (sysutilsscripts::TLog{"Running=258", "Code=259", "Ended=0", "Killed=137", "failed",
                                          "Read=0", "Code=4"}));
    EXPECT_EQ(Run(Wait("-1", "0")), "TWaitForProcessItem: error acquiring Handle");
    EXPECT_EQ(TestSupport::LastCause(), "-1 is outside 0..4294967295");
    EXPECT_EQ(Run(Wait("0", "4294967296")), "TWaitForProcessItem: error acquiring Time");
    EXPECT_EQ(TestSupport::LastCause(), "4294967296 is outside 0..4294967295");
    EXPECT_NE(Run("<s:CreateProcess CommandLine=" + Lit("tl-no-such-program") + "/>").find("Code: 2."),
              std::string::npos);
    // A number that is no handle is the script's fault, not the program's.
    EXPECT_NE(Run("<s:CreateProcess CommandLine=" + Lit("true") + " StdOutputHandle='12345677'/>").find("Code: 6."),
              std::string::npos);
    EXPECT_EQ(TestSupport::LastCause(),
              "the handle 12345677 given for the standard output is no handle of an open file, pipe or stream");
    // Without the local both handles close at once; the child runs on.
    ASSERT_EQ(Run("<s:CreateProcess CommandLine=" + Lit("sh -c \"sleep 0.2; echo done > $D/done\"") + "/>"), "");
    for (int i = 0; i < 500 && Read("done").empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(Read("done"), "done\n");
}

TEST_F(ProcessCommands, WaitsWithoutLimitEndWhenTheRunIsClosed)
{
    Stop();
    auto control = Rtl::IPtr<statecontrolfake::TStateControlFake>(new statecontrolfake::TStateControlFake);
    StartWith(control.get());
    // The run is closed once the script has made the folder "waiting", after
    // its timed wait.
    std::thread closer([&] {
        TestSupport::Eventually([&] { return fs::exists(Dir / "waiting"); });
        control->Close();
    });
    // The named pipe's writer connects and never closes; after the close a
    // wait without limit ends at once, long before the children's minute.
    const auto start = std::chrono::steady_clock::now();
    const std::string result =
        Run("<s:CreateProcess CommandLine=" + Lit("sleep 60") + " ProcessInformationIdentifier='P'/>" +
            Show("Pid", "P.ProcessID") + "<x:Document.Create" + X + " Identifier='Doc'/><x:Document.StreamFromNamedPipe" +
            X + " Document='Doc' PipeName=" + Lit("$D/np") + "><s:CreateProcess CommandLine=" +
            Lit("sh -c \"exec 3> $D/np; echo '<n/>' >&3; exec sleep 60\"") + " ProcessInformationIdentifier='Q'/>" +
            Show("Pid", "Q.ProcessID") + Wait("Q.ProcessHandle", "300") + Show("Writer", "R") +
            "<s:CreateDirectory Path=" + Lit("$D/waiting") + "/><Execute Statement='Q.Free'/>"
            "</x:Document.StreamFromNamedPipe>" + Say("'ended'") + Wait("P.ProcessHandle", "4294967295") +
            Show("Wait", "R") + FreeP);
    const auto took = std::chrono::steady_clock::now() - start;
    closer.join();
    EndReportedChildren(Log);
    EXPECT_EQ(result, "");
    EXPECT_EQ(Log, (sysutilsscripts::TLog{"Writer=258", "ended", "Wait=258"}));
    EXPECT_LT(took, 30s);
}

TEST_F(ProcessCommands, ShellConsoleAndProcessList)
{
    EXPECT_NE(Run("<s:ShellExecute File=" + Lit("$D") + " Verb=" + Lit("print") + "/>").find("Code: 1155."),
              std::string::npos);
    EXPECT_NE(Run("<s:ShellExecute File=" + Lit("$D/missing.txt") + "/>").find("Code: 2."), std::string::npos);
    Write("run.sh", "#!/bin/sh\necho \"$1\" > \"" + File("marker") + "\"\n");
    fs::permissions(Dir / "run.sh", fs::perms::owner_all);
    ASSERT_EQ(Run("<s:ShellExecute File=" + Lit("$D/run.sh") + " Parameters=" + Lit("\"a b\"") + " Show='0'/>"), "");
    for (int i = 0; i < 500 && Read("marker").empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(Read("marker"), "a b\n");

    ASSERT_EQ(Run("<s:ConsoleBlock>" + Say("'inside'") + "</s:ConsoleBlock><s:ConsoleBlock Condition='False'>" +
                  Say("'skipped'") + "</s:ConsoleBlock>"),
              "");
    EXPECT_EQ(Log, (sysutilsscripts::TLog{"inside"}));

    const std::string self = std::to_string(::getpid());
    ASSERT_EQ(Run("<s:EnumerateProcesses ProcessID='Id' ProcessFilename='Name'><Choose><When Expression='Id = " + self +
                  "'>" + Say("Name") + "</When></Choose><Execute Statement='N := N + 1'/></s:EnumerateProcesses>" +
                  When("N > 1", "many") +
                  "<Execute Statement='N := 0'/><s:EnumerateProcesses><Execute Statement='N := N + 1'/><Break/>"
                  "</s:EnumerateProcesses>" + Show("Count", "N")),
              "");
    EXPECT_EQ(Log, (sysutilsscripts::TLog{"test_Quorl_Loaders", "many", "Count=1"}));
}

// A block whose wait for its writer runs out before the writer has closed
// its output: the load gets what came until a second after the block and
// fails ("Premature end of data"), while the writer, started by the script,
// runs on. Waiting in the block until the writer has ended loads it whole.
TEST_F(ProcessCommands, ABlockThatEndsBeforeItsWriterLoadsWhatCame)
{
    const std::string writer = "sh -c \"echo '<r>'; sleep 3; echo '</r>'\"";
    EXPECT_EQ(Run(Piped(writer, Wait("P.ProcessHandle", "100") + Show("Wait", "R") + Show("Pid", "P.ProcessID") + FreeP)),
              "Error loading xml from pipe \"" + File("out") + "\": Premature end of data in tag r line 1");
    EndReportedChildren(Log);
    EXPECT_EQ(Log, (sysutilsscripts::TLog{"Wait=258"}));

    ASSERT_EQ(Run(Piped(writer, Wait("P.ProcessHandle", "4294967295") + Show("Wait", "R") + FreeP) + ShowXml()), "");
    EXPECT_EQ(Log, (sysutilsscripts::TLog{"Wait=0", "<r/>"}));
}

TEST_F(ProcessCommands, FileSizeOfALargeSparseFile)
{
    std::ofstream(Dir / "big").close();
    fs::resize_file(Dir / "big", 5ull << 30);
    ASSERT_EQ(Run("<s:Directory.Iterate Directory=" + Lit("$D") + " Recursive='False' FileSpec=" + Lit("big") +
                  " FindObject='F'><s:FileBlock>" + Show("Size", "F.FileSize") + "</s:FileBlock></s:Directory.Iterate>"),
              "");
    EXPECT_EQ(Log, (sysutilsscripts::TLog{"Size=5368709120"}));
}

}  // namespace
