// The rows of the lists: TList over untyped pointers, TObjectList over
// objects (its Items the default property, as TList's is), TOrderedList over
// pointers, and TObjectStack and TObjectQueue over objects. The object
// members share their calls with the pointer ones; an object answer carries
// the serial its list kept, so an entry whose object died reads as unusable.
#include "CodeUnits/PointerListWrappers.h"

#include "IdentReg/TypeIdentifierRegistration.h"
#include "Rtl/PointerLists.h"

namespace CodeUnits::UtilClassWrappers {

using namespace Utils;
using Rtl::TDirection;
using Rtl::TList;
using Rtl::TListEntry;
using Rtl::TObjectList;
using Rtl::TOrderedList;

namespace {

// Name is used twice, as the UTF-16 text of the type and pasted into R.Get##Name, so it must match
// a getter of the object passed as R. A misspelt name fails to compile once the lambda is
// instantiated.
#define UCW_CLASS_TYPE(Name, Class) \
    {u"" #Name, &Class::ClassInfo, [](auto& R) { return R.Get##Name(Class::StaticClass()); }}

// Includes TStack and TQueue, which have no callable members in the table below but appear there
// as qualifiers, and TObject, the result type of the object members.
constexpr TWrappedType PointerListTypes[] = {
    UCW_CLASS_TYPE(TList, Rtl::TList),
    UCW_CLASS_TYPE(TObjectList, Rtl::TObjectList),
    UCW_CLASS_TYPE(TOrderedList, Rtl::TOrderedList),
    UCW_CLASS_TYPE(TStack, Rtl::TStack),
    UCW_CLASS_TYPE(TObjectStack, Rtl::TObjectStack),
    UCW_CLASS_TYPE(TQueue, Rtl::TQueue),
    UCW_CLASS_TYPE(TObjectQueue, Rtl::TObjectQueue),
    UCW_CLASS_TYPE(TObject, Rtl::TObject),
};
#undef UCW_CLASS_TYPE

// ---- calls shared by the pointer and the object members ----------------------------------------

TList& List(TFrame& F) { return F.Self<TList>(); }
// Serves the object stacks and queues as well as TOrderedList, because their rows share the entry
// calls below. Self is the first parameter of each member, so the call's own arguments start at
// Rows[1].
TOrderedList& Ordered(TFrame& F) { return F.Self<TOrderedList>(); }
// A direction row: its low byte is the ordinal, any but 0 searching from the end.
TDirection Direction(TFrame& F, size_t Row) { return static_cast<TDirection>(F.Rows[Row].I32 & 0xFF); }

// Item row Row: an object row (Obj) or a pointer row.
template <bool Obj>
void* Item(TFrame& F, size_t Row)
{
    // Obj has to agree with the type the member row declares: true for a bxObject parameter, which
    // arrives in O, and false for a bxPointer one, which arrives in P. The compiler cannot check
    // that pairing, so a wrong flag in the table would read the wrong field.
    if constexpr (Obj) return F.Rows[Row].O;
    else return F.Rows[Row].P;
}
// An entry as the result: an object with the serial its list kept, or an address.
template <bool Obj>
void Answer(TFrame& F, const TListEntry& E)
{
    // Obj must match the result type in the member row here too: bxObject goes with O and a
    // serial, bxPointer with P alone.
    if constexpr (Obj) {
        // The list holds untyped addresses, so this cast is right only for lists whose entries are
        // TObject pointers; it does no run-time check.
        F.Result.O = static_cast<Rtl::TObject*>(E.Ptr);
        // The serial has to travel with the pointer, since the address alone cannot tell a live
        // object from one that died after it was listed.
        F.ResultSerial = E.Serial;
    } else {
        // A plain address has no lifetime to track, so ResultSerial is not set for pointer
        // members.
        F.Result.P = E.Ptr;
    }
}

// Object lists come through here as a TList reference too. A non-virtual member that TObjectList
// merely redeclares would not be called, so behaviour special to object lists has to be reached
// through TList's own members.
template <bool Obj> void AddCall(TFrame& F) { F.Result.I32 = List(F).Add(Item<Obj>(F, 1)); }
// Extract returns a bare pointer, so the braces build a TListEntry from it alone. Unlike First,
// Last and Items, no serial read from the list is passed on here.
template <bool Obj> void ExtractCall(TFrame& F) { Answer<Obj>(F, {List(F).Extract(Item<Obj>(F, 1))}); }
// Parameter order is fixed by the member rows: self in row 0, the item in row 1, the direction in
// row 2. The same layout holds for IndexOfItem and RemoveItem.
template <bool Obj> void ExtractItemCall(TFrame& F)
{
    // As with Extract, the entry is built from the returned pointer only. The direction decides
    // which end the search starts from, which matters when the same item is listed twice.
    Answer<Obj>(F, {List(F).ExtractItem(Item<Obj>(F, 1), Direction(F, 2))});
}
// Reads through Entry like the Items getter, so First on an empty list meets the same index
// handling as Items[0].
template <bool Obj> void FirstCall(TFrame& F) { Answer<Obj>(F, List(F).Entry(0)); }
// Uses LastEntry and not a plain pointer getter, because the object form needs the serial as well
// as the address.
template <bool Obj> void LastCall(TFrame& F) { Answer<Obj>(F, List(F).LastEntry()); }
// The comparison is left to the list; only the source of the searched address differs between the
// two forms. The answer is an Int32 for both, so Answer is not involved.
template <bool Obj> void IndexOfCall(TFrame& F) { F.Result.I32 = List(F).IndexOf(Item<Obj>(F, 1)); }
template <bool Obj> void IndexOfItemCall(TFrame& F)
{
    // A direction value of 256 has a zero low byte and therefore counts as 0, while 1 or 255
    // searches from the end.
    F.Result.I32 = List(F).IndexOfItem(Item<Obj>(F, 1), Direction(F, 2));
}
// Here the index is row 1 and the item row 2, while Add and Remove take the item in row 1. The
// parameter lists of the Insert rows must keep this order.
template <bool Obj> void InsertCall(TFrame& F) { List(F).Insert(F.Rows[1].I32, Item<Obj>(F, 2)); }
// The result is the Int32 that the list returns, not the removed item; Extract is the member that
// answers with the item.
template <bool Obj> void RemoveCall(TFrame& F) { F.Result.I32 = List(F).Remove(Item<Obj>(F, 1)); }
template <bool Obj> void RemoveItemCall(TFrame& F)
{
    F.Result.I32 = List(F).RemoveItem(Item<Obj>(F, 1), Direction(F, 2));
}
// Entry supplies address and serial together. The pointer form uses the same call and Answer drops
// the serial, so both Items getters treat a bad index alike.
template <bool Obj> void GetItemsCall(TFrame& F) { Answer<Obj>(F, List(F).Entry(F.Rows[1].I32)); }
// The new value is row 2, after the index. In the table each setter row has an empty name and
// stands directly after the property it belongs to, so the two must be moved together.
template <bool Obj> void SetItemsCall(TFrame& F) { List(F).Put(F.Rows[1].I32, Item<Obj>(F, 2)); }

// Stacks and queues of objects: the entry comes back with its serial.
void PushObjectCall(TFrame& F) { F.Result.O = static_cast<Rtl::TObject*>(Ordered(F).Push(F.Rows[1].O)); }
// PopEntry is used because the object answer needs the serial, and after the pop the list no
// longer holds the entry to ask. The pointer row of TOrderedList calls plain Pop instead.
void PopObjectCall(TFrame& F) { Answer<true>(F, Ordered(F).PopEntry()); }
// Same answer as PopObjectCall, but through PeekEntry. The stack and the queue share these
// functions: which end is read is decided by the object itself, not by the binding.
void PeekObjectCall(TFrame& F) { Answer<true>(F, Ordered(F).PeekEntry()); }

// A self row must be the first parameter of its member, because the calls read their arguments
// from Rows[1] onwards. The five self rows differ only in the class text they carry.
constexpr TParameterInfo SelfList = SelfRow(bxObject, u"TList");
constexpr TParameterInfo SelfObjectList = SelfRow(bxObject, u"TObjectList");
constexpr TParameterInfo SelfOrdered = SelfRow(bxObject, u"TOrderedList");
constexpr TParameterInfo SelfStack = SelfRow(bxObject, u"TObjectStack");
constexpr TParameterInfo SelfQueue = SelfRow(bxObject, u"TObjectQueue");
// Shared by Delete, Insert and both Items properties. Its position varies only relative to the
// other arguments: in all of them it is row 1, directly after self.
constexpr TParameterInfo IndexRow = In(u"Index", bxInt32, u"Integer");
constexpr TParameterInfo PointerItem = In(u"Item", bxPointer, u"Pointer");
// Declared as a 32-bit integer although the type text names an enumeration, which is why Direction
// reads I32 and masks it.
constexpr TParameterInfo PointerDirection = In(u"Direction", bxInt32, u"TDirection");
constexpr TParameterInfo ObjectItem = In(u"Item", bxObject, u"TObject");
// Differs from ObjectItem only in the parameter name, as ObjectADirection does from
// ObjectDirection. Merging them would change the parameter names that the member rows carry.
constexpr TParameterInfo AObject = In(u"AObject", bxObject, u"TObject");
// The type text differs from the one used for the pointer members, but the value is read by the
// same Direction helper, so both spellings share one encoding.
constexpr TParameterInfo ObjectDirection = In(u"Direction", bxInt32, u"TListTDirection");
constexpr TParameterInfo ObjectADirection = In(u"ADirection", bxInt32, u"TListTDirection");
// Used by the Capacity and Count setters. The Items setters build their own Value row, since
// theirs is a pointer or an object.
constexpr TParameterInfo IntegerValue = In(u"Value", bxInt32, u"Integer");

// kind            name          binding class                     result     type   result type
constexpr TMemberRow PointerListMembers[] = {
    {mkObjectFunction, u"Add", u"TListAddFunction", bxInt32, u"TList", {}, {SelfList, PointerItem}, AddCall<false>},
    {mkObjectProcedure, u"Clear", u"TListClearProcedure", bxNoValue, u"TList", {}, {SelfList},
     [](TFrame& F) { List(F).Clear(); }},
    {mkObjectProcedure, u"Delete", u"TListDeleteProcedure", bxNoValue, u"TList", {}, {SelfList, IndexRow},
     [](TFrame& F) { List(F).Delete(F.Rows[1].I32); }},
    {mkObjectProcedure, u"Exchange", u"TListExchangeProcedure", bxNoValue, u"TList", {},
     {SelfList, In(u"Index1", bxInt32, u"Integer"), In(u"Index2", bxInt32, u"Integer")},
     [](TFrame& F) { List(F).Exchange(F.Rows[1].I32, F.Rows[2].I32); }},
    {mkObjectFunction, u"Expand", u"TListExpandFunction", bxObject, u"TList", u"TList", {SelfList},
     [](TFrame& F) { F.Result.O = List(F).Expand(); }},
    {mkObjectFunction, u"Extract", u"TListExtractFunction", bxPointer, u"TList", {}, {SelfList, PointerItem},
     ExtractCall<false>},
    {mkObjectFunction, u"ExtractItem", u"TListExtractItemFunction", bxPointer, u"TList", {},
     {SelfList, PointerItem, PointerDirection}, ExtractItemCall<false>},
    {mkObjectFunction, u"First", u"TListFirstFunction", bxPointer, u"TList", {}, {SelfList}, FirstCall<false>},
    {mkObjectFunction, u"IndexOf", u"TListIndexOfFunction", bxInt32, u"TList", {}, {SelfList, PointerItem},
     IndexOfCall<false>},
    {mkObjectFunction, u"IndexOfItem", u"TListIndexOfItemFunction", bxInt32, u"TList", {},
     {SelfList, PointerItem, PointerDirection}, IndexOfItemCall<false>},
    {mkObjectProcedure, u"Insert", u"TListInsertProcedure", bxNoValue, u"TList", {}, {SelfList, IndexRow, PointerItem},
     InsertCall<false>},
    {mkObjectFunction, u"Last", u"TListLastFunction", bxPointer, u"TList", {}, {SelfList}, LastCall<false>},
    {mkObjectProcedure, u"Move", u"TListMoveProcedure", bxNoValue, u"TList", {},
     {SelfList, In(u"CurIndex", bxInt32, u"Integer"), In(u"NewIndex", bxInt32, u"Integer")},
     [](TFrame& F) { List(F).Move(F.Rows[1].I32, F.Rows[2].I32); }},
    {mkObjectFunction, u"Remove", u"TListRemoveFunction", bxInt32, u"TList", {}, {SelfList, PointerItem},
     RemoveCall<false>},
    {mkObjectFunction, u"RemoveItem", u"TListRemoveItemFunction", bxInt32, u"TList", {},
     {SelfList, PointerItem, PointerDirection}, RemoveItemCall<false>},
    {mkObjectProcedure, u"Pack", u"TListPackProcedure", bxNoValue, u"TList", {}, {SelfList},
     [](TFrame& F) { List(F).Pack(); }},
    {mkObjectProcedure, u"Assign", u"TListAssignProcedure", bxNoValue, u"TList", {},
     {SelfList, In(u"ListA", bxObject, u"TList"), In(u"AOperator", bxInt32, u"TListAssignOp"),
      In(u"ListB", bxObject, u"TList")},
     [](TFrame& F) {
         // The operator is cut to its low byte before the cast, as directions are: 0x101 is taken
         // as 1. The casts to TList do no run-time check, so they depend on the arguments matching
         // the TList type the rows declare.
         List(F).Assign(static_cast<TList*>(F.Rows[1].O), static_cast<Rtl::TListAssignOp>(F.Rows[2].I32 & 0xFF),
                        static_cast<TList*>(F.Rows[3].O));
     }},
    {mkObjectProperty, u"Capacity", u"TListGetCapacityFunction", bxInt32, u"TList", {}, {SelfList},
     [](TFrame& F) { F.Result.I32 = List(F).Capacity(); }},
    {mkSetter, {}, u"TListSetCapacityProcedure", bxNoValue, u"TList", {}, {SelfList, IntegerValue},
     [](TFrame& F) { List(F).SetCapacity(F.Rows[1].I32); }},
    {mkObjectProperty, u"Count", u"TListGetCountFunction", bxInt32, u"TList", {}, {SelfList},
     [](TFrame& F) { F.Result.I32 = List(F).Count(); }},
    {mkSetter, {}, u"TListSetCountProcedure", bxNoValue, u"TList", {}, {SelfList, IntegerValue},
     [](TFrame& F) { List(F).SetCount(F.Rows[1].I32); }},
    {mkObjectProperty, u"Items", u"TListGetItemsFunction", bxPointer, u"TList", {}, {SelfList, IndexRow},
     GetItemsCall<false>, true},
    {mkSetter, {}, u"TListSetItemsProcedure", bxNoValue, u"TList", {},
     {SelfList, IndexRow, In(u"Value", bxPointer, u"Pointer")}, SetItemsCall<false>},

    {mkConstructor, u"Create", u"TObjectListCreateFunction", bxObject, u"TObjectList", {},
     {SelfRow(bxClass, u"TObjectList")}, [](TFrame& F) { F.Result.O = F.Construct<>(); }},
    {mkConstructor, u"Create", u"TObjectListCreateFunction01", bxObject, u"TObjectList", {},
     {SelfRow(bxClass, u"TObjectList"), In(u"AOwnsObjects", bxBoolean, u"Boolean")},
     [](TFrame& F) { F.Result.O = F.Construct<bool>(F.Rows[1].B); }},
    {mkObjectFunction, u"Add", u"TObjectListAddFunction", bxInt32, u"TObjectList", {}, {SelfObjectList, AObject},
     AddCall<true>},
    {mkObjectFunction, u"Extract", u"TObjectListExtractFunction", bxObject, u"TObjectList", u"TObject",
     {SelfObjectList, ObjectItem}, ExtractCall<true>},
    {mkObjectFunction, u"ExtractItem", u"TObjectListExtractItemFunction", bxObject, u"TObjectList", u"TObject",
     {SelfObjectList, ObjectItem, ObjectDirection}, ExtractItemCall<true>},
    {mkObjectFunction, u"Remove", u"TObjectListRemoveFunction", bxInt32, u"TObjectList", {}, {SelfObjectList, AObject},
     RemoveCall<true>},
    {mkObjectFunction, u"RemoveItem", u"TObjectListRemoveItemFunction", bxInt32, u"TObjectList", {},
     {SelfObjectList, AObject, ObjectADirection}, RemoveItemCall<true>},
    {mkObjectFunction, u"IndexOf", u"TObjectListIndexOfFunction", bxInt32, u"TObjectList", {},
     {SelfObjectList, AObject}, IndexOfCall<true>},
    {mkObjectFunction, u"IndexOfItem", u"TObjectListIndexOfItemFunction", bxInt32, u"TObjectList", {},
     {SelfObjectList, AObject, ObjectADirection}, IndexOfItemCall<true>},
    {mkObjectFunction, u"FindInstanceOf", u"TObjectListFindInstanceOfFunction", bxInt32, u"TObjectList", {},
     {SelfObjectList, In(u"AClass", bxClass, u"TClass"), In(u"AExact", bxBoolean, u"Boolean"),
      In(u"AStartAt", bxInt32, u"Integer")},
     [](TFrame& F) {
         // Goes through Self<TObjectList> because this call belongs to the object list and not to
         // TList. The rows are read as class, exact flag and start index, each from the field of
         // its declared type: K, B and I32.
         F.Result.I32 = F.Self<TObjectList>().FindInstanceOf(F.Rows[1].K, F.Rows[2].B, F.Rows[3].I32);
     }},
    {mkObjectProcedure, u"Insert", u"TObjectListInsertProcedure", bxNoValue, u"TObjectList", {},
     {SelfObjectList, IndexRow, AObject}, InsertCall<true>},
    {mkObjectFunction, u"First", u"TObjectListFirstFunction", bxObject, u"TObjectList", u"TObject", {SelfObjectList},
     FirstCall<true>},
    {mkObjectFunction, u"Last", u"TObjectListLastFunction", bxObject, u"TObjectList", u"TObject", {SelfObjectList},
     LastCall<true>},
    {mkObjectProperty, u"OwnsObjects", u"TObjectListGetOwnsObjectsFunction", bxBoolean, u"TObjectList", {},
     {SelfObjectList}, [](TFrame& F) { F.Result.B = F.Self<TObjectList>().OwnsObjects(); }},
    {mkSetter, {}, u"TObjectListSetOwnsObjectsProcedure", bxNoValue, u"TObjectList", {},
     {SelfObjectList, In(u"Value", bxBoolean, u"Boolean")},
     [](TFrame& F) { F.Self<TObjectList>().SetOwnsObjects(F.Rows[1].B); }},
    {mkObjectProperty, u"Items", u"TObjectListGetItemsFunction", bxObject, u"TObjectList", u"TObject",
     {SelfObjectList, IndexRow}, GetItemsCall<true>, true},
    {mkSetter, {}, u"TObjectListSetItemsProcedure", bxNoValue, u"TObjectList", {},
     {SelfObjectList, IndexRow, In(u"Value", bxObject, u"TObject")}, SetItemsCall<true>},

    {mkConstructor, u"Create", u"TOrderedListCreateFunction", bxObject, u"TOrderedList", {},
     {SelfRow(bxClass, u"TOrderedList")}, [](TFrame& F) { F.Result.O = F.Construct<>(); }},
    {mkObjectFunction, u"Count", u"TOrderedListCountFunction", bxInt32, u"TOrderedList", {}, {SelfOrdered},
     [](TFrame& F) { F.Result.I32 = Ordered(F).Count(); }},
    {mkObjectFunction, u"AtLeast", u"TOrderedListAtLeastFunction", bxBoolean, u"TOrderedList", {},
     {SelfOrdered, In(u"ACount", bxInt32, u"Integer")},
     [](TFrame& F) { F.Result.B = Ordered(F).AtLeast(F.Rows[1].I32); }},
    {mkObjectFunction, u"Push", u"TOrderedListPushFunction", bxPointer, u"TOrderedList", {},
     {SelfOrdered, In(u"AItem", bxPointer, u"Pointer")}, [](TFrame& F) { F.Result.P = Ordered(F).Push(F.Rows[1].P); }},
    {mkObjectFunction, u"Pop", u"TOrderedListPopFunction", bxPointer, u"TOrderedList", {}, {SelfOrdered},
     [](TFrame& F) { F.Result.P = Ordered(F).Pop(); }},
    {mkObjectFunction, u"Peek", u"TOrderedListPeekFunction", bxPointer, u"TOrderedList", {}, {SelfOrdered},
     [](TFrame& F) { F.Result.P = Ordered(F).Peek(); }},

    {mkQualifier, {}, {}, bxNoValue, u"TStack", {}, {}, nullptr},
    {mkObjectFunction, u"Push", u"TObjectStackPushFunction", bxObject, u"TObjectStack", u"TObject",
     {SelfStack, AObject}, PushObjectCall},
    {mkObjectFunction, u"Pop", u"TObjectStackPopFunction", bxObject, u"TObjectStack", u"TObject", {SelfStack},
     PopObjectCall},
    {mkObjectFunction, u"Peek", u"TObjectStackPeekFunction", bxObject, u"TObjectStack", u"TObject", {SelfStack},
     PeekObjectCall},
    {mkQualifier, {}, {}, bxNoValue, u"TQueue", {}, {}, nullptr},
    {mkObjectFunction, u"Push", u"TObjectQueuePushFunction", bxObject, u"TObjectQueue", u"TObject",
     {SelfQueue, AObject}, PushObjectCall},
    {mkObjectFunction, u"Pop", u"TObjectQueuePopFunction", bxObject, u"TObjectQueue", u"TObject", {SelfQueue},
     PopObjectCall},
    {mkObjectFunction, u"Peek", u"TObjectQueuePeekFunction", bxObject, u"TObjectQueue", u"TObject", {SelfQueue},
     PeekObjectCall},
};

// Ties the types to the members that name them as text. The two qualifier rows for TStack and
// TQueue have a null call, so code that walks the members must look at the kind before calling.
constexpr TUnitTables PointerListUnit{PointerListTypes, PointerListMembers};

}  // namespace

// The member count is taken from the array at compile time, so added rows need no change here. A
// const object at namespace scope would normally be private to its source file; the extern
// declaration in the included header gives this one external linkage.
const TUnitPart PointerListPart = PartOf<PointerListUnit, std::size(PointerListMembers)>;

}  // namespace CodeUnits::UtilClassWrappers
