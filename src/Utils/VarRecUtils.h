// The value model of the expression language: the 24-byte tagged value
// TBoxedValue with its nineteen kinds, the status TProviderResult that every
// typed value request answers, the cache of a value with its status (the
// storage of script variables), ordinal values for selections, the counted
// variant holder, parameter rows of function bindings and the two interfaces
// through which compiled expressions (IValueProvider) and executable steps
// (IProcessItem) are reached. A boxed value has no managed members: strings,
// interfaces, variant holders and arrays are raw counted handles that only
// ClearBoxedValue releases and only CopyBoxedValue duplicates.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Com/OleVariant.h"
#include "Rtl/Currency.h"
#include "Rtl/Guid.h"
#include "Rtl/Interfaces.h"
#include "Rtl/Object.h"
#include "Rtl/Sets.h"
#include "Rtl/Types.h"

namespace Utils {

// Ordinals are fixed: the operator tables are indexed by them.
enum class TBoxedValueKind : uint8_t {
    bxNoValue, bxBoolean, bxPointer, bxUInt32, bxUInt64, bxInt32, bxInt64, bxCurrency, bxExtended,
    bxAnsiChar, bxWideChar, bxAnsiString, bxUnicodeString, bxVariant, bxObject, bxClass,
    bxInterface, bxArray, bxGUID
};
using enum TBoxedValueKind;
inline constexpr int BoxedValueKindCount = 19;

enum class TProviderResult : uint8_t {
    sNoValue,                   // nothing to deliver
    sOk,                        // delivered
    sStringConversionDataLoss,  // delivered, a string conversion replaced characters
    eprOverFlow,
    eprConvertError,
    eInvalidParameter,
    eInvalidOperand,
    eInvalidOperation
};
using enum TProviderResult;

// Rank of each status, in ordinal order: the higher one wins when two combine.
inline constexpr uint8_t ProviderResultSeverity[8] = {2, 0, 1, 3, 3, 3, 3, 3};

// The more severe of the two; on a tie the second.
constexpr TProviderResult WorseProviderResult(TProviderResult First, TProviderResult Second) noexcept
{
    return ProviderResultSeverity[static_cast<uint8_t>(First)] > ProviderResultSeverity[static_cast<uint8_t>(Second)]
               ? First : Second;
}

// Whether a request with this status handed over a value (now owned by the caller).
constexpr bool IsValueDelivered(TProviderResult r) noexcept { return r == sOk || r == sStringConversionDataLoss; }

// A set of statuses (the identifier registry keeps the ones a variable may hold).
using TProviderResults = Rtl::TSet<TProviderResult, 8>;

// A reference-counted string block: the handle a boxed value (and a packed
// record slot) holds for an AnsiString or UnicodeString. nullptr is the empty
// string, so empty strings never allocate. The text of a shared block is
// never changed.
template <class CharT>
struct TStrRec {
    // 8-bit text keeps its code page in the block.
    using string_type = std::conditional_t<std::is_same_v<CharT, Rtl::AnsiChar>, Rtl::AnsiString, std::basic_string<CharT>>;
    std::atomic<int32_t> RefCount;
    string_type Value;

    static TStrRec* Create(std::basic_string_view<CharT> s)
    {
        return s.empty() ? nullptr : new TStrRec{{1}, string_type(s)};
    }
    static TStrRec* Create(const string_type& s)
    {
        return s.empty() ? nullptr : new TStrRec{{1}, s};
    }
    static TStrRec* Create(string_type&& s)
    {
        return s.empty() ? nullptr : new TStrRec{{1}, std::move(s)};
    }
    static void AddRef(TStrRec* p) noexcept
    {
        if (p) p->RefCount.fetch_add(1, std::memory_order_relaxed);
    }
    static void Release(TStrRec* p) noexcept
    {
        // A sole owner needs no atomic decrement: nobody else can add a reference.
        if (p && (p->RefCount.load(std::memory_order_acquire) == 1 ||
                  p->RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1))
            delete p;
    }
    static const string_type& Get(const TStrRec* p) noexcept { return p ? p->Value : Empty; }
    // The text, moved out when p is the only reference; the reference is released.
    static string_type Take(TStrRec* p)
    {
        if (!p) return {};
        if (p->RefCount.load(std::memory_order_acquire) == 1) {
            string_type s = std::move(p->Value);
            delete p;
            return s;
        }
        string_type s = p->Value;
        Release(p);
        return s;
    }

