// Property and error collections, and the empty property collection of
// the objects that have no properties of their own.
#include "Com/TypeLibs/AdoCollections.h"

#include <memory>
#include <optional>

namespace Com::TypeLibs {

namespace {

// Serves ADO-style collections to callers that index them by name or ordinal. Both lists resolve
// an index through CollectionIndex, which either yields a position within the count or raises, so
// the entry lookups need no bounds check. A property entry shares its list's rows and calls their
// read and write functions on demand, while an error entry carries its own copy of the data.
// Failures raised here leave through RaiseCollectionError, which builds number, text and HRESULT
// from one ADO number.
constexpr std::u16string_view SrcProperties = u"ADODB.Properties";
constexpr std::u16string_view SrcErrors = u"ADODB.Errors";

constexpr Rtl::HRESULT CollectionErrorResult(int32_t Number) noexcept
{
    // The sum is unsigned because 0x800A0000 does not fit a positive int32_t; 3265 (0xCC1) gives
    // 0x800A0CC1.
    return static_cast<Rtl::HRESULT>(0x800A0000u + static_cast<uint32_t>(Number));
}

std::u16string_view CollectionErrorText(int32_t Number) noexcept
{
    switch (Number) {
    case adErrCollectionArgument:
        return u"Arguments are of the wrong type, are out of acceptable range, or are in conflict with one another.";
    case adErrCollectionItemNotFound:
        return u"Item cannot be found in the collection corresponding to the requested name or ordinal.";
    // Serves 3251, raised for a read-only property, and also any number without a case of its own.
    default: return u"Object or provider is not capable of performing requested operation.";
    }
}

using TRows = std::vector<TAdoPropertyRow>;

class TAdoProperty : public Rtl::TInterfacedObject, public Property_ {
    RTL_CLASS(TAdoProperty, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Property_, IDispatch)
public:
    TAdoProperty(std::shared_ptr<TRows> Rows, size_t Index) : FRows(std::move(Rows)), FIndex(Index) {}
    OleVariant Get_Value() override { return Row().Read ? Row().Read() : OleVariant(); }
    void Set_Value(const OleVariant& Value) override
    {
        // Tested first because calling an empty std::function throws std::bad_function_call
        // instead of the ADO error.
        if (!Row().Write) RaiseCollectionError(3251, SrcProperties);
        Row().Write(Value);
    }
    UnicodeString Get_Name() override { return Row().Name; }
    int32_t Get_Type() override { return Row().Type; }
    // Until a script sets a value, the attributes follow from the row: 512 | 1024 = 1536 with a
    // writer, 512 without.
    int32_t Get_Attributes() override { return FAttributes.value_or(Row().Write ? adPropRead | adPropWrite : adPropRead); }
    void Set_Attributes(int32_t Value) override { FAttributes = Value; }

private:
    TAdoPropertyRow& Row() const { return (*FRows)[FIndex]; }
    // Shared ownership keeps the rows alive for a property that outlasts its list.
    std::shared_ptr<TRows> FRows;
    size_t FIndex;
    // Belongs to this object alone: Get_Item makes a new TAdoProperty each time, which starts
    // without the override.
    std::optional<int32_t> FAttributes;
};

class TAdoPropertyList : public Rtl::TInterfacedObject, public Properties {
    RTL_CLASS(TAdoPropertyList, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Properties, _Collection, IDispatch)
public:
    explicit TAdoPropertyList(TRows Rows) : FRows(std::make_shared<TRows>(std::move(Rows))) {}
    int32_t Get_Count() override { return static_cast<int32_t>(FRows->size()); }
    void Refresh() override {}
    IPtr<Property_> Get_Item(const OleVariant& Index) override
    {
        const size_t at = CollectionIndex(Index, FRows->size(), [&](size_t i) { return (*FRows)[i].Name; }, SrcProperties);
        // The position stays valid because the row vector is never resized once the list is built.
        return IPtr<Property_>(new TAdoProperty(FRows, at));
    }

private:
    std::shared_ptr<TRows> FRows;
};

class TAdoError : public Rtl::TInterfacedObject, public Error {
    RTL_CLASS(TAdoError, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Error, IDispatch)
public:
    explicit TAdoError(TAdoErrorInfo Info) : FInfo(std::move(Info)) {}
    int32_t Get_Number() override { return FInfo.Number; }
    UnicodeString Get_Source() override { return FInfo.Source; }
    UnicodeString Get_Description() override { return FInfo.Description; }
    UnicodeString Get_HelpFile() override { return {}; }
    int32_t Get_HelpContext() override { return 0; }
    UnicodeString Get_SQLState() override { return FInfo.SQLState; }
    int32_t Get_NativeError() override { return FInfo.NativeError; }

private:
    TAdoErrorInfo FInfo;
};

}  // namespace

UnicodeString AdoErrorCause(int32_t Number, std::u16string_view Detail)
{
    UnicodeString cause = u"ADO error " + Rtl::IntToStr(Number);
    if (!Detail.empty()) cause += u": " + UnicodeString(Detail);
    return cause;
}

void RaiseCollectionError(int32_t Number, std::u16string_view Source)
{
    Rtl::RaiseWithCause<EOleException>(AdoErrorCause(Number), UnicodeString(CollectionErrorText(Number)),
                                       CollectionErrorResult(Number), UnicodeString(Source), UnicodeString(), 0);
}

size_t CollectionIndex(const OleVariant& Index, size_t Count, const std::function<UnicodeString(size_t)>& NameAt,
                       std::u16string_view Source)
{
    const OleVariant& index = Index.Deref();
    const VARTYPE vt = index.VarType();
    // Text is always a name, so "0" looks for an entry called 0 and not for the first one.
    if (vt == VT_BSTR || vt == varUString || vt == varString) {
        const UnicodeString name = index.AsString();
        // With duplicate names the lowest position wins.
        for (size_t i = 0; i < Count; ++i)
            if (Rtl::SameText(NameAt(i), name)) return i;
        RaiseCollectionError(adErrCollectionItemNotFound, Source);
    }
    int64_t ordinal = -1;
    try {
        // Empty, Null and arrays are refused before AsInt64 could turn one into an ordinal.
        if (vt == VT_EMPTY || vt == VT_NULL || (vt & VT_ARRAY) != 0) RaiseCollectionError(adErrCollectionArgument, Source);
        ordinal = index.AsInt64();
    } catch (const Rtl::ERaise&) {
        // A failed conversion surfaces as 3001, so callers see a collection error and not the
        // variant's own.
        RaiseCollectionError(adErrCollectionArgument, Source);
    }
    // With a Count of 3, ordinals 0 to 2 pass, while 3 and -1 raise 3265; a Count of 0 refuses
    // all.
    if (ordinal < 0 || static_cast<uint64_t>(ordinal) >= Count) RaiseCollectionError(adErrCollectionItemNotFound, Source);
    return static_cast<size_t>(ordinal);
}

IPtr<Properties> NewPropertyList(std::vector<TAdoPropertyRow> Rows)
{
    return IPtr<Properties>(new TAdoPropertyList(std::move(Rows)));
}

IPtr<Error> TAdoErrorList::Get_Item(const OleVariant& Index)
{
    // Errors have no names to match, so a non-empty text raises 3265 and entries are reached by
    // ordinal.
    const size_t at = CollectionIndex(Index, FItems.size(), [](size_t) { return UnicodeString(); }, SrcErrors);
    return IPtr<Error>(new TAdoError(FItems[at]));
}

// Each call makes a fresh list with a count of 0.
IPtr<Properties> _ADO::Get_Properties() { return NewPropertyList({}); }

}  // namespace Com::TypeLibs
