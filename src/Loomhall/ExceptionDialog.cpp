/*
 * Shows a raised object as a tree and lets the user go from a script frame to its source.
 * SetExceptionObject has the object turned into TExceptionNode values, and ItemOf copies these
 * into the item model, with a frame's file and line stored under custom roles. A double click
 * reads those roles back in OpenFrame, which passes them to OpenScriptPosition; there
 * EditorCommand builds the argument list and the editor is started from it. Copying to the
 * clipboard walks the same model, so it needs no access to the exception object.
 */
#include "Loomhall/ExceptionDialog.h"

#include <cstdlib>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include "Platform/Os/ProcessCreation.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"

namespace Loomhall {

namespace {

// The roles lie above Qt::UserRole, so they cannot collide with those Qt uses for text and icon.
// FileRole and LineRole are set only where FrameRole is true, so FrameRole has to be tested first.
constexpr int FrameRole = Qt::UserRole + 1;   // bool: the node has a position
constexpr int FileRole = Qt::UserRole + 2;
constexpr int LineRole = Qt::UserRole + 3;

QString ToQ(UnicodeStringView Text) { return QString::fromUtf16(Text.data(), qsizetype(Text.size())); }

QIcon IconOf(TExceptionInfoKind Kind)
{
    QStyle* style = QApplication::style();
    switch (Kind) {
    case TExceptionInfoKind::eiExceptionClass:
    case TExceptionInfoKind::eiInnerExceptionClass: return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case TExceptionInfoKind::eiMessage: return style->standardIcon(QStyle::SP_MessageBoxInformation);
    case TExceptionInfoKind::eiStackInfo:
    case TExceptionInfoKind::eiStackTrace: return style->standardIcon(QStyle::SP_FileIcon);
    default: return {};
    }
}

// Builds the item with its whole subtree by recursion. appendRow gives a child to its parent; the
// returned top item belongs to nobody until the caller appends it to a model.
QStandardItem* ItemOf(const TExceptionNode& Node)
{
    auto* item = new QStandardItem(IconOf(Node.Kind), ToQ(Node.Text));
    item->setEditable(false);
    item->setData(Node.HasPosition, FrameRole);
    if (Node.HasPosition) {
        item->setData(ToQ(Node.Filename), FileRole);
        item->setData(Node.LineNumber, LineRole);
    }
    for (const TExceptionNode& child : Node.Children) item->appendRow(ItemOf(child));
    return item;
}

// Visits a node before its children, so the copied lines follow the tree from top to bottom,
// whatever the order in which the user selected them.
void CollectText(QString& Out, const QModelIndex& Index, const QModelIndexList& Selected)
{
    if (Index.isValid() && Selected.contains(Index)) {
        // The depth counts up to the root, whether or not the ancestors are selected: a frame two
        // levels below the class gets four blanks even when copied alone.
        int depth = 0;
        for (QModelIndex p = Index.parent(); p.isValid(); p = p.parent()) ++depth;
        Out += QString(depth * 2, u' ') + Index.data().toString() + u'\n';
    }
    const QAbstractItemModel* model = Index.model();
    for (int row = 0; model && row < model->rowCount(Index); ++row)
        CollectText(Out, model->index(row, 0, Index), Selected);
}

}  // namespace

std::vector<std::string> EditorCommand(const char* Visual, const char* Editor, UnicodeStringView File, int32_t Line)
{
    // An empty VISUAL counts as unset, so EDITOR is used then; command is null when EDITOR is
    // unset too.
    const char* command = Visual && *Visual ? Visual : Editor;
    std::vector<std::string> argv;
    if (command) {
        std::string word;
        for (const char* p = command;; ++p) {
            // The terminating zero ends a word as a blank does, so the last word is not lost. Runs
            // of blanks give no empty words. Quotes have no special meaning and stay part of their
            // word.
            if (*p == ' ' || *p == '\t' || *p == 0) {
                if (!word.empty()) argv.push_back(std::move(word));
                // A moved-from string has unspecified content, so it is emptied before the next
                // word is gathered.
                word.clear();
                if (*p == 0) break;
            } else {
                word += *p;
            }
        }
    }
    // A command made of blanks alone also ends here. Past this line argv[0] exists, which
    // OpenScriptPosition relies on for its error text.
    if (argv.empty()) Rtl::Raise<Rtl::Exception>(Rtl::Format(SNoEditor, {UnicodeString(File), Line}));
    argv.push_back(std::string("+").append(std::to_string(Line)));
    argv.push_back(Rtl::ToOsText(File));
    return argv;
}

void OpenScriptPosition(UnicodeStringView File, int32_t Line)
{
    const std::vector<std::string> argv = EditorCommand(std::getenv("VISUAL"), std::getenv("EDITOR"), File, Line);
    // A child of ours like every program this one starts: only the standard
    // streams handed on, and known to the child registry.
    if (const uint32_t code = Platform::Os::StartProgram(argv))
        Rtl::Raise<Rtl::EOSError>(Rtl::Format(SEditorNotStarted, {Rtl::FromOsText(argv[0])}), code);
}

TfrmExceptionDialog::TfrmExceptionDialog(QWidget* Parent) : QDialog(Parent)
{
    setWindowTitle(QString::fromUtf16(SUnhandledException.data(), qsizetype(SUnhandledException.size())));
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    resize(1126, 314);

    FModel = new QStandardItemModel(this);
    tvExceptions = new QTreeView(this);
    tvExceptions->setObjectName(QStringLiteral("tvExceptions"));
    tvExceptions->setModel(FModel);
    tvExceptions->setHeaderHidden(true);
    tvExceptions->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tvExceptions->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvExceptions->setIconSize(QSize(24, 24));
    tvExceptions->setUniformRowHeights(false);
    tvExceptions->setStyleSheet(QStringLiteral("QTreeView { background-color: #a6caf0; font-weight: bold; }"));
    tvExceptions->header()->setMinimumSectionSize(200);
    tvExceptions->setContextMenuPolicy(Qt::CustomContextMenu);

    PopupMenu1 = new QMenu(this);
    mnuCopyToClipboard = PopupMenu1->addAction(QStringLiteral("Copy to clipboard"));
    connect(mnuCopyToClipboard, &QAction::triggered, this, [this] { mnuCopyToClipboardClick(); });
    // A scroll area reports the position in the coordinates of its viewport, so the mapping starts
    // there and not at the tree view itself.
    connect(tvExceptions, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(tvExceptions->viewport()->mapToGlobal(at)); });
    connect(tvExceptions, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) { OpenFrame(index); });

    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tvExceptions);
    layout->addLayout(buttons);
}

