// The stack at main's entry, as the processor's ABI asks for it there. Code
// the compiler makes for main may rely on it (an aligned vector store, say);
// some processors fault on a misaligned stack pointer, but emulators do not,
// so the alignment is read off the stack pointer itself: gdb stops at main's
// first instruction, the target of the entry point's first call, by a
// breakpoint (through qemu-user's gdb stub under emulation).
#include "harness.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

using namespace harness;

namespace {

TEST(Stack, IsAlignedAtMainsEntry)
{
    if (!on_path("gdb-multiarch"))
        GTEST_SKIP() << "gdb-multiarch is not installed (apt-get install gdb-multiarch)";
    const Platform& p = platform();
    std::vector<std::string> args
        = {"-nx", "-batch", "-ex", "python hello_call = r'" + p.call + "'"};
    Child emulator;
    std::string dir;
    if (p.emulator.empty()) {
        args.insert(args.end(), {"-ex", "set startup-with-shell off", "-ex", "starti"});
    } else {
        dir = temp_dir("hello-gdb");
        std::string stub = dir + "/stub";
        emulator = start({.emulator_options = {"-g", stub}});
        for (int tries = 0; tries < 1000 && access(stub.c_str(), F_OK) != 0 && running(emulator);
             ++tries)
            usleep(10000);
        args.insert(args.end(), {"-ex", "target remote " + stub});
    }
    args.insert(args.end(), {"-x", HELLO_STACK_SCRIPT, program()});
    Result r = run({.args = args, .program = "gdb-multiarch"});
    if (!p.emulator.empty()) {
        finish(emulator);
        unlink((dir + "/stub").c_str());
        rmdir(dir.c_str());
    }
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(r.out, m, std::regex("hello-stack at (0x[0-9a-f]+) sp (0x[0-9a-f]+)")))
        << "gdb did not reach main:\n"
        << r.out << r.err;
    unsigned long long sp = std::stoull(m[2].str(), nullptr, 16);
    EXPECT_EQ((sp + p.stack_pushed) % p.stack_alignment, 0u)
        << "sp " << m[2].str() << " at main's entry (" << m[1].str() << "), where sp + "
        << p.stack_pushed << " must be a multiple of " << p.stack_alignment;
}

} // namespace
