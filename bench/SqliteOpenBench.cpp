// Opening and closing a SQLite connection through the ADO objects, again
// and again in one process: the cost of an open must not grow with the
// opens that came before it. Runs 4,000 opens (a statement on each) in
// blocks of 500 and reports the processor time per open of the first block
// and of the last, and their ratio (flat: about 1).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>

#include "Com/ComTypes.h"
#include "Platform/Ado/Ado.h"

namespace {

using namespace Com::TypeLibs;
using Com::OleVariant;
using Rtl::IPtr;
using Rtl::UnicodeString;

constexpr int Block = 500, Blocks = 8;

double ProcessSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void SqliteOpens(benchmark::State& State)
{
    Platform::Ado::RegisterAdoClasses();
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("tl-sqliteopenbench-" + std::to_string(getpid()) + ".sqlite");
    const UnicodeString text = u"Driver=SQLite3;Database=" + Rtl::FromUtf8(file.string());
    double first = 0, last = 0;
    for (auto _ : State) {
        for (int block = 0; block < Blocks; ++block) {
            const double start = ProcessSeconds();
            for (int i = 0; i < Block; ++i) {
                IPtr<_Connection> c = CoConnection::Create();
                c->Open(text, u"", u"", -1);
                OleVariant n;
                c->Execute(u"SELECT 1", n, adCmdText);
                c->Close();
            }
            const double perOpen = (ProcessSeconds() - start) / Block;
            if (block == 0) first = perOpen;
            last = perOpen;
        }
    }
    std::filesystem::remove(file);
    State.counters["first_us_per_open"] = first * 1e6;
    State.counters["last_us_per_open"] = last * 1e6;
    State.counters["last_to_first"] = first > 0 ? last / first : 0;
}
BENCHMARK(SqliteOpens)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
