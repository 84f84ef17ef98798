// Program and library blocks: frames, the release of script data, the
// order of clean-up, and the objects a block owns.
#include "Quorl/ProcessItemFunction.h"
#include "Quorl/ProcessThread.h"
#include "Quorl/ScriptBlock.h"
#include "Quorl/ScriptStackTrace.h"
#include "RoutineFixtures.h"

using namespace routinefixtures;
using namespace Quorl;
using TestSupport::RaisedMessage;

namespace {

// The loader's side: task objects made on request, counted.
class TFakeScriptObjectManager : public Rtl::TInterfacedObject, public IScriptObjectManager {
    RTL_CLASS(TFakeScriptObjectManager, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IScriptObjectManager)
public:
    explicit TFakeScriptObjectManager(const TTaskAllocaters& A) : FA(A) {}
    std::unique_ptr<TTaskManager> CreateTaskManager() override
    {
        ++Made;
        return std::make_unique<TTaskManager>(FA);
    }
    std::unique_ptr<TTaskRegister> CreateTaskRegister(TTaskManager* TaskManager, TTaskRegister* Parent) override
    {
        ++Made;
        // Kept so that a test can check that the register was built over the block's own manager.
        RegisterFor = TaskManager;
        return std::make_unique<TTaskRegister>(FA, TaskManager, Parent);
    }
    std::unique_ptr<TTaskCategoryRegister> CreateTaskCategoryRegister(TTaskCategoryRegister* Parent) override
    {
        ++Made;
        return std::make_unique<TTaskCategoryRegister>(Parent, FA);
    }
    // Counts the objects of all three kinds together, so a second creation of any of them shows
    // up.
    int Made = 0;
    TTaskManager* RegisterFor = nullptr;

private:
    // Only a reference: the allocaters have to outlive this manager and the task objects it hands
    // out.
    const TTaskAllocaters& FA;
};

// Ties Finalize to the scope. Declared first in a test, it is destroyed last, after the blocks
// whose task objects use the allocaters.
struct TAllocaters {
    TTaskAllocaters A;
    TAllocaters() { A.Initialize(); }
    ~TAllocaters() { A.Finalize(); }
};

// An item that records its name in a log, and raises when asked to.
IPtr<IProcessItem> Step(std::vector<std::string>& Log, std::string Name, bool Raise = false)
{
    // The name is copied into the item, but the log is held by reference and has to outlive it.
    return Do([&Log, Name, Raise] {
        // Logged before the raise, so a failing step appears in the log as well; its name doubles
        // as the exception's message.
        Log.push_back(Name);
        if (Raise) Rtl::Raise<Rtl::EConvertError>(Rtl::FromUtf8(Name));
    });
}

// The loader's program item when libraries are used: libraries initialised
// in load order, the program, then the libraries finalised in reverse order
// also when the program raised; the first exception passes on.
IPtr<IProcessItem> ProgramWithLibraries(IPtr<TProgramBlock> Program, std::vector<IPtr<TLibraryBlock>> Libraries)
{
    // Captured by value: the item holds its own references and keeps the blocks alive as long as
    // it exists.
    return Do([Program, Libraries] {
        std::exception_ptr error;
        // Counts the libraries whose Initialize came back. With A and B, and B raising, it stays
        // at 1, so only A is finalised and the program is skipped.
        size_t initialised = 0;
        try {
            for (; initialised < Libraries.size(); ++initialised) Libraries[initialised]->Initialize();
            Program->Execute();
        } catch (...) {
            error = std::current_exception();
        }
        // Runs down from the last initialised library. The index drops before Finalize is called,
        // so a library that raises is not tried again and the loop goes on with the one before it.
        while (initialised > 0) {
            try {
                Libraries[--initialised]->Finalize();
            } catch (...) {
                // An earlier exception, from an initialisation, the program or a library finalised
                // before, is kept and this one is dropped.
                if (!error) error = std::current_exception();
            }
        }
        // Passed on only after the loop, so that no initialised library misses its Finalize.
        if (error) std::rethrow_exception(error);
    });
}

}  // namespace

