// The exceptions of the code-generation toolkit and the texts of its own
// failures. File and decoding errors keep the runtime's exceptions.
#pragma once
#include "Rtl/Exceptions.h"

namespace CodeGen {

RTL_EXCEPTION(ECodeGenerationException, Rtl::Exception)
RTL_EXCEPTION(EQelCodeGenUclsCodeGenerationException, ECodeGenerationException)

inline constexpr Rtl::UnicodeStringView SUnterminatedStartOfNamedTextFragment = u"Unterminated start of named text fragment";
inline constexpr Rtl::UnicodeStringView SUnterminatedNamedTextFragment = u"Unterminated named text fragment (%s)";
inline constexpr Rtl::UnicodeStringView SMissingTextFragmentName = u"Missing text fragment name";
inline constexpr Rtl::UnicodeStringView STextFragmentAlreadyExists = u"Text fragment %s already exists";
inline constexpr Rtl::UnicodeStringView SFragmentNotFound = u"Fragment not found: %s";
inline constexpr Rtl::UnicodeStringView SMarkerInFragmentText = u"The text of fragment %s holds the marker %s";

}  // namespace CodeGen
