// The build's guards for modules, run as the build runs them: the check
// that refuses a noexcept function behind a stub, the exports list that
// refuses a call from one module into another, and the configuration that
// links the families into the programs on a processor without stubs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "BuildPaths.h"
#include "Rtl/StringsTestSupport.h"
#include "support/ReadFile.h"

// Only where the build makes modules.
#ifdef TL_FAKE_MODULES

namespace fs = std::filesystem;
using TestSupport::ReadFile;

namespace {

const std::string Source = TL_SOURCE_DIR, Fakes = TL_FAKE_MODULES;

class ModuleTools : public TestSupport::TempDirFixture {
protected:
    ModuleTools() : TempDirFixture("module-tools") {}
    // Runs a shell command; answers its exit status, its output in Output.
    int Run(const std::string& Command)
    {
        const int raw = std::system((Command + " > '" + (Top() / "output").string() + "' 2>&1").c_str());
        Output = ReadFile(Top() / "output");
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    // The noexcept check of the module's stubs, made and compiled.
    int CheckNothrow(const std::string& Module, const std::string& Callers)
    {
        const std::string stubs = (Top() / "stubs.S").string(), check = (Top() / "check.cpp").string();
        return Run("sh " + Source + "/tools/module-stubs.sh " + Module + " " + stubs + " " + Callers + " && sh " + Source +
                   "/tools/module-nothrow.sh " + stubs + " " + check + " Rtl/modules/FakeModule.h && " TL_CXX
                   " -std=c++20 -fsyntax-only -fno-access-control -I" + Source + "/tests " + check);
    }
    fs::path Top() const { return Dir; }
    std::string Output;
};

TEST_F(ModuleTools, ANoexceptFunctionBehindAStubFailsTheBuild)
{
    EXPECT_NE(CheckNothrow(Fakes + "/refused/tessaloom-fakenothrow.so", TL_REFUSED_CALLERS), 0);
    EXPECT_NE(Output.find("Platform::FakeNothrow::Quiet() is called through a module stub, which raises when the module "
                          "is missing: it must not be noexcept"),
              std::string::npos)
        << Output;
    EXPECT_EQ(Output.find("Loud"), std::string::npos) << Output;
    // Eight functions that may raise pass.
    EXPECT_EQ(CheckNothrow(Fakes + "/whole/tessaloom-fakewhole.so", TL_FAKE_CALLERS), 0) << Output;
    EXPECT_EQ(Output, "");
}

TEST_F(ModuleTools, ACallFromOneModuleIntoAnotherFailsTheBuild)
{
    const std::string list = (Top() / "exports.list").string(), a = Fakes + "/refused/tessaloom-fakecrossa.so",
                      b = Fakes + "/refused/tessaloom-fakecrossb.so";
    const std::string exports = "sh " + Source + "/tools/module-exports.sh " + list + " ";
    EXPECT_EQ(Run(exports + a + " " + b + " -- " TL_REFUSED_CALLERS), 1);
    EXPECT_NE(Output.find("module-exports.sh: tessaloom-fakecrossa.so calls Platform::FakeCrossB::Answer(), which only "
                          "tessaloom-fakecrossb.so defines"),
              std::string::npos)
        << Output;
    EXPECT_FALSE(fs::exists(list));
    // Each alone is no fault of the list's.
    EXPECT_EQ(Run(exports + b + " -- " TL_REFUSED_CALLERS), 0) << Output;
    EXPECT_TRUE(fs::exists(list));
}

TEST_F(ModuleTools, AProcessorWithoutStubsLinksTheFamiliesIntoThePrograms)
{
    // Configuring alone: quick, and enough to see what would be built.
    const fs::path build = Top() / "build";
    ASSERT_EQ(Run("'" TL_CMAKE "' -S " + Source + " -B " + build.string() +
                  " -G Ninja -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64 -DTL_TESTS=OFF"),
              0)
        << Output;
    EXPECT_NE(Output.find("No module stubs for aarch64: the families link into the programs"), std::string::npos) << Output;
    const std::string ninja = ReadFile(build / "build.ninja");
    EXPECT_EQ(ninja.find("module-stubs"), std::string::npos);
    EXPECT_EQ(ninja.find("tessaloom-msxml.so"), std::string::npos);
    // The program's link names the family's library.
    const size_t link = ninja.find("\nbuild tessaloom:");
    ASSERT_NE(link, std::string::npos);
    EXPECT_NE(ninja.substr(link, ninja.find("\nbuild ", link + 1) - link).find("libPlatform_Msxml.a"), std::string::npos);
}

}  // namespace

#endif
