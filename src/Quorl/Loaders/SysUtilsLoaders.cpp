// The system command family's element table and start handlers. Each
// handler compiles its element's attributes in table order, builds the item
// and adds it with the optional Condition and the start tag's position.
#include "Quorl/Loaders/SysUtilsLoaders.h"

#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/ProcessItems/SysUtilsProcessItems.h"

namespace Quorl::Loaders {

using namespace Xml;
using namespace Quorl::ProcessItems;
using L = TSysUtilsProcessItemXMLLoader;

struct L::TElementRow {
    UnicodeStringView Name;
    // Condition first; an empty name ends the list.
    std::array<UnicodeStringView, L::MaxAttributes> Attributes;
    L::TStart Start;
};

// The family's elements in declaration order. The file and directory
// commands come first; the process, directory-walk, console, network,
// volume, service and mask-match elements follow them in this order:
// CreateProcess, EnumerateProcesses, ShellExecute, WaitFor, Directory.Iterate
// (DirectoryBlock, FileBlock, DirectoryProcessedBlock), ConsoleBlock,
// Network.Connect, Network.Disconnect, Volume.Iterate, Service.Start,
// ServiceManager.ConnectBlock, Service.ConnectBlock, Service.Control,
// Service.QueryInfo, Service.EnumDependentServices, MaskMatch (Mask, Copy,
// Block), AnsiMaskMatch (Mask, Copy, Block).
const L::TElementRow L::Elements[] = {
    {u"CopyFile", {u"Condition", u"SourceFilename", u"TargetFilename", u"FailIfExists"}, &L::CopyFileStart},
    {u"MoveFile", {u"Condition", u"SourceFilename", u"TargetFilename", u"Flags"}, &L::MoveFileStart},
    {u"CompareFiles", {u"Condition", u"SourceFilename", u"TargetFilename", u"ReturnValueIdentifier"},
     &L::CompareFilesStart},
    {u"DeleteFile", {u"Condition", u"Filename"}, &L::DeleteFileStart},
    {u"GetFileAttributes", {u"Condition", u"Filename", u"Attributes"}, &L::GetFileAttributesStart},
    {u"SetFileAttributes", {u"Condition", u"Filename", u"Attributes"}, &L::SetFileAttributesStart},
    {u"SetFileTime", {u"Condition", u"Filename", u"CreationTime", u"LastWriteTime", u"LastAccessTime"},
     &L::SetFileTimeStart},
    {u"GetFileTime", {u"Condition", u"Filename", u"CreationTime", u"LastWriteTime", u"LastAccessTime"},
     &L::GetFileTimeStart},
    {u"DeleteDirectory", {u"Condition", u"Path", u"IgnoreNotEmptyError"}, &L::DeleteDirectoryStart},
    {u"CreateDirectory", {u"Condition", u"Path"}, &L::CreateDirectoryStart},
};

void TSysUtilsProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    DeclareElementTable(SysUtilsNamespace, H, Sub, Elements, FAttributes, TElementEvent::Of<&L::ElementStart>(this));
}

void TSysUtilsProcessItemXMLLoader::ElementStart(TElementContext& Context)
{
    const auto* attributes = static_cast<const TAttributes*>(Context.Data());
    (this->*Elements[attributes - FAttributes.data()].Start)(Context, *attributes);
}

IPtr<IValueProvider> TSysUtilsProcessItemXMLLoader::Value(TElementContext& Context, PXmlAttribute Attribute,
                                                          TBoxedValueKind Kind, bool IsRequired)
{
    return GetValueProviderFromAttribute(Context, Attribute, Kind, IsRequired ? Required : Optional);
}

// Attribute indexes follow the rows above: 0 is Condition.

void L::CopyFileStart(TElementContext& Context, const TAttributes& A)
{
    auto source = Value(Context, A[1], Utils::bxUnicodeString, true);
    auto target = Value(Context, A[2], Utils::bxUnicodeString, true);
    auto failIfExists = Value(Context, A[3], Utils::bxBoolean, false);
    AddProcessItem(Context, A[0], new TCopyFileProcessItem(source, target, failIfExists), GetStackInfo(Context));
}

