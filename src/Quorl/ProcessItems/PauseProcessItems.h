// Commands that make the script thread wait: Pause (until the user resumes,
// optionally ending the routine when the user aborts), Suspend (until the
// first of its resume conditions fires, then that condition's block), and
// ExitOnAbortRequest; CreateDirectoryChangeObject and the handle objects
// through which a resume condition hands its handle to the wait. The user's
// side is reached through IProcessingStateControl; the waits go through the
// handle table of Platform::Os and always include the close event.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Quorl/BaseProcessItems.h"
#include "Quorl/ProcessItems/ProcessingStateControl.h"

namespace Quorl::ProcessItems {

using namespace Quorl;
using Rtl::THandle;
using Utils::PPResultCache;

// ---- handle objects ---------------------------------------------------------------

// A handle as a resume condition hands it to the wait; does not close it.
class THandleObject : public Rtl::TObject {
    RTL_CLASS(THandleObject, Rtl::TObject)
public:
    explicit THandleObject(THandle Handle) noexcept : FHandle(Handle) {}
    virtual THandle GetHandle() { return FHandle; }

protected:
    THandle FHandle;
};

// Closes its handle when destroyed.
class TOwnedHandleHandleObject : public THandleObject {
    RTL_CLASS(TOwnedHandleHandleObject, THandleObject)
public:
    using THandleObject::THandleObject;
    ~TOwnedHandleHandleObject() override;
};

// A directory change notification a script keeps in a variable. GetHandle
// re-arms it after a signal, so every wait sees only later changes.
class TDirectoryChangeHandleObject : public THandleObject {
    RTL_CLASS(TDirectoryChangeHandleObject, THandleObject)
public:
    // Raises the OS error when the platform refuses the notification.
    TDirectoryChangeHandleObject(const Rtl::UnicodeString& Path, bool WatchSubTree, uint32_t NotifyFilter);
    ~TDirectoryChangeHandleObject() override;
    THandle GetHandle() override;

    bool FSignaled = false;

private:
    // The folder as the walk of its name opened it: the watch reaches it,
    // and its subfolders, through this descriptor.
    int FFolder = -1;
};

// ---- resume conditions ------------------------------------------------------------

// One resume condition of a Suspend: an optional enabling condition and a
// block transparent to flow control (its list belongs to the given owner).
class TBaseResumeItem : public Rtl::TObject {
    RTL_CLASS(TBaseResumeItem, Rtl::TObject)
public:
    TBaseResumeItem(const IPtr<IValueProvider>& ConditionVP, IProcessFlowControl* ProcessFlowControl);
    TOwnedProcessItemList& ProcessItems() noexcept { return *FProcessItems; }

    // Runs the block.
    virtual void Execute();
    // Whether the item takes part in this wait; an active one delivers the
    // handle object to wait for in HandleObj.
    virtual bool GetActive(THandleObject*& HandleObj);
    // After the wait, for every active item: frees the handle object and
    // sets HandleObj to nil.
    virtual void AfterWait(THandleObject*& HandleObj, bool Signaled);

protected:
    IPtr<IValueProvider> FConditionValueProvider;
    TOwnedProcessItemListPtr FProcessItems;
};

// `Resume.ResumeRequest`: fires when the user resumes; the paused state is
// shown while it waits.
class TResumeRequestResumeItem : public TBaseResumeItem {
    RTL_CLASS(TResumeRequestResumeItem, TBaseResumeItem)
public:
    TResumeRequestResumeItem(const IPtr<IValueProvider>& ConditionVP, IProcessFlowControl* ProcessFlowControl,
                             const IPtr<IProcessingStateControl>& ProcessingStateControl);
    bool GetActive(THandleObject*& HandleObj) override;
    void AfterWait(THandleObject*& HandleObj, bool Signaled) override;

private:
    IPtr<IProcessingStateControl> FProcessingStateControl;
};

// `Resume.BreakRequest`: fires when the user aborts; after its block, exits
// the routine unless IssueExit says False.
class TResumeBreakRequestResumeItem : public TBaseResumeItem {
    RTL_CLASS(TResumeBreakRequestResumeItem, TBaseResumeItem)
public:
    TResumeBreakRequestResumeItem(const IPtr<IValueProvider>& ConditionVP, IProcessFlowControl* ProcessFlowControl,
                                  const IPtr<IProcessingStateControl>& ProcessingStateControl,
                                  const IPtr<IValueProvider>& IssueExitValueProvider);
    void Execute() override;
    bool GetActive(THandleObject*& HandleObj) override;

private:
    IPtr<IValueProvider> FIssueExitValueProvider;
    IProcessFlowControl* FProcessFlowControl;
    IPtr<IProcessingStateControl> FProcessingStateControl;
};

// `Resume.Timed`: a one-shot timer, Duration (100 ns units from now) or
// AbsoluteTime (a file time).
class TTimedResumeItem : public TBaseResumeItem {
    RTL_CLASS(TTimedResumeItem, TBaseResumeItem)
public:
    TTimedResumeItem(const IPtr<IValueProvider>& ConditionVP, IProcessFlowControl* ProcessFlowControl,
                     const IPtr<IValueProvider>& DurationValueProvider,
                     const IPtr<IValueProvider>& AbsoluteTimeValueProvider);
    bool GetActive(THandleObject*& HandleObj) override;

private:
    IPtr<IValueProvider> FDurationValueProvider;
    IPtr<IValueProvider> FAbsoluteTimeValueProvider;
};

// `Resume.EventHandle`: a handle of the handle table, not owned.
class THandleResumeItem : public TBaseResumeItem {
    RTL_CLASS(THandleResumeItem, TBaseResumeItem)
public:
    THandleResumeItem(const IPtr<IValueProvider>& ConditionVP, IProcessFlowControl* ProcessFlowControl,
                      const IPtr<IValueProvider>& HandleValueProvider);
    bool GetActive(THandleObject*& HandleObj) override;

private:
    IPtr<IValueProvider> FHandleValueProvider;
};

// `Resume.DirectoryChange`: the script's directory-change object; the wait
// does not free it but records whether it fired.
class TDirectoryChangeResumeItem : public TBaseResumeItem {
    RTL_CLASS(TDirectoryChangeResumeItem, TBaseResumeItem)
public:
    TDirectoryChangeResumeItem(const IPtr<IValueProvider>& ConditionVP, IProcessFlowControl* ProcessFlowControl,
                               const IPtr<IValueProvider>& HandleObjectValueProvider);
    bool GetActive(THandleObject*& HandleObj) override;
    void AfterWait(THandleObject*& HandleObj, bool Signaled) override;

private:
    IPtr<IValueProvider> FHandleObjectValueProvider;
    uint64_t FSerial = 0;   // of the object handed out, checked before it is touched again
};

// ---- commands -------------------------------------------------------------------------

// `Pause`: waits until the user resumes. With an exit condition the abort
// event wakes it too; the condition, read after every wake-up, exits the
// routine when True.
class TPauseProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TPauseProcessItem, TBaseConditionalProcessItem)
public:
    TPauseProcessItem(const IPtr<IValueProvider>& ExitConditionValueProvider,
                      const IPtr<IProcessingStateControl>& ProcessingStateControl, IProcessFlowControl* FlowControl);

