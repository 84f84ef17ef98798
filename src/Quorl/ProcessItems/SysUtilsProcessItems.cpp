// The file and directory commands over Platform::Os's file layer. Results
// are written only after the call succeeded, so a failing command leaves
// its locals as they were. The directory walk keeps its levels on the
// running thread's stack, so a walk that a block ends by an exception
// leaves no listing open.
#include "Quorl/ProcessItems/SysUtilsProcessItems.h"

#include <memory>
#include <utility>
#include <vector>

#include "CodeEval/FunctionBases.h"
#include "IdentReg/IdentifierRegister.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Platform/Os/Files.h"
#include "Platform/Os/Processes.h"
#include "Quorl/Exceptions.h"
#include "Rtl/Exceptions.h"
#include "Rtl/ScriptObjectOwnership.h"
#include "Rtl/Strings.h"
#include "Utils/SysUtils.h"

namespace Quorl::ProcessItems {

namespace Os = Platform::Os;
using Utils::TResultCache;

namespace {

// A leading "\\?\UNC\" or "\\?\", which the file layer takes off a name.
size_t PrefixLength(UnicodeStringView Path) noexcept
{
    // The longer prefix is tested first because a name starting with "\\?\UNC\" also starts with
    // "\\?\"; in the other order it would answer 4 instead of 8.
    if (Path.starts_with(u"\\\\?\\UNC\\")) return 8;
    return Path.starts_with(u"\\\\?\\") ? 4 : 0;
}

// Clears read-only and system on a name once a call was denied; answers
// whether there was anything to clear and it went.
bool ClearReadOnly(UnicodeStringView Name)
{
    constexpr uint32_t Blocking = Os::FILE_ATTRIBUTE_READONLY | Os::FILE_ATTRIBUTE_SYSTEM;
    uint32_t attributes = 0;
    // False when neither bit is set, so the caller does not repeat a call whose denial had some
    // other cause.
    if (Os::GetFileAttributes(Name, attributes) != 0 || !(attributes & Blocking)) return false;
    return Os::SetFileAttributes(Name, attributes & ~Blocking) == 0;
}

// The further line of a two-name command's error.
UnicodeString SourceAndTarget(UnicodeStringView Source, UnicodeStringView Target)
{
    return u"source " + UnicodeString(Source) + u", target " + UnicodeString(Target);
}

// Raises Code's error with the line Detail() makes, which names what failed.
template <class D>
[[noreturn]] void RaiseWithDetail(uint32_t Code, D&& Detail)
{
    // Detail runs only here, on the way to the error, so a call that succeeds never builds the
    // text.
    Rtl::RaiseOSError(Code, Detail());
}

// Runs Call until it succeeds, making the parents of Target once on 3 and
// clearing Target's read-only bits once on 5; any other answer, and a
// second one of either, is raised with the line Detail() makes.
template <class F, class D>
void CallWithRetries(UnicodeStringView Target, bool MakeParents, D&& Detail, F&& Call)
{
    // Each repair has its own flag, so Call runs at most three times. For example 3 makes the
    // parents, a following 5 clears the bits, and whatever the third call answers is final.
    bool parentsMade = false, attributesCleared = false;
    for (;;) {
        const uint32_t code = Call();
        if (code == 0) return;
        if (code == Os::ERROR_PATH_NOT_FOUND && MakeParents && !parentsMade) {
            parentsMade = true;
            // The answer is not looked at: if the parents could not be made, the next Call fails
            // again, and its code is the one raised.
            CreateParentDirectories(Target);
            continue;
        }
        if (code == Os::ERROR_ACCESS_DENIED && !attributesCleared) {
            attributesCleared = true;
            // When nothing could be cleared, control falls through to the raise, which still
            // carries the code of the denied call.
            if (ClearReadOnly(Target)) continue;
        }
        RaiseWithDetail(code, [&] { return Detail(code); });
    }
}

// Raises Code, when it is an error, naming Name.
void Check(uint32_t Code, UnicodeStringView Name)
{
    if (Code != 0) Rtl::RaiseOSError(Code, Name);
}

// Local must not be null; callers with an optional local test it first. The old value is cleared
// before Store fills the new one, and the status turns to sOk only after Store has returned.
template <class Set>
void WriteResult(PPResultCache Local, Set&& Store)
{
    TResultCache& cache = **Local;
    Utils::ClearResultCache(cache);
    Store(cache.RecValue);
    cache.RecValueStatus = Utils::sOk;
}

}  // namespace

// True when the parent directory exists or was made; the last part of Path is never created. With
// only "a" present, "a/b/c/f.txt" notes the ends 5 ("a/b/c", code 3) and 3 ("a/b", code 2), then
// makes "a/b" and after it "a/b/c".
bool CreateParentDirectories(UnicodeStringView Path)
{
    // Up from the parent while a level's own parent is missing (3), then
    // down again making each level: a loop, so a deep name cannot exhaust
    // the stack.
    const size_t prefix = PrefixLength(Path);
    std::vector<size_t> missing;   // ends of the levels to make, innermost first
    size_t end = Path.find_last_of(u"\\/");
    for (;;) {
        // No separator, or one inside the prefix, means there is no parent to make. As end is
        // above 0 from here on, end - 1 below cannot wrap around.
        if (end == UnicodeStringView::npos || end <= prefix) return false;
        uint32_t attributes = 0;
        const uint32_t code = Os::GetFileAttributes(Path.substr(0, end), attributes);
        if (code == 0) {
            // A file stands where a directory is needed, so no level below it can be made.
            if (!(attributes & Os::FILE_ATTRIBUTE_DIRECTORY)) return false;
            break;
        }
        if (code != Os::ERROR_FILE_NOT_FOUND && code != Os::ERROR_PATH_NOT_FOUND) return false;
        missing.push_back(end);
        // Code 2 says that only this last part is missing and its own parent is there, so the
        // climb can stop; code 3 sends it one level further up.
        if (code == Os::ERROR_FILE_NOT_FOUND) break;
        end = Path.find_last_of(u"\\/", end - 1);
    }
    // The ends were noted innermost first, so the reverse order makes each parent before its
    // child.
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        const uint32_t made = Os::CreateDirectory(Path.substr(0, *level));
        // Another process may have made the level since it was looked up, so an existing one
        // counts as made.
        if (made != 0 && made != Os::ERROR_ALREADY_EXISTS) return false;
    }
    return true;
}

