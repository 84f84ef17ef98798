// The load-time scopes: resolution along the chain and its failures, private
// registers, temporary slots, backups, routine headers, routine signatures,
// and the phase rules of tasks and libraries.
#include <functional>
#include <set>
#include <string>

#include "Quorl/Loaders/ScopeFakes.h"
#include "support/Raised.h"

using namespace scopefakes;
using TestSupport::RaisedMessage;
using TestSupport::U8;

namespace {

// An item whose Execute does nothing. The task and library tests put it into lists and then look
// at the lists' counts or identity, so an item has to exist but has no work to do.
class TNopItem : public Rtl::TInterfacedObject, public IProcessItem {
    RTL_CLASS(TNopItem, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IProcessItem)
public:
    void Execute() override {}
};
// Makes a new item on each call, so two calls add two separate items to a list.
IPtr<IProcessItem> Item() { return IPtr<IProcessItem>(new TNopItem()); }

// Tells whether a name can be reached from R, its parents included: a name of the root register is
// found from a private one. The hash has to come from the same Name that is passed beside it. The
// record found is dropped, so a true answer says nothing about which declaration was met.
bool Finds(TIdentifierRegister& R, const Rtl::UnicodeString& Name)
{
    PRegistrationBaseRecord rec = nullptr;
    return R.HashedFindDeep(nullptr, Name, TIdentifierRegister::IdentifierHash(Name), rec);
}

}  // namespace

// ---- the chain -----------------------------------------------------------------------

