// File selection templates, their matching rules and the walk. The walk
// lists each directory it enters through the file layer (sorted names,
// Win32 attributes and FILETIMEs), asks the queued rules about every entry
// and builds the selected records bottom-up, so that a directory's record is
// made after its contents and tag numbers run in post-order.
#include "Quorl/FileSelectionManager.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "CodeEval/RequestFailures.h"
#include "Masks/Masks.h"
#include "Rtl/Format.h"
#include "Rtl/StackGuard.h"
#include "Rtl/Strings.h"
#include "Utils/RecordUtils.h"

namespace Quorl {

using Masks::TMatchResult;
using Utils::sOk;

namespace {

// Links live only while a walk runs and their records are reused, so they get pages of 16384
// bytes. The selected records, which stay for the life of a selection, get pages of up to 65536.
constexpr uint32_t LinkPageSize = 0x4000;
constexpr uint32_t ResultPageSize = 0x10000;
constexpr Rtl::Char Separator = u'/';

// Fills SErrorAcquiring with the class name of Owner and the parameter's name, for example
// "TListMatchFileItem: error acquiring Include", and raises it as EFileSelectionManager with Cause
// attached.
[[noreturn]] void RaiseAcquiring(const Rtl::TObject& Owner, UnicodeStringView Name, UnicodeStringView Cause)
{
    Rtl::RaiseWithCause<EFileSelectionManager>(UnicodeString(Cause),
                                               Rtl::Format(SErrorAcquiring, {Owner.ClassName(), Name}));
}

// Asks Provider for Value; anything but sOk raises "error acquiring" Name with its cause.
template <class T>
void Acquire(IValueProvider& Provider, T& Value, const Rtl::TObject& Owner, UnicodeStringView Name)
{
    // On any answer but sOk this does not return, so callers may use Value right after the call
    // without a check of their own.
    if (const Utils::TProviderResult status = Provider.GetValue(Value); status != sOk)
        RaiseAcquiring(Owner, Name, CodeEval::RequestFailureCause(Provider, status, CodeEval::RequestedKindOf<T>));
}

[[noreturn]] void RaiseInvalidOperation() { Rtl::Raise<EFileSelectionManager>(UnicodeString(SFileSelectionInvalidOperation)); }

// One Boolean parameter: its provider, its value, its attribute name and its
// default (a constant, or the value of a parameter evaluated before it).
template <class Providers, class Params>
struct TParameterRow {
    // Provider and Value are pointers to members: one table of rows serves every record of these
    // two types, and EvaluateParameters applies them to the pair it is given.
    IPtr<IValueProvider> Providers::*Provider;
    bool Params::*Value;
    UnicodeStringView Name;
    bool Default;
    // When set, this takes the place of Default, which is then not read. It must point at a field
    // whose row stands earlier in the table, since rows are evaluated from top to bottom.
    bool Params::*DefaultFrom;
};

using TDirectoryRow = TParameterRow<TDirectoryParameterValueProviders, TDirectoryParameters>;
using TD = TDirectoryParameterValueProviders;
using TDP = TDirectoryParameters;
// The EnabledChilds row must stay above ContinueOnMatch and TaggingEnabled, which inherit its
// value. With EnabledChilds given as False and nothing else, a match queues no children, adds no
// tags and stops the later rules for that directory: one attribute makes an exclusion rule.
constexpr TDirectoryRow DirectoryRows[] = {
    {&TD::RecEnabled, &TDP::RecEnabled, u"Enabled", true, nullptr},
    {&TD::RecEnabledChilds, &TDP::RecEnabledChilds, u"EnabledChilds", true, nullptr},
    {&TD::RecAlwaysIncludeDirectoryOnMatch, &TDP::RecAlwaysIncludeDirectoryOnMatch, u"AlwaysIncludeDirectoryOnMatch",
     false, nullptr},
    {&TD::RecContinueOnMatch, &TDP::RecContinueOnMatch, u"ContinueOnMatch", true, &TDP::RecEnabledChilds},
    {&TD::RecTaggingEnabled, &TDP::RecTaggingEnabled, u"TaggingEnabled", true, &TDP::RecEnabledChilds},
};

using TFileRow = TParameterRow<TFileParameterValueProviders, TFileMatchParameters>;
using TF = TFileParameterValueProviders;
using TFP = TFileMatchParameters;
// Include must stay above the two rows that inherit from it. A rule given only Include=False ends
// with ContinueOnMatch=False and TaggingEnabled=False, so a file it matches is kept from the rules
// that follow.
constexpr TFileRow FileRows[] = {
    {&TF::RecEnabled, &TFP::RecEnabled, u"Enabled", true, nullptr},
    {&TF::RecInclude, &TFP::RecInclude, u"Include", true, nullptr},
    {&TF::RecContinueOnMatch, &TFP::RecContinueOnMatch, u"ContinueOnMatch", true, &TFP::RecInclude},
    {&TF::RecTaggingEnabled, &TFP::RecTaggingEnabled, u"TaggingEnabled", true, &TFP::RecInclude},
};

// Works through the rows in order and writes each result to To before the next row is read, which
// is what lets a later row take its default from an earlier one. Every row is evaluated, even
// after Enabled came out False, so a failing provider of a disabled rule still raises.
template <class Providers, class Params, size_t N>
void EvaluateParameters(const Rtl::TObject& Owner, const TParameterRow<Providers, Params> (&Rows)[N],
                        const Providers& From, Params& To)
{
    for (const auto& row : Rows) {
        // The default goes in first and stays when no provider is attached. Example: EnabledChilds
        // evaluated to False and no ContinueOnMatch provider gives value = False here and skips
        // the request below.
        bool value = row.DefaultFrom ? To.*row.DefaultFrom : row.Default;
        if (const IPtr<IValueProvider>& vp = From.*row.Provider)
            Acquire(*vp, value, Owner, row.Name);
        To.*row.Value = value;
    }
}

// Leaves mrPartialMatch out. The directory mask node treats a partial match on its own before
// asking this; for a file name a partial match counts as no match.
bool IsMatch(TMatchResult r) noexcept
{
    return r == TMatchResult::mrExactMatch || r == TMatchResult::mrMatchBounded || r == TMatchResult::mrMatchUnbounded;
}

// A separator goes in whatever Path holds: an empty Path would give a leading "/", and one that
// ends in a separator gets a second. RelativeJoined and ListingJoined take care of those two
// cases.
UnicodeString Joined(UnicodeStringView Path, UnicodeStringView Name)
{
    UnicodeString s;
    s.reserve(Path.size() + 1 + Name.size());
    s.append(Path).push_back(Separator);
    s.append(Name);
    return s;
}

// The relative path of an entry: its name alone below the root.
UnicodeString RelativeJoined(UnicodeStringView RelativePath, UnicodeStringView Name)
{
    // Directly below the root RelativePath is empty, so "a" stays "a"; one level further "a" and
    // "b" give "a/b".
    return RelativePath.empty() ? UnicodeString(Name) : Joined(RelativePath, Name);
}

// A child's listing name: one separator whatever the parent ends in, so that
// a root of "/" does not make "//x", which the file layer reads as a share.
UnicodeString ListingJoined(UnicodeStringView Path, UnicodeStringView Name)
{
    // Both separator styles are recognised, so "/" with "x" gives "/x" and "data/" with "x" gives
    // "data/x"; any other path goes through Joined.
    if (!Path.empty() && (Path.back() == u'/' || Path.back() == u'\\')) {
        UnicodeString s(Path);
        return s.append(Name);
    }
    return Joined(Path, Name);
}

bool IsDotEntry(const UnicodeString& Name) noexcept { return Name == u"." || Name == u".."; }

// Gives a record its tag number and sets the bit of that number in the bit set of each of its
// tags. With the counter at 5 and Tags {0,2}, the record gets 5, bit 5 is set in sets 0 and 2, and
// the counter moves to 6. Files and directories draw from the same counter, so a number names one
// record of either kind.
void AssignTag(TContext& Context, int32_t& RecTagIndex, const TTagIndexes& Tags)
{
    // An untagged record uses up no number and keeps the -1 its allocater gave it.
    if (Tags.empty()) return;
    RecTagIndex = Context.RecNextTagIndex++;
    // A tag index without a bit set is passed over, which keeps the lookup inside RecTagBits.
    for (const int32_t t : Tags)
        if (t >= 0 && size_t(t) < Context.RecTagBits.size()) Context.RecTagBits[t]->SetBits(RecTagIndex, true);
}

// Links r in behind the tail. RecNext of r is not written here, so r must arrive with a null
// RecNext, as a zeroed record has; otherwise the queue would run on into old records.
template <class Queue, class Record>
void Append(Queue& q, Record* r) noexcept
{
    if (q.RecTail) q.RecTail->RecNext = r;
    else q.RecHead = r;
    q.RecTail = r;
}

// The head of a released list, taken off it; nil when it is empty.
template <class Queue>
auto TakeReleased(Queue& Released) noexcept
{
    // The record taken still points at its old successor, so whoever reuses it must clear it
    // before appending it elsewhere.
    auto* r = Released.RecHead;
    if (r) {
        Released.RecHead = r->RecNext;
        // The tail has to go with the last record: AppendQueue decides by RecTail whether the list
        // is empty and would otherwise chain new records behind one that has been taken.
        if (!Released.RecHead) Released.RecTail = nullptr;
    }
    return r;
}

// Evaluates the records of every entry of a name list in insertion order
// and chains those that Enable answers True for.
template <class Entry, class Register, class Enable>
void ChainEnabled(Register& Names, Enable&& IsEnabled)
{
    void* data = nullptr;
    for (bool more = Names.FindFirst(data); more; more = Names.FindNext(data)) {
        auto* entry = static_cast<Entry*>(data);
        // This points at the slot the next enabled item goes into: first the entry's head, then
        // RecNextEnabled of the last item accepted. For A, B, C with B disabled the chain becomes
        // A, C. The null stored after the loop ends the chain, so links from an earlier evaluation
        // do not show through, and an entry with nothing enabled gets an empty chain.
        auto** enabled = &entry->RecEnabledHead;
        for (auto* item = entry->RecHead; item; item = item->RecNext) {
            // IsEnabled does the evaluating as well as the answering, so it is called once for
            // each item, including those left out.
            if (!IsEnabled(*item)) continue;
            *enabled = item;
            enabled = &item->RecNextEnabled;
        }
        *enabled = nullptr;
    }
}

// Moves the whole of From behind To in constant time, without visiting the records. From is
// emptied afterwards, so releasing the same queue a second time does nothing.
template <class Queue>
void AppendQueue(Queue& To, Queue& From) noexcept
{
    if (!From.RecHead) return;
    if (To.RecTail) To.RecTail->RecNext = From.RecHead;
    else To.RecHead = From.RecHead;
    To.RecTail = From.RecTail;
    From = Queue{};
}

}  // namespace

// Adds the indexes of Source to Dest. Both must be in ascending order, which std::set_union
// requires, and the result is ascending again with shared values kept once: {1,4} and {2,4} give
// {1,2,4}.
void MergeTagIndexes(TTagIndexes& Dest, const TTagIndexes& Source)
{
    if (Source.empty()) return;
    // The usual first merge is a plain copy, so the order of Source becomes the order of Dest.
    // That is why tag lists must already be sorted when a rule receives them.
    if (Dest.empty()) {
        Dest = Source;
        return;
    }
    TTagIndexes merged;
    merged.reserve(Dest.size() + Source.size());
    std::set_union(Dest.begin(), Dest.end(), Source.begin(), Source.end(), std::back_inserter(merged));
    Dest.swap(merged);
}

// ---- name-keyed registers -----------------------------------------------------------

namespace {
// The hash index passes keys around as untyped pointers. Entry and Lookup hand it the address of a
// UnicodeStringView, and this must cast back to exactly that type.
const UnicodeStringView& KeyOf(const void* Parameter) { return *static_cast<const UnicodeStringView*>(Parameter); }
}  // namespace

template <class Record, TUnicodeStrRec* Record::*Name>
TNameKeyedRegister<Record, Name>::TNameKeyedRegister()
    : TAbstractHashIndex([] {
          Utils::TAbstractHashIndexParamsRecord p;
          p.RecDataRecordSize = sizeof(Record);
          return p;
      }())
{
}

// Finds the record of Key or adds one; the True passed to Find asks for the adding. The result
// does not tell which happened, so a caller who needs to know compares Count before and after, as
// TagIndex does.
template <class Record, TUnicodeStrRec* Record::*Name>
Record* TNameKeyedRegister<Record, Name>::Entry(UnicodeStringView Key)
{
    void* data = nullptr;
    Find(&Key, data, true);
    return static_cast<Record*>(data);
}

// Looks without adding, so asking for names met on disk does not fill the register with them.
// Answers null when Key is not there.
template <class Record, TUnicodeStrRec* Record::*Name>
Record* TNameKeyedRegister<Record, Name>::Lookup(UnicodeStringView Key)
{
    void* data = nullptr;
    return Find(&Key, data, false) ? static_cast<Record*>(data) : nullptr;
}

// Names are equal regardless of case. The two hash functions below must fold case as well: names
// that are equal here but hashed differently would not find each other.
template <class Record, TUnicodeStrRec* Record::*Name>
bool TNameKeyedRegister<Record, Name>::Compare(const void* Parameter, const void* DataRecord, uint32_t)
{
    return Rtl::SameText(TUnicodeStrRec::Get(static_cast<const Record*>(DataRecord)->*Name), KeyOf(Parameter));
}

template <class Record, TUnicodeStrRec* Record::*Name>
uint32_t TNameKeyedRegister<Record, Name>::DetermineHashValue(const void* DataRecord)
{
    return Utils::CaseInsensitiveStringHash(TUnicodeStrRec::Get(static_cast<const Record*>(DataRecord)->*Name));
}

// Must give the same value for a key as DetermineHashValue gives for the record holding that name,
// so a change to one has to be made to both.
template <class Record, TUnicodeStrRec* Record::*Name>
uint32_t TNameKeyedRegister<Record, Name>::DetermineKeyHashValue(const void* Parameter)
{
    return Utils::CaseInsensitiveStringHash(KeyOf(Parameter));
}

// Each record owns one reference to its name, taken in InitializeData and given back here. The
// pointer is cleared so that the record does not keep a name it no longer owns.
template <class Record, TUnicodeStrRec* Record::*Name>
void TNameKeyedRegister<Record, Name>::FinalizeDataRecord(void* DataRecord)
{
    auto* r = static_cast<Record*>(DataRecord);
    TUnicodeStrRec::Release(r->*Name);
    r->*Name = nullptr;
}

template <class Record, TUnicodeStrRec* Record::*Name>
void TNameKeyedRegister<Record, Name>::InitializeData(void* DataRecord, const void* Parameter, uint32_t HashValue)
{
    // The base goes first, so that nothing it writes to the record can replace the name stored on
    // the next line.
    TAbstractHashIndex::InitializeData(DataRecord, Parameter, HashValue);
    static_cast<Record*>(DataRecord)->*Name = TUnicodeStrRec::Create(KeyOf(Parameter));
}

// The member functions are defined in this source file and not in the header, so each record type
// used with the register needs its instantiation here; a new one without it fails at link time.
template class TNameKeyedRegister<TTagRegisterDataRecord, &TTagRegisterDataRecord::RecTag>;
template class TNameKeyedRegister<TMatchDirectoryRegisterDataRecord, &TMatchDirectoryRegisterDataRecord::RecFilename>;
template class TNameKeyedRegister<TMatchFilenameRegisterDataRecord, &TMatchFilenameRegisterDataRecord::RecFilename>;

// Answers the index of a tag and hands out the next free one when the tag is new. "Docs",
// "Images", "docs" get n, n+1 and n again, since names are compared without regard to case. The
// index is also the tag's place in a walk's list of bit sets.
int32_t TTagRegister::TagIndex(UnicodeStringView Identifier)
{
    const uint32_t before = Count();
    TTagRegisterDataRecord* r = Entry(Identifier);
    // A grown count is the sign that Entry has just added the record; for a known tag the stored
    // index is left alone.
    if (Count() != before) r->RecIndex = FNextTagIndex++;
    return r->RecIndex;
}

// Index is written only when the tag is known, so a caller keeps its own starting value otherwise.
bool TTagRegister::HasTagIndex(UnicodeStringView Identifier, int32_t& Index)
{
    const TTagRegisterDataRecord* r = Lookup(Identifier);
    if (r) Index = r->RecIndex;
    return r != nullptr;
}

// The register is shared by its template and the selections made from it and deletes itself when
// the last of them lets go. After this call the caller must not touch it again. A count that is
// already zero raises instead of going negative.
void TTagRegister::ReleaseRef()
{
    if (FRefCnt <= 0) Rtl::Raise<EFileSelectionManager>(UnicodeString(SInvalidReferenceCount));
    if (--FRefCnt == 0) delete this;
}

// ---- link allocaters ----------------------------------------------------------------

TMatchDirectoryLinkRecordAllocater::TMatchDirectoryLinkRecordAllocater()
    : TRecordAllocater(sizeof(TMatchDirectoryLinkRecord), LinkPageSize, Utils::TRecordAlignment::alNativeSize,
                       Utils::TRecordPoolLevel::plGlobal)
{
}

// A zeroed link has a null RecNext, which Append needs, and a null RecRelativePath, which Match
// reads as a path that starts at this directory.
void TMatchDirectoryLinkRecordAllocater::InitializeData(void* Data) { std::memset(Data, 0, sizeof(TMatchDirectoryLinkRecord)); }

void TMatchDirectoryLinkRecordAllocater::FinalizeData(void* Data, bool)
{
    auto* r = static_cast<TMatchDirectoryLinkRecord*>(Data);
    TUnicodeStrRec::Release(r->RecRelativePath);
    r->RecRelativePath = nullptr;
}

// Queues a link to Node, taking a released record before asking the pool for one. A walk therefore
// needs about as many links as are queued at one time, not as many as it queues in total.
TMatchDirectoryLinkRecord* TMatchDirectoryLinkRecordAllocater::New(TDirectoryNodeQueue& Queue, TMatchDirectoryNode* Node)
{
    TMatchDirectoryLinkRecord* r = TakeReleased(FReleasedItems);
    if (r) {
        // Released links keep their path until they are used again. It has to be given back before
        // the memset, which would wipe the only pointer to it.
        TUnicodeStrRec::Release(r->RecRelativePath);
        std::memset(r, 0, sizeof(*r));
    } else {
        r = static_cast<TMatchDirectoryLinkRecord*>(TRecordAllocater::New());
    }
    r->RecNode = Node;
    Append(Queue, r);
    return r;
}

// Takes back all links of a queue at once and leaves the queue empty. The links must no longer be
// in use, as the next New may hand them out again.
void TMatchDirectoryLinkRecordAllocater::ReleaseQueue(TDirectoryNodeQueue& Queue) noexcept
{
    AppendQueue(FReleasedItems, Queue);
}

TMatchFileLinkRecordAllocater::TMatchFileLinkRecordAllocater()
    : TRecordAllocater(sizeof(TMatchFileLinkRecord), LinkPageSize, Utils::TRecordAlignment::alNativeSize,
                       Utils::TRecordPoolLevel::plGlobal)
{
}

void TMatchFileLinkRecordAllocater::InitializeData(void* Data) { std::memset(Data, 0, sizeof(TMatchFileLinkRecord)); }

// Works like the directory links, but a file link owns no string, so clearing the record is all
// that reuse needs.
TMatchFileLinkRecord* TMatchFileLinkRecordAllocater::New(TMatchFileLinkQueue& Queue, TMatchFileItem* Item)
{
    TMatchFileLinkRecord* r = TakeReleased(FReleasedItems);
    if (r) {
        std::memset(r, 0, sizeof(*r));
    } else {
        r = static_cast<TMatchFileLinkRecord*>(TRecordAllocater::New());
    }
    r->RecItem = Item;
    Append(Queue, r);
    return r;
}

void TMatchFileLinkRecordAllocater::ReleaseQueue(TMatchFileLinkQueue& Queue) noexcept { AppendQueue(FReleasedItems, Queue); }

// ---- result record allocaters -------------------------------------------------------

namespace {

// Serves files and directories alike, so it copies just the fields both extra records have. The
// file size is added by TFileRecordAllocater::New.
template <class Extra>
void CopyFindData(Extra& To, const Platform::Os::TFindData& From) noexcept
{
    To.RecFileAttributes = From.FileAttributes;
    To.RecCreationTime = From.CreationTime;
    To.RecLastAccessTime = From.LastAccessTime;
    To.RecLastWriteTime = From.LastWriteTime;
}

}  // namespace

TFileRecordAllocater::TFileRecordAllocater(bool HasExtendedFileData, uint32_t MaxPageSize,
                                           Utils::TRecordAlignment RecordAlignment)
    : TRecordAllocater(sizeof(TFileRecord) + (HasExtendedFileData ? sizeof(TExtraFileDataRecord) : 0), MaxPageSize,
                       RecordAlignment, Utils::TRecordPoolLevel::plGlobal),
      FHasExtendedFileData(HasExtendedFileData)
{
}

void TFileRecordAllocater::InitializeData(void* Data)
{
    // The cleared size must follow the same rule as the record size given to the base constructor,
    // so that the extra block behind the record starts out zeroed too.
    std::memset(Data, 0, sizeof(TFileRecord) + (FHasExtendedFileData ? sizeof(TExtraFileDataRecord) : 0));
}

void TFileRecordAllocater::FinalizeData(void* Data, bool)
{
    auto* r = static_cast<TFileRecord*>(Data);
    TUnicodeStrRec::Release(r->RecName);
    r->RecName = nullptr;
}

// Makes the record of a selected file and appends it to its directory's queue.
// RecContainingDirectory stays null here: the directory's record does not exist yet and fills it
// in when it is made. For files directly in the root it stays null for good.
TFileRecord* TFileRecordAllocater::New(TFileQueue& AddToQueue, UnicodeStringView Name,
                                       const Platform::Os::TFindData& FindData)
{
    auto* r = static_cast<TFileRecord*>(TRecordAllocater::New());
    r->RecName = TUnicodeStrRec::Create(Name);
    // Zero is a possible tag number, so "no number" needs a value of its own.
    r->RecTagIndex = -1;
    Append(AddToQueue, r);
    if (TExtraFileDataRecord* extra = GetExtraFileData(r)) {
        CopyFindData(*extra, FindData);
        extra->RecFileSize = FindData.FileSize;
    }
    return r;
}

// The extra data lies directly behind the record in the same allocation, hence FileRecord + 1. Ask
// the allocater that made the record: another one may have been set up with the other choice of
// extended data. Null means there is none.
TExtraFileDataRecord* TFileRecordAllocater::GetExtraFileData(TFileRecord* FileRecord) const noexcept
{
    return FHasExtendedFileData && FileRecord ? reinterpret_cast<TExtraFileDataRecord*>(FileRecord + 1) : nullptr;
}

TDirectoryRecordAllocater::TDirectoryRecordAllocater(bool HasExtendedFileData, uint32_t MaxPageSize,
                                                     Utils::TRecordAlignment RecordAlignment)
    : TRecordAllocater(sizeof(TDirectoryRecord) + (HasExtendedFileData ? sizeof(TExtraDirectoryDataRecord) : 0),
                       MaxPageSize, RecordAlignment, Utils::TRecordPoolLevel::plGlobal),
      FHasExtendedFileData(HasExtendedFileData)
{
}

void TDirectoryRecordAllocater::InitializeData(void* Data)
{
    std::memset(Data, 0, sizeof(TDirectoryRecord) + (FHasExtendedFileData ? sizeof(TExtraDirectoryDataRecord) : 0));
}

void TDirectoryRecordAllocater::FinalizeData(void* Data, bool)
{
    auto* r = static_cast<TDirectoryRecord*>(Data);
    TUnicodeStrRec::Release(r->RecName);
    r->RecName = nullptr;
}

// Makes a directory's record after its contents. The two lists must be complete, as exactly the
// records reached from FirstSubDir and FirstFile learn here which directory contains them; the
// path functions later climb through these back pointers.
TDirectoryRecord* TDirectoryRecordAllocater::New(TDirectoryQueue& AddToQueue, UnicodeStringView Name,
                                                 const Platform::Os::TFindData& FindData, TDirectoryRecord* FirstSubDir,
                                                 TFileRecord* FirstFile)
{
    auto* r = static_cast<TDirectoryRecord*>(TRecordAllocater::New());
    r->RecName = TUnicodeStrRec::Create(Name);
    r->RecTagIndex = -1;
    r->RecFirstSubDirectory = FirstSubDir;
    r->RecFirstFile = FirstFile;
    for (TDirectoryRecord* d = FirstSubDir; d; d = d->RecNext) d->RecContainingDirectory = r;
    for (TFileRecord* f = FirstFile; f; f = f->RecNext) f->RecContainingDirectory = r;
    Append(AddToQueue, r);
    if (TExtraDirectoryDataRecord* extra = GetExtraDirectoryData(r)) CopyFindData(*extra, FindData);
    return r;
}

// The same layout as for files, with the extra block directly behind the directory record; null
// when the allocater was made without extended data.
TExtraDirectoryDataRecord* TDirectoryRecordAllocater::GetExtraDirectoryData(TDirectoryRecord* DirectoryRecord) const noexcept
{
    return FHasExtendedFileData && DirectoryRecord ? reinterpret_cast<TExtraDirectoryDataRecord*>(DirectoryRecord + 1)
                                                   : nullptr;
}

// ---- views --------------------------------------------------------------------------

namespace {

// The extension starts at the last dot and includes it: "a.tar.gz" gives ".gz", ".profile" gives
// the whole name, "README" gives an empty string.
UnicodeString ExtensionOf(const UnicodeString& Name)
{
    const size_t dot = Name.rfind(u'.');
    return dot == UnicodeString::npos ? UnicodeString() : Name.substr(dot);
}

}  // namespace

// The view has data only between two calls of ShowEntry, while the walk is at a file. At any other
// time, and while a directory is shown, each getter raises through this check.
TFileSelectionManagerFileData& TFileSelectionManagerFile::Data() const
{
    if (!FFileData) Rtl::Raise<EFileSelectionManager>(UnicodeString(SNoActiveFile));
    return *FFileData;
}

UnicodeString TFileSelectionManagerFile::GetDirectoryPath() { return Data().RecPath; }
UnicodeString TFileSelectionManagerFile::GetPath()
{
    const TFileSelectionManagerFileData& d = Data();
    return Joined(d.RecPath, d.RecFilename);
}
UnicodeString TFileSelectionManagerFile::GetRelativeDirectoryPath() { return Data().RecRelativePath; }
UnicodeString TFileSelectionManagerFile::GetRelativePath()
{
    // RecRelativePath is empty for entries directly in the root, where the result is the file name
    // alone.
    const TFileSelectionManagerFileData& d = Data();
    return RelativeJoined(d.RecRelativePath, d.RecFilename);
}
UnicodeString TFileSelectionManagerFile::GetFilename() { return Data().RecFilename; }
UnicodeString TFileSelectionManagerFile::GetExtension() { return ExtensionOf(Data().RecFilename); }
uint32_t TFileSelectionManagerFile::GetAttributes() { return Data().RecFindData.FileAttributes; }
uint64_t TFileSelectionManagerFile::GetCreationTime() { return Data().RecFindData.CreationTime; }
uint64_t TFileSelectionManagerFile::GetFileSize() { return Data().RecFindData.FileSize; }
uint64_t TFileSelectionManagerFile::GetLastAccessTime() { return Data().RecFindData.LastAccessTime; }
uint64_t TFileSelectionManagerFile::GetLastWriteTime() { return Data().RecFindData.LastWriteTime; }

// The counterpart for directories: active while the walk asks about a sub-directory, raising
// otherwise.
TFileSelectionManagerFileData& TFileSelectionManagerDirectory::Data() const
{
    if (!FFileData) Rtl::Raise<EFileSelectionManager>(UnicodeString(SNoActiveDirectory));
    return *FFileData;
}

UnicodeString TFileSelectionManagerDirectory::GetDirectoryname() { return Data().RecFilename; }
UnicodeString TFileSelectionManagerDirectory::GetPath()
{
    const TFileSelectionManagerFileData& d = Data();
    return Joined(d.RecPath, d.RecFilename);
}
UnicodeString TFileSelectionManagerDirectory::GetRelativePath()
{
    const TFileSelectionManagerFileData& d = Data();
    return RelativeJoined(d.RecRelativePath, d.RecFilename);
}
uint64_t TFileSelectionManagerDirectory::GetCreationTime() { return Data().RecFindData.CreationTime; }
uint64_t TFileSelectionManagerDirectory::GetLastAccessTime() { return Data().RecFindData.LastAccessTime; }
uint64_t TFileSelectionManagerDirectory::GetLastWriteTime() { return Data().RecFindData.LastWriteTime; }
uint32_t TFileSelectionManagerDirectory::GetAttributes() { return Data().RecFindData.FileAttributes; }

// ---- directory nodes ----------------------------------------------------------------

void TMatchDirectoryNode::InitParameters(const Rtl::TObject& Owner, const TDirectoryParameterValueProviders& DirectoryProviders,
                                         TDirectoryParameters& DirectoryParameters)
{
    // Owner takes no part in the evaluation; it lends its class name to the error text. List nodes
    // use this too, for the separate parameters of each of their items.
    EvaluateParameters(Owner, DirectoryRows, DirectoryProviders, DirectoryParameters);
}

TChildItemsDirectoryNode::~TChildItemsDirectoryNode()
{
    // A node owns the child nodes and file items added to it. std::exchange moves on to the next
    // one before the current one is deleted, so FNext is not read from freed memory.
    for (TMatchDirectoryNode* n = FSubDirectoryMatchHead; n;) delete std::exchange(n, n->FNext);
    for (TMatchFileItem* i = FFileMatchHead; i;) delete std::exchange(i, i->FNext);
}

void TChildItemsDirectoryNode::InitializeMatching()
{
    // Templates nest as deep as the script's elements do.
    Rtl::CheckStack();
    // The enabled chains are built anew for each walk and run beside the full lists, so a node
    // that is disabled this time can be enabled the next. The order of adding is kept, as it
    // decides which rule is asked first.
    TMatchDirectoryNode** enabledNode = &FEnabledSubDirectoryMatchHead;
    for (TMatchDirectoryNode* n = FSubDirectoryMatchHead; n; n = n->FNext) {
        // This must come before GetEnabled, because it is what evaluates the node's Enabled
        // parameter.
        n->InitializeMatching();
        if (n->GetEnabled()) {
            *enabledNode = n;
            enabledNode = &n->FNextEnabled;
        }
    }
    *enabledNode = nullptr;
    TMatchFileItem** enabledItem = &FEnabledFileMatchHead;
    for (TMatchFileItem* i = FFileMatchHead; i; i = i->FNext) {
        i->PrepareMatching();
        if (i->GetEnabled()) {
            *enabledItem = i;
            enabledItem = &i->FNextEnabled;
        }
    }
    *enabledItem = nullptr;
}

// Takes over Node, which the destructor will delete. The place in the list is the place in the
// order of matching, and an earlier rule can stop the later ones.
void TChildItemsDirectoryNode::AddMatchSubDirectoryNode(TMatchDirectoryNode* Node) noexcept
{
    if (FSubDirectoryMatchTail) FSubDirectoryMatchTail->FNext = Node;
    else FSubDirectoryMatchHead = Node;
    FSubDirectoryMatchTail = Node;
}

void TChildItemsDirectoryNode::AddMatchFileItem(TMatchFileItem* Item) noexcept
{
    if (FFileMatchTail) FFileMatchTail->FNext = Item;
    else FFileMatchHead = Item;
    FFileMatchTail = Item;
}

// Queues a link for each enabled child node. The links carry no relative path, so a mask among
// them is matched from the directory whose queue this is, and not from the root of the walk.
void TChildItemsDirectoryNode::QueueEnabledSubDirectoryNodes(TContext& Context, TDirectoryNodeQueue& Queue)
{
    for (TMatchDirectoryNode* n = FEnabledSubDirectoryMatchHead; n; n = n->FNextEnabled)
        Context.RecMatchDirectoryLinkRecordAllocater->New(Queue, n);
}

void TChildItemsDirectoryNode::QueueEnabledFileItems(TContext& Context, TMatchFileLinkQueue& Queue)
{
    for (TMatchFileItem* i = FEnabledFileMatchHead; i; i = i->FNextEnabled)
        Context.RecMatchFileLinkRecordAllocater->New(Queue, i);
}

TBaseMatchDirectoryNode::TBaseMatchDirectoryNode(const TDirectoryParameterValueProviders& DirectoryProviders,
                                                 const TTagIndexes& Tags)
    : FDirectoryProviders(DirectoryProviders), FTags(Tags)
{
}

void TBaseMatchDirectoryNode::InitializeMatching()
{
    // The parameters have to be known first, since Enabled decides whether the subtree is visited
    // at all. They hold for the whole walk and are not asked again for each directory.
    InitParameters(*this, FDirectoryProviders, FDirectoryParameters);
    // A disabled node's subtree is not evaluated.
    if (FDirectoryParameters.RecEnabled) TChildItemsDirectoryNode::InitializeMatching();
}

// Tries this node on one directory. On a match it adds tags and queues the child rules for the
// level below; on a retry it queues itself again with the path covered so far. DoContinue is
// written only on a match, so a rule that does not match leaves the following ones their turn.
void TBaseMatchDirectoryNode::Match(TContext& Context, UnicodeStringView Name, TTagIndexes& Tags,
                                    TMatchDirectoryLinkRecord* ParentLink, TDirectoryNodeQueue& ToMatchDirectoryQueue,
                                    TMatchFileLinkQueue& ToMatchFileQueue, bool& DoContinue, bool& AlwaysIncludeDirectory)
{
    // The buffer in the context is reused from call to call to save allocations. A link without a
    // path and the name "src" give "src/"; if that leads to a retry, the new link stores "src/"
    // and the child "lib" is tried as "src/lib/".
    UnicodeString& path = Context.RecPathBuffer;
    path.assign(TUnicodeStrRec::Get(ParentLink ? ParentLink->RecRelativePath : nullptr));
    path.append(Name).push_back(Separator);
    const TExpressionMatchKind kind = MatchKind(Context, path);
    // Queues this same node for the level below, with the path from RecPathBuffer. The buffer must
    // therefore still hold the path built above when this runs.
    const auto retry = [&] {
        Context.RecMatchDirectoryLinkRecordAllocater->New(ToMatchDirectoryQueue, this)->RecRelativePath =
            TUnicodeStrRec::Create(UnicodeStringView(Context.RecPathBuffer));
    };
    switch (kind) {
    case mkMatchThis:
    case mkMatchAndRetrySubDirectory:
        DoContinue = FDirectoryParameters.RecContinueOnMatch;
        // Set to True and not reset, so a later rule cannot withdraw what an earlier one asked
        // for.
        if (FDirectoryParameters.RecAlwaysIncludeDirectoryOnMatch) AlwaysIncludeDirectory = true;
        if (FDirectoryParameters.RecTaggingEnabled) MergeTagIndexes(Tags, FTags);
        // With EnabledChilds off the node's own retry is dropped as well, so a mask that matched
        // here is not tried further down this branch.
        if (FDirectoryParameters.RecEnabledChilds) {
            // The retry is queued ahead of the children, so on the next level this node is asked
            // before the rules nested in it and may stop them through DoContinue.
            if (kind == mkMatchAndRetrySubDirectory) retry();
            QueueEnabledSubDirectoryNodes(Context, ToMatchDirectoryQueue);
            QueueEnabledFileItems(Context, ToMatchFileQueue);
        }
        break;
    // A path that may still lead to a match goes on whatever EnabledChilds says, and leaves the
    // tags, the inclusion and DoContinue as they are.
    case mkRetrySubDirectory: retry(); break;
    case mkNone: break;
    }
}

TMaskMatchDirectoryNode::TMaskMatchDirectoryNode(const TDirectoryParameterValueProviders& DirectoryProviders,
                                                 const TTagIndexes& Tags, Masks::PMaskState MatchMask,
                                                 UnicodeStringView MatchMaskS)
    : TBaseMatchDirectoryNode(DirectoryProviders, Tags), FMatchMask(MatchMask), FMatchMaskS(MatchMaskS)
{
}

TExpressionMatchKind TMaskMatchDirectoryNode::MatchKind(TContext& Context, UnicodeStringView RelativePath)
{
    // A matched directory's sub-directories are always tried against the mask too.
    const TMatchResult r = Masks::MatchMask(FMatchMask, RelativePath, Context.RecMaskAllocaters);
    // A partial match means that a longer path can still match, so the node goes down a level
    // without counting this directory as matched.
    if (r == TMatchResult::mrPartialMatch) return mkRetrySubDirectory;
    return IsMatch(r) ? mkMatchAndRetrySubDirectory : mkNone;
}

TExpressionMatchDirectoryNode::TExpressionMatchDirectoryNode(const TDirectoryParameterValueProviders& DirectoryProviders,
                                                             const TTagIndexes& Tags,
                                                             const IPtr<IValueProvider>& ExpressionVP)
    : TBaseMatchDirectoryNode(DirectoryProviders, Tags), FExpressionVP(ExpressionVP)
{
}

// The path is not passed on to the expression. ProcessDirectory has put the entry into the
// manager's directory view before matching starts, and that view is where its name, times and
// attributes can be read.
TExpressionMatchKind TExpressionMatchDirectoryNode::MatchKind(TContext&, UnicodeStringView)
{
    uint32_t value = 0;
    if (!FExpressionVP) RaiseAcquiring(*this, u"Condition", u"no expression is given");
    Acquire(*FExpressionVP, value, *this, u"Condition");
    // The number the expression gives is used directly as a TExpressionMatchKind, so the
    // enumerators' values are part of what scripts depend on, and mkRetrySubDirectory must stay
    // the highest. The value is unsigned, so one upper check covers the range.
    if (value > uint32_t(mkRetrySubDirectory))
        RaiseAcquiring(*this, u"Condition", CodeEval::OutOfRangeCause(uint64_t{value}, 0, uint64_t(mkRetrySubDirectory)));
    return static_cast<TExpressionMatchKind>(value);
}

// Gives back the template's own reference only; selections that still hold the register keep it
// alive.
TFileSelectionTemplate::~TFileSelectionTemplate()
{
    if (FTagRegister) FTagRegister->ReleaseRef();
}

int32_t TFileSelectionTemplate::TagIndex(UnicodeStringView Identifier)
{
    // The register is made with the first tag, so a template without tags has none and its
    // selections get a null pointer, which they check for.
    if (!FTagRegister) {
        FTagRegister = new TTagRegister;
        FTagRegister->AddRef();
    }
    return FTagRegister->TagIndex(Identifier);
}

void TFileSelectionTemplate::Match(TContext&, UnicodeStringView, TTagIndexes&, TMatchDirectoryLinkRecord*,
                                   TDirectoryNodeQueue&, TMatchFileLinkQueue&, bool&, bool&)
{
    // The template stands for the root directory itself, which is not matched:
    // ProcessRootDirectory queues its children directly.
    RaiseInvalidOperation();
}

void TListItemDirectoryNode::Match(TContext&, UnicodeStringView, TTagIndexes&, TMatchDirectoryLinkRecord*,
                                   TDirectoryNodeQueue&, TMatchFileLinkQueue&, bool&, bool&)
{
    // The list node looks names up for all its items and queues the children of this node itself,
    // so this node is not asked.
    RaiseInvalidOperation();
}

// ---- list nodes ---------------------------------------------------------------------

TMatchDirectoryItemRecord::~TMatchDirectoryItemRecord() { delete RecDirectoryNode; }

TListDirectoryNode::TListDirectoryNode() : FMatchDirectoryRegister(new TMatchDirectoryRegister) {}

TListDirectoryNode::~TListDirectoryNode() { delete FMatchDirectoryRegister; }

// Adds a directory name with its own parameters and tags, and answers the node that takes its
// child rules. The item record comes from the manager's allocater and owns that node.
TListItemDirectoryNode* TListDirectoryNode::AddItem(TMatchDirectoryItemRecordAllocater& ItemAllocater,
                                                    const TDirectoryParameterValueProviders& DirectoryProviders,
                                                    const TTagIndexes& Tags, UnicodeStringView DirectoryName)
{
    TMatchDirectoryItemRecord* item = ItemAllocater.NewRecord();
    item->RecDirectoryNode = new TListItemDirectoryNode;
    item->RecDirectoryValueProviders = DirectoryProviders;
    item->RecTags = Tags;
    TMatchDirectoryRegisterDataRecord* entry = FMatchDirectoryRegister->Entry(DirectoryName);
    // A name given twice, in any case, shares one entry and gets a second item behind the first;
    // Match goes through them in that order.
    Append(*entry, item);
    return item->RecDirectoryNode;
}

void TListDirectoryNode::InitializeMatching()
{
    ChainEnabled<TMatchDirectoryRegisterDataRecord>(*FMatchDirectoryRegister, [this](TMatchDirectoryItemRecord& Item) {
        InitParameters(*this, Item.RecDirectoryValueProviders, Item.RecDirectoryParameters);
        // A disabled item's node is not evaluated, so its child rules ask none of their providers.
        if (!Item.RecDirectoryParameters.RecEnabled) return false;
        Item.RecDirectoryNode->InitializeMatching();
        return true;
    });
}

// One lookup by bare name replaces a test for each item. The link's path is not used and nothing
// is queued for a retry, so a list applies to the direct sub-directories of the place it is queued
// for and goes no deeper by itself.
void TListDirectoryNode::Match(TContext& Context, UnicodeStringView Name, TTagIndexes& Tags, TMatchDirectoryLinkRecord*,
                               TDirectoryNodeQueue& ToMatchDirectoryQueue, TMatchFileLinkQueue& ToMatchFileQueue,
                               bool& DoContinue, bool& AlwaysIncludeDirectory)
{
    const TMatchDirectoryRegisterDataRecord* entry = FMatchDirectoryRegister->Lookup(Name);
    if (!entry) return;
    for (TMatchDirectoryItemRecord* item = entry->RecEnabledHead; item; item = item->RecNextEnabled) {
        const TDirectoryParameters& p = item->RecDirectoryParameters;
        if (p.RecAlwaysIncludeDirectoryOnMatch) AlwaysIncludeDirectory = true;
        if (p.RecEnabledChilds) {
            item->RecDirectoryNode->QueueEnabledSubDirectoryNodes(Context, ToMatchDirectoryQueue);
            item->RecDirectoryNode->QueueEnabledFileItems(Context, ToMatchFileQueue);
        }
        if (p.RecTaggingEnabled) MergeTagIndexes(Tags, item->RecTags);
        // A False here ends both this loop and the caller's loop over the remaining rules. Items
        // of the same name that come later then add neither tags nor children.
        DoContinue = p.RecContinueOnMatch;
        if (!DoContinue) break;
    }
}

// ---- file items ---------------------------------------------------------------------

void TMatchFileItem::InitParameters(const Rtl::TObject& Owner, const TFileParameterValueProviders& FileValueProviders,
                                    TFileMatchParameters& FileMatchParameters)
{
    EvaluateParameters(Owner, FileRows, FileValueProviders, FileMatchParameters);
}

TParameterMatchFileItem::TParameterMatchFileItem(const TFileParameterValueProviders& FileValueProviders,
                                                 const TTagIndexes& TagIndexes)
    : FFileValueProviders(FileValueProviders), FTagIndexes(TagIndexes)
{
}

void TParameterMatchFileItem::PrepareMatching() { InitParameters(*this, FFileValueProviders, FFileMatchParameters); }

// Include is only ever raised to True. Say a rule excluding "*.tmp" stands before one including
// "*": "x.tmp" meets the first, Include stays False and DoContinue becomes False, so the file is
// left out. With the two the other way round the first rule has already included the file and the
// second cannot take that back.
void TParameterMatchFileItem::Matched(TTagIndexes& Tags, bool& Include, bool& DoContinue) const
{
    if (FFileMatchParameters.RecInclude) Include = true;
    if (FFileMatchParameters.RecTaggingEnabled) MergeTagIndexes(Tags, FTagIndexes);
    DoContinue = FFileMatchParameters.RecContinueOnMatch;
}

TMaskMatchFileItem::TMaskMatchFileItem(const TFileParameterValueProviders& FileValueProviders,
                                       const TTagIndexes& TagIndexes, Masks::PMaskState MatchMask,
                                       UnicodeStringView MatchMaskS)
    : TParameterMatchFileItem(FileValueProviders, TagIndexes), FMatchMask(MatchMask), FMatchMaskS(MatchMaskS)
{
}

void TMaskMatchFileItem::Match(TContext& Context, UnicodeStringView Name, TTagIndexes& Tags, bool& Include,
                               bool& DoContinue)
{
    // Name is the bare file name without any path, so a file mask says nothing about directories;
    // those are the business of the nodes above it.
    if (IsMatch(Masks::MatchMask(FMatchMask, Name, Context.RecMaskAllocaters))) Matched(Tags, Include, DoContinue);
}

TExpressionMatchFileItem::TExpressionMatchFileItem(const TFileParameterValueProviders& FileValueProviders,
                                                   const TTagIndexes& TagIndexes, const IPtr<IValueProvider>& ExpressionVP)
    : TParameterMatchFileItem(FileValueProviders, TagIndexes), FExpressionVP(ExpressionVP)
{
}

void TExpressionMatchFileItem::Match(TContext&, UnicodeStringView, TTagIndexes& Tags, bool& Include, bool& DoContinue)
{
    bool value = false;
    if (!FExpressionVP) RaiseAcquiring(*this, u"Expression", u"no expression is given");
    Acquire(*FExpressionVP, value, *this, u"Expression");
    // An answer of False counts as no match and leaves DoContinue as it was, so the next rule is
    // asked. The file itself is in the manager's file view while the expression runs.
    if (value) Matched(Tags, Include, DoContinue);
}

TListMatchFileItem::TListMatchFileItem() : FMatchFilenameRegister(new TMatchFilenameRegister) {}

TListMatchFileItem::~TListMatchFileItem() { delete FMatchFilenameRegister; }

void TListMatchFileItem::AddFilename(TMatchFileItemRecordAllocater& MatchFileItemRecordAllocater,
                                     const TFileParameterValueProviders& FileValueProviders,
                                     const TTagIndexes& TagIndexes, UnicodeStringView Filename)
{
    TMatchFileItemRecord* item = MatchFileItemRecordAllocater.NewRecord();
    item->RecFileValueProviders = FileValueProviders;
    item->RecTagIndexes = TagIndexes;
    // The same name may be added more than once; its items are then tried in the order they were
    // added, each with its own parameters and tags.
    Append(*FMatchFilenameRegister->Entry(Filename), item);
}

void TListMatchFileItem::PrepareMatching()
{
    ChainEnabled<TMatchFilenameRegisterDataRecord>(*FMatchFilenameRegister, [this](TMatchFileItemRecord& Item) {
        InitParameters(*this, Item.RecFileValueProviders, Item.RecFileMatchParameters);
        return Item.RecFileMatchParameters.RecEnabled;
    });
}

void TListMatchFileItem::Match(TContext&, UnicodeStringView Name, TTagIndexes& Tags, bool& Include, bool& DoContinue)
{
    const TMatchFilenameRegisterDataRecord* entry = FMatchFilenameRegister->Lookup(Name);
    // A name that is not listed changes nothing, so the rules after this list still get their
    // turn.
    if (!entry) return;
    for (TMatchFileItemRecord* item = entry->RecEnabledHead; item; item = item->RecNextEnabled) {
        const TFileMatchParameters& p = item->RecFileMatchParameters;
        if (p.RecInclude) Include = true;
        if (p.RecTaggingEnabled) MergeTagIndexes(Tags, item->RecTagIndexes);
        DoContinue = p.RecContinueOnMatch;
        if (!DoContinue) break;
    }
}

// ---- the selection ------------------------------------------------------------------

TFileSelection::TFileSelection(TDirectoryRecordAllocater* DirectoryRecords, TFileRecordAllocater* FileRecords,
                               TBitsArray&& TagBits, TTagRegister* TagRegister, UnicodeStringView RootDirectory,
                               TDirectoryRecord* FirstDirectory, TFileRecord* FirstFile)
    : FFileRecordAllocater(FileRecords), FDirectoryRecordAllocater(DirectoryRecords), FRootDirectory(RootDirectory),
      FFirstDirectory(FirstDirectory), FFirstFile(FirstFile), FTagBits(std::move(TagBits)), FTagRegister(TagRegister)
{
    // The selection keeps its own reference to the register, so tags can be looked up by name
    // after the template is gone.
    if (FTagRegister) FTagRegister->AddRef();
}

// The records, their names and the bit sets belong to the selection. Every record pointer and
// every set handed out by GetTagBits ends with it.
TFileSelection::~TFileSelection()
{
    if (FTagRegister) FTagRegister->ReleaseRef();
    for (Rtl::TBits* b : FTagBits) delete b;
    delete FFileRecordAllocater;
    delete FDirectoryRecordAllocater;
}

namespace {

const UnicodeString& NameOf(const TUnicodeStrRec* Name) noexcept { return TUnicodeStrRec::Get(Name); }

// Sorting and pairing order: names with ASCII letters folded, all else by code unit.
template <class Record>
int32_t CompareByName(const void* Item1, const void* Item2)
{
    // Names that differ only in the case of ASCII letters compare as equal, so "ReadMe" in one
    // selection pairs with "README" in another.
    return Rtl::CompareText(NameOf(static_cast<const Record*>(Item1)->RecName),
                            NameOf(static_cast<const Record*>(Item2)->RecName));
}

// Each sorter finds the chain through the offset of RecNext in its record type, which is why files
// and directories need one each.
const Utils::TSingleLinkedListMergeSorter FileSorter(offsetof(TFileRecord, RecNext), &CompareByName<TFileRecord>);
const Utils::TSingleLinkedListMergeSorter DirectorySorter(offsetof(TDirectoryRecord, RecNext),
                                                          &CompareByName<TDirectoryRecord>);

// Names of Directory and its containing directories, topmost first; the
// summed length of names and separators goes to Length.
void NameChain(const TDirectoryRecord* Directory, std::vector<const UnicodeString*>& Names, size_t& Length)
{
    // Climbs from the inside out, hence the reversal at the end. Each name counts one extra for a
    // separator. A null Directory adds nothing, which is the case of entries directly in the root.
    for (const TDirectoryRecord* d = Directory; d; d = d->RecContainingDirectory) {
        Names.push_back(&NameOf(d->RecName));
        Length += Names.back()->size() + 1;
    }
    std::reverse(Names.begin(), Names.end());
}

// Prefix, then each name of the chain and Last, each after a separator (the
// first without one when Prefix is absent); built in one allocation.
UnicodeString ChainPath(const UnicodeString* Prefix, const TDirectoryRecord* Directory, const UnicodeString* Last)
{
    // Root "/data" with directories a, b and the file "c.txt" adds up to 5 + 2 + 2 + 6 = 15, the
    // length of "/data/a/b/c.txt". Without a prefix the sum is one too high, as the first name has
    // no separator.
    std::vector<const UnicodeString*> names;
    size_t length = Prefix ? Prefix->size() : 0;
    NameChain(Directory, names, length);
    if (Last) {
        names.push_back(Last);
        length += Last->size() + 1;
    }
    UnicodeString s;
    s.reserve(length);
    if (Prefix) s.append(*Prefix);
    for (const UnicodeString* n : names) {
        if (Prefix || n != names.front()) s.push_back(Separator);
        s.append(*n);
    }
    return s;
}

}  // namespace

UnicodeString TFileSelection::GetDirectoryPath(const TDirectoryRecord* DirectoryRecord) const
{
    // For a null record, which stands for the root, the result is the root path itself; the
    // relative form below is then empty.
    return ChainPath(&FRootDirectory, DirectoryRecord, nullptr);
}

UnicodeString TFileSelection::GetFilePath(const TFileRecord* AFile) const
{
    return ChainPath(&FRootDirectory, AFile->RecContainingDirectory, &NameOf(AFile->RecName));
}

UnicodeString TFileSelection::GetRelativeDirectoryPath(const TDirectoryRecord* DirectoryRecord) const
{
    return ChainPath(nullptr, DirectoryRecord, nullptr);
}

UnicodeString TFileSelection::GetRelativeFilePath(const TFileRecord* AFile) const
{
    return ChainPath(nullptr, AFile->RecContainingDirectory, &NameOf(AFile->RecName));
}

// The set stays the property of the selection. Null comes back for a selection without tags, for
// an unknown tag, and for a tag registered after the walk.
Rtl::TBits* TFileSelection::GetTagBits(UnicodeStringView TagIdentifier) const
{
    if (!FTagRegister) return nullptr;
    int32_t index = -1;
    if (!FTagRegister->HasTagIndex(TagIdentifier, index)) return nullptr;
    // The register is shared with the template and may have grown since, while the bit sets were
    // counted at the start of the walk, so a known index can lie beyond the end of FTagBits.
    return index >= 0 && static_cast<size_t>(index) < FTagBits.size() ? FTagBits[index] : nullptr;
}

// Sorting can only be switched on: False is ignored and a second True does nothing. It relinks the
// lists of every level, so an order that was read before the call no longer holds.
void TFileSelection::SetSorted(bool Value)
{
    if (!Value || FSorted) return;
    FFirstFile = static_cast<TFileRecord*>(FileSorter.SortedOptimizedSort(FFirstFile));
    FFirstDirectory = static_cast<TDirectoryRecord*>(DirectorySorter.SortedOptimizedSort(FFirstDirectory));
    // Each directory once, from an explicit stack: trees may be deep.
    std::vector<TDirectoryRecord*> pending;
    for (TDirectoryRecord* d = FFirstDirectory; d; d = d->RecNext) pending.push_back(d);
    while (!pending.empty()) {
        TDirectoryRecord* d = pending.back();
        pending.pop_back();
        d->RecFirstSubDirectory = static_cast<TDirectoryRecord*>(DirectorySorter.SortedOptimizedSort(d->RecFirstSubDirectory));
        d->RecFirstFile = static_cast<TFileRecord*>(FileSorter.SortedOptimizedSort(d->RecFirstFile));
        // The lists of d are already in order here; the sub-directories are queued so that theirs
        // follow. The order in which directories are handled does not matter, as each is sorted on
        // its own.
        for (TDirectoryRecord* c = d->RecFirstSubDirectory; c; c = c->RecNext) pending.push_back(c);
    }
    // Set last, so that a sort cut short by an exception is done again on the next call and not
    // taken for complete.
    FSorted = true;
}

// ---- merged selections --------------------------------------------------------------

namespace {

// Pairs two name-sorted lists into Queue; equal names pair, the rest stay one-sided.
template <class Record, class MatchRecord, class Allocater>
void MergeLists(Record* A, Record* B, Allocater& Matches, TMatchRecordQueue<MatchRecord>& Queue)
{
    while (A || B) {
        // A list that has run out counts as greater, so the rest of the other comes through
        // one-sided. A: a, c and B: b, c give (a, -), (-, b), (c, c). Both lists must be sorted by
        // this same comparison, or equal names would pass each other unpaired.
        const int32_t order = !A ? 1 : !B ? -1 : CompareByName<Record>(A, B);
        MatchRecord* m = Matches.New(Queue);
        // On an order of 0 both lines apply and fill the two sides of one record. A second name
        // equal to it in the same list finds no partner left and stands alone.
        if (order <= 0) m->RecSourceA = std::exchange(A, A->RecNext);
        if (order >= 0) m->RecSourceB = std::exchange(B, B->RecNext);
    }
}

}  // namespace

// Pairs two selections level by level. The match records point at the records of the sources, so
// the sources must live as long as the result is used. Both sources must be given.
std::unique_ptr<TMergedFileSelection> TFileSelectionManager::MergeFileSelections(TFileSelection* SourceA,
                                                                                 TFileSelection* SourceB)
{
    // MergeLists needs sorted input on every level. This changes the order inside the sources
    // themselves, and they stay sorted afterwards.
    SourceA->SetSorted(true);
    SourceB->SetSorted(true);
    auto files = std::make_unique<TFileMatchRecordAllocater>();
    auto directories = std::make_unique<TDirectoryMatchRecordAllocater>();
    TFileMatchRecordQueue rootFiles;
    TDirectoryMatchRecordQueue rootDirectories;
    MergeLists(SourceA->FirstFile(), SourceB->FirstFile(), *files, rootFiles);
    MergeLists(SourceA->FirstDirectory(), SourceB->FirstDirectory(), *directories, rootDirectories);
    // The contents of each paired directory, from an explicit stack; a
    // missing side counts as an empty list.
    std::vector<TDirectoryMatchRecord*> pending;
    for (TDirectoryMatchRecord* d = rootDirectories.RecHead; d; d = d->RecNext) pending.push_back(d);
    while (!pending.empty()) {
        TDirectoryMatchRecord* d = pending.back();
        pending.pop_back();
        TFileMatchRecordQueue childFiles;
        TDirectoryMatchRecordQueue childDirectories;
        MergeLists(d->RecSourceA ? d->RecSourceA->RecFirstFile : nullptr,
                   d->RecSourceB ? d->RecSourceB->RecFirstFile : nullptr, *files, childFiles);
        MergeLists(d->RecSourceA ? d->RecSourceA->RecFirstSubDirectory : nullptr,
                   d->RecSourceB ? d->RecSourceB->RecFirstSubDirectory : nullptr, *directories, childDirectories);
        // Keeping the heads is enough: the match records belong to the two allocaters, and the
        // local queues only served to build the chains.
        d->RecFirstFile = childFiles.RecHead;
        d->RecFirstDirectory = childDirectories.RecHead;
        for (TDirectoryMatchRecord* c = childDirectories.RecHead; c; c = c->RecNext) pending.push_back(c);
    }
    // The allocaters go to the result, which owns all match records through them, so no record can
    // be added here after this.
    return std::make_unique<TMergedFileSelection>(std::move(directories), std::move(files), SourceA, SourceB,
                                                  rootDirectories.RecHead, rootFiles.RecHead);
}

// ---- selection views ----------------------------------------------------------------

namespace {

[[noreturn]] void RaiseNoExtendedFileData()
{
    Rtl::Raise<EFileSelectionManager>(UnicodeString(SNoExtendedFileData));
}

}  // namespace

TFileRecord& TFileSelectionFile::Active() const
{
    if (!FActiveFile) Rtl::Raise<EFileSelectionManager>(UnicodeString(SNoActiveFile));
    return *FActiveFile;
}

// Checks for an active file first and for extended data second. Names and paths do not come
// through here, so they work for a selection made without extended data.
TExtraFileDataRecord* TFileSelectionFile::ActiveExtraFileData() const
{
    TFileRecord& f = Active();
    if (!FHasExtendedFileData) RaiseNoExtendedFileData();
    return FFileSelection->FileRecordAllocater()->GetExtraFileData(&f);
}

UnicodeString TFileSelectionFile::GetDirectoryPath()
{
    return FFileSelection->GetDirectoryPath(Active().RecContainingDirectory);
}
UnicodeString TFileSelectionFile::GetPath() { return FFileSelection->GetFilePath(&Active()); }
UnicodeString TFileSelectionFile::GetRelativeDirectoryPath()
{
    return FFileSelection->GetRelativeDirectoryPath(Active().RecContainingDirectory);
}
UnicodeString TFileSelectionFile::GetRelativePath() { return FFileSelection->GetRelativeFilePath(&Active()); }
UnicodeString TFileSelectionFile::GetFilename() { return NameOf(Active().RecName); }
UnicodeString TFileSelectionFile::GetExtension() { return ExtensionOf(NameOf(Active().RecName)); }
uint32_t TFileSelectionFile::GetAttributes() { return ActiveExtraFileData()->RecFileAttributes; }
uint64_t TFileSelectionFile::GetCreationTime() { return ActiveExtraFileData()->RecCreationTime; }
uint64_t TFileSelectionFile::GetFileSize() { return ActiveExtraFileData()->RecFileSize; }
uint64_t TFileSelectionFile::GetLastAccessTime() { return ActiveExtraFileData()->RecLastAccessTime; }
uint64_t TFileSelectionFile::GetLastWriteTime() { return ActiveExtraFileData()->RecLastWriteTime; }

TExtraDirectoryDataRecord* TFileSelectionDirectory::ActiveExtraDirectoryData() const
{
    if (!FHasExtendedFileData) RaiseNoExtendedFileData();
    if (!FActiveDirectory) Rtl::Raise<EFileSelectionManager>(UnicodeString(SNoActiveDirectory));
    return FFileSelection->DirectoryRecordAllocater()->GetExtraDirectoryData(FActiveDirectory);
}

UnicodeString TFileSelectionDirectory::GetDirectoryname()
{
    // Without an active directory the name is empty and no exception is raised; the path functions
    // below then answer for the root directory. Only the times and attributes insist on an active
    // record.
    return FActiveDirectory ? NameOf(FActiveDirectory->RecName) : UnicodeString();
}
UnicodeString TFileSelectionDirectory::GetPath() { return FFileSelection->GetDirectoryPath(FActiveDirectory); }
UnicodeString TFileSelectionDirectory::GetRelativePath()
{
    return FFileSelection->GetRelativeDirectoryPath(FActiveDirectory);
}
uint64_t TFileSelectionDirectory::GetCreationTime() { return ActiveExtraDirectoryData()->RecCreationTime; }
uint64_t TFileSelectionDirectory::GetLastAccessTime() { return ActiveExtraDirectoryData()->RecLastAccessTime; }
uint64_t TFileSelectionDirectory::GetLastWriteTime() { return ActiveExtraDirectoryData()->RecLastWriteTime; }
uint32_t TFileSelectionDirectory::GetAttributes() { return ActiveExtraDirectoryData()->RecFileAttributes; }

// ---- the manager --------------------------------------------------------------------

TFileSelectionManager::TFileSelectionManager()
{
    Masks::CreateMaskAllocaters(FMaskAllocaters);
    FMatchDirectoryItemRecordAllocater = new TMatchDirectoryItemRecordAllocater;
    FMatchFileItemRecordAllocater = new TMatchFileItemRecordAllocater;
    FFileObj = new TFileSelectionManagerFile;
    FDirectoryObj = new TFileSelectionManagerDirectory;
}

// The order matters. The roots go before the allocaters, because list nodes hold registers that
// point at item records, and the mask allocaters go last, because mask nodes hold states compiled
// from them.
TFileSelectionManager::~TFileSelectionManager()
{
    delete FFileObj;
    delete FDirectoryObj;
    FRoots.clear();
    delete FMatchDirectoryItemRecordAllocater;
    delete FMatchFileItemRecordAllocater;
    Masks::FreeMaskAllocaters(FMaskAllocaters);
}

TFileSelectionTemplate* TFileSelectionManager::AddRoot()
{
    // The manager owns the template. The pointer answered stays good when more roots are added, as
    // the vector moves only the owning pointers.
    FRoots.push_back(std::make_unique<TFileSelectionTemplate>());
    return FRoots.back().get();
}

// The state comes from the manager's mask allocaters and must not be used beyond their life.
// Matching uses the same allocaters, through the context of the walk.
Masks::PMaskState TFileSelectionManager::CompileFileSelectionMask(UnicodeStringView Mask)
{
    Masks::PMaskState endState = nullptr;
    return Masks::CompileMask(Mask, FMaskAllocaters, endState,
                              Masks::TAdvMatchOptions{Masks::TAdvMatchOption::aoGroups,
                                                      Masks::TAdvMatchOption::aoRepeatingGroup});
}

TBaseMatchDirectoryNode* TFileSelectionManager::AddDirectoryMaskMatch(
    TChildItemsDirectoryNode* ParentDirectory, const TDirectoryParameterValueProviders& DirectoryProviders,
    const TTagIndexes& TagIndexes, UnicodeStringView Mask)
{
    // Paths are tried with "/"; "\" is no mask character, so a mask written
    // either way matches.
    UnicodeString mask(Mask);
    std::replace(mask.begin(), mask.end(), u'\\', Separator);
    auto node = std::make_unique<TMaskMatchDirectoryNode>(DirectoryProviders, TagIndexes,
                                                          CompileFileSelectionMask(mask), mask);
    // From here on the parent deletes the node. AddMatchSubDirectoryNode cannot throw, so the
    // hand-over to release cannot be interrupted.
    ParentDirectory->AddMatchSubDirectoryNode(node.get());
    return node.release();
}

TBaseMatchDirectoryNode* TFileSelectionManager::AddDirectoryExpressionMatch(
    TChildItemsDirectoryNode* ParentDirectory, const TDirectoryParameterValueProviders& DirectoryProviders,
    const TTagIndexes& TagIndexes, const IPtr<IValueProvider>& ExpressionVP)
{
    auto* node = new TExpressionMatchDirectoryNode(DirectoryProviders, TagIndexes, ExpressionVP);
    ParentDirectory->AddMatchSubDirectoryNode(node);
    return node;
}

TListDirectoryNode* TFileSelectionManager::AddDirectoryListMatch(TChildItemsDirectoryNode* ParentDirectory)
{
    auto* node = new TListDirectoryNode;
    ParentDirectory->AddMatchSubDirectoryNode(node);
    return node;
}

TListItemDirectoryNode* TFileSelectionManager::AddDirectoryListItemMatch(
    TListDirectoryNode* ListDirectory, const TDirectoryParameterValueProviders& DirectoryValueProviders,
    const TTagIndexes& TagIndexes, UnicodeStringView DirectoryName)
{
    return ListDirectory->AddItem(*FMatchDirectoryItemRecordAllocater, DirectoryValueProviders, TagIndexes,
                                  DirectoryName);
}

TMatchFileItem* TFileSelectionManager::AddFileMaskMatch(TChildItemsDirectoryNode* Directory,
                                                        const TFileParameterValueProviders& FileValueProviders,
                                                        const TTagIndexes& TagIndexes, UnicodeStringView Mask)
{
    // A file mask is tried on bare names, which contain no separator, so unlike a directory mask
    // it is compiled as written.
    auto* item = new TMaskMatchFileItem(FileValueProviders, TagIndexes, CompileFileSelectionMask(Mask), Mask);
    Directory->AddMatchFileItem(item);
    return item;
}

TMatchFileItem* TFileSelectionManager::AddFileExpressionMatch(TChildItemsDirectoryNode* Directory,
                                                              const TFileParameterValueProviders& FileValueProviders,
                                                              const TTagIndexes& TagIndexes,
                                                              const IPtr<IValueProvider>& ExpressionVP)
{
    auto* item = new TExpressionMatchFileItem(FileValueProviders, TagIndexes, ExpressionVP);
    Directory->AddMatchFileItem(item);
    return item;
}

TListMatchFileItem* TFileSelectionManager::AddFileListMatch(TChildItemsDirectoryNode* Directory)
{
    auto* item = new TListMatchFileItem;
    Directory->AddMatchFileItem(item);
    return item;
}

void TFileSelectionManager::AddFileListFile(TListMatchFileItem* FileList, const TFileParameterValueProviders& FileValueProviders,
                                            const TTagIndexes& TagIndexes, UnicodeStringView Filename)
{
    FileList->AddFilename(*FMatchFileItemRecordAllocater, FileValueProviders, TagIndexes, Filename);
}

// ---- the walk -----------------------------------------------------------------------

void TFileSelectionManager::ShowEntry(TFileSelectionManagerFileData* FileData,
                                      TFileSelectionManagerFileData* DirectoryData) noexcept
{
    // Both views are set together, so showing a file hides the directory shown before and the
    // other way round. FileData and DirectoryData are only pointed at: they must be taken out
    // again before they go.
    FFileObj->SetFileData(FileData);
    FDirectoryObj->SetFileData(DirectoryData);
}

// Evaluates the rules, walks the tree below Path and packs what was found into a new selection
// that the caller owns. An abort through the progress interface gives null; errors come out as
// exceptions. In both cases TWalk frees what was collected.
TFileSelection* TFileSelectionManager::ProcessRootDirectory(TFileSelectionTemplate* Root, bool ExtendedFileData,
                                                            UnicodeStringView Path,
                                                            const IPtr<IFileSelectionProgress>& FileSelectionProgress)
{
    struct TWalk {
        explicit TWalk(TFileSelectionManager* M) : Manager(M) {}
        TFileSelectionManager* Manager;
        TContext Context;
        std::unique_ptr<TMatchDirectoryLinkRecordAllocater> DirectoryLinks{new TMatchDirectoryLinkRecordAllocater};
        std::unique_ptr<TMatchFileLinkRecordAllocater> FileLinks{new TMatchFileLinkRecordAllocater};
        std::unique_ptr<TFileRecordAllocater> FileRecords;
        std::unique_ptr<TDirectoryRecordAllocater> DirectoryRecords;
        // Whatever way the walk ends, no view keeps data and the bit sets
        // that were not handed over go.
        ~TWalk()
        {
            Manager->ShowEntry(nullptr, nullptr);
            for (Rtl::TBits* b : Context.RecTagBits) delete b;
        }
    } walk(this);

    TContext& context = walk.Context;
    context.RecProgress = FileSelectionProgress;
    context.RecManager = this;
    ShowEntry(nullptr, nullptr);
    // With the room reserved first, push_back cannot fail after a new and lose the bit set. There
    // is one set for each tag known now, at the tag's index.
    context.RecTagBits.reserve(size_t(Root->TagCount()));
    for (int32_t i = 0; i < Root->TagCount(); ++i) context.RecTagBits.push_back(new Rtl::TBits);
    context.RecMaskAllocaters = FMaskAllocaters;
    walk.FileRecords.reset(new TFileRecordAllocater(ExtendedFileData, ResultPageSize, Utils::TRecordAlignment::alNativeSize));
    walk.DirectoryRecords.reset(
        new TDirectoryRecordAllocater(ExtendedFileData, ResultPageSize, Utils::TRecordAlignment::alNativeSize));
    context.RecMatchDirectoryLinkRecordAllocater = walk.DirectoryLinks.get();
    context.RecMatchFileLinkRecordAllocater = walk.FileLinks.get();
    context.RecFileRecordAllocater = walk.FileRecords.get();
    context.RecDirectoryRecordAllocater = walk.DirectoryRecords.get();

    // The parameters of the enabled rules are evaluated here, before the first directory is
    // listed, so a failing provider stops the walk early. Match expressions are different: they
    // run for each entry.
    Root->InitializeMatching();
    TDirectoryNodeQueue directoryLinks;
    TMatchFileLinkQueue fileLinks;
    Root->QueueEnabledSubDirectoryNodes(context, directoryLinks);
    Root->QueueEnabledFileItems(context, fileLinks);

    TDirectoryQueue directories;
    TFileQueue files;
    bool abort = false;
    // At the root the listing path and the shown path are the same and the relative path is empty;
    // they part on the way down.
    ProcessDirectory(context, Path, Path, UnicodeStringView(), directoryLinks, fileLinks, directories, files, abort);
    if (abort) return nullptr;
    auto* selection = new TFileSelection(walk.DirectoryRecords.get(), walk.FileRecords.get(),
                                         std::move(context.RecTagBits), Root->TagRegister(), Path,
                                         directories.RecHead, files.RecHead);
    // The allocaters are let go only after the selection exists. Had its construction thrown, the
    // walk would still own and free them.
    walk.DirectoryRecords.release();
    walk.FileRecords.release();
    // The destructor of TWalk deletes whatever is in this list, so the sets that now belong to the
    // selection must not remain in it.
    context.RecTagBits.clear();
    return selection;
}

void TFileSelectionManager::ProcessDirectory(TContext& Context, UnicodeStringView ListingPath, UnicodeStringView Path,
                                             UnicodeStringView RelativePath, TDirectoryNodeQueue& DirectoryLinks,
                                             TMatchFileLinkQueue& FileLinks, TDirectoryQueue& SubDirectoryQueue,
                                             TFileQueue& FileQueue, bool& Abort)
{
    // Directories nest as deep as the file system lets paths grow.
    Rtl::CheckStack();
    // Without file rules the files of this directory are passed over entirely: they are not shown,
    // not reported as progress and not matched.
    const bool withFiles = !FileLinks.Empty();
    TFileSelectionManagerFileData data;
    data.RecPath.assign(Path);
    data.RecRelativePath.assign(RelativePath);
    Platform::Os::TFindHandle find;
    // The first entry is delivered by the opening call itself, so the loop below starts with data
    // already in place. The listing path opens the directory, while the error text names the path
    // as the user gave it.
    if (const uint32_t code = find.FindFirstFile(ListingPath, data.RecFindData)) Rtl::RaiseOSError(code, Path);
    bool onPath = false;
    struct TPop {
        TContext& Context;
        bool& OnPath;
        // Runs on every way out, an exception included, so RecPathIdentities holds just the
        // directories between the root and the current one. A sibling visited earlier is not
        // mistaken for a loop.
        ~TPop()
        {
            if (OnPath) Context.RecPathIdentities.pop_back();
        }
    } pop{Context, onPath};
    uint32_t code = Platform::Os::ERROR_SUCCESS;
    for (; code == Platform::Os::ERROR_SUCCESS; code = find.FindNextFile(data.RecFindData)) {
        const Platform::Os::TFindData& found = data.RecFindData;
        if (found.FileAttributes & Platform::Os::FILE_ATTRIBUTE_DIRECTORY) {
            if (IsDotEntry(found.FileName)) {
                // "." names the directory itself: it joins the walk's path.
                if (!onPath && found.FileName == u".") {
                    Context.RecPathIdentities.push_back({found.Device, found.Inode});
                    // Set after the push, so a push that failed is not followed by a pop of the
                    // parent's identity. Together with the test above it gives one push for one
                    // pop.
                    onPath = true;
                }
                continue;
            }
            data.RecFilename = found.FileName;
            ShowEntry(nullptr, &data);
            if (Context.RecProgress) Context.RecProgress->DirectoryProgress(Abort);
            if (Abort) break;
            // Shown again after the progress call, so that the matching expressions see this entry
            // whatever the callback did to the views. ProcessSubDirectory may in turn leave the
            // views empty, and the next entry sets them anew.
            ShowEntry(nullptr, &data);
            ProcessSubDirectory(Context, ListingPath, data, DirectoryLinks, SubDirectoryQueue, Abort);
            if (Abort) break;
        } else if (withFiles) {
            data.RecFilename = found.FileName;
            ShowEntry(&data, nullptr);
            if (Context.RecProgress) Context.RecProgress->FileProgress(Abort);
            if (Abort) break;
            ShowEntry(&data, nullptr);
            ProcessFile(Context, data, FileLinks, FileQueue);
        }
    }
    // The views point at the local data, which ends with this call. When an exception skips this
    // line, the destructor of TWalk clears them.
    ShowEntry(nullptr, nullptr);
    // After an abort the loop was left with code still at success, which is not an error, so Abort
    // is tested first. Otherwise only the end of the listing is a normal finish.
    if (!Abort && code != Platform::Os::ERROR_NO_MORE_FILES) Rtl::RaiseOSError(code, Path);
}

// Matches one sub-directory, walks into it when a rule wants something below, and makes its record
// last. The links that matched rules queue here become the rules of the level below.
void TFileSelectionManager::ProcessSubDirectory(TContext& Context, UnicodeStringView ListingPath,
                                                TFileSelectionManagerFileData& Data, TDirectoryNodeQueue& DirectoryLinks,
                                                TDirectoryQueue& AddToQueue, bool& Abort)
{
    TTagIndexes tags;
    bool doContinue = true;
    bool alwaysIncludeDirectory = false;
    TDirectoryNodeQueue childDirectoryLinks;
    TMatchFileLinkQueue childFileLinks;
    // The child queues go back to the released lists however this ends.
    struct TRelease {
        TContext& Context;
        TDirectoryNodeQueue& Directories;
        TMatchFileLinkQueue& Files;
        // The links are needed only until the child walk is over; given back here, they serve the
        // next sibling.
        ~TRelease()
        {
            Context.RecMatchDirectoryLinkRecordAllocater->ReleaseQueue(Directories);
            Context.RecMatchFileLinkRecordAllocater->ReleaseQueue(Files);
        }
    } release{Context, childDirectoryLinks, childFileLinks};

    const UnicodeString& name = Data.RecFilename;
    // Rules are asked in queue order until one clears doContinue. Those after it add nothing, but
    // tags and child rules gathered before it stay.
    for (TMatchDirectoryLinkRecord* link = DirectoryLinks.RecHead; link && doContinue; link = link->RecNext)
        link->RecNode->Match(Context, name, tags, link, childDirectoryLinks, childFileLinks, doContinue,
                             alwaysIncludeDirectory);

    TDirectoryQueue subDirectories;
    TFileQueue files;
    // The child walk lists into its own data: this entry's stays as it is.
    const Platform::Os::TFindData& findData = Data.RecFindData;
    // When no rule asks for anything below, the directory is not even opened, which spares whole
    // branches of the tree.
    if (!childDirectoryLinks.Empty() || !childFileLinks.Empty()) {
        // A directory already on the walk's path (a link back up) is matched
        // but not entered again: the loop would only end when the path grew
        // too long.
        const auto& path = Context.RecPathIdentities;
        const bool loop = std::any_of(path.begin(), path.end(), [&](const TDirectoryIdentity& d) {
            // An inode number is unique only within its device, so both must agree.
            return d.RecDevice == findData.Device && d.RecInode == findData.Inode;
        });
        if (!loop) {
            // Two paths are carried down: one with single separators for the file layer and one
            // built from the root as given, for views and messages.
            ProcessDirectory(Context, ListingJoined(ListingPath, name), Joined(Data.RecPath, name),
                             RelativeJoined(Data.RecRelativePath, name), childDirectoryLinks, childFileLinks,
                             subDirectories, files, Abort);
            if (Abort) return;
        }
    }
    // A match alone does not select a directory. It needs selected contents or a rule with
    // AlwaysIncludeDirectoryOnMatch; empty branches leave no record, and their tags are dropped.
    if (subDirectories.RecHead || files.RecHead || alwaysIncludeDirectory) {
        // The contents are complete by now, so New can set their back pointers. They have their
        // tag numbers already: with one tagged file in a tagged directory and the counter at 0,
        // the file gets 0 and the directory 1.
        TDirectoryRecord* r = Context.RecDirectoryRecordAllocater->New(AddToQueue, name, findData,
                                                                       subDirectories.RecHead, files.RecHead);
        AssignTag(Context, r->RecTagIndex, tags);
    }
}

void TFileSelectionManager::ProcessFile(TContext& Context, TFileSelectionManagerFileData& Data,
                                        TMatchFileLinkQueue& FileLinks, TFileQueue& AddToQueue)
{
    TTagIndexes tags;
    bool doContinue = true;
    bool include = false;
    for (TMatchFileLinkRecord* link = FileLinks.RecHead; link && doContinue; link = link->RecNext)
        link->RecItem->Match(Context, Data.RecFilename, tags, include, doContinue);
    // Tags gathered from rules that matched without including the file are dropped here, and no
    // tag number is used up.
    if (!include) return;
    TFileRecord* r = Context.RecFileRecordAllocater->New(AddToQueue, Data.RecFilename, Data.RecFindData);
    AssignTag(Context, r->RecTagIndex, tags);
}

}  // namespace Quorl
