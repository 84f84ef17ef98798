// The loader base read against one element <Cmd Condition=".." Expr=".."/>:
// the Condition wrapping of added items, the start tag's position, constant
// expressions and the defaults of optional attributes. The control behind the
// loader is a fake that compiles through a real identifier register.
#include <gtest/gtest.h>

#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/Exceptions.h"
#include "Quorl/Loaders/CoreLoaders.h"
#include "Xml/XmlTestSupport.h"

using namespace Quorl;
using namespace Quorl::Loaders;
using namespace Xml;
using XmlTest::kCore;
using XmlTest::TTestHandler;

namespace {

// Records what a loader adds; everything else the loader base does not use
// answers nothing.
class TFakeControl final : public Rtl::TNoRefCountObject, public IProcessBlockControl {
    RTL_CLASS(TFakeControl, Rtl::TNoRefCountObject)
    RTL_INTERFACES(Rtl::TNoRefCountObject, IProcessBlockControl)
public:
    // A real register, so conditions and expressions in the tests are compiled and evaluated
    // rather than faked.
    IdentReg::TIdentifierRegister R{nullptr};
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration Cache;
    // Holds a reference to each added item, which keeps it alive for the test to inspect and
    // execute.
    std::vector<IPtr<IProcessItem>> Added;
    std::vector<UnicodeString> TempNames;
    Utils::TResultCache TempStorage{};
    // AddTempVariableLocal answers the address of this pointer, so all temporary variables of a
    // test share the one TempStorage.
    Utils::PResultCache TempSlot = &TempStorage;

    TFakeControl() { R.SetSTR(&Cache); }

    TIdentifierRegister* GetIdentifierRegister() override { return &R; }
    void AddProcessItem(const IPtr<IProcessItem>& ProcessItem, PScriptStackInfoRecord ScriptStackInfo) override
    {
        // The tests whose items get this far pass no stack info; the one that does pass it has a
        // condition that fails to compile before anything is added.
        EXPECT_EQ(ScriptStackInfo, nullptr);
        Added.push_back(ProcessItem);
    }
    IPtr<IValueProvider> GetValueProvider(const UnicodeString& Code, TBoxedValueKind ExpectedKind) override
    {
        // A syntax error raises from here, through the loader and into the parse, which is how the
        // bad condition reaches its test.
        auto es = R.GetEvaluatedCode(Code, CodeEval::grExpression, CodeEval::esGetValue);
        auto vp = es->GetValueProvider(false, ExpectedKind);
        // The code element comes back as a plain pointer, so its reference is given up by hand
        // once the value provider has been taken from it.
        es->Release();
        return vp;
    }
    PPResultCache AddTempVariableLocal(const UnicodeString& Identifier, PRegistrationBaseRecord) override
    {
        // The name is recorded so a test can see whether the attribute's text or the default was
        // used.
        TempNames.push_back(Identifier);
        return &TempSlot;
    }

