// contains, substring-before, substring-after and translate of XPath 1.0,
// with the results of libxml2's own: strings are compared byte for byte
// (their UTF-8), and translate maps characters, the first occurrence in
// the second argument counting, and stops at a byte that is not UTF-8 as
// libxml2 does.
#include "Platform/Msxml/XPathFunctions.h"

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "Platform/Msxml/XmlMemory.h"

namespace Platform::Msxml {

namespace {

struct TXmlFree {
    void operator()(xmlChar* S) const noexcept { xmlFree(S); }
};
using TXmlString = std::unique_ptr<xmlChar, TXmlFree>;

std::string_view View(const TXmlString& S) { return S ? std::string_view(reinterpret_cast<const char*>(S.get())) : std::string_view(); }

// Past the time bound the evaluation ends as at its step bound.
bool TimeUp(xmlXPathParserContextPtr Context)
{
    if (!TXmlTimeBound::Seen()) return false;
    xmlXPathErr(Context, XPATH_OP_LIMIT_EXCEEDED);
    return true;
}

// Pops the two string arguments: (text, pattern).
bool PopTwo(xmlXPathParserContextPtr ctxt, int nargs, TXmlString& Text, TXmlString& Pattern)
{
    if (nargs != 2) {
        xmlXPathErr(ctxt, XPATH_INVALID_ARITY);
        return false;
    }
    if (ctxt->valueNr < 2) {
        xmlXPathErr(ctxt, XPATH_STACK_ERROR);
        return false;
    }
    if (TimeUp(ctxt)) return false;
    Pattern.reset(xmlXPathPopString(ctxt));
    if (xmlXPathCheckError(ctxt)) return false;
    Text.reset(xmlXPathPopString(ctxt));
    return !xmlXPathCheckError(ctxt) && Text && Pattern;
}

// Where Pattern first occurs in Text; npos when nowhere. glibc's memmem
// takes time in proportion to the length of Text, whatever both hold.
size_t Find(std::string_view Text, std::string_view Pattern)
{
    const void* at = ::memmem(Text.data(), Text.size(), Pattern.data(), Pattern.size());
    return at ? static_cast<size_t>(static_cast<const char*>(at) - Text.data()) : std::string_view::npos;
}

void PushString(xmlXPathParserContextPtr ctxt, std::string_view S)
{
    xmlChar* copy = xmlStrndup(reinterpret_cast<const xmlChar*>(S.empty() ? "" : S.data()), static_cast<int>(S.size()));
    if (!copy) return xmlXPathErr(ctxt, XPATH_MEMORY_ERROR);
    valuePush(ctxt, xmlXPathWrapString(copy));
}

void Contains(xmlXPathParserContextPtr ctxt, int nargs)
{
    TXmlString text, pattern;
    if (!PopTwo(ctxt, nargs, text, pattern)) return;
    valuePush(ctxt, xmlXPathNewBoolean(Find(View(text), View(pattern)) != std::string_view::npos));
}

void SubstringBefore(xmlXPathParserContextPtr ctxt, int nargs)
{
    TXmlString text, pattern;
    if (!PopTwo(ctxt, nargs, text, pattern)) return;
    const std::string_view s = View(text);
    const size_t at = Find(s, View(pattern));
    PushString(ctxt, at == std::string_view::npos ? std::string_view() : s.substr(0, at));
}

void SubstringAfter(xmlXPathParserContextPtr ctxt, int nargs)
{
    TXmlString text, pattern;
    if (!PopTwo(ctxt, nargs, text, pattern)) return;
    const std::string_view s = View(text);
    const size_t at = Find(s, View(pattern));
    PushString(ctxt, at == std::string_view::npos ? std::string_view() : s.substr(at + View(pattern).size()));
}

// The length in bytes of the UTF-8 character at S (of Left bytes); 0 for
// a byte that starts none or a character cut short.
size_t CharSize(const char* S, size_t Left)
{
    const auto lead = static_cast<unsigned char>(*S);
    const size_t size = lead < 0x80 ? 1 : (lead & 0xe0) == 0xc0 ? 2 : (lead & 0xf0) == 0xe0 ? 3 : (lead & 0xf8) == 0xf0 ? 4 : 0;
    if (size == 0 || size > Left) return 0;
    for (size_t i = 1; i < size; ++i)
        if ((static_cast<unsigned char>(S[i]) & 0xc0) != 0x80) return 0;
    return size;
}

// The character of Size bytes at S as one number.
uint32_t CharKey(const char* S, size_t Size)
{
    uint32_t key = 0;
    for (size_t i = 0; i < Size; ++i) key = key << 8 | static_cast<unsigned char>(S[i]);
    return key;
}

void Translate(xmlXPathParserContextPtr ctxt, int nargs)
{
    if (nargs != 3) return xmlXPathErr(ctxt, XPATH_INVALID_ARITY);
    if (ctxt->valueNr < 3) return xmlXPathErr(ctxt, XPATH_STACK_ERROR);
    if (TimeUp(ctxt)) return;
    TXmlString to(xmlXPathPopString(ctxt));
    if (xmlXPathCheckError(ctxt)) return;
    TXmlString from(xmlXPathPopString(ctxt));
    if (xmlXPathCheckError(ctxt)) return;
    TXmlString text(xmlXPathPopString(ctxt));
    if (xmlXPathCheckError(ctxt) || !to || !from || !text) return;
    // A to that is not UTF-8 has no characters: every character of from
    // is then removed.
    std::string_view t = View(to);
    for (std::string_view rest = t; !rest.empty();) {
        const size_t size = CharSize(rest.data(), rest.size());
        if (size == 0) {
            t = {};
            break;
        }
        rest.remove_prefix(size);
    }
    // Each character of from to the character of to at its place (none:
    // removed); its first occurrence counts.
    std::unordered_map<uint32_t, std::string_view> map;
    for (std::string_view f = View(from); !f.empty();) {
        const size_t size = CharSize(f.data(), f.size());
        if (size == 0) break;
        const size_t toSize = t.empty() ? 0 : CharSize(t.data(), t.size());
        map.try_emplace(CharKey(f.data(), size), t.substr(0, toSize));
        f.remove_prefix(size);
        t.remove_prefix(toSize);
    }
    // Measured first, then written: the result is allocated once, against
    // the memory bound.
    const std::string_view s = View(text);
    const auto walk = [&](auto&& Put) {
        for (size_t at = 0, looked = 0; at < s.size();) {
            const size_t size = CharSize(s.data() + at, s.size() - at);
            if (size == 0) break;
            const auto found = map.find(CharKey(s.data() + at, size));
            Put(found == map.end() ? s.substr(at, size) : found->second);
            at += size;
            // A text of many megabytes may be past the bound before its end.
            if (at - looked >= (size_t{1} << 20)) {
                looked = at;
                if (TimeUp(ctxt)) return false;
            }
        }
        return true;
    };
    size_t length = 0;
    if (!walk([&](std::string_view Part) { length += Part.size(); })) return;
    TXmlString out(static_cast<xmlChar*>(xmlMallocAtomic(length + 1)));
    if (!out) return xmlXPathErr(ctxt, XPATH_MEMORY_ERROR);
    char* next = reinterpret_cast<char*>(out.get());
    if (!walk([&](std::string_view Part) { next = std::copy(Part.begin(), Part.end(), next); })) return;
    *next = 0;
    valuePush(ctxt, xmlXPathWrapString(out.release()));
}

}  // namespace

bool UseLinearStringFunctions(_xmlXPathContext& Context)
{
    const struct {
        const char* Name;
        xmlXPathFunction Function;
    } functions[] = {
        {"contains", Contains},
        {"substring-before", SubstringBefore},
        {"substring-after", SubstringAfter},
        {"translate", Translate},
    };
    for (const auto& f : functions) {
        const xmlChar* name = reinterpret_cast<const xmlChar*>(f.Name);
        xmlXPathRegisterFunc(&Context, name, nullptr);   // libxml2's own goes
        if (xmlXPathRegisterFunc(&Context, name, f.Function) != 0) return false;
    }
    return true;
}

}  // namespace Platform::Msxml