void TfrmExceptionDialog::SetExceptionObject(Rtl::TObject* Value)
{
    FExceptionObject = Value;
    // Clearing deletes the items of the previous object; with nil the tree then stays empty.
    FModel->clear();
    if (!Value) return;
    FModel->appendRow(ItemOf(BuildExceptionNodes(Value)));
    // Each script frame is nested one level below the previous one, so a long stack starts out
    // collapsed beyond this depth.
    tvExceptions->expandToDepth(10);
}

void TfrmExceptionDialog::OpenFrame(const QModelIndex& Index)
{
    if (!Index.isValid() || !Index.data(FrameRole).toBool()) return;
    const QString file = Index.data(FileRole).toString();
    try {
        OpenScriptPosition(UnicodeString(reinterpret_cast<const Rtl::Char*>(file.utf16()), size_t(file.size())),
                           Index.data(LineRole).toInt());
    } catch (const Rtl::ERaise& raised) {
        // The second dialog runs inside the handler, while the caught exception still exists,
        // because SetExceptionObject does not take ownership. exec() returns when the user closes
        // it.
        TfrmExceptionDialog second(this);
        second.SetExceptionObject(raised.Object());
        second.exec();
    }
}

void TfrmExceptionDialog::mnuCopyToClipboardClick()
{
    QString text;
    const QModelIndexList selected = tvExceptions->selectionModel()->selectedIndexes();
    for (int row = 0; row < FModel->rowCount(); ++row) CollectText(text, FModel->index(row, 0), selected);
    QGuiApplication::clipboard()->setText(text);
}

}  // namespace Loomhall
