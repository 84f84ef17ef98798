// The ODBC environment, diagnostics and the layer's error texts.
#include "Platform/Ado/Odbc.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include "Com/ComTypes.h"
#include "Com/TypeLibs/AdoCollections.h"
#include "Platform/Ado/Ado.h"
#include "Platform/Ado/SqliteGuard.h"
#include "Rtl/DateTime.h"
#include "Rtl/Format.h"
#include "Rtl/Streams.h"
#include "Rtl/SystemNames.h"

namespace Platform::Ado {

namespace {

// A row pairs an ADO error number with its standard text. The text is a view of a string literal,
// so it stays valid for as long as the program runs and may be handed on without a copy.
struct TAdoErrorRow {
    int32_t Number;
    std::u16string_view Text;
};

constexpr std::array<TAdoErrorRow, 8> AdoErrorRows{{
    {adErrInvalidArgument,
     u"Arguments are of the wrong type, are out of acceptable range, or are in conflict with one another."},
    {adErrNoCurrentRecord,
     u"Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a current record."},
    {adErrFeatureNotAvailable, u"Object or provider is not capable of performing requested operation."},
    {adErrItemNotFound, u"Item cannot be found in the collection corresponding to the requested name or ordinal."},
    {adErrDataConversion, u"Application uses a value of the wrong type for the current operation."},
    {adErrObjectClosed, u"Operation is not allowed when the object is closed."},
    {adErrObjectOpen, u"Operation is not allowed when the object is open."},
    {adErrInvalidConnection,
     u"The connection cannot be used to perform this operation. It is either closed or invalid in this context."},
}};

// The records the thread's last Diagnostics call read.
std::vector<TDiagRecord>& LastRecords()
{
    // Each thread keeps its own list, so a caller must take the records on the thread that made
    // the failing call. Another thread's failure can neither overwrite them nor show up among
    // them.
    thread_local std::vector<TDiagRecord> records;
    return records;
}

// Puts "***" wherever What occurs. What must not be empty, since an empty string is found at every
// position; Diagnostics checks that before it calls.
void ReplaceAll(UnicodeString& Text, const UnicodeString& What)
{
    // The search goes on 3 characters further, just past the "***" written. With What "*", "a*"
    // becomes "a***" and the next search starts at 4; a search from the same place would find the
    // new stars and never end.
    for (size_t at = Text.find(What); at != UnicodeString::npos; at = Text.find(What, at + 3))
        Text.replace(at, What.size(), u"***");
}

}  // namespace

// The base form: the caller picks the message, while the cause and the result code are derived
// from Number. RefuseNul uses it for a message of its own, and the two-argument form fills in the
// standard text.
void RaiseAdoError(int32_t Number, std::u16string_view Source, std::u16string_view Text)
{
    Rtl::RaiseWithCause<Com::EOleException>(Com::TypeLibs::AdoErrorCause(Number), UnicodeString(Text), AdoErrorResult(Number),
                                            UnicodeString(Source), UnicodeString(), 0);
}

// Keeps the standard message of Number and puts Detail into the cause, so that a script comparing
// messages sees the usual text and the particulars are still at hand.
void RaiseAdoErrorBecause(int32_t Number, std::u16string_view Source, std::u16string_view Detail)
{
    Rtl::RaiseWithCause<Com::EOleException>(Com::TypeLibs::AdoErrorCause(Number, Detail), UnicodeString(AdoErrorText(Number)),
                                            AdoErrorResult(Number), UnicodeString(Source), UnicodeString(), 0);
}

// A number without a row gives an empty view, and the two-argument RaiseAdoError then raises with
// an empty message. A new error number therefore needs a row in the table as well.
std::u16string_view AdoErrorText(int32_t Number) noexcept
{
    for (const TAdoErrorRow& row : AdoErrorRows)
        if (row.Number == Number) return row.Text;
    return {};
}

void RaiseAdoError(int32_t Number, std::u16string_view Source) { RaiseAdoError(Number, Source, AdoErrorText(Number)); }

// Returns quietly when there is no NUL. Number is the caller's choice, so the same check can be
// raised as a different ADO error depending on where the text came from.
void RefuseNul(std::u16string_view Text, int32_t Number, std::u16string_view Source)
{
    if (Text.find(u'\0') != std::u16string_view::npos)
        RaiseAdoError(Number, Source,
                      u"Text holding a NUL character cannot be sent to the database: the driver would cut it there.");
}

// Errors that come from a driver share one result code, OdbcErrorResult, whatever the driver's own
// state was. What tells them apart is the message and the records that TakeLastDiagnostics gives.
void RaiseDriverError(UnicodeString Message, std::u16string_view Source, UnicodeString Cause)
{
    if (Message.empty()) Message = u"Unspecified error";
    Rtl::RaiseWithCause<Com::EOleException>(std::move(Cause), std::move(Message), OdbcErrorResult, UnicodeString(Source),
                                            UnicodeString(), 0);
}

SQLHENV Environment()
{
    // The initialiser of a static runs once even when threads arrive together. If it raises, the
    // static counts as not initialised, so the next call tries again instead of returning a null
    // handle. The handle is never freed and serves the whole program.
    static SQLHENV env = [] {
        // Drivers read their data sources through the installer library,
        // which they load and let go of each time: kept loaded here, its
        // cache of odbc.ini serves them all instead of being dropped with
        // it, unfreed, at each connection.
        ::dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_LOCAL);
        SQLHENV h = SQL_NULL_HENV;
        if (!OdbcSucceeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h)))
            RaiseDriverError(u"The ODBC environment cannot be made", u"ADODB.Connection");
        // ODBC wants the version set before a connection handle is allocated from the environment,
        // so it is done before the handle is given out. The number itself travels in the pointer
        // argument, not the address of one.
        SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        return h;
    }();
    return env;
}

