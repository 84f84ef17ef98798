// Start handlers of the system command family's network, volume and
// service elements (their rows are in the family's element table).
#include <array>

#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Quorl/Loaders/SysUtilsLoaders.h"
#include "Quorl/ProcessItems/SystemObjectProcessItems.h"

namespace Quorl::Loaders {

using namespace Xml;
using namespace Quorl::ProcessItems;
using L = TSysUtilsProcessItemXMLLoader;

namespace {

// Each handler turns the attributes of one element, known to it by position alone, into a process
// item that joins the commands being read. A[0] goes to AddProcessItem in every handler, and the
// positions after it must match the element's row in the table. Elements with a body first open a
// private scope for their own names and temporaries, then build and add their item, and last make
// its inner list the target, so that nested commands land there. The handlers leave these scopes
// open when they return.
PRegistrationBaseRecord TypeOf(void* Registration) { return static_cast<PRegistrationBaseRecord>(Registration); }

// Service.Control's words and the control codes they stand for.
constexpr std::array<UnicodeStringView, 4> ControlWords{u"Continue", u"Pause", u"Stop", u"Interrogate"};
// Runs parallel to ControlWords: the position of the matched word picks the code, so Stop at
// position 2 gives 1. A word added or moved in one array needs the same change in the other.
constexpr uint32_t ControlCodes[] = {3, 2, 1, 4};

}  // namespace

void L::NetworkConnectStart(TElementContext& Context, const TAttributes& A)
{
    auto resource = Value(Context, A[1], Utils::bxUnicodeString, true);
    auto user = Value(Context, A[2], Utils::bxUnicodeString, false);
    auto password = Value(Context, A[3], Utils::bxUnicodeString, false);
    auto local = Value(Context, A[4], Utils::bxUnicodeString, false);
    // The four values share one type, so a swapped pair would still compile; their order here has
    // to be that of the constructor.
    AddProcessItem(Context, A[0], new TNetworkConnectProcessItem(resource, user, password, local),
                   GetStackInfo(Context));
}

void L::NetworkDisconnectStart(TElementContext& Context, const TAttributes& A)
{
    auto resource = Value(Context, A[1], Utils::bxUnicodeString, true);
    AddProcessItem(Context, A[0], new TNetworkDisconnectProcessItem(resource), GetStackInfo(Context));
}

void L::VolumeIterateStart(TElementContext& Context, const TAttributes& A)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    // Opened before the volume variable is requested, because the scope brings the identifier and
    // temporary registers that are meant for this element's body.
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    const PPResultCache volume =
        GetTempVariableFromAttribute(Context, A[1], TypeOf(control.GetSTR()->GetTVolume(TVolume::StaticClass())), Required);
    auto* item = new TVolumeIterateProcessItem(control.GetProcessFlowControl(), volume);
    AddProcessItem(Context, A[0], item, GetStackInfo(Context));
    // Has to follow AddProcessItem: once the target is the item's inner list, the item itself
    // would be added to that list instead of the surrounding one.
    control.EnterProcessItemTargetScope(&item->InnerProcessItems());
}

// ---- services ------------------------------------------------------------------------------

void L::ServiceStartStart(TElementContext& Context, const TAttributes& A)
{
    auto handle = Value(Context, A[1], Utils::bxUInt64, true);
    // Status is asked for with Optional, so a script may start a service without taking a result.
    const PPResultCache status = GetLocalFromAttribute(Context, A[2], Optional);
    AddProcessItem(Context, A[0], new TServiceStartProcessItem(handle, status), GetStackInfo(Context));
}

void L::ServiceManagerConnectBlockStart(TElementContext& Context, const TAttributes& A)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    auto machine = Value(Context, A[1], Utils::bxUnicodeString, false);
    auto access = Value(Context, A[2], Utils::bxInt64, false);
    // The handle is the last attribute of the element but the first argument after the flow
    // control in the constructor. Its type is a THandle based on the native unsigned integer.
    const PPResultCache handle = GetTempVariableFromAttribute(
        Context, A[3], TypeOf(control.GetSTR()->GetTHandle(&IdentReg::TypeInfoNativeUInt)), Required);
    auto* item = new TServiceManagerConnectBlockProcessItem(control.GetProcessFlowControl(), handle, machine, access);
    AddProcessItem(Context, A[0], item, GetStackInfo(Context));
    control.EnterProcessItemTargetScope(&item->InnerProcessItems());
}

