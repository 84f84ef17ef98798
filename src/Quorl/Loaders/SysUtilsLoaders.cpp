// The system command family's element table and start handlers. Each
// handler compiles its element's attributes in table order, builds the item
// and adds it with the optional Condition and the start tag's position. A
// parent keeps its item in FProcessItem (saved and restored around it, so
// parents nest) for its children, which route their commands into its lists.
#include "Quorl/Loaders/SysUtilsLoaders.h"

#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/Exceptions.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Quorl/ProcessItems/SysUtilsProcessItems.h"
#include "Rtl/Bits.h"

namespace Quorl::Loaders {

using namespace Xml;
using namespace Quorl::ProcessItems;
using L = TSysUtilsProcessItemXMLLoader;

// One row describes one element to the grammar and to the dispatcher. InitializeStates reads the
// names, attributes, shape and options; ElementStart and ElementEnd read the two handler pointers.
// The rows are aggregates filled by position, so a new field belongs at the end with a default, or
// the initializers of the rows have to change with it.
struct L::TElementRow {
    // The element name within SysUtilsNamespace. It need not be unique in the table: Mask, Copy
    // and Block stand there twice, once under each mask match, and are told apart by their row and
    // not by their name.
    UnicodeStringView Name;
    UnicodeStringView Description;
    // Condition first; an empty name ends the list.
    std::array<UnicodeStringView, L::MaxAttributes> Attributes;
    // Called through ElementStart with the row's own attribute record, so the indexes a handler
    // uses must match the order of the names in its row. Two names swapped in a row still compile,
    // but the handler then reads the wrong attribute.
    L::TStart Start;
    // The default lets the rows of plain commands stop after their start handler.
    L::TShape Shape = L::TShape::shCommand;
    // A child's transition options, and whether it holds commands.
    TTransitionOptions Options{};
    // InitializeStates tests this for child rows. A shBlock row gets its body from
    // DeclareBodyElement whatever stands here.
    bool HasBody = false;
    // Null means that the element has nothing to close, and no end event is then declared for it.
    // A start handler that opens a scope or a backup needs an end handler here that closes exactly
    // the same things in reverse order.
    L::TStart End = nullptr;
};

using enum L::TShape;
// For a child that may be left out and has a sibling after it: opCreateToState supplies the state
// where that sibling starts. DirectoryProcessedBlock takes opOptional alone, because as the last
// child it ends at the parent's exit, which already exists.
constexpr TTransitionOptions OptionalBlock{opOptional, opCreateToState};

// The children of MaskMatch and AnsiMaskMatch, the same for both.
#define TL_MASK_MATCH_CHILDREN                                                                        \
    {u"Mask", u"The mask, as plain text, that the text must match.",                                  \
     {u"Expression"}, &L::MaskStart, shChild, {opSingleIntermediate, opCreateToState}},               \
    {u"Copy",                                                                                         \
     u"Copies the characters matched at the mask positions MskMapping marks with * into variable "    \
     u"Identifier.",                                                                                  \
     {u"MskMapping", u"Identifier"}, &L::CopyStart, shChild,                                          \
     {opRepeating, opSingleIntermediate, opCreateToState}},                                           \
    {u"Block", u"Runs when the text matched the mask and the Condition holds.",                       \
     {u"Condition"}, &L::BlockStart, shLastChild, {}, true, &L::TargetEnd},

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
    {u"CopyFile",
     u"Copies a file with its modification time and permissions; with FailIfExists false, replaces an existing "
     u"target.",
     {u"Condition", u"SourceFilename", u"TargetFilename", u"FailIfExists"}, &L::CopyFileStart},
    {u"MoveFile",
     u"Moves or renames a file or directory.",
     {u"Condition", u"SourceFilename", u"TargetFilename", u"Flags"}, &L::MoveFileStart},
    {u"CompareFiles",
     u"Compares two files byte by byte; ReturnValueIdentifier receives a TCompareFileResult.",
     {u"Condition", u"SourceFilename", u"TargetFilename", u"ReturnValueIdentifier"},
     &L::CompareFilesStart},
    {u"DeleteFile", u"Deletes a file.", {u"Condition", u"Filename"}, &L::DeleteFileStart},
    {u"GetFileAttributes",
     u"Reads the attribute bits of a file or directory into variable Attributes.",
     {u"Condition", u"Filename", u"Attributes"}, &L::GetFileAttributesStart},
    {u"SetFileAttributes",
     u"Sets the attribute bits of a file or directory.",
     {u"Condition", u"Filename", u"Attributes"}, &L::SetFileAttributesStart},
    {u"SetFileTime",
     u"Sets the times of a file or directory (file times: 100-nanosecond units since 1601).",
     {u"Condition", u"Filename", u"CreationTime", u"LastWriteTime", u"LastAccessTime"},
     &L::SetFileTimeStart},
    {u"GetFileTime",
     u"Reads the times of a file or directory into the variables named.",
     {u"Condition", u"Filename", u"CreationTime", u"LastWriteTime", u"LastAccessTime"},
     &L::GetFileTimeStart},
    {u"DeleteDirectory",
     u"Deletes a directory; with IgnoreNotEmptyError, one that is not empty is no error.",
     {u"Condition", u"Path", u"IgnoreNotEmptyError"}, &L::DeleteDirectoryStart},
    {u"CreateDirectory",
     u"Creates a directory, with the missing directories above it.",
     {u"Condition", u"Path"}, &L::CreateDirectoryStart},
    {u"CreateProcess", u"Starts a program; ProcessInformationIdentifier receives its TProcessInfo.",
     {u"Condition", u"StdInputHandle", u"StdOutputHandle", u"StdErrorHandle", u"ApplicationName", u"CommandLine",
      u"CurrentDirectory", u"CreationFlags", u"ProcessInformationIdentifier"},
     &L::CreateProcessStart},
    {u"EnumerateProcesses",
     u"Runs its commands once for each running process, with its ID and file name.",
     {u"Condition", u"ProcessID", u"ProcessFilename"}, &L::EnumerateProcessesStart, shBlock, {},
     true, &L::TargetAndScopeEnd},
    {u"ShellExecute",
     u"Opens a document or URL with the program the desktop uses for it.",
     {u"Condition", u"File", u"Verb", u"Parameters", u"Directory", u"Show"}, &L::ShellExecuteStart},
    {u"WaitFor",
     u"Waits up to Time milliseconds for a handle (a process) to be signalled.",
     {u"Condition", u"ReturnValueIdentifier", u"Handle", u"Time"}, &L::WaitForStart},
    {u"Directory.Iterate",
     u"Walks the entries of a directory matching FileSpec, running DirectoryBlock and FileBlock for them; "
     u"its blocks stand in the order DirectoryBlock, FileBlock, DirectoryProcessedBlock.",
     {u"Condition", u"Directory", u"Recursive", u"FileSpec", u"FindObject"},
     &L::DirectoryIterateStart, shParent, {}, false, &L::ParentEnd},
    {u"DirectoryBlock",
     u"Runs for each subdirectory whose Condition holds; the variable named by Recurse decides whether the walk enters it.",
     {u"Condition", u"Recurse"}, &L::DirectoryBlockStart, shChild, OptionalBlock, true,
     &L::TargetAndScopeEnd},
    {u"FileBlock",
     u"Runs for each file whose Condition holds.",
     {u"Condition"}, &L::FileBlockStart, shChild, OptionalBlock, true, &L::TargetEnd},
    {u"DirectoryProcessedBlock",
     u"Runs when the entries of a directory are done; Condition names a variable holding its path.",
     {u"Condition"}, &L::DirectoryProcessedBlockStart, shLastChild, {opOptional}, true,
     &L::TargetAndScopeEnd},
    {u"ConsoleBlock",
     u"Runs its commands with the program's own standard streams as their console.",
     {u"Condition"}, &L::ConsoleBlockStart, shBlock, {}, true, &L::ConsoleBlockEnd},
    {u"Network.Connect",
     u"Connects a network share, optionally to a local name.",
     {u"Condition", u"ResourceLocation", u"UserName", u"Password", u"LocalMapping"},
     &L::NetworkConnectStart},
    {u"Network.Disconnect",
     u"Disconnects a network share this run connected.",
     {u"Condition", u"ResourceLocation"}, &L::NetworkDisconnectStart},
    {u"Volume.Iterate",
     u"Runs its commands once for each volume, as VolumeInfo.",
     {u"Condition", u"VolumeInfo"}, &L::VolumeIterateStart, shBlock, {}, true,
     &L::TargetAndScopeEnd},
    {u"Service.Start", u"Starts a service.", {u"Condition", u"Handle", u"Status"}, &L::ServiceStartStart},
    {u"ServiceManager.ConnectBlock",
     u"Connects to the service manager for its commands, its handle named Handle inside.",
     {u"Condition", u"Machine", u"DesiredAccess", u"Handle"},
     &L::ServiceManagerConnectBlockStart, shBlock, {}, true, &L::TargetAndScopeEnd},
    {u"Service.ConnectBlock",
     u"Opens a service for its commands, its handle named Handle inside.",
     {u"Condition", u"DesiredAccess", u"ServiceManagerHandle", u"Name", u"Handle"},
     &L::ServiceConnectBlockStart, shBlock, {}, true, &L::TargetAndScopeEnd},
    {u"Service.Control",
     u"Sends a control (such as stop) to a service.",
     {u"Condition", u"Handle", u"Status", u"Control"}, &L::ServiceControlStart},
    {u"Service.QueryInfo",
     u"Reads a service's status, display name and description into the variables named.",
     {u"Condition", u"Handle", u"Status", u"DisplayName", u"ConfigDescription"},
     &L::ServiceQueryInfoStart},
    {u"Service.EnumDependentServices", u"Runs its commands once for each service that depends on this one.",
     {u"Condition", u"Handle", u"Name", u"DisplayName", u"ServiceState", u"ServiceStatus"},
     &L::ServiceEnumDependentServicesStart, shBlock, {}, true, &L::TargetAndScopeEnd},
    {u"MaskMatch",
     u"Matches Expression against a mask and, when it matches, copies parts of it into variables and runs Block.",
     {u"Condition", u"Expression"}, &L::MaskMatchStart, shParent, {}, false, &L::ParentEnd},
    TL_MASK_MATCH_CHILDREN
    {u"AnsiMaskMatch",
     u"MaskMatch on ANSI text.",
     {u"Condition", u"Expression"}, &L::AnsiMaskMatchStart, shParent, {}, false, &L::ParentEnd},
    TL_MASK_MATCH_CHILDREN
};
#undef TL_MASK_MATCH_CHILDREN

