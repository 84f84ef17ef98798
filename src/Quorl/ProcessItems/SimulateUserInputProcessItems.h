// The simulated-input commands: the input buffer TSendInputCache, which
// collects Windows-style INPUT records and sends them in one call of the
// input backend (Platform::X11), and the items that fill a buffer the
// script made or a temporary one sent at the command's end. A buffer made
// by CreateBuffer is an ordinary object the script owns: Free frees it, a
// freed one given to a command is refused, one never freed lives to the end.
// Then the window commands: the iteration over the top-level windows with
// its patterns (TMatchWindow, TMappedWindow) and the trees of visible
// descendants they are matched against, the functions that answer the
// matched handles, the waits, the clipboard and foreground commands and
// the window-tree report.
#pragma once
#include <deque>
#include <memory>
#include <vector>

#include "CodeEval/FunctionBases.h"
#include "Masks/MaskUtils.h"
#include "Platform/X11/UserInput.h"
#include "Quorl/BaseProcessItems.h"
#include "Quorl/ProcessItems/ProcessingStateControl.h"

namespace Quorl::ProcessItems {

using Platform::X11::INPUT;
using Rtl::UnicodeStringView;
using Utils::PPResultCache;

class TSendInputCache : public Rtl::TObject {
    RTL_CLASS(TSendInputCache, Rtl::TObject)
public:
    // Capacity grows by this many records and never shrinks.
    static constexpr size_t CapacityStep = 16;

    void Add(const INPUT& Input);
    void AddKeyBoard(uint16_t wVk, uint16_t wScan, uint32_t dwFlags, uint32_t Time, uintptr_t dwExtraInfo);
    void AddMouse(uint32_t dwFlags, int32_t dx, int32_t dy, uint32_t mouseData, uint32_t Time, uintptr_t dwExtraInfo);
    // dx, dy in screen pixels, put on the 0..65535 grid of the screen.
    void AddMouseAbsolute(uint32_t dwFlags, int32_t dx, int32_t dy, uint32_t mouseData, uint32_t Time,
                          uintptr_t dwExtraInfo);
    void AddKeyPresses(UnicodeStringView Input);
    void AddAltNumpadCode(uint16_t Code);
    void AddNumpadDigits(uint16_t Value);
    // Ctrl+V: the buffer then pastes.
    void AddPasteKeys();
    // Sends the records in use in one call; a success empties the buffer,
    // a failure keeps its records and raises EOSError. A buffer that pastes
    // the program's own clipboard text waits until the text was taken, and
    // raises EOSError 1460 (after emptying) when no window took it in time
    // or the close event of StateControl (may be nil) ended the wait.
    void Send(IProcessingStateControl* StateControl = nullptr);

    // How long a paste waits for its text to be taken.
    static constexpr uint32_t PastePatienceMs = 10000;

    int32_t Count() const noexcept { return FCount; }
    size_t Capacity() const noexcept { return FInput.size(); }
    const INPUT* Records() const noexcept { return FInput.data(); }

private:
    std::vector<INPUT> FInput;   // its size is the capacity
    int32_t FCount = 0;
    bool FPastes = false;        // records in use include Ctrl+V
};

class TAbstractSendInputProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TAbstractSendInputProcessItem, TBaseConditionalProcessItem)
public:
    explicit TAbstractSendInputProcessItem(const IPtr<IValueProvider>& InputCacheProvider)
        : FInputCacheProvider(InputCacheProvider)
    {
    }

protected:
    void InternalExecute() override;
    virtual void FillInputCache(TSendInputCache& Buffer) = 0;
    // Whose close event ends a paste's wait; nil for commands that do not paste.
    virtual IProcessingStateControl* StateControl() const noexcept { return nullptr; }

    IPtr<IValueProvider> FInputCacheProvider;
};

