// The code parser: production tables of the grammar, the network-building
// operations, and the parse engine.
#include "CodeEval/CodeParser.h"

#include <algorithm>
#include <vector>

#include "CodeEval/Exceptions.h"

namespace CodeEval {

// ---- production tables ---------------------------------------------------------------

namespace {
using namespace net;

constexpr auto Invalid = EventProc<&TEventHandler::HandleInvalidChar>;

constexpr Rtl::Char kControlChars[] = {0, 32};
constexpr std::u16string_view ControlChars(kControlChars, 2);

constexpr TNetRow IdentifierRows[] = {
    Set(0, 2, u"AZ__", tkEnterIdentifierChar, EventProc<&TIdentifierHandler::HandleChar>),
    Set(2, 2, u"09AZ__", tkIdentifierChar, EventProc<&TIdentifierHandler::HandleChar>),
    Alt(2, 1),
};

constexpr TNetRow ReservedWordRows[] = {
    Set(0, 2, u"AZ", tkChar, EventProc<&TReservedWordHandler::HandleChar>),
    Set(2, 2, u"AZ", tkChar, EventProc<&TReservedWordHandler::HandleChar>),
    Set(2, 2, u"09__", tkChar, Invalid),
    Alt(2, 1),
};

// 2 after "$", 3 hexadecimal digits, 4 decimal digits.
constexpr TNetRow NaturalNumberRows[] = {
    Ch(0, 2, u"$", tkEnterHexNumber),
    Set(0, 4, u"09", tkDigit, EventProc<&TNaturalNumberHandler::HandleDigit>),
    Set(2, 3, u"09AF", tkHexDigit, EventProc<&TNaturalNumberHandler::HandleHexDigit>),
    Set(3, 3, u"09AF", tkHexDigit, EventProc<&TNaturalNumberHandler::HandleHexDigit>),
    Set(4, 4, u"09", tkDigit, EventProc<&TNaturalNumberHandler::HandleDigit>),
    Ch(3, 1, u"_", tkChar, Invalid),
    Set(4, 1, u"AZ__", tkChar, Invalid),
    Alt(3, 1),
    Free(4, 1),
};

// 2 after "$", 3 hexadecimal digits, 4 integer digits, 5 after ".",
// 6 fraction digits, 7 after "E", 8 after the exponent sign, 9 exponent digits.
constexpr TNetRow NumberRows[] = {
    Ch(0, 2, u"$", tkEnterHexNumber),
    Set(2, 3, u"09AF", tkHexDigit, EventProc<&TNumberHandler::HandleHexDigit>),
    Set(3, 3, u"09AF", tkHexDigit, EventProc<&TNumberHandler::HandleHexDigit>),
    Alt(3, 1),
    Set(0, 4, u"09", tkDigit, EventProc<&TNumberHandler::HandleDigit>),
    Set(4, 4, u"09", tkDigit, EventProc<&TNumberHandler::HandleDigit>),
    Alt(4, 1),
    Ch(4, 5, u".", tkFrac, EventProc<&TNumberHandler::HandleChar>),
    Set(5, 6, u"09", tkDigit, EventProc<&TNumberHandler::HandleFracionalDigit>),
    Set(6, 6, u"09", tkDigit, EventProc<&TNumberHandler::HandleFracionalDigit>),
    Alt(6, 1),
    Ch(6, 7, u"E", tkExponent, EventProc<&TNumberHandler::HandleChar>),
    Ch(4, 7, u"E", tkExponent, EventProc<&TNumberHandler::HandleChar>),
    Ch(7, 8, u"+-", tkExponentSign, EventProc<&TNumberHandler::HandleExponentSign>),
    Alt(7, 8),
    Set(8, 9, u"09", tkDigit, EventProc<&TNumberHandler::HandleExponentDigit>),
    Set(9, 9, u"09", tkDigit, EventProc<&TNumberHandler::HandleExponentDigit>),
    Alt(9, 1),
};

// 2 inside quotes, 3 after a closing quote, 4 after "#", 5 after a
// character number, 6 after a high surrogate.
constexpr TNetRow QuotedStringRows[] = {
    Ch(0, 2, u"'", tkEnterQuotedStringQuote),
    Ch(0, 4, u"#", tkQuotedNumCharIndication),
    Complement(2, 2, u"''\xD800\xDBFF", tkQuotedStringChar, EventProc<&TQuotedStringHandler::HandleChar>),
    Ch(2, 3, u"'", tkQuotedStringEndQuote),
    Range(2, 6, u"\xD800\xDBFF", tkQuotedStringHighSurrogate, EventProc<&TQuotedStringHandler::HandleChar>),
    Range(6, 2, u"\xDC00\xDFFF", tkQuotedStringLowSurrogate, EventProc<&TQuotedStringHandler::HandleChar>),
    Ch(3, 4, u"#", tkQuotedNumCharIndication),
    Ch(3, 2, u"'", tkEnterQuotedStringQuote, EventProc<&TQuotedStringHandler::HandleChar>),
    Sub(4, 5, grNaturalNumber, EventProc<&TQuotedStringHandler::HandleNumChar>),
    Ch(5, 4, u"#", tkQuotedNumCharIndication),
    Ch(5, 2, u"'", tkEnterQuotedStringQuote),
    Alt(5, 1),
    Alt(3, 1),
};

// One white-space item from origin o to w: a control character or blank, a
// brace comment, or a line comment with its line end. b..b+4 are the item's
// own states: in a brace comment, after "/", in a line comment, after CR,
// after LF.
constexpr std::array<TNetRow, 16> WhiteSpaceItem(uint8_t o, uint8_t w, uint8_t b)
{
    const uint8_t brace = b, slash = b + 1, line = b + 2, cr = b + 3, lf = b + 4;
    return {{
        Set(o, w, ControlChars, tkWhiteSpace),
        Ch(o, brace, u"{", tkWhiteSpace),
        Complement(brace, brace, u"}}", tkWhiteSpace),
        Ch(brace, w, u"}", tkWhiteSpace),
        Ch(o, slash, u"/", tkWhiteSpace),
        Ch(slash, line, u"/", tkWhiteSpace),
        Complement(line, line, u"\n\n\r\r", tkWhiteSpace),
        Ch(line, cr, u"\r", tkWhiteSpace),
        Ch(line, lf, u"\n", tkWhiteSpace),
        Eof(line, w),
        Ch(cr, w, u"\n", tkWhiteSpace),
        Complement(cr, w, u"\n\n", tkWhiteSpace, nullptr, false),
        Eof(cr, w),
        Ch(lf, w, u"\r", tkWhiteSpace),
        Complement(lf, w, u"\r\r", tkWhiteSpace, nullptr, false),
        Eof(lf, w),
    }};
}

// Items from the entry to W (2) and from W to itself, then W to the exit.
constexpr std::array<TNetRow, 33> MakeWhiteSpaceRows()
{
    std::array<TNetRow, 33> rows{};
    const auto first = WhiteSpaceItem(0, 2, 3);
    const auto again = WhiteSpaceItem(2, 2, 8);
    size_t n = 0;
    for (const TNetRow& r : first) rows[n++] = r;
    for (const TNetRow& r : again) rows[n++] = r;
    rows[n] = Free(2, 1);
    return rows;
}
constexpr auto WhiteSpaceRows = MakeWhiteSpaceRows();

template <class H>
std::unique_ptr<TEventHandler> MakeHandler(TCodeParser& Parser, TCodeParsingOptions)
{
    return std::make_unique<H>(Parser.ConsolidatedElementRecordAllocater());
}

template <class H>
std::unique_ptr<TEventHandler> MakeWordHandler(TCodeParser& Parser, TCodeParsingOptions)
{
    return std::make_unique<H>(Parser.ConsolidatedElementRecordAllocater(), Parser.ReservedWordsRegister());
}

std::unique_ptr<TEventHandler> MakeNumberHandler(TCodeParser& Parser, TCodeParsingOptions Options)
{
    return std::make_unique<TNumberHandler>(Parser.ConsolidatedElementRecordAllocater(), Options.Contains(goPreferCurrency));
}
}  // namespace

const std::array<TGrammarDefinition, GrammarKindCount>& GrammarDefinitions()
{
    static const std::array<TGrammarDefinition, GrammarKindCount> table = [] {
        std::array<TGrammarDefinition, GrammarKindCount> t{};
        auto set = [&t](TGrammarKind k, THandlerFactory h, std::span<const TNetRow> rows) {
            t[static_cast<uint8_t>(k)] = {h, rows};
        };
        set(grIdentifier, &MakeWordHandler<TIdentifierHandler>, IdentifierRows);
        set(grQuotedString, &MakeHandler<TQuotedStringHandler>, QuotedStringRows);
        set(grNaturalNumber, &MakeHandler<TNaturalNumberHandler>, NaturalNumberRows);
        set(grNumber, &MakeNumberHandler, NumberRows);
        set(grWhiteSpace, &MakeHandler<TWhiteSpaceHandler>, WhiteSpaceRows);
        set(grReservedWord, &MakeWordHandler<TReservedWordHandler>, ReservedWordRows);
        return t;
    }();
    return table;
}

// ---- construction -----------------------------------------------------------------------

TCodeParser::TCodeParser(TCodeParsingOptions CodeParsingOptions)
{
    using Utils::TRecordAlignment;
    FReservedwordCharLinkProcessor = std::make_unique<TReservedwordCharLinkProcessor>(16384, TRecordAlignment::alNativeSize);
    FReservedwordCharLinkProcessor->Process();

    FStateQueue1.RecSwitch = &FStateQueue2;
    FStateQueue2.RecSwitch = &FStateQueue1;
    FActive = &FStateQueue1;
    FWaiting = &FStateQueue2;

    FCharacterEventRecordAllocater = std::make_unique<TCharacterEventRecordAllocater>(65536, TRecordAlignment::alNativeSize);
    FTransitionRecordAllocater = std::make_unique<TTransitionRecordAllocater>(16384, TRecordAlignment::al8);
    FConsolidatedElementRecordAllocater = std::make_unique<TCodeElementRecordAllocater>(65536, TRecordAlignment::alNativeSize);
    FParseStateRecordAllocater = std::make_unique<TParseStateRecordAllocater>(65536, TRecordAlignment::alNativeSize);
    FPathRecordAllocater = std::make_unique<TPathRecordAllocater>(FConsolidatedElementRecordAllocater.get(), 65536,
                                                                  TRecordAlignment::alNativeSize);
    FParsedExpressionRecordAllocater = std::make_unique<TParsedExpressionRecordAllocater>(65536, TRecordAlignment::alNativeSize);
    FGrammarContextRecordAllocater = std::make_unique<TGrammarContextAllocater>(FPathRecordAllocater.get(), 65536,
                                                                                TRecordAlignment::alNativeSize);
    FQueuedStateRecordAllocater = std::make_unique<TQueuedStateRecordAllocater>(
        FGrammarContextRecordAllocater.get(), FPathRecordAllocater.get(), 65536, TRecordAlignment::alNativeSize);
    FWideCharacterIndexProvider = new Utils::TWideCharacterIndexProvider();
    FWideCharacterIndexProviderI = FWideCharacterIndexProvider;
    FGuardDataRecordAllocater = std::make_unique<TGuardDataRecordAllocater>(65536, TRecordAlignment::alNativeSize);
    FReservedWordsRegister = std::make_unique<TReservedWordsRegister>();
    FReservedWordExpandedHandler = std::make_unique<TReservedWordExpandedHandler>(FConsolidatedElementRecordAllocater.get());
    FNullHandler = std::make_unique<TNullHandler>(FConsolidatedElementRecordAllocater.get());

    FillGrammarTable(CodeParsingOptions);
    BuildGrammarNetworks();
}

TCodeParser::~TCodeParser()
{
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
    FCharacterEventRecordAllocater.reset();
    FReservedWordsRegister.reset();
    FReservedwordCharLinkProcessor.reset();
}

void TCodeParser::FillGrammarTable(TCodeParsingOptions CodeParsingOptions)
{
    const auto& defs = GrammarDefinitions();
    for (int k = 0; k < GrammarKindCount; ++k) {
        const auto kind = static_cast<TGrammarKind>(k);
        if (kind == grRoot) continue;
        if (defs[k].Handler) FHandlers[k] = defs[k].Handler(*this, CodeParsingOptions);
        TGrammarInfoRecord& info = FGrammarInfo[k];
        info.RecCreateEvent = &TCodeParser::CreateProductionTransitions;
        info.RecEventHandler = FHandlers[k].get();
        info.RecFailAtomair = kind == grReservedWord;
    }
}

void TCodeParser::BuildGrammarNetworks()
{
    for (int k = 0; k < GrammarKindCount; ++k) {
        const auto kind = static_cast<TGrammarKind>(k);
        if (kind == grRoot) continue;
        TGrammarInfoRecord& info = FGrammarInfo[k];
        if (!info.RecCreateEvent) Rtl::Raise<EInvalidOperation>(SCreateTransitionsEventsCheckFailed);
        PParseState entry = NewState(), exit = NewState();
        entry->RecStateKind = stEnterSubState;
        entry->RecGrammar = kind;
        entry->RecEventHandler = info.RecEventHandler;
        entry->RecFailAtomair = info.RecFailAtomair;
        exit->RecStateKind = stExitSubstate;
        exit->RecGrammar = kind;
        exit->RecEventHandler = info.RecEventHandler;
        info.RecInternalStates = {entry, exit};
        for (TStatesRecord& pub : info.RecPublicStates) {
            pub.RecFromState = NewState();
            pub.RecToState = NewState();
            pub.RecToState->RecStateKind = stExitSubstate;
            pub.RecToState->RecGrammar = grRoot;
        }
        info.RecPublicBeforeEofState = NewState();
        info.RecPublicBeforeWSEofState = NewState();
        info.RecPublicWSAfterWhiteSpaceState = NewState();
        info.RecPublicWSAfterGrammarState = NewState();
    }
    const TTransitionHandlerEvent registerResult{this, EventProc<&TCodeParser::RegisterResult>};
    for (int k = 0; k < GrammarKindCount; ++k) {
        const auto kind = static_cast<TGrammarKind>(k);
        if (kind == grRoot) continue;
        TGrammarInfoRecord& info = FGrammarInfo[k];
        (this->*info.RecCreateEvent)(kind, info.RecInternalStates.RecFromState, info.RecInternalStates.RecToState,
                                     info.RecEventHandler);
        const TStatesRecord& p1 = info.RecPublicStates[0];
        CreateSubGrammarTransition(p1.RecFromState, info.RecPublicBeforeEofState, kind, registerResult, nullptr,
                                   tkConsolidated);
        CreateTransition(info.RecPublicBeforeEofState, p1.RecToState, tkNone, gkEof, {}, true);
        const TStatesRecord& p2 = info.RecPublicStates[1];
        CreateWhiteSpaceTransition(p2.RecFromState, info.RecPublicWSAfterWhiteSpaceState, true);
        CreateSubGrammarTransition(info.RecPublicWSAfterWhiteSpaceState, info.RecPublicWSAfterGrammarState, kind,
                                   registerResult, nullptr, tkConsolidated);
        CreateWhiteSpaceTransition(info.RecPublicWSAfterGrammarState, info.RecPublicBeforeWSEofState, true);
        CreateTransition(info.RecPublicBeforeWSEofState, p2.RecToState, tkNone, gkEof, {}, true);
    }
}

void TCodeParser::CreateProductionTransitions(TGrammarKind GrammarKind, PParseState FromState, PParseState ToState,
                                              TEventHandler* Handler)
{
    BuildRows(GrammarDefinitions()[static_cast<uint8_t>(GrammarKind)].Rows, FromState, ToState, Handler);
}

void TCodeParser::BuildRows(std::span<const TNetRow> Rows, PParseState FromState, PParseState ToState,
                            TEventHandler* Handler)
{
    size_t stateCount = 2;
    for (const TNetRow& r : Rows) stateCount = std::max<size_t>({stateCount, size_t(r.From) + 1, size_t(r.To) + 1});
    std::vector<PParseState> states(stateCount);
    states[0] = FromState;
    states[1] = ToState;
    for (size_t i = 2; i < stateCount; ++i) states[i] = NewState();

    for (const TNetRow& r : Rows) {
        PParseState from = states[r.From], to = states[r.To];
        const TTransitionHandlerEvent event{r.Event ? Handler : nullptr, r.Event};
        switch (r.Op) {
            case TNetOp::noChar:
                for (Rtl::Char c : r.Chars) CreateCharTransition(from, to, r.Kind, c, event, r.Consume);
                break;
            case TNetOp::noCharSet: {
                std::array<bool, 256> chars{};
                for (size_t i = 0; i + 1 < r.Chars.size(); i += 2)
                    for (unsigned c = r.Chars[i]; c <= r.Chars[i + 1] && c < 256; ++c) chars[c] = true;
                CreateCharSetTransitions(from, to, r.Kind, chars, event, r.Consume);
                break;
            }
            case TNetOp::noRange: CreateCharRangeTransition(from, to, r.Kind, r.Chars[0], r.Chars[1], event, r.Consume); break;
            case TNetOp::noComplement: {
                std::vector<std::array<Rtl::Char, 2>> ranges;
                for (size_t i = 0; i + 1 < r.Chars.size(); i += 2) ranges.push_back({r.Chars[i], r.Chars[i + 1]});
                CreateComplementTransitions(from, to, r.Kind, reinterpret_cast<const Rtl::Char(*)[2]>(ranges.data()),
                                            int32_t(ranges.size()) - 1, event, r.Consume);
                break;
            }
            case TNetOp::noAlternative: CreateTransition(from, to, r.Kind, gkAlternative, event, false); break;
            case TNetOp::noFreeRide: CreateTransition(from, to, r.Kind, gkFreeRide, event, false); break;
            case TNetOp::noEof: CreateTransition(from, to, r.Kind, gkEof, event, false); break;
            case TNetOp::noSubGrammar:
                CreateSubGrammarTransition(from, to, r.Grammar, event, r.Words ? NewGuardData(*r.Words) : nullptr, r.Kind);
                break;
            case TNetOp::noReservedWords: CreateReservedWordTransition(from, to, event, *r.Words, r.Kind); break;
            case TNetOp::noWhiteSpace: CreateWhiteSpaceTransition(from, to, false); break;
            case TNetOp::noOptionalWhiteSpace: CreateWhiteSpaceTransition(from, to, true); break;
        }
    }
}

// ---- building operations ------------------------------------------------------------------

PParseState TCodeParser::NewState() { return FParseStateRecordAllocater->New(); }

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
    if (TransitionKind != tkExitSubState) {
        if (FromState->RecLastTransition)
            FromState->RecLastTransition->RecNextStateTransition = t;
        else
            FromState->RecFirstTransition = t;
        FromState->RecLastTransition = t;
        t->RecNextIncommingStateTransition = ToState->RecFirstIncommingTransition;
        ToState->RecFirstIncommingTransition = t;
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
    PTransition t = CreateTransition(FromState, ToState, TransitionKind, Low == High ? gkWideCharacter : gkWideCharacterRange,
                                     Event, ConsumeCharacter);
    t->RecWideCharacter = Low;
    t->RecWideCharacterHigh = High;
    return t;
}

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
        if (high == 0xFFFF) return;
        next = high + 1;
    }
    CreateCharRangeTransition(FromState, ToState, TransitionKind, Rtl::Char(next), Rtl::Char(0xFFFF), Event,
                              ConsumeCharacter);
}

