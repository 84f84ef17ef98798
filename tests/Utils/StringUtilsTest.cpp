// Character providers, the string stream, the column manager and
// SameStringAndChars.
#include "support/Raised.h"
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"
#include "Utils/Exceptions.h"
#include "Utils/StringUtils.h"

using namespace Utils;
using Rtl::Char;
using Rtl::UnicodeString;

using TestSupport::RaisedMessage;

namespace {

TEST(CharacterProviders, WholeTextInOneBuffer)
{
    Rtl::IPtr<TWideCharacterIndexProvider> wide(new TWideCharacterIndexProvider);
    Rtl::IPtr<TCharacterIndexProvider> ansi(new TCharacterIndexProvider);
    // Both providers are used again for the second text, so Init must replace the text and start
    // over.
    for (const char* text : {"", "abc"}) {
        UnicodeString w = Rtl::FromUtf8(text);
        wide->Init(w);
        ansi->Init(text);

        // The providers implement two interfaces with methods of the same names. Going through the
        // interface pointer picks the form with the index; the shorter form follows below.
        IWideCharacterIndexProvider* wi = wide.get();
        const Char* wb = nullptr;
        int32_t index = -1, count = -1;
        // False means that no further buffer follows, not that nothing came: the whole text is
        // already in wb and count, even when it is empty.
        EXPECT_FALSE(wi->GetFirstBuffer(wb, index, count));
        EXPECT_EQ(UnicodeString(wb, count), w);
        EXPECT_EQ(index, 0);
        // Asked anyway: nothing more, buffer and index untouched.
        const Char* before = wb;
        // 7 is a marker to show that the call does not write the index.
        index = 7;
        EXPECT_FALSE(wi->GetNextBuffer(wb, index, count));
        EXPECT_EQ(count, 0);
        EXPECT_EQ(wb, before);
        EXPECT_EQ(index, 7);

        IWideCharacterProvider* wp = wide.get();
        EXPECT_FALSE(wp->GetFirstBuffer(wb, count));
        EXPECT_EQ(UnicodeString(wb, count), w);
        EXPECT_FALSE(wp->GetNextBuffer(wb, count));
        EXPECT_EQ(count, 0);

        ICharacterIndexProvider* ai = ansi.get();
        const char* ab = nullptr;
        EXPECT_FALSE(ai->GetFirstBuffer(ab, index, count));
        EXPECT_EQ(std::string(ab, count), text);
        EXPECT_EQ(index, 0);
        ICharacterProvider* ap = ansi.get();
        EXPECT_FALSE(ap->GetNextBuffer(ab, count));
        EXPECT_EQ(count, 0);
    }
}

TEST(UnicodeStringStream, GrowsAndStaysTerminated)
{
    TUnicodeStringStream s;
    // A new stream owns no buffer, and writing nothing does not allocate one.
    EXPECT_EQ(s.Capacity(), 0);
    EXPECT_EQ(s.Buffer(), nullptr);
    s.Write(u"");
    s.WriteChars(u"x", 0);
    EXPECT_EQ(s.Capacity(), 0);

    s.Write(u"ab");
    // The first Write reserves 10240 beyond its own length: 2 + 10240 = 10242. A first WriteChar,
    // checked at the end of this test, gets 10240 in all.
    EXPECT_EQ(s.Capacity(), 10242);
    EXPECT_EQ(s.Count(), 2);
    EXPECT_EQ(s.Buffer()[2], u'\0');

    UnicodeString expected = u"ab";
    // Ten rounds of 3000 + 1 + 2 characters and the first two make 30032, far past 10242, so the
    // buffer must grow and carry its content over.
    UnicodeString chunk(3000, u'q');
    for (int i = 0; i < 10; ++i) {
        s.Write(chunk);
        s.WriteChar(Char(u'0' + i));
        // The count of 2 leaves out the z.
        s.WriteChars(u"xyz", 2);
        expected += chunk + Char(u'0' + i) + u"xy";
        ASSERT_EQ(s.Buffer()[s.Count()], u'\0');
        // Strictly less, since the terminator needs a slot of its own.
        ASSERT_LT(s.Count(), s.Capacity());
    }
    EXPECT_EQ(s.AsString(), expected);

    // Clear empties the text but keeps the buffer for further writing.
    int32_t capacity = s.Capacity();
    s.Clear();
    EXPECT_EQ(s.AsString(), u"");
    EXPECT_EQ(s.Capacity(), capacity);

    TUnicodeStringStream c;
    c.WriteChar(u'z');
    EXPECT_EQ(c.Capacity(), 10240);
    EXPECT_EQ(c.AsString(), u"z");
}

TEST(UnicodeStringStream, Capacity)
{
    TUnicodeStringStream s;
    s.Write(u"hello");
    // Five characters and the terminator need six slots, so 5 is refused and 6 is the smallest
    // capacity accepted.
    EXPECT_EQ(RaisedMessage<EUtilsInvalidOperation>([&] { s.SetCapacity(5); }),
              u"TUnicodeStringStream: capacity cannot be less than count");
    s.SetCapacity(6);
    EXPECT_EQ(s.Capacity(), 6);
    EXPECT_EQ(s.AsString(), u"hello");
    s.WriteChar(u'!');   // 5 + 2 >= 6: grows
    EXPECT_EQ(s.AsString(), u"hello!");
    EXPECT_EQ(s.Buffer()[6], u'\0');
}

TEST(TextColumnManager, Example)
{
    TTextColumnManager m;
    m.RequestColumnWidth(0, 1, 5);
    m.RequestColumnWidth(1, 1, 3);
    // Columns 0 and 1 have 5 + 3 = 8 of the 12 requested. The missing 4 go to the last column of
    // the span, which ends at 7.
    m.RequestColumnWidth(0, 2, 12);
    m.RequestColumnWidth(1, 1, 2);   // the larger request stays
    EXPECT_EQ(m.ColumnCount(), 2);
    EXPECT_EQ(m.GetColumnWidth(0, 1), 5);
    EXPECT_EQ(m.GetColumnWidth(1, 1), 7);
    EXPECT_EQ(m.GetColumnWidth(0, 2), 12);
    EXPECT_EQ(m.GetColumnWidth(1, 5), 7);   // cut back to the last column
    // A column beyond the last one has no width and raises nothing. The pair of INT32_MAX shows
    // that adding column and span must not overflow.
    EXPECT_EQ(m.GetColumnWidth(2, 1), 0);
    EXPECT_EQ(m.GetColumnWidth(INT32_MAX, INT32_MAX), 0);
    // The first read fixes the layout, so even a request that would change no width is refused.
    EXPECT_EQ(RaisedMessage<ETextColumnManager>([&] { m.RequestColumnWidth(0, 1, 1); }),
              u"Cannot alter columns after a read operation");
}

TEST(TextColumnManager, NarrowSpansFirst)
{
    // Requested wide first; the single-column request is still applied first.
    TTextColumnManager m;
    m.RequestColumnWidth(1, 3, 20);
    m.RequestColumnWidth(0, 2, 10);
    m.RequestColumnWidth(0, 1, 8);
    m.RequestColumnWidth(3, 1, 4);
    EXPECT_EQ(m.ColumnCount(), 4);
    // span 1: c0 = 8, c3 = 4; span 2: c1 = 2; span 3 over c1..c3: 20 - 6 to c3.
    int expected[] = {8, 2, 0, 18};
    // The span of 3 finds 2 + 0 + 4 = 6 and lacks 14, so column 3 ends at 4 + 14 = 18. Column 2
    // gets nothing because it is never the last of a span.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(m.GetColumnWidth(c, 1), expected[c]) << c;
    EXPECT_EQ(m.GetColumnWidth(0, 4), 28);
}

TEST(TextColumnManager, BadIndexes)
{
    // The message names the value at fault: a negative column, a span below 1, or the last column
    // covered. For 65535 and 2 that is 65535 + 2 - 1 = 65536. The last row shows this sum is
    // formed in more than 32 bits.
    struct Row { int32_t Column, Span; const char16_t* Message; } rows[] = {
        {-1, 1, u"List index out of bounds (-1)"},
        {0, 0, u"List index out of bounds (0)"},
        {2, -3, u"List index out of bounds (-3)"},
        {65535, 2, u"List index out of bounds (65536)"},
        {INT32_MAX, INT32_MAX, u"List index out of bounds (4294967293)"},
    };
    TTextColumnManager m;
    for (const Row& r : rows)
        EXPECT_EQ(RaisedMessage<ETextColumnManager>([&] { m.RequestColumnWidth(r.Column, r.Span, 1); }), r.Message);
    m.RequestColumnWidth(65535, 1, 1);   // the last allowed column
    EXPECT_EQ(m.ColumnCount(), 65536);
    EXPECT_EQ(RaisedMessage<ETextColumnManager>([&] { m.GetColumnWidth(-2, 1); }), u"List index out of bounds (-2)");
    EXPECT_EQ(RaisedMessage<ETextColumnManager>([&] { m.GetColumnWidth(0, 0); }), u"List index out of bounds (0)");
    EXPECT_EQ(m.GetColumnWidth(65535, 1), 1);
}

TEST(TextColumnManager, WideSumOverflowRaises)
{
    TTextColumnManager m;
    m.RequestColumnWidth(0, 1, INT32_MAX);
    m.RequestColumnWidth(1, 1, INT32_MAX);
    // One column may hold the maximum; only the sum of two passes the range, and it raises instead
    // of wrapping to a negative width.
    EXPECT_EQ(m.GetColumnWidth(1, 1), INT32_MAX);
    EXPECT_EQ(RaisedMessage<Rtl::EIntOverflow>([&] { m.GetColumnWidth(0, 2); }), u"Integer overflow");
}

TEST(SameStringAndChars, Cases)
{
    const Char* run = u"abcd";
    // The length of S must equal the count as well: "ab" is too short and "abcd" too long for 3,
    // though their common characters agree. A negative count matches nothing.
    struct Row { const char16_t* S; int32_t Count; bool Same; } rows[] = {
        {u"", 0, true}, {u"abc", 3, true}, {u"abd", 3, false}, {u"ab", 3, false},
        {u"abcd", 3, false}, {u"ABC", 3, false}, {u"a", -1, false},
    };
    for (const Row& r : rows) EXPECT_EQ(SameStringAndChars(r.S, run, r.Count), r.Same) << r.Count;
    // With a count of zero the pointer is not needed, so null equals the empty string.
    EXPECT_TRUE(SameStringAndChars(u"", nullptr, 0));
}

}  // namespace
