// Another user's link in a folder like /tmp, as an attacker plants it: the
// folder (made when missing) becomes root's, sticky and writable by all
// (01777), and the link in it belongs to nobody. The kernel's
// protected_symlinks rule refuses to follow such a link, and so does the
// program, whatever the machine's setting. Only root can give a link to
// another user (CI runs as root); elsewhere the test fails, never skips.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/SecondUser.h"

namespace TestSupport {

// Plants the link Folder/Name to Target; answers its name.
inline std::string PlantForeignLink(const std::filesystem::path& Folder, const std::string& Name,
                                    const std::filesystem::path& Target)
{
    std::filesystem::create_directories(Folder);
    EXPECT_EQ(::chown(Folder.c_str(), 0, 0), 0);
    EXPECT_EQ(::chmod(Folder.c_str(), 01777), 0);
    const std::filesystem::path link = Folder / Name;
    std::filesystem::create_symlink(Target, link);
    EXPECT_EQ(::lchown(link.c_str(), SecondUser, SecondGroup), 0) << "giving a link to another user needs root";
    return link.string();
}

}  // namespace TestSupport
