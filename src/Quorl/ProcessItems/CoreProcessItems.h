// The structured commands of the core script language: the conditional
// block, the While, RepeatUntil, For and string loops, Choose (the first true
// When), and the flow-control commands Break, Continue, Exit and Exit with a
// result. Loops answer Break and Continue themselves; blocks and Choose are
// transparent to flow control.
#pragma once
#include <vector>

#include "Quorl/BaseProcessItems.h"

namespace Quorl::ProcessItems {

using namespace Quorl;
using Utils::PPResultCache;

// `Block` and `ConditionalBlock`: runs its list when the condition holds
// (always, without a condition).
class TConditionalBlockProcessItem : public TBaseProcessItem {
    RTL_CLASS(TConditionalBlockProcessItem, TBaseProcessItem)
public:
    TConditionalBlockProcessItem(IProcessFlowControl* ProcessFlowControl, const IPtr<IValueProvider>& ConditionProvider);
    TOwnedProcessItemList& InnerProcessItems() noexcept { return *FInnerProcessItems; }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FConditionProvider;
    TOwnedProcessItemListPtr FInnerProcessItems;
};

class TConditionalLoopProcessItem : public TAbstractLoopProcessItem {
    RTL_CLASS(TConditionalLoopProcessItem, TAbstractLoopProcessItem)
public:
    TConditionalLoopProcessItem(IProcessFlowControl* ProcessFlowControl, const IPtr<IValueProvider>& ConditionProvider)
        : TAbstractLoopProcessItem(ProcessFlowControl), FConditionProvider(ConditionProvider) {}

protected:
    bool Condition();

    IPtr<IValueProvider> FConditionProvider;
};

class TWhileLoopProcessItem : public TConditionalLoopProcessItem {
    RTL_CLASS(TWhileLoopProcessItem, TConditionalLoopProcessItem)
public:
    using TConditionalLoopProcessItem::TConditionalLoopProcessItem;

protected:
    void InternalExecute() override;
};

// The body runs at least once; the loop ends when the condition holds.
class TRepeatUntilLoopProcessItem : public TConditionalLoopProcessItem {
    RTL_CLASS(TRepeatUntilLoopProcessItem, TConditionalLoopProcessItem)
public:
    using TConditionalLoopProcessItem::TConditionalLoopProcessItem;

protected:
    void InternalExecute() override;
};

// Both bounds are read once; the pass count is fixed before the first pass
// and counted in 64 bits. The variable holds the index only while the loop runs.
class TAbstractForLoopProcessItem : public TAbstractLoopProcessItem {
    RTL_CLASS(TAbstractForLoopProcessItem, TAbstractLoopProcessItem)
public:
    TAbstractForLoopProcessItem(IProcessFlowControl* ProcessFlowControl, const IPtr<IValueProvider>& AStartIndexValueProvider,
                                const IPtr<IValueProvider>& ACountValueProvider, PPResultCache AResultCache)
        : TAbstractLoopProcessItem(ProcessFlowControl), FCountValueProvider(ACountValueProvider),
          FStartIndexValueProvider(AStartIndexValueProvider), FResultRC(AResultCache) {}

protected:
    void RunLoop(int Step);

