// The one call that opens files for reading and writing, shaped like the
// platform's CreateFile: access, share mode, disposition and the permission
// bits of a new file, answering a Win32 code. Every part of the program
// that opens a file for its content (streams, string lists, INI files, the
// XML file streams, the file layer's copy) opens it here, so one set of
// rules holds: names go through ToSystemName and the walk of NameWalk.h,
// which refuses another user's link in a sticky folder and ends in the
// very file that is then examined and used; a file without write bits is
// read-only, also for root; share modes are checked against the
// program's own open files (by device and inode) before anything is
// truncated; only regular files and character devices open, and nothing
// waits for the other end of a FIFO, nor in the kernel for another
// program's lease (the open is tried again for up to 30 s). An open for a file's whole content
// (FILE_FLAG_WHOLE_CONTENT: loaders, the copy) takes regular files only,
// so no device or FIFO can feed a load without end; a load reads to the end
// of the file, whatever size the file claimed (the kernel's pseudo-files
// claim none), up to MaxContentSize. Opened for reading only, it holds the
// readers' shared lock of the file (of its own byte, OwnLockByte) while it
// is open, which waits for a write in place (TFileSave) to end, so that no
// load sees a file half written; another program's lock, of whatever kind
// and range, holds up no load.
//
// Whole-file saves go through TFileSave: the new content is written to a
// temporary file beside the target, flushed where it replaces a file, and
// put in place of it (an exchange of names, checked: never in place of a
// file other than the one examined), so a save that fails or is cut short
// leaves the old file as it was. The temporary file is unnamed (O_TMPFILE) until its content is complete, or private
// (0600) and registered so that the program's end removes it. A file that
// cannot be replaced is written in place without ever being shorter than a
// whole content: its new length reserved first, the content written over
// the old, the file cut to its length last.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Rtl/Types.h"

struct stat;

namespace Rtl {

inline constexpr uint32_t GENERIC_READ = 0x80000000u;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000u;

inline constexpr uint32_t FILE_SHARE_READ = 1;
inline constexpr uint32_t FILE_SHARE_WRITE = 2;

inline constexpr uint32_t CREATE_NEW = 1;
inline constexpr uint32_t CREATE_ALWAYS = 2;
inline constexpr uint32_t OPEN_EXISTING = 3;
inline constexpr uint32_t OPEN_ALWAYS = 4;
inline constexpr uint32_t TRUNCATE_EXISTING = 5;

inline constexpr uint32_t ERROR_SHARING_VIOLATION = 32;

// CreateFile's flag for an open of the file's whole content.
inline constexpr uint32_t FILE_FLAG_WHOLE_CONTENT = 1;

// What a file that is not a regular one is, for the cause of a refusal:
// "a FIFO", "a socket", "a device", "a folder", "a symbolic link".
const char* FileKindText(unsigned Mode) noexcept;

// An open file: its descriptor and its entry in the share table. Closes
// and leaves the table when it goes.
class TFileHandle {
public:
    TFileHandle() noexcept = default;
    TFileHandle(TFileHandle&& Other) noexcept;
    TFileHandle& operator=(TFileHandle&& Other) noexcept;
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    ~TFileHandle() { Close(); }

