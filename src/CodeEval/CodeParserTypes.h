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

#include "Rtl/Currency.h"
#include "Rtl/Sets.h"

namespace CodeEval {

// A number written with a fraction or an exponent is an Extended; as a
// Currency it is read from its digits, which the Extended holds only
// approximately near the ends of the Currency range: the value written and
// the one with a minus before it, each where it lies in the range.
struct TWrittenCurrency {
    bool Read;
    bool Fits;
    bool NegatedFits;
    Rtl::Currency Value;
    Rtl::Currency Negated;
};

// The enumerations whose names or spellings are also tables are written once,
// as lists, and the enumeration, its count and its table are expanded from them.
#define CODEEVAL_ENUM_MEMBER(Name) Name,
#define CODEEVAL_ENUM_COUNT(Name) +1
#define CODEEVAL_WORD_MEMBER(Name, Text) Name,
#define CODEEVAL_WORD_COUNT(Name, Text) +1

// grRoot has no production: it marks the root context and the public exits of a parse.
#define CODEEVAL_GRAMMAR_KINDS(X) \
    X(grIdentifier) X(grQualifiedIdentifier) X(grDesignator) X(grQuotedString) X(grNaturalNumber) X(grNumber) \
    X(grWhiteSpace) X(grExpression) X(grCompoundExpression) X(grFactor) X(grExprList) X(grArray) \
    X(grPropertyExpressionList) X(grTerm) X(grSimpleExpression) X(grUnaryTerm) X(grReservedWord) X(grIdentList) \
    X(grQualifiedIdentList) X(grFormalParameters) X(grFormalParm) X(grFunctionHeading) X(grClassFunctionHeading) \
    X(grExportedHeading) X(grProcedureHeading) X(grClassProcedureHeading) X(grConstructorHeading) \
    X(grDestructorHeading) X(grClassMethodList) X(grPropertyFormalParameters) X(grPropertyHeading) \
    X(grClassPropertyHeading) X(grInterfaceType) X(grInterfaceMethodList) X(grEnumType) X(grSetType) \
    X(grProcedureDirectives) X(grClassFieldList) X(grUsesClause) X(grClassType) X(grTypeDecl) X(grTypeSection) \
    X(grInterfaceDecl) X(grImplementationDecl) X(grInterfaceSection) X(grImplementationSection) X(grInitSection) \
    X(grUnit) X(grIfStmt) X(grCaseStmt) X(grRepeatStmt) X(grWhileStmt) X(grForStmt) X(grWithStmt) X(grTryExceptStmt) \
    X(grTryFinallyStmt) X(grRaiseStmt) X(grCompoundStmt) X(grCallStatement) X(grAssignmentStatement) \
    X(grInheritedStatement) X(grGotoStatement) X(grLabel) X(grBlock) X(grProcedureDecl) X(grClassProcedureDecl) \
    X(grFunctionDecl) X(grClassFunctionDecl) X(grConstructorDecl) X(grDestructorDecl) X(grSimpleStatement) \
    X(grStructStmt) X(grStatement) X(grStmtList) X(grRecType) X(grSimpleType) X(grInterfaceGUID) \
    X(grTypeForwardDecl) X(grArrayType) X(grOrdinalType) X(grSubrangeType) X(grType) X(grClassRefType) \
    X(grPointerType) X(grClassMethodResolution) X(grClassMethodResolutionList) X(grVarDecl) X(grVarSection) \
    X(grConstDecl) X(grConstSection) X(grDeclSection) X(grCaseLabel) X(grCaseLabelList) X(grCaseSelector) \
    X(grLabelDeclSection) X(grRoot) X(grEnumTypeElement) X(grEnumTypeElementList)
enum class TGrammarKind : uint8_t { CODEEVAL_GRAMMAR_KINDS(CODEEVAL_ENUM_MEMBER) };
using enum TGrammarKind;
inline constexpr int GrammarKindCount = 0 CODEEVAL_GRAMMAR_KINDS(CODEEVAL_ENUM_COUNT);

// Kind of a parse tree node; etWhiteSpace is also what a released node is reset to.
#define CODEEVAL_ELEMENT_TYPES(X) \
    X(etBoxedValueConst) X(etIdentifier) X(etTypedIdentifier) X(etQualifiedIdentifier) X(etWhiteSpace) X(etFactor) \
    X(etTerm) X(etUnaryTerm) X(etOperator) X(etSimpleExpression) X(etExpression) X(etCompoundExpression) \
    X(etExpressionList) X(etArray) X(etPropertyExpressionList) X(etReservedWord) X(etFormalParameters) \
    X(etFunctionHeading) X(etClassFunctionHeading) X(etExportedHeading) X(etIdentifierList) X(etFormalParameter) \
    X(etProcedureHeading) X(etClassProcedureHeading) X(etConstructorHeading) X(etDestructorHeading) \
    X(etClassMethodList) X(etClassType) X(etClassDecl) X(etTypeDecl) X(etTypeSection) X(etInterfaceDecl) \
    X(etPropertyFormalParameters) X(etPropertyHeading) X(etClassPropertyHeading) X(etInterfaceType) \
    X(etInterfaceMethodList) X(etEnumType) X(etSetType) X(etProcedureDirectives) X(etClassFieldList) \
    X(etInterfaceSection) X(etImplementationSection) X(etUnit) X(etUsesClause) X(etConstSection) X(etVarSection) \
    X(etDeclSection) X(etLabelDeclSection) X(etProcedureDeclSection) X(etProcedureDecl) X(etConstructorDecl) \
    X(etDestructorDecl) X(etFunctionDecl) X(etImplementationDecl) X(etInitSection) X(etStmtList) X(etCompoundStmt) \
    X(etBlock) X(etDesignator) X(etSimpleStatement) X(etCallStatement) X(etAssignmentStatement) \
    X(etInheritedStatement) X(etGotoStatement) X(etStructStmt) X(etStatement) X(etLabel) X(etConditionalStmt) \
    X(etLoopStmt) X(etWithStmt) X(etTryExceptStmt) X(etTryFinallyStmt) X(etRaiseStmt) X(etIfStmt) X(etCaseStmt) \
    X(etRepeatStmt) X(etWhileStmt) X(etForStmt) X(etRecType) X(etSimpleType) X(etInterfaceGUID) X(etTypeForwardDecl) \
    X(etArrayType) X(etOrdinalType) X(etSubrangeType) X(etType) X(etClassRefType) X(etPointerType) \
    X(etClassMethodResolution) X(etClassMethodResolutionList) X(etVarDecl) X(etConstDecl) X(etCaseLabel) \
    X(etCaseLabelList) X(etCaseSelector) X(etEnumTypeElement) X(etEnumTypeElementList)
enum class TElementType : uint8_t { CODEEVAL_ELEMENT_TYPES(CODEEVAL_ENUM_MEMBER) };
using enum TElementType;
inline constexpr int ElementTypeCount = 0 CODEEVAL_ELEMENT_TYPES(CODEEVAL_ENUM_COUNT);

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

#define CODEEVAL_RESERVED_WORDS(X) \
    X(rwAbstract, "abstract") X(rwAnd, "and") X(rwArray, "array") X(rwAs, "as") X(rwAsm, "asm") X(rwAt, "at") \
    X(rwBegin, "begin") X(rwCase, "case") X(rwCdecl, "cdecl") X(rwClass, "class") X(rwConst, "const") \
    X(rwConstructor, "constructor") X(rwDefault, "default") X(rwDestructor, "destructor") \
    X(rwDispinterface, "dispinterface") X(rwDiv, "div") X(rwDo, "do") X(rwDownto, "downto") X(rwDynamic, "dynamic") \
    X(rwElse, "else") X(rwEnd, "end") X(rwExcept, "except") X(rwExports, "exports") X(rwExternal, "external") \
    X(rwFile, "file") X(rwFinalization, "finalization") X(rwFinally, "finally") X(rwFor, "for") \
    X(rwForward, "forward") X(rwFunction, "function") X(rwGoto, "goto") X(rwHigh, "high") X(rwIf, "if") \
    X(rwImplementation, "implementation") X(rwIn, "in") X(rwIndex, "index") X(rwInherited, "inherited") \
    X(rwInitialization, "initialization") X(rwInline, "inline") X(rwInterface, "interface") X(rwIs, "is") \
    X(rwLabel, "label") X(rwLibrary, "library") X(rwLow, "low") X(rwMessage, "message") X(rwMod, "mod") \
    X(rwName, "name") X(rwNil, "nil") X(rwNot, "not") X(rwObject, "object") X(rwOf, "of") X(rwOn, "on") \
    X(rwOr, "or") X(rwOut, "out") X(rwOverload, "overload") X(rwOverride, "override") X(rwPacked, "packed") \
    X(rwPascal, "pascal") X(rwPrivate, "private") X(rwProcedure, "procedure") X(rwProgram, "program") \
    X(rwProperty, "property") X(rwProtected, "protected") X(rwPublic, "public") X(rwPublished, "published") \
    X(rwRaise, "raise") X(rwRead, "read") X(rwRecord, "record") X(rwRegister, "register") \
    X(rwReintroduce, "reintroduce") X(rwRepeat, "repeat") X(rwResourcestring, "resourcestring") \
    X(rwSafecall, "safecall") X(rwSet, "set") X(rwShl, "shl") X(rwShr, "shr") X(rwStdcall, "stdcall") \
    X(rwString, "string") X(rwThen, "then") X(rwThreadvar, "threadvar") X(rwTo, "to") X(rwTry, "try") \
    X(rwType, "type") X(rwUnit, "unit") X(rwUntil, "until") X(rwUses, "uses") X(rwVar, "var") \
    X(rwVirtual, "virtual") X(rwWhile, "while") X(rwWith, "with") X(rwWrite, "write") X(rwXor, "xor")
enum class TReservedWordKind : uint8_t { CODEEVAL_RESERVED_WORDS(CODEEVAL_WORD_MEMBER) };
using enum TReservedWordKind;
inline constexpr int ReservedWordKindCount = 0 CODEEVAL_RESERVED_WORDS(CODEEVAL_WORD_COUNT);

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

#undef CODEEVAL_ENUM_MEMBER
#undef CODEEVAL_ENUM_COUNT
#undef CODEEVAL_WORD_MEMBER
#undef CODEEVAL_WORD_COUNT

}  // namespace CodeEval
