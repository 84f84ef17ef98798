// The run session alone, in an executable without Qt: a program file loaded,
// run on the script thread and its reports saved; a run failing unattended;
// a waiting run terminated. The view is a queue pumped by the test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Loomhall/ReportOutput.h"
#include "Loomhall/RunSession.h"
#include "PostedCalls.h"
#include "Quorl/EngineFakes.h"
#include "Rtl/Encoding.h"
#include "Rtl/Strings.h"
#include "Utils/ShowStatusUtils.h"
#include "support/HeapPeak.h"
#include "support/Raised.h"
#include "support/ReadFile.h"

using namespace Loomhall;
using Rtl::UnicodeString;
namespace fs = std::filesystem;

namespace {

const std::string ProgramOpen = "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling'"
                                " xmlns:r='urn:schemas-qel-quorling-report'>";

class TTestView : public IRunSessionView {
public:
    void Post(std::function<void()> Fn) override { FCalls.Post(std::move(Fn)); }
    void SessionChanged(TFormUpdateItems Items) override { Changed |= Items; }
    void ClearReportPages() override { Pages.clear(); }
    Utils::IReportPage* AddReportPage(const UnicodeString& Description) override
    {
        Pages.push_back(Description);
        return nullptr;
    }
    void ShowException(const std::shared_ptr<Rtl::TObject>&) override { ++Shown; }
    void Close() override { Closed = true; }

    // Runs posted calls until Done holds; false after 20 seconds.
    bool PumpUntil(const std::function<bool()>& Done) { return FCalls.PumpUntil(Done, std::chrono::seconds(20)); }

    TFormUpdateItems Changed;
    std::vector<UnicodeString> Pages;
    int Shown = 0;
    bool Closed = false;

private:
    TestSupport::TPostedCalls FCalls;
};

bool QtLoaded()
{
    bool found = false;
    dl_iterate_phdr(
        [](dl_phdr_info* Info, size_t, void* Found) {
            if (Info->dlpi_name && std::string_view(Info->dlpi_name).find("libQt") != std::string_view::npos)
                *static_cast<bool*>(Found) = true;
            return 0;
        },
        &found);
    return found;
}

using TestSupport::ReadFile;

class RunSession : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "tl-session-XXXXXX").string();
        Dir = ::mkdtemp(pattern.data());
        Session = std::make_unique<TRunSession>(
            View, Rtl::IPtr<Utils::IShowStatus>(new Utils::TThreadShowLastStatusProxy(nullptr, nullptr)));
        Session->Options.AutoSave = true;
        Session->Options.ReportPath = Rtl::FromUtf8((Dir / "out").string());
    }
    void TearDown() override
    {
        Session.reset();
        fs::remove_all(Dir);
    }
    void Load(const std::string& Body)
    {
        std::ofstream(Dir / "prog.xml") << ProgramOpen << Body << "</p:Program>";
        Session->SetFilename(Rtl::FromUtf8((Dir / "prog.xml").string()));
        Session->LoadProgram();
    }
    bool RunToEnd()
    {
        Session->StartExecution({}, {}, Session->ConfigText());
        return View.PumpUntil([&] { return Session->ExecuteState() == TExecuteState::esStop; });
    }

    fs::path Dir;
    TTestView View;
    std::unique_ptr<TRunSession> Session;
};

}  // namespace

TEST_F(RunSession, RunsAProgramAndSavesItsReportsWithoutQt)
{
    EXPECT_FALSE(QtLoaded());
    Load("<p:ReportTargets><p:Target Identifier='Standard'/><p:Target Identifier='S' Description='Summary'/>"
         "</p:ReportTargets><p:Config>[Run]\nMode=fast</p:Config>"
         "<Block><r:Reporter.Information Text=\"'Hello fast'\"/>"
         "<r:Reporter.Information Target='S' Text=\"'Done.'\"/></Block>");
    EXPECT_EQ(View.Pages, (std::vector<UnicodeString>{u"Standard", u"Summary"}));
    EXPECT_EQ(Session->ConfigText(), u"[Run]\nMode=fast");
    View.Changed = {};
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(View.Changed.Contains(TFormUpdateItem::uiExecuteState));
    EXPECT_NE(ReadFile(Dir / "out" / "Standard.rtf").find("Hello fast"), std::string::npos);
    EXPECT_NE(ReadFile(Dir / "out" / "Summary.rtf").find("Done."), std::string::npos);
    EXPECT_EQ(Session->ExitCode(), 0);
    EXPECT_FALSE(View.Closed);
    EXPECT_FALSE(QtLoaded());
}

