// The database classes in the factory table. Part of the program, not of
// the module: registering loads nothing; creating the first object does.
#include "Com/ComFactory.h"
#include "Platform/Ado/Ado.h"

namespace Platform::Ado {

using namespace Com::TypeLibs;
using Rtl::IPtr;

void RegisterAdoClasses()
{
    // Registering again replaces the rows with the same ones (and puts them
    // back after a test replaced one).
    Com::TComFactoryTable& table = Com::TComFactoryTable::Instance();
    table.Register(CLASS_Connection, u"ADODB.Connection", [] { return IPtr<Rtl::IInterface>(NewConnection()); });
    table.Register(CLASS_Command, u"ADODB.Command", [] { return IPtr<Rtl::IInterface>(NewCommand()); });
    table.Register(CLASS_Recordset, u"ADODB.Recordset", [] { return IPtr<Rtl::IInterface>(NewRecordset()); });
    table.Register(CLASS_Parameter, u"ADODB.Parameter", [] { return IPtr<Rtl::IInterface>(NewParameter()); });
    table.Register(CLASS_Record, u"ADODB.Record", [] { return IPtr<Rtl::IInterface>(NewRecord()); });
}

}  // namespace Platform::Ado
