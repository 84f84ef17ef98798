// OleVariant: the one variant type of the program (OLE's VARIANT with the
// runtime's own string kinds), with Delphi's conversions, comparison rules and
// error texts; SafeArray, the variant array; and the variant exception classes.
// Strings and arrays sit behind a counted handle so that a copy is cheap; an
// array is copied on its first write through a shared handle.
#pragma once
#include <initializer_list>
#include <span>
#include <vector>
#include "Com/ComTypes.h"
#include "Com/Decimal.h"
#include "Rtl/Currency.h"
#include "Rtl/Format.h"

namespace Com {

using Rtl::AnsiString;
using Rtl::TDateTime;
using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

RTL_EXCEPTION(EVariantError, Exception)
RTL_EXCEPTION(EVariantInvalidOpError, EVariantError)
RTL_EXCEPTION(EVariantInvalidNullOpError, EVariantInvalidOpError)
RTL_EXCEPTION(EVariantTypeCastError, EVariantError)
RTL_EXCEPTION(EVariantOverflowError, EVariantError)
RTL_EXCEPTION(EVariantInvalidArgError, EVariantError)
RTL_EXCEPTION(EVariantBadVarTypeError, EVariantError)
RTL_EXCEPTION(EVariantBadIndexError, EVariantError)
RTL_EXCEPTION(EVariantArrayCreateError, EVariantError)
RTL_EXCEPTION(EVariantOutOfMemoryError, EVariantError)

inline constexpr UnicodeStringView SInvalidVarOp = u"Invalid variant operation";
inline constexpr UnicodeStringView SVarTypeCouldNotConvert = u"Could not convert variant of type (%s) into type (%s)";
inline constexpr UnicodeStringView SVarTypeConvertOverflow = u"Overflow while converting variant of type (%s) into type (%s)";
inline constexpr UnicodeStringView SVarArrayBounds = u"Variant or safe array index out of bounds";
inline constexpr UnicodeStringView SVarArrayCreate = u"Error creating variant or safe array";
inline constexpr UnicodeStringView SVarInvalid = u"Invalid argument";
inline constexpr UnicodeStringView SVarBadType = u"Invalid variant type";
inline constexpr UnicodeStringView SVarOutOfMemory = u"Variant operation ran out memory";

class SafeArray;
namespace detail {
struct VarNode;
}

class OleVariant {
public:
    OleVariant() noexcept {}
    OleVariant(const OleVariant& o) noexcept;
    OleVariant(OleVariant&& o) noexcept;
    OleVariant& operator=(const OleVariant& o) noexcept;
    OleVariant& operator=(OleVariant&& o) noexcept;
    ~OleVariant()
    {
        if (FType != VT_EMPTY) Release();
    }

    OleVariant(bool v) noexcept : FType(VT_BOOL) { F.b = v; }
    OleVariant(int8_t v) noexcept : FType(VT_I1) { F.i = v; }
    OleVariant(uint8_t v) noexcept : FType(VT_UI1) { F.u = v; }
    OleVariant(int16_t v) noexcept : FType(VT_I2) { F.i = v; }
    OleVariant(uint16_t v) noexcept : FType(VT_UI2) { F.u = v; }
    OleVariant(int32_t v) noexcept : FType(VT_I4) { F.i = v; }
    OleVariant(uint32_t v) noexcept : FType(VT_UI4) { F.u = v; }
    OleVariant(int64_t v) noexcept : FType(VT_I8) { F.i = v; }
    OleVariant(uint64_t v) noexcept : FType(VT_UI8) { F.u = v; }
    OleVariant(float v) noexcept : FType(VT_R4) { F.f = v; }
    OleVariant(double v) noexcept : FType(VT_R8) { F.d = v; }
    OleVariant(Rtl::Currency v) noexcept : FType(VT_CY) { F.i = v.raw; }
    OleVariant(const TDecimal& v);          // VT_DECIMAL
    OleVariant(UnicodeString v);            // VT_BSTR
    OleVariant(UnicodeStringView v) : OleVariant(UnicodeString(v)) {}
    OleVariant(const Rtl::Char* v) : OleVariant(UnicodeString(v)) {}
    OleVariant(Rtl::IPtr<Rtl::IInterface> v) noexcept;   // VT_UNKNOWN, nil allowed
    OleVariant(Rtl::IPtr<IDispatch> v) noexcept;         // VT_DISPATCH, nil allowed
    OleVariant(SafeArray a);                             // VT_ARRAY | element type
    template <class T>
    OleVariant(T*) = delete;   // no pointer silently becomes a Boolean

