// Run-time work of the linked-list commands.
#include "Quorl/ProcessItems/LinkedListProcessItems.h"

#include <unordered_set>

#include "Rtl/Format.h"

namespace Quorl::ProcessItems {

using Utils::bxObject;
using Utils::sNoValue;
using Utils::sOk;
using Utils::TResultCache;

namespace {

constexpr int32_t MergeSortPageSize = 16384;

// Obj must be alive or nil here, since its serial is read from it. Nil gives a null Instance with
// serial 0, which is what ends the walks over a list.
TBoxedObject BoxedObjectOf(Rtl::TObject* Obj) noexcept { return {Obj, Obj ? Obj->Serial() : 0}; }

// Leaves the locals without a value on every way out; what they hold is
// never owned, so nothing is released.
class TStatusReset {
public:
    explicit TStatusReset(PPResultCache First, PPResultCache Second = nullptr) noexcept : FLocals{First, Second} {}
    ~TStatusReset()
    {
        // Only the status changes; type and pointer stay in the local, but without sOk they no
        // longer count as a value.
        for (PPResultCache local : FLocals)
            if (local) (*local)->RecValueStatus = sNoValue;
    }

private:
    PPResultCache FLocals[2];
};

// Writes an object into a local with its serial.
void StoreObject(PPResultCache Local, const TBoxedObject& Obj) noexcept
{
    // Prepares the local as an object local once. Loops that follow then write just VObject for
    // each item.
    TResultCache& cache = **Local;
    BindForWriting(cache, bxObject);
    cache.RecValue.VObject = Obj;
}

}  // namespace

// ---- records and the sorter ---------------------------------------------------------------

PLinkedListRecord TLinkedListRecordAllocater::New(const TBoxedObject& Obj)
{
    auto* record = static_cast<PLinkedListRecord>(TBasicFastReleaseRecordAllocater::New());
    record->RecItem = Obj;
    record->RecNext = nullptr;
    return record;
}

// Chains of no or one record go back unchanged, so MergeSort may count on two records at least and
// reads Head->RecNext without a test.
PLinkedListRecord TAbstractSingleLinkedListMergeSorter::Sort(PLinkedListRecord Head)
{
    return Head && Head->RecNext ? MergeSort(Head) : Head;
}

// Recursion depth is the logarithm of the chain's length.
PLinkedListRecord TAbstractSingleLinkedListMergeSorter::MergeSort(PLinkedListRecord Head)
{
    // Slow and fast walk: the first part keeps ceil(n/2) records.
    PLinkedListRecord slow = Head;
    // With five records slow stops at the third, giving parts of three and two; with four it stops
    // at the second, giving two and two. Starting fast one record ahead is what keeps the second
    // part from being empty.
    for (PLinkedListRecord fast = Head->RecNext; fast && fast->RecNext; fast = fast->RecNext->RecNext) slow = slow->RecNext;
    PLinkedListRecord second = slow->RecNext;
    // The cut makes the first part a chain of its own. Without it a chain of two would still look
    // like two records and the recursion would not end.
    slow->RecNext = nullptr;
    PLinkedListRecord first = Head;
    // The first part is at least as long as the second, so when it has one record the second has
    // one too. Three records split into two and one, hence the separate test for the second.
    if (first->RecNext) {
        first = MergeSort(first);
        if (second->RecNext) second = MergeSort(second);
    }
    return Merge(first, second);
}

PLinkedListRecord TAbstractSingleLinkedListMergeSorter::Merge(PLinkedListRecord A, PLinkedListRecord B)
{
    TLinkedListRecord head{};
    PLinkedListRecord tail = &head;
    while (A && B) {
        ++FOrderTestCount;
        // Records of A came earlier in the chain, so a script test that answers True for equal
        // objects keeps their order, while one that answers False for them puts B's first.
        if (IsInOrder(A->RecItem, B->RecItem)) {
            tail->RecNext = A;
            A = A->RecNext;
        } else {
            tail->RecNext = B;
            B = B->RecNext;
        }
        tail = tail->RecNext;
    }
    // At most one side is left and it is already sorted, so it is attached whole without further
    // order tests. Parts of three and two records need four tests at most.
    tail->RecNext = A ? A : B;
    return head.RecNext;
}

TValueProviderSingleLinkedListMergeSorter::TValueProviderSingleLinkedListMergeSorter(PPResultCache ItemA_RC,
                                                                                     PPResultCache ItemB_RC,
                                                                                     IValueProvider* IsInOrderVP)
    : TAbstractSingleLinkedListMergeSorter(MergeSortPageSize, Utils::TRecordAlignment::al8),
      FItemA_RC(ItemA_RC), FItemB_RC(ItemB_RC), FIsInOrderVP(IsInOrderVP)
{
}

bool TValueProviderSingleLinkedListMergeSorter::IsInOrder(const TBoxedObject& A, const TBoxedObject& B)
{
    (*FItemA_RC)->RecValue.VObject = A;
    (*FItemB_RC)->RecValue.VObject = B;
    // The test is script code and may raise in the middle of a merge. That loses only the records'
    // order, as the sort has not yet run the statement that links the objects.
    bool inOrder = false;
    if (const Utils::TProviderResult status = FIsInOrderVP->GetValue(inOrder); status != sOk)
        Rtl::RaiseWithCause<FLinkedList>(CodeEval::RequestFailureCause(*FIsInOrderVP, status, Utils::bxBoolean),
                                         Rtl::Format(SErrorAcquiring, {ClassName(), u"InOrder"}));
    return inOrder;
}

// ---- MergeSort ---------------------------------------------------------------------------------

// The chain of the list from Head, each object read once. A Next that comes
// back to an object already collected would make the chain endless.
PLinkedListRecord TLinkedListMergeSortProcessItem::Collect(TLinkedListRecordAllocater& Records, TBoxedObject Head)
{
    TResultCache& item = **FNextItemRC;
    BindForWriting(item, bxObject);
    // From here on a loop error or a failing Next also leaves the local without a value.
    TStatusReset reset(FNextItemRC);
    std::unordered_set<const Rtl::TObject*> collected;
    TLinkedListRecord first{};
    PLinkedListRecord tail = &first;
    for (TBoxedObject current = Head; current.Instance;) {
        if (!collected.insert(current.Instance).second)
            RaiseErrorAcquiring(*this, u"Next", u"an object the list already passed: the list is a loop");
        // The inner assignment comes first: the new record is hung on the old tail, then tail
        // moves to it.
        tail = tail->RecNext = Records.New(current);
        item.RecValue.VObject = current;
        Rtl::TObject* next = nullptr;
        Acquire(*FNextVP, next, *this, u"Next");
        current = BoxedObjectOf(next);
    }
    return first.RecNext;
}

void TLinkedListMergeSortProcessItem::InternalExecute()
{
    const TResultCache& head = **FHeadRC;
    // A head without a value is an error here, unlike in LinkUp. A head holding nil passes and
    // gives an empty chain.
    if (head.RecValueStatus != sOk || head.RecValue.VType != bxObject)
        RaiseErrorAcquiring(*this, u"Head", CodeEval::VariableCause(head, bxObject));
    // The sorter is also the allocater of the records, so it must outlive the chain, which is used
    // until the end of this method.
    TValueProviderSingleLinkedListMergeSorter sorter(FItemA_RC, FItemB_RC, FIsInOrderVP.get());
    PLinkedListRecord chain = Collect(sorter, head.RecValue.VObject);
    if (!chain || !chain->RecNext) return;

    StoreObject(FItemA_RC, {});
    StoreObject(FItemB_RC, {});
    TStatusReset reset(FItemA_RC, FItemB_RC);
    chain = sorter.Sort(chain);
    TResultCache& itemA = **FItemA_RC;
    TResultCache& itemB = **FItemB_RC;
    // For a sorted chain x, y, z the statement runs with (x, y), (y, z) and (z, nil). The last run
    // matters: z may still link to its old neighbour, and only the statement can clear that.
    for (PLinkedListRecord record = chain; record; record = record->RecNext) {
        itemA.RecValue.VObject = record->RecItem;
        itemB.RecValue.VObject = record->RecNext ? record->RecNext->RecItem : TBoxedObject{};
        FLinkUpStatement->Execute();
    }
    // Written after all the relinking, so when the statement raises, the head variable has not
    // been moved to the new first object.
    StoreObject(FHeadRC, chain->RecItem);
}

// ---- Iterate -----------------------------------------------------------------------------------

void TLinkedListIterateProcessItem::InternalExecute()
{
    Rtl::TObject* head = nullptr;
    const Utils::TProviderResult status = FHeadVP->GetValue(head);
    // No value means an empty list, just as nil does in the loop below; other failures raise.
    if (status == sNoValue) return;
    if (status != sOk) RaiseErrorAcquiring(*this, u"Head", *FHeadVP, status, bxObject);
    StoreObject(FRunningItemRC, {});
    // Empties the running item on the normal end, on a break and on an exception alike.
    struct TClear {
        PPResultCache Local;
        ~TClear() { Unbind(**Local); }
    } clear{FRunningItemRC};
    TResultCache& running = **FRunningItemRC;
    for (TBoxedObject current = BoxedObjectOf(head); current.Instance;) {
        running.RecValue.VObject = current;
        // Read before the body runs, so that the body may unlink or free the current object.
        Rtl::TObject* next = nullptr;
        Acquire(*FNextVP, next, *this, u"Next");
        if (EndsLoop(FInnerProcessItems->Execute())) break;
        current = BoxedObjectOf(next);
    }
}

// ---- LinkUp ------------------------------------------------------------------------------------

void TLinkedListLinkUpProcessItem::InternalExecute()
{
    Rtl::TObject* obj = nullptr;
    Acquire(*FItemVP, obj, *this, u"Item");
    const TBoxedObject item = BoxedObjectOf(obj);
    const TResultCache& head = **FHeadRC;
    // A head without a value and a head holding nil both start a list: the item becomes head and
    // tail, and the statement does not run.
    if (head.RecValueStatus == sNoValue) {
        StoreObject(FHeadRC, item);
    } else if (head.RecValueStatus != sOk || head.RecValue.VType != bxObject) {
        RaiseErrorAcquiring(*this, u"Head", CodeEval::VariableCause(head, bxObject));
    } else if (!head.RecValue.VObject.Instance) {
        StoreObject(FHeadRC, item);
    } else {
        // While the statement runs, the tail local still holds the previous last object and the
        // item local the new one, so the script can link one to the other. The tail moves on only
        // afterwards, and stays put if the statement raises.
        StoreObject(FItemRC, item);
        TStatusReset reset(FItemRC);
        FLinkUpStatement->Execute();
    }
    StoreObject(FTailRC, item);
}

}  // namespace Quorl::ProcessItems
