// Runs a piece of a test in a forked child, for what must not touch the
// test process (changing user, entering a namespace): the child sends back
// the text its body answers.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace TestSupport {

struct TChildOutcome {
    std::string Said;   // what the body answered
    int Status = -1;    // the child's wait status; exit status 0 when the body answered
};

// Body runs in the child, which has one thread only; it may end the child
// with ::_exit(N) for a step that failed (then Said is empty).
inline TChildOutcome InChild(const std::function<std::string()>& Body)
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
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) outcome.Said.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    while (::waitpid(child, &outcome.Status, 0) < 0) {
    }
    return outcome;
}

inline bool EndedWell(const TChildOutcome& Outcome) { return WIFEXITED(Outcome.Status) && WEXITSTATUS(Outcome.Status) == 0; }

}  // namespace TestSupport
