// The Pause, Free, CreateDirectoryChangeObject, DataObject, Object.Use,
// Execute and Variable commands read through a process-block loader filled
// by Init, over a register that sees the expression library. A test command
// <Probe Value='...'/> records what its expression answers when it runs;
// commands in a <Procedure> block go to a list that refuses Exit.
#include <gtest/gtest.h>

#include <filesystem>

#include "CodeUnits/UnitsRegistration.h"
#include "IdentReg/DataClass.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Utils/VarRecConversions.h"
#include "Quorl/Exceptions.h"
#include "Quorl/Loaders/DataObjectLoaders.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/ProcessBlockXMLLoader.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Quorl/StateControlFake.h"
#include "Xml/XmlTestSupport.h"
#include "ScopeFakes.h"

using namespace Quorl;
using namespace Quorl::Loaders;
using namespace Xml;
using TestSupport::U8;
using XmlTest::kCore;

namespace {

using scopefakes::LoadFailureMessage;
using scopefakes::ParseProgram;
using scopefakes::TFakeScriptObjectManager;
using scopefakes::TProgramHandler;

// What the probes saw, in run order: the value as text, or "<no value>" /
// "<status N>" when the expression delivered none.
std::vector<std::string> GProbes;

// Has no try block of its own, so an exception raised while the expression is evaluated leaves
// InternalExecute and ends the program. A status other than sOk is merely recorded, and the items
// after the probe still run.
struct TProbeItem : TBaseProcessItem {
    IPtr<IValueProvider> Value;
    void InternalExecute() override
    {
        Utils::TBoxedValue value;
        const Utils::TProviderResult s = Value->GetValue(value);
        // The text is made before the box is cleared. The other two branches leave the box alone,
        // since no value was delivered into it.
        if (s == Utils::sOk) {
            GProbes.push_back(U8(Utils::BoxedValueToText(value)));
            Utils::ClearBoxedValue(value);
        }
        else if (s == Utils::sNoValue)
            GProbes.push_back("<no value>");
        else
            GProbes.push_back("<status " + std::to_string(static_cast<int>(s)) + ">");
    }
};

class TProbeLoader : public TAbstractProcessItemXMLLoader {
public:
    void InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub) override
    {
        // FValue is handed over by address and read again in ProbeStart, so it has to be a member
        // rather than a local of this method.
        DeclareCommand(H, Sub, u"Probe", u"Records a value for the test.", {{&FValue, u"Value"}}, TElementEvent::Of<&TProbeLoader::ProbeStart>(this));
    }

private:
    void ProbeStart(TElementContext& C)
    {
        auto* item = new TProbeItem;
        // bxVariant leaves the result type open, which lets one command record integers, strings
        // and booleans alike: the tests see "42", "abc" and "True" through it.
        item->Value = GetValueProviderFromAttribute(C, FValue, Utils::bxVariant, {reNotFound, reConvert});
        // Value is already set at this point; InternalExecute dereferences it without testing for
        // null.
        AddProcessItem(C, nullptr, item, nullptr);
    }
    PXmlAttribute FValue = nullptr;
};

// Procedure blocks fill a list of their own, without an owner to take Exit.
class TTestProcessBlockLoader : public TProcessBlockXMLLoader {
public:
    // Load does not empty this list, so a test that counts on it reads the count right after its
    // first load with procedures.
    TOwnedProcessItemList Declared{nullptr};

    template <class... A>
    explicit TTestProcessBlockLoader(A&&... Args) : TProcessBlockXMLLoader(std::forward<A>(Args)...)
    {
    }
    // After Init: the test's routine handlers replace the declaration loader's.
    void UseTestRoutines()
    {
        SetDeclarationEvents(TDeclarationElement::deProcedure,
                             TElementEvent::Of<&TTestProcessBlockLoader::DeclStart>(this),
                             TElementEvent::Of<&TTestProcessBlockLoader::DeclEnd>(this));
    }

private:
    // Commands read between DeclStart and DeclEnd land in Declared instead of the program's own
    // list, so they are loaded but do not run with the program.
    void DeclStart(TElementContext&) { EnterProcessItemTargetScope(&Declared); }
    void DeclEnd(TElementContext&) { LeaveProcessItemTargetScope(); }
};

