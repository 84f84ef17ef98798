// Message texts of the script engine's exceptions, filled with the runtime's
// Format before raising. A leading "%s" is the class name of the command.
#pragma once
#include <string_view>

namespace Quorl {

// EXmlProcessItem: commands at run time
inline constexpr std::u16string_view SErrorAcquiring = u"%s: error acquiring %s";
inline constexpr std::u16string_view SErrorAcquiringWhenCondition = u"%s: error acquiring when condition";
// EXmlLoader: flow-control commands refused where they stand
inline constexpr std::u16string_view SBreakNotAllowedHere = u"Break not allowed here";
inline constexpr std::u16string_view SContinueNotAllowedHere = u"Continue not allowed here";
inline constexpr std::u16string_view SExitNotAllowedHere = u"Exit not allowed here";
inline constexpr std::u16string_view SExitWithResultNotAllowedHere = u"Exit with result not allowed here";
inline constexpr std::u16string_view SReraisingNotAllowedHere = u"Reraising not allowed here";
// EXmlProcessItem: routine frames
inline constexpr std::u16string_view SNoResultTargetSupplied = u"No result target was supplied";
inline constexpr std::u16string_view SNotEnoughParametersSupplied = u"Not enough parameters where supplied";
inline constexpr std::u16string_view SToMuchParametersSupplied = u"To much parameters where supplied";
inline constexpr std::u16string_view SInvalidParameterTypeSupplied = u"Invalid parameter type was supplied";
inline constexpr std::u16string_view SNoVariable = u"No variable";
// EQuorl: Case labels
inline constexpr std::u16string_view SCaseSelectorInvalidRange = u"Case selector invalid range: %s between %s";
inline constexpr std::u16string_view SCaseSelectorDuplicate = u"Case selector duplicate error: %s";
inline constexpr std::u16string_view SCaseSelectorFitsBetween = u"Case selector error: %s fits between %s and %s";
inline constexpr std::u16string_view SCaseSelectorOverlaps = u"Case selector error: %s until %s overlaps %s";
inline constexpr std::u16string_view SCaseSelectorIntersects = u"Case selector error: %s until %s intersects with %s until %s";
// EXmlProcessItem: Case
inline constexpr std::u16string_view SCaseIntegerMappingNotPossible = u"Case: integer mapping optimalisation not possible";
// EExternalException: a breakpoint without a debugger
inline constexpr std::u16string_view SExternalException = u"External exception %x";
// Script stack text
inline constexpr std::u16string_view SScriptStackLine = u"%s (line: %d, column: %d)";
inline constexpr std::u16string_view SScriptStackCut = u"......";
// Where an exception left the script, without a script stack
inline constexpr std::u16string_view SRaisedByCommand = u"raised by %s at %s (line: %d, column: %d)";

}  // namespace Quorl