// ---- bases ------------------------------------------------------------------------------

UnicodeString TBaseFileProcessItem::RequestName(const IPtr<IValueProvider>& Provider, UnicodeStringView ValueName)
{
    UnicodeString name;
    Acquire(*Provider, name, *this, ValueName);
    return name;
}

// FFilenameVP serves all the file commands; ValueName carries the name the particular command
// knows it by, such as SourceFilename or Filename.
UnicodeString TBaseFileProcessItem::FileName(UnicodeStringView ValueName) { return RequestName(FFilenameVP, ValueName); }

// ---- commands ---------------------------------------------------------------------------

void TCopyFileProcessItem::InternalExecute()
{
    const UnicodeString source = FileName(u"SourceFilename");
    const UnicodeString target = RequestName(FTargetFilenameVP, u"TargetFilename");
    // Without a provider an existing target is kept and the copy fails; overwriting has to be
    // asked for with false.
    bool failIfExists = true;
    if (FFailIfExistValueProvider) Acquire(*FFailIfExistValueProvider, failIfExists, *this, u"FailIfExist");
    const auto detail = [&](uint32_t Code) {
        UnicodeString text = SourceAndTarget(source, target);
        if (Code == Os::ERROR_FILE_EXISTS) text += u"; FailIfExists is true, so an existing target is kept";
        return text;
    };
    // Both repairs work on the target alone: its missing parents are made and its blocking
    // attributes cleared, while the source's attributes stay as they are.
    CallWithRetries(target, true, detail, [&] { return Os::CopyFile(source, target, failIfExists); });
}

void TMoveFileProcessItem::InternalExecute()
{
    const UnicodeString source = FileName(u"SourceFilename");
    const UnicodeString target = RequestName(FTargetFilenameVP, u"TargetFilename");
    // The script's flags replace this default and are not combined with it, so a script that gives
    // flags and still wants the copy fallback must include that bit itself.
    int64_t flags = Os::MOVEFILE_COPY_ALLOWED;
    if (FFlagsValueProvider) Acquire(*FFlagsValueProvider, flags, *this, u"Flags");
    // Only the low 32 bits reach the call: -1 becomes 0xFFFFFFFF, and 0x100000002 becomes 2.
    const auto low = static_cast<uint32_t>(static_cast<uint64_t>(flags));
    CallWithRetries(target, true, [&](uint32_t) { return SourceAndTarget(source, target); },
                    [&] { return Os::MoveFileEx(source, target, low); });
}

void TCompareFilesProcessItem::InternalExecute()
{
    const UnicodeString source = FileName(u"SourceFilename");
    const UnicodeString target = RequestName(FTargetFilenameVP, u"TargetFilename");
    const auto result = static_cast<int32_t>(Utils::CompareFiles(source, target));
    // The comparison's answer is stored as its plain number, after both names were read and the
    // comparison has returned.
    WriteResult(FRetValueResultCache, [result](auto& v) { Utils::SetInt32(v, result); });
}

void TDeleteFileProcessItem::InternalExecute()
{
    const UnicodeString name = FileName(u"Filename");
    // No parents are made here: a missing path is raised at once, since creating directories could
    // not bring the file into being. A read-only file gets its bits cleared and one more try.
    CallWithRetries(name, false, [&](uint32_t) { return name; }, [&] { return Os::DeleteFile(name); });
}

void TGetFileAttributesProcessItem::InternalExecute()
{
    const UnicodeString name = FileName(u"Filename");
    uint32_t attributes = 0;
    Check(Os::GetFileAttributes(name, attributes), name);
    WriteResult(FAttributesResultCache, [attributes](auto& v) { Utils::SetUInt32(v, attributes); });
}

void TSetFileAttributesProcessItem::InternalExecute()
{
    const UnicodeString name = FileName(u"Filename");
    const uint32_t attributes = AcquireUInt32(*FAttributesValueProvider, *this, u"FileAttributes");
    // The attributes are passed on as given, not merged with those the file has, and a denied call
    // is raised without a second try.
    Check(Os::SetFileAttributes(name, attributes), name);
}

void TSetFileTimeProcessItem::InternalExecute()
{
    const UnicodeString name = FileName(u"Filename");
    Os::TFileAttributeHandle handle;
    // The file is opened before any time is requested, so a failure to open it is reported ahead
    // of a failing time provider.
    Check(handle.Open(name, true), name);
    struct TTime {
        const IPtr<IValueProvider>& Provider;
        UnicodeStringView ValueName;
        uint64_t Value = 0;
        bool Given = false;
    } times[] = {{FCreationTimeVP, u"CreationTime"}, {FLastWriteTimeVP, u"LastWriteTime"},
                 {FLastAccessTimeVP, u"LastAccessTime"}};
    for (TTime& t : times) {
        // A time counts as left out both when it has no provider and when its provider answers
        // sNoValue. Any other failure ends the command before a time is set.
        if (!t.Provider) continue;
        const Utils::TProviderResult result = t.Provider->GetValue(t.Value);
        if (result == Utils::sOk)
            t.Given = true;
        else if (result != Utils::sNoValue)
            RaiseErrorAcquiring(*this, t.ValueName, *t.Provider, result, Utils::bxUInt64);
    }
    // A time that was not given goes down as null instead of 0, which keeps "leave it out" apart
    // from a real time value of 0.
    const auto given = [](const TTime& t) { return t.Given ? &t.Value : nullptr; };
    // SetFileTime takes creation, last access, last write, while the table holds last write
    // second; hence the indexes 0, 2, 1.
    Check(handle.SetFileTime(given(times[0]), given(times[2]), given(times[1])), name);
}

