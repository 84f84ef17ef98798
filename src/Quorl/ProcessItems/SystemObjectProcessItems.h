// The system command family's volume loop and service commands. TVolume
// offers the current volume to the loop's commands; it belongs to the loop,
// which frees it when it ends (a script cannot free it, and a copy kept past
// the loop reads as freed). The service blocks hold their handle while their
// commands run and close it in every case; their Handle locals keep the
// closed handle's number. A failing service call raises EOSError.
#pragma once
#include "Platform/Os/Volumes.h"
#include "Quorl/BaseProcessItems.h"

namespace Rtl {
class TStringList;
}

namespace Quorl::ProcessItems {

using namespace Quorl;
using Rtl::UnicodeString;
using Utils::PPResultCache;

class TVolume : public Rtl::TObject {
    RTL_CLASS(TVolume, Rtl::TObject)
public:
    void SetVolume(Platform::Os::TVolumeInfo Volume) { FVolume = std::move(Volume); }

    // A new list of the mount points, owned by the caller.
    Rtl::TStringList* GetPathNames() const;
    const UnicodeString& GetVolumeID() const noexcept { return FVolume.VolumeID; }
    // False when the volume information cannot be read (also where the
    // volume is no longer mounted at its folders).
    bool GetVolumeLabel(UnicodeString& Value) const;
    // Raises EOSError, naming the volume and its folder, when the volume
    // information cannot be read.
    uint32_t GetVolumeSerial() const;

private:
    Platform::Os::TVolumeInfo FVolume;
};

// Runs its list once per volume; the VolumeInfo local holds the loop's
// TVolume while it runs and no value afterwards.
class TVolumeIterateProcessItem : public TAbstractLoopProcessItem {
    RTL_CLASS(TVolumeIterateProcessItem, TAbstractLoopProcessItem)
public:
    TVolumeIterateProcessItem(IProcessFlowControl* ProcessFlowControl, PPResultCache VolumeInfo)
        : TAbstractLoopProcessItem(ProcessFlowControl), FVolumeInfo(VolumeInfo)
    {
    }

protected:
    void InternalExecute() override;

private:
    PPResultCache FVolumeInfo;
};

// ---- network shares ------------------------------------------------------------------------

// Network.Disconnect: cancels the connection of a resource or local name.
// The network commands report unreadable values only through the answer of
// the call (an unreadable value is empty).
class TBaseNetworkProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TBaseNetworkProcessItem, TBaseConditionalProcessItem)
public:
    explicit TBaseNetworkProcessItem(IPtr<IValueProvider> ResourceLocationVP)
        : FResourceLocationValueProvider(std::move(ResourceLocationVP))
    {
    }

protected:
    void InternalExecute() override;
    IPtr<IValueProvider> FResourceLocationValueProvider;
};
using TNetworkDisconnectProcessItem = TBaseNetworkProcessItem;

class TNetworkConnectProcessItem : public TBaseNetworkProcessItem {
    RTL_CLASS(TNetworkConnectProcessItem, TBaseNetworkProcessItem)
public:
    // UserName, Password and LocalMapping may be empty.
    TNetworkConnectProcessItem(IPtr<IValueProvider> ResourceLocationVP, IPtr<IValueProvider> UserNameVP,
                               IPtr<IValueProvider> PasswordVP, IPtr<IValueProvider> LocalMappingVP)
        : TBaseNetworkProcessItem(std::move(ResourceLocationVP)), FUserNameVP(std::move(UserNameVP)),
          FPasswordVP(std::move(PasswordVP)), FLocalMappingVP(std::move(LocalMappingVP))
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FUserNameVP, FPasswordVP, FLocalMappingVP;
};

// ---- services ------------------------------------------------------------------------------

class TServiceManagerConnectBlockProcessItem : public TConditionalBreakableBlockProcessItem {
    RTL_CLASS(TServiceManagerConnectBlockProcessItem, TConditionalBreakableBlockProcessItem)
public:
    // Machine and DesiredAccess may be empty.
    TServiceManagerConnectBlockProcessItem(IProcessFlowControl* ProcessFlowControl, PPResultCache ServiceManagerHandle,
                                           IPtr<IValueProvider> MachineVP, IPtr<IValueProvider> DesiredAccessVP)
        : TConditionalBreakableBlockProcessItem(ProcessFlowControl), FServiceManagerHandle(ServiceManagerHandle),
          FMachineVP(std::move(MachineVP)), FDesiredAccessVP(std::move(DesiredAccessVP))
    {
    }

protected:
    void InternalExecute() override;

private:
    PPResultCache FServiceManagerHandle;
    IPtr<IValueProvider> FMachineVP, FDesiredAccessVP;
};

