// What the layer reads of a script's SQL before a driver gets it: the
// statements of a text, told apart as PostgreSQL reads them (quotes,
// quoted names, dollar quotes, comments), so that a statement a driver
// cannot run to its end is refused before it is sent.
#pragma once
#include <string_view>

#include "Rtl/Strings.h"

namespace Platform::Ado {

// The first statement of Sql that copies from or to the client (COPY ...
// FROM STDIN, COPY ... TO STDOUT), as it stands in Sql, or '' when there
// is none, whether a backslash in a plain quoted text escapes or not
// (standard_conforming_strings off or on). PostgreSQL's ODBC driver would
// wait for such a copy for ever.
Rtl::UnicodeString ClientCopyStatement(std::u16string_view Sql);

}  // namespace Platform::Ado
