// The linked-list merge sorter. Link fields are read and written through
// memcpy so that a record layout never forces an unaligned pointer access.
#include "Utils/RecordUtils.h"

#include <cstring>

#include "Rtl/Format.h"
#include "Utils/Exceptions.h"

namespace Utils {
namespace {

struct Links {
    size_t Offset;

    void* Next(const void* rec) const noexcept
    {
        void* next;
        std::memcpy(&next, static_cast<const char*>(rec) + Offset, sizeof next);
        return next;
    }
    void SetNext(void* rec, void* next) const noexcept
    {
        std::memcpy(static_cast<char*>(rec) + Offset, &next, sizeof next);
    }
};

}  // namespace

void* TSingleLinkedListMergeSorter::Merge(void* Head1, void* Head2) const
{
    if (!Head1) return Head2;
    if (!Head2) return Head1;
    const Links links{FNextOffset};
    void* head = nullptr;
    void* tail = nullptr;
    auto append = [&](void* rec) {
        if (tail) links.SetNext(tail, rec); else head = rec;
        tail = rec;
    };
    void* a = Head1;
    void* b = Head2;
    while (a && b) {
        if (FCompareProc(a, b) > 0) {
            void* next = links.Next(b);
            append(b);
            b = next;
        } else {
            void* next = links.Next(a);
            append(a);
            a = next;
        }
    }
    links.SetNext(tail, a ? a : b);
    return head;
}

// A list of at least two records.
void* TSingleLinkedListMergeSorter::MergeSort(void* Head) const
{
    const Links links{FNextOffset};
    // The first half, ceil(n / 2) records, ends at slow.
    void* slow = Head;
    void* fast = links.Next(Head);
    for (;;) {
        fast = links.Next(fast);
        if (!fast) break;
        slow = links.Next(slow);
        fast = links.Next(fast);
        if (!fast) break;
    }
    void* second = links.Next(slow);
    links.SetNext(slow, nullptr);
    void* first = Head;
    if (links.Next(first)) first = MergeSort(first);
    if (links.Next(second)) second = MergeSort(second);
    return Merge(first, second);
}

void* TSingleLinkedListMergeSorter::Sort(void* Head) const
{
    if (!Head || !Links{FNextOffset}.Next(Head)) return Head;
    return MergeSort(Head);
}

// A list of at least two records. Peels off at most five ascending runs
// before the remainder goes to the plain merge sort.
void* TSingleLinkedListMergeSorter::OptimizedSort(void* Head, int Depth) const
{
    const Links links{FNextOffset};
    void* current = Head;
    void* next = links.Next(current);
    while (next && FCompareProc(current, next) <= 0) {
        current = next;
        next = links.Next(next);
    }
    if (!next) return Head;

    if (current != Head) {
        // Head .. current is sorted: sort the rest and merge the run in front.
        links.SetNext(current, nullptr);
        void* rest = next;
        if (links.Next(rest)) rest = Depth > 4 ? MergeSort(rest) : OptimizedSort(rest, Depth + 1);
        return Merge(Head, rest);
    }

    // The very first pair descends: take the second record out.
    if (Depth > 4) return MergeSort(Head);
    void* taken = next;
    links.SetNext(Head, links.Next(taken));
    links.SetNext(taken, nullptr);
    void* rest = Head;
    if (links.Next(rest)) rest = OptimizedSort(rest, Depth + 1);
    return Merge(taken, rest);
}

void* TSingleLinkedListMergeSorter::SortedOptimizedSort(void* Head) const
{
    if (!Head || !Links{FNextOffset}.Next(Head)) return Head;
    return OptimizedSort(Head, 0);
}

void TSingleLinkedListMergeSorter::DeduplicateSorted(void* SortedHead, void*& Duplicates) const
{
    if (!SortedHead) return;
    const Links links{FNextOffset};
    // Duplicates is written as the walk goes, so that records taken out
    // before an error stay reachable.
    Duplicates = nullptr;
    void* duplicatesTail = nullptr;
    void* previous = SortedHead;
    void* current = links.Next(previous);
    while (current) {
        int32_t c = FCompareProc(previous, current);
        if (c == 0) {
            void* next = links.Next(current);
            links.SetNext(previous, next);
            links.SetNext(current, nullptr);
            if (duplicatesTail) links.SetNext(duplicatesTail, current); else Duplicates = current;
            duplicatesTail = current;
            current = next;
        } else if (c < 0) {
            previous = current;
            current = links.Next(current);
        } else {
            Rtl::Raise<EUtilsInvalidOperation>(Rtl::Format(SDeduplicateNotSorted, {ClassName()}));
        }
    }
}

bool TSingleLinkedListMergeSorter::TestSort(void* Head, bool CheckUnique) const
{
    const Links links{FNextOffset};
    for (void* rec = Head; rec; rec = links.Next(rec)) {
        void* next = links.Next(rec);
        if (!next) break;
        int32_t c = FCompareProc(rec, next);
        if (c > 0 || (CheckUnique && c == 0)) return false;
    }
    return true;
}

}  // namespace Utils