    void LeavePrivateItemsScope(bool) override {}
    TPrivateItemsScope* EnterPrivateItemsScope(TScopePrivateItems) override { return nullptr; }
    PPResultCache GetLocal(const UnicodeString&) override { return nullptr; }
    CodeEval::TCodeParser* GetCodeParser() override { return nullptr; }
    IPtr<IProcessItem> GetStatement(const UnicodeString&) override { return nullptr; }
    // A fixed answer that differs from the loader's default of -1, so a test can tell that the
    // control was asked.
    int32_t GetReportTargetIndex(const UnicodeString&) override { return 7; }
    IPtr<Utils::IMultiTargetReporter> GetReporter(TReportServices) override { return nullptr; }
    TPrivateItemsScope* EnterTempVariablesScope() override { return nullptr; }
    PPResultCache GetTemporaryVariable() override { return nullptr; }
    PPResultCache AddTaskTempVariableLocal(uint8_t, const UnicodeString&, PRegistrationBaseRecord) override { return nullptr; }
    void LeaveTempVariablesScope() override {}
    PPTaskClassRecord GetTaskReference(const UnicodeString&) override { return nullptr; }
    PTaskCategoryRecord GetTaskCategory(const UnicodeString&) override { return nullptr; }
    ITaskManager* GetTaskManager() override { return nullptr; }
    bool CheckTaskPhase(uint8_t) override { return false; }
    ProcessItems::TTask* GetCurrentTask(uint8_t) override { return nullptr; }
    IPtr<ICodeElementServices> GetEvaluatedCode(const UnicodeString&, CodeEval::TGrammarKind, CodeEval::TElementService) override
    {
        return nullptr;
    }
    IPtr<ICodeElementServices> GetLocalProvider(const UnicodeString&) override { return nullptr; }
    IProcessFlowControl* GetProcessFlowControl() override { return nullptr; }
    PPResultCache GetResultRC(PRegistrationBaseRecord&) override { return nullptr; }
    IdentReg::TStructuredTypeIdentifierRegistration* GetSTR() override { return nullptr; }
    TBoxedValueKind GetVType(PRegistrationBaseRecord) override { return Utils::bxVariant; }
    void LeaveProcessItemTargetScope() override {}
    TProcessItemTargetScope* EnterProcessItemTargetScope(IProcessItemList*) override { return nullptr; }
    void EnterBackupScope(const std::function<std::unique_ptr<TBackupScope>(TScope*)>&) override {}
    void LeaveBackupScope(const std::function<void(TBackupScope&)>&) override {}
    void AddToRelease(Utils::IReleaseReferences*) override {}
    TFileSelectionManager* GetFileSelectionManager() override { return nullptr; }
};

// Items that count their runs.
struct TPlainItem : TBaseProcessItem {
    // Points to a counter in the test, which must still exist whenever the item is executed.
    int* Runs;
    explicit TPlainItem(int* runs) : Runs(runs) {}
    void InternalExecute() override { ++*Runs; }
};
// The counterpart of TPlainItem whose base can hold a condition itself; InternalExecute is reached
// only when that condition is true.
struct TConditionalItem : TBaseConditionalProcessItem {
    int* Runs;
    explicit TConditionalItem(int* runs) : Runs(runs) {}
    void InternalExecute() override { ++*Runs; }
};

// Opens the loader base's shared operations to the tests.
class TProbeLoader : public TAbstractProcessItemXMLLoader {
public:
    using TAbstractProcessItemXMLLoader::AddProcessItem;
    using TAbstractProcessItemXMLLoader::GetConstExpressionValueFromAttribute;
    using TAbstractProcessItemXMLLoader::GetReportTargetFromAttribute;
    using TAbstractProcessItemXMLLoader::GetStackInfo;
    using TAbstractProcessItemXMLLoader::GetTempVariableFromAttributeDefault;
};

// The kinds of error that are raised. A missing attribute is not among them: the loader then
// answers arNotFound or falls back to a default.
const TRaiseErrorTypes Optional{reConvert, reUnexpected};

struct LoaderFrameworkTest : ::testing::Test {
    TTestHandler H;
    TFakeControl Control;
    TProbeLoader Loader;
    // Handles to the two attributes, filled in when the grammar is built and then passed to the
    // loader to say which attribute to read.
    PXmlAttribute Condition = nullptr, Expr = nullptr;
    Utils::TResultCache VStorage{};
    // The register is given the address of this pointer for V, so the fixture must keep both it
    // and VStorage in place while expressions use them.
    Utils::PResultCache VSlot = &VStorage;

    void SetUp() override
    {
        // Has to be set before H.Init(). It declares Cmd with its two attributes and ties the
        // element's start to the probe event, from which a test's Read function runs.
        H.Grammar = [this](TTestHandler& h, PXMLState s, PXMLState e) {
            TXmlAttributeList attrs;
            h.InitAttributeList(attrs);
            Condition = h.AddAttribute(attrs, u"Condition");
            Expr = h.AddAttribute(attrs, u"Expr");
            h.FinalizeAttributeList(attrs);
            PXMLState in = nullptr;
            h.ElementTransition(kCore, u"Cmd", attrs, s, e, in, in, h.ProbeEvent(), {}, {opSingleIntermediate});
        };
        H.Init();
        // The loader compiles through this control, so it is set before the first parse.
        Loader.SetProcessBlockControl(&Control);
        // Ten is a constant and V a variable. Expressions over Ten can be worked out while
        // loading, those that touch V cannot, and the tests of constant expressions rely on that
        // difference.
        Control.R.AddIntegerConstant(u"Ten", 10);
        Control.R.AddLocal(u"V", &VSlot, nullptr, {Utils::sOk});
    }
    void TearDown() override
    {
        // The caches are plain storage, so whatever values they still hold are released
        // explicitly.
        Utils::ClearResultCache(VStorage);
        Utils::ClearResultCache(Control.TempStorage);
    }

