// A stand-in for the window's task selection control: it keeps the task
// services it is handed, logs every hand-over and clearing, and lets a test
// act on the services at the moment they arrive (select tasks, start a
// thread that plays the window).
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Quorl/TaskServices.h"

namespace taskselectionfakes {

using namespace Quorl;

class TFakeTaskSelectionControl : public Rtl::TInterfacedObject, public ITaskSelectionControl {
    RTL_CLASS(TFakeTaskSelectionControl, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, ITaskSelectionControl)
public:
    // Called with the services as they are handed over (outside the lock).
    std::function<void(ITaskServices&)> OnSet;
    // Called when the services are cleared.
    std::function<void()> OnClear;

    void SetTaskServices(const IPtr<ITaskServices>& TaskServices) override
    {
        {
            std::lock_guard lock(FLock);
            FServices = TaskServices;
            FLog.push_back("Set");
        }
        if (OnSet) OnSet(*TaskServices);
    }
    void ClearTaskServices() override
    {
        {
            std::lock_guard lock(FLock);
            FServices = nullptr;
            FLog.push_back("Clear");
        }
        if (OnClear) OnClear();
    }

    // What the window holds now: nil before the hand-over and after clearing.
    IPtr<ITaskServices> Services()
    {
        std::lock_guard lock(FLock);
        return FServices;
    }
    // "Set" and "Clear" in the order they came, joined by ", ".
    std::string Log()
    {
        std::lock_guard lock(FLock);
        std::string out;
        for (const std::string& e : FLog) out += (out.empty() ? "" : ", ") + e;
        return out;
    }

private:
    std::mutex FLock;
    IPtr<ITaskServices> FServices;
    std::vector<std::string> FLog;
};

}  // namespace taskselectionfakes