    static OleVariant Null() noexcept { OleVariant v; v.FType = VT_NULL; return v; }
    static OleVariant Error(SCODE code) noexcept { OleVariant v; v.FType = VT_ERROR; v.F.i = code; return v; }
    static OleVariant Date(TDateTime d) noexcept { OleVariant v; v.FType = VT_DATE; v.F.d = d; return v; }
    static OleVariant Int(int32_t i) noexcept { OleVariant v; v.FType = VT_INT; v.F.i = i; return v; }
    static OleVariant UInt(uint32_t u) noexcept { OleVariant v; v.FType = VT_UINT; v.F.u = u; return v; }
    static OleVariant UString(UnicodeString s);   // varUString
    static OleVariant String(AnsiString s);       // varString
    // Refers to target, which must outlive this variant; a reference to a
    // reference refers to the final target.
    static OleVariant ByRef(OleVariant& target);
    // The marker of an omitted optional parameter.
    static OleVariant EmptyParam() noexcept { return Error(DISP_E_PARAMNOTFOUND); }

    // The type code; a by-ref variant answers its target's code with VT_BYREF.
    VARTYPE VarType() const noexcept;
    bool IsEmpty() const noexcept { return Deref().FType == VT_EMPTY; }
    bool IsNull() const noexcept { return Deref().FType == VT_NULL; }
    bool IsByRef() const noexcept { return FType == VT_BYREF; }
    bool IsArray() const noexcept { return (Deref().FType & VT_ARRAY) != 0; }
    const OleVariant& Deref() const noexcept { return FType == VT_BYREF ? *F.ref : *this; }
    OleVariant& Deref() noexcept { return FType == VT_BYREF ? *F.ref : *this; }
    void Clear() noexcept;

    // The payload as stored (after following a reference); a variant of
    // another type raises EVariantInvalidOpError.
    bool VBoolean() const;
    int64_t VInteger() const;     // I1, I2, I4, I8, INT
    uint64_t VUnsigned() const;   // UI1, UI2, UI4, UI8, UINT
    double VDouble() const;       // R4 (widened), R8, DATE
    Rtl::Currency VCurrency() const;
    const TDecimal& VDecimal() const;
    SCODE VError() const;
    const UnicodeString& VOleStr() const;   // VT_BSTR and varUString
    const AnsiString& VString() const;      // varString
    Rtl::IInterface* VUnknown() const;      // VT_UNKNOWN and VT_DISPATCH
    IDispatch* VDispatch() const;
    const SafeArray& VArray() const;
    // The array for writing; a shared array is copied first.
    SafeArray& ArrayForWrite();

    // Delphi's conversions. Null raises EVariantTypeCastError (VarToStr gives
    // ""), Empty gives 0, "" or False, a value out of the target's range
    // raises EVariantOverflowError.
    UnicodeString AsString() const;
    AnsiString AsAnsiString() const;
    int32_t AsInteger() const;
    int64_t AsInt64() const;
    uint64_t AsUInt64() const;
    double AsDouble() const;
    Rtl::Currency AsCurrency() const;
    bool AsBoolean() const;
    TDateTime AsDateTime() const;
    Rtl::IPtr<Rtl::IInterface> AsInterface() const;
    // A variant of type vt with this value (Delphi's VarAsType).
    OleVariant ChangeType(VARTYPE vt) const;
    // The value with the runtime's string kinds turned into VT_BSTR.
    OleVariant ToOleCompatible() const;

private:
    void Release() noexcept;
    void CopyFrom(const OleVariant& o) noexcept;
    [[noreturn]] void WrongType() const;

