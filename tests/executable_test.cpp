// The executable as a file: static, of its processor's class, byte order and
// ABI, one read+execute segment, small, and runnable on a processor with no
// more than the baseline instruction set.
#include "elf.hpp"
#include "fixture.hpp"
#include "processors.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace harness;

namespace {

// What a processor's program must say of itself, from its row of the table:
// the class and byte order its kernel loads, its machine, the ABI bits of
// e_flags that the kernel or a loader reads (a soft-float program under
// armhf's name, a PIC or 2008-NaN mips64el one, an ELFv1 ppc64 one fail
// here), and how large it may be.
const Processor* abi()
{
    return processor(platform().name);
}

elf::Headers headers()
{
    return elf::read(read_file(program()));
}

TEST(Executable, IsStaticElfForItsProcessor)
{
    const Processor* a = abi();
    ASSERT_NE(a, nullptr) << "no ABI known for " << platform().name;
    elf::Headers h = headers();
    ASSERT_EQ(h.problem, "");
    EXPECT_EQ(h.cls, a->cls) << "not the class of " << platform().name << "'s programs";
    EXPECT_EQ(h.data, a->data) << "not the byte order of " << platform().name;
    EXPECT_EQ(h.machine, platform().machine) << "not built for " << platform().name;
    EXPECT_EQ(h.flags & a->flags_mask, a->flags)
        << std::hex << "e_flags 0x" << h.flags << ": not " << platform().name << "'s ABI";
    // Nothing would relocate a position-independent one: no loader runs first.
    EXPECT_EQ(h.type, ET_EXEC) << "not an executable at a fixed address";
    for (const elf::Segment& s : h.segments)
        EXPECT_NE(s.type, static_cast<uint32_t>(PT_INTERP)) << "asks for a program interpreter";
    for (int64_t tag : h.dynamic)
        EXPECT_NE(tag, DT_NEEDED) << "needs a shared library";
}

TEST(Executable, OneReadExecuteSegmentAndNothingWritable)
{
    elf::Headers h = headers();
    ASSERT_EQ(h.problem, "");
    int loads = 0, stacks = 0;
    for (size_t i = 0; i < h.segments.size(); ++i) {
        const elf::Segment& s = h.segments[i];
        EXPECT_NE(s.type, static_cast<uint32_t>(PT_DYNAMIC)) << "has a dynamic section";
        EXPECT_FALSE(s.type == PT_LOAD && (s.flags & PF_W)) << "segment " << i << " is writable";
        if (s.type == PT_LOAD) {
            ++loads;
            EXPECT_EQ(s.flags, static_cast<uint32_t>(PF_R | PF_X)) << "segment " << i;
        } else if (s.type == PT_GNU_STACK) {
            ++stacks;
            EXPECT_FALSE(s.flags & PF_X) << "asks for an executable stack";
        }
    }
    EXPECT_EQ(loads, 1) << "loadable segments";
    EXPECT_EQ(stacks, 1) << "without PT_GNU_STACK the kernel may make the stack executable";
}

TEST(Executable, FitsItsSizeLimit)
{
    const Processor* a = abi();
    ASSERT_NE(a, nullptr) << "no size limit known for " << platform().name;
    struct stat st { };
    ASSERT_EQ(stat(program(), &st), 0);
    EXPECT_LE(st.st_size, a->size_limit);
}

// Why no run on the baseline CPU model proves anything here, or "": the
// model is qemu's, natively too.
std::string baseline_unproven()
{
    const Platform& p = platform();
    return p.baseline_gap.empty() ? "" : "under emulation (" + p.name + "): " + p.baseline_gap;
}

TEST(Executable, RunsOnTheBaselineCpu)
{
    const std::string& qemu = platform().baseline.front();
    if (std::string why = fixture::needs({qemu.c_str()}); !why.empty())
        GTEST_SKIP() << why;
    if (std::string why = baseline_unproven(); !why.empty())
        GTEST_SKIP() << why;
    // A CPU model with nothing past the processor's baseline set: an
    // instruction from a later extension stops the program with SIGILL.
    Result r = run({.baseline = true});
    EXPECT_EQ(r.ending, exited(0));
    EXPECT_EQ(r.out, line);
    EXPECT_EQ(r.err, "");
}

// Every other path that runs code of its own, on the same CPU model: a
// compiler may use a later extension on one path and not on another.
struct Path {
    const char* name;
    Condition condition;
    std::string ending;
};

void PrintTo(const Path& p, std::ostream* os)
{
    *os << p.name;
}

class OnBaselineCpu : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string& qemu = platform().baseline.front();
        if (std::string why = fixture::needs({qemu.c_str()}); !why.empty())
            GTEST_SKIP() << why;
        if (std::string why = baseline_unproven(); !why.empty())
            GTEST_SKIP() << why;
    }
};