// Reads the handle's records one by one, hides the secrets in each, and returns the messages
// joined by line breaks. The same records, with state and native code, stay in the thread's list
// until TakeLastDiagnostics or the next call here. It has to run before another ODBC call on the
// handle, which would replace the records.
UnicodeString Diagnostics(SQLSMALLINT Type, SQLHANDLE Handle, const TDriverText& Text,
                          std::initializer_list<UnicodeString> Secrets)
{
    UnicodeString all;
    std::vector<TDiagRecord>& records = LastRecords();
    // Cleared first, so that a failure without any record leaves an empty list and not the records
    // of an earlier error.
    records.clear();
    // ODBC numbers records from 1. The loop ends at the first number that cannot be read, and
    // after 16 in any case, which bounds the text a driver can produce.
    for (SQLSMALLINT record = 1; record <= 16; ++record) {
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        UnicodeString message;
        // The narrow and the wide branch do the same work; a driver that takes bytes is asked
        // through the A function and its answer read as UTF-8, so that its text is not converted
        // by the driver manager.
        if (Text.Narrow) {
            SQLCHAR state[6] = {};
            std::string buffer(2048, '\0');
            const SQLRETURN rc = SQLGetDiagRecA(Type, Handle, record, state, &native, reinterpret_cast<SQLCHAR*>(buffer.data()),
                                                static_cast<SQLSMALLINT>(buffer.size()), &length);
            if (!OdbcSucceeded(rc)) break;
            // The length reported is that of the whole message, which may be more than fitted. A
            // message of 3000 bytes gives min(3000, 2047) = 2047, the buffer less its closing NUL,
            // and a negative length gives 0.
            buffer.resize(std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)), buffer.size() - 1));
            message = Rtl::FromUtf8(buffer);
            records.push_back({Rtl::FromUtf8(reinterpret_cast<const char*>(state)), native, {}});
        } else {
            SQLWCHAR state[6] = {};
            std::u16string buffer(2048, u'\0');
            const SQLRETURN rc = SQLGetDiagRecW(Type, Handle, record, state, &native, reinterpret_cast<SQLWCHAR*>(buffer.data()),
                                                static_cast<SQLSMALLINT>(buffer.size()), &length);
            if (!OdbcSucceeded(rc)) break;
            // Here the length counts UTF-16 units and not bytes, as does the buffer size passed,
            // so the same bound of 2047 holds.
            buffer.resize(std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)), buffer.size() - 1));
            message = std::move(buffer);
            records.push_back({UnicodeString(reinterpret_cast<const char16_t*>(state)), native, {}});
        }
        // Secrets are hidden before the message is stored or joined, so neither the error text nor
        // the records kept for later hold them. An empty secret, such as a password not given, is
        // passed over because ReplaceAll cannot take one.
        for (const UnicodeString& secret : Secrets)
            if (!secret.empty()) ReplaceAll(message, secret);
        records.back().Message = message;
        if (!all.empty()) all += u'\n';
        all += message;
    }
    return all;
}

// Moves the list out and leaves an empty one behind, so a second call without a new failure
// returns nothing and one error is not reported twice.
std::vector<TDiagRecord> TakeLastDiagnostics()
{
    return std::exchange(LastRecords(), {});
}

// Returns when the call succeeded or merely found no data, and raises the driver's text otherwise.
// SQL_NO_DATA has to be let through, since ODBC answers it for the end of a result, which is no
// error.
void Check(SQLRETURN Rc, SQLSMALLINT Type, SQLHANDLE Handle, const TDriverText& Text, std::u16string_view Source,
           std::initializer_list<UnicodeString> Secrets)
{
    if (OdbcSucceeded(Rc) || Rc == SQL_NO_DATA) return;
    RaiseDriverError(Diagnostics(Type, Handle, Text, Secrets), Source);
}

// Sends the statement in the form the driver reads, bytes or UTF-16. The local copy is there
// because ODBC's functions take a pointer to writable text; it lives until the call returns. The
// length is passed along, in bytes for the narrow call and in UTF-16 units for the wide one.
SQLRETURN PrepareText(SQLHSTMT Stmt, const TDriverText& Text, const UnicodeString& Sql)
{
    if (Text.Narrow) {
        std::string bytes = Text.Bytes(Sql);
        return SQLPrepareA(Stmt, reinterpret_cast<SQLCHAR*>(bytes.data()), static_cast<SQLINTEGER>(bytes.size()));
    }
    std::u16string wide = Sql;
    return SQLPrepareW(Stmt, reinterpret_cast<SQLWCHAR*>(wide.data()), static_cast<SQLINTEGER>(wide.size()));
}

// Gets the file name the driver reports and looks it up among the objects loaded in the process.
// Gives the full path when one matches, the bare name when none does, and an empty string when the
// driver reports no name.
std::string DriverPath(SQLHDBC Dbc)
{
    SQLCHAR name[512] = {};
    SQLSMALLINT length = 0;
    if (!OdbcSucceeded(SQLGetInfoA(Dbc, SQL_DRIVER_NAME, name, sizeof name, &length))) return {};
    // The driver manager has loaded it by a path of its choice: find that
    // path among the loaded objects.
    struct TSearch {
        std::string Name, Path;
    } search{reinterpret_cast<const char*>(name), {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<TSearch*>(data);
            const std::string_view path = info->dlpi_name ? info->dlpi_name : "";
            const size_t slash = path.rfind('/');
            // Some drivers name themselves without the file's "lib".
            const std::string_view base = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
            // For a reported name "sqlite3odbc.so", the path "/usr/lib/libsqlite3odbc.so" has the
            // base "libsqlite3odbc.so", which matches once its first 3 characters are dropped.
            // Answering 0 lets the walk continue; the 1 below stops it at the first match.
            if (base != s->Name && !(base.starts_with("lib") && base.substr(3) == s->Name)) return 0;
            s->Path = path;
            return 1;
        },
        &search);
    return search.Path.empty() ? search.Name : search.Path;
}

