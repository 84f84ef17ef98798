// The simulated-input family's element table and start handlers. Each
// handler compiles its element's attributes in table order (BO, the buffer,
// is optional everywhere), builds the item and adds it with the optional
// Condition and the start tag's position.
#include "Quorl/Loaders/SimulateUserInputLoaders.h"

#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/ProcessItems/SimulateUserInputProcessItems.h"

namespace Quorl::Loaders {

using namespace Xml;
using namespace Quorl::ProcessItems;
using L = TSimulateUserInputXMLLoader;

struct L::TElementRow {
    UnicodeStringView Name;
    // Condition first; an empty name ends the list.
    std::array<UnicodeStringView, L::MaxAttributes> Attributes;
    L::TStart Start;
};

// The family's elements in declaration order. The window sub-state with its
// nested Window comes before them; WaitForWindow, ReportWindowTree and
// SetForegroundWindow follow MouseLeftClick; Wait, WaitForIdleTimeOut,
// PasteToWindow, CopyTextToClipboard and Beep follow CtrlV; WindowIteration
// (MatchWindow, Window, Block, Otherwise, AfterIteration) comes last.
const L::TElementRow L::Elements[] = {
    {u"MouseLeftClick", {u"Condition", u"BO", u"Handle", u"XPos", u"YPos"}, &L::MouseLeftClickStart},
    {u"CtrlV", {u"Condition", u"BO", u"Text"}, &L::CtrlVStart},
    {u"CreateBuffer", {u"Condition", u"Identifier"}, &L::CreateBufferStart},
    {u"SendBuffer", {u"Condition", u"BO"}, &L::SendBufferStart},
    {u"KeyDown", {u"Condition", u"BO", u"VK"}, &L::KeyStart<TKeyDownProcessItem>},
    {u"KeyUp", {u"Condition", u"BO", u"VK"}, &L::KeyStart<TKeyUpProcessItem>},
    {u"KeyPress", {u"Condition", u"BO", u"VK"}, &L::KeyStart<TKeyPressProcessItem>},
    {u"Text", {u"Condition", u"BO", u"Text"}, &L::TextStart},
    {u"Enter", {u"Condition", u"BO"}, &L::EnterStart},
};

void TSimulateUserInputXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    DeclareElementTable(SimulateUserInputNamespace, H, Sub, Elements, FAttributes, TElementEvent::Of<&L::ElementStart>(this));
}

void TSimulateUserInputXMLLoader::ElementStart(TElementContext& Context)
{
    const auto* attributes = static_cast<const TAttributes*>(Context.Data());
    (this->*Elements[attributes - FAttributes.data()].Start)(Context, *attributes);
}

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
    auto x = Value(Context, A[3], Utils::bxUInt32, false);
    auto y = Value(Context, A[4], Utils::bxUInt32, false);
    AddProcessItem(Context, A[0], new TMouseLeftClickProcessItem(buffer, handle, x, y), GetStackInfo(Context));
}

void L::CtrlVStart(TElementContext& Context, const TAttributes& A)
{
    auto buffer = Value(Context, A[1], Utils::bxObject, false);
    auto text = Value(Context, A[2], Utils::bxUnicodeString, false);
    AddProcessItem(Context, A[0], new TCtrlVProcessItem(buffer, text), GetStackInfo(Context));
}

void L::CreateBufferStart(TElementContext& Context, const TAttributes& A)
{
    const PPResultCache buffer = GetLocalFromAttribute(Context, A[1], Required);
    AddProcessItem(Context, A[0], new TCreateBufferProcessItem(buffer), GetStackInfo(Context));
}

void L::SendBufferStart(TElementContext& Context, const TAttributes& A)
{
    // Optional for the reader: without it the command fails when it runs.
    auto buffer = Value(Context, A[1], Utils::bxObject, false);
    AddProcessItem(Context, A[0], new TSendBufferProcessItem(buffer), GetStackInfo(Context));
}

template <class TItem>
void L::KeyStart(TElementContext& Context, const TAttributes& A)
{
    auto buffer = Value(Context, A[1], Utils::bxObject, false);
    auto key = Value(Context, A[2], Utils::bxUInt32, true);
    AddProcessItem(Context, A[0], new TItem(buffer, key), GetStackInfo(Context));
}

void L::TextStart(TElementContext& Context, const TAttributes& A)
{
    auto buffer = Value(Context, A[1], Utils::bxObject, false);
    auto text = Value(Context, A[2], Utils::bxUnicodeString, true);
    AddProcessItem(Context, A[0], new TTextProcessItem(buffer, text), GetStackInfo(Context));
}

void L::EnterStart(TElementContext& Context, const TAttributes& A)
{
    auto buffer = Value(Context, A[1], Utils::bxObject, false);
    AddProcessItem(Context, A[0], new TStaticKeyPressProcessItem(buffer, Platform::X11::VK_RETURN),
                   GetStackInfo(Context));
}

}  // namespace Quorl::Loaders
