// Script data classes: field layout, virtual method slots, finalization and
// release of objects, field reads and writes, the data object as a value,
// and the property, constructor and is/as bindings.
#include <gtest/gtest.h>

#include <new>

#include <cmath>
#include <functional>

#include "CodeEval/ConstValueProviders.h"
#include "CodeEval/Exceptions.h"
#include "IdentReg/DataClass.h"
#include "IdentReg/Exceptions.h"
#include "IdentReg/IdentifierRegister.h"
#include "support/Raised.h"

using namespace IdentReg;
using namespace Utils;
using Rtl::IPtr;
using Rtl::UnicodeString;
using TestSupport::RaisedMessage;

namespace {

// A routine body that records the object each call gets and may act on it.
class TFakeBlock : public Rtl::TInterfacedObject, public IProcessBlock {
    RTL_CLASS(TFakeBlock, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IProcessBlock)
public:
    explicit TFakeBlock(std::function<void(TDataObject*)> F = {}) : FF(std::move(F)) {}
    // The expectations state the calling convention of a finalizer: exactly one value parameter,
    // the object, with no by-reference parameters and no place for a result. They are checked at
    // every call, so any test that uses the block also guards the convention.
    void Execute(const TFunctionParameters& Parameters, const TByRefParameters& ByRef, PPResultCache Result) override
    {
        EXPECT_EQ(Parameters.size(), 1u);
        EXPECT_TRUE(ByRef.empty());
        EXPECT_EQ(Result, nullptr);
        Rtl::TObject* obj = nullptr;
        EXPECT_EQ(Parameters[0]->GetValue(obj), sOk);
        auto* dataObject = static_cast<TDataObject*>(obj);
        // Recorded before FF runs, so a call whose body raises or frees the object is counted as
        // well.
        Calls.push_back(dataObject);
        if (FF) FF(dataObject);
    }
    TParametersInfoArray GetParameterDefinitions() override { return {}; }

    // Plain addresses in call order. The objects are usually freed by the time a test looks at
    // them, so the entries may be compared but not dereferenced.
    std::vector<TDataObject*> Calls;

private:
    std::function<void(TDataObject*)> FF;
};

IPtr<TFakeBlock> Block(std::function<void(TDataObject*)> F = {}) { return IPtr<TFakeBlock>(new TFakeBlock(std::move(F))); }
// Makes a second counted reference to the same block under the interface the data classes expect.
// The test keeps the first one in order to read Calls afterwards.
IPtr<IProcessBlock> AsBlock(const IPtr<TFakeBlock>& B) { return IPtr<IProcessBlock>(B.get()); }

// Answers whatever the function boxes; typed requests go through the providers' table.
class TFuncProvider : public CodeEval::TBaseValueProvider {
    RTL_CLASS(TFuncProvider, CodeEval::TBaseValueProvider)
public:
    explicit TFuncProvider(std::function<TProviderResult(TBoxedValue&)> F) : FF(std::move(F)) {}
    using CodeEval::TBaseValueProvider::GetValue;
    // Overriding this one overload would hide the other GetValue overloads of the base class; the
    // using declaration above keeps them callable on this type.
    TProviderResult GetValue(TBoxedValue& Value) override { return FF(Value); }

private:
    std::function<TProviderResult(TBoxedValue&)> FF;
};

IPtr<IValueProvider> Provide(std::function<TProviderResult(TBoxedValue&)> F)
{
    return IPtr<IValueProvider>(new TFuncProvider(std::move(F)));
}
// Hands out the value together with a status of the caller's choice. This allows a provider that
// fills in a text and reports sStringConversionDataLoss at the same time.
IPtr<IValueProvider> Boxed(const TBoxedValue& V, TProviderResult S = sOk)
{
    return Provide([V, S](TBoxedValue& Out) {
        CopyBoxedValue(Out, V);
        return S;
    });
}
// This and the following helpers box their value as one fixed kind, whatever the field needs.
// Assigning I64(3000000000) to a UInt32 field therefore goes through the field's conversion and is
// not a plain copy.
IPtr<IValueProvider> I64(int64_t V) { return Provide([V](TBoxedValue& Out) { SetInt64(Out, V); return sOk; }); }
IPtr<IValueProvider> U64(uint64_t V) { return Provide([V](TBoxedValue& Out) { SetUInt64(Out, V); return sOk; }); }
IPtr<IValueProvider> Ext(double V) { return Provide([V](TBoxedValue& Out) { SetExtended(Out, V); return sOk; }); }
IPtr<IValueProvider> Str(UnicodeString V) { return Provide([V](TBoxedValue& Out) { SetUnicodeString(Out, V); return sOk; }); }
IPtr<IValueProvider> Bool(bool V) { return Provide([V](TBoxedValue& Out) { SetBoolean(Out, V); return sOk; }); }
// Leaves the output untouched and reports that there is no value, like an expression that gives
// none.
IPtr<IValueProvider> Nothing() { return Provide([](TBoxedValue&) { return sNoValue; }); }
IPtr<IValueProvider> Obj(Rtl::TObject* O) { return Provide([O](TBoxedValue& Out) { SetObject(Out, O); return sOk; }); }

// Wraps an object as the services of a code element, the form in which bound functions take their
// parameters. Obj above gives a plain value provider, the form a field takes in SetValue.
IPtr<CodeEval::ICodeElementServices> ObjES(Rtl::TObject* O)
{
    return IPtr<CodeEval::ICodeElementServices>(new CodeEval::TObjectConstValueProvider(O));
}
IPtr<CodeEval::ICodeElementServices> ValueES(const TBoxedValue& V) { return CodeEval::CreateConstantValueProvider(V); }
TBoxedValue Int64Value(int64_t V)
{
    TBoxedValue b;
    SetInt64(b, V);
    return b;
}

// T selects the GetValue overload and with it the conversion that is tested. On failure the second
// part is not meaningful, so the tests then look at the status alone.
template <class T>
std::pair<TProviderResult, T> Read(TBasicFieldManagement* Field, TDataObject* Obj)
{
    T v{};
    const TProviderResult s = Field->GetValue(Obj, v);
    return {s, v};
}

// Counts its own end, to see interface fields released exactly once.
class TCounted : public Rtl::TInterfacedObject {
    RTL_CLASS(TCounted, Rtl::TInterfacedObject)
public:
    explicit TCounted(int& Ends) : FEnds(Ends) {}
    ~TCounted() override { ++FEnds; }

private:
    // Refers to a counter on the test's stack, so the counted objects have to be released before
    // that test returns.
    int& FEnds;
};

}  // namespace

// ---- layout ------------------------------------------------------------------------------------

