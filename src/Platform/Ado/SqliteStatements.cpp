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
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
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
    decltype(&sqlite3_step) Step = nullptr;
    decltype(&sqlite3_errmsg) Errmsg = nullptr;
    decltype(&sqlite3_errcode) Errcode = nullptr;
    decltype(&sqlite3_column_count) ColumnCount = nullptr;
    decltype(&sqlite3_column_name) ColumnName = nullptr;
    decltype(&sqlite3_column_decltype) ColumnDecltype = nullptr;
    decltype(&sqlite3_db_handle) DbHandle = nullptr;
    decltype(&sqlite3_stmt_status) StmtStatus = nullptr;
    decltype(&sqlite3_sql) Sql = nullptr;
    decltype(&sqlite3_expanded_sql) ExpandedSql = nullptr;
    decltype(&sqlite3_free) Free = nullptr;
    decltype(&sqlite3_db_name) DbName = nullptr;   // nil before SQLite 3.39: main alone is looked at
} Real;

// A statement prepared from Sql on Db; its tail starts TailAt bytes in.
// One with result columns was prepared in the schema epoch Epoch of its
// connection.
struct TKept {
    sqlite3* Db = nullptr;
    std::string Sql;
    size_t TailAt = 0;
    sqlite3_stmt* Stmt = nullptr;
    bool Columns = false;
    uint64_t Epoch = 0;
};

// The statement of a connection that reads the schema cookie of each of
// its databases, the databases it names, and the connection's schema
// epoch, which moves on whenever one of those schemas changed.
struct TProbe {
    sqlite3_stmt* Stmt = nullptr;
    std::string Databases;
    uint64_t Epoch = 0;
};

// The result columns of a statement handed out, as the driver read them
// before its first step.
struct TShape {
    sqlite3* Db = nullptr;
    std::string Columns;
};

// Idle statements kept at most per connection.
constexpr size_t MaxIdle = 32;

// What a statement handed out does as it runs, as the authorizer saw it
// prepared.
enum TMark : unsigned {
    RunExpanded = 1,      // runs with its values written into its text
    RewritesSchema = 2,   // has the kept queries of its connection prepared anew
};

// Never destroyed: the driver may close a connection as the process ends.
struct TCache {
    std::mutex Lock;
    std::unordered_map<sqlite3_stmt*, TKept> Live;   // handed out; kept when finalized
    std::vector<TKept> Idle;                          // the newest last
    std::unordered_map<sqlite3_stmt*, TShape> Shapes;
    std::unordered_map<sqlite3*, TProbe> Probes;
    std::unordered_map<sqlite3_stmt*, unsigned> Marks;
    std::atomic<size_t> Marked{0};   // Marks' size, for a look without the lock
};
TCache& Cache = *new TCache;
std::mutex& Lock = Cache.Lock;
std::unordered_map<sqlite3_stmt*, TKept>& Live = Cache.Live;
std::vector<TKept>& Idle = Cache.Idle;

// The failure a step of this thread made up, for the driver's next look at
// the connection's error.
struct TRefusal {
    sqlite3* Db = nullptr;
    int Code = SQLITE_OK;
    std::string Message;
    sqlite3_stmt* Stmt = nullptr;   // whose step failed
};
thread_local TRefusal Refusal;

// The statement this thread prepares through the cache: the marks the
// authorizer gives it.
struct TPreparing {
    bool Active = false;
    unsigned Marks = 0;
};
thread_local TPreparing Preparing;

// Prepares as the driver asked, noting what the authorizer marks.
int PrepareMarked(sqlite3* Db, const char* Sql, int Bytes, sqlite3_stmt** Stmt, const char** Tail)
{
    Preparing = {true, 0};
    const int rc = Real.Prepare(Db, Sql, Bytes, Stmt, Tail);
    const unsigned marks = std::exchange(Preparing, {}).Marks;
    if (rc == SQLITE_OK && *Stmt && marks) {
        const std::lock_guard guard(Lock);
        Cache.Marks.insert_or_assign(*Stmt, marks);
        Cache.Marked = Cache.Marks.size();
    }
    return rc;
}

