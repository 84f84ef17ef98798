// The string, conversion, GUID, value-kind, code-generation text, number and
// random functions of the utility function unit, one kernel row each.
// Arguments arrive read by their rows; a call only does the work, and
// whatever a wrapped routine raises passes through.
#include <sys/random.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "CodeGen/CodeGeneration.h"
#include "Com/ComFactory.h"
#include "Com/ComTypes.h"
#include "CodeUnits/UtilFunctionSupport.h"
#include "CodeUnits/UtilFunctionWrappers.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"
#include "Rtl/Guid.h"
#include "Rtl/Strings.h"
#include "Utils/VarRecConversions.h"

namespace CodeUnits::UtilFunctionWrappers {

using namespace Utils;
using namespace UtilClassWrappers;
using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

namespace {

// ---- pieces of text --------------------------------------------------------------------------

// By code points: a surrogate pair keeps its order, so a character outside
// the basic plane stays whole; a lone surrogate moves as it is.
UnicodeString ReverseString(UnicodeStringView Text)
{
    // Reversing by UTF-16 units turns each lead-trail pair into trail-lead, which is not valid
    // text; the loop below finds those pairs and turns them back.
    UnicodeString r(Text.rbegin(), Text.rend());
    // Written as i + 1 < size, not i < size - 1, because the size is unsigned: for an empty text
    // size - 1 would wrap and the loop would read past the end.
    for (size_t i = 0; i + 1 < r.size(); ++i)
        if (U16_IS_TRAIL(r[i]) && U16_IS_LEAD(r[i + 1])) {
            // Example: "a", lead, trail reverses to trail, lead, "a"; the swap at index 0 gives
            // lead, trail, "a", the whole character followed by the letter.
            std::swap(r[i], r[i + 1]);
            // Steps over the repaired pair, so its trail is not matched with a lead that follows.
            // For lead, lead, trail the reversed text is trail, lead, lead; after the first swap
            // it is lead, trail, lead, and without this step the next round would swap again and
            // tear the pair apart.
            ++i;
        }
    return r;
}

// The text as read: its size is checked before anything is allocated for
// it, or an ANSI text converted.
UnicodeString DupeString(const TValue& Text, int32_t Count)
{
    // Taken from the value itself and not from Str(), so the early returns and the limit check run
    // before the text is fetched.
    const size_t length = Text.Length();
    if (Count <= 0 || length == 0) return {};
    // Dividing the limit avoids forming a product that might overflow, and rounding down loses
    // nothing: with a limit of 10 and a Count of 3 the quotient is 3, so length 3 passes (9 in
    // all) and length 4 is refused (12). Count is above 0 here, so there is no division by zero.
    if (length > Rtl::MaxStringLength / static_cast<size_t>(Count))
        Rtl::RaiseStringTooLong(uint64_t{length} * static_cast<uint64_t>(Count));
    // Built by doubling what is there: a few copies, not Count appends.
    const size_t total = length * static_cast<size_t>(Count);
    UnicodeString r;
    // Room for the whole result at once, so the appends that follow need not grow the buffer.
    r.reserve(total);
    // The first copy seeds the doubling. "ab" with Count 5 has a total of 10 and grows through 2,
    // 4, 8 and 10 characters, the last append taking just the 2 that are missing. The loop relies
    // on this copy not being empty, which the length check above ensures; from an empty r it would
    // never reach the total.
    r.assign(Text.Str());
    while (r.size() < total) r.append(r, 0, std::min(r.size(), total - r.size()));
    return r;
}

// Counts UTF-16 units, so a cut can fall inside a surrogate pair, unlike in ReverseString.
UnicodeString LeftStr(UnicodeStringView Text, int32_t Count)
{
    // The test must come before the cast: -1 as size_t is a huge number, and substr would then
    // return the whole text. A Count beyond the end is clipped by substr.
    return Count <= 0 ? UnicodeString() : UnicodeString(Text.substr(0, static_cast<size_t>(Count)));
}

UnicodeString RightStr(UnicodeStringView Text, int32_t Count)
{
    // Without this a negative Count would turn into a huge size_t and the minimum below would
    // choose the whole text.
    if (Count <= 0) return {};
    // Limiting the count to the size keeps Text.size() - n from wrapping: "abc" with Count 5 gives
    // n = 3 and a start of 0, so the whole text.
    const size_t n = std::min(Text.size(), static_cast<size_t>(Count));
    return UnicodeString(Text.substr(Text.size() - n));
}

// Count characters from the 1-based Start (0 and below: the first), clipped at the end.
UnicodeString MidStr(UnicodeStringView Text, int32_t Start, int32_t Count)
{
    // Start is clamped before the end is computed, so a low Start does not use up part of Count:
    // "abcdef" with Start -2 and Count 3 gives "abc".
    const int64_t from = std::max<int64_t>(Start, 1);
    // A start past the last character yields an empty text here; further on, substr would throw
    // for a position beyond the size. An empty text also ends here, as from is at least 1.
    if (Count <= 0 || from > static_cast<int64_t>(Text.size())) return {};
    // The end is 1-based and exclusive. "abcdef" with Start 4 and Count 10 gives min(14, 7) = 7,
    // so the next line takes 3 characters from index 3, "def".
    const int64_t end = std::min<int64_t>(from + Count, static_cast<int64_t>(Text.size()) + 1);   // 64 bits: no wrap
    return UnicodeString(Text.substr(static_cast<size_t>(from - 1), static_cast<size_t>(end - from)));
}

// The 1-based place of Sub in S at Offset or later; 0 for no place.
int32_t PosEx(UnicodeStringView Sub, UnicodeStringView S, uint32_t Offset)
{
    // Offset 0 has to be ruled out before Offset - 1 is formed, or the unsigned value would wrap.
    // Offsets above the largest Int32 find nothing, which includes a negative number read as
    // unsigned. The last test wants room for Sub: "ab" in "xxab" is still searched from Offset 3
    // (2 + 2 = 4), but not from 4 (3 + 2 = 5).
    if (Sub.empty() || S.empty() || Offset == 0 || Offset > 2147483647u || Offset - 1 + Sub.size() > S.size()) return 0;
    // The search counts from 0, the caller from 1: "b" in "abcb" from Offset 3 starts at index 2,
    // is found at index 3 and is returned as 4.
    const size_t at = S.find(Sub, Offset - 1);
    return at == UnicodeStringView::npos ? 0 : static_cast<int32_t>(at + 1);
}

// ---- numbers ---------------------------------------------------------------------------------

// X as Int64 once Whole made it whole: NaN, infinities and values beyond
// Int64 are an invalid operation.
template <double (*Whole)(double)>
int64_t ToInt64(double X)
{
    // 2^63 is exact as a double while 2^63 - 1 is not, so the upper bound is tested with "less
    // than" this value. The lower bound, -2^63, is itself a valid Int64 and is included.
    constexpr double Limit = 9223372036854775808.0;   // 2^63
    const double w = Whole(X);
    // Phrased as a negated condition because a NaN fails both comparisons and so raises as well;
    // testing for "outside the range" would let it through. The cast below is undefined for values
    // that do not fit, so the check has to come first.
    if (!(w >= -Limit && w < Limit)) Rtl::Raise<Rtl::EInvalidOp>(Rtl::SInvalidOp);
    return static_cast<int64_t>(w);
}
// Gives 2 for 2.5, 4 for 3.5 and -2 for -2.5. nearbyint follows the current floating-point
// rounding mode, so the result depends on that mode being left at its default.
double ToNearestEven(double X) { return std::nearbyint(X); }   // the default rounding: halves to even
// Drops the fraction on either side of zero: 2.9 gives 2 and -2.9 gives -2.
double TowardZero(double X) { return std::trunc(X); }

// 0 stays 0; any other code keeps its low 16 bits under facility Win32, negative ones too.
int32_t HResultFromWin32(int32_t X)
{
    // 5 becomes 0x80070005 and -1 becomes 0x8007FFFF. A value already in this form comes back
    // unchanged, since its low 16 bits are kept. Nonzero input stays a failure code even when its
    // low 16 bits are 0: 0x10000 gives 0x80070000.
    return X == 0 ? 0 : static_cast<int32_t>((static_cast<uint32_t>(X) & 0xFFFFu) | 0x80070000u);
}

// The kind whose number is the low byte of BaseType.
TBoxedValueKind KindOf(int32_t BaseType) { return static_cast<TBoxedValueKind>(static_cast<uint8_t>(BaseType)); }

// ---- GUIDs -----------------------------------------------------------------------------------

// The registry form, or a program identifier the factory table knows;
// anything else raises "Invalid class string".
Rtl::TGUID StringToGUID(UnicodeStringView S)
{
    // The GUID form is tried first, so the identifier lookup only sees text that did not parse as
    // one.
    if (const auto g = Rtl::TGUID::TryParse(S)) return *g;
    return Com::ProgIDToClassID(S);
}

// A version-4 GUID from the kernel's random source; 0, or when that source
// fails a GUID of the runtime's generator and RPC_S_UUID_LOCAL_ONLY.
int32_t CreateGUID(Rtl::TGUID& Guid)
{
    uint8_t bytes[16];
    // The size is cast to the signed type so that the error return of -1 compares as -1; a short
    // read counts as a failure too.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        Guid = Rtl::TGUID::NewGuid();
        // Guid is already filled at this point, so the caller gets a usable value along with the
        // code. 1824 is 0x720, the Win32 number of the status named above.
        return Com::HResultFromWin32(1824);
    }
    // The 16 bytes are spread over the fields as 4, 2, 2 and 8. The byte order of the integers
    // does not matter, because the bytes are random; the fixed bits are set afterwards on the
    // finished fields.
    std::memcpy(&Guid.D1, bytes, 4);
    std::memcpy(&Guid.D2, bytes + 4, 2);
    std::memcpy(&Guid.D3, bytes + 6, 2);
    std::memcpy(Guid.D4, bytes + 8, 8);
    // The top four bits of D3 hold the version: 0xABCD becomes 0x4BCD.
    Guid.D3 = static_cast<uint16_t>((Guid.D3 & 0x0FFF) | 0x4000);
    // The top two bits of this byte become binary 10, the standard variant: 0xFF gives 0xBF and
    // 0x00 gives 0x80. With the version bits that fixes 6 of the 128 bits and leaves 122 random.
    Guid.D4[0] = static_cast<uint8_t>((Guid.D4[0] & 0x3F) | 0x80);
    return 0;
}

// ---- random numbers --------------------------------------------------------------------------

void Randomize()
{
    // The monotonic clock counts from an arbitrary start and is not the time of day, so setting
    // the system date does not affect the seed.
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // The nanosecond total is formed in 64 unsigned bits and then cut to its low 32, which run
    // through their whole range about every 4.29 seconds.
    CodeUnits::SetRandomSeed(static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec)));
}

