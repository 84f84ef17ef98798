// The database objects on unixODBC: the connection, command and recordset
// classes that stand for the creatable database classes, their registration
// in the factory table, and the errors they raise. Connection strings are
// ODBC connection strings, checked and handed over as ConnectionStrings.h
// says. Text crosses as UTF-16; a driver without wide-character entry
// points gets and gives UTF-8, so no text depends on the process locale. Names that a
// command turns into SQL (tables, procedures) are quoted, never pasted.
#pragma once
#include <string_view>

#include "Com/TypeLibs/Ado.h"

namespace Platform::Ado {

// Puts Connection, Command and Recordset in the factory table under their
// class identifiers; a later call puts the same rows back.
void RegisterAdoClasses();

// New objects of the creatable classes.
Rtl::IPtr<Com::TypeLibs::_Connection> NewConnection();
Rtl::IPtr<Com::TypeLibs::_Command> NewCommand();
Rtl::IPtr<Com::TypeLibs::_Parameter> NewParameter();
Rtl::IPtr<Com::TypeLibs::_Recordset> NewRecordset();
Rtl::IPtr<Com::TypeLibs::_Record> NewRecord();

// The layer's own error numbers; each raises EOleException with the
// HRESULT 0x800A0000 + number and the text of its row, the number in the
// cause beside it ("ADO error 3251").
inline constexpr int32_t adErrInvalidArgument = 3001;
inline constexpr int32_t adErrNoCurrentRecord = 3021;
inline constexpr int32_t adErrFeatureNotAvailable = 3251;
inline constexpr int32_t adErrItemNotFound = 3265;
inline constexpr int32_t adErrDataConversion = 3421;
inline constexpr int32_t adErrObjectClosed = 3704;
inline constexpr int32_t adErrObjectOpen = 3705;
inline constexpr int32_t adErrInvalidConnection = 3709;

// The HRESULT of an error number.
constexpr Rtl::HRESULT AdoErrorResult(int32_t Number) noexcept
{
    return static_cast<Rtl::HRESULT>(0x800A0000u + static_cast<uint32_t>(Number));
}
// Raises the error Number; Source names the object ("ADODB.Command").
[[noreturn]] void RaiseAdoError(int32_t Number, std::u16string_view Source);
// ADO's text of Number; empty for a number without one.
std::u16string_view AdoErrorText(int32_t Number) noexcept;
// The same number with a text of its own.
[[noreturn]] void RaiseAdoError(int32_t Number, std::u16string_view Source, std::u16string_view Text);
// The same number with its text, Detail following the number in the cause.
[[noreturn]] void RaiseAdoErrorBecause(int32_t Number, std::u16string_view Source, std::u16string_view Detail);

// Drivers cut text at a NUL: text holding one raises Number (3421 for a
// value, 3001 for a statement or an argument) before anything is sent.
void RefuseNul(std::u16string_view Text, int32_t Number, std::u16string_view Source);

// 3251 of a recordset opened with a read-only lock.
inline constexpr std::u16string_view SRecordsetReadOnly =
    u"Current Recordset does not support updating. This may be a limitation of the provider, or of the selected locktype.";
// An edit that would touch no row or several.
inline constexpr Rtl::HRESULT RowNotLocatedResult = static_cast<Rtl::HRESULT>(0x80040E38u);
inline constexpr std::u16string_view SRowNotLocated =
    u"Row cannot be located for updating. Some values may have been changed since it was last read.";

// The HRESULT of a failure the driver reports (its diagnostics are the text).
inline constexpr Rtl::HRESULT OdbcErrorResult = static_cast<Rtl::HRESULT>(0x80004005u);
// The same failure when the driver manager finds no driver: the database and its Debian package.
inline constexpr std::u16string_view SDriverNotInstalled =
    u"The ODBC driver for %s is not installed: the Debian package %s provides it.";

// A wait that ran out of its time-out: the connection's at Open, the
// command's (or, for what a connection runs itself, the connection's)
// while a statement runs or waits for a lock.
inline constexpr Rtl::HRESULT TimeoutResult = static_cast<Rtl::HRESULT>(0x80040E31u);
inline constexpr std::u16string_view SLoginTimeout = u"Login timeout expired";
inline constexpr std::u16string_view SQueryTimeout = u"Query timeout expired";

}  // namespace Platform::Ado
