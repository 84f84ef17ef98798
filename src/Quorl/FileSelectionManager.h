// File selections: templates that say which directories and files below a
// root a script wants (trees of directory nodes matching by mask, expression
// or name list, each with file items matching by mask, expression or name
// list, all with Boolean parameters evaluated once per walk and with tags),
// the walk that lists a root against a template through the file layer, and
// the TFileSelection that keeps what the walk selected as compact records
// with one bit set per tag. One TFileSelectionManager per loaded program
// owns the templates, their compiled masks and the two views through which
// scripts see the entry the walk is at. Nothing here takes a lock: templates
// are built on the loading thread and walked on the script thread.
#pragma once
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "Masks/MaskUtils.h"
#include "Platform/Os/Files.h"
#include "Quorl/Exceptions.h"
#include "Quorl/FileSelectionManagerCnst.h"
#include "Rtl/Bits.h"
#include "Utils/HashUtils.h"
#include "Utils/RecordAllocationUtils.h"
#include "Utils/VarRecUtils.h"

namespace Quorl {

using Rtl::IPtr;
using Rtl::UnicodeString;
using Rtl::UnicodeStringView;
using Utils::IValueProvider;
using Utils::TUnicodeStrRec;

class TFileSelectionManager;
class TFileSelection;
class TMatchDirectoryNode;
class TMatchFileItem;
class TListItemDirectoryNode;

// Ascending tag numbers without duplicates.
using TTagIndexes = std::vector<int32_t>;
// One bit set per tag number; whoever holds the array owns the sets.
using TBitsArray = std::vector<Rtl::TBits*>;

// The answer of a directory expression (and of a mask, read as one).
enum class TExpressionMatchKind : uint8_t {
    mkNone,                        // no match, and none deeper
    mkMatchThis,                   // this directory matches; deeper ones are not tried
    mkMatchAndRetrySubDirectory,   // matches, and its sub-directories are tried too
    mkRetrySubDirectory,           // no match yet: try the sub-directories with the longer path
};
using enum TExpressionMatchKind;
inline constexpr UnicodeStringView ExpressionMatchKindNames[] = {u"mkNone", u"mkMatchThis",
                                                                 u"mkMatchAndRetrySubDirectory",
                                                                 u"mkRetrySubDirectory"};

// Dest becomes the ascending union of both.
void MergeTagIndexes(TTagIndexes& Dest, const TTagIndexes& Source);

// ---- parameters ---------------------------------------------------------------------

// Every provider may be nil: the parameter then takes its default.
struct TDirectoryParameterValueProviders {
    IPtr<IValueProvider> RecEnabled, RecEnabledChilds, RecAlwaysIncludeDirectoryOnMatch, RecContinueOnMatch,
        RecTaggingEnabled;
};
struct TDirectoryParameters {
    bool RecEnabled = true, RecEnabledChilds = true, RecAlwaysIncludeDirectoryOnMatch = false,
         RecContinueOnMatch = true, RecTaggingEnabled = true;
};
struct TFileParameterValueProviders {
    IPtr<IValueProvider> RecEnabled, RecInclude, RecContinueOnMatch, RecTaggingEnabled;
};
struct TFileMatchParameters {
    bool RecEnabled = true, RecInclude = true, RecContinueOnMatch = true, RecTaggingEnabled = true;
};

// ---- registers ----------------------------------------------------------------------

// A hash index keyed by a name held in the record's field Name (one string
// reference), hashed and compared folding ASCII letters only.
template <class Record, TUnicodeStrRec* Record::*Name>
class TNameKeyedRegister : public Utils::TAbstractHashIndex {
public:
    ~TNameKeyedRegister() override { Clear(); }
    // The record of the name, made (zero-filled, holding the name) when absent.
    Record* Entry(UnicodeStringView Key);
    Record* Lookup(UnicodeStringView Key);

protected:
    TNameKeyedRegister();
    bool Compare(const void* Parameter, const void* DataRecord, uint32_t HashValue) override;
    uint32_t DetermineHashValue(const void* DataRecord) override;
    uint32_t DetermineKeyHashValue(const void* Parameter) override;
    void FinalizeDataRecord(void* DataRecord) override;
    void InitializeData(void* DataRecord, const void* Parameter, uint32_t HashValue) override;
};

struct TTagRegisterDataRecord {
    TUnicodeStrRec* RecTag;
    int32_t RecIndex;
};

// Tag numbers of one template, shared by counted references with the
// selections made from it.
class TTagRegister : public TNameKeyedRegister<TTagRegisterDataRecord, &TTagRegisterDataRecord::RecTag> {
    RTL_CLASS(TTagRegister, Utils::TAbstractHashIndex)
public:
    // Created with no reference: the first holder takes one.
    TTagRegister() = default;
    // Numbers 0, 1, 2 ... in the order of first mention.
    int32_t TagIndex(UnicodeStringView Identifier);
    bool HasTagIndex(UnicodeStringView Identifier, int32_t& Index);
    void AddRef() noexcept { ++FRefCnt; }
    // Frees the register when the last reference goes; EFileSelectionManager
    // "Invalid reference count" when there is none.
    void ReleaseRef();

private:
    int32_t FNextTagIndex = 0;
    int32_t FRefCnt = 0;
};

// ---- walk-time records --------------------------------------------------------------

struct TMatchDirectoryLinkRecord {
    TMatchDirectoryNode* RecNode;
    TMatchDirectoryLinkRecord* RecNext;
    // The path, relative to where the node started matching, of the directory
    // whose sub-directories the node is tried on, ending in "/"; empty for
    // the immediate sub-directories of the directory where it was queued.
    TUnicodeStrRec* RecRelativePath;
};
struct TMatchFileLinkRecord {
    TMatchFileItem* RecItem;
    TMatchFileLinkRecord* RecNext;
};
struct TDirectoryNodeQueue {
    TMatchDirectoryLinkRecord* RecHead = nullptr;
    TMatchDirectoryLinkRecord* RecTail = nullptr;
    bool Empty() const noexcept { return !RecHead; }
};
struct TMatchFileLinkQueue {
    TMatchFileLinkRecord* RecHead = nullptr;
    TMatchFileLinkRecord* RecTail = nullptr;
    bool Empty() const noexcept { return !RecHead; }
};

// Link records are recycled: a queue goes back whole to the released list
// and New takes from there first; nothing is freed before the allocater.
class TMatchDirectoryLinkRecordAllocater : public Utils::TRecordAllocater {
    RTL_CLASS(TMatchDirectoryLinkRecordAllocater, Utils::TRecordAllocater)
public:
    TMatchDirectoryLinkRecordAllocater();
    ~TMatchDirectoryLinkRecordAllocater() override { Clear(); }
    TMatchDirectoryLinkRecord* New(TDirectoryNodeQueue& Queue, TMatchDirectoryNode* Node);
    void ReleaseQueue(TDirectoryNodeQueue& Queue) noexcept;

protected:
    void InitializeData(void* Data) override;
    void FinalizeData(void* Data, bool Clearing) override;

private:
    TDirectoryNodeQueue FReleasedItems;
};

class TMatchFileLinkRecordAllocater : public Utils::TRecordAllocater {
    RTL_CLASS(TMatchFileLinkRecordAllocater, Utils::TRecordAllocater)
public:
    TMatchFileLinkRecordAllocater();
    TMatchFileLinkRecord* New(TMatchFileLinkQueue& Queue, TMatchFileItem* Item);
    void ReleaseQueue(TMatchFileLinkQueue& Queue) noexcept;

protected:
    void InitializeData(void* Data) override;

private:
    TMatchFileLinkQueue FReleasedItems;
};

// ---- result records -----------------------------------------------------------------

struct TDirectoryRecord;

struct alignas(8) TFileRecord {
    TFileRecord* RecNext;
    TDirectoryRecord* RecContainingDirectory;   // nil for files directly in the root
    TUnicodeStrRec* RecName;
    int32_t RecTagIndex;                        // -1 without a tag
    // TExtraFileDataRecord follows when the selection keeps extended data
};
struct alignas(8) TExtraFileDataRecord {
    uint32_t RecFileAttributes;
    uint64_t RecCreationTime, RecLastAccessTime, RecLastWriteTime;
    uint64_t RecFileSize;
    Rtl::Char RecAlternateFileName[14];   // always empty here: the file systems keep no short names
};
struct alignas(8) TDirectoryRecord {
    TDirectoryRecord* RecNext;
    TDirectoryRecord* RecContainingDirectory;
    TDirectoryRecord* RecFirstSubDirectory;
    TFileRecord* RecFirstFile;
    TUnicodeStrRec* RecName;
    int32_t RecTagIndex;
    // TExtraDirectoryDataRecord follows with extended data
};
struct alignas(8) TExtraDirectoryDataRecord {
    uint32_t RecFileAttributes;
    uint64_t RecCreationTime, RecLastAccessTime, RecLastWriteTime;
    Rtl::Char RecAlternateFileName[14];
};
using PFileRecord = TFileRecord*;
using PDirectoryRecord = TDirectoryRecord*;

struct TFileQueue {
    TFileRecord* RecHead = nullptr;
    TFileRecord* RecTail = nullptr;
};
struct TDirectoryQueue {
    TDirectoryRecord* RecHead = nullptr;
    TDirectoryRecord* RecTail = nullptr;
};

class TFileRecordAllocater : public Utils::TRecordAllocater {
    RTL_CLASS(TFileRecordAllocater, Utils::TRecordAllocater)
public:
    TFileRecordAllocater(bool HasExtendedFileData, uint32_t MaxPageSize, Utils::TRecordAlignment RecordAlignment);
    ~TFileRecordAllocater() override { Clear(); }
    TFileRecord* New(TFileQueue& AddToQueue, UnicodeStringView Name, const Platform::Os::TFindData& FindData);
    // The extended part, or nil without extended data.
    TExtraFileDataRecord* GetExtraFileData(TFileRecord* FileRecord) const noexcept;
    bool HasExtendedFileData() const noexcept { return FHasExtendedFileData; }

protected:
    void InitializeData(void* Data) override;
    void FinalizeData(void* Data, bool Clearing) override;

private:
    bool FHasExtendedFileData;
};

class TDirectoryRecordAllocater : public Utils::TRecordAllocater {
    RTL_CLASS(TDirectoryRecordAllocater, Utils::TRecordAllocater)
public:
    TDirectoryRecordAllocater(bool HasExtendedFileData, uint32_t MaxPageSize, Utils::TRecordAlignment RecordAlignment);
    ~TDirectoryRecordAllocater() override { Clear(); }
    // Makes the new record the containing directory of both child lists.
    TDirectoryRecord* New(TDirectoryQueue& AddToQueue, UnicodeStringView Name, const Platform::Os::TFindData& FindData,
                          TDirectoryRecord* FirstSubDir, TFileRecord* FirstFile);
    TExtraDirectoryDataRecord* GetExtraDirectoryData(TDirectoryRecord* DirectoryRecord) const noexcept;
    bool HasExtendedFileData() const noexcept { return FHasExtendedFileData; }

protected:
    void InitializeData(void* Data) override;
    void FinalizeData(void* Data, bool Clearing) override;

private:
    bool FHasExtendedFileData;
};

// ---- progress and views -------------------------------------------------------------

// Called by the walk for every listed sub-directory and, where a file rule
// applies, every file; setting Abort ends the walk.
struct IFileSelectionProgress : Rtl::IInterface {
    virtual void FileProgress(bool& Abort) = 0;
    virtual void DirectoryProgress(bool& Abort) = 0;

protected:
    ~IFileSelectionProgress() = default;
};

// The script types of a file and a directory: read-only properties.
class TFile : public Rtl::TObject {
    RTL_CLASS(TFile, Rtl::TObject)
public:
    virtual UnicodeString GetDirectoryPath() = 0;
    virtual UnicodeString GetPath() = 0;
    virtual UnicodeString GetRelativeDirectoryPath() = 0;
    virtual UnicodeString GetRelativePath() = 0;
    virtual UnicodeString GetFilename() = 0;
    virtual UnicodeString GetExtension() = 0;
    virtual uint32_t GetAttributes() = 0;
    virtual uint64_t GetCreationTime() = 0;
    virtual uint64_t GetFileSize() = 0;
    virtual uint64_t GetLastAccessTime() = 0;
    virtual uint64_t GetLastWriteTime() = 0;
};

class TDirectory : public Rtl::TObject {
    RTL_CLASS(TDirectory, Rtl::TObject)
public:
    virtual UnicodeString GetDirectoryname() = 0;
    virtual UnicodeString GetPath() = 0;
    virtual UnicodeString GetRelativePath() = 0;
    virtual uint64_t GetCreationTime() = 0;
    virtual uint64_t GetLastAccessTime() = 0;
    virtual uint64_t GetLastWriteTime() = 0;
    virtual uint32_t GetAttributes() = 0;
};

// The entry the walk is at.
struct TFileSelectionManagerFileData {
    Platform::Os::TFindData RecFindData;
    UnicodeString RecRelativePath;   // of the directory being listed; empty for the root
    UnicodeString RecPath;           // of that directory, starting with the root as given
    UnicodeString RecFilename;
};

// Without data every property raises EFileSelectionManager "Invalid
// operation: no active file" (or "... no active directory").
class TFileSelectionManagerFile : public TFile {
    RTL_CLASS(TFileSelectionManagerFile, TFile)
public:
    TFileSelectionManagerFileData* FileData() const noexcept { return FFileData; }
    void SetFileData(TFileSelectionManagerFileData* Value) noexcept { FFileData = Value; }

