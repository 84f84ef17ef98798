// Assignment steps, the array constructor, type tests and the typed provider bases.
#include "CodeEval/ValueProviderClasses.h"

#include <algorithm>
#include <array>
#include <utility>

#include "CodeEval/Exceptions.h"
#include "CodeEval/FusedAssignments.h"
#include "CodeEval/RequestFailures.h"

namespace CodeEval {

using namespace Utils;
using TVAPIO = TVariableAssignmentProcessItemObject;

// ---- assignments -------------------------------------------------------------------------------

TVAPIO::TVariableAssignmentProcessItemObject(PPResultCache Variable, const Rtl::IPtr<ICodeElementServices>& ValueES,
                                             TBoxedValueKind VType, TProviderResults AllowedStatusses)
    : FValueES(ValueES), FVariable(Variable), FVType(VType), FAllowedStatusses(AllowedStatusses), FType(PlaceOfKind(VType))
{
}

// FVType is taken from Type.Kind, so the kind that picks the step and the place type handed to it
// agree; the constructor above goes the other way and derives the place type from the kind.
TVAPIO::TVariableAssignmentProcessItemObject(PPResultCache Variable, const Rtl::IPtr<ICodeElementServices>& ValueES,
                                             const TPlaceType& Type, TProviderResults AllowedStatusses)
    : FValueES(ValueES), FVariable(Variable), FVType(Type.Kind), FAllowedStatusses(AllowedStatusses), FType(Type)
{
}

// Binds the source expression and wraps it in the step that matches the variable's kind. It has to
// run before Release, which drops the services it binds through.
Rtl::IPtr<IProcessItem> TVAPIO::GetProcessItem(bool OptimizeParameters)
{
    if (!FValueES) RaiseFor<EInvalidOperation>(*this, SCannotBeExecuted);   // released before binding
    // The source is asked for with FVType itself, so for a variable declared with a class it sees
    // VTypeClassTyped; the switch below replaces that by bxObject just to pick the step.
    const Rtl::IPtr<IValueProvider> source = FValueES->GetValueProvider(OptimizeParameters, FVType);
    TBaseAssignment* step;
    // A variable declared with a class takes an object only: a class or any
    // other value is refused here, not stored where no reading accepts it.
    switch (FVType == VTypeClassTyped ? bxObject : FVType) {
    case bxBoolean: step = new TBooleanAssignment(FVariable, source, FAllowedStatusses, FType); break;
    case bxUInt32: step = new TUInt32Assignment(FVariable, source, FAllowedStatusses, FType); break;
    case bxUInt64: step = new TUInt64Assignment(FVariable, source, FAllowedStatusses, FType); break;
    case bxInt32: step = new TInt32Assignment(FVariable, source, FAllowedStatusses, FType); break;
    case bxInt64: step = new TInt64Assignment(FVariable, source, FAllowedStatusses, FType); break;
    case bxCurrency: step = new TCurrencyAssignment(FVariable, source, FAllowedStatusses, FType); break;
    case bxExtended: step = new TExtendedAssignment(FVariable, source, FAllowedStatusses, FType); break;
    case bxAnsiChar: step = new TAnsiCharAssignment(FVariable, source, FAllowedStatusses, FType); break;
    case bxWideChar: step = new TWideCharAssignment(FVariable, source, FAllowedStatusses, FType); break;
    case bxAnsiString: step = new TAnsiStringAssignment(FVariable, source, FAllowedStatusses, FType); break;
    case bxUnicodeString: step = new TUnicodeStringAssignment(FVariable, source, FAllowedStatusses, FType); break;
    case bxObject: step = new TObjectAssignment(FVariable, source, FAllowedStatusses, FType); break;
    case bxInterface: step = new TInterfaceAssignment(FVariable, source, FAllowedStatusses, FType); break;
    // Kinds without a case of their own, bxClass for one, are read as a boxed value of whatever
    // kind comes.
    default: step = new TVarTypeAssignment(FVariable, source, FAllowedStatusses, FType); break;
    }
    return Rtl::IPtr<IProcessItem>(step);
}

// Ends the binding phase: a later GetProcessItem raises, while steps already made go on working,
// as they were given the bound provider and not the services. A second call finds FValueES null
// and does nothing.
void TVAPIO::Release()
{
    if (FValueES) FValueES->Release();
    FValueES = nullptr;
}

bool TVAPIO::TBaseAssignment::Allowed(TProviderResult S) const noexcept
{
    // Statuses beyond the last one of TProviderResult are never allowed.
    return static_cast<uint8_t>(S) <= static_cast<uint8_t>(eInvalidOperation) && FAllowedStatusses.Contains(S);
}

// Callers count on this not returning: Assign would otherwise go on to clear the variable. The
// cause is composed before the raise, from the provider, the status it gave and the kind that was
// needed.
void TVAPIO::TBaseAssignment::RaiseNotAllowed(TProviderResult S, TBoxedValueKind Needed) const
{
    Rtl::RaiseWithCause<EInvalidAssignment>(RequestFailureCause(*FValue, S, Needed), SCouldNotRetrieveValidValue);
}

// For a value that came but that the variable's type does not take. It counts as eprConvertError:
// where that status is allowed the variable loses its old value and keeps the status, otherwise
// the raise leaves the variable as it was.
void TVAPIO::TBaseAssignment::Refuse(const Rtl::UnicodeString& Cause)
{
    if (!Allowed(eprConvertError)) Rtl::RaiseWithCause<EInvalidAssignment>(Cause, SCouldNotRetrieveValidValue);
    // FVariable points to the pointer to the cache, so each run of the step works on the cache
    // that is current at that moment.
    TResultCache& c = **FVariable;
    ClearResultCache(c);
    c.RecValueStatus = eprConvertError;
}

// Reads the source by the rules of the full place type, not just its kind. TakeValue answers a
// status and, where the type itself refused the value, a cause in words.
void TVAPIO::TBaseAssignment::AssignTaken()
{
    // The guard owns the value while the checks below may raise; Release then hands it to Assign,
    // which either stores it or clears it.
    TBoxedValueGuard taken;
    TTaken t = TakeValue(*FValue, FType, taken.Value);
    if (!Allowed(t.Status)) {
        // Without a cause from TakeValue the reason is worked out from the status, as for any
        // other step.
        if (t.Cause.empty()) RaiseNotAllowed(t.Status, FType.Kind);
        Rtl::RaiseWithCause<EInvalidAssignment>(t.Cause, SCouldNotRetrieveValidValue);
    }
    TBoxedValue value = taken.Release();
    Assign(t.Status, value, FType.Kind);
}

// Takes over NewValue when S delivers one: it ends up in the variable or is cleared before the
// raise, so callers must not clear it afterwards. With any other status NewValue is not looked at,
// and the variable is left holding just the status.
void TVAPIO::TBaseAssignment::Assign(TProviderResult S, TBoxedValue& NewValue, TBoxedValueKind Needed)
{
    const bool delivered = IsValueDelivered(S);
    // Checked before the variable is touched, so a refused assignment keeps the old value. The new
    // value has to be cleared first because RaiseNotAllowed leaves by an exception.
    if (!Allowed(S)) {
        if (delivered) ClearBoxedValue(NewValue);
        RaiseNotAllowed(S, Needed);
    }
    TResultCache& c = **FVariable;
    ClearResultCache(c);
    if (delivered) c.RecValue = NewValue;
    c.RecValueStatus = S;
}

namespace {
// The right operands of `v := v + a + b ...`, in the order the operators
// read them, when every + along the left side is the string concatenation
// and the leftmost operand is the variable itself; empty otherwise.
std::vector<TOperandRef> AppendedOperands(TDirectOperand Operands, PPResultCache Variable)
{
    // An operator is recognised by the address of the function in its Unicode string slot, so a +
    // that adds numbers or does anything else does not match.
    constexpr auto concatenation =
        &OperatorCore::TDirectOperandFamily::Binary<OperatorCore::TConcatenation<bxUnicodeString>, bxUnicodeString>;
    // The low two bits of a direct operand are a tag and the rest is an address; tagging the
    // variable's own address the same way lets one comparison find it as an operand.
    const TDirectOperand variable = reinterpret_cast<TDirectOperand>(Variable) | DirectVariableTag;
    auto joining = [&](TDirectOperand D) -> const TBinaryOperands* {
        if ((D & 3) != DirectBinaryTag) return nullptr;
        const auto* o = reinterpret_cast<const TBinaryOperands*>(D - DirectBinaryTag);
        return o->Functions->Slot<bxUnicodeString>() == concatenation ? o : nullptr;
    };
    // The first walk counts the operators and looks for the variable at the far left; the second
    // fills the list from its end. For v := v + a + b, read as (v + a) + b, the outer record gives
    // b and the inner one a, so count reaches 2, rights[1] becomes b and rights[0] becomes a. For
    // v := a + v the walk stops at a, which is no concatenation, and the list stays empty.
    size_t count = 0;
    for (const TBinaryOperands* o = joining(Operands); o; o = joining(o->LeftDirect))
        if (++count, o->LeftDirect == variable) {
            std::vector<TOperandRef> rights(count);
            for (const TBinaryOperands* p = joining(Operands); count > 0; p = joining(p->LeftDirect))
                rights[--count] = p->RightRef();
            return rights;
        }
    return {};
}

// Room for Needed code units in Text, doubling up to the longest text, so
// that a text at the limit never holds twice its size.
void MakeRoom(Rtl::UnicodeString& Text, size_t Needed)
{
    // With a capacity of 100, a need of 130 reserves 200 and a need of 500 reserves 500. Doubling
    // keeps a loop that appends a little each time from copying the whole text on every pass.
    if (Needed <= Text.capacity()) return;
    Rtl::UnicodeString grown;
    grown.reserve(std::max(Needed, std::min(2 * Text.capacity(), Rtl::MaxStringLength)));
    // The text is copied into the room already reserved, and Text is replaced last, so a failed
    // allocation leaves it unchanged.
    grown = Text;
    Text = std::move(grown);
}
}  // namespace

// Studies the shape of the source once, at binding, so that Execute need not do it on each run: a
// text step looks for appends to its own variable, a number step for a fused form of its operator.
template <class T>
TVAPIO::TTypedAssignment<T>::TTypedAssignment(PPResultCache Variable, const Rtl::IPtr<IValueProvider>& Value,
                                             TProviderResults AllowedStatusses, const TPlaceType& Type)
    : TBaseAssignment(Variable, Value, AllowedStatusses, Type)
{
    // An empty list means the source is no append to this variable, and Execute takes the ordinary
    // way.
    if constexpr (Text) FAppended = AppendedOperands(OperatorOperandsOf(Value.get()), Variable);
    if constexpr (Number) {
        FOperands = OperatorOperandsOf(Value.get());
        // Only a binary operator's record can be fused. The tag is checked before the cast, as the
        // same word may stand for another sort of operand with a different layout behind it.
        if ((FOperands & 3) == DirectBinaryTag) {
            const auto& operands = *reinterpret_cast<const TBinaryOperands*>(FOperands - DirectBinaryTag);
            FFused = OperatorCore::FusedIndexOf<RequestedKindOf<T>>(operands);
            FNested = OperatorCore::NestedFusedIndexOf<RequestedKindOf<T>>(FFused, operands);
        }
    }
}

// As FValue->GetValue(Value) answers; numbers through the operand record.
template <class T>
inline TProviderResult TVAPIO::TTypedAssignment<T>::Ask(T& Value)
{
    if constexpr (Number) {
        constexpr TBoxedValueKind K = RequestedKindOf<T>;
        // A nonzero index names a ready-made computation for this operator and its operands, which
        // is run directly on the record; zero leaves the request to AnswerThrough.
        if (FFused)
            return OperatorCore::RunFused<K>(FFused, FNested,
                                             *reinterpret_cast<const TBinaryOperands*>(FOperands - DirectBinaryTag), Value);
        const TTypedAnswer<T> a = AnswerThrough<K>(FOperands, *FValue);
        // Value is written only with a delivering status, so on failure the caller's own initial
        // value stays.
        if (IsValueDelivered(a.Status)) Value = a.Value;
        return a.Status;
    } else {
        return FValue->GetValue(Value);
    }
}

// As the operators would: the variable's text and then each operand read
// in turn, the length checked after each; then the texts go onto the
// variable's own when it still holds it and nothing else shares it, or
// else onto a copy of what it held, stored as a new value.
template <class T>
bool TVAPIO::TTypedAssignment<T>::Append()
{
    // False means that nothing was read or changed and Execute must go the ordinary way; true
    // means that the assignment is finished, even if what it stored is a failing status.
    if constexpr (!Text) {
        return false;
    } else {
        TResultCache& c = **FVariable;
        // A variable that is empty, holds a failed status or holds another kind has no text to
        // append to; the ordinary path then decides what the expression gives.
        if (c.RecValueStatus != sOk || c.RecValue.VType != bxUnicodeString) return false;
        // Held while the operands are read, so that nothing they run changes it.
        struct THeld {
            TUnicodeStrRec* Rec;
            ~THeld() { TUnicodeStrRec::Release(Rec); }
        } held{c.RecValue.VUnicodeString};
        // From here a text owned by the variable alone has a count of 2: the variable's reference
        // and this one. The test before the append in place relies on that number.
        TUnicodeStrRec::AddRef(held.Rec);
        const size_t count = FAppended.size();
        // Read shared: a variable's text (the variable's own among them) is
        // not copied before the length is known to fit.
        std::array<TSharedUnicodeString, 4> few;
        // Up to four operands use the fixed array, and the vector then stays empty and allocates
        // nothing.
        std::vector<TSharedUnicodeString> many(count > few.size() ? count : 0);
        TSharedUnicodeString* texts = count > few.size() ? many.data() : few.data();
        size_t length = TUnicodeStrRec::Get(held.Rec).size();
        for (size_t i = 0; i < count; ++i) {
            // Any answer but sOk, a data loss included, becomes eInvalidOperand for the whole
            // expression. Assign then stores that status or raises, and the operands after this
            // one are not read.
            if (OperatorCore::FetchShared(FAppended[i], texts[i]) != sOk) {
                TBoxedValue none;
                Assign(eInvalidOperand, none, bxUnicodeString);
                return true;
            }
            // The length is checked before it is added to, and before any text is joined: with 5
            // units in the variable and operands of 3 and 4, the checks see 5 and 3, then 8 and 4.
            Rtl::CheckStringLength(length, texts[i].size());
            length += texts[i].size();
        }
        // The append in place does not pass through Assign, so the status is checked here, while
        // the variable is still untouched.
        if (!Allowed(sOk)) RaiseNotAllowed(sOk, bxUnicodeString);
        // The cache is looked up again, since reading the operands may have run code that assigned
        // to the variable.
        TResultCache& now = **FVariable;
        // The text may grow in place only if the variable still holds the very record read at the
        // start and nobody else shares it. In v := v + v the operand shares that record too, the
        // count is 3, and the copy below is made instead of a text being appended to itself.
        if (held.Rec && now.RecValueStatus == sOk && now.RecValue.VType == bxUnicodeString &&
            now.RecValue.VUnicodeString == held.Rec && held.Rec->RefCount.load(std::memory_order_acquire) == 2) {
            // Gives up the extra reference so that the variable is the sole owner again; the
            // exchange leaves null behind, which keeps the destructor of held from releasing it
            // twice.
            TUnicodeStrRec::Release(std::exchange(held.Rec, nullptr));
            Rtl::UnicodeString& text = now.RecValue.VUnicodeString->Value;
            // Room for the full length is made before the first append, so the loop does not need
            // to allocate and cannot stop with half the operands added.
            MakeRoom(text, length);
            for (size_t i = 0; i < count; ++i) text += texts[i].Str();
            return true;
        }
        Rtl::UnicodeString joined;
        joined.reserve(length);
        // Starts from the text held since the beginning, not from what the variable holds now: if
        // an operand's function assigned to v, v := v + F still uses the v that was read first.
        joined = TUnicodeStrRec::Get(held.Rec);
        for (size_t i = 0; i < count; ++i) joined += texts[i].Str();
        TBoxedValue boxed;
        SetUnicodeString(boxed, std::move(joined));
        Assign(sOk, boxed, bxUnicodeString);
        return true;
    }
}

// Reads the source in the form that suits T and stores the answer. Texts try the append first,
// ranged integer types go through AssignTaken, numbers are written straight into the variable, and
// everything else is boxed and handed to Assign.
template <class T>
void TVAPIO::TTypedAssignment<T>::Execute()
{
    if constexpr (Text) {
        if (!FAppended.empty() && Append()) return;
    }
    TBoxedValue boxed;
    TProviderResult s;
    if constexpr (std::is_same_v<T, TBoxedValue>) {
        s = FValue->GetValue(boxed);
    } else if constexpr (Text) {
        // A variable's text or a constant's is stored shared, a new one as made.
        TSharedUnicodeString x;
        s = FValue->GetValue(x);
        if (IsValueDelivered(s)) {
            // Detach passes the text's reference to boxed without releasing it, and Assign in turn
            // passes it to the variable.
            boxed.VUnicodeString = x.Detach();
            boxed.VType = bxUnicodeString;
        }
    } else {
        // An enumeration takes its elements only, as every typed place does.
        if constexpr (detail::IsIntegerRequest<T>)
            if (FType.Ranged) return AssignTaken();
        T x{};
        // The Integer step asks again after eInvalidOperation.
        for (int asks = std::is_same_v<T, int32_t> ? 2 : 1; asks > 0; --asks) {
            if constexpr (Number) s = Ask(x);
            else s = FValue->GetValue(x);
            // Every other status ends the loop at once. An int32_t step that gets
            // eInvalidOperation twice keeps it as the answer; the other types ask just once.
            if (s != eInvalidOperation) break;
        }
        // A number is stored in the variable in place: once the status is
        // allowed, nothing can fail.
        if constexpr (Number) {
            if (!Allowed(s)) RaiseNotAllowed(s, RequestedKindOf<T>);
            TResultCache& c = **FVariable;
            // Most often the variable holds a value of the kind already.
            if (s == sOk && c.RecValueStatus == sOk && c.RecValue.VType == RequestedKindOf<T>) [[likely]] {
                // A number of the same kind owns nothing that would need releasing and the status
                // is sOk already, so overwriting the value is enough.
                detail::BoxAssigned(c.RecValue, x);
                return;
            }
            // The old content may be a string or another kind that holds a reference, so it is
            // cleared before the number replaces it.
            ClearResultCache(c);
            if (IsValueDelivered(s)) detail::BoxAssigned(c.RecValue, x);
            c.RecValueStatus = s;
            return;
        } else {
            if (IsValueDelivered(s)) detail::BoxAssigned(boxed, x);
            if constexpr (std::is_same_v<T, Rtl::TObject*>) {
                // An object of another class than the variable's.
                if (IsValueDelivered(s) && !FType.TakesObject(x)) {
                    // PlaceRefusal has the last word: an empty cause means that the object is
                    // accepted after all and is stored below.
                    Rtl::UnicodeString cause = PlaceRefusal(FType, boxed);
                    if (!cause.empty()) return Refuse(cause);
                }
            }
        }
    }
    // Shared end of the boxed, text, Boolean, character, object and interface steps; the number
    // steps have returned before this.
    Assign(s, boxed, RequestedKindOf<T>);
}

// The member bodies are in this source file, so each T that is used elsewhere needs its
// instantiation here; a new typed step needs a new line.
template class TVAPIO::TTypedAssignment<TBoxedValue>;
template class TVAPIO::TTypedAssignment<bool>;
template class TVAPIO::TTypedAssignment<uint32_t>;
template class TVAPIO::TTypedAssignment<uint64_t>;
template class TVAPIO::TTypedAssignment<int32_t>;
template class TVAPIO::TTypedAssignment<int64_t>;
template class TVAPIO::TTypedAssignment<Rtl::Currency>;
template class TVAPIO::TTypedAssignment<double>;
template class TVAPIO::TTypedAssignment<Rtl::AnsiChar>;
template class TVAPIO::TTypedAssignment<Rtl::Char>;
template class TVAPIO::TTypedAssignment<Rtl::AnsiString>;
template class TVAPIO::TTypedAssignment<Rtl::UnicodeString>;
template class TVAPIO::TTypedAssignment<Rtl::TObject*>;
template class TVAPIO::TTypedAssignment<Rtl::IPtr<Rtl::IInterface>>;

// ---- array constructor ----------------------------------------------------------------------------

void TArrayObj::AddElements(const TCodeElementServicesArray& Elements)
{
    // New elements have no provider yet. They must be added before the first GetValueProvider,
    // which binds the elements just once.
    FElements.reserve(FElements.size() + Elements.size());
    for (const auto& es : Elements) FElements.push_back({nullptr, es});
}

Rtl::IPtr<IValueProvider> TArrayObj::GetValueProvider(bool OptimizeParameters, TBoxedValueKind RequestedVType)
{
    // Later calls reuse the providers of the first, whatever OptimizeParameters they pass. The
    // flag is set after the loop, so a binding that raises is started again by the next call.
    if (!FElementsBound) {
        for (auto& e : FElements)
            if (e.RecProviderInit) e.RecProvider = e.RecProviderInit->GetValueProvider(OptimizeParameters, bxVariant);
        FElementsBound = true;
    }
    return TBaseValueProvider::GetValueProvider(OptimizeParameters, RequestedVType);
}

// Drops what was needed for binding; the bound providers stay, so GetValue works on.
void TArrayObj::Release()
{
    for (auto& e : FElements) e.RecProviderInit = nullptr;
}

// Evaluates the elements in order into a new array; Value is written only when all have been read.
TProviderResult TArrayObj::GetValue(TBoxedValue& Value)
{
    TBoxedValueArray items(FElements.size());   // released with its elements on any exit but success
    TProviderResult result = sOk;
    for (size_t i = 0; i < FElements.size(); ++i) {
        const auto& provider = FElements[i].RecProvider;
        if (!provider) continue;   // not bound: no value
        const TProviderResult s = provider->GetValue(items[i]);
        if (s == sOk || s == sNoValue) continue;   // without a value the element stays bxNoValue
        // A data loss does not stop the loop but marks the whole array. Answers of sOk,
        // sStringConversionDataLoss and sNoValue give three elements, the last of them bxNoValue,
        // with the status sStringConversionDataLoss; a conversion error at the second returns at
        // once.
        if (s != sStringConversionDataLoss) return s;
        result = sStringConversionDataLoss;
    }
    SetArray(Value, std::move(items));
    return result;
}

// ---- typed provider bases --------------------------------------------------------------------------

TProviderResult TBooleanValueProvider::GetValue(bool&) { RaiseFor<ENotImplemented>(*this, STypedMethodNotImplemented); }

// The boxed form goes through the typed one, so a derived class has to supply GetValue(bool&); the
// one above raises.
TProviderResult TBooleanValueProvider::GetValue(TBoxedValue& Value)
{
    bool b = false;
    const TProviderResult s = GetValue(b);
    if (IsValueDelivered(s)) SetBoolean(Value, b);
    return s;
}

TProviderResult TObjectValueProvider::GetValue(Rtl::TObject*&) { RaiseFor<ENotImplemented>(*this, STypedMethodNotImplemented); }

TProviderResult TObjectValueProvider::GetValue(TBoxedValue& Value)
{
    Rtl::TObject* o = nullptr;
    const TProviderResult s = GetValue(o);
    if (IsValueDelivered(s)) detail::BoxAssigned(Value, o);
    return s;
}

// Answers a request for a class with the class of the object. The object is read first, so a
// failure of its own is reported even where AllowInstanceClass is false.
TProviderResult TObjectValueProvider::GetValue(Rtl::TClass& Value, bool AllowInstanceClass)
{
    Rtl::TObject* o = nullptr;
    const TProviderResult s = GetValue(o);
    if (s != sOk) return s;
    if (!AllowInstanceClass) return eprConvertError;
    // Asked before ClassType, which would read the memory of a freed object. A nil object gives a
    // nil class with sOk.
    if (o && !Rtl::TObject::IsAlive(o)) return eprConvertError;
    Value = o ? o->ClassType() : nullptr;
    return sOk;
}

TProviderResult TInterfaceValueProvider::GetValue(Rtl::IPtr<Rtl::IInterface>&)
{
    RaiseFor<ENotImplemented>(*this, STypedMethodNotImplemented);
}

TProviderResult TInterfaceValueProvider::GetValue(TBoxedValue& Value)
{
    Rtl::IPtr<Rtl::IInterface> intf;
    const TProviderResult s = GetValue(intf);
    if (IsValueDelivered(s)) SetInterface(Value, std::move(intf));
    return s;
}

// ---- type tests ---------------------------------------------------------------------------------

TProviderResult TClassTypeIsOperatorBooleanValueProvider::GetValue(bool& Value)
{
    Rtl::TObject* o = nullptr;
    const TProviderResult s = FObjectVP->GetValue(o);
    if (s != sOk) return s;
    if (o && !Rtl::TObject::IsAlive(o)) return eprConvertError;
    // Nil is an instance of no class, so the test answers False for it and does not fail.
    Value = o && o->InheritsFrom(FClass);
    return sOk;
}

TProviderResult TClassTypeAsOperatorValueProvider::GetValue(Rtl::TObject*& Value)
{
    Rtl::TObject* o = nullptr;
    const TProviderResult s = FObjectVP->GetValue(o);
    if (s != sOk) return s;
    // The life check comes first because InheritsFrom reads the object. A wrong class is answered
    // as a status, not raised; nil passes through as nil.
    if (o && (!Rtl::TObject::IsAlive(o) || !o->InheritsFrom(FClass))) return eprConvertError;
    Value = o;
    return sOk;
}

namespace {

// The object's own IInterface when it implements IID.
TProviderResult ObjectAsInterface(Rtl::TObject* o, const Rtl::TGUID& IID, TProviderResult S, Rtl::IPtr<Rtl::IInterface>& Value)
{
    Rtl::IInterface* unk = nullptr;
    // The first query only tests for IID; what is handed out is the object's plain IInterface, not
    // the pointer for IID.
    if (o->GetInterface(IID)) unk = static_cast<Rtl::IInterface*>(o->GetInterface(Rtl::IInterface::IID));
    Value = Rtl::IPtr<Rtl::IInterface>(unk);
    return unk ? S : eprConvertError;
}

// The interface itself when its object implements IID.
TProviderResult InterfaceAsInterface(Rtl::IPtr<Rtl::IInterface> Intf, const Rtl::TGUID& IID, TProviderResult S,
                                     Rtl::IPtr<Rtl::IInterface>& Value)
{
    void* p = nullptr;
    if (Intf->QueryInterface(IID, &p) != Rtl::S_OK || !p) {
        Value = nullptr;
        return eprConvertError;
    }
    // A query for ObjCastGUID yields the object itself and adds no reference, so releasing here
    // would take away one that belongs to somebody else.
    if (IID != Rtl::ObjCastGUID) Intf->_Release();   // the query's own reference
    Value = std::move(Intf);
    return S;
}

}  // namespace

TProviderResult TInterfaceFromObjectAsOperatorValueProvider::GetValue(Rtl::IPtr<Rtl::IInterface>& Value)
{
    Rtl::TObject* o = nullptr;
    const TProviderResult s = FObjectVP->GetValue(o);
    if (!IsValueDelivered(s)) return s;
    if (!o) {
        Value = nullptr;
        return s;
    }
    if (!Rtl::TObject::IsAlive(o)) return eprConvertError;
    return ObjectAsInterface(o, FIID, s, Value);
}

TProviderResult TInterfaceFromInterfaceAsOperatorValueProvider::GetValue(Rtl::IPtr<Rtl::IInterface>& Value)
{
    Rtl::IPtr<Rtl::IInterface> intf;
    const TProviderResult s = FObjectVP->GetValue(intf);
    if (!IsValueDelivered(s)) return s;
    if (!intf) {
        Value = nullptr;
        return s;
    }
    return InterfaceAsInterface(std::move(intf), FIID, s, Value);
}

// For an operand whose kind is known only once it is read: it is boxed first, then treated as an
// object or an interface. Any other kind, such as a string, is a conversion error.
TProviderResult TInterfaceAsOperatorValueProvider::GetValue(Rtl::IPtr<Rtl::IInterface>& Value)
{
    TBoxedValueGuard boxed;
    const TProviderResult s = FObjectVP->GetValue(boxed.Value);
    if (!IsValueDelivered(s)) return s;
    switch (boxed.Value.VType) {
    case bxObject: {
        Rtl::TObject* o = boxed.Value.VObject.Instance;
        if (!o) {
            Value = nullptr;
            return s;
        }
        if (!BoxedObjectIsAlive(boxed.Value)) return eprConvertError;
        return ObjectAsInterface(o, FIID, s, Value);
    }
    case bxInterface: {
        Rtl::IPtr<Rtl::IInterface> intf(boxed.Value.VInterface);
        if (!intf) {
            Value = nullptr;
            return s;
        }
        return InterfaceAsInterface(std::move(intf), FIID, s, Value);
    }
    default: return eprConvertError;
    }
}

// ---- operator bases ------------------------------------------------------------------------

namespace {
// The operand records hold plain pointers, so references are counted by hand: each pointer stored
// through here must be given back through Dereference.
IValueProvider* Referenced(const Rtl::IPtr<IValueProvider>& Provider) noexcept
{
    if (IValueProvider* p = Provider.get()) {
        p->_AddRef();
        return p;
    }
    return nullptr;
}
void Dereference(IValueProvider*& Provider) noexcept
{
    // The field is null before the release runs, so nothing that the release sets off finds the
    // old pointer in it.
    if (IValueProvider* p = std::exchange(Provider, nullptr)) p->_Release();
}
}  // namespace

TUnaryOperator::TUnaryOperator(TOperatorType OperatorType, const Rtl::IPtr<IValueProvider>& Operand) noexcept
    : TOperator(OperatorType), FOperands{Referenced(Operand), 0, nullptr}
{
}

TUnaryOperator::~TUnaryOperator() { Dereference(FOperands.Operand); }

void TUnaryOperator::SetOperand(const Rtl::IPtr<IValueProvider>& Operand) noexcept
{
    IValueProvider* held = FOperands.Operand;
    // The new operand is referenced before the old one is released; setting the same provider
    // again would otherwise risk destroying it in between.
    FOperands.Operand = Referenced(Operand);
    Dereference(held);
}

TBinaryOperator::TBinaryOperator(TOperatorType OperatorType, const Rtl::IPtr<IValueProvider>& Left,
                                 const Rtl::IPtr<IValueProvider>& Right) noexcept
    : TOperator(OperatorType), FOperands{Referenced(Left), Referenced(Right), 0, 0, nullptr}
{
}

// The right operand goes first, as members go in reverse order.
TBinaryOperator::~TBinaryOperator()
{
    Dereference(FOperands.Right);
    Dereference(FOperands.Left);
}

void TBinaryOperator::SetOperands(const Rtl::IPtr<IValueProvider>& Left, const Rtl::IPtr<IValueProvider>& Right) noexcept
{
    // Both new operands are in place before either old one is released, so a provider that merely
    // changes sides keeps a reference throughout.
    IValueProvider* left = FOperands.Left;
    IValueProvider* right = FOperands.Right;
    FOperands.Left = Referenced(Left);
    FOperands.Right = Referenced(Right);
    Dereference(right);
    Dereference(left);
}

}  // namespace CodeEval
