// Linux on 64-bit SPARC (sparc64): the call, the trap and the entry point, in
// the sections linux.hpp describes.
#pragma once

#include <asm/unistd.h>

namespace sys {

// The call: ta 0x6d takes the number in g1 and up to six arguments in o0 to
// o5 (rt_sigaction takes five here). It returns in o0 and says by the carry
// whether that is an error, then as its positive number: made negative here,
// as the rest expects. The kernel may overwrite g2 to g6 and the condition
// codes as well.
inline long syscall(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0)
{
    register long g1 asm("g1") = number;
    register long o0 asm("o0") = a;
    register long o1 asm("o1") = b;
    register long o2 asm("o2") = c;
    register long o3 asm("o3") = d;
    register long o4 asm("o4") = e;
    asm volatile("ta 0x6d\n\t"
                 "bcc,pt %%xcc, 1f\n\t"
                 " nop\n\t"
                 "sub %%g0, %0, %0\n"
                 "1:"
                 : "+r"(o0)
                 : "r"(g1), "r"(o1), "r"(o2), "r"(o3), "r"(o4)
                 : "g2", "g3", "g4", "g5", "g6", "cc", "memory");
    return o0;
}

// The trap: illtrap 0, the word of zeros, which SPARC keeps illegal for good:
// SIGILL. (A ta of any other number is a software trap of the kernel's.)
inline void trap()
{
    asm volatile("illtrap 0");
}

} // namespace sys

// The entry point: the ABI asks that sp + 2047 (the stack bias) be a multiple
// of 16 at a call, and that sp leave room for the callee to save its register
// window (16 words) and for the six argument words. The kernel leaves only
// the window's, with argc past it. fp is the frame pointer and i7 the return address of a walk's
// first frame. main's status is already exit's argument, in o0, and each
// call's delay slot is a nop.
asm(R"(
    .text
    .globl _start
    .type _start, @function
_start:
    mov %g0, %fp
    mov %g0, %i7
    add %sp, 2047, %g1
    and %g1, -16, %g1
    sub %g1, 2047 + 176, %sp
    call main
     nop
    call exit
     nop
    .size _start, . - _start
)");
