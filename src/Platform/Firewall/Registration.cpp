// The policy and rule classes in the factory table. Part of the program, not
// of the module: registering loads nothing; creating the first object does.
#include <mutex>

#include "Com/ComFactory.h"
#include "Platform/Firewall/Firewall.h"

namespace Platform::Firewall {

using namespace Com::TypeLibs;
using Rtl::IPtr;

void RegisterFirewallClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        auto& table = Com::TComFactoryTable::Instance();
        table.Register(CLASS_NetFwPolicy2, u"HNetCfg.FwPolicy2", [] { return IPtr<Rtl::IInterface>(NewPolicy()); });
        table.Register(CLASS_NetFwRule, u"HNetCfg.FWRule", [] { return IPtr<Rtl::IInterface>(NewRule()); });
    });
}

}  // namespace Platform::Firewall