TEST(ScriptBlocks, AProgramRunsOnTheScriptThreadAndHandsBackAnEscapedExceptionWithItsStack)
{
    EnableScriptStackTrace();
    IPtr<TProgramBlock> program(new TProgramBlock(nullptr));
    PPResultCache v = program->LocalsManager().AddVariable(nullptr, false, bxInt64, {});
    bool frameSeen = false;
    program->ProgramBlockItemList().AddItem(Do([&] {
        Store(v, 3);   // a program variable lives in the program's frame
        frameSeen = I64(v) == 3;
    }));
    program->ProgramBlockItemList().AddItem(IPtr<IProcessItem>(new TStackBuilderProcessItem(
        Do([] { Rtl::Raise<Rtl::EConvertError>(u"stopped"); }), NewScriptStackInfo(u"main.xml", 7, 3))));
    TProcessThread thread(false, IPtr<IProcessItem>(program.get()));
    ASSERT_TRUE(thread.WaitFor(20000));
    DisableScriptStackTrace();
    // The slot held 3 while the program ran; the last check of this test looks at the same slot
    // after the run.
    EXPECT_TRUE(frameSeen);
    auto* ex = dynamic_cast<Rtl::Exception*>(thread.FatalExceptionObject().get());
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(ex->Message(), u"stopped");
    EXPECT_EQ(ex->StackInfo(), u"main.xml (line: 7, column: 3)");
    EXPECT_EQ((*v)->RecValueStatus, sNoValue);   // the frame is gone
}

TEST(ScriptBlocks, FinalizersRunWhenTheProgramRaisesAndTheFirstExceptionPassesOn)
{
    // Covers each combination of a raising program and raising finalizers. With both, the
    // program's exception came first and is the one that arrives.
    struct TCase {
        bool ProgramRaises, FinalizerRaises;
        std::u16string Message;   // empty: nothing raised
    } cases[] = {
        {false, false, u""},
        {true, false, u"program"},
        {false, true, u"finalizer"},
        {true, true, u"program"},
    };
    for (const TCase& c : cases) {
        // Declared before the program, so the finalizer block and its counter are still there when
        // the program block goes.
        TDataClasses classes;
        IPtr<TProgramBlock> program(new TProgramBlock(nullptr));
        // The block takes over both classes. The raw pointers stay usable for the items and the
        // checks below because the program block lives to the end of the loop body.
        IdentReg::TDataClassType* base = classes.Base.release();
        IdentReg::TDataClassType* derived = classes.Derived.release();
        program->AddDataClassTypeToRelease(base);
        program->AddDataClassTypeToRelease(derived);
        bool raisedYet = false;
        classes.OnFinalize = [&] {
            // raisedYet is set only in the catch below, so this proves that the finalizers run
            // inside Execute, before the exception reaches the caller.
            EXPECT_FALSE(raisedYet);
            if (c.FinalizerRaises) Rtl::Raise<Rtl::EConvertError>(u"finalizer");
        };
        program->ProgramBlockItemList().AddItem(Do([&] {
            // One object of each class: the derived one is finalised by the method it inherits
            // from the base, so a full clean-up counts two.
            base->NewObject();
            derived->NewObject();
            if (c.ProgramRaises) Rtl::Raise<Rtl::EConvertError>(u"program");
        }));
        std::u16string message;
        try {
            program->Execute();
        } catch (const Rtl::ERaise& e) {
            raisedYet = true;
            message = e.AsException()->Message();
        }
        EXPECT_EQ(message, c.Message);
        // Two also where the finalizer raises: the failure for one object must not keep the other
        // from being finalised.
        EXPECT_EQ(classes.Finalized, 2) << c.ProgramRaises << c.FinalizerRaises;
        // No object is left on either class's list, whichever part raised.
        EXPECT_EQ(base->OwnedHead(), nullptr);
        EXPECT_EQ(derived->OwnedHead(), nullptr);
    }
}

