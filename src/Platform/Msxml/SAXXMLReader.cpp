// The SAX reader: libxml2's SAX2 push parser behind ISAXXMLReader. No
// network, no external DTD or entity is ever loaded (TParseGuard). The
// internal entities of the document type are expanded, in text and in
// attribute values, so that what the handlers get is the document itself:
// the XML writer's output of a parse loads again without the document type,
// which no content handler is told of. A reference to an entity that was
// not read (an external one, or one only an unread external subset may
// declare) reaches the content handler as a skipped entity.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "Platform/Msxml/DomTree.h"
#include "Platform/Msxml/EntityBound.h"
#include "Platform/Msxml/XmlMemory.h"
#include "Rtl/FileOpen.h"
#include "Rtl/Strings.h"

namespace Platform::Msxml {

namespace {

// What a document that is not well formed answers.
constexpr HRESULT ParseFailure = static_cast<HRESULT>(0xC00CE500u);
// Bytes handed to the parser per step.
constexpr size_t Piece = 64 * 1024;

UnicodeString Utf16(const xmlChar* Text)
{
    return Text ? Rtl::FromUtf8(reinterpret_cast<const char*>(Text)) : UnicodeString();
}

int32_t Length(const UnicodeString& Text)
{
    return static_cast<int32_t>(Text.size());
}

// Where the parse is: the context's line and column, or, outside a parse,
// Line and Column.
class TSAXLocator : public Rtl::TInterfacedObject, public ISAXLocator {
    RTL_CLASS(TSAXLocator, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, ISAXLocator)
public:
    xmlParserCtxtPtr Context = nullptr;
    int32_t Line = 0, Column = 0;
    HRESULT getColumnNumber(int32_t* pnColumn) override
    {
        if (!pnColumn) return Rtl::E_POINTER;
        *pnColumn = Context ? xmlSAX2GetColumnNumber(Context) : Column;
        return Rtl::S_OK;
    }
    HRESULT getLineNumber(int32_t* pnLine) override
    {
        if (!pnLine) return Rtl::E_POINTER;
        *pnLine = Context ? xmlSAX2GetLineNumber(Context) : Line;
        return Rtl::S_OK;
    }
    HRESULT getPublicId(const SaxChar** ppwchPublicId) override
    {
        if (!ppwchPublicId) return Rtl::E_POINTER;
        *ppwchPublicId = u"";
        return Rtl::S_OK;
    }
    HRESULT getSystemId(const SaxChar** ppwchSystemId) override
    {
        if (!ppwchSystemId) return Rtl::E_POINTER;
        *ppwchSystemId = u"";
        return Rtl::S_OK;
    }
};

// The attributes of one start tag, as UTF-16.
class TSAXAttributes : public Rtl::TInterfacedObject, public ISAXAttributes {
    RTL_CLASS(TSAXAttributes, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, ISAXAttributes)
public:
    struct TAttribute {
        UnicodeString Uri, LocalName, QName, Value;
    };
    std::vector<TAttribute> Items;

    HRESULT getLength(int32_t* pnLength) override
    {
        if (!pnLength) return Rtl::E_POINTER;
        *pnLength = static_cast<int32_t>(Items.size());
        return Rtl::S_OK;
    }
    HRESULT getURI(int32_t nIndex, const SaxChar** ppwchUri, int32_t* pcchUri) override
    {
        return Give(nIndex, &TAttribute::Uri, ppwchUri, pcchUri);
    }
    HRESULT getLocalName(int32_t nIndex, const SaxChar** ppwchLocalName, int32_t* pcchLocalName) override
    {
        return Give(nIndex, &TAttribute::LocalName, ppwchLocalName, pcchLocalName);
    }
    HRESULT getQName(int32_t nIndex, const SaxChar** ppwchQName, int32_t* pcchQName) override
    {
        return Give(nIndex, &TAttribute::QName, ppwchQName, pcchQName);
    }
    HRESULT getValue(int32_t nIndex, const SaxChar** ppwchValue, int32_t* pcchValue) override
    {
        return Give(nIndex, &TAttribute::Value, ppwchValue, pcchValue);
    }

private:
    HRESULT Give(int32_t Index, UnicodeString TAttribute::*Part, const SaxChar** Text, int32_t* Count) const
    {
        if (!Text || !Count) return Rtl::E_POINTER;
        if (Index < 0 || static_cast<size_t>(Index) >= Items.size()) return Rtl::E_INVALIDARG;
        const UnicodeString& s = Items[static_cast<size_t>(Index)].*Part;
        *Text = s.c_str();
        *Count = Length(s);
        return Rtl::S_OK;
    }
};

// One run of parse: the handlers, the context and the first failure. The
// parse has the bounds of a load: the memory libxml2 takes, the attributes
// of an element and the namespaces in scope, the bytes of a stream, and the
// entity bound (TEntityBound), which here also bounds the attribute defaults
// and entities the handlers get where a load keeps them in the document
// type. libxml2's own guess at an entity's amplification is off
// (XML_PARSE_HUGE), and of the limits that option lifts too the parse keeps
// the depth of entities and the markup held unparsed.
class TParse {
public:
    TParse(ISAXContentHandler* Content, ISAXErrorHandler* Errors, ISAXDTDHandler* Dtd)
        : FContent(Content), FErrors(Errors), FDtd(Dtd), FLocator(new TSAXLocator()), FAttributes(new TSAXAttributes())
    {
    }

