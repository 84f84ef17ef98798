// The one core from which both mask twins are made: the compiler, the walks
// over a whole automaton, and the two runners, over the character type. Only
// Masks.cpp and AnsiMasks.cpp include it.
//
// Runs keep at most one visit per state and context in each step (one
// character consumed, then the free rides followed). In path mode the step's
// candidates are taken best path first, so the visit kept is the one whose
// path SelectBestPath would prefer, and the closure never revisits a pair.
// Walks over automata and chains use loops and explicit lists: a mask or a
// text of a million characters cannot exhaust the stack.
#pragma once
#include <algorithm>
#include <memory>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "Masks/MaskUtils.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"
#include "Utils/StringUtils.h"

namespace Masks::Core {

using TTK = TTransitionKind;

template <class TChar> struct TTraits;
template <> struct TTraits<Char> {
    using TProvider = Utils::IWideCharacterIndexProvider;
    static constexpr uint32_t kCodeModulo = 65536;
    static Char Stored(const TCharacterTransition& t) { return t.RecWideCharacter; }
    static Char Low(const TCharacterRangeRecord& r) { return r.RecLowWideCharacter; }
    static Char High(const TCharacterRangeRecord& r) { return r.RecHighWideCharacter; }
};
template <> struct TTraits<AnsiChar> {
    using TProvider = Utils::ICharacterIndexProvider;
    static constexpr uint32_t kCodeModulo = 256;
    static AnsiChar Stored(const TCharacterTransition& t) { return t.RecCharacter; }
    static AnsiChar Low(const TCharacterRangeRecord& r) { return r.RecLowCharacter; }
    static AnsiChar High(const TCharacterRangeRecord& r) { return r.RecHighCharacter; }
};

template <class TChar> inline uint32_t Code(TChar c) { return static_cast<std::make_unsigned_t<TChar>>(c); }

// Limits of one run beside TMaskRunLimits. Without match-all groups a step
// holds at most one visit per state; the marks of match-all alternatives
// can multiply contexts by 2^alternatives, which these stop with
// EMaskException.
inline constexpr uint64_t kMaxContextWords = 1u << 22;
inline constexpr uint32_t kMaxContextDepth = 256;

// --- Walks over a whole automaton ------------------------------------------------------

// Every state reachable from Start through outgoing edges, chained through
// RecNextStateToDestroy in breadth-first order; Mark is set on each.
inline PMaskState CollectStates(PMaskState Start, TFlag Mark)
{
    Start->RecFlags.Include(Mark);
    Start->RecNextStateToDestroy = nullptr;
    PMaskState tail = Start;
    for (PMaskState s = Start; s; s = s->RecNextStateToDestroy)
        for (PCharacterTransition e = s->RecFirstTransition; e; e = e->RecNextStateTransition) {
            PMaskState t = e->RecToState;
            if (t->RecFlags.Contains(Mark)) continue;
            t->RecFlags.Include(Mark);
            t->RecNextStateToDestroy = nullptr;
            tail->RecNextStateToDestroy = t;
            tail = t;
        }
    return Start;
}

// Clears the run flags and context registrations a run may have left.
inline void ResetRunFlags(PMaskState Start, const TMaskAllocatersRecord& A)
{
    PMaskState s = CollectStates(Start, TFlag::psProcessing);
    while (s) {
        PMaskState next = s->RecNextStateToDestroy;
        s->RecFlags.Exclude(TFlag::psInQueue).Exclude(TFlag::psProcessing);
        A.RecContextRegistration->ReleaseList(s->RecFirstContext);
        s->RecNextStateToDestroy = nullptr;
        s = next;
    }
    Start->RecFlags.Exclude(TFlag::psDirty);
}

inline bool HasAlternate(TTK kind)
{
    return kind == TTK::tkCaseInsensitiveCharacterAlternative || kind == TTK::tkCharacterAlternative ||
           kind == TTK::tkCheckAll;
}

inline void FreeStates(PMaskState StartState, TMaskAllocatersRecord& A)
{
    if (!StartState) return;
    if (StartState->RecFlags.Contains(TFlag::psDirty)) ResetRunFlags(StartState, A);
    PMaskState states = CollectStates(StartState, TFlag::psInQueue);
    for (PMaskState s = states; s; s = s->RecNextStateToDestroy)
        while (PCharacterTransition e = s->RecFirstTransition) {
            s->RecFirstTransition = e->RecNextStateTransition;
            if (HasAlternate(e->RecTransitionKind) && e->RecAlternateTransition)
                A.RecTransition->Release(e->RecAlternateTransition);
            A.RecTransition->Release(e);
        }
    while (states) {
        PMaskState next = states->RecNextStateToDestroy;
        A.RecMaskState->Release(states);
        states = next;
    }
}

// --- Compiler ---------------------------------------------------------------------------

template <class TChar>
class TCompiler {
public:
    TCompiler(TMaskAllocatersRecord& A, TAdvMatchOptions Options, const TMaskCharacterTable* Table)
        : A(A), FOptions(Options), FTable(Table ? *Table : DefaultMaskCharacterTable())
    {
    }

