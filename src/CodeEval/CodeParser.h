// TCodeParser turns expression and statement text into a tree of code
// elements. Each grammar kind owns a small network of states and transitions,
// built from the production tables the first time a parse needs the kind
// (with the kinds it reaches), so that texts the direct reader takes never
// build one; a parse follows every path through
// the network in lockstep, one character per step. When all paths inside one
// occurrence of a grammar have died, its longest match is replayed through
// the kind's event handler, which builds one code element, and the enclosing
// path resumes right after the match. Nothing recurses on the input: the
// search, the reductions and the releases are loops over pooled records.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "CodeEval/CodeParserRecords.h"
#include "CodeEval/CodeParserTokenHandlers.h"
#include "CodeEval/ExpressionInterfaces.h"
#include "Rtl/Interfaces.h"
#include "Utils/StringUtils.h"

namespace CodeEval {

class TCodeParser;

// Reserved words that a position accepts as identifiers: D where a name is
// declared, DS where a type or value is named.
inline constexpr TReservedWordKinds GuardSetD = {
    rwAbstract, rwAt, rwCdecl, rwDefault, rwDynamic, rwExternal, rwForward, rwHigh, rwIndex, rwLow,
    rwMessage, rwName, rwNil, rwOn, rwOut, rwOverload, rwOverride, rwPascal, rwPrivate, rwProtected,
    rwPublic, rwPublished, rwRead, rwRegister, rwReintroduce, rwSafecall, rwStdcall, rwVirtual, rwWrite};
inline constexpr TReservedWordKinds GuardSetDS = GuardSetD | TReservedWordKinds{rwString};

using TGrammarCreateTransitionsEvent = void (TCodeParser::*)(TGrammarKind GrammarKind, PParseState FromState,
                                                             PParseState ToState, TEventHandler* Handler);

struct TStatesRecord {
    PParseState RecFromState;
    PParseState RecToState;
};

struct TGrammarInfoRecord {
    TStatesRecord RecInternalStates;
    TStatesRecord RecPublicStates[2];   // [0] no surrounding white space, [1] with it
    PParseState RecPublicBeforeEofState;
    PParseState RecPublicBeforeWSEofState;
    PParseState RecPublicWSAfterWhiteSpaceState;
    PParseState RecPublicWSAfterGrammarState;
    TGrammarCreateTransitionsEvent RecCreateEvent;
    TEventHandler* RecEventHandler;
    bool RecFailAtomair;
};

struct TStateQueueRecord;
using PStateQueueRecord = TStateQueueRecord*;
struct TStateQueueRecord {
    PQueuedStateRecord RecHead;
    PQueuedStateRecord RecTail;
    PStateQueueRecord RecSwitch;
};

// Not counted (_AddRef and _Release answer -1): freed by its owner. A parser
// serves one parse at a time; ParseCode is not re-entrant.
class TCodeParser : public Rtl::TNoRefCountObject {
    RTL_CLASS_MAKE(TCodeParser, Rtl::TNoRefCountObject, Rtl::TCtor<>)
public:
    explicit TCodeParser(TCodeParsingOptions CodeParsingOptions = {});
    ~TCodeParser() override;

    // Parses the provider's text as GrammarKind (not grRoot). The result
    // belongs to the caller, who frees it with FreeParsedExpression. Raises
    // EInvalidOperation "Invalid buffer" for a provider that announces more
    // text after an empty buffer; any exception leaves nothing behind.
    PParsedExpression ParseCode(Utils::IWideCharacterIndexProvider& CharacterIndexProvider, TGrammarKind GrammarKind,
                                TParseOptions ParseOptions, IIdentifierInfoProvider* IdentifierInfoProvider);
    PParsedExpression ParseCode(const Rtl::UnicodeString& Code, TGrammarKind GrammarKind, TParseOptions ParseOptions,
                                IIdentifierInfoProvider* IdentifierInfoProvider);
    // Nil does nothing.
    void FreeParsedExpression(PParsedExpression ParsedExpression);

    TCodeElementRecordAllocater* ConsolidatedElementRecordAllocater() const noexcept
    {
        return FConsolidatedElementRecordAllocater.get();
    }
    // The register and the trie of the reserved words, made the first time they are needed.
    TReservedWordsRegister* ReservedWordsRegister();
    // The provider of the parse under way is read through this address.
    IIdentifierInfoProvider* const* IdentifierInfoProviderAddress() const noexcept { return &FIdentifierInfoProvider; }
    // The kind's states, with its network and those it reaches built.
    const TGrammarInfoRecord& GrammarInfo(TGrammarKind GrammarKind);
    PReservedwordCharLinkRecord ReservedWordTrie();

