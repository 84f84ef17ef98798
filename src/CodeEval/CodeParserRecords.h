// The records of the code parser and their pooled allocaters: states and
// transitions of the grammar network, input character events, path nodes of
// the search over partial parses, grammar contexts, queue entries, the code
// elements of the resulting parse tree and the reserved-word trie. Paths and
// elements are reference counted and released by loops over work lists, so a
// path or tree of any depth is freed without recursion. Freed records go to
// each allocater's own pool and are reused by the next parse; the elements of
// a result that is compiled and freed at once come from an arena dropped whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CodeEval/CodeParserTypes.h"
#include "Rtl/Object.h"
#include "Utils/RecordAllocationUtils.h"
#include "Utils/VarRecUtils.h"

namespace Utils {
class TSingleLinkedListMergeSorter;
}

namespace CodeEval {

struct TParseState;
struct TTransition;
struct TGuardData;
struct TPath;
struct TGrammarContext;
struct TQueuedStateRecord;
struct TCodeElement;
struct TConsolidatedRecordLinkRecord;
struct TConsolidatedBoxedValueConstRecord;
struct TConsolidatedIdentifierRecord;
struct TConsolidatedTypedIdentifierElementRecord;
struct TParsedExpression;
struct TReservedwordCharLinkRecord;
class TEventHandler;

using PParseState = TParseState*;
using PTransition = TTransition*;
using PGuardData = TGuardData*;
using PPath = TPath*;
using PGrammarContext = TGrammarContext*;
using PQueuedStateRecord = TQueuedStateRecord*;
using PCodeElement = TCodeElement*;
using PConsolidatedRecordLinkRecord = TConsolidatedRecordLinkRecord*;
using PConsolidatedBoxedValueConstRecord = TConsolidatedBoxedValueConstRecord*;
using PConsolidatedIdentifierRecord = TConsolidatedIdentifierRecord*;
using PTypedIdentifierElementRecord = TConsolidatedTypedIdentifierElementRecord*;
using PParsedExpression = TParsedExpression*;
using PReservedwordCharLinkRecord = TReservedwordCharLinkRecord*;

// A grammar event: called for one taken transition while a reduction replays
// a path. Result arrives as prSuccess; any other value fails the reduction.
// A trivially copyable delegate (object + thunk), as it sits in pooled records.
using TTransitionHandlerProc = void (*)(Rtl::TObject* Self, PPath Path, PTransition Transition, TParseResult& Result);
// The same event for a run of characters at once (see TPath), where the
// handler offers one: Chars holds them in order.
using TRunHandlerProc = void (*)(Rtl::TObject* Self, PPath Path, PTransition Transition, const Rtl::Char* Chars,
                                 int32_t Count, TParseResult& Result);
struct TTransitionHandlerEvent {
    Rtl::TObject* Object;
    TTransitionHandlerProc Proc;
    TRunHandlerProc RunProc;          // nil: the run is replayed one character at a time

    explicit operator bool() const noexcept { return Proc != nullptr; }
    void operator()(PPath Path, PTransition Transition, TParseResult& Result) const { Proc(Object, Path, Transition, Result); }
};

namespace detail {
template <class M>
struct MemberOf;
template <class C>
struct MemberOf<void (C::*)(PPath, PTransition, TParseResult&)> {
    using Class = C;
};
template <class C>
struct MemberOf<void (C::*)(PPath, PTransition, const Rtl::Char*, int32_t, TParseResult&)> {
    using Class = C;
};
template <auto Method>
void EventThunk(Rtl::TObject* Self, PPath Path, PTransition Transition, TParseResult& Result)
{
    using C = typename MemberOf<decltype(Method)>::Class;
    (static_cast<C*>(Self)->*Method)(Path, Transition, Result);
}
template <auto Method>
void RunEventThunk(Rtl::TObject* Self, PPath Path, PTransition Transition, const Rtl::Char* Chars, int32_t Count,
                   TParseResult& Result)
{
    using C = typename MemberOf<decltype(Method)>::Class;
    (static_cast<C*>(Self)->*Method)(Path, Transition, Chars, Count, Result);
}
}  // namespace detail

// The thunk of a handler method; the object is supplied where the event is bound.
template <auto Method>
inline constexpr TTransitionHandlerProc EventProc = &detail::EventThunk<Method>;
template <auto Method>
inline constexpr TRunHandlerProc RunEventProc = &detail::RunEventThunk<Method>;

// A character event is the index of its character in the text (as the
// character provider counts); the parser knows the character at each index
// and where the text ends, so an event needs no record of its own.
using TCharacterEvent = int32_t;
inline constexpr TCharacterEvent NoCharacterEvent = INT32_MIN;

// One outgoing transition as the parse engine reads it: a flat copy kept in
// an array per state, with the character bounds already case-folded.
// What a grammar's occurrence can begin with: the folded one-byte codes its
// first consumed character may have, whether it may consume a wider one or
// act at the end of the text, and whether it may match nothing. An entry
// whose character it cannot begin with dies at once, and is not made.
struct TFirstCharacters {
    uint64_t RecChars[4];
    bool RecWide;
    bool RecAtEof;
    bool RecMatchesEmpty;

