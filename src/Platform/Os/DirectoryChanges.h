// Directory change notifications over inotify: a handle that becomes
// signalled when something the notify filter names changes in a directory
// (and, when asked, in its subdirectories), and stays signalled until it is
// re-armed. Re-arming drops what was noticed before, so each wait after it
// sees only later changes. Failures answer an errno value.
#pragma once
#include <cstdint>
#include <string>

#include "Platform/Os/Handles.h"

namespace Platform::Os {

// Notify filter bits, with the platform's values.
inline constexpr uint32_t FILE_NOTIFY_CHANGE_FILE_NAME = 0x001;
inline constexpr uint32_t FILE_NOTIFY_CHANGE_DIR_NAME = 0x002;
inline constexpr uint32_t FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x004;
inline constexpr uint32_t FILE_NOTIFY_CHANGE_SIZE = 0x008;
inline constexpr uint32_t FILE_NOTIFY_CHANGE_LAST_WRITE = 0x010;
inline constexpr uint32_t FILE_NOTIFY_CHANGE_LAST_ACCESS = 0x020;
inline constexpr uint32_t FILE_NOTIFY_CHANGE_CREATION = 0x040;
inline constexpr uint32_t FILE_NOTIFY_CHANGE_SECURITY = 0x100;

// A notification on Path (a directory, as the system names it); a filter
// that is empty or has other bits answers EINVAL. Handle is 0 on failure.
int FindFirstChangeNotification(const std::string& Path, bool WatchSubTree, uint32_t NotifyFilter, THandle& Handle);
// Re-arms the notification: not signalled, earlier changes dropped.
int FindNextChangeNotification(THandle Handle);

}  // namespace Platform::Os
