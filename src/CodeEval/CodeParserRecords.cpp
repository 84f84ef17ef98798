// Pooled allocaters of the parser records, the iterative release of paths and
// code elements, and the construction of the reserved-word trie.
#include "CodeEval/CodeParserRecords.h"

#include <cstdlib>
#include <new>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "Utils/RecordUtils.h"

// Arena records dropped are poisoned for the address sanitizer.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define CODEEVAL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define CODEEVAL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
// Both operands are still evaluated and cast to void, so callers compile without unused-value
// warnings when no sanitizer is present.
#define CODEEVAL_POISON(p, n) ((void)(p), (void)(n))
#define CODEEVAL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace CodeEval {

using Utils::TRecordPoolLevel;

TZeroFillRecordAllocater::TZeroFillRecordAllocater(uint32_t RecordSize, uint32_t MaxPageSize,
                                                   TRecordAlignment RecordAlignment)
    : TRecordAllocater(RecordSize, MaxPageSize, RecordAlignment, TRecordPoolLevel::plGlobal)
{
}

// Derived allocaters count on this starting state: null pointers, reference count 0 and an unset
// arena flag in a pooled record they have not touched yet.
void TZeroFillRecordAllocater::InitializeData(void* Data)
{
    // One override serves records of different types, so the size has to come from the base and
    // not from a sizeof here.
    std::memset(Data, 0, InternalRecordSize());
}

// ---- arena ---------------------------------------------------------------------------

void detail::PoisonArenaMemory(void* Memory, size_t Bytes, bool Poison) noexcept
{
    if (Poison) CODEEVAL_POISON(Memory, Bytes);
    else CODEEVAL_UNPOISON(Memory, Bytes);
}

// ---- paths -------------------------------------------------------------------------

TPathRecordAllocater::TPathRecordAllocater(TCodeElementRecordAllocater* ConsolidatedElementRecordAllocater,
                                           uint32_t MaxPageSize, TRecordAlignment RecordAlignment)
    : TZeroFillRecordAllocater(sizeof(TPath), MaxPageSize, RecordAlignment),
      FConsolidatedElementRecordAllocater(ConsolidatedElementRecordAllocater)
{
}

// Paths on the private pool list were never handed back to the base allocater; this returns them
// before the base is torn down.
TPathRecordAllocater::~TPathRecordAllocater() { PurgePool(); }

// Expects a path whose count has already reached 0; it does not decrement Item itself. Each path
// holds one reference on its RecPrev, so freeing a tail can free a whole chain. With A <- B <- C,
// all otherwise unreferenced, C takes B's count from 1 to 0, then B does the same to A. The walk
// stops at the first predecessor that is still shared. A loop is used because recursion would go
// as deep as the chain is long.
void TPathRecordAllocater::Release(PPath Item) noexcept
{
    // Work stack through RecNext: nodes whose count reached 0.
    Item->RecNext = nullptr;
    PPath work = Item;
    while (work) {
        PPath p = work;
        work = p->RecNext;
        // The predecessor must be read here, before the memset below wipes RecPrev. Its RecNext
        // can serve as the work link because no reference to it remains.
        if (PPath prev = p->RecPrev; prev && --prev->RecRefCount == 0) {
            prev->RecNext = work;
            work = prev;
        }
        if (p->RecConsolidatedElement) FConsolidatedElementRecordAllocater->ReleaseRefChk(p->RecConsolidatedElement);
        // The character index is carried over the clearing, so a path in the pool is not all zero:
        // it keeps this index, and RecNext links it to the next pooled path.
        const int32_t charIndex = p->RecCharIndex;
        std::memset(static_cast<void*>(p), 0, sizeof(TPath));
        p->RecCharIndex = charIndex;
        p->RecNext = FPoolData;
        FPoolData = p;
    }
}

void TPathRecordAllocater::PurgePool() noexcept
{
    while (PPath p = FPoolData) {
        // The head moves on first, because RecNext may not be read once the base has the record
        // back.
        FPoolData = p->RecNext;
        // The qualified call matters: this class's own Release would put the path back on
        // FPoolData and the loop would never end.
        TRecordAllocater::Release(p);
    }
}

// ---- contexts and queue entries ----------------------------------------------------

