// Target list, name index and the reporter states of the report target manager.
#include "Quorl/ReportTargetManager.h"

#include "Quorl/Exceptions.h"
#include "Quorl/ReportTargetManagerCnst.h"
#include "Rtl/Strings.h"
#include "Utils/VarRecUtils.h"

namespace Quorl {

using Utils::TUnicodeStrRec;

namespace {

// Keeps report targets in a list and finds them through a case-insensitive hash from name to list
// index, and hands out the reporter. A target adds a list entry and a name, while an alias adds
// only a name with an existing index, so several names can lead to one entry. The reporter side is
// a small state machine: the first GetReporter call settles on the plain reporter, unless
// CreateCachedReporter ran before it and settled on the cache. Neither choice is undone here.
struct TTargetIdentifierRecord {
    TUnicodeStrRec* RecIdentifier;   // one reference
    int32_t RecTargetIndex;
};

Utils::TAbstractHashIndexParamsRecord TargetIndexParams()
{
    Utils::TAbstractHashIndexParamsRecord p;
    p.RecDataRecordSize = sizeof(TTargetIdentifierRecord);
    return p;
}

// Parameter must point to a UnicodeStringView, as the address of Identifier passed to Find does;
// the cast cannot check it.
UnicodeStringView KeyOf(const void* Parameter) { return *static_cast<const UnicodeStringView*>(Parameter); }

}  // namespace

class TReportTargetManager::TTargetIdentifierToIndexRegister : public Utils::TAbstractHashIndex {
    RTL_CLASS(TTargetIdentifierToIndexRegister, Utils::TAbstractHashIndex)
public:
    TTargetIdentifierToIndexRegister() : TAbstractHashIndex(TargetIndexParams()) {}
    // Clear has to run here: once this destructor is done, virtual calls no longer reach
    // FinalizeDataRecord of this class, and the name references would not be released.
    ~TTargetIdentifierToIndexRegister() override { Clear(); }

