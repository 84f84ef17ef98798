// Reading the rows of a constant table and registering them.
#include "CodeUnits/ConstantTables.h"

#include "IdentReg/IdentifierRegister.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"

namespace CodeUnits {

using namespace Utils;

TBoxedValue ConstantRowValue(const TConstantRow& Row)
{
    TBoxedValue v;
    switch (Row.Kind) {
    case bxBoolean: SetBoolean(v, Row.Value != 0); break;
    // The cast keeps the low 32 bits, so a row value of -1 becomes 4294967295.
    case bxUInt32: SetUInt32(v, static_cast<uint32_t>(Row.Value)); break;
    case bxInt64: SetInt64(v, Row.Value); break;
    case bxObject: SetObject(v, nullptr); break;
    case bxInterface: SetInterface(v, static_cast<Rtl::IInterface*>(nullptr)); break;
    // Takes bxInt32 and also any kind not listed above. RegisterRowsNow differs here: it raises
    // for an unlisted kind.
    default: SetInt32(v, static_cast<int32_t>(Row.Value)); break;
    }
    return v;
}

namespace {

void RegisterRowsNow(IdentReg::TIdentifierRegister& Register, TConstantRows Rows)
{
    for (const TConstantRow& r : Rows) {
        switch (r.Kind) {
        case bxBoolean: Register.AddConstant(r.Name(), r.Value != 0); break;
        case bxInt32: Register.AddIntegerConstant(r.Name(), static_cast<int32_t>(r.Value)); break;
        case bxUInt32: Register.AddCardinalConstant(r.Name(), static_cast<uint32_t>(r.Value)); break;
        case bxInt64: Register.AddConstant(r.Name(), r.Value); break;
        case bxObject: Register.AddConstant(r.Name(), static_cast<Rtl::TObject*>(nullptr), nullptr); break;
        case bxInterface: Register.AddConstant(r.Name(), static_cast<Rtl::IInterface*>(nullptr), nullptr); break;
        default:
            Rtl::Raise<Rtl::EInvalidOperation>(
                Rtl::Format(u"Constant \"%s\" has a kind no constant row can hold", {r.Name()}));
        }
    }
}

// Callback for DeferNames. It rebuilds the span from the pointer and count stored by
// RegisterConstantRows, so the table must still exist when a name is first used; tables with
// static storage meet this.
void RegisterDeferredRows(IdentReg::TIdentifierRegister& Register, IdentReg::PRegistrationBaseRecord,
                          const IdentReg::TIdentifierRegister::TDeferredNames& Names)
{
    RegisterRowsNow(Register, {static_cast<const TConstantRow*>(Names.Source), Names.Count});
}

}  // namespace

// The rows are put off until one of their names is used.
void RegisterConstantRows(IdentReg::TIdentifierRegister& Register, TConstantRows Rows)
{
    // The whole table is checked before anything is deferred, so a bad kind raises during
    // registration and not later, when some script first uses a name.
    for (const TConstantRow& r : Rows)
        if (r.Kind != bxBoolean && r.Kind != bxInt32 && r.Kind != bxUInt32 && r.Kind != bxInt64 && r.Kind != bxObject &&
            r.Kind != bxInterface)
            return RegisterRowsNow(Register, Rows);   // raises at that row, as it would have
    std::vector<Rtl::UnicodeStringView> names;
    names.reserve(Rows.size());
    for (const TConstantRow& r : Rows) names.push_back(r.Name());
    // A false answer means the names were not put off, and the rows are then registered at once.
    if (!Register.DeferNames({&RegisterDeferredRows, Rows.data(), nullptr, static_cast<uint32_t>(Rows.size())}, names))
        RegisterRowsNow(Register, Rows);
}

// Linear search in table order: with duplicate names the first row wins. The result points into
// the caller's table and lives no longer than it does.
const TConstantRow* FindConstantRow(TConstantRows Rows, Rtl::UnicodeStringView Name) noexcept
{
    for (const TConstantRow& r : Rows)
        if (Rtl::SameText(r.Name(), Name)) return &r;
    return nullptr;
}

}  // namespace CodeUnits
