// The volume loop over Platform::Os's volume list, taken when the loop
// starts, and the service commands over Platform::Os's service calls.
#include "Quorl/ProcessItems/SystemObjectProcessItems.h"

#include <memory>

#include "Platform/Os/Services.h"
#include "Platform/Os/Shares.h"
#include "Rtl/Exceptions.h"
#include "Rtl/ScriptObjectOwnership.h"
#include "Rtl/StringList.h"

namespace Quorl::ProcessItems {

namespace Os = Platform::Os;
using Utils::TResultCache;

namespace {

// The loop owns its volume object: Free refuses it.
[[maybe_unused]] const bool VolumeIsTheLoops = Rtl::RegisterScriptFreeProc(TVolume::StaticClass(), nullptr);

// Raises the call's code, with the cause the call left, unless it is 0.
void Check(uint32_t Code)
{
    // Zero is the only code that returns; anything else leaves by exception, so the lines after a
    // Check can rely on the call having succeeded.
    if (Code) Rtl::RaiseOSErrorWithDetail(Code);
}

// Replaces a local's value in a fixed order: the old content is cleared, Set fills RecValue, and
// the status turns to sOk last, once the value is complete.
void Write(TResultCache& Cache, auto Set)
{
    Utils::ClearResultCache(Cache);
    Set(Cache.RecValue);
    Cache.RecValueStatus = Utils::sOk;
}
// A null Local means the script gave no variable for this result, so callers pass optional locals
// without a test of their own.
void WriteUInt32(PPResultCache Local, uint32_t Value)
{
    if (Local) Write(**Local, [&](Utils::TBoxedValue& v) { Utils::SetUInt32(v, Value); });
}
void WriteText(PPResultCache Local, const UnicodeString& Value)
{
    if (Local) Write(**Local, [&](Utils::TBoxedValue& v) { Utils::SetUnicodeString(v, Value); });
}

// An access mask: 0xF003F without a provider, else a 64-bit value in 0 to 4294967295.
uint32_t AccessMask(const Rtl::TObject& Item, const IPtr<IValueProvider>& Provider)
{
    if (!Provider) return 0xF003F;
    int64_t value = 0;
    Acquire(*Provider, value, Item, u"DesiredAccess");
    // The value is read as signed 64 bits so that both ends can be tested before the cast: -1
    // would otherwise become 4294967295, and 4294967296 would become 0.
    if (value < 0 || value > UINT32_MAX)
        RaiseErrorAcquiring(Item, u"DesiredAccess", CodeEval::OutOfRangeCause(value, 0, UINT32_MAX));
    return static_cast<uint32_t>(value);
}

uint64_t HandleValue(const Rtl::TObject& Item, const IPtr<IValueProvider>& Provider, std::u16string_view Name)
{
    uint64_t handle = 0;
    Acquire(*Provider, handle, Item, Name);
    return handle;
}

// Writes the handle into the block's local, runs the block, closes the handle.
void RunWithHandle(TConditionalBreakableBlockProcessItem& Block, TOwnedProcessItemList& Inner, PPResultCache Local,
                   Rtl::THandle Handle)
{
    // The guard stands before the write and the block, so the handle is closed even when either of
    // them raises.
    struct TClose {
        Rtl::THandle Handle;
        ~TClose() { Os::CloseServiceHandle(Handle); }
    } close{Handle};
    // Local must not be null here. It keeps the number after the block ends, when the handle
    // behind it is already closed.
    Write(**Local, [&](Utils::TBoxedValue& v) { Utils::SetUInt64(v, static_cast<uint64_t>(Handle)); });
    Inner.Execute();
}

}  // namespace

// The caller owns the returned list. Until release the unique_ptr holds it, so an exception while
// adding frees it.
Rtl::TStringList* TVolume::GetPathNames() const
{
    auto list = std::make_unique<Rtl::TStringList>();
    for (const UnicodeString& path : FVolume.PathNames) list->Add(path);
    return list.release();
}

bool TVolume::GetVolumeLabel(UnicodeString& Value) const
{
    // No value where neither the device nor udev's links could tell the label.
    uint32_t serial = 0;
    // LabelKnown is tested first; when it is false the volume is not queried and Value stays as
    // the caller passed it. A failed query also answers false instead of raising, unlike
    // GetVolumeSerial.
    return FVolume.LabelKnown && Os::GetVolumeInformation(FVolume, Value, serial) == 0;
}

uint32_t TVolume::GetVolumeSerial() const
{
    UnicodeString label;
    uint32_t serial = 0;
    if (const uint32_t code = Os::GetVolumeInformation(FVolume, label, serial)) Rtl::RaiseOSErrorWithDetail(code);
    return serial;
}

void TVolumeIterateProcessItem::InternalExecute()
{
    auto volume = std::make_unique<TVolume>();
    TResultCache& local = **FVolumeInfo;
    // Declared after volume and so destroyed before it: the local is unbound while the object
    // still exists, also when the block raises.
    struct TClear {
        TResultCache& Local;
        ~TClear() { Unbind(Local); }
    } clear{local};
    Utils::ClearResultCache(local);
    Utils::SetObject(local.RecValue, volume.get());
    local.RecValueStatus = Utils::sOk;
    for (Os::TVolumeInfo& info : Os::EnumerateVolumes()) {
        // The local is bound once, before the loop; each turn refills the same object, so a
        // reference kept from an earlier turn shows the current volume.
        volume->SetVolume(std::move(info));
        if (EndsLoop(FInnerProcessItems->Execute())) break;
    }
}

// ---- network shares ------------------------------------------------------------------------

namespace {

// The provider's string; empty when absent or unreadable.
UnicodeString TextOf(const IPtr<IValueProvider>& Provider)
{
    UnicodeString value;
    // A failed request does not raise here; whatever it left in value is dropped and the call
    // receives an empty text.
    if (Provider && Provider->GetValue(value) != Utils::sOk) value.clear();
    return value;
}

}  // namespace

// Despite its name this is a complete command: it cancels the connection to the resource.
void TBaseNetworkProcessItem::InternalExecute()
{
    Check(Os::CancelConnection(TextOf(FResourceLocationValueProvider)));
}

void TNetworkConnectProcessItem::InternalExecute()
{
    Check(Os::AddConnection(TextOf(FResourceLocationValueProvider), TextOf(FLocalMappingVP), TextOf(FUserNameVP),
                            TextOf(FPasswordVP)));
}

// ---- services ------------------------------------------------------------------------------

void TServiceManagerConnectBlockProcessItem::InternalExecute()
{
    const uint32_t access = AccessMask(*this, FDesiredAccessVP);
    UnicodeString machine;
    if (FMachineVP) Acquire(*FMachineVP, machine, *this, u"Machine");
    Rtl::THandle manager = 0;
    // Check raises before RunWithHandle is reached, so only a handle that was really opened gets
    // closed.
    Check(Os::OpenSCManager(machine, access, manager));
    RunWithHandle(*this, *FInnerProcessItems, FServiceManagerHandle, manager);
}

void TServiceConnectBlockProcessItem::InternalExecute()
{
    const uint32_t access = AccessMask(*this, FDesiredAccessVP);
    UnicodeString name;
    Acquire(*FServiceVP, name, *this, u"Service");
    // The manager handle is only borrowed from the script's value; this block closes just the
    // service handle it opens itself.
    const uint64_t manager = HandleValue(*this, FServiceManagerHandleVP, u"ServiceManager");
    Rtl::THandle service = 0;
    Check(Os::OpenService(static_cast<Rtl::THandle>(manager), name, access, service));
    RunWithHandle(*this, *FInnerProcessItems, FServiceHandle, service);
}

uint64_t TBaseServiceProcessItem::ServiceHandle() { return HandleValue(*this, FServiceHandleVP, u"Service"); }

void TServiceStartProcessItem::InternalExecute()
{
    const auto service = static_cast<Rtl::THandle>(ServiceHandle());
    const uint32_t code = Os::StartService(service);
    // A service that already runs counts as started, so repeating the command does no harm.
    if (code != Os::ERROR_SERVICE_ALREADY_RUNNING) Check(code);
    // Without a status local the second call is skipped. With one, the state is whatever the query
    // reports right after the start; nothing waits for the service to finish starting.
    if (!FStatus) return;
    uint32_t state = 0;
    Check(Os::QueryServiceStatus(service, state));
    WriteUInt32(FStatus, state);
}

void TServiceControlProcessItem::InternalExecute()
{
    uint32_t state = 0;
    const uint32_t code = Os::ControlService(static_cast<Rtl::THandle>(ServiceHandle()), FControl, state);
    // An inactive service is a success for whatever control was sent: the stopped state is
    // reported in place of an error, and the state variable is not used.
    if (code == Os::ERROR_SERVICE_NOT_ACTIVE) {
        if (FStatus) Write(**FStatus, [](Utils::TBoxedValue& v) { Utils::SetInt32(v, Os::SERVICE_STOPPED); });
        return;
    }
    Check(code);
    WriteUInt32(FStatus, state);
}

void TServiceQueryInfoProcessItem::InternalExecute()
{
    const auto service = static_cast<Rtl::THandle>(ServiceHandle());
    // Each query runs only when its local was given. A failing one raises and ends the command,
    // leaving the locals written before it filled.
    if (FStatusRC) {
        uint32_t state = 0;
        Check(Os::QueryServiceStatus(service, state));
        WriteUInt32(FStatusRC, state);
    }
    if (FConfigDescriptionRC) {
        UnicodeString description;
        Check(Os::QueryServiceDescription(service, description));
        WriteText(FConfigDescriptionRC, description);
    }
    if (FDisplayNameRC) {
        UnicodeString displayName;
        Check(Os::QueryServiceDisplayName(service, displayName));
        WriteText(FDisplayNameRC, displayName);
    }
}

void TServiceEnumDependentServicesProcessItem::InternalExecute()
{
    const uint64_t service = HandleValue(*this, FServiceHandleVP, u"Service");
    int64_t state = 0;
    Acquire(*FServiceStateVP, state, *this, u"ServiceState");
    if (state < 0 || state > UINT32_MAX)
        RaiseErrorAcquiring(*this, u"ServiceState", CodeEval::OutOfRangeCause(state, 0, UINT32_MAX));
    std::vector<Os::TServiceStatusEntry> services;
    // The list is complete before the block first runs, so services the block starts or stops do
    // not change which entries follow.
    Check(Os::EnumDependentServices(static_cast<Rtl::THandle>(service), static_cast<uint32_t>(state), services));
    for (const Os::TServiceStatusEntry& entry : services) {
        // The locals are overwritten each turn and keep the last entry's values after the loop;
        // with no dependent services they are not touched.
        WriteText(FServiceNameRC, entry.ServiceName);
        WriteText(FDisplayNameRC, entry.DisplayName);
        WriteUInt32(FServiceStatusRC, entry.CurrentState);
        if (EndsLoop(FInnerProcessItems->Execute())) break;
    }
}

}  // namespace Quorl::ProcessItems
