// An Xvfb of the test's own. The server is started and the test waits until
// the display answers a connection; a test that needs it fails, never skips,
// when it cannot be had (Failure() says why). A server that does not start or
// answer is replaced, on another display number.
#pragma once
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <utility>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

extern char** environ;

namespace TestSupport {

class TXvfb {
public:
    // Screen: width x height x depth of its one screen.
    explicit TXvfb(std::string Screen = "640x480x24") : FScreen(std::move(Screen))
    {
        for (int attempt = 0; attempt < 5 && FDisplay.empty(); ++attempt) Start(NextNumber());
    }
    ~TXvfb() { Stop(); }
    TXvfb(const TXvfb&) = delete;
    TXvfb& operator=(const TXvfb&) = delete;

    // Empty until the server answers.
    const std::string& Display() const { return FDisplay; }
    // Why each attempt failed, when Display() is empty.
    const std::string& Failure() const { return FFailure; }

private:
    static constexpr auto StartPatience = std::chrono::seconds(30);
    static constexpr auto AnswerPatience = std::chrono::seconds(20);

    // Display numbers far from the usual ones, and different per process:
    // servers choosing a free number by themselves at the same moment may
    // both take the same one. A process never asks for one number twice: a
    // connection still open on a stopped server would take a later server
    // by the same name for its own.
    static int NextNumber()
    {
        static std::atomic<int> serial{0};
        return 200 + (getpid() * 7 + serial++ * 131) % 700;
    }
    void Start(int Number)
    {
        const std::string display = ":" + std::to_string(Number);
        int fds[2];
        if (pipe(fds) != 0) return Fail(display, std::string("pipe: ") + std::strerror(errno));
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0", FScreen.c_str(),
                              "-nolisten", "tcp", "-noreset", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int failed = posix_spawnp(&FPid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (failed) {
            FPid = 0;
            close(fds[0]);
            return Fail(display, std::string("cannot start Xvfb: ") + std::strerror(failed));
        }
        // The server writes its display number once it listens.
        std::string number;
        const auto startBy = std::chrono::steady_clock::now() + StartPatience;
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < startBy) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 200) != 1) continue;
            char buffer[16];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;   // the server ended
            number.append(buffer, size_t(n));
        }
        close(fds[0]);
        if (number.empty()) {
            Stop();
            return Fail(display, "Xvfb ended or gave no display number");
        }
        const std::string candidate = ":" + std::to_string(std::atoi(number.c_str()));
        // Then it must take connections.
        const auto answerBy = std::chrono::steady_clock::now() + AnswerPatience;
        for (;;) {
            xcb_connection_t* probe = xcb_connect(candidate.c_str(), nullptr);
            const bool answers = !xcb_connection_has_error(probe);
            xcb_disconnect(probe);
            if (answers) {
                FDisplay = candidate;
                return;
            }
            if (std::chrono::steady_clock::now() >= answerBy) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        Stop();
        Fail(candidate, "the display does not answer");
    }
    void Fail(const std::string& Display, const std::string& Why) { FFailure += Display + ": " + Why + "; "; }
    void Stop()
    {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
        FPid = 0;
    }

    std::string FScreen;
    pid_t FPid = 0;
    std::string FDisplay;
    std::string FFailure;
};

// Sets DISPLAY (unsets it for an empty name) and puts the old value back.
class TDisplayVariable {
public:
    explicit TDisplayVariable(const std::string& Name)
    {
        if (const char* old = std::getenv("DISPLAY")) FOld = old;
        Name.empty() ? unsetenv("DISPLAY") : setenv("DISPLAY", Name.c_str(), 1);
    }
    ~TDisplayVariable() { FOld ? setenv("DISPLAY", FOld->c_str(), 1) : unsetenv("DISPLAY"); }

private:
    std::optional<std::string> FOld;
};

// One server for the tests of a process that need none of their own; it
// ends with the process. A test that stops its own server takes another
// display number while this one lives.
inline TXvfb& SharedXvfb()
{
    static TXvfb xvfb;
    return xvfb;
}

}  // namespace TestSupport