TEST(DataClassLayout, FieldsArePackedAndBooleansShareWords)
{
    // A takes a word of 4 bytes at offset 0 and uses its lowest bit. B follows at 4 without being
    // aligned to 8, and C returns to the word of A with the next bit, so the total is 4 + 8 = 12.
    TDataClassType c(nullptr, u"TRoot");
    auto* b1 = static_cast<TBooleanFieldManagement*>(c.AddField(u"A", TFieldType::ftBoolean));
    auto* i = c.AddField(u"B", TFieldType::ftInt64);
    auto* b2 = static_cast<TBooleanFieldManagement*>(c.AddField(u"C", TFieldType::ftBoolean));
    EXPECT_EQ(b1->Offset(), 0);
    EXPECT_EQ(b1->Mask(), 1u);
    EXPECT_EQ(i->Offset(), 4);
    EXPECT_EQ(b2->Offset(), 0);
    EXPECT_EQ(b2->Mask(), 2u);
    EXPECT_EQ(c.DataSize(), 12);

    struct Row {
        TFieldType Type;
        int32_t Size;
    } rows[] = {{TFieldType::ftPointer, 16}, {TFieldType::ftUInt32, 4},  {TFieldType::ftUInt64, 8},     {TFieldType::ftInt32, 4},        {TFieldType::ftCurrency, 8},
                {TFieldType::ftExtended, 8}, {TFieldType::ftAnsiString, 8}, {TFieldType::ftUnicodeString, 8}, {TFieldType::ftVariant, 32}, {TFieldType::ftObject, 16},
                {TFieldType::ftClass, 8},    {TFieldType::ftInterface, 8}};
    // Each new field must start exactly where the data ended before, which rules out padding; the
    // first row starts at 12. All the fields are called F, as AddField itself does not refuse a
    // repeated name.
    for (const Row& r : rows) {
        const int32_t before = c.DataSize();
        EXPECT_EQ(c.AddField(u"F", r.Type)->Offset(), before) << int(r.Type);
        EXPECT_EQ(c.DataSize() - before, r.Size) << int(r.Type);
    }
}

TEST(DataClassLayout, FieldTypesOfValueKinds)
{
    // NoValue and Array have no field type. An AnsiChar has none of its own either and is stored
    // in a variant field.
    struct Row {
        TBoxedValueKind Kind;
        bool Found;
        TFieldType Type;
    } rows[] = {{bxNoValue, false, {}},
                {bxBoolean, true, TFieldType::ftBoolean},
                {bxExtended, true, TFieldType::ftExtended},
                {bxAnsiChar, true, TFieldType::ftVariant},
                {bxUnicodeString, true, TFieldType::ftUnicodeString},
                {bxVariant, true, TFieldType::ftVariant},
                {bxInterface, true, TFieldType::ftInterface},
                {bxArray, false, {}}};
    for (const Row& r : rows) {
        TFieldType t{};
        EXPECT_EQ(TryFieldTypeOfValueKind(r.Kind, t), r.Found) << int(r.Kind);
        if (r.Found) {
            EXPECT_EQ(t, r.Type) << int(r.Kind);
        }
    }
    // The name table is indexed by the enumerator's value, so its order must match the declaration
    // of TFieldType.
    EXPECT_EQ(FieldTypeNames[static_cast<int>(TFieldType::ftUnicodeString)], u"unicodestring");
}

TEST(DataClassLayout, The33rdBooleanOpensANewWordAndChildrenNeverShareTheParentsWord)
{
    TDataClassType c(nullptr, u"TFlags");
    TBooleanFieldManagement* last = nullptr;
    // A word holds 32 flags. The flag with k = 31 gets the top bit, and the next one starts a
    // second word at offset 4, which brings the size to 8.
    for (int k = 0; k < 33; ++k) {
        last = static_cast<TBooleanFieldManagement*>(c.AddField(u"F", TFieldType::ftBoolean));
        if (k == 31) {
            EXPECT_EQ(last->Mask(), 0x80000000u);
        }
    }
    EXPECT_EQ(last->Offset(), 4);
    EXPECT_EQ(last->Mask(), 1u);
    EXPECT_EQ(c.DataSize(), 8);

    TDataClassType parent(nullptr, u"TParent");
    parent.AddField(u"P", TFieldType::ftBoolean);
    TDataClassType child(&parent, u"TChild");
    // The parent's word still has 31 free bits, but the child opens its own at offset 4. The
    // parent's size stays 4.
    auto* b = static_cast<TBooleanFieldManagement*>(child.AddField(u"Q", TFieldType::ftBoolean));
    EXPECT_EQ(b->Offset(), 4);
    EXPECT_EQ(b->Mask(), 1u);
    EXPECT_EQ(child.DataSize(), 8);
    EXPECT_EQ(parent.DataSize(), 4);

    // The parent's layout is fixed once a child builds on it.
    EXPECT_EQ(RaisedMessage<EDataClassInvalidOperation>([&] { parent.AddField(u"Late", TFieldType::ftInt32); }), u"Invalid operation");
}

TEST(DataClassLayout, ClassWithoutFieldsCreatesObjectsAndAddFieldIsRefusedAfterwards)
{
    TDataClassType c(nullptr, u"TEmpty");
    EXPECT_EQ(c.DataSize(), 0);
    // Creating the first object fixes the layout just as deriving a class does, even when the
    // class has no field at all.
    TDataObject* o = c.NewObject();
    EXPECT_EQ(o->DataClassType(), &c);
    // The class keeps a list of the objects it has made, and ReleaseObjects empties it.
    EXPECT_EQ(c.OwnedHead(), o);
    EXPECT_EQ(RaisedMessage<EDataClassInvalidOperation>([&] { c.AddField(u"Late", TFieldType::ftInt32); }), u"Invalid operation");
    c.ReleaseObjects();
    EXPECT_EQ(c.OwnedHead(), nullptr);
}

TEST(DataClassLayout, InheritanceLineDeepFieldCountAndFinalizationChain)
{
    TDataClassType a(nullptr, u"A");
    a.AddField(u"A1", TFieldType::ftInt32);
    auto* intf = a.AddField(u"A2", TFieldType::ftInterface);
    TDataClassType b(&a, u"B");
    TDataClassType c(&b, u"C");
    c.AddField(u"C1", TFieldType::ftInt64);
    auto* str = c.AddField(u"C2", TFieldType::ftUnicodeString);
    c.AddField(u"C3", TFieldType::ftBoolean);
    TDataClassType other(nullptr, u"Other");

    // Counts the fields of the whole line: two from A, none from B and three from C. FieldCount
    // covers the class's own three only.
    EXPECT_EQ(c.DeepFieldCount(), 5);
    EXPECT_EQ(c.FieldCount(), 3);
    EXPECT_EQ(c.InheritanceDepth(), 2u);
    // Only fields whose content must be released are chained, here the string and the interface;
    // the integers and the Boolean are left out. The chain starts in the derived class and runs on
    // into the ancestor's fields, so one walk covers a complete object.
    EXPECT_EQ(c.ToFinalizeHead(), str);
    EXPECT_EQ(str->NextToFinalize(), intf);
    EXPECT_EQ(intf->NextToFinalize(), nullptr);

    // A class counts as inheriting from itself. The relation does not hold from ancestor to
    // descendant, and asking about a null class answers false instead of raising.
    struct Row {
        const TDataClassType* Self;
        const TDataClassType* Of;
        bool Expected;
    } rows[] = {{&c, &c, true}, {&c, &b, true}, {&c, &a, true}, {&a, &c, false},
                {&b, &c, false}, {&c, &other, false}, {&other, &a, false}, {&c, nullptr, false}};
    for (const Row& r : rows)
        EXPECT_EQ(r.Self->InheritsFromDataObjectClass(r.Of), r.Expected) << TestSupport::U8(r.Self->DataClassName());
}

// ---- virtual methods ---------------------------------------------------------------------------

