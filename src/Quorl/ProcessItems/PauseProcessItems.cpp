// Pause, Suspend with its resume conditions, ExitOnAbortRequest and the
// directory-change objects. Handle objects made for a wait are given back
// through AfterWait on every way out of the wait, also when making a later
// one or the wait itself fails, so no timer outlives its Suspend and the
// paused state never stays shown.
#include "Quorl/ProcessItems/PauseProcessItems.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <iterator>
#include <string>
#include <utility>

#include "Platform/Os/DirectoryChanges.h"
#include "Platform/Os/Handles.h"
#include "Platform/Os/WaitableTimers.h"
#include "Quorl/ProcessItems/PauseProcessItemsCnst.h"
#include "Rtl/Exceptions.h"
#include "Rtl/FileOpen.h"
#include "Rtl/NameWalk.h"
#include "Rtl/SystemNames.h"
#include "Rtl/Strings.h"

namespace Quorl::ProcessItems {

using namespace Utils;
namespace Os = Platform::Os;

namespace {

// Takes an errno value as the platform calls return it, with 0 for success.
void CheckOS(int Error)
{
    if (Error) RaiseOSErrorFromErrno(Error);
}

[[noreturn]] void RaiseWaitError() { Rtl::Raise<EXmlProcessItem>(Rtl::UnicodeString(SWaitError)); }

}  // namespace

// ---- handle objects ---------------------------------------------------------------

TOwnedHandleHandleObject::~TOwnedHandleHandleObject() { Os::CloseHandle(FHandle); }

// The handle starts as 0 and is filled by the watch call at the end. When a step raises, the
// object was never completed and its destructor does not run, so the constructor itself must give
// back what it opened.
TDirectoryChangeHandleObject::TDirectoryChangeHandleObject(const Rtl::UnicodeString& Path, bool WatchSubTree,
                                                           uint32_t NotifyFilter)
    : THandleObject(0), FPath(Path)
{
    std::string path;
    if (const uint32_t code = Rtl::ToSystemName(Path, path)) Rtl::RaiseOSError(code, Path);
    // O_PATH yields a descriptor that only names the folder, so no read permission on it is needed
    // for this step; O_CLOEXEC keeps it out of programs started meanwhile.
    const int folder = Rtl::OpenWalked(path, O_PATH | O_CLOEXEC);
    // Every failure names the folder: a link the walk refuses, what the
    // system says of the rest as the watch says it.
    if (folder < 0) {
        // Saved at once, because the calls that follow may change errno.
        const int err = errno;
        Rtl::RaiseOSError(err == EACCES ? Rtl::FileErrorCode(err, path) : Rtl::Win32ErrorFromErrno(err), Path);
    }
    // The watch takes the folder the walk opened, through /proc (without
    // it, the name as walked). The descriptor goes once the watch holds the
    // folder: kept open, it would keep the folder's removal from being told.
    const std::string self = "/proc/self/fd/" + std::to_string(folder);
    const bool proc = ::access("/proc/self/fd", X_OK) == 0;
    // The result is kept and raised only after the close below, so the folder's descriptor is
    // given back on failure as well.
    const int err = Os::FindFirstChangeNotification(path, WatchSubTree, NotifyFilter, FHandle, proc ? self : std::string());
    ::close(folder);
    if (err) Rtl::RaiseOSError(Rtl::Win32ErrorFromErrno(err), Path);
}

// The direct base is the plain handle object, not the owning one, so the watch has to be closed
// here.
TDirectoryChangeHandleObject::~TDirectoryChangeHandleObject() { Os::CloseHandle(FHandle); }

namespace {

// How a watch's end reads: the code and what befell the folder.
struct TWatchEndRow {
    Os::TWatchEnd End;
    uint32_t Code;
    std::u16string_view What;
};
// The first row also serves for an end that no row names, so weRemoved must stay first.
constexpr TWatchEndRow WatchEnds[] = {
    {Os::TWatchEnd::weRemoved, 2, u" was removed"},   // ERROR_FILE_NOT_FOUND
    {Os::TWatchEnd::weMovedAway, 2, u" was moved away"},
    {Os::TWatchEnd::weUnmounted, 21, u" was unmounted"},   // ERROR_NOT_READY
};

}  // namespace

// Suspend calls this just before it waits. A watch that fired in an earlier wait is rearmed here,
// at its next use, and not when that wait ends; one that has not fired is handed out as it is.
THandle TDirectoryChangeHandleObject::GetHandle()
{
    if (FSignaled && !FEnded) {
        const int error = Os::FindNextChangeNotification(FHandle);
        // ENOENT marks the watch as ended for good: FEnded is not reset here, so later calls go
        // straight to the error below. Other failures raise through CheckOS.
        FEnded = error == ENOENT;
        if (!FEnded) {
            CheckOS(error);
            FSignaled = false;
        }
    }
    if (FEnded) {
        const Os::TWatchEnd end = Os::DirectoryWatchEnd(FHandle);
        const TWatchEndRow* row =
            std::find_if(std::begin(WatchEnds), std::end(WatchEnds), [end](const TWatchEndRow& r) { return r.End == end; });
        if (row == std::end(WatchEnds)) row = WatchEnds;
        // A folder that was moved away, for instance, raises code 2 with its path and " was moved
        // away" in the text.
        Rtl::RaiseOSError(row->Code,
                          u"the watched folder " + FPath + Rtl::UnicodeString(row->What) + u"; the object watches nothing now");
    }
    return FHandle;
}

// ---- resume conditions ------------------------------------------------------------

TBaseResumeItem::TBaseResumeItem(const IPtr<IValueProvider>& ConditionVP, IProcessFlowControl* ProcessFlowControl)
    : FConditionValueProvider(ConditionVP), FProcessItems(std::make_unique<TOwnedProcessItemList>(ProcessFlowControl))
{
}

// Suspend runs this block after the wait's handle objects have been given back.
void TBaseResumeItem::Execute() { FProcessItems->Execute(); }

// Answers whether the condition takes part in this wait; without a provider it does. The overrides
// ask this first and make nothing when it is False. An override that answers True must have set
// HandleObj, because Suspend reads its handle without a test.
bool TBaseResumeItem::GetActive(THandleObject*& HandleObj)
{
    if (!FConditionValueProvider) return true;
    bool enabled = false;
    Acquire(*FConditionValueProvider, enabled, *this, u"Enabled");
    return enabled;
}

// The default fits handle objects made for a single wait. Items whose object belongs to someone
// else must override this.
void TBaseResumeItem::AfterWait(THandleObject*& HandleObj, bool Signaled)
{
    delete HandleObj;
    HandleObj = nullptr;
}

TResumeRequestResumeItem::TResumeRequestResumeItem(const IPtr<IValueProvider>& ConditionVP,
                                                   IProcessFlowControl* ProcessFlowControl,
                                                   const IPtr<IProcessingStateControl>& ProcessingStateControl)
    : TBaseResumeItem(ConditionVP, ProcessFlowControl), FProcessingStateControl(ProcessingStateControl)
{
}

bool TResumeRequestResumeItem::GetActive(THandleObject*& HandleObj)
{
    if (!TBaseResumeItem::GetActive(HandleObj)) return false;
    // Held by a unique_ptr until the end, because Suspend does not yet know of this item: if a
    // step below raises, AfterWait is not called for it and the object must free itself.
    auto handleObj = std::make_unique<THandleObject>(FProcessingStateControl->GetUnPauseEvent());
    // Released: the event stays set, so the condition fires at once.
    if (!FProcessingStateControl->IsReleased()) CheckOS(Os::ResetEvent(handleObj->GetHandle()));
    // The paused state is shown only after the event was reset. The other way round, a resume
    // given in answer to the shown state could be wiped out by the reset.
    FProcessingStateControl->SetProcessingState(1);
    HandleObj = handleObj.release();
    return true;
}

void TResumeRequestResumeItem::AfterWait(THandleObject*& HandleObj, bool Signaled)
{
    // The handle object must go even when resetting the state raises; the exception then passes
    // on.
    try {
        FProcessingStateControl->SetProcessingState(0);
    } catch (...) {
        TBaseResumeItem::AfterWait(HandleObj, Signaled);
        throw;
    }
    TBaseResumeItem::AfterWait(HandleObj, Signaled);
}

TResumeBreakRequestResumeItem::TResumeBreakRequestResumeItem(const IPtr<IValueProvider>& ConditionVP,
                                                             IProcessFlowControl* ProcessFlowControl,
                                                             const IPtr<IProcessingStateControl>& ProcessingStateControl,
                                                             const IPtr<IValueProvider>& IssueExitValueProvider)
    : TBaseResumeItem(ConditionVP, ProcessFlowControl), FIssueExitValueProvider(IssueExitValueProvider),
      FProcessFlowControl(ProcessFlowControl), FProcessingStateControl(ProcessingStateControl)
{
}

// The condition's own block runs first, so it can still influence what IssueExit answers. Without
// an IssueExit provider the exit is requested.
void TResumeBreakRequestResumeItem::Execute()
{
    TBaseResumeItem::Execute();
    bool issueExit = true;
    if (FIssueExitValueProvider) Acquire(*FIssueExitValueProvider, issueExit, *this, u"IssueExit");
    if (issueExit) FProcessFlowControl->FlowControlRequest(fcExit);
}

bool TResumeBreakRequestResumeItem::GetActive(THandleObject*& HandleObj)
{
    if (!TBaseResumeItem::GetActive(HandleObj)) return false;
    // The abort event is not reset first, unlike the unpause event above, so a request made before
    // the Suspend still counts.
    HandleObj = new THandleObject(FProcessingStateControl->GetAbortEvent());
    return true;
}

TTimedResumeItem::TTimedResumeItem(const IPtr<IValueProvider>& ConditionVP, IProcessFlowControl* ProcessFlowControl,
                                   const IPtr<IValueProvider>& DurationValueProvider,
                                   const IPtr<IValueProvider>& AbsoluteTimeValueProvider)
    : TBaseResumeItem(ConditionVP, ProcessFlowControl), FDurationValueProvider(DurationValueProvider),
      FAbsoluteTimeValueProvider(AbsoluteTimeValueProvider)
{
}

bool TTimedResumeItem::GetActive(THandleObject*& HandleObj)
{
    if (!TBaseResumeItem::GetActive(HandleObj)) return false;
    int64_t due = 0;
    // Duration wins when both are given. The value is acquired before the timer exists, so a
    // failing expression leaves no timer behind.
    if (FDurationValueProvider) {
        Acquire(*FDurationValueProvider, due, *this, u"Duration");
    } else if (FAbsoluteTimeValueProvider) {
        Acquire(*FAbsoluteTimeValueProvider, due, *this, u"AbsoluteTime");
    } else {
        RaiseErrorAcquiring(*this, u"Duration|AbsoluteTime", u"neither Duration nor AbsoluteTime is given");
    }
    const THandle timer = Os::CreateWaitableTimer();
    if (!timer) RaiseOSErrorFromErrno(errno);
    // Wrapped at once, so that the timer is closed if setting it fails. After release, closing it
    // is up to AfterWait, which deletes the wrapper.
    auto handleObj = std::make_unique<TOwnedHandleHandleObject>(timer);
    // Must choose by the same test as above: due is a span when Duration was read and a point in
    // time otherwise.
    CheckOS(FDurationValueProvider ? Os::SetWaitableTimerRelative(timer, due) : Os::SetWaitableTimerAbsolute(timer, due));
    HandleObj = handleObj.release();
    return true;
}

THandleResumeItem::THandleResumeItem(const IPtr<IValueProvider>& ConditionVP, IProcessFlowControl* ProcessFlowControl,
                                     const IPtr<IValueProvider>& HandleValueProvider)
    : TBaseResumeItem(ConditionVP, ProcessFlowControl), FHandleValueProvider(HandleValueProvider)
{
}

bool THandleResumeItem::GetActive(THandleObject*& HandleObj)
{
    if (!TBaseResumeItem::GetActive(HandleObj)) return false;
    uint64_t handle = 0;
    // Asked anew for each Suspend, so the handle may differ from one run to the next. Only the
    // wrapper made below is deleted by AfterWait.
    Acquire(*FHandleValueProvider, handle, *this, u"Handle");
    // A number that is no handle of the table makes the wait fail.
    HandleObj = new THandleObject(static_cast<THandle>(handle));
    return true;
}

TDirectoryChangeResumeItem::TDirectoryChangeResumeItem(const IPtr<IValueProvider>& ConditionVP,
                                                       IProcessFlowControl* ProcessFlowControl,
                                                       const IPtr<IValueProvider>& HandleObjectValueProvider)
    : TBaseResumeItem(ConditionVP, ProcessFlowControl), FHandleObjectValueProvider(HandleObjectValueProvider)
{
}

bool TDirectoryChangeResumeItem::GetActive(THandleObject*& HandleObj)
{
    if (!TBaseResumeItem::GetActive(HandleObj)) return false;
    Rtl::TObject* obj = nullptr;
    // The order counts: the class may be asked only of an object that is there and alive. All
    // these failures give the same message.
    if (FHandleObjectValueProvider->GetValue(obj) != sOk || !obj || !Rtl::TObject::IsAlive(obj) ||
        !obj->InheritsFrom(TDirectoryChangeHandleObject::StaticClass()))
        Rtl::Raise<EXmlProcessItem>(Rtl::UnicodeString(SErrorGettingHandleObject));
    // Kept for AfterWait, which must tell this object from one freed during the wait or another
    // now at its address.
    FSerial = obj->Serial();
    HandleObj = static_cast<TDirectoryChangeHandleObject*>(obj);
    return true;
}

void TDirectoryChangeResumeItem::AfterWait(THandleObject*& HandleObj, bool Signaled)
{
    // The script's object: not freed here, and not touched when a condition
    // evaluated meanwhile freed it.
    if (HandleObj && Rtl::TObject::IsAlive(HandleObj, FSerial))
        static_cast<TDirectoryChangeHandleObject*>(HandleObj)->FSignaled = Signaled;
    // Dropped without a delete, in place of what the base does. FSignaled above is what makes the
    // next GetHandle rearm the watch; when another condition won, it is False and the watch is
    // handed out again without rearming.
    HandleObj = nullptr;
}

// ---- Pause / ExitOnAbortRequest -------------------------------------------------------

TPauseProcessItem::TPauseProcessItem(const IPtr<IValueProvider>& ExitConditionValueProvider,
                                     const IPtr<IProcessingStateControl>& ProcessingStateControl,
                                     IProcessFlowControl* FlowControl)
    : FFlowControl(FlowControl), FExitConditionValueProvider(ExitConditionValueProvider),
      FProcessingStateControl(ProcessingStateControl)
{
}

void TPauseProcessItem::InternalExecute()
{
    IProcessingStateControl& state = *FProcessingStateControl;
    // The unpause event must stay first, since the loop knows it by index 0. The abort event joins
    // only when there is an exit condition; without one an abort request does not wake the pause.
    std::vector<THandle> handles{state.GetUnPauseEvent()};
    if (FExitConditionValueProvider) handles.push_back(state.GetAbortEvent());
    // Released: the event stays set and the pause passes at once.
    if (!state.IsReleased()) CheckOS(Os::ResetEvent(handles[0]));
    const THandle closeEvent = state.GetCloseEvent();
    // Shown after the reset, so a resume given from now on is not lost. From here on every way out
    // has to set the state back to 0.
    state.SetProcessingState(1);
    try {
        for (;;) {
            int index = -1;
            if (Os::WaitForMultipleHandles(handles, Rtl::INFINITE, index, closeEvent) != Rtl::TWaitResult::wrSignaled)
                RaiseWaitError();
            // The unpause event and the close event end the pause; the abort
            // event stays set, so later waits leave it out.
            bool ended = index == 0 || index == static_cast<int>(handles.size());
            // Only the abort event gets here, and it is the last in the list. With both events the
            // indexes are 0 for unpause, 1 for abort and 2 for close; after the pop close becomes
            // 1, which is why ended is worked out before the list shrinks.
            if (!ended) handles.pop_back();
            // Asked after each wake-up, also when the pause is ending anyway, so a resume can
            // still turn into an exit. After an abort request that the condition answers with
            // False, the pause goes on waiting.
            if (FExitConditionValueProvider) {
                bool exitNow = false;
                Acquire(*FExitConditionValueProvider, exitNow, *this, u"Exit Condition");
                if (exitNow) {
                    FFlowControl->FlowControlRequest(fcExit);
                    ended = true;
                }
            }
            if (ended) break;
        }
    } catch (...) {
        // A failure to reset the state is swallowed here, so that the exception already on its way
        // is the one that passes on.
        try {
            state.SetProcessingState(0);
        } catch (...) {
        }
        throw;
    }
    // Outside the try, so a failure here raises in its own right and the reset is not attempted
    // twice.
    state.SetProcessingState(0);
}

TExitOnAbortRequestProcessItem::TExitOnAbortRequestProcessItem(IProcessFlowControl* FlowControl,
                                                               const IPtr<IProcessingStateControl>& ProcessingStateControl)
    : FFlowControl(FlowControl), FProcessingStateControl(ProcessingStateControl)
{
}

// Looks at the request once and does not wait; without a request the script simply goes on.
void TExitOnAbortRequestProcessItem::InternalExecute()
{
    if (FProcessingStateControl->IsAbortRequested()) FFlowControl->FlowControlRequest(fcExit);
}

// ---- Suspend ----------------------------------------------------------------------------

TSuspendProcessItem::TSuspendProcessItem(const IPtr<IProcessingStateControl>& ProcessingStateControl,
                                         IProcessFlowControl* FlowControl)
    : FProcessingStateControl(ProcessingStateControl), FFlowControl(FlowControl)
{
}

TSuspendProcessItem::~TSuspendProcessItem() = default;

// Takes ownership of Item. The order of adding is the order in which conditions are evaluated and
// their handles listed.
void TSuspendProcessItem::AddResumeItem(TBaseResumeItem* Item) { FResumeItemList.emplace_back(Item); }

namespace {

// Item is borrowed from the resume list. HandleObj is to be given back through that item's
// AfterWait, since only the item knows whether it may be deleted.
struct TActiveItem {
    TBaseResumeItem* Item;
    THandleObject* HandleObj;
};

// AfterWait for every active item in order, Signaled only for SignaledIndex.
// All run; the first exception passes on afterwards.
void AfterWaitAll(std::vector<TActiveItem>& Active, int SignaledIndex)
{
    std::exception_ptr error;
    for (size_t i = 0; i < Active.size(); ++i) {
        try {
            // Positions in Active match those of the handles waited on, so the wait's index fits
            // directly; -1 matches no item and tells all of them that they did not fire.
            Active[i].Item->AfterWait(Active[i].HandleObj, static_cast<int>(i) == SignaledIndex);
        } catch (...) {
            if (!error) error = std::current_exception();
        }
    }
    // Emptied before the rethrow, so no item can be given back twice.
    Active.clear();
    if (error) std::rethrow_exception(error);
}

}  // namespace

void TSuspendProcessItem::InternalExecute()
{
    std::vector<TActiveItem> active;
    int index = -1;
    Rtl::TWaitResult result = Rtl::TWaitResult::wrError;
    try {
        for (const auto& item : FResumeItemList) {
            THandleObject* handleObj = nullptr;
            // Only enabled conditions get a position: with the first of three switched off, index
            // 1 means the third. An item that raises in GetActive is not in the list yet and must
            // have cleaned up by itself.
            if (item->GetActive(handleObj)) active.push_back({item.get(), handleObj});
        }
        // With no condition enabled there is nothing to wait for, so the command ends at once and
        // runs no block.
        if (active.empty()) return;
        std::vector<THandle> handles;
        handles.reserve(active.size());
        // A separate pass after all conditions were evaluated. GetHandle may raise for an ended
        // directory watch, and by now every handle object is in the list and gets given back.
        for (TActiveItem& a : active) handles.push_back(a.HandleObj->GetHandle());
        // More than the limit makes the wait fail: "Wait error".
        result = Os::WaitForMultipleHandles(handles, Rtl::INFINITE, index, FProcessingStateControl->GetCloseEvent());
    } catch (...) {
        // Errors of the clean-up are dropped in favour of the one that caused it.
        try {
            AfterWaitAll(active, -1);
        } catch (...) {
        }
        throw;
    }
    switch (result) {
    case Rtl::TWaitResult::wrSignaled: break;
    case Rtl::TWaitResult::wrAbandoned: {
        // Read before AfterWaitAll, which empties the list that index points into.
        const Rtl::UnicodeString className = active[index].Item->ClassName();
        AfterWaitAll(active, index);
        Rtl::Raise<EXmlProcessItem>(Rtl::Format(SWaitObjectAbandoned, {className}));
    }
    default:
        AfterWaitAll(active, -1);
        RaiseWaitError();
    }
    // The close event is reported one past the conditions: with three active ones they are 0 to 2
    // and the close event is 3. This test must come before index is used on the list.
    if (index == static_cast<int>(active.size())) {
        AfterWaitAll(active, -1);   // the close event: as if resumed, no block
        return;
    }
    // The list is emptied next, so the item is fetched first; it lives on in the resume list.
    TBaseResumeItem* signaled = active[index].Item;
    // Clean-up precedes the block, so its timers are closed and the paused state is gone while the
    // block runs. If it raises, the block does not run.
    AfterWaitAll(active, index);
    // An optional callback, reached only when a condition has fired and its block is about to run,
    // not for the close event or a failed wait.
    if (FWaitReturned) FWaitReturned();
    signaled->Execute();
}

// ---- CreateDirectoryChangeObject ------------------------------------------------------

TCreateDirectoryChangeObjectProcessItem::TCreateDirectoryChangeObjectProcessItem(
    const IPtr<IValueProvider>& DirectoryValueProvider, const IPtr<IValueProvider>& WatchSubTreeValueProvider,
    const IPtr<IValueProvider>& NotifyFilterValueProvider, PPResultCache HandleObjectResultCache)
    : FDirectoryValueProvider(DirectoryValueProvider), FWatchSubTreeValueProvider(WatchSubTreeValueProvider),
      FNotifyFilterValueProvider(NotifyFilterValueProvider), FHandleObjectResultCache(HandleObjectResultCache)
{
}

void TCreateDirectoryChangeObjectProcessItem::InternalExecute()
{
    // A directory not obtained stays empty, which the platform refuses.
    Rtl::UnicodeString directory;
    if (FDirectoryValueProvider->GetValue(directory) != sOk) directory.clear();
    bool watchSubTree = false;
    Acquire(*FWatchSubTreeValueProvider, watchSubTree, *this, u"WatchSubTree");
    int64_t notifyFilter = 0;
    Acquire(*FNotifyFilterValueProvider, notifyFilter, *this, u"NotifyFilter");
    // Checked before the cast to 32 bits, which would turn -1 into 0xFFFFFFFF and 0x100000000 into
    // 0 without a word.
    if (notifyFilter < 0 || notifyFilter > 0xFFFFFFFF)
        RaiseErrorAcquiring(*this, u"NotifyFilter", CodeEval::OutOfRangeCause(notifyFilter, 0, 0xFFFFFFFF));
    // The watch is made before the variable is touched, so when the folder cannot be watched the
    // variable keeps what it held.
    auto* handleObj = new TDirectoryChangeHandleObject(directory, watchSubTree, static_cast<uint32_t>(notifyFilter));
    TResultCache& cache = **FHandleObjectResultCache;
    ClearResultCache(cache);
    SetObject(cache.RecValue, handleObj);
    cache.RecValueStatus = sOk;
}

}  // namespace Quorl::ProcessItems
