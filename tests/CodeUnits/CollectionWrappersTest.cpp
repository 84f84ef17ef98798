// Collections, their items, owned collections and components as scripts
// reach them: places and IDs, the failures that leave a collection as it
// was, owners that go, enumerators the collection frees, Assign through an
// item class of the test's own, and component names, tags and owners.
#include "CodeUnits/CollectionWrappers.h"

#include "IdentReg/TypeIdentifierRegistration.h"
#include "LibrarySupport.h"
#include "Rtl/Collections.h"
#include "Rtl/Component.h"
#include "Rtl/StringList.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using TestSupport::RaisedMessage;
using TestSupport::U8;

namespace {

// An item with a display name of its own, copied by Assign from another of its class.
class TNamedItem : public Rtl::TCollectionItem {
    // The TCtor entry lets a collection make items of this class, given the collection as
    // argument. Scripts use the same constructor when they write TNamedItem.Create(D).
    RTL_CLASS_DEF(TNamedItem, Rtl::TCollectionItem, u"", Rtl::TCtor<Rtl::TCollection*>)
public:
    // Passes its own ClassInfo up, so that the item reports TNamedItem as its class and not the
    // base class.
    explicit TNamedItem(Rtl::TCollection* Collection) : TCollectionItem(Collection, &ClassInfo) {}
    UnicodeString GetDisplayName() const override { return FName.empty() ? ClassName() : FName; }
    void SetDisplayName(const UnicodeString& Value) override { FName = Value; }
    // Copies the name from an item of this class. Any other source makes ObjectAs answer null and
    // goes to the inherited Assign, which raises an error with both class names.
    void Assign(Rtl::TPersistent* Source) override
    {
        if (auto* item = Rtl::ObjectAs<TNamedItem>(Source)) FName = item->FName;
        else TCollectionItem::Assign(Source);
    }

private:
    UnicodeString FName;
};

// An item class a collection cannot make items of: no (Collection) factory.
class TBareItem : public Rtl::TCollectionItem {
    // No constructor is listed here, unlike in TNamedItem, and that is what makes the collection
    // constructors refuse this class.
    RTL_CLASS_DEF(TBareItem, Rtl::TCollectionItem, u"")
public:
    TBareItem() : TCollectionItem(nullptr, &ClassInfo) {}
};

// N and NC hold a nil object and a nil class: scripts have no nil literal.
struct CollectionWrappers : TScriptVariables<12> {
    // Each alias is tied to a script variable by its index, so the order has to follow the names
    // in the Declare call. A new variable also needs a larger count in the base.
    TResultCache &C = Caches[0], &D = Caches[1], &A = Caches[2], &B = Caches[3], &X = Caches[4], &O = Caches[5],
                 &E = Caches[6], &P = Caches[7], &K = Caches[8], &N = Caches[9], &NC = Caches[10],
                 &Q = Caches[11];

