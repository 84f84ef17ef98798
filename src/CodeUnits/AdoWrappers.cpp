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
using Utils::bxNoValue;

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

constexpr TMemberRow Members[] = {
    ADO_QUALIFIER("AdoCollection"),
    ADO_QUALIFIER("AdoProperty"),
    ADO_QUALIFIER("AdoProperties"),
    ADO_QUALIFIER("_ADO"),
    ADO_QUALIFIER("AdoError"),
    ADO_QUALIFIER("AdoErrors"),
    ADO_QUALIFIER("Connection"),
    ADO_QUALIFIER("Field"),
    ADO_QUALIFIER("Fields"),
    ADO_QUALIFIER("Recordset"),
    ADO_QUALIFIER("Parameter"),
    ADO_QUALIFIER("_DynaCollection"),
    ADO_QUALIFIER("Parameters"),
    ADO_QUALIFIER("Command"),
    ADO_QUALIFIER("AdoRecord"),
    COM_CO_CLASS_ROWS(CoConnection, "CoConnection", u"Connection"),
    COM_CO_CLASS_ROWS(CoRecord_, "CoRecord", u"AdoRecord"),
    COM_CO_CLASS_ROWS(CoCommand, "CoCommand", u"Command"),
    COM_CO_CLASS_ROWS(CoRecordset, "CoRecordset", u"Recordset"),
    COM_CO_CLASS_ROWS(CoParameter, "CoParameter", u"Parameter"),
};

#undef ADO_QUALIFIER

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