    HRESULT Run(const std::string& Bytes, Rtl::ISequentialStream* Stream, bool IgnoreDeclaredEncoding)
    {
        xmlSAXHandler sax;
        xmlSAXVersion(&sax, 2);
        sax.startDocument = StartDocument;
        sax.endDocument = EndDocument;
        sax.startElementNs = StartElement;
        sax.endElementNs = EndElement;
        sax.characters = Characters;
        sax.cdataBlock = Characters;
        sax.ignorableWhitespace = Characters;
        sax.processingInstruction = ProcessingInstruction;
        sax.reference = Reference;
        sax.getEntity = GetEntity;
        sax.getParameterEntity = GetParameterEntity;
        sax.comment = nullptr;
        sax.notationDecl = NotationDecl;
        sax.unparsedEntityDecl = UnparsedEntityDecl;
        sax.serror = StructuredError;
        sax.warning = nullptr;
        sax.error = nullptr;
        sax.fatalError = nullptr;
        sax.externalSubset = nullptr;
        sax.resolveEntity = nullptr;

        TParseGuard guard;
        TXmlErrors quiet;   // what the context's own handler does not take
        FContext = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
        if (!FContext) return Rtl::E_OUTOFMEMORY;
        FContext->_private = this;
        TEntityBound bound(FContext);
        FBound = &bound;
        int options = XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE;
        if (IgnoreDeclaredEncoding) {
            options |= XML_PARSE_IGNORE_ENC;
            xmlSwitchEncoding(FContext, XML_CHAR_ENCODING_UTF8);
        }
        xmlCtxtUseOptions(FContext, options);
        FLocator->Context = FContext;

        const TXmlBounds& bounds = XmlBounds();
        const uint64_t failures = XmlAllocationFailures();
        bool tooLarge = false;
        UnicodeString refusal;
        {
            TXmlMemoryBound memory(bounds.LoadBytes, false);
            memory.OnReached([](void* Parse) { static_cast<TParse*>(Parse)->Halt(); }, this);
            TXmlParserTableBound tables(*FContext, size_t{20} * bounds.ElementAttributes,
                                        size_t{8} * bounds.NamespacesInScope);
            if (Stream)
                ReadStream(*Stream);
            else
                for (size_t done = 0;
                     done < Bytes.size() && Push(Bytes.data() + done, std::min(Piece, Bytes.size() - done), false);)
                    done += Piece;
            if (FResult >= 0 && !memory.Reached()) Push(nullptr, 0, true);
            tooLarge = memory.Reached();
            refusal = TableRefusalReason(tables);
        }
        if (XmlAllocationFailures() != failures && !FException) FException = std::make_exception_ptr(std::bad_alloc());
        if (tooLarge)
            Fail(Rtl::E_OUTOFMEMORY, u"The document needs more than " + Rtl::SizeText(bounds.LoadBytes) + u" of memory.");
        else if (!refusal.empty())
            Fail(ParseFailure, refusal);
        else if (FHalted)
            Fail(Rtl::E_OUTOFMEMORY, u"Out of memory");
        if (FResult >= 0 && !FContext->wellFormed) Fail(ParseFailure, u"The document is not well formed.");
        FLocator->Context = nullptr;
        FBound = nullptr;
        if (FContext->myDoc) xmlFreeDoc(FContext->myDoc);
        FContext->myDoc = nullptr;
        xmlFreeParserCtxt(FContext);
        FContext = nullptr;
        if (FException) std::rethrow_exception(FException);
        return FResult < 0 ? FResult : Rtl::S_OK;
    }