// Turns the table into state transitions in one pass. A parent row leaves its inner entry in
// current and its inner exit in parentExit, and the child rows after it use up this pair. The
// order of the rows is therefore part of the grammar: children must directly follow their parent,
// and the last one must be shLastChild, or the chain never reaches the parent's exit.
void TSysUtilsProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    // Declared again, the records keep their places: earlier declarations
    // hold their addresses.
    FAttributes.resize(std::size(Elements));
    // The parent's exit, and where the next child starts.
    PXMLState parentExit = nullptr, current = nullptr;
    // Directory.Iterate shows the chain: its row sets current and parentExit, DirectoryBlock runs
    // from current to a new state, FileBlock from that state to another new one, and
    // DirectoryProcessedBlock from there to parentExit.
    for (size_t i = 0; i < std::size(Elements); ++i) {
        const TElementRow& row = Elements[i];
        // Clears handles left by an earlier declaration, so that the slots beyond the row's last
        // name are null.
        FAttributes[i] = {};
        TXmlAttributeList list;
        H.InitAttributeList(list);
        // Both tests are needed. CopyFile names four attributes and stops at the empty fifth name,
        // while CreateProcess names nine, fills the array and has no empty name to stop at.
        for (size_t k = 0; k < MaxAttributes && !row.Attributes[k].empty(); ++k)
            FAttributes[i][k] = H.AddAttribute(list, row.Attributes[k]);
        H.FinalizeAttributeList(list);
        // All rows share the same two entry points. What tells the elements apart later is the
        // address of the attribute record, passed as the data of each declaration below.
        const TElementEvent start = TElementEvent::Of<&L::ElementStart>(this);
        // An empty event for rows without an end handler keeps ElementEnd from calling through a
        // null member pointer.
        const TElementEvent end = row.End ? TElementEvent::Of<&L::ElementEnd>(this) : TElementEvent{};
        // The states inside the element. They are used further only for a child with a body; a
        // parent row stores its inner states in current and parentExit instead, since these must
        // outlive this turn of the loop.
        PXMLState in = nullptr, out = nullptr;
        switch (row.Shape) {
        case shCommand:
            DeclareCommandOf(SysUtilsNamespace, H, Sub, row.Name, row.Description, list, start, end, in, out,
                             {opSingleIntermediate}, &FAttributes[i]);
            break;
        // The element leads from the entry to the exit of the same sub-state that its body is
        // declared with, so blocks can stand wherever commands stand and can nest in one another.
        case shBlock: {
            PXMLState to = Sub.RecExit;
            DeclareBodyElement(H, Sub, SysUtilsNamespace, row.Name, row.Description, list, Sub.RecEntry, to, start,
                               end, {opSingleIntermediate}, &FAttributes[i]);
            break;
        }
        // Same declaration as a plain command, but without opSingleIntermediate, because several
        // children with states between them have to fit between the inner entry and exit.
        case shParent:
            DeclareCommandOf(SysUtilsNamespace, H, Sub, row.Name, row.Description, list, start, end, current,
                             parentExit, {}, &FAttributes[i]);
            break;
        case shChild:
        case shLastChild: {
            // A null target goes with opCreateToState in the row's options. The last child names
            // the parent's exit instead, which closes the chain.
            PXMLState to = row.Shape == shLastChild ? parentExit : nullptr;
            H.ElementTransition(SysUtilsNamespace, row.Name, list, current, to, in, out, start, end, row.Options,
                                &FAttributes[i], row.Description);
            // The body takes the same commands as the surrounding level, again through Sub. It is
            // optional, so a block without commands is accepted. Mask and Copy skip this and stay
            // without content of this kind.
            if (row.HasBody) H.SubStateTransition(in, out, Sub, {sopOptional});
            // The next child row starts where this one ended. After a last child the value is
            // parentExit, and the next parent row overwrites it.
            current = to;
            break;
        }
        }
    }
}

