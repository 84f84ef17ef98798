// File selection templates and the walk over real temporary trees: which
// directories are entered, which records are kept with which tags, what the
// progress callback sees through the views, and that aborts and errors leave
// nothing behind.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "EngineFakes.h"
#include "Masks/MaskMeaningCases.h"
#include "Quorl/FileSelectionManager.h"

using namespace Quorl;
using namespace enginefakes;
namespace fs = std::filesystem;

namespace {

// Owns a fresh directory for the lifetime of the object, so each test works on its own tree and
// removes it even when an expectation fails.
struct TTempDir {
    fs::path Path;
    TTempDir()
    {
        // mkdtemp replaces the trailing X characters in place, so the template must be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/tl-fsel-XXXXXX";
        Path = ::mkdtemp(name);
    }
    // remove_all deletes symbolic links themselves and does not follow them, so the link loops
    // built in one of the tests do no harm here.
    ~TTempDir() { fs::remove_all(Path); }
};

// Logs every callback as "D:" or "F:" and the entry's relative path, read
// through the manager's views; Hook may abort or look further.
class TRecorder : public Rtl::TInterfacedObject, public IFileSelectionProgress {
    RTL_INTERFACE_PARTS(Rtl::TInterfacedObject)
public:
    // Keeps a reference to the manager, which must therefore outlive the recorder.
    explicit TRecorder(TFileSelectionManager& Manager) : FManager(Manager) {}
    void FileProgress(bool& Abort) override
    {
        // The path is copied out during the callback because the view shows the entry just for
        // that time. It is logged before Hook runs, so a hook can look at Log.back() to learn
        // which entry it was called for.
        Log.push_back("F:" + Narrow(FManager.FileObj()->GetRelativePath()));
        if (Hook) Hook(Abort);
    }
    void DirectoryProgress(bool& Abort) override
    {
        Log.push_back("D:" + Narrow(FManager.DirectoryObj()->GetRelativePath()));
        if (Hook) Hook(Abort);
    }
    std::vector<std::string> Log;
    // May stay empty, and then the callbacks merely log. The argument is the walk's own Abort
    // flag, so setting it to true stops the walk.
    std::function<void(bool&)> Hook;

private:
    TFileSelectionManager& FManager;
};

using Lines = std::vector<std::string>;

void Describe(const TFileSelection& S, const TDirectoryRecord* Dir, const TFileRecord* File, const std::string& Prefix,
              Lines& Out)
{
    // Tags are stored by tag, not by record: TagBits()[i] holds one bit for each record number. A
    // record numbered 2 whose bit is set in sets 0 and 1 is shown as " {0,1}".
    const auto tags = [&](int32_t Index) {
        std::string t;
        // A negative index marks a record without tags, which adds nothing to its line.
        if (Index < 0) return t;
        // A bit set may be shorter than the record's index; the size check makes such a missing
        // bit count as not set and keeps the read in range.
        for (size_t i = 0; i < S.TagBits().size(); ++i)
            if (Index < S.TagBits()[i]->Size() && S.TagBits()[i]->Bits(Index)) t += (t.empty() ? " {" : ",") + std::to_string(i);
        return t.empty() ? t : t + "}";
    };
    for (; Dir; Dir = Dir->RecNext) {
        const std::string path = Prefix + Narrow(TUnicodeStrRec::Get(Dir->RecName)) + "/";
        // The directory's line goes out before the recursion, and its path becomes the prefix of
        // everything below it.
        Out.push_back(path + tags(Dir->RecTagIndex));
        Describe(S, Dir->RecFirstSubDirectory, Dir->RecFirstFile, path, Out);
    }
    for (; File; File = File->RecNext) Out.push_back(Prefix + Narrow(TUnicodeStrRec::Get(File->RecName)) + tags(File->RecTagIndex));
}

// Every record as its relative path (directories end in "/") and its tags.
Lines Describe(const TFileSelection* S)
{
    Lines out;
    // An aborted walk gives a null selection, which is described as an empty list. Tests that must
    // tell it from a selection without records check the pointer as well.
    if (S) Describe(*S, S->FirstDirectory(), S->FirstFile(), "", out);
    // Sorting frees the expectations from the order of the records. It goes by bytes, so "Sub/"
    // comes before "sub/".
    std::sort(out.begin(), out.end());
    return out;
}

// Parameter sets with no provider assigned, so a rule built with them runs on its default
// parameters.
const TDirectoryParameterValueProviders NoDirectoryParameters{};
const TFileParameterValueProviders NoFileParameters{};

// Each test gets a new tree, manager, template and recorder. The order of the members matters:
// Template and Recorder are initialized from Manager, and on destruction Progress goes first, then
// Manager, then the tree.
class FileSelection : public ::testing::Test {
protected:
    // An entry ending in "/" becomes a directory, another one a file of a single byte; missing
    // parents are created in both cases. "a/inner/" thus gives two directories, "a/x.txt" a
    // directory and a file.
    void Make(const Lines& Entries)
    {
        for (const std::string& e : Entries) {
            const fs::path p = Tree.Path / e;
            if (e.back() == '/') fs::create_directories(p);
            else {
                fs::create_directories(p.parent_path());
                std::ofstream(p) << "x";
            }
        }
    }
    UnicodeString Root() const { return Rtl::FromUtf8(Tree.Path.string()); }
    // Uses whatever Template points to at the time, so a test changes the rules by assigning
    // another root to it. The caller owns the result, which is null when a callback aborted the
    // walk.
    std::unique_ptr<TFileSelection> Walk(bool Extended = true, UnicodeString RootPath = {})
    {
        return std::unique_ptr<TFileSelection>(
            Manager.ProcessRootDirectory(Template, Extended, RootPath.empty() ? Root() : RootPath, Progress));
    }
    TMatchFileItem* AllFiles(TChildItemsDirectoryNode* Node, TTagIndexes Tags = {})
    {
        return Manager.AddFileMaskMatch(Node, NoFileParameters, Tags, u"*");
    }