TEST(DataClassVirtualMethods, SlotErrorsInTheirOrder)
{
    TDataClassType parent(nullptr, u"TParent");
    // The first slot gets index 0, which is why index 1 is already out of range in the rows below.
    // TChild is created after this line and therefore knows the slot.
    const int32_t slot = parent.NewVirtualMethodSlotIndex();
    TDataClassType child(&parent, u"TChild");
    TDataClassType other(nullptr, u"TOther");
    auto body = AsBlock(Block());

    // A slot is addressed by its index together with the class that introduced it, and both are
    // checked. A derived class has to open an inherited slot before it may set a body, while the
    // introducing class may set its own slot directly. Reading a slot without a body raises
    // instead of returning null.
    struct Row {
        const char* Name;
        std::function<void()> Call;
        std::u16string_view Message;
    } rows[] = {
        {"open out of range", [&] { child.OpenVirtualMethodSlot(1, &parent); }, u"Invalid virtual method index"},
        {"open negative", [&] { child.OpenVirtualMethodSlot(-1, &parent); }, u"Invalid virtual method index"},
        {"open own slot", [&] { parent.OpenVirtualMethodSlot(slot, &parent); }, u"Virtual method is already overriden"},
        {"open wrong class", [&] { child.OpenVirtualMethodSlot(slot, &other); }, u"Invalid virtual method class"},
        {"set not opened", [&] { child.SetVirtualMethod(slot, &parent, body); }, u"Virtual method is not marked to be overriden"},
        {"set wrong class", [&] { parent.SetVirtualMethod(slot, &other, body); }, u"Invalid virtual method class"},
        {"get unset", [&] { parent.GetVirtualMethod(slot, &parent); }, u"Virtual method is not implemented"},
        {"get wrong class", [&] { parent.GetVirtualMethod(slot, &child); }, u"Invalid virtual method class"},
        {"get out of range", [&] { parent.GetVirtualMethod(5, &parent); }, u"Invalid virtual method index"},
        {"finalize out of range", [&] { parent.SetFinalizeProcedureSlot(3, &parent); }, u"Invalid virtual method index"},
    };
    for (const Row& r : rows) EXPECT_EQ(RaisedMessage<EDataClassInvalidOperation>(r.Call), r.Message) << r.Name;

    // The failed calls above have left the slot unset, so this first body is accepted. A body
    // cannot be replaced afterwards, not even by the same one.
    parent.SetVirtualMethod(slot, &parent, body);
    EXPECT_EQ(RaisedMessage<EDataClassInvalidOperation>([&] { parent.SetVirtualMethod(slot, &parent, body); }),
              u"Virtual method is already set");
    // The finalizer is chosen by naming a slot, so a derived class that overrides the slot can
    // supply another body.
    parent.SetFinalizeProcedureSlot(slot, &parent);
    EXPECT_EQ(RaisedMessage<EDataClassInvalidOperation>([&] { parent.SetFinalizeProcedureSlot(slot, &parent); }),
              u"Finalization virtual method already set");
    child.SetFinalizeProcedureSlot(slot, &parent);   // a derived class may choose once itself
}

TEST(DataClassVirtualMethods, OverridesAreCopiedOnWriteAndResolveToTheNearest)
{
    TDataClassType parent(nullptr, u"TParent");
    const int32_t s0 = parent.NewVirtualMethodSlotIndex();
    const int32_t s1 = parent.NewVirtualMethodSlotIndex();
    auto p0 = AsBlock(Block()), p1 = AsBlock(Block()), c0 = AsBlock(Block()), own = AsBlock(Block());
    parent.SetVirtualMethod(s0, &parent, p0);
    parent.SetVirtualMethod(s1, &parent, p1);

    TDataClassType child(&parent, u"TChild");
    TDataClassType grandChild(&child, u"TGrandChild");
    // Opening gives the child slots of its own; until then it shares those of its parent. From
    // here on, changes in the child no longer reach the parent.
    child.OpenVirtualMethodSlot(s0, &parent);
    // Opened without a body: not implemented, even though the parent has one.
    EXPECT_EQ(RaisedMessage<EDataClassInvalidOperation>([&] { child.GetVirtualMethod(s0, &parent); }),
              u"Virtual method is not implemented");
    child.SetVirtualMethod(s0, &parent, c0);
    const int32_t s2 = child.NewVirtualMethodSlotIndex();
    // A slot the class introduced itself needs no opening. Its index continues after the two
    // inherited ones.
    child.SetVirtualMethod(s2, &child, own);

    EXPECT_EQ(parent.GetVirtualMethod(s0, &parent).get(), p0.get());
    EXPECT_EQ(child.GetVirtualMethod(s0, &parent).get(), c0.get());
    EXPECT_EQ(child.GetVirtualMethod(s1, &parent).get(), p1.get());
    EXPECT_EQ(child.GetVirtualMethod(s2, &child).get(), own.get());
    // The grandchild was made before the child changed its slots: it still shares the parent's.
    EXPECT_EQ(grandChild.GetVirtualMethod(s0, &parent).get(), p0.get());
    // Has to stand before the loop below, which gives the parent so many slots that the index s2
    // would become valid for it.
    EXPECT_EQ(RaisedMessage<EDataClassInvalidOperation>([&] { parent.GetVirtualMethod(s2, &child); }),
              u"Invalid virtual method index");
    // Many slots cross the record blocks of 16.
    for (int k = 0; k < 40; ++k) parent.NewVirtualMethodSlotIndex();
    // The child's inherited body must still be found after its parent's slots have grown by 40.
    EXPECT_EQ(child.GetVirtualMethod(s1, &parent).get(), p1.get());
}

// ---- finalization and release ------------------------------------------------------------------

namespace {
// A class with two fields that need releasing and a finalizer that records its calls. The order of
// the members matters: they are initialized as declared, so Class has to come first for the field
// and slot initializers to use it.
struct TFinalizedClass {
    TDataClassType Class{nullptr, u"TRes"};
    TBasicFieldManagement* Name = Class.AddField(u"Name", TFieldType::ftUnicodeString);
    TBasicFieldManagement* Intf = Class.AddField(u"Intf", TFieldType::ftInterface);
    int32_t Slot = Class.NewVirtualMethodSlotIndex();
    IPtr<TFakeBlock> Finalizer;

    explicit TFinalizedClass(std::function<void(TDataObject*)> F = {}) : Finalizer(Block(std::move(F)))
    {
        Class.SetVirtualMethod(Slot, &Class, AsBlock(Finalizer));
        // Selects the slot that has just been filled, so Finalizer sees every object of this class
        // when it is freed.
        Class.SetFinalizeProcedureSlot(Slot, &Class);
    }
};
}  // namespace

TEST(DataClassRelease, FreeRunsTheFinalizerOnceAndReleasesFieldsOnce)
{
    TFinalizedClass f;
    int ends = 0;
    TDataObject* a = f.Class.NewObject();
    // Made after a and therefore at the head of the owned list, so freeing a has to unlink an
    // object from behind the head.
    TDataObject* b = f.Class.NewObject();
    f.Name->SetValue(a, Str(u"text"));
    // Each read of this provider creates a new TCounted. That ends is still 0 after the assignment
    // shows that the field holds a reference of its own.
    f.Intf->SetValue(a, Provide([&](TBoxedValue& Out) {
        SetInterface(Out, IPtr<Rtl::IInterface>(new TCounted(ends)));
        return sOk;
    }));
    EXPECT_EQ(ends, 0);

    TDataObject::Free(a);
    EXPECT_EQ(ends, 1);
    ASSERT_EQ(f.Finalizer->Calls.size(), 1u);
    EXPECT_EQ(f.Finalizer->Calls[0], a);
    EXPECT_FALSE(Rtl::TObject::IsAlive(a));
    EXPECT_EQ(f.Class.OwnedHead(), b);

    f.Class.ReleaseObjects();   // a is gone: neither finalized nor freed again
    ASSERT_EQ(f.Finalizer->Calls.size(), 2u);
    EXPECT_EQ(f.Finalizer->Calls[1], b);
    // The interface field of b was never set, so the count stays at the one end caused by a.
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(f.Class.OwnedHead(), nullptr);
}

