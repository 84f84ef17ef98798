// What both mask twins share: the class table of the special characters, the
// options and results, the records of an automaton and of a run, the eight
// record allocaters that hold one mask's automaton and runs, the builder of
// character-set edges and the escaping of literal text. A record that holds a
// character keeps the 8-bit and the UTF-16 form in one slot; each twin reads
// only its own.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "Rtl/Exceptions.h"
#include "Rtl/Sets.h"
#include "Rtl/Types.h"
#include "Utils/RecordAllocationUtils.h"

namespace Masks {

using Rtl::AnsiChar;
using Rtl::AnsiString;
using Rtl::Char;
using Rtl::UnicodeString;

// A run that would need more visits or contexts than a sane mask does (a
// match-all group of many alternatives that all match the same text).
class EMaskException : public Rtl::Exception {
    RTL_CLASS(EMaskException, Rtl::Exception)
public:
    using Rtl::Exception::Exception;
};
inline constexpr std::u16string_view SMaskTooComplex = u"Mask too complex to match at character %d";

// The bounds of one run, beyond which it raises EMaskException: the visits
// of one step, and the match-all contexts alive at once (the marks of k
// alternatives can make 2^k). A run reads them as it starts; a fuzzer
// lowers them to meet the refusal cheaply.
struct TMaskRunLimits {
    uint32_t StepVisits = 1u << 22;
    uint32_t LiveContexts = 1u << 12;
};
TMaskRunLimits MaskRunLimits() noexcept;
void SetMaskRunLimits(const TMaskRunLimits& Limits) noexcept;

// --- Language --------------------------------------------------------------------

// Class number (1..16) of each character code 0..255; 0 is an ordinary character.
using TMaskCharacterTable = std::array<uint8_t, 256>;
// The sixteen special characters in class order.
inline constexpr std::u16string_view SMaskSpecialCharacters = u"*?(){}[]^|%<>!-#";
// The table built from SMaskSpecialCharacters; what a nil table stands for.
const TMaskCharacterTable& DefaultMaskCharacterTable() noexcept;

enum class TAdvMatchOption : uint8_t {
    aoGroups,             // ( ) [ ] | are active
    aoCaseSensitive,      // literals compare exactly
    aoMatchAllStart,      // as if the mask began with *
    aoMatchAllEnd,        // as if it ended with *
    aoRootGroupMatchAll,  // top-level alternatives form a match-all group
    aoRepeatingGroup,     // { } are active
};
using TAdvMatchOptions = Rtl::TSet<TAdvMatchOption, 8>;

enum class TMatchResult : uint8_t { mrNone, mrPartialMatch, mrExactMatch, mrMatchBounded, mrMatchUnbounded };

enum class TMaskGroupType : uint8_t { mgRoot, mgAlternate, mgRepeating, mgMatchAll };

enum class TTransitionKind : uint8_t {
    tkCaseInsensitiveCharacter,
    tkCaseInsensitiveCharacterAlternative,
    tkCharacter,
    tkCharacterAlternative,
    tkWildcard,
    tkFreeRide,
    tkCheckAll,
    tkCreateMatchAllContext,
    tkCharacterset,
    tkNegateCharacterset,
};

enum class TFlag : uint8_t { psInQueue, psProcessing, psDirty, psWildCard, psUnboundedWildCard, psGroupForked };
using TFlags = Rtl::TSet<TFlag, 8>;

// --- Automaton records --------------------------------------------------------------

struct TMaskState;
struct TCharacterTransition;
struct TCharacterRangeRecord;
struct TContextRegistrationRecord;
struct TPathContextRecord;
struct TPathRecord;
struct TCharacterStateVisit;
struct TGroupStateRecord;
using PMaskState = TMaskState*;
using PCharacterTransition = TCharacterTransition*;
using PCharacterRangeRecord = TCharacterRangeRecord*;
using PContextRegistrationRecord = TContextRegistrationRecord*;
using PPathContextRecord = TPathContextRecord*;
using PPathRecord = TPathRecord*;
using PCharacterStateVisit = TCharacterStateVisit*;
using PGroupStateRecord = TGroupStateRecord*;

struct TMaskState {
    PCharacterTransition RecFirstTransition;
    PCharacterTransition RecFirstIncommingTransition;
    // Link of the walks over a whole automaton (reset, free); nil between them.
    PMaskState RecNextStateToDestroy;
    TFlags RecFlags;
    PContextRegistrationRecord RecFirstContext;
};

struct TCharacterTransition {
    PMaskState RecFromState;
    PMaskState RecToState;
    int32_t RecTransitionIndex;   // mask position, alternative number, or -1
    uint32_t RecPathCount;        // tkCheckAll: alternatives of its group
    PCharacterTransition RecNextStateTransition;
    PCharacterTransition RecNextIncommingStateTransition;
    TTransitionKind RecTransitionKind;
    union {
        PCharacterTransition RecAlternateTransition;  // the alternative kinds and tkCheckAll
        PCharacterRangeRecord RecCharacterRangeHead;  // the two set kinds
    };
    union {
        AnsiChar RecCharacter;
        Char RecWideCharacter;
    };
};

struct TCharacterRangeRecord {
    PCharacterRangeRecord RecNext;
    union {
        AnsiChar RecLowCharacter;
        Char RecLowWideCharacter;
    };
    union {
        AnsiChar RecHighCharacter;
        Char RecHighWideCharacter;
    };
};

// Compile time only.
struct TGroupStateRecord {
    PMaskState RecEntryState;
    PMaskState RecExitState;
    TMaskGroupType RecGroupType;
    bool RecWilcardlessAlternate;
    bool RecStartStatePrecedingWildcard;
    uint32_t RecPathCount;
    PGroupStateRecord RecParent;
};

// --- Run records --------------------------------------------------------------------

struct TCharacterStateVisit {
    PCharacterStateVisit RecNextVisit;
    PPathContextRecord RecPathContext;
    PPathRecord RecPath;
    PMaskState RecState;
};

struct TPathRecord {
    int32_t RecRefCount;
    PCharacterTransition RecTransition;
    PPathRecord RecLink;
    int32_t RecCharIndex;
    // Order of this path among the paths of its step (0 best); set by the runs.
    uint32_t RecRank;
    union {
        AnsiChar RecCharacter;
        Char RecWideCharacter;
    };
};

using TPathIndex = uint8_t;         // 0..31
using TPathIndexes = uint32_t;      // a set of TPathIndex, bit n for alternative n
using PPathIndexesArray = TPathIndexes*;

struct TPathContextRecord {
    PPathContextRecord RecContainerContext;
    int32_t RecRefCount;
    TPathIndexes RecPathIndexesData;
    PPathIndexesArray RecPathIndexes;
    uint32_t RecIndexSetCount;
    int32_t RecElementsCount;
};

struct TContextRegistrationRecord {
    PContextRegistrationRecord RecNext;
    PPathContextRecord RecContext;
};

// Ranks paths: one path laid out from its first character to its last.
struct TPathCompareRecord {
    int32_t RecMatchedChars = 0;
    PPathRecord RecPathTail = nullptr;
    std::vector<PPathRecord> RecPath;
};

// Two contexts are the same when they are one record, or both exist with the
// same marks and the same containers.
bool SameContext(PPathContextRecord A, PPathContextRecord B) noexcept;
// How often this thread has called SameContext: the work of telling
// contexts apart, which a run must keep in proportion to its visits.
uint64_t SameContextCalls() noexcept;
// Equal for contexts that are the same by SameContext.
size_t HashContext(PPathContextRecord Context) noexcept;

// --- Allocaters ----------------------------------------------------------------------

inline constexpr uint32_t kMaskPageSize = 16384;

// A TRecordAllocater of one record type with typed New; records start zeroed.
template <class TRecord>
class TMaskRecordAllocater : public Utils::TRecordAllocater {
public:
    TMaskRecordAllocater(uint32_t MaxPageSize, Utils::TRecordAlignment RecordAlignment)
        : TRecordAllocater(sizeof(TRecord), MaxPageSize, RecordAlignment, Utils::TRecordPoolLevel::plGlobal)
    {
    }
    TRecord* New() { return static_cast<TRecord*>(TRecordAllocater::New()); }

protected:
    void InitializeData(void* Data) override { *static_cast<TRecord*>(Data) = TRecord{}; }
};

class TCharacterRangeRecordAllocater : public TMaskRecordAllocater<TCharacterRangeRecord> {
    RTL_CLASS(TCharacterRangeRecordAllocater, Utils::TRecordAllocater)
public:
    using TMaskRecordAllocater::TMaskRecordAllocater;
    void ReleaseLinks(PCharacterRangeRecord CharacterRangeLinksHead);
};

class TTransitionRecordAllocater : public TMaskRecordAllocater<TCharacterTransition> {
    RTL_CLASS(TTransitionRecordAllocater, Utils::TRecordAllocater)
public:
    TTransitionRecordAllocater(TCharacterRangeRecordAllocater* RangeAllocater, uint32_t MaxPageSize,
                               Utils::TRecordAlignment RecordAlignment);
    ~TTransitionRecordAllocater() override { Clear(); }

