// The file layer: files and directories through calls shaped like the
// platform's (attributes, find first/next, copy, move, delete, directories,
// times). Unlike the rest of this folder it answers a Win32 error code per
// call (0 for success), not errno, so that the commands above it keep their
// retries on 3 and 5. Names go through Rtl::ToSystemName and the walk of
// Rtl/NameWalk.h first (another user's link in a sticky folder answers 5);
// a name the mapping refuses answers its code without a system call. The
// read-only attribute is a file without write bits and is enforced here,
// also for root; hidden, system and archive are kept in a user extended
// attribute.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Rtl/Types.h"

namespace Platform::Os {

using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

inline constexpr uint32_t MOVEFILE_REPLACE_EXISTING = 1;
inline constexpr uint32_t MOVEFILE_COPY_ALLOWED = 2;
inline constexpr uint32_t MOVEFILE_WRITE_THROUGH = 8;

inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_NOT_SAME_DEVICE = 17;
inline constexpr uint32_t ERROR_NO_MORE_FILES = 18;
inline constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr uint32_t ERROR_BAD_NETPATH = 53;
inline constexpr uint32_t ERROR_FILE_EXISTS = 80;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_DIR_NOT_EMPTY = 145;
inline constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr uint32_t ERROR_DIRECTORY = 267;

// The extended attribute that holds hidden, system and archive.
inline constexpr char AttributesXattrName[] = "user.tessaloom.attributes";

// Kept false leaves hidden, system and archive out (for a question of
// existence or kind).
uint32_t GetFileAttributes(UnicodeStringView Name, uint32_t& Attributes, bool Kept = true);
// Read-only set clears every write bit, cleared gives the owner write
// access back; hidden, system and archive are written only when they change.
// A link is changed itself, never the file it names (Linux lets a link
// carry neither: a request that would change one answers an error).
uint32_t SetFileAttributes(UnicodeStringView Name, uint32_t Attributes);
// Copies the data (to the source's end, whatever size it claims), the
// attribute bits, the mode and the last-write time. The target is saved
// whole (Rtl::TFileSave::BeginCopy): a copy that fails leaves an existing
// target as it was and makes no new one; a source whose mode is narrower
// than the target's is never written into it in place; set-user-ID,
// set-group-ID and sticky stay only where the copy's owner and group are
// the source's.
uint32_t CopyFile(UnicodeStringView Source, UnicodeStringView Target, bool FailIfExists);
// MOVEFILE_* flags; any other bit answers 87. A move onto another file
// system (MOVEFILE_COPY_ALLOWED) copies as CopyFile does, keeping the
// source's owner and group where the process may set them.
uint32_t MoveFileEx(UnicodeStringView Source, UnicodeStringView Target, uint32_t Flags);
uint32_t DeleteFile(UnicodeStringView Name);
uint32_t CreateDirectory(UnicodeStringView Name);
uint32_t RemoveDirectory(UnicodeStringView Name);

// An entry opened for its attributes and times: the handle the time calls
// take. Closes itself.
class TFileAttributeHandle {
public:
    TFileAttributeHandle() = default;
    TFileAttributeHandle(const TFileAttributeHandle&) = delete;
    TFileAttributeHandle& operator=(const TFileAttributeHandle&) = delete;
    ~TFileAttributeHandle();

    // ForChange opens a link itself, so that SetFileTime changes the link
    // (where the file system allows) and never the file it names; else a
    // link is followed, as listings show it.
    uint32_t Open(UnicodeStringView Name, bool ForChange = false);
    bool IsOpen() const noexcept { return FFd >= 0; }
    void Close() noexcept;
    // Times are FILETIME values; a null pointer is not asked for or left as
    // it is. The creation time is the birth time, or the last-write time
    // where the file system keeps none; setting it is ignored.
    uint32_t GetFileTime(uint64_t* CreationTime, uint64_t* LastAccessTime, uint64_t* LastWriteTime) const;
    uint32_t SetFileTime(const uint64_t* CreationTime, const uint64_t* LastAccessTime,
                         const uint64_t* LastWriteTime) const;

private:
    int FFd = -1;   // O_PATH
};

struct TFindData {
    uint32_t FileAttributes = 0;
    uint64_t CreationTime = 0, LastAccessTime = 0, LastWriteTime = 0;
    uint64_t FileSize = 0;
    // The entry's identity (its target's for a link), so that walks can
    // tell a directory they are already in.
    uint64_t Device = 0, Inode = 0;
    UnicodeString FileName;
};

// Whether a name (UTF-8) matches a file pattern (UTF-8): "*" any run,
// "?" one character, letters compared ASCII case-insensitively; a trailing
// ".*" also matches a name without that dot, so "*.*" matches every name.
bool FileSpecMatches(std::string_view Spec, std::string_view Name) noexcept;

// A listing of one directory: "." and ".." first, then the entries sorted by
// name (ASCII case-insensitive, then case-sensitive). An entry that went
// between listing and reading is skipped; one that cannot be read answers
// its error (the listing goes on with the next call); a dangling link, and
// one the walk would not follow, is listed with its own data.
class TFindHandle {
public:
    TFindHandle() = default;
    TFindHandle(const TFindHandle&) = delete;
    TFindHandle& operator=(const TFindHandle&) = delete;
    ~TFindHandle();

    uint32_t FindFirstFile(UnicodeStringView Directory, TFindData& Data);
    // Only the entries whose names match FileSpec (FileSpecMatches); a
    // FileSpec with leading folders lists the folder they name below
    // Directory. ERROR_FILE_NOT_FOUND when no name matches.
    uint32_t FindFirstFile(UnicodeStringView Directory, UnicodeStringView FileSpec, TFindData& Data);
    // ERROR_NO_MORE_FILES after the last entry.
    uint32_t FindNextFile(TFindData& Data);
    void Close() noexcept;
    // The identity of the directory listed since FindFirstFile.
    uint64_t Device() const noexcept { return FDevice; }
    uint64_t Inode() const noexcept { return FInode; }

private:
    int FDirFd = -1;
    uint64_t FDevice = 0, FInode = 0;
    std::string FPrefix, FPath;   // the directory with "/", and the entry's full name
    std::vector<std::string> FNames;
    size_t FNext = 0;
};

}  // namespace Platform::Os
