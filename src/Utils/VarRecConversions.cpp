// Conversions of boxed values; see the header.
#include "Utils/VarRecConversions.h"

#include <cmath>

#include "Rtl/Strings.h"

namespace Utils {

using Rtl::AnsiString;
using Rtl::Char;
using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

// Copies the whole record first, then adds a reference for the kinds whose payload is a counted
// pointer, so that Dest and Source each owe a release afterwards. Whatever Dest held before is
// overwritten without being released here, so the caller must pass a value that owns nothing.
void ShareBoxedValue(TBoxedValue& Dest, const TBoxedValue& Source) noexcept
{
    Dest = Source;
    switch (Source.VType) {
    case bxAnsiString: TAnsiStrRec::AddRef(Source.VAnsiString); break;
    case bxUnicodeString: TUnicodeStrRec::AddRef(Source.VUnicodeString); break;
    // This call goes through the pointer itself, so a null variant is tested for and simply
    // copied; the same holds for a null interface below.
    case bxVariant: if (Source.VVariant) Source.VVariant->AddRef(); break;
    case bxInterface: if (Source.VInterface) Source.VInterface->_AddRef(); break;
    case bxArray: TBoxedValueArrayRec::AddRef(Source.VArray); break;
    default: break;
    }
}

// Dest receives the converted text even when characters were lost, and the loss shows in the
// result alone. BoxedValueToAnsiChar takes everything but sOk as a failure, so a substituted
// character does not pass there for the real one.
TProviderResult UnicodeStringToAnsiString(UnicodeStringView Source, AnsiString& Dest)
{
    bool loss = false;
    Dest = Rtl::UnicodeToAnsi(Source, &loss, true);
    return loss ? sStringConversionDataLoss : sOk;
}

// ---- integers ------------------------------------------------------------------------------

TProviderResult FloatToInt64(double Value, int64_t& Dest, uint8_t Options) noexcept
{
    // Under bcoRound or bcoTruncate a NaN would otherwise get through: it compares false against
    // both range limits below and would reach the integer cast, which is undefined for it.
    if (!std::isfinite(Value)) return eprConvertError;
    double r;
    // Rounding wins when both options are set. With bcoRound 2.5 gives 2 and 3.5 gives 4; with
    // bcoTruncate -1.5 gives -1; with neither, 3.0 is accepted and 2.5 is refused, because a
    // fraction may not be dropped silently.
    if (Options & bcoRound)
        r = std::nearbyint(Value);   // the default rounding mode: to nearest, ties to even
    else if (Options & bcoTruncate)
        r = std::trunc(Value);
    else {
        r = Value;
        if (std::trunc(Value) != Value) return eprConvertError;
    }
    // -2^63 is representable; 2^63 is the first value beyond the range.
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return eprConvertError;
    // The cast must stay behind the range test, since converting a double outside the int64 range
    // is undefined. Dest is written here and nowhere earlier, so a refused value leaves it as it
    // was.
    Dest = static_cast<int64_t>(r);
    return sOk;
}

// Brings the four text kinds to one UTF-16 form, the 8-bit ones through the ANSI conversion. Other
// kinds answer false and leave Text alone; text inside a variant is not looked for.
static bool BoxedText(const TBoxedValue& Value, UnicodeString& Text)
{
    switch (Value.VType) {
    case bxAnsiChar: Text.assign(1, Rtl::AnsiCharToChar(Value.VAnsiChar)); return true;
    case bxWideChar: Text.assign(1, Value.VWideChar); return true;
    case bxAnsiString: Text = Rtl::AnsiToUnicode(BoxedAnsiString(Value)); return true;
    case bxUnicodeString: Text = BoxedUnicodeString(Value); return true;
    default: return false;
    }
}

TProviderResult BoxedTextToInt64(const TBoxedValue& Value, int64_t& Dest)
{
    UnicodeString text;
    if (!BoxedText(Value, text)) return eprConvertError;
    // ValInt64 answers 0 when the text was read as a number; any other code becomes a conversion
    // error, so the place of the offending character is not passed on.
    return Rtl::ValInt64(text, Dest) == 0 ? sOk : eprConvertError;
}

// The two signed integer kinds convert unconditionally; booleans, floats and text each need their
// own option. Unsigned integers, currency and variants fall to the default and fail whatever the
// options say.
TProviderResult BoxedValueToInt64(const TBoxedValue& Value, int64_t& Dest, uint8_t Options)
{
    switch (Value.VType) {
    case bxInt32: Dest = Value.VInt32; return sOk;
    case bxInt64: Dest = Value.VInt64; return sOk;
    case bxBoolean:
        if (!(Options & bcoBoolean)) return eprConvertError;
        Dest = Value.VBoolean ? 1 : 0;
        return sOk;
    case bxExtended:
        // Options is handed on because the rounding bits are read by FloatToInt64: bcoExtended by
        // itself admits whole numbers only.
        return (Options & bcoExtended) ? FloatToInt64(Value.VExtended, Dest, Options) : eprConvertError;
    case bxAnsiChar:
    case bxWideChar:
    case bxAnsiString:
    case bxUnicodeString:
        return (Options & bcoText) ? BoxedTextToInt64(Value, Dest) : eprConvertError;
    default: return eprConvertError;
    }
}

TProviderResult BoxedValueToWord(const TBoxedValue& Value, uint16_t& Dest, uint8_t Options)
{
    int64_t v = 0;
    // The value goes through a 64-bit local, so the range is checked before narrowing: 65536 fails
    // instead of becoming 0, and -1 fails instead of becoming 65535. Every failure comes out as
    // eprConvertError, with Dest untouched.
    if (BoxedValueToInt64(Value, v, Options) != sOk || v < 0 || v > 65535) return eprConvertError;
    Dest = static_cast<uint16_t>(v);
    return sOk;
}

// ---- one character, GUID, array ----------------------------------------------------------

TProviderResult BoxedValueToAnsiChar(const TBoxedValue& Value, Rtl::AnsiChar& Dest)
{
    // Holds the 8-bit form of the kinds that can yield more or less than one byte; they all meet
    // at the length test after the switch, while bxAnsiChar is answered directly.
    AnsiString s;
    switch (Value.VType) {
    case bxAnsiChar: Dest = Value.VAnsiChar; return sOk;
    case bxWideChar:
        if (UnicodeStringToAnsiString(UnicodeStringView(&Value.VWideChar, 1), s) != sOk) return eprConvertError;
        break;
    case bxUnicodeString:
        if (UnicodeStringToAnsiString(BoxedUnicodeString(Value), s) != sOk) return eprConvertError;
        break;
    case bxAnsiString: s = BoxedAnsiString(Value); break;
    default: return eprConvertError;
    }
    // Refuses empty and longer text instead of taking its first byte. A single wide character can
    // fail here too: where the ANSI encoding is multi-byte, as UTF-8 is, a non-ASCII character
    // takes several bytes.
    if (s.size() != 1) return eprConvertError;
    Dest = s[0];
    return sOk;
}

TProviderResult BoxedValueToWideChar(const TBoxedValue& Value, Char& Dest)
{
    switch (Value.VType) {
    case bxWideChar: Dest = Value.VWideChar; return sOk;
    // The byte's number becomes the code unit directly, with no code-page conversion. The step
    // through uint8_t prevents sign extension: byte 0xE9 gives 0x00E9, where a signed char would
    // give 0xFFE9.
    case bxAnsiChar: Dest = static_cast<Char>(static_cast<uint8_t>(Value.VAnsiChar)); return sOk;
    case bxAnsiString: {
        UnicodeString s = Rtl::AnsiToUnicode(BoxedAnsiString(Value));
        // The length is taken after widening, so it counts UTF-16 units: a character outside the
        // basic plane is a surrogate pair of two units and is refused, as empty text is.
        if (s.size() != 1) return eprConvertError;
        Dest = s[0];
        return sOk;
    }
    case bxUnicodeString: {
        const UnicodeString& s = BoxedUnicodeString(Value);
        if (s.size() != 1) return eprConvertError;
        Dest = s[0];
        return sOk;
    }
    default: return eprConvertError;
    }
}

TProviderResult BoxedValueToGUID(const TBoxedValue& Value, Rtl::TGUID& Dest) noexcept
{
    // Only a boxed GUID is accepted; text in GUID form is not parsed.
    if (Value.VType != bxGUID) return eprConvertError;
    Dest = Value.VGUID;
    return sOk;
}

TProviderResult BoxedValueToArray(const TBoxedValue& Value, TBoxedValueArray& Dest) noexcept
{
    if (Value.VType != bxArray) return eprConvertError;
    Dest = BoxedArray(Value);
    return sOk;
}

// ---- 8-bit text -------------------------------------------------------------------------------

// " 1.50000000000000E+0000": sign or blank, 15 significant digits, four exponent digits.
static AnsiString CurrencyScientific(Rtl::Currency c)
{
    const bool negative = c.raw < 0;
    // Negating in unsigned arithmetic keeps the lowest int64 value correct: its magnitude, 2^63,
    // does not fit a signed 64-bit integer.
    uint64_t mag = negative ? 0 - static_cast<uint64_t>(c.raw) : static_cast<uint64_t>(c.raw);
    int exponent = 0;
    uint64_t digits = 0;   // 15 significant digits
    if (mag != 0) {
        int n = 0;
        for (uint64_t m = mag; m; m /= 10) ++n;
        // raw counts ten-thousandths, hence the 4. For 1.5 raw is 15000, so n is 5 and the
        // exponent 0; for 0.0001 raw is 1, so n is 1 and the exponent -4. Zero skips this block
        // and prints all-zero digits with exponent +0000.
        exponent = n - 1 - 4;
        if (n <= 15) {
            digits = mag;
            // Pads to 15 digits without overflow, since the result stays below 10^15: 15000
            // becomes 150000000000000, printed as 1.50000000000000.
            for (int i = n; i < 15; ++i) digits *= 10;
        } else {
            uint64_t div = 1;
            for (int i = 15; i < n; ++i) div *= 10;
            digits = mag / div;
            const uint64_t rem = mag % div, half = div / 2;
            // Rounds half to even. div is a power of ten of at least 10, so half is exact. Raw
            // 1234567890123465 leaves remainder 5 with half 5, and the even last digit 6 stays.
            if (rem > half || (rem == half && (digits & 1))) ++digits;
            // Rounding up can carry into a sixteenth digit: raw 9999999999999995 gives
            // 999999999999999 and then 10^15. Dividing by ten brings back 15 digits, and the
            // exponent goes from 11 to 12 to keep the value.
            if (digits == 1000000000000000ull) {
                digits /= 10;
                ++exponent;
            }
        }
    }
    // Filled from the right: four exponent digits, its sign, "E", 14 digits, ".", one digit, the sign.
    char r[23];
    int e = exponent < 0 ? -exponent : exponent;
    for (int i = 22; i >= 19; --i, e /= 10) r[i] = static_cast<char>('0' + e % 10);
    r[18] = exponent < 0 ? '-' : '+';
    r[17] = 'E';
    // Writes the 14 decimals and leaves just the leading digit in digits for r[1], so this loop
    // must run before that assignment.
    for (int i = 16; i >= 3; --i, digits /= 10) r[i] = static_cast<char>('0' + digits % 10);
    r[2] = '.';
    r[1] = static_cast<char>('0' + digits % 10);
    r[0] = negative ? '-' : ' ';
    return AnsiString(r, sizeof r);
}

TProviderResult BoxedValueToAnsiString(const TBoxedValue& Value, AnsiString& Dest, uint16_t Options)
{
    // Conversion for the results that start as UTF-16 text. Unlike UnicodeStringToAnsiString it
    // does not report lost characters: the answer is sOk either way.
    auto fromWide = [&](UnicodeStringView s) {
        Dest = Rtl::UnicodeToAnsi(s);
        return sOk;
    };
    // The two 8-bit kinds are answered whatever Options holds; every other kind that converts
    // needs its own bit, and a missing bit gives eprConvertError with Dest unchanged.
    switch (Value.VType) {
    case bxAnsiChar: Dest = AnsiString(1, Value.VAnsiChar); return sOk;
    case bxAnsiString: Dest = BoxedAnsiString(Value); return sOk;
    case bxWideChar:
        return (Options & basoWide) ? fromWide(UnicodeStringView(&Value.VWideChar, 1)) : eprConvertError;
    case bxUnicodeString:
        return (Options & basoWide) ? fromWide(BoxedUnicodeString(Value)) : eprConvertError;
    case bxExtended:
        return (Options & basoExtended) ? fromWide(Rtl::Format(u"%g", {Value.VExtended})) : eprConvertError;
    case bxInt64:
        if (!(Options & basoInt64)) return eprConvertError;
        Dest = std::to_string(Value.VInt64);
        return sOk;
    case bxInt32:
        if (!(Options & basoInt32)) return eprConvertError;
        Dest = std::to_string(Value.VInt32);
        return sOk;
    case bxBoolean:
        // When both boolean options are set, the word wins over the digit.
        if (Options & basoBooleanText)
            Dest.assign(Value.VBoolean ? std::string_view("True") : std::string_view("False"));
        else if (Options & basoBooleanDigit)
            Dest = AnsiString(1, Value.VBoolean ? '1' : '0');
        else
            return eprConvertError;
        return sOk;
    case bxCurrency:
        if (!(Options & basoCurrency)) return eprConvertError;
        Dest = CurrencyScientific(Value.VCurrency);
        return sOk;
    case bxVariant: {
        if (!Value.VVariant) return eprConvertError;
        const Com::OleVariant& v = Value.VVariant->Value().Deref();
        try {
            // basoVariant accepts whatever VarToStr can turn into text, and the narrower option is
            // then not consulted. basoStringVariant alone takes variants that already hold a
            // string, and a wide one only together with basoWide.
            if (Options & basoVariant) return fromWide(Com::VarToStr(v));
            if (Options & basoStringVariant) {
                if (v.VarType() == Com::varString) {
                    Dest = v.VString();
                    return sOk;
                }
                if ((Options & basoWide) && v.VarType() == Com::VT_BSTR) return fromWide(v.VOleStr());
            }
        } catch (...) {
            // The variant's own conversion failed: no text.
        }
        return eprConvertError;
    }
    case bxPointer: {
        if (!(Options & basoPointer)) return eprConvertError;
        // Only the low 32 bits are shown, so pointers exactly 4 GB apart give the same text. The
        // precision in the format pads small values to four digits.
        const auto low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Value.VPointer.Pointer));
        return fromWide(Rtl::Format(u"%.4x", {low}));
    }
    default: return eprConvertError;
    }
}