TEST(ScriptBlocks, LibraryVariablesPersistBetweenCallsUntilFinalization)
{
    IPtr<TLibraryBlock> library(new TLibraryBlock(nullptr, std::make_unique<IdentReg::TIdentifierRegister>(nullptr)));
    // The counter belongs to the library's frame, which Initialize pushes and Finalize takes down;
    // the calls in between work on that one frame.
    PPResultCache counter = library->LocalsManager().AddVariable(nullptr, false, bxInt64, {});
    IPtr<TProcessItemList> init(new TProgramBlockItemList());
    // The start value for the trace: 40 here, 41 and 42 from the two calls, and 42 again when the
    // finalization reads it.
    init->AddItem(Do([&] { Store(counter, 40); }));
    library->SetInitializationBlockItemList(init);
    std::vector<std::string> log;
    IPtr<TProcessItemList> fin(new TProgramBlockItemList());
    fin->AddItem(Do([&] { log.push_back("fin " + std::to_string(I64(counter))); }));
    library->SetFinalizationBlockItemList(fin);

    // function Next: Int64 of the library: Inc(Counter); Result := Counter.
    IPtr<TProcedureBlockItemList> next(new TProcedureBlockItemList());
    PPResultCache result = next->LocalsManager().AddParameter(pkResult);
    // Runs in the function's own frame but writes the library's variable. Only result belongs to
    // the call; counter keeps its value for the next one.
    next->AddItem(Do([&] {
        Store(counter, I64(counter) + 1);
        Store(result, I64(counter));
    }));
    // Bound before the library is initialised, which works because the slots are read only when
    // the call runs.
    IPtr<IValueProvider> call = CallSite(TProcessItemFunction::StaticFunctionClass(), *next, {})->GetValueProvider(false, bxInt64);

    IPtr<TProgramBlock> program(new TProgramBlock(nullptr));
    std::vector<int64_t> seen;
    program->ProgramBlockItemList().AddItem(Do([&] {
        for (int k = 0; k < 2; ++k) {
            int64_t x = 0;
            EXPECT_EQ(call->GetValue(x), sOk);
            seen.push_back(x);
        }
    }));
    // The program's two calls fall between the library's Initialize and Finalize, so both find the
    // counter in place.
    ProgramWithLibraries(program, {library})->Execute();
    EXPECT_EQ(seen, (std::vector<int64_t>{41, 42}));
    EXPECT_EQ(log, (std::vector<std::string>{"fin 42"}));
    // After Finalize the frame is gone, and the slot no longer shows the 42 it held.
    EXPECT_FALSE(library->FramePushed());
    EXPECT_EQ((*counter)->RecValueStatus, sNoValue);
}

TEST(ScriptBlocks, LibrariesAreFinalisedInReverseOrderAndAFailingOneLeavesNoFramePushed)
{
    // Each row names the step that raises and the log it should leave. When init B raises, neither
    // the program nor fin B runs, but A is still finalised; when fin B raises, fin A follows all
    // the same.
    struct TCase {
        const char* Raising;   // the step that raises
        std::vector<std::string> Log;
        bool FirstPushedAfter;
    } cases[] = {
        {"", {"init A", "init B", "program", "fin B", "fin A"}, false},
        {"program", {"init A", "init B", "program", "fin B", "fin A"}, false},
        {"init B", {"init A", "init B", "fin A"}, false},
        {"fin B", {"init A", "init B", "program", "fin B", "fin A"}, false},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> log;
        std::vector<IPtr<TLibraryBlock>> libraries;
        std::vector<PPResultCache> slots;
        for (const char* name : {"A", "B"}) {
            IPtr<TLibraryBlock> lib(new TLibraryBlock(nullptr, std::make_unique<IdentReg::TIdentifierRegister>(nullptr)));
            PPResultCache slot = lib->LocalsManager().AddVariable(nullptr, false, bxInt64, {});
            const std::string init = std::string("init ") + name, fin = std::string("fin ") + name;
            IPtr<TProcessItemList> initList(new TProgramBlockItemList());
            // Placed before the step that may raise, so the variable already has a value in the
            // frame when an initialisation fails.
            initList->AddItem(Do([slot] { Store(slot, 1); }));
            // If this raises for B, the helper never calls B's Finalize, so Initialize itself has
            // to take the frame down again.
            initList->AddItem(Step(log, init, init == c.Raising));
            lib->SetInitializationBlockItemList(initList);
            IPtr<TProcessItemList> finList(new TProgramBlockItemList());
            finList->AddItem(Step(log, fin, fin == c.Raising));
            lib->SetFinalizationBlockItemList(finList);
            libraries.push_back(lib);
            slots.push_back(slot);
        }
        IPtr<TProgramBlock> program(new TProgramBlock(nullptr));
        program->ProgramBlockItemList().AddItem(Step(log, "program", std::string("program") == c.Raising));
        // A raising case runs here, inside RaisedMessage; the case without a raise runs in the
        // statement after it. The program thus runs once per case and the log is not filled twice.
        const std::u16string message =
            *c.Raising ? RaisedMessage<Rtl::EConvertError>([&] { ProgramWithLibraries(program, libraries)->Execute(); }) : u"";
        if (!*c.Raising) ProgramWithLibraries(program, libraries)->Execute();
        // A step raises its own name, so the message shows which exception came through.
        EXPECT_EQ(message, Rtl::FromUtf8(c.Raising));
        EXPECT_EQ(log, c.Log) << c.Raising;
        // Checks both libraries in each case, including the one whose initialisation or
        // finalization failed.
        for (size_t k = 0; k < libraries.size(); ++k) {
            EXPECT_FALSE(libraries[k]->FramePushed()) << c.Raising << k;
            EXPECT_EQ((*slots[k])->RecValueStatus, sNoValue) << c.Raising << k;   // back at the slot's own cache
        }
    }
}

