// The converters of the encodings. The Unicode forms and 1252 are ours, so
// that strictness is exactly what callers are promised (overlong UTF-8,
// surrogates encoded in UTF-8 or UTF-32, lone UTF-16 surrogates and code
// points above U+10FFFF all fail); iconv serves the rest, one descriptor per
// call, kept by its thread for the next (a descriptor must not be shared
// between threads).
#include "Rtl/Encoding.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "Rtl/ScriptObjectOwnership.h"
#include "Rtl/Strings.h"

namespace Rtl {

struct TEncoding::TByteTable {
    // Meaningful only where Defined is true; an undefined byte holds U+0000 here, just as a byte
    // that really decodes to it does.
    Char Chars[256];
    bool Defined[256];
};

TEncoding::~TEncoding() = default;

namespace {

struct TCodePageRow {
    uint32_t CodePage;
    TCodec Codec;
    const char* IconvName;   // cdIconv rows only
};

//  code page  codec              iconv name
constexpr TCodePageRow CodePages[] = {
    {1252,  TCodec::cdAnsi,    nullptr},
    {20127, TCodec::cdAscii,   nullptr},
    {65001, TCodec::cdUtf8,    nullptr},
    {1200,  TCodec::cdUtf16LE, nullptr},
    {1201,  TCodec::cdUtf16BE, nullptr},
    {12000, TCodec::cdUtf32LE, nullptr},
    {12001, TCodec::cdUtf32BE, nullptr},
    {65000, TCodec::cdIconv,   "UTF-7"},
    {20866, TCodec::cdIconv,   "KOI8-R"},
    {21866, TCodec::cdIconv,   "KOI8-U"},
    {28591, TCodec::cdIconv,   "ISO-8859-1"},
    {28592, TCodec::cdIconv,   "ISO-8859-2"},
    {28593, TCodec::cdIconv,   "ISO-8859-3"},
    {28594, TCodec::cdIconv,   "ISO-8859-4"},
    {28595, TCodec::cdIconv,   "ISO-8859-5"},
    {28596, TCodec::cdIconv,   "ISO-8859-6"},
    {28597, TCodec::cdIconv,   "ISO-8859-7"},
    {28598, TCodec::cdIconv,   "ISO-8859-8"},
    {28599, TCodec::cdIconv,   "ISO-8859-9"},
    {28603, TCodec::cdIconv,   "ISO-8859-13"},
    {28605, TCodec::cdIconv,   "ISO-8859-15"},
    {51932, TCodec::cdIconv,   "EUC-JP"},
    {54936, TCodec::cdIconv,   "GB18030"},
    {936,   TCodec::cdIconv,   "GBK"},
    {950,   TCodec::cdIconv,   "BIG5"},
};

// The names EncodingName shows for the code pages with converters of our own.
struct TCodecNameRow {
    TCodec Codec;
    const char* Name;
};
constexpr TCodecNameRow CodecNames[] = {
    {TCodec::cdAnsi, "windows-1252"}, {TCodec::cdAscii, "US-ASCII"},   {TCodec::cdUtf8, "UTF-8"},
    {TCodec::cdUtf16LE, "UTF-16LE"},  {TCodec::cdUtf16BE, "UTF-16BE"}, {TCodec::cdUtf32LE, "UTF-32LE"},
    {TCodec::cdUtf32BE, "UTF-32BE"},
};

void Emit(UnicodeString* Out, uint32_t Cp)
{
    // The scanners pass a null Out when only the length of the valid prefix is wanted.
    if (!Out) return;
    if (Cp < 0x10000) {
        *Out += static_cast<Char>(Cp);
    } else {
        // The 20 bits left are split between two surrogates: U+1F600 becomes 0xF600, then D83D and
        // DE00.
        Cp -= 0x10000;
        *Out += static_cast<Char>(0xD800 + (Cp >> 10));
        *Out += static_cast<Char>(0xDC00 + (Cp & 0x3FF));
    }
}

// char may be signed; without the cast, bytes from 0x80 up would compare as negative numbers.
uint8_t Byte(std::string_view B, size_t i) noexcept { return static_cast<uint8_t>(B[i]); }

// Returns the count of bytes that form whole, valid characters, as the other scanners do. Stopping
// short with Invalid set means a bad sequence at that position, and with Invalid unset an
// unfinished character at the end. A scanner never clears Invalid, so the caller must set it to
// false first.
size_t ScanUtf8(std::string_view B, UnicodeString* Out, bool& Invalid)
{
    size_t i = 0;
    const size_t n = B.size();
    while (i < n) {
        const uint8_t b0 = Byte(B, i);
        if (b0 < 0x80) {
            // A run of ASCII, eight bytes at a time while none has its high bit.
            size_t end = i + 1;
            for (uint64_t word; end + 8 <= n; end += 8) {
                // Copied rather than read through a cast pointer, since the position need not be
                // aligned for a 64-bit word.
                std::memcpy(&word, B.data() + end, 8);
                // The word is not consumed; the byte loop below finds where in it the run ends.
                if (word & 0x8080808080808080u) break;
            }
            while (end < n && Byte(B, end) < 0x80) ++end;
            if (Out) {
                const size_t at = Out->size();
                // Grows the text once for the whole run instead of once per character.
                Out->resize(at + (end - i));
                for (size_t k = i; k < end; ++k) (*Out)[at + (k - i)] = static_cast<Char>(Byte(B, k));
            }
            i = end;
            continue;
        }
        size_t len;
        uint32_t cp;
        // Only the second byte can make a sequence overlong, a surrogate or too high, so narrowing
        // its range for four lead bytes is enough; the later bytes take 80..BF.
        uint8_t lo = 0x80, hi = 0xBF;   // the range of the second byte
        // C0 and C1 could only start overlong forms, so they fall through to the invalid branch
        // together with stray continuation bytes and F5..FF.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            cp = b0 & 0x0F;
            if (b0 == 0xE0) lo = 0xA0;   // overlong
            if (b0 == 0xED) hi = 0x9F;   // surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            cp = b0 & 0x07;
            if (b0 == 0xF0) lo = 0x90;   // overlong
            if (b0 == 0xF4) hi = 0x8F;   // above U+10FFFF
        } else {
            Invalid = true;
            return i;
        }
        for (size_t k = 1; k < len; ++k) {
            // i still points at the lead byte, so a caller can try again from there with more
            // input. The bytes present are checked first: E2 82 is unfinished, while E0 80 is
            // already invalid.
            if (i + k >= n) return i;   // unfinished
            const uint8_t b = Byte(B, i + k);
            if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
                Invalid = true;
                return i;
            }
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 over 0x82 to 0x20AC.
            cp = cp << 6 | (b & 0x3F);
        }
        Emit(Out, cp);
        i += len;
    }
    return i;
}

