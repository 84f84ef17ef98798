// A stand-in for the main form's pause and abort state: real events of the
// handle table, the user's actions (Resume, Terminate, Close, Release) as
// methods another thread may call, and a record of the processing states
// the script reported.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Os/Handles.h"
#include "Quorl/ProcessItems/ProcessingStateControl.h"
#include "Quorl/TaskManager.h"

namespace statecontrolfake {

using Platform::Os::THandleGuard;

class TStateControlFake : public Rtl::TInterfacedObject, public Quorl::ProcessItems::IProcessingStateControl {
    RTL_CLASS(TStateControlFake, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Quorl::ProcessItems::IProcessingStateControl)
public:
    // Released: the state of a run without display.
    explicit TStateControlFake(bool Released = false)
    {
        if (Released) Release();
    }

    // ---- the user's side
    void Resume() { FUnPause->SetEvent(); }
    // The Terminate action: requests the abort and sets the abort event.
    void Terminate()
    {
        FAbortRequested = true;
        FAbort->SetEvent();
    }
    void Release()
    {
        FReleased = true;
        FUnPause->SetEvent();
    }
    // Closing the window: the abort request, then the close event before the
    // abort and unpause events, as the run session sets them, so that no wait
    // wakes on one of those alone.
    void Close()
    {
        FAbortRequested = true;
        FClose->SetEvent();
        FAbort->SetEvent();
        Release();
    }
    void SetPauseRequested(bool Value) { FPauseRequested = Value; }

    // The states reported so far, in order.
    std::vector<int32_t> States()
    {
        std::lock_guard<std::mutex> g(FLock);
        return FStates;
    }
    // The state last reported, -1 for none.
    int32_t State()
    {
        std::lock_guard<std::mutex> g(FLock);
        return FStates.empty() ? -1 : FStates.back();
    }

    // ---- IProcessingStateControl
    void SetProcessingState(int32_t State) override
    {
        std::lock_guard<std::mutex> g(FLock);
        FStates.push_back(State);
    }
    Rtl::THandle GetUnPauseEvent() override { return FUnPauseHandle.Get(); }
    Rtl::THandle GetAbortEvent() override { return FAbortHandle.Get(); }
    bool IsAbortRequested() override { return FAbortRequested; }
    bool IsPauseRequested() override { return FPauseRequested; }
    bool IsReleased() override { return FReleased; }
    Rtl::THandle GetCloseEvent() override { return FCloseHandle.Get(); }
    void TaskRunFailed(const std::vector<Quorl::TFailedTask>& Failed) override
    {
        std::lock_guard lock(FLock);
        FailedTasks.insert(FailedTasks.end(), Failed.begin(), Failed.end());
        ++TaskRunsFailed;
    }
    void WriteReportedLines() override { ++LinesWritten; }
    std::atomic<int> TaskRunsFailed{0};
    std::atomic<int> LinesWritten{0};   // calls of WriteReportedLines
    std::vector<Quorl::TFailedTask> FailedTasks;   // of every failed run, in order

private:
    std::shared_ptr<Rtl::TEvent> FUnPause = std::make_shared<Rtl::TEvent>();
    std::shared_ptr<Rtl::TEvent> FAbort = std::make_shared<Rtl::TEvent>();
    std::shared_ptr<Rtl::TEvent> FClose = std::make_shared<Rtl::TEvent>();
    THandleGuard FUnPauseHandle{Platform::Os::AddEvent(FUnPause)};
    THandleGuard FAbortHandle{Platform::Os::AddEvent(FAbort)};
    THandleGuard FCloseHandle{Platform::Os::AddEvent(FClose)};
    std::atomic<bool> FAbortRequested{false}, FPauseRequested{false}, FReleased{false};
    std::mutex FLock;
    std::vector<int32_t> FStates;
};

}  // namespace statecontrolfake
