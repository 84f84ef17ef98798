// The vocabulary shared by the code parser, its records, the grammar event
// handlers and the code evaluator: what can be parsed, what a parse tree node
// is, how the state network is labelled, the reserved words and operators of
// the expression language, the outcome of a parse and the options of parser
// and parse. Ordinals are fixed: tables elsewhere are indexed by them, and the
// names of grammar kinds and element types are read and written by scripts.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Rtl/Sets.h"

namespace CodeEval {

// grRoot has no production: it marks the root context and the public exits of a parse.
enum class TGrammarKind : uint8_t {
    grIdentifier, grQualifiedIdentifier, grDesignator, grQuotedString, grNaturalNumber,
    grNumber, grWhiteSpace, grExpression, grCompoundExpression, grFactor,
    grExprList, grArray, grPropertyExpressionList, grTerm, grSimpleExpression,
    grUnaryTerm, grReservedWord, grIdentList, grQualifiedIdentList, grFormalParameters,
    grFormalParm, grFunctionHeading, grClassFunctionHeading, grExportedHeading, grProcedureHeading,
    grClassProcedureHeading, grConstructorHeading, grDestructorHeading, grClassMethodList, grPropertyFormalParameters,
    grPropertyHeading, grClassPropertyHeading, grInterfaceType, grInterfaceMethodList, grEnumType,
    grSetType, grProcedureDirectives, grClassFieldList, grUsesClause, grClassType,
    grTypeDecl, grTypeSection, grInterfaceDecl, grImplementationDecl, grInterfaceSection,
    grImplementationSection, grInitSection, grUnit, grIfStmt, grCaseStmt,
    grRepeatStmt, grWhileStmt, grForStmt, grWithStmt, grTryExceptStmt,
    grTryFinallyStmt, grRaiseStmt, grCompoundStmt, grCallStatement, grAssignmentStatement,
    grInheritedStatement, grGotoStatement, grLabel, grBlock, grProcedureDecl,
    grClassProcedureDecl, grFunctionDecl, grClassFunctionDecl, grConstructorDecl, grDestructorDecl,
    grSimpleStatement, grStructStmt, grStatement, grStmtList, grRecType,
    grSimpleType, grInterfaceGUID, grTypeForwardDecl, grArrayType, grOrdinalType,
    grSubrangeType, grType, grClassRefType, grPointerType, grClassMethodResolution,
    grClassMethodResolutionList, grVarDecl, grVarSection, grConstDecl, grConstSection,
    grDeclSection, grCaseLabel, grCaseLabelList, grCaseSelector, grLabelDeclSection,
    grRoot, grEnumTypeElement, grEnumTypeElementList
};
using enum TGrammarKind;
inline constexpr int GrammarKindCount = 98;

// Kind of a parse tree node; etWhiteSpace is also what a released node is reset to.
enum class TElementType : uint8_t {
    etBoxedValueConst, etIdentifier, etTypedIdentifier, etQualifiedIdentifier, etWhiteSpace,
    etFactor, etTerm, etUnaryTerm, etOperator, etSimpleExpression,
    etExpression, etCompoundExpression, etExpressionList, etArray, etPropertyExpressionList,
    etReservedWord, etFormalParameters, etFunctionHeading, etClassFunctionHeading, etExportedHeading,
    etIdentifierList, etFormalParameter, etProcedureHeading, etClassProcedureHeading, etConstructorHeading,
    etDestructorHeading, etClassMethodList, etClassType, etClassDecl, etTypeDecl,
    etTypeSection, etInterfaceDecl, etPropertyFormalParameters, etPropertyHeading, etClassPropertyHeading,
    etInterfaceType, etInterfaceMethodList, etEnumType, etSetType, etProcedureDirectives,
    etClassFieldList, etInterfaceSection, etImplementationSection, etUnit, etUsesClause,
    etConstSection, etVarSection, etDeclSection, etLabelDeclSection, etProcedureDeclSection,
    etProcedureDecl, etConstructorDecl, etDestructorDecl, etFunctionDecl, etImplementationDecl,
    etInitSection, etStmtList, etCompoundStmt, etBlock, etDesignator,
    etSimpleStatement, etCallStatement, etAssignmentStatement, etInheritedStatement, etGotoStatement,
    etStructStmt, etStatement, etLabel, etConditionalStmt, etLoopStmt,
    etWithStmt, etTryExceptStmt, etTryFinallyStmt, etRaiseStmt, etIfStmt,
    etCaseStmt, etRepeatStmt, etWhileStmt, etForStmt, etRecType,
    etSimpleType, etInterfaceGUID, etTypeForwardDecl, etArrayType, etOrdinalType,
    etSubrangeType, etType, etClassRefType, etPointerType, etClassMethodResolution,
    etClassMethodResolutionList, etVarDecl, etConstDecl, etCaseLabel, etCaseLabelList,
    etCaseSelector, etEnumTypeElement, etEnumTypeElementList
};
using enum TElementType;
inline constexpr int ElementTypeCount = 98;

// Label of a transition, read by the handlers.
enum class TTransitionKind : uint8_t {
    tkNone, tkConsolidated, tkEnterSubState, tkExitSubState, tkEnterIdentifierChar,
    tkIdentifierChar, tkChar, tkEnterQuotedStringQuote, tkQuotedStringChar, tkQuotedStringEndQuote,
    tkQuotedStringHighSurrogate, tkQuotedStringLowSurrogate, tkQuotedStringQuote, tkQuotedNumCharIndication, tkEnterHexNumber,
    tkDigit, tkHexDigit, tkFrac, tkExponentSign, tkExponent,
    tkWhiteSpace, tkEnterParameters, tkExitParameters, tkExpressionListSeperator, tkEnterArray,
    tkExitArray, tkArrayFieldSeperator, tkEnterCompoundExpression, tkExitCompoundExpression, tkUnaryOperator,
    tkTermOperator, tkSimpleExpressionOperator, tkExpressionOperator, tkEnterFormalParameters, tkExitFormalParameters,
    tkIdentlistSeperator, tkParameterModifier, tkFormalParamSeperator, tkFunctionTypeSpec, tkSemiColon,
    tkTypeSpec, tkPropertyTypeSpec, tkEnterEnumDeclaration, tkExitEnumDeclaration, tkFracIdentifier,
    tkClass, tkStructTypeClosure, tkInterface, tkFunction, tkClassFunction,
    tkProcedure, tkClassProcedure, tkConstructor, tkDestructor, tkProperty,
    tkRead, tkWrite, tkSet, tkOf, tkType,
    tkDirective, tkVisibility, tkOpenClassHeritage, tkCloseClassHeritage, tkOpenInterfaceHeritage,
    tkCloseInterfaceHeritage, tkParameterDefaultSpec, tkUsesClause, tkConstSection, tkVarSection,
    tkDeclSection, tkLabelDeclSection, tkProcedureDeclSection, tkProcedureDecl, tkFunctionDecl,
    tkInterfaceSection, tkImplementationSection, tkUnit, tkEnd, tkEndDot,
    tkCompoundStmtBegin, tkCompoundStmtEnd, tkDereferenceSymbol, tkInherited, tkCallStatement,
    tkAssignmentStatement, tkInheritedStatement, tkGotoStatement, tkAssignmentOperatorColon, tkAssignmentOperatorEqual,
    tkLabel, tkLabelColon, tkIf, tkThen, tkElse,
    tkRepeat, tkUntil, tkWhile, tkDo, tkFor,
    tkTo, tkDownTo, tkRecord, tkNil, tkOpenInterfaceGUID,
    tkCloseInterfaceGUID, tkWith, tkForwardDeclTypes, tkSubRange1, tkSubRange2,
    tkArray, tkOpenArrayDimensions, tkCloseArrayDimensions, tkArrayDimensionSeperator, tkArrayOf,
    tkClassOfTypeClass, tkClassOfTypeOf, tkPointerType, tkMethodResolveMeyhodType, tkMethodResolveSpec,
    tkVarDefaultSpec, tkVar, tkConst, tkConstSpec, tkRaise,
    tkAt, tkTryFinallyTry, tkTryFinallyFinally, tkReference, tkTryExceptTry,
    tkTryExceptExcept, tkTryExceptOn, tkTryExceptColon, tkTryExceptDo, tkTryExceptElse,
    tkCaseLabelSeperator, tkCaseSelectorColon, tkCase, tkCaseOf, tkCaseElse,
    tkLabelSection, tkClassPredicator, tkEnumLabelInitEqualSign, tkEmumElementListSeperator
};
using enum TTransitionKind;
inline constexpr int TransitionKindCount = 144;

// What a transition requires of the current character event.
enum class TGuardKind : uint8_t {
    gkConsolidated, gkWideCharacter, gkWideCharacterRange, gkAlternative, gkFreeRide, gkEof
};
using enum TGuardKind;
inline constexpr int GuardKindCount = 6;

enum class TStateKind : uint8_t {
    stIntermediate, stEnterSubState, stExitSubstate
};
using enum TStateKind;
inline constexpr int StateKindCount = 3;

enum class TStateQueueType : uint8_t {
    sqActive, sqWaitingForNextCharacterEvent
};
using enum TStateQueueType;
inline constexpr int StateQueueTypeCount = 2;

enum class TReservedWordKind : uint8_t {
    rwAbstract, rwAnd, rwArray, rwAs, rwAsm, rwAt, rwBegin, rwCase,
    rwCdecl, rwClass, rwConst, rwConstructor, rwDefault, rwDestructor, rwDispinterface, rwDiv,
    rwDo, rwDownto, rwDynamic, rwElse, rwEnd, rwExcept, rwExports, rwExternal,
    rwFile, rwFinalization, rwFinally, rwFor, rwForward, rwFunction, rwGoto, rwHigh,
    rwIf, rwImplementation, rwIn, rwIndex, rwInherited, rwInitialization, rwInline, rwInterface,
    rwIs, rwLabel, rwLibrary, rwLow, rwMessage, rwMod, rwName, rwNil,
    rwNot, rwObject, rwOf, rwOn, rwOr, rwOut, rwOverload, rwOverride,
    rwPacked, rwPascal, rwPrivate, rwProcedure, rwProgram, rwProperty, rwProtected, rwPublic,
    rwPublished, rwRaise, rwRead, rwRecord, rwRegister, rwReintroduce, rwRepeat, rwResourcestring,
    rwSafecall, rwSet, rwShl, rwShr, rwStdcall, rwString, rwThen, rwThreadvar,
    rwTo, rwTry, rwType, rwUnit, rwUntil, rwUses, rwVar, rwVirtual,
    rwWhile, rwWith, rwWrite, rwXor
};
using enum TReservedWordKind;
inline constexpr int ReservedWordKindCount = 92;

enum class TOperatorType : uint8_t {
    opAdd, opMinus, opFloatDivide, opMultiply, opUnaryAdd, opUnaryMinus, opSmallerThan,
    opSmallerOrEqual, opEqual, opGreaterOrEqual, opGreaterThan, opNotEqual, opXor, opOr,
    opDiv, opMod, opAnd, opShl, opShr, opNot, opIn,
    opIs, opDereference, opReference, opAs
};
using enum TOperatorType;
inline constexpr int OperatorTypeCount = 25;

enum class TParseResult : uint8_t {
    prSuccess, prAmbiguous, prGeneralError, prInternalError,
    prUInt64Overflow, prCharacterOverflow, prInvalidOperator, prReservedWordAsIdentifier,
    prInvalidToken, prDisallowedDesignator, prUnknownIdentifier
};
using enum TParseResult;
inline constexpr int ParseResultCount = 11;

enum class TGrammarOption : uint8_t {
    goUseExceptions, goPreferCurrency
};
using enum TGrammarOption;
inline constexpr int GrammarOptionCount = 2;

enum class TParseOption : uint8_t {
    poDisallowSurroundingWhiteSpace, poRegisterBestMatchingPath
};
using enum TParseOption;
inline constexpr int ParseOptionCount = 2;

using TCodeParsingOptions = Rtl::TSet<TGrammarOption, GrammarOptionCount>;
using TParseOptions = Rtl::TSet<TParseOption, ParseOptionCount>;
// Member n is bit n mod 8 of byte n div 8.
using TReservedWordKinds = Rtl::TSet<TReservedWordKind, ReservedWordKindCount>;

// Opaque handle of a resolved identifier, owned by the identifier provider.
using TIdentifierInfoHandle = void*;

// Spelling of each reserved word (lower case), indexed by its ordinal.
extern const std::array<std::u16string_view, ReservedWordKindCount> ReservedWordTexts;
inline std::u16string_view ReservedWordText(TReservedWordKind k) { return ReservedWordTexts[static_cast<uint8_t>(k)]; }

// Names as scripts write them ("grExpression", "etDesignator").
extern const std::array<std::u16string_view, GrammarKindCount> GrammarKindNames;
extern const std::array<std::u16string_view, ElementTypeCount> ElementTypeNames;
inline std::u16string_view GrammarKindName(TGrammarKind k) { return GrammarKindNames[static_cast<uint8_t>(k)]; }
inline std::u16string_view ElementTypeName(TElementType k) { return ElementTypeNames[static_cast<uint8_t>(k)]; }
// Exact (case-sensitive) name lookup.
std::optional<TGrammarKind> GrammarKindFromName(std::u16string_view name);
std::optional<TElementType> ElementTypeFromName(std::u16string_view name);

}  // namespace CodeEval
