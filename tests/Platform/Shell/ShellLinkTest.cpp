// The shell link saved as a desktop entry and read back: every field comes
// back exactly, hostile texts never become keys of their own, the saved file
// passes desktop-file-validate; a link to a document opens it through the
// desktop's opener (gio launch with a stub of ours), also for names with a
// backslash or a byte outside UTF-8; Resolve and the persistence answers.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Com/TaskMemory.h"
#include "Platform/Os/ProcessCreation.h"
#include "Platform/Shell/ShellLink.h"
#include "Rtl/ActiveX.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"
#include "support/Eventually.h"

// Sets fields on a shell link, saves it as a desktop entry, loads the file into a second link and
// compares the two. Where the outcome depends on other programs the tests run them:
// desktop-file-validate judges the saved file, and gio launch starts it with a recording script in
// place of the real program or opener, whose record is then read. The machine therefore needs sh
// and both of those tools. Links, targets, scripts and outputs of a test share the fixture's
// temporary folder.
extern char** environ;

using namespace Com::TypeLibs;
using Platform::Shell::NewShellLink;
using Rtl::IPtr;
using Rtl::UnicodeString;

namespace {

namespace fs = std::filesystem;

// Paths under Dir go into shell scripts between single quotes, so a leaf name handed to the
// helpers must not hold a single quote.
struct ShellLink : ::testing::Test {
    fs::path Dir;
    ShellLink()
    {
        char folder[] = "/tmp/tl-link-XXXXXX";
        // An EXPECT, because ASSERT returns from its function, which a constructor does not allow.
        EXPECT_NE(mkdtemp(folder), nullptr);
        Dir = folder;
    }
    ~ShellLink() override { fs::remove_all(Dir); }

