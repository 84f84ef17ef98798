// TryExcept, TryFinally, Raise and Breakpoint.
#include "EngineFakes.h"
#include "Quorl/LocalsManager.h"
#include "Quorl/ProcessItems/CoreProcessItems.h"
#include "Quorl/ProcessItems/ExceptionProcessItems.h"

using namespace enginefakes;
using namespace Quorl;
using namespace Quorl::ProcessItems;

namespace {

// EBase and EDerived form a two-step hierarchy, so a test can tell an On block that fits through
// the base class from one that names the exact class.
class EBase : public Rtl::Exception {
    RTL_CLASS(EBase, Rtl::Exception)
public:
    using Rtl::Exception::Exception;
};
class EDerived : public EBase {
    RTL_CLASS(EDerived, EBase)
public:
    using EBase::EBase;
};
// Derives from TObject directly, so an On block for EBase does not fit it and there is no message
// to read.
class TPlainObject : public Rtl::TObject {
    RTL_CLASS(TPlainObject, Rtl::TObject)
};

// The lambda keeps a bare pointer while the raise takes the object over, so run an item built here
// once per object: after a handled raise the object is gone.
IPtr<IProcessItem> Throw(Rtl::TObject* O)
{
    return Do([O] { throw Rtl::ERaise(O); });
}
// The command is tied to the flow control of List when it is built, so pass the same list that the
// command is then added to.
IPtr<IProcessItem> Request(IProcessItemList& List, TFlowControl Fc)
{
    return IPtr<IProcessItem>(new TFlowControlProcessItem(List.GetProcessFlowControl(), Fc));
}

}  // namespace

TEST(TryExcept, TheFirstMatchingOnBlockRunsWithTheObjectInItsVariable)
{
    // nullptr means no enclosing flow control; tests that need Break or Exit pass the flow control
    // of a loop or routine instead.
    IPtr<TTryExceptProcessItem> tryExcept(new TTryExceptProcessItem(nullptr));
    TVariable first, second;
    std::u16string log;
    Rtl::TObject* raised = new EDerived(u"boom");
    Rtl::TObject* seen = nullptr;
    tryExcept->TryProcessItems().AddItem(Throw(raised));
    // Both On blocks fit an EDerived. The order of creation decides, not the closeness of the
    // class, so this block wins and the exact one below stays silent.
    tryExcept->CreateOnBlock(first.Ref(), EBase::StaticClass()).AddItem(Do([&] {
        log += u"base";
        // The variable must be read while the block runs, because its value is taken away once the
        // block ends.
        seen = first.Slot->RecValue.VObject.Instance;
    }));
    tryExcept->CreateOnBlock(second.Ref(), EDerived::StaticClass()).AddItem(Do([&] { log += u"derived"; }));
    tryExcept->OtherwiseProcessItems().AddItem(Do([&] { log += u"otherwise"; }));
    // The raised object already exists here and is part of the count, which is why its release
    // shows as one less and not as an unchanged number.
    const size_t liveBefore = Rtl::TObject::LiveCount();
    tryExcept->Execute();
    EXPECT_EQ(log, u"base");
    EXPECT_EQ(seen, raised);
    EXPECT_FALSE(first.HasValue());                          // unbound after the block
    EXPECT_EQ(Rtl::TObject::LiveCount(), liveBefore - 1);   // handled: released
}

TEST(TryExcept, ReraiseThrowsTheSameObjectAndNoHandlerMeansReraise)
{
    // On block ending with the re-raise command.
    IPtr<TTryExceptProcessItem> tryExcept(new TTryExceptProcessItem(nullptr));
    TVariable e;
    Rtl::TObject* raised = new EBase(u"again");
    tryExcept->TryProcessItems().AddItem(Throw(raised));
    TOwnedProcessItemList& on = tryExcept->CreateOnBlock(e.Ref(), EBase::StaticClass());
    // Starts as false so that a true can come from the call alone.
    bool allowed = false;
    on.GetProcessFlowControl()->FlowControlAllowed(fcReRaiseException, allowed);
    EXPECT_TRUE(allowed);
    on.AddItem(Request(on, fcReRaiseException));
    // The re-raise request has to end the list at once; reaching this second command fails the
    // test.
    on.AddItem(Do([] { ADD_FAILURE() << "after the re-raise"; }));
    // TestRaised hands back an owning pointer, so the object is still alive when its address is
    // compared.
    auto caught = TestRaised([&] { tryExcept->Execute(); });
    EXPECT_EQ(caught.get(), raised);

    // No On block fits and there is no Otherwise; the same with no blocks at all.
    IPtr<TTryExceptProcessItem> noMatch(new TTryExceptProcessItem(nullptr));
    Rtl::TObject* other = new TPlainObject();
    noMatch->TryProcessItems().AddItem(Throw(other));
    noMatch->CreateOnBlock(e.Ref(), EBase::StaticClass());
    EXPECT_EQ(TestRaised([&] { noMatch->Execute(); }).get(), other);
    IPtr<TTryExceptProcessItem> bare(new TTryExceptProcessItem(nullptr));
    Rtl::TObject* third = new EBase(u"3");
    bare->TryProcessItems().AddItem(Throw(third));
    EXPECT_EQ(TestRaised([&] { bare->Execute(); }).get(), third);
}

