// The identifier register: table, lookups, dotted names, Self, registration
// operations, name resolution for parser and evaluator, constants,
// enumerations, variables, case selectors, and the host-type cache over it.
#include "IdentReg/IdentifierRegister.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <type_traits>

#include "CodeEval/CodeEvaluator.h"
#include "CodeEval/CodeParser.h"
#include "CodeEval/ConstValueProviders.h"
#include "CodeEval/Exceptions.h"
#include "CodeEval/FunctionBases.h"
#include "CodeEval/ValueProviderClasses.h"
#include "IdentReg/DataClass.h"
#include "IdentReg/Exceptions.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"
#include "Utils/AttributeObserver.h"
#include "Utils/HashUtils.h"

namespace IdentReg {

using namespace Utils;
using namespace CodeEval;
using Rtl::Format;
using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

namespace {

constexpr int AllocaterSlotCount = 23;

// kind -> allocater slot (0: none; 22: overloads, which come from the
// procedure-record allocater).
constexpr uint8_t KindSlot[IdentifierRegKindCount] = {
    0,                  // crtNone
    1,                  // crtBooleanConst
    2, 2, 2, 2,         // crtUInt32Const .. crtInt64Const
    4,                  // crtExtended
    3, 3,               // crtAnsiChar, crtWideChar
    5,                  // crtAnsiString
    6,                  // crtUnicodeString
    7,                  // crtObject
    8,                  // crtInterface
    9,                  // crtGUIDConst
    10,                 // crtBoxedValue
    11,                 // ctqClass
    12,                 // ctqInterface
    13,                 // ctqDataClassType
    14, 14, 14,         // qQualifier, qUnit, qEnumeration
    15,                 // dcVirtualMethodSlot
    16,                 // dcFieldManagement
    17, 17,             // lcLocal, lcLocalReadOnly
    18, 18,             // conProcedureContainer, conMethodContainer
    22, 22,             // fcProcedure, fcMethod
    19,                 // fcProperty
    20,                 // tSimpleType
    21,                 // qPointerType
};

constexpr uint32_t PageSize = 16384;
constexpr uint32_t MinHashSlots = 768;

inline uint32_t QualifierIdentity(PRegistrationBaseRecord Qualifier) noexcept
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Qualifier));
}

inline UnicodeString KindPhrase(TIdentifierRegKind Kind) { return IdentifierRegKindDescription(Kind); }

// The parent a lookup continues with: classes, interfaces and data classes.
inline PRegistrationBaseRecord ParentOf(PRegistrationBaseRecord Qualifier) noexcept
{
    if (!Qualifier) return nullptr;
    switch (Qualifier->RecRegistrationType) {
    case ctqClass: return Base(As<TClassRecord>(Qualifier)->RecParent);
    case ctqInterface: return Base(As<TInterfaceQualifierRecord>(Qualifier)->RecParent);
    case ctqDataClassType: return Base(As<TDataClassTypeRecord>(Qualifier)->RecParent);
    default: return nullptr;
    }
}

inline bool IsComplexType(TIdentifierRegKind Kind) noexcept
{
    return Kind == ctqClass || Kind == ctqInterface || Kind == ctqDataClassType;
}

constexpr bool IsFunctionType(TProcedureType t) noexcept
{
    return t == ptFunction || t == ptObjectFunction || t == ptVirtualObjectFunction || t == ptInterfaceFunction ||
           t == ptClassFunction;
}

constexpr bool IsMethodType(TProcedureType t) noexcept
{
    return t == ptObjectProcedure || t == ptObjectFunction || t == ptInterfaceProcedure || t == ptInterfaceFunction ||
           t == ptClassProcedure || t == ptClassFunction || t == ptConstructor;
}

constexpr bool IsDualMethodType(TProcedureType t) noexcept
{
    return t == ptObjectProcedure || t == ptVirtualObjectProcedure || t == ptObjectFunction ||
           t == ptVirtualObjectFunction || t == ptClassProcedure || t == ptClassFunction || t == ptConstructor;
}

[[noreturn]] void RaiseDuplicate(PRegistrationBaseRecord Qualifier, UnicodeStringView Identifier,
                                 std::u16string_view NewPhrase, TIdentifierRegKind Existing)
{
    Rtl::Raise<EDuplicateIdentifier>(Format(
        SDuplicateIdentifier, {TIdentifierRegister::EncodeQualifiedIdentifier(Qualifier, Identifier), NewPhrase, KindPhrase(Existing)}));
}

// The text writes its third placeholder "%:1s", meaning the second argument
// again; Format reads an index before the colon.
const UnicodeString& IdentifierNotUniqueFormat()
{
    static const UnicodeString text = [] {
        UnicodeString s(SIdentifierNotUnique);
        s.replace(s.find(u"%:1s"), 4, u"%1:s");
        return s;
    }();
    return text;
}

[[noreturn]] void RaiseNotUnique(PRegistrationBaseRecord Qualifier, UnicodeStringView Identifier, std::u16string_view Phrase)
{
    Rtl::Raise<EIdentifierNotUnique>(
        Format(IdentifierNotUniqueFormat(), {TIdentifierRegister::EncodeQualifiedIdentifier(Qualifier, Identifier), Phrase}));
}

// ---- dotted names -------------------------------------------------------------------

enum class TDottedName : uint8_t { dnOk, dnInvalid, dnFormat };

// Frees a parse result on every way out.
struct TParsedExpressionGuard {
    TCodeParser* Parser;
    PParsedExpression Expression;
    ~TParsedExpressionGuard() { Parser->FreeParsedExpression(Expression); }
};

inline UnicodeStringView PartName(PCodeElement Element) noexcept
{
    return TUnicodeStrRec::Get(Element->RecIdentifier ? Element->RecIdentifier->RecIdentifier : nullptr);
}

// Parses a dotted name and hands each part to Visit(name, isLast) in source
// order until Visit answers false. Every part is checked to be a plain
// identifier before the first is visited.
template <class F>
TDottedName ForEachDottedPart(TCodeParser* Parser, const UnicodeString& Text, F&& Visit)
{
    TParsedExpressionGuard guard{Parser, nullptr};
    try {
        guard.Expression = Parser->ParseCode(Text, grQualifiedIdentifier, TParseOptions{poDisallowSurroundingWhiteSpace}, nullptr);
    } catch (const Rtl::ERaise&) {
        return TDottedName::dnInvalid;
    }
    if (!guard.Expression || guard.Expression->RecParseResult != prSuccess || !guard.Expression->RecCodeElement)
        return TDottedName::dnInvalid;
    PCodeElement root = guard.Expression->RecCodeElement;
    if (root->RecType == etIdentifier) {
        Visit(PartName(root), true);
        return TDottedName::dnOk;
    }
    if (root->RecType != etQualifiedIdentifier || !root->RecChildLinks) return TDottedName::dnFormat;
    for (PConsolidatedRecordLinkRecord l = root->RecChildLinks; l; l = l->RecNext)
        if (!l->RecItem || l->RecItem->RecType != etIdentifier) return TDottedName::dnFormat;
    for (PConsolidatedRecordLinkRecord l = root->RecChildLinks; l; l = l->RecNext)
        if (!Visit(PartName(l->RecItem), l->RecNext == nullptr)) break;
    return TDottedName::dnOk;
}

void RaiseDottedName(TDottedName Status, const UnicodeString& Text)
{
    if (Status == TDottedName::dnInvalid) Rtl::Raise<EIdentifierRegister>(Format(SInvalidQualifiedIdentifier, {Text}));
    if (Status == TDottedName::dnFormat) Rtl::Raise<EIdentifierRegister>(Format(SUnexpectedQualifiedIdentifierFormat, {Text}));
}

}  // namespace

// ---- shared state of a root ---------------------------------------------------------

struct TIdentifierRegister::TAllocaters {
    std::unique_ptr<TProcedureRecordAllocater> Procedures;
    std::unique_ptr<TRegistrationLinkRecordAllocater> Links;
    std::array<std::unique_ptr<TRegistrationRecordAllocater>, AllocaterSlotCount> Kinds;
    std::unique_ptr<TCodeParser> Parser;
    TCodeParsingOptions ParsingOptions;
    std::once_flag ParserMade;
    // Held by every change of the records and tables of the root and the
    // registers nested under it, and while names put off are registered.
    // Lookups take no lock: a link is published into its hash slot complete
    // (release), a table is never regrown while names put off are registered
    // (they go into the table as it is), and a lookup that may need
    // names being registered waits for the lock: one under a qualifier whose
    // names are under way, one of no qualifier that missed while names of no
    // qualifier are put off or under way.
    std::recursive_mutex Lock;
    enum class TDeferredState : uint8_t { dsPending, dsRunning, dsDone, dsFailed };
    struct TDeferred {
        TIdentifierRegister* Register;
        PRegistrationBaseRecord Qualifier;   // nil: names of no qualifier, found by their Hashes
        TDeferredNames Names;
        std::vector<uint32_t> Hashes;        // sorted
        TDeferredState State;
    };
    std::vector<TDeferred> Deferred;          // in the order they were put off
    // Bit (hash mod 16384) of every name of no qualifier put off: a lookup
    // that missed a name whose bit is clear needs no lock.
    std::array<std::atomic<uint64_t>, 256> DeferredHashBits{};
    bool MayBeDeferred(uint32_t Hash) const noexcept
    {
        return DeferredHashBits[Hash >> 6 & 255].load(std::memory_order_relaxed) >> (Hash & 63) & 1;
    }
    bool RegisteringDeferred = false;

    // Registers entry I; the caller holds the lock.
    void Run(size_t I)
    {
        TDeferred& d = Deferred[I];
        d.State = TDeferredState::dsRunning;
        const bool registering = std::exchange(RegisteringDeferred, true);
        try {
            // A copy: the list may grow meanwhile.
            const TDeferredNames names = d.Names;
            TIdentifierRegister& target = *d.Register;
            names.Register(target, d.Qualifier, names);
        } catch (...) {
            RegisteringDeferred = registering;
            Deferred[I].State = TDeferredState::dsFailed;
            throw;
        }
        RegisteringDeferred = registering;
        TDeferred& done = Deferred[I];
        done.State = TDeferredState::dsDone;
        std::vector<uint32_t>().swap(done.Hashes);
        if (!done.Qualifier) done.Register->FDeferredGlobals.fetch_sub(1, std::memory_order_release);
    }
    explicit TAllocaters(TCodeParsingOptions Options) : ParsingOptions(Options)
    {
        using enum TRecordAlignment;
        Links = std::make_unique<TRegistrationLinkRecordAllocater>(PageSize, alNativeSize);
        Procedures = std::make_unique<TProcedureRecordAllocater>(PageSize, alNativeSize);
        Kinds[1] = std::make_unique<TBooleanConstRecordAllocater>(PageSize, al8);
        Kinds[2] = std::make_unique<TIntegerConstRecordAllocater>(PageSize, al8);
        Kinds[3] = std::make_unique<TCharConstRecordAllocater>(PageSize, al8);
        Kinds[4] = std::make_unique<TExtendedConstRecordAllocater>(PageSize, al8);
        Kinds[5] = std::make_unique<TAnsiStringConstRecordAllocater>(PageSize, al8);
        Kinds[6] = std::make_unique<TUnicodeStringConstRecordAllocater>(PageSize, al8);
        Kinds[7] = std::make_unique<TObjectConstRecordAllocater>(PageSize, al8);
        Kinds[8] = std::make_unique<TInterfaceConstRecordAllocater>(65536, alNativeSize, TRecordPoolLevel::plGlobal);
        Kinds[9] = std::make_unique<TGUIDConstRecordAllocater>(PageSize, alNativeSize);
        Kinds[10] = std::make_unique<TBoxedValueConstRecordAllocater>(PageSize, alNativeSize);
        Kinds[11] = std::make_unique<TClassRecordAllocater>(PageSize, al8);
        Kinds[12] = std::make_unique<TInterfaceQualifierRecordAllocater>(PageSize, alNativeSize);
        Kinds[13] = std::make_unique<TDataClassTypeRecordAllocater>(PageSize, al8);
        Kinds[14] = std::make_unique<TQualifierRecordAllocater>(PageSize, al8);
        // The slot record holds a pointer: aligned to 8, not 4.
        Kinds[15] = std::make_unique<TVirtualMethodSlotRecordAllocater>(PageSize, al8);
        Kinds[16] = std::make_unique<TFieldManagementRecordAllocater>(PageSize, al8);
        Kinds[17] = std::make_unique<TLocalRecordAllocater>(PageSize, al8);
        Kinds[18] = std::make_unique<TProcedureContainerRecordAllocater>(Procedures.get(), PageSize, al8);
        Kinds[19] = std::make_unique<TPropertyRecordAllocater>(PageSize, alNativeSize);
        Kinds[20] = std::make_unique<TSimpleTypeRecordAllocater>(PageSize, alNativeSize);
        Kinds[21] = std::make_unique<TPointerTypeRecordAllocater>(PageSize, alNativeSize);
    }

    // The parser's grammar network takes a start's worth of work and memory:
    // a register that parses nothing never builds it.
    TCodeParser& CodeParser()
    {
        std::call_once(ParserMade, [this] { Parser = std::make_unique<TCodeParser>(ParsingOptions); });
        return *Parser;
    }

    // Containers go before the procedure records, so no overload is freed twice.
    ~TAllocaters()
    {
        for (auto& a : Kinds) a.reset();
        Parser.reset();
        Procedures.reset();
        Links.reset();
    }

    TRegistrationRecordAllocater* Of(TIdentifierRegKind Kind) const noexcept
    {
        return Kinds[KindSlot[static_cast<uint8_t>(Kind)]].get();
    }
};

// ---- life ---------------------------------------------------------------------------

TIdentifierRegister::TIdentifierRegister(TIdentifierRegister* ObjectOwner, TCodeParsingOptions CodeParsingOptions)
    : FObjectOwner(ObjectOwner)
{
    if (ObjectOwner) {
        FAllocaters = ObjectOwner->FAllocaters;
        FSTR = ObjectOwner->FSTR;
    } else {
        FAllocaters = new TAllocaters(CodeParsingOptions);
    }
    Rehash();
}

TCodeParser* TIdentifierRegister::CodeParser() const { return &FAllocaters->CodeParser(); }

