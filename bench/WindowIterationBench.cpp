// One pass of a WindowIteration with one two-level MatchWindow (a root
// pattern by class with a required child pattern) over 200 top-level
// windows with 20 descendants each, on an Xvfb of the benchmark's own,
// against `xwininfo -root -tree` listing the same display.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "Quorl/ProcessItems/SimulateUserInputProcessItems.h"
#include "support/Xvfb.h"
#include "support/WindowClient.h"   // Xlib last: its macros

namespace {

using namespace Quorl::ProcessItems;
using Quorl::IProcessFlowControl;
using Quorl::TOwnedProcessItemList;
using TestSupport::TWindowSpec;

struct TDisplay {
    TestSupport::TXvfb Xvfb;
    std::unique_ptr<TestSupport::TDisplayVariable> Variable;
    std::unique_ptr<TestSupport::TWindowClient> Client;
    TDisplay()
    {
        if (Xvfb.Display().empty()) return;
        Variable = std::make_unique<TestSupport::TDisplayVariable>(Xvfb.Display());
        // Each: 4 children with 4 grandchildren each.
        std::vector<TWindowSpec> tops;
        for (int t = 0; t < 200; ++t) {
            TWindowSpec top{"bench", "top" + std::to_string(t)};
            for (int c = 0; c < 4; ++c) {
                TWindowSpec child{"node", top.Name + "-" + std::to_string(c)};
                for (int g = 0; g < 4; ++g) child.Children.push_back({"leaf", child.Name + "-" + std::to_string(g)});
                top.Children.push_back(child);
            }
            tops.push_back(top);
        }
        Client = std::make_unique<TestSupport::TWindowClient>(Xvfb.Display(), tops);
    }
};

TDisplay& Shared()
{
    static TDisplay display;
    return display;
}

// Ends the pass it runs in.
class TBreakItem : public Rtl::TInterfacedObject, public Utils::IProcessItem {
    RTL_CLASS(TBreakItem, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Utils::IProcessItem)
public:
    explicit TBreakItem(IProcessFlowControl* FlowControl) : FFlowControl(FlowControl) {}
    void Execute() override { FFlowControl->FlowControlRequest(IdentReg::TFlowControl::fcBreak); }

private:
    IProcessFlowControl* FFlowControl;
};

void BM_WindowIterationPass(benchmark::State& State)
{
    if (!Shared().Client) return State.SkipWithError("no Xvfb");
    Rtl::IPtr<TIterateWindowsProcessItem> item(
        new TIterateWindowsProcessItem(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {}, {}, {}));
    TMatchWindow& match = item->NewMatchWindow({});
    std::unique_ptr<TMappedWindow> root = item->NewMappedWindow(u"bench", u"", true, false);
    root->AddChild(item->NewMappedWindow(u"leaf", u"*-3", true, true));
    match.SetRootWindow(std::move(root));
    item->GetOtherwiseProcessItems();
    TOwnedProcessItemList& after = item->GetAfterIterationProcessItems();
    after.AddItem(Rtl::IPtr<Utils::IProcessItem>(new TBreakItem(after.GetProcessFlowControl())));
    for (auto _ : State) item->Execute();
}
// Wall time: most of either side is the server's.
BENCHMARK(BM_WindowIterationPass)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_XwininfoTree(benchmark::State& State)
{
    if (!Shared().Client) return State.SkipWithError("no Xvfb");
    for (auto _ : State)
        if (std::system("xwininfo -root -tree > /dev/null 2>&1") != 0) return State.SkipWithError("xwininfo failed");
}
BENCHMARK(BM_XwininfoTree)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
