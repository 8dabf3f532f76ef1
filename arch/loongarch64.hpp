// Linux on 64-bit LoongArch (loong64), the LP64D ABI: the call, the trap and
// the entry point, in the sections linux.hpp describes.
#pragma once

#include <asm/unistd.h>

namespace sys {

// The call: syscall 0 takes the number in a7 and up to six arguments in a0 to
// a5. It returns in a0, an error as its negative number. The kernel saves
// neither t0 to t8 on the way in nor restores them on the way out (its entry
// uses them as scratch), so they are its to overwrite; every other register
// is as it was.
inline long syscall(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    register long a7 asm("$a7") = number;
    register long a0 asm("$a0") = a;
    register long a1 asm("$a1") = b;
    register long a2 asm("$a2") = c;
    register long a3 asm("$a3") = d;
    asm volatile("syscall 0"
                 : "+r"(a0)
                 : "r"(a7), "r"(a1), "r"(a2), "r"(a3)
                 : "$t0", "$t1", "$t2", "$t3", "$t4", "$t5", "$t6", "$t7", "$t8", "memory");
    return a0;
}

// The trap: csrrd, a privileged instruction, which a program may never run
// (the kernel answers its instruction privilege error with SIGILL). LoongArch
// keeps no encoding undefined for good: its extensions take them as they
// come (LSX and LASX did); and break raises SIGTRAP, a debugger's signal.
inline void trap()
{
    asm volatile("csrrd $zero, 0");
}

} // namespace sys

// The entry point: the ABI asks 16 bytes at a call; the low four bits of sp
// are cleared. fp is the frame pointer and ra the return address.
asm(R"(
    .text
    .globl _start
    .type _start, @function
_start:
    move $fp, $zero
    move $ra, $zero
    bstrins.d $sp, $zero, 3, 0
    bl main
    bl exit
    .size _start, . - _start
)");
