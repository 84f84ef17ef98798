// The code-parser bindings as scripts reach them: a parse walked through
// its typed pointers, the kinds' names and constants, the pointer checks
// (type, nil, freed trees, a freed parser) and the refused grammar kinds.
#include "CodeUnits/CodeParserWrappers.h"

#include "CodeEval/CodeParser.h"
#include "CodeEval/RequestFailures.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "LibrarySupport.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using TestSupport::RaisedMessage;
using TestSupport::U8;

namespace {

// Declares four script variables on the shared base and creates the parser P for every test. The
// usual path is ParseCode on P into E, the parse result, and from E.CodeElement into C, its
// element. Q stays empty until a test needs a second parser.
struct CodeParserWrappers : TScriptVariables<4> {
    // Named because a test stores a nil pointer in it from C++. Index 1 has to match the place of
    // E in the Declare call.
    TResultCache& E = Caches[1];
    CodeParserWrappers()
    {
        auto& t = L.Cache;
        // Names and types are matched by place: P and Q are parsers, E points to a parse result
        // and C to a code element.
        Declare({u"P", u"E", u"C", u"Q"}, {Type(t.GetTCodeParser(CodeEval::TCodeParser::StaticClass())),
                                           Type(t.GetCustomPParsedExpression(&IdentReg::TypeInfoTParsedExpression)),
                                           Type(t.GetCustomPCodeElement(&IdentReg::TypeInfoTCodeElement)),
                                           Type(t.GetTCodeParser(CodeEval::TCodeParser::StaticClass()))});
        Run(u"P := TCodeParser.Create");
    }
    std::string Error(const UnicodeString& Statement) { return U8(RaisedMessage([&] { Run(Statement); })); }
    // For expressions, where Error takes statements. It asks for text whatever the member's type,
    // which does no harm where the pointer check fails before there is a value to convert.
    std::string ErrorOf(const UnicodeString& Expression) { return U8(RaisedMessage([&] { Eval<UnicodeString>(Expression); })); }
};

TEST_F(CodeParserWrappers, AParseIsWalkedThroughItsPointers)
{
    // The kind passed in decides what the text is read as. The dotted name comes back as one
    // element that carries the whole identifier.
    Run(u"E := P.ParseCode('A.B.C', grQualifiedIdentifier)");
    Run(u"C := E.CodeElement");
    EXPECT_EQ(Text(u"C.ElementName"), "QualifiedIdentifier");
    EXPECT_EQ(Text(u"C.Identifier"), "A.B.C");
    // The element type can be compared with the bare constant. The next two lines reach constants
    // through their enumeration names as well.
    EXPECT_TRUE(Eval<bool>(u"C.ElementType = etQualifiedIdentifier").Value);
    EXPECT_EQ(Eval<int32_t>(u"TElementType.etQualifiedIdentifier").Value, 3);
    EXPECT_EQ(Eval<int32_t>(u"TGrammarKind.grExpression").Value, 7);

    Run(u"E := P.ParseCode('Width', 256 + grIdentifier)");   // only the low byte counts
    Run(u"C := E.CodeElement");
    EXPECT_EQ(Text(u"C.ElementName"), "Identifier");
    EXPECT_EQ(Text(u"C.Identifier"), "Width");

    Run(u"E := P.ParseCode('12', grNumber)");
    Run(u"C := E.CodeElement");
    EXPECT_EQ(Text(u"C.ElementName"), "Const");
    // Neither kind of identifier: the failed request says what the element is.
    IPtr<IValueProvider> identifier =
        L.Register.GetEvaluatedCode(u"C.Identifier", CodeEval::grExpression, CodeEval::esGetValue)->GetValueProvider(false, bxVariant);
    // The provider is kept instead of using Eval, because the cause has to be asked of the same
    // provider whose read failed.
    UnicodeString text;
    ASSERT_EQ(identifier->GetValue(text), eInvalidParameter);
    EXPECT_EQ(U8(CodeEval::RequestFailureCause(*identifier, eInvalidParameter, bxUnicodeString)),
              "the code element is Const (ElementType 0), which has no identifier: only Identifier and "
              "QualifiedIdentifier elements have one");

    // A text that does not parse: a result without elements, which says where the parse stopped.
    EXPECT_EQ(Int(u"E.ErrorLine") + Int(u"E.ErrorColumn"), 0) << "parsed";
    // The text has three characters and the parser still wants an operand, so it stops at column
    // 4, counted from 1.
    Run(u"E := P.ParseCode('1 +', grExpression)");
    EXPECT_FALSE(Eval<bool>(u"PointerAssigned(E.CodeElement)").Value);
    EXPECT_EQ(Int(u"E.ErrorLine"), 1);
    EXPECT_EQ(Int(u"E.ErrorColumn"), 4);   // past the end
    Run(u"E := P.ParseCode('unit U;'#10'interface'#10'  (* note *)'#10'implementation'#10'end.', grUnit)");
    EXPECT_FALSE(Eval<bool>(u"PointerAssigned(E.CodeElement)").Value);
    EXPECT_EQ(Int(u"E.ErrorLine"), 3);
    EXPECT_EQ(Int(u"E.ErrorColumn"), 3);
    // The same unit with a brace comment, which the parser accepts. An ErrorLine of 0 therefore
    // means that the text parsed, as real positions start at 1.
    Run(u"E := P.ParseCode('unit U;'#10'interface'#10'  { note }'#10'implementation'#10'end.', grUnit)");
    EXPECT_TRUE(Eval<bool>(u"PointerAssigned(E.CodeElement)").Value);
    EXPECT_EQ(Int(u"E.ErrorLine"), 0);
    // A kind outside the grammar is refused with a status before there is a result, unlike a text
    // that does not parse, which still yields one.
    EXPECT_EQ(Eval<Utils::TTypedPointer>(u"P.ParseCode('A', 98)").Status, eInvalidParameter);
    EXPECT_EQ(Eval<Utils::TTypedPointer>(u"P.ParseCode('A', -1)").Status, eInvalidParameter);
}

TEST_F(CodeParserWrappers, ElementNamesDropTheirPrefix)
{
    // The first, second and last index plus one named constant: a list of names that slipped
    // against the element types would show up in at least one of them.
    EXPECT_EQ(U8(CodeUnits::ElementName(0)), "Const");
    EXPECT_EQ(U8(CodeUnits::ElementName(1)), "Identifier");
    EXPECT_EQ(U8(CodeUnits::ElementName(CodeEval::ElementTypeCount - 1)), "EnumTypeElementList");
    EXPECT_EQ(U8(CodeUnits::ElementName(static_cast<uint8_t>(CodeEval::etDestructorHeading))), "DestructorHeading");
}

TEST_F(CodeParserWrappers, PointersAreCheckedBeforeTheyAreRead)
{
    Run(u"E := P.ParseCode('A.B', grQualifiedIdentifier)");
    Run(u"C := E.CodeElement");
    // A code element where a parse result belongs.
    EXPECT_EQ(Error(u"P.FreeParsedExpression(C)"),
              "TCodeParserFreeParsedExpressionProcedure: invalid value for parameter 2 (ParsedExpression: PParsedExpression)");
    // The assignment itself goes through although E is declared for parse results. A typed pointer
    // carries its own type along, so the mismatch comes out at the read, where the message names
    // both types.
    Run(u"E := C");
    EXPECT_EQ(Error(u"C := E.CodeElement"),
              "ParsedExpressionGetCodeElementFunction: wrong pointer type \"TCodeElement\" instead of \"TParsedExpression\"");

    // A nil result of the right type frees nothing.
    TBoxedValue nil;
    // A null address that still carries the right type, so it passes the type check and reaches
    // the check for nil.
    SetPointer(nil, TTypedPointer{nullptr, &IdentReg::TypeInfoTParsedExpression});
    Put(E, nil);
    Run(u"P.FreeParsedExpression(E)");
    EXPECT_EQ(Error(u"C := E.CodeElement"), "ParsedExpressionGetCodeElementFunction: typed pointer is nil");

    // Freed: neither the result nor its elements are read, and a second free is refused.
    Run(u"E := P.ParseCode('A.B', grQualifiedIdentifier)");
    // Taken before the tree is freed, so that C is left pointing into it.
    Run(u"C := E.CodeElement");
    Run(u"P.FreeParsedExpression(E)");
    // The address in C is not nil but its tree is gone, hence a different message from the nil
    // case above.
    EXPECT_EQ(ErrorOf(u"C.ElementType"), "PCodeElementGetElementTypeFunction: could not acquire typed pointer");
    EXPECT_EQ(Error(u"C := E.CodeElement"), "ParsedExpressionGetCodeElementFunction: could not acquire typed pointer");
    EXPECT_EQ(Error(u"P.FreeParsedExpression(E)"),
              "TCodeParserFreeParsedExpressionProcedure: invalid value for parameter 2 (ParsedExpression: PParsedExpression)");
}

TEST_F(CodeParserWrappers, ResultsGoWithTheirParser)
{
    Run(u"E := P.ParseCode('A', grIdentifier)");
    Run(u"C := E.CodeElement");
    // Another parser does not free what this one made.
    Run(u"Q := TCodeParser.Create");
    // The pointer has the right type and its tree is alive, yet Q refuses it because P made it.
    EXPECT_EQ(Error(u"Q.FreeParsedExpression(E)"),
              "TCodeParserFreeParsedExpressionProcedure: invalid value for parameter 2 (ParsedExpression: PParsedExpression)");
    // The refused call must not have harmed the tree. The same read after Q.Free shows that a
    // parser takes along its own results and not those of another.
    EXPECT_EQ(Text(u"C.Identifier"), "A");
    Run(u"Q.Free");
    EXPECT_EQ(Text(u"C.Identifier"), "A");   // the first parser still lives
}

TEST_F(CodeParserWrappers, AFreedParserTakesItsResultsAlong)
{
    Run(u"E := P.ParseCode('A', grIdentifier)");
    Run(u"C := E.CodeElement");
    // No FreeParsedExpression comes first: freeing the parser alone has to invalidate the element
    // pointer that C still holds.
    Run(u"P.Free");
    EXPECT_EQ(ErrorOf(u"C.ElementName"), "PCodeElementGetElementNameFunction: could not acquire typed pointer");
    // The variable P also keeps its old address, and the call recognises the object as freed.
    EXPECT_EQ(Error(u"P.ParseCode('A', grIdentifier)"), "TCodeParserParseCodeFunction: could not acquire instance");
    EXPECT_EQ(TestSupport::LastCause(), "an object that was freed");
}

}  // namespace
