// TSet: members by ordinal across word boundaries, set algebra, iteration
// order and the integer form of the low bits.
#include "Rtl/Sets.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Rtl;

namespace {

// Ordinals 63 and 64 lie on either side of a 64-bit boundary, and 255 is the highest value the
// underlying type holds.
enum class TColor : uint8_t { clRed, clGreen, clBlue, clBlack = 63, clWhite = 64, clLast = 255 };
using TColors = TSet<TColor>;

// s8 is the first ordinal beyond a set of 8 members, which has room for 0 to 7.
enum class TSmall : uint8_t { s0, s1, s2, s7 = 7, s8 = 8 };
using TSmallSet = TSet<TSmall, 8>;

// Collects the members through the set's iterators, so that comparing the vectors checks the order
// as well as the content.
std::vector<TColor> Members(const TColors& s) { return std::vector<TColor>(s.begin(), s.end()); }

// Usable in constant expressions, as table constants are.
constexpr TColors Primary{TColor::clRed, TColor::clGreen, TColor::clBlue};
// These checks run while compiling, so a set operation that stops being constexpr breaks the build
// rather than a test.
static_assert(Primary.Contains(TColor::clGreen) && !Primary.Contains(TColor::clBlack));
static_assert((Primary - TColors{TColor::clRed}).Count() == 2);
// Ordinals 0, 1 and 2 set the three lowest bits.
static_assert(Primary.ToUInt64() == 0b111);

}  // namespace

TEST(TSet, MembershipAcrossWords) {
    TColors s;
    EXPECT_TRUE(s.IsEmpty());
    s.Include(TColor::clBlack).Include(TColor::clWhite).Include(TColor::clLast);
    EXPECT_FALSE(s.IsEmpty());
    EXPECT_EQ(s.Count(), 3u);
    EXPECT_TRUE(s.Contains(TColor::clBlack));
    EXPECT_TRUE(s.Contains(TColor::clWhite));
    EXPECT_TRUE(s.Contains(TColor::clLast));
    EXPECT_FALSE(s.Contains(TColor::clRed));
    // The integer form covers ordinals 0 to 63, so clBlack shows as the top bit while clWhite and
    // clLast leave no trace.
    EXPECT_EQ(s.ToUInt64(), uint64_t{1} << 63);
    // The second Exclude finds the member gone already and must change nothing, as toggling the
    // bit would bring it back.
    s.Exclude(TColor::clWhite).Exclude(TColor::clWhite);
    EXPECT_FALSE(s.Contains(TColor::clWhite));
    EXPECT_EQ(Members(s), (std::vector<TColor>{TColor::clBlack, TColor::clLast}));
    s.Exclude(TColor::clBlack).Exclude(TColor::clLast);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_TRUE(Members(s).empty());
}

TEST(TSet, Algebra) {
    const TColors a{TColor::clRed, TColor::clBlue, TColor::clWhite};
    const TColors b{TColor::clBlue, TColor::clWhite, TColor::clLast};
    EXPECT_EQ(a | b, (TColors{TColor::clRed, TColor::clBlue, TColor::clWhite, TColor::clLast}));
    EXPECT_EQ(a & b, (TColors{TColor::clBlue, TColor::clWhite}));
    EXPECT_EQ(a - b, TColors{TColor::clRed});
    EXPECT_EQ(b - a, TColors{TColor::clLast});
    EXPECT_NE(a, b);
    EXPECT_TRUE((a & b).IsSubsetOf(a));
    EXPECT_FALSE(a.IsSubsetOf(b));
    EXPECT_TRUE(TColors{}.IsSubsetOf(b));
    EXPECT_TRUE((a - a).IsEmpty());
    // Traced: the union is red, blue, white, last; red is taken out; the intersection with red and
    // last leaves last, as red is no longer there to match.
    TColors c = a;
    c |= b;
    c -= TColors{TColor::clRed};
    c &= TColors{TColor::clRed, TColor::clLast};
    EXPECT_EQ(c, TColors{TColor::clLast});
}

TEST(TSet, IterationIsInOrdinalOrder) {
    // Given out of order and with clRed twice: a member counts once, and iteration sorts by
    // ordinal.
    const TColors s{TColor::clLast, TColor::clRed, TColor::clWhite, TColor::clBlack, TColor::clRed};
    EXPECT_EQ(Members(s), (std::vector<TColor>{TColor::clRed, TColor::clBlack, TColor::clWhite, TColor::clLast}));
    EXPECT_EQ(s.Count(), 4u);
}

TEST(TSet, IntegerFormAndCapacity) {
    EXPECT_EQ(TColors::FromUInt64(0b101), (TColors{TColor::clRed, TColor::clBlue}));
    // clGreen has ordinal 1 and so gives the value 2, beside bit 63 for clBlack.
    EXPECT_EQ((TColors{TColor::clGreen, TColor::clBlack}).ToUInt64(), (uint64_t{1} << 63) | 2);
    // A set of 8 members keeps 8 bits: higher bits and ordinals are dropped.
    const TSmallSet all = TSmallSet::FromUInt64(0xFFFF);
    EXPECT_EQ(all.Count(), 8u);
    EXPECT_EQ(all.ToUInt64(), 0xFFu);
    EXPECT_TRUE(all.Contains(TSmall::s7));
    EXPECT_FALSE(all.Contains(TSmall::s8));
    // The constructor drops an ordinal beyond the capacity just as FromUInt64 drops the higher
    // bits.
    TSmallSet s{TSmall::s8};
    EXPECT_TRUE(s.IsEmpty());
    s.Include(TSmall::s0).Include(TSmall::s7);
    // Ordinals 0 and 7 give 1 + 128, which is 0x81.
    EXPECT_EQ(s.ToUInt64(), 0x81u);
    EXPECT_EQ(std::vector<TSmall>(s.begin(), s.end()), (std::vector<TSmall>{TSmall::s0, TSmall::s7}));
}
