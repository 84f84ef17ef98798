// The system command family's process items: the file and directory
// commands (copy, move, compare, delete, attributes, times, directories).
// Each requests its values, calls the file layer of Platform::Os with the
// names as given (its mapping takes a long-path prefix off) and raises
// EOSError for its code, naming the name.
// Copy, move and directory creation make missing parents once and retry;
// copy, move and delete clear read-only and system once on a denial. Then
// the process commands (start, wait, shell, console, process list), the
// directory walk with its entry object, the script members of both objects,
// and the mask match that copies parts of a text into locals.
#pragma once
#include <forward_list>

#include "Masks/AnsiMaskTextExtracter.h"
#include "Masks/MaskTextExtracter.h"
#include "Platform/Os/Files.h"
#include "Platform/Os/ProcessCreation.h"
#include "Quorl/BaseProcessItems.h"
#include "Quorl/ProcessItems/ProcessingStateControl.h"
#include "Utils/StringUtils.h"

namespace IdentReg {
class TIdentifierRegister;
class TStructuredTypeIdentifierRegistration;
}  // namespace IdentReg

namespace Quorl::ProcessItems {

using namespace Quorl;
using Rtl::UnicodeString;
using Rtl::UnicodeStringView;
using Utils::PPResultCache;

// Makes the directories above Path: splits at the last "\" or "/" after
// a long-path prefix, if any, and stops at the root. Answers whether the parent is
// a directory now; callers ignore it and retry once.
bool CreateParentDirectories(UnicodeStringView Path);

class TBaseFileProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TBaseFileProcessItem, TBaseConditionalProcessItem)
public:
    explicit TBaseFileProcessItem(const IPtr<IValueProvider>& FilenameVP) : FFilenameVP(FilenameVP) {}

protected:
    // The name; a failed request raises "error acquiring" ValueName.
    UnicodeString FileName(UnicodeStringView ValueName);
    UnicodeString RequestName(const IPtr<IValueProvider>& Provider, UnicodeStringView ValueName);
    IPtr<IValueProvider> FFilenameVP;
};

class TBaseDualFileProcessItem : public TBaseFileProcessItem {
    RTL_CLASS(TBaseDualFileProcessItem, TBaseFileProcessItem)
public:
    TBaseDualFileProcessItem(const IPtr<IValueProvider>& FilenameVP, const IPtr<IValueProvider>& TargetFilenameVP)
        : TBaseFileProcessItem(FilenameVP), FTargetFilenameVP(TargetFilenameVP)
    {
    }

protected:
    IPtr<IValueProvider> FTargetFilenameVP;
};

class TCopyFileProcessItem : public TBaseDualFileProcessItem {
    RTL_CLASS(TCopyFileProcessItem, TBaseDualFileProcessItem)
public:
    TCopyFileProcessItem(const IPtr<IValueProvider>& SourceVP, const IPtr<IValueProvider>& TargetVP,
                         const IPtr<IValueProvider>& FailIfExistValueProvider)
        : TBaseDualFileProcessItem(SourceVP, TargetVP), FFailIfExistValueProvider(FailIfExistValueProvider)
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FFailIfExistValueProvider;
};

class TMoveFileProcessItem : public TBaseDualFileProcessItem {
    RTL_CLASS(TMoveFileProcessItem, TBaseDualFileProcessItem)
public:
    TMoveFileProcessItem(const IPtr<IValueProvider>& SourceVP, const IPtr<IValueProvider>& TargetVP,
                         const IPtr<IValueProvider>& FlagsValueProvider)
        : TBaseDualFileProcessItem(SourceVP, TargetVP), FFlagsValueProvider(FlagsValueProvider)
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FFlagsValueProvider;
};

class TCompareFilesProcessItem : public TBaseDualFileProcessItem {
    RTL_CLASS(TCompareFilesProcessItem, TBaseDualFileProcessItem)
public:
    TCompareFilesProcessItem(const IPtr<IValueProvider>& SourceVP, const IPtr<IValueProvider>& TargetVP,
                             PPResultCache RetValueResultCache)
        : TBaseDualFileProcessItem(SourceVP, TargetVP), FRetValueResultCache(RetValueResultCache)
    {
    }

protected:
    void InternalExecute() override;

private:
    PPResultCache FRetValueResultCache;
};

class TDeleteFileProcessItem : public TBaseFileProcessItem {
    RTL_CLASS(TDeleteFileProcessItem, TBaseFileProcessItem)
public:
    using TBaseFileProcessItem::TBaseFileProcessItem;

protected:
    void InternalExecute() override;
};

