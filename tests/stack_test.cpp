// The stack at main's entry, as the processor's ABI asks for it there. Code
// the compiler makes for main may rely on it (an aligned vector store, say);
// some processors fault on a misaligned stack pointer, but emulators do not,
// so the alignment is read off the stack pointer itself, stepping with gdb
// from the entry point to main (through qemu-user's gdb stub under emulation).
// The kernel and qemu-user both hand the entry point a stack pointer aligned
// already, so it runs at several initial stacks: qemu's stack sizes, and
// arguments whose bytes take each residue of the alignment, which moves the
// initial stack pointer through the stack mapping; and from main on to its
// end, since an entry point that moves the stack pointer wrongly may leave it
// aligned but where nothing is mapped.
#include "fixture.hpp"
#include "processors.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <set>
#include <sstream>

using namespace harness;

namespace {

struct InitialStack {
    std::string name;
    std::vector<std::string> emulator_options; // qemu's; natively, under the baseline model's
    std::vector<std::string> args;
    // Bytes gdb moves the stack pointer by at the entry: a start that no
    // loader gives, which the entry point must realign all the same.
    long shift = 0;
    // Whether gdb first writes a pattern into the registers the entry point
    // clears (the table's stack.cleared), which must be zero at main's entry.
    bool dirty = false;
};

void PrintTo(const InitialStack& s, std::ostream* os)
{
    *os << s.name;
}

// gdb's run from the entry point to main and on to the end, from the
// initial stack `s`: its output, with "hello-stack at PC sp SP" at main.
std::string to_main(const InitialStack& s, const std::vector<std::string>& dirty)
{
    const Platform& p = platform();
    std::vector<std::string> args
        = {"-nx", "-batch", "-ex", "python hello_call = r'" + p.call + "'", "-ex",
            "python hello_shift = " + std::to_string(s.shift)};
    std::string names;
    for (const std::string& name : dirty)
        names += "'" + name + "', ";
    args.insert(args.end(), {"-ex", "python hello_dirty = [" + names + "]"});
    Child emulator;
    std::string dir;
    if (p.emulator.empty() && s.emulator_options.empty() && !s.shift && dirty.empty()) {
        args.insert(args.end(), {"-ex", "set startup-with-shell off", "-ex", "starti"});
    } else {
        dir = temp_dir("hello-gdb");
        std::string stub = dir + "/stub";
        Condition c
            = {.args = s.args, .baseline = p.emulator.empty(), .emulator_options = {"-g", stub}};
        c.emulator_options.insert(
            c.emulator_options.end(), s.emulator_options.begin(), s.emulator_options.end());
        emulator = start(c);
        for (int tries = 0; tries < 1000 && access(stub.c_str(), F_OK) != 0 && running(emulator);
             ++tries)
            usleep(10000);
        args.insert(args.end(), {"-ex", "target remote " + stub});
    }
    args.insert(args.end(), {"-x", HELLO_STACK_SCRIPT});
    if (dir.empty()) {
        args.insert(args.end(), {"--args", program()});
        args.insert(args.end(), s.args.begin(), s.args.end());
    } else {
        args.push_back(program());
    }
    Result r = run({.args = args, .program = p.debugger});
    if (!dir.empty()) {
        finish(emulator);
        unlink((dir + "/stub").c_str());
        rmdir(dir.c_str());
    }
    return r.out + r.err;
}

// The stack pointer at main's entry in gdb's output, or nothing.
std::optional<unsigned long long> sp_at_main(const std::string& out)
{
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("hello-stack at 0x[0-9a-f]+ sp (0x[0-9a-f]+)")))
        return std::nullopt;
    return std::stoull(m[1].str(), nullptr, 16);
}

class Stack : public testing::TestWithParam<InitialStack> { };

TEST_P(Stack, IsAlignedAtMainsEntry)
{
    if (std::string why = no_debugger(); !why.empty())
        GTEST_SKIP() << why;
    const Platform& p = platform();
    const InitialStack& s = GetParam();
    const Processor* row = processor(p.name);
    std::vector<std::string> dirty;
    if (s.dirty && row)
        for (std::istringstream names {std::string(row->stack_cleared)}; !names.eof();)
            if (std::string name; names >> name)
                dirty.push_back(name);
    const std::string out = to_main(s, dirty);
    std::optional<unsigned long long> sp = sp_at_main(out);
    ASSERT_TRUE(sp) << "gdb did not reach main:\n" << out;
    EXPECT_EQ((*sp + p.stack_pushed) % p.stack_alignment, 0u)
        << "sp " << std::hex << *sp << " at main's entry, where sp + " << std::dec << p.stack_pushed
        << " must be a multiple of " << p.stack_alignment;
    for (const std::string& name : dirty)
        EXPECT_NE(out.find("hello-stack register " + name + " 0x0\n"), std::string::npos)
            << name << " not cleared by main's entry:\n"
            << out;
    EXPECT_NE(out.find("hello-stack ended 0\n"), std::string::npos)
        << "the program did not run on from main to exit 0:\n"
        << out;
}

