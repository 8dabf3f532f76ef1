// How the program talks to Linux on x86-64, with no C library in between: the
// entry point and the few system calls it makes. Every number and structure
// is the kernel's own, from its UAPI headers; each call returns what the
// kernel returned, a negative error number on failure.
#pragma once

#if !defined(__x86_64__) || !defined(__linux__)
#error "the entry point and system calls below are those of Linux on x86-64"
#endif

#include <asm-generic/errno.h>
#include <asm/signal.h>
#include <asm/unistd.h>
#include <linux/poll.h>

namespace sys {

// The instruction takes the number in rax and arguments in rdi, rsi, rdx,
// r10; it returns in rax and overwrites rcx and r11.
inline long syscall(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    register long r10 asm("r10") = d;
    long result;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                 : "rcx", "r11", "memory");
    return result;
}

inline long write(int fd, const char* data, unsigned long count)
{
    return syscall(__NR_write, fd, reinterpret_cast<long>(data), static_cast<long>(count));
}

inline long poll(pollfd* fds, unsigned long count, int timeout)
{
    return syscall(__NR_poll, reinterpret_cast<long>(fds), static_cast<long>(count), timeout);
}

// The kernel's own sigaction, with its one-word mask; the size is passed along.
inline long sigaction(int sig, const struct sigaction* act)
{
    return syscall(__NR_rt_sigaction, sig, reinterpret_cast<long>(act), 0, sizeof(sigset_t));
}

inline long sigprocmask(int how, const sigset_t* set)
{
    return syscall(__NR_rt_sigprocmask, how, reinterpret_cast<long>(set), 0, sizeof(sigset_t));
}

inline long getpid()
{
    return syscall(__NR_getpid);
}

inline long kill(long pid, int sig)
{
    return syscall(__NR_kill, pid, sig);
}

[[noreturn]] inline void exit(int status)
{
    syscall(__NR_exit_group, status);
    __builtin_unreachable();
}

} // namespace sys

// Named for the entry point below: a freestanding compiler need not treat main
// as special, and clang++ then mangles it like any other function.
int main() asm("main");

#define SYS_TEXT(x) #x
#define SYS_NUMBER(x) SYS_TEXT(x)

// The kernel enters here with rsp at argc, the stack 16-byte aligned, and the
// other registers zero, rdx too (where the ABI lets a loader pass an exit
// routine). Nothing is taken from them: the program reads neither its arguments
// nor its environment. rbp is cleared and the stack aligned all the same, as
// the ABI asks of an entry point, so the code never rests on what one kernel does.
asm(R"(
    .text
    .globl _start
    .type _start, @function
_start:
    xor %ebp, %ebp
    and $-16, %rsp
    call main
    mov %eax, %edi
    mov $)" SYS_NUMBER(__NR_exit_group) R"(, %eax
    syscall
    .size _start, . - _start
)");

#undef SYS_NUMBER
#undef SYS_TEXT
