// The code-parser bindings, each a class over its row table and a body. A
// parse result is recorded with its elements in the table of live parse
// results as it is handed out; the pointer properties check the table after
// the pointer's type, and FreeParsedExpression frees only a live result of
// its own parser.
#include "CodeUnits/CodeParserWrappers.h"

#include <algorithm>

#include "CodeEval/CodeParser.h"
#include "CodeEval/Exceptions.h"
#include "CodeEval/FunctionBases.h"
#include "CodeEval/LiveParseResults.h"
#include "CodeEval/RequestFailures.h"
#include "IdentReg/IdentifierRegister.h"
#include "IdentReg/TypeIdentifierRegistration.h"

namespace CodeUnits {

using namespace CodeEval;
using namespace Utils;
using IdentReg::TypeInfoTCodeElement;
using IdentReg::TypeInfoTParsedExpression;
using Rtl::UnicodeString;

namespace CodeParserWrappers {

namespace {

// Registration picks these by position: 0 for the freeing procedure, 1 for the parse function, 2
// for the constructor. Reordering the list without changing the indexes there would bind a name to
// the wrong function.
constexpr std::u16string_view RegInfoNames[] = {u"FreeParsedExpression", u"ParseCode", u"Create"};
// Position 0 belongs to the parse result, positions 1 to 3 to the code element. ErrorLine and
// ErrorColumn are not in the list; registration writes their names out itself.
constexpr std::u16string_view RegInfoExNames[] = {u"CodeElement", u"ElementType", u"ElementName", u"Identifier"};

// Self as a live parse result, or raises the binding's ESelfReference.
PParsedExpression SelfParsedExpression(TParameterAbstractFunction& F)
{
    // Checks the pointer's type descriptor only. The descriptor says nothing about whether the
    // records still exist, since a script may keep the pointer after freeing the result.
    void* p = F.TypedPointer(&TypeInfoTParsedExpression);
    // The lookup comes before this binding reads any field through the pointer, so a stale one
    // ends in the exception instead of a read of released records.
    if (!TLiveParseResults::Instance().IsLiveParsedExpression(p)) RaiseFor<ESelfReference>(F, SCouldNotAcquireTypedPointer);
    return static_cast<PParsedExpression>(p);
}

// Self as an element of a live tree, or raises the binding's ESelfReference.
PCodeElement SelfCodeElement(TParameterAbstractFunction& F)
{
    void* p = F.TypedPointer(&TypeInfoTCodeElement);
    // A generation of zero means that the address belongs to no live tree. Elements have no free
    // call of their own here; they are valid as long as the parse result that holds them.
    if (!TLiveParseResults::Instance().CodeElementGeneration(p)) RaiseFor<ESelfReference>(F, SCouldNotAcquireTypedPointer);
    return static_cast<PCodeElement>(p);
}

// Answers a reference and not a copy, so it must be used while the tree is alive; Identifier
// copies from it at once. An element without an identifier record passes a null pointer on to Get
// instead of being followed here.
const UnicodeString& IdentifierText(PCodeElement Element) noexcept
{
    return TUnicodeStrRec::Get(Element->RecIdentifier ? Element->RecIdentifier->RecIdentifier : nullptr);
}

// The identifier of an identifier element, or the children of a qualified
// one joined with "."; false for any other kind, or a qualified identifier
// with a child that is not an identifier.
bool Identifier(PCodeElement Element, UnicodeString& Text)
{
    // The simple case needs no joining: the element's own text is the whole identifier.
    if (Element->RecType == etIdentifier) {
        Text = IdentifierText(Element);
        return true;
    }
    if (Element->RecType != etQualifiedIdentifier) return false;
    // The length first, so that the text is built in one allocation.
    size_t length = 0, parts = 0;
    // This pass also checks each child, so the second pass can use the items without testing them
    // again. As nothing is written before it ends, a refusal leaves Text as the caller had it.
    for (PConsolidatedRecordLinkRecord l = Element->RecChildLinks; l; l = l->RecNext) {
        if (!l->RecItem || l->RecItem->RecType != etIdentifier) return false;
        length += IdentifierText(l->RecItem).size();
        ++parts;
    }
    Text.clear();
    // There is one dot fewer than there are parts: children "A" and "Bc" give length 3 and parts
    // 2, so 4 characters are reserved for "A.Bc". The test for zero parts keeps the unsigned
    // subtraction from wrapping; a qualified identifier without children yields an empty text and
    // true.
    Text.reserve(length + (parts ? parts - 1 : 0));
    for (PConsolidatedRecordLinkRecord l = Element->RecChildLinks; l; l = l->RecNext) {
        // Puts the dot in front of each part but the first, so none trails at the end.
        if (l != Element->RecChildLinks) Text += u'.';
        Text += IdentifierText(l->RecItem);
    }
    return true;
}

// Notes in Parsed, a failed parse of Code, the line and column where the
// parse that got furthest stopped: the text is read again, tracing its paths.
void NoteStop(TCodeParser& Parser, const UnicodeString& Code, TGrammarKind Kind, TParsedExpression& Parsed)
{
    // This second parse is a separate result that serves only to find the stop. It never enters
    // the table of live results and no script sees it; just two numbers are copied from it into
    // Parsed.
    const PParsedExpression traced = Parser.ParseCode(Code, Kind, TParseOptions{poRegisterBestMatchingPath}, nullptr);
    const PPath tail = traced->RecBestMatchingPathTail;
    // Without a path tail, or with a negative index, the line and column in Parsed stay as the
    // first parse left them.
    if (tail && tail->RecCharIndex >= 0) {
        // The clamp keeps the iterator and index arithmetic below inside the text. A stop equal to
        // the size is valid and means the end of the code.
        const size_t stop = std::min(static_cast<size_t>(tail->RecCharIndex), Code.size());
        // The search starts one character before the stop, so a stop on a line break counts to the
        // line which that break ends. A stop of 0 is handled apart, because stop - 1 would wrap
        // and search the whole text.
        const size_t lineStart = stop ? Code.rfind(u'\n', stop - 1) + 1 : 0;   // npos + 1 is 0
        Parsed.RecStopLine = 1 + static_cast<int32_t>(std::count(Code.begin(), Code.begin() + lineStart, u'\n'));
        // Columns count from 1 in string elements, so a tab advances the column by one.
        Parsed.RecStopColumn = 1 + static_cast<int32_t>(stop - lineStart);
    }
    // Comes last because tail points into the records of the traced result.
    Parser.FreeParsedExpression(traced);
}

// Shared by the three bindings that read a parse result: the root element, the error line and the
// error column.
constexpr TParameterInfo CodeElementRows[] = {{u"Self", bxObject, u"ParsedExpression", pikSelf, pmRequired}};
constexpr TParameterInfo ElementRows[] = {{u"Self", bxObject, u"PCodeElement", pikSelf, pmRequired}};
// The row admits a pointer as such; the body compares the type descriptor and the owning parser
// itself.
constexpr TParameterInfo FreeRows[] = {{u"Self", bxObject, u"TCodeParser", pikSelf, pmRequired},
                                       {u"ParsedExpression", bxPointer, u"PParsedExpression", pikInput, pmRequired}};
// GrammarKind arrives as a plain Int32, so its range is checked in the body and not by the row.
constexpr TParameterInfo ParseRows[] = {{u"Self", bxObject, u"TCodeParser", pikSelf, pmRequired},
                                        {u"Code", bxUnicodeString, u"UnicodeString", pikInput, pmRequired},
                                        {u"GrammarKind", bxInt32, u"TGrammarKind", pikInput, pmRequired}};
// Self is a class here and not an instance, since the constructor is called before any parser
// object exists.
constexpr TParameterInfo CreateRows[] = {{u"Self", bxClass, u"TCodeParser", pikSelf, pmRequired}};

}  // namespace

// The root element of a successful parse; a nil pointer without type otherwise.
CODEEVAL_BINDING(ParsedExpressionGetCodeElementFunction, TTypedPointerFunctionValueProvider, CodeElementRows,
                 [](auto& F, TTypedPointer& Result) {
                     // Raises for a result that is no longer live, so the fields read next belong
                     // to existing records.
                     const PParsedExpression parsed = SelfParsedExpression(F);
                     // The pointer handed out leads into the parse result's own tree and owns
                     // nothing. Both outcomes answer sOk, so a script recognises a failed parse by
                     // the nil pointer and not by an error.
                     Result = parsed->RecParseResult == prSuccess ? TTypedPointer{parsed->RecCodeElement, &TypeInfoTCodeElement}
                                                                  : TTypedPointer{nullptr, nullptr};
                     return sOk;
                 })
// Where a failed parse stopped; 0 after a successful one.
CODEEVAL_BINDING(ParsedExpressionGetErrorLineFunction, TInt32FunctionValueProvider, CodeElementRows,
                 [](auto& F, int32_t& Result) {
                     Result = SelfParsedExpression(F)->RecStopLine;
                     return sOk;
                 })
CODEEVAL_BINDING(ParsedExpressionGetErrorColumnFunction, TInt32FunctionValueProvider, CodeElementRows,
                 [](auto& F, int32_t& Result) {
                     Result = SelfParsedExpression(F)->RecStopColumn;
                     return sOk;
                 })
CODEEVAL_BINDING(PCodeElementGetElementTypeFunction, TInt32FunctionValueProvider, ElementRows,
                 [](auto& F, int32_t& Result) {
                     // Goes through the unsigned byte, the same form that ElementName takes, so
                     // ElementType and ElementName describe the same ordinal.
                     Result = static_cast<uint8_t>(SelfCodeElement(F)->RecType);
                     return sOk;
                 })
CODEEVAL_BINDING(PCodeElementGetElementNameFunction, TUnicodeStringFunctionValueProvider, ElementRows,
                 [](auto& F, UnicodeString& Result) {
                     Result = ElementName(static_cast<uint8_t>(SelfCodeElement(F)->RecType));
                     return sOk;
                 })
CODEEVAL_BINDING(PCodeElementGetIdentifierFunction, TUnicodeStringFunctionValueProvider, ElementRows,
                 [](auto& F, UnicodeString& Result) {
                     // Collects into a local, so that Result is written only once the identifier
                     // is complete.
                     UnicodeString text;
                     const PCodeElement element = SelfCodeElement(F);
                     if (!Identifier(element, text)) {
                         // The status code alone would not say which element was asked or why it
                         // was refused, so the kind is noted by name and number for the error
                         // message.
                         CodeEval::NoteStatusReason(
                             F, u"the code element is " + UnicodeString(ElementName(static_cast<uint8_t>(element->RecType))) +
                                    u" (ElementType " + Rtl::IntToStr(static_cast<uint8_t>(element->RecType)) +
                                    u"), which has no identifier: only Identifier and QualifiedIdentifier elements have one");
                         return eInvalidParameter;
                     }
                     // An earlier read through this same binding may have failed and noted a
                     // reason; it must not turn up with a later, unrelated error.
                     CodeEval::ForgetStatusReason(F);
                     Result = std::move(text);
                     return sOk;
                 })
// Only a live result of this very parser is freed: another parser's records
// belong to its own pools.
CODEEVAL_BINDING(TCodeParserFreeParsedExpressionProcedure, TProcessItemProcedure, FreeRows, [](auto& F) {
    TCodeParser* parser = F.template SelfAs<TCodeParser>();
    TTypedPointer p{};
    // The type is tested before the nil test, so a nil pointer without the parse-result
    // descriptor, such as CodeElement gives for a failed parse, is refused, while a nil pointer of
    // the right type is quietly accepted below.
    if (F.Arg(1, p) != sOk || p.TypeInfo != &TypeInfoTParsedExpression) F.RaiseInvalidParameterValue(1);
    if (!p.Pointer) return;
    // Looks the owner up by address instead of reading it from the record, which may be gone
    // already. A result that is not live, or one of another parser, fails the comparison and is
    // not released.
    if (TLiveParseResults::Instance().ParserOf(p.Pointer) != parser) F.RaiseInvalidParameterValue(1);
    parser->FreeParsedExpression(static_cast<PParsedExpression>(p.Pointer));
})
// The low byte of GrammarKind is the kind; one beyond the kinds is refused.
CODEEVAL_BINDING(TCodeParserParseCodeFunction, TTypedPointerFunctionValueProvider, ParseRows,
                 [](auto& F, TTypedPointer& Result) {
                     TCodeParser* parser = F.template SelfAs<TCodeParser>();
                     UnicodeString code;
                     int32_t kind = 0;
                     // Stops at the first argument that cannot be read, so GrammarKind is not
                     // evaluated when Code fails.
                     if (F.Arg(1, code) != sOk || F.Arg(2, kind) != sOk) return eInvalidParameter;
                     // Only the low byte counts: 256 becomes 0 and selects the first kind.
                     const uint8_t grammar = static_cast<uint8_t>(kind);
                     if (grammar >= GrammarKindCount) return eInvalidParameter;
                     // A syntax error is no failure of this call. The record comes back with a
                     // result other than prSuccess and is handed to the script with sOk as well,
                     // so that ErrorLine and ErrorColumn can be read from it.
                     const PParsedExpression parsed =
                         parser->ParseCode(code, static_cast<TGrammarKind>(grammar), TParseOptions{}, nullptr);
                     // Until the result has been recorded and handed out, nobody but this function
                     // can free it. An exception from the tracing parse or from Add therefore
                     // frees it here before travelling on.
                     try {
                         // The text is parsed a second time only after a failure, so code that
                         // parses correctly does not pay for the tracing.
                         if (parsed->RecParseResult != prSuccess)
                             NoteStop(*parser, code, static_cast<TGrammarKind>(grammar), *parsed);
                         // Must happen before the pointer reaches the script: the properties and
                         // FreeParsedExpression refuse a pointer that is not in the table.
                         TLiveParseResults::Instance().Add(parser, parsed);
                     } catch (...) {
                         parser->FreeParsedExpression(parsed);
                         throw;
                     }
                     Result = TTypedPointer{parsed, &TypeInfoTParsedExpression};
                     return sOk;
                 })
CODEEVAL_BINDING(TCodeParserCreateFunction, TObjectFunctionValueProvider, CreateRows,
                 [](auto& F, Rtl::TObject*& Result) {
                     // The object is made by the factory of the class that Self names, which need
                     // not be TCodeParser itself.
                     const Rtl::TClass cls = F.SelfClass(TCodeParser::StaticClass());
                     const auto make = cls->template Factory<>();
                     // A class without a parameterless factory yields null, which must be caught
                     // before the call below.
                     if (!make) TParameterAbstractFunction::RaiseClassCannotBeMade(F, cls);
                     Result = make();
                     return sOk;
                 })

namespace {

// The values of an enumeration as constants of no qualifier.
void AddValueConstants(IdentReg::TIdentifierRegister& Register, IdentReg::PRegistrationBaseRecord,
                       const IdentReg::TIdentifierRegister::TDeferredNames& Names)
{
    // Source carries the descriptor that registration stored in the deferred record, untyped; the
    // cast must name the same type as was put in there.
    const auto* type = static_cast<const IdentReg::TTypeInfo*>(Names.Source);
    // The index serves as both name position and value, which holds because both descriptors start
    // at 0. MaxValue is inclusive.
    for (int64_t i = 0; i <= type->MaxValue; ++i) Register.AddIntegerConstant(type->EnumNames[i], static_cast<int32_t>(i));
}

}  // namespace

// The kinds' type descriptors, built from the parser's name tables.
const IdentReg::TTypeInfo GrammarKindType{IdentReg::tkEnumeration, u"TGrammarKind", 0, GrammarKindCount - 1,
                                          IdentReg::ftDouble, GrammarKindNames.data()};
// The upper bound is the last valid ordinal, so it is one less than the number of names in the
// table.
const IdentReg::TTypeInfo ElementTypeType{IdentReg::tkEnumeration, u"TElementType", 0, ElementTypeCount - 1,
                                          IdentReg::ftDouble, ElementTypeNames.data()};

}  // namespace CodeParserWrappers

// Answers a view of constant text, so nothing is allocated and the caller may keep it. An ordinal
// beyond the table gives an empty view; etIdentifier gives "Identifier".
Rtl::UnicodeStringView ElementName(uint8_t ElementType) noexcept
{
    if (ElementType >= ElementTypeCount) return {};
    // Has to precede the general rule, which would answer "BoxedValueConst" for this kind.
    if (ElementType == static_cast<uint8_t>(etBoxedValueConst)) return u"Const";
    return ElementTypeNames[ElementType].substr(2);   // without "et"
}

// Copies by position into an array that must already have room for the three names, as std::copy
// does not check the target.
void FillCodeParserWrappersRegInfo(CodeParserWrappers::TRegInfo& Names)
{
    std::copy(std::begin(CodeParserWrappers::RegInfoNames), std::end(CodeParserWrappers::RegInfoNames), Names.Names.begin());
}

void FillCodeParserWrappersRegInfoEx(CodeParserWrappers::TRegInfoEx& NamesEx)
{
    std::copy(std::begin(CodeParserWrappers::RegInfoExNames), std::end(CodeParserWrappers::RegInfoExNames),
              NamesEx.Names.begin());
}

// The name records must have been filled by the two functions above. The pointer types come first,
// since their records are the owners of the properties and the result types of CodeElement and
// ParseCode; the parser class with its methods follows last.
void RegisterCodeParserWrappers(IdentReg::TIdentifierRegister& Register,
                                IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                                const CodeParserWrappers::TRegInfo& Names, const CodeParserWrappers::TRegInfoEx& NamesEx)
{
    using namespace CodeParserWrappers;
    using IdentReg::PPointerTypeRecord;
    using IdentReg::PRegistrationBaseRecord;
    void* parsedType = Registration.GetCustomPParsedExpression(&TypeInfoTParsedExpression);
    // Fetched before the first property is added, because CodeElement already names this record as
    // its result type.
    void* elementType = Registration.GetCustomPCodeElement(&TypeInfoTCodeElement);
    Register.AddPointerTypeTargetProperty(NamesEx.Names[0], static_cast<PPointerTypeRecord>(parsedType),
                                          ParsedExpressionGetCodeElementFunction::StaticFunctionClass(), nullptr,
                                          static_cast<PRegistrationBaseRecord>(elementType));
    // Where a failed parse stopped: beyond the names of the records.
    Register.AddPointerTypeTargetProperty(u"ErrorLine", static_cast<PPointerTypeRecord>(parsedType),
                                          ParsedExpressionGetErrorLineFunction::StaticFunctionClass(), nullptr);
    Register.AddPointerTypeTargetProperty(u"ErrorColumn", static_cast<PPointerTypeRecord>(parsedType),
                                          ParsedExpressionGetErrorColumnFunction::StaticFunctionClass(), nullptr);
    Register.AddPointerTypeTargetProperty(NamesEx.Names[1], static_cast<PPointerTypeRecord>(elementType),
                                          PCodeElementGetElementTypeFunction::StaticFunctionClass(), nullptr);
    Register.AddPointerTypeTargetProperty(NamesEx.Names[2], static_cast<PPointerTypeRecord>(elementType),
                                          PCodeElementGetElementNameFunction::StaticFunctionClass(), nullptr);
    Register.AddPointerTypeTargetProperty(NamesEx.Names[3], static_cast<PPointerTypeRecord>(elementType),
                                          PCodeElementGetIdentifierFunction::StaticFunctionClass(), nullptr);
    // The values are global constants as well: scripts write grExpression.
    // Both register when first used.
    for (const IdentReg::TTypeInfo* type : {&GrammarKindType, &ElementTypeType}) {
        Register.AddEnumerationConstants(type, nullptr, true);
        // Packs the callback with the descriptor it will need, so the constants can be added later
        // without this function's locals.
        const IdentReg::TIdentifierRegister::TDeferredNames values{&AddValueConstants, type, nullptr, 0};
        // The names are handed over at once, MaxValue + 1 of them because the bound is inclusive.
        // When the register declines to defer, the same callback runs immediately, so the
        // constants are registered either way.
        if (!Register.DeferNames(values, {type->EnumNames, static_cast<size_t>(type->MaxValue + 1)}))
            AddValueConstants(Register, nullptr, values);
    }
    auto* parser = static_cast<IdentReg::PClassRecord>(Registration.GetTCodeParser(TCodeParser::StaticClass()));
    Register.AddObjectProcedure(Names.Names[0], parser, TCodeParserFreeParsedExpressionProcedure::StaticFunctionClass());
    // Giving parsedType as the result type links the value of ParseCode to the properties
    // registered on that type above.
    Register.AddObjectFunction(Names.Names[1], parser, TCodeParserParseCodeFunction::StaticFunctionClass(),
                               static_cast<PRegistrationBaseRecord>(parsedType));
    Register.AddObjectContructor(Names.Names[2], parser, TCodeParserCreateFunction::StaticFunctionClass());
}

}  // namespace CodeUnits
