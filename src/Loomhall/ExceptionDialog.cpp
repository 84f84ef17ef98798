#include "Loomhall/ExceptionDialog.h"

#include <cstdlib>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include "Quorl/ScriptStackTrace.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"

namespace Loomhall {

namespace {

constexpr UnicodeStringView SFrameMark = u" (line: ";
constexpr int FrameRole = Qt::UserRole + 1;   // bool: the node has a position
constexpr int FileRole = Qt::UserRole + 2;
constexpr int LineRole = Qt::UserRole + 3;

// Reads "%s (line: %d, column: %d)"; false for anything else.
bool ParseFrame(UnicodeStringView Text, TExceptionNode& Node)
{
    const size_t mark = Text.rfind(SFrameMark);
    if (mark == UnicodeStringView::npos || !Text.ends_with(u")")) return false;
    const std::string rest = Rtl::ToUtf8(Text.substr(mark + SFrameMark.size()));
    int line = 0, column = 0, used = 0;
    if (std::sscanf(rest.c_str(), "%d, column: %d)%n", &line, &column, &used) != 2 || size_t(used) != rest.size())
        return false;
    Node.HasPosition = true;
    Node.Filename = UnicodeString(Text.substr(0, mark));
    Node.LineNumber = line;
    Node.Column = column;
    return true;
}

// The captured script stack holds one line per routine level, innermost
// first; each frame becomes the child of the one before it.
void AddFrames(TExceptionNode& Parent, UnicodeStringView StackInfo)
{
    TExceptionNode* parent = &Parent;
    size_t start = 0;
    while (start <= StackInfo.size()) {
        size_t end = StackInfo.find(u"\r\n", start);
        if (end == UnicodeStringView::npos) end = StackInfo.size();
        TExceptionNode frame;
        frame.Kind = TExceptionInfoKind::eiStackInfo;
        frame.Text = UnicodeString(StackInfo.substr(start, end - start));
        ParseFrame(frame.Text, frame);
        parent->Children.push_back(std::move(frame));
        parent = &parent->Children.back();
        start = end + 2;
    }
}

TExceptionNode ExceptionNode(const Rtl::TObject* Object, TExceptionInfoKind Kind)
{
    TExceptionNode node;
    node.Kind = Kind;
    if (!Object) return node;
    node.Text = Object->ClassName();
    if (!Object->Is<Rtl::Exception>()) return node;
    const auto* exception = static_cast<const Rtl::Exception*>(Object);

    TExceptionNode message;
    message.Kind = TExceptionInfoKind::eiMessage;
    message.Text = exception->Message();
    node.Children.push_back(std::move(message));
    // The script positions exist only while our capture hook is the runtime's;
    // there is no other stack trace to show here.
    if (Quorl::ScriptStackTraceInstalled() && !exception->StackInfo().empty())
        AddFrames(node, exception->StackInfo());
    if (exception->InnerException())
        node.Children.push_back(ExceptionNode(exception->InnerException(), TExceptionInfoKind::eiInnerExceptionClass));
    return node;
}

void AppendText(UnicodeString& Out, const TExceptionNode& Node, int Depth)
{
    // Multi-line texts keep their indent on every line.
    const UnicodeString indent(size_t(Depth) * 2, u' ');
    Out += indent;
    for (Rtl::Char c : Node.Text) {
        if (c == u'\r') continue;
        Out += c;
        if (c == u'\n') Out += indent;
    }
    Out += u'\n';
    for (const TExceptionNode& child : Node.Children) AppendText(Out, child, Depth + 1);
}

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

void CollectText(QString& Out, const QModelIndex& Index, const QModelIndexList& Selected)
{
    if (Index.isValid() && Selected.contains(Index)) {
        int depth = 0;
        for (QModelIndex p = Index.parent(); p.isValid(); p = p.parent()) ++depth;
        Out += QString(depth * 2, u' ') + Index.data().toString() + u'\n';
    }
    const QAbstractItemModel* model = Index.model();
    for (int row = 0; model && row < model->rowCount(Index); ++row)
        CollectText(Out, model->index(row, 0, Index), Selected);
}

}  // namespace

TExceptionNode BuildExceptionNodes(const Rtl::TObject* ExceptionObject)
{
    return ExceptionNode(ExceptionObject, TExceptionInfoKind::eiExceptionClass);
}

UnicodeString ExceptionNodesText(const TExceptionNode& Root)
{
    UnicodeString text;
    AppendText(text, Root, 0);
    return text;
}

std::vector<std::string> EditorCommand(const char* Visual, const char* Editor, UnicodeStringView File, int32_t Line)
{
    const char* command = Visual && *Visual ? Visual : Editor;
    std::vector<std::string> argv;
    if (command) {
        std::string word;
        for (const char* p = command;; ++p) {
            if (*p == ' ' || *p == '\t' || *p == 0) {
                if (!word.empty()) argv.push_back(std::move(word));
                word.clear();
                if (*p == 0) break;
            } else {
                word += *p;
            }
        }
    }
    if (argv.empty()) Rtl::Raise<Rtl::Exception>(Rtl::Format(SNoEditor, {UnicodeString(File), Line}));
    argv.push_back("+" + std::to_string(Line));
    argv.push_back(Rtl::ToUtf8(File));
    return argv;
}

void OpenScriptPosition(UnicodeStringView File, int32_t Line)
{
    const std::vector<std::string> argv = EditorCommand(std::getenv("VISUAL"), std::getenv("EDITOR"), File, Line);
    QStringList arguments;
    for (size_t i = 1; i < argv.size(); ++i) arguments << QString::fromStdString(argv[i]);
    if (!QProcess::startDetached(QString::fromStdString(argv[0]), arguments))
        Rtl::Raise<Rtl::EOSError>(Rtl::Format(SEditorNotStarted, {Rtl::FromUtf8(argv[0])}));
}

TfrmExceptionDialog::TfrmExceptionDialog(QWidget* Parent) : QDialog(Parent)
{
    setWindowTitle(QStringLiteral("Unhandled exception"));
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
    FModel->clear();
    if (!Value) return;
    FModel->appendRow(ItemOf(BuildExceptionNodes(Value)));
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
