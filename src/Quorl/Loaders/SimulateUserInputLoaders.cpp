// The simulated-input family's element table and start handlers. Each
// handler compiles its element's attributes in table order (BO, the buffer,
// is optional everywhere), builds the item and adds it with the optional
// Condition and the start tag's position. The window elements keep the
// innermost iteration, MatchWindow and pattern in loader fields, saved and
// restored around nested ones.
#include "Quorl/Loaders/SimulateUserInputLoaders.h"

#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Quorl/ProcessItems/SimulateUserInputProcessItems.h"

namespace Quorl::Loaders {

using namespace Xml;
using namespace Quorl::ProcessItems;
using L = TSimulateUserInputXMLLoader;

// Turns the elements of the simulated-input namespace into process items while a script is read.
// InitializeStates declares the elements and stores their attribute handles in the loader. When a
// plain command is then read, ElementStart finds its table row and calls that row's handler, which
// compiles the attributes and adds one item. Window elements have handlers of their own, which
// build a tree: an iteration item, its match cases and their window patterns. Those handlers share
// loader fields and the scopes of the process block control, so what a start handler enters or
// saves must be left or restored by the matching end.
struct L::TElementRow {
    UnicodeStringView Name;
    UnicodeStringView Description;
    // Condition first; an empty name ends the list.
    std::array<UnicodeStringView, L::MaxAttributes> Attributes;
    // Receives the handles in the order of Attributes, so A[2] in a handler is the third name of
    // its row. Moving a name within a row means changing the indexes in its handler too, as the
    // compiler can't notice a mismatch.
    L::TStart Start;
};

// The family's commands without children in declaration order. The window
// sub-state with its nested Window comes before them, WindowIteration
// (MatchWindow, Window, Block, Otherwise, AfterIteration) after them.
const L::TElementRow L::Elements[] = {
    {u"MouseLeftClick",
     u"Clicks the left mouse button at XPos, YPos (in window Handle, else on the screen).",
     {u"Condition", u"BO", u"Handle", u"XPos", u"YPos"}, &L::MouseLeftClickStart},
    {u"WaitForWindow",
     u"Waits up to Timeout milliseconds for window Handle to answer; Output receives whether it did.",
     {u"Condition", u"Handle", u"Timeout", u"Output"}, &L::WaitForWindowStart},
    {u"ReportWindowTree",
     u"Stores in variable Output the tree of window Handle and its children as XML Window patterns.",
     {u"Condition", u"Handle", u"ReportHandle", u"Output"}, &L::ReportWindowTreeStart},
    {u"SetForegroundWindow",
     u"Brings window Handle to the foreground.",
     {u"Condition", u"Handle"}, &L::SetForegroundWindowStart},
    {u"CtrlV",
     u"Presses Ctrl+V, after putting Text on the clipboard when given.",
     {u"Condition", u"BO", u"Text"}, &L::CtrlVStart},
    {u"Wait", u"Waits Time milliseconds.", {u"Condition", u"Time"}, &L::WaitStart},
    {u"WaitForIdleTimeOut",
     u"Waits up to Time milliseconds for process Handle to wait for input.",
     {u"Condition", u"Handle", u"Time"}, &L::WaitForIdleTimeOutStart},
    {u"PasteToWindow",
     u"Pastes Text into window Handle through the clipboard; Output receives whether it answered in Timeout.",
     {u"Condition", u"Text", u"Handle", u"Timeout", u"Output"}, &L::PasteToWindowStart},
    {u"CopyTextToClipboard",
     u"Puts Text on the clipboard; Sequence receives the clipboard's sequence number.",
     {u"Condition", u"Text", u"Sequence"}, &L::CopyTextToClipboardStart},
    {u"Beep", u"Sounds the bell.", {u"Condition"}, &L::BeepStart},
    {u"CreateBuffer",
     u"Creates an input buffer, stored in variable Identifier, that input commands fill through BO.",
     {u"Condition", u"Identifier"}, &L::CreateBufferStart},
    {u"SendBuffer", u"Sends the input events collected in the buffer BO.", {u"Condition", u"BO"}, &L::SendBufferStart},
    {u"KeyDown",
     u"Presses the key with virtual-key code VK (into buffer BO when given, else at once).",
     {u"Condition", u"BO", u"VK"}, &L::KeyStart<TKeyDownProcessItem>},
    {u"KeyUp",
     u"Releases the key with virtual-key code VK.",
     {u"Condition", u"BO", u"VK"}, &L::KeyStart<TKeyUpProcessItem>},
    {u"KeyPress",
     u"Presses and releases the key with virtual-key code VK.",
     {u"Condition", u"BO", u"VK"}, &L::KeyStart<TKeyPressProcessItem>},
    {u"Text", u"Types Text, key by key.", {u"Condition", u"BO", u"Text"}, &L::TextStart},
    {u"Enter", u"Presses and releases the Enter key.", {u"Condition", u"BO"}, &L::EnterStart},
};

// Builds the grammar from the inside out: first the recursive Window sub-state, then the plain
// commands, then WindowIteration, which refers to both. The local state pointers chain the
// elements together: a state that one call produces is where a later call starts, so the calls
// can't be reordered freely.
void TSimulateUserInputXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    // The window sub-state: a Window holds any number of Windows, to any depth.
    TSubStateRecord windowSub;
    H.CreateSubStates(windowSub);
    // Root and nested Window elements share these handles, which lets NewPattern read either kind.
    auto& w = FWindowAttributes;
    TXmlAttributeList window;
    DeclareAttributeList(H, window,
                         {{&w.WindowsHandle, u"WindowsHandle"}, {&w.WindowClassMask, u"WindowClassMask"},
                          {&w.WindowTextMask, u"WindowTextMask"}, {&w.SkipChildren, u"SkipChildren"},
                          {&w.Required, u"Required"}, {&w.Handle, u"Handle"}});
    // A transition takes the list's head: the root Window gets it back.
    const PXmlAttribute windowHead = window.RecHead;
    // Leading from the entry of the sub-state to its exit makes one Window a complete pass through
    // it; opRepeating allows siblings.
    PXMLState to = windowSub.RecExit, in = nullptr, out = nullptr;
    H.ElementTransition(SimulateUserInputNamespace, u"Window", window, windowSub.RecEntry, to, in, out,
                        TElementEvent::Of<&L::NestedWindowStart>(this), TElementEvent::Of<&L::NestedWindowEnd>(this),
                        {opRepeating}, nullptr,
                        u"A pattern for a child window of the window its parent pattern matched, by class and text masks.");
    // Placing windowSub inside its own Window element is what makes the nesting recursive. Being
    // optional, it also accepts a Window without children.
    H.SubStateTransition(in, out, windowSub, {sopOptional});

