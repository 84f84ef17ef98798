// Text encodings: the code page of a byte form of text, its byte-order mark,
// the conversion of a string to bytes and the strict conversion back, in
// which an invalid sequence is an error rather than a replacement
// character. Code page 1252, ASCII, UTF-8 and UTF-16/32 in both byte orders
// have converters of our own; other code pages (UTF-7 among them) go through
// glibc's iconv, a single-byte one decoded through a table of its bytes that
// iconv gives one at a time (so that no letter is composed with its mark). GetString decodes leniently, as text readers do: what does
// not decode becomes U+FFFD. The shared encodings (ANSI, ASCII, UTF8, UTF7,
// Unicode, BigEndianUnicode, and Default: UTF-8 without a byte-order mark)
// live as long as the process and are host objects that no script frees;
// GetEncoding and Clone build a new one that belongs to its caller.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "Rtl/Exceptions.h"
#include "Rtl/Object.h"

namespace Rtl {

using TBytes = std::vector<uint8_t>;

RTL_EXCEPTION(EEncodingError, Exception)

inline constexpr UnicodeStringView SInvalidCodePage = u"Invalid code page";
inline constexpr UnicodeStringView SUnencodableText = u"Cannot convert the text: the character at position %d cannot be held by code page %s";

// The converter behind an encoding.
enum class TCodec : uint8_t {
    cdAnsi,      // 1252: every byte decodes, the five unassigned ones to the controls of the same value
    cdAscii,     // 20127: bytes 0..127
    cdUtf8,      // 65001
    cdUtf16LE,   // 1200
    cdUtf16BE,   // 1201
    cdUtf32LE,   // 12000
    cdUtf32BE,   // 12001
    cdIconv,     // any other code page, by its iconv name
};

class TEncoding : public TObject {
    RTL_CLASS_DEF(TEncoding, TObject, u"System.SysUtils")
public:
    ~TEncoding() override;

    uint32_t CodePage() const noexcept { return FCodePage; }
    TCodec Codec() const noexcept { return FCodec; }
    // "<code page> (<name>)", the name being the iconv name of the code page.
    UnicodeString EncodingName() const;
    // Whether every character takes one byte.
    bool IsSingleByte() const;
    // A new encoding of the same code page and preamble, the caller's to free.
    virtual TEncoding* Clone() const;
    // The byte-order mark this encoding writes before text (empty for most).
    std::string_view GetPreamble() const noexcept;
    // The width of one code unit in bytes: 2 for UTF-16, 4 for UTF-32, else 1.
    uint32_t CodeUnitSize() const noexcept;
    // S as bytes, without the preamble. A character the code page cannot
    // hold becomes its best fit or '?'; a lone surrogate U+FFFD where the
    // form can hold it.
    TBytes GetBytes(UnicodeStringView S) const;
    // S as bytes when the code page holds every character of it; false,
    // Bytes untouched and FailAt the 0-based position of the first one it
    // cannot hold (a lone surrogate too), otherwise. No best fit, no '?':
    // a character is held only where its bytes read back as the very same
    // character (932's byte 5C reads as '\', so it holds no yen sign).
    bool TryGetBytes(UnicodeStringView S, TBytes& Bytes, size_t& FailAt) const;

    // Strict decoding: false, Result untouched, when Bytes hold an invalid or
    // unfinished sequence.
    bool TryGetString(std::string_view Bytes, UnicodeString& Result) const;
    // The same; a failure raises EOSError 1113 ("No mapping for the Unicode
    // character exists in the target multi-byte code page.").
    UnicodeString GetStringStrict(std::string_view Bytes) const;
    // Lenient decoding: each byte (or code unit) that does not start a valid
    // character, and an unfinished one at the end, gives U+FFFD.
    UnicodeString GetString(std::string_view Bytes) const;
    // How many leading bytes form complete, valid characters. Invalid tells
    // whether the scan stopped at an invalid sequence (no longer input can
    // make the whole valid) rather than at an unfinished one at the end.
    // Serves validation that grows a range without decoding it again.
    size_t ValidPrefix(std::string_view Bytes, bool& Invalid) const;

    // The shared encodings; never freed.
    static TEncoding* ANSI();
    static TEncoding* ASCII();
    static TEncoding* UTF8();
    static TEncoding* UTF7();
    static TEncoding* Unicode();
    static TEncoding* BigEndianUnicode();
    // UTF-8 without a byte-order mark: the text form of files on Linux.
    static TEncoding* Default();
    static bool IsStandardEncoding(const TEncoding* Encoding) noexcept;
    // A new encoding of that code page (UTF-32 included), the caller's to
    // free; EEncodingError "Invalid code page" for one that is not known.
    static TEncoding* GetEncoding(uint32_t CodePage);

    // The character of each byte of a single-byte code page that iconv
    // serves, worked out once from iconv itself a byte at a time, so that a
    // decoder never composes a letter with the mark after it; null for any
    // other code page.
    struct TByteTable;
    const TByteTable* ByteTable() const;

protected:
    explicit TEncoding(uint32_t CodePage);
    // For Default: an encoding that writes no byte-order mark.
    void DropPreamble() noexcept { FNoPreamble = true; }

private:
    bool FNoPreamble = false;
    mutable std::atomic<int8_t> FSingleByte{-1};   // IsSingleByte of a code page of iconv's, worked out with its byte table
    mutable std::once_flag FTableOnce;
    mutable std::unique_ptr<const TByteTable> FTable;
    uint32_t FCodePage;
    TCodec FCodec;
    const char* FIconvName = nullptr;   // cdIconv only
    std::string FIconvNameBuf;
};

// The classes the shared encodings and GetEncoding answer, named as scripts
// know them; all behaviour is TEncoding's, chosen by the code page.
class TMBCSEncoding : public TEncoding {
    RTL_CLASS_DEF(TMBCSEncoding, TEncoding, u"System.SysUtils")
public:
    explicit TMBCSEncoding(uint32_t CodePage) : TEncoding(CodePage) {}
};
class TUTF7Encoding : public TMBCSEncoding {
    RTL_CLASS_DEF(TUTF7Encoding, TMBCSEncoding, u"System.SysUtils")
public:
    TUTF7Encoding() : TMBCSEncoding(65000) {}

protected:
    explicit TUTF7Encoding(uint32_t CodePage) : TMBCSEncoding(CodePage) {}
};
class TUTF8Encoding : public TUTF7Encoding {
    RTL_CLASS_DEF(TUTF8Encoding, TUTF7Encoding, u"System.SysUtils")
public:
    TUTF8Encoding() : TUTF7Encoding(65001) {}
};
class TUnicodeEncoding : public TEncoding {
    RTL_CLASS_DEF(TUnicodeEncoding, TEncoding, u"System.SysUtils")
public:
    TUnicodeEncoding() : TEncoding(1200) {}

protected:
    explicit TUnicodeEncoding(uint32_t CodePage) : TEncoding(CodePage) {}
};
class TBigEndianUnicodeEncoding : public TUnicodeEncoding {
    RTL_CLASS_DEF(TBigEndianUnicodeEncoding, TUnicodeEncoding, u"System.SysUtils")
public:
    TBigEndianUnicodeEncoding() : TUnicodeEncoding(1201) {}
};

}  // namespace Rtl
