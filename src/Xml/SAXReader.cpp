// The expat-backed SAX reader. Every expat callback converts its UTF-8 texts
// into reused UTF-16 buffers, calls the handler and stops the parser when the
// handler answers a failure; nothing thrown by a handler may cross expat's C
// frames, so each call is fenced.
#include "Xml/SAXReader.h"

#include <cstring>

#include <emmintrin.h>
#include <expat.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "Rtl/Strings.h"
#include "Xml/Consts.h"

namespace Xml {

using Rtl::E_FAIL;
using Rtl::S_OK;
using Rtl::UnicodeString;

namespace {

// An int because expat takes its buffer lengths as int; it is also the most that one stream read
// may deliver.
constexpr int kChunkSize = 64 * 1024;

// Expat hands out valid UTF-8 only; writes its UTF-16 form, which has at
// most as many code units as the UTF-8 has bytes, from d on and answers
// where it ended.
Char* WidenUtf8(Char* d, const char* s, size_t n) noexcept
{
    // Unsigned bytes, so that the comparisons and shifts below see 0x80 to 0xFF as positive
    // values. The caller provides room for n code units at d.
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    const auto* e = p + n;
    while (p < e) {
        // Stretches of ASCII, which names and most texts are, sixteen bytes
        // at a time, then eight.
        for (__m128i bytes; e - p >= 16 && (bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                             _mm_movemask_epi8(bytes) == 0);) {
            // Interleaving with zero bytes turns each ASCII byte into one little-endian code unit:
            // 0x41 followed by 0x00 is 0x0041. The low eight bytes fill d[0] to d[7], the high
            // eight d[8] to d[15].
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(bytes, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi8(bytes, zero));
            p += 16;
            d += 16;
        }
        uint64_t eight;
        // The mask tests the top bit of eight bytes at once, and memcpy reads them without needing
        // alignment. With a non-ASCII byte at position 12, the sixteen-byte step gives up and this
        // one still takes the first eight.
        while (e - p >= 8 && (std::memcpy(&eight, p, 8), (eight & 0x8080808080808080ull) == 0)) {
            for (int k = 0; k < 8; ++k) d[k] = static_cast<Char>(p[k]);
            p += 8;
            d += 8;
        }
        // The stretches may have used up the input, and the next line would then read past its
        // end.
        if (p == e) break;
        uint32_t c = *p++;
        if (c < 0x80) {
            *d++ = static_cast<Char>(c);
            continue;
        }
        // The lead byte tells how many bytes follow: below 0xE0 one, below 0xF0 two, otherwise
        // three.
        int more = c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        // Keeps the payload bits of the lead byte: five, four or three of them for one, two or
        // three following bytes.
        c &= 0x3F >> more;
        // Each following byte adds six bits: E2 82 AC goes from 0x2 over 0x82 to 0x20AC. The test
        // against e keeps a sequence cut short from being read past the end.
        for (; more > 0 && p < e; --more, ++p) c = (c << 6) | (*p & 0x3F);
        // Beyond the 16-bit range a surrogate pair is needed: 0x1F600 less 0x10000 is 0xF600,
        // which gives 0xD83D and 0xDE00. Four bytes become two units, so the room of one unit per
        // byte still suffices.
        if (c >= 0x10000) {
            c -= 0x10000;
            *d++ = static_cast<Char>(0xD800 + (c >> 10));
            *d++ = static_cast<Char>(0xDC00 + (c & 0x3FF));
        } else {
            *d++ = static_cast<Char>(c);
        }
    }
    return d;
}

// A reused UTF-16 buffer, ended by a NUL: unlike a string, it grows
// without filling what it is about to overwrite.
class TWideText {
public:
    // Keeps the buffer and its capacity for the next text; before the first append there is no
    // buffer to end with a NUL.
    void clear() noexcept
    {
        FSize = 0;
        if (FData) FData[0] = 0;
    }
    size_t size() const noexcept { return FSize; }
    // Before the first append this answers an empty literal, so callers get a NUL-ended text and
    // not a null pointer.
    const Char* data() const noexcept { return FData ? FData.get() : u""; }
    const Char* c_str() const noexcept { return data(); }