void TCodeParser::CreateSubGrammarTransition(PParseState FromState, PParseState ToState, TGrammarKind GrammarKind,
                                             TTransitionHandlerEvent Event, PGuardData GuardData,
                                             TTransitionKind TransitionKind)
{
    const TStatesRecord& inner = FGrammarInfo[static_cast<uint8_t>(GrammarKind)].RecInternalStates;
    PTransition enter = CreateTransition(FromState, inner.RecFromState, tkEnterSubState, gkFreeRide, {}, false);
    PTransition exit = CreateTransition(inner.RecToState, ToState, tkExitSubState, gkFreeRide, {}, false);
    PTransition consolidated = CreateTransition(FromState, ToState, TransitionKind, gkConsolidated, Event, false);
    enter->RecExitTransition = exit;
    enter->RecConsolidatedTransition = consolidated;
    enter->RecGuardData = GuardData;
}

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

    AddReservedWordTrieTransitions(entry, FReservedwordCharLinkProcessor->Head(), Words, end);
    std::array<bool, 256> wordChars{};
    for (unsigned c = '0'; c <= '9'; ++c) wordChars[c] = true;
    for (unsigned c = 'A'; c <= 'Z'; ++c) wordChars[c] = true;
    wordChars['_'] = true;
    CreateCharSetTransitions(end, end, tkChar, wordChars, {handler, Invalid}, true);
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
        if ((Node->RecReservedWords & Words).IsEmpty()) continue;
        PParseState s = NewState();
        CreateCharTransition(State, s, tkChar, Node->RecChar, {}, true);
        const TReservedWordKinds ending = Node->RecReservedWordsFinal & Words;
        if (!ending.IsEmpty()) {
            std::array<bool, 256> tail{};
            for (unsigned c = '0'; c <= '9'; ++c) tail[c] = true;
            tail['_'] = true;
            CreateCharSetTransitions(s, s, tkChar, tail, {handler, Invalid}, true);
        }
        // The longer words first: the word-ending alternative is then taken
        // only when no longer word of the set continues, so that "published"
        // is not lost to "public" followed by an invalid letter.
        AddReservedWordTrieTransitions(s, Node->RecFirst, Words, EndState);
        if (!ending.IsEmpty()) {
            PTransition t = CreateTransition(s, EndState, tkNone, gkAlternative,
                                             {handler, EventProc<&TReservedWordExpandedHandler::HandleEnding>}, false);
            t->RecEndedWord = static_cast<intptr_t>(*ending.begin());
        }
    }
}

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

