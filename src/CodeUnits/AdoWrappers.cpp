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
};

#undef ADO_INTERFACE
#undef ADO_CO_CLASS

// A qualifier requested before its members: the interfaces in order, each
// with its chain (Connection15, Field20, Recordset21 ... up to IInterface).
#define ADO_QUALIFIER(Name) {mkQualifier, {}, {}, bxNoValue, u"" Name, {}, {}, nullptr}

// Rows whose Self is the interface Intf of qualifier Qual; Prefix is the
// Self row's type name and the binding classes' prefix, Member the member's
// name in them (underscores dropped). Body runs with Self as Intf.
#define ADO_GET(Prefix, Qual, Intf, Name, Member, Kind, ResultType, Body)                                             \
    {mkInterfaceProperty, u"" Name, u"" Prefix "Get" Member "Function", Kind, u"" Qual, ResultType,                  \
     {SelfRow(bxInterface, u"" Prefix)}, [](TFrame& F) {                                                             \
         Intf* Self = F.As<Intf>();                                                                                  \
         Body;                                                                                                       \
     }}
#define ADO_SET(Prefix, Qual, Intf, Member, ValueKind, ValueType, Body)                                               \
    {mkSetter, {}, u"" Prefix "Set" Member "Procedure", bxNoValue, u"" Qual, {},                                      \
     {SelfRow(bxInterface, u"" Prefix), In(u"Value", ValueKind, u"" ValueType)}, [](TFrame& F) {                     \
         Intf* Self = F.As<Intf>();                                                                                  \
         Body;                                                                                                       \
     }}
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

