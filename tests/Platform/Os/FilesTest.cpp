// The file layer on the real file system, in a fresh folder per test. CI runs
// as root, so the read-only rule is checked as root.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Platform/Os/Files.h"
#include "Rtl/FileOpen.h"
#include "Rtl/StringsTestSupport.h"
#include "Rtl/StringList.h"
#include "Rtl/SystemNames.h"
#include "support/Eventually.h"
#include "support/InChild.h"
#include "support/Raised.h"
#include "support/ReadFile.h"
#include "support/SaveAtStep.h"
#include "support/SecondUser.h"
#include "support/SmallDisk.h"

namespace {

using namespace Platform::Os;
using Rtl::FromUtf8;
using Rtl::UnicodeString;

class FileLayer : public TestSupport::TempDirFixture {
protected:
    FileLayer() : TempDirFixture("files") {}
    // A Windows-style name of an entry of the folder, with the long-path prefix.
    UnicodeString Win(const std::string& Name)
    {
        UnicodeString p = u"\\\\?\\" + Path(Name);
        std::replace(p.begin() + 4, p.end(), u'/', u'\\');
        return p;
    }
    bool Exists(const std::string& Name) { return std::filesystem::exists(std::filesystem::symlink_status(Dir + "/" + Name)); }
    uint32_t Attributes(const std::string& Name)
    {
        uint32_t a = 0;
        EXPECT_EQ(GetFileAttributes(Path(Name), a), 0u) << Name;
        return a;
    }
};

// The names and attributes of a listing, in its order.
std::vector<std::pair<std::string, uint32_t>> List(const UnicodeString& Directory)
{
    std::vector<std::pair<std::string, uint32_t>> r;
    TFindHandle find;
    TFindData data;
    for (uint32_t code = find.FindFirstFile(Directory, data); code != ERROR_NO_MORE_FILES;
         code = find.FindNextFile(data)) {
        EXPECT_EQ(code, 0u);
        if (code) break;
        r.emplace_back(Rtl::ToUtf8(data.FileName), data.FileAttributes);
    }
    return r;
}

TEST_F(FileLayer, AnswersWin32CodesPerCall)
{
    Write("f", "data");
    Write("g", "other");
    std::filesystem::create_directories(Dir + "/full/sub");
    std::filesystem::create_directory(Dir + "/empty");
    // "//" + an existing folder would be the same folder to Linux.
    const UnicodeString share = u"/" + Path("made");
    uint32_t attributes = 0;
    struct Case {
        const char* What;
        uint32_t Code;
        uint32_t Answer;
    } cases[] = {
        {"missing file", 2, GetFileAttributes(Path("nothing"), attributes)},
        {"missing parent", 3, GetFileAttributes(Path("no/thing"), attributes)},
        {"a file as parent", 3, GetFileAttributes(Path("f/x"), attributes)},
        {"copy onto a file", 80, CopyFile(Path("f"), Path("g"), true)},
        {"copy of a missing file", 2, CopyFile(Path("nothing"), Path("h"), false)},
        {"copy into a missing folder", 3, CopyFile(Path("f"), Path("no/h"), false)},
        {"copy of a folder", 5, CopyFile(Path("empty"), Path("h"), false)},
        {"copy onto itself", 32, CopyFile(Path("f"), Win("f"), false)},
        {"move onto a file", 183, MoveFileEx(Path("f"), Path("g"), 0)},
        {"move with an unknown flag", 87, MoveFileEx(Path("f"), Path("h"), 4)},
        {"move into a missing folder", 3, MoveFileEx(Path("f"), Path("no/h"), 0)},
        {"move onto a folder, replacing", 5, MoveFileEx(Path("f"), Path("empty"), 1)},
        {"folder that is not empty", 145, RemoveDirectory(Path("full"))},
        {"remove a file as folder", 267, RemoveDirectory(Path("f"))},
        {"delete a folder as file", 5, DeleteFile(Path("empty"))},
        {"delete a missing file", 2, DeleteFile(Path("nothing"))},
        {"existing folder", 183, CreateDirectory(Path("empty"))},
        {"folder over a file", 183, CreateDirectory(Path("f"))},
        {"folder in a missing folder", 3, CreateDirectory(Path("no/dir"))},
        {"a share name", 53, CreateDirectory(share)},
        {"a share name, prefixed", 53, CreateDirectory(u"\\\\?\\UNC\\srv\\share\\x")},
        {"a drive", 3, GetFileAttributes(u"C:\\x", attributes)},
        {"a drive-relative name", 3, CreateDirectory(u"C:x")},
        {"an embedded NUL", 87, DeleteFile(Path(std::string("f\0x", 3)))},
        {"an empty name", 3, GetFileAttributes(u"", attributes)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.Answer, c.Code) << c.What;
    EXPECT_FALSE(Exists("made")) << "a share name reached the local disk";
    EXPECT_EQ(Read("f"), "data");
    EXPECT_EQ(Read("g"), "other");
}

TEST_F(FileLayer, DirectoriesWithWindowsStyleNames)
{
    ASSERT_EQ(CreateDirectory(Win("a")), 0u);
    ASSERT_EQ(CreateDirectory(Win("a\\b")), 0u);
    EXPECT_EQ(Attributes("a/b"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(RemoveDirectory(Win("a\\b")), 0u);
    EXPECT_EQ(RemoveDirectory(Win("a")), 0u);
    EXPECT_FALSE(Exists("a"));
}

TEST_F(FileLayer, ReadOnlyIsEnforcedAlsoForRoot)
{
    Write("ro", "keep");
    Write("src", "new");
    std::filesystem::create_directory(Dir + "/rodir");
    ASSERT_EQ(SetFileAttributes(Path("ro"), FILE_ATTRIBUTE_READONLY), 0u);
    ASSERT_EQ(SetFileAttributes(Path("rodir"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY), 0u);
    struct stat st {};
    ASSERT_EQ(::stat((Dir + "/ro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u) << "every write bit goes";
    EXPECT_EQ(Attributes("ro"), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(Attributes("rodir"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY);

    EXPECT_EQ(DeleteFile(Path("ro")), 5u);
    EXPECT_EQ(CopyFile(Path("src"), Path("ro"), false), 5u);
    EXPECT_EQ(MoveFileEx(Path("src"), Path("ro"), MOVEFILE_REPLACE_EXISTING), 5u);
    EXPECT_EQ(RemoveDirectory(Path("rodir")), 5u);
    Rtl::TStringList list;
    list.Add(u"x");
    EXPECT_EQ(TestSupport::RaisedMessage<Rtl::EFCreateError>([&] { list.SaveToFile(Path("ro")); }),
              u"Cannot create file \"" + Path("ro") + u"\". Access is denied.");
    EXPECT_EQ(Read("ro"), "keep");

    ASSERT_EQ(SetFileAttributes(Path("ro"), FILE_ATTRIBUTE_NORMAL), 0u);
    ASSERT_EQ(::stat((Dir + "/ro").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u) << "the owner may write again";
    EXPECT_EQ(Attributes("ro"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(MoveFileEx(Path("src"), Path("ro"), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), 0u);
    EXPECT_EQ(Read("ro"), "new");
    EXPECT_EQ(DeleteFile(Path("ro")), 0u);
    EXPECT_EQ(SetFileAttributes(Path("rodir"), FILE_ATTRIBUTE_DIRECTORY), 0u);
    EXPECT_EQ(RemoveDirectory(Path("rodir")), 0u);
}

TEST_F(FileLayer, HiddenSystemAndArchiveLiveInAnExtendedAttribute)
{
    Write("f", "x");
    const std::string file = Dir + "/f";
    const uint32_t kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    const uint32_t answer = SetFileAttributes(Path("f"), kept);
    if (answer == ERROR_NOT_SUPPORTED) GTEST_SKIP() << "the test folder refuses user extended attributes";
    ASSERT_EQ(answer, 0u);
    EXPECT_EQ(Attributes("f"), kept);
    ASSERT_EQ(SetFileAttributes(Path("f"), kept | FILE_ATTRIBUTE_READONLY), 0u);
    EXPECT_EQ(Attributes("f"), kept | FILE_ATTRIBUTE_READONLY);

    // A copy takes data, bits and last-write time along.
    const timespec old[2] = {{0, UTIME_OMIT}, {1000000000, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    ASSERT_EQ(CopyFile(Path("f"), Path("copy"), true), 0u);
    EXPECT_EQ(Read("copy"), "x");
    EXPECT_EQ(Attributes("copy"), kept | FILE_ATTRIBUTE_READONLY);
    struct stat st {};
    ASSERT_EQ(::stat((Dir + "/copy").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);

    // A listing reads the bits of each entry, of a file a link names too.
    std::filesystem::create_symlink(Dir + "/copy", Dir + "/link");
    using L = std::vector<std::pair<std::string, uint32_t>>;
    const uint32_t R = FILE_ATTRIBUTE_READONLY;
    EXPECT_EQ(List(Path("")), (L{{".", FILE_ATTRIBUTE_DIRECTORY}, {"..", FILE_ATTRIBUTE_DIRECTORY}, {"copy", kept | R},
                                 {"f", kept | R}, {"link", FILE_ATTRIBUTE_REPARSE_POINT | kept | R}}));
    // A copy of a file without bits onto one with bits leaves none.
    Write("bare", "z");
    Write("marked", "old");
    ASSERT_EQ(SetFileAttributes(Path("marked"), FILE_ATTRIBUTE_HIDDEN), 0u);
    ASSERT_EQ(CopyFile(Path("bare"), Path("marked"), false), 0u);
    EXPECT_EQ(Read("marked"), "z");
    EXPECT_EQ(Attributes("marked"), FILE_ATTRIBUTE_NORMAL);

    ASSERT_EQ(SetFileAttributes(Path("f"), 0), 0u);
    EXPECT_EQ(Attributes("f"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_LT(::getxattr(file.c_str(), AttributesXattrName, nullptr, 0), 0) << "no bits, no attribute";
    // Only a change of the kept bits writes the attribute.
    Write("plain", "y");
    ASSERT_EQ(SetFileAttributes(Path("plain"), FILE_ATTRIBUTE_READONLY), 0u);
    EXPECT_LT(::getxattr((Dir + "/plain").c_str(), AttributesXattrName, nullptr, 0), 0);
}

TEST_F(FileLayer, TimesAreFileTimesAndCreationCannotBeSet)
{
    Write("f", "x");
    TFileAttributeHandle handle;
    ASSERT_EQ(handle.Open(Path("f")), 0u);
    uint64_t creation = 0, access = 0, write = 0;
    ASSERT_EQ(handle.GetFileTime(&creation, &access, &write), 0u);
    struct stat st {};
    ASSERT_EQ(::stat((Dir + "/f").c_str(), &st), 0);
    EXPECT_EQ(write, (static_cast<uint64_t>(st.st_mtim.tv_sec) + 11644473600u) * 10000000u + st.st_mtim.tv_nsec / 100);
    EXPECT_NE(creation, 0u);

    const uint64_t past = 116444736000000000u + 12345678;   // 1970-01-01 00:00:01.2345678
    const uint64_t creationWish = 1;
    ASSERT_EQ(handle.SetFileTime(&creationWish, &past, nullptr), 0u);
    uint64_t creation2 = 0, access2 = 0, write2 = 0;
    ASSERT_EQ(handle.GetFileTime(&creation2, &access2, &write2), 0u);
    EXPECT_EQ(access2, past);
    EXPECT_EQ(write2, write) << "only the last-access time changes";
    EXPECT_EQ(creation2, creation) << "the creation time is kept";

    TFileAttributeHandle missing;
    EXPECT_EQ(missing.Open(Path("nothing")), 2u);
    EXPECT_FALSE(missing.IsOpen());
}

TEST_F(FileLayer, CopiesRegularFilesOnly)
{
    Write("f", "data");
    std::filesystem::create_symlink("/dev/zero", Dir + "/zero");
    ASSERT_EQ(::mkfifo((Dir + "/fifo").c_str(), 0600), 0);
    struct stat null {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    for (const UnicodeString& source : {Path("zero"), Path("fifo"), UnicodeString(u"/dev/zero")}) {
        EXPECT_EQ(CopyFile(source, Path("copy"), false), 5u) << Rtl::ToUtf8(source);
        EXPECT_FALSE(Exists("copy")) << "nothing is written";
    }
    EXPECT_EQ(CopyFile(Path("f"), u"/dev/null", false), 5u);
    EXPECT_EQ(CopyFile(Path("f"), Path("fifo"), false), 5u);
    struct stat after {};
    ASSERT_EQ(::stat("/dev/null", &after), 0);
    EXPECT_EQ(after.st_mode, null.st_mode) << "a device target keeps its mode";
    if (after.st_mode != null.st_mode) ::chmod("/dev/null", null.st_mode & 07777);
}

TEST_F(FileLayer, ACopyReadsItsSourceToTheEndAndReplacesItsTargetOnlyWhenWhole)
{
    // A pseudo-file claims no size.
    const std::string version = TestSupport::ReadFile("/proc/version");
    ASSERT_FALSE(version.empty());
    EXPECT_EQ(CopyFile(u"/proc/version", Path("version"), true), 0u);
    EXPECT_EQ(Read("version"), version);

    // Onto a full disk: the target keeps its content, nothing else stays.
    Write("big", std::string(256 * 1024, 'b'));
    const std::string small = Dir + "/small";
    {
        TestSupport::TSmallDisk disk(small);
        std::ofstream(small + "/target") << "old";
        EXPECT_NE(CopyFile(Path("big"), FromUtf8(small + "/target"), false), 0u);
        EXPECT_NE(CopyFile(Path("big"), FromUtf8(small + "/new"), true), 0u);
        EXPECT_EQ(TestSupport::ReadFile(small + "/target"), "old");
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(small)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"target"});
    }
}

// Another user watches the folder while a private file is copied over a
// file everyone may read, and opens every name that appears in it for as
// long as the name is there: the copy's temporary file, unnamed or private
// until the data is complete, never lets it read the source. (The file the
// copy replaces holds that name for a moment once the copy is in, as it
// was: that one may be read, as it could be before.)
TEST_F(FileLayer, ACopyShowsItsSourceToNobodyWhileItCopies)
{
    using namespace TestSupport;
    ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
    {
        std::ofstream out(Dir + "/src.bin", std::ios::binary);
        const std::string block(1 << 20, 's');
        for (int i = 0; i < 64; ++i) out << block;
    }
    ASSERT_EQ(::chmod((Dir + "/src.bin").c_str(), 0600), 0);
    const std::unique_ptr<void, void (*)(void*)> restore(this, [](void*) { Rtl::UseUnnamedTemporaries(true); });
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed temporary file" : "named temporary file");
        Rtl::UseUnnamedTemporaries(unnamed);
        Write("dst.bin", "old");
        ASSERT_EQ(::chmod((Dir + "/dst.bin").c_str(), 0644), 0);
        int ready[2], done[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(done), 0);
        // 0: nothing read, 1: a temporary file opened, 2: none seen.
        const pid_t watcher = StartAsSecondUser([&] {
            ::close(ready[0]);
            ::close(done[1]);
            const int events = ::inotify_init1(IN_CLOEXEC);
            if (events < 0 || ::inotify_add_watch(events, Dir.c_str(), IN_CREATE) < 0) return 3;
            if (::write(ready[1], "r", 1) != 1) return 3;
            int seen = 0;
            const auto drain = [&] {
                alignas(inotify_event) char buffer[4096];
                const ssize_t n = ::read(events, buffer, sizeof buffer);
                for (ssize_t at = 0; at < n;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += ssize_t(sizeof(inotify_event) + e->len);
                    const std::string name = e->len ? e->name : "";
                    if (!name.starts_with(".dst.bin.")) continue;
                    ++seen;
                    for (;;) {
                        const int fd = ::open((Dir + "/" + name).c_str(), O_RDONLY);
                        char first = 0;
                        const bool source = fd >= 0 && ::read(fd, &first, 1) == 1 && first == 's';
                        if (fd >= 0) ::close(fd);
                        if (source) return false;
                        if (fd < 0 && errno == ENOENT) break;
                    }
                }
                return true;
            };
            for (;;) {
                pollfd p[2] = {{events, POLLIN, 0}, {done[0], POLLIN, 0}};
                if (::poll(p, 2, -1) < 0) return 3;
                if (p[0].revents & POLLIN) {
                    if (!drain()) return 1;
                } else if (p[1].revents) {
                    return seen > 0 ? 0 : 2;
                }
            }
        });
        ::close(ready[1]);
        ::close(done[0]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the watcher did not start";
        EXPECT_EQ(CopyFile(Path("src.bin"), Path("dst.bin"), false), 0u);
        ::close(done[1]);
        ::close(ready[0]);
        EXPECT_EQ(WaitForSecondUser(watcher), 0);
        struct stat st {};
        ASSERT_EQ(::stat((Dir + "/dst.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 64 << 20);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

// The mode and owner of an entry of the folder, as "6755 0:0".
std::string ModeAndOwner(const std::string& Path)
{
    struct stat st {};
    if (::lstat(Path.c_str(), &st) != 0) return "missing";
    char text[48];
    std::snprintf(text, sizeof text, "%o %u:%u", st.st_mode & 07777, st.st_uid, st.st_gid);
    return text;
}

// nobody makes its own copy of a program set-user-ID and set-group-ID.
// Root copying it, onto a new name, onto a root program or into one with a
// second name, makes a root program without those bits; a copy of root's
// own set-user-ID program keeps them. A set-user-ID target is never
// written in place, where it would run the new content as its owner.
TEST_F(FileLayer, ACopyOfAnotherUsersSetUserIdProgramIsNoSetUserIdRootProgram)
{
    using namespace TestSupport;
    ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
    const auto program = [&](const std::string& Name, uid_t Owner, mode_t Mode) {
        Write(Name, "#!/bin/sh\n# " + Name + "\nid\n");
        ASSERT_EQ(::chown((Dir + "/" + Name).c_str(), Owner, Owner), 0);
        ASSERT_EQ(::chmod((Dir + "/" + Name).c_str(), Mode), 0);   // after chown, which clears the bits
    };
    program("nobodys", SecondUser, 07755);
    program("roots", 0, 04755);
    program("tool", 0, 0755);
    program("linked", 0, 0755);
    std::filesystem::create_hard_link(Dir + "/linked", Dir + "/linked2");
    program("suid", 0, 04755);
    std::filesystem::create_hard_link(Dir + "/suid", Dir + "/suid2");
    const struct {
        const char* Source;
        const char* Target;
        bool FailIfExists;
        const char* Result;
    } cases[] = {
        {"nobodys", "new", true, "755 0:0"},
        {"nobodys", "tool", false, "755 0:0"},
        {"nobodys", "linked", false, "755 0:0"},   // written in place: both names
        {"nobodys", "suid", false, "755 0:0"},     // replaced: the other name keeps the old program
        {"roots", "rootcopy", true, "4755 0:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Target);
        EXPECT_EQ(CopyFile(Path(c.Source), Path(c.Target), c.FailIfExists), 0u);
        EXPECT_EQ(ModeAndOwner(Dir + "/" + c.Target), c.Result);
        EXPECT_EQ(Read(c.Target), Read(c.Source));
    }
    EXPECT_EQ(Read("linked2"), Read("nobodys"));
    EXPECT_EQ(ModeAndOwner(Dir + "/linked2"), "755 0:0");
    EXPECT_EQ(Read("suid2"), "#!/bin/sh\n# suid\nid\n");
    EXPECT_EQ(ModeAndOwner(Dir + "/suid2"), "4755 0:0");
}

// A move onto another file system (a tmpfs in a mount namespace of the
// test's own) keeps the source's owner where it may, as mv does; a user
// who cannot give the file its owner gets it without the set-ID bits.
TEST_F(FileLayer, AMoveOntoAnotherFileSystemKeepsTheOwnerOrDropsTheSetIdBits)
{
    using namespace TestSupport;
    ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
    std::filesystem::create_directory(Dir + "/open");
    ASSERT_EQ(::chmod((Dir + "/open").c_str(), 0777), 0);
    for (const char* name : {"open/by-root", "open/by-other"}) {
        Write(name, "#!/bin/sh\nid\n");
        ASSERT_EQ(::chown((Dir + "/" + name).c_str(), SecondUser, SecondGroup), 0);
        ASSERT_EQ(::chmod((Dir + "/" + name).c_str(), 07755), 0);
    }
    const std::string other = Dir + "/other";
    std::filesystem::create_directory(other);
    constexpr uid_t ThirdUser = 65533;
    const TChildOutcome outcome = InChild([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", other.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=1777") != 0)
            return "no tmpfs of our own";
        std::string said = "root " + std::to_string(MoveFileEx(Path("open/by-root"), FromUtf8(other + "/by-root"), MOVEFILE_COPY_ALLOWED));
        said += " " + ModeAndOwner(other + "/by-root") + ";";
        if (::setgroups(0, nullptr) != 0 || ::setresgid(ThirdUser, ThirdUser, ThirdUser) != 0 ||
            ::setresuid(ThirdUser, ThirdUser, ThirdUser) != 0)
            return said + " cannot become another user";
        said += " other " + std::to_string(MoveFileEx(Path("open/by-other"), FromUtf8(other + "/by-other"), MOVEFILE_COPY_ALLOWED));
        said += " " + ModeAndOwner(other + "/by-other") + ";";
        return said;
    });
    ASSERT_TRUE(EndedWell(outcome)) << outcome.Status;
    EXPECT_EQ(outcome.Said, "root 0 7755 65534:65534; other 0 755 65533:65533;");
    EXPECT_FALSE(Exists("open/by-root"));
    EXPECT_FALSE(Exists("open/by-other"));
}

// A private file copied over a file everyone may read, which has a second
// name: it is not written in place, where a reader that opened the file
// before would read it; the file is replaced and the other name keeps the
// old content. A wider source still goes in place; where replacing is not
// possible (another's file in a sticky folder) a narrower one is refused.
TEST_F(FileLayer, ACopyOfANarrowerSourceNeverWritesInPlace)
{
    using namespace TestSupport;
    Write("secret", "private data");
    ASSERT_EQ(::chmod((Dir + "/secret").c_str(), 0600), 0);
    Write("pub", "public");
    ASSERT_EQ(::chmod((Dir + "/pub").c_str(), 0644), 0);
    std::filesystem::create_hard_link(Dir + "/pub", Dir + "/pub2");
    const int reader = ::open((Dir + "/pub").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(CopyFile(Path("secret"), Path("pub"), false), 0u);
    char seen[64] = {};
    EXPECT_EQ(::pread(reader, seen, sizeof seen - 1, 0), 6);
    ::close(reader);
    EXPECT_STREQ(seen, "public") << "the reader sees the old file only";
    EXPECT_EQ(Read("pub2"), "public");
    EXPECT_EQ(Read("pub"), "private data");
    EXPECT_EQ(ModeAndOwner(Dir + "/pub"), "600 0:0");

    // Wider: in place, every name sees it.
    Write("wide", "wide data");
    ASSERT_EQ(::chmod((Dir + "/wide").c_str(), 0644), 0);
    Write("priv", "private");
    ASSERT_EQ(::chmod((Dir + "/priv").c_str(), 0600), 0);
    std::filesystem::create_hard_link(Dir + "/priv", Dir + "/priv2");
    EXPECT_EQ(CopyFile(Path("wide"), Path("priv"), false), 0u);
    EXPECT_EQ(Read("priv2"), "wide data");
    EXPECT_EQ(ModeAndOwner(Dir + "/priv2"), "644 0:0");

    // Root's file everyone may write, in a sticky folder: nobody's private
    // file may not go into it in place, nor replace it.
    ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
    std::filesystem::create_directory(Dir + "/tmp");
    ASSERT_EQ(::chmod((Dir + "/tmp").c_str(), 01777), 0);
    Write("tmp/shared", "shared");
    ASSERT_EQ(::chmod((Dir + "/tmp/shared").c_str(), 0666), 0);
    const int status = RunAsSecondUser([&] {
        const int fd = ::open((Dir + "/tmp/mine").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, "mine", 4) != 4 || ::close(fd) != 0) return 1;
        return CopyFile(Path("tmp/mine"), Path("tmp/shared"), false) == 5 ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Read("tmp/shared"), "shared");
    EXPECT_EQ(ModeAndOwner(Dir + "/tmp/shared"), "666 0:0");
}

TEST_F(FileLayer, ALinkIsChangedItselfNeverTheFileItNames)
{
    // A tree entry that links to a read-only file outside the tree.
    Write("outside", "keep");
    const std::string outside = Dir + "/outside";
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, outside.c_str(), old, 0), 0);
    ASSERT_EQ(::chmod(outside.c_str(), 0444), 0);
    std::filesystem::create_directory(Dir + "/tree");
    std::filesystem::create_symlink("../outside", Dir + "/tree/link");
    Write("src", "new");

    EXPECT_EQ(CopyFile(Path("src"), Path("tree/link"), false), 5u) << "the read-only file the copy would write";
    EXPECT_EQ(SetFileAttributes(Path("tree/link"), FILE_ATTRIBUTE_NORMAL), 0u) << "nothing to change on the link";
    EXPECT_EQ(SetFileAttributes(Path("tree/link"), FILE_ATTRIBUTE_READONLY), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(SetFileAttributes(Path("tree/link"), FILE_ATTRIBUTE_HIDDEN), 5u);

    const uint64_t y2000 = 125911584000000000u;   // 2000-01-01 00:00 UTC
    TFileAttributeHandle change;
    ASSERT_EQ(change.Open(Path("tree/link"), true), 0u);
    EXPECT_EQ(change.SetFileTime(nullptr, &y2000, &y2000), 0u);
    struct stat link {};
    ASSERT_EQ(::lstat((Dir + "/tree/link").c_str(), &link), 0);
    EXPECT_EQ(link.st_mtim.tv_sec, 946684800) << "the link's own time";
    TFileAttributeHandle read;
    ASSERT_EQ(read.Open(Path("tree/link")), 0u);
    uint64_t write = 0;
    ASSERT_EQ(read.GetFileTime(nullptr, nullptr, &write), 0u);
    EXPECT_EQ(write, (1000000000u + 11644473600u) * 10000000u) << "a read follows the link";

    struct stat st {};
    ASSERT_EQ(::stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_LT(::getxattr(outside.c_str(), AttributesXattrName, nullptr, 0), 0);
    EXPECT_EQ(Read("outside"), "keep");
}

TEST_F(FileLayer, ListingIsSortedAndShowsLinks)
{
    for (const char* name : {"b", "B", "a", "-x", "C2", "c1"}) Write(name, "");
    std::filesystem::create_directory(Dir + "/sub");
    Write("sub/inner", "12345");
    std::filesystem::create_symlink(Dir + "/gone", Dir + "/dangling");
    std::filesystem::create_directory_symlink(Dir + "/sub", Dir + "/dirlink");
    std::filesystem::create_symlink(Dir + "/sub/inner", Dir + "/filelink");
    using L = std::vector<std::pair<std::string, uint32_t>>;
    const uint32_t D = FILE_ATTRIBUTE_DIRECTORY, N = FILE_ATTRIBUTE_NORMAL, R = FILE_ATTRIBUTE_REPARSE_POINT;
    EXPECT_EQ(List(Path("")), (L{{".", D}, {"..", D}, {"-x", N}, {"a", N}, {"B", N}, {"b", N}, {"c1", N},
                                 {"C2", N}, {"dangling", R}, {"dirlink", R | D}, {"filelink", R}, {"sub", D}}));

    TFindHandle find;
    TFindData data;
    ASSERT_EQ(find.FindFirstFile(Path("sub"), data), 0u);
    while (data.FileName != u"inner") ASSERT_EQ(find.FindNextFile(data), 0u);
    EXPECT_EQ(data.FileSize, 5u);
    EXPECT_EQ(find.FindNextFile(data), ERROR_NO_MORE_FILES);
    EXPECT_EQ(find.FindFirstFile(Path("nothing"), data), 2u);
    EXPECT_EQ(find.FindFirstFile(Path("a"), data), 267u);
    uint32_t linkAttributes = 0;
    ASSERT_EQ(GetFileAttributes(Path("filelink"), linkAttributes), 0u);
    EXPECT_EQ(linkAttributes, R);
}

// Runs Body on a thread of its own without the rights that let root pass
// over permissions (capabilities belong to a thread), so that permissions
// hold for it as for anyone.
void WithoutPermissionOverride(const std::function<void()>& Body)
{
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2]{};
        ASSERT_EQ(::syscall(SYS_capget, &header, caps), 0);
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) caps[cap / 32].effective &= ~(1u << (cap % 32));
        ASSERT_EQ(::syscall(SYS_capset, &header, caps), 0);
        Body();
    }).join();
}

TEST_F(FileLayer, AListingThatCannotBeReadAnswersItsError)
{
    // One folder that cannot be read, one whose names can be read but not its entries.
    std::filesystem::create_directory(Dir + "/closed");
    std::filesystem::create_directory(Dir + "/unsearchable");
    Write("unsearchable/x", "");
    ASSERT_EQ(::chmod((Dir + "/closed").c_str(), 0300), 0);
    ASSERT_EQ(::chmod((Dir + "/unsearchable").c_str(), 0600), 0);
    WithoutPermissionOverride([&] {
        TFindHandle find;
        TFindData data;
        EXPECT_EQ(find.FindFirstFile(Path("closed"), data), ERROR_ACCESS_DENIED);
        EXPECT_EQ(find.FindFirstFile(Path("unsearchable"), data), ERROR_ACCESS_DENIED);
    });
    ::chmod((Dir + "/closed").c_str(), 0700);
    ::chmod((Dir + "/unsearchable").c_str(), 0700);
}

TEST(FileSpec, WildcardsMatchWholeNamesIgnoringAsciiCase)
{
    const struct {
        const char* Spec;
        const char* Name;
        bool Matches;
    } cases[] = {
        {"*.txt", "Readme.TXT", true},   {"*.txt", "a.txt.bak", false}, {"*.*", "Makefile", true},
        {"*.*", ".", true},               {"a?c", "abc", true},           {"a?c", "ac", false},
        {"?", "\xC3\xA9", true},           {"*a*b", "xaxxab", true},       {"*a*b", "xaxxa", false},
        {"d*.txt", "d.txt", true},        {"report.*", "report", true},   {"", "a", false},
        {"\xC3\xA9*", "\xC3\x89x", false},  // letters beyond ASCII keep their case
    };
    for (const auto& c : cases) EXPECT_EQ(FileSpecMatches(c.Spec, c.Name), c.Matches) << c.Spec << " " << c.Name;
}

TEST_F(FileLayer, ListingFilteredByFileSpec)
{
    for (const char* name : {"a.txt", "B.TXT", "c.log"}) Write(name, "");
    std::filesystem::create_directory(Dir + "/sub.txt");
    TFindHandle find;
    TFindData data;
    std::vector<std::string> names;
    for (uint32_t code = find.FindFirstFile(Path(""), u"*.txt", data); code == 0; code = find.FindNextFile(data))
        names.push_back(Rtl::ToUtf8(data.FileName));
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "B.TXT", "sub.txt"}));
    EXPECT_EQ(find.FindFirstFile(Path(""), u"*.none", data), ERROR_FILE_NOT_FOUND);
    // Folders in the pattern are listed below the directory.
    ASSERT_EQ(find.FindFirstFile(Path(""), u"sub.txt/*", data), 0u);
    EXPECT_EQ(data.FileName, u".");
    struct stat st {};
    ASSERT_EQ(::stat((Dir + "/sub.txt").c_str(), &st), 0);
    EXPECT_EQ(find.Inode(), st.st_ino);
    EXPECT_EQ(data.Inode, st.st_ino) << "the \".\" entry is the directory itself";
}

// A name that is not UTF-8 keeps its bytes: the listing offers it, wildcards
// step over each such byte as one character, and every call takes the name
// offered. A lone surrogate that stands for no byte names no file.
TEST_F(FileLayer, NamesThatAreNotUtf8KeepTheirBytes)
{
    const std::string bad = "bad\xFF\xFE.txt";
    Write(bad, "data");
    const UnicodeString dir = Rtl::FromOsText(Dir);
    TFindHandle find;
    TFindData data;
    ASSERT_EQ(find.FindFirstFile(dir, u"bad??.txt", data), 0u);
    EXPECT_EQ(Rtl::ToOsText(data.FileName), bad);
    const UnicodeString offered = dir + u"\\" + data.FileName;

    uint32_t attributes = 0;
    EXPECT_EQ(GetFileAttributes(offered, attributes), 0u);
    EXPECT_EQ(SetFileAttributes(offered, FILE_ATTRIBUTE_HIDDEN), 0u);
    EXPECT_EQ(GetFileAttributes(offered, attributes), 0u);
    EXPECT_EQ(attributes, FILE_ATTRIBUTE_HIDDEN);
    TFileAttributeHandle handle;
    uint64_t written = 0;
    ASSERT_EQ(handle.Open(offered), 0u);
    EXPECT_EQ(handle.GetFileTime(nullptr, nullptr, &written), 0u);
    EXPECT_NE(written, 0u);
    handle.Close();

    EXPECT_EQ(CopyFile(offered, offered + u".copy", true), 0u);
    EXPECT_EQ(Read(bad + ".copy"), "data");
    EXPECT_EQ(MoveFileEx(offered + u".copy", offered + u".moved", 0), 0u);
    EXPECT_EQ(Read(bad + ".moved"), "data");
    EXPECT_EQ(DeleteFile(offered + u".moved"), 0u);
    EXPECT_FALSE(Exists(bad + ".moved"));
    EXPECT_EQ(CreateDirectory(offered + u".d"), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(Dir + "/" + bad + ".d"));
    EXPECT_EQ(RemoveDirectory(offered + u".d"), 0u);
    // Contents open and save through the same names.
    Rtl::TStringList list;
    list.LoadFromFile(offered);
    list.Add(u"more");
    list.SaveToFile(offered);
    EXPECT_EQ(Read(bad), "data\nmore");

    for (const Rtl::Char lone : {Rtl::Char(0xD800), Rtl::Char(0xDC7F), Rtl::Char(0xDFFF)}) {
        const UnicodeString name = dir + u"/x" + lone;
        EXPECT_EQ(CopyFile(offered, name, false), 123u);
        EXPECT_EQ(CreateDirectory(name), 123u);
        EXPECT_EQ(DeleteFile(dir + u"/bad" + lone + lone + u".txt"), 123u);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir), {}), 1) << "only the file made";
}


// The source of a copy is written in place by another run (a file of two
// names), held once its new content is written but the file not yet cut:
// the copy waits for the writer and copies the new content whole, never
// its start over the rest of the old.
TEST_F(FileLayer, ACopyWaitsForAWriteInPlaceOfItsSource)
{
    Write("src", "the old content, longer than the new\n");
    std::filesystem::create_hard_link(Dir + "/src", Dir + "/other");
    TestSupport::TWriterAtStep writer(Rtl::TSaveStep::svWritten, false, 0, 0,
                                      [&] { return static_cast<int>(Rtl::SaveWholeFile(Path("src"), "new")); });
    ASSERT_TRUE(writer.Heard()) << "not written in place";
    std::atomic<uint32_t> code{~0u};
    std::thread copier([&] { code = CopyFile(Path("src"), Path("copy"), false); });
    EXPECT_TRUE(TestSupport::Eventually([&] { return code != ~0u || TestSupport::LockWaitsOn(Dir + "/src"); }));
    writer.GiveWord();
    copier.join();
    EXPECT_EQ(writer.Status(), 0);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(TestSupport::ReadFile(Dir + "/copy"), "new");
}

// Two runs copy A onto B and B onto A at once, each target written in
// place (a file of two names): no copy holds its source's lock while it
// waits for its target's, so none waits on the other.
TEST_F(FileLayer, CrosswiseCopiesDoNotWaitForEachOther)
{
    Write("a", "the content of a\n");
    Write("b", "the content of b\n");
    std::filesystem::create_hard_link(Dir + "/a", Dir + "/a2");
    std::filesystem::create_hard_link(Dir + "/b", Dir + "/b2");
    // A child that copies From onto To 20 times: exit status 0 when each
    // copy succeeded within a second, else the number of the first that did not.
    const auto copies = [&](const char* From, const char* To) {
        const pid_t child = ::fork();
        if (child != 0) return child;
        for (int i = 1; i <= 20; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const uint32_t code = CopyFile(Path(From), Path(To), false);
            if (code != 0 || std::chrono::steady_clock::now() - start > std::chrono::seconds(1)) {
                std::fprintf(stderr, "copy %d of %s onto %s: code %u\n", i, From, To, code);
                ::_exit(i);
            }
        }
        ::_exit(0);
    };
    const pid_t one = copies("a", "b"), two = copies("b", "a");
    ASSERT_GT(one, 0);
    ASSERT_GT(two, 0);
    for (const pid_t child : {one, two}) {
        int status = -1;
        while (::waitpid(child, &status, 0) < 0) {
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    EXPECT_EQ(TestSupport::ReadFile(Dir + "/a"), TestSupport::ReadFile(Dir + "/b"));
}

}  // namespace
