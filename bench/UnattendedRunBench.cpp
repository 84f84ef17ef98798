// The program itself, run unattended as bench/peers.sh runs it (no display,
// standard output to /dev/null, the report saved): the peak resident size of
// a run reporting N lines of 40 characters above that of the empty program.
// Every line goes to standard output as it is dispatched and is kept for the
// saved report; what else the run holds shows here. The program is the
// `tessaloom` beside this benchmark program; GNU time reads its peak (a
// child's own figure would start from the peak of the process spawning it).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs the program unattended on Script; its peak resident size in KB, or -1
// when it could not run or failed.
int64_t PeakOfRun(const fs::path& Program, const fs::path& Script, const fs::path& Reports)
{
    const std::string peakFile = (Reports.parent_path() / "peak.txt").string();
    const std::string program = Program.string(), script = Script.string(), reports = Reports.string();
    const char* args[] = {"/usr/bin/time", "-f", "%M", "-o", peakFile.c_str(), program.c_str(), script.c_str(),
                          "-Execute", "-CloseOnTerminate", "-ReportPath", reports.c_str(), nullptr};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        if (!v.starts_with("DISPLAY=") && !v.starts_with("WAYLAND_DISPLAY=") && !v.starts_with("QT_QPA_PLATFORM="))
            env.emplace_back(v);
    }
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, const_cast<char**>(args), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    int64_t kb = -1;
    std::ifstream(peakFile) >> kb;
    return kb;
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
    std::string pattern = (fs::temp_directory_path() / "unattendedbenchXXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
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

}  // namespace
