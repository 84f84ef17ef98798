// Schema rowsets through the ODBC catalog functions: the function a schema
// runs, its restrictions handed over as the function's arguments (never
// pasted into SQL), and the names ADO's schema rowsets give the columns.
#pragma once
#include <span>
#include <string_view>

#include "Com/OleVariant.h"
#include "Platform/Ado/Odbc.h"

namespace Platform::Ado {

struct TColumnName {
    std::u16string_view Odbc, Ado;
};

// Runs Schema's catalog function on Stmt. Restrictions is Empty (or the
// empty parameter marker) or a one-dimensional variant array whose entries
// are texts or Empty (no restriction). A schema without a function raises
// 3251, an entry of another kind 3001, indexes without a table name 3001.
SQLRETURN RunCatalog(SQLHSTMT Stmt, const TDriverText& Text, int32_t Schema, const Com::OleVariant& Restrictions);
// ADO's names for the schema's result columns; others keep the driver's.
std::span<const TColumnName> SchemaColumnNames(int32_t Schema) noexcept;

}  // namespace Platform::Ado
