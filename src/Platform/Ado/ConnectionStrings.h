// What a connection string may ask of the driver manager and the driver.
// Values from outside end up in connection strings (a file name pasted into
// one, a user name given apart), so no connection string may make either
// load code or name a file for them to read or write besides the database:
// such keys are refused wherever one of the parsers on the way would find
// them. The driver manager reads braced values and starts a key right after
// a closing brace; SQLite's driver reads no braces and starts a key after
// every ";". A value the program adds itself is braced for a driver that
// reads braces, and refused where the driver could not take it as a value.
// Nor may a statement load code: SQLite's driver lets its connections load
// libraries, and every SQLite connection of the program refuses SQL's
// load_extension().
#pragma once
#include <string_view>

#include "Rtl/Strings.h"

namespace Platform::Ado {

using Rtl::UnicodeString;

// The value of a connection string's pair that starts at At, as the driver
// manager reads it: braced (a doubled "}" stands for one), or up to the
// next ";". End, when given, gets the ";" that ends the pair, or npos.
UnicodeString ConnectionValueAt(const UnicodeString& Text, size_t At, size_t* End = nullptr);

// Raises EOleException 3001, the key and why beside it, when Text has a
// key that makes the driver manager or a driver load code or use a file
// it names: LoadExt, FileDSN, SaveFile, Tracefile, Logdir, pqopt (and D5,
// its short name), DMConnAttr, or a Driver given as a path rather than a
// registered driver's name. Keys
// match in any case, blanks anywhere in them ignored.
void RefuseLoadingKeys(const UnicodeString& Text, std::u16string_view Source);

// Whether the driver Driver, whose library is Library (both may be ''),
// reads braced values; only drivers known to do so count.
bool ReadsBraces(const UnicodeString& Driver, const UnicodeString& Library);

// ";Key=Value" for a value the program adds: braced where ODBC's syntax
// needs it when the driver ReadsBraces, else as it is. A value the driver
// cannot take (";", "{" or "}" for a driver that reads no braces) raises
// EOleException 3001 naming Key (What: what the value is) beside it.
UnicodeString ComposedPair(std::u16string_view Key, std::u16string_view What, const UnicodeString& Value,
                           bool ReadsBraces, std::u16string_view Source);

// From now on every SQLite connection the program opens (SQLite's ODBC
// driver's among them) refuses a statement that calls load_extension(), as
// "not authorized"; the driver's own loading for a data source's LoadExt,
// which goes through SQLite's C interface, is left as it is. Once; nothing
// where SQLite's library cannot be had.
void GuardSqliteConnections() noexcept;

}  // namespace Platform::Ado
