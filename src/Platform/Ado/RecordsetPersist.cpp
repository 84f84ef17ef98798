// ADO's XML rowset form written as text and read with libxml2 (no network,
// no entity substitution, no DTD loading).
#include "Platform/Ado/RecordsetPersist.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>

#include "Platform/Ado/Ado.h"
#include "Platform/Ado/Odbc.h"
#include "Rtl/DateTime.h"

namespace Platform::Ado {

using Com::OleVariant;

namespace {

// Writes columns and rows as an XML rowset and reads such text back into a TSavedRowset.
// RowsetToXml puts out a schema with one AttributeType per column, then one z:row element per row
// whose attributes carry the values; RowsetFromXml collects the columns first and uses their types
// to parse the attributes. Both directions share TypeRows and the namespace names, so a change to
// either affects reading as well as writing. A Null is an attribute left out, which keeps it apart
// from an empty text. Input that cannot be read ends in Invalid, which raises the recordset's
// error.
constexpr const char* NsSchema = "uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882";
constexpr const char* NsDataType = "uuid:C2F41010-65B3-11d1-A29F-00AA00C14882";
constexpr const char* NsRowset = "urn:schemas-microsoft-com:rowset";
// Refers to the id 'RowsetSchema' that RowsetToXml writes on the schema element; the two must stay
// alike. Rows are recognised by this namespace when read.
constexpr const char* NsRow = "#RowsetSchema";

[[noreturn]] void Invalid()
{
    Rtl::Raise<Com::EOleException>(UnicodeString(u"Recordset cannot be created. Source XML is incomplete or invalid."),
                                   static_cast<Rtl::HRESULT>(0x80004005u), UnicodeString(u"ADODB.Recordset"),
                                   UnicodeString(), 0);
}

void IgnoreMessage(void*, const char*, ...) {}

// While the text is read, libxml2's messages go nowhere (this thread's
// handlers): the recordset's own error tells that the source is invalid.
class TSilentParse {
public:
    // The current handlers are saved by the initialisers before the body replaces them, so the
    // destructor can put back whatever the caller had set.
    TSilentParse() noexcept : FStructured(xmlStructuredError), FStructuredContext(xmlStructuredErrorContext),
                              FGeneric(xmlGenericError), FGenericContext(xmlGenericErrorContext)
    {
        xmlSetStructuredErrorFunc(nullptr, [](void*, xmlErrorPtr) {});
        // A function that does nothing is passed because a null handler would bring back libxml2's
        // default, which prints to stderr.
        xmlSetGenericErrorFunc(nullptr, IgnoreMessage);
    }
    ~TSilentParse()
    {
        xmlSetGenericErrorFunc(FGenericContext, FGeneric);
        xmlSetStructuredErrorFunc(FStructuredContext, FStructured);
    }
    // A copy would restore the saved handlers a second time, possibly while another parse still
    // wants silence.
    TSilentParse(const TSilentParse&) = delete;
    TSilentParse& operator=(const TSilentParse&) = delete;

private:
    xmlStructuredErrorFunc FStructured;
    void* FStructuredContext;
    xmlGenericErrorFunc FGeneric;
    void* FGenericContext;
};

// One row of the type table: DataTypeEnum, dt:type, rs:dbtype ("" none).
struct TTypeRow {
    int32_t Type;
    const char* DtType;
    const char* DbType;
};
// Each pair of dt:type and rs:dbtype occurs once, so the reader can find the type from the pair
// alone: "number" with "currency" gives 6, with "numeric" 131. A new row must keep the pairs
// distinct.
constexpr TTypeRow TypeRows[] = {
    {2, "i2", ""},          {3, "int", ""},          {20, "i8", ""},          {16, "i1", ""},
    {17, "ui1", ""},        {18, "ui2", ""},         {19, "ui4", ""},         {21, "ui8", ""},
    {4, "r4", ""},          {5, "float", ""},        {6, "number", "currency"}, {131, "number", "numeric"},
    {14, "number", "decimal"}, {139, "number", "varnumeric"}, {11, "boolean", ""}, {7, "dateTime", "variantdate"},
    {133, "date", ""},      {134, "time", ""},       {135, "dateTime", "timestamp"}, {72, "uuid", ""},
    {128, "bin.hex", ""},   {204, "bin.hex", "varbinary"}, {205, "bin.hex", "longvarbinary"},
    {129, "string", "str"}, {200, "string", "varstr"}, {201, "string", "longvarstr"},
    {130, "string", "wstr"}, {202, "string", ""},   {203, "string", "longvarwstr"},
};

const TTypeRow& RowOfType(int32_t Type)
{
    for (const TTypeRow& r : TypeRows)
        if (r.Type == Type) return r;
    // The fallback is found by position: third from the end is the row {130, "string", "wstr"}.
    // Adding or moving rows at the end of the table changes what a type without a row is written
    // as.
    return TypeRows[std::size(TypeRows) - 3];   // string
}

void Escape(std::string& Out, std::string_view Text)
{
    for (const char c : Text) {
        switch (c) {
        case '&': Out += "&amp;"; break;
        case '<': Out += "&lt;"; break;
        case '>': Out += "&gt;"; break;
        case '\'': Out += "&apos;"; break;
        case '"': Out += "&quot;"; break;
        // Line breaks and tabs are written as character references because an XML parser turns raw
        // ones in an attribute value into blanks. Text is UTF-8, whose multi-byte characters
        // contain none of the bytes tested here, so they pass through whole.
        case '\n': Out += "&#xA;"; break;
        case '\r': Out += "&#xD;"; break;
        case '\t': Out += "&#x9;"; break;
        default: Out += c;
        }
    }
}

// Tells whether a column's name can serve as an XML attribute name as it stands: ASCII letters,
// digits and underscores, not starting with a digit. Names starting with "xml" in any case are
// refused too, since XML reserves them. "Order ID" and "XmlData" both fail and get a substitute
// name in RowsetToXml.
bool IsSimpleName(const UnicodeString& Name)
{
    if (Name.empty()) return false;
    for (size_t i = 0; i < Name.size(); ++i) {
        const char16_t c = Name[i];
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        if (!letter && !(i > 0 && c >= u'0' && c <= u'9')) return false;
    }
    return !(Name.size() >= 3 && (Name[0] == u'x' || Name[0] == u'X') && (Name[1] == u'm' || Name[1] == u'M') &&
             (Name[2] == u'l' || Name[2] == u'L'));
}

std::string Number(double Value)
{
    char buffer[64];
    // Without a format or precision, to_chars gives the shortest text that reads back as the same
    // double, and with a point whatever the locale: 0.1 stays "0.1".
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, Value);
    return std::string(buffer, ec == std::errc() ? end : buffer);
}

// A date column's date; a date column's value with a time, and a time
// column's with a date, are written whole.
std::string DateText(double Value, int32_t Type)
{
    uint16_t y, m, d, h, n, s, ms;
    Rtl::DecodeDateTime(Value, y, m, d, h, n, s, ms);
    char buffer[48];
    const bool midnight = h == 0 && n == 0 && s == 0 && ms == 0;
    if (Type == 133 && midnight) std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", y, m, d);
    else if (Type == 134 && Value >= 0 && Value < 1) std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", h, n, s);
    else std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02uT%02u:%02u:%02u", y, m, d, h, n, s);
    std::string text = buffer;
    // Milliseconds are added only when there are some. The date-only form never gets them, as it
    // requires all time parts to be zero.
    if (ms) {
        std::snprintf(buffer, sizeof buffer, ".%03u", ms);
        text += buffer;
    }
    return text;
}

// The value's own variant type chooses the form; the column's Type matters only for dates. The
// caller must have dereferenced the value and sorted out Null and Empty.
std::string ValueText(const OleVariant& V, int32_t Type)
{
    const Com::VARTYPE vt = V.VarType();
    if (vt == (Com::VT_ARRAY | Com::VT_UI1)) {
        static constexpr char Hex[] = "0123456789abcdef";
        std::string out;
        const Com::SafeArray& a = V.VArray();
        for (size_t i = 0; i < a.Count(); ++i) {
            const auto b = static_cast<uint8_t>(a.Element(i).VUnsigned());
            // Two digits per byte, high half first: 31 becomes "1f". ParseValue relies on the
            // fixed width.
            out += Hex[b >> 4];
            out += Hex[b & 15];
        }
        return out;
    }
    switch (vt) {
    case Com::VT_BOOL: return V.VBoolean() ? "True" : "False";
    case Com::VT_R4:
    case Com::VT_R8: return Number(V.VDouble());
    case Com::VT_DATE: return DateText(V.VDouble(), Type);
    default: return Rtl::ToUtf8(V.AsString());
    }
}

// ---- reading ----

std::string Attr(xmlNode* Node, const char* Name, const char* Ns)
{
    // libxml2 returns a copy that the caller owns, hence the xmlFree once the text is in a
    // std::string. A missing attribute and an empty one both come back as an empty string.
    xmlChar* v = Ns ? xmlGetNsProp(Node, reinterpret_cast<const xmlChar*>(Name), reinterpret_cast<const xmlChar*>(Ns))
                    : xmlGetNoNsProp(Node, reinterpret_cast<const xmlChar*>(Name));
    if (!v) return {};
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}
// Needed beside Attr to tell a Null (no attribute) from an empty text. The null namespace looks
// for unprefixed attributes only, the same ones that Attr reads when Ns is null.
bool HasAttr(xmlNode* Node, const char* Name) { return xmlHasNsProp(Node, reinterpret_cast<const xmlChar*>(Name), nullptr); }

bool Is(xmlNode* Node, const char* Name, const char* Ns)
{
    // The node type is tested first, because name and ns are meaningful here for elements only.
    // The namespace is compared by its URI, so a file may use other prefixes than the ones written
    // here.
    return Node->type == XML_ELEMENT_NODE && xmlStrEqual(Node->name, reinterpret_cast<const xmlChar*>(Name)) && Node->ns &&
           xmlStrEqual(Node->ns->href, reinterpret_cast<const xmlChar*>(Ns));
}

int64_t WholeOr(const std::string& Text, int64_t Default)
{
    int64_t v = Default;
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), v);
    // The whole text must be the number: "12x", an empty text and a value too large for 64 bits
    // all give Default.
    return ec == std::errc() && end == Text.data() + Text.size() ? v : Default;
}

