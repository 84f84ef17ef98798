// Pause, ExitOnAbortRequest, Suspend with its resume conditions, and the
// directory-change objects, against real events, timers and directories.
// The user acts from another thread while the script thread waits.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "EngineFakes.h"
#include "Platform/Os/DirectoryChanges.h"
#include "Platform/Os/WaitableTimers.h"
#include "Quorl/ProcessItems/PauseProcessItems.h"
#include "StateControlFake.h"
#include "support/Eventually.h"
#include "support/LoopMount.h"

using namespace enginefakes;
using namespace Quorl;
using namespace Quorl::ProcessItems;
using statecontrolfake::TStateControlFake;
using TestSupport::RaisedMessage;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Long enough to tell "still waiting" under load; waits that must end get far more.
constexpr auto StillWaiting = 150ms;
constexpr auto MustEnd = TestSupport::Patience;

// One tick is 100 ns, the unit of durations and file times here: 150 ms are 1,500,000 ticks.
constexpr int64_t TicksPerMs = 10000;

// A list holding one wait command, run on a thread of its own.
struct TScript {
    IPtr<TStateControlFake> State;
    TProcessItemList List{nullptr};

    explicit TScript(bool Released = false) : State(new TStateControlFake(Released)) {}
    // The items get the flow control of the list they stand in, so an exit they ask for comes out
    // as the result of List.Execute, as ekBreakExit.
    IProcessFlowControl* FlowControl() { return List.GetProcessFlowControl(); }
    std::future<TExecuteKind> Start()
    {
        // The async policy forces a real thread; a deferred run would start only at get and never
        // be seen waiting. The lambda uses this script, so declare the future after it: the future
        // is then destroyed first, and its destructor waits for the thread.
        return std::async(std::launch::async, [this] { return List.Execute(); });
    }
    // True when the run has not finished within 150 ms. A test that expects this spends the whole
    // time, which is why the span is short.
    static bool Waits(std::future<TExecuteKind>& F) { return F.wait_for(StillWaiting) == std::future_status::timeout; }
    // A wait that does not end in time is closed, so the test goes on.
    TExecuteKind Ended(std::future<TExecuteKind>& F)
    {
        if (F.wait_for(MustEnd) != std::future_status::ready) {
            ADD_FAILURE() << "the wait did not end";
            State->Close();
        }
        // Passes on an exception the script thread ended with, which the tests catch around this
        // call. A future gives its result once, so call this once for each Start.
        return F.get();
    }
    // The script thread is waiting with the paused state shown.
    bool Paused() { return TestSupport::Eventually([this] { return State->State() == 1; }); }
};

// The base is constructed first, so State and the list's flow control exist when the item is made.
// A null ExitCondition means a pause without one.
struct TPauseScript : TScript {
    explicit TPauseScript(const IPtr<IValueProvider>& ExitCondition = nullptr, bool Released = false) : TScript(Released)
    {
        List.AddItem(IPtr<IProcessItem>(new TPauseProcessItem(ExitCondition, State, FlowControl())));
    }
};

// A Suspend whose resume items record their names when their blocks run.
struct TSuspendScript : TScript {
    // Does not own the item: the list keeps it, and the pointer is valid as long as the list is.
    TSuspendProcessItem* Suspend;
    // Written by the script thread without a lock. Read it only after Ended has returned, or after
    // a run on the calling thread; until then the two threads would race.
    std::vector<std::string> Ran;