    int Fd() const noexcept { return FFd; }
    bool IsOpen() const noexcept { return FFd >= 0; }
    // The system name the file was opened by.
    const std::string& SystemName() const noexcept { return FSystemName; }
    // The size the system gave for a file opened for its whole content when
    // it opened; -1 for any other open. A hint only: pseudo-files claim 0.
    int64_t ContentSize() const noexcept { return FContentSize; }
    // Whether ContentSize is the true size: false for a size of 0 or a file
    // without blocks (pseudo-files, sparse files), whose content must be read.
    bool ContentSizeKnown() const noexcept { return FContentSizeKnown; }
    // 0, or the Win32 code of a failing close.
    uint32_t Close() noexcept;

private:
    friend uint32_t CreateFile(UnicodeStringView, uint32_t, uint32_t, uint32_t, uint32_t, TFileHandle&, uint32_t);
    friend uint32_t ReadContent(const TFileHandle&, std::string&);
    int FFd = -1;
    int64_t FContentSize = -1;
    bool FContentSizeKnown = false;
    bool FUnlocked = false;   // opened for its content beside another program's lock
    uint64_t FShareEntry = 0;
    std::string FSystemName;
};

// Opens Name with GENERIC_READ and/or GENERIC_WRITE access, a FILE_SHARE_*
// mask and a disposition; Rights are the permission bits of a file it
// creates (masked to 0777 and by the umask; 0 means 0666). Answers 0 with
// Result open, or the Win32 code: 2 or 3 for a missing file or folder, 5
// for a read-only file opened for writing, a link the walk refuses, a
// folder or a special file (with FILE_FLAG_WHOLE_CONTENT: anything but a
// regular file; with a cause saying what it is), 32 for a share conflict
// and for another program's lease on the file that it did not give up
// within 30 s (an open it holds up is tried again until then; with a cause
// naming the file and the lease), 33 when a whole-content read waited 30 s
// for a writer (with a cause naming the file), 80 when CREATE_NEW finds
// the file, 87 for an unknown access, share, disposition or flag.
uint32_t CreateFile(UnicodeStringView Name, uint32_t Access, uint32_t Share, uint32_t Disposition, uint32_t Rights,
                    TFileHandle& Result, uint32_t Flags = 0);

// The largest content ReadContent takes into memory.
inline constexpr int64_t MaxContentSize = int64_t(1) << 30;
// A size as people read it, for the messages of bounds: "1 GiB", "64 MiB"
// or "4 KiB" in whole units, else "N bytes".
UnicodeString SizeText(uint64_t Bytes);

// Reads the content of a file opened with FILE_FLAG_WHOLE_CONTENT from its
// start to its end. Answers 0, 8 for a file larger than MaxContentSize
// (before anything is allocated when its size says so), or the Win32 code
// of a failing read.
uint32_t ReadContent(const TFileHandle& File, std::string& Bytes);
// ReadContent of a regular file open for reading at Fd.
uint32_t ReadContent(int Fd, std::string& Bytes);

// TFileSave::Begin's flags.
inline constexpr uint32_t SAVE_NO_FOLLOW = 1;      // a link at the name is replaced itself, never followed (links on the way are walked)
inline constexpr uint32_t SAVE_NEW_FILE = 2;       // the name must not exist, also when the save ends (80)
inline constexpr uint32_t SAVE_FILES_ONLY = 4;     // a device at the name answers 5 instead of taking the content
inline constexpr uint32_t SAVE_REPLACE_ONLY = 8;   // never written in place: a file that cannot be replaced answers 5

// Where a copy's content comes from (TFileSave::BeginCopy): the source's
// permission bits (set-user-ID, set-group-ID and sticky included), owner
// and group.
struct TCopyOrigin {
    uint32_t Mode = 0;
    uint32_t Owner = 0, Group = 0;
    // A move: the file takes Owner and Group where the process may set
    // them, in place of the target's or the process's own.
    bool KeepOwner = false;
};

// A whole-file save: Begin makes a temporary file in the target's folder,
// Write fills it, Commit flushes it where a file is there to replace
// (a new name needs no flush: a crash leaves it or nothing) and renames it
// over the target; no folder is flushed. The
// temporary file is unnamed until Commit where the file system allows it,
// else named, 0600 and registered for RemoveSavesInProgress. It takes its
// final mode, owner and extended attributes only once its content is
// complete (Seal): an existing target's (its owner where the process may
// set it), or for a new one Rights (0: 0666) less the umask. A link is
// followed to the file it names, which is replaced while the link stays
// (unless SAVE_NO_FOLLOW); in a sticky folder that others may write, a link
// is followed only when the effective user or the folder's owner owns it,
// as the kernel's protected_symlinks rule has it (else 5). Only a file the
// effective user may write is replaced (else 5, as an open of it answers).
// Anything but Commit, or a failing Commit, removes the temporary file and
// leaves the target as it was. Where the file cannot be replaced it is
// written in place, as a stream would, unless SAVE_REPLACE_ONLY: a
// character device, a file with more than one hard link (every name sees
// the new content) and a writable file in a folder where the program may
// not replace it (no write right, or another's file in a sticky folder), a
// file mounted on its own (a bind mount: no rename can replace it) and a
// file named through /proc (/dev/fd/N). Every step works relative to the
// folder opened once, and a file written in place is opened without
// following a link and checked to be the file examined; the examined
// file's attributes are read from its descriptor. A regular file written
// in place never holds less than a whole content: its content gathers in a
// file in memory (Fd), and Seal takes the file's write lock (which the
// whole-content loads of CreateFile wait for; under a writers' lock, that
// lock's), reserves the new length in the file (fallocate: a full disk
// fails with the old content whole), writes the new content over the old,
// followed where it is shorter by repetitions of the fill (SetFill: a
// text's line break) up to the old length, in one write, flushes it and
// only then cuts the file to its length; the program's end waits for such
// a write under way (for two seconds at most) and lets none begin.
class TWriterLock;
class TFileSave {
public:
    TFileSave() = default;
    TFileSave(const TFileSave&) = delete;
    TFileSave& operator=(const TFileSave&) = delete;
    ~TFileSave() { Abort(); }

