// The exception dialog: the tree of class, message, script frames and inner
// exceptions; copying to the clipboard; the editor command of a frame.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QStandardItemModel>
#include <QTreeView>

#include "Loomhall/ExceptionDialog.h"
#include "QtTestApp.h"
#include "Quorl/EngineFakes.h"
#include "Quorl/ScriptStackTrace.h"
#include "support/Eventually.h"
#include "support/Raised.h"

using namespace Loomhall;
using Rtl::IPtr;
using Rtl::UnicodeString;
using K = TExceptionInfoKind;

namespace {

// A command at the top level of a routine, recorded at Line of File.
IPtr<Utils::IProcessItem> Frame(IPtr<Utils::IProcessItem> Item, const char16_t* File, int Line)
{
    // The column is always 3, which is the value the tests expect in each frame.
    return IPtr<Utils::IProcessItem>(new Quorl::TStackBuilderProcessItem(Item, Quorl::NewScriptStackInfo(File, Line, 3)));
}

// Raised three routine calls deep through the real stack recording.
std::shared_ptr<Rtl::TObject> RaisedThreeDeep()
{
    auto item = enginefakes::Do([] { Rtl::Raise<Rtl::EConvertError>(u"bad value"); });
    item = Frame(item, u"lib.xml", 30);
    item = Frame(item, u"lib.xml", 20);
    item = Frame(item, u"main.xml", 10);
    return TestSupport::Raised([&] { item->Execute(); });
}

std::string Text(const TExceptionNode& Node) { return TestSupport::U8(Node.Text); }

// Prepares what every dialog test shares: the Qt application and a stack recording that is off
// again afterwards.
class ExceptionDialog : public testing::Test {
protected:
    // Qt needs its application object before the first widget is made, and the tests create the
    // dialog themselves.
    void SetUp() override { qttest::App(); }
    // The recording is a global switch. Turning it off here also covers a test that leaves early
    // on a failed ASSERT and would otherwise change what the next test sees.
    void TearDown() override { Quorl::DisableScriptStackTrace(); }
};

}  // namespace

TEST_F(ExceptionDialog, NoStackGivesClassAndMessage)
{
    // Built but not raised, so it has no recorded frames. It is declared before the dialog, which
    // is given its address, and so outlives it.
    Rtl::EAbort e(u"stopped");
    TfrmExceptionDialog dialog;
    dialog.SetExceptionObject(&e);
    QAbstractItemModel* model = dialog.tvExceptions->model();
    ASSERT_EQ(model->rowCount(), 1);
    const QModelIndex root = model->index(0, 0);
    EXPECT_EQ(root.data().toString(), "EAbort");
    ASSERT_EQ(model->rowCount(root), 1);
    EXPECT_EQ(model->index(0, 0, root).data().toString(), "stopped");
    EXPECT_TRUE(dialog.tvExceptions->isExpanded(root));
    EXPECT_EQ(dialog.windowTitle(), "Unhandled exception");

    dialog.SetExceptionObject(nullptr);
    // The model pointer was fetched before the object was set to null, so the dialog must empty
    // its model and not replace it.
    EXPECT_EQ(model->rowCount(), 0);
}

TEST_F(ExceptionDialog, ThreeRoutineLevelsGiveNestedFrames)
{
    // Has to come before the raise, because the frames are recorded while the exception passes
    // through the items.
    Quorl::EnableScriptStackTrace();
    const auto raised = RaisedThreeDeep();
    ASSERT_NE(raised, nullptr);
    const TExceptionNode root = BuildExceptionNodes(raised.get());
    EXPECT_EQ(Text(root), "EConvertError");
    ASSERT_EQ(root.Children.size(), 2u);
    EXPECT_EQ(root.Children[0].Kind, K::eiMessage);
    // Child 0 is the message and child 1 the innermost frame; each further frame is the only child
    // of the one before it.
    const TExceptionNode* frame = &root.Children[1];
    const std::pair<const char*, int> expected[] = {{"lib.xml", 30}, {"lib.xml", 20}, {"main.xml", 10}};
    for (auto [file, line] : expected) {
        EXPECT_EQ(frame->Kind, K::eiStackInfo);
        EXPECT_EQ(Text(*frame), std::string(file) + " (line: " + std::to_string(line) + ", column: 3)");
        EXPECT_TRUE(frame->HasPosition);
        EXPECT_EQ(TestSupport::U8(frame->Filename), file);
        EXPECT_EQ(frame->LineNumber, line);
        EXPECT_EQ(frame->Column, 3);
        if (frame->Children.empty()) break;
        ASSERT_EQ(frame->Children.size(), 1u);
        frame = &frame->Children[0];
    }
    EXPECT_TRUE(frame->Children.empty());
    EXPECT_EQ(frame->LineNumber, 10);

    // Without the recording hook the captured text is not shown.
    Quorl::DisableScriptStackTrace();
    // The same exception object now gives its message alone, so the switch is consulted when the
    // tree is built and not only when the exception is raised.
    EXPECT_EQ(BuildExceptionNodes(raised.get()).Children.size(), 1u);
}