// Unattended the failure goes to standard error, not to the view; the
// reports keep what came before it, the view is asked to close. Attended the
// view shows it and nothing is saved.
TEST_F(RunSession, EscapedFailureIsReportedAndSavedOnlyUnattended)
{
    for (const bool unattended : {false, true}) {
        SCOPED_TRACE(unattended);
        View.Shown = 0;
        View.Closed = false;
        Session->SetUnattended(unattended);
        Load("<Variables><Variable Identifier='Z' Type='Integer' Init='0'/></Variables>"
             "<Block><r:Reporter.Information Text=\"'before'\"/><Execute Statement='Z := 1 div Z'/></Block>");
        testing::internal::CaptureStderr();
        const bool ended = RunToEnd();
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ended);
        EXPECT_EQ(err.find("Division by zero") != std::string::npos, unattended) << err;
        EXPECT_EQ(Session->ExitCode(), unattended ? 1 : 0);
        EXPECT_EQ(View.Closed, unattended);
        EXPECT_EQ(View.Shown, unattended ? 0 : 1);
        EXPECT_EQ(ReadFile(Dir / "out" / "Standard.rtf").find("before\\par") != std::string::npos, unattended);
    }
}

TEST_F(RunSession, TerminateEndsAWaitingRunWithoutSaving)
{
    std::atomic<bool> aborted{false};
    Session->CreateReportPages(nullptr);
    Session->SetProcessBlock(enginefakes::Do([&] {
        aborted = Session->AbortEvent().WaitFor(20000) == Rtl::TWaitResult::wrSignaled && Session->IsAbortRequested();
    }));
    Session->StartExecution({}, {}, {});
    EXPECT_EQ(Session->ExecuteState(), TExecuteState::esRunning);
    Session->Terminate();
    ASSERT_TRUE(View.PumpUntil([&] { return Session->ExecuteState() == TExecuteState::esStop; }));
    EXPECT_TRUE(aborted);
    EXPECT_FALSE(fs::exists(Dir / "out"));
    EXPECT_EQ(Session->ExitCode(), 0);
}

// A terminated run of a program saves its reports only unattended.
TEST_F(RunSession, TerminatedRunSavesOnlyUnattended)
{
    for (const bool unattended : {false, true}) {
        SCOPED_TRACE(unattended);
        fs::remove_all(Dir / "out");
        Session->SetUnattended(unattended);
        Load("<Block><r:Reporter.Information Text=\"'waiting'\"/><Pause ExitCondition='AbortRequest'/>"
             "<r:Reporter.Information Text=\"'not reached'\"/></Block>");
        Session->StartExecution({}, {}, {});
        ASSERT_TRUE(View.PumpUntil([&] { return Session->ExecuteState() == TExecuteState::esPaused; }));
        Session->Terminate();
        ASSERT_TRUE(View.PumpUntil([&] { return Session->ExecuteState() == TExecuteState::esStop; }));
        EXPECT_EQ(fs::exists(Dir / "out" / "Standard.rtf"), unattended);
        if (unattended) {
            const std::string rtf = ReadFile(Dir / "out" / "Standard.rtf");
            EXPECT_NE(rtf.find("waiting"), std::string::npos);
            EXPECT_EQ(rtf.find("not reached"), std::string::npos);
        }
        EXPECT_EQ(Session->ExitCode(), 0);
    }
}