    bool Excludes(Rtl::Char Folded, bool Eof) const noexcept
    {
        if (RecMatchesEmpty) return false;
        if (Eof) return !RecAtEof;
        if (Folded > 0xFF) return !RecWide;
        return !(RecChars[Folded >> 6] >> (Folded & 63) & 1);
    }
};

struct TStateStep {
    PTransition RecTransition;
    PParseState RecToState;           // the transition's target
    // Into a grammar's entry state: what the grammar can begin with.
    const TFirstCharacters* RecFirst;
    Rtl::Char RecLow;                 // folded; a single character has Low = High
    Rtl::Char RecHigh;                // folded
    TGuardKind RecGuardKind;          // a range is read as gkWideCharacter
    bool RecConsumeCharacter;
};
using PStateStep = const TStateStep*;

// The fields a parse reads of every evaluated state come first, within 16 bytes.
struct TParseState {
    TStateKind RecStateKind;
    TGrammarKind RecGrammar;          // entry and exit states only
    bool RecFailAtomair;
    // An intermediate state whose character steps are ranges that do not
    // overlap, then alternatives: a character takes one range or the alternatives.
    bool RecDeterministic;
    // The transitions a character event may take, then those the end of the
    // text may take, in creation order; made by the parser from the list below.
    uint16_t RecCharStepCount;
    uint16_t RecEofStepCount;
    PStateStep RecSteps;
    TEventHandler* RecEventHandler;   // entry and exit states only
    PTransition RecFirstIncommingTransition;   // newest first
    PTransition RecFirstTransition;            // creation order
    PTransition RecLastTransition;
    uint32_t RecNumber;                        // place in the parser's list of states
    // Entry states: the open occurrences of the parse under way that began
    // here, the latest first character first.
    PGrammarContext RecOccurrences;
};

struct TTransition {
    PParseState RecFromState;
    PParseState RecToState;
    TGuardKind RecGuardKind;
    TTransitionKind RecTransitionKind;
    bool RecConsumeCharacter;
    Rtl::Char RecWideCharacter;       // the character, or the low end of a range
    Rtl::Char RecWideCharacterHigh;   // high end of a range (inclusive)
    PTransition RecConsolidatedTransition;   // on an enter transition
    PTransition RecExitTransition;           // on an enter transition; never linked
    union {
        PGuardData RecGuardData;      // on an enter transition, or nil
        intptr_t RecEndedWord;        // on the word-ending transition of a reserved-word network
    };
    TTransitionHandlerEvent RecHandleTransitionEvent;
    PTransition RecNextStateTransition;
    PTransition RecNextIncommingStateTransition;
};

struct TGuardData {
    TReservedWordKinds RecAcceptableReservedWords;
};

struct TPath {
    PPath RecPrev;
    PPath RecNext;                    // forward link during replay; pool link
    PTransition RecTransition;
    PCodeElement RecConsolidatedElement;     // one reference
    // A self-loop taken again and again stays one node: the number of the
    // run's earlier characters, which the parser reads from the text again;
    // RecChar and RecCharIndex are its last. A node that extends it stands
    // for the characters before its own RecCharIndex only. While the run is
    // replayed one character at a time, RecChar is the character at hand.
    int32_t RecRunLength;
    int32_t RecRefCount;
    // Extending nodes still alive, and queue entries of the node that have
    // not retired: the node has died when this reaches 0.
    int32_t RecActiveChildCount;
    int32_t RecCharIndex;
    Rtl::Char RecChar;
};

struct TGrammarContext {
    PGrammarContext RecParentContext;
    PTransition RecExitTransition;
    TEventHandler* RecEventHandler;
    bool RecFailAtomair;
    TGrammarKind RecGrammar;
    PPath RecPathHead;                // no reference
    PPath RecPathTail;                // one reference
    TCharacterEvent RecSucceedingEvent;   // NoCharacterEvent when none
    // The parser's list of open contexts, so that an aborted parse finds them all.
    PGrammarContext RecOpenPrev;
    PGrammarContext RecOpenNext;
    // Where the occurrence began: paths that enter the same grammar at the
    // same character under the same guard wait for its result instead of
    // running it again (RecWaiters: their heads and contexts, in arrival order).
    PParseState RecEntryState;
    PGuardData RecGuardData;
    int32_t RecEntryCharIndex;
    PGrammarContext RecShareNext;     // the entry state's occurrences, latest first character first
    PGrammarContext RecSharePrev;
    PQueuedStateRecord RecWaitersHead;
    PQueuedStateRecord RecWaitersTail;
    // A closed occurrence has died and been reduced; it is kept while paths
    // may still enter its grammar where it began, so that they resume at
    // once with its element (one reference; nil when nothing matched) at
    // RecSucceedingEvent.
    bool RecClosed;
    PCodeElement RecResult;
};

struct TQueuedStateRecord {
    TCharacterEvent RecActiveCharacterEvent;
    PPath RecPath;                    // one reference
    PParseState RecState;
    PGrammarContext RecGrammarContext;
    PQueuedStateRecord RecNext;
};

struct TCodeElement {
    int32_t RecRefCount;
    PCodeElement RecNext;             // pool and release work lists; not a sibling link
    PCodeElement RecParent;           // never set by the parser
    PConsolidatedRecordLinkRecord RecChildLinks;
    TElementType RecType;
    // Made in the arena (see TCodeElementRecordAllocater), with its links
    // and variant record: never pooled, dropped with the arena.
    bool RecInArena;
    union {
        PConsolidatedBoxedValueConstRecord RecBoxedValueConst;   // etBoxedValueConst (owned)
        PConsolidatedIdentifierRecord RecIdentifier;             // etIdentifier (owned)
        PTypedIdentifierElementRecord RecTypedIdentifierElement; // etTypedIdentifier (owned)
        TOperatorType RecOperator;                               // etOperator
        TReservedWordKind RecReservedWord;                       // etReservedWord
    };
};

struct TConsolidatedRecordLinkRecord {
    PConsolidatedRecordLinkRecord RecNext;
    PCodeElement RecItem;             // one reference
};

struct TConsolidatedBoxedValueConstRecord {
    Utils::TBoxedValue RecVarData;    // owned
    TWrittenCurrency RecWritten;      // a number written with a fraction or an exponent
};

struct TConsolidatedIdentifierRecord {
    Utils::TUnicodeStrRec* RecIdentifier;   // one reference; nil is the empty string
};

struct TConsolidatedTypedIdentifierElementRecord {
    PCodeElement RecInstance;         // one reference, or nil
    TIdentifierInfoHandle RecIdentifierInfoHandle;
    PCodeElement RecParameters;       // one reference, or nil
};

struct TParsedExpression {
    TParseResult RecParseResult;
    bool RecInArena;                  // its elements are the arena's: freeing it drops the arena
    int32_t RecResultCount;
    PPath RecBestMatchingPathTail;    // one reference
    PParseState RecEnterState;
    PParseState RecExitState;
    TParseOptions RecOptions;
    PCodeElement RecCodeElement;      // one reference
    // Where a failed parse stopped, 1-based, for a caller that looks it up; 0 when not known.
    int32_t RecStopLine;
    int32_t RecStopColumn;
};

struct TReservedwordCharLinkRecord {
    Rtl::Char RecChar;                // lower case
    TReservedWordKinds RecReservedWords;       // words passing through this node
    TReservedWordKinds RecReservedWordsFinal;  // words ending here
    PReservedwordCharLinkRecord RecNext;       // next sibling, ascending
    PReservedwordCharLinkRecord RecFirst;      // first child
};

// Text of an identifier element.
inline const Rtl::UnicodeString& ElementIdentifier(const TCodeElement& e) noexcept
{
    return Utils::TUnicodeStrRec::Get(e.RecIdentifier->RecIdentifier);
}

// ---- allocaters --------------------------------------------------------------------

using Utils::TRecordAlignment;

// Records of type T handed out in order from chunks of 4 KB and dropped all
// at once; the first chunks stay for the next round, so that a round
// allocates nothing once the parser has warmed up. Under the address
// sanitizer a dropped record cannot be read.
namespace detail {
void PoisonArenaMemory(void* Memory, size_t Bytes, bool Poison) noexcept;
}

template <class T>
class TRecordArena {
public:
    TRecordArena() noexcept = default;
    ~TRecordArena()
    {
        for (auto& chunk : FChunks) detail::PoisonArenaMemory(chunk.get(), sizeof(TChunk), false);
    }
    TRecordArena(const TRecordArena&) = delete;
    TRecordArena& operator=(const TRecordArena&) = delete;