    static inline const string_type Empty{};
};
using TUnicodeStrRec = TStrRec<Rtl::Char>;
using TAnsiStrRec = TStrRec<Rtl::AnsiChar>;

// One reference to a counted text block, given back when the handle goes:
// what the shared text request delivers, so that a text a variable or a
// constant holds is read without copying a character. An ANSI text is held
// in its own block as it is: size measures it in UTF-16 code units without
// converting it, and the first Str (Detach, Take) converts it. Empty holds
// nothing.
class TSharedUnicodeString {
public:
    TSharedUnicodeString() noexcept = default;
    explicit TSharedUnicodeString(Rtl::UnicodeString&& s) : FRec(TUnicodeStrRec::Create(std::move(s))) {}
    TSharedUnicodeString(const TSharedUnicodeString&) = delete;
    TSharedUnicodeString& operator=(const TSharedUnicodeString&) = delete;
    TSharedUnicodeString(TSharedUnicodeString&& o) noexcept
        : FRec(std::exchange(o.FRec, nullptr)), FAnsi(std::exchange(o.FAnsi, nullptr)), FAnsiLength(o.FAnsiLength)
    {
    }
    TSharedUnicodeString& operator=(TSharedUnicodeString&& o) noexcept
    {
        std::swap(FRec, o.FRec);
        std::swap(FAnsi, o.FAnsi);
        std::swap(FAnsiLength, o.FAnsiLength);
        return *this;
    }
    ~TSharedUnicodeString()
    {
        TUnicodeStrRec::Release(FRec);
        TAnsiStrRec::Release(FAnsi);
    }

    // Holds Rec with a reference of its own.
    void Share(TUnicodeStrRec* Rec) noexcept
    {
        TUnicodeStrRec::AddRef(Rec);
        Adopt(Rec);
    }
    // Holds Rec, taking over its reference.
    void Adopt(TUnicodeStrRec* Rec) noexcept
    {
        TAnsiStrRec::Release(std::exchange(FAnsi, nullptr));
        TUnicodeStrRec::Release(std::exchange(FRec, Rec));
    }
    // The same for an ANSI text's block, kept in its ANSI form.
    void ShareAnsi(TAnsiStrRec* Rec) noexcept
    {
        TAnsiStrRec::AddRef(Rec);
        AdoptAnsi(Rec);
    }
    void AdoptAnsi(TAnsiStrRec* Rec) noexcept;
    // Hands the reference over; the handle is empty then.
    TUnicodeStrRec* Detach()
    {
        Str();
        return std::exchange(FRec, nullptr);
    }
    const Rtl::UnicodeString& Str() const
    {
        if (FAnsi) [[unlikely]] Convert();
        return TUnicodeStrRec::Get(FRec);
    }
    size_t size() const noexcept { return FAnsi ? FAnsiLength : TUnicodeStrRec::Get(FRec).size(); }
    // Whether an ANSI text is held in its ANSI form, and that text (empty
    // where none is).
    bool HoldsAnsi() const noexcept { return FAnsi != nullptr; }
    const Rtl::AnsiString& AnsiStr() const noexcept { return TAnsiStrRec::Get(FAnsi); }
    // Whether Take gives the text without copying it: no other value holds
    // it, or it is an ANSI text, which Take converts into a text of its own.
    bool Unique() const noexcept { return FAnsi || !FRec || FRec->RefCount.load(std::memory_order_acquire) == 1; }
    // The text, moved out when no other value holds it; the handle is empty then.
    Rtl::UnicodeString Take()
    {
        Str();
        return TUnicodeStrRec::Take(std::exchange(FRec, nullptr));
    }
    // The ANSI text held, moved out when no other value holds it, else
    // copied; the handle is empty then.
    Rtl::AnsiString TakeAnsi() { return TAnsiStrRec::Take(std::exchange(FAnsi, nullptr)); }

private:
    // The ANSI text replaced by its UTF-16 form.
    void Convert() const;

