// The schema rowsets a connection answers: tables, columns, primary keys,
// foreign keys, indexes, procedures and provider types.
#include "Platform/Ado/AdoSchema.h"

#include <array>
#include <optional>
#include <vector>

#include "Platform/Ado/Ado.h"

namespace Platform::Ado {

using Com::OleVariant;

namespace {

constexpr std::u16string_view SrcConnection = u"ADODB.Connection";

// SchemaEnum.
constexpr int32_t adSchemaColumns = 4, adSchemaIndexes = 12, adSchemaProcedures = 16, adSchemaTables = 20,
                  adSchemaProviderTypes = 22, adSchemaForeignKeys = 27, adSchemaPrimaryKeys = 28;

// Each row pairs the driver's column name with ADO's. Only names that differ are listed:
// TABLE_NAME has no row and keeps the driver's name.
constexpr TColumnName TableNames[] = {
    {u"TABLE_CAT", u"TABLE_CATALOG"}, {u"TABLE_SCHEM", u"TABLE_SCHEMA"}, {u"REMARKS", u"DESCRIPTION"}};
constexpr TColumnName ColumnNames[] = {
    {u"TABLE_CAT", u"TABLE_CATALOG"},           {u"TABLE_SCHEM", u"TABLE_SCHEMA"},
    {u"COLUMN_SIZE", u"CHARACTER_MAXIMUM_LENGTH"}, {u"DECIMAL_DIGITS", u"NUMERIC_SCALE"},
    {u"NULLABLE", u"IS_NULLABLE"},              {u"REMARKS", u"DESCRIPTION"},
    {u"COLUMN_DEF", u"COLUMN_DEFAULT"},         {u"CHAR_OCTET_LENGTH", u"CHARACTER_OCTET_LENGTH"}};
constexpr TColumnName PrimaryKeyNames[] = {
    {u"TABLE_CAT", u"TABLE_CATALOG"}, {u"TABLE_SCHEM", u"TABLE_SCHEMA"}, {u"KEY_SEQ", u"ORDINAL"}};
// A foreign key row names two tables, so the catalog, schema, table and column are renamed once
// for the PK side and once for the FK side.
constexpr TColumnName ForeignKeyNames[] = {
    {u"PKTABLE_CAT", u"PK_TABLE_CATALOG"}, {u"PKTABLE_SCHEM", u"PK_TABLE_SCHEMA"}, {u"PKTABLE_NAME", u"PK_TABLE_NAME"},
    {u"PKCOLUMN_NAME", u"PK_COLUMN_NAME"}, {u"FKTABLE_CAT", u"FK_TABLE_CATALOG"}, {u"FKTABLE_SCHEM", u"FK_TABLE_SCHEMA"},
    {u"FKTABLE_NAME", u"FK_TABLE_NAME"},   {u"FKCOLUMN_NAME", u"FK_COLUMN_NAME"},  {u"KEY_SEQ", u"ORDINAL"}};
constexpr TColumnName IndexNames[] = {{u"TABLE_CAT", u"TABLE_CATALOG"},
                                      {u"TABLE_SCHEM", u"TABLE_SCHEMA"},
                                      {u"INDEX_QUALIFIER", u"INDEX_SCHEMA"},
                                      {u"ASC_OR_DESC", u"COLLATION"}};
constexpr TColumnName ProcedureNames[] = {
    {u"PROCEDURE_CAT", u"PROCEDURE_CATALOG"}, {u"PROCEDURE_SCHEM", u"PROCEDURE_SCHEMA"}, {u"REMARKS", u"DESCRIPTION"}};
constexpr TColumnName ProviderTypeNames[] = {{u"NULLABLE", u"IS_NULLABLE"}};

// The restrictions as the catalog function's text arguments: absent ones are nil.
class TArguments {
public:
    // Checks and collects the entries first, then makes both text forms of each one. The position
    // in the array is the restriction's number: {Empty, "dbo", "Orders"} leaves 0 absent and gives
    // 1 and 2 their texts.
    TArguments(const TDriverText& Text, const OleVariant& Restrictions) : FText(Text)
    {
        const OleVariant& r = Restrictions.Deref();
        const Com::VARTYPE vt = r.VarType();
        // An argument left out arrives as an error variant with DISP_E_PARAMNOTFOUND. FValues then
        // stays empty, and Has answers false for every index.
        if (vt == Com::VT_EMPTY || (vt == Com::VT_ERROR && r.VError() == Com::DISP_E_PARAMNOTFOUND)) return;
        if (!r.IsArray() || r.VArray().DimCount() != 1) RaiseAdoError(adErrInvalidArgument, SrcConnection);
        const Com::SafeArray& array = r.VArray();
        for (size_t i = 0; i < array.Count(); ++i) {
            const OleVariant& e = array.Element(i).Deref();
            const Com::VARTYPE et = e.VarType();
            // An absent entry still takes its place, or the later ones would move to the wrong
            // argument. An empty text is not absent: it reaches the driver as a zero-length
            // string, not as nil.
            if (et == Com::VT_EMPTY || et == Com::VT_NULL) FValues.emplace_back();
            else if (et == Com::VT_BSTR || et == Com::varUString || et == Com::varString) {
                FValues.emplace_back(e.AsString());
                // N passes SQL_NTS, so the driver reads up to the first NUL; a name with one
                // inside would be cut short and match something else.
                RefuseNul(*FValues.back(), adErrInvalidArgument, SrcConnection);
            }
            else RaiseAdoError(adErrInvalidArgument, SrcConnection);
        }
        // Sized before filling and not changed afterwards, so the pointers W and A give out stay
        // valid as long as this object lives.
        FWide.resize(FValues.size());
        FBytes.resize(FValues.size());
        for (size_t i = 0; i < FValues.size(); ++i)
            if (FValues[i]) {
                FWide[i] = *FValues[i];
                FBytes[i] = FText.Bytes(*FValues[i]);
            }
    }
    // An index past the end of a short array counts as absent, so callers need not give every
    // restriction.
    bool Has(size_t I) const noexcept { return I < FValues.size() && FValues[I].has_value(); }
    // Not const because ODBC declares its text arguments as pointers to non-const. The cast needs
    // an SQLWCHAR of 16 bits, the size of char16_t.
    SQLWCHAR* W(size_t I) { return Has(I) ? reinterpret_cast<SQLWCHAR*>(FWide[I].data()) : nullptr; }
    SQLCHAR* A(size_t I) { return Has(I) ? reinterpret_cast<SQLCHAR*>(FBytes[I].data()) : nullptr; }
    SQLSMALLINT N(size_t I) const noexcept { return Has(I) ? SQL_NTS : 0; }

private:
    const TDriverText& FText;
    std::vector<std::optional<UnicodeString>> FValues;
    std::vector<std::u16string> FWide;
    std::vector<std::string> FBytes;
};

}  // namespace

// Returns the driver's code unexamined; the caller must check it. Restrictions are checked before
// the schema is, so a malformed array raises even for provider types, which use none. Entries
// beyond those a function takes are ignored.
SQLRETURN RunCatalog(SQLHSTMT Stmt, const TDriverText& Text, int32_t Schema, const OleVariant& Restrictions)
{
    // Must outlive the catalog call, which reads the texts through pointers into it.
    TArguments a(Text, Restrictions);
    const bool n = Text.Narrow;
    switch (Schema) {
    case adSchemaTables:
        return n ? SQLTablesA(Stmt, a.A(0), a.N(0), a.A(1), a.N(1), a.A(2), a.N(2), a.A(3), a.N(3))
                 : SQLTablesW(Stmt, a.W(0), a.N(0), a.W(1), a.N(1), a.W(2), a.N(2), a.W(3), a.N(3));
    case adSchemaColumns:
        return n ? SQLColumnsA(Stmt, a.A(0), a.N(0), a.A(1), a.N(1), a.A(2), a.N(2), a.A(3), a.N(3))
                 : SQLColumnsW(Stmt, a.W(0), a.N(0), a.W(1), a.N(1), a.W(2), a.N(2), a.W(3), a.N(3));
    case adSchemaPrimaryKeys:
        return n ? SQLPrimaryKeysA(Stmt, a.A(0), a.N(0), a.A(1), a.N(1), a.A(2), a.N(2))
                 : SQLPrimaryKeysW(Stmt, a.W(0), a.N(0), a.W(1), a.N(1), a.W(2), a.N(2));
    case adSchemaForeignKeys:
        // Entries 0 to 2 name the table with the primary key, 3 to 5 the one with the foreign key.
        // With only entry 2 set, the result is the keys that refer to that table; with only entry
        // 5, the keys that table holds.
        return n ? SQLForeignKeysA(Stmt, a.A(0), a.N(0), a.A(1), a.N(1), a.A(2), a.N(2), a.A(3), a.N(3), a.A(4), a.N(4),
                                   a.A(5), a.N(5))
                 : SQLForeignKeysW(Stmt, a.W(0), a.N(0), a.W(1), a.N(1), a.W(2), a.N(2), a.W(3), a.N(3), a.W(4), a.N(4),
                                   a.W(5), a.N(5));
    case adSchemaIndexes:
        // ADO's fifth restriction is the table; ODBC lists the indexes of one table.
        if (!a.Has(4)) RaiseAdoError(adErrInvalidArgument, SrcConnection);
        // Entries 2 and 3 are not handed over, so they do not narrow the result. SQL_INDEX_ALL
        // takes in indexes that are not unique; SQL_QUICK asks for cardinality and pages only
        // where the driver has them at hand.
        return n ? SQLStatisticsA(Stmt, a.A(0), a.N(0), a.A(1), a.N(1), a.A(4), a.N(4), SQL_INDEX_ALL, SQL_QUICK)
                 : SQLStatisticsW(Stmt, a.W(0), a.N(0), a.W(1), a.N(1), a.W(4), a.N(4), SQL_INDEX_ALL, SQL_QUICK);
    case adSchemaProcedures:
        return n ? SQLProceduresA(Stmt, a.A(0), a.N(0), a.A(1), a.N(1), a.A(2), a.N(2))
                 : SQLProceduresW(Stmt, a.W(0), a.N(0), a.W(1), a.N(1), a.W(2), a.N(2));
    case adSchemaProviderTypes:
        return n ? SQLGetTypeInfoA(Stmt, SQL_ALL_TYPES) : SQLGetTypeInfoW(Stmt, SQL_ALL_TYPES);
    default:
        // Raised before any call on Stmt, which is left as it was.
        RaiseAdoError(adErrFeatureNotAvailable, SrcConnection);
    }
}

// The cases must match RunCatalog's: a schema added there alone would keep the driver's column
// names. An unknown schema gives an empty span instead of an error. The spans point at constants
// of static lifetime, so they may be kept.
std::span<const TColumnName> SchemaColumnNames(int32_t Schema) noexcept
{
    switch (Schema) {
    case adSchemaTables: return TableNames;
    case adSchemaColumns: return ColumnNames;
    case adSchemaPrimaryKeys: return PrimaryKeyNames;
    case adSchemaForeignKeys: return ForeignKeyNames;
    case adSchemaIndexes: return IndexNames;
    case adSchemaProcedures: return ProcedureNames;
    case adSchemaProviderTypes: return ProviderTypeNames;
    default: return {};
    }
}

}  // namespace Platform::Ado