// A long line costs its text once on its way, and no more than half of it
// again: the report command hands it to the queue, the kept lines take
// over a wide one and pack a narrow one, and standard output and the saved
// report get it escaped a piece at a time. Lines of 4 Mi characters (8 MiB
// in UTF-16; 16 MiB on the terminal for controls, 32 MiB in RTF for CJK).
TEST_F(RunSession, ALongLineIsReportedWithoutCopiesOfIt)
{
    if (!TestSupport::THeapPeak::Available()) GTEST_SKIP() << "the heap is counted under AddressSanitizer only";
    constexpr size_t N = size_t{1} << 22, MiB = size_t{1} << 20;
    const auto repeat = [](std::string_view Piece, size_t Count) {
        std::string s;
        s.reserve(Piece.size() * Count);
        for (size_t i = 0; i < Count; ++i) s += Piece;
        return s;
    };
    const struct {
        const char* Text;
        std::string Terminal, Rtf;
    } cases[] = {
        {"DupeString(#$4E2D, 4194304)", repeat("\xE4\xB8\xAD", N), repeat("\\u20013?", N)},
        {"DupeString(#1, 4194304)", repeat("\\x01", N), repeat("\\'01", N)},
        {"Format('%4194304s', 'a')", std::string(N - 1, ' ') + "a", std::string(N - 1, ' ') + "a"},
        // A pair across the end of a piece stays a pair; a lone half stands for a byte.
        {"DupeString('a', 16383) + #$D83D#$DE00#$DC80", std::string(16383, 'a') + "\xF0\x9F\x98\x80\\x80",
         std::string(16383, 'a') + "\\u-10179?\\u-8704?\\\\x80"},
    };
    Session->SetUnattended(true);
    TReportLineOutput output;
    output.AddPage(u"Standard");
    Session->MultiTargetReporter().SetLineObserver(
        [&output](const Utils::TInformationQueueRecord* Lines) { output.WriteLines(Lines); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        Load(std::string("<Block><r:Reporter.Information Text=\"") + c.Text + "\"/></Block>");
        const int saved = ::dup(STDOUT_FILENO);
        const int file = ::open((Dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(file, 0);
        ::dup2(file, STDOUT_FILENO);
        ::close(file);
        TestSupport::THeapPeak peak;
        const bool ended = RunToEnd();
        const size_t growth = peak.Growth();
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        ASSERT_TRUE(ended);
        EXPECT_LT(growth, 3 * N + 2 * MiB);
        EXPECT_TRUE(ReadFile(Dir / "stdout") == c.Terminal + "\n");
        EXPECT_TRUE(ReadFile(Dir / "out" / "Standard.rtf").ends_with(" " + c.Rtf + "\\par\r\n}"));
    }
}

// -AltConfig takes a regular file's text in place of the program's, read
// as a string list reads a file: valid UTF-8 as UTF-8, other bytes in code
// page 1252, a marked file strictly. A folder, a link to a device, a FIFO or
// a missing file raise the file layer's error at once, the cause saying
// what the name is.
TEST_F(RunSession, AltConfigReadsRegularFilesOnly)
{
    std::ofstream(Dir / "prog.xml") << ProgramOpen << "<p:Config>[Run]\nMode=own</p:Config><Block/></p:Program>";
    std::ofstream(Dir / "alt.ini") << "\xEF\xBB\xBF[Run]\nMode=alt";
    std::ofstream(Dir / "latin1.ini") << "[Run]\nName=Jos\xE9";
    std::ofstream(Dir / "marked.ini") << "\xEF\xBB\xBF[Run]\nName=Jos\xE9";
    fs::create_symlink("/dev/zero", Dir / "zero.ini");
    fs::create_directory(Dir / "folder.ini");
    ASSERT_EQ(::mkfifo((Dir / "fifo.ini").c_str(), 0600), 0);
    const auto read = [&](const fs::path& Config) {
        const UnicodeString args[] = {u"tessaloom", Rtl::FromUtf8((Dir / "prog.xml").string()), u"-AltConfig",
                                      Rtl::FromUtf8(Config.string()), u"-CloseAfterLoad"};
        return Session->ReadCommandLine(args);
    };
    EXPECT_TRUE(read(Dir / "latin1.ini").CloseAfterLoad);
    EXPECT_EQ(Session->ConfigText(), u"[Run]\nName=Jos\u00e9\n");
    EXPECT_EQ(TestSupport::U8(TestSupport::RaisedMessage<Rtl::EEncodingError>([&] { read(Dir / "marked.ini"); })),
              "Cannot read file \"" + (Dir / "marked.ini").string() + "\": line 2 is not valid text in code page 65001 (UTF-8)");
    EXPECT_TRUE(read(Dir / "alt.ini").CloseAfterLoad);
    EXPECT_EQ(Session->ConfigText(), u"[Run]\nMode=alt\n");
    const struct {
        const char* File;
        uint32_t Code;
        const char* Cause;
    } refused[] = {{"zero.ini", 5, "is not a regular file: it is a device."},
                   {"fifo.ini", 5, "is not a regular file: it is a FIFO."},
                   {"folder.ini", 5, "is not a regular file: it is a folder."},
                   {"missing.ini", 2, "cannot be read."}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.File);
        const auto error = TestSupport::Raised([&] { read(Dir / r.File); });
        auto* os = error ? dynamic_cast<Rtl::EOSError*>(error.get()) : nullptr;
        ASSERT_NE(os, nullptr);
        EXPECT_EQ(os->ErrorCode, r.Code);
        EXPECT_EQ(Rtl::ToUtf8(os->Message()).find(r.File), std::string::npos) << Rtl::ToUtf8(os->Message());
        EXPECT_EQ(Rtl::ToUtf8(os->Cause()),
                  "The configuration file \"" + (Dir / r.File).string() + "\" " + r.Cause);
    }
}
