// The run-time library's file-name routines (ChangeFileExt, ExtractFilePath
// and kin). They work on the text only: "/" counts exactly as "\", and ":"
// is a drive only in a leading "X:", so "/x/y" is rooted and every
// Windows-style name keeps its Windows answer. ExpandFileName is the one
// that asks the system (the current directory); it resolves "." and ".."
// lexically, never through links.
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
// As ExtractFilePath without its trailing delimiter, except at a root ("C:\", "\").
UnicodeString ExtractFileDir(UnicodeStringView FileName);
// "X:", or the "\\server\share" of a UNC name; empty otherwise.
UnicodeString ExtractFileDrive(UnicodeStringView FileName);
UnicodeString ExtractFileName(UnicodeStringView FileName);
// The extension with its dot; empty when the name part has none.
UnicodeString ExtractFileExt(UnicodeStringView FileName);
// S without one trailing delimiter.
UnicodeString ExcludeTrailingPathDelimiter(UnicodeStringView S);
// DestName relative to the directory of BaseName ("..\" for each level up,
// written with the delimiter the names use); DestName itself on another drive.
UnicodeString ExtractRelativePath(UnicodeStringView BaseName, UnicodeStringView DestName);
// The full name: a name that is not rooted is taken from the current
// directory; "." and ".." segments and repeated delimiters are resolved
// lexically; "/" separates. A trailing delimiter stays.
UnicodeString ExpandFileName(UnicodeStringView FileName);

}  // namespace Rtl