TIdentifierRegister::~TIdentifierRegister()
{
    delete FCodeEvaluator;
    std::unique_lock lock(FAllocaters->Lock);
    // Names this register put off are never registered now.
    for (TAllocaters::TDeferred& d : FAllocaters->Deferred)
        if (d.Register == this && d.State != TAllocaters::TDeferredState::dsDone) {
            if (!d.Qualifier) FDeferredGlobals.fetch_sub(1, std::memory_order_relaxed);
            d.State = TAllocaters::TDeferredState::dsDone;
        }
    PRegistrationLinkRecord link = FRegistrationHead;
    FRegistrationHead = nullptr;
    while (link) {
        PRegistrationLinkRecord next = link->RecNext;
        ReleaseRegistration(link->RecItem);
        FAllocaters->Links->Release(link);
        link = next;
    }
    lock.unlock();
    if (!FObjectOwner) delete FAllocaters;
}

void TIdentifierRegister::ReleaseRegistration(PRegistrationBaseRecord Registration) noexcept
{
    std::lock_guard lock(FAllocaters->Lock);
    // A record releases its reference on its qualifier when it goes.
    while (Registration && --Registration->RecRefCount <= 0) {
        PRegistrationBaseRecord qualifier = Registration->RecQualifier;
        FAllocaters->Of(Registration->RecRegistrationType)->Release(Registration);
        Registration = qualifier;
    }
}

// ---- table --------------------------------------------------------------------------

uint32_t TIdentifierRegister::IdentifierHash(UnicodeStringView Identifier) noexcept
{
    return CaseInsensitiveStringHash(Identifier);
}

namespace {
inline PRegistrationLinkRecord SlotHead(PRegistrationLinkRecord& Slot) noexcept
{
    return std::atomic_ref(Slot).load(std::memory_order_acquire);
}
inline uint8_t MembersState(PRegistrationBaseRecord Qualifier) noexcept
{
    return std::atomic_ref(Qualifier->RecMembers).load(std::memory_order_acquire);
}
}  // namespace

void TIdentifierRegister::RegisterDeferredNames(PRegistrationBaseRecord Qualifier) const
{
    if (!Qualifier || !(MembersState(Qualifier) & (mbDeferred | mbRegistering | mbFailed))) return;
    std::lock_guard lock(FAllocaters->Lock);
    std::atomic_ref members(Qualifier->RecMembers);
    const uint8_t state = members.load(std::memory_order_relaxed);
    // A registration that failed half-way leaves names missing: none is answered as absent.
    if (state & mbFailed) Rtl::Raise<Rtl::EOutOfMemory>(Rtl::SOutOfMemory);
    // Done, or under way on this very thread (the lock is recursive).
    if (!(state & mbDeferred)) return;
    members.store(static_cast<uint8_t>((state & ~mbDeferred) | mbRegistering), std::memory_order_relaxed);
    TAllocaters& a = *FAllocaters;
    try {
        // By index: the list may grow meanwhile.
        for (size_t i = 0; i < a.Deferred.size(); ++i)
            if (a.Deferred[i].Qualifier == Qualifier && a.Deferred[i].State == TAllocaters::TDeferredState::dsPending)
                a.Run(i);
    } catch (...) {
        members.store(mbRegistered | mbFailed, std::memory_order_release);
        throw;
    }
    members.fetch_and(static_cast<uint8_t>(~mbRegistering), std::memory_order_release);
}

bool TIdentifierRegister::RegisterDeferredNames(uint32_t Hash) const
{
    TAllocaters& a = *FAllocaters;
    if (FDeferredGlobals.load(std::memory_order_acquire) == 0 || !a.MayBeDeferred(Hash)) return false;
    std::lock_guard lock(a.Lock);
    for (size_t i = 0; i < a.Deferred.size(); ++i) {
        const TAllocaters::TDeferred& d = a.Deferred[i];
        if (d.Register != this || d.Qualifier || !std::binary_search(d.Hashes.begin(), d.Hashes.end(), Hash)) continue;
        if (d.State == TAllocaters::TDeferredState::dsFailed) Rtl::Raise<Rtl::EOutOfMemory>(Rtl::SOutOfMemory);
        if (d.State == TAllocaters::TDeferredState::dsPending) a.Run(i);
    }
    return true;
}

bool TIdentifierRegister::DeferNames(PRegistrationBaseRecord Qualifier, const TDeferredNames& Names)
{
    std::lock_guard lock(FAllocaters->Lock);
    const uint8_t state = MembersState(Qualifier);
    if (state & (mbDeferred | mbRegistering | mbFailed)) {
        // Names of two units under one qualifier register together, in order.
        RegisterDeferredNames(Qualifier);
        return false;
    }
    if (state & mbRegistered) return false;
    FAllocaters->Deferred.push_back({this, Qualifier, Names, {}, TAllocaters::TDeferredState::dsPending});
    std::atomic_ref(Qualifier->RecMembers).fetch_or(mbDeferred, std::memory_order_release);
    return true;
}

bool TIdentifierRegister::DeferNames(const TDeferredNames& Names, std::span<const UnicodeStringView> Identifiers)
{
    std::lock_guard lock(FAllocaters->Lock);
    std::vector<uint32_t> hashes;
    hashes.reserve(Identifiers.size());
    for (const UnicodeStringView id : Identifiers) {
        const uint32_t hash = IdentifierHash(id);
        // A name registered, or put off by another unit (registered now): the caller's register in order.
        if (FindLink(nullptr, id, hash)) return false;
        hashes.push_back(hash);
    }
    std::sort(hashes.begin(), hashes.end());
    for (const uint32_t hash : hashes)
        FAllocaters->DeferredHashBits[hash >> 6 & 255].fetch_or(uint64_t(1) << (hash & 63), std::memory_order_relaxed);
    FAllocaters->Deferred.push_back({this, nullptr, Names, std::move(hashes), TAllocaters::TDeferredState::dsPending});
    FDeferredGlobals.fetch_add(1, std::memory_order_release);
    return true;
}

void TIdentifierRegister::RegisterDeferredNames()
{
    std::lock_guard lock(FAllocaters->Lock);
    TAllocaters& a = *FAllocaters;
    for (size_t i = 0; i < a.Deferred.size(); ++i) {
        if (a.Deferred[i].Register != this || a.Deferred[i].State != TAllocaters::TDeferredState::dsPending) continue;
        if (PRegistrationBaseRecord q = a.Deferred[i].Qualifier)
            RegisterDeferredNames(q);
        else
            a.Run(i);
    }
}

PRegistrationLinkRecord TIdentifierRegister::FindLink(PRegistrationBaseRecord Qualifier, UnicodeStringView Identifier,
                                                      uint32_t Hash) const
{
    // Most lookups need no names put off: the checks stay here, the work out of line.
    if (Qualifier && MembersState(Qualifier) & (mbDeferred | mbRegistering | mbFailed)) RegisterDeferredNames(Qualifier);
    const auto find = [&]() -> PRegistrationLinkRecord {
        for (PRegistrationLinkRecord l = SlotHead(FHashSlots[Hash % FHashSlotCapacity]); l; l = l->RecHashSlotNext) {
            PRegistrationBaseRecord r = l->RecItem;
            if (r->RecHashValue == Hash && r->RecQualifier == Qualifier && Rtl::SameText(r->Identifier(), Identifier))
                return l;
        }
        return nullptr;
    };
    if (PRegistrationLinkRecord l = find()) return l;
    // A name of no qualifier may be put off, or be under way on another thread.
    if (!Qualifier && FDeferredGlobals.load(std::memory_order_acquire) != 0 && RegisterDeferredNames(Hash)) return find();
    return nullptr;
}

void TIdentifierRegister::AddLink(PRegistrationBaseRecord Registration)
{
    auto* link = static_cast<PRegistrationLinkRecord>(FAllocaters->Links->New());
    link->RecItem = Registration;
    link->RecNext = FRegistrationHead;
    link->RecHashSlotNext = nullptr;
    FRegistrationHead = link;
    // Names put off register into the table as it is: lookups walk it meanwhile.
    if (++FCount > FHashSlotGrowCount && !FAllocaters->RegisteringDeferred) {
        Rehash();
    } else {
        PRegistrationLinkRecord& slot = FHashSlots[Registration->RecHashValue % FHashSlotCapacity];
        link->RecHashSlotNext = slot;
        std::atomic_ref(slot).store(link, std::memory_order_release);
    }
}

void TIdentifierRegister::Rehash()
{
    const uint32_t capacity = FCount < 256 ? MinHashSlots : 3u * static_cast<uint32_t>(FCount);
    uint32_t prime = GrowPrimes.back();
    for (uint32_t p : GrowPrimes)
        if (p > capacity) {
            prime = p;
            break;
        }
    auto slots = std::make_unique<PRegistrationLinkRecord[]>(capacity);
    for (PRegistrationLinkRecord l = FRegistrationHead; l; l = l->RecNext) {
        PRegistrationLinkRecord& slot = slots[l->RecItem->RecHashValue % capacity];
        l->RecHashSlotNext = slot;
        slot = l;
    }
    FHashSlots = std::move(slots);
    FHashSlotCapacity = capacity;
    FHashSlotGrowCount = static_cast<int32_t>(prime / 2);
}

bool TIdentifierRegister::FindOrAddRegistration(UnicodeStringView Identifier, PRegistrationBaseRecord Qualifier,
                                                PRegistrationBaseRecord& Registration, TIdentifierRegKind Kind,
                                                bool ExceptionOnExist)
{
    std::lock_guard lock(FAllocaters->Lock);
    const uint32_t hash = IdentifierHash(Identifier) ^ QualifierIdentity(Qualifier);
    if (PRegistrationLinkRecord link = FindLink(Qualifier, Identifier, hash)) {
        if (ExceptionOnExist) RaiseDuplicate(Qualifier, Identifier, KindPhrase(Kind), link->RecItem->RecRegistrationType);
        Registration = link->RecItem;
        return true;
    }
    if (Kind == crtNone) return false;
    TRegistrationRecordAllocater* allocater = FAllocaters->Of(Kind);
    if (!allocater) Rtl::Raise<EIdentifierRegisterException>(SInvalidOperation);   // overloads are never hashed
    TUnicodeStrRec* name = TUnicodeStrRec::Create(Identifier);
    auto* rec = static_cast<PRegistrationBaseRecord>(allocater->New());
    rec->RecIdentifier = name;
    rec->RecQualifier = Qualifier;
    rec->RecHashValue = hash;
    rec->RecRegistrationType = Kind;
    rec->RecRefCount = 1;
    if (Qualifier) {
        ++Qualifier->RecRefCount;
        std::atomic_ref(Qualifier->RecMembers).fetch_or(mbRegistered, std::memory_order_relaxed);
    }
    try {
        AddLink(rec);
    } catch (...) {
        ReleaseRegistration(rec);
        throw;
    }
    Registration = rec;
    return false;
}

void TIdentifierRegister::Import(PRegistrationBaseRecord Registration)
{
    std::lock_guard lock(FAllocaters->Lock);
    const uint32_t hash = Registration->RecHashValue;
    if (Registration->RecQualifier)
        RegisterDeferredNames(Registration->RecQualifier);
    else
        RegisterDeferredNames(hash);
    for (PRegistrationLinkRecord l = SlotHead(FHashSlots[hash % FHashSlotCapacity]); l; l = l->RecHashSlotNext) {
        PRegistrationBaseRecord r = l->RecItem;
        if (r == Registration) return;
        if (r->RecHashValue == hash && r->RecQualifier == Registration->RecQualifier &&
            Rtl::SameText(r->Identifier(), Registration->Identifier()))
            Rtl::Raise<EImportIdentifier>(Format(SImportIdentifierExists, {KindPhrase(Registration->RecRegistrationType),
                                                                           EncodeQualifiedIdentifier(Registration),
                                                                           KindPhrase(r->RecRegistrationType)}));
    }
    ++Registration->RecRefCount;
    try {
        AddLink(Registration);
    } catch (...) {
        --Registration->RecRefCount;
        throw;
    }
}

void TIdentifierRegister::AddExternalRegister(TIdentifierRegister* ExternalRegister)
{
    FExternalRegisters.push_back(ExternalRegister);
}

bool TIdentifierRegister::HashedFindDeep(PRegistrationBaseRecord Qualifier, UnicodeStringView Identifier,
                                         uint32_t BaseHashValue, PRegistrationBaseRecord& Registration) const
{
    for (PRegistrationBaseRecord q = Qualifier;;) {
        if (PRegistrationLinkRecord link = FindLink(q, Identifier, BaseHashValue ^ QualifierIdentity(q))) {
            Registration = link->RecItem;
            return true;
        }
        q = ParentOf(q);
        if (!q) break;
    }
    for (auto it = FExternalRegisters.rbegin(); it != FExternalRegisters.rend(); ++it)
        if ((*it)->HashedFindDeep(Qualifier, Identifier, BaseHashValue, Registration)) return true;
    return false;
}

// ---- designator lookup ----------------------------------------------------------------

namespace {
// Answers of one search along a qualifier and its parents besides the
// refusals: nothing found, or found (the caller tells how).
constexpr auto NoHit = static_cast<TIdentifierInfoResult>(0xFF);
constexpr auto FoundHere = static_cast<TIdentifierInfoResult>(0xFE);
}  // namespace

