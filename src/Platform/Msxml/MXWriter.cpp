// The XML writer: SAX content events written as markup into a string or,
// in its encoding, into a stream. A character the stream's encoding cannot
// hold is written as a character reference in text and attribute values;
// in a name or a processing instruction, where XML has no reference, it
// fails the write, as a reference to an entity that was not read does. The
// string output keeps to the text limit. A failure stays with the writer,
// which answers it to every later event, and to output and flush, until its
// output is set again.
#include <memory>
#include <string>

#include "Platform/Msxml/DomTree.h"
#include "Platform/Msxml/XmlMemory.h"
#include "Rtl/Exceptions.h"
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

// The code points below which a code page holds every character: all for
// the Unicode forms; code page 1252 holds some more above its bound.
char32_t HeldBelow(uint32_t CodePage)
{
    switch (CodePage) {
    case 20127: return 0x80;
    case 28591: return 0x100;
    case 1252: return 0x80;
    default: return 0x110000;
    }
}

// The code point that starts at Text[I], a surrogate pair taken whole (I
// then moves to its second half).
char32_t CodePointAt(const SaxChar* Text, int32_t Length, int32_t& I)
{
    const char32_t c = Text[I];
    if (c >= 0xD800 && c <= 0xDBFF && I + 1 < Length && Text[I + 1] >= 0xDC00 && Text[I + 1] <= 0xDFFF)
        return 0x10000 + ((c - 0xD800) << 10) + (Text[++I] - 0xDC00);
    return c;
}

