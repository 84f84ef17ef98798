// TryExcept, TryFinally, Raise and Breakpoint.
#include "Quorl/ProcessItems/ExceptionProcessItems.h"

#include <csignal>
#include <exception>
#include <fstream>
#include <string>

#include "Quorl/ScriptStackTrace.h"
#include "Rtl/ScriptObjectOwnership.h"

namespace Quorl::ProcessItems {

using namespace Utils;

namespace {

// The exceptions whose handlers run on this thread, innermost first. A Raise
// of one of their objects throws the carrier's own reference, so the object
// never gets a second owner; a re-raise throws the innermost again.
struct THandledException {
    const std::exception_ptr& Caught;
    const std::shared_ptr<Rtl::TObject>& Object;   // empty for one without object
    const THandledException* Previous;
};
thread_local const THandledException* THandled = nullptr;

}  // namespace

TTryExceptProcessItem::TTryExceptProcessItem(IProcessFlowControl* AProcessFlowControl)
    : TAbstractFlowControlProcessItem(AProcessFlowControl),
      FTryProcessItems(std::make_unique<TOwnedProcessItemList>(ProcessFlowControl())),
      FExceptFace(*this)
{
}

TTryExceptProcessItem::~TTryExceptProcessItem()
{
    // A long chain is freed iteratively.
    while (FOnBlockLinkHead) FOnBlockLinkHead = std::move(FOnBlockLinkHead->RecNext);
}

TOwnedProcessItemList& TTryExceptProcessItem::CreateOnBlock(PPResultCache ExceptionObjVC, Rtl::TClass ClassType)
{
    auto on = std::make_unique<TOnBlockLinkRecord>();
    on->RecClass = ClassType;
    on->RecProcessItems = std::make_unique<TOwnedProcessItemList>(&FExceptFace);
    on->RecExceptionObjVC = ExceptionObjVC;
    TOnBlockLinkRecord* added = on.get();
    (FOnBlockLinkTail ? FOnBlockLinkTail->RecNext : FOnBlockLinkHead) = std::move(on);
    FOnBlockLinkTail = added;
    return *added->RecProcessItems;
}

TOwnedProcessItemList& TTryExceptProcessItem::OtherwiseProcessItems()
{
    if (!FOtherwiseProcessItems) FOtherwiseProcessItems = std::make_unique<TOwnedProcessItemList>(&FExceptFace);
    return *FOtherwiseProcessItems;
}

void TTryExceptProcessItem::ExceptFlowControlAllowed(TFlowControl FlowControl, bool& Allowed)
{
    if (FlowControl == fcReRaiseException)
        Allowed = true;
    else
        FlowControlAllowed(FlowControl, Allowed);
}

void TTryExceptProcessItem::ExceptFlowControlRequest(TFlowControl FlowControl)
{
    if (FlowControl != fcReRaiseException) TAbstractFlowControlProcessItem::FlowControlRequest(FlowControl);
}

void TTryExceptProcessItem::InternalExecute()
{
    std::exception_ptr caught;
    std::shared_ptr<Rtl::TObject> raised;
    try {
        // A Break, Continue, Exit or re-raise of the Try list goes on to the
        // owner only when the list ends without an exception: one that a
        // Finally raises after it replaces it, and once a handler has taken
        // that exception the run goes on after this command.
        const TExecuteKind kind = FTryProcessItems->Execute();
        if (kind != ekNormal) TAbstractFlowControlProcessItem::FlowControlRequest(RequestOfExecuteKind(kind));
        return;
    } catch (const Rtl::ERaise& e) {
        caught = std::current_exception();
        raised = e.Shared();
    } catch (...) {
        // Carries no object: only Otherwise can take it.
        caught = std::current_exception();
    }

    TOwnedProcessItemList* handler = nullptr;
    PPResultCache variable = nullptr;
    if (raised) {
        for (TOnBlockLinkRecord* on = FOnBlockLinkHead.get(); on; on = on->RecNext.get())
            if (raised->InheritsFrom(on->RecClass)) {
                handler = on->RecProcessItems.get();
                variable = on->RecExceptionObjVC;
                break;
            }
    }
    if (!handler) {
        if (!FOtherwiseProcessItems) std::rethrow_exception(caught);
        handler = FOtherwiseProcessItems.get();
    }

    THandledException handled{caught, raised, THandled};
    struct TPopHandled {
        const THandledException* Previous;
        ~TPopHandled() { THandled = Previous; }
    } pop{THandled};
    THandled = &handled;

    TExecuteKind kind;
    if (variable) {
        TResultCache& cache = **variable;
        BindForWriting(cache, bxObject);
        SetObject(cache.RecValue, raised.get());
        struct TUnbind {
            TResultCache& Cache;
            ~TUnbind() { Unbind(Cache); }
        } unbind{cache};
        kind = handler->Execute();
    } else {
        kind = handler->Execute();
    }
    if (kind == exReRaiseException) std::rethrow_exception(caught);
}

void TTryFinallyProcessItem::InternalExecute()
{
    std::exception_ptr caught;
    try {
        FTryProcessItems->Execute();
    } catch (...) {
        caught = std::current_exception();
    }
    FFinallyProcessItems->Execute();
    if (caught) std::rethrow_exception(caught);
}

void TRaiseProcessItem::InternalExecute()
{
    Rtl::TObject* object = &AcquireObject(*FValueProvider, Rtl::TObject::StaticClass(), *this, u"ExceptionObject");
    NoteRaisedObject(*object);
    for (const THandledException* h = THandled; h; h = h->Previous)
        if (h->Object.get() == object) throw Rtl::ERaise(h->Object);
    // The carrier frees what it carries: an object the script does not own
    // (a window global, a held or referenced object) is not handed to it.
    if (Rtl::CheckScriptFree(object) != Rtl::sfcFree)
        Rtl::Raise<EXmlProcessItem>(Rtl::Format(Rtl::SObjectNotOwnedByScript, {ClassName(), object->ClassName()}));
    throw Rtl::ERaise(object);
}

void TReRaiseProcessItem::InternalExecute()
{
    // The handler this command stands in is the innermost one running: a
    // handler nested in it has ended, or holds the command itself.
    if (THandled) std::rethrow_exception(THandled->Caught);
    FFlowControl->FlowControlRequest(fcReRaiseException);
}

bool TBreakpointProcessItem::DebuggerPresent()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("TracerPid:", 0) == 0) return std::stol(line.substr(10)) != 0;
    return false;
}

void TBreakpointProcessItem::InternalExecute()
{
    if (DebuggerPresent()) {
        std::raise(SIGTRAP);
        return;
    }
    throw Rtl::ERaise(new EExternalException(Rtl::Format(SExternalException, {EXCEPTION_BREAKPOINT}), EXCEPTION_BREAKPOINT));
}

}  // namespace Quorl::ProcessItems
