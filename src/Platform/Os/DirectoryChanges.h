// Directory change notifications over inotify: a handle that becomes
// signalled when something the notify filter names changes in a directory
// (and, when asked, in its subdirectories), and stays signalled until it is
// re-armed. Re-arming drops what was noticed before, so each wait after it
// sees only later changes. A removal, a move away or an unmount of the
// watched directory is a change too, and its last: from then on the
// notification watches nothing. Failures answer an errno value.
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

// A notification on Path (a directory, as the system names it), reached
// now through Reach where one is given (the /proc name of a descriptor
// the caller opened it by; the watch holds the directory itself, not the
// descriptor, whose holding would keep the folder's removal from being
// told); a filter that is empty or has other bits answers EINVAL. Handle
// is 0 on failure.
int FindFirstChangeNotification(const std::string& Path, bool WatchSubTree, uint32_t NotifyFilter, THandle& Handle,
                                const std::string& Reach = {});
// Re-arms the notification: not signalled, earlier changes dropped. Once
// the directory has gone (DirectoryWatchEnd), ENOENT, the notification left
// signalled; the re-arm that finds it just gone answers 0 and leaves it
// signalled, so that the end wakes one wait before re-arms fail.
int FindNextChangeNotification(THandle Handle);

// How the watched directory went away, as far as the events read so far tell.
enum class TWatchEnd : uint8_t { weNone, weRemoved, weMovedAway, weUnmounted };
// weNone also for a handle that is no notification's.
TWatchEnd DirectoryWatchEnd(THandle Handle);

}  // namespace Platform::Os