    // Parses a text handed over as characters; one that holds half of a
    // surrogate pair is refused before anything is parsed, as a load refuses it.
    HRESULT RunText(Rtl::UnicodeStringView Text)
    {
        if (const TLoneSurrogate lone = FindLoneSurrogate(Text); !lone.Reason.empty()) {
            FLocator->Line = lone.Line;
            FLocator->Column = lone.Column;
            Fail(ParseFailure, lone.Reason);
            return FResult;
        }
        return Run(Rtl::ToUtf8(Text), nullptr, true);
    }

private:
    // Pushes what Stream holds, up to the bound of a stream's size.
    void ReadStream(Rtl::ISequentialStream& Stream)
    {
        std::vector<char> buffer(Piece);
        uint64_t total = 0;
        for (;;) {
            uint32_t read = 0;
            const HRESULT hr = Stream.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &read);
            if (Com::Failed(hr)) {
                Fail(hr, u"The stream could not be read.");
                return;
            }
            if (read == 0) return;
            read = std::min(read, static_cast<uint32_t>(buffer.size()));
            total += read;
            if (total > static_cast<uint64_t>(Rtl::MaxContentSize)) {
                Fail(Rtl::E_OUTOFMEMORY, u"The stream holds more than " + Rtl::SizeText(Rtl::MaxContentSize) + u".");
                return;
            }
            if (!Push(buffer.data(), read, false)) return;
        }
    }

    // False once the parse stopped.
    bool Push(const char* Bytes, size_t Count, bool Last)
    {
        const int error = xmlParseChunk(FContext, Bytes, static_cast<int>(Count), Last ? 1 : 0);
        if (FResult < 0) return false;
        if (error != 0 || FContext->disableSAX) {
            if (!FHalted) Fail(ParseFailure, u"The document is not well formed.");
            return false;
        }
        // Markup held whole before it is parsed (a tag, a comment, the
        // document type) is bounded as libxml2 bounds it, with its words:
        // every piece pushed looks through it again.
        const xmlParserInputPtr input = FContext->input;
        if (input && (input->end - input->cur > XML_MAX_LOOKUP_LIMIT || input->cur - input->base > XML_MAX_LOOKUP_LIMIT)) {
            Fail(ParseFailure, u"internal error: Huge input lookup");
            return false;
        }
        return true;
    }

    // The run of this parse, for its own context and for the nested ones
    // that parse an entity's content (they share its _private); nil once
    // the parse failed.
    static TParse* Of(void* Context)
    {
        auto* parse = static_cast<TParse*>(static_cast<xmlParserCtxtPtr>(Context)->_private);
        return parse && parse->FResult >= 0 ? parse : nullptr;
    }
    // Runs Event (the handlers' part of a callback) with Nested telling
    // whether it comes from an entity's content: nothing it raises crosses
    // libxml2, which the parse rethrows once it has ended.
    template <class F>
    static void Handle(void* Context, F&& Event)
    {
        TParse* p = Of(Context);
        if (!p) return;
        const bool nested = Context != p->FContext;
        try {
            Event(*p, nested);
        } catch (...) {
            p->FException = std::current_exception();
            p->Check(Rtl::E_FAIL);
        }
        // A nested parse runs to the end of the entity unless stopped too.
        if (nested && p->FResult < 0) xmlStopParser(static_cast<xmlParserCtxtPtr>(Context));
    }
    // Records a failing handler answer and stops the parse.
    void Check(HRESULT Result)
    {
        if (Result >= 0 || FResult < 0) return;
        FResult = Result;
        xmlStopParser(FContext);
    }
    // A fatal error: to the error handler, once, then the parse ends with Code.
    void Fail(HRESULT Code, const UnicodeString& Message)
    {
        if (FResult < 0) return;
        FResult = Code;
        if (FErrors) FErrors->fatalError(FLocator.get(), Message.c_str(), Code);
        if (FContext) xmlStopParser(FContext);
    }
    // The entity bound stopped the parse: its reason, or, where libxml2 had
    // refused the document first, that.
    void StoppedByBound()
    {
        Fail(ParseFailure, FBound->Reason().empty() ? UnicodeString(u"The document is not well formed.") : FBound->Reason());
    }
    // Stops the parse at a bound of memory, or where libxml2 met one: the
    // end of the run tells which.
    void Halt() noexcept
    {
        FHalted = true;
        StopParse(FContext);
    }