    // Leaf has to be UTF-8. Names with other bytes go through Rtl::FromSystemName instead.
    UnicodeString Name(const char* Leaf) const { return Rtl::FromUtf8((Dir / Leaf).string()); }
    // The fields and the file calls are two interfaces of one object, so what is set through the
    // one is what Save through the other writes.
    static IPtr<Rtl::IPersistFile> Persist(const IPtr<IShellLinkW>& L) { return L.Query<Rtl::IPersistFile>(); }
    // A file that cannot be opened gives an empty text, so a missing file fails in the comparison
    // that follows.
    static std::string Read(const fs::path& P)
    {
        std::ifstream in(P);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The exit status of a shell script run with the script's output in Output.
    static int Shell(const std::string& Script, const fs::path& Out, std::string& Output)
    {
        // The redirection covers the last command of Script only, so callers pass a single
        // command.
        const std::string script = Script + " >'" + Out.string() + "' 2>&1";
        std::vector<char*> argv{const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                                nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "sh", nullptr, nullptr, argv.data(), environ) != 0) return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        Output = Read(Out);
        // Answers -1 when sh could not be started, or here when a signal ended it, so neither
        // passes for success.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // desktop-file-validate's exit status and what it printed.
    static int Validate(const fs::path& P, std::string& Output)
    {
        return Shell("desktop-file-validate '" + P.string() + "'", P.string() + ".out", Output);
    }
    // A program in Dir/bin that writes its arguments, each ended by NUL,
    // to Dir/opened.
    fs::path Recorder(const char* Leaf) const
    {
        const fs::path bin = Dir / "bin", opened = Dir / "opened";
        fs::create_directories(bin);
        // The script writes to opened.part and renames it at the end, so Launch, which waits for
        // the final name to appear, cannot read half a record. The NUL after each argument keeps
        // blanks and empty arguments apart.
        std::ofstream(bin / Leaf) << "#!/bin/sh\nprintf '%s\\0' \"$@\" >'" << opened.string() << ".part'\nmv '"
                                  << opened.string() << ".part' '" << opened.string() << "'\n";
        // A file made by a stream has no right to be executed, and without it the script could not
        // be started.
        fs::permissions(bin / Leaf, fs::perms::owner_all);
        return bin / Leaf;
    }
    // What `gio launch` hands the program of the entry P, with a recorder
    // as xdg-open first in PATH; "gio launch failed: ..." when it does not
    // launch.
    std::string Launch(const fs::path& P) const
    {
        // The stub's folder goes in front of PATH, so an entry that runs xdg-open finds the stub
        // before the desktop's own. The rest of PATH stays, since gio and the script's commands
        // are looked up there.
        const fs::path bin = Recorder("xdg-open").parent_path(), opened = Dir / "opened";
        // A record left by an earlier launch would end the wait below at once and hand back the
        // old arguments.
        fs::remove(opened);
        std::string output;
        if (Shell("PATH='" + bin.string() + "':\"$PATH\" gio launch '" + P.string() + "'", Dir / "gio.out", output) != 0)
            return "gio launch failed: " + output;
        // The end of gio launch does not show that the program has done its work, so the record is
        // waited for.
        if (!TestSupport::Eventually([&] { return fs::exists(opened); })) return "the opener did not run";
        return Read(opened);
    }
};

struct TFields {
    UnicodeString Path, Arguments, Directory, Description, Icon;
    int32_t IconIndex = 0, ShowCmd = 0;
    uint16_t Hotkey = 0;
};

TFields Fields(IShellLinkW& L)
{
    // One buffer serves all the texts, so each is copied into f before the next call writes over
    // it.
    Rtl::Char buffer[1024];
    TFields f;
    L.GetPath(buffer, 1024, nullptr, 0);
    f.Path = buffer;
    L.GetArguments(buffer, 1024);
    f.Arguments = buffer;
    L.GetWorkingDirectory(buffer, 1024);
    f.Directory = buffer;
    L.GetDescription(buffer, 1024);
    f.Description = buffer;
    L.GetIconLocation(buffer, 1024, &f.IconIndex);
    f.Icon = buffer;
    L.GetShowCmd(&f.ShowCmd);
    L.GetHotkey(&f.Hotkey);
    return f;
}

}  // namespace

TEST_F(ShellLink, ExecWordsAndValuesSurviveTheirEscapes)
{
    // Nearly every word holds something that splits or changes an unquoted word: blanks, quotes,
    // percent, dollar, backquote, backslash, semicolon. The empty word at the end survives only if
    // it is written as a pair of quotes.
    const std::vector<std::string> words{"/opt/my app/run", "plain", "with space", "quote\"d", "100%", "$HOME",
                                         "`id`", "back\\slash", "semi;colon", ""};
    std::vector<std::string> back;
    ASSERT_TRUE(Platform::Shell::SplitExec(Platform::Shell::ComposeExec(words), back));
    EXPECT_EQ(back, words);
    EXPECT_EQ(Platform::Shell::ComposeExec({"a%b"}), "a%%b");
    // A quote that is never closed is refused and not read as the word open.
    EXPECT_FALSE(Platform::Shell::SplitExec("\"open", back));
    for (const std::string value : {" lead", "line\nbreak", "tab\there", "cr\r", "back\\", "plain"}) {
        const std::string escaped = Platform::Shell::EscapeDesktopValue(value);
        // A raw line break would end the value and let its rest stand as a line of its own, and a
        // blank right after the equals sign would be lost in reading.
        EXPECT_EQ(escaped.find('\n'), std::string::npos);
        EXPECT_NE(escaped.front(), ' ');
        EXPECT_EQ(Platform::Shell::UnescapeDesktopValue(escaped), value);
    }
}

TEST_F(ShellLink, SaveAndLoadGiveEveryFieldBackAndNoValueBecomesAKey)
{
    IPtr<IShellLinkW> link = NewShellLink();
    EXPECT_EQ(Persist(link)->IsDirty(), Rtl::S_FALSE);
    // Nothing makes this file: a link can be given, and saved with, a target that does not exist.
    const UnicodeString target = Name("my tool $x`y`%z.sh");
    ASSERT_EQ(link->SetPath(target.c_str()), Rtl::S_OK);
    // Written raw, the line break would start a second Exec line, and the count below would be 2.
    // The description tries the same with a second group header.
    ASSERT_EQ(link->SetArguments(u"\"a b\" c%d $e `f` g;h\nExec=/bin/evil"), Rtl::S_OK);
    ASSERT_EQ(link->SetWorkingDirectory(Name("work dir").c_str()), Rtl::S_OK);
    ASSERT_EQ(link->SetDescription(u" a; b\nExec=rm -rf /\n[Desktop Entry]"), Rtl::S_OK);
    ASSERT_EQ(link->SetIconLocation(u"/usr/share/icons/x.png", 3), Rtl::S_OK);
    ASSERT_EQ(link->SetHotkey(0x0641), Rtl::S_OK);
    ASSERT_EQ(link->SetShowCmd(7), Rtl::S_OK);
    EXPECT_EQ(Persist(link)->IsDirty(), Rtl::S_OK);

    const UnicodeString file = Name("tool.desktop");
    ASSERT_EQ(Persist(link)->Save(file.c_str(), -1), Rtl::S_OK);
    // The saved file now holds what the link holds, so the link counts as unchanged.
    EXPECT_EQ(Persist(link)->IsDirty(), Rtl::S_FALSE);
    std::string report;
    EXPECT_EQ(Validate(Dir / "tool.desktop", report), 0) << report;

    // Every line is the group or one of the keys written: no value started a line.
    const std::string text = Read(Dir / "tool.desktop");
    std::istringstream lines(text);
    int execLines = 0, groups = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line == "[Desktop Entry]") ++groups;
        else ASSERT_TRUE(line.starts_with("Type=") || line.starts_with("Name=") || line.starts_with("Exec=") ||
                         line.starts_with("Path=") || line.starts_with("Comment=") || line.starts_with("Icon=") ||
                         line.starts_with("X-Tessaloom-"))
            << line;
        // The comparison adds 1 for an Exec line and 0 for any other.
        execLines += line.starts_with("Exec=");
    }
    EXPECT_EQ(groups, 1);
    EXPECT_EQ(execLines, 1);
    // The name shown comes from the link file, tool.desktop without its ending, and not from the
    // target.
    EXPECT_NE(text.find("Name=tool\n"), std::string::npos);

    IPtr<IShellLinkW> back = NewShellLink();
    ASSERT_EQ(Persist(back)->Load(file.c_str(), 0), Rtl::S_OK);
    EXPECT_EQ(Persist(back)->IsDirty(), Rtl::S_FALSE);
    // One link was only written to and the other only read from the file, so a difference is
    // something the file lost.
    const TFields a = Fields(*link), b = Fields(*back);
    EXPECT_EQ(b.Path, a.Path);
    EXPECT_EQ(b.Arguments, a.Arguments);
    EXPECT_EQ(b.Directory, a.Directory);
    EXPECT_EQ(b.Description, a.Description);
    EXPECT_EQ(b.Icon, a.Icon);
    EXPECT_EQ(b.IconIndex, 3);
    EXPECT_EQ(b.Hotkey, 0x0641);
    EXPECT_EQ(b.ShowCmd, 7);
    Rtl::Char* cur = nullptr;
    ASSERT_EQ(Persist(back)->GetCurFile(&cur), Rtl::S_OK);
    EXPECT_EQ(UnicodeString(cur), file);
    // GetCurFile hands out a text from the task allocator, which the caller has to free.
    Com::CoTaskMemFree(cur);
}