// Finds the row by pointer distance: the data is the address of an element of FAttributes, which
// runs parallel to Elements. The record of MoveFile lies one element after the start, so the
// difference is 1 and Elements[1].Start is MoveFileStart. This holds just as long as the vector is
// not reallocated after the declaration.
void TSysUtilsProcessItemXMLLoader::ElementStart(TElementContext& Context)
{
    const auto* attributes = static_cast<const TAttributes*>(Context.Data());
    (this->*Elements[attributes - FAttributes.data()].Start)(Context, *attributes);
}

// The same lookup as in ElementStart. It relies on InitializeStates having declared an end event
// only for rows whose End is set, as the pointer is not tested here.
void TSysUtilsProcessItemXMLLoader::ElementEnd(TElementContext& Context)
{
    const auto* attributes = static_cast<const TAttributes*>(Context.Data());
    (this->*Elements[attributes - FAttributes.data()].End)(Context, *attributes);
}

// Compiles an attribute into a provider that the item can evaluate when it runs. The last
// parameter is called IsRequired here because a parameter named Required would hide the enumerator
// that the body needs. An optional attribute that is absent is expected to give a null provider;
// CreateProcessStart depends on that.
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
    // FailIfExists may be absent. The provider goes to the item as it comes, so the default is the
    // item's decision and not the loader's.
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
    // An output attribute names a variable, so it is resolved to the variable's result cell and
    // not compiled as a value. The item writes the comparison result there.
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
    // Here Attributes names the variable to fill, whereas in SetFileAttributes the attribute of
    // the same name is a value to evaluate. The two handlers must not share this line.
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
    // Each time is optional on its own, so a script can set one and leave the others out. The
    // three providers have the same type, so swapped constructor arguments would go unnoticed by
    // the compiler; the order is creation, last write, last access.
    auto creation = Value(Context, A[2], Utils::bxUInt64, false);
    auto lastWrite = Value(Context, A[3], Utils::bxUInt64, false);
    auto lastAccess = Value(Context, A[4], Utils::bxUInt64, false);
    AddProcessItem(Context, A[0], new TSetFileTimeProcessItem(name, creation, lastWrite, lastAccess),
                   GetStackInfo(Context));
}

