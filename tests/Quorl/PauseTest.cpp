// Pause, ExitOnAbortRequest, Suspend with its resume conditions, and the
// directory-change objects, against real events, timers and directories.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "EngineFakes.h"
#include "Quorl/ProcessItems/PauseProcessItems.h"
#include "StateControlFake.h"

using namespace enginefakes;
using namespace Quorl;
using namespace Quorl::ProcessItems;
using statecontrolfake::TStateControlFake;
using TestSupport::RaisedMessage;
using namespace std::chrono_literals;

TEST(Pause, BuildsAndResumes)
{
    IPtr<TStateControlFake> state(new TStateControlFake);
    TProcessItemList list(nullptr);
    list.AddItem(IPtr<IProcessItem>(new TPauseProcessItem(nullptr, state, list.GetProcessFlowControl())));
    std::thread user([&] {
        std::this_thread::sleep_for(50ms);
        state->Resume();
    });
    EXPECT_EQ(list.Execute(), ekNormal);
    user.join();
    EXPECT_EQ(state->States(), (std::vector<int32_t>{1, 0}));
}