// Stmt's marks (none for most: no lock is taken then).
unsigned MarksOf(sqlite3_stmt* Stmt)
{
    if (Cache.Marked.load(std::memory_order_relaxed) == 0) return 0;
    const std::lock_guard guard(Lock);
    const auto found = Cache.Marks.find(Stmt);
    return found == Cache.Marks.end() ? 0 : found->second;
}

// Finalizes Stmt, a statement handed out, for good.
int FinalizeNow(sqlite3_stmt* Stmt)
{
    if (Cache.Marked.load(std::memory_order_relaxed) != 0) {
        const std::lock_guard guard(Lock);
        Cache.Marks.erase(Stmt);
        Cache.Marked = Cache.Marks.size();
    }
    return Real.Finalize(Stmt);
}

// Moves Db's schema epoch on: no query kept on it is handed out again.
void MoveEpochOn(sqlite3* Db)
{
    const std::lock_guard guard(Lock);
    ++Cache.Probes[Db].Epoch;
}

void ForgetRefusal(sqlite3* Db) noexcept
{
    if (Refusal.Db == Db) Refusal = {};
}

// The count, names and declared types of Stmt's result columns, one text.
std::string ShapeOf(sqlite3_stmt* Stmt)
{
    const int count = Real.ColumnCount(Stmt);
    std::string shape = std::to_string(count);
    for (int i = 0; i < count; ++i) {
        const char* name = Real.ColumnName(Stmt, i);
        const char* type = Real.ColumnDecltype(Stmt, i);
        shape += '\n';
        shape += name ? name : "";
        shape += '\t';
        shape += type ? type : "";
    }
    return shape;
}

// Where the guard refused a file for what just failed on Db: the
// connection's error says which file and why, for the driver's next look.
void Explain(sqlite3* Db)
{
    const std::string why = NotedRefusal();
    if (why.empty()) return;
    const char* said = Real.Errmsg(Db);
    Refusal = {Db, Real.Errcode(Db), std::string(said ? said : "") + " (" + why + ")", nullptr};
}

// Shape as a person reads it: "a INTEGER, b TEXT".
std::string ShownShape(const std::string& Shape)
{
    std::string shown;
    for (size_t at = Shape.find('\n'); at != std::string::npos;) {
        const size_t next = Shape.find('\n', at + 1);
        std::string column = Shape.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        std::replace(column.begin(), column.end(), '\t', ' ');
        while (column.ends_with(' ')) column.pop_back();
        shown += (shown.empty() ? "" : ", ") + column;
        at = next;
    }
    return shown;
}

// Db's databases, quoted, one a line.
std::string Databases(sqlite3* Db)
{
    if (!Real.DbName) return "\"main\"\n\"temp\"\n";
    std::string names;
    for (int i = 0;; ++i) {
        const char* name = Real.DbName(Db, i);
        if (!name) break;
        names += '"';
        for (const char* c = name; *c; ++c) names += *c == '"' ? std::string("\"\"") : std::string(1, *c);
        names += "\"\n";
    }
    return names;
}

// Has Db read its schema anew where another connection changed it since
// Db last read it, and answers in Changed whether a schema of its
// databases changed since the last look (the connection's own changes, a
// database attached or detached, statements expired among them), and in
// Epoch the connection's schema epoch, which then moved on. SQLite checks
// a database's schema cookie only as a statement steps; the probe's step
// does, and where the cookie moved on, it drops what Db holds of that
// schema, so that the next statement prepared reads it anew, and prepares
// the probe again. A failure (a database locked, a statement cut off) is
// the connection's error for the driver's next look.
int CheckSchema(sqlite3* Db, bool& Changed, uint64_t& Epoch)
{
    Changed = false;
    const std::string databases = Databases(Db);
    TProbe probe;
    {
        const std::lock_guard guard(Lock);
        if (auto node = Cache.Probes.extract(Db)) probe = std::move(node.mapped());
    }
    if (probe.Stmt && probe.Databases != databases) {
        Real.Finalize(probe.Stmt);
        probe.Stmt = nullptr;
    }
    int rc = SQLITE_OK;
    if (!probe.Stmt) {
        Changed = true;
        std::string text;
        for (size_t at = 0; at < databases.size();) {
            const size_t end = databases.find('\n', at);
            text += (text.empty() ? "SELECT 1 FROM " : " UNION ALL SELECT 1 FROM ") + databases.substr(at, end - at) +
                    ".sqlite_master WHERE 0";
            at = end + 1;
        }
        rc = Real.Prepare(Db, text.c_str(), -1, &probe.Stmt, nullptr);
        probe.Databases = databases;
    }
    if (rc == SQLITE_OK && probe.Stmt) {
        rc = Real.Step(probe.Stmt);
        if (rc == SQLITE_DONE || rc == SQLITE_ROW) rc = SQLITE_OK;
        if (Real.StmtStatus(probe.Stmt, SQLITE_STMTSTATUS_REPREPARE, 1) != 0) Changed = true;
        Real.Reset(probe.Stmt);
    }
    if (Changed) ++probe.Epoch;
    Epoch = probe.Epoch;
    if (rc != SQLITE_OK) {
        Refusal = {Db, rc, Real.Errmsg(Db), nullptr};
        Explain(Db);
    }
    // The epoch stays with the connection, with or without a probe.
    const std::lock_guard guard(Lock);
    Cache.Probes.insert_or_assign(Db, std::move(probe));
    return rc;
}

