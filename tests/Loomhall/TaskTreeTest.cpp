// The task tree over a small fake of the task services: check boxes by
// status and selection, children asked only on expansion, the "Last
// execution" column, the header's select-all box, and the tasks page
// appearing and disappearing as the engine hands the services over and
// takes them back from another thread.
#include <gtest/gtest.h>
#include <map>
#include <thread>
#include <QTabWidget>
#include <QTreeView>

#include "Loomhall/MainForm.h"
#include "Loomhall/TaskTree.h"
#include "QtTestApp.h"
#include "Rtl/DateTime.h"

using namespace Loomhall;
using namespace Quorl;
using Rtl::IPtr;
using Rtl::UnicodeString;

namespace {

// Tasks are indexes into a table, passed as opaque handles. Selecting a task
// selects the tasks it requires by reference, as the task manager does.
class TFakeTaskServices : public Rtl::TInterfacedObject, public ITaskServices {
    RTL_CLASS(TFakeTaskServices, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, ITaskServices)
public:
    // One row of the fake's table. Services() fills it by position, so the order of the fields
    // matters, and the ones left out there keep their defaults: no execution time and not
    // selected. Required holds indexes into Tasks, not handles.
    struct TTask {
        UnicodeString Description;
        TTaskStatus Status;
        std::vector<int> Required;
        Rtl::TDateTime Executed = 0;
        bool Selected = false;
    };
    std::vector<TTask> Tasks;
    std::vector<int> Roots;
    // Counts the requests for children, so that a test can tell a fetch on expansion from an early
    // or a repeated one.
    int RequiredTasksCalls = 0;
    int SetSelectedCalls = 0;

    // The handle is the index plus one, so that task 0 does not become a null pointer: task 0
    // travels as 1, and I() takes the one off again. The pointer is never dereferenced here.
    static PExecuteStateTaskRecord H(int I) { return reinterpret_cast<PExecuteStateTaskRecord>(intptr_t(I + 1)); }
    static int I(PExecuteStateTaskRecord T) { return int(reinterpret_cast<intptr_t>(T)) - 1; }

    int32_t GetRootTaskCount() override { return int32_t(Roots.size()); }
    PExecuteStateTaskRecord GetRootTask(int32_t Index) override { return H(Roots[size_t(Index)]); }
    TTaskStatus GetStatus(PExecuteStateTaskRecord T) override { return Tasks[size_t(I(T))].Status; }
    TTaskReferenceArray GetRequiredTasks(PExecuteStateTaskRecord T) override
    {
        ++RequiredTasksCalls;
        TTaskReferenceArray out;
        for (int r : Tasks[size_t(I(T))].Required) out.push_back(H(r));
        return out;
    }
    UnicodeString GetDescription(PExecuteStateTaskRecord T) override { return Tasks[size_t(I(T))].Description; }
    UnicodeString GetHint(PExecuteStateTaskRecord T) override { return u"hint of " + Tasks[size_t(I(T))].Description; }
    Rtl::TDateTime GetSuccessfulExecuteTime(PExecuteStateTaskRecord T) override { return Tasks[size_t(I(T))].Executed; }
    // A task's own selection wins over a reference. Otherwise the whole table is searched for a
    // selected task that directly requires this one: with Build selected, Compile and Test (1 and
    // 2) give ssSelectedByRef. Nothing is stored, so the answer for one task can change when
    // another is selected.
    TSelectedState GetSelectedState(PExecuteStateTaskRecord T) override
    {
        const int i = I(T);
        if (Tasks[size_t(i)].Selected) return ssSelected;
        for (size_t o = 0; o < Tasks.size(); ++o)
            if (Tasks[o].Selected && std::ranges::count(Tasks[o].Required, i) > 0) return ssSelectedByRef;
        return ssNotSelected;
    }
    bool HasRequiredTasks(PExecuteStateTaskRecord T) override { return !Tasks[size_t(I(T))].Required.empty(); }
    void SetSelected(PExecuteStateTaskRecord T, bool Selected) override
    {
        ++SetSelectedCalls;
        Tasks[size_t(I(T))].Selected = Selected;
    }
    // Only roots are touched, and only those whose status passes the comparison, which rests on
    // the order of the TTaskStatus values. GetRootSelectionState uses the same condition; if the
    // two differed, selecting all might never count as all.
    void SetSelectedStateAll(bool State) override
    {
        for (int r : Roots)
            if (Tasks[size_t(r)].Status <= tsUnhandled) Tasks[size_t(r)].Selected = State;
    }
    uint8_t GetRootSelectionState() override
    {
        int selected = 0, selectable = 0;
        for (int r : Roots)
            if (Tasks[size_t(r)].Status <= tsUnhandled) {
                ++selectable;
                selected += Tasks[size_t(r)].Selected;
            }
        // 0 is none, 2 is all, 1 is some. The test for none comes first, so that with no
        // selectable root, where both counts are 0, the result is 0 and not 2.
        return selected == 0 ? 0 : selected == selectable ? 2 : 1;
    }
};

// Build (unhandled) requires Compile (executed) and Test (unhandled);
// Deploy failed; Package is initialised and requires nothing.
IPtr<TFakeTaskServices> Services()
{
    IPtr<TFakeTaskServices> s(new TFakeTaskServices);
    // The numbers in braces are positions in this list, so inserting a task means renumbering
    // them, Roots and the indexes used in the tests.
    s->Tasks = {{u"Build", tsUnhandled, {1, 2}},
                {u"Compile", tsExecuted, {}, Rtl::EncodeDateTime(2024, 3, 5, 14, 7, 30, 0)},
                {u"Test", tsUnhandled, {}},
                {u"Deploy", tsFailed, {}},
                {u"Package", tsInitialized, {}}};
    // Rows of the model follow this order: row 1 is Deploy (task 3) and row 2 is Package (task 4).
    // Compile and Test are no roots and show up only below Build.
    s->Roots = {0, 3, 4};
    return s;
}

class TaskTree : public testing::Test {
protected:
    void SetUp() override
    {
        qttest::App();
        Fake = Services();
        Model.OnSelectionChanged = [this] { ++SelectionChanges; };
        // The model works on the same object that Fake points to, so a test can read its counters
        // and change a status behind the model's back.
        Model.SetTaskServices(IPtr<ITaskServices>(Fake.get()));
    }
    QVariant Data(const QModelIndex& Index, int Role) { return Model.data(Index, Role); }
    QString Text(const QModelIndex& Index) { return Data(Index, Qt::DisplayRole).toString(); }
    QVariant Check(const QModelIndex& Index) { return Data(Index, Qt::CheckStateRole); }