    // ElementStart later works out a row number from the address of a record in FAttributes. The
    // vector must therefore not grow or be reassigned after this call, or the addresses held by
    // the declared elements would no longer fit.
    DeclareElementTable(SimulateUserInputNamespace, H, Sub, Elements, FAttributes, TElementEvent::Of<&L::ElementStart>(this));

    // WindowIteration: MatchWindow elements, each a root Window and a Block;
    // then Otherwise with AfterIteration, or plain commands, or nothing.
    auto& a = FWindowIterationAttributes;
    TXmlAttributeList iteration;
    DeclareAttributeList(H, iteration,
                         {{&a.Condition, u"Condition"}, {&a.IsWindowVisible, u"IsWindowVisible"},
                          {&a.WindowClassname, u"WindowClassname"}, {&a.WindowText, u"WindowText"},
                          {&a.ThreadID, u"ThreadID"}, {&a.ProcessID, u"ProcessID"}, {&a.Handle, u"Handle"},
                          {&a.FilterThreadID, u"FilterThreadID"}, {&a.FilterShowingOnly, u"FilterShowingOnly"},
                          {&a.FilterActiveOnly, u"FilterActiveOnly"}});
    // s0 is where the content of WindowIteration starts and s1 where it ends; the transitions
    // below all run between these two.
    PXMLState s0 = nullptr, s1 = nullptr;
    // The variable last served the Window declaration, so it is set again: WindowIteration leads
    // to the exit of the command sub-state, like any other command.
    to = Sub.RecExit;
    H.ElementTransition(SimulateUserInputNamespace, u"WindowIteration", iteration, Sub.RecEntry, to, s0, s1,
                        TElementEvent::Of<&L::WindowIterationStart>(this),
                        TElementEvent::Of<&L::WindowIterationEnd>(this), {}, nullptr,
                        u"Walks the top-level windows pass after pass until a Break; for each, runs the first "
                        u"MatchWindow whose patterns match, else Otherwise.");
    auto& m = FMatchWindowAttributes;
    TXmlAttributeList match;
    DeclareAttributeList(H, match, {{&m.Condition, u"Condition"}, {&m.AfterMatchCondition, u"AfterMatchCondition"}});
    // t, the state after a MatchWindow, starts out null and is made by the next call through
    // opCreateToState. Otherwise starts from it, so an Otherwise needs at least one MatchWindow
    // before it.
    PXMLState t = nullptr, matchIn = nullptr, matchOut = nullptr;
    H.ElementTransition(SimulateUserInputNamespace, u"MatchWindow", match, s0, t, matchIn, matchOut,
                        TElementEvent::Of<&L::MatchWindowStart>(this), TElementEvent::Of<&L::MatchWindowEnd>(this),
                        {opRepeating, opCreateToState}, nullptr,
                        u"A case of WindowIteration: a Window pattern and the Block that runs when it matches.");
    PXMLState afterRoot = nullptr;
    // With the head put back, the root Window is declared with the same attributes and handles as
    // the nested one, without declaring them twice.
    window.RecHead = windowHead;
    // No end handler is needed here: a root pattern has no parent to return to, and the next root
    // simply overwrites FWindow.
    H.ElementTransition(SimulateUserInputNamespace, u"Window", window, matchIn, afterRoot, in, out,
                        TElementEvent::Of<&L::RootWindowStart>(this), {}, {opSingleIntermediate, opCreateToState},
                        nullptr, u"The pattern a top-level window must match, by class and text masks, with its children.");
    H.SubStateTransition(in, out, windowSub, {sopOptional});
    // Otherwise and AfterIteration each enter one target scope at their start, so one end handler
    // can serve both.
    const TElementEvent leaveTarget = TElementEvent::Of<&L::LeaveTarget>(this);
    TXmlAttributeList none = NoAttributes(H);
    // Starts at afterRoot and ends at matchOut, so the pattern has to come before its Block. That
    // order matters: the names that the patterns register must exist when the after-match
    // condition is compiled at the start of the Block.
    DeclareBodyElement(H, Sub, SimulateUserInputNamespace, u"Block", u"Runs for a window that matched the pattern.",
                       none, afterRoot, matchOut,
                       TElementEvent::Of<&L::MatchWindowBlockStart>(this), {}, {});
    PXMLState o = nullptr;
    DeclareBodyElement(H, Sub, SimulateUserInputNamespace, u"Otherwise", u"Runs for a window no MatchWindow matched.",
                       none, t, o,
                       TElementEvent::Of<&L::OtherwiseStart>(this), leaveTarget, {opCreateToState});
    // This is the one transition declared from o, so an Otherwise has to be followed by an
    // AfterIteration to reach the end of the content.
    DeclareBodyElement(H, Sub, SimulateUserInputNamespace, u"AfterIteration", u"Runs after each full pass over the windows.",
                       none, o, s1,
                       TElementEvent::Of<&L::AfterIterationStart>(this), leaveTarget, {});
    // Plain commands lead from s0 to s1. Because they are optional, an empty WindowIteration is
    // accepted, and so is one that ends after its last MatchWindow, by way of the free ride from t
    // to s0.
    H.SubStateTransition(s0, s1, Sub, {sopOptional});
    // After the MatchWindow elements: more of them, plain commands, or the end.
    H.FreeRideTransition(t, s0);
}

