// Message texts of the load-time scopes, filled with the runtime's Format
// before raising.
#pragma once
#include <string_view>

namespace Quorl::Loaders {

// EQuorlLoaderEngine
inline constexpr std::u16string_view SCouldNotMake = u"Could not make %s";
// Has no placeholder, so it takes no argument; the same holds for the other texts without %s.
inline constexpr std::u16string_view SInvalidDataRestoreTarget = u"Invalid data restoretarget";
inline constexpr std::u16string_view SInvalidDataRestoreTargetSize = u"Invalid data restoretargetsize";
// The quotes belong to the message, so the argument is passed bare. There is a single %s, so
// several names have to be joined into one string first.
inline constexpr std::u16string_view SImplementationsMissing = u"The following task implementations are missing: \"%s\"";
// With the argument Main this reads: Header "Main" already exists.
inline constexpr std::u16string_view SHeaderAlreadyExists = u"Header \"%s\" already exists";
inline constexpr std::u16string_view SInvalidOperationTaskFase = u"Invalid operation: taskfase";
inline constexpr std::u16string_view SInvalidOperationLibraryFase = u"Invalid operation: libraryfase";
// EXmlLoader
inline constexpr std::u16string_view SInvalidQualifiedIdentifier = u"Invalid qualified identifier: \"%s\"";

}  // namespace Quorl::Loaders
