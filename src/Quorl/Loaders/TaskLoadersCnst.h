// Message texts of the suspend, task-execution and task-interaction loaders.
#pragma once
#include <string_view>

namespace Quorl::Loaders {

// EXmlLoader
inline constexpr std::u16string_view SSuspendTimeMissing = u"Suspend: either an absolute time or a duration should be supplied";
inline constexpr std::u16string_view SIterateTaskOutsideExecuteTasks =
    u"Iterate task can only be called within an ExecuteTask element";
inline constexpr std::u16string_view STaskAssertExitNotAllowed = u"Exit not allowed here";
// EQuorl, a plain message of the dependency command.
inline constexpr std::u16string_view SDelayFinalizationWithResult = u"DelayFinalization should not be used with task results";

}  // namespace Quorl::Loaders
