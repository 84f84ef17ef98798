// Start and end handlers of the divider elements.
#include "Quorl/Loaders/DividerLoaders.h"

#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Quorl/ProcessItems/DividerProcessItems.h"

namespace Quorl::Loaders {

using namespace Quorl::ProcessItems;
using namespace Xml;

TDelayedSpacingExpressionRecordAllocater::TDelayedSpacingExpressionRecordAllocater()
    : TRecordAllocater(sizeof(TDelayedSpacingExpressionRecord), 16384, Utils::TRecordAlignment::al4,
                       Utils::TRecordPoolLevel::plGlobal)
{
}

TDividerProcessItemXMLLoader::TDividerProcessItemXMLLoader()
    : FDelayedSpacingExpressionRecordAllocater(std::make_unique<TDelayedSpacingExpressionRecordAllocater>())
{
}

TDividerProcessItemXMLLoader::~TDividerProcessItemXMLLoader() = default;

void TDividerProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    using L = TDividerProcessItemXMLLoader;
    // Segment and Shared nest in any number and order.
    TSubStateRecord segments;
    H.CreateSubStates(segments);
    // Leads from the exit back to the entry without an element in between, so after one Segment or
    // Shared the next can follow. Without it the sub-state would end after its first element.
    H.FreeRideTransition(segments.RecExit, segments.RecEntry);
    auto& s = FSegmentAttributes;
    TXmlAttributeList segmentList;
    DeclareAttributeList(H, segmentList, {{&s.Spacing, u"Spacing"}, {&s.Identifier, u"Identifier"}});
    // The declarations take their target state by reference, so they get a local copy of the exit.
    // Neither passes opCreateToState, and so Segment and Shared both end in this one state.
    PXMLState to = segments.RecExit;
    // The sub-state is both the place of the element and its body, which makes the grammar
    // recursive. The body is optional, so a Segment without children is valid.
    DeclareBodyElement(H, segments, DividersNamespace, u"Segment",
                       u"A segment of its parent's range, as long as Spacing; nested segments divide it further.",
                       segmentList, segments.RecEntry, to,
                       TElementEvent::Of<&L::SegmentStart>(this), TElementEvent::Of<&L::SpacingObjectEnd>(this),
                       {opSingleIntermediate});
    TXmlAttributeList none = NoAttributes(H);
    DeclareBodyElement(H, segments, DividersNamespace, u"Shared",
                       u"Groups segments that share the same place instead of following one another.", none,
                       segments.RecEntry, to,
                       TElementEvent::Of<&L::SharedStart>(this), TElementEvent::Of<&L::SpacingObjectEnd>(this),
                       {opSingleIntermediate});

    // DividerBlock: one or more of them, then the Block of commands.
    auto& d = FDividerBlockAttributes;
    TXmlAttributeList dividerList;
    DeclareAttributeList(H, dividerList,
                         {{&d.Condition, u"Condition"}, {&d.Starts, u"Starts"}, {&d.Identifier, u"Identifier"},
                          {&d.Ends, u"Ends"}});
    PXMLState in = nullptr, out = nullptr, exit = Sub.RecExit;
    // No options here, since the content has states of its own: first the segments, then Block.
    // The states come back in the variables in and out and are joined up below.
    H.ElementTransition(DividersNamespace, u"DividerBlock", dividerList, Sub.RecEntry, exit, in, out,
                        TElementEvent::Of<&L::DividerBlockStart>(this), TElementEvent::Of<&L::DividerBlockEnd>(this), {},
                        nullptr,
                        u"Divides the range from Starts (to Ends) into named segments that its Block can measure.");
    PXMLState afterSegments = H.CreateState();
    // Entered without sopOptional, unlike the bodies of Segment and Shared: a DividerBlock needs
    // at least one of them before its Block.
    H.SubStateTransition(in, afterSegments, segments, {});
    TXmlAttributeList blockList = NoAttributes(H);
    // Has no end handler, because BlockStart opens no scope. The target list for these commands is
    // already entered by DividerBlockStart and left by DividerBlockEnd.
    DeclareBodyElement(H, Sub, DividersNamespace, u"Block",
                       u"Holds the commands that use the segments, after the segments are laid out.", blockList,
                       afterSegments, out,
                       TElementEvent::Of<&L::BlockStart>(this), {}, {opSingleIntermediate});
}

