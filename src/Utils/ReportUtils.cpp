// The locked report queue.
#include "Utils/ReportUtils.h"
#include "Utils/Exceptions.h"

namespace Utils {

// Lines from reporting threads are linked into one list under FCriticalSection, and a consumer
// detaches that list whole. FQueuedLines numbers the lines across takes, while FQueuedCount covers
// only those still waiting. A consumer calls TakeQueue, works on the records without the lock,
// then returns them with ReleaseRecords and passes the number it got to LinesHandedOn, which wakes
// WaitForLinesHandedOn.
TReportItemQueue::TReportItemQueue() : FInformationQueueRecordAllocater(0x10000, TRecordAlignment::alNativeSize) {}

TReportItemQueue::~TReportItemQueue()
{
    ReleaseRecords(FInformationHead);
}

void TReportItemQueue::BeginReport()
{
    FDefaultTargetIndex.store(0);
}

void TReportItemQueue::Information(int32_t TargetIndex, UnicodeString Text, TMarkupKind MarkupKind)
{
    // The default is resolved on entry, so a later SetDefaultTarget does not redirect lines
    // already queued.
    if (TargetIndex == DefaultTargetIndex) TargetIndex = FDefaultTargetIndex.load();
    Enqueue(TInformationKind::ikInformation, TargetIndex, std::move(Text), MarkupKind);
}

void TReportItemQueue::Error(int32_t TargetIndex, UnicodeString Text)
{
    if (TargetIndex == DefaultTargetIndex) TargetIndex = FDefaultTargetIndex.load();
    Enqueue(TInformationKind::ikError, TargetIndex, std::move(Text), TMarkupKind::mkNormal);
}

Rtl::IPtr<IReportItemIterator> TReportItemQueue::GetIterator(int32_t)
{
    Rtl::Raise<EUnsupported>(SOperationNotSupported);
}

void TReportItemQueue::Enqueue(TInformationKind Kind, int32_t TargetIndex, UnicodeString&& Text, TMarkupKind Markup)
{
    // The text only moves: the queue takes it over, however long it is.
    UnicodeString value(std::move(Text));
    std::unique_lock lock(FCriticalSection);
    // With 16384 lines queued the next caller waits here; with no consumer running it goes on and
    // the queue grows past the limit.
    if (FQueuedCount >= MaxQueuedLines && FConsumerRunning)
        FRoomAvailable.wait(lock, [this] { return FQueuedCount < MaxQueuedLines || !FConsumerRunning; });
    TInformationQueueRecord* rec = FInformationQueueRecordAllocater.New();
    rec->RecValue = std::move(value);
    rec->RecInformationKind = Kind;
    rec->RecTargetIndex = TargetIndex;
    rec->RecMarkupKind = Markup;
    if (FInformationTail) {
        FInformationTail->RecNext = rec;
    } else {
        FInformationHead = rec;
        // Runs before the tail and the counts are updated; a consumer woken here still blocks on
        // the lock in TakeQueue until they are.
        DataAvailable();
    }
    FInformationTail = rec;
    ++FQueuedCount;
    ++FQueuedLines;
}

TInformationQueueRecord* TReportItemQueue::TakeQueue(uint64_t& Taken)
{
    bool full;
    TInformationQueueRecord* head;
    {
        std::lock_guard lock(FCriticalSection);
        // A running total, not the size of this batch: takes of 5 and then 3 lines yield 5 and 8.
        Taken = FQueuedLines;
        head = FInformationHead;
        FInformationHead = FInformationTail = nullptr;
        // Read before the count is reset, since threads wait for room only at a full queue.
        full = FQueuedCount >= MaxQueuedLines;
        FQueuedCount = 0;
    }
    if (full) FRoomAvailable.notify_all();
    return head;
}

void TReportItemQueue::LinesHandedOn(uint64_t Taken)
{
    {
        std::lock_guard lock(FCriticalSection);
        // An older or repeated number must not move the mark back.
        if (Taken <= FHandedOnLines) return;
        FHandedOnLines = Taken;
    }
    FHandedOn.notify_all();
}

void TReportItemQueue::WaitForLinesHandedOn()
{
    std::unique_lock lock(FCriticalSection);
    // Fixed at entry, so lines queued during the wait do not prolong it.
    const uint64_t queued = FQueuedLines;
    FHandedOn.wait(lock, [&] { return FHandedOnLines >= queued || !FConsumerRunning; });
}

void TReportItemQueue::ReleaseRecords(TInformationQueueRecord* Head)
{
    // The texts are freed before the lock is taken, so that reporting
    // threads do not wait for it.
    for (TInformationQueueRecord* rec = Head; rec; rec = rec->RecNext) UnicodeString().swap(rec->RecValue);
    std::lock_guard lock(FCriticalSection);
    while (Head) {
        // Read first, because the record belongs to the allocater again after Release.
        TInformationQueueRecord* next = Head->RecNext;
        FInformationQueueRecordAllocater.Release(Head);
        Head = next;
    }
}

}  // namespace Utils