void L::MoveFileStart(TElementContext& Context, const TAttributes& A)
{
    auto source = Value(Context, A[1], Utils::bxUnicodeString, true);
    auto target = Value(Context, A[2], Utils::bxUnicodeString, true);
    auto flags = Value(Context, A[3], Utils::bxInt64, false);
    AddProcessItem(Context, A[0], new TMoveFileProcessItem(source, target, flags), GetStackInfo(Context));
}

void L::CompareFilesStart(TElementContext& Context, const TAttributes& A)
{
    auto source = Value(Context, A[1], Utils::bxUnicodeString, true);
    auto target = Value(Context, A[2], Utils::bxUnicodeString, true);
    const PPResultCache result = GetLocalFromAttribute(Context, A[3], Required);
    AddProcessItem(Context, A[0], new TCompareFilesProcessItem(source, target, result), GetStackInfo(Context));
}

void L::DeleteFileStart(TElementContext& Context, const TAttributes& A)
{
    auto name = Value(Context, A[1], Utils::bxUnicodeString, true);
    AddProcessItem(Context, A[0], new TDeleteFileProcessItem(name), GetStackInfo(Context));
}

void L::GetFileAttributesStart(TElementContext& Context, const TAttributes& A)
{
    auto name = Value(Context, A[1], Utils::bxUnicodeString, true);
    const PPResultCache attributes = GetLocalFromAttribute(Context, A[2], Required);
    AddProcessItem(Context, A[0], new TGetFileAttributesProcessItem(name, attributes), GetStackInfo(Context));
}

void L::SetFileAttributesStart(TElementContext& Context, const TAttributes& A)
{
    auto name = Value(Context, A[1], Utils::bxUnicodeString, true);
    auto attributes = Value(Context, A[2], Utils::bxUInt32, true);
    AddProcessItem(Context, A[0], new TSetFileAttributesProcessItem(name, attributes), GetStackInfo(Context));
}

void L::SetFileTimeStart(TElementContext& Context, const TAttributes& A)
{
    auto name = Value(Context, A[1], Utils::bxUnicodeString, true);
    auto creation = Value(Context, A[2], Utils::bxUInt64, false);
    auto lastWrite = Value(Context, A[3], Utils::bxUInt64, false);
    auto lastAccess = Value(Context, A[4], Utils::bxUInt64, false);
    AddProcessItem(Context, A[0], new TSetFileTimeProcessItem(name, creation, lastWrite, lastAccess),
                   GetStackInfo(Context));
}

void L::GetFileTimeStart(TElementContext& Context, const TAttributes& A)
{
    auto name = Value(Context, A[1], Utils::bxUnicodeString, true);
    const PPResultCache creation = GetLocalFromAttribute(Context, A[2], Optional);
    const PPResultCache lastWrite = GetLocalFromAttribute(Context, A[3], Optional);
    const PPResultCache lastAccess = GetLocalFromAttribute(Context, A[4], Optional);
    AddProcessItem(Context, A[0], new TGetFileTimeProcessItem(name, creation, lastWrite, lastAccess),
                   GetStackInfo(Context));
}

void L::DeleteDirectoryStart(TElementContext& Context, const TAttributes& A)
{
    auto path = Value(Context, A[1], Utils::bxUnicodeString, true);
    auto ignoreNotEmpty = Value(Context, A[2], Utils::bxBoolean, false);
    AddProcessItem(Context, A[0], new TDeleteDirectoryProcessItem(path, ignoreNotEmpty), GetStackInfo(Context));
}

void L::CreateDirectoryStart(TElementContext& Context, const TAttributes& A)
{
    auto path = Value(Context, A[1], Utils::bxUnicodeString, true);
    AddProcessItem(Context, A[0], new TCreateDirectoryProcessItem(path), GetStackInfo(Context));
}

}  // namespace Quorl::Loaders