// Stmt, with result columns, handed to the driver: its columns are noted
// for KeptStep.
void Watch(sqlite3* Db, sqlite3_stmt* Stmt)
{
    Real.StmtStatus(Stmt, SQLITE_STMTSTATUS_REPREPARE, 1);
    TShape shape{Db, ShapeOf(Stmt)};
    const std::lock_guard guard(Lock);
    Cache.Shapes.insert_or_assign(Stmt, std::move(shape));
}

// The driver reads a statement's result columns as it prepares it and
// SQLite compiles it again only at its first step: a statement with result
// columns is handed out only once the connection has read its schema anew
// where another connection changed it, a kept one only while no schema of
// its connection changed since it was prepared, and its columns are noted
// for KeptStep. A statement without result columns has no shape to change:
// SQLite compiles it again by itself.
int KeptPrepare(sqlite3* Db, const char* Sql, int Bytes, sqlite3_stmt** Stmt, const char** Tail)
{
    if (!Sql || !Stmt) return Real.Prepare(Db, Sql, Bytes, Stmt, Tail);
    ForgetRefusal(Db);
    TakeRefusedSideFiles();
    const std::string_view text(Sql, Bytes < 0 ? std::strlen(Sql) : ::strnlen(Sql, static_cast<size_t>(Bytes)));
    TKept kept;
    {
        const std::lock_guard guard(Lock);
        for (auto it = Idle.rbegin(); it != Idle.rend(); ++it) {
            if (it->Db != Db || it->Sql != text) continue;
            kept = std::move(*it);
            Idle.erase(std::next(it).base());
            break;
        }
    }
    bool checked = false, changed = false;
    uint64_t epoch = 0;
    if (kept.Stmt && kept.Columns) {
        const int rc = CheckSchema(Db, changed, epoch);
        checked = true;
        if (rc != SQLITE_OK || kept.Epoch != epoch) FinalizeNow(std::exchange(kept.Stmt, nullptr));
        if (rc != SQLITE_OK) {
            *Stmt = nullptr;
            return rc;
        }
    }
    if (kept.Stmt) {
        *Stmt = kept.Stmt;
        if (Tail) *Tail = Sql + kept.TailAt;
        if (kept.Columns) Watch(Db, kept.Stmt);
        const std::lock_guard guard(Lock);
        Live.insert_or_assign(kept.Stmt, std::move(kept));
        return SQLITE_OK;
    }
    int rc = PrepareMarked(Db, Sql, Bytes, Stmt, Tail);
    if (rc != SQLITE_OK) Explain(Db);
    if (rc != SQLITE_OK || !*Stmt) return rc;
    const bool columns = Real.ColumnCount(*Stmt) > 0;
    if (columns) {
        // Prepared before the look: prepared again where the schema had changed.
        if (!checked) {
            if (const int looked = CheckSchema(Db, changed, epoch); looked != SQLITE_OK) {
                FinalizeNow(*Stmt);
                *Stmt = nullptr;
                return looked;
            }
            if (changed) {
                FinalizeNow(*Stmt);
                rc = PrepareMarked(Db, Sql, Bytes, Stmt, Tail);
                if (rc != SQLITE_OK) Explain(Db);
                if (rc != SQLITE_OK || !*Stmt) return rc;
            }
        }
        Watch(Db, *Stmt);
    }
    if (Tail && *Tail) {
        const std::lock_guard guard(Lock);
        Live.insert_or_assign(*Stmt, TKept{Db, std::string(text), static_cast<size_t>(*Tail - Sql), *Stmt, columns, epoch});
    }
    return rc;
}