size_t ScanUtf16(std::string_view B, bool BigEndian, UnicodeString* Out, bool& Invalid)
{
    auto unit = [&](size_t i) -> uint32_t {
        return BigEndian ? (Byte(B, i) << 8 | Byte(B, i + 1)) : (Byte(B, i + 1) << 8 | Byte(B, i));
    };
    size_t i = 0;
    const size_t n = B.size();
    // An odd last byte is left uncounted, as an unfinished unit.
    while (i + 2 <= n) {
        const uint32_t u = unit(i);
        // A trail surrogate in first place has no lead before it, because a complete pair is
        // consumed as a whole below.
        if (u >= 0xDC00 && u <= 0xDFFF) {
            Invalid = true;
            return i;
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A lead whose partner is not fully there yet is unfinished, not invalid.
            if (i + 4 > n) return i;
            const uint32_t v = unit(i + 2);
            if (v < 0xDC00 || v > 0xDFFF) {
                Invalid = true;
                return i;
            }
            // The pair is already in the form the text needs and is copied without being joined
            // into a code point.
            if (Out) {
                *Out += static_cast<Char>(u);
                *Out += static_cast<Char>(v);
            }
            i += 4;
            continue;
        }
        Emit(Out, u);
        i += 2;
    }
    return i;
}

size_t ScanUtf32(std::string_view B, bool BigEndian, UnicodeString* Out, bool& Invalid)
{
    size_t i = 0;
    const size_t n = B.size();
    for (; i + 4 <= n; i += 4) {
        uint32_t cp = 0;
        // Byte k goes to bits 8 * k upward in little-endian order, and to the mirrored place in
        // big-endian order.
        for (size_t k = 0; k < 4; ++k) cp |= static_cast<uint32_t>(Byte(B, i + k)) << (BigEndian ? 24 - 8 * k : 8 * k);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            Invalid = true;
            return i;
        }
        Emit(Out, cp);
    }
    // One to three bytes left over are not counted and Invalid stays as it was, so they read as
    // unfinished.
    return i;
}

size_t ScanAscii(std::string_view B, UnicodeString* Out, bool& Invalid)
{
    for (size_t i = 0; i < B.size(); ++i) {
        if (Byte(B, i) >= 0x80) {
            Invalid = true;
            return i;
        }
        Emit(Out, Byte(B, i));
    }
    return B.size();
}

