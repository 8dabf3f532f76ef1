// Linux on amd64 (x86-64): the call, the trap and the entry point, in the
// sections linux.hpp describes.
#pragma once

#include <asm/unistd.h>

namespace sys {

// The call: syscall takes the number in rax and up to six arguments in rdi,
// rsi, rdx, r10, r8 and r9 (r10 where a function call has rcx). It returns in
// rax, an error as its negative number. The instruction itself overwrites rcx
// and r11, with the return address and the flags; the kernel leaves every
// other register as it was.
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

// The trap: ud2, the instruction defined to be undefined for good: SIGILL.
inline void trap()
{
    asm volatile("ud2");
}

} // namespace sys

// The entry point: the kernel leaves every register but rsp zero, rdx too
// (where the ABI lets a loader pass an exit routine: there is none to run).
// The ABI asks 16 bytes at a call; rbp is the frame pointer.
asm(R"(
    .text
    .globl _start
    .type _start, @function
_start:
    xor %ebp, %ebp
    and $-16, %rsp
    call main
    mov %eax, %edi
    call exit
    .size _start, . - _start
)");