namespace {
inline Rtl::Char Fold(Rtl::Char c) noexcept { return (c >= u'a' && c <= u'z') ? Rtl::Char(c & ~0x20) : c; }
}  // namespace

PParsedExpression TCodeParser::ParseCode(const Rtl::UnicodeString& Code, TGrammarKind GrammarKind,
                                         TParseOptions ParseOptions, IIdentifierInfoProvider* IdentifierInfoProvider)
{
    FWideCharacterIndexProvider->Init(Code);
    return ParseCode(*FWideCharacterIndexProviderI, GrammarKind, ParseOptions, IdentifierInfoProvider);
}

PParsedExpression TCodeParser::ParseCode(Utils::IWideCharacterIndexProvider& CharacterIndexProvider,
                                         TGrammarKind GrammarKind, TParseOptions ParseOptions,
                                         IIdentifierInfoProvider* IdentifierInfoProvider)
{
    // Not re-entrant, and grRoot is no parse target.
    if (FCurrentParsedExpression || GrammarKind == grRoot || static_cast<int>(GrammarKind) >= GrammarKindCount)
        Rtl::Raise<EInvalidOperation>(SInvalidOperation);

    FIdentifierInfoProvider = IdentifierInfoProvider;
    FMaxFailCharIndex = -1;
    PPath root = nullptr;
    PParsedExpression result = nullptr;
    auto cleanup = [&]() noexcept {
        FPathRecordAllocater->ReleaseRefChk(root);
        FCharacterEventRecordAllocater->ReleaseLinkedList(FEventHead, FEventTail);
        FEventHead = FEventTail = nullptr;
        if (FCurrentParsedExpression) AbortParse();
        FIdentifierInfoProvider = nullptr;
    };
    try {
        PParsedExpression pe = FParsedExpressionRecordAllocater->New();
        pe->RecOptions = ParseOptions;
        FCurrentParsedExpression = pe;
        const TStatesRecord& pub =
            GrammarInfo(GrammarKind).RecPublicStates[ParseOptions.Contains(poDisallowSurroundingWhiteSpace) ? 0 : 1];
        pe->RecEnterState = pub.RecFromState;
        pe->RecExitState = pub.RecToState;

        root = FPathRecordAllocater->ExtendPath(nullptr, nullptr, -1, 0);
        root->RecRefCount = 1;
        PGrammarContext rootContext = FGrammarContextRecordAllocater->New();
        rootContext->RecPathHead = root;
        rootContext->RecGrammar = grRoot;
        rootContext->RecOpenNext = FOpenContexts;
        if (FOpenContexts) FOpenContexts->RecOpenPrev = rootContext;
        FOpenContexts = rootContext;
        ++FOpenContextCount;
        FQueuedStateRecordAllocater->New(root, pe->RecEnterState, rootContext, nullptr, FActive->RecHead, FActive->RecTail);

        const Rtl::Char* buffer = nullptr;
        int32_t index = 0, count = 0;
        bool more = CharacterIndexProvider.GetFirstBuffer(buffer, index, count);
        int32_t pos = 0, running = index;
        for (;;) {
            while (pos >= count && more) {
                if (count <= 0) Rtl::Raise<EInvalidOperation>(SInvalidBuffer);
                more = CharacterIndexProvider.GetNextBuffer(buffer, index, count);
                pos = 0;
                running = index;
            }
            const bool eof = pos >= count;
            PCharacterEventRecord event = FCharacterEventRecordAllocater->New();
            event->RecNext = nullptr;
            event->RecCharIndex = running;
            event->RecChar = eof ? 0 : buffer[pos];
            event->RecEventType = eof ? ctEof : ctCharacter;
            if (!eof) {
                ++pos;
                ++running;
            }
            if (FEventTail)
                FEventTail->RecNext = event;
            else
                FEventHead = event;
            FEventTail = event;

            for (PQueuedStateRecord q = FActive->RecHead; q; q = q->RecNext) q->RecActiveCharacterEvent = event;
            ProcessActiveQueue();
            std::swap(FActive, FWaiting);
            if (eof) break;
        }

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

void TCodeParser::ProcessActiveQueue()
{
    while (FActive->RecHead) {
        for (PQueuedStateRecord q = FActive->RecHead; q; q = q->RecNext)
            EvaluateState(q->RecState, q->RecActiveCharacterEvent, q->RecGrammarContext, q->RecPath);
        FDetachedHead = FActive->RecHead;
        FActive->RecHead = FActive->RecTail = nullptr;
        // An entry stays listed until it is retired, so that an abort finds it.
        while (PQueuedStateRecord q = FDetachedHead) {
            if (q->RecPath->RecActiveChildCount == 0) ReleaseDeadPath(q->RecPath, q->RecGrammarContext);
            FDetachedHead = q->RecNext;
            FQueuedStateRecordAllocater->Release(q);
        }
    }
}

void TCodeParser::EvaluateState(PParseState State, PCharacterEventRecord Event, PGrammarContext Context, PPath Path)
{
    if (State->RecStateKind == stExitSubstate &&
        (!Context->RecPathTail || !Context->RecSucceedingEvent ||
         Context->RecSucceedingEvent->RecCharIndex < Event->RecCharIndex)) {
        ++Path->RecRefCount;
        PPath old = Context->RecPathTail;
        Context->RecPathTail = Path;
        Context->RecSucceedingEvent = Event;
        FPathRecordAllocater->ReleaseRefChk(old);
    }
    bool opening = State->RecStateKind == stEnterSubState;
    PGrammarContext context = Context;
    auto take = [&](PTransition t, bool consume) {
        if (opening) {
            context = OpenGrammarContext(Context, Path, State);
            opening = false;
        }
        TakeTransition(t, context, Path, Event, consume);
    };

    if (Event->RecEventType == ctCharacter) {
        const Rtl::Char c = Fold(Event->RecChar);
        bool matched = false;
        for (PTransition t = State->RecFirstTransition; t; t = t->RecNextStateTransition) {
            switch (t->RecGuardKind) {
                case gkWideCharacter:
                    if (Fold(t->RecWideCharacter) == c) {
                        matched = true;
                        take(t, t->RecConsumeCharacter);
                    }
                    break;
                case gkWideCharacterRange:
                    if (Fold(t->RecWideCharacter) <= c && c <= Fold(t->RecWideCharacterHigh)) {
                        matched = true;
                        take(t, t->RecConsumeCharacter);
                    }
                    break;
                case gkAlternative:
                    if (!matched) take(t, t->RecConsumeCharacter);
                    break;
                case gkFreeRide: take(t, t->RecConsumeCharacter); break;
                case gkConsolidated:
                case gkEof: break;
            }
        }
    } else {
        for (PTransition t = State->RecFirstTransition; t; t = t->RecNextStateTransition)
            if (t->RecGuardKind == gkAlternative || t->RecGuardKind == gkFreeRide || t->RecGuardKind == gkEof)
                take(t, false);
    }
}

PPath TCodeParser::TakeTransition(PTransition Transition, PGrammarContext Context, PPath Path,
                                  PCharacterEventRecord Event, bool Consume)
{
    PPath node = FPathRecordAllocater->ExtendPath(Path, Transition, Event->RecCharIndex, Event->RecChar);
    if (Consume && !Event->RecNext)
        FQueuedStateRecordAllocater->New(node, Transition->RecToState, Context, nullptr, FWaiting->RecHead,
                                         FWaiting->RecTail);
    else
        FQueuedStateRecordAllocater->New(node, Transition->RecToState, Context, Consume ? Event->RecNext : Event,
                                         FActive->RecHead, FActive->RecTail);
    return node;
}

PGrammarContext TCodeParser::OpenGrammarContext(PGrammarContext Parent, PPath Path, PParseState State)
{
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
    return c;
}

void TCodeParser::ReleaseGrammarContext(PGrammarContext Context) noexcept
{
    if (Context->RecOpenPrev)
        Context->RecOpenPrev->RecOpenNext = Context->RecOpenNext;
    else
        FOpenContexts = Context->RecOpenNext;
    if (Context->RecOpenNext) Context->RecOpenNext->RecOpenPrev = Context->RecOpenPrev;
    --FOpenContextCount;
    FGrammarContextRecordAllocater->ReleaseContext(Context);
}

void TCodeParser::ReleaseDeadPath(PPath Path, PGrammarContext Context)
{
    if (FCurrentParsedExpression->RecOptions.Contains(poRegisterBestMatchingPath)) RegisterBestMatchingPath(Path);
    PGrammarContext current = Context;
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
            if (!reduced) reduced = ReduceGrammarContext(current);
            PGrammarContext parent = current->RecParentContext;
            ReleaseGrammarContext(current);
            if (!Path->RecPrev) return;
            current = parent;
        }
    }
}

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
    PPath head = Context->RecPathHead, tail = Context->RecPathTail;
    PPath node = TakeTransition(head->RecTransition->RecConsolidatedTransition, Context->RecParentContext, head->RecPrev,
                                Context->RecSucceedingEvent, false);
    node->RecConsolidatedElement = element;
    ++element->RecRefCount;
    node->RecConsolidatedPathHead = head;
    node->RecConsolidatedPathTail = tail;
    ++tail->RecRefCount;
    Context->RecSucceedingEvent = nullptr;
    return true;
}