    PCharacterTransition New(PMaskState FromState, PMaskState ToState, TTransitionKind TransitionKind);
    PCharacterTransition New(PMaskState FromState, PMaskState ToState, Char Character, bool CaseSensitive);
    PCharacterTransition New(PMaskState FromState, PMaskState ToState, AnsiChar Character, bool CaseSensitive);
    // An edge in neither list: the alternate edge of another.
    PCharacterTransition NewNonRegistered(PMaskState FromState, PMaskState ToState, TTransitionKind TransitionKind);

protected:
    void InitializeData(void* Data) override;
    void FinalizeData(void* Data, bool Clearing) override;

private:
    TCharacterRangeRecordAllocater* FRangeAllocater;
};

class TContextRegistrationRecordAllocater : public TMaskRecordAllocater<TContextRegistrationRecord> {
    RTL_CLASS(TContextRegistrationRecordAllocater, Utils::TRecordAllocater)
public:
    using TMaskRecordAllocater::TMaskRecordAllocater;
    void NewToList(PContextRegistrationRecord& List, PPathContextRecord Context);
    void ReleaseList(PContextRegistrationRecord& List);
};

class TMaskStateRecordAllocater : public TMaskRecordAllocater<TMaskState> {
    RTL_CLASS(TMaskStateRecordAllocater, Utils::TRecordAllocater)
public:
    TMaskStateRecordAllocater(TContextRegistrationRecordAllocater* RegistrationAllocater, uint32_t MaxPageSize,
                              Utils::TRecordAlignment RecordAlignment);
    ~TMaskStateRecordAllocater() override { Clear(); }

protected:
    void FinalizeData(void* Data, bool Clearing) override;

private:
    TContextRegistrationRecordAllocater* FRegistrationAllocater;
};

class TGroupStateRecordAllocater : public TMaskRecordAllocater<TGroupStateRecord> {
    RTL_CLASS(TGroupStateRecordAllocater, Utils::TRecordAllocater)
public:
    using TMaskRecordAllocater::TMaskRecordAllocater;
    PGroupStateRecord New(TMaskGroupType GroupType, PMaskState EntryState, PGroupStateRecord Parent);
    // Releases the record and answers its parent.
    PGroupStateRecord Release(PGroupStateRecord Current);
};

// Contexts count the visits and the nested contexts that hold them; one that
// drops to no holder is released and lets go of its container.
class TPathContextRecordAllocater : public TMaskRecordAllocater<TPathContextRecord> {
    RTL_CLASS(TPathContextRecordAllocater, Utils::TRecordAllocater)
public:
    using TMaskRecordAllocater::TMaskRecordAllocater;
    ~TPathContextRecordAllocater() override { Clear(); }

