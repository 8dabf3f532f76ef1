// Linux on riscv64: the system-call instruction, the trap and the entry point.
#pragma once

#include <asm/unistd.h>

namespace sys {

// ecall takes the number in a7 and arguments in a0 to a5; it returns in a0
// and leaves every other register as it was.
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

// Raises SIGILL, which the kernel delivers even where it is ignored or blocked.
inline void trap()
{
    asm volatile("unimp");
}

} // namespace sys

// The kernel enters here with sp at argc, 16-byte aligned. Nothing is taken
// from the registers: the program reads neither its arguments nor its
// environment. gp is set first, with relaxation off for that one load, since
// the linker may turn later accesses into gp-relative ones; the frame pointer
// and the return address are cleared and sp aligned, as the ABI asks of an
// entry point.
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