bool TCodeParser::ReplayGrammarContext(PGrammarContext Context, PCodeElement& Element)
{
    PPath head = Context->RecPathHead, tail = Context->RecPathTail;
    for (PPath p = tail; p != head; p = p->RecPrev) p->RecPrev->RecNext = p;
    TEventHandler* handler = Context->RecEventHandler;
    Element = nullptr;
    if (!handler) return false;
    TParseResult status = prSuccess;
    try {
        handler->StartGrammar(head, status);
        for (PPath p = head->RecNext; status == prSuccess; p = p->RecNext) {
            if (const TTransitionHandlerEvent& e = p->RecTransition->RecHandleTransitionEvent) e(p, p->RecTransition, status);
            if (p == tail) break;
        }
        if (status == prSuccess) handler->EndGrammar(status, Element);
    } catch (...) {
        handler->ClearGrammar();
        if (Element && Element->RecRefCount == 0) FConsolidatedElementRecordAllocater->ReleaseElements(Element);
        Element = nullptr;
        throw;
    }
    handler->ClearGrammar();
    if (status != prSuccess || !Element) {
        // A failed occurrence leaves no element behind.
        if (Element && Element->RecRefCount == 0) FConsolidatedElementRecordAllocater->ReleaseElements(Element);
        Element = nullptr;
        return false;
    }
    return true;
}