void TGetFileTimeProcessItem::InternalExecute()
{
    const UnicodeString name = FileName(u"Filename");
    Os::TFileAttributeHandle handle;
    Check(handle.Open(name), name);
    uint64_t creation = 0, lastWrite = 0, lastAccess = 0;
    // Only the times with a local are asked for. The others keep their 0, which is never written
    // because the loop below skips a null local.
    Check(handle.GetFileTime(FCreationTimeRC ? &creation : nullptr, FLastAccessTimeRC ? &lastAccess : nullptr,
                             FLastWriteTimeRC ? &lastWrite : nullptr),
          name);
    for (const auto& [local, time] : {std::pair{FCreationTimeRC, creation}, std::pair{FLastWriteTimeRC, lastWrite},
                                      std::pair{FLastAccessTimeRC, lastAccess}})
        if (local) WriteResult(local, [value = time](auto& v) { Utils::SetUInt64(v, value); });
}

void TCreateDirectoryProcessItem::InternalExecute()
{
    UnicodeString path;
    // This command does not use FileName: a failed request gets the command's own message, with
    // the request's failure attached as the cause.
    if (const Utils::TProviderResult status = FFilenameVP->GetValue(path); status != Utils::sOk)
        Rtl::RaiseWithCause<EXmlProcessItem>(CodeEval::RequestFailureCause(*FFilenameVP, status, Utils::bxUnicodeString),
                                             u"CreateDirectory: No directory");
    bool parentsMade = false;
    for (;;) {
        const uint32_t code = Os::CreateDirectory(path);
        // An existing entry of that name, directory or file, is no error.
        if (code == 0 || code == Os::ERROR_ALREADY_EXISTS) return;
        // CreateDirectory is tried at most twice. A code other than 3 is raised at once, and a
        // second 3 means that the parents could not be provided.
        if (code != Os::ERROR_PATH_NOT_FOUND || parentsMade) Rtl::RaiseOSError(code, path);
        parentsMade = true;
        // This makes the levels above path only; path itself is left to the next turn of the loop.
        CreateParentDirectories(path);
    }
}

void TDeleteDirectoryProcessItem::InternalExecute()
{
    const UnicodeString path = FileName(u"Filename");
    bool ignoreNotEmpty = false;
    if (FIgnoreNotEmptyErrorValueProvider)
        Acquire(*FIgnoreNotEmptyErrorValueProvider, ignoreNotEmpty, *this, u"IgnoreNotEmptyError");
    const uint32_t code = Os::RemoveDirectory(path);
    // Only the not-empty failure is forgiven, and the directory then stays with its contents. A
    // missing or denied directory is still raised.
    if (code == Os::ERROR_DIR_NOT_EMPTY && ignoreNotEmpty) return;
    Check(code, path);
}

// ---- processes ---------------------------------------------------------------------------

namespace {

// What WaitFor answers.
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 258;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFF;

// A string the script may leave out: empty when not given.
UnicodeString OptionalString(const TBaseProcessItem& Item, const IPtr<IValueProvider>& Provider,
                             UnicodeStringView ValueName)
{
    // A null provider gives the empty string; one that is present goes through Acquire like a
    // required value.
    UnicodeString value;
    if (Provider) Acquire(*Provider, value, Item, ValueName);
    return value;
}

uint32_t RequiredUInt32(const TBaseProcessItem& Item, const IPtr<IValueProvider>& Provider, UnicodeStringView ValueName)
{
    return AcquireUInt32(*Provider, Item, ValueName);
}

}  // namespace

// The object owns both handles of the started process and closes them here. It must therefore have
// a single owner, as a second object with the same handles would close them again.
TProcessInfo::~TProcessInfo()
{
    Os::CloseHandle(FProcessInformation.Process);
    Os::CloseHandle(FProcessInformation.Thread);
}

uint32_t TProcessInfo::GetExitCode() const
{
    uint32_t code = 0;
    // A code is returned only for ecCode. The two other answers become errors, so the script never
    // gets a number that is not a real exit code.
    switch (Os::GetExitCodeProcess(FProcessInformation.Process, code)) {
    case Os::TExitCodeStatus::ecCode: return code;
    case Os::TExitCodeStatus::ecNoValue: Rtl::RaiseOSError(Os::ERROR_ACCESS_DENIED);
    case Os::TExitCodeStatus::ecNotProcess: break;
    }
    Rtl::RaiseOSError(Os::ERROR_INVALID_HANDLE);
}

