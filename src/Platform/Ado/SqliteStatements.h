// The statements SQLite's ODBC driver makes, kept for the next execution,
// and the schema they are prepared against. The driver prepares every
// statement but a query anew at each execution and finalizes it after, so
// a command run a million times is parsed a million times. Its calls of
// SQLite's prepare, step, finalize and close go through a cache instead: a
// statement without result columns that it finalizes is reset, its
// bindings cleared, and given back when it prepares the same text on the
// same connection again (SQLite prepares it again by itself at its step
// when the schema has changed, and it has no columns whose shape could).
// A statement with result columns is never kept: the driver reads its
// columns before its first step, so it is prepared only once the
// connection has read its schema anew where another connection changed
// it; a step that SQLite had to compile against another schema all the
// same (the schema changed between preparing and step), with other
// columns, fails naming the change. Closing a connection finalizes what it
// kept.
#pragma once
#include <string>

namespace Platform::Ado {

// Routes the calls of the loaded driver library Path (as the dynamic
// loader names it) through the cache, once per loaded library. False when
// they cannot be found; the driver then works as it does.
bool KeepDriverStatements(const std::string& Path) noexcept;

}  // namespace Platform::Ado
