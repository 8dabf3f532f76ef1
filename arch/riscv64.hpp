// Linux on riscv64: the call, the trap and the entry point, in the sections
// linux.hpp describes.
#pragma once

#include <asm/unistd.h>

namespace sys {

// The call: ecall takes the number in a7 and up to six arguments in a0 to
// a5. It returns in a0, an error as its negative number, and leaves every
// other register as it was.
inline long syscall(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    register long a7 asm("a7") = number;
    register long a0 asm("a0") = a;
    register long a1 asm("a1") = b;
    register long a2 asm("a2") = c;
    register long a3 asm("a3") = d;
    asm volatile("ecall" : "+r"(a0) : "r"(a7), "r"(a1), "r"(a2), "r"(a3) : "memory");
    return a0;
}

// The trap: unimp, with the C extension the half-word of zeros, which the
// architecture keeps illegal for good: SIGILL.
inline void trap()
{
    asm volatile("unimp");
}

} // namespace sys

// The entry point: the ABI asks 16 bytes at a call. gp is set first, with
// relaxation off for that one load, since the linker may turn later accesses
// into gp-relative ones; fp is the frame pointer and ra the return address.
asm(R"(
    .text
    .globl _start
    .type _start, @function
_start:
    .option push
    .option norelax
    lla gp, __global_pointer$
    .option pop
    li fp, 0
    li ra, 0
    andi sp, sp, -16
    call main
    call exit
    .size _start, . - _start
)");
