/*
 * Shows the tasks of an ITaskServices as a two-column Qt tree with check boxes, one of them in the
 * header. Rows are made as empty nodes, the roots in SetTaskServices and the others in fetchMore,
 * and InitNode fills a node when it is first asked about; texts are fetched later still and then
 * kept. A user's click goes through setData or HeaderCheckClicked to the services, and
 * SynchroniseCheckStates reads the resulting states back into the nodes. While
 * FSyncSelectedStatesRefCnt is above zero the model is updating itself, and check changes are not
 * sent to the services.
 */
#include "Loomhall/TaskTree.h"

#include <QApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include "Rtl/DateFormat.h"

namespace Loomhall {

using namespace Quorl;

namespace {

QString ToQ(Rtl::UnicodeStringView Text) { return QString::fromUtf16(Text.data(), qsizetype(Text.size())); }

bool Selectable(TTaskStatus Status) { return Status == tsUnInitialized || Status == tsInitialized || Status == tsUnhandled; }

Qt::CheckState CheckStateOf(TSelectedState State)
{
    switch (State) {
    case ssSelectedByRef: return Qt::PartiallyChecked;
    case ssSelected: return Qt::Checked;
    default: return Qt::Unchecked;
    }
}

Qt::CheckState SummaryCheckState(uint8_t Summary)
{
    return Summary == 2 ? Qt::Checked : Summary == 1 ? Qt::PartiallyChecked : Qt::Unchecked;
}

// StatusImage turns these numbers into icons and ImageIndexRole hands them out as they are, so
// both depend on them; -1 means no picture.
int ImageIndexOf(TTaskStatus Status)
{
    switch (Status) {
    case tsHandled:
    case tsExecuted: return 1;
    case tsFailed: return 2;
    case tsRequiredTaskFailed: return 3;
    default: return -1;
    }
}

QIcon StatusImage(int ImageIndex)
{
    QStyle* style = QApplication::style();
    switch (ImageIndex) {
    case 1: return style->standardIcon(QStyle::SP_DialogApplyButton);
    case 2: return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case 3: return style->standardIcon(QStyle::SP_MessageBoxWarning);
    default: return {};
    }
}

}  // namespace

// Model indexes carry the address of a node, so a node must stay where it is while its row exists.
// Holding the children by unique_ptr keeps that true when the vector grows.
struct TTaskTreeModel::TNode {
    TTaskNodeData Data;
    TNode* Parent = nullptr;
    int Row = 0;
    bool Initialised = false;
    bool HasChildren = false;
    bool Checkable = false;
    // Set once fetchMore has run, even when it found no children; until then HasChildren is only
    // what the services announced.
    bool ChildrenCreated = false;
    Qt::CheckState CheckState = Qt::Unchecked;
    std::vector<std::unique_ptr<TNode>> Children;
};

TTaskTreeModel::TTaskTreeModel(QObject* Parent) : QAbstractItemModel(Parent) {}
TTaskTreeModel::~TTaskTreeModel() = default;

void TTaskTreeModel::SetTaskServices(Rtl::IPtr<ITaskServices> Services)
{
    if (FServices == Services) return;
    if (FServices) {
        beginResetModel();
        FRoots.clear();
        FServices = nullptr;
        FHeaderCheckState = Qt::Unchecked;
        endResetModel();
    }
    if (!Services) return;
    ++FSyncSelectedStatesRefCnt;
    const int32_t count = Services->GetRootTaskCount();
    beginInsertRows({}, 0, count - 1);
    // Has to be in place before endInsertRows: views told of the new rows may ask about them at
    // once, and filling a node calls the services.
    FServices = std::move(Services);
    for (int32_t i = 0; i < count; ++i) {
        auto node = std::make_unique<TNode>();
        node->Row = i;
        FRoots.push_back(std::move(node));
    }
    endInsertRows();
    --FSyncSelectedStatesRefCnt;
}

TTaskTreeModel::TNode* TTaskTreeModel::NodeOf(const QModelIndex& Index) const
{
    return Index.isValid() ? static_cast<TNode*>(Index.internalPointer()) : nullptr;
}

TTaskTreeModel::TNode& TTaskTreeModel::Initialised(const QModelIndex& Index) const
{
    // Index must be valid, as the node is used unchecked. data, flags, setData and the child
    // queries reach a node this way, so it is filled before they read it.
    TNode& node = *NodeOf(Index);
    if (!node.Initialised) InitNode(node);
    return node;
}

// The list is fetched once for each node and kept, so the count fetchMore uses and the positions
// InitNode looks up refer to the same list.
const TTaskReferenceArray& TTaskTreeModel::Children(TNode& Node) const
{
    TTaskNodeData& d = Node.Data;
    if (!d.RecCacheItems.Contains(TCacheItem::ciChildren)) {
        d.RecCachedChildren = FServices->GetRequiredTasks(d.RecTask);
        d.RecCacheItems.Include(TCacheItem::ciChildren);
    }
    return d.RecCachedChildren;
}

void TTaskTreeModel::InitNode(TNode& Node) const
{
    TTaskNodeData& d = Node.Data;
    d.RecNodeType = TNodeType::ntRoot;
    if (Node.Parent) {
        // The parent's RecTask is set by now: child nodes are made by fetchMore alone, which
        // initialises the parent first.
        const TTaskReferenceArray& siblings = Children(*Node.Parent);
        d.RecTask = size_t(Node.Row) < siblings.size() ? siblings[size_t(Node.Row)] : nullptr;
    } else {
        d.RecTask = FServices->GetRootTask(Node.Row);
    }
    if (!d.RecCacheItems.Contains(TCacheItem::ciTaskStatus)) {
        d.RecCachedTaskStatus = FServices->GetStatus(d.RecTask);
        d.RecCacheItems.Include(TCacheItem::ciTaskStatus);
    }
    Node.Checkable = Selectable(d.RecCachedTaskStatus);
    Node.CheckState = CheckStateOf(FServices->GetSelectedState(d.RecTask));
    Node.HasChildren = FServices->HasRequiredTasks(d.RecTask);
    Node.Initialised = true;
}

// Both columns of a row share one node. A child that fetchMore has not made yet gives an invalid
// index.
QModelIndex TTaskTreeModel::index(int Row, int Column, const QModelIndex& Parent) const
{
    if (Row < 0 || Column < 0 || Column > 1) return {};
    if (!Parent.isValid())
        return size_t(Row) < FRoots.size() ? createIndex(Row, Column, FRoots[size_t(Row)].get()) : QModelIndex();
    TNode* parent = NodeOf(Parent);
    return size_t(Row) < parent->Children.size() ? createIndex(Row, Column, parent->Children[size_t(Row)].get())
                                                 : QModelIndex();
}

QModelIndex TTaskTreeModel::parent(const QModelIndex& Index) const
{
    TNode* node = NodeOf(Index);
    if (!node || !node->Parent) return {};
    return createIndex(node->Parent->Row, 0, node->Parent);
}

// Counts the nodes made so far. A task with three required tasks gives 0 here at first, while
// hasChildren and canFetchMore say true; after fetchMore it gives 3 and canFetchMore says false.
int TTaskTreeModel::rowCount(const QModelIndex& Parent) const
{
    if (!Parent.isValid()) return int(FRoots.size());
    if (Parent.column() != 0) return 0;
    return int(NodeOf(Parent)->Children.size());
}

int TTaskTreeModel::columnCount(const QModelIndex&) const { return 2; }

bool TTaskTreeModel::hasChildren(const QModelIndex& Parent) const
{
    if (!Parent.isValid()) return !FRoots.empty();
    if (Parent.column() != 0) return false;
    const TNode& node = Initialised(Parent);
    // Once the children are made their real number decides, so a node whose list turned out empty
    // stops claiming children.
    return node.ChildrenCreated ? !node.Children.empty() : node.HasChildren;
}

bool TTaskTreeModel::canFetchMore(const QModelIndex& Parent) const
{
    if (!Parent.isValid() || Parent.column() != 0) return false;
    const TNode& node = Initialised(Parent);
    return node.HasChildren && !node.ChildrenCreated;
}

void TTaskTreeModel::fetchMore(const QModelIndex& Parent)
{
    if (!canFetchMore(Parent)) return;
    TNode& node = *NodeOf(Parent);
    const size_t count = Children(node).size();
    // Set before the test for zero, or canFetchMore would go on promising children to the view for
    // a node whose list is empty.
    node.ChildrenCreated = true;
    if (count == 0) return;
    ++FSyncSelectedStatesRefCnt;
    beginInsertRows(Parent, 0, int(count) - 1);
    for (size_t i = 0; i < count; ++i) {
        auto child = std::make_unique<TNode>();
        child->Parent = &node;
        child->Row = int(i);
        node.Children.push_back(std::move(child));
    }
    endInsertRows();
    --FSyncSelectedStatesRefCnt;
}

QVariant TTaskTreeModel::data(const QModelIndex& Index, int Role) const
{
    if (!Index.isValid() || !FServices) return {};
    TNode& node = Initialised(Index);
    TTaskNodeData& d = node.Data;
    switch (Role) {
    case Qt::DisplayRole:
        if (Index.column() == 0) {
            // The flag, not the text, tells whether it was fetched, so an empty description is not
            // asked for again; the other texts work alike.
            if (!d.RecCacheItems.Contains(TCacheItem::ciTaskDescription)) {
                d.RecCachedTaskDescription = FServices->GetDescription(d.RecTask);
                d.RecCacheItems.Include(TCacheItem::ciTaskDescription);
            }
            return ToQ(d.RecCachedTaskDescription);
        }
        if (!d.RecCacheItems.Contains(TCacheItem::ciTaskLastExecuteTime)) {
            const Rtl::TDateTime time = FServices->GetSuccessfulExecuteTime(d.RecTask);
            // A time of 0 gives an empty cell instead of a formatted date.
            d.RecCachedLastExecuteTime = time != 0 ? Rtl::FormatDateTime(SLastExecutionFormat, time) : Rtl::UnicodeString();
            d.RecCacheItems.Include(TCacheItem::ciTaskLastExecuteTime);
        }
        return ToQ(d.RecCachedLastExecuteTime);
    case Qt::ToolTipRole:
        if (!d.RecCacheItems.Contains(TCacheItem::ciTaskHint)) {
            d.RecCachedTaskHint = FServices->GetHint(d.RecTask);
            d.RecCacheItems.Include(TCacheItem::ciTaskHint);
        }
        return ToQ(d.RecCachedTaskHint);
    case Qt::CheckStateRole:
        if (Index.column() == 0 && node.Checkable) return node.CheckState;
        return {};
    case Qt::DecorationRole:
        if (Index.column() == 0) return StatusImage(ImageIndexOf(d.RecCachedTaskStatus));
        return {};
    case ImageIndexRole: return Index.column() == 0 ? ImageIndexOf(d.RecCachedTaskStatus) : -1;
    default: return {};
    }
}

Qt::ItemFlags TTaskTreeModel::flags(const QModelIndex& Index) const
{
    if (!Index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (Index.column() == 0 && Initialised(Index).Checkable) result |= Qt::ItemIsUserCheckable;
    return result;
}

// Serves two cases: with the counter at zero it is a user's click, which is checked and passed on;
// above zero only the shown state changes.
bool TTaskTreeModel::setData(const QModelIndex& Index, const QVariant& Value, int Role)
{
    if (Role != Qt::CheckStateRole || !Index.isValid() || Index.column() != 0 || !FServices) return false;
    TNode& node = Initialised(Index);
    // The status asked anew: the task may have run since it was cached.
    if (FSyncSelectedStatesRefCnt <= 0 && !Selectable(FServices->GetStatus(node.Data.RecTask))) return false;
    node.CheckState = Value.value<Qt::CheckState>();
    emit dataChanged(Index, Index, {Qt::CheckStateRole});
    if (FSyncSelectedStatesRefCnt > 0) return true;
    // Only Checked selects; PartiallyChecked counts as not selected. Other rows are not touched
    // here and keep their boxes until SynchroniseCheckStates runs.
    FServices->SetSelected(node.Data.RecTask, node.CheckState == Qt::Checked);
    if (OnSelectionChanged) OnSelectionChanged();
    return true;
}

QVariant TTaskTreeModel::headerData(int Section, Qt::Orientation Orientation, int Role) const
{
    if (Orientation != Qt::Horizontal) return {};
    if (Role == Qt::DisplayRole) {
        if (Section == 0) return QStringLiteral("Description");
        if (Section == 1) return QStringLiteral("Last execution");
    }
    if (Role == Qt::CheckStateRole && Section == 0) return FHeaderCheckState;
    return {};
}

void TTaskTreeModel::SynchroniseNode(TNode& Node, const QModelIndex& Index)
{
    // A node not filled yet is passed over, since InitNode will read its current state anyway.
    if (Node.Initialised) {
        const Qt::CheckState state = CheckStateOf(FServices->GetSelectedState(Node.Data.RecTask));
        if (state != Node.CheckState) {
            Node.CheckState = state;
            emit dataChanged(Index, Index, {Qt::CheckStateRole});
        }
    }
    for (auto& child : Node.Children) SynchroniseNode(*child, index(child->Row, 0, Index));
}

void TTaskTreeModel::SynchroniseCheckStates()
{
    if (!FServices) return;
    // Keeps listeners that answer a change signal by calling setData or HeaderCheckClicked from
    // changing the selection in the services.
    ++FSyncSelectedStatesRefCnt;
    for (auto& root : FRoots) SynchroniseNode(*root, index(root->Row, 0));
    const Qt::CheckState header = SummaryCheckState(FServices->GetRootSelectionState());
    if (header != FHeaderCheckState) {
        FHeaderCheckState = header;
        emit headerDataChanged(Qt::Horizontal, 0, 0);
    }
    --FSyncSelectedStatesRefCnt;
}

void TTaskTreeModel::HeaderCheckClicked()
{
    if (FSyncSelectedStatesRefCnt >= 1 || !FServices) return;
    // A partly checked box becomes checked, and a checked one unchecked.
    FHeaderCheckState = FHeaderCheckState == Qt::Checked ? Qt::Unchecked : Qt::Checked;
    FServices->SetSelectedStateAll(FHeaderCheckState == Qt::Checked);
    emit headerDataChanged(Qt::Horizontal, 0, 0);
    // The services have the last word: when they answer 1 for the roots, the header set to Checked
    // just now turns to PartiallyChecked.
    SynchroniseCheckStates();
}

// ---------------------------------------------------------------- header

TCheckBoxHeaderView::TCheckBoxHeaderView(QWidget* Parent) : QHeaderView(Qt::Horizontal, Parent)
{
    setSectionsClickable(true);
}

// Used for painting and for hit testing, so the two agree. The box starts 3 pixels into section 0
// and is centred: a height of 24 and an indicator of 14 give a top of 5.
QRect TCheckBoxHeaderView::CheckBoxRect() const
{
    QStyleOptionButton option;
    const QRect indicator = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    const int x = sectionViewportPosition(0) + 3;
    return QRect(x, (height() - indicator.height()) / 2, indicator.width(), indicator.height());
}

void TCheckBoxHeaderView::paintSection(QPainter* Painter, const QRect& Rect, int LogicalIndex) const
{
    Painter->save();
    if (LogicalIndex != 0) {
        QHeaderView::paintSection(Painter, Rect, LogicalIndex);
        Painter->restore();
        return;
    }
    // The caption moves right of the check box.
    const QRect box = CheckBoxRect();
    // With a box 14 wide the section is painted from 20 on: 3 pixels before the box, the box, and
    // 3 after it.
    QHeaderView::paintSection(Painter, Rect.adjusted(box.width() + 6, 0, 0, 0), LogicalIndex);
    Painter->restore();
    QStyleOptionButton option;
    option.rect = box;
    option.state = QStyle::State_Enabled;
    switch (model() ? model()->headerData(0, Qt::Horizontal, Qt::CheckStateRole).value<Qt::CheckState>() : Qt::Unchecked) {
    case Qt::Checked: option.state |= QStyle::State_On; break;
    case Qt::PartiallyChecked: option.state |= QStyle::State_NoChange; break;
    default: option.state |= QStyle::State_Off; break;
    }
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, Painter, this);
}

void TCheckBoxHeaderView::mousePressEvent(QMouseEvent* Event)
{
    // A press on the box ends here and does not reach the base class, so it is not also taken as a
    // press on the section.
    if (Event->button() == Qt::LeftButton && CheckBoxRect().contains(Event->position().toPoint()))
        if (auto* tasks = qobject_cast<TTaskTreeModel*>(model())) {
            tasks->HeaderCheckClicked();
            viewport()->update();
            return;
        }
    QHeaderView::mousePressEvent(Event);
}

}  // namespace Loomhall