// (seed * Range) >> 32 with both unsigned, also for a negative Range.
int32_t RandomBelow(int32_t Range)
{
    // Widening the seed before multiplying keeps the high half that the result is taken from. With
    // a Range of 10 a seed of 0x80000000 gives 5, and the largest 32-bit seed gives 9, so Range
    // itself is never returned; a Range of 0 gives 0.
    const uint64_t product = uint64_t{NextRandomSeed()} * static_cast<uint32_t>(Range);
    return static_cast<int32_t>(static_cast<uint32_t>(product >> 32));
}

// Dividing by 2^32 maps a 32-bit seed to 0 or more and below 1. The factor is a power of two and
// the seed fits a double's mantissa, so the scaling is exact.
double RandomFraction() { return NextRandomSeed() * (1.0 / 4294967296.0); }

// ---- rows ------------------------------------------------------------------------------------

constexpr TParameterInfo S = In(u"S", bxUnicodeString, u"string");
// These descriptions are shared by several rows. The order in which a row lists them is the index
// its function uses: AText, AFromText, AToText arrive as Rows[0], Rows[1], Rows[2], so reordering
// a list means changing its lambda too.
constexpr TParameterInfo S1 = In(u"S1", bxUnicodeString, u"string");
constexpr TParameterInfo S2 = In(u"S2", bxUnicodeString, u"string");
constexpr TParameterInfo AText = In(u"AText", bxUnicodeString, u"string");
// Signed, so negative counts do reach the helpers; DupeString, LeftStr, RightStr and MidStr each
// answer them with an empty text.
constexpr TParameterInfo ACount = In(u"ACount", bxInt32, u"Integer");
constexpr TParameterInfo AFromText = In(u"AFromText", bxUnicodeString, u"string");
constexpr TParameterInfo AToText = In(u"AToText", bxUnicodeString, u"string");
constexpr TParameterInfo ASubText = In(u"ASubText", bxUnicodeString, u"string");
// Read as a full Int32 but cut to its low byte by KindOf, so 256 and 0 name the same kind.
constexpr TParameterInfo BaseType = In(u"BaseType", bxInt32, u"TBaseType");
// Used by Round and Trunc, whose shared ToInt64 takes a double: the value is worked on in double
// precision.
constexpr TParameterInfo X = In(u"X", bxExtended, u"Extended");