TEST(ScopeChain, ItemsNoScopeMakesRaiseWithTheirNames)
{
    // Neither scope brings items of its own. A question to the child therefore goes up to a root
    // that cannot make the item either, and the failure has to surface as an exception, not as a
    // null pointer.
    TScope root(nullptr);
    TScope child(&root);
    // Each row pairs one question with the item name its message must carry. The names are not
    // uniform: some start with T or I, the task ones have no prefix.
    const struct {
        std::function<void()> Ask;
        const char* Name;
    } cases[] = {
        {[&] { child.ProcessItemTarget(); }, "IProcessItemList"},
        {[&] { child.IdentifierRegister(); }, "TIdentifierRegister"},
        {[&] { child.LocalsManager(); }, "TLocalsManager"},
        {[&] { child.HeaderRegister(); }, "THeaderRegister"},
        {[&] { child.TempVariablesRegister(); }, "TTempVariablesRegister"},
        {[&] { child.TaskManager(); }, "TaskManager"},
        {[&] { child.TaskRegister(); }, "TaskRegister"},
        {[&] { child.TaskCategoryRegister(); }, "TaskCategoryRegister"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U8(RaisedMessage<EQuorlLoaderEngine>(c.Ask)), std::string("Could not make ") + c.Name);
    // A root has no result and no depth.
    IdentReg::TRegistrationBaseRecord stale{};
    // Starts at a record that is not null, so the null expected after GetResultRC shows that the
    // call itself clears its output argument when it finds no result.
    PRegistrationBaseRecord type = &stale;
    EXPECT_EQ(child.GetResultRC(type), nullptr);
    EXPECT_EQ(type, nullptr);
    EXPECT_EQ(child.BlockNestingLevel(), 0);
}

TEST_F(TScopesFixture, ItemsAreAskedOnceAndKeptAlongTheChain)
{
    // The chain is Root, temps, inner, deeper. Temps owns a register for temporaries, and inner
    // and deeper each own an item list. What a scope does not own has to come from the nearest
    // scope above that does.
    TPrivateItemsScope temps(Root.get(), {spiTempVariablesRegister}, SOM);
    TProcessItemTargetScope inner(&temps, IPtr<IProcessItemList>(new TProgramBlockItemList()));
    TProcessItemTargetScope deeper(&inner, IPtr<IProcessItemList>(new TProgramBlockItemList()));

    // Only deeper is asked. The answer comes from Root, and the next check shows that inner, which
    // lies between them, has kept it too.
    EXPECT_EQ(deeper.IdentifierRegister(), &RootRegister());
    EXPECT_TRUE(inner.IsValid(iiIdentifierRegister));   // cached on the way
    EXPECT_EQ(deeper.LocalsManager(), &Program->LocalsManager());
    EXPECT_EQ(deeper.TaskManager(), Program->TaskManager());
    EXPECT_EQ(deeper.TempVariablesRegister(), temps.TempVariablesRegister());
    EXPECT_EQ(Root->BlockNestingLevel(), 0);
    // Root is at level 0, and the two scopes with an item list of their own, inner and deeper,
    // bring the level to 2. Temps answers with Root's item target, as checked below.
    EXPECT_EQ(deeper.BlockNestingLevel(), 2);
    EXPECT_NE(deeper.ProcessItemTarget(), inner.ProcessItemTarget());
    EXPECT_EQ(temps.ProcessItemTarget(), Root->ProcessItemTarget());
    // A private-items scope without temporaries uses its parent's.
    TPrivateItemsScope plain(&temps, {spiIdentifierRegister}, SOM);
    EXPECT_EQ(plain.TempVariablesRegister(), temps.TempVariablesRegister());
    // The set given to the constructor decides item by item: the identifier register is new here
    // although the temporaries above are shared with temps.
    EXPECT_NE(plain.IdentifierRegister(), &RootRegister());
}

TEST_F(TScopesFixture, PrivateRegisterNamesStayInsideAndParentNamesAreSeen)
{
    RootRegister().AddIntegerConstant(u"Outer", 1);
    {
        // The inner braces end the scope, and its private register with it, before the last two
        // checks. Those then show that the root register neither gained Inner nor lost Outer,
        // although Outer was declared a second time inside.
        TPrivateItemsScope scope(Root.get(), {spiIdentifierRegister}, SOM);
        TIdentifierRegister& inner = *scope.IdentifierRegister();
        ASSERT_NE(&inner, &RootRegister());
        inner.AddIntegerConstant(u"Inner", 2);
        EXPECT_TRUE(Finds(inner, u"Inner"));
        // Asked in lower case on purpose: the search has to go up to the root register and match
        // Outer there without regard to case.
        EXPECT_TRUE(Finds(inner, u"outer"));
        EXPECT_FALSE(Finds(RootRegister(), u"Inner"));
        // The same name may be declared again inside.
        inner.AddIntegerConstant(u"Outer", 3);
    }
    EXPECT_FALSE(Finds(RootRegister(), u"Inner"));
    EXPECT_TRUE(Finds(RootRegister(), u"Outer"));
}

// Builds the chain Root, outer (a function), loop (a plain private register), nested (a
// procedure), body. A scope that is no routine lets the question for the result through to the
// function around it, while a procedure stops it, also for the scopes below that procedure.
TEST_F(TScopesFixture, ResultIsThatOfTheNearestRoutineUnlessHidden)
{
    PRegistrationBaseRecord intType = RootRegister().STR()->GetBaseTypeType(Utils::bxInt32);
    TProcedureProcessBlockScope outer(Root.get(), AllScopePrivateItems, SOM, IdentReg::ptFunction);
    // Declares Result in the function's own register and sets its type, which is why TypeID and
    // the lookup from loop both give intType afterwards.
    outer.AddResultLocal(intType);
    EXPECT_TRUE(Finds(*outer.IdentifierRegister(), u"Result"));
    EXPECT_EQ(outer.TypeID(), intType);

    PRegistrationBaseRecord type = nullptr;
    TPrivateItemsScope loop(&outer, {spiIdentifierRegister}, SOM);
    PPResultCache rc = loop.GetResultRC(type);
    EXPECT_NE(rc, nullptr);
    EXPECT_EQ(type, intType);

    TProcedureProcessBlockScope nested(&loop, AllScopePrivateItems, SOM, IdentReg::ptProcedure);
    // Here type still holds intType from the call on loop, so the null expected next proves that
    // nested overwrites it and does not merely leave it alone.
    EXPECT_EQ(nested.GetResultRC(type), nullptr);
    EXPECT_EQ(type, nullptr);
    TProcessItemTargetScope body(&nested, IPtr<IProcessItemList>(new TProgramBlockItemList()));
    EXPECT_EQ(body.GetResultRC(type), nullptr);
}

TEST_F(TScopesFixture, TemporarySlotsAreDistinctThenReusedByLaterScopes)
{
    // Holds slot addresses, so the comparison further down is about the identity of the slots and
    // not about the order in which they are handed out.
    std::set<PPResultCache> first;
    {
        // Takes two slots and gives them up when the braces close. Slots taken while one scope
        // lives must differ, as two temporaries in use at once would otherwise overwrite each
        // other.
        TPrivateItemsScope scope(Root.get(), {spiTempVariablesRegister}, SOM);
        first.insert(scope.TempVariablesRegister()->GetTemporaryVariable());
        first.insert(scope.TempVariablesRegister()->GetTemporaryVariable());
        EXPECT_EQ(first.size(), 2u);
    }
    TPrivateItemsScope later(Root.get(), {spiTempVariablesRegister}, SOM);
    // Equality with first also requires two different slots here: had the same slot come twice,
    // this set would hold one element against two.
    std::set<PPResultCache> second{later.TempVariablesRegister()->GetTemporaryVariable(),
                                   later.TempVariablesRegister()->GetTemporaryVariable()};
    EXPECT_EQ(second, first);
    // A third one is a new slot.
    EXPECT_FALSE(first.count(later.TempVariablesRegister()->GetTemporaryVariable()));
}

// ---- backups ------------------------------------------------------------------------

namespace {
// One field that can only be moved and one plain number, since a backup has to work for both. The
// whole struct also serves as a restore target of the wrong size.
struct TLoaderFields {
    std::unique_ptr<int> Item;   // the item being built, owned
    int32_t Count = 0;
};
}  // namespace

TEST(BackupScope, RestoresTheSavedFieldOrRefusesAnotherTarget)
{
    TLoaderFields f;
    f.Item = std::make_unique<int>(1);
    f.Count = 5;
    {
        // With true as the last argument the value 1 moves into the backup and the field becomes
        // null. The backup remembers which field it came from, and Restore has to be given that
        // same field.
        TBackupScope backup(nullptr, f.Item, true);
        EXPECT_EQ(f.Item, nullptr);   // cleared for the nested element
        f.Item = std::make_unique<int>(2);
        // Two refusals for two reasons. The struct f is larger than the saved pointer, so the size
        // check stops it. The field other.Item has the right size but lies at another address.
        // Neither attempt uses up the backup, so the proper Restore below still works.
        EXPECT_EQ(U8(RaisedMessage<EQuorlLoaderEngine>([&] { backup.Restore(f); })), "Invalid data restoretargetsize");
        TLoaderFields other;
        EXPECT_EQ(U8(RaisedMessage<EQuorlLoaderEngine>([&] { backup.Restore(other.Item); })), "Invalid data restoretarget");
        EXPECT_FALSE(backup.Restored());
        // Puts the 1 back over the 2 built meanwhile and marks the backup as done, so that leaving
        // the braces does not restore a second time.
        backup.Restore(f.Item);
        EXPECT_TRUE(backup.Restored());
        ASSERT_NE(f.Item, nullptr);
        EXPECT_EQ(*f.Item, 1);
    }
    EXPECT_EQ(*f.Item, 1);   // nothing put back twice

    // Without Clear the field keeps its value while the copy is saved.
    TBackupScope copy(nullptr, f.Count, false);
    EXPECT_EQ(f.Count, 5);
    f.Count = 9;
    copy.Restore(f.Count);
    EXPECT_EQ(f.Count, 5);
}

// Covers the ways out of a load without an explicit Restore. Backups of the same field have to
// unwind from the inside out, as the reverse order would leave the inner value in the field.
TEST(BackupScope, DroppedOrFinalizedWithoutRestorePutsTheValueBack)
{
    TLoaderFields f;
    f.Item = std::make_unique<int>(1);
    {
        TBackupScope outer(nullptr, f.Item, true);
        f.Item = std::make_unique<int>(2);
        // Saves the 2 while outer holds the 1. At the closing brace inner goes first and replaces
        // the 3 by the 2, then outer replaces the 2 by the 1.
        TBackupScope inner(&outer, f.Item, true);
        f.Item = std::make_unique<int>(3);   // a failed load leaves this behind
    }
    ASSERT_NE(f.Item, nullptr);
    EXPECT_EQ(*f.Item, 1);

    // Declared after f and so destroyed before it, which a backup needs because it refers to the
    // field. FinalizeScope already restores, and Restored tells that this has happened.
    TBackupScope finalized(nullptr, f.Item, true);
    f.Item = std::make_unique<int>(4);
    finalized.FinalizeScope();
    EXPECT_TRUE(finalized.Restored());
    EXPECT_EQ(*f.Item, 1);
}

// ---- headers -------------------------------------------------------------------------

TEST_F(TScopesFixture, HeadersAreKeyedByQualifierAndNameWithoutCase)
{
    PRegistrationBaseRecord ns = nullptr;
    RootRegister().FindOrAddRegistration(u"Ns", nullptr, ns, IdentReg::qQualifier, true);
    // Prepares a header as a scope of its own: qualifier and name are set first because they form
    // the key, then the finished scope is moved into Root, which keeps it until its body is met.
    auto header = [&](PRegistrationBaseRecord Qualifier, const char16_t* Name) {
        auto scope = std::make_unique<TProcedureProcessBlockScope>(Root.get(), AllScopePrivateItems, SOM,
                                                                   IdentReg::ptProcedure);
        scope->SetQualifiedIdentifier(Qualifier, Name, nullptr);
        scope->SetImplementationIdentifier(Name);
        Root->AddProcedureForImplementation(std::move(scope));
    };
    header(nullptr, u"Run");
    header(ns, u"Run");   // another qualifier: another header
    // The message shows the spelling of the refused header, RUN, and not that of the Run already
    // registered. With a qualifier, the qualifier's name and a dot come first.
    EXPECT_EQ(U8(RaisedMessage<EQuorlLoaderEngine>([&] { header(nullptr, u"RUN"); })), "Header \"RUN\" already exists");
    EXPECT_EQ(U8(RaisedMessage<EQuorlLoaderEngine>([&] { header(ns, u"run"); })), "Header \"Ns.run\" already exists");

    THeaderRegister& headers = *Root->HeaderRegister();
    // Four headers were offered and two refused, so two are left: a refused header must not leave
    // an entry behind.
    EXPECT_EQ(headers.Count(), 2u);
    THeaderScopeRegisterDataRecord* found = headers.FindHeader(ns, u"rUN");
    ASSERT_NE(found, nullptr);
    // Hands the waiting scope over to the caller. The record stays in the register with a null
    // RecScope, so a record that is found does not mean that a scope is still waiting.
    std::unique_ptr<TProcedureProcessBlockScope> taken = headers.TakeScope(*found);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->Qualifier(), ns);
    EXPECT_EQ(found->RecScope, nullptr);
    EXPECT_EQ(headers.FindHeader(nullptr, u"Other"), nullptr);
}