TGrammarContextAllocater::TGrammarContextAllocater(TPathRecordAllocater* PathRecordAllocater, uint32_t MaxPageSize,
                                                   TRecordAlignment RecordAlignment)
    : TZeroFillRecordAllocater(sizeof(TGrammarContext), MaxPageSize, RecordAlignment),
      FPathRecordAllocater(PathRecordAllocater)
{
}

// Clears the context, gives up its reference on the path tail and keeps the record on a private
// pool list threaded through RecOpenNext.
void TGrammarContextAllocater::ReleaseContext(PGrammarContext Context) noexcept
{
    // Saved before the memset, which would otherwise lose the only pointer through which this
    // reference can be given back.
    PPath tail = Context->RecPathTail;
    std::memset(static_cast<void*>(Context), 0, sizeof(TGrammarContext));
    FPathRecordAllocater->ReleaseRefChk(tail);
    // Must follow the memset, or the pool link would be wiped and the rest of the pool lost.
    Context->RecOpenNext = FPoolData;
    FPoolData = Context;
}

TQueuedStateRecordAllocater::TQueuedStateRecordAllocater(TPathRecordAllocater* PathAllocater, uint32_t MaxPageSize,
                                                         TRecordAlignment RecordAlignment)
    : TZeroFillRecordAllocater(sizeof(TQueuedStateRecord), MaxPageSize, RecordAlignment), FPathAllocater(PathAllocater)
{
}

TQueuedStateRecordAllocater::~TQueuedStateRecordAllocater() = default;

// ---- small record allocaters --------------------------------------------------------

TGuardDataRecordAllocater::TGuardDataRecordAllocater(uint32_t MaxPageSize, TRecordAlignment RecordAlignment)
    : TZeroFillRecordAllocater(sizeof(TGuardData), MaxPageSize, RecordAlignment)
{
}

TTypedIdentifierElementRecordAllocater::TTypedIdentifierElementRecordAllocater(uint32_t MaxPageSize,
                                                                               TRecordAlignment RecordAlignment)
    : TZeroFillRecordAllocater(sizeof(TConsolidatedTypedIdentifierElementRecord), MaxPageSize, RecordAlignment)
{
}

TConsolidatedBoxedValueConstRecordAllocater::TConsolidatedBoxedValueConstRecordAllocater(
    uint32_t MaxPageSize, TRecordAlignment RecordAlignment)
    : TZeroFillRecordAllocater(sizeof(TConsolidatedBoxedValueConstRecord), MaxPageSize, RecordAlignment)
{
}

// Clear is called here, while this class's FinalizeData still applies; during a base destructor a
// virtual call no longer reaches the override, and the boxed values would keep what they own.
TConsolidatedBoxedValueConstRecordAllocater::~TConsolidatedBoxedValueConstRecordAllocater() { Clear(); }

void TConsolidatedBoxedValueConstRecordAllocater::FinalizeData(void* Data, bool Clearing)
{
    Utils::ClearBoxedValue(static_cast<PConsolidatedBoxedValueConstRecord>(Data)->RecVarData);
}

TConsolidatedIdentifierRecordAllocater::TConsolidatedIdentifierRecordAllocater(uint32_t MaxPageSize,
                                                                               TRecordAlignment RecordAlignment)
    : TZeroFillRecordAllocater(sizeof(TConsolidatedIdentifierRecord), MaxPageSize, RecordAlignment)
{
}

// Clears at this level for the same reason as the boxed value allocater: the strings are released
// by this class's FinalizeData.
TConsolidatedIdentifierRecordAllocater::~TConsolidatedIdentifierRecordAllocater() { Clear(); }

void TConsolidatedIdentifierRecordAllocater::FinalizeData(void* Data, bool Clearing)
{
    auto* r = static_cast<PConsolidatedIdentifierRecord>(Data);
    Utils::TUnicodeStrRec::Release(r->RecIdentifier);
    // The record gives up its reference above, so it must not keep a pointer to a string that may
    // be gone.
    r->RecIdentifier = nullptr;
}

TConsolidatedRecordLinkRecordAllocater::TConsolidatedRecordLinkRecordAllocater(uint32_t MaxPageSize,
                                                                               TRecordAlignment RecordAlignment)
    : TZeroFillRecordAllocater(sizeof(TConsolidatedRecordLinkRecord), MaxPageSize, RecordAlignment)
{
}

