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
