// The main form's pause and abort state as the script thread sees it. The
// events are handles of the wait layer (Platform::Os), manual reset. Besides
// the form's five operations it answers our "released" state and the close
// event: a run that nobody can answer any more (no display, or the window
// closed) must never wait for a click; and it takes the news of a failed
// run of tasks, which an unattended program's exit status tells; and it
// writes the report lines out before a child starts.
#pragma once
#include <cstdint>
#include <vector>

#include "Rtl/Interfaces.h"
#include "Rtl/Types.h"

namespace Quorl {
struct TFailedTask;
}

namespace Quorl::ProcessItems {

struct IProcessingStateControl : Rtl::IInterface {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{5F0C3A1E-7D42-4B8E-9C61-2A7E4D9B3F10}");
    // 0 running, 1 paused; the form shows it.
    virtual void SetProcessingState(int32_t State) = 0;
    // Set by the user's resume.
    virtual Rtl::THandle GetUnPauseEvent() = 0;
    // Set by the user's abort (the Terminate action) and by closing.
    virtual Rtl::THandle GetAbortEvent() = 0;
    virtual bool IsAbortRequested() = 0;
    virtual bool IsPauseRequested() = 0;
    // Released: set from the start when there is no display, and when the
    // window closes. While it holds, the unpause event is set and stays set:
    // Pause and Resume.ResumeRequest skip their reset and pass at once, and
    // the task-selection step selects as if it had no SelectionSuspend.
    virtual bool IsReleased() = 0;
    // Signalled when the window closes (which also releases, requests the
    // abort and signals the abort event). Every Pause and Suspend waits for
    // it as well, outside the 64-handle limit; a wait it ends returns as if
    // resumed and runs no resume block. 0: there is none.
    virtual Rtl::THandle GetCloseEvent() = 0;
    // A run of tasks ended with a failure it does not ignore (see
    // ITaskManager::CountFailure), Failed the instances that failed; an
    // unattended program then names them and exits with its own status.
    virtual void TaskRunFailed(const std::vector<TFailedTask>& Failed) = 0;
    // Before a child starts: waits until every report line reported so far
    // is written where it goes (standard output, unattended), so that the
    // child's own output comes after them.
    virtual void WriteReportedLines() = 0;

protected:
    ~IProcessingStateControl() = default;
};

}  // namespace Quorl::ProcessItems