class TGetFileAttributesProcessItem : public TBaseFileProcessItem {
    RTL_CLASS(TGetFileAttributesProcessItem, TBaseFileProcessItem)
public:
    TGetFileAttributesProcessItem(const IPtr<IValueProvider>& FilenameVP, PPResultCache AttributesResultCache)
        : TBaseFileProcessItem(FilenameVP), FAttributesResultCache(AttributesResultCache)
    {
    }

protected:
    void InternalExecute() override;

private:
    PPResultCache FAttributesResultCache;
};

class TSetFileAttributesProcessItem : public TBaseFileProcessItem {
    RTL_CLASS(TSetFileAttributesProcessItem, TBaseFileProcessItem)
public:
    TSetFileAttributesProcessItem(const IPtr<IValueProvider>& FilenameVP,
                                  const IPtr<IValueProvider>& AttributesValueProvider)
        : TBaseFileProcessItem(FilenameVP), FAttributesValueProvider(AttributesValueProvider)
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FAttributesValueProvider;
};

class TSetFileTimeProcessItem : public TBaseFileProcessItem {
    RTL_CLASS(TSetFileTimeProcessItem, TBaseFileProcessItem)
public:
    TSetFileTimeProcessItem(const IPtr<IValueProvider>& FilenameVP, const IPtr<IValueProvider>& CreationTimeVP,
                            const IPtr<IValueProvider>& LastWriteTimeVP, const IPtr<IValueProvider>& LastAccessTimeVP)
        : TBaseFileProcessItem(FilenameVP), FCreationTimeVP(CreationTimeVP), FLastWriteTimeVP(LastWriteTimeVP),
          FLastAccessTimeVP(LastAccessTimeVP)
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FCreationTimeVP, FLastWriteTimeVP, FLastAccessTimeVP;
};

class TGetFileTimeProcessItem : public TBaseFileProcessItem {
    RTL_CLASS(TGetFileTimeProcessItem, TBaseFileProcessItem)
public:
    TGetFileTimeProcessItem(const IPtr<IValueProvider>& FilenameVP, PPResultCache CreationTimeRC,
                            PPResultCache LastWriteTimeRC, PPResultCache LastAccessTimeRC)
        : TBaseFileProcessItem(FilenameVP), FCreationTimeRC(CreationTimeRC), FLastWriteTimeRC(LastWriteTimeRC),
          FLastAccessTimeRC(LastAccessTimeRC)
    {
    }

protected:
    void InternalExecute() override;

private:
    PPResultCache FCreationTimeRC, FLastWriteTimeRC, FLastAccessTimeRC;
};

class TCreateDirectoryProcessItem : public TBaseFileProcessItem {
    RTL_CLASS(TCreateDirectoryProcessItem, TBaseFileProcessItem)
public:
    using TBaseFileProcessItem::TBaseFileProcessItem;

protected:
    void InternalExecute() override;
};

class TDeleteDirectoryProcessItem : public TBaseFileProcessItem {
    RTL_CLASS(TDeleteDirectoryProcessItem, TBaseFileProcessItem)
public:
    TDeleteDirectoryProcessItem(const IPtr<IValueProvider>& FilenameVP,
                                const IPtr<IValueProvider>& IgnoreNotEmptyErrorValueProvider)
        : TBaseFileProcessItem(FilenameVP), FIgnoreNotEmptyErrorValueProvider(IgnoreNotEmptyErrorValueProvider)
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FIgnoreNotEmptyErrorValueProvider;
};

// ---- processes ---------------------------------------------------------------------------

// A started process as CreateProcess hands it to the script: both handles
// and both identifiers. The script owns it; freeing it closes the handles.
class TProcessInfo : public Rtl::TObject {
    RTL_CLASS(TProcessInfo, Rtl::TObject)
public:
    explicit TProcessInfo(const Platform::Os::TProcessInformation& ProcessInformation) noexcept
        : FProcessInformation(ProcessInformation)
    {
    }
    ~TProcessInfo() override;

    // The low 32 bits of the handles.
    int32_t GetProcessHandle() const noexcept { return static_cast<int32_t>(FProcessInformation.Process); }
    int32_t GetThreadHandle() const noexcept { return static_cast<int32_t>(FProcessInformation.Thread); }
    uint32_t GetProcessID() const noexcept { return FProcessInformation.ProcessId; }
    uint32_t GetThreadID() const noexcept { return FProcessInformation.ThreadId; }
    // 259 while the process runs; raises EOSError when there is no code.
    uint32_t GetExitCode() const;

private:
    Platform::Os::TProcessInformation FProcessInformation;
};

