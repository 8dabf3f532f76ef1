// Linux on mips64, the n64 ABI: the system-call instruction, the trap and the
// entry point.
#pragma once

#include <asm/unistd.h>

namespace sys {

// syscall takes the number in v0 and arguments in a0 to a3. It returns in v0
// and says in a3 whether that is an error, then as its positive number: made
// negative here, as the rest expects. The kernel may overwrite at, v1, the
// temporaries and hi and lo as well.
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

// Raises SIGTRAP, which the kernel delivers even where it is ignored or
// blocked: MIPS has no encoding that it keeps undefined for good, and break
// is its instruction for this.
inline void trap()
{
    asm volatile("break");
}

} // namespace sys

// The kernel enters here with sp at argc, 16-byte aligned. Nothing is taken
// from the registers: the program reads neither its arguments nor its
// environment. gp is set to the linker's _gp, for any small data the compiler
// reaches from it; the frame pointer and the return address are cleared and
// sp aligned, as the ABI asks of an entry point. The code is not PIC: no call
// needs t9 set. Each jump's delay slot is filled here: the nop after main's,
// and the move of main's status into exit's argument.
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