TEST(DataClassRelease, ReleaseObjectsFinalizesAllNewestFirstBeforeFreeingAny)
{
    std::vector<TDataObject*> objects;
    // Summed over all finalizer calls. Three calls that each find three living objects make 9;
    // freeing every object right after its own finalizer would give only 3 + 2 + 1 = 6.
    int aliveAtEachCall = 0;
    TFinalizedClass f([&](TDataObject*) {
        for (TDataObject* o : objects) aliveAtEachCall += Rtl::TObject::IsAlive(o);
    });
    for (int k = 0; k < 3; ++k) objects.push_back(f.Class.NewObject());
    f.Class.ReleaseObjects();
    EXPECT_EQ(f.Finalizer->Calls, (std::vector<TDataObject*>{objects[2], objects[1], objects[0]}));
    EXPECT_EQ(aliveAtEachCall, 9);
    for (TDataObject* o : objects) EXPECT_FALSE(Rtl::TObject::IsAlive(o));
}

TEST(DataClassRelease, ARaisingFinalizerStopsNoReleaseAndItsExceptionComesLast)
{
    std::vector<TDataObject*> objects;
    // Raises for the newest and the middle object and lets the oldest pass. Since finalizing
    // starts with the newest, "first" is raised before "second".
    TFinalizedClass f([&](TDataObject* o) {
        if (o != objects[0]) Rtl::Raise<Rtl::Exception>(o == objects[2] ? u"first" : u"second");
    });
    for (int k = 0; k < 3; ++k) objects.push_back(f.Class.NewObject());
    // Only the first exception reaches the caller, and only after all three finalizers have run
    // and all objects are freed. The second one is dropped.
    EXPECT_EQ(RaisedMessage([&] { f.Class.ReleaseObjects(); }), u"first");
    EXPECT_EQ(f.Finalizer->Calls.size(), 3u);
    EXPECT_EQ(f.Class.OwnedHead(), nullptr);
    for (TDataObject* o : objects) EXPECT_FALSE(Rtl::TObject::IsAlive(o));

    // Free: the object is gone before the exception passes on.
    TDataObject* single = f.Class.NewObject();
    // The finalizer picks its behaviour by comparing addresses with this list, so the new object
    // is put in place 2 to make it raise "first" again.
    objects = {nullptr, nullptr, single};
    EXPECT_EQ(RaisedMessage([&] { TDataObject::Free(single); }), u"first");
    EXPECT_FALSE(Rtl::TObject::IsAlive(single));
    EXPECT_EQ(f.Class.OwnedHead(), nullptr);
}

TEST(DataClassRelease, FinalizersThatFreeObjectsThemselvesDoNotCrash)
{
    // The finalizer reads this list by reference. It must be filled before the first object is
    // freed, because it decides who frees whom.
    std::vector<TDataObject*> objects;
    TFinalizedClass f([&](TDataObject* o) {
        // The newest frees itself; the middle one frees the oldest.
        if (o == objects[2]) TDataObject::Free(o);
        if (o == objects[1]) TDataObject::Free(objects[0]);
    });
    for (int k = 0; k < 3; ++k) objects.push_back(f.Class.NewObject());
    // The finalizer of this object calls Free on the same object again. The inner call must not
    // start a second finalization, which is why the object appears only once in Calls.
    TDataObject::Free(objects[2]);
    f.Class.ReleaseObjects();
    // Each finalized once: the oldest while the middle one's finalizer freed it.
    EXPECT_EQ(f.Finalizer->Calls, (std::vector<TDataObject*>{objects[2], objects[1], objects[0]}));
    EXPECT_EQ(f.Class.OwnedHead(), nullptr);
}

TEST(DataClassRelease, AMissingFinalizerBodyStillFreesEveryObject)
{
    TDataClassType c(nullptr, u"TNoBody");
    const int32_t slot = c.NewVirtualMethodSlotIndex();
    // A slot without a body is accepted as the finalizer. The missing body is noticed only when an
    // object is freed, and the exception must not keep the object in memory.
    c.SetFinalizeProcedureSlot(slot, &c);
    TDataObject* a = c.NewObject();
    c.NewObject();
    EXPECT_EQ(RaisedMessage<EDataClassInvalidOperation>([&] { TDataObject::Free(a); }), u"Virtual method is not implemented");
    EXPECT_FALSE(Rtl::TObject::IsAlive(a));
    EXPECT_EQ(RaisedMessage<EDataClassInvalidOperation>([&] { c.ReleaseObjects(); }), u"Virtual method is not implemented");
    EXPECT_EQ(c.OwnedHead(), nullptr);
}

// ---- field reads and writes ----------------------------------------------------------------------

