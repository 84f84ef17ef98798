// The document: node creation, loading and saving, the second-level
// properties, and the registration of the document classes.
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>
#include <libxml/valid.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Com/ComFactory.h"
#include "Platform/Msxml/DomFiles.h"
#include "Platform/Msxml/DomTree.h"
#include "Platform/Msxml/EntityBound.h"
#include "Platform/Msxml/Msxml.h"
#include "Platform/Msxml/XmlMemory.h"
#include "Rtl/Exceptions.h"
#include "Rtl/FileOpen.h"
#include "Rtl/Strings.h"

namespace Platform::Msxml {

namespace {

// ---- parsing -------------------------------------------------------------------------------------

// Set on the thread while one of our parses runs: the entity loader refuses
// everything to it, whatever the options say.
thread_local bool InDomParse = false;
// Parse sets both flags before a run, because a SAX handler is handed only the parser context.
// DtdSeen carries the answer back: it tells Parse that the stop came from a DOCTYPE and not from a
// syntax error.
thread_local bool DtdProhibited = false;
thread_local bool DtdSeen = false;
xmlExternalEntityLoader DefaultEntityLoader = nullptr;

// The loader is one hook for the whole process, so other users of libxml2 pass through here too.
// They get the loader that was installed before; only a thread inside a TParseGuard gets null.
xmlParserInputPtr GuardedEntityLoader(const char* URL, const char* ID, xmlParserCtxtPtr Context)
{
    if (InDomParse) return nullptr;
    return DefaultEntityLoader(URL, ID, Context);
}

void InstallEntityGuard()
{
    static std::once_flag once;
    // This must run once only. A second run would read GuardedEntityLoader back as the default,
    // and the forwarding call would then recurse without end.
    std::call_once(once, [] {
        xmlInitParser();
        DefaultEntityLoader = xmlGetExternalEntityLoader();
        xmlSetExternalEntityLoader(GuardedEntityLoader);
    });
}

}  // namespace

// The flag is on or off and not a count, so a thread holds one guard at a time: the first
// destructor to run ends the refusal.
TParseGuard::TParseGuard()
{
    InstallEntityGuard();
    InDomParse = true;
}

TParseGuard::~TParseGuard()
{
    InDomParse = false;
}

namespace {

// The innermost collector of this thread. The handlers take it from here and ignore their own
// context argument, which is registered as null.
thread_local TXmlErrors* CurrentErrors = nullptr;

}  // namespace

// Collectors nest like a stack: each remembers the collector and the handlers it found, and its
// destructor puts them back. They must therefore be destroyed on the thread that made them, the
// last one first.
TXmlErrors::TXmlErrors() noexcept
    : FOuter(CurrentErrors), FGeneric(xmlGenericError), FGenericContext(xmlGenericErrorContext),
      FStructured(xmlStructuredError), FStructuredContext(xmlStructuredErrorContext)
{
    CurrentErrors = this;
    xmlSetGenericErrorFunc(nullptr, Generic);
    xmlSetStructuredErrorFunc(nullptr, Structured);
}

TXmlErrors::~TXmlErrors()
{
    xmlSetStructuredErrorFunc(FStructuredContext, FStructured);
    xmlSetGenericErrorFunc(FGenericContext, FGeneric);
    CurrentErrors = FOuter;
}

void TXmlErrors::Append(std::string_view Message)
{
    // The text stops growing at 4096 bytes, so a document with thousands of errors cannot fill
    // memory. With 4000 bytes held, a message of 200 adds its first 96.
    if (FText.size() < 4096) FText.append(Message.substr(0, 4096 - FText.size()));
}

void TXmlErrors::Generic(void*, const char* Message, ...)
{
    if (!CurrentErrors) return;
    char buffer[1024];
    va_list args;
    va_start(args, Message);
    const int n = std::vsnprintf(buffer, sizeof buffer, Message, args);
    va_end(args);
    // vsnprintf returns the length the whole message would have had, not what it stored. For a
    // message of 1500 bytes the buffer holds 1023 and the terminator, so the view is cut to 1023.
    // A negative result means a formatting error and adds nothing.
    if (n > 0) CurrentErrors->Append(std::string_view(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1)));
}

// Every message goes into the collected text, warnings included, but only the first of level
// XML_ERR_ERROR or above is kept apart with its position. Parse reports that one. The line ends
// libxml2 puts on its messages are trimmed from it.
void TXmlErrors::Structured(void*, xmlErrorPtr Error)
{
    TXmlErrors* errors = CurrentErrors;
    if (!errors || !Error || !Error->message) return;
    std::string_view message(Error->message);
    errors->Append(message);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.remove_suffix(1);
    if (Error->level >= XML_ERR_ERROR && errors->FFirst.empty() && !message.empty()) {
        errors->FFirst = message;
        errors->FLine = Error->line;
        errors->FColumn = Error->int2;
    }
}

namespace {

// A DOCTYPE when DTDs are prohibited stops the parse.
void InternalSubset(void* Context, const xmlChar* Name, const xmlChar* ExternalID, const xmlChar* SystemID)
{
    if (DtdProhibited) {
        // Set before the stop, since a stopped parser alone does not tell Parse the reason.
        DtdSeen = true;
        xmlStopParser(static_cast<xmlParserCtxtPtr>(Context));
        return;
    }
    xmlSAX2InternalSubset(Context, Name, ExternalID, SystemID);
}

// The notations of the internal subset in the order it declares them, each
// with the child of the document type that was the last then.
thread_local std::vector<std::pair<std::string, xmlNodePtr>> NotationOrder;

// libxml2's handler returns nothing, so the size of the notation table before and after the call
// shows whether the declaration counted. Notations live in that table and not among the children
// of the document type. The last child at this moment is therefore noted as the place, null when
// nothing precedes it, and AddNotationNodes gets the list after the parse.
void NotationDecl(void* Context, const xmlChar* Name, const xmlChar* PublicID, const xmlChar* SystemID)
{
    auto* context = static_cast<xmlParserCtxtPtr>(Context);
    xmlDtdPtr dtd = context->myDoc ? context->myDoc->intSubset : nullptr;
    // Without a document type the count is 0 both times, so dtd->last below is reached only with a
    // dtd that exists.
    const auto declared = [&] { return dtd && dtd->notations ? xmlHashSize(static_cast<xmlHashTablePtr>(dtd->notations)) : 0; };
    const int before = declared();
    xmlSAX2NotationDecl(Context, Name, PublicID, SystemID);
    // A second declaration of a name declares nothing.
    if (context->inSubset == 1 && declared() > before)
        NotationOrder.emplace_back(reinterpret_cast<const char*>(Name), dtd->last);
}

// Success is a Doc with Code 0. Parse gives a failure without a code of its own ParseFailure, so a
// null Doc comes with a non-zero Code. The outcome owns Doc until Swap takes it over.
struct TParseOutcome {
    xmlDocPtr Doc = nullptr;
    Rtl::HRESULT Code = 0;
    UnicodeString Reason;
    int32_t Line = 0, Column = 0;
};

struct TDocFree {
    void operator()(xmlDocPtr Doc) const noexcept { FreeTree(Doc); }
};
using TDocHolder = std::unique_ptr<xmlDoc, TDocFree>;

// What a document that is not well formed answers.
constexpr Rtl::HRESULT ParseFailure = static_cast<Rtl::HRESULT>(0xC00CE500u);

// libxml2 learns from ReadStream only that a read failed. Failure keeps the stream's own code, so
// that Parse can report it in place of a syntax error.
struct TStreamSource {
    Rtl::ISequentialStream* Stream;
    const TXmlMemoryBound& Bound;
    Rtl::HRESULT Failure = Rtl::S_OK;   // of a Read that failed
};

// Fills Buffer, short only at the end of the stream: libxml2 takes a short
// read at the start for all there is, and a stream may hand over a few
// bytes at a time. A stream that brought more than its memory bound allows
// is read no further.
int ReadStream(void* Context, char* Buffer, int Length)
{
    auto* source = static_cast<TStreamSource*>(Context);
    if (source->Bound.Reached()) return -1;
    uint32_t filled = 0;
    while (filled < static_cast<uint32_t>(Length)) {
        uint32_t read = 0;
        const Rtl::HRESULT hr = source->Stream->Read(Buffer + filled, static_cast<uint32_t>(Length) - filled, &read);
        if (Com::Failed(hr)) {
            source->Failure = hr;
            return -1;
        }
        if (read == 0) break;
        // The count is the stream's word, so it is held to what was asked for, and filled cannot
        // pass Length. With Length 4000 and a stream that gives 1500 bytes at a time, the reads
        // ask for 4000, 2500 and 1000.
        filled += std::min(read, static_cast<uint32_t>(Length) - filled);
    }
    return static_cast<int>(filled);
}

// The stream belongs to the caller of load, so there is nothing to close.
int CloseStream(void*) { return 0; }

// An element over the bounds of its attributes or of the namespaces in
// scope stops the parse before anything is built for it: the parser
// compares each of them with all before it.
thread_local UnicodeString TableBoundReason;
// These mean something only while TableBoundReason is not empty: Parse clears the reason before a
// run and leaves the position as it was.
thread_local int32_t TableBoundLine = 0, TableBoundColumn = 0;

UnicodeString AttributesReason() { return u"An element has more than " + Rtl::UIntToStr(XmlBounds().ElementAttributes) + u" attributes."; }
UnicodeString NamespacesReason()
{
    return u"More than " + Rtl::UIntToStr(XmlBounds().NamespacesInScope) + u" namespace declarations are in scope.";
}

}  // namespace