// googletest builds a new fixture for each test, so registers, loader and program do not carry
// over between tests. GProbes is global and does, which is why Run clears it first. Within one
// test the loader is shared by successive loads, while Load replaces the program.
struct CommandLoadersTest : ::testing::Test {
    TTaskAllocaters A;
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration Types;
    IdentReg::TIdentifierRegister Library{nullptr};
    // TData with one Int64 field Count; TOther with none.
    IdentReg::TDataClassType Data{nullptr, u"TData"};
    IdentReg::TDataClassType Other{nullptr, u"TOther"};
    IPtr<statecontrolfake::TStateControlFake> StateControl{new statecontrolfake::TStateControlFake(true)};
    IPtr<TFakeScriptObjectManager> Objects;
    std::unique_ptr<TTestProcessBlockLoader> Loader;
    TProgramHandler H;
    IPtr<TProgramBlock> Program;

    CommandLoadersTest()
    {
        A.Initialize();
        // The type register is attached before the code units and data classes are added, and both
        // Library and the registry of each load point at the same Types object, so it has to
        // outlive them.
        Library.SetSTR(&Types);
        CodeUnits::RegisterCodeUnits(Library, Types);
        Library.GetClassQualifier(Rtl::TObject::StaticClass(), u"TObject");
        // AddDataClass hands back the record through rec, and the class object is then attached to
        // it. Count is registered for TData alone, so 'TData.Count' resolves at load while
        // 'TData.None' does not, and TOther gives the tests an object of the wrong class.
        for (IdentReg::TDataClassType* cls : {&Data, &Other}) {
            IdentReg::PDataClassTypeRecord rec = nullptr;
            Library.AddDataClass(cls->DataClassName(), rec, true);
            rec->RecDataClass = cls;
            if (cls == &Data) Library.AddFieldManagement(rec, u"Count", Data.AddField(u"Count", IdentReg::TFieldType::ftInt64));
        }
        Objects = IPtr<TFakeScriptObjectManager>(new TFakeScriptObjectManager(A));
        Loader = std::make_unique<TTestProcessBlockLoader>(StateControl.get(), nullptr, nullptr, &Types,
                                                           IPtr<IScriptObjectManager>(Objects.get()));
        // Order matters from here: Init sets up the declaration events, UseTestRoutines then
        // overrides the procedure ones, and the probe loader is added before any program is
        // parsed. The handler is given its loader before its own Init.
        Loader->Init();
        Loader->UseTestRoutines();
        Loader->AddProcessItemXMLLoader(std::make_unique<TProbeLoader>());
        H.Loader = Loader.get();
        H.Init();
    }
    // The program goes first and the loader next, while the allocators they were set up with are
    // still initialised; Finalize comes last and pairs with Initialize in the constructor.
    ~CommandLoadersTest() override
    {
        Program = nullptr;
        Loader.reset();
        A.Finalize();
    }

