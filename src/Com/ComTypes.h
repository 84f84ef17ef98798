// COM-style basics: HRESULT helpers and codes, the VARTYPE codes of variants,
// the IDispatch interface, the OLE exception classes and OleCheck. The rest of
// the Com layer (variants, the factory table) and every COM-facing binding
// builds on these names.
#pragma once
#include <cstdint>
#include "Rtl/Exceptions.h"
#include "Rtl/Interfaces.h"

namespace Com {

using Rtl::Exception;
using Rtl::HRESULT;
using SCODE = int32_t;
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr bool Succeeded(HRESULT hr) noexcept { return hr >= 0; }
constexpr bool Failed(HRESULT hr) noexcept { return hr < 0; }
constexpr HRESULT MakeResult(uint32_t severity, uint32_t facility, uint32_t code) noexcept
{
    return static_cast<HRESULT>((severity << 31) | ((facility & 0x1FFFu) << 16) | (code & 0xFFFFu));
}

inline constexpr uint32_t SEVERITY_SUCCESS = 0;
inline constexpr uint32_t SEVERITY_ERROR = 1;
inline constexpr uint32_t FACILITY_ITF = 4;
inline constexpr uint32_t FACILITY_WIN32 = 7;

using Rtl::S_OK;
using Rtl::S_FALSE;
using Rtl::E_NOINTERFACE;
using Rtl::E_POINTER;
using Rtl::E_FAIL;
using Rtl::E_UNEXPECTED;
using Rtl::E_NOTIMPL;
using Rtl::E_OUTOFMEMORY;
using Rtl::E_INVALIDARG;
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr uint32_t RPC_S_SERVER_UNAVAILABLE = 1722;   // the Win32 code
inline constexpr HRESULT RPC_S_SERVER_UNAVAILABLE_HR = static_cast<HRESULT>(0x800706BAu);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
inline constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004u);

// HRESULT of a Win32 error code (HRESULT_FROM_WIN32).
constexpr HRESULT HResultFromWin32(uint32_t code) noexcept
{
    return static_cast<int32_t>(code) <= 0 ? static_cast<HRESULT>(code)
                                           : MakeResult(SEVERITY_ERROR, FACILITY_WIN32, code);
}

// Variant type codes. varString and varUString are the runtime's own 8-bit
// and UTF-16 string payloads; the rest are the OLE codes.
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R4 = 4;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_CY = 6;
inline constexpr VARTYPE VT_DATE = 7;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_VARIANT = 12;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_DECIMAL = 14;
inline constexpr VARTYPE VT_I1 = 16;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_INT = 22;
inline constexpr VARTYPE VT_UINT = 23;
inline constexpr VARTYPE varString = 0x0100;
inline constexpr VARTYPE varUString = 0x0102;
inline constexpr VARTYPE VT_TYPEMASK = 0x0FFF;
inline constexpr VARTYPE VT_ARRAY = 0x2000;
inline constexpr VARTYPE VT_BYREF = 0x4000;

// The automation interface. Only its identity is needed so far.
struct IDispatch : Rtl::IInterface {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{00020400-0000-0000-C000-000000000046}");
};

// The text the system gives for an HRESULT ("" when it knows none).
Rtl::UnicodeString SysErrorMessage(HRESULT code);

RTL_EXCEPTION(EOleError, Exception)

// A failing HRESULT. An empty message is replaced by the system's text for the code.
class EOleSysError : public EOleError {
    RTL_CLASS(EOleSysError, EOleError)
public:
    EOleSysError(Rtl::UnicodeString message, HRESULT errorCode, int32_t helpContext = 0);
    HRESULT ErrorCode = 0;
    int32_t HelpContext = 0;
};

// A failing automation call with the error information its server left.
class EOleException : public EOleSysError {
    RTL_CLASS(EOleException, EOleSysError)
public:
    EOleException(Rtl::UnicodeString message, HRESULT errorCode, Rtl::UnicodeString source,
                  Rtl::UnicodeString helpFile, int32_t helpContext);
    Rtl::UnicodeString Source;
    Rtl::UnicodeString HelpFile;
};

[[noreturn]] void OleError(HRESULT errorCode);
inline void OleCheck(HRESULT result)
{
    if (Failed(result)) OleError(result);
}

// Error information a server leaves for its caller on the current thread.
struct TErrorInfo {
    Rtl::UnicodeString Description;
    Rtl::UnicodeString Source;
    Rtl::UnicodeString HelpFile;
    int32_t HelpContext = 0;
};
void SetErrorInfo(TErrorInfo info);
void ClearErrorInfo() noexcept;

// The check of an automation call's HRESULT: a failure raises EOleException
// with the thread's error information (taken and cleared), or with the
// system's text for the code when there is none.
void CheckAutoResult(HRESULT result);

}  // namespace Com
