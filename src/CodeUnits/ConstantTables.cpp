// Reading the rows of a constant table.
#include "CodeUnits/ConstantTables.h"

#include "Rtl/Strings.h"

namespace CodeUnits {

using namespace Utils;

TBoxedValue ConstantRowValue(const TConstantRow& Row)
{
    TBoxedValue v;
    switch (Row.Kind) {
    case bxBoolean: SetBoolean(v, Row.Value != 0); break;
    case bxUInt32: SetUInt32(v, static_cast<uint32_t>(Row.Value)); break;
    case bxInt64: SetInt64(v, Row.Value); break;
    case bxObject: SetObject(v, nullptr); break;
    case bxInterface: SetInterface(v, static_cast<Rtl::IInterface*>(nullptr)); break;
    default: SetInt32(v, static_cast<int32_t>(Row.Value)); break;
    }
    return v;
}

const TConstantRow* FindConstantRow(TConstantRows Rows, Rtl::UnicodeStringView Name) noexcept
{
    for (const TConstantRow& r : Rows)
        if (Rtl::SameText(r.Name, Name)) return &r;
    return nullptr;
}

}  // namespace CodeUnits
