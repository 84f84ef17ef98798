// The loop, block and flow-control loaders through the core loader table:
// small programs are loaded and run. A test command <Probe Value='expr'/>
// writes the text of its expression to a log when it runs; test handlers of
// <Function> and <Procedure> make routine scopes (functions return Integer)
// so that Exit with Result can be loaded and called.
#include <gtest/gtest.h>

#include "IdentReg/HostTypes.h"
#include "Quorl/Exceptions.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/ProcessBlockXMLLoader.h"
#include "Quorl/Loaders/ScopeFakes.h"
#include "Quorl/StateControlFake.h"
#include "Utils/VarRecConversions.h"
#include "Xml/XmlTestSupport.h"

using namespace Quorl;
using namespace Quorl::Loaders;
using namespace Xml;
using scopefakes::TAllocaters;
using scopefakes::LoadFailureMessage;
using scopefakes::ParseProgram;
using scopefakes::TFakeScriptObjectManager;
using scopefakes::TProgramHandler;
using XmlTest::kCore;

namespace {

// Loads small programs through the core loaders and checks either the log they leave when run or
// the message their load fails with. The fixture keeps one loader for a whole test: Load parses a
// program into Program, Run also executes it and joins the log, and CallFunction executes the
// function body kept by the test loader. GLog is the path from the running program back to the
// test, because probe items append to it while Run reads it. Run therefore has to empty it after
// loading and before executing.
std::vector<std::string> GLog;

class TProbeItem : public TBaseProcessItem {
public:
    explicit TProbeItem(IPtr<IValueProvider> Value) : FValue(std::move(Value)) {}

protected:
    // A value that cannot be read does not stop the program. Its status number goes into the log
    // in place of the text, so a case with such a probe shows a mismatch instead of a missing
    // entry.
    void InternalExecute() override
    {
        Utils::TBoxedValue value{};
        const Utils::TProviderResult status = FValue->GetValue(value);
        GLog.push_back(status == Utils::sOk ? TestSupport::U8(Utils::BoxedValueToText(value))
                                            : "<status " + std::to_string(int(status)) + ">");
        // The release depends on whether a value was delivered, not on the sOk test used for the
        // log entry, and comes after the text has been made from the value.
        if (Utils::IsValueDelivered(status)) Utils::ClearBoxedValue(value);
    }

private:
    IPtr<IValueProvider> FValue;
};

class TProbeLoader : public TAbstractProcessItemXMLLoader {
public:
    void InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub) override
    {
        // The declaration receives the address of FValue and a handler bound to this object, so
        // the loader has to stay at its address while they are in use. The fixture hands it over
        // in a unique_ptr.
        DeclareCommand(H, Sub, u"Probe", u"Records a value for the test.", {{&FValue, u"Value"}}, TElementEvent::Of<&TProbeLoader::Start>(this));
    }

private:
    void Start(TElementContext& C)
    {
        auto value = GetValueProviderFromAttribute(C, FValue, Utils::bxVariant,
                                                   {reNotFound, reConvert, reUnexpected});
        AddProcessItem(C, nullptr, new TProbeItem(value), GetStackInfo(C));
    }
    PXmlAttribute FValue = nullptr;
};

// Routine declarations as routine scopes; the last function's body is kept.
class TTestProcessBlockLoader : public TProcessBlockXMLLoader {
public:
    // Holds its own reference to the body, so CallFunction can execute it after RoutineEnd has
    // left the scope. Procedures leave it alone, and a second function in the same program would
    // replace it.
    IPtr<TProcedureBlockItemList> LastFunction;