//  kind            name                binding class                   result           type result type
constexpr TMemberRow Members[] = {
    {mkPureFunction, u"ReplaceStr", u"TReplaceStrFunction", bxUnicodeString, {}, {}, {AText, AFromText, AToText},
     [](TFrame& F) { F.Result.S = Rtl::StringReplace(F.Rows[0].Str(), F.Rows[1].Str(), F.Rows[2].Str(), Rtl::rfReplaceAll); }},
    {mkPureFunction, u"ReplaceText", u"TReplaceTextFunction", bxUnicodeString, {}, {}, {AText, AFromText, AToText},
     [](TFrame& F) {
         // Differs from ReplaceStr just in the added flag, which makes the search for AFromText
         // ignore case.
         F.Result.S = Rtl::StringReplace(F.Rows[0].Str(), F.Rows[1].Str(), F.Rows[2].Str(), Rtl::rfReplaceAll | Rtl::rfIgnoreCase);
     }},
    {mkPureFunction, u"ContainsStr", u"TContainsStrFunction", bxBoolean, {}, {}, {AText, ASubText},
     [](TFrame& F) { F.Result.B = Rtl::ContainsStr(F.Rows[0].Str(), F.Rows[1].Str()); }},
    {mkPureFunction, u"ContainsText", u"TContainsTextFunction", bxBoolean, {}, {}, {AText, ASubText},
     [](TFrame& F) { F.Result.B = Rtl::ContainsText(F.Rows[0].Str(), F.Rows[1].Str()); }},
    {mkPureFunction, u"UpperCase", u"TUpperCaseFunction", bxUnicodeString, {}, {}, {S},
     [](TFrame& F) { F.Result.S = Rtl::UpperCase(F.Rows[0].Str()); }},
    {mkPureFunction, u"LowerCase", u"TLowerCaseFunction", bxUnicodeString, {}, {}, {S},
     [](TFrame& F) { F.Result.S = Rtl::LowerCase(F.Rows[0].Str()); }},
    {mkPureFunction, u"CompareStr", u"TCompareStrFunction", bxInt32, {}, {}, {S1, S2},
     [](TFrame& F) { F.Result.I32 = Rtl::CompareStrDifference(F.Rows[0].Str(), F.Rows[1].Str()); }},
    {mkPureFunction, u"CompareText", u"TCompareTextFunction", bxInt32, {}, {}, {S1, S2},
     [](TFrame& F) { F.Result.I32 = Rtl::CompareTextDifference(F.Rows[0].Str(), F.Rows[1].Str()); }},
    {mkPureFunction, u"SameText", u"TSameTextFunction", bxBoolean, {}, {}, {S1, S2},
     [](TFrame& F) { F.Result.B = Rtl::SameText(F.Rows[0].Str(), F.Rows[1].Str()); }},
    {mkPureFunction, u"SameStr", u"TSameStrFunction", bxBoolean, {}, {}, {S1, S2},
     [](TFrame& F) { F.Result.B = F.Rows[0].Str() == F.Rows[1].Str(); }},
    {mkPureFunction, u"IntToStr", u"TIntToStrFunction", bxUnicodeString, {}, {}, {In(u"Value", bxInt64, u"Int64")},
     [](TFrame& F) { F.Result.S = Rtl::IntToStr(F.Rows[0].I64); }},
    {mkPureFunction, u"UIntToStr", u"TUIntToStrFunction", bxUnicodeString, {}, {}, {In(u"Value", bxUInt64, u"UInt64")},
     [](TFrame& F) { F.Result.S = Rtl::UIntToStr(static_cast<uint64_t>(F.Rows[0].I64)); }},
    {mkPureFunction, u"StringToGUID", u"TStringToGUIDFunction", bxVariant, {}, {}, {S},
     [](TFrame& F) { SetGUID(F.Boxed, StringToGUID(F.Rows[0].Str())); }},
    {mkPureFunction, u"GUIDToString", u"TGUIDToStringFunction", bxUnicodeString, {}, {}, {In(u"ClassID", bxGUID, u"TGUID")},
     [](TFrame& F) { F.Result.S = F.Rows[0].G.ToString(); }},
    {mkPureFunction, u"TypeName", u"TTypeNameFunction", bxUnicodeString, {}, {}, {BaseType},
     [](TFrame& F) { F.Result.S = BoxedValueTypeToIdent(KindOf(F.Rows[0].I32)); }},
    {mkPureFunction, u"TypeDescription", u"TTypeDescriptionFunction", bxUnicodeString, {}, {}, {BaseType},
     [](TFrame& F) { F.Result.S = BoxedValueTypeToName(KindOf(F.Rows[0].I32)); }},
    {mkPureFunction, u"HResultFromWin32", u"THResultFromWin32Function", bxInt32, {}, {}, {In(u"x", bxInt32, u"Integer")},
     [](TFrame& F) { F.Result.I32 = HResultFromWin32(F.Rows[0].I32); }},
    {mkPureFunction, u"ReverseString", u"TReverseStringFunction", bxUnicodeString, {}, {}, {AText},
     [](TFrame& F) { F.Result.S = ReverseString(F.Rows[0].Str()); }},
    {mkPureFunction, u"DupeString", u"TDupeStringFunction", bxUnicodeString, {}, {}, {AText, ACount},
     [](TFrame& F) { F.Result.S = DupeString(F.Rows[0], F.Rows[1].I32); }},
    {mkPureFunction, u"LeftStr", u"TLeftStrFunction", bxUnicodeString, {}, {}, {AText, ACount},
     [](TFrame& F) { F.Result.S = LeftStr(F.Rows[0].Str(), F.Rows[1].I32); }},
    {mkPureFunction, u"MidStr", u"TMidStrFunction", bxUnicodeString, {}, {},
     {AText, In(u"AStart", bxInt32, u"Integer"), ACount},
     [](TFrame& F) { F.Result.S = MidStr(F.Rows[0].Str(), F.Rows[1].I32, F.Rows[2].I32); }},
    {mkPureFunction, u"PosEx", u"TPosExFunction", bxInt32, {}, {},
     {In(u"SubStr", bxUnicodeString, u"string"), S, In(u"Offset", bxUInt32, u"Cardinal")},
     [](TFrame& F) { F.Result.I32 = PosEx(F.Rows[0].Str(), F.Rows[1].Str(), F.Rows[2].U32); }},
    {mkPureFunction, u"RightStr", u"TRightStrFunction", bxUnicodeString, {}, {}, {AText, ACount},
     [](TFrame& F) { F.Result.S = RightStr(F.Rows[0].Str(), F.Rows[1].I32); }},
    {mkPureFunction, u"Round", u"TRoundFunction", bxInt64, {}, {}, {X},
     [](TFrame& F) { F.Result.I64 = ToInt64<ToNearestEven>(F.Rows[0].E); }},
    {mkPureFunction, u"Trunc", u"TTruncFunction", bxInt64, {}, {}, {X},
     [](TFrame& F) { F.Result.I64 = ToInt64<TowardZero>(F.Rows[0].E); }},
    {mkPureFunction, u"Trim", u"TTrimFunction", bxUnicodeString, {}, {}, {S},
     [](TFrame& F) { F.Result.S = Rtl::Trim(F.Rows[0].Str()); }},
    {mkPureFunction, u"TrimLeft", u"TTrimLeftFunction", bxUnicodeString, {}, {}, {S},
     [](TFrame& F) { F.Result.S = Rtl::TrimLeft(F.Rows[0].Str()); }},
    {mkPureFunction, u"TrimRight", u"TTrimRightFunction", bxUnicodeString, {}, {}, {S},
     [](TFrame& F) { F.Result.S = Rtl::TrimRight(F.Rows[0].Str()); }},
    {mkPureFunction, u"DescriptionToIdentifier", u"TDescriptionToIdentifierFunction", bxUnicodeString, {}, {},
     {In(u"Description", bxUnicodeString, u"string"), In(u"InitCap", bxBoolean, u"Boolean")},
     [](TFrame& F) { F.Result.S = CodeGen::DescriptionToIdentifier(F.Rows[0].Str(), F.Rows[1].B); }},
    {mkPureFunction, u"EncodeDelphiString", u"TEncodeDelphiStringFunction", bxUnicodeString, {}, {},
     {In(u"Value", bxUnicodeString, u"string")},
     [](TFrame& F) { F.Result.S = CodeGen::EncodeDelphiString(F.Rows[0].Str()); }},
    {mkPureFunction, u"IndentString", u"TIndentStringFunction", bxUnicodeString, {}, {},
     {In(u"Value", bxUnicodeString, u"string"), In(u"IndentLevel", bxInt32, u"Integer")},
     [](TFrame& F) { F.Result.S = CodeGen::IndentString(F.Rows[0].Str(), F.Rows[1].I32, 2); }},
    {mkPureFunction, u"GreatestCommonDivisor", u"TGreatestCommonDivisorFunction", bxInt64, {}, {},
     {In(u"Value1", bxInt64, u"Int64"), In(u"Value2", bxInt64, u"Int64")},
     [](TFrame& F) {
         // Euclid's loop is built for values of 0 or more.
         if (F.Rows[0].I64 < 0 || F.Rows[1].I64 < 0) F.Status = eInvalidParameter;
         else F.Result.I64 = CalcGreatestCommonDivisor(F.Rows[0].I64, F.Rows[1].I64);
     }},
    {mkPureFunction, u"Combinations", u"TCombinationsFunction", bxInt64, {}, {},
     {In(u"K", bxInt64, u"Int64"), In(u"N", bxInt64, u"Int64")},
     [](TFrame& F) {
         // K comes first and N second, in the row as in the call. The result is written straight
         // into the frame; a false return sets the status to say there is no value.
         if (!CalcCombinations(F.Rows[0].I64, F.Rows[1].I64, F.Result.I64)) F.Status = sNoValue;
     }},
    {mkPureFunction, u"StrToFloat", u"TStrToFloatFunction", bxExtended, {}, {}, {S},
     [](TFrame& F) { F.Result.E = Rtl::StrToFloat(F.Rows[0].Str()); }},
    {mkPureFunction, u"StrToCurr", u"TStrToCurrFunction", bxCurrency, {}, {}, {S},
     [](TFrame& F) { F.Result.Cy = Rtl::StrToCurr(F.Rows[0].Str()); }},
    {mkPureFunction, u"StrToInt", u"TStrToIntFunction", bxInt32, {}, {}, {S},
     [](TFrame& F) { F.Result.I32 = Rtl::StrToInt(F.Rows[0].Str()); }},
    {mkPureFunction, u"StrToInt64", u"TStrToInt64Function", bxInt64, {}, {}, {S},
     [](TFrame& F) { F.Result.I64 = Rtl::StrToInt64(F.Rows[0].Str()); }},
    {mkPureFunction, u"StrToUInt", u"TStrToUIntFunction", bxUInt32, {}, {}, {S},
     [](TFrame& F) { F.Result.U32 = Rtl::StrToUInt(F.Rows[0].Str()); }},
    {mkPureFunction, u"StrToUInt64", u"TStrToUInt64Function", bxUInt64, {}, {}, {S},
     [](TFrame& F) { F.Result.U64 = Rtl::StrToUInt64(F.Rows[0].Str()); }},
    {mkPureFunction, u"StrToBool", u"TStrToBoolFunction", bxBoolean, {}, {}, {S},
     [](TFrame& F) { F.Result.B = Rtl::StrToBool(F.Rows[0].Str()); }},
    {mkFunction, u"CreateGUID", u"TCreateGUIDFunction", bxInt32, {}, {}, {Out(u"Guid", bxGUID, u"TGUID")},
     [](TFrame& F) { F.Result.I32 = CreateGUID(F.Rows[0].G); }},
    {mkProcedure, u"Randomize", u"TRandomizeProcedure", bxNoValue, {}, {}, {}, [](TFrame&) { Randomize(); }},
    {mkFunction, u"Random", u"TRandomFunction", bxInt32, {}, {}, {In(u"ARange", bxInt32, u"Integer")},
     [](TFrame& F) { F.Result.I32 = RandomBelow(F.Rows[0].I32); }},
    {mkFunction, u"Random", u"TRandomFunction01", bxExtended, {}, {}, {}, [](TFrame& F) { F.Result.E = RandomFraction(); }},
};
// Checked while compiling, so a row out of the expected order stops the build instead of showing
// up at run time.
static_assert(RowsFollowRecord(Members));
constexpr auto RecordPositions = RecordPositionsOf<std::size(Members)>(Members);
// Adding or removing a row means changing this number as well, which guards against losing one
// unnoticed.
static_assert(std::size(Members) == 44);

// Must stay constexpr with static storage, because it is passed as a template argument to TableOf
// below.
constexpr TUnitTables Unit{{}, Members};

}  // namespace

// The one name here with external linkage; the helpers and tables above sit in the unnamed
// namespace and are reached through the group returned here.
TUtilFunctionGroup StringFunctionGroup() { return {&TableOf<Unit>(), RecordPositions}; }

}  // namespace CodeUnits::UtilFunctionWrappers