    // A zero-filled record.
    T* New()
    {
        if (FNext == FEnd) [[unlikely]]
            NextChunk();
        T* r = FNext++;
#if defined(__SANITIZE_ADDRESS__)
        detail::PoisonArenaMemory(r, sizeof(T), false);
#endif
        std::memset(static_cast<void*>(r), 0, sizeof(T));
        ++FCount;
        return r;
    }
    // The records handed out since the last Reset.
    uint32_t Count() const noexcept { return FCount; }
    template <class F>
    void ForEach(F&& Visit) const
    {
        uint32_t left = FCount;
        for (size_t c = 0; left > 0; ++c) {
            const uint32_t n = left < ChunkRecords ? left : uint32_t(ChunkRecords);
            for (uint32_t i = 0; i < n; ++i) Visit(FChunks[c]->Records[i]);
            left -= n;
        }
    }
    void Reset() noexcept
    {
        // A large text does not keep its chunks.
        for (size_t c = KeptChunks; c < FChunks.size(); ++c)
            detail::PoisonArenaMemory(FChunks[c].get(), sizeof(TChunk), false);
        if (FChunks.size() > KeptChunks) FChunks.resize(KeptChunks);
        for (auto& chunk : FChunks) detail::PoisonArenaMemory(chunk.get(), sizeof(TChunk), true);
        FChunk = 0;
        FNext = FEnd = FChunks.empty() ? nullptr : FChunks[0]->Records;
        if (FEnd) FEnd += ChunkRecords;
        FCount = 0;
    }

private:
    static constexpr size_t ChunkRecords = 4096 / sizeof(T);
    static constexpr size_t KeptChunks = 4;
    struct TChunk {
        T Records[ChunkRecords];
    };
    [[gnu::noinline]] void NextChunk()
    {
        if (FEnd) ++FChunk;   // the current chunk is full
        if (FChunk == FChunks.size()) {
            FChunks.push_back(std::make_unique_for_overwrite<TChunk>());
            detail::PoisonArenaMemory(FChunks.back().get(), sizeof(TChunk), true);
        }
        FNext = FChunks[FChunk]->Records;
        FEnd = FNext + ChunkRecords;
    }