void L::GetFileTimeStart(TElementContext& Context, const TAttributes& A)
{
    auto name = Value(Context, A[1], Utils::bxUnicodeString, true);
    // The counterpart of SetFileTimeStart with the same indexes, but the attributes are names of
    // variables that receive the times. All three may be absent.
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

// ---- processes ----------------------------------------------------------------------------

namespace {

// Turns a registration passed as an untyped pointer into the record type that the register calls
// take. The cast checks nothing, so the argument must really point to such a record.
PRegistrationBaseRecord TypeOf(void* Registration) { return static_cast<PRegistrationBaseRecord>(Registration); }

}  // namespace

// Gathers seven optional providers in one record, since a constructor with that many arguments of
// like types would be easy to call in the wrong order.
void L::CreateProcessStart(TElementContext& Context, const TAttributes& A)
{
    TCreateProcessProcessItem::TProviders p;
    p.StdInputHandle = Value(Context, A[1], Utils::bxUInt64, false);
    p.StdOutputHandle = Value(Context, A[2], Utils::bxUInt64, false);
    p.StdErrorHandle = Value(Context, A[3], Utils::bxUInt64, false);
    p.ApplicationName = Value(Context, A[4], Utils::bxUnicodeString, false);
    p.CommandLine = Value(Context, A[5], Utils::bxUnicodeString, false);
    p.CurrentDirectory = Value(Context, A[6], Utils::bxUnicodeString, false);
    p.CreationFlags = Value(Context, A[7], Utils::bxUInt32, false);
    const PPResultCache processInfo = GetLocalFromAttribute(Context, A[8], Optional);
    // Tests whether the attributes were given, not what they evaluate to at run time. The test
    // stands before the item is built, so a rejected element leaves nothing behind in the command
    // list.
    if (!p.ApplicationName && !p.CommandLine)
        Rtl::Raise<EXmlLoader>(u"CreateProcess: An ApplicationName or a CommandLine or both should be supplied");
    AddProcessItem(Context, A[0],
                   new TCreateProcessProcessItem(p, processInfo, IPtr<IProcessingStateControl>(FProcessingStateControl)),
                   GetStackInfo(Context));
}

void L::EnumerateProcessesStart(TElementContext& Context, const TAttributes& A)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    // Opened before the two variables are registered, so that their names belong to this element
    // and vanish with TargetAndScopeEnd. Registered earlier, they would land in the surrounding
    // scope.
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    const PPResultCache id = GetTempVariableFromAttribute(
        Context, A[1], TypeOf(control.GetSTR()->GetDWord(&IdentReg::TypeInfoCardinal)), Optional);
    const PPResultCache name = GetTempVariableFromAttribute(
        Context, A[2], TypeOf(control.GetSTR()->Get_string(&IdentReg::TypeInfoString)), Optional);
    auto* item = new TEnumerateProcessesProcessItem(control.GetProcessFlowControl(), id, name);
    // The item must be added before its inner list becomes the target. In the other order the
    // target would already be the item's own list when the item is added.
    AddProcessItem(Context, A[0], item, GetStackInfo(Context));
    control.EnterProcessItemTargetScope(&item->InnerProcessItems());
}

