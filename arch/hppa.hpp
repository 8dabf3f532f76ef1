// Linux on 32-bit PA-RISC (hppa): the call, the trap and the entry point, in
// the sections linux.hpp describes.
#pragma once

#include <asm/unistd.h>

namespace sys {

// The call: a branch to the kernel's gateway page, ble 0x100(%sr2, %r0),
// takes the number in r20 (set here before the branch, which leaves its delay
// slot empty) and up to six arguments in r26 down to r21. It returns in r28,
// an error as its negative number. The kernel may overwrite r1, r2, r20 to
// r26 and r29 as well, and the branch leaves its return address in r31.
inline long syscall(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    register long r20 asm("r20") = number;
    register long r26 asm("r26") = a;
    register long r25 asm("r25") = b;
    register long r24 asm("r24") = c;
    register long r23 asm("r23") = d;
    register long r28 asm("r28");
    asm volatile("ble 0x100(%%sr2, %%r0)\n\t"
                 "nop"
                 : "=r"(r28), "+r"(r20), "+r"(r26), "+r"(r25), "+r"(r24), "+r"(r23)
                 :
                 : "r1", "r2", "r21", "r22", "r29", "r31", "memory");
    return r28;
}

// The trap: rfi, a privileged instruction, which a program may never run:
// SIGILL. (PA-RISC keeps no encoding undefined for good, and break raises
// SIGTRAP, a debugger's signal, the word of zeros among them.)
inline void trap()
{
    asm volatile("rfi");
}

} // namespace sys

// The entry point: the stack grows upwards, and what the kernel puts on it
// (argc among it) lies below sp. The ABI asks 64 bytes at a call, and the 64
// below sp to belong to the caller: the frame marker, where the callee keeps
// its return address, and the argument words. sp is rounded up to the next
// multiple of 64 and moved past them. r3 is the frame pointer and rp the
// return address. Each call's delay slot is filled here: the nop after
// main's, and the copy of main's status into exit's argument.
asm(R"(
    .text
    .globl _start
    .type _start, @function
_start:
    copy %r0, %r3
    copy %r0, %r2
    ldo 63(%r30), %r30
    depi 0, 31, 6, %r30
    ldo 64(%r30), %r30
    bl main, %r2
    nop
    bl exit, %r2
    copy %r28, %r26
    .size _start, . - _start
)");
