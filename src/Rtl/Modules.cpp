#include "Rtl/Modules.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "Rtl/Format.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"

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

std::string& ProgramFileLink()
{
    static std::string link = "/proc/self/exe";
    return link;
}

// Closes a file descriptor when it goes.
struct TFd {
    int Fd;
    ~TFd()
    {
        if (Fd >= 0) ::close(Fd);
    }
};

bool ReadAt(int Fd, void* Buffer, size_t Size, uint64_t Offset)
{
    return Offset <= uint64_t(INT64_MAX) && ::pread(Fd, Buffer, Size, off_t(Offset)) == ssize_t(Size);
}

// The GNU build-id note of the ELF file Fd, read from its program headers;
// empty when it has none or is no ELF file of this machine's class.
std::string ReadBuildId(int Fd)
{
    ElfW(Ehdr) header;
    if (!ReadAt(Fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
        header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum > 256)
        return {};
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (!ReadAt(Fd, segments.data(), segments.size() * sizeof(ElfW(Phdr)), header.e_phoff)) return {};
    for (const ElfW(Phdr)& segment : segments) {
        if (segment.p_type != PT_NOTE || segment.p_filesz > 65536) continue;
        std::vector<unsigned char> notes(segment.p_filesz);
        if (!ReadAt(Fd, notes.data(), notes.size(), segment.p_offset)) continue;
        for (size_t at = 0; notes.size() - at >= sizeof(ElfW(Nhdr));) {
            ElfW(Nhdr) note;
            std::memcpy(&note, notes.data() + at, sizeof note);
            const size_t name = at + sizeof note, nameSize = (size_t(note.n_namesz) + 3) & ~size_t(3),
                         descSize = (size_t(note.n_descsz) + 3) & ~size_t(3);
            if (nameSize > notes.size() - name || descSize > notes.size() - name - nameSize) break;
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(notes.data() + name, "GNU", 4) == 0)
                return std::string(reinterpret_cast<const char*>(notes.data()) + name + nameSize, note.n_descsz);
            at = name + nameSize + descSize;
        }
    }
    return {};
}

std::string Hex(std::string_view Bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char b : Bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Opens the module after checking that it is the build its stubs were made
// from: before dlopen, which runs its constructors.
void* OpenModule(const TModuleStubs& Module, std::string& Error)
{
    const std::string folder = ModuleFolder();
    if (folder.empty()) {
        Error = "the program's folder is unknown";
        return nullptr;
    }
    const std::string path = folder + Module.FileName;
    // Non-blocking, so that a FIFO in its place cannot stall the open.
    const TFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    struct stat info;
    if (file.Fd < 0 || ::fstat(file.Fd, &info) != 0) {
        Error = path + ": cannot open shared object file: " + std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        Error = path + ": not a regular file";
        return nullptr;
    }
    const std::string found = ReadBuildId(file.Fd);
    const std::string_view wanted(reinterpret_cast<const char*>(Module.BuildId), Module.BuildIdSize);
    if (found != wanted) {
        Error = path + (found.empty() ? " carries no build identity" : " is build " + Hex(found)) +
                "; the program was built with build " + Hex(wanted) + " of it";
        return nullptr;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = ::dlerror();
        Error = error ? error : "unknown error";
    }
    return handle;
}

// Points every slot at its target, or all of them at Missing, then makes
// the slots read-only. Nothing in the module is reachable before all of it
// is, so a failed module was never entered when it is closed.
void Publish(TModuleStubs& Module, const std::vector<void*>& Targets)
{
    for (size_t i = 0; i < Module.Count; ++i)
        std::atomic_ref<void*>(Module.Slots[i]).store(Targets.empty() ? Module.Missing : Targets[i], std::memory_order_release);
    // The generated code gives the slots pages of their own (of 4 KiB): never
    // protect a neighbour where the system's pages are larger.
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    if (uintptr_t(Module.Slots) % page == 0 && Module.SlotsSize % page == 0 && Module.SlotsSize > 0)
        ::mprotect(Module.Slots, Module.SlotsSize, PROT_READ);
}

}  // namespace

std::string ModuleFolder()
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink(ProgramFileLink().c_str(), self, sizeof self);
    if (n <= 0 || n >= ssize_t(sizeof self) || self[0] != '/') return {};
    std::string folder(self, size_t(n));
    folder.erase(folder.rfind('/') + 1);
    std::string installed = folder.substr(0, folder.size() > 1 ? folder.rfind('/', folder.size() - 2) + 1 : 1);
    installed += "lib/tessaloom/";
    struct stat info;
    return ::stat(installed.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? installed : folder;
}

void SetProgramFileLink(std::string Link)
{
    std::lock_guard lock(ModulesLock());
    ProgramFileLink() = std::move(Link);
}

bool LoadModule(TModuleStubs& Module, std::string* Reason) noexcept
{
    std::lock_guard lock(ModulesLock());
    auto* state = static_cast<TModuleState*>(Module.State);
    if (!state) {
        state = new TModuleState;
        state->Handle = OpenModule(Module, state->Error);
        std::vector<void*> targets;
        for (size_t i = 0; state->Handle && i < Module.Count; ++i) {
            targets.push_back(::dlsym(state->Handle, Module.Symbols[i]));
            if (!targets.back()) {
                // A damaged file: the right build-id, a name missing.
                state->Error = std::string("undefined symbol ") + Module.Symbols[i];
                ::dlclose(state->Handle);
                state->Handle = nullptr;
                targets.clear();
            }
        }
        Publish(Module, targets);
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
        Rtl::Format(Rtl::SModuleNotLoaded, {Rtl::FromOsText(Module->FileName), Rtl::FromUtf8(reason)}));
}