OleVariant ParseValue(const std::string& Text, int32_t Type)
{
    const UnicodeString wide = Rtl::FromUtf8(Text);
    switch (Type) {
    case 2: case 3: case 16: case 17: case 18: case 19: case 20: case 21: {
        // INT64_MIN serves as the mark for unreadable text, so "12x" in an integer column raises
        // instead of turning into some number.
        const int64_t v = WholeOr(Text, INT64_MIN);
        if (v == INT64_MIN) Invalid();
        if (Type == 20 || Type == 21) return OleVariant(v);
        if (Type == 2) return OleVariant(static_cast<int16_t>(v));
        if (Type == 17) return OleVariant(static_cast<uint8_t>(v));
        return OleVariant(static_cast<int32_t>(v));
    }
    case 4: case 5: {
        double d = 0;
        if (!TryReadNumber(wide, d)) Invalid();
        return OleVariant(d);
    }
    case 6: case 14: case 131: case 139: {
        Com::TDecimal dec;
        // The decimal form is tried first because a double cannot hold many decimal fractions
        // exactly. Text it does not take is tried as a double, and only if that fails too does the
        // read stop.
        if (Type != 6 && Com::TDecimal::TryFromText(wide, dec)) return OleVariant(dec);
        double d = 0;
        if (!TryReadNumber(wide, d)) Invalid();
        return Type == 6 ? OleVariant(OleVariant(d).AsCurrency()) : OleVariant(d);
    }
    // Any text other than these three, ignoring case for True, reads as False; nothing raises
    // here.
    case 11: return OleVariant(Rtl::SameText(wide, u"True") || wide == u"1" || Rtl::SameText(wide, u"-1"));
    case 7: case 133: case 134: case 135: {
        // A date with or without its time, or a time alone, in a column of
        // any of the date types; what is no date (a database may keep
        // anything in a date column) as it is.
        SQL_TIMESTAMP_STRUCT stamp{};
        Rtl::TDateTime date = 0;
        // The timestamp form is tried before the time form, and the column's own type plays no
        // part, because DateText may have written a whole date and time into a date or time
        // column.
        for (const SQLSMALLINT form : {SQL_TYPE_TIMESTAMP, SQL_TYPE_TIME})
            if (ParseDateText(Text, form, stamp) && StampToDate(stamp, form, date)) return OleVariant::Date(date);
        return NumberOrText(wide);
    }
    case 128: case 204: case 205: {
        if (Text.size() % 2) Invalid();
        // The subtraction comes after the cast to a signed type, so an empty text gives an upper
        // bound of -1 and an array without elements, not a huge wrapped count. "1f0a" gives bounds
        // 0 and 1 and the bytes 31 and 10.
        const Com::SafeArrayBound bound{0, static_cast<int32_t>(Text.size() / 2) - 1};
        Com::SafeArray bytes(Com::VT_UI1, std::span(&bound, 1));
        const auto digit = [](char c) {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            Invalid();
        };
        for (size_t i = 0; i < Text.size() / 2; ++i) {
            const int32_t at = static_cast<int32_t>(i);
            bytes.Put(std::span(&at, 1), OleVariant(static_cast<uint8_t>(digit(Text[2 * i]) * 16 + digit(Text[2 * i + 1]))));
        }
        return OleVariant(std::move(bytes));
    }
    default: return OleVariant(wide);
    }
}

