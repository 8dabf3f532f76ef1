// Linux on PowerPC, in each of Debian's three ABIs for it: ELFv2 (ppc64el),
// ELFv1 (ppc64) and 32-bit SysV (powerpc). The call and the trap are the
// same in all three; the entry point is each ABI's own. In the sections
// linux.hpp describes.
#pragma once

#include <asm/unistd.h>

namespace sys {

// The call: sc takes the number in r0 and up to six arguments in r3 to r8.
// It returns in r3 and says by the summary-overflow bit of cr0 whether that
// is an error, then as its positive number: made negative here, as the rest
// expects. The kernel may overwrite r0 and r4 to r12, ctr and cr0 as well.
inline long syscall(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    register long r0 asm("r0") = number;
    register long r3 asm("r3") = a;
    register long r4 asm("r4") = b;
    register long r5 asm("r5") = c;
    register long r6 asm("r6") = d;
    asm volatile("sc\n\t"
                 "bns+ 1f\n\t"
                 "neg %1, %1\n"
                 "1:"
                 : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5), "+r"(r6)
                 :
                 : "r7", "r8", "r9", "r10", "r11", "r12", "ctr", "cr0", "memory");
    return r3;
}

// The trap: the word of zeros, the one the architecture keeps illegal for
// good: SIGILL. (trap would raise SIGTRAP, a debugger's signal.)
inline void trap()
{
    asm volatile(".long 0");
}

} // namespace sys

#if _CALL_ELF == 2
// The entry point: the ABI asks 16 bytes at a call, and a frame that the
// caller made: r1 is given the smallest, whose back chain, null, ends a walk
// of the stack and whose save words main may use; the link register is
// cleared. main and exit are reached at their local entry points, which
// expect r2 to hold the TOC pointer already: this is a static executable at
// a fixed address, so r2 is loaded with .TOC. itself (the linker refuses the
// link should that not fit in 32 bits).
asm(R"(
    .text
    .globl _start
    .type _start, @function
_start:
    clrrdi 1, 1, 4
    li 0, 0
    stdu 0, -32(1)
    mtlr 0
    lis 2, .TOC.@ha
    addi 2, 2, .TOC.@l
    bl main
    bl exit
    .size _start, . - _start
)");
#elif defined(__powerpc64__)
// The entry point: in this ABI a function's symbol names its descriptor, in
// .opd: the address of its code, then the TOC pointer it expects in r2. The
// kernel reads the entry point's descriptor for both, so r2 is set by the
// time _start runs (qemu-user does the same). The ABI asks 16 bytes at a
// call, and a frame that the caller made, with room for the callee to store
// its eight argument registers: r1 is given the smallest, 48 bytes and those
// 64, whose back chain, null, ends a walk of the stack; the link register is
// cleared. A call within one TOC, as every call is here, needs no nop after
// it for the linker to restore r2 in.
asm(R"(
    .section .opd, "aw"
    .align 3
    .globl _start
_start:
    .quad .L._start, .TOC.@tocbase, 0
    .previous
    .type _start, @function
.L._start:
    clrrdi 1, 1, 4
    li 0, 0
    stdu 0, -112(1)
    mtlr 0
    bl main
    bl exit
    .size _start, . - .L._start
)");
#else
// The entry point: the ABI asks 16 bytes at a call, and a frame that the
// caller made, whose second word the callee may save its link register in:
// r1 is given the smallest of that alignment, whose back chain, null, ends a
// walk of the stack; the link register is cleared. The code is not PIC, so
// no call needs the GOT pointer set.
asm(R"(
    .text
    .globl _start
    .type _start, @function
_start:
    clrrwi 1, 1, 4
    li 0, 0
    stwu 0, -16(1)
    mtlr 0
    bl main
    bl exit
    .size _start, . - _start
)");
#endif