// A block may end only when none of its headers still waits for a body. Three headers are added
// and one is taken out, so the message names the other two, in the order they were added.
TEST_F(TScopesFixture, BlockEndingWithHeadersWithoutBodyNamesThemAll)
{
    TProcedureProcessBlockScope block(Root.get(), AllScopePrivateItems, SOM, IdentReg::ptProcedure);
    for (const char16_t* name : {u"First", u"Second", u"Done"}) {
        auto scope = std::make_unique<TProcedureProcessBlockScope>(&block, AllScopePrivateItems, SOM,
                                                                   IdentReg::ptProcedure);
        // No qualifier is set here, and the lookups below accordingly pass nullptr together with
        // this name.
        scope->SetImplementationIdentifier(name);
        block.AddProcedureForImplementation(std::move(scope));
    }
    THeaderRegister& headers = *block.HeaderRegister();
    // Taking the scope out is what counts as having a body. The result is kept in a variable
    // declared after block, so this child scope is gone before its parent.
    auto implemented = headers.TakeScope(*headers.FindHeader(nullptr, u"Done"));
    EXPECT_EQ(U8(RaisedMessage<EQuorlLoaderEngine>([&] { block.FinalizeScope(); })),
              "The following task implementations are missing: \"First, Second\"");
    // The waiting scopes were freed and the records emptied.
    EXPECT_EQ(headers.FindHeader(nullptr, u"First")->RecScope, nullptr);
    // A second call must pass without raising: the failed one emptied the records, so nothing is
    // waiting any more.
    block.FinalizeScope();
}