    UnicodeString GetDirectoryPath() override;
    UnicodeString GetPath() override;
    UnicodeString GetRelativeDirectoryPath() override;
    UnicodeString GetRelativePath() override;
    UnicodeString GetFilename() override;
    UnicodeString GetExtension() override;
    uint32_t GetAttributes() override;
    uint64_t GetCreationTime() override;
    uint64_t GetFileSize() override;
    uint64_t GetLastAccessTime() override;
    uint64_t GetLastWriteTime() override;

private:
    TFileSelectionManagerFileData& Data() const;
    TFileSelectionManagerFileData* FFileData = nullptr;
};

class TFileSelectionManagerDirectory : public TDirectory {
    RTL_CLASS(TFileSelectionManagerDirectory, TDirectory)
public:
    TFileSelectionManagerFileData* FileData() const noexcept { return FFileData; }
    void SetFileData(TFileSelectionManagerFileData* Value) noexcept { FFileData = Value; }

    UnicodeString GetDirectoryname() override;
    UnicodeString GetPath() override;
    UnicodeString GetRelativePath() override;
    uint64_t GetCreationTime() override;
    uint64_t GetLastAccessTime() override;
    uint64_t GetLastWriteTime() override;
    uint32_t GetAttributes() override;

private:
    TFileSelectionManagerFileData& Data() const;
    TFileSelectionManagerFileData* FFileData = nullptr;
};

// ---- the walk context ---------------------------------------------------------------

class TFileRecordAllocater;
class TDirectoryRecordAllocater;

// Device and inode of a directory on the walk's current path.
struct TDirectoryIdentity {
    uint64_t RecDevice, RecInode;
};

struct TContext {
    Masks::TMaskAllocatersRecord RecMaskAllocaters;
    TMatchDirectoryLinkRecordAllocater* RecMatchDirectoryLinkRecordAllocater = nullptr;
    TMatchFileLinkRecordAllocater* RecMatchFileLinkRecordAllocater = nullptr;
    TFileRecordAllocater* RecFileRecordAllocater = nullptr;
    TDirectoryRecordAllocater* RecDirectoryRecordAllocater = nullptr;
    TBitsArray RecTagBits;
    IPtr<IFileSelectionProgress> RecProgress;
    TFileSelectionManager* RecManager = nullptr;
    // The walk's running tag number: its own, so that a walk started from a
    // progress callback leaves the outer walk's numbering alone.
    int32_t RecNextTagIndex = 0;
    // The directories being listed, root first, so that a link back to one
    // of them is not entered again.
    std::vector<TDirectoryIdentity> RecPathIdentities;
    // Where directory nodes build the relative path they try.
    UnicodeString RecPathBuffer;
};

// ---- directory nodes ----------------------------------------------------------------

class TMatchDirectoryNode : public Rtl::TObject {
    RTL_CLASS(TMatchDirectoryNode, Rtl::TObject)
public:
    TMatchDirectoryNode* Next() const noexcept { return FNext; }
    virtual bool GetEnabled() { return true; }
    virtual void InitializeMatching() {}
    // Tries the node on the sub-directory Name of the directory ParentLink
    // was queued for; may queue links for the sub-directory's own level.
    virtual void Match(TContext& Context, UnicodeStringView Name, TTagIndexes& Tags,
                       TMatchDirectoryLinkRecord* ParentLink, TDirectoryNodeQueue& ToMatchDirectoryQueue,
                       TMatchFileLinkQueue& ToMatchFileQueue, bool& DoContinue, bool& AlwaysIncludeDirectory)
    {
    }
    virtual bool SelectsFiles() { return false; }

