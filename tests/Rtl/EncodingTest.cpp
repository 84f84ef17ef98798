// Encodings: strict decoding refuses every malformed form, the byte forms
// and marks of each code page, and the shared encodings no script frees.
#include "Rtl/Encoding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "Rtl/ScriptObjectOwnership.h"
#include "Rtl/Strings.h"
#include "support/Raised.h"

using namespace Rtl;
using TestSupport::RaisedMessage;

namespace {

// The tables hold std::string, which compares directly with the result and can contain zero bytes.
std::string AsString(const TBytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

// Strict decoding takes the whole input or nothing: one bad sequence makes the call answer false,
// and no replacement character is put in its place.
TEST(Encoding, StrictDecodingRefusesMalformedSequences)
{
    const struct {
        uint32_t CodePage;
        // Rows with zero bytes give the length, since a plain literal would end at the first zero.
        std::string Bytes;
        bool Ok;
        // Used by the accepted rows; for a refused one the text given to the call must stay as it
        // was.
        UnicodeString Text;
    } cases[] = {
        {65001, "a\xC3\xA9", true, u"a\u00E9"},
        {65001, "\xF0\x9F\x98\x80", true, u"\U0001F600"},
        {65001, "\xC0\x80", false, {}},               // overlong
        {65001, "\xE0\x80\xAF", false, {}},           // overlong
        {65001, "\xED\xA0\x80", false, {}},           // an encoded surrogate
        {65001, "\xF4\x90\x80\x80", false, {}},       // above U+10FFFF
        {65001, "\xC3", false, {}},                   // unfinished
        {65001, "\xFF", false, {}},
        {1200, std::string("a\0", 2), true, u"a"},
        {1200, std::string("\x3D\xD8\x00\xDE", 4), true, u"\U0001F600"},
        {1200, std::string("\x00\xDC", 2), false, {}},   // a lone low surrogate
        {1200, std::string("\x3D\xD8", 2), false, {}},   // a high one at the end
        {1200, std::string("a\0b", 3), false, {}},       // a stray byte
        {1201, std::string("\0a", 2), true, u"a"},
        {12000, std::string("\x00\xF6\x01\x00", 4), true, u"\U0001F600"},
        {12000, std::string("\x00\x00\x11\x00", 4), false, {}},
        {12001, std::string("\x00\x00\xD8\x00", 4), false, {}},
        {1252, "\x80\x81\x8D\x8F\x90\x9D\xFF", true, u"\u20AC\u0081\u008D\u008F\u0090\u009D\u00FF"},
        {20127, "abc", true, u"abc"},
        {20127, "\x80", false, {}},
        {65000, "+AGEAYgBj-", true, u"abc"},
        {28591, "\xE9", true, u"\u00E9"},
    };
    for (const auto& c : cases) {
        // The bytes of a refused row are not valid text in their own encoding, so they are shown
        // through the ANSI conversion.
        SCOPED_TRACE(std::to_string(c.CodePage) + " " + ToUtf8(AnsiToUnicode(c.Bytes)));
        // GetEncoding hands over an object that the caller must free, hence the owning pointer.
        std::unique_ptr<TEncoding> e(TEncoding::GetEncoding(c.CodePage));
        UnicodeString text = u"untouched";
        EXPECT_EQ(e->TryGetString(c.Bytes, text), c.Ok);
        EXPECT_EQ(text, c.Ok ? c.Text : u"untouched");
    }
    // The raising form of the same refusal reports it as a system error with its code and text.
    EXPECT_EQ(ToUtf8(RaisedMessage<EOSError>([] { TEncoding::UTF8()->GetStringStrict("\xFF"); })),
              "System Error.  Code: 1113.\nNo mapping for the Unicode character exists in the target multi-byte code page.");
}

TEST(Encoding, ValidPrefixTellsUnfinishedFromInvalid)
{
    // Starts as true so that the first check proves the call cleared it.
    bool invalid = true;
    EXPECT_EQ(TEncoding::UTF8()->ValidPrefix("ab\xE2\x82", invalid), 2u);   // "€" cut short
    EXPECT_FALSE(invalid);
    // The literal is split because c and d are hex digits and would otherwise be read as part of
    // the escape. No later byte can complete FF, so this prefix is invalid and not just
    // unfinished.
    EXPECT_EQ(TEncoding::UTF8()->ValidPrefix("ab\xFF" "cd", invalid), 2u);
    EXPECT_TRUE(invalid);
    // The last two bytes are a high surrogate whose low half could still arrive, so the prefix
    // ends before it without being invalid.
    EXPECT_EQ(TEncoding::Unicode()->ValidPrefix(std::string("a\0\x3D\xD8", 4), invalid), 2u);
    EXPECT_FALSE(invalid);
}

TEST(Encoding, BytesMarksAndCodeUnits)
{
    const struct {
        // These point to the shared encodings, so nothing here frees them, unlike the result of
        // GetEncoding.
        TEncoding* Encoding;
        uint32_t CodePage;
        std::string Preamble;
        uint32_t Unit;
        std::string Bytes;   // of "a€"
    } cases[] = {
        {TEncoding::ANSI(), 1252, "", 1, "a\x80"},
        {TEncoding::ASCII(), 20127, "", 1, "a?"},
        {TEncoding::UTF8(), 65001, "\xEF\xBB\xBF", 1, "a\xE2\x82\xAC"},
        {TEncoding::UTF7(), 65000, "", 1, "a+IKw-"},
        {TEncoding::Unicode(), 1200, "\xFF\xFE", 2, std::string("a\0\xAC\x20", 4)},
        {TEncoding::BigEndianUnicode(), 1201, "\xFE\xFF", 2, std::string("\0a\x20\xAC", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.CodePage);
        EXPECT_EQ(c.Encoding->CodePage(), c.CodePage);
        EXPECT_EQ(c.Encoding->GetPreamble(), c.Preamble);
        EXPECT_EQ(c.Encoding->CodeUnitSize(), c.Unit);
        // The euro sign shows how the forms differ: one byte 80 in 1252, three bytes in UTF-8, and
        // a question mark in ASCII. GetBytes substitutes what the code page lacks, where
        // TryGetBytes refuses.
        EXPECT_EQ(AsString(c.Encoding->GetBytes(u"a\u20AC")), c.Bytes);
        EXPECT_TRUE(TEncoding::IsStandardEncoding(c.Encoding));
        EXPECT_EQ(CheckScriptFree(c.Encoding), sfcHostObject);   // shared: never freed by a script
    }
    std::unique_ptr<TEncoding> utf32(TEncoding::GetEncoding(12001));
    EXPECT_EQ(utf32->CodeUnitSize(), 4u);
    EXPECT_EQ(utf32->GetPreamble(), std::string("\0\0\xFE\xFF", 4));
    // The lone surrogate D800 has no UTF-32 form and is written as U+FFFD, the last four bytes.
    EXPECT_EQ(AsString(utf32->GetBytes(u"\U0001F600\xD800")), std::string("\0\x01\xF6\0\0\0\xFF\xFD", 8));
    EXPECT_FALSE(TEncoding::IsStandardEncoding(utf32.get()));
    // An encoding made by GetEncoding belongs to whoever asked for it, so a script may free it.
    EXPECT_EQ(CheckScriptFree(utf32.get()), sfcFree);
    // The delete matters only if the call returns instead of raising: the object would then not
    // leak.
    EXPECT_EQ(ToUtf8(RaisedMessage<EEncodingError>([] { delete TEncoding::GetEncoding(4242424); })), "Invalid code page");
}

// Every character of U+0080 to U+FFFF (but the surrogates), through every
// code page the program knows: refused, or written as bytes that read back
// as that very character. No best fit, no composing with a mark.
TEST(Encoding, EveryCharacterIsRefusedOrReadBackAsItself)
{
    const uint32_t codePages[] = {1252,  20127, 65001, 1200,  1201,  12000, 12001, 65000, 20866, 21866, 28591, 28592, 28593,
                                  28594, 28595, 28596, 28597, 28598, 28599, 28603, 28605, 51932, 54936, 936,   950,   932,
                                  949,   874,   437,   850,   852,   866,   1250,  1251,  1253,  1254,  1255,  1256,  1257,
                                  1258};
    for (const uint32_t codePage : codePages) {
        const std::unique_ptr<TEncoding> encoding(TEncoding::GetEncoding(codePage));
        // Collects the characters that fail, so a broken code page gives one message listing them
        // instead of thousands of separate failures.
        std::string changed;
        int held = 0;
        for (uint32_t c = 0x80; c <= 0xFFFF; ++c) {
            // A surrogate is half of a pair and no character by itself.
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            const UnicodeString one(1, static_cast<Char>(c));
            TBytes bytes;
            // The input is one unit long, so a refusal must report position 0; 99 shows up if the
            // call does not set the position.
            size_t failAt = 99;
            // A refusal is a valid outcome here. What the test forbids is a success whose bytes
            // stand for another character.
            if (!encoding->TryGetBytes(one, bytes, failAt)) {
                if (failAt != 0) changed += " refused at " + std::to_string(failAt);
                continue;
            }
            ++held;
            UnicodeString back;
            // Both a failure to read the bytes and a different character count as changed.
            if (!encoding->TryGetString(AsString(bytes), back) || back != one) {
                char hex[8];
                std::snprintf(hex, sizeof hex, " %04X", c);
                changed += hex;
            }
        }
        EXPECT_EQ(changed, "") << codePage;
        // Not a test of nothing: ASCII alone holds none of them.
        EXPECT_TRUE(codePage == 20127 ? held == 0 : held > 60) << codePage << ": " << held;
    }
}
