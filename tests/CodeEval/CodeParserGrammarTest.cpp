// The expression, statement and declaration grammar: the element trees the
// parser builds, operator elements and precedence levels, the dangling else,
// statement and declaration forms, designators with and without name
// resolution, and inputs that must not recurse or explode.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "CodeEval/CodeParser.h"
#include "CodeEval/Exceptions.h"
#include "support/FakeIdentifierRegister.h"
#include "support/HeapPeak.h"
#include "support/Raised.h"

using namespace CodeEval;
using namespace Utils;
using Rtl::UnicodeString;

namespace {

// Cuts each UTF-16 unit to one char, so ASCII text comes through unchanged while a unit above 0xFF
// loses its high byte: U+0141 would become A. Dumps of texts outside ASCII can therefore be
// compared with each other but not read back.
std::string Narrow(std::u16string_view s) { return std::string(s.begin(), s.end()); }

// The enumerator's number is the index into the table, so the 25 texts must stay in the order of
// TOperatorType; nothing checks the range. The unary signs have entries of their own, which is how
// -x prints as u- x and cannot be confused with a subtraction.
const char* OperatorText(TOperatorType op)
{
    static const char* const Texts[] = {"+",  "-",  "/",  "*",   "u+",  "u-",  "<",   "<=", "=",
                                        ">=", ">",  "<>", "xor", "or",  "div", "mod", "and", "shl",
                                        "shr", "not", "in", "is",  "^",  "@",   "as"};
    return Texts[static_cast<uint8_t>(op)];
}

// A compact text of a tree: leaves as written (operators by symbol), typed
// identifiers as {Name} with [instance] and (parameters), other elements as
// Type(children).
std::string Dump(PCodeElement e, IIdentifierInfoProvider* names = nullptr)
{
    // A null element prints as nil instead of being dereferenced, and the recursion below relies
    // on that for the items of child links.
    if (!e) return "nil";
    switch (e->RecType) {
        case etIdentifier: return Narrow(ElementIdentifier(*e));
        case etOperator: return OperatorText(e->RecOperator);
        case etReservedWord: return Narrow(ReservedWordText(e->RecReservedWord));
        case etBoxedValueConst: {
            // Only strings and bxUInt32 numbers show their value. Every other boxed kind prints as
            // #, so two trees that differ just in such a value give the same dump. Quotes inside a
            // string are not doubled again: the literal 'a''b' prints as 'a'b'.
            const TBoxedValue& v = e->RecBoxedValueConst->RecVarData;
            if (v.VType == bxUnicodeString) return "'" + Narrow(BoxedUnicodeString(v)) + "'";
            if (v.VType == bxUInt32) return std::to_string(v.VUInt32);
            return "#";
        }
        case etTypedIdentifier: {
            const PTypedIdentifierElementRecord t = e->RecTypedIdentifierElement;
            // The instance is written before the parameters, so a.b[1] reads {TA.b @{a}
            // ExpressionList(1)}. Without a provider the handle cannot be turned into a name and a
            // question mark stands in for it.
            std::string s = "{" + (names ? Narrow(names->GetRegistrationName(t->RecIdentifierInfoHandle)) : "?");
            if (t->RecInstance) s += " @" + Dump(t->RecInstance, names);
            if (t->RecParameters) s += " " + Dump(t->RecParameters, names);
            return s + "}";
        }
        default: break;
    }
    // Dropping the first two characters removes the et prefix, so etTerm prints as Term.
    std::string s = Narrow(ElementTypeName(e->RecType).substr(2)) + "(";
    // The children form a singly linked list in source order. The comparison with the first link
    // keeps the separating space out of the front, and an element with no children prints as its
    // name and an empty pair of parentheses.
    for (PConsolidatedRecordLinkRecord l = e->RecChildLinks; l; l = l->RecNext) {
        if (l != e->RecChildLinks) s += " ";
        s += Dump(l->RecItem, names);
    }
    return s + ")";
}

// Holds the parser and every result a test hands over, and returns the results to the parser once
// the test body has ended. Element trees thus stay readable for the whole test, and the check for
// open contexts runs after each test that used the parser.
class GrammarFixture : public ::testing::Test {
protected:
    // The tree of a successful parse, "no parse" otherwise.
    std::string Tree(const UnicodeString& text, TGrammarKind kind, IIdentifierInfoProvider* provider = nullptr)
    {
        // The result is stored before its outcome is looked at, because a failed parse also
        // returns a record that has to be freed.
        PParsedExpression pe = Parser().ParseCode(text, kind, {}, provider);
        FResults.push_back(pe);
        if (pe->RecParseResult != prSuccess) return "no parse";
        return Dump(pe->RecCodeElement, provider);
    }
    // Creates the parser on the first call and reuses it afterwards. FOptions is read at that
    // moment only, so a test that wants other options must set them before anything calls Parser()
    // or Tree().
    TCodeParser& Parser()
    {
        if (!FParser) FParser = std::make_unique<TCodeParser>(FOptions);
        return *FParser;
    }
    void TearDown() override
    {
        // Results go back while the parser is still alive; FParser itself is destroyed later, with
        // the fixture. Entries come only from calls through Parser(), so a filled list implies
        // that FParser is set.
        for (PParsedExpression pe : FResults) FParser->FreeParsedExpression(pe);
        if (FParser) {
            // Successful, failed and raising parses alike must have closed every grammar context
            // by now.
            EXPECT_EQ(FParser->OpenGrammarContextCount(), 0u);
        }
    }

