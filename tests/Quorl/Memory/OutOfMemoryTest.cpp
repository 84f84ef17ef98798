// Memory that runs out inside a script: each script runs in a child
// process of this program whose address space may grow by a budget only
// (RLIMIT_AS), so the heap really says no. What the script's handlers see
// is an EOutOfMemory, Finally lists run, and the run goes on with memory it
// can use again. Files larger than a load may take are refused before they
// are read.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Msxml/Msxml.h"
#include "Quorl/Loaders/FamilyScriptRun.h"
#include "Rtl/FileOpen.h"
#include "support/Raised.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t MiB = uint64_t{1} << 20;

// The address space this process has mapped now, in bytes.
uint64_t MappedBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

class OutOfMemory : public ::testing::Test {
protected:
    fs::path Dir;

    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        std::string pattern = (fs::temp_directory_path() / "tl-memory-XXXXXX").string();
        Dir = ::mkdtemp(pattern.data());
    }
    void TearDown() override { fs::remove_all(Dir); }

    std::string Sparse(const std::string& Name, uint64_t Size)
    {
        const fs::path path = Dir / Name;
        std::ofstream(path).close();
        fs::resize_file(path, Size);
        return path.string();
    }
    std::string Write(const std::string& Name, const std::string& Text)
    {
        std::ofstream(Dir / Name, std::ios::binary) << Text;
        return (Dir / Name).string();
    }

    // Runs the script (Declarations before its Block, Body in it) in a
    // child whose address space may grow by Budget more than it has when
    // the script starts, and expects its information lines and what
    // escaped it (the message and its cause; nothing by default).
    void ExpectLines(uint64_t Budget, const std::string& Declarations, const std::string& Body,
                     const std::vector<std::string>& Expected, const std::string& Escaped = "",
                     const std::string& Cause = "")
    {
        EXPECT_EXIT(RunLimited(Budget, Declarations, Body, Expected, Escaped, Cause), ::testing::ExitedWithCode(0), "");
    }

    // The child's part: exits 0 when the script ran with the lines and the
    // end expected, else shows what it had and exits 1.
    [[noreturn]] static void RunLimited(uint64_t Budget, const std::string& Declarations, const std::string& Body,
                                        const std::vector<std::string>& Expected, const std::string& Escaped,
                                        const std::string& Cause)
    {
        bool ok = false;
        {
            Platform::Msxml::RegisterMsxmlClasses();
            familyscripts::TFamilyScriptRun run;
            const uint64_t bytes = MappedBytes() + Budget;
            const rlimit limit{bytes, bytes};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
            const std::string escaped = run.RunScript(Declarations, Body);
            ok = escaped == Escaped && TestSupport::LastCause() == Cause && run.Log == Expected;
            if (!escaped.empty())
                std::fprintf(stderr, "escaped: %s (%s)\n", escaped.c_str(), TestSupport::LastCause().c_str());
            for (const std::string& line : run.Log) std::fprintf(stderr, "line: %s\n", line.c_str());
        }
        std::fflush(stderr);
        std::_Exit(ok ? 0 : 1);
    }
};

const std::string Declarations = "<Variables><Variable Identifier='L' Type='TStringList'/>"
                                 "<Variable Identifier='I' Type='Integer' Init='0'/>"
                                 "<Variable Identifier='Doc' Type='IXMLDOMDocument3'/><Variable Identifier='B' Type='Boolean'/>"
                                 "<Variable Identifier='A' Type='TStreamAdapter'/><Variable Identifier='S' Type='IStream'/>"
                                 "</Variables>";

// A list that doubles until the heap refuses: the handler hears of it, the
// Finally list frees the list, and the same memory serves again.
TEST_F(OutOfMemory, AListGrownPastTheLimitIsAnErrorTheScriptHandles)
{
    ExpectLines(160 * MiB, Declarations,
                "<TryFinally><Try><TryExcept><Try>"
                "<Execute Statement=\"L := TStringList.Create\"/><Execute Statement=\"L.Add('line')\"/>"
                "<ForLoop Indexer='I' From='1' To='40'><Execute Statement='L.AddStrings(L)'/></ForLoop>"
                "<r:Reporter.Information Text=\"'not reached'\"/>"
                "</Try><Except><On Identifier='E' ClassType='Exception'>"
                "<r:Reporter.Information Text=\"E.ClassName + ': ' + E.Message\"/></On></Except></TryExcept></Try>"
                "<Finally><Execute Statement='L.Free'/><r:Reporter.Information Text=\"'finally'\"/></Finally></TryFinally>"
                "<Execute Statement=\"L := TStringList.Create\"/><Execute Statement=\"L.Add('again')\"/>"
                "<ForLoop Indexer='I' From='1' To='20'><Execute Statement='L.AddStrings(L)'/></ForLoop>"
                "<r:Reporter.Information Text=\"Format('%d lines', L.Count)\"/><Execute Statement='L.Free'/>",
                {"EOutOfMemory: Out of memory", "finally", "1048576 lines"});
}

