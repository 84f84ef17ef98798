// The report page: lines drawn in the order they come, and a bound on how
// many it holds, so that a run reporting without end cannot fill memory
// through the page.
#include <gtest/gtest.h>
#include <QTextBlock>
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
