// Run-time work of the database connection and command commands.
#include "Quorl/ProcessItems/AdoProcessItems.h"

#include "Com/TypeLibs/Ado.h"
#include "Quorl/ProcessItems/ValueRequests.h"

namespace Quorl::ProcessItems {

using namespace Com::TypeLibs;
using Com::OleVariant;
using Rtl::UnicodeString;

void TConnectionOpenBlockProcessItem::InternalExecute()
{
    UnicodeString connectionString;
    if (FConnectionStringVP && FConnectionStringVP->GetValue(connectionString) != Utils::sOk)
        Rtl::Raise<EXmlProcessItem>(UnicodeString(SConnectionStringError));
    IPtr<_Connection> connection = CoConnection::Create();
    StoreInterface(FConnectionVR, IPtr<Rtl::IInterface>(connection));
    // The local is cleared on every way out; the connection object lives on
    // in this frame until Close has run.
    const auto clear = [this] { Unbind(**FConnectionVR); };
    try {
        connection->Open(connectionString, u"", u"", 0);
    } catch (...) {
        clear();
        throw;
    }
    try {
        FInnerProcessItems->Execute();
    } catch (...) {
        try {
            connection->Close();
        } catch (...) {
            // The children's exception is the one that counts.
        }
        clear();
        throw;
    }
    try {
        connection->Close();
    } catch (...) {
        clear();
        throw;
    }
    clear();
}

void CreateCommandInto(const TCommandValueProviders& Values, PPResultCache Local, const Rtl::TObject& Item)
{
    IPtr<_Command> command = CoCommand::Create();
    command->Set_CommandText(AskValue<UnicodeString>(*Values.CommandText, Item, u"CommandText"));
    const uint64_t type = AskValue<uint64_t>(*Values.CommandType, Item, u"CommandType");
    if (type > UINT32_MAX) RaiseErrorAcquiring(Item, u"CommandType");
    command->Set_CommandType(static_cast<int32_t>(static_cast<uint32_t>(type)));
    if (Values.CommandTimeout) command->Set_CommandTimeout(AskValue<int32_t>(*Values.CommandTimeout, Item, u"CommandTimeout"));
    if (Values.Connection)
        command->_Set_ActiveConnection(AskInterface<_Connection>(*Values.Connection, Item, u"Connection").get());
    if (Values.Name) command->Set_Name(AskValue<UnicodeString>(*Values.Name, Item, u"Name"));
    StoreInterface(Local, IPtr<Rtl::IInterface>(command));
}

void TExecuteCommandProcessItem::InternalExecute()
{
    IPtr<_Command> command = AskInterface<_Command>(*FCommandVP, *this, u"Command");
    OleVariant recordsAffected;
    command->Execute(recordsAffected, OleVariant::EmptyParam(), adExecuteNoRecords);
}

}  // namespace Quorl::ProcessItems
