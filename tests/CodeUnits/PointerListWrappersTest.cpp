// Lists, object lists, stacks and queues as scripts reach them: directions
// and list errors through the pointer list, what an owning object list
// frees (the live-object table tells), FindInstanceOf, and the order and
// liveness of what stacks and queues give back.
#include "CodeUnits/PointerListWrappers.h"

#include "IdentReg/TypeIdentifierRegistration.h"
#include "LibrarySupport.h"
#include "Rtl/PointerLists.h"
#include "Rtl/ScriptObjectOwnership.h"
#include "Rtl/StringList.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using TestSupport::RaisedMessage;
using TestSupport::U8;

namespace {

// Each test gets eleven script variables and reaches them in two ways: by name from script text,
// and through the references below from C++.
struct PointerListWrappers : TScriptVariables<11> {
    // The references follow the order of the names given to Declare, so both lists must change
    // together: Caches[3] is O2, the fourth name. The variable L is called Lst here because L is
    // already the fixture's library member.
    TResultCache &Lst = Caches[0], &P = Caches[1], &O = Caches[2], &O2 = Caches[3], &S = Caches[4], &Q = Caches[5],
                 &R = Caches[6], &A = Caches[7], &B = Caches[8], &C = Caches[9], &M = Caches[10];

    PointerListWrappers()
    {
        auto& t = L.Cache;
        Declare({u"L", u"P", u"O", u"O2", u"S", u"Q", u"R", u"A", u"B", u"C", u"M"},
                {Type(t.GetTList(Rtl::TList::StaticClass())), Type(t.GetTList(Rtl::TList::StaticClass())),
                 Type(t.GetTObjectList(Rtl::TObjectList::StaticClass())),
                 Type(t.GetTObjectList(Rtl::TObjectList::StaticClass())),
                 Type(t.GetTObjectStack(Rtl::TObjectStack::StaticClass())),
                 Type(t.GetTObjectQueue(Rtl::TObjectQueue::StaticClass())),
                 Type(t.GetTOrderedList(Rtl::TOrderedList::StaticClass())), Type(t.GetTObject(Rtl::TObject::StaticClass())),
                 Type(t.GetTObject(Rtl::TObject::StaticClass())), Type(t.GetTObject(Rtl::TObject::StaticClass())),
                 Type(t.GetTMemoryStream(Rtl::TMemoryStream::StaticClass()))});
    }
    // This hands out the stored address without asking whether the object lives, so use it for
    // comparing identities only.
    static Rtl::TObject* Object(const TResultCache& C) { return C.RecValue.VObject.Instance; }
    // Whether the object the variable was given still lives.
    static bool Alive(const TResultCache& C)
    {
        // The serial is checked along with the address, so a later object that happens to get the
        // same address is not mistaken for the one the variable was given.
        return Rtl::TObject::IsAlive(C.RecValue.VObject.Instance, C.RecValue.VObject.Serial);
    }
    // Puts an object made in C++ into a script variable, for cases where the script must not be
    // its creator.
    static void PutObject(TResultCache& C, Rtl::TObject* Object)
    {
        TBoxedValue v;
        SetLiveObject(v, Object);
        Put(C, v);
    }
    void* Pointer(const UnicodeString& Expression) { return Eval<TTypedPointer>(Expression).Value.Pointer; }
    // A script-owned string list in A, B and C.
    void MakeABC()
    {
        // The three objects are distinct, so the tests can tell by identity which one comes back.
        for (const char16_t* v : {u"A", u"B", u"C"}) Run(UnicodeString(v) + u" := TStringList.Create");
    }
};

// The class values' addresses serve as the script's test pointers.
constexpr const char16_t* PtrA = u"TList.ClassInfo";
constexpr const char16_t* PtrB = u"TObject.ClassInfo";

TEST_F(PointerListWrappers, DirectionsPickTheFirstOrTheLastOccurrenceByTheirLowByte)
{
    Run(u"L := TList.Create");
    // The list is PtrA, PtrB, PtrA, so the first and the last occurrence of PtrA differ: 0 and 2.
    for (const char16_t* p : {PtrA, PtrB, PtrA}) Run(u"L.Add(" + UnicodeString(p) + u")");
    const void* a = &Rtl::TList::ClassInfo;
    EXPECT_EQ(Pointer(u"L[0]"), a) << "Items is the default property";
    EXPECT_EQ(Pointer(u"L.Items[1]"), &Rtl::TObject::ClassInfo);
    const struct {
        int Direction;
        // Index is where PtrA must be found. Only the low byte of Direction counts: 256 has low
        // byte 0 and searches from the front, 257 has low byte 1 and searches from the end. Any
        // other low byte than 0, such as 2, counts as from the end too.
        int32_t Index;
    } cases[] = {{0, 0}, {1, 2}, {2, 2}, {256, 0}, {257, 2}};
    for (const auto& c : cases) {
        const UnicodeString args = u"(" + UnicodeString(PtrA) + u", " + Rtl::IntToStr(c.Direction) + u")";
        // Both RemoveItem and ExtractItem take one PtrA out. Inserting it again at the same index
        // brings back the three entries, so each half of each case starts alike.
        const UnicodeString restore = u"L.Insert(" + Rtl::IntToStr(c.Index) + u", " + PtrA + u")";
        EXPECT_EQ(Eval<int32_t>(u"L.IndexOfItem" + args).Value, c.Index) << c.Direction;
        EXPECT_EQ(Eval<int32_t>(u"L.RemoveItem" + args).Value, c.Index) << c.Direction;
        // The place of PtrB shows which PtrA went: with the first gone the list is PtrB, PtrA and
        // the answer is 0; with the last gone it is PtrA, PtrB and the answer is 1.
        EXPECT_EQ(Eval<int32_t>(u"L.IndexOf(" + UnicodeString(PtrB) + u")").Value, c.Index == 0 ? 0 : 1);
        Run(restore);
        // ExtractItem answers the pointer itself where RemoveItem answers its index, so the count
        // and the place of PtrB are checked afterwards to show what was taken.
        EXPECT_EQ(Pointer(u"L.ExtractItem" + args), a) << c.Direction;
        EXPECT_EQ(Eval<int32_t>(u"L.Count").Value, 2);
        EXPECT_EQ(Eval<int32_t>(u"L.IndexOf(" + UnicodeString(PtrB) + u")").Value, c.Index == 0 ? 0 : 1);
        Run(restore);
    }
    EXPECT_EQ(Eval<int32_t>(u"L.Remove(" + UnicodeString(PtrA) + u")").Value, 0) << "the first of two";
    EXPECT_EQ(Pointer(u"L.Last"), a);
    // A pointer that is not listed answers nil with no error, while a direction that is no number
    // fails the call by its status.
    EXPECT_EQ(Eval<TTypedPointer>(u"L.ExtractItem(TStringList.ClassInfo, 0)").Value.Pointer, nullptr);
    EXPECT_EQ(Eval<TTypedPointer>(u"L.ExtractItem(TStringList.ClassInfo, 'x')").Status, eInvalidParameter);
}

TEST_F(PointerListWrappers, ListErrorsAndLimitsReachTheScript)
{
    Run(u"L := TList.Create");
    Run(u"L.Move(7, 7)");   // equal indexes: nothing, even out of range
    const struct {
        const char16_t* Statement;
        const char* Message;
    } cases[] = {
        {u"L.First", "List index out of bounds (0)"},
        {u"L.Last", "List index out of bounds (0)"},
        {u"L.Count := -1", "List count out of bounds (-1)"},
        {u"L.Count := 200000000", "List count out of bounds (200000000)"},
        {u"L.Capacity := 134217728", "List capacity out of bounds (134217728)"},
        {u"L.Delete(0)", "List index out of bounds (0)"},
        {u"L[2] := TList.ClassInfo", "List index out of bounds (2)"},
        {u"L.Delete('x')", "TListDeleteProcedure: invalid value for parameter 2 (Index: Integer)"},
        {u"L.Assign(ObjNil, 0, ObjNil)", "List is not assigned"},
        {u"L.Assign(TStringList.Create, 0, ObjNil)", "TListAssignProcedure: invalid value for parameter 2 (ListA: TList)"},
    };
    // The list is empty throughout, so even index 0 is out of bounds, and Last reports 0 just as
    // First does. Refused arguments name the row and the parameter, while the list's own errors
    // carry the offending number.
    for (const auto& c : cases) EXPECT_EQ(Error(c.Statement), c.Message) << U8(c.Statement);
    EXPECT_EQ(Eval<int32_t>(u"L.Capacity").Value, 0) << "nothing was allocated";

    Run(u"L.Add(TList.ClassInfo)");
    // Raising Count adds nil entries, and Pack takes them out again, so the count goes from 1 to 3
    // and back to 1.
    Run(u"L.Count := 3");
    EXPECT_EQ(Pointer(u"L[2]"), nullptr);
    Run(u"L.Pack");
    EXPECT_EQ(Eval<int32_t>(u"L.Count").Value, 1);
    // Expand answers the list itself, which is why further list members can follow it in an
    // expression.
    EXPECT_EQ(Object(Lst), Eval<Rtl::TObject*>(u"L.Expand").Value);
    EXPECT_EQ(Eval<int32_t>(u"L.Expand.Count").Value, 1) << "list members apply to Expand's result";

    // A, B combined with the source A, C, D by laDestUnique leaves D, C.
    Run(u"L.Add(TObject.ClassInfo)");
    Run(u"P := TList.Create");
    for (const char16_t* p : {u"TList", u"TStringList", u"TObjectList"}) Run(u"P.Add(" + UnicodeString(p) + u".ClassInfo)");
    // The 5 selects laDestUnique, and with ObjNil as the last argument L itself is the other
    // operand. The entries only P has come out in reverse: P holds TList, TStringList,
    // TObjectList, and the result is TObjectList, TStringList.
    Run(u"L.Assign(P, 5, ObjNil)");
    EXPECT_EQ(Eval<int32_t>(u"L.Count").Value, 2);
    EXPECT_EQ(Pointer(u"L[0]"), &Rtl::TObjectList::ClassInfo);
    EXPECT_EQ(Pointer(u"L[1]"), &Rtl::TStringList::ClassInfo);
    // The source may be the target itself. L holds two entries, and of P's three only TList is new
    // to it, which makes 3.
    Run(u"L.Assign(L, 2, P)");   // a copy of itself, then or P
    EXPECT_EQ(Eval<int32_t>(u"L.Count").Value, 3);
}

TEST_F(PointerListWrappers, ObjectListsOwnAsTheyWereMadeAndIndexAsObjects)
{
    Run(u"O := TObjectList.Create");
    Run(u"O2 := TObjectList.Create(False)");
    EXPECT_TRUE(Eval<bool>(u"O.OwnsObjects").Value);
    EXPECT_FALSE(Eval<bool>(u"O2.OwnsObjects").Value);
    // Nil is a valid entry even in an owning list: it takes index 0 and can be searched for.
    EXPECT_EQ(Eval<int32_t>(u"O.Add(ObjNil)").Value, 0);
    EXPECT_EQ(Eval<int32_t>(u"O.IndexOf(ObjNil)").Value, 0);
    MakeABC();
    // Assigning over the nil entry hands A to the owning list. The refusal of A.Free below depends
    // on this.
    Run(u"O[0] := A");
    EXPECT_EQ(Text(u"O[0].ClassName"), "TStringList") << "the object Items, typed TObject";
    EXPECT_EQ(Object(A), Eval<Rtl::TObject*>(u"O.First").Value);
    Run(u"O[0] := A");
    EXPECT_TRUE(Alive(A)) << "setting the entry it holds frees nothing";
    // An argument that cannot be converted stops the call before the list is touched, so after
    // this line and the next the count is still 1.
    EXPECT_EQ(Eval<Rtl::TObject*>(u"O.ExtractItem(A, 'x')").Status, eInvalidParameter);
    EXPECT_EQ(Error(u"O.Insert('x', B)"), "TObjectListInsertProcedure: invalid value for parameter 2 (Index: Integer)");
    EXPECT_EQ(Eval<int32_t>(u"O.Count").Value, 1);
    EXPECT_NE(Error(u"A.Free").find("is not owned by the script"), std::string::npos);
    // A negative start index raises, whereas one beyond the end merely finds nothing.
    EXPECT_EQ(Error(u"O.FindInstanceOf(TObject, False, -1)"), "List index out of bounds (-1)");
}

TEST_F(PointerListWrappers, AnOwningListFreesWhatItDeletesButNotWhatItHandsOut)
{
    Run(u"O := TObjectList.Create");
    for (const char16_t* remove :
         {u"O.Remove(A)", u"O.RemoveItem(A, 1)", u"O.Delete(0)", u"O.Clear", u"O.Count := 0", u"O[0] := ObjNil"}) {
        // A new object is needed each time round because the previous one was freed by the
        // statement under test.
        Run(u"A := TStringList.Create");
        Run(u"O.Add(A)");
        Run(remove);
        EXPECT_FALSE(Alive(A)) << U8(remove);
        // Assigning nil frees the object but keeps its place, so that case alone leaves one entry.
        // The u16string_view makes this a comparison of texts, as two equal literals need not
        // share an address.
        EXPECT_EQ(Eval<int32_t>(u"O.Count").Value, remove == std::u16string_view(u"O[0] := ObjNil") ? 1 : 0);
        // Drops the nil entry the last case leaves, and is harmless after the others.
        Run(u"O.Clear");
    }
    MakeABC();
    Run(u"O.Add(A)");
    // Extract hands the object out without freeing it, and the list gives up its ownership. That
    // is why the script may free A itself further down.
    EXPECT_EQ(Object(A), Eval<Rtl::TObject*>(u"O.Extract(A)").Value);
    EXPECT_EQ(Eval<Rtl::TObject*>(u"O.Extract(A)").Value, nullptr) << "no longer listed";
    Run(u"O2 := TObjectList.Create(False)");
    Run(u"O2.Add(B)");
    Run(u"O2.Remove(B)");
    EXPECT_TRUE(Alive(B));
    Run(u"A.Free");   // the script's again

    // One object in two owning lists is freed once, by the last to go.
    Run(u"O2.OwnsObjects := True");
    Run(u"O.Add(B)");
    Run(u"O2.Add(B)");
    Run(u"O.Free");
    EXPECT_TRUE(Alive(B));
    Run(u"O2.Free");
    EXPECT_FALSE(Alive(B));

    // A host object stays usable when an owning list that held it goes.
    auto* host = new Rtl::TStringList;
    Rtl::AddHostObject(host);
    PutObject(C, host);
    Run(u"O := TObjectList.Create");
    Run(u"O.Add(C)");
    Run(u"O.Free");
    EXPECT_EQ(Text(u"C.ClassName"), "TStringList");
    // The variable is emptied and the object withdrawn from the host objects before the delete, so
    // neither is left with the address of a freed object.
    ClearResultCache(C);
    Rtl::RemoveHostObject(host);
    delete host;
}

TEST_F(PointerListWrappers, AssigningAddressesIntoAnOwningListFreesOnlyLiveObjects)
{
    auto* live = new Rtl::TStringList;
    auto* dead = new Rtl::TStringList;
    // A valid address at which no object was ever created, unlike dead, which was one once.
    static char notAnObject;
    auto* plain = new Rtl::TList;
    plain->Add(live);
    plain->Add(dead);
    plain->Add(&notAnObject);
    // Deleting it only after it was added leaves a stale address in plain, which holds bare
    // pointers and takes no notice.
    delete dead;
    PutObject(P, plain);
    Run(u"O := TObjectList.Create");
    Run(u"O.Assign(P, 0, ObjNil)");
    // Only the living entry can be read as an object. The other two stay in the list, and reading
    // them gives a conversion error.
    EXPECT_EQ(Eval<Rtl::TObject*>(u"O[0]").Value, live);
    EXPECT_EQ(Eval<Rtl::TObject*>(u"O[1]").Status, eprConvertError) << "freed before it came in";
    EXPECT_EQ(Eval<Rtl::TObject*>(u"O[2]").Status, eprConvertError) << "no object lives there";
    // The search starts at 1 and so meets only the two entries without a living object; it passes
    // over both and finds nothing.
    EXPECT_EQ(Eval<int32_t>(u"O.FindInstanceOf(TObject, False, 1)").Value, -1);
    // Clearing must free live and leave the other two addresses alone: deleting either of them
    // would corrupt the heap.
    Run(u"O.Clear");
    EXPECT_FALSE(Rtl::TObject::IsAlive(live));
}

TEST_F(PointerListWrappers, FindInstanceOfSkipsNilAndDeadEntries)
{
    Run(u"O2 := TObjectList.Create(False)");
    Run(u"A := TStringList.Create");
    Run(u"M := TMemoryStream.Create");
    Run(u"O2.Add(A)");
    Run(u"O2.Add(M)");
    // The list holds a string list and a memory stream. With False a descendant matches too, so
    // TStream finds the memory stream at 1; with True only the exact class does, so TStream finds
    // nothing. A start of 5 lies past the end and answers -1 without an error.
    const struct {
        const char16_t* Call;
        int32_t Index;
    } cases[] = {
        {u"O2.FindInstanceOf(TStream, False, 0)", 1}, {u"O2.FindInstanceOf(TStream, True, 0)", -1},
        {u"O2.FindInstanceOf(TMemoryStream, True, 0)", 1}, {u"O2.FindInstanceOf(TStream, False, 5)", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval<int32_t>(c.Call).Value, c.Index) << U8(c.Call);
    // The nil entry in front moves the stream to 2, and the search has to step over it.
    Run(u"O2.Insert(0, ObjNil)");
    EXPECT_EQ(Eval<int32_t>(u"O2.FindInstanceOf(TStream, False, 0)").Value, 2);
    Run(u"M.Free");   // not owned: the script may free it; the entry stays, dead
    EXPECT_EQ(Eval<int32_t>(u"O2.FindInstanceOf(TStream, False, 0)").Value, -1);
}

TEST_F(PointerListWrappers, AddOnAnotherClassNamesTheBindingAndBothClasses)
{
    // From a script a value of another class fails its typed request first; here Self is a constant provider.
    auto* qualifier = static_cast<IdentReg::PRegistrationBaseRecord>(L.Cache.GetTObjectList(Rtl::TObjectList::StaticClass()));
    IdentReg::PRegistrationBaseRecord r = nullptr;
    // The lookup starts from the TObjectList record, so it finds that class's Add. It is asserted
    // because r is dereferenced on the next line.
    ASSERT_TRUE(L.Register.HashedFindDeep(qualifier, u"Add", IdentReg::TIdentifierRegister::IdentifierHash(u"Add"), r));
    const auto add = IdentReg::As<IdentReg::TProcedureContainerRecord>(r)->RecFirstProcedure->RecClass;
    Rtl::TStringList list;
    TBoxedValue self;
    SetLiveObject(self, &list);
    TBoxedValue nil;
    SetObject(nil, nullptr);
    CodeEval::TCodeElementServicesArray args{TArg(self, sOk, true).Provider.Query<ICodeElementServices>(),
                                             TArg(nil).Provider.Query<ICodeElementServices>()};
    // The call is bound by hand with a string list as the instance. Binding accepts it: the class
    // is checked when Ask evaluates the call, which is why only Ask stands inside the lambda.
    const IPtr<IValueProvider> call = add->CreateBound(nullptr, nullptr, args)->GetValueProvider(false, bxVariant);
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Ask<int32_t>(call); })),
              "TObjectListAddFunction: instance is of class \"TStringList\" instead of a subclass of \"TObjectList\"");
}

