// How the program talks to Linux, with no C library in between: the few
// system calls it makes, over the one instruction that the processor's own
// file gives (with the entry point). Every number and structure is the
// kernel's own, from that processor's UAPI headers, but for the signal types
// that some processors' headers give only in an older call's form, or not at
// all (below); each call returns what the kernel returned, a negative error
// number on failure.
//
// Every processor's file (arch/) has the same three sections, in this order,
// and says in each only what is that processor's own; what they share is said
// here, once.
// - The call, sys::syscall(number, a, b, c, d[, e]): the instruction; where
//   the number, the arguments (as many as the kernel takes; the program
//   passes at most four, five on SPARC) and the result go; how the kernel
//   tells an error, made the negative number the rest expects where the
//   kernel gives it otherwise; what else the kernel may overwrite.
// - The trap, sys::trap(): the instruction, its signal and why that one. It
//   raises SIGILL (SIGTRAP on MIPS, which keeps no instruction undefined for
//   good), which the kernel delivers even where it is ignored or blocked.
// - The entry point, _start: the state the kernel leaves, what the ABI asks of
//   an entry point, and what that takes on this processor. The kernel enters
//   with the stack pointer at argc (the processor's file says where not),
//   which its loader leaves 16-byte aligned. Nothing is taken from the
//   registers: the program reads neither its arguments nor its environment.
//   Whatever a walk of the stack would read first (a frame pointer, a return
//   address register, a back chain) is made zero, so that a debugger's or a
//   profiler's walk ends there, and the stack pointer is aligned all the same
//   to what the ABI asks at a call, so that nothing rests on one loader (an
//   emulator's is another). main is called, then exit with main's status.
// Where a processor's kernel or headers give one of the calls below another
// form or another type, that is told here, by processor, beside the call (as
// the signal types are).
#pragma once

#if !defined(__linux__)
#error "the entry point and system calls are those of Linux"
#endif

// The build names the processor's own file, from its row of the table of
// processors (arch/processors.json).
#if !defined(HELLO_ARCH_FILE)
#error "no entry point and system calls named: build with CMake, which gives HELLO_ARCH_FILE"
#endif
#include HELLO_ARCH_FILE

#include <asm/errno.h>
#include <linux/poll.h>

#if defined(__i386__) || defined(__arm__) || defined(__m68k__)                                     \
    || (defined(__x86_64__) && defined(__ILP32__))
// What i386's, arm's and m68k's headers call sigset_t and struct sigaction
// are the types of the calls from before real-time signals: 32 signals, and
// the mask before the flags; x32's keep those 32 signals. rt_sigaction and
// rt_sigprocmask take the kernel's own instead, as on every other processor:
// 64 signals, and the mask last, after the restorer that these kernels know
// (SA_RESTORER). Only the headers' numbers are taken here, their types moved
// out of the way.
#define sigset_t old_sigset_t
#define sigaction old_sigaction
#include <asm/signal.h>
#undef sigset_t
#undef sigaction
#undef sa_handler
#undef sa_sigaction
typedef struct {
    unsigned long sig[64 / (8 * sizeof(unsigned long))];
} sigset_t;
struct sigaction {
    __sighandler_t sa_handler;
    unsigned long sa_flags;
    __sigrestore_t sa_restorer;
    sigset_t sa_mask;
};
#elif defined(__alpha__)
// Alpha's headers give sigaction's fields in the order of the call from
// before real-time signals: the mask before the flags. rt_sigaction takes the
// kernel's own, the flags and then the mask; the restorer is its fifth
// argument, read only for a handler. Only the headers' numbers are taken
// here, their type moved out of the way.
#define sigaction old_sigaction
#include <asm/signal.h>
#undef sigaction
#undef sa_handler
#undef sa_sigaction
struct sigaction {
    __sighandler_t sa_handler;
    unsigned long sa_flags;
    sigset_t sa_mask;
};
#elif defined(__hppa__)
// PA-RISC's headers give neither type, only the numbers: the kernel's own are
// these, 64 signals and no restorer.
#include <asm/signal.h>
typedef struct {
    unsigned long sig[64 / (8 * sizeof(unsigned long))];
} sigset_t;
struct sigaction {
    __sighandler_t sa_handler;
    unsigned long sa_flags;
    sigset_t sa_mask;
};
#elif defined(__sparc__)
// SPARC's headers give the types of the calls from before real-time signals
// unless asked for the kernel's own.
#define __WANT_POSIX1B_SIGNALS__
#include <asm/signal.h>
#else
#include <asm/signal.h>
#endif

namespace sys {

inline long write(int fd, const char* data, unsigned long count)
{
    return syscall(__NR_write, fd, reinterpret_cast<long>(data), static_cast<long>(count));
}

// Waits with no time limit. Where the processor has no poll (arm64 and
// riscv64), ppoll without a time limit or a signal mask is the same call; its
// mask size is read only with a mask.
inline long poll(pollfd* fds, unsigned long count)
{
#ifdef __NR_poll
    return syscall(__NR_poll, reinterpret_cast<long>(fds), static_cast<long>(count), -1);
#else
    return syscall(__NR_ppoll, reinterpret_cast<long>(fds), static_cast<long>(count), 0, 0);
#endif
}

// The kernel's own sigaction. Its mask is as wide as that kernel's set of
// signals (one word to four), and the size passed along is what the kernel
// checks. SPARC's takes a restorer (none here) before the size.
inline long sigaction(int sig, const struct sigaction* act)
{
#if defined(__sparc__)
    return syscall(__NR_rt_sigaction, sig, reinterpret_cast<long>(act), 0, 0, sizeof(sigset_t));
#else
    return syscall(__NR_rt_sigaction, sig, reinterpret_cast<long>(act), 0, sizeof(sigset_t));
#endif
}

inline long sigprocmask(int how, const sigset_t* set)
{
    return syscall(__NR_rt_sigprocmask, how, reinterpret_cast<long>(set), 0, sizeof(sigset_t));
}

// Alpha's headers name getxpid, which answers the parent's id as well, in
// a register the call may overwrite anyway.
inline long getpid()
{
    return syscall(__NR_getpid);
}

// PID_MAX_LIMIT of a 64-bit kernel, which a 32-bit program may run on too:
// the ceiling of pid_max, below which every process id is allocated. The
// kernel's kill takes a 32-bit pid_t, so a getpid answer at or past it would
// reach some other process, a process group or every process once cut down.
constexpr long pid_limit = 4 * 1024 * 1024;

inline long kill(int pid, int sig)
{
    return syscall(__NR_kill, pid, sig);
}

// Where main's status goes from the entry point, too. A seccomp filter or a
// tracer can refuse exit_group; exit then ends a process of one thread just
// as well. Where both are refused the trap ends it: running on past a call
// that should not have returned would write the line again, or worse.
[[noreturn, gnu::used]] inline void exit(int status) asm("exit");
inline void exit(int status)
{
    syscall(__NR_exit_group, status);
    syscall(__NR_exit, status);
    for (;;)
        trap();
}

} // namespace sys

// Named for the entry point: a freestanding compiler need not treat main as
// special, and clang++ then mangles it like any other function.
int main() asm("main");