// Runs Stmt, which names a file by an expression, as the text SQLite
// writes of it with its values in place, so that the authorizer sees the
// name as a text: Stmt itself never steps. Its failure is Stmt's, as the
// driver reads a failing step's (its error from the reset after it).
int StepExpanded(sqlite3* Db, sqlite3_stmt* Stmt)
{
    char* text = Real.ExpandedSql(Stmt);
    sqlite3_stmt* run = nullptr;
    int rc = text ? Real.Prepare(Db, text, -1, &run, nullptr) : SQLITE_NOMEM;
    Real.Free(text);
    if (rc == SQLITE_OK) rc = run ? Real.Step(run) : SQLITE_DONE;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        Explain(Db);
        if (Refusal.Db != Db) Refusal = {Db, rc, Real.Errmsg(Db), nullptr};
        Refusal.Stmt = Stmt;
        rc = SQLITE_ERROR;
    }
    Real.Finalize(run);
    return rc;
}

// A statement SQLite compiled again at a step, after another connection
// changed the schema between its preparing and its step, answers columns
// the driver does not know of: the step fails naming the change, and so
// does every later one, while the columns differ from those the driver read.
int KeptStep(sqlite3_stmt* Stmt)
{
    if (!Stmt) return Real.Step(Stmt);
    sqlite3* db = Real.DbHandle(Stmt);
    ForgetRefusal(db);
    TakeRefusedSideFiles();
    const unsigned marks = MarksOf(Stmt);
    if (marks & RunExpanded) return StepExpanded(db, Stmt);
    const int rc = Real.Step(Stmt);
    if (marks & RewritesSchema) MoveEpochOn(db);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Explain(db);
    if (Real.ColumnCount(Stmt) == 0 || Real.StmtStatus(Stmt, SQLITE_STMTSTATUS_REPREPARE, 0) == 0) return rc;
    const std::string now = ShapeOf(Stmt);
    std::string was;
    {
        const std::lock_guard guard(Lock);
        const auto found = Cache.Shapes.find(Stmt);
        if (found == Cache.Shapes.end()) return rc;
        was = found->second.Columns;
    }
    if (now == was) {
        Real.StmtStatus(Stmt, SQLITE_STMTSTATUS_REPREPARE, 1);
        return rc;
    }
    Real.Reset(Stmt);
    const char* sql = Real.Sql(Stmt);
    std::string said = std::string(sql ? sql : "") +
                       ": a table it reads was changed between its preparing and its run, so its columns are no longer "
                       "those it was prepared with (" + ShownShape(was) + "; now " + ShownShape(now) + "); run it again";
    Refusal = {db, SQLITE_ERROR, std::move(said), Stmt};
    return SQLITE_ERROR;
}

// Rc, the answer of the reset or finalizing of Stmt, or the failure of its
// step where this thread made that up: the driver learns why a step failed
// from the reset or finalizing after it, as it would from SQLite's own.
int StepFailure(sqlite3_stmt* Stmt, int Rc)
{
    if (!Stmt || Refusal.Stmt != Stmt) return Rc;
    Refusal.Stmt = nullptr;
    return Refusal.Code;
}

int KeptReset(sqlite3_stmt* Stmt) { return StepFailure(Stmt, Real.Reset(Stmt)); }

// The refusal's message is read once: the driver's next failure is SQLite's own again.
const char* KeptErrmsg(sqlite3* Db)
{
    if (!Db || Refusal.Db != Db) return Real.Errmsg(Db);
    thread_local std::string shown;
    shown = std::move(Refusal.Message);
    Refusal = {};
    return shown.c_str();
}

int KeptErrcode(sqlite3* Db)
{
    if (Db && Refusal.Db == Db) return Refusal.Code;
    return Real.Errcode(Db);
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
        if (Stmt) Cache.Shapes.erase(Stmt);
    }
    if (!kept.Stmt) return StepFailure(Stmt, FinalizeNow(Stmt));
    if (evicted) FinalizeNow(evicted);
    // As finalizing would: the error of the last step, and the connection's message of it.
    const int rc = StepFailure(Stmt, Real.Reset(Stmt));
    Real.ClearBindings(Stmt);
    const std::lock_guard guard(Lock);
    Idle.push_back(std::move(kept));
    return rc;
}

