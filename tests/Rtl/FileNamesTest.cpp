// The file-name routines: the Windows forms keep their Windows answers
// where those name the file meant, "/" counts as "\", and ":" is a drive
// only in a leading "X:".
#include "Rtl/FileNames.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "Rtl/Strings.h"

using namespace Rtl;

namespace {

// Converts each answer to UTF-8, so the checks compare with plain char literals and a failure
// prints readable text.
std::string U8(UnicodeStringView s) { return ToUtf8(s); }

// One name and the five answers expected for it. Rows are filled by position, so the field order
// must match the columns of the table below. Name is UTF-16, as the routines take it; the answers
// are compared as UTF-8.
struct TNameCase {
    const char16_t* Name;
    const char* Path;
    const char* Dir;
    const char* Drive;
    const char* File;
    const char* Ext;
};

TEST(FileNames, PartsOfNames)
{
    // In each row Path followed by File gives Name back, so Path keeps its delimiters as written.
    // Dir drops the whole run of them, "a\\b" giving "a", unless that would eat the root: "C:\\f"
    // gives "C:\".
    const TNameCase cases[] = {
        // name                   path              dir              drive            file        ext
        {u"C:\\dir\\f.txt",       "C:\\dir\\",      "C:\\dir",       "C:",            "f.txt",    ".txt"},
        {u"C:\\f",                "C:\\",           "C:\\",          "C:",            "f",        ""},
        {u"C:f.x",                "C:",             "C:",            "C:",            "f.x",      ".x"},
        {u"a.b\\c",               "a.b\\",          "a.b",           "",              "c",        ""},
        {u"\\\\srv\\share\\x\\y", "\\\\srv\\share\\x\\", "\\\\srv\\share\\x", "\\\\srv\\share", "y", ""},
        {u"\\\\srv\\",            "\\\\srv\\",      "\\\\srv",       "\\\\srv",       "",         ""},
        {u"/x/y",                 "/x/",            "/x",            "",              "y",        ""},
        {u"/x",                   "/",              "/",             "",              "x",        ""},
        {u"//host/share/x",       "//host/share/",  "//host/share",  "//host/share",  "x",        ""},
        {u"a/b.txt",              "a/",             "a",             "",              "b.txt",    ".txt"},
        {u"a\\\\b",               "a\\\\",          "a",             "",              "b",        ""},
        {u"x//y",                 "x//",            "x",             "",              "y",        ""},
        {u"/x//y",                "/x//",           "/x",            "",              "y",        ""},
        {u"C:\\\\f",              "C:\\\\",         "C:\\",          "C:",            "f",        ""},
        {u"//y",                  "//",             "//",            "//y",           "y",        ""},
        {u"\\\\srv\\share\\\\x",  "\\\\srv\\share\\\\", "\\\\srv\\share", "\\\\srv\\share", "x", ""},
        {u"x:y:z",                "x:",             "x:",            "x:",            "y:z",      ""},   // only the leading colon
        {u"1:y",                  "",               "",              "",              "1:y",      ""},   // no drive letter
        {u".bashrc",              "",               "",              "",              ".bashrc",  ".bashrc"},
        {u"",                     "",               "",              "",              "",         ""},
    };
    // The checks are EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    for (const TNameCase& c : cases) {
        SCOPED_TRACE(U8(c.Name));
        EXPECT_EQ(U8(ExtractFilePath(c.Name)), c.Path);
        EXPECT_EQ(U8(ExtractFileDir(c.Name)), c.Dir);
        // The drive is found apart from the path and file split, so the two may overlap: "//y" has
        // the drive "//y" and still the file "y".
        EXPECT_EQ(U8(ExtractFileDrive(c.Name)), c.Drive);
        EXPECT_EQ(U8(ExtractFileName(c.Name)), c.File);
        // Only the last segment is searched for a dot, so "a.b\c" has no extension, while
        // ".bashrc" is all extension.
        EXPECT_EQ(U8(ExtractFileExt(c.Name)), c.Ext);
    }
}

TEST(FileNames, ChangeExtensionAndTrailingDelimiter)
{
    EXPECT_EQ(U8(ChangeFileExt(u"a\\b.txt", u".log")), "a\\b.log");
    // The dot belongs to the folder, so the extension is appended; cutting at the last dot of the
    // whole name would give "a.log".
    EXPECT_EQ(U8(ChangeFileExt(u"a.b\\c", u".log")), "a.b\\c.log");
    EXPECT_EQ(U8(ChangeFileExt(u"a.b/c", u".log")), "a.b/c.log");
    // An empty extension removes the old one, and only from the last dot on.
    EXPECT_EQ(U8(ChangeFileExt(u"x.tar.gz", u"")), "x.tar");
    EXPECT_EQ(U8(ExcludeTrailingPathDelimiter(u"C:\\x\\")), "C:\\x");
    EXPECT_EQ(U8(ExcludeTrailingPathDelimiter(u"/x//")), "/x/");   // one only
    EXPECT_EQ(U8(ExcludeTrailingPathDelimiter(u"")), "");
}

