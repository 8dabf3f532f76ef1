// Which build of the program a test executable puts under the suite, and how
// it runs here: natively, or under qemu-user when built for another processor.
// Compiled once for each test executable, with that build's path and processor.
#include "harness.hpp"

#include <elf.h>
#include <signal.h>
#include <stdlib.h>

#include <string_view>

namespace harness {

namespace {

    constexpr std::string_view host =
#if defined(__x86_64__)
        "amd64";
#elif defined(__aarch64__)
        "arm64";
#elif defined(__riscv) && __riscv_xlen == 64
        "riscv64";
#else
        "";
#endif

    Platform make(std::string_view name)
    {
        // Each baseline's oldest CPU model in qemu: nothing past the original
        // x86-64 set, ARMv8.0-A, RV64GC.
        Platform p;
        std::string qemu;
        if (name == "amd64") {
            p = {"amd64", EM_X86_64, {}, {}, SIGILL, 16, 8, "call"};
            qemu = "qemu-x86_64";
            p.baseline
                = {qemu, "-cpu", "qemu64,-sse3,-ssse3,-sse4.1,-sse4.2,-popcnt,-cx16,-lahf-lm"};
        } else if (name == "arm64") {
            p = {"arm64", EM_AARCH64, {}, {}, SIGILL, 16, 0, "bl|blr"};
            qemu = "qemu-aarch64";
            p.baseline = {qemu, "-cpu", "cortex-a53"};
        } else {
            p = {"riscv64", EM_RISCV, {}, {}, SIGILL, 16, 0, "jal|jalr|call"};
            qemu = "qemu-riscv64";
            p.baseline = {qemu, "-cpu", "sifive-u54"};
        }
        if (name != host)
            p.emulator = {qemu};
        return p;
    }

} // namespace

const char* program()
{
    // Another build of the program can be put under the same tests.
    static const char* path = [] {
        const char* given = getenv("HELLO_TEST_PROGRAM");
        return given && *given ? given : HELLO_PATH;
    }();
    return path;
}

const Platform& platform()
{
    static const Platform p = make(HELLO_PLATFORM);
    return p;
}

} // namespace harness