// The waiting header is a child of the block and also owned by it. Freeing the block therefore has
// to free the header while the parts of the block it refers to still exist.
TEST_F(TScopesFixture, BlockFreedUnfinalizedFreesItsWaitingHeaders)
{
    auto block = std::make_unique<TProcedureProcessBlockScope>(Root.get(), AllScopePrivateItems, SOM,
                                                               IdentReg::ptProcedure);
    auto header = std::make_unique<TProcedureProcessBlockScope>(block.get(), AllScopePrivateItems, SOM,
                                                                IdentReg::ptProcedure);
    header->SetImplementationIdentifier(u"Waiting");
    header->AddParameter(u"P", pkInput, true, nullptr);   // a register that is a child of the block's
    // Takes a temporary slot as well, so that the waiting scope has more than its parameter to
    // give up when it is freed.
    header->TempVariablesRegister()->GetTemporaryVariable();
    block->AddProcedureForImplementation(std::move(header));
    ASSERT_NE(block->HeaderRegister()->FindHeader(nullptr, u"waiting"), nullptr);
    // A failed load frees the block unfinalized; the sanitizer build reports
    // a waiting scope that is leaked or outlives what it uses.
    block.reset();
    // The header was added to the block's own register, so Root's stays empty throughout.
    EXPECT_EQ(Root->HeaderRegister()->Count(), 0u);
}