    template <class... A>
    explicit TTestProcessBlockLoader(A&&... Args) : TProcessBlockXMLLoader(std::forward<A>(Args)...)
    {
    }
    // After Init: the test's routine handlers replace the declaration loader's.
    void UseTestRoutines()
    {
        // Functions and procedures share one end handler because each start handler enters exactly
        // one scope.
        SetDeclarationEvents(TDeclarationElement::deFunction, TElementEvent::Of<&TTestProcessBlockLoader::FunctionStart>(this),
                             TElementEvent::Of<&TTestProcessBlockLoader::RoutineEnd>(this));
        SetDeclarationEvents(TDeclarationElement::deProcedure,
                             TElementEvent::Of<&TTestProcessBlockLoader::ProcedureStart>(this),
                             TElementEvent::Of<&TTestProcessBlockLoader::RoutineEnd>(this));
    }

private:
    // The element's attributes are not read: whatever Type says, the result is an Integer, which
    // is what CallFunction takes out of the result record.
    void FunctionStart(TElementContext&)
    {
        auto scope = std::make_unique<TProcedureProcessBlockScope>(Scope(), AllScopePrivateItems, nullptr,
                                                                   IdentReg::ptFunction);
        scope->AddResultLocal(static_cast<IdentReg::PRegistrationBaseRecord>(
            GetSTR()->GetInteger(&IdentReg::TypeInfoInteger)));
        // This must be read before the scope is moved away on the next line. The list has no
        // commands from the element yet; those that are loaded later end up in this same list, so
        // the pointer gives the complete body once the load is done.
        LastFunction = scope->ProcessItemListPtr();
        EnterScope(std::move(scope));
    }
    // No result local is added, unlike in FunctionStart. This is the difference that makes an Exit
    // with Result load in a function and be refused in a procedure.
    void ProcedureStart(TElementContext&)
    {
        EnterScope(std::make_unique<TProcedureProcessBlockScope>(Scope(), AllScopePrivateItems, nullptr,
                                                                 IdentReg::ptProcedure));
    }
    // Undoes the one EnterScope of either start handler. The two must stay paired, or what follows
    // the routine would be loaded into the routine's scope.
    void RoutineEnd(TElementContext&) { LeaveScope(false); }
};

struct LoopAndFlowLoadersTest : ::testing::Test {
    TAllocaters Allocaters;
    IPtr<TFakeScriptObjectManager> Objects{new TFakeScriptObjectManager(Allocaters.A)};
    // The loader gets the address of this register and Load sets it on each new identifier
    // register. Types are thus shared by all programs of a test, while identifiers start afresh
    // with every load.
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration Types;
    // Kept as a member so that a test can call Terminate on the same object the loader was built
    // with.
    IPtr<statecontrolfake::TStateControlFake> StateControl{new statecontrolfake::TStateControlFake(true)};
    std::unique_ptr<TTestProcessBlockLoader> Loader;
    TProgramHandler H;
    IPtr<TProgramBlock> Program;

    // The order of the steps matters. The initializer fills the loader first, because
    // UseTestRoutines replaces handlers and would otherwise be overwritten. The program handler is
    // initialised last, when the loader already has the routine handlers and the probe command.
    LoopAndFlowLoadersTest()
    {
        Loader = std::make_unique<TTestProcessBlockLoader>(StateControl.get(), nullptr, nullptr, &Types,
                                                           IPtr<IScriptObjectManager>(Objects.get()));
        TBasicProcessBlockInitializer().InitProcessBlockXMLLoader(*Loader);
        Loader->UseTestRoutines();
        Loader->AddProcessItemXMLLoader(std::make_unique<TProbeLoader>());
        H.Loader = Loader.get();
        H.Init();
    }
    // Releases the program and then the loader while H, Types, Objects and Allocaters still exist.
    // Left to the reverse order of declaration, H would be destroyed before the loader.
    ~LoopAndFlowLoadersTest() override
    {
        Program = nullptr;
        Loader.reset();
    }