TIdentifierInfoResult TIdentifierRegister::DesignatorFindLocal(PRegistrationBaseRecord& Qualifier, UnicodeStringView Identifier,
                                                               uint32_t IdentifierHashValue, int32_t ParameterCount,
                                                               TIdentifierInfoParameterKind ParameterKind, bool SelfUsed,
                                                               bool InheritedCall, PRegistrationBaseRecord& IdentifierInfo,
                                                               bool& ConsumesPropertyParams) const
{
    for (PRegistrationBaseRecord q = Qualifier;;) {
        PRegistrationLinkRecord link = FindLink(q, Identifier, IdentifierHashValue ^ QualifierIdentity(q));
        if (link) {
            PRegistrationBaseRecord rec = link->RecItem;
            const TIdentifierRegKind kind = rec->RecRegistrationType;
            TIdentifierInfoResult answer = FoundHere;
            if (IsComplexType(kind)) {
                if (ParameterKind == ipkNormal)
                    answer = ParameterCount == 1 && !SelfUsed ? irsIdentifierFoundAsTypeCast : ireFoundNoParamsSupported;
            } else if (kind == conProcedureContainer || kind == conMethodContainer) {
                PProcedureRecord first = As<TProcedureContainerRecord>(rec)->RecFirstProcedure;
                if (first) {
                    int32_t wanted = ParameterKind == ipkProperty ? 0 : ParameterCount;
                    if (kind == conMethodContainer) ++wanted;
                    PProcedureRecord chosen = nullptr;
                    for (PProcedureRecord p = first; p && p->RecParameterCount <= wanted; p = p->RecNext)
                        if (p->RecParameterCount == wanted) chosen = p;
                    if (!chosen && first->RecParameterCount == -1 &&
                        first->RecClass->AcceptableParameterCount(first->RecClass, first->RecContext, first->RecData, wanted))
                        chosen = first;
                    IdentifierInfo = rec;
                    if (!chosen) {
                        Qualifier = q;
                        return ireFoundParamCountMismatch;
                    }
                    const TProcedureType t = chosen->RecProcedureType;
                    if (InheritedCall && chosen->RecInheritSafe &&
                        (t == ptVirtualObjectProcedure || t == ptVirtualObjectFunction || t == ptConstructor))
                        chosen = chosen->RecInheritSafe;
                    rec = &chosen->RecBase;
                } else {
                    rec = nullptr;   // a container without overloads is no hit here
                }
            } else if (kind == fcProperty) {
                auto* prop = As<TPropertyRecord>(rec);
                if (ParameterKind == ipkNormal) {
                    answer = ireFoundPropertyNoNormalParametersSupported;
                } else if (prop->RecParameterCount > 1) {
                    if (prop->RecParameterCount != ParameterCount + 1)
                        answer = ireFoundParamCountMismatch;
                    else
                        ConsumesPropertyParams = true;
                }
            } else if (ParameterKind == ipkNormal) {
                answer = ireFoundNoParamsSupported;
            }
            if (rec) {
                IdentifierInfo = rec;
                Qualifier = q;
                return answer;
            }
        }
        q = ParentOf(q);
        if (!q) return NoHit;
    }
}

TIdentifierInfoResult TIdentifierRegister::DesignatorFindDeep(PRegistrationBaseRecord Qualifier, UnicodeStringView Identifier,
                                                              uint32_t IdentifierHashValue, int32_t ParameterCount,
                                                              TIdentifierInfoParameterKind ParameterKind,
                                                              bool ShouldRetryUnqualified, bool InheritedCall,
                                                              PRegistrationBaseRecord& SelfInfo,
                                                              PRegistrationBaseRecord& IdentifierInfo,
                                                              bool& ConsumesPropertyParams) const
{
    bool selfUsed = false;
    if (!Qualifier && FSelfRegistrationComplexType) {
        Qualifier = FSelfRegistrationComplexType;
        ShouldRetryUnqualified = true;
        selfUsed = true;
    }
    PRegistrationBaseRecord start = Qualifier;
    for (bool retry = ShouldRetryUnqualified;;) {
        PRegistrationBaseRecord at = start;
        // Self counts while its type is searched; the unqualified retry is a plain search.
        const bool onSelf = selfUsed && start;
        TIdentifierInfoResult answer = DesignatorFindLocal(at, Identifier, IdentifierHashValue, ParameterCount, ParameterKind,
                                                           onSelf, InheritedCall, IdentifierInfo, ConsumesPropertyParams);
        if (answer == FoundHere) {
            if (!at) return irsIdentifierFound;
            if (!onSelf) return irsIdentifierFoundQualified;
            SelfInfo = FSelfRegistration;
            return irsIdentifierFoundOnSelf;
        }
        if (answer != NoHit) return answer;
        if (retry && start) {
            retry = false;
            start = nullptr;
            continue;
        }
        break;
    }
    TIdentifierInfoResult remembered = ireIdentifierNotFound;
    for (auto it = FExternalRegisters.rbegin(); it != FExternalRegisters.rend(); ++it) {
        TIdentifierInfoResult answer = (*it)->DesignatorFindDeep(Qualifier, Identifier, IdentifierHashValue, ParameterCount,
                                                                 ParameterKind, ShouldRetryUnqualified, InheritedCall,
                                                                 SelfInfo, IdentifierInfo, ConsumesPropertyParams);
        if (answer == irsIdentifierFound) return answer;
        if (answer == irsIdentifierFoundQualified) {
            if (!selfUsed) return answer;
            SelfInfo = FSelfRegistration;
            return irsIdentifierFoundOnSelf;
        }
        if (answer == ireFoundParamCountMismatch || answer == ireIdentifierNotFound) {
            remembered = std::min(remembered, answer);
            continue;
        }
        return std::min(answer, remembered);
    }
    return remembered;
}

// ---- dotted names ---------------------------------------------------------------------

bool TIdentifierRegister::FindQualifiedDeep(const UnicodeString& QualifiedIdentifier, PRegistrationBaseRecord Qualifier,
                                            PRegistrationBaseRecord& Registration)
{
    bool found = false;
    PRegistrationBaseRecord q = Qualifier;
    TDottedName status = ForEachDottedPart(CodeParser(), QualifiedIdentifier, [&](UnicodeStringView part, bool last) {
        PRegistrationBaseRecord rec = nullptr;
        if (!HashedFindDeep(q, part, IdentifierHash(part), rec)) return false;
        if (last) {
            Registration = rec;
            found = true;
        }
        q = rec;
        return true;
    });
    RaiseDottedName(status, QualifiedIdentifier);
    return found;
}

bool TIdentifierRegister::FindOrAddQualifiedRegistration(const UnicodeString& Identifier, PRegistrationBaseRecord Qualifier,
                                                         PRegistrationBaseRecord& Registration, TIdentifierRegKind Kind,
                                                         bool ExceptionOnExist)
{
    bool existed = false;
    PRegistrationBaseRecord q = Qualifier;
    TDottedName status = ForEachDottedPart(CodeParser(), Identifier, [&](UnicodeStringView part, bool last) {
        if (last) {
            existed = FindOrAddRegistration(part, q, Registration, Kind, ExceptionOnExist);
        } else {
            PRegistrationBaseRecord rec = nullptr;
            FindOrAddRegistration(part, q, rec, qQualifier, false);
            q = rec;
        }
        return true;
    });
    RaiseDottedName(status, Identifier);
    return existed;
}

bool TIdentifierRegister::TryDecodeQualifiedIdentifier(const UnicodeString& QualifiedIdentifier,
                                                       PRegistrationBaseRecord& Qualifier, UnicodeString& Identifier)
{
    Qualifier = nullptr;
    bool decoded = false;
    PRegistrationBaseRecord q = nullptr;
    TDottedName status = ForEachDottedPart(CodeParser(), QualifiedIdentifier, [&](UnicodeStringView part, bool last) {
        if (last) {
            Identifier = UnicodeString(part);
            Qualifier = q;
            decoded = true;
            return true;
        }
        PRegistrationLinkRecord link = FindLink(q, part, IdentifierHash(part) ^ QualifierIdentity(q));
        if (!link) return false;
        q = link->RecItem;
        return true;
    });
    if (!decoded) Qualifier = nullptr;
    return status == TDottedName::dnOk && decoded;
}

UnicodeString TIdentifierRegister::EncodeQualifiedIdentifier(PRegistrationBaseRecord Qualifier, UnicodeStringView Identifier)
{
    UnicodeString result(Identifier);
    for (PRegistrationBaseRecord q = Qualifier; q; q = q->RecQualifier) {
        result.insert(0, 1, u'.');
        result.insert(0, q->Identifier());
    }
    return result;
}

UnicodeString TIdentifierRegister::EncodeQualifiedIdentifier(PRegistrationBaseRecord Identifier)
{
    return Identifier ? EncodeQualifiedIdentifier(Identifier->RecQualifier, Identifier->Identifier()) : UnicodeString();
}

// ---- Self and host types ------------------------------------------------------------------

void TIdentifierRegister::SetSelfRegistration(PRegistrationBaseRecord Value)
{
    if (!Value) {
        FSelfRegistration = nullptr;
        FSelfRegistrationComplexType = nullptr;
        return;
    }
    PRegistrationBaseRecord type = nullptr;
    switch (Value->RecRegistrationType) {
    case crtObject: type = As<TObjectConstRecord>(Value)->RecTypeID; break;
    case crtBoxedValue: type = As<TBoxedValueConstRecord>(Value)->RecTypeID; break;
    case ctqClass: type = Value; break;
    case lcLocal:
    case lcLocalReadOnly: type = As<TLocalRecord>(Value)->RecTypeID; break;
    default: break;
    }
    if (!type || !IsComplexType(type->RecRegistrationType)) Rtl::Raise<EIdentifierRegisterException>(SInvalidOperation);
    FSelfRegistration = Value;
    FSelfRegistrationComplexType = type;
}

bool TIdentifierRegister::FindSelfRegistrationOwner(TIdentifierRegister*& Owner)
{
    if (FSelfRegistration) {
        Owner = this;
        return true;
    }
    for (auto it = FExternalRegisters.rbegin(); it != FExternalRegisters.rend(); ++it)
        if ((*it)->FindSelfRegistrationOwner(Owner)) return true;
    return false;
}

void TIdentifierRegister::SetSTR(TStructuredTypeIdentifierIdentifierRegisterRegistration* Value)
{
    FSTR = Value;
    if (Value) {
        // Cells filled for another register would point into its records.
        if (Value->FIdentifierRegister != this) Value->ClearCells();
        Value->FIdentifierRegister = this;
        Value->RegisterStandardTypes();
    }
}

PRegistrationBaseRecord TIdentifierRegister::DefaultTypeOf(TAbstractFunctionClass FunctionClass) const
{
    return FSTR ? FSTR->GetBaseTypeType(FunctionClass->GetClassBaseType()) : nullptr;
}

// ---- procedures ------------------------------------------------------------------------

bool TIdentifierRegister::FindOrAddProcedureOverload(UnicodeStringView Identifier, PRegistrationBaseRecord Qualifier,
                                                     int32_t ParameterCount, PRegistrationBaseRecord& Container,
                                                     PProcedureRecord& Overload, bool IsMethod, bool CreateIfMissing)
{
    std::lock_guard lock(FAllocaters->Lock);
    const TIdentifierRegKind containerKind = IsMethod ? conMethodContainer : conProcedureContainer;
    PRegistrationBaseRecord rec = nullptr;
    if (!FindOrAddRegistration(Identifier, Qualifier, rec, CreateIfMissing ? containerKind : crtNone, false) && !rec)
        return false;
    if (rec->RecRegistrationType != containerKind) RaiseDuplicate(Qualifier, Identifier, KindPhrase(containerKind), rec->RecRegistrationType);
    Container = rec;
    auto* container = As<TProcedureContainerRecord>(rec);
    PProcedureRecord after = nullptr;
    for (PProcedureRecord p = container->RecFirstProcedure; p && p->RecParameterCount <= ParameterCount; p = p->RecNext) {
        if (p->RecParameterCount == ParameterCount) {
            Overload = p;
            return true;
        }
        after = p;
    }
    if (CreateIfMissing) {
        auto* overload = static_cast<PProcedureRecord>(FAllocaters->Procedures->New());
        TUnicodeStrRec::AddRef(rec->RecIdentifier);
        overload->RecBase.RecIdentifier = rec->RecIdentifier;
        overload->RecBase.RecQualifier = rec->RecQualifier;
        overload->RecBase.RecRegistrationType = IsMethod ? fcMethod : fcProcedure;
        overload->RecParameterCount = ParameterCount;
        PProcedureRecord& link = after ? after->RecNext : container->RecFirstProcedure;
        overload->RecNext = link;
        link = overload;
        Overload = overload;
    }
    return false;
}

namespace {
struct TNewOverload {
    PRegistrationBaseRecord Container;
    PProcedureRecord Overload;
};
}  // namespace

static TNewOverload AddOverload(TIdentifierRegister& Register, PRegistrationBaseRecord Qualifier, UnicodeStringView Identifier,
                                TProcedureType ProcedureType, TAbstractFunctionClass FunctionClass, void* Data, void* Context,
                                bool IsMethod)
{
    const int32_t count = FunctionClass->GetParameterCount(FunctionClass, Context, Data);
    TNewOverload r{nullptr, nullptr};
    if (Register.FindOrAddProcedureOverload(Identifier, Qualifier, count, r.Container, r.Overload, IsMethod, true))
        Rtl::Raise<EIdentifierRegister>(Format(
            SMatchingSignatureExists,
            {ProcedureTypeDescription(ProcedureType), TIdentifierRegister::EncodeQualifiedIdentifier(Qualifier, Identifier),
             ProcedureTypeDescription(r.Overload->RecProcedureType),
             VisibleParameterCount(r.Overload->RecProcedureType, r.Overload->RecParameterCount)}));
    return r;
}

PRegistrationBaseRecord TIdentifierRegister::GenericAddProcedure(PRegistrationBaseRecord Qualifier, UnicodeStringView Identifier,
                                                                 TProcedureType ProcedureType,
                                                                 TAbstractFunctionClass AbstractFunctionClass,
                                                                 PRegistrationBaseRecord TypeID, void* Data, void* Context)
{
    TNewOverload r = AddOverload(*this, Qualifier, Identifier, ProcedureType, AbstractFunctionClass, Data, Context,
                                 IsMethodType(ProcedureType));
    if (IsFunctionType(ProcedureType) && !TypeID) TypeID = DefaultTypeOf(AbstractFunctionClass);
    r.Overload->RecClass = AbstractFunctionClass;
    r.Overload->RecData = Data;
    r.Overload->RecContext = Context;
    r.Overload->RecTypeID = TypeID;
    r.Overload->RecProcedureType = ProcedureType;
    return r.Container;
}

PRegistrationBaseRecord TIdentifierRegister::GenericAddDualProcedure(
    PRegistrationBaseRecord Qualifier, UnicodeStringView Identifier, TProcedureType ProcedureTypeV,
    TProcedureType ProcedureTypeNV, TAbstractFunctionClass AbstractFunctionClassV,
    TAbstractFunctionClass AbstractFunctionClassNV, PRegistrationBaseRecord TypeID, void* DataV, void* DataNV,
    void* ContextV, void* ContextNV)
{
    std::lock_guard lock(FAllocaters->Lock);
    TNewOverload r = AddOverload(*this, Qualifier, Identifier, ProcedureTypeV, AbstractFunctionClassV, DataV, ContextV,
                                 IsDualMethodType(ProcedureTypeV));
    if (IsFunctionType(ProcedureTypeV) && !TypeID) TypeID = DefaultTypeOf(AbstractFunctionClassV);
    PProcedureRecord v = r.Overload;
    v->RecClass = AbstractFunctionClassV;
    v->RecData = DataV;
    v->RecContext = ContextV;
    v->RecTypeID = TypeID;
    v->RecProcedureType = ProcedureTypeV;
    auto* twin = static_cast<PProcedureRecord>(FAllocaters->Procedures->New());
    TUnicodeStrRec::AddRef(v->RecBase.RecIdentifier);
    twin->RecBase.RecIdentifier = v->RecBase.RecIdentifier;
    twin->RecBase.RecRegistrationType = v->RecBase.RecRegistrationType;
    twin->RecClass = AbstractFunctionClassNV;
    twin->RecData = DataNV;
    twin->RecContext = ContextNV;
    twin->RecTypeID = TypeID;
    twin->RecProcedureType = ProcedureTypeNV;
    v->RecInheritSafe = twin;
    return r.Container;
}

