// OleVariant storage, conversions and comparison, and SafeArray.
#include "Com/OleVariant.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <iterator>

#include "Rtl/DateFormat.h"
#include "Rtl/DateTime.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"

namespace Com {

namespace detail {
// Implements a 16-byte variant: a type code and one machine word holding a plain value, an
// interface pointer, the address of another variant or a pointer to a shared, reference-counted
// node. Copies share nodes, and ArrayForWrite separates a shared array before it is changed.
// Numeric conversions follow a by-ref variant to its target, read it into a TNum through ToNum,
// then round and range-check for the wanted type; dates and Booleans parse text on paths of their
// own. Comparisons of numbers use the same TNum, and SafeArray keeps its elements as variants in
// one flat vector.
struct VarNode {
    // Starts at 1 for the variant that creates the node, so constructors store the pointer without
    // adding a reference.
    std::atomic<int32_t> Refs{1};
    // Virtual because Release deletes through a VarNode pointer, and the strings and arrays in the
    // derived nodes must be destroyed too.
    virtual ~VarNode() = default;
};
}  // namespace detail

namespace {

using Rtl::Char;
using Rtl::Currency;
using Rtl::IInterface;
using Rtl::IPtr;

// Serves both VT_BSTR and varUString, which differ only in the type code. UString and VOleStr rely
// on this.
struct UStrNode final : detail::VarNode {
    explicit UStrNode(UnicodeString v) : Value(std::move(v)) {}
    UnicodeString Value;
};
struct AStrNode final : detail::VarNode {
    explicit AStrNode(AnsiString v) : Value(std::move(v)) {}
    AnsiString Value;
};
struct DecimalNode final : detail::VarNode {
    explicit DecimalNode(const TDecimal& v) : Value(v) {}
    TDecimal Value;
};
struct ArrayNode final : detail::VarNode {
    explicit ArrayNode(SafeArray v) : Value(std::move(v)) {}
    SafeArray Value;
};

// Decides whether F.node is the active member. CopyFrom and Release both go by it, so a new
// node-backed type must be added here or its references will not be counted. Interface pointers
// are left out because they count their own references.
constexpr bool HasNode(VARTYPE t) noexcept
{
    return t == VT_BSTR || t == varUString || t == varString || t == VT_DECIMAL || (t & VT_ARRAY) != 0;
}
constexpr bool IsStringType(VARTYPE t) noexcept { return t == VT_BSTR || t == varUString || t == varString; }
constexpr bool IsSignedType(VARTYPE t) noexcept
{
    return t == VT_I1 || t == VT_I2 || t == VT_I4 || t == VT_I8 || t == VT_INT;
}
constexpr bool IsUnsignedType(VARTYPE t) noexcept
{
    return t == VT_UI1 || t == VT_UI2 || t == VT_UI4 || t == VT_UI8 || t == VT_UINT;
}
// VT_DATE counts as a float because its payload is a double of days.
constexpr bool IsFloatType(VARTYPE t) noexcept { return t == VT_R4 || t == VT_R8 || t == VT_DATE; }
constexpr bool IsNumericType(VARTYPE t) noexcept
{
    return IsSignedType(t) || IsUnsignedType(t) || IsFloatType(t) || t == VT_CY || t == VT_DECIMAL;
}

[[noreturn]] void CastError(VARTYPE from, VARTYPE to)
{
    Rtl::Raise<EVariantTypeCastError>(Rtl::Format(SVarTypeCouldNotConvert, {VarTypeAsText(from), VarTypeAsText(to)}));
}
[[noreturn]] void OverflowError(VARTYPE from, VARTYPE to)
{
    Rtl::Raise<EVariantOverflowError>(Rtl::Format(SVarTypeConvertOverflow, {VarTypeAsText(from), VarTypeAsText(to)}));
}
[[noreturn]] void InvalidOp() { Rtl::Raise<EVariantInvalidOpError>(SInvalidVarOp); }
[[noreturn]] void BadIndex() { Rtl::Raise<EVariantBadIndexError>(SVarArrayBounds); }
[[noreturn]] void InvalidArg() { Rtl::Raise<EVariantInvalidArgError>(SVarInvalid); }

// --- numbers ------------------------------------------------------------------

// A number read from a variant, before it is brought into the target's range.
struct TNum {
    // Cur keeps ten-thousandths in I, so 12.5 is held as 125000.
    enum Kind : uint8_t { Int, UInt, Dbl, Cur } K;
    int64_t I = 0;   // Int, and Cur as its raw count
    uint64_t U = 0;
    double D = 0;
};

// Integers are tried before Double so that long whole numbers keep every digit: 9007199254740993
// has no exact double but fits Int. 18446744073709551615 is too big for int64_t and becomes UInt.
// With preferCurrency, text that Currency cannot take still falls through to the other forms.
bool TryTextToNum(UnicodeStringView s, TNum& n, bool preferCurrency)
{
    if (preferCurrency) {
        Currency c;
        if (Rtl::TryStrToCurr(s, c)) { n = {TNum::Cur, c.raw}; return true; }
    }
    int64_t i;
    if (Rtl::TryStrToInt64(s, i)) { n = {TNum::Int, i}; return true; }
    uint64_t u;
    if (Rtl::TryStrToUInt64(s, u)) { n = {TNum::UInt, 0, u}; return true; }
    double d;
    if (Rtl::TryStrToFloat(s, d)) { n = {TNum::Dbl, 0, 0, d}; return true; }
    return false;
}

// v must hold one of the three string types; VOleStr raises for anything else.
UnicodeString TextOf(const OleVariant& v)
{
    return v.VarType() == varString ? Rtl::AnsiToUnicode(v.VString()) : v.VOleStr();
}

// The number in v (already dereferenced) for a conversion to type 'to'.
TNum ToNum(const OleVariant& v, VARTYPE to)
{
    VARTYPE t = v.VarType();
    if (t == VT_EMPTY) return {TNum::Int, 0};
    // True is -1 as a number, the automation convention, so converting True to VT_I4 gives -1 and
    // to an unsigned type overflows.
    if (t == VT_BOOL) return {TNum::Int, v.VBoolean() ? -1 : 0};
    if (IsSignedType(t)) return {TNum::Int, v.VInteger()};
    if (IsUnsignedType(t)) return {TNum::UInt, 0, v.VUnsigned()};
    if (IsFloatType(t)) return {TNum::Dbl, 0, 0, v.VDouble()};
    if (t == VT_CY) return {TNum::Cur, v.VCurrency().raw};
    if (t == VT_DECIMAL) {
        // Exact where the target allows it: Currency, or a whole number that fits.
        const TDecimal& d = v.VDecimal();
        Currency c;
        if (to == VT_CY) {
            // A decimal outside Currency's range raises here instead of falling back to a double.
            if (!d.TryToCurrency(c)) OverflowError(t, to);
            return {TNum::Cur, c.raw};
        }
        int64_t i;
        // Works only at scale 0. A decimal 18446744073709551615 fails here but fits UInt on the
        // next line, while 2.50 with scale 2 goes on as the double 2.5.
        if (d.TryToInt64(i)) return {TNum::Int, i};
        if (d.Scale == 0 && !d.Negative && d.Hi32 == 0) return {TNum::UInt, 0, d.Lo64};
        return {TNum::Dbl, 0, 0, d.ToDouble()};
    }
    if (IsStringType(t)) {
        TNum n{TNum::Int};
        // Text that is no number leaves this block and meets the same cast error as Null, error
        // codes, interfaces and arrays.
        if (TryTextToNum(TextOf(v), n, to == VT_CY)) return n;
    }
    CastError(t, to);
}

// The integer in n, rounded, when it lies within lo..hi.
__int128 NumToInteger(const TNum& n, VARTYPE from, VARTYPE to, __int128 lo, __int128 hi)
{
    __int128 r = 0;
    switch (n.K) {
    case TNum::Int: r = n.I; break;
    case TNum::UInt: r = n.U; break;
    case TNum::Cur: r = Rtl::CurrRound(Currency{n.I}); break;
    case TNum::Dbl: {
        // In the default rounding mode a half goes to the even neighbour: 2.5 gives 2 and 3.5
        // gives 4.
        double d = std::nearbyint(n.D);
        // Written as a negated test so that NaN fails it too. The limits of 2^64 either way keep
        // the cast to __int128 defined; the caller's narrower range is checked at the end.
        if (!(d >= -18446744073709551616.0 && d <= 18446744073709551616.0)) OverflowError(from, to);
        r = static_cast<__int128>(d);
        break;
    }
    }
    if (r < lo || r > hi) OverflowError(from, to);
    return r;
}

double NumToDouble(const TNum& n)
{
    switch (n.K) {
    case TNum::Int: return static_cast<double>(n.I);
    case TNum::UInt: return static_cast<double>(n.U);
    // The raw count is in ten-thousandths: 15000 becomes 1.5.
    case TNum::Cur: return static_cast<double>(n.I) / 10000.0;
    case TNum::Dbl: break;
    }
    return n.D;
}

// The largest whole amount whose count of ten-thousandths still fits int64_t: 922337203685477.
// NumToCurrency checks against it before multiplying, so the product cannot overflow.
constexpr int64_t MaxCurrencyUnits = INT64_MAX / 10000;

Currency NumToCurrency(const TNum& n, VARTYPE from)
{
    switch (n.K) {
    case TNum::Int:
        if (n.I > MaxCurrencyUnits || n.I < -MaxCurrencyUnits) OverflowError(from, VT_CY);
        return Currency{n.I * 10000};
    case TNum::UInt:
        if (n.U > static_cast<uint64_t>(MaxCurrencyUnits)) OverflowError(from, VT_CY);
        return Currency{static_cast<int64_t>(n.U) * 10000};
    case TNum::Cur: return Currency{n.I};
    case TNum::Dbl: break;
    }
    Currency c;
    if (!Rtl::CurrFromDouble(n.D, c)) OverflowError(from, VT_CY);
    return c;
}

// Numbers come first, so "0" and "0.0" are False and "-1" or "2" is True. Text that is neither a
// number nor one of the two words answers false and leaves b alone.
bool TextToBoolean(UnicodeStringView s, bool& b)
{
    double d;
    if (Rtl::TryStrToFloat(s, d)) { b = d != 0; return true; }
    if (Rtl::SameText(s, u"True")) { b = true; return true; }
    if (Rtl::SameText(s, u"False")) { b = false; return true; }
    return false;
}

// OLE dates run from 1 January 100 to 31 December 9999.
constexpr double MinDate = -657434.0;
// An exclusive limit, so that times during the last day pass: 2958465.75 is 18:00 on 31 December
// 9999.
constexpr double MaxDate = 2958466.0;

}  // namespace

// --- storage ----------------------------------------------------------------

static_assert(sizeof(OleVariant) == 16, "a type code and one machine word");

OleVariant::OleVariant(const OleVariant& o) noexcept { CopyFrom(o); }

// Takes over the source's reference without touching any count. The source must become empty, or
// both would release the same node or interface.
OleVariant::OleVariant(OleVariant&& o) noexcept : FType(o.FType), F(o.F)
{
    o.FType = VT_EMPTY;
    o.F.i = 0;
}

OleVariant& OleVariant::operator=(const OleVariant& o) noexcept
{
    if (this != &o) {
        // The old value lives in keep until the copy is made. o may be an element of the array
        // this variant holds, and releasing first could destroy it before it is read.
        OleVariant keep(std::move(*this));
        CopyFrom(o);
    }
    return *this;
}

OleVariant& OleVariant::operator=(OleVariant&& o) noexcept
{
    if (this != &o) {
        Release();
        FType = o.FType;
        F = o.F;
        o.FType = VT_EMPTY;
        o.F.i = 0;
    }
    return *this;
}

// Overwrites the type and the word without releasing them, so the variant must own nothing when
// this is called. A by-ref variant copies just the address and counts nothing. The increment can
// be relaxed because o already holds a reference that keeps the node alive.
void OleVariant::CopyFrom(const OleVariant& o) noexcept
{
    FType = o.FType;
    F = o.F;
    if (HasNode(FType)) F.node->Refs.fetch_add(1, std::memory_order_relaxed);
    else if (FType == VT_UNKNOWN && F.intf) F.intf->_AddRef();
    else if (FType == VT_DISPATCH && F.disp) F.disp->_AddRef();
}

// Gives up whatever the variant owns and leaves it empty, so a second call does nothing.
void OleVariant::Release() noexcept
{
    if (HasNode(FType)) {
        // fetch_sub answers the count before the subtraction, so 1 means this was the last owner.
        // The acquire-release order makes the other owners' use of the node finish before it is
        // deleted.
        if (F.node->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete F.node;
    } else if (FType == VT_UNKNOWN && F.intf) {
        F.intf->_Release();
    } else if (FType == VT_DISPATCH && F.disp) {
        F.disp->_Release();
    }
    FType = VT_EMPTY;
    F.i = 0;
}

void OleVariant::Clear() noexcept { Release(); }

OleVariant::OleVariant(UnicodeString v) : FType(VT_BSTR) { F.node = new UStrNode(std::move(v)); }

OleVariant::OleVariant(const TDecimal& v) : FType(VT_DECIMAL) { F.node = new DecimalNode(v); }

// Detach hands over the reference v held, so no _AddRef is needed; Release later gives it back.
OleVariant::OleVariant(IPtr<IInterface> v) noexcept : FType(VT_UNKNOWN) { F.intf = v.Detach(); }

OleVariant::OleVariant(IPtr<IDispatch> v) noexcept : FType(VT_DISPATCH) { F.disp = v.Detach(); }

// The type code is read from a before the initialised node takes its contents by move.
OleVariant::OleVariant(SafeArray a) : FType(VT_ARRAY | a.ElementType()) { F.node = new ArrayNode(std::move(a)); }

OleVariant OleVariant::UString(UnicodeString s)
{
    // Builds a VT_BSTR and relabels it, which works because both types use UStrNode.
    OleVariant v(std::move(s));
    v.FType = varUString;
    return v;
}

OleVariant OleVariant::String(AnsiString s)
{
    OleVariant v;
    // The node is made before the type is set. If the allocation throws, v is still empty and has
    // nothing to release.
    v.F.node = new AStrNode(std::move(s));
    v.FType = varString;
    return v;
}

// Stores the address of the final target, so a reference to a reference points straight at the
// value. No ownership is taken: the target must outlive the result and stay at its address.
OleVariant OleVariant::ByRef(OleVariant& target)
{
    OleVariant v;
    v.FType = VT_BYREF;
    v.F.ref = &target.Deref();
    return v;
}

// A reference stores bare VT_BYREF, and the target's type is merged in at the time of asking. A
// reference to a VT_I4 reports VT_I4 with VT_BYREF, and that changes if the target is later given
// another type.
VARTYPE OleVariant::VarType() const noexcept
{
    return FType == VT_BYREF ? static_cast<VARTYPE>(F.ref->FType | VT_BYREF) : FType;
}

// --- payload ------------------------------------------------------------------

void OleVariant::WrongType() const { Rtl::Raise<EVariantInvalidOpError>(SInvalidVarOp); }

// Like the other payload readers below, this follows a reference and demands a matching type; it
// converts nothing. The As methods are the converting ones.
bool OleVariant::VBoolean() const
{
    const OleVariant& v = Deref();
    if (v.FType != VT_BOOL) WrongType();
    return v.F.b;
}

int64_t OleVariant::VInteger() const
{
    const OleVariant& v = Deref();
    if (!IsSignedType(v.FType)) WrongType();
    return v.F.i;
}

uint64_t OleVariant::VUnsigned() const
{
    const OleVariant& v = Deref();
    if (!IsUnsignedType(v.FType)) WrongType();
    return v.F.u;
}

double OleVariant::VDouble() const
{
    const OleVariant& v = Deref();
    // A Single sits in its own union member, so it must be read as F.f and then widened; reading
    // F.d would give a meaningless value.
    if (v.FType == VT_R4) return v.F.f;
    if (v.FType != VT_R8 && v.FType != VT_DATE) WrongType();
    return v.F.d;
}

Currency OleVariant::VCurrency() const
{
    const OleVariant& v = Deref();
    if (v.FType != VT_CY) WrongType();
    return Currency{v.F.i};
}

const TDecimal& OleVariant::VDecimal() const
{
    const OleVariant& v = Deref();
    if (v.FType != VT_DECIMAL) WrongType();
    return static_cast<const DecimalNode*>(v.F.node)->Value;
}

// Error codes are kept in the 64-bit integer member and narrowed back here.
SCODE OleVariant::VError() const
{
    const OleVariant& v = Deref();
    if (v.FType != VT_ERROR) WrongType();
    return static_cast<SCODE>(v.F.i);
}

const UnicodeString& OleVariant::VOleStr() const
{
    const OleVariant& v = Deref();
    if (v.FType != VT_BSTR && v.FType != varUString) WrongType();
    return static_cast<const UStrNode*>(v.F.node)->Value;
}

const AnsiString& OleVariant::VString() const
{
    const OleVariant& v = Deref();
    if (v.FType != varString) WrongType();
    return static_cast<const AStrNode*>(v.F.node)->Value;
}

// Accepts a dispatch pointer as well, since IDispatch is an IInterface. The pointer is borrowed:
// no reference is added, so it is good only while the variant holds the object.
IInterface* OleVariant::VUnknown() const
{
    const OleVariant& v = Deref();
    if (v.FType == VT_UNKNOWN) return v.F.intf;
    if (v.FType != VT_DISPATCH) WrongType();
    return v.F.disp;
}

IDispatch* OleVariant::VDispatch() const
{
    const OleVariant& v = Deref();
    if (v.FType != VT_DISPATCH) WrongType();
    return v.F.disp;
}

const SafeArray& OleVariant::VArray() const
{
    const OleVariant& v = Deref();
    if (!(v.FType & VT_ARRAY)) WrongType();
    return static_cast<const ArrayNode*>(v.F.node)->Value;
}

// Gives a reference to an array that no other variant shares, which keeps writes from showing up
// in copies. With two owners, the writer gets a new node with a count of 1 and the other keeps the
// old one.
SafeArray& OleVariant::ArrayForWrite()
{
    OleVariant& v = Deref();
    if (!(v.FType & VT_ARRAY)) InvalidArg();
    auto* node = static_cast<ArrayNode*>(v.F.node);
    if (node->Refs.load(std::memory_order_acquire) != 1) {
        // The copy is made before the old reference is dropped, because the node may vanish once
        // this variant no longer holds it.
        auto* copy = new ArrayNode(node->Value);
        // The other owners may have let go since the count was read, so this can turn out to be
        // the last reference and must delete the node.
        if (node->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node;
        v.F.node = node = copy;
    }
    return node->Value;
}

// --- conversions ----------------------------------------------------------------

UnicodeString OleVariant::AsString() const
{
    const OleVariant& v = Deref();
    VARTYPE t = v.FType;
    switch (t) {
    case VT_EMPTY: return {};
    case VT_BOOL: return v.F.b ? u"True" : u"False";
    // Seven significant digits suit a Single. Widened to Double and printed in full, 0.1 would
    // show the digits of its binary approximation.
    case VT_R4: return Rtl::FloatToStrF(v.F.f, Rtl::ffGeneral, 7, 0);
    case VT_R8: return Rtl::FloatToStr(v.F.d);
    case VT_CY: return Rtl::CurrToStr(Currency{v.F.i});
    case VT_DATE: return Rtl::DateTimeToStr(v.F.d);
    case VT_DECIMAL: return v.VDecimal().ToString();
    case VT_BSTR:
    case varUString: return v.VOleStr();
    case varString: return Rtl::AnsiToUnicode(v.VString());
    default: break;
    }
    // Signed values of every width share F.i and unsigned ones F.u, so one call serves each group.
    if (IsSignedType(t)) return Rtl::IntToStr(v.F.i);
    if (IsUnsignedType(t)) return Rtl::UIntToStr(v.F.u);
    // Null, error codes, interfaces and arrays end here. VarToStr is the variant of this call that
    // accepts Null.
    CastError(t, varUString);
}

AnsiString OleVariant::AsAnsiString() const
{
    const OleVariant& v = Deref();
    if (v.FType == varString) return v.VString();
    if (v.FType == VT_NULL) CastError(VT_NULL, varString);
    try {
        return Rtl::UnicodeToAnsi(v.AsString());
    } catch (const Rtl::ERaise& e) {
        // AsString reports its failures as a cast to varUString. They are raised again with the
        // type the caller asked for, while other exceptions pass unchanged.
        if (e.As<EVariantTypeCastError>()) CastError(v.FType, varString);
        throw;
    }
}

int64_t OleVariant::AsInt64() const
{
    const OleVariant& v = Deref();
    // The pattern of the integer readers: ToNum reads the value, NumToInteger rounds it and checks
    // the range, and only then is it narrowed, so the cast loses nothing.
    return static_cast<int64_t>(NumToInteger(ToNum(v, VT_I8), v.FType, VT_I8, INT64_MIN, INT64_MAX));
}

int32_t OleVariant::AsInteger() const
{
    const OleVariant& v = Deref();
    return static_cast<int32_t>(NumToInteger(ToNum(v, VT_I4), v.FType, VT_I4, INT32_MIN, INT32_MAX));
}

uint64_t OleVariant::AsUInt64() const
{
    const OleVariant& v = Deref();
    // Rounding comes before the range check, so -0.4 gives 0 while -1 raises the overflow error.
    return static_cast<uint64_t>(NumToInteger(ToNum(v, VT_UI8), v.FType, VT_UI8, 0, UINT64_MAX));
}

double OleVariant::AsDouble() const
{
    const OleVariant& v = Deref();
    return NumToDouble(ToNum(v, VT_R8));
}

Currency OleVariant::AsCurrency() const
{
    const OleVariant& v = Deref();
    // VT_CY as the target makes ToNum parse text and decimals straight to ten-thousandths, without
    // passing through a double.
    return NumToCurrency(ToNum(v, VT_CY), v.FType);
}

bool OleVariant::AsBoolean() const
{
    const OleVariant& v = Deref();
    if (v.FType == VT_BOOL) return v.F.b;
    // Text has its own path because ToNum would reject the words True and False.
    if (IsStringType(v.FType)) {
        bool b;
        if (!TextToBoolean(TextOf(v), b)) CastError(v.FType, VT_BOOL);
        return b;
    }
    TNum n = ToNum(v, VT_BOOL);
    switch (n.K) {
    case TNum::Int:
    // Cur keeps its raw count in I, so even 0.0001 is nonzero and therefore True.
    case TNum::Cur: return n.I != 0;
    case TNum::UInt: return n.U != 0;
    case TNum::Dbl: break;
    }
    return n.D != 0;
}

TDateTime OleVariant::AsDateTime() const
{
    const OleVariant& v = Deref();
    double d;
    if (IsStringType(v.FType)) {
        UnicodeString s = TextOf(v);
        // Text that does not parse as a date is tried as a plain day number before the cast is
        // refused.
        if (!Rtl::TryStrToDateTime(s, d) && !Rtl::TryStrToFloat(s, d)) CastError(v.FType, VT_DATE);
    } else {
        d = NumToDouble(ToNum(v, VT_DATE));
    }
    // The negated form also refuses NaN, which fails both comparisons.
    if (!(d >= MinDate && d < MaxDate)) OverflowError(v.FType, VT_DATE);
    return d;
}

IPtr<IInterface> OleVariant::AsInterface() const
{
    const OleVariant& v = Deref();
    // Empty converts to a null interface; Null, like other types that are not interfaces, raises.
    if (v.FType == VT_EMPTY) return {};
    if (v.FType == VT_UNKNOWN || v.FType == VT_DISPATCH) return IPtr<IInterface>(v.VUnknown());
    CastError(v.FType, VT_UNKNOWN);
}

namespace {

// The decimal of a number or its text; a double goes through its shortest exact text.
TDecimal DecimalOf(const OleVariant& v, VARTYPE from)
{
    TDecimal d;
    // Text is parsed directly to keep up to 28 decimal places, which a trip through ToNum and a
    // double would lose.
    if (IsStringType(from)) {
        if (!TDecimal::TryFromText(TextOf(v), d)) CastError(from, VT_DECIMAL);
        return d;
    }
    const TNum n = ToNum(v, VT_DECIMAL);
    switch (n.K) {
    case TNum::Int: return TDecimal::FromInt64(n.I);
    case TNum::UInt: return TDecimal::FromUInt64(n.U);
    case TNum::Cur: {
        d = TDecimal::FromInt64(n.I);
        // The raw count becomes the magnitude, so Currency 1.5 is 15000 with scale 4, and its text
        // is "1.5000".
        d.Scale = 4;
        return d;
    }
    case TNum::Dbl: break;
    }
    // Infinity and NaN have no decimal form and must be stopped before they are printed.
    if (!std::isfinite(n.D)) OverflowError(from, VT_DECIMAL);
    // Fifteen significant digits, as OLE takes a double; large and tiny values in positional form.
    char text[400];
    std::snprintf(text, sizeof text, "%.15g", n.D);
    // TryFromText takes no exponents. 1e20 first prints as "1e+20" and is printed again as
    // 100000000000000000000; 1e-7 is printed again with 28 places. The largest double has 309
    // digits before the point, so the buffer is long enough.
    if (std::string_view(text).find('e') != std::string_view::npos)
        std::snprintf(text, sizeof text, std::fabs(n.D) >= 1 ? "%.0f" : "%.28f", n.D);
    // The text is well formed by now, so failure means the integer part needs more than 96 bits,
    // as 1e30 does.
    if (!TDecimal::TryFromText(Rtl::FromUtf8(text), d)) OverflowError(from, VT_DECIMAL);
    return d;
}

}  // namespace

OleVariant OleVariant::ChangeType(VARTYPE to) const
{
    const OleVariant& v = Deref();
    VARTYPE from = v.FType;
    // Returns a copy of the target, so even a by-ref variant gives a plain value here.
    if (from == to) return v;
    // An array converts only to its own type. This check precedes the switch, so even a conversion
    // to VT_EMPTY or VT_NULL raises for an array.
    if ((from & VT_ARRAY) || (to & VT_ARRAY)) CastError(from, to);
    // Reads the number again on each call and checks it against the limits given, so the casts in
    // the cases below cannot truncate. A source of 300 raises for VT_UI1 instead of wrapping to
    // 44.
    auto integer = [&](__int128 lo, __int128 hi) { return NumToInteger(ToNum(v, to), from, to, lo, hi); };
    switch (to) {
    case VT_EMPTY: return {};
    case VT_NULL: return Null();
    case VT_I1: return static_cast<int8_t>(integer(INT8_MIN, INT8_MAX));
    case VT_UI1: return static_cast<uint8_t>(integer(0, UINT8_MAX));
    case VT_I2: return static_cast<int16_t>(integer(INT16_MIN, INT16_MAX));
    case VT_UI2: return static_cast<uint16_t>(integer(0, UINT16_MAX));
    case VT_I4: return static_cast<int32_t>(integer(INT32_MIN, INT32_MAX));
    case VT_UI4: return static_cast<uint32_t>(integer(0, UINT32_MAX));
    case VT_INT: return Int(static_cast<int32_t>(integer(INT32_MIN, INT32_MAX)));
    case VT_UINT: return UInt(static_cast<uint32_t>(integer(0, UINT32_MAX)));
    case VT_I8: return static_cast<int64_t>(integer(INT64_MIN, INT64_MAX));
    case VT_UI8: return static_cast<uint64_t>(integer(0, UINT64_MAX));
    case VT_R4: {
        double d = NumToDouble(ToNum(v, to));
        // Checked before narrowing, since a finite double beyond FLT_MAX has no float to become.
        // Infinity raises as well, while NaN passes through.
        if (std::isinf(d) || (std::isfinite(d) && std::fabs(d) > FLT_MAX)) OverflowError(from, to);
        return static_cast<float>(d);
    }
    case VT_R8: return AsDouble();
    case VT_CY: return AsCurrency();
    case VT_DECIMAL: return DecimalOf(v, from);
    case VT_DATE: return Date(AsDateTime());
    case VT_BOOL: return AsBoolean();
    case VT_BSTR: return AsString();
    case varUString: return UString(AsString());
    case varString: return String(AsAnsiString());
    case VT_UNKNOWN: return AsInterface();
    case VT_DISPATCH: {
        IPtr<IInterface> intf = AsInterface();
        IPtr<IDispatch> disp = intf.Query<IDispatch>();
        // Only a real object that offers no IDispatch is an error; a null interface gives a null
        // dispatch.
        if (intf && !disp) CastError(from, to);
        return disp;
    }
    case VT_ERROR:
        // Only integers become error codes. Booleans, floats and text raise the cast error even
        // when their value would fit.
        if (IsSignedType(from) || IsUnsignedType(from))
            return Error(static_cast<SCODE>(integer(INT32_MIN, INT32_MAX)));
        CastError(from, to);
    default: break;
    }
    // Reached for codes that name no conversion target, such as VT_VARIANT or a code with VT_BYREF
    // set.
    Rtl::Raise<EVariantBadVarTypeError>(SVarBadType);
}

// Turns the two string types that are not OLE's own into VT_BSTR. Other values are returned as
// they are: a reference stays a reference, and array elements are not visited.
OleVariant OleVariant::ToOleCompatible() const
{
    VARTYPE t = Deref().FType;
    if (t == varUString) return Deref().VOleStr();
    if (t == varString) return Rtl::AnsiToUnicode(Deref().VString());
    return *this;
}

UnicodeString VarToStr(const OleVariant& v)
{
    return v.IsNull() ? UnicodeString() : v.AsString();
}

namespace {

// Called back through the TVarRec made by VarRec, once the wanted type is known. Conversion errors
// become false, so the caller can treat the argument as unsuitable.
bool ResolveVariant(const void* variant, Rtl::TVarType wanted, Rtl::TVarRec& out, UnicodeString& scratch)
{
    const auto& v = *static_cast<const OleVariant*>(variant);
    try {
        switch (wanted) {
        case Rtl::vtInt64: out = Rtl::TVarRec(v.AsInt64()); return true;
        case Rtl::vtExtended: out = Rtl::TVarRec(v.AsDouble()); return true;
        case Rtl::vtUnicodeString:
            // The text goes into the caller's scratch, not a local, so that it outlives this call
            // for the record built from it.
            scratch = VarToStr(v);
            out = Rtl::TVarRec(scratch);
            return true;
        default: return false;
        }
    } catch (const Rtl::ERaise&) {
        return false;
    }
}

}  // namespace

// Passes the address of v, which is read only when the record is resolved, so v must outlive the
// record.
Rtl::TVarRec VarRec(const OleVariant& v) noexcept { return Rtl::TVarRec::Variant(&v, ResolveVariant); }

UnicodeString VarTypeAsText(VARTYPE vt)
{
    // Indexed by the type code itself, so the order must not change. The gap at 15 is a null entry
    // and comes out as "$000F".
    static constexpr const char16_t* Names[] = {
        u"Empty", u"Null", u"Smallint", u"Integer", u"Single", u"Double", u"Currency", u"Date",
        u"OleStr", u"Dispatch", u"Error", u"Boolean", u"Variant", u"Unknown", u"Decimal", nullptr,
        u"ShortInt", u"Byte", u"Word", u"Cardinal", u"Int64", u"UInt64"};
    VARTYPE base = vt & VT_TYPEMASK;
    UnicodeString r;
    if (base < std::size(Names) && Names[base]) r = Names[base];
    else if (base == varString) r = u"String";
    else if (base == varUString) r = u"UnicodeString";
    else if (base == 0x101) r = u"Any";
    else r = u"$" + Rtl::IntToHex(base, 4);
    // The array prefix goes on first, so VT_I4 with both flags reads "ByRef Array Integer".
    if (vt & VT_ARRAY) r = u"Array " + r;
    if (vt & VT_BYREF) r = u"ByRef " + r;
    return r;
}

// --- comparison -----------------------------------------------------------------

namespace {

constexpr int NotEqual = 2;   // unordered: only "not equal" holds

// Would answer 0 for NaN, as both comparisons fail, so CompareNums must test for NaN before
// calling it.
int Sign(auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); }

// -1, 0, 1, or NotEqual for a NaN operand (an ordered request raises then).
int CompareNums(const TNum& a, const TNum& b, bool ordered)
{
    // Brings integers to ten-thousandths so they meet Currency exactly: 1 against 1.5 compares
    // 10000 with 15000. The product of a 64-bit value and 10000 fits easily in 128 bits.
    auto scaled = [](const TNum& n) -> __int128 {
        switch (n.K) {
        case TNum::Int: return static_cast<__int128>(n.I) * 10000;
        case TNum::UInt: return static_cast<__int128>(n.U) * 10000;
        default: return n.I;
        }
    };
    if (a.K != TNum::Dbl && b.K != TNum::Dbl) return Sign(scaled(a), scaled(b));
    // A double against an integer compares exactly in long double; against
    // Currency the double is scaled to ten-thousandths first.
    auto wide = [](const TNum& n, bool cur) -> long double {
        switch (n.K) {
        case TNum::Int: return static_cast<long double>(n.I);
        case TNum::UInt: return static_cast<long double>(n.U);
        case TNum::Cur: return static_cast<long double>(n.I);
        case TNum::Dbl: break;
        }
        return cur ? static_cast<long double>(n.D * 10000.0) : n.D;
    };
    // At least one side is a double by now, so a Currency operand always faces a double, and only
    // that double needs scaling: 1.5 becomes 15000.
    bool cur = a.K == TNum::Cur || b.K == TNum::Cur;
    long double x = wide(a, cur), y = wide(b, cur);
    if (std::isnan(x) || std::isnan(y)) {
        if (ordered) Rtl::Raise<Rtl::EInvalidOp>(Rtl::SInvalidOp);
        return NotEqual;
    }
    return Sign(x, y);
}

int CompareStrings(const OleVariant& a, const OleVariant& b)
{
    // Two ANSI strings are compared without conversion; any other pair is compared as Unicode.
    int c = a.VarType() == varString && b.VarType() == varString ? Rtl::CompareAnsiString(a.VString(), b.VString())
                                                                 : TextOf(a).compare(TextOf(b));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

TNum NumOf(const OleVariant& v, VARTYPE other)
{
    // A string met by a number is read as a Double, as Delphi promotes it.
    return ToNum(v, IsStringType(v.VarType()) ? VT_R8 : other);
}

// Follows references, then settles Null, Empty, strings and Booleans in that order before falling
// back to numbers. The ordered flag is false for equality alone, the one question that can be
// answered for unordered operands.
int CompareVariants(const OleVariant& left, const OleVariant& right, bool ordered)
{
    const OleVariant& a = left.Deref();
    const OleVariant& b = right.Deref();
    VARTYPE ta = a.VarType(), tb = b.VarType();
    if (ta == VT_NULL || tb == VT_NULL) {
        if (ta == tb) return 0;
        // For ordering, Null sorts before everything else; for equality it matches only another
        // Null.
        return ordered ? (ta == VT_NULL ? -1 : 1) : NotEqual;
    }
    auto comparable = [](VARTYPE t) { return t == VT_EMPTY || t == VT_BOOL || IsNumericType(t) || IsStringType(t); };
    // Comes after the Null test, so Null against an array gets an answer while Empty against an
    // array raises.
    if (!comparable(ta) || !comparable(tb)) InvalidOp();
    if (ta == VT_EMPTY && tb == VT_EMPTY) return 0;
    if (ta == VT_EMPTY || tb == VT_EMPTY) {
        // Empty takes the zero of the other side's kind.
        VARTYPE other = ta == VT_EMPTY ? tb : ta;
        OleVariant zero = IsStringType(other) ? OleVariant(UnicodeString()) : other == VT_BOOL ? OleVariant(false) : OleVariant(int32_t(0));
        // The zero is not Empty, so the comparison goes only one level deeper. Empty therefore
        // equals 0, False and the empty string.
        return ta == VT_EMPTY ? CompareVariants(zero, b, ordered) : CompareVariants(a, zero, ordered);
    }
    if (IsStringType(ta) && IsStringType(tb)) return CompareStrings(a, b);
    if (ta == VT_BOOL || tb == VT_BOOL) {
        // Text is read as a Boolean here, so True equals both "true" and "1". Text that is neither
        // a number nor one of the words raises, even for equality.
        if (ta == VT_BOOL && (tb == VT_BOOL || IsStringType(tb)))
            return Sign(a.VBoolean(), b.AsBoolean());
        if (tb == VT_BOOL && IsStringType(ta)) return Sign(a.AsBoolean(), b.VBoolean());
    }
    // A Boolean against a number counts as -1 or 0, so True equals -1 and not 1. Text against a
    // number must parse as one or the cast error is raised.
    return CompareNums(NumOf(a, tb), NumOf(b, ta), ordered);
}

}  // namespace

// NotEqual is 2, so an unordered pair simply answers false here.
bool operator==(const OleVariant& a, const OleVariant& b) { return CompareVariants(a, b, false) == 0; }
// The ordering operators ask for an ordered result, so NotEqual cannot come back and be mistaken
// for "greater"; a NaN raises instead.
bool operator<(const OleVariant& a, const OleVariant& b) { return CompareVariants(a, b, true) < 0; }
bool operator<=(const OleVariant& a, const OleVariant& b) { return CompareVariants(a, b, true) <= 0; }
bool operator>(const OleVariant& a, const OleVariant& b) { return CompareVariants(a, b, true) > 0; }
bool operator>=(const OleVariant& a, const OleVariant& b) { return CompareVariants(a, b, true) >= 0; }

TVariantRelationship VarCompareValue(const OleVariant& a, const OleVariant& b)
{
    using enum TVariantRelationship;
    VARTYPE ta = a.Deref().VarType(), tb = b.Deref().VarType();
    // Stricter than operator==: Empty equals only Empty here, although operator== finds it equal
    // to 0. Empty and Null also differ from each other.
    if (ta == VT_EMPTY) return tb == VT_EMPTY ? vrEqual : vrNotEqual;
    if (ta == VT_NULL) return tb == VT_NULL ? vrEqual : vrNotEqual;
    if (tb == VT_EMPTY || tb == VT_NULL) return vrNotEqual;
    int c = CompareVariants(a, b, true);
    return c == 0 ? vrEqual : c < 0 ? vrLessThan : vrGreaterThan;
}

// --- arrays -----------------------------------------------------------------------

namespace {

// Types left out, such as VT_DECIMAL and varUString, can still be stored as elements of a
// VT_VARIANT array.
constexpr bool IsArrayElementType(VARTYPE t) noexcept
{
    switch (t) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR:
    case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_VARIANT: case VT_UNKNOWN:
    case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8:
        return true;
    default:
        return false;
    }
}

// Elements beyond this count are refused rather than attempted.
constexpr uint64_t MaxArrayElements = uint64_t(1) << 26;

// The starting value of an element. Error codes need their own case because ChangeType refuses to
// make one from Empty; the numeric types get their zero from Empty.
OleVariant ZeroOf(VARTYPE t)
{
    switch (t) {
    case VT_VARIANT: return {};
    case VT_BSTR: return UnicodeString();
    case VT_UNKNOWN: return IPtr<IInterface>();
    case VT_DISPATCH: return IPtr<IDispatch>();
    case VT_ERROR: return OleVariant::Error(0);
    case VT_BOOL: return false;
    default: return OleVariant().ChangeType(t);
    }
}

const SafeArray& ArrayOf(const OleVariant& v)
{
    if (!v.IsArray()) InvalidArg();
    return v.VArray();
}

}  // namespace

// Each dimension may be empty, with High one below Low, but not shorter than that. Bounds of 0 to
// -1 give an array with no elements.
SafeArray::SafeArray(VARTYPE elementType, std::span<const SafeArrayBound> bounds)
    : FElementType(elementType), FBounds(bounds.begin(), bounds.end())
{
    if (!IsArrayElementType(elementType) || bounds.empty()) Rtl::Raise<EVariantArrayCreateError>(SVarArrayCreate);
    uint64_t count = 1;
    for (const auto& b : bounds) {
        // Computed in 64 bits because the full int32_t range has 2^32 values.
        int64_t n = int64_t(b.High) - b.Low + 1;
        if (n < 0) Rtl::Raise<EVariantArrayCreateError>(SVarArrayCreate);
        count *= static_cast<uint64_t>(n);
        // Tested after each dimension, which also keeps the product from wrapping: a count of at
        // most 2^26 times at most 2^32 stays below 2^64.
        if (count > MaxArrayElements) Rtl::Raise<EVariantOutOfMemoryError>(SVarOutOfMemory);
    }
    // The elements are copies of one variant, so the strings of a new VT_BSTR array share a single
    // node until they are assigned.
    FElements.assign(count, ZeroOf(elementType));
}

int32_t SafeArray::LowBound(int dim) const
{
    if (dim < 1 || dim > DimCount()) BadIndex();
    return FBounds[dim - 1].Low;
}

int32_t SafeArray::HighBound(int dim) const
{
    if (dim < 1 || dim > DimCount()) BadIndex();
    return FBounds[dim - 1].High;
}

// Maps indices to a flat position with the first index varying fastest. For bounds 0..2 and 0..1,
// the indices (1, 1) give 1 + 1 * 3 = 4.
size_t SafeArray::Offset(std::span<const int32_t> indices) const
{
    if (indices.size() != FBounds.size()) BadIndex();
    size_t offset = 0, stride = 1;
    for (size_t d = 0; d < FBounds.size(); ++d) {
        const auto& b = FBounds[d];
        if (indices[d] < b.Low || indices[d] > b.High) BadIndex();
        // Widened before subtracting, since an index and a negative low bound can lie further
        // apart than int32_t allows.
        offset += static_cast<size_t>(int64_t(indices[d]) - b.Low) * stride;
        stride *= static_cast<size_t>(int64_t(b.High) - b.Low + 1);
    }
    return offset;
}

const OleVariant& SafeArray::Element(size_t flat) const
{
    if (flat >= FElements.size()) BadIndex();
    return FElements[flat];
}

const OleVariant& SafeArray::Get(std::span<const int32_t> indices) const { return FElements[Offset(indices)]; }

void SafeArray::Put(std::span<const int32_t> indices, const OleVariant& value)
{
    // Indices are checked before the value is converted, so a bad index is reported first and the
    // array stays unchanged when either step raises.
    size_t at = Offset(indices);
    // A by-ref value is stored as the value it refers to.
    FElements[at] = FElementType == VT_VARIANT ? value.Deref() : value.ChangeType(FElementType);
}

OleVariant VarArrayCreate(std::initializer_list<int32_t> bounds, VARTYPE elementType)
{
    // Bounds come as pairs of low and high, one pair per dimension: {0, 2, 1, 4} makes a 3 by 4
    // array.
    if (bounds.size() == 0 || bounds.size() % 2) Rtl::Raise<EVariantArrayCreateError>(SVarArrayCreate);
    std::vector<SafeArrayBound> b;
    for (auto it = bounds.begin(); it != bounds.end(); it += 2) b.push_back({it[0], it[1]});
    return SafeArray(elementType, b);
}

OleVariant VarArrayOf(std::initializer_list<OleVariant> values)
{
    // An empty list gives a high bound of -1, which the constructor accepts as an array without
    // elements.
    SafeArrayBound b{0, static_cast<int32_t>(values.size()) - 1};
    SafeArray a(VT_VARIANT, {&b, 1});
    int32_t i = 0;
    for (const auto& v : values) {
        a.Put({&i, 1}, v);
        ++i;
    }
    return a;
}

// Answers 0 for anything but an array, where the bound functions below raise.
int VarArrayDimCount(const OleVariant& v) noexcept { return v.IsArray() ? v.VArray().DimCount() : 0; }

int32_t VarArrayLowBound(const OleVariant& v, int dim) { return ArrayOf(v).LowBound(dim); }

int32_t VarArrayHighBound(const OleVariant& v, int dim) { return ArrayOf(v).HighBound(dim); }

OleVariant VarArrayGet(const OleVariant& v, std::initializer_list<int32_t> indices)
{
    return ArrayOf(v).Get({indices.begin(), indices.size()});
}

void VarArrayPut(OleVariant& v, const OleVariant& value, std::initializer_list<int32_t> indices)
{
    if (!v.IsArray()) InvalidArg();
    // ArrayForWrite separates the array from other variants that share it, so copies of v made
    // earlier keep their old elements.
    v.ArrayForWrite().Put({indices.begin(), indices.size()}, value);
}

}  // namespace Com
