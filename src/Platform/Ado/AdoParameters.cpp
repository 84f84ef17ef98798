// Parameter objects and their binding. Values go to the driver as text (or
// bytes, or dates as ODBC's date types) through MakeParameter, as row edits
// bind theirs; the ADO data type picks the SQL type the driver converts to
// (an unsigned type the next wider signed one, since SQL has none), and an
// output value read back as text becomes the variant type of the
// parameter's data type, read as SQL writes it. An input value is first
// converted to its data type: one out of its range, or longer than its
// declared size, raises 3421 before anything is sent.
#include "Platform/Ado/AdoParameters.h"

#include <algorithm>
#include <array>

#include "Com/TypeLibs/AdoCollections.h"
#include "Platform/Ado/Ado.h"

namespace Platform::Ado {

namespace {

constexpr std::u16string_view SrcParameter = u"ADODB.Parameter";
constexpr std::u16string_view SrcParameters = u"ADODB.Parameters";

// DataTypeEnum values with the SQL type they bind as and the variant type
// an output value takes. adEmpty and adVariant follow the value.
struct TTypeRow {
    int32_t AdoType;
    SQLSMALLINT SqlType;
    Com::VARTYPE VarType;
    uint8_t Bytes;   // of a value of fixed size, as OLE DB holds it; 0: of variable length
};

constexpr int32_t adEmpty = 0, adVariant = 12;

// clang-format off
constexpr std::array<TTypeRow, 32> TypeRows{{
    {16,  SQL_TINYINT,        Com::VT_I1,       1},    // adTinyInt
    {2,   SQL_SMALLINT,       Com::VT_I2,       2},    // adSmallInt
    {3,   SQL_INTEGER,        Com::VT_I4,       4},    // adInteger
    {20,  SQL_BIGINT,         Com::VT_I8,       8},    // adBigInt
    {17,  SQL_SMALLINT,       Com::VT_UI1,      1},    // adUnsignedTinyInt
    {18,  SQL_INTEGER,        Com::VT_UI2,      2},    // adUnsignedSmallInt
    {19,  SQL_BIGINT,         Com::VT_UI4,      4},    // adUnsignedInt
    {21,  SQL_DECIMAL,        Com::VT_UI8,      8},    // adUnsignedBigInt: beyond BIGINT
    {4,   SQL_REAL,           Com::VT_R4,       4},    // adSingle
    {5,   SQL_DOUBLE,         Com::VT_R8,       8},    // adDouble
    {6,   SQL_DECIMAL,        Com::VT_CY,       8},    // adCurrency
    {14,  SQL_DECIMAL,        Com::VT_DECIMAL,  16},   // adDecimal
    {131, SQL_NUMERIC,        Com::VT_DECIMAL,  19},   // adNumeric
    {139, SQL_NUMERIC,        Com::VT_DECIMAL,  0},    // adVarNumeric
    {11,  SQL_BIT,            Com::VT_BOOL,     2},    // adBoolean
    {72,  SQL_GUID,           Com::VT_BSTR,     16},   // adGUID
    {7,   SQL_TYPE_TIMESTAMP, Com::VT_DATE,     8},    // adDate
    {133, SQL_TYPE_DATE,      Com::VT_DATE,     6},    // adDBDate
    {134, SQL_TYPE_TIME,      Com::VT_DATE,     6},    // adDBTime
    {135, SQL_TYPE_TIMESTAMP, Com::VT_DATE,     16},   // adDBTimeStamp
    {8,   SQL_WVARCHAR,       Com::VT_BSTR,     0},    // adBSTR
    {129, SQL_CHAR,           Com::VT_BSTR,     0},    // adChar
    {200, SQL_VARCHAR,        Com::VT_BSTR,     0},    // adVarChar
    {201, SQL_LONGVARCHAR,    Com::VT_BSTR,     0},    // adLongVarChar
    {130, SQL_WCHAR,          Com::VT_BSTR,     0},    // adWChar
    {202, SQL_WVARCHAR,       Com::VT_BSTR,     0},    // adVarWChar
    {203, SQL_WLONGVARCHAR,   Com::VT_BSTR,     0},    // adLongVarWChar
    {128, SQL_BINARY,         Com::VT_ARRAY | Com::VT_UI1, 0},   // adBinary
    {204, SQL_VARBINARY,      Com::VT_ARRAY | Com::VT_UI1, 0},   // adVarBinary
    {205, SQL_LONGVARBINARY,  Com::VT_ARRAY | Com::VT_UI1, 0},   // adLongVarBinary
    {adEmpty,   SQL_UNKNOWN_TYPE, Com::VT_EMPTY, 0},
    {adVariant, SQL_UNKNOWN_TYPE, Com::VT_EMPTY, 16},
}};
// clang-format on

const TTypeRow* RowOf(int32_t AdoType) noexcept
{
    for (const TTypeRow& row : TypeRows)
        if (row.AdoType == AdoType) return &row;
    return nullptr;
}

}  // namespace

int64_t ValueLength(int32_t AdoType, const OleVariant& Value)
{
    const OleVariant& value = Value.Deref();
    const Com::VARTYPE vt = value.VarType();
    if (value.IsNull() || value.IsEmpty()) return 0;
    const TTypeRow* row = RowOf(AdoType);
    if (row && row->Bytes) return row->Bytes;
    if (value.IsArray()) return static_cast<int64_t>(value.VArray().Count());
    if (vt == Com::VT_BSTR || vt == Com::varUString || vt == Com::varString) {
        const UnicodeString text = value.AsString();
        const bool narrow = row && (row->SqlType == SQL_CHAR || row->SqlType == SQL_VARCHAR || row->SqlType == SQL_LONGVARCHAR);
        return narrow ? static_cast<int64_t>(Rtl::UnicodeToAnsi(text).size()) : 2 * static_cast<int64_t>(text.size());
    }
    // A value not of its column's type: the size of the first type that holds it.
    for (const TTypeRow& other : TypeRows)
        if (other.VarType == vt && other.Bytes) return other.Bytes;
    return -1;   // adUnknown
}

namespace {

// The SQL type of a parameter whose data type follows its value.
SQLSMALLINT SqlTypeOfValue(const OleVariant& Value) noexcept
{
    switch (Value.Deref().VarType()) {
    case Com::VT_I1:
    case Com::VT_I2:
    case Com::VT_I4:
    case Com::VT_I8:
    case Com::VT_INT:
    case Com::VT_UI1:
    case Com::VT_UI2:
    case Com::VT_UI4:
    case Com::VT_UINT: return SQL_BIGINT;
    case Com::VT_UI8: return Value.Deref().VUnsigned() > INT64_MAX ? SQL_DECIMAL : SQL_BIGINT;
    case Com::VT_R4:
    case Com::VT_R8: return SQL_DOUBLE;
    case Com::VT_CY:
    case Com::VT_DECIMAL: return SQL_DECIMAL;
    case Com::VT_BOOL: return SQL_BIT;
    case Com::VT_DATE: return SQL_TYPE_TIMESTAMP;
    case Com::VT_ARRAY | Com::VT_UI1: return SQL_VARBINARY;
    default: return SQL_WVARCHAR;
    }
}

// A narrow driver is handed the narrow text types.
SQLSMALLINT ForDriver(SQLSMALLINT SqlType, const TDriverText& Text) noexcept
{
    if (!Text.Narrow) return SqlType;
    switch (SqlType) {
    case SQL_WCHAR: return SQL_CHAR;
    case SQL_WVARCHAR: return SQL_VARCHAR;
    case SQL_WLONGVARCHAR: return SQL_LONGVARCHAR;
    default: return SqlType;
    }
}

[[noreturn]] void RaiseConversion()
{
    RaiseAdoError(adErrDataConversion, SrcParameter);
}

// Value as the data type of Row takes it (in Holder when it changes):
// numbers within the type's range; other values as they are.
const OleVariant& Converted(const TTypeRow* Row, const OleVariant& Value, OleVariant& Holder)
{
    const OleVariant& v = Value.Deref();
    if (!Row || v.IsEmpty() || v.IsNull()) return Value;
    switch (Row->VarType) {
    case Com::VT_I1: case Com::VT_I2: case Com::VT_I4: case Com::VT_I8: case Com::VT_UI1: case Com::VT_UI2:
    case Com::VT_UI4: case Com::VT_UI8: case Com::VT_R4: case Com::VT_R8: case Com::VT_CY: case Com::VT_DECIMAL:
    case Com::VT_BOOL:
        if (v.VarType() == Row->VarType) return v;
        try {
            return Holder = v.ChangeType(Row->VarType);
        } catch (const Rtl::ERaise&) {
            RaiseConversion();
        }
    case Com::VT_DATE: return Holder = ForDataType(Row->AdoType, Value, SrcParameter);
    default: return Value;
    }
}

// An output value's Text as the variant type of Row, read in SQL's forms
// whatever the locale; a text the type cannot take stays text.
OleVariant OutputValue(const UnicodeString& Text, const TTypeRow& Row)
{
    try {
        switch (Row.VarType) {
        case Com::VT_DATE: {
            SQL_TIMESTAMP_STRUCT stamp{};
            Rtl::TDateTime date = 0;
            if (ParseDateText(Rtl::ToUtf8(Text), Row.SqlType, stamp) && StampToDate(stamp, Row.SqlType, date))
                return OleVariant::Date(date);
            break;
        }
        case Com::VT_R4:
        case Com::VT_R8: {
            double number = 0;
            if (TryReadNumber(Text, number)) return OleVariant(number).ChangeType(Row.VarType);
            break;
        }
        case Com::VT_CY:
        case Com::VT_DECIMAL: {
            Com::TDecimal number;
            if (Com::TDecimal::TryFromText(Text, number)) return OleVariant(number).ChangeType(Row.VarType);
            break;
        }
        default: return OleVariant(Text).ChangeType(Row.VarType);
        }
    } catch (const Rtl::ERaise&) {
    }
    return OleVariant(Text);
}

// Whether a parameter's Size bounds its values (characters or bytes).
bool SizeBounds(const TTypeRow* Row) noexcept
{
    if (!Row) return false;
    switch (Row->SqlType) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
        return true;
    default: return false;
    }
}

// The length of a bound value: UTF-16 units of text, or bytes.
size_t BoundLength(const TParameter& Value)
{
    if (Value.Indicator == SQL_NULL_DATA) return 0;
    if (Value.CType == SQL_C_WCHAR) return Value.Wide.size();
    if (Value.CType == SQL_C_BINARY) return Value.Bytes.size();
    // UTF-8 the text was made into: a unit a character, two beyond the first plane.
    size_t units = 0;
    for (const char c : Value.Bytes) {
        const auto b = static_cast<unsigned char>(c);
        units += (b & 0xC0) != 0x80;
        units += b >= 0xF0;
    }
    return units;
}

// Room for an output value whose size the parameter does not give.
constexpr SQLULEN DefaultOutputSize = 8000;

// The length an output buffer holds until the driver writes it: one no
// driver gives back (psqlODBC reads no length of an output).
constexpr SQLLEN NotGiven = SQL_IGNORE;

constexpr int32_t adParamReturnValue = 4;

// The values of one call: the collection's, or the overrides in their
// place (held in Given).
void CallValues(const TAdoParameters& Parameters, const OleVariant& Overrides, std::vector<OleVariant>& Given,
                std::vector<const OleVariant*>& Values)
{
    Values.clear();
    for (const IPtr<TAdoParameter>& p : Parameters.Items) Values.push_back(&p->Value());
    const OleVariant& given = Overrides.Deref();
    const Com::VARTYPE vt = given.VarType();
    if (vt == Com::VT_EMPTY || (vt == Com::VT_ERROR && given.VError() == Com::DISP_E_PARAMNOTFOUND)) return;
    if (!given.IsArray()) {
        if (Values.empty()) RaiseAdoError(adErrInvalidArgument, SrcParameters);
        Given.assign(1, given.ToOleCompatible());
        Values[0] = &Given[0];
        return;
    }
    const Com::SafeArray& array = given.VArray();
    if (array.DimCount() != 1 || array.Count() > Values.size()) RaiseAdoError(adErrInvalidArgument, SrcParameters);
    Given.clear();
    Given.reserve(array.Count());
    for (size_t i = 0; i < array.Count(); ++i) {
        Given.push_back(array.Element(i).Deref().ToOleCompatible());
        Values[i] = &Given.back();
    }
}

// The data type of a parameter the driver describes as SqlType.
int32_t AdoTypeOf(SQLSMALLINT SqlType) noexcept
{
    switch (SqlType) {
    case SQL_TINYINT: return 16;
    case SQL_SMALLINT: return 2;
    case SQL_INTEGER: return 3;
    case SQL_BIGINT: return 20;
    case SQL_REAL: return 4;
    case SQL_FLOAT:
    case SQL_DOUBLE: return 5;
    case SQL_DECIMAL:
    case SQL_NUMERIC: return 131;
    case SQL_BIT: return 11;
    case SQL_GUID: return 72;
    case SQL_TYPE_DATE: return 133;
    case SQL_TYPE_TIME: return 134;
    case SQL_TYPE_TIMESTAMP: return 135;
    case SQL_CHAR: return 129;
    case SQL_VARCHAR: return 200;
    case SQL_LONGVARCHAR: return 201;
    case SQL_WCHAR: return 130;
    case SQL_LONGVARBINARY: return 205;
    case SQL_BINARY: return 128;
    case SQL_VARBINARY: return 204;
    case SQL_WLONGVARCHAR: return 203;
    default: return 202;   // adVarWChar
    }
}

}  // namespace

