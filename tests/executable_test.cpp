// The executable as a file: static, 64-bit, for its processor, one
// read+execute segment, small, and runnable on a processor with no more than
// the baseline instruction set.
#include "harness.hpp"

#include <elf.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace harness;

namespace {

std::string image()
{
    return read_file(program());
}

template <typename T> const T* at(const std::string& file, size_t offset)
{
    if (offset > file.size() || file.size() - offset < sizeof(T))
        return nullptr;
    return reinterpret_cast<const T*>(file.data() + offset);
}

TEST(Executable, IsStatic64BitElfForItsProcessor)
{
    std::string file = image();
    const auto* eh = at<Elf64_Ehdr>(file, 0);
    ASSERT_NE(eh, nullptr) << "too short for an ELF header";
    ASSERT_EQ(memcmp(eh->e_ident, ELFMAG, SELFMAG), 0) << "not an ELF file";
    EXPECT_EQ(eh->e_ident[EI_CLASS], ELFCLASS64);
    EXPECT_EQ(eh->e_ident[EI_DATA], ELFDATA2LSB);
    EXPECT_EQ(eh->e_machine, platform().machine) << "not built for " << platform().name;
    ASSERT_EQ(eh->e_phentsize, sizeof(Elf64_Phdr));

    for (size_t i = 0; i < eh->e_phnum; ++i) {
        const auto* ph = at<Elf64_Phdr>(file, eh->e_phoff + i * sizeof(Elf64_Phdr));
        ASSERT_NE(ph, nullptr) << "program header " << i << " lies outside the file";
        EXPECT_NE(ph->p_type, static_cast<Elf64_Word>(PT_INTERP))
            << "asks for a program interpreter";
        if (ph->p_type != PT_DYNAMIC)
            continue;
        for (size_t d = 0; d < ph->p_filesz / sizeof(Elf64_Dyn); ++d) {
            const auto* dyn = at<Elf64_Dyn>(file, ph->p_offset + d * sizeof(Elf64_Dyn));
            ASSERT_NE(dyn, nullptr);
            if (dyn->d_tag == DT_NULL)
                break;
            EXPECT_NE(dyn->d_tag, DT_NEEDED) << "needs a shared library";
        }
    }
}

TEST(Executable, OneReadExecuteSegmentAndNothingWritable)
{
    std::string file = image();
    const auto* eh = at<Elf64_Ehdr>(file, 0);
    ASSERT_NE(eh, nullptr) << "too short for an ELF header";
    int loads = 0, stacks = 0;
    for (size_t i = 0; i < eh->e_phnum; ++i) {
        const auto* ph = at<Elf64_Phdr>(file, eh->e_phoff + i * sizeof(Elf64_Phdr));
        ASSERT_NE(ph, nullptr) << "program header " << i << " lies outside the file";
        EXPECT_NE(ph->p_type, static_cast<Elf64_Word>(PT_DYNAMIC)) << "has a dynamic section";
        EXPECT_FALSE(ph->p_type == PT_LOAD && (ph->p_flags & PF_W))
            << "segment " << i << " is writable";
        if (ph->p_type == PT_LOAD) {
            ++loads;
            EXPECT_EQ(ph->p_flags, static_cast<Elf64_Word>(PF_R | PF_X)) << "segment " << i;
        } else if (ph->p_type == PT_GNU_STACK) {
            ++stacks;
            EXPECT_FALSE(ph->p_flags & PF_X) << "asks for an executable stack";
        }
    }
    EXPECT_EQ(loads, 1) << "loadable segments";
    EXPECT_EQ(stacks, 1) << "without PT_GNU_STACK the kernel may make the stack executable";
}

TEST(Executable, FitsIn1KiB)
{
    struct stat st { };
    ASSERT_EQ(stat(program(), &st), 0);
    EXPECT_LE(st.st_size, 1024);
}

TEST(Executable, RunsOnTheBaselineCpu)
{
    const std::string& qemu = platform().baseline.front();
    if (!on_path(qemu))
        GTEST_SKIP() << qemu << " is not installed (apt-get install qemu-user)";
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
        if (!on_path(qemu))
            GTEST_SKIP() << qemu << " is not installed (apt-get install qemu-user)";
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

} // namespace