    CollectionWrappers()
    {
        auto& t = L.Cache;
        // Makes the test's own classes known to scripts by name, so that they can be passed as
        // item classes. This has to happen before a script mentions them.
        L.Register.GetClassQualifier(TNamedItem::StaticClass(), u"TNamedItem");
        L.Register.GetClassQualifier(TBareItem::StaticClass(), u"TBareItem");
        auto* collection = Type(t.GetTCollection(Rtl::TCollection::StaticClass()));
        auto* item = Type(t.GetTCollectionItem(Rtl::TCollectionItem::StaticClass()));
        auto* component = Type(t.GetTComponent(Rtl::TComponent::StaticClass()));
        auto* object = Type(t.GetTObject(Rtl::TObject::StaticClass()));
        // Types are matched to names by place. NC is the odd one: it holds a class and not an
        // object.
        Declare({u"C", u"D", u"A", u"B", u"X", u"O", u"E", u"P", u"K", u"N", u"NC", u"Q"},
                {collection, collection, item, item, item, object, object, component, component, object,
                 L.Register.STR()->GetBaseTypeType(bxClass), component});
        TBoxedValue nil;
        SetObject(nil, nullptr);
        Put(N, nil);
        SetClass(nil, nullptr);
        Put(NC, nil);
    }
    std::string Error(const UnicodeString& Statement) { return U8(RaisedMessage([&] { Run(Statement); })); }
    // Checks the status as well, so that a failed read is reported with its expression and does
    // not pass for a number.
    int32_t Int(const UnicodeString& Expression)
    {
        const auto a = Eval<int32_t>(Expression);
        EXPECT_EQ(a.Status, sOk) << U8(Expression);
        return a.Value;
    }
    // A nil object is a successful answer, so comparing the result with nullptr tests for nil and
    // not for a failed read.
    Rtl::TObject* Object(const UnicodeString& Expression)
    {
        const auto a = Eval<Rtl::TObject*>(Expression);
        EXPECT_EQ(a.Status, sOk) << U8(Expression);
        return a.Value;
    }
    // Gives the bare pointer without asking whether the object is alive. Compare it freely, but
    // follow it only while the object is known to exist.
    static Rtl::TObject* Held(const TResultCache& Cache) { return Cache.RecValue.VObject.Instance; }
};

TEST_F(CollectionWrappers, ItemsKeepTheirPlacesAndIDs)
{
    Run(u"C := TCollection.Create(TCollectionItem)");
    EXPECT_EQ(Int(u"C.Count"), 0);
    Run(u"A := C.Add");
    Run(u"B := C.Add");
    EXPECT_EQ(Int(u"A.Index"), 0);
    EXPECT_EQ(Int(u"B.Index"), 1);
    EXPECT_NE(Int(u"A.ID"), Int(u"B.ID"));
    EXPECT_EQ(Int(u"C.Count"), 2);
    EXPECT_EQ(Object(u"C.FindItemID(B.ID)"), Held(B));
    // An unknown ID answers nil and does not raise, unlike an index out of range.
    EXPECT_EQ(Object(u"C.FindItemID(B.ID + 100)"), nullptr);
    EXPECT_EQ(Object(u"C.Items[1]"), Held(B));
    EXPECT_EQ(Object(u"B.Collection"), Held(C));
    EXPECT_EQ(Text(u"B.GetNamePath"), "TCollection[1]");

    // Inserting at 0 pushes the others back: the order is now X, A, B.
    Run(u"X := C.Insert(0)");
    EXPECT_EQ(Int(u"X.Index"), 0);
    EXPECT_EQ(Int(u"A.Index"), 1);
    // From X, A, B this makes A, B, X, and moving B to 0 then gives B, A, X.
    Run(u"X.Index := 2");   // the last of three to the front, then back
    Run(u"B.Index := 0");
    // Packs three places into one number: B at 0, A at 1 and X at 2 give 0 * 100 + 1 * 10 + 2 =
    // 12.
    EXPECT_EQ(Int(u"B.Index") * 100 + Int(u"A.Index") * 10 + Int(u"X.Index"), 12);

    Run(u"A.Release");   // out, alive, the script's
    EXPECT_EQ(Int(u"C.Count"), 2);
    EXPECT_EQ(Object(u"A.Collection"), nullptr);
    // An item outside any collection has index -1, and its name path is just its class name.
    EXPECT_EQ(Int(u"A.Index"), -1);
    EXPECT_EQ(Text(u"A.GetNamePath"), "TCollectionItem");
    Run(u"A.Collection := C");   // and back in, at the end
    EXPECT_EQ(Int(u"A.Index"), 2);

    Run(u"X.Free");   // a freed item leaves its collection
    EXPECT_EQ(Int(u"C.Count"), 2);
    EXPECT_EQ(Object(u"C.Items[0]"), Held(B));
    EXPECT_EQ(Object(u"C.Items[1]"), Held(A));
    // Clear frees the items and does not merely release them, so the pointer left in A is dead.
    Run(u"C.Clear");
    EXPECT_EQ(Int(u"C.Count"), 0);
    EXPECT_FALSE(BoxedObjectIsAlive(A.RecValue));
}

TEST_F(CollectionWrappers, FailuresLeaveTheCollectionAsItWas)
{
    Run(u"C := TCollection.Create(TCollectionItem)");
    Run(u"A := C.Add");
    Run(u"B := C.Add");
    // D takes TNamedItem, so the plain items of C do not fit into it. The last row of the table
    // relies on that.
    Run(u"D := TCollection.Create(TNamedItem)");
    const struct {
        const char16_t* Statement;
        std::string Message, Cause;
    } raised[] = {
        {u"C.Delete(5)", "Argument out of range", "index 5; the list holds 2"},
        {u"C.Delete(-1)", "Argument out of range", "index -1; the list holds 2"},
        {u"B.Index := 2", "Argument out of range", "index 2; the list holds 2"},
        {u"C.Items[2] := A", "Argument out of range", "index 2; the list holds 2"},
        {u"C.Assign(N)", "Cannot assign a nil to a TCollection", ""},
        {u"C.Capacity := 1", "Argument out of range", ""},
        {u"C.Capacity := 2147483647", "Argument out of range", ""},
        {u"A.Collection := D", "Invalid property value", ""},   // out of C all the same
    };
    // The rows run in order on the same collections. The one that moves A has to stay last,
    // because it takes A out of C while the rows before it count on two items.
    for (const auto& c : raised) {
        EXPECT_EQ(Error(c.Statement), c.Message) << U8(c.Statement);
        EXPECT_EQ(TestSupport::LastCause(), c.Cause) << U8(c.Statement);
    }
    // A has left C before D refuses it. It ends up in neither collection, still alive, and C keeps
    // B alone.
    EXPECT_EQ(Int(u"C.Count"), 1);
    EXPECT_EQ(Int(u"D.Count"), 0);
    EXPECT_EQ(Object(u"A.Collection"), nullptr);
    EXPECT_TRUE(BoxedObjectIsAlive(A.RecValue));

    // Taken before the refused constructors and compared after them, so an object left behind by a
    // refusal would show.
    const size_t live = Rtl::TObject::LiveCount();
    for (const char16_t* refused : {u"TCollection.Create(TStringList)", u"TCollection.Create(TBareItem)",
                                    u"TOwnedCollection.Create(C, TBareItem)", u"TOwnedCollection.Create(O, TCollectionItem)"})
        EXPECT_EQ(Eval<Rtl::TObject*>(refused).Status, eInvalidParameter) << U8(refused);
    // A nil class raises an exception of its own, where an unsuitable class answers a status.
    EXPECT_EQ(U8(RaisedMessage<Rtl::EArgumentNilException>([&] { Eval<Rtl::TObject*>(u"TCollection.Create(NC)"); })),
              "Argument must not be nil");
    EXPECT_EQ(Error(u"X := TCollectionItem.Create(D)"), "Invalid property value");
    EXPECT_EQ(Rtl::TObject::LiveCount(), live);   // nothing was built
    // The constructor raised before the assignment, so X never received a value.
    EXPECT_EQ(X.RecValueStatus, sNoValue);

    // Insert out of range raises with its item appended.
    EXPECT_EQ(U8(RaisedMessage([&] { Eval<Rtl::TObject*>(u"C.Insert(7)"); })), "Argument out of range");
    // B was left alone in C. The failed Insert added an item before it raised, so the count is 2.
    EXPECT_EQ(Int(u"C.Count"), 2);
}

TEST_F(CollectionWrappers, AddOnAnotherClassNamesTheBindingAndBothClasses)
{
    // Finds the Add binding in the register and binds it by hand. This puts an object of another
    // class in the instance's place without going through script text.
    auto* q = static_cast<IdentReg::PRegistrationBaseRecord>(L.Cache.GetTCollection(Rtl::TCollection::StaticClass()));
    IdentReg::PRegistrationBaseRecord r = nullptr;
    // ASSERT, since the record found is used on the next line.
    ASSERT_TRUE(L.Register.HashedFindDeep(q, u"Add", IdentReg::TIdentifierRegister::IdentifierHash(u"Add"), r));
    auto* add = IdentReg::As<IdentReg::TProcedureContainerRecord>(r)->RecFirstProcedure;
    // The instance is the single parameter, which is why the argument list below has one entry.
    ASSERT_EQ(add->RecParameterCount, 1);
    // Lives on the stack and is declared before the box and the call that refer to it, so it
    // outlives both.
    Rtl::TStringList list;
    TBoxedValue self;
    SetObject(self, &list);
    const IPtr<IValueProvider> call =
        add->RecClass->CreateBound(nullptr, nullptr, {TArg(self).Provider.Query<ICodeElementServices>()})
            ->GetValueProvider(false, bxVariant);
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Ask<Rtl::TObject*>(call); })),
              "TCollectionAddFunction: instance is of class \"TStringList\" instead of a subclass of \"TCollection\"");
}

