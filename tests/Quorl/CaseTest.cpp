// The Case command: labels, overlaps, both forms and selector kinds.
#include <random>

#include "EngineFakes.h"
#include "Quorl/ProcessItems/CaseProcessItem.h"

using namespace enginefakes;
using namespace Quorl;
using namespace Quorl::ProcessItems;
using IdentReg::TOrdinalSelectionArray;

namespace {

TOrdinalSelectionArray Single(int64_t V) { return {{TOptimizedOrdinalValue::FromInt64(V), IdentReg::isSingle}}; }
// A range travels as two entries, its start before its end. The bounds are not checked here, so a
// reversed pair such as Range(6, 2) reaches AddOn as written.
TOrdinalSelectionArray Range(int64_t Low, int64_t High)
{
    return {{TOptimizedOrdinalValue::FromInt64(Low), IdentReg::isStartRange},
            {TOptimizedOrdinalValue::FromInt64(High), IdentReg::isEndRange}};
}

// A Case whose On blocks record their number and whose selector the test sets.
struct TCaseRun {
    // Owned by the run: it is cleared before each new value is set and once more in the
    // destructor.
    TBoxedValue Selector{};
    IPtr<TCaseProcessItem> Case;
    // -2 means that no block ran; other values are the number given to On.
    int Ran = -2;   // -1: Otherwise

    // The provider and the blocks capture this, so a TCaseRun has to stay where it was built for
    // as long as its items are executed.
    TCaseRun()
        : Case(new TCaseProcessItem(nullptr, Provide([this](TBoxedValue& Out) {
              // The selector is read at each request, not when the Case is built, so one built
              // item can be run again with other selectors.
              CopyBoxedValue(Out, Selector);
              return sOk;
          })))
    {
    }
    ~TCaseRun() { ClearBoxedValue(Selector); }
    void On(const TOrdinalSelectionArray& Labels, int N) { Case->AddOn(Labels)->AddItem(Do([this, N] { Ran = N; })); }
    void Otherwise() { Case->GetOtherwiseProcessItems()->AddItem(Do([this] { Ran = -1; })); }
    // Item is the form under test, built by GetProcessInt from this run's Case; its blocks still
    // write to Ran here.
    int Run(IProcessItem& Item, int64_t V)
    {
        ClearBoxedValue(Selector);
        SetInt64(Selector, V);
        // Without this reset, a selector that matches nothing would return the number left by the
        // previous run.
        Ran = -2;
        Item.Execute();
        return Ran;
    }
};

}  // namespace

TEST(Case, OverlappingLabelsAreRefusedWithTheFittingMessage)
{
    // In each row the last label added is the one refused. The message names that new label first
    // and then the one it collides with, so swapping the labels of a row changes the expected
    // text.
    struct TCase {
        std::vector<TOrdinalSelectionArray> Labels;
        std::u16string Message;
    } cases[] = {
        {{Single(1), Range(5, 10), Single(7)}, u"EQuorl: Case selector error: 7 fits between 5 and 10"},
        {{Range(5, 10), Range(8, 12)}, u"EQuorl: Case selector error: 8 until 12 intersects with 5 until 10"},
        {{Single(3), Single(3)}, u"EQuorl: Case selector duplicate error: 3"},
        {{Single(9), Range(8, 12)}, u"EQuorl: Case selector error: 8 until 12 overlaps 9"},
        {{Range(6, 2)}, u"EQuorl: Case selector invalid range: 6 between 2"},
        {{Single(-5), Single(-5)}, u"EQuorl: Case selector duplicate error: -5"},
    };
    for (const TCase& c : cases) {
        TCaseRun run;
        // If every label were accepted, MessageOf would give "(nothing raised)" and the comparison
        // would fail.
        std::u16string message = MessageOf([&] {
            for (size_t i = 0; i < c.Labels.size(); ++i) run.On(c.Labels[i], int(i));
        });
        EXPECT_EQ(message, c.Message);
    }
    // The same overlap found in the balanced tree (after rebalancing).
    TCaseRun run;
    for (int i = 0; i < 40; ++i) run.On(Single(i * 10), i);
    run.Case->GetProcessInt(coBTree);
    // The labels are 0, 10, up to 390, and 95 until 101 covers just one of them, 100 (i = 10), so
    // the message has a single possible partner.
    EXPECT_EQ(MessageOf([&] { run.On(Range(95, 101), 99); }), u"EQuorl: Case selector error: 95 until 101 overlaps 100");
}

