// Program and library files with declarations read through the real
// declaration handlers: what lands in the registers of the root scope, and
// the documents that fail with their exact message.
#include <gtest/gtest.h>

#include "CodeEval/ExpressionInterfaces.h"
#include "IdentReg/DataClass.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/Exceptions.h"
#include "Quorl/Loaders/PackageLoaders.h"
#include "Quorl/Loaders/ProcessBlockXMLLoader.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Quorl/ProcessItems/ExecuteTasksProcessItem.h"
#include "Xml/XmlTestSupport.h"
#include "ScopeFakes.h"

using namespace Quorl;
using namespace Quorl::Loaders;
using namespace Xml;
using TestSupport::U8;

namespace {

using scopefakes::LoadFailureMessage;
using scopefakes::TFakeScriptObjectManager;
using scopefakes::TGrammarHandler;

// Records the library requests in place of the script loader.
class TFakeLibraryServices : public Rtl::TInterfacedObject, public ILibraryServices {
    RTL_CLASS(TFakeLibraryServices, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, ILibraryServices)
public:
    // Nothing is loaded here. Both arguments and the flag are folded into one line, so comparing
    // the log checks the values and the call order together; a false flag gives "import Lib
    // lib.xml unchecked".
    void ImportLibrary(const UnicodeString& Identifier, const UnicodeString& RelativeFilename,
                       bool CheckMultipleFileOccurrences) override
    {
        Log.push_back("import " + U8(Identifier) + " " + U8(RelativeFilename) +
                      (CheckMultipleFileOccurrences ? " checked" : " unchecked"));
    }
    // Writes to the same log as ImportLibrary, so a test can see that the import came before the
    // use.
    void UseLibrary(const UnicodeString& Identifier) override { Log.push_back("use " + U8(Identifier)); }
    // Grows over the life of the fixture; neither load helper clears it, so a test that loads
    // twice sees the requests of both loads.
    std::vector<std::string> Log;
};

// Holds two parallel chains, one for programs and one for libraries: a grammar handler feeds a
// package loader, which works on a process block loader. LoadProgram and LoadLibrary drive a chain
// from a fresh root register through the parse to the end of the load, then reset it, so one test
// can load many documents in a row.
struct DeclarationLoadersTest : ::testing::Test {
    // Has to be initialised before the object manager is built on it, and is finalised at the end
    // of the destructor body, after the block and the loaders are gone.
    TTaskAllocaters A;
    IPtr<TFakeScriptObjectManager> Objects;
    IPtr<TFakeLibraryServices> Libraries{new TFakeLibraryServices()};
    // Shared by address with both loaders and with the root register of each load. Its place
    // before the loaders matters: members are destroyed in reverse order, so it outlives them.
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration Types;
    std::unique_ptr<TProcessBlockXMLLoader> Loader, LibraryLoader;
    std::unique_ptr<TProgramXMLLoader> Program;
    std::unique_ptr<TLibraryXMLLoader> Library;
    TGrammarHandler ProgramHandler, LibraryHandler;
    // Keeps the last loaded program alive after LoadProgram returns; the next call replaces it.
    IPtr<TProgramBlock> Block;
    // Runs after the parse while the root scope still holds the registers.
    std::function<void(TScope& Root)> Inspect;