void L::ShellExecuteStart(TElementContext& Context, const TAttributes& A)
{
    auto file = Value(Context, A[1], Utils::bxUnicodeString, true);
    auto verb = Value(Context, A[2], Utils::bxUnicodeString, false);
    auto parameters = Value(Context, A[3], Utils::bxUnicodeString, false);
    auto directory = Value(Context, A[4], Utils::bxUnicodeString, false);
    auto show = Value(Context, A[5], Utils::bxInt32, false);
    AddProcessItem(Context, A[0], new TShellExecuteProcessItem(file, verb, parameters, directory, show,
                                                                IPtr<IProcessingStateControl>(FProcessingStateControl)),
                   GetStackInfo(Context));
}

void L::WaitForStart(TElementContext& Context, const TAttributes& A)
{
    // The result variable may be left out; Handle and Time may not, so a script has to state how
    // long it is willing to wait.
    const PPResultCache result = GetLocalFromAttribute(Context, A[1], Optional);
    auto handle = Value(Context, A[2], Utils::bxUInt64, true);
    auto time = Value(Context, A[3], Utils::bxUInt32, true);
    AddProcessItem(Context, A[0],
                   new TWaitForProcessItem(handle, time, result, IPtr<IProcessingStateControl>(FProcessingStateControl)),
                   GetStackInfo(Context));
}

// Opens a target and a backup but no private scope, as the element introduces no variables. Names
// that the commands inside declare are therefore not confined by this block.
void L::ConsoleBlockStart(TElementContext& Context, const TAttributes& A)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    EnterBackup(FProcessItem, false);
    auto* item = new TConsoleBlockProcessItem(control.GetProcessFlowControl());
    FProcessItem = item;
    AddProcessItem(Context, A[0], item, GetStackInfo(Context));
    control.EnterProcessItemTargetScope(&item->InnerProcessItems());
}