// ---- format argument ---------------------------------------------------------------------

// Lets Format read a variant argument as an integer, a float or a text.
static bool ResolveVariantArgument(const void* variant, Rtl::TVarType wanted, Rtl::TVarRec& out, UnicodeString& scratch)
{
    // The untyped pointer must be the address of an OleVariant, which is what BoxedValueToVarRec
    // passes along with this function.
    const auto& v = static_cast<const Com::OleVariant*>(variant)->Deref();
    try {
        switch (wanted) {
        case Rtl::vtInt64: out = Rtl::TVarRec(v.AsInt64()); return true;
        case Rtl::vtExtended: out = Rtl::TVarRec(v.AsDouble()); return true;
        case Rtl::vtUnicodeString:
            // scratch belongs to the caller, so the text that out is built from is still there
            // after this function returns; a local string would be gone by the time Format reads
            // it.
            scratch = Com::VarToStr(v);
            out = Rtl::TVarRec(scratch);
            return true;
        default: return false;
        }
    } catch (const Rtl::ERaise&) {
        // A variant that cannot be converted to the wanted type is reported as false instead of
        // letting the exception out into the formatting.
        return false;
    }
}

// Wraps the boxed value as a Format argument without turning it into text. Empty values, arrays
// and GUIDs have no such form and fail.
TProviderResult BoxedValueToVarRec(const TBoxedValue& Value, Rtl::TVarRec& Dest) noexcept
{
    switch (Value.VType) {
    case bxBoolean: Dest = Rtl::TVarRec(Value.VBoolean); return sOk;
    case bxPointer: Dest = Rtl::TVarRec(static_cast<const void*>(Value.VPointer.Pointer)); return sOk;
    case bxUInt32: Dest = Rtl::TVarRec(Value.VUInt32); return sOk;
    case bxInt32: Dest = Rtl::TVarRec(Value.VInt32); return sOk;
    case bxUInt64: Dest = Rtl::TVarRec(Value.VUInt64); return sOk;
    case bxInt64: Dest = Rtl::TVarRec(Value.VInt64); return sOk;
    case bxCurrency: Dest = Rtl::TVarRec(Value.VCurrency); return sOk;
    case bxExtended: Dest = Rtl::TVarRec(Value.VExtended); return sOk;
    case bxAnsiChar: Dest = Rtl::TVarRec(Value.VAnsiChar); return sOk;
    case bxWideChar: Dest = Rtl::TVarRec(Value.VWideChar); return sOk;
    case bxAnsiString: Dest = Rtl::TVarRec(BoxedAnsiString(Value)); return sOk;
    case bxUnicodeString: Dest = Rtl::TVarRec(UnicodeStringView(BoxedUnicodeString(Value))); return sOk;
    case bxVariant:
        if (!Value.VVariant) return eprConvertError;
        // Passes the variant's address and a resolver, because the type needed is known only when
        // Format meets the specifier. The boxed value must therefore stay alive and unchanged
        // until the formatting is done.
        Dest = Rtl::TVarRec::Variant(&Value.VVariant->Value(), ResolveVariantArgument);
        return sOk;
    case bxObject: Dest = Rtl::TVarRec(static_cast<const Rtl::TObject*>(Value.VObject.Instance)); return sOk;
    case bxClass: Dest = Rtl::TVarRec(Value.VClass); return sOk;
    case bxInterface: Dest = Rtl::TVarRec(static_cast<const Rtl::IInterface*>(Value.VInterface)); return sOk;
    default: return eprConvertError;
    }
}

