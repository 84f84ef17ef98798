// What the identifier register's own sources share: the state a root
// register shares with the registers nested under it (record allocaters,
// parser, lock and the names put off), and the small helpers its lookups,
// its names put off and its services use alike.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "CodeEval/CodeParser.h"
#include "IdentReg/IdentifierRegister.h"

namespace IdentReg {

namespace RegisterInternals {

inline Rtl::UnicodeString KindPhrase(TIdentifierRegKind Kind) { return IdentifierRegKindDescription(Kind); }

constexpr bool IsFunctionType(TProcedureType t) noexcept
{
    return t == ptFunction || t == ptObjectFunction || t == ptVirtualObjectFunction || t == ptInterfaceFunction ||
           t == ptClassFunction;
}

inline uint8_t MembersState(PRegistrationBaseRecord Qualifier) noexcept
{
    return std::atomic_ref(Qualifier->RecMembers).load(std::memory_order_acquire);
}

inline PRegistrationBaseRecord Rec(void* Handle) noexcept { return static_cast<PRegistrationBaseRecord>(Handle); }

// Whether Text is a dotted name of ASCII identifiers ("Integer",
// "TNode.Make"), none of them a reserved word: the code parser reads such a
// name as its parts between the dots, so a lookup splits it without the
// parser. Any other text goes to the parser.
bool IsPlainDottedName(Rtl::UnicodeStringView Text) noexcept;

}  // namespace RegisterInternals

// ---- shared state of a root ---------------------------------------------------------

struct TIdentifierRegister::TAllocaters {
    static constexpr int AllocaterSlotCount = 23;
    // kind -> allocater slot (0: none; 22: overloads, which come from the
    // procedure-record allocater).
    static constexpr uint8_t KindSlot[IdentifierRegKindCount] = {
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
    static constexpr uint32_t PageSize = 16384;

    std::unique_ptr<TProcedureRecordAllocater> Procedures;
    std::unique_ptr<TRegistrationLinkRecordAllocater> Links;
    std::array<std::unique_ptr<TRegistrationRecordAllocater>, AllocaterSlotCount> Kinds;
    std::unique_ptr<CodeEval::TCodeParser> Parser;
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

    // Registers entry I; the caller holds the lock (DeferredNames.cpp).
    void Run(size_t I);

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
    CodeEval::TCodeParser& CodeParser()
    {
        std::call_once(ParserMade, [this] { Parser = std::make_unique<CodeEval::TCodeParser>(ParsingOptions); });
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

}  // namespace IdentReg