PRegistrationBaseRecord TIdentifierRegister::AddFunction(UnicodeStringView Identifier, TAbstractFunctionClass FunctionClass,
                                                         PRegistrationBaseRecord TypeID, void* Data, void* Context,
                                                         PRegistrationBaseRecord Qualifier)
{
    return GenericAddProcedure(Qualifier, Identifier, ptFunction, FunctionClass, TypeID, Data, Context);
}

PRegistrationBaseRecord TIdentifierRegister::AddProcedure(UnicodeStringView Identifier, TProcessItemProcedureClass FunctionClass,
                                                          void* Data, void* Context, PRegistrationBaseRecord Qualifier)
{
    return GenericAddProcedure(Qualifier, Identifier, ptProcedure, FunctionClass, nullptr, Data, Context);
}

void TIdentifierRegister::AddObjectFunction(UnicodeStringView Identifier, PClassRecord ClassQualifier,
                                            TAbstractFunctionClass FunctionClass, PRegistrationBaseRecord TypeID, void* Data,
                                            void* Context)
{
    GenericAddProcedure(Base(ClassQualifier), Identifier, ptObjectFunction, FunctionClass, TypeID, Data, Context);
}

void TIdentifierRegister::AddClassFunction(UnicodeStringView Identifier, PClassRecord ClassQualifier,
                                           TAbstractFunctionClass FunctionClass, PRegistrationBaseRecord TypeID, void* Data,
                                           void* Context)
{
    GenericAddProcedure(Base(ClassQualifier), Identifier, ptClassFunction, FunctionClass, TypeID, Data, Context);
}

PRegistrationBaseRecord TIdentifierRegister::AddObjectProcedure(UnicodeStringView Identifier, PClassRecord ClassQualifier,
                                                                TProcessItemProcedureClass FunctionClass, void* Data,
                                                                void* Context)
{
    return GenericAddProcedure(Base(ClassQualifier), Identifier, ptObjectProcedure, FunctionClass, nullptr, Data, Context);
}

void TIdentifierRegister::AddObjectContructor(UnicodeStringView Identifier, PClassRecord ClassQualifier,
                                              TAbstractFunctionClass FunctionClass, void* Data, void* Context)
{
    GenericAddProcedure(Base(ClassQualifier), Identifier, ptConstructor, FunctionClass, nullptr, Data, Context);
}

void TIdentifierRegister::AddInterfaceFunction(UnicodeStringView Identifier, PInterfaceQualifierRecord InterfaceQualifier,
                                               TAbstractFunctionClass FunctionClass, PRegistrationBaseRecord TypeID,
                                               void* Data, void* Context)
{
    GenericAddProcedure(Base(InterfaceQualifier), Identifier, ptInterfaceFunction, FunctionClass, TypeID, Data, Context);
}

void TIdentifierRegister::AddInterfaceProcedure(UnicodeStringView Identifier, PInterfaceQualifierRecord InterfaceQualifier,
                                                TProcessItemProcedureClass FunctionClass, void* Data, void* Context)
{
    GenericAddProcedure(Base(InterfaceQualifier), Identifier, ptInterfaceProcedure, FunctionClass, nullptr, Data, Context);
}

// ---- properties -----------------------------------------------------------------------

PPropertyRecord TIdentifierRegister::GenericAddProperty(UnicodeStringView Identifier, PRegistrationBaseRecord Qualifier,
                                                        TAbstractFunctionClass GetterFunctionClass,
                                                        TProcessItemProcedureClass SetterFunctionClass,
                                                        PRegistrationBaseRecord TypeID, void* GetterData, void* SetterData,
                                                        void* GetterContext, void* SetterContext)
{
    int32_t count;
    if (GetterFunctionClass) {
        count = GetterFunctionClass->GetParameterCount(GetterFunctionClass, GetterContext, GetterData);
        if (SetterFunctionClass &&
            SetterFunctionClass->GetParameterCount(SetterFunctionClass, SetterContext, SetterData) != count + 1)
            Rtl::Raise<EInvalidOperation>(Format(SGetterSetterMismatch, {Identifier}));
    } else if (SetterFunctionClass) {
        count = SetterFunctionClass->GetParameterCount(SetterFunctionClass, SetterContext, SetterData) - 1;
    } else {
        // Neither accessor: nothing could ever serve the property.
        Rtl::Raise<EInvalidOperation>(Format(SGetterSetterMismatch, {Identifier}));
    }
    PRegistrationBaseRecord rec = nullptr;
    FindOrAddRegistration(Identifier, Qualifier, rec, fcProperty, true);
    if (!TypeID && GetterFunctionClass) TypeID = DefaultTypeOf(GetterFunctionClass);
    auto* prop = As<TPropertyRecord>(rec);
    prop->RecGetterClass = GetterFunctionClass;
    prop->RecSetterClass = SetterFunctionClass;
    prop->RecGetterData = GetterData;
    prop->RecSetterData = SetterData;
    prop->RecGetterContext = GetterContext;
    prop->RecSetterContext = SetterContext;
    prop->RecTypeID = TypeID;
    prop->RecParameterCount = count;
    return prop;
}

void TIdentifierRegister::SetDefaultProperty(PPropertyRecord& Slot, PPropertyRecord Property, std::u16string_view Phrase)
{
    if (Slot)
        Rtl::Raise<EInvalidOperation>(Format(SDefaultPropertyAlreadySupplied, {Phrase, Property->RecBase.Identifier()}));
    Slot = Property;
}

PPropertyRecord TIdentifierRegister::AddObjectProperty(UnicodeStringView Identifier, PClassRecord ClassQualifier,
                                                       TAbstractFunctionClass GetterFunctionClass,
                                                       TProcessItemProcedureClass SetterFunctionClass,
                                                       PRegistrationBaseRecord TypeID, bool IsDefault, void* GetterData,
                                                       void* SetterData, void* GetterContext, void* SetterContext)
{
    PPropertyRecord prop = GenericAddProperty(Identifier, Base(ClassQualifier), GetterFunctionClass, SetterFunctionClass, TypeID,
                                              GetterData, SetterData, GetterContext, SetterContext);
    if (IsDefault) SetDefaultProperty(ClassQualifier->RecDefaultProperty, prop, SKindClass);
    return prop;
}

void TIdentifierRegister::AddObjectProperty(UnicodeStringView Identifier, PClassRecord ClassQualifier,
                                            TAbstractFunctionClass GetterFunctionClass,
                                            TProcessItemProcedureClass SetterFunctionClass, PRegistrationBaseRecord TypeID,
                                            bool IsDefault, void* Data, void* Context)
{
    AddObjectProperty(Identifier, ClassQualifier, GetterFunctionClass, SetterFunctionClass, TypeID, IsDefault, Data, Data,
                      Context, Context);
}

void TIdentifierRegister::AddClassProperty(UnicodeStringView Identifier, PClassRecord ClassQualifier,
                                           TAbstractFunctionClass GetterFunctionClass,
                                           TProcessItemProcedureClass SetterFunctionClass, PRegistrationBaseRecord TypeID,
                                           bool IsDefault, void* Data, void* Context)
{
    AddObjectProperty(Identifier, ClassQualifier, GetterFunctionClass, SetterFunctionClass, TypeID, IsDefault, Data, Context);
}

void TIdentifierRegister::AddInterfaceProperty(UnicodeStringView Identifier, PInterfaceQualifierRecord InterfaceQualifier,
                                               TAbstractFunctionClass GetterFunctionClass,
                                               TProcessItemProcedureClass SetterFunctionClass, PRegistrationBaseRecord TypeID,
                                               bool IsDefault, void* Data, void* Context)
{
    PPropertyRecord prop = GenericAddProperty(Identifier, Base(InterfaceQualifier), GetterFunctionClass, SetterFunctionClass,
                                              TypeID, Data, Data, Context, Context);
    if (IsDefault) SetDefaultProperty(InterfaceQualifier->RecDefaultProperty, prop, SKindInterfaceQualifier);
}

void TIdentifierRegister::AddPointerTypeTargetProperty(UnicodeStringView Identifier, PPointerTypeRecord PointerTypeQualifier,
                                                       TAbstractFunctionClass GetterFunctionClass,
                                                       TProcessItemProcedureClass SetterFunctionClass,
                                                       PRegistrationBaseRecord TypeID, bool IsDefault, void* Data,
                                                       void* Context)
{
    PPropertyRecord prop = GenericAddProperty(Identifier, Base(PointerTypeQualifier), GetterFunctionClass, SetterFunctionClass,
                                              TypeID, Data, Data, Context, Context);
    if (IsDefault) SetDefaultProperty(PointerTypeQualifier->RecDefaultProperty, prop, SKindPointerType);
}

// ---- data classes and type records -----------------------------------------------------------

bool TIdentifierRegister::AddDataClass(UnicodeStringView Identifier, PDataClassTypeRecord& Registration, bool ExceptionOnExist,
                                       PRegistrationBaseRecord Qualifier)
{
    PRegistrationBaseRecord rec = nullptr;
    const bool existed = FindOrAddRegistration(Identifier, Qualifier, rec, ctqDataClassType, ExceptionOnExist);
    Registration = As<TDataClassTypeRecord>(rec);
    return existed;
}

PRegistrationBaseRecord TIdentifierRegister::AddFieldManagement(PDataClassTypeRecord ClassTypeInfo, UnicodeStringView Identifier,
                                                                TBasicFieldManagement* Value, PRegistrationBaseRecord TypeID)
{
    PRegistrationBaseRecord rec = nullptr;
    FindOrAddRegistration(Identifier, Base(ClassTypeInfo), rec, dcFieldManagement, true);
    auto* field = As<TFieldManagementRecord>(rec);
    field->RecFieldManagement = Value;
    field->RecTypeID = TypeID ? TypeID : FSTR ? FSTR->GetBaseTypeType(Value->GetVType()) : nullptr;
    return rec;
}

PRegistrationBaseRecord TIdentifierRegister::AddVirtualMethodSlot(PDataClassTypeRecord ClassTypeInfo, UnicodeStringView Identifier,
                                                                  int32_t SlotIndex)
{
    PRegistrationBaseRecord rec = nullptr;
    FindOrAddRegistration(Identifier, Base(ClassTypeInfo), rec, dcVirtualMethodSlot, true);
    As<TVirtualMethodSlotRecord>(rec)->RecVirtualMethodSlot = new TVirtualMethodSlot(SlotIndex, ClassTypeInfo->RecDataClass);
    return rec;
}

PClassRecord TIdentifierRegister::GetClassQualifier(Rtl::TClass RegClass, UnicodeStringView RegIdentifier,
                                                    PRegistrationBaseRecord Qualifier)
{
    const UnicodeStringView name = RegIdentifier.empty() ? RegClass->Name : RegIdentifier;
    PRegistrationBaseRecord rec = nullptr;
    if (FindOrAddRegistration(name, Qualifier, rec, ctqClass, false)) {
        if (rec->RecRegistrationType != ctqClass) RaiseDuplicate(Qualifier, name, SKindClass, rec->RecRegistrationType);
        if (As<TClassRecord>(rec)->RecValue != RegClass) RaiseNotUnique(Qualifier, name, SKindClass);
        return As<TClassRecord>(rec);
    }
    auto* cls = As<TClassRecord>(rec);
    cls->RecValue = RegClass;
    if (RegClass->Parent) cls->RecParent = GetClassQualifier(RegClass->Parent, {}, Qualifier);
    return cls;
}

PInterfaceQualifierRecord TIdentifierRegister::GetInterfaceQualifier(PInterfaceTypeInfo TypeInfo, PInterfaceQualifierRecord Parent,
                                                                     UnicodeStringView RegIdentifier,
                                                                     PRegistrationBaseRecord Qualifier)
{
    const UnicodeStringView name = RegIdentifier.empty() ? TypeInfo->Name : RegIdentifier;
    PRegistrationBaseRecord rec = nullptr;
    if (FindOrAddRegistration(name, Qualifier, rec, ctqInterface, false)) {
        if (rec->RecRegistrationType != ctqInterface)
            RaiseDuplicate(Qualifier, name, SKindInterfaceQualifier, rec->RecRegistrationType);
        if (As<TInterfaceQualifierRecord>(rec)->RecGUID != TypeInfo->Guid) RaiseNotUnique(Qualifier, name, SKindInterfaceQualifier);
        return As<TInterfaceQualifierRecord>(rec);
    }
    auto* intf = As<TInterfaceQualifierRecord>(rec);
    intf->RecGUID = TypeInfo->Guid;
    if (Parent)
        intf->RecParent = Parent;
    else if (TypeInfo->Parent)
        intf->RecParent = GetInterfaceQualifier(TypeInfo->Parent, nullptr, {}, Qualifier);
    return intf;
}

PSimpleTypeRecord TIdentifierRegister::GetSimpleType(PTypeInfo TypeInfo, UnicodeStringView RegIdentifier,
                                                     PRegistrationBaseRecord Qualifier)
{
    const UnicodeStringView name = RegIdentifier.empty() ? TypeInfo->Name : RegIdentifier;
    TBoxedValueKind vtype;
    if (!TryGetSimpleTypeVType(TypeInfo, vtype))
        Rtl::Raise<EInvalidType>(Format(SIdentifierNotSupportedAs, {EncodeQualifiedIdentifier(Qualifier, name), SKindSimpleType}));
    PRegistrationBaseRecord rec = nullptr;
    if (FindOrAddRegistration(name, Qualifier, rec, tSimpleType, false)) {
        if (rec->RecRegistrationType != tSimpleType) RaiseDuplicate(Qualifier, name, SKindSimpleType, rec->RecRegistrationType);
        if (As<TSimpleTypeRecord>(rec)->RecVType != vtype) RaiseNotUnique(Qualifier, name, SKindSimpleType);
        return As<TSimpleTypeRecord>(rec);
    }
    As<TSimpleTypeRecord>(rec)->RecVType = vtype;
    return As<TSimpleTypeRecord>(rec);
}

