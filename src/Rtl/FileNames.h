// The run-time library's file-name routines (ChangeFileExt, ExtractFilePath
// and kin). They work on the text: "/" counts exactly as "\", and ":" is a
// drive only in a leading "X:", so "/x/y" is rooted and a Windows-style name
// keeps its Windows answer, but where that answer would name another file
// (a doubled delimiter, a "." or ".." segment). ExpandFileName asks the
// system for the current directory (and ExtractRelativePath through it, for
// a name taken from there); "." and ".." are resolved lexically, never
// through links.
#pragma once
#include "Rtl/Types.h"

namespace Rtl {

// "\" or "/".
constexpr bool IsPathDelimiterChar(Char C) noexcept { return C == u'\\' || C == u'/'; }

// FileName with its extension (the last "." after the last delimiter)
// replaced by Extension, which brings its own dot; appended without one.
UnicodeString ChangeFileExt(UnicodeStringView FileName, UnicodeStringView Extension);
// Up to and including the last delimiter or drive colon.
UnicodeString ExtractFilePath(UnicodeStringView FileName);
// As ExtractFilePath without its trailing delimiters ("x//y" gives "x"),
// except at a root: "C:\" keeps one, a root of delimiters ("/", "\\")
// all of its own.
UnicodeString ExtractFileDir(UnicodeStringView FileName);
// "X:", or the "\\server\share" of a UNC name; empty otherwise.
UnicodeString ExtractFileDrive(UnicodeStringView FileName);
UnicodeString ExtractFileName(UnicodeStringView FileName);
// The extension with its dot; empty when the name part has none.
UnicodeString ExtractFileExt(UnicodeStringView FileName);
// S without one trailing delimiter.
UnicodeString ExcludeTrailingPathDelimiter(UnicodeStringView S);
// DestName relative to the directory of BaseName ("..\" for each level up,
// written with the delimiter the names use): the answer, taken from that
// directory, names DestName. "." and empty segments and ".." are resolved
// lexically first; where one name is taken from the current directory and
// the other is not, or BaseName goes above its start, both are expanded
// (ExpandFileName). DestName itself on another drive.
UnicodeString ExtractRelativePath(UnicodeStringView BaseName, UnicodeStringView DestName);
// Whether Name is taken from a base folder rather than from a root: not
// empty, and starting with neither a delimiter nor a drive ("X:"). A lone
// letter ("a") and a leading dot (".git", "..\x") are relative names.
bool IsRelativeName(UnicodeStringView Name) noexcept;
// The full name: a name that is not rooted is taken from the current
// directory; "." and ".." segments and repeated delimiters are resolved
// lexically; "/" separates. A trailing delimiter stays.
UnicodeString ExpandFileName(UnicodeStringView FileName);

}  // namespace Rtl