    PPathContextRecord New(PPathContextRecord Container);
    void AddRef(PPathContextRecord Context) noexcept
    {
        if (Context) ++Context->RecRefCount;
    }
    void Release(PPathContextRecord Context) noexcept;
    bool IsSet(PPathContextRecord Context, uint32_t Index) const noexcept;
    // True, nothing changed, when alternative Index is already marked;
    // otherwise marks it, in a copy when the context is shared.
    bool SetIndex(PPathContextRecord& PathContext, int32_t Index);
    // 32-bit words of mark sets held by live contexts beyond the inline one.
    uint64_t ExtraWords() const noexcept { return FExtraWords; }
    // Contexts in use, counted without walking the pages.
    uint32_t LiveContexts() const noexcept { return FLiveContexts; }

protected:
    void InitializeData(void* Data) override;
    void FinalizeData(void* Data, bool Clearing) override;

private:
    void Grow(PPathContextRecord Context, int32_t Elements);
    uint64_t FExtraWords = 0;
    uint32_t FLiveContexts = 0;
};

class TPathRecordAllocater : public TMaskRecordAllocater<TPathRecord> {
    RTL_CLASS(TPathRecordAllocater, Utils::TRecordAllocater)
public:
    using TMaskRecordAllocater::TMaskRecordAllocater;
    PPathRecord New(Char Character, int32_t CharIndex, PCharacterTransition Transition, PPathRecord Link);
    PPathRecord New(AnsiChar Character, int32_t CharIndex, PCharacterTransition Transition, PPathRecord Link);
    void AddRef(PPathRecord Path) noexcept
    {
        if (Path) ++Path->RecRefCount;
    }
    // Drops one reference (the caller's); at 0 the record goes back and its
    // predecessor loses one in turn.
    void Release(PPathRecord Path) noexcept;
};

class TCharacterStateVisitRecordAllocater : public TMaskRecordAllocater<TCharacterStateVisit> {
    RTL_CLASS(TCharacterStateVisitRecordAllocater, Utils::TRecordAllocater)
public:
    TCharacterStateVisitRecordAllocater(TPathContextRecordAllocater* ContextAllocater,
                                        TPathRecordAllocater* PathAllocater,
                                        TContextRegistrationRecordAllocater* RegistrationAllocater,
                                        uint32_t MaxPageSize, Utils::TRecordAlignment RecordAlignment);