    IPtr<TFakeTaskServices> Fake;
    TTaskTreeModel Model;
    int SelectionChanges = 0;
};

}  // namespace

TEST_F(TaskTree, RootsColumnsCheckBoxesAndPictures)
{
    ASSERT_EQ(Model.rowCount(), 3);
    EXPECT_EQ(Model.headerData(0, Qt::Horizontal, Qt::DisplayRole), "Description");
    EXPECT_EQ(Model.headerData(1, Qt::Horizontal, Qt::DisplayRole), "Last execution");
    const QModelIndex build = Model.index(0, 0), deploy = Model.index(1, 0), package = Model.index(2, 0);
    EXPECT_EQ(Text(build), "Build");
    EXPECT_EQ(Data(build, Qt::ToolTipRole), "hint of Build");
    // An empty box is a valid value, while a task without a box yields an invalid variant.
    // Unchecked is 0, which an invalid variant also converts to, hence the isValid() check for
    // Deploy.
    EXPECT_EQ(Check(build), Qt::Unchecked);
    EXPECT_EQ(Check(package), Qt::Unchecked);
    EXPECT_TRUE(Model.flags(build) & Qt::ItemIsUserCheckable);
    // A failed task: picture 2 and no check box.
    EXPECT_FALSE(Check(deploy).isValid());
    EXPECT_FALSE(Model.flags(deploy) & Qt::ItemIsUserCheckable);
    EXPECT_EQ(Data(deploy, TTaskTreeModel::ImageIndexRole), 2);
    EXPECT_EQ(Data(build, TTaskTreeModel::ImageIndexRole), -1);
    // Never executed: an empty "Last execution" cell.
    EXPECT_EQ(Text(Model.index(0, 1)), "");
}