// Finalizes what Db keeps; its statements still handed out are finalized
// as they are.
void Forget(sqlite3* Db)
{
    ForgetRefusal(Db);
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
        for (auto it = Cache.Shapes.begin(); it != Cache.Shapes.end();)
            it = it->second.Db == Db ? Cache.Shapes.erase(it) : std::next(it);
        if (auto node = Cache.Probes.extract(Db); node && node.mapped().Stmt) idle.push_back(node.mapped().Stmt);
    }
    for (sqlite3_stmt* stmt : idle) FinalizeNow(stmt);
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
        find(Real.DbName, "sqlite3_db_name");
        return find(Real.Prepare, "sqlite3_prepare_v2") && find(Real.Finalize, "sqlite3_finalize") &&
               find(Real.Reset, "sqlite3_reset") && find(Real.ClearBindings, "sqlite3_clear_bindings") &&
               find(Real.Close, "sqlite3_close") && find(Real.CloseV2, "sqlite3_close_v2") &&
               find(Real.Step, "sqlite3_step") && find(Real.Errmsg, "sqlite3_errmsg") &&
               find(Real.Errcode, "sqlite3_errcode") && find(Real.ColumnCount, "sqlite3_column_count") &&
               find(Real.ColumnName, "sqlite3_column_name") && find(Real.ColumnDecltype, "sqlite3_column_decltype") &&
               find(Real.DbHandle, "sqlite3_db_handle") && find(Real.StmtStatus, "sqlite3_stmt_status") &&
               find(Real.Sql, "sqlite3_sql") && find(Real.ExpandedSql, "sqlite3_expanded_sql") &&
               find(Real.Free, "sqlite3_free");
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

bool CheckNamesAtRun() noexcept
{
    if (!Preparing.Active) return false;
    Preparing.Marks |= RunExpanded;
    return true;
}

void NoteSchemaRewritten(sqlite3* Db) noexcept
{
    if (Preparing.Active) Preparing.Marks |= RewritesSchema;
    MoveEpochOn(Db);
}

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
        bool Needed;
    };
    // Finalizing, closing, stepping and the error go through the cache
    // before preparing does, so that every statement the cache hands out
    // comes back to it and every step is watched.
    const TRoute routes[] = {
        {"sqlite3_close", reinterpret_cast<void*>(Real.Close), reinterpret_cast<void*>(&KeptClose), true},
        {"sqlite3_close_v2", reinterpret_cast<void*>(Real.CloseV2), reinterpret_cast<void*>(&KeptCloseV2), true},
        {"sqlite3_finalize", reinterpret_cast<void*>(Real.Finalize), reinterpret_cast<void*>(&KeptFinalize), true},
        {"sqlite3_errmsg", reinterpret_cast<void*>(Real.Errmsg), reinterpret_cast<void*>(&KeptErrmsg), true},
        {"sqlite3_errcode", reinterpret_cast<void*>(Real.Errcode), reinterpret_cast<void*>(&KeptErrcode), false},
        {"sqlite3_reset", reinterpret_cast<void*>(Real.Reset), reinterpret_cast<void*>(&KeptReset), false},
        {"sqlite3_step", reinterpret_cast<void*>(Real.Step), reinterpret_cast<void*>(&KeptStep), true},
        {"sqlite3_prepare_v2", reinterpret_cast<void*>(Real.Prepare), reinterpret_cast<void*>(&KeptPrepare), true},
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
    // A driver that never closes, finalizes or steps what it prepares is left as it is.
    for (size_t k = 0; k < std::size(routes); ++k)
        if (!slots[k] && routes[k].Needed) return false;
    for (size_t k = 0; k < std::size(routes); ++k) {
        if (!slots[k]) continue;
        if (__atomic_load_n(slots[k], __ATOMIC_SEQ_CST) == routes[k].Ours) continue;
        if (!WriteSlot(slots[k], routes[k].Ours, relro)) return false;
    }
    return true;
}

}  // namespace Platform::Ado