struct TDocFree {
    void operator()(xmlDoc* d) const noexcept { xmlFreeDoc(d); }
};

}  // namespace

// Every pointer in Rows must be valid and its row must hold at least one value per column, in the
// order of Columns, as values are taken by index without a check.
std::string RowsetToXml(const std::vector<TColumnInfo>& Columns, const std::vector<const std::vector<OleVariant>*>& Rows)
{
    std::string out = "<xml xmlns:s='";
    out += NsSchema;
    out += "'\n\txmlns:dt='";
    out += NsDataType;
    out += "'\n\txmlns:rs='";
    out += NsRowset;
    out += "'\n\txmlns:z='";
    out += NsRow;
    out += "'>\n<s:Schema id='RowsetSchema'>\n\t<s:ElementType name='row' content='eltOnly' rs:updatable='true'>\n";
    std::vector<std::string> names;
    for (size_t i = 0; i < Columns.size(); ++i) {
        const TColumnInfo& c = Columns[i];
        // The names collected here are used again for the attributes of the rows, so both places
        // agree. A third column called "Order ID" becomes name='c2' with rs:name='Order ID' and
        // rs:number='3': the substitute counts from 0, rs:number from 1. No escaping is needed for
        // the short name, as it is plain ASCII either way.
        names.push_back(IsSimpleName(c.Name) ? Rtl::ToUtf8(c.Name) : std::string("c").append(std::to_string(i)));
        out += "\t\t<s:AttributeType name='" + names.back() + "'";
        if (!IsSimpleName(c.Name)) {
            out += " rs:name='";
            Escape(out, Rtl::ToUtf8(c.Name));
            out += "'";
        }
        out += " rs:number='" + std::to_string(i + 1) + "'";
        if (c.Attributes & 0x4) out += " rs:write='true'";
        out += ">\n\t\t\t<s:datatype";
        const TTypeRow& type = RowOfType(c.Type);
        out += std::string(" dt:type='") + type.DtType + "'";
        if (*type.DbType) out += std::string(" rs:dbtype='") + type.DbType + "'";
        out += " dt:maxLength='" + std::to_string(c.DefinedSize) + "'";
        // Zero precision and scale are left out; the reader takes a missing attribute as 0, so
        // they come back the same.
        if (c.Precision) out += " rs:precision='" + std::to_string(c.Precision) + "'";
        if (c.Scale) out += " rs:scale='" + std::to_string(c.Scale) + "'";
        if (c.Attributes & 0x80) out += " rs:long='true'";
        if (c.Attributes & 0x10) out += " rs:fixedlength='true'";
        if (c.Attributes & 0x40) out += " rs:maybenull='true'";
        out += "/>\n\t\t</s:AttributeType>\n";
    }
    out += "\t\t<s:extends type='rs:rowbase'/>\n\t</s:ElementType>\n</s:Schema>\n<rs:data>\n";
    for (const std::vector<OleVariant>* row : Rows) {
        out += "\t<z:row";
        for (size_t i = 0; i < Columns.size(); ++i) {
            const OleVariant& v = (*row)[i].Deref();
            // Leaving the attribute out is how a Null is stored. Empty is treated alike and
            // therefore comes back as Null.
            if (v.IsNull() || v.IsEmpty()) continue;
            out += " " + names[i] + "='";
            Escape(out, ValueText(v, Columns[i].Type));
            out += "'";
        }
        out += "/>\n";
    }
    out += "</rs:data>\n</xml>\n";
    return out;
}

