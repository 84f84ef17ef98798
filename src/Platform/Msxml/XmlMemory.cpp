// libxml2's allocation functions, counting on the threads that have a bound.
#include "Platform/Msxml/XmlMemory.h"

#include <libxml/parser.h>
#include <libxml/xmlmemory.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "Rtl/FileOpen.h"
#include "Rtl/Strings.h"

namespace Platform::Msxml {

namespace {

thread_local TXmlMemoryBound* Current = nullptr;
thread_local TXmlParserTableBound* CurrentTables = nullptr;
thread_local TXmlTimeBound* CurrentTime = nullptr;
thread_local uint64_t Failures = 0;

void* Allocate(size_t Size)
{
    if (TXmlTimeBound* time = CurrentTime) time->Tick();
    TXmlMemoryBound* bound = Current;
    if (bound && !bound->Admit(Size)) return nullptr;
    void* p = std::malloc(Size);
    if (!p) ++Failures;
    if (bound && p) bound->Add(malloc_usable_size(p));
    return p;
}

void* Reallocate(void* P, size_t Size)
{
    if (TXmlParserTableBound* tables = CurrentTables; tables && P && !tables->Admit(P, Size)) return nullptr;
    if (TXmlTimeBound* time = CurrentTime) time->Tick();
    TXmlMemoryBound* bound = Current;
    if (!bound) {
        void* p = std::realloc(P, Size);
        if (!p && Size) ++Failures;
        return p;
    }
    const size_t old = P ? malloc_usable_size(P) : 0;
    if (Size > old && !bound->Admit(Size - old)) return nullptr;
    void* p = std::realloc(P, Size);
    if (!p && Size) ++Failures;
    if (p || Size == 0) bound->Remove(old);   // a size of 0 frees
    if (p) bound->Add(malloc_usable_size(p));
    return p;
}

void Release(void* P)
{
    if (TXmlMemoryBound* bound = Current; bound && P) bound->Remove(malloc_usable_size(P));
    std::free(P);
}

char* Duplicate(const char* S)
{
    const size_t size = std::strlen(S) + 1;
    auto* p = static_cast<char*>(Allocate(size));
    if (p) std::memcpy(p, S, size);
    return p;
}

uint64_t ThreadTime() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

void InstallXmlAllocator()
{
    static std::once_flag once;
    // Plain malloc beneath: blocks made before the switch free alike.
    std::call_once(once, [] { xmlMemSetup(Release, Allocate, Reallocate, Duplicate); });
}

TXmlMemoryBound::TXmlMemoryBound(uint64_t Bytes, bool Refuse) : FBytes(Bytes), FRefuse(Refuse), FOuter(Current)
{
    InstallXmlAllocator();
    Current = this;
}

TXmlMemoryBound::~TXmlMemoryBound() { Current = FOuter; }

bool TXmlMemoryBound::Admit(uint64_t Size) noexcept
{
    if (Size <= FBytes && FUsed <= FBytes - Size) return true;
    if (!FReached) {
        FReached = true;
        if (FCallback) FCallback(FContext);
    }
    return !FRefuse;
}

TXmlParserTableBound::TXmlParserTableBound(const _xmlParserCtxt& Context, size_t AttributeEntries,
                                           size_t NamespaceEntries)
    : FContext(Context), FAttributeBytes(AttributeEntries * sizeof(void*)),
      FNamespaceBytes(NamespaceEntries * sizeof(void*)), FOuter(CurrentTables)
{
    InstallXmlAllocator();
    CurrentTables = this;
}

TXmlParserTableBound::~TXmlParserTableBound() { CurrentTables = FOuter; }

bool TXmlParserTableBound::Admit(const void* Block, size_t Size) noexcept
{
    if (Block == FContext.atts && Size > FAttributeBytes) return FAttributesRefused = true, false;
    if (Block == FContext.nsTab && Size > FNamespaceBytes) return FNamespacesRefused = true, false;
    return true;
}

namespace {

// The signal of the time bound's timer: a real-time one the program uses for
// nothing else. Its handler only raises the flag of the thread whose timer
// sent it.
int TimeSignal() noexcept { return SIGRTMIN + 3; }

// The timer of one thread, made at its first bound and deleted when the
// thread ends; the signal reaches this thread alone. Held on the heap: the
// handler reaches it through the signal's value.
struct TThreadTimer {
    std::atomic<bool> Fired{false};
    timer_t Timer{};
    bool Made = false, Armed = false;
    sigset_t Mask{};   // the thread's mask before the timer was armed
    ~TThreadTimer()
    {
        if (Made) ::timer_delete(Timer);
    }
};
static_assert(std::atomic<bool>::is_always_lock_free);

// Whether the program catches Signal: a signal nobody catches would end
// it at once, its reports unsaved.
bool Caught(int Signal) noexcept
{
    struct sigaction now {};
    return ::sigaction(Signal, nullptr, &now) == 0 &&
           ((now.sa_flags & SA_SIGINFO) || (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN));
}

// The first expiry is the bound; each later one (a bound's time apart)
// finds the work still inside one step that looks at no flag.
extern "C" void TimeRunOut(int, siginfo_t* Info, void*)
{
    if (Info->si_code != SI_TIMER || !Info->si_value.sival_ptr) return;
    const int saved = errno;
    if (static_cast<TThreadTimer*>(Info->si_value.sival_ptr)->Fired.exchange(true, std::memory_order_relaxed) &&
        Caught(TimeBoundOverrunSignal()))
        ::kill(::getpid(), TimeBoundOverrunSignal());
    errno = saved;
}

// Whether the handler is there (installed here when the signal had none).
bool TimeSignalHandled() noexcept
{
    static const bool handled = [] {
        struct sigaction old {};
        if (::sigaction(TimeSignal(), nullptr, &old) != 0) return false;
        if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction == TimeRunOut) return true;
        if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return false;   // another's: left alone
        struct sigaction run {};
        run.sa_sigaction = TimeRunOut;
        run.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&run.sa_mask);
        return ::sigaction(TimeSignal(), &run, nullptr) == 0;
    }();
    return handled;
}

thread_local std::unique_ptr<TThreadTimer> ThreadTimer;

// Arms this thread's timer to run out after Nanoseconds more of its
// processor time: its flag, or nullptr when no timer can run.
const std::atomic<bool>* ArmTimer(uint64_t Nanoseconds) noexcept
{
    if (!TimeSignalHandled()) return nullptr;
    if (!ThreadTimer) {
        auto timer = std::unique_ptr<TThreadTimer>(new (std::nothrow) TThreadTimer);
        if (!timer) return nullptr;
        sigevent event {};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = TimeSignal();
        event.sigev_value.sival_ptr = timer.get();
        event._sigev_un._tid = ::gettid();
        if (::timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &timer->Timer) != 0) return nullptr;
        timer->Made = true;
        ThreadTimer = std::move(timer);
    }
    TThreadTimer& timer = *ThreadTimer;
    if (timer.Armed) return nullptr;   // an outer bound has it
    timer.Fired.store(false, std::memory_order_relaxed);
    sigset_t time;
    sigemptyset(&time);
    sigaddset(&time, TimeSignal());
    if (::pthread_sigmask(SIG_UNBLOCK, &time, &timer.Mask) != 0) return nullptr;
    itimerspec at {};
    const uint64_t ns = std::max<uint64_t>(Nanoseconds, 1);
    at.it_value.tv_sec = static_cast<time_t>(std::min<uint64_t>(ns / 1'000'000'000, INT32_MAX));
    at.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    at.it_interval = at.it_value;
    if (::timer_settime(timer.Timer, 0, &at, nullptr) != 0) {
        ::pthread_sigmask(SIG_SETMASK, &timer.Mask, nullptr);
        return nullptr;
    }
    timer.Armed = true;
    return &timer.Fired;
}

// Stops the timer. A signal it sent has been handled by now (it is not
// blocked while armed); the thread's mask is as it was, and when that
// blocks the signal none is left pending.
void DisarmTimer() noexcept
{
    TThreadTimer& timer = *ThreadTimer;
    const itimerspec stop {};
    ::timer_settime(timer.Timer, 0, &stop, nullptr);
    timer.Armed = false;
    sigset_t time;
    sigemptyset(&time);
    sigaddset(&time, TimeSignal());
    if (sigismember(&timer.Mask, TimeSignal()) != 1) return;
    ::pthread_sigmask(SIG_BLOCK, &time, nullptr);
    const timespec none{0, 0};
    while (::sigtimedwait(&time, nullptr, &none) > 0) {
    }
    ::pthread_sigmask(SIG_SETMASK, &timer.Mask, nullptr);
}

}  // namespace

TXmlTimeBound::TXmlTimeBound(uint64_t Milliseconds)
    : FLimit(Milliseconds > UINT64_MAX / 1'000'000 ? UINT64_MAX : Milliseconds * 1'000'000), FStart(ThreadTime()),
      FOuter(CurrentTime)
{
    InstallXmlAllocator();
    FFired = ArmTimer(FLimit);
    CurrentTime = this;
}

TXmlTimeBound::~TXmlTimeBound()
{
    CurrentTime = FOuter;
    if (FFired) DisarmTimer();
}

void TXmlTimeBound::Look() noexcept
{
    if (FReached) return;
    if (FFired ? !FFired->load(std::memory_order_relaxed) : ThreadTime() - FStart <= FLimit) return;
    FReached = true;
    if (FCallback) FCallback(FContext);
}

bool TXmlTimeBound::Seen() noexcept
{
    TXmlTimeBound* bound = CurrentTime;
    if (!bound) return false;
    bound->Look();
    return bound->FReached;
}

uint64_t XmlAllocationFailures() noexcept { return Failures; }

TXmlBounds& XmlBounds() noexcept
{
    static TXmlBounds bounds{Rtl::MaxContentSize, Rtl::MaxContentSize, 1'000'000'000, 60'000, 512, 512, Rtl::MaxStringLength};
    return bounds;
}

}  // namespace Platform::Msxml
