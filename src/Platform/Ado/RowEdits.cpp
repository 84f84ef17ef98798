// Row edits: the base table and key of a result, values bound as
// parameters, and the exactly-one-row rule around each statement.
#include "Platform/Ado/RowEdits.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>

#include "Platform/Ado/Ado.h"
#include "Rtl/Strings.h"

namespace Platform::Ado {

using Com::OleVariant;

namespace {

// Source name carried by driver errors and by the row-not-located error raised here; conversion
// errors name the Source handed in by the caller instead.
constexpr std::u16string_view SrcRecordset = u"ADODB.Recordset";

// Names cannot be bound as parameters, so they go into the SQL text quoted. A quote character
// inside the name is doubled: with " as Quote, a"b becomes "a""b" and still reads as one
// identifier.
UnicodeString QuoteIdentifier(const UnicodeString& Name, char16_t Quote)
{
    UnicodeString out(1, Quote);
    for (char16_t c : Name) {
        if (c == Quote) out += Quote;
        out += c;
    }
    return out + Quote;
}

// A text attribute of a result column ("" when the driver has none).
UnicodeString ColumnText(const TEditConnection& C, SQLHSTMT Stmt, SQLUSMALLINT Column, SQLUSMALLINT Field)
{
    // The driver wants somewhere to put the length, but the text is read up to its terminator
    // instead. The buffer starts as zeros and the driver is told it is one character shorter, so
    // the last character stays zero whatever the driver writes.
    SQLSMALLINT length = 0;
    if (C.Text.Narrow) {
        char buffer[1024] = {};
        if (!OdbcSucceeded(SQLColAttributeA(Stmt, Column, Field, buffer, sizeof buffer - 1, &length, nullptr))) return {};
        return Rtl::FromUtf8(buffer);
    }
    // The size given to the wide call counts bytes, not characters, hence the subtraction of a
    // whole SQLWCHAR.
    SQLWCHAR buffer[1024] = {};
    if (!OdbcSucceeded(SQLColAttributeW(Stmt, Column, Field, buffer, sizeof buffer - sizeof(SQLWCHAR), &length, nullptr)))
        return {};
    return UnicodeString(reinterpret_cast<const char16_t*>(buffer));
}

// When the allocation fails there is no statement handle to ask, so the diagnostics come from the
// connection handle.
TStmtHandle NewStatement(const TEditConnection& C)
{
    TStmtHandle stmt;
    if (!OdbcSucceeded(SQLAllocHandle(SQL_HANDLE_STMT, C.Dbc, stmt.put())))
        RaiseDriverError(Diagnostics(SQL_HANDLE_DBC, C.Dbc, C.Text), SrcRecordset);
    return stmt;
}

// The primary key's column names in key order; empty when the driver tells none.
std::vector<UnicodeString> PrimaryKey(const TEditConnection& C, const UnicodeString& Catalog, const UnicodeString& Schema,
                                      const UnicodeString& Table)
{
    // The lookup runs on a statement of its own, leaving the one that holds the caller's result
    // undisturbed. An empty answer is not an error: DescribeEditTable then leaves Key empty and
    // AppendWhere compares every column.
    TStmtHandle stmt = NewStatement(C);
    SQLRETURN rc;
    if (C.Text.Narrow) {
        // The ODBC call takes pointers to non-const characters, so the names are copied into local
        // strings that live until it returns.
        std::string catalog = C.Text.Bytes(Catalog), schema = C.Text.Bytes(Schema), table = C.Text.Bytes(Table);
        // An empty name goes as a null pointer, meaning "not given". To ODBC an empty string would
        // instead mean tables that have no catalog or schema.
        const auto arg = [](std::string& s) { return s.empty() ? nullptr : reinterpret_cast<SQLCHAR*>(s.data()); };
        rc = SQLPrimaryKeysA(stmt.get(), arg(catalog), SQL_NTS, arg(schema), SQL_NTS, arg(table), SQL_NTS);
    } else {
        std::u16string catalog = Catalog, schema = Schema, table = Table;
        const auto arg = [](std::u16string& s) { return s.empty() ? nullptr : reinterpret_cast<SQLWCHAR*>(s.data()); };
        rc = SQLPrimaryKeysW(stmt.get(), arg(catalog), SQL_NTS, arg(schema), SQL_NTS, arg(table), SQL_NTS);
    }
    std::vector<std::pair<SQLSMALLINT, UnicodeString>> parts;
    if (!OdbcSucceeded(rc)) return {};
    while (OdbcSucceeded(SQLFetch(stmt.get()))) {
        SQLSMALLINT sequence = 0;
        SQLLEN indicator = 0;
        // In the rows of SQLPrimaryKeys column 5 is the position within the key and column 4 the
        // column's name. A failed read gives up the whole key, because part of a key could match
        // several rows.
        if (!OdbcSucceeded(SQLGetData(stmt.get(), 5, SQL_C_SSHORT, &sequence, sizeof sequence, &indicator))) return {};
        UnicodeString name;
        if (C.Text.Narrow) {
            char buffer[1024] = {};
            if (!OdbcSucceeded(SQLGetData(stmt.get(), 4, SQL_C_CHAR, buffer, sizeof buffer - 1, &indicator))) return {};
            name = Rtl::FromUtf8(buffer);
        } else {
            SQLWCHAR buffer[1024] = {};
            if (!OdbcSucceeded(SQLGetData(stmt.get(), 4, SQL_C_WCHAR, buffer, sizeof buffer - sizeof(SQLWCHAR), &indicator)))
                return {};
            name = UnicodeString(reinterpret_cast<const char16_t*>(buffer));
        }
        parts.emplace_back(sequence, std::move(name));
    }
    // Sorting by sequence makes the order independent of the one in which the rows were fetched.
    std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<UnicodeString> names;
    for (auto& [sequence, name] : parts) names.push_back(std::move(name));
    return names;
}

// ---- parameters ------------------------------------------------------------------------------------

// The shortest text that reads back as Value.
template <class T>
std::string NumberText(T Value)
{
    // Without a precision to_chars writes the shortest text that reads back as the same T, so the
    // type matters: 0.1 as a float gives "0.1", but widened to double first it would give
    // "0.10000000149011612". A failure gives an empty string.
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, Value);
    return std::string(buffer, ec == std::errc() ? end : buffer);
}

// Value into P as a number of the kind of the SQL type Type: a whole number
// of an integer type, a floating-point one of a floating-point type (a
// Single as the number its shortest text reads as). False for any other,
// and for NaN.
bool PutNumber(TParameter& P, SQLSMALLINT Type, const OleVariant& Value)
{
    // FillParameter calls this for SQLite and goes on to the text form when it answers false. That
    // works because CType, Size and Indicator are set on success alone; a leftover in Real does no
    // harm, since Data() reads it only when CType is SQL_C_DOUBLE.
    const Com::VARTYPE vt = Value.VarType();
    switch (Type) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
        switch (vt) {
        case Com::VT_I1: case Com::VT_I2: case Com::VT_I4: case Com::VT_I8: case Com::VT_INT:
            P.Whole = Value.VInteger();
            break;
        case Com::VT_UI1: case Com::VT_UI2: case Com::VT_UI4: case Com::VT_UI8: case Com::VT_UINT:
            // The bound integer is signed, so an unsigned value above 9223372036854775807 would
            // turn negative in the cast. It goes as text instead.
            if (Value.VUnsigned() > INT64_MAX) return false;
            P.Whole = static_cast<int64_t>(Value.VUnsigned());
            break;
        default: return false;
        }
        P.CType = SQL_C_SBIGINT;
        P.Size = 19;
        break;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: {
        if (vt == Com::VT_R8) {
            P.Real = Value.VDouble();
        } else if (vt == Com::VT_R4) {
            // Going through text keeps the digits a user would see: the Single 0.1 becomes the
            // double 0.1, not 0.10000000149011612, so a later comparison with 0.1 finds it.
            const std::string text = NumberText(static_cast<float>(Value.VDouble()));
            std::from_chars(text.data(), text.data() + text.size(), P.Real);
        } else {
            return false;
        }
        // SQLite would keep NaN as Null: it goes as its text.
        if (P.Real != P.Real) return false;
        P.CType = SQL_C_DOUBLE;
        P.Size = 15;
        break;
    }
    default: return false;
    }
    // For these fixed-size C types the indicator carries no length; it just must not be
    // SQL_NULL_DATA.
    P.Indicator = 0;
    return true;
}

