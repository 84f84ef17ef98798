// Hashes of text for the program's hash tables (name registers, value
// indexes, dictionaries, INI names). Every code unit counts, in its order,
// and the result is well mixed, so numbered names ("key1".."keyN") and
// anagrams spread over a table instead of clustering. The folded forms fold
// the ASCII letters as SameText compares: texts equal under SameText hash
// alike, and HashTextFolded(S) equals HashText of S with its ASCII letters
// in upper case. The empty text hashes to 0. Values are not stable across
// builds: nothing stores them.
#pragma once
#include <cstdint>
#include <string_view>

#include "Rtl/Types.h"

namespace Rtl {

uint32_t HashText(UnicodeStringView S) noexcept;
uint32_t HashText(std::string_view S) noexcept;
uint32_t HashTextFolded(UnicodeStringView S) noexcept;
uint32_t HashTextFolded(std::string_view S) noexcept;

}  // namespace Rtl
