// Modules: the families that stand on large libraries are shared objects
// beside the executable, loaded the first time one of their functions is
// called. The program calls a module's functions through stubs generated at
// build time (tools/module-stubs.sh): each jumps through a slot that first
// leads here, where the module is opened and every slot filled; a module
// that cannot be opened turns every call into an EPackageError naming the
// module and what it lacks.
#pragma once
#include <cstddef>
#include <cstdint>

#include "Rtl/Exceptions.h"

namespace Rtl {

RTL_EXCEPTION(EPackageError, Exception)

inline constexpr UnicodeStringView SModuleNotLoaded = u"The module %s cannot be loaded: %s";

// One module's stubs, laid out by the generated code.
struct TModuleStubs {
    const char* FileName;         // beside the executable
    void** Slots;                 // one per stub: where each jumps
    const char* const* Symbols;   // the module's names of the stubs' targets
    size_t Count;
    void* Missing;                // what the slots lead to when the module is missing
    void* State;                  // ours: the loaded module or the reason it failed
};

// Opens the module now, unless it is open or failed already; false when it
// cannot be opened (Reason then says why).
bool LoadModule(TModuleStubs& Module, std::string* Reason = nullptr) noexcept;

}  // namespace Rtl

extern "C" {
// The stubs' slow path: the target of stub Index, the module opened first.
void* TlModuleResolve(Rtl::TModuleStubs* Module, uint32_t Index) noexcept;
// Where every stub of a module that cannot be opened leads.
[[noreturn]] void TlModuleMissing(Rtl::TModuleStubs* Module);
}