class TCreateProcessProcessItem : public TBaseFileProcessItem {
    RTL_CLASS(TCreateProcessProcessItem, TBaseFileProcessItem)
public:
    struct TProviders {
        IPtr<IValueProvider> StdInputHandle, StdOutputHandle, StdErrorHandle, ApplicationName, CommandLine,
            CurrentDirectory, CreationFlags;
    };
    TCreateProcessProcessItem(const TProviders& Providers, PPResultCache ProcessInfo,
                              IPtr<IProcessingStateControl> ProcessingStateControl)
        : TBaseFileProcessItem(Providers.ApplicationName), FCommandLineVP(Providers.CommandLine),
          FCurrentDirectoryVP(Providers.CurrentDirectory), FCreationFlagsVP(Providers.CreationFlags),
          FStdInputHandleVP(Providers.StdInputHandle), FStdOutputHandleVP(Providers.StdOutputHandle),
          FStdErrorHandleVP(Providers.StdErrorHandle), FProcessInfo(ProcessInfo),
          FProcessingStateControl(std::move(ProcessingStateControl))
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FCommandLineVP, FCurrentDirectoryVP, FCreationFlagsVP, FStdInputHandleVP, FStdOutputHandleVP,
        FStdErrorHandleVP;
    PPResultCache FProcessInfo;
    // Writes the report lines out before the child starts.
    IPtr<IProcessingStateControl> FProcessingStateControl;
};

// WaitForSingleObject over the handle table; the close event of the run
// ends a wait as a time-out.
class TWaitForProcessItem : public TBaseProcessItem {
    RTL_CLASS(TWaitForProcessItem, TBaseProcessItem)
public:
    TWaitForProcessItem(const IPtr<IValueProvider>& HandleVP, const IPtr<IValueProvider>& TimeVP,
                        PPResultCache RetValueVC, IPtr<IProcessingStateControl> ProcessingStateControl)
        : FHandleVP(HandleVP), FTimeVP(TimeVP), FRetValueVC(RetValueVC),
          FProcessingStateControl(std::move(ProcessingStateControl))
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FHandleVP, FTimeVP;
    PPResultCache FRetValueVC;
    IPtr<IProcessingStateControl> FProcessingStateControl;
};

class TShellExecuteProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TShellExecuteProcessItem, TBaseConditionalProcessItem)
public:
    TShellExecuteProcessItem(const IPtr<IValueProvider>& FileVP, const IPtr<IValueProvider>& VerbVP,
                             const IPtr<IValueProvider>& ParametersVP, const IPtr<IValueProvider>& DirectoryVP,
                             const IPtr<IValueProvider>& ShowVP, IPtr<IProcessingStateControl> ProcessingStateControl)
        : FFileVP(FileVP), FVerbVP(VerbVP), FParametersVP(ParametersVP), FDirectoryVP(DirectoryVP), FShowVP(ShowVP),
          FProcessingStateControl(std::move(ProcessingStateControl))
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FFileVP, FVerbVP, FParametersVP, FDirectoryVP, FShowVP;
    // Its close event ends the wait for the opener's answer; it writes the
    // report lines out before the program or opener starts.
    IPtr<IProcessingStateControl> FProcessingStateControl;
};

// The program always has its standard streams, so there is no console to
// make: the block runs as for a program that has one.
class TConsoleBlockProcessItem : public TBlockProcessItem {
    RTL_CLASS(TConsoleBlockProcessItem, TBlockProcessItem)
public:
    using TBlockProcessItem::TBlockProcessItem;
};

// Runs its list once per running process, in pid order.
class TEnumerateProcessesProcessItem : public TAbstractLoopProcessItem {
    RTL_CLASS(TEnumerateProcessesProcessItem, TAbstractLoopProcessItem)
public:
    TEnumerateProcessesProcessItem(IProcessFlowControl* ProcessFlowControl, PPResultCache ProcessIDRC,
                                   PPResultCache ProcessFilenameRC)
        : TAbstractLoopProcessItem(ProcessFlowControl), FProcessIDRC(ProcessIDRC), FProcessFilenameRC(ProcessFilenameRC)
    {
    }

protected:
    void InternalExecute() override;

private:
    PPResultCache FProcessIDRC, FProcessFilenameRC;
};

