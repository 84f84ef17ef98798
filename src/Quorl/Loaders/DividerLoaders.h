// The loader of the divider command (namespace
// "urn:schemas-qel-quorling-dividers"): DividerBlock with its nested Segment
// and Shared elements and the Block of commands that reads the layout. The
// spacing texts are kept until Block starts and compiled only then, each
// with its segment as the implicit Self, so that they may name segments
// declared after them; Starts and Ends are registered after them.
#pragma once
#include <memory>

#include "Quorl/Loaders/CoreLoaders.h"
#include "Utils/RecordAllocationUtils.h"

namespace Quorl::ProcessItems {
class TBaseSegment;
class TSegment;
class TSpacingObject;
}  // namespace Quorl::ProcessItems

namespace Quorl::Loaders {

inline constexpr Rtl::UnicodeStringView DividersNamespace = u"urn:schemas-qel-quorling-dividers";

// A spacing text waiting for the divider's Block.
struct TDelayedSpacingExpressionRecord {
    ProcessItems::TSegment* RecSegment;
    Rtl::UnicodeString RecSpacingExpression;
    PRegistrationBaseRecord RecSelfConstant;   // the segment's identifier, or nil
    TDelayedSpacingExpressionRecord* RecNext;
};

class TDelayedSpacingExpressionRecordAllocater : public Utils::TRecordAllocater {
    RTL_CLASS(TDelayedSpacingExpressionRecordAllocater, Utils::TRecordAllocater)
public:
    TDelayedSpacingExpressionRecordAllocater();
    ~TDelayedSpacingExpressionRecordAllocater() override { Clear(); }
    TDelayedSpacingExpressionRecord* New() { return static_cast<TDelayedSpacingExpressionRecord*>(TRecordAllocater::New()); }

protected:
    void InitializeData(void* Data) override { ::new (Data) TDelayedSpacingExpressionRecord{}; }
    void FinalizeData(void* Data, bool) override { static_cast<TDelayedSpacingExpressionRecord*>(Data)->~TDelayedSpacingExpressionRecord(); }
};

class TDividerProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TDividerProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    TDividerProcessItemXMLLoader();
    ~TDividerProcessItemXMLLoader() override;
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void DividerBlockStart(Xml::TElementContext& Context);
    void DividerBlockEnd(Xml::TElementContext& Context);
    void SegmentStart(Xml::TElementContext& Context);
    void SharedStart(Xml::TElementContext& Context);
    void SpacingObjectEnd(Xml::TElementContext& Context);
    void BlockStart(Xml::TElementContext& Context);
    // Links Object as the last child of the object being read and makes it
    // the one that receives the next children, under Segment.
    void EnterSpacingObject(ProcessItems::TSpacingObject* Object, ProcessItems::TBaseSegment* Segment);
    void ReleaseDelayedSpacingExpressions() noexcept;

    struct TDividerBlockAttributes {
        Xml::PXmlAttribute Condition, Starts, Identifier, Ends;
    } FDividerBlockAttributes{};
    struct TSegmentAttributes {
        Xml::PXmlAttribute Spacing, Identifier;
    } FSegmentAttributes{};

    struct TDividerBlockStackData {
        TDelayedSpacingExpressionRecord* DelayedSpacingExpressionHead = nullptr;
        TDelayedSpacingExpressionRecord* DelayedSpacingExpressionTail = nullptr;
    } FDividerBlockStackData;
    struct TSpacingStackData {
        ProcessItems::TBaseSegment* RecSegment = nullptr;
        ProcessItems::TSpacingObject* RecSpacingObject = nullptr;
        ProcessItems::TSpacingObject* RecSpacingObjectTail = nullptr;
    } FSpacingStackData;
    std::unique_ptr<TDelayedSpacingExpressionRecordAllocater> FDelayedSpacingExpressionRecordAllocater;
};

}  // namespace Quorl::Loaders
