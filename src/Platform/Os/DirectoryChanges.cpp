// One inotify instance per notification, with a watch per directory (the
// subdirectories too, including those made later, when the subtree is
// watched). inotify cannot tell files from directories in its mask, so the
// events are read and matched against the filter; the descriptor may
// therefore be readable while nothing the filter wants happened, and the
// signalled state is kept apart from it.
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
        : FFd(Fd), FWatchSubTree(WatchSubTree), FFilter(Filter), FMask(MaskOf(Filter))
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

    // Watches Dir, and below it when the subtree is watched.
    int Watch(const std::string& Dir)
    {
        const int wd = ::inotify_add_watch(FFd, Dir.c_str(), FMask | IN_ONLYDIR);
        if (wd < 0) return errno;
        FDirectories[wd] = Dir;
        if (!FWatchSubTree) return 0;
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(Dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                const int sub = ::inotify_add_watch(FFd, it->path().c_str(), FMask | IN_ONLYDIR);
                if (sub >= 0) FDirectories[sub] = it->path().string();
            }
        }
        return 0;
    }

    void ReArm()
    {
        std::lock_guard<std::mutex> g(FLock);
        Drain();
        FSignaled = false;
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
                if (Matches(FFilter, event->mask)) FSignaled = true;
                if (FWatchSubTree && (event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) &&
                    event->len > 0) {
                    auto dir = FDirectories.find(event->wd);
                    if (dir != FDirectories.end()) Watch(dir->second + "/" + event->name);
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

    std::mutex FLock;
    int FFd;
    bool FWatchSubTree;
    uint32_t FFilter;
    uint32_t FMask;
    bool FSignaled = false;
    std::unordered_map<int, std::string> FDirectories;
};

}  // namespace

int FindFirstChangeNotification(const std::string& Path, bool WatchSubTree, uint32_t NotifyFilter, THandle& Handle)
{
    Handle = 0;
    if (NotifyFilter == 0 || (NotifyFilter & ~AllFilterBits)) return EINVAL;
    if (Path.empty()) return ENOENT;
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return errno;
    auto watch = std::make_shared<TDirectoryWatch>(fd, WatchSubTree, NotifyFilter);
    if (const int error = watch->Watch(Path)) return error;
    Handle = AddHandle(std::move(watch));
    return 0;
}

int FindNextChangeNotification(THandle Handle)
{
    auto object = LookupHandle(Handle);
    auto* watch = dynamic_cast<TDirectoryWatch*>(object.get());
    if (!watch) return EBADF;
    watch->ReArm();
    return 0;
}

}  // namespace Platform::Os