    // Parses "<Cmd attributes/>" running Read in its start event; answers
    // the cause of a failure (nullptr when the parse succeeds).
    std::shared_ptr<Rtl::TObject> Run(const std::string& attributes, const std::function<void(TElementContext&)>& Read)
    {
        // Read replaces the function of the previous run, so one test can parse several times with
        // different reads.
        H.OnStart = Read;
        auto e = TestSupport::Raised([&] { H.Parse("<Cmd xmlns='urn:schemas-qel-quorling' " + attributes + "/>"); });
        // The parser wraps what Read raises in an exception of its own; the tests want the inner
        // one, with the loader's class and message.
        return e ? static_cast<Rtl::Exception*>(e.get())->SharedInner() : nullptr;
    }
    // The failure's message, empty when the parse succeeds.
    std::string Fails(const std::string& attributes, const std::function<void(TElementContext&)>& Read)
    {
        // Comparing the answer with an empty string therefore asserts success, and a mismatch
        // prints the actual message.
        auto e = Run(attributes, Read);
        return e ? XmlTest::MessageOf(e.get()) : std::string();
    }
};

TEST_F(LoaderFrameworkTest, ConditionWrapsOnlyWhereTheItemCannotTakeIt)
{
    // The three outcomes are told apart by object and by interface: Bare is the item through its
    // plain interface, ConditionalFace is the same object through another interface, and Wrapper
    // is a different object around the item.
    enum TExpected { Bare, ConditionalFace, Wrapper };
    struct TCase {
        const char* Attributes;
        bool ConditionalItem;
        TExpected Expected;
        int RunsWhenExecuted;
    };
    const TCase cases[] = {
        {"", false, Bare, 1},
        {"", true, Bare, 1},
        {"Condition='Ten = 10'", true, ConditionalFace, 1},
        {"Condition='Ten = 11'", true, ConditionalFace, 0},
        {"Condition='Ten = 10'", false, Wrapper, 1},
        {"Condition='Ten = 11'", false, Wrapper, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Attributes) + (c.ConditionalItem ? " conditional" : " plain"));
        // Drops the item of the previous case, so the size check below counts this case alone.
        Control.Added.clear();
        int runs = 0;
        // The cast gives both branches one common type, TBaseProcessItem*, which also selects the
        // AddProcessItem overload that can ask the item whether it takes a condition.
        TBaseProcessItem* item = c.ConditionalItem ? static_cast<TBaseProcessItem*>(new TConditionalItem(&runs))
                                                   : new TPlainItem(&runs);
        ASSERT_EQ(Fails(c.Attributes, [&](TElementContext& ctx) { Loader.AddProcessItem(ctx, Condition, item, nullptr); }),
                  "");
        ASSERT_EQ(Control.Added.size(), 1u);
        // Goes from the interface back to the object behind it, since interface pointers of one
        // object can differ.
        Rtl::TObject* added = Rtl::InterfaceToObject(Control.Added[0].get());
        switch (c.Expected) {
        case Bare: EXPECT_EQ(added, item); EXPECT_EQ(static_cast<IProcessItem*>(item), Control.Added[0].get()); break;
        case ConditionalFace:
            // The item's own conditional interface, no wrapper object.
            EXPECT_EQ(added, item);
            EXPECT_NE(static_cast<IProcessItem*>(item), Control.Added[0].get());
            break;
        case Wrapper: EXPECT_NE(dynamic_cast<TMakeConditionalProcessItem*>(added), nullptr); break;
        }
        // Executed through the interface that was added, as that is where the condition is tested.
        // With Ten = 11 the comparison 10 = 11 is false and the counter stays 0.
        Control.Added[0]->Execute();
        EXPECT_EQ(runs, c.RunsWhenExecuted);
    }
}

