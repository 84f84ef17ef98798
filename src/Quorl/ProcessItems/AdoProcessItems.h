// The database connection and command commands at run time. A connection
// block opens a connection for its children and always closes it and
// clears its local afterwards, without letting a failing Close replace the
// exception of the children. Commands are created and configured from the
// values of their attributes, each failure named after its value; the
// connection and command values a script hands in are asked for the
// interface the step needs. Database failures raise EOleException.
#pragma once
#include <memory>

#include "Quorl/BaseProcessItems.h"

namespace Quorl::ProcessItems {

using namespace Quorl;
using Utils::PPResultCache;

inline constexpr std::u16string_view SConnectionStringError = u"Connection string error";

// Connection.OpenBlock: no condition of its own; Break and Exit pass to the
// enclosing list through the inner list.
class TConnectionOpenBlockProcessItem : public TBaseProcessItem {
    RTL_CLASS(TConnectionOpenBlockProcessItem, TBaseProcessItem)
public:
    TConnectionOpenBlockProcessItem(IPtr<IValueProvider> ConnectionStringVP, PPResultCache ConnectionVR,
                                    IProcessFlowControl* ProcessFlowControl)
        : FConnectionStringVP(std::move(ConnectionStringVP)),
          FInnerProcessItems(std::make_unique<TOwnedProcessItemList>(ProcessFlowControl)),
          FConnectionVR(ConnectionVR)
    {
    }
    TOwnedProcessItemList& InnerProcessItems() noexcept { return *FInnerProcessItems; }
    PPResultCache ConnectionVR() const noexcept { return FConnectionVR; }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FConnectionStringVP;
    TOwnedProcessItemListPtr FInnerProcessItems;
    PPResultCache FConnectionVR;
};

// What Command.Create and Command.CreateBlock are given; the last three may be empty.
struct TCommandValueProviders {
    IPtr<IValueProvider> CommandText, CommandType, CommandTimeout, Connection, Name;
};

// Creates and configures a command from Values and stores it in Local;
// Item names a failed value.
void CreateCommandInto(const TCommandValueProviders& Values, PPResultCache Local, const Rtl::TObject& Item);

class TCommandCreateProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TCommandCreateProcessItem, TBaseConditionalProcessItem)
public:
    TCommandCreateProcessItem(PPResultCache CommandVR, TCommandValueProviders Values)
        : FCommandVR(CommandVR), FValues(std::move(Values))
    {
    }

protected:
    void InternalExecute() override { CreateCommandInto(FValues, FCommandVR, *this); }

private:
    PPResultCache FCommandVR;
    TCommandValueProviders FValues;
};

// Command.CreateBlock: the local keeps the command after the block.
class TCommandCreateBlockProcessItem : public TConditionalBreakableBlockProcessItem {
    RTL_CLASS(TCommandCreateBlockProcessItem, TConditionalBreakableBlockProcessItem)
public:
    TCommandCreateBlockProcessItem(PPResultCache CommandVR, TCommandValueProviders Values,
                                   IProcessFlowControl* ProcessFlowControl)
        : TConditionalBreakableBlockProcessItem(ProcessFlowControl), FCommandVR(CommandVR), FValues(std::move(Values))
    {
    }
    PPResultCache CommandVR() const noexcept { return FCommandVR; }

protected:
    void InternalExecute() override
    {
        CreateCommandInto(FValues, FCommandVR, *this);
        TConditionalBreakableBlockProcessItem::InternalExecute();
    }

private:
    PPResultCache FCommandVR;
    TCommandValueProviders FValues;
};

// Command.Execute: runs the command without records.
class TExecuteCommandProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TExecuteCommandProcessItem, TBaseConditionalProcessItem)
public:
    explicit TExecuteCommandProcessItem(IPtr<IValueProvider> CommandVP) : FCommandVP(std::move(CommandVP)) {}

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FCommandVP;
};

}  // namespace Quorl::ProcessItems
