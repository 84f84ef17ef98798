// Files that are there but cannot be opened at once: every reader (INI
// files, string lists, streams) reads the content where the open can wait
// (a lease given up at once), else raises "Cannot open file" naming the
// file, its cause saying why; a write that reads the file first writes
// nothing then. Only a missing file, or a missing folder on its way, reads
// as an empty INI file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "Rtl/Exceptions.h"
#include "Rtl/IniFiles.h"
#include "Rtl/Streams.h"
#include "Rtl/StringList.h"
#include "Rtl/Strings.h"
#include "StringsTestSupport.h"
#include "support/Raised.h"
#include "support/UnreadableFiles.h"

using namespace Rtl;
using TestSupport::U8;

namespace {

class UnreadableFile : public TestSupport::TempDirFixture {
protected:
    UnreadableFile() : TempDirFixture("unreadable") {}
    void SetUp() override
    {
        TempDirFixture::SetUp();
        // nobody reaches her file in it.
        ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
    }
};

// What Read answers ("read " and its text), or the message and cause of
// what it raised.
std::string Outcome(const std::function<std::string()>& Read)
{
    try {
        return "read " + Read();
    } catch (const ERaise& e) {
        const Exception* raised = e.AsException();
        return raised ? U8(raised->ClassName()) + ": " + U8(raised->Message()) + "\n" + U8(raised->Cause()) : "raised";
    }
}

std::string StreamText(TStream& Stream)
{
    std::string bytes(static_cast<size_t>(Stream.GetSize()), '\0');
    Stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return bytes;
}

constexpr char Content[] = "[S]\nx=1\n";

// Each reader, what it answers for Content, and what the file holds after
// it did its work on a file it could read.
const struct {
    const char* Reader;
    std::function<std::string(const UnicodeString&)> Read;
    std::string Answer;
    std::string Leaves;
} Readers[] = {
    {"TIniFile.ReadString", [](const UnicodeString& N) { return U8(TIniFile(N).ReadString(u"S", u"x", u"none")); }, "1", Content},
    {"TIniFile.SectionExists", [](const UnicodeString& N) { return std::string(TIniFile(N).SectionExists(u"S") ? "yes" : "no"); },
     "yes", Content},
    {"TIniFile.ReadSections",
     [](const UnicodeString& N) {
         TStringList sections;
         TIniFile(N).ReadSections(sections);
         return U8(sections.CommaText());
     },
     "S", Content},
    {"TMemIniFile.Create", [](const UnicodeString& N) { return U8(TMemIniFile(N).ReadString(u"S", u"x", u"none")); }, "1", Content},
    {"TStringList.LoadFromFile",
     [](const UnicodeString& N) {
         TStringList lines;
         lines.LoadFromFile(N);
         return U8(lines.Text());
     },
     Content, Content},
    {"TFileStream.Create",
     [](const UnicodeString& N) {
         TFileStream stream(N, fmOpenRead);
         return StreamText(stream);
     },
     Content, Content},
    {"TMemoryStream.LoadFromFile",
     [](const UnicodeString& N) {
         TMemoryStream stream;
         stream.LoadFromFile(N);
         return StreamText(stream);
     },
     Content, Content},
    {"TIniFile.WriteString",
     [](const UnicodeString& N) {
         TIniFile(N).WriteString(u"S", u"y", u"2");
         return std::string("written");
     },
     "written", "[S]\nx=1\ny=2\n"},
    {"TMemIniFile.UpdateFile",
     [](const UnicodeString& N) {
         TMemIniFile ini(N);
         ini.WriteString(u"S", u"y", u"2");
         ini.UpdateFile();
         return std::string("written");
     },
     "written", "[S]\nx=1\ny=2\n"},
};

// Every reader of every case: the content (a lease given up at once is
// waited for, and was met), or "Cannot open file" naming the file with the
// system's reason and a cause naming it and what holds it; the file as it
// was unless a write could read it, which then kept its key.
TEST_F(UnreadableFile, IsReadOrRefusedNamingTheFileAndTheReasonNeverEmpty)
{
    int n = 0;
    for (const TestSupport::TUnreadableCase& c : TestSupport::UnreadableCases()) {
        for (const auto& r : Readers) {
            SCOPED_TRACE(std::string(c.Case) + ", " + r.Reader);
            const std::string path = Dir + "/f" + std::to_string(++n) + ".ini";
            TestSupport::MakeUnreadable(c, path, Content);
            const std::string before = TestSupport::Standing(path);
            auto lease = TestSupport::LeaseFor(c, path);
            const std::string outcome = TestSupport::ReadAs(c, [&] { return Outcome([&] { return r.Read(FromUtf8(path)); }); });
            if (c.Reads) {
                EXPECT_TRUE(lease->Broken()) << "the open met no lease";
            }
            lease.reset();
            if (c.Reads) {
                EXPECT_EQ(outcome, "read " + r.Answer);
                EXPECT_EQ(TestSupport::Standing(path), before.substr(0, before.find(": ") + 2) + r.Leaves);
                continue;
            }
            const std::string message = "EFOpenError: Cannot open file \"" + path + "\". " + c.Reason;
            EXPECT_EQ(outcome.substr(0, outcome.find('\n')), message);
            const std::string cause = outcome.substr(std::min(outcome.size(), message.size() + 1));
            if (*c.Cause) {
                EXPECT_NE(cause.find(path + c.Cause), std::string::npos) << cause;
            } else {
                EXPECT_EQ(cause, "");
            }
            EXPECT_EQ(TestSupport::Standing(path), before);
        }
    }
}

// A missing file, or a name whose folder is missing or no folder, is the
// one file an INI read takes as empty and a write makes.
TEST_F(UnreadableFile, OnlyAMissingFileReadsAsAnEmptyIniFile)
{
    Write("plain", "x");
    for (const std::string name : {"missing.ini", "no/such/folder/app.ini", "plain/app.ini"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(TIniFile(Path(name)).ReadString(u"S", u"x", u"none"), u"none");
        EXPECT_FALSE(TMemIniFile(Path(name)).SectionExists(u"S"));
    }
    TIniFile(Path("missing.ini")).WriteString(u"S", u"x", u"1");
    EXPECT_EQ(Read("missing.ini"), "[S]\nx=1\n");
}

}  // namespace