    bool Exists(UnicodeStringView Identifier)
    {
        void* data = nullptr;
        return Find(&Identifier, data, false);
    }
    // False when the name is not entered.
    bool TargetIndex(UnicodeStringView Identifier, int32_t& Index)
    {
        void* data = nullptr;
        if (!Find(&Identifier, data, false)) return false;
        Index = static_cast<TTargetIdentifierRecord*>(data)->RecTargetIndex;
        return true;
    }
    // The caller has checked that the name is new.
    void Add(UnicodeStringView Identifier, int32_t Index)
    {
        void* data = nullptr;
        // With true, Find enters a missing name, and InitializeData stores its text; the index is
        // filled in afterwards.
        Find(&Identifier, data, true);
        static_cast<TTargetIdentifierRecord*>(data)->RecTargetIndex = Index;
    }

protected:
    // Equality ignores case, so both hash methods below must ignore it too; otherwise "Main" and
    // "MAIN" could land in different places and count as two names.
    bool Compare(const void* Parameter, const void* DataRecord, uint32_t) override
    {
        return Rtl::SameText(TUnicodeStrRec::Get(static_cast<const TTargetIdentifierRecord*>(DataRecord)->RecIdentifier),
                             KeyOf(Parameter));
    }
    uint32_t DetermineHashValue(const void* DataRecord) override
    {
        return Utils::CaseInsensitiveStringHash(
            TUnicodeStrRec::Get(static_cast<const TTargetIdentifierRecord*>(DataRecord)->RecIdentifier));
    }
    uint32_t DetermineKeyHashValue(const void* Parameter) override
    {
        return Utils::CaseInsensitiveStringHash(KeyOf(Parameter));
    }
    // Gives back the one reference taken in InitializeData.
    void FinalizeDataRecord(void* DataRecord) override
    {
        auto* r = static_cast<TTargetIdentifierRecord*>(DataRecord);
        TUnicodeStrRec::Release(r->RecIdentifier);
        r->RecIdentifier = nullptr;
    }
    void InitializeData(void* DataRecord, const void* Parameter, uint32_t HashValue) override
    {
        // The base set-up goes first, so that it cannot overwrite the identifier stored next.
        TAbstractHashIndex::InitializeData(DataRecord, Parameter, HashValue);
        static_cast<TTargetIdentifierRecord*>(DataRecord)->RecIdentifier = TUnicodeStrRec::Create(KeyOf(Parameter));
    }
};

TReportTargetManager::TReportTargetManager(Rtl::IPtr<Utils::IMultiTargetReporter> Reporter)
    : FTargetIdentifierToIndexRegister(std::make_unique<TTargetIdentifierToIndexRegister>()), FReporter(std::move(Reporter))
{
}

// Defined here because the register class is complete only in this source, and std::unique_ptr
// needs the complete type to delete it.
TReportTargetManager::~TReportTargetManager() = default;

void TReportTargetManager::RegisterTarget(UnicodeStringView Identifier, UnicodeStringView Description)
{
    // Checked before the list grows, so a refused name leaves both list and index as they were.
    // The name of an alias counts as taken as well.
    if (FTargetIdentifierToIndexRegister->Exists(Identifier))
        Rtl::Raise<ETargetManager>(Rtl::Format(SReportTargetAlreadyExists, {UnicodeString(Identifier)}));
    FTargetInfoArray.push_back({UnicodeString(Identifier), UnicodeString(Description)});
    // The new entry is the last one: the third target makes the size 3 and gets index 2.
    FTargetIdentifierToIndexRegister->Add(Identifier, static_cast<int32_t>(FTargetInfoArray.size() - 1));
}

// The target may itself be named by an alias, since only its index is copied: an alias of a name
// with index 2 also gets 2. An unknown target is reported before a name already in use.
void TReportTargetManager::RegisterAlias(UnicodeStringView AliasIdentifier, UnicodeStringView TargetIdentifier)
{
    int32_t index = 0;
    if (!FTargetIdentifierToIndexRegister->TargetIndex(TargetIdentifier, index))
        Rtl::Raise<ETargetManager>(Rtl::Format(SReportTargetForAliasNotFound,
                                               {UnicodeString(TargetIdentifier), UnicodeString(AliasIdentifier)}));
    if (FTargetIdentifierToIndexRegister->Exists(AliasIdentifier))
        Rtl::Raise<ETargetManager>(Rtl::Format(SReportTargetAlreadyExists, {UnicodeString(AliasIdentifier)}));
    FTargetIdentifierToIndexRegister->Add(AliasIdentifier, index);
}

int32_t TReportTargetManager::GetTargetIndex(UnicodeStringView Identifier)
{
    int32_t index = 0;
    if (!FTargetIdentifierToIndexRegister->TargetIndex(Identifier, index))
        Rtl::Raise<ETargetManager>(Rtl::Format(SReportTargetNotFound, {UnicodeString(Identifier)}));
    return index;
}

void TReportTargetManager::CheckDefaultTarget()
{
    // Acts only on an empty list, so a second call adds nothing. The entry goes into the list
    // alone and not into the name index: it is reached by index 0, not through GetTargetIndex.
    if (FTargetInfoArray.empty()) FTargetInfoArray.push_back({UnicodeString(), UnicodeString(SStandardReportTarget)});
}

void TReportTargetManager::CreateCachedReporter()
{
    switch (FReportCacheState) {
    case rstNone: {
        auto cache = std::make_unique<Utils::TWriteTroughMultiTargetReporterCache>();
        // The cache is given the real reporter before the state changes, so GetReporter never
        // hands out a cache without one.
        cache->SetMultiTargetReporter(FReporter);
        FReporterCache = std::move(cache);
        FReportCacheState = rstUseCached;
        return;
    }
    case rstUseNormal: Rtl::Raise<EQuorlLoaderEngine>(SReportCacheReporterInUse);
    case rstUseCached: Rtl::Raise<EQuorlLoaderEngine>(SReportCacheAlreadyCreated);
    }
}

Rtl::IPtr<Utils::IMultiTargetReporter> TReportTargetManager::GetReporter(TReportServices RequestedServices)
{
    switch (FReportCacheState) {
    case rstNone:
        FReportCacheState = rstUseNormal;
        return FReporter;
    case rstUseNormal:
        // Only the cache can iterate, and the plain reporter is already in use by now.
        if (RequestedServices.Contains(rsIterator)) Rtl::Raise<EQuorlLoaderEngine>(SReportIterationOnlyCached);
        return FReporter;
    case rstUseCached: break;
    }
    return Rtl::IPtr<Utils::IMultiTargetReporter>(FReporterCache.get());
}

// Valid indexes run from 0 to size - 1, so an empty list refuses each one. The reference points
// into the vector and may dangle after the next registration; the two getters below return copies.
const TTargetInfo& TReportTargetManager::TargetInfo(int32_t Index) const
{
    if (Index < 0 || static_cast<size_t>(Index) >= FTargetInfoArray.size())
        Rtl::Raise<Rtl::ERangeError>(Rtl::SRangeError);
    return FTargetInfoArray[static_cast<size_t>(Index)];
}

UnicodeString TReportTargetManager::GetTargetIdentifier(int32_t Index) { return TargetInfo(Index).RecIdentifier; }
UnicodeString TReportTargetManager::GetTargetDescription(int32_t Index) { return TargetInfo(Index).RecDescription; }

}  // namespace Quorl
