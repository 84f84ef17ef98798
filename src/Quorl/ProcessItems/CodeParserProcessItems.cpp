// Run-time work of the code-element examination commands.
#include "Quorl/ProcessItems/CodeParserProcessItems.h"

#include "CodeEval/LiveParseResults.h"
#include "IdentReg/TypeIdentifierRegistration.h"

namespace Quorl::ProcessItems {

using CodeEval::TLiveParseResults;
using Utils::sOk;

namespace {

constexpr std::u16string_view CodeElementName = u"CodeElement";

}  // namespace

// All types are checked before anything is stored, so a refused call leaves neither a list nor a
// changed table entry.
IProcessItemList* TBaseExamineProcessItem::AddOnBlock(const TElementTypes& ElementTypes)
{
    for (int t = 0; t < CodeEval::ElementTypeCount; ++t)
        if (ElementTypes.Contains(static_cast<TElementType>(t)) && FElementTypeProcessItemLists[t])
            Rtl::Raise<EXmlProcessItem>(Rtl::UnicodeString(SElementTypeUsedMultipleTimes));
    // The vector owns each list through a pointer, so the lists keep their addresses as it grows
    // and the type table can hold plain pointers to them.
    auto& list = FProcessItemList.emplace_back(std::make_unique<TOwnedProcessItemList>(FProcessFlowControl));
    for (int t = 0; t < CodeEval::ElementTypeCount; ++t)
        if (ElementTypes.Contains(static_cast<TElementType>(t))) FElementTypeProcessItemLists[t] = list.get();
    return list.get();
}

// Made on first request; until then, elements of a type without a handler are passed over.
IProcessItemList* TBaseExamineProcessItem::ElseBlock()
{
    if (!FElseBlock) FElseBlock = std::make_unique<TOwnedProcessItemList>(FProcessFlowControl);
    return FElseBlock.get();
}

// The element must be live and its type below ElementTypeCount, because it indexes the table
// directly.
TExecuteKind TBaseExamineProcessItem::ExecuteCodeElement(PCodeElement CodeElement)
{
    TOwnedProcessItemList* list = FElementTypeProcessItemLists[static_cast<uint8_t>(CodeElement->RecType)];
    if (!list) list = FElseBlock.get();
    return list ? list->Execute() : ekNormal;
}

namespace {

constexpr std::u16string_view SCauseFreedCodeElement = u"a code element whose parse result was freed";

}  // namespace

PCodeElement TBaseExamineProcessItem::AcquireCodeElement(uint64_t& Generation)
{
    Utils::TTypedPointer pointer{};
    Acquire(*FCodeElementVP, pointer, *this, CodeElementName);
    // The type is tested before the address is looked up, so a pointer to something else gets its
    // own message.
    if (pointer.TypeInfo != &IdentReg::TypeInfoTCodeElement)
        RaiseErrorAcquiring(*this, CodeElementName, u"a pointer that is not a code element");
    // The address is looked up without reading the element, since its memory may already be gone.
    // Zero means that it is in no live parse result.
    Generation = TLiveParseResults::Instance().CodeElementGeneration(pointer.Pointer);
    if (!Generation) RaiseErrorAcquiring(*this, CodeElementName, SCauseFreedCodeElement);
    return static_cast<PCodeElement>(pointer.Pointer);
}

// The generation is not needed again: the element is not touched once its handler has run.
void TCodeElementExamine::InternalExecute()
{
    uint64_t generation = 0;
    ExecuteCodeElement(AcquireCodeElement(generation));
}

void TCodeElementExamineChildElements::InternalExecute()
{
    uint64_t generation = 0;
    const PCodeElement element = AcquireCodeElement(generation);
    Utils::TResultCache& child = **FChildCodeElementRC;
    BindForWriting(child, Utils::bxPointer);
    // The type is set once and the loop replaces only the address. It is the type
    // AcquireCodeElement demands, so a handler can pass the variable to a nested examine command.
    child.RecValue.VPointer = {nullptr, &IdentReg::TypeInfoTCodeElement};
    struct TReset {
        Utils::TResultCache& Child;
        // Runs on a raise as well, so the variable does not keep pointing at a child after the
        // walk.
        ~TReset() { Child.RecValueStatus = Utils::sNoValue; }
    } reset{child};
    const TLiveParseResults& live = TLiveParseResults::Instance();
    for (CodeEval::PConsolidatedRecordLinkRecord link = element->RecChildLinks; link;) {
        // Links without an item are skipped; they neither set the variable nor run a handler.
        if (link->RecItem) {
            child.RecValue.VPointer.Pointer = link->RecItem;
            ExecuteCodeElement(link->RecItem);
            // A handler may have freed the tree: its links are read only while it lives.
            if (live.CodeElementGeneration(element) != generation)
                RaiseErrorAcquiring(*this, CodeElementName, SCauseFreedCodeElement);
        }
        // Read only after the check above, because the link goes away with the tree.
        link = link->RecNext;
    }
}

}  // namespace Quorl::ProcessItems
