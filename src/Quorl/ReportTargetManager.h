// The report targets of one loaded program: named targets (one report page
// and report file each) and aliases, resolved case-insensitively to the
// target index the reporter takes, and the reporter handed to report
// commands: the live reporter, or, when the program asked for it before any
// command took the live one, a write-through cache that keeps every line so
// that a script can iterate over what a target received.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "Rtl/Sets.h"
#include "Utils/HashUtils.h"
#include "Utils/Reporter.h"

namespace Quorl {

using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

struct TTargetInfo {
    UnicodeString RecIdentifier;
    UnicodeString RecDescription;
};
using TTargetInfoArray = std::vector<TTargetInfo>;

// What a caller will do with the reporter it asks for.
enum class TReportService : uint8_t { rsInitFinit, rsReport, rsIterator };
using enum TReportService;
using TReportServices = Rtl::TSet<TReportService, 8>;

// Interfaces without identifiers: reached through the manager's own type.
struct IReportTargetRegister : Rtl::IInterface {
    virtual int32_t GetTargetIndex(UnicodeStringView Identifier) = 0;
    virtual Rtl::IPtr<Utils::IMultiTargetReporter> GetReporter(TReportServices RequestedServices) = 0;

protected:
    ~IReportTargetRegister() = default;
};

struct IReportTargetManager : IReportTargetRegister {
    virtual void RegisterTarget(UnicodeStringView Identifier, UnicodeStringView Description) = 0;
    virtual void RegisterAlias(UnicodeStringView AliasIdentifier, UnicodeStringView TargetIdentifier) = 0;
    virtual void CreateCachedReporter() = 0;

protected:
    ~IReportTargetManager() = default;
};

struct IReportTargets : Rtl::IInterface {
    virtual UnicodeString GetTargetIdentifier(int32_t Index) = 0;
    virtual UnicodeString GetTargetDescription(int32_t Index) = 0;
    virtual int32_t GetCount() = 0;

protected:
    ~IReportTargets() = default;
};

class TReportTargetManager : public Rtl::TInterfacedObject, public IReportTargetManager, public IReportTargets {
    RTL_CLASS(TReportTargetManager, Rtl::TInterfacedObject)
    RTL_INTERFACE_PARTS(Rtl::TInterfacedObject)
public:
    enum class TReportCacheState : uint8_t { rstNone, rstUseNormal, rstUseCached };
    using enum TReportCacheState;

    // Identifiers and aliases: name -> target index, names compared with ASCII case folded.
    class TTargetIdentifierToIndexRegister;

    explicit TReportTargetManager(Rtl::IPtr<Utils::IMultiTargetReporter> Reporter);
    ~TReportTargetManager() override;

    // ETargetManager "Report target %s already exists" for a name in use
    // (as target or alias).
    void RegisterTarget(UnicodeStringView Identifier, UnicodeStringView Description) override;
    void RegisterAlias(UnicodeStringView AliasIdentifier, UnicodeStringView TargetIdentifier) override;
    // ETargetManager "Report target %s not found" for an unknown name.
    int32_t GetTargetIndex(UnicodeStringView Identifier) override;
    // A program without targets gets one: no identifier, described "Standard".
    void CheckDefaultTarget();

    // The write-through cache over the live reporter; only before the live
    // reporter was handed out, and once.
    void CreateCachedReporter() override;
    bool IsCached() const noexcept { return FReportCacheState == rstUseCached; }
    TReportCacheState ReportCacheState() const noexcept { return FReportCacheState; }
    // The first request fixes the live reporter (unless cached); iteration
    // over the live reporter is refused from the second request on.
    Rtl::IPtr<Utils::IMultiTargetReporter> GetReporter(TReportServices RequestedServices) override;

    UnicodeString GetTargetIdentifier(int32_t Index) override;
    UnicodeString GetTargetDescription(int32_t Index) override;
    int32_t GetCount() override { return static_cast<int32_t>(FTargetInfoArray.size()); }

private:
    const TTargetInfo& TargetInfo(int32_t Index) const;

    TTargetInfoArray FTargetInfoArray;
    std::unique_ptr<TTargetIdentifierToIndexRegister> FTargetIdentifierToIndexRegister;
    Rtl::IPtr<Utils::IMultiTargetReporter> FReporter;
    std::unique_ptr<Utils::TWriteTroughMultiTargetReporterCache> FReporterCache;
    TReportCacheState FReportCacheState = rstNone;
};

}  // namespace Quorl
