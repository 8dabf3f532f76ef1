// Linux on 32-bit MIPS, the o32 ABI (mipsel and mips; nothing here depends on
// the byte order): the call, the trap and the entry point, in the sections
// linux.hpp describes.
#pragma once

#include <asm/unistd.h>

namespace sys {

// The call: syscall takes the number in v0 and arguments in a0 to a3; a fifth
// and a sixth would go on the stack, past the four words the caller keeps for
// a0 to a3, but no call here has one. It returns in v0 and says in a3 whether
// that is an error, then as its positive number: made negative here, as the
// rest expects. The kernel may overwrite at, v1, t0 to t9, hi and lo as well.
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
                 "hi", "lo", "memory");
    return a3 ? -v0 : v0;
}

// The trap: break, which raises SIGTRAP: MIPS keeps no encoding undefined
// for good, and break is its instruction for this.
inline void trap()
{
    asm volatile("break");
}

} // namespace sys

// The entry point: the o32 ABI asks 8 bytes at a call, and 16 bytes at sp
// that the caller keeps for the callee to store its four argument registers
// in: _start is main's and exit's caller, so it makes them. gp is set to the
// linker's _gp, for any small data the compiler reaches from it; fp is the
// frame pointer and ra the return address. The code is not PIC: no call needs
// t9 set. Each jump's delay slot is filled here: main's makes the argument
// area, and exit's moves main's status into exit's argument.
asm(R"(
    .text
    .globl _start
    .type _start, @function
    .ent _start
_start:
    .set push
    .set noreorder
    la $gp, _gp
    move $fp, $zero
    move $ra, $zero
    srl $sp, $sp, 3
    sll $sp, $sp, 3
    jal main
    addiu $sp, $sp, -16
    jal exit
    move $a0, $v0
    .set pop
    .end _start
    .size _start, . - _start
)");
