// A document's load of a file that is there but cannot be opened at once:
// the document is read where the open can wait (a lease given up at once),
// else the load fails with the system's reason, the file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Com/ComFactory.h"
#include "Platform/Msxml/Msxml.h"
#include "support/Raised.h"
#include "support/UnreadableFiles.h"

using namespace Com::TypeLibs;
using Com::OleVariant;
using Rtl::IPtr;
using TestSupport::U8;

namespace {

TEST(DomFileLoad, ReadsTheFileOrFailsWithTheReasonNeverEmpty)
{
    Platform::Msxml::RegisterMsxmlClasses();
    std::string pattern = (std::filesystem::temp_directory_path() / "domloadXXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern;
    // nobody reaches her file in it.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    int n = 0;
    for (const TestSupport::TUnreadableCase& c : TestSupport::UnreadableCases()) {
        SCOPED_TRACE(c.Case);
        const std::string path = dir + "/d" + std::to_string(++n) + ".xml";
        TestSupport::MakeUnreadable(c, path, "<r>x</r>");
        const std::string before = TestSupport::Standing(path);
        auto lease = TestSupport::LeaseFor(c, path);
        const std::string outcome = TestSupport::ReadAs(c, [&] {
            IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
            if (doc->load(OleVariant(Rtl::FromUtf8(path)))) return "read " + U8(doc->Get_documentElement()->Get_text());
            return "failed: " + U8(doc->Get_parseError()->Get_reason());
        });
        if (c.Reads) {
            EXPECT_TRUE(lease->Broken()) << "the open met no lease";
        }
        lease.reset();
        // The document's reason is the system's text without its period.
        const std::string reason = c.Reason;
        EXPECT_EQ(outcome, c.Reads ? "read x" : "failed: " + reason.substr(0, reason.size() - 1));
        EXPECT_EQ(TestSupport::Standing(path), before);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