void TCreateProcessProcessItem::InternalExecute()
{
    const UnicodeString application = OptionalString(*this, FFilenameVP, u"ApplicationFilename");
    const UnicodeString commandLine = OptionalString(*this, FCommandLineVP, u"CommandLine");
    // Read as the platform reads them; no flag has an effect here.
    if (FCreationFlagsVP) RequiredUInt32(*this, FCreationFlagsVP, u"CreationFlags");
    UnicodeString directory;
    // Unlike the application and the command line, a directory that cannot be had is no error. The
    // clear drops whatever the failed request may have left in the string.
    if (FCurrentDirectoryVP && FCurrentDirectoryVP->GetValue(directory) != Utils::sOk) directory.clear();

    // Stays empty when no standard handle is given, and null is then passed to the start; one
    // given handle is enough to create the structure.
    std::optional<Os::TStartupHandles> handles;
    if (FStdInputHandleVP || FStdOutputHandleVP || FStdErrorHandleVP) {
        handles.emplace();
        // The rows refer into *handles, so the emplace has to come before the table is built.
        const struct {
            const IPtr<IValueProvider>& Provider;
            std::optional<Rtl::THandle>& Handle;
            UnicodeStringView ValueName;
        } given[] = {{FStdInputHandleVP, handles->Input, u"StdInputHandle"},
                     {FStdOutputHandleVP, handles->Output, u"StdOutputHandle"},
                     {FStdErrorHandleVP, handles->Error, u"StdErrorHandle"}};
        for (const auto& g : given) {
            if (!g.Provider) continue;
            uint64_t value = 0;
            Acquire(*g.Provider, value, *this, g.ValueName);
            g.Handle = static_cast<Rtl::THandle>(value);
        }
    }
    // Lines reported so far are written before the start, so that they come ahead of anything the
    // new process writes.
    if (FProcessingStateControl) FProcessingStateControl->WriteReportedLines();
    Os::TProcessInformation information;
    if (const uint32_t code = Os::CreateProcess(application, commandLine, directory, handles ? &*handles : nullptr, information))
        Rtl::RaiseOSErrorWithDetail(code);
    // The handles have an owner from this line on. Without a local the object dies at the end of
    // the method and closes both handles, while the process itself runs on; with one, release()
    // passes the object to the local.
    auto info = std::make_unique<TProcessInfo>(information);
    if (FProcessInfo) WriteResult(FProcessInfo, [&](Utils::TBoxedValue& V) { Utils::SetObject(V, info.release()); });
}

void TWaitForProcessItem::InternalExecute()
{
    const uint32_t handle = RequiredUInt32(*this, FHandleVP, u"Handle");
    const uint32_t time = RequiredUInt32(*this, FTimeVP, u"Time");
    const Rtl::THandle closeEvent = FProcessingStateControl ? FProcessingStateControl->GetCloseEvent() : 0;
    const Rtl::THandle handles[] = {static_cast<Rtl::THandle>(handle)};
    // Starts at -1 so that 0 can only come from the wait itself.
    int index = -1;
    // This stands for any answer the switch does not name: a failed wait is handed to the script
    // as a value and is not raised.
    uint32_t result = WAIT_FAILED;
    switch (Os::WaitForMultipleHandles(handles, time, index, closeEvent)) {
    // Index 0 is the single handle waited for. Any other index means that something else, such as
    // the close event, ended the wait; the script then sees a timeout, not a finished process.
    case Rtl::TWaitResult::wrSignaled: result = index == 0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT; break;
    case Rtl::TWaitResult::wrTimeout: result = WAIT_TIMEOUT; break;
    default: break;
    }
    if (FRetValueVC) WriteResult(FRetValueVC, [&](Utils::TBoxedValue& V) { Utils::SetUInt32(V, result); });
}

void TShellExecuteProcessItem::InternalExecute()
{
    UnicodeString file;
    Acquire(*FFileVP, file, *this, u"File");
    const UnicodeString verb = OptionalString(*this, FVerbVP, u"Verb");
    const UnicodeString parameters = OptionalString(*this, FParametersVP, u"Parameters");
    const UnicodeString directory = OptionalString(*this, FDirectoryVP, u"Directory");
    // Read as the platform reads it; windows are the desktop's business here.
    int32_t show = 10;
    if (FShowVP) Acquire(*FShowVP, show, *this, u"Show");
    const Rtl::THandle closeEvent = FProcessingStateControl ? FProcessingStateControl->GetCloseEvent() : 0;
    // As with CreateProcess, the reported lines go out before the other program is launched.
    if (FProcessingStateControl) FProcessingStateControl->WriteReportedLines();
    if (const uint32_t code = Os::ShellExecute(file, verb, parameters, directory, closeEvent))
        Rtl::RaiseOSErrorWithDetail(code);
}

void TEnumerateProcessesProcessItem::InternalExecute()
{
    // The list is taken once, before the first turn. Processes started by the block are not
    // visited, and one that ended meanwhile is still reported.
    const std::vector<Os::TProcessEntry> processes = Os::ProcessSnapshot();
    // Both locals are optional; a null pointer here means that the value is not delivered.
    TResultCache* id = FProcessIDRC ? *FProcessIDRC : nullptr;
    TResultCache* name = FProcessFilenameRC ? *FProcessFilenameRC : nullptr;
    // Its destructor unbinds the locals on every way out: the end of the list, a break, or an
    // exception from the block. No local keeps the last process's value.
    struct TUnbind {
        TResultCache* Id;
        TResultCache* Name;
        ~TUnbind()
        {
            if (Id) Unbind(*Id);
            if (Name) Unbind(*Name);
        }
    } unbind{id, name};
    for (const Os::TProcessEntry& process : processes) {
        if (id) {
            // The local is cleared on each turn because it still holds the previous process's
            // value or whatever the block put there.
            Utils::ClearResultCache(*id);
            Utils::SetUInt32(id->RecValue, process.ProcessId);
            id->RecValueStatus = Utils::sOk;
        }
        if (name) {
            Utils::ClearResultCache(*name);
            Utils::SetUnicodeString(name->RecValue, process.ExeFile);
            name->RecValueStatus = Utils::sOk;
        }
        if (EndsLoop(FInnerProcessItems->Execute())) break;
    }
}

