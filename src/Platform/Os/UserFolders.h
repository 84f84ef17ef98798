// The user's own folders for the stores of the program (the registry's
// hives, the firewall rules): the configuration folder and the making of
// private folders below it. Without HOME the home folder is the one the
// password database gives the effective user; without either, or when it
// does not exist, there is no such folder, never a shared one in its place.
#pragma once
#include <cstdint>
#include <string>

namespace Platform::Os {

// HOME when it is an absolute name, else the password database's home
// folder of the effective user; empty when there is none, or when it is no
// existing folder (a passwd entry's "/nonexistent").
std::string UserHomeFolder();
// XDG_CONFIG_HOME when it is an absolute name, else ".config" in the home
// folder; empty when there is no home folder.
std::string UserConfigFolder();
// XDG_DATA_HOME when it is an absolute name, else ".local/share" in the
// home folder; empty when there is no home folder.
std::string UserDataFolder();
// Why UserConfigFolder is empty, as a person reads it: which home folder,
// and why it cannot be used.
std::string NoUserConfigFolderText();
// Creates each missing folder of Path with mode 0700; true when Path is a
// folder then, else false with errno saying why.
bool MakePrivateFolders(const std::string& Path);
// The user's runtime folder: XDG_RUNTIME_DIR when it is an absolute name,
// else "tessaloom-<uid>" in the temporary folder (TMPDIR or /tmp), made
// 0700. 5 when that folder is not the effective user's alone (another user
// made the name first), else the error of making it.
uint32_t RuntimeFolder(std::string& Folder);

}  // namespace Platform::Os
