// The code parser: production tables of the grammar, the network-building
// operations, and the parse engine.
#include "CodeEval/CodeParser.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

#include "CodeEval/Exceptions.h"
#include "CodeEval/LiveParseResults.h"
#include "Rtl/ScriptObjectOwnership.h"

namespace CodeEval {

namespace {
// Letters compare as their upper case (ASCII folding).
inline Rtl::Char Fold(Rtl::Char c) noexcept { return (c >= u'a' && c <= u'z') ? Rtl::Char(c & ~0x20) : c; }
}  // namespace

// ---- production tables ---------------------------------------------------------------

namespace {

// A production is a list of rows, each one building operation. States are
// numbered per production: 0 is the kind's entry state, 1 its exit state,
// 2 and up are intermediate states made for the production. Rows are built
// in order, which fixes the order of each state's outgoing transitions. A
// row holds no address (its events and word sets are numbers, below), so
// that the tables sit in read-only data that nothing relocates at start and
// that is read only when a network is built.

enum class TNetOp : uint8_t {
    noChar,        // one character transition per character of Chars
    noCharSet,     // the codes 0..255 in the ranges Chars (pairs low, high), as maximal runs
    noRange,       // one range transition Chars[0]..Chars[1], any 16-bit codes
    noComplement,  // every 16-bit code outside the ranges Chars (ascending pairs)
    noAlternative,
    noFreeRide,
    noEof,
    noSubGrammar,  // Grammar, with guard Words (or none)
    noReservedWords,
    noWhiteSpace,
    noOptionalWhiteSpace
};

// The events a row may bind to the production's handler, the run events
// (an event for a run of characters at once) and the sets of reserved words
// a row may read or be guarded by, by name: a row holds these numbers, and
// the functions below give what they stand for when a network is built.
enum TRowEvent : uint8_t {
    reNone,
    reInvalid,
    reChild,
    reWordOperator,
    reSignOperator,
    reRelOperator,
    reDirective,
    reIdentifierChar,
    reReservedWordChar,
    reNaturalDigit,
    reNaturalHexDigit,
    reNumberChar,
    reNumberDigit,
    reNumberExponentDigit,
    reNumberExponentSign,
    reNumberFractionalDigit,
    reNumberHexDigit,
    reQuotedChar,
    reQuotedNumChar,
    reCompoundExpression,
    reDereference,
    reExpressionList,
    reDesignatorIdentifier,
    reInherited,
    rePropertyExpressionList,
    reFactorOperator,
    reSimpleExpressionOperator,
    reTermOperator,
    reAssignmentDesignator,
    reAssignmentExpression
};
enum TRowRunEvent : uint8_t { rrNone, rrIdentifierChars, rrQuotedChars };
// Reserved words as tokens of the productions; dir*: the directives a member
// of a class or interface accepts (guard of its directive list).
enum TRowWords : uint8_t {
    wsNone,
    wsGuardD,
    wsGuardDS,
    kwInherited,
    kwOrXor,
    kwNot,
    kwClass,
    kwFunction,
    kwProcedure,
    kwConstructor,
    kwDestructor,
    kwProperty,
    kwRead,
    kwWrite,
    kwInterface,
    kwEnd,
    kwSet,
    kwOf,
    kwMessage,
    kwExternal,
    kwIndexName,
    kwUses,
    kwType,
    kwImplementation,
    kwUnit,
    kwIf,
    kwThen,
    kwElse,
    kwCase,
    kwRepeat,
    kwUntil,
    kwWhile,
    kwDo,
    kwFor,
    kwTo,
    kwDownto,
    kwWith,
    kwTry,
    kwExcept,
    kwOn,
    kwFinally,
    kwRaise,
    kwAt,
    kwBegin,
    kwGoto,
    kwRecord,
    kwArray,
    kwConst,
    kwLabel,
    kwMulOps,
    kwParameterModifiers,
    kwVisibility,
    kwForwardDeclTypes,
    kwFunctionOrProcedure,
    kwVar,
    kwPlainDirectives,
    dirMethod,
    dirProcedure,
    dirProperty,
    dirInterface
};

using DH = TDesignatorHandler;
using ASH = TAssignmentStatementHandler;
using K = TReservedWordKinds;

TTransitionHandlerProc RowEvent(TRowEvent Event) noexcept
{
    switch (Event) {
    case reInvalid: return EventProc<&TEventHandler::HandleInvalidChar>;
    case reChild: return EventProc<&TMultiElementParentHandler::HandleConsolidatedElement>;
    case reWordOperator: return EventProc<&TMultiElementParentHandler::HandleReservedWordAsOperator>;
    case reSignOperator: return EventProc<&TMultiElementParentHandler::HandleSignOperator>;
    case reRelOperator: return EventProc<&TExpressionHandler::HandleOperator>;
    case reDirective: return EventProc<&TProcedureDirectivesHandler::HandleReservedWord>;
    case reIdentifierChar: return EventProc<&TIdentifierHandler::HandleChar>;
    case reReservedWordChar: return EventProc<&TReservedWordHandler::HandleChar>;
    case reNaturalDigit: return EventProc<&TNaturalNumberHandler::HandleDigit>;
    case reNaturalHexDigit: return EventProc<&TNaturalNumberHandler::HandleHexDigit>;
    case reNumberChar: return EventProc<&TNumberHandler::HandleChar>;
    case reNumberDigit: return EventProc<&TNumberHandler::HandleDigit>;
    case reNumberExponentDigit: return EventProc<&TNumberHandler::HandleExponentDigit>;
    case reNumberExponentSign: return EventProc<&TNumberHandler::HandleExponentSign>;
    case reNumberFractionalDigit: return EventProc<&TNumberHandler::HandleFracionalDigit>;
    case reNumberHexDigit: return EventProc<&TNumberHandler::HandleHexDigit>;
    case reQuotedChar: return EventProc<&TQuotedStringHandler::HandleChar>;
    case reQuotedNumChar: return EventProc<&TQuotedStringHandler::HandleNumChar>;
    case reCompoundExpression: return EventProc<&DH::HandleCompoundExpression>;
    case reDereference: return EventProc<&DH::HandleDereferenceOperator>;
    case reExpressionList: return EventProc<&DH::HandleExpressionList>;
    case reDesignatorIdentifier: return EventProc<&DH::HandleIdentifier>;
    case reInherited: return EventProc<&DH::HandleInherited>;
    case rePropertyExpressionList: return EventProc<&DH::HandlePropertyExpressionList>;
    case reFactorOperator: return EventProc<&TFactorHandler::HandleOperator>;
    case reSimpleExpressionOperator: return EventProc<&TSimpleExpressionHandler::HandleOperator>;
    case reTermOperator: return EventProc<&TTermHandler::HandleOperator>;
    case reAssignmentDesignator: return EventProc<&ASH::HandleDesignator>;
    case reAssignmentExpression: return EventProc<&ASH::HandleExpression>;
    case reNone: break;
    }
    return nullptr;
}

TRunHandlerProc RowRunEvent(TRowRunEvent Event) noexcept
{
    switch (Event) {
    case rrIdentifierChars: return RunEventProc<&TIdentifierHandler::HandleChars>;
    case rrQuotedChars: return RunEventProc<&TQuotedStringHandler::HandleChars>;
    case rrNone: break;
    }
    return nullptr;
}

constexpr TReservedWordKinds WordSet(TRowWords Words) noexcept
{
    switch (Words) {
    case wsGuardD: return GuardSetD;
    case wsGuardDS: return GuardSetDS;
    case kwInherited: return K{rwInherited};
    case kwOrXor: return K{rwOr, rwXor};
    case kwNot: return K{rwNot};
    case kwClass: return K{rwClass};
    case kwFunction: return K{rwFunction};
    case kwProcedure: return K{rwProcedure};
    case kwConstructor: return K{rwConstructor};
    case kwDestructor: return K{rwDestructor};
    case kwProperty: return K{rwProperty};
    case kwRead: return K{rwRead};
    case kwWrite: return K{rwWrite};
    case kwInterface: return K{rwInterface};
    case kwEnd: return K{rwEnd};
    case kwSet: return K{rwSet};
    case kwOf: return K{rwOf};
    case kwMessage: return K{rwMessage};
    case kwExternal: return K{rwExternal};
    case kwIndexName: return K{rwIndex, rwName};
    case kwUses: return K{rwUses};
    case kwType: return K{rwType};
    case kwImplementation: return K{rwImplementation};
    case kwUnit: return K{rwUnit};
    case kwIf: return K{rwIf};
    case kwThen: return K{rwThen};
    case kwElse: return K{rwElse};
    case kwCase: return K{rwCase};
    case kwRepeat: return K{rwRepeat};
    case kwUntil: return K{rwUntil};
    case kwWhile: return K{rwWhile};
    case kwDo: return K{rwDo};
    case kwFor: return K{rwFor};
    case kwTo: return K{rwTo};
    case kwDownto: return K{rwDownto};
    case kwWith: return K{rwWith};
    case kwTry: return K{rwTry};
    case kwExcept: return K{rwExcept};
    case kwOn: return K{rwOn};
    case kwFinally: return K{rwFinally};
    case kwRaise: return K{rwRaise};
    case kwAt: return K{rwAt};
    case kwBegin: return K{rwBegin};
    case kwGoto: return K{rwGoto};
    case kwRecord: return K{rwRecord};
    case kwArray: return K{rwArray};
    case kwConst: return K{rwConst};
    case kwLabel: return K{rwLabel};
    case kwMulOps: return K{rwAnd, rwAs, rwDiv, rwIn, rwIs, rwMod, rwShl, rwShr};
    case kwParameterModifiers: return K{rwConst, rwOut, rwVar};
    case kwVisibility: return K{rwPrivate, rwProtected, rwPublic, rwPublished};
    case kwForwardDeclTypes: return K{rwClass, rwDispinterface, rwInterface};
    case kwFunctionOrProcedure: return K{rwFunction, rwProcedure};
    case kwVar: return K{rwVar, rwThreadvar};
    case kwPlainDirectives: return K{rwAbstract, rwCdecl, rwDefault, rwDynamic, rwForward, rwOverload, rwOverride, rwPascal,
                      rwRegister, rwReintroduce, rwSafecall, rwStdcall, rwVirtual};
    case dirMethod: return K{rwAbstract, rwCdecl, rwDynamic, rwOverload, rwOverride, rwPascal, rwRegister, rwReintroduce, rwSafecall, rwStdcall, rwVirtual};
    case dirProcedure: return WordSet(dirMethod) | K{rwMessage};
    case dirProperty: return K{rwDefault};
    case dirInterface: return K{rwCdecl, rwOverload, rwPascal, rwRegister, rwSafecall, rwStdcall};
    case wsNone: break;
    }
    return {};
}

// Not constexpr: a row holding more characters than it has room for does not compile.
inline void RowCharsTooMany() {}

struct TNetRow {
    static constexpr size_t CharCapacity = 6;
    TNetOp Op;
    uint8_t From;
    uint8_t To;
    TTransitionKind Kind;
    TGrammarKind Grammar;
    bool Consume;
    TRowWords Words;
    TRowEvent Event;          // bound to the production's handler
    TRowRunEvent RunEvent;    // Event for a run of characters at once
    uint8_t CharCount;
    Rtl::Char Chars[CharCapacity];

