// The handle table and the wait: events, timers and directory watches
// reached through handles, the cancel handle, and the wait's failures.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "Platform/Os/DirectoryChanges.h"
#include "Platform/Os/Handles.h"
#include "Platform/Os/WaitableTimers.h"
#include "support/LoopMount.h"

using namespace Platform::Os;
using Rtl::TWaitResult;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Checks which index a wait answers for events, timers and directory watches that are named by
// handle numbers. An event is shared between the test and the handle table, so a test can signal
// it through the object or through its number, while timers and watches are reached by number
// alone. WaitIndex folds the wait's result and its index into one int that the tests compare.
// Guards own the handles, so a test that closes one by hand has to release it from its guard
// first.
struct TEventHandle {
    std::shared_ptr<Rtl::TEvent> Event;
    THandleGuard Handle;
    explicit TEventHandle(bool Manual = true, bool Initial = false)
        : Event(std::make_shared<Rtl::TEvent>(Manual, Initial)), Handle(AddEvent(Event)) {}
};

// The index a wait of TimeoutMs answers, -1 for a timeout, -2 for an error.
int WaitIndex(std::vector<THandle> Handles, uint32_t TimeoutMs, THandle Cancel = 0)
{
    // No answer of this helper is -9, so a wait that reports a signal without writing the index
    // shows up as a mismatch and not as index 0.
    int index = -9;
    switch (WaitForMultipleHandles(Handles, TimeoutMs, index, Cancel)) {
    case TWaitResult::wrSignaled: return index;
    case TWaitResult::wrTimeout: return -1;
    default: return -2;
    }
}

// Declare it before the handle guards of a test: locals are destroyed in reverse order, so the
// watches are closed before their folder is removed.
struct TTempDir {
    fs::path Path;
    TTempDir()
    {
        // mkdtemp writes the unique suffix over the six X in place, so this must be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/tl-wait-XXXXXX";
        Path = ::mkdtemp(name);
    }
    ~TTempDir() { fs::remove_all(Path); }
};

// The stream is a temporary, so the file is written and closed when the statement ends. On an
// existing file it rewrites the contents and leaves the folder's names as they were.
void Touch(const fs::path& P) { std::ofstream(P) << "x"; }

// A tick is 100 ns, so 150 ms is 1500000 ticks.
constexpr int64_t TicksPerMs = 10000;

int64_t NowFileTime()
{
    using namespace std::chrono;
    // Nanoseconds since 1970 divided by 100 give ticks, and the constant moves the origin: one
    // second after 1970 is FileTimeUnixEpoch + 10000000.
    return FileTimeUnixEpoch + duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

}  // namespace

TEST(Handles, EventsAreReachedThroughTheTableAndAutomaticOnesAreConsumed)
{
    TEventHandle manual, automatic(false);
    EXPECT_EQ(WaitIndex({manual.Handle.Get(), automatic.Handle.Get()}, 0), -1);
    EXPECT_EQ(SetEvent(automatic.Handle.Get()), 0);
    EXPECT_EQ(WaitIndex({manual.Handle.Get(), automatic.Handle.Get()}, 0), 1);
    EXPECT_EQ(WaitIndex({manual.Handle.Get(), automatic.Handle.Get()}, 0), -1) << "automatic event consumed";
    manual.Event->SetEvent();
    // The list is reversed here, so index 1 now means the manual event: an index follows the order
    // passed in.
    EXPECT_EQ(WaitIndex({automatic.Handle.Get(), manual.Handle.Get()}, 0), 1);
    EXPECT_EQ(WaitIndex({automatic.Handle.Get(), manual.Handle.Get()}, 0), 1) << "manual event stays set";
    EXPECT_EQ(ResetEvent(manual.Handle.Get()), 0);
    EXPECT_EQ(WaitIndex({manual.Handle.Get()}, 0), -1);

    // Lowest signalled index wins.
    SetEvent(automatic.Handle.Get());
    // Set after the automatic event, so the answer 0 shows that the place in the list decides, not
    // the order of signalling.
    manual.Event->SetEvent();
    EXPECT_EQ(WaitIndex({manual.Handle.Get(), automatic.Handle.Get()}, 0), 0);
}

