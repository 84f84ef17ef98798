// The XSL template and processor on libxslt. The template compiles a copy
// of the stylesheet it is given; a processor transforms a copy of its input
// and puts the result tree into an output document or writes its text to an
// output stream. libxslt reads no file and no network resource for us: its
// document loader refuses every URI (document(), xsl:include, xsl:import)
// and its security preferences forbid writing files, creating folders and
// the network, so xsl:document and exsl:document fail too. A transformation
// is bounded in memory (its output and the values it makes on the way), in
// steps (its instructions, and the XPath steps of its expressions and of the
// predicates of its patterns) and in processor time, measured by a timer
// (the node walks libxslt counts nowhere, xsl:number and pattern matching,
// allocate as they go, and the string functions that could run long look at
// it too), besides libxslt's own depth limits. What an xsl:message says
// without ending the transformation is kept for the caller, who reports it.
#include <libxml/parser.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Msxml/DomTree.h"
#include "Platform/Msxml/Msxml.h"
#include "Platform/Msxml/XPathFunctions.h"
#include "Platform/Msxml/XmlMemory.h"
#include "Rtl/FileOpen.h"
#include "Rtl/Strings.h"

namespace Platform::Msxml {

namespace {

// Template calls nest this deep at most: libxslt recurses on the C stack.
constexpr int MaxTemplateDepth = 400;

xmlDocPtr RefuseLoad(const xmlChar*, xmlDictPtr, int, void*, xsltLoadType) { return nullptr; }

xsltSecurityPrefsPtr Prefs = nullptr;

void InstallXsltGuards()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xsltInit();
        // Set once: the handler keeps a message in the calling thread's scope.
        xsltSetGenericErrorFunc(nullptr, TXmlErrors::Generic);
        xsltSetLoaderFunc(RefuseLoad);
        Prefs = xsltNewSecurityPrefs();
        for (xsltSecurityOption option : {XSLT_SECPREF_READ_FILE, XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
                                          XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK})
            xsltSetSecurityPrefs(Prefs, option, xsltSecurityForbid);
        xsltSetDefaultSecurityPrefs(Prefs);
    });
}

// Collects the messages of libxslt and of libxml2 (XPath, parsing) for the
// duration of one call.
class TErrorScope : public TXmlErrors {
public:
    [[noreturn]] void Raise(Rtl::UnicodeStringView Fallback)
    {
        std::string text = Text();
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        DomError(Rtl::E_FAIL, text.empty() ? UnicodeString(Fallback) : FromXml(BAD_CAST text.c_str()));
    }
};

struct TDocFree {
    void operator()(xmlDocPtr Doc) const noexcept { xmlFreeDoc(Doc); }
};
using TDocHolder = std::unique_ptr<xmlDoc, TDocFree>;

struct TStyleFree {
    void operator()(xsltStylesheetPtr Style) const noexcept { xsltFreeStylesheet(Style); }
};
using TStyleHolder = std::shared_ptr<xsltStylesheet>;

// A tree of its own with Node's markup: a document's content, or the node
// as the only child. Made from the text, so nothing of the caller's tree is
// shared or changed; nothing external is read and no entity expands.
TDocHolder CopyTree(IXMLDOMNode* Node, Rtl::UnicodeStringView What, TErrorScope& Errors)
{
    TDOMNode& node = NodeOf(Node);
    std::string text;
    {
        TTreeLock lock(node);
        text = NodeXml(node.Node());
    }
    if (text.size() > static_cast<size_t>(INT_MAX)) DomError(Rtl::E_OUTOFMEMORY, u"The document is too large.");
    constexpr int options = XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context) DomError(Rtl::E_OUTOFMEMORY, u"Out of memory");
    TDocHolder doc(xmlCtxtReadMemory(context, text.data(), static_cast<int>(text.size()), nullptr, nullptr, options));
    const bool wellFormed = context->wellFormed;
    xmlFreeParserCtxt(context);
    if (!doc || !wellFormed) Errors.Raise(UnicodeString(What) + u" is not a well-formed document.");
    return doc;
}

// What libxslt says through a transformation's error function: the
// messages of xsl:message (each one call, or its text and then a line
// break), and, where the transformation fails, its errors. Everything goes
// on to the thread's TXmlErrors scope as before, so a failure's text holds
// it all; what a transformation that succeeded said is its messages.
class TTransformSayings {
public:
    static void Say(void* Sayings, const char* Format, ...)
    {
        va_list args, again;
        va_start(args, Format);
        va_copy(again, args);
        const int length = std::vsnprintf(nullptr, 0, Format, args);
        va_end(args);
        std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
        if (length > 0) std::vsnprintf(text.data(), text.size() + 1, Format, again);
        va_end(again);
        TXmlErrors::Generic(nullptr, "%s", text.c_str());
        // No exception may cross libxslt: a message that finds no memory is lost.
        try {
            static_cast<TTransformSayings*>(Sayings)->Add(text);
        } catch (...) {
        }
    }
    std::vector<UnicodeString> TakeMessages() { return std::move(FMessages); }

private:
    void Add(const std::string& Text)
    {
        FPending += Text;
        if (FPending.empty() || FPending.back() != '\n') return;
        FPending.pop_back();
        FMessages.push_back(FromXml(BAD_CAST FPending.c_str()));
        FPending.clear();
    }
    std::string FPending;
    std::vector<UnicodeString> FMessages;
};

