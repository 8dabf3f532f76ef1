// Linux on 64-bit MIPS, the n64 ABI (mips64el, mips64, and mips64r6el on
// Release 6; nothing here depends on the byte order): the call, the trap and
// the entry point, in the sections linux.hpp describes.
#pragma once

#include <asm/unistd.h>

namespace sys {

// The call: syscall takes the number in v0 and up to six arguments in a0 to
// a5. It returns in v0 and says in a3 whether that is an error, then as its
// positive number: made negative here, as the rest expects. The kernel may
// overwrite at, v1, $8 to $15 (a4 to a7 and t0 to t3 in this ABI's names),
// t8, t9, and hi and lo as well where the processor has them: Release 6 has
// not, and its compiler refuses them in a clobber list.
inline long syscall(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    register long v0 asm("$2") = number;
    register long a0 asm("$4") = a;
    register long a1 asm("$5") = b;
    register long a2 asm("$6") = c;
    register long a3 asm("$7") = d;
    asm volatile("syscall"
                 : "+r"(v0), "+r"(a3)
                 : "r"(a0), "r"(a1), "r"(a2)
                 : "$1", "$3", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25",
#if __mips_isa_rev < 6
                 "hi", "lo",
#endif
                 "memory");
    return a3 ? -v0 : v0;
}

// The trap: break, which raises SIGTRAP: MIPS keeps no encoding undefined
// for good, and break is its instruction for this.
inline void trap()
{
    asm volatile("break");
}

} // namespace sys

// The entry point: the n64 ABI asks 16 bytes at a call, and no argument area
// of the caller. gp is set to the linker's _gp, for any small data the
// compiler reaches from it; fp is the frame pointer and ra the return
// address. The code is not PIC: no call needs t9 set. Each jump's delay slot
// is filled here: the nop after main's, and the move of main's status into
// exit's argument.
asm(R"(
    .text
    .globl _start
    .type _start, @function
    .ent _start
_start:
    .set push
    .set noreorder
    dla $gp, _gp
    move $fp, $zero
    move $ra, $zero
    dsrl $sp, $sp, 4
    dsll $sp, $sp, 4
    jal main
    nop
    jal exit
    move $a0, $v0
    .set pop
    .end _start
    .size _start, . - _start
)");