class EveryPath : public OnBaselineCpu, public testing::WithParamInterface<Path> { };

TEST_P(EveryPath, RunsOnTheBaselineCpu)
{
    Condition c = GetParam().condition;
    c.baseline = true;
    Result r = run(c);
    if (!r.no_namespace.empty())
        GTEST_SKIP() << r.no_namespace;
    EXPECT_EQ(r.ending, GetParam().ending);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// The emulator takes the kernel's SIGPIPE itself, and as the first process of
// a namespace it cannot die of it: that row needs SIGPIPE ignored, so that the
// program's own path runs.
const Path paths[] = {
    {"BrokenPipeSigpipeDefault", {.out = Out::broken_pipe}, killed(SIGPIPE)},
    {"BrokenPipeSigpipeIgnored", {.out = Out::broken_pipe, .sigpipe = Sig::ignored},
        killed(SIGPIPE)},
    {"BrokenPipeSigpipeBlocked", {.out = Out::broken_pipe, .sigpipe = Sig::blocked},
        killed(SIGPIPE)},
    {"BrokenPipeAsPid1", {.out = Out::broken_pipe, .sigpipe = Sig::ignored, .pid1 = true},
        exited(128 + SIGPIPE)},
    {"DeviceFull", {.out = Out::full}, exited(0)},
};
INSTANTIATE_TEST_SUITE_P(Executable, EveryPath, testing::ValuesIn(paths),
    [](const testing::TestParamInfo<Path>& info) { return std::string(info.param.name); });

TEST_F(OnBaselineCpu, WaitsOnAFullPipeThenWritesTheLine)
{
    Waited w = run_on_full_pipe({.baseline = true});
    ASSERT_TRUE(w.filled);
    EXPECT_TRUE(w.waiting) << "gave up on a pipe that was only full";
    EXPECT_EQ(w.result.ending, exited(0));
    EXPECT_EQ(w.written, line);
    EXPECT_EQ(w.result.err, "");
}

// The row's CPU model refuses what the baseline lacks: the canary, one
// instruction of it (named in the table), ends as an illegal instruction
// there and runs to exit 0 on a model that has it, so that a model weakened
// in the table (or an instruction that is no canary) shows.
TEST(Baseline, RefusesTheCanary)
{
    const Processor* row = processor(platform().name);
    ASSERT_TRUE(row);
    if (row->canary_what.empty())
        GTEST_SKIP() << emulated(std::string(row->canary_none));
    if (std::string why = fixture::needs({std::string(row->qemu).c_str()}); !why.empty())
        GTEST_SKIP() << why;
    const std::string qemu(row->qemu), canary_path = canary();
    ASSERT_EQ(access(canary_path.c_str(), X_OK), 0) << canary_path;
    Result refused
        = run({.wrapper = {qemu, "-cpu", std::string(row->cpu)}, .program = canary_path});
    EXPECT_EQ(refused.ending,
        row->canary_ending.empty() ? killed(SIGILL) : std::string(row->canary_ending))
        << row->canary_what << " on " << row->cpu << ": " << refused.err;
    Result ran = run(
        {.wrapper = {qemu, "-cpu", std::string(row->canary_runs_on)}, .program = canary_path});
    EXPECT_EQ(ran.ending, exited(0))
        << row->canary_what << " on " << row->canary_runs_on << ": " << ran.err;
}

} // namespace
