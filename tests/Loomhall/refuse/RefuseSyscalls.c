/* refuse-syscalls NAME[,NAME...] PROGRAM [ARG...]: runs PROGRAM under a
 * seccomp filter that refuses the system calls named with EPERM, as a
 * container's profile may; what PROGRAM starts inherits the filter. Known
 * names: kill, tkill, tgkill, pidfd_send_signal, waitid, wait4. Exit status
 * 125 when the filter cannot be installed, 127 when PROGRAM cannot run. */
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define ARCH AUDIT_ARCH_AARCH64
#else
#error "no audit architecture known for this machine"
#endif

#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

static const struct {
    const char* Name;
    long Number;
} Known[] = {
    {"kill", SYS_kill},     {"tkill", SYS_tkill}, {"tgkill", SYS_tgkill}, {"pidfd_send_signal", SYS_pidfd_send_signal},
    {"waitid", SYS_waitid}, {"wait4", SYS_wait4},
};

enum { MaxRefused = sizeof Known / sizeof Known[0] };

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s NAME[,NAME...] PROGRAM [ARG...]\n", argv[0]);
        return 125;
    }
    long refused[MaxRefused];
    unsigned count = 0;
    for (char* name = strtok(argv[1], ","); name; name = strtok(NULL, ",")) {
        unsigned i = 0;
        while (i < MaxRefused && strcmp(Known[i].Name, name) != 0) ++i;
        if (i == MaxRefused || count == MaxRefused) {
            fprintf(stderr, "%s: unknown or repeated system call: %s\n", argv[0], name);
            return 125;
        }
        refused[count++] = Known[i].Number;
    }
    /* Another architecture's calls are killed; each refused number answers
     * EPERM; everything else is allowed. */
    struct sock_filter program[4 + 2 * MaxRefused + 1];
    unsigned n = 0;
    program[n++] = (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch));
    program[n++] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARCH, 1, 0);
    program[n++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
    program[n++] = (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr));
    for (unsigned i = 0; i < count; ++i) {
        program[n++] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)refused[i], 0, 1);
        program[n++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA));
    }
    program[n++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    const struct sock_fprog filter = {(unsigned short)n, program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        perror("seccomp");
        return 125;
    }
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    return 127;
}