    TTempDir Tree;
    TFileSelectionManager Manager;
    TFileSelectionTemplate* Template = Manager.AddRoot();
    // A plain pointer for reading Log and setting Hook; the counted reference in Progress is what
    // keeps the recorder alive.
    TRecorder* Recorder = new TRecorder(Manager);
    IPtr<IFileSelectionProgress> Progress{Recorder};
};

}  // namespace

TEST_F(FileSelection, EmptyTemplateListsOnlyTheRootAndSelectsNothing)
{
    Make({"a/inner/", "a/x.txt", "b/", "f.txt"});
    auto s = Walk();
    // A walk that selects nothing still answers a selection; null is kept for an abort.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Describe(s.get()), Lines{});
    // The root's sub-directories are reported; nothing inside them, and no
    // file is reported without a file rule.
    EXPECT_EQ(Recorder->Log, (Lines{"D:a", "D:b"}));
    EXPECT_EQ(s->RootDirectory(), Root());
}

TEST_F(FileSelection, ListEntriesOfOneNameApplyInOrderUntilOneStops)
{
    // "Sub" and "sub" are two directories here, so this test needs a file system that tells case
    // apart.
    Make({"Sub/1.txt", "sub/2.txt", "other/3.txt"});
    TListDirectoryNode* list = Manager.AddDirectoryListMatch(Template);
    TDirectoryParameterValueProviders stop;
    // With this set to false, a match on the entry ends the search through the list for that
    // directory.
    stop.RecContinueOnMatch = Bool(false);
    // Tag numbers are given out in the order of the first request: first is 0, second 1 and third
    // 2, so a 2 in the result would betray the third entry.
    const TTagIndexes t0{Template->TagIndex(u"first")}, t1{Template->TagIndex(u"second")},
        t2{Template->TagIndex(u"third")};
    AllFiles(Manager.AddDirectoryListItemMatch(list, NoDirectoryParameters, t0, u"SUB"));
    Manager.AddDirectoryListItemMatch(list, stop, t1, u"sub");
    AllFiles(Manager.AddDirectoryListItemMatch(list, NoDirectoryParameters, t2, u"Sub"));
    auto s = Walk();
    // Both "Sub" and "sub" meet the entries (names fold ASCII case); the
    // third entry is never applied.
    EXPECT_EQ(Describe(s.get()), (Lines{"Sub/ {0,1}", "Sub/1.txt", "sub/ {0,1}", "sub/2.txt"}));
}

TEST_F(FileSelection, MaskedDirectoryIsRecordedOnlyWithContentOrWhenAlwaysIncluded)
{
    Make({"doc/readme.txt", "src/main.c", "src/lib/util.c", "src/lib/empty/", "src/lib/empty/deeper/"});
    // Written with "\": the relative path is tried as "src/", then "src/lib/" ...
    auto* node = Manager.AddDirectoryMaskMatch(Template, NoDirectoryParameters, {}, u"src\\*\\");
    // The file rule belongs to the masked node, so it works in directories that the mask matches.
    // That is "src/lib/" and what lies below it, but not "src/" itself.
    Manager.AddFileMaskMatch(node, NoFileParameters, {}, u"*.c");
    auto s = Walk();
    // "src/" does not match the mask and is recorded just because it contains "src/lib/". The two
    // empty directories match but hold nothing, so they are dropped.
    EXPECT_EQ(Describe(s.get()), (Lines{"src/", "src/lib/", "src/lib/util.c"}));
    // "doc" is never entered; "src" is entered to retry the mask, but no file
    // rule applies there, so main.c is not reported.
    EXPECT_EQ(Recorder->Log,
              (Lines{"D:doc", "D:src", "D:src/lib", "D:src/lib/empty", "D:src/lib/empty/deeper", "F:src/lib/util.c"}));

    TDirectoryParameterValueProviders always;
    always.RecAlwaysIncludeDirectoryOnMatch = Bool(true);
    TFileSelectionTemplate* second = Manager.AddRoot();
    Manager.AddDirectoryMaskMatch(second, always, {}, u"src/*/");
    Template = second;
    // There is no file rule here, so the matched directories are kept for the option's sake alone.
    // "src/lib/empty/deeper/" shows that "*" in a directory mask also runs across separators.
    EXPECT_EQ(Describe(Walk().get()), (Lines{"src/", "src/lib/", "src/lib/empty/", "src/lib/empty/deeper/"}));
}