// Currency is a whole number of ten-thousandths, written here with integers alone so that no digit
// is lost to floating point: raw -12345 gives "-1.2345". The sign is kept apart because raw -5 has
// a whole part of 0 and must still read "-0.0005".
std::string CurrencyText(Rtl::Currency Value)
{
    const bool negative = Value.raw < 0;
    // Negating as unsigned also works for the lowest int64_t, whose positive counterpart does not
    // fit in an int64_t.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(Value.raw) : static_cast<uint64_t>(Value.raw);
    std::string fraction = std::to_string(magnitude % 10000);
    // The fraction needs its leading zeros: raw 10005 leaves a remainder of 5, which becomes
    // "0005" and so "1.0005", not "1.5".
    fraction.insert(0, 4 - fraction.size(), '0');
    std::string text = negative ? "-" : "";
    return text.append(std::to_string(magnitude / 10000)).append(".").append(fraction);
}

// The fields of a date, or 3421 from Source.
SQL_TIMESTAMP_STRUCT StampOf(double Value, std::u16string_view Source)
{
    SQL_TIMESTAMP_STRUCT stamp{};
    if (!DateToStamp(Value, stamp)) RaiseAdoError(adErrDataConversion, Source);
    return stamp;
}

// A date for a column of another type, as ISO 8601 text.
std::string DateText(const SQL_TIMESTAMP_STRUCT& V)
{
    char buffer[48];
    // The fraction field counts billionths of a second, so dividing by 1000000 gives milliseconds:
    // 500000000 prints as ".500".
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02u:%02u:%02u.%03u", int(V.year), unsigned(V.month),
                  unsigned(V.day), unsigned(V.hour), unsigned(V.minute), unsigned(V.second), unsigned(V.fraction / 1000000));
    return buffer;
}

}  // namespace