    mutable TUnicodeStrRec* FRec = nullptr;
    mutable TAnsiStrRec* FAnsi = nullptr;   // an ANSI text, until it is read in UTF-16
    size_t FAnsiLength = 0;                 // its length in UTF-16 code units
};

struct TTypedPointer {
    void* Pointer;
    const void* TypeInfo;   // describes what Pointer points to; not owned
};

// An object value: the address and the serial number it had when stored, so
// that a later use can tell a freed object (or a new one at the same address).
struct TBoxedObject {
    Rtl::TObject* Instance;
    uint64_t Serial;
};

class TVariantWrapper;
struct TBoxedValueArrayRec;

struct TBoxedValue {
    union {
        bool VBoolean;
        TTypedPointer VPointer;
        uint32_t VUInt32;
        uint64_t VUInt64;
        int32_t VInt32;
        int64_t VInt64;
        Rtl::Currency VCurrency;
        double VExtended;
        Rtl::AnsiChar VAnsiChar;
        Rtl::Char VWideChar;
        TAnsiStrRec* VAnsiString;            // one reference
        TUnicodeStrRec* VUnicodeString;      // one reference
        TVariantWrapper* VVariant;           // one reference
        TBoxedObject VObject;                // not owned
        Rtl::TClass VClass;
        Rtl::IInterface* VInterface;         // one reference, may be nil
        TBoxedValueArrayRec* VArray;         // one reference; nil is the empty array
        Rtl::TGUID VGUID;
        uint8_t _Reserved1[16];
    };
    TBoxedValueKind VType;

    // Only the kind is set: the payload of a bxNoValue value carries no meaning.
    TBoxedValue() noexcept : VType(bxNoValue) {}
};
static_assert(sizeof(TBoxedValue) == 24);
static_assert(std::is_trivially_copyable_v<TBoxedValue>);

// Storage of a counted array of boxed values: header, then Length elements.
// The storage owns its elements: the last release clears them.
struct TBoxedValueArrayRec {
    std::atomic<int32_t> RefCount;
    size_t Length;

    TBoxedValue* Items() noexcept { return reinterpret_cast<TBoxedValue*>(this + 1); }
    const TBoxedValue* Items() const noexcept { return reinterpret_cast<const TBoxedValue*>(this + 1); }

    // A block with count 1 and Length elements of kind bxNoValue.
    static TBoxedValueArrayRec* Create(size_t length);
    static void AddRef(TBoxedValueArrayRec* p) noexcept
    {
        if (p) p->RefCount.fetch_add(1, std::memory_order_relaxed);
    }
    static void Release(TBoxedValueArrayRec* p) noexcept;
};
static_assert(sizeof(TBoxedValueArrayRec) % alignof(TBoxedValue) == 0);

// Counted reference to array storage, with the sharing semantics of a
// dynamic array: copies share the elements.
class TBoxedValueArray {
public:
    TBoxedValueArray() noexcept = default;
    explicit TBoxedValueArray(size_t length) : FRec(length ? TBoxedValueArrayRec::Create(length) : nullptr) {}
    TBoxedValueArray(const TBoxedValueArray& o) noexcept : FRec(o.FRec) { TBoxedValueArrayRec::AddRef(FRec); }
    TBoxedValueArray(TBoxedValueArray&& o) noexcept : FRec(std::exchange(o.FRec, nullptr)) {}
    ~TBoxedValueArray() { TBoxedValueArrayRec::Release(FRec); }
    TBoxedValueArray& operator=(TBoxedValueArray o) noexcept
    {
        std::swap(FRec, o.FRec);
        return *this;
    }

