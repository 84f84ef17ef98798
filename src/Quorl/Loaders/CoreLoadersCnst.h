// Message texts of the loader framework and the process-block loader.
#pragma once
#include <string_view>

namespace Quorl::Loaders {

// EXmlLoader
inline constexpr std::u16string_view SExpressionNotConstant = u"Expression evaluates not to a constant value: %s";
// The part-specific texts below have no placeholder either, so all of them can be raised as they
// stand, without a format call.
inline constexpr std::u16string_view SOnlyWithinTask = u"This operation is only allowed within a task";
inline constexpr std::u16string_view SNotInInitPart = u"This operation is not allowed within the init part of a task";
inline constexpr std::u16string_view SNotInAfterInitPart = u"This operation is not allowed within the afterinit part of a task";
inline constexpr std::u16string_view SNotInExecutePart = u"This operation is not allowed within the execute part of a task";
// The declaration handlers raise this as EQuorl, not EXmlLoader, when the current scope, the
// library services or a virtual method slot is not what a handler needs.
inline constexpr std::u16string_view SInvalidOperation = u"Invalid operation";
// The causes of a command on its own task refused in a task's Finalization.
inline constexpr std::u16string_view SCauseFinalizationNeedsTask =
    u"it cannot stand in a task's Finalization without a Task attribute that names the task";
// A lower-case clause without a full stop, like the causes beside it, so it can continue a
// sentence.
inline constexpr std::u16string_view SCauseOnlyInInit = u"it stands only in a task's Init, not in its Finalization";
inline constexpr std::u16string_view SCauseNotInFinalization = u"it cannot stand in a task's Finalization";
// Takes one string, the target name; the quotes are already in the text, so pass the bare name.
inline constexpr std::u16string_view SReportTargetNotFoundNoTargets =
    u"Report target \"%s\" not found, there are no targets registered";
inline constexpr std::u16string_view SReportTargetsNotSupported = u"Report targets not supported";

}  // namespace Quorl::Loaders