    std::vector<std::unique_ptr<TChunk>> FChunks;
    size_t FChunk = 0;        // the chunk records come from
    T* FNext = nullptr;
    T* FEnd = nullptr;
    uint32_t FCount = 0;
};

// Base of the parser's allocaters: a record allocater under plGlobal whose
// InitializeData zero-fills.
class TZeroFillRecordAllocater : public Utils::TRecordAllocater {
    RTL_CLASS(TZeroFillRecordAllocater, Utils::TRecordAllocater)
public:
    TZeroFillRecordAllocater(uint32_t RecordSize, uint32_t MaxPageSize, TRecordAlignment RecordAlignment);

protected:
    void InitializeData(void* Data) override;
};

class TCodeElementRecordAllocater;

class TPathRecordAllocater : public TZeroFillRecordAllocater {
    RTL_CLASS(TPathRecordAllocater, TZeroFillRecordAllocater)
public:
    TPathRecordAllocater(TCodeElementRecordAllocater* ConsolidatedElementRecordAllocater, uint32_t MaxPageSize,
                         TRecordAlignment RecordAlignment);
    ~TPathRecordAllocater() override;

    PPath New()
    {
        if (PPath r = FPoolData) {
            FPoolData = r->RecNext;
            r->RecNext = nullptr;
            return r;
        }
        return static_cast<PPath>(TRecordAllocater::New());
    }
    // A node extending Path (nil: a root node); Path gains a reference and an active child.
    PPath ExtendPath(PPath Path, PTransition Transition, int32_t CharIndex, Rtl::Char Char)
    {
        PPath r = New();
        r->RecPrev = Path;
        r->RecTransition = Transition;
        r->RecCharIndex = CharIndex;
        r->RecChar = Char;
        if (Path) {
            ++Path->RecRefCount;
            ++Path->RecActiveChildCount;
        }
        return r;
    }
    // Nil does nothing; otherwise drops one reference and releases at 0.
    void ReleaseRefChk(PPath Item) noexcept
    {
        if (Item && --Item->RecRefCount == 0) Release(Item);
    }
    // Releases a node whose count reached 0 and everything that dies with it.
    void Release(PPath Item) noexcept;
    void PurgePool() noexcept;
    // The node's run grows by the next character, which becomes its last.
    static void ExtendRun(PPath Path, int32_t CharIndex, Rtl::Char Char) noexcept
    {
        ++Path->RecRunLength;
        Path->RecChar = Char;
        Path->RecCharIndex = CharIndex;
    }

private:
    TCodeElementRecordAllocater* FConsolidatedElementRecordAllocater;
    PPath FPoolData = nullptr;
};

class TGrammarContextAllocater : public TZeroFillRecordAllocater {
    RTL_CLASS(TGrammarContextAllocater, TZeroFillRecordAllocater)
public:
    TGrammarContextAllocater(TPathRecordAllocater* PathRecordAllocater, uint32_t MaxPageSize,
                             TRecordAlignment RecordAlignment);
    // A zero-filled record.
    PGrammarContext New()
    {
        if (PGrammarContext r = FPoolData) {
            FPoolData = r->RecOpenNext;
            r->RecOpenNext = nullptr;
            return r;
        }
        return static_cast<PGrammarContext>(TRecordAllocater::New());
    }
    // Drops the context's tail reference and pools the record.
    void ReleaseContext(PGrammarContext Context) noexcept;

private:
    TPathRecordAllocater* FPathRecordAllocater;
    PGrammarContext FPoolData = nullptr;   // zero-filled records, chained by RecOpenNext
};

class TQueuedStateRecordAllocater : public TZeroFillRecordAllocater {
    RTL_CLASS(TQueuedStateRecordAllocater, TZeroFillRecordAllocater)
public:
    TQueuedStateRecordAllocater(TPathRecordAllocater* PathAllocater, uint32_t MaxPageSize,
                                TRecordAlignment RecordAlignment);
    ~TQueuedStateRecordAllocater() override;