TEST(Handles, AWaitEndsWhenAnotherThreadSetsAnEvent)
{
    TEventHandle a, b;
    std::thread setter([&] {
        // The pause gives the main thread time to block in the wait. Should the event be set
        // earlier, the answer is still 1, because a manual event stays set.
        std::this_thread::sleep_for(50ms);
        b.Event->SetEvent();
    });
    EXPECT_EQ(WaitIndex({a.Handle.Get(), b.Handle.Get()}, Rtl::INFINITE), 1);
    setter.join();
}

TEST(Handles, TheCancelHandleEndsAWaitAndDoesNotCountTowardTheLimit)
{
    // As many events as the limit allows, so a cancel handle that was counted would turn the waits
    // below into errors (-2).
    std::vector<TEventHandle> events(MAXIMUM_WAIT_OBJECTS);
    std::vector<THandle> handles;
    for (auto& e : events) handles.push_back(e.Handle.Get());
    TEventHandle cancel;
    EXPECT_EQ(WaitIndex(handles, 0, cancel.Handle.Get()), -1);
    cancel.Event->SetEvent();
    // A cancelled wait answers as signalled. With a full list this index is one past the last
    // valid one, so it cannot be mistaken for a handle.
    EXPECT_EQ(WaitIndex(handles, Rtl::INFINITE, cancel.Handle.Get()), int(MAXIMUM_WAIT_OBJECTS));
    events[3].Event->SetEvent();
    EXPECT_EQ(WaitIndex(handles, Rtl::INFINITE, cancel.Handle.Get()), int(MAXIMUM_WAIT_OBJECTS)) << "the cancel handle comes first";
    cancel.Event->ResetEvent();
    EXPECT_EQ(WaitIndex(handles, Rtl::INFINITE, cancel.Handle.Get()), 3);
}

TEST(Handles, WaitFailures)
{
    std::vector<TEventHandle> events(MAXIMUM_WAIT_OBJECTS + 1);
    std::vector<THandle> handles;
    for (auto& e : events) handles.push_back(e.Handle.Get());
    // Set so that a wait which took the list would end with 0 instead of blocking forever under
    // INFINITE.
    events[0].Event->SetEvent();
    EXPECT_EQ(WaitIndex(handles, Rtl::INFINITE), -2) << "more than the limit";
    EXPECT_EQ(WaitIndex({}, 0), -2) << "no handles";

    // A number that is not a handle is never polled, not even a live descriptor.
    const THandle unknown = events[0].Event->Handle();
    // The number belongs to an event that is set, so polling it directly would answer 0; -2 shows
    // that it was looked up in the table.
    EXPECT_EQ(WaitIndex({unknown}, Rtl::INFINITE), -2);
    EXPECT_EQ(WaitIndex({events[0].Handle.Get()}, 0, unknown), -2) << "unknown cancel handle";

    const THandle closed = events[0].Handle.Get();
    // Release takes the number out of the guard, so the guard does not close it a second time when
    // the vector is destroyed. The event object itself lives on and is still set, yet its old
    // number no longer reaches it.
    EXPECT_EQ(CloseHandle(events[0].Handle.Release()), 0);
    EXPECT_EQ(WaitIndex({closed}, Rtl::INFINITE), -2);
    EXPECT_EQ(CloseHandle(closed), EBADF);
    EXPECT_EQ(SetEvent(closed), EBADF);

    // The calls check the kind of a handle as well as its presence: a live handle of the wrong
    // kind answers EBADF, just as a closed one does.
    THandleGuard timer(CreateWaitableTimer());
    EXPECT_EQ(SetEvent(timer.Get()), EBADF) << "a timer is not an event";
    EXPECT_EQ(SetWaitableTimerRelative(events[1].Handle.Get(), 0), EBADF) << "an event is not a timer";
    EXPECT_EQ(FindNextChangeNotification(timer.Get()), EBADF);
}