    // Loads <Program><Block>Commands</Block></Program> (Procedures, when
    // given, before the block); answers the failure's message, empty on success.
    std::string Load(const std::string& Commands, const std::string& Procedures = {})
    {
        Program = IPtr<TProgramBlock>(new TProgramBlock(IPtr<IScriptObjectManager>(Objects.get())));
        // A fresh registry per load keeps declarations apart: two loads in one test may both
        // declare 'o', although a duplicate within one program is refused. Library is attached as
        // an external register, which makes its classes and functions visible to the program's
        // expressions.
        auto registry = std::make_unique<IdentReg::TIdentifierRegister>(nullptr);
        registry->SetSTR(&Types);
        registry->AddExternalRegister(&Library);
        Loader->StartProgram(std::move(registry), Program, nullptr);
        // Without procedures the whole element is left out, rather than written empty.
        const std::string procedures = Procedures.empty() ? "" : "<Procedures><Procedure Identifier='P'><Block>" +
                                                                     Procedures + "</Block></Procedure></Procedures>";
        return LoadFailureMessage(ParseProgram(H, *Loader, procedures + "<Block>" + Commands + "</Block>"));
    }
    // Runs the program loaded last: the probes' records, or the failure's message.
    std::vector<std::string> Run()
    {
        GProbes.clear();
        // Records made before the exception are kept and the message is appended last, so a result
        // such as {"0", "raised: ..."} shows how far the program came.
        auto e = TestSupport::Raised([&] { Program->Execute(); });
        if (e) GProbes.push_back("raised: " + XmlTest::MessageOf(e.get()));
        return GProbes;
    }
    // Counts the items in the program's own list after loading, whether or not they have run.
    int32_t Count() { return Program->ProgramBlockItemList().Count(); }
};

using TRows = std::vector<std::string>;

// Begins with the quote that closes the element name, so the expected texts built with it stop
// right after the name, as in "Execute".
const std::string kNotFound = "\" of namespace \"urn:schemas-qel-quorling\" could not be found";

TEST_F(CommandLoadersTest, PauseTakesExitConditionOnlyWhereExitMayStand)
{
    // Without ExitCondition a Pause may stand anywhere; the released state passes it at once.
    ASSERT_EQ(Load("<Pause/><Probe Value=\"'after'\"/>", "<Pause/>"), "");
    EXPECT_EQ(Loader->Declared.Count(), 1);
    EXPECT_EQ(Run(), TRows{"after"});
    EXPECT_EQ(StateControl->States(), (std::vector<int32_t>{1, 0}));

    // A true exit condition leaves the routine after the pause.
    ASSERT_EQ(Load("<Pause ExitCondition='true'/><Probe Value=\"'after'\"/>"), "");
    // The empty result shows that the probe after the pause was not reached.
    EXPECT_EQ(Run(), TRows{});
    ASSERT_EQ(Load("<Pause ExitCondition='false' Condition='true'/><Probe Value=\"'after'\"/>"), "");
    EXPECT_EQ(Run(), TRows{"after"});

    // Refused while loading, before anything runs: the procedure's list has no owner that could
    // take the Exit.
    EXPECT_EQ(Load("", "<Pause ExitCondition='true'/>"), "Exit not allowed here");
    EXPECT_EQ(Load("<Pause ExitCondition='1 +'/>").empty(), false);
}

TEST_F(CommandLoadersTest, FreeNeedsExactlyOneOfExpressionAndIdentifier)
{
    // Neither source and both sources give the same message. The variable 'o' is declared first,
    // so the failure cannot come from an unknown name.
    for (const char* free : {"<Free/>", "<Free Expression='o' Identifier='o'/>"}) {
        SCOPED_TRACE(free);
        EXPECT_EQ(Load(std::string("<Variable Identifier='o'/>") + free),
                  "Free: either a expression or a identifier should be supplied");
    }
    EXPECT_NE(Load("<Free Identifier='nothing'/>"), "");

    // Freeing through the variable empties it; through an expression the object goes, the reference stays.
    const std::string create = "<Variable Identifier='o' Type='TData'/><DataObject.Create Identifier='o' DataClass='TData'/>";
    // Traced: Count starts at 0, Free empties 'o', the second probe finds no value, and the third
    // raises because there is no object to read Count from.
    ASSERT_EQ(Load(create + "<Probe Value='o.Count'/><Free Identifier='o'/><Probe Value='o'/><Probe Value='o.Count'/>"), "");
    EXPECT_EQ(Run(), (TRows{"0", "<no value>", "raised: TDataClassGetPropertyFunction: could not acquire instance"}));
    EXPECT_EQ(TestSupport::LastCause(), "no value: the variable is empty");
    // The first Free is skipped by its false Condition, so Count still reads 0. After the second
    // one 'o' refers to a freed object: the message is the same as above, and the cause tells the
    // two cases apart.
    ASSERT_EQ(Load(create + "<Free Expression='o' Condition='false'/><Probe Value='o.Count'/><Free Expression='o'/>"
                            "<Probe Value='o.Count'/>"),
              "");
    EXPECT_EQ(Run(), (TRows{"0", "raised: TDataClassGetPropertyFunction: could not acquire instance"}));
    EXPECT_EQ(TestSupport::LastCause(), "an object that was freed");
}