    TCodeParsingOptions FOptions;
    std::unique_ptr<TCodeParser> FParser;
    // Results to be freed in TearDown. A test that frees a result itself must not add it here, or
    // it would be freed twice.
    std::vector<PParsedExpression> FResults;
};

// Long literals, names, numbers, white space and comments cost a parse a
// few bytes per character at its peak beyond the text: a repeated character
// step stays one path node whose characters are read from the text again,
// and a literal's value is built once.
TEST_F(GrammarFixture, LongTokensCostAFewBytesPerCharacter)
{
    // Without a heap count the growth measured below would mean nothing, so the test is skipped
    // rather than passed.
    if (!TestSupport::THeapPeak::Available()) GTEST_SKIP() << "the heap is counted under AddressSanitizer only";
    const size_t n = 1 << 20;
    // Turns the dump of the short text into that of the long one by replacing xyz with n times y
    // and bcd with n times c, matching the first case below. Both tokens must occur in the text,
    // since the position found is used unchecked.
    auto longer = [](std::string text) {
        for (const char* token : {"xyz", "bcd"}) {
            const size_t at = text.find(token);
            text.replace(at, 3, std::string(n, token[1]));
        }
        return text;
    };
    const std::string shortTree = Tree(u"f('xyz') + abcd", grExpression);
    // A failed parse would give "no parse", which has no plus sign. Stopping here keeps that text
    // from being used as the expected tree of the cases below.
    ASSERT_NE(shortTree.find("+"), std::string::npos);
    // The cases stretch, in turn, a literal and a name, white space and a brace comment, a line
    // comment, and the leading zeros of a number. The middle two must give the short tree
    // unchanged, and a million zeros before a 7 must still give 7.
    const struct {
        UnicodeString Text;
        std::string Expected;
    } cases[] = {
        {u"f('" + UnicodeString(n, u'y') + u"') + a" + UnicodeString(n, u'c'), longer(shortTree)},
        {u"f('xyz')" + UnicodeString(n, u' ') + u"+ {" + UnicodeString(n, u'x') + u"} abcd", shortTree},
        {u"f('xyz') + abcd //" + UnicodeString(n, u'x'), shortTree},
        {UnicodeString(n, u'0') + u"7", "7"},
    };
    for (const auto& c : cases) {
        // Counting starts after the text and the expected string exist and is read before the
        // result is stored or dumped, so that only the parse itself is measured.
        TestSupport::THeapPeak peak;
        PParsedExpression pe = Parser().ParseCode(c.Text, grExpression, {}, nullptr);
        const size_t growth = peak.Growth();
        FResults.push_back(pe);
        ASSERT_EQ(pe->RecParseResult, prSuccess);
        EXPECT_EQ(Dump(pe->RecCodeElement), c.Expected);
        // With n = 1,048,576 the limit is 16 MiB. In the first two cases two runs of n characters
        // share it, which leaves about 8 bytes per character, so one small record kept per
        // character would break it. The message is cut to 20 characters because the expected tree
        // may be millions long.
        EXPECT_LT(growth, 16 * n) << c.Expected.substr(0, 20);
    }
}

// One row of the tables below. The text is a plain pointer to a literal and ends at the first null
// character, so inputs with an embedded null belong in the tables that use UnicodeString.
struct TreeCase {
    TGrammarKind Kind;
    const char16_t* Text;
    const char* Expected;   // "no parse" when the text must not parse
};

// Each row runs as a test with a fixture of its own, so it starts with a fresh parser and cannot
// depend on what another row has built.
class TreeTest : public GrammarFixture, public ::testing::WithParamInterface<TreeCase> {};

// Parses without a provider, so names stay plain identifiers and nothing in these tables depends
// on a name being known.
TEST_P(TreeTest, Builds)
{
    const TreeCase& c = GetParam();
    EXPECT_EQ(Tree(c.Text, c.Kind), c.Expected) << Narrow(c.Text);
}

// Operands and operators alternate per level; a level with one operand passes it up.
INSTANTIATE_TEST_SUITE_P(
    Expressions, TreeTest,
    ::testing::Values(
        TreeCase{grExpression, u"a<=b", "Expression(a <= b)"}, TreeCase{grExpression, u"a >= b", "Expression(a >= b)"},
        TreeCase{grExpression, u"a<>b", "Expression(a <> b)"}, TreeCase{grExpression, u"a = b", "Expression(a = b)"},
        TreeCase{grExpression, u"a<b", "Expression(a < b)"}, TreeCase{grExpression, u"a>b", "Expression(a > b)"},
        TreeCase{grExpression, u"a < b = c", "Expression(a < b = c)"}, TreeCase{grExpression, u"a =< b", "no parse"},
        TreeCase{grExpression, u"a + b in c", "SimpleExpression(a + Term(b in c))"},
        TreeCase{grExpression, u"a * b - c", "SimpleExpression(Term(a * b) - c)"},
        TreeCase{grExpression, u"a or b and c xor d", "SimpleExpression(a or Term(b and c) xor d)"},
        TreeCase{grExpression, u"a div b mod c shl d shr e / f", "Term(a div b mod c shl d shr e / f)"},
        TreeCase{grExpression, u"x is T", "Term(x is T)"}, TreeCase{grExpression, u"x as T", "Term(x as T)"},
        TreeCase{grExpression, u"-x * not y", "Term(UnaryTerm(u- x) * UnaryTerm(not y))"},
        TreeCase{grExpression, u"- + x", "UnaryTerm(u- u+ x)"},
        TreeCase{grExpression, u"(a + b) * c", "Term(SimpleExpression(a + b) * c)"},
        TreeCase{grExpression, u"((a))", "a"}, TreeCase{grExpression, u"@x", "Factor(@ x)"},
        TreeCase{grExpression, u"[1, 'b']", "Array(1 'b')"}, TreeCase{grExpression, u"[ ]", "Array()"},
        TreeCase{grExpression, u"a.b(1)", "Designator(a b ExpressionList(1))"}, TreeCase{grExpression, u"f()", "f"},
        TreeCase{grExpression, u"a[1, 2][3]", "Designator(a ExpressionList(1 2) ExpressionList(3))"},
        TreeCase{grExpression, u"x^.y", "Designator(x ^ y)"}, TreeCase{grExpression, u"(a).b", "Designator(a b)"},
        TreeCase{grExpression, u"inherited Foo", "Designator(inherited Foo)"},
        TreeCase{grExpression, u"nil", "nil"}, TreeCase{grExpression, u"notx", "notx"},
        TreeCase{grExpression, u"a { note } + // rest\n b", "SimpleExpression(a + b)"},
        TreeCase{grExpression, u"a +", "no parse"}, TreeCase{grExpression, u"a b", "no parse"},
        TreeCase{grExpression, u"if", "no parse"}, TreeCase{grExpression, u"(a", "no parse"},
        TreeCase{grQualifiedIdentifier, u"A . B.C", "QualifiedIdentifier(A B C)"},
        TreeCase{grIdentList, u"a, b ,c", "IdentifierList(a b c)"},
        TreeCase{grEnumTypeElementList, u"clRed, clGreen = 5", "EnumTypeElementList(clRed EnumTypeElement(clGreen 5))"},
        TreeCase{grCaseLabelList, u"1, 3..4", "CaseLabelList(CaseLabel(1) CaseLabel(3 4))"}));

// Empty statements leave no child, so ;; gives StmtList() and a;;b the same tree as a; b, and a
// list with one statement passes that statement up. Case labels differ: a single label keeps both
// its CaseLabel and its CaseLabelList. The kind asked for matters too: grSimpleStatement keeps a
// SimpleStatement element around the assignment, whereas grStatement yields the bare
// AssignmentStatement.
INSTANTIATE_TEST_SUITE_P(
    Statements, TreeTest,
    ::testing::Values(
        // the else belongs to the inner if
        TreeCase{grStatement, u"if a then if b then x else y", "IfStmt(a IfStmt(b CallStatement(x) CallStatement(y)))"},
        TreeCase{grStatement, u"if a then x else y", "IfStmt(a CallStatement(x) CallStatement(y))"},
        TreeCase{grAssignmentStatement, u"a:=1", "AssignmentStatement(a 1)"},
        TreeCase{grAssignmentStatement, u"a : = 1", "AssignmentStatement(a 1)"},
        TreeCase{grAssignmentStatement, u"a.b", "CallStatement(Designator(a b))"},
        TreeCase{grStatement, u"lbl:", "Label(lbl)"}, TreeCase{grStatement, u"a: b: x", "Statement(Label(a) Label(b) CallStatement(x))"},
        TreeCase{grStmtList, u";;", "StmtList()"}, TreeCase{grStmtList, u"a;", "CallStatement(a)"},
        TreeCase{grStmtList, u"a; b", "StmtList(CallStatement(a) CallStatement(b))"}, TreeCase{grStmtList, u"a;;b", "StmtList(CallStatement(a) CallStatement(b))"},
        TreeCase{grCaseStmt, u"case x of 1: a 2: b end",
                 "CaseStmt(x CaseSelector(CaseLabelList(CaseLabel(1)) CallStatement(a)) "
                 "CaseSelector(CaseLabelList(CaseLabel(2)) CallStatement(b)))"},
        TreeCase{grCaseStmt, u"case x of 1: a; 2: ; end",
                 "CaseStmt(x CaseSelector(CaseLabelList(CaseLabel(1)) CallStatement(a)) CaseSelector(CaseLabelList(CaseLabel(2))))"},
        TreeCase{grCaseStmt, u"case x of 1..5: a; else b end",
                 "CaseStmt(x CaseSelector(CaseLabelList(CaseLabel(1 5)) CallStatement(a)) CallStatement(b))"},
        TreeCase{grCaseLabel, u"1..5", "CaseLabel(1 5)"},
        TreeCase{grTryExceptStmt, u"try a except on E: Exception do b on F do c end",
                 "TryExceptStmt(CallStatement(a) on E Exception do CallStatement(b) on F do CallStatement(c))"},
        TreeCase{grStatement, u"try a except on E do b else c end",
                 "TryExceptStmt(CallStatement(a) on E do CallStatement(b) else CallStatement(c))"},
        TreeCase{grStatement, u"try a finally end", "TryFinallyStmt(CallStatement(a))"},
        TreeCase{grStatement, u"for i := 1 downto n do x", "ForStmt(i 1 downto n CallStatement(x))"},
        TreeCase{grStatement, u"while(a)do b", "WhileStmt(a CallStatement(b))"},
        TreeCase{grStatement, u"repeat until a", "RepeatStmt(a)"},
        TreeCase{grStatement, u"with a, b do c", "WithStmt(ExpressionList(a b) CallStatement(c))"},
        TreeCase{grStatement, u"raise x at y", "RaiseStmt(x y)"}, TreeCase{grStatement, u"raise", "RaiseStmt()"},
        TreeCase{grStatement, u"goto l", "GotoStatement(l)"}, TreeCase{grStatement, u"inherited", "InheritedStatement(inherited)"},
        TreeCase{grStatement, u"begin end", "CompoundStmt()"}, TreeCase{grStatement, u"begin a; end", "CompoundStmt(CallStatement(a))"},
        TreeCase{grSimpleStatement, u"x := 1", "SimpleStatement(AssignmentStatement(x 1))"},
        TreeCase{grStructStmt, u"begin end", "StructStmt(CompoundStmt())"}));

// Directives are siblings that follow their heading, not children of it, so the order of the
// children tells which member they belong to. An omitted part leaves no placeholder: the untyped
// var Z gives FormalParameter(var IdentifierList(Z)). The word type must end before the name
// begins, which is why typeX is refused.
INSTANTIATE_TEST_SUITE_P(
    Declarations, TreeTest,
    ::testing::Values(
        TreeCase{grTypeSection, u"typeX = Integer;", "no parse"},
        TreeCase{grTypeSection, u"type X = Integer;", "TypeSection(TypeDecl(X Type(SimpleType(Integer))))"},
        TreeCase{grClassMethodResolutionList, u"", "no parse"},
        TreeCase{grClassMethodResolutionList, u"function A.B = C", "no parse"},
        TreeCase{grPropertyFormalParameters, u"[a: Integer", "PropertyFormalParameters(FormalParameter(IdentifierList(a) Integer))"},
        TreeCase{grClassMethodList, u"procedure Foo; virtual; abstract;",
                 "ClassMethodList(ProcedureHeading(procedure Foo) ProcedureDirectives(virtual abstract))"},
        // each member accepts only its own directives
        TreeCase{grClassMethodList, u"property P: Integer read F; virtual;", "no parse"},
        TreeCase{grClassMethodList, u"property P: Integer read F; default;",
                 "ClassMethodList(PropertyHeading(property P Integer read F) ProcedureDirectives(default))"},
        TreeCase{grClassMethodList, u"procedure A.B = C;", "ClassMethodList(ClassMethodResolution(procedure QualifiedIdentifier(A B) C))"},
        TreeCase{grFunctionHeading, u"function A.B(const X, Y: Integer; var Z): string",
                 "FunctionHeading(function QualifiedIdentifier(A B) FormalParameters(FormalParameter(const IdentifierList(X Y) "
                 "Integer) FormalParameter(var IdentifierList(Z))) string)"},
        TreeCase{grClassProcedureHeading, u"class procedure P", "ClassProcedureHeading(procedure P)"},
        TreeCase{grClassType, u"class(TObject) FX: Integer; public constructor Create; end",
                 "ClassType(IdentifierList(TObject) ClassFieldList(IdentifierList(FX) Integer) public "
                 "ClassMethodList(ConstructorHeading(constructor Create)))"},
        TreeCase{grVarSection, u"var V: array [0..9, Boolean] of Integer; W: Integer = 3;",
                 "VarSection(var VarDecl(IdentifierList(V) Type(ArrayType(OrdinalType(SubrangeType(0 9)) OrdinalType(Boolean) "
                 "Type(SimpleType(Integer))))) VarDecl(IdentifierList(W) Type(SimpleType(Integer)) 3))"},
        TreeCase{grConstSection, u"const Max = 10; Min: Integer = 1;",
                 "ConstSection(const ConstDecl(Max 10) ConstDecl(Min Type(SimpleType(Integer)) 1))"},
        TreeCase{grTypeDecl, u"IBar = interface(IInterface) ['{0}'] function Get: Integer; stdcall; end",
                 "TypeDecl(IBar Type(InterfaceType(IInterface InterfaceGUID('{0}') InterfaceMethodList(FunctionHeading(function "
                 "Get Integer) ProcedureDirectives(stdcall)))))"},
        TreeCase{grTypeDecl, u"IBar = interface (IInterface) end", "no parse"},
        TreeCase{grTypeDecl, u"TS = set of TColor", "TypeDecl(TS Type(SetType(set of TColor)))"},
        TreeCase{grTypeDecl, u"TR = record A, B: Integer; end",
                 "TypeDecl(TR Type(RecType(ClassFieldList(IdentifierList(A B) Integer))))"},
        TreeCase{grTypeDecl, u"TC = class of TObject", "TypeDecl(TC Type(ClassRefType(TObject)))"},
        TreeCase{grTypeDecl, u"TP = ^Integer", "TypeDecl(TP Type(PointerType(Integer)))"},
        TreeCase{grTypeDecl, u"TF = class", "TypeDecl(TF Type(TypeForwardDecl(class)))"},
        TreeCase{grProcedureDecl, u"procedure P; label L; begin goto L end;",
                 "ProcedureDecl(ProcedureHeading(procedure P) Block(DeclSection(LabelDeclSection(IdentifierList(L))) "
                 "CompoundStmt(GotoStatement(L))))"},
        TreeCase{grProcedureDirectives, u"external 'lib' name 'f';", "ProcedureDirectives(external 'lib' name 'f')"}));

// A whole unit, through interface and implementation sections.
TEST_F(GrammarFixture, Unit)
{
    // The raw literal keeps its line breaks, so they serve as the white space between the parts of
    // the unit.
    const std::string tree = Tree(uR"(unit U;
interface
uses A.B, C;
type
  TFoo = class(TObject)
    procedure Run; virtual;
    property X: Integer read FX write FX;
  end;
function Twice(const X: Integer): Integer;
implementation
function Twice(const X: Integer): Integer;
begin
  Result := X * 2;
end;
end.)",
                                  grUnit);
    // The uses clause keeps A.B as one QualifiedIdentifier beside the plain C. The closing end
    // without any initialization code still adds an empty InitSection(), and the heading of Twice
    // appears twice, alone in the interface and inside a FunctionDecl in the implementation.
    EXPECT_EQ(tree,
              "Unit(U InterfaceSection(UsesClause(IdentifierList(QualifiedIdentifier(A B) C)) "
              "InterfaceDecl(TypeSection(TypeDecl(TFoo Type(ClassType(IdentifierList(TObject) "
              "ClassMethodList(ProcedureHeading(procedure Run) ProcedureDirectives(virtual) PropertyHeading(property X "
              "Integer read FX write FX)))))) FunctionHeading(function Twice FormalParameters(FormalParameter(const "
              "IdentifierList(X) Integer)) Integer))) ImplementationSection(ImplementationDecl(FunctionDecl(FunctionHeading("
              "function Twice FormalParameters(FormalParameter(const IdentifierList(X) Integer)) Integer) "
              "Block(CompoundStmt(AssignmentStatement(Result Term(X * 2))))))) InitSection())");
}