    // Evaluates the parameters in their order, defaults for absent
    // providers; Owner names the node in the acquiring error.
    static void InitParameters(const Rtl::TObject& Owner, const TDirectoryParameterValueProviders& DirectoryProviders,
                               TDirectoryParameters& DirectoryParameters);

private:
    friend class TChildItemsDirectoryNode;
    TMatchDirectoryNode* FNext = nullptr;
    TMatchDirectoryNode* FNextEnabled = nullptr;
};

// A node with sub-directory nodes and file items, which apply inside the
// directories it matched. Owns them.
class TChildItemsDirectoryNode : public TMatchDirectoryNode {
    RTL_CLASS(TChildItemsDirectoryNode, TMatchDirectoryNode)
public:
    ~TChildItemsDirectoryNode() override;
    TMatchDirectoryNode* FirstSubDirectoryMatch() const noexcept { return FSubDirectoryMatchHead; }
    TMatchFileItem* FirstFileMatch() const noexcept { return FFileMatchHead; }
    void InitializeMatching() override;
    void AddMatchSubDirectoryNode(TMatchDirectoryNode* Node) noexcept;
    void AddMatchFileItem(TMatchFileItem* Item) noexcept;
    void QueueEnabledSubDirectoryNodes(TContext& Context, TDirectoryNodeQueue& Queue);
    void QueueEnabledFileItems(TContext& Context, TMatchFileLinkQueue& Queue);

private:
    TMatchDirectoryNode* FEnabledSubDirectoryMatchHead = nullptr;
    TMatchFileItem* FEnabledFileMatchHead = nullptr;
    TMatchDirectoryNode* FSubDirectoryMatchHead = nullptr;
    TMatchDirectoryNode* FSubDirectoryMatchTail = nullptr;
    TMatchFileItem* FFileMatchHead = nullptr;
    TMatchFileItem* FFileMatchTail = nullptr;
};

// Mask and expression nodes: parameters, tags and the match protocol.
class TBaseMatchDirectoryNode : public TChildItemsDirectoryNode {
    RTL_CLASS(TBaseMatchDirectoryNode, TChildItemsDirectoryNode)
public:
    TBaseMatchDirectoryNode(const TDirectoryParameterValueProviders& DirectoryProviders, const TTagIndexes& Tags);
    bool GetEnabled() override { return FDirectoryParameters.RecEnabled; }
    void InitializeMatching() override;
    void Match(TContext& Context, UnicodeStringView Name, TTagIndexes& Tags, TMatchDirectoryLinkRecord* ParentLink,
               TDirectoryNodeQueue& ToMatchDirectoryQueue, TMatchFileLinkQueue& ToMatchFileQueue, bool& DoContinue,
               bool& AlwaysIncludeDirectory) override;
    bool SelectsFiles() override { return FirstFileMatch() != nullptr; }
    // RelativePath ends in "/".
    virtual TExpressionMatchKind MatchKind(TContext& Context, UnicodeStringView RelativePath) = 0;

private:
    TDirectoryParameterValueProviders FDirectoryProviders;
    TDirectoryParameters FDirectoryParameters;
    TTagIndexes FTags;
};

class TMaskMatchDirectoryNode : public TBaseMatchDirectoryNode {
    RTL_CLASS(TMaskMatchDirectoryNode, TBaseMatchDirectoryNode)
public:
    TMaskMatchDirectoryNode(const TDirectoryParameterValueProviders& DirectoryProviders, const TTagIndexes& Tags,
                            Masks::PMaskState MatchMask, UnicodeStringView MatchMaskS);
    TExpressionMatchKind MatchKind(TContext& Context, UnicodeStringView RelativePath) override;

private:
    Masks::PMaskState FMatchMask;   // owned by the manager's mask allocaters
    UnicodeString FMatchMaskS;
};

// The expression reads the directory through the directory view and
// answers a TExpressionMatchKind.
class TExpressionMatchDirectoryNode : public TBaseMatchDirectoryNode {
    RTL_CLASS(TExpressionMatchDirectoryNode, TBaseMatchDirectoryNode)
public:
    TExpressionMatchDirectoryNode(const TDirectoryParameterValueProviders& DirectoryProviders, const TTagIndexes& Tags,
                                  const IPtr<IValueProvider>& ExpressionVP);
    TExpressionMatchKind MatchKind(TContext& Context, UnicodeStringView RelativePath) override;

private:
    IPtr<IValueProvider> FExpressionVP;
};

// The root of a template. Never queued itself.
class TFileSelectionTemplate : public TChildItemsDirectoryNode {
    RTL_CLASS(TFileSelectionTemplate, TChildItemsDirectoryNode)
public:
    ~TFileSelectionTemplate() override;
    int32_t TagIndex(UnicodeStringView Identifier);
    int32_t TagCount() const noexcept { return FTagRegister ? static_cast<int32_t>(FTagRegister->Count()) : 0; }
    TTagRegister* TagRegister() const noexcept { return FTagRegister; }
    // EFileSelectionManager "Invalid operation".
    void Match(TContext& Context, UnicodeStringView Name, TTagIndexes& Tags, TMatchDirectoryLinkRecord* ParentLink,
               TDirectoryNodeQueue& ToMatchDirectoryQueue, TMatchFileLinkQueue& ToMatchFileQueue, bool& DoContinue,
               bool& AlwaysIncludeDirectory) override;

private:
    TTagRegister* FTagRegister = nullptr;   // one reference
};

// One named entry of a list node: the node that holds its children.
struct TMatchDirectoryItemRecord {
    ~TMatchDirectoryItemRecord();                // frees the node
    TListItemDirectoryNode* RecDirectoryNode;   // owned
    TDirectoryParameterValueProviders RecDirectoryValueProviders;
    TDirectoryParameters RecDirectoryParameters;
    TTagIndexes RecTags;
    TMatchDirectoryItemRecord* RecNext;          // next of the same name, in insertion order
    TMatchDirectoryItemRecord* RecNextEnabled;
};
struct TMatchDirectoryRegisterDataRecord {
    TUnicodeStrRec* RecFilename;   // the name as first given
    TMatchDirectoryItemRecord* RecEnabledHead;
    TMatchDirectoryItemRecord* RecHead;
    TMatchDirectoryItemRecord* RecTail;
};
class TMatchDirectoryRegister
    : public TNameKeyedRegister<TMatchDirectoryRegisterDataRecord, &TMatchDirectoryRegisterDataRecord::RecFilename> {
    RTL_CLASS(TMatchDirectoryRegister, Utils::TAbstractHashIndex)
};

// Records constructed by InitializeData and destroyed by FinalizeData.
template <class Record>
class TInPlaceRecordAllocater : public Utils::TRecordAllocater {
public:
    TInPlaceRecordAllocater()
        : TRecordAllocater(sizeof(Record), 0x4000, Utils::TRecordAlignment::alNativeSize, Utils::TRecordPoolLevel::plGlobal)
    {
    }
    ~TInPlaceRecordAllocater() override { Clear(); }
    Record* NewRecord() { return static_cast<Record*>(New()); }

protected:
    void InitializeData(void* Data) override { new (Data) Record{}; }
    void FinalizeData(void* Data, bool) override { static_cast<Record*>(Data)->~Record(); }
};

class TMatchDirectoryItemRecordAllocater : public TInPlaceRecordAllocater<TMatchDirectoryItemRecord> {
    RTL_CLASS(TMatchDirectoryItemRecordAllocater, Utils::TRecordAllocater)
};

// Matches the immediate sub-directories by name (ASCII case folded).
class TListDirectoryNode : public TMatchDirectoryNode {
    RTL_CLASS(TListDirectoryNode, TMatchDirectoryNode)
public:
    TListDirectoryNode();
    ~TListDirectoryNode() override;
    TListItemDirectoryNode* AddItem(TMatchDirectoryItemRecordAllocater& ItemAllocater,
                                    const TDirectoryParameterValueProviders& DirectoryProviders, const TTagIndexes& Tags,
                                    UnicodeStringView DirectoryName);
    void InitializeMatching() override;
    void Match(TContext& Context, UnicodeStringView Name, TTagIndexes& Tags, TMatchDirectoryLinkRecord* ParentLink,
               TDirectoryNodeQueue& ToMatchDirectoryQueue, TMatchFileLinkQueue& ToMatchFileQueue, bool& DoContinue,
               bool& AlwaysIncludeDirectory) override;

private:
    TMatchDirectoryRegister* FMatchDirectoryRegister;
};

class TListItemDirectoryNode : public TChildItemsDirectoryNode {
    RTL_CLASS(TListItemDirectoryNode, TChildItemsDirectoryNode)
public:
    // EFileSelectionManager "Invalid operation": the list node matches for it.
    void Match(TContext& Context, UnicodeStringView Name, TTagIndexes& Tags, TMatchDirectoryLinkRecord* ParentLink,
               TDirectoryNodeQueue& ToMatchDirectoryQueue, TMatchFileLinkQueue& ToMatchFileQueue, bool& DoContinue,
               bool& AlwaysIncludeDirectory) override;
};

// ---- file items ---------------------------------------------------------------------

class TMatchFileItem : public Rtl::TObject {
    RTL_CLASS(TMatchFileItem, Rtl::TObject)
public:
    TMatchFileItem* Next() const noexcept { return FNext; }
    virtual bool GetEnabled() { return true; }
    virtual void PrepareMatching() {}
    virtual void Match(TContext& Context, UnicodeStringView Name, TTagIndexes& Tags, bool& Include, bool& DoContinue) {}