TEST_F(CommandLoadersTest, CreateDirectoryChangeObjectNeedsEveryAttributeAndADeclaredVariable)
{
    // The temporary directory is used because the command needs an existing path. It is wrapped in
    // single quotes inside the attribute since Directory is read as an expression and the path has
    // to be a string literal.
    const std::string dir = std::filesystem::temp_directory_path().string();
    const std::string all = "Directory=\"'" + dir + "'\" WatchSubTree='false' NotifyFilter='1'";
    ASSERT_EQ(Load("<Variable Identifier='h'/><CreateDirectoryChangeObject " + all +
                   " HandleObjectIdentifier='h'/><Probe Value='Assigned(h)'/>"),
              "");
    EXPECT_EQ(Count(), 2);   // the Variable without Init adds nothing
    EXPECT_EQ(Run(), TRows{"True"});

    EXPECT_EQ(Load("<Variable Identifier='h'/><CreateDirectoryChangeObject Directory=\"'/'\" WatchSubTree='false' "
                   "HandleObjectIdentifier='h'/>"),
              "Attribuut \"NotifyFilter\" on element \"CreateDirectoryChangeObject" + kNotFound);
    // The variable must be declared before the element.
    EXPECT_NE(Load("<CreateDirectoryChangeObject " + all + " HandleObjectIdentifier='h'/><Variable Identifier='h'/>"), "");
}

TEST_F(CommandLoadersTest, DataObjectCreateAndSetField)
{
    // The value expression 40 + 2 is evaluated when the program runs, stored in Count and read
    // back as 42.
    ASSERT_EQ(Load("<Variable Identifier='o' Type='TData'/><DataObject.Create Identifier='o' DataClass='TData'/>"
                   "<DataObject.SetField DataObject='o' Identifier='TData.Count' Value='40 + 2'/>"
                   "<Probe Value='o.Count'/><Free Identifier='o'/>"),
              "");
    EXPECT_EQ(Run(), TRows{"42"});

    EXPECT_EQ(Load("<DataObject.Create DataClass='TData'/>"),
              "Attribuut \"Identifier\" on element \"DataObject.Create" + kNotFound);
    // Class and field names are resolved at load, so an unknown one fails before any object
    // exists.
    EXPECT_NE(Load("<Variable Identifier='o'/><DataObject.Create Identifier='o' DataClass='TNone'/>"), "");
    EXPECT_NE(Load("<Variable Identifier='o'/><DataObject.SetField DataObject='o' Identifier='TData.None' Value='1'/>"), "");
    EXPECT_EQ(Load("<Variable Identifier='o'/><DataObject.SetField Identifier='TData.Count' Value='1'/>"),
              "Attribuut \"DataObject\" on element \"DataObject.SetField" + kNotFound);

    // A field of another class is refused at run time.
    ASSERT_EQ(Load("<Variable Identifier='o'/><DataObject.Create Identifier='o' DataClass='TOther'/>"
                   "<DataObject.SetField DataObject='o' Identifier='TData.Count' Value='1'/>"),
              "");
    const TRows runs = Run();
    ASSERT_EQ(runs.size(), 1u);
    // rfind from position 0 is a starts-with test; the wording of the message is left open.
    EXPECT_EQ(runs[0].rfind("raised: ", 0), 0u);
}

