// TProcessThread, the script thread: one per run, it runs the program item
// the form hands it on a thread of its own with a large stack (routine calls
// nest up to TProcedureBlockItemList::MaxCallDepth levels; deeper nesting of
// any kind meets the stack guard, Rtl/StackGuard.h), and keeps an
// exception that escapes the item for the form to read when the thread has
// ended. The per-thread component set-up of the original platform is a pair
// of virtual steps around the run, empty here.
#pragma once
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <pthread.h>

#include "Rtl/Event.h"
#include "Rtl/Interfaces.h"
#include "Utils/VarRecUtils.h"

namespace Quorl {

class TProcessThread : public Rtl::TObject {
    RTL_CLASS(TProcessThread, Rtl::TObject)
public:
    // Stack of the script thread: committed only as it is used. The stack
    // guard ends runaway nesting within it, so its size bounds what such a
    // script costs (a nested task run also holds some heap per level).
    static constexpr size_t ProcessThreadStackSize = size_t(64) << 20;

    // Starts at once unless CreateSuspended (then Start).
    TProcessThread(bool CreateSuspended, Rtl::IPtr<Utils::IProcessItem> AProcessBlock);
    // Waits for a started thread to end.
    ~TProcessThread() override;

    // Raises EOSError "Thread creation error: %s" when the system refuses.
    void Start();
    // Waits for the end of the run; false when TimeoutMs passed first.
    bool WaitFor(uint32_t TimeoutMs = Rtl::INFINITE);
    bool Started() const noexcept { return FStarted; }
    bool Finished() const noexcept { return FFinished.load(std::memory_order_acquire); }
    // Signalled when the run has ended (poll it with its handle).
    Rtl::TEvent& FinishedEvent() noexcept { return FFinishedEvent; }

    // Called on the script thread after the run, the escaped exception kept.
    // Set it before Start.
    std::function<void()> OnTerminate;

    // What escaped the run, once Finished: nothing, a raised object, or a
    // foreign C++ exception (FatalExceptionObject nullptr).
    std::exception_ptr FatalException() const noexcept { return FFatalException; }
    std::shared_ptr<Rtl::TObject> FatalExceptionObject() const noexcept { return FFatalExceptionObject; }

protected:
    // The run itself; an exception leaving it ends the thread body.
    virtual void Execute();
    // The platform's per-thread component set-up and its release; their
    // failures are ignored.
    virtual void InitializeCom() {}
    virtual void UninitializeCom() noexcept {}

    Rtl::IPtr<Utils::IProcessItem> FProcessBlock;

private:
    static void* ThreadProc(void* Self) noexcept;
    void Run() noexcept;

    pthread_t FThread{};
    bool FStarted = false;
    bool FJoined = false;
    std::atomic<bool> FFinished{false};
    Rtl::TEvent FFinishedEvent{true, false};
    std::exception_ptr FFatalException;
    std::shared_ptr<Rtl::TObject> FFatalExceptionObject;
};

}  // namespace Quorl
