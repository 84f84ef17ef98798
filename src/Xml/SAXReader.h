// The SAX reader of script files: expat behind the content-handler,
// error-handler, locator and attribute interfaces the XML reader is written
// against. Namespaces are not processed (qualified names and the xmlns
// attributes are reported as they stand); no DTD or external entity is ever
// loaded, and entity expansion is bounded by expat's amplification limits.
// Texts reach the handlers as UTF-16 with their lengths.
#pragma once
#include <cstdint>
#include <memory>

#include "Rtl/ActiveX.h"
#include "Rtl/Types.h"

namespace Xml {

using Rtl::Char;
using Rtl::HRESULT;

// Where the event being handled starts: 1-based line and column.
class ISAXLocator {
public:
    virtual HRESULT getLineNumber(int32_t& line) = 0;
    virtual HRESULT getColumnNumber(int32_t& column) = 0;

protected:
    ~ISAXLocator() = default;
};

// The attributes of the start tag being handled, valid during that call only.
class ISAXAttributes {
public:
    virtual HRESULT getLength(int32_t& length) = 0;
    virtual HRESULT getQName(int32_t index, const Char*& name, int32_t& nameLn) = 0;
    virtual HRESULT getValue(int32_t index, const Char*& value, int32_t& valueLn) = 0;

protected:
    ~ISAXAttributes() = default;
};

class ISAXContentHandler {
public:
    virtual HRESULT putDocumentLocator(ISAXLocator* locator) = 0;
    virtual HRESULT startDocument() = 0;
    virtual HRESULT endDocument() = 0;
    virtual HRESULT startPrefixMapping(const Char* prefix, int32_t prefixLn, const Char* uri, int32_t uriLn) = 0;
    virtual HRESULT endPrefixMapping(const Char* prefix, int32_t prefixLn) = 0;
    virtual HRESULT startElement(const Char* uri, int32_t uriLn, const Char* localName, int32_t localNameLn,
                                 const Char* qName, int32_t qNameLn, ISAXAttributes& attributes) = 0;
    virtual HRESULT endElement(const Char* uri, int32_t uriLn, const Char* localName, int32_t localNameLn,
                               const Char* qName, int32_t qNameLn) = 0;
    virtual HRESULT characters(const Char* chars, int32_t charsLn) = 0;
    virtual HRESULT ignorableWhitespace(const Char* chars, int32_t charsLn) = 0;
    virtual HRESULT processingInstruction(const Char* target, int32_t targetLn, const Char* data, int32_t dataLn) = 0;
    virtual HRESULT skippedEntity(const Char* name, int32_t nameLn) = 0;

protected:
    ~ISAXContentHandler() = default;
};

class ISAXErrorHandler {
public:
    virtual HRESULT error(ISAXLocator* locator, const Char* message, HRESULT errorCode) = 0;
    virtual HRESULT fatalError(ISAXLocator* locator, const Char* message, HRESULT errorCode) = 0;
    virtual HRESULT ignorableWarning(ISAXLocator* locator, const Char* message, HRESULT errorCode) = 0;

protected:
    ~ISAXErrorHandler() = default;
};

// One reader parses one stream. A handler call that answers anything but
// S_OK stops the parse; parse then answers E_FAIL. A document that is not
// well formed, or a stream that fails, is reported to the error handler's
// fatalError, located, before parse answers E_FAIL.
class TSAXReader {
public:
    TSAXReader();
    ~TSAXReader();
    TSAXReader(const TSAXReader&) = delete;
    TSAXReader& operator=(const TSAXReader&) = delete;

    void putContentHandler(ISAXContentHandler* handler) noexcept;
    void putErrorHandler(ISAXErrorHandler* handler) noexcept;
    HRESULT parse(Rtl::ISequentialStream* stream) noexcept;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace Xml