// DataObject.Create stores only where the variable's declared type can hold
// the object; elsewhere it raises as an assignment does, with the cause an
// assignment gives, before any object is made, and the variable keeps what
// it held.
TEST_F(CommandLoadersTest, DataObjectCreateStoresOnlyWhereTheTypeHoldsIt)
{
    // In the rows with a Cause, Kept is what the variable must still hold after the refused store.
    // In the rows without one, Kept is not looked at.
    const struct {
        const char* Declaration;
        const char* Kept;
        const char* Cause;   // empty: stored
    } cases[] = {
        {"Type='Integer' Init='5'", "5", "an object where an Int32 is needed"},
        {"Type='string' Init=\"'text'\"", "text", "an object where a string is needed"},
        {"Type='TStringList'", "<no value>", "a TDataObject where a TStringList is needed"},
        {"Type='TOther'", "<no value>", "a TData where a TOther is needed"},
        {"Type='TData'", "", ""},
        {"Type='TObject'", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Declaration);
        // The Finally probe runs even when the create raises, which makes the kept value visible.
        // For the Integer row: the variable holds 5, the create raises, the probe on Assigned is
        // skipped, Finally records "5", and Run appends the message.
        ASSERT_EQ(Load(std::string("<Variable Identifier='v' ") + c.Declaration + "/><TryFinally><Try>"
                       "<DataObject.Create Identifier='v' DataClass='TData'/><Probe Value='Assigned(v)'/>"
                       "<Free Identifier='v'/></Try><Finally><Probe Value='v'/></Finally></TryFinally>"),
                  "");
        if (*c.Cause) {
            EXPECT_EQ(Run(), (TRows{c.Kept, "raised: Could not retrieve a valid value"}));
            EXPECT_EQ(TestSupport::LastCause(), c.Cause);
        } else {
            // Stored: Assigned gives True, Free empties the variable, and the Finally probe then
            // finds no value.
            EXPECT_EQ(Run(), (TRows{"True", "<no value>"}));
        }
    }
}

TEST_F(CommandLoadersTest, ObjectUseHoldsTheObjectForItsBody)
{
    EXPECT_EQ(Load("<Variable Identifier='o'/><Object.Use Type='Integer' Identifier='u' Expression='o'/>"),
              "ObjectUse: class type expected");

    // The default declares the variable for the body only; the object is freed afterwards.
    const std::string use = "<Variable Identifier='o' Type='TData'/><DataObject.Create Identifier='o' DataClass='TData'/>"
                            "<DataObject.SetField DataObject='o' Identifier='TData.Count' Value='7'/>"
                            "<Object.Use Type='TData' Identifier='u' Expression='o'><Probe Value='u.Count'/></Object.Use>";
    ASSERT_EQ(Load(use + "<Probe Value='o.Count'/>"), "");
    EXPECT_EQ(Run(), (TRows{"7", "raised: TDataClassGetPropertyFunction: could not acquire instance"}));
    EXPECT_EQ(TestSupport::LastCause(), "an object that was freed");
    // 'u' is unknown after the closing tag, so this fails at load.
    EXPECT_NE(Load(use + "<Probe Value='u'/>"), "");

    // With LocalVariable false, Identifier names an existing variable; a class type takes any object.
    EXPECT_NE(Load("<Variable Identifier='o'/><Object.Use LocalVariable='false' Type='TData' Identifier='u' Expression='o'/>"),
              "");
    ASSERT_EQ(Load("<Variable Identifier='o'/><Variable Identifier='u'/><DataObject.Create Identifier='o' DataClass='TOther'/>"
                   "<Object.Use LocalVariable='false' Type='TObject' Identifier='u' Expression='o'>"
                   "<Probe Value='Assigned(u)'/></Object.Use><Probe Value='u'/>"),
              "");
    // The existing variable holds the object during the body and is empty again afterwards.
    EXPECT_EQ(Run(), (TRows{"True", "<no value>"}));

    // The class test: a TOther object is no TData.
    ASSERT_EQ(Load("<Variable Identifier='o'/><DataObject.Create Identifier='o' DataClass='TOther'/>"
                   "<Object.Use Type='TData' Identifier='u' Expression='o'><Probe Value=\"'body'\"/></Object.Use>"),
              "");
    const TRows runs = Run();
    // A single record means the body's probe did not run; the exception came before it.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].rfind("raised: ", 0), 0u);
}