protected:
    void InternalExecute() override;

private:
    IProcessFlowControl* FFlowControl;
    IPtr<IValueProvider> FExitConditionValueProvider;
    IPtr<IProcessingStateControl> FProcessingStateControl;
};

// `ExitOnAbortRequest`: exits the routine when the user asked to abort.
class TExitOnAbortRequestProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TExitOnAbortRequestProcessItem, TBaseConditionalProcessItem)
public:
    TExitOnAbortRequestProcessItem(IProcessFlowControl* FlowControl,
                                   const IPtr<IProcessingStateControl>& ProcessingStateControl);

protected:
    void InternalExecute() override;

private:
    IProcessFlowControl* FFlowControl;
    IPtr<IProcessingStateControl> FProcessingStateControl;
};

// `Suspend`: waits for the first of its active resume conditions and runs
// that one's block; without an active one it ends at once.
class TSuspendProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TSuspendProcessItem, TBaseConditionalProcessItem)
public:
    TSuspendProcessItem(const IPtr<IProcessingStateControl>& ProcessingStateControl, IProcessFlowControl* FlowControl);
    ~TSuspendProcessItem() override;
    // Takes ownership.
    void AddResumeItem(TBaseResumeItem* Item);
    IProcessFlowControl* FlowControl() const noexcept { return FFlowControl; }
    // Called after a wait that a resume condition ended, before its block
    // runs (the task-selection step takes its services back there); empty: none.
    void SetWaitReturned(std::function<void()> Handler) { FWaitReturned = std::move(Handler); }
    const std::function<void()>& WaitReturned() const noexcept { return FWaitReturned; }

protected:
    void InternalExecute() override;

private:
    IPtr<IProcessingStateControl> FProcessingStateControl;
    IProcessFlowControl* FFlowControl;
    std::vector<std::unique_ptr<TBaseResumeItem>> FResumeItemList;
    std::function<void()> FWaitReturned;
};

// `CreateDirectoryChangeObject`: a new directory-change object into the variable.
class TCreateDirectoryChangeObjectProcessItem : public TBaseProcessItem {
    RTL_CLASS(TCreateDirectoryChangeObjectProcessItem, TBaseProcessItem)
public:
    TCreateDirectoryChangeObjectProcessItem(const IPtr<IValueProvider>& DirectoryValueProvider,
                                            const IPtr<IValueProvider>& WatchSubTreeValueProvider,
                                            const IPtr<IValueProvider>& NotifyFilterValueProvider,
                                            PPResultCache HandleObjectResultCache);

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FDirectoryValueProvider;
    IPtr<IValueProvider> FWatchSubTreeValueProvider;
    IPtr<IValueProvider> FNotifyFilterValueProvider;
    PPResultCache FHandleObjectResultCache;
};

}  // namespace Quorl::ProcessItems