// ---- directory walk ---------------------------------------------------------------------

namespace {

// The walk owns its entry object: Free refuses it.
[[maybe_unused]] const bool DirectoryIterateInfoIsTheWalks =
    Rtl::RegisterScriptFreeProc(TDirectoryIterateInfo::StaticClass(), nullptr);

// Following these two would lead back into the same directory or up to its parent. The walk also
// hides them from the directory block.
bool IsDotEntry(const UnicodeString& Name) noexcept { return Name == u"." || Name == u".."; }

}  // namespace

// One object serves all entries, so each call replaces the previous entry. Path and find data have
// to change together, since FilePath joins them.
void TDirectoryIterateInfo::SetEntry(const UnicodeString& DirectoryPath, const Os::TFindData& Win32FindData)
{
    FDirectoryPath = DirectoryPath;
    FWin32FindData = Win32FindData;
}

UnicodeString TDirectoryIterateInfo::FilePath() const
{
    UnicodeString path;
    // The 1 is for the slash; with the full length reserved, the three appends need no further
    // allocation. "docs" and "a.txt" give "docs/a.txt".
    path.reserve(FDirectoryPath.size() + 1 + FWin32FindData.FileName.size());
    return path.append(FDirectoryPath).append(u"/").append(FWin32FindData.FileName);
}

// The three lists are given the address of FFace, so a flow request from any of their blocks
// arrives at this one item. ProcessFlowControl is the surrounding control, kept for the two
// methods below.
TDirectoryIterateProcessItem::TDirectoryIterateProcessItem(IProcessFlowControl* ProcessFlowControl,
                                                           const IPtr<IValueProvider>& DirectoryValueProvider,
                                                           const IPtr<IValueProvider>& RecursiveValueProvider,
                                                           const IPtr<IValueProvider>& SearchValueProvider,
                                                           PPResultCache DirectoryInfo)
    : FDirectoryValueProvider(DirectoryValueProvider), FSearchValueProvider(SearchValueProvider),
      FRecursiveValueProvider(RecursiveValueProvider), FDirectoryInfo(DirectoryInfo),
      FProcessFlowControl(ProcessFlowControl), FFace(*this),
      FFileProcessItems(std::make_unique<TOwnedProcessItemList>(&FFace)),
      FDirectoryProcessItems(std::make_unique<TOwnedProcessItemList>(&FFace)),
      FDirectoryProcessedProcessItems(std::make_unique<TOwnedProcessItemList>(&FFace))
{
}

void TDirectoryIterateProcessItem::FlowControlAllowed(TFlowControl FlowControl, bool& Allowed)
{
    BreakableAllowed(FProcessFlowControl, FlowControl, Allowed);
}

void TDirectoryIterateProcessItem::FlowControlRequest(TFlowControl FlowControl)
{
    BreakableRequest(FProcessFlowControl, FlowControl);
}

void TDirectoryIterateProcessItem::InternalExecute()
{
    UnicodeString directory, search;
    bool recursive = false;
    Acquire(*FDirectoryValueProvider, directory, *this, u"Directory");
    Acquire(*FSearchValueProvider, search, *this, u"Search");
    Acquire(*FRecursiveValueProvider, recursive, *this, u"Recursive");

    // Whatever ends the walk empties the local before the object goes.
    struct TInfo {
        PPResultCache Local;
        std::unique_ptr<TDirectoryIterateInfo> Object = std::make_unique<TDirectoryIterateInfo>();
        // A destructor's body runs before the members are destroyed, which is what gives the
        // needed order: first the local is unbound, then Object is deleted.
        ~TInfo() { Unbind(**Local); }
    } info{FDirectoryInfo};
    TResultCache& local = **FDirectoryInfo;
    BindForWriting(local, Utils::bxObject);
    // The local gets a plain pointer and does not own the object; the unique_ptr in info keeps the
    // ownership.
    Utils::SetObject(local.RecValue, info.Object.get());
    Walk(directory, search, recursive, *info.Object);
}