TEST_F(ExceptionDialog, InnerExceptionIsTheLastChildWithItsOwnParts)
{
    Quorl::EnableScriptStackTrace();
    const auto inner = RaisedThreeDeep();
    Rtl::Exception outer(u"Could not load program file: \"p.xml\"");
    outer.SetInnerException(inner);
    // The outer exception is not raised, so its stack text is set by hand. It yields the middle
    // one of the three children: message, stack, inner exception.
    outer.SetStackInfo(u"p.xml (line: 1, column: 1)");
    TfrmExceptionDialog dialog;
    dialog.SetExceptionObject(&outer);

    const TExceptionNode root = BuildExceptionNodes(&outer);
    ASSERT_EQ(root.Children.size(), 3u);
    EXPECT_EQ(root.Children[1].Kind, K::eiStackInfo);
    const TExceptionNode& innerNode = root.Children[2];
    EXPECT_EQ(innerNode.Kind, K::eiInnerExceptionClass);
    EXPECT_EQ(Text(innerNode), "EConvertError");
    // Two children although three frames were recorded: the message and the innermost frame, with
    // the other frames nested below that one.
    ASSERT_EQ(innerNode.Children.size(), 2u);
    EXPECT_EQ(Text(innerNode.Children[0]), "bad value");

    // The shown tree holds the same, expanded.
    QAbstractItemModel* model = dialog.tvExceptions->model();
    // Row 2 under the root is the third child, the place of the inner exception in the built nodes
    // as well.
    const QModelIndex shownInner = model->index(2, 0, model->index(0, 0));
    EXPECT_EQ(shownInner.data().toString(), "EConvertError");
    EXPECT_TRUE(dialog.tvExceptions->isExpanded(shownInner));

    // Without inner exception and stack: class and message only; an object
    // that is no exception and that no Raise raised: its class alone.
    Rtl::TObject plain;
    EXPECT_TRUE(BuildExceptionNodes(&plain).Children.empty());
    EXPECT_EQ(Text(BuildExceptionNodes(&plain)), "TObject");
}

TEST_F(ExceptionDialog, TextAndClipboardCopyIndentByDepth)
{
    // The line break is a carriage return with a line feed. It must count as one break, giving two
    // lines at the same depth with no blank line between them.
    Rtl::EAbort inner(u"line one\r\nline two");
    Rtl::Exception outer(u"outer");
    outer.SetInnerException(std::make_shared<Rtl::EAbort>(u"inner"));
    // Each level adds two spaces: the inner class stands at depth 1 beside the outer message, and
    // its own message at depth 2.
    EXPECT_EQ(TestSupport::U8(ExceptionNodesText(BuildExceptionNodes(&outer))),
              "Exception\n  outer\n  EAbort\n    inner\n");
    EXPECT_EQ(TestSupport::U8(ExceptionNodesText(BuildExceptionNodes(&inner))), "EAbort\n  line one\n  line two\n");

    TfrmExceptionDialog dialog;
    dialog.SetExceptionObject(&outer);
    QAbstractItemModel* model = dialog.tvExceptions->model();
    const QModelIndex root = model->index(0, 0);
    auto* selection = dialog.tvExceptions->selectionModel();
    selection->select(root, QItemSelectionModel::Select);
    // Row 1 of the root is the inner exception, after the message in row 0, and its row 0 is its
    // message. The Select flag adds to the selection, so the root stays selected.
    selection->select(model->index(0, 0, model->index(1, 0, root)), QItemSelectionModel::Select);
    dialog.mnuCopyToClipboard->trigger();
    // The class between the two selected rows is left out, yet the message keeps the four spaces
    // of its depth in the tree.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Exception\n    inner\n");
}

