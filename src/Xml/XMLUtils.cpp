// TSAXHandler's parse loop and failure handling, and the file streams over
// POSIX descriptors.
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

int OpenFile(const UnicodeString& filename, int flags)
{
    UnicodeString systemName;
    if (const uint32_t code = Rtl::ToCheckedSystemPath(filename, systemName)) Rtl::RaiseOSError(code);
    const std::string path = Rtl::ToUtf8(systemName);
    int fd;
    do fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int err = errno;
        // A missing directory on the way is "path not found", as on Windows.
        if (err == ENOENT) {
            const size_t slash = path.find_last_of('/');
            struct stat dir;
            if (slash != std::string::npos && slash > 0 && ::stat(path.substr(0, slash).c_str(), &dir) != 0)
                err = ENOTDIR;
        }
        Utils::RaiseOSErrorFromErrno(err);
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        Utils::RaiseOSErrorFromErrno(EISDIR);
    }
    return fd;
}

UnicodeString Describe(const Char* uri, int32_t uriLn, const Char* localName, int32_t localNameLn)
{
    UnicodeStringView local(localName, localNameLn > 0 ? localNameLn : 0);
    if (uriLn <= 0) return Rtl::Format(SElementDescription, {local});
    return Rtl::Format(SElementDescriptionNS, {local, UnicodeStringView(uri, uriLn)});
}

}  // namespace

// --- Name indexers -----------------------------------------------------------

void CreateXmlNamespaceIndexers(std::unique_ptr<Utils::TUnicodeStringIndexer>& BaseNameIndexer,
                                std::unique_ptr<Utils::TUnicodeStringIndexer>& NamespaceIndexer)
{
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
    Rtl::IPtr<Rtl::ISequentialStream> stream(new TSequentialFileReadStream(filename));
    Process(stream.get(), filename);
}

void TSAXHandler::Process(Rtl::ISequentialStream* stream, const UnicodeString& filename)
{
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
    SetupReader(reader);
    HRESULT hr = reader.parse(stream);
    if (hr == S_OK) return;
    bool handled = false;
    HandleParseFailure(FException.get(), handled);
    if (handled) return;
    if (FException) throw Rtl::ERaise(std::move(FException));
    Rtl::Raise<EXmlException>(SUnspecifiedError);
}

void TSAXHandler::GetLocationInfo(UnicodeString& filename, int32_t& lineNumber, int32_t& column)
{
    filename = FFilename;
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

void TSAXHandler::HandleParseFailure(Rtl::TObject*, bool&) {}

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

HRESULT TSAXHandler::SetException(std::shared_ptr<Rtl::TObject> e) noexcept
{
    FException = std::move(e);
    return E_FAIL;
}

HRESULT TSAXHandler::HandleEventException(std::shared_ptr<Rtl::Exception> e) noexcept
{
    try {
        throw;
    } catch (const Rtl::ERaise& inner) {
        e->SetInnerException(inner.Shared());
    } catch (...) {
        // A foreign C++ exception carries no object; keep its text.
        try {
            e->SetInnerException(std::make_shared<Rtl::Exception>(Rtl::ExceptionMessage(std::current_exception())));
        } catch (...) {
        }
    }
    return SetException(std::move(e));
}

UnicodeString TSAXHandler::GetLocationText()
{
    if (!FLocator) return {};
    int32_t line = -1, column = -1;
    FLocator->getLineNumber(line);
    FLocator->getColumnNumber(column);
    return Rtl::Format(SLocationText, {line, column});
}

HRESULT TSAXHandler::putDocumentLocator(ISAXLocator* locator)
{
    FLocator = locator;
    return S_OK;
}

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
HRESULT TSAXHandler::error(ISAXLocator*, const Char*, HRESULT) { return S_OK; }
HRESULT TSAXHandler::ignorableWarning(ISAXLocator*, const Char*, HRESULT) { return S_OK; }

HRESULT TSAXHandler::fatalError(ISAXLocator*, const Char* message, HRESULT)
{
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
    FHandle = OpenFile(filename, O_RDONLY);
    ::posix_fadvise(FHandle, 0, 0, POSIX_FADV_SEQUENTIAL);
}

TSequentialFileReadStream::~TSequentialFileReadStream()
{
    if (FHandle >= 0) ::close(FHandle);
}

HRESULT TSequentialFileReadStream::Read(void* pv, uint32_t cb, uint32_t* pcbRead) noexcept
{
    ssize_t n;
    do n = ::read(FHandle, pv, cb);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (pcbRead) *pcbRead = 0;
        return E_FAIL;
    }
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
    FHandle = OpenFile(filename, O_WRONLY | O_CREAT | O_TRUNC);
}

TSequentialFileWriteStream::~TSequentialFileWriteStream()
{
    if (FHandle >= 0) ::close(FHandle);
}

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
        ssize_t n = ::write(FHandle, p + done, cb - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (pcbWritten) *pcbWritten = done;
            return E_FAIL;
        }
        done += static_cast<uint32_t>(n);
    }
    if (pcbWritten) *pcbWritten = done;
    return S_OK;
}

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

}  // namespace Xml