// A text asked for beyond the longest a text may be (2^28 characters) is
// refused at once, the cause naming the limit, before anything is allocated
// for it: within 100 MiB, where the text would take 2 GB; texts within
// the limit are built as asked.
TEST_F(OutOfMemory, ATextBeyondTheLimitIsRefusedBeforeItIsBuilt)
{
    ExpectLines(100 * MiB, Declarations,
                "<r:Reporter.Information Text=\"Format('%d', Length(DupeString('ab', 1000)))\"/>"
                "<Execute Statement=\"L := TStringList.Create\"/>"
                "<Execute Statement=\"L.Add(Format('%999999999s', 'a'))\"/>",
                {"2000"}, "Out of memory",
                "The text would be 999999999 characters long, more than the 268435456 (2^28) a text may hold.");
}

// Texts joined from parts (a list's text and comma text, ConcatExt, a
// string literal made of a text) are refused once they would pass the
// limit, the cause naming it, never built to the memory's end: each budget
// holds the parts but not the text they would make.
TEST_F(OutOfMemory, TextsJoinedPastTheLimitAreRefused)
{
    const struct {
        uint64_t Budget;
        const char* Body;
        const char* Length;
    } cases[] = {
        {100 * MiB,
         "<Execute Statement=\"L := TStringList.Create\"/><Execute Statement=\"L.LineBreak := DupeString('-', 1048576)\"/>"
         "<ForLoop Indexer='I' From='1' To='257'><Execute Statement=\"L.Add('')\"/></ForLoop>"
         "<r:Reporter.Information Text='L.Text'/>",
         "269484032"},
        {700 * MiB,
         "<Execute Statement=\"L := TStringList.Create\"/><Execute Statement=\"L.Add(DupeString('&quot;', 134217729))\"/>"
         "<r:Reporter.Information Text='L.CommaText'/>",
         "268435460"},
        {400 * MiB, "<r:Reporter.Information Text=\"ConcatExt(DupeString(',', 67108864), False, '', '', '', '', '', '')\"/>",
         "335544320"},
        {400 * MiB, "<r:Reporter.Information Text='EncodeDelphiString(DupeString(#31, 89478486))'/>", "268435458"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Body);
        ExpectLines(c.Budget, Declarations, c.Body, {}, "Out of memory",
                    std::string("The text would be ") + c.Length +
                        " characters long, more than the 268435456 (2^28) a text may hold.");
    }
}

// A 700 MB file under 512 MB, as a string list and as a document: each load
// is an EOutOfMemory its handler takes, and a small file loads after.
TEST_F(OutOfMemory, AFileLargerThanTheMemoryLeftIsAnErrorTheScriptHandles)
{
    const std::string big = Sparse("big.xml", 700 * MiB);
    const std::string small = Write("small.xml", "<r><e/><e/></r>");
    ExpectLines(512 * MiB,
                Declarations,
                "<Execute Statement='L := TStringList.Create'/><x:Document.Create Identifier='Doc'/>"
                "<TryExcept><Try><Execute Statement=\"L.LoadFromFile('" + big + "')\"/></Try>"
                "<Except><On Identifier='E' ClassType='EOutOfMemory'><r:Reporter.Information Text='E.Message'/></On>"
                "</Except></TryExcept>"
                "<TryExcept><Try><x:Document.LoadFromFile Document='Doc' Filename=\"'" + big + "'\"/></Try>"
                "<Except><On Identifier='E' ClassType='EOutOfMemory'><r:Reporter.Information Text='E.Message'/></On>"
                "</Except></TryExcept>"
                "<Execute Statement=\"L.LoadFromFile('" + small + "')\"/>"
                "<x:Document.LoadFromFile Document='Doc' Filename=\"'" + small + "'\"/>"
                "<r:Reporter.Information Text=\"L.Strings[0] + ' ' + Doc.xml\"/><Execute Statement='L.Free'/>",
                {"Out of memory", "Out of memory", "<r><e/><e/></r> <r><e/><e/></r>"});
}