// ---- variants --------------------------------------------------------------------------------

// The kinds both variant conversions assign alike.
static bool CommonToVariant(const TBoxedValue& Value, Com::OleVariant& Dest)
{
    // 8-bit text, bxUInt32 and bxVariant are left out because the two callers treat them
    // differently; each caller handles those itself before coming here.
    switch (Value.VType) {
    case bxBoolean: Dest = Com::OleVariant(Value.VBoolean); return true;
    case bxUInt64: Dest = Com::OleVariant(Value.VUInt64); return true;
    case bxInt32: Dest = Com::OleVariant(Value.VInt32); return true;
    case bxInt64: Dest = Com::OleVariant(Value.VInt64); return true;
    case bxCurrency: Dest = Com::OleVariant(Value.VCurrency); return true;
    case bxExtended: Dest = Com::OleVariant(Value.VExtended); return true;
    case bxWideChar: Dest = Com::OleVariant(UnicodeString(1, Value.VWideChar)); return true;
    case bxUnicodeString: Dest = Com::OleVariant(BoxedUnicodeString(Value)); return true;
    case bxInterface: Dest = Com::OleVariant(Rtl::IPtr<Rtl::IInterface>(Value.VInterface)); return true;
    default: return false;
    }
}

TProviderResult BoxedValueToVariant(const TBoxedValue& Value, Com::OleVariant& Dest, uint8_t Options)
{
    if (Value.VType == bxVariant) {
        // An empty variant counts as no value here, whereas BoxedValueToOleVariant passes it on
        // through ToOleCompatible.
        if (!Value.VVariant || Value.VVariant->Value().IsEmpty()) return eprConvertError;
        Dest = Value.VVariant->Value();
        return sOk;
    }
    // Without bvoAnyKind only a boxed variant is accepted, which is why that kind is dealt with
    // before this test.
    if (!(Options & bvoAnyKind)) return eprConvertError;
    switch (Value.VType) {
    case bxUInt32: Dest = Com::OleVariant(Value.VUInt32); return sOk;
    // 8-bit text stays 8-bit in this conversion; BoxedValueToOleVariant widens it instead.
    case bxAnsiChar: Dest = Com::OleVariant::String(AnsiString(1, Value.VAnsiChar)); return sOk;
    case bxAnsiString: Dest = Com::OleVariant::String(BoxedAnsiString(Value)); return sOk;
    default: return CommonToVariant(Value, Dest) ? sOk : eprConvertError;
    }
}

