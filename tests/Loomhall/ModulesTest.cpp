// The families on large libraries are modules beside the program, opened on
// first use: a program that uses none opens none, a script of one family
// opens that family's module alone, and a module that cannot be opened
// makes the call that needed it raise an error naming it, which a script
// catches and goes on. Installed into a prefix, the program finds its
// modules there.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "ScriptRun.h"

namespace fs = std::filesystem;
using scriptrun::ReadFile;
using scriptrun::RunProgram;
using scriptrun::TRun;

namespace {

class Modules : public scriptrun::TFolderTest {
protected:
    std::string Script(const std::string& Body)
    {
        const fs::path file = Dir / "p.xml";
        std::ofstream(file) << "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling'"
                               " xmlns:r='urn:schemas-qel-quorling-report' xmlns:s='urn:schemas-qel-quorling-sysutils'"
                               " xmlns:g='urn:schemas-qel-quorling-registry' xmlns:w='urn:schemas-qel-quorling-windowsfirewall'>\n"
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

// The modules LD_DEBUG=files saw opened.
std::set<std::string> ModulesOpened(const std::string& Trace)
{
    std::set<std::string> opened;
    const std::regex file(R"(file=\S*/(tessaloom-[a-z0-9]+\.so))");
    for (std::sregex_iterator m(Trace.begin(), Trace.end(), file), end; m != end; ++m) opened.insert((*m)[1]);
    return opened;
}

// A script of each family, which may fail where the machine lacks what the
// family drives (a display, a service manager) but opens its module.
TEST_F(Modules, EachFamilyOpensItsOwnModuleAlone)
{
    const struct {
        std::string Module, Variables, Commands;
    } families[] = {
        {"ado", "<Variable Identifier='C' Type='Connection'/>", "<Execute Statement='C := CoConnection.Create'/>"},
        {"firewall", "<Variable Identifier='R' Type='Integer'/>", "<w:Rules.GetByName Name=\"'none'\" ReturnValue='R'/>"},
        {"mail", "<Variable Identifier='M' Type='TObject'/>", "<Execute Statement='M := TIdMessage.Create(ObjNil)'/>"},
        {"msxml", "<Variable Identifier='D' Type='IInterface'/>", "<Execute Statement='D := CoDOMDocument60.Create'/>"},
        {"registry", "<Variable Identifier='R' Type='Integer'/>",
         "<g:OpenRootKey Root='HKEY_CURRENT_USER' Flags='READ' ReturnIdentifier='R'/>"},
        {"services", "", "<s:ServiceManager.ConnectBlock Handle='H'/>"},
        {"svn", "<Variable Identifier='W' Type='ISubWCRev'/>", "<Execute Statement='W := CoSubWCRev.Create'/>"},
        {"volumes", "<Variable Identifier='N' Type='Integer' Init='0'/>",
         "<s:Volume.Iterate VolumeInfo='V'><Execute Statement='N := N + 1'/></s:Volume.Iterate>"},
        {"x11", "<Variable Identifier='B' Type='Boolean'/>", "<Execute Statement='B := IsWindowVisible(1)'/>"},
    };
    for (const auto& f : families) {
        SCOPED_TRACE(f.Module);
        const TRun run = RunProgram(Dir, Script("<Variables>" + f.Variables + "</Variables><Block><TryExcept><Try>" + f.Commands +
                                                "</Try><Except><Otherwise/></Except></TryExcept>"
                                                "<r:Reporter.Information Text=\"'went on'\"/></Block>\n"),
                                    240, scriptrun::NoDisplay + " LD_DEBUG=files");
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(run.Out, "went on\n");
        EXPECT_EQ(ModulesOpened(run.Err), std::set<std::string>{"tessaloom-" + f.Module + ".so"});
    }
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

// cmake --install into a prefix: the programs in bin, every module the
// build made in lib/tessaloom, the documents and examples in
// share/doc/tessaloom; an example run from there, started elsewhere, opens
// the prefix's module and does what it does from the build tree.
TEST_F(Modules, AnInstalledProgramRunsAnExampleWithTheModulesOfItsPrefix)
{
    const fs::path build = fs::path(TESSALOOM_EXE).parent_path(), prefix = Dir / "prefix", doc = prefix / "share/doc/tessaloom";
    ASSERT_EQ(std::system(("'" TL_CMAKE "' --install '" + build.string() + "' --prefix '" + prefix.string() + "' > '" +
                           (Dir / "install.txt").string() + "'")
                              .c_str()),
              0)
        << ReadFile(Dir / "install.txt");
    for (const fs::path& file : {prefix / "bin/tessaloom", prefix / "bin/tessaloom-window", doc / "README.md",
                                 doc / "docs/guide/README.md", doc / "docs/reference/README.md", doc / "examples/xml.xml"})
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    // Every link of the installed pages to a file, "](target#anchor)",
    // leads to an installed one.
    int links = 0;
    for (const fs::directory_entry& page : fs::recursive_directory_iterator(doc)) {
        if (page.path().extension() != ".md") continue;
        const std::string text = ReadFile(page.path());
        for (size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
            const size_t end = text.find_first_of(")# \n", at + 2);
            const std::string target = text.substr(at + 2, end == std::string::npos ? end : end - at - 2);
            if (target.empty() || target.find("://") != std::string::npos) continue;
            ++links;
            EXPECT_TRUE(fs::exists(page.path().parent_path() / target))
                << fs::relative(page.path(), doc).string() << " links to " << target;
        }
    }
    EXPECT_GT(links, 100);
    const auto modulesIn = [](const fs::path& Folder) {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(Folder)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("tessaloom-") && name.ends_with(".so")) names.insert(name);
        }
        return names;
    };
    EXPECT_TRUE(modulesIn(build).contains("tessaloom-services.so"));
    EXPECT_EQ(modulesIn(prefix / "lib/tessaloom"), modulesIn(build));
    const std::string arguments = "'" + (doc / "examples/xml.xml").string() + "' -Execute -CloseOnTerminate";
    const TRun installed = RunProgram(Dir, arguments, 240, scriptrun::NoDisplay + " LD_DEBUG=files", prefix / "bin/tessaloom");
    ASSERT_EQ(installed.Status, 0) << installed.Err;
    EXPECT_NE(installed.Err.find("file=" + (prefix / "lib/tessaloom/tessaloom-msxml.so").string()), std::string::npos);
    EXPECT_EQ(ModulesOpened(installed.Err), std::set<std::string>{"tessaloom-msxml.so"});
    const TRun built = RunProgram(Dir, arguments);
    ASSERT_EQ(built.Status, 0) << built.Err;
    EXPECT_EQ(installed.Out, built.Out);
    EXPECT_NE(installed.Out, "");
}

}  // namespace