class TXSLProcessor : public Rtl::TInterfacedObject, public IXSLProcessor {
    RTL_CLASS(TXSLProcessor, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IXSLProcessor, Com::IDispatch)
public:
    explicit TXSLProcessor(TStyleHolder Style) : FStyle(std::move(Style)) {}

    void Set_input(const OleVariant& var) override { FInput = NodeOfVariant(var); }
    void Set_output(const OleVariant& output) override
    {
        const OleVariant& v = output.Deref();
        if (v.VarType() != Com::VT_UNKNOWN && v.VarType() != Com::VT_DISPATCH)
            DomError(Rtl::E_INVALIDARG, u"The output must be a document or a stream.");
        IPtr<Rtl::IInterface> target = v.AsInterface();
        IPtr<IXMLDOMDocument> document = target.Query<IXMLDOMDocument>();
        IPtr<Rtl::ISequentialStream> stream = document ? nullptr : target.Query<Rtl::ISequentialStream>();
        if (!document && !stream) DomError(Rtl::E_INVALIDARG, u"The output must be a document or a stream.");
        FOutputDocument = std::move(document);
        FOutputStream = std::move(stream);
    }

    bool transform() override
    {
        if (!FInput) DomError(Rtl::E_FAIL, u"The processor has no input.");
        if (!FOutputDocument && !FOutputStream) DomError(Rtl::E_FAIL, u"The processor has no output.");
        FMessages.clear();
        TErrorScope errors;
        TDocHolder input = CopyTree(FInput.get(), u"The input", errors);
        xsltTransformContextPtr context = xsltNewTransformContext(FStyle.get(), input.get());
        if (!context) DomError(Rtl::E_OUTOFMEMORY, u"Out of memory");
        TTransformSayings sayings;
        xsltSetTransformErrorFunc(context, &sayings, TTransformSayings::Say);
        xsltSetCtxtSecurityPrefs(Prefs, context);
        if (!UseLinearStringFunctions(*context->xpathCtxt)) {
            xsltFreeTransformContext(context);
            throw std::bad_alloc();
        }
        context->maxTemplateDepth = MaxTemplateDepth;
        const TXmlBounds& bounds = XmlBounds();
        // Instructions and XPath steps (the predicates of patterns among
        // them) each count against the step bound.
        context->opLimit = static_cast<unsigned long>(bounds.TransformSteps);
        context->xpathCtxt->opLimit = static_cast<unsigned long>(bounds.TransformSteps);
        TDocHolder result;
        bool tooLarge = false, tooSlow = false;
        const uint64_t failures = XmlAllocationFailures();
        {
            // An allocation that would cross the bound fails, and the
            // engine stops at its next instruction.
            TXmlMemoryBound bound(bounds.TransformBytes, true);
            bound.OnReached([](void* Context) { static_cast<xsltTransformContextPtr>(Context)->state = XSLT_STATE_STOPPED; },
                            context);
            // Past its time the engine stops at its next instruction, and
            // every XPath step and string function fails, so a walk testing
            // patterns ends soon.
            TXmlTimeBound time(bounds.TransformMilliseconds);
            time.OnReached([](void* Context) {
                auto* transform = static_cast<xsltTransformContextPtr>(Context);
                transform->state = XSLT_STATE_STOPPED;
                transform->xpathCtxt->opLimit = 1;
            }, context);
            result.reset(xsltApplyStylesheetUser(FStyle.get(), input.get(), nullptr, nullptr, nullptr, context));
            tooLarge = bound.Reached();
            tooSlow = time.Reached();
        }
        const auto spent = [](unsigned long Count, unsigned long Limit) { return Limit != 0 && Count >= Limit; };
        const bool tooLong =
            spent(context->opCount, context->opLimit) || spent(context->xpathCtxt->opCount, context->xpathCtxt->opLimit);
        const bool failed = !result || context->state == XSLT_STATE_ERROR || context->state == XSLT_STATE_STOPPED;
        xsltFreeTransformContext(context);
        // Out of memory, whatever the engine made of it is no result.
        if (XmlAllocationFailures() != failures) {
            result.reset();
            throw std::bad_alloc();
        }
        if (tooLarge || tooSlow || tooLong) {
            result.reset();
            DomError(Rtl::E_FAIL, tooLarge ? u"The transformation needs more than " + Rtl::SizeText(bounds.TransformBytes) + u" of memory."
                                  : tooSlow ? u"The transformation takes more than " + TimeText(bounds.TransformMilliseconds) +
                                                  u" of processor time."
                                            : u"The transformation takes more than " + Rtl::UIntToStr(bounds.TransformSteps) + u" steps.");
        }
        if (failed) errors.Raise(u"The transformation failed.");
        std::vector<UnicodeString> messages = sayings.TakeMessages();
        if (FOutputStream) {
            Write(result.get());
        } else {
            // A tree without the stylesheet's dictionary, as our own trees are.
            result->type = XML_DOCUMENT_NODE;
            TDocHolder plain(xmlCopyDoc(result.get(), 1));
            if (!plain) DomError(Rtl::E_OUTOFMEMORY, u"Out of memory");
            ReplaceDocumentTree(*FOutputDocument, plain.release());
        }
        FMessages = std::move(messages);
        return true;
    }
    // What the xsl:message instructions of the last transformation said, if it succeeded.
    const std::vector<UnicodeString>& Messages() const noexcept { return FMessages; }

private:
    static IPtr<IXMLDOMNode> NodeOfVariant(const OleVariant& Value)
    {
        const OleVariant& v = Value.Deref();
        IPtr<IXMLDOMNode> node;
        if (v.VarType() == Com::VT_UNKNOWN || v.VarType() == Com::VT_DISPATCH) node = v.AsInterface().Query<IXMLDOMNode>();
        if (!node) DomError(Rtl::E_INVALIDARG, u"The input must be a document or a node.");
        NodeOf(node.get());
        return node;
    }