// ---- routines ------------------------------------------------------------------------

namespace {
// Has no members, as the test needs just its class object, from which the register makes a class
// qualifier.
class TWidget : public Rtl::TObject {
    RTL_CLASS(TWidget, Rtl::TObject)
};
}  // namespace

TEST_F(TScopesFixture, QualifierKindDecidesTheRoutineForm)
{
    // The casts here and below view more specific records as the base record. They do not adjust
    // the address, so they depend on those records starting with the base part.
    auto* widget = reinterpret_cast<PRegistrationBaseRecord>(RootRegister().GetClassQualifier(TWidget::StaticClass()));
    IdentReg::PDataClassTypeRecord data = nullptr;
    RootRegister().AddDataClass(u"TData", data, true, nullptr);
    auto* dataClass = reinterpret_cast<PRegistrationBaseRecord>(data);
    PRegistrationBaseRecord ns = nullptr;
    RootRegister().FindOrAddRegistration(u"Ns", nullptr, ns, IdentReg::qQualifier, true);
    TVirtualMethodSlot slot(0, nullptr);

    // A class or data class as qualifier turns a function or procedure into its object form and
    // adds Self; a slot makes the function virtual. A constructor keeps its kind but gets Self
    // too. A namespace, or no qualifier, changes nothing.
    const struct {
        PRegistrationBaseRecord Qualifier;
        TVirtualMethodSlot* Slot;
        TProcedureType Given, Expected;
        bool HasSelf;
    } cases[] = {
        {widget, nullptr, IdentReg::ptFunction, IdentReg::ptObjectFunction, true},
        {widget, nullptr, IdentReg::ptProcedure, IdentReg::ptObjectProcedure, true},
        {widget, nullptr, IdentReg::ptConstructor, IdentReg::ptConstructor, true},
        {dataClass, &slot, IdentReg::ptFunction, IdentReg::ptVirtualObjectFunction, true},
        {dataClass, nullptr, IdentReg::ptProcedure, IdentReg::ptObjectProcedure, true},
        {ns, nullptr, IdentReg::ptFunction, IdentReg::ptFunction, false},
        {nullptr, nullptr, IdentReg::ptFunction, IdentReg::ptFunction, false},
    };
    for (const auto& c : cases) {
        // Each row needs a fresh scope, because SetQualifiedIdentifier may add the Self parameter
        // and change the procedure type.
        TProcedureProcessBlockScope scope(Root.get(), AllScopePrivateItems, SOM, c.Given);
        scope.SetQualifiedIdentifier(c.Qualifier, u"Act", c.Slot);
        EXPECT_EQ(scope.ProcedureType(), c.Expected) << int(c.Given);
        EXPECT_EQ(scope.VirtualMethodSlot(), c.Slot);
        const auto params = scope.ProcessItemList().GetParameterDefinitions();
        ASSERT_EQ(params.size(), c.HasSelf ? 1u : 0u);
        EXPECT_EQ(scope.IdentifierRegister()->SelfRegistration() != nullptr, c.HasSelf);
        if (c.HasSelf) {
            EXPECT_EQ(U8(params[0].RecName), "Self");
            EXPECT_EQ(U8(params[0].RecTypeName), U8(c.Qualifier->Identifier()));
        }
    }

    // An integer constant is a registered name but cannot qualify a routine. The refusal is an
    // EXmlLoader, unlike the EQuorlLoaderEngine of the other failures tested here.
    PRegistrationBaseRecord constant = RootRegister().AddIntegerConstant(u"Limit", 3);
    TProcedureProcessBlockScope bad(Root.get(), AllScopePrivateItems, SOM, IdentReg::ptFunction);
    EXPECT_EQ(U8(RaisedMessage<EXmlLoader>([&] { bad.SetQualifiedIdentifier(constant, u"Act", nullptr); })),
              "Invalid qualified identifier: \"Limit.Act\"");
}