    static void StartDocument(void* Context)
    {
        xmlSAX2StartDocument(Context);
        Handle(Context, [](TParse& p, bool Nested) {
            if (!p.FContent || Nested) return;
            p.Check(p.FContent->putDocumentLocator(p.FLocator.get()));
            if (p.FResult >= 0) p.Check(p.FContent->startDocument());
        });
    }
    static void EndDocument(void* Context)
    {
        Handle(Context, [](TParse& p, bool Nested) {
            if (p.FContent && !Nested && p.FContext->wellFormed) p.Check(p.FContent->endDocument());
        });
    }
    static void StartElement(void* Context, const xmlChar* LocalName, const xmlChar* Prefix, const xmlChar* URI,
                             int NamespaceCount, const xmlChar** Namespaces, int AttributeCount, int Defaulted,
                             const xmlChar** Attributes)
    {
        Handle(Context, [&](TParse& p, bool) {
            const auto& context = *static_cast<xmlParserCtxtPtr>(Context);
            if (UnicodeString reason = ElementBoundReason(context, AttributeCount); !reason.empty()) {
                p.Fail(ParseFailure, reason);
                return;
            }
            if (!p.FBound->StartTag(NamespaceCount, Namespaces, AttributeCount, Defaulted, Attributes)) {
                p.StoppedByBound();
                return;
            }
            std::vector<UnicodeString> prefixes;
            for (int i = 0; i < NamespaceCount; ++i) prefixes.push_back(Utf16(Namespaces[2 * i]));
            p.FPrefixes.push_back(prefixes);
            if (!p.FContent) return;
            for (int i = 0; i < NamespaceCount && p.FResult >= 0; ++i) {
                const UnicodeString uri = Utf16(Namespaces[2 * i + 1]);
                p.Check(p.FContent->startPrefixMapping(prefixes[static_cast<size_t>(i)].c_str(),
                                                       Length(prefixes[static_cast<size_t>(i)]), uri.c_str(), Length(uri)));
            }
            auto& items = p.FAttributes->Items;
            items.clear();
            for (int i = 0; i < AttributeCount; ++i) {
                const xmlChar** a = Attributes + 5 * i;
                TSAXAttributes::TAttribute item{Utf16(a[2]), Utf16(a[0]), {}, {}};
                item.QName = a[1] ? Utf16(a[1]) + u":" + item.LocalName : item.LocalName;
                item.Value =
                    Rtl::FromUtf8(std::string_view(reinterpret_cast<const char*>(a[3]), static_cast<size_t>(a[4] - a[3])));
                items.push_back(std::move(item));
            }
            const UnicodeString uri = Utf16(URI), local = Utf16(LocalName);
            const UnicodeString qname = Prefix ? Utf16(Prefix) + u":" + local : local;
            if (p.FResult >= 0)
                p.Check(p.FContent->startElement(uri.c_str(), Length(uri), local.c_str(), Length(local), qname.c_str(),
                                                 Length(qname), p.FAttributes.get()));
        });
    }
    static void EndElement(void* Context, const xmlChar* LocalName, const xmlChar* Prefix, const xmlChar* URI)
    {
        Handle(Context, [&](TParse& p, bool) {
            std::vector<UnicodeString> prefixes;
            if (!p.FPrefixes.empty()) {
                prefixes = std::move(p.FPrefixes.back());
                p.FPrefixes.pop_back();
            }
            if (!p.FContent) return;
            const UnicodeString uri = Utf16(URI), local = Utf16(LocalName);
            const UnicodeString qname = Prefix ? Utf16(Prefix) + u":" + local : local;
            p.Check(p.FContent->endElement(uri.c_str(), Length(uri), local.c_str(), Length(local), qname.c_str(),
                                           Length(qname)));
            for (const UnicodeString& prefix : prefixes)
                if (p.FResult >= 0) p.Check(p.FContent->endPrefixMapping(prefix.c_str(), Length(prefix)));
        });
    }
    static void Characters(void* Context, const xmlChar* Text, int Count)
    {
        Handle(Context, [&](TParse& p, bool) {
            if (!p.FContent) return;
            const UnicodeString text =
                Rtl::FromUtf8(std::string_view(reinterpret_cast<const char*>(Text), static_cast<size_t>(Count)));
            p.Check(p.FContent->characters(text.c_str(), Length(text)));
        });
    }
    static void ProcessingInstruction(void* Context, const xmlChar* Target, const xmlChar* Data)
    {
        Handle(Context, [&](TParse& p, bool) {
            if (!p.FContent) return;
            const UnicodeString target = Utf16(Target), data = Utf16(Data);
            p.Check(p.FContent->processingInstruction(target.c_str(), Length(target), data.c_str(), Length(data)));
        });
    }
    // A reference in text to an entity that was not read. In an attribute
    // value libxml2 drops it, as a load does.
    static void Skipped(void* Context, const xmlChar* Name)
    {
        const auto* context = static_cast<xmlParserCtxtPtr>(Context);
        if (context->instate != XML_PARSER_CONTENT || context->inSubset) return;
        Handle(Context, [&](TParse& p, bool) {
            if (!p.FContent) return;
            const UnicodeString name = Utf16(Name);
            p.Check(p.FContent->skippedEntity(name.c_str(), Length(name)));
        });
    }
    // The parser tells of a reference only to an entity no declaration was
    // read for; one to an external entity it would read in its place.
    static void Reference(void* Context, const xmlChar* Name) { Skipped(Context, Name); }
    // Every reference libxml2 expands, in text, in an attribute value or in
    // the document type, at any depth, asks for its entity here first: it is
    // charged to the entity bound before it is expanded. A parse that
    // stopped expands no more.
    static xmlEntityPtr GetEntity(void* Context, const xmlChar* Name)
    {
        xmlEntityPtr entity = Of(Context) ? xmlSAX2GetEntity(Context, Name) : nullptr;
        if (entity && entity->etype == XML_EXTERNAL_GENERAL_PARSED_ENTITY) Skipped(Context, Name);
        return Charged(Context, entity);
    }
    static xmlEntityPtr GetParameterEntity(void* Context, const xmlChar* Name)
    {
        return Charged(Context, Of(Context) ? xmlSAX2GetParameterEntity(Context, Name) : nullptr);
    }
    static xmlEntityPtr Charged(void* Context, xmlEntityPtr Entity)
    {
        auto* context = static_cast<xmlParserCtxtPtr>(Context);
        Handle(Context, [&](TParse& p, bool) {
            if (!p.FBound->Reference(context, Entity)) p.StoppedByBound();
        });
        if (Of(Context)) return Entity;
        xmlStopParser(context);
        return nullptr;
    }
    static void NotationDecl(void* Context, const xmlChar* Name, const xmlChar* PublicId, const xmlChar* SystemId)
    {
        xmlSAX2NotationDecl(Context, Name, PublicId, SystemId);
        Handle(Context, [&](TParse& p, bool) {
            if (!p.FDtd) return;
            const UnicodeString name = Utf16(Name), pub = Utf16(PublicId), sys = Utf16(SystemId);
            p.Check(p.FDtd->notationDecl(name.c_str(), Length(name), pub.c_str(), Length(pub), sys.c_str(), Length(sys)));
        });
    }
    static void UnparsedEntityDecl(void* Context, const xmlChar* Name, const xmlChar* PublicId, const xmlChar* SystemId,
                                   const xmlChar* Notation)
    {
        xmlSAX2UnparsedEntityDecl(Context, Name, PublicId, SystemId, Notation);
        Handle(Context, [&](TParse& p, bool) {
            if (!p.FDtd) return;
            const UnicodeString name = Utf16(Name), pub = Utf16(PublicId), sys = Utf16(SystemId),
                                notation = Utf16(Notation);
            p.Check(p.FDtd->unparsedEntityDecl(name.c_str(), Length(name), pub.c_str(), Length(pub), sys.c_str(),
                                               Length(sys), notation.c_str(), Length(notation)));
        });
    }
    static void StructuredError(void* Context, xmlErrorPtr Error)
    {
        if (!Error || Error->level < XML_ERR_FATAL) return;
        auto* context = static_cast<xmlParserCtxtPtr>(Context);
        auto* parse = context ? static_cast<TParse*>(context->_private) : nullptr;
        if (!parse) return;
        if (Error->code == XML_ERR_NO_MEMORY) {
            parse->Halt();
            return;
        }
        try {
            UnicodeString message =
                Error->message ? Utf16(BAD_CAST Error->message) : UnicodeString(u"The document is not well formed.");
            while (!message.empty() && (message.back() == u'\n' || message.back() == u' ')) message.pop_back();
            parse->Fail(ParseFailure, message);
        } catch (...) {
            if (!parse->FException) parse->FException = std::current_exception();
            parse->Check(ParseFailure);
        }
    }