    // Grammar occurrences open at once beyond which a parse raises
    // EInvalidOperation "Text nested too deeply to parse". Ordinary texts keep
    // a few dozen open; each parenthesis level adds about seven.
    static constexpr uint32_t MaxOpenGrammarContexts = 65536;

    // Records of a parse still in use (none between parses); for leak checks.
    uint32_t OpenGrammarContextCount() const noexcept { return FOpenContextCount; }
    // Bytes the path records have taken at most; for memory checks.
    size_t PeakSearchBytes() const noexcept;
    // States made so far; for memory checks.
    size_t StateCount() const noexcept { return FStates.size(); }

    // Event of the top-level consolidated transition: registers a complete parse.
    void RegisterResult(PPath Path, PTransition Transition, TParseResult& Result);

    // ---- network building --------------------------------------------------------------
    PParseState NewState();
    PTransition CreateTransition(PParseState FromState, PParseState ToState, TTransitionKind TransitionKind,
                                 TGuardKind GuardKind, TTransitionHandlerEvent Event, bool ConsumeCharacter);
    PTransition CreateCharTransition(PParseState FromState, PParseState ToState, TTransitionKind TransitionKind,
                                     Rtl::Char Char, TTransitionHandlerEvent Event, bool ConsumeCharacter);
    PTransition CreateCharRangeTransition(PParseState FromState, PParseState ToState, TTransitionKind TransitionKind,
                                          Rtl::Char Low, Rtl::Char High, TTransitionHandlerEvent Event,
                                          bool ConsumeCharacter);
    // Chars: 256 flags, one per one-byte code.
    void CreateCharSetTransitions(PParseState FromState, PParseState ToState, TTransitionKind TransitionKind,
                                  const std::array<bool, 256>& Chars, TTransitionHandlerEvent Event,
                                  bool ConsumeCharacter);
    // Ranges: ascending, non-overlapping pairs (low, high), LastIndex + 1 of them.
    void CreateComplementTransitions(PParseState FromState, PParseState ToState, TTransitionKind TransitionKind,
                                     const Rtl::Char (*Ranges)[2], int32_t LastIndex, TTransitionHandlerEvent Event,
                                     bool ConsumeCharacter);
    void CreateSubGrammarTransition(PParseState FromState, PParseState ToState, TGrammarKind GrammarKind,
                                    TTransitionHandlerEvent Event, PGuardData GuardData, TTransitionKind TransitionKind);
    PGuardData CreateReservedWordTransition(PParseState FromState, PParseState ToState, TTransitionHandlerEvent Event,
                                            const TReservedWordKinds& Words, TTransitionKind TransitionKind);
    void CreateWhiteSpaceTransition(PParseState FromState, PParseState ToState, bool Optional);
    PGuardData NewGuardData(const TReservedWordKinds& Words);

    // Creators of grCaseSelector and grLabelDeclSection: build the kind's
    // production between FromState and ToState with Handler's events.
    void CreateCaseSelectorTransition(TGrammarKind GrammarKind, PParseState FromState, PParseState ToState,
                                      TEventHandler* Handler);
    void CreateLabelDeclSectionTransition(TGrammarKind GrammarKind, PParseState FromState, PParseState ToState,
                                          TEventHandler* Handler);

private:
    // Creator of every kind: builds the kind's production table.
    void CreateProductionTransitions(TGrammarKind GrammarKind, PParseState FromState, PParseState ToState,
                                     TEventHandler* Handler);
    // The production of RowsOf between FromState and ToState, with Handler's events.
    void BuildRows(TGrammarKind RowsOf, PParseState FromState, PParseState ToState, TEventHandler* Handler);
    void AddReservedWordTrieTransitions(PParseState State, PReservedwordCharLinkRecord Node,
                                        const TReservedWordKinds& Words, PParseState EndState);
    void FillGrammarTable();
    // The event handler of a kind, made the first time it is needed.
    TEventHandler* Handler(TGrammarKind GrammarKind)
    {
        if (TEventHandler* made = FHandlers[static_cast<uint8_t>(GrammarKind)].get()) return made;
        return NewHandler(GrammarKind);
    }
    TEventHandler* NewHandler(TGrammarKind GrammarKind);
    // The kind's entry, exit and public states, made the first time they are needed.
    TGrammarInfoRecord& GrammarStates(TGrammarKind GrammarKind);
    // Builds the network of the kind and of every kind it reaches that is not built yet.
    void BuildGrammarNetworks(TGrammarKind GrammarKind);
    void BuildGrammarNetwork(TGrammarKind GrammarKind);
    // Lays out every state's step array (TParseState::RecSteps) afresh.
    void BuildStateSteps();
    // Index in FFirstCharacters of what the grammar entered at Entry can begin with.
    size_t FirstCharacters(PParseState Entry, std::vector<int32_t>& Done);

