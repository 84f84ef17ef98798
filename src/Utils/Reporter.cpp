// The write-through report cache and its iterator. Blocks are never
// rewritten once another block follows them and only the tail block grows,
// so an iteration walks exactly the lines the cache held when it began,
// in order, while its own callbacks report more.
#include "Utils/Reporter.h"

namespace Utils {

TBaseMultiTargetReporterCache::~TBaseMultiTargetReporterCache()
{
    Clear();
}

void TBaseMultiTargetReporterCache::Clear()
{
    // Iterative, so that a long chain of one-line blocks cannot exhaust the stack.
    TMultiTargetReporterCacheRecord* block = FQueueHead;
    while (block) {
        TMultiTargetReporterCacheRecord* next = block->RecNext;
        delete block;
        block = next;
    }
    FQueueHead = FQueueTail = nullptr;
    FDefaultTargetIndex = 0;
    ++FGeneration;
}

void TBaseMultiTargetReporterCache::AddLine(TReportKind Type, int32_t TargetIndex, const UnicodeString& Text,
                                            TMarkupKind Markup)
{
    if (TargetIndex == DefaultTargetIndex) TargetIndex = FDefaultTargetIndex;
    TMultiTargetReporterCacheRecord* tail = FQueueTail;
    if (tail && tail->RecCount() < TMultiTargetReporterCacheRecord::MaxCount && tail->RecType == Type &&
        tail->RecTargetIndex == TargetIndex && tail->RecMarkup == Markup) {
        tail->RecValues.push_back(Text);
        return;
    }
    // A different run or a full block: a new block follows; the old one stays as it is.
    auto* block = new TMultiTargetReporterCacheRecord;
    block->RecTargetIndex = TargetIndex;
    block->RecType = Type;
    block->RecMarkup = Markup;
    block->RecValues.push_back(Text);
    if (tail)
        tail->RecNext = block;
    else
        FQueueHead = block;
    FQueueTail = block;
}

void TBaseMultiTargetReporterCache::TBaseMultiTargetReporterCacheIterator::Iterate(IIterateReporter* Reporter)
{
    if (!Reporter) return;
    TBaseMultiTargetReporterCache* cache = FReporterCache;
    const uint64_t generation = cache->FGeneration;
    // The end as it is now: a block that copies each line into the target it
    // walks must end once the lines that were there are done.
    const TMultiTargetReporterCacheRecord* const last = cache->FQueueTail;
    const size_t lastCount = last ? last->RecValues.size() : 0;
    bool Continue = true;
    for (const TMultiTargetReporterCacheRecord* block = cache->FQueueHead; block;
         block = block == last ? nullptr : block->RecNext) {
        if (block->RecTargetIndex != FTargetIndex) continue;
        const size_t count = block == last ? lastCount : block->RecValues.size();
        // The text is copied because the callback may add lines to this very block.
        for (size_t i = 0; i < count; ++i) {
            UnicodeString text = block->RecValues[i];
            if (block->RecType == TReportKind::rkInformation)
                Reporter->Information(text, block->RecMarkup, Continue);
            else
                Reporter->Error(text, Continue);
            // A callback that ended the run has freed the blocks: stop.
            if (!Continue || cache->FGeneration != generation) return;
        }
    }
}

void TWriteTroughMultiTargetReporterCache::BeginReport()
{
    if (FMultiTargetReporter) FMultiTargetReporter->BeginReport();
}

void TWriteTroughMultiTargetReporterCache::EndReport()
{
    if (FMultiTargetReporter) FMultiTargetReporter->EndReport();
    Clear();
}

void TWriteTroughMultiTargetReporterCache::Information(int32_t TargetIndex, UnicodeString Text, TMarkupKind MarkupKind)
{
    AddLine(TReportKind::rkInformation, TargetIndex, Text, MarkupKind);
    if (FMultiTargetReporter) FMultiTargetReporter->Information(TargetIndex, std::move(Text), MarkupKind);
}

void TWriteTroughMultiTargetReporterCache::Error(int32_t TargetIndex, UnicodeString Text)
{
    AddLine(TReportKind::rkError, TargetIndex, Text, TMarkupKind::mkNormal);
    if (FMultiTargetReporter) FMultiTargetReporter->Error(TargetIndex, std::move(Text));
}

void TWriteTroughMultiTargetReporterCache::SetDefaultTarget(int32_t TargetIndex)
{
    FDefaultTargetIndex = TargetIndex;
    if (FMultiTargetReporter) FMultiTargetReporter->SetDefaultTarget(TargetIndex);
}

Rtl::IPtr<IReportItemIterator> TWriteTroughMultiTargetReporterCache::GetIterator(int32_t TargetIndex)
{
    return Rtl::IPtr<IReportItemIterator>(new TBaseMultiTargetReporterCacheIterator(this, TargetIndex));
}

}  // namespace Utils
