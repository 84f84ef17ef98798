// Recordsets saved as XML in ADO's rowset form: the schema (one
// s:AttributeType per field with its dt:type, size, precision and
// nullability) and the rows (z:row elements, a Null value being an
// attribute left out). Reading uses no network and substitutes no entities.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Ado/Recordset.h"

namespace Platform::Ado {

struct TSavedRowset {
    std::vector<TColumnInfo> Columns;
    std::vector<std::vector<Com::OleVariant>> Rows;
};

// The document of Columns and Rows, UTF-8.
std::string RowsetToXml(const std::vector<TColumnInfo>& Columns, const std::vector<const std::vector<Com::OleVariant>*>& Rows);
// Reads a saved document; one that is not a saved rowset raises EOleException.
TSavedRowset RowsetFromXml(std::string_view Bytes);

}  // namespace Platform::Ado
