// A Recordset.Iterate script reading five fields of 100,000 SQLite rows
// with Field.GetValue, by index and by name, against a bare ODBC loop
// (SQLFetch and SQLGetData) over the same query; rows per second for each,
// measured in one run. The forward-only walk also reports the peak of the
// program's live heap while it runs, over 10,000 and 100,000 rows: it
// streams, so the peak does not grow with the row count. Rows per CPU
// second of the whole process compare the two on a busy machine.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "CodeUnits/UnitsRegistration.h"
#include "Com/TypeLibs/Ado.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Platform/Ado/Ado.h"
#include "Quorl/Loaders/ProgramLoaderParts.h"
#include "Quorl/ProcessThread.h"
#include "Quorl/ScriptLoader.h"
#include "Rtl/Strings.h"

#include "HeapCounting.h"

namespace {

// The CPU seconds of the whole process, every thread included: the script
// runs on a thread of its own, and a loaded machine distorts real time.
double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

using namespace Com::TypeLibs;
using Com::OleVariant;
using Rtl::IPtr;
using Rtl::UnicodeString;

constexpr int64_t Rows = 100000;
const char* const Query = "SELECT a, b, c, d, e FROM t ORDER BY a";

// The database: five columns of 100,000 rows, made once and removed at exit.
struct TDatabase {
    std::filesystem::path Path;
    TDatabase()
    {
        Path = std::filesystem::temp_directory_path() / ("tl-rsbench-" + std::to_string(getpid()) + ".sqlite");
        Platform::Ado::RegisterAdoClasses();
        IPtr<_Connection> c = CoConnection::Create();
        c->Open(ConnectionString(), u"", u"", -1);
        for (const char16_t* sql :
             {u"CREATE TABLE t (a INTEGER, b INTEGER, c REAL, d TEXT, e TEXT)",
              u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
              u"INSERT INTO t SELECT i, i * 2, i * 0.5, 'name ' || i, 'row' FROM n"}) {
            IPtr<_Command> command = CoCommand::Create();
            command->_Set_ActiveConnection(c.get());
            command->Set_CommandText(sql);
            OleVariant n;
            command->Execute(n, OleVariant::EmptyParam(), adExecuteNoRecords);
        }
    }
    ~TDatabase() { std::filesystem::remove(Path); }
    UnicodeString ConnectionString() const { return Rtl::FromUtf8("Driver=SQLite3;Database=" + Path.string()); }
};

const TDatabase& Database()
{
    static const TDatabase database;
    return database;
}

// The script over Limit rows; Fields are the five field attributes.
std::string Script(int64_t Limit, const char* const (&Fields)[5])
{
    std::string s = "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling' "
                    "xmlns:a='urn:schemas-qel-quorling-ado'><Variables>";
    for (int i = 0; i < 5; ++i) s += "<Variable Identifier='V" + std::to_string(i) + "' Type='Variant'/>";
    s += "</Variables><Block><a:Connection.OpenBlock ConnectionString=\"'" + Rtl::ToUtf8(Database().ConnectionString()) +
         "'\"><a:Command.CreateBlock CommandText=\"'" + Query + " LIMIT " + std::to_string(Limit) +
         "'\" CommandType='1'><a:Recordset.OpenBlock><a:Recordset.Iterate>";
    for (int i = 0; i < 5; ++i) s += "<a:Field.GetValue " + std::string(Fields[i]) + " Identifier='V" + std::to_string(i) + "'/>";
    return s + "</a:Recordset.Iterate></a:Recordset.OpenBlock></a:Command.CreateBlock></a:Connection.OpenBlock>"
               "</Block></p:Program>";
}

void RunScript(benchmark::State& State, const char* const (&Fields)[5])
{
    const int64_t limit = State.range(0);
    const std::filesystem::path script = Database().Path.string() + ".xml";
    std::ofstream(script) << Script(limit, Fields);
    loaderparts::TProgramLoaderParts parts;
    parts.Start(nullptr, [](IdentReg::TIdentifierRegister& Register, IdentReg::TStructuredTypeIdentifierRegistration& Types) {
        CodeUnits::RegisterCodeUnits(Register, Types);
    });
    int64_t peak = 0;
    double cpu = 0;
    for (auto _ : State) {
        parts.Loader->Load(Rtl::FromUtf8(script.string()), Rtl::FromUtf8(script.parent_path().string()), parts.Output);
        const int64_t base = LiveBytes.load();
        PeakBytes.store(base);
        const double started = ProcessCpuSeconds();
        Quorl::TProcessThread thread(false, parts.Output.RecProgram);
        if (!thread.WaitFor(600000) || thread.FatalExceptionObject()) {
            State.SkipWithError("the walk failed");
            break;
        }
        cpu += ProcessCpuSeconds() - started;
        peak = std::max(peak, PeakBytes.load() - base);
        parts.Output = {};
    }
    parts.Stop();
    std::filesystem::remove(script);
    State.SetItemsProcessed(State.iterations() * limit);
    State.counters["peak_kB"] = static_cast<double>(peak) / 1024.0;
    State.counters["rows_per_cpu_s"] = cpu > 0 ? static_cast<double>(State.iterations() * limit) / cpu : 0;
}

constexpr const char* ByIndex[5] = {"Index='0'", "Index='1'", "Index='2'", "Index='3'", "Index='4'"};
constexpr const char* ByName[5] = {"Name='a'", "Name='b'", "Name='c'", "Name='d'", "Name='e'"};

void BM_IterateGetValueByIndex(benchmark::State& State) { RunScript(State, ByIndex); }
BENCHMARK(BM_IterateGetValueByIndex)->Arg(10000)->Arg(Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IterateGetValueByName(benchmark::State& State) { RunScript(State, ByName); }
BENCHMARK(BM_IterateGetValueByName)->Arg(Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same query read with SQLFetch and SQLGetData, as the layer reads it:
// integers, a double and wide text.
void BM_BareOdbcFetchGetData(benchmark::State& State)
{
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::string cs = Rtl::ToUtf8(Database().ConnectionString());
    if (!SQL_SUCCEEDED(SQLDriverConnectA(dbc, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()), SQL_NTS, nullptr, 0, nullptr,
                                         SQL_DRIVER_NOPROMPT))) {
        State.SkipWithError("no connection");
        return;
    }
    int64_t rows = 0;
    const double started = ProcessCpuSeconds();
    for (auto _ : State) {
        SQLHSTMT stmt = nullptr;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        SQLExecDirectA(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(Query)), SQL_NTS);
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
            SQLINTEGER a = 0, b = 0;
            double c = 0;
            SQLWCHAR d[256], e[256];
            SQLLEN indicator = 0;
            SQLGetData(stmt, 1, SQL_C_SLONG, &a, sizeof a, &indicator);
            SQLGetData(stmt, 2, SQL_C_SLONG, &b, sizeof b, &indicator);
            SQLGetData(stmt, 3, SQL_C_DOUBLE, &c, sizeof c, &indicator);
            SQLGetData(stmt, 4, SQL_C_WCHAR, d, sizeof d, &indicator);
            SQLGetData(stmt, 5, SQL_C_WCHAR, e, sizeof e, &indicator);
            benchmark::DoNotOptimize(a + b + c + d[0] + e[0]);
            ++rows;
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    const double cpu = ProcessCpuSeconds() - started;
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    State.SetItemsProcessed(rows);
    State.counters["rows_per_cpu_s"] = cpu > 0 ? static_cast<double>(rows) / cpu : 0;
}
BENCHMARK(BM_BareOdbcFetchGetData)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