TEST_F(CollectionWrappers, OwnersDisplayNamesAndEnumerators)
{
    Run(u"C := TCollection.Create(TCollectionItem)");
    EXPECT_EQ(Object(u"C.Owner"), nullptr);
    Run(u"O := TStringList.Create");
    Run(u"D := TOwnedCollection.Create(O, TCollectionItem)");
    EXPECT_EQ(Object(u"D.Owner"), Held(O));
    // The string list as owner adds nothing to the path, which stays the class name alone.
    EXPECT_EQ(Text(u"D.GetNamePath"), "TOwnedCollection");
    Run(u"O.Free");
    EXPECT_EQ(Object(u"D.Owner"), nullptr);   // never the freed owner

    Run(u"A := C.Add");
    EXPECT_EQ(Text(u"A.DisplayName"), "TCollectionItem");
    // The plain item class accepts the write without an error but stores nothing. A class that
    // wants a name has to override the setter, as TNamedItem does.
    Run(u"A.DisplayName := 'kept nowhere'");
    EXPECT_EQ(Text(u"A.DisplayName"), "TCollectionItem");

    // At this point C holds one item. The counts below are relative to this number, so other
    // living objects do not matter.
    const size_t live = Rtl::TObject::LiveCount();
    Run(u"O := C.GetEnumerator");
    Run(u"E := C.GetEnumerator");
    // Each call makes a new enumerator, so the script may hold several on one collection.
    EXPECT_NE(Held(O), Held(E));
    EXPECT_EQ(U8(Held(O)->ClassName()), "TCollectionEnumerator");
    Run(u"E.Free");   // the script's to free ...
    EXPECT_EQ(Rtl::TObject::LiveCount(), live + 1);
    Run(u"C.Free");   // ... or the collection's, with its items
    // After E.Free the count is live + 1. Freeing C removes the collection, its one item and the
    // remaining enumerator: live + 1 - 3 = live - 2.
    EXPECT_EQ(Rtl::TObject::LiveCount(), live - 2);
    EXPECT_FALSE(BoxedObjectIsAlive(O.RecValue));
}

