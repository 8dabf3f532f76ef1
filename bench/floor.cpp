// The yardstick: the least a program can do and still write the line. No C
// library, no start-up code, not even a call: the kernel's exec, one write,
// exit. Linked like the program, so the two differ in code alone.
#include <asm/unistd.h>

#define FLOOR_TEXT(x) #x
#define FLOOR_NUMBER(x) FLOOR_TEXT(x)

asm(R"(
    .text
    .globl _start
_start:
    mov $)" FLOOR_NUMBER(__NR_write) R"(, %eax
    mov $1, %edi
    lea line(%rip), %rsi
    mov $12, %edx
    syscall
    mov $)" FLOOR_NUMBER(__NR_exit_group) R"(, %eax
    xor %edi, %edi
    syscall

    .section .rodata
line:
    .ascii "Hello World\n"
)");
