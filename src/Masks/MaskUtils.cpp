// Shared records, allocaters, set builder and escaping of the masks.
#include "Masks/MaskUtils.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace Masks {

using Utils::TRecordAlignment;

// Supplies the pooled records, reference counts, character sets and escaping that mask compiling
// and matching rest on. Contexts and paths are counted chains that share their tails; a visit
// holds one reference on each, and releasing a visit list drops them and clears the marks on the
// visited states. Edges own their character ranges and states their registrations, which the
// FinalizeData hooks hand back. Those hooks call other allocaters, so CreateMaskAllocaters and
// FreeMaskAllocaters follow a fixed order.
const TMaskCharacterTable& DefaultMaskCharacterTable() noexcept
{
    static const TMaskCharacterTable table = [] {
        TMaskCharacterTable t{};
        // Stores position plus one, so that 0 is left to mean an ordinary character. The ninth
        // special character gets 9, the value EscapeMaskTextOf searches for. The cast keeps the
        // index from going negative where char is signed.
        for (size_t i = 0; i < SMaskSpecialCharacters.size(); ++i)
            t[static_cast<uint8_t>(SMaskSpecialCharacters[i])] = static_cast<uint8_t>(i + 1);
        return t;
    }();
    return table;
}

namespace {
// One counter per thread, so counting needs no synchronisation and a thread reads only its own
// calls.
thread_local uint64_t GSameContextCalls = 0;
std::atomic<uint32_t> GStepVisits{TMaskRunLimits{}.StepVisits};
std::atomic<uint32_t> GLiveContexts{TMaskRunLimits{}.LiveContexts};
}  // namespace

// The two limits are loaded one after the other, not as a pair: a call that overlaps
// SetMaskRunLimits may return one old and one new value.
TMaskRunLimits MaskRunLimits() noexcept
{
    return {GStepVisits.load(std::memory_order_relaxed), GLiveContexts.load(std::memory_order_relaxed)};
}

void SetMaskRunLimits(const TMaskRunLimits& Limits) noexcept
{
    GStepVisits.store(Limits.StepVisits, std::memory_order_relaxed);
    GLiveContexts.store(Limits.LiveContexts, std::memory_order_relaxed);
}

uint64_t SameContextCalls() noexcept { return GSameContextCalls; }

// Walks both container chains in step and stops as soon as the pointers meet, either at a shared
// container or at the common null end. Contexts with separate records but the same index sets at
// every level compare equal.
bool SameContext(PPathContextRecord A, PPathContextRecord B) noexcept
{
    ++GSameContextCalls;
    while (A != B) {
        // The word counts have to agree before memcmp, which reads that many words from both
        // sides. SetIndex grows a set only as far as the word it writes, so equal sets have equal
        // word counts.
        if (!A || !B || A->RecIndexSetCount != B->RecIndexSetCount || A->RecElementsCount != B->RecElementsCount)
            return false;
        if (std::memcmp(A->RecPathIndexes, B->RecPathIndexes, sizeof(TPathIndexes) * A->RecElementsCount) != 0)
            return false;
        A = A->RecContainerContext;
        B = B->RecContainerContext;
    }
    return true;
}

// Mixes the same fields, level by level, that SameContext compares, so contexts that are equal
// there hash alike. A field added to one has to be added to the other. A null context gives the
// bare seed.
size_t HashContext(PPathContextRecord Context) noexcept
{
    uint64_t h = 0x9E3779B97F4A7C15u;
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 0x100000001B3u + (h >> 29); };
    for (; Context; Context = Context->RecContainerContext) {
        mix(Context->RecIndexSetCount);
        mix(static_cast<uint32_t>(Context->RecElementsCount));
        for (int32_t i = 0; i < Context->RecElementsCount; ++i) mix(Context->RecPathIndexes[i]);
    }
    return static_cast<size_t>(h);
}

// --- Ranges, edges, registrations, states, groups -------------------------------------

void TCharacterRangeRecordAllocater::ReleaseLinks(PCharacterRangeRecord CharacterRangeLinksHead)
{
    while (CharacterRangeLinksHead) {
        PCharacterRangeRecord next = CharacterRangeLinksHead->RecNext;
        TRecordAllocater::Release(CharacterRangeLinksHead);
        CharacterRangeLinksHead = next;
    }
}

TTransitionRecordAllocater::TTransitionRecordAllocater(TCharacterRangeRecordAllocater* RangeAllocater,
                                                       uint32_t MaxPageSize, TRecordAlignment RecordAlignment)
    : TMaskRecordAllocater(MaxPageSize, RecordAlignment), FRangeAllocater(RangeAllocater)
{
}

