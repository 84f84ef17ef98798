// The rule store and its objects. A rule is one row: its folded name (for
// lookups) and its properties serialized in the order of the property
// tables. Each call opens the database, so that tests and several processes
// can share it; a rule of the store remembers its file and row and reads the
// row again before each access.
#include "Platform/Firewall/Firewall.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Com/ComFactory.h"
#include "Com/EnumVariant.h"
#include "Platform/Os/Sqlite.h"
#include "Platform/Os/UserFolders.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"

namespace Platform::Firewall {

using namespace Com::TypeLibs;
using Com::OleVariant;
using Rtl::HRESULT;
using Rtl::IPtr;
using Rtl::UnicodeString;
using namespace Platform::Os::Sqlite;

namespace {

// How long a call waits for a lock held by another connection before it fails, in milliseconds.
// Each call opens a connection of its own, so two calls can meet even within one process.
constexpr int BusyTimeoutMs = 10000;
// What a getter, setter or Item answers when no row matches. It is returned as an ordinary result
// and not thrown, so WithStore adds no error text to it.
constexpr HRESULT E_NOT_FOUND = Com::HResultFromWin32(2);

// The property tables generate these fields as well as the accessors, the serialized row and
// ReadRule. Reordering, inserting or retyping a table entry therefore changes the layout of the
// stored rows too.
struct TRuleData {
#define FW_FIELD(Name, Type) Type Name{};
    NETFW_RULE_PROPERTIES(FW_FIELD)
    NETFW_RULE3_PROPERTIES(FW_FIELD)
#undef FW_FIELD
};

// A new rule starts from these values, and so does Add before it reads a foreign rule object.
// Fields not set here keep the empty or zero value of their initializer.
TRuleData Defaults()
{
    TRuleData d;
    d.Enabled = Com::VARIANT_FALSE;
    d.Direction = NET_FW_RULE_DIR_IN;
    d.Action = NET_FW_ACTION_ALLOW;
    // With this protocol Wrong refuses ports, so a caller has to set Protocol to 6 or 17 before it
    // sets LocalPorts or RemotePorts.
    d.Protocol = NET_FW_IP_PROTOCOL_ANY;
    d.Profiles = NET_FW_PROFILE2_ALL;
    d.LocalAddresses = UnicodeString(u"*");
    d.RemoteAddresses = UnicodeString(u"*");
    d.InterfaceTypes = UnicodeString(u"All");
    d.EdgeTraversal = Com::VARIANT_FALSE;
    return d;
}

bool IsText(const OleVariant& v) noexcept
{
    // The variant may refer to another one, so its type is taken after Deref.
    const Com::VARTYPE t = v.Deref().VarType();
    return t == Com::VT_BSTR || t == Com::varUString;
}

// The strings of an Interfaces value; false when it is neither Empty nor a
// one-dimensional array of strings.
bool InterfaceNames(const OleVariant& Value, bool& IsEmpty, std::vector<UnicodeString>& Names)
{
    // On a false return Names may hold the strings found before the offending element, so callers
    // that need the names must have had the value accepted by Wrong first.
    Names.clear();
    IsEmpty = Value.IsEmpty();
    if (IsEmpty) return true;
    if (!Value.IsArray()) return false;
    const Com::SafeArray& a = Value.Deref().VArray();
    if (a.DimCount() != 1) return false;
    for (size_t i = 0; i < a.Count(); ++i) {
        const OleVariant& e = a.Element(i);
        if (!IsText(e)) return false;
        Names.push_back(e.Deref().VOleStr());
    }
    return true;
}

// Interfaces as the rule keeps and answers them: Empty, or a zero-based
// array of variants holding strings.
OleVariant InterfacesValue(bool IsEmpty, const std::vector<UnicodeString>& Names)
{
    if (IsEmpty) return {};
    // Both bounds are inclusive: two names give 0 to 1, and no names give 0 to -1, an array
    // without elements, which stays distinct from Empty.
    const Com::SafeArrayBound bound{0, static_cast<int32_t>(Names.size()) - 1};
    Com::SafeArray a(Com::VT_VARIANT, std::span(&bound, 1));
    for (size_t i = 0; i < Names.size(); ++i) {
        const int32_t index = static_cast<int32_t>(i);
        a.Put(std::span(&index, 1), OleVariant(Names[i]));
    }
    return OleVariant(std::move(a));
}

// The text "*" counts as ports here, so it too needs TCP or UDP.
bool HasPorts(const TRuleData& d) noexcept { return !d.LocalPorts.empty() || !d.RemotePorts.empty(); }

bool IsDigit(Rtl::Char c) noexcept { return c >= u'0' && c <= u'9'; }
bool IsLetter(Rtl::Char c) noexcept { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The items of a comma-separated list, blanks around each dropped.
std::vector<UnicodeString> Items(const UnicodeString& List)
{
    std::vector<UnicodeString> items;
    size_t from = 0;
    for (;;) {
        // Without a further comma find gives npos, which min turns into the end of the list, so
        // the last item is cut like the others. "80, 443" gives "80" and "443"; "80," gives "80"
        // and an empty item, which the checks of ports and addresses refuse.
        const size_t comma = std::min(List.find(u',', from), List.size());
        // Only the ends a and b move inward, and they stop at each other, so an item of blanks
        // alone becomes empty. Blanks inside an item stay.
        size_t a = from, b = comma;
        while (a < b && List[a] == u' ') ++a;
        while (b > a && List[b - 1] == u' ') --b;
        items.push_back(List.substr(a, b - a));
        if (comma == List.size()) return items;
        from = comma + 1;
    }
}

// A keyword of the firewall (RPC, IPHTTPS, LocalSubnet, DefaultGateway ...):
// a letter, then letters, digits and hyphens.
bool IsKeyword(const UnicodeString& Item) noexcept
{
    // The word is judged by its form and not looked up in a list. The leading letter keeps "80-90"
    // from counting as a keyword, and the colons do the same for "fe80::1".
    if (Item.empty() || !IsLetter(Item[0])) return false;
    for (Rtl::Char c : Item)
        if (!IsLetter(c) && !IsDigit(c) && c != u'-') return false;
    return true;
}

// A port number 0 to 65535 in decimal; -1 when Text is none.
int32_t PortOf(std::u16string_view Text) noexcept
{
    // Five digits at most keep n at or below 99999, so the sum cannot overflow before it is
    // compared with 65535. Leading zeros are accepted: "00080" is 80.
    if (Text.empty() || Text.size() > 5) return -1;
    int32_t n = 0;
    for (Rtl::Char c : Text) {
        if (!IsDigit(c)) return -1;
        n = n * 10 + (c - u'0');
    }
    return n <= 65535 ? n : -1;
}

UnicodeString Backwards(const char16_t* Property, const UnicodeString& Item)
{
    return UnicodeString(Property) + u": the range \"" + Item + u"\" runs backwards";
}

// What is wrong with a list of ports ("80,443,8000-8080", "*", keywords); empty when nothing.
UnicodeString WrongPorts(const char16_t* Property, const UnicodeString& List)
{
    if (List.empty() || List == u"*") return {};
    for (const UnicodeString& item : Items(List)) {
        // Keywords may contain hyphens, so they are recognized before the item is split at one.
        if (IsKeyword(item)) continue;
        const size_t dash = item.find(u'-');
        const std::u16string_view whole(item);
        // For "8000-8080" dash is 4, low 8000 and high 8080. Without a hyphen dash is npos, substr
        // takes the whole item, and high repeats low. "80-" leaves an empty upper end, which
        // PortOf answers with -1.
        const int32_t low = PortOf(whole.substr(0, dash));
        const int32_t high = dash == UnicodeString::npos ? low : PortOf(whole.substr(dash + 1));
        if (low < 0 || high < 0)
            return UnicodeString(Property) + u": \"" + item + u"\" is no port (0 to 65535), range (80-90) or keyword";
        // Tested after the check for -1, so that an unreadable upper end is reported as no port
        // and not as a backwards range. Equal ends are accepted.
        if (low > high) return Backwards(Property, item);
    }
    return {};
}

// The bytes of an IPv4 or IPv6 address (its family in Family); false for none.
bool AddressOf(const UnicodeString& Text, int& Family, unsigned char (&Bytes)[16])
{
    const std::string text = Rtl::ToUtf8(Text);
    // inet_pton has to be told the family, and only IPv6 text contains a colon. It writes 4 or 16
    // bytes, the most significant first.
    Family = text.find(':') == std::string::npos ? AF_INET : AF_INET6;
    return !text.empty() && ::inet_pton(Family, text.c_str(), Bytes) == 1;
}

// Backwards is kept apart from None so that WrongAddresses can say that a well-formed range has
// its ends swapped.
enum class TAddressItem : uint8_t { Valid, None, Backwards };

// One item of an address list: an address, a subnet (address/prefix or
// IPv4 address/mask) or a range (address-address of one family, low to high).
TAddressItem AddressItem(const UnicodeString& Item)
{
    unsigned char a[16] = {}, b[16] = {};
    int family = 0, other = 0;
    const auto valid = [](bool Valid) { return Valid ? TAddressItem::Valid : TAddressItem::None; };
    if (const size_t slash = Item.find(u'/'); slash != UnicodeString::npos) {
        if (!AddressOf(Item.substr(0, slash), family, a)) return TAddressItem::None;
        const UnicodeString suffix = Item.substr(slash + 1);
        const int32_t prefix = suffix.size() <= 3 ? PortOf(suffix) : -1;
        if (prefix >= 0) return valid(prefix <= (family == AF_INET ? 32 : 128));
        return valid(family == AF_INET && AddressOf(suffix, other, b) && other == AF_INET);
    }
    if (const size_t dash = Item.find(u'-'); dash != UnicodeString::npos) {
        if (!AddressOf(Item.substr(0, dash), family, a) || !AddressOf(Item.substr(dash + 1), other, b) || family != other)
            return TAddressItem::None;
        return std::memcmp(a, b, family == AF_INET ? 4 : 16) <= 0 ? TAddressItem::Valid : TAddressItem::Backwards;
    }
    return valid(AddressOf(Item, family, a));
}

// What is wrong with a list of addresses ("*", addresses, subnets, ranges, keywords); empty when nothing.
UnicodeString WrongAddresses(const char16_t* Property, const UnicodeString& List)
{
    if (List.empty() || List == u"*") return {};
    for (const UnicodeString& item : Items(List)) {
        if (IsKeyword(item)) continue;
        switch (AddressItem(item)) {
        case TAddressItem::Valid: break;
        case TAddressItem::Backwards: return Backwards(Property, item);
        case TAddressItem::None:
            return UnicodeString(Property) + u": \"" + item +
                   u"\" is no address, subnet (10.0.0.0/8), range (10.0.0.1-10.0.0.9) or keyword";
        }
    }
    return {};
}

// What keeps the rule as a whole from being stored, naming the property;
// empty when it may be.
UnicodeString Wrong(const TRuleData& d)
{
    // The whole rule is checked at each change, not just the property being set, since some
    // properties depend on others. The first fault found is the one reported.
    if (d.Direction != NET_FW_RULE_DIR_IN && d.Direction != NET_FW_RULE_DIR_OUT)
        return u"Direction: " + Rtl::IntToStr(int64_t{d.Direction}) + u" is neither 1 (in) nor 2 (out)";
    if (d.Action != NET_FW_ACTION_BLOCK && d.Action != NET_FW_ACTION_ALLOW)
        return u"Action: " + Rtl::IntToStr(int64_t{d.Action}) + u" is neither 0 (block) nor 1 (allow)";
    // This also refuses moving Protocol away from TCP or UDP while ports are set; they have to be
    // emptied first.
    if (HasPorts(d) && d.Protocol != NET_FW_IP_PROTOCOL_TCP && d.Protocol != NET_FW_IP_PROTOCOL_UDP)
        return u"Protocol " + Rtl::IntToStr(d.Protocol) + u" takes no " +
               (d.LocalPorts.empty() ? u"RemotePorts" : u"LocalPorts") + u": ports need Protocol 6 (TCP) or 17 (UDP)";
    // All four lists are checked before the loop starts; the order here decides which fault is
    // named when several are wrong.
    for (const UnicodeString& wrong : {WrongPorts(u"LocalPorts", d.LocalPorts), WrongPorts(u"RemotePorts", d.RemotePorts),
                                       WrongAddresses(u"LocalAddresses", d.LocalAddresses),
                                       WrongAddresses(u"RemoteAddresses", d.RemoteAddresses)})
        if (!wrong.empty()) return wrong;
    bool empty = false;
    std::vector<UnicodeString> names;
    // Only the form of the value matters here; the names collected are dropped.
    if (!InterfaceNames(d.Interfaces, empty, names)) return u"Interfaces: neither Empty nor an array of names";
    return {};
}

// E_INVALIDARG with the system's text and, on a line of its own, what was refused.
HRESULT Refused(const UnicodeString& What)
{
    // The text goes into the thread's error information, so nothing may clear that between this
    // call and the return to the caller.
    Com::SetErrorInfo({Com::SysErrorMessage(Rtl::E_INVALIDARG) + u"\n" + What, u"HNetCfg.FWRule", {}, 0});
    return Rtl::E_INVALIDARG;
}

// ---- serialization ------------------------------------------------------------------------

class TWriter {
public:
    // Numbers are written as four bytes in the machine's own byte order. Neither names nor types
    // are written, so TReader has to ask for the same types in the same order.
    void Put(uint32_t v) { FBytes.append(reinterpret_cast<const char*>(&v), sizeof v); }
    void Put(int32_t v) { Put(static_cast<uint32_t>(v)); }
    // Going through uint16_t keeps the sign from spreading: -1 is written as 65535, which TReader
    // turns back into -1.
    void Put(int16_t v) { Put(static_cast<uint32_t>(static_cast<uint16_t>(v))); }
    void Put(const UnicodeString& s)
    {
        // The count is in characters, not bytes, and TReader multiplies it by the character size
        // again.
        Put(static_cast<uint32_t>(s.size()));
        FBytes.append(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(Rtl::Char));
    }
    void Put(const OleVariant& v)
    {
        bool empty = false;
        std::vector<UnicodeString> names;
        InterfaceNames(v, empty, names);
        // The largest count marks Empty, so that a count of 0 can stand for an array without
        // names. The result of InterfaceNames is not looked at, which is why Wrong must have
        // accepted the value before.
        Put(empty ? UINT32_MAX : static_cast<uint32_t>(names.size()));
        for (const UnicodeString& name : names) Put(name);
    }
    const std::string& Bytes() const noexcept { return FBytes; }

private:
    std::string FBytes;
};

// Reads what TWriter wrote; a short or malformed row makes Ok false and
// keeps the property being read when it turned out so.
class TReader {
public:
    // The reader keeps only a pointer into Data, which has to stay valid until the last Get.
    TReader(const void* Data, size_t Size) : FAt(static_cast<const char*>(Data)), FLeft(Size) {}
    bool Ok() const noexcept { return FOk; }
    const char* FailedAt() const noexcept { return FFailedAt; }
    // Called before each property so that a failure can name it. Only the pointer is kept;
    // Deserialize passes string literals.
    void Reading(const char* Property) noexcept { FProperty = Property; }
    void Get(uint32_t& v) { Take(&v, sizeof v); }
    void Get(int32_t& v)
    {
        // Starting from 0 gives the property a defined value even when the read fails.
        uint32_t u = 0;
        Get(u);
        v = static_cast<int32_t>(u);
    }
    void Get(int16_t& v)
    {
        uint32_t u = 0;
        Get(u);
        v = static_cast<int16_t>(static_cast<uint16_t>(u));
    }
    void Get(UnicodeString& s)
    {
        uint32_t n = 0;
        Get(n);
        // Dividing what is left, rather than multiplying the count, cannot overflow, and the test
        // comes before resize so that a damaged count does not ask for a huge string. With 10
        // bytes left and two-byte characters, n may be 5 at most.
        if (!FOk || n > FLeft / sizeof(Rtl::Char)) return Fail();
        s.resize(n);
        Take(s.data(), n * sizeof(Rtl::Char));
    }
    void Get(OleVariant& v)
    {
        uint32_t n = 0;
        Get(n);
        if (!FOk) return;
        std::vector<UnicodeString> names;
        if (n != UINT32_MAX) {
            // Each name takes at least the four bytes of its own count, so more names than this
            // cannot follow. The test comes before the vector is made that large.
            if (n > FLeft / sizeof(uint32_t)) return Fail();
            names.resize(n);
            for (UnicodeString& name : names) Get(name);
        }
        // After a failure the value stays as it was, so no half-read list of names gets into the
        // rule.
        if (FOk) v = InterfacesValue(n == UINT32_MAX, names);
    }

private:
    void Fail() noexcept
    {
        // Once FOk is false each later read fails as well, so only the first failure may record
        // its property.
        if (FOk) FFailedAt = FProperty;
        FOk = false;
    }
    void Take(void* To, size_t Size)
    {
        if (!FOk || Size > FLeft) return Fail();
        // An empty string or an empty row may come with a null pointer, which memcpy must not be
        // given even for a size of 0.
        if (Size) std::memcpy(To, FAt, Size);
        FAt += Size;
        FLeft -= Size;
    }
    const char* FAt;
    size_t FLeft;
    bool FOk = true;
    const char* FProperty = "";
    const char* FFailedAt = "";
};

std::string Serialize(const TRuleData& d)
{
    // The tables are expanded in the same order as in Deserialize, first the properties of
    // INetFwRule, then those of INetFwRule3. Nothing else ties the two formats together.
    TWriter w;
#define FW_PUT(Name, Type) w.Put(d.Name);
    NETFW_RULE_PROPERTIES(FW_PUT)
    NETFW_RULE3_PROPERTIES(FW_PUT)
#undef FW_PUT
    return w.Bytes();
}

// Empty when the row reads, else what is wrong with it.
std::string Deserialize(const void* Data, size_t Size, TRuleData& d)
{
    // The row carries no version. A property appended after the last one makes rows written before
    // it end too early, and they are then reported as malformed at that property.
    TReader r(Data, Size);
#define FW_GET(Name, Type) \
    r.Reading(#Name);      \
    r.Get(d.Name);
    NETFW_RULE_PROPERTIES(FW_GET)
    NETFW_RULE3_PROPERTIES(FW_GET)
#undef FW_GET
    if (r.Ok()) return {};
    return "its data (" + std::to_string(Size) + " bytes) is malformed at the property " + r.FailedAt();
}

std::string Folded(const UnicodeString& Name)
{
    UnicodeString folded(Name);
    // Only ASCII letters are folded: "Web" and "WEB" find the same rule, while names differing in
    // the case of an accented letter stay different. Changing this would leave stored rows under
    // their old folded names.
    for (Rtl::Char& c : folded) c = Rtl::AsciiLower(c);
    // The characters are kept as raw bytes, since the column is a BLOB and SQLite compares blobs
    // byte by byte.
    return std::string(reinterpret_cast<const char*>(folded.data()), folded.size() * sizeof(Rtl::Char));
}

// ---- the database -------------------------------------------------------------------------

// Empty when the user has no configuration folder.
std::string StoreFileUtf8()
{
    const std::string config = Platform::Os::UserConfigFolder();
    return config.empty() ? config : config + "/tessaloom/firewall.db";
}

class TDatabase {
public:
    explicit TDatabase(const std::string& File)
    {
        // An empty path is how StoreFileUtf8 reports a missing configuration folder. It becomes a
        // failure here, so each operation on the store answers it in the same way.
        if (File.empty()) throw TSqlFailure{SQLITE_CANTOPEN, Platform::Os::NoUserConfigFolderText()};
        const std::string folder = File.substr(0, File.rfind('/'));
        if (!Platform::Os::MakePrivateFolders(folder))
            throw TSqlFailure{SQLITE_CANTOPEN, "the folder " + folder + " cannot be made"};
        const int r = sqlite3_open_v2(File.c_str(), &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (r != SQLITE_OK) {
            // SQLite can hand out a connection even when opening fails. The message is read from
            // it before it is closed; without a connection only the text of the code is left.
            // Closing a null connection does nothing.
            TSqlFailure failure{r, FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(r)};
            sqlite3_close_v2(FDb);
            throw failure;
        }
        ::chmod(File.c_str(), 0600);
        // Set before the tables are made, since that statement can already meet another process's
        // lock.
        sqlite3_busy_timeout(FDb, BusyTimeoutMs);
        try {
            // Runs at each opening and changes nothing once the table exists. AUTOINCREMENT keeps
            // SQLite from reusing the id of a deleted row, so a rule object still holding that id
            // cannot end up on a different rule. The index is not unique: several rules may share
            // a name.
            Check(sqlite3_exec(FDb,
                               "CREATE TABLE IF NOT EXISTS rules(id INTEGER PRIMARY KEY AUTOINCREMENT,"
                               " folded BLOB NOT NULL, data BLOB NOT NULL);"
                               "CREATE INDEX IF NOT EXISTS rules_folded ON rules(folded);",
                               nullptr, nullptr, nullptr),
                  FDb);
        } catch (...) {
            // No destructor runs for a constructor that throws.
            sqlite3_close_v2(FDb);
            throw;
        }
    }
    ~TDatabase() { sqlite3_close_v2(FDb); }
    TDatabase(const TDatabase&) = delete;
    TDatabase& operator=(const TDatabase&) = delete;
    sqlite3* Db() const noexcept { return FDb; }

private:
    sqlite3* FDb = nullptr;
};

// The rule of row Id; a malformed one is a failure naming the row.
TRuleData RuleAt(const TStatement& Statement, int Column, int64_t Id)
{
    TRuleData d;
    // Id serves only the message; the caller has already chosen the row. A malformed row thus
    // reaches the user as E_FAIL from WithStore, naming the row and the property.
    const std::string wrong = Deserialize(Statement.Blob(Column), Statement.Size(Column), d);
    if (!wrong.empty()) throw TSqlFailure{SQLITE_CORRUPT, "row " + std::to_string(Id) + ": " + wrong};
    return d;
}

// Runs Body on the store, answering E_FAIL when the database fails, with
// the store's file and the cause in the thread's error information.
template <class F>
HRESULT WithStore(const std::string& File, F&& Body) noexcept
{
    Com::ClearErrorInfo();
    try {
        // The outer try also catches running out of memory while the handler below builds its
        // message. A handler beside that one would not, and the exception would end the process,
        // as the function is noexcept.
        try {
            TDatabase db(File);
            // The connection is closed after Body has returned, so statements made inside Body are
            // gone by then. The result of Body is passed on unchanged.
            return Body(db);
        } catch (const TSqlFailure& f) {
            const UnicodeString store = File.empty() ? UnicodeString() : u" " + Rtl::FromOsText(File);
            Com::SetErrorInfo({Com::SysErrorMessage(Rtl::E_FAIL) + u"\nthe firewall store" + store + u": " +
                                   Rtl::FromUtf8(f.Reason),
                               u"HNetCfg.FwPolicy2", {}, 0});
            return Rtl::E_FAIL;
        }
    } catch (const std::bad_alloc&) {
        return Rtl::E_OUTOFMEMORY;
    }
}

// ---- the objects --------------------------------------------------------------------------

class TFirewallRule : public Rtl::TInterfacedObject, public INetFwRule3 {
    RTL_CLASS(TFirewallRule, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, INetFwRule3, INetFwRule, Com::IDispatch)
public:
    TFirewallRule() : FData(Defaults()) {}
    TFirewallRule(TRuleData Data, std::string File, int64_t Id) : FData(std::move(Data)), FFile(std::move(File)), FId(Id) {}

    bool InStore() const noexcept { return FId != 0; }
    // From here on each getter and setter works on the row. Add calls it only for an object not
    // yet in a store: adding a stored rule again makes a second row, and the object stays with its
    // first one.
    void PutInStore(std::string File, int64_t Id)
    {
        FFile = std::move(File);
        FId = Id;
    }

// A getter reads the row again before it answers, so a stored rule shows what others have changed;
// a setter goes through Change, which validates the whole rule.
#define FW_ACCESSORS(Name, Type)                                     \
    HRESULT get_##Name(Type& Value) override                         \
    {                                                                \
        if (const HRESULT hr = Refresh(); Com::Failed(hr)) return hr; \
        Value = FData.Name;                                          \
        return Rtl::S_OK;                                            \
    }                                                                \
    HRESULT put_##Name(const Type& Value) override                   \
    {                                                                \
        return Change([&](TRuleData& d) { d.Name = Value; });        \
    }
    NETFW_RULE_PROPERTIES(FW_ACCESSORS)
    NETFW_RULE3_PROPERTIES(FW_ACCESSORS)
#undef FW_ACCESSORS

private:
    // Every member starts here: a failure without error information leaves none.
    HRESULT Refresh() noexcept
    {
        Com::ClearErrorInfo();
        if (!FId) return Rtl::S_OK;
        return WithStore(FFile, [&](TDatabase& db) {
            TStatement s(db.Db(), "SELECT data FROM rules WHERE id = ?");
            // A row deleted meanwhile makes the access fail, while FData keeps the last values
            // read.
            if (!s.Bind(1, FId).Step()) return E_NOT_FOUND;
            FData = RuleAt(s, 0, FId);
            return Rtl::S_OK;
        });
    }

    template <class F>
    HRESULT Change(F&& Edit) noexcept
    {
        // The row is written back whole, so the current one is read first; otherwise setting one
        // property would undo what another object had changed in the rest.
        if (const HRESULT hr = Refresh(); Com::Failed(hr)) return hr;
        try {
            // The edit is made on a copy, so a refused or failed change leaves the object as it
            // was.
            TRuleData next = FData;
            Edit(next);
            if (const UnicodeString wrong = Wrong(next); !wrong.empty()) return Refused(wrong);
            // Interfaces are kept in one form whatever array they came in.
            bool empty = false;
            std::vector<UnicodeString> names;
            InterfaceNames(next.Interfaces, empty, names);
            // Rebuilt after Wrong has accepted the value, so the conversion cannot meet an array
            // it does not understand.
            next.Interfaces = InterfacesValue(empty, names);
            if (FId) {
                const HRESULT hr = WithStore(FFile, [&](TDatabase& db) {
                    TStatement s(db.Db(), "UPDATE rules SET folded = ?, data = ? WHERE id = ?");
                    // The folded name is written along with the data at each change, since the
                    // edit may have been to Name and Item finds rules only by that column.
                    s.Bind(1, Folded(next.Name)).Bind(2, Serialize(next)).Bind(3, FId).Step();
                    // SQLite counts a matched row as changed even when its values are the same, so
                    // 0 means that the row no longer exists.
                    return sqlite3_changes(db.Db()) ? Rtl::S_OK : E_NOT_FOUND;
                });
                if (Com::Failed(hr)) return hr;
            }
            // Reached only once the store has accepted the row, or at once for a rule that is in
            // no store.
            FData = std::move(next);
            return Rtl::S_OK;
        } catch (const std::bad_alloc&) {
            return Rtl::E_OUTOFMEMORY;
        }
    }

    TRuleData FData;
    std::string FFile;
    int64_t FId = 0;   // the row; 0 while the rule is in no store
};

// Reads every property through the interface, so that any rule object can be added.
HRESULT ReadRule(INetFwRule& Rule, TRuleData& d)
{
    HRESULT hr = Rtl::S_OK;
#define FW_READ(Name, Type) \
    if (Com::Failed(hr = From.get_##Name(d.Name))) return hr;
    {
        // Both blocks call their source From, so that one macro serves the two interfaces. The
        // first getter that fails ends the reading.
        INetFwRule& From = Rule;
        NETFW_RULE_PROPERTIES(FW_READ)
    }
    // An object without INetFwRule3 is accepted as well; those properties then keep what d held
    // before, in Add the defaults.
    if (IPtr<INetFwRule3> rule3 = Rtl::Supports<INetFwRule3>(&Rule)) {
        INetFwRule3& From = *rule3;
        NETFW_RULE3_PROPERTIES(FW_READ)
    }
#undef FW_READ
    return hr;
}

class TFirewallRules : public Rtl::TInterfacedObject, public INetFwRules {
    RTL_CLASS(TFirewallRules, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, INetFwRules, Com::IDispatch)
public:
    explicit TFirewallRules(std::string File) : FFile(std::move(File)) {}

    HRESULT Add(INetFwRule* Rule) override
    {
        Com::ClearErrorInfo();
        if (!Rule) return Rtl::E_POINTER;
        TRuleData d = Defaults();
        if (const HRESULT hr = ReadRule(*Rule, d); Com::Failed(hr)) return hr;
        // Checked here and not in Wrong, because a new rule has no name until its setter has been
        // called.
        if (d.Name.empty()) return Refused(u"Name: a rule needs a name");
        if (const UnicodeString wrong = Wrong(d); !wrong.empty()) return Refused(wrong);
        int64_t id = 0;
        const HRESULT hr = WithStore(FFile, [&](TDatabase& db) {
            // Adding inserts a row even when the name is taken; it does not replace the rule
            // already there.
            TStatement s(db.Db(), "INSERT INTO rules(folded, data) VALUES(?, ?)");
            s.Bind(1, Folded(d.Name)).Bind(2, Serialize(d)).Step();
            // The last row id belongs to the connection, so inserts by other processes do not
            // affect it, but it has to be read before this connection closes.
            id = sqlite3_last_insert_rowid(db.Db());
            return Rtl::S_OK;
        });
        if (Com::Failed(hr)) return hr;
        // Our own rule object now stands for the stored rule.
        if (auto* ours = dynamic_cast<TFirewallRule*>(Rtl::InterfaceToObject(Rule)); ours && !ours->InStore())
            ours->PutInStore(FFile, id);
        return Rtl::S_OK;
    }

    HRESULT Item(const UnicodeString& Name, IPtr<INetFwRule>& Rule) override
    {
        // Cleared first, so that the caller holds no earlier rule when the lookup fails.
        Rule = nullptr;
        return WithStore(FFile, [&](TDatabase& db) {
            // Among rules of the same folded name the one with the lowest id, the first added, is
            // answered.
            TStatement s(db.Db(), "SELECT id, data FROM rules WHERE folded = ? ORDER BY id LIMIT 1");
            if (!s.Bind(1, Folded(Name)).Step()) return E_NOT_FOUND;
            Rule = IPtr<INetFwRule>(new TFirewallRule(RuleAt(s, 1, s.Int(0)), FFile, s.Int(0)));
            return Rtl::S_OK;
        });
    }

    HRESULT get__NewEnum(IPtr<Rtl::IInterface>& Enum) override
    {
        // The rows are all read before the enumerator is made, so it holds no connection open and
        // does not show rules added later. One malformed row makes the whole call fail and leaves
        // Enum untouched.
        std::vector<OleVariant> rules;
        const HRESULT hr = WithStore(FFile, [&](TDatabase& db) {
            TStatement s(db.Db(), "SELECT id, data FROM rules ORDER BY id");
            while (s.Step())
                rules.emplace_back(IPtr<Com::IDispatch>(new TFirewallRule(RuleAt(s, 1, s.Int(0)), FFile, s.Int(0))));
            return Rtl::S_OK;
        });
        if (Com::Failed(hr)) return hr;
        Enum = IPtr<Rtl::IInterface>(Com::NewEnumVariant(std::move(rules)));
        return Rtl::S_OK;
    }

private:
    std::string FFile;
};

class TFirewallPolicy : public Rtl::TInterfacedObject, public INetFwPolicy2 {
    RTL_CLASS(TFirewallPolicy, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, INetFwPolicy2, Com::IDispatch)
public:
    explicit TFirewallPolicy(std::string File) : FFile(std::move(File)) {}
    HRESULT get_Rules(IPtr<INetFwRules>& Rules) override
    {
        // Each call makes a new collection. Collections share no state but the path, and through
        // it the same rows. The database is not opened yet.
        Rules = IPtr<INetFwRules>(new TFirewallRules(FFile));
        return Rtl::S_OK;
    }

private:
    std::string FFile;
};

}  // namespace

UnicodeString StoreFile() { return Rtl::FromSystemName(StoreFileUtf8()); }

// The rule lives in memory only, and its setters validate without touching the database until Add
// has given it a row.
IPtr<INetFwRule3> NewRule() { return IPtr<INetFwRule3>(new TFirewallRule()); }

// The path is determined once here and handed down to collections and rules. Without a
// configuration folder this still succeeds; the failure shows at the first operation that opens
// the store.
IPtr<INetFwPolicy2> NewPolicy() { return IPtr<INetFwPolicy2>(new TFirewallPolicy(StoreFileUtf8())); }

}  // namespace Platform::Firewall
