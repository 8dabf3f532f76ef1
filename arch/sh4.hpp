// Linux on SH-4 (sh4, little-endian): the call, the trap and the entry point,
// in the sections linux.hpp describes.
#pragma once

#include <asm/unistd.h>

namespace sys {

// The call: trapa #0x14 (a system call with four arguments; the kernel takes
// any number below 0x20 for one) takes the number in r3 and up to six
// arguments in r4 to r7, r0 and r1. It returns in r0, an error as its negative
// number, and leaves every other register as it was. Five no-ops follow, as
// they do in the kernel's own signal return code, against a hardware bug.
inline long syscall(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    register long r3 asm("r3") = number;
    register long r4 asm("r4") = a;
    register long r5 asm("r5") = b;
    register long r6 asm("r6") = c;
    register long r7 asm("r7") = d;
    register long r0 asm("r0");
    asm volatile("trapa #0x14\n\t"
                 "or r0, r0\n\t"
                 "or r0, r0\n\t"
                 "or r0, r0\n\t"
                 "or r0, r0\n\t"
                 "or r0, r0"
                 : "=z"(r0)
                 : "r"(r3), "r"(r4), "r"(r5), "r"(r6), "r"(r7)
                 : "memory");
    return r0;
}

// The trap: 0xfffd, the one encoding the SH-4 keeps undefined for good:
// SIGILL. (trapa #0x20 and above are a debugger's, which raise SIGTRAP.)
inline void trap()
{
    asm volatile(".word 0xfffd");
}

} // namespace sys

// The entry point: the ABI asks 4 bytes at a call; r14 is the frame pointer
// and pr the return address register. The calls take main's and exit's
// addresses from the words after them (a bsr reaches no other section), and
// each delay slot is filled: the nop after main's, and the move of main's
// status into exit's argument.
asm(R"(
    .text
    .globl _start
    .type _start, @function
_start:
    mov #0, r14
    lds r14, pr
    mov #-4, r0
    and r0, r15
    mov.l 1f, r1
    jsr @r1
    nop
    mov.l 2f, r1
    jsr @r1
    mov r0, r4
    .balign 4
1:  .long main
2:  .long exit
    .size _start, . - _start
)");
