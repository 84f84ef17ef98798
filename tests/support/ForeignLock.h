// A write lock on a file held by another process, as a daemon holds its
// pid file with lockf for its life or a database in exclusive mode holds
// its file: a child that locks the file and keeps the lock until the
// object goes. The lock is lockf's of the whole file, or a lock of an open
// file (fcntl's F_OFD_SETLK, as Python and newer daemons take it) of the
// whole file or of one byte far past the content.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace TestSupport {

enum class TForeignLockKind { flLockf, flOfdWhole, flOfdFarByte };

class TForeignLock {
public:
    explicit TForeignLock(const std::string& Path, TForeignLockKind Kind = TForeignLockKind::flLockf)
    {
        int ready[2], hold[2];
        if (::pipe(ready) != 0) return;
        if (::pipe(hold) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        FChild = ::fork();
        if (FChild == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            const int fd = ::open(Path.c_str(), O_RDWR | O_CLOEXEC);
            struct flock range {};
            range.l_type = F_WRLCK;
            range.l_whence = SEEK_SET;
            range.l_start = Kind == TForeignLockKind::flOfdFarByte ? off_t(1) << 62 : 0;
            range.l_len = Kind == TForeignLockKind::flOfdFarByte ? 1 : 0;
            const bool locked = fd >= 0 && (Kind == TForeignLockKind::flLockf ? ::lockf(fd, F_LOCK, 0) == 0
                                                                              : ::fcntl(fd, F_OFD_SETLK, &range) == 0);
            if (!locked) ::_exit(1);
            if (::write(ready[1], "L", 1) != 1) ::_exit(1);
            char word;
            while (::read(hold[0], &word, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        FHold = hold[1];
        char word;
        FLocked = FChild > 0 && ::read(ready[0], &word, 1) == 1;
        ::close(ready[0]);
    }
    TForeignLock(const TForeignLock&) = delete;
    TForeignLock& operator=(const TForeignLock&) = delete;
    ~TForeignLock()
    {
        if (FHold >= 0) ::close(FHold);
        int status;
        if (FChild > 0)
            while (::waitpid(FChild, &status, 0) < 0) {
            }
    }
    // Whether the child holds the lock.
    bool Locked() const { return FLocked; }

private:
    pid_t FChild = -1;
    int FHold = -1;
    bool FLocked = false;
};

}  // namespace TestSupport
