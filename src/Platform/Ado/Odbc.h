// What the database objects share of ODBC: the one environment of the
// process, handles that free themselves, the check of a call's answer (a
// failure raises EOleException with the driver's diagnostics), the text of
// both kinds of driver: wide (UTF-16) or narrow (UTF-8 bytes), and dates
// and numbers as ODBC and SQL hold them, the same in every locale.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Com/OleVariant.h"
#include "Platform/Ado/SqliteGuard.h"
#include "Rtl/Strings.h"
#include "Rtl/Types.h"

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
// Raises EOleException 0x80004005 with Message ("Unspecified error" when
// empty) and Cause beside it.
[[noreturn]] void RaiseDriverError(UnicodeString Message, std::u16string_view Source, UnicodeString Cause = {});

// Prepares Sql on Stmt in the driver's kind of text.
SQLRETURN PrepareText(SQLHSTMT Stmt, const TDriverText& Text, const UnicodeString& Sql);

// The library of the driver loaded for Dbc as the dynamic loader names it
// (its bare name when no loaded object has it), '' when the driver does not say.
std::string DriverPath(SQLHDBC Dbc);
// Whether the driver loaded for Dbc has wide-character entry points of its own.
bool DriverIsWide(SQLHDBC Dbc);
// The same of the driver whose library the driver manager lists as Library
// (a path, or a name it finds in its own folder or the library search
// path), before any connection loads it: the library is loaded, as the
// driver manager would, and stays. True when it cannot be loaded.
bool LibraryIsWide(const UnicodeString& Library);

// How long database work may wait. Drivers that keep time-outs get the
// limit as their query time-out. SQLite's driver ignores it and is
// connected so that it gives up on a locked database at once: its calls
// are made again while the database stays locked, until the limit; and
// SQLite itself cuts off a statement still running at the limit.
// The socket through which a driver talks to its server: a server that
// goes silent past a wait's limit has it shut, so that the driver's read
// ends (the connection is then lost).
struct TServerLink {
    int Fd = -1;
    unsigned long Inode = 0;
    explicit operator bool() const noexcept { return Fd >= 0; }
};
// The one socket the process opened while Call ran, or none.
template <class F>
TServerLink NewServerLink(F&& Call);

struct TWaitLimit {
    int32_t Seconds = 0;   // 0: no limit
    bool RetryLocked = false;
    // The deadline SQLite's statements keep to (SQLite's driver keeps none).
    TStatementClock* Clock = nullptr;
    TServerLink Link;
};

// Shuts Limit's link when it is armed past its limit and a little more
// (the server's own time-out answers first); Fired says whether it did.
class TLinkWatch {
public:
    explicit TLinkWatch(const TWaitLimit& Limit);
    TLinkWatch(const TLinkWatch&) = delete;
    TLinkWatch& operator=(const TLinkWatch&) = delete;
    ~TLinkWatch();
    bool Fired() const noexcept;

private:
    uint64_t FToken = 0;
};

// The query time-out of Stmt (drivers without one are no reason to refuse).
void SetQueryTimeout(SQLHSTMT Stmt, const TWaitLimit& Limit) noexcept;

// The time one piece of work has waited.
class TWait {
public:
    // SQLite's statements, and its opens of files, keep to the limit while it lives.
    explicit TWait(const TWaitLimit& Limit) noexcept;
    bool Passed() const noexcept;
    // Sleeps a little longer each time, never past the limit.
    void Pause() noexcept;
    // After Rc failed on Handle: pauses when the call is to be made again
    // (the database is locked and there is time left); otherwise raises
    // the time-out error with TimeoutText when the time ran out, else the
    // driver's error.
    void AfterFailure(SQLRETURN Rc, SQLSMALLINT Type, SQLHANDLE Handle, const TDriverText& Text, std::u16string_view Source,
                      std::u16string_view TimeoutText);

private:
    TWaitLimit FLimit;
    std::chrono::steady_clock::time_point FStart;
    unsigned FAttempt = 0;
    TStatementBound FBound;
    TOpenBound FOpens;
    TLinkWatch FWatch;
};

// The sockets the process has open, by inode, sorted.
std::vector<unsigned long> OpenSockets();
// The descriptor of the socket Inode, or -1.
int SocketOf(unsigned long Inode);

template <class F>
TServerLink NewServerLink(F&& Call)
{
    const std::vector<unsigned long> before = OpenSockets();
    Call();
    TServerLink link;
    for (unsigned long inode : OpenSockets()) {
        if (std::binary_search(before.begin(), before.end(), inode)) continue;
        if (link) return {};
        link = {SocketOf(inode), inode};
    }
    return link;
}

