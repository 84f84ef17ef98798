/* A library that leaves a mark when anything loads it: its constructor
   appends a line to the file of its own name with ".loaded" added. The
   database tests hand its path to hostile connection strings and look for
   the mark. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

__attribute__((constructor)) static void LeaveMark(void)
{
    Dl_info info;
    char path[4096];
    if (!dladdr((void*)&LeaveMark, &info) || !info.dli_fname) return;
    if (snprintf(path, sizeof path, "%s.loaded", info.dli_fname) >= (int)sizeof path) return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (write(fd, "loaded\n", 7) != 7) {
        /* The mark is the file; its line is a courtesy. */
    }
    close(fd);
}

/* The entry SQLite calls in an extension it loaded. */
int sqlite3_extension_init(void* Db, char** Error, const void* Api)
{
    (void)Db;
    (void)Error;
    (void)Api;
    return 0;
}