// ---- parameter -------------------------------------------------------------------------------------

void TAdoParameter::Set_Value(const OleVariant& Value)
{
    if (!IsStorable(Value)) RaiseAdoError(adErrInvalidArgument, SrcParameter);
    FValue = Value.Deref().ToOleCompatible();
}

void TAdoParameter::Set_Type(int32_t Value)
{
    if (!RowOf(Value)) RaiseAdoError(adErrInvalidArgument, SrcParameter);
    FType = Value;
}

void TAdoParameter::Set_Direction(int32_t Value)
{
    // adParamUnknown 0, input 1, output 2, input and output 3, return value 4.
    if (Value < 0 || Value > 4) RaiseAdoError(adErrInvalidArgument, SrcParameter);
    FDirection = Value;
}

void TAdoParameter::Set_Size(int64_t Value)
{
    if (Value < 0) RaiseAdoError(adErrInvalidArgument, SrcParameter);
    FSize = Value;
    FSizeGiven = true;
}

// ---- collection ------------------------------------------------------------------------------------

void TAdoParameters::Refresh()
{
    if (!Describe) RaiseAdoError(adErrFeatureNotAvailable, SrcParameters);
    Describe(*this);
}

void TAdoParameters::Append(Rtl::IInterface* Object)
{
    auto* parameter = dynamic_cast<TAdoParameter*>(Rtl::InterfaceToObject(Object));
    if (!parameter) RaiseAdoError(adErrInvalidArgument, SrcParameters);
    if (std::any_of(Items.begin(), Items.end(), [&](const IPtr<TAdoParameter>& p) { return p.get() == parameter; }))
        RaiseAdoError(adErrInvalidArgument, SrcParameters);
    Items.emplace_back(parameter);
}