TProviderResult BoxedValueToOleVariant(const TBoxedValue& Value, Com::OleVariant& Dest)
{
    switch (Value.VType) {
    // A signed OLE integer while it fits; above that unsigned, never with its sign changed.
    case bxUInt32:
        // For example 5 becomes a signed 5, while 3000000000 stays unsigned, since as an int32 it
        // would read -1294967296.
        Dest = Value.VUInt32 <= INT32_MAX ? Com::OleVariant(static_cast<int32_t>(Value.VUInt32)) : Com::OleVariant(Value.VUInt32);
        return sOk;
    case bxAnsiChar: Dest = Com::OleVariant(UnicodeString(1, Rtl::AnsiCharToChar(Value.VAnsiChar))); return sOk;
    case bxAnsiString: Dest = Com::OleVariant(Rtl::AnsiToUnicode(BoxedAnsiString(Value))); return sOk;
    case bxVariant:
        if (!Value.VVariant) return eprConvertError;
        Dest = Value.VVariant->Value().ToOleCompatible();
        return sOk;
    default: return CommonToVariant(Value, Dest) ? sOk : eprConvertError;
    }
}

// Unpacks the simple variant types into their own boxed kinds and wraps the remaining ones whole.
// The result is false in one case, an empty variant without AllowEmpty, and Dest is then left
// alone.
bool VariantToBoxedValue(const Com::OleVariant& Value, TBoxedValue& Dest, bool AllowEmpty)
{
    const Com::OleVariant& v = Value.Deref();
    switch (v.VarType()) {
    case Com::VT_EMPTY:
        if (!AllowEmpty) return false;
        // An allowed empty variant leaves the switch and is boxed in a wrapper like the types
        // without a case of their own.
        break;
    case Com::VT_I1:
    case Com::VT_I2:
    case Com::VT_I4: SetInt32(Dest, static_cast<int32_t>(v.VInteger())); return true;
    case Com::VT_UI1:
    case Com::VT_UI2: SetUInt32(Dest, static_cast<uint32_t>(v.VUnsigned())); return true;
    // A 32-bit unsigned value is boxed as 64-bit, while the smaller unsigned types above become
    // bxUInt32.
    case Com::VT_UI4: SetUInt64(Dest, v.VUnsigned()); return true;
    case Com::VT_I8: SetInt64(Dest, v.VInteger()); return true;
    case Com::VT_R4:
    case Com::VT_R8:
    // A date is boxed as its plain number, so converting it back yields a float and no longer a
    // date.
    case Com::VT_DATE: SetExtended(Dest, v.VDouble()); return true;
    case Com::VT_CY: SetCurrency(Dest, v.VCurrency()); return true;
    case Com::VT_BSTR: SetUnicodeString(Dest, UnicodeStringView(v.VOleStr())); return true;
    case Com::varString: SetUnicodeString(Dest, Rtl::AnsiToUnicode(v.VString())); return true;
    case Com::VT_BOOL: SetBoolean(Dest, v.VBoolean()); return true;
    default: break;
    }
    // Wraps Value and not the dereferenced v, so a by-reference variant is handed to the wrapper
    // as it came.
    SetVariant(Dest, new TVariantWrapper(Value));
    return true;
}