    size_t Length() const noexcept { return FRec ? FRec->Length : 0; }
    TBoxedValue& operator[](size_t i) noexcept { return FRec->Items()[i]; }
    const TBoxedValue& operator[](size_t i) const noexcept { return FRec->Items()[i]; }
    TBoxedValue* begin() noexcept { return FRec ? FRec->Items() : nullptr; }
    TBoxedValue* end() noexcept { return FRec ? FRec->Items() + FRec->Length : nullptr; }
    const TBoxedValue* begin() const noexcept { return FRec ? FRec->Items() : nullptr; }
    const TBoxedValue* end() const noexcept { return FRec ? FRec->Items() + FRec->Length : nullptr; }

    // Resizes to a storage of our own: kept elements stay, dropped ones are
    // cleared, new ones are bxNoValue. Shared storage is left as it was and
    // its elements are copied.
    void SetLength(size_t length);

    static TBoxedValueArray Adopt(TBoxedValueArrayRec* rec) noexcept
    {
        TBoxedValueArray a;
        a.FRec = rec;
        return a;
    }
    TBoxedValueArrayRec* Detach() noexcept { return std::exchange(FRec, nullptr); }
    TBoxedValueArrayRec* Rec() const noexcept { return FRec; }

private:
    TBoxedValueArrayRec* FRec = nullptr;
};

// ---- releasing and copying -------------------------------------------------

namespace detail {
constexpr uint32_t OwningKinds = (1u << static_cast<uint8_t>(bxAnsiString)) | (1u << static_cast<uint8_t>(bxUnicodeString)) |
                                 (1u << static_cast<uint8_t>(bxVariant)) | (1u << static_cast<uint8_t>(bxInterface)) |
                                 (1u << static_cast<uint8_t>(bxArray));
constexpr bool KindOwns(TBoxedValueKind k) noexcept
{
    return static_cast<uint8_t>(k) < 32 && ((OwningKinds >> static_cast<uint8_t>(k)) & 1u) != 0;
}
void ReleasePayload(TBoxedValue& Value) noexcept;
void CopyOwnedPayload(TBoxedValue& Dest, const TBoxedValue& Source);
}  // namespace detail

// Releases what the value owns; the kind becomes bxNoValue.
inline void ClearBoxedValue(TBoxedValue& Value) noexcept
{
    if (detail::KindOwns(Value.VType)) detail::ReleasePayload(Value);
    Value.VType = bxNoValue;
}

// Fills Dest, taken as uninitialised, with a copy of Source: counted handles
// are shared, arrays are copied deeply.
inline void CopyBoxedValue(TBoxedValue& Dest, const TBoxedValue& Source)
{
    if (detail::KindOwns(Source.VType))
        detail::CopyOwnedPayload(Dest, Source);
    else
        Dest = Source;
}

// Clears the value on scope exit. Starts as bxNoValue, so it can be handed
// to a request whose status is not checked before the guard ends.
class TBoxedValueGuard {
public:
    TBoxedValueGuard() noexcept = default;
    TBoxedValueGuard(const TBoxedValueGuard&) = delete;
    TBoxedValueGuard& operator=(const TBoxedValueGuard&) = delete;
    ~TBoxedValueGuard() { ClearBoxedValue(Value); }

    // Hands the value over to the caller, leaving bxNoValue behind.
    TBoxedValue Release() noexcept
    {
        TBoxedValue v = Value;
        Value.VType = bxNoValue;
        return v;
    }