TEST(FieldManagement, ConversionTable)
{
    TDataClassType c(nullptr, u"TValues");
    auto* i64 = c.AddField(u"I64", TFieldType::ftInt64);
    auto* u32 = c.AddField(u"U32", TFieldType::ftUInt32);
    auto* var = c.AddField(u"Var", TFieldType::ftVariant);
    auto* cur = c.AddField(u"Cur", TFieldType::ftCurrency);
    auto* flag = c.AddField(u"Flag", TFieldType::ftBoolean);
    auto* cls = c.AddField(u"Cls", TFieldType::ftClass);
    // Has to follow the last AddField, since the layout is closed once an object exists.
    TDataObject* o = c.NewObject();

    // A new variant field has no value for any request.
    EXPECT_EQ((Read<TBoxedValue>(var, o).first), sNoValue);
    EXPECT_EQ((Read<int32_t>(var, o).first), sNoValue);
    EXPECT_EQ((Read<UnicodeString>(var, o).first), sNoValue);

    // Five thousand million exceeds both 32-bit ranges, so those reads fail instead of truncating.
    // A double holds it exactly, and an integer is not turned into a Boolean.
    i64->SetValue(o, I64(5000000000));
    EXPECT_EQ((Read<int32_t>(i64, o).first), eprConvertError);
    EXPECT_EQ((Read<uint32_t>(i64, o).first), eprConvertError);
    EXPECT_EQ((Read<double>(i64, o)), std::make_pair(sOk, 5e9));
    EXPECT_EQ((Read<bool>(i64, o).first), eprConvertError);

    // Fits a UInt32 but exceeds the Int32 maximum of 2147483647, so only the signed 32-bit read
    // fails.
    u32->SetValue(o, I64(3000000000));
    EXPECT_EQ((Read<int32_t>(u32, o).first), eprConvertError);
    EXPECT_EQ((Read<int64_t>(u32, o)), std::make_pair(sOk, int64_t(3000000000)));
    EXPECT_EQ((Read<uint64_t>(u32, o)), std::make_pair(sOk, uint64_t(3000000000)));

    // The value 2 to the 63rd is above the Int64 range, so the conversion to a double must treat
    // it as unsigned; a signed detour would make it negative.
    var->SetValue(o, U64(uint64_t(1) << 63));
    EXPECT_EQ((Read<double>(var, o)), std::make_pair(sOk, 9.223372036854775808e18));
    // A Currency is an Int64 counting ten-thousandths. Here 922337203685478 * 10000 exceeds
    // 9223372036854775807, while one less gives 9223372036854770000 and still fits.
    var->SetValue(o, I64(922337203685478));
    EXPECT_EQ((Read<Rtl::Currency>(var, o).first), eprConvertError);
    var->SetValue(o, I64(922337203685477));
    EXPECT_EQ((Read<Rtl::Currency>(var, o).second.raw), 9223372036854770000);
    var->SetValue(o, Ext(1e300));
    EXPECT_EQ((Read<Rtl::Currency>(var, o).first), eprConvertError);
    // Scaled by 10000 this is half a unit, which rounds to the even neighbour, 0.
    var->SetValue(o, Ext(0.00005));   // ties to even
    EXPECT_EQ((Read<Rtl::Currency>(var, o)).second.raw, 0);
    var->SetValue(o, Str(u"abc"));
    EXPECT_EQ((Read<int32_t>(var, o).first), eprConvertError);
    EXPECT_EQ((Read<Rtl::AnsiString>(var, o)), std::make_pair(sOk, Rtl::AnsiString("abc")));
    // A variant field reports its own kind and not that of the string it holds at the moment.
    EXPECT_EQ(var->GetVType(), bxVariant);

    cur->SetValue(o, Ext(1.5));
    EXPECT_EQ((Read<double>(cur, o)), std::make_pair(sOk, 1.5));
    // A Currency of 1.5 has no Int64 equivalent; the read reports an error and neither rounds nor
    // cuts off the fraction.
    EXPECT_EQ((Read<int64_t>(cur, o).first), eprConvertError);

    flag->SetValue(o, Bool(true));
    EXPECT_EQ((Read<bool>(flag, o)), std::make_pair(sOk, true));
    EXPECT_EQ((Read<int32_t>(flag, o).first), eprConvertError);

    // A class field answers requests for a class only. The object request below is refused
    // although a class was stored.
    cls->SetValue(o, Provide([](TBoxedValue& Out) { SetClass(Out, TDataObject::StaticClass()); return sOk; }));
    EXPECT_EQ((Read<Rtl::TClass>(cls, o)), std::make_pair(sOk, TDataObject::StaticClass()));
    EXPECT_EQ((Read<Rtl::TObject*>(cls, o).first), eprConvertError);
    c.ReleaseObjects();
}

TEST(FieldManagement, AFailedSetValueKeepsTheOldValue)
{
    TDataClassType c(nullptr, u"TKeep");
    auto* ansi = c.AddField(u"Ansi", TFieldType::ftAnsiString);
    auto* num = c.AddField(u"Num", TFieldType::ftInt32);
    auto* var = c.AddField(u"Var", TFieldType::ftVariant);
    auto* b1 = c.AddField(u"B1", TFieldType::ftBoolean);
    auto* b2 = c.AddField(u"B2", TFieldType::ftBoolean);
    TDataObject* o = c.NewObject();

    // The Unicode text is converted to the field's Ansi form when it is stored, so a conversion
    // failure shows up in SetValue and not in a later read.
    ansi->SetValue(o, Str(u"old"));
    // U+4E2D has no place in code page 1252: data loss is refused.
    EXPECT_EQ(RaisedMessage<EDataClassAcquireValueFailure>([&] { ansi->SetValue(o, Str(u"\u4E2D")); }),
              u"TAnsiStringFieldManagement: error acquiring value");
    EXPECT_EQ(TestSupport::LastCause(), "field Ansi: a text whose characters do not all fit code page 1252");
    EXPECT_EQ((Read<Rtl::AnsiString>(ansi, o).second), "old");

    num->SetValue(o, I64(7));
    // The value 2 to the 40th does not fit an Int32. The new value has to be acquired completely
    // before the old one is given up, which is why 7 can still be read at the end.
    EXPECT_EQ(RaisedMessage<EDataClassAcquireValueFailure>([&] { num->SetValue(o, I64(int64_t(1) << 40)); }),
              u"TInt32FieldManagement: error acquiring value");
    EXPECT_EQ(TestSupport::LastCause(), "field Num: a value of another kind where an Int32 is needed");
    EXPECT_EQ(RaisedMessage<EDataClassAcquireValueFailure>([&] { num->SetValue(o, Nothing()); }),
              u"TInt32FieldManagement: error acquiring value");
    EXPECT_EQ(TestSupport::LastCause(), "field Num: no value: the expression gives none");
    EXPECT_EQ((Read<int32_t>(num, o)), std::make_pair(sOk, 7));

    var->SetValue(o, Str(u"kept"));
    TBoxedValue lossy;
    SetUnicodeString(lossy, u"lossy");
    // The provider does deliver a text, and a variant could hold it, but the status reports a
    // loss. The field goes by the status and keeps the old string.
    EXPECT_EQ(RaisedMessage<EDataClassAcquireValueFailure>([&] { var->SetValue(o, Boxed(lossy, sStringConversionDataLoss)); }),
              u"TBoxedValueFieldManagement: error acquiring value");
    EXPECT_EQ(TestSupport::LastCause(), "field Var: a text whose characters do not all fit code page 1252");
    ClearBoxedValue(lossy);
    EXPECT_EQ((Read<UnicodeString>(var, o).second), u"kept");

    // Booleans sharing a word keep each other's bits.
    b1->SetValue(o, Bool(true));
    b2->SetValue(o, Bool(true));
    b2->SetValue(o, Bool(false));
    EXPECT_EQ((Read<bool>(b1, o).second), true);
    EXPECT_EQ((Read<bool>(b2, o).second), false);
    c.ReleaseObjects();
}

TEST(FieldManagement, AVariantFieldHandsOutADeepCopyOfItsArray)
{
    TDataClassType c(nullptr, u"TArr");
    auto* var = c.AddField(u"Var", TFieldType::ftVariant);
    TDataObject* o = c.NewObject();
    var->SetValue(o, Provide([](TBoxedValue& Out) {
        // Two elements of different natures: a plain integer, and a string with memory of its own,
        // so a shallow copy of the array would be noticed in either.
        TBoxedValueArray a(2);
        SetInt32(a[0], 1);
        SetUnicodeString(a[1], u"two");
        SetArray(Out, std::move(a));
        return sOk;
    }));
    {
        TBoxedValueGuard first;
        ASSERT_EQ(var->GetValue(o, first.Value), sOk);
        ASSERT_EQ(first.Value.VType, bxArray);
        // Changes the array that was read. If the field handed out its own array, the second read
        // below would find 99 and a cleared string.
        TBoxedValueArray a = BoxedArray(first.Value);
        ClearBoxedValue(a[1]);   // the reader changes its copy
        SetInt32(a[0], 99);
    }
    TBoxedValueGuard second;
    ASSERT_EQ(var->GetValue(o, second.Value), sOk);
    TBoxedValueArray a = BoxedArray(second.Value);
    ASSERT_EQ(a.Length(), 2u);
    EXPECT_EQ(a[0].VInt32, 1);
    EXPECT_EQ(BoxedUnicodeString(a[1]), u"two");
    c.ReleaseObjects();
}

