// The registry store on hives in a temporary configuration folder: the codes
// the calls answer, names folded by ASCII only, the access masks, deleted
// keys, and hives shared with other processes (children forked before this
// process opens the hive, so that each has a connection of its own).
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Registry/Registry.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"
#include "support/SecondUser.h"
#include "support/UserWithoutHome.h"

namespace {

using namespace Platform::Registry;
namespace fs = std::filesystem;
using Rtl::UnicodeString;

// Runs the registry calls against hives in a fresh folder that XDG_CONFIG_HOME names, so that the
// tests stay away from the user's own. A typical test makes keys with Create, opens them again by
// path and compares the codes the calls answer. Work that needs another process or user runs in a
// child whose exit status carries the verdict, since a failed EXPECT in a child would not reach
// the parent. Such a child has to be forked before the parent opens the hive it shares.
struct Registry : ::testing::Test {
    fs::path Dir;
    Registry()
    {
        // mkdtemp overwrites the six X in the string's own buffer, so the pattern needs a named,
        // writable string.
        std::string pattern = (fs::temp_directory_path() / "tl-registry-XXXXXX").string();
        Dir = ::mkdtemp(pattern.data());
        ::setenv("XDG_CONFIG_HOME", Dir.c_str(), 1);
    }
    ~Registry() override { fs::remove_all(Dir); }