    // Loads the program's content; answers the failure's innermost message,
    // empty on success.
    std::string Load(const std::string& Content)
    {
        Program = IPtr<TProgramBlock>(new TProgramBlock(IPtr<IScriptObjectManager>(Objects.get())));
        // Forgets the function of an earlier load, so the null check in CallFunction speaks about
        // the program loaded here.
        Loader->LastFunction = nullptr;
        // A new register for each load keeps names declared by one program unknown to the next.
        // The loader itself is not renewed, so scopes left open by a failed load would show up in
        // later ones.
        auto registry = std::make_unique<IdentReg::TIdentifierRegister>(nullptr);
        registry->SetSTR(&Types);
        Loader->StartProgram(std::move(registry), Program, nullptr);
        return LoadFailureMessage(ParseProgram(H, *Loader, Content), true);
    }
    // Loads the commands as the program's block and runs it; answers the log.
    std::string Run(const std::string& Commands)
    {
        // The commands are wrapped in a Block here, so callers pass only commands. Programs that
        // need a Procedures section go through Load directly.
        const std::string failure = Load("<Block>" + Commands + "</Block>");
        // The prefix keeps a load failure from being mistaken for a log, above all in the cases
        // that expect an empty one.
        if (!failure.empty()) return "load failed: " + failure;
        GLog.clear();
        Program->Execute();
        std::string log;
        // Joins the entries with single spaces: "a" and "b" give "a b", and a run without probes
        // gives the empty string.
        for (const std::string& line : GLog) log += (log.empty() ? "" : " ") + line;
        return log;
    }
    // Calls the function the last load declared; answers its Integer result.
    int32_t CallFunction()
    {
        EXPECT_NE(Loader->LastFunction, nullptr);
        Utils::TResultCache r{};
        // Execute takes the address of a pointer to the result record, hence this extra variable.
        Utils::PResultCache rp = &r;
        Loader->LastFunction->Execute({}, {}, &rp);
        EXPECT_EQ(r.RecValueStatus, Utils::sOk);
        // The number is copied out before the record is cleared, since it must not be read from
        // there afterwards.
        const int32_t value = r.RecValue.VInt32;
        Utils::ClearBoxedValue(r.RecValue);
        return value;
    }
};

// Commands is written without the surrounding Block, and Log is the text as Run joins it.
struct TRunCase {
    const char* Commands;
    const char* Log;
};

