// TSAXHandler's parse loop and failure handling, and the file streams over
// descriptors opened through Rtl::CreateFile.
#include "Xml/XMLUtils.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Rtl/Strings.h"
#include "Rtl/Format.h"
#include "Utils/SysUtils.h"
#include "Xml/Consts.h"
#include "Xml/Exceptions.h"

namespace Xml {

using Rtl::E_FAIL;
using Rtl::E_NOTIMPL;
using Rtl::S_OK;

namespace {

// The file opened through the program's one open call; its code raised as EOSError.
Rtl::TFileHandle OpenFile(const UnicodeString& filename, uint32_t access, uint32_t share, uint32_t disposition)
{
    Rtl::TFileHandle file;
    // CreateFile answers an error code, and zero means the file is open, so a handle leaves this
    // function only after a successful open.
    if (const uint32_t code = Rtl::CreateFile(filename, access, share, disposition, 0, file)) Rtl::RaiseOSError(code);
    return file;
}

// Builds the element text for the UnexpectedStart and UnexpectedEnd messages. The namespace form
// is chosen only when uriLn is positive; with uriLn 0 the text holds the local name alone.
UnicodeString Describe(const Char* uri, int32_t uriLn, const Char* localName, int32_t localNameLn)
{
    // The names come as pointer and length. A negative length is taken as 0, so it can't turn into
    // a huge view.
    UnicodeStringView local(localName, localNameLn > 0 ? localNameLn : 0);
    if (uriLn <= 0) return Rtl::Format(SElementDescription, {local});
    return Rtl::Format(SElementDescriptionNS, {local, UnicodeStringView(uri, uriLn)});
}

}  // namespace

// --- Name indexers -----------------------------------------------------------

void CreateXmlNamespaceIndexers(std::unique_ptr<Utils::TUnicodeStringIndexer>& BaseNameIndexer,
                                std::unique_ptr<Utils::TUnicodeStringIndexer>& NamespaceIndexer)
{
    // Both pointers are replaced before the check below, and the IndexOf calls in that check do
    // the seeding. Their order therefore fixes the numbers: moving "lang" ahead of "space" would
    // swap indexes 0 and 1 and raise.
    BaseNameIndexer = std::make_unique<Utils::TUnicodeStringIndexer>();
    NamespaceIndexer = std::make_unique<Utils::TUnicodeStringIndexer>();
    // The seeded indexes are fixed: the XML command family relies on them.
    if (NamespaceIndexer->IndexOf(u"") != 0 || NamespaceIndexer->IndexOf(XmlNamespaceURI) != 1 ||
        NamespaceIndexer->IndexOf(XmlnsNamespaceURI) != 2 || BaseNameIndexer->IndexOf(u"space") != 0 ||
        BaseNameIndexer->IndexOf(u"lang") != 1 || BaseNameIndexer->IndexOf(u"base") != 2)
        Rtl::Raise<EXmlException>(UnicodeString(SErrorTElementMapper));
}

// --- TSAXHandler -------------------------------------------------------------

TSAXHandler::~TSAXHandler() = default;

void TSAXHandler::Process(const UnicodeString& filename)
{
    // The constructor opens the file, so a failed open raises before FFilename or FException is
    // touched. The IPtr holds the stream until the parse has returned or raised.
    Rtl::IPtr<Rtl::ISequentialStream> stream(new TSequentialFileReadStream(filename));
    Process(stream.get(), filename);
}

void TSAXHandler::Process(Rtl::ISequentialStream* stream, const UnicodeString& filename)
{
    // Clears the name on return and on a raise alike. It is still set while HandleParseFailure
    // runs, so an override can report it through GetLocationInfo.
    struct TClear {
        UnicodeString& Name;
        ~TClear() { Name.clear(); }
    } clear{FFilename};
    FFilename = filename;
    Process(stream);
}

void TSAXHandler::Process(Rtl::ISequentialStream* stream)
{
    // A failure left from an earlier parse belongs to whoever raised it.
    FException.reset();
    // Declared before the reader, so it is destroyed after it: both raw pointers are reset on
    // every way out, and neither is left pointing at a reader that has gone.
    struct TClear {
        TSAXHandler& Self;
        ~TClear()
        {
            Self.FLocator = nullptr;
            Self.FReader = nullptr;
        }
    } clear{*this};
    TSAXReader reader;
    FReader = &reader;
    // Must come before parse, because this is where the handlers are registered. An override that
    // doesn't call the base has to register them itself.
    SetupReader(reader);
    HRESULT hr = reader.parse(stream);
    // The result of parse alone decides. An exception stored by an event method has no effect if
    // parse still answers S_OK, so event methods should return the E_FAIL that SetException gives
    // them.
    if (hr == S_OK) return;
    bool handled = false;
    // The hook gets a plain pointer while FException keeps its share. If it sets handled, Process
    // returns normally and the exception stays pending until the next parse resets it.
    HandleParseFailure(FException.get(), handled);
    if (handled) return;
    if (FException) throw Rtl::ERaise(std::move(FException));
    // Reached when parse failed but nothing was recorded, for instance when an event method
    // returned a failure code without calling SetException.
    Rtl::Raise<EXmlException>(SUnspecifiedError);
}

void TSAXHandler::GetLocationInfo(UnicodeString& filename, int32_t& lineNumber, int32_t& column)
{
    filename = FFilename;
    GetLocation(lineNumber, column);
}

void TSAXHandler::GetLocation(int32_t& lineNumber, int32_t& column)
{
    if (FLocator) {
        FLocator->getColumnNumber(column);
        FLocator->getLineNumber(lineNumber);
    } else {
        lineNumber = -1;
        column = -1;
    }
}

void TSAXHandler::SetupReader(TSAXReader& reader)
{
    reader.putContentHandler(this);
    reader.putErrorHandler(this);
}

// Leaves handled false, so by default every failed parse raises.
void TSAXHandler::HandleParseFailure(Rtl::TObject*, bool&) {}

// Records the exception and answers E_FAIL, so an event method can return this call's result
// directly.
HRESULT TSAXHandler::UnexpectedStart(const Char* uri, int32_t uriLn, const Char* localName, int32_t localNameLn)
{
    return SetException(std::make_shared<EUnexpectedElement>(
        Rtl::Format(SUnexpectedStartOfElement, {Describe(uri, uriLn, localName, localNameLn)})));
}

HRESULT TSAXHandler::UnexpectedEnd(const Char* uri, int32_t uriLn, const Char* localName, int32_t localNameLn)
{
    return SetException(std::make_shared<EUnexpectedElement>(
        Rtl::Format(SUnexpectedEndOfElement, {Describe(uri, uriLn, localName, localNameLn)})));
}

// The last call wins here, whereas fatalError keeps a failure that is already pending.
HRESULT TSAXHandler::SetException(std::shared_ptr<Rtl::TObject> e) noexcept
{
    FException = std::move(e);
    return E_FAIL;
}

HRESULT TSAXHandler::HandleEventException(std::shared_ptr<Rtl::Exception> e) noexcept
{
    try {
        // Rethrows the exception being handled to find its type. Outside a catch block there is
        // nothing to rethrow and the program terminates.
        throw;
    } catch (const Rtl::ERaise& inner) {
        // Shares the raised object itself, so its class and its own inner exceptions are kept.
        e->SetInnerException(inner.Shared());
    } catch (...) {
        // A foreign C++ exception carries no object; keep its text.
        try {
            // Making the copy can itself throw, and this method is noexcept. In that case e is
            // recorded without an inner exception.
            e->SetInnerException(std::make_shared<Rtl::Exception>(Rtl::ExceptionMessage(std::current_exception())));
        } catch (...) {
        }
    }
    return SetException(std::move(e));
}

UnicodeString TSAXHandler::GetLocationText()
{
    if (!FLocator) return {};
    // The values start at -1, so a position the locator doesn't fill in shows as -1 and not as
    // garbage.
    int32_t line = -1, column = -1;
    FLocator->getLineNumber(line);
    FLocator->getColumnNumber(column);
    return Rtl::Format(SLocationText, {line, column});
}

HRESULT TSAXHandler::putDocumentLocator(ISAXLocator* locator)
{
    // Only borrowed: the guard in Process resets it when the parse ends.
    FLocator = locator;
    return S_OK;
}

// The default events accept their input and let the parse go on; a subclass overrides those it
// needs.
HRESULT TSAXHandler::startDocument() { return S_OK; }
HRESULT TSAXHandler::endDocument() { return S_OK; }
HRESULT TSAXHandler::startPrefixMapping(const Char*, int32_t, const Char*, int32_t) { return S_OK; }
HRESULT TSAXHandler::endPrefixMapping(const Char*, int32_t) { return S_OK; }
HRESULT TSAXHandler::startElement(const Char*, int32_t, const Char*, int32_t, const Char*, int32_t, ISAXAttributes&)
{
    return S_OK;
}
HRESULT TSAXHandler::endElement(const Char*, int32_t, const Char*, int32_t, const Char*, int32_t) { return S_OK; }
HRESULT TSAXHandler::characters(const Char*, int32_t) { return S_OK; }
HRESULT TSAXHandler::ignorableWhitespace(const Char*, int32_t) { return S_OK; }
HRESULT TSAXHandler::processingInstruction(const Char*, int32_t, const Char*, int32_t) { return S_OK; }
HRESULT TSAXHandler::skippedEntity(const Char*, int32_t) { return S_OK; }
// Errors and warnings reported here are neither recorded nor turned into a failure.
HRESULT TSAXHandler::error(ISAXLocator*, const Char*, HRESULT) { return S_OK; }
HRESULT TSAXHandler::ignorableWarning(ISAXLocator*, const Char*, HRESULT) { return S_OK; }

HRESULT TSAXHandler::fatalError(ISAXLocator*, const Char* message, HRESULT)
{
    // An exception already stored by an event method is kept, since it names the cause more
    // closely than the reader's message. If building the text throws, FException stays empty and
    // Process raises SUnspecifiedError.
    if (!FException) {
        try {
            FException = std::make_shared<ESAXFatalError>(
                Rtl::Format(SSAXFatalError, {message ? UnicodeStringView(message) : UnicodeStringView(), GetLocationText()}));
        } catch (...) {
        }
    }
    return S_OK;
}

// --- TSequentialFileReadStream ------------------------------------------------

TSequentialFileReadStream::TSequentialFileReadStream(const UnicodeString& filename)
{
    FFile = OpenFile(filename, Rtl::GENERIC_READ, Rtl::FILE_SHARE_READ, Rtl::OPEN_EXISTING);
    ::posix_fadvise(FFile.Fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

TSequentialFileReadStream::~TSequentialFileReadStream() = default;

HRESULT TSequentialFileReadStream::Read(void* pv, uint32_t cb, uint32_t* pcbRead) noexcept
{
    ssize_t n;
    // A signal can interrupt the read before any data arrives; the call is then simply repeated.
    do n = ::read(FFile.Fd(), pv, cb);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (pcbRead) *pcbRead = 0;
        return E_FAIL;
    }
    // One read may deliver fewer bytes than asked, and the end of the file is S_OK with a count of
    // 0. For a 300-byte file and cb 1000, the calls typically give 300 and then 0, so callers must
    // look at the count.
    if (pcbRead) *pcbRead = static_cast<uint32_t>(n);
    return S_OK;
}

HRESULT TSequentialFileReadStream::Write(const void*, uint32_t, uint32_t* pcbWritten) noexcept
{
    if (pcbWritten) *pcbWritten = 0;
    return E_NOTIMPL;
}

// --- TSequentialFileWriteStream -----------------------------------------------

TSequentialFileWriteStream::TSequentialFileWriteStream(const UnicodeString& filename)
{
    // No sharing: nobody else opens the file while it is written.
    FFile = OpenFile(filename, Rtl::GENERIC_WRITE, 0, Rtl::CREATE_ALWAYS);
    ::posix_fadvise(FFile.Fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

TSequentialFileWriteStream::~TSequentialFileWriteStream() = default;

HRESULT TSequentialFileWriteStream::Read(void*, uint32_t, uint32_t* pcbRead) noexcept
{
    if (pcbRead) *pcbRead = 0;
    return E_NOTIMPL;
}

HRESULT TSequentialFileWriteStream::Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) noexcept
{
    const auto* p = static_cast<const char*>(pv);
    uint32_t done = 0;
    while (done < cb) {
        // A write may take only part of the data. If 4096 of 10000 bytes are taken, the next turn
        // writes the remaining 5904 from offset 4096.
        ssize_t n = ::write(FFile.Fd(), p + done, cb - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too, otherwise the loop could spin without progress. The caller
        // still learns how many bytes went out before it.
        if (n <= 0) {
            if (pcbWritten) *pcbWritten = done;
            return E_FAIL;
        }
        done += static_cast<uint32_t>(n);
    }
    if (pcbWritten) *pcbWritten = done;
    return S_OK;
}

// The stream only goes forward. This and the following unsupported calls leave their out
// parameters untouched, so callers must check the result before using them.
HRESULT TSequentialFileWriteStream::Seek(int64_t, uint32_t, uint64_t*) noexcept { return E_NOTIMPL; }
HRESULT TSequentialFileWriteStream::SetSize(uint64_t) noexcept { return E_NOTIMPL; }
HRESULT TSequentialFileWriteStream::CopyTo(Rtl::IStream*, uint64_t, uint64_t*, uint64_t*) noexcept { return E_NOTIMPL; }
HRESULT TSequentialFileWriteStream::Commit(uint32_t) noexcept { return E_NOTIMPL; }
HRESULT TSequentialFileWriteStream::Revert() noexcept { return E_NOTIMPL; }
HRESULT TSequentialFileWriteStream::LockRegion(uint64_t, uint64_t, uint32_t) noexcept { return E_NOTIMPL; }
HRESULT TSequentialFileWriteStream::UnlockRegion(uint64_t, uint64_t, uint32_t) noexcept { return E_NOTIMPL; }
HRESULT TSequentialFileWriteStream::Stat(Rtl::STATSTG*, uint32_t) noexcept { return E_NOTIMPL; }

HRESULT TSequentialFileWriteStream::Clone(Rtl::IStream** stm) noexcept
{
    if (stm) *stm = nullptr;
    return E_NOTIMPL;
}

void CreateDOMDocument(Rtl::IPtr<Com::TypeLibs::IXMLDOMDocument3>& Document, Com::IDispatch* Schemas,
                       const UnicodeString& SelectionNamespaces)
{
    using Com::OleVariant;
    // Set up in a local pointer and handed over at the end, so a call that raises midway leaves
    // the caller's Document as it was.
    Rtl::IPtr<Com::TypeLibs::IXMLDOMDocument3> doc = Com::TypeLibs::CoDOMDocument60::Create();
    // With async off, a load returns only once the document is complete, so callers need not wait
    // for a ready state.
    doc->Set_async(false);
    doc->Set_validateOnParse(false);
    doc->Set_resolveExternals(false);
    doc->Set_preserveWhiteSpace(false);
    doc->Set_schemas(OleVariant(Rtl::IPtr<Com::IDispatch>(Schemas)));
    doc->setProperty(u"NewParser", OleVariant(true));
    if (!SelectionNamespaces.empty()) doc->setProperty(u"SelectionNamespaces", OleVariant(SelectionNamespaces));
    Document = std::move(doc);
}

}  // namespace Xml