// A file rule selects the names its mask describes, alternatives and groups
// read as written (the functions' table, with the rules' options).
TEST_F(FileSelection, MaskRulesSelectWhatTheirTextReads)
{
    Lines names;
    // An empty text cannot be a file name, and a rule built from a mask alone has no place for a
    // case's own options, so both kinds are left out.
    for (const MaskTest::TMeaningCase& c : MaskTest::kMeaningCases)
        if (!c.Options && *c.Text) names.push_back(Narrow(c.Text));
    Make(names);
    for (const MaskTest::TMeaningCase& c : MaskTest::kMeaningCases) {
        // Must be the same filter as the one that built the names; a text let through only here
        // would have no file and its match would be missed.
        if (c.Options || !*c.Text) continue;
        // Each case gets its own root, since rules gathered on one template would select files for
        // the masks of earlier cases too.
        TFileSelectionTemplate* rule = Manager.AddRoot();
        Manager.AddFileMaskMatch(rule, NoFileParameters, {}, c.Mask);
        Template = rule;
        const Lines selected = Describe(Walk().get());
        // The mask may also select files that belong to other cases, so just the case's own name
        // is counted: once for a match, not at all otherwise.
        EXPECT_EQ(std::count(selected.begin(), selected.end(), Narrow(c.Text)), c.Matches ? 1 : 0)
            << Narrow(c.Mask) << " over " << Narrow(c.Text);
    }
}

TEST_F(FileSelection, ExclusionsAndDisabledNodes)
{
    Make({"keep/a.txt", "keep/b.tmp", "skip/c.txt", "other/d.txt"});
    TDirectoryParameterValueProviders noChilds;
    // The "*" node added further down fits "skip" as well, yet the directory must stay out of the
    // result. Disabling the children on a match therefore works as an exclusion against later
    // nodes too.
    noChilds.RecEnabledChilds = Bool(false);
    Manager.AddDirectoryListItemMatch(Manager.AddDirectoryListMatch(Template), noChilds, {}, u"skip");

    // A disabled node: its Enabled is read once per walk, its children's
    // parameters never.
    int enabledCalls = 0, childCalls = 0;
    // BoolRef reads these by reference and counts each read, so the variables must live until the
    // walk is over.
    const bool no = false, yes = true;
    TDirectoryParameterValueProviders disabled;
    disabled.RecEnabled = BoolRef(no, &enabledCalls);
    TFileParameterValueProviders counted;
    counted.RecInclude = BoolRef(yes, &childCalls);
    // The mask fits all three directories, so a count of 1 shows that Enabled was not asked again
    // for each of them.
    auto* off = Manager.AddDirectoryMaskMatch(Template, disabled, {}, u"*");
    Manager.AddFileMaskMatch(off, counted, {}, u"*");

    auto* all = Manager.AddDirectoryMaskMatch(Template, NoDirectoryParameters, {}, u"*");
    TFileParameterValueProviders exclude;
    exclude.RecInclude = Bool(false);
    // "b.tmp" fits both this rule and the catch-all added after it; the exclusion comes first and
    // the file stays out.
    Manager.AddFileMaskMatch(all, exclude, {}, u"*.tmp");
    AllFiles(all);

    EXPECT_EQ(Describe(Walk().get()), (Lines{"keep/", "keep/a.txt", "other/", "other/d.txt"}));
    EXPECT_EQ(enabledCalls, 1);
    EXPECT_EQ(childCalls, 0);
    EXPECT_TRUE(std::find(Recorder->Log.begin(), Recorder->Log.end(), "F:skip/c.txt") == Recorder->Log.end());
}

