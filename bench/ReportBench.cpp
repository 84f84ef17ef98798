// Report lines of mixed markup through the queue, the dispatch thread and
// the RTF encoder to a page that only counts: lines per second.
#include <benchmark/benchmark.h>
#include "Utils/RichEditMultiTargetReporter.h"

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

}  // namespace

BENCHMARK(BM_ReportLines)->Arg(100000)->Unit(benchmark::kMillisecond);