void TTransitionRecordAllocater::InitializeData(void* Data)
{
    auto* t = static_cast<TCharacterTransition*>(Data);
    *t = TCharacterTransition{};
    t->RecTransitionKind = TTransitionKind::tkCharacter;
    // Marks an edge that stands for no mask position until the builder sets one; the text
    // extracter skips such edges.
    t->RecTransitionIndex = -1;
}

void TTransitionRecordAllocater::FinalizeData(void* Data, bool Clearing)
{
    auto* t = static_cast<TCharacterTransition*>(Data);
    // Ranges go back only if the edge still has a set kind at this point, so the kind of a set
    // edge must not be changed while it owns ranges.
    if ((t->RecTransitionKind == TTransitionKind::tkCharacterset ||
         t->RecTransitionKind == TTransitionKind::tkNegateCharacterset) &&
        FRangeAllocater)
        FRangeAllocater->ReleaseLinks(t->RecCharacterRangeHead);
    t->RecCharacterRangeHead = nullptr;
}

// The edge knows its two states, but neither state lists it; a walk over their transitions won't
// meet it.
PCharacterTransition TTransitionRecordAllocater::NewNonRegistered(PMaskState FromState, PMaskState ToState,
                                                                  TTransitionKind TransitionKind)
{
    PCharacterTransition t = TMaskRecordAllocater::New();
    t->RecFromState = FromState;
    t->RecToState = ToState;
    t->RecTransitionKind = TransitionKind;
    return t;
}

// Enters the edge in two lists, the outgoing one of FromState and the incoming one of ToState.
// Both grow at the head, so the edge made last is met first. The lists use separate link fields,
// so an edge from a state to itself is fine.
PCharacterTransition TTransitionRecordAllocater::New(PMaskState FromState, PMaskState ToState,
                                                     TTransitionKind TransitionKind)
{
    PCharacterTransition t = NewNonRegistered(FromState, ToState, TransitionKind);
    t->RecNextStateTransition = FromState->RecFirstTransition;
    FromState->RecFirstTransition = t;
    t->RecNextIncommingStateTransition = ToState->RecFirstIncommingTransition;
    ToState->RecFirstIncommingTransition = t;
    return t;
}

namespace {
// The character slot of each twin.
inline void SetCharacter(TCharacterTransition& t, Char c) { t.RecWideCharacter = c; }
inline void SetCharacter(TCharacterTransition& t, AnsiChar c) { t.RecCharacter = c; }
inline void SetCharacter(TPathRecord& p, Char c) { p.RecWideCharacter = c; }
inline void SetCharacter(TPathRecord& p, AnsiChar c) { p.RecCharacter = c; }

template <class TChar>
PCharacterTransition NewLiteral(TTransitionRecordAllocater& a, PMaskState FromState, PMaskState ToState,
                                TChar Character, bool CaseSensitive)
{
    PCharacterTransition t = a.New(FromState, ToState, TTransitionKind::tkCharacter);
    if (!CaseSensitive) {
        t->RecTransitionKind = TTransitionKind::tkCaseInsensitiveCharacter;
        // A case-insensitive edge holds its ASCII letter in upper case: 'a' (97) becomes 'A' (65).
        // Letters outside a to z are stored unchanged.
        if (Character >= 'a' && Character <= 'z') Character = static_cast<TChar>(Character - 32);
    }
    SetCharacter(*t, Character);
    return t;
}
}  // namespace

PCharacterTransition TTransitionRecordAllocater::New(PMaskState FromState, PMaskState ToState, Char Character,
                                                     bool CaseSensitive)
{
    return NewLiteral(*this, FromState, ToState, Character, CaseSensitive);
}

PCharacterTransition TTransitionRecordAllocater::New(PMaskState FromState, PMaskState ToState, AnsiChar Character,
                                                     bool CaseSensitive)
{
    return NewLiteral(*this, FromState, ToState, Character, CaseSensitive);
}

// Puts the registration at the head of the list. It borrows the context: no reference is taken
// here and ReleaseList drops none.
void TContextRegistrationRecordAllocater::NewToList(PContextRegistrationRecord& List, PPathContextRecord Context)
{
    PContextRegistrationRecord r = New();
    r->RecContext = Context;
    r->RecNext = List;
    List = r;
}

