// The guide's answers to "How do I ..." where the plain run of the examples
// test cannot show them: the build that fails (exit status 3), and the mail
// sent through an SMTP peer the test starts, over STARTTLS with a
// certificate it trusts.
#include <gtest/gtest.h>

#include <algorithm>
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

TEST_F(GuideAnswers, TheBuildFailsWhenTheRequiredFileIsMissing)
{
    const fs::path script = Answers / "howto-fail-build.xml";
    const TRun run = RunProgram(Dir, "'" + script.string() + "' -Execute -CloseOnTerminate -Var Require /no/such/file");
    // The failed check, no packaging, and the status of a failed task.
    EXPECT_EQ(run.Status, 3) << run.Err;
    EXPECT_EQ(run.Out, "error: /no/such/file is missing\n");
    EXPECT_EQ(run.Err.find("Exception"), std::string::npos) << run.Err;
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

}  // namespace