    TBoxedValue Value;
};

// ---- filling and reading -----------------------------------------------------
// The setters take Value as uninitialised storage: nothing in it is released.

inline void SetBoolean(TBoxedValue& v, bool x) noexcept { v.VBoolean = x; v.VType = bxBoolean; }
inline void SetPointer(TBoxedValue& v, TTypedPointer x) noexcept { v.VPointer = x; v.VType = bxPointer; }
inline void SetUInt32(TBoxedValue& v, uint32_t x) noexcept { v.VUInt32 = x; v.VType = bxUInt32; }
inline void SetUInt64(TBoxedValue& v, uint64_t x) noexcept { v.VUInt64 = x; v.VType = bxUInt64; }
inline void SetInt32(TBoxedValue& v, int32_t x) noexcept { v.VInt32 = x; v.VType = bxInt32; }
inline void SetInt64(TBoxedValue& v, int64_t x) noexcept { v.VInt64 = x; v.VType = bxInt64; }
inline void SetCurrency(TBoxedValue& v, Rtl::Currency x) noexcept { v.VCurrency = x; v.VType = bxCurrency; }
inline void SetExtended(TBoxedValue& v, double x) noexcept { v.VExtended = x; v.VType = bxExtended; }
inline void SetAnsiChar(TBoxedValue& v, Rtl::AnsiChar x) noexcept { v.VAnsiChar = x; v.VType = bxAnsiChar; }
inline void SetWideChar(TBoxedValue& v, Rtl::Char x) noexcept { v.VWideChar = x; v.VType = bxWideChar; }
inline void SetClass(TBoxedValue& v, Rtl::TClass x) noexcept { v.VClass = x; v.VType = bxClass; }
inline void SetGUID(TBoxedValue& v, const Rtl::TGUID& x) noexcept { v.VGUID = x; v.VType = bxGUID; }

inline void SetUnicodeString(TBoxedValue& v, Rtl::UnicodeStringView s) { v.VUnicodeString = TUnicodeStrRec::Create(s); v.VType = bxUnicodeString; }
inline void SetUnicodeString(TBoxedValue& v, const Rtl::Char* s) { SetUnicodeString(v, Rtl::UnicodeStringView(s)); }
inline void SetUnicodeString(TBoxedValue& v, Rtl::UnicodeString&& s) { v.VUnicodeString = TUnicodeStrRec::Create(std::move(s)); v.VType = bxUnicodeString; }
// Bytes given as a view or a std::string are code page 1252; an AnsiString keeps its own.
inline void SetAnsiString(TBoxedValue& v, std::string_view s) { v.VAnsiString = TAnsiStrRec::Create(s); v.VType = bxAnsiString; }
inline void SetAnsiString(TBoxedValue& v, const Rtl::AnsiChar* s) { SetAnsiString(v, std::string_view(s)); }
inline void SetAnsiString(TBoxedValue& v, const std::string& s) { SetAnsiString(v, std::string_view(s)); }
inline void SetAnsiString(TBoxedValue& v, const Rtl::AnsiString& s) { v.VAnsiString = TAnsiStrRec::Create(s); v.VType = bxAnsiString; }
inline void SetAnsiString(TBoxedValue& v, Rtl::AnsiString&& s) { v.VAnsiString = TAnsiStrRec::Create(std::move(s)); v.VType = bxAnsiString; }

// The text of a bxUnicodeString / bxAnsiString value.
inline const Rtl::UnicodeString& BoxedUnicodeString(const TBoxedValue& v) noexcept { return TUnicodeStrRec::Get(v.VUnicodeString); }
inline const Rtl::AnsiString& BoxedAnsiString(const TBoxedValue& v) noexcept { return TAnsiStrRec::Get(v.VAnsiString); }
// Moves the text out of a string value (copying only when shared); the value becomes bxNoValue.
inline Rtl::UnicodeString TakeUnicodeString(TBoxedValue& v)
{
    Rtl::UnicodeString s = TUnicodeStrRec::Take(v.VUnicodeString);
    v.VType = bxNoValue;
    return s;
}
inline Rtl::AnsiString TakeAnsiString(TBoxedValue& v)
{
    Rtl::AnsiString s = TAnsiStrRec::Take(v.VAnsiString);
    v.VType = bxNoValue;
    return s;
}

// Stores the interface with a reference of its own.
inline void SetInterface(TBoxedValue& v, Rtl::IInterface* intf) noexcept
{
    if (intf) intf->_AddRef();
    v.VInterface = intf;
    v.VType = bxInterface;
}
// Stores the interface, taking over the reference.
inline void SetInterface(TBoxedValue& v, Rtl::IPtr<Rtl::IInterface> intf) noexcept
{
    v.VInterface = intf.Detach();
    v.VType = bxInterface;
}

// Stores the object with its serial number; nil is a valid object value.
inline void SetObject(TBoxedValue& v, Rtl::TObject* obj) noexcept
{
    v.VObject = {obj, obj ? obj->Serial() : 0};
    v.VType = bxObject;
}
// Stores the object with its serial while it lives; a freed object keeps its
// address with serial 0, so that every later use reads it as freed.
inline void SetLiveObject(TBoxedValue& v, Rtl::TObject* obj) noexcept
{
    if (obj && !Rtl::TObject::IsAlive(obj)) {
        v.VObject = {obj, 0};
        v.VType = bxObject;
    } else {
        SetObject(v, obj);
    }
}
// Whether the object of a bxObject value still lives (the same object, not
// one that took its address later). False for nil.
inline bool BoxedObjectIsAlive(const TBoxedValue& v) noexcept
{
    return v.VObject.Instance && Rtl::TObject::IsAlive(v.VObject.Instance, v.VObject.Serial);
}

// Stores the array, taking over the reference.
inline void SetArray(TBoxedValue& v, TBoxedValueArray a) noexcept
{
    v.VArray = a.Detach();
    v.VType = bxArray;
}
// The elements of a bxArray value, shared.
inline TBoxedValueArray BoxedArray(const TBoxedValue& v) noexcept
{
    TBoxedValueArrayRec::AddRef(v.VArray);
    return TBoxedValueArray::Adopt(v.VArray);
}

// Stores the holder with a reference of its own.
void SetVariant(TBoxedValue& v, TVariantWrapper* holder) noexcept;

// ---- result cache -------------------------------------------------------------

// A value with its status: the storage of every script variable. RecValue is
// owned and meaningful only while the status delivers a value.
struct TResultCache {
    TBoxedValue RecValue;
    TProviderResult RecValueStatus = sNoValue;
};
using PResultCache = TResultCache*;
using PPResultCache = PResultCache*;
using TPResultCacheArray = std::vector<PResultCache>;

inline void ClearResultCache(TResultCache& Cache) noexcept
{
    if (IsValueDelivered(Cache.RecValueStatus)) ClearBoxedValue(Cache.RecValue);
    Cache.RecValueStatus = sNoValue;
}

// ---- ordinal values -----------------------------------------------------------

enum class TIntType : uint8_t { itUInt32, itUInt64, itInt32, itInt64 };
using enum TIntType;

struct TOptimizedOrdinalValue {
    TIntType IntType;
    union {
        uint32_t VUInt32;
        uint64_t VUInt64;
        int32_t VInt32;
        int64_t VInt64;
    };

