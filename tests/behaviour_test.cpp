// The program under each condition a caller can start it in: the bytes on
// standard output, how it ended, and a silent standard error.
#include "harness.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

using namespace harness;

namespace {

struct Case {
    const char* name;
    Condition condition;
    std::string out;
    std::string ending;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

std::string name_of(const testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

std::vector<std::string> many_args()
{
    std::vector<std::string> args;
    for (int i = 0; i < 5000; ++i)
        args.push_back("argument-" + std::to_string(i));
    return args;
}

class Outcome : public testing::TestWithParam<Case> { };

TEST_P(Outcome, MatchesTable)
{
    const Case& c = GetParam();
    Result r = run(c.condition);
    EXPECT_EQ(r.ending, c.ending);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    if (c.condition.in == In::data) {
        EXPECT_EQ(r.unread, "left alone\n") << "standard input was read";
    }
}

const Case invocation[] = {
    {"NoArguments", {}, line, exited(0)},
    {"Help", {.args = {"--help"}}, line, exited(0)},
    {"Version", {.args = {"--version"}}, line, exited(0)},
    {"OptionLike", {.args = {"-n", "-e", "--", "-"}}, line, exited(0)},
    {"EmptyStrings", {.args = {"", ""}}, line, exited(0)},
    {"ManyArguments", {.args = many_args()}, line, exited(0)},
    {"EmptyEnvironment", {.empty_env = true}, line, exited(0)},
    {"StdinClosed", {.in = In::closed}, line, exited(0)},
    {"StdinAtEof", {.in = In::eof}, line, exited(0)},
    {"StdinHoldsData", {.in = In::data}, line, exited(0)},
    {"StdoutRegularFile", {.out = Out::file}, line, exited(0)},
    {"StdoutDevNull", {.out = Out::null}, "", exited(0)},
    {"EverythingAtOnce",
        {.args = {"--help"}, .empty_env = true, .in = In::closed, .out = Out::file}, line,
        exited(0)},
};
INSTANTIATE_TEST_SUITE_P(Invocation, Outcome, testing::ValuesIn(invocation), name_of);

const Case broken_pipe[] = {
    {"PipeSigpipeDefault", {.out = Out::broken_pipe}, "", killed(SIGPIPE)},
    {"PipeSigpipeIgnored", {.out = Out::broken_pipe, .sigpipe = Sig::ignored}, "", killed(SIGPIPE)},
    {"PipeSigpipeBlocked", {.out = Out::broken_pipe, .sigpipe = Sig::blocked}, "", killed(SIGPIPE)},
    {"SocketSigpipeDefault", {.out = Out::broken_socket}, "", killed(SIGPIPE)},
    {"SocketSigpipeIgnored", {.out = Out::broken_socket, .sigpipe = Sig::ignored}, "",
        killed(SIGPIPE)},
    {"SocketSigpipeBlocked", {.out = Out::broken_socket, .sigpipe = Sig::blocked}, "",
        killed(SIGPIPE)},
};
INSTANTIATE_TEST_SUITE_P(BrokenPipe, Outcome, testing::ValuesIn(broken_pipe), name_of);

const Case failures[] = {
    {"StdoutClosed", {.out = Out::closed}, "", exited(0)},
    {"StdoutReadOnly", {.out = Out::readonly}, "", exited(0)},
    {"DeviceFull", {.out = Out::full}, "", exited(0)},
    {"FileSizeLimitSigxfszIgnored", {.out = Out::file, .sigxfsz = Sig::ignored, .fsize = 0}, "",
        exited(0)},
    {"FileSizeLimitSigxfszBlocked", {.out = Out::file, .sigxfsz = Sig::blocked, .fsize = 0}, "",
        exited(0)},
    // Not the program's doing: the kernel's default for the limit.
    {"FileSizeLimitSigxfszDefault", {.out = Out::file, .fsize = 0}, "", killed(SIGXFSZ)},
};
INSTANTIATE_TEST_SUITE_P(FailureIgnored, Outcome, testing::ValuesIn(failures), name_of);

TEST(OneWrite, PacketPipeGetsTheWholeLineInOneRead)
{
    // In packet mode each read returns at most one write: two writes would
    // show as two reads.
    int p[2];
    ASSERT_EQ(pipe2(p, O_DIRECT | O_CLOEXEC), 0);
    Child child = start({.out = Out::given, .out_fd = p[1]});
    Result r = finish(child);
    char buf[4096];
    ssize_t first = read(p[0], buf, sizeof buf);
    ASSERT_GT(first, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(first)), line);
    EXPECT_EQ(read(p[0], buf, sizeof buf), 0) << "more than one write reached the pipe";
    close(p[0]);
    EXPECT_EQ(r.ending, exited(0));
    EXPECT_EQ(r.err, "");
}

// Under emulation with SIGPIPE at its default, qemu-user takes the kernel's
// SIGPIPE itself, as the guest's death, and as PID 1 waits for ever on its own
// re-raise, which the kernel discards: the program never sees the broken pipe.
const std::string emulator_takes_sigpipe = "with SIGPIPE at its default, qemu-user takes the "
                                           "kernel's SIGPIPE itself and, as PID 1, waits for ever";

TEST(BrokenPipe, FirstProcessOfPidNamespaceExits141)
{
    for (Sig sigpipe : {Sig::default_action, Sig::ignored}) {
        if (sigpipe == Sig::default_action && !emulated("").empty())
            continue;
        Result r = run({.out = Out::broken_pipe, .sigpipe = sigpipe, .pid1 = true});
        if (!r.no_namespace.empty())
            GTEST_SKIP() << r.no_namespace;
        EXPECT_EQ(r.ending, exited(128 + SIGPIPE));
        EXPECT_EQ(r.err, "");
    }
    if (std::string why = emulated(emulator_takes_sigpipe); !why.empty())
        GTEST_SKIP() << why;
}

TEST(Pid1, WritesTheLineLikeAnyOtherProcess)
{
    Result r = run({.pid1 = true});
    if (!r.no_namespace.empty())
        GTEST_SKIP() << r.no_namespace;
    EXPECT_EQ(r.ending, exited(0));
    EXPECT_EQ(r.out, line);
}

// A non-blocking pipe that holds as much as it can take.
struct FullPipe {
    int read_end = -1, write_end = -1;
    size_t filled = 0;