    static void InitParameters(const Rtl::TObject& Owner, const TFileParameterValueProviders& FileValueProviders,
                               TFileMatchParameters& FileMatchParameters);

private:
    friend class TChildItemsDirectoryNode;
    TMatchFileItem* FNext = nullptr;
    TMatchFileItem* FNextEnabled = nullptr;
};

// Mask and expression items share parameters, tags and what a match does.
class TParameterMatchFileItem : public TMatchFileItem {
    RTL_CLASS(TParameterMatchFileItem, TMatchFileItem)
public:
    TParameterMatchFileItem(const TFileParameterValueProviders& FileValueProviders, const TTagIndexes& TagIndexes);
    bool GetEnabled() override { return FFileMatchParameters.RecEnabled; }
    void PrepareMatching() override;

protected:
    void Matched(TTagIndexes& Tags, bool& Include, bool& DoContinue) const;

private:
    TFileParameterValueProviders FFileValueProviders;
    TFileMatchParameters FFileMatchParameters;
    TTagIndexes FTagIndexes;
};

class TMaskMatchFileItem : public TParameterMatchFileItem {
    RTL_CLASS(TMaskMatchFileItem, TParameterMatchFileItem)
public:
    TMaskMatchFileItem(const TFileParameterValueProviders& FileValueProviders, const TTagIndexes& TagIndexes,
                       Masks::PMaskState MatchMask, UnicodeStringView MatchMaskS);
    void Match(TContext& Context, UnicodeStringView Name, TTagIndexes& Tags, bool& Include, bool& DoContinue) override;

private:
    Masks::PMaskState FMatchMask;
    UnicodeString FMatchMaskS;
};

// The expression reads the file through the file view.
class TExpressionMatchFileItem : public TParameterMatchFileItem {
    RTL_CLASS(TExpressionMatchFileItem, TParameterMatchFileItem)
public:
    TExpressionMatchFileItem(const TFileParameterValueProviders& FileValueProviders, const TTagIndexes& TagIndexes,
                             const IPtr<IValueProvider>& ExpressionVP);
    void Match(TContext& Context, UnicodeStringView Name, TTagIndexes& Tags, bool& Include, bool& DoContinue) override;

private:
    IPtr<IValueProvider> FExpressionVP;
};

struct TMatchFileItemRecord {
    TFileParameterValueProviders RecFileValueProviders;
    TTagIndexes RecTagIndexes;
    TFileMatchParameters RecFileMatchParameters;
    TMatchFileItemRecord* RecNext;
    TMatchFileItemRecord* RecNextEnabled;
};
struct TMatchFilenameRegisterDataRecord {
    TUnicodeStrRec* RecFilename;
    TMatchFileItemRecord* RecHead;
    TMatchFileItemRecord* RecEnabledHead;
    TMatchFileItemRecord* RecTail;
};
class TMatchFilenameRegister
    : public TNameKeyedRegister<TMatchFilenameRegisterDataRecord, &TMatchFilenameRegisterDataRecord::RecFilename> {
    RTL_CLASS(TMatchFilenameRegister, Utils::TAbstractHashIndex)
};

class TMatchFileItemRecordAllocater : public TInPlaceRecordAllocater<TMatchFileItemRecord> {
    RTL_CLASS(TMatchFileItemRecordAllocater, Utils::TRecordAllocater)
};

class TListMatchFileItem : public TMatchFileItem {
    RTL_CLASS(TListMatchFileItem, TMatchFileItem)
public:
    TListMatchFileItem();
    ~TListMatchFileItem() override;
    void AddFilename(TMatchFileItemRecordAllocater& MatchFileItemRecordAllocater,
                     const TFileParameterValueProviders& FileValueProviders, const TTagIndexes& TagIndexes,
                     UnicodeStringView Filename);
    void PrepareMatching() override;
    void Match(TContext& Context, UnicodeStringView Name, TTagIndexes& Tags, bool& Include, bool& DoContinue) override;

private:
    TMatchFilenameRegister* FMatchFilenameRegister;
};

// ---- the selection (its records and tags) -------------------------------------------

class TFileSelection : public Rtl::TObject {
    RTL_CLASS(TFileSelection, Rtl::TObject)
public:
    // Takes over both allocaters (and every record) and the bit sets; takes a
    // reference on the register when one is given.
    TFileSelection(TDirectoryRecordAllocater* DirectoryRecords, TFileRecordAllocater* FileRecords, TBitsArray&& TagBits,
                   TTagRegister* TagRegister, UnicodeStringView RootDirectory, TDirectoryRecord* FirstDirectory,
                   TFileRecord* FirstFile);
    ~TFileSelection() override;