void TAdoParameters::Delete(const OleVariant& Index)
{
    const size_t at = Com::TypeLibs::CollectionIndex(Index, Items.size(), [&](size_t i) { return Items[i]->Get_Name(); },
                                                     SrcParameters);
    Items.erase(Items.begin() + static_cast<ptrdiff_t>(at));
}

IPtr<_Parameter> TAdoParameters::Get_Item(const OleVariant& Index)
{
    const size_t at = Com::TypeLibs::CollectionIndex(Index, Items.size(), [&](size_t i) { return Items[i]->Get_Name(); },
                                                     SrcParameters);
    return IPtr<_Parameter>(Items[at]);
}

// ---- binding ---------------------------------------------------------------------------------------

void BindParameters(const TEditConnection& Connection, SQLHSTMT Stmt, const TAdoParameters& Parameters,
                    const OleVariant& Overrides, TBoundParameters& Bound, bool Again)
{
    std::vector<OleVariant> given;
    std::vector<const OleVariant*> values;
    CallValues(Parameters, Overrides, given, values);
    if (!Again) Bound.Bindings.clear();
    // Binding a marker again replaces its binding; only markers bound before and not now need a reset.
    if (Bound.Values.size() > values.size()) {
        SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
        Bound.Bindings.clear();
    }
    if (!std::equal(Bound.Items.begin(), Bound.Items.end(), Parameters.Items.begin(), Parameters.Items.end(),
                    [](const IPtr<TAdoParameter>& a, const IPtr<TAdoParameter>& b) { return a.get() == b.get(); }))
        Bound.Items = Parameters.Items;
    // The buffers of the last call serve again.
    Bound.Values.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        TAdoParameter& p = *Bound.Items[i];
        const TTypeRow* row = RowOf(p.Get_Type());
        TEditColumn column;
        column.Type = row && row->SqlType != SQL_UNKNOWN_TYPE ? row->SqlType : SqlTypeOfValue(*values[i]);
        column.Type = ForDriver(column.Type, Connection.Text);
        column.Size = static_cast<SQLULEN>(p.Get_Size() > 0 ? p.Get_Size() : p.Get_Precision());
        column.Digits = p.Get_NumericScale();
        static const OleVariant none;
        OleVariant holder;
        const OleVariant& input = p.IsInput() ? Converted(row, *values[i], holder) : none;
        // An output date comes back as text: psqlODBC gives one it cannot
        // parse as today in a date structure.
        const bool dateOut = p.IsOutput() && IsDateType(column.Type);
        TEditColumn kind = column;
        if (dateOut) kind.Type = ForDriver(SQL_WVARCHAR, Connection.Text);
        TParameter& value = Bound.Values[i];
        FillParameter(value, Connection, kind, input, SrcParameter);
        if (dateOut) value.SqlType = column.Type;
        if (p.IsInput() && p.SizeGiven() && SizeBounds(row) && p.Get_Size() > 0 &&
            BoundLength(value) > static_cast<uint64_t>(p.Get_Size()))
            RaiseConversion();
        SQLSMALLINT direction = SQL_PARAM_INPUT;
        if (p.IsOutput()) {
            direction = p.IsInput() ? SQL_PARAM_INPUT_OUTPUT : SQL_PARAM_OUTPUT;
            const SQLULEN room = std::max<SQLULEN>(value.Size, p.Get_Size() > 0 ? value.Size : DefaultOutputSize);
            value.Size = room;
            if (value.CType == SQL_C_WCHAR) value.Wide.resize(room + 1);
            else value.Bytes.resize(room + 1);
            if (!p.IsInput()) value.Indicator = NotGiven;
        }
        const TBoundParameters::TBinding binding{direction, value.CType, value.SqlType, value.Size, value.Digits,
                                                  value.Data(), value.Room(), &value.Indicator};
        if (i < Bound.Bindings.size() && Bound.Bindings[i] == binding) continue;
        if (i < Bound.Bindings.size()) Bound.Bindings.resize(i);   // unknown until bound again
        Check(SQLBindParameter(Stmt, static_cast<SQLUSMALLINT>(i + 1), direction, value.CType, value.SqlType, value.Size,
                               value.Digits, value.Data(), value.Room(), &value.Indicator),
              SQL_HANDLE_STMT, Stmt, Connection.Text, SrcParameters);
        if (i == Bound.Bindings.size()) Bound.Bindings.push_back(binding);
    }
}