TEST(FieldManagement, ObjectFieldsHoldAddressesWithoutOwnershipAndReadFreedObjectsAsUnusable)
{
    TDataClassType c(nullptr, u"THolder");
    auto* ref = c.AddField(u"Ref", TFieldType::ftObject);
    TDataObject* holder = c.NewObject();
    TDataObject* held = c.NewObject();
    ref->SetValue(holder, Obj(held));
    EXPECT_EQ((Read<Rtl::TObject*>(ref, holder)), std::make_pair(sOk, static_cast<Rtl::TObject*>(held)));

    TDataObject::Free(held);
    // A typed read checks whether the object still lives and fails. The boxed read below succeeds
    // with the stale reference, so whoever reads it boxed has to ask BoxedObjectIsAlive before
    // using the instance.
    EXPECT_EQ((Read<Rtl::TObject*>(ref, holder).first), eprConvertError);
    TBoxedValueGuard boxed;
    ASSERT_EQ(ref->GetValue(holder, boxed.Value), sOk);
    EXPECT_FALSE(BoxedObjectIsAlive(boxed.Value));

    ref->SetValue(holder, Obj(nullptr));
    EXPECT_EQ((Read<Rtl::TObject*>(ref, holder)), std::make_pair(sOk, static_cast<Rtl::TObject*>(nullptr)));

    // An object made later at a freed one's address is not the field's.
    struct alignas(Rtl::TObject) TRoom {
        // Raw memory for a TObject, into which two objects are built one after the other. This
        // makes sure that both have the same address, which the ordinary allocator would not
        // promise.
        unsigned char Bytes[sizeof(Rtl::TObject)];
    } room;
    auto* first = new (&room) Rtl::TObject();
    ref->SetValue(holder, Obj(first));
    // Objects built by placement new are ended by an explicit destructor call, because the memory
    // belongs to room and must not be deleted.
    first->~TObject();
    auto* second = new (&room) Rtl::TObject();
    // The address now belongs to a living object again, yet the read still fails. The field must
    // therefore tell objects apart by more than their address.
    EXPECT_EQ((Read<Rtl::TObject*>(ref, holder).first), eprConvertError);
    TBoxedValueGuard again;
    ASSERT_EQ(ref->GetValue(holder, again.Value), sOk);
    EXPECT_FALSE(BoxedObjectIsAlive(again.Value));
    second->~TObject();

    // A stored object is not freed with its holder.
    TDataClassType other(nullptr, u"TOther");
    // Belongs to another class, so neither freeing the holder nor releasing the objects of THolder
    // has a claim on it.
    TDataObject* kept = other.NewObject();
    ref->SetValue(holder, Obj(kept));
    TDataObject::Free(holder);
    EXPECT_TRUE(Rtl::TObject::IsAlive(kept));
    other.ReleaseObjects();
}

TEST(FieldManagement, VariantAndInterfaceFieldsReleaseTheirReferencesOnce)
{
    TDataClassType c(nullptr, u"TRefs");
    auto* intf = c.AddField(u"Intf", TFieldType::ftInterface);
    auto* var = c.AddField(u"Var", TFieldType::ftVariant);
    int ends = 0;
    // Every provider made here creates a fresh TCounted when it is read, so each of the three
    // assignments stores a different object and ends counts them separately.
    auto counted = [&] {
        return Provide([&](TBoxedValue& Out) {
            SetInterface(Out, IPtr<Rtl::IInterface>(new TCounted(ends)));
            return sOk;
        });
    };
    TDataObject* o = c.NewObject();
    intf->SetValue(o, counted());
    var->SetValue(o, counted());
    intf->SetValue(o, counted());   // replaces: the first one ends
    EXPECT_EQ(ends, 1);
    {
        // Takes a reference of its own for this block only. Dropping it must not end the object,
        // which the field still holds.
        IPtr<Rtl::IInterface> read;
        EXPECT_EQ(intf->GetValue(o, read), sOk);
        EXPECT_NE(read.get(), nullptr);
    }
    EXPECT_EQ(ends, 1);
    TDataObject::Free(o);
    // One end from the replaced interface, one from the interface field and one from the variant
    // field.
    EXPECT_EQ(ends, 3);
}

// ---- data objects and bindings -------------------------------------------------------------------

TEST(DataObject, AnswersItselfAsAnObject)
{
    TDataClassType c(nullptr, u"TPlain");
    TDataObject* o = c.NewObject();
    // A data object is itself a value provider, so it can be passed wherever a value is read.
    IValueProvider* vp = o;
    int32_t i = 0;
    // A request for a number is refused as an invalid operation, while the refused class request
    // below is a conversion error. Callers see two different statuses.
    EXPECT_EQ(vp->GetValue(i), eInvalidOperation);
    TBoxedValueGuard boxed;
    ASSERT_EQ(vp->GetValue(boxed.Value), sOk);
    EXPECT_EQ(boxed.Value.VType, bxObject);
    EXPECT_EQ(boxed.Value.VObject.Instance, o);
    Rtl::TClass cls = nullptr;
    // The flag says whether the class of an instance may stand in for a class value. With it, the
    // answer is the host class TDataObject, not the script class TPlain.
    EXPECT_EQ(vp->GetValue(cls, false), eprConvertError);
    EXPECT_EQ(vp->GetValue(cls, true), sOk);
    EXPECT_EQ(cls, TDataObject::StaticClass());
    EXPECT_EQ(vp->GetVType(), bxObject);
    EXPECT_FALSE(vp->IsConstant());
    c.ReleaseObjects();
}

namespace {
// Two related classes and one stranger for the binding tests. The order of the members matters:
// Shape must have its fields before Circle is derived from it, since deriving fixes the parent's
// layout. The destructor releases whatever objects a test has made, so tests need not do it
// themselves.
struct TShapes {
    TDataClassType Shape{nullptr, u"TShape"};
    TBasicFieldManagement* X = Shape.AddField(u"X", TFieldType::ftInt32);
    TBasicFieldManagement* Name = Shape.AddField(u"Name", TFieldType::ftUnicodeString);
    TDataClassType Circle{&Shape, u"TCircle"};
    TBasicFieldManagement* Radius = Circle.AddField(u"Radius", TFieldType::ftExtended);
    TBasicFieldManagement* Filled = Circle.AddField(u"Filled", TFieldType::ftBoolean);
    // Has no parent despite its name, so its objects are data objects outside the line of TShape.
    TDataClassType Sibling{nullptr, u"TSibling"};
    ~TShapes()
    {
        Circle.ReleaseObjects();
        Shape.ReleaseObjects();
        Sibling.ReleaseObjects();
    }
};

// Binds the generic getter function to one field, with Self as its only parameter. Self may be any
// object or null, because the instance is checked when the value is read and not when the getter
// is bound.
IPtr<IValueProvider> Getter(TBasicFieldManagement* Field, Rtl::TObject* Self)
{
    auto es = TDataClassGetPropertyFunction::StaticFunctionClass()->CreateBound(Field, nullptr, {ObjES(Self)});
    return es->GetValueProvider(false, bxVariant);
}
}  // namespace

