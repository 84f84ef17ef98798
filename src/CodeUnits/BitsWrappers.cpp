// The rows of TBits and TInterfaceList. Bits and Items are the default
// properties; First, Last and Items answer a counted reference, and the
// list takes its own reference to what it stores.
#include "CodeUnits/BitsWrappers.h"

#include "IdentReg/HostTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Rtl/Bits.h"
#include "Rtl/InterfaceList.h"

namespace CodeUnits::UtilClassWrappers {

using namespace Utils;
using Rtl::TBits;
using Rtl::TInterfaceList;

namespace {

// Builds one type row from a script name and its class. Stringizing gives a narrow literal, and
// the empty u"" in front makes the joined literal char16_t. Token pasting forms the getter name,
// so UCW_CLASS_TYPE(TBits, Rtl::TBits) yields the name u"TBits" and a call of GetTBits with the
// class reference of Rtl::TBits. Name must therefore match an existing getter, or the row does not
// compile.
#define UCW_CLASS_TYPE(Name, Class) \
    {u"" #Name, &Class::ClassInfo, [](auto& R) { return R.Get##Name(Class::StaticClass()); }}

// The types that the member rows below refer to by name, so the spellings must agree. IInterface
// is written out because it has no class behind it: its class info is null and its getter takes
// type info instead of a class reference.
constexpr TWrappedType BitsTypes[] = {
    UCW_CLASS_TYPE(TBits, Rtl::TBits),
    UCW_CLASS_TYPE(TInterfaceList, Rtl::TInterfaceList),
    {u"IInterface", nullptr, [](auto& R) { return R.GetIInterface(&IdentReg::TypeInfoIInterface); }},
};
#undef UCW_CLASS_TYPE

// Gives the live instance, so a setter row changes the script's own object. The constructor rows
// call Construct instead, since their row 0 holds a class and not an object.
TBits& Bits(TFrame& F) { return F.Self<TBits>(); }
TInterfaceList& List(TFrame& F) { return F.Self<TInterfaceList>(); }
// Hands out the raw pointer without adding a reference; the row keeps its own, so the pointer must
// not outlive the frame's rows. Row counts the self row as 0: Add passes 1, while Insert passes 2
// because the index comes first.
Rtl::IInterface* Item(TFrame& F, size_t Row) { return F.Rows[Row].Intf.get(); }

// Row 0 of the instance members, which puts the first script argument at Rows[1]. Setting Bits[5]
// to True arrives as Rows[1].I32 = 5 and Rows[2].B = true.
constexpr TParameterInfo SelfBits = SelfRow(bxObject, u"TBits");
constexpr TParameterInfo SelfList = SelfRow(bxObject, u"TInterfaceList");
// The box kind decides which field a lambda may read: bxInt32 goes with I32. A change of kind here
// needs the same change in each lambda that reads the row. The index is passed on as it comes,
// negative values included.
constexpr TParameterInfo IndexRow = In(u"Index", bxInt32, u"Integer");
// Pairs with Item, which reads Intf. The setter of Items declares its own row because its
// parameter is named Value.
constexpr TParameterInfo ItemRow = In(u"Item", bxInterface, u"IInterface");
// Shared by the setters of Size, Capacity and Count. Those of Bits and Items also name their
// parameter Value but need another type, so they spell the row out.
constexpr TParameterInfo IntegerValue = In(u"Value", bxInt32, u"Integer");

// kind            name       binding class                 result    type   result type
constexpr TMemberRow BitsMembers[] = {
    {mkConstructor, u"Create", u"TBitsCreateFunction", bxObject, u"TBits", {}, {SelfRow(bxClass, u"TBits")},
     [](TFrame& F) { F.Result.O = F.Construct<>(); }},
    {mkObjectFunction, u"OpenBit", u"TBitsOpenBitFunction", bxInt32, u"TBits", {}, {SelfBits},
     [](TFrame& F) { F.Result.I32 = Bits(F).OpenBit(); }},
    {mkObjectProperty, u"Bits", u"TBitsGetBitsFunction", bxBoolean, u"TBits", {}, {SelfBits, IndexRow},
     [](TFrame& F) { F.Result.B = Bits(F).Bits(F.Rows[1].I32); }, true},
    {mkSetter, {}, u"TBitsSetBitsProcedure", bxNoValue, u"TBits", {},
     {SelfBits, IndexRow, In(u"Value", bxBoolean, u"Boolean")},
     [](TFrame& F) { Bits(F).SetBits(F.Rows[1].I32, F.Rows[2].B); }},
    {mkObjectProperty, u"Size", u"TBitsGetSizeFunction", bxInt32, u"TBits", {}, {SelfBits},
     [](TFrame& F) { F.Result.I32 = Bits(F).Size(); }},
    {mkSetter, {}, u"TBitsSetSizeProcedure", bxNoValue, u"TBits", {}, {SelfBits, IntegerValue},
     [](TFrame& F) { Bits(F).SetSize(F.Rows[1].I32); }},

    {mkConstructor, u"Create", u"TInterfaceListCreateFunction", bxObject, u"TInterfaceList", {},
     {SelfRow(bxClass, u"TInterfaceList")}, [](TFrame& F) { F.Result.O = F.Construct<>(); }},
    {mkObjectProcedure, u"Clear", u"TInterfaceListClearProcedure", bxNoValue, u"TInterfaceList", {}, {SelfList},
     [](TFrame& F) { List(F).Clear(); }},
    {mkObjectProcedure, u"Delete", u"TInterfaceListDeleteProcedure", bxNoValue, u"TInterfaceList", {},
     {SelfList, IndexRow}, [](TFrame& F) { List(F).Delete(F.Rows[1].I32); }},
    {mkObjectProcedure, u"Exchange", u"TInterfaceListExchangeProcedure", bxNoValue, u"TInterfaceList", {},
     {SelfList, In(u"Index1", bxInt32, u"Integer"), In(u"Index2", bxInt32, u"Integer")},
     [](TFrame& F) { List(F).Exchange(F.Rows[1].I32, F.Rows[2].I32); }},
    {mkObjectFunction, u"Expand", u"TInterfaceListExpandFunction", bxObject, u"TInterfaceList", u"TInterfaceList",
     {SelfList}, [](TFrame& F) { F.Result.O = List(F).Expand(); }},
    {mkObjectFunction, u"First", u"TInterfaceListFirstFunction", bxInterface, u"TInterfaceList", u"IInterface",
     {SelfList}, [](TFrame& F) { F.Result.Intf = List(F).First(); }},
    {mkObjectFunction, u"IndexOf", u"TInterfaceListIndexOfFunction", bxInt32, u"TInterfaceList", {},
     {SelfList, ItemRow}, [](TFrame& F) { F.Result.I32 = List(F).IndexOf(Item(F, 1)); }},
    {mkObjectFunction, u"Add", u"TInterfaceListAddFunction", bxInt32, u"TInterfaceList", {}, {SelfList, ItemRow},
     [](TFrame& F) { F.Result.I32 = List(F).Add(Item(F, 1)); }},
    {mkObjectProcedure, u"Insert", u"TInterfaceListInsertProcedure", bxNoValue, u"TInterfaceList", {},
     {SelfList, IndexRow, ItemRow}, [](TFrame& F) { List(F).Insert(F.Rows[1].I32, Item(F, 2)); }},
    {mkObjectFunction, u"Last", u"TInterfaceListLastFunction", bxInterface, u"TInterfaceList", u"IInterface",
     {SelfList}, [](TFrame& F) { F.Result.Intf = List(F).Last(); }},
    {mkObjectFunction, u"Remove", u"TInterfaceListRemoveFunction", bxInt32, u"TInterfaceList", {},
     {SelfList, ItemRow}, [](TFrame& F) { F.Result.I32 = List(F).Remove(Item(F, 1)); }},
    {mkObjectProcedure, u"Lock", u"TInterfaceListLockProcedure", bxNoValue, u"TInterfaceList", {}, {SelfList},
     [](TFrame& F) { List(F).Lock(); }},
    {mkObjectProcedure, u"Unlock", u"TInterfaceListUnlockProcedure", bxNoValue, u"TInterfaceList", {}, {SelfList},
     [](TFrame& F) { List(F).Unlock(); }},
    {mkObjectProperty, u"Capacity", u"TInterfaceListGetCapacityFunction", bxInt32, u"TInterfaceList", {}, {SelfList},
     [](TFrame& F) { F.Result.I32 = List(F).Capacity(); }},
    {mkSetter, {}, u"TInterfaceListSetCapacityProcedure", bxNoValue, u"TInterfaceList", {}, {SelfList, IntegerValue},
     [](TFrame& F) { List(F).SetCapacity(F.Rows[1].I32); }},
    {mkObjectProperty, u"Count", u"TInterfaceListGetCountFunction", bxInt32, u"TInterfaceList", {}, {SelfList},
     [](TFrame& F) { F.Result.I32 = List(F).Count(); }},
    {mkSetter, {}, u"TInterfaceListSetCountProcedure", bxNoValue, u"TInterfaceList", {}, {SelfList, IntegerValue},
     [](TFrame& F) { List(F).SetCount(F.Rows[1].I32); }},
    {mkObjectProperty, u"Items", u"TInterfaceListGetItemsFunction", bxInterface, u"TInterfaceList", u"IInterface",
     {SelfList, IndexRow}, [](TFrame& F) { F.Result.Intf = List(F).Items(F.Rows[1].I32); }, true},
    {mkSetter, {}, u"TInterfaceListSetItemsProcedure", bxNoValue, u"TInterfaceList", {},
     {SelfList, IndexRow, In(u"Value", bxInterface, u"IInterface")},
     [](TFrame& F) { List(F).SetItems(F.Rows[1].I32, Item(F, 2)); }},
};

// Joins both tables into one constant that can serve as a template argument. Order matters in the
// member table: a setter row has an empty name and stands directly behind the property it writes,
// so a new row must not come between the two.
constexpr TUnitTables BitsUnit{BitsTypes, BitsMembers};

}  // namespace

// The row count is taken from the array at compile time, 25 at present, so an added member needs
// no second edit here. A const at namespace scope has internal linkage by default, so use from
// other units depends on a prior extern declaration.
const TUnitPart BitsPart = PartOf<BitsUnit, std::size(BitsMembers)>;

}  // namespace CodeUnits::UtilClassWrappers