// Has its own end handler because neither shared one fits: TargetEnd would not restore
// FProcessItem, and ParentEnd would leave a private scope that ConsoleBlockStart never opened.
void L::ConsoleBlockEnd(TElementContext&, const TAttributes&)
{
    FProcessBlockControl->LeaveProcessItemTargetScope();
    LeaveBackup(FProcessItem);
}

// ---- Directory.Iterate ------------------------------------------------------------------

void L::DirectoryIterateStart(TElementContext& Context, const TAttributes& A)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    // Saves the item of an enclosing parent. When a Directory.Iterate stands inside the FileBlock
    // of another one, the inner ParentEnd puts the outer item back, and the outer
    // DirectoryProcessedBlock then reaches the right item.
    EnterBackup(FProcessItem, false);
    // Stays open until ParentEnd, so the FindObject variable registered below can be used in all
    // three child blocks.
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    auto directory = Value(Context, A[1], Utils::bxUnicodeString, true);
    auto recursive = Value(Context, A[2], Utils::bxBoolean, true);
    auto search = Value(Context, A[3], Utils::bxUnicodeString, true);
    const PPResultCache findObject = GetTempVariableFromAttribute(
        Context, A[4], TypeOf(control.GetSTR()->GetTDirectoryIterateInfo(TDirectoryIterateInfo::StaticClass())),
        Required);
    auto* item =
        new TDirectoryIterateProcessItem(control.GetProcessFlowControl(), directory, recursive, search, findObject);
    // Stored as the base type; the child handlers cast it back. No target scope is opened here,
    // because the element has three command lists and each child block selects its own.
    FProcessItem = item;
    AddProcessItem(Context, A[0], item, GetStackInfo(Context));
}

void L::DirectoryBlockStart(TElementContext& Context, const TAttributes& A)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    // The cast is unchecked. It is valid because the grammar admits this element only between the
    // inner states of Directory.Iterate, whose start handler stored an item of this class.
    auto& item = static_cast<TDirectoryIterateProcessItem&>(*FProcessItem);
    // A scope for this block alone, inside that of the parent, so the name given by Recurse is not
    // visible in FileBlock.
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    // The block decides through Recurse: a local it may write.
    UnicodeString recurse;
    // Recurse holds the name of a new variable, so it is read as plain text and not compiled as a
    // value. When it is absent, no variable is made and the item's setter is not called.
    if (Context.AttributeValue(A[1], recurse, Optional) == TAttributeReturnValue::arOk) {
        const PPResultCache local = control.GetTemporaryVariable();
        control.GetIdentifierRegister()->AddLocal(
            recurse, local, TypeOf(control.GetSTR()->GetBoolean(&IdentReg::TypeInfoBoolean)), {Utils::sOk});
        // The item gets the same cell that the name was registered with. That is how a value
        // written by the block's commands reaches the walk.
        item.SetProcessSubdirectories(local);
    }
    // The Condition sees what the block's commands see, Recurse's local too.
    item.SetDirectoryCondition(Value(Context, A[0], Utils::bxBoolean, false));
    control.EnterProcessItemTargetScope(&item.DirectoryProcessItems());
}

// Opens no private scope, since it registers no variable; this is why its row ends with TargetEnd.
// If a scope is ever opened here, the row has to change to TargetAndScopeEnd.
void L::FileBlockStart(TElementContext& Context, const TAttributes& A)
{
    auto& item = static_cast<TDirectoryIterateProcessItem&>(*FProcessItem);
    item.SetFileCondition(Value(Context, A[0], Utils::bxBoolean, false));
    FProcessBlockControl->EnterProcessItemTargetScope(&item.FileProcessItems());
}

void L::DirectoryProcessedBlockStart(TElementContext& Context, const TAttributes& A)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    auto& item = static_cast<TDirectoryIterateProcessItem&>(*FProcessItem);
    // Opened before the path variable is registered, which keeps that name out of the parent's
    // scope.
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    // Condition names the local that receives the finished directory's path.
    item.SetDirectory(GetTempVariableFromAttribute(
        Context, A[0], TypeOf(control.GetSTR()->Get_string(&IdentReg::TypeInfoString)), Optional));
    control.EnterProcessItemTargetScope(&item.DirectoryProcessedProcessItems());
}

