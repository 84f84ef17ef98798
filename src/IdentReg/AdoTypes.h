// The interface type records of the database interfaces, in declaration
// order: name, identifier (the one the interface declares) and declared
// parent, which becomes the parent qualifier of the interface's script
// qualifier. The runtime library imports these interfaces, so their records
// live here; the custom getters "Connection", "Command" and "Recordset"
// (TypeIdentifierRegistration.h) and the database binding unit use them.
#pragma once
#include <array>

#include "Com/TypeLibs/Ado.h"
#include "IdentReg/HostTypes.h"

namespace IdentReg {

namespace AdoTypeLib = Com::TypeLibs;

// The third field is the address of the parent's record, so following it from any record here
// climbs the ancestors to TypeInfoIDispatch. A parent must be declared above its children, because
// its address is taken in their initializers. Being inline constexpr, a record has one address in
// the whole program, so records can be told apart by pointer.
inline constexpr TInterfaceTypeInfo TypeInfo_Collection{u"_Collection", AdoTypeLib::_Collection::IID, &TypeInfoIDispatch};
inline constexpr TInterfaceTypeInfo TypeInfo_DynaCollection{u"_DynaCollection", AdoTypeLib::_DynaCollection::IID, &TypeInfo_Collection};
inline constexpr TInterfaceTypeInfo TypeInfo_ADO{u"_ADO", AdoTypeLib::_ADO::IID, &TypeInfoIDispatch};
inline constexpr TInterfaceTypeInfo TypeInfoProperties{u"Properties", AdoTypeLib::Properties::IID, &TypeInfo_Collection};
inline constexpr TInterfaceTypeInfo TypeInfoProperty_{u"Property_", AdoTypeLib::Property_::IID, &TypeInfoIDispatch};
inline constexpr TInterfaceTypeInfo TypeInfoError{u"Error", AdoTypeLib::Error::IID, &TypeInfoIDispatch};
inline constexpr TInterfaceTypeInfo TypeInfoErrors{u"Errors", AdoTypeLib::Errors::IID, &TypeInfo_Collection};
inline constexpr TInterfaceTypeInfo TypeInfoConnection15{u"Connection15", AdoTypeLib::Connection15::IID, &TypeInfo_ADO};
// The parent is the direct one, not the root: _Connection leads to Connection15, then _ADO, then
// IDispatch. Pointing it straight at _ADO would drop Connection15 from the chain.
inline constexpr TInterfaceTypeInfo TypeInfo_Connection{u"_Connection", AdoTypeLib::_Connection::IID, &TypeInfoConnection15};
inline constexpr TInterfaceTypeInfo TypeInfoRecordset15{u"Recordset15", AdoTypeLib::Recordset15::IID, &TypeInfo_ADO};
inline constexpr TInterfaceTypeInfo TypeInfoRecordset20{u"Recordset20", AdoTypeLib::Recordset20::IID, &TypeInfoRecordset15};
inline constexpr TInterfaceTypeInfo TypeInfoRecordset21{u"Recordset21", AdoTypeLib::Recordset21::IID, &TypeInfoRecordset20};
// The longest chain here: _Recordset, Recordset21, Recordset20, Recordset15, _ADO, IDispatch.
// Leaving out a link would cut the ones above it off from _Recordset.
inline constexpr TInterfaceTypeInfo TypeInfo_Recordset{u"_Recordset", AdoTypeLib::_Recordset::IID, &TypeInfoRecordset21};
inline constexpr TInterfaceTypeInfo TypeInfoField20{u"Field20", AdoTypeLib::Field20::IID, &TypeInfo_ADO};
inline constexpr TInterfaceTypeInfo TypeInfoField{u"Field", AdoTypeLib::Field::IID, &TypeInfoField20};
inline constexpr TInterfaceTypeInfo TypeInfoFields{u"Fields", AdoTypeLib::Fields::IID, &TypeInfo_Collection};
inline constexpr TInterfaceTypeInfo TypeInfo_Parameter{u"_Parameter", AdoTypeLib::_Parameter::IID, &TypeInfo_ADO};
// Parameters hangs under _DynaCollection, while Properties, Errors and Fields hang directly under
// _Collection; it still reaches _Collection one step later.
inline constexpr TInterfaceTypeInfo TypeInfoParameters{u"Parameters", AdoTypeLib::Parameters::IID, &TypeInfo_DynaCollection};
inline constexpr TInterfaceTypeInfo TypeInfoCommand15{u"Command15", AdoTypeLib::Command15::IID, &TypeInfo_ADO};
inline constexpr TInterfaceTypeInfo TypeInfoCommand25{u"Command25", AdoTypeLib::Command25::IID, &TypeInfoCommand15};
inline constexpr TInterfaceTypeInfo TypeInfo_Command{u"_Command", AdoTypeLib::_Command::IID, &TypeInfoCommand25};
// A record added here must also go into AdoInterfaceTypes, whose size is written out. With the
// size left at 22, a 23rd entry does not compile; a size larger than the list compiles and leaves
// nil pointers at the end for whoever walks it.
inline constexpr TInterfaceTypeInfo TypeInfo_Record{u"_Record", AdoTypeLib::_Record::IID, &TypeInfo_ADO};

// The records above, in declaration order.
inline constexpr std::array<PInterfaceTypeInfo, 22> AdoInterfaceTypes{
    &TypeInfo_Collection, &TypeInfo_DynaCollection, &TypeInfo_ADO,       &TypeInfoProperties,  &TypeInfoProperty_,
    &TypeInfoError,       &TypeInfoErrors,          &TypeInfoConnection15, &TypeInfo_Connection, &TypeInfoRecordset15,
    &TypeInfoRecordset20, &TypeInfoRecordset21,     &TypeInfo_Recordset,  &TypeInfoField20,     &TypeInfoField,
    &TypeInfoFields,      &TypeInfo_Parameter,      &TypeInfoParameters,  &TypeInfoCommand15,   &TypeInfoCommand25,
    &TypeInfo_Command,    &TypeInfo_Record,
};

}  // namespace IdentReg