class TAbstractKeySendInputProcessItem : public TAbstractSendInputProcessItem {
    RTL_CLASS(TAbstractKeySendInputProcessItem, TAbstractSendInputProcessItem)
public:
    TAbstractKeySendInputProcessItem(const IPtr<IValueProvider>& InputCacheProvider,
                                     const IPtr<IValueProvider>& KeyCacheProvider)
        : TAbstractSendInputProcessItem(InputCacheProvider), FKeyCacheProvider(KeyCacheProvider)
    {
    }

protected:
    void FillInputCache(TSendInputCache& Buffer) override;
    virtual void AddKeyEvents(TSendInputCache& Buffer, uint16_t VirtualKey) = 0;

private:
    IPtr<IValueProvider> FKeyCacheProvider;
};

// The three key commands differ only in the events of one key.
#define QUORL_KEY_ITEM(Name)                                                      \
    class Name : public TAbstractKeySendInputProcessItem {                        \
        RTL_CLASS(Name, TAbstractKeySendInputProcessItem)                         \
    public:                                                                       \
        using TAbstractKeySendInputProcessItem::TAbstractKeySendInputProcessItem; \
                                                                                  \
    protected:                                                                    \
        void AddKeyEvents(TSendInputCache& Buffer, uint16_t VirtualKey) override; \
    };
QUORL_KEY_ITEM(TKeyDownProcessItem)
QUORL_KEY_ITEM(TKeyUpProcessItem)
QUORL_KEY_ITEM(TKeyPressProcessItem)
#undef QUORL_KEY_ITEM

class TStaticKeyPressProcessItem : public TAbstractSendInputProcessItem {
    RTL_CLASS(TStaticKeyPressProcessItem, TAbstractSendInputProcessItem)
public:
    TStaticKeyPressProcessItem(const IPtr<IValueProvider>& InputCacheProvider, uint16_t VK)
        : TAbstractSendInputProcessItem(InputCacheProvider), FVK(VK)
    {
    }

protected:
    void FillInputCache(TSendInputCache& Buffer) override;

private:
    uint16_t FVK;
};

class TTextProcessItem : public TAbstractSendInputProcessItem {
    RTL_CLASS(TTextProcessItem, TAbstractSendInputProcessItem)
public:
    TTextProcessItem(const IPtr<IValueProvider>& InputCacheProvider, const IPtr<IValueProvider>& TextValueProvider)
        : TAbstractSendInputProcessItem(InputCacheProvider), FTextValueProvider(TextValueProvider)
    {
    }

protected:
    void FillInputCache(TSendInputCache& Buffer) override;

private:
    IPtr<IValueProvider> FTextValueProvider;
};

class TCtrlVProcessItem : public TAbstractSendInputProcessItem {
    RTL_CLASS(TCtrlVProcessItem, TAbstractSendInputProcessItem)
public:
    TCtrlVProcessItem(IProcessingStateControl* StateControl, const IPtr<IValueProvider>& InputCacheProvider,
                      const IPtr<IValueProvider>& TextValueProvider)
        : TAbstractSendInputProcessItem(InputCacheProvider), FStateControl(StateControl),
          FTextValueProvider(TextValueProvider)
    {
    }

protected:
    void FillInputCache(TSendInputCache& Buffer) override;
    IProcessingStateControl* StateControl() const noexcept override { return FStateControl; }

private:
    IProcessingStateControl* FStateControl;
    IPtr<IValueProvider> FTextValueProvider;   // may be empty
};

class TAbstractMouseSendInputProcessItem : public TAbstractSendInputProcessItem {
    RTL_CLASS(TAbstractMouseSendInputProcessItem, TAbstractSendInputProcessItem)
public:
    TAbstractMouseSendInputProcessItem(const IPtr<IValueProvider>& InputCacheProvider,
                                       const IPtr<IValueProvider>& HandleProvider,
                                       const IPtr<IValueProvider>& XPosProvider,
                                       const IPtr<IValueProvider>& YPosProvider)
        : TAbstractSendInputProcessItem(InputCacheProvider), FHandleProvider(HandleProvider),
          FXPosProvider(XPosProvider), FYPosProvider(YPosProvider)
    {
    }

protected:
    void FillInputCache(TSendInputCache& Buffer) override;
    virtual void AddMouseEvents(TSendInputCache& Buffer, int32_t X, int32_t Y) = 0;

private:
    IPtr<IValueProvider> FHandleProvider, FXPosProvider, FYPosProvider;   // each may be empty
};