    bool HasExtendedFileData() const noexcept { return FFileRecordAllocater->HasExtendedFileData(); }
    TFileRecord* FirstFile() const noexcept { return FFirstFile; }
    TDirectoryRecord* FirstDirectory() const noexcept { return FFirstDirectory; }
    const UnicodeString& RootDirectory() const noexcept { return FRootDirectory; }
    bool Sorted() const noexcept { return FSorted; }
    // True sorts every level by name (ASCII case folded) for good; False does nothing.
    void SetSorted(bool Value);
    const TBitsArray& TagBits() const noexcept { return FTagBits; }
    TTagRegister* TagRegister() const noexcept { return FTagRegister; }
    TFileRecordAllocater* FileRecordAllocater() const noexcept { return FFileRecordAllocater; }
    TDirectoryRecordAllocater* DirectoryRecordAllocater() const noexcept { return FDirectoryRecordAllocater; }

    // Paths below the root as given (a nil directory is the root itself).
    UnicodeString GetDirectoryPath(const TDirectoryRecord* DirectoryRecord) const;
    UnicodeString GetFilePath(const TFileRecord* AFile) const;
    UnicodeString GetRelativeDirectoryPath(const TDirectoryRecord* DirectoryRecord) const;
    UnicodeString GetRelativeFilePath(const TFileRecord* AFile) const;
    // The bits of a tag, or nil when the selection does not know it.
    Rtl::TBits* GetTagBits(UnicodeStringView TagIdentifier) const;
    // Set when an iteration that owns the selection ended while another
    // still held it: the last holder frees it.
    bool FreePending() const noexcept { return FFreePending; }
    void SetFreePending() noexcept { FFreePending = true; }

private:
    TFileRecordAllocater* FFileRecordAllocater;
    TDirectoryRecordAllocater* FDirectoryRecordAllocater;
    UnicodeString FRootDirectory;
    TDirectoryRecord* FFirstDirectory;
    TFileRecord* FFirstFile;
    bool FSorted = false;
    bool FFreePending = false;
    TBitsArray FTagBits;
    TTagRegister* FTagRegister;
};

// ---- merged selections --------------------------------------------------------------

// A pair of records with equal names (ASCII case folded) at the same place in
// both trees, or a record found on one side only (the other side nil).
struct TFileMatchRecord {
    TFileMatchRecord* RecNext;
    TFileRecord* RecSourceA;
    TFileRecord* RecSourceB;
};
struct TDirectoryMatchRecord {
    TDirectoryMatchRecord* RecNext;
    TDirectoryMatchRecord* RecFirstDirectory;   // the merged contents
    TFileMatchRecord* RecFirstFile;
    TDirectoryRecord* RecSourceA;
    TDirectoryRecord* RecSourceB;
};
using PFileMatchRecord = TFileMatchRecord*;
using PDirectoryMatchRecord = TDirectoryMatchRecord*;

template <class Record>
struct TMatchRecordQueue {
    Record* RecHead = nullptr;
    Record* RecTail = nullptr;
};
using TFileMatchRecordQueue = TMatchRecordQueue<TFileMatchRecord>;
using TDirectoryMatchRecordQueue = TMatchRecordQueue<TDirectoryMatchRecord>;

// Zero-filled match records appended to a queue.
template <class Record>
class TMatchRecordAllocater : public TInPlaceRecordAllocater<Record> {
public:
    Record* New(TMatchRecordQueue<Record>& Queue)
    {
        Record* r = this->NewRecord();
        (Queue.RecTail ? Queue.RecTail->RecNext : Queue.RecHead) = r;
        Queue.RecTail = r;
        return r;
    }
};
class TFileMatchRecordAllocater : public TMatchRecordAllocater<TFileMatchRecord> {
    RTL_CLASS(TFileMatchRecordAllocater, Utils::TRecordAllocater)
};
class TDirectoryMatchRecordAllocater : public TMatchRecordAllocater<TDirectoryMatchRecord> {
    RTL_CLASS(TDirectoryMatchRecordAllocater, Utils::TRecordAllocater)
};

// Two selections paired by name; owns its records, never the sources.
class TMergedFileSelection : public Rtl::TObject {
    RTL_CLASS(TMergedFileSelection, Rtl::TObject)
public:
    TMergedFileSelection(std::unique_ptr<TDirectoryMatchRecordAllocater> DirectoryAllocater,
                         std::unique_ptr<TFileMatchRecordAllocater> FileAllocater, TFileSelection* SourceA,
                         TFileSelection* SourceB, TDirectoryMatchRecord* FirstDirectory, TFileMatchRecord* FirstFile) noexcept
        : FDirectoryAllocater(std::move(DirectoryAllocater)), FFileAllocater(std::move(FileAllocater)),
          FSourceA(SourceA), FSourceB(SourceB), FFirstDirectory(FirstDirectory), FFirstFile(FirstFile)
    {
    }
    TFileSelection* SourceA() const noexcept { return FSourceA; }
    TFileSelection* SourceB() const noexcept { return FSourceB; }
    TDirectoryMatchRecord* FirstDirectory() const noexcept { return FFirstDirectory; }
    TFileMatchRecord* FirstFile() const noexcept { return FFirstFile; }

private:
    std::unique_ptr<TDirectoryMatchRecordAllocater> FDirectoryAllocater;
    std::unique_ptr<TFileMatchRecordAllocater> FFileAllocater;
    TFileSelection* FSourceA;
    TFileSelection* FSourceB;
    TDirectoryMatchRecord* FFirstDirectory;
    TFileMatchRecord* FFirstFile;
};

// ---- selection views ----------------------------------------------------------------

// The file record an iteration is at. Without an active file every property
// raises "Invalid operation: no active file"; attributes, times and sizes of
// a selection without extended data raise "No extended file data in selection".
class TFileSelectionFile : public TFile {
    RTL_CLASS(TFileSelectionFile, TFile)
public:
    explicit TFileSelectionFile(TFileSelection* FileSelection) noexcept
        : FFileSelection(FileSelection), FHasExtendedFileData(FileSelection->HasExtendedFileData())
    {
    }
    TFileRecord* ActiveFile() const noexcept { return FActiveFile; }
    void SetActiveFile(TFileRecord* Value) noexcept { FActiveFile = Value; }
    TExtraFileDataRecord* ActiveExtraFileData() const;

