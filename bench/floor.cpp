// The yardstick: the least a program can do and still write the line. No C
// library, no start-up code: the kernel's exec, one write, exit.

namespace {

constexpr char line[] = "Hello World\n";

long syscall3(long number, long a, long b, long c)
{
    long result;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a), "S"(b), "d"(c)
                 : "rcx", "r11", "memory");
    return result;
}

} // namespace

extern "C" [[noreturn]] void _start()
{
    constexpr long write = 1, exit_group = 231;
    syscall3(write, 1, reinterpret_cast<long>(line), sizeof line - 1);
    syscall3(exit_group, 0, 0, 0);
    __builtin_unreachable();
}
