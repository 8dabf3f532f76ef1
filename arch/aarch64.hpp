// Linux on arm64: the system-call instruction, the trap and the entry point.
#pragma once

#include <asm/unistd.h>

namespace sys {

// svc #0 takes the number in x8 and arguments in x0 to x5; it returns in x0
// and leaves every other register as it was.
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

// Raises SIGILL, which the kernel delivers even where it is ignored or blocked.
inline void trap()
{
    asm volatile("udf #0");
}

} // namespace sys

// The kernel enters here with sp at argc, 16-byte aligned. Nothing is taken
// from the registers: the program reads neither its arguments nor its
// environment. The frame pointer and the link register are cleared, so that a
// walk of the stack ends here, and sp is aligned all the same, as the ABI asks
// of an entry point.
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