TEST(Timers, RelativeAndAbsoluteDueTimes)
{
    THandleGuard timer(CreateWaitableTimer());
    ASSERT_NE(timer.Get(), 0);
    EXPECT_EQ(WaitIndex({timer.Get()}, 0), -1) << "not set";

    struct TCase {
        const char* Name;
        bool Absolute;
        int64_t Due;          // ticks from now; for an absolute time, from the set time
        bool DueAtOnce;
    };
    // The case before 1970 stores 5 minus the current time. Adding the time again when the timer
    // is set leaves 5 ticks plus whatever passed in between, far below FileTimeUnixEpoch.
    const TCase cases[] = {
        {"relative 0", false, 0, true},
        {"relative negative", false, -5000 * TicksPerMs, true},
        {"relative 150 ms", false, 150 * TicksPerMs, false},
        {"absolute past", true, -1000 * TicksPerMs, true},
        {"absolute before 1970", true, 5 - NowFileTime(), true},
        {"absolute 150 ms ahead", true, 150 * TicksPerMs, false},
    };
    // One timer serves the cases in turn and is still signalled from the case before, so setting
    // it has to clear that signal; the early look depends on it.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Taken before the timer is set, so the measured time cannot come out shorter because of a
        // late start.
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(c.Absolute ? SetWaitableTimerAbsolute(timer.Get(), NowFileTime() + c.Due) : SetWaitableTimerRelative(timer.Get(), c.Due), 0);
        if (!c.DueAtOnce) {
            const int early = WaitIndex({timer.Get()}, 0);
            // Only a look made well before the due time shows it: a busy
            // machine may stop this thread for longer.
            if (std::chrono::steady_clock::now() - start < 100ms) {
                EXPECT_EQ(early, -1) << "not due yet";
            }
        }
        EXPECT_EQ(WaitIndex({timer.Get()}, 10000), 0);
        const auto waited = std::chrono::steady_clock::now() - start;
        if (c.DueAtOnce) {
            EXPECT_LT(waited, 2s);
        } else {
            // The bound lies 50 ms under the due time. The absolute case is due by the system
            // clock but measured on the steady one, and the two may differ a little.
            EXPECT_GE(waited, 100ms);
        }
        EXPECT_EQ(WaitIndex({timer.Get()}, 0), 0) << "manual reset: stays signalled";
    }
}

TEST(DirectoryChanges, ASignalLastsUntilReArmedAndTheNextWaitSeesOnlyNewChanges)
{
    TTempDir dir;
    THandle handle = 0;
    ASSERT_EQ(FindFirstChangeNotification(dir.Path.string(), false, FILE_NOTIFY_CHANGE_FILE_NAME, handle), 0);
    THandleGuard guard(handle);
    EXPECT_EQ(WaitIndex({handle}, 0), -1);

    std::thread writer([&] {
        std::this_thread::sleep_for(50ms);
        Touch(dir.Path / "a.txt");
    });
    EXPECT_EQ(WaitIndex({handle}, 10000), 0);
    writer.join();
    EXPECT_EQ(WaitIndex({handle}, 0), 0) << "stays signalled";

    Touch(dir.Path / "a.txt");   // no name change: the file exists
    // Without this call the handle would still be signalled from the creation of a.txt. The
    // rewrite just before is no name change, so nothing is left to report.
    ASSERT_EQ(FindNextChangeNotification(handle), 0);
    EXPECT_EQ(WaitIndex({handle}, 100), -1) << "re-armed: nothing new";
    fs::remove(dir.Path / "a.txt");
    EXPECT_EQ(WaitIndex({handle}, 10000), 0);
}

TEST(DirectoryChanges, FilterAndSubtree)
{
    TTempDir dir;
    fs::create_directory(dir.Path / "sub");
    THandle dirsOnly = 0, flat = 0, deep = 0;
    ASSERT_EQ(FindFirstChangeNotification(dir.Path.string(), false, FILE_NOTIFY_CHANGE_DIR_NAME, dirsOnly), 0);
    ASSERT_EQ(FindFirstChangeNotification(dir.Path.string(), false, FILE_NOTIFY_CHANGE_FILE_NAME, flat), 0);
    ASSERT_EQ(FindFirstChangeNotification(dir.Path.string(), true, FILE_NOTIFY_CHANGE_FILE_NAME, deep), 0);
    THandleGuard g1(dirsOnly), g2(flat), g3(deep);

    Touch(dir.Path / "sub" / "f");
    // Waiting for the deep watch first gives the next check its meaning: the change has been
    // delivered by then, and the flat watch still shows nothing.
    EXPECT_EQ(WaitIndex({deep}, 10000), 0);
    // A check that nothing comes costs its whole timeout, so it is short. The waits that expect a
    // signal end early and can afford 10 s.
    EXPECT_EQ(WaitIndex({flat}, 100), -1) << "not watching the subtree";

    Touch(dir.Path / "g");
    EXPECT_EQ(WaitIndex({flat}, 10000), 0);
    EXPECT_EQ(WaitIndex({dirsOnly}, 100), -1) << "a file is not a directory name";

    // A directory made after the start is watched as well.
    FindNextChangeNotification(deep);
    fs::create_directory(dir.Path / "new");
    EXPECT_EQ(WaitIndex({dirsOnly}, 10000), 0);
    // Clears whatever was signalled up to here, so that only the file made inside the new
    // directory can end the last wait.
    FindNextChangeNotification(deep);
    Touch(dir.Path / "new" / "h");
    EXPECT_EQ(WaitIndex({deep}, 10000), 0);
}

