// The commands with which a script handles exceptions: TryExcept with On
// blocks chosen by the class of the raised object and an Otherwise block
// (which also takes exceptions that carry no object), TryFinally, Raise and
// Breakpoint. Raised objects travel in the runtime's carrier (Rtl::ERaise);
// a re-raise throws the same carrier, so the same object, again.
#pragma once
#include <memory>

#include "Quorl/BaseProcessItems.h"

namespace Quorl::ProcessItems {

using namespace Quorl;
using Utils::PPResultCache;

// The face of a TryExcept that its On and Otherwise lists report to: it
// answers the re-raise itself.
struct IProcessFlowControlExcept : IProcessFlowControl {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{93443CAE-0DAB-4021-AA6F-3100130B1504}");
};

class TTryExceptProcessItem : public TAbstractFlowControlProcessItem {
    RTL_CLASS(TTryExceptProcessItem, TAbstractFlowControlProcessItem)
public:
    explicit TTryExceptProcessItem(IProcessFlowControl* AProcessFlowControl);
    ~TTryExceptProcessItem() override;

    TOwnedProcessItemList& TryProcessItems() noexcept { return *FTryProcessItems; }
    // An On block for ClassType whose object goes to ExceptionObjVC; its list, for filling.
    TOwnedProcessItemList& CreateOnBlock(PPResultCache ExceptionObjVC, Rtl::TClass ClassType);
    // Made on first call.
    TOwnedProcessItemList& OtherwiseProcessItems();
    IProcessFlowControlExcept* ExceptFlowControl() noexcept { return &FExceptFace; }

protected:
    void InternalExecute() override;
    // A request of the Try list waits for the list's end: an exception that
    // a handler takes replaces it (see InternalExecute).
    void FlowControlRequest(TFlowControl) override {}

private:
    struct TOnBlockLinkRecord {
        Rtl::TClass RecClass;
        TOwnedProcessItemListPtr RecProcessItems;
        PPResultCache RecExceptionObjVC;
        std::unique_ptr<TOnBlockLinkRecord> RecNext;
    };

    void ExceptFlowControlAllowed(TFlowControl FlowControl, bool& Allowed);
    void ExceptFlowControlRequest(TFlowControl FlowControl);

    TOwnedProcessItemListPtr FOtherwiseProcessItems;
    TOwnedProcessItemListPtr FTryProcessItems;
    std::unique_ptr<TOnBlockLinkRecord> FOnBlockLinkHead;
    TOnBlockLinkRecord* FOnBlockLinkTail = nullptr;
    TFlowControlFace<TTryExceptProcessItem, &TTryExceptProcessItem::ExceptFlowControlRequest,
                     &TTryExceptProcessItem::ExceptFlowControlAllowed, IProcessFlowControlExcept>
        FExceptFace;
};

// The Finally list runs in every case, after an exception or an Exit too;
// an exception it raises itself replaces the one in flight.
class TTryFinallyProcessItem : public TBaseProcessItem {
    RTL_CLASS(TTryFinallyProcessItem, TBaseProcessItem)
public:
    explicit TTryFinallyProcessItem(IProcessFlowControl* AProcessFlowControl)
        : FFinallyProcessItems(std::make_unique<TOwnedProcessItemList>(AProcessFlowControl)),
          FTryProcessItems(std::make_unique<TOwnedProcessItemList>(AProcessFlowControl)) {}

    TOwnedProcessItemList& TryProcessItems() noexcept { return *FTryProcessItems; }
    TOwnedProcessItemList& FinallyProcessItems() noexcept { return *FFinallyProcessItems; }

protected:
    void InternalExecute() override;

private:
    TOwnedProcessItemListPtr FFinallyProcessItems;
    TOwnedProcessItemListPtr FTryProcessItems;
};

// Raises the object its expression yields (the object itself, not a copy).
class TRaiseProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TRaiseProcessItem, TBaseConditionalProcessItem)
public:
    explicit TRaiseProcessItem(const IPtr<IValueProvider>& AValueProvider) : FValueProvider(AValueProvider) {}

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FValueProvider;
};

// Raises the exception of the handler it stands in again, here: a TryExcept
// around it inside the handler takes it first, and in a Finally it replaces
// the exception in flight. Outside a handler's run it asks its flow control
// for the re-raise.
class TReRaiseProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TReRaiseProcessItem, TBaseConditionalProcessItem)
public:
    explicit TReRaiseProcessItem(IProcessFlowControl* FlowControl) noexcept : FFlowControl(FlowControl) {}

protected:
    void InternalExecute() override;

private:
    IProcessFlowControl* FFlowControl;
};

// Stops under a debugger; without one raises EExternalException with the
// breakpoint code, which scripts can catch.
class TBreakpointProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TBreakpointProcessItem, TBaseConditionalProcessItem)
public:
    // Whether a debugger traces this process (TracerPid in /proc/self/status).
    static bool DebuggerPresent();

protected:
    void InternalExecute() override;
};

}  // namespace Quorl::ProcessItems
