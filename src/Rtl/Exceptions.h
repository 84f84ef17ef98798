// Exceptions are heap objects, as in the design: raising throws a carrier
// (ERaise) that owns the raised TObject, usually an Exception. Handlers match
// the carried object by its class; a re-raise throws the same object again.
#pragma once
#include <exception>
#include <memory>
#include <string>
#include "Rtl/Object.h"

namespace Rtl {

class Exception : public TObject {
    RTL_CLASS_DEF(Exception, TObject, u"System.SysUtils", TCtor<UnicodeString>)
public:
    explicit Exception(UnicodeString message);
    explicit Exception(UnicodeStringView message) : Exception(UnicodeString(message)) {}
    explicit Exception(const Char* message) : Exception(UnicodeString(message)) {}
    ~Exception() override;

    const UnicodeString& Message() const noexcept { return FMessage; }
    void SetMessage(UnicodeString m) { FMessage = std::move(m); }

    // What helps a person more than the message: why a value could not be
    // had, the file a system call was about. It travels with the object
    // (a re-raise, an inner exception) and is shown where an exception is
    // presented, never as part of Message.
    const UnicodeString& Cause() const noexcept { return FCause; }
    void SetCause(UnicodeString c) { FCause = std::move(c); }

    // The exception that was being handled when this one was raised, if any.
    TObject* InnerException() const noexcept { return FInner.get(); }
    void SetInnerException(std::shared_ptr<TObject> inner) { FInner = std::move(inner); }
    std::shared_ptr<TObject> SharedInner() const noexcept { return FInner; }

    // The script stack captured at creation, filled by the engine's hook.
    const UnicodeString& StackInfo() const noexcept { return FStackInfo; }
    void SetStackInfo(UnicodeString s) { FStackInfo = std::move(s); }
    static inline UnicodeString (*CaptureStackInfo)() = nullptr;
    // Where the exception left the script when no script stack was kept:
    // the command that raised it.
    const UnicodeString& StackTrace() const noexcept { return FStackTrace; }
    void SetStackTrace(UnicodeString s) { FStackTrace = std::move(s); }

private:
    UnicodeString FMessage;
    UnicodeString FCause;
    std::shared_ptr<TObject> FInner;
    UnicodeString FStackInfo;
    UnicodeString FStackTrace;
};

// The C++ exception that carries a raised object. Copies share the object,
// and the carrier holds it (TObject::Hold) until its last copy, or the last
// pointer taken from Shared(), goes: a script that reaches the object (an
// On handler's variable) cannot free it under the carrier.
class ERaise : public std::exception {
public:
    explicit ERaise(TObject* raised) : ERaise(std::shared_ptr<TObject>(raised)) {}
    explicit ERaise(std::shared_ptr<TObject> raised);

