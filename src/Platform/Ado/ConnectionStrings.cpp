// The keys no connection string may hold, found as any parser on the way
// would find them, the values the program adds to one, and the form in
// which one reaches the driver.
#include "Platform/Ado/ConnectionStrings.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Ado/Ado.h"
#include "Platform/Ado/Odbc.h"
#include "Platform/Ado/SqliteGuard.h"
#include "Platform/Ado/SqliteStatements.h"
#include "Rtl/Exceptions.h"
#include "Rtl/FileOpen.h"
#include "Rtl/Format.h"
#include "Rtl/NameWalk.h"
#include "Rtl/Streams.h"
#include "Rtl/SystemNames.h"

namespace Platform::Ado {

namespace {

struct TRefusedKey {
    std::u16string_view Key, Why;
};
constexpr std::array<TRefusedKey, 15> RefusedKeys{{
    {u"LoadExt", u"SQLite's driver loads the libraries it names"},
    {u"FileDSN", u"the driver manager reads the file it names, which may name a driver's library"},
    {u"SaveFile", u"the driver manager writes the file it names"},
    {u"Tracefile", u"SQLite's driver writes the file it names"},
    {u"Logdir", u"PostgreSQL's driver writes its logs into the folder it names"},
    {u"pqopt", u"PostgreSQL's driver hands it to its client library, whose options load libraries and read files"},
    {u"D5", u"PostgreSQL's driver takes it for pqopt, which it hands to its client library, whose options load "
            u"libraries and read files"},
    {u"ConnSettings", u"PostgreSQL's driver runs it as SQL as it connects"},
    {u"A6", u"PostgreSQL's driver takes it for ConnSettings, which it runs as SQL as it connects"},
    {u"DMConnAttr", u"the driver manager sets the connection attributes it names, a translation library among them"},
    {u"Debug", u"PostgreSQL's driver writes its log, the password among it, into a file others may read"},
    {u"B2", u"PostgreSQL's driver takes it for Debug, with which it writes its log, the password among it, into a file "
            u"others may read"},
    {u"CommLog", u"PostgreSQL's driver writes its log of the exchange into a file others may read"},
    {u"B3", u"PostgreSQL's driver takes it for CommLog, with which it writes its log of the exchange into a file others "
            u"may read"},
    {u"CX", u"PostgreSQL's driver takes its bits for settings, Debug and CommLog among them, which write logs into files "
            u"others may read"},
}};

// Keys a driver takes for one another: the first of each row names them.
constexpr std::array<std::array<std::u16string_view, 2>, 6> KeyAliases{{
    {u"Server", u"Servername"},
    {u"UID", u"Username"},
    {u"PWD", u"Password"},
    {u"SSLmode", u"CA"},
    {u"ConnSettings", u"A6"},
    {u"pqopt", u"D5"},
}};

// Blanks and control characters: no parser keeps them in a key that matters.
bool IsBlank(char16_t C) noexcept { return C <= u' '; }

[[noreturn]] void RaiseRefused(const UnicodeString& Cause, std::u16string_view Source)
{
    RaiseAdoErrorBecause(adErrInvalidArgument, Source, Cause);
}

// Whether Value, a Driver's value, is no registered driver's name: the
// driver manager loads a name it has no driver of as a library, from the
// library search path or from the path it gives.
bool NotADriver(const UnicodeString& Value)
{
    return !Value.empty() && !DriverRegistered(Value);
}

// Key without its blanks.
UnicodeString BareKey(UnicodeString Key)
{
    std::erase_if(Key, IsBlank);
    return Key;
}

// The name a driver knows Key by: the first of its aliases' row.
std::u16string_view KeyName(const UnicodeString& Key)
{
    for (const auto& row : KeyAliases)
        for (std::u16string_view alias : row)
            if (Rtl::SameText(Key, alias)) return row[0];
    return Key;
}

// Calls Visit(key without blanks, start of the value, start of the pair,
// end of the pair) for each pair as the driver manager reads them (braced
// values whole), or, unless Braces, as a driver that splits at every ";".
template <class F>
void ForEachPair(const UnicodeString& Text, bool Braces, F Visit)
{
    for (size_t at = 0; at < Text.size();) {
        const size_t equals = Text.find(u'=', at);
        size_t next = UnicodeString::npos;
        if (equals != UnicodeString::npos) {
            if (Braces) ConnectionValueAt(Text, equals + 1, &next);
            else next = Text.find(u';', equals + 1);
            const size_t semi = Text.find(u';', at);
            // A pair without "=" before its ";" holds no key.
            if (semi != UnicodeString::npos && semi < equals) next = semi;
            else Visit(BareKey(Text.substr(at, equals - at)), equals + 1, at, next == UnicodeString::npos ? Text.size() : next);
        }
        if (next == UnicodeString::npos) return;
        at = next + 1;
    }
}

// The key of the pair of Text (as the driver manager reads them) that
// holds the character at At.
UnicodeString KeyAt(const UnicodeString& Text, size_t At)
{
    UnicodeString found;
    ForEachPair(Text, true, [&](const UnicodeString& Key, size_t, size_t From, size_t To) {
        if (From <= At && At < To && found.empty()) found = Key;
    });
    return found;
}

// SQLite's functions, from the library its ODBC driver uses: the program
// does not link it.
using TSetAuthorizer = int (*)(sqlite3*, int (*)(void*, int, const char*, const char*, const char*, const char*), void*);
using TAutoExtension = int (*)(void (*)());
TSetAuthorizer SetAuthorizer = nullptr;

// Refuses the statement being prepared; its error names Why.
int Deny(std::string Why)
{
    KeepRefusedSideFiles(std::move(Why));
    return SQLITE_DENY;
}

// The authorizer of every connection (Db, a sqlite3*), as each statement
// is prepared: calls of load_extension() are refused; the file name a
// statement hands over (ATTACH's, VACUUM INTO's) is a file's name, never
// a URI, and one it computes is looked at as it runs; a write of a schema
// version is noted for the kept queries. All else is allowed.
int Authorize(void* Db, int Action, const char* First, const char* Second, const char*, const char*)
{
    switch (Action) {
    case SQLITE_FUNCTION: return Second && ::strcasecmp(Second, "load_extension") == 0 ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_ATTACH:
        if (!First)
            return CheckNamesAtRun() ? SQLITE_OK
                                     : Deny("the database ATTACH names is computed by the statement, where it cannot be "
                                            "seen as a file's name: give the name as a text or a parameter");
        if (ReadAsUri(First))
            return Deny(std::string(First) + " is a name SQLite would read as a URI, whose parameters choose the file "
                                              "system, the file's mode and its locks: a statement names a file by its name "
                                              "alone (./" + First + " is the file of that name)");
        return SQLITE_OK;
    case SQLITE_PRAGMA:
        if (First && Second && ::strcasecmp(First, "schema_version") == 0) NoteSchemaRewritten(static_cast<sqlite3*>(Db));
        return SQLITE_OK;
    default: return SQLITE_OK;
    }
}

using TDbConfig = int (*)(sqlite3*, int, ...);
TDbConfig DbConfig = nullptr;

// What the file functions call.
struct TFileFunctionCalls {
    decltype(&sqlite3_create_function_v2) CreateFunction = nullptr;
    decltype(&sqlite3_value_type) ValueType = nullptr;
    decltype(&sqlite3_value_text) ValueText = nullptr;
    decltype(&sqlite3_value_blob) ValueBlob = nullptr;
    decltype(&sqlite3_value_bytes) ValueBytes = nullptr;
    decltype(&sqlite3_result_blob64) ResultBlob = nullptr;
    decltype(&sqlite3_result_int64) ResultInt = nullptr;
    decltype(&sqlite3_result_null) ResultNull = nullptr;
    decltype(&sqlite3_result_error) ResultError = nullptr;
    decltype(&sqlite3_enable_load_extension) EnableLoadExtension = nullptr;
} Calls;

// The connection SQLite last opened on this thread.
thread_local sqlite3* Opened = nullptr;

// Run by SQLite as each connection opens; a connection it fails does not open.
int GuardConnection(sqlite3* Db, const char**, const sqlite3_api_routines*)
{
    int tokenizers = 1;
    // fts3_tokenizer() with two arguments gives full-text search a pointer to call through.
    if (DbConfig(Db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, &tokenizers) != SQLITE_OK || tokenizers != 0)
        return SQLITE_ERROR;
    // Before SQLite reads anything: a journal it would roll back names what it reads and deletes.
    if (std::string why = RefusedSideFiles(Db); !why.empty()) {
        KeepRefusedSideFiles(std::move(why));
        return SQLITE_ERROR;
    }
    Opened = Db;
    return SetAuthorizer(Db, Authorize, Db);
}

// The file name argument of a file function; nullptr (the error given) when there is none.
const char* FileArgument(sqlite3_context* Context, sqlite3_value* Value)
{
    const char* name = Calls.ValueType(Value) == SQLITE_NULL ? nullptr : reinterpret_cast<const char*>(Calls.ValueText(Value));
    if (!name || !*name) Calls.ResultError(Context, "no filename given", -1);
    return name && *name ? name : nullptr;
}

// The error of a file function that could not open the file Name: the
// name, and why (Code: the file layer's).
void FileError(sqlite3_context* Context, const char* Name, uint32_t Code)
{
    const std::string said =
        Rtl::ToUtf8(Rtl::Format(Rtl::SFOpenErrorEx, {Rtl::FromOsText(Name), Rtl::SysErrorMessage(Code)}));
    Calls.ResultError(Context, said.c_str(), -1);
}

// blob_import(file): the file's content. The name is walked under the
// program's link rule.
void ImportBlob(sqlite3_context* Context, int, sqlite3_value** Arguments)
{
    const char* name = FileArgument(Context, Arguments[0]);
    if (!name) return;
    std::string path = name;
    // Without waiting for a writer: a FIFO is no file to read.
    const int fd = Rtl::OpenWalked(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return FileError(Context, name, Rtl::FileErrorCode(errno, path));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return FileError(Context, name, 5);
    }
    std::string content;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    if (n < 0) return Calls.ResultError(Context, "read error", -1);
    Calls.ResultBlob(Context, content.data(), content.size(), SQLITE_TRANSIENT);
}

// blob_export(data, file): writes data (nothing for none) into the file as
// every save does, so that a failure leaves the old file whole; the count
// of bytes written.
void ExportBlob(sqlite3_context* Context, int, sqlite3_value** Arguments)
{
    const char* name = FileArgument(Context, Arguments[1]);
    if (!name) return;
    const auto* data = static_cast<const char*>(Calls.ValueBlob(Arguments[0]));
    const int size = Calls.ValueBytes(Arguments[0]);
    if (!data || size <= 0) return Calls.ResultNull(Context);
    Rtl::TFileSave file;
    if (const uint32_t code = file.Begin(Rtl::FromSystemName(name))) return FileError(Context, name, code);
    if (file.Write({data, static_cast<size_t>(size)}) != 0 || file.Commit() != 0)
        return Calls.ResultError(Context, "write error", -1);
    Calls.ResultInt(Context, size);
}

}  // namespace

UnicodeString ConnectionValueAt(const UnicodeString& Text, size_t At, size_t* End)
{
    size_t end;
    UnicodeString value;
    if (At < Text.size() && Text[At] == u'{') {
        size_t i = At + 1;
        for (; i < Text.size(); ++i) {
            if (Text[i] == u'}') {
                if (i + 1 >= Text.size() || Text[i + 1] != u'}') break;
                ++i;
            }
            value += Text[i];
        }
        end = Text.find(u';', i);
    } else {
        end = Text.find(u';', At);
        value = Text.substr(At, end == UnicodeString::npos ? UnicodeString::npos : end - At);
    }
    if (End) *End = end;
    return value;
}

void GuardSqliteConnections() noexcept
{
    [[maybe_unused]] static const bool guarded = [] {
        void* library = SqliteLibrary();
        if (!library) return false;
        // Before SQLite starts: without its memory statistics, which nothing
        // reads, an allocation takes no lock. Refused once it has started.
        if (const auto config = reinterpret_cast<int (*)(int, ...)>(::dlsym(library, "sqlite3_config")))
            config(SQLITE_CONFIG_MEMSTATUS, 0);
        SetAuthorizer = reinterpret_cast<TSetAuthorizer>(::dlsym(library, "sqlite3_set_authorizer"));
        DbConfig = reinterpret_cast<TDbConfig>(::dlsym(library, "sqlite3_db_config"));
        const auto find = [&](auto& Call, const char* Name) { return FindCall(library, Call, Name); };
        const bool calls = find(Calls.CreateFunction, "sqlite3_create_function_v2") &&
                           find(Calls.ValueType, "sqlite3_value_type") && find(Calls.ValueText, "sqlite3_value_text") &&
                           find(Calls.ValueBlob, "sqlite3_value_blob") && find(Calls.ValueBytes, "sqlite3_value_bytes") &&
                           find(Calls.ResultBlob, "sqlite3_result_blob64") && find(Calls.ResultInt, "sqlite3_result_int64") &&
                           find(Calls.ResultNull, "sqlite3_result_null") && find(Calls.ResultError, "sqlite3_result_error") &&
                           find(Calls.EnableLoadExtension, "sqlite3_enable_load_extension");
        const auto autoExtension = reinterpret_cast<TAutoExtension>(::dlsym(library, "sqlite3_auto_extension"));
        // SQLite calls the entry point with the arguments GuardConnection takes.
        return SetAuthorizer && DbConfig && calls && autoExtension && GuardSqliteFiles(library) &&
               autoExtension(reinterpret_cast<void (*)()>(&GuardConnection)) == SQLITE_OK;
    }();
    Opened = nullptr;
    TakeRefusedSideFiles();
}

sqlite3* GuardOpenedSqliteConnection() noexcept
{
    sqlite3* db = std::exchange(Opened, nullptr);
    if (!db) return nullptr;
    // The driver has loaded what its data source names.
    if (Calls.EnableLoadExtension(db, 0) != SQLITE_OK) return nullptr;
    // In place of the driver's, which it adds for UTF-8.
    constexpr int Flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY;
    const bool guarded =
        Calls.CreateFunction(db, "blob_import", 1, Flags, nullptr, ImportBlob, nullptr, nullptr, nullptr) == SQLITE_OK &&
        Calls.CreateFunction(db, "blob_export", 2, Flags, nullptr, ExportBlob, nullptr, nullptr, nullptr) == SQLITE_OK;
    return guarded ? db : nullptr;
}

void RefuseUnsafeKeys(const UnicodeString& Text, std::u16string_view Source)
{
    // A key may start at the beginning and after every ";", "{" and "}":
    // the union of where the parsers start one.
    for (size_t at = 0;;) {
        const size_t end = Text.find_first_of(u"=;{}", at);
        if (end != UnicodeString::npos && Text[end] == u'=') {
            const UnicodeString key = BareKey(Text.substr(at, end - at));
            for (const TRefusedKey& row : RefusedKeys)
                if (Rtl::SameText(key, row.Key))
                    RaiseRefused(u"the connection string's key " + UnicodeString(row.Key) + u" is refused: " +
                                     UnicodeString(row.Why),
                                 Source);
            if (Rtl::SameText(key, u"Driver")) {
                size_t from = end + 1;
                while (from < Text.size() && IsBlank(Text[from])) ++from;
                const size_t semi = Text.find(u';', end + 1);
                const UnicodeString raw = Text.substr(end + 1, semi == UnicodeString::npos ? UnicodeString::npos : semi - end - 1);
                const UnicodeString value = ConnectionValueAt(Text, end + 1);
                if (NotADriver(value) || NotADriver(ConnectionValueAt(Text, from)) ||
                    (raw.find(u'/') != UnicodeString::npos && NotADriver(raw))) {
                    // A database's driver by its usual name, where none of it is set up.
                    if (UnicodeString missing = UninstalledDriverText(value); !missing.empty())
                        RaiseDriverError(std::move(missing), Source,
                                         u"the driver manager has no driver named " + value +
                                             u" (odbcinst -q -d lists those it has)");
                    RaiseRefused(u"the connection string's key Driver is refused: it names no registered driver, and "
                                 u"the driver manager would load a library of that name",
                                 Source);
                }
            }
        }
        const size_t next = Text.find_first_of(u";{}", at);
        if (next == UnicodeString::npos) return;
        at = next + 1;
    }
}

void RefuseRepeatedKeys(const UnicodeString& Text, bool ReadsBraces, std::u16string_view Source)
{
    for (const bool braces : {true, false}) {
        if (!braces && ReadsBraces) break;
        std::vector<UnicodeString> seen;
        ForEachPair(Text, braces, [&](const UnicodeString& Key, size_t, size_t, size_t) {
            if (Key.empty()) return;
            for (const UnicodeString& other : seen) {
                if (!Rtl::SameText(KeyName(other), KeyName(Key))) continue;
                UnicodeString cause = u"the connection string gives the key " + UnicodeString(KeyName(Key)) + u" twice";
                if (!Rtl::SameText(other, Key)) cause += u" (as " + other + u" and " + Key + u")";
                RaiseRefused(cause + u": a driver would take the second", Source);
            }
            seen.push_back(Key);
        });
    }
}

namespace {

// The value of the first pair of Text whose key is Key, as SQLite's driver
// reads them: from after the ";"s before it to the next "=", wherever that
// is, matched in any case of ASCII letters but with its blanks; the value
// runs to the next ";". Nothing where no pair has that key.
std::optional<std::u16string_view> SqliteDriverValue(std::u16string_view Text, std::u16string_view Key)
{
    const auto lower = [](char16_t C) { return C >= u'A' && C <= u'Z' ? static_cast<char16_t>(C + 32) : C; };
    for (size_t at = 0; at < Text.size();) {
        while (at < Text.size() && Text[at] == u';') ++at;
        const size_t equals = Text.find(u'=', at);
        if (equals == std::u16string_view::npos) break;
        const size_t end = std::min(Text.find(u';', equals + 1), Text.size());
        const std::u16string_view key = Text.substr(at, equals - at);
        if (std::equal(key.begin(), key.end(), Key.begin(), Key.end(),
                       [&](char16_t A, char16_t B) { return lower(A) == lower(B); }))
            return Text.substr(equals + 1, end - equals - 1);
        at = end;
    }
    return std::nullopt;
}

}  // namespace

bool NamesSqliteDatabaseFile(const UnicodeString& Text)
{
    return !SqliteDriverValue(Text, u"Database").value_or(u"").empty();
}

void RefuseUnnamedSqliteDatabase(const UnicodeString& Text, std::u16string_view Source)
{
    if (NamesSqliteDatabaseFile(Text)) return;
    const std::u16string_view dsn = SqliteDriverValue(Text, u"DSN").value_or(u"");
    if (dsn.empty())
        RaiseRefused(u"the connection string names no database file for SQLite's driver (a key Database, written "
                     u"without blanks, with a name after it) and no data source: the driver would take the whole "
                     u"string, the password among it, for the name of a file it makes",
                     Source);
    // The driver reads the data source's Database from odbc.ini; of one that
    // is blank or not there it reads none and opens a temporary database,
    // whose writes vanish as the connection closes.
    if (std::all_of(dsn.begin(), dsn.end(), [](char16_t C) { return C <= u' '; }))
        RaiseRefused(u"the connection string's data source (DSN) for SQLite's driver is blank, and it names no "
                     u"database file (Database): the driver would open a temporary database, which keeps nothing",
                     Source);
    if (!DataSourceKnown(UnicodeString(dsn)))
        RaiseRefused(u"the connection string names a data source (DSN) the driver manager does not know "
                     u"(odbcinst -q -s lists those it has), and no database file (Database): SQLite's driver would "
                     u"open a temporary database, which keeps nothing",
                     Source);
}

void RefuseSqliteDatabaseWithoutFile(const UnicodeString& Text, bool HasFile, std::u16string_view Source)
{
    if (HasFile || NamesSqliteDatabaseFile(Text)) return;
    RaiseRefused(u"the connection string's data source (DSN) names no database file for SQLite's driver (a key "
                 u"Database in odbc.ini, with a name): the driver opened a temporary database, which keeps nothing",
                 Source);
}

bool ReadsBraces(const UnicodeString& Driver, const UnicodeString& Library)
{
    // psqlODBC reads a braced value whole, a doubled "}" as one.
    const UnicodeString names = Rtl::UpperCase(Driver + u'\n' + Library);
    return names.find(u"PSQLODBC") != UnicodeString::npos;
}

UnicodeString ComposedPair(std::u16string_view Key, std::u16string_view What, const UnicodeString& Value,
                           TValueSyntax Syntax, std::u16string_view Source)
{
    UnicodeString pair = u";" + UnicodeString(Key) + u"=";
    const UnicodeString named = UnicodeString(What) + u" (" + UnicodeString(Key) + u") ";
    const bool plain = Value.find_first_of(u";{}") == UnicodeString::npos;
    switch (Syntax) {
    case TValueSyntax::Plain:
        if (!plain) RaiseRefused(named + u"holds \";\", \"{\" or \"}\", which the driver cannot take in a value", Source);
        return pair + Value;
    case TValueSyntax::BracesKept:
        // The driver reads it up to the next ";" and keeps braces: given as it is, unless it cannot be.
        if (Value.find(u';') != UnicodeString::npos || Value.starts_with(u'{'))
            RaiseRefused(named + u"holds \";\" or starts with \"{\", which the driver cannot take in this value: it "
                                 u"would keep the braces that could quote it",
                         Source);
        return pair + Value;
    case TValueSyntax::Braced: break;
    }
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    if (Value.empty() || (plain && Value.find(u'=') == UnicodeString::npos && !blank(Value.front()) && !blank(Value.back())))
        return pair + Value;
    pair += u'{';
    for (char16_t c : Value) {
        pair += c;
        if (c == u'}') pair += u'}';
    }
    return pair + u'}';
}

TConnectText DriverConnectText(const UnicodeString& Text, bool Sqlite, const UnicodeString& Library,
                               std::u16string_view Source)
{
    const auto refuse = [&](const UnicodeString& In, size_t At, std::u16string_view Why) {
        RaiseRefused(u"the connection string's value of " + KeyAt(In, At) + u" " + UnicodeString(Why), Source);
    };
    if (!Rtl::IsOsText(Text)) {
        // The first lone surrogate that stands for no byte.
        size_t at = 0;
        for (; at < Text.size(); ++at) {
            const char16_t c = Text[at];
            if (c >= 0xD800 && c < 0xDC00 && at + 1 < Text.size() && Text[at + 1] >= 0xDC00 && Text[at + 1] < 0xE000) ++at;
            else if (c >= 0xD800 && c < 0xE000 && Rtl::EscapedOsByte(Text, at) < 0) break;
        }
        refuse(Text, at, u"holds a character that is not text");
    }
    std::string bytes;
    if (Sqlite) {
        // SQLite's driver takes Database up to the next ";", as a file name.
        size_t done = 0;
        ForEachPair(Text, false, [&](const UnicodeString& Key, size_t Value, size_t, size_t To) {
            if (!Rtl::SameText(Key, u"Database") || Value == To) return;
            const UnicodeString name = Text.substr(Value, To - Value);
            std::string path;
            if (const uint32_t code = Rtl::ToSystemName(name, path))
                refuse(Text, Value, u"names no file the system can be given: " + Rtl::SysErrorMessage(code));
            if (path != ":memory:") {
                // A link another user may have put in its way is refused here, with the file's own message; the
                // walk whose folder SQLite's files are reached through is the one SQLite's file system makes.
                Rtl::TWalkEnd end;
                if (const int err = Rtl::WalkName(path, true, end); err != 0 && end.RefusedLink())
                    RaiseDriverError(Rtl::Format(Rtl::SFOpenErrorEx, {Rtl::ShowOsBytes(name), Rtl::SysErrorMessage(Rtl::FileErrorCode(err, path))}),
                                     Source);
                // SQLite reads a name that starts with "file:" as a URI: a name is always a file's.
                if (!path.starts_with('/')) path = "./" + path;
            }
            bytes += Rtl::ToOsText(std::u16string_view(Text).substr(done, Value - done)) + path;
            done = To;
        });
        bytes += Rtl::ToOsText(std::u16string_view(Text).substr(done));
    } else {
        bytes = Rtl::ToOsText(Text);
    }
    TConnectText out;
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out.Wide.assign(bytes.begin(), bytes.end());
        return out;
    }
    // The driver manager cuts UTF-16 to its low bytes for a driver that reads bytes.
    if (!LibraryIsWide(Library)) {
        out.Narrow = true;
        out.Bytes = std::move(bytes);
        return out;
    }
    out.Wide = Rtl::FromOsText(bytes);
    for (size_t i = 0; i < out.Wide.size(); ++i)
        if (Rtl::EscapedOsByte(out.Wide, i) >= 0)
            refuse(out.Wide, i, u"holds a byte that is not UTF-8, which the driver cannot take");
    return out;
}

}  // namespace Platform::Ado