TEST_F(TScopesFixture, ParametersAreRegisteredAndDefinedOnTheBody)
{
    PRegistrationBaseRecord intType = RootRegister().STR()->GetBaseTypeType(Utils::bxInt32);
    TProcedureProcessBlockScope scope(Root.get(), AllScopePrivateItems, SOM, IdentReg::ptProcedure);
    // The two parameters differ in every respect: A is an input with a type and ends up as a
    // read-only local, B is an input-output without a type and ends up writable.
    PRegistrationBaseRecord a = scope.AddParameter(u"A", pkInput, true, intType);
    PRegistrationBaseRecord b = scope.AddParameter(u"B", pkInputOutput, false, nullptr);
    EXPECT_EQ(a->RecRegistrationType, IdentReg::lcLocalReadOnly);
    EXPECT_EQ(b->RecRegistrationType, IdentReg::lcLocal);
    EXPECT_FALSE(Finds(RootRegister(), u"A"));
    const auto params = scope.ProcessItemList().GetParameterDefinitions();
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0].RecTypeKind, Utils::bxInt32);
    EXPECT_EQ(U8(params[1].RecTypeName), "");
    // A parameter without a type record is defined as a variant with an empty type name. Callers
    // must not take the empty name for an error.
    EXPECT_EQ(params[1].RecTypeKind, Utils::bxVariant);
    // Each parameter also takes a place among the body's locals, so two parameters make a count of
    // two.
    EXPECT_EQ(scope.ProcessItemList().LocalsManager().Count(), 2);
}

// ---- tasks ---------------------------------------------------------------------------

namespace {
// Joins a task scope to a fake block whose lists can be looked at. Block is declared before Task
// because Task is built from it, and it is destroyed after Task for the same reason.
struct TTaskScopeFixture : TScopesFixture {
    IPtr<TFakeTaskBlock> Block{new TFakeTaskBlock()};
    std::unique_ptr<TTaskProcessBlockScope> Task{new TTaskProcessBlockScope(Root.get(), SOM, Block)};

    // Adds an item to the current target and answers that list.
    IProcessItemList* Add()
    {
        IProcessItemList* list = Task->ProcessItemTarget();
        list->AddItem(Item());
        return list;
    }
    // Answers -1 for a part that has no list at all, which keeps it apart from a list that exists
    // but is empty.
    int32_t Count(TTaskBlockPart Part) { return Block->Lists[size_t(Part)] ? Block->Lists[size_t(Part)]->Count() : -1; }
    // Walks through the phases and adds one item in each of the four open parts, none in a passed
    // phase. A part's count thus tells how often it was opened, plus what a test added itself.
    void Run(std::initializer_list<TTaskBlockFase> Fases)
    {
        for (TTaskBlockFase f : Fases) {
            Task->SetTaskBlockFase(f);
            if (f == tbsInit || f == tbsAfterInit || f == tbsExecute || f == tbsFinalization) Add();
        }
    }
};
}  // namespace

TEST_F(TTaskScopeFixture, EachPartGetsItsOwnListAndAbsentPartsStayNil)
{
    EXPECT_EQ(Task->LocalsManager(), Block->Locals.get());
    // Starts with the execute part: earlier parts may be left out, and their lists must then stay
    // null.
    Run({tbsExecute, tbsExecutePassed});
    EXPECT_EQ(Count(tbpExecute), 1);
    EXPECT_EQ(Count(tbpInit), -1);
    EXPECT_EQ(Count(tbpAfterInit), -1);
    EXPECT_EQ(Count(tbpFinalization), -1);

    Run({tbsFinalization, tbsFinalizationPassed});
    EXPECT_EQ(Count(tbpFinalization), 1);
    EXPECT_EQ(Count(tbpExecute), 1);
}

TEST_F(TTaskScopeFixture, CommandsBeforeTheFirstPartOpenItsList)
{
    // Still in the start phase. The item must land in the list that tbsInit goes on with, so the
    // init count is 2: this one and the one from Run.
    Add();   // the initialisation of a task variable
    Run({tbsInit, tbsInitPassed, tbsAfterInit, tbsAfterInitPassed});
    EXPECT_EQ(Count(tbpInit), 2);
    EXPECT_EQ(Count(tbpAfterInit), 1);
}