// Tells from a live connection whether its driver has wide entry points, where LibraryIsWide
// answers from a library's name before the connect. Both answer true when they cannot find out,
// which leaves the text as UTF-16 for the driver manager to convert.
bool DriverIsWide(SQLHDBC Dbc)
{
    // The driver's own entry, not one it takes from the driver manager.
    const std::string path = DriverPath(Dbc);
    if (path.empty()) return true;
    // RTLD_NOLOAD yields a handle only if the library is already in the process, so asking never
    // loads a second copy. The handle still counts as a use, which the dlclose below gives back.
    void* lib = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!lib) return true;
    bool wide = false;
    if (void* entry = dlsym(lib, "SQLExecDirectW")) {
        Dl_info entryInfo{}, libInfo{};
        void* anchor = dlsym(lib, "SQLExecDirect");
        // dlsym also searches the libraries the driver depends on, so finding the wide name proves
        // little. It counts only when it lies in the same loaded object as SQLExecDirect, which
        // the comparison of the two base addresses shows.
        wide = anchor && dladdr(entry, &entryInfo) && dladdr(anchor, &libInfo) && entryInfo.dli_fbase == libInfo.dli_fbase;
    }
    dlclose(lib);
    return wide;
}

namespace {

// Whether the object Library (a handle of dlopen) defines Symbol itself.
bool DefinesOwn(void* Library, const char* Symbol)
{
    link_map* map = nullptr;
    void* entry = ::dlsym(Library, Symbol);
    Dl_info info{};
    return entry && ::dlinfo(Library, RTLD_DI_LINKMAP, &map) == 0 && map && ::dladdr(entry, &info) && info.dli_fname &&
           std::string_view(info.dli_fname) == map->l_name;
}

}  // namespace

// Answers before the connection exists, by loading the library and looking for its own
// SQLDriverConnectW. An empty name, or a library that cannot be loaded under any candidate name,
// counts as wide.
bool LibraryIsWide(const UnicodeString& Library)
{
    const std::string name = Rtl::ToOsText(Library);
    if (name.empty()) return true;
    static std::mutex lock;
    static std::map<std::string, bool> known;
    // Held while the library is loaded too, so two threads that ask about one driver do not both
    // load it, and the map is never read while it changes.
    const std::lock_guard guard(lock);
    if (const auto found = known.find(name); found != known.end()) return found->second;
    std::vector<std::string> candidates{name};
    if (name.find('/') == std::string::npos) {
        // The driver manager looks for a driver's library named without a
        // folder in a folder of its own first, "odbc" beside itself.
        Dl_info self{};
        // The address of a function of the driver manager leads to the file it was loaded from,
        // and thereby to its folder.
        if (::dladdr(reinterpret_cast<void*>(&SQLDriverConnectW), &self) && self.dli_fname) {
            const std::string_view path = self.dli_fname;
            const size_t slash = path.rfind('/');
            // A manager at "/usr/lib/libodbc.so.2" and the name "x.so" give "/usr/lib/odbc/x.so",
            // tried ahead of the plain "x.so". The order matters: two copies of a driver may
            // differ, and the answer must be about the one the manager will load.
            if (slash != std::string_view::npos)
                candidates.insert(candidates.begin(), std::string(path.substr(0, slash)) + "/odbc/" + name);
        }
    }
    for (const std::string& candidate : candidates) {
        // Left loaded: the driver manager loads it next.
        if (void* library = ::dlopen(candidate.c_str(), RTLD_LAZY | RTLD_LOCAL)) {
            const bool wide = DefinesOwn(library, "SQLDriverConnectW");
            known.emplace(name, wide);
            return wide;
        }
    }
    // This answer is not remembered, so a driver installed while the program runs is found at the
    // next attempt.
    return true;
}

// The number travels in the pointer argument; 0 means no limit to ODBC. The result is ignored on
// purpose of the flow: a driver without this attribute goes on unlimited by it, and the statement
// is not failed for that.
void SetQueryTimeout(SQLHSTMT Stmt, const TWaitLimit& Limit) noexcept
{
    SQLSetStmtAttrW(Stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(Limit.Seconds)), 0);
}

namespace {

// The state and native code of the first diagnostic record of Handle.
std::string FirstState(SQLSMALLINT Type, SQLHANDLE Handle, SQLINTEGER& Native) noexcept
{
    SQLCHAR state[6] = {};
    Native = 0;
    if (!OdbcSucceeded(SQLGetDiagRecA(Type, Handle, 1, state, &Native, nullptr, 0, nullptr))) return {};
    return reinterpret_cast<const char*>(state);
}

// SQLite's result code for a database another connection has locked. Native codes belong to each
// driver, so the number is looked at only together with the state HY000.
constexpr SQLINTEGER SqliteBusy = 5;

// ODBC's states of a time-out (a query's, a connection's).
bool IsTimeoutState(const std::string& State) noexcept
{
    return State == "HYT00" || State == "HYT01";
}

}  // namespace

