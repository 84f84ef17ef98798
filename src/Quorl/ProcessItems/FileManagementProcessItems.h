// The file-management commands: FileSelection.Create walks a root against
// its template into a selection stored in a script variable, running
// progress code for the walk's entries; FileSelection.Iterate visits a
// selection's records in tree order; MergedFileSelections.Iterate pairs two
// selections by name and visits the pairs and the one-sided records. Tags
// of the template's rules are read during an iteration through Boolean
// script functions bound to registration records. An iteration holds the
// selections it visits, so Free refuses them and a nested iteration that
// owns them leaves the freeing to the last holder.
#pragma once
#include <memory>
#include <vector>

#include "CodeEval/FunctionBases.h"
#include "Quorl/BaseProcessItems.h"
#include "Quorl/FileSelectionManager.h"

namespace Quorl::ProcessItems {

using Utils::PPResultCache;

// One Tag element of an iteration: the tag as written, and while an
// iteration runs the selection's bits of that tag and the cell holding the
// running tag number of the record being visited.
struct TTagRegistrationRecord {
    TTagRegistrationRecord* RecNext = nullptr;
    UnicodeString RecTagIdentifier;
    Rtl::TBits* RecBits = nullptr;
    int32_t* RecFileTagIndexRef = nullptr;
};
using PTagRegistrationRecord = TTagRegistrationRecord*;

struct TTagSaveRecord {
    PTagRegistrationRecord RecItem;
    Rtl::TBits* RecBits;
    int32_t* RecFileTagIndexRef;
};
using TTagSaveRecords = std::vector<TTagSaveRecord>;

// The tag function: True for a visited record that carries the tag.
bool TagFunctionValue(const TTagRegistrationRecord& Registration) noexcept;
// The binding class of the tag functions; the registration record is its context.
CodeEval::TAbstractFunctionClass TagFunctionClass() noexcept;

// A singly linked list of registration records owned by an item.
class TTagRegistrations {
public:
    TTagRegistrations() = default;
    TTagRegistrations(const TTagRegistrations&) = delete;
    TTagRegistrations& operator=(const TTagRegistrations&) = delete;
    ~TTagRegistrations();
    // A new record at the head.
    PTagRegistrationRecord Add(const UnicodeString& Tag);
    void Save(TTagSaveRecords& Saved) const;
    void Bind(const TFileSelection& Selection, int32_t* Cell) const;
    void Unbind() const noexcept;

private:
    PTagRegistrationRecord FHead = nullptr;
};

// ---- FileSelection.Create ---------------------------------------------------------------

class TFileSelectionCreateProcessItem : public TBaseProcessItem, public IFileSelectionProgress {
    RTL_CLASS(TFileSelectionCreateProcessItem, TBaseProcessItem)
    RTL_INTERFACES(TBaseProcessItem, IFileSelectionProgress)
public:
    TFileSelectionCreateProcessItem(IProcessFlowControl* ProcessFlowControl, TFileSelectionManager* FileSelectionManager,
                                    TFileSelectionTemplate* FileSelectionTemplate,
                                    const IPtr<IValueProvider>& PathValueProvider,
                                    const IPtr<IValueProvider>& ExtendedFileDataValueProvider,
                                    PPResultCache FileSelectionObject, PPResultCache FileBoxedValue,
                                    PPResultCache DirectoryBoxedValue);
    PPResultCache FileBoxedValue() const noexcept { return FFileBoxedValue; }
    PPResultCache DirectoryBoxedValue() const noexcept { return FDirectoryBoxedValue; }
    TOwnedProcessItemList& ProcessDirectoryItems();
    TOwnedProcessItemList& ProcessFileItems();

    void FileProgress(bool& Abort) override;
    void DirectoryProgress(bool& Abort) override;

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FPathValueProvider, FExtendedFileDataValueProvider;
    PPResultCache FFileSelectionObject;
    TFileSelectionManager* FFileSelectionManager;
    TFileSelectionTemplate* FFileSelectionTemplate;
    PPResultCache FFileBoxedValue, FDirectoryBoxedValue;
    IProcessFlowControl* FProcessFlowControl;
    TOwnedProcessItemListPtr FProcessDirectoryItems, FProcessFileItems;
};

// ---- FileSelection.Iterate --------------------------------------------------------------

class TFileSelectionIterateProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TFileSelectionIterateProcessItem, TBaseConditionalProcessItem)
public:
    TFileSelectionIterateProcessItem(IProcessFlowControl* ProcessFlowControl,
                                     const IPtr<IValueProvider>& FileSelectionValueProvider,
                                     const IPtr<IValueProvider>& OwnsFileSelectionValueProvider,
                                     PPResultCache FileBoxedValue, PPResultCache DirectoryBoxedValue);
    PTagRegistrationRecord GetTagRegistration(const UnicodeString& Tag) { return FTagRegistrations.Add(Tag); }
    TOwnedProcessItemList& DirectoryEnterProcessItems() { return List(FDirectoryEnterProcessItems); }
    TOwnedProcessItemList& FileProcessItems() { return List(FFileProcessItems); }
    TOwnedProcessItemList& AfterFilesProcessItems() { return List(FAfterFilesProcessItems); }
    TOwnedProcessItemList& DirectoryLeaveProcessItems() { return List(FDirectoryLeaveProcessItems); }
    PPResultCache FileBoxedValue() const noexcept { return FFileBoxedValue; }
    PPResultCache DirectoryBoxedValue() const noexcept { return FDirectoryBoxedValue; }