TEST_F(TTaskScopeFixture, RepeatedPartsAppendAndFinalizationInterleaves)
{
    // Init may be repeated while no later part has begun, and execute and finalization may
    // alternate. Each part is opened twice and must collect both items in one list, not replace
    // the first by the second.
    Run({tbsInit, tbsInitPassed, tbsInit, tbsInitPassed, tbsExecute, tbsExecutePassed, tbsFinalization,
         tbsFinalizationPassed, tbsExecute, tbsExecutePassed, tbsFinalization, tbsFinalizationPassed});
    EXPECT_EQ(Count(tbpInit), 2);
    EXPECT_EQ(Count(tbpExecute), 2);
    EXPECT_EQ(Count(tbpFinalization), 2);
}

TEST_F(TTaskScopeFixture, RefusedMovesChangeNothing)
{
    const struct {
        std::initializer_list<TTaskBlockFase> Before;
        TTaskBlockFase Refused;
    } cases[] = {
        {{tbsInit}, tbsExecutePassed},                                  // a passed phase not right after its part
        {{tbsInit}, tbsAfterInit},                                      // a part inside a part
        {{}, tbsInitPassed},                                            // passed without the part
        {{tbsExecute, tbsExecutePassed}, tbsInit},                      // back to an earlier part
        {{tbsExecute, tbsExecutePassed, tbsFinalization, tbsFinalizationPassed}, tbsAfterInit},
        {{tbsInit, tbsInitPassed}, tbsStart},
    };
    for (const auto& c : cases) {
        Block = IPtr<TFakeTaskBlock>(new TFakeTaskBlock());
        Task = std::make_unique<TTaskProcessBlockScope>(Root.get(), SOM, Block);
        Run(c.Before);
        // Phase and target are noted before the refused move and compared afterwards, since a move
        // that raised halfway could leave the scope with the new phase but the old list.
        const TTaskBlockFase before = Task->TaskBlockFase();
        IProcessItemList* target = Task->ProcessItemTarget();
        EXPECT_EQ(U8(RaisedMessage<EQuorlLoaderEngine>([&] { Task->SetTaskBlockFase(c.Refused); })),
                  "Invalid operation: taskfase");
        EXPECT_EQ(Task->TaskBlockFase(), before);
        EXPECT_EQ(Task->ProcessItemTarget(), target);
    }
    // After the refused move the part still ends normally, its list handed over once.
    Block = IPtr<TFakeTaskBlock>(new TFakeTaskBlock());
    Task = std::make_unique<TTaskProcessBlockScope>(Root.get(), SOM, Block);
    Task->SetTaskBlockFase(tbsInit);
    IProcessItemList* initList = Add();
    // Tries to leave the open init part through the wrong passed phase. The list filled so far
    // must survive this, and tbsInitPassed then hands over that very list, as the comparison of
    // addresses shows.
    EXPECT_ANY_THROW(Task->SetTaskBlockFase(tbsExecutePassed));
    Task->SetTaskBlockFase(tbsInitPassed);
    EXPECT_EQ(static_cast<IProcessItemList*>(Block->Lists[size_t(tbpInit)].get()), initList);
    EXPECT_EQ(Count(tbpExecute), -1);
    EXPECT_NE(Task->ProcessItemTarget(), initList);
}

TEST_F(TTaskScopeFixture, TaskScopeOwnsTaskRegistersBoundAtItsEnd)
{
    TTaskRegister* outer = Root->TaskRegister();
    TTaskRegister* own = Task->TaskRegister();
    ASSERT_NE(own, outer);
    // Asks for a task that nobody defines, which gives a reference still holding null. At the end
    // of the scope it is not an error but moves on to the outer register, where a later definition
    // may bind it.
    PPTaskClassRecord ref = own->TaskReference(u"Later");
    Task->FinalizeScope();   // passes the unbound name to the program's register
    EXPECT_EQ(*ref, nullptr);
    EXPECT_NE(outer->UnboundTaskHead(), nullptr);
}

// ---- libraries -----------------------------------------------------------------------

