// The report queue: the live IMultiTargetReporter as far as taking lines
// goes. Any thread hands it lines, which are appended under a lock to a
// singly linked queue of pooled records; a subclass is told when the queue
// turns non-empty, takes the whole queue at once and shows the lines. While
// a consumer runs, a reporting thread that finds the queue full waits for it
// to take the queue, so that a consumer slower than the script costs time,
// not memory; and a thread may wait until the consumer has handed on every
// line queued so far.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include "Utils/RecordAllocationUtils.h"
#include "Utils/Reporter.h"

namespace Utils {

enum class TInformationKind : uint8_t { ikInformation, ikError };

struct TInformationQueueRecord {
    TInformationKind RecInformationKind = TInformationKind::ikInformation;
    int32_t RecTargetIndex = 0;   // resolved, never -1
    UnicodeString RecValue;
    TMarkupKind RecMarkupKind = TMarkupKind::mkNormal;   // mkNormal for errors
    TInformationQueueRecord* RecNext = nullptr;
};

// Queue records: constructed empty when handed out, their text released
// when they come back.
class TInformationQueueRecordAllocater : public TRecordAllocater {
    RTL_CLASS(TInformationQueueRecordAllocater, TRecordAllocater)
public:
    TInformationQueueRecordAllocater(uint32_t MaxPageSize, TRecordAlignment RecordAlignment)
        : TRecordAllocater(sizeof(TInformationQueueRecord), MaxPageSize, RecordAlignment, TRecordPoolLevel::plGlobal)
    {
    }
    ~TInformationQueueRecordAllocater() override { Clear(); }
    TInformationQueueRecord* New() { return static_cast<TInformationQueueRecord*>(TRecordAllocater::New()); }

protected:
    void InitializeData(void* Data) override { ::new (Data) TInformationQueueRecord{}; }
    void FinalizeData(void* Data, bool) override { static_cast<TInformationQueueRecord*>(Data)->~TInformationQueueRecord(); }
};

class TReportItemQueue : public Rtl::TInterfacedObject, public IMultiTargetReporter {
    RTL_CLASS(TReportItemQueue, Rtl::TInterfacedObject)
    RTL_INTERFACE_PARTS(Rtl::TInterfacedObject)
public:
    TReportItemQueue();
    ~TReportItemQueue() override;

    void BeginReport() override;
    void EndReport() override {}
    void Information(int32_t TargetIndex, UnicodeString Text, TMarkupKind MarkupKind) override;
    void Error(int32_t TargetIndex, UnicodeString Text) override;
    void SetDefaultTarget(int32_t TargetIndex) override { FDefaultTargetIndex.store(TargetIndex); }
    // Lines the queue holds before a reporting thread waits for the consumer.
    static constexpr size_t MaxQueuedLines = 16384;
    // The live queue cannot be read back: raises EUnsupported.
    Rtl::IPtr<IReportItemIterator> GetIterator(int32_t TargetIndex) override;
    // Waits until the consumer has handed on every line queued before the
    // call, or until no consumer runs.
    void WaitForLinesHandedOn();

protected:
    // Called, with the lock held, when the queue turns non-empty. Must not wait
    // for the consumer.
    virtual void DataAvailable() {}
    // Takes the whole queue under the lock; the caller owns the records.
    // Taken: the number of the last line taken, for LinesHandedOn.
    TInformationQueueRecord* TakeQueue(uint64_t& Taken);
    // The consumer is done with the lines up to number Taken (shown,
    // written or dropped).
    void LinesHandedOn(uint64_t Taken);
    // Gives taken records back to the allocater, under the lock.
    void ReleaseRecords(TInformationQueueRecord* Head);
    // Whether a consumer takes the queue on its own, so that a reporting
    // thread may wait for room; called with FCriticalSection held. A
    // consumer that stops calls ConsumerStopped, under the lock, after the
    // flag turns false.
    void SetConsumerRunning(bool Running) { FConsumerRunning = Running; }
    void ConsumerStopped()
    {
        FRoomAvailable.notify_all();
        FHandedOn.notify_all();
    }

    std::mutex FCriticalSection;

private:
    void Enqueue(TInformationKind Kind, int32_t TargetIndex, UnicodeString&& Text, TMarkupKind Markup);

    std::atomic<int32_t> FDefaultTargetIndex{0};
    TInformationQueueRecord* FInformationHead = nullptr;
    TInformationQueueRecord* FInformationTail = nullptr;
    size_t FQueuedCount = 0;                 // under the lock
    bool FConsumerRunning = false;           // under the lock
    uint64_t FQueuedLines = 0;               // lines ever queued, under the lock
    uint64_t FHandedOnLines = 0;             // of those, the first ones handed on, under the lock
    std::condition_variable FRoomAvailable;  // the queue was taken, or its consumer stopped
    std::condition_variable FHandedOn;       // lines were handed on, or the consumer stopped
    TInformationQueueRecordAllocater FInformationQueueRecordAllocater;   // under the lock
};

}  // namespace Utils