    void AppendUtf8(const char* s, size_t n)
    {
        // "At least" rather than "more than" leaves one unit for the NUL. It also makes the first
        // append allocate, even for an empty text, as 0 >= 0 holds.
        if (n >= FCapacity - FSize) {
            // Doubling keeps repeated appends cheap: with capacity 256, size 200 and 100 new
            // bytes, the choice between 512, 301 and 256 gives 512. Growing moves the text, so
            // pointers taken from data() earlier no longer hold.
            const size_t capacity = std::max({FCapacity * 2, FSize + n + 1, size_t{256}});
            auto grown = std::make_unique_for_overwrite<Char[]>(capacity);
            if (FSize) std::memcpy(grown.get(), FData.get(), FSize * sizeof(Char));
            FData = std::move(grown);
            FCapacity = capacity;
        }
        Char* end = WidenUtf8(FData.get() + FSize, s, n);
        *end = 0;
        // The byte count was only an upper bound for the room; the real length comes from where
        // the conversion ended.
        FSize = static_cast<size_t>(end - FData.get());
    }
    void AppendUtf8(const char* s) { AppendUtf8(s, std::strlen(s)); }

private:
    std::unique_ptr<Char[]> FData;
    size_t FSize = 0;
    size_t FCapacity = 0;
};

void AppendUtf8(UnicodeString& out, const char* s)
{
    const size_t start = out.size(), n = std::strlen(s);
    // Grows to the upper bound of one unit per byte, then cuts back to the units really written.
    out.resize(start + n);
    out.resize(static_cast<size_t>(WidenUtf8(out.data() + start, s, n) - out.data()));
}

int32_t Clamp(XML_Size v) { return v > static_cast<XML_Size>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(v); }

bool IsCp1252Name(const char* name)
{
    std::string_view n(name);
    return Rtl::SameText(n, "windows-1252") || Rtl::SameText(n, "cp1252") || Rtl::SameText(n, "x-cp1252");
}

}  // namespace

// One object serves as expat's user data, as locator and as attribute list of the current start
// tag, so handlers may use what it hands out only while their call lasts. The handlers are plain
// pointers that it does not free.
struct TSAXReader::TImpl final : ISAXLocator, ISAXAttributes {
    XML_Parser FParser = nullptr;
    ISAXContentHandler* FContent = nullptr;
    ISAXErrorHandler* FErrors = nullptr;
    // Set once a handler has failed. It blocks further content calls and lets Parse tell such a
    // stop from an error of expat's own.
    bool FStopped = false;
    // The end of an empty-element tag is located at its '<', as its start is.
    bool FLastWasStart = false;
    // True only while OnEnd reports an empty-element tag; the locator then answers the saved start
    // position.
    bool FAtStart = false;
    int32_t FStartLine = 0, FStartColumn = 0;

    TWideText FName;                     // element name, PI target, entity name
    TWideText FText;                     // character data, PI data
    TWideText FAttrText;                 // names and values of the current start tag
    // Offsets into FAttrText, not pointers, because the buffer can move while later attributes are
    // appended.
    struct TAttr { size_t QName, QNameLn, Value, ValueLn; };
    std::vector<TAttr> FAttrs;

