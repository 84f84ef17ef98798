// libFuzzer target: loads arbitrary bytes as a program file with the script
// loader, one loader for all inputs as the program keeps one. Library imports
// resolve against an empty scratch folder, and the library service refuses
// every path outside it and anything there that is not a regular file, so
// that no input reaches devices, FIFOs or the user's files. The loaded
// program is not run. A load error raised by design is expected; any other
// escape aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "LoaderWorld.h"
#include "Rtl/Exceptions.h"
#include "Rtl/SystemNames.h"

using namespace Quorl;

namespace {

struct TWorld : fuzzworld::TLoaderWorld {
    std::filesystem::path LibraryDir = fuzzworld::MakeScratch("scriptloadfuzz-libXXXXXX");
    std::filesystem::path ProgramDir = fuzzworld::MakeScratch("scriptloadfuzz-prgXXXXXX");
    std::filesystem::path ProgramFile = ProgramDir / "program.xml";

    TWorld() : TLoaderWorld(false, nullptr)
    {
        Loader->LibraryManagmentServices().SetLibraryFileFilter([this](const Rtl::UnicodeString& FullName) {
            Refuse(FullName);
        });
    }

    // Raises unless FullName is a regular file inside the library folder.
    void Refuse(const Rtl::UnicodeString& FullName) const
    {
        std::error_code ec;
        std::string name;
        const bool named = Rtl::ToSystemName(FullName, name) == 0;
        const auto path = std::filesystem::weakly_canonical(name, ec);
        const std::string inside = LibraryDir.string() + "/";
        struct stat info;
        const bool allowed = named && !ec && path.string().compare(0, inside.size(), inside) == 0 &&
                             (::lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode));
        if (!allowed) Rtl::Raise<Rtl::Exception>(u"refused by the fuzzer");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    TWorld& world = fuzzworld::World<TWorld>();
    {
        std::ofstream file(world.ProgramFile, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
    }
    TProgramOutput output;
    try {
        world.Loader->Load(Rtl::FromUtf8(world.ProgramFile.string()), Rtl::FromUtf8(world.LibraryDir.string()), output);
    } catch (const Rtl::ERaise&) {
        // A load error: expected.
    }
    return 0;
}