TEST_F(FileSelection, TagsMergeOnceAndNumberInPostOrder)
{
    Make({"d/x.txt", "d/y.txt", "z.txt"});
    const int32_t a = Template->TagIndex(u"a"), b = Template->TagIndex(u"B");
    // Tag names fold case: "b" finds the number already given to "B", and the count stays at 2.
    EXPECT_EQ(Template->TagIndex(u"b"), b);
    EXPECT_EQ(Template->TagCount(), 2);
    auto* dir = Manager.AddDirectoryMaskMatch(Template, NoDirectoryParameters, {a}, u"*");
    AllFiles(dir, {a, b});
    // "x.txt" meets both file rules, with tags {0,1} and {1}. The sets are merged, so it ends with
    // {0,1} and tag 1 is not entered twice.
    Manager.AddFileMaskMatch(dir, NoFileParameters, {b}, u"x*");
    TListMatchFileItem* list = Manager.AddFileListMatch(Template);
    Manager.AddFileListFile(list, NoFileParameters, {b}, u"Z.TXT");
    auto s = Walk();
    EXPECT_EQ(Describe(s.get()), (Lines{"d/ {0}", "d/x.txt {0,1}", "d/y.txt {0,1}", "z.txt {1}"}));
    // A directory's record comes after its contents.
    const TDirectoryRecord* d = s->FirstDirectory();
    // The numbers run through the tree from the inside out: the two files in d get 0 and 1, d
    // itself 2, and the file in the root 3.
    EXPECT_EQ(d->RecFirstFile->RecTagIndex, 0);
    EXPECT_EQ(d->RecFirstFile->RecNext->RecTagIndex, 1);
    EXPECT_EQ(d->RecTagIndex, 2);
    EXPECT_EQ(s->FirstFile()->RecTagIndex, 3);
    EXPECT_EQ(d->RecFirstFile->RecContainingDirectory, d);
    // The root has no record of its own, so entries directly in it have a null container.
    EXPECT_EQ(s->FirstFile()->RecContainingDirectory, nullptr);
}

TEST_F(FileSelection, ErrorsOfRulesNameTheRuleAndLeaveNothing)
{
    Make({"d/x.txt"});
    // Build adds one rule whose parameter cannot be read. Message must name the kind of rule and
    // the parameter, while Cause tells what was wrong with the value.
    struct TCase {
        std::function<void(TFileSelectionManager&, TFileSelectionTemplate*)> Build;
        std::u16string Message;
        std::string Cause = {};
    };
    const TCase cases[] = {
        {[](TFileSelectionManager& M, TFileSelectionTemplate* T) {
             // The condition of a directory expression is a number and not a Boolean; 4 is the
             // first value above the accepted range.
             M.AddDirectoryExpressionMatch(T, NoDirectoryParameters, {}, Int(4));
         },
         u"EFileSelectionManager: TExpressionMatchDirectoryNode: error acquiring Condition", "4 is outside 0..3"},
        {[](TFileSelectionManager& M, TFileSelectionTemplate* T) {
             // This rule sits below a directory node, so it fails after the walk has entered "d"
             // and has state to undo on more than one level.
             M.AddFileExpressionMatch(M.AddDirectoryMaskMatch(T, NoDirectoryParameters, {}, u"*"), NoFileParameters, {},
                                      Bool(true, sNoValue));
         },
         u"EFileSelectionManager: TExpressionMatchFileItem: error acquiring Expression", "no value: the expression gives none"},
        {[](TFileSelectionManager& M, TFileSelectionTemplate* T) {
             TFileParameterValueProviders bad;
             // Text is not converted to a Boolean, so a string fails by its kind, whatever it
             // says.
             bad.RecTaggingEnabled = Str(u"maybe");
             M.AddFileListFile(M.AddFileListMatch(T), bad, {}, u"x.txt");
         },
         u"EFileSelectionManager: TListMatchFileItem: error acquiring TaggingEnabled", "a value of another kind where a Boolean is needed"},
        {[](TFileSelectionManager& M, TFileSelectionTemplate* T) {
             TDirectoryParameterValueProviders bad;
             bad.RecAlwaysIncludeDirectoryOnMatch = Provide([](TBoxedValue&) { return eInvalidOperation; });
             M.AddDirectoryListItemMatch(M.AddDirectoryListMatch(T), bad, {}, u"d");
         },
         u"EFileSelectionManager: TListDirectoryNode: error acquiring AlwaysIncludeDirectoryOnMatch", "the expression failed: it asked for an operation that cannot be done (eInvalidOperation)"},
    };
    for (const TCase& c : cases) {
        // A manager of its own keeps the failing rules of one case from affecting the next.
        TFileSelectionManager manager;
        TFileSelectionTemplate* t = manager.AddRoot();
        t->TagIndex(u"tag");
        c.Build(manager, t);
        // Counted after the rules are built, so they appear on both sides of the comparison. What
        // remains to be noticed is anything the failed walk or its exception leaves behind.
        const size_t live = Rtl::TObject::LiveCount();
        EXPECT_EQ(MessageOf([&] { manager.ProcessRootDirectory(t, true, Root(), nullptr); }), c.Message);
        EXPECT_EQ(TestSupport::LastCause(), c.Cause);
        EXPECT_EQ(Rtl::TObject::LiveCount(), live);
        // Both views must be detached even when the walk ends by an exception; otherwise they
        // would go on pointing at data of an entry that is no longer being visited.
        EXPECT_EQ(manager.FileObj()->FileData(), nullptr);
        EXPECT_EQ(manager.DirectoryObj()->FileData(), nullptr);
    }
}