    PMaskState Compile(std::basic_string_view<TChar> Mask, PMaskState& EndState)
    {
        try {
            Run(Mask);
        } catch (...) {
            ReleaseGroups();
            FreeStates(FStart, A);
            EndState = nullptr;
            throw;
        }
        EndState = C;
        return FStart;
    }

private:
    using TO = TAdvMatchOption;
    enum class TMode : uint8_t { mNormal, mEscape, mSkip, mSet };
    // Reading a set: what the next character may be.
    enum class TSetStep : uint8_t {
        ssFirst, ssItemStart, ssItemEscape, ssAfterChar, ssCodeStart, ssCode,
        ssHighStart, ssHighEscape, ssHighCodeStart, ssHighCode, ssAfterHigh, ssMalformed,
    };

    TMaskAllocatersRecord& A;
    TAdvMatchOptions FOptions;
    const TMaskCharacterTable& FTable;
    PMaskState FStart = nullptr;
    PMaskState C = nullptr;
    bool FAfterStar = false;
    TGroupStateRecord G0{};
    PGroupStateRecord G = &G0;
    std::unique_ptr<TCharSetManagerOf<TChar>> FSets;
    TMode FMode = TMode::mNormal;
    TSetStep FSetStep = TSetStep::ssFirst;
    int32_t FSetPosition = 0;
    uint32_t FLow = 0;
    uint32_t FHigh = 0;

    bool Has(TO o) const { return FOptions.Contains(o); }
    uint8_t ClassOf(TChar c) const
    {
        const uint32_t code = Code(c);
        const uint8_t k = code < 256 ? FTable[code] : 0;
        return k <= 16 ? k : 0;
    }
    PMaskState NewState() { return A.RecMaskState->New(); }
    PCharacterTransition Edge(PMaskState From, PMaskState To, TTK Kind, int32_t Index = -1)
    {
        PCharacterTransition e = A.RecTransition->New(From, To, Kind);
        e->RecTransitionIndex = Index;
        return e;
    }
    void Star(PMaskState From, PMaskState To, int32_t Index)
    {
        Edge(From, From, TTK::tkWildcard, Index);
        Edge(From, To, TTK::tkFreeRide);
        From->RecFlags.Include(TFlag::psWildCard);
    }
    void Push(TMaskGroupType Type, PMaskState Entry)
    {
        G = A.RecGroupState->New(Type, Entry, G);
        G->RecExitState = NewState();
    }
    void Pop() { G = A.RecGroupState->Release(G); }
    // A group left open leaves its exit without edges; it goes with the group.
    void ReleaseGroups()
    {
        for (;;) {
            PMaskState exit = G->RecExitState;
            if (exit && !exit->RecFirstTransition && !exit->RecFirstIncommingTransition)
                A.RecMaskState->Release(exit);
            G->RecExitState = nullptr;
            if (G == &G0) break;
            Pop();
        }
    }
    // The exit test of a match-all group: Count alternatives done leave the
    // context, fewer go back to the entry for more (with WayBack).
    void CheckAll(PGroupStateRecord Group, uint32_t Count, bool WayBack)
    {
        PMaskState t = NewState();
        PCharacterTransition e = Edge(Group->RecExitState, t, TTK::tkCheckAll);
        e->RecPathCount = Count;
        e->RecAlternateTransition =
            WayBack ? A.RecTransition->NewNonRegistered(Group->RecExitState, Group->RecEntryState, TTK::tkFreeRide)
                    : nullptr;
        C = t;
    }
    void NumberedRide(PGroupStateRecord Group)
    {
        Edge(C, Group->RecExitState, TTK::tkFreeRide, static_cast<int32_t>(Group->RecPathCount++));
    }
    bool RootMatchAll() const { return G == &G0 && Has(TO::aoRootGroupMatchAll); }

    // A group's entry (marked forked) is where all its alternatives begin:
    // a star's loop or a group looping back to its entry would serve them
    // all there, so either begins on a state of its own.
    void Fork()
    {
        if (!C->RecFlags.Contains(TFlag::psGroupForked)) return;
        PMaskState n = NewState();
        Edge(C, n, TTK::tkFreeRide);
        C = n;
    }
    void StarHere(int32_t i)
    {
        Fork();
        PMaskState t = NewState();
        Star(C, t, i);
        FAfterStar = true;
        C = t;
    }
    void OpenGroup(TMaskGroupType Type)
    {
        Fork();
        C->RecFlags.Include(TFlag::psGroupForked);
        Push(Type, C);
    }
    // ) or } ends the last alternative at the exit. A match-all group closed
    // so holds one alternative, and gives its context back.
    void CloseGroup()
    {
        if (G->RecGroupType == TMaskGroupType::mgMatchAll) {
            NumberedRide(G);
            CheckAll(G, 1, false);
        } else {
            Edge(C, G->RecExitState, TTK::tkFreeRide);
            C = G->RecExitState;
        }
        Pop();
    }
    // With aoRootGroupMatchAll every top-level alternative begins after the
    // star on the root's entry, in a state of its own.
    void RootAlternative()
    {
        PMaskState n = NewState();
        Edge(G0.RecEntryState, n, TTK::tkFreeRide);
        C = n;
        FAfterStar = true;
    }

