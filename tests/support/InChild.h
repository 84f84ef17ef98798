// Runs a piece of a test in a forked child, for what must not touch the
// test process (changing user, entering a namespace): the child sends back
// the text its body answers.
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

namespace TestSupport {

struct TChildOutcome {
    std::string Said;   // what the body answered
    int Status = -1;    // the child's wait status; exit status 0 when the body answered
};

// Body runs in the child, which has one thread only; it may end the child
// with ::_exit(N) for a step that failed (then Said is empty). A child
// that has not ended within Bound (0: no bound) is killed: its status
// then says SIGKILL, what a body that hangs comes to.
inline TChildOutcome InChild(const std::function<std::string()>& Body,
                             std::chrono::milliseconds Bound = std::chrono::milliseconds::zero())
{
    TChildOutcome outcome;
    int out[2];
    if (::pipe(out) != 0) return outcome;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return outcome;
    }
    if (child == 0) {
        ::close(out[0]);
        const std::string said = Body();
        ::_exit(::write(out[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 111);
    }
    ::close(out[1]);
    const auto end = std::chrono::steady_clock::now() + Bound;
    char buffer[4096];
    for (;;) {
        if (Bound != std::chrono::milliseconds::zero()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd wait{out[0], POLLIN, 0};
            const int ready = left.count() > 0 ? ::poll(&wait, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                ::kill(child, SIGKILL);
                break;
            }
        }
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        outcome.Said.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    while (::waitpid(child, &outcome.Status, 0) < 0) {
    }
    return outcome;
}

inline bool EndedWell(const TChildOutcome& Outcome) { return WIFEXITED(Outcome.Status) && WEXITSTATUS(Outcome.Status) == 0; }

}  // namespace TestSupport
