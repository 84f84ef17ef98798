// The module loader with fake modules called through real stubs: a module
// lacking a function is never entered and every call of it raises, also
// when two threads make the first call; no module opens without the
// program's folder (not even from the current folder) nor one of another
// build; an opened module's slots are read-only.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "BuildPaths.h"
#include "Rtl/Modules.h"
#include "Rtl/Strings.h"
#include "Rtl/StringsTestSupport.h"
#include "Rtl/modules/Callers.h"
#include "support/Eventually.h"
#include "support/Raised.h"

// Only where the build makes modules.
#ifdef TL_FAKE_MODULES

namespace fs = std::filesystem;
using Rtl::EPackageError;
using TestSupport::RaisedMessage;

extern "C" Rtl::TModuleStubs tessaloom_fakelacking_so_module, tessaloom_fakenofolder_so_module,
    tessaloom_fakeother_so_module, tessaloom_fakewhole_so_module;

namespace {

// What the fake modules' constructors and destructors told.
std::atomic<int> OpenedLacking, OpenedNoFolder, OpenedOther, OpenedWhole, ClosedLacking;
// Slots leading into the lacking module while it was being closed.
std::atomic<int> SlotsIntoClosingModule;
// Threads that made their first call of the lacking module.
std::atomic<int> Callers;

}  // namespace

extern "C" void TlFakeModuleOpened(const char* Namespace)
{
    const std::string_view ns = Namespace;
    (ns == "FakeLacking" ? OpenedLacking : ns == "FakeNoFolder" ? OpenedNoFolder : ns == "FakeOther" ? OpenedOther : OpenedWhole)++;
}

extern "C" void TlFakeModuleClosing(const char* Namespace)
{
    if (std::string_view(Namespace) != "FakeLacking") return;
    ++ClosedLacking;
    // A slow close: the other thread makes its call meanwhile.
    TestSupport::Eventually([] { return Callers == 2; });
    const Rtl::TModuleStubs& stubs = tessaloom_fakelacking_so_module;
    for (size_t i = 0; i < stubs.Count; ++i) {
        Dl_info info;
        if (::dladdr(std::atomic_ref<void*>(stubs.Slots[i]).load(), &info) && info.dli_fname &&
            std::strstr(info.dli_fname, "tessaloom-fakelacking.so"))
            ++SlotsIntoClosingModule;
    }
}

namespace {

const fs::path Fakes = TL_FAKE_MODULES;

class Modules : public TestSupport::TempDirFixture {
protected:
    Modules() : TempDirFixture("modules") {}
    void TearDown() override
    {
        Rtl::SetProgramFileLink("/proc/self/exe");
        TempDirFixture::TearDown();
    }
    // The program's file as the loader finds it: a link to Program, which
    // need not exist.
    void ProgramAt(const fs::path& Program)
    {
        fs::create_symlink(Program, Top() / "exe");
        Rtl::SetProgramFileLink((Top() / "exe").string());
    }
    // The fake module Variant (a path under fake-modules) put into Folder.
    static void Put(const std::string& Variant, const fs::path& Folder)
    {
        fs::create_directories(Folder);
        fs::create_symlink(Fakes / Variant, Folder / fs::path(Variant).filename());
    }
    static bool Loaded(const fs::path& Module)
    {
        void* handle = ::dlopen(Module.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle) ::dlclose(handle);
        return handle != nullptr;
    }
    fs::path Top() const { return Dir; }
};

TEST_F(Modules, TheFolderComesFromTheProgramsFileAlone)
{
    fs::create_directories(Top() / "inst/lib/tessaloom");
    const struct {
        std::string Link;    // where the program's file is said to be; "" for no link at all
        std::string Folder;  // where modules open from
    } cases[] = {
        {(Top() / "build/tessaloom").string(), (Top() / "build").string() + "/"},               // a build tree
        {(Top() / "inst/bin/tessaloom").string(), (Top() / "inst/lib/tessaloom").string() + "/"},  // installed
        {"tessaloom", ""},  // a relative name says nothing
        {"", ""},           // no /proc
    };
    for (const auto& c : cases) {
        fs::remove(Top() / "exe");
        if (!c.Link.empty()) fs::create_symlink(c.Link, Top() / "exe");
        Rtl::SetProgramFileLink((Top() / "exe").string());
        EXPECT_EQ(Rtl::ModuleFolder(), c.Folder) << c.Link;
    }
}

TEST_F(Modules, ALackingFunctionLeavesTheModuleUnenteredAndEveryCallRaises)
{
    Put("lacking/tessaloom-fakelacking.so", Top() / "bin");
    ProgramAt(Top() / "bin/tessaloom");
    const std::u16string expected =
        u"The module tessaloom-fakelacking.so cannot be loaded: undefined symbol _ZN8Platform11FakeLacking2F5Ei";
    // Two threads make the first call at once, one through the last slot,
    // one through the first.
    std::atomic<bool> go = false;
    std::u16string raised[2];
    auto call = [&](int Thread, int Function) {
        while (!go) std::this_thread::yield();
        raised[Thread] = RaisedMessage<EPackageError>([&] {
            ++Callers;
            FakeLackingFunctions[Function](1);
        });
    };
    std::thread last(call, 0, 7), first(call, 1, 0);
    go = true;
    last.join();
    first.join();
    EXPECT_EQ(raised[0], expected);
    EXPECT_EQ(raised[1], expected);
    EXPECT_EQ(OpenedLacking, 1);
    EXPECT_EQ(ClosedLacking, 1);
    EXPECT_EQ(SlotsIntoClosingModule, 0);
    EXPECT_FALSE(Loaded(Top() / "bin/tessaloom-fakelacking.so"));
    for (int f = 0; f < 8; ++f) EXPECT_EQ(RaisedMessage<EPackageError>([&] { FakeLackingFunctions[f](1); }), expected) << f;
}

TEST_F(Modules, WithoutTheProgramsFolderNoModuleOpensNotEvenFromTheCurrentFolder)
{
    // The module planted in the current folder, and no /proc.
    Put("whole/tessaloom-fakenofolder.so", Dir);
    const fs::path before = fs::current_path();
    fs::current_path(Dir);
    Rtl::SetProgramFileLink((Top() / "proc/self/exe").string());
    const std::u16string raised = RaisedMessage<EPackageError>([] { FakeNoFolderFunctions[0](1); });
    fs::current_path(before);
    EXPECT_EQ(raised, u"The module tessaloom-fakenofolder.so cannot be loaded: the program's folder is unknown");
    EXPECT_EQ(OpenedNoFolder, 0);
    EXPECT_FALSE(Loaded(Top() / "tessaloom-fakenofolder.so"));
}

// The build-id of an ELF file, as readelf shows it.
std::string BuildIdOf(const fs::path& File)
{
    std::string id;
    if (FILE* pipe = ::popen(("readelf -n '" + File.string() + "'").c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, pipe))
            if (const char* at = std::strstr(line, "Build ID: ")) id.assign(at + 10, std::strcspn(at + 10, "\n"));
        ::pclose(pipe);
    }
    return id;
}