    void Literal(TChar c, int32_t i)
    {
        FAfterStar = false;
        const bool skip = FMode == TMode::mSkip;
        if (skip) {
            PMaskState n = NewState();
            Edge(C, n, TTK::tkFreeRide);
            C = n;
        }
        PMaskState t = NewState();
        PCharacterTransition e = A.RecTransition->New(C, t, c, Has(TO::aoCaseSensitive));
        e->RecTransitionIndex = i;
        if (skip) {
            e->RecTransitionKind = e->RecTransitionKind == TTK::tkCharacter ? TTK::tkCharacterAlternative
                                                                             : TTK::tkCaseInsensitiveCharacterAlternative;
            e->RecAlternateTransition = A.RecTransition->NewNonRegistered(C, C, TTK::tkWildcard);
            e->RecAlternateTransition->RecTransitionIndex = i - 1;
        }
        C = t;
        FMode = TMode::mNormal;
    }

    // Answers false at a character that ends the compilation.
    bool Normal(TChar c, int32_t i)
    {
        uint8_t k = ClassOf(c);
        if (k == 15) k = 0;
        if (!Has(TO::aoGroups) && (k == 3 || k == 4 || k == 7 || k == 8 || k == 10)) k = 0;
        if (!Has(TO::aoRepeatingGroup) && (k == 5 || k == 6)) k = 0;
        switch (k) {
        case 0: Literal(c, i); break;
        case 1:
            if (!FAfterStar) StarHere(i);
            break;
        case 2: {
            FAfterStar = false;
            PMaskState t = NewState();
            Edge(C, t, TTK::tkWildcard, i);
            C = t;
            break;
        }
        case 3: {
            const bool afterStar = FAfterStar;
            OpenGroup(TMaskGroupType::mgAlternate);
            G->RecStartStatePrecedingWildcard = afterStar;
            break;
        }
        case 4:
            FAfterStar = FAfterStar && !G->RecWilcardlessAlternate;
            if (G == &G0) return false;
            CloseGroup();
            break;
        case 5:
            FAfterStar = false;
            OpenGroup(TMaskGroupType::mgRepeating);
            break;
        case 6:
            if (G == &G0) return false;
            FAfterStar = FAfterStar && !G->RecWilcardlessAlternate;
            if (C != G->RecEntryState) Edge(C, G->RecEntryState, TTK::tkFreeRide);
            CloseGroup();
            break;
        case 7: {
            FAfterStar = false;
            PMaskState e = NewState();
            Edge(C, e, TTK::tkCreateMatchAllContext);
            C = e;
            Push(TMaskGroupType::mgMatchAll, e);
            e->RecFlags.Include(TFlag::psGroupForked);
            break;
        }
        case 8:
            FAfterStar = false;
            if (G->RecGroupType != TMaskGroupType::mgMatchAll) return false;
            NumberedRide(G);
            CheckAll(G, G->RecPathCount, true);
            Pop();
            break;
        case 9: FMode = TMode::mEscape; break;
        case 10:
            G->RecWilcardlessAlternate = G->RecWilcardlessAlternate || !FAfterStar;
            FAfterStar = G->RecStartStatePrecedingWildcard;
            if (G->RecGroupType == TMaskGroupType::mgMatchAll || RootMatchAll())
                NumberedRide(G);
            else
                Edge(C, G->RecExitState, TTK::tkFreeRide);
            C = G->RecEntryState;
            if (RootMatchAll()) RootAlternative();
            break;
        case 11: FMode = TMode::mSkip; break;
        case 12:
            if (!FSets) FSets = std::make_unique<TCharSetManagerOf<TChar>>(A);
            FSets->Clear();
            FSets->SetNegated(false);
            FMode = TMode::mSet;
            FSetStep = TSetStep::ssFirst;
            FSetPosition = i;
            break;
        default: break;  // > ! # outside a set
        }
        return true;
    }