TConsolidatedRecordLinkRecordAllocater::~TConsolidatedRecordLinkRecordAllocater() = default;

// Takes a link from the pool list first and asks the base only when that is empty. A reused link
// has just RecNext reset; RecItem is for the caller to set, as Link does.
PConsolidatedRecordLinkRecord TConsolidatedRecordLinkRecordAllocater::New()
{
    if (PConsolidatedRecordLinkRecord r = FPoolData) {
        FPoolData = r->RecNext;
        r->RecNext = nullptr;
        return r;
    }
    return static_cast<PConsolidatedRecordLinkRecord>(TRecordAllocater::New());
}

TParsedExpressionRecordAllocater::TParsedExpressionRecordAllocater(uint32_t MaxPageSize,
                                                                   TRecordAlignment RecordAlignment)
    : TZeroFillRecordAllocater(sizeof(TParsedExpression), MaxPageSize, RecordAlignment)
{
}

TParseStateRecordAllocater::TParseStateRecordAllocater(uint32_t MaxPageSize, TRecordAlignment RecordAlignment)
    : TZeroFillRecordAllocater(sizeof(TParseState), MaxPageSize, RecordAlignment)
{
}

TTransitionRecordAllocater::TTransitionRecordAllocater(uint32_t MaxPageSize, TRecordAlignment RecordAlignment)
    : TZeroFillRecordAllocater(sizeof(TTransition), MaxPageSize, RecordAlignment)
{
}

// ---- code elements ------------------------------------------------------------------

TCodeElementRecordAllocater::TCodeElementRecordAllocater(uint32_t MaxPageSize, TRecordAlignment RecordAlignment)
    : TZeroFillRecordAllocater(sizeof(TCodeElement), MaxPageSize, RecordAlignment),
      FConsolidatedIdentifierRecordAllocater(
          std::make_unique<TConsolidatedIdentifierRecordAllocater>(65536, TRecordAlignment::alNativeSize)),
      FConsolidatedBoxedValueConstRecordAllocater(
          std::make_unique<TConsolidatedBoxedValueConstRecordAllocater>(65536, TRecordAlignment::alNativeSize)),
      FConsolidatedObjectElementRecordAllocater(
          std::make_unique<TTypedIdentifierElementRecordAllocater>(65536, TRecordAlignment::alNativeSize)),
      FLinker(std::make_unique<TConsolidatedRecordLinkRecordAllocater>(65536, TRecordAlignment::alNativeSize))
{
}

TCodeElementRecordAllocater::~TCodeElementRecordAllocater()
{
    // Arena records own strings and boxed values outside the arena, so these are released before
    // the members are destroyed.
    DropArena();
    // Links first; then the elements still in use hand their variant records
    // back before those allocaters go.
    FLinker.reset();
    // The links are gone by now, so RecChildLinks of the remaining elements must not be followed.
    // FinalizeData keeps to this: it goes through ReturnVariant, which touches the variant record
    // alone.
    Clear();
    FConsolidatedObjectElementRecordAllocater.reset();
    FConsolidatedIdentifierRecordAllocater.reset();
    FConsolidatedBoxedValueConstRecordAllocater.reset();
}

// Discards everything made in the arena at once, without looking at reference counts, so no
// pointer to an arena element, link or variant record may be used afterwards.
void TCodeElementRecordAllocater::DropArena() noexcept
{
    // Identifiers and constants are walked before any Reset because they refer to storage outside
    // the arena; the other three record types are dropped without a walk.
    FIdentifierArena.ForEach([](TConsolidatedIdentifierRecord& r) { Utils::TUnicodeStrRec::Release(r.RecIdentifier); });
    FConstArena.ForEach([](TConsolidatedBoxedValueConstRecord& r) { Utils::ClearBoxedValue(r.RecVarData); });
    FElementArena.Reset();
    FLinkArena.Reset();
    FIdentifierArena.Reset();
    FConstArena.Reset();
    FTypedIdentifierArena.Reset();
    // With the arena off, New takes elements from the pool again.
    FArenaHeld = FArenaOn = false;
}