    ISAXContentHandler* FContent;
    ISAXErrorHandler* FErrors;
    ISAXDTDHandler* FDtd;
    IPtr<TSAXLocator> FLocator;
    IPtr<TSAXAttributes> FAttributes;
    xmlParserCtxtPtr FContext = nullptr;
    HRESULT FResult = Rtl::S_OK;
    std::vector<std::vector<UnicodeString>> FPrefixes;
    TEntityBound* FBound = nullptr;   // while Run runs
    bool FHalted = false;
    std::exception_ptr FException;
};

class TSAXXMLReader : public Rtl::TInterfacedObject, public ISAXXMLReader {
    RTL_CLASS(TSAXXMLReader, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, ISAXXMLReader)
public:
    HRESULT getEntityResolver(ISAXEntityResolver** ppResolver) override { return Get(FResolver, ppResolver); }
    HRESULT putEntityResolver(ISAXEntityResolver* pResolver) override { return Put(FResolver, pResolver); }
    HRESULT getContentHandler(ISAXContentHandler** ppHandler) override { return Get(FContent, ppHandler); }
    HRESULT putContentHandler(ISAXContentHandler* pHandler) override { return Put(FContent, pHandler); }
    HRESULT getDTDHandler(ISAXDTDHandler** ppHandler) override { return Get(FDtd, ppHandler); }
    HRESULT putDTDHandler(ISAXDTDHandler* pHandler) override { return Put(FDtd, pHandler); }
    HRESULT getErrorHandler(ISAXErrorHandler** ppHandler) override { return Get(FErrors, ppHandler); }
    HRESULT putErrorHandler(ISAXErrorHandler* pHandler) override { return Put(FErrors, pHandler); }

