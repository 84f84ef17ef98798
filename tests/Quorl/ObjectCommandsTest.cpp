// DataObject.Create, DataObject.SetField, Object.Use, DataObject.Use and Free.
#include "Quorl/ProcessItems/CoreProcessItems.h"
#include "Quorl/ProcessItems/ObjectProcessItems.h"
#include "Rtl/ScriptObjectOwnership.h"
#include "RoutineFixtures.h"

using namespace routinefixtures;
using namespace Quorl;
using namespace Quorl::ProcessItems;
using TestSupport::RaisedMessage;

namespace {

// A class outside the data classes: it is a TObject but no TDataObject, so the data object
// commands must refuse it.
class TPlain : public Rtl::TObject {
    RTL_CLASS(TPlain, Rtl::TObject)
};
// One step below TPlain. It passes where TPlain is the minimal class, while a TPlain fails where
// TPlainChild is asked for.
class TPlainChild : public TPlain {
    RTL_CLASS(TPlainChild, TPlain)
};

// The messages a run raised, "" for none.
std::u16string RunMessage(IProcessItem& Item)
{
    std::u16string message;
    // Cleared before the run, so a cause read from LastCause afterwards cannot be left over from
    // an earlier command.
    TestSupport::LastCause().clear();
    try {
        Item.Execute();
    } catch (const Rtl::ERaise& e) {
        // A raise may carry an object that is no exception. AsException then gives null, and the
        // fixed text keeps such a run from looking like one that raised nothing.
        message = e.AsException() ? TestSupport::NoteMessage(*e.AsException()) : u"(object)";
    }
    return message;
}

// A host global the script can reach but does not own.
struct THostObject {
    TPlain Object;
    THostObject() { Rtl::AddHostObject(&Object); }
    // The destructor body runs before the member Object is destroyed, so the registration is gone
    // before the address becomes invalid.
    ~THostObject() { Rtl::RemoveHostObject(&Object); }
};

}  // namespace

TEST(ObjectCommands, CreateStoresANewObjectAndSetFieldWantsExactlyTheFieldsClass)
{
    TDataClasses classes;
    TVariable v;
    // The variable starts with a number, so the type check after Execute shows that Create
    // replaces the kind of the value and not just its content.
    Store(v.Ref(), 5);
    IPtr<TDataObjectCreateProcessItem> create(new TDataObjectCreateProcessItem(classes.Base.get(), v.Ref()));
    create->Execute();
    ASSERT_EQ(v.Slot->RecValue.VType, bxObject);
    Rtl::TObject* first = v.Slot->RecValue.VObject.Instance;
    EXPECT_EQ(classes.Base->OwnedHead(), first);
    create->Execute();   // the variable does not own the first object: it stays
    EXPECT_NE(v.Slot->RecValue.VObject.Instance, first);
    EXPECT_TRUE(Rtl::TObject::IsAlive(first));

    // Field 0 belongs to Base. The Derived object below is refused although DataObject.Use accepts
    // a Derived where Base is the minimal class: SetField wants the very class that declares the
    // field.
    IdentReg::TBasicFieldManagement* count = classes.Base->GetField(0);
    IdentReg::TDataObject* derived = classes.Derived->NewObject();
    TPlain plain;
    struct TCase {
        IPtr<IValueProvider> Object;
        std::u16string Message;
        std::string Cause = {};
    } cases[] = {
        {Object(first), u""},
        {Object(derived), u"TDataObjectSetFieldProcessItem: field belongs to Base and cannot be set on a Derived"},
        {Object(nullptr), u"TDataObjectSetFieldProcessItem: error acquiring DataObject", "nil: no object or interface is assigned"},
        {Object(&plain), u"TDataObjectSetFieldProcessItem: error acquiring DataObject", "a TPlain where a TDataObject is needed"},
        {Str(u"text"), u"TDataObjectSetFieldProcessItem: error acquiring DataObject", "a value of another kind where an object is needed"},
    };
    for (const TCase& c : cases) {
        // Field and value are the same in each case, so the object alone decides the outcome. Only
        // the first case may store 17.
        IPtr<TDataObjectSetFieldProcessItem> set(new TDataObjectSetFieldProcessItem(count, c.Object, Int(17)));
        EXPECT_EQ(RunMessage(*set), c.Message);
        EXPECT_EQ(TestSupport::LastCause(), c.Cause);
    }
    int64_t value = 0;
    EXPECT_EQ(count->GetValue(static_cast<IdentReg::TDataObject*>(first), value), sOk);
    EXPECT_EQ(value, 17);
    // The variable value still holds 17 from the read before, so the 0 expected here must come
    // from the derived object's own field, which the refused SetField left untouched.
    EXPECT_EQ(count->GetValue(derived, value), sOk);
    EXPECT_EQ(value, 0);
}