    explicit TSuspendScript(bool Released = false) : TScript(Released)
    {
        IPtr<TSuspendProcessItem> suspend(new TSuspendProcessItem(State, FlowControl()));
        Suspend = suspend.get();
        List.AddItem(suspend);
    }
    template <class T, class... A>
    T& Add(std::string Name, const IPtr<IValueProvider>& Condition, A&&... Args)
    {
        // Each resume item takes its condition and the flow control first, then the arguments of
        // its own kind. A null condition leaves the item active.
        auto* item = new T(Condition, FlowControl(), std::forward<A>(Args)...);
        // The block keeps a pointer to this script, so the script must stay where it is once an
        // item was added.
        item->ProcessItems().AddItem(Do([this, Name] { Ran.push_back(Name); }));
        Suspend->AddResumeItem(item);
        return *item;
    }
    TSuspendScript& Timed(std::string Name, int64_t Ms)
    {
        // Uses Duration and leaves AbsoluteTime null. Timed("soon", 150) passes 150 * 10000 =
        // 1,500,000 ticks.
        Add<TTimedResumeItem>(std::move(Name), nullptr, Int(Ms * TicksPerMs), nullptr);
        return *this;
    }
    std::string RunNow()
    {
        // Runs on the calling thread, so the test hangs if nothing ends the wait; most callers add
        // a timer or an event that is already set.
        List.Execute();
        // Gives the last name in Ran, which earlier runs may have filled. Clear Ran before a
        // further run when the two must be told apart.
        return Ran.empty() ? "" : Ran.back();
    }
};

struct TEventHandle {
    // Must stand before Handle: members are initialised in the order of declaration, and Handle is
    // made from this event. The test sets the event here while the script waits on the handle.
    std::shared_ptr<Rtl::TEvent> Event = std::make_shared<Rtl::TEvent>();
    Platform::Os::THandleGuard Handle{Platform::Os::AddEvent(Event)};
};

struct TTempDir {
    fs::path Path;
    TTempDir()
    {
        // An array and not a pointer to a literal, because mkdtemp writes the name it chose over
        // the six X.
        char name[] = "/tmp/tl-pause-XXXXXX";
        Path = ::mkdtemp(name);
    }
    ~TTempDir() { fs::remove_all(Path); }
};

int64_t NowFileTime()
{
    using namespace std::chrono;
    // Nanoseconds divided by 100 give ticks, and the constant moves the zero point from 1970 to
    // that of file times. One second after 1970 adds 1,000,000,000 / 100 = 10,000,000 ticks.
    return Platform::Os::FileTimeUnixEpoch + duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

}  // namespace

// ---- Pause --------------------------------------------------------------------------------

TEST(Pause, WithoutExitConditionOnlyResumeOrCloseEndsIt)
{
    TPauseScript script;
    script.State->Resume();   // an earlier resume does not count: the pause resets the event
    auto run = script.Start();
    // The pause resets the resume event, so a Resume sent too early would be lost. The test acts
    // only once the paused state is shown.
    ASSERT_TRUE(script.Paused());
    script.State->Terminate();
    EXPECT_TRUE(TScript::Waits(run)) << "Terminate does not wake a pause without exit condition";
    script.State->Resume();
    EXPECT_EQ(script.Ended(run), ekNormal);
    // The whole history of states shown: paused once, running once. Terminate in between added
    // nothing.
    EXPECT_EQ(script.State->States(), (std::vector<int32_t>{1, 0}));

    TPauseScript closing;
    auto second = closing.Start();
    ASSERT_TRUE(closing.Paused());
    closing.State->Close();
    // Close requests an abort too, yet the result is ekNormal: without an exit condition there is
    // nothing that asks to leave the routine.
    EXPECT_EQ(closing.Ended(second), ekNormal);
    EXPECT_TRUE(closing.State->IsAbortRequested());
    EXPECT_EQ(closing.State->State(), 0);
}