// A parse skips readings that cannot succeed: grammars that cannot begin
// with the character are not entered, and an expression that is one literal
// is read as that literal. Asked for the best matching path, a parse takes
// every reading; both give the same results.
TEST_F(GrammarFixture, ShortcutsChangeNoResult)
{
    // No expected trees are given, since the test asks only that two ways of parsing agree; a text
    // that both refuse passes as well. Many rows sit at the edge of the literal shortcut: doubled
    // quotes, character codes next to a literal, an unclosed quote, a lone surrogate, an embedded
    // null. 1E400 lies beyond the range of a double.
    const struct {
        TGrammarKind Kind;
        UnicodeString Text;
    } cases[] = {
        {grExpression, u"'a'"}, {grExpression, u"  'a b'  "}, {grExpression, u"''"}, {grExpression, u"'a''b'"},
        {grExpression, u"'a'#13#10"}, {grExpression, u"#65'x'"}, {grExpression, u"'\xD83D\xDE00'"},
        {grExpression, u"'\xD83D'"}, {grExpression, UnicodeString(u"'a") + u'\0' + u"b'"}, {grExpression, u"'a' + 'b'"},
        {grExpression, u"'abc"}, {grExpression, u"abc'"}, {grExpression, u"'a' {note}"}, {grExpression, u"{note} 'a'"},
        {grExpression, u"'a' // note"}, {grExpression, u"12"}, {grExpression, u" 1.5 "}, {grExpression, u"$FF"},
        {grExpression, u"1E400"}, {grExpression, u"12abc"}, {grExpression, u"1.5E-3"}, {grExpression, u"nil"},
        {grExpression, u"a.b[1](2)"}, {grExpression, u"(a) * -b div 'c'"}, {grExpression, u"not x in [1..2]"},
        {grStatement, u"if a then b := 'x' else c"}, {grStatement, u"begin f(1); g end"},
        {grStatement, u"while a do ;"}, {grTypeDecl, u"TR = record A, B: Integer; end"},
        {grCaseLabelList, u"1, 3..4"}, {grQuotedString, u"'a'"}, {grNumber, u"$1F"},
    };
    // Every text is tried with surrounding white space allowed and with it disallowed, because a
    // shortcut has to treat the blanks around a literal just as the full search does.
    for (const auto& c : cases)
        for (const TParseOptions options : {TParseOptions{}, TParseOptions{poDisallowSurroundingWhiteSpace}}) {
            // Gives the tree, or one common text for every failure. This test therefore compares
            // whether a parse succeeds, not the kind of failure.
            auto parse = [&](TParseOptions o) {
                PParsedExpression pe = Parser().ParseCode(c.Text, c.Kind, o, nullptr);
                FResults.push_back(pe);
                return pe->RecParseResult == prSuccess ? Dump(pe->RecCodeElement) : "no parse";
            };
            // Adding poRegisterBestMatchingPath to the same options makes the second parse take
            // every reading, so it serves as the reference for the first.
            EXPECT_EQ(parse(options), parse(options | TParseOptions{poRegisterBestMatchingPath})) << Narrow(c.Text);
        }
}

