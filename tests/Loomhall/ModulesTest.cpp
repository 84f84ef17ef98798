// The families on large libraries are modules beside the program, opened on
// first use: a program that uses none opens none, and a module that cannot
// be opened makes the call that needed it raise an error naming it, which a
// script catches and goes on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ScriptRun.h"

namespace fs = std::filesystem;
using scriptrun::RunProgram;
using scriptrun::TRun;

namespace {

class Modules : public scriptrun::TFolderTest {
protected:
    std::string Script(const std::string& Body)
    {
        const fs::path file = Dir / "p.xml";
        std::ofstream(file) << "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling'"
                               " xmlns:r='urn:schemas-qel-quorling-report'>\n"
                            << Body << "</p:Program>\n";
        return "'" + file.string() + "' -Execute -CloseOnTerminate";
    }
};

const std::string CreatesAMessage = R"(<Variables><Variable Identifier='M' Type='TObject'/></Variables>
<Block>
  <TryExcept>
    <Try><Execute Statement='M := TIdMessage.Create(ObjNil)'/></Try>
    <Except>
      <On Identifier='E' ClassType='Exception'><r:Reporter.Information Text="'caught ' + E.ClassName + ': ' + E.Message"/></On>
    </Except>
  </TryExcept>
  <r:Reporter.Information Text="'went on'"/>
</Block>
)";

TEST_F(Modules, AProgramOpensOnlyTheModulesItUses)
{
    const std::string loaded = scriptrun::NoDisplay + " LD_DEBUG=files";
    TRun run = RunProgram(Dir, Script("<Block><r:Reporter.Information Text=\"'empty'\"/></Block>\n"), 240, loaded);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err.find("tessaloom-"), std::string::npos) << run.Err;
    run = RunProgram(Dir, Script(CreatesAMessage), 240, loaded);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Err.find("tessaloom-mail.so"), std::string::npos);
    EXPECT_EQ(run.Err.find("tessaloom-ado.so"), std::string::npos);
    EXPECT_EQ(run.Out, "went on\n");
}

TEST_F(Modules, AMissingModuleRaisesAnErrorTheScriptCatches)
{
    // The program beside every module but the mail module.
    const fs::path built = fs::path(TESSALOOM_EXE).parent_path(), bin = Dir / "bin";
    fs::create_directory(bin);
    std::error_code linked;
    fs::create_hard_link(TESSALOOM_EXE, bin / "tessaloom", linked);
    if (linked) fs::copy_file(TESSALOOM_EXE, bin / "tessaloom");
    for (const fs::directory_entry& entry : fs::directory_iterator(built)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("tessaloom-") && name.ends_with(".so") && name != "tessaloom-mail.so")
            fs::create_symlink(entry.path(), bin / name);
    }
    const TRun run = RunProgram(Dir, Script(CreatesAMessage), 240, scriptrun::NoDisplay, bin / "tessaloom");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "caught EPackageError: The module tessaloom-mail.so cannot be loaded: " + (bin / "tessaloom-mail.so").string() +
                           ": cannot open shared object file: No such file or directory\nwent on\n");
}

}  // namespace