// Makes an element together with the variant record its type needs; types outside the three cases
// get none. The caller's reference is not counted: a pooled element starts at 0, and Link or
// NewTypedIdentiferElement adds one for each holder.
PCodeElement TCodeElementRecordAllocater::New(TElementType ElementType, PConsolidatedRecordLinkRecord ChildLinks)
{
    PCodeElement r;
    if (FArenaOn) {
        r = FElementArena.New();
        // This mark is what Link, Unlink, ReleaseLinks and ReleaseElements test to decide whether
        // storage goes back to a pool or stays until the arena is dropped.
        r->RecInArena = true;
        switch (ElementType) {
            case etBoxedValueConst:
                r->RecBoxedValueConst = FConstArena.New();
                break;
            case etIdentifier: r->RecIdentifier = FIdentifierArena.New(); break;
            case etTypedIdentifier:
                r->RecTypedIdentifierElement = FTypedIdentifierArena.New();
                break;
            default: break;
        }
    } else {
        r = FPoolData;
        if (r) {
            // The pool link is read before the memset clears it along with the leftovers of the
            // element's previous use.
            FPoolData = r->RecNext;
            std::memset(static_cast<void*>(r), 0, sizeof(TCodeElement));
        } else {
            r = static_cast<PCodeElement>(TRecordAllocater::New());
        }
        switch (ElementType) {
            case etBoxedValueConst: r->RecBoxedValueConst = FConsolidatedBoxedValueConstRecordAllocater->New(); break;
            case etIdentifier: r->RecIdentifier = FConsolidatedIdentifierRecordAllocater->New(); break;
            case etTypedIdentifier: r->RecTypedIdentifierElement = FConsolidatedObjectElementRecordAllocater->New(); break;
            default: break;
        }
    }
    r->RecType = ElementType;
    // The element takes over the list as it is. No counts change, since each link already took its
    // reference on the child in Link.
    r->RecChildLinks = ChildLinks;
    return r;
}

// Instance and Parameters are stored, and counted, only for etTypedIdentifier; with another type
// they are ignored and their counts stay as they were.
PCodeElement TCodeElementRecordAllocater::NewTypedIdentiferElement(TElementType ElementType, PCodeElement Instance,
                                                                   TIdentifierInfoHandle IdentifierInfoHandle,
                                                                   PCodeElement Parameters)
{
    PCodeElement r = New(ElementType, nullptr);
    if (ElementType == etTypedIdentifier) {
        PTypedIdentifierElementRecord t = r->RecTypedIdentifierElement;
        t->RecInstance = Instance;
        t->RecIdentifierInfoHandle = IdentifierInfoHandle;
        t->RecParameters = Parameters;
        // These two references are given back in ReleaseElements, which drops the instance and the
        // parameters separately; an element passed as both is therefore counted twice.
        if (Instance) ++Instance->RecRefCount;
        if (Parameters) ++Parameters->RecRefCount;
    }
    return r;
}

// Appends at the end of the caller's list and updates both pointers through the references. An
// empty list must come in with Tail null, since Tail alone decides whether Head is set.
void TCodeElementRecordAllocater::Link(PCodeElement ConsolidatedElement, PConsolidatedRecordLinkRecord& Head,
                                       PConsolidatedRecordLinkRecord& Tail)
{
    // A link is in the arena exactly when its element is: both are made by the same parse.
    PConsolidatedRecordLinkRecord l = ConsolidatedElement->RecInArena ? FLinkArena.New() : FLinker->New();
    l->RecItem = ConsolidatedElement;
    l->RecNext = nullptr;
    // One reference per link, not per list: an element linked twice has two to give back.
    ++ConsolidatedElement->RecRefCount;
    if (Tail)
        Tail->RecNext = l;
    else
        Head = l;
    Tail = l;
}

// Hands the link's reference over to the caller: the count is not lowered, so the caller must
// release the returned element. Neighbouring links are not repaired, so read RecNext before
// calling.
PCodeElement TCodeElementRecordAllocater::Unlink(PConsolidatedRecordLinkRecord Link) noexcept
{
    PCodeElement item = Link->RecItem;
    if (!item->RecInArena) FLinker->Release(Link);
    return item;
}

