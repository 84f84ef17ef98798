// Names and text at the system's boundary: the escapes that keep a name's
// bytes (a backslash of a name among them), and the one mapping of a
// script's name to the system's.
#include "Rtl/SystemNames.h"

#include <gtest/gtest.h>

#include <string>

#include "Rtl/Strings.h"

using namespace Rtl;

namespace {

constexpr Char E(unsigned char Byte) { return Char(0xDC00 + Byte); }

// Every byte that is not part of well-formed UTF-8 is a surrogate of its own
// and encodes back to itself; well-formed text reads as FromUtf8 reads it.
TEST(SystemNamesOsText, BytesThatAreNotUtf8RoundTripAsLoneSurrogates)
{
    struct Case { std::string bytes; UnicodeString text; };
    const Case cases[] = {
        {"bad\xFF\xFE.txt", {u'b', u'a', u'd', E(0xFF), E(0xFE), u'.', u't', u'x', u't'}},
        {"a\x80" "b", {u'a', E(0x80), u'b'}},
        {"\xE2\x82" "A", {E(0xE2), E(0x82), u'A'}},            // truncated: each byte kept
        {"\xC0\xAF", {E(0xC0), E(0xAF)}},                       // overlong
        {"\xED\xA0\x80", {E(0xED), E(0xA0), E(0x80)}},          // an encoded surrogate
        {"\xF4\x90\x80\x80", {E(0xF4), E(0x90), E(0x80), E(0x80)}},
        {"\xC3\xA9\xC3", {0x00E9, E(0xC3)}},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", u"caf\u00E9 \U0001F600"},
        {"l\xE9gende", {u'l', E(0xE9), u'g', u'e', u'n', u'd', u'e'}},  // a 1252 name
        {"a\\b", u"a\\b"},                                      // text: a backslash is one
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FromOsText(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(ToOsText(c.text), c.bytes) << c.bytes;
        EXPECT_TRUE(IsOsText(c.text)) << c.bytes;
    }
    std::string all;
    for (int b = 1; b < 256; ++b) all += char(b);
    EXPECT_EQ(ToOsText(FromOsText(all)), all);
    EXPECT_EQ(ToOsText(FromSystemName(all)), all);
    // Contents keep their rule: one replacement per invalid subpart.
    EXPECT_EQ(FromUtf8("bad\xFF"), (UnicodeString{u'b', u'a', u'd', Char(0xFFFD)}));
    EXPECT_EQ(ToUtf8(UnicodeString{Char(0xDCFF)}), "\xEF\xBF\xBD");
}

// A name the system hands out escapes its backslashes as it escapes bytes
// that are not UTF-8, so that no file command reads them as separators.
TEST(SystemNamesOsText, ANameKeepsItsBackslashesAsCharactersOfTheirOwn)
{
    EXPECT_EQ(FromSystemName("/t/a\\b.log"), (UnicodeString{u'/', u't', u'/', u'a', E('\\'), u'b', u'.', u'l', u'o', u'g'}));
    EXPECT_EQ(FromSystemName("x\\\\y\xFF"), (UnicodeString{u'x', E('\\'), E('\\'), u'y', E(0xFF)}));
    EXPECT_EQ(ToOsText(FromSystemName("\\lead and trail\\")), "\\lead and trail\\");
    EXPECT_EQ(ShowOsBytes(FromSystemName("a\\b\xFF")), u"a\\x5Cb\\xFF");
    std::string bytes;
    EXPECT_EQ(ToSystemName(FromSystemName("/t/a\\b.log"), bytes), 0u);
    EXPECT_EQ(bytes, "/t/a\\b.log");
    // Written by the script, the same character separates.
    EXPECT_EQ(ToSystemName(u"/t/a\\b.log", bytes), 0u);
    EXPECT_EQ(bytes, "/t/a/b.log");
    EXPECT_EQ(ToSystemName(FromSystemName("/t/") + u"sub\\" + FromSystemName("x\\y"), bytes), 0u);
    EXPECT_EQ(bytes, "/t/sub/x\\y");
    // Escaped, a name's backslashes never make a prefix or a share.
    EXPECT_EQ(ToSystemName(FromSystemName("\\\\?\\x"), bytes), 0u);
    EXPECT_EQ(bytes, "\\\\?\\x");
    EXPECT_EQ(ToSystemName(FromSystemName("\\\\srv\\share"), bytes), 0u);
    EXPECT_EQ(bytes, "\\\\srv\\share");
}

// Only U+DC5C and U+DC80..U+DCFF stand for bytes; other lone surrogates are
// no OS text, and a surrogate pair is one character whatever its second half.
TEST(SystemNamesOsText, OnlyLoneSurrogatesOfTheEscapeRangeStandForBytes)
{
    const struct {
        UnicodeString Text;
        bool Os;
        int Byte;   // EscapedOsByte of the last unit
    } cases[] = {
        {{u'a', Char(0xDC80)}, true, 0x80},
        {{Char(0xDCFF)}, true, 0xFF},
        {{Char(0xDC5C)}, true, 0x5C},                // a backslash of a name
        {{Char(0xD800)}, false, -1},                 // a lone lead
        {{Char(0xDC7F)}, false, -1},                 // would be an ASCII byte
        {{Char(0xDC5B)}, false, -1},
        {{Char(0xDD00)}, false, -1},
        {{Char(0xD800), Char(0xDC80)}, true, -1},    // U+10080, a pair
        {{Char(0xD800), Char(0xDC5C)}, true, -1},    // U+1005C, a pair
        {{Char(0xDC80), Char(0xD800)}, false, -1},
        {u"plain", true, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsOsText(c.Text), c.Os) << ToUtf8(c.Text);
        EXPECT_EQ(EscapedOsByte(c.Text, c.Text.size() - 1), c.Byte) << ToUtf8(c.Text);
    }
    EXPECT_EQ(ToOsText(UnicodeString{Char(0xD800), Char(0xDC80)}), "\xF0\x90\x82\x80");
    EXPECT_EQ(ShowOsBytes(FromOsText("bad\xFF\xFE.txt \\x \xC3\xA9")), u"bad\\xFF\\xFE.txt \\x \u00E9");
    // The characters a wildcard steps over: one per byte that is not UTF-8.
    const std::string name = "\xC3\xA9\xFF\xE2\x82\xAC\xE2\x82";
    EXPECT_EQ(OsCharLength(name, 0), 2u);
    EXPECT_EQ(OsCharLength(name, 2), 1u);
    EXPECT_EQ(OsCharLength(name, 3), 3u);
    EXPECT_EQ(OsCharLength(name, 6), 1u);
    EXPECT_EQ(OsCharLength(name, 7), 1u);
}

// The system's name of a script's: separators and prefixes as written,
// refused names with the code the file commands answer.
TEST(SystemNamesMapping, NamesMapOrAreRefusedWithTheirCode)
{
    const struct {
        UnicodeString Name;
        uint32_t Code;
        std::string Bytes;
    } rows[] = {
        {u"/etc/x", 0, "/etc/x"},
        {u"dir\\sub\\f.txt", 0, "dir/sub/f.txt"},
        {u"\\\\?\\/tmp/x", 0, "/tmp/x"},
        {u"///x", 0, "///x"},
        {FromOsText("/tmp/\xFF"), 0, "/tmp/\xFF"},
        {u"\\\\?\\C:\\f", 3, ""},                      // no drives
        {u"C:f", 3, ""},
        {u"\\\\?\\UNC\\srv\\share\\f", 53, ""},         // a share not mounted
        {u"\\\\srv\\share", 53, ""},
        {u"//?/unc/srv", 53, ""},
        {u"\\\\?", 53, ""},
        {u"", 3, ""},
        {UnicodeString(u"/tmp/a\0b", 8), 87, ""},
        {UnicodeString(u"/tmp/") + Char(0xD800), 123, ""},
        {UnicodeString(u"/tmp/") + Char(0xDC7F), 123, ""},
    };
    for (const auto& r : rows) {
        std::string bytes;
        EXPECT_EQ(ToSystemName(r.Name, bytes), r.Code) << ToUtf8(r.Name);
        EXPECT_EQ(bytes, r.Bytes) << ToUtf8(r.Name);
    }
    // A mounted share is its mount point, its name compared ignoring case.
    AddShareMapping(u"//srv/share", FromSystemName("/run/m\\nt"));
    std::string bytes;
    EXPECT_EQ(ToSystemName(u"\\\\SRV\\Share\\f.txt", bytes), 0u);
    EXPECT_EQ(bytes, "/run/m\\nt/f.txt");
    EXPECT_EQ(ToSystemName(u"//srv/shared/f.txt", bytes), 53u);
    RemoveShareMapping(u"//SRV/SHARE");
    EXPECT_EQ(ToSystemName(u"//srv/share/f.txt", bytes), 53u);
}

}  // namespace
