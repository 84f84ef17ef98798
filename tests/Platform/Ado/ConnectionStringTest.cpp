// Hostile connection strings: a value from outside, pasted into the string
// or given as the user name or the password, never makes the driver
// manager or SQLite's driver load a library (a marker library, which
// leaves a file beside itself when loaded, shows it) or write a file;
// Open fails naming the key. Nor does a statement: SQLite's load_extension()
// is refused wherever it stands.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>

#include "Com/ComTypes.h"
#include "Platform/Ado/Ado.h"
#include "support/Raised.h"

namespace {

namespace fs = std::filesystem;
using namespace Com::TypeLibs;
using Com::OleVariant;
using Rtl::IPtr;
using Rtl::UnicodeString;
using TestSupport::U8;

class ConnectionString : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::Ado::RegisterAdoClasses();
        FFolder = fs::temp_directory_path() / ("tl-connstr-" + std::to_string(getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(FFolder);
    }
    void TearDown() override { fs::remove_all(FFolder); }

    fs::path FFolder;
};

TEST_F(ConnectionString, NoValueFromOutsideLoadsALibraryOrWritesAFile)
{
    // A copy of its own, so that its mark is this test's.
    const fs::path library = FFolder / "evil.so", mark = FFolder / "evil.so.loaded";
    fs::copy_file(TL_MARKER_LIBRARY, library);
    const std::string lib = library.string(), db = (FFolder / "a.db").string();
    std::ofstream(FFolder / "evil.dsn") << "[ODBC]\nDRIVER=" << lib << "\nDatabase=" << db << "\n";

    const struct {
        std::string Given, UserID, Password;
        std::string Key;    // how the error's cause names the key
        fs::path Made;      // what must not be there afterwards
    } cases[] = {
        // In the string, as a file name read from outside would put it.
        {"Driver=SQLite3;Database=" + db + ";LoadExt=" + lib, "", "", "key LoadExt", mark},
        {"Driver=SQLite3;Database=" + db + "; load EXT\t=" + lib + ";", "", "", "key LoadExt", mark},
        {"Driver=SQLite3;Database=" + db + ";X={a;LoadExt=" + lib + ";}", "", "", "key LoadExt", mark},
        {"Driver=SQLite3;Database=" + db + ";Driver=" + lib, "", "", "key Driver", mark},
        {"Driver={" + lib + "};Database=" + db, "", "", "key Driver", mark},
        {"Driver=SQLite3;Database=" + db + ";X={a}Driver=" + lib, "", "", "key Driver", mark},
        {"FILEDSN=" + (FFolder / "evil.dsn").string(), "", "", "key FileDSN", mark},
        {"Driver=SQLite3;Database=" + db + ";SaveFile=" + (FFolder / "saved").string(), "", "", "key SaveFile",
         FFolder / "saved.dsn"},
        {"Driver=SQLite3;Database=" + db + ";Tracefile=" + (FFolder / "trace").string(), "", "", "key Tracefile",
         FFolder / "trace"},
        // PostgreSQL's driver's short name for pqopt, and the driver manager's
        // connection attributes, which may name a translation library.
        {"Driver=SQLite3;Database=" + db + ";d5={sslkey=" + lib + "}", "", "", "key D5", mark},
        {"Driver=SQLite3;Database=" + db + ";DMConnAttr={SQL_ATTR_TRANSLATE_LIB=" + lib + "}", "", "", "key DMConnAttr",
         mark},
        // As the user name and the password, which SQLite's driver reads without braces.
        {"Driver=SQLite3;Database=" + db, "u;LoadExt=" + lib + ";", "", "(UID)", mark},
        {"Driver=SQLite3;Database=" + db, "u};LoadExt=" + lib + ";X={", "", "(UID)", mark},
        {"Driver=SQLite3;Database=" + db, "u;Driver=" + lib, "", "(UID)", mark},
        {"Driver=SQLite3;Database=" + db, "u", "p;LoadExt=" + lib + ";", "(PWD)", mark},
        {"Driver=SQLite3;Database=" + db, "u", "p};LoadExt=" + lib + ";X={", "(PWD)", mark},
        {"Driver=SQLite3;Database=" + db, "u", "p;Database=" + (FFolder / "other.db").string(), "(PWD)",
         FFolder / "other.db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Given + " | " + c.UserID + " | " + c.Password);
        IPtr<_Connection> connection = CoConnection::Create();
        const UnicodeString message = TestSupport::RaisedMessage<Com::EOleException>([&] {
            connection->Open(Rtl::FromUtf8(c.Given), Rtl::FromUtf8(c.UserID), Rtl::FromUtf8(c.Password), -1);
        });
        EXPECT_EQ(U8(message), U8(Platform::Ado::AdoErrorText(Platform::Ado::adErrInvalidArgument)));
        // The cause names the number, as every error of the layer's does.
        const std::string cause = TestSupport::LastCause();
        EXPECT_TRUE(cause.starts_with("ADO error 3001: ")) << cause;
        EXPECT_NE(cause.find(c.Key), std::string::npos) << cause;
        EXPECT_EQ(cause.find(lib), std::string::npos) << cause;
        EXPECT_EQ(connection->Get_State(), adStateClosed);
        EXPECT_FALSE(fs::exists(c.Made));
        EXPECT_FALSE(fs::exists(FFolder / "a.db"));
    }

    // The same library is marked once anything loads it.
    const fs::path control = FFolder / "control.so";
    fs::copy_file(TL_MARKER_LIBRARY, control);
    void* handle = ::dlopen(control.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    ::dlclose(handle);
    EXPECT_TRUE(fs::exists(FFolder / "control.so.loaded"));

    // What a driver can take still opens: a registered driver in braces, a
    // user name and a password without separators.
    IPtr<_Connection> connection = CoConnection::Create();
    connection->Open(Rtl::FromUtf8("Driver={SQLite3};Database=" + db), u"user", u"p=w d", -1);
    EXPECT_EQ(connection->Get_State(), adStateOpen);
    EXPECT_FALSE(fs::exists(mark));
}

// SQLite's driver lets its connections load libraries (for its LoadExt
// key): a statement that calls load_extension(), as SQL pasted together
// from outside text may, is refused before it runs, in any case and however
// it is called; other statements and functions run.
TEST_F(ConnectionString, NoStatementLoadsALibrary)
{
    const fs::path library = FFolder / "evil.so", mark = FFolder / "evil.so.loaded";
    fs::copy_file(TL_MARKER_LIBRARY, library);
    const std::string lib = library.string();
    IPtr<_Connection> connection = CoConnection::Create();
    connection->Open(Rtl::FromUtf8("Driver=SQLite3;Database=" + (FFolder / "a.db").string()), u"", u"", -1);
    OleVariant affected;
    for (const std::string& sql : {"SELECT load_extension('" + lib + "')", "SELECT Load_Extension('" + lib + "', 'x')",
                                   "CREATE TABLE t AS SELECT 1 AS a WHERE load_extension('" + lib + "') IS NULL"}) {
        SCOPED_TRACE(sql);
        const UnicodeString message = TestSupport::RaisedMessage<Com::EOleException>(
            [&] { connection->Execute(Rtl::FromUtf8(sql), affected, adCmdText); });
        EXPECT_NE(U8(message).find("not authorized"), std::string::npos) << U8(message);
        EXPECT_FALSE(fs::exists(mark));
    }
    connection->Execute(u"CREATE TABLE t (a TEXT)", affected, adCmdText | adExecuteNoRecords);
    connection->Execute(u"INSERT INTO t VALUES (upper('x'))", affected, adCmdText | adExecuteNoRecords);
    IPtr<_Recordset> rows = connection->Execute(u"SELECT a, length(a) FROM t", affected, adCmdText);
    EXPECT_EQ(U8(rows->Get_Fields()->Get_Item(OleVariant(int32_t{0}))->Get_Value().AsString()), "X");
}

}  // namespace