class TMouseLeftClickProcessItem : public TAbstractMouseSendInputProcessItem {
    RTL_CLASS(TMouseLeftClickProcessItem, TAbstractMouseSendInputProcessItem)
public:
    using TAbstractMouseSendInputProcessItem::TAbstractMouseSendInputProcessItem;

protected:
    void AddMouseEvents(TSendInputCache& Buffer, int32_t X, int32_t Y) override;
};

class TCreateBufferProcessItem : public TBaseProcessItem {
    RTL_CLASS(TCreateBufferProcessItem, TBaseProcessItem)
public:
    explicit TCreateBufferProcessItem(PPResultCache BufferVariableRec) : FBufferVariableRec(BufferVariableRec) {}

protected:
    void InternalExecute() override;

private:
    PPResultCache FBufferVariableRec;
};

class TSendBufferProcessItem : public TBaseProcessItem {
    RTL_CLASS(TSendBufferProcessItem, TBaseProcessItem)
public:
    TSendBufferProcessItem(IProcessingStateControl* StateControl, const IPtr<IValueProvider>& BufferValueProvider)
        : FStateControl(StateControl), FBufferValueProvider(BufferValueProvider)
    {
    }

protected:
    void InternalExecute() override;

private:
    IProcessingStateControl* FStateControl;
    IPtr<IValueProvider> FBufferValueProvider;   // empty when BO was not given
};

// ---- window iteration and matching --------------------------------------------------------

// One window of a tree; its list holds the window's visible descendants.
struct TWindowMapRecord {
    uint64_t RecHandle;
    TWindowMapRecord* RecNext;    // next in the parent's list
    TWindowMapRecord* RecFirst;   // this record's own list
    TWindowMapRecord* RecLast;
};
using PWindowMapRecord = TWindowMapRecord*;

// The tree of a window: under each record every descendant whose window is
// mapped itself, in walk order, each with a tree of its own, so that a
// grandchild stands under its parent and under the window. Such trees grow
// fast with nesting: beyond MaxRecords records the build raises EOSError 8.
class TWindowTree {
public:
    static constexpr size_t MaxRecords = 1000000;
    explicit TWindowTree(uint64_t Window);
    PWindowMapRecord Root() noexcept { return &FRecords.front(); }
    size_t Count() const noexcept { return FRecords.size(); }

private:
    std::deque<TWindowMapRecord> FRecords;   // stable addresses
};

// What the patterns of a MatchWindow are matched against.
struct IRootWindow {
    // The tree of the current window, built on first request.
    virtual PWindowMapRecord GetRootWindow() = 0;

protected:
    ~IRootWindow() = default;
};

class TIterateWindowsProcessItem;

// One pattern: masks for the class and the text, and child patterns. The
// window it is matched to belongs to the execution of its iteration (a
// routine may run the same iteration from within a block), so it is kept
// there, in the pattern's slot.
class TMappedWindow {
public:
    TMappedWindow(TIterateWindowsProcessItem& Owner, size_t Slot, Masks::PMaskState ClassMaskState,
                  Masks::PMaskState TextMaskState)
        : FOwner(Owner), FSlot(Slot), FClassMaskState(ClassMaskState), FTextMaskState(TextMaskState)
    {
    }
    // Frees the child patterns one after another, not along their nesting.
    ~TMappedWindow();
    TMappedWindow(const TMappedWindow&) = delete;
    TMappedWindow& operator=(const TMappedWindow&) = delete;
    void AddChild(std::unique_ptr<TMappedWindow> Window) { FChildWindows.push_back(std::move(Window)); }
    TMappedWindow& GetChildWindow(size_t Index) const { return *FChildWindows[Index]; }
    size_t ChildWindowCount() const noexcept { return FChildWindows.size(); }
    // Nil when unmatched in the current execution, or outside one.
    PWindowMapRecord WindowMapRecord() const noexcept;
    void SetWindowMapRecord(PWindowMapRecord Record) noexcept;
    // This pattern and all below it unmatched.
    void WindowUnMatch() noexcept;
    // The pattern match against R, whose window has class Name and text Text.
    bool Match(PWindowMapRecord R, const Rtl::UnicodeString& Name, const Rtl::UnicodeString& Text,
               const Masks::TMaskAllocatersRecord& MaskAllocaters);

