// The code parser: the network-building operations over the grammar's rows
// (CodeParserGrammar.cpp), and the parse engine.
#include "CodeEval/CodeParser.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

#include "CodeEval/CodeParserGrammar.h"
#include "CodeEval/Exceptions.h"
#include "CodeEval/LiveParseResults.h"
#include "Rtl/ScriptObjectOwnership.h"

namespace CodeEval {

namespace {
// Letters compare as their upper case (ASCII folding).
inline Rtl::Char Fold(Rtl::Char c) noexcept { return (c >= u'a' && c <= u'z') ? Rtl::Char(c & ~0x20) : c; }
}  // namespace

using namespace GrammarRows;

// ---- construction -----------------------------------------------------------------------

TCodeParser::TCodeParser(TCodeParsingOptions CodeParsingOptions)
{
    using Utils::TRecordAlignment;

    // Two queues take turns: FActive holds the paths still to be evaluated at the current
    // character, FWaiting those that have consumed it and need the next one. Parse exchanges the
    // two pointers after every character event, so the queue records themselves stay where they
    // are.
    FStateQueue1.RecSwitch = &FStateQueue2;
    FStateQueue2.RecSwitch = &FStateQueue1;
    FActive = &FStateQueue1;
    FWaiting = &FStateQueue2;

    // The order of creation matters: the path allocater is handed the element allocater, and the
    // context and queued-state allocaters are handed the path allocater, so each of these must
    // exist before the one that takes its raw pointer. The two handlers below take the element
    // allocater in the same way.
    FTransitionRecordAllocater = std::make_unique<TTransitionRecordAllocater>(16384, TRecordAlignment::al8);
    FConsolidatedElementRecordAllocater = std::make_unique<TCodeElementRecordAllocater>(65536, TRecordAlignment::alNativeSize);
    FParseStateRecordAllocater = std::make_unique<TParseStateRecordAllocater>(65536, TRecordAlignment::alNativeSize);
    FPathRecordAllocater = std::make_unique<TPathRecordAllocater>(FConsolidatedElementRecordAllocater.get(), 65536,
                                                                  TRecordAlignment::alNativeSize);
    FParsedExpressionRecordAllocater = std::make_unique<TParsedExpressionRecordAllocater>(65536, TRecordAlignment::alNativeSize);
    FGrammarContextRecordAllocater = std::make_unique<TGrammarContextAllocater>(FPathRecordAllocater.get(), 65536,
                                                                                TRecordAlignment::alNativeSize);
    FQueuedStateRecordAllocater = std::make_unique<TQueuedStateRecordAllocater>(FPathRecordAllocater.get(), 65536,
                                                                                TRecordAlignment::alNativeSize);
    FGuardDataRecordAllocater = std::make_unique<TGuardDataRecordAllocater>(65536, TRecordAlignment::alNativeSize);
    FReservedWordExpandedHandler = std::make_unique<TReservedWordExpandedHandler>(FConsolidatedElementRecordAllocater.get());
    FNullHandler = std::make_unique<TNullHandler>(FConsolidatedElementRecordAllocater.get());

    FCodeParsingOptions = CodeParsingOptions;
    // Fills in only how each grammar's network is to be made. No states or transitions exist yet;
    // a network is built when its grammar is first asked for, so constructing a parser stays
    // cheap.
    FillGrammarTable();
}

namespace {

// A parser is uncounted, which the ownership rule takes for someone else's;
// the parsers a script creates are its own to free.
[[maybe_unused]] const bool ParsersFreedByScripts =
    Rtl::RegisterScriptFreeProc(TCodeParser::StaticClass(), [](Rtl::TObject& Parser) { delete &Parser; });

}  // namespace

TCodeParser::~TCodeParser()
{
    // Comes first, while the allocaters that own the records of outstanding results still exist.
    TLiveParseResults::Instance().RemoveParser(this);
    // Handlers go before the allocaters, since the ones made in the constructor hold the element
    // allocater's raw pointer. After them the records' users go before what they use: contexts and
    // queued states, then paths, then elements. Changing this order would leave a destructor with
    // a pointer to an allocater already gone.
    for (auto& h : FHandlers) h.reset();
    FReservedWordExpandedHandler.reset();
    FNullHandler.reset();
    FGrammarContextRecordAllocater.reset();
    FQueuedStateRecordAllocater.reset();
    FPathRecordAllocater.reset();
    FConsolidatedElementRecordAllocater.reset();
    FParseStateRecordAllocater.reset();
    FTransitionRecordAllocater.reset();
    FGuardDataRecordAllocater.reset();
    FParsedExpressionRecordAllocater.reset();
    FReservedWordsRegister.reset();
    FReservedwordCharLinkProcessor.reset();
}

// Gives each grammar kind the method that builds its network. grRoot is skipped, so its
// RecCreateEvent is not set here and GrammarStates refuses the kind explicitly; grRoot serves as
// the grammar of the outermost context and as the "no grammar" answer, not as something that can
// be parsed.
void TCodeParser::FillGrammarTable()
{
    for (int k = 0; k < GrammarKindCount; ++k) {
        const auto kind = static_cast<TGrammarKind>(k);
        if (kind == grRoot) continue;
        TGrammarInfoRecord& info = FGrammarInfo[k];
        info.RecCreateEvent = kind == grCaseSelector       ? &TCodeParser::CreateCaseSelectorTransition
                              : kind == grLabelDeclSection ? &TCodeParser::CreateLabelDeclSectionTransition
                                                           : &TCodeParser::CreateProductionTransitions;
        info.RecFailAtomair = kind == grReservedWord;
    }
}

// Creates the handler of a grammar on first use and keeps it for the parser's life, so every
// occurrence of that grammar shares one handler object. A kind whose definition has no factory
// yields null, which ReplayGrammarContext treats as an occurrence that cannot produce an element.
TEventHandler* TCodeParser::NewHandler(TGrammarKind GrammarKind)
{
    const uint8_t k = static_cast<uint8_t>(GrammarKind);
    if (!FHandlers[k])
        if (const THandlerFactory make = GrammarDefinitions()[k].Handler) FHandlers[k] = make(*this, FCodeParsingOptions);
    return FHandlers[k].get();
}

TReservedWordsRegister* TCodeParser::ReservedWordsRegister()
{
    if (!FReservedWordsRegister) FReservedWordsRegister = std::make_unique<TReservedWordsRegister>();
    return FReservedWordsRegister.get();
}

PReservedwordCharLinkRecord TCodeParser::ReservedWordTrie()
{
    if (!FReservedwordCharLinkProcessor) {
        // The trie is filled through a local pointer and stored only after Process returns. If
        // Process raises, the member stays empty and the next call starts again instead of using a
        // partly filled trie.
        auto trie = std::make_unique<TReservedwordCharLinkProcessor>(16384, TRecordAlignment::alNativeSize);
        trie->Process();
        FReservedwordCharLinkProcessor = std::move(trie);
    }
    return FReservedwordCharLinkProcessor->Head();
}

// Makes a grammar's entry, exit and public states without any transitions. Networks refer to each
// other, often recursively, so another network must be able to link to these states before this
// grammar's own rows are built. A second call returns the existing record, and the states a
// grammar owns therefore stay the same once made.
TGrammarInfoRecord& TCodeParser::GrammarStates(TGrammarKind GrammarKind)
{
    const uint8_t k = static_cast<uint8_t>(GrammarKind);
    TGrammarInfoRecord& info = FGrammarInfo[k];
    if (FNetworkStates[k] != TNetworkState::nsNone) return info;
    if (GrammarKind == grRoot || k >= GrammarKindCount || !info.RecCreateEvent)
        Rtl::Raise<EInvalidOperation>(SCreateTransitionsEventsCheckFailed);
    TEventHandler* const handler = Handler(GrammarKind);
    PParseState entry = NewState(), exit = NewState();
    entry->RecStateKind = stEnterSubState;
    entry->RecGrammar = GrammarKind;
    entry->RecEventHandler = handler;
    entry->RecFailAtomair = info.RecFailAtomair;
    exit->RecStateKind = stExitSubstate;
    exit->RecGrammar = GrammarKind;
    exit->RecEventHandler = handler;
    // The states are collected in a copy and written back together with the nsStates mark. If
    // NewState raises halfway, the table entry still reads nsNone with its old contents, so nobody
    // links to half a set of states.
    TGrammarInfoRecord made = info;
    made.RecEventHandler = handler;
    made.RecInternalStates = {entry, exit};
    // There are two public entrances: index 0 reads the bare grammar, index 1 allows white space
    // around it. Their exit states carry grRoot because reaching one ends the outermost context
    // rather than an occurrence of a grammar.
    for (TStatesRecord& pub : made.RecPublicStates) {
        pub.RecFromState = NewState();
        pub.RecToState = NewState();
        pub.RecToState->RecStateKind = stExitSubstate;
        pub.RecToState->RecGrammar = grRoot;
    }
    made.RecPublicBeforeEofState = NewState();
    made.RecPublicBeforeWSEofState = NewState();
    made.RecPublicWSAfterWhiteSpaceState = NewState();
    made.RecPublicWSAfterGrammarState = NewState();
    info = made;
    FNetworkStates[k] = TNetworkState::nsStates;
    return info;
}

const TGrammarInfoRecord& TCodeParser::GrammarInfo(TGrammarKind GrammarKind)
{
    if (GrammarKind != grRoot) BuildGrammarNetworks(GrammarKind);
    return FGrammarInfo[static_cast<uint8_t>(GrammarKind)];
}

// Builds the network of a grammar and of every grammar reachable from it, using FQueuedNetworks as
// a work list instead of recursion. CreateSubGrammarTransition adds the kinds it links to, and the
// loop runs until the list is empty, so a search cannot enter a grammar that has states but no
// transitions.
void TCodeParser::BuildGrammarNetworks(TGrammarKind GrammarKind)
{
    // A network left half-built would answer wrongly: the parser refuses to search.
    if (FNetworkBuildFailed) Rtl::Raise<Rtl::EOutOfMemory>(Rtl::SOutOfMemory);
    GrammarStates(GrammarKind);
    const uint8_t k = static_cast<uint8_t>(GrammarKind);
    // A built grammar is not enough to return early: a sub-grammar transition made outside a build
    // may have queued further kinds, and these still have to be built before the next search.
    if (FNetworkStates[k] == TNetworkState::nsBuilt && FQueuedNetworks.empty()) return;
    if (FNetworkStates[k] == TNetworkState::nsStates) {
        FQueuedNetworks.push_back(GrammarKind);
        FNetworkStates[k] = TNetworkState::nsQueued;
    }
    // Each build queues the kinds its transitions enter.
    const bool building = std::exchange(FBuildingNetworks, true);
    // While this flag is set, CreateTransition leaves FNetworksAsBuilt alone; a transition made
    // outside a build clears it. The previous value is put back rather than false, so a nested
    // call does not end the outer build's marking.
    try {
        while (!FQueuedNetworks.empty()) {
            const TGrammarKind kind = FQueuedNetworks.back();
            FQueuedNetworks.pop_back();
            // Marked as built before its rows are processed. A grammar that contains itself, such
            // as an expression inside parentheses, then finds its state is no longer nsStates and
            // is not queued a second time.
            FNetworkStates[static_cast<uint8_t>(kind)] = TNetworkState::nsBuilt;
            BuildGrammarNetwork(kind);
        }
    } catch (...) {
        FBuildingNetworks = building;
        // The kind being built was already marked nsBuilt, so its mark can no longer be relied on
        // after an exception. This flag makes every later call raise at once, before any lookup of
        // the marks.
        FNetworkBuildFailed = true;
        throw;
    }
    FBuildingNetworks = building;
}

// Builds the grammar's own rows between the internal entry and exit, then two wrappers for use as
// a whole text. The first is grammar, end of text; the second is optional white space, grammar,
// optional white space, end of text. In both, the consolidated transition of the grammar carries
// RegisterResult, which is how a finished parse reaches the result record.
void TCodeParser::BuildGrammarNetwork(TGrammarKind GrammarKind)
{
    const TTransitionHandlerEvent registerResult{this, EventProc<&TCodeParser::RegisterResult>, nullptr};
    const TGrammarInfoRecord& info = FGrammarInfo[static_cast<uint8_t>(GrammarKind)];
    (this->*info.RecCreateEvent)(GrammarKind, info.RecInternalStates.RecFromState, info.RecInternalStates.RecToState,
                                 info.RecEventHandler);
    const TStatesRecord& p1 = info.RecPublicStates[0];
    CreateSubGrammarTransition(p1.RecFromState, info.RecPublicBeforeEofState, GrammarKind, registerResult, nullptr,
                               tkConsolidated);
    CreateTransition(info.RecPublicBeforeEofState, p1.RecToState, tkNone, gkEof, {}, true);
    const TStatesRecord& p2 = info.RecPublicStates[1];
    CreateWhiteSpaceTransition(p2.RecFromState, info.RecPublicWSAfterWhiteSpaceState, true);
    CreateSubGrammarTransition(info.RecPublicWSAfterWhiteSpaceState, info.RecPublicWSAfterGrammarState, GrammarKind,
                               registerResult, nullptr, tkConsolidated);
    CreateWhiteSpaceTransition(info.RecPublicWSAfterGrammarState, info.RecPublicBeforeWSEofState, true);
    CreateTransition(info.RecPublicBeforeWSEofState, p2.RecToState, tkNone, gkEof, {}, true);
}

void TCodeParser::CreateProductionTransitions(TGrammarKind GrammarKind, PParseState FromState, PParseState ToState,
                                              TEventHandler* Handler)
{
    BuildRows(GrammarKind, FromState, ToState, Handler);
}

void TCodeParser::CreateCaseSelectorTransition(TGrammarKind GrammarKind, PParseState FromState, PParseState ToState,
                                               TEventHandler* Handler)
{
    BuildRows(grCaseSelector, FromState, ToState, Handler);
}

void TCodeParser::CreateLabelDeclSectionTransition(TGrammarKind GrammarKind, PParseState FromState, PParseState ToState,
                                                   TEventHandler* Handler)
{
    BuildRows(grLabelDeclSection, FromState, ToState, Handler);
}

// Turns the table rows of one grammar into transitions. State numbers in the rows are local: 0 is
// the given entry, 1 the given exit, higher ones are new states. If the highest number used is 5,
// stateCount becomes 6 and four states are created. Rows are processed in table order, which is
// also the order in which the search tries the transitions.
void TCodeParser::BuildRows(TGrammarKind RowsOf, PParseState FromState, PParseState ToState, TEventHandler* Handler)
{
    const std::span<const TNetRow> Rows = GrammarDefinitions()[static_cast<uint8_t>(RowsOf)].Rows;
    size_t stateCount = 2;
    for (const TNetRow& r : Rows) stateCount = std::max<size_t>({stateCount, size_t(r.From) + 1, size_t(r.To) + 1});
    std::vector<PParseState> states(stateCount);
    states[0] = FromState;
    states[1] = ToState;
    for (size_t i = 2; i < stateCount; ++i) states[i] = NewState();

    for (const TNetRow& r : Rows) {
        PParseState from = states[r.From], to = states[r.To];
        // A row without an event procedure gets an event with no object and no run procedure, so
        // it tests as empty in ReplayNode and nothing is called for it.
        const TTransitionHandlerProc proc = RowEvent(r.Event);
        const TTransitionHandlerEvent event{proc ? Handler : nullptr, proc, proc ? RowRunEvent(r.RunEvent) : nullptr};
        const std::u16string_view text = r.Text();
        const TReservedWordKinds words = WordSet(r.Words);
        switch (r.Op) {
            case TNetOp::noChar:
                for (Rtl::Char c : text) CreateCharTransition(from, to, r.Kind, c, event, r.Consume);
                break;
            // The text is read as pairs of inclusive bounds: "09AZ" marks the ten digits and the
            // 26 capitals. A bound above 255 is cut off at the end of the 256-entry table, and an
            // unpaired last character is ignored.
            case TNetOp::noCharSet: {
                std::array<bool, 256> chars{};
                for (size_t i = 0; i + 1 < text.size(); i += 2)
                    for (unsigned c = text[i]; c <= text[i + 1] && c < 256; ++c) chars[c] = true;
                CreateCharSetTransitions(from, to, r.Kind, chars, event, r.Consume);
                break;
            }
            case TNetOp::noRange: CreateCharRangeTransition(from, to, r.Kind, text[0], text[1], event, r.Consume); break;
            case TNetOp::noComplement: {
                std::vector<std::array<Rtl::Char, 2>> ranges;
                for (size_t i = 0; i + 1 < text.size(); i += 2) ranges.push_back({text[i], text[i + 1]});
                // The callee takes the index of the last range, not the count, hence the minus
                // one. No ranges gives -1, and the transitions then cover the whole character
                // range.
                CreateComplementTransitions(from, to, r.Kind, reinterpret_cast<const Rtl::Char(*)[2]>(ranges.data()),
                                            int32_t(ranges.size()) - 1, event, r.Consume);
                break;
            }
            case TNetOp::noAlternative: CreateTransition(from, to, r.Kind, gkAlternative, event, false); break;
            case TNetOp::noFreeRide: CreateTransition(from, to, r.Kind, gkFreeRide, event, false); break;
            case TNetOp::noEof: CreateTransition(from, to, r.Kind, gkEof, event, false); break;
            case TNetOp::noSubGrammar:
                // Only rows that name words get guard data; it travels on the entering transition,
                // and EvaluateState reads it there when it looks for an occurrence that can be
                // shared.
                CreateSubGrammarTransition(from, to, r.Grammar, event, r.Words ? NewGuardData(words) : nullptr, r.Kind);
                break;
            case TNetOp::noReservedWords: CreateReservedWordTransition(from, to, event, words, r.Kind); break;
            case TNetOp::noWhiteSpace: CreateWhiteSpaceTransition(from, to, false); break;
            case TNetOp::noOptionalWhiteSpace: CreateWhiteSpaceTransition(from, to, true); break;
        }
    }
}

// ---- building operations ------------------------------------------------------------------

PParseState TCodeParser::NewState()
{
    // The number is the state's index in FStates. BuildStateSteps and FirstCharacters index their
    // side arrays with it, so a state must be created here to take part in a search.
    PParseState state = FParseStateRecordAllocater->New();
    state->RecNumber = uint32_t(FStates.size());
    FStates.push_back(state);
    return state;
}

// Creates a transition and links it to its states. Outgoing transitions are appended at the tail,
// because an alternative is tried only when no character step before it matched, so creation order
// is part of the grammar's meaning. Incoming transitions go to the front.
PTransition TCodeParser::CreateTransition(PParseState FromState, PParseState ToState, TTransitionKind TransitionKind,
                                          TGuardKind GuardKind, TTransitionHandlerEvent Event, bool ConsumeCharacter)
{
    PTransition t = FTransitionRecordAllocater->New();
    t->RecFromState = FromState;
    t->RecToState = ToState;
    t->RecGuardKind = GuardKind;
    t->RecTransitionKind = TransitionKind;
    t->RecHandleTransitionEvent = Event;
    t->RecConsumeCharacter = ConsumeCharacter;
    // An exit transition is not linked into its states' lists. One exit state serves every place
    // that uses the grammar, so following its exits from there would lead into unrelated networks;
    // each exit is reachable only through the entering transition that belongs to it.
    if (TransitionKind != tkExitSubState) {
        if (FromState->RecLastTransition)
            FromState->RecLastTransition->RecNextStateTransition = t;
        else
            FromState->RecFirstTransition = t;
        FromState->RecLastTransition = t;
        t->RecNextIncommingStateTransition = ToState->RecFirstIncommingTransition;
        ToState->RecFirstIncommingTransition = t;
        // The search reads the compact step arrays, not these linked records. The mark makes the
        // next Parse rebuild the arrays, without which the new transition would have no effect.
        FStateStepsStale = true;
        if (!FBuildingNetworks) FNetworksAsBuilt = false;
    }
    return t;
}

PTransition TCodeParser::CreateCharTransition(PParseState FromState, PParseState ToState, TTransitionKind TransitionKind,
                                              Rtl::Char Char, TTransitionHandlerEvent Event, bool ConsumeCharacter)
{
    PTransition t = CreateTransition(FromState, ToState, TransitionKind, gkWideCharacter, Event, ConsumeCharacter);
    t->RecWideCharacter = Char;
    return t;
}

PTransition TCodeParser::CreateCharRangeTransition(PParseState FromState, PParseState ToState,
                                                   TTransitionKind TransitionKind, Rtl::Char Low, Rtl::Char High,
                                                   TTransitionHandlerEvent Event, bool ConsumeCharacter)
{
    // A range of one character is stored as a plain character transition. Both bounds are set in
    // either case; for a plain character BuildStateSteps reads just the low one.
    PTransition t = CreateTransition(FromState, ToState, TransitionKind, Low == High ? gkWideCharacter : gkWideCharacterRange,
                                     Event, ConsumeCharacter);
    t->RecWideCharacter = Low;
    t->RecWideCharacterHigh = High;
    return t;
}

// Joins neighbouring marked characters into ranges, so that a state has few steps to test. A set
// with the digits, the capitals and the underscore becomes three transitions: 48 to 57, 65 to 90,
// and the single character 95.
void TCodeParser::CreateCharSetTransitions(PParseState FromState, PParseState ToState, TTransitionKind TransitionKind,
                                           const std::array<bool, 256>& Chars, TTransitionHandlerEvent Event,
                                           bool ConsumeCharacter)
{
    for (unsigned c = 0; c < 256;) {
        if (!Chars[c]) {
            ++c;
            continue;
        }
        unsigned high = c;
        while (high + 1 < 256 && Chars[high + 1]) ++high;
        if (high == c)
            CreateCharTransition(FromState, ToState, TransitionKind, Rtl::Char(c), Event, ConsumeCharacter);
        else
            CreateCharRangeTransition(FromState, ToState, TransitionKind, Rtl::Char(c), Rtl::Char(high), Event,
                                      ConsumeCharacter);
        c = high + 1;
    }
}

// Creates transitions for every character outside the given ranges, which must be ascending and
// must not overlap. For the ranges 0 to 0 and 39 to 39, next goes from 0 to 1, the gap 1 to 38 is
// emitted, next becomes 40, and the last transition covers 40 to 0xFFFF.
void TCodeParser::CreateComplementTransitions(PParseState FromState, PParseState ToState, TTransitionKind TransitionKind,
                                              const Rtl::Char (*Ranges)[2], int32_t LastIndex,
                                              TTransitionHandlerEvent Event, bool ConsumeCharacter)
{
    uint32_t next = 0;
    for (int32_t i = 0; i <= LastIndex; ++i) {
        const uint32_t low = Ranges[i][0], high = Ranges[i][1];
        if (next < low)
            CreateCharRangeTransition(FromState, ToState, TransitionKind, Rtl::Char(next), Rtl::Char(low - 1), Event,
                                      ConsumeCharacter);
        // A range that reaches the last character leaves nothing to follow. Without this return,
        // next would be 0x10000, which becomes 0 as a character, and the final transition would
        // accept everything.
        if (high == 0xFFFF) return;
        next = high + 1;
    }
    CreateCharRangeTransition(FromState, ToState, TransitionKind, Rtl::Char(next), Rtl::Char(0xFFFF), Event,
                              ConsumeCharacter);
}

// Places one grammar inside another with three transitions. The entering one leads into the shared
// network of that grammar. The consolidated one goes straight from FromState to ToState and is
// taken when the occurrence has been reduced to an element. The search does not try it by itself,
// since it gets no step in BuildStateSteps; it is found through the entering transition, as is the
// exit.
void TCodeParser::CreateSubGrammarTransition(PParseState FromState, PParseState ToState, TGrammarKind GrammarKind,
                                             TTransitionHandlerEvent Event, PGuardData GuardData,
                                             TTransitionKind TransitionKind)
{
    const TStatesRecord& inner = GrammarStates(GrammarKind).RecInternalStates;
    // The entered kind's network is built before the next search.
    if (auto& state = FNetworkStates[static_cast<uint8_t>(GrammarKind)]; state == TNetworkState::nsStates) {
        FQueuedNetworks.push_back(GrammarKind);
        state = TNetworkState::nsQueued;
    }
    PTransition enter = CreateTransition(FromState, inner.RecFromState, tkEnterSubState, gkFreeRide, {}, false);
    PTransition exit = CreateTransition(inner.RecToState, ToState, tkExitSubState, gkFreeRide, {}, false);
    PTransition consolidated = CreateTransition(FromState, ToState, TransitionKind, gkConsolidated, Event, false);
    enter->RecExitTransition = exit;
    enter->RecConsolidatedTransition = consolidated;
    enter->RecGuardData = GuardData;
}

// Builds a private little network for the words accepted at this one place, unlike other grammars,
// which share one network per kind. It has the same entering, exit and consolidated transitions as
// a sub-grammar, and its states carry grReservedWord. The returned guard data holds the accepted
// set.
PGuardData TCodeParser::CreateReservedWordTransition(PParseState FromState, PParseState ToState,
                                                     TTransitionHandlerEvent Event, const TReservedWordKinds& Words,
                                                     TTransitionKind TransitionKind)
{
    TEventHandler* handler = FReservedWordExpandedHandler.get();
    PParseState entry = NewState(), exit = NewState(), end = NewState();
    entry->RecStateKind = stEnterSubState;
    entry->RecGrammar = grReservedWord;
    entry->RecFailAtomair = true;
    entry->RecEventHandler = handler;
    exit->RecStateKind = stExitSubstate;
    exit->RecGrammar = grReservedWord;
    exit->RecEventHandler = handler;

    AddReservedWordTrieTransitions(entry, ReservedWordTrie(), Words, end);
    std::array<bool, 256> wordChars{};
    // Capitals suffice here and in the trie transitions, because BuildStateSteps folds the bounds
    // of each transition and EvaluateState folds the character read.
    for (unsigned c = '0'; c <= '9'; ++c) wordChars[c] = true;
    for (unsigned c = 'A'; c <= 'Z'; ++c) wordChars[c] = true;
    wordChars['_'] = true;
    // Further word characters after a completed word keep the path in this state and run the
    // reInvalid event on replay. The alternative below leaves for the exit once no such character
    // follows, or at the end of the text.
    CreateCharSetTransitions(end, end, tkChar, wordChars, {handler, RowEvent(reInvalid), nullptr}, true);
    CreateTransition(end, exit, tkNone, gkAlternative, {}, false);

    PTransition enter = CreateTransition(FromState, entry, tkEnterSubState, gkFreeRide, {}, false);
    PTransition exitTransition = CreateTransition(exit, ToState, tkExitSubState, gkFreeRide, {}, false);
    PTransition consolidated = CreateTransition(FromState, ToState, TransitionKind, gkConsolidated, Event, false);
    enter->RecExitTransition = exitTransition;
    enter->RecConsolidatedTransition = consolidated;
    enter->RecGuardData = NewGuardData(Words);
    return enter->RecGuardData;
}

// Walks the trie below Node; the depth is bounded by the longest reserved word.
void TCodeParser::AddReservedWordTrieTransitions(PParseState State, PReservedwordCharLinkRecord Node,
                                                 const TReservedWordKinds& Words, PParseState EndState)
{
    TEventHandler* handler = FReservedWordExpandedHandler.get();
    for (; Node; Node = Node->RecNext) {
        // Skips a branch that leads to none of the accepted words, so the network contains only
        // the prefixes it needs.
        if ((Node->RecReservedWords & Words).IsEmpty()) continue;
        PParseState s = NewState();
        CreateCharTransition(State, s, tkChar, Node->RecChar, {}, true);
        const TReservedWordKinds ending = Node->RecReservedWordsFinal & Words;
        if (!ending.IsEmpty()) {
            // A word can end at this node. Digits and underscores directly after it loop here with
            // the reInvalid event; letters are left to the longer words below and to the loop at
            // the end state.
            std::array<bool, 256> tail{};
            for (unsigned c = '0'; c <= '9'; ++c) tail[c] = true;
            tail['_'] = true;
            CreateCharSetTransitions(s, s, tkChar, tail, {handler, RowEvent(reInvalid), nullptr}, true);
        }
        // The longer words first: the word-ending alternative is then taken
        // only when no longer word of the set continues, so that "published"
        // is not lost to "public" followed by an invalid letter.
        AddReservedWordTrieTransitions(s, Node->RecFirst, Words, EndState);
        if (!ending.IsEmpty()) {
            PTransition t = CreateTransition(s, EndState, tkNone, gkAlternative,
                                             {handler, EventProc<&TReservedWordExpandedHandler::HandleEnding>, nullptr}, false);
            // One word is recorded per ending transition: if several accepted kinds end at this
            // node, it is the first in the set's iteration order.
            t->RecEndedWord = static_cast<intptr_t>(*ending.begin());
        }
    }
}

// Optional white space adds a free ride beside the white space grammar. A free ride is taken
// whatever the character is, so the search follows both readings at once, with and without the
// blanks.
void TCodeParser::CreateWhiteSpaceTransition(PParseState FromState, PParseState ToState, bool Optional)
{
    CreateSubGrammarTransition(FromState, ToState, grWhiteSpace, {}, nullptr, tkWhiteSpace);
    if (Optional) CreateTransition(FromState, ToState, tkNone, gkFreeRide, {}, false);
}

PGuardData TCodeParser::NewGuardData(const TReservedWordKinds& Words)
{
    PGuardData g = FGuardDataRecordAllocater->New();
    g->RecAcceptableReservedWords = Words;
    return g;
}

// ---- parse engine ---------------------------------------------------------------------------


void TCodeParser::BuildStateSteps()
{
    // What EvaluateState reads of a transition, copied out of the linked
    // records into one array per state: a character event walks the
    // character, alternative and free-ride transitions, the end of the text
    // the alternative, free-ride and end-of-text ones; both in creation order.
    std::vector<TStateStep> steps;
    // While steps is still growing its storage can move, so this pass records counts and not
    // pointers. The states receive their pointers in the second pass, after the vector has reached
    // its final place.
    std::vector<std::pair<uint16_t, uint16_t>> counts(FStates.size());
    for (size_t i = 0; i < FStates.size(); ++i) {
        const size_t first = steps.size();
        for (PTransition t = FStates[i]->RecFirstTransition; t; t = t->RecNextStateTransition) {
            switch (t->RecGuardKind) {
                case gkWideCharacter:
                    // Bounds are folded here once, so that the search folds only the character it
                    // reads. A plain character becomes a range of one, which lets the search use a
                    // single comparison for both kinds.
                    steps.push_back({t, t->RecToState, nullptr, Fold(t->RecWideCharacter), Fold(t->RecWideCharacter),
                                     gkWideCharacter, t->RecConsumeCharacter});
                    break;
                case gkWideCharacterRange:
                    steps.push_back({t, t->RecToState, nullptr, Fold(t->RecWideCharacter),
                                     Fold(t->RecWideCharacterHigh), gkWideCharacter, t->RecConsumeCharacter});
                    break;
                case gkAlternative:
                case gkFreeRide:
                    // The range 1 to 0 is empty, so no character can match it. Loops that look
                    // only at the bounds, such as the one for deterministic states, pass over
                    // these steps without checking the guard kind.
                    steps.push_back({t, t->RecToState, nullptr, 1, 0, t->RecGuardKind, t->RecConsumeCharacter});
                    break;
                // A consolidated transition is taken by a reduction and not by reading, so it gets
                // no step. End-of-text transitions are collected by the second loop below.
                case gkConsolidated:
                case gkEof: break;
            }
        }
        const size_t chars = steps.size() - first;
        for (PTransition t = FStates[i]->RecFirstTransition; t; t = t->RecNextStateTransition)
            if (t->RecGuardKind == gkAlternative || t->RecGuardKind == gkFreeRide || t->RecGuardKind == gkEof)
                steps.push_back({t, t->RecToState, nullptr, 1, 0, t->RecGuardKind, false});
        const size_t eofs = steps.size() - first - chars;
        // The counts are stored in 16 bits; a larger state is refused instead of being cut short
        // without notice.
        if (chars > UINT16_MAX || eofs > UINT16_MAX) Rtl::Raise<EInvalidOperation>(SInvalidOperation);
        counts[i] = {uint16_t(chars), uint16_t(eofs)};
        // A state is deterministic when it is an intermediate one whose character ranges come
        // first, do not overlap, and are followed by nothing but alternatives. Then at most one
        // range can match, and the search may stop at it. Digits, A to F and an alternative
        // qualify; adding a separate E, or any free ride, does not.
        bool deterministic = FStates[i]->RecStateKind == stIntermediate && chars > 0;
        // Alternatives may follow the ranges: they fire only when no range matched.
        size_t ranges = 0;
        while (ranges < chars && steps[first + ranges].RecGuardKind == gkWideCharacter) ++ranges;
        for (size_t a = first + ranges; deterministic && a < first + chars; ++a)
            deterministic = steps[a].RecGuardKind == gkAlternative;
        for (size_t a = first; deterministic && a < first + ranges; ++a)
            for (size_t b = first; deterministic && b < a; ++b)
                deterministic = steps[a].RecHigh < steps[b].RecLow || steps[b].RecHigh < steps[a].RecLow;
        FStates[i]->RecDeterministic = deterministic;
    }
    FStateSteps = std::move(steps);
    PStateStep next = FStateSteps.data();
    for (size_t i = 0; i < FStates.size(); ++i) {
        FStates[i]->RecSteps = next;
        FStates[i]->RecCharStepCount = counts[i].first;
        FStates[i]->RecEofStepCount = counts[i].second;
        next += counts[i].first + counts[i].second;
    }
    // What each grammar can begin with, for the steps that enter one.
    FFirstCharacters.clear();
    // Holds, per state number, -1 for not computed, -2 for under way, or the index of the finished
    // set in FFirstCharacters. Grammars entered from many places are thus computed once.
    std::vector<int32_t> firsts(FStates.size(), -1);
    for (size_t i = 0; i < FStates.size(); ++i) FStates[i]->RecNumber = uint32_t(i);
    // Steps keep pointers into FFirstCharacters while later calls still append to it, so that
    // container must leave its existing elements in place when it grows.
    for (TStateStep& step : FStateSteps)
        if (step.RecToState->RecStateKind == stEnterSubState)
            step.RecFirst = &FFirstCharacters[FirstCharacters(step.RecToState, firsts)];
    FStateStepsStale = false;
}

// The first characters of the grammar entered at Entry: the consumed
// characters of every state reached from it without consuming (following
// non-consuming steps whatever their character, alternatives and free rides,
// and the grammars entered on the way). Reaching any exit state means it may
// match nothing. The recursion into entered grammars is as deep as their
// nesting; a grammar entered again before its first character (a network
// built by hand may do so) is taken to begin with anything.
size_t TCodeParser::FirstCharacters(PParseState Entry, std::vector<int32_t>& Done)
{
    constexpr int32_t kComputing = -2;
    if (Done[Entry->RecNumber] >= 0) return size_t(Done[Entry->RecNumber]);
    if (Done[Entry->RecNumber] == kComputing) {
        // The grammar was entered again before its own set was finished. Rather than recurse
        // forever, the answer claims wide characters, the end of the text and an empty match, so
        // that nothing is ruled out on an incomplete set.
        FFirstCharacters.push_back({{}, true, true, true});
        return FFirstCharacters.size() - 1;
    }
    Done[Entry->RecNumber] = kComputing;
    TFirstCharacters first{};
    std::vector<bool> seen(FStates.size());
    std::vector<PParseState> work{Entry};
    seen[Entry->RecNumber] = true;
    while (!work.empty()) {
        const PParseState state = work.back();
        work.pop_back();
        if (state->RecStateKind == stExitSubstate) first.RecMatchesEmpty = true;
        // Character steps and end-of-text steps lie next to each other, so one loop covers both.
        // Alternatives and free rides occur in both parts; the seen marks keep their target from
        // being queued twice.
        for (PStateStep step = state->RecSteps, end = step + state->RecCharStepCount + state->RecEofStepCount;
             step != end; ++step) {
            const PParseState to = step->RecToState;
            if (step->RecGuardKind == gkEof) {
                first.RecAtEof = true;
            } else if (step->RecGuardKind == gkWideCharacter && step->RecConsumeCharacter) {
                // The set for characters up to 255 is a bitmap of four 64-bit words. The letter A,
                // code 65, sets bit 1 of word 1. Anything above 255 is summed up in the one flag
                // RecWide, so wide characters are not told apart.
                for (uint32_t c = step->RecLow; c <= std::min<uint32_t>(step->RecHigh, 0xFF); ++c)
                    first.RecChars[c >> 6] |= uint64_t(1) << (c & 63);
                if (step->RecHigh > 0xFF) first.RecWide = true;
            } else if (to->RecStateKind == stEnterSubState) {
                const TFirstCharacters& inner = FFirstCharacters[FirstCharacters(to, Done)];
                for (int k = 0; k < 4; ++k) first.RecChars[k] |= inner.RecChars[k];
                first.RecWide |= inner.RecWide;
                first.RecAtEof |= inner.RecAtEof;
                // After an empty match the entering network goes on: assume anything.
                first.RecMatchesEmpty |= inner.RecMatchesEmpty;
            } else if (!seen[to->RecNumber]) {
                seen[to->RecNumber] = true;
                work.push_back(to);
            }
        }
    }
    Done[Entry->RecNumber] = int32_t(FFirstCharacters.size());
    FFirstCharacters.push_back(first);
    return FFirstCharacters.size() - 1;
}

namespace {

// The elements of one public parse come from the element allocater's arena
// when no other result holds it: the result then holds the arena until it
// is freed; without a result (the parse raised) its records go at once.
class TArenaParse {
public:
    // FOn remembers whether BeginArena granted the arena. If it did not, Keep and the destructor
    // leave it alone and the elements are allocated in the ordinary way.
    explicit TArenaParse(TCodeElementRecordAllocater& Allocater) noexcept
        : FAllocater(Allocater), FOn(Allocater.BeginArena()) {}
    ~TArenaParse()
    {
        if (FOn) FAllocater.EndArena(FKept);
    }
    TArenaParse(const TArenaParse&) = delete;
    TArenaParse& operator=(const TArenaParse&) = delete;