    TImpl()
    {
        // Without an encoding given here, expat takes it from the document. This parser does no
        // namespace processing, so names arrive with their prefix.
        FParser = XML_ParserCreate(nullptr);
        if (!FParser) throw std::bad_alloc();
        XML_SetUserData(FParser, this);
        XML_SetElementHandler(FParser, &OnStart, &OnEnd);
        XML_SetCharacterDataHandler(FParser, &OnCharacters);
        XML_SetProcessingInstructionHandler(FParser, &OnPI);
        XML_SetSkippedEntityHandler(FParser, &OnSkippedEntity);
        // Any reference to an external entity is refused, never loaded.
        XML_SetExternalEntityRefHandler(FParser, &OnExternalEntity);
        XML_SetParamEntityParsing(FParser, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetUnknownEncodingHandler(FParser, &OnUnknownEncoding, nullptr);
    }
    ~TImpl() { XML_ParserFree(FParser); }

    // ISAXLocator
    HRESULT getLineNumber(int32_t& line) override
    {
        line = FAtStart ? FStartLine : Clamp(XML_GetCurrentLineNumber(FParser));
        return S_OK;
    }
    HRESULT getColumnNumber(int32_t& column) override
    {
        if (FAtStart) {
            column = FStartColumn;
            return S_OK;
        }
        XML_Size c = XML_GetCurrentColumnNumber(FParser);
        // Expat counts columns from 0 and the locator from 1. Comparing before adding keeps the
        // largest value from overflowing.
        column = c >= static_cast<XML_Size>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(c) + 1;
        return S_OK;
    }

    // ISAXAttributes
    HRESULT getLength(int32_t& length) override
    {
        length = static_cast<int32_t>(FAttrs.size());
        return S_OK;
    }
    HRESULT getQName(int32_t index, const Char*& name, int32_t& nameLn) override
    {
        // The sign is tested first, as a negative index would turn into a huge size_t.
        if (index < 0 || static_cast<size_t>(index) >= FAttrs.size()) return Rtl::E_INVALIDARG;
        // Names and values lie in FAttrText without separators: a="1" b="2" is stored as "a1b2".
        // The text therefore ends at nameLn, not at a NUL, and lasts until the next start tag.
        name = FAttrText.data() + FAttrs[index].QName;
        nameLn = static_cast<int32_t>(FAttrs[index].QNameLn);
        return S_OK;
    }
    HRESULT getValue(int32_t index, const Char*& value, int32_t& valueLn) override
    {
        if (index < 0 || static_cast<size_t>(index) >= FAttrs.size()) return Rtl::E_INVALIDARG;
        value = FAttrText.data() + FAttrs[index].Value;
        valueLn = static_cast<int32_t>(FAttrs[index].ValueLn);
        return S_OK;
    }

    void Stop() noexcept
    {
        if (!FStopped) {
            FStopped = true;
            // XML_FALSE makes the stop final, and the running XML_ParseBuffer then answers an
            // error to Parse.
            XML_StopParser(FParser, XML_FALSE);
        }
    }

    // Runs one handler call; a failure or an escaping exception stops the parse.
    template <class F>
    void Call(F&& f) noexcept
    {
        // Expat may still deliver a callback after being stopped, such as the end of an empty
        // element; the handler must not see it.
        if (FStopped) return;
        try {
            // Any answer but S_OK stops the parse, unlike the stream's results, where only
            // negative ones count as failure.
            if (f() != S_OK) Stop();
        } catch (...) {
            Stop();
        }
    }

    void Fatal(const UnicodeString& message) noexcept
    {
        if (!FErrors) return;
        try {
            // The answer is ignored and exceptions are swallowed, since the parse ends in any
            // case. The locator passed along still gives the position of the error.
            FErrors->fatalError(this, message.c_str(), E_FAIL);
        } catch (...) {
        }
    }

    static TImpl& Self(void* ud) { return *static_cast<TImpl*>(ud); }

    static void XMLCALL OnStart(void* ud, const XML_Char* name, const XML_Char** atts)
    {
        TImpl& r = Self(ud);
        if (!r.FContent) return;
        // FAtStart is false here, so both getters read expat's live position, which OnEnd may need
        // again.
        r.getLineNumber(r.FStartLine);
        r.getColumnNumber(r.FStartColumn);
        r.FLastWasStart = true;
        r.Call([&] {
            r.FName.clear();
            r.FName.AppendUtf8(name);
            r.FAttrText.clear();
            r.FAttrs.clear();
            // Expat passes names and values alternately and ends the list with a null name.
            for (const XML_Char** a = atts; a && a[0]; a += 2) {
                TAttr at;
                at.QName = r.FAttrText.size();
                r.FAttrText.AppendUtf8(a[0]);
                at.QNameLn = r.FAttrText.size() - at.QName;
                at.Value = r.FAttrText.size();
                r.FAttrText.AppendUtf8(a[1]);
                at.ValueLn = r.FAttrText.size() - at.Value;
                r.FAttrs.push_back(at);
            }
            const auto n = static_cast<int32_t>(r.FName.size());
            // With no namespace processing the URI is empty, and the same text serves as local and
            // as qualified name.
            return r.FContent->startElement(u"", 0, r.FName.c_str(), n, r.FName.c_str(), n, r);
        });
    }

    static void XMLCALL OnEnd(void* ud, const XML_Char* name)
    {
        TImpl& r = Self(ud);
        if (!r.FContent) return;
        // For <a/> expat reports the end right after the start as an event of zero bytes. For
        // <a></a> the end tag has four bytes, so its own position is used.
        r.FAtStart = r.FLastWasStart && XML_GetCurrentByteCount(r.FParser) == 0;
        r.FLastWasStart = false;
        r.Call([&] {
            r.FName.clear();
            r.FName.AppendUtf8(name);
            const auto n = static_cast<int32_t>(r.FName.size());
            return r.FContent->endElement(u"", 0, r.FName.c_str(), n, r.FName.c_str(), n);
        });
        // Call lets no exception out, so this is reached after a failing handler too, and later
        // positions are live again.
        r.FAtStart = false;
    }

    static void XMLCALL OnCharacters(void* ud, const XML_Char* s, int len)
    {
        TImpl& r = Self(ud);
        if (!r.FContent) return;
        r.FLastWasStart = false;
        r.Call([&] {
            r.FText.clear();
            // The text from expat has no NUL, so len decides. One stretch of text can arrive in
            // several calls, each overwriting FText.
            r.FText.AppendUtf8(s, static_cast<size_t>(len));
            return r.FContent->characters(r.FText.c_str(), static_cast<int32_t>(r.FText.size()));
        });
    }

    static void XMLCALL OnPI(void* ud, const XML_Char* target, const XML_Char* data)
    {
        TImpl& r = Self(ud);
        if (!r.FContent) return;
        r.FLastWasStart = false;
        r.Call([&] {
            r.FName.clear();
            r.FName.AppendUtf8(target);
            r.FText.clear();
            r.FText.AppendUtf8(data);
            return r.FContent->processingInstruction(r.FName.c_str(), static_cast<int32_t>(r.FName.size()),
                                                     r.FText.c_str(), static_cast<int32_t>(r.FText.size()));
        });
    }

    static void XMLCALL OnSkippedEntity(void* ud, const XML_Char* name, int)
    {
        TImpl& r = Self(ud);
        if (!r.FContent) return;
        r.Call([&] {
            r.FName.clear();
            r.FName.AppendUtf8(name);
            return r.FContent->skippedEntity(r.FName.c_str(), static_cast<int32_t>(r.FName.size()));
        });
    }

    static int XMLCALL OnExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                        const XML_Char*)
    {
        // This answer makes expat end the parse with an error, which Parse passes on through
        // Fatal.
        return XML_STATUS_ERROR;
    }