    PQueuedStateRecord New(PPath Path, PParseState State, PGrammarContext GrammarContext,
                           TCharacterEvent ActiveCharacterEvent, PQueuedStateRecord Next)
    {
        PQueuedStateRecord r = FPoolData;
        if (r)
            FPoolData = r->RecNext;
        else
            r = static_cast<PQueuedStateRecord>(TRecordAllocater::New());
        r->RecPath = Path;
        r->RecState = State;
        r->RecGrammarContext = GrammarContext;
        r->RecActiveCharacterEvent = ActiveCharacterEvent;
        r->RecNext = Next;
        // The entry holds its node alive until it retires (see TPath).
        if (Path) {
            ++Path->RecRefCount;
            ++Path->RecActiveChildCount;
        }
        return r;
    }
    PQueuedStateRecord New(PPath Path, PParseState State, PGrammarContext GrammarContext,
                           TCharacterEvent ActiveCharacterEvent, PQueuedStateRecord& QueueHead,
                           PQueuedStateRecord& QueueTail)
    {
        PQueuedStateRecord r = New(Path, State, GrammarContext, ActiveCharacterEvent, nullptr);
        if (QueueTail)
            QueueTail->RecNext = r;
        else
            QueueHead = r;
        QueueTail = r;
        return r;
    }
    // Drops the entry's path reference and pools it.
    void Release(PQueuedStateRecord Item) noexcept
    {
        PPath path = Item->RecPath;
        Item->RecPath = nullptr;
        FPathAllocater->ReleaseRefChk(path);
        Item->RecNext = FPoolData;
        FPoolData = Item;
    }

private:
    TPathRecordAllocater* FPathAllocater;
    PQueuedStateRecord FPoolData = nullptr;
};

class TGuardDataRecordAllocater : public TZeroFillRecordAllocater {
    RTL_CLASS(TGuardDataRecordAllocater, TZeroFillRecordAllocater)
public:
    TGuardDataRecordAllocater(uint32_t MaxPageSize, TRecordAlignment RecordAlignment);
    PGuardData New() { return static_cast<PGuardData>(TRecordAllocater::New()); }
};

class TTypedIdentifierElementRecordAllocater : public TZeroFillRecordAllocater {
    RTL_CLASS(TTypedIdentifierElementRecordAllocater, TZeroFillRecordAllocater)
public:
    TTypedIdentifierElementRecordAllocater(uint32_t MaxPageSize, TRecordAlignment RecordAlignment);
    PTypedIdentifierElementRecord New() { return static_cast<PTypedIdentifierElementRecord>(TRecordAllocater::New()); }
};

class TConsolidatedBoxedValueConstRecordAllocater : public TZeroFillRecordAllocater {
    RTL_CLASS(TConsolidatedBoxedValueConstRecordAllocater, TZeroFillRecordAllocater)
public:
    TConsolidatedBoxedValueConstRecordAllocater(uint32_t MaxPageSize, TRecordAlignment RecordAlignment);
    ~TConsolidatedBoxedValueConstRecordAllocater() override;
    PConsolidatedBoxedValueConstRecord New() { return static_cast<PConsolidatedBoxedValueConstRecord>(TRecordAllocater::New()); }

protected:
    void FinalizeData(void* Data, bool Clearing) override;
};

class TConsolidatedIdentifierRecordAllocater : public TZeroFillRecordAllocater {
    RTL_CLASS(TConsolidatedIdentifierRecordAllocater, TZeroFillRecordAllocater)
public:
    TConsolidatedIdentifierRecordAllocater(uint32_t MaxPageSize, TRecordAlignment RecordAlignment);
    ~TConsolidatedIdentifierRecordAllocater() override;
    PConsolidatedIdentifierRecord New() { return static_cast<PConsolidatedIdentifierRecord>(TRecordAllocater::New()); }

protected:
    void FinalizeData(void* Data, bool Clearing) override;
};

class TConsolidatedRecordLinkRecordAllocater : public TZeroFillRecordAllocater {
    RTL_CLASS(TConsolidatedRecordLinkRecordAllocater, TZeroFillRecordAllocater)
public:
    TConsolidatedRecordLinkRecordAllocater(uint32_t MaxPageSize, TRecordAlignment RecordAlignment);
    ~TConsolidatedRecordLinkRecordAllocater() override;
    PConsolidatedRecordLinkRecord New();
    void Release(PConsolidatedRecordLinkRecord Item) noexcept
    {
        Item->RecItem = nullptr;
        Item->RecNext = FPoolData;
        FPoolData = Item;
    }

private:
    PConsolidatedRecordLinkRecord FPoolData = nullptr;
};

// The code elements, their links and variant records. A parse whose result
// is compiled and freed at once (the usual way) takes them from an arena
// instead of the pools: while BeginArena's parse runs, New and Link take
// arena records, and releasing an arena element does nothing; the records
// are dropped together, what constants and identifiers own released, when
// the result that holds the arena is freed. Only one result holds the arena
// at a time; the parses made meanwhile use the pools.
class TCodeElementRecordAllocater : public TZeroFillRecordAllocater {
    RTL_CLASS(TCodeElementRecordAllocater, TZeroFillRecordAllocater)
public:
    TCodeElementRecordAllocater(uint32_t MaxPageSize, TRecordAlignment RecordAlignment);
    ~TCodeElementRecordAllocater() override;

