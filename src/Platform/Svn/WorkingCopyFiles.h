// Where a working copy that libsvn reads lies, settled by one walk of the
// script's path under the program's link rule and never by a name again.
// libsvn finds a working copy's root by looking for .svn/wc.db in the
// folders above a path, by their names, and SQLite turns every link on the
// way to its database into a name: either would lead a path that was
// walked into whatever a name swapped meanwhile names. So the root is found
// here, from the walked folder up through the folders the kernel holds
// open, and libsvn is given names under /proc/self/fd of that root, which
// reach the folder open and nothing else. While a place is current on a
// thread, a file system put before SQLite's default walks each database
// name under /proc/self/fd from its folder under the link rule, so that
// SQLite opens the very file walked. A database under another program's
// lease is never waited for in the kernel (its lease-break time, 45 s): it
// is tried again until the open's time-out, then refused naming it. The
// root's database stays open while libsvn reads, so that no lease can be
// taken on it meanwhile.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Platform::Svn {

// How long an open of a working copy's database waits for another program
// to give up a lease it holds on it.
inline constexpr int DatabaseOpenSeconds = 15;

// Find's answer for a database under a lease that was not given up in time
// (Refusal says which).
inline constexpr uint32_t DatabaseLeased = ~uint32_t{0};

// One path of a working copy, walked, and what libsvn opens for it. The
// place is the current one of the thread that makes it while it lives;
// libsvn's databases must be closed before it goes.
class TWorkingCopyPlace {
public:
    TWorkingCopyPlace();
    TWorkingCopyPlace(const TWorkingCopyPlace&) = delete;
    TWorkingCopyPlace& operator=(const TWorkingCopyPlace&) = delete;
    ~TWorkingCopyPlace();

    // Walks Path (a system name) and finds the working copy that holds it:
    // 0 (InWorkingCopy then says whether one does), a Win32 code for a path
    // that cannot be used (2 for a missing one, 5 for a link the rule
    // refuses or a folder the system refuses, 50 where /proc cannot reach
    // an open folder), or DatabaseLeased.
    uint32_t Find(const std::string& Path);
    bool InWorkingCopy() const noexcept { return FRoot >= 0; }
    // libsvn's name of the path and of its working copy's root.
    const std::string& Target() const noexcept { return FTarget; }
    const std::string& Root() const noexcept { return FRootName; }
    // Why an open of libsvn's was refused ('' when none was).
    const std::string& Refusal() const noexcept { return FRefusal; }
    // Text of libsvn's with the names it was given replaced by the folders'
    // names on the system.
    std::string Shown(std::string Text) const;

    // For the file system before SQLite's: the name SQLite is to use for
    // Rest in the folder open at Folder, walked (false when it is refused or
    // cannot be walked); whether SQLite may open Name, under /proc/self/fd,
    // now (false for a lease that was not given up in time).
    bool Resolve(int Folder, std::string_view Rest, std::string& Name);
    bool Unleased(const char* Name);

private:
    void LetGo();
    uint32_t FindRoot(int From);
    uint32_t Place(int Start, const std::string& Leaf);
    int Keep(int Fd);
    uint32_t Leased(const std::string& Name);

    TWorkingCopyPlace* FOuter;
    std::chrono::steady_clock::time_point FDeadline;
    int FRoot = -1;
    std::string FTarget, FRootName, FRefusal;
    std::vector<std::pair<dev_t, ino_t>> FHeld;          // databases held open
    std::vector<std::pair<int, std::string>> FFolders;   // folders held open, with their names
};

}  // namespace Platform::Svn