PPointerTypeRecord TIdentifierRegister::GetPointerType(PTypeInfo TypeInfo, UnicodeStringView Identifier,
                                                       PRegistrationBaseRecord Qualifier)
{
    const UnicodeStringView name = Identifier.empty() ? TypeInfo->Name : Identifier;
    PRegistrationBaseRecord rec = nullptr;
    if (FindOrAddRegistration(name, Qualifier, rec, qPointerType, false)) {
        if (rec->RecRegistrationType != qPointerType) RaiseDuplicate(Qualifier, name, SKindPointerType, rec->RecRegistrationType);
        if (As<TPointerTypeRecord>(rec)->RecTypeInfo != TypeInfo) RaiseNotUnique(Qualifier, name, SKindPointerType);
        return As<TPointerTypeRecord>(rec);
    }
    As<TPointerTypeRecord>(rec)->RecTypeInfo = TypeInfo;
    return As<TPointerTypeRecord>(rec);
}

// ---- name resolution -------------------------------------------------------------------------

namespace {

inline PRegistrationBaseRecord Rec(void* Handle) noexcept { return static_cast<PRegistrationBaseRecord>(Handle); }

// The base word of GetIdentifierFlags, in TIdentifierRegKind order.
constexpr uint16_t KindFlags[IdentifierRegKindCount] = {
    0,                          // crtNone
    0x0010,                     // crtBooleanConst
    0x0010, 0x0010, 0x0010, 0x0010,   // crtUInt32Const .. crtInt64Const
    0x0010,                     // crtExtended
    0x0010, 0x0010,             // crtAnsiChar, crtWideChar
    0x0010, 0x0010,             // crtAnsiString, crtUnicodeString
    0x0050, 0x0050,             // crtObject, crtInterface
    0x0010,                     // crtGUIDConst
    0x0010,                     // crtBoxedValue
    0x0054,                     // ctqClass
    0x0014,                     // ctqInterface
    0x0044,                     // ctqDataClassType
    0x0002,                     // qQualifier
    0x0001,                     // qUnit
    0x0002,                     // qEnumeration
    0,                          // dcVirtualMethodSlot
    0x0310,                     // dcFieldManagement
    0x0030,                     // lcLocal
    0x0010,                     // lcLocalReadOnly
    0, 0,                       // conProcedureContainer, conMethodContainer
    0,                          // fcProcedure
    0x0100,                     // fcMethod
    0x0300,                     // fcProperty
    0,                          // tSimpleType
    0x0004,                     // qPointerType
};

// Every procedure type that yields a value, constructors included.
constexpr bool YieldsValue(TProcedureType t) noexcept { return IsFunctionType(t) || t == ptConstructor; }

[[noreturn]] void RaiseRefused(PRegistrationBaseRecord Registration, TElementService Service)
{
    static constexpr std::u16string_view Which[] = {SWhichCannotBeExecuted, SWhichCannotProvideValue, SWhichCannotConsumeValue};
    Rtl::Raise<EIdentifierRegister>(Format(SProvidedWasWhich, {KindPhrase(Registration->RecRegistrationType),
                                                               TIdentifierRegister::EncodeQualifiedIdentifier(Registration),
                                                               Which[static_cast<uint8_t>(Service)]}));
}

[[noreturn]] void RaiseWrongParameters(PRegistrationBaseRecord Registration)
{
    Rtl::Raise<EIdentifierRegister>(Format(SParametersIncorrectlySupplied, {KindPhrase(Registration->RecRegistrationType),
                                                                            TIdentifierRegister::EncodeQualifiedIdentifier(Registration)}));
}

template <class P, class... A>
Rtl::IPtr<ICodeElementServices> Provide(A&&... Args)
{
    return Rtl::IPtr<ICodeElementServices>(new P(std::forward<A>(Args)...));
}

// A binding created for a call site, bound to its parameters.
Rtl::IPtr<ICodeElementServices> Bound(const Rtl::IPtr<CodeEval::TParameterAbstractFunction>& Binding,
                                      const TCodeElementServicesArray& ParameterServices)
{
    return Binding->Bind(ParameterServices);
}

// The provider that reads a local, shared by every expression that reads
// it: a provider keeps no state of its own. VType: the kind of the local's
// type, checked by the caller on every request.
Rtl::IPtr<ICodeElementServices> LocalValueServices(TLocalRecord* Local, TBoxedValueKind VType)
{
    std::atomic_ref<ICodeElementServices*> cached(Local->RecValueServices);
    if (ICodeElementServices* services = cached.load(std::memory_order_acquire))
        return Rtl::IPtr<ICodeElementServices>(services);
    Rtl::IPtr<ICodeElementServices> made;
    const PRegistrationBaseRecord type = Local->RecTypeID;
    if (!type)
        made = Provide<TLocalValueProvider>(Local->RecVariable, bxVariant);
    else if (type->RecRegistrationType == ctqClass)
        made = Provide<TLocalObjectValueProvider>(Local->RecVariable, As<TClassRecord>(type)->RecValue);
    else
        made = Rtl::IPtr<ICodeElementServices>(NewLocalValueProvider(Local->RecVariable, VType));
    ICodeElementServices* expected = nullptr;
    made->_AddRef();   // the record's reference
    if (!cached.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) {
        made->_Release();
        return Rtl::IPtr<ICodeElementServices>(expected);
    }
    return made;
}

// The services of a constant, class, interface or data-class name.
Rtl::IPtr<ICodeElementServices> ConstantServices(PRegistrationBaseRecord r)
{
    switch (r->RecRegistrationType) {
    case crtBooleanConst: return Provide<TBooleanConstValueProvider>(As<TBooleanConstRecord>(r)->RecValue);
    case crtUInt32Const: return Provide<TUInt32ConstValueProvider>(As<TIntegerConstRecord>(r)->RecUInt32);
    case crtUInt64Const: return Provide<TUInt64ConstValueProvider>(As<TIntegerConstRecord>(r)->RecUInt64);
    case crtInt32Const: return Provide<TInt32ConstValueProvider>(As<TIntegerConstRecord>(r)->RecInt32);
    case crtInt64Const: return Provide<TInt64ConstValueProvider>(As<TIntegerConstRecord>(r)->RecInt64);
    case crtExtended: return Provide<TExtendedConstValueProvider>(As<TExtendedConstRecord>(r)->RecValue);
    case crtAnsiChar: return Provide<TAnsiCharConstValueProvider>(As<TCharConstRecord>(r)->RecAnsiChar);
    case crtWideChar: return Provide<TWideCharConstValueProvider>(As<TCharConstRecord>(r)->RecWideChar);
    case crtAnsiString:
        return Provide<TAnsiStringConstValueProvider>(TAnsiStrRec::Get(As<TAnsiStringConstRecord>(r)->RecValue));
    case crtUnicodeString:
        return Provide<TUnicodeStringConstValueProvider>(
            UnicodeStringView(TUnicodeStrRec::Get(As<TUnicodeStringConstRecord>(r)->RecValue)));
    case crtObject: return Provide<TObjectConstValueProvider>(As<TObjectConstRecord>(r)->RecValue);
    case crtInterface: return Provide<TInterfaceConstValueProvider>(As<TInterfaceConstRecord>(r)->RecValue);
    case crtGUIDConst: return Provide<TGUIDConstValueProvider>(As<TGUIDConstRecord>(r)->RecValue);
    case crtBoxedValue: return Provide<TBoxedValueConstValueProvider>(As<TBoxedValueConstRecord>(r)->RecValue, sOk);
    case ctqClass: return Provide<TClassConstValueProvider>(As<TClassRecord>(r)->RecValue);
    case ctqInterface: return Provide<TInterfaceReferenceConstValueProvider>(As<TInterfaceQualifierRecord>(r)->RecGUID);
    case ctqDataClassType: return Provide<TDataClassTypeConstValueProvider>(As<TDataClassTypeRecord>(r)->RecDataClass);
    default: Rtl::Raise<EIdentifierRegisterException>(SInvalidOperation);
    }
}

}  // namespace

// A type's default property is set with its names.
PPropertyRecord TIdentifierRegister::InheritedDefaultProperty(PRegistrationBaseRecord Registration) const
{
    if (!Registration) return nullptr;
    if (Registration->RecRegistrationType == ctqClass) {
        for (PClassRecord c = As<TClassRecord>(Registration); c; c = c->RecParent) {
            RegisterDeferredNames(Base(c));
            if (c->RecDefaultProperty) return c->RecDefaultProperty;
        }
    } else if (Registration->RecRegistrationType == ctqInterface) {
        for (PInterfaceQualifierRecord i = As<TInterfaceQualifierRecord>(Registration); i; i = i->RecParent) {
            RegisterDeferredNames(Base(i));
            if (i->RecDefaultProperty) return i->RecDefaultProperty;
        }
    }
    return nullptr;
}

void* TIdentifierRegister::GetDefaultProperty(void* Registration)
{
    return InheritedDefaultProperty(Rec(Registration));
}

TIdentifierInfoResult TIdentifierRegister::FindIdentifier(void* Qualifier, UnicodeStringView Identifier, int32_t ParameterCount,
                                                          TIdentifierInfoParameterKind ParameterKind, void*& SelfInfo,
                                                          void*& IdentifierInfo, bool& ConsumesPropertyParams)
{
    ConsumesPropertyParams = false;
    PRegistrationBaseRecord self = Rec(SelfInfo);
    PRegistrationBaseRecord info = Rec(IdentifierInfo);
    const TIdentifierInfoResult answer =
        DesignatorFindDeep(Rec(Qualifier), Identifier, IdentifierHash(Identifier), ParameterCount, ParameterKind, false, false,
                           self, info, ConsumesPropertyParams);
    SelfInfo = self;
    IdentifierInfo = info;
    return answer;
}

TIdentifierInfoResult TIdentifierRegister::FindInheritedIdentifier(UnicodeStringView Identifier, int32_t ParameterCount,
                                                                   TIdentifierInfoParameterKind ParameterKind, void*& SelfInfo,
                                                                   void*& IdentifierInfo, bool& ConsumesPropertyParams)
{
    TIdentifierRegister* owner = nullptr;
    if (!FindSelfRegistrationOwner(owner)) return ireNoInheritedInstance;
    PRegistrationBaseRecord type = owner->FSelfRegistrationComplexType;
    if (!type || type->RecRegistrationType != ctqDataClassType) return ireNoInheritedInstance;
    PRegistrationBaseRecord parent = Base(As<TDataClassTypeRecord>(type)->RecParent);
    if (!parent) return ireNoInheritedInstance;
    SelfInfo = owner->FSelfRegistration;
    ConsumesPropertyParams = false;
    PRegistrationBaseRecord self = owner->FSelfRegistration;   // the lookup below does not change it
    PRegistrationBaseRecord info = Rec(IdentifierInfo);
    const TIdentifierInfoResult answer = owner->DesignatorFindDeep(parent, Identifier, IdentifierHash(Identifier), ParameterCount,
                                                                   ParameterKind, false, true, self, info, ConsumesPropertyParams);
    IdentifierInfo = info;
    return IsIdentifierFound(answer) ? irsIdentifierFoundQualified : answer;
}

UnicodeString TIdentifierRegister::GetRegistrationName(void* Registration)
{
    return EncodeQualifiedIdentifier(Rec(Registration));
}

UnicodeString TIdentifierRegister::GetQualifiedName(void* Qualifier, UnicodeStringView Identifier)
{
    return EncodeQualifiedIdentifier(Rec(Qualifier), Identifier);
}

UnicodeString TIdentifierRegister::GetKindDescription(void* Registration)
{
    PRegistrationBaseRecord r = Rec(Registration);
    return r ? KindPhrase(r->RecRegistrationType) : UnicodeString();
}

uint16_t TIdentifierRegister::GetIdentifierFlags(void* Registration)
{
    PRegistrationBaseRecord r = Rec(Registration);
    if (!r) return 0;
    const TIdentifierRegKind kind = r->RecRegistrationType;
    uint16_t flags = KindFlags[static_cast<uint8_t>(kind)];
    switch (kind) {
    case ctqClass:
    case ctqInterface:
        if (InheritedDefaultProperty(r)) flags |= ifIndexList;
        break;
    case lcLocal:
    case lcLocalReadOnly:
        if (As<TLocalRecord>(r)->RecTypeID) flags |= ifTyped;
        break;
    case fcProcedure:
    case fcMethod: {
        auto* p = As<TProcedureRecord>(r);
        if (YieldsValue(p->RecProcedureType)) flags |= ifValue;
        if (p->RecParameterCount != (kind == fcMethod ? 1 : 0)) flags |= ifParameters;
        break;
    }
    case fcProperty: {
        auto* p = As<TPropertyRecord>(r);
        if (p->RecGetterClass) flags |= ifValue;
        if (p->RecParameterCount != 1) flags |= ifIndexList;
        break;
    }
    default: break;
    }
    return flags;
}

void* TIdentifierRegister::GetTypeID(void* Qualifier, void* Registration)
{
    PRegistrationBaseRecord r = Rec(Registration);
    if (!r) return nullptr;
    switch (r->RecRegistrationType) {
    case crtObject: return As<TObjectConstRecord>(r)->RecTypeID;
    case crtInterface: return As<TInterfaceConstRecord>(r)->RecTypeID;
    case crtBoxedValue: return As<TBoxedValueConstRecord>(r)->RecTypeID;
    case dcFieldManagement: return As<TFieldManagementRecord>(r)->RecTypeID;
    case lcLocal:
    case lcLocalReadOnly: return As<TLocalRecord>(r)->RecTypeID;
    case fcProcedure:
    case fcMethod: {
        auto* p = As<TProcedureRecord>(r);
        return p->RecProcedureType == ptConstructor ? Qualifier : p->RecTypeID;
    }
    case ctqClass:
    case ctqInterface:
    case ctqDataClassType:
    case qQualifier:
    case qUnit:
    case qEnumeration:
    case tSimpleType:
    case qPointerType: return r;
    case fcProperty: {
        auto* p = As<TPropertyRecord>(r);
        return p->RecGetterClass ? p->RecTypeID : nullptr;
    }
    default: return nullptr;
    }
}