void TCodeElementRecordAllocater::ReleaseLinks(PConsolidatedRecordLinkRecord Head) noexcept
{
    while (PConsolidatedRecordLinkRecord l = Head) {
        // The next link and the item are both read before the link is released, and the arena flag
        // is tested before the item's reference is given up, as either release may recycle the
        // record.
        Head = l->RecNext;
        PCodeElement item = l->RecItem;
        if (!item->RecInArena) FLinker->Release(l);
        ReleaseRefChk(item);
    }
}

// Called when an element is pooled and when the base finalizes it, so the pointer is tested first
// and cleared last; a second call then finds nothing to hand back.
void TCodeElementRecordAllocater::ReturnVariant(PCodeElement Element) noexcept
{
    switch (Element->RecType) {
        case etBoxedValueConst:
            if (Element->RecBoxedValueConst) FConsolidatedBoxedValueConstRecordAllocater->Release(Element->RecBoxedValueConst);
            break;
        case etIdentifier:
            if (Element->RecIdentifier) FConsolidatedIdentifierRecordAllocater->Release(Element->RecIdentifier);
            break;
        case etTypedIdentifier:
            if (Element->RecTypedIdentifierElement)
                FConsolidatedObjectElementRecordAllocater->Release(Element->RecTypedIdentifierElement);
            break;
        default: return;
    }
    // Reached only for the three types with a variant record; the others have left through the
    // default case.
    Element->RecBoxedValueConst = nullptr;
}

// Expects a count already at 0 and frees the element with all that it alone keeps alive. If a
// parent has child X with count 1 and child Y with count 2, X reaches 0 and joins the work list,
// while Y stays with count 1. Nesting depth costs no call stack.
void TCodeElementRecordAllocater::ReleaseElements(PCodeElement Element) noexcept
{
    // An arena element goes with the arena; a pooled element has pooled children.
    if (Element->RecInArena) return;
    // Work stack through RecNext: elements whose count reached 0.
    Element->RecNext = nullptr;
    PCodeElement work = Element;
    auto drop = [&work](PCodeElement e) {
        // An element is pushed only on the step from 1 to 0, so a child linked twice under one
        // parent enters the work list once, at its second drop.
        if (e && --e->RecRefCount == 0) {
            e->RecNext = work;
            work = e;
        }
    };
    while (work) {
        PCodeElement e = work;
        work = e->RecNext;
        for (PConsolidatedRecordLinkRecord l = e->RecChildLinks; l;) {
            // Next and child are copied out because the link goes back to its allocater before the
            // child is dropped.
            PConsolidatedRecordLinkRecord next = l->RecNext;
            PCodeElement child = l->RecItem;
            FLinker->Release(l);
            drop(child);
            l = next;
        }
        if (e->RecType == etTypedIdentifier && e->RecTypedIdentifierElement) {
            PTypedIdentifierElementRecord t = e->RecTypedIdentifierElement;
            PCodeElement instance = t->RecInstance, parameters = t->RecParameters;
            // The record is detached from both elements before ReturnVariant hands it back, so no
            // pointer to a dropped element stays in it.
            t->RecInstance = t->RecParameters = nullptr;
            drop(instance);
            drop(parameters);
        }
        ReturnVariant(e);
        e->RecRefCount = 0;
        // A type without a variant record, so a pooled element that is finalized later passes
        // through ReturnVariant untouched.
        e->RecType = etWhiteSpace;
        e->RecChildLinks = nullptr;
        // RecNext is free for the pool only now: it served as the work link until this element was
        // popped at the top of the loop.
        e->RecNext = FPoolData;
        FPoolData = e;
    }
}

// Deals with the variant record only; children are not followed and their counts are not lowered.
void TCodeElementRecordAllocater::FinalizeData(void* Data, bool Clearing)
{
    ReturnVariant(static_cast<PCodeElement>(Data));
}

// ---- reserved-word trie ---------------------------------------------------------------

TReservedwordCharLinkProcessor::TReservedwordCharLinkProcessor(uint32_t MaxPageSize, TRecordAlignment RecordAlignment)
    : TZeroFillRecordAllocater(sizeof(TReservedwordCharLinkRecord), MaxPageSize, RecordAlignment),
      FSingleLinkedListMergeSorter(std::make_unique<Utils::TSingleLinkedListMergeSorter>(
          offsetof(TReservedwordCharLinkRecord, RecNext), &TReservedwordCharLinkProcessor::CompareChains))
{
}

