// The signal pipe both programs hold during a run: once a signal has been
// taken, the signals it catches stay ignored after it goes, so that a later
// one cannot end the program with a status of its own; with none taken,
// their earlier dispositions come back.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "Loomhall/RunSignals.h"

namespace {

// Takes First (0: none) through a signal pipe that then goes, gets SIGHUP,
// and exits with 128 + the signal taken, or 0.
[[noreturn]] void SignalAfterThePipe(int First)
{
    int taken = 0;
    {
        Loomhall::TSignalPipe caught;
        caught.Deliver();
        if (First) ::raise(First);
        taken = caught.Take();
    }
    ::raise(SIGHUP);
    std::_Exit(taken ? Loomhall::SignalExitStatus(taken) : 0);
}

}  // namespace

TEST(RunSignals, ASignalAfterTheFirstTakenCannotChangeTheStatus)
{
    EXPECT_EXIT(SignalAfterThePipe(SIGTERM), testing::ExitedWithCode(128 + SIGTERM), "");
    EXPECT_EXIT(SignalAfterThePipe(0), testing::KilledBySignal(SIGHUP), "");
}
