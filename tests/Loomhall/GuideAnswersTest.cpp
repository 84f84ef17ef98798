// The guide's answers to "How do I ..." where the plain run of the examples
// test cannot show them: the build that fails (exit status 3), the mail
// sent through an SMTP peer the test starts, over STARTTLS with a
// certificate it trusts, and the recipes that delete, on a tree with links
// that lead out of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ScriptRun.h"
#include "support/SmtpPeer.h"

namespace {

namespace fs = std::filesystem;
using scriptrun::RunProgram;
using scriptrun::TFolderTest;
using scriptrun::TRun;

const fs::path Answers = fs::path(TESSALOOM_EXAMPLES) / "guide";

using GuideAnswers = TFolderTest;

// The walks of a recipe that delete what they find, as the recipe writes them.
std::vector<std::string> DeletingWalks(const fs::path& Recipe)
{
    const std::string text = scriptrun::ReadFile(Recipe), open = "<s:Directory.Iterate", close = "</s:Directory.Iterate>";
    std::vector<std::string> walks;
    for (size_t at = 0; (at = text.find(open, at)) != std::string::npos;) {
        const size_t end = text.find(close, at) + close.size();
        const std::string walk = text.substr(at, end - at);
        if (walk.find("<s:DeleteFile") != std::string::npos) walks.push_back(walk);
        at = end;
    }
    return walks;
}

TEST_F(GuideAnswers, TheBuildFailsWhenTheRequiredFileIsMissing)
{
    const fs::path script = Answers / "howto-fail-build.xml";
    const TRun run = RunProgram(Dir, "'" + script.string() + "' -Execute -CloseOnTerminate -Var Require /no/such/file");
    // The failed check, no packaging, and the status of a failed task.
    EXPECT_EQ(run.Status, 3) << run.Err;
    EXPECT_EQ(run.Out, "error: /no/such/file is missing\n");
    EXPECT_EQ(run.Err.find("Exception"), std::string::npos) << run.Err;
}

// The recipe's Unix time is the system's, also in a zone far from UTC,
// where DateTimeToUnix(Now) would be hours off; and Now through
// EncodeFiletime agrees with it outside the repeated hour.
TEST_F(GuideAnswers, TheUnixTimeIsTheSystemsInAnotherTimeZone)
{
    ASSERT_TRUE(fs::exists("/usr/share/zoneinfo/America/New_York")) << "the tzdata package";
    const auto seconds = [] { return static_cast<long long>(std::time(nullptr)); };
    const long long before = seconds();
    const TRun run = RunProgram(Dir, "'" + (Answers / "howto-utc-time.xml").string() + "' -Execute -CloseOnTerminate", 240,
                                scriptrun::NoDisplay + " TZ=America/New_York");
    const long long after = seconds();
    ASSERT_EQ(run.Status, 0) << run.Err;
    long long unix = 0;
    ASSERT_EQ(std::sscanf(run.Out.c_str(), "Unix time: %lld", &unix), 1) << run.Out;
    // The file system's clock may lag the system's by a tick.
    EXPECT_GE(unix, before - 1) << run.Out;
    EXPECT_LE(unix, after) << run.Out;
    std::tm utc{};
    const std::time_t at = static_cast<std::time_t>(unix);
    ::gmtime_r(&at, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "UTC: %Y-%m-%dT%H:%M:%SZ", &utc);
    EXPECT_NE(run.Out.find(std::string(stamp) + "\n"), std::string::npos) << run.Out;
    // Unless the run fell in the second pass of the hour New York's clocks
    // go back: 06:00 to 07:00 UTC on the first Sunday of November.
    const bool secondPass = utc.tm_mon == 10 && utc.tm_wday == 0 && utc.tm_mday <= 7 && utc.tm_hour == 6;
    EXPECT_TRUE(run.Out.ends_with(secondPass ? "Now through EncodeFiletime is an hour early: the clocks went back\n"
                                             : "Now through EncodeFiletime agrees\n"))
        << run.Out;
}

TEST_F(GuideAnswers, TheMailGoesThroughTheServerOverStartTls)
{
    TestSupport::TTestCertificates certificates;
    ASSERT_TRUE(certificates.Ready());
    TestSupport::TSmtpPeer peer({"220 peer.test ESMTP ready", "250-peer.test\r\n250 STARTTLS", "220 go ahead",
                                 "250 peer.test", "250 ok", "250 ok", "354 go", "250 queued", "221 bye"},
                                TestSupport::TSmtpPeerOptions{.Certificates = &certificates});
    // env takes its options before the assignments.
    const std::string environment = scriptrun::NoDisplay + " -u SMTP_USER -u SMTP_PASSWORD SMTP_HOST=127.0.0.1 SMTP_PORT=" +
                                    std::to_string(peer.Port()) + " SSL_CERT_FILE='" + certificates.CaFile() + "'";
    const TRun run = RunProgram(Dir, "'" + (Answers / "howto-send-mail.xml").string() + "' -Execute -CloseOnTerminate",
                                240, environment);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "Composed: Nightly build: passed\nSent through 127.0.0.1\n");
    ASSERT_TRUE(peer.WaitClosed());
    EXPECT_TRUE(peer.TlsStarted());
    const std::vector<std::string> commands = peer.Commands();
    for (const char* expected : {"STARTTLS", "MAIL FROM:<robot@example.org>", "RCPT TO:<team@example.org>", "DATA", "QUIT"})
        EXPECT_NE(std::find(commands.begin(), commands.end(), expected), commands.end()) << expected;
    EXPECT_NE(peer.Data().find("Subject: Nightly build: passed\r\n"), std::string::npos) << peer.Data();
}

// Every walk of the recipes that deletes (the RemoveTree of the two copies,
// the clean-up by mask and the removal after it) runs on a tree that holds a link to a
// folder outside it and a link to a file there: the links themselves go
// with the tree's own files, and what they lead to stays.
TEST_F(GuideAnswers, TheRecipesThatDeleteLeaveWhatLinksLeadToWhole)
{
    std::vector<std::string> walks;
    for (const char* recipe : {"howto-copy-tree.xml", "howto-copy-changed.xml", "howto-remove-by-mask.xml"})
        for (const std::string& walk : DeletingWalks(Answers / recipe)) walks.push_back(walk);
    ASSERT_EQ(walks.size(), 4u);
    for (size_t i = 0; i < walks.size(); ++i) {
        SCOPED_TRACE(walks[i]);
        const fs::path folder = Dir / std::to_string(i), tree = folder / "tree", outside = folder / "outside";
        fs::create_directories(tree / "logs");
        fs::create_directories(outside);
        std::ofstream(tree / "logs" / "old.log") << "old";
        std::ofstream(outside / "precious.log") << "keep";
        fs::create_directory_symlink(outside, tree / "linked-dir");
        fs::create_symlink(outside / "precious.log", tree / "linked.log");
        std::ofstream(folder / "prog.xml") << scriptrun::ProgramOpen << "<Variables><Variable Identifier='Top' Type='string' Init=\"'"
                                           << tree.string() << "'\"/><Variable Identifier='Removed' Type='Integer' Init='0'/>"
                                           << "</Variables><Block>" << walks[i] << "</Block></p:Program>";
        const TRun run = RunProgram(folder, "'" + (folder / "prog.xml").string() + "' -Execute -CloseOnTerminate");
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(scriptrun::ReadFile(outside / "precious.log"), "keep");
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), {}), 1);
        EXPECT_FALSE(fs::exists(tree / "logs" / "old.log"));
        EXPECT_FALSE(fs::is_symlink(tree / "linked.log"));
    }
}

}  // namespace