TEST(TryExcept, OtherwiseCatchesEverythingIncludingForeignExceptions)
{
    IPtr<TTryExceptProcessItem> tryExcept(new TTryExceptProcessItem(nullptr));
    // mode picks what the one command throws: 0 a plain C++ exception, 1 a raise that carries no
    // object, 2 an object that is not an Exception.
    int mode = 0, handled = 0;
    tryExcept->TryProcessItems().AddItem(Do([&] {
        if (mode == 0) throw std::runtime_error("foreign");
        if (mode == 1) throw Rtl::ERaise(std::shared_ptr<Rtl::TObject>());
        throw Rtl::ERaise(new TPlainObject());
    }));
    tryExcept->OtherwiseProcessItems().AddItem(Do([&] { ++handled; }));
    // The command captures mode by reference, so the loop variable itself steers each pass, and
    // the same block is executed three times without being rebuilt.
    for (mode = 0; mode < 3; ++mode) EXPECT_NO_THROW(tryExcept->Execute());
    EXPECT_EQ(handled, 3);

    // Without Otherwise a foreign exception passes on untouched, On blocks or not.
    IPtr<TTryExceptProcessItem> onOnly(new TTryExceptProcessItem(nullptr));
    TVariable e;
    onOnly->TryProcessItems().AddItem(Do([] { throw std::runtime_error("foreign"); }));
    // An On block for the root class fits a raised object of whatever class, yet a foreign
    // exception carries no object to match, so this block must stay unused.
    onOnly->CreateOnBlock(e.Ref(), Rtl::TObject::StaticClass()).AddItem(Do([] { ADD_FAILURE(); }));
    EXPECT_THROW(onOnly->Execute(), std::runtime_error);
}

// Memory that runs out under a command is EOutOfMemory "Out of memory" when
// it leaves the command: On blocks see it, Finally lists run before it goes
// on, and it is the exception that leaves them.
TEST(TryExcept, AFailedAllocationIsAnOutOfMemoryErrorTheHandlersSee)
{
    IPtr<TTryExceptProcessItem> tryExcept(new TTryExceptProcessItem(nullptr));
    TVariable e;
    std::u16string seen;
    // Unlike the runtime_error in the test above, bad_alloc does not stay foreign: it is turned
    // into an object with a class, which is what lets an On block match it.
    tryExcept->TryProcessItems().AddItem(Do([] { throw std::bad_alloc(); }));
    tryExcept->CreateOnBlock(e.Ref(), Rtl::EOutOfMemory::StaticClass()).AddItem(Do([&] {
        // The block is entered for EOutOfMemory objects, so the cast from the stored base pointer
        // holds.
        auto* raised = static_cast<Rtl::Exception*>(e.Slot->RecValue.VObject.Instance);
        seen = raised->ClassName() + u": " + raised->Message();
    }));
    EXPECT_NO_THROW(tryExcept->Execute());
    EXPECT_EQ(seen, u"EOutOfMemory: Out of memory");

    IPtr<TTryFinallyProcessItem> tryFinally(new TTryFinallyProcessItem(nullptr));
    bool finallyRan = false;
    tryFinally->TryProcessItems().AddItem(Do([] { throw std::bad_alloc(); }));
    tryFinally->FinallyProcessItems().AddItem(Do([&] { finallyRan = true; }));
    EXPECT_EQ(MessageOf([&] { tryFinally->Execute(); }), u"EOutOfMemory: Out of memory");
    EXPECT_TRUE(finallyRan);
}