    Masks::PMaskState ClassMaskState() const noexcept { return FClassMaskState; }
    Masks::PMaskState TextMaskState() const noexcept { return FTextMaskState; }
    bool SkipChildren() const noexcept { return FSkipChildren; }
    bool Required() const noexcept { return FRequired; }
    void SetSkipChildren(bool Value) noexcept { FSkipChildren = Value; }
    void SetRequired(bool Value) noexcept { FRequired = Value; }

private:
    TIterateWindowsProcessItem& FOwner;
    size_t FSlot;
    Masks::PMaskState FClassMaskState, FTextMaskState;   // nil: no mask
    bool FSkipChildren = false;
    bool FRequired = true;
    std::vector<std::unique_ptr<TMappedWindow>> FChildWindows;
};

// One MatchWindow: its root pattern, its conditions and, as its items, the
// commands of its Block.
class TMatchWindow : public TOwnedProcessItemList {
    RTL_CLASS(TMatchWindow, TOwnedProcessItemList)
public:
    TMatchWindow(IProcessFlowControl* ProcessFlowControl, IRootWindow& RootWindowIntf,
                 const IPtr<IValueProvider>& ConditionProvider)
        : TOwnedProcessItemList(ProcessFlowControl), FConditionProvider(ConditionProvider),
          FRootWindowIntf(RootWindowIntf)
    {
    }
    bool Matches(const Masks::TMaskAllocatersRecord& MaskAllocaters);

    TMappedWindow* RootWindow() const noexcept { return FRootWindow.get(); }
    void SetRootWindow(std::unique_ptr<TMappedWindow> Window) { FRootWindow = std::move(Window); }
    void SetAfterMatchCondition(const IPtr<IValueProvider>& Condition) { FAfterMatchCondition = Condition; }

private:
    IPtr<IValueProvider> FAfterMatchCondition;   // may be empty
    std::unique_ptr<TMappedWindow> FRootWindow;
    IPtr<IValueProvider> FConditionProvider;     // may be empty
    IRootWindow& FRootWindowIntf;
};

// The state of one execution of a WindowIteration: its current window
// with its tree, the filters of the pass and the patterns' matches.
struct TWindowIterationState {
    uint64_t WindowsHandle = 0;
    std::unique_ptr<TWindowTree> RootWindow;
    uint32_t FilterThreadID = 0;
    bool FilterActiveOnly = false;
    bool ShowingOnly = false;
    bool BreakSignal = false;
    std::vector<PWindowMapRecord> Mappings;   // one per pattern
};

class TIterateWindowsProcessItem : public TBaseProcessItem, public IRootWindow {
    RTL_CLASS(TIterateWindowsProcessItem, TBaseProcessItem)
public:
    TIterateWindowsProcessItem(IProcessFlowControl* ProcessFlowControl, PPResultCache HandleVC,
                               PPResultCache IsWindowVisibleVC, PPResultCache WindowClassnameVC,
                               PPResultCache WindowTextVC, PPResultCache ThreadIDVC, PPResultCache ProcessIDVC,
                               const IPtr<IValueProvider>& FilterThreadIDProvider,
                               const IPtr<IValueProvider>& FilterActiveOnlyProvider,
                               const IPtr<IValueProvider>& FilterShowingOnlyProvider);
    ~TIterateWindowsProcessItem() override;