TEST(Pause, TheExitConditionIsReadAfterEveryWakeUp)
{
    // Atomic because the provider counts on the script thread while the test polls from its own.
    // Declared before the script, whose provider refers to it.
    std::atomic<int> reads{0};
    TPauseScript script(Provide([&reads](TBoxedValue& Out) {
        ++reads;
        SetBoolean(Out, false);
        return sOk;
    }));
    auto run = script.Start();
    ASSERT_TRUE(script.Paused());
    script.State->Terminate();
    // False at the abort: keeps waiting, and the set abort event does not
    // wake it again and again.
    ASSERT_TRUE(TestSupport::Eventually([&] { return reads == 1; }));
    ASSERT_TRUE(TScript::Waits(run));
    EXPECT_EQ(reads, 1);
    script.State->Resume();
    EXPECT_EQ(script.Ended(run), ekNormal);
    // One read for the abort and one for the resume. The condition is false at both, so the resume
    // ends the pause with ekNormal and not with an exit.
    EXPECT_EQ(reads, 2);

    // True at the abort: exits the routine.
    bool yes = true;
    TPauseScript exiting(BoolRef(yes));
    auto second = exiting.Start();
    ASSERT_TRUE(exiting.Paused());
    exiting.State->Terminate();
    EXPECT_EQ(exiting.Ended(second), ekBreakExit);
    EXPECT_EQ(exiting.State->States(), (std::vector<int32_t>{1, 0}));

    // An abort requested before the pause wakes it at once.
    TPauseScript early(BoolRef(yes));
    // Unlike an earlier Resume, which the pause resets, an earlier Terminate stays in force.
    early.State->Terminate();
    // Runs on the test's own thread, with nobody left to wake it: it returns only because the
    // abort is already set.
    EXPECT_EQ(early.List.Execute(), ekBreakExit);
}

TEST(Pause, ReleasedPassesAtOnceAndAFailingExitConditionStillReportsRunning)
{
    TPauseScript released(nullptr, true);
    EXPECT_EQ(released.List.Execute(), ekNormal);
    EXPECT_EQ(released.List.Execute(), ekNormal) << "the reset does nothing while released";

    // The status sNoValue makes the provider fail; the false beside it is not used.
    TPauseScript failing(Bool(false, sNoValue));
    failing.State->Resume();   // reset by the pause
    auto run = failing.Start();
    ASSERT_TRUE(failing.Paused());
    failing.State->Resume();
    // The condition is not read when the pause begins, so the run reaches the paused state first
    // and fails only after the wake-up. Calling get rethrows the script thread's exception here.
    EXPECT_EQ(RaisedMessage<EXmlProcessItem>([&] { run.get(); }), u"TPauseProcessItem: error acquiring Exit Condition");
    EXPECT_EQ(TestSupport::LastCause(), "no value: the expression gives none");
    // The state goes back to running although the pause ended with an exception.
    EXPECT_EQ(failing.State->States(), (std::vector<int32_t>{1, 0}));
}

TEST(ExitOnAbortRequest, ExitsOnlyWhenTheAbortWasRequested)
{
    for (bool requested : {false, true}) {
        TScript script;
        // This command does not wait, so the list runs on the test's thread and the abort is
        // requested beforehand.
        script.List.AddItem(IPtr<IProcessItem>(new TExitOnAbortRequestProcessItem(script.FlowControl(), script.State)));
        if (requested) script.State->Terminate();
        EXPECT_EQ(script.List.Execute(), requested ? ekBreakExit : ekNormal);
    }
}

// ---- Suspend ------------------------------------------------------------------------------

TEST(Suspend, WithoutActiveItemsItEndsAtOnce)
{
    // With no resume item nothing could ever end the wait, so Suspend must not begin one.
    TSuspendScript none;
    EXPECT_EQ(none.RunNow(), "");
    TSuspendScript disabled;
    disabled.Add<TResumeRequestResumeItem>("resume", Bool(false), disabled.State);
    // A duration of 0 would fire at once if the item took part; its false condition keeps it out.
    disabled.Add<TTimedResumeItem>("timed", Bool(false), Int(0), nullptr);
    EXPECT_EQ(disabled.RunNow(), "");
    EXPECT_TRUE(disabled.State->States().empty()) << "a disabled resume request shows no pause";
}