// What a failed event answers while the writer keeps its failure.
constexpr HRESULT NoMapping = Com::HResultFromWin32(1113);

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
    explicit TMXWriter(const TGUID& ClassID) : FClassID(ClassID), FLimit(XmlBounds().OutputCharacters) {}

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
            Repertoire();
            return;
        }
        if (!v.IsEmpty() && !v.IsNull() && !Com::VarToStr(v).empty())
            DomError(Rtl::E_INVALIDARG, u"The parameter is incorrect.");
        Reset();
    }
    OleVariant Get_output() override
    {
        RaiseFailure();
        if (FStream) return FStreamValue;
        return OleVariant(FText);
    }
    void Set_encoding(const UnicodeString& strEncoding) override
    {
        const uint32_t codePage = CodePageOf(strEncoding);
        if (!codePage) DomError(Rtl::E_INVALIDARG, u"The encoding is not supported: " + strEncoding);
        FEncoding = strEncoding;
        if (FStream) Repertoire();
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
        RaiseFailure();
        const HRESULT hr = WritePending();
        if (Com::Failed(hr)) DomError(hr, Com::SysErrorMessage(hr));
    }

    // ---- ISAXContentHandler ----
    HRESULT putDocumentLocator(ISAXLocator*) override { return FFailure; }
    HRESULT startDocument() override
    {
        if (FOmitDeclaration || Com::Failed(FFailure)) return FFailure;
        const UnicodeString encoding = FStream ? FEncoding : UnicodeString(u"UTF-16");
        Put(u"<?xml version=\"" + FVersion + u"\" encoding=\"" + encoding + u"\" standalone=\"" +
            (FStandalone ? u"yes" : u"no") + u"\"?>\r\n");
        FWritten = false;   // the first element starts its own line already
        return FFailure;
    }
    HRESULT endDocument() override
    {
        if (Com::Failed(FFailure)) return FFailure;
        CloseStartTag();
        if (Com::Failed(FFailure)) return FFailure;
        return WritePending();
    }
    HRESULT startPrefixMapping(const SaxChar* pwchPrefix, int32_t cchPrefix, const SaxChar* pwchUri, int32_t cchUri) override
    {
        if (cchPrefix < 0 || cchUri < 0) return Rtl::E_INVALIDARG;
        if (Com::Failed(FFailure)) return FFailure;
        UnicodeString declaration = u" xmlns";
        if (cchPrefix) {
            declaration += u":";
            if (!Name(declaration, pwchPrefix, cchPrefix, u"namespace prefix")) return FFailure;
        }
        declaration += u"=\"";
        if (!Escape(declaration, pwchUri, cchUri, true)) return FFailure;
        FMappings += declaration + u"\"";
        return FFailure;
    }
    HRESULT endPrefixMapping(const SaxChar*, int32_t) override { return FFailure; }
    HRESULT startElement(const SaxChar*, int32_t, const SaxChar*, int32_t, const SaxChar* pwchQName, int32_t cchQName,
                         ISAXAttributes* pAttributes) override
    {
        if (cchQName <= 0) return Rtl::E_INVALIDARG;
        if (Com::Failed(FFailure)) return FFailure;
        CloseStartTag();
        if (FIndent && FWritten) NewLine(FDepth);
        UnicodeString tag = u"<";
        if (!Name(tag, pwchQName, cchQName, u"element name")) return FFailure;
        tag.append(FMappings);
        FMappings.clear();
        int32_t count = 0;
        if (pAttributes && Com::Succeeded(pAttributes->getLength(&count)))
            for (int32_t i = 0; i < count; ++i) {
                const SaxChar *name = nullptr, *value = nullptr;
                int32_t nameLength = 0, valueLength = 0;
                if (Com::Failed(pAttributes->getQName(i, &name, &nameLength)) ||
                    Com::Failed(pAttributes->getValue(i, &value, &valueLength)))
                    return Rtl::E_FAIL;
                tag += u" ";
                if (!Name(tag, name, std::max(nameLength, 0), u"attribute name")) return FFailure;
                tag += u"=\"";
                if (!Escape(tag, value, valueLength, true)) return FFailure;
                tag += u"\"";
            }
        Put(tag);
        FOpenTag = true;
        FChildren = false;
        ++FDepth;
        return FFailure;
    }
    HRESULT endElement(const SaxChar*, int32_t, const SaxChar*, int32_t, const SaxChar* pwchQName, int32_t cchQName) override
    {
        if (cchQName <= 0 || FDepth == 0) return Rtl::E_INVALIDARG;
        if (Com::Failed(FFailure)) return FFailure;
        --FDepth;
        if (FOpenTag) {
            FOpenTag = false;
            Put(u"/>");
        } else {
            if (FIndent && FChildren) NewLine(FDepth);
            UnicodeString tag = u"</";
            if (!Name(tag, pwchQName, cchQName, u"element name")) return FFailure;
            Put(tag + u">");
        }
        FChildren = true;
        return FFailure;
    }
    HRESULT characters(const SaxChar* pwchChars, int32_t cchChars) override
    {
        if (cchChars < 0) return Rtl::E_INVALIDARG;
        if (Com::Failed(FFailure)) return FFailure;
        CloseStartTag();
        UnicodeString text;
        if (Escape(text, pwchChars, cchChars, false)) Put(text);
        FChildren = false;
        return FFailure;
    }
    HRESULT ignorableWhitespace(const SaxChar* pwchChars, int32_t cchChars) override
    {
        if (cchChars < 0) return Rtl::E_INVALIDARG;
        if (Com::Failed(FFailure)) return FFailure;
        CloseStartTag();
        UnicodeString text;
        if (Escape(text, pwchChars, cchChars, false)) Put(text);
        return FFailure;
    }
    HRESULT processingInstruction(const SaxChar* pwchTarget, int32_t cchTarget, const SaxChar* pwchData,
                                  int32_t cchData) override
    {
        if (cchTarget <= 0 || cchData < 0) return Rtl::E_INVALIDARG;
        if (Com::Failed(FFailure)) return FFailure;
        CloseStartTag();
        if (FIndent && FWritten) NewLine(FDepth);
        UnicodeString pi = u"<?";
        if (!Name(pi, pwchTarget, cchTarget, u"processing instruction")) return FFailure;
        if (cchData) {
            pi += u" ";
            if (!Name(pi, pwchData, cchData, u"processing instruction")) return FFailure;
        }
        Put(pi.append(u"?>"));
        return FFailure;
    }
    // The writer hears of no document type, so a reference to an entity
    // the reader did not read would not load again: it fails the write.
    HRESULT skippedEntity(const SaxChar* pwchName, int32_t cchName) override
    {
        if (cchName < 0) return Rtl::E_INVALIDARG;
        if (Com::Failed(FFailure)) return FFailure;
        FFailure = Rtl::E_FAIL;
        FFailureText = u"The entity \"" + UnicodeString(pwchName, static_cast<size_t>(cchName)) +
                       u"\" was not read, and no document type declares it in the output.";
        return FFailure;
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
        FHeldBelow = HeldBelow(0);
        FCp1252 = false;
        FBomWritten = false;
        FOpenTag = false;
        FChildren = false;
        FWritten = false;
        FDepth = 0;
        FMappings.clear();
        FFailure = Rtl::S_OK;
        FFailureText.clear();
        FTooLong = 0;
        FLimit = XmlBounds().OutputCharacters;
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
    // Whether Extra characters more keep the string within the text limit;
    // the writer fails when they would not.
    bool Fits(size_t Extra)
    {
        if (FStream || uint64_t{FText.size()} + Extra <= FLimit) return true;
        FTooLong = uint64_t{FText.size()} + Extra;
        FFailure = Rtl::E_OUTOFMEMORY;
        return false;
    }
    // Appends Text: to the string, up to the text limit, or to what the
    // stream gets next.
    void Put(const UnicodeString& Text)
    {
        if (Com::Failed(FFailure) || !Fits(Text.size())) return;
        FText += Text;
        FWritten = true;
        if (FStream && FText.size() >= StreamPiece) WritePending();
    }
    // Raises the failure the writer keeps, if any: past the text limit, the
    // EOutOfMemory of every text that would pass it.
    void RaiseFailure() const
    {
        if (FTooLong)
            Rtl::RaiseWithCause<Rtl::EOutOfMemory>(u"The output would be at least " + Rtl::UIntToStr(FTooLong) +
                                                       u" characters long, more than the " + Rtl::UIntToStr(FLimit) +
                                                       u" a text may hold.",
                                                   Rtl::SOutOfMemory);
        if (Com::Failed(FFailure)) DomError(FFailure, FFailureText);
    }
    // The characters the stream's encoding holds.
    void Repertoire()
    {
        const uint32_t codePage = CodePageOf(FEncoding);
        FHeldBelow = HeldBelow(codePage);
        FCp1252 = codePage == 1252;
    }
    // Whether the output's encoding holds the code point C.
    bool Holds(char32_t C) const
    {
        if (C < FHeldBelow) return true;
        Rtl::AnsiChar byte;
        return FCp1252 && C <= 0xFFFF && Rtl::CharToAnsi(static_cast<Rtl::Char>(C), byte);
    }
    // Appends Text, a name or the data of a processing instruction, which
    // XML gives no references: false, the writer failed, when it holds a
    // character the encoding cannot.
    bool Name(UnicodeString& Out, const SaxChar* Text, int32_t Length, Rtl::UnicodeStringView What)
    {
        for (int32_t i = 0; i < Length && FHeldBelow <= 0xFFFF; ++i) {
            const int32_t at = i;
            if (Text[i] < FHeldBelow) continue;
            const char32_t c = CodePointAt(Text, Length, i);
            if (Holds(c)) continue;
            FFailure = NoMapping;
            FFailureText = u"The " + UnicodeString(What) + u" \"" + UnicodeString(Text, static_cast<size_t>(Length)) +
                           u"\" holds " + CharacterName(UnicodeString(Text + at, static_cast<size_t>(i - at + 1))) +
                           u", which " + FEncoding + u" cannot hold.";
            return false;
        }
        Out.append(Text, static_cast<size_t>(Length));
        return true;
    }
    // Appends Text escaped; a character the encoding cannot hold becomes a
    // character reference, and so do the line ends and tabs of an
    // attribute value and a carriage return, which a reader would change.
    // False, the writer failed, once the output would pass the text limit.
    bool Escape(UnicodeString& Out, const SaxChar* Text, int32_t Length, bool InAttribute)
    {
        if (!Fits(Out.size() + static_cast<size_t>(std::max(Length, 0)))) return false;
        Out.reserve(Out.size() + static_cast<size_t>(std::max(Length, 0)));
        const bool escaping = !FNoEscaping || InAttribute;
        const char32_t heldBelow = FHeldBelow;
        int32_t plain = 0;   // the start of the characters not yet appended
        const auto flush = [&](int32_t End) { Out.append(Text + plain, static_cast<size_t>(End - plain)); };
        for (int32_t i = 0; i < Length; ++i) {
            const SaxChar c = Text[i];
            if (c > u'>' && c < heldBelow) continue;
            const Rtl::UnicodeStringView replacement = !escaping ? Rtl::UnicodeStringView()
                                                       : c == u'&'   ? u"&amp;"
                                                       : c == u'<'   ? u"&lt;"
                                                       : c == u'>'   ? u"&gt;"
                                                       : c == u'\r'  ? u"&#13;"
                                                       : !InAttribute ? Rtl::UnicodeStringView()
                                                       : c == u'"'   ? u"&quot;"
                                                       : c == u'\n'  ? u"&#10;"
                                                       : c == u'\t'  ? u"&#9;"
                                                                     : Rtl::UnicodeStringView();
            if (!replacement.empty()) {
                flush(i);
                Out += replacement;
                plain = i + 1;
                if (!Fits(Out.size())) return false;
                continue;
            }
            if (c < heldBelow) continue;
            const int32_t at = i;
            const char32_t point = CodePointAt(Text, Length, i);
            if (Holds(point)) continue;
            flush(at);
            Out += u"&#" + Rtl::UIntToStr(point) + u";";
            plain = i + 1;
            if (!Fits(Out.size())) return false;
        }
        flush(Length);
        return Fits(Out.size());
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
    char32_t FHeldBelow = HeldBelow(0);   // of the stream's encoding; a string holds all
    bool FCp1252 = false;
    bool FByteOrderMark = true, FIndent = false, FStandalone = false, FOmitDeclaration = false, FNoEscaping = false;
    bool FBomWritten = false, FOpenTag = false, FChildren = false, FWritten = false;
    size_t FDepth = 0;
    HRESULT FFailure = Rtl::S_OK;   // what the writer failed with, kept until output is set
    UnicodeString FFailureText;
    uint64_t FTooLong = 0;   // the length the string would have had past the text limit
    uint64_t FLimit;         // of the string, the text limit as the output was set
};

}  // namespace

IPtr<IMXWriter> NewMXWriter(const TGUID& ClassID)
{
    return IPtr<IMXWriter>(new TMXWriter(ClassID));
}

}  // namespace Platform::Msxml
