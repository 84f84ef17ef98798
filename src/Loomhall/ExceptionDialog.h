// The exception dialog: every exception that reaches the user, shown as a
// tree of its class, its message, its script frames (one per routine level,
// each nested below the frame of the routine it called) and its inner
// exceptions with the same parts. A double click on a frame opens the
// script at that line in the user's editor.
#pragma once
#include <string>
#include <vector>
#include <QDialog>

#include "Loomhall/ExceptionText.h"

class QMenu;
class QStandardItemModel;
class QTreeView;
class QPushButton;

namespace Loomhall {

using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

inline constexpr UnicodeStringView SNoEditor =
    u"Cannot open \"%s\" at line %d: set VISUAL or EDITOR to the editor command";
inline constexpr UnicodeStringView SEditorNotStarted = u"The editor \"%s\" could not be started";

// The command that opens File at Line: VISUAL (or, when empty, EDITOR) split
// on blanks, then "+LINE" and File. Raises Exception SNoEditor when neither is set.
std::vector<std::string> EditorCommand(const char* Visual, const char* Editor, UnicodeStringView File,
                                       int32_t Line);
// Starts the editor of the environment on File at Line, without a shell and
// without waiting for it; raises when it cannot be started.
void OpenScriptPosition(UnicodeStringView File, int32_t Line);

class TfrmExceptionDialog : public QDialog {
    Q_OBJECT
public:
    explicit TfrmExceptionDialog(QWidget* Parent = nullptr);

    Rtl::TObject* ExceptionObject() const noexcept { return FExceptionObject; }
    // Not owned; it must outlive the dialog's use of it.
    void SetExceptionObject(Rtl::TObject* Value);

    QTreeView* tvExceptions = nullptr;
    QPushButton* btnOk = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* mnuCopyToClipboard = nullptr;

    // The script frame of a node, opened in the editor; failures are shown in a second dialog.
    void OpenFrame(const QModelIndex& Index);
    // The selected nodes' texts, one line each, indented by depth.
    void mnuCopyToClipboardClick();

private:
    Rtl::TObject* FExceptionObject = nullptr;
    QStandardItemModel* FModel = nullptr;
};

}  // namespace Loomhall
