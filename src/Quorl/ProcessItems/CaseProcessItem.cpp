// Case: the label tree, its rebalancing, the integer mapping and dispatch.
#include "Quorl/ProcessItems/CaseProcessItem.h"

#include <new>

#include "Rtl/Strings.h"

namespace Quorl::ProcessItems {

using namespace Utils;
using IdentReg::isEndRange;
using IdentReg::isSingle;
using IdentReg::isStartRange;

namespace {

// Nodes start zeroed; the allocater releases their list references when it goes.
class TCaseLabelRangeNodeAllocater final : public TRecordAllocater {
public:
    TCaseLabelRangeNodeAllocater()
        : TRecordAllocater(sizeof(TCaseLabelRangeNode), 65536, TRecordAlignment::alNativeSize, TRecordPoolLevel::plGlobal) {}
    // Clear must run here: in the base destructor virtual calls no longer reach this class's
    // FinalizeData, so the nodes would keep their list references.
    ~TCaseLabelRangeNodeAllocater() override { Clear(); }

protected:
    void InitializeData(void* Data) override { new (Data) TCaseLabelRangeNode{}; }
    void FinalizeData(void* Data, bool) override
    {
        auto* node = static_cast<TCaseLabelRangeNode*>(Data);
        // The field is emptied before the release, so finalizing a node again finds nothing to
        // release.
        if (node->RecProcessListI) std::exchange(node->RecProcessListI, nullptr)->_Release();
    }
};

// Results of CompareOrdinalValues; the value between them, 1, means equal and is tested directly
// in RaiseOverlap.
constexpr uint8_t kLess = 0, kGreater = 2;
// Insert rebalances when a count exceeds this, not when it reaches it.
constexpr int32_t kMaxUnbalancedDepth = 16;

bool Less(const TOptimizedOrdinalValue& A, const TOptimizedOrdinalValue& B) noexcept { return CompareOrdinalValues(A, B) == kLess; }
bool Greater(const TOptimizedOrdinalValue& A, const TOptimizedOrdinalValue& B) noexcept { return CompareOrdinalValues(A, B) == kGreater; }

Rtl::UnicodeString OrdinalText(const TOptimizedOrdinalValue& V)
{
    switch (V.IntType) {
    case itUInt32: return Rtl::UIntToStr(V.VUInt32);
    case itUInt64: return Rtl::UIntToStr(V.VUInt64);
    case itInt32: return Rtl::IntToStr(V.VInt32);
    case itInt64: return Rtl::IntToStr(V.VInt64);
    }
    return {};
}

[[noreturn]] void RaiseOverlap(const TOptimizedOrdinalValue& Low, const TOptimizedOrdinalValue& High, bool Single,
                               const TCaseLabelRangeNode& Node)
{
    const bool nodeSingle = CompareOrdinalValues(Node.RecLow, Node.RecHigh) == 1;
    if (Single && nodeSingle)
        Rtl::Raise<EQuorl>(Rtl::Format(SCaseSelectorDuplicate, {OrdinalText(Low)}));
    if (Single)
        Rtl::Raise<EQuorl>(Rtl::Format(SCaseSelectorFitsBetween, {OrdinalText(Low), OrdinalText(Node.RecLow), OrdinalText(Node.RecHigh)}));
    if (nodeSingle)
        Rtl::Raise<EQuorl>(Rtl::Format(SCaseSelectorOverlaps, {OrdinalText(Low), OrdinalText(High), OrdinalText(Node.RecLow)}));
    Rtl::Raise<EQuorl>(Rtl::Format(SCaseSelectorIntersects, {OrdinalText(Low), OrdinalText(High), OrdinalText(Node.RecLow),
                                                              OrdinalText(Node.RecHigh)}));
}

// Where [Low, High] goes below Node: nil when it overlaps Node.
PCaseLabelRangeNode* ChildFor(TCaseLabelRangeNode& Node, const TOptimizedOrdinalValue& Low, const TOptimizedOrdinalValue& High) noexcept
{
    if (Less(High, Node.RecLow)) return &Node.RecLess;
    if (Greater(Low, Node.RecHigh)) return &Node.RecMore;
    return nullptr;
}

// The nodes of a tree in rising order, walked without recursion: a tree of
// labels appended in rising order is one long chain.
void AppendInOrder(PCaseLabelRangeNode Root, std::vector<PCaseLabelRangeNode>& Out)
{
    // Holds the nodes whose smaller labels are still being walked; each is put out only when its
    // RecLess side is exhausted. The links are only read, so the tree stays intact until
    // BuildBalanced changes it.
    std::vector<PCaseLabelRangeNode> pending;
    for (PCaseLabelRangeNode node = Root; node || !pending.empty();) {
        if (node) {
            pending.push_back(node);
            node = node->RecLess;
        } else {
            node = pending.back();
            pending.pop_back();
            Out.push_back(node);
            node = node->RecMore;
        }
    }
}

// Links the sorted nodes of the half-open span [First, Last) into a tree and returns its root.
// With five nodes the root is index 2, its children are index 1 (from [0, 2)) and index 4 (from
// [3, 5)). Halving keeps the recursion shallow. Old links are overwritten, so the caller must have
// finished walking the former trees.
PCaseLabelRangeNode BuildBalanced(const std::vector<PCaseLabelRangeNode>& Nodes, size_t First, size_t Last)
{
    if (First >= Last) return nullptr;
    size_t middle = First + (Last - First) / 2;
    PCaseLabelRangeNode root = Nodes[middle];
    root->RecLess = BuildBalanced(Nodes, First, middle);
    root->RecMore = BuildBalanced(Nodes, middle + 1, Last);
    root->RecNext = nullptr;
    return root;
}

// Relies on the labels being disjoint: at most one node can hold the value, so each comparison
// rules out a whole side. An empty tree gives nil.
PCaseLabelRangeNode Find(PCaseLabelRangeNode Node, const TOptimizedOrdinalValue& Value) noexcept
{
    while (Node) {
        if (Less(Value, Node->RecLow))
            Node = Node->RecLess;
        else if (Greater(Value, Node->RecHigh))
            Node = Node->RecMore;
        else
            return Node;
    }
    return nullptr;
}

}  // namespace

// The provider must not be nil, as its type is read here. The character kind is settled once and
// decides in GetSelector how each selector is read.
TCaseProcessItem::TCaseProcessItem(IProcessFlowControl* ProcessFlowControl, const IPtr<IValueProvider>& ExpressionValueProvider)
    : FProcessFlowControl(ProcessFlowControl), FExpressionValueProvider(ExpressionValueProvider),
      FCharacterKind(ExpressionValueProvider->GetVType() == bxWideChar || ExpressionValueProvider->GetVType() == bxAnsiChar
                         ? ExpressionValueProvider->GetVType()
                         : bxNoValue),
      FCaseLabelRangeNodeAllocater(std::make_unique<TCaseLabelRangeNodeAllocater>()), FMappingFace(*this)
{
}

TCaseProcessItem::~TCaseProcessItem() = default;

// All labels of the block share one list. The entries start 1, end 5, single 9 become Insert(1, 5)
// and Insert(9, 9). An empty selection yields a list that no label leads to.
IPtr<IProcessItemList> TCaseProcessItem::AddOn(const IdentReg::TOrdinalSelectionArray& Selection)
{
    auto* list = new TProcessItemList(FProcessFlowControl);
    // Holds a reference before any label is inserted, so that it is given up if Insert raises.
    IPtr<IProcessItemList> listI(list);
    for (size_t i = 0; i < Selection.size(); ++i) {
        const TOptimizedOrdinalValue& low = Selection[i].RecValue;
        if (Selection[i].RecIntegerSelectionType == isStartRange && i + 1 < Selection.size() &&
            Selection[i + 1].RecIntegerSelectionType == isEndRange) {
            // Advancing i consumes the end entry; otherwise the next pass would insert it again as
            // a single label.
            const TOptimizedOrdinalValue& high = Selection[++i].RecValue;
            if (Greater(low, high))
                Rtl::Raise<EQuorl>(Rtl::Format(SCaseSelectorInvalidRange, {OrdinalText(low), OrdinalText(high)}));
            Insert(low, high, false, listI, list);
        } else {
            Insert(low, low, true, listI, list);
        }
    }
    return listI;
}

// Labels live in two disjoint trees: FOptimizedRootNode holds those already balanced, FRootNode
// those added since. A new label must miss both, but it is added only to the recent one, which
// Rebalance later merges into the other.
void TCaseProcessItem::Insert(const TOptimizedOrdinalValue& Low, const TOptimizedOrdinalValue& High, bool Single,
                              const IPtr<IProcessItemList>& ListI, TProcessItemList* List)
{
    for (PCaseLabelRangeNode node = FOptimizedRootNode; node;) {
        PCaseLabelRangeNode* child = ChildFor(*node, Low, High);
        if (!child) RaiseOverlap(Low, High, Single, *node);
        node = *child;
    }

    PCaseLabelRangeNode* place = nullptr;
    int32_t depth = 0;
    // FMaxNode is the highest node of the recent tree, so a label starting above its end cannot
    // overlap that tree and needs no walk. With 10..20 as the highest, 25 is appended directly,
    // while 15 is searched for and refused. A nil place with a non-empty tree marks the append
    // case below.
    if (FRootNode && !Greater(Low, FMaxNode->RecHigh)) {
        // Found before anything is allocated, so that a refused label leaves no node.
        place = &FRootNode;
        while (*place) {
            PCaseLabelRangeNode* child = ChildFor(**place, Low, High);
            if (!child) RaiseOverlap(Low, High, Single, **place);
            place = child;
            ++depth;
        }
    }

    auto* node = static_cast<PCaseLabelRangeNode>(FCaseLabelRangeNodeAllocater->New());
    node->RecLow = Low;
    node->RecHigh = High;
    node->RecProcessListI = ListI.get();
    // The node stores a plain pointer, so it takes its reference by hand; FinalizeData gives it
    // back.
    node->RecProcessListI->_AddRef();
    // The same list by its class pointer, for running it directly. It is not counted and stays
    // valid through the reference taken above.
    node->RecProcessList = List;

    if (!FRootNode) {
        FRootNode = FMaxNode = node;
    } else if (!place) {
        // Labels in rising order cost no search.
        FMaxNode->RecMore = node;
        FMaxNode = node;
        // Counts the appends since the last rebalancing, and so bounds the length of the chain
        // they form.
        ++FMaxSearchDepth;
    } else {
        *place = node;
        // Only a label that needed a search triggers the rebalancing, as a purely rising run never
        // walks its chain. The node is linked first, so that the merge includes it. FMaxNode stays
        // as it is, because a label placed by searching lies below it.
        if (FMaxSearchDepth > kMaxUnbalancedDepth || depth > kMaxUnbalancedDepth) Rebalance();
    }
}

// Flattens both trees into sorted lists, merges them and relinks the same nodes; no node is
// created or freed. Both lists must be complete before BuildBalanced starts to overwrite the
// links.
void TCaseProcessItem::Rebalance()
{
    std::vector<PCaseLabelRangeNode> recent, balanced, merged;
    AppendInOrder(FRootNode, recent);
    AppendInOrder(FOptimizedRootNode, balanced);
    merged.reserve(recent.size() + balanced.size());
    size_t a = 0, b = 0;
    while (a < recent.size() || b < balanced.size()) {
        // Comparing the lower bounds is enough because no two labels overlap. Recent 4, 9 and
        // balanced 2, 6 merge to 2, 4, 6, 9. The end checks come first, so neither list is read
        // past its end.
        if (b == balanced.size() || (a < recent.size() && Less(recent[a]->RecLow, balanced[b]->RecLow)))
            merged.push_back(recent[a++]);
        else
            merged.push_back(balanced[b++]);
    }
    FOptimizedRootNode = BuildBalanced(merged, 0, merged.size());
    // The nodes now belong to the balanced tree. A root left here would make the next merge take
    // them twice.
    FRootNode = FMaxNode = nullptr;
    FMaxSearchDepth = 0;
}

// The list is made on first request and the same one is answered afterwards; while it is nil,
// RunOtherwise does nothing.
IPtr<IProcessItemList> TCaseProcessItem::GetOtherwiseProcessItems()
{
    if (!FOtherwiseProcessItems) FOtherwiseProcessItems = std::make_unique<TOwnedProcessItemList>(FProcessFlowControl);
    return IPtr<IProcessItemList>(FOtherwiseProcessItems.get());
}

IPtr<IProcessItem> TCaseProcessItem::GetProcessInt(TCaseOptimalisationKind Optimalisation)
{
    // InternalExecute searches only the balanced tree, so labels still in the recent one must be
    // moved there or they would never match.
    if (FRootNode) Rebalance();
    // A Case without labels has no lowest or highest value to map, so it takes the tree form even
    // when a mapping was asked for.
    if (Optimalisation == coBTree || !FOptimizedRootNode) return AsProcessItem();

    PCaseLabelRangeNode lowest = FOptimizedRootNode, highest = FOptimizedRootNode;
    while (lowest->RecLess) lowest = lowest->RecLess;
    while (highest->RecMore) highest = highest->RecMore;
    int32_t offset = 0, maxValue = 0;
    // The difference is taken in 64 bits, since labels at -2000000000 and 2000000000 would
    // overflow 32. A span of exactly MaxMappingSpan is accepted and needs one entry more than
    // that.
    if (!OrdinalValueToInt32(lowest->RecLow, offset) || !OrdinalValueToInt32(highest->RecHigh, maxValue) ||
        int64_t(maxValue) - offset > MaxMappingSpan)
        Rtl::Raise<EXmlProcessItem>(SCaseIntegerMappingNotPossible);

    std::vector<PCaseLabelRangeNode> nodes;
    AppendInOrder(FOptimizedRootNode, nodes);
    // One entry per value from lowest to highest, nil where no label lies. Labels 10..12 and 15
    // give offset 10 and six entries, of which 3 and 4 stay nil and lead to Otherwise.
    FMappingArray.assign(size_t(int64_t(maxValue) - offset + 1), nullptr);
    for (PCaseLabelRangeNode node : nodes) {
        int32_t low = 0, high = 0;
        // The results need no check: every node lies between the two bounds already converted.
        OrdinalValueToInt32(node->RecLow, low);
        OrdinalValueToInt32(node->RecHigh, high);
        // The 64-bit counter lets the loop end when high is the largest 32-bit value. The list
        // pointers stay valid because the nodes keep their references.
        for (int64_t v = low; v <= high; ++v) FMappingArray[size_t(v - offset)] = node->RecProcessList;
    }
    FMappingOffset = offset;
    FMappingMaxValue = maxValue;
    // The face is a member that passes reference counting on to this item, so holding it keeps the
    // whole Case alive.
    return IPtr<IProcessItem>(static_cast<IProcessItem*>(&FMappingFace));
}

void TCaseProcessItem::RunOtherwise()
{
    if (FOtherwiseProcessItems) FOtherwiseProcessItems->Execute();
}

// Both forms read the selector alike: integers of any width by value,
// characters by their unsigned code; any other kind is refused. A Char
// variable keeps its character as a one-character string: a selector
// declared of a character kind is read as that character.
TOptimizedOrdinalValue TCaseProcessItem::GetSelector()
{
    if (FCharacterKind == bxWideChar) {
        Rtl::Char c = 0;
        Acquire(*FExpressionValueProvider, c, *this, u"Selector");
        return TOptimizedOrdinalValue::FromUInt32(c);
    }
    if (FCharacterKind == bxAnsiChar) {
        Rtl::AnsiChar c = 0;
        Acquire(*FExpressionValueProvider, c, *this, u"Selector");
        // Going through unsigned char keeps codes above 127 as 128 to 255; a negative char would
        // otherwise widen to a huge number.
        return TOptimizedOrdinalValue::FromUInt32(static_cast<unsigned char>(c));
    }
    TBoxedValueGuard selector;
    Acquire(*FExpressionValueProvider, selector.Value, *this, u"Selector");
    const TBoxedValue& v = selector.Value;
    switch (v.VType) {
    case bxUInt32: return TOptimizedOrdinalValue::FromUInt32(v.VUInt32);
    case bxUInt64: return TOptimizedOrdinalValue::FromUInt64(v.VUInt64);
    case bxInt32: return TOptimizedOrdinalValue::FromInt32(v.VInt32);
    case bxInt64: return TOptimizedOrdinalValue::FromInt64(v.VInt64);
    case bxAnsiChar: return TOptimizedOrdinalValue::FromUInt32(static_cast<unsigned char>(v.VAnsiChar));
    case bxWideChar: return TOptimizedOrdinalValue::FromUInt32(v.VWideChar);
    default: RaiseErrorAcquiring(*this, u"Selector", CodeEval::KindWithArticle(v.VType) + u" where an ordinal (an integer or a character) is needed");
    }
}

void TCaseProcessItem::InternalExecute()
{
    if (PCaseLabelRangeNode node = Find(FOptimizedRootNode, GetSelector()))
        node->RecProcessList->Execute();
    else
        RunOtherwise();
}

void TCaseProcessItem::ExecuteMapping()
{
    // A selector beyond 32 bits lies outside every label, as in the tree form.
    int32_t selector = 0;
    // The range test must precede the lookup, as it keeps the index inside the array. With offset
    // 10, selector 13 reads entry 3. The initial offset 0 and maximum -1 admit no selector until
    // GetProcessInt has filled the table.
    if (OrdinalValueToInt32(GetSelector(), selector) && selector >= FMappingOffset && selector <= FMappingMaxValue) {
        if (TProcessItemList* list = FMappingArray[size_t(int64_t(selector) - FMappingOffset)]) {
            list->Execute();
            return;
        }
    }
    RunOtherwise();
}

}  // namespace Quorl::ProcessItems
