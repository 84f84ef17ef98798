// Message texts of the task commands, ExecuteTasks and the task blocks.
#pragma once
#include <string_view>

namespace Quorl::ProcessItems {

// EXmlProcessItem: the entries of an ExecuteTasks command
inline constexpr std::u16string_view STaskExecuteConditionUndetermined = u"Task execute condition could not be determined";
inline constexpr std::u16string_view STaskExecuteRequiredToExecuteUndetermined =
    u"Task execute RequiredToExecute could not be determined";
inline constexpr std::u16string_view STaskInstanceObjectUndetermined = u"Task instance object could not be determined";
inline constexpr std::u16string_view SExecuteTasksCannotAddItems = u"TExecuteTasksProcessItem cannot add items";
// EQuorl: a task's self construction gave no object
inline constexpr std::u16string_view SErrorCreatingTaskSelf = u"Error creating task self";

}  // namespace Quorl::ProcessItems