    static bool Digit(TChar c, uint32_t& d)
    {
        if (c < '0' || c > '9') return false;
        d = static_cast<uint32_t>(c - '0');
        return true;
    }
    void Accumulate(uint32_t& code, uint32_t d) { code = (code * 10 + d) % TTraits<TChar>::kCodeModulo; }
    void AddRange() { FSets->AddCharacterRange(static_cast<TChar>(FLow), static_cast<TChar>(FHigh)); }
    void CloseSet()
    {
        PMaskState t = NewState();
        FAfterStar = false;
        FSets->CreateTransitions(C, t, FSetPosition);
        C = t;
        FMode = TMode::mNormal;
    }
    // A character that may not stand here: a > ends the set with nothing made.
    void Malformed(uint8_t k)
    {
        if (k == 13) {
            FSets->Clear();
            FMode = TMode::mNormal;
        } else {
            FSetStep = TSetStep::ssMalformed;
        }
    }
    // After a complete item: | starts the next, > closes, - only where allowed.
    void AfterItem(uint8_t k, bool RangeAllowed)
    {
        if (k == 10) {
            AddRange();
            FSetStep = TSetStep::ssItemStart;
        } else if (k == 13) {
            AddRange();
            CloseSet();
        } else if (k == 15 && RangeAllowed) {
            FSetStep = TSetStep::ssHighStart;
        } else {
            Malformed(k);
        }
    }

    void SetCharacter(TChar c)
    {
        const uint8_t k = ClassOf(c);
        uint32_t d = 0;
        switch (FSetStep) {
        case TSetStep::ssFirst:
            if (k == 14) {
                FSets->SetNegated(true);
                FSetStep = TSetStep::ssItemStart;
                break;
            }
            [[fallthrough]];
        case TSetStep::ssItemStart:
            if (k == 9)
                FSetStep = TSetStep::ssItemEscape;
            else if (k == 16)
                FSetStep = TSetStep::ssCodeStart;
            else if (k == 10 || k == 13 || k == 15)
                Malformed(k);
            else {
                FLow = FHigh = Code(c);
                FSetStep = TSetStep::ssAfterChar;
            }
            break;
        case TSetStep::ssItemEscape:
            FLow = FHigh = Code(c);
            FSetStep = TSetStep::ssAfterChar;
            break;
        case TSetStep::ssAfterChar: AfterItem(k, true); break;
        case TSetStep::ssCodeStart:
            if (Digit(c, d)) {
                FLow = FHigh = d;
                FSetStep = TSetStep::ssCode;
            } else {
                Malformed(k);
            }
            break;
        case TSetStep::ssCode:
            if (Digit(c, d)) {
                Accumulate(FLow, d);
                FHigh = FLow;
            } else {
                AfterItem(k, true);
            }
            break;
        case TSetStep::ssHighStart:
            if (k == 9)
                FSetStep = TSetStep::ssHighEscape;
            else if (k == 16)
                FSetStep = TSetStep::ssHighCodeStart;
            else if (k == 10 || k == 13 || k == 15)
                Malformed(k);
            else {
                FHigh = Code(c);
                FSetStep = TSetStep::ssAfterHigh;
            }
            break;
        case TSetStep::ssHighEscape:
            FHigh = Code(c);
            FSetStep = TSetStep::ssAfterHigh;
            break;
        case TSetStep::ssHighCodeStart:
            if (Digit(c, d)) {
                FHigh = d;
                FSetStep = TSetStep::ssHighCode;
            } else {
                Malformed(k);
            }
            break;
        case TSetStep::ssHighCode:
            if (Digit(c, d))
                Accumulate(FHigh, d);
            else
                AfterItem(k, false);
            break;
        case TSetStep::ssAfterHigh: AfterItem(k, false); break;
        case TSetStep::ssMalformed:
            if (k == 13) Malformed(k);
            break;
        }
    }

    void Run(std::basic_string_view<TChar> Mask)
    {
        FStart = C = NewState();
        if (Has(TO::aoRootGroupMatchAll)) {
            PMaskState n = NewState();
            Edge(C, n, TTK::tkCreateMatchAllContext);
            C = n;
        }
        if (Has(TO::aoMatchAllStart)) {
            PMaskState n = NewState();
            Star(C, n, -1);
            FAfterStar = true;
            C = n;
        }
        G0.RecGroupType = TMaskGroupType::mgRoot;
        G0.RecEntryState = C;
        G0.RecExitState = NewState();
        C->RecFlags.Include(TFlag::psGroupForked);
        if (Has(TO::aoRootGroupMatchAll)) {
            Edge(C, C, TTK::tkWildcard);
            C->RecFlags.Include(TFlag::psWildCard);
            RootAlternative();
        }

        for (size_t i = 0; i < Mask.size(); ++i) {
            const TChar c = Mask[i];
            const auto pos = static_cast<int32_t>(std::min<size_t>(i, 0x3FFFFFFF));
            if (FMode == TMode::mSet)
                SetCharacter(c);
            else if (FMode != TMode::mNormal)
                Literal(c, pos);
            else if (!Normal(c, pos))
                break;
        }

        // An empty last alternative would end where the others begin.
        if (C->RecFirstTransition) {
            PMaskState n = NewState();
            Edge(C, n, TTK::tkFreeRide);
            C = n;
        }
        if (Has(TO::aoRootGroupMatchAll)) {
            // Groups left open end here: the exit test sees the root's marks.
            while (G != &G0) CloseGroup();
            NumberedRide(&G0);
            CheckAll(&G0, G0.RecPathCount, true);
            FAfterStar = false;
        }
        MarkUnbounded();
        if (Has(TO::aoMatchAllEnd) && !FAfterStar) {
            PMaskState t = NewState();
            Star(C, t, -1);
            C->RecFlags.Include(TFlag::psUnboundedWildCard);
            C = t;
        }
        ReleaseGroups();
        FSets.reset();
    }