    UnicodeString GetDirectoryPath() override;
    UnicodeString GetPath() override;
    UnicodeString GetRelativeDirectoryPath() override;
    UnicodeString GetRelativePath() override;
    UnicodeString GetFilename() override;
    UnicodeString GetExtension() override;
    uint32_t GetAttributes() override;
    uint64_t GetCreationTime() override;
    uint64_t GetFileSize() override;
    uint64_t GetLastAccessTime() override;
    uint64_t GetLastWriteTime() override;

private:
    TFileRecord& Active() const;
    TFileSelection* FFileSelection;
    bool FHasExtendedFileData;
    TFileRecord* FActiveFile = nullptr;
};

// The directory record an iteration is at; nil stands for the root, whose
// attributes and times raise "Invalid operation: no active directory".
class TFileSelectionDirectory : public TDirectory {
    RTL_CLASS(TFileSelectionDirectory, TDirectory)
public:
    explicit TFileSelectionDirectory(TFileSelection* FileSelection) noexcept
        : FFileSelection(FileSelection), FHasExtendedFileData(FileSelection->HasExtendedFileData())
    {
    }
    TDirectoryRecord* ActiveDirectory() const noexcept { return FActiveDirectory; }
    void SetActiveDirectory(TDirectoryRecord* Value) noexcept { FActiveDirectory = Value; }
    TExtraDirectoryDataRecord* ActiveExtraDirectoryData() const;