    // Makes the missing keys along the path too, and opens the key if it is already there. A
    // failure is recorded but does not stop the test. The caller closes the handle.
    static HKEY Create(UnicodeString Path, uint32_t Access = KEY_ALL_ACCESS)
    {
        HKEY key = 0;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Path, Access, key), ERROR_SUCCESS);
        return key;
    }
    static uint32_t SetString(HKEY Key, UnicodeString Name, UnicodeString Text)
    {
        // The size is in bytes and counts the ending NUL: a text of 600 characters gives (600 + 1)
        // * 2 = 1202.
        return RegSetValueExW(Key, Name, REG_SZ, Text.c_str(), static_cast<uint32_t>((Text.size() + 1) * 2));
    }
    static uint32_t GetDword(HKEY Key, UnicodeString Name, uint32_t& Value)
    {
        uint32_t size = 4, type = 0;
        const uint32_t r = RegQueryValueExW(Key, Name, &type, &Value, &size);
        // Type and size are checked on success only; after a refusal they carry no answer, and the
        // caller judges the code.
        EXPECT_TRUE(r != 0 || (type == REG_DWORD && size == 4));
        return r;
    }
    // Runs Body in a forked child, which exits with Body's answer.
    static pid_t Fork(const std::function<int()>& Body)
    {
        const pid_t pid = ::fork();
        // _exit skips destructors and exit handlers, so the child neither removes the parent's Dir
        // through the fixture nor flushes output buffered before the fork a second time.
        if (pid == 0) ::_exit(Body());
        return pid;
    }
    static int Wait(pid_t Pid)
    {
        int status = 0;
        ::waitpid(Pid, &status, 0);
        // A child ended by a signal gives -1, which no exit status from 0 to 255 can equal, so a
        // crash never passes for an answer.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(Registry, HivesLiveInAPrivateFolderOfTheConfigurationFolder)
{
    HKEY key = Create(u"Software\\Tessaloom");
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    const fs::path folder = Dir / "tessaloom" / "registry";
    EXPECT_EQ(Rtl::ToUtf8(HiveFolder()), folder.string());
    EXPECT_TRUE(fs::exists(folder / "HKEY_CURRENT_USER.db"));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: all rights for the owner, none
    // for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Without HOME (or with one that is no absolute name) the home folder is
// the one the password database gives the user; a user without one has no
// hives and is told why, and no shared folder stands in.
TEST_F(Registry, WithoutHomeTheHivesGoToTheUsersHomeFolderFromThePasswordDatabase)
{
    const passwd* self = ::getpwuid(::geteuid());
    ASSERT_NE(self, nullptr);
    const std::string expected = std::string(self->pw_dir) + "/.config/tessaloom/registry";
    // The environment is changed in the child, so the parent keeps its own. Exit status 1 means
    // that a bad HOME led somewhere else than the password database's folder, 2 that an absolute
    // HOME was not followed.
    EXPECT_EQ(Wait(Fork([&] {
                  ::unsetenv("XDG_CONFIG_HOME");
                  // The null entry stands for HOME unset. The empty and the relative one are set,
                  // but have to lead to the same folder.
                  for (const char* home : {static_cast<const char*>(nullptr), "", "relative/home"}) {
                      if (home)
                          ::setenv("HOME", home, 1);
                      else
                          ::unsetenv("HOME");
                      if (Rtl::ToUtf8(HiveFolder()) != expected) return 1;
                  }
                  ::setenv("HOME", Dir.c_str(), 1);
                  // One process gets first the database's folder and then this one, so the folder
                  // has to be worked out anew after the environment changes and not kept from the
                  // first call.
                  return Rtl::ToUtf8(HiveFolder()) == (Dir / ".config/tessaloom/registry").string() ? 0 : 2;
              })),
              0);
    EXPECT_EQ(Wait(Fork([&] {
                  // The 10 keeps a failed change of user apart from the wrong answers 1 to 3.
                  if (!TestSupport::BecomeUserWithoutHome()) return 10;
                  if (!HiveFolder().empty()) return 1;
                  HKEY key = 0;
                  // An empty path names the root itself, so no key needs to exist and the code can
                  // only come from the hive's folder.
                  if (RegOpenKeyExW(HKEY_CURRENT_USER, u"", 0, KEY_READ, key) != ERROR_PATH_NOT_FOUND) return 2;
                  const std::string said = Rtl::ToUtf8(Rtl::TakeOSErrorDetail(ERROR_PATH_NOT_FOUND));
                  const std::string expected = "no folder for the user's stores: HOME is not set to an absolute name and "
                                               "the password database has no home folder for user " +
                                               std::to_string(::geteuid());
                  return said == expected ? 0 : 3;
              })),
              0);
}

// A home folder that cannot be used (the password database's
// "/nonexistent", also behind a relative HOME; a HOME that names no
// folder) gives no hives and error 3 saying which folder and why; the home
// folder itself is never made. A folder that cannot be made in a home the
// user may not write is an I/O failure, with its cause.
TEST_F(Registry, AnUnusableHomeFolderIsNamedWithItsCause)
{
    const passwd* nobody = ::getpwuid(TestSupport::SecondUser);
    ASSERT_NE(nobody, nullptr);
    const std::string home = nobody->pw_dir;
    // The expected texts rest on a home folder that does not exist. On a machine where it does,
    // the test stops here.
    ASSERT_FALSE(fs::exists(home)) << home;
    // mkdtemp makes the folder for its owner alone. The second user must be able to pass through
    // it, or looking for "missing" would end in a permission error instead of "No such file or
    // directory".
    fs::permissions(Dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    // It belongs to the user running the test, so the second user meets a home that exists but in
    // which it can make nothing.
    fs::create_directories(Dir / "locked");
    // The text spells out user 65534, so it matches only as long as SecondUser is that id.
    const std::string passwdHome = "no folder for the user's stores: HOME is not set to an absolute name and the home "
                                   "folder " + home + " that the password database gives user 65534 cannot be used: "
                                   "No such file or directory";
    const struct {
        const char* Home;
        uint32_t Code;
        std::string Said;
    } cases[] = {
        {nullptr, ERROR_PATH_NOT_FOUND, passwdHome},
        {"relative/home", ERROR_PATH_NOT_FOUND, passwdHome},
        {"MISSING", ERROR_PATH_NOT_FOUND,
         "no folder for the user's stores: the home folder " + (Dir / "missing").string() +
             " that HOME names cannot be used: No such file or directory"},
        {"LOCKED", ERROR_REGISTRY_IO_FAILED,
         "the folder " + (Dir / "locked").string() + "/.config/tessaloom/registry cannot be made: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Home ? c.Home : "no HOME");
        // MISSING and LOCKED are marks for paths under Dir, which are known only at run time.
        // Other values pass as they are, and the empty text for a null is never used, because HOME
        // is then unset.
        const std::string given = !c.Home                           ? ""
                                  : std::string(c.Home) == "MISSING" ? (Dir / "missing").string()
                                  : std::string(c.Home) == "LOCKED"  ? (Dir / "locked").string()
                                                                     : c.Home;
        // Status 1 means another code than expected, 2 the right code with another text.
        EXPECT_EQ(TestSupport::RunAsSecondUser([&] {
                      ::unsetenv("XDG_CONFIG_HOME");
                      c.Home ? ::setenv("HOME", given.c_str(), 1) : ::unsetenv("HOME");
                      HKEY key = 0;
                      if (RegOpenKeyExW(HKEY_CURRENT_USER, u"", 0, KEY_READ, key) != c.Code) return 1;
                      return Rtl::ToUtf8(Rtl::TakeOSErrorDetail(c.Code)) == c.Said ? 0 : 2;
                  }),
                  0);
    }
    // Checked after all the cases, so none of them may have made the folder on the way.
    EXPECT_FALSE(fs::exists(home));
    EXPECT_FALSE(fs::exists(Dir / "missing"));
}

TEST_F(Registry, KeysOpenByPathWithAsciiFoldingAndAnswerTheirCodes)
{
    HKEY made = Create(u"Software\\Vendor\\App");
    RegCloseKey(made);
    // One separator at the end is dropped. A second one, a leading one or an empty part in the
    // middle is a bad path, even where the key named exists. A name of 256 characters is a bad
    // parameter and not a missing key.
    struct TCase {
        UnicodeString Path;
        uint32_t Options, Expected;
    } cases[] = {
        {u"SOFTWARE\\vendor\\aPP", 0, ERROR_SUCCESS},
        {u"Software\\Vendor\\App\\", 0, ERROR_SUCCESS},   // one trailing separator
        {u"", 0, ERROR_SUCCESS},                          // the root itself
        {u"Software\\Vendor\\Missing", 0, ERROR_FILE_NOT_FOUND},
        {u"Software\\\\Vendor", 0, ERROR_BAD_PATHNAME},
        {u"\\Software", 0, ERROR_BAD_PATHNAME},
        {u"Software\\Vendor\\App\\\\", 0, ERROR_BAD_PATHNAME},
        {u"Software", 8, ERROR_INVALID_PARAMETER},
        {UnicodeString(256, u'k'), 0, ERROR_INVALID_PARAMETER},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(Rtl::ToUtf8(c.Path));
        HKEY key = 0;
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, c.Path, c.Options, KEY_READ, key), c.Expected);
        if (c.Expected == ERROR_SUCCESS) {
            EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
        }
    }
    // Folding is ASCII only: "Ω" and "ω" are different names.
    RegCloseKey(Create(u"Ωmega"));
    HKEY key = 0;
    // The Ω is the same in both names and only ASCII letters differ, so the key is found. In the
    // next open the first letter itself differs, and it is not.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"ΩMEGA", 0, KEY_READ, key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"ωmega", 0, KEY_READ, key), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, HandlesAreCheckedAndNeverReused)
{
    HKEY a = Create(u"A");
    EXPECT_EQ(RegCloseKey(a), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(a), ERROR_INVALID_HANDLE);
    HKEY b = Create(u"A");
    // The number of a is free by now. Were it given out again, the stale a would reach the new key
    // and the refusals below would turn into successes.
    EXPECT_NE(a, b);
    uint32_t v = 0;
    EXPECT_EQ(GetDword(a, u"x", v), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetString(a, u"x", u"y"), ERROR_INVALID_HANDLE);
    HKEY sub = 0;
    EXPECT_EQ(RegOpenKeyExW(a, u"", 0, KEY_READ, sub), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExW(0, u"", 0, KEY_READ, sub), ERROR_INVALID_HANDLE);
    // The inner cast makes the number negative first, so that an HKEY wider than 32 bits gets it
    // sign-extended. It has to be refused like any unknown handle.
    EXPECT_EQ(RegOpenKeyExW(static_cast<HKEY>(static_cast<int32_t>(0x80000004u)), u"", 0, KEY_READ, sub),
              ERROR_INVALID_HANDLE);
    // Predefined keys stay open.
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    // The close before answered success without closing anything, so the root still takes a value.
    EXPECT_EQ(SetString(HKEY_CURRENT_USER, u"root", u"r"), ERROR_SUCCESS);
    RegCloseKey(b);
}

TEST_F(Registry, AccessMasksAreEnforced)
{
    const uint32_t dword = 7;
    HKEY made = Create(u"Masks");
    ASSERT_EQ(RegSetValueExW(made, u"d", REG_DWORD, &dword, 4), ERROR_SUCCESS);
    RegCloseKey(made);
    struct TCase {
        uint32_t Access, Set, Query;
    } cases[] = {
        {0, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {KEY_READ, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
        {KEY_WRITE, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
        {KEY_READ | KEY_WRITE, ERROR_SUCCESS, ERROR_SUCCESS},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Access);
        HKEY key = 0;
        // Even a mask of 0 opens the key: the rights are judged by the later calls on the handle,
        // not by the open.
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Masks", 0, c.Access, key), ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, u"d", REG_DWORD, &dword, 4), c.Set);
        uint32_t v = 0;
        EXPECT_EQ(GetDword(key, u"d", v), c.Query);
        HKEY sub = 0;
        // KEY_WRITE includes the right to create sub-keys and KEY_READ does not. The refused cases
        // come first, while Sub does not exist; the last case opens the Sub that the case before
        // it made.
        EXPECT_EQ(RegCreateKeyExW(key, u"Sub", KEY_READ, sub),
                  c.Access & KEY_CREATE_SUB_KEY ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
        if (sub) RegCloseKey(sub);
        RegCloseKey(key);
    }
}

TEST_F(Registry, ValuesKeepTypeAndBytesAndAShortBufferAnswersTheSizeNeeded)
{
    HKEY key = Create(u"Values");
    const UnicodeString text(600, u'x');
    ASSERT_EQ(SetString(key, u"Long", text), ERROR_SUCCESS);
    uint32_t type = 99, size = 0;
    // With neither buffer nor size the call answers the type alone; with a size and no buffer, as
    // next, it answers the bytes needed.
    EXPECT_EQ(RegQueryValueExW(key, u"LONG", &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(RegQueryValueExW(key, u"long", nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 1202u);
    std::vector<char16_t> buffer(512);
    // 1024 bytes hold 512 of the 601 characters, so the call answers ERROR_MORE_DATA and replaces
    // the size by the 1202 bytes needed.
    size = 1024;
    EXPECT_EQ(RegQueryValueExW(key, u"Long", &type, buffer.data(), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 1202u);
    // The size is in bytes and the buffer in 16-bit units: 1202 / 2 = 601, the ending NUL
    // included, which lets the buffer be read as a text below.
    buffer.resize(size / 2);
    EXPECT_EQ(RegQueryValueExW(key, u"Long", &type, buffer.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(UnicodeString(buffer.data()), text);
    // A buffer without its size is refused, as the call could not know how much fits.
    EXPECT_EQ(RegQueryValueExW(key, u"Long", &type, buffer.data(), nullptr), ERROR_INVALID_PARAMETER);

    // Written again under another case: the new type and bytes, one value.
    const uint8_t bytes[] = {1, 0, 2};
    ASSERT_EQ(RegSetValueExW(key, u"long", REG_BINARY, bytes, 3), ERROR_SUCCESS);
    uint8_t back[8] = {};
    size = sizeof back;
    EXPECT_EQ(RegQueryValueExW(key, u"Long", &type, back, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 3u);
    // This byte follows a 0, so it would be missing if binary data were cut at a NUL like a text.
    EXPECT_EQ(back[2], 2);
    // Empty data and the default value (empty name).
    ASSERT_EQ(RegSetValueExW(key, u"", REG_SZ, nullptr, 0), ERROR_SUCCESS);
    size = sizeof back;
    EXPECT_EQ(RegQueryValueExW(key, u"", &type, back, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 0u);
    // A null pointer goes with a size of 0, as above, but not with 4 bytes to be read from it.
    EXPECT_EQ(RegSetValueExW(key, u"bad", REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(key, u"Missing", &type, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(Registry, AnsiDataOfTheTextTypesIsStoredAsUtf16)
{
    HKEY key = Create(u"Ansi");
    const char text[] = "caf\xE9 \x80";   // 1252: é and €
    // The name is UTF-16 even in this call, so the Ω needs no code page; only the data is
    // converted.
    ASSERT_EQ(RegSetValueExA(key, u"Ωmega", REG_SZ, text, sizeof text), ERROR_SUCCESS);
    char16_t back[16] = {};
    uint32_t type = 0, size = sizeof back;
    ASSERT_EQ(RegQueryValueExW(key, u"Ωmega", &type, back, &size), ERROR_SUCCESS);
    // The 7 bytes, NUL included, became one UTF-16 unit each, so 14 bytes are stored.
    EXPECT_EQ(size, sizeof text * 2);
    EXPECT_EQ(UnicodeString(back), u"café €");
    // Other types keep their bytes.
    ASSERT_EQ(RegSetValueExA(key, u"Raw", REG_BINARY, text, 3), ERROR_SUCCESS);
    size = sizeof back;
    ASSERT_EQ(RegQueryValueExW(key, u"Raw", &type, back, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 3u);
    RegCloseKey(key);
}

TEST_F(Registry, DeletedKeysAnswerOnTheirOpenHandles)
{
    // Makes Del and Child in one call. The handle is to Child, the last key of the path.
    HKEY parent = Create(u"Del\\Child");
    RegCloseKey(parent);
    HKEY child = 0;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Del\\Child", 0, KEY_ALL_ACCESS, child), ERROR_SUCCESS);
    EXPECT_EQ(SetString(child, u"v", u"1"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Del"), ERROR_ACCESS_DENIED);   // it has a sub-key
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_INVALID_PARAMETER);
    // An open handle does not keep its key from being deleted, and the name is folded here as it
    // is for opening.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"del\\CHILD"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Del\\Child"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(SetString(child, u"v", u"2"), ERROR_KEY_DELETED);
    HKEY again = Create(u"Del\\Child");   // a new key, not the deleted one
    // The old handle stays bound to the deleted key although the path exists again, so it cannot
    // write into the new one.
    EXPECT_EQ(SetString(child, u"v", u"3"), ERROR_KEY_DELETED);
    uint32_t type = 0;
    // The value set before the deletion went with the old key.
    EXPECT_EQ(RegQueryValueExW(again, u"v", &type, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    RegCloseKey(child);
    RegCloseKey(again);
}

TEST_F(Registry, AnotherProcessReadsWhatOneWrote)
{
    const pid_t writer = Fork([] {
        HKEY key = 0;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Kept", KEY_WRITE, key)) return 1;
        const uint32_t v = 0xDEADBEEF;
        // The child leaves without closing the key, so the value has to be in the hive when this
        // call returns and not only after a close.
        return RegSetValueExW(key, u"v", REG_DWORD, &v, 4) == 0 ? 0 : 2;
    });
    // The child has ended before this process opens the hive, so the read below cannot run ahead
    // of the write.
    ASSERT_EQ(Wait(writer), 0);
    HKEY key = 0;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Kept", 0, KEY_READ, key), ERROR_SUCCESS);
    uint32_t v = 0;
    EXPECT_EQ(GetDword(key, u"v", v), ERROR_SUCCESS);
    EXPECT_EQ(v, 0xDEADBEEFu);
    RegCloseKey(key);
}

TEST_F(Registry, TwoProcessesWritingOneHiveLoseNothing)
{
    constexpr uint32_t Count = 150;
    // Answers the first code that is not 0 (as an exit status: modulo 256).
    auto writeAll = [](const char16_t* Prefix) -> int {
        HKEY key = 0;
        // Both processes may ask for Shared at the same moment; whoever comes second opens the key
        // the other one made.
        if (const uint32_t r = RegCreateKeyExW(HKEY_CURRENT_USER, u"Shared", KEY_ALL_ACCESS, key)) return static_cast<int>(r);
        for (uint32_t i = 0; i < Count; ++i) {
            const UnicodeString name = UnicodeString(Prefix) + Rtl::FromUtf8(std::to_string(i));
            if (const uint32_t r = RegSetValueExW(key, name, REG_DWORD, &i, 4)) return static_cast<int>(r);
        }
        RegCloseKey(key);
        return 0;
    };
    // Forked before this process opens the hive. The prefixes keep the names apart, so no write
    // replaces another and 2 * 150 = 300 values must be there at the end.
    const pid_t child = Fork([&] { return writeAll(u"c"); });
    // An EXPECT, so that the child is still waited for when this side fails.
    EXPECT_EQ(writeAll(u"p"), 0);
    ASSERT_EQ(Wait(child), 0);
    HKEY key = 0;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Shared", 0, KEY_READ, key), ERROR_SUCCESS);
    for (uint32_t i = 0; i < Count; ++i)
        for (const char* prefix : {"c", "p"}) {
            // The values written run from 0 to 149, so a read that left v alone would be noticed.
            uint32_t v = ~0u;
            ASSERT_EQ(GetDword(key, Rtl::FromUtf8(prefix + std::to_string(i)), v), ERROR_SUCCESS) << prefix << i;
            EXPECT_EQ(v, i);
        }
    RegCloseKey(key);
}

TEST_F(Registry, ProcessesOpeningANewHiveTogetherAllGetIt)
{
    // Each child blocks on the pipe until the parent closes it, so that all
    // of them create and switch the hive at the same moment.
    constexpr int Children = 8;
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < Children; ++i)
        children.push_back(Fork([&, i] {
            ::close(gate[1]);
            char c;
            // The read answers 0, the end of the pipe, once no process holds the write end any
            // more. A child's own copy counts too, so each closes it first; left open, it would
            // keep the children blocked forever.
            if (::read(gate[0], &c, 1) != 0) return 1;
            HKEY key = 0;
            const UnicodeString name = u"Opened" + Rtl::FromUtf8(std::to_string(i));
            // The code itself becomes the exit status, so a failure shows in the parent as its
            // number.
            return static_cast<int>(RegCreateKeyExW(HKEY_CLASSES_ROOT, name, KEY_ALL_ACCESS, key));
        }));
    ::close(gate[0]);
    ::close(gate[1]);
    for (const pid_t child : children) EXPECT_EQ(Wait(child), 0);   // 170 is ERROR_BUSY
    for (int i = 0; i < Children; ++i) {
        HKEY key = 0;
        // A child's success alone would not show that its key outlived the others setting up the
        // same hive, so each key is looked up again.
        EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Opened" + Rtl::FromUtf8(std::to_string(i)), 0, KEY_READ, key),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
}

TEST_F(Registry, AFolderThatCannotBeMadeAnswersAnIoFailure)
{
    // A plain file where the configuration folder should be stops the making of folders for any
    // user, root included, which missing write permission would not.
    const fs::path blocker = Dir / "file";
    FILE* f = std::fopen(blocker.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    ::setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
    HKEY key = 0;
    EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u"", 0, KEY_READ, key), ERROR_REGISTRY_IO_FAILED);
}

}  // namespace
