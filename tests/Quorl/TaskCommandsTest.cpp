// The task commands inside a running task script: marks, Assert, Kind and
// the other setters with their attribute errors, the forms that take the
// task from an expression, the iterations, and the task object's
// properties without an instance.
#include "TaskScriptFixture.h"

#include "Quorl/Exceptions.h"

using namespace taskscript;
using enginefakes::Bool;
using enginefakes::Int;
using enginefakes::Provide;
using enginefakes::Str;
using enginefakes::TVariable;
using TestSupport::RaisedMessage;
using namespace Utils;

namespace {

// Keeps each Error call as a pair of target index and UTF-8 text, so a test can compare both. The
// other reporting methods do nothing, and GetIterator gives back null.
class TReporter : public Rtl::TInterfacedObject, public IMultiTargetReporter {
    RTL_CLASS(TReporter, Rtl::TInterfacedObject)
    RTL_INTERFACE_PARTS(Rtl::TInterfacedObject)
public:
    std::vector<std::pair<int32_t, std::string>> Errors;
    void BeginReport() override {}
    void EndReport() override {}
    void Information(int32_t, UnicodeString, TMarkupKind) override {}
    void Error(int32_t TargetIndex, UnicodeString Text) override { Errors.emplace_back(TargetIndex, Rtl::ToUtf8(Text)); }
    void SetDefaultTarget(int32_t) override {}
    IPtr<IReportItemIterator> GetIterator(int32_t) override { return nullptr; }
};

// A provider that is there but answers sNoValue and leaves its output unwritten. That differs from
// a null provider, which the tests pass for an attribute that is left out and which raises no
// error.
IPtr<IValueProvider> NoValue()
{
    return Provide([](TBoxedValue&) { return sNoValue; });
}

// Builds the item and returns it as the plain interface. Tests that need the concrete class
// afterwards, for example to reach InnerProcessItems, call new themselves.
template <class T, class... A>
IPtr<IProcessItem> Item(A&&... Args)
{
    return IPtr<IProcessItem>(new T(std::forward<A>(Args)...));
}

// The status the object's instance reports.
std::string Status(TTask* Obj)
{
    // The return value of Status is dropped, so -1 is what remains when the object writes no
    // status; it comes out as "?".
    int32_t status = -1;
    Obj->Status(status);
    // Indexed by the numeric status, so the order here has to follow the enumeration: a new status
    // needs its name at the matching position.
    static const char* const Names[] = {"UnInitialized", "Initialized", "Unhandled", "Handled",
                                        "Failed",        "RequiredTaskFailed", "Executed"};
    return status < 0 ? "?" : Names[status];
}

}  // namespace

