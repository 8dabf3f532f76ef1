// Linux on Alpha: the call, the trap and the entry point, in the sections
// linux.hpp describes.
#pragma once

#include <asm/unistd.h>

namespace sys {

// The call: callsys takes the number in v0 and up to six arguments in a0 to
// a5. It returns in v0 and says in a3 whether that is an error, then as its
// positive number: made negative here, as the rest expects. The kernel may
// overwrite a0 to a5, t0 to t12 and at as well (getxpid, this kernel's
// getpid, answers the parent's id in a4).
inline long syscall(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    register long v0 asm("$0") = number;
    register long a0 asm("$16") = a;
    register long a1 asm("$17") = b;
    register long a2 asm("$18") = c;
    register long a3 asm("$19") = d;
    asm volatile("callsys"
                 : "+r"(v0), "+r"(a0), "+r"(a1), "+r"(a2), "+r"(a3)
                 :
                 : "$1", "$2", "$3", "$4", "$5", "$6", "$7", "$8", "$20", "$21", "$22", "$23",
                 "$24", "$25", "$27", "$28", "memory");
    return a3 ? -v0 : v0;
}

// The trap: the word of zeros, call_pal 0 (halt), which a program may never
// run: SIGILL. (The compiler's call_pal 0x81, bugchk, and bpt raise SIGTRAP.)
inline void trap()
{
    asm volatile(".long 0");
}

} // namespace sys

// The entry point: the ABI asks 16 bytes at a call. gp is formed from the
// address of the instruction after a branch, as no pv register gives the
// entry point's own; main and exit are reached past their own gp load, which
// would read it from pv. fp is the frame pointer and ra the return address.
asm(R"(
    .text
    .globl _start
    .type _start, @function
    .ent _start
_start:
    .frame $30, 0, $26, 0
    br $29, 1f
1:  ldgp $29, 0($29)
    .prologue 1
    mov $31, $15
    mov $31, $26
    bic $30, 15, $30
    bsr $26, main !samegp
    mov $0, $16
    bsr $26, exit !samegp
    .end _start
    .size _start, . - _start
)");