// The iconv descriptors a thread opened, kept for its next calls: opening
// one costs more than converting a line. A descriptor serves one thread
// only, and one call at a time.
class TIconvCache {
public:
    TIconvCache() = default;
    TIconvCache(const TIconvCache&) = delete;
    TIconvCache& operator=(const TIconvCache&) = delete;
    ~TIconvCache()
    {
        for (TEntry& e : FEntries)
            if (e.Cd != Closed) iconv_close(e.Cd);
    }
    // A descriptor from To to From in its initial state, or Closed.
    iconv_t Take(const char* To, const char* From)
    {
        // The names are compared as text, not as pointers, so encodings with equal names share a
        // descriptor.
        for (TEntry& e : FEntries)
            if (e.Cd != Closed && !e.Busy && e.To == To && e.From == From) {
                e.Busy = true;
                // A call without input or output puts the descriptor back in its initial state;
                // otherwise a shift state left by the last conversion would carry over into this
                // one.
                iconv(e.Cd, nullptr, nullptr, nullptr, nullptr);
                return e.Cd;
            }
        // A newly opened descriptor is not entered here; Give decides when it comes back. Two
        // conversions nested under the same names therefore work on two descriptors.
        return iconv_open(To, From);
    }
    // Gives Cd back, to be kept (in place of the oldest) or closed.
    void Give(iconv_t Cd, const char* To, const char* From) noexcept
    {
        // A descriptor that is already in an entry came from there and only has to be marked free.
        for (TEntry& e : FEntries)
            if (e.Cd == Cd) {
                e.Busy = false;
                return;
            }
        // The slots are replaced in turn, and the turn moves on even when the descriptor is not
        // kept.
        TEntry& slot = FEntries[FNext++ % std::size(FEntries)];
        // One in use stays; names longer than the room are not kept.
        if (slot.Busy || std::strlen(To) >= sizeof slot.To.Name || std::strlen(From) >= sizeof slot.From.Name) {
            iconv_close(Cd);
            return;
        }
        if (slot.Cd != Closed) iconv_close(slot.Cd);
        slot.Cd = Cd;
        // The copies cannot overrun their room, since the lengths were checked above.
        slot.To = To;
        slot.From = From;
    }

    // The value iconv_open returns on failure. It also marks an empty entry, so one comparison
    // covers both cases.
    static inline const iconv_t Closed = reinterpret_cast<iconv_t>(-1);

private:
    struct TName {
        // Holds a copy of up to 31 characters and the terminator. A pointer would not do: a name
        // may live in the buffer of an encoding that is destroyed before the thread ends.
        char Name[32] = {};
        bool operator==(const char* Other) const noexcept { return std::strcmp(Name, Other) == 0; }
        TName& operator=(const char* Other) noexcept
        {
            std::strcpy(Name, Other);
            return *this;
        }
    };
    struct TEntry {
        iconv_t Cd = Closed;
        bool Busy = false;
        TName To, From;
    };
    TEntry FEntries[6];
    unsigned FNext = 0;
};

// Set once the thread's kept descriptors are closed (at its end): a
// conversion after that opens and closes its own.
thread_local bool IconvsGone = false;

struct TIconvKeeper {
    TIconvCache Cache;
    // The destructor body runs before the member Cache is destroyed, so the flag is already set
    // when the descriptors are closed.
    ~TIconvKeeper() { IconvsGone = true; }
};

TIconvCache* ThreadIconvs()
{
    // Must come before keeper is touched, which no longer exists once the flag is set. The flag is
    // a plain bool without a destructor and can still be read at that point.
    if (IconvsGone) return nullptr;
    thread_local TIconvKeeper keeper;
    return &keeper.Cache;
}

// An iconv descriptor for one call, from the thread's kept ones.
class TIconv {
public:
    // Keeps the pointers, not copies, so both names must outlive this object.
    TIconv(const char* To, const char* From) : FTo(To), FFrom(From)
    {
        TIconvCache* cache = ThreadIconvs();
        FCd = cache ? cache->Take(To, From) : iconv_open(To, From);
    }
    ~TIconv()
    {
        if (!Ok()) return;
        // Asked for again rather than remembered: without a cache the descriptor is closed here
        // and now.
        if (TIconvCache* cache = ThreadIconvs()) {
            cache->Give(FCd, FTo, FFrom);
        } else {
            iconv_close(FCd);
        }
    }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;
    bool Ok() const noexcept { return FCd != TIconvCache::Closed; }
    iconv_t Cd() const noexcept { return FCd; }

private:
    const char* FTo;
    const char* FFrom;
    iconv_t FCd = TIconvCache::Closed;
};