// The item could hold the condition itself, yet it is wrapped: this overload receives only an
// interface. The false condition also shows that the wrapper keeps the item from running.
TEST_F(LoaderFrameworkTest, InterfaceOverloadAlwaysWrapsForACondition)
{
    int runs = 0;
    IPtr<IProcessItem> item(new TConditionalItem(&runs));
    ASSERT_EQ(Fails("Condition='Ten = 11'", [&](TElementContext& ctx) { Loader.AddProcessItem(ctx, Condition, item, nullptr); }),
              "");
    ASSERT_EQ(Control.Added.size(), 1u);
    EXPECT_NE(dynamic_cast<TMakeConditionalProcessItem*>(Rtl::InterfaceToObject(Control.Added[0].get())), nullptr);
    Control.Added[0]->Execute();
    EXPECT_EQ(runs, 0);
}

TEST_F(LoaderFrameworkTest, ABadConditionAddsNothingAndLeaksNoStackInfo)
{
    // Switched on before the count is taken, so the count and the records made during the parse
    // fall under the same setting.
    EnableScriptStackTrace();
    const uint32_t before = ScriptStackInfoRecordsInUse();
    int runs = 0;
    auto e = Run("Condition='Ten +'", [&](TElementContext& ctx) {
        // GetStackInfo is evaluated before AddProcessItem is entered, so its record already exists
        // when compiling 'Ten +' fails for want of a right operand. The count returns to its old
        // value only if the failing call gives that record back.
        Loader.AddProcessItem(ctx, Condition, new TPlainItem(&runs), Loader.GetStackInfo(ctx));
    });
    // The trace is a global switch, so it goes off before the checks and does not carry over into
    // other tests.
    DisableScriptStackTrace();
    EXPECT_NE(e, nullptr);
    EXPECT_TRUE(Control.Added.empty());
    EXPECT_EQ(ScriptStackInfoRecordsInUse(), before);
}

// The start tag's place and element, with the trace on or off: without it
// the lists keep it for the errors of their commands.
TEST_F(LoaderFrameworkTest, StackInfoIsTheStartTagPosition)
{
    for (const bool trace : {false, true}) {
        SCOPED_TRACE(trace);
        if (trace) EnableScriptStackTrace();
        PScriptStackInfoRecord info = nullptr;
        // Set directly instead of through Run, because the text parsed here needs its own leading
        // line break and spaces.
        H.OnStart = [&](TElementContext& ctx) { info = Loader.GetStackInfo(ctx); };
        H.Parse("\n  <Cmd xmlns='urn:schemas-qel-quorling'/>");
        // Comes before the ASSERT, which would leave the test at once and keep the trace on.
        if (trace) DisableScriptStackTrace();
        ASSERT_NE(info, nullptr);
        // Takes over the record and frees it at the end of the pass, so the fields are read while
        // this item still lives.
        IPtr<IProcessItem> release(new TStackBuilderProcessItem(nullptr, info));
        EXPECT_EQ(TestSupport::U8(info->RecFilename), "mem.xml");
        EXPECT_EQ(info->RecLineNumber, 2);
        EXPECT_EQ(info->RecColumn, 3);
        EXPECT_EQ(TestSupport::U8(info->RecElement), "Cmd");
    }
}

TEST_F(LoaderFrameworkTest, ConstantExpressions)
{
    // Starts with a value that is not expected, so the check shows that the constant was written
    // over it.
    UnicodeString text = u"stale";
    Xml::TAttributeReturnValue answer{};
    ASSERT_EQ(Fails("Expr=\"'ab' + 'c'\"", [&](TElementContext& ctx) {
                  answer = Loader.GetConstExpressionValueFromAttribute(ctx, Expr, text, Optional);
              }),
              "");
    EXPECT_EQ(answer, TAttributeReturnValue::arOk);
    EXPECT_EQ(TestSupport::U8(text), "abc");

    // A missing attribute leaves the variable as it was, so flag stays true. The next read
    // evaluates 10 < 5 and must turn it to false, which could not be seen if flag had started as
    // false.
    bool flag = true;
    ASSERT_EQ(Fails("", [&](TElementContext& ctx) {
                  answer = Loader.GetConstExpressionValueFromAttribute(ctx, Expr, flag, Optional);
              }),
              "");
    EXPECT_EQ(answer, TAttributeReturnValue::arNotFound);
    EXPECT_TRUE(flag);
    ASSERT_EQ(Fails("Expr='Ten &lt; 5'", [&](TElementContext& ctx) {
                  Loader.GetConstExpressionValueFromAttribute(ctx, Expr, flag, Optional);
              }),
              "");
    EXPECT_FALSE(flag);

    // One variable anywhere is enough to make the expression not constant: V + 1 is refused like V
    // alone, and the message ends with the expression's text.
    for (const char* variable : {"V", "V + 1"}) {
        SCOPED_TRACE(variable);
        auto e = Run(std::string("Expr='") + variable + "'", [&](TElementContext& ctx) {
            Loader.GetConstExpressionValueFromAttribute(ctx, Expr, text, Optional);
        });
        ASSERT_NE(e, nullptr);
        // The class is checked besides the message, as callers can tell a loader's error by its
        // type.
        ASSERT_NE(dynamic_cast<EXmlLoader*>(e.get()), nullptr);
        EXPECT_EQ(XmlTest::MessageOf(e.get()), std::string("Expression evaluates not to a constant value: ") + variable);
    }
}