bool DatabaseLocked(SQLSMALLINT Type, SQLHANDLE Handle) noexcept
{
    SQLINTEGER native = 0;
    return FirstState(Type, Handle, native) == "HY000" && native == SqliteBusy;
}

bool DatabaseUnopened(SQLSMALLINT Type, SQLHANDLE Handle) noexcept
{
    constexpr SQLINTEGER SqliteCantOpen = 14;
    SQLINTEGER native = 0;
    return FirstState(Type, Handle, native) == "HY000" && native == SqliteCantOpen;
}

void RaiseTimeout(std::u16string_view Text, std::u16string_view Source, UnicodeString Cause)
{
    Rtl::RaiseWithCause<Com::EOleException>(std::move(Cause), UnicodeString(Text), TimeoutResult, UnicodeString(Source),
                                            UnicodeString(), 0);
}

// Decides whether a failed connect was a time-out. A time-out state settles it; otherwise a state
// of class 08, a connection error, counts when nearly the whole limit has gone by. A refused
// connection has the same class but fails early, and so is not taken for a time-out.
bool LoginTimedOut(SQLHDBC Dbc, int32_t Seconds, std::chrono::steady_clock::duration Waited) noexcept
{
    SQLINTEGER native = 0;
    const std::string state = FirstState(SQL_HANDLE_DBC, Dbc, native);
    if (IsTimeoutState(state)) return true;
    // psqlODBC answers 08001 "timeout expired". Drivers count the time-out in
    // whole seconds (libpq from the start of a second), so a second less
    // counts, never less than half of it.
    using namespace std::chrono;
    // For 15 seconds this gives max(14 s, 7.5 s) = 14 s, and for 1 second max(0 s, 0.5 s) = 0.5 s.
    // Without the half, a limit of 1 second would count every connection error as a time-out.
    const steady_clock::duration least = std::max<steady_clock::duration>(seconds(Seconds - 1), milliseconds(500) * Seconds);
    return Seconds > 0 && state.starts_with("08") && Waited >= least;
}

namespace {

// The drivers whose Debian package the program names when it is missing:
// a driver or library name holding Needle (in upper case) is theirs.
struct TDriverPackage {
    std::u16string_view Needle, Database, Package;
};
constexpr TDriverPackage DriverPackages[] = {
    {u"SQLITE", u"SQLite", u"libsqliteodbc"},
    {u"PSQLODBC", u"PostgreSQL", u"odbc-postgresql"},
    {u"POSTGRES", u"PostgreSQL", u"odbc-postgresql"},
};

}  // namespace

// Turns the driver manager's message about a library it cannot load into one naming the package to
// install. Empty when the message is of another kind or no row fits, so the caller can keep the
// original text.
UnicodeString MissingDriverText(const UnicodeString& Diagnostics, const UnicodeString& Driver)
{
    // unixODBC's account of a driver it cannot load names the library (or
    // the driver's name, when no driver of that name is set up).
    static constexpr std::u16string_view CannotLoad = u"Can't open lib '";
    const size_t at = Diagnostics.find(CannotLoad);
    if (at == UnicodeString::npos) return {};
    const size_t from = at + CannotLoad.size(), to = Diagnostics.find(u'\'', from);
    // Both the driver's name and the quoted library are searched, in upper case as the needles
    // are. The line break between them keeps a needle from matching across the two. Without a
    // closing quote only the driver's name is searched.
    const UnicodeString names = Rtl::UpperCase(Driver + u'\n' + Diagnostics.substr(from, to == UnicodeString::npos ? 0 : to - from));
    for (const TDriverPackage& row : DriverPackages)
        if (names.find(row.Needle) != UnicodeString::npos)
            return Rtl::Format(SDriverNotInstalled, {UnicodeString(row.Database), UnicodeString(row.Package)});
    return {};
}

// Finds out from the file system why a database file could not be opened. Returns an empty text
// when it sees no reason, and for an empty name or ":memory:", which stand for no file on disk.
UnicodeString DatabaseFileReason(const UnicodeString& Database)
{
    if (Database.empty() || Database == u":memory:") return {};
    const std::string path = Rtl::ToOsText(Database);
    uint32_t code = 0;
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            code = Rtl::Win32ErrorFromErrno(EISDIR);
        } else if (!S_ISREG(info.st_mode)) {
            // A pipe behind a link (/dev/stdin) that SQLite was given as the name it leads to.
            return Rtl::FromUtf8(NoDatabaseFile(Rtl::ToUtf8(Rtl::ShowOsBytes(Database)), info.st_mode));
        } else if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) {
            // Asked, not opened: closing a descriptor of the file would drop
            // the locks another connection of this process holds on it.
            code = Rtl::Win32ErrorFromErrno(errno);
        }
    } else if (errno != ENOENT) {
        code = Rtl::Win32ErrorFromErrno(errno);
    } else {
        // A new file: SQLite makes it in its folder, which must be there.
        const size_t slash = path.rfind('/');
        // "data.db" gives ".", "/data.db" gives "/" and "/a/data.db" gives "/a". The root needs
        // its own case, because cutting at position 0 would leave an empty folder name.
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        // Making a file takes both write and search permission on the folder, hence W_OK and X_OK
        // together. The folder's absence is reported as a missing path and not as a missing file,
        // since the file was going to be new.
        if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) code = 3;   // ERROR_PATH_NOT_FOUND
        else if (::access(folder.c_str(), W_OK | X_OK) != 0) code = Rtl::Win32ErrorFromErrno(errno);
    }
    return code ? Rtl::Format(Rtl::SFOpenErrorEx, {Rtl::ShowOsBytes(Database), Rtl::SysErrorMessage(code)}) : UnicodeString();
}