    // engine
    void EvaluateState(PQueuedStateRecord Entry);
    PPath TakeTransition(PTransition Transition, PGrammarContext Context, PPath Path, TCharacterEvent Event,
                        bool Consume);
    // TakeTransition with the target state at hand.
    PPath TakeTransitionTo(PTransition Transition, PParseState ToState, PGrammarContext Context, PPath Path,
                           TCharacterEvent Event, bool Consume);
    PGrammarContext OpenGrammarContext(PGrammarContext Parent, PPath Path, PParseState State, PGuardData Guard,
                                       int32_t CharIndex);
    void ReleaseGrammarContext(PGrammarContext Context) noexcept;
    void UnlinkOpenContext(PGrammarContext Context) noexcept;
    // Off its entry state's list of occurrences.
    void UnlinkOccurrence(PGrammarContext Context) noexcept;
    // A reduced occurrence stays known where it began (see TGrammarContext).
    void CloseGrammarContext(PGrammarContext Context) noexcept;
    void ReleaseClosedContext(PGrammarContext Context) noexcept;
    // The open occurrence of State's grammar that began at CharIndex under Guard, or nil.
    static PGrammarContext FindOccurrence(PParseState State, int32_t CharIndex, PGuardData Guard) noexcept;
    void ReleaseDeadPath(PPath Path, PGrammarContext Context);
    // The walk up from a dead node: occurrences whose paths have all died are reduced.
    void WalkDeadPath(PPath Path, PGrammarContext Context);
    // The waiters of a dying occurrence die with it: their walks are queued.
    void QueueWaiterWalks(PGrammarContext Context) noexcept;
    void WalkWaiters();
    void ReleaseQueueRecords(PQueuedStateRecord Head) noexcept;
    bool ReduceGrammarContext(PGrammarContext Context);
    bool ReplayGrammarContext(PGrammarContext Context, PCodeElement& Element);
    void ReplayRootContext(PGrammarContext Context);
    void RegisterBestMatchingPath(PPath Path);
    void ProcessActiveQueue();
    // The loop step of the one entry waiting for the next character, when
    // that entry's path grows a run through a deterministic state.
    PStateStep LoneRunStep() const noexcept;
    void ReplayNode(PPath Path, int32_t Limit, TParseResult& Result);
    void ReplayPath(PPath Head, PPath Tail, TParseResult& Result);
    PParsedExpression Parse(Utils::IWideCharacterIndexProvider* CharacterIndexProvider, const Rtl::UnicodeString* Text,
                            TGrammarKind GrammarKind, TParseOptions ParseOptions,
                            IIdentifierInfoProvider* IdentifierInfoProvider, bool StopWhenNoPath = false);
    // ParseCode of a text, its elements taken wherever the caller's parse takes them.
    PParsedExpression ParseText(const Rtl::UnicodeString& Code, TGrammarKind GrammarKind, TParseOptions ParseOptions,
                                IIdentifierInfoProvider* IdentifierInfoProvider);
    // The result of parsing Code as an expression when it is one quoted
    // string of the plainest form, made without a search; else nil.
    PParsedExpression ParsePlainQuotedString(const Rtl::UnicodeString& Code, TParseOptions ParseOptions);
    // grQuotedString or grNumber when Code may be one literal of that kind (white space aside), else grRoot.
    static TGrammarKind LoneLiteralKind(const Rtl::UnicodeString& Code) noexcept;
    // The result of the direct reader (CodeParserDirect.cpp) for an
    // expression or statement of the common shapes, else nil.
    class TDirectReader;
    // A successful result holding Element (a further reference taken),
    // entered and left through the Public states of its grammar.
    PParsedExpression SucceededParse(PCodeElement Element, TParseOptions ParseOptions, const TStatesRecord& Public);
    PParsedExpression ParseDirect(const Rtl::UnicodeString& Code, TGrammarKind GrammarKind, TParseOptions ParseOptions,
                                  IIdentifierInfoProvider* IdentifierInfoProvider);
    // Closed occurrences kept at most.
    static constexpr uint32_t kClosedContextsKept = 1024;
    void AbortParse() noexcept;