    // The steps depend on each other: allocaters, then the object manager over them, then the
    // block loaders, then the package loaders that refer to those, and last the grammar handlers
    // that call into the package loaders.
    DeclarationLoadersTest()
    {
        A.Initialize();
        Objects = IPtr<TFakeScriptObjectManager>(new TFakeScriptObjectManager(A));
        // Gives each chain its own initialised loader, while the library services, the type
        // registration and the object manager are shared between the two.
        auto make = [&] {
            auto loader = std::make_unique<TProcessBlockXMLLoader>(nullptr, nullptr, IPtr<ILibraryServices>(Libraries.get()),
                                                                   &Types, IPtr<IScriptObjectManager>(Objects.get()));
            loader->Init();
            return loader;
        };
        Loader = make();
        LibraryLoader = make();
        Program = std::make_unique<TProgramXMLLoader>(*Loader);
        Library = std::make_unique<TLibraryXMLLoader>(*LibraryLoader);
        // Captures the fixture and looks up Program at the time of the call. Root is filled in
        // before Init, so the handler has its grammar by the time it is initialised.
        ProgramHandler.Root = [this](TXMLStateHandler& H, PXMLState s, PXMLState e) { Program->InitializeStates(H, s, e); };
        ProgramHandler.Init();
        LibraryHandler.Root = [this](TXMLStateHandler& H, PXMLState s, PXMLState e) { Library->InitializeStates(H, s, e); };
        LibraryHandler.Init();
    }
    // Members are destroyed after this body has run, which would be too late for Finalize. So the
    // block and the two loaders are released here by hand, and the allocaters are finalised behind
    // them.
    ~DeclarationLoadersTest() override
    {
        Block = nullptr;
        Loader.reset();
        LibraryLoader.reset();
        A.Finalize();
    }

    // The failure's message, empty when the program loads.
    std::string LoadProgram(const std::string& Body)
    {
        // A new block for each call, so nothing declared by an earlier document is carried over in
        // it.
        Block = IPtr<TProgramBlock>(new TProgramBlock(IPtr<IScriptObjectManager>(Objects.get())));
        // No parent is passed, which makes this the root register. The type registration is set
        // while the register is still held here, because StartProgram takes ownership of it.
        auto registry = std::make_unique<IdentReg::TIdentifierRegister>(nullptr);
        registry->SetSTR(&Types);
        Loader->StartProgram(std::move(registry), Block, nullptr);
        // Catches what the parse, the inspection or EndProgram throws, so a failure in any of the
        // three comes back as the returned message.
        auto e = TestSupport::Raised([&] {
            // The root element has a prefix of its own and the default namespace is the one of the
            // declarations, so test bodies can write their elements without a prefix.
            ProgramHandler.Parse("<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' "
                                 "xmlns='urn:schemas-qel-quorling'>" + Body + "</p:Program>");
            // Has to come before EndProgram, as the scope is still in place here. A parse that
            // throws skips it, so checks inside Inspect say nothing about a failed load.
            if (Inspect) Inspect(*Loader->Scope());
            Loader->EndProgram();
        });
        // Reached after success and failure alike, since the exception was caught above. Without
        // it the next document would start from the state in which a failed one stopped.
        Loader->ResetToInitialState();
        return LoadFailureMessage(e);
    }

