// The report queue: the live IMultiTargetReporter as far as taking lines
// goes. Any thread hands it lines, which are appended under a lock to a
// singly linked queue; a subclass is told when the queue turns non-empty,
// takes the whole queue at once and shows the lines.
#pragma once
#include <atomic>
#include <mutex>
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

class TReportItemQueue : public Rtl::TInterfacedObject, public IMultiTargetReporter {
    RTL_CLASS(TReportItemQueue, Rtl::TInterfacedObject)
public:
    TReportItemQueue() = default;
    ~TReportItemQueue() override;

    void BeginReport() override;
    void EndReport() override {}
    void Information(int32_t TargetIndex, const UnicodeString& Text, TMarkupKind MarkupKind) override;
    void Error(int32_t TargetIndex, const UnicodeString& Text) override;
    void SetDefaultTarget(int32_t TargetIndex) override { FDefaultTargetIndex.store(TargetIndex); }
    // The live queue cannot be read back: raises EUnsupported.
    Rtl::IPtr<IReportItemIterator> GetIterator(int32_t TargetIndex) override;

protected:
    // Called, with the lock held, when the queue turns non-empty. Must not wait
    // for the consumer.
    virtual void DataAvailable() {}
    // Takes the whole queue under the lock; the caller owns the records.
    TInformationQueueRecord* TakeQueue();
    // Gives taken records back (frees the chain).
    void ReleaseRecords(TInformationQueueRecord* Head);

    std::mutex FCriticalSection;

private:
    void Enqueue(TInformationKind Kind, int32_t TargetIndex, const UnicodeString& Text, TMarkupKind Markup);

    std::atomic<int32_t> FDefaultTargetIndex{0};
    TInformationQueueRecord* FInformationHead = nullptr;
    TInformationQueueRecord* FInformationTail = nullptr;
};

}  // namespace Utils
