// The rows the grammar is written in and what their numbers stand for,
// shared by the grammar table (CodeParserGrammar.cpp) and the network
// builder (CodeParser.cpp).
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "CodeEval/CodeParser.h"

namespace CodeEval::GrammarRows {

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

inline TTransitionHandlerProc RowEvent(TRowEvent Event) noexcept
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

inline TRunHandlerProc RowRunEvent(TRowRunEvent Event) noexcept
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

// Makes the event handler of a grammar kind.
using THandlerFactory = std::unique_ptr<TEventHandler> (*)(TCodeParser& Parser, TCodeParsingOptions Options);

// One grammar kind: its handler and its production. A kind without rows has
// an empty network (nothing reaches its exit).
struct TGrammarDefinition {
    THandlerFactory Handler;
    std::span<const TNetRow> Rows;
};

// The grammar table, indexed by TGrammarKind (the grRoot entry stays empty).
const std::array<TGrammarDefinition, GrammarKindCount>& GrammarDefinitions();

}  // namespace CodeEval::GrammarRows
