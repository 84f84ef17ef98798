// TSingleLinkedListMergeSorter sorts intrusive singly linked lists of records
// in place: only the link fields are rewritten, nothing is copied or
// allocated. One sorter serves one record layout, given by the byte offset
// of the link field and a comparison. Besides a stable merge sort it offers a
// variant that costs one pass on sorted input, a stable merge of two sorted
// lists and the removal of duplicates from a sorted list.
#pragma once
#include <cstddef>
#include <cstdint>

#include "Rtl/Object.h"

namespace Utils {

// Negative when Item1 sorts before Item2, 0 when equal, positive after.
using TCompareProc = int32_t (*)(const void* Item1, const void* Item2);

class TSingleLinkedListMergeSorter : public Rtl::TObject {
    RTL_CLASS(TSingleLinkedListMergeSorter, Rtl::TObject)
public:
    TSingleLinkedListMergeSorter(size_t NextOffset, TCompareProc CompareProc) noexcept
        : FNextOffset(NextOffset), FCompareProc(CompareProc)
    {
    }

    // Each answers the new head; nil and one-record lists come back unchanged.
    void* Sort(void* Head) const;
    // Cheap on (nearly) sorted lists: n - 1 comparisons on a sorted one.
    void* SortedOptimizedSort(void* Head) const;
    // Merges two sorted lists; on equal records those of Head1 come first.
    void* Merge(void* Head1, void* Head2) const;
    // Removes every record equal to its predecessor and hands them back, in
    // list order, as Duplicates (left alone for an empty list). Raises
    // EUtilsInvalidOperation on a list that is not sorted.
    void DeduplicateSorted(void* SortedHead, void*& Duplicates) const;
    // Whether the list is sorted (with CheckUnique, strictly ascending).
    bool TestSort(void* Head, bool CheckUnique) const;

    TCompareProc CompareProc() const noexcept { return FCompareProc; }

private:
    void* MergeSort(void* Head) const;
    void* OptimizedSort(void* Head, int Depth) const;

    size_t FNextOffset;
    TCompareProc FCompareProc;
};

}  // namespace Utils