// A depth-first walk without recursion. If a directory lists a.txt, sub and c.txt in that order,
// the blocks see a.txt, then sub, then the contents of sub; the processed block runs for sub, and
// the parent's listing goes on with c.txt.
void TDirectoryIterateProcessItem::Walk(const UnicodeString& Directory, const UnicodeString& Search, bool Recursive,
                                        TDirectoryIterateInfo& Info)
{
    // A block whose Condition is false is skipped for the entry.
    const auto ended = [this](TOwnedProcessItemList& List, IValueProvider* Condition) {
        // A null Condition counts as true. The condition is evaluated even when the list is empty,
        // and only a block that asks for the end of the loop makes this answer true.
        if (Condition && !ConditionHolds(*Condition, *this)) return false;
        return List.Count() > 0 && TAbstractLoopProcessItem::EndsLoop(List.Execute());
    };
    // The levels, innermost last; their listings close when they go.
    std::vector<std::unique_ptr<TSearchContext>> stack;
    // One buffer for all levels: open and next overwrite it, so whatever is needed of the current
    // entry has to be taken before either is called.
    Os::TFindData data;
    // Whether the top level answered an entry. A directory that is not
    // there (missing, gone, no directory) or has no matching name has no
    // entries; any other failure (access, descriptors, reading) raises.
    const auto answered = [&](uint32_t Code, bool First) {
        // True means that data holds an entry, false that the level has no more. First is set for
        // each newly opened level, so a subdirectory removed after it was listed simply counts as
        // empty.
        if (Code == Os::ERROR_SUCCESS) return true;
        if (Code == Os::ERROR_NO_MORE_FILES) return false;
        if (First && (Code == Os::ERROR_FILE_NOT_FOUND || Code == Os::ERROR_PATH_NOT_FOUND ||
                      Code == Os::ERROR_DIRECTORY))
            return false;
        // The listings close first: what handles the error may need descriptors.
        const UnicodeString path = stack.back()->Path;
        // The path was copied out beforehand because clear() destroys the context it is stored in.
        stack.clear();
        Rtl::RaiseOSError(Code, path);
    };
    const auto open = [&](UnicodeString Path) {
        // The level is pushed before its first read, since a failure is reported with the path of
        // the innermost level.
        stack.push_back(std::make_unique<TSearchContext>(std::move(Path)));
        return answered(stack.back()->FindHandle.FindFirstFile(stack.back()->Path, Search, data), true);
    };
    // Reads from whichever level is innermost, so after a pop it continues the parent's listing
    // where it was left.
    const auto next = [&] { return answered(stack.back()->FindHandle.FindNextFile(data), false); };
    // A directory already being walked (a link to a level above) is not
    // walked again: a link loop cannot make the walk endless.
    const auto onStack = [&] {
        // Device and inode are compared together because inode numbers are unique only within one
        // device. Only the open levels are checked, so a directory reached by two separate links
        // is walked twice.
        for (const auto& level : stack)
            if (level->FindHandle.Device() == data.Device && level->FindHandle.Inode() == data.Inode) return true;
        return false;
    };
    bool haveEntry = open(Directory);
    for (;;) {
        if (haveEntry) {
            // The reference stays valid when the vector grows, because the vector holds pointers
            // and the contexts themselves do not move.
            TSearchContext& top = *stack.back();
            if (!(data.FileAttributes & Os::FILE_ATTRIBUTE_DIRECTORY)) {
                // The entry is set before the condition is evaluated, so the condition can already
                // ask about this file.
                Info.SetEntry(top.Path, data);
                if (ended(*FFileProcessItems, FFileConditionVP.get())) return;
            } else if (!IsDotEntry(data.FileName)) {
                // Starts from the command's setting for every directory, so a choice made by the
                // block holds for that one directory only.
                bool recurse = Recursive;
                if (FProcessSubdirectories) {
                    TResultCache& cache = **FProcessSubdirectories;
                    BindForWriting(cache, Utils::bxBoolean);
                    cache.RecValue.VBoolean = recurse;
                }
                Info.SetEntry(top.Path, data);
                if (ended(*FDirectoryProcessItems, FDirectoryConditionVP.get())) return;
                if (FProcessSubdirectories) {
                    const TResultCache& cache = **FProcessSubdirectories;
                    // The block's choice is read back here and works both ways: true descends even
                    // when Recursive is false. If the block left no value or another type, the
                    // command's setting stands.
                    if (cache.RecValueStatus == Utils::sOk && cache.RecValue.VType == Utils::bxBoolean)
                        recurse = cache.RecValue.VBoolean;
                }
                if (recurse && !onStack()) {
                    UnicodeString path;
                    path.reserve(top.Path.size() + 1 + data.FileName.size());
                    path.append(top.Path).append(u"/").append(data.FileName);
                    // The loop goes on without next(), because open has already put the new
                    // level's first entry into data. If there was none, the next turn finishes the
                    // level at once.
                    haveEntry = open(std::move(path));
                    continue;
                }
            }
            haveEntry = next();
            continue;
        }
        // The level is done.
        stack.back()->FindHandle.Close();
        // The listing is already closed when this block runs. It runs for the top directory too,
        // and for a level that had no entries or could not be found.
        if (FDirectoryProcessedProcessItems->Count() > 0) {
            if (FDirectory) {
                // The path belongs to the innermost context, so the level may be popped only after
                // the block has run.
                const UnicodeString& path = stack.back()->Path;
                WriteResult(FDirectory, [&path](auto& v) { Utils::SetUnicodeString(v, path); });
            }
            if (ended(*FDirectoryProcessedProcessItems, nullptr)) return;
        }
        stack.pop_back();
        if (stack.empty()) return;
        // The parent's listing moves on to the entry after the directory just finished.
        haveEntry = next();
    }
}

// ---- mask match -----------------------------------------------------------------------

template <class TString, class TExtracter, class TCharacterProvider>
TMaskMatchProcessItemOf<TString, TExtracter, TCharacterProvider>::~TMaskMatchProcessItemOf()
{
    // A spare block belongs to its mapping alone, so its last reference has to be given up here.
    for (TMaskMatchMapping& mapping : FMappingHead) TStrRec::Release(mapping.Spare);
}

template <class TString, class TExtracter, class TCharacterProvider>
UnicodeString TMaskMatchProcessItemOf<TString, TExtracter, TCharacterProvider>::GetMask() const
{
    if constexpr (std::is_same_v<TString, UnicodeString>)
        return FMaskTextExtracter.Mask();
    else
        return Rtl::AnsiToUnicode(FMaskTextExtracter.Mask());
}

// Setting a mask drops every mapping, so AddMapping must be called after it. The spare blocks are
// released before the list is cleared, because the list holds the only pointers to them.
template <class TString, class TExtracter, class TCharacterProvider>
void TMaskMatchProcessItemOf<TString, TExtracter, TCharacterProvider>::SetMask(const UnicodeString& Value)
{
    // The extracter forgets its variables with the old mask: so do we.
    for (TMaskMatchMapping& mapping : FMappingHead) TStrRec::Release(mapping.Spare);
    FMappingHead.clear();
    if constexpr (std::is_same_v<TString, UnicodeString>)
        FMaskTextExtracter.SetMask(Value);
    else
        FMaskTextExtracter.SetMask(Rtl::UnicodeToAnsi(Value));
}