TEST_F(ExceptionDialog, TheCauseStandsUnderTheMessageOfItsOwnException)
{
    // A file error as the inner exception of a load error, each with its cause.
    auto inner = std::make_shared<Rtl::EOSError>(u"System Error.  Code: 2.\nThe system cannot find the file specified.", 2);
    // The cause is held apart from the message and shown as a further line at the message's depth,
    // before any inner exception.
    inner->SetCause(u"/srv/in/a.txt");
    Rtl::Exception outer(u"Could not load program file: \"p.xml\"");
    outer.SetCause(u"the file named by the command line");
    outer.SetInnerException(inner);
    EXPECT_EQ(TestSupport::U8(ExceptionNodesText(BuildExceptionNodes(&outer))),
              "Exception\n  Could not load program file: \"p.xml\"\n  the file named by the command line\n  EOSError\n"
              "    System Error.  Code: 2.\n    The system cannot find the file specified.\n    /srv/in/a.txt\n");
    // The report's last line.
    EXPECT_EQ(TestSupport::U8(ExceptionLine(&outer)),
              "Unhandled exception: Exception: Could not load program file: \"p.xml\"\nthe file named by the command line; "
              "inner exception: EOSError: System Error.  Code: 2.\nThe system cannot find the file specified.\n/srv/in/a.txt");

    TfrmExceptionDialog dialog;
    dialog.SetExceptionObject(&outer);
    QAbstractItemModel* model = dialog.tvExceptions->model();
    const QModelIndex root = model->index(0, 0);
    // Message and inner exception only: the cause gets no row of its own but is joined to the
    // message's text by a line feed.
    ASSERT_EQ(model->rowCount(root), 2);
    EXPECT_EQ(model->index(0, 0, root).data().toString(), "Could not load program file: \"p.xml\"\nthe file named by the command line");
    const QModelIndex shownInner = model->index(1, 0, root);
    EXPECT_EQ(model->index(0, 0, shownInner).data().toString(),
              "System Error.  Code: 2.\nThe system cannot find the file specified.\n/srv/in/a.txt");
}

TEST_F(ExceptionDialog, EditorCommandTakesVisualThenEditorSplitOnBlanks)
{
    using V = std::vector<std::string>;
    // Two blanks in a row give no empty argument, and the blank in the file name does not split
    // it, since only the editor's command is divided. The line number goes before the file.
    EXPECT_EQ(EditorCommand("code  --wait", "vi", u"/s/a b.xml", 12), (V{"code", "--wait", "+12", "/s/a b.xml"}));
    // An empty VISUAL counts as not set, so EDITOR is used.
    EXPECT_EQ(EditorCommand("", "vi", u"x.xml", 1), (V{"vi", "+1", "x.xml"}));
    EXPECT_EQ(EditorCommand(nullptr, "nano\t-R", u"x.xml", 7), (V{"nano", "-R", "+7", "x.xml"}));
    // A command of blanks alone holds no word to start, so it ends in the same error as having no
    // editor, naming the file and line the user wanted.
    EXPECT_EQ(TestSupport::RaisedMessage([] { EditorCommand(nullptr, "  ", u"x.xml", 4); }),
              u"Cannot open \"x.xml\" at line 4: set VISUAL or EDITOR to the editor command");
}

TEST_F(ExceptionDialog, OpeningAFrameStartsTheEditorWithLineAndFile)
{
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("tl-editor-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path script = dir / "editor.sh", out = dir / "args";
    {
        std::ofstream s(script);
        // The script ends each argument with a bar, so the split between arguments can be checked.
        // It writes to a temporary name and then renames, so the awaited file appears only once it
        // is complete.
        s << "#!/bin/sh\nprintf '%s|' \"$@\" > \"" << out.string() << ".tmp\"\nmv \"" << out.string() << ".tmp\" \""
          << out.string() << "\"\n";
    }
    // The script is started as a program, which needs the execute permission a new file lacks.
    fs::permissions(script, fs::perms::owner_all);
    setenv("VISUAL", script.c_str(), 1);
    OpenScriptPosition(u"/scripts/main.xml", 42);
    // Taken back at once, so that later tests in this process do not find the script as their
    // editor.
    unsetenv("VISUAL");
    // The editor is a process of its own and may still be running when the call returns, so the
    // test waits for its output.
    EXPECT_TRUE(TestSupport::Eventually([&] { return fs::exists(out); })) << "the editor did not run";
    std::ifstream in(out);
    std::stringstream args;
    args << in.rdbuf();
    EXPECT_EQ(args.str(), "+42|/scripts/main.xml|");
    fs::remove_all(dir);
}
