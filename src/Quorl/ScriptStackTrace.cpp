// Script stack frames, their text and the pool of position records.
#include "Quorl/ScriptStackTrace.h"

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>
#include <new>

#include "Quorl/BaseProcessItems.h"
#include "Quorl/ExceptionsCnst.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"
#include "Utils/RecordAllocationUtils.h"

namespace Quorl {

namespace {

// Keeps the chain of wrapped commands running on each thread and turns it into text when an
// exception object is made. Each TStackBuilderProcessItem pushes a frame that points at a counted
// position record, runs its inner item and pops the frame; the capture hook reads the chain from
// TTop. Position records come from one pool and go back with their last holder, so after
// disabling, the pool may live on until the last record returns. Name texts are stored once and
// pointed at by records. Pool, names and kept places share GLock, while the frame chain is per
// thread and needs no lock.
class TScriptStackInfoRecordAllocater final : public Utils::TRecordAllocater {
public:
    TScriptStackInfoRecordAllocater()
        : TRecordAllocater(sizeof(TScriptStackInfoRecord), 65536, Utils::TRecordAlignment::alNativeSize,
                           Utils::TRecordPoolLevel::plGlobal) {}
    // Clear has to run here, while the overrides below are still in force: by the time the base
    // destructor runs, a virtual call no longer reaches them.
    ~TScriptStackInfoRecordAllocater() override { Clear(); }

protected:
    // Value initialization zeroes the record. NewScriptStackInfo relies on that for the reference
    // count and the nesting level, which it does not set.
    void InitializeData(void* Data) override { new (Data) TScriptStackInfoRecord{}; }
    void FinalizeData(void* Data, bool) override { static_cast<TScriptStackInfoRecord*>(Data)->~TScriptStackInfoRecord(); }
};

// Not recursive: a function that holds it must not call one that takes it, such as
// KeepCommandNames or ReleaseInfo.
std::mutex GLock;
std::unique_ptr<TScriptStackInfoRecordAllocater> GAllocater;   // guarded by GLock

// Disabled while records were still in use: the last one takes the pool along.
bool GPoolOrphaned = false;   // guarded by GLock

// The caller holds GLock and has seen that no record is in use, since the records' memory goes
// with the pool.
void ResetPool() noexcept
{
    GAllocater.reset();
    GPoolOrphaned = false;
}

// The file and element names of the commands' places, by index - 1, kept
// for the program's life: records and lists point at them. A deque, so
// that the texts stay where they are as pairs are added.
struct TPlaceNames {
    std::deque<std::pair<Rtl::UnicodeString, Rtl::UnicodeString>> Pairs;
    // The value is the pair's position plus one, so the first pair gets 1 and 0 stays free to mean
    // no place.
    std::unordered_map<Rtl::UnicodeString, uint32_t> Index;   // file NUL element
};
TPlaceNames GPlaceNames;   // guarded by GLock

// The places of the last objects raised that are no Exception, the newest
// at GNextPlace - 1; an object is known by its address and serial number.
struct TKeptPlace {
    // Compared but never followed, because the object may be gone while its entry stays.
    const Rtl::TObject* Object = nullptr;
    uint64_t Serial = 0;
    TRaisedObjectPlace Place;
};
constexpr size_t KeptPlaces = 8;
std::array<TKeptPlace, KeptPlaces> GKeptPlaces;   // guarded by GLock
// The slot to be given up next. It runs from 0 to 7 and then back to 0, so the ninth new object
// takes the slot of the first.
size_t GNextPlace = 0;                            // guarded by GLock

// The caller holds GLock, and the pointer returned is good only while it does. Unused entries have
// a null Object and so match nothing.
TKeptPlace* KeptPlaceOf(const Rtl::TObject& Object) noexcept
{
    for (TKeptPlace& kept : GKeptPlaces)
        if (kept.Object == &Object && kept.Serial == Object.Serial()) return &kept;
    return nullptr;
}

// The entry of Object, a new one (the oldest given up) when it has none.
TKeptPlace& KeepPlaceOf(const Rtl::TObject& Object)
{
    if (TKeptPlace* kept = KeptPlaceOf(Object)) return *kept;
    TKeptPlace& kept = GKeptPlaces[GNextPlace];
    GNextPlace = (GNextPlace + 1) % KeptPlaces;
    // Replaces the whole entry, so no text of the object given up shows up under the new one.
    kept = {&Object, Object.Serial(), {}};
    return kept;
}

// Changed only under GLock, but read without it by ScriptStackTraceEnabled.
std::atomic<bool> GEnabled{false};
thread_local const TScriptStackRecord* TTop = nullptr;

Rtl::UnicodeString CaptureScriptStack() { return TTop ? ScriptStackText(TTop) : Rtl::UnicodeString(); }

// Only the step from 1 to 0 gives the record back. A new record has count 0, so it must have been
// retained before its first release; otherwise the count goes to -1 and the record stays in use.
void ReleaseInfo(PScriptStackInfoRecord Info) noexcept
{
    if (Info->RecRefCnt.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    std::lock_guard lock(GLock);
    try {
        GAllocater->Release(Info);
    } catch (...) {
    }
    // The enabled test matters when the trace was switched on again after the pool was orphaned:
    // the pool is then in service and must stay.
    if (GPoolOrphaned && !GEnabled.load() && GAllocater->UsedRecords() == 0) ResetPool();
}

}  // namespace

void EnableScriptStackTrace()
{
    std::lock_guard lock(GLock);
    if (GEnabled.load()) return;
    Rtl::Exception::CaptureStackInfo = &CaptureScriptStack;
    // A pool left from before, with records still in use, is taken over instead of replaced.
    if (!GAllocater) GAllocater = std::make_unique<TScriptStackInfoRecordAllocater>();
    GEnabled.store(true);
}

bool ScriptStackTraceEnabled() noexcept { return GEnabled.load(std::memory_order_relaxed); }

bool ScriptStackTraceInstalled() noexcept
{
    return ScriptStackTraceEnabled() && Rtl::Exception::CaptureStackInfo == &CaptureScriptStack;
}

void DisableScriptStackTrace()
{
    std::lock_guard lock(GLock);
    if (!GEnabled.load()) return;
    // The hook is cleared only when it is still ours, so a hook that was installed over it stays
    // in place.
    if (Rtl::Exception::CaptureStackInfo == &CaptureScriptStack) Rtl::Exception::CaptureStackInfo = nullptr;
    GEnabled.store(false);
    // Records still held by wrappers keep the pool until they are returned.
    if (GAllocater) {
        if (GAllocater->UsedRecords() == 0)
            ResetPool();
        else
            GPoolOrphaned = true;
    }
}

TCommandNames KeepCommandNames(Rtl::UnicodeStringView Filename, Rtl::UnicodeStringView Element)
{
    Rtl::UnicodeString key;
    key.reserve(Filename.size() + 1 + Element.size());
    key.append(Filename);
    // The separator keeps pairs apart that would join to the same text: "ab" with "c" and "a" with
    // "bc" get different keys.
    key.push_back(u'\0');
    key.append(Element);
    std::lock_guard lock(GLock);
    auto found = GPlaceNames.Index.find(key);
    if (found == GPlaceNames.Index.end()) {
        GPlaceNames.Pairs.emplace_back(Rtl::UnicodeString(Filename), Rtl::UnicodeString(Element));
        // The pair has been appended already, so the size is its index counted from 1.
        found = GPlaceNames.Index.emplace(std::move(key), static_cast<uint32_t>(GPlaceNames.Pairs.size())).first;
    }
    const auto& names = GPlaceNames.Pairs[found->second - 1];
    return {names.first, names.second, found->second};
}

// Stores the views of Names without copying the texts, so Names has to come from KeepCommandNames,
// whose texts stay. The pool is made on demand because records are also used with the trace off.
PScriptStackInfoRecord NewScriptStackInfo(const TCommandNames& Names, int32_t LineNumber, int32_t Column)
{
    std::lock_guard lock(GLock);
    if (!GAllocater) GAllocater = std::make_unique<TScriptStackInfoRecordAllocater>();
    auto* info = static_cast<PScriptStackInfoRecord>(GAllocater->New());
    info->RecFilename = Names.Filename;
    info->RecLineNumber = LineNumber;
    info->RecColumn = Column;
    info->RecElement = Names.Element;
    info->RecNames = Names.Index;
    return info;
}

PScriptStackInfoRecord NewScriptStackInfo(Rtl::UnicodeStringView Filename, int32_t LineNumber, int32_t Column,
                                          Rtl::UnicodeStringView Element)
{
    // The names are looked up before the other overload takes GLock; both lock it, one after the
    // other.
    return NewScriptStackInfo(KeepCommandNames(Filename, Element), LineNumber, Column);
}

void RetainScriptStackInfo(PScriptStackInfoRecord Info) noexcept { Info->RecRefCnt.fetch_add(1, std::memory_order_relaxed); }

void ReleaseScriptStackInfo(PScriptStackInfoRecord Info) noexcept { ReleaseInfo(Info); }

TCommandPlace CommandPlace(const TScriptStackInfoRecord& Info) noexcept
{
    return {Info.RecLineNumber, Info.RecColumn, Info.RecNames};
}

// Call it only inside a catch handler: the bare throw below ends the program when no exception is
// being handled. The exception is rethrown to learn its type, and whatever is not an ERaise falls
// to the outermost handler unmarked.
void NoteRaisingCommand(const TCommandPlace& Place) noexcept
{
    // Index 0 has no pair; the look-up by Names - 1 further down would go out of range.
    if (Place.Names == 0) return;
    try {
        throw;
    } catch (const Rtl::ERaise& raised) {
        Rtl::Exception* exception = raised.AsException();
        const Rtl::TObject* object = raised.Object();
        // The first mark stays. As an exception passes outward through nested commands, the
        // innermost one marks it and the outer ones return here.
        if (!object || (exception && (!exception->StackTrace().empty() || !exception->StackInfo().empty()))) return;
        try {
            Rtl::UnicodeString filename, element;
            {
                std::lock_guard lock(GLock);
                if (const TKeptPlace* kept = exception ? nullptr : KeptPlaceOf(*object);
                    kept && (!kept->Place.StackTrace.empty() || !kept->Place.StackInfo.empty()))
                    return;
                const auto& names = GPlaceNames.Pairs[Place.Names - 1];
                // Copied so that the formatting can run without the lock.
                filename = names.first;
                element = names.second;
            }
            Rtl::UnicodeString trace = Rtl::Format(SRaisedByCommand, {element, filename, Place.Line, Place.Column});
            if (exception) {
                exception->SetStackTrace(std::move(trace));
            } else {
                // Locked again, as the first lock ended with its block. The entry may be missing
                // or given up by now, so KeepPlaceOf makes one when needed.
                std::lock_guard lock(GLock);
                KeepPlaceOf(*object).Place.StackTrace = std::move(trace);
            }
        } catch (...) {
        }
    } catch (...) {
    }
}

void NoteRaisedObject(const Rtl::TObject& Object)
{
    if (Object.Is<Rtl::Exception>()) return;
    // Captured before the lock is taken, so the text is built without holding up other threads.
    Rtl::UnicodeString stack = ScriptStackTraceInstalled() ? CaptureScriptStack() : Rtl::UnicodeString();
    std::lock_guard lock(GLock);
    // A place noted before belongs to an earlier raise of the same object.
    TKeptPlace& kept = KeepPlaceOf(Object);
    // The empty StackTrace lets NoteRaisingCommand mark this raise anew when no script stack was
    // captured.
    kept.Place = {std::move(stack), {}};
}

TRaisedObjectPlace RaisedObjectPlace(const Rtl::TObject& Object)
{
    std::lock_guard lock(GLock);
    const TKeptPlace* kept = KeptPlaceOf(Object);
    // Returned as a copy, since another thread may reuse the entry once the lock is released.
    return kept ? kept->Place : TRaisedObjectPlace{};
}

uint32_t ScriptStackInfoRecordsInUse()
{
    std::lock_guard lock(GLock);
    return GAllocater ? GAllocater->UsedRecords() : 0;
}

const TScriptStackRecord* ScriptStackTop() noexcept { return TTop; }

Rtl::UnicodeString ScriptStackText(const TScriptStackRecord* Top)
{
    constexpr int kMaxLines = 100;
    Rtl::UnicodeString text;
    int lines = 0;
    for (const TScriptStackRecord* frame = Top; frame;) {
        if (lines > 0) text += u"\r\n";
        // Tested only when a further frame is waiting, so a chain of exactly 100 levels ends
        // without the cut mark.
        if (lines == kMaxLines) {
            text += SScriptStackCut;
            break;
        }
        const TScriptStackInfoRecord& info = *frame->RecInfo;
        text += Rtl::Format(SScriptStackLine, {info.RecFilename, info.RecLineNumber, info.RecColumn});
        ++lines;
        // Per routine level only the innermost running command is shown:
        // skip the enclosing commands of the same routine and the call itself.
        if (info.RecBlockNestingLevel == 0) {
            frame = frame->RecPrevious;
        } else {
            // The frame at level 0 closes its routine, and the one below it belongs to the caller.
            // With levels 2, 1, 0, 1, 0 from the top, the lines are for the 2 and for the second
            // 1.
            const TScriptStackRecord* below = frame->RecPrevious;
            while (below && below->RecInfo->RecBlockNestingLevel != 0) below = below->RecPrevious;
            frame = below ? below->RecPrevious : nullptr;
        }
    }
    return text;
}

TStackBuilderProcessItem::TStackBuilderProcessItem(const Rtl::IPtr<Utils::IProcessItem>& ProcessItem,
                                                   PScriptStackInfoRecord ScriptStackInfo)
    : FInnerProcessItem(ProcessItem), FScriptStackInfo(ScriptStackInfo)
{
    FScriptStackInfo->RecRefCnt.fetch_add(1, std::memory_order_relaxed);
}

TStackBuilderProcessItem::~TStackBuilderProcessItem() { ReleaseInfo(FScriptStackInfo); }

void TStackBuilderProcessItem::Execute()
{
    // Lives on this call's stack and is linked to the frame that was on top, so nested wrappers
    // form the chain without allocating.
    TScriptStackRecord frame{FScriptStackInfo, TTop};
    TTop = &frame;
    // Pops the frame on a normal return and on an exception alike. Standing outside the try block,
    // it is destroyed only after the handler below has run.
    struct TRestore {
        const TScriptStackRecord* Previous;
        ~TRestore() { TTop = Previous; }
    } restore{frame.RecPrevious};
    try {
        FInnerProcessItem->Execute();
    } catch (const std::bad_alloc&) {
        // Made here, the exception's script stack still holds this command.
        RaiseOutOfMemory();
    }
}

}  // namespace Quorl