TEST_F(Modules, AModuleOfAnotherBuildIsRefusedBeforeItsCodeRuns)
{
    Put("other/tessaloom-fakeother.so", Top() / "bin");
    ProgramAt(Top() / "bin/tessaloom");
    const std::string other = BuildIdOf(Fakes / "other/tessaloom-fakeother.so"), ours = BuildIdOf(Fakes / "whole/tessaloom-fakeother.so");
    ASSERT_EQ(other.size(), 40u);
    ASSERT_EQ(ours.size(), 40u);
    ASSERT_NE(other, ours);
    EXPECT_EQ(RaisedMessage<EPackageError>([] { FakeOtherFunctions[2](1); }),
              Rtl::FromUtf8("The module tessaloom-fakeother.so cannot be loaded: " + (Top() / "bin/tessaloom-fakeother.so").string() +
                            " is build " + other + "; the program was built with build " + ours + " of it"));
    EXPECT_EQ(OpenedOther, 0);
    EXPECT_FALSE(Loaded(Top() / "bin/tessaloom-fakeother.so"));
}

// The permissions /proc/self/maps gives the page at Address ("rw-p" and the like).
std::string PagePermissions(const void* Address)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        unsigned long from = 0, to = 0;
        char permissions[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, permissions) == 3 && uintptr_t(Address) >= from &&
            uintptr_t(Address) < to)
            return permissions;
    }
    return {};
}

TEST_F(Modules, AnInstalledModuleOpensAndItsSlotsBecomeReadOnly)
{
    Put("whole/tessaloom-fakewhole.so", Top() / "usr/lib/tessaloom");
    ProgramAt(Top() / "usr/bin/tessaloom");
    void** slots = tessaloom_fakewhole_so_module.Slots;
    ASSERT_EQ(tessaloom_fakewhole_so_module.Count, 8u);
    EXPECT_EQ(PagePermissions(slots), "rw-p");
    for (int f = 0; f < 8; ++f) EXPECT_EQ(FakeWholeFunctions[f](7), 71 + f);
    EXPECT_EQ(OpenedWhole, 1);
    EXPECT_TRUE(Loaded(Top() / "usr/lib/tessaloom/tessaloom-fakewhole.so"));
    EXPECT_EQ(PagePermissions(slots), "r--p");
    EXPECT_EQ(PagePermissions(slots + 7), "r--p");
}

}  // namespace

#endif