#define ERR_GET(Name, Kind, Body) ADO_GET("AdoError", "AdoError", Error, #Name, #Name, Kind, {}, Body)
#define CONN_GET(Name, Kind, ResultType, Body) \
    ADO_GET("Connection", "Connection", _Connection, #Name, #Name, Kind, ResultType, Body)
#define CONN_SET(Name, Kind, ValueType, Body) ADO_SET("Connection", "Connection", _Connection, #Name, Kind, ValueType, Body)
#define CONN_PROC(Name, Body) ADO_PROC("Connection", "Connection", _Connection, #Name, Body)
#define PARAM_GET(Member, Name, Kind, Body) ADO_GET("Parameter", "Parameter", _Parameter, Name, #Member, Kind, {}, Body)
#define PARAM_SET(Member, Kind, ValueType, Body) ADO_SET("Parameter", "Parameter", _Parameter, #Member, Kind, ValueType, Body)
#define COMMAND_GET(Name, Kind, ResultType, Body) \
    ADO_GET("Command", "Command", _Command, #Name, #Name, Kind, ResultType, Body)
#define COMMAND_SET(Name, Kind, ValueType, Body) ADO_SET("Command", "Command", _Command, #Name, Kind, ValueType, Body)

constexpr TParameterInfo ConnectionSelf = SelfRow(bxInterface, u"Connection");
constexpr TParameterInfo CommandSelf = SelfRow(bxInterface, u"Command");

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
      In(u"Options", bxInt32, u"Integer")},
     [](TFrame& F) { F.Result.Intf = F.As<_Connection>()->Execute(F.Rows[1].S, F.Rows[2].V, F.Rows[3].I32); }},
    {mkInterfaceFunction, u"BeginTrans", u"ConnectionBeginTransFunction", bxInt32, u"Connection", {}, {ConnectionSelf},
     [](TFrame& F) { F.Result.I32 = F.As<_Connection>()->BeginTrans(); }},
    CONN_PROC(CommitTrans, Self->CommitTrans()),
    CONN_PROC(RollbackTrans, Self->RollbackTrans()),
    {mkInterfaceProcedure, u"Open", u"ConnectionOpenProcedure", bxNoValue, u"Connection", {},
     {ConnectionSelf, In(u"ConnectionString", bxUnicodeString, u"WideString"), In(u"UserID", bxUnicodeString, u"WideString"),
      In(u"Password", bxUnicodeString, u"WideString"), In(u"Options", bxUInt32, u"ConnectOptionEnum")},
     [](TFrame& F) {
         F.As<_Connection>()->Open(F.Rows[1].S, F.Rows[2].S, F.Rows[3].S, static_cast<int32_t>(F.Rows[4].U32));
     }},
    {mkInterfaceFunction, u"OpenSchema", u"ConnectionOpenSchemaFunction", bxInterface, u"Connection", u"Recordset",
     {ConnectionSelf, In(u"Schema", bxUInt32, u"SchemaEnum"), In(u"Restrictions", bxVariant, u"OleVariant"),
      In(u"SchemaID", bxVariant, u"OleVariant")},
     [](TFrame& F) {
         F.Result.Intf = F.As<_Connection>()->OpenSchema(static_cast<int32_t>(F.Rows[1].U32), F.Rows[2].V, F.Rows[3].V);
     }},
    CONN_GET(ConnectionString, bxUnicodeString, {}, F.Result.S = Self->Get_ConnectionString()),
    CONN_SET(ConnectionString, bxUnicodeString, "WideString", Self->Set_ConnectionString(F.Rows[1].S)),
    CONN_GET(CommandTimeout, bxInt32, {}, F.Result.I32 = Self->Get_CommandTimeout()),
    CONN_SET(CommandTimeout, bxInt32, "Integer", Self->Set_CommandTimeout(F.Rows[1].I32)),
    CONN_GET(ConnectionTimeout, bxInt32, {}, F.Result.I32 = Self->Get_ConnectionTimeout()),
    CONN_SET(ConnectionTimeout, bxInt32, "Integer", Self->Set_ConnectionTimeout(F.Rows[1].I32)),
    CONN_GET(Version, bxUnicodeString, {}, F.Result.S = Self->Get_Version()),
    CONN_GET(Errors, bxInterface, u"AdoErrors", F.Result.Intf = Self->Get_Errors()),
    CONN_GET(DefaultDatabase, bxUnicodeString, {}, F.Result.S = Self->Get_DefaultDatabase()),
    CONN_SET(DefaultDatabase, bxUnicodeString, "WideString", Self->Set_DefaultDatabase(F.Rows[1].S)),
    CONN_GET(IsolationLevel, bxUInt32, {}, F.Result.U32 = static_cast<uint32_t>(Self->Get_IsolationLevel())),
    CONN_SET(IsolationLevel, bxUInt32, "IsolationLevelEnum", Self->Set_IsolationLevel(static_cast<int32_t>(F.Rows[1].U32))),
    CONN_GET(Attributes, bxInt32, {}, F.Result.I32 = Self->Get_Attributes()),
    CONN_SET(Attributes, bxInt32, "Integer", Self->Set_Attributes(F.Rows[1].I32)),
    CONN_GET(CursorLocation, bxUInt32, {}, F.Result.U32 = static_cast<uint32_t>(Self->Get_CursorLocation())),
    CONN_SET(CursorLocation, bxUInt32, "CursorLocationEnum", Self->Set_CursorLocation(static_cast<int32_t>(F.Rows[1].U32))),
    CONN_GET(Mode, bxUInt32, {}, F.Result.U32 = static_cast<uint32_t>(Self->Get_Mode())),
    CONN_SET(Mode, bxUInt32, "ConnectModeEnum", Self->Set_Mode(static_cast<int32_t>(F.Rows[1].U32))),
    CONN_GET(Provider, bxUnicodeString, {}, F.Result.S = Self->Get_Provider()),
    CONN_SET(Provider, bxUnicodeString, "WideString", Self->Set_Provider(F.Rows[1].S)),
    CONN_GET(State, bxInt32, {}, F.Result.I32 = Self->Get_State()),
    CONN_PROC(Cancel, Self->Cancel()),
    ADO_QUALIFIER("Field"),
    ADO_QUALIFIER("Fields"),
    ADO_QUALIFIER("Recordset"),
    ADO_QUALIFIER("Parameter"),
    PARAM_GET(Name, "Name", bxUnicodeString, F.Result.S = Self->Get_Name()),
    PARAM_SET(Name, bxUnicodeString, "WideString", Self->Set_Name(F.Rows[1].S)),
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
         F.Result.Intf = F.As<_Command>()->Execute(F.Rows[1].V, F.Rows[2].V, static_cast<int32_t>(F.Rows[3].U32));
     }},
    {mkInterfaceFunction, u"CreateParameter", u"CommandCreateParameterFunction", bxInterface, u"Command", u"Parameter",
     {CommandSelf, In(u"Name", bxUnicodeString, u"WideString"), In(u"Type_", bxUInt32, u"DataTypeEnum"),
      In(u"Direction", bxUInt32, u"ParameterDirectionEnum"), In(u"Size", bxInt64, u"ADO_LONGPTR"),
      In(u"Value", bxVariant, u"OleVariant")},
     [](TFrame& F) {
         F.Result.Intf = F.As<_Command>()->CreateParameter(F.Rows[1].S, static_cast<int32_t>(F.Rows[2].U32),
                                                           static_cast<int32_t>(F.Rows[3].U32), F.Rows[4].I64, F.Rows[5].V);
     }},
    COMMAND_GET(CommandText, bxUnicodeString, {}, F.Result.S = Self->Get_CommandText()),
    COMMAND_SET(CommandText, bxUnicodeString, "WideString", Self->Set_CommandText(F.Rows[1].S)),
    COMMAND_GET(CommandTimeout, bxInt32, {}, F.Result.I32 = Self->Get_CommandTimeout()),
    COMMAND_SET(CommandTimeout, bxInt32, "Integer", Self->Set_CommandTimeout(F.Rows[1].I32)),
    COMMAND_GET(Prepared, bxBoolean, {}, F.Result.B = Self->Get_Prepared() != 0),
    COMMAND_SET(Prepared, bxBoolean, "WordBool", Self->Set_Prepared(static_cast<int16_t>(F.Rows[1].I32))),
    COMMAND_GET(Parameters, bxInterface, u"Parameters", F.Result.Intf = Self->Get_Parameters()),
    COMMAND_GET(CommandType, bxUInt32, {}, F.Result.U32 = static_cast<uint32_t>(Self->Get_CommandType())),
    COMMAND_SET(CommandType, bxUInt32, "CommandTypeEnum", Self->Set_CommandType(static_cast<int32_t>(F.Rows[1].U32))),
    COMMAND_GET(Name, bxUnicodeString, {}, F.Result.S = Self->Get_Name()),
    COMMAND_SET(Name, bxUnicodeString, "WideString", Self->Set_Name(F.Rows[1].S)),
    {mkInterfaceProcedure, u"Cancel", u"CommandCancelProcedure", bxNoValue, u"Command", {}, {CommandSelf},
     [](TFrame& F) { F.As<_Command>()->Cancel(); }},
    COMMAND_GET(State, bxInt32, {}, F.Result.I32 = Self->Get_State()),
    {mkInterfaceProcedure, u"_Set_CommandStream", u"CommandSetCommandStreamProcedure", bxNoValue, u"Command", {},
     {CommandSelf, In(u"pvStream", bxInterface, u"IUnknown")},
     [](TFrame& F) { F.As<_Command>()->_Set_CommandStream(F.ArgAs<Rtl::IInterface>(1)); }},
    {mkInterfaceFunction, u"Get_CommandStream", u"CommandGetCommandStreamFunction", bxVariant, u"Command", {},
     {CommandSelf}, [](TFrame& F) { SetVariantResult(F, F.As<_Command>()->Get_CommandStream()); }},
    COMMAND_GET(Dialect, bxUnicodeString, {}, F.Result.S = Self->Get_Dialect()),
    COMMAND_SET(Dialect, bxUnicodeString, "WideString", Self->Set_Dialect(F.Rows[1].S)),
    COMMAND_GET(NamedParameters, bxBoolean, {}, F.Result.B = Self->Get_NamedParameters() != 0),
    COMMAND_SET(NamedParameters, bxBoolean, "WordBool", Self->Set_NamedParameters(static_cast<int16_t>(F.Rows[1].I32))),
    ADO_QUALIFIER("AdoRecord"),
    COM_CO_CLASS_ROWS(CoConnection, "CoConnection", u"Connection"),
    COM_CO_CLASS_ROWS(CoRecord_, "CoRecord", u"AdoRecord"),
    COM_CO_CLASS_ROWS(CoCommand, "CoCommand", u"Command"),
    COM_CO_CLASS_ROWS(CoRecordset, "CoRecordset", u"Recordset"),
    COM_CO_CLASS_ROWS(CoParameter, "CoParameter", u"Parameter"),
};

#undef ADO_QUALIFIER
#undef ADO_GET
#undef ADO_SET
#undef ADO_PROC
#undef ADO_ITEM
#undef ERR_GET
#undef CONN_GET
#undef CONN_SET
#undef CONN_PROC
#undef PARAM_GET
#undef PARAM_SET
#undef COMMAND_GET
#undef COMMAND_SET

constexpr TUnitTables Unit{Types, Members};

}  // namespace AdoWrappers

void FillAdoWrappersRegInfo(AdoWrappers::TRegInfo& RegInfo)
{
    RegInfo.Names.clear();
    UtilClassWrappers::FillNames(RegInfo, AdoWrappers::Unit);
}

void RegisterAdoWrappers(IdentReg::TIdentifierRegister& Register,
                         IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                         const AdoWrappers::TRegInfo& RegInfo)
{
    using namespace AdoWrappers;
    static constexpr auto classes = BindingClassesOf<Unit, std::size(Members)>;
    RegisterRows(Register, Registration, RegInfo, 0, Unit, classes);
}

}  // namespace CodeUnits