// A kind's network is built the first time a parse searches it, with the
// kinds it enters: texts the direct reader or the literal reading takes
// build none. Built on demand, piece by piece, the networks give what they
// give built all at once.
TEST_F(GrammarFixture, NetworksAreBuiltWhenASearchNeedsThem)
{
    // Creating the parser builds no states. The counts checked from here on accumulate in one
    // parser, so the order of the parses matters, and a parse inserted earlier could change every
    // later figure.
    EXPECT_EQ(Parser().StateCount(), 0u);
    EXPECT_EQ(Tree(u"'ok'", grExpression), "'ok'");
    EXPECT_EQ(Tree(u"a + f(b, 'c')", grExpression), "SimpleExpression(a + Designator(f ExpressionList(b 'c')))");
    EXPECT_EQ(Tree(u"x := y", grStatement), "AssignmentStatement(x y)");
    // Three parses have succeeded by now, yet no network behind those two kinds has been built.
    // The figure is exact, so any search started by the texts above would show here.
    EXPECT_EQ(Parser().StateCount(), 20u);   // the public states of the expression and the statement
    // A number standing alone does need a search, so the count rises above 20. The array below
    // then enters kinds the number did not need and raises it again.
    EXPECT_EQ(Tree(u"7", grExpression), "7");
    const size_t number = Parser().StateCount();
    EXPECT_GT(number, 20u);
    EXPECT_EQ(Tree(u"[1, 2]", grExpression), "Array(1 2)");
    const size_t expression = Parser().StateCount();
    EXPECT_GT(expression, number);
    EXPECT_EQ(Tree(u"(a) * -b div 'c'", grExpression), "Term(a * UnaryTerm(u- b) div 'c')");
    // This expression needs no kind that is not already built, so the count must stay exactly the
    // same: a network is built once and then reused.
    EXPECT_EQ(Parser().StateCount(), expression);

    // A second parser that is asked for the info of every kind from 1 upward before it parses
    // anything, so all its networks exist from the start. Kind 0 is left out of the loop.
    TCodeParser whole(FOptions);
    for (int k = 1; k < GrammarKindCount; ++k) whole.GrammarInfo(static_cast<TGrammarKind>(k));
    const struct {
        TGrammarKind Kind;
        UnicodeString Text;
    } cases[] = {
        {grExpression, u"not x in [1..2]"}, {grExpression, u"a.b[1](2)"}, {grExpression, u"'a' {note}"},
        {grExpression, u"(c"}, {grStatement, u"if a then b := 'x' else c"}, {grStatement, u"begin f(1); g end"},
        {grStatement, u"case x of 1: a; 2..3: b else c end"}, {grStatement, u"try a except on E: X do b end"},
        {grTypeDecl, u"TR = record A, B: Integer; end"}, {grCaseLabelList, u"1, 3..4"}, {grNumber, u"$1F"},
        {grUnit, u"unit U; interface implementation end."}, {grStatement, u"for i := 1 to"},
    };
    for (const auto& c : cases)
        for (const TParseOptions options : {TParseOptions{}, TParseOptions{poRegisterBestMatchingPath}}) {
            // Runs one text on the given parser and returns the result code with the tree, so that
            // two failures agree only if they are of the same kind.
            auto parse = [&](TCodeParser& parser) {
                PParsedExpression pe = parser.ParseCode(c.Text, c.Kind, options, nullptr);
                const std::string tree = std::to_string(int(pe->RecParseResult)) + " " +
                                         (pe->RecParseResult == prSuccess ? Dump(pe->RecCodeElement) : "");
                // The result is freed here, after its text is built, and not stored in FResults:
                // TearDown gives everything to FParser, and half of these results belong to the
                // other parser.
                parser.FreeParsedExpression(pe);
                return tree;
            };
            EXPECT_EQ(parse(Parser()), parse(whole)) << Narrow(c.Text);
        }
}