TEST(DirectoryChanges, TheFolderGoneWakesTheWaitAndEveryReArmAfterFails)
{
    using TestSupport::TFolderEnd;
    TTempDir dir;
    const fs::path folder = dir.Path / "watched";
    const struct {
        TFolderEnd How;
        TWatchEnd End;
    } cases[] = {
        {TFolderEnd::Removed, TWatchEnd::weRemoved},
        {TFolderEnd::MovedAway, TWatchEnd::weMovedAway},
        {TFolderEnd::Unmounted, TWatchEnd::weUnmounted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.End));
        TestSupport::TFolderThatGoes going(folder, c.How);
        // The folder has to exist before the watch starts, since a missing one is refused with
        // ENOENT.
        ASSERT_TRUE(going.Ready());
        THandle handle = 0;
        ASSERT_EQ(FindFirstChangeNotification(folder.string(), true, FILE_NOTIFY_CHANGE_FILE_NAME, handle), 0);
        THandleGuard guard(handle);
        EXPECT_EQ(DirectoryWatchEnd(handle), TWatchEnd::weNone);
        // Runs on another thread so that the folder can go while this one is blocked in the wait.
        std::thread actor([&] { EXPECT_TRUE(going.Go()); });
        EXPECT_EQ(WaitIndex({handle}, 10000), 0) << "a change whatever the filter";
        actor.join();
        EXPECT_EQ(DirectoryWatchEnd(handle), c.End);
        EXPECT_EQ(FindNextChangeNotification(handle), ENOENT);
        // A folder at the name again is not watched: the re-arm still fails.
        fs::create_directories(folder);
        Touch(folder / "f");
        EXPECT_EQ(FindNextChangeNotification(handle), ENOENT);
        // A failed re-arm leaves the signal standing, so a caller that waits again is answered at
        // once and does not hang.
        EXPECT_EQ(WaitIndex({handle}, 0), 0) << "left signalled";
    }

    // A re-arm that finds the folder just gone leaves the end to wake the next wait.
    fs::create_directory(folder);
    THandle handle = 0;
    ASSERT_EQ(FindFirstChangeNotification(folder.string(), false, FILE_NOTIFY_CHANGE_FILE_NAME, handle), 0);
    THandleGuard guard(handle);
    Touch(folder / "f");
    EXPECT_EQ(WaitIndex({handle}, 10000), 0);
    fs::remove_all(folder);
    // In the cases above the wait had already met the end, so the re-arm failed. Here the wait was
    // ended by the new file and the removal came later, so this call still answers 0 and only the
    // next one fails.
    EXPECT_EQ(FindNextChangeNotification(handle), 0);
    EXPECT_EQ(WaitIndex({handle}, 0), 0);
    EXPECT_EQ(DirectoryWatchEnd(handle), TWatchEnd::weRemoved);
    EXPECT_EQ(FindNextChangeNotification(handle), ENOENT);
}

TEST(DirectoryChanges, Refusals)
{
    TTempDir dir;
    Touch(dir.Path / "file");
    // Starts as 1, so the 0 checked below must have been written by the refused call.
    THandle handle = 1;
    EXPECT_EQ(FindFirstChangeNotification("", false, FILE_NOTIFY_CHANGE_FILE_NAME, handle), ENOENT);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(FindFirstChangeNotification((dir.Path / "none").string(), false, FILE_NOTIFY_CHANGE_FILE_NAME, handle), ENOENT);
    EXPECT_EQ(FindFirstChangeNotification((dir.Path / "file").string(), false, FILE_NOTIFY_CHANGE_FILE_NAME, handle), ENOTDIR);
    // The folder is good in the last two calls, so EINVAL can only come from the filter: 0 asks
    // for no change at all, and 0x200 is refused too.
    EXPECT_EQ(FindFirstChangeNotification(dir.Path.string(), false, 0, handle), EINVAL);
    EXPECT_EQ(FindFirstChangeNotification(dir.Path.string(), false, 0x200, handle), EINVAL);
}