namespace {
// Holds a library block and the root scope that fills it. The tests drive the phases through Lib
// and read the resulting lists from Library.
struct TLibraryFixture : TScopesFixture {
    IPtr<TLibraryBlock> Library{new TLibraryBlock(SOM, std::make_unique<TIdentifierRegister>(nullptr))};
    std::unique_ptr<TLibraryRootScope> Lib;
    TLibraryFixture()
    {
        auto reg = std::make_unique<TIdentifierRegister>(nullptr);
        // Set before the register moves into the scope, because reg is empty after the move.
        reg->SetSTR(&Cache);
        Lib = std::make_unique<TLibraryRootScope>(std::move(reg), SOM, Library);
    }
    // A variable with an initial value, queued for initialisation.
    void Variable()
    {
        TIdentifierRegister& r = *Lib->IdentifierRegister();
        // Prepares the expression 1 as the initial value. NewVariable only queues it: an item
        // appears in a list once InitVariables has run.
        auto es = r.GetEvaluatedCode(u"1", CodeEval::grExpression, CodeEval::esGetValue);
        Lib->NewVariable(u"V", es, false, nullptr, {Utils::sOk});
    }
    void Add() { Lib->ProcessItemTarget()->AddItem(Item()); }
    // As the loader does it, into the scope's target.
    void InitVariables()
    {
        // Asks for the target inside the callback, once per item, because adding initialisations
        // also moves the scope to another phase and the list must be the one in force at that
        // moment.
        Lib->AddVariableInitializations(
            [&](const IPtr<IProcessItem>& I, PScriptStackInfoRecord) { Lib->ProcessItemTarget()->AddItem(I); });
    }
    int32_t Init() { return Library->InitializationBlockItemList() ? Library->InitializationBlockItemList()->Count() : -1; }
    int32_t Final() { return Library->FinalizationBlockItemList() ? Library->FinalizationBlockItemList()->Count() : -1; }
};
}  // namespace

// Two queued variables and one item of the initialization section make 3 in one list. The item
// added between the sections does not count, and the finalization list holds its single item.
TEST_F(TLibraryFixture, VariablesAndInitializationShareOneList)
{
    Variable();
    InitVariables();
    EXPECT_EQ(Lib->BlockFase(), lbsAfterInitVariables);
    Variable();   // a second Variables section appends
    InitVariables();
    EXPECT_EQ(Lib->BlockFase(), lbsAfterInitVariables);
    Lib->SetBlockFase(lbsInitialization);
    Add();
    Lib->SetBlockFase(lbsInitializationPassed);
    Add();   // outside any section: dropped
    Lib->SetBlockFase(lbsFinalization);
    Add();
    Lib->SetBlockFase(lbsFinalizationPassed);
    Lib->SetBlockFase(lbsLibraryEnded);
    EXPECT_EQ(Init(), 3);
    EXPECT_EQ(Final(), 1);
}

TEST_F(TLibraryFixture, VariablesAloneBecomeTheInitialization)
{
    Variable();
    InitVariables();
    // No initialization section was opened, so ending the library has to turn the one queued
    // variable into the initialization list by itself.
    Lib->SetBlockFase(lbsLibraryEnded);
    EXPECT_EQ(Init(), 1);
    EXPECT_EQ(Final(), -1);
}

TEST_F(TLibraryFixture, WithoutVariablesFinalizationComesDirectly)
{
    InitVariables();   // nothing queued: the phase stays
    EXPECT_EQ(Lib->BlockFase(), lbsStart);
    // Goes from the start phase straight to finalization, which must be allowed and must leave the
    // initialization list null, not empty.
    Lib->SetBlockFase(lbsFinalization);
    Add();
    Lib->SetBlockFase(lbsFinalizationPassed);
    EXPECT_EQ(Init(), -1);
    EXPECT_EQ(Final(), 1);
}

TEST_F(TLibraryFixture, PhaseChangesOutsideTheTableAreRefused)
{
    // Unlike the parts of a task, a section of a library cannot be opened again once it has
    // passed. The other rows close a section that is not open, or leave an open one without
    // closing it.
    const struct {
        std::initializer_list<TLibraryBlockFase> Before;
        TLibraryBlockFase Refused;
    } cases[] = {
        {{}, lbsInitializationPassed},
        {{}, lbsFinalizationPassed},
        {{lbsInitialization}, lbsFinalization},
        {{lbsInitialization, lbsInitializationPassed}, lbsInitialization},
        {{lbsFinalization}, lbsLibraryEnded},
        {{lbsFinalization, lbsFinalizationPassed}, lbsFinalization},
        {{lbsInitialization}, lbsAfterInitVariables},
    };
    for (const auto& c : cases) {
        // One Lib serves all rows, so each row first goes back to the start phase; otherwise it
        // would begin where the row before it stopped.
        Lib->SetBlockFase(lbsStart);   // allowed from anywhere
        for (TLibraryBlockFase f : c.Before) Lib->SetBlockFase(f);
        EXPECT_EQ(U8(RaisedMessage<EQuorlLoaderEngine>([&] { Lib->SetBlockFase(c.Refused); })),
                  "Invalid operation: libraryfase");
    }
}
