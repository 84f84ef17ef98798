// One inotify instance per notification, with a watch per directory (the
// subdirectories too, including those made later, when the subtree is
// watched). inotify cannot tell files from directories in its mask, so the
// events are read and matched against the filter; the descriptor may
// therefore be readable while nothing the filter wants happened, and the
// signalled state is kept apart from it. The watched directory's own end
// (IN_DELETE_SELF, IN_MOVE_SELF, IN_UNMOUNT, and IN_IGNORED, which every
// watch that goes away sends) signals whatever the filter; a directory moved
// away is let go, so that nothing it meets elsewhere counts.
#include "Platform/Os/DirectoryChanges.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <unordered_map>

namespace Platform::Os {

namespace {

constexpr uint32_t AllFilterBits = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                   FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                   FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_LAST_ACCESS |
                                   FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_SECURITY;
constexpr uint32_t NameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t SelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

// The end an event of the watched directory itself tells.
TWatchEnd EndOf(uint32_t Event) noexcept
{
    if (Event & IN_UNMOUNT) return TWatchEnd::weUnmounted;
    if (Event & IN_MOVE_SELF) return TWatchEnd::weMovedAway;
    return TWatchEnd::weRemoved;   // IN_DELETE_SELF, or IN_IGNORED alone
}

// The inotify events that can match a filter.
uint32_t MaskOf(uint32_t Filter) noexcept
{
    uint32_t mask = 0;
    if (Filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME)) mask |= NameEvents;
    if (Filter & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY)) mask |= IN_ATTRIB;
    if (Filter & (FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE)) mask |= IN_MODIFY;
    if (Filter & FILE_NOTIFY_CHANGE_LAST_ACCESS) mask |= IN_ACCESS;
    if (Filter & FILE_NOTIFY_CHANGE_CREATION) mask |= IN_CREATE;
    return mask;
}

// Whether one event is a change the filter asks for.
bool Matches(uint32_t Filter, uint32_t Event) noexcept
{
    if (Event & NameEvents) {
        const uint32_t nameBit = (Event & IN_ISDIR) ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME;
        if (Filter & nameBit) return true;
        if ((Event & IN_CREATE) && (Filter & FILE_NOTIFY_CHANGE_CREATION)) return true;
        return false;
    }
    if (Event & IN_ATTRIB) return Filter & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY);
    if (Event & IN_MODIFY) return Filter & (FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    if (Event & IN_ACCESS) return Filter & FILE_NOTIFY_CHANGE_LAST_ACCESS;
    return false;
}

class TDirectoryWatch final : public TWaitable {
public:
    TDirectoryWatch(int Fd, bool WatchSubTree, uint32_t Filter) noexcept
        : FFd(Fd), FWatchSubTree(WatchSubTree), FFilter(Filter), FMask(MaskOf(Filter) | IN_DELETE_SELF | IN_MOVE_SELF)
    {
        // New subdirectories must be seen to be watched.
        if (WatchSubTree) FMask |= IN_CREATE | IN_MOVED_TO;
    }
    ~TDirectoryWatch() override { ::close(FFd); }

    int Descriptor() const noexcept override { return FFd; }

    bool TryAcquire(bool Readable) override
    {
        std::lock_guard<std::mutex> g(FLock);
        if (Readable) Drain();
        return FSignaled;
    }

    // Watches Dir, and below it when the subtree is watched, reaching it
    // through Reach (Dir itself when empty); subfolders made later are
    // reached by their names under Dir.
    int Watch(const std::string& Dir, const std::string& Reach = {})
    {
        const std::string& at = Reach.empty() ? Dir : Reach;
        const int wd = ::inotify_add_watch(FFd, at.c_str(), FMask | IN_ONLYDIR);
        if (wd < 0) return errno;
        if (FDirectories.empty()) FRootWd = wd;
        FDirectories[wd] = Dir;
        if (!FWatchSubTree) return 0;
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                const int sub = ::inotify_add_watch(FFd, it->path().c_str(), FMask | IN_ONLYDIR);
                if (sub >= 0) FDirectories[sub] = Dir + it->path().string().substr(at.size());
            }
        }
        return 0;
    }

    int ReArm()
    {
        std::lock_guard<std::mutex> g(FLock);
        if (FEnd != TWatchEnd::weNone) return ENOENT;
        Drain();
        // An end found now stays signalled for the wait about to begin.
        if (FEnd == TWatchEnd::weNone) FSignaled = false;
        return 0;
    }

    TWatchEnd End()
    {
        std::lock_guard<std::mutex> g(FLock);
        return FEnd;
    }

private:
    // Reads every queued event; a matching one signals.
    void Drain()
    {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(FFd, buffer, sizeof buffer);
            if (n <= 0) return;   // EAGAIN: nothing more queued
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += sizeof(inotify_event) + event->len;
                if (event->mask & SelfEvents) {
                    SelfEvent(event->wd, event->mask);
                    continue;
                }
                if (FEnd != TWatchEnd::weNone) continue;
                if (Matches(FFilter, event->mask)) FSignaled = true;
                if (FWatchSubTree && (event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) &&
                    event->len > 0) {
                    auto dir = FDirectories.find(event->wd);
                    if (dir != FDirectories.end()) Watch(dir->second + "/" + event->name);
                }
            }
        }
    }

    // An event of a watched directory itself. A subdirectory's end is told
    // by its parent's name events; the watched directory's is the last change.
    void SelfEvent(int Wd, uint32_t Event)
    {
        if (Event & IN_IGNORED) FDirectories.erase(Wd);
        if (Wd != FRootWd || FEnd != TWatchEnd::weNone) return;
        FEnd = EndOf(Event);
        FSignaled = true;
        if (Event & IN_MOVE_SELF) {
            for (const auto& [wd, dir] : FDirectories) ::inotify_rm_watch(FFd, wd);
            FDirectories.clear();
        }
    }

    std::mutex FLock;
    int FFd;
    bool FWatchSubTree;
    uint32_t FFilter;
    uint32_t FMask;
    bool FSignaled = false;
    int FRootWd = -1;
    TWatchEnd FEnd = TWatchEnd::weNone;
    std::unordered_map<int, std::string> FDirectories;
};

}  // namespace

int FindFirstChangeNotification(const std::string& Path, bool WatchSubTree, uint32_t NotifyFilter, THandle& Handle,
                                const std::string& Reach)
{
    Handle = 0;
    if (NotifyFilter == 0 || (NotifyFilter & ~AllFilterBits)) return EINVAL;
    if (Path.empty()) return ENOENT;
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return errno;
    auto watch = std::make_shared<TDirectoryWatch>(fd, WatchSubTree, NotifyFilter);
    if (const int error = watch->Watch(Path, Reach)) return error;
    Handle = AddHandle(std::move(watch));
    return 0;
}

int FindNextChangeNotification(THandle Handle)
{
    auto object = LookupHandle(Handle);
    auto* watch = dynamic_cast<TDirectoryWatch*>(object.get());
    return watch ? watch->ReArm() : EBADF;
}

TWatchEnd DirectoryWatchEnd(THandle Handle)
{
    auto object = LookupHandle(Handle);
    auto* watch = dynamic_cast<TDirectoryWatch*>(object.get());
    return watch ? watch->End() : TWatchEnd::weNone;
}

}  // namespace Platform::Os
