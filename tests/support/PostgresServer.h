// A throwaway PostgreSQL server of the test's own: a cluster made by initdb
// (trust authentication, except for the role PasswordRole over TCP, whose
// password is checked) in a temporary folder, started by pg_ctl on
// 127.0.0.1 on a free port with its socket in that folder, waited for until
// it answers, stopped and removed afterwards. Run as root, the folder
// belongs to the postgres user and the server runs as that user. A test
// that needs it fails, never skips, when it cannot be had (Failure() says
// why). Debian keeps initdb and pg_ctl in the server's versioned bin folder:
// the newest version is taken.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace TestSupport {

class TPostgresServer {
public:
    TPostgresServer() { Start(); }
    TPostgresServer(const TPostgresServer&) = delete;
    TPostgresServer& operator=(const TPostgresServer&) = delete;
    ~TPostgresServer()
    {
        if (FPort != 0) Run({FBin + "/pg_ctl", "-D", FFolder + "/data", "-m", "immediate", "-w", "stop"});
        if (!FFolder.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(FFolder, ec);
        }
    }

    bool Running() const { return FPort != 0; }
    int Port() const { return FPort; }
    const std::string& Failure() const { return FFailure; }
    // For the Unicode ODBC driver.
    std::u16string ConnectionString() const { return ServerString() + u";UID=postgres"; }
    // The same without a user, for one given apart.
    std::u16string ServerString() const
    {
        const std::string s = "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(FPort) +
                              ";Database=postgres";
        return std::u16string(s.begin(), s.end());
    }
    // A role that must give its password (scram-sha-256) once a test has made
    // it ("CREATE ROLE ... LOGIN PASSWORD ..."); every other role is trusted.
    static constexpr const char* PasswordRole = "tl_password";

private:
    void Start()
    {
        if (!FindBin()) return;
        char folder[] = "/tmp/tl-pg-XXXXXX";
        if (!mkdtemp(folder)) return Fail("mkdtemp failed");
        FFolder = folder;
        if (geteuid() == 0) {
            const passwd* pw = getpwnam("postgres");
            if (!pw) return Fail("running as root and there is no postgres user");
            FUid = pw->pw_uid;
            FGid = pw->pw_gid;
            if (chown(folder, FUid, FGid) != 0) return Fail("chown of the server folder failed");
        }
        const std::string data = FFolder + "/data", log = FFolder + "/log";
        if (!Run({FBin + "/initdb", "-D", data, "-A", "trust", "-U", "postgres", "-E", "UTF8", "--locale=C", "--no-sync"}))
            return Fail("initdb failed: " + Slurp(FFolder + "/out"));
        // The first matching line counts: the password role's goes before initdb's.
        const std::string hba = data + "/pg_hba.conf", trusted = Slurp(hba);
        std::ofstream(hba) << "host all " << PasswordRole << " 127.0.0.1/32 scram-sha-256\n" << trusted;
        for (int attempt = 0; attempt < 3 && FPort == 0; ++attempt) {
            const int port = FreePort();
            const std::string options = "-c listen_addresses=127.0.0.1 -p " + std::to_string(port) + " -k " + FFolder +
                                        " -c fsync=off -c max_connections=20";
            if (Run({FBin + "/pg_ctl", "-D", data, "-o", options, "-l", log, "-w", "-t", "60", "start"}))
                FPort = port;
        }
        if (FPort == 0) Fail("the server did not start: " + Slurp(log));
    }

    bool FindBin()
    {
        std::vector<std::pair<int, std::string>> versions;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
            const std::string name = entry.path().filename().string();
            if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit) &&
                std::filesystem::exists(entry.path() / "bin" / "pg_ctl"))
                versions.emplace_back(std::stoi(name), (entry.path() / "bin").string());
        }
        if (versions.empty()) {
            Fail("no PostgreSQL server under /usr/lib/postgresql");
            return false;
        }
        std::sort(versions.rbegin(), versions.rend());
        FBin = versions.front().second;
        return true;
    }

    static int FreePort()
    {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        int port = 0;
        if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port = ntohs(a.sin_port);
        if (s >= 0) close(s);
        return port;
    }

    // Runs Args as the server's user, output to the folder's "out" file.
    bool Run(const std::vector<std::string>& Args)
    {
        std::vector<char*> argv;
        for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const std::string out = FFolder + "/out";
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            if (FUid != 0) {
                if (setgroups(0, nullptr) != 0 || setgid(FGid) != 0 || setuid(FUid) != 0) _exit(126);
                if (fd >= 0) fchown(fd, FUid, FGid);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    static std::string Slurp(const std::string& Path)
    {
        std::ifstream in(Path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void Fail(const std::string& Why) { FFailure = Why; }

    std::string FBin, FFolder, FFailure;
    uid_t FUid = 0;
    gid_t FGid = 0;
    int FPort = 0;
};

}  // namespace TestSupport
