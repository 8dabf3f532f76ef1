// Linux on x86-64: the system-call instruction, the trap and the entry point.
#pragma once

#include <asm/unistd.h>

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

// Raises SIGILL, which the kernel delivers even where it is ignored or blocked.
inline void trap()
{
    asm volatile("ud2");
}

} // namespace sys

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
    call exit
    .size _start, . - _start
)");
