// The registry over SQLite. A hive's database holds two tables: keys (id,
// parent, name, folded name; the hive's root is id 0 and has no row) and
// values (key, name, folded name, type, data). Names are stored as UTF-16
// bytes, the folded ones with ASCII letters in lower case, so lookups are
// exact on the folded column. Ids come from AUTOINCREMENT and are never
// reused, so a handle on a deleted key cannot reach a later one. One
// connection per hive file serves the process, guarded by its own lock.
#include "Platform/Registry/Registry.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Os/Sqlite.h"
#include "Platform/Os/UserFolders.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"

namespace Platform::Registry {

namespace {

using Rtl::UnicodeString;
using namespace Platform::Os::Sqlite;

// Milliseconds. It bounds both SQLite's own busy handler and the retry loop for the switch to WAL,
// so the two waits agree.
constexpr int BusyTimeoutMs = 10000;
// Counted in UTF-16 code units and applied to each name of a path, not to the path as a whole.
constexpr size_t MaxKeyNameLength = 255;
constexpr size_t MaxValueNameLength = 16383;

// The predefined keys by their low bits; an empty name is no hive.
constexpr const char* HiveNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS",
                                     nullptr,             "HKEY_CURRENT_CONFIG"};

// Extended result codes keep the primary code in the low byte, so masking folds them together:
// SQLITE_BUSY_SNAPSHOT is 517 (0x205), and 0x205 & 0xFF is 5, SQLITE_BUSY.
uint32_t CodeOf(int SqliteResult) noexcept
{
    switch (SqliteResult & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_BUSY;
    case SQLITE_TOOBIG:
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return ERROR_REGISTRY_CORRUPT;
    default: return ERROR_REGISTRY_IO_FAILED;
    }
}

// The code units are copied in the machine's byte order and without a terminator.
std::string Bytes(UnicodeStringView Name)
{
    return std::string(reinterpret_cast<const char*>(Name.data()), Name.size() * sizeof(Rtl::Char));
}

// Only ASCII letters are folded: "Path" and "PATH" meet in one row, while names that differ in the
// case of an accented letter stay apart.
std::string Folded(UnicodeStringView Name)
{
    UnicodeString folded(Name);
    for (Rtl::Char& c : folded) c = Rtl::AsciiLower(c);
    return Bytes(folded);
}

// One open database. Lock must be held around any use of Db once the hive is in the map, and it is
// not recursive: a body run by WithKey must not call another Reg function on the same hive.
struct THive {
    std::mutex Lock;
    sqlite3* Db = nullptr;
    ~THive() { sqlite3_close_v2(Db); }

    void Exec(const char* Sql) { Check(sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr)); }
    // Switching a new hive to WAL answers SQLITE_BUSY at once, without the
    // busy handler, while another process opens it too; this waits as long
    // as the handler would.
    void ExecWaitingOutBusy(const char* Sql)
    {
        // The steady clock keeps a change of the system time from shortening or stretching the
        // wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BusyTimeoutMs);
        for (;;) {
            const int r = sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr);
            if ((r & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) return Check(r);
            sqlite3_sleep(1);
        }
    }