TEST(DataClassBindings, PropertyGetterAndSetterCheckTheirInstance)
{
    TShapes s;
    TDataObject* circle = s.Circle.NewObject();
    TDataObject* sibling = s.Sibling.NewObject();

    // The setter takes the instance first and then the value; nothing is written until the process
    // item is executed.
    auto setter = TDataClassSetPropertyFunction::StaticFunctionClass()->CreateBound(s.X, nullptr,
                                                                                    {ObjES(circle), ValueES(Int64Value(42))});
    setter->GetProcessItem(false)->Execute();
    int32_t x = 0;
    EXPECT_EQ(Getter(s.X, circle)->GetValue(x), sOk);   // inherited field on a derived object
    EXPECT_EQ(x, 42);
    double d = 0;
    EXPECT_EQ(Getter(s.X, circle)->GetValue(d), sOk);
    EXPECT_EQ(Getter(s.Radius, circle)->GetVType(), bxExtended);

    // There are separate errors for the ways an instance can be wrong: a data object outside the
    // field's class is an invalid parameter, an object that is no TDataObject is a wrong instance,
    // and null is not assigned.
    EXPECT_EQ(RaisedMessage<CodeEval::EInvalidParameterValue>([&] { Getter(s.X, sibling)->GetValue(x); }),
              u"TDataClassGetPropertyFunction: invalid value for parameter 1 (Self: TDataObject)");
    EXPECT_EQ(RaisedMessage<CodeEval::ESelfReference>([&] { Getter(s.X, &s.Shape)->GetValue(x); }),
              u"TDataClassGetPropertyFunction: instance is of class \"TDataClassType\" instead of a subclass of \"TDataObject\"");
    EXPECT_EQ(RaisedMessage<CodeEval::ESelfReference>([&] { Getter(s.X, nullptr)->GetValue(x); }),
              u"TDataClassGetPropertyFunction: instance is not assigned");

    // The field hands out its own getter.
    auto own = s.Name->GetPropertyGetter(1)->Bind({ObjES(circle)})->GetValueProvider(false, bxVariant);
    s.Name->SetValue(circle, Str(u"ring"));
    UnicodeString name;
    EXPECT_EQ(own->GetValue(name), sOk);
    EXPECT_EQ(name, u"ring");

    // A freed object reads as unusable.
    TDataObject* gone = s.Shape.NewObject();
    // Bound while the object is alive and read after it was freed, so the check has to happen at
    // each read.
    auto getter = Getter(s.X, gone);
    TDataObject::Free(gone);
    EXPECT_EQ(RaisedMessage<CodeEval::ESelfReference>([&] { getter->GetValue(x); }),
              u"TDataClassGetPropertyFunction: could not acquire instance");
    EXPECT_EQ(TestSupport::LastCause(), "an object of a class the command cannot use, or one that was freed");
}

// A class function called on an object field (H.Item.ClassName) asks the
// getter for a class, an object's allowed: the field answers its object's.
TEST(DataClassBindings, AnObjectFieldAnswersItsObjectsClassWhereTheRequestTakesOne)
{
    TDataClassType c(nullptr, u"THolder");
    auto* item = c.AddField(u"Item", TFieldType::ftObject);
    TDataObject* holder = c.NewObject();
    TDataObject* held = c.NewObject();
    item->SetValue(holder, Obj(held));
    // Reads through the bound getter, which has to pass the flag on to the field unchanged.
    const auto ask = [&](bool AllowInstanceClass) {
        Rtl::TClass cls = Rtl::TObject::StaticClass();   // overwritten only on success
        const TProviderResult s = Getter(item, holder)->GetValue(cls, AllowInstanceClass);
        return std::make_pair(s, cls);
    };
    EXPECT_EQ(ask(true), std::make_pair(sOk, TDataObject::StaticClass()));
    EXPECT_EQ(ask(false).first, eprConvertError);
    item->SetValue(holder, Obj(nullptr));
    // An empty object field succeeds with a null class, unlike the freed object below, which is an
    // error. The null overwrites the class that cls started with.
    EXPECT_EQ(ask(true), std::make_pair(sOk, Rtl::TClass(nullptr)));
    TDataObject* gone = c.NewObject();
    item->SetValue(holder, Obj(gone));
    TDataObject::Free(gone);
    EXPECT_EQ(ask(true).first, eprConvertError);   // a freed object has no class to read
    c.ReleaseObjects();
}

TEST(DataClassBindings, GenericConstructorsCreateObjectsOfTheGivenClass)
{
    TShapes s;
    // The class to create is itself passed as an object, a TDataClassType. The binding names
    // Shape, but the parameter decides which class is made.
    auto ctor = [&](Rtl::TObject* cls) {
        return TDataObjectGenericConstructorFunction::StaticFunctionClass()
            ->CreateBound(nullptr, &s.Shape, {ObjES(cls)})
            ->GetValueProvider(false, bxObject);
    };
    Rtl::TObject* made = nullptr;
    ASSERT_EQ(ctor(&s.Circle)->GetValue(made), sOk);   // inherited constructor, derived class
    EXPECT_EQ(static_cast<TDataObject*>(made)->DataClassType(), &s.Circle);
    // Null, and a data object where a class is needed, are reported as a status; no exception is
    // raised.
    EXPECT_EQ(ctor(nullptr)->GetValue(made), eInvalidParameter);
    EXPECT_EQ(ctor(s.Circle.NewObject())->GetValue(made), eInvalidParameter);
}

TEST(DataClassBindings, SetFieldsConstructorAssignsParentFieldsFirstAndFreesOnFailure)
{
    TShapes s;
    auto* fc = TDataObjectGenericConstructorSetFieldsFunction::StaticFunctionClass();
    // The class parameter plus at most one argument per field: X, Name, Radius and Filled make 5,
    // so 6 is refused.
    EXPECT_TRUE(fc->AcceptableParameterCount(fc, nullptr, &s.Circle, 5));
    EXPECT_FALSE(fc->AcceptableParameterCount(fc, nullptr, &s.Circle, 6));

    TBoxedValue name, radius;
    SetUnicodeString(name, u"disc");
    SetExtended(radius, 2.5);
    // The arguments after the class are matched to the fields from the ancestor down: 3 goes to X,
    // the text to Name and 2.5 to Radius.
    auto es = fc->CreateBound(nullptr, &s.Circle, {ObjES(&s.Circle), ValueES(Int64Value(3)), ValueES(name), ValueES(radius)});
    Rtl::TObject* made = nullptr;
    ASSERT_EQ(es->GetValueProvider(false, bxObject)->GetValue(made), sOk);
    auto* circle = static_cast<TDataObject*>(made);
    EXPECT_EQ((Read<int32_t>(s.X, circle).second), 3);
    EXPECT_EQ((Read<UnicodeString>(s.Name, circle).second), u"disc");
    EXPECT_EQ((Read<double>(s.Radius, circle).second), 2.5);
    EXPECT_EQ((Read<bool>(s.Filled, circle)), std::make_pair(sOk, false));   // no argument: zero

    // Field rows name the fields in assignment order.
    auto rows = static_cast<CodeEval::TAbstractFunction*>(fc->Create(nullptr, &s.Circle, nullptr, 3).get())->ParametersInfoEx(3);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].RecName, u"X");
    EXPECT_EQ(rows[2].RecName, u"Name");

    // The third field refuses its argument: the new object is freed (its finalizer runs once).
    const int32_t slot = s.Shape.NewVirtualMethodSlotIndex();
    auto finalizer = Block();
    s.Shape.SetVirtualMethod(slot, &s.Shape, AsBlock(finalizer));
    // Created after the slot has its body, so it inherits the finalizer's block, and it selects
    // the slot as its own finalizer below.
    TDataClassType derived(&s.Shape, u"TDerived");
    derived.AddField(u"Count", TFieldType::ftInt32);
    derived.SetFinalizeProcedureSlot(slot, &s.Shape);
    // X and Name accept their arguments; Count, the third field, is given 2 to the 40th, which is
    // too large for an Int32. The object therefore fails half filled, with a string already
    // stored.
    auto bad = fc->CreateBound(nullptr, &derived,
                               {ObjES(&derived), ValueES(Int64Value(1)), ValueES(name), ValueES(Int64Value(int64_t(1) << 40))});
    EXPECT_EQ(RaisedMessage<EDataClassAcquireValueFailure>([&] { bad->GetValueProvider(false, bxObject)->GetValue(made); }),
              u"TInt32FieldManagement: error acquiring value");
    EXPECT_EQ(TestSupport::LastCause(), "field Count: an Int64 outside the range of an Int32");
    EXPECT_EQ(finalizer->Calls.size(), 1u);
    // The failed object must not remain in the list of its class, or a later release would
    // finalize it a second time.
    EXPECT_EQ(derived.OwnedHead(), nullptr);
    ClearBoxedValue(name);
}

