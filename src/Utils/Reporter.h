// The report sink every script report goes through (IMultiTargetReporter),
// the iterator interfaces with which a script reads back the lines of a
// target, and the write-through cache that keeps the lines of one run in
// memory while forwarding each of them to the live reporter.
#pragma once
#include <cstdint>
#include <vector>
#include "Rtl/Interfaces.h"
#include "Utils/SysUtils.h"

namespace Utils {

using Rtl::UnicodeString;

enum class TReportKind : uint8_t { rkInformation, rkError };

// The look of an information line: normal text or a heading of level 1 to 6.
enum class TMarkupKind : uint8_t { mkNormal, mkHeader1, mkHeader2, mkHeader3, mkHeader4, mkHeader5, mkHeader6 };

// Implemented by the caller of IReportItemIterator::Iterate.
struct IIterateReporter : Rtl::IInterface {
    virtual void Information(const UnicodeString& Text, TMarkupKind MarkupKind, bool& Continue) = 0;
    virtual void Error(const UnicodeString& Text, bool& Continue) = 0;
};

struct IReportItemIterator : Rtl::IInterface {
    virtual void Iterate(IIterateReporter* Reporter) = 0;
};

// Lines addressed to a target index; -1 stands for the current default target.
struct IMultiTargetReporter : Rtl::IInterface {
    virtual void BeginReport() = 0;
    virtual void EndReport() = 0;
    // The text is handed over: a reporter that keeps it takes it as it is.
    virtual void Information(int32_t TargetIndex, UnicodeString Text, TMarkupKind MarkupKind) = 0;
    virtual void Error(int32_t TargetIndex, UnicodeString Text) = 0;
    virtual void SetDefaultTarget(int32_t TargetIndex) = 0;
    virtual Rtl::IPtr<IReportItemIterator> GetIterator(int32_t TargetIndex) = 0;
};

inline constexpr int32_t DefaultTargetIndex = -1;

// One block of cached lines: consecutive lines of the same type, target and markup.
struct TMultiTargetReporterCacheRecord {
    static constexpr uint16_t MaxCount = 256;
    int32_t RecTargetIndex = 0;   // resolved, never -1
    TReportKind RecType = TReportKind::rkInformation;
    TMarkupKind RecMarkup = TMarkupKind::mkNormal;
    TMultiTargetReporterCacheRecord* RecNext = nullptr;
    std::vector<UnicodeString> RecValues;   // RecCount() texts
    uint16_t RecCount() const noexcept { return static_cast<uint16_t>(RecValues.size()); }
};

// Not reference counted: its owner frees it.
class TBaseMultiTargetReporterCache : public TOwnedInterfacedObject {
    RTL_CLASS(TBaseMultiTargetReporterCache, TOwnedInterfacedObject)
public:
    class TBaseMultiTargetReporterCacheIterator;

    TBaseMultiTargetReporterCache() = default;
    ~TBaseMultiTargetReporterCache() override;

    virtual void BeginReport() { Clear(); }
    virtual void EndReport() { Clear(); }
    void Clear();

    const TMultiTargetReporterCacheRecord* QueueHead() const noexcept { return FQueueHead; }

protected:
    void AddLine(TReportKind Type, int32_t TargetIndex, const UnicodeString& Text, TMarkupKind Markup);

    TMultiTargetReporterCacheRecord* FQueueHead = nullptr;
    TMultiTargetReporterCacheRecord* FQueueTail = nullptr;
    int32_t FDefaultTargetIndex = 0;
    // Counts clears, so that an iterator notices that its blocks are gone.
    uint64_t FGeneration = 0;
};

class TBaseMultiTargetReporterCache::TBaseMultiTargetReporterCacheIterator : public Rtl::TInterfacedObject,
                                                                              public IReportItemIterator {
    RTL_CLASS(TBaseMultiTargetReporterCacheIterator, Rtl::TInterfacedObject)
    RTL_INTERFACE_PARTS(Rtl::TInterfacedObject)
public:
    TBaseMultiTargetReporterCacheIterator(TBaseMultiTargetReporterCache* ReporterCache, int32_t TargetIndex)
        : FReporterCache(ReporterCache), FTargetIndex(TargetIndex) {}
    void Iterate(IIterateReporter* Reporter) override;

private:
    TBaseMultiTargetReporterCache* FReporterCache;   // not owned
    int32_t FTargetIndex;
};

// Keeps every line of a run and forwards each call to MultiTargetReporter (when set).
class TWriteTroughMultiTargetReporterCache : public TBaseMultiTargetReporterCache, public IMultiTargetReporter {
    RTL_CLASS(TWriteTroughMultiTargetReporterCache, TBaseMultiTargetReporterCache)
    RTL_INTERFACE_PARTS(TBaseMultiTargetReporterCache)
public:
    Rtl::IPtr<IMultiTargetReporter> MultiTargetReporter() const { return FMultiTargetReporter; }
    void SetMultiTargetReporter(Rtl::IPtr<IMultiTargetReporter> Value) { FMultiTargetReporter = std::move(Value); }

    void BeginReport() override;
    void EndReport() override;
    void Information(int32_t TargetIndex, UnicodeString Text, TMarkupKind MarkupKind) override;
    void Error(int32_t TargetIndex, UnicodeString Text) override;
    void SetDefaultTarget(int32_t TargetIndex) override;
    Rtl::IPtr<IReportItemIterator> GetIterator(int32_t TargetIndex) override;

private:
    Rtl::IPtr<IMultiTargetReporter> FMultiTargetReporter;
};

}  // namespace Utils
