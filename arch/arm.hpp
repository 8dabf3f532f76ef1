// Linux on 32-bit arm, EABI (armel and armhf): the call, the trap and the
// entry point, in the sections linux.hpp describes.
#pragma once

#include <asm/unistd.h>

namespace sys {

// The call: svc #0 takes the number in r7 and up to six arguments in r0 to
// r5. It returns in r0, an error as its negative number, and leaves every
// other register as it was.
inline long syscall(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    register long r7 asm("r7") = number;
    register long r0 asm("r0") = a;
    register long r1 asm("r1") = b;
    register long r2 asm("r2") = c;
    register long r3 asm("r3") = d;
    asm volatile("svc #0" : "+r"(r0) : "r"(r7), "r"(r1), "r"(r2), "r"(r3) : "memory");
    return r0;
}

// The trap: udf #0, in ARM state and in Thumb state alike, lies in the space
// that every ARM architecture from ARMv5 on keeps undefined for good: SIGILL.
// The kernel takes two other numbers of it (#16 in ARM state, #1 in Thumb)
// for a debugger's breakpoints, which would raise SIGTRAP instead.
inline void trap()
{
    asm volatile("udf #0");
}

} // namespace sys

// The entry point: the kernel enters in ARM state; the ABI asks 8 bytes at a
// call. fp is the frame pointer and lr the link register. This is ARM code on
// every baseline; the linker makes each call one that changes state where the
// callee is Thumb code, as armhf's is.
asm(R"(
    .text
    .arm
    .globl _start
    .type _start, %function
_start:
    mov fp, #0
    mov lr, #0
    bic sp, sp, #7
    bl main
    bl exit
    .size _start, . - _start
)");
