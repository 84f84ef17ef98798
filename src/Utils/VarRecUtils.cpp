// Releasing and copying the owned payloads of boxed values, array storage,
// ordinal comparisons and the names of value kinds.
#include "Utils/VarRecUtils.h"

#include <algorithm>
#include <new>

#include "Rtl/Format.h"
#include "Rtl/Strings.h"

namespace Utils {

// ---- array storage ----------------------------------------------------------------

TBoxedValueArrayRec* TBoxedValueArrayRec::Create(size_t length)
{
    // Header and elements share one allocation, which is why Items can find the first element
    // directly behind the header.
    void* mem = ::operator new(sizeof(TBoxedValueArrayRec) + length * sizeof(TBoxedValue));
    auto* rec = new (mem) TBoxedValueArrayRec{{1}, length};
    TBoxedValue* items = rec->Items();
    // Each element becomes bxNoValue at once, so a block that is only partly filled can already be
    // released. The error paths of SetLength and CopyOwnedPayload depend on this.
    for (size_t i = 0; i < length; ++i) new (items + i) TBoxedValue();
    return rec;
}

void TBoxedValueArrayRec::Release(TBoxedValueArrayRec* p) noexcept
{
    if (!p) return;
    // A count of 1 means no other holder, so the decrement is skipped. With a count of 2 the
    // decrement answers 2 and the block stays; if another holder lets go between the load and the
    // decrement, it answers 1 and this call frees the block.
    if (p->RefCount.load(std::memory_order_acquire) != 1 && p->RefCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    TBoxedValue* items = p->Items();
    // An element that is itself an array comes back to this method through ClearBoxedValue, so
    // nested arrays are released level by level.
    for (size_t i = 0; i < p->Length; ++i) ClearBoxedValue(items[i]);
    // The block was built with placement new in raw memory, so the destructor call and the freeing
    // are separate steps.
    p->~TBoxedValueArrayRec();
    ::operator delete(p);
}

void TBoxedValueArray::SetLength(size_t length)
{
    const size_t old = Length();
    const bool own = FRec && FRec->RefCount.load(std::memory_order_acquire) == 1;
    // Shared storage goes on even when the length stays the same, because the caller must end up
    // with a block that no one else sees.
    if (length == old && (own || !FRec)) return;
    // Allocating before anything is changed leaves the array as it was if memory runs out. For
    // length 0 rec is nullptr, and keep is then 0, so neither loop touches it.
    TBoxedValueArrayRec* rec = length ? TBoxedValueArrayRec::Create(length) : nullptr;
    const size_t keep = std::min(old, length);
    if (own) {
        // Move the kept elements; releasing the old storage clears the dropped ones.
        for (size_t i = 0; i < keep; ++i) {
            // The handle moves bit by bit without a new reference. Marking the old element
            // bxNoValue keeps the final Release from giving up the same reference a second time.
            rec->Items()[i] = FRec->Items()[i];
            FRec->Items()[i].VType = bxNoValue;
        }
    } else {
        try {
            for (size_t i = 0; i < keep; ++i) CopyBoxedValue(rec->Items()[i], FRec->Items()[i]);
        } catch (...) {
            // The elements not reached yet are still bxNoValue, so this clears just the finished
            // copies. FRec has not been touched.
            TBoxedValueArrayRec::Release(rec);
            throw;
        }
    }
    // Going from 5 elements to 3 in owned storage, this clears elements 3 and 4 and frees the old
    // block. For shared storage it only gives back one reference.
    TBoxedValueArrayRec::Release(std::exchange(FRec, rec));
}

// ---- releasing and copying ------------------------------------------------------

namespace detail {

// The kind is left as it is and the handle dangles afterwards; ClearBoxedValue sets bxNoValue
// right after the call. The string and array releases accept nullptr themselves, while variants
// and interfaces are tested here.
void ReleasePayload(TBoxedValue& Value) noexcept
{
    switch (Value.VType) {
    case bxAnsiString: TAnsiStrRec::Release(Value.VAnsiString); break;
    case bxUnicodeString: TUnicodeStrRec::Release(Value.VUnicodeString); break;
    case bxVariant: if (Value.VVariant) Value.VVariant->ReleaseRef(); break;
    case bxInterface: if (Value.VInterface) Value.VInterface->_Release(); break;
    case bxArray: TBoxedValueArrayRec::Release(Value.VArray); break;
    default: break;
    }
}

// Dest receives its payload first and its kind last, so an exception while an array is copied
// leaves Dest unwritten.
void CopyOwnedPayload(TBoxedValue& Dest, const TBoxedValue& Source)
{
    switch (Source.VType) {
    case bxAnsiString:
        TAnsiStrRec::AddRef(Source.VAnsiString);
        Dest.VAnsiString = Source.VAnsiString;
        break;
    case bxUnicodeString:
        TUnicodeStrRec::AddRef(Source.VUnicodeString);
        Dest.VUnicodeString = Source.VUnicodeString;
        break;
    case bxVariant:
        if (Source.VVariant) Source.VVariant->AddRef();
        Dest.VVariant = Source.VVariant;
        break;
    case bxInterface:
        if (Source.VInterface) Source.VInterface->_AddRef();
        Dest.VInterface = Source.VInterface;
        break;
    case bxArray: {
        const TBoxedValueArrayRec* src = Source.VArray;
        TBoxedValueArrayRec* copy = nullptr;
        // A block of length 0 is copied as nullptr, the usual form of the empty array.
        if (src && src->Length) {
            copy = TBoxedValueArrayRec::Create(src->Length);
            try {
                // Nested arrays get blocks of their own at every level, while strings, variants
                // and interfaces inside them stay shared.
                for (size_t i = 0; i < src->Length; ++i) CopyBoxedValue(copy->Items()[i], src->Items()[i]);
            } catch (...) {
                TBoxedValueArrayRec::Release(copy);
                throw;
            }
        }
        Dest.VArray = copy;
        break;
    }
    default:
        // The assignment brings the kind along, so the common line below the switch is not needed.
        Dest = Source;
        return;
    }
    Dest.VType = Source.VType;
}

}  // namespace detail

// ---- ordinal values ---------------------------------------------------------------

namespace {

// The return type differs per kind. It has to be if constexpr, since discarded branches take no
// part in deducing auto.
template <TIntType T>
constexpr auto OrdinalOf(const TOptimizedOrdinalValue& v) noexcept
{
    if constexpr (T == itUInt32) return v.VUInt32;
    else if constexpr (T == itUInt64) return v.VUInt64;
    else if constexpr (T == itInt32) return v.VInt32;
    else return v.VInt64;
}

// std::cmp_* compare mixed signedness by value: a negative signed value is
// below every unsigned one.
template <TIntType TA, TIntType TB>
uint8_t CompareOrdinals(const TOptimizedOrdinalValue& A, const TOptimizedOrdinalValue& B) noexcept
{
    const auto a = OrdinalOf<TA>(A);
    const auto b = OrdinalOf<TB>(B);
    // For an itInt32 of -1 against an itUInt32 of 1 this answers 0; a plain < would turn -1 into
    // 4294967295 and lead to 2.
    return std::cmp_less(a, b) ? 0 : std::cmp_equal(a, b) ? 1 : 2;
}

using TOrdinalCompare = uint8_t (*)(const TOptimizedOrdinalValue&, const TOptimizedOrdinalValue&) noexcept;

// Rows: A's IntType; columns: B's.
constexpr TOrdinalCompare OrdinalCompareTable[4][4] = {
    {CompareOrdinals<itUInt32, itUInt32>, CompareOrdinals<itUInt32, itUInt64>, CompareOrdinals<itUInt32, itInt32>, CompareOrdinals<itUInt32, itInt64>},
    {CompareOrdinals<itUInt64, itUInt32>, CompareOrdinals<itUInt64, itUInt64>, CompareOrdinals<itUInt64, itInt32>, CompareOrdinals<itUInt64, itInt64>},
    {CompareOrdinals<itInt32, itUInt32>, CompareOrdinals<itInt32, itUInt64>, CompareOrdinals<itInt32, itInt32>, CompareOrdinals<itInt32, itInt64>},
    {CompareOrdinals<itInt64, itUInt32>, CompareOrdinals<itInt64, itUInt64>, CompareOrdinals<itInt64, itInt32>, CompareOrdinals<itInt64, itInt64>},
};

}  // namespace

uint8_t CompareOrdinalValues(const TOptimizedOrdinalValue& A, const TOptimizedOrdinalValue& B) noexcept
{
    // The mask keeps both indexes inside the 4 by 4 table and changes none of the four ordinals.
    // An itInt32 (2) against an itUInt64 (1) takes row 2, column 1.
    return OrdinalCompareTable[static_cast<uint8_t>(A.IntType) & 3][static_cast<uint8_t>(B.IntType) & 3](A, B);
}

// Result is written only when the answer is true.
bool OrdinalValueToInt32(const TOptimizedOrdinalValue& Value, int32_t& Result) noexcept
{
    switch (Value.IntType) {
    case itUInt32:
        // 2147483647 passes; 2147483648 is refused instead of wrapping to -2147483648.
        if (!std::in_range<int32_t>(Value.VUInt32)) return false;
        Result = static_cast<int32_t>(Value.VUInt32);
        return true;
    case itUInt64:
        if (!std::in_range<int32_t>(Value.VUInt64)) return false;
        Result = static_cast<int32_t>(Value.VUInt64);
        return true;
    case itInt32:
        Result = Value.VInt32;
        return true;
    case itInt64:
        if (!std::in_range<int32_t>(Value.VInt64)) return false;
        Result = static_cast<int32_t>(Value.VInt64);
        return true;
    }
    return false;
}

// ---- kind names ---------------------------------------------------------------------

namespace {

// Identifier and kind name per ordinal.
constexpr Rtl::UnicodeStringView KindNames[BoxedValueKindCount][2] = {
    {u"bxNoValue", u"NoValue"},
    {u"bxBoolean", u"Boolean"},
    {u"bxPointer", u"Pointer"},
    {u"bxUInt32", u"UInt32"},
    {u"bxUInt64", u"UInt64"},
    {u"bxInt32", u"Int32"},
    {u"bxInt64", u"Int64"},
    {u"bxCurrency", u"Currency"},
    {u"bxExtended", u"Extended"},
    {u"bxAnsiChar", u"AnsiChar"},
    {u"bxWideChar", u"WideChar"},
    {u"bxAnsiString", u"AnsiString"},
    {u"bxUnicodeString", u"UnicodeString"},
    {u"bxVariant", u"Variant"},
    {u"bxObject", u"Object"},
    {u"bxClass", u"Class"},
    {u"bxInterface", u"Interface"},
    {u"bxArray", u"Array"},
    {u"bxGUID", u"GUID"},
};

// "type(%d)" with the kind byte read as a signed byte.
Rtl::UnicodeString UnknownKindText(TBoxedValueKind Kind)
{
    // Byte 200 becomes -56 and gives "type(-56)"; byte 19, the first past the known kinds, gives
    // "type(19)".
    return Rtl::Format(u"type(%d)", {static_cast<int32_t>(static_cast<int8_t>(static_cast<uint8_t>(Kind)))});
}

// Column 0 holds the identifier and column 1 the plain name. The rows of KindNames must follow the
// order of TBoxedValueKind, since the ordinal is the index.
Rtl::UnicodeString KindText(TBoxedValueKind Kind, int column)
{
    const auto ord = static_cast<uint8_t>(Kind);
    if (ord < BoxedValueKindCount) return Rtl::UnicodeString(KindNames[ord][column]);
    return UnknownKindText(Kind);
}

}  // namespace

Rtl::UnicodeString BoxedValueTypeToIdent(TBoxedValueKind Kind) { return KindText(Kind, 0); }
Rtl::UnicodeString BoxedValueTypeToName(TBoxedValueKind Kind) { return KindText(Kind, 1); }

// ---- value-provider template ----------------------------------------------------------

TProviderResult TBaseValueProviderTemplate::GetValue(TTypedPointer&) { return eInvalidOperation; }
TProviderResult TBaseValueProviderTemplate::GetValue(bool&) { return eInvalidOperation; }
TProviderResult TBaseValueProviderTemplate::GetValue(uint32_t&) { return eInvalidOperation; }
TProviderResult TBaseValueProviderTemplate::GetValue(uint64_t&) { return eInvalidOperation; }
TProviderResult TBaseValueProviderTemplate::GetValue(int32_t&) { return eInvalidOperation; }
TProviderResult TBaseValueProviderTemplate::GetValue(int64_t&) { return eInvalidOperation; }
TProviderResult TBaseValueProviderTemplate::GetValue(Rtl::Currency&) { return eInvalidOperation; }
TProviderResult TBaseValueProviderTemplate::GetValue(double&) { return eInvalidOperation; }
TProviderResult TBaseValueProviderTemplate::GetValue(Rtl::AnsiChar&) { return eInvalidOperation; }
TProviderResult TBaseValueProviderTemplate::GetValue(Rtl::Char&) { return eInvalidOperation; }
TProviderResult TBaseValueProviderTemplate::GetValue(Rtl::AnsiString&) { return eInvalidOperation; }
TProviderResult TBaseValueProviderTemplate::GetValue(Rtl::UnicodeString&) { return eInvalidOperation; }
// At most one of FRec and FAnsi is set, so the UTF-16 block goes first. The length is worked out
// once here, which lets size answer without converting; a null Rec leaves the handle empty.
void TSharedUnicodeString::AdoptAnsi(TAnsiStrRec* Rec) noexcept
{
    TUnicodeStrRec::Release(std::exchange(FRec, nullptr));
    TAnsiStrRec::Release(std::exchange(FAnsi, Rec));
    const Rtl::AnsiString& text = TAnsiStrRec::Get(Rec);
    FAnsiLength = Rtl::AnsiToUnicodeLength(text, text.CodePage());
}

void TSharedUnicodeString::Convert() const
{
    // The conversion comes before any release, so the ANSI text is still held if it throws.
    // Clearing FAnsi afterwards makes size and Str read FRec.
    TUnicodeStrRec* converted = TUnicodeStrRec::Create(Rtl::AnsiToUnicode(TAnsiStrRec::Get(FAnsi)));
    TUnicodeStrRec::Release(std::exchange(FRec, converted));
    TAnsiStrRec::Release(std::exchange(FAnsi, nullptr));
}

TProviderResult TBaseValueProviderTemplate::GetValue(TSharedUnicodeString& Value)
{
    Rtl::UnicodeString s;
    // This is a virtual call, so a descendant that serves the string request serves the shared one
    // too.
    const TProviderResult r = GetValue(s);
    // A text with replaced characters counts as delivered as well. On any other status Value keeps
    // what it held.
    if (IsValueDelivered(r)) Value = TSharedUnicodeString(std::move(s));
    return r;
}
TProviderResult TBaseValueProviderTemplate::GetValue(Rtl::TClass&) { return eInvalidOperation; }
TProviderResult TBaseValueProviderTemplate::GetValue(Rtl::IPtr<Rtl::IInterface>&) { return eInvalidOperation; }

}  // namespace Utils
