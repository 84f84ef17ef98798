// Report lines of mixed markup through the queue, the dispatch thread and
// the RTF encoder to a page that only counts: lines per second. And what a
// long run's lines cost: 600,000 lines of 40 characters, the page refreshed
// from a GUI thread as refreshes are posted, or only at the end (a page that
// lags), then the report saved; the peak of operator new's heap per line.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "HeapCounting.h"
#include "Utils/RichEditMultiTargetReporter.h"
#include "support/RefreshThread.h"

namespace {

class TCountingPage : public Utils::IReportPage {
public:
    size_t Bytes = 0;
    void ClearPage() override {}
    void AppendChunk(std::string_view Rtf, std::span<const Utils::TReportLine>) override { Bytes += Rtf.size(); }
};

void BM_ReportLines(benchmark::State& state)
{
    const int lines = static_cast<int>(state.range(0));
    Rtl::IPtr<Utils::TMultiTargetRTFEncodingReporter> r(new Utils::TMultiTargetRTFEncodingReporter);
    TCountingPage pages[2];
    r->AddReportTarget(&pages[0]);
    r->AddReportTarget(&pages[1]);
    const Rtl::UnicodeString text = u"Processed {item} in C:\\work \u00e9t\u00e9 \u20ac 12345";
    for (auto _ : state) {
        r->BeginReport();
        for (int i = 0; i < lines; ++i) {
            if (i % 10 == 9)
                r->Error(i & 1, text);
            else
                r->Information(i & 1, text, static_cast<Utils::TMarkupKind>(i % 7));
        }
        r->EndReport();
        r->HandleRefreshMessage();
    }
    state.SetItemsProcessed(state.iterations() * lines);
    benchmark::DoNotOptimize(pages[0].Bytes);
}

void BM_ReportLinesMemory(benchmark::State& state)
{
    constexpr int Lines = 600000;
    const bool lagging = state.range(0) != 0;
    const Rtl::UnicodeString text = u"Line 000001 of the report, forty chars..";
    int64_t peak = 0;
    for (auto _ : state) {
        Rtl::IPtr<Utils::TMultiTargetRTFEncodingReporter> r(new Utils::TMultiTargetRTFEncodingReporter);
        TCountingPage page;
        r->AddReportTarget(&page);
        TestSupport::TRefreshThread gui(*r, lagging);
        const int64_t before = LiveBytes.load();
        PeakBytes.store(before);
        r->BeginReport();
        for (int i = 0; i < Lines; ++i) r->Information(0, text, Utils::TMarkupKind::mkNormal);
        r->EndReport();
        gui.Stop();
        r->HandleRefreshMessage();
        size_t saved = 0;
        r->GetBuffer(0)->WriteReportRTF([&](std::string_view Piece) { saved += Piece.size(); });
        benchmark::DoNotOptimize(saved);
        peak = std::max(peak, PeakBytes.load() - before);
    }
    state.counters["B/line"] = double(peak) / Lines;
    state.counters["beyond text B/line"] = double(peak) / Lines - double(text.size());
    state.SetLabel(lagging ? "page refreshed at the end" : "page refreshed as posted");
}

}  // namespace

BENCHMARK(BM_ReportLines)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportLinesMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