// Clears just the state gathered while reading a script. The attribute handles and FAttributes
// stay, since they belong to the declared grammar and not to one load. The pointers own nothing,
// so setting them to null frees nothing.
void TSimulateUserInputXMLLoader::ResetToInitialState()
{
    FIterateWindowsProcessItem = nullptr;
    FMatchWindow = nullptr;
    FWindow = nullptr;
    FAfterMatchCondition.clear();
    FUseAfterMatchCondition = false;
}

// Finds the row by pointer subtraction: the context carries the address of the element's record in
// FAttributes, and records and rows have the same order. For KeyDown the address is that of
// FAttributes[12], the difference is 12, and Elements[12].Start is KeyStart<TKeyDownProcessItem>.
void TSimulateUserInputXMLLoader::ElementStart(TElementContext& Context)
{
    // The cast is unchecked. It holds because this handler is registered just for the element
    // table, whose elements carry a TAttributes record as their data.
    const auto* attributes = static_cast<const TAttributes*>(Context.Data());
    (this->*Elements[attributes - FAttributes.data()].Start)(Context, *attributes);
}

// Maps the bool to the Required or Optional constant of the attribute reader. The parameter is
// called IsRequired here, unlike in the header, because a parameter named Required would hide the
// constant used in the body.
IPtr<IValueProvider> TSimulateUserInputXMLLoader::Value(TElementContext& Context, PXmlAttribute Attribute,
                                                        TBoxedValueKind Kind, bool IsRequired)
{
    return GetValueProviderFromAttribute(Context, Attribute, Kind, IsRequired ? Required : Optional);
}