// Seconds of CPU this thread has used.
double ThreadSeconds()
{
    // CPU time of this thread, not elapsed time, so time spent waiting while other processes run
    // does not count towards a measured cost.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Every parenthesis may open a parenthesised factor or a designator, so the
// readings in progress would double with each level; each grammar occurrence
// is read once instead. The cost of a nest grows in proportion to its depth,
// an unclosed nest before a long tail is an ordinary failed parse, and a nest
// beyond the bound on open occurrences is refused with a clear error, after
// which the parser stays usable.
TEST_F(GrammarFixture, NestedParenthesesCostInProportionToDepth)
{
    // nest(2) is ((a)); a nest of depth d has 2d + 1 characters.
    auto nest = [](size_t depth) { return UnicodeString(depth, u'(') + u"a" + UnicodeString(depth, u')'); };
    // Takes the smallest of three runs, since disturbances only add time and the smallest is
    // nearest to the real cost. Each result is freed at once and inside the measured span, so the
    // figure includes giving the tree back.
    auto cost = [&](size_t depth) {
        const UnicodeString text = nest(depth);
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            const double start = ThreadSeconds();
            Parser().FreeParsedExpression(Parser().ParseCode(text, grExpression, {}, nullptr));
            best = std::min(best, ThreadSeconds() - start);
        }
        return best;
    };
    // Parentheses leave no element behind, so a thousand levels still give the bare name. This
    // parse also runs before the measurements, which then find the networks they share with it
    // already built.
    EXPECT_EQ(Tree(nest(1000), grExpression), "a");
    // Four times as deep, about four times the work; a quadratic cost would be sixteen.
    EXPECT_LT(cost(8000), 8 * cost(2000));
    // If the readings doubled with each of the 40 open parentheses there would be about 10 to the
    // 12th of them, so that this line returns at all is part of the test.
    EXPECT_EQ(Tree(UnicodeString(40, u'(') + u"a + b * c - 'text' div (d mod e) shl f[1, 2] <> g.h", grExpression),
              "no parse");
    // The 8000 levels measured above raise nothing, so the bound must lie beyond them; 20000
    // levels have to exceed it. Changing the bound means checking both depths.
    const UnicodeString deep = nest(20000);
    EXPECT_EQ(TestSupport::RaisedMessage<EInvalidOperation>([&] { Parser().ParseCode(deep, grExpression, {}, nullptr); }),
              u"Text nested too deeply to parse");
    // The exception must have closed every context it passed on its way out. The twelve nested
    // calls in the next line then show that the same parser still works; only the first 11
    // characters, the outermost element, are compared.
    EXPECT_EQ(Parser().OpenGrammarContextCount(), 0u);
    EXPECT_EQ(Tree(u"f(g(h(i(j(k(l(m(n(o(p(q(1))))))))))))", grExpression).substr(0, 11), "Designator(");
}