TEST_F(TaskTree, ChildrenAreAskedOnlyWhenExpanded)
{
    const QModelIndex build = Model.index(0, 0);
    // The expander has to appear before the children are known: hasChildren is true while rowCount
    // is still 0 and GetRequiredTasks has not been called.
    EXPECT_TRUE(Model.hasChildren(build));
    EXPECT_FALSE(Model.hasChildren(Model.index(2, 0)));
    EXPECT_EQ(Model.rowCount(build), 0);
    EXPECT_EQ(Fake->RequiredTasksCalls, 0);

    QTreeView view;
    view.setModel(&Model);
    view.show();   // a hidden view defers its expansion
    view.expand(build);
    ASSERT_EQ(Model.rowCount(build), 2);
    EXPECT_EQ(Fake->RequiredTasksCalls, 1);
    const QModelIndex compile = Model.index(0, 0, build);
    EXPECT_EQ(Text(compile), "Compile");
    EXPECT_EQ(Model.parent(compile), build);
    // Services() gives Compile the time 14:07:30; the column leaves out the seconds.
    EXPECT_EQ(Text(Model.index(0, 1, build)), "2024-03-05 14:07");
    // Executed: picture 1, no box, and a check request changes nothing.
    EXPECT_EQ(Data(compile, TTaskTreeModel::ImageIndexRole), 1);
    EXPECT_FALSE(Check(compile).isValid());
    EXPECT_FALSE(Model.setData(compile, Qt::Checked, Qt::CheckStateRole));
    // The refusal happens in the model, before the services are asked to select anything.
    EXPECT_EQ(Fake->SetSelectedCalls, 0);
    EXPECT_EQ(Fake->RequiredTasksCalls, 1);   // cached
}

TEST_F(TaskTree, CheckingSelectsAndSynchronisingShowsTasksSelectedByReference)
{
    QTreeView view;
    view.setModel(&Model);
    view.show();
    const QModelIndex build = Model.index(0, 0);
    // Test has no index until Build's children have been fetched.
    view.expand(build);
    const QModelIndex test = Model.index(1, 0, build);
    EXPECT_EQ(Check(test), Qt::Unchecked);

    EXPECT_TRUE(Model.setData(build, Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(Fake->Tasks[0].Selected);
    // Exactly one notification: neither handing over the services in SetUp nor expanding Build may
    // raise it.
    EXPECT_EQ(SelectionChanges, 1);
    // Checking Build changes what the fake answers for Test, although Test itself was never set.
    // This call brings the shown states in line with the services.
    Model.SynchroniseCheckStates();
    EXPECT_EQ(Check(build), Qt::Checked);
    EXPECT_EQ(Check(test), Qt::PartiallyChecked);
    // Of the selectable roots Build is selected and Package is not, so the services answer 1.
    EXPECT_EQ(Model.HeaderCheckState(), Qt::PartiallyChecked);

    // A task that ran meanwhile can no longer be checked, whatever the cache says.
    Fake->Tasks[4].Status = tsExecuted;
    EXPECT_FALSE(Model.setData(Model.index(2, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_FALSE(Fake->Tasks[4].Selected);
}

TEST_F(TaskTree, HeaderBoxSelectsAllAndThenNothing)
{
    Model.HeaderCheckClicked();
    EXPECT_TRUE(Fake->Tasks[0].Selected && Fake->Tasks[4].Selected);
    EXPECT_EQ(Model.HeaderCheckState(), Qt::Checked);
    // The rows follow the click at once, with no call of SynchroniseCheckStates in between.
    EXPECT_EQ(Check(Model.index(0, 0)), Qt::Checked);
    Model.HeaderCheckClicked();
    EXPECT_FALSE(Fake->Tasks[0].Selected || Fake->Tasks[4].Selected);
    EXPECT_EQ(Model.HeaderCheckState(), Qt::Unchecked);
    EXPECT_EQ(Check(Model.index(2, 0)), Qt::Unchecked);
}

TEST(TaskSelectionPage, ShownWhileTheEngineHoldsServices)
{
    qttest::App();
    TfrmMain form;
    const int tasks = form.PageControlMain->indexOf(form.tabTasks);
    IPtr<TFakeTaskServices> fake = Services();
    // join() ensures the call has returned before events are processed, and keeps the captured
    // references valid. The page changes in the GUI thread, so the effects are checked only after
    // processEvents().
    std::thread([&] { form.Session().SetTaskServices(IPtr<ITaskServices>(fake.get())); }).join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.PageControlMain->isTabVisible(tasks));
    EXPECT_EQ(form.PageControlMain->currentIndex(), tasks);
    EXPECT_EQ(form.vtTasks->model()->rowCount(), 3);

    // A check by the user comes back as a refresh of the selected states.
    form.vtTasks->model()->setData(form.vtTasks->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    QCoreApplication::processEvents();
    EXPECT_EQ(form.TaskTreeModel().HeaderCheckState(), Qt::PartiallyChecked);

    std::thread([&] { form.Session().ClearTaskServices(); }).join();
    QCoreApplication::processEvents();
    EXPECT_FALSE(form.PageControlMain->isTabVisible(tasks));
    EXPECT_EQ(form.PageControlMain->currentWidget(), form.tabOutputReport);
    // The rows must go together with the services, since their handles mean nothing without them.
    EXPECT_EQ(form.vtTasks->model()->rowCount(), 0);
}
