// The user's own folders for the stores of the program (the registry's
// hives, the firewall rules): the configuration folder and the making of
// private folders below it.
#pragma once
#include <string>

namespace Platform::Os {

// XDG_CONFIG_HOME when it is an absolute name, else ".config" in HOME (else in /tmp).
std::string UserConfigFolder();
// Creates each missing folder of Path with mode 0700; true when Path is a folder then.
bool MakePrivateFolders(const std::string& Path);

}  // namespace Platform::Os
