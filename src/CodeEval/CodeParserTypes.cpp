// Text tables of the parser vocabulary.
#include "CodeEval/CodeParserTypes.h"

namespace CodeEval {

const std::array<std::u16string_view, ReservedWordKindCount> ReservedWordTexts = {
    u"abstract", u"and", u"array", u"as",
    u"asm", u"at", u"begin", u"case",
    u"cdecl", u"class", u"const", u"constructor",
    u"default", u"destructor", u"dispinterface", u"div",
    u"do", u"downto", u"dynamic", u"else",
    u"end", u"except", u"exports", u"external",
    u"file", u"finalization", u"finally", u"for",
    u"forward", u"function", u"goto", u"high",
    u"if", u"implementation", u"in", u"index",
    u"inherited", u"initialization", u"inline", u"interface",
    u"is", u"label", u"library", u"low",
    u"message", u"mod", u"name", u"nil",
    u"not", u"object", u"of", u"on",
    u"or", u"out", u"overload", u"override",
    u"packed", u"pascal", u"private", u"procedure",
    u"program", u"property", u"protected", u"public",
    u"published", u"raise", u"read", u"record",
    u"register", u"reintroduce", u"repeat", u"resourcestring",
    u"safecall", u"set", u"shl", u"shr",
    u"stdcall", u"string", u"then", u"threadvar",
    u"to", u"try", u"type", u"unit",
    u"until", u"uses", u"var", u"virtual",
    u"while", u"with", u"write", u"xor",
};

const std::array<std::u16string_view, GrammarKindCount> GrammarKindNames = {
    u"grIdentifier", u"grQualifiedIdentifier", u"grDesignator", u"grQuotedString",
    u"grNaturalNumber", u"grNumber", u"grWhiteSpace", u"grExpression",
    u"grCompoundExpression", u"grFactor", u"grExprList", u"grArray",
    u"grPropertyExpressionList", u"grTerm", u"grSimpleExpression", u"grUnaryTerm",
    u"grReservedWord", u"grIdentList", u"grQualifiedIdentList", u"grFormalParameters",
    u"grFormalParm", u"grFunctionHeading", u"grClassFunctionHeading", u"grExportedHeading",
    u"grProcedureHeading", u"grClassProcedureHeading", u"grConstructorHeading", u"grDestructorHeading",
    u"grClassMethodList", u"grPropertyFormalParameters", u"grPropertyHeading", u"grClassPropertyHeading",
    u"grInterfaceType", u"grInterfaceMethodList", u"grEnumType", u"grSetType",
    u"grProcedureDirectives", u"grClassFieldList", u"grUsesClause", u"grClassType",
    u"grTypeDecl", u"grTypeSection", u"grInterfaceDecl", u"grImplementationDecl",
    u"grInterfaceSection", u"grImplementationSection", u"grInitSection", u"grUnit",
    u"grIfStmt", u"grCaseStmt", u"grRepeatStmt", u"grWhileStmt",
    u"grForStmt", u"grWithStmt", u"grTryExceptStmt", u"grTryFinallyStmt",
    u"grRaiseStmt", u"grCompoundStmt", u"grCallStatement", u"grAssignmentStatement",
    u"grInheritedStatement", u"grGotoStatement", u"grLabel", u"grBlock",
    u"grProcedureDecl", u"grClassProcedureDecl", u"grFunctionDecl", u"grClassFunctionDecl",
    u"grConstructorDecl", u"grDestructorDecl", u"grSimpleStatement", u"grStructStmt",
    u"grStatement", u"grStmtList", u"grRecType", u"grSimpleType",
    u"grInterfaceGUID", u"grTypeForwardDecl", u"grArrayType", u"grOrdinalType",
    u"grSubrangeType", u"grType", u"grClassRefType", u"grPointerType",
    u"grClassMethodResolution", u"grClassMethodResolutionList", u"grVarDecl", u"grVarSection",
    u"grConstDecl", u"grConstSection", u"grDeclSection", u"grCaseLabel",
    u"grCaseLabelList", u"grCaseSelector", u"grLabelDeclSection", u"grRoot",
    u"grEnumTypeElement", u"grEnumTypeElementList",
};

const std::array<std::u16string_view, ElementTypeCount> ElementTypeNames = {
    u"etBoxedValueConst", u"etIdentifier", u"etTypedIdentifier", u"etQualifiedIdentifier",
    u"etWhiteSpace", u"etFactor", u"etTerm", u"etUnaryTerm",
    u"etOperator", u"etSimpleExpression", u"etExpression", u"etCompoundExpression",
    u"etExpressionList", u"etArray", u"etPropertyExpressionList", u"etReservedWord",
    u"etFormalParameters", u"etFunctionHeading", u"etClassFunctionHeading", u"etExportedHeading",
    u"etIdentifierList", u"etFormalParameter", u"etProcedureHeading", u"etClassProcedureHeading",
    u"etConstructorHeading", u"etDestructorHeading", u"etClassMethodList", u"etClassType",
    u"etClassDecl", u"etTypeDecl", u"etTypeSection", u"etInterfaceDecl",
    u"etPropertyFormalParameters", u"etPropertyHeading", u"etClassPropertyHeading", u"etInterfaceType",
    u"etInterfaceMethodList", u"etEnumType", u"etSetType", u"etProcedureDirectives",
    u"etClassFieldList", u"etInterfaceSection", u"etImplementationSection", u"etUnit",
    u"etUsesClause", u"etConstSection", u"etVarSection", u"etDeclSection",
    u"etLabelDeclSection", u"etProcedureDeclSection", u"etProcedureDecl", u"etConstructorDecl",
    u"etDestructorDecl", u"etFunctionDecl", u"etImplementationDecl", u"etInitSection",
    u"etStmtList", u"etCompoundStmt", u"etBlock", u"etDesignator",
    u"etSimpleStatement", u"etCallStatement", u"etAssignmentStatement", u"etInheritedStatement",
    u"etGotoStatement", u"etStructStmt", u"etStatement", u"etLabel",
    u"etConditionalStmt", u"etLoopStmt", u"etWithStmt", u"etTryExceptStmt",
    u"etTryFinallyStmt", u"etRaiseStmt", u"etIfStmt", u"etCaseStmt",
    u"etRepeatStmt", u"etWhileStmt", u"etForStmt", u"etRecType",
    u"etSimpleType", u"etInterfaceGUID", u"etTypeForwardDecl", u"etArrayType",
    u"etOrdinalType", u"etSubrangeType", u"etType", u"etClassRefType",
    u"etPointerType", u"etClassMethodResolution", u"etClassMethodResolutionList", u"etVarDecl",
    u"etConstDecl", u"etCaseLabel", u"etCaseLabelList", u"etCaseSelector",
    u"etEnumTypeElement", u"etEnumTypeElementList",
};

namespace {
template <class E, size_t N>
std::optional<E> FindName(const std::array<std::u16string_view, N>& names, std::u16string_view name)
{
    for (size_t i = 0; i < N; ++i)
        if (names[i] == name) return static_cast<E>(i);
    return std::nullopt;
}
}  // namespace

std::optional<TGrammarKind> GrammarKindFromName(std::u16string_view name) { return FindName<TGrammarKind>(GrammarKindNames, name); }
std::optional<TElementType> ElementTypeFromName(std::u16string_view name) { return FindName<TElementType>(ElementTypeNames, name); }

}  // namespace CodeEval