template <class TString, class TExtracter, class TCharacterProvider>
void TMaskMatchProcessItemOf<TString, TExtracter, TCharacterProvider>::AddMapping(const Rtl::TBits& ABits,
                                                                                   PPResultCache Target)
{
    // Adding at the front makes the list run from the newest mapping to the oldest. If two
    // mappings share a target, the one added first is written last, and its text stays.
    FMappingHead.push_front({FMaskTextExtracter.CreateTextVariable(ABits), Target});
}

template <class TString, class TExtracter, class TCharacterProvider>
void TMaskMatchProcessItemOf<TString, TExtracter, TCharacterProvider>::InternalExecute()
{
    constexpr auto Kind = std::is_same_v<TString, UnicodeString> ? Utils::bxUnicodeString : Utils::bxAnsiString;
    // Each local is emptied; a string block only it held is kept for its
    // next text, so that a run allocates nothing once warm.
    // The string slot of the locals' kind.
    const auto slot = [](Utils::TBoxedValue& Value) -> TStrRec*& {
        if constexpr (Kind == Utils::bxUnicodeString)
            return Value.VUnicodeString;
        else
            return Value.VAnsiString;
    };
    for (TMaskMatchMapping& mapping : FMappingHead) {
        TResultCache& cache = **mapping.Target;
        // The pointer means a string only once VType is known to be Kind, so it is not followed
        // before that test. A reference count of 1 shows that nobody else can see the block, which
        // may then be overwritten.
        TStrRec* held = slot(cache.RecValue);
        if (!mapping.Spare && Utils::IsValueDelivered(cache.RecValueStatus) && cache.RecValue.VType == Kind && held &&
            held->RefCount.load(std::memory_order_acquire) == 1) {
            mapping.Spare = held;
            // The type is reset by hand because the block now belongs to Spare; ClearResultCache
            // would treat it as still being the local's.
            cache.RecValue.VType = Utils::bxNoValue;
            cache.RecValueStatus = Utils::sNoValue;
        } else {
            // Reached when a spare is already kept, or when the value is shared, empty or of
            // another kind. The local gives up its own value, and other holders of a shared string
            // keep theirs.
            Utils::ClearResultCache(cache);
        }
    }
    // A failed request is no error here; the mask is then matched against an empty text.
    if (FInputValueProvider->GetValue(FText) != Utils::sOk) FText.clear();
    if constexpr (Kind == Utils::bxAnsiString) {   // the extracter matches 1252 bytes; a lossy text reads as none
        bool loss = false;
        if (FText.CodePage() != Rtl::CP_WINDOWS_1252) FText = Rtl::ToCodePage(FText, Rtl::CP_WINDOWS_1252, &loss);
        if (loss) FText.clear();
    }
    FCharacterIndexProvider->Init(FText);
    const Masks::TMatchResult result = FMaskTextExtracter.Process(*FCharacterIndexProvider);
    // Without a full match the block does not run. The locals were emptied above, so they show no
    // text from an earlier run, and the spares wait for the next one.
    if (result == Masks::TMatchResult::mrNone || result == Masks::TMatchResult::mrPartialMatch) return;
    for (TMaskMatchMapping& mapping : FMappingHead) {
        TResultCache& cache = **mapping.Target;
        // Needed although the first pass emptied the locals: an earlier mapping in this loop may
        // have filled the same target.
        Utils::ClearResultCache(cache);
        const TString& text = mapping.TextVariable->RecString;
        TStrRec* block = nullptr;
        if (!text.empty()) {
            if (mapping.Spare) {
                // The exchange leaves Spare null, so the block has one owner again once the local
                // takes it.
                block = std::exchange(mapping.Spare, nullptr);
                block->Value = text;   // the text's code page too
            } else {
                block = TStrRec::Create(text);
            }
        }
        // An empty match stores a null block but still gets the string type and sOk, so the script
        // can tell "matched nothing" from "no value".
        slot(cache.RecValue) = block;
        cache.RecValue.VType = Kind;
        cache.RecValueStatus = Utils::sOk;
    }
    // Evaluated after the locals are filled, so the condition can test the extracted texts.
    if (FBlockConditionVP && !ConditionHolds(*FBlockConditionVP, *this)) return;
    FInnerProcessItems->Execute();
}

// The member definitions are in this source file, so these two instantiations are what other
// sources link to; another string type would need its own line here.
template class TMaskMatchProcessItemOf<UnicodeString, Masks::TMaskTextExtracter, Utils::TWideCharacterIndexProvider>;
template class TMaskMatchProcessItemOf<Rtl::AnsiString, Masks::AnsiMaskTextExtracter::TMaskTextExtracter,
                                       Utils::TCharacterIndexProvider>;

// ---- script members ---------------------------------------------------------------------