const TAdoParameter* FirstOutput(const TAdoParameters& Parameters) noexcept
{
    for (const IPtr<TAdoParameter>& p : Parameters.Items)
        if (p->IsOutput()) return p.get();
    return nullptr;
}

void RaiseNoOutput(const std::vector<IPtr<TAdoParameter>>& Items, const TAdoParameter& Parameter, std::u16string_view Why)
{
    static constexpr std::u16string_view Directions[] = {u"adParamUnknown", u"adParamInput", u"adParamOutput",
                                                         u"adParamInputOutput", u"adParamReturnValue"};
    const auto at =
        std::find_if(Items.begin(), Items.end(), [&](const IPtr<TAdoParameter>& p) { return p.get() == &Parameter; });
    const UnicodeString name = Parameter.Name().empty() ? u"number " + Rtl::IntToStr(static_cast<int64_t>(at - Items.begin()))
                                                        : u"'" + Parameter.Name() + u"'";
    RaiseAdoErrorBecause(adErrFeatureNotAvailable, SrcParameter,
                         u"the parameter " + name + u" (" + UnicodeString(Directions[Parameter.Direction()]) +
                             u") gets no value from the statement: " + UnicodeString(Why));
}

UnicodeString ProcedureCall(const UnicodeString& Name, const TAdoParameters& Parameters)
{
    const auto& items = Parameters.Items;
    const bool returns = !items.empty() && items.front()->Direction() == adParamReturnValue;
    UnicodeString call = returns ? u"{? = call " + Name : u"{call " + Name;
    for (size_t i = returns; i < items.size(); ++i) {
        if (items[i]->Direction() == adParamReturnValue)
            RaiseAdoErrorBecause(adErrInvalidArgument, SrcParameters,
                                 u"a procedure's return value is its command's first parameter, not number " +
                                     Rtl::IntToStr(static_cast<int64_t>(i)));
        call += i == returns ? u"(?" : u", ?";
    }
    return call + (items.size() > returns ? u")}" : u"}");
}