    TMatchWindow& NewMatchWindow(const IPtr<IValueProvider>& ConditionProvider);
    std::unique_ptr<TMappedWindow> NewMappedWindow(const Rtl::UnicodeString& ClassMask,
                                                   const Rtl::UnicodeString& TextMask, bool UseClassMask,
                                                   bool UseTextMask);
    TOwnedProcessItemList& GetOtherwiseProcessItems();
    TOwnedProcessItemList& GetAfterIterationProcessItems();
    IProcessFlowControl* ProcessFlowControl() noexcept { return &FFace; }

    PWindowMapRecord GetRootWindow() override;
    // The pattern slot's match in the innermost execution; nil outside one.
    PWindowMapRecord* Mapping(size_t Slot) noexcept;

protected:
    void InternalExecute() override;

private:
    // The step for one window: false ends the enumeration.
    bool WindowStep(uint64_t Window);
    void FlowControlAllowed(TFlowControl FlowControl, bool& Allowed);
    void FlowControlRequest(TFlowControl FlowControl);

    std::vector<std::unique_ptr<TMatchWindow>> FMatchWindows;
    PPResultCache FHandleVC, FIsWindowVisibleVC, FWindowClassnameVC, FWindowTextVC, FThreadIDVC, FProcessIDVC;
    IProcessFlowControl* FProcessFlowControl;
    TOwnedProcessItemListPtr FOtherwiseProcessItems, FAfterIterationProcessItems;
    Masks::TMaskAllocatersRecord FMaskAllocaters{};
    IPtr<IValueProvider> FFilterThreadIDProvider, FFilterActiveOnlyProvider, FFilterShowingOnlyProvider;
    size_t FPatternCount = 0;
    TWindowIterationState* FState = nullptr;   // the innermost execution
    TFlowControlFace<TIterateWindowsProcessItem, &TIterateWindowsProcessItem::FlowControlRequest,
                     &TIterateWindowsProcessItem::FlowControlAllowed>
        FFace;
};

// The handle of the window a pattern was matched to (the registration's
// context is the pattern); no value while it is unmatched.
class TMatchWindowFunction final : public CodeEval::TAbstractFunction {
    CODEEVAL_FUNCTION_CLASS(TMatchWindowFunction, CodeEval::TAbstractFunction)
public:
    TMatchWindowFunction(void* Context, void* Data, Rtl::TObject* Caller, int32_t CallingParameterCount) noexcept
        : TAbstractFunction(Context, Data, Caller, CallingParameterCount),
          FMappedWindow(static_cast<TMappedWindow*>(Context))
    {
    }
    static int32_t ParametersInfo(Utils::PParametersInfo& Rows) noexcept
    {
        Rows = CodeEval::NoParameters;
        return 0;
    }
    static Utils::TBoxedValueKind GetClassBaseType() noexcept { return Utils::bxInt64; }
    Utils::TBoxedValueKind GetVType() override { return Utils::bxInt64; }
    using TAbstractFunction::GetValue;
    Utils::TProviderResult GetValue(Utils::TBoxedValue& Value) override;

private:
    TMappedWindow* FMappedWindow;
    uint64_t FHandle = 0;
};

// ---- waits, clipboard, foreground, report ----------------------------------------------------

// The commands that wait also end when the run's window closes
// (StateControl may be nil: then only as the command itself says).
class TWaitProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TWaitProcessItem, TBaseConditionalProcessItem)
public:
    TWaitProcessItem(IProcessingStateControl* StateControl, const IPtr<IValueProvider>& TimeValueProvider)
        : FStateControl(StateControl), FTimeValueProvider(TimeValueProvider)
    {
    }

protected:
    void InternalExecute() override;

private:
    IProcessingStateControl* FStateControl;
    IPtr<IValueProvider> FTimeValueProvider;
};

class TWaitForInputIdleProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TWaitForInputIdleProcessItem, TBaseConditionalProcessItem)
public:
    TWaitForInputIdleProcessItem(IProcessingStateControl* StateControl, const IPtr<IValueProvider>& HandleValueProvider,
                                 const IPtr<IValueProvider>& TimeValueProvider)
        : FStateControl(StateControl), FHandleValueProvider(HandleValueProvider), FTimeValueProvider(TimeValueProvider)
    {
    }

protected:
    void InternalExecute() override;

private:
    IProcessingStateControl* FStateControl;
    IPtr<IValueProvider> FHandleValueProvider, FTimeValueProvider;
};

class TWaitForWindowProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TWaitForWindowProcessItem, TBaseConditionalProcessItem)
public:
    TWaitForWindowProcessItem(IProcessingStateControl* StateControl, const IPtr<IValueProvider>& HandleProvider,
                              const IPtr<IValueProvider>& TimeOutProvider, PPResultCache IsErrorVariableRec)
        : FStateControl(StateControl), FHandleProvider(HandleProvider), FTimeOutProvider(TimeOutProvider),
          FIsErrorVariableRec(IsErrorVariableRec)
    {
    }

protected:
    void InternalExecute() override;

private:
    IProcessingStateControl* FStateControl;
    IPtr<IValueProvider> FHandleProvider, FTimeOutProvider;
    PPResultCache FIsErrorVariableRec;
};

class TPasteToWindowProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TPasteToWindowProcessItem, TBaseConditionalProcessItem)
public:
    TPasteToWindowProcessItem(IProcessingStateControl* StateControl, const IPtr<IValueProvider>& TextValueProvider,
                              const IPtr<IValueProvider>& HandleProvider, const IPtr<IValueProvider>& TimeOutProvider,
                              PPResultCache IsErrorVariableRec)
        : FStateControl(StateControl), FTextValueProvider(TextValueProvider), FHandleProvider(HandleProvider),
          FTimeOutProvider(TimeOutProvider), FIsErrorVariableRec(IsErrorVariableRec)
    {
    }

protected:
    void InternalExecute() override;

private:
    IProcessingStateControl* FStateControl;
    IPtr<IValueProvider> FTextValueProvider;   // may be empty
    IPtr<IValueProvider> FHandleProvider, FTimeOutProvider;
    PPResultCache FIsErrorVariableRec;         // may be nil
};

class TTextToClipboardProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TTextToClipboardProcessItem, TBaseConditionalProcessItem)
public:
    TTextToClipboardProcessItem(const IPtr<IValueProvider>& TextValueProvider, PPResultCache SequenceVariableRec)
        : FTextValueProvider(TextValueProvider), FSequenceVariableRec(SequenceVariableRec)
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FTextValueProvider;
    PPResultCache FSequenceVariableRec;   // may be nil
};

class TBeepProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TBeepProcessItem, TBaseConditionalProcessItem)
protected:
    void InternalExecute() override;
};

class TSetForegroundWindowProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TSetForegroundWindowProcessItem, TBaseConditionalProcessItem)
public:
    explicit TSetForegroundWindowProcessItem(const IPtr<IValueProvider>& HandleValueProvider)
        : FHandleValueProvider(HandleValueProvider)
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FHandleValueProvider;
};

class TReportWindowTreeProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TReportWindowTreeProcessItem, TBaseConditionalProcessItem)
public:
    TReportWindowTreeProcessItem(PPResultCache OutputVariableRec, const IPtr<IValueProvider>& HandleValueProvider,
                                 const IPtr<IValueProvider>& ReportHandleValueProvider)
        : FOutputVariableRec(OutputVariableRec), FHandleValueProvider(HandleValueProvider),
          FReportHandleValueProvider(ReportHandleValueProvider)
    {
    }

protected:
    void InternalExecute() override;

private:
    PPResultCache FOutputVariableRec;
    IPtr<IValueProvider> FHandleValueProvider;
    IPtr<IValueProvider> FReportHandleValueProvider;   // may be empty
};

}  // namespace Quorl::ProcessItems