TWait::TWait(const TWaitLimit& Limit) noexcept
    : FLimit(Limit), FStart(std::chrono::steady_clock::now()), FBound(Limit.Clock, Limit.Seconds), FOpens(Limit.Seconds), FWatch(Limit)
{
}

// Lists the inodes of the process's sockets in ascending order. An inode tells one open socket
// from another, whereas a descriptor number is given out again as soon as it is closed. An
// unreadable /proc gives an empty list.
std::vector<unsigned long> OpenSockets()
{
    std::vector<unsigned long> found;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(fds)) {
            struct stat info {};
            // The entries are links, and flags of 0 make fstatat follow them to the socket itself.
            // Skipping names that start with a dot leaves out the folder's own "." and "..".
            if (entry->d_name[0] != '.' && ::fstatat(::dirfd(fds), entry->d_name, &info, 0) == 0 && S_ISSOCK(info.st_mode))
                found.push_back(info.st_ino);
        }
        ::closedir(fds);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The way back from an inode in OpenSockets to a descriptor, or -1 when no open descriptor has it.
// If the socket was duplicated, the last one listed is returned.
int SocketOf(unsigned long Inode)
{
    int fd = -1;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(fds)) {
            struct stat info {};
            if (entry->d_name[0] != '.' && ::fstatat(::dirfd(fds), entry->d_name, &info, 0) == 0 && S_ISSOCK(info.st_mode) &&
                info.st_ino == Inode)
                fd = std::atoi(entry->d_name);
        }
        ::closedir(fds);
    }
    return fd;
}

namespace {

// One thread for every armed link: it shuts a link whose time is up.
class TLinkWatcher {
public:
    static TLinkWatcher& Get()
    {
        // Never destroyed: a watch may end while the program ends.
        static TLinkWatcher* watcher = new TLinkWatcher;
        return *watcher;
    }
    uint64_t Arm(TServerLink Link, std::chrono::steady_clock::time_point At)
    {
        const std::lock_guard guard(FLock);
        // The thread starts with the first watch, so a program that never limits a server link has
        // none. FNext is still the earliest possible time then, so no wake is sent; the new thread
        // finds the entry on its first pass.
        if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
        // Counting starts at 1, which leaves 0 to mean "no watch" in TLinkWatch.
        const uint64_t token = ++FLast;
        FArmed.push_back({token, Link, At});
        // The thread sleeps until the earliest time; a later one need not wake it.
        if (At < FNext) FWake.notify_all();
        return token;
    }
    void Disarm(uint64_t Token)
    {
        const std::lock_guard guard(FLock);
        // Both lists are cleared because the watch may or may not have fired. Fired must therefore
        // be asked before the watch ends; afterwards the token is unknown and the answer is false.
        std::erase_if(FArmed, [&](const TArmed& A) { return A.Token == Token; });
        std::erase(FFired, Token);
    }
    bool Fired(uint64_t Token)
    {
        const std::lock_guard guard(FLock);
        return std::find(FFired.begin(), FFired.end(), Token) != FFired.end();
    }

private:
    struct TArmed {
        uint64_t Token;
        TServerLink Link;
        std::chrono::steady_clock::time_point At;
    };
    void Run()
    {
        // The lock is held except while waiting, the shutdown included. That is what makes Disarm
        // final: it either removes the entry before the thread looks or waits until the thread is
        // done with it.
        std::unique_lock guard(FLock);
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            auto next = std::chrono::steady_clock::time_point::max();
            for (auto it = FArmed.begin(); it != FArmed.end();) {
                if (it->At > now) {
                    next = std::min(next, it->At);
                    ++it;
                    continue;
                }
                // Only the socket that was watched: the descriptor may have been used again.
                struct stat info {};
                if (::fstat(it->Link.Fd, &info) == 0 && S_ISSOCK(info.st_mode) && info.st_ino == it->Link.Inode)
                    ::shutdown(it->Link.Fd, SHUT_RDWR);
                // Recorded even when the socket had already gone, since the time was up either
                // way.
                FFired.push_back(it->Token);
                it = FArmed.erase(it);
            }
            // Arm compares against this to decide whether to wake the thread, so it is set before
            // the wait. With nothing armed it is the latest possible time, and any new watch wakes
            // the thread. A wake without cause only repeats the pass.
            FNext = next;
            if (next == std::chrono::steady_clock::time_point::max()) FWake.wait(guard);
            else FWake.wait_until(guard, next);
        }
    }
    std::mutex FLock;
    std::condition_variable FWake;
    std::thread FThread;
    std::vector<TArmed> FArmed;
    std::vector<uint64_t> FFired;
    uint64_t FLast = 0;
    std::chrono::steady_clock::time_point FNext = std::chrono::steady_clock::time_point::min();
};

// What the server's own time-out has before the link is shut.
constexpr std::chrono::milliseconds LinkGrace{500};

}  // namespace

// Arms only when there is a link to watch and a limit above 0. With a limit of 30 seconds the link
// is shut after 30.5, so the server's own answer, which says more than a broken connection,
// normally comes first.
TLinkWatch::TLinkWatch(const TWaitLimit& Limit)
{
    if (Limit.Link && Limit.Seconds > 0)
        FToken = TLinkWatcher::Get().Arm(Limit.Link,
                                         std::chrono::steady_clock::now() + std::chrono::seconds(Limit.Seconds) + LinkGrace);
}

TLinkWatch::~TLinkWatch()
{
    if (FToken) TLinkWatcher::Get().Disarm(FToken);
}