    // A * from which the final state is reached through free rides alone.
    void MarkUnbounded()
    {
        std::vector<PMaskState> stack{C}, seen;
        C->RecFlags.Include(TFlag::psProcessing);
        while (!stack.empty()) {
            PMaskState s = stack.back();
            stack.pop_back();
            seen.push_back(s);
            if (s->RecFlags.Contains(TFlag::psWildCard)) {
                s->RecFlags.Include(TFlag::psUnboundedWildCard);
                continue;
            }
            for (PCharacterTransition e = s->RecFirstIncommingTransition; e; e = e->RecNextIncommingStateTransition)
                if (e->RecTransitionKind == TTK::tkFreeRide && !e->RecFromState->RecFlags.Contains(TFlag::psProcessing)) {
                    e->RecFromState->RecFlags.Include(TFlag::psProcessing);
                    stack.push_back(e->RecFromState);
                }
        }
        for (PMaskState s : seen) s->RecFlags.Exclude(TFlag::psProcessing);
    }
};

// --- Runs --------------------------------------------------------------------------------

inline int32_t KindRank(TTK kind)
{
    switch (kind) {
    case TTK::tkCaseInsensitiveCharacter:
    case TTK::tkCaseInsensitiveCharacterAlternative:
    case TTK::tkCharacter:
    case TTK::tkCharacterAlternative: return 2;
    case TTK::tkCharacterset:
    case TTK::tkNegateCharacterset: return 1;
    default: return 0;
    }
}

// Smaller is better: higher kind rank, then earlier mask position.
inline uint32_t EdgeKey(PCharacterTransition e)
{
    // -1 (an implicit star) comes before position 0.
    const auto index = static_cast<uint32_t>(std::clamp<int64_t>(int64_t(e->RecTransitionIndex) + 1, 0, 0x3FFFFFFF));
    return (static_cast<uint32_t>(2 - KindRank(e->RecTransitionKind)) << 30) | index;
}

// The target of e when it consumes Ch, else nil; Recorded is the edge that
// consumed it (the alternate wildcard when an alternative's character differs).
template <class TChar>
inline PMaskState Consume(PCharacterTransition e, TChar Ch, PCharacterTransition& Recorded)
{
    using TR = TTraits<TChar>;
    Recorded = e;
    switch (e->RecTransitionKind) {
    case TTK::tkCaseInsensitiveCharacter:
    case TTK::tkCaseInsensitiveCharacterAlternative:
    case TTK::tkCharacter:
    case TTK::tkCharacterAlternative: {
        const bool folded = e->RecTransitionKind == TTK::tkCaseInsensitiveCharacter ||
                            e->RecTransitionKind == TTK::tkCaseInsensitiveCharacterAlternative;
        TChar c = Ch;
        if (folded && c >= 'a' && c <= 'z') c = static_cast<TChar>(c - 32);
        if (c == TR::Stored(*e)) return e->RecToState;
        if (e->RecTransitionKind == TTK::tkCharacter || e->RecTransitionKind == TTK::tkCaseInsensitiveCharacter)
            return nullptr;
        Recorded = e->RecAlternateTransition;
        return Recorded ? Recorded->RecToState : nullptr;
    }
    case TTK::tkWildcard: return e->RecToState;
    case TTK::tkCharacterset:
    case TTK::tkNegateCharacterset: {
        const uint32_t code = Code(Ch);
        bool inside = false;
        for (PCharacterRangeRecord r = e->RecCharacterRangeHead; r && !inside; r = r->RecNext)
            inside = Code(TR::Low(*r)) <= code && code <= Code(TR::High(*r));
        return inside == (e->RecTransitionKind == TTK::tkCharacterset) ? e->RecToState : nullptr;
    }
    default: return nullptr;
    }
}

inline bool Consumes(TTK kind)
{
    return kind != TTK::tkFreeRide && kind != TTK::tkCheckAll && kind != TTK::tkCreateMatchAllContext;
}

// One run's lists and the rules both runners share.
class TRun {
public:
    TRun(PMaskState Start, const TMaskAllocatersRecord& A)
        : A(A), FVisits(A.RecCharacterStateVisit), FContexts(A.RecPathContext)
    {
        if (Start->RecFlags.Contains(TFlag::psDirty)) ResetRunFlags(Start, A);
        Start->RecFlags.Include(TFlag::psDirty);
    }
    // A run that ends by an exception gives its visits back.
    ~TRun()
    {
        FVisits->ReleaseList(V);
        FVisits->ReleaseList(Head);
    }