void ReadOutputs(TBoundParameters& Bound, bool Held)
{
    for (size_t i = 0; i < Bound.Items.size() && i < Bound.Values.size(); ++i) {
        const TAdoParameter& p = *Bound.Items[i];
        if (Held && p.IsOutput())
            RaiseNoOutput(Bound.Items, p, u"the driver gives output parameters once the statement's rows are read, and "
                                    u"they are read after Execute");
        if (p.IsOutput() && !p.IsInput() && Bound.Values[i].Indicator == NotGiven)
            RaiseNoOutput(Bound.Items, p, u"the driver gave it none (the statement is no call of a function or procedure "
                                    u"whose result has a column for it)");
    }
    for (size_t i = 0; i < Bound.Items.size() && i < Bound.Values.size(); ++i) {
        TAdoParameter& p = *Bound.Items[i];
        if (!p.IsOutput()) continue;
        const TParameter& value = Bound.Values[i];
        if (value.Indicator == SQL_NULL_DATA || value.Indicator < 0) {
            p.Set_Value(OleVariant::Null());
            continue;
        }
        const size_t length = static_cast<size_t>(value.Indicator);
        OleVariant result;
        if (value.CType == SQL_C_BINARY) {
            const size_t count = std::min(length, value.Bytes.size());
            const Com::SafeArrayBound bound{0, static_cast<int32_t>(count) - 1};
            Com::SafeArray array(Com::VT_UI1, std::span(&bound, 1));
            for (size_t k = 0; k < count; ++k) {
                const int32_t at = static_cast<int32_t>(k);
                array.Put(std::span(&at, 1), OleVariant(static_cast<uint8_t>(value.Bytes[k])));
            }
            result = OleVariant(std::move(array));
        } else if (value.CType == SQL_C_WCHAR) {
            result = OleVariant(UnicodeString(value.Wide.data(), std::min(length / sizeof(char16_t), value.Wide.size())));
        } else {
            result = OleVariant(Rtl::FromUtf8(std::string_view(value.Bytes.data(), std::min(length, value.Bytes.size()))));
        }
        const TTypeRow* row = RowOf(p.Get_Type());
        if (row && row->VarType != Com::VT_EMPTY && row->VarType != Com::VT_BSTR && value.CType != SQL_C_BINARY)
            result = OutputValue(result.AsString(), *row);
        p.Set_Value(result);
    }
}

IPtr<TAdoParameter> DescribedParameter(int Number, SQLSMALLINT SqlType, SQLULEN Size, SQLSMALLINT Digits)
{
    IPtr<TAdoParameter> p(new TAdoParameter);
    p->Set_Name(u"Param" + Rtl::IntToStr(Number));
    p->Set_Type(AdoTypeOf(SqlType));
    p->DescribeSize(static_cast<int64_t>(std::min<SQLULEN>(Size, INT64_MAX)));
    p->Set_Precision(static_cast<uint8_t>(std::min<SQLULEN>(Size, 255)));
    p->Set_NumericScale(static_cast<uint8_t>(std::clamp<SQLSMALLINT>(Digits, 0, 255)));
    return p;
}

}  // namespace Platform::Ado
