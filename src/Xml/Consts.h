// The texts of the XML reader: messages of the SAX handler, the state
// machine, the element mapper and the attribute readers, exactly as users see
// them.
#pragma once
#include "Rtl/Types.h"

namespace Xml {

using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

// FillText puts the arguments into the placeholders by position only, so a reworded text has to
// keep their order.
inline constexpr UnicodeStringView SUnexpectedStartOfElement = u"Unexpected start of element %s";
inline constexpr UnicodeStringView SUnexpectedEndOfElement = u"Unexpected end of element %s";
// The cause of an end that comes too early: what the content still needs.
inline constexpr UnicodeStringView SStillNeedsElement = u"it ends before the element it still needs: %s";
inline constexpr UnicodeStringView SStillNeedsElements = u"it ends before the elements it still needs: %s";
// The blanks around the word belong to the text, so pieces joined with it need no spacing of their
// own.
inline constexpr UnicodeStringView SNeededAlternative = u" or ";
inline constexpr UnicodeStringView SNeededNext = u", then ";
// The element name comes first and the namespace second; the quotes are part of the text.
inline constexpr UnicodeStringView SElementDescriptionNS = u"\"%s\" of namespace \"%s\"";
inline constexpr UnicodeStringView SElementDescription = u"\"%s\"";
// Nothing stands between the two placeholders, so a second text has to bring its own leading
// blank, as SLocationText does.
inline constexpr UnicodeStringView SSAXFatalError = u"%s%s";
inline constexpr UnicodeStringView SLocationText = u" on line %d and column %d";
inline constexpr UnicodeStringView SErrorTElementMapper = u"Error TElementMapper";
inline constexpr UnicodeStringView SAlreadyInitialized = u"%s is already initialized";
inline constexpr UnicodeStringView SNotInitialized = u"%s is not initialized";
inline constexpr UnicodeStringView SErrorHandlingStart = u"Error handling start of %s%s";
inline constexpr UnicodeStringView SErrorHandlingEnd = u"Error handling end of %s%s";
inline constexpr UnicodeStringView SErrorHandlingEndDocument = u"Error handling endDocument%s";
inline constexpr UnicodeStringView SElementsNestedTooDeep = u"Elements are nested deeper than %d levels";
inline constexpr UnicodeStringView SElementStackError = u"Element stack error";
inline constexpr UnicodeStringView SInvalidPrefix = u"Invalid prefix";
inline constexpr UnicodeStringView SInvalidOperation = u"Invalid operation";
// The third placeholder takes the end of the sentence, for which the lower-case phrases below are
// worded: "a", "b" and SAttributeNotFound end in "a on element b could not be found".
inline constexpr UnicodeStringView SAttributeError = u"Attribuut %s on element %s %s";
inline constexpr UnicodeStringView SAttributeNotFound = u"could not be found";
inline constexpr UnicodeStringView SAttributeNotConverted = u"could not be converted";
inline constexpr UnicodeStringView SAttributeNotExpected = u"was not expected";
inline constexpr UnicodeStringView SUnspecifiedError = u"Unspecified error";
inline constexpr UnicodeStringView SStreamReadError = u"The input stream could not be read";

}  // namespace Xml
