// A lock on a SQLite database held from a connection of the test's own, as
// another program would hold it: "BEGIN EXCLUSIVE" keeps everyone out,
// "BEGIN IMMEDIATE" only writers. Released by Release or when it goes.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace TestSupport {

class TSqliteLock {
public:
    explicit TSqliteLock(const std::string& Path)
    {
        if (sqlite3_open(Path.c_str(), &FDb) != SQLITE_OK) ADD_FAILURE() << "cannot open " << Path;
    }
    TSqliteLock(const TSqliteLock&) = delete;
    TSqliteLock& operator=(const TSqliteLock&) = delete;
    ~TSqliteLock()
    {
        Release();
        sqlite3_close(FDb);
    }

    void Take(const char* Begin = "BEGIN EXCLUSIVE")
    {
        ASSERT_EQ(sqlite3_exec(FDb, Begin, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(FDb);
        FHeld = true;
    }
    void Release()
    {
        if (FHeld) sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
        FHeld = false;
    }

private:
    sqlite3* FDb = nullptr;
    bool FHeld = false;
};

}  // namespace TestSupport
