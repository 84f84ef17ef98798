// The one call that opens files for reading and writing, shaped like the
// platform's CreateFile: access, share mode, disposition and the permission
// bits of a new file, answering a Win32 code. Every part of the program
// that opens a file for its content (streams, string lists, INI files, the
// XML file streams, the file layer's copy) opens it here, so one set of
// rules holds: names go through ToCheckedSystemPath; a file without write
// bits is read-only, also for root; share modes are checked against the
// program's own open files (by device and inode) before anything is
// truncated; only regular files and character devices open, and nothing
// waits for the other end of a FIFO. An open for a file's whole content
// (FILE_FLAG_WHOLE_CONTENT: loaders, the copy) takes regular files only,
// so no device or FIFO can feed a load without end, and the handle keeps
// the size the file had when it opened: a load reads up to that size.
#pragma once
#include <cstdint>
#include <string>

#include "Rtl/Types.h"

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
    // The size of a file opened for its whole content as it was when it
    // opened; -1 for any other open.
    int64_t ContentSize() const noexcept { return FContentSize; }
    // 0, or the Win32 code of a failing close.
    uint32_t Close() noexcept;

private:
    friend uint32_t CreateFile(UnicodeStringView, uint32_t, uint32_t, uint32_t, uint32_t, TFileHandle&, uint32_t);
    int FFd = -1;
    int64_t FContentSize = -1;
    uint64_t FShareEntry = 0;
    std::string FSystemName;
};

// Opens Name with GENERIC_READ and/or GENERIC_WRITE access, a FILE_SHARE_*
// mask and a disposition; Rights are the permission bits of a file it
// creates (masked to 0777 and by the umask; 0 means 0666). Answers 0 with
// Result open, or the Win32 code: 2 or 3 for a missing file or folder, 5
// for a read-only file opened for writing, a folder or a special file (with
// FILE_FLAG_WHOLE_CONTENT: anything but a regular file), 32 for a share
// conflict, 80 when CREATE_NEW finds the file, 87 for an unknown access,
// share, disposition or flag.
uint32_t CreateFile(UnicodeStringView Name, uint32_t Access, uint32_t Share, uint32_t Disposition, uint32_t Rights,
                    TFileHandle& Result, uint32_t Flags = 0);

// The largest content ReadContent takes into memory.
inline constexpr int64_t MaxContentSize = int64_t(1) << 30;
// A size as people read it, for the messages of bounds: "1 GiB", "64 MiB"
// or "4 KiB" in whole units, else "N bytes".
UnicodeString SizeText(uint64_t Bytes);

// Reads the content of a file opened with FILE_FLAG_WHOLE_CONTENT from its
// start: the bytes it had when it opened (fewer when it shrank meanwhile),
// nothing it gained since. Answers 0, 8 for a file larger than
// MaxContentSize (before anything is allocated), or the Win32 code of a
// failing read.
uint32_t ReadContent(const TFileHandle& File, std::string& Bytes);

// The code for an errno of a call on Path (a system name): a missing name
// is 2 when its folder exists and 3 when not.
uint32_t FileErrorCode(int Errno, const std::string& Path);

}  // namespace Rtl