TEST(TryExcept, BreakInAHandlerLeavesTheLoopAndExitInOtherwiseLeavesTheRoutine)
{
    // The condition stays true, so the Break is the one way out; if it got lost, this test would
    // hang and not merely fail.
    IPtr<TWhileLoopProcessItem> loop(new TWhileLoopProcessItem(nullptr, Bool(true)));
    // Taking the loop's inner flow control as parent is what lets a Break requested in the On list
    // reach the loop.
    IPtr<TTryExceptProcessItem> inLoop(new TTryExceptProcessItem(loop->InnerProcessItems().GetProcessFlowControl()));
    TVariable e;
    int passes = 0;
    inLoop->TryProcessItems().AddItem(Do([&] {
        ++passes;
        Rtl::Raise<EBase>(u"x");
    }));
    TOwnedProcessItemList& on = inLoop->CreateOnBlock(e.Ref(), EBase::StaticClass());
    on.AddItem(Request(on, fcBreak));
    loop->InnerProcessItems().AddItem(inLoop->AsProcessItem());
    loop->Execute();
    EXPECT_EQ(passes, 1);

    IPtr<TProcedureBlockItemList> routine(new TProcedureBlockItemList());
    IPtr<TTryExceptProcessItem> inRoutine(new TTryExceptProcessItem(routine->GetProcessFlowControl()));
    inRoutine->TryProcessItems().AddItem(Do([] { throw std::runtime_error("foreign"); }));
    // The request is made on the Otherwise list and has to pass through the try block up to the
    // routine, which then skips the command that counts after.
    inRoutine->OtherwiseProcessItems().AddItem(Request(inRoutine->OtherwiseProcessItems(), fcExit));
    int after = 0;
    routine->AddItem(inRoutine->AsProcessItem());
    routine->AddItem(Do([&] { ++after; }));
    routine->Execute({}, {}, nullptr);
    EXPECT_EQ(after, 0);

    // Outside any handler the re-raise is not allowed.
    bool allowed = false;
    // This asks the try list, not a handler list. Having a routine around it does not help: there
    // is no handled exception to raise again.
    inRoutine->TryProcessItems().GetProcessFlowControl()->FlowControlAllowed(fcReRaiseException, allowed);
    EXPECT_FALSE(allowed);
}

TEST(TryExcept, AnExceptionRaisedInAHandlerReplacesTheFirst)
{
    IPtr<TTryExceptProcessItem> tryExcept(new TTryExceptProcessItem(nullptr));
    tryExcept->TryProcessItems().AddItem(Throw(new EBase(u"first")));
    tryExcept->OtherwiseProcessItems().AddItem(Do([] { Rtl::Raise<EDerived>(u"second"); }));
    const size_t liveBefore = Rtl::TObject::LiveCount();   // "first" included
    EXPECT_EQ(MessageOf([&] { tryExcept->Execute(); }), u"EDerived: second");
    // The second object is created after the count was taken, so its creation and release cancel
    // out; the first one accounts for the difference of one.
    EXPECT_EQ(Rtl::TObject::LiveCount(), liveBefore - 1);   // both freed
}

TEST(TryFinally, TheFinallyListRunsAfterExitAndAfterAnException)
{
    IPtr<TProcedureBlockItemList> routine(new TProcedureBlockItemList());
    IPtr<TTryFinallyProcessItem> tryFinally(new TTryFinallyProcessItem(routine->GetProcessFlowControl()));
    std::u16string log;
    bool raise = false;
    tryFinally->TryProcessItems().AddItem(Do([&] {
        if (raise) Rtl::Raise<EBase>(u"in try");
    }));
    // Reached in the first run only. Once raise is set, the command before it throws, so the same
    // routine covers both ways of leaving the try list.
    tryFinally->TryProcessItems().AddItem(Request(tryFinally->TryProcessItems(), fcExit));
    tryFinally->FinallyProcessItems().AddItem(Do([&] { log += u"f1"; }));
    // Two commands are needed to show that a pending Exit does not cut the Finally list short
    // after its first one; the comma marks a complete pass.
    tryFinally->FinallyProcessItems().AddItem(Do([&] { log += u"f2,"; }));
    routine->AddItem(tryFinally->AsProcessItem());
    routine->AddItem(Do([&] { log += u"after"; }));

    routine->Execute({}, {}, nullptr);
    EXPECT_EQ(log, u"f1f2,");   // the Finally list ran in full and the routine still exited
    raise = true;
    EXPECT_EQ(MessageOf([&] { routine->Execute({}, {}, nullptr); }), u"EBase: in try");
    // The log is not cleared between the runs, so the second pass appends to the first.
    EXPECT_EQ(log, u"f1f2,f1f2,");

    // A Finally list that raises replaces the exception in flight.
    tryFinally->FinallyProcessItems().AddItem(Do([] { Rtl::Raise<EDerived>(u"in finally"); }));
    // raise is still true, so "in try" is already on its way out when the newly added third
    // command throws.
    EXPECT_EQ(MessageOf([&] { routine->Execute({}, {}, nullptr); }), u"EDerived: in finally");
}