// Attribute indexes follow the rows above: 0 is Condition, 1 is BO where given.

void L::MouseLeftClickStart(TElementContext& Context, const TAttributes& A)
{
    auto buffer = Value(Context, A[1], Utils::bxObject, false);
    auto handle = Value(Context, A[2], Utils::bxUInt64, false);
    // Each coordinate is optional by itself, so the reader accepts a click with none, one or both
    // of them and hands the item what it found.
    auto x = Value(Context, A[3], Utils::bxUInt32, false);
    auto y = Value(Context, A[4], Utils::bxUInt32, false);
    AddProcessItem(Context, A[0], new TMouseLeftClickProcessItem(buffer, handle, x, y), GetStackInfo(Context));
}

// Text is optional here, unlike in TextStart: without it the keys are pressed and the clipboard is
// left as it is.
void L::CtrlVStart(TElementContext& Context, const TAttributes& A)
{
    auto buffer = Value(Context, A[1], Utils::bxObject, false);
    auto text = Value(Context, A[2], Utils::bxUnicodeString, false);
    AddProcessItem(Context, A[0], new TCtrlVProcessItem(FStateControl, buffer, text), GetStackInfo(Context));
}

void L::CreateBufferStart(TElementContext& Context, const TAttributes& A)
{
    // Identifier names a variable to write to, so it is resolved to a result slot and not compiled
    // to a value. The outputs of other commands are handled the same way.
    const PPResultCache buffer = GetLocalFromAttribute(Context, A[1], Required);
    AddProcessItem(Context, A[0], new TCreateBufferProcessItem(buffer), GetStackInfo(Context));
}

void L::SendBufferStart(TElementContext& Context, const TAttributes& A)
{
    // Optional for the reader: without it the command fails when it runs.
    auto buffer = Value(Context, A[1], Utils::bxObject, false);
    AddProcessItem(Context, A[0], new TSendBufferProcessItem(FStateControl, buffer), GetStackInfo(Context));
}

// One body serves KeyDown, KeyUp and KeyPress, which differ in the item class alone. An item class
// used here needs a constructor taking buffer and key in that order. The template is defined in
// this source file, so it can be instantiated for new classes only here.
template <class TItem>
void L::KeyStart(TElementContext& Context, const TAttributes& A)
{
    auto buffer = Value(Context, A[1], Utils::bxObject, false);
    auto key = Value(Context, A[2], Utils::bxUInt32, true);
    AddProcessItem(Context, A[0], new TItem(buffer, key), GetStackInfo(Context));
}

// Text is required, so an element without it is rejected while loading and not when the command
// runs.
void L::TextStart(TElementContext& Context, const TAttributes& A)
{
    auto buffer = Value(Context, A[1], Utils::bxObject, false);
    auto text = Value(Context, A[2], Utils::bxUnicodeString, true);
    AddProcessItem(Context, A[0], new TTextProcessItem(buffer, text), GetStackInfo(Context));
}

void L::EnterStart(TElementContext& Context, const TAttributes& A)
{
    auto buffer = Value(Context, A[1], Utils::bxObject, false);
    // The key is fixed, so this item takes the key code itself where the KeyStart items take a
    // compiled value.
    AddProcessItem(Context, A[0], new TStaticKeyPressProcessItem(buffer, Platform::X11::VK_RETURN),
                   GetStackInfo(Context));
}

// ---- waits, clipboard, foreground, report -------------------------------------------------