TEST(Case, BothFormsFindEveryLabelWhateverTheOrderOfAdding)
{
    // Ranges [3i, 3i+1] for i in 0..199, added rising, falling and shuffled;
    // values 3i+2 fall in the gaps.
    std::vector<int> order(200);
    for (int i = 0; i < 200; ++i) order[i] = i;
    std::vector<std::vector<int>> orders{order, std::vector<int>(order.rbegin(), order.rend()), order};
    // The fixed seed repeats the same shuffle on every run with the same library, so a failure can
    // be reproduced.
    std::shuffle(orders[2].begin(), orders[2].end(), std::mt19937(7));
    for (auto kind : {coBTree, coIntegerMapping}) {
        for (const auto& o : orders) {
            TCaseRun run;
            // Odd i adds a range and even i a single value: i = 1 covers 3 and 4, while i = 2
            // covers 6 alone, which leaves 7 to Otherwise.
            for (int i : o) run.On(i % 2 ? Range(3 * i, 3 * i + 1) : Single(3 * i), i);
            run.Otherwise();
            IPtr<IProcessItem> item = run.Case->GetProcessInt(kind);
            for (int i = 0; i < 200; ++i) {
                ASSERT_EQ(run.Run(*item, 3 * i), i) << int(kind);
                ASSERT_EQ(run.Run(*item, 3 * i + 1), i % 2 ? i : -1);
                ASSERT_EQ(run.Run(*item, 3 * i + 2), -1);
            }
            // The labels reach from 0 to 598 (i = 199), so these two selectors lie below the
            // lowest and above the highest.
            EXPECT_EQ(run.Run(*item, -1), -1);
            EXPECT_EQ(run.Run(*item, 100000), -1);
        }
    }
}

TEST(Case, IntegerMappingSpansAtMost65537Entries)
{
    TCaseRun fits;
    fits.On(Single(0), 1);
    // Labels 0 and 65536 span 65536 - 0 + 1 = 65537 entries, exactly the limit.
    fits.On(Single(65536), 2);
    IPtr<IProcessItem> item = fits.Case->GetProcessInt(coIntegerMapping);
    EXPECT_EQ(fits.Run(*item, 65536), 2);
    EXPECT_EQ(fits.Run(*item, 5), -2);   // no match and no Otherwise: nothing runs

    // The first pair needs 65538 entries, one too many. The second spans only two, but its values
    // do not fit in a signed 32-bit integer.
    for (auto labels : {std::pair<int64_t, int64_t>{0, 65537}, {int64_t(INT32_MAX) + 1, int64_t(INT32_MAX) + 2}}) {
        TCaseRun tooWide;
        tooWide.On(Single(labels.first), 1);
        tooWide.On(Single(labels.second), 2);
        // The labels themselves are accepted by On; the refusal comes when this form is requested.
        EXPECT_EQ(MessageOf([&] { tooWide.Case->GetProcessInt(coIntegerMapping); }),
                  u"EXmlProcessItem: Case: integer mapping optimalisation not possible");
    }
}