TEST_F(LoaderFrameworkTest, OptionalAttributesFallBackToTheirDefaults)
{
    // Starts at 0, which is neither the default -1 nor the control's 7, so each check proves an
    // assignment.
    int32_t target = 0;
    ASSERT_EQ(Fails("", [&](TElementContext& ctx) {
                  Loader.GetTempVariableFromAttributeDefault(ctx, Expr, nullptr, u"Item");
                  target = Loader.GetReportTargetFromAttribute(ctx, Expr, {}, Optional);
              }),
              "");
    ASSERT_EQ(Control.TempNames.size(), 1u);
    EXPECT_EQ(TestSupport::U8(Control.TempNames[0]), "Item");
    EXPECT_EQ(target, -1);

    // One attribute serves both reads: its text Name becomes the variable's name, and as a report
    // target it is looked up in the control, which answers 7.
    ASSERT_EQ(Fails("Expr='Name'", [&](TElementContext& ctx) {
                  Loader.GetTempVariableFromAttributeDefault(ctx, Expr, nullptr, u"Item");
                  target = Loader.GetReportTargetFromAttribute(ctx, Expr, {}, Optional);
              }),
              "");
    EXPECT_EQ(TestSupport::U8(Control.TempNames.back()), "Name");
    EXPECT_EQ(target, 7);
}

// A group hands every call to its sub-loaders in the order they were added.
struct TLoggingLoader : TAbstractProcessItemXMLLoader {
    std::string Name;
    // Borrowed from the test and shared by the group and both sub-loaders, so the entries fall in
    // the true order of the calls; the string must outlive them.
    std::string* Log;
    TLoggingLoader(std::string name, std::string* log) : Name(std::move(name)), Log(log) {}
    void SetProcessBlockControl(IProcessBlockControl* Value) override
    {
        // The base still stores the control; the override only adds the log entry after it.
        TAbstractProcessItemXMLLoader::SetProcessBlockControl(Value);
        *Log += "control:" + Name + " ";
    }
    void ResetToInitialState() override { *Log += "reset:" + Name + " "; }
    void InitializeStates(TXMLStateHandler&, TSubStateRecord&) override { *Log += "states:" + Name + " "; }
};
struct TTwoLoaders : TGroupedProcessItemXMLLoader {
    std::string* Log;
    explicit TTwoLoaders(std::string* log) : Log(log) {}
    // The sub-loaders come into being here, and the order of these two calls is the order in which
    // the group later passes calls on.
    void Init() override
    {
        *Log += "init ";
        AddProcessItemXMLLoader(std::make_unique<TLoggingLoader>("a", Log));
        AddProcessItemXMLLoader(std::make_unique<TLoggingLoader>("b", Log));
    }
};

TEST_F(LoaderFrameworkTest, GroupedLoaderDrivesItsSubLoadersInOrder)
{
    std::string log;
    TTwoLoaders group(&log);
    TSubStateRecord sub;
    // The test does not call Init itself; "init " at the head of the log shows that the group runs
    // it here, before passing the call on. This call therefore comes first, so that a and b exist
    // for the two that follow.
    group.InitializeStates(H, sub);
    group.SetProcessBlockControl(&Control);
    group.ResetToInitialState();
    // Each call reaches a and then b before the next one begins.
    EXPECT_EQ(log, "init states:a states:b control:a control:b reset:a reset:b ");
    // The group keeps the control for itself as well as handing it down.
    EXPECT_EQ(group.ProcessBlockControl(), &Control);
}

}  // namespace