// The table's alignment is the entry point's own, not a weaker one that it
// happens to meet: started at four stack pointers half the alignment apart,
// main's entry sees both residues of twice the alignment.
TEST(Stack, AlignmentIsTheEntryPointsOwn)
{
    if (std::string why = no_debugger(); !why.empty())
        GTEST_SKIP() << why;
    const Platform& p = platform();
    const long away = p.stack_grows_up ? 1 : -1, step = p.stack_alignment / 2;
    std::set<unsigned long long> residues;
    for (long k = 0; k < 4; ++k) {
        // A start that is a whole number of alignments apart from the
        // loader's is no misaligned start: gdb moves it there all the same.
        InitialStack s = {"Shifted", {}, {}, away * k * step};
        if (!s.shift)
            s.shift = away * 4 * step;
        const std::string out = to_main(s, {});
        std::optional<unsigned long long> sp = sp_at_main(out);
        ASSERT_TRUE(sp) << "gdb did not reach main from " << s.shift << ":\n" << out;
        residues.insert((*sp + p.stack_pushed) % (2 * p.stack_alignment));
    }
    EXPECT_EQ(residues, (std::set<unsigned long long> {0, p.stack_alignment}))
        << "main's entry is aligned to " << 2 * p.stack_alignment
        << " bytes at every start: the table says " << p.stack_alignment;
}

std::vector<InitialStack> initial_stacks()
{
    std::vector<InitialStack> rows = {
        {"Default", {}, {}},
        {"Stack128KiB", {"-s", "131072"}, {}},
        {"Stack1MiB", {"-s", "1048576"}, {}},
    };
    for (unsigned bytes = 1; bytes <= platform().stack_alignment; ++bytes)
        rows.push_back(
            {"ArgumentOf" + std::to_string(bytes) + "Bytes", {}, {std::string(bytes - 1, 'a')}});
    if (const Processor* row = processor(platform().name); row && !row->stack_cleared.empty())
        rows.push_back({"FrameRegistersDirty", {}, {}, 0, true});
    // Half the alignment, a quarter, and so on down to 2 bytes, into the
    // stack's free side.
    const Processor* row = processor(platform().name);
    const long away = row && row->stack_grows == "up" ? 1 : -1;
    for (unsigned bytes = platform().stack_alignment / 2; bytes >= 2; bytes /= 2)
        rows.push_back(
            {"MisalignedBy" + std::to_string(bytes) + "Bytes", {}, {}, away * long(bytes)});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Initial, Stack, testing::ValuesIn(initial_stacks()),
    [](const testing::TestParamInfo<InitialStack>& info) { return info.param.name; });

// Each function's frame is the ABI's whole frame: a callee stores its
// return address and saved registers where the ABI says the caller's frame
// has room (ppc64el's LR save word, PA-RISC's frame marker), so an entry
// point that makes too small a frame has main store them beyond it, over
// what the loader put on the caller's side of the first stack pointer. Those
// bytes are compared at every call, on the paths that go deepest.
TEST(CallersSide, IsLeftAsTheLoaderMadeIt)
{
    if (std::string why = no_debugger(); !why.empty())
        GTEST_SKIP() << why;
    const struct {
        const char* name;
        Condition condition;
    } runs[] = {
        {"pipe", {}},
        {"broken pipe, SIGPIPE ignored", {.out = Out::broken_pipe, .sigpipe = Sig::ignored}},
        {"broken pipe, SIGPIPE blocked", {.out = Out::broken_pipe, .sigpipe = Sig::blocked}},
    };
    for (const auto& run_of : runs) {
        SCOPED_TRACE(run_of.name);
        Condition c = run_of.condition;
        std::string dir = temp_dir("hello-gdb");
        debug(c, {.watch = 64}, dir);
        Result r = run(c);
        if (!r.no_namespace.empty())
            GTEST_SKIP() << r.no_namespace;
        std::string report, overwritten;
        for (const std::string& line : debugger_report(dir)) {
            report += line + "\n";
            if (line.rfind("overwritten", 0) == 0)
                overwritten += line + "\n";
        }
        EXPECT_NE(report.find("instruction "), std::string::npos) << "no call seen:\n" << report;
        EXPECT_EQ(overwritten, "") << "bytes on the caller's side of the first stack pointer";
    }
}

} // namespace