TEST(Case, SelectorsOfEveryOrdinalKindAndNoOther)
{
    // The same selectors in both forms: characters by their unsigned code,
    // integers by value; values beyond 32 bits must not wrap onto a label.
    struct TCase {
        void (*Set)(TBoxedValue&);
        int Ran;
    } cases[] = {
        {[](TBoxedValue& v) { SetWideChar(v, u'A'); }, 1},
        {[](TBoxedValue& v) { SetAnsiChar(v, 'A'); }, 1},
        {[](TBoxedValue& v) { SetUInt32(v, 65); }, 1},
        {[](TBoxedValue& v) { SetUInt64(v, 65); }, 1},
        {[](TBoxedValue& v) { SetInt32(v, -3); }, 3},
        {[](TBoxedValue& v) { SetInt64(v, -1); }, 4},
        {[](TBoxedValue& v) { SetAnsiChar(v, char(0xC1)); }, 2},   // 193, not -63
        {[](TBoxedValue& v) { SetWideChar(v, u'\u00C1'); }, 2},
        {[](TBoxedValue& v) { SetWideChar(v, u'B'); }, -1},
        {[](TBoxedValue& v) { SetUInt32(v, UINT32_MAX); }, -1},                  // not -1
        {[](TBoxedValue& v) { SetUInt64(v, UINT64_MAX - 2); }, -1},              // not -3
        {[](TBoxedValue& v) { SetInt64(v, (int64_t(1) << 32) + 65); }, -1},      // not 65
        {[](TBoxedValue& v) { SetInt64(v, INT64_MIN); }, -1},
    };
    // UINT64_MAX - 2 has the same 64 bits as -3, and 2^32 + 65 has 65 in its low 32 bits. A form
    // that compared bits alone or cut the value short would run block 3 or 1 instead of Otherwise.
    for (auto kind : {coBTree, coIntegerMapping}) {
        TCaseRun run;
        run.On(Single(65), 1);
        run.On(Single(193), 2);
        run.On(Single(-3), 3);
        run.On(Single(-1), 4);
        run.Otherwise();
        IPtr<IProcessItem> item = run.Case->GetProcessInt(kind);
        for (size_t i = 0; i < std::size(cases); ++i) {
            ClearBoxedValue(run.Selector);
            cases[i].Set(run.Selector);
            run.Ran = -2;
            item->Execute();
            EXPECT_EQ(run.Ran, cases[i].Ran) << "form " << int(kind) << ", case " << i;
        }
        const struct {
            void (*Set)(TBoxedValue&);
            std::u16string_view Given;
        } refused[] = {{+[](TBoxedValue& v) { SetBoolean(v, true); }, u"a Boolean"},
                       {+[](TBoxedValue& v) { SetUnicodeString(v, u"65"); }, u"a string"},
                       {+[](TBoxedValue& v) { SetExtended(v, 65.0); }, u"an Extended"}};
        // The kind decides, not the content: "65" and 65.0 resemble the label 65 and are still
        // refused, and the error is raised although an Otherwise block exists.
        for (const auto& r : refused) {
            ClearBoxedValue(run.Selector);
            r.Set(run.Selector);
            EXPECT_EQ(MessageOf([&] { item->Execute(); }), u"EXmlProcessItem: TCaseProcessItem: error acquiring Selector")
                << int(kind);
            // MessageOf clears the cause and records it anew, so this has to follow the call above
            // directly.
            EXPECT_EQ(TestSupport::LastCause(),
                      Rtl::ToUtf8(r.Given) + " where an ordinal (an integer or a character) is needed")
                << int(kind);
        }
    }

    // Labels beyond 32 bits, which only the tree form holds.
    TCaseRun wide;
    wide.On({{TOptimizedOrdinalValue::FromUInt64(UINT64_MAX), IdentReg::isSingle}}, 2);
    // -1 and UINT64_MAX share all 64 bits, yet they must count as different labels: this line must
    // not raise a duplicate error, and the selector below must run block 2, not 4.
    wide.On(Single(-1), 4);
    IPtr<IProcessItem> item = wide.Case->GetProcessInt(coBTree);
    ClearBoxedValue(wide.Selector);
    SetUInt64(wide.Selector, UINT64_MAX);
    item->Execute();
    EXPECT_EQ(wide.Ran, 2);
}