    VARTYPE FType = VT_EMPTY;
    union {
        bool b;
        int64_t i;
        uint64_t u;
        float f;
        double d;
        Rtl::IInterface* intf;
        IDispatch* disp;
        detail::VarNode* node;
        OleVariant* ref;
    } F{.i = 0};
};

struct SafeArrayBound {
    int32_t Low;
    int32_t High;
};

// A variant array: element type, bounds per dimension, elements stored as
// OleVariant values of the element type (any value for VT_VARIANT).
class SafeArray {
public:
    SafeArray(VARTYPE elementType, std::span<const SafeArrayBound> bounds);

    VARTYPE ElementType() const noexcept { return FElementType; }
    int DimCount() const noexcept { return static_cast<int>(FBounds.size()); }
    // Bounds of the 1-based dimension dim; a bad dim raises EVariantBadIndexError.
    int32_t LowBound(int dim) const;
    int32_t HighBound(int dim) const;
    size_t Count() const noexcept { return FElements.size(); }

    // One index per dimension; a wrong count or an index out of bounds raises
    // EVariantBadIndexError.
    const OleVariant& Get(std::span<const int32_t> indices) const;
    // Stores value converted to the element type.
    void Put(std::span<const int32_t> indices, const OleVariant& value);
    // Elements in storage order (first index varies fastest).
    const OleVariant& Element(size_t flat) const;

private:
    size_t Offset(std::span<const int32_t> indices) const;
    VARTYPE FElementType;
    std::vector<SafeArrayBound> FBounds;
    std::vector<OleVariant> FElements;
};

// Delphi's type name of a VARTYPE ("Integer", "OleStr", "Array Variant"...).
UnicodeString VarTypeAsText(VARTYPE vt);
// The text of a variant; Null gives "".
UnicodeString VarToStr(const OleVariant& v);
inline int32_t VarToInt(const OleVariant& v) { return v.AsInteger(); }
inline VARTYPE VarType(const OleVariant& v) noexcept { return v.VarType(); }
inline OleVariant VarAsType(const OleVariant& v, VARTYPE vt) { return v.ChangeType(vt); }

// A Format argument that reads v (which must outlive it) as the specifier
// asks: integer, floating or text; a value that cannot serve fails the format.
Rtl::TVarRec VarRec(const OleVariant& v) noexcept;

// Arrays. Bounds come in pairs: low, high for each dimension.
OleVariant VarArrayCreate(std::initializer_list<int32_t> bounds, VARTYPE elementType);
OleVariant VarArrayOf(std::initializer_list<OleVariant> values);   // VT_VARIANT, 0-based
int VarArrayDimCount(const OleVariant& v) noexcept;                // 0 for a non-array
int32_t VarArrayLowBound(const OleVariant& v, int dim);
int32_t VarArrayHighBound(const OleVariant& v, int dim);
OleVariant VarArrayGet(const OleVariant& v, std::initializer_list<int32_t> indices);
void VarArrayPut(OleVariant& v, const OleVariant& value, std::initializer_list<int32_t> indices);

// Comparison. The operators follow Delphi's variant comparison: numbers
// compare numerically across types, a string against a number is converted
// to a number, strings compare ordinally, Booleans False < True, Empty is 0
// or "", Null equals only Null (and is less than any other value). An
// interface, error or array operand raises EVariantInvalidOpError.
enum class TVariantRelationship : uint8_t { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };
// Delphi's VarCompareValue: Empty and Null are equal only to themselves and
// unequal (not ordered) to everything else.
TVariantRelationship VarCompareValue(const OleVariant& a, const OleVariant& b);
bool operator==(const OleVariant& a, const OleVariant& b);
bool operator<(const OleVariant& a, const OleVariant& b);
bool operator<=(const OleVariant& a, const OleVariant& b);
bool operator>(const OleVariant& a, const OleVariant& b);
bool operator>=(const OleVariant& a, const OleVariant& b);

}  // namespace Com