void TDividerProcessItemXMLLoader::DividerBlockStart(TElementContext& Context)
{
    IProcessBlockControl& control = *ProcessBlockControl();
    const auto& a = FDividerBlockAttributes;
    // Block accepts any command, so another DividerBlock can stand in it. The backup keeps the
    // list of waiting spacing texts apart for each level; LeaveBackup in DividerBlockEnd is its
    // counterpart.
    EnterBackup(FDividerBlockStackData, true);
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    // Both range expressions are compiled before the root or a segment has been registered, so
    // they cannot refer to identifiers of this divider.
    IPtr<IValueProvider> starts = GetValueProviderFromAttribute(Context, a.Starts, Utils::bxExtended, Required);
    IPtr<IValueProvider> ends = GetValueProviderFromAttribute(Context, a.Ends, Utils::bxExtended, Optional);
    auto* root = new TRootSegment(std::move(starts), std::move(ends));
    auto* item = new TDividerProcessItem(control.GetProcessFlowControl(), root);
    // Added before anything else may fail: the list owns the item and the item the tree.
    AddProcessItem(Context, a.Condition, item, GetStackInfo(Context));
    // The name is optional. Without it the root is still built and used, but no constant for it is
    // registered.
    UnicodeString identifier;
    if (Context.AttributeValue(a.Identifier, identifier, Optional) == TAttributeReturnValue::arOk)
        control.GetIdentifierRegister()->AddConstant(
            identifier, root, static_cast<PRegistrationBaseRecord>(control.GetSTR()->GetTBaseSegment(TBaseSegment::StaticClass())));
    // The root is the first parent, both as segment and as spacing object, and has no last child
    // yet. The old value needs no backup: a nested DividerBlock only starts inside Block, when the
    // outer divider has no more segments to read.
    FSpacingStackData = {root, root, nullptr};
    control.EnterProcessItemTargetScope(&item->InnerProcessItems());
}

// Undoes the steps of DividerBlockStart in reverse order: target list, private scope, backup.
// Names of the root and the segments end with the private scope.
void TDividerProcessItemXMLLoader::DividerBlockEnd(TElementContext&)
{
    ProcessBlockControl()->LeaveProcessItemTargetScope();
    ProcessBlockControl()->LeavePrivateItemsScope(false);
    LeaveBackup(FDividerBlockStackData);
}

void TDividerProcessItemXMLLoader::EnterSpacingObject(TSpacingObject* Object, TBaseSegment* Segment)
{
    // The order matters: the new tail is stored in the parent's data before that data is backed
    // up, so the parent remembers its last child when the element ends. For A and B under the
    // root, A is linked after nil, the end of A restores root with tail A, and B is then linked
    // after A. With the backup first, B would again be linked after nil.
    FSpacingStackData.RecSpacingObject->LinkChild(Object, FSpacingStackData.RecSpacingObjectTail);
    FSpacingStackData.RecSpacingObjectTail = Object;
    EnterBackup(FSpacingStackData, false);
    FSpacingStackData = {Segment, Object, nullptr};
}

void TDividerProcessItemXMLLoader::SegmentStart(TElementContext& Context)
{
    IProcessBlockControl& control = *ProcessBlockControl();
    // The parent is the nearest enclosing Segment or the root. A Shared in between does not count,
    // as SharedStart passes the current segment on unchanged.
    auto* segment = new TSegment(FSpacingStackData.RecSegment);
    EnterSpacingObject(segment, segment);
    // Stays nil for a segment without Identifier; its spacing text is then compiled without an
    // implicit Self.
    PRegistrationBaseRecord self = nullptr;
    UnicodeString identifier;
    if (Context.AttributeValue(FSegmentAttributes.Identifier, identifier, Optional) == TAttributeReturnValue::arOk)
        self = control.GetIdentifierRegister()->AddConstant(
            identifier, segment, static_cast<PRegistrationBaseRecord>(control.GetSTR()->GetTSegment(TSegment::StaticClass())));
    UnicodeString spacing;
    Context.AttributeValue(FSegmentAttributes.Spacing, spacing, Required);
    // A new record is value-initialised, so its RecNext is nil and it can end the list as it is.
    TDelayedSpacingExpressionRecord* record = FDelayedSpacingExpressionRecordAllocater->New();
    record->RecSegment = segment;
    record->RecSpacingExpression = std::move(spacing);
    record->RecSelfConstant = self;
    // Appends at the tail, so that BlockStart compiles the texts in document order. With an empty
    // list the record becomes the head, otherwise the successor of the old tail.
    auto& list = FDividerBlockStackData;
    (list.DelayedSpacingExpressionTail ? list.DelayedSpacingExpressionTail->RecNext : list.DelayedSpacingExpressionHead) = record;
    list.DelayedSpacingExpressionTail = record;
}

