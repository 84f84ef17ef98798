// The Case command: an ordinal selector (an integer of any width or a
// character) is compared with the labels and ranges of the On blocks, and
// the block whose labels hold it runs, else Otherwise. Overlapping labels are
// refused when the script is loaded; the labels are kept in a balanced
// search tree, or, when the script asks for it, in a direct lookup table.
// Transparent to flow control.
#pragma once
#include <memory>
#include <vector>

#include "IdentReg/OrdinalSelection.h"
#include "Quorl/BaseProcessItems.h"
#include "Utils/RecordAllocationUtils.h"

namespace Quorl::ProcessItems {

using namespace Quorl;
using Utils::TOptimizedOrdinalValue;

enum class TCaseOptimalisationKind : uint8_t { coBTree, coIntegerMapping };
using enum TCaseOptimalisationKind;

// The integer-mapping form of a Case.
struct IIntegerMappingProcessItem : IProcessItem {};

struct TCaseLabelRangeNode {
    TOptimizedOrdinalValue RecLow;
    TOptimizedOrdinalValue RecHigh;   // inclusive; equal to RecLow for a single label
    TCaseLabelRangeNode* RecLess;
    TCaseLabelRangeNode* RecMore;
    TCaseLabelRangeNode* RecNext;
    IProcessItemList* RecProcessListI;   // one reference
    TProcessItemList* RecProcessList;
};
using PCaseLabelRangeNode = TCaseLabelRangeNode*;

class TCaseProcessItem : public TBaseProcessItem {
    RTL_CLASS(TCaseProcessItem, TBaseProcessItem)
public:
    // The largest span of labels the integer-mapping form accepts.
    static constexpr int64_t MaxMappingSpan = 65536;

    TCaseProcessItem(IProcessFlowControl* ProcessFlowControl, const IPtr<IValueProvider>& ExpressionValueProvider);
    ~TCaseProcessItem() override;

    // Registers the labels of one On block; its list, for filling.
    IPtr<IProcessItemList> AddOn(const IdentReg::TOrdinalSelectionArray& Selection);
    IPtr<IProcessItemList> GetOtherwiseProcessItems();
    // Called once after the last On block: finishes the labels and answers
    // what the loader adds.
    IPtr<IProcessItem> GetProcessInt(TCaseOptimalisationKind Optimalisation);

protected:
    void InternalExecute() override;

private:
    class TMappingFace final : public IIntegerMappingProcessItem {
    public:
        explicit TMappingFace(TCaseProcessItem& Owner) noexcept : FOwner(Owner) {}
        Rtl::HRESULT QueryInterface(const Rtl::TGUID& iid, void** obj) noexcept override { return FOwner.QueryInterface(iid, obj); }
        int32_t _AddRef() noexcept override { return FOwner._AddRef(); }
        int32_t _Release() noexcept override { return FOwner._Release(); }
        void Execute() override { FOwner.ExecuteMapping(); }

    private:
        TCaseProcessItem& FOwner;
    };

    void Insert(const TOptimizedOrdinalValue& Low, const TOptimizedOrdinalValue& High, bool Single,
                const IPtr<IProcessItemList>& ListI, TProcessItemList* List);
    void Rebalance();
    TOptimizedOrdinalValue GetSelector();
    void ExecuteMapping();
    void RunOtherwise();

    std::unique_ptr<TOwnedProcessItemList> FOtherwiseProcessItems;
    IProcessFlowControl* FProcessFlowControl;
    IPtr<IValueProvider> FExpressionValueProvider;
    // The selector's declared kind when it is a character kind, else bxNoValue.
    Utils::TBoxedValueKind FCharacterKind;
    std::unique_ptr<Utils::TRecordAllocater> FCaseLabelRangeNodeAllocater;
    PCaseLabelRangeNode FRootNode = nullptr;
    PCaseLabelRangeNode FMaxNode = nullptr;
    PCaseLabelRangeNode FOptimizedRootNode = nullptr;
    int32_t FMaxSearchDepth = 0;
    int32_t FMappingOffset = 0;
    int32_t FMappingMaxValue = -1;
    std::vector<TProcessItemList*> FMappingArray;
    TMappingFace FMappingFace;
};

}  // namespace Quorl::ProcessItems
