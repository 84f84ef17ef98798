// The ground under the XML state machine: TSAXHandler, which runs one SAX
// parse at a time and turns whatever went wrong in it into one located
// exception, the sequential file streams the reader and the XML commands
// use, and the seeded name indexers shared by the element mapper and the XML
// commands.
#pragma once
#include <memory>

#include "Com/TypeLibs/MsXml.h"
#include "Rtl/ActiveX.h"
#include "Rtl/Exceptions.h"
#include "Rtl/FileOpen.h"
#include "Rtl/Interfaces.h"
#include "Utils/StringHashIndex.h"
#include "Xml/SAXReader.h"

namespace Xml {

using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

// The namespace names of the prefixes xml and xmlns.
inline constexpr UnicodeStringView XmlNamespaceURI = u"http://www.w3.org/XML/1998/namespace";
inline constexpr UnicodeStringView XmlnsNamespaceURI = u"http://www.w3.org/2000/xmlns/";

// Creates the local-name and namespace indexers and seeds them: namespaces
// "" (0), XmlNamespaceURI (1), XmlnsNamespaceURI (2); local names "space" (0),
// "lang" (1), "base" (2). Any other index raises EXmlException.
void CreateXmlNamespaceIndexers(std::unique_ptr<Utils::TUnicodeStringIndexer>& BaseNameIndexer,
                                std::unique_ptr<Utils::TUnicodeStringIndexer>& NamespaceIndexer);

// A new DOM document (CoDOMDocument60) set, in this order: async,
// validateOnParse, resolveExternals and preserveWhiteSpace false, schemas to
// Schemas (nil is the only value taken), "NewParser" true and, only when
// SelectionNamespaces is not empty, "SelectionNamespaces". A failing call
// raises its OLE error.
void CreateDOMDocument(Rtl::IPtr<Com::TypeLibs::IXMLDOMDocument3>& Document, Com::IDispatch* Schemas,
                       const UnicodeString& SelectionNamespaces);

class TSAXHandler : public Rtl::TObject, public ISAXContentHandler, public ISAXErrorHandler {
    RTL_CLASS(TSAXHandler, Rtl::TObject)
public:
    TSAXHandler() = default;
    ~TSAXHandler() override;

    // Opens the file (an OS error raises before any parsing) and parses it.
    void Process(const UnicodeString& filename);
    // Parses the stream, reporting positions with this file name.
    void Process(Rtl::ISequentialStream* stream, const UnicodeString& filename);
    void Process(Rtl::ISequentialStream* stream);

    // The file name, line and column of the event being handled; outside a
    // parse the lines and columns are -1.
    void GetLocationInfo(UnicodeString& filename, int32_t& lineNumber, int32_t& column);
    void GetLocation(int32_t& lineNumber, int32_t& column);
    const UnicodeString& Filename() const noexcept { return FFilename; }

    TSAXReader* Reader() const noexcept { return FReader; }
    void SetReader(TSAXReader* reader) noexcept { FReader = reader; }

    // ISAXContentHandler
    HRESULT putDocumentLocator(ISAXLocator* locator) override;
    HRESULT startDocument() override;
    HRESULT endDocument() override;
    HRESULT startPrefixMapping(const Char* prefix, int32_t prefixLn, const Char* uri, int32_t uriLn) override;
    HRESULT endPrefixMapping(const Char* prefix, int32_t prefixLn) override;
    HRESULT startElement(const Char* uri, int32_t uriLn, const Char* localName, int32_t localNameLn,
                         const Char* qName, int32_t qNameLn, ISAXAttributes& attributes) override;
    HRESULT endElement(const Char* uri, int32_t uriLn, const Char* localName, int32_t localNameLn,
                       const Char* qName, int32_t qNameLn) override;
    HRESULT characters(const Char* chars, int32_t charsLn) override;
    HRESULT ignorableWhitespace(const Char* chars, int32_t charsLn) override;
    HRESULT processingInstruction(const Char* target, int32_t targetLn, const Char* data, int32_t dataLn) override;
    HRESULT skippedEntity(const Char* name, int32_t nameLn) override;

    // ISAXErrorHandler
    HRESULT error(ISAXLocator* locator, const Char* message, HRESULT errorCode) override;
    HRESULT fatalError(ISAXLocator* locator, const Char* message, HRESULT errorCode) override;
    HRESULT ignorableWarning(ISAXLocator* locator, const Char* message, HRESULT errorCode) override;

protected:
    virtual void SetupReader(TSAXReader& reader);
    // Called after a failed parse with the pending failure (may be nullptr).
    virtual void HandleParseFailure(Rtl::TObject* exceptionObject, bool& handled);
    virtual HRESULT UnexpectedStart(const Char* uri, int32_t uriLn, const Char* localName, int32_t localNameLn);
    virtual HRESULT UnexpectedEnd(const Char* uri, int32_t uriLn, const Char* localName, int32_t localNameLn);

    // Makes e the pending failure (replacing any earlier one); answers E_FAIL.
    HRESULT SetException(std::shared_ptr<Rtl::TObject> e) noexcept;
    // Inside a catch block: e gets the exception being handled as its inner
    // exception and becomes the pending failure; answers E_FAIL.
    HRESULT HandleEventException(std::shared_ptr<Rtl::Exception> e) noexcept;
    // " on line %d and column %d", or empty outside a parse.
    UnicodeString GetLocationText();
    Rtl::TObject* PendingException() const noexcept { return FException.get(); }

private:
    ISAXLocator* FLocator = nullptr;
    TSAXReader* FReader = nullptr;
    std::shared_ptr<Rtl::TObject> FException;
    UnicodeString FFilename;
};

// Reads a file front to back.
class TSequentialFileReadStream : public Rtl::TInterfacedObject, public Rtl::ISequentialStream {
    RTL_CLASS(TSequentialFileReadStream, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Rtl::ISequentialStream)
public:
    // Raises EOSError when the file cannot be opened for reading.
    explicit TSequentialFileReadStream(const UnicodeString& filename);
    ~TSequentialFileReadStream() override;
    HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) noexcept override;
    HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) noexcept override;
    int Handle() const noexcept { return FFile.Fd(); }

private:
    Rtl::TFileHandle FFile;
};

// Writes a new file front to back; an existing file is truncated. The file
// is open without sharing while the object lives.
class TSequentialFileWriteStream : public Rtl::TInterfacedObject, public Rtl::IStream {
    RTL_CLASS_MAKE(TSequentialFileWriteStream, Rtl::TInterfacedObject, Rtl::TCtor<Rtl::UnicodeString>)
    RTL_INTERFACES(Rtl::TInterfacedObject, Rtl::IStream, Rtl::ISequentialStream)
public:
    // Raises EOSError when the file cannot be created.
    explicit TSequentialFileWriteStream(const UnicodeString& filename);
    ~TSequentialFileWriteStream() override;
    HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) noexcept override;
    HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) noexcept override;
    HRESULT Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) noexcept override;
    HRESULT SetSize(uint64_t libNewSize) noexcept override;
    HRESULT CopyTo(Rtl::IStream* stm, uint64_t cb, uint64_t* pcbRead, uint64_t* pcbWritten) noexcept override;
    HRESULT Commit(uint32_t grfCommitFlags) noexcept override;
    HRESULT Revert() noexcept override;
    HRESULT LockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) noexcept override;
    HRESULT UnlockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) noexcept override;
    HRESULT Stat(Rtl::STATSTG* statstg, uint32_t grfStatFlag) noexcept override;
    HRESULT Clone(Rtl::IStream** stm) noexcept override;

private:
    Rtl::TFileHandle FFile;
};

}  // namespace Xml