    IPtr<IValueProvider> FCountValueProvider;       // To
    IPtr<IValueProvider> FStartIndexValueProvider;  // From
    PPResultCache FResultRC;
};

class TForLoopProcessItem : public TAbstractForLoopProcessItem {
    RTL_CLASS(TForLoopProcessItem, TAbstractForLoopProcessItem)
public:
    using TAbstractForLoopProcessItem::TAbstractForLoopProcessItem;

protected:
    void InternalExecute() override { RunLoop(1); }
};

class TForReverseLoopProcessItem : public TAbstractForLoopProcessItem {
    RTL_CLASS(TForReverseLoopProcessItem, TAbstractForLoopProcessItem)
public:
    using TAbstractForLoopProcessItem::TAbstractForLoopProcessItem;

protected:
    void InternalExecute() override { RunLoop(-1); }
};

// One pass per character; either variable may be absent (nullptr).
class TAbstractStringLoopProcessItem : public TAbstractLoopProcessItem {
    RTL_CLASS(TAbstractStringLoopProcessItem, TAbstractLoopProcessItem)
public:
    TAbstractStringLoopProcessItem(IProcessFlowControl* ProcessFlowControl, const IPtr<IValueProvider>& StringValueVP,
                                   PPResultCache CharacterIdentifierRC, PPResultCache OrdinalIdentifierRC)
        : TAbstractLoopProcessItem(ProcessFlowControl), FStringValueVP(StringValueVP),
          FCharacterIdentifierRC(CharacterIdentifierRC), FOrdinalIdentifierRC(OrdinalIdentifierRC) {}

protected:
    template <class S> void RunLoop();

    IPtr<IValueProvider> FStringValueVP;
    PPResultCache FCharacterIdentifierRC;
    PPResultCache FOrdinalIdentifierRC;
};

class TStringLoopProcessItem : public TAbstractStringLoopProcessItem {
    RTL_CLASS(TStringLoopProcessItem, TAbstractStringLoopProcessItem)
public:
    using TAbstractStringLoopProcessItem::TAbstractStringLoopProcessItem;

protected:
    void InternalExecute() override;
};

class TAnsiStringLoopProcessItem : public TAbstractStringLoopProcessItem {
    RTL_CLASS(TAnsiStringLoopProcessItem, TAbstractStringLoopProcessItem)
public:
    using TAbstractStringLoopProcessItem::TAbstractStringLoopProcessItem;

protected:
    void InternalExecute() override;
};

// The first When whose condition holds runs; later conditions are not read.
class TChooseProcessItem : public TBaseProcessItem {
    RTL_CLASS(TChooseProcessItem, TBaseProcessItem)
public:
    explicit TChooseProcessItem(IProcessFlowControl* ProcessFlowControl) noexcept : FProcessFlowControl(ProcessFlowControl) {}

    IPtr<IProcessItemList> AddWhen(const IPtr<IValueProvider>& AConditionValueProvider);
    // Made on first call.
    IPtr<IProcessItemList> GetOtherwiseProcessItems();

protected:
    void InternalExecute() override;

private:
    struct TWhenRecord {
        IPtr<IValueProvider> RecConditionValueProvider;
        IPtr<IProcessItemList> RecProcessListI;   // keeps the list alive
        TProcessItemList* RecProcessList;
    };

    TOwnedProcessItemListPtr FOtherwiseProcessItems;
    IProcessFlowControl* FProcessFlowControl;
    std::vector<TWhenRecord> FWhenRecordArray;
};

// Break, Continue, Exit and the re-raise: a request to the list that holds it.
class TFlowControlProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TFlowControlProcessItem, TBaseConditionalProcessItem)
public:
    TFlowControlProcessItem(IProcessFlowControl* FlowControl, TFlowControl AFlowControlItem) noexcept
        : FFlowControl(FlowControl), FFlowControlItem(AFlowControlItem) {}

protected:
    void InternalExecute() override { FFlowControl->FlowControlRequest(FFlowControlItem); }

private:
    IProcessFlowControl* FFlowControl;
    TFlowControl FFlowControlItem;
};

// Stores the routine's result, then exits.
class TExitWithResultProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TExitWithResultProcessItem, TBaseConditionalProcessItem)
public:
    TExitWithResultProcessItem(IProcessFlowControl* FlowControl, const IPtr<IProcessItem>& AssignmentPI)
        : FFlowControl(FlowControl), FAssignmentPI(AssignmentPI) {}

protected:
    void InternalExecute() override;

private:
    IProcessFlowControl* FFlowControl;
    IPtr<IProcessItem> FAssignmentPI;
};

}  // namespace Quorl::ProcessItems
