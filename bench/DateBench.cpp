// A million date decodes and a million FormatDateTime calls over spread
// instants, against glibc's gmtime_r and strftime on the same instants.
#include <benchmark/benchmark.h>

#include <ctime>

#include "Rtl/DateFormat.h"
#include "Rtl/DateUtils.h"

namespace {

// Calls per iteration, so a time in milliseconds reads directly as nanoseconds per call.
constexpr int Count = 1000000;

// Instants from 1970 on, about 37 hours apart, as date-times and Unix seconds.
Rtl::TDateTime Instant(int i) { return Rtl::UnixDateDelta + i * 1.5437; }
// Days times 86400, cut to whole seconds: i = 2 gives 3.0874 days, or 266751 seconds. The last
// instant falls in the year 6196, which needs a 64-bit time_t.
time_t UnixInstant(int i) { return static_cast<time_t>(i * 1.5437 * 86400); }

}  // namespace

static void BM_MillionDecodes(benchmark::State& state)
{
    for (auto _ : state)
        for (int i = 0; i < Count; ++i) {
            const Rtl::TDateParts p = Rtl::TDateParts::Of(Instant(i));
            benchmark::DoNotOptimize(p);
        }
}
BENCHMARK(BM_MillionDecodes)->Unit(benchmark::kMillisecond);

static void BM_MillionGmtime(benchmark::State& state)
{
    for (auto _ : state)
        for (int i = 0; i < Count; ++i) {
            const time_t t = UnixInstant(i);
            tm fields{};
            // Converts to UTC, so no time zone rules enter the comparison.
            gmtime_r(&t, &fields);
            benchmark::DoNotOptimize(fields);
        }
}
BENCHMARK(BM_MillionGmtime)->Unit(benchmark::kMillisecond);

static void BM_MillionFormatDateTime(benchmark::State& state)
{
    for (auto _ : state)
        for (int i = 0; i < Count; ++i) {
            // In this pattern mm is the month and nn the minutes. Each call produces a new string,
            // whose cost is included, while the strftime loop writes to a buffer on the stack.
            Rtl::UnicodeString s = Rtl::FormatDateTime(u"yyyy-mm-dd hh:nn:ss", Instant(i));
            benchmark::DoNotOptimize(s);
        }
}
BENCHMARK(BM_MillionFormatDateTime)->Unit(benchmark::kMillisecond);

static void BM_MillionStrftime(benchmark::State& state)
{
    for (auto _ : state)
        for (int i = 0; i < Count; ++i) {
            const time_t t = UnixInstant(i);
            tm fields{};
            gmtime_r(&t, &fields);
            // The text takes 19 characters and a terminating zero, since all the years here have
            // four digits.
            char text[32];
            const size_t n = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
            benchmark::DoNotOptimize(n);
            benchmark::DoNotOptimize(text);
        }
}
BENCHMARK(BM_MillionStrftime)->Unit(benchmark::kMillisecond);