TEST(Suspend, ResumeRequestFiresOnResumeAndShowsThePausedState)
{
    TSuspendScript script;
    script.Add<TResumeRequestResumeItem>("resume", nullptr, script.State);
    script.Add<TResumeBreakRequestResumeItem>("break", nullptr, script.State, nullptr);
    script.State->Resume();   // reset when the wait begins
    auto run = script.Start();
    ASSERT_TRUE(script.Paused());
    // Still waiting here shows that the Resume sent before the start was dropped and did not fire
    // the item.
    ASSERT_TRUE(TScript::Waits(run));
    script.State->Resume();
    EXPECT_EQ(script.Ended(run), ekNormal);
    // Both items wait on the same state object, but a resume must fire the resume item and leave
    // the break item alone.
    EXPECT_EQ(script.Ran, (std::vector<std::string>{"resume"}));
    EXPECT_EQ(script.State->States(), (std::vector<int32_t>{1, 0}));
}

TEST(Suspend, BreakRequestRunsItsBlockThenExitsUnlessIssueExitSaysNo)
{
    struct TCase {
        const char* Name;
        IPtr<IValueProvider> IssueExit;
        // Not looked at in a case with Error set, as the run then ends with an exception and has
        // no result.
        TExecuteKind Kind;
        const char16_t* Error;
        const char* Cause = "";
    };
    const TCase cases[] = {
        {"absent", nullptr, ekBreakExit, nullptr},
        {"true", Bool(true), ekBreakExit, nullptr},
        {"false", Bool(false), ekNormal, nullptr},
        {"no value", Bool(true, sNoValue), ekNormal, u"TResumeBreakRequestResumeItem: error acquiring IssueExit", "no value: the expression gives none"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSuspendScript script;
        // A second active item, placed first and far from firing, so the break item has to be
        // found at the second place.
        script.Timed("timed", 60000);
        script.Add<TResumeBreakRequestResumeItem>("break", nullptr, script.State, c.IssueExit);
        auto run = script.Start();
        ASSERT_TRUE(TScript::Waits(run));
        script.State->Terminate();
        if (c.Error) {
            // Ended rethrows what the script thread raised, so it has to be called inside
            // RaisedMessage.
            EXPECT_EQ(RaisedMessage<EXmlProcessItem>([&] { script.Ended(run); }), c.Error);
            EXPECT_EQ(TestSupport::LastCause(), c.Cause);
        } else {
            EXPECT_EQ(script.Ended(run), c.Kind);
        }
        // Checked for the failing case too: the block has already run when the missing value of
        // IssueExit raises.
        EXPECT_EQ(script.Ran, (std::vector<std::string>{"break"}));
    }
}

TEST(Suspend, TimedFiresAfterItsDurationOrAtItsAbsoluteTime)
{
    // The earliest timer wins, whatever its place.
    TSuspendScript relative;
    relative.Timed("late", 60000).Timed("soon", 150);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(relative.RunNow(), "soon");
    // The bound lies 50 ms under the 150 ms asked for, to allow for timer precision. It only has
    // to show that the timer did not fire at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

    TSuspendScript negative;
    // The size of the negative duration, 100 s, is greater than the 60 s of the other timer. Were
    // the sign dropped, "late" would win.
    negative.Timed("late", 60000).Timed("negative", -100000);
    EXPECT_EQ(negative.RunNow(), "negative");

    TSuspendScript absolute;
    absolute.Timed("late", 60000);
    const auto absoluteStart = std::chrono::steady_clock::now();   // before the time is read
    // Duration is null, so the absolute time counts: now plus 1,500,000 ticks, which is 150 ms
    // ahead.
    absolute.Add<TTimedResumeItem>("absolute", nullptr, nullptr, Int(NowFileTime() + 150 * TicksPerMs));
    EXPECT_EQ(absolute.RunNow(), "absolute");
    EXPECT_GE(std::chrono::steady_clock::now() - absoluteStart, 100ms);

    TSuspendScript past;
    past.Timed("late", 60000);
    // One second ago, 10,000,000 ticks back. A time already past fires and does not wait for a
    // next occasion.
    past.Add<TTimedResumeItem>("past", nullptr, nullptr, Int(NowFileTime() - 1000 * TicksPerMs));
    EXPECT_EQ(past.RunNow(), "past");

    // Duration wins over AbsoluteTime.
    TSuspendScript both;
    // An absolute time of 0 is long past and would fire at once, ahead of "soon" at 50 ms. As
    // Duration counts, this item would take 60 s and "soon" wins.
    both.Add<TTimedResumeItem>("both", nullptr, Int(60000 * TicksPerMs), Int(0));
    both.Timed("soon", 50);
    EXPECT_EQ(both.RunNow(), "soon");
}

TEST(Suspend, ErrorsOfResumeItemsReleaseWhatWasMadeForTheWait)
{
    struct TCase {
        const char* Name;
        // Adds the one item that fails. It gets the script as an argument because each case builds
        // its own.
        std::function<void(TSuspendScript&)> AddFailing;
        const char16_t* Error;
        const char* Cause = "";
    };
    // The items fail at different steps: reading the condition, reading a time or handle, or the
    // wait itself. In "unknown handle" the 3 is read without trouble as a number, and the wait
    // then refuses it, so no cause is named.
    const TCase cases[] = {
        {"condition", [](TSuspendScript& s) { s.Add<TTimedResumeItem>("t", Bool(true, sNoValue), Int(0), nullptr); },
         u"TTimedResumeItem: error acquiring Enabled", "no value: the expression gives none"},
        {"duration", [](TSuspendScript& s) { s.Add<TTimedResumeItem>("t", nullptr, Bool(true, sNoValue), nullptr); },
         u"TTimedResumeItem: error acquiring Duration", "no value: the expression gives none"},
        {"absolute time", [](TSuspendScript& s) { s.Add<TTimedResumeItem>("t", nullptr, nullptr, Str(u"x")); },
         u"TTimedResumeItem: error acquiring AbsoluteTime", "a value of another kind where an Int64 is needed"},
        {"no time", [](TSuspendScript& s) { s.Add<TTimedResumeItem>("t", nullptr, nullptr, nullptr); },
         u"TTimedResumeItem: error acquiring Duration|AbsoluteTime", "neither Duration nor AbsoluteTime is given"},
        {"handle", [](TSuspendScript& s) { s.Add<THandleResumeItem>("h", nullptr, Str(u"x")); },
         u"THandleResumeItem: error acquiring Handle", "a value of another kind where a UInt64 is needed"},
        {"unknown handle", [](TSuspendScript& s) { s.Add<THandleResumeItem>("h", nullptr, Int(3)); }, u"Wait error"},
        {"directory nil", [](TSuspendScript& s) { s.Add<TDirectoryChangeResumeItem>("d", nullptr, Object(nullptr)); },
         u"Resume.DirectoryChange: Error getting HandleObject"},
        {"directory other class", [](TSuspendScript& s) { s.Add<TDirectoryChangeResumeItem>("d", nullptr, Object(s.Suspend)); },
         u"Resume.DirectoryChange: Error getting HandleObject"},
        {"directory no value", [](TSuspendScript& s) { s.Add<TDirectoryChangeResumeItem>("d", nullptr, Bool(true, sNoValue)); },
         u"Resume.DirectoryChange: Error getting HandleObject"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSuspendScript script;
        // Made before the failing one: its timer and its paused state are given back.
        script.Add<TResumeRequestResumeItem>("resume", nullptr, script.State);
        // Would fire at once if the wait began. That Ran stays empty shows the error stops Suspend
        // before any block runs.
        script.Timed("timed", 0);
        c.AddFailing(script);
        EXPECT_EQ(RaisedMessage<EXmlProcessItem>([&] { script.List.Execute(); }), c.Error);
        EXPECT_EQ(TestSupport::LastCause(), c.Cause);
        EXPECT_TRUE(script.Ran.empty());
        // The resume item had already shown the paused state when the later item failed; the
        // closing 0 is the proof that it was taken back.
        EXPECT_EQ(script.State->States(), (std::vector<int32_t>{1, 0}));
    }
}

TEST(Suspend, EventHandleFiresWhenItsEventIsSet)
{
    TEventHandle event;
    TSuspendScript script;
    script.Timed("late", 60000);
    // The script sees the handle as a plain number, the way it would hold one in a variable.
    script.Add<THandleResumeItem>("event", nullptr, Int(event.Handle.Get()));
    auto run = script.Start();
    ASSERT_TRUE(TScript::Waits(run));
    event.Event->SetEvent();
    EXPECT_EQ(script.Ended(run), ekNormal);
    EXPECT_EQ(script.Ran, (std::vector<std::string>{"event"}));
}

TEST(Suspend, AtMost64ActiveItems)
{
    std::vector<TEventHandle> events(65);
    // Only the event at index 63 is set. With 64 items this is the last place allowed, so the
    // first round shows that the highest index still maps to its own item.
    events[63].Event->SetEvent();
    for (size_t count : {64u, 65u}) {
        SCOPED_TRACE(count);
        TSuspendScript script;
        for (size_t i = 0; i < count; ++i)
            script.Add<THandleResumeItem>(std::to_string(i), nullptr, Int(events[i].Handle.Get()));
        // In the first round this makes 65 items with 64 active ones. It passes because the limit
        // counts active items and not all that were added.
        script.Add<THandleResumeItem>("disabled", Bool(false), Int(events[64].Handle.Get()));   // takes no part
        if (count == 64) {
            EXPECT_EQ(script.RunNow(), "63");
        } else {
            // One active item too many fails the whole wait; none is dropped silently to make the
            // rest fit.
            EXPECT_EQ(RaisedMessage<EXmlProcessItem>([&] { script.List.Execute(); }), u"Wait error");
            EXPECT_TRUE(script.Ran.empty());
        }
    }
}

TEST(Suspend, ClosingEndsTheWaitWithoutABlockAndReleasedResumesAtOnce)
{
    TSuspendScript script;
    script.Add<TResumeRequestResumeItem>("resume", nullptr, script.State);
    script.Add<TResumeBreakRequestResumeItem>("break", nullptr, script.State, nullptr);
    auto run = script.Start();
    ASSERT_TRUE(script.Paused());
    script.State->Close();   // sets the unpause and abort events as well
    // The events of both items are set, but closing outranks them: no block runs, and the result
    // is ekNormal and not the exit a break request gives.
    EXPECT_EQ(script.Ended(run), ekNormal);
    EXPECT_TRUE(script.Ran.empty());
    EXPECT_EQ(script.State->States(), (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(script.RunNow(), "") << "every later wait ends at once";

    TSuspendScript released(true);
    released.Timed("late", 60000);
    released.Add<TResumeRequestResumeItem>("resume", nullptr, released.State);
    // Nobody calls Resume here. The released state alone fires the item, ahead of the timer of 60
    // s.
    EXPECT_EQ(released.RunNow(), "resume");
    EXPECT_EQ(released.RunNow(), "resume") << "the reset does nothing while released";
}

// ---- directory changes --------------------------------------------------------------------

namespace {

// Only builds the command; the directory is looked at when Execute runs, so a test can catch the
// refusal there. Variable is taken by reference because the command writes into it later, so it
// must outlive the run.
IPtr<TCreateDirectoryChangeObjectProcessItem> CreateItem(const IPtr<IValueProvider>& Directory,
                                                         const IPtr<IValueProvider>& WatchSubTree,
                                                         const IPtr<IValueProvider>& Filter, TVariable& Variable)
{
    return IPtr<TCreateDirectoryChangeObjectProcessItem>(
        new TCreateDirectoryChangeObjectProcessItem(Directory, WatchSubTree, Filter, Variable.Ref()));
}

}  // namespace

TEST(DirectoryChange, FiresOnAChangeAndReArmsForTheNextSuspend)
{
    TTempDir dir;
    TVariable variable;
    CreateItem(Str(Rtl::FromUtf8(dir.Path.string())), Bool(false), Int(Platform::Os::FILE_NOTIFY_CHANGE_FILE_NAME),
               variable)
        ->Execute();
    ASSERT_EQ(variable.Slot->RecValue.VType, bxObject);
    // Takes over the object, as the variable does not own it. Declared before the script, so the
    // watch outlives the items that refer to it.
    std::unique_ptr<Rtl::TObject> watch(variable.Slot->RecValue.VObject.Instance);
    ASSERT_TRUE(watch->InheritsFrom(TDirectoryChangeHandleObject::StaticClass()));

    TSuspendScript script;
    script.Add<TDirectoryChangeResumeItem>("dir", nullptr, Object(watch.get()));
    auto run = script.Start();
    ASSERT_TRUE(TScript::Waits(run));
    // A new file is a change of file names, which the filter asks for. The temporary stream closes
    // the file at the end of the statement.
    std::ofstream(dir.Path / "a") << "x";
    EXPECT_EQ(script.Ended(run), ekNormal);
    EXPECT_EQ(script.Ran, (std::vector<std::string>{"dir"}));
    // The mark stays set after the wait has ended; the next wait clears it when it arms the watch
    // again.
    EXPECT_TRUE(static_cast<TDirectoryChangeHandleObject&>(*watch).FSignaled);

    // The next wait sees only new changes: the timer fires first.
    script.Ran.clear();
    // The timer remains in the script, so it stands beside the watch in the third wait as well.
    script.Timed("timer", 150);
    EXPECT_EQ(script.RunNow(), "timer");
    EXPECT_FALSE(static_cast<TDirectoryChangeHandleObject&>(*watch).FSignaled);
    script.Ran.clear();
    // Removed while no wait is running: the change must be kept for the next Suspend, which then
    // ends before the 150 ms are over.
    fs::remove(dir.Path / "a");
    auto again = script.Start();
    EXPECT_EQ(script.Ended(again), ekNormal);
    EXPECT_EQ(script.Ran, (std::vector<std::string>{"dir"})) << "the removal signalled before the timer";
}

TEST(DirectoryChange, AFolderThatGoesWakesTheWaitAndEveryLaterWaitRaisesNamingIt)
{
    using TestSupport::TFolderEnd;
    TTempDir dir;
    // Lies below the temporary directory, so whatever is made at this name again is removed with
    // it.
    const fs::path folder = dir.Path / "drop";
    const std::string name = folder.string();
    const struct {
        TFolderEnd How;
        const char16_t* Message;
        std::string Cause;
    } cases[] = {
        {TFolderEnd::Removed, u"System Error.  Code: 2.\nThe system cannot find the file specified.",
         "the watched folder " + name + " was removed; the object watches nothing now"},
        {TFolderEnd::MovedAway, u"System Error.  Code: 2.\nThe system cannot find the file specified.",
         "the watched folder " + name + " was moved away; the object watches nothing now"},
        {TFolderEnd::Unmounted, u"System Error.  Code: 21.\nThe device is not ready.",
         "the watched folder " + name + " was unmounted; the object watches nothing now"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Cause);
        TestSupport::TFolderThatGoes going(folder, c.How);
        ASSERT_TRUE(going.Ready());
        TVariable variable;
        CreateItem(Str(Rtl::FromUtf8(name)), Bool(false), Int(Platform::Os::FILE_NOTIFY_CHANGE_LAST_WRITE), variable)
            ->Execute();
        std::unique_ptr<Rtl::TObject> watch(variable.Slot->RecValue.VObject.Instance);
        TSuspendScript script;
        script.Add<TDirectoryChangeResumeItem>("dir", nullptr, Object(watch.get()));
        auto run = script.Start();
        ASSERT_TRUE(TScript::Waits(run));
        ASSERT_TRUE(going.Go());
        // The wait already running ends like one that saw a change: the block runs and nothing is
        // raised. The error is left to the waits that follow.
        EXPECT_EQ(script.Ended(run), ekNormal);
        EXPECT_EQ(script.Ran, (std::vector<std::string>{"dir"}));

        // A folder at the name again changes nothing: each later wait raises
        // before it begins, also beside a condition that would fire.
        fs::create_directories(folder);
        script.Ran.clear();
        // With a duration of 0 this item would fire in any wait that began, so an empty Ran proves
        // that none did.
        script.Timed("timer", 0);
        // Twice, because the first raise must not use up the error: the object stays unusable.
        for (int wait = 0; wait < 2; ++wait) {
            EXPECT_EQ(RaisedMessage<Rtl::EOSError>([&] { script.RunNow(); }), c.Message);
            EXPECT_EQ(TestSupport::LastCause(), c.Cause);
        }
        EXPECT_TRUE(script.Ran.empty());
    }
}

TEST(DirectoryChange, CreateRefusesBadArgumentsAndKeepsTheVariableOtherwise)
{
    TTempDir dir;
    std::ofstream(dir.Path / "file") << "x";
    const auto path = Str(Rtl::FromUtf8(dir.Path.string()));
    const std::string missing = (dir.Path / "none").string(), file = (dir.Path / "file").string();
    struct TCase {
        const char* Name;
        IPtr<IValueProvider> Directory, WatchSubTree, Filter;
        const char16_t* Error;
        std::string Cause;
        // Chooses the exception expected: EOSError where the system refuses the directory or
        // filter, EXmlProcessItem where an argument cannot be read.
        bool OSError = false;
    };
    // The filter is an unsigned 32-bit number, and -1 and 4294967296 lie one step outside either
    // end. A directory without a value is no argument error: it goes on as a missing path and gets
    // the system's code 3.
    const TCase cases[] = {
        {"watch subtree", path, Str(u"x"), Int(1), u"TCreateDirectoryChangeObjectProcessItem: error acquiring WatchSubTree", "a value of another kind where a Boolean is needed"},
        {"negative filter", path, Bool(true), Int(-1), u"TCreateDirectoryChangeObjectProcessItem: error acquiring NotifyFilter", "-1 is outside 0..4294967295"},
        {"filter too large", path, Bool(true), Int(0x100000000), u"TCreateDirectoryChangeObjectProcessItem: error acquiring NotifyFilter", "4294967296 is outside 0..4294967295"},
        {"no directory", Bool(true, sNoValue), Bool(true), Int(1), u"System Error.  Code: 3.\nThe system cannot find the path specified.", "", true},
        {"missing directory", Str(Rtl::FromUtf8(missing)), Bool(true), Int(1), u"System Error.  Code: 2.\nThe system cannot find the file specified.", missing, true},
        {"a file", Str(Rtl::FromUtf8(file)), Bool(false), Int(1), u"System Error.  Code: 3.\nThe system cannot find the path specified.", file, true},
        {"empty filter", path, Bool(true), Int(0), u"System Error.  Code: 87.\nThe parameter is incorrect.", dir.Path.string(), true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVariable variable;
        Quorl::BindForWriting(*variable.Slot, bxInt64);
        // A known value of another kind. Had a failing Create stored anything or cleared the
        // variable first, the 7 would be gone.
        variable.Slot->RecValue.VInt64 = 7;
        auto item = CreateItem(c.Directory, c.WatchSubTree, c.Filter, variable);
        if (c.OSError) {
            EXPECT_EQ(RaisedMessage<Rtl::EOSError>([&] { item->Execute(); }), c.Error);
        } else {
            EXPECT_EQ(RaisedMessage<EXmlProcessItem>([&] { item->Execute(); }), c.Error);
        }
        EXPECT_EQ(TestSupport::LastCause(), c.Cause);
        EXPECT_EQ(variable.Slot->RecValue.VInt64, 7) << "left alone on failure";
    }
}
