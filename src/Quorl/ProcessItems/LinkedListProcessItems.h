// The linked-list commands at run time: MergeSort, Iterate and LinkUp over
// singly linked lists of script objects whose link field only the script
// knows. The commands read the next object, compare two objects and link one
// after another through expressions and statements over locals they fill;
// they only move objects between those locals (with the serial each object
// had when it was read), so every member that reads one checks it. The merge
// sort collects the list into records of its own bump allocater, sorts them
// with a recursive merge sort whose order test is the script's and relinks
// the objects through the script's statement.
#pragma once
#include <cstdint>

#include "Quorl/BaseProcessItems.h"
#include "Utils/RecordAllocationUtils.h"

namespace Quorl::ProcessItems {

using namespace Quorl;
using Utils::PPResultCache;
using Utils::TBoxedObject;

RTL_EXCEPTION(FLinkedList, EXmlProcessItem)

struct TLinkedListRecord;
using PLinkedListRecord = TLinkedListRecord*;
struct TLinkedListRecord {
    TBoxedObject RecItem;
    PLinkedListRecord RecNext;
};

// Records of one merge sort, all freed with the allocater.
class TLinkedListRecordAllocater : public Utils::TBasicFastReleaseRecordAllocater {
    RTL_CLASS(TLinkedListRecordAllocater, Utils::TBasicFastReleaseRecordAllocater)
public:
    TLinkedListRecordAllocater(int32_t MaxPageSize, Utils::TRecordAlignment RecordAlignment)
        : TBasicFastReleaseRecordAllocater(sizeof(TLinkedListRecord), MaxPageSize, RecordAlignment) {}
    // A record holding Obj, with no next record.
    PLinkedListRecord New(const TBoxedObject& Obj);
};

class TAbstractSingleLinkedListMergeSorter : public TLinkedListRecordAllocater {
    RTL_CLASS(TAbstractSingleLinkedListMergeSorter, TLinkedListRecordAllocater)
public:
    using TLinkedListRecordAllocater::TLinkedListRecordAllocater;
    // The chain from Head sorted by IsInOrder; answers the new head.
    PLinkedListRecord Sort(PLinkedListRecord Head);
    // Order tests made so far.
    uint64_t OrderTestCount() const noexcept { return FOrderTestCount; }

protected:
    // Whether A may stay before B.
    virtual bool IsInOrder(const TBoxedObject& A, const TBoxedObject& B) = 0;

private:
    PLinkedListRecord MergeSort(PLinkedListRecord Head);
    PLinkedListRecord Merge(PLinkedListRecord A, PLinkedListRecord B);
    uint64_t FOrderTestCount = 0;
};

// The order test of a script: A goes into ItemA, B into ItemB (both already
// object locals with status sOk), then IsInOrder is asked for a Boolean.
class TValueProviderSingleLinkedListMergeSorter : public TAbstractSingleLinkedListMergeSorter {
    RTL_CLASS(TValueProviderSingleLinkedListMergeSorter, TAbstractSingleLinkedListMergeSorter)
public:
    TValueProviderSingleLinkedListMergeSorter(PPResultCache ItemA_RC, PPResultCache ItemB_RC, IValueProvider* IsInOrderVP);

protected:
    bool IsInOrder(const TBoxedObject& A, const TBoxedObject& B) override;

private:
    PPResultCache FItemA_RC, FItemB_RC;
    IValueProvider* FIsInOrderVP;
};

class TLinkedListMergeSortProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TLinkedListMergeSortProcessItem, TBaseConditionalProcessItem)
public:
    TLinkedListMergeSortProcessItem(PPResultCache HeadRC, PPResultCache NextItemRC, PPResultCache ItemA_RC,
                                    PPResultCache ItemB_RC, IPtr<IValueProvider> NextVP, IPtr<IValueProvider> IsInOrderVP,
                                    IPtr<IProcessItem> LinkUpStatement)
        : FHeadRC(HeadRC), FNextItemRC(NextItemRC), FItemA_RC(ItemA_RC), FItemB_RC(ItemB_RC), FNextVP(std::move(NextVP)),
          FIsInOrderVP(std::move(IsInOrderVP)), FLinkUpStatement(std::move(LinkUpStatement)) {}

protected:
    void InternalExecute() override;

private:
    PLinkedListRecord Collect(TLinkedListRecordAllocater& Records, TBoxedObject Head);

    PPResultCache FHeadRC, FNextItemRC, FItemA_RC, FItemB_RC;
    IPtr<IValueProvider> FNextVP, FIsInOrderVP;
    IPtr<IProcessItem> FLinkUpStatement;
};

class TLinkedListIterateProcessItem : public TAbstractLoopProcessItem {
    RTL_CLASS(TLinkedListIterateProcessItem, TAbstractLoopProcessItem)
public:
    TLinkedListIterateProcessItem(IProcessFlowControl* ProcessFlowControl, PPResultCache RunningItemRC,
                                  IPtr<IValueProvider> NextVP, IPtr<IValueProvider> HeadVP)
        : TAbstractLoopProcessItem(ProcessFlowControl), FRunningItemRC(RunningItemRC), FNextVP(std::move(NextVP)),
          FHeadVP(std::move(HeadVP)) {}

protected:
    void InternalExecute() override;

private:
    PPResultCache FRunningItemRC;
    IPtr<IValueProvider> FNextVP, FHeadVP;
};

class TLinkedListLinkUpProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TLinkedListLinkUpProcessItem, TBaseConditionalProcessItem)
public:
    TLinkedListLinkUpProcessItem(PPResultCache HeadRC, PPResultCache TailRC, PPResultCache ItemRC,
                                 IPtr<IValueProvider> ItemVP, IPtr<IProcessItem> LinkUpStatement)
        : FHeadRC(HeadRC), FTailRC(TailRC), FItemRC(ItemRC), FItemVP(std::move(ItemVP)),
          FLinkUpStatement(std::move(LinkUpStatement)) {}

protected:
    void InternalExecute() override;

private:
    PPResultCache FHeadRC, FTailRC, FItemRC;
    IPtr<IValueProvider> FItemVP;
    IPtr<IProcessItem> FLinkUpStatement;
};

}  // namespace Quorl::ProcessItems