TEST_F(FileSelection, AbortAnswersNilAndLeavesNothing)
{
    Make({"a/x.txt", "b/y.txt"});
    AllFiles(Manager.AddDirectoryMaskMatch(Template, NoDirectoryParameters, {}, u"*"));
    Template->TagIndex(u"t");
    const size_t live = Rtl::TObject::LiveCount();
    // Aborts at the very first callback, so the log ends with that entry and "b" is not reported.
    Recorder->Hook = [](bool& Abort) { Abort = true; };
    EXPECT_EQ(Walk(), nullptr);
    EXPECT_EQ(Recorder->Log, Lines{"D:a"});
    EXPECT_EQ(Rtl::TObject::LiveCount(), live);

    // Deeper down, the walk stops at once too.
    Recorder->Log.clear();
    // Works because the recorder logs an entry before it calls the hook. The flag stays false for
    // "D:a" and turns true at the file, one level down.
    Recorder->Hook = [this](bool& Abort) { Abort = Recorder->Log.back() == "F:a/x.txt"; };
    EXPECT_EQ(Walk(), nullptr);
    EXPECT_EQ(Recorder->Log, (Lines{"D:a", "F:a/x.txt"}));
    EXPECT_EQ(Rtl::TObject::LiveCount(), live);
}

TEST_F(FileSelection, ViewsShowTheEntryWithSlashesAndTheRootAsGiven)
{
    Make({"d/e/pic.tar.gz"});
    // The expression reads the directory through the view: match "d" only,
    // and retry below it.
    auto* d = Manager.AddDirectoryExpressionMatch(Template, NoDirectoryParameters, {}, Provide([this](TBoxedValue& Out) {
        // "d" answers mkRetrySubDirectory, so it is entered without being matched, and the
        // expression is asked again for "d/e". That one answers mkMatchThis, so the file rule
        // applies there; other paths answer 0.
        const UnicodeString rel = Manager.DirectoryObj()->GetRelativePath();
        SetUInt32(Out, rel == u"d" ? uint32_t(mkRetrySubDirectory) : rel == u"d/e" ? uint32_t(mkMatchThis) : 0);
        return sOk;
    }));
    AllFiles(d);
    std::vector<std::u16string> seen;
    Recorder->Hook = [&](bool&) {
        // The hook also runs for directories, when there is no active file whose view could be
        // read.
        if (Recorder->Log.back()[0] != 'F') return;
        TFileSelectionManagerFile& f = *Manager.FileObj();
        seen = {f.GetDirectoryPath(), f.GetPath(), f.GetRelativeDirectoryPath(), f.GetRelativePath(),
                f.GetFilename(), f.GetExtension()};
        EXPECT_EQ(f.GetFileSize(), 1u);
        EXPECT_EQ(f.GetAttributes() & Platform::Os::FILE_ATTRIBUTE_DIRECTORY, 0u);
        EXPECT_NE(f.GetLastWriteTime(), 0u);
        // During a file callback the directory view has no entry of its own, and asking it raises
        // instead of answering for the containing directory.
        EXPECT_EQ(MessageOf([&] { Manager.DirectoryObj()->GetPath(); }),
                  u"EFileSelectionManager: Invalid operation: no active directory");
    };
    // The root keeps its trailing separator and another one is added before the relative path, so
    // the paths expected below contain "//" at that point.
    const UnicodeString root = Root() + u"/";
    auto s = Walk(true, root);
    EXPECT_EQ(Describe(s.get()), (Lines{"d/", "d/e/", "d/e/pic.tar.gz"}));
    EXPECT_EQ(seen, (std::vector<std::u16string>{root + u"/d/e", root + u"/d/e/pic.tar.gz", u"d/e", u"d/e/pic.tar.gz",
                                                 u"pic.tar.gz", u".gz"}));
    EXPECT_EQ(s->RootDirectory(), root);
    // Once the walk is over the view is empty again and raises; the strings in seen remain because
    // they were copied.
    EXPECT_EQ(MessageOf([&] { Manager.FileObj()->GetFilename(); }), u"EFileSelectionManager: Invalid operation: no active file");
}