void L::WaitForWindowStart(TElementContext& Context, const TAttributes& A)
{
    auto handle = Value(Context, A[1], Utils::bxUInt64, true);
    // Both the timeout and the output variable are required, so a script can't wait here without
    // saying how long or where the answer goes.
    auto timeout = Value(Context, A[2], Utils::bxUInt32, true);
    const PPResultCache output = GetLocalFromAttribute(Context, A[3], Required);
    AddProcessItem(Context, A[0], new TWaitForWindowProcessItem(FStateControl, handle, timeout, output),
                   GetStackInfo(Context));
}

void L::ReportWindowTreeStart(TElementContext& Context, const TAttributes& A)
{
    auto handle = Value(Context, A[1], Utils::bxUInt64, true);
    auto reportHandle = Value(Context, A[2], Utils::bxBoolean, false);
    const PPResultCache output = GetLocalFromAttribute(Context, A[3], Required);
    // The constructor takes the output first although Output comes last in the table row; match
    // arguments by meaning, not by index.
    AddProcessItem(Context, A[0], new TReportWindowTreeProcessItem(output, handle, reportHandle),
                   GetStackInfo(Context));
}

void L::SetForegroundWindowStart(TElementContext& Context, const TAttributes& A)
{
    auto handle = Value(Context, A[1], Utils::bxUInt64, true);
    AddProcessItem(Context, A[0], new TSetForegroundWindowProcessItem(handle), GetStackInfo(Context));
}

void L::WaitStart(TElementContext& Context, const TAttributes& A)
{
    // Read as an unsigned 32-bit number of milliseconds, so the longest wait is 4294967295 ms, a
    // little under 50 days.
    auto time = Value(Context, A[1], Utils::bxUInt32, true);
    AddProcessItem(Context, A[0], new TWaitProcessItem(FStateControl, time), GetStackInfo(Context));
}

void L::WaitForIdleTimeOutStart(TElementContext& Context, const TAttributes& A)
{
    // Handle means a process in this element, while in the neighbouring commands it means a
    // window.
    auto handle = Value(Context, A[1], Utils::bxUInt64, true);
    auto time = Value(Context, A[2], Utils::bxUInt32, true);
    AddProcessItem(Context, A[0], new TWaitForInputIdleProcessItem(FStateControl, handle, time), GetStackInfo(Context));
}

void L::PasteToWindowStart(TElementContext& Context, const TAttributes& A)
{
    // Text and Output may be missing, Handle and Timeout may not. Timeout is read as a 64-bit
    // number here, unlike the 32-bit one of WaitForWindow.
    auto text = Value(Context, A[1], Utils::bxUnicodeString, false);
    auto handle = Value(Context, A[2], Utils::bxUInt64, true);
    auto timeout = Value(Context, A[3], Utils::bxInt64, true);
    const PPResultCache output = GetLocalFromAttribute(Context, A[4], Optional);
    AddProcessItem(Context, A[0], new TPasteToWindowProcessItem(FStateControl, text, handle, timeout, output),
                   GetStackInfo(Context));
}

void L::CopyTextToClipboardStart(TElementContext& Context, const TAttributes& A)
{
    auto text = Value(Context, A[1], Utils::bxUnicodeString, true);
    // A script that doesn't need the sequence number can leave the variable out; the text itself
    // is required.
    const PPResultCache sequence = GetLocalFromAttribute(Context, A[2], Optional);
    AddProcessItem(Context, A[0], new TTextToClipboardProcessItem(text, sequence), GetStackInfo(Context));
}

void L::BeepStart(TElementContext& Context, const TAttributes& A)
{
    // The row holds Condition alone, so A[0] is the one handle this handler may use.
    AddProcessItem(Context, A[0], new TBeepProcessItem(), GetStackInfo(Context));
}

// ---- window iteration ---------------------------------------------------------------------

namespace {

// Lets the differently typed results of the type getters below pass through one cast. Nothing is
// checked, so the pointer handed in must really address a registration base record.
PRegistrationBaseRecord TypeOf(void* Registration) { return static_cast<PRegistrationBaseRecord>(Registration); }

}  // namespace

