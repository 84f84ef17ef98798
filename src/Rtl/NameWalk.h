// The walk of a name to the entry it names, for everything the program does
// with a name: opens, loads, saves, deletes, moves, folders, attributes,
// times, listings, reports, database files. A name is walked once, from
// the folder it starts in, a component at a time: each folder is opened
// without following a link and the next component is looked up in the
// folder so opened, so that no name swapped meanwhile leads elsewhere. A
// link is followed by the walk itself, as the kernel would follow it,
// except that one the kernel's protected_symlinks rule would refuse (in a
// sticky folder that others may write, owned by neither the effective user
// nor the folder's owner) is refused whatever the machine's setting. The
// walk ends in a descriptor, the file itself or the folder that holds its
// last component, and that descriptor is what the caller examines and
// uses: nothing walked is opened again by its name. One call to the kernel
// (openat2 without links) settles the folders of a name with no link on
// its way.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "Rtl/Types.h"

namespace Rtl {

// Where a walk ended: the folder that holds the last component, open
// (O_PATH), and that component's name in it. Closes the folder when it goes.
class TWalkEnd {
public:
    TWalkEnd() noexcept = default;
    TWalkEnd(TWalkEnd&& Other) noexcept;
    TWalkEnd& operator=(TWalkEnd&& Other) noexcept;
    TWalkEnd(const TWalkEnd&) = delete;
    TWalkEnd& operator=(const TWalkEnd&) = delete;
    ~TWalkEnd();

    int Folder() const noexcept { return FFolder; }
    // The last component: never empty and without a slash; "." or ".."
    // where the name ends so ("." for "/").
    const std::string& Name() const noexcept { return FName; }
    // The system name of the entry, for messages and for names handed out:
    // the name walked, with a link followed on the way replaced by what it
    // names.
    const std::string& Path() const noexcept { return FPath; }
    // Whether the last component is a link in /proc, which names an open
    // file, not a place: the kernel follows it.
    bool Magic() const noexcept { return FMagic; }
    // After a walk that failed with EACCES: whether a link the rule refuses
    // stopped it (else the system refused a folder on the way).
    bool RefusedLink() const noexcept { return FRefusedLink; }
    // The folder, which the caller closes from now on.
    int TakeFolder() noexcept;

private:
    friend class TWalker;
    int FFolder = -1;
    std::string FName;
    std::string FPath;
    bool FMagic = false;
    bool FRefusedLink = false;
};

// Walks Path, a system name, from the folder it starts in (Start for a
// relative name: AT_FDCWD or a folder open; the root for a rooted one) to
// the folder of its last component: a link on the way is followed where
// the rule allows (else EACCES), and so is a link at its end where
// FollowLast or where the name ends in "/". Answers 0 with End set, or
// errno (ENOENT or ENOTDIR for a folder on the way, ELOOP past 40 links;
// End then tells only RefusedLink). A missing last component is no
// failure: what uses it answers for it.
int WalkName(const std::string& Path, bool FollowLast, TWalkEnd& End);
int WalkNameAt(int Start, const std::string& Path, bool FollowLast, TWalkEnd& End);
// ToSystemName's name of a script's Name, walked: 0, or the Win32 code
// (5 for a link the rule refuses, 3 for a folder missing on the way).
uint32_t ToWalkedName(UnicodeStringView Name, TWalkEnd& End, bool FollowLast = true);

// open(2) of Path with Flags and Mode (for O_CREAT) by the walk: the last
// component is opened in the folder the walk ended in without following a
// link, and a link found there is followed by the walk in turn (unless
// O_NOFOLLOW, or O_CREAT with O_EXCL). The descriptor, or -1 with errno
// (EACCES for a link the rule refuses). End, where given, says where the
// entry opened stands, or after a failure whether a link the rule refuses
// stopped the walk.
int OpenWalked(const std::string& Path, int Flags, mode_t Mode = 0, TWalkEnd* End = nullptr);
int OpenWalkedAt(int Start, const std::string& Path, int Flags, mode_t Mode = 0, TWalkEnd* End = nullptr);

// Makes the folders of Path that are missing, each in the folder the walk
// opened before it (0777 less the umask): 0 with End at the last folder
// (its name "."), or errno as WalkName answers.
int MakeFoldersWalked(const std::string& Path, TWalkEnd& End);

// Tests: called in the walking thread between two steps of every walk,
// each time a component is about to be looked up in the folder reached.
void SetWalkHook(void (*Hook)()) noexcept;

}  // namespace Rtl