TEST_F(LoopAndFlowLoadersTest, LoopsAndBlocksRunTheirBodies)
{
    // The StringLoop numbers follow from the encoding. U+20AC is one UTF-16 unit, 8364. U+1D11E
    // lies above U+FFFF and takes two: 0x1D11E - 0x10000 = 0xD11E, whose upper ten bits 0x34 give
    // 0xD834 = 55348 and whose lower ten bits 0x11E give 0xDD1E = 56606. With Ansi the euro sign
    // is the single byte 0x80 in code page 1252, so the ordinal is 128.
    const TRunCase cases[] = {
        // ForLoop up, down, empty either way, empty body
        {"<ForLoop Indexer='I' From='1' To='3'><Probe Value='I'/></ForLoop>", "1 2 3"},
        {"<ForLoop Indexer='I' From='1' To='3' Reverse='false'><Probe Value='I'/></ForLoop>", "1 2 3"},
        {"<ForLoop Indexer='I' From='3' To='1' Reverse='true'><Probe Value='I'/></ForLoop>", "3 2 1"},
        {"<ForLoop Indexer='I' From='3' To='1' Reverse='1'><Probe Value='I'/></ForLoop>", "3 2 1"},
        {"<ForLoop Indexer='I' From='3' To='1'><Probe Value='I'/></ForLoop><Probe Value=\"'end'\"/>", "end"},
        {"<ForLoop Indexer='I' From='1' To='3' Reverse='true'><Probe Value='I'/></ForLoop>", ""},
        {"<ForLoop Indexer='I' From='1' To='3'/><Probe Value=\"'end'\"/>", "end"},
        // While and RepeatUntil: the test before or after the pass
        {"<WhileLoop Expression='1 = 0'><Probe Value=\"'w'\"/></WhileLoop>", ""},
        {"<RepeatUntilLoop Expression='1 = 1'><Probe Value=\"'r'\"/></RepeatUntilLoop>", "r"},
        {"<WhileLoop Expression='1 = 1'><Probe Value=\"'w'\"/><Break/><Probe Value=\"'x'\"/></WhileLoop>", "w"},
        {"<RepeatUntilLoop Expression='1 = 0'><Probe Value=\"'r'\"/><Break/></RepeatUntilLoop>", "r"},
        // StringLoop: one pass per UTF-16 unit; the ordinal is the unit's code
        {"<StringLoop StringValue=\"'a\u20ac\U0001D11E'\" OrdinalIdentifier='N'><Probe Value='N'/></StringLoop>",
         "97 8364 55348 56606"},
        {"<StringLoop StringValue=\"'ab'\" CharacterIdentifier='C'><Probe Value='C'/></StringLoop>", "a b"},
        {"<StringLoop StringValue=\"'ab'\"><Probe Value=\"'x'\"/></StringLoop>", "x x"},
        {"<StringLoop StringValue=\"''\" CharacterIdentifier='C'><Probe Value='C'/></StringLoop>", ""},
        // Ansi: per byte of the 1252 text
        {"<StringLoop Ansi='true' StringValue=\"'a\u20ac'\" OrdinalIdentifier='N' CharacterIdentifier='C'>"
         "<Probe Value='N'/></StringLoop>",
         "97 128"},
        // Blocks: a block without a test always runs
        {"<Block Condition='1 = 0'><Probe Value=\"'b'\"/></Block>", ""},
        {"<Block Condition='1 = 1'><Probe Value=\"'b'\"/></Block>", "b"},
        {"<Block><Probe Value=\"'b'\"/></Block><Block/>", "b"},
        {"<ConditionalBlock Expression='1 = 0'><Probe Value=\"'c'\"/></ConditionalBlock>", ""},
        {"<ConditionalBlock Expression='1 = 1'><Probe Value=\"'c'\"/></ConditionalBlock>", "c"},
        {"<ConditionalBlock><Probe Value=\"'c'\"/></ConditionalBlock><ConditionalBlock/>", "c"},
        // Nested loops keep their own indexers, items and flow control
        {"<ForLoop Indexer='I' From='1' To='2'><ForLoop Indexer='J' From='1' To='2'><Probe Value='I * 10 + J'/>"
         "</ForLoop></ForLoop>",
         "11 12 21 22"},
        {"<ForLoop Indexer='I' From='1' To='2'><ForLoop Indexer='I' From='5' To='6'><Probe Value='I'/></ForLoop>"
         "<Probe Value='I'/></ForLoop>",
         "5 6 1 5 6 2"},
        {"<ForLoop Indexer='I' From='1' To='3'><ForLoop Indexer='J' From='1' To='3'><Break Condition='J = 2'/>"
         "<Probe Value='I * 10 + J'/></ForLoop></ForLoop>",
         "11 21 31"},
        {"<ForLoop Indexer='I' From='1' To='3'><StringLoop StringValue=\"'ab'\" CharacterIdentifier='C'>"
         "<Probe Value='C'/><Continue/><Probe Value=\"'x'\"/></StringLoop><Probe Value='I'/></ForLoop>",
         "a b 1 a b 2 a b 3"},
        // Flow control through blocks inside a loop
        {"<ForLoop Indexer='I' From='1' To='5'><Block><ConditionalBlock Expression='I = 3'><Break/></ConditionalBlock>"
         "</Block><Probe Value='I'/></ForLoop>",
         "1 2"},
        {"<ForLoop Indexer='I' From='1' To='3'><Continue Condition='I = 2'/><Probe Value='I'/></ForLoop>", "1 3"},
        {"<Probe Value=\"'a'\"/><Block><Exit/></Block><Probe Value=\"'b'\"/>", "a"},
        {"<Probe Value=\"'a'\"/><Exit Condition='1 = 0'/><Probe Value=\"'b'\"/>", "a b"},
    };
    // The cases run one after another on the same loader, so each also depends on the earlier ones
    // having closed their scopes.
    for (const TRunCase& c : cases) {
        SCOPED_TRACE(c.Commands);
        EXPECT_EQ(Run(c.Commands), c.Log);
    }
}

// The loops have no body, so the probe behind the end tag is the only place the name is used and
// the only possible source of the message.
TEST_F(LoopAndFlowLoadersTest, LoopLocalsAreSeenOnlyInsideTheLoop)
{
    // Inside the body each name is read (see the table above); after the end tag it is unknown.
    const std::pair<const char*, const char*> after[] = {
        {"<ForLoop Indexer='I' From='1' To='2'/><Probe Value='I'/>", "Code \"I\" could not be parsed"},
        {"<StringLoop StringValue=\"'a'\" CharacterIdentifier='C'/><Probe Value='C'/>", "Code \"C\" could not be parsed"},
        {"<StringLoop StringValue=\"'a'\" OrdinalIdentifier='N'/><Probe Value='N'/>", "Code \"N\" could not be parsed"},
    };
    for (const auto& [commands, message] : after) {
        SCOPED_TRACE(commands);
        // Load is called instead of Run because Run would put its own prefix before the message.
        EXPECT_EQ(Load(std::string("<Block>") + commands + "</Block>"), message);
    }
}

