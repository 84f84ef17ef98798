// Constants, locals and the choice of a constant class for a folded value.
#include "CodeEval/ConstValueProviders.h"

#include "CodeEval/Exceptions.h"
#include "CodeEval/ValueProviderClasses.h"

namespace CodeEval {

using namespace Utils;

// Both arguments are ignored: whatever kind is requested, the constant hands out itself and leaves
// conversion to the typed GetValue requests.
Rtl::IPtr<IValueProvider> TConstantValueProvider::GetValueProvider(bool, TBoxedValueKind) { return AsValueProvider(); }

// ---- typed constants ------------------------------------------------------------------------

namespace {

// Boxes a constructor argument under kind K; FValue is uninitialised storage.
template <TBoxedValueKind K>
void BoxConstant(TBoxedValue& v, typename TTypedConstValueProvider<K>::TArg x)
{
    // The branch is chosen at compile time. The bxInt32 argument may be wider than 32 bits, so the
    // cast relies on the constructor having checked the range first. The last branch takes
    // whatever kind is left, which among the kinds instantiated below is bxGUID; a new kind
    // without its own branch would end up there as well.
    if constexpr (K == bxBoolean) SetBoolean(v, x);
    else if constexpr (K == bxUInt32) SetUInt32(v, x);
    else if constexpr (K == bxUInt64) SetUInt64(v, x);
    else if constexpr (K == bxInt32) SetInt32(v, static_cast<int32_t>(x));
    else if constexpr (K == bxInt64) SetInt64(v, x);
    else if constexpr (K == bxExtended) SetExtended(v, x);
    else if constexpr (K == bxAnsiChar) SetAnsiChar(v, x);
    else if constexpr (K == bxWideChar) SetWideChar(v, x);
    else if constexpr (K == bxAnsiString) SetAnsiString(v, x);
    else if constexpr (K == bxUnicodeString) SetUnicodeString(v, x);
    else if constexpr (K == bxClass) SetClass(v, x);
    else if constexpr (K == bxObject) SetObject(v, x);
    else if constexpr (K == bxInterface) SetInterface(v, x);
    else SetGUID(v, x);
}

// The value a constant of kind K is filled with from Value, or false when
// it cannot hold it.
template <TBoxedValueKind K>
bool AcceptConstant(const TBoxedValue& Value, TBoxedValue& Dest)
{
    TBoxedValue source = Value;   // read only: no reference is taken or dropped
    if constexpr (detail::IsIntegerKind(K) || K == bxBoolean) {
        // The integer rows accept what the typed request of their kind accepts.
        using T = std::conditional_t<K == bxBoolean, bool,
                  std::conditional_t<K == bxUInt32, uint32_t,
                  std::conditional_t<K == bxUInt64, uint64_t,
                  std::conditional_t<K == bxInt32, int32_t, int64_t>>>>;
        T x{};
        // Converting into x first keeps Dest unwritten on refusal. Any status other than sOk
        // counts as a refusal.
        if (detail::ConvertBoxed(source, x, false) != sOk) return false;
        BoxConstant<K>(Dest, x);
        return true;
    } else if constexpr (K == bxAnsiChar) {
        Rtl::AnsiChar c;
        if (BoxedValueToAnsiChar(Value, c) != sOk) return false;
        SetAnsiChar(Dest, c);
        return true;
    } else if constexpr (K == bxWideChar) {
        Rtl::Char c;
        if (BoxedValueToWideChar(Value, c) != sOk) return false;
        SetWideChar(Dest, c);
        return true;
    } else {
        // The remaining kinds get no conversion: the kind must match exactly, so an Extended
        // constant refuses a value boxed as bxInt32 even though the number could be represented.
        if (Value.VType != K) return false;
        ShareBoxedValue(Dest, Value);
        return true;
    }
}

}  // namespace

template <TBoxedValueKind K>
TTypedConstValueProvider<K>::TTypedConstValueProvider()
{
    // Boxes the zero value of the argument type so that FValue has kind K from the start. The
    // destructor and SetValueAsBoxedValue both clear FValue, and the typed requests read it as K
    // without looking at VType.
    BoxConstant<K>(FValue, TArg{});
}

template <TBoxedValueKind K>
TTypedConstValueProvider<K>::TTypedConstValueProvider(TArg Value)
{
    // The test comes before boxing because a constructor that raises gets no destructor call, so
    // FValue must not hold anything yet. For example, 2147483648 raises EConstantInit, while
    // -2147483648 is still accepted.
    if constexpr (K == bxInt32) {
        // Named here: while constructing, the object does not yet answer its final class.
        if (!std::in_range<int32_t>(Value))
            Rtl::Raise<EConstantInit>(Rtl::Format(SErrorSetValueAsBoxedValue, {u"TInt32ConstValueProvider"}));
    }
    BoxConstant<K>(FValue, Value);
}

template <TBoxedValueKind K>
TTypedConstValueProvider<K>::~TTypedConstValueProvider()
{
    ClearBoxedValue(FValue);
}

template <TBoxedValueKind K>
TProviderResult TTypedConstValueProvider<K>::GetValue(TBoxedValue& Value)
{
    // This request cannot be refused, because both constructors and SetValueAsBoxedValue leave
    // FValue filled with a value of kind K.
    ShareBoxedValue(Value, FValue);
    return sOk;
}

// Expanded once for each type in CODEEVAL_TYPED_REQUESTS. The source kind K is a template
// argument, so no run-time choice on VType is made here; that holds as long as FValue is never
// given another kind.
#define CODEEVAL_DEFINE_REQUEST(T)                                              \
    template <TBoxedValueKind K>                                                \
    TProviderResult TTypedConstValueProvider<K>::GetValue(T& Value)             \
    {                                                                           \
        return detail::Convert<K>(FValue, Value, false);                        \
    }
CODEEVAL_TYPED_REQUESTS(CODEEVAL_DEFINE_REQUEST)
#undef CODEEVAL_DEFINE_REQUEST

template <TBoxedValueKind K>
TProviderResult TTypedConstValueProvider<K>::GetValue(Rtl::TClass& Value, bool AllowInstanceClass)
{
    // The request object carries the destination together with the flag, so a class request can go
    // through the same Convert as the other types.
    detail::TInstanceClassRequest request{Value, AllowInstanceClass};
    return detail::Convert<K>(FValue, request, false);
}

template <TBoxedValueKind K>
void TTypedConstValueProvider<K>::SetValueAsBoxedValue(const TBoxedValue& Value)
{
    // The new value is built aside before FValue is touched, so a refused value leaves the old
    // constant in place, and a Value that refers to FValue itself is read before it is cleared.
    TBoxedValue accepted;
    if (!AcceptConstant<K>(Value, accepted)) {
        if constexpr (K == bxGUID) return;   // a GUID constant ignores other kinds
        RaiseFor<EConstantInit>(*this, SErrorSetValueAsBoxedValue);
    }
    // The plain assignment hands over what accepted holds without taking another reference.
    // Clearing accepted afterwards would therefore release the same content twice.
    ClearBoxedValue(FValue);
    FValue = accepted;
}

// The member templates are defined in this source file, so other units can link just to the kinds
// instantiated here; a new kind needs its own line. Currency has none, which is why
// CreateConstantValueProvider puts a Currency into a TBoxedValueConstValueProvider.
template class TTypedConstValueProvider<bxBoolean>;
template class TTypedConstValueProvider<bxUInt32>;
template class TTypedConstValueProvider<bxUInt64>;
template class TTypedConstValueProvider<bxInt32>;
template class TTypedConstValueProvider<bxInt64>;
template class TTypedConstValueProvider<bxExtended>;
template class TTypedConstValueProvider<bxAnsiChar>;
template class TTypedConstValueProvider<bxWideChar>;
template class TTypedConstValueProvider<bxAnsiString>;
template class TTypedConstValueProvider<bxUnicodeString>;
template class TTypedConstValueProvider<bxClass>;
template class TTypedConstValueProvider<bxObject>;
template class TTypedConstValueProvider<bxInterface>;
template class TTypedConstValueProvider<bxGUID>;

Rtl::IPtr<IValueProvider> TClassConstValueProvider::GetObjectIsClassValueProvider(const Rtl::IPtr<IValueProvider>& ObjectVP)
{
    // The constant supplies the class to test against, and ObjectVP is handed on without its value
    // being read in this method.
    return Rtl::IPtr<IValueProvider>(new TClassTypeIsOperatorBooleanValueProvider(ObjectVP, FValue.VClass));
}

Rtl::IPtr<IValueProvider> TClassConstValueProvider::GetObjectAsTypeValueProvider(const Rtl::IPtr<IValueProvider>& ObjectVP)
{
    return Rtl::IPtr<IValueProvider>(new TClassTypeAsOperatorValueProvider(ObjectVP, FValue.VClass));
}

Rtl::IPtr<IValueProvider> TInterfaceReferenceConstValueProvider::GetObjectAsTypeValueProvider(
    const Rtl::IPtr<IValueProvider>& ObjectVP)
{
    const Rtl::TGUID& iid = FValue.VGUID;
    // The class is chosen once, from the kind ObjectVP reports at this moment. A kind other than
    // bxObject or bxInterface goes to the general provider instead of being refused here.
    switch (ObjectVP->GetVType()) {
    case bxObject: return Rtl::IPtr<IValueProvider>(new TInterfaceFromObjectAsOperatorValueProvider(ObjectVP, iid));
    case bxInterface: return Rtl::IPtr<IValueProvider>(new TInterfaceFromInterfaceAsOperatorValueProvider(ObjectVP, iid));
    default: return Rtl::IPtr<IValueProvider>(new TInterfaceAsOperatorValueProvider(ObjectVP, iid));
    }
}

// ---- a value with its status -------------------------------------------------------------------

namespace {
// The boxed request on a cache: the value shared, the status answered.
TProviderResult ShareCache(const TResultCache& Cache, TBoxedValue& Value) noexcept
{
    // When the status delivers no value, Value is left as the caller passed it, so the caller has
    // to look at the returned status before reading it.
    if (IsValueDelivered(Cache.RecValueStatus)) ShareBoxedValue(Value, Cache.RecValue);
    return Cache.RecValueStatus;
}
}  // namespace

TBoxedValueConstValueProvider::TBoxedValueConstValueProvider() = default;

TBoxedValueConstValueProvider::TBoxedValueConstValueProvider(const TBoxedValue& Value, TProviderResult ValueStatus)
{
    // With a status that delivers no value, the Value argument is not read, and the constant then
    // answers its requests with that stored status.
    if (IsValueDelivered(ValueStatus)) CopyBoxedValue(FValue.RecValue, Value);
    FValue.RecValueStatus = ValueStatus;
}

TBoxedValueConstValueProvider::~TBoxedValueConstValueProvider() { ClearResultCache(FValue); }

TProviderResult TBoxedValueConstValueProvider::GetValue(TBoxedValue& Value) { return ShareCache(FValue, Value); }

// One expansion defines the request for two classes that differ just in where the cache comes
// from. The constant uses its own FValue, while the local calls Cache() on each request, so it
// follows later changes of its variable instead of keeping a snapshot.
#define CODEEVAL_DEFINE_REQUEST(T)                                                                \
    TProviderResult TBoxedValueConstValueProvider::GetValue(T& Value)                             \
    {                                                                                             \
        return detail::ConvertDelivered(FValue.RecValueStatus, FValue.RecValue, Value, false);    \
    }                                                                                             \
    TProviderResult TLocalValueProvider::GetValue(T& Value)                                       \
    {                                                                                             \
        TResultCache& c = Cache();                                                                \
        return detail::ConvertDelivered(c.RecValueStatus, c.RecValue, Value, false);              \
    }
CODEEVAL_TYPED_REQUESTS(CODEEVAL_DEFINE_REQUEST)
#undef CODEEVAL_DEFINE_REQUEST

namespace {

// Answers as TLocalValueProvider does, its class included.
template <TBoxedValueKind K>
class TTypedLocalValueProvider final : public TLocalValueProvider {
public:
    explicit TTypedLocalValueProvider(PPResultCache Value) noexcept : TLocalValueProvider(Value, K) {}
    using TLocalValueProvider::GetValue;
    // Declaring these overloads would hide the inherited GetValue for boxed values and classes,
    // which is why the using declaration above is needed.
    CODEEVAL_DECLARE_TYPED_REQUESTS
};

// The fast path needs both a status of sOk and a stored kind equal to K, and it tests them on each
// request because a variable can come to hold another kind. A local created for bxInt32 that
// currently holds an Int64 takes the base class path, which goes by the kind actually stored.
#define CODEEVAL_DEFINE_REQUEST(T)                                                                \
    template <TBoxedValueKind K>                                                                  \
    TProviderResult TTypedLocalValueProvider<K>::GetValue(T& Value)                               \
    {                                                                                             \
        TResultCache& c = Cache();                                                                \
        if (c.RecValueStatus == sOk && c.RecValue.VType == K) [[likely]]                          \
            return detail::Convert<K>(c.RecValue, Value, false);                                  \
        return TLocalValueProvider::GetValue(Value);                                              \
    }
CODEEVAL_TYPED_REQUESTS(CODEEVAL_DEFINE_REQUEST)
#undef CODEEVAL_DEFINE_REQUEST

}  // namespace

// VType selects an optimisation and does not restrict the variable: the typed classes check the
// stored kind themselves, so a mismatch costs speed, not correctness. Kinds without a case get the
// plain provider.
TLocalValueProvider* NewLocalValueProvider(PPResultCache Value, TBoxedValueKind VType)
{
    switch (VType) {
    case bxBoolean: return new TTypedLocalValueProvider<bxBoolean>(Value);
    case bxUInt32: return new TTypedLocalValueProvider<bxUInt32>(Value);
    case bxUInt64: return new TTypedLocalValueProvider<bxUInt64>(Value);
    case bxInt32: return new TTypedLocalValueProvider<bxInt32>(Value);
    case bxInt64: return new TTypedLocalValueProvider<bxInt64>(Value);
    case bxCurrency: return new TTypedLocalValueProvider<bxCurrency>(Value);
    case bxExtended: return new TTypedLocalValueProvider<bxExtended>(Value);
    default: return new TLocalValueProvider(Value, VType);
    }
}

namespace {
template <class C>
TDirectOperand ConstantOperand(Rtl::TObject* Obj, Rtl::TClass Class) noexcept
{
    // The downcast is valid because the class has just been compared for equality. The result is a
    // bare address that takes no reference, so whoever holds the operand must keep the constant
    // alive. Zero means that the object is not a C.
    return Class == C::StaticClass() ? reinterpret_cast<TDirectOperand>(&static_cast<C*>(Obj)->Value()) : 0;
}
}  // namespace

TDirectOperand DirectOperandOf(Rtl::TObject* Object) noexcept
{
    // Zero is the answer for "no direct operand", and a null object gets it too.
    if (!Object) return 0;
    // The exact classes only: a descendant may answer otherwise. Every typed
    // local answers as TLocalValueProvider, its class included.
    const Rtl::TClass c = Object->ClassType();
    if (c == TLocalValueProvider::StaticClass()) {
        const PPResultCache variable = static_cast<TLocalValueProvider*>(Object)->GetVariable();
        // The tag tells the address of a variable apart from the address of a constant's value. It
        // must be removed before the address is used, and it can be combined this way because it
        // occupies bits that are zero in an aligned address. A local without a variable gives 0,
        // without the tag, so it is not mistaken for an operand.
        return variable ? reinterpret_cast<TDirectOperand>(variable) | DirectVariableTag : 0;
    }
    // The candidates compare one class with six different ones, so at most one entry is nonzero
    // and their order does not matter. A new directly readable constant class has to be added to
    // this list.
    for (TDirectOperand d : {ConstantOperand<TBooleanConstValueProvider>(Object, c), ConstantOperand<TUInt32ConstValueProvider>(Object, c),
                             ConstantOperand<TUInt64ConstValueProvider>(Object, c), ConstantOperand<TInt32ConstValueProvider>(Object, c),
                             ConstantOperand<TInt64ConstValueProvider>(Object, c), ConstantOperand<TExtendedConstValueProvider>(Object, c)})
        if (d) return d;
    // String, character, object and boxed constants end here and have to be read through GetValue.
    return 0;
}

// If InterfaceToObject answers null, the overload above turns that into 0.
TDirectOperand DirectOperandOf(IValueProvider* Provider) noexcept { return DirectOperandOf(Rtl::InterfaceToObject(Provider)); }

TProviderResult TBoxedValueConstValueProvider::GetValue(Rtl::TClass& Value, bool AllowInstanceClass)
{
    detail::TInstanceClassRequest request{Value, AllowInstanceClass};
    return detail::ConvertDelivered(FValue.RecValueStatus, FValue.RecValue, request, false);
}

void TBoxedValueConstValueProvider::SetValueAsBoxedValue(const TBoxedValue& Value)
{
    // The copy is made before the cache is cleared, because Value may refer to that cache and
    // because a failing copy then leaves the old value intact. Unlike the typed constants, this
    // class refuses no kind, and setting a value also replaces a failed status by sOk.
    TBoxedValue copy;
    CopyBoxedValue(copy, Value);
    ClearResultCache(FValue);
    FValue.RecValue = copy;
    FValue.RecValueStatus = sOk;
}

// ---- locals ----------------------------------------------------------------------------------

TProviderResult TLocalValueProvider::GetValue(TBoxedValue& Value) { return ShareCache(Cache(), Value); }

TProviderResult TLocalValueProvider::GetValue(Rtl::TClass& Value, bool AllowInstanceClass)
{
    TResultCache& c = Cache();
    detail::TInstanceClassRequest request{Value, AllowInstanceClass};
    return detail::ConvertDelivered(c.RecValueStatus, c.RecValue, request, false);
}

namespace {
// The object of an object variable, checked for life and class.
TProviderResult ReadObjectVariable(const TResultCache& c, Rtl::TClass ObjectClass, Rtl::TObject*& Obj)
{
    // The status is tested first, since a variable without an sOk status reports that status
    // rather than a conversion error. Obj is written on success only.
    if (c.RecValueStatus != sOk) return c.RecValueStatus;
    if (c.RecValue.VType != bxObject) return eprConvertError;
    Rtl::TObject* o = c.RecValue.VObject.Instance;
    // The order matters: InheritsFrom reads the instance, so it may run only after the instance is
    // known to be alive. A nil object skips both tests and is delivered as nil with sOk, and a
    // null ObjectClass turns off the class test.
    if (o && (!BoxedObjectIsAlive(c.RecValue) || (ObjectClass && !o->InheritsFrom(ObjectClass)))) return eprConvertError;
    Obj = o;
    return sOk;
}
}  // namespace

TProviderResult TLocalObjectValueProvider::GetValue(Rtl::TObject*& Value)
{
    return ReadObjectVariable(Cache(), FObjectClass, Value);
}

TProviderResult TLocalObjectValueProvider::GetValue(Rtl::TClass& Value, bool AllowInstanceClass)
{
    const TResultCache& c = Cache();
    if (c.RecValueStatus != sOk) return c.RecValueStatus;
    // The variable holds an instance, not a class, so it answers a class request just when the
    // caller accepts the class of an instance. The status test comes before this one so that the
    // variable's own failure is what gets reported.
    if (!AllowInstanceClass) return eprConvertError;
    Rtl::TObject* o = nullptr;
    const TProviderResult s = ReadObjectVariable(c, FObjectClass, o);
    if (s != sOk) return s;
    // A nil object has no class, so the request succeeds with a null class.
    Value = o ? o->ClassType() : nullptr;
    return sOk;
}

TProviderResult TLocalObjectValueProvider::GetValue(TBoxedValue& Value)
{
    const TResultCache& c = Cache();
    Rtl::TObject* o = nullptr;
    // Called for its checks and status; the object it returns in o is not used, because the boxed
    // record is copied from the cache below.
    const TProviderResult s = ReadObjectVariable(c, FObjectClass, o);
    if (IsValueDelivered(s)) {
        Value.VObject = c.RecValue.VObject;   // with the serial it was stored with
        Value.VType = bxObject;
    }
    return s;
}

// ---- folding -----------------------------------------------------------------------------------

// ---- TWrittenNumberConstValueProvider -------------------------------------------------------

Rtl::IPtr<ICodeElementServices> TWrittenNumberConstValueProvider::Make(double Value, const TWrittenCurrency& Written)
{
    // Works out what a plain Extended constant would answer to a Currency request, for the value
    // and for its negation, to compare with what was read from the digits.
    Rtl::Currency value{}, negated{};
    const bool fits = Rtl::CurrFromDouble(Value, value), negatedFits = Rtl::CurrFromDouble(-Value, negated);
    // The special class is needed just where the two answers differ. Currency counts in steps of
    // 0.0001, so 1.5 gives raw 15000 either way and stays a plain Extended. Written as
    // 900000000000000.01, the digits give raw 9000000000000000100, but the nearest double is
    // 900000000000000 and gives 9000000000000000000. The raw values are compared only where the
    // number fits, since they mean nothing otherwise.
    if (!Written.Read ||
        (fits == Written.Fits && negatedFits == Written.NegatedFits && (!fits || value.raw == Written.Value.raw) &&
         (!negatedFits || negated.raw == Written.Negated.raw)))
        return Rtl::IPtr<ICodeElementServices>(new TExtendedConstValueProvider(Value));
    return Rtl::IPtr<ICodeElementServices>(new TWrittenNumberConstValueProvider(Value, Written));
}

// Swaps the two halves of the record along with the sign, so negating twice restores the original.
// Both halves are kept because the Currency range is not symmetric: 922337203685477.5808 does not
// fit, but its negation does. Make's comparison need not be repeated, as it treats both signs
// alike and would come out the same after the swap.
Rtl::IPtr<IValueProvider> TWrittenNumberConstValueProvider::Negated() const
{
    const TWrittenCurrency negated{true, FWritten.NegatedFits, FWritten.Fits, FWritten.Negated, FWritten.Value};
    return Rtl::IPtr<IValueProvider>(new TWrittenNumberConstValueProvider(-FValue.VExtended, negated));
}

TProviderResult TWrittenNumberConstValueProvider::GetValue(Rtl::Currency& Value)
{
    // Answers from the written digits and bypasses the double in FValue. When the number lies
    // outside the Currency range, Value is left untouched.
    if (!FWritten.Fits) return eprConvertError;
    Value = FWritten.Value;
    return sOk;
}

Rtl::IPtr<ICodeElementServices> CreateConstantValueProvider(const TBoxedValue& Value)
{
    // The class is chosen by the kind of Value, so the filling below asks a typed constant to
    // accept its own kind.
    TConstantValueProvider* c;
    switch (Value.VType) {
    case bxBoolean: c = new TBooleanConstValueProvider(); break;
    case bxUInt32: c = new TUInt32ConstValueProvider(); break;
    case bxUInt64: c = new TUInt64ConstValueProvider(); break;
    case bxInt32: c = new TInt32ConstValueProvider(); break;
    case bxInt64: c = new TInt64ConstValueProvider(); break;
    case bxExtended: c = new TExtendedConstValueProvider(); break;
    case bxAnsiString: c = new TAnsiStringConstValueProvider(); break;
    case bxUnicodeString: c = new TUnicodeStringConstValueProvider(); break;
    case bxObject: c = new TObjectConstValueProvider(); break;
    case bxClass: c = new TClassConstValueProvider(); break;
    case bxInterface: c = new TInterfaceConstValueProvider(); break;
    // Kinds without a case, such as characters, Currency and GUID, go to the boxed constant, which
    // takes a value of whatever kind and stores it with status sOk.
    default: c = new TBoxedValueConstValueProvider(); break;
    }
    Rtl::IPtr<ICodeElementServices> result(c);   // owns c should the filling raise
    c->SetValueAsBoxedValue(Value);
    return result;
}

}  // namespace CodeEval