TEST_F(FileSelection, WalkFromACallbackKeepsTheOuterNumberingAndViews)
{
    Make({"a.txt", "b.txt"});
    const TTagIndexes tag{Template->TagIndex(u"t")};
    // The rule reads the file view after the callback ran an inner walk.
    Manager.AddFileExpressionMatch(Template, NoFileParameters, tag, Provide([this](TBoxedValue& Out) {
        // Both names have five characters, so each file is selected if the view shows it properly.
        // A view left empty by the inner walk would raise here.
        SetBoolean(Out, Manager.FileObj()->GetFilename().size() == 5);
        return sOk;
    }));
    std::unique_ptr<TFileSelection> inner;
    Recorder->Hook = [&](bool&) {
        // The inner walk starts at the first callback and not again, as inner is set from then on.
        // It gets no progress object, so it cannot call back into this hook.
        if (!inner) inner.reset(Manager.ProcessRootDirectory(Template, false, Root(), nullptr));
    };
    auto outer = Walk();
    EXPECT_EQ(Describe(outer.get()), (Lines{"a.txt {0}", "b.txt {0}"}));
    // The inner walk numbers two records of its own from the same template while the outer one is
    // under way; the outer numbers must still be 0 and 1.
    EXPECT_EQ(outer->FirstFile()->RecTagIndex, 0);
    EXPECT_EQ(outer->FirstFile()->RecNext->RecTagIndex, 1);
    EXPECT_EQ(Describe(inner.get()), (Lines{"a.txt {0}", "b.txt {0}"}));
}

TEST_F(FileSelection, SizesAboveFourGigabytesAndRecordsWithoutExtendedData)
{
    const fs::path big = Tree.Path / "big.bin";
    std::ofstream(big).close();
    // truncate extends the file without writing data. The size is 5 * 2^30 = 5368709120; a result
    // cut to 32 bits would show 1073741824.
    ASSERT_EQ(::truncate(big.c_str(), 5368709120LL), 0);
    AllFiles(Template);
    uint64_t viewSize = 0;
    Recorder->Hook = [&](bool&) { viewSize = Manager.FileObj()->GetFileSize(); };
    auto s = Walk(true);
    EXPECT_EQ(viewSize, 5368709120ULL);
    ASSERT_NE(s->FirstFile(), nullptr);
    const TExtraFileDataRecord* extra = s->FileRecordAllocater()->GetExtraFileData(s->FirstFile());
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->RecFileSize, 5368709120ULL);
    // A first character of 0 means that there is no alternate name.
    EXPECT_EQ(extra->RecAlternateFileName[0], 0);

    // Without extended data the lookup has to answer null, so callers must check the pointer
    // before they read sizes or times.
    auto plain = Walk(false);
    EXPECT_FALSE(plain->HasExtendedFileData());
    EXPECT_EQ(plain->FileRecordAllocater()->GetExtraFileData(plain->FirstFile()), nullptr);
}

TEST_F(FileSelection, LinkLoopsEndAndDanglingLinksAreFiles)
{
    Make({"a/x.txt"});
    // The target is relative to the link's own directory, so "a/up" resolves to the root of the
    // tree.
    fs::create_directory_symlink("..", Tree.Path / "a" / "up");
    fs::create_directory_symlink(Tree.Path / "a", Tree.Path / "other");
    fs::create_symlink(Tree.Path / "gone", Tree.Path / "dead");
    auto* all = Manager.AddDirectoryMaskMatch(Template, NoDirectoryParameters, {}, u"*");
    AllFiles(all);
    // The file rule on the root is what picks up "dead": its target does not exist, so the link is
    // treated as a file.
    AllFiles(Template);
    // "up" leads back to the root: matched, not entered, not recorded.
    // "other" is another way into "a": entered as the design enters links.
    EXPECT_EQ(Describe(Walk().get()), (Lines{"a/", "a/x.txt", "dead", "other/", "other/x.txt"}));

    TDirectoryParameterValueProviders always;
    // With this option the matched loop links show up as directories. Nothing is listed below
    // "a/up/", so they are still not entered, and "dead" is absent because this template has no
    // file rule.
    always.RecAlwaysIncludeDirectoryOnMatch = Bool(true);
    TFileSelectionTemplate* second = Manager.AddRoot();
    Manager.AddDirectoryMaskMatch(second, always, {}, u"*");
    Template = second;
    EXPECT_EQ(Describe(Walk().get()), (Lines{"a/", "a/up/", "other/", "other/up/"}));
}

TEST_F(FileSelection, UnlistableRootRaisesTheLayersError)
{
    std::shared_ptr<Rtl::TObject> raised =
        TestRaised([&] { Walk(true, Root() + u"/missing/below"); });
    // The failure comes as the operating system layer's own exception with its error code, and is
    // not wrapped in an EFileSelectionManager.
    auto* e = dynamic_cast<Rtl::EOSError*>(raised.get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ErrorCode, Platform::Os::ERROR_PATH_NOT_FOUND);
}