// Taken from the base's folder, the answer names DestName: the base's
// empty, "." and ".." segments count as what they name, and a name taken
// from the current folder meets a rooted one there.
TEST(FileNames, RelativePaths)
{
    const std::filesystem::path cwd = std::filesystem::current_path();
    const UnicodeString here = FromUtf8(cwd.string());
    // What follows Base's last delimiter is no folder and is ignored, as "base.txt" shows. Each
    // base folder beyond the shared ones costs one "..": "/srv/a/b/" and "/srv/x/f" share "/srv",
    // leaving a and b, hence "../../x/f". With no drive in common the answer is Dest itself.
    const struct {
        UnicodeString Base, Dest;
        std::string Relative;
    } rows[] = {
        {u"C:\\a\\b\\", u"C:\\a\\c\\f.txt", "..\\c\\f.txt"},
        {u"C:\\a\\b\\base.txt", u"C:\\a\\b\\f.txt", "f.txt"},
        {u"c:\\a\\", u"C:\\a\\d\\e\\f", "d\\e\\f"},     // drives compare without case
        {u"C:\\a\\", u"D:\\a\\f", "D:\\a\\f"},
        {u"/srv/a/b/", u"/srv/x/f", "../../x/f"},
        {u"/srv/A/", u"/srv/a/f", "../a/f"},             // folders keep their case
        {u"/a//b/", u"/a/c", "../c"},
        {u"/a/./b/", u"/a/c", "../c"},
        {u"/a/b/../c/", u"/a/c", "../c"},
        {u"C:\\a\\.\\b\\\\", u"C:\\a\\c\\f", "..\\c\\f"},
        {u"/a/b/", u"/a/b/./c//d", "c/d"},
        {u"/a/b/", u"/a/x/../b/f", "f"},
        {u"/../a/", u"/a/f", "f"},                       // above the root is the root
        {u"a/b/", u"a/c/f", "../c/f"},
        {u"a/./b/", u"./a/f", "../f"},
        {here + u"/sub/", u"f", "../f"},                 // from the current folder
        {u"sub/", here + u"/f", "../f"},
        {u"../x/", u"f", "../" + cwd.filename().string() + "/f"},
    };
    for (const auto& r : rows) EXPECT_EQ(U8(ExtractRelativePath(r.Base, r.Dest)), r.Relative) << U8(r.Base) << " " << U8(r.Dest);
}

TEST(FileNames, RelativeNamesAreAllButRootedOnes)
{
    // "1:x" is relative because a digit is no drive letter, and a leading ".." still depends on
    // the current folder.
    for (const char16_t* name : {u"a", u"abc", u".git", u"..\\x", u"d/.git", u"1:x", u"a*b"})
        EXPECT_TRUE(IsRelativeName(name)) << U8(name);
    // The empty name counts as not relative, and so does "c:x", although no delimiter follows its
    // drive.
    for (const char16_t* name : {u"", u"/", u"/../x", u"\\x", u"//srv/sh", u"C:", u"c:x", u"C:\\x"})
        EXPECT_FALSE(IsRelativeName(name)) << U8(name);
}

TEST(FileNames, ExpandResolvesAgainstTheCurrentDirectoryWithoutLinks)
{
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(U8(ExpandFileName(u"/x/./y/../z")), "/x/z");
    // Backslashes come out as "/", a run of delimiters shrinks to one, and the trailing one is
    // kept.
    EXPECT_EQ(U8(ExpandFileName(u"\\x\\\\y\\")), "/x/y/");
    EXPECT_EQ(U8(ExpandFileName(u"/..")), "/");
    EXPECT_EQ(U8(ExpandFileName(u"//host/share/../../x")), "//host/share/x");   // the share stays
    // A name with a drive is not joined to the current directory.
    EXPECT_EQ(U8(ExpandFileName(u"C:\\a\\..\\b")), "C:/b");
    EXPECT_EQ(U8(ExpandFileName(u"a\\b")), cwd + "/a/b");
    // Empty stays empty rather than becoming the current directory.
    EXPECT_EQ(U8(ExpandFileName(u"")), "");

    // A link is a name like any other: ".." after it goes up lexically.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("fn" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "real" / "inner");
    // The target lies two levels below dir, so the two readings differ: following the link and
    // then going up would give dir/real, the lexical answer is dir.
    std::filesystem::create_directory_symlink(dir / "real" / "inner", dir / "link");
    EXPECT_EQ(U8(ExpandFileName(FromUtf8((dir / "link" / "..").string()))), dir.string());
    // Reached even when the check above fails, since EXPECT does not leave the test; the link is
    // removed without being followed.
    std::filesystem::remove_all(dir);
}

}  // namespace