// A file above the 1 GiB a load takes is refused before anything is read
// or allocated for it: within a budget far smaller, the list's load is
// EOutOfMemory and the document's load fails as a load does, the document
// never having seen the heap run out.
TEST_F(OutOfMemory, AFileAboveTheLoadBoundIsRefusedBeforeItIsRead)
{
    const std::string huge = Sparse("huge.xml", 3 * (uint64_t{1} << 30));
    ExpectLines(192 * MiB,
                Declarations,
                "<Execute Statement='L := TStringList.Create'/><x:Document.Create Identifier='Doc'/>"
                "<TryExcept><Try><Execute Statement=\"L.LoadFromFile('" + huge + "')\"/></Try>"
                "<Except><On Identifier='E' ClassType='Exception'>"
                "<r:Reporter.Information Text=\"E.ClassName + ': ' + E.Message\"/></On></Except></TryExcept>"
                "<TryExcept><Try><x:Document.LoadFromFile Document='Doc' Filename=\"'" + huge + "'\"/></Try>"
                "<Except><On Identifier='E' ClassType='Exception'>"
                "<r:Reporter.Information Text=\"E.ClassName + ': ' + E.Message\"/></On></Except></TryExcept>"
                "<Execute Statement='L.Free'/>",
                {"EOutOfMemory: Out of memory", "EXmlProcessItem: Error loading xml file \"" + huge + "\""});
}

// A document read from a stream whose tree outgrows the memory left: the
// parser's allocation fails, the load is an EOutOfMemory the handler takes,
// and the next document loads.
TEST_F(OutOfMemory, ADocumentLargerThanTheMemoryLeftIsAnErrorTheScriptHandles)
{
    std::string text = "<r>";
    for (int i = 0; i < 16; ++i) text += "<t>" + std::string(4 * MiB, 'x') + "</t>";
    text += "</r>";
    const std::string file = Write("text.xml", text);
    text.clear();
    ExpectLines(128 * MiB,
                Declarations,
                "<x:Document.Create Identifier='Doc'/>"
                "<Execute Statement=\"A := TStreamAdapter.Create(TFileStream.Create('" + file +
                    "', 0), TStreamOwnership.soOwned)\"/><Execute Statement='S := A.GetIStream'/>"
                "<TryExcept><Try><Execute Statement='B := Doc.load(S)'/></Try>"
                "<Except><On Identifier='E' ClassType='EOutOfMemory'><r:Reporter.Information Text='E.Message'/></On>"
                "</Except></TryExcept>"
                "<Execute Statement=\"B := Doc.loadXML('&lt;r>&lt;t>' + DupeString('y', 1000000) + '&lt;/t>&lt;/r>')\"/>"
                "<r:Reporter.Information Text=\"Format('%d characters', Length(Doc.text))\"/>",
                {"Out of memory", "1000000 characters"});
}

// A text of 130 KB whose document type gives its elements attribute
// defaults of 34,000 characters would hand the writer a thousand million
// characters: the SAX reader stops it at once, within 200 MiB, as the
// defaults pass ten times the bytes read.
TEST_F(OutOfMemory, AttributeDefaultsCannotBlowASaxParseUp)
{
    ExpectLines(200 * MiB,
                "<Variables><Variable Identifier='Writer' Type='IMXWriter'/><Variable Identifier='Reader' Type='ISAXXMLReader'/>"
                "<Variable Identifier='Answer' Type='Integer'/><Variable Identifier='S' Type='string'/></Variables>",
                "<Execute Statement=\"S := '&lt;!DOCTYPE r [&lt;!ATTLIST e a CDATA &quot;' + DupeString('x', 34000) +"
                " '&quot;>]>&lt;r>' + DupeString('&lt;e/>', 25000) + '&lt;/r>'\"/>"
                "<Execute Statement='Writer := CoMXXMLWriter60.Create'/><Execute Statement='Reader := CoSAXXMLReader60.Create'/>"
                "<Execute Statement='Answer := Reader.putContentHandler(Writer)'/>"
                "<Execute Statement='Answer := Reader.parse(S)'/><Execute Statement='S := Writer.output'/>"
                "<r:Reporter.Information Text=\"Format('%d', Answer)\"/>"
                "<r:Reporter.Information Condition='Length(S) &lt; 2000000' Text=\"'stopped early'\"/>",
                {"-1072896768", "stopped early"});
}

}  // namespace