TEST_F(PointerListWrappers, StacksAndQueuesGiveBackInTheirOrderAndFreeNothing)
{
    MakeABC();
    Run(u"S := TObjectStack.Create");
    Run(u"Q := TObjectQueue.Create");
    // An empty stack already holds at least 0 entries; asking for 1 is the first count to fail.
    EXPECT_TRUE(Eval<bool>(u"S.AtLeast(0)").Value);
    EXPECT_FALSE(Eval<bool>(u"S.AtLeast(1)").Value);
    // Taking from an empty stack or queue reports index -1, the place before the first entry.
    EXPECT_EQ(Error(u"A := S.Pop"), "List index out of bounds (-1)");
    EXPECT_EQ(Error(u"A := Q.Peek"), "List index out of bounds (-1)");
    for (const char16_t* v : {u"A", u"B", u"C"}) {
        Run(u"S.Push(" + UnicodeString(v) + u")");
        Run(u"Q.Push(" + UnicodeString(v) + u")");
    }
    EXPECT_EQ(Eval<int32_t>(u"S.Count").Value, 3);
    // Peek leaves the entry in place, so the Pop after it must answer the same object. The stack
    // gives back C, B, A, and the queue below A, B, C.
    for (const TResultCache* expected : {&C, &B, &A}) {
        EXPECT_EQ(Eval<Rtl::TObject*>(u"S.Peek").Value, Object(*expected));
        EXPECT_EQ(Eval<Rtl::TObject*>(u"S.Pop").Value, Object(*expected));
    }
    for (const TResultCache* expected : {&A, &B, &C}) {
        EXPECT_EQ(Eval<Rtl::TObject*>(u"Q.Peek").Value, Object(*expected));
        EXPECT_EQ(Eval<Rtl::TObject*>(u"Q.Pop").Value, Object(*expected));
    }

    // An entry the script freed meanwhile comes back unusable; freeing the stack leaves the rest alive.
    Run(u"S.Push(B)");
    Run(u"S.Push(A)");
    Run(u"A.Free");
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Run(u"S.Pop.ToString"); })),
              "TObjectToStringFunction: could not acquire instance");
    EXPECT_EQ(TestSupport::LastCause(), "an object of a class the command cannot use, or one that was freed");
    Run(u"S.Free");
    EXPECT_TRUE(Alive(B));

    // R is declared as TOrderedList, whose own Push is abstract. The same variable later takes a
    // TStack, and the call then reaches that class's Push.
    Run(u"R := TOrderedList.Create");
    EXPECT_EQ(Error(u"R.Push(TList.ClassInfo)"), "Abstract Error");
    Run(u"R.Free");
    Run(u"R := TStack.Create");
    Run(u"R.Push(TList.ClassInfo)");
    Run(u"R.Push(TObject.ClassInfo)");
    EXPECT_EQ(Pointer(u"R.Pop"), &Rtl::TObject::ClassInfo);
    EXPECT_EQ(Text(u"R.ClassName"), "TStack");
}

}  // namespace
