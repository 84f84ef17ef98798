// The task tree of the "Task selection" page: a lazy item model over the
// task services a running task selection hands to the window. The roots are
// the services' root tasks; a node asks its children (the tasks it
// requires) only when it is expanded, and every value once, cached in its
// node data. Tasks that can still be selected get a check box (mixed for a
// task selected by reference); checking one selects it in the services at
// once. The header of the description column carries a check box for
// selecting all. Everything here runs on the GUI thread; the services lock
// themselves.
#pragma once
#include <functional>
#include <memory>
#include <vector>
#include <QAbstractItemModel>
#include <QHeaderView>

#include "Quorl/TaskServices.h"
#include "Rtl/Sets.h"

namespace Loomhall {

enum class TNodeType : uint8_t { ntNone, ntRoot };
enum class TCacheItem : uint8_t { ciTaskDescription, ciTaskLastExecuteTime, ciTaskHint, ciTaskStatus, ciChildren };
using TCacheItems = Rtl::TSet<TCacheItem, 8>;

struct TTaskNodeData {
    TNodeType RecNodeType = TNodeType::ntNone;
    Quorl::PExecuteStateTaskRecord RecTask = nullptr;
    TCacheItems RecCacheItems;
    Rtl::UnicodeString RecCachedTaskDescription;
    Rtl::UnicodeString RecCachedLastExecuteTime;
    Rtl::UnicodeString RecCachedTaskHint;
    Quorl::TTaskStatus RecCachedTaskStatus = Quorl::tsUnInitialized;
    Quorl::TTaskReferenceArray RecCachedChildren;
};

inline constexpr Rtl::UnicodeStringView SLastExecutionFormat = u"yyyy-mm-dd hh:nn";

class TTaskTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // The picture of a task by its status: -1 none, 1 handled or executed,
    // 2 failed, 3 a required task failed (the decoration shows it).
    static constexpr int ImageIndexRole = Qt::UserRole + 1;

    explicit TTaskTreeModel(QObject* Parent = nullptr);
    ~TTaskTreeModel() override;

    // Clears the tree, then fills it with the roots of the new services (nil: stays empty).
    void SetTaskServices(Rtl::IPtr<Quorl::ITaskServices> Services);
    const Rtl::IPtr<Quorl::ITaskServices>& TaskServices() const noexcept { return FServices; }
    // Every initialised node takes its task's selected state anew; the
    // header takes the root selection summary.
    void SynchroniseCheckStates();
    Qt::CheckState HeaderCheckState() const noexcept { return FHeaderCheckState; }
    // The user toggled the header's check box: select all or nothing.
    void HeaderCheckClicked();
    // After a check change by the user (the services may have changed other tasks).
    std::function<void()> OnSelectionChanged;

    QModelIndex index(int Row, int Column, const QModelIndex& Parent = {}) const override;
    QModelIndex parent(const QModelIndex& Index) const override;
    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    bool hasChildren(const QModelIndex& Parent = {}) const override;
    bool canFetchMore(const QModelIndex& Parent) const override;
    void fetchMore(const QModelIndex& Parent) override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    bool setData(const QModelIndex& Index, const QVariant& Value, int Role) override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;

private:
    struct TNode;
    TNode* NodeOf(const QModelIndex& Index) const;
    // The node's data, initialised on first use.
    TNode& Initialised(const QModelIndex& Index) const;
    void InitNode(TNode& Node) const;
    const Quorl::TTaskReferenceArray& Children(TNode& Node) const;
    void SynchroniseNode(TNode& Node, const QModelIndex& Index);

    Rtl::IPtr<Quorl::ITaskServices> FServices;
    std::vector<std::unique_ptr<TNode>> FRoots;
    int FSyncSelectedStatesRefCnt = 0;
    Qt::CheckState FHeaderCheckState = Qt::Unchecked;
};

// A header whose first section shows the model's header check box; a click
// on it toggles the selection of all tasks.
class TCheckBoxHeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit TCheckBoxHeaderView(QWidget* Parent = nullptr);
    QRect CheckBoxRect() const;

protected:
    void paintSection(QPainter* Painter, const QRect& Rect, int LogicalIndex) const override;
    void mousePressEvent(QMouseEvent* Event) override;
};

}  // namespace Loomhall
