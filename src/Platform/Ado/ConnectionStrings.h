// What a connection string may ask of the driver manager and the driver,
// and how it reaches them. Values from outside end up in connection strings
// (a file name pasted into one, a user name given apart), so no connection
// string may make either load code, run SQL at connect, or name a file for
// them to read or write besides the database: such keys are refused
// wherever one of the parsers on the way would find them, and so is a key
// given twice, of which a driver would take the second. The driver manager
// reads braced values and starts a key right after a closing brace;
// SQLite's driver reads no braces and starts a key after every ";". A value
// the program adds itself is given in the form the driver reads as that
// value, and refused where it has none. A string that names SQLite's
// driver no database is refused: the driver would make a file named after
// the whole string, password and all; so is one whose data source names no
// database file, of which the driver would open a temporary one. Nor may a statement load code, nor
// a database file's schema call a function that reaches files or code:
// every SQLite connection of the program refuses SQL's load_extension()
// and fts3_tokenizer()'s pointers, and its file functions serve the
// script's own statements alone.
#pragma once
#include <string>
#include <string_view>

#include "Rtl/Strings.h"

struct sqlite3;

namespace Platform::Ado {

using Rtl::UnicodeString;

// The value of a connection string's pair that starts at At, as the driver
// manager reads it: braced (a doubled "}" stands for one), or up to the
// next ";". End, when given, gets the ";" that ends the pair, or npos.
UnicodeString ConnectionValueAt(const UnicodeString& Text, size_t At, size_t* End = nullptr);

// Raises EOleException 3001, the key and why beside it, when Text has a
// key that makes the driver manager or a driver load code, run SQL, use a
// file it names or write logs: LoadExt, FileDSN, SaveFile, Tracefile,
// Logdir, pqopt (and D5, its short name), ConnSettings (and A6),
// DMConnAttr, Debug (and B2), CommLog (and B3), CX, or a Driver that is not
// a registered driver's name. Keys match in any case, blanks anywhere in
// them ignored.
void RefuseUnsafeKeys(const UnicodeString& Text, std::u16string_view Source);

// Raises EOleException 3001 naming the key when Text gives a key twice,
// under the same name or under another a driver takes for it (Server and
// Servername, UID and Username, PWD and Password, SSLmode and CA): as the
// driver manager reads it, and as a driver that reads no braces does
// unless ReadsBraces.
void RefuseRepeatedKeys(const UnicodeString& Text, bool ReadsBraces, std::u16string_view Source);

// Whether Text, a connection string for SQLite's driver, gives it a
// Database with a name as the driver reads it (a key in any case, as
// written, up to the next ";").
bool NamesSqliteDatabaseFile(const UnicodeString& Text);

// Raises EOleException 3001 when Text, a connection string for SQLite's
// driver, gives it no Database with a name, as the driver reads it, and
// no DSN (the driver would take the whole text, password and all, for the
// name of a database file it makes), or a DSN that is blank or that the
// driver manager does not list (the driver would open a temporary
// database, and every write would vanish). The error holds nothing of Text.
void RefuseUnnamedSqliteDatabase(const UnicodeString& Text, std::u16string_view Source);

// After the connect: raises EOleException 3001 when Text gave no Database
// of its own and the main database of the connection is no file (HasFile
// false): the data source named none, and the driver opened a temporary
// database. The error holds nothing of Text.
void RefuseSqliteDatabaseWithoutFile(const UnicodeString& Text, bool HasFile, std::u16string_view Source);

// Whether the driver Driver, whose library is Library (both may be ''),
// reads braced values; only drivers known to do so count.
bool ReadsBraces(const UnicodeString& Driver, const UnicodeString& Library);

// How a driver reads the value of a pair the program adds.
enum class TValueSyntax {
    Plain,        // up to the next ";", braces and all (SQLite's driver)
    Braced,       // braced where ODBC's syntax needs it (PostgreSQL's password)
    BracesKept,   // up to the next ";", a leading "{" opening braces that stay in the value (PostgreSQL's user name)
};

// ";Key=Value" for a value the program adds, in the form Syntax reads as
// Value. A value it has no form for raises EOleException 3001 naming Key
// (What: what the value is) and why beside it.
UnicodeString ComposedPair(std::u16string_view Key, std::u16string_view What, const UnicodeString& Value,
                           TValueSyntax Syntax, std::u16string_view Source);

// What SQLDriverConnect is given: the text as UTF-16, for the driver
// manager to hand to a driver with wide entry points, or (Narrow) the
// bytes a driver without them reads, UTF-8.
struct TConnectText {
    bool Narrow = false;
    std::u16string Wide;
    std::string Bytes;
};

// Text as the driver whose library is Library reads it, so that no
// character reaches it cut to its low byte. For SQLite's driver (Sqlite)
// the value of Database is a file name: it is mapped to the system's name
// of that file as every file name of a script is (separators, the escaped
// bytes and backslashes of names the system handed out). A value the
// driver cannot take (an escaped byte for a driver that reads UTF-16, a
// file name the system cannot be given) raises EOleException 3001 naming
// its key.
TConnectText DriverConnectText(const UnicodeString& Text, bool Sqlite, const UnicodeString& Library,
                               std::u16string_view Source);

// From now on every SQLite connection the program opens (SQLite's ODBC
// driver's among them) refuses a statement that calls load_extension(), as
// "not authorized", and takes no tokenizer's pointer from
// fts3_tokenizer(), whose two-argument form would have full-text search
// call through it. The driver's own loading for a data source's LoadExt,
// which goes through SQLite's C interface, is left as it is. Once; a
// connection that cannot be guarded does not open. Nothing where SQLite's
// library cannot be had. Each call forgets the connection SQLite last
// opened on this thread. A file name a statement hands over (ATTACH's,
// VACUUM INTO's) that SQLite would read as a URI is refused; one the
// statement computes is looked at as the statement runs with its values
// written in (SqliteStatements.h), and refused where it cannot be.
// Every connection also
// keeps to the files beside its database as SqliteGuard.h says: one whose
// side files are refused does not open (TakeRefusedSideFiles says why).
void GuardSqliteConnections() noexcept;

// Right after a connection of SQLite's driver was made on this thread
// (GuardSqliteConnections called before): SQL's load_extension() is
// turned off on it, and its blob_import() and blob_export() give way to
// the same functions marked as no schema (view, trigger, default, check,
// generated column, index) may call them. SQLite leaves a function that
// is not marked deterministic callable from a check, whatever else it is
// marked, whatever trusted_schema says and without asking the authorizer
// (it is not asked while a schema is read), as load_extension() and the
// driver's own are. The schema stays trusted otherwise: SQLite marks its
// own functions that reach files or code so that no schema calls them,
// and SQLite 3.40 leaves its JSON functions unmarked, which an untrusted
// schema could not call. The connection; nullptr when SQLite opened none
// on this thread since GuardSqliteConnections, or it could not be guarded.
sqlite3* GuardOpenedSqliteConnection() noexcept;

}  // namespace Platform::Ado