TEST(ScriptBlocks, TaskObjectsAreMadeOnFirstRequestAndReleasedInOrder)
{
    // Declared ahead of the object manager and the library, so Finalize runs after both are gone.
    TAllocaters allocaters;
    IPtr<TFakeScriptObjectManager> objects(new TFakeScriptObjectManager(allocaters.A));
    {
        IPtr<TLibraryBlock> library(new TLibraryBlock(IPtr<IScriptObjectManager>(objects.get()),
                                                      std::make_unique<IdentReg::TIdentifierRegister>(nullptr)));
        // The GetExported calls only report what exists and make nothing, unlike TaskRegister and
        // TaskCategoryRegister below.
        EXPECT_EQ(library->GetExportedTaskManager(), nullptr);   // never asked for
        EXPECT_EQ(library->GetExportedTaskRegister(), nullptr);
        TTaskRegister* reg = library->TaskRegister();   // makes the manager first
        ASSERT_NE(reg, nullptr);
        EXPECT_EQ(objects->RegisterFor, library->GetExportedTaskManager());
        // A repeated request returns the same object, which keeps the count below at three:
        // manager, register and category register.
        EXPECT_EQ(library->TaskRegister(), reg);
        EXPECT_NE(library->TaskCategoryRegister(), nullptr);
        EXPECT_EQ(library->GetExportedTaskCategoryRegister(), library->TaskCategoryRegister());
        EXPECT_EQ(objects->Made, 3);
        // This is a second reference to the block, so it has to be cleared as well before the
        // block can go.
        IPtr<ILibrary> asLibrary = IPtr<Rtl::IInterface>(static_cast<ILibrary*>(library.get())).Query<ILibrary>();
        EXPECT_TRUE(asLibrary);

        // The release container goes first: its items drop their references.
        struct TReleasing : Rtl::TInterfacedObject, Utils::IReleaseReferences {
            RTL_INTERFACES(Rtl::TInterfacedObject, Utils::IReleaseReferences)
        public:
            int* Released;
            explicit TReleasing(int* R) : Released(R) {}
            // Counts the call itself, not the destruction, so the test sees that the references
            // were dropped explicitly.
            void ReleaseReferences() override { ++*Released; }
        };
        int released = 0;
        // The raw pointer goes to the block, which keeps the object until its own release; the
        // test does not free it.
        library->AddToRelease(new TReleasing(&released));
        auto* owned = new Rtl::TObject();
        library->AddObjectToRelease(owned);
        asLibrary = nullptr;
        // Drops the last reference and so destroys the block here, while released, declared after
        // library, still exists for the count.
        library = nullptr;
        EXPECT_EQ(released, 1);
        EXPECT_FALSE(Rtl::TObject::IsAlive(owned));
    }
    // The clean-up itself requested no new task objects.
    EXPECT_EQ(objects->Made, 3);
}
