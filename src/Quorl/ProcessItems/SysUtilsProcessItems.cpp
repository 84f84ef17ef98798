// The file and directory commands over Platform::Os's file layer. Results
// are written only after the call succeeded, so a failing command leaves
// its locals as they were.
#include "Quorl/ProcessItems/SysUtilsProcessItems.h"

#include <utility>
#include <vector>

#include "Platform/Os/Files.h"
#include "Quorl/Exceptions.h"
#include "Rtl/Exceptions.h"
#include "Utils/SysUtils.h"

namespace Quorl::ProcessItems {

namespace Os = Platform::Os;
using Utils::TResultCache;

namespace {

// "\\?\UNC\" or "\\?\" as AddLongPathPrefix puts it before a name.
size_t PrefixLength(UnicodeStringView Path) noexcept
{
    if (Path.starts_with(u"\\\\?\\UNC\\")) return 8;
    return Path.starts_with(u"\\\\?\\") ? 4 : 0;
}

// Clears read-only and system on a name once a call was denied; answers
// whether there was anything to clear and it went.
bool ClearReadOnly(UnicodeStringView Name)
{
    constexpr uint32_t Blocking = Os::FILE_ATTRIBUTE_READONLY | Os::FILE_ATTRIBUTE_SYSTEM;
    uint32_t attributes = 0;
    if (Os::GetFileAttributes(Name, attributes) != 0 || !(attributes & Blocking)) return false;
    return Os::SetFileAttributes(Name, attributes & ~Blocking) == 0;
}

// Runs Call until it succeeds, making the parents of Target once on 3 and
// clearing Target's read-only bits once on 5; any other answer, and a
// second one of either, is raised.
template <class F>
void CallWithRetries(UnicodeStringView Target, bool MakeParents, F&& Call)
{
    bool parentsMade = false, attributesCleared = false;
    for (;;) {
        const uint32_t code = Call();
        if (code == 0) return;
        if (code == Os::ERROR_PATH_NOT_FOUND && MakeParents && !parentsMade) {
            parentsMade = true;
            CreateParentDirectories(Target);
            continue;
        }
        if (code == Os::ERROR_ACCESS_DENIED && !attributesCleared) {
            attributesCleared = true;
            if (ClearReadOnly(Target)) continue;
        }
        Rtl::RaiseOSError(code);
    }
}

void Check(uint32_t Code)
{
    if (Code != 0) Rtl::RaiseOSError(Code);
}

template <class Set>
void WriteResult(PPResultCache Local, Set&& Store)
{
    TResultCache& cache = **Local;
    Utils::ClearResultCache(cache);
    Store(cache.RecValue);
    cache.RecValueStatus = Utils::sOk;
}

// A 32-bit number requested as a signed 64-bit value.
bool GetUInt32(const IPtr<IValueProvider>& Provider, uint32_t& Value)
{
    int64_t v = 0;
    if (Provider->GetValue(v) != Utils::sOk || v < 0 || v > 0xFFFFFFFF) return false;
    Value = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

bool CreateParentDirectories(UnicodeStringView Path)
{
    // Up from the parent while a level's own parent is missing (3), then
    // down again making each level: a loop, so a deep name cannot exhaust
    // the stack.
    const size_t prefix = PrefixLength(Path);
    std::vector<size_t> missing;   // ends of the levels to make, innermost first
    size_t end = Path.find_last_of(u"\\/");
    for (;;) {
        if (end == UnicodeStringView::npos || end <= prefix) return false;
        uint32_t attributes = 0;
        const uint32_t code = Os::GetFileAttributes(Path.substr(0, end), attributes);
        if (code == 0) {
            if (!(attributes & Os::FILE_ATTRIBUTE_DIRECTORY)) return false;
            break;
        }
        if (code != Os::ERROR_FILE_NOT_FOUND && code != Os::ERROR_PATH_NOT_FOUND) return false;
        missing.push_back(end);
        if (code == Os::ERROR_FILE_NOT_FOUND) break;
        end = Path.find_last_of(u"\\/", end - 1);
    }
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        const uint32_t made = Os::CreateDirectory(Path.substr(0, *level));
        if (made != 0 && made != Os::ERROR_ALREADY_EXISTS) return false;
    }
    return true;
}

// ---- bases ------------------------------------------------------------------------------

UnicodeString TBaseFileProcessItem::PrefixedName(const IPtr<IValueProvider>& Provider, UnicodeStringView ValueName)
{
    UnicodeString name;
    if (Provider->GetValue(name) != Utils::sOk) RaiseErrorAcquiring(*this, ValueName);
    return Utils::AddLongPathPrefix(name);
}

UnicodeString TBaseFileProcessItem::FileName(UnicodeStringView ValueName) { return PrefixedName(FFilenameVP, ValueName); }

// ---- commands ---------------------------------------------------------------------------

void TCopyFileProcessItem::InternalExecute()
{
    const UnicodeString source = FileName(u"SourceFilename");
    const UnicodeString target = PrefixedName(FTargetFilenameVP, u"TargetFilename");
    bool failIfExists = true;
    if (FFailIfExistValueProvider && FFailIfExistValueProvider->GetValue(failIfExists) != Utils::sOk)
        RaiseErrorAcquiring(*this, u"FailIfExist");
    CallWithRetries(target, true, [&] { return Os::CopyFile(source, target, failIfExists); });
}

void TMoveFileProcessItem::InternalExecute()
{
    const UnicodeString source = FileName(u"SourceFilename");
    const UnicodeString target = PrefixedName(FTargetFilenameVP, u"TargetFilename");
    int64_t flags = Os::MOVEFILE_COPY_ALLOWED;
    if (FFlagsValueProvider && FFlagsValueProvider->GetValue(flags) != Utils::sOk) RaiseErrorAcquiring(*this, u"Flags");
    const auto low = static_cast<uint32_t>(static_cast<uint64_t>(flags));
    CallWithRetries(target, true, [&] { return Os::MoveFileEx(source, target, low); });
}

void TCompareFilesProcessItem::InternalExecute()
{
    const UnicodeString source = FileName(u"SourceFilename");
    const UnicodeString target = PrefixedName(FTargetFilenameVP, u"TargetFilename");
    const auto result = static_cast<int32_t>(Utils::CompareFiles(source, target));
    WriteResult(FRetValueResultCache, [result](auto& v) { Utils::SetInt32(v, result); });
}

void TDeleteFileProcessItem::InternalExecute()
{
    const UnicodeString name = FileName(u"Filename");
    CallWithRetries(name, false, [&] { return Os::DeleteFile(name); });
}

void TGetFileAttributesProcessItem::InternalExecute()
{
    const UnicodeString name = FileName(u"Filename");
    uint32_t attributes = 0;
    Check(Os::GetFileAttributes(name, attributes));
    WriteResult(FAttributesResultCache, [attributes](auto& v) { Utils::SetUInt32(v, attributes); });
}

void TSetFileAttributesProcessItem::InternalExecute()
{
    const UnicodeString name = FileName(u"Filename");
    uint32_t attributes = 0;
    if (!GetUInt32(FAttributesValueProvider, attributes)) RaiseErrorAcquiring(*this, u"FileAttributes");
    Check(Os::SetFileAttributes(name, attributes));
}

void TSetFileTimeProcessItem::InternalExecute()
{
    const UnicodeString name = FileName(u"Filename");
    Os::TFileAttributeHandle handle;
    Check(handle.Open(name));
    struct TTime {
        const IPtr<IValueProvider>& Provider;
        UnicodeStringView ValueName;
        uint64_t Value = 0;
        bool Given = false;
    } times[] = {{FCreationTimeVP, u"CreationTime"}, {FLastWriteTimeVP, u"LastWriteTime"},
                 {FLastAccessTimeVP, u"LastAccessTime"}};
    for (TTime& t : times) {
        if (!t.Provider) continue;
        const Utils::TProviderResult result = t.Provider->GetValue(t.Value);
        if (result == Utils::sOk)
            t.Given = true;
        else if (result != Utils::sNoValue)
            RaiseErrorAcquiring(*this, t.ValueName);
    }
    const auto given = [](const TTime& t) { return t.Given ? &t.Value : nullptr; };
    Check(handle.SetFileTime(given(times[0]), given(times[2]), given(times[1])));
}

void TGetFileTimeProcessItem::InternalExecute()
{
    const UnicodeString name = FileName(u"Filename");
    Os::TFileAttributeHandle handle;
    Check(handle.Open(name));
    uint64_t creation = 0, lastWrite = 0, lastAccess = 0;
    Check(handle.GetFileTime(FCreationTimeRC ? &creation : nullptr, FLastAccessTimeRC ? &lastAccess : nullptr,
                             FLastWriteTimeRC ? &lastWrite : nullptr));
    for (auto [local, time] : {std::pair{FCreationTimeRC, creation}, std::pair{FLastWriteTimeRC, lastWrite},
                               std::pair{FLastAccessTimeRC, lastAccess}})
        if (local) WriteResult(local, [time](auto& v) { Utils::SetUInt64(v, time); });
}

void TCreateDirectoryProcessItem::InternalExecute()
{
    UnicodeString path;
    if (FFilenameVP->GetValue(path) != Utils::sOk) Rtl::Raise<EXmlProcessItem>(u"CreateDirectory: No directory");
    path = Utils::AddLongPathPrefix(path);
    bool parentsMade = false;
    for (;;) {
        const uint32_t code = Os::CreateDirectory(path);
        // An existing entry of that name, directory or file, is no error.
        if (code == 0 || code == Os::ERROR_ALREADY_EXISTS) return;
        if (code != Os::ERROR_PATH_NOT_FOUND || parentsMade) Rtl::RaiseOSError(code);
        parentsMade = true;
        CreateParentDirectories(path);
    }
}

void TDeleteDirectoryProcessItem::InternalExecute()
{
    const UnicodeString path = FileName(u"Filename");
    bool ignoreNotEmpty = false;
    if (FIgnoreNotEmptyErrorValueProvider && FIgnoreNotEmptyErrorValueProvider->GetValue(ignoreNotEmpty) != Utils::sOk)
        RaiseErrorAcquiring(*this, u"IgnoreNotEmptyError");
    const uint32_t code = Os::RemoveDirectory(path);
    if (code == Os::ERROR_DIR_NOT_EMPTY && ignoreNotEmpty) return;
    Check(code);
}

}  // namespace Quorl::ProcessItems