bool TLinkWatch::Fired() const noexcept { return FToken && TLinkWatcher::Get().Fired(FToken); }

// A limit of 0 seconds means no limit, and then this is never true.
bool TWait::Passed() const noexcept
{
    return FLimit.Seconds > 0 && std::chrono::steady_clock::now() - FStart >= std::chrono::seconds(FLimit.Seconds);
}

// Sleeps between two attempts on a locked database. The steps are 1, 2, 4, 8, 16 and 32 ms; the
// seventh would be 64 and is cut to 50. The inner min stops the shift at 6, however many attempts
// follow.
void TWait::Pause() noexcept
{
    using namespace std::chrono;
    using TSpan = steady_clock::duration;
    // 1, 2, 4 ... ms, then every 50 ms.
    TSpan delay = std::min<TSpan>(milliseconds(1u << std::min(FAttempt++, 6u)), milliseconds(50));
    if (FLimit.Seconds > 0)
        delay = std::min(delay, std::max<TSpan>(FStart + seconds(FLimit.Seconds) - steady_clock::now(), TSpan::zero()));
    std::this_thread::sleep_for(delay);
}

// Sorts out a failed call. A locked database within the limit leads to a pause and a normal
// return, which tells the caller to try again; a time-out raises TimeoutText; anything else goes
// to Check, which raises the driver's error. A caller must therefore be ready to repeat its call
// when this returns.
void TWait::AfterFailure(SQLRETURN Rc, SQLSMALLINT Type, SQLHANDLE Handle, const TDriverText& Text,
                         std::u16string_view Source, std::u16string_view TimeoutText)
{
    SQLINTEGER native = 0;
    const std::string state = FirstState(Type, Handle, native);
    const bool locked = FLimit.RetryLocked && state == "HY000" && native == SqliteBusy;
    // With no limit set, Passed is never true and a locked database is retried for as long as it
    // stays locked.
    if (locked && !Passed()) return Pause();
    // PostgreSQL's driver answers a query time-out with the server's "query
    // canceled"; SQLite cut the statement off at the deadline.
    const bool cut = (FLimit.Clock && FLimit.Clock->Expired) || FWatch.Fired();
    // A cancelled query counts as a time-out only once the limit has passed, since a server also
    // reports 57014 when someone else cancels the statement. A lock that gets here has outlasted
    // the limit.
    if (locked || cut || IsTimeoutState(state) || (state == "57014" && Passed())) {
        // The driver's records stay for the errors collection; its text is the cause.
        RaiseTimeout(TimeoutText, Source, Diagnostics(Type, Handle, Text));
    }
    Check(Rc, Type, Handle, Text, Source);
}

// Returns false, with Stamp untouched, for a date outside the years 1 to 9999. StampToDate is the
// way back.
bool DateToStamp(Rtl::TDateTime Date, SQL_TIMESTAMP_STRUCT& Stamp)
{
    // The time stamps of 0001-01-01 and 9999-12-31.
    constexpr int32_t FirstDay = 1, LastDay = Rtl::DateDelta + 2958465;
    Rtl::TTimeStamp at;
    if (!Rtl::TryDateTimeToTimeStamp(Date, at) || at.Date < FirstDay || at.Date > LastDay) return false;
    uint16_t year, month, day, hour, minute, second, msec;
    Rtl::DecodeDateTime(Date, year, month, day, hour, minute, second, msec);
    // ODBC counts the fraction in billionths of a second: 250 ms become 250000000.
    Stamp = {static_cast<SQLSMALLINT>(year), month, day, hour, minute, second, SQLUINTEGER{msec} * 1000000u};
    return true;
}

// A time without a date is placed on 1899-12-30, day 0 of TDateTime, so that only the part below
// one day remains. The year is checked before the cast, because a negative one would turn into a
// large positive number.
bool StampToDate(const SQL_TIMESTAMP_STRUCT& V, SQLSMALLINT Type, Rtl::TDateTime& Date) noexcept
{
    const bool time = Type == SQL_TYPE_TIME;
    if (!time && (V.year < 1 || V.year > 9999)) return false;
    const uint16_t year = time ? 1899 : static_cast<uint16_t>(V.year);
    const uint16_t month = time ? 12 : V.month, day = time ? 30 : V.day;
    // 24:00:00 is a valid time in PostgreSQL but no encodable hour. It becomes 1, a full day after
    // day 0.
    if (time && V.hour == 24 && V.minute == 0 && V.second == 0 && V.fraction == 0) {
        Date = 1;
        return true;
    }
    // The fraction is cut to whole milliseconds, not rounded: 123456789 gives 123. Rounding could
    // reach 1000, which is no valid millisecond.
    return Rtl::TryEncodeDateTime(year, month, day, V.hour, V.minute, V.second, static_cast<uint16_t>(V.fraction / 1000000),
                                  Date);
}

