// Typed attribute readers: accepted spellings, answered and raised failures
// with their exact messages, and outputs left as the readers promise.
#include "XmlTestSupport.h"

#include "Xml/Exceptions.h"

using namespace Xml;
using namespace XmlTest;

namespace {

// One element Probe with attributes V and W; each test reads inside its start event.
struct ReaderTest : ::testing::Test {
    // The grammar lambda captures this, so V and W hold usable handles only once Init has run it;
    // until then both are null.
    TTestHandler H;
    PXmlAttribute V = nullptr, W = nullptr;
    void SetUp() override
    {
        // Grammar has to be assigned before Init, because Init is what calls it. A Grammar set
        // later would leave V and W null for the tests that read through them.
        H.Grammar = [this](TTestHandler& h, PXMLState s, PXMLState e) {
            TXmlAttributeList attrs;
            h.InitAttributeList(attrs);
            V = h.AddAttribute(attrs, u"V");
            W = h.AddAttribute(attrs, u"W");
            h.FinalizeAttributeList(attrs);
            PXMLState in = nullptr;
            h.ElementTransition(kCore, u"Probe", attrs, s, e, in, in, h.ProbeEvent(), {}, {opSingleIntermediate});
        };
        H.Init();
    }
    // Runs read on <Probe V="value"/> (no V when value is null); answers the raised object.
    std::shared_ptr<Rtl::TObject> Read(const char* value, const std::function<void(TElementContext&)>& read)
    {
        // The callback stays installed until the next Read replaces it. It runs inside Parse, so
        // the tests may let it capture their locals by reference.
        H.OnStart = read;
        std::string doc = "<Probe xmlns='urn:schemas-qel-quorling'";
        // The value goes into the tag unescaped, so a case may use references such as &#9; or &lt;
        // but no double quote. An empty string still writes V="", which differs from leaving V
        // out.
        if (value) doc += std::string(" V=\"") + value + "\"";
        auto e = Raised([&] { H.Parse(doc + "/>"); });
        // The parse wraps what a callback raises in an error that adds the location. The tests are
        // about the reader's own exception, so the inner object is handed out, shared so that it
        // outlives the wrapper e.
        return e ? std::shared_ptr<Rtl::TObject>(static_cast<Rtl::Exception*>(e.get())->SharedInner()) : nullptr;
    }
};

const char* const kNotConverted =
    "Attribuut \"V\" on element \"Probe\" of namespace \"urn:schemas-qel-quorling\" could not be converted";

TEST_F(ReaderTest, IntegerFollowsVal)
{
    // Leading blanks pass and trailing ones do not. Hexadecimal is marked by $, x or 0x, with the
    // sign in front, so "-0X10" is -16. 2147483648 is one above the largest int32_t and fails
    // instead of wrapping. The tab written as &#9; reaches the reader as a tab, which does not
    // count as a leading blank.
    const std::tuple<const char*, bool, int32_t> cases[] = {
        {"12", true, 12},          {" -12", true, -12},       {"$1F", true, 31},   {"x1f", true, 31},
        {"0x1F", true, 31},        {"-0X10", true, -16},      {"+7", true, 7},     {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"12 ", false, 0},         {"", false, 0},            {"1e3", false, 0},   {"$", false, 0},
        {"2147483648", false, 0},  {"&#9;1", false, 0},
    };
    for (const auto& [text, ok, expected] : cases) {
        SCOPED_TRACE(text);
        // No case expects 99, so a reader that answered arOk without storing a number would be
        // noticed.
        int32_t v = 99;
        TAttributeReturnValue r{};
        // With no options a failed conversion is only answered, so nothing may be raised for good
        // or bad texts alike.
        EXPECT_EQ(Read(text, [&](TElementContext& c) { r = c.AttributeValue(V, v, {}); }), nullptr);
        EXPECT_EQ(r, ok ? TAttributeReturnValue::arOk : TAttributeReturnValue::arConvertError);
        if (ok) {
            EXPECT_EQ(v, expected);
        }
        // The same text again with reConvert: now the failure has to come as an exception, and a
        // good text must still raise nothing.
        auto e = Read(text, [&](TElementContext& c) { c.AttributeValue(V, v, {reConvert}); });
        EXPECT_EQ(e == nullptr, ok);
        if (!ok) {
            EXPECT_EQ(MessageOf(e.get()), kNotConverted);
        }
    }
}

TEST_F(ReaderTest, BooleanIsExactlyZeroOneTrueFalse)
{
    // The match is case-sensitive and, unlike the integer reader, takes no leading blank.
    const std::tuple<const char*, bool, bool> cases[] = {
        {"1", true, true},    {"true", true, true}, {"0", true, false}, {"false", true, false},
        {"True", false, false}, {"yes", false, false}, {" 1", false, false}, {"", false, false},
    };
    for (const auto& [text, ok, expected] : cases) {
        SCOPED_TRACE(text);
        // Starting from the opposite of the expected value shows that the reader really wrote its
        // output.
        bool v = !expected;
        TAttributeReturnValue r{};
        Read(text, [&](TElementContext& c) { r = c.AttributeValue(V, v, {}); });
        EXPECT_EQ(r, ok ? TAttributeReturnValue::arOk : TAttributeReturnValue::arConvertError);
        if (ok) {
            EXPECT_EQ(v, expected);
        }
    }
}

TEST_F(ReaderTest, MissingAttributesAnswerOrRaiseAndLeaveOutputs)
{
    UnicodeString s = u"keep";
    int32_t i = 5;
    TAttributeReturnValue r{};
    // The options lack reNotFound, so absence is answered as arNotFound although the other two
    // failures would raise.
    EXPECT_EQ(Read(nullptr, [&](TElementContext& c) { r = c.AttributeValue(V, s, {reConvert, reUnexpected}); }), nullptr);
    EXPECT_EQ(r, TAttributeReturnValue::arNotFound);
    EXPECT_EQ(s, u"keep");
    auto e = Read(nullptr, [&](TElementContext& c) { c.AttributeValue(V, i, {reNotFound, reConvert, reUnexpected}); });
    ASSERT_TRUE(e && e->Is<EXmlStateHandler>());
    EXPECT_EQ(MessageOf(e.get()),
              "Attribuut \"V\" on element \"Probe\" of namespace \"urn:schemas-qel-quorling\" could not be found");
    // The output also survives when the reader leaves by an exception.
    EXPECT_EQ(i, 5);
    // The raw form points at the value during the event.
    std::string raw;
    // The pointer and length are turned into a std::string inside the callback, while they are
    // still good. The expected "a<b" shows that the reference &lt; is already resolved in the raw
    // form.
    Read("a&lt;b", [&](TElementContext& c) {
        const Rtl::Char* p;
        int32_t n;
        if (c.AttributeValue(V, p, n, {}) == TAttributeReturnValue::arOk) raw = U8(UnicodeStringView(p, n));
    });
    EXPECT_EQ(raw, "a<b");
    // A loader's own cause.
    e = Read("1", [&](TElementContext& c) { c.AttributeError(V, u"is too small"); });
    EXPECT_EQ(MessageOf(e.get()),
              "Attribuut \"V\" on element \"Probe\" of namespace \"urn:schemas-qel-quorling\" is too small");
}

TEST_F(ReaderTest, WordListAndFlags)
{
    // "read" stands at 0 and 2 on purpose: the word reader has to answer the first match, index 0.
    static constexpr UnicodeStringView kWords[] = {u"read", u"write", u"read", u"all"};
    // Bits pair with kWords by position. "all" at index 3 gives 3, which already contains the 2 of
    // "write", so "write all" is 2 | 3 = 3.
    static constexpr uint32_t kBits[] = {1, 2, 4, 3};
    int32_t index = -1;
    Read("read", [&](TElementContext& c) { c.AttributeValue(V, index, kWords, {reConvert}); });
    EXPECT_EQ(index, 0);
    // Words match by exact case, so "Read" is no word of the list.
    EXPECT_EQ(MessageOf(Read("Read", [&](TElementContext& c) { c.AttributeValue(V, index, kWords, {reConvert}); }).get()),
              kNotConverted);

    const std::tuple<const char*, TAttributeReturnValue, uint32_t> cases[] = {
        {"  write   all ", TAttributeReturnValue::arOk, 3},
        {"write write", TAttributeReturnValue::arOk, 2},  // OR, not a sum
        {"", TAttributeReturnValue::arOk, 0},
        {"   ", TAttributeReturnValue::arOk, 0},
        {"write&#9;all", TAttributeReturnValue::arConvertError, 0},  // only blanks separate
        {"write bogus all", TAttributeReturnValue::arConvertError, 2},
        {nullptr, TAttributeReturnValue::arNotFound, 0},
    };
    for (const auto& [text, expected, flags] : cases) {
        SCOPED_TRACE(text ? text : "(absent)");
        // The flags reader clears its output before it looks at anything, so 77 becomes 0 even
        // when the attribute is absent. Words are then added from left to right up to the first
        // unknown one: "write bogus all" keeps the 2 of "write" and never reaches "all".
        uint32_t f = 77;
        TAttributeReturnValue r{};
        Read(text, [&](TElementContext& c) { r = c.AttributeValueMappingFlagsChk(V, f, kWords, kBits, {}); });
        EXPECT_EQ(r, expected);
        EXPECT_EQ(f, flags);
    }
}

TEST_F(ReaderTest, AttributesAreReadableOnlyDuringTheStartEvent)
{
    TElementContext* kept = nullptr;
    Read("1", [&](TElementContext& c) { kept = &c; });
    ASSERT_NE(kept, nullptr);
    UnicodeString s = u"keep";
    // The attribute was present with the value "1" during the event, so arNotFound here comes from
    // the event being over. The string must stay as it was.
    EXPECT_EQ(kept->AttributeValue(V, s, {}), TAttributeReturnValue::arNotFound);
    EXPECT_EQ(s, u"keep");
}

enum class TColour : uint8_t { clRed, clGreen, clBlue };
// The names are listed in the order of the enumerators, and each begins with the prefix that the
// indexer below strips.
constexpr std::u16string_view ColourNames[] = {u"clRed", u"clGreen", u"clBlue"};
constexpr Utils::TTypeInfo ColourInfo = Utils::EnumTypeInfo(u"TColour", ColourNames);
using TColours = Rtl::TSet<TColour>;

TEST_F(ReaderTest, SetWordsJoinWhatTheSetHeld)
{
    // With "cl" taken off, the accepted words are Red, Green and Blue, in exactly that case.
    Utils::TEnumItemSetIndexer<TColours> indexer(&ColourInfo, u"cl");
    // Unlike the flags reader, this one does not clear its output, so clRed is in every expected
    // set. In "Green blue Blue" the first word is added, "blue" fails on its case, and the last
    // word is never reached.
    const std::tuple<const char*, TAttributeReturnValue, TColours> cases[] = {
        {" Green  Blue ", TAttributeReturnValue::arOk, {TColour::clRed, TColour::clGreen, TColour::clBlue}},
        {"", TAttributeReturnValue::arOk, {TColour::clRed}},
        {"Blue Blue", TAttributeReturnValue::arOk, {TColour::clRed, TColour::clBlue}},
        {"Green blue Blue", TAttributeReturnValue::arConvertError, {TColour::clRed, TColour::clGreen}},
        {"clGreen", TAttributeReturnValue::arConvertError, {TColour::clRed}},   // names without the prefix
        {nullptr, TAttributeReturnValue::arNotFound, {TColour::clRed}},
    };
    for (const auto& [text, expected, set] : cases) {
        SCOPED_TRACE(text ? text : "(absent)");
        TColours colours{TColour::clRed};   // pre-filled: the words are added to it
        TAttributeReturnValue r{};
        Read(text, [&](TElementContext& c) { r = c.AttributeValueSet(V, &colours, indexer, {}); });
        EXPECT_EQ(r, expected);
        EXPECT_EQ(colours, set);
    }
    TColours colours;
    EXPECT_EQ(MessageOf(Read("Green Teal", [&](TElementContext& c) {
                  c.AttributeValueSet(V, &colours, indexer, {reConvert});
              }).get()),
              kNotConverted);
}

}  // namespace
