// Recordsets over 100,000 SQLite rows of 10 columns: Open (rows per second
// and the peak of the live heap; a forward-only read-only walk streams, so
// its peak stays flat while a static cursor holds every row), a MoveNext
// loop reading one column through Fields.Item(name).Value and through
// Collect(name) (names are looked up in a hash), and Filter and Sort over
// the rows in memory.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "Com/TypeLibs/Ado.h"
#include "Platform/Ado/Ado.h"
#include "Rtl/Strings.h"

#include "HeapCounting.h"

namespace {

using namespace Com::TypeLibs;
using Com::OleVariant;
using Rtl::IPtr;

// Must equal the bound written as a literal in the recursive insert below, since the reported
// rates multiply by this number.
constexpr int Rows = 100000;

// A database file with table t (id and c1..c9), made once.
const std::string& Database()
{
    // The lambda runs at the first call alone; later calls return the stored connection string.
    // The registration has to come before the first Create.
    static const std::string cs = [] {
        Platform::Ado::RegisterAdoClasses();
        const auto path = std::filesystem::temp_directory_path() / ("tl-rsbench-" + std::to_string(getpid()) + ".sqlite");
        std::filesystem::remove(path);
        IPtr<_Connection> c = CoConnection::Create();
        const std::string text = "Driver=SQLite3;Database=" + path.string();
        c->Open(Rtl::FromUtf8(text), u"", u"", adConnectUnspecified);
        IPtr<_Command> command = CoCommand::Create();
        command->_Set_ActiveConnection(c.get());
        command->Set_CommandType(adCmdText);
        OleVariant affected;
        // One command serves both statements: each call replaces its text and executes it without
        // asking for a recordset.
        const auto run = [&](const char16_t* Sql) {
            command->Set_CommandText(Sql);
            command->Execute(affected, OleVariant::EmptyParam(), adExecuteNoRecords);
        };
        run(u"CREATE TABLE t (id INTEGER PRIMARY KEY, c1 INTEGER, c2 TEXT, c3 REAL, c4 INTEGER, c5 TEXT, c6 INTEGER, "
            u"c7 TEXT, c8 REAL, c9 INTEGER)");
        // The recursion yields i from 1 to 100000 and stops when i < 100000 fails. Row 100 gets c1
        // = 100 % 97 = 3, c2 = 'name 100', c3 = 50.0, c4 = 9, c5 = 'x2' and c9 = 0.
        run(u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
            u"INSERT INTO t SELECT i, i % 97, 'name ' || i, i * 0.5, i % 13, 'x' || (i % 7), i, 'text', i / 3.0, i % 5 FROM n");
        c->Close();
        return text;
    }();
    return cs;
}

IPtr<_Recordset> OpenT(int32_t CursorType, int32_t LockType)
{
    IPtr<_Recordset> rs = CoRecordset::Create();
    // The second argument is a connection string and not a connection object, so the recordset
    // makes its own connection and opening it is part of the call.
    rs->Open(OleVariant(u"SELECT * FROM t"), OleVariant(Rtl::FromUtf8(Database())), CursorType, LockType, adCmdText);
    return rs;
}

void Open(benchmark::State& State, int32_t CursorType)
{
    // Makes the database before the timing starts; otherwise the first iteration would pay for
    // creating and filling it.
    Database();
    int64_t peak = 0;
    for (auto _ : State) {
        const int64_t base = LiveBytes.load();
        // The peak is lowered to what is live now, so the difference taken after the walk is what
        // this recordset added. The recordset goes at the end of the iteration, and the counter
        // reports the last iteration's figure.
        PeakBytes.store(base);
        IPtr<_Recordset> rs = OpenT(CursorType, adLockReadOnly);
        for (; !rs->Get_EOF(); rs->MoveNext()) {
        }
        peak = PeakBytes.load() - base;
    }
    State.SetItemsProcessed(State.iterations() * Rows);
    State.counters["peak_MB"] = static_cast<double>(peak) / (1 << 20);
}
void BM_OpenForwardOnly(benchmark::State& State) { Open(State, adOpenForwardOnly); }
void BM_OpenStatic(benchmark::State& State) { Open(State, adOpenStatic); }

void BM_ReadFieldValue(benchmark::State& State)
{
    IPtr<_Recordset> rs = OpenT(adOpenStatic, adLockReadOnly);
    // The collection is fetched once, so a row costs the lookup by name, the field's Value and the
    // conversion to an integer.
    IPtr<Fields> fields = rs->Get_Fields();
    const OleVariant name(u"c9");
    int64_t sum = 0;
    for (auto _ : State) {
        // MoveFirst rewinds the static cursor, so one recordset serves all iterations. c9 is i %
        // 5, so a pass adds 20,000 * (0 + 1 + 2 + 3 + 4) = 200,000 to the sum.
        for (rs->MoveFirst(); !rs->Get_EOF(); rs->MoveNext()) sum += fields->Get_Item(name)->Get_Value().AsInteger();
    }
    benchmark::DoNotOptimize(sum);
    State.SetItemsProcessed(State.iterations() * Rows);
}

void BM_ReadCollect(benchmark::State& State)
{
    IPtr<_Recordset> rs = OpenT(adOpenStatic, adLockReadOnly);
    const OleVariant name(u"c9");
    int64_t sum = 0;
    for (auto _ : State) {
        // Reads the same column as the benchmark above with one call in place of Get_Item and
        // Get_Value, so the two times can be compared directly.
        for (rs->MoveFirst(); !rs->Get_EOF(); rs->MoveNext()) sum += rs->Get_Collect(name).AsInteger();
    }
    benchmark::DoNotOptimize(sum);
    State.SetItemsProcessed(State.iterations() * Rows);
}

void BM_Filter(benchmark::State& State)
{
    IPtr<_Recordset> rs = OpenT(adOpenStatic, adLockReadOnly);
    for (auto _ : State) {
        // Row 29 passes by the first two conditions (c5 = 'x1', c1 = 29) and row 3 by the last (c4
        // = 3); row 1 has 'x1' but c1 = 1, and is left out.
        rs->Set_Filter(OleVariant(u"c5 LIKE 'x1*' AND c1 > 10 OR c4 = 3"));
        // The count depends on the filter, so asking for it makes sure the matching rows have been
        // found within the timing.
        benchmark::DoNotOptimize(rs->Get_RecordCount());
        // Zero is adFilterNone: all rows are visible again before the next iteration filters them.
        rs->Set_Filter(OleVariant(int32_t{0}));
    }
    State.SetItemsProcessed(State.iterations() * Rows);
}

void BM_Sort(benchmark::State& State)
{
    IPtr<_Recordset> rs = OpenT(adOpenStatic, adLockReadOnly);
    for (auto _ : State) {
        // c1 has 97 distinct values, so about 1,030 rows share each one and the second key c2
        // decides much of the order.
        rs->Set_Sort(u"c1 DESC, c2");
        rs->Set_Sort(u"");
    }
    State.SetItemsProcessed(State.iterations() * Rows);
}

}  // namespace

BENCHMARK(BM_OpenForwardOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenStatic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFieldValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCollect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sort)->Unit(benchmark::kMillisecond);
