// The task services: every operation runs entirely under the lock.
#include "Quorl/TaskServices.h"

namespace Quorl {

// Answers questions about one task manager's tasks and changes their selection, for a caller on
// another thread. The constructor copies the root chain into FRootTasks, filtered by Shown, and
// later calls count and index that copy, so an index keeps its meaning when a task's status
// changes. Each public operation takes the mutex and then tests FTaskManager, which Disconnect
// clears under the same mutex; a call thus either finishes before the cut or finds null and has no
// effect on the manager. Required tasks are not copied but filtered anew at each call.
TTaskServices::TTaskServices(const IPtr<ITaskManager>& TaskManager, bool ExecutableTasksInSelectionOnly)
    : FTaskManager(TaskManager), FExecutableTasksInSelectionOnly(ExecutableTasksInSelectionOnly)
{
    // No other thread has the object yet: no lock needed.
    for (PExecuteStateTaskRecord t = FTaskManager->GetRootHead(); t; t = t->RecRootNext)
        if (Shown(t)) FRootTasks.push_back(t);
}

// Takes no lock itself: apart from the constructor, its callers already hold the mutex, which is
// not recursive. It also follows FTaskManager untested, so a caller must have ruled out null
// first.
bool TTaskServices::IsExecutable(PExecuteStateTaskRecord Task)
{
    const TTaskStatus s = FTaskManager->GetStatus(Task);
    return s == tsInitialized || s == tsUnhandled;
}

void TTaskServices::Disconnect()
{
    std::lock_guard lock(FCriticalSection);
    // FRootTasks keeps its pointers, but they are not followed after this because the methods test
    // FTaskManager first.
    FTaskManager = nullptr;
}

int32_t TTaskServices::GetRootTaskCount()
{
    std::lock_guard lock(FCriticalSection);
    return FTaskManager ? static_cast<int32_t>(FRootTasks.size()) : 0;
}

PExecuteStateTaskRecord TTaskServices::GetRootTask(int32_t Index)
{
    std::lock_guard lock(FCriticalSection);
    // With three roots, indexes 0 to 2 give a task; -1 and 3 give null.
    if (!FTaskManager || Index < 0 || static_cast<size_t>(Index) >= FRootTasks.size()) return nullptr;
    return FRootTasks[Index];
}

TTaskStatus TTaskServices::GetStatus(PExecuteStateTaskRecord Task)
{
    std::lock_guard lock(FCriticalSection);
    return Task && FTaskManager ? FTaskManager->GetStatus(Task) : tsUnInitialized;
}

TTaskReferenceArray TTaskServices::GetRequiredTasks(PExecuteStateTaskRecord Task)
{
    TTaskReferenceArray result;
    std::lock_guard lock(FCriticalSection);
    // Must come before the loop, since Shown may ask the task manager for a status.
    if (!Task || !FTaskManager) return result;
    for (PTaskLinkRecord l = Task->RecRequiredHead; l; l = l->RecRequiredNext)
        if (Shown(l->RecRequiredTask)) result.push_back(l->RecRequiredTask);
    return result;
}

UnicodeString TTaskServices::GetDescription(PExecuteStateTaskRecord Task)
{
    std::lock_guard lock(FCriticalSection);
    return Task && FTaskManager ? FTaskManager->GetDescription(Task) : UnicodeString();
}

UnicodeString TTaskServices::GetHint(PExecuteStateTaskRecord Task)
{
    std::lock_guard lock(FCriticalSection);
    return Task && FTaskManager ? FTaskManager->GetHint(Task) : UnicodeString();
}

Rtl::TDateTime TTaskServices::GetSuccessfulExecuteTime(PExecuteStateTaskRecord Task)
{
    std::lock_guard lock(FCriticalSection);
    return Task && FTaskManager ? FTaskManager->GetSuccessfulExecuteTime(Task) : 0;
}

TSelectedState TTaskServices::GetSelectedState(PExecuteStateTaskRecord Task)
{
    std::lock_guard lock(FCriticalSection);
    return Task && FTaskManager ? FTaskManager->GetSelectedState(Task) : ssNotSelected;
}

bool TTaskServices::HasRequiredTasks(PExecuteStateTaskRecord Task)
{
    std::lock_guard lock(FCriticalSection);
    if (!Task || !FTaskManager) return false;
    // Applies the same filter as GetRequiredTasks but stops at the first hit, so no list is built.
    for (PTaskLinkRecord l = Task->RecRequiredHead; l; l = l->RecRequiredNext)
        if (Shown(l->RecRequiredTask)) return true;
    return false;
}

void TTaskServices::SetSelected(PExecuteStateTaskRecord Task, bool Selected)
{
    std::lock_guard lock(FCriticalSection);
    if (FTaskManager) FTaskManager->SetSelected(Task, Selected);
}

void TTaskServices::SetSelectedStateAll(bool State)
{
    std::lock_guard lock(FCriticalSection);
    if (FTaskManager) FTaskManager->SetSelectedStateAll(State);
}

uint8_t TTaskServices::GetRootSelectionState()
{
    std::lock_guard lock(FCriticalSection);
    if (!FTaskManager) return 0;
    int32_t selected = 0, selectable = 0;
    // A root that is neither selected nor in one of the three statuses below counts on neither
    // side. One selected root beside such a root gives 2; beside an unselected tsInitialized root
    // it gives 1.
    for (PExecuteStateTaskRecord t : FRootTasks) {
        if (FTaskManager->GetSelectedState(t) != ssNotSelected) {
            ++selected;
        } else {
            // The stored status, not the reported one: a task whose required
            // task failed can still be chosen.
            const TTaskStatus s = t->RecTaskStatus;
            if (s == tsUnInitialized || s == tsInitialized || s == tsUnhandled) ++selectable;
        }
        if (selected > 0 && selectable > 0) return 1;
    }
    return selected > 0 ? 2 : 0;
}

}  // namespace Quorl
