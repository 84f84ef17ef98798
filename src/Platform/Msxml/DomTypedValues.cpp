// Typed node values: the datatypes of "urn:schemas-microsoft-com:datatypes"
// between their text form and variants.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Platform/Msxml/DomTree.h"
#include "Rtl/DateTime.h"

namespace Platform::Msxml {

namespace {

// Turns text into a variant of the type a datatype name asks for, and a variant back into text.
// TypedValue picks a parser by the name, and TypedText picks a formatter the same way. The parsers
// answer false on malformed text and leave the error to their caller, which raises it through
// BadText with the text and the type name in the message. BadText does not return, so the code
// after a call to it may rely on a good value. No state is kept between calls.
[[noreturn]] void BadText(const std::string& Type, const std::string& Text)
{
    DomError(Rtl::E_FAIL, u"Error parsing '" + FromXml(BAD_CAST Text.c_str()) + u"' as " + FromXml(BAD_CAST Type.c_str()) +
                              u" datatype.");
}

// A digit's position here is its value, so this table must stay the inverse of Base64Value.
constexpr char Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char C)
{
    if (C >= 'A' && C <= 'Z') return C - 'A';
    if (C >= 'a' && C <= 'z') return C - 'a' + 26;
    if (C >= '0' && C <= '9') return C - '0' + 52;
    if (C == '+') return 62;
    if (C == '/') return 63;
    return -1;
}

bool IsSpace(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

// Gathers six bits per digit and emits a byte once eight are waiting. "TWE=" gives 19, 22 and 4:
// after W, 12 bits are held, 1238 >> 4 is 77 and 4 bits stay; after E, 10 are held and the next
// byte is 97. The 2 bits left over are dropped. Bytes may already hold output when the answer is
// false.
bool DecodeBase64(const std::string& Text, std::vector<uint8_t>& Bytes)
{
    uint32_t bits = 0;
    int count = 0, padding = 0;
    for (char c : Text) {
        if (IsSpace(c)) continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int v = Base64Value(c);
        // Once a '=' is seen, only more '=' or white space may follow.
        if (v < 0 || padding) return false;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        if ((count += 6) >= 8) {
            count -= 8;
            // The cast keeps the low eight bits, so the older bits still in the accumulator do no
            // harm.
            Bytes.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    return padding <= 2;
}

std::string EncodeBase64(const std::vector<uint8_t>& Bytes)
{
    std::string out;
    for (size_t i = 0; i < Bytes.size(); i += 3) {
        // Bytes lacking in the last group count as zero and their digits become '='. The single
        // byte 0x4D gives 19, 16 and two pads: "TQ==".
        const uint32_t n = (uint32_t{Bytes[i]} << 16) | (i + 1 < Bytes.size() ? uint32_t{Bytes[i + 1]} << 8 : 0) |
                           (i + 2 < Bytes.size() ? Bytes[i + 2] : 0);
        out += Base64Digits[(n >> 18) & 63];
        out += Base64Digits[(n >> 12) & 63];
        out += i + 1 < Bytes.size() ? Base64Digits[(n >> 6) & 63] : '=';
        out += i + 2 < Bytes.size() ? Base64Digits[n & 63] : '=';
    }
    return out;
}

bool DecodeHex(const std::string& Text, std::vector<uint8_t>& Bytes)
{
    // White space goes first, so a pair may be split by it: "4 d" reads as 0x4d.
    std::string digits;
    for (char c : Text)
        if (!IsSpace(c)) digits += c;
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = digits.substr(i, 2);
        const long v = std::strtol(pair.c_str(), &end, 16);
        // strtol would take a sign, as in "+f", so the first character must itself be a hex digit;
        // *end catches a bad second one.
        if (*end || !std::isxdigit(static_cast<unsigned char>(pair[0]))) return false;
        Bytes.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

OleVariant ByteArray(const std::vector<uint8_t>& Bytes)
{
    // The upper bound is inclusive: three bytes give 0 to 2, and no bytes give 0 to -1.
    const Com::SafeArrayBound bound{0, static_cast<int32_t>(Bytes.size()) - 1};
    Com::SafeArray array(Com::VT_UI1, std::span(&bound, 1));
    for (size_t i = 0; i < Bytes.size(); ++i) {
        const int32_t index = static_cast<int32_t>(i);
        array.Put(std::span(&index, 1), OleVariant(Bytes[i]));
    }
    return OleVariant(std::move(array));
}

std::vector<uint8_t> BytesOf(const std::string& Type, const OleVariant& Value)
{
    const OleVariant& v = Value.Deref();
    if (!v.IsArray() || v.VArray().DimCount() != 1) BadText(Type, ToXml(Com::VarToStr(v)));
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < v.VArray().Count(); ++i) bytes.push_back(static_cast<uint8_t>(v.VArray().Element(i).AsInteger()));
    return bytes;
}

// An ISO 8601 date, date and time, or time (Type "time..."); a zone is read and ignored.
bool ParseDate(const std::string& Type, const std::string& Text, double& Value)
{
    // The defaults are day zero of TDateTime, so a time without a date yields just the fraction of
    // a day.
    unsigned year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
    int used = 0;
    const char* p = Text.c_str();
    if (!Type.starts_with("time")) {
        // The %n is not counted in sscanf's result, hence 3; used tells where the date ended.
        if (std::sscanf(p, "%4u-%2u-%2u%n", &year, &month, &day, &used) != 3) return false;
        p += used;
        if (*p != 'T') {
            Rtl::TDateTime date;
            // Value is set only after the date has proved to be a real one.
            return (*p == 0 || *p == 'Z' || *p == '+' || *p == '-') &&
                   Rtl::TryEncodeDate(static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day),
                                      date) && (Value = date, true);
        }
        ++p;
    }
    used = 0;
    if (std::sscanf(p, "%2u:%2u:%2u%n", &hour, &minute, &second, &used) != 3) return false;
    p += used;
    double fraction = 0;
    if (*p == '.') {
        char* end = nullptr;
        // Parsing starts at the point itself, so ".25" gives 0.25, or 250 milliseconds. A lone "."
        // consumes nothing and is refused by the check below.
        fraction = std::strtod(p, &end);
        p = end;
    }
    if (*p != 0 && *p != 'Z' && *p != '+' && *p != '-') return false;
    Rtl::TDateTime date = 0, time = 0;
    if (!Rtl::TryEncodeDate(static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day), date) ||
        !Rtl::TryEncodeTime(static_cast<uint16_t>(hour), static_cast<uint16_t>(minute), static_cast<uint16_t>(second),
                            static_cast<uint16_t>(std::lround(fraction * 1000) % 1000), time))
        return false;
    // Before day zero the time still counts away from zero: 06:00 on 1899-12-29 is -1 - 0.25 =
    // -1.25, not -0.75.
    Value = date >= 0 ? date + time : date - time;
    return true;
}

std::string DateText(const std::string& Type, double Value)
{
    uint16_t year, month, day, hour, minute, second, msec;
    Rtl::DecodeDateTime(Value, year, month, day, hour, minute, second, msec);
    char text[40];
    if (Type.starts_with("time"))
        std::snprintf(text, sizeof text, "%02u:%02u:%02u", hour, minute, second);
    else if (Type == "date")
        std::snprintf(text, sizeof text, "%04u-%02u-%02u", year, month, day);
    else
        std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", year, month, day, hour, minute, second);
    return text;
}

template <class T>
bool ParseNumber(const std::string& Text, T& Value)
{
    const char* p = Text.c_str();
    while (IsSpace(*p)) ++p;
    char* end = nullptr;
    // The strto functions set errno on overflow but never clear it, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    if constexpr (std::is_floating_point_v<T>)
        Value = static_cast<T>(std::strtod(p, &end));
    else if constexpr (std::is_signed_v<T>)
        Value = static_cast<T>(std::strtoll(p, &end, 10));
    else {
        // strtoull accepts "-1" and wraps it to the largest value, so a minus sign is refused
        // beforehand.
        if (*p == '-') return false;
        Value = static_cast<T>(std::strtoull(p, &end, 10));
    }
    if (end == p || errno) return false;
    while (IsSpace(*end)) ++end;
    return *end == 0;
}

// Parses at 64 bits and checks the range before narrowing to T. For i1, "127" passes and "128"
// raises the error.
template <class T>
OleVariant Integer(const std::string& Type, const std::string& Text, int64_t Low, uint64_t High)
{
    if constexpr (std::is_signed_v<T>) {
        int64_t v;
        // The v > 0 test comes before the cast, as a negative number made unsigned would exceed
        // any High here.
        if (!ParseNumber(Text, v) || v < Low || (v > 0 && static_cast<uint64_t>(v) > High)) BadText(Type, Text);
        return OleVariant(static_cast<T>(v));
    } else {
        uint64_t v;
        if (!ParseNumber(Text, v) || v > High) BadText(Type, Text);
        return OleVariant(static_cast<T>(v));
    }
}

}  // namespace

OleVariant TypedValue(const std::string& Type, const std::string& Text)
{
    if (Type == "bin.base64" || Type == "bin.hex") {
        std::vector<uint8_t> bytes;
        if (!(Type == "bin.hex" ? DecodeHex(Text, bytes) : DecodeBase64(Text, bytes))) BadText(Type, Text);
        return ByteArray(bytes);
    }
    if (Type == "boolean") {
        // The match is exact: "TRUE" or " 1" is an error, though numbers may have white space
        // around them.
        if (Text == "1" || Text == "true") return OleVariant(true);
        if (Text == "0" || Text == "false") return OleVariant(false);
        BadText(Type, Text);
    }
    if (Type == "i1") return Integer<int8_t>(Type, Text, INT8_MIN, INT8_MAX);
    if (Type == "i2") return Integer<int16_t>(Type, Text, INT16_MIN, INT16_MAX);
    if (Type == "int" || Type == "i4") return Integer<int32_t>(Type, Text, INT32_MIN, INT32_MAX);
    if (Type == "i8") return Integer<int64_t>(Type, Text, INT64_MIN, INT64_MAX);
    if (Type == "ui1") return Integer<uint8_t>(Type, Text, 0, UINT8_MAX);
    if (Type == "ui2") return Integer<uint16_t>(Type, Text, 0, UINT16_MAX);
    if (Type == "ui4") return Integer<uint32_t>(Type, Text, 0, UINT32_MAX);
    if (Type == "ui8") return Integer<uint64_t>(Type, Text, 0, UINT64_MAX);
    if (Type == "number" || Type == "r8" || Type == "float" || Type == "fixed.14.4" || Type == "r4") {
        double v;
        // strtod also reads "inf" and "nan", which are refused here.
        if (!ParseNumber(Text, v) || !std::isfinite(v)) BadText(Type, Text);
        return Type == "r4" ? OleVariant(static_cast<float>(v)) : OleVariant(v);
    }
    if (Type == "date" || Type.starts_with("dateTime") || Type.starts_with("time")) {
        double v;
        if (!ParseDate(Type, Text, v)) BadText(Type, Text);
        return OleVariant::Date(v);
    }
    // A type name not handled above is no error: its text becomes a plain string.
    return OleVariant(FromXml(BAD_CAST Text.c_str()));
}

std::string TypedText(const std::string& Type, const OleVariant& Value)
{
    if (Type == "bin.base64") return EncodeBase64(BytesOf(Type, Value));
    if (Type == "bin.hex") {
        std::string out;
        // Two hex digits and the terminating null.
        char digits[3];
        for (uint8_t b : BytesOf(Type, Value)) {
            std::snprintf(digits, sizeof digits, "%02x", b);
            out += digits;
        }
        return out;
    }
    const OleVariant& v = Value.Deref();
    if (Type == "boolean") return v.AsBoolean() ? "1" : "0";
    if (Type == "date" || Type.starts_with("dateTime") || Type.starts_with("time")) {
        if (v.VarType() == Com::VT_BSTR || v.VarType() == Com::varUString) {
            double parsed;
            const std::string text = ToXml(v.VOleStr());
            // A string is parsed only to check it and is returned as it stands, so its zone and
            // fraction survive, which DateText would not write.
            if (!ParseDate(Type, text, parsed)) BadText(Type, text);
            return text;
        }
        return DateText(Type, v.AsDateTime());
    }
    return ToXml(Com::VarToStr(v));
}

}  // namespace Platform::Msxml