    // 0, or the code CreateFile would answer for the target (2, 3, 5, 32,
    // 87, 206 for a name too long); 80 with SAVE_NEW_FILE for an existing
    // name; 995 once the program is ending. Begins anew when a save was
    // under way (that one is abandoned).
    uint32_t Begin(UnicodeStringView Name, uint32_t Flags = 0, uint32_t Rights = 0);
    // Begin for a copy of a file: a file whose mode grants what
    // Origin.Mode does not, or that is set-user-ID or set-group-ID, is never
    // written in place (it is replaced, or 5 where it cannot be), and Seal
    // gives the file Origin.Mode, less set-user-ID, set-group-ID and sticky
    // when its owner or group is not Origin's, and without the target's
    // file capabilities.
    uint32_t BeginCopy(UnicodeStringView Name, const TCopyOrigin& Origin, uint32_t Flags = 0);
    // Begin for the very file Lock was acquired for (its name resolved
    // then, relative to the folder opened then), which Lock makes a write
    // lock where the file is written in place. 1006, from here or from
    // Commit, when the name no longer leads to that file (a program that
    // takes no lock changed it: read it again under a new lock).
    uint32_t BeginLocked(TWriterLock& Lock, uint32_t Flags = 0);
    // Bytes repeated after a shorter content written in place, up to the
    // old length, until the file is cut to its length: what a reader of
    // the file skips (a text's line break). None: the old bytes stay there.
    void SetFill(std::string_view Unit) { FFill = Unit; }
    // After Begin, for a save of content made from the file's own: what
    // the caller read of the file examined, open for reading at Fd, whose
    // stamp was Read and content Bytes then (Fd and Bytes kept until Commit
    // ends); StampTells: the stamp's times were older than the read by more
    // than a clock tick (2 seconds), so any change since gives other ones.
    // A change another program makes to that file in place (an append) is
    // then kept: the file is checked to hold what was read (its size, its
    // modification time and, unless StampTells, its bytes) once the
    // exchange took it out (where it changed, it is put back at the name
    // and the copy removed; its size and time are looked at right before
    // the exchange too), and a write in place checks it before it writes
    // and, where the file gets shorter, that it holds just what was written
    // before it is cut. A change seen makes Commit answer 1006: the file is
    // to be read anew. Nothing another program appended at the name is
    // removed: what it appended to the copy while the copy stood there goes
    // to the end of the file given the copy's place back before the copy
    // goes (a copy changed otherwise is kept aside: KeptAside), and what it
    // appended to the file examined after the last look, before that file
    // went, follows the new content. Where the file system has no exchange,
    // the file examined is written in place instead, as one of several
    // names is. Called before Write, whose one call then gives the content
    // (its bytes kept by the caller until Commit ends as well).
    void KeepChangesSince(int Fd, const struct stat& Read, std::string_view Bytes, bool StampTells) noexcept;
    // The descriptor the content goes to (the caller may also set its times
    // there, and after Seal its attributes); -1 when no save is under way.
    int Fd() const noexcept { return FFd; }
    // 0, or the code of a failing write (112 for a full disk).
    uint32_t Write(std::string_view Bytes) noexcept;
    // The content is complete: the file takes its owner, extended
    // attributes and mode (a copy's: its origin's mode, in place of the
    // target's or the new file's, the target's access list then not
    // copied). The caller may then set extended attributes of its own on
    // Fd. Commit seals a save not sealed. A file written in place keeps its
    // owner and attributes; a copy's takes its origin's mode.
    uint32_t Seal() noexcept;
    // 0 with the new content in place, or the code of the failure, the
    // target untouched. Ends the save either way. The new file goes in by
    // an exchange with the file examined, which is then checked: another
    // file found at the name (installed there meanwhile) gets back the place
    // this save's copy has then (its name, or the one another program's
    // exchange moved the copy to), the copy is removed, and the save is
    // made again for the file at the name (its checks, mode and owner; the
    // content, and the times and user attributes the caller set on Fd,
    // carried over), 8 tries in all, then 1006; a save under a writers'
    // lock answers 1006 at once. A save that answers 1006 has removed its
    // copy. Only the file examined and this save's copy are ever removed:
    // another's file whose place cannot be told is kept under a visible
    // name (KeptAside), and the save answers 1006 with a cause naming it. A
    // file system without the exchange has the name checked again right
    // before the rename (a save that keeps changes goes in place there). A
    // target that was not there is never replaced by this: one that
    // appeared meanwhile is examined the same way.
    uint32_t Commit() noexcept;
    // The system name under which the last Commit kept another program's
    // file aside; empty for none.
    const std::string& KeptAside() const noexcept { return FKeptAside; }
    // Abandons the save under way, if any.
    void Abort() noexcept;
    // The system name of the file the save replaces (a link's target).
    const std::string& TargetName() const noexcept { return FTarget; }
    // Whether the target existed when the save began.
    bool TargetExisted() const noexcept { return FExisted; }

private:
    uint32_t BeginSave(UnicodeStringView Name, uint32_t Flags, uint32_t Rights, const TCopyOrigin* Origin, TWriterLock* Lock);
    uint32_t BeginMapped(const std::string& Mapped, uint32_t Flags, uint32_t Rights, const TCopyOrigin* Origin, TWriterLock* Lock);
    uint32_t TryBegin(const std::string& Mapped, uint32_t Flags, uint32_t Rights, TWriterLock* Lock);
    uint32_t CopyMode(int Fd) const noexcept;
    uint32_t OpenInPlace(int Folder, const std::string& Name, uint64_t Device, uint64_t Inode, bool Follow, TWriterLock* Lock);
    uint32_t PutInPlace() noexcept;
    uint32_t MakeTemporary(bool ProcNames);
    uint32_t NameTemporary(const std::string& Linked) noexcept;
    uint32_t Finish() noexcept;
    uint32_t Publish() noexcept;
    uint32_t Exchange() noexcept;
    bool IsExamined(const char* Name) const noexcept;
    uint32_t Settle() noexcept;
    int WhereIs(const struct stat& Ours, char (&Where)[256]) const noexcept;
    uint32_t KeepAside(bool Ours) noexcept;
    uint32_t SaveAgain() noexcept;
    bool StillAsRead(bool Bytes) const noexcept;
    uint32_t DropCopy(const struct stat& Back, const char* BackAt) noexcept;
    void CarryLateAppends() noexcept;
    uint32_t InPlaceOfExchange() noexcept;
    int FReadFd = -1;        // the file as the caller read it (KeepChangesSince); not owned
    int64_t FReadSize = 0;
    int64_t FReadModified[2] = {};   // seconds and nanoseconds
    std::string_view FReadBytes;
    bool FStampTells = false;
    std::string_view FWritten;   // a save that keeps changes: its content as its one Write gave it; not owned
    int64_t FWrittenSize = 0;    // bytes given to Write
    TWriterLock* FWriterLock = nullptr;
    int FFd = -1;
    int FTargetFd = -1;      // a regular file written in place, while FFd gathers its content
    int FFolder = -1;        // the target's folder
    int FSlot = -1;          // the named temporary file's entry among the saves in progress
    int FKept = -1;          // the content while its name goes in, for a save made again
    int FExaminedFd = -1;    // the entry examined at the name (O_PATH), while a replacement is under way
    uint32_t FFlags = 0;
    uint32_t FRights = 0;
    uint32_t FMode = 0;      // the final permission bits
    uint32_t FOwner = 0, FGroup = 0;
    uint64_t FDevice = 0, FInode = 0;   // the entry examined at the name (FReplaces)
    int64_t FOldSize = 0;    // of a file written in place
    bool FExisted = false;
    bool FInPlace = false;
    bool FUnnamed = false;
    bool FSealed = false;
    bool FCopy = false;
    bool FLocked = false;    // for the file of a writers' lock
    bool FReplaces = false;  // an entry is at the name, which the new file replaces
    TCopyOrigin FOrigin;
    uint64_t FShareEntry = 0;
    std::string FMapped;     // the name as the save was asked for it
    std::string FTarget;
    std::string FName;       // the target's name in FFolder
    std::string FTemp;       // the temporary file's name in FFolder while it has one
    std::string FFill;
    std::string FKeptAside;
    std::vector<std::pair<std::string, std::string>> FAttributes;   // the target's extended attributes
};

// Removes the temporary files of the saves in progress and makes saves begun from now on fail (995). For the program's
// end paths, also those that run no destructors; safe in a signal handler.
// Normal exit calls it. Every named temporary file is registered for it
// before its name is made (the table grows as needed), or is not made.
void RemoveSavesInProgress() noexcept;
// Whether saves may use unnamed temporary files (true); false makes them
// take the named fallback, as on a file system without O_TMPFILE (tests).
void UseUnnamedTemporaries(bool Use) noexcept;

// Tests: the steps of a save at which the hook set here is called, in the
// saving thread: of a write in place, the new length reserved (nothing
// written yet) and the new content written (the file not yet cut); of a
// replacement, the new content complete under its temporary name, about
// to go in, the name checked to hold the file examined, as the caller
// read it (the exchange next), and the names exchanged (what came out not
// yet checked); and where what came out was changed or another's, right
// before and after the exchange that gives it its place back (this save's
// copy then out, not yet looked at).
enum class TSaveStep : uint8_t { svReserved, svWritten, svStaged, svChecked, svExchanged, svReturning, svReturned };
void SetSaveHook(void (*Hook)(TSaveStep Step)) noexcept;
// Tests: how long CreateFile waits for another program to give up a lease
// (Ms; 0: the 30 s it waits unless set).
void SetLeaseWait(int64_t Ms) noexcept;
// Tests: whether a replacement goes in by an exchange (true), or as on a
// file system that refuses one (EINVAL).
void UseRenameExchange(bool Use) noexcept;
// Tests: the errno with which the saves' changes of a file's mode fail
// (0: the system's own answer), as on a file system without modes.
void FailModeChanges(int Errno) noexcept;

// One TFileSave of Bytes: 0, or the code of Begin, Write or Commit.
uint32_t SaveWholeFile(UnicodeStringView Name, std::string_view Bytes, uint32_t Flags = 0);

// The code for an errno of a call on Path (a system name): a missing name
// is 2 when its folder exists and 3 when not.
uint32_t FileErrorCode(int Errno, const std::string& Path);


}  // namespace Rtl
