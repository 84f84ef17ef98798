// The rows of TPersistent, TCollection, TOwnedCollection, TCollectionItem
// and TComponent. Members that a descendant may change (Assign, the update
// pair, Release, the item's and the name's setters, the name paths) call
// the object's virtual member; constructors build through the factory of
// the class given as Self. A collection takes only an item class it can
// make items of: another class fails the argument.
#include "CodeUnits/CollectionWrappers.h"

#include "IdentReg/TypeIdentifierRegistration.h"
#include "Rtl/Collections.h"
#include "Rtl/Component.h"

namespace CodeUnits::UtilClassWrappers {

using namespace Utils;
using Rtl::TCollection;
using Rtl::TCollectionItem;
using Rtl::TComponent;
using Rtl::TPersistent;

namespace {

// The class name is pasted twice, once into the script name and once into the registration's
// getter, so TCollection becomes u"TCollection" and R.GetTCollection(...). A name used here
// therefore needs a getter spelled exactly the same way. The empty u"" in front turns the
// stringized name into a UTF-16 literal, because adjacent literals join and take the prefix.
#define UCW_CLASS_TYPE(Name, Class) \
    {u"" #Name, &Class::ClassInfo, [](auto& R) { return R.Get##Name(Class::StaticClass()); }}

// These names are the ones the parameter and result columns of CollectionMembers refer to, so
// renaming a type here means renaming it there as well. TCollectionItemClass is written out by
// hand since the macro would paste GetTCollectionItemClass; it shares the class info and getter of
// TCollectionItem and exists as a second script name, the one ItemClassRow gives as its type.
constexpr TWrappedType CollectionTypes[] = {
    UCW_CLASS_TYPE(TPersistent, Rtl::TPersistent),
    UCW_CLASS_TYPE(TCollection, Rtl::TCollection),
    UCW_CLASS_TYPE(TOwnedCollection, Rtl::TOwnedCollection),
    UCW_CLASS_TYPE(TCollectionItem, Rtl::TCollectionItem),
    UCW_CLASS_TYPE(TComponent, Rtl::TComponent),
    {u"TCollectionItemClass", &Rtl::TCollectionItem::ClassInfo,
     [](auto& R) { return R.GetTCollectionItem(Rtl::TCollectionItem::StaticClass()); }},
};
#undef UCW_CLASS_TYPE

// Self arrives as row 0 and is taken as a collection with no test at this point, so only rows
// whose first parameter is SelfCollection may call this.
TCollection& Coll(TFrame& F) { return F.Self<TCollection>(); }
// Same rule as Coll: the row must declare SelfItem first. The constructor row of TCollectionItem
// does not use it, because there Self is a class reference and no item exists yet.
TCollectionItem& Item(TFrame& F) { return F.Self<TCollectionItem>(); }
// For rows that declare SelfComponent first. The TComponent constructor reads its owner from row 1
// instead.
TComponent& Comp(TFrame& F) { return F.Self<TComponent>(); }
// Row counts from 0 with Self in front, so the first script argument is row 1. The cast is
// unchecked and relies on the parameter being declared as bxObject of type TPersistent; nil stays
// nil and is handed on to the called member.
TPersistent* PersistentArg(TFrame& F, size_t Row) { return static_cast<TPersistent*>(F.Rows[Row].O); }

// The item class argument of a collection constructor: nil goes on (the
// collection refuses it), a class that cannot make items fails the argument.
bool ItemClassUsable(TFrame& F, size_t Row)
{
    // The row must be one declared as bxClass, since K is read without looking at the kind. It is
    // row 1 for TCollection.Create and row 2 for TOwnedCollection.Create, where the owner comes
    // first.
    const Rtl::TClass c = F.Rows[Row].K;
    // The nil test has to stand first, because the second half dereferences c.
    // Factory<TCollection*> asks for a factory taking just a collection, the same argument list
    // that the TCollectionItem constructor row builds with, so a class without one has no way to
    // be created for a collection.
    if (!c || c->Factory<TCollection*>()) return true;
    // The row bodies return nothing, so the failure travels in the frame's status. The false
    // result only tells the constructor row to skip Construct, which leaves Result.O unassigned by
    // that row.
    F.Status = eInvalidParameter;
    return false;
}

// The Self rows are shared constants so that members of one class agree on the kind and type name
// of row 0. They are of kind bxObject; constructor rows build their own with bxClass, because a
// constructor is called on a class and not on an instance.
constexpr TParameterInfo SelfPersistent = SelfRow(bxObject, u"TPersistent");
// TOwnedCollection has no Self constant of its own: its sole row here is a constructor, and the
// other collection members are registered under TCollection.
constexpr TParameterInfo SelfCollection = SelfRow(bxObject, u"TCollection");
constexpr TParameterInfo SelfItem = SelfRow(bxObject, u"TCollectionItem");
constexpr TParameterInfo SelfComponent = SelfRow(bxObject, u"TComponent");
// Both Assign rows, for TPersistent and TCollection, place this at index 1, which is the index
// their bodies give to PersistentArg.
constexpr TParameterInfo SourceRow = In(u"Source", bxObject, u"TPersistent");
// Stands at row 1 wherever it is used. In the Items setter the assigned item therefore moves to
// row 2, after the index. The value goes to the collection as it came, with no range test in the
// row.
constexpr TParameterInfo IndexRow = In(u"Index", bxInt32, u"Integer");
// The declared type only says that a class of items is expected. Whether a collection can create
// such items is tested at call time by ItemClassUsable, so a new row taking this parameter needs
// that call too.
constexpr TParameterInfo ItemClassRow = In(u"ItemClass", bxClass, u"TCollectionItemClass");
// Value of the Capacity and Index setters, read as I32 from row 1. Setter rows have an empty name
// and stand directly after their property row; keep each pair together when adding members.
constexpr TParameterInfo IntValue = In(u"Value", bxInt32, u"Integer");

// kind            name           binding class                        result   type   result type
constexpr TMemberRow CollectionMembers[] = {
    {mkObjectProcedure, u"Assign", u"TPersistentAssignProcedure", bxNoValue, u"TPersistent", {},
     {SelfPersistent, SourceRow}, [](TFrame& F) { F.Self<TPersistent>().Assign(PersistentArg(F, 1)); }},
    {mkObjectFunction, u"GetNamePath", u"TPersistentGetNamePathFunction", bxUnicodeString, u"TPersistent", {},
     {SelfPersistent}, [](TFrame& F) { F.Result.S = F.Self<TPersistent>().GetNamePath(); }},

    {mkConstructor, u"Create", u"TCollectionCreateFunction", bxObject, u"TCollection", {},
     {SelfRow(bxClass, u"TCollection"), ItemClassRow},
     [](TFrame& F) {
         // The check runs before construction, so no collection is built for an unusable item
         // class. The explicit template argument names the constructor's parameter list, a single
         // class reference, and has to match the signature of the factory on the Self class.
         if (ItemClassUsable(F, 1)) F.Result.O = F.Construct<Rtl::TClass>(F.Rows[1].K);
     }},
    {mkObjectFunction, u"Owner", u"TCollectionOwnerFunction", bxObject, u"TCollection", u"TPersistent",
     {SelfCollection}, [](TFrame& F) { F.Result.O = Coll(F).Owner(); }},
    {mkObjectFunction, u"Add", u"TCollectionAddFunction", bxObject, u"TCollection", u"TCollectionItem",
     {SelfCollection}, [](TFrame& F) { F.Result.O = Coll(F).Add(); }},
    {mkObjectProcedure, u"Assign", u"TCollectionAssignProcedure", bxNoValue, u"TCollection", {},
     {SelfCollection, SourceRow}, [](TFrame& F) { Coll(F).Assign(PersistentArg(F, 1)); }},
    {mkObjectProcedure, u"BeginUpdate", u"TCollectionBeginUpdateProcedure", bxNoValue, u"TCollection", {},
     {SelfCollection}, [](TFrame& F) { Coll(F).BeginUpdate(); }},
    {mkObjectProcedure, u"Clear", u"TCollectionClearProcedure", bxNoValue, u"TCollection", {}, {SelfCollection},
     [](TFrame& F) { Coll(F).Clear(); }},
    {mkObjectProcedure, u"Delete", u"TCollectionDeleteProcedure", bxNoValue, u"TCollection", {},
     {SelfCollection, IndexRow}, [](TFrame& F) { Coll(F).Delete(F.Rows[1].I32); }},
    {mkObjectProcedure, u"EndUpdate", u"TCollectionEndUpdateProcedure", bxNoValue, u"TCollection", {},
     {SelfCollection}, [](TFrame& F) { Coll(F).EndUpdate(); }},
    {mkObjectFunction, u"FindItemID", u"TCollectionFindItemIDFunction", bxObject, u"TCollection", u"TCollectionItem",
     {SelfCollection, In(u"ID", bxInt32, u"Integer")}, [](TFrame& F) { F.Result.O = Coll(F).FindItemID(F.Rows[1].I32); }},
    {mkObjectFunction, u"GetEnumerator", u"TCollectionGetEnumeratorFunction", bxVariant, u"TCollection", {},
     {SelfCollection}, [](TFrame& F) { SetObject(F.Boxed, Coll(F).GetEnumerator()); }},
    {mkObjectFunction, u"GetNamePath", u"TCollectionGetNamePathFunction", bxUnicodeString, u"TCollection", {},
     {SelfCollection}, [](TFrame& F) { F.Result.S = Coll(F).GetNamePath(); }},
    {mkObjectFunction, u"Insert", u"TCollectionInsertFunction", bxObject, u"TCollection", u"TCollectionItem",
     {SelfCollection, IndexRow}, [](TFrame& F) { F.Result.O = Coll(F).Insert(F.Rows[1].I32); }},
    {mkObjectProperty, u"Capacity", u"TCollectionGetCapacityFunction", bxInt32, u"TCollection", {}, {SelfCollection},
     [](TFrame& F) { F.Result.I32 = Coll(F).Capacity(); }},
    {mkSetter, {}, u"TCollectionSetCapacityProcedure", bxNoValue, u"TCollection", {}, {SelfCollection, IntValue},
     [](TFrame& F) { Coll(F).SetCapacity(F.Rows[1].I32); }},
    {mkObjectProperty, u"Count", u"TCollectionGetCountFunction", bxInt32, u"TCollection", {}, {SelfCollection},
     [](TFrame& F) { F.Result.I32 = Coll(F).Count(); }},
    {mkObjectProperty, u"ItemClass", u"TCollectionGetItemClassFunction", bxClass, u"TCollection", {},
     {SelfCollection}, [](TFrame& F) { F.Result.K = Coll(F).ItemClass(); }},
    {mkObjectProperty, u"Items", u"TCollectionGetItemsFunction", bxObject, u"TCollection", u"TCollectionItem",
     {SelfCollection, IndexRow}, [](TFrame& F) { F.Result.O = Coll(F).Items(F.Rows[1].I32); }},
    {mkSetter, {}, u"TCollectionSetItemsProcedure", bxNoValue, u"TCollection", {},
     {SelfCollection, IndexRow, In(u"Value", bxObject, u"TCollectionItem")},
     [](TFrame& F) { Coll(F).SetItems(F.Rows[1].I32, static_cast<TCollectionItem*>(F.Rows[2].O)); }},

    {mkConstructor, u"Create", u"TOwnedCollectionCreateFunction", bxObject, u"TOwnedCollection", {},
     {SelfRow(bxClass, u"TOwnedCollection"), In(u"AOwner", bxObject, u"TPersistent"), ItemClassRow},
     [](TFrame& F) {
         // The template arguments follow the factory's parameter order, owner then item class,
         // which is also the order of rows 1 and 2. A nil owner is passed on without a test here.
         if (ItemClassUsable(F, 2)) F.Result.O = F.Construct<TPersistent*, Rtl::TClass>(PersistentArg(F, 1), F.Rows[2].K);
     }},

    {mkConstructor, u"Create", u"TCollectionItemCreateFunction", bxObject, u"TCollectionItem", {},
     {SelfRow(bxClass, u"TCollectionItem"), In(u"Collection", bxObject, u"TCollection")},
     [](TFrame& F) { F.Result.O = F.Construct<TCollection*>(static_cast<TCollection*>(F.Rows[1].O)); }},
    {mkObjectProcedure, u"Release", u"TCollectionItemReleaseProcedure", bxNoValue, u"TCollectionItem", {}, {SelfItem},
     [](TFrame& F) { Item(F).Release(); }},
    {mkObjectFunction, u"GetNamePath", u"TCollectionItemGetNamePathFunction", bxUnicodeString, u"TCollectionItem", {},
     {SelfItem}, [](TFrame& F) { F.Result.S = Item(F).GetNamePath(); }},
    {mkObjectProperty, u"Collection", u"TCollectionItemGetCollectionFunction", bxObject, u"TCollectionItem",
     u"TCollection", {SelfItem}, [](TFrame& F) { F.Result.O = Item(F).Collection(); }},
    {mkSetter, {}, u"TCollectionItemSetCollectionProcedure", bxNoValue, u"TCollectionItem", {},
     {SelfItem, In(u"Value", bxObject, u"TCollection")},
     [](TFrame& F) { Item(F).SetCollection(static_cast<TCollection*>(F.Rows[1].O)); }},
    {mkObjectProperty, u"ID", u"TCollectionItemGetIDFunction", bxInt32, u"TCollectionItem", {}, {SelfItem},
     [](TFrame& F) { F.Result.I32 = Item(F).ID(); }},
    {mkObjectProperty, u"Index", u"TCollectionItemGetIndexFunction", bxInt32, u"TCollectionItem", {}, {SelfItem},
     [](TFrame& F) { F.Result.I32 = Item(F).Index(); }},
    {mkSetter, {}, u"TCollectionItemSetIndexProcedure", bxNoValue, u"TCollectionItem", {}, {SelfItem, IntValue},
     [](TFrame& F) { Item(F).SetIndex(F.Rows[1].I32); }},
    {mkObjectProperty, u"DisplayName", u"TCollectionItemGetDisplayNameFunction", bxUnicodeString, u"TCollectionItem",
     {}, {SelfItem}, [](TFrame& F) { F.Result.S = Item(F).GetDisplayName(); }},
    {mkSetter, {}, u"TCollectionItemSetDisplayNameProcedure", bxNoValue, u"TCollectionItem", {},
     {SelfItem, In(u"Value", bxUnicodeString, u"string")}, [](TFrame& F) { Item(F).SetDisplayName(F.Rows[1].Str()); }},

    {mkConstructor, u"Create", u"TComponentCreateFunction", bxObject, u"TComponent", {},
     {SelfRow(bxClass, u"TComponent"), In(u"AOwner", bxObject, u"TComponent")},
     [](TFrame& F) { F.Result.O = F.Construct<TComponent*>(static_cast<TComponent*>(F.Rows[1].O)); }},
    {mkObjectProperty, u"Name", u"TComponentGetNameFunction", bxVariant, u"TComponent", {}, {SelfComponent},
     [](TFrame& F) { SetUnicodeString(F.Boxed, Comp(F).Name()); }},
    {mkSetter, {}, u"TComponentSetNameProcedure", bxNoValue, u"TComponent", {},
     {SelfComponent, In(u"Value", bxVariant, u"TComponentName")}, [](TFrame& F) { Comp(F).SetName(F.Rows[1].Str()); }},
    {mkObjectProperty, u"Tag", u"TComponentGetTagFunction", bxInt64, u"TComponent", {}, {SelfComponent},
     [](TFrame& F) { F.Result.I64 = Comp(F).Tag(); }},
    {mkSetter, {}, u"TComponentSetTagProcedure", bxNoValue, u"TComponent", {},
     {SelfComponent, In(u"Value", bxInt64, u"NativeInt")}, [](TFrame& F) { Comp(F).SetTag(F.Rows[1].I64); }},
};

// Joins the two tables into one constant that can serve as a template argument of PartOf, which is
// why both the tables and this object are constexpr.
constexpr TUnitTables CollectionUnit{CollectionTypes, CollectionMembers};

}  // namespace

// A const object at namespace scope is normally local to its source file; the extern declaration
// in the header gives this one external linkage, so that include must stay. The row count comes
// from std::size and follows the table when rows are added.
const TUnitPart CollectionPart = PartOf<CollectionUnit, std::size(CollectionMembers)>;

}  // namespace CodeUnits::UtilClassWrappers
