// Loading ICU on first use: the internationalisation library, which brings
// the common one, opened by the names of the version the program was built
// against, and every entry point looked up at once.
#include "Rtl/Icu.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <unicode/uvernum.h>

namespace Rtl::Icu {

namespace {

#define RTL_ICU_TEXT(X) #X
// The argument is expanded first: the versioned name ICU's headers map it to.
#define RTL_ICU_NAME(X) RTL_ICU_TEXT(X)

constexpr const char* Library = "libicui18n.so." RTL_ICU_NAME(U_ICU_VERSION_MAJOR_NUM);

[[noreturn]] void Fail(const char* Reason) noexcept
{
    const std::string text = std::string("tessaloom: error while loading shared libraries: ") + Library + ": " +
                             (Reason ? Reason : "unknown reason") + "\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    std::_Exit(127);
}

TEntryPoints Load() noexcept
{
    void* handle = ::dlopen(Library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) Fail(::dlerror());
    TEntryPoints e{};
    // dlsym through the handle also searches the libraries it brought.
#define RTL_ICU_LOOKUP(Name)                                                          \
    e.Name = reinterpret_cast<decltype(e.Name)>(::dlsym(handle, RTL_ICU_NAME(Name))); \
    if (!e.Name) Fail(::dlerror());
    RTL_ICU_ENTRY_POINTS(RTL_ICU_LOOKUP)
#undef RTL_ICU_LOOKUP
    return e;
}

}  // namespace

const TEntryPoints& Entry() noexcept
{
    static const TEntryPoints entries = Load();
    return entries;
}

}  // namespace Rtl::Icu
