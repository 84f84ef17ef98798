// A record that is never open: Open, MoveRecord, CopyRecord and
// DeleteRecord raise 3251, Close 3704; the mode is kept; its fields are an
// empty collection.
#include "Platform/Ado/AdoRecord.h"

#include "Com/TypeLibs/AdoCollections.h"
#include "Platform/Ado/Ado.h"

namespace Platform::Ado {

using namespace Com::TypeLibs;
using Com::OleVariant;
using Rtl::IPtr;
using Rtl::UnicodeString;

namespace {

constexpr std::u16string_view SrcRecord = u"ADODB.Record";
constexpr int32_t adSimpleRecord = 0;

// Holds no data: a count of 0 ends a loop over the fields before it starts, a lookup or deletion
// raises adErrItemNotFound without looking at the index, and defining or editing fields raises
// adErrFeatureNotAvailable.
class TNoFields : public Rtl::TInterfacedObject, public Fields {
    RTL_CLASS(TNoFields, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Fields, _Collection, Com::IDispatch)
public:
    int32_t Get_Count() override { return 0; }
    // Succeeds quietly, since an empty collection has nothing to read again.
    void Refresh() override {}
    IPtr<Field> Get_Item(const OleVariant&) override { RaiseAdoError(adErrItemNotFound, SrcFields); }
    void Delete(const OleVariant&) override { RaiseAdoError(adErrItemNotFound, SrcFields); }
    // A record without a provider has no fields to define or edit.
    void _Append(const UnicodeString&, int32_t, int64_t, int32_t) override { Unavailable(); }
    void Append(const UnicodeString&, int32_t, int64_t, int32_t, const OleVariant&) override { Unavailable(); }
    void Update() override { Unavailable(); }
    void Resync(int32_t) override { Unavailable(); }
    void CancelUpdate() override { Unavailable(); }

private:
    static constexpr std::u16string_view SrcFields = u"ADODB.Fields";
    // [[noreturn]] holds only while RaiseAdoError leaves by exception; Get_Item and the record's
    // MoveRecord rely on the same, having no return statement.
    [[noreturn]] static void Unavailable() { RaiseAdoError(adErrFeatureNotAvailable, SrcFields); }
};

// The mode is the only state. No method changes Get_State's answer, so a caller sees a closed
// record throughout its life.
class TAdoRecord : public Rtl::TInterfacedObject, public _Record {
    RTL_CLASS(TAdoRecord, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, _Record, _ADO, Com::IDispatch)
public:
    // The arguments are not looked at, so a malformed call raises the same error as a well-formed
    // one.
    UnicodeString MoveRecord(const Rtl::Char*, const Rtl::Char*, const Rtl::Char*, const Rtl::Char*, int32_t, int16_t) override
    {
        RaiseAdoError(adErrFeatureNotAvailable, SrcRecord);
    }
    UnicodeString CopyRecord(const Rtl::Char*, const Rtl::Char*, const Rtl::Char*, const Rtl::Char*, int32_t, int16_t) override
    {
        RaiseAdoError(adErrFeatureNotAvailable, SrcRecord);
    }
    void DeleteRecord(const Rtl::Char*, int16_t) override { RaiseAdoError(adErrFeatureNotAvailable, SrcRecord); }
    void Open(const OleVariant&, const OleVariant&, int32_t, int32_t, int32_t, const Rtl::Char*, const Rtl::Char*) override
    {
        RaiseAdoError(adErrFeatureNotAvailable, SrcRecord);
    }
    void Close() override { RaiseAdoError(adErrObjectClosed, SrcRecord); }
    // Nothing can be pending on a record that never opens, so there is nothing to stop and no
    // error to raise.
    void Cancel() override {}
    int32_t Get_State() override { return adStateClosed; }
    int32_t Get_Mode() override { return FMode; }
    // Keeps the value unchecked; only Get_Mode reads it back, and Open does not consult it.
    void Set_Mode(int32_t Value) override { FMode = Value; }
    UnicodeString Get_ParentURL() override { return {}; }
    // Each call makes a new collection, so two calls give different objects; as TNoFields has no
    // state, they differ only in identity.
    IPtr<Fields> Get_Fields() override { return IPtr<Fields>(new TNoFields); }
    int32_t Get_RecordType() override { return adSimpleRecord; }

private:
    int32_t FMode = 0;   // adModeUnknown
};

}  // namespace

IPtr<_Record> NewRecord() { return IPtr<_Record>(new TAdoRecord); }

}  // namespace Platform::Ado