void TContextRegistrationRecordAllocater::ReleaseList(PContextRegistrationRecord& List)
{
    while (List) {
        PContextRegistrationRecord next = List->RecNext;
        Release(List);
        List = next;
    }
}

TMaskStateRecordAllocater::TMaskStateRecordAllocater(TContextRegistrationRecordAllocater* RegistrationAllocater,
                                                     uint32_t MaxPageSize, TRecordAlignment RecordAlignment)
    : TMaskRecordAllocater(MaxPageSize, RecordAlignment), FRegistrationAllocater(RegistrationAllocater)
{
}

void TMaskStateRecordAllocater::FinalizeData(void* Data, bool Clearing)
{
    auto* s = static_cast<TMaskState*>(Data);
    // Returns registrations still hanging on the state, so the registration allocater has to
    // outlive this one whenever states are finalized.
    if (FRegistrationAllocater) FRegistrationAllocater->ReleaseList(s->RecFirstContext);
}

PGroupStateRecord TGroupStateRecordAllocater::New(TMaskGroupType GroupType, PMaskState EntryState,
                                                  PGroupStateRecord Parent)
{
    PGroupStateRecord g = TMaskRecordAllocater::New();
    g->RecGroupType = GroupType;
    g->RecEntryState = EntryState;
    g->RecParent = Parent;
    return g;
}

// Groups form a stack through RecParent. Releasing the innermost one returns the group around it,
// or null at the outermost, ready to become the current group. Current must not be null.
PGroupStateRecord TGroupStateRecordAllocater::Release(PGroupStateRecord Current)
{
    PGroupStateRecord parent = Current->RecParent;
    TRecordAllocater::Release(Current);
    return parent;
}

// --- Contexts ---------------------------------------------------------------------------

void TPathContextRecordAllocater::InitializeData(void* Data)
{
    auto* c = static_cast<TPathContextRecord*>(Data);
    *c = TPathContextRecord{};
    // A set starts in the single word inside the record. The pointer refers to the record itself,
    // so it is set after the assignment above, and copying a whole record would leave the copy
    // pointing into its source.
    c->RecPathIndexes = &c->RecPathIndexesData;
    c->RecElementsCount = 1;
    ++FLiveContexts;
}

void TPathContextRecordAllocater::FinalizeData(void* Data, bool Clearing)
{
    auto* c = static_cast<TPathContextRecord*>(Data);
    --FLiveContexts;
    // A count of 1 means the inline word, anything higher an array on the heap. This test decides
    // what may be deleted, so count and pointer have to change together.
    if (c->RecElementsCount > 1) {
        FExtraWords -= static_cast<uint64_t>(c->RecElementsCount);
        delete[] c->RecPathIndexes;
    }
    c->RecPathIndexes = &c->RecPathIndexesData;
    c->RecElementsCount = 1;
}

// The new context takes a reference on its container, which Release gives back when the context
// dies.
PPathContextRecord TPathContextRecordAllocater::New(PPathContextRecord Container)
{
    PPathContextRecord c = TMaskRecordAllocater::New();
    c->RecContainerContext = Container;
    AddRef(Container);
    return c;
}

void TPathContextRecordAllocater::Release(PPathContextRecord Context) noexcept
{
    // Iterative: a chain of containers is as deep as the mask nests.
    while (Context && --Context->RecRefCount <= 0) {
        // Read before the record goes back to the pool. The loop then drops the reference the dead
        // context held on its container and ends at the first one still in use.
        PPathContextRecord container = Context->RecContainerContext;
        TRecordAllocater::Release(Context);
        Context = container;
    }
}

// Words past the end count as empty, so asking never grows the set. Index 70 means word 2, bit 6,
// and is simply not set in a context of one word.
bool TPathContextRecordAllocater::IsSet(PPathContextRecord Context, uint32_t Index) const noexcept
{
    const uint32_t word = Index / 32;
    return word < static_cast<uint32_t>(Context->RecElementsCount) &&
           (Context->RecPathIndexes[word] & (1u << (Index % 32))) != 0;
}

// Elements must exceed 1, since a count of 1 marks the inline word, and must not be below the
// present count, since all old words are copied.
void TPathContextRecordAllocater::Grow(PPathContextRecord Context, int32_t Elements)
{
    // The parentheses zero the array, so the added words start with no index set. Allocating first
    // leaves the context untouched if it throws.
    auto* words = new TPathIndexes[Elements]();
    std::copy_n(Context->RecPathIndexes, Context->RecElementsCount, words);
    if (Context->RecElementsCount > 1) {
        FExtraWords -= static_cast<uint64_t>(Context->RecElementsCount);
        delete[] Context->RecPathIndexes;
    }
    Context->RecPathIndexes = words;
    Context->RecElementsCount = Elements;
    FExtraWords += static_cast<uint64_t>(Elements);
}