    // Each takes one reference on Context and on Path.
    PCharacterStateVisit New(PPathContextRecord Context, PPathRecord Path, PMaskState State,
                             PCharacterStateVisit NextVisit);
    PCharacterStateVisit New(PPathContextRecord Context, PPathRecord Path, PMaskState State,
                             PCharacterStateVisit& HeadVisit, PCharacterStateVisit& TailVisit);
    PCharacterStateVisit NewCreateContext(PPathContextRecord Context, PPathRecord Path, PMaskState State,
                                          PCharacterStateVisit& HeadVisit, PCharacterStateVisit& TailVisit);
    PCharacterStateVisit NewReleaseContext(PPathContextRecord Context, PPathRecord Path, PMaskState State,
                                           PCharacterStateVisit& HeadVisit, PCharacterStateVisit& TailVisit);
    // Clears psInQueue and the context registrations of each visit's state.
    void ResetList(PCharacterStateVisit HeadVisit);
    // The same, and releases the visits with their references.
    void ReleaseList(PCharacterStateVisit HeadVisit);
    // One visit and its references.
    void ReleaseVisit(PCharacterStateVisit Visit);

private:
    TPathContextRecordAllocater* FContextAllocater;
    TPathRecordAllocater* FPathAllocater;
    TContextRegistrationRecordAllocater* FRegistrationAllocater;
};

// The eight allocaters of one mask's automaton and runs.
struct TMaskAllocatersRecord {
    TCharacterStateVisitRecordAllocater* RecCharacterStateVisit = nullptr;
    TMaskStateRecordAllocater* RecMaskState = nullptr;
    TPathContextRecordAllocater* RecPathContext = nullptr;
    TTransitionRecordAllocater* RecTransition = nullptr;
    TContextRegistrationRecordAllocater* RecContextRegistration = nullptr;
    TGroupStateRecordAllocater* RecGroupState = nullptr;
    TPathRecordAllocater* RecPath = nullptr;
    TCharacterRangeRecordAllocater* RecCharacterRange = nullptr;
};

void CreateMaskAllocaters(TMaskAllocatersRecord& Allocaters);
// Frees the eight and every record taken from them; nil fields are skipped.
void FreeMaskAllocaters(TMaskAllocatersRecord& Allocaters);

// --- Character sets ------------------------------------------------------------------

// Collects the ranges of the set being read and turns them into one edge.
template <class TChar>
class TCharSetManagerOf : public Rtl::TObject {
public:
    explicit TCharSetManagerOf(const TMaskAllocatersRecord& MaskAllocaters)
        : FCharacterRangeRecordAllocater(MaskAllocaters.RecCharacterRange),
          FTransitionRecordAllocater(MaskAllocaters.RecTransition)
    {
    }
    ~TCharSetManagerOf() override { Clear(); }

    bool Negated() const noexcept { return FNegated; }
    void SetNegated(bool Value) noexcept { FNegated = Value; }

    // Left out when ACharHigh is below ACharLow.
    void AddCharacterRange(TChar ACharLow, TChar ACharHigh);
    // One set edge over the collected ranges; the manager's list is then empty.
    PCharacterTransition CreateTransitions(PMaskState FromState, PMaskState ToState, int32_t Index);
    void Clear();

private:
    bool FNegated = false;
    TCharacterRangeRecordAllocater* FCharacterRangeRecordAllocater;
    PCharacterRangeRecord FCharacterRangeHead = nullptr;
    PCharacterRangeRecord FCharacterRangeTail = nullptr;
    TTransitionRecordAllocater* FTransitionRecordAllocater;
};

extern template class TCharSetManagerOf<Char>;
extern template class TCharSetManagerOf<AnsiChar>;

// The text with the escape character before every character of code 0..255
// whose class is not 0; as a mask the result matches the text literally.
UnicodeString EscapeMaskText(const UnicodeString& Text, const TMaskCharacterTable* Table = nullptr);
AnsiString EscapeMaskText(const AnsiString& Text, const TMaskCharacterTable* Table = nullptr);

}  // namespace Masks