    UnicodeString GetDirectoryname() override;
    UnicodeString GetPath() override;
    UnicodeString GetRelativePath() override;
    uint64_t GetCreationTime() override;
    uint64_t GetLastAccessTime() override;
    uint64_t GetLastWriteTime() override;
    uint32_t GetAttributes() override;

private:
    TFileSelection* FFileSelection;
    bool FHasExtendedFileData;
    TDirectoryRecord* FActiveDirectory = nullptr;
};

// ---- the manager --------------------------------------------------------------------

class TFileSelectionManager : public Rtl::TObject {
    RTL_CLASS(TFileSelectionManager, Rtl::TObject)
public:
    TFileSelectionManager();
    ~TFileSelectionManager() override;

    // Building, in document order. Masks compile with groups and repeating
    // groups, ignoring case; in a directory mask "\" is read as "/".
    TFileSelectionTemplate* AddRoot();
    TBaseMatchDirectoryNode* AddDirectoryMaskMatch(TChildItemsDirectoryNode* ParentDirectory,
                                                   const TDirectoryParameterValueProviders& DirectoryProviders,
                                                   const TTagIndexes& TagIndexes, UnicodeStringView Mask);
    TBaseMatchDirectoryNode* AddDirectoryExpressionMatch(TChildItemsDirectoryNode* ParentDirectory,
                                                         const TDirectoryParameterValueProviders& DirectoryProviders,
                                                         const TTagIndexes& TagIndexes,
                                                         const IPtr<IValueProvider>& ExpressionVP);
    TListDirectoryNode* AddDirectoryListMatch(TChildItemsDirectoryNode* ParentDirectory);
    TListItemDirectoryNode* AddDirectoryListItemMatch(TListDirectoryNode* ListDirectory,
                                                      const TDirectoryParameterValueProviders& DirectoryValueProviders,
                                                      const TTagIndexes& TagIndexes, UnicodeStringView DirectoryName);
    TMatchFileItem* AddFileMaskMatch(TChildItemsDirectoryNode* Directory, const TFileParameterValueProviders& FileValueProviders,
                                     const TTagIndexes& TagIndexes, UnicodeStringView Mask);
    TMatchFileItem* AddFileExpressionMatch(TChildItemsDirectoryNode* Directory,
                                           const TFileParameterValueProviders& FileValueProviders,
                                           const TTagIndexes& TagIndexes, const IPtr<IValueProvider>& ExpressionVP);
    TListMatchFileItem* AddFileListMatch(TChildItemsDirectoryNode* Directory);
    void AddFileListFile(TListMatchFileItem* FileList, const TFileParameterValueProviders& FileValueProviders,
                         const TTagIndexes& TagIndexes, UnicodeStringView Filename);

