// Task and category registers: forward and nested references, libraries,
// duplicate declarations and category imports.
#include "TaskFakes.h"
#include "Quorl/Exceptions.h"
#include "Quorl/TaskRegister.h"

using namespace taskfakes;
using TestSupport::RaisedMessage;

namespace {

// Checks how references to task names turn into bound task records. TaskReference hands out a
// slot, a pointer to a record pointer, which stays null until a declaration fills it or
// ResolveUnboundTasks finds the name in an enclosing register or an added library. Tests start
// from R, which has no enclosing register, and build nested or library registers beside it. The
// category test uses slots only as entries and never binds them.
class TaskRegisters : public ::testing::Test {
protected:
    TAllocatersHolder H;
    TManager P{H.A};
    // Built from H.A and P.M, so it has to come after both; members are destroyed in reverse
    // order, which also makes the register go first.
    std::unique_ptr<TTaskRegister> R{new TTaskRegister(H.A, P.M.get(), nullptr)};
};

TEST_F(TaskRegisters, ReferencesShareOneSlotFilledByTheDeclaration)
{
    PPTaskClassRecord early = R->TaskReference(u"Build");
    PPTaskClassRecord other = R->TaskReference(u"BUILD");
    // Compares the slot addresses, not their contents: both slots are still null, so comparing
    // what they point to would prove nothing.
    EXPECT_EQ(early, other);
    EXPECT_EQ(*early, nullptr);
    PTaskClassRecord c = R->AddTaskImplementation(u"build", nullptr);
    EXPECT_EQ(*early, c);
    EXPECT_EQ(U8(c->RecName), "build");
    EXPECT_EQ(c->RecOwner, P.M.get());
    EXPECT_EQ(*R->TaskReference(u"Build"), c);
    EXPECT_EQ(R->UnboundTaskHead(), nullptr);
    R->ResolveUnboundTasks();   // nothing left to bind

    // The message quotes the spelling of the failing call, "BUILD", not the stored "build".
    EXPECT_EQ(U8(RaisedMessage<EXmlTaskManager>([&] { R->AddTaskImplementation(u"BUILD", nullptr); })),
              "Task \"BUILD\" already exists");
}

TEST_F(TaskRegisters, ANestedScopePassesItsReferencesToTheEnclosingOne)
{
    TTaskRegister nested(H.A, P.M.get(), R.get());
    PPTaskClassRecord fromNested = nested.TaskReference(u"Outer");
    PPTaskClassRecord fromOuter = R->TaskReference(u"outer");
    PTaskClassRecord inner = nested.AddTaskImplementation(u"Inner", nullptr);
    PPTaskClassRecord innerRef = nested.TaskReference(u"Inner");
    // Binds Inner here but must not raise for Outer, which R has not implemented yet; that
    // reference moves on to R with its slot still null.
    nested.ResolveUnboundTasks();
    EXPECT_EQ(*innerRef, inner);
    EXPECT_EQ(*fromNested, nullptr);
    // One declaration in R has to fill both the slot obtained through nested and the one obtained
    // from R itself.
    PTaskClassRecord outer = R->AddTaskImplementation(u"Outer", nullptr);
    EXPECT_EQ(*fromNested, outer);
    EXPECT_EQ(*fromOuter, outer);

    // A reference to a name the enclosing scope implements already binds when the nested scope ends.
    TTaskRegister late(H.A, P.M.get(), R.get());
    PPTaskClassRecord lateRef = late.TaskReference(u"OUTER");
    late.ResolveUnboundTasks();
    EXPECT_EQ(*lateRef, outer);
}

TEST_F(TaskRegisters, LibrariesBindUnresolvedNamesAndTheFirstImportWins)
{
    TManager l1(H.A), l2(H.A);
    TTaskRegister r1(H.A, l1.M.get(), nullptr), r2(H.A, l2.M.get(), nullptr);
    PTaskClassRecord shared1 = r1.AddTaskImplementation(u"Shared", nullptr);
    r2.AddTaskImplementation(u"Shared", nullptr);
    PTaskClassRecord only2 = r2.AddTaskImplementation(u"Only2", nullptr);
    // A library that merely refers to a name does not implement it.
    r1.TaskReference(u"Only2");
    // The order of these two calls decides the result: both libraries implement Shared, and r1 is
    // asked first. For Only2, r1 holds just an unfilled reference, so the search must go on to r2.
    R->AddExternalRegister(&r1);
    R->AddExternalRegister(&r2);

    PPTaskClassRecord shared = R->TaskReference(u"shared");
    PPTaskClassRecord two = R->TaskReference(u"only2");
    R->ResolveUnboundTasks();
    EXPECT_EQ(*shared, shared1);
    EXPECT_EQ(*two, only2);
}

TEST_F(TaskRegisters, AnUnknownNameFailsAtTheEndOfTheOutermostScopeNewestFirst)
{
    TTaskRegister nested(H.A, P.M.get(), R.get());
    R->TaskReference(u"First");
    nested.TaskReference(u"Missing");
    // Hands Missing to R after First was requested there, which makes Missing the newest unbound
    // name and the one reported, although First is unbound too.
    nested.ResolveUnboundTasks();
    EXPECT_EQ(U8(RaisedMessage<EXmlTaskRegister>([&] { R->ResolveUnboundTasks(); })),
              "Task \"Missing\" is not implemented");
}

TEST_F(TaskRegisters, CategoriesHoldTheirEntriesAndImportFromLibraries)
{
    TTaskCategoryRegister categories(nullptr, H.A);
    TTaskCategoryRegister lib1(nullptr, H.A), lib2(nullptr, H.A);
    categories.AddExternalCategoryRegister(&lib1);
    categories.AddExternalCategoryRegister(&lib2);

    PPTaskClassRecord a = R->TaskReference(u"A"), b = R->TaskReference(u"B"), c = R->TaskReference(u"C");
    lib1.AddCategoryTask(lib1.AddDeclaration(u"Build", u"ignored"), a, fbIgnoreFailure);
    PTaskCategoryRecord lib2Build = lib2.AddDeclaration(u"BUILD", u"");
    lib2.AddCategoryTask(lib2Build, b, fbPropagateFailure);
    lib2.AddCategoryTask(lib2Build, c, fbUndefined);

    PTaskCategoryRecord own = categories.AddDeclaration(u"Build", u"");
    // Added before the import to show that imported entries are appended. The list becomes c, then
    // a from lib1, then b and c from lib2; the second c stays, so duplicates are not dropped.
    categories.AddCategoryTask(own, c, fbUndefined);
    categories.ImportFromExternalRegisters(own, u"build");
    // A name that no library declares adds nothing and raises nothing.
    categories.ImportFromExternalRegisters(own, u"Nowhere");
    std::vector<std::pair<PPTaskClassRecord, TFailureBehaviour>> entries;
    for (PTaskCategoryTaskRecord e = own->RecTaskHead; e; e = e->RecNext) entries.emplace_back(e->RecTask, e->RecFailureBehaviour);
    EXPECT_EQ(entries, (std::vector<std::pair<PPTaskClassRecord, TFailureBehaviour>>{
                           {c, fbUndefined}, {a, fbIgnoreFailure}, {b, fbPropagateFailure}, {c, fbUndefined}}));

    EXPECT_EQ(U8(RaisedMessage<EXmlTaskManager>([&] { categories.AddDeclaration(u"BUILD", u""); })),
              "Category with name BUILD already exists");

    // Lookup goes through the parents, never through the libraries.
    TTaskCategoryRegister empty(&categories, H.A);
    TTaskCategoryRegister nested(&empty, H.A);
    EXPECT_EQ(nested.GetCategory(u"build"), own);
    PTaskCategoryRecord found = nullptr;
    // FindCategory misses the same name that GetCategory has just found two parents up, so it does
    // not climb the parent chain.
    EXPECT_FALSE(nested.FindCategory(u"Build", found));
    // lib1 is attached to categories, a parent of nested, so the lookup below would succeed if it
    // followed libraries.
    lib1.AddDeclaration(u"LibOnly", u"");
    EXPECT_EQ(U8(RaisedMessage<EXmlTaskManager>([&] { nested.GetCategory(u"LibOnly"); })),
              "Category with name LibOnly not found");
}

}  // namespace