// Whether the call that just failed on Handle found SQLite's database locked.
bool DatabaseLocked(SQLSMALLINT Type, SQLHANDLE Handle) noexcept;
// Whether it found that SQLite cannot open (or make) the database file.
bool DatabaseUnopened(SQLSMALLINT Type, SQLHANDLE Handle) noexcept;
// Raises the time-out error (EOleException TimeoutResult) with Text, and
// Cause (the driver's account) beside it.
[[noreturn]] void RaiseTimeout(std::u16string_view Text, std::u16string_view Source, UnicodeString Cause = {});
// Whether a login that failed on Dbc after Waited ran out of its time-out
// of Seconds (0: none): the driver says so, or it could not reach the
// server (a connection error) by the time the time-out was up.
bool LoginTimedOut(SQLHDBC Dbc, int32_t Seconds, std::chrono::steady_clock::duration Waited) noexcept;
// When the driver manager could not load the driver (its account is
// Diagnostics) and the driver, by the library it names or by Driver, is
// one whose Debian package is known: the text that says it is not
// installed and which package provides it. '' otherwise.
UnicodeString MissingDriverText(const UnicodeString& Diagnostics, const UnicodeString& Driver);
// The same text for Driver, which the driver manager has no driver of, when
// its name is that of a database whose Debian package is known and none of
// the drivers the driver manager has is that database's; '' otherwise.
UnicodeString UninstalledDriverText(const UnicodeString& Driver);
// Why SQLite's driver could not open or make the database file Database
// (the system's name, escaped bytes standing for theirs), as the file system says: the file's open error naming it, or '' when
// nothing is found in its way (or Database names no file).
UnicodeString DatabaseFileReason(const UnicodeString& Database);

// Makes Call (an ODBC call on Handle) until it succeeds or Wait gives up,
// and answers its result.
template <class F>
SQLRETURN Waiting(TWait& Wait, SQLSMALLINT Type, SQLHANDLE Handle, const TDriverText& Text, std::u16string_view Source,
                  std::u16string_view TimeoutText, F&& Call)
{
    for (;;) {
        const SQLRETURN rc = Call();
        if (OdbcSucceeded(rc) || rc == SQL_NO_DATA) return rc;
        Wait.AfterFailure(rc, Type, Handle, Text, Source, TimeoutText);
    }
}

// Whether SqlType is one of ODBC's date, time and timestamp types.
constexpr bool IsDateType(SQLSMALLINT SqlType) noexcept
{
    return SqlType == SQL_TYPE_DATE || SqlType == SQL_TYPE_TIME || SqlType == SQL_TYPE_TIMESTAMP;
}
// Date in ODBC's fields (the fraction in whole milliseconds); false for a
// value outside the years 1 to 9999 (NaN among them).
bool DateToStamp(Rtl::TDateTime Date, SQL_TIMESTAMP_STRUCT& Stamp);
// V as a TDateTime of a column of the date, time or timestamp type Type;
// false when it has none (a year outside 1 to 9999 among them). A time of
// 24:00:00 is the end of its day.
bool StampToDate(const SQL_TIMESTAMP_STRUCT& V, SQLSMALLINT Type, Rtl::TDateTime& Date) noexcept;
// A date, time or timestamp as drivers write it as text ("YYYY-MM-DD",
// "HH:MM[:SS]", both with a blank or a "T" between; seconds may have a
// fraction) into V; false for any other text, a date before Christ (" BC")
// among them. A time stands alone in a column of SQL_TYPE_TIME only.
bool ParseDateText(std::string_view Text, SQLSMALLINT Type, SQL_TIMESTAMP_STRUCT& V) noexcept;
// A number written as SQL writes it ('.' before the fraction, whatever the
// locale); false for any other text and for a value beyond a double.
bool TryReadNumber(std::u16string_view Text, double& Value);
// The value whose text is Text, in a column that may hold any value: a
// whole number as an Int64, another number as a Double, else the text.
Com::OleVariant NumberOrText(const UnicodeString& Text);

// The library of the driver named Driver, or of the data source's driver,
// as the driver manager lists it ('' when it lists none).
UnicodeString DriverLibrary(const UnicodeString& Driver, const UnicodeString& DataSource);
// Whether the driver manager has a driver named Name.
bool DriverRegistered(const UnicodeString& Name);
// Whether the driver manager lists a data source named Name (the user's
// and the system's, ignoring case).
bool DataSourceKnown(const UnicodeString& Name);

}  // namespace Platform::Ado
