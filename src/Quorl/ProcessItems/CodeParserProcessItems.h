// The code-element examination commands at run time: a type switch over the
// element types of a parsed code tree. An examine item keeps one handler
// list per element type (one On list may serve several types) and an Else
// list; CodeElement.Examine runs the list of one element's type,
// CodeElement.ExamineChildElements that of each direct child in turn. A
// script's element pointer is read only while it stands in the table of
// live parse results, and is checked again before each further child, since
// a handler may free the very tree being walked.
#pragma once
#include <array>
#include <memory>
#include <vector>

#include "CodeEval/CodeParserRecords.h"
#include "CodeEval/CodeParserTypes.h"
#include "Quorl/BaseProcessItems.h"
#include "Rtl/Sets.h"

namespace Quorl::ProcessItems {

using namespace Quorl;
using CodeEval::PCodeElement;
using CodeEval::TElementType;
using Utils::PPResultCache;

using TElementTypes = Rtl::TSet<TElementType, CodeEval::ElementTypeCount>;

inline constexpr std::u16string_view SElementTypeUsedMultipleTimes = u"Elementtype is used multiple times";

class TBaseExamineProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TBaseExamineProcessItem, TBaseConditionalProcessItem)
public:
    TBaseExamineProcessItem(IProcessFlowControl* ProcessFlowControl, IPtr<IValueProvider> CodeElementVP)
        : FProcessFlowControl(ProcessFlowControl), FCodeElementVP(std::move(CodeElementVP)) {}

    // A new handler list for ElementTypes; a type that has one already
    // raises "Elementtype is used multiple times".
    IProcessItemList* AddOnBlock(const TElementTypes& ElementTypes);
    IProcessItemList* ElseBlock();

protected:
    // Runs the list of the element's type, else the Else list; ekNormal when none ran.
    TExecuteKind ExecuteCodeElement(PCodeElement CodeElement);
    // The element the Element expression names, with the generation of its
    // tree in the table of live parse results.
    PCodeElement AcquireCodeElement(uint64_t& Generation);

    std::array<TOwnedProcessItemList*, CodeEval::ElementTypeCount> FElementTypeProcessItemLists{};
    IProcessFlowControl* FProcessFlowControl;
    TOwnedProcessItemListPtr FElseBlock;
    std::vector<TOwnedProcessItemListPtr> FProcessItemList;
    IPtr<IValueProvider> FCodeElementVP;
};

class TCodeElementExamine : public TBaseExamineProcessItem {
    RTL_CLASS(TCodeElementExamine, TBaseExamineProcessItem)
public:
    using TBaseExamineProcessItem::TBaseExamineProcessItem;

protected:
    void InternalExecute() override;
};

class TCodeElementExamineChildElements : public TBaseExamineProcessItem {
    RTL_CLASS(TCodeElementExamineChildElements, TBaseExamineProcessItem)
public:
    TCodeElementExamineChildElements(IProcessFlowControl* ProcessFlowControl, IPtr<IValueProvider> CodeElementVP,
                                     PPResultCache ChildCodeElementRC)
        : TBaseExamineProcessItem(ProcessFlowControl, std::move(CodeElementVP)), FChildCodeElementRC(ChildCodeElementRC) {}

protected:
    void InternalExecute() override;

private:
    PPResultCache FChildCodeElementRC;
};

}  // namespace Quorl::ProcessItems
