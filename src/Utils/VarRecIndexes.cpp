// The key kinds, value kinds and key comparisons of the mapping tables, the
// two operations every family shares, and the table that implements nothing.
// Records move bytewise when the data array grows, so they hold raw string
// handles and result caches as a boxed value does, never C++ strings.
#include "Utils/VarRecIndexes.h"

#include <cstring>
#include <new>
#include <utility>

#include "Rtl/Format.h"
#include "Rtl/Strings.h"
#include "Utils/Exceptions.h"

namespace Utils {

namespace VarRecIndexes {

namespace {

// The four raisers are marked noreturn, so a caller with a bool result may end a path in one of
// them without a return statement.
[[noreturn]] void RaiseKeyConvert() { Rtl::Raise<EKeyConvert>(SCouldNotAcquireKey); }
[[noreturn]] void RaiseKeyNotFound() { Rtl::Raise<EKeyNotFound>(SCouldNotFindKey); }
[[noreturn]] void RaiseKeyAlreadyExists() { Rtl::Raise<EKeyAlreadyExists>(SKeyAlreadyExists); }
[[noreturn]] void RaiseValueConvert() { Rtl::Raise<EValueConvert>(SValueCouldNotBeConverted); }

}  // namespace

// ---- key kinds: the key as requested (TParam), as stored, and both as a view ----------------

struct TInt64Key {
    using TParam = int64_t;
    using TStored = int64_t;
    using TView = int64_t;
    // Hashing an integer is a single multiplication, so the record holds the bare key and
    // DetermineHashValue works the hash out again when asked.
    static constexpr bool KeepsHash = false;
    static TProviderResult Acquire(IValueProvider& P, TParam& Key) { return P.GetValue(Key); }
    static void Init(TStored& S, const TParam& Key, uint32_t) noexcept { S = Key; }
    static void Release(TStored&) noexcept {}
    static TView View(const TParam& Key) noexcept { return Key; }
};

// A string key keeps its hash: rebuilding the slot table then reads no
// text, and a probe compares text only where the hashes agree.
// An 8-bit key is kept in code page 1252 wherever 1252 holds its text, so
// that equal texts are equal bytes whatever code page they came in.
template <class CharT>
struct TStringKey {
    using TParam = typename TStrRec<CharT>::string_type;
    // Plain data on purpose: when the record moves, the pointer moves with it and no count
    // changes, so the one reference stays with the one record.
    struct TStored {
        TStrRec<CharT>* Text;   // one reference
        uint32_t Hash;
    };
    using TView = std::basic_string_view<CharT>;
    static constexpr bool KeepsHash = true;
    // Reads the key and brings 8-bit text to the common code page. The provider's status is
    // returned as it came, so re-coding neither hides a failure nor adds one; FindValue and
    // MapValue go on with sOk alone.
    static TProviderResult Acquire(IValueProvider& P, TParam& Key)
    {
        const TProviderResult r = P.GetValue(Key);
        if constexpr (std::is_same_v<CharT, Rtl::AnsiChar>) {
            // The bytes are what gets hashed and compared, so the same text in two code pages
            // would otherwise be two keys. For example, é is the two bytes C3 A9 in UTF-8 and the
            // single byte E9 in 1252; after re-coding, both requests reach the same record.
            if (IsValueDelivered(r) && Key.CodePage() != Rtl::CP_WINDOWS_1252) {
                bool loss = false;
                Rtl::AnsiString k = Rtl::ToCodePage(Key, Rtl::CP_WINDOWS_1252, &loss);
                // On loss the key keeps its own bytes and code page. Substitute characters could
                // make two different texts the same key.
                if (!loss) Key = std::move(k);
            }
        }
        return r;
    }
    // The hash stored here is the one DetermineKeyHashValue gave for the same key. Compare and
    // DetermineHashValue rely on it afterwards without looking at the text.
    static void Init(TStored& S, const TParam& Key, uint32_t Hash) { S = {TStrRec<CharT>::Create(Key), Hash}; }
    static void Release(TStored& S) noexcept { TStrRec<CharT>::Release(std::exchange(S.Text, nullptr)); }
    static TView View(const TParam& Key) noexcept { return Key; }
    // Borrows the text from the stored reference, so the view must not outlive the record's hold
    // on it.
    static TView View(const TStored& S) noexcept { return TStrRec<CharT>::Get(S.Text); }
};
struct TAnsiStringKey : TStringKey<Rtl::AnsiChar> {};
struct TUnicodeStringKey : TStringKey<Rtl::Char> {};

// ---- key comparisons: equality and a hash that agrees with it ---------------------------------

struct TInt64Comparison {
    static bool Equal(int64_t A, int64_t B) noexcept { return A == B; }
    // The upper 32 bits of the key take no part: 1 and 4294967297 both hash to 1660840703, and
    // Equal tells them apart. The factor is odd, so keys with different lower halves get different
    // hashes; key 3 gives 687554813 after wrapping at 2^32.
    static uint32_t Hash(int64_t Key) noexcept { return static_cast<uint32_t>(Key) * 1660840703u; }
};
struct TAnsiExactComparison {
    static bool Equal(std::string_view A, std::string_view B) noexcept { return A == B; }
    // A hash that ignores case is valid for an exact comparison, because equal bytes still hash
    // alike. "ABC" and "abc" merely share a hash and are separated by Equal.
    static uint32_t Hash(std::string_view Key) noexcept { return CaseInsensitiveAnsiStringHash(Key); }
};
// Folds ASCII letters only, as its hash does: a locale comparison paired
// with this hash would put keys equal to it in other slots.
struct TAnsiTextComparison {
    // The length test comes first because it is cheap, and folding ASCII letters does not change
    // the length.
    static bool Equal(std::string_view A, std::string_view B) noexcept { return A.size() == B.size() && Rtl::SameText(A, B); }
    static uint32_t Hash(std::string_view Key) noexcept { return CaseInsensitiveAnsiStringHash(Key); }
};
struct TUnicodeExactComparison {
    static bool Equal(Rtl::UnicodeStringView A, Rtl::UnicodeStringView B) noexcept { return A == B; }
    static uint32_t Hash(Rtl::UnicodeStringView Key) noexcept { return CaseInsensitiveStringHash(Key); }
};
struct TUnicodeExactCSComparison {
    // Equality is the same as in TUnicodeExactComparison. The difference lies in the hash, which
    // here also separates keys that differ in case and so spares Equal those text comparisons.
    static bool Equal(Rtl::UnicodeStringView A, Rtl::UnicodeStringView B) noexcept { return A == B; }
    static uint32_t Hash(Rtl::UnicodeStringView Key) noexcept { return CaseSensitiveStringHash(Key); }
};
struct TUnicodeTextComparison {
    static bool Equal(Rtl::UnicodeStringView A, Rtl::UnicodeStringView B) noexcept
    {
        return A.size() == B.size() && Rtl::SameText(A, B);
    }
    static uint32_t Hash(Rtl::UnicodeStringView Key) noexcept { return CaseInsensitiveStringHash(Key); }
};

// ---- value kinds: fetched from a provider into the stored form, handed to a cache -------------

struct TInt64Value {
    using TStored = int64_t;
    // Only sOk counts as a value.
    static bool Fetch(IValueProvider& P, TStored& S) { return P.GetValue(S) == sOk; }
    static void Init(TStored& S) noexcept { S = 0; }
    static void Release(TStored&) noexcept {}
    static void Deliver(const TStored& S, TResultCache& C) noexcept
    {
        SetInt64(C.RecValue, S);
        C.RecValueStatus = sOk;
    }
};

// An object is kept with the serial it had, so that a value found after
// the object died reads as dead, never as an object born at its address.
struct TObjectValue {
    using TStored = TBoxedObject;
    // Null is accepted and stored with serial 0. A dead object is refused, and the liveness test
    // must stand before the Serial call, which would otherwise read an object that is gone.
    static bool Fetch(IValueProvider& P, TStored& S)
    {
        Rtl::TObject* o = nullptr;
        if (P.GetValue(o) != sOk || (o && !Rtl::TObject::IsAlive(o))) return false;
        S = {o, o ? o->Serial() : 0};
        return true;
    }
    static void Init(TStored& S) noexcept { S = {nullptr, 0}; }
    static void Release(TStored&) noexcept {}
    // The serial is handed over as it was stored, without a new liveness test, so judging whether
    // the object still lives is left to whoever reads the cache.
    static void Deliver(const TStored& S, TResultCache& C) noexcept
    {
        C.RecValue.VObject = S;
        C.RecValue.VType = bxObject;
        C.RecValueStatus = sOk;
    }
};

template <class CharT, TBoxedValueKind Kind>
struct TStringValue {
    using TStored = TStrRec<CharT>*;   // one reference
    // Any status but sOk is refused, including sStringConversionDataLoss, so text altered by a
    // conversion does not enter the table as a value. On success S holds one reference that the
    // caller must release or pass on.
    static bool Fetch(IValueProvider& P, TStored& S)
    {
        typename TStrRec<CharT>::string_type s;   // 8-bit text with its code page
        if (P.GetValue(s) != sOk) return false;
        S = TStrRec<CharT>::Create(std::move(s));
        return true;
    }
    static void Init(TStored& S) noexcept { S = nullptr; }
    static void Release(TStored& S) noexcept { TStrRec<CharT>::Release(std::exchange(S, nullptr)); }
    static void Deliver(const TStored& S, TResultCache& C) noexcept
    {
        // The record and the cache each release their own reference later. Without this count the
        // text would be freed while one of them still points to it.
        TStrRec<CharT>::AddRef(S);
        if constexpr (Kind == bxAnsiString)
            C.RecValue.VAnsiString = S;
        else
            C.RecValue.VUnicodeString = S;
        C.RecValue.VType = Kind;
        C.RecValueStatus = sOk;
    }
};
struct TAnsiStringValue : TStringValue<Rtl::AnsiChar, bxAnsiString> {};
struct TUnicodeStringValue : TStringValue<Rtl::Char, bxUnicodeString> {};

// A value of any kind, kept with whatever status its provider answered.
struct TBoxedValueValue {
    using TStored = TResultCache;
    // Answers True even when the provider fails, because the failure status is itself what gets
    // stored. MapValue therefore raises no value conversion error for this kind, and
    // moNoValueConvertError has no effect on it.
    static bool Fetch(IValueProvider& P, TStored& S)
    {
        S.RecValueStatus = P.GetValue(S.RecValue);
        // After a failure the kind is reset, so that a later release or copy does not take
        // leftover contents for a value.
        if (!IsValueDelivered(S.RecValueStatus)) S.RecValue.VType = bxNoValue;
        return true;
    }
    static void Init(TStored& S) noexcept
    {
        S.RecValue.VType = bxNoValue;
        S.RecValueStatus = sNoValue;
    }
    static void Release(TStored& S) noexcept { ClearResultCache(S); }
    // A stored failure is delivered as a status without a value. FindValue still answers True
    // then, since the key was found, so its caller has to look at RecValueStatus as well.
    static void Deliver(const TStored& S, TResultCache& C)
    {
        if (IsValueDelivered(S.RecValueStatus)) CopyBoxedValue(C.RecValue, S.RecValue);
        C.RecValueStatus = S.RecValueStatus;
    }
};

// ---- the families ------------------------------------------------------------------------------

template <class Key, class Value>
struct TRecord {
    typename Key::TStored RecKey;
    typename Value::TStored RecValue;
};

namespace {

// A fetched value, released unless the table takes it.
template <class Value>
struct TFetchedValue {
    // Stored is initialised by the constructor but counts as held only once Owned is set, which
    // happens when Fetch succeeds.
    typename Value::TStored Stored;
    bool Owned = false;
    TFetchedValue() noexcept { Value::Init(Stored); }
    // Covers the paths on which MapValue does not store the value: the key exists and the new
    // value is discarded, or an exception passes through.
    ~TFetchedValue()
    {
        if (Owned) Value::Release(Stored);
    }
    TFetchedValue(const TFetchedValue&) = delete;
    TFetchedValue& operator=(const TFetchedValue&) = delete;
    bool Fetch(IValueProvider& P)
    {
        Owned = Value::Fetch(P, Stored);
        return Owned;
    }
    // Returns a bytewise copy and gives up ownership in the same step. The receiver must store it,
    // as the reference in it is no longer released here.
    typename Value::TStored Take() noexcept
    {
        Owned = false;
        return Stored;
    }
};

// Hands a stored value to the caller's cache, when there is one.
template <class Value>
void Deliver(PPResultCache PreviousValue, const typename Value::TStored& S)
{
    // Both the outer pointer and the cache it points to may be null; the caller then simply gets
    // no value.
    if (!PreviousValue || !*PreviousValue) return;
    TResultCache& c = **PreviousValue;
    // The old contents must go first, because the Deliver of each value kind overwrites the fields
    // without releasing them.
    ClearResultCache(c);
    Value::Deliver(S, c);
}

}  // namespace

template <class Key, class Value>
TTypedMapping<Key, Value>::TTypedMapping()
    : TAbstractBoxedValueMappingHashIndex({.RecDataRecordSize = sizeof(TRecord<Key, Value>)})
{
    static_assert(std::is_trivially_copyable_v<TRecord<Key, Value>>, "records move bytewise");
}

// Clear has to run here, while this class's FinalizeDataRecord can still be reached. Once the base
// destructor runs, an override in this class is out of reach, and the strings held by the records
// would not be released.
template <class Key, class Value>
TTypedMapping<Key, Value>::~TTypedMapping()
{
    Clear();
}

// Builds a record for a key that Find is adding. Parameter is the address that was passed to Find,
// so it must point to a Key::TParam. The value starts out empty and owns nothing, which lets
// MapValue assign over it without a release.
template <class Key, class Value>
void TTypedMapping<Key, Value>::InitializeData(void* DataRecord, const void* Parameter, uint32_t HashValue)
{
    auto* r = new (DataRecord) TRecord<Key, Value>;
    Value::Init(r->RecValue);
    Key::Init(r->RecKey, *static_cast<const typename Key::TParam*>(Parameter), HashValue);
}

template <class Key, class Value>
void TTypedMapping<Key, Value>::FinalizeDataRecord(void* DataRecord)
{
    auto* r = static_cast<TRecord<Key, Value>*>(DataRecord);
    Key::Release(r->RecKey);
    Value::Release(r->RecValue);
}

// With the matching options set, False stands for an unusable key as well as for a missing one,
// and the caller's cache is left as it was in both cases.
template <class Key, class Value>
bool TTypedMapping<Key, Value>::FindValue(IValueProvider& KeyVP, PPResultCache PreviousValue, TFindOptions RaiseFindErrorKinds)
{
    typename Key::TParam key{};
    if (Key::Acquire(KeyVP, key) != sOk) {
        if (RaiseFindErrorKinds.Contains(foNoKeyConvertError)) return false;
        RaiseKeyConvert();
    }
    void* data = nullptr;
    if (Find(&key, data, false)) {
        Deliver<Value>(PreviousValue, static_cast<TRecord<Key, Value>*>(data)->RecValue);
        return true;
    }
    if (RaiseFindErrorKinds.Contains(foNoErrorOnNotFound)) return false;
    RaiseKeyNotFound();
}

// Answers whether the key was already present, so a fresh insertion returns False. Example with
// moNoErrorOnExist: mapping key 5 to 1 returns False; mapping 5 to 2 then returns True, delivers 1
// and stores 2. With moDiscardOnExist added, the second call still delivers 1, but the table keeps
// 1.
template <class Key, class Value>
bool TTypedMapping<Key, Value>::MapValue(IValueProvider& KeyVP, IValueProvider& ValueVP, PPResultCache PreviousValue,
                                         TMappingOptions MappingOptions)
{
    typename Key::TParam key{};
    if (Key::Acquire(KeyVP, key) != sOk) {
        if (MappingOptions.Contains(moNoKeyConvertError)) return false;
        RaiseKeyConvert();
    }
    // The value is fetched before the table is touched. If Find ran first, a failed fetch would
    // leave the new key behind with an empty value.
    TFetchedValue<Value> value;
    if (!value.Fetch(ValueVP)) {
        if (MappingOptions.Contains(moNoValueConvertError)) return false;
        RaiseValueConvert();
    }
    void* data = nullptr;
    // Find adds the record when the key is missing and still answers False. The pointer in data
    // leads into an array that may move when it grows, so it must be used before another record is
    // added.
    if (!Find(&key, data, true)) {
        static_cast<TRecord<Key, Value>*>(data)->RecValue = value.Take();
        return false;
    }
    // Raised before the cache or the record is changed, so the old value stays in place and the
    // fetched one is released on the way out.
    if (!MappingOptions.Contains(moNoErrorOnExist)) RaiseKeyAlreadyExists();
    auto* r = static_cast<TRecord<Key, Value>*>(data);
    // Must come before the release below: delivery takes its own reference or copy while the
    // record still holds the old value.
    Deliver<Value>(PreviousValue, r->RecValue);
    if (!MappingOptions.Contains(moDiscardOnExist)) {
        Value::Release(r->RecValue);
        r->RecValue = value.Take();
    }
    return true;
}

// Parameter is the requested key and DataRecord a stored one. HashValue must be the requested
// key's hash from this same comparison, since string keys with a different stored hash are
// rejected without reading their text.
template <class Family, class Comparison>
bool TKeyComparison<Family, Comparison>::Compare(const void* Parameter, const void* DataRecord, uint32_t HashValue)
{
    using Key = typename Family::TKeyKind;
    const auto& stored = static_cast<const TRecord<Key, typename Family::TValueKind>*>(DataRecord)->RecKey;
    if constexpr (Key::KeepsHash)
        if (stored.Hash != HashValue) return false;
    return Comparison::Equal(Key::View(stored), Key::View(*static_cast<const typename Key::TParam*>(Parameter)));
}

// Must give the same number as DetermineKeyHashValue gave for this key, or the record would be
// looked for in the wrong slot. String keys return the number kept at insertion; integer keys are
// hashed again by the same function.
template <class Family, class Comparison>
uint32_t TKeyComparison<Family, Comparison>::DetermineHashValue(const void* DataRecord)
{
    using Key = typename Family::TKeyKind;
    const auto& stored = static_cast<const TRecord<Key, typename Family::TValueKind>*>(DataRecord)->RecKey;
    if constexpr (Key::KeepsHash)
        return stored.Hash;
    else
        return Comparison::Hash(Key::View(stored));
}

template <class Family, class Comparison>
uint32_t TKeyComparison<Family, Comparison>::DetermineKeyHashValue(const void* Parameter)
{
    using Key = typename Family::TKeyKind;
    return Comparison::Hash(Key::View(*static_cast<const typename Key::TParam*>(Parameter)));
}

// The member definitions stand in this source file, so other units can link only to the pairs
// instantiated here. A new combination of key and value kind needs its own line.
template class TTypedMapping<TInt64Key, TInt64Value>;
template class TTypedMapping<TInt64Key, TObjectValue>;
template class TTypedMapping<TAnsiStringKey, TAnsiStringValue>;
template class TTypedMapping<TAnsiStringKey, TInt64Value>;
template class TTypedMapping<TAnsiStringKey, TBoxedValueValue>;
template class TTypedMapping<TUnicodeStringKey, TUnicodeStringValue>;
template class TTypedMapping<TUnicodeStringKey, TInt64Value>;
template class TTypedMapping<TUnicodeStringKey, TObjectValue>;
template class TTypedMapping<TUnicodeStringKey, TBoxedValueValue>;

// The same holds for each pairing of a family with a comparison. The string families appear twice,
// once exact and once ignoring case; the integer families need one comparison.
template class TKeyComparison<TInt64Family, TInt64Comparison>;
template class TKeyComparison<TInt64ObjectFamily, TInt64Comparison>;
template class TKeyComparison<TMappingStringToString, TAnsiExactComparison>;
template class TKeyComparison<TMappingStringToString, TAnsiTextComparison>;
template class TKeyComparison<TMappingStringToInt64, TAnsiExactComparison>;
template class TKeyComparison<TMappingStringToInt64, TAnsiTextComparison>;
template class TKeyComparison<TMappingStringToBoxedValue, TAnsiExactComparison>;
template class TKeyComparison<TMappingStringToBoxedValue, TAnsiTextComparison>;
template class TKeyComparison<TMappingUnicodeStringToInt64, TUnicodeExactComparison>;
template class TKeyComparison<TMappingUnicodeStringToInt64, TUnicodeTextComparison>;
template class TKeyComparison<TMappingUnicodeStringToUnicodeString, TUnicodeExactCSComparison>;
template class TKeyComparison<TMappingUnicodeStringToUnicodeString, TUnicodeTextComparison>;
template class TKeyComparison<TMappingUnicodeStringToBoxedValue, TUnicodeExactComparison>;
template class TKeyComparison<TMappingUnicodeStringToBoxedValue, TUnicodeTextComparison>;
template class TKeyComparison<TMappingUnicodeStringToObject, TUnicodeExactCSComparison>;
template class TKeyComparison<TMappingUnicodeStringToObject, TUnicodeTextComparison>;

}  // namespace VarRecIndexes

// ---- TMappingBoxedValueToBoxedValue -------------------------------------------------------------

TMappingBoxedValueToBoxedValue::TMappingBoxedValueToBoxedValue()
    : TAbstractBoxedValueMappingHashIndex({.RecDataRecordSize = 64})
{
}

// The message joins the class name, a dot and the operation, so it ends in ".MapValue" when
// MapValue was called.
void TMappingBoxedValueToBoxedValue::RaiseNotImplemented(std::u16string_view Operation) const
{
    Rtl::Raise<EVarRecIndexesNotImplemented>(Rtl::Format(SNotImplemented, {ClassName() + u"." + Rtl::UnicodeString(Operation)}));
}

// Raises without asking the provider for a key. The options are not consulted either, so
// foNoErrorOnNotFound and foNoKeyConvertError do not turn this into a False result.
bool TMappingBoxedValueToBoxedValue::FindValue(IValueProvider&, PPResultCache, TFindOptions)
{
    RaiseNotImplemented(u"FindValue");
}

bool TMappingBoxedValueToBoxedValue::MapValue(IValueProvider&, IValueProvider&, PPResultCache, TMappingOptions)
{
    RaiseNotImplemented(u"MapValue");
}

bool TMappingBoxedValueToBoxedValue::Compare(const void*, const void*, uint32_t) { RaiseNotImplemented(u"Compare"); }

uint32_t TMappingBoxedValueToBoxedValue::DetermineHashValue(const void*) { RaiseNotImplemented(u"DetermineHashValue"); }

uint32_t TMappingBoxedValueToBoxedValue::DetermineKeyHashValue(const void*)
{
    RaiseNotImplemented(u"DetermineKeyHashValue");
}

void TMappingBoxedValueToBoxedValue::InitializeData(void*, const void*, uint32_t) { RaiseNotImplemented(u"InitializeData"); }

}  // namespace Utils
