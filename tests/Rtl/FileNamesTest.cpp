// The file-name routines: the Windows forms keep their Windows answers, "/"
// counts as "\", and ":" is a drive only in a leading "X:".
#include "Rtl/FileNames.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "Rtl/Strings.h"

using namespace Rtl;

namespace {

std::string U8(UnicodeStringView s) { return ToUtf8(s); }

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
        {u"a\\\\b",               "a\\\\",          "a\\\\",         "",              "b",        ""},
        {u"x:y:z",                "x:",             "x:",            "x:",            "y:z",      ""},   // only the leading colon
        {u"1:y",                  "",               "",              "",              "1:y",      ""},   // no drive letter
        {u".bashrc",              "",               "",              "",              ".bashrc",  ".bashrc"},
        {u"",                     "",               "",              "",              "",         ""},
    };
    for (const TNameCase& c : cases) {
        SCOPED_TRACE(U8(c.Name));
        EXPECT_EQ(U8(ExtractFilePath(c.Name)), c.Path);
        EXPECT_EQ(U8(ExtractFileDir(c.Name)), c.Dir);
        EXPECT_EQ(U8(ExtractFileDrive(c.Name)), c.Drive);
        EXPECT_EQ(U8(ExtractFileName(c.Name)), c.File);
        EXPECT_EQ(U8(ExtractFileExt(c.Name)), c.Ext);
    }
}

TEST(FileNames, ChangeExtensionAndTrailingDelimiter)
{
    EXPECT_EQ(U8(ChangeFileExt(u"a\\b.txt", u".log")), "a\\b.log");
    EXPECT_EQ(U8(ChangeFileExt(u"a.b\\c", u".log")), "a.b\\c.log");
    EXPECT_EQ(U8(ChangeFileExt(u"a.b/c", u".log")), "a.b/c.log");
    EXPECT_EQ(U8(ChangeFileExt(u"x.tar.gz", u"")), "x.tar");
    EXPECT_EQ(U8(ExcludeTrailingPathDelimiter(u"C:\\x\\")), "C:\\x");
    EXPECT_EQ(U8(ExcludeTrailingPathDelimiter(u"/x//")), "/x/");   // one only
    EXPECT_EQ(U8(ExcludeTrailingPathDelimiter(u"")), "");
}

TEST(FileNames, RelativePaths)
{
    EXPECT_EQ(U8(ExtractRelativePath(u"C:\\a\\b\\", u"C:\\a\\c\\f.txt")), "..\\c\\f.txt");
    EXPECT_EQ(U8(ExtractRelativePath(u"C:\\a\\b\\base.txt", u"C:\\a\\b\\f.txt")), "f.txt");
    EXPECT_EQ(U8(ExtractRelativePath(u"c:\\a\\", u"C:\\a\\d\\e\\f")), "d\\e\\f");   // drives compare without case
    EXPECT_EQ(U8(ExtractRelativePath(u"C:\\a\\", u"D:\\a\\f")), "D:\\a\\f");
    EXPECT_EQ(U8(ExtractRelativePath(u"/srv/a/b/", u"/srv/x/f")), "../../x/f");
    EXPECT_EQ(U8(ExtractRelativePath(u"/srv/A/", u"/srv/a/f")), "../a/f");   // folders keep their case
}

TEST(FileNames, ExpandResolvesAgainstTheCurrentDirectoryWithoutLinks)
{
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(U8(ExpandFileName(u"/x/./y/../z")), "/x/z");
    EXPECT_EQ(U8(ExpandFileName(u"\\x\\\\y\\")), "/x/y/");
    EXPECT_EQ(U8(ExpandFileName(u"/..")), "/");
    EXPECT_EQ(U8(ExpandFileName(u"//host/share/../../x")), "//host/share/x");   // the share stays
    EXPECT_EQ(U8(ExpandFileName(u"C:\\a\\..\\b")), "C:/b");
    EXPECT_EQ(U8(ExpandFileName(u"a\\b")), cwd + "/a/b");
    EXPECT_EQ(U8(ExpandFileName(u"")), "");

    // A link is a name like any other: ".." after it goes up lexically.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("fn" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "real" / "inner");
    std::filesystem::create_directory_symlink(dir / "real" / "inner", dir / "link");
    EXPECT_EQ(U8(ExpandFileName(FromUtf8((dir / "link" / "..").string()))), dir.string());
    std::filesystem::remove_all(dir);
}

}  // namespace
