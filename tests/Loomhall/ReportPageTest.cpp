// The report page: lines drawn in the order they come, and a bound on how
// many it holds, so that a run reporting without end cannot fill memory
// through the page.
#include <gtest/gtest.h>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <vector>

#include "Loomhall/ReportPage.h"
#include "QtTestApp.h"
#include "Rtl/Strings.h"
#include "support/HeapPeak.h"

using Loomhall::TReportPage;

TEST(ReportPage, KeepsOnlyTheNewestLines)
{
    qttest::App();
    TReportPage page;
    const int total = TReportPage::MaxShownLines + 25;
    std::vector<Utils::TReportLine> lines;
    for (int i = 1; i <= total; ++i) lines.push_back({{}, {}, u"line " + Rtl::IntToStr(i)});
    page.AppendChunk({}, std::span(lines).first(10));
    page.AppendChunk({}, std::span(lines).subspan(10));
    EXPECT_EQ(page.document()->blockCount(), TReportPage::MaxShownLines);
    EXPECT_EQ(page.document()->firstBlock().text(), QString("line 26"));
    EXPECT_EQ(page.document()->lastBlock().text(), QString("line %1").arg(total));
    page.ClearPage();
    page.AppendChunk({}, std::span(lines).first(1));
    EXPECT_EQ(page.toPlainText(), "line 1");
}

// A chunk far longer than the page (a page that lagged behind a long run)
// draws only the lines the page keeps: it costs what a full page costs.
TEST(ReportPage, AChunkLongerThanThePageDrawsOnlyWhatItKeeps)
{
    if (!TestSupport::THeapPeak::Available()) GTEST_SKIP() << "the heap is counted under AddressSanitizer only";
    qttest::App();
    const int total = TReportPage::MaxShownLines * 10;
    std::vector<Utils::TReportLine> lines;
    for (int i = 1; i <= total; ++i) lines.push_back({{}, {}, u"a line of the report, number " + Rtl::IntToStr(i)});
    auto drawn = [&](std::span<const Utils::TReportLine> chunk) {
        TReportPage page;
        TestSupport::THeapPeak peak;
        page.AppendChunk({}, chunk);
        EXPECT_EQ(page.document()->blockCount(), TReportPage::MaxShownLines);
        EXPECT_EQ(page.document()->lastBlock().text(), QString("a line of the report, number %1").arg(total));
        return peak.Growth();
    };
    const size_t full = drawn(std::span(lines).last(TReportPage::MaxShownLines));
    EXPECT_LT(drawn(lines), 2 * full);
}

// The page follows the newest line down, never sideways: a long last line
// (a failed task's message, a command line) leaves the start of every line
// in view, and where the operator scrolled sideways the page stays.
TEST(ReportPage, FollowsTheNewestLineDownButNotSideways)
{
    qttest::App();
    TReportPage page;
    page.resize(300, 120);
    page.show();
    std::vector<Utils::TReportLine> lines;
    for (int i = 1; i <= 40; ++i) lines.push_back({{}, {}, u"line " + Rtl::IntToStr(i)});
    lines.push_back({{}, {}, u"The task \"Build\" failed: " + Rtl::UnicodeString(400, u'x')});
    page.AppendChunk({}, lines);
    QScrollBar* across = page.horizontalScrollBar();
    ASSERT_GT(across->maximum(), 0);
    ASSERT_GT(page.verticalScrollBar()->maximum(), 0);
    // The newest line's top is in view.
    const auto newestInView = [&] {
        QTextCursor last(page.document()->lastBlock());
        const int top = page.cursorRect(last).top();
        return top >= 0 && top < page.viewport()->height();
    };
    EXPECT_EQ(across->value(), 0);
    EXPECT_TRUE(newestInView());
    across->setValue(across->maximum() / 2);
    const int aside = across->value();
    page.AppendChunk({}, std::span(lines).last(1));
    EXPECT_EQ(across->value(), aside);
    EXPECT_TRUE(newestInView());
}
