#include "Loomhall/ReportPage.h"

#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>

#include <algorithm>

#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"

namespace Loomhall {

namespace {

struct TLineStyle {
    qreal PointSize;
    bool Bold;
    QRgb Color;
};

// Indexed by TMarkupKind; the sizes and colours of the RTF encoding.
constexpr TLineStyle MarkupStyles[] = {
    {10, false, qRgb(0, 0, 0)},
    {20, true, qRgb(26, 83, 255)},
    {15, true, qRgb(51, 102, 255)},
    {12, true, qRgb(77, 121, 255)},
    {10, true, qRgb(77, 121, 255)},
    {8, true, qRgb(102, 140, 255)},
    {7, true, qRgb(153, 179, 255)},
};
constexpr TLineStyle ErrorStyle = {10, false, qRgb(255, 0, 0)};

const TLineStyle& StyleOf(const Utils::TReportLine& Line)
{
    if (Line.Kind == Utils::TInformationKind::ikError) return ErrorStyle;
    const auto m = static_cast<size_t>(Line.Markup);
    return m < std::size(MarkupStyles) ? MarkupStyles[m] : MarkupStyles[0];
}

}  // namespace

TReportPage::TReportPage(QWidget* Parent) : QTextEdit(Parent)
{
    setReadOnly(true);
    setLineWrapMode(QTextEdit::NoWrap);
    setUndoRedoEnabled(false);
    // A text block costs about a kilobyte: the page shows the newest lines
    // only, while the reporter keeps every line for the saved report.
    document()->setMaximumBlockCount(MaxShownLines);
}

void TReportPage::ClearPage()
{
    clear();
    FHasLines = false;
}

void TReportPage::AppendChunk(std::string_view, std::span<const Utils::TReportLine> Lines)
{
    // The page would drop the older lines again at once: a chunk that fills
    // it replaces what it showed, and only its newest lines are drawn.
    if (Lines.size() >= size_t(MaxShownLines)) {
        ClearPage();
        Lines = Lines.last(size_t(MaxShownLines));
    }
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // The document drops its oldest lines when an edit block ends: small
    // blocks keep it near its bound while a long chunk comes in.
    constexpr size_t kLinesPerEdit = 4096;
    for (size_t first = 0; first < Lines.size(); first += kLinesPerEdit) {
        cursor.beginEditBlock();
        for (const Utils::TReportLine& line : Lines.subspan(first, std::min(kLinesPerEdit, Lines.size() - first))) {
            const TLineStyle& style = StyleOf(line);
            QTextCharFormat format;
            format.setFontPointSize(style.PointSize);
            format.setFontWeight(style.Bold ? QFont::Bold : QFont::Normal);
            format.setForeground(QColor(style.Color));
            // The first line goes into the document's empty first block.
            if (FHasLines) cursor.insertBlock(QTextBlockFormat(), format);
            FHasLines = true;
            const Rtl::UnicodeString text = Rtl::ShowOsBytes(line.Text);
            cursor.insertText(QString::fromUtf16(text.data(), qsizetype(text.size())), format);
        }
        cursor.endEditBlock();
    }
    // Down to the newest line, but not sideways to its end: a long last
    // line would hide the start of every line.
    QScrollBar* across = horizontalScrollBar();
    const int aside = across->value();
    ensureCursorVisible();
    across->setValue(aside);
}

}  // namespace Loomhall