Rtl::IPtr<ICodeElementServices> TIdentifierRegister::GetIdentifierServices(void* Registration,
                                                                          const TCodeElementServicesArray& ParameterServices,
                                                                          TElementService RequestedService)
{
    PRegistrationBaseRecord r = Rec(Registration);
    if (!r) return nullptr;
    const size_t count = ParameterServices.size();
    switch (const TIdentifierRegKind kind = r->RecRegistrationType) {
    case crtAnsiChar:
    case crtWideChar:
    case ctqInterface: return ConstantServices(r);
    case crtBooleanConst:
    case crtUInt32Const:
    case crtUInt64Const:
    case crtInt32Const:
    case crtInt64Const:
    case crtExtended:
    case crtAnsiString:
    case crtUnicodeString:
    case crtObject:
    case crtInterface:
    case crtGUIDConst:
    case crtBoxedValue:
    case ctqClass:
    case ctqDataClassType:
        if (RequestedService != esGetValue) RaiseRefused(r, RequestedService);
        if (count != 0) RaiseWrongParameters(r);
        return ConstantServices(r);
    case dcFieldManagement:
        if (RequestedService == esExecute) RaiseRefused(r, RequestedService);
        if (count != (RequestedService == esGetValue ? 1u : 2u)) RaiseWrongParameters(r);
        return Bound(RequestedService == esGetValue
                         ? As<TFieldManagementRecord>(r)->RecFieldManagement->GetPropertyGetter(static_cast<int32_t>(count))
                         : As<TFieldManagementRecord>(r)->RecFieldManagement->GetPropertySetter(static_cast<int32_t>(count)),
                     ParameterServices);
    case lcLocal:
    case lcLocalReadOnly: {
        auto* local = As<TLocalRecord>(r);
        if (RequestedService == esExecute || (RequestedService == esSetValue && kind == lcLocalReadOnly))
            RaiseRefused(r, RequestedService);
        if (RequestedService == esGetValue) return LocalValueServices(local, GetVType(local->RecTypeID));
        if (count != 1)
            Rtl::Raise<EIdentifierRegister>(Format(SSettingValueShouldBeProvided, {KindPhrase(kind), EncodeQualifiedIdentifier(r)}));
        return Provide<TVariableAssignmentProcessItemObject>(local->RecVariable, ParameterServices[0], GetVType(local->RecTypeID),
                                                             local->RecAllowedStatusses);
    }
    case fcProcedure:
    case fcMethod: {
        auto* p = As<TProcedureRecord>(r);
        if (RequestedService == esSetValue || (RequestedService == esGetValue && !YieldsValue(p->RecProcedureType)))
            RaiseRefused(r, RequestedService);
        return p->RecClass->CreateBound(p->RecContext, p->RecData, ParameterServices);
    }
    case fcProperty: {
        auto* p = As<TPropertyRecord>(r);
        if (RequestedService == esExecute) RaiseRefused(r, RequestedService);
        if (RequestedService == esGetValue)
            return p->RecGetterClass ? p->RecGetterClass->CreateBound(p->RecGetterContext, p->RecGetterData, ParameterServices)
                                     : nullptr;
        return p->RecSetterClass ? p->RecSetterClass->CreateBound(p->RecSetterContext, p->RecSetterData, ParameterServices)
                                 : nullptr;
    }
    default: RaiseRefused(r, RequestedService);
    }
}

// ---- typed lookups -------------------------------------------------------------------------

PRegistrationBaseRecord TIdentifierRegister::FindTyped(const UnicodeString& QualifiedIdentifier, std::u16string_view WantedPhrase,
                                                       bool (*Accept)(TIdentifierRegKind))
{
    PRegistrationBaseRecord r = nullptr;
    if (!FindQualifiedDeep(QualifiedIdentifier, nullptr, r))
        Rtl::Raise<EIdentifierNotFound>(Format(SRequestedNotFound, {WantedPhrase, QualifiedIdentifier}));
    if (!Accept(r->RecRegistrationType))
        Rtl::Raise<EIdentifierNotFound>(
            Format(SRequestedFoundOther, {WantedPhrase, QualifiedIdentifier, KindPhrase(r->RecRegistrationType)}));
    return r;
}

PClassRecord TIdentifierRegister::GetClassQualifier(const UnicodeString& QualifiedIdentifier)
{
    return As<TClassRecord>(FindTyped(QualifiedIdentifier, SKindClass, [](TIdentifierRegKind k) { return k == ctqClass; }));
}

PDataClassTypeRecord TIdentifierRegister::GetDataClassType(const UnicodeString& QualifiedIdentifier)
{
    Utils::NoteAttributeUse(QualifiedIdentifier, Utils::TAttributeUse::auTypeName);
    return As<TDataClassTypeRecord>(
        FindTyped(QualifiedIdentifier, SKindDataClass, [](TIdentifierRegKind k) { return k == ctqDataClassType; }));
}

bool TIdentifierRegister::GetDataClass(const UnicodeString& Identifier, TDataClassType*& Value)
{
    Value = GetDataClassType(Identifier)->RecDataClass;
    return true;
}

PRegistrationBaseRecord TIdentifierRegister::GetDataTypeInfo(const UnicodeString& QualifiedIdentifier)
{
    Utils::NoteAttributeUse(QualifiedIdentifier, Utils::TAttributeUse::auTypeName);
    return FindTyped(QualifiedIdentifier, SKindType, [](TIdentifierRegKind k) {
        return k == ctqClass || k == ctqInterface || k == ctqDataClassType || k == qEnumeration || k == tSimpleType ||
               k == qPointerType;
    });
}

bool TIdentifierRegister::GetFieldManagement(const UnicodeString& QualifiedIdentifier, TBasicFieldManagement*& Value)
{
    Utils::NoteAttributeUse(QualifiedIdentifier, Utils::TAttributeUse::auField);
    Value = As<TFieldManagementRecord>(
                FindTyped(QualifiedIdentifier, SKindFieldManagement, [](TIdentifierRegKind k) { return k == dcFieldManagement; }))
                ->RecFieldManagement;
    return true;
}

PLocalRecord TIdentifierRegister::GetLocal(const UnicodeString& QualifiedIdentifier)
{
    return As<TLocalRecord>(FindTyped(QualifiedIdentifier, SKindLocal, [](TIdentifierRegKind k) { return k == lcLocal; }));
}

Rtl::IPtr<ICodeElementServices> TIdentifierRegister::GetLocalProvider(const UnicodeString& QualifiedIdentifier)
{
    PLocalRecord local = GetLocal(QualifiedIdentifier);
    // What reading the local in an expression gives for a number kind; the
    // shared provider where the expression would get the same one.
    const PRegistrationBaseRecord type = local->RecTypeID;
    const TBoxedValueKind vtype = GetVType(type);
    if (type && type->RecRegistrationType != ctqClass) return LocalValueServices(local, vtype);
    return Rtl::IPtr<ICodeElementServices>(NewLocalValueProvider(local->RecVariable, vtype));
}

Rtl::TObject* TIdentifierRegister::GetVirtualMethodSlot(PRegistrationBaseRecord Qualifier, const UnicodeString& Identifier)
{
    const UnicodeString name = EncodeQualifiedIdentifier(Qualifier, Identifier);
    if (!Qualifier || Qualifier->RecRegistrationType != ctqDataClassType)
        Rtl::Raise<EIdentifierResolving>(Format(SVirtualMethodOnlyDataObjectClasses, {name}));
    PRegistrationBaseRecord r = nullptr;
    if (!HashedFindDeep(Qualifier, Identifier, IdentifierHash(Identifier), r))
        Rtl::Raise<EIdentifierNotFound>(Format(SRequestedNotFound, {SKindVirtualMethodSlot, name}));
    if (r->RecRegistrationType != dcVirtualMethodSlot)
        Rtl::Raise<EIdentifierNotFound>(Format(SRequestedFoundOther, {SKindVirtualMethodSlot, name, KindPhrase(r->RecRegistrationType)}));
    return As<TVirtualMethodSlotRecord>(r)->RecVirtualMethodSlot;
}

TBoxedValueKind TIdentifierRegister::GetVType(PRegistrationBaseRecord TypeID) const
{
    if (!TypeID) return bxVariant;
    switch (TypeID->RecRegistrationType) {
    case ctqClass: return VTypeClassTyped;
    case ctqInterface: return bxInterface;
    case ctqDataClassType: return bxObject;
    case qEnumeration: return As<TQualifierRecord>(TypeID)->RecVType;
    case tSimpleType: return As<TSimpleTypeRecord>(TypeID)->RecVType;
    case qPointerType: return bxPointer;
    default:
        Rtl::Raise<EIdentifierRegister>(
            Format(SRequestedTypeFoundOther, {EncodeQualifiedIdentifier(TypeID), KindPhrase(TypeID->RecRegistrationType)}));
    }
}

TBoxedValueKind TIdentifierRegister::GetStorageVType(PRegistrationBaseRecord TypeID) const
{
    const TBoxedValueKind k = GetVType(TypeID);
    return k == VTypeClassTyped ? bxObject : k;
}

// ---- constants ----------------------------------------------------------------------------

namespace {

// Stores Value in the field of a new constant's record.
template <class R, class T>
PRegistrationBaseRecord SetConstValue(PRegistrationBaseRecord Rec, T R::*Field, std::type_identity_t<T> Value) noexcept
{
    As<R>(Rec)->*Field = Value;
    return Rec;
}

// The same for an owned string record: Value is released when NewRecord raises.
template <class R, class S, class F>
PRegistrationBaseRecord SetOwnedConstValue(F NewRecord, S* R::*Field, S* Value)
{
    PRegistrationBaseRecord rec;
    try {
        rec = NewRecord();
    } catch (...) {
        S::Release(Value);
        throw;
    }
    return SetConstValue(rec, Field, Value);
}

}  // namespace

PRegistrationBaseRecord TIdentifierRegister::NewConstant(UnicodeStringView Identifier, PRegistrationBaseRecord Qualifier,
                                                         TIdentifierRegKind Kind)
{
    PRegistrationBaseRecord r = nullptr;
    FindOrAddRegistration(Identifier, Qualifier, r, Kind, true);
    return r;
}

PRegistrationBaseRecord TIdentifierRegister::AddConstant(UnicodeStringView Identifier, bool Value, PRegistrationBaseRecord Qualifier)
{
    return SetConstValue(NewConstant(Identifier, Qualifier, crtBooleanConst), &TBooleanConstRecord::RecValue, Value);
}

PRegistrationBaseRecord TIdentifierRegister::AddCardinalConstant(UnicodeStringView Identifier, uint32_t Value,
                                                                 PRegistrationBaseRecord Qualifier)
{
    return SetConstValue(NewConstant(Identifier, Qualifier, crtUInt32Const), &TIntegerConstRecord::RecUInt32, Value);
}

PRegistrationBaseRecord TIdentifierRegister::AddConstant(UnicodeStringView Identifier, uint64_t Value, PRegistrationBaseRecord Qualifier)
{
    return SetConstValue(NewConstant(Identifier, Qualifier, crtUInt64Const), &TIntegerConstRecord::RecUInt64, Value);
}

PRegistrationBaseRecord TIdentifierRegister::AddIntegerConstant(UnicodeStringView Identifier, int32_t Value,
                                                                PRegistrationBaseRecord Qualifier)
{
    return SetConstValue(NewConstant(Identifier, Qualifier, crtInt32Const), &TIntegerConstRecord::RecInt32, Value);
}

PRegistrationBaseRecord TIdentifierRegister::AddConstant(UnicodeStringView Identifier, int64_t Value, PRegistrationBaseRecord Qualifier)
{
    return SetConstValue(NewConstant(Identifier, Qualifier, crtInt64Const), &TIntegerConstRecord::RecInt64, Value);
}

PRegistrationBaseRecord TIdentifierRegister::AddConstant(UnicodeStringView Identifier, double Value, PRegistrationBaseRecord Qualifier)
{
    return SetConstValue(NewConstant(Identifier, Qualifier, crtExtended), &TExtendedConstRecord::RecValue, Value);
}

PRegistrationBaseRecord TIdentifierRegister::AddConstant(UnicodeStringView Identifier, Rtl::AnsiChar Value,
                                                         PRegistrationBaseRecord Qualifier)
{
    return SetConstValue(NewConstant(Identifier, Qualifier, crtAnsiChar), &TCharConstRecord::RecAnsiChar, Value);
}

PRegistrationBaseRecord TIdentifierRegister::AddCharConstant(UnicodeStringView Identifier, Rtl::Char Value,
                                                             PRegistrationBaseRecord Qualifier)
{
    return SetConstValue(NewConstant(Identifier, Qualifier, crtWideChar), &TCharConstRecord::RecWideChar, Value);
}

PRegistrationBaseRecord TIdentifierRegister::AddConstant(UnicodeStringView Identifier, const Rtl::AnsiString& Value,
                                                         PRegistrationBaseRecord Qualifier)
{
    return SetOwnedConstValue([&] { return NewConstant(Identifier, Qualifier, crtAnsiString); },
                              &TAnsiStringConstRecord::RecValue, TAnsiStrRec::Create(Value));
}

PRegistrationBaseRecord TIdentifierRegister::AddConstant(UnicodeStringView Identifier, const UnicodeString& Value,
                                                         PRegistrationBaseRecord Qualifier)
{
    return SetOwnedConstValue([&] { return NewConstant(Identifier, Qualifier, crtUnicodeString); },
                              &TUnicodeStringConstRecord::RecValue, TUnicodeStrRec::Create(UnicodeStringView(Value)));
}

PRegistrationBaseRecord TIdentifierRegister::AddConstant(UnicodeStringView Identifier, const Rtl::TGUID& Value,
                                                         PRegistrationBaseRecord Qualifier)
{
    return SetConstValue(NewConstant(Identifier, Qualifier, crtGUIDConst), &TGUIDConstRecord::RecValue, Value);
}

PRegistrationBaseRecord TIdentifierRegister::AddConstant(UnicodeStringView Identifier, Rtl::TObject* Value,
                                                         PRegistrationBaseRecord TypeID, PRegistrationBaseRecord Qualifier)
{
    PRegistrationBaseRecord r = NewConstant(Identifier, Qualifier, crtObject);
    auto* rec = As<TObjectConstRecord>(r);
    rec->RecValue = Value;
    if (!TypeID && Value) TypeID = Base(GetClassQualifier(Value->ClassType(), {}, nullptr));
    rec->RecTypeID = TypeID;
    return r;
}