// Reads "2024-03-05", the same with a time after a blank or "T", or a time alone for
// SQL_TYPE_TIME. It checks the form, not the ranges, so month 13 passes here. Parts that are
// absent stay 0, and anything left over at the end, such as a zone, gives false.
bool ParseDateText(std::string_view Text, SQLSMALLINT Type, SQL_TIMESTAMP_STRUCT& V) noexcept
{
    size_t at = 0;
    // Takes at least one digit and at most Digits, so "7" is accepted where two are allowed. A
    // longer run stops at the limit, and the separator expected next then fails on the extra
    // digit.
    const auto number = [&](size_t Digits, auto& Out) {
        unsigned value = 0;
        size_t n = 0;
        for (; n < Digits && at < Text.size() && Text[at] >= '0' && Text[at] <= '9'; ++n, ++at)
            value = value * 10 + unsigned(Text[at] - '0');
        Out = static_cast<std::remove_reference_t<decltype(Out)>>(value);
        return n > 0;
    };
    // Moves on even when the character is not C. That does no harm, because each caller gives up
    // at once on false.
    const auto sep = [&](char C) { return at < Text.size() && Text[at++] == C; };
    V = {};
    if (Type != SQL_TYPE_TIME) {
        if (!number(4, V.year) || !sep('-') || !number(2, V.month) || !sep('-') || !number(2, V.day)) return false;
        if (at == Text.size()) return true;
        if (Text[at] != ' ' && Text[at] != 'T') return false;
        ++at;
    }
    if (!number(2, V.hour) || !sep(':') || !number(2, V.minute)) return false;
    if (at < Text.size() && Text[at] == ':') {
        ++at;
        if (!number(2, V.second)) return false;
        if (at < Text.size() && Text[at] == '.') {
            ++at;
            const size_t from = at;
            SQLUINTEGER fraction = 0;
            if (!number(9, fraction)) return false;
            // Pads the digits to nine places: ".25" reads 25 from 2 digits, and seven steps of ten
            // make it 250000000. A tenth digit is not read and fails the check for the end of the
            // text.
            for (size_t d = at - from; d < 9; ++d) fraction *= 10;
            V.fraction = fraction;
        }
    }
    return at == Text.size();
}

// Reads with fixed settings, so the decimal sign does not depend on the user's locale. An infinity
// or a NaN is refused even where the parser takes it.
bool TryReadNumber(std::u16string_view Text, double& Value)
{
    static const Rtl::TFormatSettings invariant = Rtl::InvariantFormatSettings();
    return Rtl::TryStrToFloat(Text, Value, invariant) && std::isfinite(Value);
}

// Tries a 64-bit integer, then a floating-point number, and otherwise keeps the text. "42" stays
// whole and exact; "99999999999999999999" overflows the integer and is tried as a double; "42 kg"
// stops from_chars before the end, so it is not cut to 42.
Com::OleVariant NumberOrText(const UnicodeString& Text)
{
    const std::string bytes = Rtl::ToUtf8(Text);
    int64_t whole = 0;
    const auto [end, ec] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), whole);
    if (!bytes.empty() && ec == std::errc() && end == bytes.data() + bytes.size()) return Com::OleVariant(whole);
    double number = 0;
    if (TryReadNumber(Text, number)) return Com::OleVariant(number);
    return Com::OleVariant(Text);
}

namespace {

// Calls Visit(name, attributes) for each item the driver manager lists
// through Next (SQLDriversW or SQLDataSourcesW).
template <class TNext, class TVisit>
void ListItems(TNext Next, TVisit Visit)
{
    // Names and attributes that do not fit are cut to these sizes. The loop ends at the first
    // answer that is no success, which includes the ordinary end of the list.
    SQLWCHAR name[512], attributes[2048];
    for (SQLUSMALLINT direction = SQL_FETCH_FIRST;; direction = SQL_FETCH_NEXT) {
        SQLSMALLINT nameLength = 0, attributesLength = 0;
        if (!OdbcSucceeded(Next(direction, name, SQLSMALLINT{512}, &nameLength, attributes, SQLSMALLINT{2048}, &attributesLength)))
            return;
        // Attribute pairs are separated by NULs.
        UnicodeString pairs(reinterpret_cast<const char16_t*>(attributes),
                            static_cast<size_t>(std::clamp<SQLSMALLINT>(attributesLength, 0, 2047)));
        Visit(UnicodeString(reinterpret_cast<const char16_t*>(name)), std::move(pairs));
    }
}

// The driver manager's configuration: the settings in the environment
// that name its files, and the identity and times of each file it reads
// drivers and data sources from.
std::string ConfigurationStamp()
{
    const auto setting = [](const char* Name) {
        const char* value = ::getenv(Name);
        return value ? std::string(value) : std::string();
    };
    std::string home = setting("HOME");
    if (home.empty())
        if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_dir) home = user->pw_dir;
    const std::string folder = ::getenv("ODBCSYSINI") ? setting("ODBCSYSINI") : std::string("/etc");
    const std::string drivers = ::getenv("ODBCINSTINI") ? setting("ODBCINSTINI") : std::string("odbcinst.ini");
    const std::string sources = ::getenv("ODBCINI") ? setting("ODBCINI") : home + "/.odbc.ini";
    std::string stamp;
    for (const char* name : {"HOME", "ODBCSYSINI", "ODBCINSTINI", "ODBCINI", "ODBCSEARCH"})
        stamp += (::getenv(name) ? "=" + setting(name) : std::string("-")) + '\n';
    for (const std::string& file : {folder + "/" + drivers, home + "/.odbcinst.ini", sources, folder + "/odbc.ini"}) {
        struct stat info {};
        if (::stat(file.c_str(), &info) != 0) {
            // A missing file leaves its error number in the stamp, so the stamp changes when the
            // file appears later.
            stamp += file + " " + std::to_string(errno) + '\n';
            continue;
        }
        // The change time catches a file rewritten with its old size and modification time, and
        // device and inode catch one replaced by another file of the same name.
        for (const auto field : {static_cast<int64_t>(info.st_dev), static_cast<int64_t>(info.st_ino),
                                 static_cast<int64_t>(info.st_size), static_cast<int64_t>(info.st_mtim.tv_sec),
                                 static_cast<int64_t>(info.st_mtim.tv_nsec), static_cast<int64_t>(info.st_ctim.tv_sec),
                                 static_cast<int64_t>(info.st_ctim.tv_nsec)})
            stamp += std::to_string(field) + ' ';
        stamp += '\n';
    }
    return stamp;
}