TEST(FileSelectionTags, MergeAndReferenceCount)
{
    // Each row is destination, source and expected result. The lists are in ascending order and
    // stay so; the 3 found in both {1,3,5} and {2,3,6} appears once in {1,2,3,5,6}.
    const std::vector<std::tuple<TTagIndexes, TTagIndexes, TTagIndexes>> merges = {
        {{}, {1, 3}, {1, 3}}, {{2}, {}, {2}}, {{1, 3, 5}, {2, 3, 6}, {1, 2, 3, 5, 6}}, {{4}, {4}, {4}}};
    // The row is copied because MergeTagIndexes writes into its first argument, and the table is
    // const.
    for (auto [dest, source, want] : merges) {
        MergeTagIndexes(dest, source);
        EXPECT_EQ(dest, want);
    }
    auto* reg = new TTagRegister;
    reg->AddRef();
    reg->AddRef();
    int32_t index = -1;
    // Looking up an unknown name does not register it, so the count is still 0 afterwards.
    EXPECT_FALSE(reg->HasTagIndex(u"x", index));
    EXPECT_EQ(reg->Count(), 0u);
    reg->ReleaseRef();
    reg->ReleaseRef();   // frees it
    // No reference was taken, so releasing one must raise before the count drops below zero. The
    // object lives on the stack and must not be freed by the call.
    TTagRegister unowned;
    EXPECT_EQ(MessageOf([&] { unowned.ReleaseRef(); }), u"EFileSelectionManager: Invalid reference count");
}

// ---- results and merge ----------------------------------------------------------------

namespace {

// A merged selection as "A:", "B:" or "AB:" and the relative path of the
// records, in visiting order (each directory before its contents).
void DescribeMerge(const TFileSelection& A, const TFileSelection& B, const TDirectoryMatchRecord* Dirs,
                   const TFileMatchRecord* Files, Lines& Out)
{
    // The prefix depends on which source pointers are set: both give "AB:", otherwise the one that
    // is there names its side.
    const auto side = [](const void* a, const void* b) { return std::string(a && b ? "AB:" : a ? "A:" : "B:"); };
    for (; Files; Files = Files->RecNext) {
        const TFileRecord* f = Files->RecSourceA ? Files->RecSourceA : Files->RecSourceB;
        // A record must be resolved by the selection it came from; for a pair, the A side supplies
        // the path.
        const TFileSelection& s = Files->RecSourceA ? A : B;
        // Paired names may differ in case, so the B path is added after "=", as in
        // "AB:Readme=README".
        Out.push_back(side(Files->RecSourceA, Files->RecSourceB) + Narrow(s.GetRelativeFilePath(f)) +
                      (Files->RecSourceA && Files->RecSourceB ? "=" + Narrow(B.GetRelativeFilePath(Files->RecSourceB)) : ""));
    }
    // Files of a level come before its subdirectories, and the recursion lists a directory's
    // contents right after its own line.
    for (; Dirs; Dirs = Dirs->RecNext) {
        const TDirectoryRecord* d = Dirs->RecSourceA ? Dirs->RecSourceA : Dirs->RecSourceB;
        const TFileSelection& s = Dirs->RecSourceA ? A : B;
        Out.push_back(side(Dirs->RecSourceA, Dirs->RecSourceB) + Narrow(s.GetRelativeDirectoryPath(d)) + "/");
        DescribeMerge(A, B, Dirs->RecFirstDirectory, Dirs->RecFirstFile, Out);
    }
}

// The merged records point into A and B, so both must outlive the merge result. Here that result
// is gone on return and just the text remains.
Lines Merge(TFileSelectionManager& Manager, TFileSelection* A, TFileSelection* B)
{
    auto merged = Manager.MergeFileSelections(A, B);
    EXPECT_EQ(merged->SourceA(), A);
    EXPECT_EQ(merged->SourceB(), B);
    Lines out;
    DescribeMerge(*A, *B, merged->FirstDirectory(), merged->FirstFile(), out);
    return out;
}

}  // namespace

TEST_F(FileSelection, MergePairsByNameFoldingAsciiCaseOnly)
{
    Make({"one/Readme", "one/b.txt", "one/x/1", "one/x/2", "one/onlyA/f", "one/é",
          "two/README", "two/a.txt", "two/X/2", "two/X/3", "two/onlyB/g", "two/É"});
    AllFiles(Template);
    AllFiles(Manager.AddDirectoryMaskMatch(Template, NoDirectoryParameters, {}, u"*"));
    // The same template is walked over two roots. Pairing goes by names relative to each root, so
    // "one" and "two" themselves play no part.
    auto a = Walk(true, Root() + u"/one");
    auto b = Walk(true, Root() + u"/two");
    // Readme and README pair, é and É do not (only ASCII letters fold); a
    // directory on both sides mixes paired and one-sided children; below a
    // one-sided directory everything is one-sided. Lists come in name order.
    EXPECT_EQ(Merge(Manager, a.get(), b.get()),
              (Lines{"B:a.txt", "A:b.txt", "AB:Readme=README", "B:É", "A:é", "A:onlyA/", "A:onlyA/f", "B:onlyB/",
                     "B:onlyB/g", "AB:x/", "A:x/1", "AB:x/2=X/2", "B:X/3"}));
    // Nothing in this test asked for sorting, so the merge itself has put its source into name
    // order; the source is changed by it.
    EXPECT_TRUE(a->Sorted());
    // A selection with itself gives pairs only; with an empty one, one side only.
    const Lines self = Merge(Manager, a.get(), a.get());
    EXPECT_TRUE(std::all_of(self.begin(), self.end(), [](const std::string& l) { return l.starts_with("AB:"); }));
    // Three files and two directories at the top, plus one file in "onlyA" and two in "x", make 8.
    EXPECT_EQ(self.size(), 8u);
    // A template without rules gives a selection that exists but holds no record, which is what
    // the merge needs as an empty side.
    TFileSelectionTemplate* none = Manager.AddRoot();
    std::unique_ptr<TFileSelection> empty(Manager.ProcessRootDirectory(none, true, Root() + u"/two", nullptr));
    EXPECT_EQ(Merge(Manager, empty.get(), a.get()),
              (Lines{"B:b.txt", "B:Readme", "B:é", "B:onlyA/", "B:onlyA/f", "B:x/", "B:x/1", "B:x/2"}));
}