// ---- directory walk ---------------------------------------------------------------------

// The current entry of a walk, as its FindObject local offers it. It keeps
// copies of the entry and of its directory's path, so that it answers for
// a level the walk has left. Belongs to the walk, which frees it at its end;
// a script cannot free it.
class TDirectoryIterateInfo : public Rtl::TObject {
    RTL_CLASS(TDirectoryIterateInfo, Rtl::TObject)
public:
    void SetEntry(const UnicodeString& DirectoryPath, const Platform::Os::TFindData& Win32FindData);

    uint32_t Attributes() const noexcept { return FWin32FindData.FileAttributes; }
    const UnicodeString& Filename() const noexcept { return FWin32FindData.FileName; }
    // The directory's path, "/" and the name.
    UnicodeString FilePath() const;
    int64_t FileSize() const noexcept { return static_cast<int64_t>(FWin32FindData.FileSize); }
    int64_t CreationFileTime() const noexcept { return static_cast<int64_t>(FWin32FindData.CreationTime); }
    int64_t LastAccessFileTime() const noexcept { return static_cast<int64_t>(FWin32FindData.LastAccessTime); }
    int64_t LastWriteFileTime() const noexcept { return static_cast<int64_t>(FWin32FindData.LastWriteTime); }

private:
    UnicodeString FDirectoryPath;
    Platform::Os::TFindData FWin32FindData;
};

// One level of a walk: the directory's path and its listing.
struct TSearchContext {
    explicit TSearchContext(UnicodeString APath) : Path(std::move(APath)) {}
    UnicodeString Path;
    Platform::Os::TFindHandle FindHandle;
};

// Directory.Iterate: walks a directory depth first, running the directory
// block for each subdirectory before its contents, the file block for each
// file and the directory-processed block after a directory's entries. Break
// and Continue end here; Exit and the re-raise go on to the owner.
class TDirectoryIterateProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TDirectoryIterateProcessItem, TBaseConditionalProcessItem)
public:
    TDirectoryIterateProcessItem(IProcessFlowControl* ProcessFlowControl, const IPtr<IValueProvider>& DirectoryValueProvider,
                                 const IPtr<IValueProvider>& RecursiveValueProvider,
                                 const IPtr<IValueProvider>& SearchValueProvider, PPResultCache DirectoryInfo);

    TOwnedProcessItemList& FileProcessItems() noexcept { return *FFileProcessItems; }
    TOwnedProcessItemList& DirectoryProcessItems() noexcept { return *FDirectoryProcessItems; }
    TOwnedProcessItemList& DirectoryProcessedProcessItems() noexcept { return *FDirectoryProcessedProcessItems; }
    void SetProcessSubdirectories(PPResultCache Value) noexcept { FProcessSubdirectories = Value; }
    void SetDirectory(PPResultCache Value) noexcept { FDirectory = Value; }
    // The Conditions of the directory and file blocks (nullptr: none),
    // evaluated per entry before the block: false skips that block's run.
    void SetDirectoryCondition(const IPtr<IValueProvider>& Value) { FDirectoryConditionVP = Value; }
    void SetFileCondition(const IPtr<IValueProvider>& Value) { FFileConditionVP = Value; }

protected:
    void InternalExecute() override;

private:
    void FlowControlAllowed(TFlowControl FlowControl, bool& Allowed);
    void FlowControlRequest(TFlowControl FlowControl);
    // Runs the walk; answers when it is done or a block ended it.
    void Walk(const UnicodeString& Directory, const UnicodeString& Search, bool Recursive, TDirectoryIterateInfo& Info);

    IPtr<IValueProvider> FDirectoryValueProvider, FSearchValueProvider, FRecursiveValueProvider;
    IPtr<IValueProvider> FDirectoryConditionVP, FFileConditionVP;
    PPResultCache FDirectoryInfo;
    PPResultCache FProcessSubdirectories = nullptr;
    PPResultCache FDirectory = nullptr;
    IProcessFlowControl* FProcessFlowControl;
    TFlowControlFace<TDirectoryIterateProcessItem, &TDirectoryIterateProcessItem::FlowControlRequest,
                     &TDirectoryIterateProcessItem::FlowControlAllowed>
        FFace;
    TOwnedProcessItemListPtr FFileProcessItems, FDirectoryProcessItems, FDirectoryProcessedProcessItems;
};

