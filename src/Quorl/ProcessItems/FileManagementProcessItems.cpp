// Run-time work of the file-management commands.
#include "Quorl/ProcessItems/FileManagementProcessItems.h"

#include <utility>

#include "Rtl/StackGuard.h"
#include "Rtl/ScriptObjectOwnership.h"

namespace Quorl::ProcessItems {

using Utils::bxObject;
using Utils::sOk;
using Utils::TResultCache;

namespace {

// The views belong to the manager and the iterations: Free refuses them.
const bool ViewsRefused = Rtl::RegisterScriptFreeProc(TFile::StaticClass(), nullptr) &&
                          Rtl::RegisterScriptFreeProc(TDirectory::StaticClass(), nullptr);

// Variable must not be null here, unlike in Clear. The slot is first bound for writing as
// bxObject, and only then is the object pointer placed in its RecValue.
void StoreObject(PPResultCache Variable, Rtl::TObject* Obj) noexcept
{
    TResultCache& cache = **Variable;
    BindForWriting(cache, bxObject);
    Utils::SetObject(cache.RecValue, Obj);
}

// A null Variable is accepted, so callers can pass on an optional view variable without testing
// it.
void Clear(PPResultCache Variable) noexcept
{
    if (Variable) Unbind(**Variable);
}

// The provider is optional. Without one the Default is returned and nothing is evaluated; with
// one, its value replaces the Default entirely. The callers in this unit all pass true, so an
// ownership option left out means the iteration owns its selection.
bool BooleanOr(IValueProvider* Provider, bool Default, const Rtl::TObject& Item, std::u16string_view Name)
{
    if (!Provider) return Default;
    bool value = false;
    Acquire(*Provider, value, Item, Name);
    return value;
}

// The selection a provider names: a live TFileSelection, never nil.
TFileSelection* AskSelection(IValueProvider& Provider, const Rtl::TObject& Item, std::u16string_view Name)
{
    return static_cast<TFileSelection*>(&AcquireObject(Provider, TFileSelection::StaticClass(), Item, Name));
}

// One iteration's use of a selection: a hold while it runs. When the use
// ends, a selection the iteration owns is freed once nobody holds it;
// while another iteration still holds it, the last holder frees it.
class TSelectionUse {
public:
    // Selection must be non-null, because its serial is read at once. The serial is kept beside
    // the pointer so that the destructor can ask whether this very object still exists before
    // touching it.
    TSelectionUse(TFileSelection* Selection, bool Owns) noexcept
        : FSelection(Selection), FSerial(Selection->Serial()), FHold(Selection), FOwns(Owns)
    {
    }
    // A copy would run the destructor's freeing logic a second time for the same use.
    TSelectionUse(const TSelectionUse&) = delete;
    TSelectionUse& operator=(const TSelectionUse&) = delete;
    ~TSelectionUse()
    {
        // The own hold has to go first, otherwise the HoldCount test below would still count it
        // and could not reach 0.
        FHold.Reset();
        if (!Rtl::TObject::IsAlive(FSelection, FSerial)) return;
        // The wish to free is recorded on the selection, not in this use, so it outlives the use.
        // Example: an outer iteration with FOwns false runs an inner one with FOwns true over the
        // same selection. The inner end marks it pending but finds the outer hold, so it deletes
        // nothing; the outer end then sees FreePending with no holds left and deletes it, although
        // it does not own it.
        if (FOwns) FSelection->SetFreePending();
        if (FSelection->FreePending() && Rtl::TObject::HoldCount(FSelection) == 0) delete FSelection;
    }

private:
    TFileSelection* FSelection;
    uint64_t FSerial;
    Rtl::TObjectHold FHold;
    bool FOwns;
};

// Saved tag bindings of an outer execution, put back when the inner one ends.
class TTagBindingsRestore {
public:
    TTagBindingsRestore(const TTagRegistrations& Registrations, bool Nested)
    {
        // An outermost execution saves nothing, which leaves the restoring loop with no records to
        // write. Its bindings are taken away by Unbind instead.
        if (Nested) Registrations.Save(FSaved);
    }
    ~TTagBindingsRestore()
    {
        // Puts back both pointers of each record, so the outer execution's tag functions read its
        // own selection's bits and its own cell again.
        for (const TTagSaveRecord& s : FSaved) {
            s.RecItem->RecBits = s.RecBits;
            s.RecItem->RecFileTagIndexRef = s.RecFileTagIndexRef;
        }
    }

private:
    TTagSaveRecords FSaved;
};

// Any other kind lets the iteration go on to its next list or record.
bool EndsIteration(TExecuteKind Kind) noexcept { return Kind == ekBreakExit; }

}  // namespace

// ---- tags -------------------------------------------------------------------------------

bool TagFunctionValue(const TTagRegistrationRecord& Registration) noexcept
{
    // Both pointers are null outside an iteration, and the cell holds -1 until a first record is
    // shown; the result is False in either case. An index past the end is False too: with a Size
    // of 8, cell value 7 is looked up and 8 is not. The tests must stay in this order, since each
    // one protects the next.
    const Rtl::TBits* bits = Registration.RecBits;
    const int32_t* cell = Registration.RecFileTagIndexRef;
    return bits && cell && *cell >= 0 && *cell < bits->Size() && bits->Bits(*cell);
}

namespace {

// The function takes no parameters; the record it answers for comes in as the context pointer. It
// reports sOk in every case, so an unbound tag yields False and not an error. The record must
// therefore stay at its address for as long as the function can be called.
CODEEVAL_BINDING(TTagFunctionObject, CodeEval::TBooleanFunctionValueProvider, CodeEval::NoParameters,
                 [](auto& F, bool& Result) {
                     Result = TagFunctionValue(*static_cast<const TTagRegistrationRecord*>(F.Context()));
                     return sOk;
                 })

}  // namespace

CodeEval::TAbstractFunctionClass TagFunctionClass() noexcept { return TTagFunctionObject::StaticFunctionClass(); }

TTagRegistrations::~TTagRegistrations()
{
    // The exchange moves r on to RecNext and hands the old record to delete, so the link is read
    // before its record is gone.
    for (PTagRegistrationRecord r = FHead; r;) delete std::exchange(r, r->RecNext);
}

// No search for an equal tag is made: adding the same tag twice gives two records, which Bind
// fills separately. Each record is its own allocation, so pointers given out earlier stay valid as
// the list grows. The list keeps ownership.
PTagRegistrationRecord TTagRegistrations::Add(const UnicodeString& Tag)
{
    auto* r = new TTagRegistrationRecord{FHead, Tag};
    FHead = r;
    return r;
}

void TTagRegistrations::Save(TTagSaveRecords& Saved) const
{
    // Copies the two run-time pointers together with the record's address; the records must
    // outlive Saved.
    for (PTagRegistrationRecord r = FHead; r; r = r->RecNext) Saved.push_back({r, r->RecBits, r->RecFileTagIndexRef});
}

// Overwrites whatever binding was there, so a nested execution has to call Save first. Only the
// address of Cell is stored: moving to another record needs just a new number in the cell, with no
// rebinding, but the cell must outlive the binding.
void TTagRegistrations::Bind(const TFileSelection& Selection, int32_t* Cell) const
{
    for (PTagRegistrationRecord r = FHead; r; r = r->RecNext) {
        r->RecBits = Selection.GetTagBits(r->RecTagIdentifier);
        r->RecFileTagIndexRef = Cell;
    }
}

void TTagRegistrations::Unbind() const noexcept
{
    for (PTagRegistrationRecord r = FHead; r; r = r->RecNext) {
        r->RecBits = nullptr;
        r->RecFileTagIndexRef = nullptr;
    }
}

// ---- FileSelection.Create ---------------------------------------------------------------

TFileSelectionCreateProcessItem::TFileSelectionCreateProcessItem(
    IProcessFlowControl* ProcessFlowControl, TFileSelectionManager* FileSelectionManager,
    TFileSelectionTemplate* FileSelectionTemplate, const IPtr<IValueProvider>& PathValueProvider,
    const IPtr<IValueProvider>& ExtendedFileDataValueProvider, PPResultCache FileSelectionObject,
    PPResultCache FileBoxedValue, PPResultCache DirectoryBoxedValue)
    : FPathValueProvider(PathValueProvider), FExtendedFileDataValueProvider(ExtendedFileDataValueProvider),
      FFileSelectionObject(FileSelectionObject), FFileSelectionManager(FileSelectionManager),
      FFileSelectionTemplate(FileSelectionTemplate), FFileBoxedValue(FileBoxedValue),
      FDirectoryBoxedValue(DirectoryBoxedValue), FProcessFlowControl(ProcessFlowControl)
{
}

// The list is made on first request. One that was never asked for stays null, and
// DirectoryProgress then does nothing.
TOwnedProcessItemList& TFileSelectionCreateProcessItem::ProcessDirectoryItems()
{
    if (!FProcessDirectoryItems) FProcessDirectoryItems = std::make_unique<TOwnedProcessItemList>(FProcessFlowControl);
    return *FProcessDirectoryItems;
}

TOwnedProcessItemList& TFileSelectionCreateProcessItem::ProcessFileItems()
{
    if (!FProcessFileItems) FProcessFileItems = std::make_unique<TOwnedProcessItemList>(FProcessFlowControl);
    return *FProcessFileItems;
}

// Options and path are evaluated before any variable is changed. The manager's own file and
// directory objects are then shown in the view variables for the length of the walk, and the
// resulting selection is stored last.
void TFileSelectionCreateProcessItem::InternalExecute()
{
    const bool extended = BooleanOr(FExtendedFileDataValueProvider.get(), true, *this, u"ExtendedFileData");
    UnicodeString path;
    Acquire(*FPathValueProvider, path, *this, u"Path");
    StoreObject(FDirectoryBoxedValue, FFileSelectionManager->DirectoryObj());
    StoreObject(FFileBoxedValue, FFileSelectionManager->FileObj());
    TFileSelection* selection = nullptr;
    {
        // A destructor does the clearing so that the view variables are emptied on an exception
        // from the walk as well. The scope ends before the selection variable is touched.
        struct TViewsClear {
            PPResultCache File, Directory;
            ~TViewsClear()
            {
                Clear(File);
                Clear(Directory);
            }
        } clear{FFileBoxedValue, FDirectoryBoxedValue};
        // Passing this item as the progress interface is what leads the walk back to FileProgress
        // and DirectoryProgress, where the script's lists run.
        selection = FFileSelectionManager->ProcessRootDirectory(FFileSelectionTemplate, extended, path,
                                                                IPtr<IFileSelectionProgress>(this));
    }
    // Reached only when the walk returned normally, so an exception leaves the variable's former
    // value in place. If no selection came back, the variable ends up cleared.
    Clear(FFileSelectionObject);
    if (selection) StoreObject(FFileSelectionObject, selection);
}

void TFileSelectionCreateProcessItem::FileProgress(bool& Abort)
{
    // Every result other than ekNormal asks the walk to stop. Abort is only ever set to true here,
    // so a request already made by the caller is kept.
    if (FProcessFileItems && FProcessFileItems->Execute() != ekNormal) Abort = true;
}

void TFileSelectionCreateProcessItem::DirectoryProgress(bool& Abort)
{
    if (FProcessDirectoryItems && FProcessDirectoryItems->Execute() != ekNormal) Abort = true;
}

// ---- FileSelection.Iterate --------------------------------------------------------------

namespace {

// The views of one iteration over one selection, stored in the variables and
// taken out again (and freed) however the iteration ends.
struct TViews {
    TViews(TFileSelection* Selection, PPResultCache FileVariable, PPResultCache DirectoryVariable)
        : File(std::make_unique<TFileSelectionFile>(Selection)),
          Directory(std::make_unique<TFileSelectionDirectory>(Selection)), FileVariable(FileVariable),
          DirectoryVariable(DirectoryVariable)
    {
        // Either variable may be null; the view object still exists then and is still moved along,
        // it is just not visible to the script. The names here mean the constructor's parameters,
        // which hide the members of the same name.
        if (FileVariable) StoreObject(FileVariable, File.get());
        if (DirectoryVariable) StoreObject(DirectoryVariable, Directory.get());
    }
    ~TViews()
    {
        // The destructor body runs before the members are destroyed, so the variables let go of
        // the views before the unique_ptrs free them.
        Clear(FileVariable);
        Clear(DirectoryVariable);
    }
    std::unique_ptr<TFileSelectionFile> File;
    std::unique_ptr<TFileSelectionDirectory> Directory;
    PPResultCache FileVariable, DirectoryVariable;
    // The cell that Bind points the tag records at. The value -1 makes TagFunctionValue answer
    // False until a record has been shown.
    int32_t Cell = -1;
};

// Keeps the in-use count of an item up while an execution runs.
class TInUse {
public:
    // The count lives in the item, so it also rises when the item's own lists start the same item
    // again. A value above 0 at the start of an execution marks it as nested.
    explicit TInUse(int32_t& Count) noexcept : FCount(Count) { ++FCount; }
    ~TInUse() { --FCount; }
    TInUse(const TInUse&) = delete;
    TInUse& operator=(const TInUse&) = delete;

private:
    int32_t& FCount;
};

}  // namespace

TFileSelectionIterateProcessItem::TFileSelectionIterateProcessItem(
    IProcessFlowControl* ProcessFlowControl, const IPtr<IValueProvider>& FileSelectionValueProvider,
    const IPtr<IValueProvider>& OwnsFileSelectionValueProvider, PPResultCache FileBoxedValue,
    PPResultCache DirectoryBoxedValue)
    : FFileSelectionValueProvider(FileSelectionValueProvider),
      FOwnsFileSelectionValueProvider(OwnsFileSelectionValueProvider), FProcessFlowControl(ProcessFlowControl),
      FFileBoxedValue(FileBoxedValue), FDirectoryBoxedValue(DirectoryBoxedValue)
{
}

TOwnedProcessItemList& TFileSelectionIterateProcessItem::List(TOwnedProcessItemListPtr& L)
{
    if (!L) L = std::make_unique<TOwnedProcessItemList>(FProcessFlowControl);
    return *L;
}

// The order of the locals matters, as they are destroyed in reverse: unbind first, then the in-use
// count, the views, the selection use, and the saved tag bindings last. This way no tag record
// still points into views.Cell once an outermost run's views are gone, and a nested run puts the
// outer bindings back after its own work has ended.
void TFileSelectionIterateProcessItem::InternalExecute()
{
    // FInUseCount is read before TInUse raises it below, so it counts only the executions already
    // running.
    const TTagBindingsRestore restore(FTagRegistrations, FInUseCount > 0);
    const bool owns = BooleanOr(FOwnsFileSelectionValueProvider.get(), true, *this, u"OwnesFileSelection");
    TFileSelection* selection = AskSelection(*FFileSelectionValueProvider, *this, u"FileSelection");
    const TSelectionUse use(selection, owns);
    TViews views(selection, FFileBoxedValue, FDirectoryBoxedValue);
    const TInUse inUse(FInUseCount);
    struct TUnbind {
        const TFileSelectionIterateProcessItem& Item;
        ~TUnbind()
        {
            // This destructor runs before that of inUse, so the own execution is still counted and
            // 1 means the outermost. A nested run leaves the records alone here, and restore then
            // rewrites them.
            if (Item.FInUseCount == 1) Item.FTagRegistrations.Unbind();
        }
    } unbind{*this};
    FTagRegistrations.Bind(*selection, &views.Cell);

    // One level's files, AfterFiles, then each directory with its enter, its
    // contents and its leave; an explicit stack keeps deep trees off the C++ stack.
    const auto run = [](TOwnedProcessItemListPtr& List) {
        // A list that was never created counts as one that did not ask to stop.
        return List && EndsIteration(List->Execute());
    };
    struct TLevel {
        TDirectoryRecord* Directory;   // whose contents are visited; nil for the root
        TDirectoryRecord* Next;        // the next sub-directory to enter
    };
    std::vector<TLevel> stack;
    const auto visitFiles = [&](TDirectoryRecord* Directory, TFileRecord* Files) {
        // Without a file list the records need not be walked at all, but the AfterFiles list below
        // still runs for the level.
        if (FFileProcessItems)
            for (TFileRecord* f = Files; f; f = f->RecNext) {
                // Cell and both views are set before the list runs, so that tag functions and view
                // variables speak of the same file.
                views.Cell = f->RecTagIndex;
                views.File->SetActiveFile(f);
                views.Directory->SetActiveDirectory(Directory);
                if (run(FFileProcessItems)) return false;
            }
        return !run(FAfterFilesProcessItems);
    };
    if (!visitFiles(nullptr, selection->FirstFile())) return;
    // Example: the root holds file r and directories X and Z, and X holds file x and directory Y.
    // The order is r, AfterFiles, enter X, x, AfterFiles, enter Y, AfterFiles, leave Y, leave X,
    // enter Z, AfterFiles, leave Z.
    stack.push_back({nullptr, selection->FirstDirectory()});
    while (!stack.empty()) {
        Rtl::CheckStack();
        TLevel& level = stack.back();
        if (TDirectoryRecord* d = level.Next) {
            // The level must move on before the push_back below, which may reallocate the stack
            // and leave the level reference dangling.
            level.Next = d->RecNext;
            views.Cell = d->RecTagIndex;
            views.Directory->SetActiveDirectory(d);
            if (run(FDirectoryEnterProcessItems)) return;
            if (!visitFiles(d, d->RecFirstFile)) return;
            stack.push_back({d, d->RecFirstSubDirectory});
            continue;
        }
        // Copied out first, because pop_back destroys the entry that level refers to.
        TDirectoryRecord* done = level.Directory;
        stack.pop_back();
        if (!done) break;
        // Visiting the contents moved the cell and the view to deeper records, so the directory is
        // shown again for its leave list.
        views.Cell = done->RecTagIndex;
        views.Directory->SetActiveDirectory(done);
        if (run(FDirectoryLeaveProcessItems)) return;
    }
}

// ---- MergedFileSelections.Iterate -------------------------------------------------------

// What one side of a merged iteration shows.
struct TMergedFileSelectionsIterateProcessItem::TSide {
    // A reference only: the views belong to InternalExecute and must outlive the walk.
    TViews& Views;
};

TMergedFileSelectionsIterateProcessItem::TMergedFileSelectionsIterateProcessItem(
    TFileSelectionManager* FileSelectionManager, IProcessFlowControl* ProcessFlowControl,
    const IPtr<IValueProvider>& FileSelectionAValueProvider, const IPtr<IValueProvider>& FileSelectionBValueProvider,
    const IPtr<IValueProvider>& OwnsFileSelectionAValueProvider,
    const IPtr<IValueProvider>& OwnsFileSelectionBValueProvider, PPResultCache FileABoxedValue,
    PPResultCache FileBBoxedValue, PPResultCache DirectoryABoxedValue, PPResultCache DirectoryBBoxedValue)
    : FFileSelectionManager(FileSelectionManager), FFileSelectionAValueProvider(FileSelectionAValueProvider),
      FFileSelectionBValueProvider(FileSelectionBValueProvider),
      FOwnsFileSelectionAValueProvider(OwnsFileSelectionAValueProvider),
      FOwnsFileSelectionBValueProvider(OwnsFileSelectionBValueProvider), FProcessFlowControl(ProcessFlowControl),
      FFileABoxedValue(FileABoxedValue), FFileBBoxedValue(FileBBoxedValue), FDirectoryABoxedValue(DirectoryABoxedValue),
      FDirectoryBBoxedValue(DirectoryBBoxedValue)
{
}

// Kind is used directly as the index into FLists, so it must be below lkCount. Lists are created
// on first request, and Run treats a missing one as ekNormal.
TOwnedProcessItemList& TMergedFileSelectionsIterateProcessItem::ProcessItems(TListKind Kind)
{
    if (!FLists[Kind]) FLists[Kind] = std::make_unique<TOwnedProcessItemList>(FProcessFlowControl);
    return *FLists[Kind];
}

TExecuteKind TMergedFileSelectionsIterateProcessItem::Run(TListKind Kind)
{
    return FLists[Kind] ? FLists[Kind]->Execute() : ekNormal;
}

namespace {

// Two kinds end the merged walk, and IterateMergedLevel returns the one that did.
bool EndsMergedWalk(TExecuteKind Kind) noexcept { return Kind == ekBreakExit || Kind == exReRaiseException; }

// The list of a kind for a pair: A, B or AB in that order from First.
template <class Match>
auto PairKind(const Match& M, uint8_t First)
{
    // Relies on the enum keeping each A, B, AB triple together in that order. From lkFileA, which
    // is 3, a record with both sources gives 5, lkFileAB; A alone gives 3 and B alone gives 4,
    // lkFileB. A match must have at least one source, since one with none would be taken for B.
    return static_cast<TMergedFileSelectionsIterateProcessItem::TListKind>(First + (M.RecSourceA && M.RecSourceB ? 2
                                                                                   : M.RecSourceA                ? 0
                                                                                                                 : 1));
}

}  // namespace

// Sides must hold two entries, A at index 0 and B at index 1. Files and Directories are the heads
// of the top level's match lists, and either may be null.
TExecuteKind TMergedFileSelectionsIterateProcessItem::IterateMergedLevel(TSide* Sides, TFileMatchRecord* Files,
                                                                         TDirectoryMatchRecord* Directories)
{
    TViews& a = Sides[0].Views;
    TViews& b = Sides[1].Views;
    const auto showDirectory = [&](const TDirectoryMatchRecord& m) {
        if (m.RecSourceA) {
            a.Directory->SetActiveDirectory(m.RecSourceA);
            a.Cell = m.RecSourceA->RecTagIndex;
        }
        if (m.RecSourceB) {
            b.Directory->SetActiveDirectory(m.RecSourceB);
            b.Cell = m.RecSourceB->RecTagIndex;
        }
    };
    const auto visitFiles = [&](TFileMatchRecord* First, TExecuteKind& Kind) {
        for (TFileMatchRecord* m = First; m; m = m->RecNext) {
            if (m->RecSourceA) {
                a.File->SetActiveFile(m->RecSourceA);
                // The directory is taken from each side's own file record, because a pair's two
                // files lie in different directory records, one per selection.
                a.Directory->SetActiveDirectory(m->RecSourceA->RecContainingDirectory);
                a.Cell = m->RecSourceA->RecTagIndex;
            }
            if (m->RecSourceB) {
                b.File->SetActiveFile(m->RecSourceB);
                b.Directory->SetActiveDirectory(m->RecSourceB->RecContainingDirectory);
                b.Cell = m->RecSourceB->RecTagIndex;
            }
            Kind = Run(PairKind(*m, lkFileA));
            if (EndsMergedWalk(Kind)) return false;
        }
        // There is a single AfterFiles list for both sides. It runs once per level, even for one
        // without files, and whichever sides the directory match has.
        Kind = Run(lkAfterFiles);
        return !EndsMergedWalk(Kind);
    };

    TExecuteKind kind = ekNormal;
    if (!visitFiles(Files, kind)) return kind;
    // Each level's directory matches; an explicit stack keeps deep trees off the C++ stack.
    struct TLevel {
        TDirectoryMatchRecord* Directory;   // whose contents are visited; nil for the top
        TDirectoryMatchRecord* Next;
    };
    std::vector<TLevel> stack{{nullptr, Directories}};
    while (!stack.empty()) {
        Rtl::CheckStack();
        TLevel& level = stack.back();
        if (TDirectoryMatchRecord* d = level.Next) {
            // As in the plain iteration, Next has to advance before push_back can invalidate the
            // level reference.
            level.Next = d->RecNext;
            showDirectory(*d);
            kind = Run(PairKind(*d, lkDirectoryEnterA));
            if (EndsMergedWalk(kind)) return kind;
            if (!visitFiles(d->RecFirstFile, kind)) return kind;
            stack.push_back({d, d->RecFirstDirectory});
            continue;
        }
        TDirectoryMatchRecord* done = level.Directory;
        stack.pop_back();
        if (!done) break;
        // Brings both sides back to this match after its contents moved them; the same pair then
        // selects the leave list by the same A, B or AB rule as on entry.
        showDirectory(*done);
        kind = Run(PairKind(*done, lkDirectoryLeaveA));
        if (EndsMergedWalk(kind)) return kind;
    }
    return kind;
}

void TMergedFileSelectionsIterateProcessItem::InternalExecute()
{
    const bool ownsA = BooleanOr(FOwnsFileSelectionAValueProvider.get(), true, *this, u"OwnesFileSelectionA");
    const bool ownsB = BooleanOr(FOwnsFileSelectionBValueProvider.get(), true, *this, u"OwnesFileSelectionB");
    // Taken before TInUse counts this execution. One flag serves both sides, since their records
    // are bound and unbound together.
    const bool nested = FInUseCount > 0;
    const TTagBindingsRestore restoreA(FTagRegistrationsA, nested);
    const TTagBindingsRestore restoreB(FTagRegistrationsB, nested);
    TFileSelection* selectionA = AskSelection(*FFileSelectionAValueProvider, *this, u"FileSelectionA");
    TFileSelection* selectionB = AskSelection(*FFileSelectionBValueProvider, *this, u"FileSelectionB");
    // Sorting relinks the lists a running iteration may be following.
    for (TFileSelection* s : {selectionA, selectionB})
        if (!s->Sorted() && Rtl::TObject::HoldCount(s) > 0)
            Rtl::Raise<EFileSelectionManager>(UnicodeString(SFileSelectionInvalidOperation));
    // The holds are taken only after the check above. Taken earlier, they would themselves raise
    // HoldCount and have every unsorted selection refused. The same selection may be given for
    // both sides: the first use to end then still finds the other's hold and leaves the freeing to
    // it.
    const TSelectionUse useA(selectionA, ownsA);
    const TSelectionUse useB(selectionB, ownsB);
    TViews viewsA(selectionA, FFileABoxedValue, FDirectoryABoxedValue);
    TViews viewsB(selectionB, FFileBBoxedValue, FDirectoryBBoxedValue);
    const TInUse inUse(FInUseCount);
    struct TUnbind {
        const TMergedFileSelectionsIterateProcessItem& Item;
        ~TUnbind()
        {
            // Only the outermost execution clears the records; for a nested one restoreA and
            // restoreB rewrite them afterwards.
            if (Item.FInUseCount == 1) {
                Item.FTagRegistrationsA.Unbind();
                Item.FTagRegistrationsB.Unbind();
            }
        }
    } unbind{*this};
    // Each side has its own cell, so a tag function registered for A follows A's current record
    // independently of B's.
    FTagRegistrationsA.Bind(*selectionA, &viewsA.Cell);
    FTagRegistrationsB.Bind(*selectionB, &viewsB.Cell);
    // Declared after the uses and views, so the match records, which point at records of both
    // selections, are destroyed while the selections are still held.
    const std::unique_ptr<TMergedFileSelection> merged =
        FFileSelectionManager->MergeFileSelections(selectionA, selectionB);
    TSide sides[2] = {{viewsA}, {viewsB}};
    IterateMergedLevel(sides, merged->FirstFile(), merged->FirstDirectory());
}

}  // namespace Quorl::ProcessItems
