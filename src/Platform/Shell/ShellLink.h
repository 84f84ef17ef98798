// The shell link object: a link to a program or document, kept as a
// freedesktop desktop entry. Resolve never shows anything and never waits.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "Com/TypeLibs/ShellObj.h"

namespace Platform::Shell {

// Puts the link object in the factory table under CLSID_ShellLink.
// Runs once; a later call does nothing.
void RegisterShellLinkClasses();

// A new, empty link.
Rtl::IPtr<Com::TypeLibs::IShellLinkW> NewShellLink();

// The desktop entry escapes of a string value, and back.
std::string EscapeDesktopValue(std::string_view Value);
std::string UnescapeDesktopValue(std::string_view Value);
// An Exec value (before the string escapes) from a program and its
// arguments, and back; the reverse answers false for an unterminated quote.
std::string ComposeExec(const std::vector<std::string>& Words);
bool SplitExec(std::string_view Exec, std::vector<std::string>& Words);

}  // namespace Platform::Shell