TEST(ObjectCommands, UseBindsTheObjectForTheBlockAndFreesItWhateverHappens)
{
    enum TBlock { bRuns, bRaises, bBreaks };
    THostObject host;
    struct TCase {
        const char* Name;
        // Called in the loop, right before the case's own run, so a case that frees its object
        // cannot disturb another.
        std::function<Rtl::TObject*()> Make;   // nullptr object: a nil expression
        Rtl::TClass MinimalClass;
        TBlock Block;
        std::u16string Message;
        bool BlockRan, Freed;
    } cases[] = {
        {"fits", [] { return new TPlainChild(); }, TPlain::StaticClass(), bRuns, u"", true, true},
        {"wrong class", [] { return new TPlain(); }, TPlainChild::StaticClass(), bRuns,
         u"TObjectUseProcessItem: object of class TPlainChild expected, but of class TPlain was supplied", false, true},
        {"block raises", [] { return new TPlain(); }, TPlain::StaticClass(), bRaises, u"inner", true, true},
        {"break", [] { return new TPlain(); }, TPlain::StaticClass(), bBreaks, u"", true, true},
        {"nil", [] { return nullptr; }, TPlain::StaticClass(), bRuns, u"TObjectUseProcessItem: object is nil", false, false},
        {"host", [&] { return &host.Object; }, TPlain::StaticClass(), bRuns,
         u"TObjectUseProcessItem: object of class TPlain is not owned by the script and cannot be freed", true, false},
        // The block's exception passes on, not the refusal.
        {"host, block raises", [&] { return &host.Object; }, TPlain::StaticClass(), bRaises, u"inner", true, false},
    };
    for (const TCase& c : cases) {
        Rtl::TObject* obj = c.Make();
        TVariable v;
        IPtr<TObjectUseProcessItem> use(new TObjectUseProcessItem(nullptr, Object(obj), v.Ref(), c.MinimalClass));
        bool ran = false, afterBreak = false;
        // The lambdas capture the loop's locals by reference, which works because Execute runs
        // them before the iteration ends. The binding is checked inside the block, as the variable
        // is empty again afterwards.
        use->InnerProcessItems().AddItem(Do([&] {
            ran = true;
            EXPECT_EQ(v.Slot->RecValue.VObject.Instance, obj);
            // Raised after ran is set, so a raising block still counts as one that ran.
            if (c.Block == bRaises) Rtl::Raise<Rtl::EConvertError>(u"inner");
        }));
        // The break goes to the block's own flow control: it ends the block early, and the object
        // must be freed on that way out too.
        if (c.Block == bBreaks)
            use->InnerProcessItems().AddItem(IPtr<IProcessItem>(new TFlowControlProcessItem(use->InnerProcessItems().GetProcessFlowControl(), fcBreak)));
        // Reached only when the items before it let the block go on. For "break" and "block
        // raises" it stays false; for "host" it is true, since the refusal to free comes after the
        // whole block.
        use->InnerProcessItems().AddItem(Do([&] { afterBreak = true; }));
        EXPECT_EQ(RunMessage(*use), c.Message) << c.Name;
        EXPECT_EQ(ran, c.BlockRan) << c.Name;
        EXPECT_EQ(afterBreak, c.BlockRan && c.Block == bRuns) << c.Name;
        EXPECT_FALSE(v.HasValue()) << c.Name;
        if (obj) {
            // For "host" the object is still alive, so the left side is false and matches Freed =
            // false. The nil case has no object to ask about.
            EXPECT_EQ(!Rtl::TObject::IsAlive(obj), c.Freed) << c.Name;
        }
    }
    IPtr<TObjectUseProcessItem> noObject(new TObjectUseProcessItem(nullptr, Str(u"x"), TVariable().Ref(), nullptr));
    EXPECT_EQ(RunMessage(*noObject), u"TObjectUseProcessItem: error acquiring Expression");
    EXPECT_EQ(TestSupport::LastCause(), "a value of another kind where an object is needed");
}