TEST(Raise, RaisesTheObjectItselfOrRefusesNil)
{
    Rtl::TObject* object = new TPlainObject();
    IPtr<TRaiseProcessItem> raise(new TRaiseProcessItem(Object(object)));
    EXPECT_EQ(TestRaised([&] { raise->Execute(); }).get(), object);

    IPtr<TRaiseProcessItem> nil(new TRaiseProcessItem(Object(nullptr)));
    EXPECT_EQ(MessageOf([&] { nil->Execute(); }), u"EXmlProcessItem: TRaiseProcessItem: error acquiring ExceptionObject");
    // Both refusals give the same message, so the recorded cause is what tells a nil object from
    // an expression without a value.
    EXPECT_EQ(TestSupport::LastCause(), "nil: no object or interface is assigned");
    // The value is a Boolean, but its status is sNoValue, and the cause expected below names the
    // missing value and not the wrong kind.
    IPtr<TRaiseProcessItem> noValue(new TRaiseProcessItem(Bool(true, sNoValue)));
    EXPECT_EQ(MessageOf([&] { noValue->Execute(); }), u"EXmlProcessItem: TRaiseProcessItem: error acquiring ExceptionObject");
    EXPECT_EQ(TestSupport::LastCause(), "no value: the expression gives none");
}

TEST(Raise, RaisingTheHandledObjectAgainKeepsOneOwner)
{
    // try raise E except on X do raise X end: the same object leaves, freed once.
    IPtr<TTryExceptProcessItem> tryExcept(new TTryExceptProcessItem(nullptr));
    TVariable x;
    Rtl::TObject* raised = new EBase(u"once");
    tryExcept->TryProcessItems().AddItem(Throw(raised));
    IPtr<TRaiseProcessItem> again(new TRaiseProcessItem(Provide([&x](TBoxedValue& Out) {
        // Read when the Raise executes, not when the tree is built: x holds the object just while
        // its On block runs.
        Out = x.Slot->RecValue;
        return x.Slot->RecValueStatus;
    })));
    tryExcept->CreateOnBlock(x.Ref(), EBase::StaticClass()).AddItem(again->AsProcessItem());
    const size_t liveBefore = Rtl::TObject::LiveCount();
    {
        // The inner scope ends the life of caught before the objects are counted; otherwise the
        // raised object would still be included.
        auto caught = TestRaised([&] { tryExcept->Execute(); });
        EXPECT_EQ(caught.get(), raised);
        // Raising x again must carry on the existing ownership. A second, independent owner of the
        // same pointer would free the object twice.
        EXPECT_EQ(caught.use_count(), 1);
    }
    EXPECT_EQ(Rtl::TObject::LiveCount(), liveBefore - 1);
}

TEST(Breakpoint, WithoutADebuggerRaisesAnExceptionScriptsCanCatch)
{
    // The expectations below hold just when no debugger is attached, so the test stops here
    // otherwise.
    ASSERT_FALSE(TBreakpointProcessItem::DebuggerPresent());
    IPtr<TBreakpointProcessItem> bp(new TBreakpointProcessItem());
    auto caught = TestRaised([&] { bp->Execute(); });
    // The cast gives null for an exception of another class, hence the ASSERT before the fields
    // are read.
    auto* ex = dynamic_cast<EExternalException*>(caught.get());
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(ex->ExceptionCode, 0x80000003u);
    EXPECT_EQ(ex->Message(), u"External exception 80000003");

    IPtr<TTryExceptProcessItem> tryExcept(new TTryExceptProcessItem(nullptr));
    TVariable e;
    int handled = 0;
    // The command that already raised once is used again; each execution raises a new exception.
    tryExcept->TryProcessItems().AddItem(bp->AsProcessItem());
    tryExcept->CreateOnBlock(e.Ref(), EExternalException::StaticClass()).AddItem(Do([&] { ++handled; }));
    tryExcept->Execute();
    EXPECT_EQ(handled, 1);
}