// Picks the C type, and with it the member that Data() hands to the driver. A date column drops
// the time of day and a time column drops the date. A null Value still gets the C type and size of
// its column, with zeroed fields and the indicator saying Null. The sizes are text lengths: 10 for
// "2024-03-05", 8 for "14:07:09" and 23 for "2024-03-05 14:07:09.500".
void TParameter::SetMoment(SQLSMALLINT Type, const SQL_TIMESTAMP_STRUCT* Value)
{
    SqlType = Type;
    Indicator = Value ? 0 : SQL_NULL_DATA;
    const SQL_TIMESTAMP_STRUCT v = Value ? *Value : SQL_TIMESTAMP_STRUCT{};
    switch (Type) {
    case SQL_TYPE_DATE:
        CType = SQL_C_TYPE_DATE;
        Day = {v.year, v.month, v.day};
        Size = 10;
        Digits = 0;
        break;
    case SQL_TYPE_TIME:
        CType = SQL_C_TYPE_TIME;
        Clock = {v.hour, v.minute, v.second};
        Size = 8;
        Digits = 0;
        break;
    default:
        // Milliseconds are all a date holds.
        CType = SQL_C_TYPE_TIMESTAMP;
        Stamp = v;
        Size = 23;
        Digits = 3;
        break;
    }
}

// The address lies inside this object or in the buffer of its string. Once bound, the parameter
// must not be moved, refilled or destroyed before the statement has executed, because the driver
// reads the value at that point.
void* TParameter::Data() noexcept
{
    switch (CType) {
    case SQL_C_WCHAR: return Wide.data();
    case SQL_C_SBIGINT: return &Whole;
    case SQL_C_DOUBLE: return &Real;
    case SQL_C_TYPE_DATE: return &Day;
    case SQL_C_TYPE_TIME: return &Clock;
    case SQL_C_TYPE_TIMESTAMP: return &Stamp;
    default: return Bytes.data();
    }
}

// Size in bytes of the buffer Data() points to, so the two switches must list the same C types.
// Wide text counts two bytes per code unit: "abc" takes 6.
SQLLEN TParameter::Room() const noexcept
{
    switch (CType) {
    case SQL_C_WCHAR: return static_cast<SQLLEN>(Wide.size() * sizeof(char16_t));
    case SQL_C_SBIGINT: return sizeof Whole;
    case SQL_C_DOUBLE: return sizeof Real;
    case SQL_C_TYPE_DATE: return sizeof Day;
    case SQL_C_TYPE_TIME: return sizeof Clock;
    case SQL_C_TYPE_TIMESTAMP: return sizeof Stamp;
    default: return static_cast<SQLLEN>(Bytes.size());
    }
}

// Turns a number meant for a date field into a date, 2.5 becoming noon on 1 January 1900. Text,
// Booleans, Null and values already dates come back unchanged, as does everything for a field of
// another type.
OleVariant ForDataType(int32_t AdoType, const OleVariant& Value, std::u16string_view Source)
{
    // adDate, adDBDate, adDBTime, adDBTimeStamp
    if (AdoType != 7 && AdoType != 133 && AdoType != 134 && AdoType != 135) return Value;
    const OleVariant& v = Value.Deref();
    switch (v.VarType()) {
    case Com::VT_I1: case Com::VT_I2: case Com::VT_I4: case Com::VT_I8: case Com::VT_INT: case Com::VT_UI1:
    case Com::VT_UI2: case Com::VT_UI4: case Com::VT_UI8: case Com::VT_UINT: case Com::VT_R4: case Com::VT_R8:
    case Com::VT_CY: case Com::VT_DECIMAL:
        break;
    default: return Value;
    }
    const double date = v.AsDouble();
    // Called for its check alone: a number that is no valid date raises here, before it is stored
    // as one.
    StampOf(date, Source);
    return OleVariant::Date(date);
}

