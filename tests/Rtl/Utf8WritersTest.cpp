// Every writer of UTF-8 in the runtime library against the bytes each kind
// of UTF-16 unit becomes (support/Utf16Pieces.h): a count that differs from
// the bytes written would write past the buffer sized by it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Rtl/Encoding.h"
#include "Rtl/IniFiles.h"
#include "Rtl/StringList.h"
#include "Rtl/Streams.h"
#include "Rtl/Strings.h"
#include "support/Raised.h"
#include "support/ReadFile.h"
#include "support/Utf16Pieces.h"

using namespace Rtl;
using TestSupport::Shown;
using TestSupport::TText;
using TestSupport::Texts;

namespace {

std::string Bytes(const TBytes& B) { return std::string(B.begin(), B.end()); }

}  // namespace

TEST(Utf8Writers, EveryWriterWritesTheBytesItCounts)
{
    using TWriter = std::string (*)(const UnicodeString&);
    struct TPath {
        const char* Name;
        TWriter Write;
    };
    const TPath paths[] = {
        {"ToUtf8", [](const UnicodeString& S) { return ToUtf8(S); }},
        {"AppendUtf8 after a prefix",
         [](const UnicodeString& S) {
             std::string out = "prefix";
             AppendUtf8(S, out);
             return out.substr(6);
         }},
        {"PutUtf8 into the room Utf8Length counts",
         [](const UnicodeString& S) {
             const size_t length = Utf8Length(S);
             const auto room = std::make_unique<char[]>(length);   // exactly: a sanitizer sees a write past it
             return std::string(room.get(), static_cast<size_t>(PutUtf8(S, room.get()) - room.get()));
         }},
        {"TEncoding.UTF8", [](const UnicodeString& S) { return Bytes(TEncoding::UTF8()->GetBytes(S)); }},
        {"Utf8String", [](const UnicodeString& S) { return std::string(UnicodeToAnsi(S, CP_UTF8)); }},
        {"TStringStream",
         [](const UnicodeString& S) {
             TStringStream stream(S);
             return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.GetSize()));
         }},
        {"TStringList in UTF-8",
         [](const UnicodeString& S) {
             TStringList list;
             list.Add(S);
             list.Add(S);
             const std::string bytes = list.TextBytes({});
             return bytes.substr(0, bytes.find('\n'));
         }},
    };
    const std::vector<TText> texts = Texts();
    // A few failures a path tell enough.
    const auto check = [](const char* Name, const std::vector<TText>& Texts, auto&& Holds) {
        int faults = 0;
        for (const TText& t : Texts) {
            if (Holds(t)) continue;
            ADD_FAILURE() << Name << ": " << Shown(t.Units);
            if (++faults == 5) break;
        }
    };
    check("Utf8Length", texts, [](const TText& t) { return Utf8Length(t.Units) == t.Bytes.size(); });
    for (const TPath& path : paths) check(path.Name, texts, [&](const TText& t) { return path.Write(t.Units) == t.Bytes; });
}

// A save of an INI file in UTF-8, whole and then with one value changed in
// place, holds each value's bytes; a value with half of a surrogate pair
// alone, which would read back as another text, is refused.
TEST(Utf8Writers, IniFileSavesHoldEveryValue)
{
    char tmpl[] = "/tmp/tl-utf8w-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::filesystem::path file = std::filesystem::path(tmpl) / "a.ini";
    std::vector<TText> texts;
    int refused = 0;
    {
        TMemIniFile ini(FromUtf8(file.string()), TEncoding::UTF8());
        for (const TText& t : Texts()) {
            if (t.Bytes.find(TestSupport::Fffd) == std::string::npos) {
                texts.push_back(t);
                continue;
            }
            if (refused++ % 7 != 0) continue;
            EXPECT_NE(TestSupport::RaisedMessage<EIniFileException>([&] { ini.WriteString(u"S", u"K", t.Units); }), u"")
                << Shown(t.Units);
        }
        std::string expected = "[S]\n";
        for (size_t i = 0; i < texts.size(); i += 7) {
            ini.WriteString(u"S", u"K" + IntToStr(static_cast<int64_t>(i)), texts[i].Units);
            expected += "K" + std::to_string(i) + "=" + texts[i].Bytes + "\n";
        }
        ini.UpdateFile();
        std::string bytes = TestSupport::ReadFile(file);
        if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
        EXPECT_EQ(bytes, expected + "\n");   // a blank line ends each section
    }
    for (size_t i = 0; i < texts.size(); i += 97) {
        TMemIniFile ini(FromUtf8(file.string()), TEncoding::UTF8());
        ini.WriteString(u"S", u"K0", texts[i].Units);
        ini.UpdateFile();
        const std::string bytes = TestSupport::ReadFile(file);
        EXPECT_NE(bytes.find("[S]\nK0=" + texts[i].Bytes + "\nK7="), std::string::npos) << Shown(texts[i].Units);
    }
    std::filesystem::remove_all(tmpl);
}
