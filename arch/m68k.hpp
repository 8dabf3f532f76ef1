// Linux on m68k: the call, the trap and the entry point, in the sections
// linux.hpp describes.
#pragma once

#include <asm/unistd.h>

namespace sys {

// The call: trap #0 takes the number in d0 and up to six arguments in d1 to
// d5 and a0. It returns in d0, an error as its negative number, and leaves
// every other register as it was.
inline long syscall(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    register long d0 asm("d0") = number;
    register long d1 asm("d1") = a;
    register long d2 asm("d2") = b;
    register long d3 asm("d3") = c;
    register long d4 asm("d4") = d;
    asm volatile("trap #0" : "+d"(d0) : "d"(d1), "d"(d2), "d"(d3), "d"(d4) : "memory");
    return d0;
}

// The trap: illegal, the instruction that every 68000 family processor keeps
// illegal for good: SIGILL. (The kernel takes trap #15 for a debugger's
// breakpoints, and bkpt is a debugger's too.)
inline void trap()
{
    asm volatile("illegal");
}

} // namespace sys

// The entry point: the ABI asks 4 bytes at a call; a6 is the frame pointer,
// and the return address is on the stack, where the call pushes it. exit
// takes its status on the stack.
asm(R"(
    .text
    .globl _start
    .type _start, @function
_start:
    sub.l %a6, %a6
    move.l %sp, %d0
    and.l #-4, %d0
    move.l %d0, %sp
    jsr main
    move.l %d0, -(%sp)
    jsr exit
    .size _start, . - _start
)");
