// A report page: the text view of one report target. The RTF reporter hands
// it each run's lines; the page draws them with text formats that match the
// RTF encoding (headings bold, larger and blue, errors red), so that the
// page and the saved report look alike. It shows the newest MaxShownLines.
#pragma once
#include <QTextEdit>

#include "Utils/RichEditMultiTargetReporter.h"

namespace Loomhall {

class TReportPage : public QTextEdit, public Utils::IReportPage {
    Q_OBJECT
public:
    // The page drops its oldest lines beyond this many.
    static constexpr int MaxShownLines = 20000;

    explicit TReportPage(QWidget* Parent = nullptr);

    void ClearPage() override;
    void AppendChunk(std::string_view Rtf, std::span<const Utils::TReportLine> Lines) override;

private:
    bool FHasLines = false;
};

}  // namespace Loomhall