    const TMaskAllocatersRecord& A;
    TCharacterStateVisitRecordAllocater* FVisits;
    TPathContextRecordAllocater* FContexts;
    PCharacterStateVisit V = nullptr;     // the visits of the step before
    PCharacterStateVisit Head = nullptr;  // the step being built
    PCharacterStateVisit Tail = nullptr;
    uint32_t FStepVisits = 0;
    int32_t FCharIndex = 0;
    const TMaskRunLimits FLimits = MaskRunLimits();

    // The contexts registered at states in this step, by state and marks:
    // a state may hold thousands, which a walk of its list would compare
    // with every candidate.
    struct TRegistration {
        PMaskState State;
        PPathContextRecord Context;
        size_t Hash;
        bool operator==(const TRegistration& o) const noexcept
        {
            return State == o.State && Hash == o.Hash && SameContext(Context, o.Context);
        }
    };
    struct THashRegistration {
        size_t operator()(const TRegistration& r) const noexcept
        {
            return r.Hash ^ (std::hash<const void*>()(r.State) * 0x9E3779B97F4A7C15u);
        }
    };
    std::unordered_set<TRegistration, THashRegistration> FRegistered;

    bool Visited(PMaskState s, PPathContextRecord c) const
    {
        if (!s->RecFlags.Contains(TFlag::psInQueue)) return false;
        return !c || FRegistered.contains({s, c, HashContext(c)});
    }

    // Appends a visit unless the pair was reached in this step.
    PCharacterStateVisit Follow(PMaskState T, PPathContextRecord c, PPathRecord Path)
    {
        const TRegistration registration{T, c, c ? HashContext(c) : 0};
        if (T->RecFlags.Contains(TFlag::psInQueue) && (!c || FRegistered.contains(registration))) {
            DropUnused(c);
            return nullptr;
        }
        if (++FStepVisits > FLimits.StepVisits || FContexts->LiveContexts() > FLimits.LiveContexts ||
            FContexts->ExtraWords() > kMaxContextWords) {
            DropUnused(c);
            if (Path && Path->RecRefCount == 0) {
                A.RecPath->AddRef(Path);
                A.RecPath->Release(Path);
            }
            TooComplex();
        }
        T->RecFlags.Include(TFlag::psInQueue);
        if (c) {
            A.RecContextRegistration->NewToList(T->RecFirstContext, c);
            FRegistered.insert(registration);
        }
        return FVisits->New(c, Path, T, Head, Tail);
    }

    [[noreturn]] void TooComplex() const { Rtl::Raise<EMaskException>(Rtl::Format(SMaskTooComplex, {FCharIndex})); }
    static uint32_t Depth(PPathContextRecord c)
    {
        uint32_t depth = 0;
        for (; c; c = c->RecContainerContext) ++depth;
        return depth;
    }

    // A context made for a candidate that was not followed.
    void DropUnused(PPathContextRecord c)
    {
        if (c && c->RecRefCount == 0) {
            FContexts->AddRef(c);
            FContexts->Release(c);
        }
    }

    // The free rides from From and every visit appended after it.
    void Closure(PCharacterStateVisit From)
    {
        for (PCharacterStateVisit v = From; v; v = v->RecNextVisit) {
            PPathContextRecord c = v->RecPathContext;
            for (PCharacterTransition e = v->RecState->RecFirstTransition; e; e = e->RecNextStateTransition)
                switch (e->RecTransitionKind) {
                case TTK::tkFreeRide:
                    if (e->RecTransitionIndex < 0) {
                        Follow(e->RecToState, c, v->RecPath);
                    } else if (c && !FContexts->IsSet(c, static_cast<uint32_t>(e->RecTransitionIndex))) {
                        // The mark goes into a copy: v keeps its own context.
                        PPathContextRecord marked = c;
                        FContexts->AddRef(c);
                        FContexts->SetIndex(marked, e->RecTransitionIndex);
                        FContexts->Release(c);
                        Follow(e->RecToState, marked, v->RecPath);
                    }
                    break;
                case TTK::tkCheckAll:
                    if (c && c->RecIndexSetCount == e->RecPathCount)
                        Follow(e->RecToState, c->RecContainerContext, v->RecPath);
                    else if (e->RecAlternateTransition)
                        Follow(e->RecAlternateTransition->RecToState, c, v->RecPath);
                    break;
                case TTK::tkCreateMatchAllContext:
                    // A group entered again before its exit (one closed by
                    // ')' or left open) nests contexts without end.
                    if (Depth(c) >= kMaxContextDepth) TooComplex();
                    Follow(e->RecToState, FContexts->New(c), v->RecPath);
                    break;
                default: break;
                }
        }
    }

    // Ends the step: its visits become the ones to expand next.
    void EndStep()
    {
        FVisits->ReleaseList(V);
        V = Head;
        Head = Tail = nullptr;
        FVisits->ResetList(V);
        FRegistered.clear();
        FStepVisits = 0;
    }