TParameter MakeParameter(const TEditConnection& C, const TEditColumn& Column, const OleVariant& Value,
                         std::u16string_view Source)
{
    TParameter p;
    FillParameter(p, C, Column, Value, Source);
    return p;
}

// The order of the cases matters. Dates and Nulls of a date column come first, then other Nulls,
// byte arrays, numbers for SQLite, and text for all that is left. SqlType stays that of the column
// throughout, so a value sent as text is converted by the driver or the database.
void FillParameter(TParameter& P, const TEditConnection& C, const TEditColumn& Column, const OleVariant& Value,
                   std::u16string_view Source)
{
    // As a new parameter, keeping the room its text had.
    TParameter& p = P;
    // Clearing the strings keeps their capacity, which helps when one parameter is filled row
    // after row. Whole and Real are not reset, as PutNumber writes them before it selects them
    // through CType.
    p.CType = SQL_C_CHAR;
    p.Size = 1;
    p.Bytes.clear();
    p.Wide.clear();
    p.Day = {};
    p.Clock = {};
    p.Stamp = {};
    p.Indicator = 0;
    p.SqlType = Column.Type;
    p.Digits = Column.Digits;
    const OleVariant& v = Value.Deref();
    const Com::VARTYPE vt = v.VarType();
    // A date meant for a column of another type does not enter here; it becomes ISO text further
    // down. Text for a date column also passes by and goes as text.
    if (IsDateType(Column.Type) && (vt == Com::VT_EMPTY || vt == Com::VT_NULL || vt == Com::VT_DATE)) {
        if (vt != Com::VT_DATE) {
            p.SetMoment(Column.Type, nullptr);
        } else {
            const SQL_TIMESTAMP_STRUCT stamp = StampOf(v.VDouble(), Source);
            p.SetMoment(Column.Type, &stamp);
        }
        return;
    }
    if (vt == Com::VT_EMPTY || vt == Com::VT_NULL) {
        p.Indicator = SQL_NULL_DATA;
        // The size is at least 1 here and below, since a driver may refuse a parameter of size 0.
        p.Size = std::max<SQLULEN>(Column.Size, 1);
        p.CType = C.Text.Narrow ? SQL_C_CHAR : SQL_C_WCHAR;
        return;
    }
    if (vt == (Com::VT_ARRAY | Com::VT_UI1)) {
        const Com::SafeArray& array = v.VArray();
        for (size_t i = 0; i < array.Count(); ++i) p.Bytes += static_cast<char>(array.Element(i).VUnsigned());
        p.CType = SQL_C_BINARY;
        // An empty array has length 0 and so stays an empty value, distinct from Null.
        p.Indicator = static_cast<SQLLEN>(p.Bytes.size());
        p.Size = std::max<SQLULEN>(p.Bytes.size(), 1);
        return;
    }
    // SQLite can keep a value in the type it was given, so numbers are bound as numbers where the
    // column's type allows. For other drivers they go as text.
    if (C.Sqlite && PutNumber(p, Column.Type, v)) return;
    std::u16string text;
    const bool own = vt == Com::VT_BSTR || vt == Com::varUString;
    switch (vt) {
    // True goes as 1, not as the -1 an OLE Boolean holds.
    case Com::VT_BOOL: text = v.VBoolean() ? u"1" : u"0"; break;
    case Com::VT_R4: text = Rtl::FromUtf8(NumberText(static_cast<float>(v.VDouble()))); break;
    case Com::VT_R8: text = Rtl::FromUtf8(NumberText(v.VDouble())); break;
    case Com::VT_CY: text = Rtl::FromUtf8(CurrencyText(v.VCurrency())); break;
    case Com::VT_DATE: text = Rtl::FromUtf8(DateText(StampOf(v.VDouble(), Source))); break;
    default:
        if (!own) text = v.AsString();
        break;
    }
    // A text value is read where it is.
    const std::u16string& given = own ? v.VOleStr() : text;
    RefuseNul(given, adErrDataConversion, Source);
    if (C.Text.Narrow) {
        Rtl::AppendUtf8(given, p.Bytes);
        p.CType = SQL_C_CHAR;
        // The length is given outright in bytes, so an empty text has 0 and differs from Null,
        // which has SQL_NULL_DATA.
        p.Indicator = static_cast<SQLLEN>(p.Bytes.size());
    } else {
        p.Wide.assign(given);
        p.CType = SQL_C_WCHAR;
        p.Indicator = static_cast<SQLLEN>(p.Wide.size() * sizeof(char16_t));
    }
    // Either Bytes or Wide is empty here, so the inner maximum is the length of the one in use. A
    // text of 14 characters for a column of size 10 is declared as 14, which leaves it to the
    // database, not the binding, to judge a value that is too long.
    p.Size = std::max<SQLULEN>({Column.Size, static_cast<SQLULEN>(std::max(p.Bytes.size(), p.Wide.size())), 1});
}