PRegistrationBaseRecord TIdentifierRegister::AddConstant(UnicodeStringView Identifier, Rtl::IInterface* Value,
                                                         PRegistrationBaseRecord TypeID, PRegistrationBaseRecord Qualifier)
{
    PRegistrationBaseRecord r = NewConstant(Identifier, Qualifier, crtInterface);
    auto* rec = As<TInterfaceConstRecord>(r);
    if (Value) Value->_AddRef();
    rec->RecValue = Value;
    rec->RecTypeID = TypeID;
    return r;
}

PRegistrationBaseRecord TIdentifierRegister::AddConstant(UnicodeStringView Identifier, const TBoxedValue& Value,
                                                         PRegistrationBaseRecord TypeID, PRegistrationBaseRecord Qualifier)
{
    switch (Value.VType) {
    case bxBoolean: return AddConstant(Identifier, Value.VBoolean != 0, Qualifier);
    case bxUInt32: return AddCardinalConstant(Identifier, Value.VUInt32, Qualifier);
    case bxUInt64: return AddConstant(Identifier, Value.VUInt64, Qualifier);
    case bxInt32: return AddIntegerConstant(Identifier, Value.VInt32, Qualifier);
    case bxInt64: return AddConstant(Identifier, Value.VInt64, Qualifier);
    case bxExtended: return AddConstant(Identifier, Value.VExtended, Qualifier);
    case bxAnsiChar: return AddConstant(Identifier, Value.VAnsiChar, Qualifier);
    case bxWideChar: return AddCharConstant(Identifier, Value.VWideChar, Qualifier);
    case bxAnsiString: return AddConstant(Identifier, BoxedAnsiString(Value), Qualifier);
    case bxUnicodeString: return AddConstant(Identifier, BoxedUnicodeString(Value), Qualifier);
    case bxObject: {
        // A freed object is registered as nil rather than read.
        Rtl::TObject* obj = Value.VObject.Instance;
        return AddConstant(Identifier, obj && Rtl::TObject::IsAlive(obj, Value.VObject.Serial) ? obj : nullptr, TypeID, Qualifier);
    }
    case bxGUID: return AddConstant(Identifier, Value.VGUID, Qualifier);
    default: {
        PRegistrationBaseRecord r = NewConstant(Identifier, Qualifier, crtBoxedValue);
        auto* rec = As<TBoxedValueConstRecord>(r);
        CopyBoxedValue(rec->RecValue, Value);
        rec->RecTypeID = TypeID;
        return r;
    }
    }
}

PRegistrationBaseRecord TIdentifierRegister::AddConstant(UnicodeStringView Identifier, const TOptimizedOrdinalValue& Value,
                                                         PRegistrationBaseRecord Qualifier)
{
    switch (Value.IntType) {
    case itUInt32: return AddCardinalConstant(Identifier, Value.VUInt32, Qualifier);
    case itUInt64: return AddConstant(Identifier, Value.VUInt64, Qualifier);
    case itInt32: return AddIntegerConstant(Identifier, Value.VInt32, Qualifier);
    case itInt64: break;
    }
    return AddConstant(Identifier, Value.VInt64, Qualifier);
}

// ---- variables ----------------------------------------------------------------------------

namespace {
void FillLocal(PRegistrationBaseRecord r, PPResultCache ResultCache, PRegistrationBaseRecord TypeID, TProviderResults Allowed) noexcept
{
    auto* local = As<TLocalRecord>(r);
    local->RecVariable = ResultCache;
    local->RecTypeID = TypeID;
    local->RecAllowedStatusses = Allowed;
    // A record filled again reads another variable.
    if (ICodeElementServices* services =
            std::atomic_ref<ICodeElementServices*>(local->RecValueServices).exchange(nullptr, std::memory_order_acq_rel))
        services->_Release();
}
}  // namespace

PRegistrationBaseRecord TIdentifierRegister::AddLocal(const UnicodeString& Identifier, PPResultCache ResultCache,
                                                      PRegistrationBaseRecord Qualifier, PRegistrationBaseRecord TypeID,
                                                      TProviderResults AllowedStatusses)
{
    Utils::NoteAttributeUse(Identifier, Utils::TAttributeUse::auNewVariable);
    PRegistrationBaseRecord r = nullptr;
    FindOrAddQualifiedRegistration(Identifier, Qualifier, r, lcLocal, true);
    FillLocal(r, ResultCache, TypeID, AllowedStatusses);
    return r;
}

PRegistrationBaseRecord TIdentifierRegister::AddLocal(const UnicodeString& Identifier, PPResultCache ResultCache,
                                                      PRegistrationBaseRecord TypeID, TProviderResults AllowedStatusses)
{
    return AddLocal(Identifier, ResultCache, nullptr, TypeID, AllowedStatusses);
}

PRegistrationBaseRecord TIdentifierRegister::AddReadOnlyLocal(const UnicodeString& Identifier, PPResultCache ResultCache,
                                                              PRegistrationBaseRecord TypeID, PRegistrationBaseRecord Qualifier,
                                                              TProviderResults AllowedStatusses)
{
    Utils::NoteAttributeUse(Identifier, Utils::TAttributeUse::auNewVariable);
    PRegistrationBaseRecord r = nullptr;
    FindOrAddRegistration(Identifier, Qualifier, r, lcLocalReadOnly, true);
    FillLocal(r, ResultCache, TypeID, AllowedStatusses);
    return r;
}

// ---- enumerations -------------------------------------------------------------------------

namespace {

void AddEnumerationElements(TIdentifierRegister& Register, PRegistrationBaseRecord Type,
                            const TIdentifierRegister::TDeferredNames& Names)
{
    const auto* info = static_cast<PTypeInfo>(Names.Source);
    for (int64_t i = 0; info->MinValue + i <= info->MaxValue; ++i)
        Register.AddIntegerConstant(info->EnumNames[i], static_cast<int32_t>(info->MinValue + i), Type);
}

}  // namespace

PQualifierRecord TIdentifierRegister::AddEnumerationConstants(PTypeInfo TypeInfo, PRegistrationBaseRecord Qualifier,
                                                              bool ElementsOnFirstUse)
{
    const int64_t low = TypeInfo->MinValue, high = TypeInfo->MaxValue;
    // Elements are Int32 constants and need names.
    if (high >= low && (!TypeInfo->EnumNames || low < INT32_MIN || high > INT32_MAX))
        Rtl::Raise<EInvalidType>(Format(SIdentifierNotSupportedAs,
                                        {EncodeQualifiedIdentifier(Qualifier, TypeInfo->Name), SKindEnumerationQualifier}));
    PRegistrationBaseRecord type = NewConstant(TypeInfo->Name, Qualifier, qEnumeration);
    As<TQualifierRecord>(type)->RecVType = bxInt32;
    const TDeferredNames elements{&AddEnumerationElements, TypeInfo, nullptr, 0};
    if (!ElementsOnFirstUse || !DeferNames(type, elements)) AddEnumerationElements(*this, type, elements);
    return As<TQualifierRecord>(type);
}

// ---- compiled code: enumerations, selectors, code texts ------------------------------------------

namespace {

// Frees a parse result and empties the evaluator on every way out.
struct TEvaluationGuard {
    TCodeParser* Parser;
    PParsedExpression Expression;
    TCodeEvaluator* Evaluator;
    ~TEvaluationGuard()
    {
        Parser->FreeParsedExpression(Expression);
        if (Evaluator) Evaluator->Clear();
    }
};

// Parses Code under Kind with Provider resolving names; a parser exception
// becomes E with the message Message() makes, the parser's exception inside.
template <class E, class M>
PParsedExpression ParseOrRaise(TCodeParser* Parser, const UnicodeString& Code, TGrammarKind Kind,
                               IIdentifierInfoProvider* Provider, const M& Message)
{
    try {
        return Parser->ParseCode(Code, Kind, TParseOptions{}, Provider);
    } catch (const Rtl::ERaise& e) {
        auto* outer = new E(Message());
        outer->SetInnerException(e.Shared());
        throw Rtl::ERaise(outer);
    }
}

inline bool IsParsed(PParsedExpression Expression) noexcept
{
    return Expression && Expression->RecParseResult == prSuccess;
}

// A boxed ordinal or character as the smallest int type that holds it.
bool NormalizeOrdinal(const TBoxedValue& Value, TOptimizedOrdinalValue& Result) noexcept
{
    switch (Value.VType) {
    case bxUInt32: Result = TOptimizedOrdinalValue::FromUInt32(Value.VUInt32); return true;
    case bxUInt64:
        Result = Value.VUInt64 <= UINT32_MAX ? TOptimizedOrdinalValue::FromUInt32(static_cast<uint32_t>(Value.VUInt64))
                                             : TOptimizedOrdinalValue::FromUInt64(Value.VUInt64);
        return true;
    case bxInt32:
        Result = Value.VInt32 >= 0 ? TOptimizedOrdinalValue::FromUInt32(static_cast<uint32_t>(Value.VInt32))
                                   : TOptimizedOrdinalValue::FromInt32(Value.VInt32);
        return true;
    case bxInt64: {
        const int64_t v = Value.VInt64;
        if (v >= 0)
            Result = v <= int64_t{UINT32_MAX} ? TOptimizedOrdinalValue::FromUInt32(static_cast<uint32_t>(v))
                                              : TOptimizedOrdinalValue::FromUInt64(static_cast<uint64_t>(v));
        else
            Result = v >= INT32_MIN ? TOptimizedOrdinalValue::FromInt32(static_cast<int32_t>(v)) : TOptimizedOrdinalValue::FromInt64(v);
        return true;
    }
    case bxAnsiChar: Result = TOptimizedOrdinalValue::FromUInt32(static_cast<uint8_t>(Value.VAnsiChar)); return true;
    case bxWideChar: Result = TOptimizedOrdinalValue::FromUInt32(Value.VWideChar); return true;
    default: return false;
    }
}

// The value after Value, widened past the maximum of a 32-bit type; false
// after the largest 64-bit value, which has no successor.
bool OrdinalSuccessor(TOptimizedOrdinalValue& Value) noexcept
{
    switch (Value.IntType) {
    case itUInt32:
        Value = Value.VUInt32 == UINT32_MAX ? TOptimizedOrdinalValue::FromUInt64(uint64_t{UINT32_MAX} + 1)
                                            : TOptimizedOrdinalValue::FromUInt32(Value.VUInt32 + 1);
        return true;
    case itInt32:
        Value = Value.VInt32 == INT32_MAX ? TOptimizedOrdinalValue::FromInt64(int64_t{INT32_MAX} + 1)
                                          : TOptimizedOrdinalValue::FromInt32(Value.VInt32 + 1);
        return true;
    case itUInt64:
        if (Value.VUInt64 == UINT64_MAX) return false;
        ++Value.VUInt64;
        return true;
    case itInt64:
        if (Value.VInt64 == INT64_MAX) return false;
        ++Value.VInt64;
        return true;
    }
    return false;
}

// Merges a value's int type into the enumeration's; false when it does not fit.
bool MergeIntType(TIntType& EnumType, const TOptimizedOrdinalValue& Value) noexcept
{
    const TIntType t = Value.IntType;
    switch (EnumType) {
    case itUInt32:
        if (t == itUInt64) EnumType = itUInt64;
        return t == itUInt32 || t == itUInt64;
    case itUInt64: return t == itUInt32 || t == itUInt64;
    case itInt32:
        if (t == itInt32) return true;
        if (t == itInt64 || (t == itUInt32 && Value.VUInt32 > uint32_t{INT32_MAX})) {
            EnumType = itInt64;
            return true;
        }
        if (t == itUInt32) return true;
        if (Value.VUInt64 <= uint64_t{INT64_MAX}) {
            EnumType = itInt64;
            return true;
        }
        return false;
    case itInt64: return t != itUInt64 || Value.VUInt64 <= uint64_t{INT64_MAX};
    }
    return false;
}

inline UnicodeStringView ElementName(PCodeElement Element) noexcept
{
    return TUnicodeStrRec::Get(Element->RecIdentifier ? Element->RecIdentifier->RecIdentifier : nullptr);
}

// The first and second child of an element (nil when missing).
inline PCodeElement Child(PCodeElement Element, int Index) noexcept
{
    PConsolidatedRecordLinkRecord l = Element->RecChildLinks;
    for (; l && Index > 0; --Index) l = l->RecNext;
    return l ? l->RecItem : nullptr;
}

}  // namespace

TCodeEvaluator& TIdentifierRegister::Evaluator()
{
    if (!FCodeEvaluator) FCodeEvaluator = new TCodeEvaluator(this);
    return *FCodeEvaluator;
}