// Returns true if the index was already set and false if this call set it. Index 40 falls in word
// 1, bit 8, so a one-word context grows to two words first.
bool TPathContextRecordAllocater::SetIndex(PPathContextRecord& PathContext, int32_t Index)
{
    const auto index = static_cast<uint32_t>(Index);
    if (IsSet(PathContext, index)) return true;
    PPathContextRecord c = PathContext;
    // Copy on write: other holders of a shared context must not see the new index. PathContext
    // then refers to the copy, while the reference count of the old context is left as it was.
    if (c->RecRefCount > 1) {
        PPathContextRecord copy = New(c->RecContainerContext);
        // The copy starts with one word and needs as many as its source before the words are
        // copied over.
        if (c->RecElementsCount > 1) Grow(copy, c->RecElementsCount);
        std::copy_n(c->RecPathIndexes, c->RecElementsCount, copy->RecPathIndexes);
        copy->RecIndexSetCount = c->RecIndexSetCount;
        PathContext = c = copy;
    }
    const auto elements = static_cast<int32_t>(index / 32 + 1);
    if (elements > c->RecElementsCount) Grow(c, elements);
    c->RecPathIndexes[index / 32] |= 1u << (index % 32);
    // Reached only for a new index, so the count stays equal to the number of bits set.
    ++c->RecIndexSetCount;
    return false;
}

// --- Paths ---------------------------------------------------------------------------------

namespace {
template <class TChar>
PPathRecord NewPath(PPathRecord p, TChar Character, int32_t CharIndex, PCharacterTransition Transition,
                    PPathRecord Link)
{
    SetCharacter(*p, Character);
    p->RecCharIndex = CharIndex;
    p->RecTransition = Transition;
    p->RecLink = Link;
    // Each path record holds its predecessor, so several paths can branch from one shared
    // beginning without copying it.
    if (Link) ++Link->RecRefCount;
    return p;
}
}  // namespace

PPathRecord TPathRecordAllocater::New(Char Character, int32_t CharIndex, PCharacterTransition Transition,
                                      PPathRecord Link)
{
    return NewPath(TMaskRecordAllocater::New(), Character, CharIndex, Transition, Link);
}

PPathRecord TPathRecordAllocater::New(AnsiChar Character, int32_t CharIndex, PCharacterTransition Transition,
                                      PPathRecord Link)
{
    return NewPath(TMaskRecordAllocater::New(), Character, CharIndex, Transition, Link);
}

void TPathRecordAllocater::Release(PPathRecord Path) noexcept
{
    // Iterative: a path is as long as the text.
    while (Path && --Path->RecRefCount <= 0) {
        // Taken before the release. The walk stops at the first record that another path or holder
        // still references.
        PPathRecord link = Path->RecLink;
        TRecordAllocater::Release(Path);
        Path = link;
    }
}

// --- Visits --------------------------------------------------------------------------------

TCharacterStateVisitRecordAllocater::TCharacterStateVisitRecordAllocater(
    TPathContextRecordAllocater* ContextAllocater, TPathRecordAllocater* PathAllocater,
    TContextRegistrationRecordAllocater* RegistrationAllocater, uint32_t MaxPageSize,
    TRecordAlignment RecordAlignment)
    : TMaskRecordAllocater(MaxPageSize, RecordAlignment),
      FContextAllocater(ContextAllocater),
      FPathAllocater(PathAllocater),
      FRegistrationAllocater(RegistrationAllocater)
{
}

PCharacterStateVisit TCharacterStateVisitRecordAllocater::New(PPathContextRecord Context, PPathRecord Path,
                                                              PMaskState State, PCharacterStateVisit NextVisit)
{
    PCharacterStateVisit v = TMaskRecordAllocater::New();
    v->RecPathContext = Context;
    v->RecPath = Path;
    v->RecState = State;
    v->RecNextVisit = NextVisit;
    // The visit takes its own references on context and path; ReleaseVisit is what gives them
    // back.
    FContextAllocater->AddRef(Context);
    FPathAllocater->AddRef(Path);
    return v;
}

