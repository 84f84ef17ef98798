// The keys no connection string may hold, found as any parser on the way
// would find them, and the values the program adds to one.
#include "Platform/Ado/ConnectionStrings.h"

#include <dlfcn.h>
#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <array>

#include "Platform/Ado/Ado.h"
#include "Platform/Ado/Odbc.h"

namespace Platform::Ado {

namespace {

struct TLoadingKey {
    std::u16string_view Key, Why;
};
constexpr std::array<TLoadingKey, 8> LoadingKeys{{
    {u"LoadExt", u"SQLite's driver loads the libraries it names"},
    {u"FileDSN", u"the driver manager reads the file it names, which may name a driver's library"},
    {u"SaveFile", u"the driver manager writes the file it names"},
    {u"Tracefile", u"SQLite's driver writes the file it names"},
    {u"Logdir", u"PostgreSQL's driver writes its logs into the folder it names"},
    {u"pqopt", u"PostgreSQL's driver hands it to its client library, whose options load libraries and read files"},
    {u"D5", u"PostgreSQL's driver takes it for pqopt, which it hands to its client library, whose options load "
            u"libraries and read files"},
    {u"DMConnAttr", u"the driver manager sets the connection attributes it names, a translation library among them"},
}};

// Blanks and control characters: no parser keeps them in a key that matters.
bool IsBlank(char16_t C) noexcept { return C <= u' '; }

[[noreturn]] void RaiseRefused(const UnicodeString& Cause, std::u16string_view Source)
{
    RaiseAdoErrorBecause(adErrInvalidArgument, Source, Cause);
}

// Whether Value, a Driver's value, names a library by path: the driver
// manager loads a name it has no driver of as a library.
bool DriverPath(const UnicodeString& Value)
{
    return Value.find(u'/') != UnicodeString::npos && !DriverRegistered(Value);
}

// SQLite's functions, from the library its ODBC driver uses: the program
// does not link it.
using TSetAuthorizer = int (*)(sqlite3*, int (*)(void*, int, const char*, const char*, const char*, const char*), void*);
using TAutoExtension = int (*)(void (*)());
TSetAuthorizer SetAuthorizer = nullptr;

// The authorizer of every connection: calls of load_extension() are
// refused as the statement is prepared, all else is allowed.
int RefuseLoadExtension(void*, int Action, const char*, const char* Function, const char*, const char*)
{
    return Action == SQLITE_FUNCTION && Function && ::strcasecmp(Function, "load_extension") == 0 ? SQLITE_DENY : SQLITE_OK;
}

// Run by SQLite as each connection opens.
int GuardConnection(sqlite3* Db, const char**, const sqlite3_api_routines*)
{
    return SetAuthorizer(Db, RefuseLoadExtension, nullptr);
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
        // Left open: the driver's connections come later, through the same library.
        void* library = ::dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) return false;
        SetAuthorizer = reinterpret_cast<TSetAuthorizer>(::dlsym(library, "sqlite3_set_authorizer"));
        const auto autoExtension = reinterpret_cast<TAutoExtension>(::dlsym(library, "sqlite3_auto_extension"));
        // SQLite calls the entry point with the arguments GuardConnection takes.
        return SetAuthorizer && autoExtension &&
               autoExtension(reinterpret_cast<void (*)()>(&GuardConnection)) == SQLITE_OK;
    }();
}

void RefuseLoadingKeys(const UnicodeString& Text, std::u16string_view Source)
{
    // A key may start at the beginning and after every ";", "{" and "}":
    // the union of where the parsers start one.
    for (size_t at = 0;;) {
        const size_t end = Text.find_first_of(u"=;{}", at);
        if (end != UnicodeString::npos && Text[end] == u'=') {
            UnicodeString key = Text.substr(at, end - at);
            std::erase_if(key, IsBlank);
            for (const TLoadingKey& row : LoadingKeys)
                if (Rtl::SameText(key, row.Key))
                    RaiseRefused(u"the connection string's key " + UnicodeString(row.Key) + u" is refused: " +
                                     UnicodeString(row.Why),
                                 Source);
            if (Rtl::SameText(key, u"Driver")) {
                size_t from = end + 1;
                while (from < Text.size() && IsBlank(Text[from])) ++from;
                const size_t semi = Text.find(u';', end + 1);
                const UnicodeString raw = Text.substr(end + 1, semi == UnicodeString::npos ? UnicodeString::npos : semi - end - 1);
                if (DriverPath(raw) || DriverPath(ConnectionValueAt(Text, from)))
                    RaiseRefused(u"the connection string's key Driver is refused: it names a library by its path, not a "
                                 u"registered driver",
                                 Source);
            }
        }
        const size_t next = Text.find_first_of(u";{}", at);
        if (next == UnicodeString::npos) return;
        at = next + 1;
    }
}

bool ReadsBraces(const UnicodeString& Driver, const UnicodeString& Library)
{
    // psqlODBC reads a braced value whole, a doubled "}" as one.
    const UnicodeString names = Rtl::UpperCase(Driver + u'\n' + Library);
    return names.find(u"PSQLODBC") != UnicodeString::npos;
}

UnicodeString ComposedPair(std::u16string_view Key, std::u16string_view What, const UnicodeString& Value,
                           bool ReadsBraces, std::u16string_view Source)
{
    UnicodeString pair = u";" + UnicodeString(Key) + u"=";
    const bool plain = Value.find_first_of(u";{}") == UnicodeString::npos;
    if (!ReadsBraces) {
        if (!plain)
            RaiseRefused(UnicodeString(What) + u" (" + UnicodeString(Key) +
                             u") holds \";\", \"{\" or \"}\", which the driver cannot take in a value",
                         Source);
        return pair + Value;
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

}  // namespace Platform::Ado