// Returns an empty string when the element is within its bounds; a count equal to a bound still
// passes. libxml2 stores a prefix and a URI for each declaration, so nsNr is halved: 6 entries are
// 3 declarations.
UnicodeString ElementBoundReason(const xmlParserCtxt& Context, int Attributes)
{
    const TXmlBounds& bounds = XmlBounds();
    if (static_cast<uint32_t>(Attributes) > bounds.ElementAttributes) return AttributesReason();
    if (static_cast<uint32_t>(Context.nsNr / 2) > bounds.NamespacesInScope) return NamespacesReason();
    return {};
}

// Covers the element that StartElementNs never sees: when the parser's own tables are refused
// their growth, the parse ends before the handler is called. The wording is the same as for an
// element the handler turns away.
UnicodeString TableRefusalReason(const TXmlParserTableBound& Tables)
{
    if (Tables.AttributesRefused()) return AttributesReason();
    if (Tables.NamespacesRefused()) return NamespacesReason();
    return {};
}

// Serves as the callback of the memory bound. It sets two fields and neither allocates nor frees,
// whereas xmlStopParser also drops the parser's input. The parser finds itself at its end at the
// next check.
void StopParse(void* Context)
{
    auto* context = static_cast<xmlParserCtxtPtr>(Context);
    context->instate = XML_PARSER_EOF;
    context->disableSAX = 1;
}