void TCodeParser::ReplayRootContext(PGrammarContext Context)
{
    PPath head = Context->RecPathHead, tail = Context->RecPathTail;
    for (PPath p = tail; p != head; p = p->RecPrev) p->RecPrev->RecNext = p;
    TParseResult status = prSuccess;
    for (PPath p = head->RecNext; status == prSuccess; p = p->RecNext) {
        if (const TTransitionHandlerEvent& e = p->RecTransition->RecHandleTransitionEvent) e(p, p->RecTransition, status);
        if (p == tail) break;
    }
}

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

void TCodeParser::RegisterBestMatchingPath(PPath Path)
{
    PParsedExpression pe = FCurrentParsedExpression;
    if (pe->RecBestMatchingPathTail && pe->RecBestMatchingPathTail->RecCharIndex >= Path->RecCharIndex) return;
    ++Path->RecRefCount;
    PPath old = pe->RecBestMatchingPathTail;
    pe->RecBestMatchingPathTail = Path;
    FPathRecordAllocater->ReleaseRefChk(old);
}

void TCodeParser::AbortParse() noexcept
{
    for (PStateQueueRecord queue : {FActive, FWaiting}) {
        while (PQueuedStateRecord q = queue->RecHead) {
            queue->RecHead = q->RecNext;
            FQueuedStateRecordAllocater->Release(q);
        }
        queue->RecTail = nullptr;
    }
    while (PQueuedStateRecord q = FDetachedHead) {
        FDetachedHead = q->RecNext;
        FQueuedStateRecordAllocater->Release(q);
    }
    while (FOpenContexts) ReleaseGrammarContext(FOpenContexts);
    FreeParsedExpression(FCurrentParsedExpression);
    FCurrentParsedExpression = nullptr;
}

void TCodeParser::FreeParsedExpression(PParsedExpression ParsedExpression)
{
    if (!ParsedExpression) return;
    PPath best = ParsedExpression->RecBestMatchingPathTail;
    PCodeElement element = ParsedExpression->RecCodeElement;
    ParsedExpression->RecBestMatchingPathTail = nullptr;
    ParsedExpression->RecCodeElement = nullptr;
    FPathRecordAllocater->ReleaseRefChk(best);
    FConsolidatedElementRecordAllocater->ReleaseRefChk(element);
    FParsedExpressionRecordAllocater->Release(ParsedExpression);
}

}  // namespace CodeEval
