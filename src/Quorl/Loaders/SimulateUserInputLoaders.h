// The loader of the simulated-input family (namespace
// "urn:schemas-qel-quorling-simulateuserinput"). Its commands without
// children are declared from one ordered table, one row per element with
// its attributes (Condition first); before them the window sub-state (a
// Window holding Windows), after them WindowIteration with its MatchWindow
// patterns, Block, Otherwise and AfterIteration. The waits get the run's
// close event through the processing-state control they are given.
#pragma once
#include <array>
#include <vector>

#include "Quorl/Loaders/CoreLoaders.h"
#include "Quorl/ProcessItems/ProcessingStateControl.h"

namespace Quorl::ProcessItems {
class TIterateWindowsProcessItem;
class TMatchWindow;
class TMappedWindow;
}  // namespace Quorl::ProcessItems

namespace Quorl::Loaders {

inline constexpr Rtl::UnicodeStringView SimulateUserInputNamespace = u"urn:schemas-qel-quorling-simulateuserinput";

class TSimulateUserInputXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TSimulateUserInputXMLLoader, TAbstractProcessItemXMLLoader)
public:
    explicit TSimulateUserInputXMLLoader(ProcessItems::IProcessingStateControl* StateControl = nullptr)
        : FStateControl(StateControl)
    {
    }
    static constexpr size_t MaxAttributes = 10;
    // One element's attribute handles, in declaration order.
    using TAttributes = std::array<Xml::PXmlAttribute, MaxAttributes>;
    using TStart = void (TSimulateUserInputXMLLoader::*)(Xml::TElementContext& Context, const TAttributes& A);
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;
    void ResetToInitialState() override;

private:
    // Every element starts here; the row is found from the handles the
    // element was declared with.
    void ElementStart(Xml::TElementContext& Context);

    void MouseLeftClickStart(Xml::TElementContext& Context, const TAttributes& A);
    void CtrlVStart(Xml::TElementContext& Context, const TAttributes& A);
    void CreateBufferStart(Xml::TElementContext& Context, const TAttributes& A);
    void SendBufferStart(Xml::TElementContext& Context, const TAttributes& A);
    template <class TItem>
    void KeyStart(Xml::TElementContext& Context, const TAttributes& A);
    void TextStart(Xml::TElementContext& Context, const TAttributes& A);
    void EnterStart(Xml::TElementContext& Context, const TAttributes& A);
    void WaitForWindowStart(Xml::TElementContext& Context, const TAttributes& A);
    void ReportWindowTreeStart(Xml::TElementContext& Context, const TAttributes& A);
    void SetForegroundWindowStart(Xml::TElementContext& Context, const TAttributes& A);
    void WaitStart(Xml::TElementContext& Context, const TAttributes& A);
    void WaitForIdleTimeOutStart(Xml::TElementContext& Context, const TAttributes& A);
    void PasteToWindowStart(Xml::TElementContext& Context, const TAttributes& A);
    void CopyTextToClipboardStart(Xml::TElementContext& Context, const TAttributes& A);
    void BeepStart(Xml::TElementContext& Context, const TAttributes& A);

    // The window elements.
    void WindowIterationStart(Xml::TElementContext& Context);
    void WindowIterationEnd(Xml::TElementContext& Context);
    void MatchWindowStart(Xml::TElementContext& Context);
    void MatchWindowEnd(Xml::TElementContext& Context);
    void RootWindowStart(Xml::TElementContext& Context);
    void NestedWindowStart(Xml::TElementContext& Context);
    void NestedWindowEnd(Xml::TElementContext& Context);
    void MatchWindowBlockStart(Xml::TElementContext& Context);
    void OtherwiseStart(Xml::TElementContext& Context);
    void AfterIterationStart(Xml::TElementContext& Context);
    void LeaveTarget(Xml::TElementContext& Context);
    std::unique_ptr<ProcessItems::TMappedWindow> NewPattern(Xml::TElementContext& Context);

    IPtr<IValueProvider> Value(Xml::TElementContext& Context, Xml::PXmlAttribute Attribute, TBoxedValueKind Kind,
                               bool Required);

    // The element table, in declaration order.
    struct TElementRow;
    static const TElementRow Elements[];
    // One attribute record per row of the element table, in its order.
    std::vector<TAttributes> FAttributes;
    ProcessItems::IProcessingStateControl* FStateControl;

    // Window and WindowIteration attributes, in declaration order.
    struct TWindowAttributes {
        Xml::PXmlAttribute WindowsHandle, WindowClassMask, WindowTextMask, SkipChildren, Required, Handle;
    } FWindowAttributes{};
    struct TWindowIterationAttributes {
        Xml::PXmlAttribute Condition, IsWindowVisible, WindowClassname, WindowText, ThreadID, ProcessID, Handle,
            FilterThreadID, FilterShowingOnly, FilterActiveOnly;
    } FWindowIterationAttributes{};
    struct TMatchWindowAttributes {
        Xml::PXmlAttribute Condition, AfterMatchCondition;
    } FMatchWindowAttributes{};

    // Load-time state of the window elements: the innermost iteration, its
    // current MatchWindow with its after-match text, the pattern being read.
    ProcessItems::TIterateWindowsProcessItem* FIterateWindowsProcessItem = nullptr;
    ProcessItems::TMatchWindow* FMatchWindow = nullptr;
    UnicodeString FAfterMatchCondition;
    bool FUseAfterMatchCondition = false;
    ProcessItems::TMappedWindow* FWindow = nullptr;
};

}  // namespace Quorl::Loaders
