// The stack guard on threads of known stack sizes: recursion that checks at
// every level ends in EStackOverflow while the reserve is left, never in a
// crash, and the guard lets a thread use most of its stack first.
#include <gtest/gtest.h>
#include <pthread.h>
#include <cstring>
#include <string>

#include "Rtl/Exceptions.h"
#include "Rtl/StackGuard.h"
#include "Rtl/Strings.h"

namespace {

struct TProbe {
    size_t StackSize;
    int Depth = 0;
    bool Raised = false;
    std::string Message;
    size_t LeftAtStart = 0;
};

// About 1 KB of stack per level, as a nesting construct might take; it
// ends only by the stack check's exception.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
int Recurse(TProbe& Probe, int Level)
{
    volatile char frame[1024];
    std::memset(const_cast<char*>(frame), Level & 0x7F, sizeof frame);
    Rtl::CheckStack();
    Probe.Depth = Level;
    return Recurse(Probe, Level + 1) + frame[Level % sizeof frame];
}
#pragma GCC diagnostic pop

void* Run(void* Data)
{
    auto& probe = *static_cast<TProbe*>(Data);
    probe.LeftAtStart = Rtl::StackLeft();
    try {
        Recurse(probe, 1);
    } catch (const Rtl::ERaise& e) {
        probe.Raised = e.As<Rtl::EStackOverflow>() != nullptr;
        probe.Message = Rtl::ToUtf8(e.AsException()->Message());
    }
    return nullptr;
}

TProbe OnThread(size_t StackSize)
{
    TProbe probe;
    probe.StackSize = StackSize;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, StackSize);
    pthread_t thread;
    EXPECT_EQ(pthread_create(&thread, &attr, Run, &probe), 0);
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    return probe;
}

}  // namespace

TEST(StackGuard, RecursionEndsInStackOverflowBeforeTheStackRunsOut)
{
    for (size_t size : {size_t(1) << 20, size_t(16) << 20}) {
        SCOPED_TRACE(size);
        const TProbe probe = OnThread(size);
        EXPECT_TRUE(probe.Raised);
        EXPECT_EQ(probe.Message, "Stack overflow");
        // The reserve is an eighth of the stack (at least 256 KB): most of the
        // rest was used before the guard raised.
        EXPECT_GT(probe.LeftAtStart, size / 2);
        EXPECT_LT(probe.LeftAtStart, size);
        EXPECT_GT(probe.Depth, static_cast<int>(size / 2 / 4096));
    }
}
