// Linux on i386: the system-call instruction, the trap and the entry point.
#pragma once

#include <asm/unistd.h>

namespace sys {

// int $0x80 takes the number in eax and arguments in ebx, ecx, edx, esi; it
// returns in eax, an error as its negative number, and leaves every other
// register as it was. (The vDSO's entry is faster, but is found only through
// the auxiliary vector; every kernel takes this one.)
inline long syscall(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    long result;
    asm volatile("int $0x80"
                 : "=a"(result)
                 : "a"(number), "b"(a), "c"(b), "d"(c), "S"(d)
                 : "memory");
    return result;
}

// Raises SIGILL, which the kernel delivers even where it is ignored or blocked.
inline void trap()
{
    asm volatile("ud2");
}

} // namespace sys

// The kernel enters here with esp at argc, the stack 16-byte aligned. Nothing
// is taken from the registers: the program reads neither its arguments nor its
// environment. ebp is cleared and the stack aligned all the same, as the ABI
// asks of an entry point: GCC on Linux counts on 16 bytes at every call. exit
// takes its status on the stack, pushed below 12 bytes of padding so that the
// call keeps that alignment.
asm(R"(
    .text
    .globl _start
    .type _start, @function
_start:
    xor %ebp, %ebp
    and $-16, %esp
    call main
    sub $12, %esp
    push %eax
    call exit
    .size _start, . - _start
)");