    static constexpr TOptimizedOrdinalValue FromUInt32(uint32_t v) noexcept { TOptimizedOrdinalValue r{itUInt32, {}}; r.VUInt32 = v; return r; }
    static constexpr TOptimizedOrdinalValue FromUInt64(uint64_t v) noexcept { TOptimizedOrdinalValue r{itUInt64, {}}; r.VUInt64 = v; return r; }
    static constexpr TOptimizedOrdinalValue FromInt32(int32_t v) noexcept { TOptimizedOrdinalValue r{itInt32, {}}; r.VInt32 = v; return r; }
    static constexpr TOptimizedOrdinalValue FromInt64(int64_t v) noexcept { TOptimizedOrdinalValue r{itInt64, {}}; r.VInt64 = v; return r; }
};

// 0 when A is smaller, 1 when equal, 2 when A is greater, by mathematical value.
uint8_t CompareOrdinalValues(const TOptimizedOrdinalValue& A, const TOptimizedOrdinalValue& B) noexcept;
// True with Result set when the value fits a signed 32-bit integer.
bool OrdinalValueToInt32(const TOptimizedOrdinalValue& Value, int32_t& Result) noexcept;

// ---- kind names ------------------------------------------------------------------

// "bxInt32" and kin; an unknown byte gives "type(n)" with n read as a signed byte.
Rtl::UnicodeString BoxedValueTypeToIdent(TBoxedValueKind Kind);
// "Int32" and kin; an unknown byte gives "type(n)" likewise.
Rtl::UnicodeString BoxedValueTypeToName(TBoxedValueKind Kind);

// ---- variant holder -------------------------------------------------------------

// The counted holder of a variant inside a boxed value. It starts at count 0;
// whoever stores it first takes the first reference.
class TVariantWrapper : public Rtl::TInterfacedObject {
    RTL_CLASS(TVariantWrapper, Rtl::TInterfacedObject)
public:
    explicit TVariantWrapper(const Com::OleVariant& Value) : FValue(Value) {}

