// The file, path, process and system functions of the utility function unit
// through compiled expressions: file names, the program's command line,
// file and directory tests with links, real child processes, OleCheck and
// COM creation, locales (GetLocaleChar against what Format writes in every
// ICU locale), and the whole record of the unit in registration order.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "CodeUnits/LibrarySupport.h"
#include "CodeUnits/UtilFunctionSupport.h"
#include "Com/ComFactory.h"
#include "Com/ComTypes.h"
#include "Rtl/Format.h"
#include "Rtl/Icu.h"
#include "Rtl/Interfaces.h"
#include "Utils/SysUtils.h"
#include "support/PlantedLink.h"

using namespace CodeUnitsTest;
using TestSupport::U8;

// POSIX leaves the declaration of this variable to the program. It gives the child processes below
// the environment of the test.
extern char** environ;

namespace {

// These are the texts Show gives for an expression that ends without a value, so they can stand
// beside shown values in the same comparisons.
const std::string InvalidParameter = TLibrary::StatusText(eInvalidParameter);
const std::string NoValue = TLibrary::StatusText(sNoValue);

struct SystemUtilFunctions : ::testing::Test {
    TLibrary L;
    // Returns the value and drops the status, so it suits checks where the text itself settles the
    // matter. Use Show where the outcome may be a status.
    std::string Text(UnicodeStringView Code) { return U8(Ask<UnicodeString>(L.Compile(Code)).Value); }
};

UnicodeString W(const std::string& S) { return Rtl::FromUtf8(S); }

TEST_F(SystemUtilFunctions, FileNamesFoldAndKeepTheirWindowsAnswers)
{
    ExpectShown(L, {
        {u"ChangeFileExt('a\\b.txt', '.log')", "UnicodeString a\\b.log"},
        {u"ExtractFileExt('a.b\\c')", "UnicodeString "},
        {u"ExtractFilePath('/x/y')", "UnicodeString /x/"},
        {u"ExtractFileDir('C:\\')", "UnicodeString C:\\"},
        {u"ExtractFileDrive('//host/share/x')", "UnicodeString //host/share"},
        {u"ExtractFileName('a/b.txt')", "UnicodeString b.txt"},
        {u"ExcludeTrailingPathDelimiter('a\\')", "UnicodeString a"},
        {u"ExtractRelativePath('C:\\a\\b\\', 'C:\\a\\c\\f')", "UnicodeString ..\\c\\f"},
        {u"ExpandFileName('/x/../y')", "UnicodeString /y"},
        {u"ExpandUNCFileName('/x/./y')", "UnicodeString /x/y"},
        {u"PrefixToSupportLongFileNames('C:\\x')", "UnicodeString \\\\?\\C:\\x"},
        {u"PrefixToSupportLongFileNames('\\\\srv\\share\\x')", "UnicodeString \\\\?\\UNC\\srv\\share\\x"},
        {u"GetFilenameFromBase('C:\\base\\', 'sub\\f.txt')", "UnicodeString C:\\base\\sub\\f.txt"},
        {u"GetFilenameFromBase('C:\\base\\', 'D:\\f.txt')", "UnicodeString D:\\f.txt"},
        {u"GetFilenameFromBase('/base/', '/x/f')", "UnicodeString /x/f"},   // rooted, never relative
        {u"GetFilenameFromBase('/base/', 'a')", "UnicodeString /base/a"},    // no drive
        {u"GetFilenameFromBase('/base/', 'd/.git')", "UnicodeString /base/d/.git"},
        {u"GetFilenameFromBase('/base/', '/../x')", "UnicodeString /../x"},
        {u"ExtractFileDir('x//y')", "UnicodeString x"},
        {u"ExtractRelativePath('/a//b/', '/a/c')", "UnicodeString ../c"},
        {u"ExtractShortPathName('/no/such/file')", "UnicodeString "},
        {u"ExtractShortPathName('/')", "UnicodeString /"},
    });
    // Functions that depend on their text alone fold, and so does ParamCount, which stays the same
    // while the process runs. The file test and the tick counter below must be asked anew each
    // time; folding them would freeze the answer at compile time.
    EXPECT_TRUE(IsFolded(L.Compile(u"ExtractFileName('a/b')", true)));
    EXPECT_TRUE(IsFolded(L.Compile(u"ParamCount", true)));
    EXPECT_FALSE(IsFolded(L.Compile(u"FileExists('a')", true)));
    EXPECT_FALSE(IsFolded(L.Compile(u"GetTickCount64", true)));
}

TEST_F(SystemUtilFunctions, TheProgramAndItsCommandLine)
{
    const std::string program = Text(u"ProcessFileName");
    // On Linux this link leads to the running executable, which gives a path that does not come
    // from the library under test.
    EXPECT_EQ(program, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(Text(u"ParamStr(0)"), program);
    // Holds only if ProcessDirectory ends with its delimiter, since nothing is put between the two
    // parts.
    EXPECT_EQ(Text(u"ProcessDirectory + ExtractFileName(ParamStr(0))"), program);
    // An index past the end or below zero gives an empty text and raises nothing.
    EXPECT_EQ(Text(u"ParamStr(ParamCount + 1)"), "");
    EXPECT_EQ(Text(u"ParamStr(-1)"), "");
    // What this process was started with, from the kernel's own record.
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    // The kernel ends each argument with a null character, so reading up to nulls gives one entry
    // per argument, empty ones included, and no extra entry at the end.
    for (std::string a; std::getline(cmdline, a, '\0');) args.push_back(a);
    ASSERT_FALSE(args.empty());
    // The first entry is the program itself, which ParamCount leaves out.
    EXPECT_EQ(Ask<int32_t>(L.Compile(u"ParamCount")).Value, static_cast<int32_t>(args.size() - 1));
    // Without arguments, ParamStr(ParamCount) would be ParamStr(0), the full path of the program,
    // while the first entry holds whatever name it was started by. The two need not agree.
    if (args.size() > 1) {
        EXPECT_EQ(Text(u"ParamStr(ParamCount)"), args.back());
    }

    const uint64_t version = Utils::GetFileVersion();
    // The version is four 16-bit parts in one number, the highest first. Shifting by 48 leaves the
    // first part, and shifting by 32 and masking leaves the second: 0x0001000200000000 gives
    // "1.2".
    EXPECT_EQ(Text(u"GetVersionInfo('%d.%d')"), std::to_string(version >> 48) + "." + std::to_string((version >> 32) & 0xFFFF));
    EXPECT_EQ(Text(u"LoginUserName"), U8(Utils::GetCurrentUserName()));
    // The call creates the file as well as naming it, so the test must remove it afterwards.
    const std::string temp = Text(u"GetTempFileName");
    EXPECT_TRUE(std::filesystem::is_regular_file(temp)) << temp;
    // A search that may match only at position 0 asks whether the name starts with the temporary
    // folder.
    EXPECT_EQ(temp.rfind(Text(u"GetTempPath"), 0), 0u);
    std::filesystem::remove(temp);
}

TEST_F(SystemUtilFunctions, FilesAndDirectoriesWithLinks)
{
    // The process number in the name keeps test runs at the same time out of each other's folder.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("sysfn" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "d");
    std::ofstream(dir / "f") << "x";
    std::filesystem::create_symlink(dir / "f", dir / "lf");
    std::filesystem::create_directory_symlink(dir / "d", dir / "ld");
    // The target is never created, so this link leads nowhere.
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");
    // Following makes a difference only for the dangling link: its target is missing, so
    // FileExists is False, but the entry is there, so with False as second argument it is True. A
    // link to a folder counts as a folder in both forms, never as a file.
    struct {
        const char* Name;
        bool File, FileNoFollow, Directory, DirectoryNoFollow;
    } const cases[] = {
        {"f", true, true, false, false},
        {"d", false, false, true, true},
        {"lf", true, true, false, false},
        {"ld", false, false, true, true},
        {"dangling", false, true, false, false},   // the link itself is a file entry
        {"gone", false, false, false, false},
        {"gone/x", false, false, false, false},    // path not found
        {"f/x", false, false, false, false},       // under a file
    };
    const auto show = [](bool b) { return std::string(b ? "Boolean True" : "Boolean False"); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const UnicodeString name = W("'" + (dir / c.Name).string() + "'");
        // The form with one argument follows links; the second argument False turns that off.
        EXPECT_EQ(L.Show(u"FileExists(" + name + u")"), show(c.File));
        EXPECT_EQ(L.Show(u"FileExists(" + name + u", False)"), show(c.FileNoFollow));
        EXPECT_EQ(L.Show(u"DirectoryExists(" + name + u")"), show(c.Directory));
        EXPECT_EQ(L.Show(u"DirectoryExists(" + name + u", False)"), show(c.DirectoryNoFollow));
    }
    // Backslashes are delimiters too.
    EXPECT_EQ(L.Show(W("DirectoryExists('" + dir.string() + "\\d\\')")), "Boolean True");
    // Removes the links themselves and does not go through them.
    std::filesystem::remove_all(dir);
}

// Another user's link in a sticky folder that others may write is never
// followed, so it counts by itself: FileExists answers True whether it
// follows links or not, and a script that tests the name before a save is
// not told it is free.
TEST_F(SystemUtilFunctions, AnotherUsersLinkInAStickyFolderCountsByItself)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("sysfn-sticky" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "private/sub");
    std::ofstream(dir / "private/file") << "x";
    // The three links lead to a file, a folder and nothing, yet the loop expects the same answers
    // for all of them. This shows that the target plays no part: even the link to a folder is a
    // file and not a directory.
    const struct {
        const char* Name;
        const char* Target;
    } links[] = {{"to-file", "private/file"}, {"to-folder", "private/sub"}, {"dangling", "private/gone"}};
    for (const auto& l : links) {
        SCOPED_TRACE(l.Name);
        // The link is made to belong to someone else, in a folder of the kind described above, and
        // the path of the link comes back for use in the scripts.
        const UnicodeString name = W("'" + TestSupport::PlantForeignLink(dir / "tmp", l.Name, dir / l.Target) + "'");
        EXPECT_EQ(L.Show(u"FileExists(" + name + u")"), "Boolean True");
        EXPECT_EQ(L.Show(u"FileExists(" + name + u", False)"), "Boolean True");
        EXPECT_EQ(L.Show(u"DirectoryExists(" + name + u")"), "Boolean False");
    }
    // The user's own link there is followed as anywhere.
    std::filesystem::create_symlink(dir / "private/gone", dir / "tmp/own-dangling");
    // The target is the missing one again. Only the owner of the link differs from the "dangling"
    // case above, and here following it leads to False.
    EXPECT_EQ(L.Show(W("FileExists('" + (dir / "tmp/own-dangling").string() + "')")), "Boolean False");
    std::filesystem::remove_all(dir);
}

// A child of this test, which ends with 7 once its standard input closes.
struct TChild {
    pid_t Pid = 0;
    // The writing end of the child's input, or -1 once it has been closed. While it is open the
    // child keeps waiting.
    int Input = -1;
    TChild()
    {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The reading end becomes the child's standard input.
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        // The child must not keep a copy of the writing end. With one it would hold its own input
        // open, and its read would never come to an end.
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        // The read returns when the input ends, and the shell then exits with 7, a code unlikely
        // to be mistaken for a plain success or failure.
        const char* argv[] = {"/bin/sh", "-c", "read x; exit 7", nullptr};
        EXPECT_EQ(posix_spawn(&Pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent only writes, so its copy of the reading end is given up.
        close(fds[0]);
        Input = fds[1];
    }
    // Waits for the end without reaping, so that the exit code stays to be read.
    void AwaitEnd()
    {
        // Closing the input is what lets the child finish. The field is set to -1 at the same time
        // so that the destructor does not close the same number again.
        if (Input >= 0) close(std::exchange(Input, -1));
        siginfo_t info{};
        // WNOWAIT leaves the ended child in place. Its exit code can still be read through a
        // handle, and its process number is not given to another process.
        waitid(P_PID, static_cast<id_t>(Pid), &info, WEXITED | WNOWAIT);
    }
    ~TChild()
    {
        if (Input >= 0) close(Input);
        // Comes before the wait, so a child that is still running cannot hold up the test. On one
        // that has already ended it has no effect.
        kill(Pid, SIGKILL);
        // This is the wait that finally removes the child's entry from the process table.
        waitpid(Pid, nullptr, 0);
    }
};

TEST_F(SystemUtilFunctions, ProcessesAnswerTheirExitCodesThroughHandles)
{
    TChild child;
    const uint64_t handle = Ask<uint64_t>(L.Compile(W("OpenProcess(PROCESS_QUERY_INFORMATION, False, " + std::to_string(child.Pid) + ")"))).Value;
    ASSERT_NE(handle, 0u);
    // The handle is written into the scripts below as a decimal number, so it is kept within the
    // positive 32-bit range.
    ASSERT_LT(handle, uint64_t{1} << 31);
    const UnicodeString h = W(std::to_string(handle));
    // 259 is the Windows code for a process that is still running. The child is certain to be
    // running here, as its input is still open.
    EXPECT_EQ(L.Show(u"GetExitCodeProcess(" + h + u")"), "UInt32 259");
    child.AwaitEnd();
    // The same handle now gives the real exit code, so the answer is looked up at each call and
    // not kept from the time of opening.
    EXPECT_EQ(L.Show(u"GetExitCodeProcess(" + h + u")"), "UInt32 7");
    EXPECT_EQ(L.Show(u"CloseHandle(" + h + u")"), "Boolean True");
    // Closing ends the handle for good: a second close answers False, and asking for the exit code
    // gives no value. Neither raises.
    EXPECT_EQ(L.Show(u"CloseHandle(" + h + u")"), "Boolean False");
    EXPECT_EQ(L.Show(u"GetExitCodeProcess(" + h + u")"), NoValue);
    EXPECT_EQ(L.Show(u"GetExitCodeProcess(-4)"), NoValue);

    TChild killed;
    const uint64_t second = Ask<uint64_t>(L.Compile(W("OpenProcess(0, True, " + std::to_string(killed.Pid) + ")"))).Value;
    ASSERT_NE(second, 0u);
    // The signal has to go first. AwaitEnd closes the input, and the shell might then end by
    // itself with 7.
    kill(killed.Pid, SIGKILL);
    killed.AwaitEnd();
    // A process ended by a signal answers 128 plus the number of the signal, here 128 + 9.
    EXPECT_EQ(L.Show(W("GetExitCodeProcess(" + std::to_string(second) + ")")), "UInt32 137");
    EXPECT_EQ(L.Show(W("CloseHandle(" + std::to_string(second) + ")")), "Boolean True");

    // Process numbers that can belong to no process to be opened give the handle 0 as an ordinary
    // answer, unlike the negative number below, which is refused as an argument.
    EXPECT_EQ(L.Show(u"OpenProcess(0, False, 0)"), "UInt64 0");
    EXPECT_EQ(L.Show(u"OpenProcess(0, False, 4294967295)"), "UInt64 0");
    EXPECT_EQ(L.Show(u"OpenProcess(0, False, -1)"), InvalidParameter);   // beyond DWORD
}

TEST_F(SystemUtilFunctions, OleCheckTakesUnsignedFailureCodesOnly)
{
    RunStatement(L, u"OleCheck(0)");
    RunStatement(L, u"OleCheck(1)");   // S_FALSE is a success
    // 2147500037 is 0x80004005, the general COM failure. The call refused below, with -2147467259,
    // has the same 32 bits written as a signed number.
    const UnicodeString failure = TestSupport::RaisedMessage<Com::EOleSysError>([&] { RunStatement(L, u"OleCheck(2147500037)"); });
    EXPECT_FALSE(failure.empty());
    EXPECT_EQ(U8(TestSupport::RaisedMessage<CodeEval::EInvalidParameterValue>([&] { RunStatement(L, u"OleCheck(-2147467259)"); })),
              "TOleCheckProcedure: invalid value for parameter 1 (Result: HResult)");
}

// An identifier used only by this test, registered at its start and taken out at its end.
const Rtl::TGUID RegisteredClass = Rtl::MakeGUID("{6A1F3E4C-2B7D-4C0E-9F5A-8D3C2B1A0E9F}");

TEST_F(SystemUtilFunctions, ComObjectsOfRegisteredClassesOnThisMachineOnly)
{
    // The table is shared by the whole process, so the class is visible to the scripts without
    // going through L, and would stay for later tests if it were not unregistered.
    Com::TComFactoryTable::Instance().Register(RegisteredClass, u"", [] { return IPtr<Rtl::IInterface>(new Rtl::TInterfacedObject); });
    const UnicodeString cls = u"StringToGUID('" + RegisteredClass.ToString() + u"')";
    // This call and the next three all create the object here: without a machine, by the computer
    // name, by that name in lower case, and by an empty name. The letter case of a machine name
    // therefore does not matter.
    EXPECT_EQ(L.Show(u"InterfaceAssigned(CreateComObject(" + cls + u"))"), "Boolean True");
    EXPECT_EQ(L.Show(u"InterfaceAssigned(CreateRemoteComObject(GetComputerName, " + cls + u"))"), "Boolean True");
    EXPECT_EQ(L.Show(u"InterfaceAssigned(CreateRemoteComObject(LowerCase(GetComputerName), " + cls + u"))"), "Boolean True");
    EXPECT_EQ(L.Show(u"InterfaceAssigned(CreateRemoteComObject('', " + cls + u"))"), "Boolean True");
    // A well-formed identifier that no one registered. The message is the system's text for that
    // failure, and another machine's name below has a different one.
    EXPECT_EQ(RaisedBy<Com::EOleSysError>(L, u"CreateComObject(StringToGUID('{00000000-0000-0000-0000-0000000000AB}'))"),
              "Class not registered");
    EXPECT_EQ(RaisedBy<Com::EOleSysError>(L, u"CreateRemoteComObject('elsewhere', " + cls + u")"),
              "The RPC server is unavailable");
    EXPECT_EQ(L.Show(u"CreateComObject('" + RegisteredClass.ToString() + u"')"), InvalidParameter);   // a string is no GUID
    Com::TComFactoryTable::Instance().Unregister(RegisteredClass);
}

TEST(ComputerName, TheFirstLabelCutToFifteenInUpperCase)
{
    // The name ends at the first dot, is cut to 15 characters and put in upper case. So
    // "build-7.example.org" gives "BUILD-7", exactly 15 letters stay whole, and 20 letters lose
    // their last five, with or without a domain.
    const struct {
        const char16_t* Host;
        const char* Name;
    } cases[] = {
        {u"build-7.example.org", "BUILD-7"},
        {u"abcdefghijklmno", "ABCDEFGHIJKLMNO"},
        {u"abcdefghijklmnopqrst", "ABCDEFGHIJKLMNO"},
        {u"abcdefghijklmnopqrst.lan", "ABCDEFGHIJKLMNO"},
        {u"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(U8(Com::ComputerNameOf(c.Host)), c.Name) << U8(c.Host);
    // The full host name and the computer name both name this machine.
    char host[256] = {};
    // One byte less than the array is offered, so the zero it was filled with stays at the end
    // even if the name is cut.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_TRUE(Com::IsLocalMachineName(Rtl::FromUtf8(host)));
    EXPECT_TRUE(Com::IsLocalMachineName(Com::ComputerName()));
    EXPECT_FALSE(Com::IsLocalMachineName(u"elsewhere.invalid"));
}

TEST_F(SystemUtilFunctions, LocalesFromICU)
{
    // 1033 is US English and 1031 is German, whose two separators are the other way round. The
    // last argument is the answer when there is nothing to give: an unknown locale or another
    // piece of information returns '?' with sOk, not a failure.
    const struct {
        const char16_t* Code;
        Rtl::Char Expected;
    } chars[] = {
        {u"GetLocaleChar(1033, LOCALE_SDECIMAL, '?')", u'.'},
        {u"GetLocaleChar(1031, LOCALE_SDECIMAL, '?')", u','},
        {u"GetLocaleChar(1031, LOCALE_STHOUSAND, '?')", u'.'},
        {u"GetLocaleChar(1033, LOCALE_STHOUSAND, '?')", u','},
        {u"GetLocaleChar(1033, 2, '?')", u'?'},         // another piece of information
        {u"GetLocaleChar(32767, LOCALE_SDECIMAL, '?')", u'?'},   // no such locale
    };
    for (const auto& c : chars) {
        const TAnswer<Rtl::Char> a = Ask<Rtl::Char>(L.Compile(c.Code));
        EXPECT_EQ(a.Status, sOk) << U8(c.Code);
        EXPECT_EQ(a.Value, c.Expected) << U8(c.Code);
    }
    // The high bit added to the request for the decimal separator must not turn it into an unknown
    // one, which would give '?'.
    EXPECT_EQ(CodeUnits::UtilFunctionWrappers::GetLocaleCharDef(1033, 0x0E | 0x80000000u, u'?'), u'.');
    // A hyphen and an underscore are both accepted in a locale name. An unknown or empty name
    // gives 0 and no failure, while a default of two characters is refused, since a single
    // character is needed.
    ExpectShown(L, {
        {u"LocaleNameToLCID('en-US', 0)", "Int32 1033"},
        {u"LocaleNameToLCID('de-DE', 0)", "Int32 1031"},
        {u"LocaleNameToLCID('de_DE', 0)", "Int32 1031"},
        {u"LocaleNameToLCID('zz-ZZ', 0)", "Int32 0"},
        {u"LocaleNameToLCID('', 0)", "Int32 0"},
        {u"IsValidLocale(1031, LCID_SUPPORTED)", "Boolean True"},
        {u"IsValidLocale(32767, LCID_INSTALLED)", "Boolean False"},
        {u"GetLocaleChar(1033, LOCALE_SDECIMAL, 'ab')", InvalidParameter},
    });
    const char* all = std::getenv("LC_ALL");
    // The thread's locale depends on the environment of the test, so it is checked only where that
    // is set to the neutral locale, which answers as US English.
    if (all && (std::string(all) == "C" || std::string(all) == "POSIX")) {
        EXPECT_EQ(L.Show(u"GetThreadLocale"), "UInt32 1033");
    }
}

// GetLocaleChar answers the separators numbers are written with, in every
// locale ICU lists: the program's own settings for the thread's locale and
// the user's default, whichever locale they came from, and for a locale
// named by its identifier those its settings hold (Latin digits' separators
// in fa_IR and ar_SA, not U+066B and U+066C).
TEST_F(SystemUtilFunctions, GetLocaleCharAnswersTheSeparatorsNumbersAreWrittenWith)
{
    // The loop overwrites the format settings of the whole program. The destructor puts them back
    // however the test ends, also when an assertion leaves it early, so later tests format as
    // before.
    struct TProgramSettings {
        Rtl::TFormatSettings Saved = Rtl::FormatSettings();
        ~TProgramSettings() { Rtl::FormatSettings() = Saved; }
    } program;
    using CodeUnits::UtilFunctionWrappers::GetLocaleCharDef;
    constexpr uint32_t Decimal = 0x0E, Thousand = 0x0F, UserDefault = 0x400;
    const uint32_t thread = Ask<uint32_t>(L.Compile(u"GetThreadLocale")).Value;
    // Differences are collected and not reported one by one, so a single run covers every locale
    // and ends with one message.
    std::vector<std::string> wrong;
    int identified = 0;
    const int32_t count = Rtl::Icu::Entry().uloc_countAvailable();
    // A small set of locale data would let the loop pass after checking next to nothing.
    ASSERT_GT(count, 500);
    for (int32_t i = 0; i < count; ++i) {
        const std::string name = Rtl::Icu::Entry().uloc_getAvailable(i);
        const Rtl::TFormatSettings settings = Rtl::LocaleFormatSettings(name.c_str());
        // "1" thousands "234" decimal "50".
        const UnicodeString written = Rtl::Format(u"%n", {1234.5}, settings);
        // Written the usual way the text has eight characters, as in "1,234.50": the thousands
        // separator is at index 1 and the decimal one at index 5. Any other length would make
        // these two positions wrong, so the locale is noted and passed over.
        if (written.size() != 8) {
            wrong.push_back(name + " writes " + U8(written));
            continue;
        }
        const UnicodeString separators{written[1], written[5]};
        auto check = [&](uint32_t Locale, const char* Which) {
            // Thousands first and decimal second, the same order as in separators.
            const UnicodeString answered{GetLocaleCharDef(Locale, Thousand, u'?'), GetLocaleCharDef(Locale, Decimal, u'?')};
            if (answered != separators) wrong.push_back(name + " " + Which + ": " + U8(answered) + " for " + U8(written));
        };
        // Must come before the two checks below, since the thread's locale and the user default
        // answer from these settings.
        Rtl::FormatSettings() = settings;
        check(thread, "thread");
        check(UserDefault, "user default");
        // A locale whose identifier names it; the others are its aliases.
        const uint32_t id = Rtl::Icu::Entry().uloc_getLCID(name.c_str());
        char own[ULOC_FULLNAME_CAPACITY] = {};
        UErrorCode status = U_ZERO_ERROR;
        // The identifier is turned back into a name and must give this same locale, because
        // several locales can share one identifier. The thread's own identifier is left out: it
        // answers from the program's settings, which were checked above.
        if (id != 0 && id != thread && Rtl::Icu::Entry().uloc_getLocaleForLCID(id, own, sizeof own, &status) > 0 &&
            U_SUCCESS(status) && name == own) {
            check(id, "by identifier");
            ++identified;
        }
    }
    // Shows that the condition in the loop let enough locales through for the check by identifier
    // to mean something.
    EXPECT_GT(identified, 100);
    std::string first;
    // Twenty entries at most keep the message readable; the full number is given in front of them.
    for (size_t k = 0; k < wrong.size() && k < 20; ++k) first += "\n  " + wrong[k];
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " answers differ from what Format writes, among them:" << first;
}

TEST_F(SystemUtilFunctions, CountersAndTheEnvironment)
{
    // One thousand million counts a second, so the counter counts nanoseconds.
    EXPECT_EQ(L.Show(u"QueryPerformanceFrequency"), "Int64 1000000000");
    const int64_t before = Ask<int64_t>(L.Compile(u"QueryPerformanceCounter")).Value;
    const int64_t ticks = Ask<int64_t>(L.Compile(u"GetTickCount64")).Value;
    timespec boot{};
    // Read after the ticks, so it can only be the same or later. This clock also counts the time
    // the machine was asleep, which a count since the start must include.
    clock_gettime(CLOCK_BOOTTIME, &boot);
    EXPECT_LE(ticks, boot.tv_sec * 1000 + boot.tv_nsec / 1000000);
    // Leaves up to five seconds for a slow run between the two readings.
    EXPECT_GT(ticks, boot.tv_sec * 1000 - 5000);
    // GetTickCount is the low 32 bits of the longer counter. The two are read one after the other,
    // so they are compared without their low 16 bits, in steps of 65536 milliseconds.
    EXPECT_EQ(Ask<uint32_t>(L.Compile(u"GetTickCount")).Value >> 16, static_cast<uint32_t>(ticks) >> 16);
    EXPECT_LT(before, Ask<int64_t>(L.Compile(u"QueryPerformanceCounter")).Value);

    // An equals sign is allowed in the value; only the name must be free of it.
    RunStatement(L, u"SetEnvironmentVariable('TL_SYSFN_TEST', 'a=b')");
    EXPECT_EQ(L.Show(u"GetEnvironmentVariable('TL_SYSFN_TEST')"), "UnicodeString a=b");
    RunStatement(L, u"ClearEnvironmentVariable('TL_SYSFN_TEST')");
    // A variable that does not exist reads as an empty text, not as a missing value.
    EXPECT_EQ(L.Show(u"GetEnvironmentVariable('TL_SYSFN_TEST')"), "UnicodeString ");
}

// Each of the 225 record positions is registered under its name with its
// own binding class, overloads in their order.
TEST_F(SystemUtilFunctions, EveryPositionOfTheRecordIsRegistered)
{
    using CodeUnits::UtilFunctionWrappers::RecordNames;
    const std::u16string_view procedures[] = {u"DecodeDate", u"DecodeTime", u"OleCheck", u"Randomize"};
    for (size_t p = 0; p < std::size(RecordNames); ++p) {
        const UnicodeString name(RecordNames[p]);
        // Two overloads of one name stand next to each other in the record. The second one has the
        // class name with 01 at the end, so the record must keep such pairs together.
        const bool second = p > 0 && RecordNames[p - 1] == RecordNames[p];
        const bool procedure = std::find(std::begin(procedures), std::end(procedures), RecordNames[p]) != std::end(procedures);
        // For example, FileExists gives TFileExistsFunction at its first position and
        // TFileExistsFunction01 at its second, while DecodeDate gives TDecodeDateProcedure.
        const std::string expected = "T" + U8(name) + (procedure ? "Procedure" : "Function") + (second ? "01" : "");
        IdentReg::PRegistrationBaseRecord r = nullptr;
        ASSERT_TRUE(L.Register.HashedFindDeep(nullptr, name, IdentReg::TIdentifierRegister::IdentifierHash(name), r)) << U8(name);
        std::vector<std::string> classes;
        // Follows the chain of overloads under the one name and gathers the class of each. The
        // expected class may be anywhere in the chain.
        for (auto* f = IdentReg::As<IdentReg::TProcedureContainerRecord>(r)->RecFirstProcedure; f; f = f->RecNext)
            classes.push_back(U8(f->RecClass->ClassInfo->Name));
        EXPECT_NE(std::find(classes.begin(), classes.end(), expected), classes.end()) << expected;
    }
    // The number at the end follows the order of registration, not the count of parameters: for
    // FileExists the 01 class takes two parameters, for DirectoryExists it takes one.
    EXPECT_EQ(U8(L.Overload(u"FileExists", 2)->RecClass->ClassInfo->Name), "TFileExistsFunction01");
    EXPECT_EQ(U8(L.Overload(u"DirectoryExists", 1)->RecClass->ClassInfo->Name), "TDirectoryExistsFunction01");
}

}  // namespace