// Undoes the parent's start in reverse: first the private scope, then the saved item. The target
// scopes are already closed by then, each by the end handler of its child block.
void L::ParentEnd(TElementContext&, const TAttributes&)
{
    FProcessBlockControl->LeavePrivateItemsScope(false);
    LeaveBackup(FProcessItem);
}

void L::TargetEnd(TElementContext&, const TAttributes&) { FProcessBlockControl->LeaveProcessItemTargetScope(); }

// The target was entered last and is left first. The reverse order matters because both kinds of
// scope are opened by the start handler around each other.
void L::TargetAndScopeEnd(TElementContext&, const TAttributes&)
{
    FProcessBlockControl->LeaveProcessItemTargetScope();
    FProcessBlockControl->LeavePrivateItemsScope(false);
}

// ---- MaskMatch and AnsiMaskMatch ----------------------------------------------------------

void L::MaskMatchStart(TElementContext& Context, const TAttributes& A) { MaskMatchItemStart(Context, A, false); }

void L::AnsiMaskMatchStart(TElementContext& Context, const TAttributes& A) { MaskMatchItemStart(Context, A, true); }

// Shared start of both mask matches; they differ just in the class of the item. The children work
// through the common base class, which is why one set of child handlers serves both.
void L::MaskMatchItemStart(TElementContext& Context, const TAttributes& A, bool Ansi)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    EnterBackup(FProcessItem, false);
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    // Compiled as Unicode text for the ANSI form too. It is also compiled before a Copy child
    // registers its variable, so Expression cannot refer to the variables that the match fills.
    auto input = Value(Context, A[1], Utils::bxUnicodeString, true);
    IProcessFlowControl* flowControl = control.GetProcessFlowControl();
    // The two branches have different pointer types, and the conditional operator needs a common
    // one. Casting the first to the base class lets the second convert by itself.
    TBaseMaskMatchProcessItem* item = Ansi ? static_cast<TBaseMaskMatchProcessItem*>(
                                                 new TAnsiMaskMatchProcessItem(flowControl, input))
                                           : new TMaskMatchProcessItem(flowControl, input);
    FProcessItem = item;
    AddProcessItem(Context, A[0], item, GetStackInfo(Context));
}

void L::MaskStart(TElementContext& Context, const TAttributes& A)
{
    UnicodeString mask;
    // This row has no Condition, so index 0 is Expression. It is read as text when the script is
    // loaded, so the mask is fixed for the item and is not evaluated anew at run time, unlike the
    // Expression of the parent.
    Context.AttributeValue(A[0], mask, Required);
    static_cast<TBaseMaskMatchProcessItem&>(*FProcessItem).SetMask(mask);
}

void L::CopyStart(TElementContext& Context, const TAttributes& A)
{
    UnicodeString mapping;
    Context.AttributeValue(A[0], mapping, Required);
    // Registered in the scope that the parent opened, as Copy opens none. The variable therefore
    // outlives the Copy element and can be used in Block and in its Condition.
    const PPResultCache local = GetTempVariableFromAttribute(
        Context, A[1], TypeOf(FProcessBlockControl->GetSTR()->Get_string(&IdentReg::TypeInfoString)), Required);
    // Bit i stands for character i of the mapping. For the mapping "-**" the loop skips index 0
    // and sets bits 1 and 2. A mapping without any * leaves no bit set and is still added.
    Rtl::TBits bits;
    for (size_t i = 0; i < mapping.size(); ++i)
        if (mapping[i] == u'*') bits.SetBits(static_cast<int32_t>(i), true);
    // Adds to the item without replacing earlier mappings' arguments here: Copy may repeat, and
    // each occurrence passes its own bits and variable.
    static_cast<TBaseMaskMatchProcessItem&>(*FProcessItem).AddMapping(bits, local);
}

void L::BlockStart(TElementContext& Context, const TAttributes& A)
{
    auto& item = static_cast<TBaseMaskMatchProcessItem&>(*FProcessItem);
    // The Condition sees the Copy locals.
    item.SetBlockCondition(Value(Context, A[0], Utils::bxBoolean, false));
    // Entered after the Condition is compiled. The commands that follow go to the item's inner
    // list until TargetEnd; the variables stay until ParentEnd closes the parent's scope.
    FProcessBlockControl->EnterProcessItemTargetScope(&item.InnerProcessItems());
}

}  // namespace Quorl::Loaders