    // Differs from LoadProgram in its registers: the block brings a register for the exported
    // identifiers, and the root register is built on top of that one. The block is handed out
    // through Out, so the caller decides how long it lives.
    std::string LoadLibrary(const std::string& Body, IPtr<TLibraryBlock>& Out)
    {
        // Assigned before the parse, so an Inspect callback that captured the caller's pointer by
        // reference already finds the library in it.
        Out = IPtr<TLibraryBlock>(new TLibraryBlock(IPtr<IScriptObjectManager>(Objects.get()),
                                                    std::make_unique<IdentReg::TIdentifierRegister>(nullptr)));
        // The library's register keeps its records in the exported register's pools, which outlive the load.
        auto registry = std::make_unique<IdentReg::TIdentifierRegister>(Out->GetExportedIdentifiers());
        registry->SetSTR(&Types);
        LibraryLoader->StartLibrary(std::move(registry), Out, nullptr);
        auto e = TestSupport::Raised([&] {
            LibraryHandler.Parse("<l:Library xmlns:l='urn:schemas-qel-scriptingpackages' "
                                 "xmlns='urn:schemas-qel-quorling'>" + Body + "</l:Library>");
            // The exported records belong to the root register, which ends with the load.
            if (Inspect) Inspect(*LibraryLoader->Scope());
            LibraryLoader->EndLibrary();
        });
        // As in LoadProgram, runs on both paths and makes the loader ready for another document.
        LibraryLoader->ResetToInitialState();
        return LoadFailureMessage(e);
    }
};

// Compiles an expression against a register and reads it as a 64-bit integer.
int64_t Evaluate(IdentReg::TIdentifierRegister& R, const char16_t* Code)
{
    // Compiles the text as an expression to be read. The value is fetched after the services are
    // released, through the provider alone. Text that does not compile throws out of this
    // function.
    IPtr<CodeEval::ICodeElementServices> s = R.GetEvaluatedCode(Code, CodeEval::grExpression, CodeEval::esGetValue);
    IPtr<Utils::IValueProvider> p = s->GetValueProvider(false, Utils::bxInt64);
    s->Release();
    // Starts at zero so that a provider which fails gives a defined result next to the failed
    // expectation, which names the expression.
    int64_t v = 0;
    EXPECT_EQ(p->GetValue(v), Utils::sOk) << U8(Code);
    return v;
}

// Whether the expression compiles against the register.
bool Compiles(IdentReg::TIdentifierRegister& R, const char16_t* Code)
{
    // Any exception counts as not compiling. The value is not read, so a call such as Twice(2) is
    // checked for its names and parameters without asking for its result.
    return TestSupport::Raised([&] {
               IPtr<CodeEval::ICodeElementServices> s =
                   R.GetEvaluatedCode(Code, CodeEval::grExpression, CodeEval::esGetValue);
               s->Release();
           }) == nullptr;
}

IdentReg::PRegistrationBaseRecord Find(IdentReg::TIdentifierRegister& R, const char16_t* Name)
{
    IdentReg::PRegistrationBaseRecord r = nullptr;
    // Turns the found flag into a null pointer, so callers can test the result without a look at a
    // second value.
    return R.FindQualifiedDeep(Name, nullptr, r) ? r : nullptr;
}

// Loads one document with many kinds of declaration and checks the registers from the Inspect
// callback. The assertions that end early leave the callback only; the load itself then goes on to
// its end.
TEST_F(DeclarationLoadersTest, ProgramLoadsIntoRegisters)
{
    // The order inside the body is part of the test: Node has a field of its own type, Answer uses
    // Base, Loose is initialised from Answer, and the category names Build and Later before either
    // task is declared.
    const std::string body =
        "<Imports><Import Identifier='Lib' Filename='lib.xml' CheckMultipleFileOccurrences='false'/></Imports>"
        "<Uses><Use Identifier='Lib'/></Uses>"
        "<TaskCategories><Category Identifier='Nightly' Description='night'>"
        "<Task Identifier='Build' IgnoreFailure='true'/><Task Identifier='Later'/></Category></TaskCategories>"
        "<Type><DataClass.Forwarded Identifier='Node'/>"
        "<DataClass Identifier='Node'><VirtualMethod Identifier='Visit'/>"
        "<Field Identifier='Next' Type='Node'/><Field Identifier='Count' Type='Integer'/>"
        "<Field Identifier='Name' Type='string'/><Field Identifier='Raw' DataType='int64'/><Field Identifier='Any'/>"
        "</DataClass>"
        "<DataClass Identifier='Leaf' Inherit='Node'><VirtualMethod Identifier='Visit' Override='true'/></DataClass>"
        "<Enumeration Identifier='Color' Elements='Red, Green, Blue' LowAlias='First' HighAlias='Last'/></Type>"
        "<Constants><Constant Identifier='Base' Type='Integer' Expression='40'/>"
        "<Constant Identifier='Answer' Expression='Base + 2'/></Constants>"
        "<Variables><Variable Identifier='Plain' Type='Integer'/><Variable Identifier='Item' Type='Node'/>"
        "<Variable Identifier='Loose' Type='Integer' DisabledChecks='empty error' Init='Answer'/></Variables>"
        "<Procedures>"
        "<FunctionHeader Identifier='Twice' Type='Integer' ImplementationIdentifier='TwiceImpl'>"
        "<Parameters><Parameter Identifier='X' Type='Integer'/></Parameters></FunctionHeader>"
        "<Implementation Identifier='TwiceImpl'><Block/></Implementation>"
        "<Procedure Identifier='Node.DoVisit' VirtualMethod='Visit'/>"
        "<Procedure Identifier='Touch'><Parameters><Parameter Identifier='N' Type='Node' Direction='InputOutput'/>"
        "</Parameters></Procedure>"
        "<Property Identifier='Node.Size' Type='Integer'><Getter/></Property>"
        "<Task Identifier='Build' Task='Me'><Category Identifier='Nightly'/><Block/></Task>"
        "<Task Identifier='Later'/>"
        "</Procedures>";

    Inspect = [&](TScope& Root) {
        IdentReg::TIdentifierRegister& r = *Root.IdentifierRegister();
        // Answer has no Type attribute and is computed from another constant: 40 + 2.
        EXPECT_EQ(Evaluate(r, u"Answer"), 42);
        // Elements count from zero in the order of the list, so Red, Green, Blue are 0, 1, 2. Last
        // is the HighAlias and gives the value of the highest element, again 2.
        EXPECT_EQ(Evaluate(r, u"Color.Blue"), 2);
        EXPECT_EQ(Evaluate(r, u"Color.Last"), 2);

        // Data classes: the forward completed, the child inherits and has no constructor.
        auto* node = reinterpret_cast<IdentReg::PDataClassTypeRecord>(Find(r, u"Node"));
        // Find returns the base record of whatever carries the name. The cast holds for names that
        // the document declares as data classes, so do not copy it for other kinds of identifier.
        auto* leaf = reinterpret_cast<IdentReg::PDataClassTypeRecord>(Find(r, u"Leaf"));
        // Leaves the callback before a null record is dereferenced below.
        ASSERT_TRUE(node && node->RecDataClass);
        ASSERT_TRUE(leaf && leaf->RecDataClass);
        // Compares addresses: the parent is the very record that is found under the name Node, not
        // a second one left by the forward.
        EXPECT_EQ(leaf->RecParent, node);
        // The document declares no Create anywhere; Node gets it with its class, and the qualifier
        // ties it to that class.
        ASSERT_NE(Find(r, u"Node.Create"), nullptr);
        EXPECT_EQ(Find(r, u"Node.Create")->RecQualifier, &node->RecBase);
        EXPECT_EQ(Find(r, u"Leaf.Create"), Find(r, u"Node.Create"));   // inherited, none of its own

        // Field kinds: declared, from the type's storage kind, or variant without either.
        const std::pair<const char16_t*, Utils::TBoxedValueKind> fields[] = {
            {u"Node.Next", Utils::bxObject}, {u"Node.Count", Utils::bxInt32}, {u"Node.Name", Utils::bxUnicodeString},
            {u"Node.Raw", Utils::bxInt64},   {u"Node.Any", Utils::bxVariant}};
        for (const auto& [name, kind] : fields) {
            IdentReg::TBasicFieldManagement* field = nullptr;
            // Has to stop the callback on failure, because the next line dereferences the pointer
            // that this call fills.
            ASSERT_TRUE(r.GetFieldManagement(name, field)) << U8(name);
            EXPECT_EQ(field->GetVType(), kind) << U8(name);
        }

        // Variables with their allowed statuses.
        const auto plain = r.GetLocal(u"Plain");
        const auto loose = r.GetLocal(u"Loose");
        // Without DisabledChecks a read may end in sOk and nothing else, so reading the variable
        // while it is empty is an error.
        EXPECT_EQ(plain->RecAllowedStatusses, Utils::TProviderResults{Utils::sOk});
        // With DisabledChecks='empty error' the set grows from one status to seven: sOk, sNoValue
        // and five error results.
        EXPECT_EQ(loose->RecAllowedStatusses,
                  (Utils::TProviderResults{Utils::sOk, Utils::sNoValue, Utils::eprOverFlow, Utils::eprConvertError,
                                           Utils::eInvalidParameter, Utils::eInvalidOperand, Utils::eInvalidOperation}));

        // Routines and the property are callable by name.
        EXPECT_TRUE(Compiles(r, u"Twice(2)"));
        // The implementation identifier links the Implementation element to its header and is not
        // a name that expressions can call; callers use Twice.
        EXPECT_FALSE(Compiles(r, u"TwiceImpl(2)"));
        // Item is a variable of type Node, so the property declared as Node.Size is reached
        // through an instance.
        EXPECT_TRUE(Compiles(r, u"Item.Size + 1"));
        // Counter-check with a member that no declaration has, to show that Compiles does tell the
        // two apart.
        EXPECT_FALSE(Compiles(r, u"Item.Width"));

        // Tasks and the category with both members.
        PPTaskClassRecord build = Root.TaskRegister()->TaskReference(u"Build");
        ASSERT_NE(*build, nullptr);
        // Build has no Finalization element; TaskScopeNamesItsTaskAndSelf covers the other case.
        EXPECT_FALSE((*build)->RecHasFinalizationItems);
        PTaskCategoryRecord nightly = Root.TaskCategoryRegister()->GetCategory(u"Nightly");
        std::vector<std::pair<PTaskClassRecord, TFailureBehaviour>> members;
        // Follows the linked list in its own order, which the indexed checks below rely on: first
        // the tasks named in the category, then those that name the category themselves.
        for (PTaskCategoryTaskRecord t = nightly->RecTaskHead; t; t = t->RecNext)
            members.emplace_back(*t->RecTask, t->RecFailureBehaviour);
        // Stops before the vector is indexed if the list is shorter than expected.
        ASSERT_EQ(members.size(), 3u);
        // Build is listed twice, once by the category with IgnoreFailure='true' and once by its
        // own Category element without it. The two entries stay apart, each with its own failure
        // behaviour.
        EXPECT_EQ(members[0], std::make_pair(*build, fbIgnoreFailure));
        EXPECT_EQ(members[1].second, fbUndefined);
        EXPECT_NE(members[1].first, nullptr);   // Later, declared after the category
        EXPECT_EQ(members[2], std::make_pair(*build, fbUndefined));
    };
    // Runs the callback above as part of the load; the comparison with the empty text shows the
    // reason if the document is refused.
    ASSERT_EQ(LoadProgram(body), "");
    EXPECT_EQ(Libraries->Log, (std::vector<std::string>{"import Lib lib.xml unchecked", "use Lib"}));
}

// Feeds one broken document after another through the same fixture. Besides the messages this
// checks that a failed load leaves the loader usable, since each case follows the failure of the
// one before.
TEST_F(DeclarationLoadersTest, FailingDocuments)
{
    // Must match the default namespace that LoadProgram puts around the body, because the message
    // quotes the namespace of the element.
    const char* const kNs = " of namespace \"urn:schemas-qel-quorling\"";
    struct TCase {
        const char* Name;
        std::string Body;
        // The complete text, compared for equality and not as a fragment.
        std::string Failure;
    };
    // Each body is valid up to the one rule it breaks. For the constant case, for example, the
    // Constants section stands after the Variables, so V is already known and the load fails
    // because V is not constant, not because the name is unknown.
    const TCase cases[] = {
        {"forward never completed",
         "<Type><DataClass.Forwarded Identifier='Node'/><Enumeration Identifier='E' Elements='a'/></Type>",
         "DataClass \"Node\" was forwarded, but not completed"},
        {"data class twice",
         "<Type><DataClass Identifier='Node'/><DataClass Identifier='Node'/></Type>",
         "DataClass \"Node\" already completed"},
        {"override without parent",
         "<Type><DataClass Identifier='Node'><VirtualMethod Identifier='V' Override='true'/></DataClass></Type>",
         "Cannot override virtual method - no parent class"},
        {"implementation without header",
         "<Procedures><Implementation Identifier='Bar'/></Procedures>", "Header \"Bar\" not found"},
        {"implementation twice",
         "<Procedures><ProcedureHeader Identifier='Foo'/><Implementation Identifier='Foo'/>"
         "<Implementation Identifier='Foo'/></Procedures>",
         "Header \"Foo\" is already implemented"},
        {"header found under its implementation identifier only",
         "<Procedures><ProcedureHeader Identifier='Foo' ImplementationIdentifier='FooImpl'/>"
         "<Implementation Identifier='Foo'/></Procedures>",
         "Header \"Foo\" not found"},
        {"header never implemented", "<Procedures><ProcedureHeader Identifier='Foo'/></Procedures>",
         "The following task implementations are missing: \"Foo\""},
        {"constant naming a variable",
         "<Variables><Variable Identifier='V' Type='Integer'/></Variables><Procedures><Procedure Identifier='P'/>"
         "</Procedures><Constants><Constant Identifier='C' Expression='V'/></Constants>",
         std::string("Attribuut \"Expression\" on element \"Constant\"") + kNs + " delivers no constant expression"},
        {"unknown qualifier", "<Procedures><Procedure Identifier='Nowhere.P'/></Procedures>",
         "Invalid qualified identifier: \"Nowhere.P\""},
        {"task category not declared",
         "<Procedures><Task Identifier='T'><Category Identifier='Missing'/></Task></Procedures>",
         "Category with name Missing not found"},
        {"task twice", "<Procedures><Task Identifier='T'/><Task Identifier='T'/></Procedures>",
         "Task \"T\" already exists"},
    };
    for (const TCase& c : cases) {
        // Adds the case name to a failure, which would otherwise point at the same line for each
        // row.
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(LoadProgram(c.Body), c.Failure);
    }
    // A failed load leaves no forwarded class behind for the next one.
    EXPECT_EQ(LoadProgram("<Type><DataClass Identifier='Node'/></Type>"), "");
}

// Looks first at what the task classes keep after a load, then at which names a task's scope takes
// up, by declaring a variable of the same name and watching for the clash.
TEST_F(DeclarationLoadersTest, TaskScopeNamesItsTaskAndSelf)
{
    // Both tasks declare a function called Probe, which works because each task has a scope of its
    // own. They differ in their attributes and in the Finalization element.
    const std::string body =
        "<Type><DataClass Identifier='Ctx'><Field Identifier='Depth' Type='Integer'/></DataClass></Type>"
        "<Procedures>"
        "<Task Identifier='Plain'><Procedures><Function Identifier='Probe' Type='Integer'><Block/></Function>"
        "</Procedures></Task>"
        "<Task Identifier='Owned' Task='Me' SelfType='Ctx' SelfConstruction='Ctx.Create(0)'>"
        "<Procedures><Function Identifier='Probe' Type='Integer'><Block/></Function></Procedures><Finalization/></Task>"
        "</Procedures>";
    // Loaded once without inspection; the same text is loaded again below, so the second load also
    // shows that nothing of the first one gets in its way.
    ASSERT_EQ(LoadProgram(body), "");
    // The first task's scope is gone; read what the task classes keep.
    Inspect = [&](TScope& Root) {
        PTaskClassRecord owned = *Root.TaskRegister()->TaskReference(u"Owned");
        PTaskClassRecord plain = *Root.TaskRegister()->TaskReference(u"Plain");
        ASSERT_TRUE(owned && plain);
        // The Finalization element of Owned is empty; its presence alone sets the flag.
        EXPECT_TRUE(owned->RecHasFinalizationItems);
        // The self construction is kept as a value provider together with the self type. Plain has
        // no such attribute and keeps a null pointer.
        EXPECT_NE(owned->RecSelfConstructionVP, nullptr);
        EXPECT_NE(owned->RecSelfType, nullptr);
        EXPECT_EQ(plain->RecSelfConstructionVP, nullptr);
        // The task object is the block's and carries its class.
        auto* block = dynamic_cast<ProcessItems::TTaskBlock*>(plain->RecTaskBlock.get());
        ASSERT_NE(block, nullptr);
        ASSERT_NE(block->Task(), nullptr);
        // Closes the circle: from the task class to its block, from the block to the task object,
        // and from there back to the same class.
        EXPECT_EQ(block->Task()->TaskClass(), plain);
    };
    ASSERT_EQ(LoadProgram(body), "");
    // Inside a task its object stands under the Task name, and Self exists with a self construction only:
    // a variable of the same name is then a duplicate.
    Inspect = nullptr;
    // Builds a document with a single task and a single untyped variable in it, so the outcome
    // hangs on the task's attributes and the variable's name.
    auto task = [&](const std::string& Attributes, const std::string& Variable) {
        return LoadProgram("<Type><DataClass Identifier='Ctx'/></Type><Procedures><Task Identifier='T' " + Attributes +
                           "><Variables><Variable Identifier='" + Variable + "'/></Variables></Task></Procedures>");
    };
    const std::string duplicate = " could not be registered as a variable/parameter, an object constant with this name already exists";
    // Without a self construction the name Self is free for a variable.
    EXPECT_EQ(task("", "Self"), "");
    // Task='Me' moves the task object to the name Me, so Task is free again; the next two lines
    // show the default name and the chosen one as taken.
    EXPECT_EQ(task("Task='Me'", "Task"), "");
    EXPECT_EQ(task("", "Task"), "\"Task\"" + duplicate);
    EXPECT_EQ(task("Task='Me'", "Me"), "\"Me\"" + duplicate);
    // Checks that the load is refused and leaves the message open.
    EXPECT_NE(task("SelfType='Ctx' SelfConstruction='Ctx.Create'", "Self"), "");
}

// Checks the register that a library offers to others, while the load is still open.
TEST_F(DeclarationLoadersTest, LibraryExportsItsOwnDeclarationsOnly)
{
    IPtr<TLibraryBlock> library;
    // Checks inside a callback that is not called cannot fail, so the flag proves at the end that
    // they ran.
    bool inspected = false;
    Inspect = [&](TScope&) {
        inspected = true;
        // Read inside the callback, because library is still null when the lambda is created and
        // is set by LoadLibrary.
        IdentReg::TIdentifierRegister& exported = *library->GetExportedIdentifiers();
        EXPECT_EQ(Evaluate(exported, u"Limit"), 7);
        // Off is 0 and On is 1, counted from zero as in the program test.
        EXPECT_EQ(Evaluate(exported, u"Mode.On"), 1);
        for (const char16_t* name : {u"Counter", u"Outer", u"Mode"}) EXPECT_NE(Find(exported, name), nullptr) << U8(name);
        // Inner is declared within the Procedures of Outer, so it belongs to that function's scope
        // and is not exported with it.
        EXPECT_EQ(Find(exported, u"Inner"), nullptr);
    };
    ASSERT_EQ(LoadLibrary("<Type><Enumeration Identifier='Mode' Elements='Off, On'/></Type>"
                          "<Constants><Constant Identifier='Limit' Type='Integer' Expression='7'/></Constants>"
                          "<Variables><Variable Identifier='Counter' Type='Integer'/></Variables>"
                          "<Procedures><Function Identifier='Outer' Type='Integer'><Procedures>"
                          "<Function Identifier='Inner' Type='Integer'><Block/></Function></Procedures><Block/>"
                          "</Function></Procedures>",
                          library),
              "");
    EXPECT_TRUE(inspected);
}

}  // namespace