size_t ScanIconv(const char* Name, std::string_view B, UnicodeString* Out, bool& Invalid)
{
    TIconv cv("UTF-16LE", Name);
    // A name iconv does not know reads as invalid at the first byte, not as an exception.
    if (!cv.Ok()) {
        Invalid = true;
        return 0;
    }
    // The signature of iconv wants a pointer to non-const, though the input is only read.
    char* in = const_cast<char*>(B.data());
    size_t inLeft = B.size();
    char buf[4096];
    for (;;) {
        char* out = buf;
        size_t outLeft = sizeof buf;
        // iconv moves in and inLeft past what it has converted, also when it stops with an error,
        // so the result below is simply what was consumed.
        const size_t r = iconv(cv.Cd(), &in, &inLeft, &out, &outLeft);
        // errno has a meaning only after a failed call.
        const int err = r == static_cast<size_t>(-1) ? errno : 0;
        if (Out)
            for (const char* p = buf; p + 1 < out; p += 2)
                *Out += static_cast<Char>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
        // The buffer is full but input remains; what was written has been taken over above, so the
        // loop goes on with an empty buffer. An unfinished character at the end gives EINVAL
        // instead and returns without setting Invalid.
        if (err == E2BIG) continue;
        if (err == EILSEQ) Invalid = true;
        if (err == 0) {
            // The end of a shifted run is the end of the text too.
            out = buf;
            outLeft = sizeof buf;
            iconv(cv.Cd(), nullptr, nullptr, &out, &outLeft);
            if (Out)
                for (const char* p = buf; p + 1 < out; p += 2)
                    *Out += static_cast<Char>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
        }
        return B.size() - inLeft;
    }
}

// S with every lone surrogate made U+FFFD.
UnicodeString WellFormed(UnicodeStringView S)
{
    UnicodeString r(S);
    for (size_t i = 0; i < r.size(); ++i) {
        const Char c = r[i];
        // A proper pair is stepped over as a whole, so its trail is not taken for a lone
        // surrogate.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < r.size() && r[i + 1] >= 0xDC00 && r[i + 1] <= 0xDFFF) {
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            r[i] = u'\xFFFD';
        }
    }
    return r;
}

// S in the code page Name; a character it lacks becomes '?', or, with
// FailAt, stops the conversion: false, FailAt its position in S.
bool IconvBytes(const char* Name, UnicodeStringView S, TBytes& result, size_t* FailAt)
{
    // Each replacement puts one unit in place of one unit, so positions in text are also positions
    // in S; FailAt relies on that.
    const UnicodeString text = WellFormed(S);
    TIconv cv(Name, "UTF-16LE");
    if (!cv.Ok()) Raise<EEncodingError>(SInvalidCodePage);
    std::string units;
    units.reserve(text.size() * 2);
    for (Char c : text) {
        // Low byte first, whatever the byte order of the machine, to match the UTF-16LE named
        // above.
        units += static_cast<char>(c & 0xFF);
        units += static_cast<char>(c >> 8);
    }
    result.clear();
    char* in = units.data();
    size_t inLeft = units.size();
    char buf[4096];
    while (inLeft) {
        char* out = buf;
        size_t outLeft = sizeof buf;
        const size_t r = iconv(cv.Cd(), &in, &inLeft, &out, &outLeft);
        const int err = r == static_cast<size_t>(-1) ? errno : 0;
        // Taken over before the error is looked at, since a call that fails may have converted
        // some characters first. A full buffer needs nothing more: the loop runs again while input
        // is left.
        result.insert(result.end(), buf, out);
        if (err == EILSEQ || err == EINVAL) {
            // A character the code page lacks: '?' for the whole code point.
            const size_t at = units.size() - inLeft;
            if (FailAt) {
                *FailAt = at / 2;
                // The result keeps the bytes converted so far, so a caller must not use it after a
                // false return.
                return false;
            }
            const Char c = static_cast<Char>(static_cast<uint8_t>(units[at]) | static_cast<uint8_t>(units[at + 1]) << 8);
            // A surrogate pair is four bytes and is skipped whole, so it gives one question mark,
            // not two. At least two bytes go each time, which keeps the loop moving.
            const size_t skip = c >= 0xD800 && c <= 0xDBFF && inLeft >= 4 ? 4 : 2;
            result.push_back('?');
            in += skip;
            inLeft -= skip;
        }
    }
    // The end of a shifted run.
    char* out = buf;
    size_t outLeft = sizeof buf;
    // A call without input writes what is needed to return to the initial state; without it a
    // stateful code page would end in the middle of a shifted run.
    iconv(cv.Cd(), nullptr, nullptr, &out, &outLeft);
    result.insert(result.end(), buf, out);
    return true;
}