    // A parse starts in the arena, unless a result holds it: False then.
    bool BeginArena() noexcept
    {
        if (FArenaHeld) return false;
        FArenaHeld = FArenaOn = true;
        return true;
    }
    // The parse has ended: with Kept, its result holds the arena until
    // DropArena; without, its records go at once.
    void EndArena(bool Kept) noexcept
    {
        FArenaOn = false;
        if (!Kept) DropArena();
    }
    void DropArena() noexcept;
    // Elements made in the arena and not yet dropped; for leak checks.
    uint32_t ArenaElements() const noexcept { return FElementArena.Count(); }

    // A node with count 0; the constant, identifier and typed-identifier
    // kinds get a fresh zero-filled variant record.
    PCodeElement New(TElementType ElementType, PConsolidatedRecordLinkRecord ChildLinks);
    PCodeElement NewTypedIdentiferElement(TElementType ElementType, PCodeElement Instance,
                                          TIdentifierInfoHandle IdentifierInfoHandle, PCodeElement Parameters);
    // Appends a link to ConsolidatedElement to the list Head..Tail; the element gains a reference.
    void Link(PCodeElement ConsolidatedElement, PConsolidatedRecordLinkRecord& Head, PConsolidatedRecordLinkRecord& Tail);
    // Pools one link and hands its reference on to the caller.
    PCodeElement Unlink(PConsolidatedRecordLinkRecord Link) noexcept;
    // Drops every link's reference, releasing elements that reach 0, and pools the links.
    void ReleaseLinks(PConsolidatedRecordLinkRecord Head) noexcept;
    // Releases an element whose count reached 0 and everything that dies with it.
    void ReleaseElements(PCodeElement Element) noexcept;
    // Drops one reference; releases at 0. Nil does nothing.
    void ReleaseRefChk(PCodeElement Element) noexcept
    {
        if (Element && --Element->RecRefCount == 0) ReleaseElements(Element);
    }

protected:
    void FinalizeData(void* Data, bool Clearing) override;

private:
    void ReturnVariant(PCodeElement Element) noexcept;

