// The statements SQLite's ODBC driver makes, kept for the next execution.
// The driver prepares every statement but a query anew at each execution
// and finalizes it after, so a command run a million times is parsed a
// million times. Its calls of SQLite's prepare, finalize and close go
// through a cache instead: a statement it finalizes is reset, its bindings
// cleared, and given back when it prepares the same text on the same
// connection again (SQLite prepares a kept statement again by itself when
// the schema has changed); closing a connection finalizes what it kept.
#pragma once
#include <string>

namespace Platform::Ado {

// Routes the calls of the loaded driver library Path (as the dynamic
// loader names it) through the cache, once per loaded library. False when
// they cannot be found; the driver then works as it does.
bool KeepDriverStatements(const std::string& Path) noexcept;

}  // namespace Platform::Ado