TEST(DataClassBindings, SetFieldsProcedureFillsADataObjectAndIgnoresAnythingElse)
{
    TShapes s;
    auto* pc = TDataObjectGenericConstructorSetFieldsProcedure::StaticFunctionClass();
    TDataObject* shape = s.Shape.NewObject();
    pc->CreateBound(nullptr, &s.Shape, {ObjES(shape), ValueES(Int64Value(8))})->GetProcessItem(false)->Execute();
    EXPECT_EQ((Read<int32_t>(s.X, shape).second), 8);
    // Neither null nor a class object is a data object. The procedure leaves them alone without
    // raising, and the 8 written before remains.
    pc->CreateBound(nullptr, &s.Shape, {ObjES(nullptr), ValueES(Int64Value(9))})->GetProcessItem(false)->Execute();
    pc->CreateBound(nullptr, &s.Shape, {ObjES(&s.Shape), ValueES(Int64Value(9))})->GetProcessItem(false)->Execute();
    EXPECT_EQ((Read<int32_t>(s.X, shape).second), 8);
}

TEST(DataClassBindings, IsAndAsFollowTheInheritanceLine)
{
    TShapes s;
    TDataObject* circle = s.Circle.NewObject();
    TDataObject* sibling = s.Sibling.NewObject();
    TDataClassTypeConstValueProvider shapeType(&s.Shape), circleType(&s.Circle);

    // A derived object matches its ancestor, and an object of another line does not. In the last
    // row the object is the class TShape itself, which is not an instance of TShape.
    struct Row {
        Rtl::TObject* Object;
        TDataClassTypeConstValueProvider* Type;
        bool Is;
    } rows[] = {{circle, &shapeType, true}, {circle, &circleType, true}, {sibling, &shapeType, false},
                {nullptr, &shapeType, false}, {&s.Shape, &shapeType, false}};
    for (const Row& r : rows) {
        // Starts with the opposite of the expected answer, so a call that reports success without
        // writing a result fails the check.
        bool is = !r.Is;
        EXPECT_EQ(r.Type->GetObjectIsClassValueProvider(Obj(r.Object))->GetValue(is), sOk);
        EXPECT_EQ(is, r.Is);
        Rtl::TObject* as = nullptr;
        // The "as" conversion fails with a status wherever "is" answers false, and that includes
        // null.
        EXPECT_EQ(r.Type->GetObjectAsTypeValueProvider(Obj(r.Object))->GetValue(as), r.Is ? sOk : eprConvertError);
        if (r.Is) {
            EXPECT_EQ(as, r.Object);
        }
    }
    // A freed object is unusable, not false.
    auto isFreed = shapeType.GetObjectIsClassValueProvider(ObjES(sibling)->GetValueProvider(false, bxObject));
    TDataObject::Free(sibling);
    bool is = false;
    EXPECT_EQ(isFreed->GetValue(is), eprConvertError);
}

// ---- registration --------------------------------------------------------------------------------

TEST(DataClassRegistration, FieldsAndVirtualMethodNamesAreRegisteredUnderTheirClass)
{
    TIdentifierRegister r(nullptr);
    TStructuredTypeIdentifierIdentifierRegisterRegistration cache;
    r.SetSTR(&cache);
    TDataClassType cls(nullptr, u"TItem");
    PDataClassTypeRecord rec = nullptr;
    r.AddDataClass(u"TItem", rec, true);
    // The record is created without its class object. It has to be set before slots and services
    // are requested, since the slot object made below refers to this class.
    rec->RecDataClass = &cls;

    auto* count = cls.AddField(u"Count", TFieldType::ftInt64);
    auto* field = As<TFieldManagementRecord>(r.AddFieldManagement(rec, u"Count", count));
    EXPECT_EQ(field->RecFieldManagement, count);
    // The type of the field comes from the type cache by its value kind, so the field shares the
    // record that every other use of Int64 gets.
    EXPECT_EQ(field->RecTypeID, cache.GetBaseTypeType(bxInt64));
    EXPECT_EQ(field->RecBase.RecQualifier, Base(rec));
    // Identifiers under a class are compared without regard to case, although the same field
    // object was passed.
    EXPECT_THROW(r.AddFieldManagement(rec, u"COUNT", count), Rtl::ERaise);

    // The class has no slot 3. The register takes the index as given and only stores it under the
    // name.
    auto* slot = As<TVirtualMethodSlotRecord>(r.AddVirtualMethodSlot(rec, u"Draw", 3));
    auto* object = static_cast<TVirtualMethodSlot*>(slot->RecVirtualMethodSlot);
    EXPECT_EQ(object->SlotIndex(), 3);
    EXPECT_EQ(object->DataClass(), &cls);
    // The services of the class name and of the field.
    auto type = r.GetIdentifierServices(rec, {}, CodeEval::esGetValue)->GetValueProvider(false, bxObject);
    Rtl::TObject* typeObject = nullptr;
    EXPECT_EQ(type->GetValue(typeObject), sOk);
    EXPECT_EQ(typeObject, &cls);
    TDataObject* item = cls.NewObject();
    // The instance comes first and the new value second, as for a bound setter; reading the field
    // takes the instance alone.
    r.GetIdentifierServices(field, {ObjES(item), ValueES(Int64Value(12))}, CodeEval::esSetValue)->GetProcessItem(false)->Execute();
    int64_t value = 0;
    EXPECT_EQ(r.GetIdentifierServices(field, {ObjES(item)}, CodeEval::esGetValue)->GetValueProvider(false, bxInt64)->GetValue(value),
              sOk);
    EXPECT_EQ(value, 12);
    bool is = false;
    EXPECT_EQ(r.GetIdentifierServices(rec, {}, CodeEval::esGetValue)->GetObjectIsClassValueProvider(Obj(item))->GetValue(is), sOk);
    EXPECT_TRUE(is);
    cls.ReleaseObjects();

    // Fields and virtual methods share one set of names under their class, so a method cannot
    // reuse the name of a field.
    EXPECT_EQ(RaisedMessage<EDuplicateIdentifier>([&] { r.AddVirtualMethodSlot(rec, u"Count", 1); }),
              u"\"TItem.Count\" could not be registered as a virtual method identifier, a field identifier with this name "
              u"already exists");
}
