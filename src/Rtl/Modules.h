// Modules: the families that stand on large libraries are shared objects
// beside the executable (or in ../lib/tessaloom once installed), loaded the
// first time one of their functions is called. The program calls a
// module's functions through stubs generated at build time
// (tools/module-stubs.sh): each jumps through a slot that first leads here,
// where the module is checked, opened and every slot filled at once, then
// made read-only; a module that cannot be opened turns every call into an
// EPackageError naming the module and what it lacks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "Rtl/Exceptions.h"

namespace Rtl {

RTL_EXCEPTION(EPackageError, Exception)

inline constexpr UnicodeStringView SModuleNotLoaded = u"The module %s cannot be loaded: %s";

// One module's stubs, laid out by the generated code.
struct TModuleStubs {
    const char* FileName;         // in the module folder
    void** Slots;                 // one per stub: where each jumps
    size_t SlotsSize;             // bytes: the slots and their padding fill whole pages
    const char* const* Symbols;   // the module's names of the stubs' targets
    size_t Count;
    void* Missing;                // what the slots lead to when the module is missing
    void* State;                  // ours: the loaded module or the reason it failed
    const uint8_t* BuildId;       // the build-id of the module the stubs were made from
    size_t BuildIdSize;
};

// Opens the module now, unless it is open or failed already; false when it
// cannot be opened (Reason then says why).
bool LoadModule(TModuleStubs& Module, std::string* Reason = nullptr) noexcept;

// The folder modules are opened from, with a trailing "/": found from the
// program's own file, never from the current folder; ../lib/tessaloom from
// the program's folder when that exists (an installation), else the
// program's folder (a build tree). Empty when the program's folder is unknown.
std::string ModuleFolder();

// Tests: the symbolic link that names the program's file (/proc/self/exe).
void SetProgramFileLink(std::string Link);

}  // namespace Rtl

extern "C" {
// The stubs' slow path: the target of stub Index, the module opened first.
void* TlModuleResolve(Rtl::TModuleStubs* Module, uint32_t Index) noexcept;
// Where every stub of a module that cannot be opened leads.
[[noreturn]] void TlModuleMissing(Rtl::TModuleStubs* Module);
}