// B marks itself in its Init section and A, which requires B, looks at both statuses in AfterInit.
// The required task's Init and AfterInit come before A's AfterInit, so the mark is already in
// place there. The Block log then shows which tasks went on to execute.
TEST(TaskCommands, MarksSetTheStatusAndFailuresReachDependants)
{
    struct TCase {
        const char* Name;
        std::function<IPtr<IProcessItem>(TTask*)> Make;
        const char* Status;
        const char* DependantStatus;
        // The tasks whose Execute section ran. A handled B is skipped but still lets A run, giving
        // "A"; an unhandled B runs first, giving "B, A"; a failed B holds back A as well.
        const char* Blocks;
    } cases[] = {
        {"MarkFailed", [](TTask* t) { return Item<TTaskSetStatusProcessItem>(t, tsFailed); }, "Failed",
         "RequiredTaskFailed", ""},
        {"MarkHandled", [](TTask* t) { return Item<TTaskSetStatusProcessItem>(t, tsHandled); }, "Handled",
         "Initialized", "A"},
        {"MarkUnhandled", [](TTask* t) { return Item<TTaskSetStatusProcessItem>(t, tsUnhandled); }, "Unhandled",
         "Initialized", "B, A"},
        {"Mark False", [](TTask* t) { return Item<TTaskSetSuccessStatusProcessItem>(t, Bool(false)); }, "Failed",
         "RequiredTaskFailed", ""},
        {"Mark True", [](TTask* t) { return Item<TTaskSetSuccessStatusProcessItem>(t, Bool(true)); }, "Handled",
         "Initialized", "A"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTaskScript s;
        TTaskBlock& a = s.Declare("A");
        TTaskBlock& b = s.Declare("B");
        s.Requires("A", "B");
        // The second argument is the entry's IgnoreFailure. With true a failure does not stop the
        // whole run, so an empty block list in the failing cases comes from the statuses of A and
        // B alone.
        s.Root("A", Bool(true));
        b.InitProcessItemList().AddItem(c.Make(b.Task()));
        std::string seen;
        a.AfterInitProcessItemList().AddItem(Do([&] {
            // B's own task object names B only while one of B's parts runs, and this is A's
            // section. A separate object set to B's instance can be asked at this point, while
            // a.Task() answers for A directly.
            TTask probe(IPtr<ITaskManager>(s.P.M.get()));
            probe.SetTaskInstance(s.P.M->GetTask(s.Class("B"), nullptr));
            seen = Status(&probe) + " " + Status(a.Task());
        }));
        s.Run();
        EXPECT_EQ(seen, std::string(c.Status) + " " + c.DependantStatus);
        EXPECT_EQ(s.Joined("Block"), c.Blocks);
    }
}

// The setters run in A's Init and the values are read back in its Execute section, which shows
// that they are kept with the instance from one phase to the next.
TEST(TaskCommands, SettersStoreWhatTheWindowShows)
{
    TTaskScript s;
    TTaskBlock& a = s.Declare("A");
    s.Root("A");
    TOwnedProcessItemList& init = a.InitProcessItemList();
    init.AddItem(Item<TTaskSetDescriptionProcessItem>(a.Task(), Str(u"Build all")));
    init.AddItem(Item<TTaskSetHintProcessItem>(a.Task(), Str(u"takes long")));
    // 1 is the upper end of the accepted range 0..1; the neighbours 2 and -1 are refused in the
    // next test.
    init.AddItem(Item<TTaskSetKindProcessItem>(a.Task(), Int(1)));
    init.AddItem(Item<TTaskSetSuccessfulExecuteTimeProcessItem>(a.Task(), Provide([](TBoxedValue& Out) {
                                                                     SetExtended(Out, 45000.5);
                                                                     return sOk;
                                                                 })));
    std::string seen;
    a.ExecuteProcessItemList().AddItem(Do([&] {
        UnicodeString description, hint;
        // Starts outside the valid range, so a Kind that writes nothing would show as -1 in the
        // compared text.
        int32_t kind = -1;
        a.Task()->Description(description);
        a.Task()->Hint(hint);
        a.Task()->Kind(kind);
        // std::to_string prints a floating value with six decimals, and the half is exact in
        // binary, so 45000.5 has to appear as 45000.500000.
        seen = Rtl::ToUtf8(description) + "|" + Rtl::ToUtf8(hint) + "|" + std::to_string(kind) + "|" +
               std::to_string(s.P.M->GetSuccessfulExecuteTime(a.Task()->TaskInstance()));
    }));
    s.Run();
    EXPECT_EQ(seen, "Build all|takes long|1|45000.500000");
}

// Each case places a single command with one bad attribute in A's Init. The exception text names
// the command class and the attribute, the separate cause tells what was wrong with the value, and
// the run ends before any Execute section.
TEST(TaskCommands, ValuesThatCannotBeHadNameTheirAttribute)
{
    // Make receives A's task object only when the case runs, because each case builds a fresh
    // script and the object does not exist earlier.
    struct TCase {
        std::function<IPtr<IProcessItem>(TTask*)> Make;
        std::u16string Message;
        std::string Cause = {};
    } cases[] = {
        {[](TTask* t) { return Item<TTaskSetKindProcessItem>(t, Int(2)); },
         u"TTaskSetKindProcessItem: error acquiring TaskKind", "2 is outside 0..1"},
        {[](TTask* t) { return Item<TTaskSetKindProcessItem>(t, Int(-1)); },
         u"TTaskSetKindProcessItem: error acquiring TaskKind", "-1 is outside 0..1"},
        {[](TTask* t) { return Item<TTaskSetKindProcessItem>(t, NoValue()); },
         u"TTaskSetKindProcessItem: error acquiring TaskKind", "no value: the expression gives none"},
        {[](TTask* t) { return Item<TTaskSetSuccessStatusProcessItem>(t, NoValue()); },
         u"TTaskSetSuccessStatusProcessItem: error acquiring Success", "no value: the expression gives none"},
        {[](TTask* t) { return Item<TTaskSetDescriptionProcessItem>(t, NoValue()); },
         u"TTaskSetDescriptionProcessItem: error acquiring Description", "no value: the expression gives none"},
        {[](TTask* t) { return Item<TTaskSetHintProcessItem>(t, NoValue()); },
         u"TTaskSetHintProcessItem: error acquiring Hint", "no value: the expression gives none"},
        {[](TTask* t) { return Item<TTaskSetSuccessfulExecuteTimeProcessItem>(t, NoValue()); },
         u"TTaskSetSuccessfulExecuteTimeProcessItem: error acquiring Time", "no value: the expression gives none"},
        {[](TTask* t) { return Item<TTaskAssertProcessItem>(t, nullptr, nullptr, 0, NoValue(), nullptr); },
         u"TTaskAssertProcessItem: error acquiring Expression", "no value: the expression gives none"},
        {[](TTask* t) { return Item<TTaskAssertProcessItem>(t, nullptr, nullptr, 0, Bool(false), NoValue()); },
         u"TTaskAssertProcessItem: error acquiring ErrorMessage", "no value: the expression gives none"},
        {[](TTask* t) {
             // The three dependency cases move NoValue through the optional arguments one at a
             // time and leave the others null, so the message must name exactly that attribute.
             // The task is given as its own requirement, which does not matter because the
             // attribute error is what ends the run.
             return Item<TTaskAddDependencyProcessItem>(t, t->TaskReference(), NoValue(), nullptr, nullptr, nullptr);
         },
         u"TTaskAddDependencyProcessItem: error acquiring RequiredTaskInstanceObject", "no value: the expression gives none"},
        {[](TTask* t) {
             return Item<TTaskAddDependencyProcessItem>(t, t->TaskReference(), nullptr, NoValue(), nullptr, nullptr);
         },
         u"TTaskAddDependencyProcessItem: error acquiring IgnoreFailure", "no value: the expression gives none"},
        {[](TTask* t) {
             return Item<TTaskAddDependencyProcessItem>(t, t->TaskReference(), nullptr, nullptr, NoValue(), nullptr);
         },
         u"TTaskAddDependencyProcessItem: error acquiring DelayFinalization", "no value: the expression gives none"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(Rtl::ToUtf8(c.Message));
        TTaskScript s;
        TTaskBlock& a = s.Declare("A");
        s.Root("A");
        a.InitProcessItemList().AddItem(c.Make(a.Task()));
        EXPECT_EQ(RaisedMessage<EXmlProcessItem>([&] { s.Run(); }), c.Message);
        EXPECT_EQ(TestSupport::LastCause(), c.Cause);
        // The exception leaves during initialization, so not even A's block may have been logged.
        EXPECT_EQ(s.Joined("Block"), "");
    }
}

// A false Assert is not an exception: it marks the task failed, reports the message if there is
// one, and ends the list it stands in. A true one has no effect, even with a message given.
TEST(TaskCommands, AFalseAssertReportsFailsTheTaskAndEndsTheSectionWithoutRaising)
{
    struct TCase {
        bool Expression;
        bool WithMessage;
        // How many errors the reporter must hold. A false expression without a message fails the
        // task silently, so the second case expects 0 and the third 1.
        size_t Reported;
        const char* Status;
        bool Continued;
    } cases[] = {{true, true, 0, "Initialized", true}, {false, false, 0, "Failed", false}, {false, true, 1, "Failed", false}};
    for (const TCase& c : cases) {
        TTaskScript s;
        TTaskBlock& a = s.Declare("A");
        // Ignoring the failure at the root keeps the failed Assert from stopping the run as a
        // whole.
        s.Root("A", Bool(true));
        IPtr<TReporter> reporter(new TReporter());
        TOwnedProcessItemList& init = a.InitProcessItemList();
        // The item gets the flow control of the very list it is added to, since that is the
        // section a failed Assert has to end. The 3 is the reporter target that must come back in
        // the recorded pair.
        init.AddItem(Item<TTaskAssertProcessItem>(a.Task(), init.GetProcessFlowControl(),
                                                  IPtr<IMultiTargetReporter>(reporter.get()), 3, Bool(c.Expression),
                                                  c.WithMessage ? Str(u"disk full") : nullptr));
        bool continued = false;
        // Stands after the Assert in the same list, so it runs only if the section was not ended.
        init.AddItem(Do([&] { continued = true; }));
        std::string status;
        // AfterInit still runs for a task that failed in Init, which makes it a place to read the
        // resulting status.
        a.AfterInitProcessItemList().AddItem(Do([&] { status = Status(a.Task()); }));
        s.Run();
        EXPECT_EQ(reporter->Errors.size(), c.Reported);
        // Without a report the vector is empty and has no element 0 to compare.
        if (c.Reported) {
            EXPECT_EQ(reporter->Errors[0], (std::pair<int32_t, std::string>{3, "disk full"}));
        }
        EXPECT_EQ(status, c.Status);
        EXPECT_EQ(continued, c.Continued);
    }
}

// The value provider forms take their task from an expression instead of a fixed task object. The
// first half uses a valid object during a run; the second half executes the items after the run,
// where each provider has to be refused.
TEST(TaskCommands, TheExpressionFormsActOnTheTaskTheyAreGivenAndRefuseAnythingElse)
{
    TTaskScript s;
    TTaskBlock& a = s.Declare("A");
    s.Declare("B");
    s.Root("A");
    s.Root("B");
    // A marks B handled through a task object showing B: B does not execute.
    a.AfterInitProcessItemList().AddItem(Do([&] {
        // The object lives only in this lambda, so the items using it are executed on the spot
        // rather than added to a list that would run later.
        TTask other(IPtr<ITaskManager>(s.P.M.get()));
        other.SetTaskInstance(s.P.M->GetTask(s.Class("B"), nullptr));
        IPtr<IValueProvider> vp = enginefakes::Object(&other);
        Item<TTaskSetSuccessValueProviderProcessItem>(vp, Bool(true))->Execute();
        Item<TTaskSetSuccessfulExecuteTimeValueProviderProcessItem>(vp, Provide([](TBoxedValue& Out) {
                                                                        SetExtended(Out, 3.0);
                                                                        return sOk;
                                                                    }))->Execute();
        // 3.0 is exact in binary, so comparing for equality is sound here.
        EXPECT_EQ(s.P.M->GetSuccessfulExecuteTime(other.TaskInstance()), 3.0);
    }));
    s.Run();
    EXPECT_EQ(s.Joined("Block"), "A");

    // An object that is not a task object at all. It is refused with the same cause as nil.
    Rtl::TObject stranger;
    // A task object without its instance says where it names a task: a
    // hook's (no class) while a hook runs, a task's own while its parts do.
    TTask noInstance(IPtr<ITaskManager>(s.P.M.get())), ownNoInstance(IPtr<ITaskManager>(s.P.M.get()));
    // With a class but no instance the cause can name the task, "B"; without a class the object is
    // taken for that of a hook.
    ownNoInstance.SetTaskClass(s.Class("B"));
    const std::string none = "no running task: nil, a freed object or a task without its instance";
    const struct {
        IPtr<IValueProvider> Provider;
        std::string Cause;
    } cases[] = {
        {enginefakes::Object(nullptr), none},
        {enginefakes::Object(&stranger), none},
        {enginefakes::Object(&noInstance), "the task object of an ExecuteTasks hook names a task only while one of its hooks runs"},
        {enginefakes::Object(&ownNoInstance), "the task object of \"B\" names that task only while one of its parts runs"},
        {NoValue(), none},
    };
    // Three commands are tried with each provider. The two setters share the attribute message and
    // the cause, while the iteration raises its own short text and its cause is not compared.
    for (const auto& c : cases) {
        const IPtr<IValueProvider>& vp = c.Provider;
        const std::string& cause = c.Cause;
        EXPECT_EQ(RaisedMessage<EXmlProcessItem>([&] { Item<TTaskSetStatusValueProviderProcessItem>(vp, tsFailed)->Execute(); }),
                  u"TTaskSetStatusValueProviderProcessItem: error acquiring Task");
        EXPECT_EQ(TestSupport::LastCause(), cause);
        EXPECT_EQ(RaisedMessage<EXmlProcessItem>([&] { Item<TTaskSetSuccessValueProviderProcessItem>(vp, Bool(true))->Execute(); }),
                  u"TTaskSetSuccessValueProviderProcessItem: error acquiring Task");
        EXPECT_EQ(TestSupport::LastCause(), cause);
        TVariable loop;
        IPtr<TBaseTaskIterateProcessItem> iterate(
            new TBaseTaskIterateProcessItem(nullptr, vp, loop.Ref(), teEnumerateDependOnTasks));
        EXPECT_EQ(RaisedMessage<EXmlProcessItem>([&] { iterate->Execute(); }), u"Invalid task");
    }
}

// The same iteration is run in both directions over A requiring B and C: from a task to those it
// needs, and from a task to those that need it.
TEST(TaskCommands, IterationsWalkTheRequiredAndTheRequiringTasks)
{
    TTaskScript s;
    TTaskBlock& a = s.Declare("A");
    s.Declare("B");
    s.Declare("C");
    s.Requires("A", "B");
    s.Requires("A", "C");
    s.Root("A");
    std::map<std::string, std::string> seen;
    // Runs one iteration at once and appends the name of the task shown in each pass, so two
    // passes over B and C leave "BC" under the key.
    auto walk = [&](TTask* Obj, TTaskEnumerateKind Kind, const std::string& Key) {
        TVariable loop;
        IPtr<TBaseTaskIterateProcessItem> it(
            new TBaseTaskIterateProcessItem(nullptr, enginefakes::Object(Obj), loop.Ref(), Kind));
        it->InnerProcessItems().AddItem(Do([&, Key] {
            // The loop variable holds a task object during a pass, and its name is read there and
            // then instead of keeping the pointer.
            seen[Key] += Shown(static_cast<TTask*>(loop.Slot->RecValue.VObject.Instance));
        }));
        it->Execute();
    };
    a.ExecuteProcessItemList().AddItem(Do([&] {
        walk(a.Task(), teEnumerateDependOnTasks, "A needs");
        walk(a.Task(), teNeededForTasks, "A needed by");
        // C is not the running task, so its own object would name nothing; a separate one is set
        // to C's instance.
        TTask c(IPtr<ITaskManager>(s.P.M.get()));
        c.SetTaskInstance(s.P.M->GetTask(s.Class("C"), nullptr));
        walk(&c, teNeededForTasks, "C needed by");
    }));
    s.Run();
    EXPECT_EQ(seen["A needs"], "BC");
    // The block never ran for this key, so the lookup creates an empty string: no task needs A.
    EXPECT_EQ(seen["A needed by"], "");
    EXPECT_EQ(seen["C needed by"], "A");
}

// No script runs here. Every query below must answer sNoValue for an object without an instance,
// and none of them may raise.
TEST(TaskCommands, ATaskObjectWithoutInstanceAnswersNoValue)
{
    // The manager is built from the holder's allocaters, so the holder is declared first and is
    // therefore also destroyed last.
    taskfakes::TAllocatersHolder h;
    taskfakes::TManager p{h.A};
    TTask t(IPtr<ITaskManager>(p.M.get()));
    UnicodeString text;
    int32_t number = 0;
    Rtl::TObject* obj = nullptr;
    bool flag = false;
    EXPECT_EQ(t.Description(text), sNoValue);
    EXPECT_EQ(t.Hint(text), sNoValue);
    EXPECT_EQ(t.Name(text), sNoValue);
    EXPECT_EQ(t.Status(number), sNoValue);
    EXPECT_EQ(t.Kind(number), sNoValue);
    EXPECT_EQ(t.InstanceObject(obj), sNoValue);
    EXPECT_EQ(t.Executed(flag), sNoValue);
}
