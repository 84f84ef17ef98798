// The driver's calls are redirected in its own table of imported
// functions: only that library's calls change, and only once its slots
// are seen to hold SQLite's own functions.
#include "Platform/Ado/SqliteStatements.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Ado/SqliteGuard.h"

namespace Platform::Ado {

namespace {

struct TReal {
    decltype(&sqlite3_prepare_v2) Prepare = nullptr;
    decltype(&sqlite3_finalize) Finalize = nullptr;
    decltype(&sqlite3_reset) Reset = nullptr;
    decltype(&sqlite3_clear_bindings) ClearBindings = nullptr;
    decltype(&sqlite3_close) Close = nullptr;
    decltype(&sqlite3_close_v2) CloseV2 = nullptr;
} Real;

// A statement prepared from Sql on Db; its tail starts TailAt bytes in.
struct TKept {
    sqlite3* Db = nullptr;
    std::string Sql;
    size_t TailAt = 0;
    sqlite3_stmt* Stmt = nullptr;
};

// Idle statements kept at most per connection.
constexpr size_t MaxIdle = 32;

// Never destroyed: the driver may close a connection as the process ends.
struct TCache {
    std::mutex Lock;
    std::unordered_map<sqlite3_stmt*, TKept> Live;   // handed out; kept when finalized
    std::vector<TKept> Idle;                          // the newest last
};
TCache& Cache = *new TCache;
std::mutex& Lock = Cache.Lock;
std::unordered_map<sqlite3_stmt*, TKept>& Live = Cache.Live;
std::vector<TKept>& Idle = Cache.Idle;

int KeptPrepare(sqlite3* Db, const char* Sql, int Bytes, sqlite3_stmt** Stmt, const char** Tail)
{
    if (!Sql || !Stmt) return Real.Prepare(Db, Sql, Bytes, Stmt, Tail);
    const std::string_view text(Sql, Bytes < 0 ? std::strlen(Sql) : ::strnlen(Sql, static_cast<size_t>(Bytes)));
    {
        const std::lock_guard guard(Lock);
        for (auto it = Idle.rbegin(); it != Idle.rend(); ++it) {
            if (it->Db != Db || it->Sql != text) continue;
            TKept kept = std::move(*it);
            Idle.erase(std::next(it).base());
            *Stmt = kept.Stmt;
            if (Tail) *Tail = Sql + kept.TailAt;
            Live.insert_or_assign(kept.Stmt, std::move(kept));
            return SQLITE_OK;
        }
    }
    const int rc = Real.Prepare(Db, Sql, Bytes, Stmt, Tail);
    if (rc == SQLITE_OK && *Stmt && Tail && *Tail) {
        const std::lock_guard guard(Lock);
        Live.insert_or_assign(*Stmt, TKept{Db, std::string(text), static_cast<size_t>(*Tail - Sql), *Stmt});
    }
    return rc;
}

// SQLite's calls are made outside the lock: a connection busy on another
// thread holds them up, not the other connections.
int KeptFinalize(sqlite3_stmt* Stmt)
{
    TKept kept;
    sqlite3_stmt* evicted = nullptr;
    {
        const std::lock_guard guard(Lock);
        const auto found = Stmt ? Live.find(Stmt) : Live.end();
        if (found != Live.end()) {
            kept = std::move(found->second);
            Live.erase(found);
            // The oldest of the same connection gives way: another's may be closing.
            const auto same = [&](const TKept& k) { return k.Db == kept.Db; };
            if (static_cast<size_t>(std::count_if(Idle.begin(), Idle.end(), same)) >= MaxIdle) {
                const auto oldest = std::find_if(Idle.begin(), Idle.end(), same);
                evicted = oldest->Stmt;
                Idle.erase(oldest);
            }
        }
    }
    if (!kept.Stmt) return Real.Finalize(Stmt);
    if (evicted) Real.Finalize(evicted);
    // As finalizing would: the error of the last step, and the connection's message of it.
    const int rc = Real.Reset(Stmt);
    Real.ClearBindings(Stmt);
    const std::lock_guard guard(Lock);
    Idle.push_back(std::move(kept));
    return rc;
}

// Finalizes what Db keeps; its statements still handed out are finalized
// as they are.
void Forget(sqlite3* Db)
{
    std::vector<sqlite3_stmt*> idle;
    {
        const std::lock_guard guard(Lock);
        for (auto it = Idle.begin(); it != Idle.end();) {
            if (it->Db != Db) {
                ++it;
                continue;
            }
            idle.push_back(it->Stmt);
            it = Idle.erase(it);
        }
        for (auto it = Live.begin(); it != Live.end();) it = it->second.Db == Db ? Live.erase(it) : std::next(it);
    }
    for (sqlite3_stmt* stmt : idle) Real.Finalize(stmt);
}

int KeptClose(sqlite3* Db)
{
    Forget(Db);
    return Real.Close(Db);
}

int KeptCloseV2(sqlite3* Db)
{
    Forget(Db);
    return Real.CloseV2(Db);
}

bool FindReal()
{
    static const bool found = [] {
        void* library = SqliteLibrary();
        if (!library) return false;
        const auto find = [&](auto& Call, const char* Name) { return FindCall(library, Call, Name); };
        return find(Real.Prepare, "sqlite3_prepare_v2") && find(Real.Finalize, "sqlite3_finalize") &&
               find(Real.Reset, "sqlite3_reset") && find(Real.ClearBindings, "sqlite3_clear_bindings") &&
               find(Real.Close, "sqlite3_close") && find(Real.CloseV2, "sqlite3_close_v2");
    }();
    return found;
}

// Of 64-bit objects only.
#if defined(__x86_64__)
constexpr uint32_t JumpSlot = R_X86_64_JUMP_SLOT;
#elif defined(__aarch64__)
constexpr uint32_t JumpSlot = R_AARCH64_JUMP_SLOT;
#else
constexpr uint32_t JumpSlot = 0;
#endif

// The part of the object loaded at Base that is read-only after relocation.
struct TRelro {
    uintptr_t Base = 0, Begin = 0, End = 0;
};

// Writes Value into the slot At, which may lie in Relro.
bool WriteSlot(void** At, void* Value, const TRelro& Relro)
{
    const auto address = reinterpret_cast<uintptr_t>(At);
    if (address < Relro.Begin || address >= Relro.End) {
        __atomic_store_n(At, Value, __ATOMIC_SEQ_CST);
        return true;
    }
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    void* start = reinterpret_cast<void*>(address & ~(page - 1));
    if (::mprotect(start, page, PROT_READ | PROT_WRITE) != 0) return false;
    __atomic_store_n(At, Value, __ATOMIC_SEQ_CST);
    ::mprotect(start, page, PROT_READ);
    return true;
}

}  // namespace

bool KeepDriverStatements(const std::string& Path) noexcept
{
    if (JumpSlot == 0 || sizeof(void*) != 8 || Path.empty() || !FindReal()) return false;
    void* handle = ::dlopen(Path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) return false;
    link_map* map = nullptr;
    const bool mapped = ::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_addr != 0;
    // The driver manager holds the library while its connections live.
    ::dlclose(handle);
    if (!mapped) return false;
    const uintptr_t base = map->l_addr;
    // The loader may have relocated the addresses of the dynamic section.
    const auto at = [&](ElfW(Addr) Value) { return Value < base ? base + Value : Value; };
    const ElfW(Rela)* relocations = nullptr;
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    size_t size = 0;
    bool rela = true;
    for (const ElfW(Dyn)* d = map->l_ld; d && d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_JMPREL: relocations = reinterpret_cast<const ElfW(Rela)*>(at(d->d_un.d_ptr)); break;
        case DT_PLTRELSZ: size = d->d_un.d_val; break;
        case DT_PLTREL: rela = d->d_un.d_val == DT_RELA; break;
        case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(at(d->d_un.d_ptr)); break;
        case DT_STRTAB: names = reinterpret_cast<const char*>(at(d->d_un.d_ptr)); break;
        default: break;
        }
    }
    if (!relocations || !symbols || !names || !rela) return false;
    TRelro relro{base, 0, 0};
    dl_iterate_phdr(
        [](dl_phdr_info* Info, size_t, void* Data) {
            auto* r = static_cast<TRelro*>(Data);
            if (Info->dlpi_addr != r->Base) return 0;
            for (ElfW(Half) i = 0; i < Info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& header = Info->dlpi_phdr[i];
                if (header.p_type != PT_GNU_RELRO) continue;
                r->Begin = r->Base + header.p_vaddr;
                r->End = r->Begin + header.p_memsz;
            }
            return 1;
        },
        &relro);
    struct TRoute {
        const char* Name;
        void* Theirs;
        void* Ours;
    };
    // Finalizing and closing go through the cache before preparing does, so
    // that every statement the cache hands out comes back to it.
    const TRoute routes[] = {
        {"sqlite3_close", reinterpret_cast<void*>(Real.Close), reinterpret_cast<void*>(&KeptClose)},
        {"sqlite3_close_v2", reinterpret_cast<void*>(Real.CloseV2), reinterpret_cast<void*>(&KeptCloseV2)},
        {"sqlite3_finalize", reinterpret_cast<void*>(Real.Finalize), reinterpret_cast<void*>(&KeptFinalize)},
        {"sqlite3_prepare_v2", reinterpret_cast<void*>(Real.Prepare), reinterpret_cast<void*>(&KeptPrepare)},
    };
    const size_t count = size / sizeof(ElfW(Rela));
    // Each slot found, checked before any is changed: all or none are routed.
    void** slots[std::size(routes)] = {};
    for (size_t i = 0; i < count; ++i) {
        const ElfW(Rela)& r = relocations[i];
        if (ELF64_R_TYPE(r.r_info) != JumpSlot) continue;
        const char* name = names + symbols[ELF64_R_SYM(r.r_info)].st_name;
        // One that walks its connection's statements would find those kept.
        if (std::strcmp(name, "sqlite3_next_stmt") == 0) return false;
        for (size_t k = 0; k < std::size(routes); ++k) {
            if (std::strcmp(name, routes[k].Name) != 0) continue;
            void** slot = reinterpret_cast<void**>(base + r.r_offset);
            const void* now = __atomic_load_n(slot, __ATOMIC_SEQ_CST);
            if (now != routes[k].Theirs && now != routes[k].Ours) return false;
            slots[k] = slot;
        }
    }
    // A driver that never closes or finalizes what it prepares is left as it is.
    for (void** slot : slots)
        if (!slot) return false;
    for (size_t k = 0; k < std::size(routes); ++k) {
        if (__atomic_load_n(slots[k], __ATOMIC_SEQ_CST) == routes[k].Ours) continue;
        if (!WriteSlot(slots[k], routes[k].Ours, relro)) return false;
    }
    return true;
}

}  // namespace Platform::Ado
