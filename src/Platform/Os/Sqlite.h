// A prepared SQLite statement and the failure its calls raise, for the
// stores kept in SQLite databases (their components link SQLite).
#pragma once
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform::Os::Sqlite {

// Carries a failing SQLite result out of the calls below, with SQLite's
// text for it.
struct TSqlFailure {
    int Result;
    std::string Reason;
};

// Db, when given, supplies the text of its last failure.
inline void Check(int Result, sqlite3* Db = nullptr)
{
    if (Result != SQLITE_OK && Result != SQLITE_ROW && Result != SQLITE_DONE)
        throw TSqlFailure{Result, Db ? sqlite3_errmsg(Db) : sqlite3_errstr(Result)};
}

class TStatement {
public:
    TStatement(sqlite3* Db, const char* Sql) : FDb(Db) { Check(sqlite3_prepare_v2(Db, Sql, -1, &FStmt, nullptr), Db); }
    ~TStatement() { sqlite3_finalize(FStmt); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    TStatement& Bind(int Index, int64_t Value)
    {
        Check(sqlite3_bind_int64(FStmt, Index, Value), FDb);
        return *this;
    }
    TStatement& Bind(int Index, const void* Data, size_t Size)
    {
        // An empty blob, never NULL: the columns are NOT NULL.
        Check(sqlite3_bind_blob64(FStmt, Index, Size ? Data : "", Size, SQLITE_TRANSIENT), FDb);
        return *this;
    }
    TStatement& Bind(int Index, const std::string& Blob) { return Bind(Index, Blob.data(), Blob.size()); }
    // True while a row is there.
    bool Step()
    {
        const int r = sqlite3_step(FStmt);
        Check(r, FDb);
        return r == SQLITE_ROW;
    }
    int64_t Int(int Column) const { return sqlite3_column_int64(FStmt, Column); }
    const void* Blob(int Column) const { return sqlite3_column_blob(FStmt, Column); }
    size_t Size(int Column) const { return static_cast<size_t>(sqlite3_column_bytes(FStmt, Column)); }

private:
    sqlite3* FDb;
    sqlite3_stmt* FStmt = nullptr;
};

}  // namespace Platform::Os::Sqlite
