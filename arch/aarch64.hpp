// Linux on arm64 (AArch64): the call, the trap and the entry point, in the
// sections linux.hpp describes.
#pragma once

#include <asm/unistd.h>

namespace sys {

// The call: svc #0 takes the number in x8 and up to six arguments in x0 to
// x5. It returns in x0, an error as its negative number, and leaves every
// other register as it was.
inline long syscall(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    register long x8 asm("x8") = number;
    register long x0 asm("x0") = a;
    register long x1 asm("x1") = b;
    register long x2 asm("x2") = c;
    register long x3 asm("x3") = d;
    asm volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
    return x0;
}

// The trap: udf #0, in the space the architecture keeps permanently
// undefined: SIGILL.
inline void trap()
{
    asm volatile("udf #0");
}

} // namespace sys

// The entry point: the ABI asks 16 bytes of sp at all times, not only at a
// call. x29 is the frame pointer and x30 the link register. sp is aligned by
// way of x0, since and cannot read sp.
asm(R"(
    .text
    .globl _start
    .type _start, %function
_start:
    mov x29, #0
    mov x30, #0
    mov x0, sp
    and sp, x0, #-16
    bl main
    bl exit
    .size _start, . - _start
)");