    std::unique_ptr<TReservedwordCharLinkProcessor> FReservedwordCharLinkProcessor;
    std::unique_ptr<TTransitionRecordAllocater> FTransitionRecordAllocater;
    std::unique_ptr<TCodeElementRecordAllocater> FConsolidatedElementRecordAllocater;
    std::unique_ptr<TParseStateRecordAllocater> FParseStateRecordAllocater;
    std::unique_ptr<TPathRecordAllocater> FPathRecordAllocater;
    std::unique_ptr<TParsedExpressionRecordAllocater> FParsedExpressionRecordAllocater;
    std::unique_ptr<TGrammarContextAllocater> FGrammarContextRecordAllocater;
    std::unique_ptr<TQueuedStateRecordAllocater> FQueuedStateRecordAllocater;
    std::unique_ptr<TGuardDataRecordAllocater> FGuardDataRecordAllocater;
    std::unique_ptr<TReservedWordsRegister> FReservedWordsRegister;
    std::unique_ptr<TReservedWordExpandedHandler> FReservedWordExpandedHandler;
    std::unique_ptr<TNullHandler> FNullHandler;
    // The text of the parse under way, index FTextBase first: the caller's
    // string (FText), or what a provider delivered so far (FHistory).
    const Rtl::Char* FText = nullptr;
    const Rtl::Char* FChars = nullptr;
    std::u16string FHistory;
    int32_t FTextBase = 0;
    TCharacterEvent FNewestEvent = 0;
    TCharacterEvent FEofEvent = INT32_MAX;   // one past the last character, once read
    Rtl::Char CharAt(TCharacterEvent Event) const noexcept { return Event >= FEofEvent ? 0 : FChars[Event - FTextBase]; }
    // The event after Event, or none when Event is the newest.
    TCharacterEvent NextEvent(TCharacterEvent Event) const noexcept
    {
        return Event < FNewestEvent ? Event + 1 : NoCharacterEvent;
    }

    std::array<TGrammarInfoRecord, GrammarKindCount> FGrammarInfo{};
    enum class TNetworkState : uint8_t { nsNone, nsStates, nsQueued, nsBuilt };
    std::array<TNetworkState, GrammarKindCount> FNetworkStates{};
    std::vector<TGrammarKind> FQueuedNetworks;   // entered by a transition, not built yet
    bool FBuildingNetworks = false;
    bool FNetworkBuildFailed = false;          // a build ran out of memory half-way: no search any more
    std::vector<PParseState> FStates;          // every state, in creation order
    std::vector<TStateStep> FStateSteps;       // the step arrays of all states
    std::deque<TFirstCharacters> FFirstCharacters;    // of the entry states, for the steps into them
    bool FPruneEntries = true;                 // of the parse under way
    bool FStateStepsStale = true;              // a transition was added since they were laid out
    bool FNetworksAsBuilt = true;              // no transition added by hand: the direct reader may read
    bool FRegisterBestMatchingPath = false;    // of the parse under way
    std::array<std::unique_ptr<TEventHandler>, GrammarKindCount> FHandlers;
    TCodeParsingOptions FCodeParsingOptions;

    PParsedExpression FCurrentParsedExpression = nullptr;
    IIdentifierInfoProvider* FIdentifierInfoProvider = nullptr;
    int32_t FMaxFailCharIndex = -1;

    TStateQueueRecord FStateQueue1{};
    TStateQueueRecord FStateQueue2{};
    PStateQueueRecord FActive = nullptr;    // sqActive
    PStateQueueRecord FWaiting = nullptr;   // sqWaitingForNextCharacterEvent
    PQueuedStateRecord FDetachedHead = nullptr;   // active entries being retired
    PGrammarContext FOpenContexts = nullptr;
    uint32_t FOpenContextCount = 0;
    // Closed occurrences, oldest first, chained through RecOpenNext and
    // RecOpenPrev; dropped once no path can enter where they began.
    PGrammarContext FClosedContexts = nullptr;
    PGrammarContext FClosedContextsTail = nullptr;
    uint32_t FClosedContextCount = 0;
    // Heads of occurrences that died with a shared one, still to be walked up from.
    PQueuedStateRecord FPendingWalksHead = nullptr;
    PQueuedStateRecord FPendingWalksTail = nullptr;
    PQueuedStateRecord FWalking = nullptr;
};

}  // namespace CodeEval