// How many leading bytes decode (into Out when given) through a byte table.
size_t ScanTable(const TEncoding::TByteTable& Table, std::string_view B, UnicodeString* Out, bool& Invalid);

// How many leading bytes decode (into Out when given); the converter of
// Codec, a single-byte code page of iconv's through its byte table.
size_t Scan(TCodec Codec, const char* IconvName, const TEncoding::TByteTable* Table, std::string_view B, UnicodeString* Out,
            bool& Invalid)
{
    // The table comes first: where it exists, it spares an iconv call for a code page that maps
    // each byte alone.
    if (Table) return ScanTable(*Table, B, Out, Invalid);
    switch (Codec) {
    case TCodec::cdAscii: return ScanAscii(B, Out, Invalid);
    case TCodec::cdUtf8: return ScanUtf8(B, Out, Invalid);
    case TCodec::cdUtf16LE: return ScanUtf16(B, false, Out, Invalid);
    case TCodec::cdUtf16BE: return ScanUtf16(B, true, Out, Invalid);
    case TCodec::cdUtf32LE: return ScanUtf32(B, false, Out, Invalid);
    case TCodec::cdUtf32BE: return ScanUtf32(B, true, Out, Invalid);
    case TCodec::cdIconv: return ScanIconv(IconvName, B, Out, Invalid);
    // The code page 1252 has no scanner; ValidPrefix, TryGetString and GetString deal with it
    // before they call here.
    case TCodec::cdAnsi: break;
    }
    return 0;
}

// The 0-based position in S of the first character that Bytes, S as the
// code page's converter wrote it, do not give back as that very character
// (a best fit, a lone surrogate's U+FFFD); npos when Bytes read back as S.
// Decode reads Bytes back. The texts are compared, and the character where
// they part is confirmed alone, from a few before it on: a substitute that
// reads as more than one character parts them after its own place.
template <class TDecode>
size_t FirstNotHeld(UnicodeStringView S, const TBytes& Bytes, const char* IconvName, TDecode&& Decode)
{
    UnicodeString back;
    const bool decoded = Decode(std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()), back);
    if (decoded && back == S) return UnicodeStringView::npos;
    // Stays 0 when the bytes do not decode at all, so the search then starts at the beginning.
    size_t parts = 0;
    if (decoded)
        while (parts < S.size() && parts < back.size() && S[parts] == back[parts]) ++parts;
    const auto lead = [](Char C) { return C >= 0xD800 && C <= 0xDBFF; };
    const auto trail = [](Char C) { return C >= 0xDC00 && C <= 0xDFFF; };
    // Moves a position inside a surrogate pair back to its lead, so that no character is tested by
    // halves.
    const auto start = [&](size_t At) { return At > 0 && At < S.size() && trail(S[At]) && lead(S[At - 1]) ? At - 1 : At; };
    // The text read back may be S with something after it; then parts equals the size of S and is
    // drawn back to the last character.
    parts = start(std::min(parts, S.size() - 1));
    size_t at = parts;
    for (int back4 = 0; back4 < 4 && at > 0; ++back4) at = start(at - 1);
    // Each character is converted and read back alone, for at most twelve characters; the first
    // that fails or comes back changed is the answer.
    for (int ahead = 0; at < S.size() && ahead < 12; ++ahead) {
        const size_t length = lead(S[at]) && at + 1 < S.size() && trail(S[at + 1]) ? 2 : 1;
        const UnicodeStringView one = S.substr(at, length);
        TBytes bytes;
        size_t failAt = 0;
        UnicodeString alone;
        if (!IconvBytes(IconvName, one, bytes, &failAt) ||
            !Decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), alone) || alone != one)
            return at;
        at += length;
    }
    // No character near the place failed alone, so the place where the texts part is the best
    // answer left.
    return parts;
}

TEncoding* Shared(TEncoding* Encoding)
{
    AddHostObject(Encoding);
    return Encoding;
}

size_t ScanTable(const TEncoding::TByteTable& Table, std::string_view B, UnicodeString* Out, bool& Invalid)
{
    for (size_t i = 0; i < B.size(); ++i) {
        const uint8_t b = Byte(B, i);
        // An undefined byte is invalid, never unfinished: with a table each byte is a whole
        // character.
        if (!Table.Defined[b]) {
            Invalid = true;
            return i;
        }
        if (Out) *Out += Table.Chars[b];
    }
    return B.size();
}

}  // namespace

