// Code the identifier register compiles from texts: enumeration types (a
// host type's elements, or a script's element list evaluated under the
// register, with the range of ordinals their places take), the ordinal
// selections of case labels, and code texts turned into element services.
#include "IdentReg/IdentifierRegister.h"

#include <utility>

#include "CodeEval/CodeEvaluator.h"
#include "CodeEval/CodeParser.h"
#include "CodeEval/Exceptions.h"
#include "IdentReg/Exceptions.h"
#include "IdentReg/IdentifierRegisterInternals.h"
#include "Rtl/Format.h"
#include "Utils/AttributeObserver.h"

namespace IdentReg {

using namespace Utils;
using namespace CodeEval;
using Rtl::Format;
using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

// ---- enumerations -------------------------------------------------------------------------

namespace {

// Has the signature that TDeferredNames holds, so the same function serves both ways: called at
// once by AddEnumerationConstants, or later by the register through the deferred record.
void AddEnumerationElements(TIdentifierRegister& Register, PRegistrationBaseRecord Type,
                            const TIdentifierRegister::TDeferredNames& Names)
{
    // Source is the TypeInfo that AddEnumerationConstants stored in the record, so it must still
    // exist when the names are made on first use.
    const auto* info = static_cast<PTypeInfo>(Names.Source);
    // EnumNames counts from zero whatever the lowest ordinal is: with MinValue 2 and MaxValue 4,
    // EnumNames[0] to EnumNames[2] get the values 2, 3 and 4. The sum is 64 bits wide, so the loop
    // also ends when MaxValue is INT32_MAX. An empty range adds nothing.
    for (int64_t i = 0; info->MinValue + i <= info->MaxValue; ++i)
        Register.AddIntegerConstant(info->EnumNames[i], static_cast<int32_t>(info->MinValue + i), Type);
}

}  // namespace

PQualifierRecord TIdentifierRegister::AddEnumerationConstants(PTypeInfo TypeInfo, PRegistrationBaseRecord Qualifier,
                                                              bool ElementsOnFirstUse)
{
    // The range is checked before the type is registered, so a refused host type leaves no
    // constant behind. A type with high below low has no elements and passes without names.
    const int64_t low = TypeInfo->MinValue, high = TypeInfo->MaxValue;
    // Elements are Int32 constants and need names.
    if (high >= low && (!TypeInfo->EnumNames || low < INT32_MIN || high > INT32_MAX))
        Rtl::Raise<EInvalidType>(Format(SIdentifierNotSupportedAs,
                                        {EncodeQualifiedIdentifier(Qualifier, TypeInfo->Name), SKindEnumerationQualifier}));
    PRegistrationBaseRecord type = NewConstant(TypeInfo->Name, Qualifier, qEnumeration);
    As<TQualifierRecord>(type)->RecVType = bxInt32;
    // Only a type with elements gets a range. It is set here rather than with the elements, so it
    // is known even while their names are still deferred.
    if (high >= low) {
        As<TQualifierRecord>(type)->RecRanged = true;
        As<TQualifierRecord>(type)->RecLow = low;
        As<TQualifierRecord>(type)->RecHigh = high;
    }
    const TDeferredNames elements{&AddEnumerationElements, TypeInfo, nullptr, 0};
    // DeferNames may answer false, and then the elements are registered at once, just as when the
    // caller did not ask for deferral.
    if (!ElementsOnFirstUse || !DeferNames(type, elements)) AddEnumerationElements(*this, type, elements);
    return As<TQualifierRecord>(type);
}

// ---- parsed and evaluated texts ---------------------------------------------------------------

namespace {

// Frees a parse result and empties the evaluator on every way out.
struct TEvaluationGuard {
    TCodeParser* Parser;
    // Nil until the parse has succeeded in returning a result, so the destructor hands nil to
    // FreeParsedExpression when ParseOrRaise throws.
    PParsedExpression Expression;
    // May be nil: NewEnumerationType fills it only once an element has an expression to evaluate.
    TCodeEvaluator* Evaluator;
    ~TEvaluationGuard()
    {
        // Locals declared after the guard, such as services and value providers, are destroyed
        // before this runs, so they let go before the parse tree is freed and the evaluator
        // emptied.
        Parser->FreeParsedExpression(Expression);
        if (Evaluator) Evaluator->Clear();
    }
};

// Parses Code under Kind with Provider resolving names; a parser exception
// becomes E with the message Message() makes, the parser's exception inside.
template <class E, class M>
PParsedExpression ParseOrRaise(TCodeParser* Parser, const UnicodeString& Code, TGrammarKind Kind,
                               IIdentifierInfoProvider* Provider, const M& Message)
{
    // The parser can fail in two ways: by raising, which is translated here, or by returning a
    // result that is not a success, which callers test with IsParsed. Callers use the same text
    // for both.
    try {
        return Parser->ParseCode(Code, Kind, TParseOptions{}, Provider);
    } catch (const Rtl::ERaise& e) {
        // Message is called only on this path, so a successful parse does not pay for formatting.
        auto* outer = new E(Message());
        outer->SetInnerException(e.Shared());
        throw Rtl::ERaise(outer);
    }
}

inline bool IsParsed(PParsedExpression Expression) noexcept
{
    return Expression && Expression->RecParseResult == prSuccess;
}

// A boxed ordinal or character as the smallest int type that holds it.
bool NormalizeOrdinal(const TBoxedValue& Value, TOptimizedOrdinalValue& Result) noexcept
{
    // Values from zero up become unsigned and only negative ones stay signed, so equal numbers get
    // the same form whatever type they came in: Int64 5 and Int32 5 both become UInt32 5, Int64 -1
    // becomes Int32 -1, and 4294967296 needs UInt64.
    switch (Value.VType) {
    case bxUInt32: Result = TOptimizedOrdinalValue::FromUInt32(Value.VUInt32); return true;
    case bxUInt64:
        Result = Value.VUInt64 <= UINT32_MAX ? TOptimizedOrdinalValue::FromUInt32(static_cast<uint32_t>(Value.VUInt64))
                                             : TOptimizedOrdinalValue::FromUInt64(Value.VUInt64);
        return true;
    case bxInt32:
        Result = Value.VInt32 >= 0 ? TOptimizedOrdinalValue::FromUInt32(static_cast<uint32_t>(Value.VInt32))
                                   : TOptimizedOrdinalValue::FromInt32(Value.VInt32);
        return true;
    case bxInt64: {
        const int64_t v = Value.VInt64;
        if (v >= 0)
            Result = v <= int64_t{UINT32_MAX} ? TOptimizedOrdinalValue::FromUInt32(static_cast<uint32_t>(v))
                                              : TOptimizedOrdinalValue::FromUInt64(static_cast<uint64_t>(v));
        else
            Result = v >= INT32_MIN ? TOptimizedOrdinalValue::FromInt32(static_cast<int32_t>(v)) : TOptimizedOrdinalValue::FromInt64(v);
        return true;
    }
    // The cast to uint8_t keeps characters above 127 positive where the character type is signed:
    // 0xE9 becomes 233, not -23.
    case bxAnsiChar: Result = TOptimizedOrdinalValue::FromUInt32(static_cast<uint8_t>(Value.VAnsiChar)); return true;
    case bxWideChar: Result = TOptimizedOrdinalValue::FromUInt32(Value.VWideChar); return true;
    // Strings, floating-point values and other types that are not listed are refused, and Result
    // is left as it was.
    default: return false;
    }
}

// The value after Value, widened past the maximum of a 32-bit type; false
// after the largest 64-bit value, which has no successor.
bool OrdinalSuccessor(TOptimizedOrdinalValue& Value) noexcept
{
    // A signed value stays signed when it passes zero: the successor of Int32 -1 is Int32 0, not
    // UInt32 0. Widening is by value: UInt32 4294967295 is followed by UInt64 4294967296.
    switch (Value.IntType) {
    case itUInt32:
        Value = Value.VUInt32 == UINT32_MAX ? TOptimizedOrdinalValue::FromUInt64(uint64_t{UINT32_MAX} + 1)
                                            : TOptimizedOrdinalValue::FromUInt32(Value.VUInt32 + 1);
        return true;
    case itInt32:
        Value = Value.VInt32 == INT32_MAX ? TOptimizedOrdinalValue::FromInt64(int64_t{INT32_MAX} + 1)
                                          : TOptimizedOrdinalValue::FromInt32(Value.VInt32 + 1);
        return true;
    case itUInt64:
        // Value is left unchanged when there is no successor.
        if (Value.VUInt64 == UINT64_MAX) return false;
        ++Value.VUInt64;
        return true;
    case itInt64:
        if (Value.VInt64 == INT64_MAX) return false;
        ++Value.VInt64;
        return true;
    }
    return false;
}

// Merges a value's int type into the enumeration's; false when it does not fit.
bool MergeIntType(TIntType& EnumType, const TOptimizedOrdinalValue& Value) noexcept
{
    const TIntType t = Value.IntType;
    switch (EnumType) {
    case itUInt32:
        // An unsigned enumeration widens to UInt64 but takes no value of a signed type, so a list
        // that began unsigned cannot go on with -1.
        if (t == itUInt64) EnumType = itUInt64;
        return t == itUInt32 || t == itUInt64;
    case itUInt64: return t == itUInt32 || t == itUInt64;
    case itInt32:
        if (t == itInt32) return true;
        // A UInt32 above 2147483647 does not fit Int32, so the enumeration moves to Int64, which
        // holds it together with the negative elements: after -1, the value 3000000000 makes it
        // Int64, while 5 leaves it Int32.
        if (t == itInt64 || (t == itUInt32 && Value.VUInt32 > uint32_t{INT32_MAX})) {
            EnumType = itInt64;
            return true;
        }
        if (t == itUInt32) return true;
        // Only UInt64 is left at this point. It fits beside negative elements up to INT64_MAX;
        // above that no 64-bit type holds both.
        if (Value.VUInt64 <= uint64_t{INT64_MAX}) {
            EnumType = itInt64;
            return true;
        }
        return false;
    case itInt64: return t != itUInt64 || Value.VUInt64 <= uint64_t{INT64_MAX};
    }
    return false;
}

inline UnicodeStringView ElementName(PCodeElement Element) noexcept
{
    return TUnicodeStrRec::Get(Element->RecIdentifier ? Element->RecIdentifier->RecIdentifier : nullptr);
}

// The first and second child of an element (nil when missing).
inline PCodeElement Child(PCodeElement Element, int Index) noexcept
{
    // Index counts from zero, and running off the end of the links gives nil. GetOrdinalSelection
    // relies on this to tell a single label from a range by asking for child 1.
    PConsolidatedRecordLinkRecord l = Element->RecChildLinks;
    for (; l && Index > 0; --Index) l = l->RecNext;
    return l ? l->RecItem : nullptr;
}

}  // namespace

TCodeEvaluator& TIdentifierRegister::Evaluator()
{
    // Made on first need and then kept, so the methods here share one evaluator. That is why their
    // guards clear it on the way out.
    if (!FCodeEvaluator) FCodeEvaluator = new TCodeEvaluator(this);
    return *FCodeEvaluator;
}

namespace {
// An element's ordinal as a range end; one beyond Int64 stands at its top,
// past every value an enumeration's place holds.
int64_t OrdinalAsInt64(const TOptimizedOrdinalValue& Value) noexcept
{
    switch (Value.IntType) {
    case itUInt32: return Value.VUInt32;
    case itInt32: return Value.VInt32;
    case itInt64: return Value.VInt64;
    // Only UInt64 gets here in practice: 9223372036854775808, one past INT64_MAX, is held at
    // INT64_MAX instead of wrapping to a negative range end.
    default: return std::in_range<int64_t>(Value.VUInt64) ? static_cast<int64_t>(Value.VUInt64) : INT64_MAX;
    }
}
}  // namespace

// Parses the whole list first, then walks its elements in order, giving each a value and
// registering it under the new type. For the list "a = 5, b" a gets 5 and b gets 6, LowAlias
// stands for 5, HighAlias for 6, and the range is 5 to 6.
PQualifierRecord TIdentifierRegister::NewEnumerationType(PRegistrationBaseRecord Qualifier, const UnicodeString& Identifier,
                                                         const UnicodeString& Elements, const UnicodeString& LowAlias,
                                                         const UnicodeString& HighAlias,
                                                         TRegistrationBaseRecordArray& ElementRegistrations)
{
    // The type comes before its elements because AddConstant needs it as the type of every element
    // and alias.
    PRegistrationBaseRecord type = NewConstant(Identifier, Qualifier, qEnumeration);
    As<TQualifierRecord>(type)->RecVType = bxUInt32;

    const auto notParsed = [&] { return Format(SEnumElementListNotParsed, {Elements, Identifier}); };
    // Takes the evaluator as it is, possibly nil, so a list of plain names does not cause one to
    // be created.
    TEvaluationGuard guard{CodeParser(), nullptr, FCodeEvaluator};
    guard.Expression = ParseOrRaise<ECodeParsing>(CodeParser(), Elements, grEnumTypeElementList, this, notParsed);
    if (!IsParsed(guard.Expression)) Rtl::Raise<ECodeParsing>(notParsed());
    PCodeElement root = guard.Expression->RecCodeElement;
    if (!root || root->RecType != etEnumTypeElementList)
        Rtl::Raise<ECodeEvaluation>(Format(SEnumElementListNotEvaluated, {Elements, Identifier}));

    // Collected locally and moved out at the end, so the caller's array is untouched when an
    // element raises.
    TRegistrationBaseRecordArray registered;
    TOptimizedOrdinalValue current = TOptimizedOrdinalValue::FromUInt32(0);
    TOptimizedOrdinalValue lowest = current;
    TIntType enumType = itUInt32;
    bool first = true;
    for (PConsolidatedRecordLinkRecord l = root->RecChildLinks; l; l = l->RecNext) {
        PCodeElement element = l->RecItem;
        PCodeElement nameElement;
        if (element && element->RecType == etIdentifier) {
            nameElement = element;
            // The first plain name keeps the starting value 0; later ones take the successor of
            // the element before, whether that was counted or came from an expression. A missing
            // successor raises instead of wrapping.
            if (!first && !OrdinalSuccessor(current))
                Rtl::Raise<ECodeEvaluation>(Format(SEnumExpressionOverflow, {ElementName(nameElement), Identifier}));
        } else if (element && element->RecType == etEnumTypeElement) {
            nameElement = Child(element, 0);
            PCodeElement expression = Child(element, 1);
            if (!nameElement || nameElement->RecType != etIdentifier || !expression)
                Rtl::Raise<ECodeEvaluation>(Format(SEnumElementListNotEvaluated, {Elements, Identifier}));
            const UnicodeStringView name = ElementName(nameElement);
            // Creates the evaluator if needed and hands it to the guard, so it is also cleared
            // when a later step raises.
            guard.Evaluator = &Evaluator();
            Rtl::IPtr<ICodeElementServices> services;
            if (!guard.Evaluator->GetCodeElementServices(expression, esGetValue, services) || !services)
                Rtl::Raise<ECodeEvaluation>(Format(SEnumElementListNotEvaluated, {Elements, Identifier}));
            Rtl::IPtr<IValueProvider> provider = services->GetValueProvider(false, bxVariant);
            // The value is fixed at registration, so an expression whose result could change later
            // is refused before it is read.
            if (!provider || !provider->IsConstant())
                Rtl::Raise<ECodeEvaluation>(Format(SEnumExpressionNotConstant, {name, Identifier}));
            TBoxedValue value;
            const TProviderResult status = provider->GetValue(value);
            TOptimizedOrdinalValue next{};
            const bool valid = status == sOk && NormalizeOrdinal(value, next);
            // Comes before the raise below: a delivered value of a wrong type, such as a string,
            // must be released too.
            if (IsValueDelivered(status)) ClearBoxedValue(value);
            if (!valid) Rtl::Raise<ECodeEvaluation>(Format(SEnumExpressionNoValidValue, {name, Identifier}));
            if (!first && CompareOrdinalValues(current, next) != 0)
                Rtl::Raise<ECodeEvaluation>(Format(SEnumExpressionNotIncreasing, {name, Identifier}));
            current = next;
        } else {
            Rtl::Raise<ECodeParsing>(Format(SEnumElementListNotEvaluated, {Elements, Identifier}));
        }
        const UnicodeStringView name = ElementName(nameElement);
        if (first)
            enumType = current.IntType;
        else if (!MergeIntType(enumType, current))
            Rtl::Raise<ECodeEvaluation>(Format(SEnumExpressionOverflow, {name, Identifier}));
        if (first) lowest = current;
        // The array order is low alias, elements, high alias. The low alias goes in with the first
        // element, as its value is known by then.
        if (first && !LowAlias.empty()) registered.push_back(AddConstant(LowAlias, current, type));
        registered.push_back(AddConstant(name, current, type));
        first = false;
    }
    // The last value is known only after the loop, where current still holds it. An empty list
    // gets neither aliases nor a range.
    if (!first && !HighAlias.empty()) registered.push_back(AddConstant(HighAlias, current, type));
    if (!first) {
        // A place of the type takes the ordinals from its first element to its last.
        auto* e = As<TQualifierRecord>(type);
        e->RecRanged = true;
        e->RecLow = OrdinalAsInt64(lowest);
        e->RecHigh = OrdinalAsInt64(current);
    }
    ElementRegistrations = std::move(registered);
    return As<TQualifierRecord>(type);
}

// Turns a case label list into a flat array in text order: labels for 1 and for 3 to 5 give 1 as
// isSingle, 3 as isStartRange and 5 as isEndRange. A range is two neighbouring entries, so a
// reader must keep them together; nothing is sorted or merged here.
TOrdinalSelectionArray TIdentifierRegister::GetOrdinalSelection(const UnicodeString& SelectionCode, TOrdinalKind OrdinalKind)
{
    TEvaluationGuard guard{CodeParser(), nullptr, &Evaluator()};
    // Messages are made only when they are raised.
    const auto notParsed = [&] { return Format(SSelectorNotParsed, {SelectionCode}); };
    const auto notEvaluated = [&] { return Format(SSelectorNotEvaluated, {SelectionCode}); };
    guard.Expression = ParseOrRaise<ECodeParsing>(CodeParser(), SelectionCode, grCaseLabelList, this, notParsed);
    if (!IsParsed(guard.Expression)) Rtl::Raise<ECodeParsing>(notParsed());
    PCodeElement root = guard.Expression->RecCodeElement;
    if (!root || root->RecType != etCaseLabelList) Rtl::Raise<ECodeEvaluation>(notEvaluated());

    auto evaluate = [&](PCodeElement Element) {
        Rtl::IPtr<ICodeElementServices> services;
        if (!guard.Evaluator->GetCodeElementServices(Element, esGetValue, services) || !services)
            Rtl::Raise<ECodeEvaluation>(notEvaluated());
        Rtl::IPtr<IValueProvider> provider = services->GetValueProvider(false, bxVariant);
        if (!provider || !provider->IsConstant())
            Rtl::Raise<ECodeEvaluation>(Format(SSelectorNotConstant, {SelectionCode}));
        TOptimizedOrdinalValue result{};
        bool valid = false;
        // Integers go through a boxed value and NormalizeOrdinal, so they come out in the smallest
        // form. The character kinds ask the provider for a character directly, and the result is a
        // UInt32 code. An unlisted kind leaves valid false and raises below.
        switch (OrdinalKind) {
        case okInteger: {
            TBoxedValue value;
            const TProviderResult status = provider->GetValue(value);
            valid = status == sOk && NormalizeOrdinal(value, result);
            if (IsValueDelivered(status)) ClearBoxedValue(value);
            break;
        }
        case okWideChar: {
            Rtl::Char c = 0;
            valid = provider->GetValue(c) == sOk;
            result = TOptimizedOrdinalValue::FromUInt32(c);
            break;
        }
        case okAnsiChar: {
            Rtl::AnsiChar c = 0;
            valid = provider->GetValue(c) == sOk;
            result = TOptimizedOrdinalValue::FromUInt32(static_cast<uint8_t>(c));
            break;
        }
        }
        if (!valid) Rtl::Raise<ECodeEvaluation>(Format(SSelectorNoValidValue, {SelectionCode}));
        return result;
    };

    TOrdinalSelectionArray result;
    for (PConsolidatedRecordLinkRecord l = root->RecChildLinks; l; l = l->RecNext) {
        PCodeElement label = l->RecItem;
        PCodeElement low = label && label->RecType == etCaseLabel ? Child(label, 0) : nullptr;
        if (!low) Rtl::Raise<ECodeEvaluation>(notEvaluated());
        const TOptimizedOrdinalValue first = evaluate(low);
        // A second child means a range. Both ends pass through the same evaluate, so each must be
        // constant and of the requested kind.
        if (PCodeElement high = Child(label, 1)) {
            const TOptimizedOrdinalValue last = evaluate(high);
            result.push_back({first, isStartRange});
            result.push_back({last, isEndRange});
        } else {
            result.push_back({first, isSingle});
        }
    }
    return result;
}

Rtl::IPtr<ICodeElementServices> TIdentifierRegister::GetEvaluatedCode(const UnicodeString& Code, TGrammarKind GrammarKind,
                                                                     TElementService RequestedService)
{
    // Noted before parsing, so a text that then fails to parse has been noted as well.
    Utils::NoteAttributeUse(Code, GrammarKind == CodeEval::grStatement ? Utils::TAttributeUse::auStatement
                                                                       : Utils::TAttributeUse::auExpression);
    TEvaluationGuard guard{CodeParser(), nullptr, &Evaluator()};
    // Messages are made only when they are raised.
    const auto notParsed = [&] { return Format(SCodeCouldNotBeParsed, {Code}); };
    const auto notEvaluated = [&] { return Format(SCodeCouldNotBeEvaluated, {Code}); };
    guard.Expression = ParseOrRaise<ECodeParsing>(CodeParser(), Code, GrammarKind, this, notParsed);
    if (!IsParsed(guard.Expression)) Rtl::Raise<ECodeParsing>(notParsed());
    if (!guard.Expression->RecCodeElement) Rtl::Raise<ECodeParsing>(notEvaluated());
    Rtl::IPtr<ICodeElementServices> services;
    if (!guard.Evaluator->GetCodeElementServices(guard.Expression->RecCodeElement, RequestedService, services))
        Rtl::Raise<ECodeParsing>(notEvaluated());
    // An identifier may be stood in for by a proxy while the code is evaluated. One still without
    // a stub has nothing behind it, so it is reported by name here, before the guard clears the
    // evaluator that holds the proxies.
    for (const auto& proxy : guard.Evaluator->CodeElementServicesProxys())
        if (!proxy->Stub())
            Rtl::Raise<EIdentifierResolving>(Format(
                SExternalCouldNotBeReferenced,
                {TUnicodeStrRec::Get(proxy->Identifier() ? proxy->Identifier()->RecIdentifier : nullptr)}));
    // Tested after the proxies, so an unresolved external is reported by its name rather than by
    // the general message.
    if (!services) Rtl::Raise<ECodeParsing>(notEvaluated());
    // The result outlives the parse tree: the guard frees the expression and clears the evaluator
    // as this returns, while the caller keeps its reference to the services.
    return services;
}

}  // namespace IdentReg
