// Names and text at the system's boundary. The system's names, arguments
// and environment are bytes, UTF-8 by custom only; the program's are UTF-16.
// So that a name keeps its bytes through the program, a byte that is not
// part of well-formed UTF-8 decodes to the lone surrogate U+DC00 + byte
// (U+DC80..U+DCFF), and such a surrogate encodes back to its byte. A name
// the system hands out (FromSystemName) escapes its backslashes the same
// way, as U+DC5C: a "\" a script writes separates folders, the backslash of
// a name does not. ToSystemName is the one mapping from a script's name to
// the system's: separators, escaped bytes and mounted shares.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "Rtl/Types.h"

namespace Rtl {

// Text the system hands over that is no name (arguments, the environment,
// a child's output): each byte outside well-formed UTF-8 escaped.
UnicodeString FromOsText(std::string_view Bytes);
// A name the system hands out (a listing's entry, the current folder, a
// program's file): as FromOsText, and a backslash escaped as well.
UnicodeString FromSystemName(std::string_view Bytes);
// The bytes of Text: an escaped byte is that byte; a lone surrogate that
// stands for no byte (U+D800..U+DC7F but U+DC5C, U+DD00..U+DFFF) becomes
// the bytes of U+FFFD, so names and arguments are checked with IsOsText
// first.
std::string ToOsText(UnicodeStringView Text);
// Whether every lone surrogate of Text is one that stands for a byte.
bool IsOsText(UnicodeStringView Text) noexcept;
// The byte that Text[I] stands for when it is an escape (U+DC5C or
// U+DC80..U+DCFF, not the second half of a pair), else -1.
int EscapedOsByte(UnicodeStringView Text, size_t I) noexcept;
// Text with each escaped byte shown as "\xHH", for people to read.
UnicodeString ShowOsBytes(UnicodeStringView Text);
// The bytes of the character FromOsText makes of Bytes[I]: a well-formed
// sequence, or one byte that is not part of one.
size_t OsCharLength(std::string_view Bytes, size_t I) noexcept;

// The system's name (bytes) of a script's Name: a leading "\\?\UNC\"
// becomes "//", a leading "\\?\" goes, every "\" becomes "/", a mounted
// share becomes its mount point, and escaped bytes become their bytes.
// Answers 0 with Bytes set, or the Win32 code of a name Linux must not be
// given: 123 for a lone surrogate that stands for no byte, 53 for a share
// that is not mounted ("//server/share..." would read as a local path), 3
// for a leading drive ("C:\dir", "C:f"; there are none) and for the empty
// name, 87 for a NUL, which would end the name early.
uint32_t ToSystemName(UnicodeStringView Name, std::string& Bytes);

// The shares that network connections mounted: while a share's mapping
// stands, ToSystemName takes "//server/share..." (the share compared
// ignoring case) to its mount point instead of refusing it.
void AddShareMapping(UnicodeStringView Share, UnicodeStringView MountPoint);
void RemoveShareMapping(UnicodeStringView Share);

}  // namespace Rtl