    // Code page 1252 is the one encoding expat does not know that script files use.
    static int XMLCALL OnUnknownEncoding(void*, const XML_Char* name, XML_Encoding* info)
    {
        // For any other unknown name the parse fails with expat's encoding error.
        if (!IsCp1252Name(name)) return XML_STATUS_ERROR;
        // Each byte stands for one whole character, so the table is enough and no convert function
        // is needed.
        for (int i = 0; i < 256; ++i) info->map[i] = Rtl::AnsiCharToChar(static_cast<Rtl::AnsiChar>(i));
        info->data = nullptr;
        info->convert = nullptr;
        info->release = nullptr;
        return XML_STATUS_OK;
    }

    HRESULT Parse(Rtl::ISequentialStream* stream) noexcept
    {
        FStopped = false;
        if (FContent) {
            // If the handler refuses the locator, Call skips startDocument, and nothing is read
            // from the stream.
            Call([&] { return FContent->putDocumentLocator(this); });
            Call([&] { return FContent->startDocument(); });
            if (FStopped) return E_FAIL;
        }
        for (;;) {
            // Reading straight into expat's own buffer saves a copy; a new one must be asked for
            // before each read.
            void* buf = XML_GetBuffer(FParser, kChunkSize);
            if (!buf) {
                Fatal(Message(XML_GetErrorCode(FParser)));
                return E_FAIL;
            }
            uint32_t n = 0;
            HRESULT hr = stream ? stream->Read(buf, kChunkSize, &n) : E_FAIL;
            // A missing stream counts as a failed read. A count above the size asked for is
            // refused too, so expat is not told of more bytes than its buffer holds.
            if (hr < 0 || n > static_cast<uint32_t>(kChunkSize)) {
                Fatal(UnicodeString(SStreamReadError));
                return E_FAIL;
            }
            // Only a read of zero bytes ends the input; short reads do not. 100000 bytes may come
            // as 65536, 34464 and 0, and the last, empty call lets expat report elements left
            // open.
            const bool last = n == 0;
            if (XML_ParseBuffer(FParser, static_cast<int>(n), last) != XML_STATUS_OK) {
                // After a handler's own failure the error handler is not called; the caller just
                // gets E_FAIL.
                if (!FStopped) Fatal(Message(XML_GetErrorCode(FParser)));
                return E_FAIL;
            }
            if (last) break;
        }
        if (FContent) {
            // Reached only when expat has accepted the whole document; a failure here still turns
            // the result into E_FAIL.
            Call([&] { return FContent->endDocument(); });
            if (FStopped) return E_FAIL;
        }
        return S_OK;
    }

    static UnicodeString Message(XML_Error code)
    {
        UnicodeString m;
        const XML_LChar* s = XML_ErrorString(code);
        // XML_ErrorString answers null for a code it does not know.
        AppendUtf8(m, s ? s : "unknown error");
        return m;
    }
};

TSAXReader::TSAXReader() : FImpl(std::make_unique<TImpl>()) {}
// Defined here, where TImpl is complete, as deleting it requires.
TSAXReader::~TSAXReader() = default;

// Only the pointer is stored, so the handler must live until the parse is over. Without a content
// handler the document is still checked, but no content events are sent.
void TSAXReader::putContentHandler(ISAXContentHandler* handler) noexcept { FImpl->FContent = handler; }
void TSAXReader::putErrorHandler(ISAXErrorHandler* handler) noexcept { FImpl->FErrors = handler; }
HRESULT TSAXReader::parse(Rtl::ISequentialStream* stream) noexcept { return FImpl->Parse(stream); }

}  // namespace Xml