const TEncoding::TByteTable* TEncoding::ByteTable() const
{
    if (FCodec != TCodec::cdIconv) return nullptr;
    // The table is built once per encoding, at first need. Threads that arrive meanwhile wait, so
    // they see FTable and FSingleByte complete.
    std::call_once(FTableOnce, [&] {
        auto table = std::make_unique<TByteTable>();
        bool single = true, table1to1 = true;
        for (int b = 0; b < 256; ++b) {
            const char c = static_cast<char>(b);
            bool invalid = false;
            UnicodeString one;
            // Each byte is decoded alone and from the initial state. Nothing consumed and nothing
            // invalid means that iconv waits for more bytes.
            const size_t done = ScanIconv(FIconvName, std::string_view(&c, 1), &one, invalid);
            // A byte that leads into a longer character: no single-byte code page.
            if (done == 0 && !invalid) single = false;
            table->Defined[b] = done == 1 && one.size() == 1;
            table->Chars[b] = table->Defined[b] ? one[0] : u'\0';
            // A byte that is consumed but gives no unit, or several, does not fit a table of one
            // unit per byte.
            if (done == 1 && one.size() != 1) table1to1 = false;
        }
        // Relaxed order is enough because IsSingleByte calls ByteTable first, and call_once orders
        // this store before its load.
        FSingleByte.store(single ? 1 : 0, std::memory_order_relaxed);
        // Otherwise FTable stays null and Scan goes through iconv. Bytes without a meaning do not
        // prevent a table; they are only marked undefined.
        if (single && table1to1) FTable = std::move(table);
    });
    return FTable.get();
}

TEncoding::TEncoding(uint32_t CodePage) : FCodePage(CodePage), FCodec(TCodec::cdIconv)
{
    for (const TCodePageRow& row : CodePages)
        if (row.CodePage == CodePage) {
            FCodec = row.Codec;
            FIconvName = row.IconvName;
        }
    if (FCodec == TCodec::cdIconv) {
        if (!FIconvName) {
            // A code page without a row is tried under a made-up name, 1251 as CP1251. The text is
            // a member, so the pointer taken below stays valid as long as the encoding does.
            FIconvNameBuf = "CP" + std::to_string(CodePage);
            FIconvName = FIconvNameBuf.c_str();
        }
        // Opens a descriptor only to find out now, not at the first conversion, whether iconv
        // knows the name. The thread's cache may keep it for later calls.
        TIconv probe("UTF-16LE", FIconvName);
        if (!probe.Ok()) Raise<EEncodingError>(SInvalidCodePage);
    }
}

std::string_view TEncoding::GetPreamble() const noexcept
{
    if (FNoPreamble) return {};
    switch (FCodec) {
    // The lengths are given explicitly because the UTF-32 preambles contain zero bytes, at which a
    // plain string literal would be cut off. The views point to literals and stay valid.
    case TCodec::cdUtf8: return {"\xEF\xBB\xBF", 3};
    case TCodec::cdUtf16LE: return {"\xFF\xFE", 2};
    case TCodec::cdUtf16BE: return {"\xFE\xFF", 2};
    case TCodec::cdUtf32LE: return {"\xFF\xFE\x00\x00", 4};
    case TCodec::cdUtf32BE: return {"\x00\x00\xFE\xFF", 4};
    default: return {};
    }
}

// Also the number of bytes GetString skips after an invalid start.
uint32_t TEncoding::CodeUnitSize() const noexcept
{
    switch (FCodePage) {
    case 1200:
    case 1201: return 2;
    case 12000:
    case 12001: return 4;
    default: return 1;
    }
}

