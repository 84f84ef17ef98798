// The locked view of a running ExecuteTasks command that the window uses
// during the run's selection step: it lists the roots, reads statuses,
// descriptions and required tasks, and changes the selection. The window
// thread calls it while the script thread waits in the step; one lock
// serializes every call, and Disconnect (made on the script thread when the
// step ends) cuts the view off from the task manager, after which every
// operation gives a neutral answer. Also here: ITaskSelectionControl, the
// window's receiver of the view.
#pragma once
#include <mutex>
#include <vector>

#include "Quorl/TaskManager.h"

namespace Quorl {

// The window treats the elements as opaque handles that it passes back.
using TTaskReferenceArray = std::vector<PExecuteStateTaskRecord>;

struct ITaskServices : Rtl::IInterface {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{A2A1368B-1E9D-4C87-B423-D8FC7BBDC063}");
    virtual int32_t GetRootTaskCount() = 0;
    virtual PExecuteStateTaskRecord GetRootTask(int32_t Index) = 0;
    virtual TTaskStatus GetStatus(PExecuteStateTaskRecord Task) = 0;
    virtual TTaskReferenceArray GetRequiredTasks(PExecuteStateTaskRecord Task) = 0;
    virtual UnicodeString GetDescription(PExecuteStateTaskRecord Task) = 0;
    virtual UnicodeString GetHint(PExecuteStateTaskRecord Task) = 0;
    virtual Rtl::TDateTime GetSuccessfulExecuteTime(PExecuteStateTaskRecord Task) = 0;
    virtual TSelectedState GetSelectedState(PExecuteStateTaskRecord Task) = 0;
    virtual bool HasRequiredTasks(PExecuteStateTaskRecord Task) = 0;
    virtual void SetSelected(PExecuteStateTaskRecord Task, bool Selected) = 0;
    virtual void SetSelectedStateAll(bool State) = 0;
    // 0 nothing selected, 1 mixed, 2 some selected and none left to select.
    virtual uint8_t GetRootSelectionState() = 0;

protected:
    ~ITaskServices() = default;
};

// Implemented by the window: stores or clears the view under its own lock
// and refreshes its tasks page.
struct ITaskSelectionControl : Rtl::IInterface {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{CFED1B69-886F-44B0-9D8F-59EB40895776}");
    virtual void SetTaskServices(const IPtr<ITaskServices>& TaskServices) = 0;
    virtual void ClearTaskServices() = 0;

protected:
    ~ITaskSelectionControl() = default;
};

class TTaskServices : public Rtl::TInterfacedObject, public ITaskServices {
    RTL_CLASS(TTaskServices, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, ITaskServices)
public:
    // Copies the roots (only the executable ones with
    // ExecutableTasksInSelectionOnly); the list stays fixed for the view's life.
    TTaskServices(const IPtr<ITaskManager>& TaskManager, bool ExecutableTasksInSelectionOnly);

    // From now on no operation reaches the task manager.
    void Disconnect();

    int32_t GetRootTaskCount() override;
    PExecuteStateTaskRecord GetRootTask(int32_t Index) override;
    TTaskStatus GetStatus(PExecuteStateTaskRecord Task) override;
    TTaskReferenceArray GetRequiredTasks(PExecuteStateTaskRecord Task) override;
    UnicodeString GetDescription(PExecuteStateTaskRecord Task) override;
    UnicodeString GetHint(PExecuteStateTaskRecord Task) override;
    Rtl::TDateTime GetSuccessfulExecuteTime(PExecuteStateTaskRecord Task) override;
    TSelectedState GetSelectedState(PExecuteStateTaskRecord Task) override;
    bool HasRequiredTasks(PExecuteStateTaskRecord Task) override;
    void SetSelected(PExecuteStateTaskRecord Task, bool Selected) override;
    void SetSelectedStateAll(bool State) override;
    uint8_t GetRootSelectionState() override;

private:
    bool IsExecutable(PExecuteStateTaskRecord Task);
    bool Shown(PExecuteStateTaskRecord Task) { return !FExecutableTasksInSelectionOnly || IsExecutable(Task); }

    std::mutex FCriticalSection;
    IPtr<ITaskManager> FTaskManager;
    std::vector<PExecuteStateTaskRecord> FRootTasks;
    bool FExecutableTasksInSelectionOnly;
};

}  // namespace Quorl
