// Run-time work of the divider: the segment tree's walks, the lazy queries
// and the segment functions.
#include "Quorl/ProcessItems/DividerProcessItems.h"

#include <iterator>
#include <vector>

#include "Rtl/Format.h"
#include "Rtl/ScriptObjectOwnership.h"

namespace Quorl::ProcessItems {

using Utils::sOk;
using Utils::TProviderResult;

namespace {

// Segments belong to their divider.
[[maybe_unused]] const bool SegmentsRefused = Rtl::RegisterScriptFreeProc(TSpacingObject::StaticClass(), nullptr);

// Indexed by the numeric value of TSegmenItem, so the order must follow svSpacing, svStarts,
// svEnds.
constexpr std::u16string_view SegmentItemNames[] = {u"Spacing", u"Starts", u"Ends"};

[[noreturn]] void RaiseDivider(std::u16string_view Message, Rtl::UnicodeString Cause = {})
{
    Rtl::RaiseWithCause<FDividerBlock>(std::move(Cause), Rtl::UnicodeString(Message));
}

}  // namespace

// ---- the tree ----------------------------------------------------------------------------------

TSpacingObject::~TSpacingObject()
{
    std::vector<TSpacingObject*> pending;
    for (TSpacingObject* child = FFirstChild; child; child = child->FNextSibling) pending.push_back(child);
    while (!pending.empty()) {
        TSpacingObject* object = pending.back();
        pending.pop_back();
        for (TSpacingObject* child = object->FFirstChild; child; child = child->FNextSibling) pending.push_back(child);
        // The children are already on the stack. Left linked, they would be pushed and deleted a
        // second time by the destructor that the delete below runs.
        object->FFirstChild = nullptr;
        delete object;
    }
}

// Tail must be the last child: its sibling link is overwritten, so whatever followed it would drop
// out of the chain and never be freed.
void TSpacingObject::LinkChild(TSpacingObject* Child, TSpacingObject* Tail) noexcept
{
    (Tail ? Tail->FNextSibling : FFirstChild) = Child;
    ++FChildCount;
}

void TSpacingObject::Init()
{
    FChildCount = 0;
    for (TSpacingObject* child = FFirstChild; child; child = child->FNextSibling) ++FChildCount;
}

void TSpacingObject::InitTree()
{
    std::vector<TSpacingObject*> pending{this};
    while (!pending.empty()) {
        TSpacingObject* object = pending.back();
        pending.pop_back();
        object->Init();
        for (TSpacingObject* child = object->FFirstChild; child; child = child->FNextSibling) pending.push_back(child);
    }
}

// Document order: an object is placed, then its children from its start,
// then its next sibling from where the object said.
void TSpacingObject::AlignChildren(double Position)
{
    struct TFrame {
        TSpacingObject* Next;
        double Position;
    };
    // Each frame holds the next object to place and its position. From 10, let A (spacing 5) hold
    // B (spacing 2) and be followed by C: A takes 10 to 15, its frame becomes C at 15, B is pushed
    // at 10 and takes 10 to 12, then C starts at 15. Children never widen their parent.
    std::vector<TFrame> frames{{FFirstChild, Position}};
    while (!frames.empty()) {
        TSpacingObject* object = frames.back().Next;
        if (!object) {
            frames.pop_back();
            continue;
        }
        const double start = frames.back().Position;
        const double next = object->Align(start);
        // The frame moves on to the sibling before the push, which may reallocate the vector and
        // puts the children on top, so they are placed first.
        frames.back() = {object->FNextSibling, next};
        if (object->FFirstChild) frames.push_back({object->FFirstChild, start});
    }
}

void TBaseSegment::Init()
{
    // Only the flags are cleared; the old numbers stay in their fields but cannot be read until a
    // flag is set again.
    FValidItems = {};
    TSpacingObject::Init();
}

double TBaseSegment::Starts()
{
    if (!FValidItems.Contains(TSegmenItem::svStarts)) RaiseDivider(SDividerInvalidOperation);
    return FStarts;
}

double TBaseSegment::Ends()
{
    if (!FValidItems.Contains(TSegmenItem::svEnds)) RaiseDivider(SDividerInvalidOperation);
    return FEnds;
}

double TBaseSegment::LazyQuery(TSegmenItem Item, IValueProvider* Expression, double& Cache, bool NotNegative)
{
    if (FValidItems.Contains(Item)) return Cache;
    const uint8_t index = static_cast<uint8_t>(Item);
    const std::u16string_view name = index < std::size(SegmentItemNames) ? SegmentItemNames[index] : u"";
    // The mark is kept per segment and item: if A's spacing reads B's and B's reads A's, the
    // second request for A's spacing ends here.
    if (FInQueryItems.Contains(Item)) RaiseDivider(Rtl::Format(SCirculairCall, {name}));
    if (!Expression)
        RaiseDivider(Rtl::Format(SErrorAcquiring, {ClassName(), name}),
                     u"the DividerBlock has no " + Rtl::UnicodeString(name) + u" attribute");
    FInQueryItems.Include(Item);
    // Removes the mark on an exception too; otherwise the next query would report a cycle that
    // does not exist.
    struct TUnmark {
        TSegmentItems& Items;
        TSegmenItem Item;
        ~TUnmark() { Items.Exclude(Item); }
    } unmark{FInQueryItems, Item};
    double value = 0;
    if (const Utils::TProviderResult status = Expression->GetValue(value); status != sOk)
        RaiseDivider(Rtl::Format(SErrorAcquiring, {ClassName(), name}),
                     CodeEval::RequestFailureCause(*Expression, status, Utils::bxExtended));
    // A spacing of -3 becomes 0, so the next sibling starts at the same position instead of moving
    // back.
    if (NotNegative && value < 0) value = 0;
    Cache = value;
    FValidItems.Include(Item);
    return value;
}

double TSegment::Align(double Position)
{
    FStarts = Position;
    // Spacing() may run the expression while neither flag is set, so an expression that asks for
    // this segment's own start or end, or for those of a segment placed later, raises.
    FEnds = FStarts + Spacing();
    FValidItems.Include(TSegmenItem::svStarts);
    FValidItems.Include(TSegmenItem::svEnds);
    return FEnds;
}

double TSegment::Spacing() { return LazyQuery(TSegmenItem::svSpacing, FSpacingVP.get(), FSpacing, true); }

// Layout starts with the root's children, so a run does not come through here.
double TRootSegment::Align(double) { RaiseDivider(SDividerInvalidOperation); }

double TRootSegment::Starts() { return LazyQuery(TSegmenItem::svStarts, FStartsVP.get(), FStarts, false); }

// Evaluated only when the end or the spacing of the root is read, so a missing end expression does
// not stop the layout. Negative values are kept.
double TRootSegment::Ends() { return LazyQuery(TSegmenItem::svEnds, FEndsVP.get(), FEnds, false); }

void TDividerProcessItem::InternalExecute()
{
    // Must come first: Starts() would otherwise answer with the value cached by the previous run.
    // The layout then evaluates the spacings, so a failing one raises before any command of the
    // block runs.
    FRootSegment->InitTree();
    FRootSegment->AlignChildren(FRootSegment->Starts());
    FInnerProcessItems->Execute();
}

// ---- the segment functions -------------------------------------------------------------------

void TSegmentParentFunction::InitParameters(bool OptimizeParameters)
{
    // The base call sets FSegment, which the next line reads.
    TSegmentSelfFunction::InitParameters(OptimizeParameters);
    FParent = FSegment->Parent();
}

TProviderResult TSegmentParentFunction::GetValue(Rtl::TObject*& Value)
{
    Value = FParent;
    return sOk;
}

TProviderResult TSegmentChildCountFunction::GetValue(uint32_t& Value)
{
    Value = FSegment->ChildCount();
    return sOk;
}

TProviderResult TSegmentChildCountFunction::GetValue(double& Value)
{
    Value = FSegment->ChildCount();
    return sOk;
}

}  // namespace Quorl::ProcessItems