// Opens a private scope, creates the variables that will describe the current window, compiles the
// filters and adds the iteration item. The scope and the saved field stay in force for the whole
// element, until WindowIterationEnd undoes both.
void L::WindowIterationStart(TElementContext& Context)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    const auto& a = FWindowIterationAttributes;
    // Keeps the enclosing iteration's pointer before it is overwritten below. Without this, an
    // iteration nested in a Block, Otherwise or AfterIteration would leave the outer one's later
    // children attached to the wrong item.
    EnterBackup(FIterateWindowsProcessItem, false);
    // Must come before the variables are created, so that they land in this element's registers
    // and vanish with them at its end.
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    IdentReg::TStructuredTypeIdentifierRegistration& str = *control.GetSTR();
    const PRegistrationBaseRecord boolean = TypeOf(str.GetBoolean(&IdentReg::TypeInfoBoolean));
    const PRegistrationBaseRecord text = TypeOf(str.Get_string(&IdentReg::TypeInfoString));
    const PRegistrationBaseRecord cardinal = TypeOf(str.GetUInt32(&IdentReg::TypeInfoCardinal));
    // Each variable is optional and is created with a fixed type: boolean for visibility, string
    // for class name and text, cardinal for thread, process and handle.
    const PPResultCache visible = GetTempVariableFromAttribute(Context, a.IsWindowVisible, boolean, Optional);
    const PPResultCache className = GetTempVariableFromAttribute(Context, a.WindowClassname, text, Optional);
    const PPResultCache windowText = GetTempVariableFromAttribute(Context, a.WindowText, text, Optional);
    const PPResultCache thread = GetTempVariableFromAttribute(Context, a.ThreadID, cardinal, Optional);
    const PPResultCache process = GetTempVariableFromAttribute(Context, a.ProcessID, cardinal, Optional);
    const PPResultCache handle = GetTempVariableFromAttribute(Context, a.Handle, cardinal, Optional);
    auto filterThread = Value(Context, a.FilterThreadID, Utils::bxInt64, false);
    auto showingOnly = Value(Context, a.FilterShowingOnly, Utils::bxBoolean, false);
    auto activeOnly = Value(Context, a.FilterActiveOnly, Utils::bxBoolean, false);
    // The argument order differs from the attribute order: handle comes first, and activeOnly
    // comes before showingOnly. Those two have the same type, so swapping them would compile and
    // silently exchange the filters.
    auto* item = new TIterateWindowsProcessItem(control.GetProcessFlowControl(), handle, visible, className,
                                                windowText, thread, process, filterThread, activeOnly, showingOnly);
    // The child elements reach the iteration through this field: MatchWindow adds cases to it,
    // Window asks it for patterns, and Otherwise and AfterIteration take their command lists from
    // it.
    FIterateWindowsProcessItem = item;
    AddProcessItem(Context, a.Condition, item, GetStackInfo(Context));
}

// Undoes WindowIterationStart in reverse order.
void L::WindowIterationEnd(TElementContext&)
{
    FProcessBlockControl->LeavePrivateItemsScope(false);
    LeaveBackup(FIterateWindowsProcessItem);
}

// Adds a case to the current iteration and directs the commands that follow into it.
// AfterMatchCondition is merely read as text here, because it may use window names that the Window
// patterns have yet to register; MatchWindowBlockStart compiles it.
void L::MatchWindowStart(TElementContext& Context)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    const auto& m = FMatchWindowAttributes;
    // Compiled before the private scope is entered, so this condition can't refer to the window
    // names of its own case.
    auto condition = Value(Context, m.Condition, Utils::bxBoolean, false);
    // Removes the text of the preceding MatchWindow, so that it can't be taken for this one's.
    FAfterMatchCondition.clear();
    FUseAfterMatchCondition =
        Context.AttributeValue(m.AfterMatchCondition, FAfterMatchCondition, Optional) == TAttributeReturnValue::arOk;
    // Window names registered by NewPattern stay private to this case, so two MatchWindow elements
    // can use the same name.
    control.EnterPrivateItemsScope({spiIdentifierRegister});
    // The field isn't saved around nested iterations. It needn't be: nested ones can only stand
    // inside the Block, and the field is last read when the Block starts.
    FMatchWindow = &FIterateWindowsProcessItem->NewMatchWindow(condition);
    // Entered for the whole MatchWindow, which is why Block has no end handler; MatchWindowEnd
    // leaves it.
    control.EnterProcessItemTargetScope(FMatchWindow);
}