TEST_F(CollectionWrappers, AssignCopiesThroughTheItemsOwnClass)
{
    Run(u"C := TCollection.Create(TNamedItem)");
    Run(u"A := C.Add");
    Run(u"A.DisplayName := 'one'");
    // Reusing A does not lose the first item, which stays in C.
    Run(u"A := C.Add");
    Run(u"A.DisplayName := 'two'");
    Run(u"D := TCollection.Create(TNamedItem)");
    Run(u"A := D.Add");
    // The constructor places the new item in D by itself. With the one from Add that makes two.
    Run(u"A := TNamedItem.Create(D)");   // the class's own constructor
    EXPECT_EQ(Int(u"D.Count"), 2);
    // Replaces the items of D with new copies, so A, which held an old item, now points to a freed
    // one.
    Run(u"D.Assign(C)");
    EXPECT_FALSE(BoxedObjectIsAlive(A.RecValue));   // the old items went
    EXPECT_EQ(Text(u"D.Items[0].DisplayName + D.Items[1].DisplayName"), "onetwo");
    Run(u"A := C.Items[0]");
    Run(u"A.DisplayName := 'uno'");
    // Writing to Items copies the content into the item at that place. The source item stays in C,
    // as the next line shows.
    Run(u"D.Items[1] := C.Items[0]");
    EXPECT_EQ(Text(u"D.Items[1].DisplayName + '/' + C.Items[0].DisplayName"), "uno/uno");
    // The old items go in an ordinary Assign, so the collection has to recognise itself as the
    // source or it would lose what it is about to copy.
    Run(u"D.Assign(D)");   // onto itself: kept
    EXPECT_EQ(Int(u"D.Count"), 2);
    // The new collection is kept in no variable. It can be reached through X.Collection, and the
    // last statement of the test frees it that way.
    Run(u"X := TCollection.Create(TCollectionItem).Add");
    // The source is not a TNamedItem, so the item's Assign passes it to the inherited one, which
    // raises.
    EXPECT_EQ(Error(u"D.Items[0] := X"), "Cannot assign a TCollectionItem to a TNamedItem");
    Run(u"O := TStringList.Create");
    EXPECT_EQ(Error(u"D.Assign(O)"), "Cannot assign a TStringList to a TCollection");
    EXPECT_EQ(Text(u"D.Items[0].GetNamePath"), "TCollection[0]");
    EXPECT_EQ(Text(u"(O as TPersistent).GetNamePath"), "TStringList");   // the TPersistent member on any persistent object
    Run(u"X.Collection.Free");
}