namespace {

// A statement with its text and the values for its markers.
struct TStatement {
    UnicodeString Sql;
    // In the order of the ? markers in Sql, since binding goes by position. Code that appends a
    // marker must append its parameter at the same time.
    std::vector<TParameter> Parameters;
};

// Prepares Statement, binds its values and executes it.
TStmtHandle Execute(const TEditConnection& C, TStatement& Statement, SQLRETURN& Rc)
{
    // The result of the execution goes back through Rc unchecked, because Run has to tell
    // SQL_NO_DATA from a failure.
    TStmtHandle stmt = NewStatement(C);
    SetQueryTimeout(stmt.get(), C.Wait);
    TWait wait(C.Wait);
    Waiting(wait, SQL_HANDLE_STMT, stmt.get(), C.Text, SrcRecordset, SQueryTimeout,
            [&] { return PrepareText(stmt.get(), C.Text, Statement.Sql); });
    SQLUSMALLINT number = 0;
    // The loop must go by reference: the driver keeps the addresses of the value and the indicator
    // until SQLExecute, and a copy would be gone by then. Markers count from 1, hence the
    // increment before use.
    for (TParameter& p : Statement.Parameters) {
        Check(SQLBindParameter(stmt.get(), ++number, SQL_PARAM_INPUT, p.CType, p.SqlType, p.Size, p.Digits, p.Data(), p.Room(),
                               &p.Indicator),
              SQL_HANDLE_STMT, stmt.get(), C.Text, SrcRecordset);
    }
    Rc = Waiting(wait, SQL_HANDLE_STMT, stmt.get(), C.Text, SrcRecordset, SQueryTimeout, [&] { return SQLExecute(stmt.get()); });
    return stmt;
}

// Runs Statement; answers the rows it touched (or, for a count, the count).
SQLLEN Run(const TEditConnection& C, TStatement& Statement, bool Counting)
{
    SQLRETURN rc = SQL_SUCCESS;
    TStmtHandle stmt = Execute(C, Statement, rc);
    // ODBC 3 answers SQL_NO_DATA when an UPDATE or DELETE matched no row. That is a count of 0,
    // not an error.
    if (rc == SQL_NO_DATA) return 0;
    Check(rc, SQL_HANDLE_STMT, stmt.get(), C.Text, SrcRecordset);
    if (Counting) {
        // A count arrives as the single row of a result and must be fetched; SQLRowCount would not
        // give it.
        Check(SQLFetch(stmt.get()), SQL_HANDLE_STMT, stmt.get(), C.Text, SrcRecordset);
        SQLBIGINT count = 0;
        SQLLEN indicator = 0;
        Check(SQLGetData(stmt.get(), 1, SQL_C_SBIGINT, &count, sizeof count, &indicator), SQL_HANDLE_STMT, stmt.get(), C.Text,
              SrcRecordset);
        return static_cast<SQLLEN>(count);
    }
    // A driver that cannot tell the number leaves -1. As that is not 1, RunOnOneRow treats the row
    // as not located.
    SQLLEN rows = -1;
    Check(SQLRowCount(stmt.get(), &rows), SQL_HANDLE_STMT, stmt.get(), C.Text, SrcRecordset);
    return rows;
}

// For a statement that the driver accepted but that matched no row, or more than one: typically
// someone else changed or deleted the row after it was read.
[[noreturn]] void RaiseRowNotLocated()
{
    Rtl::Raise<Com::EOleException>(UnicodeString(SRowNotLocated), RowNotLocatedResult, UnicodeString(SrcRecordset),
                                   UnicodeString(), 0);
}

// Runs Statement so that it touches exactly one row; Where (with its
// parameters) finds the row for the count inside a script's transaction.
void RunOnOneRow(const TEditConnection& C, TStatement& Statement, const TStatement* Where)
{
    // Starts as on, so if the attribute cannot be read the statement runs in a transaction of its
    // own.
    SQLULEN autoCommit = SQL_AUTOCOMMIT_ON;
    SQLGetConnectAttr(C.Dbc, SQL_ATTR_AUTOCOMMIT, &autoCommit, 0, nullptr);
    if (autoCommit == SQL_AUTOCOMMIT_OFF) {
        // A transaction of the script: nothing may be undone behind its back.
        if (Where) {
            // Counting comes first because a statement that hits two rows could not be taken back
            // here without undoing the script's own work. The count is copied since Run needs a
            // statement it may bind to, and Where is const. An insert passes no Where, having no
            // row to find.
            TStatement count = *Where;
            if (Run(C, count, true) != 1) RaiseRowNotLocated();
        }
        // The number is checked again after running. An error raised here leaves the statement's
        // effect in the open transaction, for the script to commit or roll back.
        if (Run(C, Statement, false) != 1) RaiseRowNotLocated();
        return;
    }
    // With autocommit on, the statement would be final before its row count is known. Turning it
    // off lets a count of 0 or 2 be rolled back.
    Check(SQLSetConnectAttr(C.Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0), SQL_HANDLE_DBC,
          C.Dbc, C.Text, SrcRecordset);
    const auto restore = [&] {
        SQLSetConnectAttr(C.Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    };
    const auto rollBack = [&] {
        // The rollback must come before autocommit is restored: in ODBC, switching autocommit back
        // on commits the open transaction.
        SQLEndTran(SQL_HANDLE_DBC, C.Dbc, SQL_ROLLBACK);
        restore();
    };
    try {
        if (Run(C, Statement, false) == 1) {
            // A commit may have to wait for readers to let go of the database.
            TWait wait(C.Wait);
            Waiting(wait, SQL_HANDLE_DBC, C.Dbc, C.Text, SrcRecordset, SQueryTimeout,
                    [&] { return SQLEndTran(SQL_HANDLE_DBC, C.Dbc, SQL_COMMIT); });
            restore();
            return;
        }
    } catch (...) {
        rollBack();
        throw;
    }
    // Reached when the statement ran without error but did not touch exactly one row. It stands
    // outside the try block, so the exception raised next does not cause a second rollback.
    rollBack();
    RaiseRowNotLocated();
}

// " WHERE ..." over the key (or every column) of Original and the columns
// Changed names (when given), with its parameters.
void AppendWhere(const TEditConnection& C, const TEditTable& Table, const std::vector<OleVariant>& Original, TStatement& Into,
                 const std::vector<bool>* Changed = nullptr)
{
    // With a key on Id and a change to Name, an update gets WHERE "Id" = ? AND "Name" = ?, both
    // bound to the original values. If another user has changed Name meanwhile, no row matches and
    // the edit is refused instead of overwriting theirs. Without a key every column is compared,
    // and Changed adds nothing.
    std::vector<size_t> all;
    const std::vector<size_t>* columns = &Table.Key;
    if (columns->empty()) {
        for (size_t i = 0; i < Table.Columns.size(); ++i) all.push_back(i);
        columns = &all;
    } else if (Changed) {
        all = Table.Key;
        // Key columns are already in the list, so a changed one is not added twice.
        for (size_t i = 0; i < Table.Columns.size() && i < Changed->size(); ++i)
            if ((*Changed)[i] && std::find(all.begin(), all.end(), i) == all.end()) all.push_back(i);
        columns = &all;
    }
    Into.Sql += u" WHERE ";
    bool first = true;
    for (size_t i : *columns) {
        if (!first) Into.Sql += u" AND ";
        first = false;
        const TEditColumn& column = Table.Columns[i];
        const UnicodeString name = QuoteIdentifier(column.Name, C.Quote);
        // In SQL "= NULL" is not true for any row, so a Null needs IS NULL. It adds no marker and
        // therefore no parameter.
        if (Original[i].IsNull() || Original[i].IsEmpty()) {
            Into.Sql += name + u" IS NULL";
            continue;
        }
        // SQLite keeps a date as text, in the forms of whoever wrote it
        // ("14:07:09", "14:07:09.000", a "T" before the time): the moments compare.
        if (C.Sqlite && IsDateType(column.Type) && Original[i].Deref().VarType() == Com::VT_DATE)
            Into.Sql += u"julianday(" + name + u") = julianday(?)";
        else
            Into.Sql += name + u" = ?";
        // Appended behind the parameters already there, which in an UPDATE are those of SET, just
        // as the markers follow one another in the text.
        Into.Parameters.push_back(MakeParameter(C, column, Original[i]));
    }
}

// Uses the same WHERE as the statement it guards, so both must be built from the same Original and
// Changed for the count to speak of the same rows.
TStatement CountOf(const TEditConnection& C, const TEditTable& Table, const std::vector<OleVariant>& Original,
                   const std::vector<bool>* Changed = nullptr)
{
    TStatement count{u"SELECT COUNT(*) FROM " + Table.QuotedName, {}};
    AppendWhere(C, Table, Original, count, Changed);
    return count;
}

}  // namespace

// Accepts the simple types that FillParameter can turn into a parameter and, of the arrays, just
// those of bytes. Objects and arrays of other elements are refused. A reference is judged by the
// value it points to.
bool IsStorable(const OleVariant& Value) noexcept
{
    const Com::VARTYPE vt = Value.Deref().VarType();
    switch (vt) {
    case Com::VT_EMPTY: case Com::VT_NULL: case Com::VT_I2: case Com::VT_I4: case Com::VT_R4: case Com::VT_R8:
    case Com::VT_CY: case Com::VT_DATE: case Com::VT_BSTR: case Com::VT_BOOL: case Com::VT_DECIMAL: case Com::VT_I1:
    case Com::VT_UI1: case Com::VT_UI2: case Com::VT_UI4: case Com::VT_I8: case Com::VT_UI8: case Com::VT_INT:
    case Com::VT_UINT: case Com::varUString: case Com::varString:
        return true;
    default:
        return vt == (Com::VT_ARRAY | Com::VT_UI1);
    }
}

// Answers nothing when a row of the result cannot be traced to one table: a computed column such
// as Price * 2 has no base column, and a join brings a second table name.
std::optional<TEditTable> DescribeEditTable(const TEditConnection& C, SQLHSTMT Stmt, size_t ColumnCount)
{
    TEditTable table;
    UnicodeString catalog, schema, name;
    for (size_t i = 1; i <= ColumnCount; ++i) {
        const auto column = static_cast<SQLUSMALLINT>(i);
        const UnicodeString columnTable = ColumnText(C, Stmt, column, SQL_DESC_BASE_TABLE_NAME);
        const UnicodeString columnSchema = ColumnText(C, Stmt, column, SQL_DESC_SCHEMA_NAME);
        TEditColumn edit;
        // The base name, not the alias: for SELECT Name AS N the edit statements must say Name.
        edit.Name = ColumnText(C, Stmt, column, SQL_DESC_BASE_COLUMN_NAME);
        if (columnTable.empty() || edit.Name.empty()) return std::nullopt;
        if (i == 1) {
            name = columnTable;
            schema = columnSchema;
            catalog = ColumnText(C, Stmt, column, SQL_DESC_CATALOG_NAME);
        } else if (columnTable != name || columnSchema != schema) {
            return std::nullopt;
        }
        SQLSMALLINT nameLength = 0, nullable = 0;
        // The call is made for type, size and digits. Its name is thrown away, so the narrow form
        // serves for either kind of text.
        SQLCHAR ignored[8];
        if (!OdbcSucceeded(SQLDescribeColA(Stmt, column, ignored, sizeof ignored, &nameLength, &edit.Type, &edit.Size,
                                           &edit.Digits, &nullable)))
            return std::nullopt;
        table.Columns.push_back(std::move(edit));
    }
    if (table.Columns.empty()) return std::nullopt;
    table.QuotedName = (schema.empty() ? UnicodeString() : QuoteIdentifier(schema, C.Quote) + u".") + QuoteIdentifier(name, C.Quote);
    // The key serves only when the result holds all of it.
    for (const UnicodeString& keyColumn : PrimaryKey(C, catalog, schema, name)) {
        const auto found = std::find_if(table.Columns.begin(), table.Columns.end(),
                                        [&](const TEditColumn& c) { return c.Name == keyColumn; });
        if (found == table.Columns.end()) {
            // Part of a key could match many rows: with a key of OrderId and Line, OrderId alone
            // finds every line of the order. An empty Key makes AppendWhere compare all columns
            // instead.
            table.Key.clear();
            break;
        }
        // Key holds positions in Columns, counted from 0, although ODBC counts columns from 1.
        table.Key.push_back(static_cast<size_t>(found - table.Columns.begin()));
    }
    return table;
}

// Names just the changed columns, leaving the others to the defaults of the database. Values and
// Changed must be at least as long as Table.Columns.
void InsertRow(const TEditConnection& C, const TEditTable& Table, const std::vector<OleVariant>& Values,
               const std::vector<bool>& Changed)
{
    TStatement insert{u"INSERT INTO " + Table.QuotedName, {}};
    UnicodeString names, markers;
    for (size_t i = 0; i < Table.Columns.size(); ++i) {
        if (!Changed[i]) continue;
        if (!names.empty()) {
            names += u", ";
            markers += u", ";
        }
        names += QuoteIdentifier(Table.Columns[i].Name, C.Quote);
        markers += u"?";
        insert.Parameters.push_back(MakeParameter(C, Table.Columns[i], Values[i]));
    }
    // With no column set, an empty list of names and values is not accepted by every database, so
    // the row is asked for with DEFAULT VALUES.
    insert.Sql += names.empty() ? UnicodeString(u" DEFAULT VALUES") : u" (" + names + u") VALUES (" + markers + u")";
    RunOnOneRow(C, insert, nullptr);
}

// SET takes its parameters from Values and WHERE from Original, so a changed key column still
// finds the row under its old key.
void UpdateRow(const TEditConnection& C, const TEditTable& Table, const std::vector<OleVariant>& Original,
               const std::vector<OleVariant>& Values, const std::vector<bool>& Changed)
{
    TStatement update{u"UPDATE " + Table.QuotedName + u" SET ", {}};
    bool any = false;
    for (size_t i = 0; i < Table.Columns.size(); ++i) {
        if (!Changed[i]) continue;
        if (any) update.Sql += u", ";
        any = true;
        update.Sql += QuoteIdentifier(Table.Columns[i].Name, C.Quote) + u" = ?";
        update.Parameters.push_back(MakeParameter(C, Table.Columns[i], Values[i]));
    }
    // Without a change the text would end at SET, so nothing is sent and the row is not looked
    // for.
    if (!any) return;
    AppendWhere(C, Table, Original, update, &Changed);
    const TStatement count = CountOf(C, Table, Original, &Changed);
    RunOnOneRow(C, update, &count);
}

// No Changed is passed: with a key, the key alone finds the row, and a change by someone else to
// another column does not stop the delete. Without a key, it does.
void DeleteRow(const TEditConnection& C, const TEditTable& Table, const std::vector<OleVariant>& Original)
{
    TStatement remove{u"DELETE FROM " + Table.QuotedName, {}};
    AppendWhere(C, Table, Original, remove);
    const TStatement count = CountOf(C, Table, Original);
    RunOnOneRow(C, remove, &count);
}

namespace {

// "SELECT <columns> FROM <table>", for a WHERE to follow.
std::shared_ptr<TStatement> SelectColumns(const TEditConnection& C, const TEditTable& Table)
{
    // Held by a shared pointer so that the statement stays at one address while its owner is
    // passed on. The columns come in the order of Table.Columns, so a fetched value belongs to the
    // column at the same position.
    auto select = std::make_shared<TStatement>(TStatement{u"SELECT ", {}});
    for (size_t i = 0; i < Table.Columns.size(); ++i)
        select->Sql += (i ? u", " : u"") + QuoteIdentifier(Table.Columns[i].Name, C.Quote);
    select->Sql += u" FROM " + Table.QuotedName;
    return select;
}

TRowSelection Selected(const TEditConnection& C, std::shared_ptr<TStatement> Select)
{
    SQLRETURN rc = SQL_SUCCESS;
    TStmtHandle stmt = Execute(C, *Select, rc);
    // The handle still has bindings into the parameters of Select, so the two are returned
    // together. Moving the shared pointer does not move the statement, and the bound addresses
    // hold.
    return {std::move(stmt), std::move(Select)};
}

}  // namespace

// Executes the query but fetches nothing; whether a row is there shows at the caller's first
// fetch. Original must hold the values the row has in the table now, which after a change of key
// means the new ones.
TRowSelection SelectRow(const TEditConnection& C, const TEditTable& Table, const std::vector<OleVariant>& Original)
{
    std::shared_ptr<TStatement> select = SelectColumns(C, Table);
    AppendWhere(C, Table, Original, *select);
    return Selected(C, std::move(select));
}

std::optional<TRowSelection> SelectInserted(const TEditConnection& C, const TEditTable& Table,
                                            const std::vector<OleVariant>& Values, const std::vector<bool>& Changed)
{
    std::shared_ptr<TStatement> select = SelectColumns(C, Table);
    // The emptiness check is needed because all_of is true for an empty list, which would make a
    // table without a key look as if its key had been given. When the insert wrote the whole key,
    // Values finds the row. Otherwise SQLite is asked for its last row id, which belongs to the
    // connection, so this must run on the inserting connection before it inserts again. Other
    // databases get no selection.
    const bool keyGiven = !Table.Key.empty() && std::all_of(Table.Key.begin(), Table.Key.end(), [&](size_t i) {
        return i < Changed.size() && Changed[i];
    });
    if (keyGiven)
        AppendWhere(C, Table, Values, *select);
    else if (C.Sqlite)
        select->Sql += u" WHERE rowid = last_insert_rowid()";   // the row's id, its INTEGER PRIMARY KEY when it has one
    else
        return std::nullopt;
    return Selected(C, std::move(select));
}

}  // namespace Platform::Ado
