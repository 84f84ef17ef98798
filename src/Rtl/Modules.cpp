#include "Rtl/Modules.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <string>

#include "Rtl/Format.h"
#include "Rtl/Strings.h"

namespace Rtl {

namespace {

struct TModuleState {
    void* Handle = nullptr;
    std::string Error;
};

std::mutex& ModulesLock()
{
    static std::mutex lock;
    return lock;
}

std::string ExecutableDirectory()
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string path = n > 0 ? std::string(self, size_t(n)) : std::string();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

void FillSlots(TModuleStubs& Module, TModuleState& State)
{
    for (size_t i = 0; i < Module.Count; ++i) {
        void* target = State.Handle ? ::dlsym(State.Handle, Module.Symbols[i]) : nullptr;
        if (State.Handle && !target) {
            // A module of another build than the program's stubs.
            State.Error = std::string("undefined symbol ") + Module.Symbols[i];
            ::dlclose(State.Handle);
            State.Handle = nullptr;
            return FillSlots(Module, State);
        }
        std::atomic_ref<void*>(Module.Slots[i]).store(target ? target : Module.Missing, std::memory_order_release);
    }
}

}  // namespace

bool LoadModule(TModuleStubs& Module, std::string* Reason) noexcept
{
    std::lock_guard lock(ModulesLock());
    auto* state = static_cast<TModuleState*>(Module.State);
    if (!state) {
        state = new TModuleState;
        const std::string path = ExecutableDirectory() + "/" + Module.FileName;
        state->Handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!state->Handle) {
            const char* error = ::dlerror();
            state->Error = error ? error : "unknown error";
        }
        FillSlots(Module, *state);
        Module.State = state;
    }
    if (!state->Handle && Reason) *Reason = state->Error;
    return state->Handle != nullptr;
}

}  // namespace Rtl

void* TlModuleResolve(Rtl::TModuleStubs* Module, uint32_t Index) noexcept
{
    Rtl::LoadModule(*Module);
    return std::atomic_ref<void*>(Module->Slots[Index]).load(std::memory_order_acquire);
}

void TlModuleMissing(Rtl::TModuleStubs* Module)
{
    std::string reason;
    Rtl::LoadModule(*Module, &reason);
    Rtl::Raise<Rtl::EPackageError>(
        Rtl::Format(Rtl::SModuleNotLoaded, {Rtl::FromUtf8(Module->FileName), Rtl::FromUtf8(reason)}));
}