// Appends, so visits are handled in the order they were made. A null TailVisit stands for an empty
// list and makes the new visit the head as well; callers have to reset head and tail together.
PCharacterStateVisit TCharacterStateVisitRecordAllocater::New(PPathContextRecord Context, PPathRecord Path,
                                                              PMaskState State, PCharacterStateVisit& HeadVisit,
                                                              PCharacterStateVisit& TailVisit)
{
    PCharacterStateVisit v = New(Context, Path, State, nullptr);
    if (TailVisit)
        TailVisit->RecNextVisit = v;
    else
        HeadVisit = v;
    TailVisit = v;
    return v;
}

PCharacterStateVisit TCharacterStateVisitRecordAllocater::NewCreateContext(PPathContextRecord Context,
                                                                           PPathRecord Path, PMaskState State,
                                                                           PCharacterStateVisit& HeadVisit,
                                                                           PCharacterStateVisit& TailVisit)
{
    // Opens a nested level with an empty index set whose container is the given context.
    PPathContextRecord c = FContextAllocater->New(Context);
    return New(c, Path, State, HeadVisit, TailVisit);
}

PCharacterStateVisit TCharacterStateVisitRecordAllocater::NewReleaseContext(PPathContextRecord Context,
                                                                            PPathRecord Path, PMaskState State,
                                                                            PCharacterStateVisit& HeadVisit,
                                                                            PCharacterStateVisit& TailVisit)
{
    // Steps out one level by giving the visit the container instead. The context being left isn't
    // released here; whoever holds it keeps that reference. Without a context the new visit has
    // none either.
    return New(Context ? Context->RecContainerContext : nullptr, Path, State, HeadVisit, TailVisit);
}

// Clears the queue mark and the registrations from every state in the list, so that these states
// can be queued afresh. A state met in several visits is no problem, as the second time finds
// nothing left. States that no visit in the list names keep their marks.
void TCharacterStateVisitRecordAllocater::ResetList(PCharacterStateVisit HeadVisit)
{
    for (PCharacterStateVisit v = HeadVisit; v; v = v->RecNextVisit) {
        v->RecState->RecFlags.Exclude(TFlag::psInQueue);
        if (v->RecState->RecFirstContext) FRegistrationAllocater->ReleaseList(v->RecState->RecFirstContext);
    }
}

void TCharacterStateVisitRecordAllocater::ReleaseVisit(PCharacterStateVisit Visit)
{
    // Both references are dropped while the visit can still be read. The state's marks aren't
    // touched here.
    FContextAllocater->Release(Visit->RecPathContext);
    FPathAllocater->Release(Visit->RecPath);
    Release(Visit);
}

void TCharacterStateVisitRecordAllocater::ReleaseList(PCharacterStateVisit HeadVisit)
{
    // Has to run before the loop, because the states are reached through the visits.
    ResetList(HeadVisit);
    while (HeadVisit) {
        PCharacterStateVisit next = HeadVisit->RecNextVisit;
        ReleaseVisit(HeadVisit);
        HeadVisit = next;
    }
}

// --- The record of eight ------------------------------------------------------------------

void CreateMaskAllocaters(TMaskAllocatersRecord& A)
{
    // An allocater that is handed others is built after them: states need the registrations, edges
    // the ranges, and visits the contexts, paths and registrations.
    constexpr auto al = TRecordAlignment::alNativeSize;
    A.RecCharacterRange = new TCharacterRangeRecordAllocater(kMaskPageSize, al);
    A.RecPath = new TPathRecordAllocater(kMaskPageSize, al);
    A.RecPathContext = new TPathContextRecordAllocater(kMaskPageSize, al);
    A.RecContextRegistration = new TContextRegistrationRecordAllocater(kMaskPageSize, al);
    A.RecMaskState = new TMaskStateRecordAllocater(A.RecContextRegistration, kMaskPageSize, al);
    A.RecTransition = new TTransitionRecordAllocater(A.RecCharacterRange, kMaskPageSize, al);
    A.RecCharacterStateVisit =
        new TCharacterStateVisitRecordAllocater(A.RecPathContext, A.RecPath, A.RecContextRegistration, kMaskPageSize, al);
    A.RecGroupState = new TGroupStateRecordAllocater(kMaskPageSize, al);
}

// Users go before what they use: finalizing an edge returns ranges to RecCharacterRange, and
// finalizing a state returns registrations to RecContextRegistration. Each pointer is nulled, so a
// second call deletes nothing.
void FreeMaskAllocaters(TMaskAllocatersRecord& A)
{
    auto drop = [](auto*& p) {
        delete p;
        p = nullptr;
    };
    drop(A.RecCharacterStateVisit);
    drop(A.RecTransition);
    drop(A.RecMaskState);
    drop(A.RecGroupState);
    drop(A.RecContextRegistration);
    drop(A.RecPathContext);
    drop(A.RecPath);
    drop(A.RecCharacterRange);
}