void L::ServiceConnectBlockStart(TElementContext& Context, const TAttributes& A)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    auto access = Value(Context, A[1], Utils::bxUInt32, false);
    // The manager handle is an ordinary value of the script. Nothing in this handler ties it to an
    // enclosing manager block.
    auto manager = Value(Context, A[2], Utils::bxUInt64, true);
    auto name = Value(Context, A[3], Utils::bxUnicodeString, true);
    const PPResultCache handle = GetTempVariableFromAttribute(
        Context, A[4], TypeOf(control.GetSTR()->GetTHandle(&IdentReg::TypeInfoNativeUInt)), Required);
    auto* item = new TServiceConnectBlockProcessItem(control.GetProcessFlowControl(), handle, manager, name, access);
    AddProcessItem(Context, A[0], item, GetStackInfo(Context));
    control.EnterProcessItemTargetScope(&item->InnerProcessItems());
}

// The handle is a value passed on to the item, but the control word is resolved while loading, so
// the item holds a plain number for it.
void L::ServiceControlStart(TElementContext& Context, const TAttributes& A)
{
    auto handle = Value(Context, A[1], Utils::bxUInt64, true);
    const PPResultCache status = GetLocalFromAttribute(Context, A[2], Optional);
    // A missing Control, or another word, is a load error.
    int32_t index = -1;
    Context.AttributeValue(A[3], index, ControlWords, Required);
    // Pause, for example, is matched at position 1 and yields ControlCodes[1], which is 2.
    AddProcessItem(Context, A[0], new TServiceControlProcessItem(handle, ControlCodes[index], status),
                   GetStackInfo(Context));
}

// The three results are independent and each is optional, so an element may ask for just the
// display name, for example.
void L::ServiceQueryInfoStart(TElementContext& Context, const TAttributes& A)
{
    auto handle = Value(Context, A[1], Utils::bxUInt64, true);
    const PPResultCache status = GetLocalFromAttribute(Context, A[2], Optional);
    const PPResultCache displayName = GetLocalFromAttribute(Context, A[3], Optional);
    const PPResultCache description = GetLocalFromAttribute(Context, A[4], Optional);
    AddProcessItem(Context, A[0], new TServiceQueryInfoProcessItem(handle, status, displayName, description),
                   GetStackInfo(Context));
}

void L::ServiceEnumDependentServicesStart(TElementContext& Context, const TAttributes& A)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    auto handle = Value(Context, A[1], Utils::bxUInt64, true);
    // One string type record serves both name variables.
    const auto text = TypeOf(control.GetSTR()->Get_string(&IdentReg::TypeInfoString));
    // A body may use Name, DisplayName and ServiceStatus without declaring them: these are the
    // variable names when the attributes are left out. Changing a default changes what existing
    // scripts can refer to.
    const PPResultCache name = GetTempVariableFromAttributeDefault(Context, A[2], text, u"Name");
    const PPResultCache displayName = GetTempVariableFromAttributeDefault(Context, A[3], text, u"DisplayName");
    auto state = Value(Context, A[4], Utils::bxUInt32, true);
    const PPResultCache status = GetTempVariableFromAttributeDefault(
        Context, A[5], TypeOf(control.GetSTR()->GetDWord(&IdentReg::TypeInfoCardinal)), u"ServiceStatus");
    // The constructor takes the state before the three variables, unlike the order of the
    // attributes, where it stands between the display name and the status.
    auto* item = new TServiceEnumDependentServicesProcessItem(control.GetProcessFlowControl(), handle, state, name,
                                                              displayName, status);
    AddProcessItem(Context, A[0], item, GetStackInfo(Context));
    control.EnterProcessItemTargetScope(&item->InnerProcessItems());
}

}  // namespace Quorl::Loaders