PQualifierRecord TIdentifierRegister::NewEnumerationType(PRegistrationBaseRecord Qualifier, const UnicodeString& Identifier,
                                                         const UnicodeString& Elements, const UnicodeString& LowAlias,
                                                         const UnicodeString& HighAlias,
                                                         TRegistrationBaseRecordArray& ElementRegistrations)
{
    PRegistrationBaseRecord type = NewConstant(Identifier, Qualifier, qEnumeration);
    As<TQualifierRecord>(type)->RecVType = bxUInt32;

    const auto notParsed = [&] { return Format(SEnumElementListNotParsed, {Elements, Identifier}); };
    TEvaluationGuard guard{CodeParser(), nullptr, FCodeEvaluator};
    guard.Expression = ParseOrRaise<ECodeParsing>(CodeParser(), Elements, grEnumTypeElementList, this, notParsed);
    if (!IsParsed(guard.Expression)) Rtl::Raise<ECodeParsing>(notParsed());
    PCodeElement root = guard.Expression->RecCodeElement;
    if (!root || root->RecType != etEnumTypeElementList)
        Rtl::Raise<ECodeEvaluation>(Format(SEnumElementListNotEvaluated, {Elements, Identifier}));

    TRegistrationBaseRecordArray registered;
    TOptimizedOrdinalValue current = TOptimizedOrdinalValue::FromUInt32(0);
    TIntType enumType = itUInt32;
    bool first = true;
    for (PConsolidatedRecordLinkRecord l = root->RecChildLinks; l; l = l->RecNext) {
        PCodeElement element = l->RecItem;
        PCodeElement nameElement;
        if (element && element->RecType == etIdentifier) {
            nameElement = element;
            if (!first && !OrdinalSuccessor(current))
                Rtl::Raise<ECodeEvaluation>(Format(SEnumExpressionOverflow, {ElementName(nameElement), Identifier}));
        } else if (element && element->RecType == etEnumTypeElement) {
            nameElement = Child(element, 0);
            PCodeElement expression = Child(element, 1);
            if (!nameElement || nameElement->RecType != etIdentifier || !expression)
                Rtl::Raise<ECodeEvaluation>(Format(SEnumElementListNotEvaluated, {Elements, Identifier}));
            const UnicodeStringView name = ElementName(nameElement);
            guard.Evaluator = &Evaluator();
            Rtl::IPtr<ICodeElementServices> services;
            if (!guard.Evaluator->GetCodeElementServices(expression, esGetValue, services) || !services)
                Rtl::Raise<ECodeEvaluation>(Format(SEnumElementListNotEvaluated, {Elements, Identifier}));
            Rtl::IPtr<IValueProvider> provider = services->GetValueProvider(false, bxVariant);
            if (!provider || !provider->IsConstant())
                Rtl::Raise<ECodeEvaluation>(Format(SEnumExpressionNotConstant, {name, Identifier}));
            TBoxedValue value;
            const TProviderResult status = provider->GetValue(value);
            TOptimizedOrdinalValue next{};
            const bool valid = status == sOk && NormalizeOrdinal(value, next);
            if (IsValueDelivered(status)) ClearBoxedValue(value);
            if (!valid) Rtl::Raise<ECodeEvaluation>(Format(SEnumExpressionNoValidValue, {name, Identifier}));
            if (!first && CompareOrdinalValues(current, next) != 0)
                Rtl::Raise<ECodeEvaluation>(Format(SEnumExpressionNotIncreasing, {name, Identifier}));
            current = next;
        } else {
            Rtl::Raise<ECodeParsing>(Format(SEnumElementListNotEvaluated, {Elements, Identifier}));
        }
        const UnicodeStringView name = ElementName(nameElement);
        if (first)
            enumType = current.IntType;
        else if (!MergeIntType(enumType, current))
            Rtl::Raise<ECodeEvaluation>(Format(SEnumExpressionOverflow, {name, Identifier}));
        if (first && !LowAlias.empty()) registered.push_back(AddConstant(LowAlias, current, type));
        registered.push_back(AddConstant(name, current, type));
        first = false;
    }
    if (!first && !HighAlias.empty()) registered.push_back(AddConstant(HighAlias, current, type));
    ElementRegistrations = std::move(registered);
    return As<TQualifierRecord>(type);
}

TOrdinalSelectionArray TIdentifierRegister::GetOrdinalSelection(const UnicodeString& SelectionCode, TOrdinalKind OrdinalKind)
{
    TEvaluationGuard guard{CodeParser(), nullptr, &Evaluator()};
    // Messages are made only when they are raised.
    const auto notParsed = [&] { return Format(SSelectorNotParsed, {SelectionCode}); };
    const auto notEvaluated = [&] { return Format(SSelectorNotEvaluated, {SelectionCode}); };
    guard.Expression = ParseOrRaise<ECodeParsing>(CodeParser(), SelectionCode, grCaseLabelList, this, notParsed);
    if (!IsParsed(guard.Expression)) Rtl::Raise<ECodeParsing>(notParsed());
    PCodeElement root = guard.Expression->RecCodeElement;
    if (!root || root->RecType != etCaseLabelList) Rtl::Raise<ECodeEvaluation>(notEvaluated());

    auto evaluate = [&](PCodeElement Element) {
        Rtl::IPtr<ICodeElementServices> services;
        if (!guard.Evaluator->GetCodeElementServices(Element, esGetValue, services) || !services)
            Rtl::Raise<ECodeEvaluation>(notEvaluated());
        Rtl::IPtr<IValueProvider> provider = services->GetValueProvider(false, bxVariant);
        if (!provider || !provider->IsConstant())
            Rtl::Raise<ECodeEvaluation>(Format(SSelectorNotConstant, {SelectionCode}));
        TOptimizedOrdinalValue result{};
        bool valid = false;
        switch (OrdinalKind) {
        case okInteger: {
            TBoxedValue value;
            const TProviderResult status = provider->GetValue(value);
            valid = status == sOk && NormalizeOrdinal(value, result);
            if (IsValueDelivered(status)) ClearBoxedValue(value);
            break;
        }
        case okWideChar: {
            Rtl::Char c = 0;
            valid = provider->GetValue(c) == sOk;
            result = TOptimizedOrdinalValue::FromUInt32(c);
            break;
        }
        case okAnsiChar: {
            Rtl::AnsiChar c = 0;
            valid = provider->GetValue(c) == sOk;
            result = TOptimizedOrdinalValue::FromUInt32(static_cast<uint8_t>(c));
            break;
        }
        }
        if (!valid) Rtl::Raise<ECodeEvaluation>(Format(SSelectorNoValidValue, {SelectionCode}));
        return result;
    };

    TOrdinalSelectionArray result;
    for (PConsolidatedRecordLinkRecord l = root->RecChildLinks; l; l = l->RecNext) {
        PCodeElement label = l->RecItem;
        PCodeElement low = label && label->RecType == etCaseLabel ? Child(label, 0) : nullptr;
        if (!low) Rtl::Raise<ECodeEvaluation>(notEvaluated());
        const TOptimizedOrdinalValue first = evaluate(low);
        if (PCodeElement high = Child(label, 1)) {
            const TOptimizedOrdinalValue last = evaluate(high);
            result.push_back({first, isStartRange});
            result.push_back({last, isEndRange});
        } else {
            result.push_back({first, isSingle});
        }
    }
    return result;
}

Rtl::IPtr<ICodeElementServices> TIdentifierRegister::GetEvaluatedCode(const UnicodeString& Code, TGrammarKind GrammarKind,
                                                                     TElementService RequestedService)
{
    Utils::NoteAttributeUse(Code, GrammarKind == CodeEval::grStatement ? Utils::TAttributeUse::auStatement
                                                                       : Utils::TAttributeUse::auExpression);
    TEvaluationGuard guard{CodeParser(), nullptr, &Evaluator()};
    // Messages are made only when they are raised.
    const auto notParsed = [&] { return Format(SCodeCouldNotBeParsed, {Code}); };
    const auto notEvaluated = [&] { return Format(SCodeCouldNotBeEvaluated, {Code}); };
    guard.Expression = ParseOrRaise<ECodeParsing>(CodeParser(), Code, GrammarKind, this, notParsed);
    if (!IsParsed(guard.Expression)) Rtl::Raise<ECodeParsing>(notParsed());
    if (!guard.Expression->RecCodeElement) Rtl::Raise<ECodeParsing>(notEvaluated());
    Rtl::IPtr<ICodeElementServices> services;
    if (!guard.Evaluator->GetCodeElementServices(guard.Expression->RecCodeElement, RequestedService, services))
        Rtl::Raise<ECodeParsing>(notEvaluated());
    for (const auto& proxy : guard.Evaluator->CodeElementServicesProxys())
        if (!proxy->Stub())
            Rtl::Raise<EIdentifierResolving>(Format(
                SExternalCouldNotBeReferenced,
                {TUnicodeStrRec::Get(proxy->Identifier() ? proxy->Identifier()->RecIdentifier : nullptr)}));
    if (!services) Rtl::Raise<ECodeParsing>(notEvaluated());
    return services;
}

// ---- host-type cache ---------------------------------------------------------------------------

PRegistrationBaseRecord TStructuredTypeIdentifierIdentifierRegisterRegistration::GetBaseTypeType(TBoxedValueKind Kind) const noexcept
{
    const auto k = static_cast<uint8_t>(Kind);
    return k == 0 || k > FBaseTypeTypes.size() ? nullptr : FBaseTypeTypes[k - 1];
}

namespace {
[[noreturn]] void RaiseTypeNotFound(UnicodeStringView Name, std::u16string_view Phrase)
{
    Rtl::Raise<EIdentifierNotFound>(Format(STypeCouldNotBeFound, {Name, Phrase}));
}
[[noreturn]] void RaiseUniqueness(std::u16string_view Phrase, UnicodeStringView Name)
{
    Rtl::Raise<EIdentifierNotUnique>(Format(SUniquenessCheckFails, {Phrase, Name}));
}
}  // namespace

auto TStructuredTypeIdentifierIdentifierRegisterRegistration::RegisterClassType(DT& Cell, Rtl::TClass Class,
                                                                               UnicodeStringView Name) -> DT
{
    if (!Cell) Cell = FIdentifierRegister->GetClassQualifier(Class, Name, nullptr);
    if (!Cell) RaiseTypeNotFound(Class->Name, SKindClass);
    if (static_cast<PClassRecord>(Cell)->RecValue != Class) RaiseUniqueness(SKindClass, Class->Name);
    return Cell;
}

auto TStructuredTypeIdentifierIdentifierRegisterRegistration::RegisterInterfaceType(DT& Cell, DT Parent,
                                                                                   PInterfaceTypeInfo InterfaceTypeInfo,
                                                                                   UnicodeStringView Name) -> DT
{
    if (!Cell)
        Cell = FIdentifierRegister->GetInterfaceQualifier(InterfaceTypeInfo, static_cast<PInterfaceQualifierRecord>(Parent),
                                                          Name, nullptr);
    if (!Cell) RaiseTypeNotFound(InterfaceTypeInfo->Name, SKindInterfaceQualifier);
    if (static_cast<PInterfaceQualifierRecord>(Cell)->RecGUID != InterfaceTypeInfo->Guid)
        RaiseUniqueness(SKindInterfaceQualifier, InterfaceTypeInfo->Name);
    return Cell;
}

auto TStructuredTypeIdentifierIdentifierRegisterRegistration::RegisterSimpleType(DT& Cell, PTypeInfo TypeInfo,
                                                                                UnicodeStringView Name) -> DT
{
    TBoxedValueKind vtype;
    if (!TryGetSimpleTypeVType(TypeInfo, vtype))
        Rtl::Raise<EInvalidType>(Format(SIdentifierNotSupportedAs, {Name.empty() ? TypeInfo->Name : Name, SKindSimpleType}));
    if (!Cell) Cell = FIdentifierRegister->GetSimpleType(TypeInfo, Name, nullptr);
    if (!Cell) RaiseTypeNotFound(TypeInfo->Name, SKindSimpleType);
    if (static_cast<PSimpleTypeRecord>(Cell)->RecVType != vtype) RaiseUniqueness(SKindSimpleType, TypeInfo->Name);
    return Cell;
}

auto TStructuredTypeIdentifierIdentifierRegisterRegistration::RegisterRecordType(DT& Cell, PTypeInfo TypeInfo,
                                                                                UnicodeStringView Name) -> DT
{
    return RegisterSimpleType(Cell, TypeInfo, Name);
}

auto TStructuredTypeIdentifierIdentifierRegisterRegistration::RegisterPointerType(DT& Cell, PTypeInfo TypeInfo,
                                                                                 UnicodeStringView Name) -> DT
{
    if (!Cell) Cell = FIdentifierRegister->GetPointerType(TypeInfo, Name, nullptr);
    if (!Cell) RaiseTypeNotFound(TypeInfo->Name, SKindPointerType);
    if (static_cast<PPointerTypeRecord>(Cell)->RecTypeInfo != TypeInfo) RaiseUniqueness(SKindPointerType, TypeInfo->Name);
    return Cell;
}

void TStructuredTypeIdentifierIdentifierRegisterRegistration::RegisterStandardTypes()
{
    TIdentifierRegister& r = *FIdentifierRegister;
    // The thirteen standard simple types, in value-kind order bxBoolean .. bxVariant.
    const struct {
        DT* Cell;
        PTypeInfo TypeInfo;
        std::u16string_view Name;
    } simple[] = {
        {&FBoolean, &TypeInfoBoolean, {}},
        {&Fpointer, &TypeInfoPointer, {}},
        {&FUInt32, &TypeInfoCardinal, u"UInt32"},
        {&FUInt64, &TypeInfoUInt64, u"UInt64"},
        {&FInt32, &TypeInfoInteger, u"Int32"},
        {&FInt64, &TypeInfoInt64, {}},
        {&FCurrency, &TypeInfoCurrency, {}},
        {&FExtended, &TypeInfoExtended, {}},
        {&FAnsiChar, &TypeInfoAnsiChar, {}},
        {&FWideChar, &TypeInfoChar, {}},
        {&FAnsiString, &TypeInfoAnsiString, {}},
        {&FUnicodeString, &TypeInfoString, u"UnicodeString"},
        {&FVariant, &TypeInfoVariant, {}},
    };
    for (const auto& s : simple) *s.Cell = r.GetSimpleType(s.TypeInfo, s.Name);
    FTObject = r.GetClassQualifier(Rtl::TObject::StaticClass());
    FTClass = FTObject;
    FIInterface = r.GetInterfaceQualifier(&TypeInfoIInterface);
    FTGUID = r.GetSimpleType(&TypeInfoTGUID);

    for (size_t i = 0; i < std::size(simple); ++i) FBaseTypeTypes[i] = static_cast<PRegistrationBaseRecord>(*simple[i].Cell);
    auto set = [&](TBoxedValueKind k, DT cell) { FBaseTypeTypes[static_cast<uint8_t>(k) - 1] = static_cast<PRegistrationBaseRecord>(cell); };
    set(bxObject, FTObject);
    set(bxClass, FTClass);
    set(bxInterface, FIInterface);
    set(bxArray, nullptr);
    set(bxGUID, FTGUID);

    const struct {
        DT* Cell;
        PTypeInfo TypeInfo;
        std::u16string_view Name;
    } aliases[] = {
        {&F_string, &TypeInfoString, {}},
        {&FCardinal, &TypeInfoCardinal, {}},
        {&FTDatetime, &TypeInfoTDateTime, {}},
        {&FByte, &TypeInfoByte, {}},
        {&FWord, &TypeInfoWord, {}},
        {&FDWord, &TypeInfoCardinal, u"DWord"},
        {&FNativeInt, &TypeInfoNativeInt, u"NativeInt"},
        {&FNativeUInt, &TypeInfoNativeUInt, u"NativeUInt"},
        {&FTHandle, &TypeInfoNativeUInt, u"THandle"},
        {&FInteger, &TypeInfoInteger, {}},
    };
    for (const auto& s : aliases) *s.Cell = r.GetSimpleType(s.TypeInfo, s.Name);
}

}  // namespace IdentReg
