// Bit sets and interface lists as scripts reach them: default properties,
// growth and errors of the bit set, and the references an interface list
// takes and releases on a counting interface.
#include "CodeUnits/BitsWrappers.h"

#include "IdentReg/HostTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "LibrarySupport.h"
#include "Rtl/Bits.h"
#include "Rtl/InterfaceList.h"
#include "support/CountingInterface.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using TestSupport::RaisedMessage;
using TestSupport::TCountingInterface;
using TestSupport::U8;

namespace {

struct BitsWrappers : TScriptVariables<5> {
    // Names for the variable slots by position, so their order has to match the lists given to
    // Declare.
    TResultCache &B = Caches[0], &IL = Caches[1], &I = Caches[2], &J = Caches[3], &N = Caches[4];
    TCountingInterface Counted;

    BitsWrappers()
    {
        auto& t = L.Cache;
        Declare({u"B", u"IL", u"I", u"J", u"N"},
                {Type(t.GetTBits(Rtl::TBits::StaticClass())), Type(t.GetTInterfaceList(Rtl::TInterfaceList::StaticClass())),
                 Type(t.GetIInterface(&IdentReg::TypeInfoIInterface)), Type(t.GetIInterface(&IdentReg::TypeInfoIInterface)),
                 Type(t.GetIInterface(&IdentReg::TypeInfoIInterface))});
        PutInterface(I, IPtr<Rtl::IInterface>(&Counted));
        PutInterface(N, nullptr);
    }
    std::string Error(const UnicodeString& Statement) { return U8(RaisedMessage([&] { Run(Statement); })); }
    // Hands out the bare pointer without taking a reference, so looking at a variable does not
    // disturb the counts.
    Rtl::IInterface* Interface(const TResultCache& Cache) const { return Cache.RecValue.VInterface; }
};

TEST_F(BitsWrappers, BitSetsGrowOnWriteAndRefuseBadReads)
{
    Run(u"B := TBits.Create");
    EXPECT_EQ(Eval<int32_t>(u"B.Size").Value, 0);
    EXPECT_EQ(Eval<int32_t>(u"B.OpenBit").Value, 0);
    // Each write lands one past the end and grows the set by one, from 0 to 5. With no clear bit
    // left, OpenBit then answers the size.
    for (int i = 0; i < 5; ++i) Run(u"B[" + Rtl::IntToStr(i) + u"] := True");
    EXPECT_EQ(Eval<int32_t>(u"B.Size").Value, 5);
    EXPECT_EQ(Eval<int32_t>(u"B.OpenBit").Value, 5);
    Run(u"B.Bits[1] := False");
    EXPECT_EQ(Eval<int32_t>(u"B.OpenBit").Value, 1);
    Run(u"B.Size := 1");   // drops the bits beyond
    // Grows the set from 1 to 11. Bit 4 was True before the set shrank and has to come back as
    // False.
    Run(u"B[10] := True");
    EXPECT_EQ(Eval<int32_t>(u"B.Size").Value, 11);
    EXPECT_FALSE(Eval<bool>(u"B[4]").Value);
    EXPECT_TRUE(Eval<bool>(u"B.Bits[10]").Value);

    // Reading does not grow the set: with size 11, index 11 is already out of range.
    for (const char16_t* bad : {u"B[11]", u"B[-1]"})
        EXPECT_EQ(U8(RaisedMessage<Rtl::EBitsError>([&] { Eval<bool>(bad); })), "Bits index out of range") << U8(bad);
    EXPECT_EQ(U8(RaisedMessage<Rtl::EBitsError>([&] { Run(u"B.Size := -1"); })), "Bits index out of range");
    EXPECT_EQ(Error(u"B[0] := 'maybe'"), "TBitsSetBitsProcedure: invalid value for parameter 3 (Value: Boolean)");
    // The refused statements above must leave the size alone.
    EXPECT_EQ(Eval<int32_t>(u"B.Size").Value, 11);
}

TEST_F(BitsWrappers, InterfaceListsTakeAndReleaseOneReferencePerItem)
{
    Run(u"IL := TInterfaceList.Create");
    const int32_t held = Counted.Refs;   // the script variable's own
    // The count runs held + 1 after this, stays there for the null item, reaches held + 2 when
    // index 1 is overwritten, and falls back with Delete and Count.
    EXPECT_EQ(Eval<int32_t>(u"IL.Add(I)").Value, 0);
    EXPECT_EQ(Counted.Refs, held + 1);
    EXPECT_EQ(Eval<int32_t>(u"IL.Add(N)").Value, 1);
    EXPECT_EQ(Eval<int32_t>(u"IL.Count").Value, 2);
    EXPECT_EQ(Eval<int32_t>(u"IL.IndexOf(N)").Value, 1);
    Run(u"J := IL[1]");
    EXPECT_EQ(Interface(J), nullptr);
    Run(u"IL[1] := I");
    EXPECT_EQ(Counted.Refs, held + 2);
    Run(u"J := IL.Last");
    EXPECT_EQ(Interface(J), &Counted);
    // J took a reference of its own, which would spoil the following counts.
    PutInterface(J, nullptr);
    Run(u"IL.Delete(0)");
    EXPECT_EQ(Counted.Refs, held + 1);
    Run(u"IL.Count := 0");
    EXPECT_EQ(Counted.Refs, held);
    EXPECT_EQ(Eval<int32_t>(u"IL.Remove(I)").Value, -1);

    Run(u"IL.Insert(0, I)");
    Run(u"IL.Insert(0, N)");
    Run(u"IL.Exchange(0, 1)");
    EXPECT_EQ(Eval<int32_t>(u"IL.Remove(I)").Value, 0);
    EXPECT_EQ(Counted.Refs, held);
    EXPECT_EQ(Eval<int32_t>(u"IL.Expand.Count").Value, 1) << "Expand answers the list";
    Run(u"IL.Capacity := 10");
    EXPECT_EQ(Eval<int32_t>(u"IL.Capacity").Value, 10);
    EXPECT_EQ(U8(RaisedMessage<Rtl::EListError>([&] { Run(u"IL.Count := -1"); })), "List count out of bounds (-1)");
    EXPECT_EQ(U8(RaisedMessage<Rtl::EListError>([&] { Run(u"J := IL[5]"); })), "List index out of bounds (5)");

    Run(u"IL.Add(I)");
    Run(u"IL.Free");
    EXPECT_EQ(Counted.Refs, held);
    // All references taken were given back except those already held at the start.
    EXPECT_EQ(Counted.AddRefs, Counted.Releases + held);
}

TEST_F(BitsWrappers, LocksPairUp)
{
    Run(u"IL := TInterfaceList.Create");
    const int32_t held = Counted.Refs;
    // Locks nest, so two calls need two releases; the next one has no partner and raises.
    for (const char16_t* step : {u"IL.Lock", u"IL.Lock", u"IL.Unlock", u"IL.Unlock"}) Run(step);
    EXPECT_EQ(U8(RaisedMessage<Rtl::EInvalidOperation>([&] { Run(u"IL.Unlock"); })), "Unlock without a matching Lock");
    Run(u"IL.Lock");
    Run(u"IL.Add(I)");   // the holder goes on using the list
    Run(u"IL.Free");     // and frees it while holding the lock
    // Freeing a locked list still has to release its item.
    EXPECT_EQ(Counted.Refs, held);
}

}  // namespace
