// The COM stream interfaces: ISequentialStream and IStream with their
// statistics record and seek origins, which file and memory streams that
// hand their bytes to parsers and writers implement; and the persistence
// interfaces IPersist and IPersistFile of objects saved to a file.
#pragma once
#include <cstdint>

#include "Rtl/Interfaces.h"

namespace Rtl {

inline constexpr uint32_t STREAM_SEEK_SET = 0;
inline constexpr uint32_t STREAM_SEEK_CUR = 1;
inline constexpr uint32_t STREAM_SEEK_END = 2;

struct STATSTG {
    Char* pwcsName = nullptr;
    uint32_t type = 0;
    uint64_t cbSize = 0;
    uint64_t mtime = 0;   // FILETIME ticks
    uint64_t ctime = 0;
    uint64_t atime = 0;
    uint32_t grfMode = 0;
    uint32_t grfLocksSupported = 0;
    TGUID clsid{};
    uint32_t grfStateBits = 0;
    uint32_t reserved = 0;
};

struct ISequentialStream : IInterface {
    static constexpr TGUID IID = MakeGUID("{0C733A30-2A1C-11CE-ADE5-00AA0044077D}");
    virtual HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) noexcept = 0;
    virtual HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) noexcept = 0;
};

struct IStream : ISequentialStream {
    static constexpr TGUID IID = MakeGUID("{0000000C-0000-0000-C000-000000000046}");
    virtual HRESULT Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) noexcept = 0;
    virtual HRESULT SetSize(uint64_t libNewSize) noexcept = 0;
    virtual HRESULT CopyTo(IStream* stm, uint64_t cb, uint64_t* pcbRead, uint64_t* pcbWritten) noexcept = 0;
    virtual HRESULT Commit(uint32_t grfCommitFlags) noexcept = 0;
    virtual HRESULT Revert() noexcept = 0;
    virtual HRESULT LockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) noexcept = 0;
    virtual HRESULT UnlockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) noexcept = 0;
    virtual HRESULT Stat(STATSTG* statstg, uint32_t grfStatFlag) noexcept = 0;
    virtual HRESULT Clone(IStream** stm) noexcept = 0;
};

struct IPersist : IInterface {
    static constexpr TGUID IID = MakeGUID("{0000010C-0000-0000-C000-000000000046}");
    virtual HRESULT GetClassID(TGUID* classID) noexcept = 0;
};

// File names are zero-terminated UTF-16 texts; GetCurFile answers one the
// caller releases with CoTaskMemFree. fRemember is a BOOL (True is -1 here).
struct IPersistFile : IPersist {
    static constexpr TGUID IID = MakeGUID("{0000010B-0000-0000-C000-000000000046}");
    virtual HRESULT IsDirty() noexcept = 0;
    virtual HRESULT Load(const Char* pszFileName, int32_t dwMode) noexcept = 0;
    virtual HRESULT Save(const Char* pszFileName, int32_t fRemember) noexcept = 0;
    virtual HRESULT SaveCompleted(const Char* pszFileName) noexcept = 0;
    virtual HRESULT GetCurFile(Char** pszFileName) noexcept = 0;
};

}  // namespace Rtl