// ---- display text --------------------------------------------------------------------------

UnicodeString BoxedValueToText(const TBoxedValue& Value)
{
    switch (Value.VType) {
    case bxNoValue:
    case bxInterface: return {};
    case bxBoolean: return Value.VBoolean ? u"True" : u"False";
    case bxPointer:
        return Rtl::Format(u"%8x", {static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Value.VPointer.Pointer))});
    case bxUInt32: return Rtl::UIntToStr(Value.VUInt32);
    case bxUInt64: return Rtl::UIntToStr(Value.VUInt64);
    case bxInt32: return Rtl::IntToStr(Value.VInt32);
    case bxInt64: return Rtl::IntToStr(Value.VInt64);
    case bxCurrency: return Rtl::Format(u"%.4f", {Value.VCurrency});
    case bxExtended: return Rtl::FloatToStr(Value.VExtended);
    case bxAnsiChar: return UnicodeString(1, Rtl::AnsiCharToChar(Value.VAnsiChar));
    case bxWideChar: return UnicodeString(1, Value.VWideChar);
    case bxAnsiString: return Rtl::AnsiToUnicode(BoxedAnsiString(Value));
    case bxUnicodeString: return BoxedUnicodeString(Value);
    case bxVariant: return Value.VVariant ? Com::VarToStr(Value.VVariant->Value()) : UnicodeString();
    case bxObject: {
        Rtl::TObject* obj = Value.VObject.Instance;
        // The null test comes before the liveness check and before the object is asked for its
        // class name.
        if (!obj) return u"nil";
        const auto low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(obj));
        // A freed object's class cannot be read: only its address is shown.
        UnicodeString name = BoxedObjectIsAlive(Value) ? obj->ClassName() : UnicodeString(u"<freed>");
        return Rtl::Format(u"%s(%4x)", {name, low});
    }
    case bxClass: return Value.VClass ? UnicodeString(Value.VClass->Name) : UnicodeString(u"nil");
    // Calls back into this function for each element, so nested arrays print as nested brackets,
    // such as [1, [2, 3]].
    case bxArray: return BoxedValueArrayToText(BoxedArray(Value));
    case bxGUID: return Value.VGUID.ToString();
    }
    return {};
}

