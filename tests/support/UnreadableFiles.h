// Files that are there but that a reader cannot open at once, for the tests
// of every loader: another program's lease (given up at once, or held), a
// file of the reader's own that it may only write, a folder and a socket
// at the name. Each case makes its file and says what a load of it gives:
// the content (a lease given up at once is waited for), or the error. A
// reader runs in a child (ReadAs) as the case's user.
#pragma once
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Rtl/FileOpen.h"
#include "support/HeldLease.h"
#include "support/InChild.h"
#include "support/SecondUser.h"

namespace TestSupport {

struct TUnreadableCase {
    const char* Case;
    uid_t User;           // who reads: root, or nobody for a file of hers
    bool Reads;           // the content is read
    const char* Reason;   // else the system's text of the error
    const char* Cause;    // and what its cause says after the file's name ("" for none)
};

// The time an open waits for a lease held to the end, in place of 30 s
// (one given up at once is waited for as long as ever).
inline constexpr int64_t ShortLeaseWaitMs = 300;

inline const std::vector<TUnreadableCase>& UnreadableCases()
{
    static const std::vector<TUnreadableCase> cases{
        {"a lease given up at once", 0, true, "", ""},
        {"a lease held", 0, false, "The process cannot access the file because it is being used by another process.",
         " is under a lease another program holds"},
        {"a write-only file of the reader's", SecondUser, false, "Access is denied.", ""},
        {"a folder", 0, false, "Access is denied.", " is a folder"},
        {"a socket", 0, false, "Access is denied.", " is a socket"},
    };
    return cases;
}

// Makes what stands at Path in the case, Content in the file where it is one.
inline void MakeUnreadable(const TUnreadableCase& Case, const std::string& Path, const std::string& Content)
{
    const std::string name = Case.Case;
    if (name == "a folder") {
        std::filesystem::create_directory(Path);
    } else if (name == "a socket") {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, Path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << Path;
        ::close(fd);
    } else {
        std::ofstream(Path, std::ios::binary) << Content;
        if (Case.User != 0) {
            EXPECT_EQ(::chown(Path.c_str(), Case.User, SecondGroup), 0);
            EXPECT_EQ(::chmod(Path.c_str(), 0200), 0);
        }
    }
}

// The lease the case has another program hold on the file at Path while
// the answer lives (none for the other cases). While it lives, the test
// itself opens the file only through the program (an open that waits
// would wait for the lease).
inline std::unique_ptr<THeldLease> LeaseFor(const TUnreadableCase& Case, const std::string& Path)
{
    const std::string name = Case.Case;
    if (name != "a lease held" && name != "a lease given up at once") return nullptr;
    return std::make_unique<THeldLease>(Path, F_WRLCK, name == "a lease given up at once");
}

// What stands at Path, to tell that nothing changed it: a file's mode and
// content, or its kind.
inline std::string Standing(const std::string& Path)
{
    struct stat st {};
    if (::lstat(Path.c_str(), &st) != 0) return "nothing";
    if (S_ISDIR(st.st_mode)) return "a folder of " + std::to_string(std::distance(std::filesystem::directory_iterator(Path), {})) + " entries";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    std::ifstream in(Path, std::ios::binary);
    return "mode " + std::to_string(st.st_mode & 07777) + ": " + std::string(std::istreambuf_iterator<char>(in), {});
}

// Read's answer, run in a child as the case's user, with opens waiting
// ShortLeaseWaitMs for a lease held to the end.
inline std::string ReadAs(const TUnreadableCase& Case, const std::function<std::string()>& Read)
{
    const TChildOutcome outcome = InChild(
        [&] {
            if (Case.User != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(SecondGroup, SecondGroup, SecondGroup) != 0 ||
                                   ::setresuid(Case.User, Case.User, Case.User) != 0))
                ::_exit(125);
            if (std::string(Case.Case) == "a lease held") Rtl::SetLeaseWait(ShortLeaseWaitMs);
            return Read();
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(EndedWell(outcome)) << Case.Case << ": status " << outcome.Status;
    return outcome.Said;
}

}  // namespace TestSupport
