// Linux on s390x: the call, the trap and the entry point, in the sections
// linux.hpp describes.
#pragma once

#include <asm/unistd.h>

namespace sys {

// The call: svc 0 takes the number in r1 (svc's own operand holds numbers
// below 256 only) and up to six arguments in r2 to r7. It returns in r2, an
// error as its negative number, and leaves every other register as it was.
inline long syscall(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    register long r1 asm("r1") = number;
    register long r2 asm("r2") = a;
    register long r3 asm("r3") = b;
    register long r4 asm("r4") = c;
    register long r5 asm("r5") = d;
    asm volatile("svc 0" : "+r"(r2) : "r"(r1), "r"(r3), "r"(r4), "r"(r5) : "memory");
    return r2;
}

// The trap: two bytes of zeros, an operation code no instruction has:
// SIGILL. (The kernel takes 0x0001 for a debugger's breakpoint instead.)
inline void trap()
{
    asm volatile(".short 0");
}

} // namespace sys

// The entry point: the ABI asks 8 bytes at a call, and 160 bytes of register
// save area that every call expects its caller to have made; its first word,
// the back chain, is made null.
asm(R"(
    .text
    .globl _start
    .type _start, @function
_start:
    nill %r15, 0xfff8
    aghi %r15, -160
    xc 0(8, %r15), 0(%r15)
    brasl %r14, main
    brasl %r14, exit
    .size _start, . - _start
)");