    std::u16string_view Text() const noexcept { return {Chars, CharCount}; }
};

constexpr TNetRow Row(TNetOp Op, uint8_t f, uint8_t t, TTransitionKind k, std::u16string_view c = {},
                      TRowEvent e = reNone, bool consume = false, TGrammarKind g = grRoot, TRowWords words = wsNone)
{
    TNetRow r{Op, f, t, k, g, consume, words, e, rrNone, static_cast<uint8_t>(c.size()), {}};
    if (c.size() > TNetRow::CharCapacity) RowCharsTooMany();
    for (size_t i = 0; i < c.size(); ++i) r.Chars[i] = c[i];
    return r;
}

constexpr TNetRow Ch(uint8_t f, uint8_t t, std::u16string_view c, TTransitionKind k, TRowEvent e = reNone,
                     bool consume = true)
{
    return Row(TNetOp::noChar, f, t, k, c, e, consume);
}
constexpr TNetRow Set(uint8_t f, uint8_t t, std::u16string_view ranges, TTransitionKind k, TRowEvent e = reNone,
                      bool consume = true)
{
    return Row(TNetOp::noCharSet, f, t, k, ranges, e, consume);
}
constexpr TNetRow Range(uint8_t f, uint8_t t, std::u16string_view lowHigh, TTransitionKind k, TRowEvent e = reNone,
                        bool consume = true)
{
    return Row(TNetOp::noRange, f, t, k, lowHigh, e, consume);
}
constexpr TNetRow Complement(uint8_t f, uint8_t t, std::u16string_view ranges, TTransitionKind k,
                             TRowEvent e = reNone, bool consume = true)
{
    return Row(TNetOp::noComplement, f, t, k, ranges, e, consume);
}
constexpr TNetRow Alt(uint8_t f, uint8_t t, TRowEvent e = reNone, TTransitionKind k = tkNone)
{
    return Row(TNetOp::noAlternative, f, t, k, {}, e);
}
constexpr TNetRow Free(uint8_t f, uint8_t t, TRowEvent e = reNone, TTransitionKind k = tkNone)
{
    return Row(TNetOp::noFreeRide, f, t, k, {}, e);
}
constexpr TNetRow Eof(uint8_t f, uint8_t t, TTransitionKind k = tkNone) { return Row(TNetOp::noEof, f, t, k); }
constexpr TNetRow Sub(uint8_t f, uint8_t t, TGrammarKind g, TRowEvent e, TRowWords guard = wsNone,
                      TTransitionKind k = tkConsolidated)
{
    return Row(TNetOp::noSubGrammar, f, t, k, {}, e, false, g, guard);
}
constexpr TNetRow Words(uint8_t f, uint8_t t, TRowWords words, TTransitionKind k, TRowEvent e = reNone)
{
    return Row(TNetOp::noReservedWords, f, t, k, {}, e, false, grRoot, words);
}
constexpr TNetRow Ws(uint8_t f, uint8_t t) { return Row(TNetOp::noWhiteSpace, f, t, tkWhiteSpace, {}, reNone, false, grWhiteSpace); }
constexpr TNetRow OptWs(uint8_t f, uint8_t t)
{
    return Row(TNetOp::noOptionalWhiteSpace, f, t, tkWhiteSpace, {}, reNone, false, grWhiteSpace);
}
// A character loop whose handler also takes a run of characters at once.
constexpr TNetRow Runs(TNetRow R, TRowRunEvent RunEvent)
{
    R.RunEvent = RunEvent;
    return R;
}


constexpr Rtl::Char kControlChars[] = {0, 32};
constexpr std::u16string_view ControlChars(kControlChars, 2);

constexpr TNetRow IdentifierRows[] = {
    Set(0, 2, u"AZ__", tkEnterIdentifierChar, reIdentifierChar),
    Runs(Set(2, 2, u"09AZ__", tkIdentifierChar, reIdentifierChar),
         rrIdentifierChars),
    Alt(2, 1),
};

constexpr TNetRow ReservedWordRows[] = {
    Set(0, 2, u"AZ", tkChar, reReservedWordChar),
    Set(2, 2, u"AZ", tkChar, reReservedWordChar),
    Set(2, 2, u"09__", tkChar, reInvalid),
    Alt(2, 1),
};

// 2 after "$", 3 hexadecimal digits, 4 decimal digits.
constexpr TNetRow NaturalNumberRows[] = {
    Ch(0, 2, u"$", tkEnterHexNumber),
    Set(0, 4, u"09", tkDigit, reNaturalDigit),
    Set(2, 3, u"09AF", tkHexDigit, reNaturalHexDigit),
    Set(3, 3, u"09AF", tkHexDigit, reNaturalHexDigit),
    Set(4, 4, u"09", tkDigit, reNaturalDigit),
    Ch(3, 1, u"_", tkChar, reInvalid),
    Set(4, 1, u"AZ__", tkChar, reInvalid),
    Alt(3, 1),
    Free(4, 1),
};

// 2 after "$", 3 hexadecimal digits, 4 integer digits, 5 after ".",
// 6 fraction digits, 7 after "E", 8 after the exponent sign, 9 exponent digits.
constexpr TNetRow NumberRows[] = {
    Ch(0, 2, u"$", tkEnterHexNumber),
    Set(2, 3, u"09AF", tkHexDigit, reNumberHexDigit),
    Set(3, 3, u"09AF", tkHexDigit, reNumberHexDigit),
    Alt(3, 1),
    Set(0, 4, u"09", tkDigit, reNumberDigit),
    Set(4, 4, u"09", tkDigit, reNumberDigit),
    Alt(4, 1),
    Ch(4, 5, u".", tkFrac, reNumberChar),
    Set(5, 6, u"09", tkDigit, reNumberFractionalDigit),
    Set(6, 6, u"09", tkDigit, reNumberFractionalDigit),
    Alt(6, 1),
    Ch(6, 7, u"E", tkExponent, reNumberChar),
    Ch(4, 7, u"E", tkExponent, reNumberChar),
    Ch(7, 8, u"+-", tkExponentSign, reNumberExponentSign),
    Alt(7, 8),
    Set(8, 9, u"09", tkDigit, reNumberExponentDigit),
    Set(9, 9, u"09", tkDigit, reNumberExponentDigit),
    Alt(9, 1),
};

// 2 inside quotes, 3 after a closing quote, 4 after "#", 5 after a
// character number, 6 after a high surrogate.
constexpr TNetRow QuotedStringRows[] = {
    Ch(0, 2, u"'", tkEnterQuotedStringQuote),
    Ch(0, 4, u"#", tkQuotedNumCharIndication),
    Runs(Complement(2, 2, u"''\xD800\xDBFF", tkQuotedStringChar, reQuotedChar),
         rrQuotedChars),
    Ch(2, 3, u"'", tkQuotedStringEndQuote),
    Range(2, 6, u"\xD800\xDBFF", tkQuotedStringHighSurrogate, reQuotedChar),
    Range(6, 2, u"\xDC00\xDFFF", tkQuotedStringLowSurrogate, reQuotedChar),
    Ch(3, 4, u"#", tkQuotedNumCharIndication),
    Ch(3, 2, u"'", tkEnterQuotedStringQuote, reQuotedChar),
    Sub(4, 5, grNaturalNumber, reQuotedNumChar),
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
        Complement(cr, w, u"\n\n", tkWhiteSpace, reNone, false),
        Eof(cr, w),
        Ch(lf, w, u"\r", tkWhiteSpace),
        Complement(lf, w, u"\r\r", tkWhiteSpace, reNone, false),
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

// ---- expression and statement grammar ----------------------------------------------

// A sub-grammar whose element becomes a child of the production's element.
constexpr TNetRow G(uint8_t f, uint8_t t, TGrammarKind g, TRowWords guard = wsNone)
{
    return Sub(f, t, g, reChild, guard);
}

// Rows built by a function, for the productions several kinds share.
template <size_t N>
struct TRowList {
    std::array<TNetRow, N> Rows{};
    size_t Count = 0;
    constexpr void Add(std::initializer_list<TNetRow> rows)
    {
        for (const TNetRow& r : rows) Rows[Count++] = r;
    }
    std::span<const TNetRow> Span() const { return {Rows.data(), Count}; }
};

constexpr TNetRow QualifiedIdentifierRows[] = {
    G(0, 1, grIdentifier, wsGuardDS), OptWs(1, 2), Ch(2, 3, u".", tkFracIdentifier), OptWs(3, 4),
    G(4, 1, grIdentifier, wsGuardDS),
};

// 5 is where a selector may start: after a first part (the exit) or after a
// parenthesised expression, which needs at least one selector.
constexpr TNetRow DesignatorRows[] = {
    Words(0, 2, kwInherited, tkInherited, reInherited),
    OptWs(2, 3),
    Free(0, 3),
    Sub(3, 1, grIdentifier, reDesignatorIdentifier, wsGuardDS),
    Sub(0, 4, grCompoundExpression, reCompoundExpression),
    OptWs(4, 5),
    OptWs(1, 5),
    Ch(5, 6, u".", tkFracIdentifier),
    OptWs(6, 7),
    Sub(7, 1, grIdentifier, reDesignatorIdentifier, wsGuardDS),
    Ch(5, 1, u"^", tkDereferenceSymbol, reDereference),
    Ch(5, 8, u"(", tkEnterParameters),
    OptWs(8, 9),
    Ch(9, 1, u")", tkExitParameters),
    Sub(9, 10, grExprList, reExpressionList),
    OptWs(10, 11),
    Ch(11, 1, u")", tkExitParameters),
    Ch(5, 12, u"[", tkEnterParameters),
    OptWs(12, 13),
    Sub(13, 14, grExprList, rePropertyExpressionList),
    OptWs(14, 15),
    Ch(15, 1, u"]", tkExitParameters),
};

constexpr TNetRow ExpressionRows[] = {
    G(0, 1, grSimpleExpression), OptWs(1, 2),
    Ch(2, 3, u"<", tkExpressionOperator, reRelOperator), Ch(2, 4, u">", tkExpressionOperator, reRelOperator),
    Ch(2, 5, u"=", tkExpressionOperator, reRelOperator),
    Ch(3, 5, u"=>", tkExpressionOperator, reRelOperator), Alt(3, 5),
    Ch(4, 5, u"=", tkExpressionOperator, reRelOperator), Alt(4, 5),
    OptWs(5, 6), G(6, 1, grSimpleExpression),
};

constexpr TNetRow CompoundExpressionRows[] = {
    Ch(0, 2, u"(", tkEnterCompoundExpression), OptWs(2, 3), G(3, 4, grExpression), OptWs(4, 5),
    Ch(5, 1, u")", tkExitCompoundExpression),
};

constexpr TNetRow FactorRows[] = {
    Ch(0, 2, u"@", tkEnterCompoundExpression, reFactorOperator), OptWs(2, 3),
    G(3, 1, grDesignator),
    G(0, 1, grDesignator), G(0, 1, grArray), G(0, 1, grQuotedString), G(0, 1, grNumber),
    Ch(0, 4, u"(", tkEnterCompoundExpression), OptWs(4, 5), G(5, 6, grExpression), OptWs(6, 7),
    Ch(7, 1, u")", tkExitCompoundExpression),
};

constexpr TNetRow ExprListRows[] = {
    G(0, 1, grExpression), OptWs(1, 2), Ch(2, 3, u",", tkExpressionListSeperator), OptWs(3, 4), G(4, 1, grExpression),
};

constexpr TNetRow ArrayRows[] = {
    Ch(0, 2, u"[", tkEnterArray), OptWs(2, 3), Ch(3, 1, u"]", tkExitArray), G(3, 4, grExpression), OptWs(4, 5),
    Ch(5, 1, u"]", tkExitArray), Ch(5, 6, u",", tkArrayFieldSeperator), OptWs(6, 7), G(7, 4, grExpression),
};

constexpr TNetRow TermRows[] = {
    G(0, 1, grUnaryTerm), OptWs(1, 2),
    Ch(2, 3, u"*/", tkTermOperator, reTermOperator),
    Words(2, 3, kwMulOps, tkTermOperator, reWordOperator),
    OptWs(3, 4), G(4, 1, grUnaryTerm),
};

constexpr TNetRow SimpleExpressionRows[] = {
    G(0, 1, grTerm), OptWs(1, 2),
    Ch(2, 3, u"+-", tkSimpleExpressionOperator, reSimpleExpressionOperator),
    Words(2, 3, kwOrXor, tkSimpleExpressionOperator, reWordOperator),
    OptWs(3, 4), G(4, 1, grTerm),
};

// The entry state cannot be re-entered (it opens the occurrence), so the
// prefix loop runs through 2.
constexpr TNetRow UnaryTermRows[] = {
    Free(0, 2), Ch(2, 3, u"+-", tkUnaryOperator, reSignOperator), Words(2, 3, kwNot, tkUnaryOperator, reWordOperator),
    OptWs(3, 2), G(2, 1, grFactor),
};

constexpr TRowList<5> ListRows(TGrammarKind item, TRowWords guard, std::u16string_view separator,
                               TTransitionKind separatorKind)
{
    TRowList<5> r;
    r.Add({G(0, 1, item, guard), OptWs(1, 2), Ch(2, 3, separator, separatorKind), OptWs(3, 4), G(4, 1, item, guard)});
    return r;
}
constexpr auto IdentListRows = ListRows(grIdentifier, wsGuardD, u",", tkIdentlistSeperator);
constexpr auto QualifiedIdentListRows = ListRows(grQualifiedIdentifier, wsGuardD, u",", tkIdentlistSeperator);
constexpr auto CaseLabelListRows = ListRows(grCaseLabel, wsNone, u",", tkCaseLabelSeperator);
constexpr auto EnumTypeElementListRows = ListRows(grEnumTypeElement, wsNone, u",", tkEmumElementListSeperator);

// ---- headings and declarations ----

constexpr TNetRow FormalParametersRows[] = {
    Ch(0, 2, u"(", tkEnterFormalParameters), OptWs(2, 3), G(3, 4, grFormalParm), OptWs(4, 5), Free(3, 5),
    Ch(5, 2, u";", tkFormalParamSeperator), Ch(5, 1, u")", tkExitFormalParameters),
};

constexpr TNetRow FormalParmRows[] = {
    Words(0, 2, kwParameterModifiers, tkParameterModifier, reChild), OptWs(2, 3), Free(0, 3), G(3, 1, grIdentList),
    OptWs(1, 4), Ch(4, 5, u":", tkTypeSpec), OptWs(5, 6), G(6, 1, grIdentifier, wsGuardDS),
    Ch(4, 7, u"=", tkParameterDefaultSpec), OptWs(7, 8), G(8, 1, grExpression),
};

// [ "class" ws ] Word ws QualifiedName [ ws? FormalParameters ] [ ws? ":" ws? Type ]
constexpr TRowList<16> HeadingRows(bool classPrefix, TRowWords word, TTransitionKind label,
                                   bool function)
{
    TRowList<16> r;
    if (classPrefix)
        r.Add({Words(0, 2, kwClass, tkClassPredicator), Ws(2, 3), Words(3, 4, word, label, reChild)});
    else
        r.Add({Words(0, 4, word, label, reChild)});
    const uint8_t end = function ? 8 : 1;
    r.Add({Ws(4, 5), G(5, 6, grQualifiedIdentifier, wsGuardD), Free(6, end), OptWs(6, 7),
           G(7, end, grFormalParameters)});
    if (function)
        r.Add({OptWs(8, 9), Ch(9, 10, u":", tkFunctionTypeSpec), OptWs(10, 11), G(11, 1, grIdentifier, wsGuardDS)});
    return r;
}
constexpr auto FunctionHeadingRows = HeadingRows(false, kwFunction, tkFunction, true);
constexpr auto ClassFunctionHeadingRows = HeadingRows(true, kwFunction, tkClassFunction, true);
constexpr auto ProcedureHeadingRows = HeadingRows(false, kwProcedure, tkProcedure, false);
constexpr auto ClassProcedureHeadingRows = HeadingRows(true, kwProcedure, tkClassProcedure, false);
constexpr auto ConstructorHeadingRows = HeadingRows(false, kwConstructor, tkConstructor, false);
constexpr auto DestructorHeadingRows = HeadingRows(false, kwDestructor, tkDestructor, false);

constexpr TNetRow ExportedHeadingRows[] = {
    G(0, 2, grFunctionHeading), G(0, 2, grProcedureHeading), OptWs(2, 3), Ch(3, 1, u";", tkSemiColon), OptWs(1, 4),
    G(4, 2, grFunctionHeading), G(4, 2, grProcedureHeading),
};

// Items "Member ws? ; [ ws? Directives ]", one after another; the directive
// list accepts the member's own directives (its guard).
struct TMember {
    TGrammarKind Kind;
    TRowWords Directives;
};
template <size_t M>
constexpr TRowList<2 + 6 * M> MethodListRows(const std::array<TMember, M>& members)
{
    TRowList<2 + 6 * M> r;
    r.Add({Free(0, 2), OptWs(1, 2)});
    for (size_t i = 0; i < M; ++i) {
        const uint8_t b = uint8_t(3 + 4 * i);
        r.Add({G(2, b, members[i].Kind), OptWs(b, b + 1), Ch(b + 1, b + 2, u";", tkSemiColon), Free(b + 2, 1)});
        if (members[i].Directives)
            r.Add({OptWs(b + 2, b + 3), Sub(b + 3, 1, grProcedureDirectives, reChild, members[i].Directives)});
    }
    return r;
}
constexpr auto ClassMethodListRows = MethodListRows(std::array<TMember, 9>{{
    {grClassMethodResolution, wsNone}, {grFunctionHeading, dirMethod}, {grClassFunctionHeading, dirMethod},
    {grConstructorHeading, dirMethod}, {grDestructorHeading, dirMethod}, {grProcedureHeading, dirProcedure},
    {grClassProcedureHeading, dirProcedure}, {grPropertyHeading, dirProperty}, {grClassPropertyHeading, dirProperty},
}});
constexpr auto InterfaceMethodListRows = MethodListRows(std::array<TMember, 3>{{
    {grFunctionHeading, dirInterface}, {grProcedureHeading, dirInterface}, {grPropertyHeading, dirProperty},
}});

// The closing bracket may be absent.
constexpr TNetRow PropertyFormalParametersRows[] = {
    Ch(0, 2, u"[", tkEnterFormalParameters), OptWs(2, 3), G(3, 4, grFormalParm), OptWs(4, 5),
    Ch(5, 6, u";", tkFormalParamSeperator), OptWs(6, 7), G(7, 4, grFormalParm), Ch(5, 1, u"]", tkExitFormalParameters),
    Free(4, 1),
};

constexpr TRowList<24> PropertyHeadingRows(bool classPrefix)
{
    TRowList<24> r;
    if (classPrefix)
        r.Add({Words(0, 2, kwClass, tkClassPredicator), OptWs(2, 3), Words(3, 4, kwProperty, tkProperty, reChild)});
    else
        r.Add({Words(0, 4, kwProperty, tkProperty, reChild)});
    r.Add({Ws(4, 5), G(5, 6, grIdentifier, wsGuardD), OptWs(6, 7), G(7, 8, grPropertyFormalParameters), OptWs(8, 9),
           Free(7, 9), Ch(9, 10, u":", tkPropertyTypeSpec), OptWs(10, 11), G(11, 12, grIdentifier, wsGuardDS),
           Ws(12, 13), Words(13, 14, kwRead, tkRead, reChild), Ws(14, 15), G(15, 16, grIdentifier, wsGuardD),
           Free(12, 16),
           Ws(16, 17), Words(17, 18, kwWrite, tkWrite, reChild), Ws(18, 19), G(19, 1, grIdentifier, wsGuardD),
           Free(16, 1)});
    return r;
}
constexpr auto PropertyHeadingRowList = PropertyHeadingRows(false);
constexpr auto ClassPropertyHeadingRowList = PropertyHeadingRows(true);

// The heritage bracket must follow the word directly.
constexpr TNetRow InterfaceTypeRows[] = {
    Words(0, 2, kwInterface, tkInterface), Ch(2, 3, u"(", tkOpenInterfaceHeritage), OptWs(3, 4),
    G(4, 5, grIdentifier), OptWs(5, 6), Ch(6, 7, u")", tkCloseInterfaceHeritage), OptWs(7, 8), OptWs(2, 8),
    G(8, 9, grInterfaceGUID), OptWs(9, 10), Free(8, 10), G(10, 11, grInterfaceMethodList), OptWs(11, 12),
    Free(10, 12), Words(12, 1, kwEnd, tkStructTypeClosure),
};

constexpr TNetRow EnumTypeRows[] = {
    Ch(0, 2, u"(", tkEnterEnumDeclaration), OptWs(2, 3), G(3, 4, grEnumTypeElementList), OptWs(4, 5),
    Ch(5, 1, u")", tkExitEnumDeclaration),
};

constexpr TNetRow SetTypeRows[] = {
    Words(0, 2, kwSet, tkSet, reChild), Ws(2, 3), Words(3, 4, kwOf, tkOf, reChild), Ws(4, 5),
    G(5, 1, grQualifiedIdentifier),
};

constexpr TNetRow ProcedureDirectivesRows[] = {
    Free(0, 2),
    Words(2, 3, kwPlainDirectives, tkDirective, reDirective),
    Words(2, 4, kwMessage, tkDirective, reDirective), OptWs(4, 5), G(5, 3, grExpression),
    Words(2, 6, kwExternal, tkDirective, reDirective), OptWs(6, 7), G(7, 8, grExpression), OptWs(8, 9),
    Words(9, 10, kwIndexName, tkDirective, reChild), OptWs(10, 11), G(11, 3, grExpression),
    OptWs(3, 12), Ch(12, 1, u";", tkSemiColon), OptWs(1, 2),
};

constexpr TNetRow ClassFieldListRows[] = {
    Free(0, 2), G(2, 3, grIdentList), OptWs(3, 4), Ch(4, 5, u":", tkTypeSpec), OptWs(5, 6),
    G(6, 7, grIdentifier, wsGuardDS), OptWs(7, 8), Ch(8, 1, u";", tkSemiColon), OptWs(1, 2),
};

constexpr TNetRow UsesClauseRows[] = {
    Words(0, 2, kwUses, tkUsesClause), OptWs(2, 3), G(3, 4, grQualifiedIdentList), OptWs(4, 5),
    Ch(5, 1, u";", tkSemiColon),
};

// 9 is the body: [fields] [methods] then "end", or a visibility word and another body.
constexpr TNetRow ClassTypeRows[] = {
    Words(0, 2, kwClass, tkClass), OptWs(2, 3),
    Ch(3, 4, u"(", tkOpenClassHeritage), OptWs(4, 5), G(5, 6, grIdentList), OptWs(6, 7),
    Ch(7, 8, u")", tkCloseClassHeritage), OptWs(8, 9), Alt(3, 9),
    G(9, 10, grClassFieldList), OptWs(10, 11), Free(9, 11), G(11, 12, grClassMethodList), OptWs(12, 13), Free(11, 13),
    Words(13, 1, kwEnd, tkStructTypeClosure),
    G(13, 14, grClassMethodResolutionList), OptWs(14, 15), Free(13, 15),
    Words(15, 16, kwVisibility, tkVisibility, reChild), OptWs(16, 9),
};

constexpr TNetRow TypeDeclRows[] = {
    G(0, 2, grIdentifier, wsGuardD), OptWs(2, 3), Ch(3, 4, u"=", tkTypeSpec), OptWs(4, 5), G(5, 1, grType),
};

constexpr TNetRow TypeSectionRows[] = {
    Words(0, 2, kwType, tkType), Ws(2, 3), G(3, 4, grTypeDecl), OptWs(4, 5), Ch(5, 1, u";", tkSemiColon), OptWs(1, 3),
};

constexpr TRowList<16> DeclRows(TGrammarKind kind)
{
    TRowList<16> r;
    r.Add({Free(0, 2), OptWs(1, 2), G(2, 1, grTypeSection), G(2, 1, grConstSection), G(2, 1, grVarSection),
           G(2, 1, grLabelDeclSection), G(2, 3, grFunctionHeading), G(2, 3, grProcedureHeading), OptWs(3, 4),
           Ch(4, 1, u";", tkSemiColon)});
    if (kind != grInterfaceDecl) r.Add({G(2, 1, grProcedureDecl), G(2, 1, grFunctionDecl)});
    if (kind == grImplementationDecl) r.Add({G(2, 1, grConstructorDecl), G(2, 1, grDestructorDecl)});
    return r;
}
constexpr auto InterfaceDeclRows = DeclRows(grInterfaceDecl);
constexpr auto ImplementationDeclRows = DeclRows(grImplementationDecl);
constexpr auto DeclSectionRows = DeclRows(grDeclSection);

constexpr TRowList<7> SectionRows(TRowWords word, TTransitionKind label, TGrammarKind decl)
{
    TRowList<7> r;
    r.Add({Words(0, 2, word, label), OptWs(2, 3), G(3, 4, grUsesClause), Free(2, 4), OptWs(4, 5), G(5, 1, decl),
           Free(4, 1)});
    return r;
}
constexpr auto InterfaceSectionRows = SectionRows(kwInterface, tkInterface, grInterfaceDecl);
constexpr auto ImplementationSectionRows = SectionRows(kwImplementation, tkImplementationSection, grImplementationDecl);

constexpr TNetRow InitSectionRows[] = {Words(0, 2, kwEnd, tkEnd), OptWs(2, 3), Ch(3, 1, u".", tkEndDot)};

constexpr TNetRow UnitRows[] = {
    Words(0, 2, kwUnit, tkUnit), OptWs(2, 3), G(3, 4, grIdentifier), OptWs(4, 5), Ch(5, 6, u";", tkSemiColon),
    OptWs(6, 7), G(7, 8, grInterfaceSection), Free(6, 8), OptWs(8, 9), G(9, 10, grImplementationSection),
    Free(8, 10), OptWs(10, 11), G(11, 1, grInitSection),
};

// ---- statements ----

// The else branch leaves from and returns to the exit.
constexpr TNetRow IfStmtRows[] = {
    Words(0, 2, kwIf, tkIf), OptWs(2, 3), G(3, 4, grExpression), OptWs(4, 5), Words(5, 6, kwThen, tkThen),
    OptWs(6, 7), G(7, 1, grStatement), OptWs(1, 8), Words(8, 9, kwElse, tkElse), OptWs(9, 10),
    G(10, 1, grStatement),
};

// 8 after a selector; 11 after an optional ";" (next selector, else or end).
constexpr TNetRow CaseStmtRows[] = {
    Words(0, 2, kwCase, tkCase), OptWs(2, 3), G(3, 4, grExpression), OptWs(4, 5), Words(5, 6, kwOf, tkCaseOf),
    OptWs(6, 7), G(7, 8, grCaseSelector), OptWs(8, 9), Ch(9, 10, u";", tkSemiColon), OptWs(10, 11), Free(9, 11),
    G(11, 8, grCaseSelector), Words(11, 12, kwElse, tkCaseElse), OptWs(12, 13), G(13, 14, grStmtList),
    OptWs(14, 15), Words(15, 1, kwEnd, tkEnd), Words(11, 1, kwEnd, tkEnd),
};

constexpr TNetRow RepeatStmtRows[] = {
    Words(0, 2, kwRepeat, tkRepeat), OptWs(2, 3), G(3, 4, grStmtList), OptWs(4, 5), Free(3, 5),
    Words(5, 6, kwUntil, tkUntil), OptWs(6, 7), G(7, 1, grExpression),
};

constexpr TNetRow WhileStmtRows[] = {
    Words(0, 2, kwWhile, tkWhile), OptWs(2, 3), G(3, 4, grExpression), OptWs(4, 5), Words(5, 6, kwDo, tkDo),
    OptWs(6, 7), G(7, 1, grStatement),
};

constexpr TNetRow ForStmtRows[] = {
    Words(0, 2, kwFor, tkFor), OptWs(2, 3), G(3, 4, grDesignator), OptWs(4, 5),
    Ch(5, 6, u":", tkAssignmentOperatorColon), Ch(6, 7, u"=", tkAssignmentOperatorEqual), OptWs(7, 8),
    G(8, 9, grExpression), OptWs(9, 10), Words(10, 11, kwTo, tkTo, reChild), Words(10, 11, kwDownto, tkDownTo, reChild),
    OptWs(11, 12), G(12, 13, grExpression), OptWs(13, 14), Words(14, 15, kwDo, tkDo), OptWs(15, 16),
    G(16, 1, grStatement),
};

constexpr TNetRow WithStmtRows[] = {
    Words(0, 2, kwWith, tkWith), OptWs(2, 3), G(3, 4, grExprList), OptWs(4, 5), Words(5, 6, kwDo, tkDo),
    OptWs(6, 7), G(7, 1, grStatement),
};

// 7 after "except": a statement list, or handlers (from 10) with an optional
// else; 9 before "end". Handlers follow one another without ";".
constexpr TNetRow TryExceptStmtRows[] = {
    Words(0, 2, kwTry, tkTryExceptTry), OptWs(2, 3), G(3, 4, grStmtList), OptWs(4, 5), Free(3, 5),
    Words(5, 6, kwExcept, tkTryExceptExcept), OptWs(6, 7),
    G(7, 8, grStmtList), OptWs(8, 9), Free(7, 9), Words(9, 1, kwEnd, tkEnd),
    Free(7, 10),
    Words(10, 11, kwOn, tkTryExceptOn, reChild), OptWs(11, 12), G(12, 13, grIdentifier), OptWs(13, 14),
    Ch(14, 15, u":", tkTryExceptColon), OptWs(15, 16), G(16, 17, grQualifiedIdentifier), OptWs(17, 18), Free(14, 18),
    Words(18, 19, kwDo, tkTryExceptDo, reChild), OptWs(19, 20), G(20, 21, grStatement),
    OptWs(21, 22), Free(22, 10), Free(22, 9),
    Words(22, 23, kwElse, tkTryExceptElse, reChild), OptWs(23, 24), G(24, 25, grStmtList), OptWs(25, 9),
};

constexpr TNetRow TryFinallyStmtRows[] = {
    Words(0, 2, kwTry, tkTryFinallyTry), OptWs(2, 3), G(3, 4, grStmtList), OptWs(4, 5), Free(3, 5),
    Words(5, 6, kwFinally, tkTryFinallyFinally), OptWs(6, 7), G(7, 8, grStmtList), OptWs(8, 9), Free(7, 9),
    Words(9, 1, kwEnd, tkEnd),
};

constexpr TNetRow RaiseStmtRows[] = {
    Words(0, 2, kwRaise, tkRaise), Free(2, 1), OptWs(2, 3), G(3, 4, grDesignator), Free(4, 1), OptWs(4, 5),
    Words(5, 6, kwAt, tkAt), OptWs(6, 7), G(7, 1, grDesignator),
};

constexpr TNetRow CompoundStmtRows[] = {
    Words(0, 2, kwBegin, tkCompoundStmtBegin), OptWs(2, 3), G(3, 4, grStmtList), OptWs(4, 5), Free(3, 5),
    Words(5, 1, kwEnd, tkCompoundStmtEnd),
};

constexpr TNetRow CallStatementRows[] = {G(0, 1, grDesignator)};

constexpr TNetRow AssignmentStatementRows[] = {
    Sub(0, 2, grDesignator, reAssignmentDesignator), Free(2, 1), OptWs(2, 3),
    Ch(3, 4, u":", tkAssignmentOperatorColon), OptWs(4, 5), Ch(5, 6, u"=", tkAssignmentOperatorEqual), OptWs(6, 7),
    Sub(7, 1, grExpression, reAssignmentExpression),
};

constexpr TNetRow InheritedStatementRows[] = {Words(0, 1, kwInherited, tkInherited, reChild)};
constexpr TNetRow GotoStatementRows[] = {Words(0, 2, kwGoto, tkGotoStatement), OptWs(2, 3), G(3, 1, grIdentifier)};
constexpr TNetRow LabelRows[] = {G(0, 2, grIdentifier), OptWs(2, 3), Ch(3, 1, u":", tkLabelColon)};
constexpr TNetRow BlockRows[] = {G(0, 2, grDeclSection), OptWs(2, 3), Free(0, 3), G(3, 1, grCompoundStmt)};

constexpr TRowList<7> RoutineDeclRows(TGrammarKind heading)
{
    TRowList<7> r;
    r.Add({G(0, 2, heading), OptWs(2, 3), Ch(3, 4, u";", tkSemiColon), OptWs(4, 5), G(5, 6, grBlock), OptWs(6, 7),
           Ch(7, 1, u";", tkSemiColon)});
    return r;
}
constexpr auto ProcedureDeclRows = RoutineDeclRows(grProcedureHeading);
constexpr auto ClassProcedureDeclRows = RoutineDeclRows(grClassProcedureHeading);
constexpr auto FunctionDeclRows = RoutineDeclRows(grFunctionHeading);
constexpr auto ClassFunctionDeclRows = RoutineDeclRows(grClassFunctionHeading);
constexpr auto ConstructorDeclRows = RoutineDeclRows(grConstructorHeading);
constexpr auto DestructorDeclRows = RoutineDeclRows(grDestructorHeading);

constexpr TNetRow SimpleStatementRows[] = {
    G(0, 1, grAssignmentStatement), G(0, 1, grInheritedStatement), G(0, 1, grGotoStatement),
};

constexpr TNetRow StructStmtRows[] = {
    G(0, 1, grIfStmt), G(0, 1, grRepeatStmt), G(0, 1, grWhileStmt), G(0, 1, grForStmt), G(0, 1, grWithStmt),
    G(0, 1, grTryExceptStmt), G(0, 1, grTryFinallyStmt), G(0, 1, grRaiseStmt), G(0, 1, grCompoundStmt),
    G(0, 1, grCaseStmt),
};

// 2: ready for a label or the statement; 3: after a label (the statement may be absent).
constexpr TNetRow StatementRows[] = {
    Free(0, 2), G(2, 3, grLabel), Free(3, 1), OptWs(3, 2),
    G(2, 1, grAssignmentStatement), G(2, 1, grInheritedStatement), G(2, 1, grGotoStatement), G(2, 1, grIfStmt),
    G(2, 1, grRepeatStmt), G(2, 1, grWhileStmt), G(2, 1, grForStmt), G(2, 1, grWithStmt), G(2, 1, grTryExceptStmt),
    G(2, 1, grTryFinallyStmt), G(2, 1, grRaiseStmt), G(2, 1, grCompoundStmt), G(2, 1, grCaseStmt),
};

// 2: ready for a statement or an empty one; 5: after ";". White space after
// the last ";" is not part of the list.
constexpr TNetRow StmtListRows[] = {
    Free(0, 2), G(2, 3, grStatement), Free(3, 1), OptWs(3, 4), Ch(4, 5, u";", tkSemiColon), Ch(2, 5, u";", tkSemiColon),
    Free(5, 1), OptWs(5, 2),
};

// ---- types ----

constexpr TNetRow RecTypeRows[] = {
    Words(0, 2, kwRecord, tkRecord), OptWs(2, 3), G(3, 4, grClassFieldList), OptWs(4, 5), Free(3, 5),
    Words(5, 1, kwEnd, tkEnd),
};

constexpr TNetRow SimpleTypeRows[] = {G(0, 1, grQualifiedIdentifier)};

constexpr TNetRow InterfaceGUIDRows[] = {
    Ch(0, 2, u"[", tkOpenInterfaceGUID), OptWs(2, 3), G(3, 4, grExpression), OptWs(4, 5),
    Ch(5, 1, u"]", tkCloseInterfaceGUID),
};

constexpr TNetRow TypeForwardDeclRows[] = {Words(0, 1, kwForwardDeclTypes, tkForwardDeclTypes, reChild)};

// The dimension separator carries tkOpenArrayDimensions.
constexpr TNetRow ArrayTypeRows[] = {
    Words(0, 2, kwArray, tkArray), OptWs(2, 3), Ch(3, 4, u"[", tkOpenArrayDimensions), OptWs(4, 5),
    G(5, 6, grOrdinalType), OptWs(6, 7), Ch(7, 4, u",", tkOpenArrayDimensions), Ch(7, 8, u"]", tkCloseArrayDimensions),
    OptWs(8, 9), Free(3, 9), Words(9, 10, kwOf, tkArrayOf), OptWs(10, 11), G(11, 1, grType),
};

constexpr TNetRow OrdinalTypeRows[] = {G(0, 1, grEnumType), G(0, 1, grIdentifier), G(0, 1, grSubrangeType)};

constexpr TRowList<7> RangeRows(bool rangeOptional)
{
    TRowList<7> r;
    r.Add({G(0, 2, grExpression), OptWs(2, 3), Ch(3, 4, u".", tkSubRange1), Ch(4, 5, u".", tkSubRange2), OptWs(5, 6),
           G(6, 1, grExpression)});
    if (rangeOptional) r.Add({Free(2, 1)});
    return r;
}
constexpr auto SubrangeTypeRows = RangeRows(false);
constexpr auto CaseLabelRows = RangeRows(true);

constexpr TNetRow TypeRows[] = {
    G(0, 1, grClassType), G(0, 1, grInterfaceType), G(0, 1, grEnumType), G(0, 1, grSetType), G(0, 1, grRecType),
    G(0, 1, grClassRefType), G(0, 1, grPointerType), G(0, 1, grSimpleType), G(0, 1, grTypeForwardDecl),
    G(0, 1, grArrayType),
};

constexpr TNetRow ClassRefTypeRows[] = {
    Words(0, 2, kwClass, tkClassOfTypeClass), OptWs(2, 3), Words(3, 4, kwOf, tkClassOfTypeOf), OptWs(4, 5),
    G(5, 1, grQualifiedIdentifier),
};

constexpr TNetRow PointerTypeRows[] = {Ch(0, 2, u"^", tkPointerType), OptWs(2, 3), G(3, 1, grQualifiedIdentifier)};

constexpr TNetRow ClassMethodResolutionRows[] = {
    Words(0, 2, kwFunctionOrProcedure, tkMethodResolveMeyhodType, reChild), OptWs(2, 3),
    G(3, 4, grQualifiedIdentifier), OptWs(4, 5), Ch(5, 6, u"=", tkMethodResolveSpec), OptWs(6, 7),
    G(7, 1, grIdentifier),
};

constexpr TNetRow VarDeclRows[] = {
    G(0, 2, grIdentList), OptWs(2, 3), Ch(3, 4, u":", tkTypeSpec), OptWs(4, 5), G(5, 6, grType, wsGuardDS),
    Free(6, 1), OptWs(6, 7), G(7, 6, grType, wsGuardDS), Ch(7, 8, u"=", tkVarDefaultSpec),
    Ch(5, 8, u"=", tkVarDefaultSpec), OptWs(8, 9), G(9, 1, grExpression),
};

constexpr TRowList<6> SectionOfRows(TRowWords word, TTransitionKind label, TGrammarKind decl)
{
    TRowList<6> r;
    r.Add({Words(0, 2, word, label, reChild), OptWs(2, 3), G(3, 4, decl), OptWs(4, 5), Ch(5, 1, u";", tkSemiColon),
           OptWs(1, 3)});
    return r;
}
constexpr auto VarSectionRows = SectionOfRows(kwVar, tkVar, grVarDecl);
constexpr auto ConstSectionRows = SectionOfRows(kwConst, tkConst, grConstDecl);

constexpr TNetRow ConstDeclRows[] = {
    G(0, 2, grIdentifier), OptWs(2, 3), Ch(3, 4, u":", tkTypeSpec), OptWs(4, 5), G(5, 6, grType, wsGuardDS),
    OptWs(6, 5), Ch(3, 7, u"=", tkConstSpec), Ch(5, 7, u"=", tkConstSpec), OptWs(7, 8), G(8, 1, grExpression),
};

constexpr TNetRow CaseSelectorRows[] = {
    G(0, 2, grCaseLabelList), OptWs(2, 3), Ch(3, 4, u":", tkCaseSelectorColon), Free(4, 1), OptWs(4, 5),
    G(5, 1, grStatement),
};

constexpr TNetRow LabelDeclSectionRows[] = {
    Words(0, 2, kwLabel, tkLabelDeclSection), OptWs(2, 3), G(3, 4, grIdentList), OptWs(4, 5),
    Ch(5, 1, u";", tkSemiColon),
};

constexpr TNetRow EnumTypeElementRows[] = {
    G(0, 2, grIdentifier, wsGuardD), Free(2, 1), OptWs(2, 3), Ch(3, 4, u"=", tkEnumLabelInitEqualSign), OptWs(4, 5),
    G(5, 1, grExpression),
};

// ---- handler factories ----

// Makes the event handler of a grammar kind.
using THandlerFactory = std::unique_ptr<TEventHandler> (*)(TCodeParser& Parser, TCodeParsingOptions Options);

// One grammar kind: its handler and its production. A kind without rows has
// an empty network (nothing reaches its exit).
struct TGrammarDefinition {
    THandlerFactory Handler;
    std::span<const TNetRow> Rows;
};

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

template <class H, TElementType E>
std::unique_ptr<TEventHandler> MakeTypedHandler(TCodeParser& Parser, TCodeParsingOptions)
{
    return std::make_unique<H>(Parser.ConsolidatedElementRecordAllocater(), E);
}
// Always wraps its children in an element of type E.
template <TElementType E>
constexpr THandlerFactory Et = &MakeTypedHandler<TElementTypeMultiElementParentHandler, E>;
// Passes a single child up; wraps none or several in E.
template <TElementType E>
constexpr THandlerFactory Single = &MakeTypedHandler<TSingleElementTypeMultiElementParentHandler, E>;

std::unique_ptr<TEventHandler> MakeDesignatorHandler(TCodeParser& Parser, TCodeParsingOptions Options)
{
    return std::make_unique<TDesignatorHandler>(Parser.ConsolidatedElementRecordAllocater(),
                                                Parser.IdentifierInfoProviderAddress(), Options.Contains(goUseExceptions));
}

std::unique_ptr<TEventHandler> MakeAssignmentStatementHandler(TCodeParser& Parser, TCodeParsingOptions)
{
    return std::make_unique<TAssignmentStatementHandler>(Parser.ConsolidatedElementRecordAllocater(), true);
}
// The grammar table, indexed by TGrammarKind (the grRoot entry stays empty).
const std::array<TGrammarDefinition, GrammarKindCount>& GrammarDefinitions()
{
    static const std::array<TGrammarDefinition, GrammarKindCount> table = [] {
        std::array<TGrammarDefinition, GrammarKindCount> t{};
        auto set = [&t](TGrammarKind k, THandlerFactory h, std::span<const TNetRow> rows) {
            t[static_cast<uint8_t>(k)] = {h, rows};
        };
        // lexical kinds
        set(grIdentifier, &MakeWordHandler<TIdentifierHandler>, IdentifierRows);
        set(grQuotedString, &MakeHandler<TQuotedStringHandler>, QuotedStringRows);
        set(grNaturalNumber, &MakeHandler<TNaturalNumberHandler>, NaturalNumberRows);
        set(grNumber, &MakeNumberHandler, NumberRows);
        set(grWhiteSpace, &MakeHandler<TWhiteSpaceHandler>, WhiteSpaceRows);
        set(grReservedWord, &MakeWordHandler<TReservedWordHandler>, ReservedWordRows);
        // expressions
        set(grQualifiedIdentifier, Single<etQualifiedIdentifier>, QualifiedIdentifierRows);
        set(grDesignator, &MakeDesignatorHandler, DesignatorRows);
        set(grExpression, &MakeHandler<TExpressionHandler>, ExpressionRows);
        set(grCompoundExpression, Single<etCompoundExpression>, CompoundExpressionRows);
        set(grFactor, &MakeHandler<TFactorHandler>, FactorRows);
        set(grExprList, Et<etExpressionList>, ExprListRows);
        set(grArray, Et<etArray>, ArrayRows);
        set(grPropertyExpressionList, Et<etPropertyExpressionList>, ArrayRows);
        set(grTerm, &MakeHandler<TTermHandler>, TermRows);
        set(grSimpleExpression, &MakeHandler<TSimpleExpressionHandler>, SimpleExpressionRows);
        set(grUnaryTerm, &MakeHandler<TUnaryTermHandler>, UnaryTermRows);
        set(grIdentList, Et<etIdentifierList>, IdentListRows.Span());
        set(grQualifiedIdentList, Et<etIdentifierList>, QualifiedIdentListRows.Span());
        // headings and declarations
        set(grFormalParameters, Et<etFormalParameters>, FormalParametersRows);
        set(grFormalParm, Et<etFormalParameter>, FormalParmRows);
        set(grFunctionHeading, Et<etFunctionHeading>, FunctionHeadingRows.Span());
        set(grClassFunctionHeading, Et<etClassFunctionHeading>, ClassFunctionHeadingRows.Span());
        set(grExportedHeading, Et<etExportedHeading>, ExportedHeadingRows);
        set(grProcedureHeading, Et<etProcedureHeading>, ProcedureHeadingRows.Span());
        set(grClassProcedureHeading, Et<etClassProcedureHeading>, ClassProcedureHeadingRows.Span());
        set(grConstructorHeading, Et<etConstructorHeading>, ConstructorHeadingRows.Span());
        set(grDestructorHeading, Et<etDestructorHeading>, DestructorHeadingRows.Span());
        set(grClassMethodList, Et<etClassMethodList>, ClassMethodListRows.Span());
        set(grPropertyFormalParameters, Et<etPropertyFormalParameters>, PropertyFormalParametersRows);
        set(grPropertyHeading, Et<etPropertyHeading>, PropertyHeadingRowList.Span());
        set(grClassPropertyHeading, Et<etClassPropertyHeading>, ClassPropertyHeadingRowList.Span());
        set(grInterfaceType, Et<etInterfaceType>, InterfaceTypeRows);
        set(grInterfaceMethodList, Et<etInterfaceMethodList>, InterfaceMethodListRows.Span());
        set(grEnumType, Et<etEnumType>, EnumTypeRows);
        set(grSetType, Et<etSetType>, SetTypeRows);
        set(grProcedureDirectives, &MakeHandler<TProcedureDirectivesHandler>, ProcedureDirectivesRows);
        set(grClassFieldList, Et<etClassFieldList>, ClassFieldListRows);
        set(grUsesClause, Et<etUsesClause>, UsesClauseRows);
        set(grClassType, Et<etClassType>, ClassTypeRows);
        set(grTypeDecl, Et<etTypeDecl>, TypeDeclRows);
        set(grTypeSection, Et<etTypeSection>, TypeSectionRows);
        set(grInterfaceDecl, Et<etInterfaceDecl>, InterfaceDeclRows.Span());
        set(grImplementationDecl, Et<etImplementationDecl>, ImplementationDeclRows.Span());
        set(grInterfaceSection, Et<etInterfaceSection>, InterfaceSectionRows.Span());
        set(grImplementationSection, Et<etImplementationSection>, ImplementationSectionRows.Span());
        set(grInitSection, Et<etInitSection>, InitSectionRows);
        set(grUnit, Et<etUnit>, UnitRows);
        // statements
        set(grIfStmt, &MakeHandler<TIFStatementHandler>, IfStmtRows);
        set(grCaseStmt, Et<etCaseStmt>, CaseStmtRows);
        set(grRepeatStmt, Et<etRepeatStmt>, RepeatStmtRows);
        set(grWhileStmt, Et<etWhileStmt>, WhileStmtRows);
        set(grForStmt, Et<etForStmt>, ForStmtRows);
        set(grWithStmt, Et<etWithStmt>, WithStmtRows);
        set(grTryExceptStmt, Et<etTryExceptStmt>, TryExceptStmtRows);
        set(grTryFinallyStmt, Et<etTryFinallyStmt>, TryFinallyStmtRows);
        set(grRaiseStmt, Et<etRaiseStmt>, RaiseStmtRows);
        set(grCompoundStmt, Et<etCompoundStmt>, CompoundStmtRows);
        set(grCallStatement, Et<etCallStatement>, CallStatementRows);
        set(grAssignmentStatement, &MakeAssignmentStatementHandler, AssignmentStatementRows);
        set(grInheritedStatement, Et<etInheritedStatement>, InheritedStatementRows);
        set(grGotoStatement, Et<etGotoStatement>, GotoStatementRows);
        set(grLabel, Et<etLabel>, LabelRows);
        set(grBlock, Et<etBlock>, BlockRows);
        set(grProcedureDecl, Et<etProcedureDecl>, ProcedureDeclRows.Span());
        set(grClassProcedureDecl, Et<etProcedureDecl>, ClassProcedureDeclRows.Span());
        set(grFunctionDecl, Et<etFunctionDecl>, FunctionDeclRows.Span());
        set(grClassFunctionDecl, Et<etFunctionDecl>, ClassFunctionDeclRows.Span());
        set(grConstructorDecl, Et<etConstructorDecl>, ConstructorDeclRows.Span());
        set(grDestructorDecl, Et<etDestructorDecl>, DestructorDeclRows.Span());
        set(grSimpleStatement, Et<etSimpleStatement>, SimpleStatementRows);
        set(grStructStmt, Et<etStructStmt>, StructStmtRows);
        set(grStatement, Single<etStatement>, StatementRows);
        set(grStmtList, Single<etStmtList>, StmtListRows);
        // types and sections
        set(grRecType, Et<etRecType>, RecTypeRows);
        set(grSimpleType, Et<etSimpleType>, SimpleTypeRows);
        set(grInterfaceGUID, Et<etInterfaceGUID>, InterfaceGUIDRows);
        set(grTypeForwardDecl, Et<etTypeForwardDecl>, TypeForwardDeclRows);
        set(grArrayType, Et<etArrayType>, ArrayTypeRows);
        set(grOrdinalType, Et<etOrdinalType>, OrdinalTypeRows);
        set(grSubrangeType, Et<etSubrangeType>, SubrangeTypeRows.Span());
        set(grType, Et<etType>, TypeRows);
        set(grClassRefType, Et<etClassRefType>, ClassRefTypeRows);
        set(grPointerType, Et<etPointerType>, PointerTypeRows);
        set(grClassMethodResolution, Et<etClassMethodResolution>, ClassMethodResolutionRows);
        set(grClassMethodResolutionList, Et<etClassMethodResolutionList>, {});   // matches nothing
        set(grVarDecl, Et<etVarDecl>, VarDeclRows);
        set(grVarSection, Et<etVarSection>, VarSectionRows.Span());
        set(grConstDecl, Et<etConstDecl>, ConstDeclRows);
        set(grConstSection, Et<etConstSection>, ConstSectionRows.Span());
        set(grDeclSection, Et<etDeclSection>, DeclSectionRows.Span());
        set(grCaseLabel, Et<etCaseLabel>, CaseLabelRows.Span());
        set(grCaseLabelList, Et<etCaseLabelList>, CaseLabelListRows.Span());
        set(grCaseSelector, Et<etCaseSelector>, CaseSelectorRows);
        set(grLabelDeclSection, Et<etLabelDeclSection>, LabelDeclSectionRows);
        set(grEnumTypeElement, Single<etEnumTypeElement>, EnumTypeElementRows);
        set(grEnumTypeElementList, Et<etEnumTypeElementList>, EnumTypeElementListRows.Span());
        return t;
    }();
    return table;
}

}  // namespace

// ---- construction -----------------------------------------------------------------------

TCodeParser::TCodeParser(TCodeParsingOptions CodeParsingOptions)
{
    using Utils::TRecordAlignment;

    FStateQueue1.RecSwitch = &FStateQueue2;
    FStateQueue2.RecSwitch = &FStateQueue1;
    FActive = &FStateQueue1;
    FWaiting = &FStateQueue2;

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
    TLiveParseResults::Instance().RemoveParser(this);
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
        auto trie = std::make_unique<TReservedwordCharLinkProcessor>(16384, TRecordAlignment::alNativeSize);
        trie->Process();
        FReservedwordCharLinkProcessor = std::move(trie);
    }
    return FReservedwordCharLinkProcessor->Head();
}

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
    TGrammarInfoRecord made = info;
    made.RecEventHandler = handler;
    made.RecInternalStates = {entry, exit};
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

void TCodeParser::BuildGrammarNetworks(TGrammarKind GrammarKind)
{
    // A network left half-built would answer wrongly: the parser refuses to search.
    if (FNetworkBuildFailed) Rtl::Raise<Rtl::EOutOfMemory>(Rtl::SOutOfMemory);
    GrammarStates(GrammarKind);
    const uint8_t k = static_cast<uint8_t>(GrammarKind);
    if (FNetworkStates[k] == TNetworkState::nsBuilt && FQueuedNetworks.empty()) return;
    if (FNetworkStates[k] == TNetworkState::nsStates) {
        FQueuedNetworks.push_back(GrammarKind);
        FNetworkStates[k] = TNetworkState::nsQueued;
    }
    // Each build queues the kinds its transitions enter.
    const bool building = std::exchange(FBuildingNetworks, true);
    try {
        while (!FQueuedNetworks.empty()) {
            const TGrammarKind kind = FQueuedNetworks.back();
            FQueuedNetworks.pop_back();
            FNetworkStates[static_cast<uint8_t>(kind)] = TNetworkState::nsBuilt;
            BuildGrammarNetwork(kind);
        }
    } catch (...) {
        FBuildingNetworks = building;
        FNetworkBuildFailed = true;
        throw;
    }
    FBuildingNetworks = building;
}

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
        const TTransitionHandlerProc proc = RowEvent(r.Event);
        const TTransitionHandlerEvent event{proc ? Handler : nullptr, proc, proc ? RowRunEvent(r.RunEvent) : nullptr};
        const std::u16string_view text = r.Text();
        const TReservedWordKinds words = WordSet(r.Words);
        switch (r.Op) {
            case TNetOp::noChar:
                for (Rtl::Char c : text) CreateCharTransition(from, to, r.Kind, c, event, r.Consume);
                break;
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
                CreateComplementTransitions(from, to, r.Kind, reinterpret_cast<const Rtl::Char(*)[2]>(ranges.data()),
                                            int32_t(ranges.size()) - 1, event, r.Consume);
                break;
            }
            case TNetOp::noAlternative: CreateTransition(from, to, r.Kind, gkAlternative, event, false); break;
            case TNetOp::noFreeRide: CreateTransition(from, to, r.Kind, gkFreeRide, event, false); break;
            case TNetOp::noEof: CreateTransition(from, to, r.Kind, gkEof, event, false); break;
            case TNetOp::noSubGrammar:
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
    PParseState state = FParseStateRecordAllocater->New();
    state->RecNumber = uint32_t(FStates.size());
    FStates.push_back(state);
    return state;
}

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
    for (unsigned c = '0'; c <= '9'; ++c) wordChars[c] = true;
    for (unsigned c = 'A'; c <= 'Z'; ++c) wordChars[c] = true;
    wordChars['_'] = true;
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
        if ((Node->RecReservedWords & Words).IsEmpty()) continue;
        PParseState s = NewState();
        CreateCharTransition(State, s, tkChar, Node->RecChar, {}, true);
        const TReservedWordKinds ending = Node->RecReservedWordsFinal & Words;
        if (!ending.IsEmpty()) {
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


void TCodeParser::BuildStateSteps()
{
    // What EvaluateState reads of a transition, copied out of the linked
    // records into one array per state: a character event walks the
    // character, alternative and free-ride transitions, the end of the text
    // the alternative, free-ride and end-of-text ones; both in creation order.
    std::vector<TStateStep> steps;
    std::vector<std::pair<uint16_t, uint16_t>> counts(FStates.size());
    for (size_t i = 0; i < FStates.size(); ++i) {
        const size_t first = steps.size();
        for (PTransition t = FStates[i]->RecFirstTransition; t; t = t->RecNextStateTransition) {
            switch (t->RecGuardKind) {
                case gkWideCharacter:
                    steps.push_back({t, t->RecToState, nullptr, Fold(t->RecWideCharacter), Fold(t->RecWideCharacter),
                                     gkWideCharacter, t->RecConsumeCharacter});
                    break;
                case gkWideCharacterRange:
                    steps.push_back({t, t->RecToState, nullptr, Fold(t->RecWideCharacter),
                                     Fold(t->RecWideCharacterHigh), gkWideCharacter, t->RecConsumeCharacter});
                    break;
                case gkAlternative:
                case gkFreeRide:
                    steps.push_back({t, t->RecToState, nullptr, 1, 0, t->RecGuardKind, t->RecConsumeCharacter});
                    break;
                case gkConsolidated:
                case gkEof: break;
            }
        }
        const size_t chars = steps.size() - first;
        for (PTransition t = FStates[i]->RecFirstTransition; t; t = t->RecNextStateTransition)
            if (t->RecGuardKind == gkAlternative || t->RecGuardKind == gkFreeRide || t->RecGuardKind == gkEof)
                steps.push_back({t, t->RecToState, nullptr, 1, 0, t->RecGuardKind, false});
        const size_t eofs = steps.size() - first - chars;
        if (chars > UINT16_MAX || eofs > UINT16_MAX) Rtl::Raise<EInvalidOperation>(SInvalidOperation);
        counts[i] = {uint16_t(chars), uint16_t(eofs)};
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
    std::vector<int32_t> firsts(FStates.size(), -1);
    for (size_t i = 0; i < FStates.size(); ++i) FStates[i]->RecNumber = uint32_t(i);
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
        for (PStateStep step = state->RecSteps, end = step + state->RecCharStepCount + state->RecEofStepCount;
             step != end; ++step) {
            const PParseState to = step->RecToState;
            if (step->RecGuardKind == gkEof) {
                first.RecAtEof = true;
            } else if (step->RecGuardKind == gkWideCharacter && step->RecConsumeCharacter) {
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
    TArenaParse arena(*FConsolidatedElementRecordAllocater);
    return arena.Keep(ParseText(Code, GrammarKind, ParseOptions, IdentifierInfoProvider));
}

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
            PParsedExpression pe = Parse(nullptr, &Code, literal, ParseOptions, IdentifierInfoProvider, true);
            if (pe->RecParseResult == prSuccess) {
                const TStatesRecord& pub =
                    GrammarStates(grExpression).RecPublicStates[ParseOptions.Contains(poDisallowSurroundingWhiteSpace) ? 0 : 1];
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
    if (end - begin < 2 || Code[begin] != u'\'' || Code[end - 1] != u'\'') return nullptr;
    for (size_t i = begin + 1; i + 1 < end; ++i) {
        const Rtl::Char c = Code[i];
        if (c == u'\'' || c == 0 || (c >= 0xD800 && c <= 0xDFFF)) return nullptr;
    }
    // The element, made by the grammar's handler as a reduction makes it.
    auto& handler = static_cast<TQuotedStringHandler&>(*Handler(grQuotedString));
    TParseResult status = prSuccess;
    PCodeElement element = nullptr;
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
        if (element) FConsolidatedElementRecordAllocater->ReleaseElements(element);
        return nullptr;
    }
    return SucceededParse(element, ParseOptions, GrammarStates(grExpression).RecPublicStates[surrounding ? 1 : 0]);
}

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
    FMaxFailCharIndex = -1;
    PPath root = nullptr;
    PParsedExpression result = nullptr;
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
        FCurrentParsedExpression = pe;
        const TStatesRecord& pub =
            FGrammarInfo[static_cast<uint8_t>(GrammarKind)].RecPublicStates[ParseOptions.Contains(poDisallowSurroundingWhiteSpace) ? 0 : 1];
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
        FTextBase = index;
        FEofEvent = INT32_MAX;
        int32_t pos = 0, running = index;
        for (;;) {
            while (pos >= count && more) {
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

            for (PQueuedStateRecord q = FActive->RecHead; q; q = q->RecNext) q->RecActiveCharacterEvent = FNewestEvent;
            ProcessActiveQueue();
            std::swap(FActive, FWaiting);
            if (eof) break;
            // No path left: nothing can match any more (a result needs the end of the text).
            if (StopWhenNoPath && !FActive->RecHead) break;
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
            Entry->RecPath = nullptr;
            return;
        }
    }
    if (State->RecStateKind == stExitSubstate &&
        (!Context->RecPathTail || Context->RecSucceedingEvent < Event)) {
        ++Path->RecRefCount;
        PPath old = Context->RecPathTail;
        Context->RecPathTail = Path;
        Context->RecSucceedingEvent = Event;
        FPathRecordAllocater->ReleaseRefChk(old);
    }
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
        step += State->RecCharStepCount;
        for (const PStateStep end = step + State->RecEofStepCount; step != end; ++step) take(step, false);
    }
}

void TCodeParser::ProcessActiveQueue()
{
    while (FActive->RecHead) {
        for (PQueuedStateRecord q = FActive->RecHead; q; q = q->RecNext) EvaluateState(q);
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

void TCodeParser::UnlinkOccurrence(PGrammarContext Context) noexcept
{
    (Context->RecSharePrev ? Context->RecSharePrev->RecShareNext : Context->RecEntryState->RecOccurrences) =
        Context->RecShareNext;
    if (Context->RecShareNext) Context->RecShareNext->RecSharePrev = Context->RecSharePrev;
}

void TCodeParser::ReleaseGrammarContext(PGrammarContext Context) noexcept
{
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
    FConsolidatedElementRecordAllocater->ReleaseRefChk(std::exchange(Context->RecResult, nullptr));
    FGrammarContextRecordAllocater->ReleaseContext(Context);
}

void TCodeParser::QueueWaiterWalks(PGrammarContext Context) noexcept
{
    if (!Context->RecWaitersHead) return;
    (FPendingWalksTail ? FPendingWalksTail->RecNext : FPendingWalksHead) = Context->RecWaitersHead;
    FPendingWalksTail = Context->RecWaitersTail;
    Context->RecWaitersHead = Context->RecWaitersTail = nullptr;
}

void TCodeParser::ReleaseDeadPath(PPath Path, PGrammarContext Context)
{
    if (FRegisterBestMatchingPath) RegisterBestMatchingPath(Path);
    WalkDeadPath(Path, Context);
}

void TCodeParser::WalkWaiters()
{
    while (PQueuedStateRecord w = FPendingWalksHead) {
        FPendingWalksHead = w->RecNext;
        if (!FPendingWalksHead) FPendingWalksTail = nullptr;
        w->RecNext = nullptr;
        FWalking = w;
        if (--w->RecPath->RecActiveChildCount == 0) WalkDeadPath(w->RecPath, w->RecGrammarContext);
        FWalking = nullptr;
        FQueuedStateRecordAllocater->Release(w);
    }
}

void TCodeParser::WalkDeadPath(PPath Path, PGrammarContext Context)
{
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
            const bool replayed = !reduced;
            if (replayed) reduced = ReduceGrammarContext(current);
            QueueWaiterWalks(current);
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
    PPath node = TakeTransition(head->RecTransition->RecConsolidatedTransition, Context->RecParentContext, head->RecPrev,
                                Context->RecSucceedingEvent, false);
    node->RecConsolidatedElement = element;
    ++element->RecRefCount;
    // Each waiting path resumes in its own network with the same element.
    for (PQueuedStateRecord w = Context->RecWaitersHead; w; w = w->RecNext) {
        PPath waiter = w->RecPath;
        node = TakeTransition(waiter->RecTransition->RecConsolidatedTransition, w->RecGrammarContext, waiter->RecPrev,
                              Context->RecSucceedingEvent, false);
        node->RecConsolidatedElement = element;
        ++element->RecRefCount;
    }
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
    const int32_t last = std::min(Path->RecCharIndex, Limit - 1);
    const Rtl::Char* text = FText ? FText : FHistory.data();
    const int32_t first = Path->RecCharIndex - Path->RecRunLength;
    if (e.RunProc) return e.RunProc(e.Object, Path, Path->RecTransition, text + (first - FTextBase), last - first + 1, Result);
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
    for (PPath p = Tail; p != Head; p = p->RecPrev) p->RecPrev->RecNext = p;
    for (PPath p = Head->RecNext; Result == prSuccess; p = p->RecNext) {
        ReplayNode(p, p == Tail ? INT32_MAX : p->RecNext->RecCharIndex, Result);
        if (p == Tail) break;
    }
}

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
    TParseResult status = prSuccess;
    ReplayPath(Context->RecPathHead, Context->RecPathTail, status);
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
    return size_t(FPathRecordAllocater->PageCount()) * FPathRecordAllocater->PageSize();
}

void TCodeParser::FreeParsedExpression(PParsedExpression ParsedExpression)
{
    if (!ParsedExpression) return;
    TLiveParseResults::Instance().Remove(ParsedExpression);
    PPath best = ParsedExpression->RecBestMatchingPathTail;
    PCodeElement element = ParsedExpression->RecCodeElement;
    const bool arena = ParsedExpression->RecInArena;
    ParsedExpression->RecBestMatchingPathTail = nullptr;
    ParsedExpression->RecCodeElement = nullptr;
    FPathRecordAllocater->ReleaseRefChk(best);
    FConsolidatedElementRecordAllocater->ReleaseRefChk(element);
    FParsedExpressionRecordAllocater->Release(ParsedExpression);
    if (arena) FConsolidatedElementRecordAllocater->DropArena();
}

}  // namespace CodeEval
