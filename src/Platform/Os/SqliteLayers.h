// A SQLite file system of the program's put before another one: it takes
// the one below's sizes and makes every call of it, but for those its
// maker sets in their place. The database objects' guard and the working
// copies' layer are such file systems; each module that uses SQLite
// compiles this for itself, which holds no state: the file system below is
// the layer's pAppData.
#pragma once
#include <sqlite3.h>

namespace Platform::Os {

// The file system below Layer.
inline sqlite3_vfs* Below(sqlite3_vfs* Layer) noexcept { return static_cast<sqlite3_vfs*>(Layer->pAppData); }

// Makes Layer, named Name, a file system of version 3 that forwards every
// call to Base (of version 3 or later).
inline void StackSqliteFileSystem(sqlite3_vfs& Layer, sqlite3_vfs* Base, const char* Name) noexcept
{
    Layer = *Base;
    Layer.iVersion = 3;
    Layer.pNext = nullptr;
    Layer.zName = Name;
    Layer.pAppData = Base;
    Layer.xOpen = [](sqlite3_vfs* V, const char* N, sqlite3_file* F, int Flags, int* Out) {
        return Below(V)->xOpen(Below(V), N, F, Flags, Out);
    };
    Layer.xDelete = [](sqlite3_vfs* V, const char* N, int Sync) { return Below(V)->xDelete(Below(V), N, Sync); };
    Layer.xAccess = [](sqlite3_vfs* V, const char* N, int Flags, int* Out) {
        return Below(V)->xAccess(Below(V), N, Flags, Out);
    };
    Layer.xFullPathname = [](sqlite3_vfs* V, const char* N, int Size, char* Out) {
        return Below(V)->xFullPathname(Below(V), N, Size, Out);
    };
    Layer.xDlOpen = [](sqlite3_vfs* V, const char* N) { return Below(V)->xDlOpen(Below(V), N); };
    Layer.xDlError = [](sqlite3_vfs* V, int Size, char* Out) { Below(V)->xDlError(Below(V), Size, Out); };
    Layer.xDlSym = [](sqlite3_vfs* V, void* Library, const char* Symbol) -> void (*)(void) {
        return Below(V)->xDlSym(Below(V), Library, Symbol);
    };
    Layer.xDlClose = [](sqlite3_vfs* V, void* Library) { Below(V)->xDlClose(Below(V), Library); };
    Layer.xRandomness = [](sqlite3_vfs* V, int Size, char* Out) { return Below(V)->xRandomness(Below(V), Size, Out); };
    Layer.xSleep = [](sqlite3_vfs* V, int Microseconds) { return Below(V)->xSleep(Below(V), Microseconds); };
    Layer.xCurrentTime = [](sqlite3_vfs* V, double* Out) { return Below(V)->xCurrentTime(Below(V), Out); };
    Layer.xGetLastError = [](sqlite3_vfs* V, int Size, char* Out) { return Below(V)->xGetLastError(Below(V), Size, Out); };
    Layer.xCurrentTimeInt64 = [](sqlite3_vfs* V, sqlite3_int64* Out) {
        return Below(V)->xCurrentTimeInt64(Below(V), Out);
    };
    Layer.xSetSystemCall = [](sqlite3_vfs* V, const char* N, sqlite3_syscall_ptr Call) {
        return Below(V)->xSetSystemCall(Below(V), N, Call);
    };
    Layer.xGetSystemCall = [](sqlite3_vfs* V, const char* N) { return Below(V)->xGetSystemCall(Below(V), N); };
    Layer.xNextSystemCall = [](sqlite3_vfs* V, const char* N) { return Below(V)->xNextSystemCall(Below(V), N); };
}

}  // namespace Platform::Os
