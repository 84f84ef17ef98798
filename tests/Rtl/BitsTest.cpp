// TBits: growth on write, errors on bad reads, the first clear bit.
#include "support/Raised.h"
#include <gtest/gtest.h>

#include "Rtl/Bits.h"

using Rtl::TBits;
using TestSupport::RaisedMessage;

namespace {

TEST(Bits, WritesGrowReadsBeyondSizeRaise)
{
    TBits b;
    EXPECT_EQ(b.Size(), 0);
    EXPECT_EQ(b.OpenBit(), 0);
    b.SetBits(70, true);
    EXPECT_EQ(b.Size(), 71);
    EXPECT_TRUE(b.Bits(70));
    EXPECT_FALSE(b.Bits(69));
    for (auto read : {-1, 71, 1000})
        EXPECT_EQ(RaisedMessage<Rtl::EBitsError>([&] { b.Bits(read); }), u"Bits index out of range") << read;
    for (auto write : {-1, TBits::MaxBitSize, INT32_MAX})   // the last would overflow Index + 1
        EXPECT_EQ(RaisedMessage<Rtl::EBitsError>([&] { b.SetBits(write, true); }), u"Bits index out of range") << write;
    for (auto size : {-1, TBits::MaxBitSize + 1})
        EXPECT_EQ(RaisedMessage<Rtl::EBitsError>([&] { b.SetSize(size); }), u"Bits index out of range");
    EXPECT_EQ(b.Size(), 71);
}

TEST(Bits, ShrinkingForgetsAndOpenBitFindsTheFirstClear)
{
    TBits b;
    for (int i = 0; i < 65; ++i) b.SetBits(i, true);
    EXPECT_EQ(b.OpenBit(), 65);  // every bit set: Size
    b.SetBits(3, false);
    EXPECT_EQ(b.OpenBit(), 3);
    b.SetSize(2);
    EXPECT_EQ(b.OpenBit(), 2);
    b.SetSize(100);
    EXPECT_FALSE(b.Bits(64));  // cleared when it fell outside
    EXPECT_EQ(b.OpenBit(), 2);
}

}  // namespace