// Each case has a single wrong or missing attribute, so the message does not depend on the order
// in which attributes are checked. Block takes its test from Condition and ConditionalBlock from
// Expression, and each refuses the other's name. The texts are compared in full, including the
// spelling "Attribuut", so they have to change together with the loader's messages.
TEST_F(LoopAndFlowLoadersTest, AttributeErrorsStopTheLoad)
{
    const std::pair<const char*, const char*> cases[] = {
        {"<ForLoop From='1' To='2'/>", "Attribuut \"Indexer\" on element \"ForLoop\" of namespace \"urn:schemas-qel-quorling\" could not be found"},
        {"<ForLoop Indexer='I' To='2'/>", "Attribuut \"From\" on element \"ForLoop\" of namespace \"urn:schemas-qel-quorling\" could not be found"},
        {"<ForLoop Indexer='I' From='1'/>", "Attribuut \"To\" on element \"ForLoop\" of namespace \"urn:schemas-qel-quorling\" could not be found"},
        {"<ForLoop Indexer='I' From='1' To='2' Reverse='yes'/>", "Attribuut \"Reverse\" on element \"ForLoop\" of namespace \"urn:schemas-qel-quorling\" could not be converted"},
        {"<ForLoop Indexer='I' From='1' To='2' Condition='1 = 1'/>", "Attribuut \"Condition\" on element \"ForLoop\" of namespace \"urn:schemas-qel-quorling\" was not expected"},
        {"<WhileLoop/>", "Attribuut \"Expression\" on element \"WhileLoop\" of namespace \"urn:schemas-qel-quorling\" could not be found"},
        {"<WhileLoop Expression='1 = 1' Condition='1 = 1'/>", "Attribuut \"Condition\" on element \"WhileLoop\" of namespace \"urn:schemas-qel-quorling\" was not expected"},
        {"<RepeatUntilLoop/>", "Attribuut \"Expression\" on element \"RepeatUntilLoop\" of namespace \"urn:schemas-qel-quorling\" could not be found"},
        {"<StringLoop CharacterIdentifier='C'/>", "Attribuut \"StringValue\" on element \"StringLoop\" of namespace \"urn:schemas-qel-quorling\" could not be found"},
        {"<StringLoop StringValue=\"'a'\" Ansi='2'/>", "Attribuut \"Ansi\" on element \"StringLoop\" of namespace \"urn:schemas-qel-quorling\" could not be converted"},
        {"<StringLoop StringValue=\"'a'\" Condition='1 = 1'/>", "Attribuut \"Condition\" on element \"StringLoop\" of namespace \"urn:schemas-qel-quorling\" was not expected"},
        {"<ConditionalBlock Condition='1 = 1'/>", "Attribuut \"Condition\" on element \"ConditionalBlock\" of namespace \"urn:schemas-qel-quorling\" was not expected"},
        {"<Block Expression='1 = 1'/>", "Attribuut \"Expression\" on element \"Block\" of namespace \"urn:schemas-qel-quorling\" was not expected"},
        {"<ForLoop Indexer='I' From='1' To='2'><Break Result='1'/></ForLoop>", "Attribuut \"Result\" on element \"Break\" of namespace \"urn:schemas-qel-quorling\" was not expected"},
        {"<Exit Value='1'/>", "Attribuut \"Value\" on element \"Exit\" of namespace \"urn:schemas-qel-quorling\" was not expected"},
    };
    for (const auto& [commands, message] : cases) {
        SCOPED_TRACE(commands);
        EXPECT_EQ(Load(std::string("<Block>") + commands + "</Block>"), message);
    }
    // Everything opened by the failed loads is gone: a later load runs.
    EXPECT_EQ(Run("<ForLoop Indexer='I' From='1' To='2'><Probe Value='I'/></ForLoop>"), "1 2");
}

