// The loaders of the linked-list commands (namespace
// "urn:schemas-qel-quorling-linkedlist"): LinkedList.MergeSort,
// LinkedList.Iterate and LinkedList.LinkUp, one loader each. The locals
// "Item", "ItemA" and "ItemB" exist only while the attribute that uses them
// is compiled; RunningItem lives for the children of Iterate.
#pragma once
#include "Quorl/Loaders/CoreLoaders.h"

namespace Quorl::Loaders {

inline constexpr Rtl::UnicodeStringView LinkedListNamespace = u"urn:schemas-qel-quorling-linkedlist";

class TLinkedListMergeSortProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TLinkedListMergeSortProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void MergeSortStart(Xml::TElementContext& Context);

    struct TMergeSortAttributes {
        Xml::PXmlAttribute Condition, ItemType, Head, Next, IsInOrder, LinkUp;
    } FAttributes{};
};

class TLinkedListIterateProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TLinkedListIterateProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void IterateStart(Xml::TElementContext& Context);
    void IterateEnd(Xml::TElementContext& Context);

    struct TIterateAttributes {
        Xml::PXmlAttribute Condition, Head, ItemType, RunningItem, Next;
    } FAttributes{};
};

class TLinkedListLinkUpProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TLinkedListLinkUpProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void LinkUpStart(Xml::TElementContext& Context);

    struct TLinkUpAttributes {
        Xml::PXmlAttribute Condition, Head, Tail, Item, TailLinkStatement;
    } FAttributes{};
};

}  // namespace Quorl::Loaders