    HRESULT parse(const OleVariant& varInput) override
    {
        if (FParsing) return Rtl::E_FAIL;   // a handler may not start another parse of this reader
        FParsing = true;
        struct TDone {
            bool& Flag;
            ~TDone() { Flag = false; }
        } done{FParsing};
        // The handlers stay alive for the run, whatever the handlers change.
        const IPtr<ISAXContentHandler> content = FContent;
        const IPtr<ISAXErrorHandler> errors = FErrors;
        const IPtr<ISAXDTDHandler> dtd = FDtd;
        TParse run(content.get(), errors.get(), dtd.get());
        const OleVariant& v = varInput.Deref();
        try {
            if (v.VarType() == Com::VT_BSTR || v.VarType() == Com::varUString)
                return run.RunText(v.VOleStr());
            if (v.IsArray()) {
                const Com::SafeArray& a = v.VArray();
                if (a.ElementType() != Com::VT_UI1 || a.DimCount() != 1) return Rtl::E_INVALIDARG;
                std::string bytes(a.Count(), '\0');
                for (size_t i = 0; i < a.Count(); ++i) bytes[i] = static_cast<char>(a.Element(i).AsInteger());
                return run.Run(bytes, nullptr, false);
            }
            if (v.VarType() == Com::VT_UNKNOWN || v.VarType() == Com::VT_DISPATCH) {
                IPtr<Rtl::IInterface> intf = v.AsInterface();
                if (IPtr<IXMLDOMDocument> doc = intf.Query<IXMLDOMDocument>())
                    return run.RunText(doc->Get_xml());
                if (IPtr<Rtl::ISequentialStream> stream = intf.Query<Rtl::ISequentialStream>())
                    return run.Run({}, stream.get(), false);
            }
        } catch (const Rtl::ERaise&) {
            return Rtl::E_FAIL;
        }
        return Rtl::E_INVALIDARG;
    }

private:
    template <class I>
    static HRESULT Get(const IPtr<I>& Handler, I** Out)
    {
        if (!Out) return Rtl::E_POINTER;
        *Out = Handler.get();
        if (*Out) (*Out)->_AddRef();
        return Rtl::S_OK;
    }
    template <class I>
    HRESULT Put(IPtr<I>& Handler, I* Value)
    {
        Handler = IPtr<I>(Value);
        return Rtl::S_OK;
    }

    IPtr<ISAXEntityResolver> FResolver;
    IPtr<ISAXContentHandler> FContent;
    IPtr<ISAXDTDHandler> FDtd;
    IPtr<ISAXErrorHandler> FErrors;
    bool FParsing = false;
};

}  // namespace

IPtr<ISAXXMLReader> NewSAXXMLReader()
{
    return IPtr<ISAXXMLReader>(new TSAXXMLReader());
}

}  // namespace Platform::Msxml
