// Another user, nobody, who swaps her folder and her link to a private
// folder of root's in a sticky folder that all may write, again and again
// (renameat2 with RENAME_EXCHANGE, 20 µs apart) on the test's own
// processor: what a check of a name that is then opened by its name again
// loses to. The kernel's fs.protected_symlinks is 0 while she runs (the
// kernel would refuse her link itself), as on the systems that leave it
// off, and is set back after. Only root can do this (CI runs as root);
// elsewhere the test fails, never skips.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/PlantedLink.h"
#include "support/SecondUser.h"

namespace TestSupport {

class TExchangingUser {
public:
    // Makes Sticky/her, her folder (the caller fills it, then Start), and
    // Sticky/swap, her link to Private.
    TExchangingUser(const std::filesystem::path& Sticky, const std::filesystem::path& Private)
        : FHer(Sticky / "her"), FSwap(Sticky / "swap")
    {
        std::filesystem::create_directories(FHer);
        PlantForeignLink(Sticky, "swap", Private);
    }
    TExchangingUser(const TExchangingUser&) = delete;
    TExchangingUser& operator=(const TExchangingUser&) = delete;
    ~TExchangingUser() { Stop(); }

    const std::filesystem::path& Her() const { return FHer; }

    // Gives her the folder and what it holds, and starts her.
    void Start()
    {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(FHer))
            EXPECT_EQ(::lchown(entry.path().c_str(), SecondUser, SecondGroup), 0);
        EXPECT_EQ(::lchown(FHer.c_str(), SecondUser, SecondGroup), 0);
        std::ifstream("/proc/sys/fs/protected_symlinks") >> FProtected;
        if (FProtected != "0") {
            std::ofstream setting("/proc/sys/fs/protected_symlinks");
            setting << "0";
            setting.flush();
            ASSERT_TRUE(setting.good()) << "fs.protected_symlinks cannot be set to 0";
        }
        // Both on one processor, the test's own.
        ASSERT_EQ(::sched_getaffinity(0, sizeof FAffinity, &FAffinity), 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(::sched_getcpu(), &one);
        ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
        FPinned = true;
        const std::string her = FHer.string(), swap = FSwap.string();
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        FChild = StartAsSecondUser([&] {
            // She tells whether she can: a folder on the way she may not pass stops her.
            const char can = ::renameat2(AT_FDCWD, her.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0 &&
                                     ::renameat2(AT_FDCWD, her.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0
                                 ? 'y'
                                 : 'n';
            if (::write(ready[1], &can, 1) != 1 || can != 'y') return 1;
            const timespec pause{0, 20000};
            for (;;) {
                ::renameat2(AT_FDCWD, her.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
                ::nanosleep(&pause, nullptr);
            }
        });
        ::close(ready[1]);
        char can = 'n';
        const bool told = ::read(ready[0], &can, 1) == 1;
        ::close(ready[0]);
        ASSERT_GT(FChild, 0);
        ASSERT_TRUE(told && can == 'y') << "she cannot exchange her folder and her link";
    }

    // Stops her: her folder is at its name again.
    void Stop()
    {
        if (FChild > 0) {
            ::kill(FChild, SIGKILL);
            ::waitpid(FChild, nullptr, 0);
            FChild = 0;
            if (std::filesystem::is_symlink(FHer)) ::renameat2(AT_FDCWD, FHer.c_str(), AT_FDCWD, FSwap.c_str(), RENAME_EXCHANGE);
        }
        if (FPinned) ::sched_setaffinity(0, sizeof FAffinity, &FAffinity);
        FPinned = false;
        if (!FProtected.empty() && FProtected != "0") std::ofstream("/proc/sys/fs/protected_symlinks") << FProtected;
        FProtected.clear();
    }

private:
    std::filesystem::path FHer, FSwap;
    pid_t FChild = 0;
    std::string FProtected;
    cpu_set_t FAffinity{};
    bool FPinned = false;
};

}  // namespace TestSupport