    // Runs Body in one write transaction; a failure rolls it back.
    template <class F>
    uint32_t Write(F Body)
    {
        try {
            // IMMEDIATE takes the write lock before Body reads anything, so what Body looks up
            // cannot be changed by another process before it writes. If this fails no transaction
            // is open, hence no rollback in its handler.
            Exec("BEGIN IMMEDIATE");
        } catch (const TSqlFailure& f) {
            return CodeOf(f.Result);
        }
        try {
            const uint32_t code = Body();
            // A Win32 code from Body undoes its work just as an exception does, so a body may
            // return early after it has already inserted rows.
            if (code != ERROR_SUCCESS) {
                Exec("ROLLBACK");
                return code;
            }
            Exec("COMMIT");
            return ERROR_SUCCESS;
        } catch (const TSqlFailure& f) {
            // The result is ignored: SQLite may have rolled back by itself, and the first failure
            // is the one to report. A failed COMMIT comes here too, so the connection is not left
            // inside a transaction.
            sqlite3_exec(Db, "ROLLBACK", nullptr, nullptr, nullptr);
            return CodeOf(f.Result);
        } catch (...) {
            sqlite3_exec(Db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    bool KeyExists(int64_t Id)
    {
        // The root has no row, so without this each call on a predefined key would answer
        // ERROR_KEY_DELETED.
        if (Id == 0) return true;
        return TStatement(Db, "SELECT 1 FROM keys WHERE id = ?").Bind(1, Id).Step();
    }
    // The child's id, or -1.
    int64_t Child(int64_t Parent, UnicodeStringView Name)
    {
        // The UNIQUE (parent, folded) constraint allows at most one match, so a single step is
        // enough. Row ids start at 1, which leaves -1 free for "none".
        TStatement s(Db, "SELECT id FROM keys WHERE parent = ? AND folded = ?");
        s.Bind(1, Parent).Bind(2, Folded(Name));
        return s.Step() ? s.Int(0) : -1;
    }
};

// Guards the map and is held through the whole opening, so two threads cannot open two connections
// to the same file.
std::mutex HivesLock;
// By file name, for the life of the process.
std::map<std::string, std::shared_ptr<THive>>& Hives()
{
    static std::map<std::string, std::shared_ptr<THive>> hives;
    return hives;
}

// Empty when the user has no configuration folder.
std::string FolderUtf8()
{
    // Read from the environment at each call. As hives are cached under the full file name, a
    // changed folder leads to another database and not to the cached one.
    const std::string config = Platform::Os::UserConfigFolder();
    return config.empty() ? config : config + "/tessaloom/registry";
}

// A failure leaves its cause as the OS error detail.
uint32_t OpenHive(const char* Name, std::shared_ptr<THive>& Result)
{
    Rtl::ClearOSErrorDetail();
    const std::string folder = FolderUtf8();
    if (folder.empty()) return Rtl::SetOSErrorDetail(ERROR_PATH_NOT_FOUND, Platform::Os::NoUserConfigFolderText());
    const std::string file = folder + "/" + Name + ".db";
    std::lock_guard guard(HivesLock);
    auto& hives = Hives();
    if (auto it = hives.find(file); it != hives.end()) {
        Result = it->second;
        return ERROR_SUCCESS;
    }
    if (!Platform::Os::MakePrivateFolders(folder)) {
        // Saved first, because building the message may change errno.
        const int error = errno;
        return Rtl::SetOSErrorDetail(ERROR_REGISTRY_IO_FAILED,
                                     "the folder " + folder + " cannot be made: " + std::strerror(error));
    }
    auto hive = std::make_shared<THive>();
    // NOMUTEX turns off SQLite's own locking of the connection; THive::Lock takes its place. Even
    // a failed open can leave a connection in Db, which the destructor closes.
    const int opened = sqlite3_open_v2(file.c_str(), &hive->Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                       nullptr);
    if (opened != SQLITE_OK) return CodeOf(opened);
    sqlite3_busy_timeout(hive->Db, BusyTimeoutMs);
    try {
        hive->ExecWaitingOutBusy("PRAGMA journal_mode = WAL");
        // A commit survives a crash of the program; only a power loss may
        // take back the last ones.
        hive->Exec("PRAGMA synchronous = NORMAL");
    } catch (const TSqlFailure& f) {
        return CodeOf(f.Result);
    }
    // No hive lock is needed yet, as no other thread can see the hive. The write transaction makes
    // processes that create the same file together take turns, and IF NOT EXISTS lets the later
    // one pass.
    const uint32_t created = hive->Write([&] {
        hive->Exec("CREATE TABLE IF NOT EXISTS keys (id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
                   " name BLOB NOT NULL, folded BLOB NOT NULL, UNIQUE (parent, folded))");
        // The primary key is also the conflict target that RegSetValueExW relies on to replace a
        // value.
        hive->Exec("CREATE TABLE IF NOT EXISTS vals (key INTEGER NOT NULL, name BLOB NOT NULL, folded BLOB NOT NULL,"
                   " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY (key, folded))");
        return ERROR_SUCCESS;
    });
    if (created != ERROR_SUCCESS) return created;
    // Only a hive that is fully set up reaches the map; after a failure the next call tries again
    // from the start.
    Result = hive;
    hives.emplace(file, std::move(hive));
    return ERROR_SUCCESS;
}

// What a handle stands for. The id is kept even when the key is deleted, so it must be checked
// against the database at each use, as WithKey does.
struct TOpenKey {
    std::shared_ptr<THive> Hive;
    int64_t Id = 0;
    uint32_t Access = 0;
};

std::mutex HandlesLock;
std::unordered_map<HKEY, TOpenKey>& Handles()
{
    static std::unordered_map<HKEY, TOpenKey> handles;
    return handles;
}
// Guarded by HandlesLock. Handles run 0x100, 0x104, 0x108 and so on, far from the predefined keys.
HKEY NextHandle = 0x100;

bool IsPredefined(HKEY Key) noexcept
{
    // Unsigned subtraction makes one comparison do for both ends: HKEY_CURRENT_USER gives 1, while
    // handle 0x100 wraps to 0x80000100, beyond the table. The unnamed slot 4 passes too, so
    // callers must test the name for null.
    const auto low = static_cast<uint64_t>(Key) - static_cast<uint64_t>(HKEY_CLASSES_ROOT);
    return low < std::size(HiveNames);
}

uint32_t Resolve(HKEY Key, TOpenKey& Result)
{
    if (IsPredefined(Key)) {
        const char* name = HiveNames[static_cast<uint64_t>(Key) - static_cast<uint64_t>(HKEY_CLASSES_ROOT)];
        if (!name) return ERROR_INVALID_HANDLE;
        // A predefined key needs no entry in the handle table: it is the root of its hive with
        // full access, and its first use opens the database.
        Result.Id = 0;
        Result.Access = KEY_ALL_ACCESS;
        return OpenHive(name, Result.Hive);
    }
    std::lock_guard guard(HandlesLock);
    auto it = Handles().find(Key);
    if (it == Handles().end()) return ERROR_INVALID_HANDLE;
    // A copy, so a call under way keeps its hive and id even if another thread closes the handle.
    Result = it->second;
    return ERROR_SUCCESS;
}

HKEY AddHandle(TOpenKey Key)
{
    std::lock_guard guard(HandlesLock);
    const HKEY handle = NextHandle;
    NextHandle += 4;
    Handles().emplace(handle, std::move(Key));
    return handle;
}

// The names of a path; ERROR_BAD_PATHNAME for an empty name inside it.
uint32_t SplitPath(UnicodeStringView Path, std::vector<UnicodeStringView>& Names)
{
    // "A\B\" gives A and B, and a lone "\" gives no names, like an empty path. "\A" and "A\\B"
    // still hold an empty name and are refused. The names are views into the caller's text and
    // must not outlive it.
    if (!Path.empty() && Path.back() == u'\\') Path.remove_suffix(1);
    if (Path.empty()) return ERROR_SUCCESS;
    size_t at = 0;
    for (;;) {
        const size_t end = Path.find(u'\\', at);
        const UnicodeStringView name = Path.substr(at, end == UnicodeStringView::npos ? UnicodeStringView::npos : end - at);
        if (name.empty()) return ERROR_BAD_PATHNAME;
        if (name.size() > MaxKeyNameLength) return ERROR_INVALID_PARAMETER;
        Names.push_back(name);
        if (end == UnicodeStringView::npos) return ERROR_SUCCESS;
        at = end + 1;
    }
}

// Runs Body(hive, key id) under the hive's lock once Key resolves, has
// Needed and has not been deleted.
template <class F>
uint32_t WithKey(HKEY Key, uint32_t Needed, F Body)
{
    TOpenKey key;
    if (const uint32_t r = Resolve(Key, key)) return r;
    // Needed of 0 lets any handle through.
    if ((key.Access & Needed) != Needed) return ERROR_ACCESS_DENIED;
    std::lock_guard guard(key.Hive->Lock);
    try {
        // Outside a write transaction this is only a first check: another process can still delete
        // the key afterwards, so the bodies that add rows ask again inside theirs.
        if (!key.Hive->KeyExists(key.Id)) return ERROR_KEY_DELETED;
        return Body(*key.Hive, key.Id, key);
    } catch (const TSqlFailure& f) {
        return CodeOf(f.Result);
    }
}

}  // namespace

UnicodeString HiveFolder() { return Rtl::FromSystemName(FolderUtf8()); }

uint32_t RegOpenKeyExW(HKEY Key, UnicodeStringView SubKey, uint32_t Options, uint32_t DesiredAccess, HKEY& Result)
{
    if (Options != 0) return ERROR_INVALID_PARAMETER;
    std::vector<UnicodeStringView> names;
    if (const uint32_t r = SplitPath(SubKey, names)) return r;
    return WithKey(Key, 0, [&](THive& Hive, int64_t Id, TOpenKey& Open) {
        // Each name is looked up below the id found before it; with no names the loop is skipped
        // and Id stays that of Key.
        for (UnicodeStringView name : names)
            if ((Id = Hive.Child(Id, name)) < 0) return ERROR_FILE_NOT_FOUND;
        // HandlesLock is taken here while the hive's lock is held. Resolve lets go of it before
        // WithKey locks the hive, so the two are never taken in the opposite order.
        Result = AddHandle({Open.Hive, Id, DesiredAccess});
        return ERROR_SUCCESS;
    });
}

uint32_t RegCreateKeyExW(HKEY Key, UnicodeStringView SubKey, uint32_t DesiredAccess, HKEY& Result, bool* Created)
{
    std::vector<UnicodeStringView> names;
    if (const uint32_t r = SplitPath(SubKey, names)) return r;
    return WithKey(Key, KEY_CREATE_SUB_KEY, [&](THive& Hive, int64_t Id, TOpenKey& Open) {
        bool made = false;
        const uint32_t r = Hive.Write([&] {
            if (!Hive.KeyExists(Id)) return ERROR_KEY_DELETED;
            for (UnicodeStringView name : names) {
                const int64_t child = Hive.Child(Id, name);
                // Overwritten for each name, so the last one decides. For "A\B" with only A
                // present it goes false, then true; with no names it stays false.
                made = child < 0;
                if (!made) {
                    Id = child;
                    continue;
                }
                TStatement insert(Hive.Db, "INSERT INTO keys (parent, name, folded) VALUES (?, ?, ?)");
                insert.Bind(1, Id).Bind(2, Bytes(name)).Bind(3, Folded(name)).Step();
                // The id belongs to this connection's latest insert, which the hive's lock keeps
                // ours. The next name is then created below it.
                Id = sqlite3_last_insert_rowid(Hive.Db);
            }
            return ERROR_SUCCESS;
        });
        // The handle is made only after the commit, so none can refer to a key that was rolled
        // back.
        if (r != ERROR_SUCCESS) return r;
        if (Created) *Created = made;
        Result = AddHandle({Open.Hive, Id, DesiredAccess});
        return ERROR_SUCCESS;
    });
}

uint32_t RegDeleteKeyW(HKEY Key, UnicodeStringView SubKey)
{
    std::vector<UnicodeStringView> names;
    if (const uint32_t r = SplitPath(SubKey, names)) return r;
    // An empty path would mean Key itself, which this call does not delete.
    if (names.empty()) return ERROR_INVALID_PARAMETER;
    return WithKey(Key, 0, [&](THive& Hive, int64_t Id, TOpenKey&) {
        return Hive.Write([&] {
            for (UnicodeStringView name : names)
                if ((Id = Hive.Child(Id, name)) < 0) return ERROR_FILE_NOT_FOUND;
            // Tested inside the transaction, so no process can add a sub-key between the test and
            // the delete.
            if (TStatement(Hive.Db, "SELECT 1 FROM keys WHERE parent = ?").Bind(1, Id).Step()) return ERROR_ACCESS_DENIED;
            // The tables have no foreign key between them, so the values must be removed by hand,
            // together with the key.
            TStatement(Hive.Db, "DELETE FROM vals WHERE key = ?").Bind(1, Id).Step();
            TStatement(Hive.Db, "DELETE FROM keys WHERE id = ?").Bind(1, Id).Step();
            return ERROR_SUCCESS;
        });
    });
}

uint32_t RegCloseKey(HKEY Key)
{
    if (IsPredefined(Key)) return HiveNames[static_cast<uint64_t>(Key) - static_cast<uint64_t>(HKEY_CLASSES_ROOT)]
                                      ? ERROR_SUCCESS
                                      : ERROR_INVALID_HANDLE;
    TOpenKey gone;   // released outside the lock
    std::lock_guard guard(HandlesLock);
    auto it = Handles().find(Key);
    if (it == Handles().end()) return ERROR_INVALID_HANDLE;
    gone = std::move(it->second);
    Handles().erase(it);
    return ERROR_SUCCESS;
}

uint32_t RegQueryValueExW(HKEY Key, UnicodeStringView ValueName, uint32_t* Type, void* Data, uint32_t* DataSize)
{
    if (Data && !DataSize) return ERROR_INVALID_PARAMETER;
    return WithKey(Key, KEY_QUERY_VALUE, [&](THive& Hive, int64_t Id, TOpenKey&) {
        TStatement s(Hive.Db, "SELECT type, data FROM vals WHERE key = ? AND folded = ?");
        if (!s.Bind(1, Id).Bind(2, Folded(ValueName)).Step()) return ERROR_FILE_NOT_FOUND;
        // Set before the size is compared, so that a caller with a short buffer still learns the
        // type.
        if (Type) *Type = static_cast<uint32_t>(s.Int(0));
        const size_t size = s.Size(1);
        if (size > UINT32_MAX) return ERROR_NOT_ENOUGH_MEMORY;
        // The capacity must be read before *DataSize is overwritten. For a 10-byte value and a
        // 4-byte buffer, *DataSize becomes 10, Data is left untouched and the answer is
        // ERROR_MORE_DATA.
        const uint32_t capacity = DataSize ? *DataSize : 0;
        if (DataSize) *DataSize = static_cast<uint32_t>(size);
        if (!Data) return ERROR_SUCCESS;
        if (capacity < size) return ERROR_MORE_DATA;
        // SQLite gives a null pointer for an empty blob, which memcpy must not receive even for
        // zero bytes.
        if (size) std::memcpy(Data, s.Blob(1), size);
        return ERROR_SUCCESS;
    });
}

uint32_t RegSetValueExW(HKEY Key, UnicodeStringView ValueName, uint32_t Type, const void* Data, uint32_t DataSize)
{
    if (!Data && DataSize) return ERROR_INVALID_PARAMETER;
    if (ValueName.size() > MaxValueNameLength) return ERROR_INVALID_PARAMETER;
    return WithKey(Key, KEY_SET_VALUE, [&](THive& Hive, int64_t Id, TOpenKey&) {
        return Hive.Write([&] {
            if (!Hive.KeyExists(Id)) return ERROR_KEY_DELETED;
            // On a conflict only type and data change: a value first set as "Path" and later as
            // "PATH" keeps the name "Path".
            TStatement s(Hive.Db, "INSERT INTO vals (key, name, folded, type, data) VALUES (?, ?, ?, ?, ?)"
                                  " ON CONFLICT (key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
            s.Bind(1, Id).Bind(2, Bytes(ValueName)).Bind(3, Folded(ValueName)).Bind(4, Type).Bind(5, Data, DataSize).Step();
            return ERROR_SUCCESS;
        });
    });
}

uint32_t RegSetValueExA(HKEY Key, UnicodeStringView ValueName, uint32_t Type, const void* Data, uint32_t DataSize)
{
    // Each byte becomes a two-byte code unit, so the limit of 2147483647 bytes keeps the doubled
    // size within 32 bits.
    if ((!Data && DataSize) || DataSize > UINT32_MAX / sizeof(Rtl::Char)) return ERROR_INVALID_PARAMETER;
    if (Type != REG_SZ && Type != REG_EXPAND_SZ && Type != REG_MULTI_SZ)
        return RegSetValueExW(Key, ValueName, Type, Data, DataSize);
    // DataSize sets the length, so terminators inside it are converted too: "ab" with its zero is
    // 3 bytes and is stored as 6.
    const UnicodeString wide = Rtl::AnsiToUnicode(std::string_view(static_cast<const char*>(Data), DataSize));
    return RegSetValueExW(Key, ValueName, Type, wide.data(), static_cast<uint32_t>(wide.size() * sizeof(Rtl::Char)));
}

}  // namespace Platform::Registry