    // Walks Path (kept as given) against Root. Nil when a progress callback
    // aborted; raises what the listing, the rules or the callbacks raise,
    // having freed everything of the walk. The caller owns the selection.
    TFileSelection* ProcessRootDirectory(TFileSelectionTemplate* Root, bool ExtendedFileData, UnicodeStringView Path,
                                         const IPtr<IFileSelectionProgress>& FileSelectionProgress);

    // Pairs both by name, sorting them first. The caller owns the result,
    // which must not outlive the sources.
    std::unique_ptr<TMergedFileSelection> MergeFileSelections(TFileSelection* SourceA, TFileSelection* SourceB);

    TFileSelectionManagerFile* FileObj() const noexcept { return FFileObj; }
    TFileSelectionManagerDirectory* DirectoryObj() const noexcept { return FDirectoryObj; }
    const Masks::TMaskAllocatersRecord& MaskAllocaters() const noexcept { return FMaskAllocaters; }

private:
    Masks::PMaskState CompileFileSelectionMask(UnicodeStringView Mask);
    // ListingPath is the name the file layer lists (Path with single
    // separators); Path and RelativePath are what the views show.
    void ProcessDirectory(TContext& Context, UnicodeStringView ListingPath, UnicodeStringView Path,
                          UnicodeStringView RelativePath, TDirectoryNodeQueue& DirectoryLinks,
                          TMatchFileLinkQueue& FileLinks, TDirectoryQueue& SubDirectoryQueue, TFileQueue& FileQueue,
                          bool& Abort);
    void ProcessSubDirectory(TContext& Context, UnicodeStringView ListingPath, TFileSelectionManagerFileData& Data,
                             TDirectoryNodeQueue& DirectoryLinks, TDirectoryQueue& AddToQueue, bool& Abort);
    void ProcessFile(TContext& Context, TFileSelectionManagerFileData& Data, TMatchFileLinkQueue& FileLinks,
                     TFileQueue& AddToQueue);
    void ShowEntry(TFileSelectionManagerFileData* FileData, TFileSelectionManagerFileData* DirectoryData) noexcept;

    std::vector<std::unique_ptr<TFileSelectionTemplate>> FRoots;
    Masks::TMaskAllocatersRecord FMaskAllocaters;
    TMatchDirectoryItemRecordAllocater* FMatchDirectoryItemRecordAllocater;
    TMatchFileItemRecordAllocater* FMatchFileItemRecordAllocater;
    TFileSelectionManagerFile* FFileObj;
    TFileSelectionManagerDirectory* FDirectoryObj;
};

}  // namespace Quorl