TEST_F(FileSelection, ResultPathsSortingAndViews)
{
    Make({"d/e/f.txt", "c.txt", "B.txt", "a.txt"});
    AllFiles(Template);
    auto* d = Manager.AddDirectoryMaskMatch(Template, NoDirectoryParameters, {}, u"*");
    AllFiles(d);
    const UnicodeString root = Root() + u"/";
    auto s = Walk(false, root);
    // Follows the single chain d, e, f.txt, so the paths below cover a file two levels down.
    const TFileRecord* deep = s->FirstDirectory()->RecFirstSubDirectory->RecFirstFile;
    // The root as given: a trailing separator stays doubled.
    EXPECT_EQ(s->GetFilePath(deep), root + u"/d/e/f.txt");
    EXPECT_EQ(s->GetRelativeFilePath(deep), u"d/e/f.txt");
    // A null directory stands for the root here: its full path is the root as given and its
    // relative path is empty.
    EXPECT_EQ(s->GetDirectoryPath(nullptr), root);
    EXPECT_EQ(s->GetRelativeDirectoryPath(nullptr), u"");
    EXPECT_EQ(s->GetRelativeFilePath(s->FirstFile()), TUnicodeStrRec::Get(s->FirstFile()->RecName));

    s->SetSorted(true);
    // Sorting rearranges the record lists themselves, so it cannot be switched off again and this
    // call has no effect.
    s->SetSorted(false);
    EXPECT_TRUE(s->Sorted());
    std::vector<std::u16string> names;
    for (const TFileRecord* f = s->FirstFile(); f; f = f->RecNext) names.push_back(TUnicodeStrRec::Get(f->RecName));
    // The order ignores the case of ASCII letters; by plain character value "B.txt" would come
    // first.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a.txt", u"B.txt", u"c.txt"}));

    // These views work on a finished selection and start without an active file, so one has to be
    // set before the file view can be read.
    TFileSelectionFile file(s.get());
    TFileSelectionDirectory dir(s.get());
    EXPECT_EQ(MessageOf([&] { file.GetPath(); }), u"EFileSelectionManager: Invalid operation: no active file");
    // The cast is needed because deep was reached through const pointers while the setter takes a
    // plain one.
    file.SetActiveFile(const_cast<TFileRecord*>(deep));
    dir.SetActiveDirectory(deep->RecContainingDirectory);
    EXPECT_EQ(file.GetDirectoryPath(), root + u"/d/e");
    EXPECT_EQ(file.GetRelativeDirectoryPath(), u"d/e");
    EXPECT_EQ(file.GetExtension(), u".txt");
    EXPECT_EQ(dir.GetDirectoryname(), u"e");
    EXPECT_EQ(dir.GetRelativePath(), u"d/e");
    // Without extended data the attributes, times and sizes raise.
    EXPECT_EQ(MessageOf([&] { file.GetFileSize(); }), u"EFileSelectionManager: No extended file data in selection");
    EXPECT_EQ(MessageOf([&] { dir.GetAttributes(); }), u"EFileSelectionManager: No extended file data in selection");
    // Setting null selects the root, which has an empty name but still a full path.
    dir.SetActiveDirectory(nullptr);
    EXPECT_EQ(dir.GetDirectoryname(), u"");
    EXPECT_EQ(dir.GetPath(), root);

    auto extended = Walk(true);
    // This selection does carry extended data, but the root has no record to take a time from, so
    // the message is about the missing directory and not about missing data.
    TFileSelectionDirectory rootView(extended.get());
    EXPECT_EQ(MessageOf([&] { rootView.GetLastWriteTime(); }),
              u"EFileSelectionManager: Invalid operation: no active directory");
}
