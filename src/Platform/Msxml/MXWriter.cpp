// The XML writer: SAX content events written as markup into a string or,
// in its encoding, into a stream.
#include <memory>
#include <string>

#include "Platform/Msxml/DomTree.h"
#include "Rtl/Encoding.h"
#include "Rtl/Strings.h"

namespace Platform::Msxml {

namespace {

// Code pages of the encoding names the writer takes.
uint32_t CodePageOf(const UnicodeString& Name)
{
    static constexpr struct {
        Rtl::UnicodeStringView Name;
        uint32_t CodePage;
    } names[] = {
        {u"UTF-8", 65001},      {u"UTF-16", 1200},       {u"UCS-2", 1200},       {u"UTF-16LE", 1200},
        {u"UTF-16BE", 1201},    {u"ISO-8859-1", 28591},  {u"US-ASCII", 20127},   {u"windows-1252", 1252},
    };
    for (const auto& n : names)
        if (Rtl::SameText(Name, n.Name)) return n.CodePage;
    return 0;
}

// Pending text is handed to a stream in pieces of about this many units.
constexpr size_t StreamPiece = 32 * 1024;

class TMXWriter : public Rtl::TInterfacedObject,
                  public IMXWriter,
                  public ISAXContentHandler,
                  public ISAXErrorHandler,
                  public ISAXDTDHandler,
                  public Rtl::IPersist {
    RTL_CLASS(TMXWriter, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IMXWriter, Com::IDispatch, ISAXContentHandler, ISAXErrorHandler, ISAXDTDHandler,
                   Rtl::IPersist)
public:
    explicit TMXWriter(const TGUID& ClassID) : FClassID(ClassID) {}

    // ---- IMXWriter ----
    void Set_output(const OleVariant& varDestination) override
    {
        const OleVariant& v = varDestination.Deref();
        if (v.VarType() == Com::VT_UNKNOWN || v.VarType() == Com::VT_DISPATCH) {
            IPtr<Rtl::ISequentialStream> stream = v.AsInterface().Query<Rtl::ISequentialStream>();
            if (!stream) DomError(Rtl::E_INVALIDARG, u"The parameter is incorrect.");
            Reset();
            FStreamValue = v;
            FStream = std::move(stream);
            return;
        }
        if (!v.IsEmpty() && !v.IsNull() && !Com::VarToStr(v).empty())
            DomError(Rtl::E_INVALIDARG, u"The parameter is incorrect.");
        Reset();
    }
    OleVariant Get_output() override
    {
        if (FStream) return FStreamValue;
        return OleVariant(FText);
    }
    void Set_encoding(const UnicodeString& strEncoding) override
    {
        if (!CodePageOf(strEncoding)) DomError(Rtl::E_INVALIDARG, u"The encoding is not supported: " + strEncoding);
        FEncoding = strEncoding;
    }
    UnicodeString Get_encoding() override { return FEncoding; }
    void Set_byteOrderMark(bool fWriteByteOrderMark) override { FByteOrderMark = fWriteByteOrderMark; }
    bool Get_byteOrderMark() override { return FByteOrderMark; }
    void Set_indent(bool fIndentMode) override { FIndent = fIndentMode; }
    bool Get_indent() override { return FIndent; }
    void Set_standalone(bool fValue) override { FStandalone = fValue; }
    bool Get_standalone() override { return FStandalone; }
    void Set_omitXMLDeclaration(bool fValue) override { FOmitDeclaration = fValue; }
    bool Get_omitXMLDeclaration() override { return FOmitDeclaration; }
    void Set_version(const UnicodeString& strVersion) override { FVersion = strVersion; }
    UnicodeString Get_version() override { return FVersion; }
    void Set_disableOutputEscaping(bool fValue) override { FNoEscaping = fValue; }
    bool Get_disableOutputEscaping() override { return FNoEscaping; }
    void flush() override
    {
        const HRESULT hr = WritePending();
        if (Com::Failed(hr)) DomError(hr, Com::SysErrorMessage(hr));
    }

    // ---- ISAXContentHandler ----
    HRESULT putDocumentLocator(ISAXLocator*) override { return Rtl::S_OK; }
    HRESULT startDocument() override
    {
        if (FOmitDeclaration) return Rtl::S_OK;
        const UnicodeString encoding = FStream ? FEncoding : UnicodeString(u"UTF-16");
        Put(u"<?xml version=\"" + FVersion + u"\" encoding=\"" + encoding + u"\" standalone=\"" +
            (FStandalone ? u"yes" : u"no") + u"\"?>\r\n");
        FWritten = false;   // the first element starts its own line already
        return Rtl::S_OK;
    }
    HRESULT endDocument() override
    {
        CloseStartTag();
        return WritePending();
    }
    HRESULT startPrefixMapping(const SaxChar* pwchPrefix, int32_t cchPrefix, const SaxChar* pwchUri, int32_t cchUri) override
    {
        if (cchPrefix < 0 || cchUri < 0) return Rtl::E_INVALIDARG;
        UnicodeString declaration = u" xmlns";
        if (cchPrefix) declaration.append(u":").append(pwchPrefix, static_cast<size_t>(cchPrefix));
        declaration += u"=\"";
        Escape(declaration, pwchUri, cchUri, true);
        FMappings += declaration + u"\"";
        return Rtl::S_OK;
    }
    HRESULT endPrefixMapping(const SaxChar*, int32_t) override { return Rtl::S_OK; }
    HRESULT startElement(const SaxChar*, int32_t, const SaxChar*, int32_t, const SaxChar* pwchQName, int32_t cchQName,
                         ISAXAttributes* pAttributes) override
    {
        if (cchQName <= 0) return Rtl::E_INVALIDARG;
        CloseStartTag();
        if (FIndent && FWritten) NewLine(FDepth);
        UnicodeString tag = u"<";
        tag.append(pwchQName, static_cast<size_t>(cchQName)).append(FMappings);
        FMappings.clear();
        int32_t count = 0;
        if (pAttributes && Com::Succeeded(pAttributes->getLength(&count)))
            for (int32_t i = 0; i < count; ++i) {
                const SaxChar *name = nullptr, *value = nullptr;
                int32_t nameLength = 0, valueLength = 0;
                if (Com::Failed(pAttributes->getQName(i, &name, &nameLength)) ||
                    Com::Failed(pAttributes->getValue(i, &value, &valueLength)))
                    return Rtl::E_FAIL;
                tag.append(u" ").append(name, static_cast<size_t>(std::max(nameLength, 0))).append(u"=\"");
                Escape(tag, value, valueLength, true);
                tag += u"\"";
            }
        Put(tag);
        FOpenTag = true;
        FChildren = false;
        ++FDepth;
        return Rtl::S_OK;
    }
    HRESULT endElement(const SaxChar*, int32_t, const SaxChar*, int32_t, const SaxChar* pwchQName, int32_t cchQName) override
    {
        if (cchQName <= 0 || FDepth == 0) return Rtl::E_INVALIDARG;
        --FDepth;
        if (FOpenTag) {
            FOpenTag = false;
            Put(u"/>");
        } else {
            if (FIndent && FChildren) NewLine(FDepth);
            Put(u"</" + UnicodeString(pwchQName, static_cast<size_t>(cchQName)) + u">");
        }
        FChildren = true;
        return Rtl::S_OK;
    }
    HRESULT characters(const SaxChar* pwchChars, int32_t cchChars) override
    {
        if (cchChars < 0) return Rtl::E_INVALIDARG;
        CloseStartTag();
        UnicodeString text;
        Escape(text, pwchChars, cchChars, false);
        Put(text);
        FChildren = false;
        return Rtl::S_OK;
    }
    HRESULT ignorableWhitespace(const SaxChar* pwchChars, int32_t cchChars) override
    {
        if (cchChars < 0) return Rtl::E_INVALIDARG;
        CloseStartTag();
        Put(UnicodeString(pwchChars, static_cast<size_t>(cchChars)));
        return Rtl::S_OK;
    }
    HRESULT processingInstruction(const SaxChar* pwchTarget, int32_t cchTarget, const SaxChar* pwchData,
                                  int32_t cchData) override
    {
        if (cchTarget <= 0 || cchData < 0) return Rtl::E_INVALIDARG;
        CloseStartTag();
        if (FIndent && FWritten) NewLine(FDepth);
        UnicodeString pi = u"<?";
        pi.append(pwchTarget, static_cast<size_t>(cchTarget));
        if (cchData) pi.append(u" ").append(pwchData, static_cast<size_t>(cchData));
        Put(pi.append(u"?>"));
        return Rtl::S_OK;
    }
    HRESULT skippedEntity(const SaxChar* pwchName, int32_t cchName) override
    {
        if (cchName < 0) return Rtl::E_INVALIDARG;
        CloseStartTag();
        UnicodeString reference = u"&";
        Put(reference.append(pwchName, static_cast<size_t>(cchName)).append(u";"));
        return Rtl::S_OK;
    }

    // ---- ISAXErrorHandler, ISAXDTDHandler: nothing to write ----
    HRESULT error(ISAXLocator*, const SaxChar*, HRESULT) override { return Rtl::S_OK; }
    HRESULT fatalError(ISAXLocator*, const SaxChar*, HRESULT) override { return Rtl::S_OK; }
    HRESULT ignorableWarning(ISAXLocator*, const SaxChar*, HRESULT) override { return Rtl::S_OK; }
    HRESULT notationDecl(const SaxChar*, int32_t, const SaxChar*, int32_t, const SaxChar*, int32_t) override
    {
        return Rtl::S_OK;
    }
    HRESULT unparsedEntityDecl(const SaxChar*, int32_t, const SaxChar*, int32_t, const SaxChar*, int32_t, const SaxChar*,
                               int32_t) override
    {
        return Rtl::S_OK;
    }

    HRESULT GetClassID(TGUID* classID) noexcept override
    {
        if (!classID) return Rtl::E_POINTER;
        *classID = FClassID;
        return Rtl::S_OK;
    }

private:
    void Reset()
    {
        FText.clear();
        FStream = nullptr;
        FStreamValue = OleVariant();
        FBomWritten = false;
        FOpenTag = false;
        FChildren = false;
        FWritten = false;
        FDepth = 0;
        FMappings.clear();
    }
    void CloseStartTag()
    {
        if (!FOpenTag) return;
        FOpenTag = false;
        Put(u">");
    }
    void NewLine(size_t Depth)
    {
        Put(u"\r\n");
        Put(UnicodeString(Depth, u'\t'));
    }
    // Appends Text: to the string, or to what the stream gets next.
    void Put(const UnicodeString& Text)
    {
        FText += Text;
        FWritten = true;
        if (FStream && FText.size() >= StreamPiece) WritePending();
    }
    void Escape(UnicodeString& Out, const SaxChar* Text, int32_t Length, bool InAttribute) const
    {
        Out.reserve(Out.size() + static_cast<size_t>(std::max(Length, 0)));
        for (int32_t i = 0; i < Length; ++i) {
            const SaxChar c = Text[i];
            if (FNoEscaping && !InAttribute) {
                Out += c;
                continue;
            }
            switch (c) {
            case u'&': Out += u"&amp;"; break;
            case u'<': Out += u"&lt;"; break;
            case u'>': Out += u"&gt;"; break;
            case u'"':
                if (InAttribute) Out += u"&quot;";
                else Out += c;
                break;
            default: Out += c;
            }
        }
    }
    // Hands the pending text to the stream in its encoding.
    HRESULT WritePending()
    {
        if (!FStream) return Rtl::S_OK;
        std::unique_ptr<Rtl::TEncoding> encoding(Rtl::TEncoding::GetEncoding(CodePageOf(FEncoding)));
        std::string bytes;
        if (!FBomWritten && FByteOrderMark) bytes = std::string(encoding->GetPreamble());
        FBomWritten = true;
        const Rtl::TBytes text = encoding->GetBytes(FText);
        bytes.append(text.begin(), text.end());
        FText.clear();
        for (size_t done = 0; done < bytes.size();) {
            uint32_t written = 0;
            const HRESULT hr = FStream->Write(bytes.data() + done, static_cast<uint32_t>(bytes.size() - done), &written);
            if (Com::Failed(hr)) return hr;
            if (written == 0) return Rtl::E_FAIL;
            done += written;
        }
        return Rtl::S_OK;
    }

    TGUID FClassID;
    UnicodeString FText;   // the output string, or the text the stream has yet to get
    IPtr<Rtl::ISequentialStream> FStream;
    OleVariant FStreamValue;
    UnicodeString FEncoding = u"UTF-16", FVersion = u"1.0", FMappings;
    bool FByteOrderMark = true, FIndent = false, FStandalone = false, FOmitDeclaration = false, FNoEscaping = false;
    bool FBomWritten = false, FOpenTag = false, FChildren = false, FWritten = false;
    size_t FDepth = 0;
};

}  // namespace

IPtr<IMXWriter> NewMXWriter(const TGUID& ClassID)
{
    return IPtr<IMXWriter>(new TMXWriter(ClassID));
}

}  // namespace Platform::Msxml
