// The ODBC environment, diagnostics and the layer's error texts.
#include "Platform/Ado/Odbc.h"

#include <dlfcn.h>
#include <link.h>

#include <array>
#include <mutex>

#include "Com/ComTypes.h"
#include "Platform/Ado/Ado.h"

namespace Platform::Ado {

namespace {

struct TAdoErrorRow {
    int32_t Number;
    std::u16string_view Text;
};

constexpr std::array<TAdoErrorRow, 7> AdoErrorRows{{
    {adErrInvalidArgument,
     u"Arguments are of the wrong type, are out of acceptable range, or are in conflict with one another."},
    {adErrNoCurrentRecord,
     u"Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a current record."},
    {adErrFeatureNotAvailable, u"Object or provider is not capable of performing requested operation."},
    {adErrItemNotFound, u"Item cannot be found in the collection corresponding to the requested name or ordinal."},
    {adErrObjectClosed, u"Operation is not allowed when the object is closed."},
    {adErrObjectOpen, u"Operation is not allowed when the object is open."},
    {adErrInvalidConnection,
     u"The connection cannot be used to perform this operation. It is either closed or invalid in this context."},
}};

// The records the thread's last Diagnostics call read.
std::vector<TDiagRecord>& LastRecords()
{
    thread_local std::vector<TDiagRecord> records;
    return records;
}

void ReplaceAll(UnicodeString& Text, const UnicodeString& What)
{
    for (size_t at = Text.find(What); at != UnicodeString::npos; at = Text.find(What, at + 3))
        Text.replace(at, What.size(), u"***");
}

}  // namespace

void RaiseAdoError(int32_t Number, std::u16string_view Source, std::u16string_view Text)
{
    Rtl::Raise<Com::EOleException>(UnicodeString(Text), AdoErrorResult(Number), UnicodeString(Source), UnicodeString(), 0);
}

void RaiseAdoError(int32_t Number, std::u16string_view Source)
{
    std::u16string_view text;
    for (const TAdoErrorRow& row : AdoErrorRows)
        if (row.Number == Number) text = row.Text;
    RaiseAdoError(Number, Source, text);
}

void RaiseDriverError(UnicodeString Message, std::u16string_view Source)
{
    if (Message.empty()) Message = u"Unspecified error";
    Rtl::Raise<Com::EOleException>(std::move(Message), OdbcErrorResult, UnicodeString(Source), UnicodeString(), 0);
}

SQLHENV Environment()
{
    static SQLHENV env = [] {
        SQLHENV h = SQL_NULL_HENV;
        if (!OdbcSucceeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h)))
            RaiseDriverError(u"The ODBC environment cannot be made", u"ADODB.Connection");
        SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        return h;
    }();
    return env;
}

UnicodeString Diagnostics(SQLSMALLINT Type, SQLHANDLE Handle, const TDriverText& Text,
                          std::initializer_list<UnicodeString> Secrets)
{
    UnicodeString all;
    std::vector<TDiagRecord>& records = LastRecords();
    records.clear();
    for (SQLSMALLINT record = 1; record <= 16; ++record) {
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        UnicodeString message;
        if (Text.Narrow) {
            SQLCHAR state[6] = {};
            std::string buffer(2048, '\0');
            const SQLRETURN rc = SQLGetDiagRecA(Type, Handle, record, state, &native, reinterpret_cast<SQLCHAR*>(buffer.data()),
                                                static_cast<SQLSMALLINT>(buffer.size()), &length);
            if (!OdbcSucceeded(rc)) break;
            buffer.resize(std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)), buffer.size() - 1));
            message = Rtl::FromUtf8(buffer);
            records.push_back({Rtl::FromUtf8(reinterpret_cast<const char*>(state)), native, {}});
        } else {
            SQLWCHAR state[6] = {};
            std::u16string buffer(2048, u'\0');
            const SQLRETURN rc = SQLGetDiagRecW(Type, Handle, record, state, &native, reinterpret_cast<SQLWCHAR*>(buffer.data()),
                                                static_cast<SQLSMALLINT>(buffer.size()), &length);
            if (!OdbcSucceeded(rc)) break;
            buffer.resize(std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)), buffer.size() - 1));
            message = std::move(buffer);
            records.push_back({UnicodeString(reinterpret_cast<const char16_t*>(state)), native, {}});
        }
        for (const UnicodeString& secret : Secrets)
            if (!secret.empty()) ReplaceAll(message, secret);
        records.back().Message = message;
        if (!all.empty()) all += u'\n';
        all += message;
    }
    return all;
}

std::vector<TDiagRecord> TakeLastDiagnostics()
{
    return std::exchange(LastRecords(), {});
}

void Check(SQLRETURN Rc, SQLSMALLINT Type, SQLHANDLE Handle, const TDriverText& Text, std::u16string_view Source,
           std::initializer_list<UnicodeString> Secrets)
{
    if (OdbcSucceeded(Rc) || Rc == SQL_NO_DATA) return;
    RaiseDriverError(Diagnostics(Type, Handle, Text, Secrets), Source);
}

bool DriverIsWide(SQLHDBC Dbc)
{
    SQLCHAR name[512] = {};
    SQLSMALLINT length = 0;
    if (!OdbcSucceeded(SQLGetInfoA(Dbc, SQL_DRIVER_NAME, name, sizeof name, &length))) return true;
    // The driver manager has loaded it by a path of its choice: find that
    // path among the loaded objects, then look for the driver's own entry.
    struct TSearch {
        std::string Name, Path;
    } search{reinterpret_cast<const char*>(name), {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<TSearch*>(data);
            const std::string_view path = info->dlpi_name ? info->dlpi_name : "";
            const size_t slash = path.rfind('/');
            // Some drivers name themselves without the file's "lib".
            const std::string_view base = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
            if (base != s->Name && !(base.starts_with("lib") && base.substr(3) == s->Name)) return 0;
            s->Path = path;
            return 1;
        },
        &search);
    void* lib = dlopen(search.Path.empty() ? search.Name.c_str() : search.Path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!lib) return true;
    bool wide = false;
    if (void* entry = dlsym(lib, "SQLExecDirectW")) {
        Dl_info entryInfo{}, libInfo{};
        void* anchor = dlsym(lib, "SQLExecDirect");
        wide = anchor && dladdr(entry, &entryInfo) && dladdr(anchor, &libInfo) && entryInfo.dli_fbase == libInfo.dli_fbase;
    }
    dlclose(lib);
    return wide;
}

}  // namespace Platform::Ado
