// Boxed values: ownership of counted payloads, status ranking, ordinal
// comparisons, kind names, result caches and the value-provider template.
#include <gtest/gtest.h>

#include <new>

#include "Utils/VarRecUtils.h"

using namespace Utils;
using Rtl::UnicodeString;

namespace {

// Counts live instances so that a leak or a double release shows.
class TCountedFake : public Rtl::TInterfacedObject {
    RTL_CLASS(TCountedFake, Rtl::TInterfacedObject)
public:
    // Live is shared by all tests in this program, so a test that leaves an instance behind would
    // upset the absolute counts in the later ones.
    TCountedFake() { ++Live; }
    ~TCountedFake() override { --Live; }
    static inline int Live = 0;
};

// Valid only for a non-empty Unicode text box: an empty string has a null handle, and reading its
// count would dereference it.
int32_t StrRefs(const TBoxedValue& v) { return v.VUnicodeString->RefCount.load(); }

// ---- statuses ---------------------------------------------------------------------

TEST(ProviderResult, WorseOfTwoFollowsSeverity)
{
    struct Case { TProviderResult First, Second, Expected; };
    // The ranking runs from sOk over data loss and no value up to the errors, and the worse one
    // wins in either argument position. Errors rank equal among themselves, so for two errors the
    // order of the arguments decides which is reported.
    const Case cases[] = {
        {sStringConversionDataLoss, sOk, sStringConversionDataLoss},
        {sOk, sStringConversionDataLoss, sStringConversionDataLoss},
        {sNoValue, sStringConversionDataLoss, sNoValue},
        {sStringConversionDataLoss, sNoValue, sNoValue},
        {sNoValue, eprConvertError, eprConvertError},
        {eInvalidOperation, sNoValue, eInvalidOperation},
        {eprOverFlow, eprConvertError, eprConvertError},   // a tie keeps the second
        {eprConvertError, eprOverFlow, eprOverFlow},
        {sOk, sOk, sOk},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WorseProviderResult(c.First, c.Second), c.Expected)
            << int(c.First) << " vs " << int(c.Second);
}

TEST(ProviderResult, DeliveredStatusesAndSets)
{
    // The loop uses raw numbers, so it also pins the numbering of the enumeration: the values 1
    // and 2 deliver, and the rest of 0 to 7 do not. Inserting or reordering statuses breaks this
    // check.
    for (int r = 0; r < 8; ++r)
        EXPECT_EQ(IsValueDelivered(TProviderResult(r)), r == 1 || r == 2) << r;

    TProviderResults set{sOk, eInvalidOperation};
    EXPECT_TRUE(set.Contains(sOk));
    EXPECT_TRUE(set.Contains(eInvalidOperation));
    EXPECT_FALSE(set.Contains(sNoValue));
    set.Exclude(sOk);
    EXPECT_FALSE(set.Contains(sOk));
    EXPECT_EQ(set, TProviderResults{eInvalidOperation});
}

// ---- ordinals ---------------------------------------------------------------------

TEST(OrdinalValue, ComparesByMathematicalValueAcrossTypes)
{
    using O = TOptimizedOrdinalValue;
    struct Case { O A, B; uint8_t Expected; };
    // The result is 0 for less, 1 for equal and 2 for greater. The hard pairs share a bit pattern:
    // UINT64_MAX and -1 are both 64 one bits, so comparing after a cast would call them equal. The
    // sign has to be settled first and the magnitude afterwards. Likewise INT64_MAX + 1 would look
    // like INT64_MIN if it were read as signed.
    const Case cases[] = {
        {O::FromUInt64(UINT64_MAX), O::FromInt32(-1), 2},
        {O::FromInt32(-1), O::FromUInt64(UINT64_MAX), 0},
        {O::FromInt32(-1), O::FromUInt32(0), 0},
        {O::FromInt64(5), O::FromUInt32(5), 1},
        {O::FromUInt64(0), O::FromInt64(-1), 2},
        {O::FromInt64(INT64_MIN), O::FromInt32(INT32_MIN), 0},
        {O::FromUInt32(UINT32_MAX), O::FromInt32(-1), 2},
        {O::FromUInt64(uint64_t(INT64_MAX) + 1), O::FromInt64(INT64_MAX), 2},
        {O::FromInt32(7), O::FromUInt64(7), 1},
        {O::FromUInt32(3), O::FromUInt64(4), 0},
        {O::FromInt64(-2), O::FromInt64(-3), 2},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(CompareOrdinalValues(cases[i].A, cases[i].B), cases[i].Expected) << "case " << i;
}

TEST(OrdinalValue, ToInt32ChecksBounds)
{
    using O = TOptimizedOrdinalValue;
    struct Case { O V; bool Ok; int32_t Expected; };
    // Each limit is tried together with its outer neighbour, in several source types. 2147483648
    // cut to 32 bits would turn into INT32_MIN, so the check has to precede the narrowing.
    const Case cases[] = {
        {O::FromUInt32(2147483647u), true, INT32_MAX},
        {O::FromUInt32(2147483648u), false, 0},
        {O::FromUInt64(2147483648u), false, 0},
        {O::FromUInt64(12), true, 12},
        {O::FromInt32(INT32_MIN), true, INT32_MIN},
        {O::FromInt64(-2147483648LL), true, INT32_MIN},
        {O::FromInt64(-2147483649LL), false, 0},
        {O::FromInt64(2147483648LL), false, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // 99 is not an expected result of any row, so it reveals a write on the failing path.
        int32_t result = 99;
        EXPECT_EQ(OrdinalValueToInt32(cases[i].V, result), cases[i].Ok) << "case " << i;
        EXPECT_EQ(result, cases[i].Ok ? cases[i].Expected : 99) << "case " << i;   // untouched on failure
    }
}

// ---- kind names ----------------------------------------------------------------------

TEST(BoxedValueKind, IdentsNamesAndUnknownBytes)
{
    EXPECT_EQ(BoxedValueTypeToIdent(bxNoValue), u"bxNoValue");
    EXPECT_EQ(BoxedValueTypeToIdent(bxUnicodeString), u"bxUnicodeString");
    EXPECT_EQ(BoxedValueTypeToName(bxWideChar), u"WideChar");
    EXPECT_EQ(BoxedValueTypeToName(TBoxedValueKind(18)), u"GUID");
    // 18 is the highest number with a name here. Beyond it both functions fall back to the number,
    // read as a signed byte: 252 - 256 = -4 and 128 - 256 = -128, while 127 stays positive.
    EXPECT_EQ(BoxedValueTypeToIdent(TBoxedValueKind(19)), u"type(19)");
    EXPECT_EQ(BoxedValueTypeToName(TBoxedValueKind(252)), u"type(-4)");
    EXPECT_EQ(BoxedValueTypeToIdent(TBoxedValueKind(128)), u"type(-128)");
    EXPECT_EQ(BoxedValueTypeToName(TBoxedValueKind(127)), u"type(127)");
}

// ---- clearing and copying ---------------------------------------------------------------

TEST(BoxedValue, ClearingAnOwnerlessKindOnlyResetsTheKind)
{
    TBoxedValue v;
    SetInt64(v, 0x1122334455667788);
    ClearBoxedValue(v);
    EXPECT_EQ(v.VType, bxNoValue);
    // The payload bytes survive clearing, so the kind must be checked before any payload field is
    // read; a leftover pointer would look just as valid as this number.
    EXPECT_EQ(v.VInt64, 0x1122334455667788);

    ClearBoxedValue(v);   // clearing bxNoValue is harmless
    EXPECT_EQ(v.VType, bxNoValue);

    TBoxedValue unknown;
    unknown.VType = TBoxedValueKind(200);   // a stray byte owns nothing
    ClearBoxedValue(unknown);
    EXPECT_EQ(unknown.VType, bxNoValue);
}

// An array [ "text", fake, holder, [ "text", fake, [ holder ] ] ].
TBoxedValue MakeNested(UnicodeString text, TVariantWrapper* holder)
{
    // Built from the inside out, because SetArray receives each finished array by move and the
    // local variable is not used afterwards. The holder is stored twice, here and in outer, and so
    // gains two references.
    TBoxedValueArray innermost(1);
    SetVariant(innermost[0], holder);

    TBoxedValueArray inner(3);
    SetUnicodeString(inner[0], text);
    SetInterface(inner[1], static_cast<Rtl::IInterface*>(new TCountedFake));
    SetArray(inner[2], std::move(innermost));

    TBoxedValueArray outer(4);
    SetUnicodeString(outer[0], text);
    SetInterface(outer[1], static_cast<Rtl::IInterface*>(new TCountedFake));
    SetVariant(outer[2], holder);
    SetArray(outer[3], std::move(inner));

    TBoxedValue v;
    SetArray(v, std::move(outer));
    // The plain return hands the tree's references to the caller without adding any, so the caller
    // clears the result exactly once.
    return v;
}

TEST(BoxedValue, ClearingAnArrayOfArraysReleasesEveryDepth)
{
    TBoxedValue probe;
    SetUnicodeString(probe, u"shared");
    // The holder's variant keeps a fake of its own, released with the holder.
    auto* holder = new TVariantWrapper(Com::OleVariant(Rtl::IPtr<Rtl::IInterface>(new TCountedFake)));
    // Read while the holder is alive: the serial is needed later to ask about an object that may
    // be gone.
    const uint64_t holderSerial = holder->Serial();
    // The count starts at 0 and this makes it 1. Without it, clearing the array would free the
    // holder and the RefCount call after it would touch freed memory.
    EXPECT_EQ(holder->AddRef(), 1);   // the test's own reference

    TBoxedValue v = MakeNested(BoxedUnicodeString(probe), holder);
    // One fake in the outer array, one in the inner array and one inside the holder's variant.
    EXPECT_EQ(TCountedFake::Live, 3);
    // The test's reference plus the two places in the nested array.
    EXPECT_EQ(holder->RefCount(), 3);
    EXPECT_EQ(StrRefs(probe), 1);     // the nested texts are copies, not this block

    ClearBoxedValue(v);
    EXPECT_EQ(v.VType, bxNoValue);
    // The fake that remains belongs to the holder's variant; it goes when the last holder
    // reference is released below.
    EXPECT_EQ(TCountedFake::Live, 1);
    EXPECT_EQ(holder->RefCount(), 1);
    EXPECT_EQ(holder->ReleaseRef(), 0);
    EXPECT_FALSE(Rtl::TObject::IsAlive(holder, holderSerial));
    EXPECT_EQ(TCountedFake::Live, 0);
    ClearBoxedValue(probe);
}

TEST(BoxedValue, DeepCopyOutlivesItsSource)
{
    auto* holder = new TVariantWrapper(Com::OleVariant());
    TBoxedValue source = MakeNested(u"text", holder);
    TBoxedValue copy;
    CopyBoxedValue(copy, source);

    ASSERT_EQ(copy.VType, bxArray);
    EXPECT_NE(copy.VArray, source.VArray);   // arrays are copied, not shared
    EXPECT_EQ(TCountedFake::Live, 2);        // interfaces are shared
    // Each of the two trees refers to the holder twice, 2 * 2 = 4. Clearing the source takes two
    // away.
    EXPECT_EQ(holder->RefCount(), 4);

    ClearBoxedValue(source);
    EXPECT_EQ(TCountedFake::Live, 2);
    EXPECT_EQ(holder->RefCount(), 2);

    TBoxedValueArray outer = BoxedArray(copy);
    ASSERT_EQ(outer.Length(), 4u);
    EXPECT_EQ(BoxedUnicodeString(outer[0]), u"text");
    EXPECT_EQ(outer[2].VVariant, holder);
    TBoxedValueArray inner = BoxedArray(outer[3]);
    ASSERT_EQ(inner.Length(), 3u);
    EXPECT_EQ(BoxedUnicodeString(inner[0]), u"text");
    EXPECT_EQ(inner[1].VType, bxInterface);

    // These handles keep elements, and with them the fakes, alive, so they are emptied before the
    // final count is expected to reach zero.
    inner = {};
    outer = {};
    ClearBoxedValue(copy);
    EXPECT_EQ(TCountedFake::Live, 0);
}

TEST(BoxedValue, VariantHolderIsCountedPerCopy)
{
    Com::OleVariant original(u"text");
    auto* holder = new TVariantWrapper(original);
    const uint64_t serial = holder->Serial();
    // A new holder has no owner yet. SetVariant takes the first reference, so the test does not
    // release the holder itself and the last ClearBoxedValue destroys it.
    EXPECT_EQ(holder->RefCount(), 0);
    EXPECT_EQ(holder->Value().AsString(), u"text");

    TBoxedValue a, b;
    SetVariant(a, holder);
    EXPECT_EQ(holder->RefCount(), 1);
    CopyBoxedValue(b, a);
    EXPECT_EQ(b.VVariant, holder);
    EXPECT_EQ(holder->RefCount(), 2);

    ClearBoxedValue(a);
    EXPECT_TRUE(Rtl::TObject::IsAlive(holder, serial));
    ClearBoxedValue(b);
    EXPECT_FALSE(Rtl::TObject::IsAlive(holder, serial));
}

TEST(BoxedValue, StringHandlesAreSharedNotCopied)
{
    TBoxedValue a, b;
    SetUnicodeString(a, u"hello");
    CopyBoxedValue(b, a);
    EXPECT_EQ(a.VUnicodeString, b.VUnicodeString);
    EXPECT_EQ(StrRefs(a), 2);
    ClearBoxedValue(a);
    EXPECT_EQ(StrRefs(b), 1);
    EXPECT_EQ(BoxedUnicodeString(b), u"hello");

    // Taking the text of a shared handle copies and leaves the other intact.
    CopyBoxedValue(a, b);
    // Taking empties the box and gives up its reference. While the block is shared, the text has
    // to be copied out, or b would lose its content; b is afterwards the sole owner again.
    EXPECT_EQ(TakeUnicodeString(a), u"hello");
    EXPECT_EQ(a.VType, bxNoValue);
    EXPECT_EQ(StrRefs(b), 1);
    EXPECT_EQ(TakeUnicodeString(b), u"hello");

    // Empty strings hold no block.
    SetUnicodeString(a, u"");
    // A null handle is thus a valid text value, and copying and clearing must both accept it, as
    // the next calls check.
    EXPECT_EQ(a.VUnicodeString, nullptr);
    EXPECT_EQ(BoxedUnicodeString(a), u"");
    CopyBoxedValue(b, a);
    ClearBoxedValue(a);
    ClearBoxedValue(b);

    SetAnsiString(a, std::string("bytes\xE9"));
    CopyBoxedValue(b, a);
    EXPECT_EQ(a.VAnsiString, b.VAnsiString);
    ClearBoxedValue(a);
    EXPECT_EQ(BoxedAnsiString(b), "bytes\xE9");
    ClearBoxedValue(b);
}

TEST(BoxedValue, NilInterfaceAndEmptyArrayCopyAndClear)
{
    TBoxedValue a, b;
    SetInterface(a, static_cast<Rtl::IInterface*>(nullptr));
    CopyBoxedValue(b, a);
    // Copying must skip the reference count for a null interface, and clearing must skip the
    // release.
    EXPECT_EQ(b.VInterface, nullptr);
    ClearBoxedValue(a);
    ClearBoxedValue(b);

    SetArray(a, TBoxedValueArray(0));
    CopyBoxedValue(b, a);
    // An empty array is still an array: the copy keeps its kind and length 0 and does not turn
    // into bxNoValue.
    EXPECT_EQ(b.VType, bxArray);
    EXPECT_EQ(BoxedArray(b).Length(), 0u);
    ClearBoxedValue(a);
    ClearBoxedValue(b);
}

TEST(BoxedValue, ObjectValueKnowsAFreedObjectAtAReusedAddress)
{
    // Build both objects in one place so that the second surely reuses the address.
    alignas(Rtl::TObject) unsigned char place[sizeof(Rtl::TObject)];
    // Placement new leaves the storage with the test, so both objects are ended by explicit
    // destructor calls and not by delete.
    auto* first = new (place) Rtl::TObject;
    TBoxedValue v;
    SetObject(v, first);
    EXPECT_TRUE(BoxedObjectIsAlive(v));
    first->~TObject();
    EXPECT_FALSE(BoxedObjectIsAlive(v));

    auto* second = new (place) Rtl::TObject;
    // The box's stored address is valid again, and the plain address query says alive.
    // BoxedObjectIsAlive must still answer false, so it has to compare more than the address to
    // tell the second object from the first.
    EXPECT_EQ(static_cast<void*>(second), static_cast<void*>(v.VObject.Instance));
    EXPECT_TRUE(Rtl::TObject::IsAlive(v.VObject.Instance));
    EXPECT_FALSE(BoxedObjectIsAlive(v));
    second->~TObject();

    SetObject(v, nullptr);
    EXPECT_FALSE(BoxedObjectIsAlive(v));
}

TEST(BoxedValue, GuardClearsOnScopeExitUnlessReleased)
{
    auto* fake = new TCountedFake;
    {
        TBoxedValueGuard g;
        SetInterface(g.Value, static_cast<Rtl::IInterface*>(fake));
        // The box holds the only reference, so the raw pointer must not be used once the scope
        // ends.
        EXPECT_EQ(fake->RefCount(), 1);
    }
    EXPECT_EQ(TCountedFake::Live, 0);

    TBoxedValue kept;
    {
        TBoxedValueGuard g;
        SetUnicodeString(g.Value, u"kept");
        // Release hands over the value and keeps the guard from clearing it. The count of 1
        // checked below shows that the reference moved and was not duplicated.
        kept = g.Release();
    }
    EXPECT_EQ(BoxedUnicodeString(kept), u"kept");
    EXPECT_EQ(StrRefs(kept), 1);
    ClearBoxedValue(kept);
}

TEST(BoxedValueArray, SetLengthKeepsOwnElementsAndCopiesSharedOnes)
{
    TBoxedValueArray a(3);
    for (int i = 0; i < 3; ++i) SetInterface(a[i], static_cast<Rtl::IInterface*>(new TCountedFake));
    a.SetLength(1);   // the dropped two are released
    EXPECT_EQ(TCountedFake::Live, 1);
    // Growing adds bxNoValue elements and leaves the existing ones in place.
    a.SetLength(2);
    EXPECT_EQ(a[1].VType, bxNoValue);
    EXPECT_EQ(a[0].VType, bxInterface);

    TBoxedValueArray shared = a;
    // Since the storage is shared, changing the length separates a from shared, which keeps its
    // two elements. The element copy takes its own reference to the same interface, so the one
    // fake survives until both arrays are emptied.
    a.SetLength(3);   // a gets storage of its own
    EXPECT_NE(a.Rec(), shared.Rec());
    EXPECT_EQ(shared.Length(), 2u);
    EXPECT_EQ(a[0].VInterface, shared[0].VInterface);
    shared = {};
    EXPECT_EQ(TCountedFake::Live, 1);
    a = {};
    EXPECT_EQ(TCountedFake::Live, 0);
}

// ---- result cache ---------------------------------------------------------------------------

TEST(ResultCache, ClearsTheValueOnlyWhenOneWasDelivered)
{
    TResultCache cache;
    EXPECT_EQ(cache.RecValueStatus, sNoValue);
    SetUnicodeString(cache.RecValue, u"held");
    TBoxedValue other;
    // The second reference makes the effect of each clear visible: the count stays at 2 while the
    // cache keeps its text and drops to 1 once it lets go.
    CopyBoxedValue(other, cache.RecValue);   // watch the count through a second reference

    // The status, not the kind of the value, decides whether anything is released. With an error
    // status the text stays in RecValue, so whoever stores a value must also set a delivering
    // status.
    cache.RecValueStatus = eprConvertError;
    ClearResultCache(cache);
    EXPECT_EQ(cache.RecValueStatus, sNoValue);
    EXPECT_EQ(cache.RecValue.VType, bxUnicodeString);
    EXPECT_EQ(StrRefs(other), 2);

    // Data loss still counts as delivered, so this time the value is cleared too.
    cache.RecValueStatus = sStringConversionDataLoss;
    ClearResultCache(cache);
    EXPECT_EQ(cache.RecValue.VType, bxNoValue);
    EXPECT_EQ(StrRefs(other), 1);
    ClearBoxedValue(other);
}

// ---- value-provider template and parameter rows ----------------------------------------------

class TFixedProvider : public TBaseValueProviderTemplate {
public:
    using TBaseValueProviderTemplate::GetValue;
    // Answers the boxed request alone; the typed requests made in the test below fall through to
    // the template.
    TProviderResult GetValue(TBoxedValue& Value) override { SetInt32(Value, 42); return sOk; }
    TProviderResult GetValue(Rtl::TClass&, bool) override { return eprConvertError; }
    TProviderResult GetValue(Rtl::TObject*&) override { return eprConvertError; }
    bool IsConstant() override { return true; }
    TBoxedValueKind GetVType() override { return bxInt32; }
};

TEST(BaseValueProviderTemplate, TypedRequestsDefaultToInvalidOperationAndItIsNotCounted)
{
    TFixedProvider p;
    IValueProvider& vp = p;
    int32_t i = 7;
    UnicodeString s = u"untouched";
    Rtl::IPtr<Rtl::IInterface> intf;
    // The typed requests are not derived from the boxed answer: even the integer request fails
    // although the box would hold 42. The outputs keep their earlier contents.
    EXPECT_EQ(vp.GetValue(i), eInvalidOperation);
    EXPECT_EQ(vp.GetValue(s), eInvalidOperation);
    EXPECT_EQ(vp.GetValue(intf), eInvalidOperation);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(s, u"untouched");
    EXPECT_FALSE(vp.QueryFalse());

    TBoxedValueGuard g;
    EXPECT_EQ(vp.GetValue(g.Value), sOk);
    EXPECT_EQ(g.Value.VInt32, 42);

    // -1 from both calls means that no count is kept. The provider is a local variable, so the
    // interface pointer obtained below can be released without trying to delete it.
    EXPECT_EQ(vp._AddRef(), -1);
    EXPECT_EQ(vp._Release(), -1);
    auto again = Rtl::Supports<IValueProvider>(static_cast<Rtl::IInterface*>(static_cast<Rtl::TInterfacedBase*>(&p)));
    // Asking by way of another base leads back to the same interface pointer, while an interface
    // the class does not offer yields null.
    EXPECT_EQ(again.get(), &vp);
    EXPECT_FALSE(Rtl::Supports<IProcessItem>(static_cast<Rtl::IInterface*>(static_cast<Rtl::TInterfacedBase*>(&p))));
}

TEST(ParametersInfoArray, GeneratedNamesSurviveCopies)
{
    static constexpr TParameterInfo Rows[] = {
        {u"A", bxInt32, u"", pikInput, pmRequired},
        {u"B", bxUnicodeString, u"", pikInputOpen, pmOptional},
    };
    TParametersInfo rows = Rows;
    TParametersInfoArray built;
    built.Add(rows[0]);
    for (int r = 0; r < 3; ++r) {
        // A copy is changed here, since Rows is constant; the fourth row of the result therefore
        // has its own parameter kind.
        TParameterInfo row = rows[1];
        row.RecParameterKind = pikInput;
        // The name is a temporary string that ends with this statement, so the array has to keep
        // its own text. For r = 2 the character is '0' + 2, giving B[2] at index 3.
        built.Add(row, u"B[" + Rtl::UnicodeString(1, Rtl::Char(u'0' + r)) + u"]");
    }
    TParametersInfoArray copy = built;
    // Emptying the first array before the checks proves that the copied rows do not point into its
    // name storage.
    built = {};
    ASSERT_EQ(copy.size(), 4u);
    EXPECT_EQ(copy[0].RecName, u"A");
    EXPECT_EQ(copy[3].RecName, u"B[2]");
    EXPECT_EQ(copy[3].RecParameterKind, pikInput);
}

}  // namespace
