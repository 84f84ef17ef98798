// The pointer list's Assign operators (also with the list itself as a
// source), its limits, and what owning object lists free: once, only what
// still lives, and nested lists without recursion.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "Rtl/Exceptions.h"
#include "Rtl/PointerLists.h"
#include "Rtl/ScriptObjectOwnership.h"
#include "support/Raised.h"

using namespace Rtl;
using TestSupport::RaisedMessage;
using TestSupport::U8;

namespace {

// Test pointers: the letters a..f stand for the addresses of Marks.
char Marks[6];

// Clears the list first, so a list can be filled again between steps. Letters outside a..f would
// index past the six Marks.
void Fill(TList& L, const std::string& Letters)
{
    L.Clear();
    for (char c : Letters) L.Add(&Marks[c - 'a']);
}

// Turns addresses back into the letters Fill takes, so that whole lists compare as strings. An
// entry outside Marks, null included, becomes '?' and fails the comparison visibly instead of
// giving an arbitrary letter.
std::string Letters(const TList& L)
{
    std::string s;
    for (int32_t i = 0; i < L.Count(); ++i) {
        const auto* p = static_cast<const char*>(L.Get(i));
        s += p >= Marks && p < Marks + 6 ? static_cast<char>('a' + (p - Marks)) : '?';
    }
    return s;
}

// The list starts as "ab" in each case. With one source the operator combines "ab" with it: acd
// under 3 gives bcd, as the shared a drops out. With two, A takes the place of the old content
// before B is applied: cd and ce under 5 give e, with no trace of a or b. Order counts as well,
// since acd under 5 gives dc, and the doubled c of "cc" enters the union once.
TEST(PointerList, AssignCombinesTheListWithItsSourceByEachOperator)
{
    // "self" stands for the list itself as ListA or ListB; B nullptr: no second list.
    const struct {
        const char* A;
        const char* B;
        int Op;
        const char* Expected;
    } cases[] = {
        {"acd", nullptr, 0, "acd"}, {"acd", nullptr, 1, "a"},  {"acd", nullptr, 2, "abcd"}, {"acd", nullptr, 3, "bcd"},
        {"acd", nullptr, 4, "b"},   {"acd", nullptr, 5, "dc"}, {"acd", nullptr, 6, "ab"},   {"cc", nullptr, 2, "abc"},
        {"cd", "ce", 0, "ce"},      {"cd", "ce", 1, "c"},      {"cd", "ce", 2, "cde"},      {"cd", "ce", 3, "de"},
        {"cd", "ce", 4, "d"},       {"cd", "ce", 5, "e"},      {"cd", "ce", 6, "cd"},
        {"self", nullptr, 0, "ab"}, {"self", nullptr, 1, "ab"}, {"self", nullptr, 2, "ab"}, {"self", nullptr, 3, ""},
        {"self", nullptr, 4, ""},   {"self", nullptr, 5, ""},  {"self", "ce", 2, "abce"},   {"cd", "self", 0, "cd"},
        {"cd", "self", 2, "cd"},    {"cd", "self", 3, ""},     {"cd", "self", 5, ""},
    };
    for (const auto& c : cases) {
        TList list, a, b;
        Fill(list, "ab");
        // Hands back the address of the list under test for "self", so that source and target are
        // truly the same object. Other strings fill the spare list passed in.
        auto source = [&](const char* Letters, TList& Other) {
            if (std::string(Letters) == "self") return &list;
            Fill(Other, Letters);
            return &Other;
        };
        // a and b are separate lists because both sources must exist at once when Assign runs.
        TList* listA = source(c.A, a);
        TList* listB = c.B ? source(c.B, b) : nullptr;
        list.Assign(listA, static_cast<TListAssignOp>(c.Op), listB);
        EXPECT_EQ(Letters(list), c.Expected) << c.A << " " << (c.B ? c.B : "nil") << " op " << c.Op;
        // Growth inside Assign must leave room for the entries it reports, whichever operator ran.
        EXPECT_GE(list.Capacity(), list.Count());
    }
    // A missing first source is refused even when the second one is given.
    TList list;
    EXPECT_EQ(U8(RaisedMessage<EArgumentNilException>([&] { list.Assign(nullptr, laCopy, &list); })),
              "List is not assigned");
}

TEST(PointerList, CountAndCapacityStayWithinTheLimitBeforeAnythingIsAllocated)
{
    TList list;
    const struct {
        // A pointer to member lets one loop drive both setters, which share a signature.
        void (TList::*Set)(int32_t);
        int32_t Value;
        const char* Message;
    } cases[] = {
        {&TList::SetCount, -1, "List count out of bounds (-1)"},
        {&TList::SetCount, 200000000, "List count out of bounds (200000000)"},
        {&TList::SetCapacity, 134217728, "List capacity out of bounds (134217728)"},
        {&TList::SetCapacity, -1, "List capacity out of bounds (-1)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(U8(RaisedMessage<EListError>([&] { (list.*c.Set)(c.Value); })), c.Message);
        // The same list serves all four cases, so a refused value must leave nothing behind for
        // the next one.
        EXPECT_EQ(list.Count(), 0);
        EXPECT_EQ(list.Capacity(), 0);
    }
    Fill(list, "abc");
    // Three entries are stored, so a capacity of 2 would cut one off and is refused rather than
    // truncating.
    EXPECT_EQ(U8(RaisedMessage<EListError>([&] { list.SetCapacity(2); })), "List capacity out of bounds (2)");
    // Raising the count from 3 to 5 adds null entries at 3 and 4; Pack then takes these out and
    // leaves abc in order.
    list.SetCount(5);
    EXPECT_EQ(list.Get(4), nullptr);
    list.Pack();
    EXPECT_EQ(Letters(list), "abc");
    list.Move(1, 1);
    // With three entries the valid indexes are 0 to 2, for the source (9) as for the target (3): a
    // move cannot aim one past the end.
    EXPECT_EQ(U8(RaisedMessage<EListError>([&] { list.Move(9, 0); })), "List index out of bounds (9)");
    EXPECT_EQ(U8(RaisedMessage<EListError>([&] { list.Move(0, 3); })), "List index out of bounds (3)");
    // The target counts in the list after the entry was taken out: without a, "bc" gets it at
    // index 2, giving bca.
    list.Move(0, 2);
    EXPECT_EQ(Letters(list), "bca");
}

// An object without behaviour of its own, whose life the tests follow through IsAlive.
class TPlain : public TObject {
    RTL_CLASS(TPlain, TObject)
};

// Deleting an entry twice, or one that is already gone, would corrupt the heap, so ownership has
// to follow the live object and not the bare pointer.
TEST(ObjectList, FreesWhatLeavesItOnceAndOnlyWhileItStillLives)
{
    auto* shared = new TPlain;
    auto* first = new TObjectList;
    auto* second = new TObjectList;
    first->Add(shared);
    second->Add(shared);
    first->Add(shared);   // twice in one list
    EXPECT_EQ(CheckScriptFree(shared), sfcOwned);
    // The first list holds the object under two entries, yet its end must neither free it twice
    // nor take it from the second list.
    delete first;
    EXPECT_TRUE(TObject::IsAlive(shared)) << "the other list still holds it";
    delete second;
    EXPECT_FALSE(TObject::IsAlive(shared));

    // Entries that came in while the list did not own them: one freed meanwhile, one at an address without object.
    TObjectList list(false);
    auto* gone = new TPlain;
    auto* kept = new TPlain;
    list.Add(gone);
    list.Add(kept);
    list.Add(&Marks[0]);
    // The list still stores the address of the deleted object. Taking ownership afterwards has to
    // pass over it, and over Marks[0], where no object ever lived.
    delete gone;
    list.SetOwnsObjects(true);
    EXPECT_EQ(CheckScriptFree(kept), sfcOwned);
    // Extract gives the entry back without freeing it, which lets the same object be added again
    // below.
    EXPECT_EQ(list.Extract(kept), kept);
    EXPECT_EQ(CheckScriptFree(kept), sfcFree) << "extracted: the hold went with it";
    list.Add(kept);
    list.SetOwnsObjects(false);
    EXPECT_EQ(CheckScriptFree(kept), sfcFree);
    list.SetOwnsObjects(true);
    // The list owns again at this point, so clearing frees kept, while the stale address and
    // Marks[0] must be dropped without a delete.
    list.Clear();
    EXPECT_FALSE(TObject::IsAlive(kept));
}

TEST(ObjectList, AnOwningListKeepsWhatAnAssignOfItselfBringsBack)
{
    auto* a = new TPlain;
    auto* b = new TPlain;
    TObjectList list;
    list.Add(a);
    list.Add(b);
    // Clearing the target before reading the source would free both objects and leave nothing
    // valid to copy.
    list.Assign(&list);   // a copy of itself
    ASSERT_EQ(list.Count(), 2);
    EXPECT_TRUE(TObject::IsAlive(a));
    EXPECT_TRUE(TObject::IsAlive(b));
    TList only;
    only.Add(b);
    // The intersection of a, b with b drops a, which the owning list then frees. The plain list
    // does not own b, so b is freed once, by the owner.
    list.Assign(&only, laAnd);
    EXPECT_FALSE(TObject::IsAlive(a)) << "left the list";
    EXPECT_TRUE(TObject::IsAlive(b));
}

TEST(ObjectList, NestedOwningListsAreFreedWithoutRecursion)
{
    // The count is taken before the first list exists, so equality at the end shows that the whole
    // chain was freed.
    const size_t live = TObject::LiveCount();
    auto* head = new TObjectList;
    TObjectList* tail = head;
    // Each list owns the next, so destructors calling one another would nest about 200000 deep and
    // exhaust the stack.
    for (int i = 0; i < 200000; ++i) {
        auto* next = new TObjectList;
        tail->Add(next);
        tail = next;
    }
    delete head;
    EXPECT_EQ(TObject::LiveCount(), live);
}

TEST(OrderedList, StacksAndQueuesGiveTheirEntriesBackInTheirOrder)
{
    TObjectStack stack;
    TObjectQueue queue;
    // Both containers receive a to f in the same order, so the stack must answer f first and the
    // queue a.
    for (char& c : Marks) {
        stack.Push(&c);
        queue.Push(&c);
    }
    EXPECT_TRUE(stack.AtLeast(6));
    EXPECT_FALSE(stack.AtLeast(7));
    EXPECT_EQ(stack.Peek(), &Marks[5]);
    EXPECT_EQ(stack.Pop(), &Marks[5]);
    EXPECT_EQ(queue.Peek(), &Marks[0]);
    EXPECT_EQ(queue.Pop(), &Marks[0]);
    EXPECT_EQ(stack.PopEntry().Serial, NoObjectSerial) << "no object lives at that address";

    // The base type can be created but has no order of its own: Push raises at run time and leaves
    // the count at 0, and popping the empty list reports index -1.
    TOrderedList plain;
    EXPECT_EQ(U8(RaisedMessage<EListError>([&] { plain.Pop(); })), "List index out of bounds (-1)");
    EXPECT_EQ(U8(RaisedMessage<EAbstractError>([&] { plain.Push(nullptr); })), "Abstract Error");
    EXPECT_EQ(plain.Count(), 0);
}

// Long runs of pushes and pops, a live object among them: each ordered list
// gives the entries back in its order with their serials, however far its
// front has moved, and refuses a pop once empty.
TEST(OrderedList, LongRunsOfPushesAndPopsKeepTheOrder)
{
    TObject live;
    // The phases push 3000 + 2000 + 0 entries, so 5000 cells give each push an address of its own.
    std::vector<char> cells(5000);
    // Entry 2500 is the one real object, pushed in the first phase. The stack gives it back in
    // that phase, the queue in the second, after its front has moved.
    const auto entryFor = [&](size_t i) { return i == 2500 ? static_cast<void*>(&live) : &cells[i]; };
    // Runs the container beside a deque that serves as the model, taking from its front for a
    // queue and from its back for a stack. The counts left after the phases are 1000, 1500 and 0.
    const auto run = [&](TOrderedList& ordered, bool fifo) {
        std::deque<void*> model;
        size_t next = 0;
        // Pushes outrun pops, then pops outrun pushes until both are empty.
        const std::pair<int, int> phases[] = {{3000, 2000}, {2000, 1500}, {0, 1500}};
        for (const auto& [pushes, pops] : phases) {
            for (int i = 0; i < pushes; ++i, ++next) {
                ordered.Push(entryFor(next));
                model.push_back(entryFor(next));
            }
            for (int i = 0; i < pops; ++i) {
                void* expected = fifo ? model.front() : model.back();
                if (fifo)
                    model.pop_front();
                else
                    model.pop_back();
                ASSERT_EQ(ordered.Peek(), expected);
                const TListEntry e = ordered.PopEntry();
                ASSERT_EQ(e.Ptr, expected);
                ASSERT_EQ(e.Serial, e.Ptr == &live ? live.Serial() : NoObjectSerial);
            }
            ASSERT_EQ(ordered.Count(), static_cast<int32_t>(model.size()));
        }
        EXPECT_EQ(U8(RaisedMessage<EListError>([&] { ordered.Pop(); })), "List index out of bounds (-1)");
        // After running empty the container must still accept entries; a null one carries serial
        // 0.
        ordered.Push(nullptr);
        EXPECT_EQ(ordered.PopEntry().Serial, 0u);
    };
    TObjectQueue queue;
    run(queue, true);
    TObjectStack stack;
    run(stack, false);
}

}  // namespace
