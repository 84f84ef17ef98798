// What a typed place takes (see PlaceTypes.h).
#include "CodeEval/PlaceTypes.h"

#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "CodeEval/Exceptions.h"
#include "CodeEval/ProviderConversion.h"
#include "CodeEval/RequestFailures.h"

namespace CodeEval {

using namespace Utils;

namespace {

// Carries a value into a typed place in three stages: the source is asked for the C++ type
// matching the place's kind, the answer is boxed, and the box is checked against the element range
// or the class. The two TakeValue overloads differ in the source, a provider or a variable's
// cache, and report failure in TTaken. TakeArgument and StoreInVariables build on them and turn a
// refusal into EInvalidAssignment, while KindTakesAny runs them on a sample. The class types come
// from one process-wide table guarded by a mutex.
class TClassObjectType final : public TObjectType {
public:
    explicit TClassObjectType(Rtl::TClass Class) noexcept : FClass(Class) {}
    // Reads the object's class, so Object must be alive; PlaceRefusal tests that before it calls
    // here.
    bool Holds(Rtl::TObject& Object) const noexcept override { return Object.InheritsFrom(FClass); }
    Rtl::UnicodeString TypeName() const override { return u"class " + Rtl::UnicodeString(FClass->Name); }

private:
    Rtl::TClass FClass;
};

// Calls F.template operator()<T>() with T the request a place of Kind asks
// for; TBoxedValue for a place that takes any value as it comes.
template <class F>
decltype(auto) WithRequestOf(TBoxedValueKind Kind, F&& f)
{
    // The return type is deduced from all the cases together, so F has to return the same type for
    // every T; the callers' lambdas therefore spell out TTaken.
    switch (Kind) {
    case bxBoolean: return f.template operator()<bool>();
    case bxUInt32: return f.template operator()<uint32_t>();
    case bxUInt64: return f.template operator()<uint64_t>();
    case bxInt32: return f.template operator()<int32_t>();
    case bxInt64: return f.template operator()<int64_t>();
    case bxCurrency: return f.template operator()<Rtl::Currency>();
    case bxExtended: return f.template operator()<double>();
    case bxAnsiChar: return f.template operator()<Rtl::AnsiChar>();
    case bxWideChar: return f.template operator()<Rtl::Char>();
    case bxAnsiString: return f.template operator()<Rtl::AnsiString>();
    case bxUnicodeString: return f.template operator()<TSharedUnicodeString>();   // shared, not copied
    case bxObject: return f.template operator()<Rtl::TObject*>();
    case bxInterface: return f.template operator()<Rtl::IPtr<Rtl::IInterface>>();
    case bxClass: return f.template operator()<Rtl::TClass>();
    case bxPointer: return f.template operator()<TTypedPointer>();
    default: return f.template operator()<TBoxedValue>();   // a Variant, a GUID, an array as given
    }
}

// An enumeration's place asks for an Int64, so that a value beyond its kind
// is named by the range of elements it lies outside ("-1 is outside 0..2");
// what it takes is stored in its kind, which holds the whole range. One of
// UInt64 elements past the Int64 range asks in its kind.
bool AsksOrdinal(const TPlaceType& Type) noexcept { return Type.Ranged && Type.Kind != bxUInt64; }

// With Low 0 and High 2, an X of -1 fails TakesOrdinal and answers eprConvertError with Value
// untouched. The narrowing casts come after that test and rely on Low..High fitting the declared
// kind.
TTaken StoreOrdinal(const TPlaceType& Type, TProviderResult S, int64_t X, TBoxedValue& Value)
{
    if (!Type.TakesOrdinal(X)) return {eprConvertError, OutOfRangeCause(X, Type.Low, Type.High)};
    switch (Type.Kind) {
    case bxUInt32: SetUInt32(Value, static_cast<uint32_t>(X)); break;
    case bxInt32: SetInt32(Value, static_cast<int32_t>(X)); break;
    default: SetInt64(Value, X); break;
    }
    return {S, {}};
}

// A delivered X stored as the place stores it, then the place's own check.
template <class T>
TTaken Store(const TPlaceType& Type, TProviderResult S, T& X, TBoxedValue& Value)
{
    // The text moves from X into the box without a copy. The fields are written directly,
    // releasing nothing, so Value must come in empty, and VType has to be set by hand.
    if constexpr (std::is_same_v<T, TSharedUnicodeString>) {
        Value.VUnicodeString = X.Detach();
        Value.VType = bxUnicodeString;
    } else {
        detail::BoxAssigned(Value, X);
    }
    // The check reads a boxed value, so boxing comes first and a refusal has to clear the box
    // again. UInt64 enumerations get their range check here, since they do not pass through
    // StoreOrdinal.
    Rtl::UnicodeString refusal = PlaceRefusal(Type, Value);
    if (refusal.empty()) return {S, {}};
    ClearBoxedValue(Value);
    return {eprConvertError, std::move(refusal)};
}

}  // namespace

const TObjectType* ClassObjectType(Rtl::TClass Class)
{
    // A null result means no restriction to a place: TPlaceType skips the object check when
    // Objects is null.
    if (!Class) return nullptr;
    // Never freed: places of every loaded script point at them.
    static std::mutex lock;
    static auto* types = new std::map<Rtl::TClass, std::unique_ptr<TClassObjectType>>;
    const std::lock_guard guard(lock);
    // The first request for a class inserts an empty pointer, filled on the next line; later
    // requests find the same object. One address per class matters because TPlaceType's equality
    // compares Objects as a pointer.
    std::unique_ptr<TClassObjectType>& type = (*types)[Class];
    if (!type) type = std::make_unique<TClassObjectType>(Class);
    return type.get();
}

Rtl::UnicodeString PlaceRefusal(const TPlaceType& Type, const TBoxedValue& Value)
{
    if (Type.Ranged) {
        switch (Value.VType) {
        case bxUInt32: if (!Type.TakesOrdinal(Value.VUInt32)) return OutOfRangeCause(int64_t{Value.VUInt32}, Type.Low, Type.High); break;
        case bxInt32: if (!Type.TakesOrdinal(Value.VInt32)) return OutOfRangeCause(int64_t{Value.VInt32}, Type.Low, Type.High); break;
        case bxInt64: if (!Type.TakesOrdinal(Value.VInt64)) return OutOfRangeCause(Value.VInt64, Type.Low, Type.High); break;
        case bxUInt64:
            // The in_range test must come before the cast: 9223372036854775808 would otherwise
            // turn into a negative Int64 and be compared with the bounds as such.
            if (!std::in_range<int64_t>(Value.VUInt64) || !Type.TakesOrdinal(static_cast<int64_t>(Value.VUInt64)))
                return OutOfRangeCause(Value.VUInt64, static_cast<uint64_t>(Type.Low), static_cast<uint64_t>(Type.High));
            break;
        default: break;
        }
    }
    // The order of the tests protects Holds: nil passes without a check, and a freed object is
    // never asked for its class.
    if (Type.Objects && Value.VType == bxObject && Value.VObject.Instance && BoxedObjectIsAlive(Value) &&
        !Type.Objects->Holds(*Value.VObject.Instance))
        return ObjectPhrase(*Value.VObject.Instance) + u" where an object of " + Type.Objects->TypeName() +
               u" is needed";
    return {};
}

TTaken TakeValue(IValueProvider& Source, const TPlaceType& Type, TBoxedValue& Value)
{
    if (AsksOrdinal(Type)) {
        int64_t x = 0;
        const TProviderResult s = Source.GetValue(x);
        // The cause is worded for the declared kind, although an Int64 was asked for.
        if (!IsValueDelivered(s)) return {s, RequestFailureCause(Source, s, Type.Kind)};
        return StoreOrdinal(Type, s, x, Value);
    }
    return WithRequestOf(Type.Kind, [&]<class T>() -> TTaken {
        // A place that takes anything is filled directly by the source and skips Store, which
        // could not be instantiated here: BoxTyped has no boxing for a TBoxedValue.
        if constexpr (std::is_same_v<T, TBoxedValue>) {
            const TProviderResult s = Source.GetValue(Value);
            if (IsValueDelivered(s)) return {s, {}};
            return {s, RequestFailureCause(Source, s, bxNoValue)};
        } else {
            T x{};
            const TProviderResult s = Source.GetValue(x);
            if (!IsValueDelivered(s)) return {s, RequestFailureCause(Source, s, Type.Kind)};
            // The status s travels on with the value, so a text that lost characters still counts
            // as delivered here. KeepArgument and StoreInVariables decide whether that is
            // acceptable.
            return Store(Type, s, x, Value);
        }
    });
}

TTaken TakeValue(TResultCache& Source, const TPlaceType& Type, TBoxedValue& Value)
{
    if (AsksOrdinal(Type)) {
        int64_t x = 0;
        // The last argument, Owned, is false: the variable keeps its content, so strings and
        // interfaces must not be moved out of it.
        const TProviderResult s = detail::ConvertDelivered(Source.RecValueStatus, Source.RecValue, x, false);
        if (!IsValueDelivered(s)) return {s, VariableCause(Source, Type.Kind)};
        return StoreOrdinal(Type, s, x, Value);
    }
    return WithRequestOf(Type.Kind, [&]<class T>() -> TTaken {
        if constexpr (std::is_same_v<T, TBoxedValue>) {
            if (!IsValueDelivered(Source.RecValueStatus)) return {Source.RecValueStatus, VariableCause(Source, bxNoValue)};
            // Copied rather than moved, because the source variable goes on holding its value.
            CopyBoxedValue(Value, Source.RecValue);
            return {Source.RecValueStatus, {}};
        } else {
            T x{};
            const TProviderResult s = detail::ConvertDelivered(Source.RecValueStatus, Source.RecValue, x, false);
            if (!IsValueDelivered(s)) return {s, VariableCause(Source, Type.Kind)};
            return Store(Type, s, x, Value);
        }
    });
}

namespace {
void KeepArgument(TTaken Taken, const TPlaceType& Type, TResultCache& Cache, Rtl::UnicodeStringView Parameter)
{
    // A text that lost characters on its way is refused, as by a variable
    // that does not take it; the body would find no value it can use.
    if (Taken.Status == sStringConversionDataLoss && Type.Kind != bxVariant) {
        ClearBoxedValue(Cache.RecValue);
        Taken = {eprConvertError, Rtl::UnicodeString(SCauseDataLoss)};
    }
    // Set before the raise below, so the cache carries the failing status even when the exception
    // leaves.
    Cache.RecValueStatus = Taken.Status;
    if (IsValueDelivered(Taken.Status) || Taken.Status == sNoValue || Type.Kind == bxVariant) return;
    Rtl::RaiseWithCause<EInvalidAssignment>(u"parameter " + Rtl::UnicodeString(Parameter) + u": " + Taken.Cause,
                                            SCouldNotRetrieveValidValue);
}
}  // namespace

void TakeArgument(IValueProvider& Source, const TPlaceType& Type, TResultCache& Cache, Rtl::UnicodeStringView Parameter)
{
    KeepArgument(TakeValue(Source, Type, Cache.RecValue), Type, Cache, Parameter);
}

void TakeArgument(TResultCache& Source, const TPlaceType& Type, TResultCache& Cache, Rtl::UnicodeStringView Parameter)
{
    KeepArgument(TakeValue(Source, Type, Cache.RecValue), Type, Cache, Parameter);
}

void StoreInVariables(std::span<const TWriteBack> WriteBacks)
{
    // The values taken, released on every way out; stored only once all are.
    struct TTakenValues {
        std::vector<TBoxedValue> Values;
        std::vector<TProviderResult> Statuses;
        ~TTakenValues()
        {
            for (TBoxedValue& v : Values) ClearBoxedValue(v);
        }
    } taken;
    // Sized up front so that slot i belongs to WriteBacks[i] and the destructor can clear every
    // slot, filled or not.
    taken.Values.resize(WriteBacks.size());
    // Slots start as sNoValue, which the second loop skips; a write-back passed over in the first
    // loop therefore never touches its target.
    taken.Statuses.resize(WriteBacks.size(), sNoValue);
    for (size_t i = 0; i < WriteBacks.size(); ++i) {
        const TWriteBack& w = WriteBacks[i];
        if (!IsValueDelivered(w.Given->RecValueStatus)) continue;
        TTaken t = TakeValue(*w.Given, w.Place->Type, taken.Values[i]);
        if (IsValueDelivered(t.Status)) {
            // A delivered value can still carry a status the variable does not allow. Its cause is
            // empty at that point, so one is filled in before the raise.
            if (w.Place->Allowed.Contains(t.Status)) {
                taken.Statuses[i] = t.Status;
                continue;
            }
            t.Cause = Rtl::UnicodeString(SCauseDataLoss);
        }
        // If the second of three write-backs fails, the first value is already in taken and is
        // released by the destructor; no target has been written yet.
        Rtl::RaiseWithCause<EInvalidAssignment>(
            u"parameter " + Rtl::UnicodeString(w.Parameter) + u" to variable " + w.Place->Name + u": " + t.Cause,
            SCouldNotRetrieveValidValue);
    }
    // Only moves values already converted and checked, so no refusal can arise halfway through. If
    // two entries name the same target, the later one wins.
    for (size_t i = 0; i < WriteBacks.size(); ++i) {
        if (!IsValueDelivered(taken.Statuses[i])) continue;
        TResultCache& target = *WriteBacks[i].Target;
        ClearResultCache(target);
        // Leaves an empty box in the slot; otherwise the destructor would release a value the
        // target now owns.
        target.RecValue = std::exchange(taken.Values[i], TBoxedValue{});
        target.RecValueStatus = taken.Statuses[i];
    }
}

// Answers by running a real TakeValue on a sample, so it follows the conversion table without a
// second list of rules. True means that some value passes, not every one: a text into a bxAnsiChar
// place answers true because "a" has one character, though "ab" would be refused. A text into
// bxInt32 has no conversion at all and answers false.
bool KindTakesAny(TBoxedValueKind Place, TBoxedValueKind Given)
{
    // A value of Given's kind that passes wherever any of its kind does.
    TResultCache sample;
    switch (Given) {
    case bxBoolean: SetBoolean(sample.RecValue, false); break;
    // Zero fits every integer type and Currency, so a range failure cannot hide a conversion that
    // exists.
    case bxUInt32: SetUInt32(sample.RecValue, 0); break;
    case bxUInt64: SetUInt64(sample.RecValue, 0); break;
    case bxInt32: SetInt32(sample.RecValue, 0); break;
    case bxInt64: SetInt64(sample.RecValue, 0); break;
    case bxCurrency: SetCurrency(sample.RecValue, Rtl::Currency{0}); break;
    case bxExtended: SetExtended(sample.RecValue, 0.0); break;
    case bxAnsiChar: SetAnsiChar(sample.RecValue, 'a'); break;
    case bxWideChar: SetWideChar(sample.RecValue, u'a'); break;
    case bxAnsiString: SetAnsiString(sample.RecValue, std::string_view("a")); break;
    // One plain character satisfies the character requests, which refuse texts of any other
    // length.
    case bxUnicodeString: SetUnicodeString(sample.RecValue, Rtl::UnicodeStringView(u"a")); break;
    case bxObject: SetObject(sample.RecValue, nullptr); break;
    default: return true;   // a Variant, or a kind no place converts
    }
    sample.RecValueStatus = sOk;
    TBoxedValue taken;
    // PlaceOfKind sets neither a range nor a class, so the outcome depends on the kinds alone.
    const bool takes = IsValueDelivered(TakeValue(sample, PlaceOfKind(Place), taken).Status);
    // A refused value leaves nothing in taken, so only a successful take has something to release.
    if (takes) ClearBoxedValue(taken);
    ClearResultCache(sample);
    return takes;
}

}  // namespace CodeEval