// Leaves the two scopes in the reverse of the order in which MatchWindowStart entered them.
void L::MatchWindowEnd(TElementContext&)
{
    FProcessBlockControl->LeaveProcessItemTargetScope();
    FProcessBlockControl->LeavePrivateItemsScope(false);
}

// Reads the attributes common to root and nested Window elements and returns a pattern that the
// caller must attach to its case or parent. Each mask travels with a flag saying whether it was
// given, so a missing mask is kept apart from an empty one.
std::unique_ptr<TMappedWindow> L::NewPattern(TElementContext& Context)
{
    const auto& w = FWindowAttributes;
    UnicodeString name, classMask, textMask;
    const bool useName = Context.AttributeValue(w.WindowsHandle, name, Optional) == TAttributeReturnValue::arOk;
    const bool useClass = Context.AttributeValue(w.WindowClassMask, classMask, Optional) == TAttributeReturnValue::arOk;
    const bool useText = Context.AttributeValue(w.WindowTextMask, textMask, Optional) == TAttributeReturnValue::arOk;
    // These are the values for missing attributes: children are looked at and the pattern is
    // required.
    bool skipChildren = false, required = true;
    Context.AttributeValue(w.SkipChildren, skipChildren, Optional);
    Context.AttributeValue(w.Required, required, Optional);
    std::unique_ptr<TMappedWindow> pattern =
        FIterateWindowsProcessItem->NewMappedWindow(classMask, textMask, useClass, useText);
    // Registers the name as a function tied to this pattern by plain pointer. The pointer stays
    // good when the caller moves the unique_ptr, since that moves ownership and not the object.
    if (useName)
        FProcessBlockControl->GetIdentifierRegister()->AddFunction(name, TMatchWindowFunction::StaticFunctionClass(),
                                                                  nullptr, nullptr, pattern.get());
    pattern->SetSkipChildren(skipChildren);
    pattern->SetRequired(required);
    return pattern;
}

void L::RootWindowStart(TElementContext& Context)
{
    std::unique_ptr<TMappedWindow> pattern = NewPattern(Context);
    // Taken before the move, after which the local pointer is null.
    FWindow = pattern.get();
    FMatchWindow->SetRootWindow(std::move(pattern));
}

// Attaches the new pattern to the current one and then makes it current. For A holding B and D,
// with C inside B: B goes to A, C goes to B, the ends of C and B bring FWindow back to A, and D
// goes to A.
void L::NestedWindowStart(TElementContext& Context)
{
    std::unique_ptr<TMappedWindow> pattern = NewPattern(Context);
    TMappedWindow* child = pattern.get();
    FWindow->AddChild(std::move(pattern));
    // The parent has to be saved before FWindow is overwritten with the child.
    EnterBackup(FWindow, false);
    FWindow = child;
}

// Makes the parent current again, so that the next sibling is attached to it and not to the
// pattern just closed.
void L::NestedWindowEnd(TElementContext&) { LeaveBackup(FWindow); }

void L::MatchWindowBlockStart(TElementContext&)
{
    // The Window elements have been read by now, so the condition can use the names they
    // registered. Without the attribute the setter isn't called and the case keeps its initial
    // state.
    if (FUseAfterMatchCondition)
        FMatchWindow->SetAfterMatchCondition(FProcessBlockControl->GetValueProvider(FAfterMatchCondition, Utils::bxBoolean));
}

void L::OtherwiseStart(TElementContext&)
{
    // Commands read from here on go to the iteration's own list for unmatched windows, until
    // LeaveTarget.
    FProcessBlockControl->EnterProcessItemTargetScope(&FIterateWindowsProcessItem->GetOtherwiseProcessItems());
}

void L::AfterIterationStart(TElementContext&)
{
    // Relies on FIterateWindowsProcessItem being the enclosing iteration again, even if the
    // Otherwise before it held a nested one; WindowIterationEnd sees to that.
    FProcessBlockControl->EnterProcessItemTargetScope(&FIterateWindowsProcessItem->GetAfterIterationProcessItems());
}

// Leaves exactly one scope, so any element that uses it as its end handler must have entered
// exactly one.
void L::LeaveTarget(TElementContext&) { FProcessBlockControl->LeaveProcessItemTargetScope(); }

}  // namespace Quorl::Loaders