void TDividerProcessItemXMLLoader::SharedStart(TElementContext&)
{
    // Becomes the parent in the tree of spacing objects but not the parent segment. With root,
    // Shared and then A and B, both are linked below Shared, while each is constructed with the
    // root as its segment.
    EnterSpacingObject(new TSharedSpacingObject, FSpacingStackData.RecSegment);
}

// Serves Segment and Shared alike, since each start handler makes exactly one backup through
// EnterSpacingObject.
void TDividerProcessItemXMLLoader::SpacingObjectEnd(TElementContext&) { LeaveBackup(FSpacingStackData); }

// Runs when the segments are complete. The order of its steps decides what a spacing text may use:
// the functions registered before the loop are known to it, those registered after it only to the
// commands of Block.
void TDividerProcessItemXMLLoader::BlockStart(TElementContext&)
{
    IProcessBlockControl& control = *ProcessBlockControl();
    TIdentifierRegister& r = *control.GetIdentifierRegister();
    auto* baseSegment = static_cast<IdentReg::PClassRecord>(control.GetSTR()->GetTBaseSegment(TBaseSegment::StaticClass()));
    r.AddObjectFunction(u"Spacing", baseSegment, TSegmentSpacingFunction::StaticFunctionClass());
    r.AddObjectFunction(u"Parent", baseSegment, TSegmentParentFunction::StaticFunctionClass(), &baseSegment->RecBase);
    r.AddObjectFunction(u"ChildCount", baseSegment, TSegmentChildCountFunction::StaticFunctionClass());
    {
        // Clears Self in a destructor, so it is also reset when compiling a text raises. Otherwise
        // the last segment would stay the implicit Self for what is compiled next.
        struct TSelfReset {
            TIdentifierRegister& R;
            ~TSelfReset() { R.SetSelfRegistration(nullptr); }
        } reset{r};
        // Each text is compiled under its own segment's constant, and the result goes to that
        // segment.
        for (auto* record = FDividerBlockStackData.DelayedSpacingExpressionHead; record; record = record->RecNext) {
            r.SetSelfRegistration(record->RecSelfConstant);
            record->RecSegment->SetSpacingExpression(control.GetValueProvider(record->RecSpacingExpression, Utils::bxExtended));
        }
    }
    // The compiled expressions now belong to the segments, so the texts are no longer needed.
    ReleaseDelayedSpacingExpressions();
    r.AddObjectFunction(u"Starts", baseSegment, TSegmentStartsFunction::StaticFunctionClass());
    r.AddObjectFunction(u"Ends", baseSegment, TSegmentEndsFunction::StaticFunctionClass());
}

void TDividerProcessItemXMLLoader::ReleaseDelayedSpacingExpressions() noexcept
{
    auto& list = FDividerBlockStackData;
    while (TDelayedSpacingExpressionRecord* record = list.DelayedSpacingExpressionHead) {
        // The successor is read before the release, which destroys the record.
        list.DelayedSpacingExpressionHead = record->RecNext;
        FDelayedSpacingExpressionRecordAllocater->Release(record);
    }
    // With a stale tail, the next SegmentStart would write to a released record and leave the head
    // nil.
    list.DelayedSpacingExpressionTail = nullptr;
}

}  // namespace Quorl::Loaders