namespace {

using CodeEval::TInt32FunctionValueProvider;
using CodeEval::TInt64FunctionValueProvider;
using CodeEval::TUInt32FunctionValueProvider;
using CodeEval::TUnicodeStringFunctionValueProvider;
using Utils::TProviderResult;

constexpr Utils::TParameterInfo InfoRows[] = {
    {u"Self", Utils::bxObject, u"TDirectoryIterateInfo", Utils::pikSelf, Utils::pmRequired}};
constexpr Utils::TParameterInfo ProcessInfoRows[] = {
    {u"Self", Utils::bxObject, u"TProcessInfo", Utils::pikSelf, Utils::pmRequired}};

// A member answers what the object says.
template <class T, auto Member>
constexpr auto Answer = [](auto& F, auto& Result) -> TProviderResult {
    // The member is called each time the script asks, so ExitCode reflects the moment of the
    // request. An error the member raises passes through to the caller.
    Result = (F.template SelfAs<T>()->*Member)();
    return Utils::sOk;
};

// The members in registration order: script name (also the TRegInfo field),
// the member of the object and the result's function base.
#define SYSUTILS_INFO_MEMBERS(X)                                         \
    X(Attributes, Attributes, TUInt32FunctionValueProvider)               \
    X(Filename, Filename, TUnicodeStringFunctionValueProvider)            \
    X(FilePath, FilePath, TUnicodeStringFunctionValueProvider)            \
    X(FileSize, FileSize, TInt64FunctionValueProvider)                    \
    X(CreationFileTime, CreationFileTime, TInt64FunctionValueProvider)    \
    X(LastAccessFileTime, LastAccessFileTime, TInt64FunctionValueProvider) \
    X(LastWriteFileTime, LastWriteFileTime, TInt64FunctionValueProvider)
// The first two columns differ here: the script sees ExitCode, while the method and the generated
// class are named after GetExitCode.
#define SYSUTILS_PROCESS_MEMBERS(X)                                   \
    X(ProcessHandle, GetProcessHandle, TInt32FunctionValueProvider)   \
    X(ProcessID, GetProcessID, TUInt32FunctionValueProvider)          \
    X(ThreadHandle, GetThreadHandle, TInt32FunctionValueProvider)     \
    X(ThreadID, GetThreadID, TUInt32FunctionValueProvider)            \
    X(ExitCode, GetExitCode, TUInt32FunctionValueProvider)

// Makes one function class per row, for example TDirectoryIterateInfoFileSizeFunction; the row
// macros below build the same names to take their addresses.
#define SYSUTILS_INFO_BINDING(Name, Member, Base)                                        \
    CODEEVAL_BINDING(TDirectoryIterateInfo##Name##Function, Base, InfoRows,              \
                     Answer<TDirectoryIterateInfo, &TDirectoryIterateInfo::Member>)
SYSUTILS_INFO_MEMBERS(SYSUTILS_INFO_BINDING)
#undef SYSUTILS_INFO_BINDING
#define SYSUTILS_PROCESS_BINDING(Name, Member, Base) \
    CODEEVAL_BINDING(TProcessInfo##Member##Function, Base, ProcessInfoRows, Answer<TProcessInfo, &TProcessInfo::Member>)
SYSUTILS_PROCESS_MEMBERS(SYSUTILS_PROCESS_BINDING)
#undef SYSUTILS_PROCESS_BINDING

struct TMemberRow {
    // A pointer to the TRegInfo field lets the same row write the name when the defaults are
    // filled in and read it back on registration.
    UnicodeString SysUtilsProcessItems::TRegInfo::*Name;
    UnicodeStringView ScriptName;
    CodeEval::TAbstractFunctionClass (*Binding)() noexcept;
};
// Expanded from the same member list as the classes, so a member added there gets its row too. u""
// followed by #Name joins into one UTF-16 literal, such as u"FileSize".
const TMemberRow InfoMembers[] = {
#define SYSUTILS_INFO_ROW(Name, Member, Base) \
    {&SysUtilsProcessItems::TRegInfo::Name, u"" #Name, &TDirectoryIterateInfo##Name##Function::StaticFunctionClass},
    SYSUTILS_INFO_MEMBERS(SYSUTILS_INFO_ROW)
#undef SYSUTILS_INFO_ROW
};
const TMemberRow ProcessMembers[] = {
#define SYSUTILS_PROCESS_ROW(Name, Member, Base) \
    {&SysUtilsProcessItems::TRegInfo::Name, u"" #Name, &TProcessInfo##Member##Function::StaticFunctionClass},
    SYSUTILS_PROCESS_MEMBERS(SYSUTILS_PROCESS_ROW)
#undef SYSUTILS_PROCESS_ROW
};

}  // namespace

// Puts the default script names into RegInfo. It has to run before the registration below, which
// reads the names from RegInfo and not from the rows, so a name changed in between takes effect.
void FillSysUtilsProcessItemsRegInfo(SysUtilsProcessItems::TRegInfo& RegInfo)
{
    for (const TMemberRow& row : InfoMembers) RegInfo.*row.Name = UnicodeString(row.ScriptName);
    for (const TMemberRow& row : ProcessMembers) RegInfo.*row.Name = UnicodeString(row.ScriptName);
}

void RegisterSysUtilsProcessItemsFunctions(IdentReg::TIdentifierRegister& Register,
                                           IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                                           const SysUtilsProcessItems::TRegInfo& RegInfo)
{
    // The type is looked up first because its record is the qualifier under which the members are
    // added.
    auto* qualifier =
        static_cast<IdentReg::PClassRecord>(Registration.GetTDirectoryIterateInfo(TDirectoryIterateInfo::StaticClass()));
    for (const TMemberRow& row : InfoMembers) Register.AddObjectFunction(RegInfo.*row.Name, qualifier, row.Binding());
    qualifier = static_cast<IdentReg::PClassRecord>(Registration.GetTProcessInfo(TProcessInfo::StaticClass()));
    // The process members are added as properties, whereas those of the directory entry above are
    // added as functions.
    for (const TMemberRow& row : ProcessMembers)
        Register.AddObjectProperty(RegInfo.*row.Name, qualifier, row.Binding(), nullptr);
}

}  // namespace Quorl::ProcessItems