// ---- designators resolved through a registry ----

using fakes::TFakeIdentifierRegister;

// Answers the same parameter count whatever it is called with, so a signature needs no real
// function class behind it.
template <int32_t N>
int32_t FixedCount(TAbstractFunctionClass, void*, void*) { return N; }
// FixedCount hands out nothing that would have to be given back, so there is nothing to do here.
void NoRelease(TAbstractFunctionClass, void*, void*, int32_t) {}
TBoxedValueKind VariantKind() { return bxVariant; }
// A property with Self and N - 1 index parameters.
template <int32_t N>
const TAbstractFunctionClassInfo PropertySignature{nullptr, nullptr, nullptr, nullptr, nullptr, &FixedCount<N>, &NoRelease, &VariantKind};

// a: TA; TA.b[i]: TB; TB's default property Items[i]; TA.Next: TA;
// x: TObject-like T with member Name; T is also a type cast; c: a constant
// without type.
class DesignatorFixture : public GrammarFixture {
protected:
    // Types are registered first because the variables and members refer to them.
    // InheritedOrCastAloneIsDisallowed picks a registration by its index, so adding or moving
    // entries near the top can change which one it gets.
    DesignatorFixture()
    {
        TA = Reg.AddType(nullptr, u"TA");
        TB = Reg.AddType(nullptr, u"TB");
        T = Reg.AddType(nullptr, u"T");
        Reg.AddVariable(nullptr, u"a", nullptr, bxObject, nullptr, TA);
        Reg.AddVariable(nullptr, u"x", nullptr, bxObject, nullptr, T);
        Reg.AddVariable(nullptr, u"y", nullptr, bxObject, nullptr, T);
        // The count of 2 stands for Self and one index, so b takes a single bracket group. Its
        // type TB is what lets a second bracket go on to the default property registered below.
        Reg.AddFunction(TA, u"b", &PropertySignature<2>, nullptr, nullptr, TFakeIdentifierRegister::rkProperty, TB);
        Reg.AddVariable(TA, u"Next", nullptr, bxObject, nullptr, TA);
        TB->DefaultProperty =
            Reg.AddFunction(TB, u"Items", &PropertySignature<2>, nullptr, nullptr, TFakeIdentifierRegister::rkProperty);
        Reg.AddVariable(T, u"Name", nullptr, bxUnicodeString);
        TBoxedValue one;
        SetUInt32(one, 1);
        // No type is registered with the value, which is what makes c.Name fail in the tests
        // below.
        Reg.AddConstant(nullptr, u"c", one);
    }
    // Parses with the registry and dumps with it too, so members print under their owner's name,
    // as in {TA.Next @{a}}.
    std::string Resolved(const UnicodeString& text) { return Tree(text, grExpression, &Reg); }

    // Owns the registrations the three pointers below refer to. As a member of the derived class
    // it is destroyed before FParser, but TearDown has by then freed the results that hold handles
    // into it.
    TFakeIdentifierRegister Reg;
    TFakeIdentifierRegister::TRegistration* TA;
    TFakeIdentifierRegister::TRegistration* TB;
    TFakeIdentifierRegister::TRegistration* T;
};