class TServiceConnectBlockProcessItem : public TConditionalBreakableBlockProcessItem {
    RTL_CLASS(TServiceConnectBlockProcessItem, TConditionalBreakableBlockProcessItem)
public:
    // DesiredAccess may be empty.
    TServiceConnectBlockProcessItem(IProcessFlowControl* ProcessFlowControl, PPResultCache ServiceHandle,
                                    IPtr<IValueProvider> ServiceManagerHandleVP, IPtr<IValueProvider> ServiceVP,
                                    IPtr<IValueProvider> DesiredAccessVP)
        : TConditionalBreakableBlockProcessItem(ProcessFlowControl), FServiceHandle(ServiceHandle),
          FServiceManagerHandleVP(std::move(ServiceManagerHandleVP)), FServiceVP(std::move(ServiceVP)),
          FDesiredAccessVP(std::move(DesiredAccessVP))
    {
    }

protected:
    void InternalExecute() override;

private:
    PPResultCache FServiceHandle;
    IPtr<IValueProvider> FServiceManagerHandleVP, FServiceVP, FDesiredAccessVP;
};

class TBaseServiceProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TBaseServiceProcessItem, TBaseConditionalProcessItem)
public:
    explicit TBaseServiceProcessItem(IPtr<IValueProvider> ServiceHandleVP) : FServiceHandleVP(std::move(ServiceHandleVP)) {}

protected:
    // The handle, value name "Service".
    uint64_t ServiceHandle();
    IPtr<IValueProvider> FServiceHandleVP;
};

class TServiceStartProcessItem : public TBaseServiceProcessItem {
    RTL_CLASS(TServiceStartProcessItem, TBaseServiceProcessItem)
public:
    TServiceStartProcessItem(IPtr<IValueProvider> ServiceHandleVP, PPResultCache Status)
        : TBaseServiceProcessItem(std::move(ServiceHandleVP)), FStatus(Status)
    {
    }

protected:
    void InternalExecute() override;

private:
    PPResultCache FStatus;
};

class TServiceControlProcessItem : public TBaseServiceProcessItem {
    RTL_CLASS(TServiceControlProcessItem, TBaseServiceProcessItem)
public:
    TServiceControlProcessItem(IPtr<IValueProvider> ServiceHandleVP, uint32_t Control, PPResultCache Status)
        : TBaseServiceProcessItem(std::move(ServiceHandleVP)), FControl(Control), FStatus(Status)
    {
    }

protected:
    void InternalExecute() override;

private:
    uint32_t FControl;
    PPResultCache FStatus;
};

class TServiceQueryInfoProcessItem : public TBaseServiceProcessItem {
    RTL_CLASS(TServiceQueryInfoProcessItem, TBaseServiceProcessItem)
public:
    TServiceQueryInfoProcessItem(IPtr<IValueProvider> ServiceHandleVP, PPResultCache StatusRC,
                                 PPResultCache DisplayNameRC, PPResultCache ConfigDescriptionRC)
        : TBaseServiceProcessItem(std::move(ServiceHandleVP)), FStatusRC(StatusRC), FDisplayNameRC(DisplayNameRC),
          FConfigDescriptionRC(ConfigDescriptionRC)
    {
    }

protected:
    void InternalExecute() override;

private:
    PPResultCache FStatusRC, FDisplayNameRC, FConfigDescriptionRC;
};

class TServiceEnumDependentServicesProcessItem : public TAbstractLoopProcessItem {
    RTL_CLASS(TServiceEnumDependentServicesProcessItem, TAbstractLoopProcessItem)
public:
    TServiceEnumDependentServicesProcessItem(IProcessFlowControl* ProcessFlowControl, IPtr<IValueProvider> ServiceHandleVP,
                                             IPtr<IValueProvider> ServiceStateVP, PPResultCache ServiceNameRC,
                                             PPResultCache DisplayNameRC, PPResultCache ServiceStatusRC)
        : TAbstractLoopProcessItem(ProcessFlowControl), FServiceHandleVP(std::move(ServiceHandleVP)),
          FServiceStateVP(std::move(ServiceStateVP)), FServiceNameRC(ServiceNameRC), FDisplayNameRC(DisplayNameRC),
          FServiceStatusRC(ServiceStatusRC)
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FServiceHandleVP, FServiceStateVP;
    PPResultCache FServiceNameRC, FDisplayNameRC, FServiceStatusRC;
};

}  // namespace Quorl::ProcessItems
