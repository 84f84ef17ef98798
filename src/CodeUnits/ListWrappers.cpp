// The number lists and their bindings: one macro writes a class's seventeen
// kernel rows (fifteen members, two of them properties with setters), so
// the two classes differ only in their names and element kind.
#include "CodeUnits/ListWrappers.h"

#include <algorithm>
#include <cmath>

#include "CodeUnits/UtilClassWrappers.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Rtl/Collections.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"
#include "Rtl/PointerLists.h"
#include "Rtl/StringList.h"
#include "Rtl/Strings.h"

namespace CodeUnits {

namespace ListWrappers {

namespace {

// Accepts 0 up to Size - 1. With three elements, 0 to 2 pass and 3 raises; on an empty list
// nothing passes, which is how First (index 0) and Last (index -1) come to raise there. Callers
// run it before they touch the vector, so a refused call leaves the list unchanged.
void CheckIndex(int64_t Index, size_t Size)
{
    // Index is made unsigned only after negatives are excluded, so that it can be compared with
    // Size without mixing signs. The exception gets the original signed value.
    if (Index < 0 || static_cast<uint64_t>(Index) >= Size) Rtl::RaiseIndexOutOfRange(Index, static_cast<int64_t>(Size));
}

// Numeric equality; an ordered comparison with NaN is an invalid operation.
bool Equal(double A, double B)
{
    // NaN is neither less nor greater than anything, so without this test the line below would
    // call it equal to every number. A search raises as soon as it compares a NaN, whether it is
    // the value sought or an element met before a match. On an empty list nothing is compared, and
    // a search for NaN answers -1.
    if (std::isnan(A) || std::isnan(B)) Rtl::Raise<Rtl::EInvalidOp>(Rtl::SInvalidOp);
    // Equal means neither below nor above: -0.0 and 0.0 pass both tests and match, while 1.5 and
    // 2.0 fail the first. There is no tolerance for rounding.
    return !(A < B) && !(A > B);
}
// Keeps integers out of the double overload, where large neighbours such as 2^53 and 2^53 + 1
// would round to the same number and match.
bool Equal(int64_t A, int64_t B) noexcept { return A == B; }

// One more element on a list of Size, refused as TList refuses growing past its limit.
void CheckRoomForOne(size_t Size)
{
    // Size is the count before the addition, so a list one short of the limit may still grow and a
    // list at the limit may not. The message names the limit plus one, the count the addition
    // would have needed.
    if (Size >= static_cast<size_t>(Rtl::MaxPointerListSize))
        Rtl::Raise<Rtl::EListError>(Rtl::Format(Rtl::SListCapacityError, {Rtl::MaxPointerListSize + 1}));
}

}  // namespace

// Appends Value and answers its index: the first element added gets 0, and a list of three answers
// 3.
template <class T>
int32_t TNumberList<T>::Add(T Value)
{
    // Comes before push_back so that a refusal neither allocates nor changes the list.
    CheckRoomForOne(FItems.size());
    FItems.push_back(Value);
    return Count() - 1;
}

template <class T>
void TNumberList<T>::Insert(int32_t Index, T Value)
{
    // CheckIndex does not fit here, since an index equal to the count is allowed and appends. With
    // three elements, 0 to 3 pass and 4 raises. This test also runs before the room check, so a
    // bad index on a full list is reported as a bad index.
    if (Index < 0 || Index > Count()) Rtl::RaiseIndexOutOfRange(Index, Count());
    CheckRoomForOne(FItems.size());
    FItems.insert(FItems.begin() + Index, Value);
}

// Scans from the front, so with duplicates the lowest index wins. Remove and Extract rely on this,
// and on -1 for a value that is not there. The cost grows with the length of the list.
template <class T>
int32_t TNumberList<T>::IndexOf(T Value) const
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (Equal(FItems[i], Value)) return static_cast<int32_t>(i);
    return -1;
}

// Answers the index the element had before it was removed, or -1 with the list unchanged. One call
// takes out one element: Remove(5) on 5, 7, 5 answers 0 and leaves 7, 5.
template <class T>
int32_t TNumberList<T>::Remove(T Value)
{
    const int32_t i = IndexOf(Value);
    if (i >= 0) FItems.erase(FItems.begin() + i);
    return i;
}

template <class T>
void TNumberList<T>::Delete(int32_t Index)
{
    CheckIndex(Index, FItems.size());
    FItems.erase(FItems.begin() + Index);
}

// The parameter Count hides the method of the same name, hence this->Count() for the list's size.
// With five elements, index 3 and count 2 end at 5 and pass, while count 3 would end at 6 and
// raises. A count of 0 is valid even at index 5 and removes nothing.
template <class T>
void TNumberList<T>::DeleteRange(int32_t Index, int32_t Count)
{
    // The end in 64 bits: Index + Count must not wrap past the check.
    if (Index < 0 || Count < 0 || int64_t{Index} + Count > this->Count()) Rtl::RaiseRangeOutOfRange(Index, Count, this->Count());
    // The end iterator is one past the last element removed. It is built in two steps from
    // begin(), so the two 32-bit numbers are never added to each other.
    FItems.erase(FItems.begin() + Index, FItems.begin() + Index + Count);
}

template <class T>
T TNumberList<T>::Extract(T Value)
{
    const int32_t i = IndexOf(Value);
    // A zero answer is ambiguous, because a zero that was found and removed looks the same. A
    // caller who must tell them apart can ask IndexOf first or compare the counts.
    if (i < 0) return T{};
    // Copied before the erase, which moves later elements into this place. The answer is the
    // stored element and not the argument: if the list holds -0.0, Extract(0.0) answers -0.0.
    const T found = FItems[static_cast<size_t>(i)];
    FItems.erase(FItems.begin() + i);
    return found;
}

// Both indexes are checked before the swap, so one bad index changes nothing. Two equal indexes
// leave the list as it was.
template <class T>
void TNumberList<T>::Exchange(int32_t Index1, int32_t Index2)
{
    CheckIndex(Index1, FItems.size());
    CheckIndex(Index2, FItems.size());
    std::swap(FItems[static_cast<size_t>(Index1)], FItems[static_cast<size_t>(Index2)]);
}

// NewIndex is where the element stands afterwards, and the elements between the two places shift
// by one to close the gap. Both indexes must name existing elements, so the count itself is not a
// valid target, unlike in Insert.
template <class T>
void TNumberList<T>::Move(int32_t CurIndex, int32_t NewIndex)
{
    CheckIndex(CurIndex, FItems.size());
    CheckIndex(NewIndex, FItems.size());
    const auto from = FItems.begin() + CurIndex, to = FItems.begin() + NewIndex;
    // Rotates only the stretch between the two places. On 10, 20, 30, 40, Move(1, 3) turns 20, 30,
    // 40 into 30, 40, 20 and gives 10, 30, 40, 20. The branch below does the reverse: Move(3, 1)
    // on the first list gives 10, 40, 20, 30. Equal indexes take neither branch.
    if (CurIndex < NewIndex) std::rotate(from, from + 1, to + 1);
    else if (NewIndex < CurIndex) std::rotate(to, from, from + 1);
}

// Swaps the elements into an empty temporary, which frees them at the end of the statement; the
// vector's own clear() would keep the capacity.
template <class T>
void TNumberList<T>::Clear() noexcept
{
    std::vector<T>().swap(FItems);   // the storage goes too
}

template <class T>
void TNumberList<T>::SetCount(int32_t Value)
{
    // Must precede the conversion to size_t below, where -1 would become an enormous size.
    if (Value < 0)
        Rtl::RaiseWithCause<Rtl::EArgumentOutOfRangeException>(u"count " + Rtl::IntToStr(Value), Rtl::SArgumentOutOfRange);
    // The limit itself is still allowed, and the test comes before resize so that a refused count
    // allocates nothing.
    if (Value > Rtl::MaxPointerListSize) Rtl::Raise<Rtl::EListError>(Rtl::Format(Rtl::SListCountError, {Value}));
    // Elements below the new count keep their values. A count of 0 empties the list but, unlike
    // Clear, keeps its storage.
    FItems.resize(static_cast<size_t>(Value), T{});
}

// Answers a copy, so changing the result does not change the list. First and Last come through
// here and share its check.
template <class T>
T TNumberList<T>::Item(int32_t Index) const
{
    CheckIndex(Index, FItems.size());
    return FItems[static_cast<size_t>(Index)];
}

// Replaces an existing element and never grows the list; an index equal to the count raises.
template <class T>
void TNumberList<T>::SetItem(int32_t Index, T Value)
{
    CheckIndex(Index, FItems.size());
    FItems[static_cast<size_t>(Index)] = Value;
}

// The method bodies exist only in this source file, and the header declares these two
// instantiations extern. A list of another element type needs its own pair of lines, here and in
// the header, or its users will not link.
template class TNumberList<double>;
template class TNumberList<int64_t>;

using namespace Utils;
using namespace UtilClassWrappers;

// Shared by Insert, Delete and both Items rows. DeleteRange declares its own row because its
// parameter is called AIndex.
constexpr TParameterInfo Index = In(u"Index", bxInt32, u"Integer");

//                    name             class                   qualifier
constexpr TWrappedType Types[] = {
    {u"TExtendedList", &TExtendedList::ClassInfo, [](auto& R) { return R.GetTExtendedList(TExtendedList::StaticClass()); }},
    {u"TInt64List",    &TInt64List::ClassInfo,    [](auto& R) { return R.GetTInt64List(TInt64List::StaticClass()); }},
};

// The rows of list class L with elements of kind Kind, row type Type, in the frame's slot Slot.
#define NUMBER_LIST_ROWS(L, Kind, Type, Slot)                                                                          \
    {mkObjectFunction, u"Add", u"" #L "AddFunction", bxInt32, u"" #L, {},                                               \
     {SelfRow(bxObject, u"" #L), In(u"Value", Kind, Type)},                                                            \
     [](TFrame& F) { F.Result.I32 = F.Self<L>().Add(Input(F.Rows[1], &TValue::Slot)); }},                                               \
    {mkObjectProcedure, u"Insert", u"" #L "InsertProcedure", bxNoValue, u"" #L, {},                                    \
     {SelfRow(bxObject, u"" #L), Index, In(u"Value", Kind, Type)},                                                     \
     [](TFrame& F) { F.Self<L>().Insert(F.Rows[1].I32, Input(F.Rows[2], &TValue::Slot)); }},                                            \
    {mkObjectFunction, u"Remove", u"" #L "RemoveFunction", bxInt32, u"" #L, {},                                         \
     {SelfRow(bxObject, u"" #L), In(u"Value", Kind, Type)},                                                            \
     [](TFrame& F) { F.Result.I32 = F.Self<L>().Remove(Input(F.Rows[1], &TValue::Slot)); }},                                            \
    {mkObjectProcedure, u"Delete", u"" #L "DeleteProcedure", bxNoValue, u"" #L, {}, {SelfRow(bxObject, u"" #L), Index}, \
     [](TFrame& F) { F.Self<L>().Delete(F.Rows[1].I32); }},                                                            \
    {mkObjectProcedure, u"DeleteRange", u"" #L "DeleteRangeProcedure", bxNoValue, u"" #L, {},                          \
     {SelfRow(bxObject, u"" #L), In(u"AIndex", bxInt32, u"Integer"), In(u"ACount", bxInt32, u"Integer")},              \
     [](TFrame& F) { F.Self<L>().DeleteRange(F.Rows[1].I32, F.Rows[2].I32); }},                                        \
    {mkObjectFunction, u"Extract", u"" #L "ExtractFunction", Kind, u"" #L, {},                                          \
     {SelfRow(bxObject, u"" #L), In(u"Value", Kind, Type)},                                                            \
     [](TFrame& F) { F.Result.Slot = F.Self<L>().Extract(Input(F.Rows[1], &TValue::Slot)); }},                                          \
    {mkObjectProcedure, u"Exchange", u"" #L "ExchangeProcedure", bxNoValue, u"" #L, {},                                \
     {SelfRow(bxObject, u"" #L), In(u"Index1", bxInt32, u"Integer"), In(u"Index2", bxInt32, u"Integer")},              \
     [](TFrame& F) { F.Self<L>().Exchange(F.Rows[1].I32, F.Rows[2].I32); }},                                           \
    {mkObjectProcedure, u"Move", u"" #L "MoveProcedure", bxNoValue, u"" #L, {},                                        \
     {SelfRow(bxObject, u"" #L), In(u"CurIndex", bxInt32, u"Integer"), In(u"NewIndex", bxInt32, u"Integer")},          \
     [](TFrame& F) { F.Self<L>().Move(F.Rows[1].I32, F.Rows[2].I32); }},                                               \
    {mkObjectFunction, u"First", u"" #L "FirstFunction", Kind, u"" #L, {}, {SelfRow(bxObject, u"" #L)},                 \
     [](TFrame& F) { F.Result.Slot = F.Self<L>().First(); }},                                                          \
    {mkObjectFunction, u"Last", u"" #L "LastFunction", Kind, u"" #L, {}, {SelfRow(bxObject, u"" #L)},                   \
     [](TFrame& F) { F.Result.Slot = F.Self<L>().Last(); }},                                                           \
    {mkObjectProcedure, u"Clear", u"" #L "ClearProcedure", bxNoValue, u"" #L, {}, {SelfRow(bxObject, u"" #L)},          \
     [](TFrame& F) { F.Self<L>().Clear(); }},                                                                          \
    {mkObjectFunction, u"IndexOf", u"" #L "IndexOfFunction", bxInt32, u"" #L, {},                                       \
     {SelfRow(bxObject, u"" #L), In(u"Value", Kind, Type)},                                                            \
     [](TFrame& F) { F.Result.I32 = F.Self<L>().IndexOf(Input(F.Rows[1], &TValue::Slot)); }},                                           \
    {mkObjectProperty, u"Count", u"" #L "GetCountFunction", bxInt32, u"" #L, {}, {SelfRow(bxObject, u"" #L)},           \
     [](TFrame& F) { F.Result.I32 = F.Self<L>().Count(); }},                                                           \
    {mkSetter, {}, u"" #L "SetCountProcedure", bxNoValue, u"" #L, {},                                                   \
     {SelfRow(bxObject, u"" #L), In(u"Value", bxInt32, u"Integer")},                                                   \
     [](TFrame& F) { F.Self<L>().SetCount(F.Rows[1].I32); }},                                                          \
    {mkObjectProperty, u"Items", u"" #L "GetItemsFunction", Kind, u"" #L, {}, {SelfRow(bxObject, u"" #L), Index},       \
     [](TFrame& F) { F.Result.Slot = F.Self<L>().Item(F.Rows[1].I32); }, true},                                        \
    {mkSetter, {}, u"" #L "SetItemsProcedure", bxNoValue, u"" #L, {},                                                   \
     {SelfRow(bxObject, u"" #L), Index, In(u"Value", Kind, Type)},                                                     \
     [](TFrame& F) { F.Self<L>().SetItem(F.Rows[1].I32, Input(F.Rows[2], &TValue::Slot)); }},                                           \
    {mkConstructor, u"Create", u"" #L "CreateFunction", bxObject, u"" #L, {}, {SelfRow(bxClass, u"" #L)},               \
     [](TFrame& F) { F.Result.O = F.Construct<>(); }}

// Each use of the macro expands to seventeen rows, thirty-four together, of which thirty carry a
// name and four are setters. Kind and Slot have to agree: bxExtended goes with the frame field E
// and bxInt64 with I64, and the same field carries both the element arguments and the element
// results. The order of the two uses is also the order of the names that TRegInfo describes.
constexpr TMemberRow Members[] = {
    NUMBER_LIST_ROWS(TExtendedList, bxExtended, u"Extended", E),
    NUMBER_LIST_ROWS(TInt64List, bxInt64, u"Int64", I64),
};
#undef NUMBER_LIST_ROWS

constexpr TUnitTables Unit{Types, Members};

}  // namespace ListWrappers

// Replaces whatever RegInfo held, so calling it twice does not double the names.
void FillListWrappersRegInfo(ListWrappers::TRegInfo& RegInfo)
{
    // The kernel fills its own TRegInfo, a different type from this unit's, so a local one takes
    // the names and hands them over by move.
    UtilClassWrappers::TRegInfo names;
    UtilClassWrappers::FillNames(names, UtilClassWrappers::TableOf<ListWrappers::Unit>());
    RegInfo.Names = std::move(names.Names);
}

// Expects RegInfo as FillListWrappersRegInfo left it: the names and the rows registered here both
// come from the same Unit table.
void RegisterListWrappers(IdentReg::TIdentifierRegister& Register,
                          IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                          const ListWrappers::TRegInfo& RegInfo)
{
    using namespace ListWrappers;
    // RegInfo is const and of this unit's type, so its names are copied into a temporary kernel
    // TRegInfo that lives until this call returns.
    UtilClassWrappers::RegisterRows(Register, Registration, UtilClassWrappers::TRegInfo{RegInfo.Names}, 0, UtilClassWrappers::TableOf<Unit>());
}

}  // namespace CodeUnits