// ---- mask match -----------------------------------------------------------------------

// MaskMatch and AnsiMaskMatch: the block runs when the text matches the
// mask, after each Copy local received the part of the text its mask
// positions consumed. The block's list belongs to the list the command
// stands in: its flow-control requests travel on.
class TBaseMaskMatchProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TBaseMaskMatchProcessItem, TBaseConditionalProcessItem)
public:
    TBaseMaskMatchProcessItem(IProcessFlowControl* ProcessFlowControl, const IPtr<IValueProvider>& InputValueProvider)
        : FInnerProcessItems(std::make_unique<TOwnedProcessItemList>(ProcessFlowControl)),
          FInputValueProvider(InputValueProvider)
    {
    }
    TOwnedProcessItemList& InnerProcessItems() noexcept { return *FInnerProcessItems; }
    // The Block's Condition (nullptr: none), evaluated after a match has
    // filled the locals: false skips the block for that text.
    void SetBlockCondition(const IPtr<IValueProvider>& Value) { FBlockConditionVP = Value; }

    virtual UnicodeString GetMask() const = 0;
    // Compiles a new mask and forgets the mappings made so far.
    virtual void SetMask(const UnicodeString& Value) = 0;
    // One Copy: the mask positions whose bits are set go into Target.
    virtual void AddMapping(const Rtl::TBits& ABits, PPResultCache Target) = 0;

protected:
    TOwnedProcessItemListPtr FInnerProcessItems;
    IPtr<IValueProvider> FInputValueProvider;
    IPtr<IValueProvider> FBlockConditionVP;
};

// The twins over the string type of their extracter.
template <class TString, class TExtracter, class TCharacterProvider>
class TMaskMatchProcessItemOf : public TBaseMaskMatchProcessItem {
public:
    using TBaseMaskMatchProcessItem::TBaseMaskMatchProcessItem;
    ~TMaskMatchProcessItemOf() override;

    UnicodeString GetMask() const override;
    void SetMask(const UnicodeString& Value) override;
    void AddMapping(const Rtl::TBits& ABits, PPResultCache Target) override;

protected:
    void InternalExecute() override;

private:
    using TStrRec = Utils::TStrRec<typename TString::value_type>;
    struct TMaskMatchMapping {
        typename TExtracter::PTextVariableRecord TextVariable;
        PPResultCache Target;
        // A string block the local let go of, reused for its next text.
        TStrRec* Spare = nullptr;
    };

    TExtracter FMaskTextExtracter;
    IPtr<TCharacterProvider> FCharacterIndexProvider{new TCharacterProvider};
    // In the reverse order of the Copy elements.
    std::forward_list<TMaskMatchMapping> FMappingHead;
    TString FText;
};

class TMaskMatchProcessItem
    : public TMaskMatchProcessItemOf<UnicodeString, Masks::TMaskTextExtracter, Utils::TWideCharacterIndexProvider> {
    RTL_CLASS(TMaskMatchProcessItem, TBaseMaskMatchProcessItem)
public:
    using TMaskMatchProcessItemOf::TMaskMatchProcessItemOf;
};

class TAnsiMaskMatchProcessItem
    : public TMaskMatchProcessItemOf<Rtl::AnsiString, Masks::AnsiMaskTextExtracter::TMaskTextExtracter,
                                     Utils::TCharacterIndexProvider> {
    RTL_CLASS(TAnsiMaskMatchProcessItem, TBaseMaskMatchProcessItem)
public:
    using TMaskMatchProcessItemOf::TMaskMatchProcessItemOf;
};

// ---- script members ---------------------------------------------------------------------

namespace SysUtilsProcessItems {

// The unit's script names, one per registration call.
struct TRegInfo {
    UnicodeString Attributes, Filename, FilePath, FileSize, CreationFileTime, LastAccessFileTime, LastWriteFileTime;
    UnicodeString ProcessHandle, ProcessID, ThreadHandle, ThreadID, ExitCode;
};

}  // namespace SysUtilsProcessItems

void FillSysUtilsProcessItemsRegInfo(SysUtilsProcessItems::TRegInfo& RegInfo);
// The object functions of TDirectoryIterateInfo and the read-only
// properties of TProcessInfo under their qualifiers.
void RegisterSysUtilsProcessItemsFunctions(IdentReg::TIdentifierRegister& Register,
                                           IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                                           const SysUtilsProcessItems::TRegInfo& RegInfo);

}  // namespace Quorl::ProcessItems