TEST_F(DesignatorFixture, ResolvesParts)
{
    // A resolved designator is nested from the back: the last part is the outermost element and
    // holds the part before it as its instance, down to the first name. The cast T(y) leaves y
    // itself as the instance, while (x as T) keeps its whole Term. A product has no type whose
    // members could be looked up, so (x * y).Name fails.
    const struct {
        const char16_t* Text;
        const char* Expected;
    } cases[] = {
        {u"a", "{a}"},
        {u"a.Next.Next", "{TA.Next @{TA.Next @{a}}}"},
        // [1] goes to b, which consumes it; [2] to the default property of b[1]
        {u"a.b[1][2]", "{TB.Items @{TA.b @{a} ExpressionList(1)} ExpressionList(2)}"},
        {u"(x as T).Name", "{T.Name @Term({x} as {T})}"},
        {u"T(y).Name", "{T.Name @{y}}"},
        {u"(x * y).Name", "no parse"},
        {u"x^", "no parse"},
        {u"zz", "no parse"},
        {u"c.Name", "no parse"},   // a value without type has no members
        {u"a.Next + x.Name", "SimpleExpression({TA.Next @{a}} + {T.Name @{x}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(Resolved(c.Text), c.Expected) << Narrow(c.Text);
}

TEST_F(DesignatorFixture, MembersOfSelf)
{
    // With a type set for Self, a bare name may also be one of its members. The instance is then
    // the type's own registration, printed as {TA}, where a written variable would otherwise
    // stand.
    Reg.SetSelfType(TA);
    EXPECT_EQ(Resolved(u"b[1]"), "{TA.b @{TA} ExpressionList(1)}");
    EXPECT_EQ(Resolved(u"Next.Next"), "{TA.Next @{TA.Next @{TA}}}");
}

TEST_F(DesignatorFixture, ExceptionsNameThePart)
{
    // Must come before the first call of Parser(), which reads the options once. With
    // goUseExceptions a part that cannot be resolved raises an error instead of giving a failed
    // parse.
    FOptions = {goUseExceptions};
    const struct {
        const char16_t* Text;
        const char16_t* Message;
    } cases[] = {
        {u"zz", u"zz: identifier not found"},
        {u"a.Next.zz", u"TA.zz: identifier not found"},
        {u"T(y)[1]", u"T: default property not supported"},
    };
    // The message names the failing part under the type it was looked up in: a.Next has type TA,
    // so the missing zz is reported as TA.zz, while a first name has no owner to show. For T(y)[1]
    // the type itself is named, because T has no default property.
    for (const auto& c : cases) {
        EXPECT_EQ(TestSupport::RaisedMessage<EDesignatorError>([&] { Parser().ParseCode(c.Text, grExpression, {}, &Reg); }),
                  c.Message);
        EXPECT_EQ(Parser().OpenGrammarContextCount(), 0u);
    }
    EXPECT_EQ(Resolved(u"a.Next"), "{TA.Next @{a}}");   // still usable
}

// A designator's parts are resolved with two link records: a thousand parts
// need neither recursion nor a thousand records, with or without a registry.
TEST_F(DesignatorFixture, ThousandParts)
{
    // One a and 999 times .Next make 1000 parts.
    UnicodeString text = u"a";
    for (int i = 1; i < 1000; ++i) text += u".Next";
    PParsedExpression pe = Parser().ParseCode(text, grExpression, {}, &Reg);
    FResults.push_back(pe);
    ASSERT_EQ(pe->RecParseResult, prSuccess);
    int parts = 0;
    // Walks from the last part back to a through the instances. The type is asserted in the body,
    // before the loop step reads the typed identifier record of the same element.
    for (PCodeElement e = pe->RecCodeElement; e; e = e->RecTypedIdentifierElement->RecInstance) {
        ASSERT_EQ(e->RecType, etTypedIdentifier);
        ++parts;
    }
    EXPECT_EQ(parts, 1000);

    // Without a registry nothing can be nested by type, so the same text gives one Designator with
    // 1000 children side by side. The earlier result stays in FResults and is freed with this one.
    pe = Parser().ParseCode(text, grExpression, {}, nullptr);
    FResults.push_back(pe);
    ASSERT_EQ(pe->RecParseResult, prSuccess);
    ASSERT_EQ(pe->RecCodeElement->RecType, etDesignator);
    int children = 0;
    for (PConsolidatedRecordLinkRecord l = pe->RecCodeElement->RecChildLinks; l; l = l->RecNext) ++children;
    EXPECT_EQ(children, 1000);
}

// Expressions and statements of the common shapes are read in one pass
// without a search; whatever that reading makes of a text, with names
// resolved or not, is what the search makes of it (asked for the best
// matching path, a parse always searches), failures and their kinds
// included.
TEST_F(DesignatorFixture, DirectReadingMatchesTheSearch)
{
    // Besides ordinary expressions the rows hold texts where a quick reading could go astray:
    // operators split by blanks (c < > 1), words joined to a number or literal (c mod7, 1mod 7,
    // 'a'or c), a name that begins like an operator (c order), a number too large for 64 bits, an
    // embedded null, and texts that stop halfway.
    const struct {
        TGrammarKind Kind;
        UnicodeString Text;
    } cases[] = {
        {grExpression, u"a.Next + x.Name"}, {grExpression, u"(c + 1) * 2 - c div 3"},
        {grExpression, u"not (c = 1) and (c <> 2) or (c >= 3) xor (c <= 4)"}, {grExpression, u"- c * + 2"},
        {grExpression, u"- - not c"}, {grExpression, u"'it''s' + x.Name + ''"}, {grExpression, u"a.b[1][2]"},
        {grExpression, u"T(y).Name"}, {grExpression, u" a . b [ 1 ] . Next "}, {grExpression, u"c mod 7 shl 1 shr 2 / 3"},
        {grExpression, u"c<1"}, {grExpression, u"c>1"}, {grExpression, u"c < > 1"}, {grExpression, u"c = 1 = 2"},
        {grExpression, u"c in [1]"}, {grExpression, u"x as T"}, {grExpression, u"x is T"}, {grExpression, u"c mod7"},
        {grExpression, u"1mod 7"}, {grExpression, u"'a'or c"}, {grExpression, u"c.Name"}, {grExpression, u"zz + 1"},
        {grExpression, u"f()"}, {grExpression, u"f(1, 'x', (2), g(c))"}, {grExpression, u"(a).Next"},
        {grExpression, u"(x * y).Name"}, {grExpression, u"c // note"}, {grExpression, u"c {note} + 1"},
        {grExpression, u"c / / 2"}, {grExpression, u"c +"}, {grExpression, u"a."}, {grExpression, u"-"},
        {grExpression, u"(c"}, {grExpression, u"c)"}, {grExpression, u"'a'#13 + c"}, {grExpression, u"'\xD83D\xDE00' + c"},
        {grExpression, u"c + 1.5"}, {grExpression, u"c + $10"}, {grExpression, u"c + 99999999999999999999"},
        {grExpression, u"nil"}, {grExpression, u"c and"}, {grExpression, u"c order"}, {grExpression, u"b[]"},
        {grExpression, u"x^.Name"}, {grExpression, u"@c"}, {grExpression, UnicodeString(u"c +") + u'\0' + u"1"},
        {grStatement, u"c := 1"}, {grStatement, u"a.Next := x"}, {grStatement, u" x.Name : = 'v' + x.Name "},
        {grStatement, u"a.b[1]"}, {grStatement, u"f(1)"}, {grStatement, u"c :="}, {grStatement, u"c := 1;"},
        {grStatement, u"L: c := 1"}, {grStatement, u"c = 1"}, {grStatement, u"if c then c := 1"},
        {grStatement, u"inherited"}, {grStatement, u"c := a.Next.Next"},
    };
    // The null provider repeats every row without name resolution, so rows that fail on an unknown
    // name are also compared by their plain tree.
    IIdentifierInfoProvider* const providers[] = {&Reg, nullptr};
    for (IIdentifierInfoProvider* provider : providers)
        for (const auto& c : cases) {
            auto parse = [&](TParseOptions o) {
                PParsedExpression pe = Parser().ParseCode(c.Text, c.Kind, o, provider);
                FResults.push_back(pe);
                // The result code comes first in the text, so a refused name and a syntax error do
                // not count as equal although neither has a tree.
                return std::to_string(int(pe->RecParseResult)) + " " +
                       (pe->RecParseResult == prSuccess ? Dump(pe->RecCodeElement, provider) : "");
            };
            EXPECT_EQ(parse({}), parse({poRegisterBestMatchingPath})) << Narrow(c.Text) << (provider ? " resolved" : "");
        }
}

// Forms the grammar never delivers alone, fed to the handler directly.
TEST_F(DesignatorFixture, InheritedOrCastAloneIsDisallowed)
{
    // The elements come from an allocator local to this test, not from the parser, so TearDown
    // does not free them and the test has to release what it holds.
    TCodeElementRecordAllocater elements(65536, TRecordAlignment::alNativeSize);
    // The handler receives the address of this pointer, so the variable is declared ahead of it
    // and lives longer.
    IIdentifierInfoProvider* provider = &Reg;
    TDesignatorHandler handler(&elements, &provider, false);
    // Takes a reference for the test itself, so the element survives when the handler drops its
    // own, and the count can be checked afterwards.
    auto held = [&](PCodeElement e) {
        ++e->RecRefCount;
        return e;
    };
    PCodeElement word = held(elements.New(etReservedWord, nullptr));
    word->RecReservedWord = rwInherited;
    // Link appends at the tail, so the three calls must come in source order: the operand, the
    // operator as, then the type T. Together they become the children of one Term, the shape of a
    // cast in parentheses with nothing after it.
    PConsolidatedRecordLinkRecord head = nullptr, tail = nullptr;
    elements.Link(elements.NewTypedIdentiferElement(etTypedIdentifier, nullptr, Reg.Registrations()[3].get(), nullptr),
                  head, tail);
    PCodeElement as = elements.New(etOperator, nullptr);
    as->RecOperator = opAs;
    elements.Link(as, head, tail);
    elements.Link(elements.NewTypedIdentiferElement(etTypedIdentifier, nullptr, T, nullptr), head, tail);
    PCodeElement cast = held(elements.New(etTerm, head));

    // Both records start zeroed; the test fills in only the transition and, for each event, the
    // consolidated element.
    TTransition transition{};
    TPath path{};
    path.RecTransition = &transition;
    // Pairs each element with the event that would deliver it. One handler serves both rounds, so
    // the second also depends on ClearGrammar having emptied it.
    for (auto [element, event] : {std::pair{word, &TDesignatorHandler::HandleInherited},
                                  std::pair{cast, &TDesignatorHandler::HandleCompoundExpression}}) {
        TParseResult result = prSuccess;
        PCodeElement out = nullptr;
        // The calls follow the life of one designator: start, one event, end, clear. The element
        // is put into the path before the event, which reads it from there.
        handler.StartGrammar(&path, result);
        path.RecConsolidatedElement = element;
        (handler.*event)(&path, &transition, result);
        // The event alone is accepted, because more parts could still follow. Only EndGrammar can
        // tell that none did, so the refusal is expected there, with no element handed out.
        ASSERT_EQ(result, prSuccess);
        handler.EndGrammar(result, out);
        EXPECT_EQ(result, prDisallowedDesignator);
        EXPECT_EQ(out, nullptr);
        handler.ClearGrammar();
        // The one reference left is the one held took above.
        EXPECT_EQ(element->RecRefCount, 1);   // the handler let go of it
    }
    // Gives up the test's own references, the last ones to the word and the Term.
    elements.ReleaseRefChk(word);
    elements.ReleaseRefChk(cast);
}

}  // namespace