    PParsedExpression Keep(PParsedExpression Result) noexcept
    {
        // Marks the result and the guard together, so the destructor tells EndArena that the arena
        // is still held. FreeParsedExpression later sees the result's mark and drops the arena. A
        // null result sets neither.
        if (FOn && Result) Result->RecInArena = FKept = true;
        return Result;
    }

private:
    TCodeElementRecordAllocater& FAllocater;
    bool FOn;
    bool FKept = false;
};

}  // namespace

PParsedExpression TCodeParser::ParseCode(const Rtl::UnicodeString& Code, TGrammarKind GrammarKind,
                                         TParseOptions ParseOptions, IIdentifierInfoProvider* IdentifierInfoProvider)
{
    // The guard must be declared before the parse runs: elements are allocated during the parse,
    // and Keep has marked the result by the time the guard's destructor ends the arena. If the
    // parse raises, Keep is not reached and the records go.
    TArenaParse arena(*FConsolidatedElementRecordAllocater);
    return arena.Keep(ParseText(Code, GrammarKind, ParseOptions, IdentifierInfoProvider));
}

// Tries the cheap readers first and the full search last: a plain quoted string, then a lone
// literal under its own grammar, then the direct reader. The shortcuts are skipped while a parse
// is under way, so that the call reaches Parse and is refused there instead of disturbing the
// handlers in use.
PParsedExpression TCodeParser::ParseText(const Rtl::UnicodeString& Code, TGrammarKind GrammarKind,
                                         TParseOptions ParseOptions, IIdentifierInfoProvider* IdentifierInfoProvider)
{
    // Indexes count in 32 bits, as with a character provider.
    if (Code.size() > size_t(INT32_MAX)) Rtl::Raise<Rtl::ERangeError>(Rtl::SRangeError);
    // An expression that is one literal is that literal: every level of the
    // expression grammar passes a lone operand up unchanged. Read under the
    // literal's own grammar, it skips the levels' search.
    if (GrammarKind == grExpression && !ParseOptions.Contains(poRegisterBestMatchingPath) && !FCurrentParsedExpression) {
        if (PParsedExpression pe = ParsePlainQuotedString(Code, ParseOptions)) return pe;
        if (const TGrammarKind literal = LoneLiteralKind(Code); literal != grRoot) {
            // LoneLiteralKind looks at the two ends of the text only, so this attempt may fail:
            // "1+2" looks like a number. It is therefore told to stop as soon as no path is left,
            // and a failed result is freed before the normal route is tried.
            PParsedExpression pe = Parse(nullptr, &Code, literal, ParseOptions, IdentifierInfoProvider, true);
            if (pe->RecParseResult == prSuccess) {
                const TStatesRecord& pub =
                    GrammarStates(grExpression).RecPublicStates[ParseOptions.Contains(poDisallowSurroundingWhiteSpace) ? 0 : 1];
                // The result reports the states of an expression parse, not those of the literal's
                // grammar, so a caller cannot tell from them that the shortcut was taken.
                pe->RecEnterState = pub.RecFromState;
                pe->RecExitState = pub.RecToState;
                return pe;
            }
            FreeParsedExpression(pe);
        }
    }
    // The common shapes are read directly; the search reads the rest and
    // whatever the direct reader gives up on.
    if (!FCurrentParsedExpression)
        if (PParsedExpression pe = ParseDirect(Code, GrammarKind, ParseOptions, IdentifierInfoProvider)) return pe;
    return Parse(nullptr, &Code, GrammarKind, ParseOptions, IdentifierInfoProvider);
}

PParsedExpression TCodeParser::ParsePlainQuotedString(const Rtl::UnicodeString& Code, TParseOptions ParseOptions)
{
    // One quoted run (no doubled quote, no character number, no surrogate,
    // no character 0), blanks around it where white space may surround the
    // text: the quoted-string network can only read it through its one
    // character loop, whose run the handler takes at once.
    size_t begin = 0, end = Code.size();
    const bool surrounding = !ParseOptions.Contains(poDisallowSurroundingWhiteSpace);
    while (surrounding && begin < end && Code[begin] <= u' ') ++begin;
    while (surrounding && end > begin && Code[end - 1] <= u' ') --end;
    // Needs at least the two quotes. For two blanks, 'abc' and one more blank, begin is 2 and end
    // is 7, so the handler below receives the 7 - 2 - 2 = 3 characters from index 3. An empty
    // literal passes with a length of 0.
    if (end - begin < 2 || Code[begin] != u'\'' || Code[end - 1] != u'\'') return nullptr;
    for (size_t i = begin + 1; i + 1 < end; ++i) {
        const Rtl::Char c = Code[i];
        if (c == u'\'' || c == 0 || (c >= 0xD800 && c <= 0xDFFF)) return nullptr;
    }
    // The element, made by the grammar's handler as a reduction makes it.
    auto& handler = static_cast<TQuotedStringHandler&>(*Handler(grQuotedString));
    TParseResult status = prSuccess;
    PCodeElement element = nullptr;
    // Runs the same sequence as ReplayGrammarContext: start, characters, end, clear. No path or
    // transition exists here, so both are passed as null and these handler methods must do without
    // them. The handler is shared by all quoted strings, so it is cleared on the normal and the
    // raising route alike.
    handler.StartGrammar(nullptr, status);
    try {
        handler.HandleChars(nullptr, nullptr, Code.data() + begin + 1, int32_t(end - begin - 2), status);
        if (status == prSuccess) handler.EndGrammar(status, element);
    } catch (...) {
        handler.ClearGrammar();
        throw;
    }
    handler.ClearGrammar();
    if (status != prSuccess || !element) {
        // The element has not been given a reference yet, so it is released directly instead of
        // through the reference count.
        if (element) FConsolidatedElementRecordAllocater->ReleaseElements(element);
        return nullptr;
    }
    return SucceededParse(element, ParseOptions, GrammarStates(grExpression).RecPublicStates[surrounding ? 1 : 0]);
}

// Builds the record of a successful parse without a search: one result, the element, and the
// public states the caller should see. It takes its own reference to the element, which
// FreeParsedExpression gives back. No best matching path is set, as there was no path.
PParsedExpression TCodeParser::SucceededParse(PCodeElement Element, TParseOptions ParseOptions, const TStatesRecord& Public)
{
    PParsedExpression pe = FParsedExpressionRecordAllocater->New();
    pe->RecOptions = ParseOptions;
    pe->RecEnterState = Public.RecFromState;
    pe->RecExitState = Public.RecToState;
    pe->RecResultCount = 1;
    pe->RecParseResult = prSuccess;
    pe->RecCodeElement = Element;
    ++Element->RecRefCount;
    return pe;
}

// Guesses from the first and last nonblank characters whether the text could be one literal;
// grRoot means it could not. A wrong yes costs one failed attempt, as with 'a'+'b', which looks
// like a quoted string. A no simply sends the text the normal way.
TGrammarKind TCodeParser::LoneLiteralKind(const Rtl::UnicodeString& Code) noexcept
{
    size_t begin = 0, end = Code.size();
    while (begin < end && Code[begin] <= u' ') ++begin;
    while (end > begin && Code[end - 1] <= u' ') --end;
    if (begin == end) return grRoot;
    const Rtl::Char first = Code[begin], last = Code[end - 1];
    auto digit = [](Rtl::Char c) { return c >= u'0' && c <= u'9'; };
    auto letter = [](Rtl::Char c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
    if ((first == u'\'' || first == u'#') && (last == u'\'' || digit(last))) return grQuotedString;
    if ((digit(first) || first == u'$') && (digit(last) || letter(last))) return grNumber;
    return grRoot;
}

PParsedExpression TCodeParser::ParseCode(Utils::IWideCharacterIndexProvider& CharacterIndexProvider,
                                         TGrammarKind GrammarKind, TParseOptions ParseOptions,
                                         IIdentifierInfoProvider* IdentifierInfoProvider)
{
    TArenaParse arena(*FConsolidatedElementRecordAllocater);
    return arena.Keep(Parse(&CharacterIndexProvider, nullptr, GrammarKind, ParseOptions, IdentifierInfoProvider));
}

// Runs the search over a text or, with Text null, over a character provider. All paths advance
// together, one character event at a time: every active path is evaluated, those that consumed the
// character wait for the next, and dead paths are reduced on the way. The end of the text is one
// extra event. With StopWhenNoPath the loop ends as soon as nothing is left to match.
PParsedExpression TCodeParser::Parse(Utils::IWideCharacterIndexProvider* CharacterIndexProvider,
                                     const Rtl::UnicodeString* Text, TGrammarKind GrammarKind,
                                     TParseOptions ParseOptions, IIdentifierInfoProvider* IdentifierInfoProvider,
                                     bool StopWhenNoPath)
{
    // Not re-entrant, and grRoot is no parse target.
    if (FCurrentParsedExpression || GrammarKind == grRoot || static_cast<int>(GrammarKind) >= GrammarKindCount)
        Rtl::Raise<EInvalidOperation>(SInvalidOperation);

    // The kind's network, and transitions added since the last parse (only
    // tests build networks by hand).
    BuildGrammarNetworks(GrammarKind);
    if (FStateStepsStale) BuildStateSteps();
    FIdentifierInfoProvider = IdentifierInfoProvider;
    FRegisterBestMatchingPath = ParseOptions.Contains(poRegisterBestMatchingPath);
    // Such an entry would be a dead path that got as far as any: kept when they are asked for.
    FPruneEntries = !FRegisterBestMatchingPath;
    // Starts below any character index.
    FMaxFailCharIndex = -1;
    PPath root = nullptr;
    PParsedExpression result = nullptr;
    // Serves both the normal and the raising exit. On success FCurrentParsedExpression has been
    // cleared beforehand, so the result survives; otherwise AbortParse frees it along with the
    // queues and contexts. The text pointers are cleared because they point at the caller's string
    // or at FHistory.
    auto cleanup = [&]() noexcept {
        while (FClosedContexts) ReleaseClosedContext(FClosedContexts);
        FPathRecordAllocater->ReleaseRefChk(root);
        if (FCurrentParsedExpression) AbortParse();
        FIdentifierInfoProvider = nullptr;
        FText = FChars = nullptr;
        // A long text read from a provider leaves no copy behind.
        if (FHistory.capacity() > 65536) std::u16string().swap(FHistory);
        FHistory.clear();
    };
    try {
        PParsedExpression pe = FParsedExpressionRecordAllocater->New();
        pe->RecOptions = ParseOptions;
        // From here on the parser counts as busy, and an exception makes cleanup free this record.
        FCurrentParsedExpression = pe;
        const TStatesRecord& pub =
            FGrammarInfo[static_cast<uint8_t>(GrammarKind)].RecPublicStates[ParseOptions.Contains(poDisallowSurroundingWhiteSpace) ? 0 : 1];
        pe->RecEnterState = pub.RecFromState;
        pe->RecExitState = pub.RecToState;

        // The root node stands before the first character: no predecessor, no transition, index
        // -1. The reference taken below belongs to this function and is given back in cleanup, so
        // the root outlives the paths that grow from it.
        root = FPathRecordAllocater->ExtendPath(nullptr, nullptr, -1, 0);
        root->RecRefCount = 1;
        PGrammarContext rootContext = FGrammarContextRecordAllocater->New();
        rootContext->RecPathHead = root;
        rootContext->RecGrammar = grRoot;
        // Links the root context into the open list like any other, so that an abort finds it. It
        // has no entry state and no handler, which is how later code tells it from the occurrence
        // of a grammar.
        rootContext->RecOpenNext = FOpenContexts;
        if (FOpenContexts) FOpenContexts->RecOpenPrev = rootContext;
        FOpenContexts = rootContext;
        ++FOpenContextCount;
        FQueuedStateRecordAllocater->New(root, pe->RecEnterState, rootContext, NoCharacterEvent, FActive->RecHead, FActive->RecTail);

        const Rtl::Char* buffer = nullptr;
        int32_t index = 0, count = 0;
        bool more = false;
        if (Text) {
            buffer = FText = FChars = Text->data();
            count = int32_t(Text->size());
        } else {
            more = CharacterIndexProvider->GetFirstBuffer(buffer, index, count);
        }
        // Events are character indexes as the provider counts them. Subtracting FTextBase turns
        // one into an offset into the text or history, which matters when a provider's first
        // buffer does not start at 0.
        FTextBase = index;
        FEofEvent = INT32_MAX;
        int32_t pos = 0, running = index;
        for (;;) {
            while (pos >= count && more) {
                // An empty buffer that claims more will follow is refused; otherwise this loop
                // could ask for buffers forever.
                if (count <= 0) Rtl::Raise<EInvalidOperation>(SInvalidBuffer);
                more = CharacterIndexProvider->GetNextBuffer(buffer, index, count);
                pos = 0;
                running = index;
            }
            if (pos < count) {
                // A lone path growing its run through a deterministic state
                // takes the characters its loop matches without a step each:
                // a step would only grow the run.
                if (PStateStep loop = LoneRunStep()) {
                    // Takes characters straight into the run of the one remaining path until one
                    // does not match or the buffer ends. That character then goes through the
                    // normal step below. If the buffer is used up, the loop restarts to fetch the
                    // next one or to see the end of the text.
                    PPath path = FActive->RecHead->RecPath;
                    const int32_t start = pos;
                    while (pos < count && loop->RecLow <= Fold(buffer[pos]) && Fold(buffer[pos]) <= loop->RecHigh) {
                        TPathRecordAllocater::ExtendRun(path, running, buffer[pos]);
                        ++pos;
                        ++running;
                    }
                    if (!FText) {
                        FHistory.append(buffer + start, size_t(pos - start));
                        FChars = FHistory.data();
                    }
                    if (pos >= count) continue;
                }
            }
            const bool eof = pos >= count;
            // The end of the text gets the index after the last character: for two characters from
            // index 0 the events are 0, 1 and, for the end, 2. Setting FEofEvent to it makes
            // EvaluateState treat this event as the end.
            FNewestEvent = running;
            if (eof) {
                FEofEvent = running;
            } else {
                // A provider's characters are kept as read: paths that resume
                // behind the newest character, and runs, read them again.
                if (!FText) {
                    FHistory.push_back(buffer[pos]);
                    FChars = FHistory.data();
                }
                ++pos;
                ++running;
            }

            // Waiting entries were queued before their character was known and carry
            // NoCharacterEvent; now they receive it. Entries added during processing already bring
            // a definite event of their own.
            for (PQueuedStateRecord q = FActive->RecHead; q; q = q->RecNext) q->RecActiveCharacterEvent = FNewestEvent;
            ProcessActiveQueue();
            std::swap(FActive, FWaiting);
            if (eof) break;
            // No path left: nothing can match any more (a result needs the end of the text).
            if (StopWhenNoPath && !FActive->RecHead) break;
        }

        // Exactly one registered result is a success, none is a general error and more than one is
        // ambiguous. A text that does not match is thus reported in the record and not by an
        // exception.
        pe->RecParseResult = pe->RecResultCount == 1 ? prSuccess : pe->RecResultCount == 0 ? prGeneralError : prAmbiguous;
        FCurrentParsedExpression = nullptr;
        result = pe;
    } catch (...) {
        cleanup();
        throw;
    }
    cleanup();
    return result;
}

// Returns the self-loop step a path is growing along when it is safe to run ahead, else null.
// There must be exactly one queued entry, its state must be deterministic, and its last node must
// come from a consuming transition of that state back to itself. With a second path or a free
// ride, skipping ahead would lose another reading.
PStateStep TCodeParser::LoneRunStep() const noexcept
{
    const PQueuedStateRecord q = FActive->RecHead;
    if (!q || q != FActive->RecTail || !q->RecPath) return nullptr;
    const PParseState state = q->RecState;
    const PTransition t = q->RecPath->RecTransition;
    if (!state->RecDeterministic || state->RecStateKind != stIntermediate || !t || t->RecToState != state ||
        t->RecFromState != state || !t->RecConsumeCharacter)
        return nullptr;
    for (PStateStep step = state->RecSteps, end = step + state->RecCharStepCount; step != end; ++step)
        if (step->RecTransition == t) return step;
    return nullptr;
}

[[gnu::always_inline]] inline PPath TCodeParser::TakeTransitionTo(PTransition Transition, PParseState ToState, PGrammarContext Context,
                                           PPath Path, TCharacterEvent Event, bool Consume)
{
    // Adds a node for the transition and queues it. If the newest character was consumed, the next
    // one is not read yet and the entry waits in FWaiting. Otherwise it stays in FActive with its
    // event: it has not consumed, or it resumes behind the newest character and has text to catch
    // up on.
    PPath node = FPathRecordAllocater->ExtendPath(Path, Transition, Event, CharAt(Event));
    const TCharacterEvent next = Consume ? NextEvent(Event) : Event;
    if (next == NoCharacterEvent)
        FQueuedStateRecordAllocater->New(node, ToState, Context, NoCharacterEvent, FWaiting->RecHead, FWaiting->RecTail);
    else
        FQueuedStateRecordAllocater->New(node, ToState, Context, next, FActive->RecHead, FActive->RecTail);
    return node;
}

// Inlined into ProcessActiveQueue, its only caller: it runs once per queue entry.
[[gnu::always_inline]] inline void TCodeParser::EvaluateState(PQueuedStateRecord Entry)
{
    const PParseState State = Entry->RecState;
    const TCharacterEvent Event = Entry->RecActiveCharacterEvent;
    const bool eof = Event >= FEofEvent;
    const PGrammarContext Context = Entry->RecGrammarContext;
    const PPath Path = Entry->RecPath;
    // The guard is taken from the transition that entered this state, since the entry state itself
    // is shared by all places that use the grammar.
    const PGuardData guard =
        State->RecStateKind == stEnterSubState && Path->RecTransition ? Path->RecTransition->RecGuardData : nullptr;
    if (State->RecStateKind == stEnterSubState) {
        // The same grammar entered at the same character under the same guard
        // gives the same match: this path waits for the open occurrence's
        // result instead of reading the text again, so that nested
        // alternatives cost no more than one reading each.
        if (PGrammarContext shared = FindOccurrence(State, Event, guard)) {
            if (shared->RecClosed) {
                // Reduced already: the path resumes after its match at once,
                // and itself takes no transition.
                if (PCodeElement element = shared->RecResult) {
                    // The new node follows Path's predecessor and not Path, because Path only
                    // stands at the entrance and the consolidated transition replaces the whole
                    // way through the grammar. If the occurrence ended without an element, nothing
                    // is taken and the path dies.
                    PPath node = TakeTransition(Path->RecTransition->RecConsolidatedTransition, Context, Path->RecPrev,
                                                shared->RecSucceedingEvent, false);
                    node->RecConsolidatedElement = element;
                    ++element->RecRefCount;
                }
                return;
            }
            PQueuedStateRecord w = FQueuedStateRecordAllocater->New(Path, State, Context, NoCharacterEvent, nullptr);
            (shared->RecWaitersTail ? shared->RecWaitersTail->RecNext : shared->RecWaitersHead) = w;
            shared->RecWaitersTail = w;
            // The waiter holds the path now; the entry retires without it.
            --Path->RecRefCount;
            --Path->RecActiveChildCount;
            // An entry without a path is passed over when the queue retires its entries. Otherwise
            // the hold now kept for the waiter would be given up a second time and the path would
            // die while waiting.
            Entry->RecPath = nullptr;
            return;
        }
    }
    if (State->RecStateKind == stExitSubstate &&
        (!Context->RecPathTail || Context->RecSucceedingEvent < Event)) {
        // Keeps the longest match: a later exit replaces an earlier one, and on a tie the first to
        // arrive stays. With exits at events 3 and 5, the path of event 5 remains. The new path
        // gets its reference before the old one is released, in case they share nodes.
        ++Path->RecRefCount;
        PPath old = Context->RecPathTail;
        Context->RecPathTail = Path;
        Context->RecSucceedingEvent = Event;
        FPathRecordAllocater->ReleaseRefChk(old);
    }
    // The context of an entered grammar is opened by the first step actually taken. If every step
    // is pruned or none matches, no context is created and the path just dies.
    bool opening = State->RecStateKind == stEnterSubState;
    PGrammarContext context = Context;
    auto take = [&](PStateStep step, bool consume) {
        // An entered grammar that cannot begin with this character would die at once.
        if (step->RecFirst && FPruneEntries && step->RecFirst->Excludes(Fold(CharAt(Event)), eof)) return;
        if (opening) {
            context = OpenGrammarContext(Context, Path, State, guard, Event);
            opening = false;
        }
        TakeTransitionTo(step->RecTransition, step->RecToState, context, Path, Event, consume);
    };

    // The same consuming self-loop again: the node grows its run instead of
    // getting a successor, so that long literals, names, numbers and white
    // space cost a few bytes per character. Nodes the node already has (a
    // free ride out of white space, another reading of the character) stand
    // for the run as it was when they were made.
    auto runs = [&](PStateStep s) {
        return s->RecTransition == Path->RecTransition && s->RecToState == State && s->RecConsumeCharacter &&
               State->RecStateKind == stIntermediate;
    };
    auto extendRun = [&]() {
        FPathRecordAllocater->ExtendRun(Path, Event, CharAt(Event));
        // The successor entry reuses the same path node: in FActive if the following character has
        // been read already, else in FWaiting. This is the same choice TakeTransitionTo makes for
        // a new node.
        if (const TCharacterEvent next = NextEvent(Event); next != NoCharacterEvent)
            FQueuedStateRecordAllocater->New(Path, State, Context, next, FActive->RecHead, FActive->RecTail);
        else
            FQueuedStateRecordAllocater->New(Path, State, Context, NoCharacterEvent, FWaiting->RecHead, FWaiting->RecTail);
        // The entry's reference and hold pass to its successor.
        --Path->RecRefCount;
        --Path->RecActiveChildCount;
        Entry->RecPath = nullptr;
    };

    PStateStep step = State->RecSteps;
    // A deterministic state takes the one character step that matches, or else its alternatives.
    PStateStep match = nullptr;
    // Finds the one matching range, if any. When there is none, step is set back to the start and
    // the general loop below runs; in a deterministic state only the alternatives can then fire.
    if (!eof && State->RecDeterministic) {
        const Rtl::Char c = Fold(CharAt(Event));
        for (const PStateStep end = step + State->RecCharStepCount; step != end && !match; ++step)
            if (step->RecLow <= c && c <= step->RecHigh) match = step;
        step = State->RecSteps;
    }
    if (match) {
        if (runs(match))
            extendRun();
        else
            take(match, match->RecConsumeCharacter);
    } else if (!eof) {
        const Rtl::Char c = Fold(CharAt(Event));
        // Steps are tried in creation order. An alternative is taken only if no character step
        // listed before it has matched, while a free ride is taken regardless, which is how one
        // entry can split into several paths.
        bool matched = false;
        for (const PStateStep end = step + State->RecCharStepCount; step != end; ++step) {
            switch (step->RecGuardKind) {
                case gkWideCharacter:
                    if (step->RecLow <= c && c <= step->RecHigh) {
                        matched = true;
                        if (runs(step))
                            extendRun();
                        else
                            take(step, step->RecConsumeCharacter);
                    }
                    break;
                case gkAlternative:
                    if (!matched) take(step, step->RecConsumeCharacter);
                    break;
                default: take(step, step->RecConsumeCharacter); break;
            }
        }
    } else {
        // At the end of the text the character steps are skipped, and nothing is consumed, so the
        // paths taken here are evaluated again at the same event.
        step += State->RecCharStepCount;
        for (const PStateStep end = step + State->RecEofStepCount; step != end; ++step) take(step, false);
    }
}

// Works until no path is left at the characters read so far. The first loop also visits the
// entries that evaluation appends to the list while it runs. Retiring them can reduce occurrences,
// which resumes enclosing paths and fills FActive again, so the outer loop starts another pass.
void TCodeParser::ProcessActiveQueue()
{
    while (FActive->RecHead) {
        for (PQueuedStateRecord q = FActive->RecHead; q; q = q->RecNext) EvaluateState(q);
        // The whole list is detached before any entry is retired, because reductions append new
        // entries to FActive and these belong to the next pass. FDetachedHead moves on only after
        // the dead path has been handled, so an exception from a handler still leaves the entry
        // where AbortParse finds it.
        FDetachedHead = FActive->RecHead;
        FActive->RecHead = FActive->RecTail = nullptr;
        // An entry stays listed until it is retired, so that an abort finds it.
        while (PQueuedStateRecord q = FDetachedHead) {
            // A node dies when it took no transition and nothing else holds it.
            if (PPath p = q->RecPath; p && --p->RecActiveChildCount == 0) ReleaseDeadPath(p, q->RecGrammarContext);
            FDetachedHead = q->RecNext;
            FQueuedStateRecordAllocater->Release(q);
        }
        // The heads that waited for an occurrence that died meanwhile die
        // now, once every entry of the pass has retired: a walk passes only
        // nodes whose own entries are done.
        WalkWaiters();
    }
}

PPath TCodeParser::TakeTransition(PTransition Transition, PGrammarContext Context, PPath Path,
                                  TCharacterEvent Event, bool Consume)
{
    return TakeTransitionTo(Transition, Transition->RecToState, Context, Path, Event, Consume);
}

// Looks for an occurrence of the grammar entered at the same character under an equal guard. The
// list is kept in descending order of entry index, so the search stops at the first smaller one.
// Guards match when they are the same record, both null, or accept the same words; a guard and no
// guard do not match.
PGrammarContext TCodeParser::FindOccurrence(PParseState State, int32_t CharIndex, PGuardData Guard) noexcept
{
    for (PGrammarContext c = State->RecOccurrences; c && c->RecEntryCharIndex >= CharIndex; c = c->RecShareNext)
        if (c->RecEntryCharIndex == CharIndex &&
            (c->RecGuardData == Guard ||
             (c->RecGuardData && Guard && c->RecGuardData->RecAcceptableReservedWords == Guard->RecAcceptableReservedWords)))
            return c;
    return nullptr;
}

PGrammarContext TCodeParser::OpenGrammarContext(PGrammarContext Parent, PPath Path, PParseState State, PGuardData Guard,
                                                int32_t CharIndex)
{
    // Each parenthesis level keeps a few occurrences open; bound them before
    // a deep nest exhausts memory.
    if (FOpenContextCount >= MaxOpenGrammarContexts) Rtl::Raise<EInvalidOperation>(STextNestedTooDeeply);
    // The context remembers where its occurrence began (RecPathHead), the context around it, and
    // the grammar's handler. It is linked into two lists: the open contexts, which an abort
    // releases, and the occurrences of its entry state, which let other paths share it.
    PGrammarContext c = FGrammarContextRecordAllocater->New();
    c->RecParentContext = Parent;
    c->RecPathHead = Path;
    c->RecExitTransition = Path->RecTransition ? Path->RecTransition->RecExitTransition : nullptr;
    c->RecEventHandler = State->RecEventHandler;
    c->RecGrammar = State->RecGrammar;
    c->RecFailAtomair = State->RecFailAtomair;
    c->RecOpenNext = FOpenContexts;
    if (FOpenContexts) FOpenContexts->RecOpenPrev = c;
    FOpenContexts = c;
    ++FOpenContextCount;
    c->RecEntryState = State;
    c->RecGuardData = Guard;
    c->RecEntryCharIndex = CharIndex;
    // Occurrences mostly open in text order, so this stops at the first.
    PGrammarContext prev = nullptr, next = State->RecOccurrences;
    // Keeps the occurrences in descending order of entry index, which FindOccurrence depends on.
    // With 12, 7 and 3 listed, a new one at 9 passes 12 and is placed before 7. A path resuming
    // behind the newest character is what makes the walk go past the front.
    while (next && next->RecEntryCharIndex > CharIndex) {
        prev = next;
        next = next->RecShareNext;
    }
    c->RecSharePrev = prev;
    c->RecShareNext = next;
    (prev ? prev->RecShareNext : State->RecOccurrences) = c;
    if (next) next->RecSharePrev = c;
    return c;
}

void TCodeParser::UnlinkOpenContext(PGrammarContext Context) noexcept
{
    (Context->RecOpenPrev ? Context->RecOpenPrev->RecOpenNext : FOpenContexts) = Context->RecOpenNext;
    if (Context->RecOpenNext) Context->RecOpenNext->RecOpenPrev = Context->RecOpenPrev;
    --FOpenContextCount;
}

// Takes the context out of the sharing list, from which moment no path can find it any more. This
// must happen before its record is released, or FindOccurrence would return a freed context.
void TCodeParser::UnlinkOccurrence(PGrammarContext Context) noexcept
{
    (Context->RecSharePrev ? Context->RecSharePrev->RecShareNext : Context->RecEntryState->RecOccurrences) =
        Context->RecShareNext;
    if (Context->RecShareNext) Context->RecShareNext->RecSharePrev = Context->RecSharePrev;
}

void TCodeParser::ReleaseGrammarContext(PGrammarContext Context) noexcept
{
    // Releases a context that is still open. The root context has no entry state and so was not
    // linked as an occurrence. Waiters still attached, as in an abort, are freed with it; in the
    // normal course QueueWaiterWalks has moved them away first.
    UnlinkOpenContext(Context);
    if (Context->RecEntryState) UnlinkOccurrence(Context);
    ReleaseQueueRecords(Context->RecWaitersHead);
    FGrammarContextRecordAllocater->ReleaseContext(Context);
}

void TCodeParser::ReleaseQueueRecords(PQueuedStateRecord Head) noexcept
{
    while (PQueuedStateRecord q = Head) {
        Head = q->RecNext;
        FQueuedStateRecordAllocater->Release(q);
    }
}

// Turns an open context into a remembered one: it leaves the open list but stays among the
// occurrences, so that a path entering the same grammar at the same character later gets the
// element at once. The matched path is no longer needed and is released. The closed list reuses
// the open links and has its oldest entry first, the one dropped beyond the limit.
void TCodeParser::CloseGrammarContext(PGrammarContext Context) noexcept
{
    UnlinkOpenContext(Context);
    FPathRecordAllocater->ReleaseRefChk(std::exchange(Context->RecPathTail, nullptr));
    Context->RecClosed = true;
    Context->RecOpenNext = nullptr;
    Context->RecOpenPrev = FClosedContextsTail;
    (FClosedContextsTail ? FClosedContextsTail->RecOpenNext : FClosedContexts) = Context;
    FClosedContextsTail = Context;
    // The latest are what paths resuming behind the newest character meet;
    // an older one forgotten is only read again.
    if (++FClosedContextCount > kClosedContextsKept) ReleaseClosedContext(FClosedContexts);
}

void TCodeParser::ReleaseClosedContext(PGrammarContext Context) noexcept
{
    (Context->RecOpenPrev ? Context->RecOpenPrev->RecOpenNext : FClosedContexts) = Context->RecOpenNext;
    (Context->RecOpenNext ? Context->RecOpenNext->RecOpenPrev : FClosedContextsTail) = Context->RecOpenPrev;
    --FClosedContextCount;
    UnlinkOccurrence(Context);
    // Gives back the reference ReduceGrammarContext took for RecResult. Nodes that carry the
    // element hold references of their own, so forgetting the occurrence does not affect paths
    // already resumed.
    FConsolidatedElementRecordAllocater->ReleaseRefChk(std::exchange(Context->RecResult, nullptr));
    FGrammarContextRecordAllocater->ReleaseContext(Context);
}

void TCodeParser::QueueWaiterWalks(PGrammarContext Context) noexcept
{
    // Moves all waiters of a finished occurrence to the end of the pending list in one step.
    // Clearing the context's pointers is essential: ReleaseGrammarContext would otherwise free
    // records that are still pending.
    if (!Context->RecWaitersHead) return;
    (FPendingWalksTail ? FPendingWalksTail->RecNext : FPendingWalksHead) = Context->RecWaitersHead;
    FPendingWalksTail = Context->RecWaitersTail;
    Context->RecWaitersHead = Context->RecWaitersTail = nullptr;
}

// Called when the last hold on a path's end has gone. The farthest path is recorded here if it was
// asked for, before the walk starts to take the path apart.
void TCodeParser::ReleaseDeadPath(PPath Path, PGrammarContext Context)
{
    if (FRegisterBestMatchingPath) RegisterBestMatchingPath(Path);
    WalkDeadPath(Path, Context);
}

void TCodeParser::WalkWaiters()
{
    while (PQueuedStateRecord w = FPendingWalksHead) {
        // Removes the record from the list first, since the walk may finish another occurrence and
        // append more waiters, which this loop then also handles. FWalking keeps the removed
        // record reachable for AbortParse if a handler raises during the walk.
        FPendingWalksHead = w->RecNext;
        if (!FPendingWalksHead) FPendingWalksTail = nullptr;
        w->RecNext = nullptr;
        FWalking = w;
        if (--w->RecPath->RecActiveChildCount == 0) WalkDeadPath(w->RecPath, w->RecGrammarContext);
        FWalking = nullptr;
        FQueuedStateRecordAllocater->Release(w);
    }
}

// Goes back from a dead node towards the root, giving up one hold on each predecessor, and stops
// at the first that still has a living continuation. When it arrives at the head of a context,
// every path inside that occurrence is dead, so its longest match is final and can be reduced.
void TCodeParser::WalkDeadPath(PPath Path, PGrammarContext Context)
{
    PGrammarContext current = Context;
    // The dead node is itself the head of its context, as the root is when the first state took no
    // step. Nothing was matched, so the context is released without a reduction.
    if (Path == current->RecPathHead) {
        PGrammarContext parent = current->RecParentContext;
        ReleaseGrammarContext(current);
        if (!Path->RecPrev) return;
        current = parent;
    }
    bool reduced = false;
    for (;;) {
        Path = Path->RecPrev;
        if (!Path) return;
        if (--Path->RecActiveChildCount > 0) return;
        if (Path == current->RecPathHead) {
            // The whole occurrence has died: its longest match continues the enclosing path.
            const bool replayed = !reduced;
            // Once a reduction has succeeded in this walk no other context is replayed. If it gave
            // no element, the walk goes on outward, where the enclosing occurrence may still have
            // a shorter match of its own.
            if (replayed) reduced = ReduceGrammarContext(current);
            QueueWaiterWalks(current);
            // The parent is read before the context is closed or released, because the record may
            // be gone afterwards. A replayed occurrence is closed, even one that failed, so that
            // its outcome can be reused; the root, which has no entry state, is released.
            PGrammarContext parent = current->RecParentContext;
            if (replayed && current->RecEntryState)
                CloseGrammarContext(current);
            else
                ReleaseGrammarContext(current);
            if (!Path->RecPrev) return;
            current = parent;
        }
    }
}

// Turns a finished occurrence into an element and resumes the paths that need it. Without
// RecPathTail no exit was reached and there is no match. For the root nothing encloses it, so the
// replay serves only to run RegisterResult, and the answer is false.
bool TCodeParser::ReduceGrammarContext(PGrammarContext Context)
{
    if (!Context->RecPathTail) return false;
    if (Context->RecGrammar == grRoot) {
        ReplayRootContext(Context);
        return false;
    }
    PCodeElement element = nullptr;
    if (!ReplayGrammarContext(Context, element)) return false;
    // The enclosing path resumes at the event right after the match, with the element.
    PPath head = Context->RecPathHead;
    // The new node follows the head's predecessor over the consolidated transition, so the path's
    // inner steps are replaced by one node with the element. If the match covered characters 3 to
    // 5, RecSucceedingEvent is 6 and reading goes on there, even when newer characters have been
    // read meanwhile.
    PPath node = TakeTransition(head->RecTransition->RecConsolidatedTransition, Context->RecParentContext, head->RecPrev,
                                Context->RecSucceedingEvent, false);
    node->RecConsolidatedElement = element;
    ++element->RecRefCount;
    // Each waiting path resumes in its own network with the same element.
    for (PQueuedStateRecord w = Context->RecWaitersHead; w; w = w->RecNext) {
        // A waiter resumes over its own consolidated transition and in its own context, since it
        // may have entered the grammar from quite another place. Every node that carries the
        // element adds one reference.
        PPath waiter = w->RecPath;
        node = TakeTransition(waiter->RecTransition->RecConsolidatedTransition, w->RecGrammarContext, waiter->RecPrev,
                              Context->RecSucceedingEvent, false);
        node->RecConsolidatedElement = element;
        ++element->RecRefCount;
    }
    // The context keeps a reference as well, for paths that enter this grammar at the same
    // character after the reduction.
    Context->RecResult = element;
    ++element->RecRefCount;
    return true;
}

// Runs a node's event once per character it stands for: the characters of
// its run before Limit, the index where the next node of the path was taken.
void TCodeParser::ReplayNode(PPath Path, int32_t Limit, TParseResult& Result)
{
    const TTransitionHandlerEvent& e = Path->RecTransition->RecHandleTransitionEvent;
    if (!e) return;
    if (!Path->RecRunLength) return e(Path, Path->RecTransition, Result);
    // A run of RecRunLength extra characters ends at RecCharIndex. With RecCharIndex 9,
    // RecRunLength 5 and Limit 7, first is 4 and last is 6, so three characters are replayed. The
    // cut is needed because the node may have kept growing after the next node branched off.
    const int32_t last = std::min(Path->RecCharIndex, Limit - 1);
    const Rtl::Char* text = FText ? FText : FHistory.data();
    const int32_t first = Path->RecCharIndex - Path->RecRunLength;
    // A handler with a run procedure gets the whole run in one call, with a pointer into the text
    // or the history. The pointer is good for this call only, as the history can be moved or
    // cleared later.
    if (e.RunProc) return e.RunProc(e.Object, Path, Path->RecTransition, text + (first - FTextBase), last - first + 1, Result);
    // The node's character is overwritten for each call, because the event reads it from the node.
    // The destructor restores it on every way out, including an exception, since other paths may
    // share the node.
    struct TRestore {
        PPath Path;
        Rtl::Char Char;
        ~TRestore() { Path->RecChar = Char; }
    } restore{Path, Path->RecChar};
    for (int32_t i = first; i <= last; ++i) {
        Path->RecChar = text[i - FTextBase];
        e(Path, Path->RecTransition, Result);
        if (Result != prSuccess) return;
    }
}

// Replays the nodes after Head up to Tail while the status stays prSuccess.
void TCodeParser::ReplayPath(PPath Head, PPath Tail, TParseResult& Result)
{
    // Paths are linked backwards only, and several can share a beginning, so the forward links are
    // written afresh for this one path before it is replayed. Tail must be a node after Head; the
    // head itself stands for the entrance and is not replayed.
    for (PPath p = Tail; p != Head; p = p->RecPrev) p->RecPrev->RecNext = p;
    for (PPath p = Head->RecNext; Result == prSuccess; p = p->RecNext) {
        ReplayNode(p, p == Tail ? INT32_MAX : p->RecNext->RecCharIndex, Result);
        if (p == Tail) break;
    }
}

// Runs the grammar's handler over the longest match: StartGrammar, the events of the path, then
// EndGrammar, which delivers the element. Nested grammars are not replayed again, as their nodes
// already carry finished elements. That is also why one handler per grammar kind is enough, even
// for a grammar nested in itself.
bool TCodeParser::ReplayGrammarContext(PGrammarContext Context, PCodeElement& Element)
{
    PPath head = Context->RecPathHead, tail = Context->RecPathTail;
    TEventHandler* handler = Context->RecEventHandler;
    Element = nullptr;
    if (!handler) return false;
    TParseResult status = prSuccess;
    try {
        handler->StartGrammar(head, status);
        if (status == prSuccess) ReplayPath(head, tail, status);
        if (status == prSuccess) handler->EndGrammar(status, Element);
    } catch (...) {
        handler->ClearGrammar();
        // An element nobody has referenced yet belongs to this function and is released; one with
        // references is left to its holders.
        if (Element && Element->RecRefCount == 0) FConsolidatedElementRecordAllocater->ReleaseElements(Element);
        Element = nullptr;
        throw;
    }
    // The handler serves the next occurrence of its kind too, so whatever it collected here must
    // be cleared whether the replay succeeded or not.
    handler->ClearGrammar();
    if (status != prSuccess || !Element) {
        // A failed occurrence leaves no element behind.
        if (Element && Element->RecRefCount == 0) FConsolidatedElementRecordAllocater->ReleaseElements(Element);
        Element = nullptr;
        return false;
    }
    return true;
}

// The status is not passed on: whether the parse succeeded is decided in Parse from the number of
// registered results.
void TCodeParser::ReplayRootContext(PGrammarContext Context)
{
    TParseResult status = prSuccess;
    ReplayPath(Context->RecPathHead, Context->RecPathTail, status);
}

// Event of the consolidated transition in the public networks. The first result supplies the
// element and later ones only raise the count, so an ambiguous parse still holds the first
// element. The path is registered as well, whichever options were given.
void TCodeParser::RegisterResult(PPath Path, PTransition Transition, TParseResult& Result)
{
    PParsedExpression pe = FCurrentParsedExpression;
    if (pe->RecResultCount == 0 && Path->RecConsolidatedElement) {
        pe->RecCodeElement = Path->RecConsolidatedElement;
        ++pe->RecCodeElement->RecRefCount;
    }
    ++pe->RecResultCount;
    RegisterBestMatchingPath(Path);
}

// Keeps the path that got farthest into the text, which a caller can use to see where a failed
// parse stopped. On a tie the earlier one stays. The new path is referenced before the old one is
// released, because the two often share their beginning.
void TCodeParser::RegisterBestMatchingPath(PPath Path)
{
    PParsedExpression pe = FCurrentParsedExpression;
    if (pe->RecBestMatchingPathTail && pe->RecBestMatchingPathTail->RecCharIndex >= Path->RecCharIndex) return;
    ++Path->RecRefCount;
    PPath old = pe->RecBestMatchingPathTail;
    pe->RecBestMatchingPathTail = Path;
    FPathRecordAllocater->ReleaseRefChk(old);
}

// Frees everything a parse can hold when it is interrupted: both queues, the entries being
// retired, the waiters pending or being walked, open and closed contexts, and finally the
// unfinished result. Each list is emptied from its head, and the loops over contexts end because
// releasing one unlinks it. Nothing is reduced and no handler is called.
void TCodeParser::AbortParse() noexcept
{
    for (PStateQueueRecord queue : {FActive, FWaiting}) {
        while (PQueuedStateRecord q = queue->RecHead) {
            queue->RecHead = q->RecNext;
            FQueuedStateRecordAllocater->Release(q);
        }
        queue->RecTail = nullptr;
    }
    ReleaseQueueRecords(std::exchange(FDetachedHead, nullptr));
    ReleaseQueueRecords(std::exchange(FPendingWalksHead, nullptr));
    FPendingWalksTail = nullptr;
    ReleaseQueueRecords(std::exchange(FWalking, nullptr));
    while (FOpenContexts) ReleaseGrammarContext(FOpenContexts);
    while (FClosedContexts) ReleaseClosedContext(FClosedContexts);
    FreeParsedExpression(FCurrentParsedExpression);
    FCurrentParsedExpression = nullptr;
}

size_t TCodeParser::PeakSearchBytes() const noexcept
{
    // Counts whole pages of path records, not the records in use, and leaves out the contexts,
    // queue entries and elements.
    return size_t(FPathRecordAllocater->PageCount()) * FPathRecordAllocater->PageSize();
}

// Frees a result with the references it holds to its path and its element; null is accepted and
// does nothing. Both fields are cleared before the references are released, so the record does not
// point at freed data in the meantime.
void TCodeParser::FreeParsedExpression(PParsedExpression ParsedExpression)
{
    if (!ParsedExpression) return;
    TLiveParseResults::Instance().Remove(ParsedExpression);
    PPath best = ParsedExpression->RecBestMatchingPathTail;
    PCodeElement element = ParsedExpression->RecCodeElement;
    // Read now because the record is released before the flag is used. The arena must go last: the
    // element released above it may live there.
    const bool arena = ParsedExpression->RecInArena;
    ParsedExpression->RecBestMatchingPathTail = nullptr;
    ParsedExpression->RecCodeElement = nullptr;
    FPathRecordAllocater->ReleaseRefChk(best);
    FConsolidatedElementRecordAllocater->ReleaseRefChk(element);
    FParsedExpressionRecordAllocater->Release(ParsedExpression);
    if (arena) FConsolidatedElementRecordAllocater->DropArena();
}

}  // namespace CodeEval
