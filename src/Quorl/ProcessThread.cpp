// The script thread over pthreads (std::thread cannot choose its stack size).
#include "Quorl/ProcessThread.h"

#include <cstring>

#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"

namespace Quorl {

namespace {
// Starts one pthread with a chosen stack size, runs the process item on it and keeps the outcome
// for the owner. Start passes the object to ThreadProc, which calls Run; Run calls Execute, stores
// an escaped exception, calls OnTerminate and then signals the end. WaitFor and the destructor
// share FJoined, so that the thread is joined once.
constexpr std::u16string_view SThreadCreateError = u"Thread creation error: %s";
}

TProcessThread::TProcessThread(bool CreateSuspended, Rtl::IPtr<Utils::IProcessItem> AProcessBlock)
    : FProcessBlock(std::move(AProcessBlock))
{
    if (!CreateSuspended) Start();
}

TProcessThread::~TProcessThread()
{
    if (FStarted && !FJoined) pthread_join(FThread, nullptr);
}

void TProcessThread::Start()
{
    if (FStarted) return;
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        rc = pthread_attr_setstacksize(&attr, ProcessThreadStackSize);
        if (rc == 0) rc = pthread_create(&FThread, &attr, &TProcessThread::ThreadProc, this);
        pthread_attr_destroy(&attr);
    }
    // The pthread calls return their error code instead of setting errno, so rc supplies both the
    // text and the code of the exception.
    if (rc != 0)
        throw Rtl::ERaise(new Rtl::EOSError(Rtl::Format(SThreadCreateError, {Rtl::FromUtf8(std::strerror(rc))}),
                                            static_cast<uint32_t>(rc)));
    FStarted = true;
}

bool TProcessThread::WaitFor(uint32_t TimeoutMs)
{
    if (!FStarted) return true;
    if (FFinishedEvent.WaitFor(TimeoutMs) != Rtl::TWaitResult::wrSignaled) return false;
    // A second pthread_join on the same thread is undefined, so a repeated wait skips it.
    if (!FJoined) {
        pthread_join(FThread, nullptr);
        FJoined = true;
    }
    return true;
}

void* TProcessThread::ThreadProc(void* Self) noexcept
{
    static_cast<TProcessThread*>(Self)->Run();
    return nullptr;
}

void TProcessThread::Execute()
{
    if (FProcessBlock) FProcessBlock->Execute();
}

void TProcessThread::Run() noexcept
{
    try {
        try {
            InitializeCom();
        } catch (...) {
            // The set-up's result is ignored, as on the original platform.
        }
        try {
            Execute();
        } catch (...) {
            // The release runs on this path too, before the exception goes on to the outer
            // handlers that keep it.
            UninitializeCom();
            throw;
        }
        UninitializeCom();
    } catch (const Rtl::ERaise& e) {
        FFatalException = std::current_exception();
        FFatalExceptionObject = e.Shared();
    } catch (...) {
        FFatalException = std::current_exception();
    }
    // The items stay with the thread object: the form frees the run's values.
    if (OnTerminate) {
        try {
            OnTerminate();
        } catch (...) {
            // Nobody could receive it on this thread.
        }
    }
    // Stored after the exception fields and before the event: whoever sees Finished() true can
    // read those fields, and a woken waiter finds it true.
    FFinished.store(true, std::memory_order_release);
    FFinishedEvent.SetEvent();
}

}  // namespace Quorl