// The check happens at load time and looks at the enclosing scopes, so a Break is refused whatever
// its Condition would give. Blocks are looked through: inside a loop they allow Break and
// Continue, and without a loop around them they do not help. An Exit with Result needs a function
// around it, and a loop does not change that.
TEST_F(LoopAndFlowLoadersTest, FlowControlIsCheckedWhereTheCommandStands)
{
    const std::pair<const char*, const char*> refused[] = {
        {"<Block><Break/></Block>", "Break not allowed here"},
        {"<Block><Block><Break Condition='1 = 1'/></Block></Block>", "Break not allowed here"},
        {"<Block><Continue/></Block>", "Continue not allowed here"},
        {"<Block><ConditionalBlock Expression='1 = 1'><Continue/></ConditionalBlock></Block>", "Continue not allowed here"},
        {"<Block><Exit Result='5'/></Block>", "Exit with result not allowed here"},
        {"<Block><ForLoop Indexer='I' From='1' To='2'><Exit Result='5'/></ForLoop></Block>",
         "Exit with result not allowed here"},
        {"<Procedures><Procedure Identifier='P'><Block><Exit Result='5'/></Block></Procedure></Procedures>",
         "Exit with result not allowed here"},
        {"<Procedures><Procedure Identifier='P'><Block><Break/></Block></Procedure></Procedures>",
         "Break not allowed here"},
    };
    for (const auto& [content, message] : refused) {
        SCOPED_TRACE(content);
        EXPECT_EQ(Load(content), message);
    }
    // A Result that does not compile fails before the result variable is looked for.
    EXPECT_EQ(Load("<Block><Exit Result='1 +'/></Block>"), "Code \"1 +\" could not be parsed");

    // These programs are only loaded, not run. They show that a plain Exit and ExitOnAbortRequest
    // need neither a loop nor a function, and that Break is found valid through a Block inside a
    // loop.
    const char* const loaded[] = {
        "<Procedures><Procedure Identifier='P'><Block><Exit/><ExitOnAbortRequest/></Block></Procedure></Procedures>",
        "<Block><Exit/><ExitOnAbortRequest Condition='1 = 1'/></Block>",
        "<Block><WhileLoop Expression='1 = 0'><Block><Break/><Continue/></Block></WhileLoop></Block>",
    };
    for (const char* content : loaded) {
        SCOPED_TRACE(content);
        EXPECT_EQ(Load(content), "");
    }
}

TEST_F(LoopAndFlowLoadersTest, ExitWithResultStoresTheFirstResultReached)
{
    // An assertion that ends the test is used here because CallFunction needs the body that a
    // successful load leaves behind.
    ASSERT_EQ(Load("<Procedures><Function Identifier='F' Type='Integer'><Block><Exit Result='5'/><Exit Result='6'/>"
                   "</Block></Function></Procedures>"),
              "");
    // Had the routine gone on after the first Exit, the second would have made this 6.
    EXPECT_EQ(CallFunction(), 5);
    // From inside a loop, the loop is left with the routine.
    ASSERT_EQ(Load("<Procedures><Function Identifier='F' Type='Integer'><Block><ForLoop Indexer='I' From='1' To='9'>"
                   "<Exit Result='I * 2' Condition='I = 3'/></ForLoop><Exit Result='0'/></Block></Function>"
                   "</Procedures>"),
              "");
    // The condition is false for I = 1 and 2; at I = 3 the result is 3 * 2 = 6. If Exit left only
    // the loop, the last command would run and the result would be 0.
    EXPECT_EQ(CallFunction(), 6);
}

// The abort check stands behind the probe, so the first pass still logs 1 after the request.
// Neither 2 nor "end" follows, which shows that the whole program is left and not just the loop.
TEST_F(LoopAndFlowLoadersTest, ExitOnAbortRequestLeavesOnlyWhenAborted)
{
    const char* commands = "<ForLoop Indexer='I' From='1' To='3'><Probe Value='I'/><ExitOnAbortRequest/></ForLoop>"
                           "<Probe Value=\"'end'\"/>";
    EXPECT_EQ(Run(commands), "1 2 3 end");
    // The undisturbed run has to come first, because the request still holds when the commands are
    // loaded and run again.
    StateControl->Terminate();
    EXPECT_EQ(Run(commands), "1");
}

}  // namespace