    void Start(PMaskState S)
    {
        Closure(Follow(S, nullptr, nullptr));
        EndStep();
    }

    // R of the last step: 2 for a final state, 1 for one that can go on.
    static TMatchResult ResultOf(int r)
    {
        return r == 3 ? TMatchResult::mrMatchBounded
                      : r == 2 ? TMatchResult::mrExactMatch : TMatchResult::mrPartialMatch;
    }
    // Only edges that consume can make a longer text match: the exit test
    // of a match-all group, like a free ride, changes nothing.
    static int Contribution(PMaskState s)
    {
        if (!s->RecFirstTransition) return 2;
        for (PCharacterTransition e = s->RecFirstTransition; e; e = e->RecNextStateTransition)
            if (Consumes(e->RecTransitionKind)) return 1;
        return 0;
    }
};

// MatchMask over an automaton without match-all groups: a visit is a state
// alone, kept in two reused arrays, so a run allocates nothing once warm.
// Answers false, flags cleared, at the first edge that needs a context; the
// general runner then starts over.
template <class TChar>
bool MatchPlain(PMaskState StartState, std::basic_string_view<TChar> Text, TMatchResult& Result)
{
    thread_local std::vector<PMaskState> current, next;
    auto clearFlags = [](std::vector<PMaskState>& states) {
        for (PMaskState s : states) s->RecFlags.Exclude(TFlag::psInQueue);
    };
    // Free rides from next[From..]; false at an edge that needs a context.
    auto closure = [&](size_t From) {
        for (size_t i = From; i < next.size(); ++i)
            for (PCharacterTransition e = next[i]->RecFirstTransition; e; e = e->RecNextStateTransition) {
                const TTK kind = e->RecTransitionKind;
                if (kind == TTK::tkCheckAll || kind == TTK::tkCreateMatchAllContext ||
                    (kind == TTK::tkFreeRide && e->RecTransitionIndex >= 0))
                    return false;
                if (kind == TTK::tkFreeRide && !e->RecToState->RecFlags.Contains(TFlag::psInQueue)) {
                    e->RecToState->RecFlags.Include(TFlag::psInQueue);
                    next.push_back(e->RecToState);
                }
            }
        return true;
    };
    auto finish = [&](TMatchResult r) {
        clearFlags(next);
        Result = r;
        return true;
    };
    next.clear();
    StartState->RecFlags.Include(TFlag::psInQueue);
    next.push_back(StartState);
    if (!closure(0)) {
        clearFlags(next);
        return false;
    }
    for (TChar ch : Text) {
        if (ch == 0) break;
        clearFlags(next);
        current.swap(next);
        next.clear();
        for (PMaskState s : current)
            for (PCharacterTransition e = s->RecFirstTransition; e; e = e->RecNextStateTransition) {
                PCharacterTransition recorded;
                PMaskState t = Consume(e, ch, recorded);
                if (!t || t->RecFlags.Contains(TFlag::psInQueue)) continue;
                if (t->RecFlags.Contains(TFlag::psUnboundedWildCard)) return finish(TMatchResult::mrMatchUnbounded);
                t->RecFlags.Include(TFlag::psInQueue);
                const size_t from = next.size();
                next.push_back(t);
                if (!closure(from)) {
                    clearFlags(next);
                    return false;
                }
            }
        if (next.empty()) return finish(TMatchResult::mrNone);
    }
    int r = 0;
    for (PMaskState s : next) {
        if (s->RecFlags.Contains(TFlag::psUnboundedWildCard)) return finish(TMatchResult::mrMatchUnbounded);
        r |= TRun::Contribution(s);
    }
    return finish(TRun::ResultOf(r));
}

template <class TChar>
TMatchResult MatchMaskOf(PMaskState StartState, std::basic_string_view<TChar> Text, const TMaskAllocatersRecord& A)
{
    if (!StartState) return TMatchResult::mrNone;
    if (StartState->RecFlags.Contains(TFlag::psDirty)) ResetRunFlags(StartState, A);
    StartState->RecFlags.Include(TFlag::psDirty);
    TMatchResult plain;
    if (MatchPlain(StartState, Text, plain)) {
        StartState->RecFlags.Exclude(TFlag::psDirty);
        return plain;
    }
    StartState->RecFlags.Exclude(TFlag::psDirty);
    TRun run(StartState, A);
    run.Start(StartState);
    for (TChar ch : Text) {
        if (ch == 0) break;
        for (PCharacterStateVisit v = run.V; v; v = v->RecNextVisit)
            for (PCharacterTransition e = v->RecState->RecFirstTransition; e; e = e->RecNextStateTransition) {
                PCharacterTransition recorded;
                PMaskState t = Consume(e, ch, recorded);
                if (!t) continue;
                if (t->RecFlags.Contains(TFlag::psUnboundedWildCard)) {
                    StartState->RecFlags.Exclude(TFlag::psDirty);
                    return TMatchResult::mrMatchUnbounded;
                }
                if (PCharacterStateVisit n = run.Follow(t, v->RecPathContext, nullptr)) run.Closure(n);
            }
        ++run.FCharIndex;
        run.EndStep();
        if (!run.V) {
            StartState->RecFlags.Exclude(TFlag::psDirty);
            return TMatchResult::mrNone;
        }
    }
    int r = 0;
    for (PCharacterStateVisit v = run.V; v; v = v->RecNextVisit) {
        if (v->RecState->RecFlags.Contains(TFlag::psUnboundedWildCard)) {
            StartState->RecFlags.Exclude(TFlag::psDirty);
            return TMatchResult::mrMatchUnbounded;
        }
        r |= TRun::Contribution(v->RecState);
    }
    StartState->RecFlags.Exclude(TFlag::psDirty);
    return TRun::ResultOf(r);
}

template <class TChar>
TMatchResult MatchMaskPathsOf(PMaskState StartState, typename TTraits<TChar>::TProvider& CharacterProvider,
                              PCharacterStateVisit& FinalVisits, const TMaskAllocatersRecord& A)
{
    FinalVisits = nullptr;
    if (!StartState) return TMatchResult::mrNone;
    TRun run(StartState, A);
    run.Start(StartState);

    struct TCandidate {
        uint32_t ParentRank;
        uint32_t Key;
        uint32_t Order;   // the place it was found at: equal keys keep it
        PCharacterStateVisit Visit;
        PCharacterTransition Recorded;
        PMaskState Target;
    };
    // Kept per thread, and sorted in place, so that a warm run allocates
    // nothing. A run waits for no one, so no other run shares it meanwhile.
    thread_local std::vector<TCandidate> candidates;
    // A huge step gives its room back at the end of the run.
    struct TTrim {
        ~TTrim()
        {
            if (candidates.capacity() > 4096) std::vector<TCandidate>().swap(candidates);
        }
    } trim;
    const TChar* buffer = nullptr;
    int32_t index = 0, count = 0;
    bool more = CharacterProvider.GetFirstBuffer(buffer, index, count);
    for (;;) {
        for (int32_t j = 0; j < count; ++j) {
            const TChar ch = buffer[j];
            run.FCharIndex = index + j;
            candidates.clear();
            for (PCharacterStateVisit v = run.V; v; v = v->RecNextVisit)
                for (PCharacterTransition e = v->RecState->RecFirstTransition; e; e = e->RecNextStateTransition) {
                    PCharacterTransition recorded;
                    if (PMaskState t = Consume(e, ch, recorded))
                        candidates.push_back({v->RecPath ? v->RecPath->RecRank : 0, EdgeKey(recorded),
                                              static_cast<uint32_t>(candidates.size()), v, recorded, t});
                }
            std::sort(candidates.begin(), candidates.end(), [](const TCandidate& a, const TCandidate& b) {
                if (a.ParentRank != b.ParentRank) return a.ParentRank < b.ParentRank;
                return a.Key != b.Key ? a.Key < b.Key : a.Order < b.Order;
            });
            uint32_t rank = 0;
            for (size_t k = 0; k < candidates.size(); ++k) {
                const TCandidate& c = candidates[k];
                if (k > 0 && (c.ParentRank != candidates[k - 1].ParentRank || c.Key != candidates[k - 1].Key)) ++rank;
                if (run.Visited(c.Target, c.Visit->RecPathContext)) continue;
                PPathRecord path = A.RecPath->New(ch, run.FCharIndex, c.Recorded, c.Visit->RecPath);
                path->RecRank = rank;
                PCharacterStateVisit n = run.Follow(c.Target, c.Visit->RecPathContext, path);
                run.Closure(n);
            }
            run.EndStep();
            if (!run.V) {
                StartState->RecFlags.Exclude(TFlag::psDirty);
                return TMatchResult::mrNone;
            }
        }
        if (!more) break;
        more = CharacterProvider.GetNextBuffer(buffer, index, count);
    }

    int r = 0;
    bool unbounded = false;
    PCharacterStateVisit keep = nullptr;
    while (PCharacterStateVisit v = run.V) {
        run.V = v->RecNextVisit;
        PMaskState s = v->RecState;
        r |= TRun::Contribution(s);
        const bool isUnbounded = s->RecFlags.Contains(TFlag::psUnboundedWildCard);
        if (isUnbounded || !s->RecFirstTransition) {
            unbounded = unbounded || isUnbounded;
            v->RecNextVisit = keep;
            keep = v;
        } else {
            A.RecCharacterStateVisit->ReleaseVisit(v);
        }
    }
    StartState->RecFlags.Exclude(TFlag::psDirty);
    const TMatchResult result = unbounded ? TMatchResult::mrMatchUnbounded : TRun::ResultOf(r);
    if (result > TMatchResult::mrPartialMatch)
        FinalVisits = keep;
    else
        A.RecCharacterStateVisit->ReleaseList(keep);
    return result;
}

}  // namespace Masks::Core