TEST_F(CollectionWrappers, ComponentsNamesTagsAndOwners)
{
    // N holds nil, so this component has no owner and the test has to free it.
    Run(u"P := TComponent.Create(N)");
    // Show prints the type with nothing after it: an unset name is an empty string and not a
    // missing value.
    EXPECT_EQ(L.Show(u"P.Name"), "UnicodeString ");
    Run(u"P.Name := 'Root'");
    EXPECT_EQ(L.Show(u"P.Name"), "UnicodeString Root");
    EXPECT_EQ(Text(u"P.GetNamePath"), "Root");
    Run(u"K := TComponent.Create(P)");
    Run(u"K.Name := 'b'");
    Run(u"Q := TComponent.Create(P)");
    // A name may not start with a digit or contain a space. Within one owner it may not repeat,
    // and 'B' clashes with 'b' because case is ignored.
    const struct {
        const char16_t* Statement;
        std::string Message;
    } refused[] = {
        {u"P.Name := '1a'", "''1a'' is not a valid component name"},
        {u"P.Name := 'a b'", "''a b'' is not a valid component name"},
        {u"Q.Name := 'b'", "A component named b already exists"},
        {u"Q.Name := 'B'", "A component named B already exists"},
    };
    for (const auto& c : refused) EXPECT_EQ(Error(c.Statement), c.Message) << U8(c.Statement);
    // P keeps Root and Q is still unnamed, so the refused names left no trace.
    EXPECT_EQ(Text(u"P.Name") + Text(u"Q.Name"), "Root");
    Run(u"K.Name := 'B'");   // a component renames itself in another case
    Run(u"K.Name := ''");    // empty names never clash
    Run(u"Q.Name := '_x1'");
    EXPECT_EQ(Text(u"K.Name") + Text(u"Q.Name"), "_x1");

    // This is 2 to the power of 32, which a 32-bit field would cut down to 0. The -1 after it
    // checks the sign.
    Run(u"K.Tag := 4294967296");
    EXPECT_EQ(Eval<int64_t>(u"K.Tag").Value, 4294967296);
    Run(u"K.Tag := -1");
    EXPECT_EQ(Eval<int64_t>(u"K.Tag").Value, -1);

    Run(u"K.Free");   // an owned component leaves its owner
    // The cast is not checked at run time. It holds because P was assigned from TComponent.Create.
    auto& owner = static_cast<Rtl::TComponent&>(*Held(P));
    // P owned K and Q. With K freed, Q is left, and it is found as '_X1' although it is named
    // '_x1'.
    EXPECT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(owner.FindComponent(u"_X1"), Held(Q));
    Run(u"P.Free");   // and the owner frees the rest
    EXPECT_FALSE(BoxedObjectIsAlive(Q.RecValue));
}

}  // namespace
