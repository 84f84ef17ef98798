// Message texts of the script loader.
#pragma once
#include <string_view>

namespace Quorl {

// Exception
inline constexpr std::u16string_view SLibraryFileAlreadyLoaded = u"Library file already loaded";
// Concerns the name given to an import; the text above concerns the file itself.
inline constexpr std::u16string_view SLibraryIdentifierInUse = u"Library identifier already in use: \"%s\"";
// Concerns one document's own list of used libraries, not the program-wide list of imports.
inline constexpr std::u16string_view SLibraryAlreadyUsed = u"Library already used: \"%s\"";
// EXmlFileLoader
inline constexpr std::u16string_view SCouldNotLoadLibraryFile = u"Could not load library file: \"%s\"";
// EXmlLoader
inline constexpr std::u16string_view SLibrariesCannotImport = u"Libraries cannot import libraries";
// The %s stands unquoted here, so identifier Foo gives: Library Foo not imported.
inline constexpr std::u16string_view SLibraryNotImported = u"Library %s not imported";

}  // namespace Quorl
