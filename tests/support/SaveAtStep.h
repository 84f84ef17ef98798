// A writer held at a step of its save: a child process whose save, where it
// reaches the step, tells the test and waits for its word (or kills itself
// there), and whether a lock of a file waits in the kernel, as a reader
// beside such a writer does.
#pragma once
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "Rtl/FileOpen.h"
#include "support/HeldChild.h"

namespace TestSupport {

// A child process that runs Work (as root, or as User) and, each time its
// save reaches Step, tells the test and waits for its word (Kill: ends
// itself there with SIGKILL instead).
class TWriterAtStep : public THeldChild {
public:
    TWriterAtStep(Rtl::TSaveStep Step, bool Kill, uid_t User, gid_t Group, const std::function<int()>& Work)
        : THeldChild(
              [&] {
                  AtStep = Step;
                  Rtl::SetSaveHook(Kill ? KillAtStep : PauseAtStep);
                  return Work();
              },
              User, Group)
    {
    }
    // The wait status once it ended.
    int Status() { return WaitStatus(); }

private:
    static inline Rtl::TSaveStep AtStep = Rtl::TSaveStep::svReserved;
    static void PauseAtStep(Rtl::TSaveStep Step)
    {
        if (Step != AtStep) return;
        Tell();
        WaitForWord();
    }
    static void KillAtStep(Rtl::TSaveStep Step)
    {
        if (Step == AtStep) ::kill(::getpid(), SIGKILL);
    }
};

// Whether a lock of the file at Path waits in the kernel (/proc/locks
// marks a waiting request "->").
inline bool LockWaitsOn(const std::string& Path)
{
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0) return false;
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
    return false;
}

}  // namespace TestSupport
