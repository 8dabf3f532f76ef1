// Linux on x86-64, in both of Debian's ABIs for it: amd64, and x32 (32-bit
// pointers and longs, the same instructions and registers). The call, the
// trap and the entry point, in the sections linux.hpp describes.
#pragma once

#include <asm/unistd.h>

namespace sys {

// The call: syscall takes the number in rax and up to six arguments in rdi,
// rsi, rdx, r10, r8 and r9 (r10 where a function call has rcx). It returns in
// rax, an error as its negative number. The instruction itself overwrites rcx
// and r11, with the return address and the flags; the kernel leaves every
// other register as it was. The kernel reads each argument from the whole
// register, where an x32 long is 32 bits: there each is zero-extended, as a
// pointer or a size must be (an int is read from the lower half alone).
// x32's numbers carry __X32_SYSCALL_BIT, as its headers give them.
#if defined(__ILP32__)
using reg = unsigned long long;
#else
using reg = long;
#endif
constexpr reg word(long value)
{
    return static_cast<reg>(static_cast<unsigned long>(value));
}

inline long syscall(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    register reg r10 asm("r10") = word(d);
    long result;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(word(number)), "D"(word(a)), "S"(word(b)), "d"(word(c)), "r"(r10)
                 : "rcx", "r11", "memory");
    return result;
}

// The trap: ud2, the instruction defined to be undefined for good: SIGILL.
inline void trap()
{
    asm volatile("ud2");
}

} // namespace sys

// The entry point: the kernel leaves every register but rsp zero, rdx too
// (where the ABI lets a loader pass an exit routine: there is none to run).
// The ABI asks 16 bytes at a call; rbp is the frame pointer.
asm(R"(
    .text
    .globl _start
    .type _start, @function
_start:
    xor %ebp, %ebp
    and $-16, %rsp
    call main
    mov %eax, %edi
    call exit
    .size _start, . - _start
)");
