// The program itself, run unattended as bench/peers.sh runs it (no display,
// standard output to /dev/null, the report saved): the peak resident size of
// a run reporting N lines of 40 characters above that of the empty program,
// and the page faults and CPU time of the whole process of the empty program
// and of a program of one report line.
// Every line goes to standard output as it is dispatched and is kept for the
// saved report; what else the run holds shows here. The program is the
// `tessaloom` beside this benchmark program; GNU time reads its peak (a
// child's own figure would start from the peak of the process spawning it).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kOpen =
    "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling'"
    " xmlns:r='urn:schemas-qel-quorling-report'>\n";

fs::path ProgramBesideThis()
{
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path() / "tessaloom";
}

// The environment without a display.
std::vector<std::string> EnvironmentWithoutDisplay()
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        if (!v.starts_with("DISPLAY=") && !v.starts_with("WAYLAND_DISPLAY=") && !v.starts_with("QT_QPA_PLATFORM="))
            env.emplace_back(v);
    }
    return env;
}

// Runs Args (a full path first) with standard output to /dev/null and waits;
// false unless it ran and exited with status 0. Usage gets the child's.
bool RunQuietly(const std::vector<std::string>& Args, rusage* Usage = nullptr)
{
    std::vector<char*> argv;
    for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env = EnvironmentWithoutDisplay();
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    if (Usage) *Usage = usage;
    return true;
}

std::vector<std::string> UnattendedArgs(const fs::path& Script, const fs::path& Reports)
{
    return {Script.string(), "-Execute", "-CloseOnTerminate", "-ReportPath", Reports.string()};
}

// Runs the program unattended on Script; its peak resident size in KB, or -1
// when it could not run or failed.
int64_t PeakOfRun(const fs::path& Program, const fs::path& Script, const fs::path& Reports)
{
    const std::string peakFile = (Reports.parent_path() / "peak.txt").string();
    std::vector<std::string> args = {"/usr/bin/time", "-f", "%M", "-o", peakFile, Program.string()};
    for (auto& a : UnattendedArgs(Script, Reports)) args.push_back(std::move(a));
    if (!RunQuietly(args)) return -1;
    int64_t kb = -1;
    std::ifstream(peakFile) >> kb;
    return kb;
}

fs::path MakeTempDir()
{
    std::string pattern = (fs::temp_directory_path() / "unattendedbenchXXXXXX").string();
    return ::mkdtemp(pattern.data());
}

double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    const size_t n = Values.size();
    return n % 2 ? Values[n / 2] : (Values[n / 2 - 1] + Values[n / 2]) / 2;
}

// Lines of the saved report: its "\par" ends.
size_t ReportLines(const fs::path& Rtf)
{
    std::ifstream in(Rtf, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t n = 0;
    for (size_t at = text.find("\\par\r\n"); at != std::string::npos; at = text.find("\\par\r\n", at + 1)) ++n;
    return n;
}

void BM_UnattendedReportPeak(benchmark::State& State)
{
    const int64_t lines = State.range(0);
    const fs::path program = ProgramBesideThis();
    if (::access(program.c_str(), X_OK) != 0 || ::access("/usr/bin/time", X_OK) != 0) {
        State.SkipWithError("needs the program beside this one and GNU time (/usr/bin/time)");
        return;
    }
    const fs::path dir = MakeTempDir();
    std::ofstream(dir / "empty.xml") << kOpen << "<Block/>\n</p:Program>\n";
    std::ofstream(dir / "report.xml") << kOpen << "<Block>\n<ForLoop Indexer='i' From='1' To='" << lines
                                      << "'><r:Reporter.Information Text=\"Format('Line %.6d of the report, forty "
                                         "chars..', i)\"/></ForLoop>\n</Block>\n</p:Program>\n";
    int64_t empty = -1, peak = 0;
    for (auto _ : State) {
        empty = PeakOfRun(program, dir / "empty.xml", dir / "out");
        const int64_t kb = PeakOfRun(program, dir / "report.xml", dir / "out");
        if (empty < 0 || kb < 0 || ReportLines(dir / "out" / "Standard.rtf") != size_t(lines)) {
            State.SkipWithError("the program failed or its report is wrong");
            break;
        }
        peak = std::max(peak, kb);
    }
    fs::remove_all(dir);
    State.counters["peak_mb"] = double(peak) / 1024;
    State.counters["above_empty_mb"] = double(peak - empty) / 1024;
}
BENCHMARK(BM_UnattendedReportPeak)->Arg(600000)->Unit(benchmark::kMillisecond)->Iterations(1);

// A program's whole process, from exec to exit (the dynamic loader, the
// registration of the built-in names, the load, the run and the saved
// report): medians of its minor page faults and its CPU time over the
// iterations. Pin it to one core (taskset) for figures worth comparing.
void ProgramProcess(benchmark::State& State, const std::string& Body)
{
    const fs::path program = ProgramBesideThis();
    if (::access(program.c_str(), X_OK) != 0) {
        State.SkipWithError("needs the program beside this one");
        return;
    }
    const fs::path dir = MakeTempDir();
    std::ofstream(dir / "program.xml") << kOpen << Body << "</p:Program>\n";
    std::vector<std::string> args = {program.string()};
    for (auto& a : UnattendedArgs(dir / "program.xml", dir / "out")) args.push_back(std::move(a));
    std::vector<double> faults, cpuMs;
    for (auto _ : State) {
        rusage usage{};
        fs::remove_all(dir / "out");
        if (!RunQuietly(args, &usage) || !fs::exists(dir / "out" / "Standard.rtf")) {
            State.SkipWithError("the program failed or saved no report");
            break;
        }
        faults.push_back(double(usage.ru_minflt + usage.ru_majflt));
        cpuMs.push_back(double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3);
    }
    fs::remove_all(dir);
    if (faults.empty()) return;
    State.counters["page_faults"] = Median(faults);
    State.counters["cpu_ms"] = Median(cpuMs);
}

// The empty program.
void BM_EmptyProgramProcess(benchmark::State& State) { ProgramProcess(State, "<Block/>\n"); }
BENCHMARK(BM_EmptyProgramProcess)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

// The smallest real program: one report line, whose text is an expression.
void BM_OneLineProgramProcess(benchmark::State& State)
{
    ProgramProcess(State, "<Block>\n<r:Reporter.Information Text=\"'ok'\"/>\n</Block>\n");
}
BENCHMARK(BM_OneLineProgramProcess)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

}  // namespace
