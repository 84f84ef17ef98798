// Firewall rules in a store of our own: the SQLite database
// "tessaloom/firewall.db" in the user's configuration folder (XDG_CONFIG_HOME,
// else ".config" in the home folder, never a shared folder in its place).
// The host's packet filter is never touched. The policy and rule objects
// ("HNetCfg.FwPolicy2", "HNetCfg.FWRule") implement the interfaces of Com/TypeLibs/NetFw.h; a rule
// that belongs to the store saves each write at once, and every write is
// checked first (E_INVALIDARG changes nothing): ports only with TCP or UDP,
// direction 1 or 2, action 0 or 1, interfaces Empty or an array of strings,
// and a name at Add. Rule names compare with ASCII case folding; the first
// rule added answers for a name that several share.
#pragma once
#include "Com/TypeLibs/NetFw.h"

namespace Platform::Firewall {

// The store's file for the environment as it is now; empty when the user
// has no configuration folder.
Rtl::UnicodeString StoreFile();

// A new rule with our defaults, in no store yet.
Rtl::IPtr<Com::TypeLibs::INetFwRule3> NewRule();
// The policy over the store of StoreFile() at the time of the call.
Rtl::IPtr<Com::TypeLibs::INetFwPolicy2> NewPolicy();

// Puts the policy and rule classes into the factory table (once).
void RegisterFirewallClasses();

}  // namespace Platform::Firewall
