// The walk of a name to the entry it names, for everything the program does
// with a name: opens, loads, deletes, moves, folders, attributes, times,
// listings, reports, database files. It follows links as the kernel does,
// except that a link the kernel's protected_symlinks rule would refuse (in
// a sticky folder that others may write, owned by neither the effective
// user nor the folder's owner) is refused whatever the machine's setting, so
// that no other user's link there leads a read or a write astray. One call
// to the kernel settles a name with no link on its way; only a name that
// has one is walked a component at a time (FileLayer::ResolveLinks).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "Rtl/Types.h"

namespace Rtl {

// Path, a system name, with the links on the way to its last component
// followed, and the link at its end too when FollowLast; a name ending in
// "/", "." or ".." is followed to its end either way, as the kernel does.
// Answers 0, Path then naming the same entry without a link on the way
// (where one was followed; a link in /proc is left for the kernel), or the
// Win32 code of the walk: 5 for a link the rule refuses. A missing entry is
// no failure: the call that uses Path answers for it.
uint32_t WalkName(std::string& Path, bool FollowLast = true);
// ToSystemName's name of a script's Name, walked (WalkName).
uint32_t ToWalkedName(UnicodeStringView Name, std::string& Path, bool FollowLast = true);
// open(2) of Path with Flags and Mode (for O_CREAT), Path walked as
// WalkName walks it (its end followed unless O_NOFOLLOW) and a link that
// appears on the way meanwhile walked anew: the descriptor, Path naming what
// was opened, or -1 with errno (EACCES for a link the rule refuses).
int OpenWalked(std::string& Path, int Flags, mode_t Mode = 0);

}  // namespace Rtl
