// Start and end handlers of the linked-list commands.
#include "Quorl/Loaders/LinkedListLoaders.h"

#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Quorl/ProcessItems/LinkedListProcessItems.h"

namespace Quorl::Loaders {

using namespace Quorl::ProcessItems;
using namespace Xml;

namespace {

// Turns the linked-list elements into process items while a script loads. The InitializeStates
// methods declare the elements and keep attribute handles in FAttributes; a start handler later
// reads the attributes through those handles, compiles them and adds one item to the current
// command list. Attribute code can name a local such as Item only while the private scope holding
// it is open, so handlers enter a scope with this set, create the locals, compile, and then leave.
// MergeSort and LinkUp leave within the start handler, whereas Iterate keeps its scope open for
// its body until the end handler runs.
constexpr TScopePrivateItems PrivateLocals{spiIdentifierRegister, spiTempVariablesRegister};

// A command of the family without content.
void DeclareListCommand(TXMLStateHandler& H, TSubStateRecord& Sub, UnicodeStringView Name,
                        UnicodeStringView Description, TAttributeFields Attributes, TElementEvent Start)
{
    TXmlAttributeList list;
    DeclareAttributeList(H, list, Attributes);
    // These receive the states inside the element and are then dropped, because nothing is
    // declared within a command that has no content. For the same reason the end handler passed
    // below is empty.
    PXMLState in = nullptr, out = nullptr;
    DeclareCommandOf(LinkedListNamespace, H, Sub, Name, Description, list, Start, {}, in, out);
}

}  // namespace

// ---- LinkedList.MergeSort --------------------------------------------------------------

void TLinkedListMergeSortProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    auto& a = FAttributes;
    DeclareListCommand(H, Sub, u"LinkedList.MergeSort",
                       u"Sorts a linked list of the script's objects: Next reads Item's successor, IsInOrder compares "
                       u"ItemA and ItemB, LinkUp links ItemB after ItemA.",
                       {{&a.Condition, u"Condition"}, {&a.ItemType, u"ItemType"}, {&a.Head, u"Head"},
                        {&a.Next, u"Next"}, {&a.IsInOrder, u"IsInOrder"}, {&a.LinkUp, u"LinkUp"}},
                       TElementEvent::Of<&TLinkedListMergeSortProcessItemXMLLoader::MergeSortStart>(this));
}

// Compiles the attributes in two separate private scopes, one for Next and one for IsInOrder and
// LinkUp, then hands the locals and the compiled code to a single sort item.
void TLinkedListMergeSortProcessItemXMLLoader::MergeSortStart(TElementContext& Context)
{
    IProcessBlockControl& control = *ProcessBlockControl();
    const auto& a = FAttributes;
    const PRegistrationBaseRecord type = GetDataTypeInfoFromAttribute(Context, a.ItemType, Required);
    // Resolved before a private scope is opened, so a Head called Item means a variable of the
    // surrounding script and not the temporary created below.
    const PPResultCache head = GetLocalFromAttribute(Context, a.Head, Required);

    control.EnterPrivateItemsScope(PrivateLocals);
    // Has to exist before Next is compiled, since Next names it. It carries the type from
    // ItemType, so a Next such as Item.Follower is checked against that type.
    const PPResultCache item = control.AddTempVariableLocal(u"Item", type);
    IPtr<IValueProvider> next = GetValueProviderFromAttribute(Context, a.Next, Utils::bxObject, Required);
    control.LeavePrivateItemsScope(false);

    // A fresh scope keeps Item out of IsInOrder and LinkUp. Both of those share the one ItemA and
    // ItemB pair created here.
    control.EnterPrivateItemsScope(PrivateLocals);
    const PPResultCache itemA = control.AddTempVariableLocal(u"ItemA", type);
    const PPResultCache itemB = control.AddTempVariableLocal(u"ItemB", type);
    IPtr<IValueProvider> inOrder = GetValueProviderFromAttribute(Context, a.IsInOrder, Utils::bxBoolean, Required);
    IPtr<IProcessItem> linkUp = GetStatementFromAttribute(Context, a.LinkUp, Required);
    control.LeavePrivateItemsScope(false);

    // The locals are passed on after their scopes were left, so leaving a scope must end the names
    // without freeing what these pointers refer to. The three compiled parts are moved and are not
    // usable here afterwards.
    AddProcessItem(Context, a.Condition,
                   new TLinkedListMergeSortProcessItem(head, item, itemA, itemB, std::move(next), std::move(inOrder),
                                                       std::move(linkUp)),
                   GetStackInfo(Context));
}

// ---- LinkedList.Iterate ----------------------------------------------------------------

void TLinkedListIterateProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    auto& a = FAttributes;
    TXmlAttributeList list;
    DeclareAttributeList(H, list,
                         {{&a.Condition, u"Condition"}, {&a.Head, u"Head"}, {&a.ItemType, u"ItemType"},
                          {&a.RunningItem, u"RunningItem"}, {&a.Next, u"Next"}});
    // Passed as a local copy, so whatever the call does with this argument leaves Sub.RecExit as
    // it was.
    PXMLState to = Sub.RecExit;
    DeclareBodyElement(H, Sub, LinkedListNamespace, u"LinkedList.Iterate",
                       u"Runs its commands once for each object of a linked list, from Head along Next.", list,
                       Sub.RecEntry, to,
                       TElementEvent::Of<&TLinkedListIterateProcessItemXMLLoader::IterateStart>(this),
                       TElementEvent::Of<&TLinkedListIterateProcessItemXMLLoader::IterateEnd>(this),
                       {opSingleIntermediate});
}

// Opens a private scope and then a target scope and returns with both still open, so that the body
// commands can use RunningItem and land in the item's own list. IterateEnd closes them.
void TLinkedListIterateProcessItemXMLLoader::IterateStart(TElementContext& Context)
{
    IProcessBlockControl& control = *ProcessBlockControl();
    const auto& a = FAttributes;
    control.EnterPrivateItemsScope(PrivateLocals);
    const PRegistrationBaseRecord type = GetDataTypeInfoFromAttribute(Context, a.ItemType, Required);
    // The type is read first because the variable is created with it, and the variable comes
    // before Next because Next is written in terms of it.
    const PPResultCache running = GetTempVariableFromAttribute(Context, a.RunningItem, type, Required);
    IPtr<IValueProvider> next = GetValueProviderFromAttribute(Context, a.Next, Utils::bxObject, Required);
    // Head is an object expression here, whereas MergeSort and LinkUp require a local variable.
    // Note that the item takes next before head.
    IPtr<IValueProvider> head = GetValueProviderFromAttribute(Context, a.Head, Utils::bxObject, Required);
    auto* item = new TLinkedListIterateProcessItem(control.GetProcessFlowControl(), running, std::move(next), std::move(head));
    // Added while the enclosing list is still the target. After the target scope below is entered,
    // the item would be added to its own inner list.
    AddProcessItem(Context, a.Condition, item, GetStackInfo(Context));
    control.EnterProcessItemTargetScope(&item->InnerProcessItems());
}

// Undoes IterateStart in reverse order: first the body's command list, then the scope that holds
// RunningItem.
void TLinkedListIterateProcessItemXMLLoader::IterateEnd(TElementContext&)
{
    ProcessBlockControl()->LeaveProcessItemTargetScope();
    ProcessBlockControl()->LeavePrivateItemsScope(false);
}

// ---- LinkedList.LinkUp -----------------------------------------------------------------

void TLinkedListLinkUpProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    auto& a = FAttributes;
    DeclareListCommand(H, Sub, u"LinkedList.LinkUp",
                       u"Appends the object of Item to the list held in variables Head and Tail, linking it with TailLinkStatement.",
                       {{&a.Condition, u"Condition"}, {&a.Head, u"Head"}, {&a.Tail, u"Tail"}, {&a.Item, u"Item"},
                        {&a.TailLinkStatement, u"TailLinkStatement"}},
                       TElementEvent::Of<&TLinkedListLinkUpProcessItemXMLLoader::LinkUpStart>(this));
}

void TLinkedListLinkUpProcessItemXMLLoader::LinkUpStart(TElementContext& Context)
{
    IProcessBlockControl& control = *ProcessBlockControl();
    const auto& a = FAttributes;
    const PPResultCache head = GetLocalFromAttribute(Context, a.Head, Required);
    const PPResultCache tail = GetLocalFromAttribute(Context, a.Tail, Required);
    // Compiled before the private scope opens, so the name Item inside this attribute means the
    // script's own variable. The temporary Item below is meant for TailLinkStatement.
    IPtr<IValueProvider> itemVP = GetValueProviderFromAttribute(Context, a.Item, Utils::bxObject, Required);
    control.EnterPrivateItemsScope(PrivateLocals);
    // The element has no ItemType attribute, so the temporary is typed as plain TObject, whatever
    // class the list really holds.
    const auto objectType = static_cast<PRegistrationBaseRecord>(control.GetSTR()->GetTObject(Rtl::TObject::StaticClass()));
    const PPResultCache item = control.AddTempVariableLocal(u"Item", objectType);
    // Compiled while Item is still declared; moved below the leave call, the statement could no
    // longer name it.
    IPtr<IProcessItem> statement = GetStatementFromAttribute(Context, a.TailLinkStatement, Required);
    control.LeavePrivateItemsScope(false);
    AddProcessItem(Context, a.Condition,
                   new TLinkedListLinkUpProcessItem(head, tail, item, std::move(itemVP), std::move(statement)),
                   GetStackInfo(Context));
}

}  // namespace Quorl::Loaders
