// 10,000 executions of a parameterised insert on SQLite through the
// bindings: one compiled statement "Rs := Cm.Execute(N, EmptyParam, ...)"
// run over a command with two parameters, prepared once or prepared by the
// driver at every execution. Statements per second for each; the database
// is a file, the inserts run inside one transaction per batch.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "CodeEval/CodeParser.h"
#include "CodeUnits/UnitsRegistration.h"
#include "IdentReg/AdoTypes.h"
#include "IdentReg/IdentifierRegister.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Platform/Ado/Ado.h"
#include "Rtl/Strings.h"
#include "Utils/VarRecConversions.h"

namespace {

using Rtl::IPtr;
using Rtl::UnicodeString;
using namespace Utils;

// Inserts per transaction. The rate counts this many items an iteration, so 3 iterations report
// 30,000 statements.
constexpr int Statements = 10000;

// A register with the library and the script variables Conn, Cm, Rs and N.
struct TScript {
    IdentReg::TIdentifierRegister Register{nullptr};
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration Cache;
    TResultCache Caches[4]{};
    // The register is given the address of each slot and reaches the value through it, so slots
    // and caches must stay where they are as long as compiled code runs.
    PResultCache Slots[4];
    std::filesystem::path File;

    explicit TScript(bool Prepared)
    {
        Platform::Ado::RegisterAdoClasses();
        Register.SetSTR(&Cache);
        CodeUnits::RegisterCodeUnits(Register, Cache);
        using namespace IdentReg;
        // The position in this list ties a name to its cache: Conn uses Caches[0], Cm Caches[1],
        // Rs Caches[2] and N Caches[3]. N is added with a null type record.
        const std::pair<const char16_t*, void*> vars[4] = {
            {u"Conn", Cache.GetCustomConnection(&TypeInfo_Connection)},
            {u"Cm", Cache.GetCustomCommand(&TypeInfo_Command)},
            {u"Rs", Cache.GetCustomRecordset(&TypeInfo_Recordset)},
            {u"N", nullptr}};
        for (size_t k = 0; k < 4; ++k) {
            Slots[k] = &Caches[k];
            Register.AddLocal(vars[k].first, &Slots[k], static_cast<PRegistrationBaseRecord>(vars[k].second),
                              TProviderResults{sOk, sNoValue});
        }
        // The process id keeps two benchmarks running at once on different files. A leftover file
        // of the same name is removed first, because CREATE TABLE fails when t is already there.
        File = std::filesystem::temp_directory_path() / ("tl-adocommandbench-" + std::to_string(getpid()) + ".sqlite");
        std::filesystem::remove(File);
        Run(u"Conn := CoConnection.Create");
        Run(u"Conn.Open('Driver=SQLite3;Database=" + Rtl::FromUtf8(File.string()) + u"', '', '', adConnectUnspecified)");
        Run(u"Rs := Conn.Execute('CREATE TABLE t (id INTEGER, name VARCHAR(20))', N, adCmdText)");
        Run(u"Cm := CoCommand.Create");
        Run(u"Cm.Set_ActiveConnection(Conn)");
        Run(u"Cm.CommandText := 'INSERT INTO t (id, name) VALUES (?, ?)'");
        Run(Prepared ? u"Cm.Prepared := True" : u"Cm.Prepared := False");
        // Parameters bind by position, so id must be appended before name to match the two
        // question marks. Their values stay 7 and 'a star' throughout; id has no unique
        // constraint, so the repeated rows are accepted.
        Run(u"Cm.Parameters.Append(Cm.CreateParameter('id', adInteger, adParamInput, 0, 7))");
        Run(u"Cm.Parameters.Append(Cm.CreateParameter('name', adVarWChar, adParamInput, 20, 'a star'))");
    }
    ~TScript()
    {
        // Clearing the caches drops the script's references to the recordset, command and
        // connection before their file is removed.
        for (auto& c : Caches) ClearResultCache(c);
        std::filesystem::remove(File);
    }
    IPtr<IProcessItem> Compile(const UnicodeString& Text)
    {
        return Register.GetEvaluatedCode(Text, CodeEval::grStatement, CodeEval::esExecute)->GetProcessItem(false);
    }
    void Run(const UnicodeString& Text) { Compile(Text)->Execute(); }
};

void Insert(benchmark::State& State, bool Prepared)
{
    TScript script(Prepared);
    // All three statements are compiled before the loop, so the timing holds their execution and
    // no parsing. EmptyParam passes no values, which leaves those of the appended parameters in
    // force.
    IPtr<IProcessItem> execute = script.Compile(u"Rs := Cm.Execute(N, EmptyParam, adCmdText + adExecuteNoRecords)");
    IPtr<IProcessItem> begin = script.Compile(u"Conn.BeginTrans");
    IPtr<IProcessItem> commit = script.Compile(u"Conn.CommitTrans");
    for (auto _ : State) {
        // Outside a transaction SQLite commits each insert on its own, and that disk work would
        // hide the cost of the call. The begin and the commit are timed too, and the rows stay, so
        // the table grows by 10,000 an iteration.
        begin->Execute();
        for (int i = 0; i < Statements; ++i) execute->Execute();
        commit->Execute();
    }
    State.SetItemsProcessed(State.iterations() * Statements);
}

void BM_InsertPrepared(benchmark::State& State) { Insert(State, true); }
void BM_InsertNotPrepared(benchmark::State& State) { Insert(State, false); }

}  // namespace

BENCHMARK(BM_InsertPrepared)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertNotPrepared)->Unit(benchmark::kMillisecond);