protected:
    void InternalExecute() override;

private:
    TOwnedProcessItemList& List(TOwnedProcessItemListPtr& L);

    IPtr<IValueProvider> FFileSelectionValueProvider, FOwnsFileSelectionValueProvider;
    TOwnedProcessItemListPtr FDirectoryEnterProcessItems, FFileProcessItems, FAfterFilesProcessItems,
        FDirectoryLeaveProcessItems;
    IProcessFlowControl* FProcessFlowControl;
    PPResultCache FFileBoxedValue, FDirectoryBoxedValue;
    TTagRegistrations FTagRegistrations;
    int32_t FInUseCount = 0;
};

// ---- MergedFileSelections.Iterate -------------------------------------------------------

class TMergedFileSelectionsIterateProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TMergedFileSelectionsIterateProcessItem, TBaseConditionalProcessItem)
public:
    // The lists, in the order of their elements.
    enum TListKind : uint8_t {
        lkDirectoryEnterA, lkDirectoryEnterB, lkDirectoryEnterAB,
        lkFileA, lkFileB, lkFileAB,
        lkAfterFiles,
        lkDirectoryLeaveA, lkDirectoryLeaveB, lkDirectoryLeaveAB,
        lkCount
    };

    TMergedFileSelectionsIterateProcessItem(TFileSelectionManager* FileSelectionManager,
                                            IProcessFlowControl* ProcessFlowControl,
                                            const IPtr<IValueProvider>& FileSelectionAValueProvider,
                                            const IPtr<IValueProvider>& FileSelectionBValueProvider,
                                            const IPtr<IValueProvider>& OwnsFileSelectionAValueProvider,
                                            const IPtr<IValueProvider>& OwnsFileSelectionBValueProvider,
                                            PPResultCache FileABoxedValue, PPResultCache FileBBoxedValue,
                                            PPResultCache DirectoryABoxedValue, PPResultCache DirectoryBBoxedValue);
    PTagRegistrationRecord GetTagRegistrationA(const UnicodeString& Tag) { return FTagRegistrationsA.Add(Tag); }
    PTagRegistrationRecord GetTagRegistrationB(const UnicodeString& Tag) { return FTagRegistrationsB.Add(Tag); }
    TOwnedProcessItemList& ProcessItems(TListKind Kind);
    PPResultCache FileABoxedValue() const noexcept { return FFileABoxedValue; }
    PPResultCache FileBBoxedValue() const noexcept { return FFileBBoxedValue; }
    PPResultCache DirectoryABoxedValue() const noexcept { return FDirectoryABoxedValue; }
    PPResultCache DirectoryBBoxedValue() const noexcept { return FDirectoryBBoxedValue; }

protected:
    void InternalExecute() override;

private:
    struct TSide;
    TExecuteKind IterateMergedLevel(TSide* Sides, TFileMatchRecord* Files, TDirectoryMatchRecord* Directories);
    TExecuteKind Run(TListKind Kind);

    TFileSelectionManager* FFileSelectionManager;
    TOwnedProcessItemListPtr FLists[lkCount];
    IPtr<IValueProvider> FFileSelectionAValueProvider, FFileSelectionBValueProvider;
    IPtr<IValueProvider> FOwnsFileSelectionAValueProvider, FOwnsFileSelectionBValueProvider;
    IProcessFlowControl* FProcessFlowControl;
    TTagRegistrations FTagRegistrationsA, FTagRegistrationsB;
    PPResultCache FFileABoxedValue, FFileBBoxedValue, FDirectoryABoxedValue, FDirectoryBBoxedValue;
    int32_t FInUseCount = 0;
};

}  // namespace Quorl::ProcessItems