TEST_F(CommandLoadersTest, ExecuteRunsItsStatement)
{
    // x goes from 1 to 42. The second statement would set it to 0, but its condition x = 1 is
    // false by then, so 42 is recorded twice.
    ASSERT_EQ(Load("<Variable Identifier='x' Type='Integer' Init='1'/><Execute Statement='x := x + 41'/><Probe Value='x'/>"
                   "<Execute Statement='x := 0' Condition='x = 1'/><Probe Value='x'/>"),
              "");
    EXPECT_EQ(Run(), (TRows{"42", "42"}));
    EXPECT_EQ(Load("<Execute/>"), "Attribuut \"Statement\" on element \"Execute" + kNotFound);
    EXPECT_NE(Load("<Execute Statement='y := 1'/>"), "");
}

TEST_F(CommandLoadersTest, VariableDeclaresFromItsPlaceAndAssignsItsInit)
{
    ASSERT_EQ(Load("<Variable Identifier='v' Init='EmptyValue'/>"), "");
    EXPECT_EQ(Run(), TRows{"raised: Could not retrieve a valid value"});
    EXPECT_EQ(TestSupport::LastCause(), "no value: the expression gives none");
    ASSERT_EQ(Load("<Variable Identifier='v' Init='EmptyValue' DisabledChecks='empty'/><Probe Value='v'/>"), "");
    EXPECT_EQ(Run(), TRows{"<no value>"});

    // Typed and untyped; without Init nothing is added and Condition has no effect.
    ASSERT_EQ(Load("<Variable Identifier='i' Type='Integer' Init='12'/><Variable Identifier='s' Init=\"'abc'\"/>"
                   "<Variable Identifier='n' Condition='1 +'/><Variable Identifier='c' Init='5' Condition='false'/>"
                   "<Probe Value='i + 1'/><Probe Value='s'/><Probe Value='c'/>"),
              "");
    // Three variables with an Init (i, s and c) plus three probes; 'n' adds nothing, while 'c'
    // counts although its assignment is skipped at run time.
    EXPECT_EQ(Count(), 6);
    EXPECT_EQ(Run(), (TRows{"13", "abc", "<no value>"}));

    EXPECT_NE(Load("<Probe Value='v'/><Variable Identifier='v'/>"), "");   // not before its place
    EXPECT_NE(Load("<Variable Identifier='v'/><Variable Identifier='v'/>"), "");
    // One unknown word fails the whole attribute, even next to the valid 'empty'.
    EXPECT_EQ(Load("<Variable Identifier='v' DisabledChecks='empty bogus'/>"),
              "Attribuut \"DisabledChecks\" on element \"Variable\" of namespace \"urn:schemas-qel-quorling\" could not be "
              "converted");
    EXPECT_EQ(Load("<Variable Init='1'/>"), "Attribuut \"Identifier\" on element \"Variable" + kNotFound);
}

TEST(AllowedStatusses, DisabledChecksWidenWhatAVariableAccepts)
{
    using Utils::TProviderResult;
    using enum TProviderResult;
    using enum TValueStatusCheckType;
    const Utils::TProviderResults errors{eprOverFlow, eprConvertError, eInvalidParameter, eInvalidOperand,
                                         eInvalidOperation};
    // With no check disabled, sOk is the sole status accepted; each disabled check adds its own
    // statuses to that.
    EXPECT_EQ(AllowedStatussesOf({}), Utils::TProviderResults{sOk});
    EXPECT_EQ(AllowedStatussesOf({ckdataloss}), (Utils::TProviderResults{sOk, sStringConversionDataLoss}));
    // ckempty brings in sNoValue and ckerror the five error statuses. Data loss stays refused
    // because ckdataloss is not given.
    EXPECT_EQ(AllowedStatussesOf({ckempty, ckerror}), (errors | Utils::TProviderResults{sOk, sNoValue}));
}

}  // namespace
