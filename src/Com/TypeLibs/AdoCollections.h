// The property and error collections of the database objects: property
// rows whose values their owner reads and writes through functions, the
// errors of an object's last failing call, and the lookup by name or
// ordinal that every collection of the layer shares.
#pragma once
#include <functional>
#include <vector>

#include "Com/TypeLibs/Ado.h"

namespace Com::TypeLibs {

// PropertyAttributesEnum.
inline constexpr int32_t adPropRead = 512;
inline constexpr int32_t adPropWrite = 1024;

// The cause beside an error of the layer: its number as ADO's documentation
// lists it ("ADO error 3251"), then Detail when given, after a colon.
UnicodeString AdoErrorCause(int32_t Number, std::u16string_view Detail = {});

// The layer's errors of a collection: HRESULT 0x800A0000 + number.
inline constexpr int32_t adErrCollectionArgument = 3001;
inline constexpr int32_t adErrCollectionItemNotFound = 3265;
[[noreturn]] void RaiseCollectionError(int32_t Number, std::u16string_view Source);

// The entry Index names among Count: a text is matched by NameAt (ASCII case
// ignored), anything else is an ordinal from 0. Raises 3265 when none
// matches, 3001 for an index that is neither.
size_t CollectionIndex(const OleVariant& Index, size_t Count, const std::function<UnicodeString(size_t)>& NameAt,
                       std::u16string_view Source);

struct TAdoPropertyRow {
    UnicodeString Name;
    int32_t Type = 8;   // DataTypeEnum: adBSTR
    std::function<OleVariant()> Read;
    std::function<void(const OleVariant&)> Write;   // none: read-only
};
// A collection over Rows (none: the empty collection). Writing a read-only
// property raises 3251.
IPtr<Properties> NewPropertyList(std::vector<TAdoPropertyRow> Rows);

struct TAdoErrorInfo {
    int32_t Number = 0;   // the HRESULT
    UnicodeString Source, Description, SQLState;
    int32_t NativeError = 0;
};

// The errors of an object, replaced by its next failing call. Entries are
// copies: an entry a script keeps outlives Clear.
class TAdoErrorList : public Rtl::TInterfacedObject, public Errors {
    RTL_CLASS(TAdoErrorList, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Errors, _Collection, IDispatch)
public:
    int32_t Get_Count() override { return static_cast<int32_t>(FItems.size()); }
    void Refresh() override {}
    IPtr<Error> Get_Item(const OleVariant& Index) override;
    void Clear() override { FItems.clear(); }
    void Replace(std::vector<TAdoErrorInfo> Items) { FItems = std::move(Items); }

private:
    std::vector<TAdoErrorInfo> FItems;
};

}  // namespace Com::TypeLibs