// --- Sets and escaping -----------------------------------------------------------------------

namespace {
template <class TChar> TChar& LowOf(TCharacterRangeRecord& r);
template <> Char& LowOf<Char>(TCharacterRangeRecord& r) { return r.RecLowWideCharacter; }
template <> AnsiChar& LowOf<AnsiChar>(TCharacterRangeRecord& r) { return r.RecLowCharacter; }
template <class TChar> TChar& HighOf(TCharacterRangeRecord& r);
template <> Char& HighOf<Char>(TCharacterRangeRecord& r) { return r.RecHighWideCharacter; }
template <> AnsiChar& HighOf<AnsiChar>(TCharacterRangeRecord& r) { return r.RecHighCharacter; }

// Goes through the unsigned type, so an 8-bit character with its top bit set gives 128 to 255
// rather than a negative number turned into a huge one.
template <class TChar> uint32_t Code(TChar c) { return static_cast<std::make_unsigned_t<TChar>>(c); }
}  // namespace

template <class TChar>
void TCharSetManagerOf<TChar>::AddCharacterRange(TChar ACharLow, TChar ACharHigh)
{
    // A reversed range such as z to a adds nothing and reports nothing; a to a is a valid range of
    // one character.
    if (Code(ACharHigh) < Code(ACharLow)) return;
    PCharacterRangeRecord r = FCharacterRangeRecordAllocater->New();
    LowOf<TChar>(*r) = ACharLow;
    HighOf<TChar>(*r) = ACharHigh;
    // Ranges keep the order in which they were added; overlapping ones aren't merged.
    if (FCharacterRangeTail)
        FCharacterRangeTail->RecNext = r;
    else
        FCharacterRangeHead = r;
    FCharacterRangeTail = r;
}

template <class TChar>
PCharacterTransition TCharSetManagerOf<TChar>::CreateTransitions(PMaskState FromState, PMaskState ToState,
                                                                 int32_t Index)
{
    PCharacterTransition t = FTransitionRecordAllocater->New(
        FromState, ToState, FNegated ? TTransitionKind::tkNegateCharacterset : TTransitionKind::tkCharacterset);
    t->RecTransitionIndex = Index;
    t->RecCharacterRangeHead = FCharacterRangeHead;
    // The edge owns the ranges from here on. Forgetting them keeps a later Clear from releasing
    // them a second time, and the next set starts empty.
    FCharacterRangeHead = FCharacterRangeTail = nullptr;
    return t;
}

template <class TChar>
void TCharSetManagerOf<TChar>::Clear()
{
    // Releases only ranges that no edge has taken over yet.
    FCharacterRangeRecordAllocater->ReleaseLinks(FCharacterRangeHead);
    FCharacterRangeHead = FCharacterRangeTail = nullptr;
}

// The members are defined in this unit, so both character types have to be instantiated here for
// other units to link.
template class TCharSetManagerOf<Char>;
template class TCharSetManagerOf<AnsiChar>;

namespace {
template <class TString>
TString EscapeMaskTextOf(const TString& Text, const TMaskCharacterTable* Table)
{
    using TChar = typename TString::value_type;
    const TMaskCharacterTable& table = Table ? *Table : DefaultMaskCharacterTable();
    // Used if the table gives no character the value 9; otherwise the lowest code with that value
    // is the escape.
    TChar escape = '^';
    for (uint32_t code = 0; code < 256; ++code)
        if (table[code] == 9) {
            escape = static_cast<TChar>(code);
            break;
        }
    TString result;
    result.reserve(Text.size());
    for (TChar c : Text) {
        const uint32_t code = Code(c);
        // The table covers codes 0 to 255, so higher UTF-16 units pass unescaped. If '^' is the
        // escape and '*' has an entry, "a*b" becomes "a^*b"; an escape found in the table is
        // itself special, so it gets doubled.
        if (code < 256 && table[code] != 0) result.push_back(escape);
        result.push_back(c);
    }
    return result;
}
}  // namespace

UnicodeString EscapeMaskText(const UnicodeString& Text, const TMaskCharacterTable* Table)
{
    return EscapeMaskTextOf(Text, Table);
}

AnsiString EscapeMaskText(const AnsiString& Text, const TMaskCharacterTable* Table)
{
    return EscapeMaskTextOf(Text, Table);
}

}  // namespace Masks
