// Working copies made with the real svn client in a temporary folder, for
// the tests of the working-copy revision object. Revisions of the
// repository (authors alice and bob):
//   r1 alice: trunk/, tags/
//   r2 alice: trunk/a.txt, trunk/n.txt (svn:needs-lock), trunk/sub/b.txt
//   r3 bob:   trunk/sub/b.txt changed
//   r4 alice: trunk gets the external "-r2 ^/trunk/sub ext"
//   r5 bob:   trunk copied to tags/v1
// Main: a checkout of trunk at r5 with ext at r2, a.txt locked by alice
// ("held for test") and changed, an unversioned u.txt, and the folder sub
// alone updated back to r3. Tag: a clean checkout of tags/v1 without its
// external. Unpinned: a clean checkout of trunk without its external whose
// sub gets an external of no revision, not committed.
#pragma once
#include <gtest/gtest.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace TestSupport {

class TSvnWorkingCopies {
public:
    TSvnWorkingCopies()
    {
        char folder[] = "/tmp/tl-svn-XXXXXX";
        if (!mkdtemp(folder)) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        Root = folder;
        Repository = Root + "/repo";
        Url = "file://" + Repository;
        Main = Root + "/main";
        Tag = Root + "/tag";
        Unpinned = Root + "/unpinned";
        Made = Sh(Script());
        EXPECT_TRUE(Made) << "the svn fixture could not be made";
    }
    ~TSvnWorkingCopies()
    {
        std::error_code ec;
        if (!Root.empty()) std::filesystem::remove_all(Root, ec);
    }
    TSvnWorkingCopies(const TSvnWorkingCopies&) = delete;
    TSvnWorkingCopies& operator=(const TSvnWorkingCopies&) = delete;

    std::string Root, Repository, Url, Main, Tag, Unpinned;
    bool Made = false;

    // Runs sh -c Text with HOME in the fixture; true when it exits with 0.
    bool Sh(const std::string& Text) const
    {
        const std::string script = "export HOME='" + Root + "'; set -e; " + Text;
        std::vector<char*> argv{const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                                nullptr};
        pid_t pid = 0;
        if (::posix_spawnp(&pid, "sh", nullptr, nullptr, argv.data(), environ) != 0) return false;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    std::string Script() const
    {
        const std::string svn = "svn -q --non-interactive --config-dir '" + Root + "/config' ";
        const std::string as_alice = svn + "--username alice ", as_bob = svn + "--username bob ";
        return "cd '" + Root + "'; svnadmin create repo; "
               + as_alice + "mkdir -m init '" + Url + "/trunk' '" + Url + "/tags'; "
               + as_alice + "checkout '" + Url + "/trunk' main; cd main; "
               "echo a > a.txt; echo n > n.txt; mkdir sub; echo b > sub/b.txt; "
               + as_alice + "add a.txt n.txt sub; " + as_alice + "propset svn:needs-lock '*' n.txt; "
               + as_alice + "commit -m files; "
               "echo more >> sub/b.txt; " + as_bob + "commit -m change; " + as_alice + "update; "
               + as_alice + "propset svn:externals -- '-r2 ^/trunk/sub ext' .; " + as_alice + "commit -m external; "
               + as_bob + "copy -m tag '" + Url + "/trunk' '" + Url + "/tags/v1'; "
               + as_alice + "update; " + as_alice + "lock -m 'held for test' a.txt; "
               "echo changed >> a.txt; echo u > u.txt; "
               + as_alice + "update --depth empty -r3 sub; cd ..; "
               + svn + "checkout --ignore-externals '" + Url + "/tags/v1' tag; "
               + svn + "checkout --ignore-externals '" + Url + "/trunk' unpinned; "
               + svn + "propset svn:externals '^/trunk/sub ext2' unpinned/sub";
    }
};

}  // namespace TestSupport