TReservedwordCharLinkProcessor::~TReservedwordCharLinkProcessor() = default;

// Orders two words by following RecFirst, letter by letter, and ignores siblings, so it is
// meaningful only while each chain still stands for a single word, before MergeSiblings.
int32_t TReservedwordCharLinkProcessor::CompareChains(const void* A, const void* B)
{
    auto a = static_cast<const TReservedwordCharLinkRecord*>(A);
    auto b = static_cast<const TReservedwordCharLinkRecord*>(B);
    while (a && b) {
        // Characters are 16 bits wide, so the 32-bit difference cannot overflow.
        if (a->RecChar != b->RecChar) return int32_t(a->RecChar) - int32_t(b->RecChar);
        a = a->RecFirst;
        b = b->RecFirst;
    }
    if (!a && !b) return 0;
    // The shorter word sorts first when it is a prefix: for "do" against "downto", a runs out
    // while b is at "w", giving -1.
    return a ? 1 : -1;
}

// Builds the trie in three steps: a chain per word, a sort of the chains, a merge of common
// prefixes. RecFirst leads to the next letter, RecNext to an alternative at the same position.
void TReservedwordCharLinkProcessor::Process()
{
    // One chain per word, in kind order.
    PReservedwordCharLinkRecord head = nullptr, tail = nullptr;
    for (int k = 0; k < ReservedWordKindCount; ++k) {
        const auto kind = static_cast<TReservedWordKind>(k);
        const std::u16string_view text = ReservedWordText(kind);
        PReservedwordCharLinkRecord prev = nullptr;
        for (size_t i = 0; i < text.size(); ++i) {
            auto r = static_cast<PReservedwordCharLinkRecord>(New());
            r->RecChar = text[i];
            r->RecReservedWords.Include(kind);
            // RecReservedWords names the words that pass through a node, RecReservedWordsFinal
            // those that end there. After merging "do" and "downto", the "o" node has both in the
            // first set but only "do" in the second.
            if (i + 1 == text.size()) r->RecReservedWordsFinal.Include(kind);
            // A later letter hangs below the previous one; a first letter joins the list of
            // chains, starting it if there is none. A word with empty text adds no node.
            if (prev)
                prev->RecFirst = r;
            else if (tail)
                tail->RecNext = r, tail = r;
            else
                head = tail = r;
            prev = r;
        }
    }
    // Sorting brings equal first letters next to each other, which the merge needs because it
    // compares neighbours only.
    head = static_cast<PReservedwordCharLinkRecord>(FSingleLinkedListMergeSorter->SortedOptimizedSort(head));
    FReservedwordCharLinkRecordHead = MergeSiblings(head);
}

// Merges siblings with equal characters; nesting is bounded by the longest word.
PReservedwordCharLinkRecord TReservedwordCharLinkProcessor::MergeSiblings(PReservedwordCharLinkRecord Head)
{
    for (PReservedwordCharLinkRecord cur = Head; cur; cur = cur->RecNext) {
        bool merged = false;
        // Absorbs each following sibling with the same letter into cur; the first of a run
        // survives, so Head stays valid as the result.
        while (cur->RecNext && cur->RecNext->RecChar == cur->RecChar) {
            PReservedwordCharLinkRecord m = cur->RecNext;
            cur->RecNext = m->RecNext;
            cur->RecReservedWords |= m->RecReservedWords;
            cur->RecReservedWordsFinal |= m->RecReservedWordsFinal;
            // Happens when cur ended a word that is a prefix: the "o" of "do" has no child and
            // simply takes over the "w" of "downto".
            if (!cur->RecFirst) {
                cur->RecFirst = m->RecFirst;
            } else {
                // Appending at the end keeps the children in sorted order, because the absorbed
                // node comes from a later word.
                PReservedwordCharLinkRecord last = cur->RecFirst;
                while (last->RecNext) last = last->RecNext;
                last->RecNext = m->RecFirst;
            }
            // Only the node itself is returned; its word sets and children have moved to cur, and
            // the list already bypasses it.
            Release(m);
            merged = true;
        }
        // Only a merged node can have several children that need merging in turn; an unmerged one
        // still carries a single word's chain.
        if (merged) cur->RecFirst = MergeSiblings(cur->RecFirst);
    }
    return Head;
}

}  // namespace CodeEval