TEST(ObjectCommands, DataObjectUseChecksTheDataClassAndFreesWithTheFinalizer)
{
    TDataClasses classes;
    struct TCase {
        std::function<Rtl::TObject*()> Make;
        IdentReg::TDataClassType* Minimal;
        std::u16string Message;
    } cases[] = {
        {[&] { return classes.Base->NewObject(); }, classes.Base.get(), u""},
        {[&] { return classes.Derived->NewObject(); }, classes.Base.get(), u""},
        {[&] { return classes.Base->NewObject(); }, classes.Derived.get(),
         u"TDataObjectUseProcessItem: object of class Derived expected, but of class Base was supplied"},
        {[&] { return new TPlain(); }, classes.Base.get(),
         u"TDataObjectUseProcessItem: object of class Base expected, but of class TPlain was supplied"},
    };
    int dataObjects = 0;
    for (const TCase& c : cases) {
        Rtl::TObject* obj = c.Make();
        // Counted before the run, because the object is gone after it. The bool adds 1 for a data
        // object and 0 for the TPlain, so the four cases give 3, the number of finalizer calls
        // expected at the end.
        dataObjects += obj->InheritsFrom(IdentReg::TDataObject::StaticClass());
        TVariable v;
        IPtr<TDataObjectUseProcessItem> use(new TDataObjectUseProcessItem(nullptr, Object(obj), v.Ref(), c.Minimal));
        EXPECT_EQ(RunMessage(*use), c.Message);
        // Holds for the refused cases as well: a class mismatch raises, but the object is freed
        // all the same.
        EXPECT_FALSE(Rtl::TObject::IsAlive(obj));
        EXPECT_FALSE(v.HasValue());
    }
    EXPECT_EQ(classes.Finalized, dataObjects);
    // Freed data objects must also have left the list their class keeps, or its head would still
    // point at one.
    EXPECT_EQ(classes.Base->OwnedHead(), nullptr);
    EXPECT_EQ(classes.Derived->OwnedHead(), nullptr);
}

TEST(ObjectCommands, FreeFreesOnlyObjectsTheScriptOwns)
{
    THostObject host;
    auto* owned = new TPlain();
    IPtr<TFreeProcessItemExpression>(new TFreeProcessItemExpression(Object(owned)))->Execute();
    EXPECT_FALSE(Rtl::TObject::IsAlive(owned));
    // nil and a value that is no object free nothing and raise nothing.
    for (IPtr<IValueProvider> p : {Object(nullptr), Str(u"x"), Provide([](TBoxedValue&) { return sNoValue; })})
        EXPECT_EQ(RunMessage(*IPtr<IProcessItem>(new TFreeProcessItemExpression(p))), u"");
    EXPECT_EQ(RunMessage(*IPtr<IProcessItem>(new TFreeProcessItemExpression(Object(&host.Object)))),
              u"TFreeProcessItemExpression: object of class TPlain is not owned by the script and cannot be freed");
    EXPECT_TRUE(Rtl::TObject::IsAlive(&host.Object));

    // A variable: emptied in every case.
    auto* stale = new TPlain();
    // Keeps the address of an object that is already deleted. The "freed object" case copies it
    // into its variable, and Free must notice this without raising.
    TBoxedValue staleValue;
    SetObject(staleValue, stale);
    delete stale;
    struct TCase {
        const char* Name;
        // Sets value and status together, as a filled variable has both. The "empty" case leaves
        // the cache as it was constructed.
        std::function<void(TResultCache&)> Fill;
        std::u16string Message;
    } cases[] = {
        {"string", [](TResultCache& C) { SetUnicodeString(C.RecValue, u"text"), C.RecValueStatus = sOk; }, u""},
        {"object", [](TResultCache& C) { SetObject(C.RecValue, new TPlain()), C.RecValueStatus = sOk; }, u""},
        {"freed object", [&](TResultCache& C) { C.RecValue = staleValue, C.RecValueStatus = sOk; }, u""},
        {"empty", [](TResultCache&) {}, u""},
        {"host", [&](TResultCache& C) { SetObject(C.RecValue, &host.Object), C.RecValueStatus = sOk; },
         u"TFreeProcessItemIdentifier: object of class TPlain is not owned by the script and cannot be freed"},
    };
    for (const TCase& c : cases) {
        TVariable v;
        c.Fill(v.Cache);
        // Read before the run, because the command empties the variable. VObject has a meaning
        // only when VType says bxObject, hence the check for the string and empty cases.
        Rtl::TObject* held = v.Cache.RecValue.VType == bxObject ? v.Cache.RecValue.VObject.Instance : nullptr;
        // Tells a live object from the stale one, whose address is not null although nothing lives
        // there.
        const bool heldAlive = held && Rtl::TObject::IsAlive(held);
        EXPECT_EQ(RunMessage(*IPtr<IProcessItem>(new TFreeProcessItemIdentifier(v.Ref()))), c.Message) << c.Name;
        EXPECT_EQ(v.Cache.RecValueStatus, sNoValue) << c.Name;
        // Of the five cases only "object" gets here: "string" and "empty" hold no object, "freed
        // object" was dead before, and the host's object must survive.
        if (heldAlive && held != &host.Object) {
            EXPECT_FALSE(Rtl::TObject::IsAlive(held)) << c.Name;
        }
    }
    EXPECT_TRUE(Rtl::TObject::IsAlive(&host.Object));
}