namespace {

// The entity bound of the load running on this thread, and where it stopped it.
thread_local TEntityBound* LoadEntities = nullptr;
thread_local int32_t EntityBoundLine = 0, EntityBoundColumn = 0;

// Stops the load Context belongs to (the document's or an entity's) at the
// entity bound.
void StopAtEntityBound(xmlParserCtxtPtr Context)
{
    xmlParserCtxtPtr document = LoadEntities->Document();
    // The position is asked of the document's parser, so the user is sent to the place in the
    // document and not to a line inside an entity's text. Only the first stop is recorded.
    if (!EntityBoundLine) {
        EntityBoundLine = xmlSAX2GetLineNumber(document);
        EntityBoundColumn = xmlSAX2GetColumnNumber(document);
    }
    // An entity's content may run in a parser context of its own. Stopping just one of the two
    // would let the other go on expanding.
    if (Context != document) xmlStopParser(Context);
    xmlStopParser(document);
}

// Every reference libxml2 meets, whether it expands it or not, is charged
// here before anything is done with it.
xmlEntityPtr Charged(void* Context, xmlEntityPtr Entity)
{
    auto* context = static_cast<xmlParserCtxtPtr>(Context);
    // Outside a load there is no bound, and the entity passes uncharged. A null Entity, from a
    // name that is not declared, is handed to Reference as well. Once the bound refuses, null goes
    // back to libxml2, which then has nothing to expand.
    if (!LoadEntities || LoadEntities->Reference(context, Entity)) return Entity;
    StopAtEntityBound(context);
    return nullptr;
}

// The lookup comes first because the charge needs the entity itself. Parameter entities take the
// same route below, so both kinds draw on the same bound.
xmlEntityPtr GetEntity(void* Context, const xmlChar* Name)
{
    return Charged(Context, xmlSAX2GetEntity(Context, Name));
}

xmlEntityPtr GetParameterEntity(void* Context, const xmlChar* Name)
{
    return Charged(Context, xmlSAX2GetParameterEntity(Context, Name));
}

// The checks run from cheap to costly, and before any node exists: the element's counts, then its
// charge against the entity bound, and only then the repair of namespace names. A refused element
// returns without reaching libxml2's handler, so the tree does not grow after the stop.
void StartElementNs(void* Context, const xmlChar* LocalName, const xmlChar* Prefix, const xmlChar* URI, int Namespaces,
                    const xmlChar** NamespaceList, int Attributes, int Defaulted, const xmlChar** AttributeList)
{
    auto* context = static_cast<xmlParserCtxtPtr>(Context);
    if (UnicodeString reason = ElementBoundReason(*context, Attributes); !reason.empty()) {
        // The first refusal keeps its reason and position, so a later call cannot overwrite them.
        if (TableBoundReason.empty()) {
            TableBoundReason = std::move(reason);
            TableBoundLine = xmlSAX2GetLineNumber(Context);
            TableBoundColumn = xmlSAX2GetColumnNumber(Context);
        }
        xmlStopParser(context);
        return;
    }
    if (LoadEntities && !LoadEntities->StartTag(Namespaces, NamespaceList, Attributes, Defaulted, AttributeList)) {
        StopAtEntityBound(context);
        return;
    }
    // Where it keeps references, libxml2 hands on an "&" of a declaration's
    // value as "&#38;", which names no namespace the document declares.
    std::vector<std::string> decoded;
    // libxml2 lends its own arrays to the handler, so the changed pointers go into copies. Strings
    // that need no change are still pointed to where they are.
    std::vector<const xmlChar*> namespaces, attributes;
    const auto decode = [&](const xmlChar*& Uri) {
        if (!Uri || !xmlStrstr(Uri, BAD_CAST "&#38;")) return;
        std::string text = reinterpret_cast<const char*>(Uri);
        // The search goes on behind the "&" just written, so one level is undone and no more:
        // "&#38;#38;" becomes "&#38;" and stays so.
        for (size_t at = 0; (at = text.find("&#38;", at)) != std::string::npos; ++at) text.replace(at, 5, "&");
        Uri = BAD_CAST decoded.emplace_back(std::move(text)).c_str();
    };
    // Only an element that itself declares such a name takes this path; for the others the cost is
    // one scan of their declarations.
    if (std::any_of(NamespaceList, NamespaceList + 2 * Namespaces,
                    [](const xmlChar* Text) { return Text && xmlStrstr(Text, BAD_CAST "&#38;"); })) {
        // Pointers into the strings are handed out, and a short string keeps its text inside the
        // object, which moves if the vector grows. The room is one for each declaration, one for
        // each attribute and one for URI: two declarations and three attributes make six.
        decoded.reserve(static_cast<size_t>(Namespaces + Attributes) + 1);   // no string moves once taken
        namespaces.assign(NamespaceList, NamespaceList + 2 * Namespaces);
        attributes.assign(AttributeList, AttributeList + 5 * Attributes);
        // A declaration takes two places, prefix and URI. An attribute takes five: local name,
        // prefix, URI, and the start and end of its value. The URI of the second attribute is thus
        // at index 7.
        for (int i = 0; i < Namespaces; ++i) decode(namespaces[2 * static_cast<size_t>(i) + 1]);
        for (int i = 0; i < Attributes; ++i) decode(attributes[5 * static_cast<size_t>(i) + 2]);
        decode(URI);
        NamespaceList = namespaces.data();
        AttributeList = attributes.data();
    }
    xmlSAX2StartElementNs(Context, LocalName, Prefix, URI, Namespaces, NamespaceList, Attributes, Defaulted, AttributeList);
}

// Whether white space is kept within Element: its own xml:space says so,
// or, without one, Inherited (what the nearest enclosing one says).
bool SpacePreserved(xmlNodePtr Element, bool Inherited)
{
    for (xmlAttrPtr a = Element->properties; a; a = a->next)
        if (a->ns && xmlStrEqual(a->ns->href, XML_XML_NAMESPACE) && xmlStrEqual(a->name, BAD_CAST "space")) {
            xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
            const bool preserve = xmlStrEqual(value, BAD_CAST "preserve");
            xmlFree(value);
            // The element's own attribute settles it: "preserve" keeps the space, and another
            // value, "default" included, ends what an outer element asked for.
            return preserve;
        }
    return Inherited;
}

// Whether Element is an xsl:text, whose white space a style sheet keeps.
bool IsXslText(xmlNodePtr Element)
{
    // The parent of a top-level node is the document, whose struct has other fields than a node,
    // so the type is checked before ns is read.
    return Element && Element->type == XML_ELEMENT_NODE && Element->ns &&
           xmlStrEqual(Element->name, BAD_CAST "text") &&
           xmlStrEqual(Element->ns->href, BAD_CAST "http://www.w3.org/1999/XSL/Transform");
}

// Drops the text nodes of white space only, except under xml:space="preserve"
// and in an xsl:text, where XSLT keeps them: a style sheet loaded so works
// as it was written. The walk carries the xml:space state down, one entry
// per open element.
void StripWhiteSpace(xmlDocPtr Doc)
{
    // Nodes are gathered first and freed after the walk, which still needs their next and parent
    // links.
    std::vector<xmlNodePtr> blanks;
    // The first entry stands for the document and is not popped. In <a xml:space="preserve"> with
    // a <b xml:space="default"> inside, the stack reads false, true, false within b, so a blank
    // text in b goes and one directly in a stays.
    std::vector<bool> preserved{false};
    xmlNodePtr root = reinterpret_cast<xmlNodePtr>(Doc);
    for (xmlNodePtr n = root->children; n;) {
        // A CDATA section of spaces has another node type and is kept.
        if (n->type == XML_TEXT_NODE && !preserved.back() && xmlIsBlankNode(n) && !IsXslText(n->parent))
            blanks.push_back(n);
        // Only elements with children are entered, and those alone push an entry. The document
        // type and entity references are passed over, so their content is left alone.
        if (n->type == XML_ELEMENT_NODE && n->children) {
            preserved.push_back(SpacePreserved(n, preserved.back()));
            n = n->children;
            continue;
        }
        // Climbs until a node has a next sibling, popping one entry for each element left. An
        // entry missed here would apply an inner xml:space to the siblings that follow.
        while (n != root && !n->next) {
            n = n->parent;
            if (n != root) preserved.pop_back();
        }
        n = n == root ? nullptr : n->next;
    }
    for (xmlNodePtr n : blanks) {
        xmlUnlinkNode(n);
        xmlFreeNode(n);
    }
}

// An input of the whole of Bytes as xmlCtxtReadMemory makes one, but
// Bytes go once the parser holds its own copy, so the input is not held
// twice while the tree grows. Nil when the heap is exhausted.
xmlParserInputPtr MemoryInput(xmlParserCtxtPtr Context, std::string& Bytes, const char* Url)
{
    // The cast to int holds because Parse has already refused anything above INT_MAX.
    xmlParserInputBufferPtr buffer =
        xmlParserInputBufferCreateMem(Bytes.data(), static_cast<int>(Bytes.size()), XML_CHAR_ENCODING_NONE);
    if (!buffer) return nullptr;
    // Swapping with an empty string gives the memory back; clear() would keep the capacity.
    std::string().swap(Bytes);
    xmlParserInputPtr input = xmlNewIOInputStream(Context, buffer, XML_CHAR_ENCODING_NONE);
    if (!input) {
        // The input takes over the buffer only when it is made, so on failure the buffer is still
        // ours to free.
        xmlFreeParserInputBuffer(buffer);
        return nullptr;
    }
    // Freed together with the input, hence a copy and not the caller's pointer.
    if (Url) input->filename = reinterpret_cast<char*>(xmlStrdup(BAD_CAST Url));
    return input;
}

// The tree of Input as xmlCtxtReadMemory reads it; nil when not well formed.
// Characters: Input is the UTF-8 of a string, and the encoding its
// declaration names, known or not, is no decoding to do.
xmlDocPtr ReadInput(xmlParserCtxtPtr Context, xmlParserInputPtr Input, int Options, bool Characters)
{
    // From here the context owns Input and frees it with itself.
    inputPush(Context, Input);
    if (Characters) {
        Options |= XML_PARSE_IGNORE_ENC;
        // The switch acts on the current input, so it must follow the push. A string that begins
        // with encoding="ISO-8859-1" is then still read as the UTF-8 it was converted to.
        xmlSwitchEncoding(Context, XML_CHAR_ENCODING_UTF8);
    }
    xmlCtxtUseOptions(Context, Options);
    xmlParseDocument(Context);
    // Taken out of the context, so that freeing the context later cannot affect the tree.
    xmlDocPtr doc = std::exchange(Context->myDoc, nullptr);
    if (!Context->wellFormed) {
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    return doc;
}

// What a parse is given: bytes (of a file or a stream), decoded as their
// declaration says, or characters (the UTF-8 of a string), never decoded again.
enum class TSource : uint8_t { Bytes, Characters };

// Parses Bytes (taken: emptied), or Stream when given, into a new tree.
// Whatever the source, the tree is bounded in memory: the parse stops soon
// after the bound. Raises std::bad_alloc when the heap could not give
// libxml2 what it asked for.
TParseOutcome Parse(std::string&& Bytes, Rtl::ISequentialStream* Stream, const std::string& Url, bool ProhibitDTD,
                    bool PreserveWhiteSpace, TSource Source = TSource::Bytes)
{
    InstallEntityGuard();
    TParseOutcome outcome;
    // libxml2 counts the bytes of a memory input in an int. Too large a document is an ordinary
    // outcome with a code, not an exception, so load and loadXML answer false for it.
    if (!Stream && Bytes.size() > static_cast<size_t>(INT_MAX)) {
        outcome.Code = Rtl::E_OUTOFMEMORY;
        outcome.Reason = u"The document is too large.";
        return outcome;
    }
    // Made before the context, so it hears of errors from the first call on and outlives the
    // context's release.
    TXmlErrors errors;
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context) throw std::bad_alloc();
    // Frees the context on every way out, throws included. The memory bound, which holds the
    // context for StopParse, is declared later and so is gone before it.
    struct TFreeContext {
        xmlParserCtxtPtr Context;
        ~TFreeContext() { xmlFreeParserCtxt(Context); }
    } freeContext{context};
    // The replacements check or record something and then hand on to libxml2's own handler, so the
    // tree is built in the usual way.
    context->sax->internalSubset = InternalSubset;
    context->sax->startElementNs = StartElementNs;
    context->sax->notationDecl = NotationDecl;
    context->sax->getEntity = GetEntity;
    context->sax->getParameterEntity = GetParameterEntity;
    TEntityBound entities(context);
    // Makes the bound visible to the SAX handlers of this thread. The earlier pointer returns even
    // when Parse throws, so LoadEntities does not go on pointing at a dead local.
    struct TEntitiesInForce {
        TEntityBound* Outer;
        explicit TEntitiesInForce(TEntityBound& Bound) : Outer(std::exchange(LoadEntities, &Bound))
        {
            EntityBoundLine = EntityBoundColumn = 0;
        }
        ~TEntitiesInForce() { LoadEntities = Outer; }
    } entitiesInForce(entities);
    // An earlier parse on this thread may have thrown before its own cleanup, and the pointers in
    // this list belong to its tree.
    NotationOrder.clear();
    DtdProhibited = ProhibitDTD;
    DtdSeen = false;
    TableBoundReason.clear();
    // XML_PARSE_NOENT is left out, so entity references stay in the tree as nodes, and
    // XML_PARSE_DTDLOAD too, so no external subset is asked for. NODICT gives names memory of
    // their own instead of entries in the parser's dictionary. NONET forbids network access.
    constexpr int options = XML_PARSE_NONET | XML_PARSE_NODICT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    const char* url = Url.empty() ? nullptr : Url.c_str();
    // Taken before the input is made, so that the comparison after the parse covers all of
    // libxml2's work.
    const uint64_t failures = XmlAllocationFailures();
    // The tree counts against the bound, not the copy of a whole input.
    xmlParserInputPtr input = Stream ? nullptr : MemoryInput(context, Bytes, url);
    if (!Stream && !input) throw std::bad_alloc();
    const TXmlBounds& bounds = XmlBounds();
    TXmlMemoryBound bound(bounds.LoadBytes, false);
    bound.OnReached(StopParse, context);
    TStreamSource source{Stream, bound};
    TDocHolder doc;
    UnicodeString refusal;
    {
        // Room for four times the entries the bounds allow, whatever the
        // parser's growth: only an element over them meets the refusal.
        TXmlParserTableBound tables(*context, size_t{20} * bounds.ElementAttributes, size_t{8} * bounds.NamespacesInScope);
        // Its scope is the parse alone; the work on the finished tree below runs without it.
        TParseGuard guard;
        // The two sources differ only in how the input is fed. Stream data arrives through
        // ReadStream as the parser asks for it, while the bytes are already in the parser's own
        // buffer. Both leave doc null when the text is not well formed.
        doc.reset(Stream ? xmlCtxtReadIO(context, ReadStream, CloseStream, &source, url, nullptr, options)
                         : ReadInput(context, input, options, Source == TSource::Characters));
        // Read while the table bound is still in force. An attribute takes five entries and a
        // declaration two, so the factors 20 and 8 above are room for four times as many of each.
        refusal = TableRefusalReason(tables);
    }
    // Out of memory, the tree is no use to anyone: the run hears of it.
    if (XmlAllocationFailures() != failures) throw std::bad_alloc();
    // The order of the cases matters. Our own stops leave the parser disabled as well, which the
    // last case would report as a document that is not well formed. The specific causes are
    // therefore asked first, with the memory bound ahead of a failed read.
    if (bound.Reached()) {
        doc.reset();
        outcome.Code = Rtl::E_OUTOFMEMORY;
        outcome.Reason = u"The document needs more than " + Rtl::SizeText(bound.Bytes()) + u" of memory.";
    } else if (Com::Failed(source.Failure)) {
        // libxml2 takes a failed read for the end: what came before is no document.
        doc.reset();
        outcome.Code = source.Failure;
        outcome.Reason = Com::SysErrorMessage(source.Failure);
        if (outcome.Reason.empty()) outcome.Reason = u"The stream could not be read.";
    } else if (DtdSeen) {
        // Code stays 0 in this case and the ones after it, and becomes ParseFailure below. Only
        // the memory bound and a failed stream bring a code of their own.
        doc.reset();
        outcome.Reason = u"DTD is prohibited.";
    } else if (!entities.Reason().empty()) {
        doc.reset();
        outcome.Reason = entities.Reason();
        outcome.Line = EntityBoundLine;
        outcome.Column = EntityBoundColumn;
    } else if (!TableBoundReason.empty()) {
        doc.reset();
        outcome.Reason = TableBoundReason;
        outcome.Line = TableBoundLine;
        outcome.Column = TableBoundColumn;
    } else if (!refusal.empty()) {
        doc.reset();
        outcome.Reason = std::move(refusal);
        // The handler did not run for this element, so the position is where the parser now
        // stands.
        outcome.Line = xmlSAX2GetLineNumber(context);
        outcome.Column = xmlSAX2GetColumnNumber(context);
    } else if (!doc || !context->wellFormed || context->disableSAX) {
        // A parse libxml2 stopped (a limit of its own) may still leave a tree.
        doc.reset();
        // The first error tells why; the later ones follow from it.
        std::string reason = errors.First();
        // Some failures may not have passed through the collector; the context keeps its last
        // error, and that is used then.
        if (reason.empty() && context->lastError.message) reason = context->lastError.message;
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
        outcome.Reason = reason.empty() ? UnicodeString(u"The document is not well formed.") : FromXml(BAD_CAST reason.c_str());
        // Line and column are taken from the same error as the reason, so the position fits the
        // text.
        outcome.Line = errors.First().empty() ? context->lastError.line : errors.Line();
        outcome.Column = errors.First().empty() ? context->lastError.int2 : errors.Column();
    }
    if (!doc && !outcome.Code) outcome.Code = ParseFailure;
    if (doc && !PreserveWhiteSpace) StripWhiteSpace(doc.get());
    // The recorded places are children of the document type. StripWhiteSpace frees only text nodes
    // it reaches through elements, so these pointers still hold after it.
    if (doc && doc->intSubset) AddNotationNodes(doc->intSubset, NotationOrder);
    // The list must not outlast the call, since its pointers die with the tree.
    NotationOrder.clear();
    outcome.Doc = doc.release();
    return outcome;
}

// The caller owns the tree. A failed allocation raises, so the result is never null.
xmlDocPtr NewTree()
{
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    if (!doc) DomError(Rtl::E_OUTOFMEMORY, u"Out of memory");
    return doc;
}

// Our output is UTF-8, so attribute values need no character references.
xmlDocPtr Utf8Tree(xmlDocPtr Doc)
{
    // The document owns this string, so the old one is freed before its pointer is replaced. Doc
    // itself is returned, which lets the call stand inside an expression.
    if (Doc->encoding) xmlFree(const_cast<xmlChar*>(Doc->encoding));
    Doc->encoding = xmlStrdup(BAD_CAST "UTF-8");
    return Doc;
}

// ---- parse errors ----------------------------------------------------------------------------

class TDOMParseError : public Rtl::TInterfacedObject, public IXMLDOMParseError {
    RTL_CLASS(TDOMParseError, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IXMLDOMParseError, Com::IDispatch)
public:
    // Copies the code, texts and position but not the tree, so the object stays as it is when the
    // document loads something else. An outcome with nothing set gives code 0 and an empty reason,
    // which stands for no error.
    TDOMParseError(const TParseOutcome& Outcome, UnicodeString Url)
        : FCode(Outcome.Code), FReason(Outcome.Reason), FUrl(std::move(Url)), FLine(Outcome.Line), FColumn(Outcome.Column)
    {
    }
    int32_t Get_errorCode() override { return FCode; }
    UnicodeString Get_url() override { return FUrl; }
    UnicodeString Get_reason() override { return FReason; }
    // Parse keeps neither the offending text nor a file offset, so this is empty and Get_filepos
    // is 0.
    UnicodeString Get_srcText() override { return {}; }
    int32_t Get_line() override { return FLine; }
    int32_t Get_linepos() override { return FColumn; }
    int32_t Get_filepos() override { return 0; }

private:
    int32_t FCode;
    UnicodeString FReason, FUrl;
    int32_t FLine, FColumn;
};

// ---- second-level properties ---------------------------------------------------------------------

struct TPropertyRow {
    Rtl::UnicodeStringView Name;
    // A function and not a value, so the table can be constexpr and each new document gets a value
    // of its own.
    OleVariant (*Default)();
};

// A row's place is its index in a document's FProperties, and three of the places are fixed by
// constants below. A row added or moved above them means changing those constants too.
constexpr std::array<TPropertyRow, 16> PropertyRows{{
    {u"AllowDocumentFunction", [] { return OleVariant(false); }},
    {u"AllowXsltScript", [] { return OleVariant(false); }},
    {u"ForcedResync", [] { return OleVariant(true); }},
    {u"MaxElementDepth", [] { return OleVariant(int32_t{256}); }},
    {u"MaxXMLSize", [] { return OleVariant(int32_t{0}); }},
    {u"MultipleErrorMessages", [] { return OleVariant(false); }},
    {u"NewParser", [] { return OleVariant(false); }},
    {u"NormalizeAttributeValues", [] { return OleVariant(false); }},
    {u"PopulateElementDefaultValues", [] { return OleVariant(false); }},
    {u"ProhibitDTD", [] { return OleVariant(true); }},
    {u"ResolveExternals", [] { return OleVariant(false); }},
    {u"SelectionLanguage", [] { return OleVariant(UnicodeString(u"XPath")); }},
    {u"SelectionNamespaces", [] { return OleVariant(UnicodeString()); }},
    {u"ServerHTTPRequest", [] { return OleVariant(false); }},
    {u"UseInlineSchema", [] { return OleVariant(false); }},
    {u"ValidateOnParse", [] { return OleVariant(false); }},
}};

size_t PropertyIndex(const UnicodeString& Name)
{
    // Names are compared exactly, so "prohibitdtd" is not found and raises.
    for (size_t i = 0; i < PropertyRows.size(); ++i)
        if (PropertyRows[i].Name == Name) return i;
    DomError(Rtl::E_INVALIDARG, u"Property name is invalid.");
}

// Counted from zero in PropertyRows: nine rows stand before ProhibitDTD.
constexpr size_t ProhibitDTDIndex = 9;
constexpr size_t SelectionLanguageIndex = 11;
constexpr size_t SelectionNamespacesIndex = 12;

// A "file://" URL as a path; false for any other scheme. Text without a
// scheme (a drive letter is none) is a path as it stands.
bool SourcePath(const UnicodeString& Source, UnicodeString& Path)
{
    const size_t colon = Source.find(u':');
    // A scheme has at least two letters here, so "C:\a.xml", with its colon at index 1, is a path.
    if (colon == UnicodeString::npos || colon < 2) {
        Path = Source;
        return true;
    }
    // A character no scheme may contain means that the colon belongs to a file name: "my notes:
    // a.xml" has a space before it and is a path. Characters above ASCII are mapped to 0, which is
    // not alphanumeric, since isalnum must not be given them.
    for (size_t i = 0; i < colon; ++i)
        if (!(std::isalnum(Source[i] < 128 ? static_cast<int>(Source[i]) : 0) || Source[i] == u'+' || Source[i] == u'-' ||
              Source[i] == u'.'))
            return Path = Source, true;
    if (!Rtl::SameText(Source.substr(0, colon), u"file") || Source.compare(colon, 3, u"://") != 0) return false;
    UnicodeString rest = Source.substr(colon + 3);
    if (!rest.empty() && rest[0] != u'/') {   // file://host/path: only the local host
        const size_t slash = rest.find(u'/');
        const UnicodeString host = rest.substr(0, slash);
        if (!Rtl::SameText(host, u"localhost") && !Com::IsLocalMachineName(host)) return false;
        rest = slash == UnicodeString::npos ? UnicodeString() : rest.substr(slash);
    }
    std::string bytes = ToXml(rest), decoded;
    // Decoding works on UTF-8 bytes, because one character may be several escapes: "%C3%A9" gives
    // two bytes that make a single letter. A "%" without two hex digits behind it is kept as it
    // is, so "100%.xml" survives.
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size() && std::isxdigit(static_cast<unsigned char>(bytes[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(bytes[i + 2]))) {
            decoded += static_cast<char>(std::stoi(bytes.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += bytes[i];
        }
    }
    Path = FromXml(BAD_CAST decoded.c_str());
    return true;
}

}  // namespace

// ---- the document ------------------------------------------------------------------------------

class TDOMDocument : public TDOMNode, public IXMLDOMDocument3, public Rtl::IPersist {
    RTL_CLASS(TDOMDocument, TDOMNode)
    RTL_INTERFACES(TDOMNode, IXMLDOMDocument3, IXMLDOMDocument2, IXMLDOMDocument, Rtl::IPersist)
public:
    // Over Data's tree, whose document node it becomes.
    explicit TDOMDocument(const PDocData& Data, const TGUID& ClassID = CLASS_DOMDocument60)
        : TDOMNode(reinterpret_cast<xmlNodePtr>(Data->Doc), Data), FClassID(ClassID)
    {
        for (size_t i = 0; i < PropertyRows.size(); ++i) FProperties[i] = PropertyRows[i].Default();
        // Replaces the empty default with what the tree already carries. The value lives in the
        // shared data too, so that the nodes of the tree can reach it.
        FProperties[SelectionNamespacesIndex] = OleVariant(Data->SelectionNamespaces);
        // A pointer back without a reference count. It is stored as TDOMNode* because DocumentOf
        // casts it back to that type; with several bases, another pointer type could hold a
        // different address.
        Data->Doc->_private = static_cast<TDOMNode*>(this);
    }

    IPtr<IXMLDOMDocumentType> Get_doctype() override
    {
        TTreeLock lock(*this);
        return WrapAs<IXMLDOMDocumentType>(reinterpret_cast<xmlNodePtr>(xmlGetIntSubset(lock.Data()->Doc)), lock.Data());
    }
    IPtr<IXMLDOMElement> Get_documentElement() override
    {
        TTreeLock lock(*this);
        return WrapAs<IXMLDOMElement>(xmlDocGetRootElement(lock.Data()->Doc), lock.Data());
    }
    void Set_documentElement(IXMLDOMElement* element) override
    {
        IPtr<IXMLDOMNode> node = Rtl::Supports<IXMLDOMNode>(element);
        // An existing root is exchanged in its place among the top-level comments and
        // instructions; appending would put the new one after them.
        IPtr<IXMLDOMElement> old = Get_documentElement();
        if (old)
            replaceChild(node.get(), IPtr<IXMLDOMNode>(old).get());
        else
            appendChild(node.get());
    }
    IPtr<IXMLDOMElement> createElement(const UnicodeString& tagName) override
    {
        return Create(NODE_ELEMENT, tagName, {}).Query<IXMLDOMElement>();
    }
    IPtr<IXMLDOMDocumentFragment> createDocumentFragment() override
    {
        return Create(NODE_DOCUMENT_FRAGMENT, {}, {}).Query<IXMLDOMDocumentFragment>();
    }
    IPtr<IXMLDOMText> createTextNode(const UnicodeString& data) override
    {
        return WithText(Create(NODE_TEXT, {}, {}), data).Query<IXMLDOMText>();
    }
    IPtr<IXMLDOMComment> createComment(const UnicodeString& data) override
    {
        return WithText(Create(NODE_COMMENT, {}, {}), data).Query<IXMLDOMComment>();
    }
    IPtr<IXMLDOMCDATASection> createCDATASection(const UnicodeString& data) override
    {
        return WithText(Create(NODE_CDATA_SECTION, {}, {}), data).Query<IXMLDOMCDATASection>();
    }
    IPtr<IXMLDOMProcessingInstruction> createProcessingInstruction(const UnicodeString& target,
                                                                   const UnicodeString& data) override
    {
        return WithText(Create(NODE_PROCESSING_INSTRUCTION, target, {}), data).Query<IXMLDOMProcessingInstruction>();
    }
    IPtr<IXMLDOMAttribute> createAttribute(const UnicodeString& name) override
    {
        return Create(NODE_ATTRIBUTE, name, {}).Query<IXMLDOMAttribute>();
    }
    IPtr<IXMLDOMEntityReference> createEntityReference(const UnicodeString& name) override
    {
        return Create(NODE_ENTITY_REFERENCE, name, {}).Query<IXMLDOMEntityReference>();
    }
    IPtr<IXMLDOMNodeList> getElementsByTagName(const UnicodeString& tagName) override
    {
        return NewElementList(IPtr<IXMLDOMNode>(this), tagName, false);
    }
    IPtr<IXMLDOMNode> createNode(const OleVariant& type, const UnicodeString& name, const UnicodeString& namespaceURI) override
    {
        return Create(NodeTypeOf(type), name, namespaceURI);
    }
    // Walks the elements in document order without recursion, so depth costs no stack, and returns
    // the first match or nil. An attribute counts as an ID when the parser marked it so, when it
    // is xml:id, or when the internal subset declares it.
    IPtr<IXMLDOMNode> nodeFromID(const UnicodeString& idString) override
    {
        TTreeLock lock(*this);
        const std::string id = ToXml(idString);
        xmlNodePtr root = reinterpret_cast<xmlNodePtr>(lock.Data()->Doc);
        for (xmlNodePtr n = root->children; n;) {
            if (n->type == XML_ELEMENT_NODE)
                for (xmlAttrPtr a = n->properties; a; a = a->next)
                    if ((a->atype == XML_ATTRIBUTE_ID || IsXmlId(a) || IsDeclaredId(n, a)) &&
                        NodeText(reinterpret_cast<xmlNodePtr>(a)) == id)
                        return WrapNode(n, lock.Data());
            if (n->type == XML_ELEMENT_NODE && n->children) {
                n = n->children;
                continue;
            }
            while (n != root && !n->next) n = n->parent;
            n = n == root ? nullptr : n->next;
        }
        return nullptr;
    }

    bool load(const OleVariant& xmlSource) override;
    int32_t Get_readyState() override { return 4; }
    IPtr<IXMLDOMParseError> Get_parseError() override
    {
        TTreeLock lock(*this);
        // Made on first request, so a document that has loaded nothing still answers with an
        // object, one of code 0.
        if (!FParseError) FParseError = IPtr<IXMLDOMParseError>(new TDOMParseError(TParseOutcome{}, {}));
        return FParseError;
    }
    UnicodeString Get_url() override
    {
        TTreeLock lock(*this);
        return FUrl;
    }
    bool Get_async() override { return FAsync; }
    // A load is finished when load returns, so the flag is only kept to be read back and abort has
    // nothing to stop.
    void Set_async(bool value) override { FAsync = value; }
    void abort() override {}
    bool loadXML(const UnicodeString& bstrXML) override
    {
        // Half of a surrogate pair has no UTF-8 form, so it is refused with its position before
        // ToXml converts the text. As with other failed loads, the document is left empty.
        if (TLoneSurrogate lone = FindLoneSurrogate(bstrXML); !lone.Reason.empty())
            return Swap({nullptr, ParseFailure, std::move(lone.Reason), lone.Line, lone.Column}, {});
        return Swap(Parse(ToXml(bstrXML), nullptr, {}, ProhibitsDTD(), FPreserveWhiteSpace, TSource::Characters), {});
    }
    void save(const OleVariant& destination) override;
    bool Get_validateOnParse() override { return FValidateOnParse; }
    void Set_validateOnParse(bool value) override { FValidateOnParse = value; }
    bool Get_resolveExternals() override { return FResolveExternals; }
    void Set_resolveExternals(bool value) override { FResolveExternals = value; }
    bool Get_preserveWhiteSpace() override { return FPreserveWhiteSpace; }
    void Set_preserveWhiteSpace(bool value) override { FPreserveWhiteSpace = value; }

    OleVariant Get_schemas() override { return OleVariant(IPtr<Rtl::IInterface>()); }
    // Clearing is accepted in its various forms: an empty variant, a null one, or an interface
    // variant holding nil. A real collection raises.
    void Set_schemas(const OleVariant& otherCollection) override
    {
        const OleVariant& v = otherCollection.Deref();
        const bool nil = v.IsEmpty() || v.IsNull() ||
                         ((v.VarType() == Com::VT_UNKNOWN || v.VarType() == Com::VT_DISPATCH) && !v.VUnknown());
        if (!nil) DomError(Rtl::E_INVALIDARG, u"Schema collections are not supported.");
    }
    // The name is resolved and the value checked before the lock is taken, so a refused call
    // changes nothing. Other values are stored as they come, whatever their type; ProhibitsDTD
    // copes with one that is no boolean.
    void setProperty(const UnicodeString& name, const OleVariant& value) override
    {
        const size_t index = PropertyIndex(name);
        OleVariant stored = value.Deref();
        if (index == SelectionLanguageIndex && !Rtl::SameText(Com::VarToStr(stored), u"XPath"))
            DomError(Rtl::E_INVALIDARG, u"Only XPath is supported as the selection language.");
        TTreeLock lock(*this);
        // Written to the tree's data as well as to FProperties, and Swap carries it over to the
        // next tree, so a load does not lose it.
        if (index == SelectionNamespacesIndex) lock.Data()->SelectionNamespaces = Com::VarToStr(stored);
        FProperties[index] = std::move(stored);
    }
    OleVariant getProperty(const UnicodeString& name) override
    {
        const size_t index = PropertyIndex(name);
        TTreeLock lock(*this);
        return FProperties[index];
    }
    IPtr<IXMLDOMNode> importNode(IXMLDOMNode* node, bool deep) override
    {
        TDOMNode& source = NodeOf(node);
        if (source.Get_nodeType() == NODE_DOCUMENT) DomError(Rtl::E_FAIL, u"A document cannot be imported.");
        // Both trees are locked together, since the copy reads one and allocates in the other.
        TTreeLock lock(*this, source);
        // For libxml2, 1 copies the whole subtree, and 2 copies the node with its attributes and
        // namespaces but without children.
        xmlNodePtr copy = xmlDocCopyNode(source.Node(), lock.Data()->Doc, deep ? 1 : 2);
        AddOrphan(lock.Data(), copy);
        // An attribute copied alone has no element to find its namespace declaration on, so the
        // document's data supplies a loose one with the same URI and prefix.
        if (copy->type == XML_ATTRIBUTE_NODE && source.Node()->ns)
            copy->ns = LooseNamespace(lock.Data(), source.Node()->ns->href, source.Node()->ns->prefix);
        return WrapNode(copy, lock.Data());
    }

    UnicodeString Get_nodeName() override { return u"#document"; }
    Rtl::HRESULT GetClassID(TGUID* classID) noexcept override
    {
        if (!classID) return Rtl::E_POINTER;
        *classID = FClassID;
        return Rtl::S_OK;
    }

    // Takes ownership of Tree. The outcome has code 0, so the parse error is reset too; a null
    // Tree leaves an empty document.
    void ReplaceTree(xmlDocPtr Tree)
    {
        TParseOutcome outcome;
        outcome.Doc = Tree;
        Swap(std::move(outcome), {});
    }

private:
    static bool IsXmlId(xmlAttrPtr Attr)
    {
        return Attr->ns && xmlStrEqual(Attr->ns->href, XML_XML_NAMESPACE) && xmlStrEqual(Attr->name, BAD_CAST "id");
    }
    // An attribute the internal subset declares of type ID for its element.
    static bool IsDeclaredId(xmlNodePtr Element, xmlAttrPtr Attr)
    {
        xmlDtdPtr dtd = Element->doc ? Element->doc->intSubset : nullptr;
        // The lookup is by plain name, so an attribute with a namespace is left out.
        if (!dtd || Attr->ns) return false;
        xmlAttributePtr decl = xmlGetDtdAttrDesc(dtd, Element->name, Attr->name);
        return decl && decl->atype == XML_ATTRIBUTE_ID;
    }

    static DOMNodeType NodeTypeOf(const OleVariant& Type)
    {
        // The index of a name is its type number: "element" is 1 and "comment" is 8. The search
        // starts at 1, so an empty string is refused and does not match the filler at 0.
        static constexpr std::array<Rtl::UnicodeStringView, 13> names{
            u"", u"element", u"attribute", u"text", u"cdatasection", u"entityreference", u"entity",
            u"processinginstruction", u"comment", u"document", u"documenttype", u"documentfragment", u"notation"};
        const OleVariant& v = Type.Deref();
        if (v.VarType() == Com::VT_BSTR || v.VarType() == Com::varUString) {
            for (size_t i = 1; i < names.size(); ++i)
                if (Rtl::SameText(v.VOleStr(), names[i])) return static_cast<DOMNodeType>(i);
            DomError(Rtl::E_INVALIDARG, u"The parameter is incorrect.");
        }
        // A number is passed on unchecked; the default case in Create refuses those it cannot
        // make.
        return v.AsInteger();
    }

    // A new node of Type, not yet in the tree.
    IPtr<IXMLDOMNode> Create(DOMNodeType Type, const UnicodeString& Name, const UnicodeString& NamespaceURI)
    {
        TTreeLock lock(*this);
        const PDocData& data = lock.Data();
        const std::string qname = ToXml(Name), uri = ToXml(NamespaceURI);
        // "a:b" splits into prefix "a" and local name "b". Without a colon the prefix is empty and
        // the local name is the whole.
        const size_t colon = qname.find(':');
        const std::string prefix = colon == std::string::npos ? std::string() : qname.substr(0, colon);
        const std::string local = colon == std::string::npos ? qname : qname.substr(colon + 1);
        const bool named = Type == NODE_ELEMENT || Type == NODE_ATTRIBUTE || Type == NODE_PROCESSING_INSTRUCTION ||
                           Type == NODE_ENTITY_REFERENCE;
        if (named) CheckName(Name, Type == NODE_ELEMENT || Type == NODE_ATTRIBUTE);
        // An element needs its namespace when it is made. A prefixed attribute may come without
        // one and is bound when it is put on an element.
        if (!prefix.empty() && uri.empty() && Type == NODE_ELEMENT) DomError(Rtl::E_FAIL, UnboundPrefixMessage(Name));
        xmlDocPtr doc = data->Doc;
        // "xml" alone is the XML declaration, which the save writes itself.
        if (Type == NODE_PROCESSING_INSTRUCTION && qname != "xml" && xmlStrcasecmp(BAD_CAST qname.c_str(), BAD_CAST "xml") == 0)
            DomError(Rtl::E_FAIL, u"The processing instruction name \"" + Name + u"\" is reserved by XML.");
        // A reference to an undeclared entity would make the saved text unreadable to a parser.
        if (Type == NODE_ENTITY_REFERENCE && !DeclaresEntity(doc, BAD_CAST qname.c_str()))
            DomError(Rtl::E_FAIL, u"The entity \"" + Name + u"\" is not declared in the document.");
        xmlNodePtr node = nullptr;
        switch (Type) {
        case NODE_ELEMENT:
            // AddOrphan hands the new node to the tree's data, which looks after it while it has
            // no parent.
            node = AddOrphan(data, xmlNewDocNode(doc, nullptr, BAD_CAST local.c_str(), nullptr));
            if (!uri.empty())
                xmlSetNs(node, NewDeclaration(node, BAD_CAST uri.c_str(), prefix.empty() ? nullptr : BAD_CAST prefix.c_str()));
            break;
        case NODE_ATTRIBUTE: {
            // "xmlns" keeps its full name, while "xmlns:a" is stored as name "a" with the prefix
            // "xmlns". Both get the namespace reserved for declarations, whatever URI was passed.
            const bool declaration = qname == "xmlns" || prefix == "xmlns";
            node = AddOrphan(data, reinterpret_cast<xmlNodePtr>(
                                       xmlNewDocProp(doc, BAD_CAST(declaration && prefix.empty() ? qname : local).c_str(), nullptr)));
            if (declaration)
                node->ns = LooseNamespace(data, BAD_CAST "http://www.w3.org/2000/xmlns/",
                                          prefix.empty() ? nullptr : BAD_CAST "xmlns");
            else if (!uri.empty())
                node->ns = LooseNamespace(data, BAD_CAST uri.c_str(), prefix.empty() ? nullptr : BAD_CAST prefix.c_str());
            else if (prefix == "xml")
                node->ns = LooseNamespace(data, XML_XML_NAMESPACE, BAD_CAST "xml");
            else if (!prefix.empty())   // bound where the attribute is put (BindAttributePrefix)
                node->ns = LooseNamespace(data, BAD_CAST "", BAD_CAST prefix.c_str());
            break;
        }
        case NODE_TEXT: node = AddOrphan(data, xmlNewDocText(doc, BAD_CAST "")); break;
        case NODE_CDATA_SECTION: node = AddOrphan(data, xmlNewCDataBlock(doc, BAD_CAST "", 0)); break;
        case NODE_COMMENT: node = AddOrphan(data, xmlNewDocComment(doc, BAD_CAST "")); break;
        case NODE_PROCESSING_INSTRUCTION: node = AddOrphan(data, xmlNewDocPI(doc, BAD_CAST qname.c_str(), nullptr)); break;
        case NODE_ENTITY_REFERENCE: {
            // Made by hand: the library's own looks the entity up and shares its content.
            node = AddOrphan(data, static_cast<xmlNodePtr>(xmlMalloc(sizeof(xmlNode))));
            // xmlMalloc returns memory with arbitrary content. Zeroing makes the links, children
            // and content null, and then only type, document and name are filled in.
            std::memset(node, 0, sizeof(xmlNode));
            node->type = XML_ENTITY_REF_NODE;
            node->doc = doc;
            node->name = xmlStrdup(BAD_CAST qname.c_str());
            break;
        }
        case NODE_DOCUMENT_FRAGMENT: node = AddOrphan(data, xmlNewDocFragment(doc)); break;
        // Reached for documents, document types, entities, notations and numbers that are no node
        // type.
        default: DomError(Rtl::E_INVALIDARG, u"The node type cannot be created.");
        }
        return WrapNode(node, data);
    }

    static IPtr<IXMLDOMNode> WithText(IPtr<IXMLDOMNode> Node, const UnicodeString& Text)
    {
        // The text goes through Set_text, so the rules for changing a node hold for a new one too.
        // An empty text needs no call, because Create made the node empty.
        if (!Text.empty()) Node->Set_text(Text);
        return Node;
    }

    bool ProhibitsDTD()
    {
        TTreeLock lock(*this);
        try {
            return FProperties[ProhibitDTDIndex].AsBoolean();
        } catch (const Rtl::ERaise&) {
            // A value that does not convert to a boolean counts as true, so a mistaken setting
            // keeps DTDs out.
            return true;
        }
    }

    // Puts the parsed tree (or an empty one) in place of the current one.
    bool Swap(TParseOutcome Outcome, UnicodeString Url)
    {
        const bool loaded = Outcome.Doc != nullptr;
        // The holder frees the tree if making the shared data throws; it lets go once that data
        // has the tree. A failed load gets a new empty tree, so the document is never without one.
        TDocHolder tree(loaded ? Outcome.Doc : NewTree());
        auto fresh = std::make_shared<TDocData>(Utf8Tree(tree.get()));
        tree.release();
        // Taken only now, so the new tree is parsed and prepared while other threads can still use
        // the old one.
        TTreeLock lock(*this);
        fresh->SelectionNamespaces = lock.Data()->SelectionNamespaces;
        // Nodes handed out earlier can keep the old tree's data alive. Its link to this object is
        // cut, so DocumentOf makes them another document and does not return one that shows the
        // new tree.
        lock.Data()->Doc->_private = nullptr;
        fresh->Doc->_private = static_cast<TDOMNode*>(this);
        // The node and the data change under the same lock, so no holder of the lock sees one of
        // them without the other.
        FNode = reinterpret_cast<xmlNodePtr>(fresh->Doc);
        FData.store(fresh);
        // A failed load leaves an empty document, which has no URL; the one that was tried goes to
        // the parse error.
        FUrl = loaded ? std::move(Url) : UnicodeString();
        FParseError = IPtr<IXMLDOMParseError>(new TDOMParseError(Outcome, Url));
        return loaded;
    }

    TGUID FClassID;
    // Has the same order as PropertyRows. Once the document is built it is read and written under
    // the tree lock.
    std::array<OleVariant, PropertyRows.size()> FProperties;
    IPtr<IXMLDOMParseError> FParseError;
    UnicodeString FUrl;
    // Atomic because the getters, the setters and load use them without the tree lock.
    std::atomic<bool> FAsync{true}, FValidateOnParse{true}, FResolveExternals{false}, FPreserveWhiteSpace{false};
};

// An interface is read as a stream, and anything else is taken as the text of a path or file URL.
// A wrong kind of argument raises, whereas a file or document that cannot be read gives false, an
// empty document and a filled parse error.
bool TDOMDocument::load(const OleVariant& xmlSource)
{
    const OleVariant& source = xmlSource.Deref();
    // Both settings are read once at the start, so a change made by another thread meanwhile does
    // not reach this load.
    const bool preserve = FPreserveWhiteSpace, prohibit = ProhibitsDTD();
    if (source.VarType() == Com::VT_UNKNOWN || source.VarType() == Com::VT_DISPATCH) {
        IPtr<Rtl::ISequentialStream> stream = source.AsInterface().Query<Rtl::ISequentialStream>();
        if (!stream) DomError(Rtl::E_INVALIDARG, u"The parameter is incorrect.");
        return Swap(Parse({}, stream.get(), {}, prohibit, preserve), {});
    }
    const UnicodeString text = Com::VarToStr(source);
    UnicodeString path;
    TParseOutcome outcome;
    if (!SourcePath(text, path)) {
        // Another scheme or another host ends here, before anything is opened.
        outcome.Code = Com::E_ACCESSDENIED;
        outcome.Reason = u"Only files on this machine can be loaded.";
        return Swap(std::move(outcome), text);
    }
    std::string bytes;
    if (const uint32_t code = ReadDocumentFile(path, bytes)) {
        outcome.Code = Com::HResultFromWin32(code);
        // ReadContent's 8: a file above what a load may take, refused before reading.
        outcome.Reason = code == 8 ? u"The file is larger than " + Rtl::SizeText(Rtl::MaxContentSize) + u"."
                                                         : Com::SysErrorMessage(outcome.Code);
        // The system may have no text for a code, and a failed load should still have a reason.
        if (outcome.Reason.empty()) outcome.Reason = u"The file could not be read.";
        return Swap(std::move(outcome), text);
    }
    // The document's URL stays as the caller wrote it, while the parser gets the resolved path.
    // The bytes are given away, so the file is not held in memory twice.
    return Swap(Parse(std::move(bytes), nullptr, ToXml(path), prohibit, preserve), text);
}

void TDOMDocument::save(const OleVariant& destination)
{
    const OleVariant& target = destination.Deref();
    IPtr<Rtl::ISequentialStream> stream;
    if (target.VarType() == Com::VT_UNKNOWN || target.VarType() == Com::VT_DISPATCH) {
        stream = target.AsInterface().Query<Rtl::ISequentialStream>();
        if (!stream) DomError(Rtl::E_INVALIDARG, u"The parameter is incorrect.");
    }
    const UnicodeString path = stream ? UnicodeString() : Com::VarToStr(target);
    // The file goes beside the message.
    const auto fail = [&](UnicodeString Detail, Rtl::HRESULT Code, UnicodeString Message) {
        // A stream has no file name to add, so its error is raised without a cause.
        if (stream) DomError(Code, Message);
        UnicodeString cause = u"the file \"" + path + u"\"";
        if (!Detail.empty()) cause += u": " + Detail;
        Rtl::RaiseWithCause<Com::EOleException>(std::move(cause), std::move(Message), Code, UnicodeString(), UnicodeString(), 0);
    };
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    {
        // The lock covers only the making of the text. The write comes after it, so a slow disk or
        // stream does not hold up other users of the tree.
        TTreeLock lock(*this);
        // A document no parser would read is never written: the file keeps what it had.
        if (UnicodeString reason = UnsavedReason(FNode); !reason.empty()) fail({}, Rtl::E_FAIL, std::move(reason));
        text += SavedXml(FNode);
    }
    text += "\n";
    if (stream) {
        uint32_t written = 0;
        const Rtl::HRESULT hr = stream->Write(text.data(), static_cast<uint32_t>(text.size()), &written);
        if (Com::Failed(hr)) DomError(hr, Com::SysErrorMessage(hr));
        return;
    }
    // Drops the detail of an earlier failure on this thread, so what is taken below belongs to
    // this write.
    Rtl::ClearOSErrorDetail();
    if (const uint32_t code = WriteDocumentFile(path, text)) {
        // With what the file layer said of it.
        const Rtl::HRESULT hr = Com::HResultFromWin32(code);
        fail(Rtl::TakeOSErrorDetail(code), hr, Com::SysErrorMessage(hr));
    }
}

// Gives back the document object already in use for the tree, so asking twice yields the same
// object while it lives. TryAddRef fails for one that is being destroyed, and a new one is made
// then. Adopt takes over the reference just added and does not add a second.
IPtr<IXMLDOMDocument> DocumentOf(const PDocData& Data)
{
    if (auto* existing = static_cast<TDOMNode*>(Data->Doc->_private); existing && existing->TryAddRef())
        return IPtr<IXMLDOMNode>::Adopt(static_cast<IXMLDOMNode*>(existing)).Query<IXMLDOMDocument>();
    return IPtr<IXMLDOMDocument>(new TDOMDocument(Data));
}

void ReplaceDocumentTree(IXMLDOMDocument& Document, xmlDocPtr Tree)
{
    auto* document = dynamic_cast<TDOMDocument*>(Rtl::InterfaceToObject(&Document));
    if (!document) {
        // Tree belongs to this function from the call on, so it is freed even when the document is
        // of another implementation and the call raises.
        FreeTree(Tree);
        DomError(Rtl::E_INVALIDARG, u"The parameter is incorrect.");
    }
    document->ReplaceTree(Tree);
}

IPtr<IXMLDOMDocument3> NewDOMDocument(const TGUID& ClassID)
{
    // Before any document can be loaded on another thread.
    InstallXmlAllocator();
    // A new document starts with an empty tree and not with none, so its methods can use the tree
    // before the first load.
    return IPtr<IXMLDOMDocument3>(new TDOMDocument(std::make_shared<TDocData>(Utf8Tree(NewTree())), ClassID));
}

}  // namespace Platform::Msxml
