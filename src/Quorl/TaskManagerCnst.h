// Message texts of the task manager and the task and category registers,
// filled with the runtime's Format before raising.
#pragma once
#include <string_view>

namespace Quorl {

// EXmlTaskManager: runs, dependencies, statuses and selection
inline constexpr std::u16string_view SUnexpectedProcessingState = u"Unexpected processing state";
inline constexpr std::u16string_view SCannotAddRequiredTasks = u"Cannot add required tasks in this fase of executing tasks";
inline constexpr std::u16string_view SInvalidTask = u"Invalid task";
inline constexpr std::u16string_view SInvalidTaskStatus = u"Invalid taskstatus";
inline constexpr std::u16string_view STaskDependencyCollision =
    u"Task \"%s\" cannot depend on \"%s\", because of the collision of \"%s\" via \"%s\" and \"%s\"";
// EXmlTaskManager: declarations
inline constexpr std::u16string_view STaskAlreadyExists = u"Task \"%s\" already exists";
inline constexpr std::u16string_view SCategoryAlreadyExists = u"Category with name %s already exists";
inline constexpr std::u16string_view SCategoryNotFound = u"Category with name %s not found";
// EXmlTaskRegister
inline constexpr std::u16string_view STaskNotImplemented = u"Task \"%s\" is not implemented";

// Joins the descriptions of a dependency chain in the collision message.
inline constexpr std::u16string_view STaskChainSeparator = u"\\";

}  // namespace Quorl