    FullPipe()
    {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return;
        read_end = p[0];
        write_end = p[1];
        fcntl(write_end, F_SETFL, O_NONBLOCK);
        static char junk[65536];
        for (ssize_t n; (n = write(write_end, junk, sizeof junk)) > 0;)
            filled += static_cast<size_t>(n);
    }
    ~FullPipe()
    {
        if (read_end >= 0)
            close(read_end);
    }
    // Reads back exactly what was put in to fill it.
    void drain()
    {
        static char junk[65536];
        for (size_t left = filled; left > 0;) {
            ssize_t n = read(read_end, junk, left < sizeof junk ? left : sizeof junk);
            if (n <= 0)
                return;
            left -= static_cast<size_t>(n);
        }
    }
};

double cpu_seconds(const rusage& u)
{
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
        + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST(NonBlockingFullPipe, WaitsWithoutSpinningThenWritesTheLine)
{
    FullPipe pipe;
    ASSERT_GT(pipe.filled, 0u);
    Child child = start({.out = Out::given, .out_fd = pipe.write_end});
    sleep(1);
    EXPECT_TRUE(running(child)) << "gave up on a pipe that was only full";
    pipe.drain();
    Result r = finish(child);
    EXPECT_EQ(r.ending, exited(0));
    EXPECT_EQ(slurp(pipe.read_end), line);
    EXPECT_LT(cpu_seconds(r.usage), 0.1) << "busy while waiting for the pipe";
    EXPECT_EQ(r.err, "");
}

TEST(NonBlockingFullPipe, ReaderLeavingWhileItWaitsEndsItBySigpipe)
{
    for (Sig sigpipe : {Sig::default_action, Sig::ignored}) {
        FullPipe pipe;
        ASSERT_GT(pipe.filled, 0u);
        Child child = start({.out = Out::given, .out_fd = pipe.write_end, .sigpipe = sigpipe});
        usleep(300000);
        EXPECT_TRUE(running(child));
        close(pipe.read_end);
        pipe.read_end = -1;
        Result r = finish(child);
        EXPECT_EQ(r.ending, killed(SIGPIPE));
        EXPECT_EQ(r.err, "");
    }
}

} // namespace