    bool FArenaOn = false;     // the parse under way takes arena records
    bool FArenaHeld = false;   // a parse or its result holds the arena
    TRecordArena<TCodeElement> FElementArena;
    TRecordArena<TConsolidatedRecordLinkRecord> FLinkArena;
    TRecordArena<TConsolidatedIdentifierRecord> FIdentifierArena;
    TRecordArena<TConsolidatedBoxedValueConstRecord> FConstArena;
    TRecordArena<TConsolidatedTypedIdentifierElementRecord> FTypedIdentifierArena;

    std::unique_ptr<TConsolidatedIdentifierRecordAllocater> FConsolidatedIdentifierRecordAllocater;
    std::unique_ptr<TConsolidatedBoxedValueConstRecordAllocater> FConsolidatedBoxedValueConstRecordAllocater;
    std::unique_ptr<TTypedIdentifierElementRecordAllocater> FConsolidatedObjectElementRecordAllocater;
    std::unique_ptr<TConsolidatedRecordLinkRecordAllocater> FLinker;
    PCodeElement FPoolData = nullptr;
};

class TParsedExpressionRecordAllocater : public TZeroFillRecordAllocater {
    RTL_CLASS(TParsedExpressionRecordAllocater, TZeroFillRecordAllocater)
public:
    TParsedExpressionRecordAllocater(uint32_t MaxPageSize, TRecordAlignment RecordAlignment);
    PParsedExpression New() { return static_cast<PParsedExpression>(TRecordAllocater::New()); }
};

class TParseStateRecordAllocater : public TZeroFillRecordAllocater {
    RTL_CLASS(TParseStateRecordAllocater, TZeroFillRecordAllocater)
public:
    TParseStateRecordAllocater(uint32_t MaxPageSize, TRecordAlignment RecordAlignment);
    PParseState New() { return static_cast<PParseState>(TRecordAllocater::New()); }
};

class TTransitionRecordAllocater : public TZeroFillRecordAllocater {
    RTL_CLASS(TTransitionRecordAllocater, TZeroFillRecordAllocater)
public:
    TTransitionRecordAllocater(uint32_t MaxPageSize, TRecordAlignment RecordAlignment);
    PTransition New() { return static_cast<PTransition>(TRecordAllocater::New()); }
};

// Builds the trie of the reserved words: sibling lists ascend by character
// code; each node lists the words passing through it and those ending at it.
class TReservedwordCharLinkProcessor : public TZeroFillRecordAllocater {
    RTL_CLASS(TReservedwordCharLinkProcessor, TZeroFillRecordAllocater)
public:
    TReservedwordCharLinkProcessor(uint32_t MaxPageSize, TRecordAlignment RecordAlignment);
    ~TReservedwordCharLinkProcessor() override;

    void Process();
    PReservedwordCharLinkRecord Head() const noexcept { return FReservedwordCharLinkRecordHead; }

    // Order of two chains: first differing character, then the shorter first.
    static int32_t CompareChains(const void* A, const void* B);

private:
    PReservedwordCharLinkRecord MergeSiblings(PReservedwordCharLinkRecord Head);

    PReservedwordCharLinkRecord FReservedwordCharLinkRecordHead = nullptr;
    std::unique_ptr<Utils::TSingleLinkedListMergeSorter> FSingleLinkedListMergeSorter;
};

}  // namespace CodeEval