TEST_F(ShellLink, EntriesOfOtherProgramsKeepTheirKeys)
{
    std::ofstream(Dir / "other.desktop") << "# made elsewhere\n[Desktop Entry]\nType=Application\nName=Other\n"
                                            "Exec=\"/opt/a b/run\" --flag %%x\nTerminal=false\n[Desktop Action New]\n"
                                            "Name=New\nExec=/opt/run --new\n";
    IPtr<IShellLinkW> link = NewShellLink();
    ASSERT_EQ(Persist(link)->Load(Name("other.desktop").c_str(), 0), Rtl::S_OK);
    const TFields f = Fields(*link);
    // The quotes belong to the Exec line and are taken off: its first word becomes the path, the
    // words after it the arguments, and %% is read as a single percent.
    EXPECT_EQ(Rtl::ToUtf8(f.Path), "/opt/a b/run");
    EXPECT_EQ(Rtl::ToUtf8(f.Arguments), "--flag %x");   // as the program would be given them
    ASSERT_EQ(Persist(link)->Save(nullptr, 0), Rtl::S_OK);   // the current file
    const std::string text = Read(Dir / "other.desktop");
    // The action's Exec line stands in a group of its own, so a Save that replaced every line
    // starting with Exec= would lose it.
    for (const char* kept : {"Terminal=false\n", "[Desktop Action New]\n", "Exec=/opt/run --new\n", "# made elsewhere\n"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept;

    std::ofstream(Dir / "plain.txt") << "not an entry\n";
    EXPECT_EQ(Persist(link)->Load(Name("plain.txt").c_str(), 0), Rtl::E_FAIL);
    // The low 16 bits of these results carry the system code: 2 for a missing file here, 3 for a
    // missing folder below.
    EXPECT_EQ(Persist(link)->Load(Name("missing.desktop").c_str(), 0), static_cast<Rtl::HRESULT>(0x80070002u));
    EXPECT_EQ(Persist(link)->Save(Name("no/such/folder.desktop").c_str(), -1), static_cast<Rtl::HRESULT>(0x80070003u));
}

TEST_F(ShellLink, AnEmptyNameSavesToTheCurrentFile)
{
    // As a script's '' arrives: an empty text, not a null.
    IPtr<IShellLinkW> link = NewShellLink();
    ASSERT_EQ(link->SetPath(u"/bin/true"), Rtl::S_OK);
    // Without a current file the empty name has nothing to stand for, and the answer is code 3,
    // the same as for a missing folder.
    EXPECT_EQ(Persist(link)->Save(u"", -1), static_cast<Rtl::HRESULT>(0x80070003u));   // none yet
    const UnicodeString file = Name("t.desktop");
    ASSERT_EQ(Persist(link)->Save(file.c_str(), -1), Rtl::S_OK);
    ASSERT_EQ(link->SetDescription(u"after a save"), Rtl::S_OK);
    EXPECT_EQ(Persist(link)->Save(u"", -1), Rtl::S_OK);
    // The line break in front makes the match start a line, so the text inside some other value
    // would not count.
    EXPECT_NE(Read(Dir / "t.desktop").find("\nComment=after a save\n"), std::string::npos);

    // The current file can come from Load as well as from Save, so a second link is tried that has
    // never been saved.
    IPtr<IShellLinkW> loaded = NewShellLink();
    ASSERT_EQ(Persist(loaded)->Load(file.c_str(), 0), Rtl::S_OK);
    ASSERT_EQ(loaded->SetDescription(u"after a load"), Rtl::S_OK);
    EXPECT_EQ(Persist(loaded)->Save(u"", 0), Rtl::S_OK);
    EXPECT_NE(Read(Dir / "t.desktop").find("\nComment=after a load\n"), std::string::npos);
    EXPECT_EQ(Persist(loaded)->IsDirty(), Rtl::S_FALSE);
}

TEST_F(ShellLink, ArgumentsReachTheProgramAsCreateProcessSplitsThem)
{
    // The argument text, the words the program's own split gives (as
    // CreateProcess hands them over), which the link's Exec line must hand
    // over through gio launch as well.
    const struct {
        const char16_t* Text;
        std::vector<const char*> Words;
    } cases[] = {
        {uR"("say \"hi\"")", {R"(say "hi")"}},
        {uR"(a\"b)", {R"(a"b)"}},
        {uR"("dir\\")", {R"(dir\)"}},
        {uR"("a b\\" c)", {R"(a b\)", "c"}},
        {uR"(x\\\"y)", {R"(x\"y)"}},
        {uR"("He said ""no""")", {R"(He said "no")"}},
        {uR"(a\b c\\ "" d)", {R"(a\b)", R"(c\\)", "", "d"}},
        {u"plain \"a b\"\t100% $HOME 'q' `id` ;x & #y", {"plain", "a b", "100%", "$HOME", "'q'", "`id`", ";x", "&", "#y"}},
    };
    // The link starts this script directly, without an opener. It writes the same Dir/opened that
    // Launch waits for and reads.
    const fs::path program = Recorder("args");
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(Rtl::ToUtf8(c.Text));
        std::vector<UnicodeString> expected;
        for (const char* word : c.Words) expected.push_back(Rtl::FromUtf8(word));
        ASSERT_EQ(Platform::Os::SplitParameters(c.Text), expected);

        IPtr<IShellLinkW> link = NewShellLink();
        ASSERT_EQ(link->SetPath(Rtl::FromUtf8(program.string()).c_str()), Rtl::S_OK);
        ASSERT_EQ(link->SetArguments(c.Text), Rtl::S_OK);
        const std::string entry = "a" + std::to_string(i++) + ".desktop";
        ASSERT_EQ(Persist(link)->Save(Name(entry.c_str()).c_str(), -1), Rtl::S_OK);
        std::string report;
        EXPECT_EQ(Validate(Dir / entry, report), 0) << report;
        std::string argv;
        // Builds the form the recorder writes: a NUL after each word, so that an empty word is a
        // lone NUL and still counts.
        for (const char* word : c.Words) argv += std::string(word) + '\0';
        EXPECT_EQ(Launch(Dir / entry), argv);

        // Without the keys of ours, as another program would write it: the
        // arguments read from Exec give the program the same words.
        std::istringstream lines(Read(Dir / entry));
        std::ofstream other(Dir / "other.desktop");
        for (std::string line; std::getline(lines, line);)
            if (!line.starts_with("X-Tessaloom-")) other << line << '\n';
        // Load opens the file by name while this stream is still in scope, so it has to be written
        // out and closed first.
        other.close();
        IPtr<IShellLinkW> back = NewShellLink();
        ASSERT_EQ(Persist(back)->Load(Name("other.desktop").c_str(), 0), Rtl::S_OK);
        // The text read back may be quoted in another way than the one given, so the words are
        // compared and not the texts.
        EXPECT_EQ(Platform::Os::SplitParameters(Fields(*back).Arguments), expected);
    }
}

TEST_F(ShellLink, ResolveFindsTheTargetOrItsRelativePathAndNeverWaits)
{
    IPtr<IShellLinkW> link = NewShellLink();
    // Not null and never read through, so the null checked below must have been written by the
    // call.
    Rtl::Char* cur = reinterpret_cast<Rtl::Char*>(1);
    EXPECT_EQ(Persist(link)->GetCurFile(&cur), Rtl::S_FALSE);
    EXPECT_EQ(cur, nullptr);
    Rtl::TGUID id{};
    ASSERT_EQ(Persist(link)->GetClassID(&id), Rtl::S_OK);
    EXPECT_EQ(id, CLSID_ShellLink);

    std::ofstream(Dir / "target.txt") << "x";
    link->SetPath(Name("moved-away.txt").c_str());
    // Nothing made that file, and no relative path is set yet, so the answer is code 2, file not
    // found.
    EXPECT_EQ(link->Resolve(0, 0), static_cast<Rtl::HRESULT>(0x80070002u));
    // A relative path needs a link file to start from, so the link is saved first, its target
    // still missing.
    ASSERT_EQ(Persist(link)->Save(Name("l.desktop").c_str(), -1), Rtl::S_OK);
    link->SetRelativePath(u"target.txt", 0);   // against the link file's folder
    EXPECT_EQ(link->Resolve(0, 0x0001), Rtl::S_OK);
    EXPECT_EQ(Fields(*link).Path, Name("target.txt"));
    // Resolve has put the file it found into the path, so the link no longer matches the entry
    // saved before.
    EXPECT_EQ(Persist(link)->IsDirty(), Rtl::S_OK);
    EXPECT_EQ(link->Resolve(0, 0), Rtl::S_OK);
}

TEST_F(ShellLink, ALinkToADocumentOpensItWithTheDesktopsOpenerAndGivesItsPathBack)
{
    // Executable, and still a document by its name: it is opened, never run.
    const fs::path document = Dir / "Summary.rtf";
    std::ofstream(document) << "{\\rtf1 Summary}";
    fs::permissions(document, fs::perms::owner_all);
    IPtr<IShellLinkW> link = NewShellLink();
    ASSERT_EQ(link->SetPath(Name("Summary.rtf").c_str()), Rtl::S_OK);
    const UnicodeString file = Name("report.desktop");
    ASSERT_EQ(Persist(link)->Save(file.c_str(), -1), Rtl::S_OK);
    std::string report;
    EXPECT_EQ(Validate(Dir / "report.desktop", report), 0) << report;
    // Nothing in this path needs quoting, so it stands bare after the opener. The line breaks on
    // both sides pin the whole line.
    EXPECT_NE(Read(Dir / "report.desktop").find("\nExec=xdg-open " + document.string() + "\n"), std::string::npos);
    // One argument and its NUL: the opener is given the document's path and nothing else.
    EXPECT_EQ(Launch(Dir / "report.desktop"), document.string() + '\0');
    IPtr<IShellLinkW> back = NewShellLink();
    ASSERT_EQ(Persist(back)->Load(file.c_str(), 0), Rtl::S_OK);
    // Load takes the opener off again, so the link names the document and not xdg-open.
    EXPECT_EQ(Fields(*back).Path, Name("Summary.rtf"));

    // Entries other programs wrote for a document give it as the path.
    const struct {
        const char* Entry;
        const char* Path;
    } others[] = {
        {"Type=Application\nName=x\nExec=xdg-open \"/srv/a b.pdf\"\n", "/srv/a b.pdf"},
        {"Type=Application\nName=x\nExec=/usr/bin/xdg-open file:///srv/r%C3%A9sum%C3%A9.pdf\n", "/srv/r\u00E9sum\u00E9.pdf"},
        {"Type=Link\nName=x\nURL=file:///srv/a%20b.pdf\n", "/srv/a b.pdf"},
    };
    // An opener with a quoted path, an opener with a file URL and a link entry with a URL. In the
    // URLs %20 becomes a blank, and %C3%A9 the two UTF-8 bytes of one letter.
    for (const auto& other : others) {
        std::ofstream(Dir / "other.desktop") << "[Desktop Entry]\n" << other.Entry;
        // The same object is loaded again each time, so every Load has to replace the path of the
        // one before.
        ASSERT_EQ(Persist(back)->Load(Name("other.desktop").c_str(), 0), Rtl::S_OK) << other.Entry;
        EXPECT_EQ(Rtl::ToUtf8(Fields(*back).Path), other.Path) << other.Entry;
        EXPECT_EQ(Rtl::ToUtf8(Fields(*back).Arguments), "") << other.Entry;
    }
}

TEST_F(ShellLink, ALinkNamesItsTargetByItsExactBytesOrIsRefusedNamingIt)
{
    // Names as a walk hands them out: a backslash and a byte outside UTF-8
    // are part of the name.
    const char* names[] = {"a\\b.txt", "x\xE9.txt", "with blank.txt", "100%.txt", "say \"hi\".txt", "-option.txt"};
    int i = 0;
    for (const std::string leaf : names) {
        // The name may hold a byte outside UTF-8, so it is put into a printable form before it
        // goes into the trace.
        SCOPED_TRACE(Rtl::ToUtf8(Rtl::ShowOsBytes(Rtl::FromSystemName(leaf))));
        const std::string target = Dir.string() + "/" + leaf;
        std::ofstream(target) << "x";
        IPtr<IShellLinkW> link = NewShellLink();
        ASSERT_EQ(link->SetPath(Rtl::FromSystemName(target).c_str()), Rtl::S_OK);
        const std::string entry = "l" + std::to_string(i++) + ".desktop";
        ASSERT_EQ(Persist(link)->Save(Name(entry.c_str()).c_str(), -1), Rtl::S_OK);
        std::string report;
        EXPECT_EQ(Validate(Dir / entry, report), 0) << report;
        IPtr<IShellLinkW> back = NewShellLink();
        ASSERT_EQ(Persist(back)->Load(Name(entry.c_str()).c_str(), 0), Rtl::S_OK);
        std::string bytes;
        // Turned back into bytes for the comparison, because bytes are what names the file on
        // disk.
        EXPECT_EQ(Rtl::ToSystemName(Fields(*back).Path, bytes), 0u);
        EXPECT_EQ(bytes, target);
        // The opener is given the name, or its file URL where the entry cannot hold the name.
        const std::string said = Launch(Dir / entry);
        // The URL is spelled out with x%E9.txt, so it can match only the name with that byte; the
        // other names have to arrive as they are.
        EXPECT_TRUE(said == target + '\0' || said == "file://" + Dir.string() + "/x%E9.txt" + '\0') << said;
    }

    // A program's name and a working directory are written as they stand,
    // so one that is not UTF-8 cannot be held: Save refuses it and names it.
    const std::string program = Dir.string() + "/run\xE9.sh";
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, fs::perms::owner_all);
    // The rules allow no "=" in a program's name either.
    const struct {
        // In the first case this points into the string program, which therefore has to outlive
        // the table.
        const char* Path;
        const char* Arguments;
        const char* Directory;
        std::string Cause;
    } refused[] = {
        {program.c_str(), "", "",
         "a desktop entry cannot hold the program \"" + Dir.string() + "/run\\xE9.sh\": its name is not UTF-8"},
        {"/bin/sh", "", "/tmp/w\xE9",
         "a desktop entry cannot hold the working directory \"/tmp/w\\xE9\": its name is not UTF-8"},
        {"/opt/v=2/run", "--now", "", "a desktop entry cannot hold the program \"/opt/v=2/run\": its name holds \"=\""},
    };
    for (const auto& r : refused) {
        IPtr<IShellLinkW> link = NewShellLink();
        // FromSystemName carries the bytes outside UTF-8 into the link, so the refusal has to come
        // from Save.
        link->SetPath(Rtl::FromSystemName(r.Path).c_str());
        link->SetArguments(Rtl::FromUtf8(r.Arguments).c_str());
        link->SetWorkingDirectory(Rtl::FromSystemName(r.Directory).c_str());
        // The low 16 bits, 0x7B, are 123, the code under which the cause is fetched next.
        EXPECT_EQ(Persist(link)->Save(Name("refused.desktop").c_str(), -1), static_cast<Rtl::HRESULT>(0x8007007Bu));
        EXPECT_EQ(Rtl::ToUtf8(Rtl::TakeOSErrorDetail(123)), r.Cause);
        // A refused Save leaves no file behind, not even a partial entry.
        EXPECT_FALSE(fs::exists(Dir / "refused.desktop"));
    }
}
