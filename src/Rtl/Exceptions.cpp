// The exception base and its carrier.
#include "Rtl/Exceptions.h"

#include <cerrno>
#include <cstring>

#include "Rtl/Strings.h"

namespace Rtl {

// Carries raised objects through C++ throws and turns system error codes into exceptions with
// Windows wording. ERaise keeps the raised object held, while what and ExceptionMessage read text
// back from it. On the system side an errno becomes a Win32 code, the code finds its text in a
// table, and RaiseOSErrorText throws the EOSError. A failing call can first leave a detail in a
// per-thread slot with SetOSErrorDetail; RaiseOSErrorWithDetail, on the same thread, then takes it
// and attaches it as the cause.
Exception::Exception(UnicodeString message) : FMessage(std::move(message))
{
    // The hook is optional. It runs at construction, so the captured stack is that of the code
    // creating the exception, even if the throw comes later.
    if (CaptureStackInfo) FStackInfo = CaptureStackInfo();
}

Exception::~Exception() = default;

UnicodeString MessageWithCause(const Exception& E)
{
    if (E.Cause().empty()) return E.Message();
    return E.Message() + u"\n" + E.Cause();
}

namespace {
// The keeper behind a carrier's pointers: one hold while it lives.
struct THeldRaised {
    // Must stay declared before Hold: members initialise in declaration order, and Hold is built
    // from Object.get().
    std::shared_ptr<TObject> Object;
    TObjectHold Hold;
    explicit THeldRaised(std::shared_ptr<TObject> o) noexcept : Object(std::move(o)), Hold(Object.get()) {}
    ~THeldRaised() { Hold.Reset(); }   // released before the object goes
};
}  // namespace

// A null pointer leaves FObject empty, which what and ExceptionMessage answer with the plain word
// "exception".
ERaise::ERaise(std::shared_ptr<TObject> raised)
{
    if (!raised) return;
    // Read before the move below, which empties raised.
    TObject* object = raised.get();
    // An aliasing shared_ptr: it points at the object but owns the THeldRaised. Copies of the
    // carrier therefore share one hold, and it ends when the last copy goes.
    FObject = std::shared_ptr<TObject>(std::make_shared<THeldRaised>(std::move(raised)), object);
}

Exception* ERaise::AsException() const noexcept { return As<Exception>(); }

// Builds the text on the first call and keeps it in FWhat, so the returned pointer outlives the
// call and later calls give the same text.
const char* ERaise::what() const noexcept
{
    try {
        if (FWhat.empty()) {
            if (auto* e = AsException())
                FWhat = ToUtf8(e->ClassName()) + ": " + ToUtf8(MessageWithCause(*e));
            else if (FObject)
                FWhat = ToUtf8(FObject->ClassName());
            else
                FWhat = "exception";
        }
        return FWhat.c_str();
    } catch (...) {
        // Building the text allocates and may throw, which would end the process in a noexcept
        // function; a literal needs no memory.
        return "exception";
    }
}

// Rethrows the stored exception to sort it by type. A null pointer throws nothing and falls
// through to the last line, as does a type that no named handler catches. Unlike what, it gives
// the message without class name or cause.
UnicodeString ExceptionMessage(const std::exception_ptr& e)
{
    try {
        if (e) std::rethrow_exception(e);
    } catch (const ERaise& r) {
        if (auto* ex = r.AsException()) return ex->Message();
        return r.Object() ? r.Object()->ClassName() : UnicodeString(u"exception");
    } catch (const std::bad_alloc&) {
        // This handler must precede the std::exception one, which would also catch bad_alloc and
        // answer with its what() text.
        return UnicodeString(SOutOfMemory);
    } catch (const std::exception& x) {
        UnicodeString r;
        // Widens byte by byte without decoding. The step through unsigned char keeps byte E9 as
        // U+00E9; a signed char would extend to U+FFE9.
        for (const char* p = x.what(); *p; ++p) r += static_cast<Char>(static_cast<unsigned char>(*p));
        return r;
    } catch (...) {
    }
    return u"Unknown exception";
}

// --- Win32 error texts ---------------------------------------------------------------

namespace {

struct TSysErrorRow {
    uint32_t Code;
    const char16_t* Text;
};

// The system's texts of the codes this program answers, by code.
constexpr TSysErrorRow SysErrors[] = {
    {2, u"The system cannot find the file specified."},
    {3, u"The system cannot find the path specified."},
    {4, u"The system cannot open the file."},
    {5, u"Access is denied."},
    {6, u"The handle is invalid."},
    {8, u"Not enough memory resources are available to process this command."},
    {14, u"Not enough memory resources are available to complete this operation."},
    {17, u"The system cannot move the file to a different disk drive."},
    {18, u"There are no more files."},
    {19, u"The media is write protected."},
    {21, u"The device is not ready."},
    {31, u"A device attached to the system is not functioning."},
    {32, u"The process cannot access the file because it is being used by another process."},
    {33, u"The process cannot access the file because another process has locked a portion of the file."},
    {50, u"The request is not supported."},
    {53, u"The network path was not found."},
    {67, u"The network name cannot be found."},
    {80, u"The file exists."},
    {87, u"The parameter is incorrect."},
    {89, u"The system cannot start another process at this time."},
    {112, u"There is not enough space on the disk."},
    {123, u"The filename, directory name, or volume label syntax is incorrect."},
    {145, u"The directory is not empty."},
    {161, u"The specified path is invalid."},
    {170, u"The requested resource is in use."},
    {183, u"Cannot create a file when that file already exists."},
    {206, u"The filename or extension is too long."},
    {223, u"The file size exceeds the limit allowed and cannot be saved."},
    {234, u"More data is available."},
    {267, u"The directory name is invalid."},
    {995, u"The I/O operation has been aborted because of either a thread exit or an application request."},
    {1006, u"The volume for a file has been externally altered so that the opened file is no longer valid."},
    {1015, u"The registry is corrupted. The structure of one of the files containing registry data is corrupted, or the system's memory image of the file is corrupted, or the file could not be recovered because the alternate copy or log was absent or corrupted."},
    {1016, u"An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or write out, or flush, one of the files that contain the system's image of the registry."},
    {1018, u"Illegal operation attempted on a registry key that has been marked for deletion."},
    {1052, u"The requested control is not valid for this service."},
    {1056, u"An instance of the service is already running."},
    {1058, u"The service cannot be started, either because it is disabled or because it has no enabled devices associated with it."},
    {1060, u"The specified service does not exist as an installed service."},
    {1061, u"The service cannot accept control messages at this time."},
    {1062, u"The service has not been started."},
    {1113, u"No mapping for the Unicode character exists in the target multi-byte code page."},
    {1117, u"The request could not be performed because of an I/O device error."},
    {1155, u"No application is associated with the specified file for this operation."},
    {1203, u"The network path was either typed incorrectly, does not exist, or the network provider is not currently available. Please try retyping the path or contact your network administrator."},
    {1326, u"The user name or password is incorrect."},
    {1400, u"Invalid window handle."},
    {1460, u"This operation returned because the timeout period expired."},
    {1722, u"The RPC server is unavailable."},
    {1921, u"The name of the file cannot be resolved by the system."},
    {2250, u"This network connection does not exist."},
    {2404, u"The device is in use by an active process and cannot be disconnected."},
};

[[noreturn]] void RaiseOSErrorText(uint32_t Code, const UnicodeString& Text, UnicodeStringView Cause = {})
{
    // Code 5 gives "System Error.  Code: 5.", a line break, then "Access is denied." The cause
    // travels separately, and MessageWithCause appends it on a line of its own.
    RaiseWithCause<EOSError>(UnicodeString(Cause), u"System Error.  Code: " + IntToStr(Code) + u".\n" + Text, Code);
}

struct TOSErrorDetail {
    uint32_t Code = 0;
    UnicodeString Text;
};
// One slot per thread, so a failure on one thread cannot replace or pick up the detail of another.
thread_local TOSErrorDetail LastOSErrorDetail;

}  // namespace

UnicodeString SysErrorMessage(uint32_t Code)
{
    // A code without a row gives an empty string, which RaiseOSErrorFromErrno tests for.
    for (const TSysErrorRow& row : SysErrors)
        if (row.Code == Code) return row.Text;
    return {};
}

// Several errnos share a code, so the mapping cannot be reversed: EACCES, EPERM and EISDIR all
// give 5. Each code returned here has a row in SysErrors; a new one needs its row too.
uint32_t Win32ErrorFromErrno(int Errno) noexcept
{
    switch (Errno) {
    case ENOENT: return 2;          // ERROR_FILE_NOT_FOUND
    case ENOTDIR: return 3;         // ERROR_PATH_NOT_FOUND
    case EMFILE: case ENFILE: return 4;
    case EACCES: case EPERM: case EISDIR: return 5;
    case EROFS: return 19;          // ERROR_WRITE_PROTECT
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EXDEV: return 17;          // ERROR_NOT_SAME_DEVICE
    case EOPNOTSUPP: return 50;     // ERROR_NOT_SUPPORTED
    case EEXIST: return 80;
    case EINVAL: return 87;
    case ENOSPC: case EDQUOT: return 112;
    case ENOTEMPTY: return 145;     // ERROR_DIR_NOT_EMPTY
    case ENAMETOOLONG: return 206;
    case EFBIG: return 223;         // ERROR_FILE_TOO_LARGE
    case ELOOP: return 1921;        // ERROR_CANT_RESOLVE_FILENAME
    case EIO: return 1117;          // ERROR_IO_DEVICE
    default: return 31;             // ERROR_GEN_FAILURE
    }
}

void RaiseOSError(uint32_t Code) { RaiseOSErrorText(Code, SysErrorMessage(Code)); }

void RaiseOSError(uint32_t Code, UnicodeStringView Detail)
{
    RaiseOSErrorText(Code, SysErrorMessage(Code), Detail);
}

void RaiseOSErrorFromErrno(int Errno)
{
    const uint32_t code = Win32ErrorFromErrno(Errno);
    UnicodeString text = SysErrorMessage(code);
    if (text.empty()) {
        char buf[256];
        // The returned pointer is used, not buf, because glibc's strerror_r may answer with a
        // static string and leave buf unwritten.
        text = FromUtf8(strerror_r(Errno, buf, sizeof buf));
    }
    RaiseOSErrorText(code, text);
}

uint32_t SetOSErrorDetail(uint32_t Code, UnicodeString Detail)
{
    // Replaces whatever detail was waiting. The code is stored with it so that TakeOSErrorDetail
    // can tell whether it belongs to the error being raised.
    LastOSErrorDetail = {Code, std::move(Detail)};
    return Code;
}

uint32_t SetOSErrorDetail(uint32_t Code, const std::string& Detail) { return SetOSErrorDetail(Code, FromUtf8(Detail)); }

void ClearOSErrorDetail() noexcept
{
    LastOSErrorDetail.Code = 0;
    LastOSErrorDetail.Text.clear();
}

UnicodeString TakeOSErrorDetail(uint32_t Code)
{
    UnicodeString text;
    if (LastOSErrorDetail.Code == Code) text = std::move(LastOSErrorDetail.Text);
    // Clears on a mismatch too: with a detail stored for 5, asking for 32 returns nothing and
    // drops it, so it cannot attach to a later, unrelated error 5.
    ClearOSErrorDetail();
    return text;
}

void RaiseOSErrorWithDetail(uint32_t Code)
{
    const UnicodeString detail = TakeOSErrorDetail(Code);
    // RaiseOSError throws, so the line after it runs only when there is a detail.
    if (detail.empty()) RaiseOSError(Code);
    RaiseOSError(Code, detail);
}

}  // namespace Rtl
