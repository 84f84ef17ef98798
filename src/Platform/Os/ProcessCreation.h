// Starting programs the way the platform it replaces does, without a shell:
// CreateProcess over a clone and an exec, with a command line split by the
// C runtime's rules, ShellExecute of a program or a document, and the
// snapshot of the running processes from /proc. A started child is
// registered with the child registry; its handles are process entries.
// Calls answer Win32 codes.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Os/Handles.h"
#include "Rtl/Strings.h"

namespace Platform::Os {

using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_NO_PROC_SLOTS = 89;
inline constexpr uint32_t ERROR_INVALID_NAME = 123;
inline constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
inline constexpr uint32_t ERROR_NO_ASSOCIATION = 1155;

// Taken by every change of the process environment and around every spawn,
// which hands the environment to the child.
std::mutex& EnvironmentLock() noexcept;
// The value of the environment variable Name, read under that lock; empty
// when it is not set.
std::string EnvironmentValue(const char* Name);

// The executable file Name in the absolute folders of the colon-separated
// list Folders (as PATH lists them), in order; ERROR_FILE_NOT_FOUND when none.
uint32_t SearchFolders(const std::string& Name, const std::string& Folders, std::string& Path);

// The arguments of a command line as the C runtime splits it: the first
// token ends at the first blank outside quotes (quotes removed, backslashes
// literal); the others follow the backslash and quote rules.
std::vector<UnicodeString> SplitCommandLine(UnicodeStringView CommandLine);
// The same rules for every token (a program's parameters).
std::vector<UnicodeString> SplitParameters(UnicodeStringView Parameters);
// Parameters that SplitParameters splits into Args again: an argument that
// is empty or holds a blank or a quote is quoted, with its quotes and the
// backslashes before them escaped.
UnicodeString JoinParameters(const std::vector<UnicodeString>& Args);

// The standard handles of a child: handle-table entries of files or pipe
// ends; std::nullopt or INVALID_HANDLE_VALUE gives /dev/null.
inline constexpr THandle INVALID_HANDLE_VALUE = -1;
struct TStartupHandles {
    std::optional<THandle> Input, Output, Error;
};

struct TProcessInformation {
    THandle Process = 0, Thread = 0;
    uint32_t ProcessId = 0, ThreadId = 0;
};

// Starts a program. ApplicationName, when not empty, is the program (and,
// without a command line, its only argument); otherwise the command line's
// first token, sought in the absolute entries of PATH unless it holds "/" or
// "\". CurrentDirectory: empty for ours. Handles: nullptr, the child shares
// our standard streams. Answers 0 and both entries, or 2, 3, 5, 6, 123 or 267;
// 995 once this program is ending (no program starts then); 89 at a limit
// on processes, and 4, 8 or 50 where the system refused the process or its
// handle, its reason left as the OS error detail.
uint32_t CreateProcess(UnicodeStringView ApplicationName, UnicodeStringView CommandLine,
                       UnicodeStringView CurrentDirectory, const TStartupHandles* Handles, TProcessInformation& Info);

// Opens File, with no verb or "open". A program runs with Parameters in
// Directory: a name without "/" or "\" found in the absolute folders of
// PATH, or an executable file that is a program by its name and content
// (IsProgramFile) or that is given Parameters. Anything else, a URL or a
// folder, goes to xdg-open, whatever its mode bits; a name without a path
// that is no program of PATH is a document of the current directory, and a
// program there is never run (2). Returns once the program has started,
// or once xdg-open has answered (OpenerWaitMs at most, or until
// CancelEvent, when not 0, is set: 995): its failure answers 1155 (2 for
// a file it did not find), its exit status and what that says left as the
// detail. 2 for a missing file, 1155 for another verb.
inline constexpr uint32_t OpenerWaitMs = 5000;
uint32_t ShellExecute(UnicodeStringView File, UnicodeStringView Verb, UnicodeStringView Parameters,
                      UnicodeStringView Directory, THandle CancelEvent = 0);

// The programs this program runs for itself (the opener, mount helpers,
// the editor, the power-off request) start as the script's children do,
// and are ended with them, but with a PATH of the absolute entries of ours
// alone (the system's default list where there is none), so that neither
// they nor what they run by name come from their current folder.

// Starts Argv[0] (a path when it holds "/", else sought in the absolute
// folders of PATH) with Argv, sharing our standard streams, without waiting
// for it. Answers 0 or the Win32 code, its cause left as the OS error detail.
uint32_t StartProgram(const std::vector<std::string>& Argv);

// What RunProgram hands a program besides its arguments.
struct TRunExtras {
    // Its standard input in place of /dev/null (with Output only): at most
    // PIPE_BUF bytes, given through a pipe, so they reach no file.
    std::string Input;
    // Its environment's changes: "NAME=value" sets a variable, "NAME" removes it.
    std::vector<std::string> Environment;
};

// Runs Argv[0] (found as StartProgram finds it, then in the absolute folders
// of the colon-separated list Folders) with Argv and waits for its end. With
// Output, its input is /dev/null (or Extras' input) and its standard output
// and error go into Output (at most 64 KiB kept); without, it shares our
// standard streams. Answers 0 and its exit status in ExitCode (128 + the
// signal that ended it), or the Win32 code, its cause left as the OS error
// detail, when it could not run to an end; 87 for input it cannot take.
uint32_t RunProgram(const std::vector<std::string>& Argv, const std::string& Folders, std::string* Output,
                    uint32_t& ExitCode, const TRunExtras* Extras = nullptr);

struct TProcessEntry {
    uint32_t ProcessId;
    UnicodeString ExeFile;   // the executable's name, at most 260 units
};
// The running processes in pid order; ones that end while read are skipped.
std::vector<TProcessEntry> ProcessSnapshot();

}  // namespace Platform::Os
