// Whether a file is a program as the desktop's opener would judge it: by
// its content (an ELF executable, or a script that starts with "#!") and
// by the type the shared MIME-info database (freedesktop.org's, Debian's
// shared-mime-info) gives its name. A document handed over is opened,
// never run, whatever its mode bits say: its name's type decides before
// its content does.
#pragma once
#include <string>

namespace Platform::Os {

// Whether the regular file Path is a program: its content is a program's,
// and its name has no type in the database, or a program's type
// (application/x-executable and the types the database declares kinds of
// it: scripts of the shells, Python, Perl and the like, AppImages). Without
// a database only a name without an extension has no type. Mode bits do
// not count here.
bool IsProgramFile(const std::string& Path);

}  // namespace Platform::Os
