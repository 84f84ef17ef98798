// A command's parameters: the parameter object, the collection a command
// keeps, and binding them to an ODBC statement by position in the order
// of the collection (markers are "?"); output values are read back after
// the statement ran.
#pragma once
#include <functional>
#include <vector>

#include "Com/TypeLibs/Ado.h"
#include "Platform/Ado/RowEdits.h"

namespace Platform::Ado {

using Com::OleVariant;
using Com::TypeLibs::_Parameter;
using Rtl::IPtr;

class TAdoParameter : public Rtl::TInterfacedObject, public _Parameter {
    RTL_CLASS(TAdoParameter, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, _Parameter, Com::TypeLibs::_ADO, Com::IDispatch)
public:
    UnicodeString Get_Name() override { return FName; }
    const UnicodeString& Name() const noexcept { return FName; }
    void Set_Name(const UnicodeString& Value) override { FName = Value; }
    OleVariant Get_Value() override { return FValue; }
    const OleVariant& Value() const noexcept { return FValue; }
    void Set_Value(const OleVariant& Value) override;
    int32_t Get_Type() override { return FType; }
    // A type that cannot be bound raises 3001.
    void Set_Type(int32_t Value) override;
    int32_t Get_Direction() override { return FDirection; }
    int32_t Direction() const noexcept { return FDirection; }
    void Set_Direction(int32_t Value) override;
    uint8_t Get_Precision() override { return FPrecision; }
    void Set_Precision(uint8_t Value) override { FPrecision = Value; }
    uint8_t Get_NumericScale() override { return FScale; }
    void Set_NumericScale(uint8_t Value) override { FScale = Value; }
    int64_t Get_Size() override { return FSize; }
    void Set_Size(int64_t Value) override;
    int32_t Get_Attributes() override { return FAttributes; }
    void Set_Attributes(int32_t Value) override { FAttributes = Value; }

    // A size the driver describes bounds nothing: drivers guess (SQLite's
    // says 65536 for every marker); only one the script gives does.
    void DescribeSize(int64_t Value) noexcept
    {
        FSize = Value;
        FSizeGiven = false;
    }
    bool SizeGiven() const noexcept { return FSizeGiven; }

    // Output and return-value parameters get their value from the statement.
    bool IsOutput() const noexcept { return FDirection >= 2; }
    bool IsInput() const noexcept { return FDirection != 2 && FDirection != 4; }

private:
    UnicodeString FName;
    OleVariant FValue;
    int32_t FType = 0, FDirection = 1, FAttributes = 16;
    uint8_t FPrecision = 0, FScale = 0;
    int64_t FSize = 0;
    bool FSizeGiven = false;
};

class TAdoParameters : public Rtl::TInterfacedObject, public Com::TypeLibs::Parameters {
    RTL_CLASS(TAdoParameters, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Parameters, Com::TypeLibs::_DynaCollection, Com::TypeLibs::_Collection,
                   Com::IDispatch)
public:
    int32_t Get_Count() override { return static_cast<int32_t>(Items.size()); }
    // Asks the owning command to describe its markers (3251 without one).
    void Refresh() override;
    void Append(Rtl::IInterface* Object) override;
    void Delete(const OleVariant& Index) override;
    IPtr<_Parameter> Get_Item(const OleVariant& Index) override;

    std::vector<IPtr<TAdoParameter>> Items;
    // Set by the command that owns the collection, cleared when it goes.
    std::function<void(TAdoParameters&)> Describe;
};

// The values bound to one execution; the buffers stay put until it is dropped.
struct TBoundParameters {
    std::vector<IPtr<TAdoParameter>> Items;
    std::vector<TParameter> Values;
    // What each marker was bound with, as SQLBindParameter took it.
    struct TBinding {
        SQLSMALLINT Direction, CType, SqlType;
        SQLULEN Size;
        SQLSMALLINT Digits;
        void* Data;
        SQLLEN Room;
        SQLLEN* Indicator;
        bool operator==(const TBinding&) const = default;
    };
    std::vector<TBinding> Bindings;
};

// Binds Parameters to Stmt; Overrides (a value or a variant array, Empty or
// the empty parameter marker for none) replace the values for this call.
// Again: Stmt is the statement Bound was bound to last, whose markers keep
// their bindings; a marker whose binding is the same is not bound anew.
void BindParameters(const TEditConnection& Connection, SQLHSTMT Stmt, const TAdoParameters& Parameters,
                    const OleVariant& Overrides, TBoundParameters& Bound, bool Again = false);
// Gives each output parameter the value the statement left in its
// buffer. Held: the driver gives them once the statement's results are
// read, which are pending. Raises 3251 naming the first output parameter
// the statement gave no value (none at all where Held).
void ReadOutputs(TBoundParameters& Bound, bool Held = false);
// The first parameter of Parameters the statement gives a value
// (Output, InputOutput or ReturnValue); nullptr when none is.
const TAdoParameter* FirstOutput(const TAdoParameters& Parameters) noexcept;
// Raises 3251 naming Parameter (at its place in Items), Why beside it.
[[noreturn]] void RaiseNoOutput(const std::vector<IPtr<TAdoParameter>>& Items, const TAdoParameter& Parameter,
                                std::u16string_view Why);
// The ODBC call of the procedure Name (quoted) with a marker for each of
// Parameters: "{? = call Name(?, ?)}" where the first is the return value,
// "{call Name(?, ?)}" otherwise, no list without arguments. A return
// value elsewhere raises 3001.
UnicodeString ProcedureCall(const UnicodeString& Name, const TAdoParameters& Parameters);
// The length in bytes of Value in a field of data type AdoType (a field's
// ActualSize): a fixed-size type's size, a text's bytes (one a character
// in the ANSI code page for the narrow text types, two a UTF-16 unit for
// the others), a byte array's length, 0 for Null, -1 when unknown.
int64_t ValueLength(int32_t AdoType, const OleVariant& Value);
// A parameter described by the driver, as Refresh makes it.
IPtr<TAdoParameter> DescribedParameter(int Number, SQLSMALLINT SqlType, SQLULEN Size, SQLSMALLINT Digits);

}  // namespace Platform::Ado
