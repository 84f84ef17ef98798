// The statements SQLite's ODBC driver makes, kept for the next execution,
// and the schema they are prepared against. The driver prepares every
// statement but a query anew at each execution and finalizes it after, so
// a command run a million times is parsed a million times. Its calls of
// SQLite's prepare, step, finalize and close go through a cache instead: a
// statement it finalizes is reset, its bindings cleared, and given back
// when it prepares the same text on the same connection again. The driver
// reads a statement's result columns before its first step, where SQLite
// would compile it against a changed schema: a statement with result
// columns is handed out only once the connection has read its schema anew
// where another connection changed it, a kept one only while no schema of
// the connection changed since it was prepared (one without result columns
// has no shape to change, and SQLite compiles it again by itself). A step
// that SQLite had to compile against another schema all the same (changed
// between the preparing and the step), with other columns, fails naming
// the change. Each run of a statement that writes a schema version back
// has the connection's kept queries prepared anew. A statement that names
// a file by an expression runs with its values written into its text, so
// that SQLite's authorizer sees the name. Closing a connection finalizes
// what it kept.
#pragma once
#include <string>

struct sqlite3;

namespace Platform::Ado {

// What SQLite's authorizer learns of the statement being prepared on this
// thread. It names a file by an expression (ATTACH ? AS x): answers
// whether the statement will run with its values written into its text,
// so that the authorizer sees the name (false where it is not prepared
// through the cache: the name cannot be seen).
bool CheckNamesAtRun() noexcept;
// It writes the schema version of a database of Db (PRAGMA
// schema_version = N), which can make a changed schema read as the one a
// kept query was prepared with: no query kept on Db is given back, now
// and after each run of that statement.
void NoteSchemaRewritten(sqlite3* Db) noexcept;

// Routes the calls of the loaded driver library Path (as the dynamic
// loader names it) through the cache, once per loaded library. False when
// they cannot be found; the driver then works as it does.
bool KeepDriverStatements(const std::string& Path) noexcept;

}  // namespace Platform::Ado