UnicodeString BoxedValueArrayToText(const TBoxedValueArray& Values)
{
    UnicodeString r = u"[";
    bool first = true;
    for (const TBoxedValue& v : Values) {
        if (!first) r += u", ";
        first = false;
        r += BoxedValueToText(v);
    }
    r += u"]";
    return r;
}

// ---- enumeration sets ---------------------------------------------------------------------

bool StringToEnumSet(UnicodeStringView Text, std::span<const UnicodeStringView> ValueNames,
                     const std::function<void(uint32_t)>& Include)
{
    // One pass over the text, one state per position in the list. "[a, b]" goes Opened, InName,
    // AfterComma at the comma, InName again, and Closed at the bracket. Blanks are allowed between
    // the parts but not inside a name.
    enum class St { BeforeList, Opened, AfterComma, InName, AfterName, Closed };
    auto isStart = [](Char c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'; };
    auto isPart = [&](Char c) { return isStart(c) || (c >= u'0' && c <= u'9'); };
    St st = St::BeforeList;
    size_t nameStart = 0;
    for (size_t i = 0; i < Text.size(); ++i) {
        const Char c = Text[i];
        switch (st) {
        case St::BeforeList:
            if (c == u'[') st = St::Opened;
            else if (c != u' ') return false;
            break;
        case St::Opened:
        case St::AfterComma:
            if (isStart(c)) {
                nameStart = i;
                st = St::InName;
            } else if (c == u']' && st == St::Opened) {
                // Closing without a name is allowed right after the opening bracket only: "[]" is
                // the empty set, while "[a,]" fails because a comma must be followed by a name.
                st = St::Closed;
            } else if (c != u' ') {
                return false;
            }
            break;
        case St::InName: {
            if (isPart(c)) break;
            if (c != u' ' && c != u',' && c != u']') return false;
            // A name is complete only when the character after it is seen, so i is one past its
            // end. The first entry of ValueNames that matches without regard to case gives the
            // index.
            const UnicodeStringView name = Text.substr(nameStart, i - nameStart);
            size_t k = 0;
            while (k < ValueNames.size() && !Rtl::SameText(ValueNames[k], name)) ++k;
            if (k == ValueNames.size()) return false;
            // Include runs as soon as a name is recognised, so "[a, x]" with x unknown has already
            // reported a when the function answers false. The caller must discard what it
            // collected on failure. A repeated name is reported again each time.
            Include(static_cast<uint32_t>(k));
            st = c == u' ' ? St::AfterName : c == u',' ? St::AfterComma : St::Closed;
            break;
        }
        case St::AfterName:
            if (c == u',') st = St::AfterComma;
            else if (c == u']') st = St::Closed;
            else if (c != u' ') return false;
            break;
        case St::Closed:
            if (c != u' ') return false;
            break;
        }
    }
    // Text that ends early, such as "" or "[a", is refused here; in the second case a was not
    // reported, as nothing ended the name.
    return st == St::Closed;
}

// ---- requests on a provider ------------------------------------------------------------------

TProviderResult GetNativeUIntValue(IValueProvider& Provider, uint64_t& Value) { return Provider.GetValue(Value); }
// The type of Value selects the GetValue overload, so the provider is asked for the integer itself
// and no boxed value comes in between.
TProviderResult GetNativeIntValue(IValueProvider& Provider, int64_t& Value) { return Provider.GetValue(Value); }

// Boxed request, then the conversion on sOk only; the temporary is released.
template <class T, class Convert>
static TProviderResult GetConverted(IValueProvider& Provider, T& Value, Convert convert)
{
    TBoxedValueGuard tmp;
    const TProviderResult s = Provider.GetValue(tmp.Value);
    // Every result other than sOk goes back unchanged, and Value is left untouched, since there is
    // nothing to convert.
    if (s != sOk) return s;
    return convert(tmp.Value, Value);
}

TProviderResult GetAnsiCharValue(IValueProvider& Provider, Rtl::AnsiChar& Value)
{
    // The wrapping lambda returns the conversion's own result, so a value of the wrong kind or
    // length comes back as eprConvertError although the provider answered sOk.
    return GetConverted(Provider, Value, [](const TBoxedValue& v, Rtl::AnsiChar& d) { return BoxedValueToAnsiChar(v, d); });
}

TProviderResult GetWideCharValue(IValueProvider& Provider, Char& Value)
{
    return GetConverted(Provider, Value, [](const TBoxedValue& v, Char& d) { return BoxedValueToWideChar(v, d); });
}

TProviderResult GetGUIDValue(IValueProvider& Provider, Rtl::TGUID& Value)
{
    return GetConverted(Provider, Value, [](const TBoxedValue& v, Rtl::TGUID& d) { return BoxedValueToGUID(v, d); });
}

TProviderResult GetArrayValue(IValueProvider& Provider, TBoxedValueArray& Value)
{
    // Takes the boxed value by non-const reference, unlike its neighbours, because it empties the
    // temporary instead of reading a copy from it as BoxedValueToArray does.
    return GetConverted(Provider, Value, [](TBoxedValue& v, TBoxedValueArray& d) {
        if (v.VType != bxArray) return eprConvertError;
        d = TBoxedValueArray::Adopt(v.VArray);   // the reference moves to the caller
        // Marks the temporary as empty so that its guard does not release the reference just
        // handed over; otherwise the caller's array would lose it.
        v.VType = bxNoValue;
        return sOk;
    });
}

}  // namespace Utils
