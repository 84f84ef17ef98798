// Blocks, loops, Choose and the flow-control commands.
#include "Quorl/ProcessItems/CoreProcessItems.h"

namespace Quorl::ProcessItems {

using namespace Utils;

TConditionalBlockProcessItem::TConditionalBlockProcessItem(IProcessFlowControl* ProcessFlowControl,
                                                           const IPtr<IValueProvider>& ConditionProvider)
    : FConditionProvider(ConditionProvider), FInnerProcessItems(std::make_unique<TOwnedProcessItemList>(ProcessFlowControl))
{
}

// Without a condition provider the block runs unconditionally. With one, the condition is read
// once and a false value skips the inner items.
void TConditionalBlockProcessItem::InternalExecute()
{
    if (FConditionProvider) {
        bool holds = false;
        Acquire(*FConditionProvider, holds, *this, u"Condition");
        if (!holds) return;
    }
    FInnerProcessItems->Execute();
}

bool TConditionalLoopProcessItem::Condition()
{
    bool holds = false;
    Acquire(*FConditionProvider, holds, *this, u"Condition");
    return holds;
}

// The condition is read before each pass, so the body may not run at all. One passes object serves
// the whole loop.
void TWhileLoopProcessItem::InternalExecute()
{
    TProcessItemList::TPasses passes(*FInnerProcessItems);
    while (Condition())
        if (EndsLoop(passes.Run())) break;
}

void TRepeatUntilLoopProcessItem::InternalExecute()
{
    TProcessItemList::TPasses passes(*FInnerProcessItems);
    do {
        // Breaking here skips the Until condition, which is therefore not evaluated once the body
        // has ended the loop.
        if (EndsLoop(passes.Run())) break;
    } while (!Condition());
}

namespace {

// Leaves the variable without a value on every way out of a loop.
struct TUnbindGuard {
    TResultCache* Cache;
    ~TUnbindGuard()
    {
        // Nil stands for a variable that the script did not ask for.
        if (Cache) Unbind(*Cache);
    }
};

}  // namespace

// Step must be 1 or -1: its sign picks the direction, and the count of passes assumes steps of
// one. Both bounds are read once, before the first pass, so a body that changes what they were
// computed from does not change the count.
void TAbstractForLoopProcessItem::RunLoop(int Step)
{
    int32_t from = 0, to = 0;
    Acquire(*FStartIndexValueProvider, from, *this, u"From");
    Acquire(*FCountValueProvider, to, *this, u"To");
    TResultCache& variable = **FResultRC;
    BindForWriting(variable, bxInt32);
    TUnbindGuard unbind{&variable};
    // From 1 to 3 gives 3 passes upward; from 5 to 3 upward gives -1, hence none. 64 bits are
    // needed because the full 32-bit range has 4294967296 values.
    int64_t passes = Step > 0 ? int64_t(to) - from + 1 : int64_t(from) - to + 1;
    // Kept apart from the script's variable, so a body that assigns to it does not disturb the
    // count. It is 64 bits wide because it steps once more after a last pass at 2147483647.
    int64_t index = from;
    TProcessItemList::TPasses body(*FInnerProcessItems);
    for (; passes > 0; --passes, index += Step) {
        // Bound again each pass when the body stored something else.
        if (variable.RecValueStatus != sOk || variable.RecValue.VType != bxInt32) [[unlikely]]
            BindForWriting(variable, bxInt32);
        variable.RecValue.VInt32 = static_cast<int32_t>(index);
        if (EndsLoop(body.Run())) break;
    }
}

namespace {

// Lets one loop body serve both string types: the kind to bind, the field to store into and the
// character's numeric code.
template <class S> struct TStringLoopTraits;
template <> struct TStringLoopTraits<Rtl::UnicodeString> {
    static constexpr TBoxedValueKind CharKind = bxWideChar;
    static void Store(TBoxedValue& v, Rtl::Char c) noexcept { v.VWideChar = c; }
    static uint32_t Code(Rtl::Char c) noexcept { return c; }
};
template <> struct TStringLoopTraits<Rtl::AnsiString> {
    static constexpr TBoxedValueKind CharKind = bxAnsiChar;
    static void Store(TBoxedValue& v, Rtl::AnsiChar c) noexcept { v.VAnsiChar = c; }
    // The cast keeps codes above 127 positive, giving 128 to 255.
    static uint32_t Code(Rtl::AnsiChar c) noexcept { return static_cast<unsigned char>(c); }
};

}  // namespace

// Walks the string once, giving each pass the character, its code, both or neither, as the script
// asked. An empty string runs no pass, yet the variables are still bound and then unbound.
template <class S>
void TAbstractStringLoopProcessItem::RunLoop()
{
    using Traits = TStringLoopTraits<S>;
    S text;
    Acquire(*FStringValueVP, text, *this, u"StringValue");
    TResultCache* character = FCharacterIdentifierRC ? *FCharacterIdentifierRC : nullptr;
    TResultCache* ordinal = FOrdinalIdentifierRC ? *FOrdinalIdentifierRC : nullptr;
    if (character) BindForWriting(*character, Traits::CharKind);
    // Each guard follows its own binding, so the character variable is also unbound when binding
    // the ordinal one raises.
    TUnbindGuard unbindCharacter{character};
    if (ordinal) BindForWriting(*ordinal, bxUInt32);
    TUnbindGuard unbindOrdinal{ordinal};
    const size_t length = text.size();
    TProcessItemList::TPasses passes(*FInnerProcessItems);
    for (size_t i = 0; i < length; ++i) {
        if (character) {
            // Bound again for each character, since the body may have stored a value of another
            // kind and Store writes the field without looking at the kind.
            BindForWriting(*character, Traits::CharKind);
            Traits::Store(character->RecValue, text[i]);
        }
        if (ordinal) {
            BindForWriting(*ordinal, bxUInt32);
            ordinal->RecValue.VUInt32 = Traits::Code(text[i]);
        }
        if (EndsLoop(passes.Run())) break;
    }
}

void TStringLoopProcessItem::InternalExecute() { RunLoop<Rtl::UnicodeString>(); }
void TAnsiStringLoopProcessItem::InternalExecute() { RunLoop<Rtl::AnsiString>(); }

// The order of the calls is the order in which the conditions are tested. The record keeps a
// reference to the list beside the class pointer used to run it.
IPtr<IProcessItemList> TChooseProcessItem::AddWhen(const IPtr<IValueProvider>& AConditionValueProvider)
{
    auto* list = new TProcessItemList(FProcessFlowControl);
    IPtr<IProcessItemList> listI(list);
    FWhenRecordArray.push_back({AConditionValueProvider, listI, list});
    return listI;
}

// Made on first request, so a Choose that never asks for it does nothing when no condition holds.
IPtr<IProcessItemList> TChooseProcessItem::GetOtherwiseProcessItems()
{
    if (!FOtherwiseProcessItems) FOtherwiseProcessItems = std::make_unique<TOwnedProcessItemList>(FProcessFlowControl);
    return IPtr<IProcessItemList>(FOtherwiseProcessItems.get());
}

// The first condition that holds wins: its list runs and later conditions are not even evaluated.
void TChooseProcessItem::InternalExecute()
{
    for (const TWhenRecord& when : FWhenRecordArray) {
        bool holds = false;
        // Reads the provider directly instead of through Acquire, so that the failure is raised
        // with the When message and the provider's own cause attached.
        if (const Utils::TProviderResult status = when.RecConditionValueProvider->GetValue(holds); status != sOk)
            Rtl::RaiseWithCause<EXmlProcessItem>(
                CodeEval::RequestFailureCause(*when.RecConditionValueProvider, status, Utils::bxBoolean),
                Rtl::Format(SErrorAcquiringWhenCondition, {ClassName()}));
        if (holds) {
            when.RecProcessList->Execute();
            return;
        }
    }
    if (FOtherwiseProcessItems) FOtherwiseProcessItems->Execute();
}

void TExitWithResultProcessItem::InternalExecute()
{
    // The assignment comes first: the result is stored before the exit is requested, and if it
    // raises, no exit request is made.
    FAssignmentPI->Execute();
    FFlowControl->FlowControlRequest(fcExit);
}

}  // namespace Quorl::ProcessItems