TBytes TEncoding::GetBytes(UnicodeStringView S) const
{
    TBytes r;
    switch (FCodec) {
    case TCodec::cdAnsi: {
        const AnsiString a = UnicodeToAnsi(S);
        r.assign(a.begin(), a.end());
        break;
    }
    case TCodec::cdAscii:
        r.reserve(S.size());
        for (size_t i = 0; i < S.size(); ++i) {
            const Char c = S[i];
            r.push_back(c < 0x80 ? static_cast<uint8_t>(c) : '?');
            // Steps over the trail of a pair, so a character outside the BMP becomes a single
            // question mark.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < S.size() && S[i + 1] >= 0xDC00 && S[i + 1] <= 0xDFFF) ++i;
        }
        break;
    case TCodec::cdUtf8: {
        const std::string u = ToUtf8(S);
        r.assign(u.begin(), u.end());
        break;
    }
    case TCodec::cdUtf16LE:
    case TCodec::cdUtf16BE: {
        const bool be = FCodec == TCodec::cdUtf16BE;
        r.reserve(S.size() * 2);
        // The units are written as they stand, so a lone surrogate passes through unchanged,
        // unlike in the UTF-32 branch.
        for (Char c : S) {
            const uint8_t hi = static_cast<uint8_t>(c >> 8), lo = static_cast<uint8_t>(c & 0xFF);
            r.push_back(be ? hi : lo);
            r.push_back(be ? lo : hi);
        }
        break;
    }
    case TCodec::cdUtf32LE:
    case TCodec::cdUtf32BE: {
        const bool be = FCodec == TCodec::cdUtf32BE;
        // Needed before the loop below: with lone surrogates gone, each lead is followed by its
        // trail, and reading text[++i] cannot run past the end.
        const UnicodeString text = WellFormed(S);
        r.reserve(text.size() * 4);
        for (size_t i = 0; i < text.size(); ++i) {
            uint32_t cp = text[i];
            // Joins the pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            if (cp >= 0xD800 && cp <= 0xDBFF) cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
            for (int k = 0; k < 4; ++k) r.push_back(static_cast<uint8_t>(cp >> (be ? 24 - 8 * k : 8 * k)));
        }
        break;
    }
    // Without a FailAt the conversion does not stop; characters the code page lacks become
    // question marks.
    case TCodec::cdIconv: IconvBytes(FIconvName, S, r, nullptr); break;
    }
    return r;
}

bool TEncoding::TryGetBytes(UnicodeStringView S, TBytes& Bytes, size_t& FailAt) const
{
    switch (FCodec) {
    case TCodec::cdAnsi:
    case TCodec::cdAscii: {
        // Filled apart from Bytes, which is replaced only when every character could be written.
        TBytes r;
        r.reserve(S.size());
        for (size_t i = 0; i < S.size(); ++i) {
            const Char c = S[i];
            AnsiChar b;
            if (c < 0x80) {
                r.push_back(static_cast<uint8_t>(c));
            } else if (FCodec == TCodec::cdAnsi && CharToAnsi(c, b)) {
                r.push_back(static_cast<uint8_t>(b));
            } else {
                // For a surrogate pair this is the position of its lead.
                FailAt = i;
                return false;
            }
        }
        Bytes = std::move(r);
        return true;
    }
    case TCodec::cdIconv: {
        TBytes r;
        if (!IconvBytes(FIconvName, S, r, &FailAt)) return false;
        // What does not read back as written is a best fit: not held.
        const TByteTable* table = ByteTable();
        const size_t notHeld = FirstNotHeld(S, r, FIconvName, [&](std::string_view Bytes, UnicodeString& Text) {
            bool invalid = false;
            // Counts as decoded only when all bytes were consumed, so an unfinished end fails as
            // an invalid one does.
            return Scan(FCodec, FIconvName, table, Bytes, &Text, invalid) == Bytes.size() && !invalid;
        });
        if (notHeld != UnicodeStringView::npos) {
            FailAt = notHeld;
            return false;
        }
        Bytes = std::move(r);
        return true;
    }
    default:
        // The Unicode forms hold every character.
        Bytes = GetBytes(S);
        return true;
    }
}

size_t TEncoding::ValidPrefix(std::string_view Bytes, bool& Invalid) const
{
    Invalid = false;
    if (FCodec == TCodec::cdAnsi) return Bytes.size();
    // A count below the size with Invalid false means that an unfinished character ends the bytes;
    // the rest can be put before the next block and tried again.
    return Scan(FCodec, FIconvName, ByteTable(), Bytes, nullptr, Invalid);
}

bool TEncoding::TryGetString(std::string_view Bytes, UnicodeString& Result) const
{
    if (FCodec == TCodec::cdAnsi) {
        Result = AnsiToUnicode(Bytes);
        return true;
    }
    // Decoded apart from Result, which keeps its old value when the bytes are not valid to the
    // end.
    UnicodeString text;
    text.reserve(Bytes.size() / CodeUnitSize());
    bool invalid = false;
    const size_t done = Scan(FCodec, FIconvName, ByteTable(), Bytes, &text, invalid);
    if (invalid || done != Bytes.size()) return false;
    Result = std::move(text);
    return true;
}

UnicodeString TEncoding::GetStringStrict(std::string_view Bytes) const
{
    UnicodeString r;
    if (!TryGetString(Bytes, r)) RaiseOSError(1113);
    return r;
}

