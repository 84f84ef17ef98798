// What the database objects share of ODBC: the one environment of the
// process, handles that free themselves, the check of a call's answer (a
// failure raises EOleException with the driver's diagnostics), and the
// text of both kinds of driver: wide (UTF-16) or narrow (UTF-8 bytes).
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <utility>
#include <vector>

#include "Rtl/Strings.h"

namespace Platform::Ado {

using Rtl::UnicodeString;

// Made once per process, for ODBC 3.
SQLHENV Environment();

// A handle of Type, freed with it.
template <SQLSMALLINT Type>
class THandle {
public:
    THandle() noexcept = default;
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    THandle(THandle&& o) noexcept : FHandle(std::exchange(o.FHandle, nullptr)) {}
    THandle& operator=(THandle&& o) noexcept
    {
        if (this != &o) {
            Reset();
            FHandle = std::exchange(o.FHandle, nullptr);
        }
        return *this;
    }
    ~THandle() { Reset(); }
    SQLHANDLE get() const noexcept { return FHandle; }
    SQLHANDLE* put() noexcept
    {
        Reset();
        return &FHandle;
    }
    explicit operator bool() const noexcept { return FHandle != nullptr; }
    void Reset() noexcept
    {
        if (FHandle) SQLFreeHandle(Type, std::exchange(FHandle, nullptr));
    }

private:
    SQLHANDLE FHandle = nullptr;
};
using TDbcHandle = THandle<SQL_HANDLE_DBC>;
using TStmtHandle = THandle<SQL_HANDLE_STMT>;

constexpr bool OdbcSucceeded(SQLRETURN rc) noexcept { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The text of a driver: Narrow drivers speak UTF-8 bytes.
struct TDriverText {
    bool Narrow = false;
    // What the driver is handed: UTF-16 units or UTF-8 bytes, NUL-ended.
    std::u16string Wide(const UnicodeString& s) const { return s; }
    std::string Bytes(const UnicodeString& s) const { return Rtl::ToUtf8(s); }
};

// The diagnostics of Handle joined by line breaks, each secret in Secrets
// (non-empty ones) replaced by "***".
UnicodeString Diagnostics(SQLSMALLINT Type, SQLHANDLE Handle, const TDriverText& Text,
                          std::initializer_list<UnicodeString> Secrets = {});
// One diagnostic record, its message with the secrets replaced.
struct TDiagRecord {
    UnicodeString SQLState;
    SQLINTEGER Native = 0;
    UnicodeString Message;
};
// The records the calling thread's last Diagnostics call read, taken.
std::vector<TDiagRecord> TakeLastDiagnostics();
// Raises EOleException 0x80004005 with the diagnostics when Rc failed.
void Check(SQLRETURN Rc, SQLSMALLINT Type, SQLHANDLE Handle, const TDriverText& Text, std::u16string_view Source,
           std::initializer_list<UnicodeString> Secrets = {});
[[noreturn]] void RaiseDriverError(UnicodeString Message, std::u16string_view Source);

// Whether the driver loaded for Dbc has wide-character entry points of its own.
bool DriverIsWide(SQLHDBC Dbc);

}  // namespace Platform::Ado
