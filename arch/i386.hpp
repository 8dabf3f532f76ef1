// Linux on i386: the call, the trap and the entry point, in the sections
// linux.hpp describes.
#pragma once

#include <asm/unistd.h>

namespace sys {

// The call: int $0x80 takes the number in eax and up to six arguments in
// ebx, ecx, edx, esi, edi and ebp. It returns in eax, an error as its
// negative number, and leaves every other register as it was. (The vDSO's
// entry is faster, but is found only through the auxiliary vector; every
// kernel takes this one.)
inline long syscall(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    long result;
    asm volatile("int $0x80"
                 : "=a"(result)
                 : "a"(number), "b"(a), "c"(b), "d"(c), "S"(d)
                 : "memory");
    return result;
}

// The trap: ud2, the instruction defined to be undefined for good: SIGILL.
inline void trap()
{
    asm volatile("ud2");
}

} // namespace sys

// The entry point: GCC on Linux counts on 16 bytes at every call, as the ABI
// asks; ebp is the frame pointer. exit takes its status on the stack, pushed
// below 12 bytes of padding so that the call keeps that alignment.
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