UnicodeString TEncoding::GetString(std::string_view Bytes) const
{
    if (FCodec == TCodec::cdAnsi) return AnsiToUnicode(Bytes);
    UnicodeString text;
    text.reserve(Bytes.size() / CodeUnitSize());
    const size_t unit = CodeUnitSize();
    const TByteTable* table = ByteTable();
    while (!Bytes.empty()) {
        bool invalid = false;
        // Appends to text, so each round carries on behind the replacement character of the one
        // before.
        const size_t done = Scan(FCodec, FIconvName, table, Bytes, &text, invalid);
        Bytes.remove_prefix(done);
        if (Bytes.empty()) break;
        // An invalid start, or an unfinished character at the end.
        text += u'\xFFFD';
        // After an invalid start one code unit is skipped and decoding resumes: in UTF-8, 41 FF 42
        // gives A, U+FFFD, B. An unfinished end is dropped whole, so E2 82 at the end gives one
        // U+FFFD. Something is removed either way, so the loop ends.
        Bytes.remove_prefix(invalid ? std::min(unit, Bytes.size()) : Bytes.size());
    }
    return text;
}

UnicodeString TEncoding::EncodingName() const
{
    const char* name = FIconvName;
    // A codec of our own has no iconv name and takes its name from the table, as in 1252
    // (windows-1252); the others show the name they are opened under.
    for (const TCodecNameRow& row : CodecNames)
        if (row.Codec == FCodec) name = row.Name;
    return IntToStr(static_cast<int64_t>(FCodePage)) + u" (" + FromUtf8(name ? name : "") + u")";
}

bool TEncoding::IsSingleByte() const
{
    switch (FCodec) {
    case TCodec::cdAnsi:
    case TCodec::cdAscii: return true;
    case TCodec::cdIconv:
        // Single-byte when no byte leads into a longer character: worked out with the byte table.
        ByteTable();
        return FSingleByte.load(std::memory_order_relaxed) == 1;
    default: return false;
    }
}

TEncoding* TEncoding::Clone() const
{
    // Builds a new object from the code page; the preamble flag is not part of that and has to be
    // copied separately.
    TEncoding* copy = GetEncoding(FCodePage);
    copy->FNoPreamble = FNoPreamble;
    return copy;
}

TEncoding* TEncoding::Default()
{
    // An object apart from the one UTF8 returns, since dropping the preamble there would change it
    // for all its users. The static is initialized once, even when several threads get here
    // together.
    static TEncoding* const e = [] {
        TEncoding* utf8 = new TUTF8Encoding();
        utf8->DropPreamble();
        return Shared(utf8);
    }();
    return e;
}

TEncoding* TEncoding::ANSI()
{
    static TEncoding* const e = Shared(new TMBCSEncoding(1252));
    return e;
}
TEncoding* TEncoding::ASCII()
{
    static TEncoding* const e = Shared(new TMBCSEncoding(20127));
    return e;
}
TEncoding* TEncoding::UTF8()
{
    static TEncoding* const e = Shared(new TUTF8Encoding());
    return e;
}
TEncoding* TEncoding::UTF7()
{
    static TEncoding* const e = Shared(new TUTF7Encoding());
    return e;
}
TEncoding* TEncoding::Unicode()
{
    static TEncoding* const e = Shared(new TUnicodeEncoding());
    return e;
}
TEncoding* TEncoding::BigEndianUnicode()
{
    static TEncoding* const e = Shared(new TBigEndianUnicodeEncoding());
    return e;
}

bool TEncoding::IsStandardEncoding(const TEncoding* Encoding) noexcept
{
    // Compares objects, not code pages: a clone, or the result of GetEncoding(65001), is not
    // standard. The comparisons create those shared encodings that do not exist yet.
    return Encoding && (Encoding == Default() || Encoding == ANSI() || Encoding == ASCII() || Encoding == UTF8() || Encoding == UTF7() ||
                        Encoding == Unicode() || Encoding == BigEndianUnicode());
}

// Each call makes a new object, never one of the shared ones, so Clone can change the flag of its
// copy without touching them.
TEncoding* TEncoding::GetEncoding(uint32_t CodePage)
{
    switch (CodePage) {
    case 0: return new TMBCSEncoding(1252);   // the ANSI code page
    case 1200: return new TUnicodeEncoding();
    case 1201: return new TBigEndianUnicodeEncoding();
    case 65000: return new TUTF7Encoding();
    case 65001: return new TUTF8Encoding();
    default: return new TMBCSEncoding(CodePage);
    }
}

}  // namespace Rtl