// The drivers and data sources the driver manager lists, as (name,
// attributes). Listing them costs a read of its files, and each listing
// leaves entries in its cache of those files that every later connection
// walks until they expire, so that each connection would open slower than
// the last: they are listed once, and again only when the configuration
// changed.
struct TListed {
    std::vector<std::pair<UnicodeString, UnicodeString>> Drivers, Sources;
};

// Returns a shared, constant snapshot. A caller holding one can go on reading it without the lock
// while another thread puts a newer one in its place.
std::shared_ptr<const TListed> Listed()
{
    static std::mutex lock;
    static std::string stamp;
    static std::shared_ptr<const TListed> listed;
    // Taken before the lists are read: if a file changes during the listing, the stored stamp is
    // already out of date and the next call lists again. Taken afterwards, it could mark old lists
    // as current.
    std::string now = ConfigurationStamp();
    const std::lock_guard guard(lock);
    if (listed && now == stamp) return listed;
    auto fresh = std::make_shared<TListed>();
    const auto into = [](auto& List) {
        return [&List](UnicodeString Name, UnicodeString Attributes) { List.emplace_back(std::move(Name), std::move(Attributes)); };
    };
    ListItems([](SQLUSMALLINT d, SQLWCHAR* n, SQLSMALLINT nc, SQLSMALLINT* nl, SQLWCHAR* a, SQLSMALLINT ac,
                 SQLSMALLINT* al) { return SQLDriversW(Environment(), d, n, nc, nl, a, ac, al); },
              into(fresh->Drivers));
    ListItems([](SQLUSMALLINT d, SQLWCHAR* n, SQLSMALLINT nc, SQLSMALLINT* nl, SQLWCHAR* a, SQLSMALLINT ac,
                 SQLSMALLINT* al) { return SQLDataSourcesW(Environment(), d, n, nc, nl, a, ac, al); },
              into(fresh->Sources));
    stamp = std::move(now);
    listed = std::move(fresh);
    return listed;
}

// Calls Visit(name, attribute pairs) for each driver, until it answers true.
template <class TVisit>
void ListDrivers(TVisit Visit)
{
    const std::shared_ptr<const TListed> listed = Listed();
    for (const auto& [name, pairs] : listed->Drivers)
        if (Visit(name, pairs)) return;
}

}  // namespace

// Finds the library behind a driver's name, or behind a data source when Driver is empty. The
// driver manager's description of a data source is its driver, which is then looked up in turn.
// Anything with a "/" is taken as the library itself, and an unknown name gives an empty text.
UnicodeString DriverLibrary(const UnicodeString& Driver, const UnicodeString& DataSource)
{
    UnicodeString driver = Driver;
    if (driver.empty() && !DataSource.empty()) {
        const std::shared_ptr<const TListed> listed = Listed();
        for (const auto& [name, description] : listed->Sources)
            if (Rtl::SameText(name, DataSource)) {
                driver = description;
                break;
            }
    }
    if (driver.find(u'/') != UnicodeString::npos) return driver;
    UnicodeString library;
    ListDrivers([&](const UnicodeString& Name, const UnicodeString& Pairs) {
        if (!Rtl::SameText(Name, driver)) return false;
        for (size_t at = 0; at < Pairs.size();) {
            size_t end = Pairs.find(u'\0', at);
            if (end == UnicodeString::npos) end = Pairs.size();
            const UnicodeString pair = Pairs.substr(at, end - at);
            // "Driver=" has 7 characters, so "Driver=libx.so" gives "libx.so". The key matches in
            // any case.
            if (Rtl::SameText(pair.substr(0, 7), u"Driver=")) library = pair.substr(7);
            at = end + 1;
        }
        return true;
    });
    return library;
}

bool DataSourceKnown(const UnicodeString& Name)
{
    const std::shared_ptr<const TListed> listed = Listed();
    return std::any_of(listed->Sources.begin(), listed->Sources.end(),
                       [&](const auto& Source) { return Rtl::SameText(Source.first, Name); });
}

// The lambda assigns and returns the same value, so the walk stops at the first match and found
// keeps it. The comparison ignores case.
bool DriverRegistered(const UnicodeString& Name)
{
    bool found = false;
    ListDrivers([&](const UnicodeString& Driver, const UnicodeString&) { return found = Rtl::SameText(Driver, Name); });
    return found;
}

// Names the package for a driver that no entry of the driver manager provides. Empty when the name
// fits no known package, or when a driver for the same database is set up under another name;
// installing the package would not help then.
UnicodeString UninstalledDriverText(const UnicodeString& Driver)
{
    const TDriverPackage* package = nullptr;
    for (const TDriverPackage& row : DriverPackages)
        if (Rtl::UpperCase(Driver).find(row.Needle) != UnicodeString::npos) package = &row;
    if (!package) return {};
    // Installed under another name: the name given is no driver's.
    bool installed = false;
    ListDrivers([&](const UnicodeString& Name, const UnicodeString& Pairs) {
        const UnicodeString names = Rtl::UpperCase(Name + u'\n' + Pairs);
        for (const TDriverPackage& row : DriverPackages)
            if (row.Database == package->Database && names.find(row.Needle) != UnicodeString::npos) installed = true;
        return installed;
    });
    return installed ? UnicodeString()
                     : Rtl::Format(SDriverNotInstalled, {UnicodeString(package->Database), UnicodeString(package->Package)});
}

}  // namespace Platform::Ado
