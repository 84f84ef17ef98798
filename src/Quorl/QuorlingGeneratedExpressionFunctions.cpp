// One binding per member, each a row of the tables below.
#include "Quorl/QuorlingGeneratedExpressionFunctions.h"

#include "CodeEval/FunctionBases.h"
#include "CodeEval/RequestFailures.h"
#include "Quorl/FileSelectionManager.h"
#include "Quorl/ProcessItems/SystemObjectProcessItems.h"
#include "Quorl/ProcessItems/TaskProcessItems.h"
#include "Rtl/StringList.h"

namespace Quorl {

using CodeEval::TBooleanFunctionValueProvider;
using CodeEval::TInt32FunctionValueProvider;
using CodeEval::TObjectFunctionValueProvider;
using CodeEval::TUInt32FunctionValueProvider;
using CodeEval::TUInt64FunctionValueProvider;
using CodeEval::TUnicodeStringFunctionValueProvider;
using ProcessItems::TTask;
using ProcessItems::TVolume;
using Utils::TProviderResult;

namespace {

// The Self row of each host.
#define QUORL_SELF_ROWS(Host) \
    constexpr Utils::TParameterInfo Host##Self[] = {{u"Self", Utils::bxObject, u"" #Host, Utils::pikSelf, Utils::pmRequired}};
// Binds the getters of four host types to script members and registers them by row number. The
// task and view lists are each expanded twice, into binding classes and into rows of Members, so a
// binding and its row stay in step; the volume's four are written out in both places. A fill
// routine puts the names into TRegInfo, then RegisterGeneratedExpressionFunctions walks Members
// and joins name, host qualifier and binding. Row numbers count from 1 and tie Members, the names
// and the special-row constants together.
QUORL_SELF_ROWS(TTask)
QUORL_SELF_ROWS(TVolume)
QUORL_SELF_ROWS(TFile)
QUORL_SELF_ROWS(TDirectory)
#undef QUORL_SELF_ROWS

// A task read answers its own status: no value without an instance, with
// the reason noted for the error of its use.
template <auto Read>
constexpr auto TaskAnswer = [](auto& F, auto& Result) -> TProviderResult {
    const TTask* task = F.template SelfAs<TTask>();
    // Read is a TTask member that fills Result and returns a status, which is handed on unchanged.
    const TProviderResult status = (task->*Read)(Result);
    // The cause is noted only when the failure goes with a missing instance; a failed read on a
    // task that has one returns just its status.
    if (status != Utils::sOk && !task->TaskInstance()) CodeEval::NoteStatusReason(F, task->NoInstanceCause());
    return status;
};
// A file or directory read answers its value.
template <class Host, auto Read>
constexpr auto ViewAnswer = [](auto& F, auto& Result) -> TProviderResult {
    // These getters return the value itself and no status, so the answer is sOk whenever the call
    // returns.
    Result = (F.template SelfAs<Host>()->*Read)();
    return Utils::sOk;
};

// Row number, host, member (the binding class is T<Host>Get<Member>Function),
// function base and the host's read, in registration order.
#define QUORL_TASK_MEMBERS(X)                                                  \
    X(1, Description, TUnicodeStringFunctionValueProvider)                    \
    X(2, Hint, TUnicodeStringFunctionValueProvider)                           \
    X(3, Name, TUnicodeStringFunctionValueProvider)                           \
    X(4, Status, TInt32FunctionValueProvider)                                 \
    X(5, Kind, TInt32FunctionValueProvider)                                   \
    X(6, InstanceObject, TObjectFunctionValueProvider)                        \
    X(7, Executed, TBooleanFunctionValueProvider)
// Numbering resumes at 12 because rows 8 to 11 are the volume members bound by hand. The member
// name is pasted after Get, so row 19 reads TFile::GetFileSize through TFileGetFileSizeFunction,
// whereas the task list names the TTask member directly.
#define QUORL_VIEW_MEMBERS(X)                                                  \
    X(12, TFile, Path, TUnicodeStringFunctionValueProvider)                   \
    X(13, TFile, Filename, TUnicodeStringFunctionValueProvider)               \
    X(14, TFile, Extension, TUnicodeStringFunctionValueProvider)              \
    X(15, TFile, RelativePath, TUnicodeStringFunctionValueProvider)           \
    X(16, TFile, DirectoryPath, TUnicodeStringFunctionValueProvider)          \
    X(17, TFile, RelativeDirectoryPath, TUnicodeStringFunctionValueProvider)  \
    X(18, TFile, Attributes, TUInt32FunctionValueProvider)                    \
    X(19, TFile, FileSize, TUInt64FunctionValueProvider)                      \
    X(20, TFile, CreationTime, TUInt64FunctionValueProvider)                  \
    X(21, TFile, LastAccessTime, TUInt64FunctionValueProvider)                \
    X(22, TFile, LastWriteTime, TUInt64FunctionValueProvider)                 \
    X(23, TDirectory, Path, TUnicodeStringFunctionValueProvider)              \
    X(24, TDirectory, Directoryname, TUnicodeStringFunctionValueProvider)     \
    X(25, TDirectory, RelativePath, TUnicodeStringFunctionValueProvider)      \
    X(26, TDirectory, CreationTime, TUInt64FunctionValueProvider)             \
    X(27, TDirectory, LastAccessTime, TUInt64FunctionValueProvider)           \
    X(28, TDirectory, LastWriteTime, TUInt64FunctionValueProvider)            \
    X(29, TDirectory, Attributes, TUInt32FunctionValueProvider)

// The volume's members: each list is new and belongs to the script; a label
// that cannot be read is no value, a serial that cannot be read raises.
CODEEVAL_BINDING(TVolumeGetPathNamesFunction, TObjectFunctionValueProvider, TVolumeSelf,
                 [](auto& F, Rtl::TObject*& Result) -> TProviderResult {
                     Result = F.template SelfAs<TVolume>()->GetPathNames();
                     return Utils::sOk;
                 })
CODEEVAL_BINDING(TVolumeGetVolumeIDFunction, TUnicodeStringFunctionValueProvider, TVolumeSelf,
                 [](auto& F, Rtl::UnicodeString& Result) -> TProviderResult {
                     Result = F.template SelfAs<TVolume>()->GetVolumeID();
                     return Utils::sOk;
                 })
CODEEVAL_BINDING(TVolumeGetVolumeLabelFunction, TUnicodeStringFunctionValueProvider, TVolumeSelf,
                 [](auto& F, Rtl::UnicodeString& Result) -> TProviderResult {
                     // The getter writes into Result itself and reports success as a bool; false
                     // becomes sNoValue, so the script sees a missing value and not an empty
                     // label.
                     return F.template SelfAs<TVolume>()->GetVolumeLabel(Result) ? Utils::sOk : Utils::sNoValue;
                 })
CODEEVAL_BINDING(TVolumeGetVolumeSerialFunction, TUInt32FunctionValueProvider, TVolumeSelf,
                 [](auto& F, uint32_t& Result) -> TProviderResult {
                     Result = F.template SelfAs<TVolume>()->GetVolumeSerial();
                     return Utils::sOk;
                 })

#define QUORL_TASK_BINDING(Row, Name, Base) \
    CODEEVAL_BINDING(TTaskGet##Name##Function, Base, TTaskSelf, TaskAnswer<&TTask::Name>)
QUORL_TASK_MEMBERS(QUORL_TASK_BINDING)
#undef QUORL_TASK_BINDING
#define QUORL_VIEW_BINDING(Row, Host, Name, Base) \
    CODEEVAL_BINDING(Host##Get##Name##Function, Base, Host##Self, ViewAnswer<Host, &Host::Get##Name>)
QUORL_VIEW_MEMBERS(QUORL_VIEW_BINDING)
#undef QUORL_VIEW_BINDING

enum class THost : uint8_t { hTTask, hTVolume, hTFile, hTDirectory };
// A row holds a pointer to the function that yields the binding class, not the class itself, so
// the table can be constexpr and the class is fetched only when registration runs.
struct TMemberRow {
    // Counts from 1, and the script name is Names[Row - 1]: row 19 takes Names[18], by default
    // FileSize.
    int Row;
    // Its numeric value indexes the qualifiers array in RegisterGeneratedExpressionFunctions, so
    // the enum and that array must keep one order; hTFile is 2 and picks the TFile record.
    THost Host;
    CodeEval::TAbstractFunctionClass (*Binding)() noexcept;
    bool IsFunction = false;   // an object function, else a read-only property
};
// The order here is the order of registration: seven task rows, four volume rows, then eighteen
// file and directory rows, 29 in all like TRegInfo::Names. A new member needs a row, a default
// name at the matching position and larger name arrays.
constexpr TMemberRow Members[] = {
#define QUORL_TASK_ROW(Row, Name, Base) {Row, THost::hTTask, &TTaskGet##Name##Function::StaticFunctionClass},
    QUORL_TASK_MEMBERS(QUORL_TASK_ROW)
#undef QUORL_TASK_ROW
    {8, THost::hTVolume, &TVolumeGetPathNamesFunction::StaticFunctionClass, true},
    {9, THost::hTVolume, &TVolumeGetVolumeIDFunction::StaticFunctionClass},
    {10, THost::hTVolume, &TVolumeGetVolumeLabelFunction::StaticFunctionClass, true},
    {11, THost::hTVolume, &TVolumeGetVolumeSerialFunction::StaticFunctionClass},
#define QUORL_VIEW_ROW(Row, Host, Name, Base) {Row, THost::h##Host, &Host##Get##Name##Function::StaticFunctionClass},
    QUORL_VIEW_MEMBERS(QUORL_VIEW_ROW)
#undef QUORL_VIEW_ROW
};

// These three rows are picked out by number. If a row is inserted before them, the constants must
// move too, or another member gets the result type or the changed name.
constexpr int InstanceObjectRow = 6;
constexpr int PathNamesRow = 8;
constexpr int VolumeLabelRow = 10;

// Position i belongs to row i + 1. Path stands at positions 11 and 22, for row 12 of TFile and row
// 23 of TDirectory; the qualifier tells such equal names apart, not the text.
constexpr Rtl::UnicodeStringView DefaultNames[29] = {
    u"Description", u"Hint", u"Name", u"Status", u"Kind", u"InstanceObject", u"Executed",
    u"GetPathNames", u"VolumeID", u"GetVolumeLabel", u"VolumeSerial",
    u"Path", u"Filename", u"Extension", u"RelativePath", u"DirectoryPath", u"RelativeDirectoryPath", u"Attributes",
    u"FileSize", u"CreationTime", u"LastAccessTime", u"LastWriteTime",
    u"Path", u"Directoryname", u"RelativePath", u"CreationTime", u"LastAccessTime", u"LastWriteTime", u"Attributes"};

}  // namespace

void FillDefaultGeneratedExpressionFunctionsRegInfo(QuorlingGeneratedExpressionFunctions::TRegInfo& RegInfo)
{
    // Both arrays have 29 entries, so no earlier name in RegInfo survives the fill.
    for (size_t i = 0; i < std::size(DefaultNames); ++i) RegInfo.Names[i] = Rtl::UnicodeString(DefaultNames[i]);
}

void FillGeneratedExpressionFunctionsRegInfo(QuorlingGeneratedExpressionFunctions::TRegInfo& RegInfo)
{
    FillDefaultGeneratedExpressionFunctionsRegInfo(RegInfo);
    // Must follow the default fill, which would overwrite it. Only Names[9] changes, from
    // GetVolumeLabel to VolumeLabel; the member is still registered as an object function.
    RegInfo.Names[VolumeLabelRow - 1] = u"VolumeLabel";
}

// Uses the names in RegInfo as they are, so they must be filled before the call.
void RegisterGeneratedExpressionFunctions(IdentReg::TIdentifierRegister& Register,
                                          IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                                          const QuorlingGeneratedExpressionFunctions::TRegInfo& RegInfo)
{
    using IdentReg::PRegistrationBaseRecord;
    // A static_cast from void* checks nothing, so only pointers to class records may go through
    // this helper.
    const auto classRecord = [](void* Registration) { return static_cast<IdentReg::PClassRecord>(Registration); };
    // This and the next record are the result types of the two rows that answer an object: TObject
    // for InstanceObject and TStrings for GetPathNames.
    const auto objectType = static_cast<PRegistrationBaseRecord>(Registration.GetTObject(Rtl::TObject::StaticClass()));
    const auto stringsType = static_cast<PRegistrationBaseRecord>(Registration.GetTStrings(Rtl::TStrings::StaticClass()));
    IdentReg::PClassRecord qualifiers[] = {classRecord(Registration.GetTTask(TTask::StaticClass())),
                                           classRecord(Registration.GetTVolume(TVolume::StaticClass())),
                                           classRecord(Registration.GetTFile(TFile::StaticClass())),
                                           classRecord(Registration.GetTDirectory(TDirectory::StaticClass()))};
    for (const TMemberRow& m : Members) {
        // Rows 6 and 8 name a result class; the other 27 answer plain values and pass nullptr.
        const PRegistrationBaseRecord type =
            m.Row == InstanceObjectRow ? objectType : m.Row == PathNamesRow ? stringsType : nullptr;
        // Rows 8 and 10 take this branch; the others become properties.
        if (m.IsFunction)
            Register.AddObjectFunction(RegInfo.Names[m.Row - 1], qualifiers[static_cast<int>(m.Host)], m.Binding(), type);
        else
            Register.AddObjectProperty(RegInfo.Names[m.Row - 1], qualifiers[static_cast<int>(m.Host)], m.Binding(),
                                       nullptr, type);
    }
}

}  // namespace Quorl