TSavedRowset RowsetFromXml(std::string_view Bytes)
{
    // xmlReadMemory takes its length as an int, so a larger size would not survive the cast below.
    if (Bytes.size() > static_cast<size_t>(INT32_MAX)) Invalid();
    constexpr int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    // Declared before the document, so it is destroyed after it, and the old handlers return only
    // once the document is freed, also when Invalid throws.
    const TSilentParse silent;
    std::unique_ptr<xmlDoc, TDocFree> doc(
        xmlReadMemory(Bytes.data(), static_cast<int>(Bytes.size()), "recordset.xml", nullptr, options));
    if (!doc) Invalid();
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) Invalid();
    TSavedRowset saved;
    std::vector<std::string> names;
    xmlNode* data = nullptr;
    // The data element is only remembered in this pass and its rows are read afterwards, so the
    // schema is complete by then even if it follows the data. If there are several data elements,
    // the last one counts.
    for (xmlNode* n = root->children; n; n = n->next) {
        if (Is(n, "Schema", NsSchema)) {
            for (xmlNode* type = n->children; type; type = type->next) {
                if (!Is(type, "ElementType", NsSchema)) continue;
                for (xmlNode* a = type->children; a; a = a->next) {
                    if (!Is(a, "AttributeType", NsSchema)) continue;
                    TColumnInfo c;
                    const std::string name = Attr(a, "name", nullptr);
                    if (name.empty()) Invalid();
                    const std::string shown = Attr(a, "name", NsRowset);
                    // rs:name holds the real column name when the attribute name is a substitute;
                    // without it the attribute name is the column's name. The rows are still
                    // looked up by the attribute name, which is why names keeps it separately.
                    c.Name = Rtl::FromUtf8(shown.empty() ? name : shown);
                    c.Attributes = Attr(a, "write", NsRowset) == "true" ? 0x4 : 0;
                    for (xmlNode* d = a->children; d; d = d->next) {
                        if (!Is(d, "datatype", NsSchema)) continue;
                        const std::string dt = Attr(d, "type", NsDataType), db = Attr(d, "dbtype", NsRowset);
                        // Starts from 202 so that an unknown pair of types is read as text. The
                        // exception follows the loop: "number" with an unknown or missing dbtype
                        // becomes 131, which keeps the values numeric.
                        c.Type = 202;
                        for (const TTypeRow& r : TypeRows)
                            if (dt == r.DtType && db == r.DbType) c.Type = r.Type;
                        if (c.Type == 202 && dt == "number") c.Type = 131;
                        c.DefinedSize = std::max<int64_t>(WholeOr(Attr(d, "maxLength", NsDataType), 0), 0);
                        // Clamped before the cast to 8 bits: 300 becomes 255, where the cast alone
                        // would give 44. Unreadable or negative text gives 0.
                        c.Precision = static_cast<uint8_t>(std::clamp<int64_t>(WholeOr(Attr(d, "precision", NsRowset), 0), 0, 255));
                        c.Scale = static_cast<uint8_t>(std::clamp<int64_t>(WholeOr(Attr(d, "scale", NsRowset), 0), 0, 255));
                        if (Attr(d, "long", NsRowset) == "true") c.Attributes |= 0x80;
                        if (Attr(d, "fixedlength", NsRowset) == "true") c.Attributes |= 0x10;
                        // Sets 0x20 along with 0x40, although RowsetToXml looks at 0x40 alone when
                        // it writes the attribute.
                        if (Attr(d, "maybenull", NsRowset) == "true") c.Attributes |= 0x60;
                    }
                    names.push_back(name);
                    saved.Columns.push_back(std::move(c));
                }
            }
        } else if (Is(n, "data", NsRowset)) {
            data = n;
        }
    }
    // A schema with at least one column and a data element are both required. A data element
    // without rows is fine and gives an empty rowset.
    if (saved.Columns.empty() || !data) Invalid();
    for (xmlNode* r = data->children; r; r = r->next) {
        if (!Is(r, "row", NsRow)) {
            // Blanks and comments between rows are skipped, but any other element is refused
            // rather than silently dropped.
            if (r->type == XML_ELEMENT_NODE) Invalid();
            continue;
        }
        std::vector<OleVariant> values;
        values.reserve(names.size());
        // Goes by the columns, not by the attributes found, so each row gets exactly one value per
        // column in schema order. An attribute that the schema does not name is ignored.
        for (size_t i = 0; i < names.size(); ++i)
            values.push_back(HasAttr(r, names[i].c_str()) ? ParseValue(Attr(r, names[i].c_str(), nullptr), saved.Columns[i].Type)
                                                          : OleVariant::Null());
        saved.Rows.push_back(std::move(values));
    }
    return saved;
}

}  // namespace Platform::Ado