    TObject* Object() const noexcept { return FObject.get(); }
    const std::shared_ptr<TObject>& Shared() const noexcept { return FObject; }
    // The carried object as an Exception, or nullptr when something else was raised.
    Exception* AsException() const noexcept;
    template <class T> T* As() const noexcept
    {
        return FObject && FObject->InheritsFrom(T::StaticClass()) ? static_cast<T*>(FObject.get()) : nullptr;
    }
    const char* what() const noexcept override;

private:
    std::shared_ptr<TObject> FObject;
    mutable std::string FWhat;
};

template <class E, class... A>
[[noreturn]] void Raise(A&&... args)
{
    throw ERaise(new E(std::forward<A>(args)...));
}

// Raises E made from args with Cause beside its message (none when empty).
template <class E, class... A>
[[noreturn]] void RaiseWithCause(UnicodeString Cause, A&&... args)
{
    std::unique_ptr<E> raised(new E(std::forward<A>(args)...));
    raised->SetCause(std::move(Cause));
    throw ERaise(std::shared_ptr<TObject>(std::move(raised)));
}

// The message as presented: the message, then the cause on a line of its own.
UnicodeString MessageWithCause(const Exception& E);

// The message of whatever is in flight: a carried Exception's message, a
// foreign C++ exception's what(), or a fixed text.
UnicodeString ExceptionMessage(const std::exception_ptr& e);

// An exception class of its namespace's unit (the runtime's own are
// System.SysUtils) whose one factory takes the message.
#define RTL_EXCEPTION(Self, Base)                                                \
    class Self : public Base {                                                   \
        RTL_CLASS_DEF(Self, Base, ::Rtl::detail::ExceptionUnitOfFile(__FILE__),          \
                      ::Rtl::TCtor<::Rtl::UnicodeString>)                        \
        using TInherited = Base;                                                 \
    public:                                                                      \
        using TInherited::TInherited;                                            \
    };

RTL_EXCEPTION(EAbort, Exception)
RTL_EXCEPTION(EConvertError, Exception)
RTL_EXCEPTION(EAbstractError, Exception)
RTL_EXCEPTION(EInvalidCast, Exception)
RTL_EXCEPTION(EIntfCastError, Exception)
RTL_EXCEPTION(EInvalidPointer, Exception)
RTL_EXCEPTION(EInvalidOperation, Exception)
RTL_EXCEPTION(EOutOfMemory, Exception)
RTL_EXCEPTION(EStackOverflow, Exception)
RTL_EXCEPTION(EAccessViolation, Exception)
RTL_EXCEPTION(EArgumentException, Exception)
RTL_EXCEPTION(EArgumentOutOfRangeException, EArgumentException)
RTL_EXCEPTION(EArgumentNilException, EArgumentException)
RTL_EXCEPTION(ENotSupportedException, Exception)
RTL_EXCEPTION(ENotImplemented, Exception)
RTL_EXCEPTION(EListError, Exception)
RTL_EXCEPTION(EStringListError, Exception)
RTL_EXCEPTION(EIntError, Exception)
RTL_EXCEPTION(EDivByZero, EIntError)
RTL_EXCEPTION(ERangeError, EIntError)
RTL_EXCEPTION(EIntOverflow, EIntError)
RTL_EXCEPTION(EMathError, Exception)
RTL_EXCEPTION(EInvalidOp, EMathError)
RTL_EXCEPTION(EZeroDivide, EMathError)
RTL_EXCEPTION(EOverflow, EMathError)
RTL_EXCEPTION(EUnderflow, EMathError)
RTL_EXCEPTION(EStreamError, Exception)
RTL_EXCEPTION(EFCreateError, EStreamError)
RTL_EXCEPTION(EFOpenError, EStreamError)
RTL_EXCEPTION(EReadError, EStreamError)
RTL_EXCEPTION(EWriteError, EStreamError)

// An operating-system failure with its Win32 error code.
class EOSError : public Exception {
    RTL_CLASS_DEF(EOSError, Exception, u"System.SysUtils", TCtor<UnicodeString>)
public:
    EOSError(UnicodeString message, uint32_t errorCode) : Exception(std::move(message)), ErrorCode(errorCode) {}
    explicit EOSError(UnicodeString message) : Exception(std::move(message)) {}
    uint32_t ErrorCode = 0;
};

// The system's text of a Win32 error code, with its final period; empty for
// a code the table does not hold. One table serves every raiser of EOSError
// and the HRESULTs of facility 7.
UnicodeString SysErrorMessage(uint32_t Code);
// The Win32 code the file layer answers for an errno value (31 when none fits).
uint32_t Win32ErrorFromErrno(int Errno) noexcept;
// Raises EOSError "System Error.  Code: %d.\n<text>" with the table's text.
[[noreturn]] void RaiseOSError(uint32_t Code);
// The same with Detail, what failed (a path, a program), as its cause.
[[noreturn]] void RaiseOSError(uint32_t Code, UnicodeStringView Detail);
// The same for errno; a code without a text in the table takes strerror's.
[[noreturn]] void RaiseOSErrorFromErrno(int Errno);

// A cause that a platform call leaves on the calling thread beside the Win32
// code it answers, as the system keeps its last error. SetOSErrorDetail
// answers Code, so that a call can return it; a call that may leave a
// detail clears the last one first.
uint32_t SetOSErrorDetail(uint32_t Code, UnicodeString Detail);
// The same with the detail in UTF-8.
uint32_t SetOSErrorDetail(uint32_t Code, const std::string& Detail);
void ClearOSErrorDetail() noexcept;
// The detail left for Code, taken; empty when the last one was for another code.
UnicodeString TakeOSErrorDetail(uint32_t Code);
// RaiseOSError with the detail left for Code as its cause, when there is one.
[[noreturn]] void RaiseOSErrorWithDetail(uint32_t Code);

// The runtime's own texts.
inline constexpr UnicodeStringView SDivByZero = u"Division by zero";
inline constexpr UnicodeStringView SRangeError = u"Range check error";
inline constexpr UnicodeStringView SIntOverflow = u"Integer overflow";
inline constexpr UnicodeStringView SInvalidOp = u"Invalid floating point operation";
inline constexpr UnicodeStringView SZeroDivide = u"Floating point division by zero";
inline constexpr UnicodeStringView SOverflow = u"Floating point overflow";
inline constexpr UnicodeStringView SUnderflow = u"Floating point underflow";
inline constexpr UnicodeStringView SStackOverflow = u"Stack overflow";
inline constexpr UnicodeStringView SAbstractError = u"Abstract Error";
inline constexpr UnicodeStringView SInvalidCast = u"Invalid class typecast";
inline constexpr UnicodeStringView SIntfCastError = u"Interface not supported";
inline constexpr UnicodeStringView SOutOfMemory = u"Out of memory";
inline constexpr UnicodeStringView SOperationAborted = u"Operation aborted";

}  // namespace Rtl