    // The result's text as xsl:output asks, in one Write.
    void Write(xmlDocPtr Result)
    {
        xmlChar* text = nullptr;
        int length = 0;
        if (xsltSaveResultToString(&text, &length, Result, FStyle.get()) != 0)
            DomError(Rtl::E_FAIL, u"The result could not be serialised.");
        std::unique_ptr<xmlChar, void (*)(void*)> owned(text, xmlFree);
        uint32_t written = 0;
        const Rtl::HRESULT hr = length > 0 ? FOutputStream->Write(text, static_cast<uint32_t>(length), &written) : Rtl::S_OK;
        if (Com::Failed(hr)) DomError(hr, Com::SysErrorMessage(hr));
    }

    TStyleHolder FStyle;
    IPtr<IXMLDOMNode> FInput;
    IPtr<IXMLDOMDocument> FOutputDocument;
    IPtr<Rtl::ISequentialStream> FOutputStream;
    std::vector<UnicodeString> FMessages;
};

class TXSLTemplate : public Rtl::TInterfacedObject, public IXSLTemplate {
    RTL_CLASS(TXSLTemplate, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IXSLTemplate, Com::IDispatch)
public:
    void Set_stylesheet(IXMLDOMNode* stylesheet) override
    {
        if (!stylesheet) DomError(Rtl::E_INVALIDARG, u"The stylesheet must be a document or a node.");
        IPtr<IXMLDOMNode> node(stylesheet);
        TErrorScope errors;
        TDocHolder doc = CopyTree(stylesheet, u"The stylesheet", errors);
        // A stylesheet that compiles owns the document; one that does not leaves it to us.
        xsltStylesheetPtr style = xsltParseStylesheetDoc(doc.get());
        if (!style) errors.Raise(u"The stylesheet could not be compiled.");
        doc.release();
        if (style->errors > 0) {
            xsltFreeStylesheet(style);
            errors.Raise(u"The stylesheet could not be compiled.");
        }
        FStyle = TStyleHolder(style, TStyleFree());
        FStylesheet = std::move(node);
    }
    IPtr<IXMLDOMNode> Get_stylesheet() override { return FStylesheet; }
    IPtr<IXSLProcessor> createProcessor() override
    {
        if (!FStyle) DomError(Rtl::E_FAIL, u"The template has no stylesheet.");
        return IPtr<IXSLProcessor>(new TXSLProcessor(FStyle));
    }

private:
    IPtr<IXMLDOMNode> FStylesheet;
    TStyleHolder FStyle;
};

}  // namespace

bool TransformWithMessages(IXSLProcessor& Processor, const std::function<void(const UnicodeString&)>& Message)
{
    const bool done = Processor.transform();
    if (const auto* own = dynamic_cast<const TXSLProcessor*>(Rtl::InterfaceToObject(&Processor)))
        for (const UnicodeString& text : own->Messages()) Message(text);
    return done;
}

IPtr<IXSLTemplate> NewXSLTemplate()
{
    InstallXsltGuards();
    InstallXmlAllocator();
    return IPtr<IXSLTemplate>(new TXSLTemplate);
}

}  // namespace Platform::Msxml
