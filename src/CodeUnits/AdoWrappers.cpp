// The database interfaces and creator classes as wrapped types, and the
// unit's rows: each qualifier requested in order, then the creators.
#include "CodeUnits/AdoWrappers.h"

#include "CodeUnits/ComBindings.h"
#include "IdentReg/AdoTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"

namespace CodeUnits {

namespace AdoWrappers {

using namespace UtilClassWrappers;
using namespace Com::TypeLibs;
using ComBindings::SetVariantResult;
using Utils::bxBoolean;
using Utils::bxInt32;
using Utils::bxInt64;
using Utils::bxInterface;
using Utils::bxNoValue;
using Utils::bxUInt32;
using Utils::bxUInt64;
using Utils::bxUnicodeString;
using Utils::bxVariant;

// An interface type: script name, its getter and type record, and the interface its members call.
#define ADO_INTERFACE(Name, Getter, Info, Intf) \
    {u"" Name, nullptr, [](auto& R) { return R.Getter(&IdentReg::Info); }, &Intf::IID}
// A creator class: its class qualifier, named after the class.
#define ADO_CO_CLASS(Class, Getter) \
    {u"" #Class, &Class::ClassInfo, [](auto& R) { return R.Getter(Class::StaticClass()); }}

//                                 name               getter                      type record               interface
constexpr TWrappedType Types[] = {
    ADO_INTERFACE("AdoCollection",   GetCustomAdoCollection,     TypeInfo_Collection,      _Collection),
    ADO_INTERFACE("AdoProperty",     GetCustomAdoProperty,       TypeInfoProperty_,        Property_),
    ADO_INTERFACE("AdoProperties",   GetCustomAdoProperties,     TypeInfoProperties,       Properties),
    ADO_INTERFACE("_ADO",            GetAdoObj,                  TypeInfo_ADO,             _ADO),
    ADO_INTERFACE("AdoError",        GetCustomAdoError,          TypeInfoError,            Error),
    ADO_INTERFACE("AdoErrors",       GetCustomAdoErrors,         TypeInfoErrors,           Errors),
    ADO_INTERFACE("Connection",      GetCustomConnection,        TypeInfo_Connection,      _Connection),
    ADO_INTERFACE("Field",           GetField,                   TypeInfoField,            Field),
    ADO_INTERFACE("Fields",          GetCustomFields,            TypeInfoFields,           Fields),
    ADO_INTERFACE("Recordset",       GetCustomRecordset,         TypeInfo_Recordset,       _Recordset),
    ADO_INTERFACE("Parameter",       GetCustomParameter,         TypeInfo_Parameter,       _Parameter),
    ADO_INTERFACE("_DynaCollection", GetCustomAdoDynaCollection, TypeInfo_DynaCollection,  _DynaCollection),
    ADO_INTERFACE("Parameters",      GetCustomAdoParameters,     TypeInfoParameters,       Parameters),
    ADO_INTERFACE("Command",         GetCustomCommand,           TypeInfo_Command,         _Command),
    ADO_INTERFACE("AdoRecord",       GetCustomAdoRecord,         TypeInfo_Record,          _Record),
    ADO_CO_CLASS(CoConnection, GetCoConnection),
    ADO_CO_CLASS(CoRecord_, GetCoRecord),
    ADO_CO_CLASS(CoCommand, GetCoCommand),
    ADO_CO_CLASS(CoRecordset, GetCoRecordset),
    ADO_CO_CLASS(CoParameter, GetCoParameter),
    // Result types only.
    {u"IInterface", nullptr, [](auto& R) { return R.GetIInterface(&IdentReg::TypeInfoIInterface); }},
    {u"IDispatch", nullptr, [](auto& R) { return R.GetIDispatch(&IdentReg::TypeInfoIDispatch); }},
};

#undef ADO_INTERFACE
#undef ADO_CO_CLASS

// A qualifier requested before its members: the interfaces in order, each
// with its chain (Connection15, Field20, Recordset21 ... up to IInterface).
#define ADO_QUALIFIER(Name) {mkQualifier, {}, {}, bxNoValue, u"" Name, {}, {}, nullptr}
// The Self row of a member of the qualifier whose binding prefix is Prefix.
#define ADO_SELF(Prefix) SelfRow(bxInterface, u"" Prefix)
// A method: MemberKind mkInterfaceProcedure or mkInterfaceFunction, its rows after Self in Rows.
#define ADO_METHOD(MemberKind, Prefix, Qual, Intf, Name, Binding, Kind, ResultType, Body, ...)                       \
    {MemberKind, u"" Name, u"" Prefix Binding, Kind, u"" Qual, ResultType, {ADO_SELF(Prefix) __VA_OPT__(, ) __VA_ARGS__}, \
     [](TFrame& F) {                                                                                                 \
         Intf* Self = F.As<Intf>();                                                                                  \
         Body;                                                                                                       \
     }}

// Rows of the field, fields, recordset and record qualifiers.
#define FLD_GET(Name, Bind, Kind, Result, Body) ADO_GET("Field", "Field", Field, Name, Bind, Kind, Result, Body)
// Builds a Field setter row. ADO_SET is defined further down, which works because a macro body is
// expanded only where it is used, in the Members table. Bind is the member's name without its
// trailing underscore: FLD_SET("Type", ...) gives the binding FieldSetTypeProcedure, the partner
// of FieldGetTypeFunction, although scripts see the property as Type_. The row itself has no
// script name, so keep it directly after its getter, as the table does for each setter.
#define FLD_SET(Bind, Kind, Type, Body) ADO_SET("Field", "Field", Field, Bind, Kind, Type, Body)
// A Fields method without a result. The argument rows follow Body and are numbered from 1, because
// ADO_METHOD puts Self in row 0: in Append, Name is Rows[1], Type_ is Rows[2], DefinedSize is
// Rows[3], Attrib is Rows[4] and FieldValue is Rows[5]. __VA_OPT__ adds the comma only when
// argument rows are given, so Update and CancelUpdate end up with Self as their sole row.
#define FLDS_PROC(Name, Binding, Body, ...) \
    ADO_METHOD(mkInterfaceProcedure, "Fields", "Fields", Fields, Name, Binding, bxNoValue, {}, Body __VA_OPT__(, ) __VA_ARGS__)
// A Recordset property read. Body must store into the Result slot that fits Kind: I32 for bxInt32,
// U32 for bxUInt32, I64 for bxInt64, S for a string, Intf for an interface, and SetVariantResult
// for a variant. The names are passed as quoted literals, which the preprocessor leaves alone, so
// "EOF" stays a name even where the C library's EOF macro is visible.
#define RS_GET(Name, Bind, Kind, Result, Body) ADO_GET("Recordset", "Recordset", _Recordset, Name, Bind, Kind, Result, Body)
// A Recordset property write with the new value in Rows[1]. Enumerations go through Enum(F, 1) and
// StayInSync through WordBool(F, 1), so that the member gets the signed width it takes. A property
// with an index does not fit this shape: the setter of Collect is written out in full, because its
// Index takes Rows[1] and pushes the value to Rows[2].
#define RS_SET(Bind, Kind, Type, Body) ADO_SET("Recordset", "Recordset", _Recordset, Bind, Kind, Type, Body)
// A Recordset method without a result. Name is what scripts call and Binding is the suffix of the
// binding class, and the two are given apart because they can differ: _xResync is bound as
// RecordsetXResyncProcedure, while the newer Resync has RecordsetResyncProcedure. Deriving one
// from the other would lose the leading underscore rule. When an argument row is added or moved,
// renumber the Rows indexes in Body, since nothing ties the two together by name.
#define RS_PROC(Name, Binding, Body, ...) \
    ADO_METHOD(mkInterfaceProcedure, "Recordset", "Recordset", _Recordset, Name, Binding, bxNoValue, {}, Body __VA_OPT__(, ) __VA_ARGS__)
// A Recordset method with a result: Kind names the result slot and Result the script type, {} when
// the kind says enough. Body is one macro argument but may hold several statements. NextRecordset
// uses that to clear its Out variant before the call, so a value from before the call cannot be
// taken for a count. A comma in Body must stand inside parentheses, or the preprocessor splits the
// argument there.
#define RS_FUNC(Name, Binding, Kind, Result, Body, ...) \
    ADO_METHOD(mkInterfaceFunction, "Recordset", "Recordset", _Recordset, Name, Binding, Kind, Result, Body __VA_OPT__(, ) __VA_ARGS__)
// An AdoRecord property read whose result needs no type name, as the fixed {} shows. A property
// that returns an interface must name its type, so the record's Fields row uses ADO_GET directly
// with u"Fields". There is no matching setter macro; Mode, the one writable property in these
// rows, calls ADO_SET itself.
#define REC_GET(Name, Bind, Kind, Body) ADO_GET("AdoRecord", "AdoRecord", _Record, Name, Bind, Kind, {}, Body)
// An AdoRecord method without a result. Open shows the numbering at its longest: Source and
// ActiveConnection are Rows[1] and Rows[2], three enumerations fill Rows[3] to Rows[5], and
// UserName and Password are Rows[6] and Rows[7]. MoveRecord and CopyRecord return a string and
// therefore use ADO_METHOD with mkInterfaceFunction instead.
#define REC_PROC(Name, Binding, Body, ...) \
    ADO_METHOD(mkInterfaceProcedure, "AdoRecord", "AdoRecord", _Record, Name, Binding, bxNoValue, {}, Body __VA_OPT__(, ) __VA_ARGS__)

// Argument rows the members share.
constexpr TParameterInfo VariantIn(std::u16string_view Name) { return In(Name, bxVariant, u"OleVariant"); }
// An enumeration travels as an unsigned 32-bit value, because the database constants with the top
// bit set are registered as UInt32. A body must turn it back with Enum before the call: the
// constant for -1 arrives as 4294967295 and Enum makes it -1 again. Type is the script's type name
// and need not be an enumeration; the Options argument of Recordset.Open passes u"UInt32".
constexpr TParameterInfo EnumIn(std::u16string_view Name, std::u16string_view Type) { return In(Name, bxUInt32, Type); }
// A string argument: the slot kind is bxUnicodeString although the script type reads WideString.
// The Fields and Recordset bodies read such a row with Str(), the AdoRecord bodies through W, so
// follow the rows of the same interface when adding a member.
constexpr TParameterInfo WideIn(std::u16string_view Name) { return In(Name, bxUnicodeString, u"WideString"); }
// An enumeration argument as the signed word the member takes.
inline int32_t Enum(const TFrame& F, size_t K) { return static_cast<int32_t>(F.Rows[K].U32); }
// A WordBool argument (-1 or 0).
inline int16_t WordBool(const TFrame& F, size_t K) { return static_cast<int16_t>(F.Rows[K].I32); }
// A position or page, or its code (adPosUnknown, adPosBOF, adPosEOF) as
// the constant of that name holds it, so that the two compare.
constexpr uint64_t Position(int64_t Value) noexcept
{
    // A negative code is cut to 32 bits first and then widened with zeros: -1 becomes 4294967295,
    // -2 becomes 4294967294 and -3 becomes 4294967293, the values their UInt32 constants hold.
    // Widening -1 straight to 64 bits would give 18446744073709551615, which equals none of them.
    // Zero and positive positions pass unchanged, so 5 stays 5, and a position beyond 32 bits
    // keeps all its digits.
    return Value < 0 ? static_cast<uint32_t>(Value) : static_cast<uint64_t>(Value);
}

// Rows whose Self is the interface Intf of qualifier Qual; Prefix is the
// Self row's type name and the binding classes' prefix, Member the member's
// name in them (underscores dropped). Body runs with Self as Intf.
#define ADO_GET(Prefix, Qual, Intf, Name, Member, Kind, ResultType, Body)                                             \
    {mkInterfaceProperty, u"" Name, u"" Prefix "Get" Member "Function", Kind, u"" Qual, ResultType,                  \
     {SelfRow(bxInterface, u"" Prefix)}, [](TFrame& F) {                                                             \
         Intf* Self = F.As<Intf>();                                                                                  \
         Body;                                                                                                       \
     }}
// A setter row has two parameter rows, Self at 0 and Value at 1, and no result. ValueKind decides
// how Body must read Rows[1]: I32, U32, I64 or U64 for the integers, Str() for a string, V for a
// variant and F.ArgAs for an interface. ValueType is a plain literal that joins the u"" before it
// to become a char16_t string. Binding names take the form Prefix, Set, Member, Procedure, as in
// AdoPropertySetValueProcedure.
#define ADO_SET(Prefix, Qual, Intf, Member, ValueKind, ValueType, Body)                                               \
    {mkSetter, {}, u"" Prefix "Set" Member "Procedure", bxNoValue, u"" Qual, {},                                      \
     {SelfRow(bxInterface, u"" Prefix), In(u"Value", ValueKind, u"" ValueType)}, [](TFrame& F) {                     \
         Intf* Self = F.As<Intf>();                                                                                  \
         Body;                                                                                                       \
     }}
// A method with neither arguments nor result. The binding name is made from the script name, so
// Refresh on AdoCollection becomes AdoCollectionRefreshProcedure; a method whose two names differ,
// or one with arguments, needs ADO_METHOD or a row written out. The lambda captures nothing, so
// Body can use only Self, F and names visible at namespace scope. Prefix and Qual are separate
// parameters because some qualifiers are bound under another name, such as Parameters under
// AdoParameters.
#define ADO_PROC(Prefix, Qual, Intf, Name, Body)                                                                      \
    {mkInterfaceProcedure, u"" Name, u"" Prefix Name "Procedure", bxNoValue, u"" Qual, {},                           \
     {SelfRow(bxInterface, u"" Prefix)}, [](TFrame& F) {                                                             \
         Intf* Self = F.As<Intf>();                                                                                  \
         Body;                                                                                                       \
     }}
// The default Item of a collection: Index (a name or an ordinal) to an element of ElementType.
#define ADO_ITEM(Prefix, Qual, Coll, ElementType)                                                                     \
    {mkInterfaceProperty, u"Item", u"" Prefix "GetItemFunction", bxInterface, u"" Qual, ElementType,                 \
     {SelfRow(bxInterface, u"" Prefix), In(u"Index", bxVariant, u"OleVariant")},                                     \
     [](TFrame& F) { F.Result.Intf = F.As<Coll>()->Get_Item(F.Rows[1].V); }, true}

// Takes the member's name as a bare word and turns it into text with #, so one spelling serves as
// script name and binding name: Number gives the script name Number and the binding
// AdoErrorGetNumberFunction. The word must therefore be exactly what scripts are to see. The
// result type is fixed to {}, which suits the integers and strings an error holds; all of its
// properties are read-only here.
#define ERR_GET(Name, Kind, Body) ADO_GET("AdoError", "AdoError", Error, #Name, #Name, Kind, {}, Body)
// A Connection property read, with one bare word for both the script name and the binding name.
// ResultType is copied into the row as it stands, so it must be {} or a u"" literal. Errors is the
// row that needs it: its kind, bxInterface, does not tell a script which interface comes back, and
// u"AdoErrors" does.
#define CONN_GET(Name, Kind, ResultType, Body) \
    ADO_GET("Connection", "Connection", _Connection, #Name, #Name, Kind, ResultType, Body)
// A Connection property write. ValueType is what scripts see and ValueKind is how the value is
// carried, and the two can differ in sign: IsolationLevel is declared as IsolationLevelEnum,
// carried as bxUInt32, and cast to int32_t in Body because the member takes a signed word. Give
// Name the same spelling as in CONN_GET, so that the Get and Set bindings of a property match.
#define CONN_SET(Name, Kind, ValueType, Body) ADO_SET("Connection", "Connection", _Connection, #Name, Kind, ValueType, Body)
// For the Connection methods that take nothing and return nothing: Close, CommitTrans,
// RollbackTrans and Cancel. BeginTrans also takes nothing but returns an Int32, so it is a
// mkInterfaceFunction row written out in full; Open has arguments and is written out too.
#define CONN_PROC(Name, Body) ADO_PROC("Connection", "Connection", _Connection, #Name, Body)
// Takes the bare member name first and the quoted script name second, the reverse of FLD_GET and
// RS_GET. The two differ for one property: the member Type is shown to scripts as Type_, while the
// binding stays ParameterGetTypeFunction. As ResultType is fixed to {}, a Parameter property that
// returned an interface would have to use ADO_GET.
#define PARAM_GET(Member, Name, Kind, Body) ADO_GET("Parameter", "Parameter", _Parameter, Name, #Member, Kind, {}, Body)
// A Parameter property write. Precision and NumericScale are bytes in the interface but are
// carried as bxInt32 under the script type Byte, so their bodies read I32 and narrow it to
// uint8_t, which keeps the low eight bits. Size stays 64 bits wide from the row to the call, as
// its ADO_LONGPTR type asks.
#define PARAM_SET(Member, Kind, ValueType, Body) ADO_SET("Parameter", "Parameter", _Parameter, #Member, Kind, ValueType, Body)
// A Command property read. Prepared and NamedParameters come back as a COM boolean, where true is
// -1, and their bodies compare with 0 to get a plain bool. ActiveConnection and CommandStream are
// not read through this macro: scripts see them as the functions Get_ActiveConnection and
// Get_CommandStream, whose bindings already have the names this macro would build, so adding a
// property row for either would repeat a binding name.
#define COMMAND_GET(Name, Kind, ResultType, Body) \
    ADO_GET("Command", "Command", _Command, #Name, #Name, Kind, ResultType, Body)
// A Command property write. For Prepared and NamedParameters the script type is WordBool, and Body
// narrows the I32 of the row to int16_t, so true reaches the member as -1, the COM value for true.
// ActiveConnection and CommandStream are written by procedures of their own, since each takes an
// interface and is shown to scripts as a method.
#define COMMAND_SET(Name, Kind, ValueType, Body) ADO_SET("Command", "Command", _Command, #Name, Kind, ValueType, Body)

// Row 0 of the Connection methods that are written out in full. It must stay equal to the Self row
// the CONN_ macros build, because F.As takes the interface from there and the script arguments are
// counted from Rows[1] in both forms.
constexpr TParameterInfo ConnectionSelf = SelfRow(bxInterface, u"Connection");
// The same for the Command methods written out in full, such as Execute, CreateParameter and the
// functions around ActiveConnection and CommandStream.
constexpr TParameterInfo CommandSelf = SelfRow(bxInterface, u"Command");

// The unit's rows in registration order. A qualifier row comes before the members that name it,
// and the qualifiers follow the order of Types, so put a new member in its own block. The
// qualifier text must match a Types name exactly, and an interface result names an entry there as
// well, which is why IInterface and IDispatch are listed without members. Inherited members are
// not repeated: in ADO, Connection gets Properties from _ADO, and Fields gets Count and Refresh
// from _Collection.
constexpr TMemberRow Members[] = {
    ADO_QUALIFIER("AdoCollection"),
    ADO_PROC("AdoCollection", "AdoCollection", _Collection, "Refresh", Self->Refresh()),
    ADO_GET("AdoCollection", "AdoCollection", _Collection, "Count", "Count", bxInt32, {}, F.Result.I32 = Self->Get_Count()),
    ADO_QUALIFIER("AdoProperty"),
    ADO_GET("AdoProperty", "AdoProperty", Property_, "Value", "Value", bxVariant, {}, SetVariantResult(F, Self->Get_Value())),
    ADO_SET("AdoProperty", "AdoProperty", Property_, "Value", bxVariant, "OleVariant", Self->Set_Value(F.Rows[1].V)),
    ADO_GET("AdoProperty", "AdoProperty", Property_, "Name", "Name", bxUnicodeString, {}, F.Result.S = Self->Get_Name()),
    ADO_GET("AdoProperty", "AdoProperty", Property_, "Type_", "Type", bxUInt32, {},
            F.Result.U32 = static_cast<uint32_t>(Self->Get_Type())),
    ADO_GET("AdoProperty", "AdoProperty", Property_, "Attributes", "Attributes", bxInt32, {},
            F.Result.I32 = Self->Get_Attributes()),
    ADO_SET("AdoProperty", "AdoProperty", Property_, "Attributes", bxInt32, "Integer", Self->Set_Attributes(F.Rows[1].I32)),
    ADO_QUALIFIER("AdoProperties"),
    ADO_ITEM("AdoProperties", "AdoProperties", Properties, u"AdoProperty"),
    ADO_QUALIFIER("_ADO"),
    ADO_GET("AdoObj", "_ADO", _ADO, "Properties", "Properties", bxInterface, u"AdoProperties",
            F.Result.Intf = Self->Get_Properties()),
    ADO_QUALIFIER("AdoError"),
    ERR_GET(Number, bxInt32, F.Result.I32 = Self->Get_Number()),
    ERR_GET(Source, bxUnicodeString, F.Result.S = Self->Get_Source()),
    ERR_GET(Description, bxUnicodeString, F.Result.S = Self->Get_Description()),
    ERR_GET(HelpFile, bxUnicodeString, F.Result.S = Self->Get_HelpFile()),
    ERR_GET(HelpContext, bxInt32, F.Result.I32 = Self->Get_HelpContext()),
    ERR_GET(SQLState, bxUnicodeString, F.Result.S = Self->Get_SQLState()),
    ERR_GET(NativeError, bxInt32, F.Result.I32 = Self->Get_NativeError()),
    ADO_QUALIFIER("AdoErrors"),
    ADO_PROC("AdoErrors", "AdoErrors", Errors, "Clear", Self->Clear()),
    ADO_ITEM("AdoErrors", "AdoErrors", Errors, u"AdoError"),
    ADO_QUALIFIER("Connection"),
    CONN_PROC(Close, Self->Close()),
    {mkInterfaceFunction, u"Execute", u"ConnectionExecuteFunction", bxInterface, u"Connection", u"Recordset",
     {ConnectionSelf, In(u"CommandText", bxUnicodeString, u"WideString"), Out(u"RecordsAffected", bxVariant, u"OleVariant"),
      In(u"Options", bxInt64, u"Integer")},
     [](TFrame& F) { F.Result.Intf = F.As<_Connection>()->Execute(F.Rows[1].Str(), F.Rows[2].V, F.Rows[3].I32); }},
    {mkInterfaceFunction, u"BeginTrans", u"ConnectionBeginTransFunction", bxInt32, u"Connection", {}, {ConnectionSelf},
     [](TFrame& F) { F.Result.I32 = F.As<_Connection>()->BeginTrans(); }},
    CONN_PROC(CommitTrans, Self->CommitTrans()),
    CONN_PROC(RollbackTrans, Self->RollbackTrans()),
    {mkInterfaceProcedure, u"Open", u"ConnectionOpenProcedure", bxNoValue, u"Connection", {},
     {ConnectionSelf, In(u"ConnectionString", bxUnicodeString, u"WideString"), In(u"UserID", bxUnicodeString, u"WideString"),
      In(u"Password", bxUnicodeString, u"WideString"), In(u"Options", bxUInt32, u"ConnectOptionEnum")},
     [](TFrame& F) {
         // The options are held unsigned in the row and the member takes a signed word, so the
         // cast restores a negative code: 4294967295 becomes -1. It does the same as Enum(F, 4) in
         // the macro rows. The three strings are passed by position, so the order of the In rows
         // above must stay connection string, user, password.
         F.As<_Connection>()->Open(F.Rows[1].Str(), F.Rows[2].Str(), F.Rows[3].Str(), static_cast<int32_t>(F.Rows[4].U32));
     }},
    {mkInterfaceFunction, u"OpenSchema", u"ConnectionOpenSchemaFunction", bxInterface, u"Connection", u"Recordset",
     {ConnectionSelf, In(u"Schema", bxUInt32, u"SchemaEnum"), In(u"Restrictions", bxVariant, u"OleVariant"),
      In(u"SchemaID", bxVariant, u"OleVariant")},
     [](TFrame& F) {
         // The schema is an enumeration and gets the cast to a signed word; the restrictions and
         // the schema ID stay variants, so a script can pass an array or leave a value unset. The
         // result goes into Intf because the row declares bxInterface, and the type name
         // u"Recordset" gives scripts the members to call on it.
         F.Result.Intf = F.As<_Connection>()->OpenSchema(static_cast<int32_t>(F.Rows[1].U32), F.Rows[2].V, F.Rows[3].V);
     }},
    CONN_GET(ConnectionString, bxUnicodeString, {}, F.Result.S = Self->Get_ConnectionString()),
    CONN_SET(ConnectionString, bxUnicodeString, "WideString", Self->Set_ConnectionString(F.Rows[1].Str())),
    CONN_GET(CommandTimeout, bxInt32, {}, F.Result.I32 = Self->Get_CommandTimeout()),
    CONN_SET(CommandTimeout, bxInt32, "Integer", Self->Set_CommandTimeout(F.Rows[1].I32)),
    CONN_GET(ConnectionTimeout, bxInt32, {}, F.Result.I32 = Self->Get_ConnectionTimeout()),
    CONN_SET(ConnectionTimeout, bxInt32, "Integer", Self->Set_ConnectionTimeout(F.Rows[1].I32)),
    CONN_GET(Version, bxUnicodeString, {}, F.Result.S = Self->Get_Version()),
    CONN_GET(Errors, bxInterface, u"AdoErrors", F.Result.Intf = Self->Get_Errors()),
    CONN_GET(DefaultDatabase, bxUnicodeString, {}, F.Result.S = Self->Get_DefaultDatabase()),
    CONN_SET(DefaultDatabase, bxUnicodeString, "WideString", Self->Set_DefaultDatabase(F.Rows[1].Str())),
    CONN_GET(IsolationLevel, bxUInt32, {}, F.Result.U32 = static_cast<uint32_t>(Self->Get_IsolationLevel())),
    CONN_SET(IsolationLevel, bxUInt32, "IsolationLevelEnum", Self->Set_IsolationLevel(static_cast<int32_t>(F.Rows[1].U32))),
    CONN_GET(Attributes, bxInt32, {}, F.Result.I32 = Self->Get_Attributes()),
    CONN_SET(Attributes, bxInt32, "Integer", Self->Set_Attributes(F.Rows[1].I32)),
    CONN_GET(CursorLocation, bxUInt32, {}, F.Result.U32 = static_cast<uint32_t>(Self->Get_CursorLocation())),
    CONN_SET(CursorLocation, bxUInt32, "CursorLocationEnum", Self->Set_CursorLocation(static_cast<int32_t>(F.Rows[1].U32))),
    CONN_GET(Mode, bxUInt32, {}, F.Result.U32 = static_cast<uint32_t>(Self->Get_Mode())),
    CONN_SET(Mode, bxUInt32, "ConnectModeEnum", Self->Set_Mode(static_cast<int32_t>(F.Rows[1].U32))),
    CONN_GET(Provider, bxUnicodeString, {}, F.Result.S = Self->Get_Provider()),
    CONN_SET(Provider, bxUnicodeString, "WideString", Self->Set_Provider(F.Rows[1].Str())),
    CONN_GET(State, bxInt32, {}, F.Result.I32 = Self->Get_State()),
    CONN_PROC(Cancel, Self->Cancel()),
    ADO_QUALIFIER("Field"),
    ADO_METHOD(mkInterfaceProcedure, "Field", "Field", Field, "AppendChunk", "AppendChunkProcedure", bxNoValue, {},
               Self->AppendChunk(F.Rows[1].V), VariantIn(u"Data")),
    ADO_METHOD(mkInterfaceFunction, "Field", "Field", Field, "GetChunk", "GetChunkFunction", bxVariant, {},
               SetVariantResult(F, Self->GetChunk(F.Rows[1].I32)), In(u"Length", bxInt32, u"Integer")),
    FLD_GET("ActualSize", "ActualSize", bxInt64, {}, F.Result.I64 = Self->Get_ActualSize()),
    FLD_GET("Attributes", "Attributes", bxInt32, {}, F.Result.I32 = Self->Get_Attributes()),
    FLD_SET("Attributes", bxInt32, "Integer", Self->Set_Attributes(F.Rows[1].I32)),
    FLD_GET("DefinedSize", "DefinedSize", bxInt64, {}, F.Result.I64 = Self->Get_DefinedSize()),
    FLD_SET("DefinedSize", bxInt64, "ADO_LONGPTR", Self->Set_DefinedSize(F.Rows[1].I64)),
    FLD_GET("Name", "Name", bxUnicodeString, {}, F.Result.S = Self->Get_Name()),
    FLD_GET("Type_", "Type", bxUInt32, {}, F.Result.U32 = static_cast<uint32_t>(Self->Get_Type())),
    FLD_SET("Type", bxUInt32, "DataTypeEnum", Self->Set_Type(Enum(F, 1))),
    FLD_GET("Value", "Value", bxVariant, {}, SetVariantResult(F, Self->Get_Value())),
    FLD_SET("Value", bxVariant, "OleVariant", Self->Set_Value(F.Rows[1].V)),
    FLD_GET("Precision", "Precision", bxInt32, {}, F.Result.I32 = Self->Get_Precision()),
    FLD_SET("Precision", bxInt32, "Byte", Self->Set_Precision(static_cast<uint8_t>(F.Rows[1].I32))),
    FLD_GET("NumericScale", "NumericScale", bxInt32, {}, F.Result.I32 = Self->Get_NumericScale()),
    FLD_SET("NumericScale", bxInt32, "Byte", Self->Set_NumericScale(static_cast<uint8_t>(F.Rows[1].I32))),
    FLD_GET("OriginalValue", "OriginalValue", bxVariant, {}, SetVariantResult(F, Self->Get_OriginalValue())),
    FLD_GET("UnderlyingValue", "UnderlyingValue", bxVariant, {}, SetVariantResult(F, Self->Get_UnderlyingValue())),
    FLD_GET("DataFormat", "DataFormat", bxInterface, u"IInterface", F.Result.Intf = Self->Get_DataFormat()),
    FLD_SET("DataFormat", bxInterface, "IUnknown", Self->_Set_DataFormat(F.ArgAs<Rtl::IInterface>(1))),
    FLD_GET("Status", "Status", bxInt32, {}, F.Result.I32 = Self->Get_Status()),
    ADO_QUALIFIER("Fields"),
    ADO_ITEM("Fields", "Fields", Fields, u"Field"),
    FLDS_PROC("_Append", "AppendProcedure", Self->_Append(F.Rows[1].Str(), Enum(F, 2), F.Rows[3].I64, Enum(F, 4)),
              WideIn(u"Name"), EnumIn(u"Type_", u"DataTypeEnum"), In(u"DefinedSize", bxInt64, u"ADO_LONGPTR"),
              EnumIn(u"Attrib", u"FieldAttributeEnum")),
    FLDS_PROC("Delete", "DeleteProcedure", Self->Delete(F.Rows[1].V), VariantIn(u"Index")),
    FLDS_PROC("Append", "AppendProcedure01", Self->Append(F.Rows[1].Str(), Enum(F, 2), F.Rows[3].I64, Enum(F, 4), F.Rows[5].V),
              WideIn(u"Name"), EnumIn(u"Type_", u"DataTypeEnum"), In(u"DefinedSize", bxInt64, u"ADO_LONGPTR"),
              EnumIn(u"Attrib", u"FieldAttributeEnum"), VariantIn(u"FieldValue")),
    FLDS_PROC("Update", "UpdateProcedure", Self->Update()),
    FLDS_PROC("Resync", "ResyncProcedure", Self->Resync(Enum(F, 1)), EnumIn(u"ResyncValues", u"ResyncEnum")),
    FLDS_PROC("CancelUpdate", "CancelUpdateProcedure", Self->CancelUpdate()),
    ADO_QUALIFIER("Recordset"),
    RS_PROC("AddNew", "AddNewProcedure", Self->AddNew(F.Rows[1].V, F.Rows[2].V), VariantIn(u"FieldList"), VariantIn(u"Values")),
    RS_PROC("CancelUpdate", "CancelUpdateProcedure", Self->CancelUpdate()),
    RS_PROC("Close", "CloseProcedure", Self->Close()),
    RS_PROC("Delete", "DeleteProcedure", Self->Delete(Enum(F, 1)), EnumIn(u"AffectRecords", u"AffectEnum")),
    RS_FUNC("GetRows", "GetRowsFunction", bxVariant, {}, SetVariantResult(F, Self->GetRows(F.Rows[1].I32, F.Rows[2].V, F.Rows[3].V)),
            In(u"Rows", bxInt64, u"Integer"), VariantIn(u"Start"), VariantIn(u"Fields")),
    RS_PROC("Move", "MoveProcedure", Self->Move(F.Rows[1].I64, F.Rows[2].V), In(u"NumRecords", bxInt64, u"ADO_LONGPTR"),
            VariantIn(u"Start")),
    RS_PROC("MoveNext", "MoveNextProcedure", Self->MoveNext()),
    RS_PROC("MovePrevious", "MovePreviousProcedure", Self->MovePrevious()),
    RS_PROC("MoveFirst", "MoveFirstProcedure", Self->MoveFirst()),
    RS_PROC("MoveLast", "MoveLastProcedure", Self->MoveLast()),
    RS_PROC("Open", "OpenProcedure", Self->Open(F.Rows[1].V, F.Rows[2].V, Enum(F, 3), Enum(F, 4), Enum(F, 5)),
            VariantIn(u"Source"), VariantIn(u"ActiveConnection"), EnumIn(u"CursorType", u"CursorTypeEnum"),
            EnumIn(u"LockType", u"LockTypeEnum"), EnumIn(u"Options", u"UInt32")),
    RS_PROC("Requery", "RequeryProcedure", Self->Requery(F.Rows[1].I32), In(u"Options", bxInt64, u"Integer")),
    RS_PROC("_xResync", "XResyncProcedure", Self->_xResync(Enum(F, 1)), EnumIn(u"AffectRecords", u"AffectEnum")),
    RS_PROC("Update", "UpdateProcedure", Self->Update(F.Rows[1].V, F.Rows[2].V), VariantIn(u"Fields"), VariantIn(u"Values")),
    RS_FUNC("_xClone", "XCloneFunction", bxInterface, u"Recordset", F.Result.Intf = Self->_xClone()),
    RS_PROC("UpdateBatch", "UpdateBatchProcedure", Self->UpdateBatch(Enum(F, 1)), EnumIn(u"AffectRecords", u"AffectEnum")),
    RS_PROC("CancelBatch", "CancelBatchProcedure", Self->CancelBatch(Enum(F, 1)), EnumIn(u"AffectRecords", u"AffectEnum")),
    RS_FUNC("NextRecordset", "NextRecordsetFunction", bxInterface, u"Recordset",
            F.Rows[1].V.Clear(); F.Result.Intf = Self->NextRecordset(F.Rows[1].V),
            Out(u"RecordsAffected", bxVariant, u"OleVariant")),
    RS_FUNC("Supports", "SupportsFunction", bxBoolean, {}, F.Result.B = Self->Supports(Enum(F, 1)),
            EnumIn(u"CursorOptions", u"CursorOptionEnum")),
    RS_PROC("Find", "FindProcedure", Self->Find(F.Rows[1].Str(), F.Rows[2].I64, Enum(F, 3), F.Rows[4].V), WideIn(u"Criteria"),
            In(u"SkipRecords", bxInt64, u"ADO_LONGPTR"), EnumIn(u"SearchDirection", u"SearchDirectionEnum"), VariantIn(u"Start")),
    RS_GET("AbsolutePosition", "AbsolutePosition", bxUInt64, {}, F.Result.U64 = Position(Self->Get_AbsolutePosition())),
    RS_SET("AbsolutePosition", bxUInt64, "PositionEnum_Param", Self->Set_AbsolutePosition(static_cast<int64_t>(F.Rows[1].U64))),
    RS_GET("BOF", "BOF", bxBoolean, {}, F.Result.B = Self->Get_BOF()),
    RS_GET("Bookmark", "Bookmark", bxVariant, {}, SetVariantResult(F, Self->Get_Bookmark())),
    RS_SET("Bookmark", bxVariant, "OleVariant", Self->Set_Bookmark(F.Rows[1].V)),
    RS_GET("CacheSize", "CacheSize", bxInt32, {}, F.Result.I32 = Self->Get_CacheSize()),
    RS_SET("CacheSize", bxInt32, "Integer", Self->Set_CacheSize(F.Rows[1].I32)),
    RS_GET("CursorType", "CursorType", bxUInt32, {}, F.Result.U32 = static_cast<uint32_t>(Self->Get_CursorType())),
    RS_SET("CursorType", bxUInt32, "CursorTypeEnum", Self->Set_CursorType(Enum(F, 1))),
    RS_GET("EOF", "EOF", bxBoolean, {}, F.Result.B = Self->Get_EOF()),
    RS_GET("Fields", "Fields", bxInterface, u"Fields", F.Result.Intf = Self->Get_Fields()),
    RS_GET("LockType", "LockType", bxUInt32, {}, F.Result.U32 = static_cast<uint32_t>(Self->Get_LockType())),
    RS_SET("LockType", bxUInt32, "LockTypeEnum", Self->Set_LockType(Enum(F, 1))),
    RS_GET("MaxRecords", "MaxRecords", bxInt64, {}, F.Result.I64 = Self->Get_MaxRecords()),
    RS_SET("MaxRecords", bxInt64, "ADO_LONGPTR", Self->Set_MaxRecords(F.Rows[1].I64)),
    RS_GET("RecordCount", "RecordCount", bxInt64, {}, F.Result.I64 = Self->Get_RecordCount()),
    RS_GET("AbsolutePage", "AbsolutePage", bxUInt64, {}, F.Result.U64 = Position(Self->Get_AbsolutePage())),
    RS_SET("AbsolutePage", bxUInt64, "PositionEnum_Param", Self->Set_AbsolutePage(static_cast<int64_t>(F.Rows[1].U64))),
    RS_GET("EditMode", "EditMode", bxUInt32, {}, F.Result.U32 = static_cast<uint32_t>(Self->Get_EditMode())),
    RS_GET("Filter", "Filter", bxVariant, {}, SetVariantResult(F, Self->Get_Filter())),
    RS_SET("Filter", bxVariant, "OleVariant", Self->Set_Filter(F.Rows[1].V)),
    RS_GET("PageCount", "PageCount", bxInt64, {}, F.Result.I64 = Self->Get_PageCount()),
    RS_GET("PageSize", "PageSize", bxInt32, {}, F.Result.I32 = Self->Get_PageSize()),
    RS_SET("PageSize", bxInt32, "Integer", Self->Set_PageSize(F.Rows[1].I32)),
    RS_GET("Sort", "Sort", bxUnicodeString, {}, F.Result.S = Self->Get_Sort()),
    RS_SET("Sort", bxUnicodeString, "WideString", Self->Set_Sort(F.Rows[1].Str())),
    RS_GET("Status", "Status", bxInt32, {}, F.Result.I32 = Self->Get_Status()),
    RS_GET("State", "State", bxInt32, {}, F.Result.I32 = Self->Get_State()),
    RS_GET("CursorLocation", "CursorLocation", bxUInt32, {}, F.Result.U32 = static_cast<uint32_t>(Self->Get_CursorLocation())),
    RS_SET("CursorLocation", bxUInt32, "CursorLocationEnum", Self->Set_CursorLocation(Enum(F, 1))),
    {mkInterfaceProperty, u"Collect", u"RecordsetGetCollectFunction", bxVariant, u"Recordset", {},
     {ADO_SELF("Recordset"), VariantIn(u"Index")},
     [](TFrame& F) { SetVariantResult(F, F.As<_Recordset>()->Get_Collect(F.Rows[1].V)); }},
    {mkSetter, {}, u"RecordsetSetCollectProcedure", bxNoValue, u"Recordset", {},
     {ADO_SELF("Recordset"), VariantIn(u"Index"), VariantIn(u"Value")},
     [](TFrame& F) { F.As<_Recordset>()->Set_Collect(F.Rows[1].V, F.Rows[2].V); }},
    RS_GET("MarshalOptions", "MarshalOptions", bxUInt32, {}, F.Result.U32 = static_cast<uint32_t>(Self->Get_MarshalOptions())),
    RS_SET("MarshalOptions", bxUInt32, "MarshalOptionsEnum", Self->Set_MarshalOptions(Enum(F, 1))),
    RS_PROC("Cancel", "CancelProcedure", Self->Cancel()),
    RS_PROC("_xSave", "XSaveProcedure", Self->_xSave(F.Rows[1].Str(), Enum(F, 2)), WideIn(u"FileName"),
            EnumIn(u"PersistFormat", u"PersistFormatEnum")),
    RS_FUNC("CompareBookmarks", "CompareBookmarksFunction", bxUInt32, {},
            F.Result.U32 = static_cast<uint32_t>(Self->CompareBookmarks(F.Rows[1].V, F.Rows[2].V)), VariantIn(u"Bookmark1"),
            VariantIn(u"Bookmark2")),
    RS_FUNC("Clone", "CloneFunction", bxInterface, u"Recordset", F.Result.Intf = Self->Clone(Enum(F, 1)),
            EnumIn(u"LockType", u"LockTypeEnum")),
    RS_PROC("Resync", "ResyncProcedure", Self->Resync(Enum(F, 1), Enum(F, 2)), EnumIn(u"AffectRecords", u"AffectEnum"),
            EnumIn(u"ResyncValues", u"ResyncEnum")),
    RS_GET("DataSource", "DataSource", bxInterface, u"IInterface", F.Result.Intf = Self->Get_DataSource()),
    RS_SET("DataSource", bxInterface, "IUnknown", Self->_Set_DataSource(F.ArgAs<Rtl::IInterface>(1))),
    RS_GET("ActiveCommand", "ActiveCommand", bxInterface, u"IDispatch", F.Result.Intf = Self->Get_ActiveCommand()),
    RS_GET("StayInSync", "StayInSync", bxBoolean, {}, F.Result.B = Self->Get_StayInSync()),
    RS_SET("StayInSync", bxBoolean, "WordBool", Self->Set_StayInSync(WordBool(F, 1))),
    RS_GET("DataMember", "DataMember", bxUnicodeString, {}, F.Result.S = Self->Get_DataMember()),
    RS_SET("DataMember", bxUnicodeString, "WideString", Self->Set_DataMember(F.Rows[1].Str())),
    RS_PROC("Seek", "SeekProcedure", Self->Seek(F.Rows[1].V, Enum(F, 2)), VariantIn(u"KeyValues"),
            EnumIn(u"SeekOption", u"SeekEnum")),
    RS_GET("Index", "Index", bxUnicodeString, {}, F.Result.S = Self->Get_Index()),
    RS_SET("Index", bxUnicodeString, "WideString", Self->Set_Index(F.Rows[1].Str())),
    RS_PROC("Save", "SaveProcedure", Self->Save(F.Rows[1].V, Enum(F, 2)), VariantIn(u"Destination"),
            EnumIn(u"PersistFormat", u"PersistFormatEnum")),
    ADO_QUALIFIER("Parameter"),
    PARAM_GET(Name, "Name", bxUnicodeString, F.Result.S = Self->Get_Name()),
    PARAM_SET(Name, bxUnicodeString, "WideString", Self->Set_Name(F.Rows[1].Str())),
    PARAM_GET(Value, "Value", bxVariant, SetVariantResult(F, Self->Get_Value())),
    PARAM_SET(Value, bxVariant, "OleVariant", Self->Set_Value(F.Rows[1].V)),
    PARAM_GET(Type, "Type_", bxUInt32, F.Result.U32 = static_cast<uint32_t>(Self->Get_Type())),
    PARAM_SET(Type, bxUInt32, "DataTypeEnum", Self->Set_Type(static_cast<int32_t>(F.Rows[1].U32))),
    PARAM_GET(Direction, "Direction", bxUInt32, F.Result.U32 = static_cast<uint32_t>(Self->Get_Direction())),
    PARAM_SET(Direction, bxUInt32, "ParameterDirectionEnum", Self->Set_Direction(static_cast<int32_t>(F.Rows[1].U32))),
    PARAM_GET(Precision, "Precision", bxInt32, F.Result.I32 = Self->Get_Precision()),
    PARAM_SET(Precision, bxInt32, "Byte", Self->Set_Precision(static_cast<uint8_t>(F.Rows[1].I32))),
    PARAM_GET(NumericScale, "NumericScale", bxInt32, F.Result.I32 = Self->Get_NumericScale()),
    PARAM_SET(NumericScale, bxInt32, "Byte", Self->Set_NumericScale(static_cast<uint8_t>(F.Rows[1].I32))),
    PARAM_GET(Size, "Size", bxInt64, F.Result.I64 = Self->Get_Size()),
    PARAM_SET(Size, bxInt64, "ADO_LONGPTR", Self->Set_Size(F.Rows[1].I64)),
    PARAM_GET(Attributes, "Attributes", bxInt32, F.Result.I32 = Self->Get_Attributes()),
    PARAM_SET(Attributes, bxInt32, "Integer", Self->Set_Attributes(F.Rows[1].I32)),
    ADO_QUALIFIER("_DynaCollection"),
    {mkInterfaceProcedure, u"Append", u"AdoDynaCollectionAppendProcedure", bxNoValue, u"_DynaCollection", {},
     {SelfRow(bxInterface, u"AdoDynaCollection"), In(u"Object_", bxInterface, u"IDispatch")},
     [](TFrame& F) { F.As<_DynaCollection>()->Append(F.ArgAs<Rtl::IInterface>(1)); }},
    {mkInterfaceProcedure, u"Delete", u"AdoDynaCollectionDeleteProcedure", bxNoValue, u"_DynaCollection", {},
     {SelfRow(bxInterface, u"AdoDynaCollection"), In(u"Index", bxVariant, u"OleVariant")},
     [](TFrame& F) { F.As<_DynaCollection>()->Delete(F.Rows[1].V); }},
    ADO_QUALIFIER("Parameters"),
    ADO_ITEM("AdoParameters", "Parameters", Parameters, u"Parameter"),
    ADO_QUALIFIER("Command"),
    {mkInterfaceFunction, u"Get_ActiveConnection", u"CommandGetActiveConnectionFunction", bxInterface, u"Command",
     u"Connection", {CommandSelf}, [](TFrame& F) { F.Result.Intf = F.As<_Command>()->Get_ActiveConnection(); }},
    {mkInterfaceProcedure, u"Set_ActiveConnection", u"CommandSetActiveConnectionProcedure", bxNoValue, u"Command", {},
     {CommandSelf, In(u"ppvObject", bxInterface, u"Connection")},
     [](TFrame& F) { F.As<_Command>()->_Set_ActiveConnection(F.ArgAs<_Connection>(1)); }},
    {mkInterfaceFunction, u"Execute", u"CommandExecuteFunction", bxInterface, u"Command", u"Recordset",
     {CommandSelf, Out(u"RecordsAffected", bxVariant, u"OleVariant"), In(u"Parameters", bxVariant, u"OleVariant"),
      In(u"Options", bxUInt32, u"UInt32")},
     [](TFrame& F) {
         // The command carries its own text, so the arguments start with RecordsAffected, at
         // Rows[1]; in the Execute of a connection the text comes first and RecordsAffected is
         // Rows[2]. Do not copy indexes from one to the other. RecordsAffected is an Out row: its
         // variant is handed to the call for the count, beside the recordset that is the
         // function's result.
         F.Result.Intf = F.As<_Command>()->Execute(F.Rows[1].V, F.Rows[2].V, static_cast<int32_t>(F.Rows[3].U32));
     }},
    {mkInterfaceFunction, u"CreateParameter", u"CommandCreateParameterFunction", bxInterface, u"Command", u"Parameter",
     {CommandSelf, In(u"Name", bxUnicodeString, u"WideString"), In(u"Type_", bxUInt32, u"DataTypeEnum"),
      In(u"Direction", bxUInt32, u"ParameterDirectionEnum"), In(u"Size", bxInt64, u"ADO_LONGPTR"),
      In(u"Value", bxVariant, u"OleVariant")},
     [](TFrame& F) {
         // Type and direction are enumerations and are cast back to signed words, while the size
         // is passed as I64, since narrowing it would cut an ADO_LONGPTR. In ADO the call only
         // creates the parameter; it takes part in the command after a script has appended it to
         // the command's Parameters, through the Append row of _DynaCollection.
         F.Result.Intf = F.As<_Command>()->CreateParameter(F.Rows[1].Str(), static_cast<int32_t>(F.Rows[2].U32),
                                                           static_cast<int32_t>(F.Rows[3].U32), F.Rows[4].I64, F.Rows[5].V);
     }},
    COMMAND_GET(CommandText, bxUnicodeString, {}, F.Result.S = Self->Get_CommandText()),
    COMMAND_SET(CommandText, bxUnicodeString, "WideString", Self->Set_CommandText(F.Rows[1].Str())),
    COMMAND_GET(CommandTimeout, bxInt32, {}, F.Result.I32 = Self->Get_CommandTimeout()),
    COMMAND_SET(CommandTimeout, bxInt32, "Integer", Self->Set_CommandTimeout(F.Rows[1].I32)),
    COMMAND_GET(Prepared, bxBoolean, {}, F.Result.B = Self->Get_Prepared() != 0),
    COMMAND_SET(Prepared, bxBoolean, "WordBool", Self->Set_Prepared(static_cast<int16_t>(F.Rows[1].I32))),
    COMMAND_GET(Parameters, bxInterface, u"Parameters", F.Result.Intf = Self->Get_Parameters()),
    COMMAND_GET(CommandType, bxUInt32, {}, F.Result.U32 = static_cast<uint32_t>(Self->Get_CommandType())),
    COMMAND_SET(CommandType, bxUInt32, "CommandTypeEnum", Self->Set_CommandType(static_cast<int32_t>(F.Rows[1].U32))),
    COMMAND_GET(Name, bxUnicodeString, {}, F.Result.S = Self->Get_Name()),
    COMMAND_SET(Name, bxUnicodeString, "WideString", Self->Set_Name(F.Rows[1].Str())),
    {mkInterfaceProcedure, u"Cancel", u"CommandCancelProcedure", bxNoValue, u"Command", {}, {CommandSelf},
     [](TFrame& F) { F.As<_Command>()->Cancel(); }},
    COMMAND_GET(State, bxInt32, {}, F.Result.I32 = Self->Get_State()),
    {mkInterfaceProcedure, u"_Set_CommandStream", u"CommandSetCommandStreamProcedure", bxNoValue, u"Command", {},
     {CommandSelf, In(u"pvStream", bxInterface, u"IUnknown")},
     [](TFrame& F) { F.As<_Command>()->_Set_CommandStream(F.ArgAs<Rtl::IInterface>(1)); }},
    {mkInterfaceFunction, u"Get_CommandStream", u"CommandGetCommandStreamFunction", bxVariant, u"Command", {},
     {CommandSelf}, [](TFrame& F) { SetVariantResult(F, F.As<_Command>()->Get_CommandStream()); }},
    COMMAND_GET(Dialect, bxUnicodeString, {}, F.Result.S = Self->Get_Dialect()),
    COMMAND_SET(Dialect, bxUnicodeString, "WideString", Self->Set_Dialect(F.Rows[1].Str())),
    COMMAND_GET(NamedParameters, bxBoolean, {}, F.Result.B = Self->Get_NamedParameters() != 0),
    COMMAND_SET(NamedParameters, bxBoolean, "WordBool", Self->Set_NamedParameters(static_cast<int16_t>(F.Rows[1].I32))),
    ADO_QUALIFIER("AdoRecord"),
    ADO_METHOD(mkInterfaceFunction, "AdoRecord", "AdoRecord", _Record, "MoveRecord", "MoveRecordFunction", bxUnicodeString, {},
               F.Result.S = Self->MoveRecord(F.Rows[1].W, F.Rows[2].W, F.Rows[3].W, F.Rows[4].W, Enum(F, 5), WordBool(F, 6)),
               WideIn(u"Source"), WideIn(u"Destination"), WideIn(u"UserName"), WideIn(u"Password"),
               EnumIn(u"Options", u"MoveRecordOptionsEnum"), In(u"Async", bxBoolean, u"WordBool")),
    ADO_METHOD(mkInterfaceFunction, "AdoRecord", "AdoRecord", _Record, "CopyRecord", "CopyRecordFunction", bxUnicodeString, {},
               F.Result.S = Self->CopyRecord(F.Rows[1].W, F.Rows[2].W, F.Rows[3].W, F.Rows[4].W, Enum(F, 5), WordBool(F, 6)),
               WideIn(u"Source"), WideIn(u"Destination"), WideIn(u"UserName"), WideIn(u"Password"),
               EnumIn(u"Options", u"CopyRecordOptionsEnum"), In(u"Async", bxBoolean, u"WordBool")),
    REC_PROC("DeleteRecord", "DeleteRecordProcedure", Self->DeleteRecord(F.Rows[1].W, WordBool(F, 2)), WideIn(u"Source"),
             In(u"Async", bxBoolean, u"WordBool")),
    REC_PROC("Open", "OpenProcedure",
             Self->Open(F.Rows[1].V, F.Rows[2].V, Enum(F, 3), Enum(F, 4), Enum(F, 5), F.Rows[6].W, F.Rows[7].W),
             VariantIn(u"Source"), VariantIn(u"ActiveConnection"), EnumIn(u"Mode", u"ConnectModeEnum"),
             EnumIn(u"CreateOptions", u"RecordCreateOptionsEnum"), EnumIn(u"Options", u"RecordOpenOptionsEnum"),
             WideIn(u"UserName"), WideIn(u"Password")),
    REC_PROC("Close", "CloseProcedure", Self->Close()),
    REC_PROC("Cancel", "CancelProcedure", Self->Cancel()),
    REC_GET("State", "State", bxUInt32, F.Result.U32 = static_cast<uint32_t>(Self->Get_State())),
    REC_GET("Mode", "Mode", bxUInt32, F.Result.U32 = static_cast<uint32_t>(Self->Get_Mode())),
    ADO_SET("AdoRecord", "AdoRecord", _Record, "Mode", bxUInt32, "ConnectModeEnum", Self->Set_Mode(Enum(F, 1))),
    REC_GET("ParentURL", "ParentURL", bxUnicodeString, F.Result.S = Self->Get_ParentURL()),
    ADO_GET("AdoRecord", "AdoRecord", _Record, "Fields", "Fields", bxInterface, u"Fields", F.Result.Intf = Self->Get_Fields()),
    REC_GET("RecordType", "RecordType", bxUInt32, F.Result.U32 = static_cast<uint32_t>(Self->Get_RecordType())),
    COM_CO_CLASS_ROWS(CoConnection, "CoConnection", u"Connection"),
    COM_CO_CLASS_ROWS(CoRecord_, "CoRecord", u"AdoRecord"),
    COM_CO_CLASS_ROWS(CoCommand, "CoCommand", u"Command"),
    COM_CO_CLASS_ROWS(CoRecordset, "CoRecordset", u"Recordset"),
    COM_CO_CLASS_ROWS(CoParameter, "CoParameter", u"Parameter"),
};

#undef ADO_QUALIFIER
#undef ADO_SELF
#undef ADO_GET
#undef ADO_SET
#undef ADO_PROC
#undef ADO_METHOD
#undef ADO_ITEM
#undef ERR_GET
#undef CONN_GET
#undef CONN_SET
#undef CONN_PROC
#undef PARAM_GET
#undef PARAM_SET
#undef COMMAND_GET
#undef COMMAND_SET
#undef FLD_GET
#undef FLD_SET
#undef FLDS_PROC
#undef RS_GET
#undef RS_SET
#undef RS_PROC
#undef RS_FUNC
#undef REC_GET
#undef REC_PROC

// Joins the two tables into one constant. It refers to static tables known at compile time and is
// itself at namespace scope, which lets it serve as a template argument in the next declaration; a
// table filled at run time could not take its place.
constexpr TUnitTables Unit{Types, Members};
// The row count is taken from the table itself, so adding or removing a member needs no number
// changed by hand. It counts table rows, not script names: qualifier rows, setters without a name
// and the rows that COM_CO_CLASS_ROWS expands to are all included. Part is a reference, so both
// functions below work on the same object.
constexpr const TUnitPart& Part = PartOf<Unit, std::size(Members)>;

}  // namespace AdoWrappers

// Prepares the registration data that RegisterAdoWrappers later takes as const. It therefore has
// to run first, on the same RegInfo. It may be called again on a RegInfo already in use, since it
// empties the name list before filling.
void FillAdoWrappersRegInfo(AdoWrappers::TRegInfo& RegInfo)
{
    // Without this, names from an earlier fill could remain beside the new ones. Only Names is
    // emptied here; whatever else RegInfo holds is left to Fill.
    RegInfo.Names.clear();
    // Part already knows both tables, so a new member needs a row in Members and nothing here. A
    // new interface or creator class also needs its entry in Types.
    AdoWrappers::Part.Fill(RegInfo);
}

// Hands the unit's types and members to the two registration objects. RegInfo is const here, so it
// must have gone through FillAdoWrappersRegInfo beforehand; nothing in this function fills it on
// demand. The flat database constants are not part of this call: RegisterAdoConstants registers
// them, and scripts need both to pass names such as adOpenStatic to the members registered here.
void RegisterAdoWrappers(IdentReg::TIdentifierRegister& Register,
                         IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                         const AdoWrappers::TRegInfo& RegInfo)
{
    AdoWrappers::Part.Register(Register, Registration, RegInfo, 0);
}

}  // namespace CodeUnits
