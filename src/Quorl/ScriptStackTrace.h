// The script stack trace: with the StackInfo option on, loaders record a
// source position per command and wrap the command in a TStackBuilderProcessItem,
// which keeps a frame on the running thread's script stack while the command
// runs. Every exception object made while a script runs then carries the
// script positions, one line per routine level. The frames live on the C++
// stack of the wrapper that pushed them and the text is taken when the
// exception object is made (the runtime's capture hook), so nothing outlives
// the unwinding and a caught exception leaves no frame behind. Without the
// option the lists keep the same records for their commands: an exception
// that leaves a command is marked with that command's element and position,
// at no cost until one is raised.
#pragma once
#include <atomic>
#include <cstdint>

#include "Rtl/Interfaces.h"
#include "Rtl/Types.h"
#include "Utils/VarRecUtils.h"

namespace Quorl {

// One recorded command position, shared by the wrapper's executions.
struct TScriptStackInfoRecord {
    std::atomic<int32_t> RecRefCnt;
    int32_t RecBlockNestingLevel;   // 0 for a command at its routine's top level
    // The texts are kept once for the program's life (a script's commands
    // share a few file and element names), RecNames their pair's index.
    Rtl::UnicodeStringView RecFilename;
    int32_t RecLineNumber;
    int32_t RecColumn;
    Rtl::UnicodeStringView RecElement;   // the command's element, as written
    uint32_t RecNames;
};
using PScriptStackInfoRecord = TScriptStackInfoRecord*;

// One running wrapped command.
struct TScriptStackRecord {
    PScriptStackInfoRecord RecInfo;
    const TScriptStackRecord* RecPrevious;
};

void EnableScriptStackTrace();
bool ScriptStackTraceEnabled() noexcept;
// Enabled, and the runtime's capture hook is still ours.
bool ScriptStackTraceInstalled() noexcept;
void DisableScriptStackTrace();

// A file and element name pair kept for the program's life, and its index
// (from 1). A loader takes it once per file and element, not per command.
struct TCommandNames {
    Rtl::UnicodeStringView Filename;
    Rtl::UnicodeStringView Element;
    uint32_t Index = 0;
};
TCommandNames KeepCommandNames(Rtl::UnicodeStringView Filename, Rtl::UnicodeStringView Element);

// A record with count 0 and nesting level 0.
PScriptStackInfoRecord NewScriptStackInfo(const TCommandNames& Names, int32_t LineNumber, int32_t Column);
PScriptStackInfoRecord NewScriptStackInfo(Rtl::UnicodeStringView Filename, int32_t LineNumber, int32_t Column,
                                          Rtl::UnicodeStringView Element = {});
// A further holder of Info, and its end: the last one gives the record back.
void RetainScriptStackInfo(PScriptStackInfoRecord Info) noexcept;
void ReleaseScriptStackInfo(PScriptStackInfoRecord Info) noexcept;
// A command's place as a list keeps it without a record: its line and
// column, and the index of its file and element names.
struct TCommandPlace {
    int32_t Line = 0;
    int32_t Column = 0;
    uint32_t Names = 0;   // 0: no place
};
TCommandPlace CommandPlace(const TScriptStackInfoRecord& Info) noexcept;
// Marks the exception in flight, when it carries no script position yet,
// as raised by the command at Place.
void NoteRaisingCommand(const TCommandPlace& Place) noexcept;
// Where a raised object that is no Exception left the script, in the forms
// an Exception keeps itself: the script stack when it was raised (with the
// stack trace on), else the command that raised it. Such an object has no
// room for them, so they are kept here, for the last few objects raised.
struct TRaisedObjectPlace {
    Rtl::UnicodeString StackInfo;
    Rtl::UnicodeString StackTrace;
};
// Called as Object is raised: keeps the script stack when the trace is on.
void NoteRaisedObject(const Rtl::TObject& Object);
// The place kept for Object; empty texts when none is.
TRaisedObjectPlace RaisedObjectPlace(const Rtl::TObject& Object);
// Info records handed out and not yet returned.
uint32_t ScriptStackInfoRecordsInUse();

// The running thread's top frame; nil when no wrapped command runs on it.
const TScriptStackRecord* ScriptStackTop() noexcept;
// The text of a chain: one "%s (line: %d, column: %d)" line per routine
// level, CR LF between lines, at most 100, then "......" when cut.
Rtl::UnicodeString ScriptStackText(const TScriptStackRecord* Top);

class TStackBuilderProcessItem : public Rtl::TInterfacedObject, public Utils::IProcessItem {
    RTL_CLASS(TStackBuilderProcessItem, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Utils::IProcessItem)
public:
    // Takes a reference on the info record.
    TStackBuilderProcessItem(const Rtl::IPtr<Utils::IProcessItem>& ProcessItem, PScriptStackInfoRecord ScriptStackInfo);
    ~TStackBuilderProcessItem() override;
    void Execute() override;

private:
    Rtl::IPtr<Utils::IProcessItem> FInnerProcessItem;
    PScriptStackInfoRecord FScriptStackInfo;
};

}  // namespace Quorl