    const Com::OleVariant& Value() const noexcept { return FValue; }

    // Both answer the new count; the release that reaches 0 destroys the holder.
    int32_t AddRef() noexcept { return _AddRef(); }
    int32_t ReleaseRef() noexcept { return _Release(); }

private:
    Com::OleVariant FValue;
};

inline void SetVariant(TBoxedValue& v, TVariantWrapper* holder) noexcept
{
    if (holder) holder->AddRef();
    v.VVariant = holder;
    v.VType = bxVariant;
}

// ---- parameter rows ---------------------------------------------------------------

enum class TParameterKind : uint8_t {
    pikSelf, pikInput, pikOutput, pikInputOutput, pikInputOpen, pikOutputOpen, pikInputOutputOpen,
    pikTerminateIndication
};
using enum TParameterKind;

enum class TParameterMandatoryKind : uint8_t { pmRequired, pmOptional };
using enum TParameterMandatoryKind;

// One row of a binding's static parameter table.
struct TParameterInfo {
    Rtl::UnicodeStringView RecName;       // "Self" for the instance of a method
    TBoxedValueKind RecTypeKind;
    Rtl::UnicodeStringView RecTypeName;   // expected class or type; empty where the kind says enough
    TParameterKind RecParameterKind;
    TParameterMandatoryKind RecMandatoryKind;
};

// A binding's static rows.
using TParametersInfo = std::span<const TParameterInfo>;
using PParametersInfo = std::span<const TParameterInfo>;

// Rows built at run time. Names made here (such as "Items[2]") are kept by
// the array, and copies share them, so the rows' views stay valid.
class TParametersInfoArray {
public:
    void Add(const TParameterInfo& Row) { FRows.push_back(Row); }
    void Add(const TParameterInfo& Row, Rtl::UnicodeString Name)
    {
        auto owned = std::make_shared<const Rtl::UnicodeString>(std::move(Name));
        TParameterInfo r = Row;
        r.RecName = *owned;
        FRows.push_back(r);
        FNames.push_back(std::move(owned));
    }
    size_t size() const noexcept { return FRows.size(); }
    bool empty() const noexcept { return FRows.empty(); }
    const TParameterInfo& operator[](size_t i) const noexcept { return FRows[i]; }
    auto begin() const noexcept { return FRows.begin(); }
    auto end() const noexcept { return FRows.end(); }
    TParametersInfo Rows() const noexcept { return FRows; }

private:
    std::vector<TParameterInfo> FRows;
    std::vector<std::shared_ptr<const Rtl::UnicodeString>> FNames;
};

// ---- interfaces --------------------------------------------------------------------

// A compiled expression node. Every request answers a status and touches its
// argument only when the status delivers a value; a delivered boxed value (or
// string, or interface) then belongs to the caller.
struct IValueProvider : Rtl::IInterface {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{F856F344-09A1-440B-9ABF-8860358AD9CD}");
    virtual TProviderResult GetValue(TBoxedValue& Value) = 0;   // Value taken as uninitialised
    virtual TProviderResult GetValue(TTypedPointer& Value) = 0;
    virtual TProviderResult GetValue(bool& Value) = 0;
    virtual TProviderResult GetValue(uint32_t& Value) = 0;
    virtual TProviderResult GetValue(uint64_t& Value) = 0;
    virtual TProviderResult GetValue(int32_t& Value) = 0;
    virtual TProviderResult GetValue(int64_t& Value) = 0;
    virtual TProviderResult GetValue(Rtl::Currency& Value) = 0;
    virtual TProviderResult GetValue(double& Value) = 0;
    virtual TProviderResult GetValue(Rtl::AnsiChar& Value) = 0;
    virtual TProviderResult GetValue(Rtl::Char& Value) = 0;
    virtual TProviderResult GetValue(Rtl::AnsiString& Value) = 0;
    virtual TProviderResult GetValue(Rtl::UnicodeString& Value) = 0;
    // The text the string request answers, shared with the value that holds
    // it where one does (a variable, a constant): no character is copied.
    virtual TProviderResult GetValue(TSharedUnicodeString& Value) = 0;
    virtual TProviderResult GetValue(Rtl::TClass& Value) = 0;
    // With AllowInstanceClass an object value answers its class.
    virtual TProviderResult GetValue(Rtl::TClass& Value, bool AllowInstanceClass) = 0;
    virtual TProviderResult GetValue(Rtl::TObject*& Value) = 0;
    virtual TProviderResult GetValue(Rtl::IPtr<Rtl::IInterface>& Value) = 0;
    virtual bool QueryFalse() = 0;   // answers False everywhere
    virtual bool IsConstant() = 0;
    virtual TBoxedValueKind GetVType() = 0;

protected:
    ~IValueProvider() = default;
};

// An executable step of a loaded script.
struct IProcessItem : Rtl::IInterface {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{DF7CDC41-253F-42E5-8D1E-78BFCB931411}");
    virtual void Execute() = 0;

protected:
    ~IProcessItem() = default;
};

// A value provider whose life its owner manages (not counted). The typed
// requests answer eInvalidOperation until a descendant serves them; the
// descendant supplies the boxed request, the class request with
// AllowInstanceClass, the object request, IsConstant and GetVType. A
// descendant that overrides some GetValue overloads brings the others in
// with `using TBaseValueProviderTemplate::GetValue;`.
class TBaseValueProviderTemplate : public Rtl::TNoRefCountObject, public IValueProvider {
    RTL_CLASS(TBaseValueProviderTemplate, Rtl::TNoRefCountObject)
    RTL_INTERFACES(Rtl::TNoRefCountObject, IValueProvider)
public:
    using IValueProvider::GetValue;
    TProviderResult GetValue(TTypedPointer& Value) override;
    TProviderResult GetValue(bool& Value) override;
    TProviderResult GetValue(uint32_t& Value) override;
    TProviderResult GetValue(uint64_t& Value) override;
    TProviderResult GetValue(int32_t& Value) override;
    TProviderResult GetValue(int64_t& Value) override;
    TProviderResult GetValue(Rtl::Currency& Value) override;
    TProviderResult GetValue(double& Value) override;
    TProviderResult GetValue(Rtl::AnsiChar& Value) override;
    TProviderResult GetValue(Rtl::Char& Value) override;
    TProviderResult GetValue(Rtl::AnsiString& Value) override;
    TProviderResult GetValue(Rtl::UnicodeString& Value) override;
    // Through the string request.
    TProviderResult GetValue(TSharedUnicodeString& Value) override;
    TProviderResult GetValue(Rtl::TClass& Value) override;
    TProviderResult GetValue(Rtl::IPtr<Rtl::IInterface>& Value) override;
    bool QueryFalse() override { return false; }
};

}  // namespace Utils
