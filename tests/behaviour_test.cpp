// The program under each condition a caller can start it in: the bytes on
// standard output, how it ended, and a silent standard error.
#include "fixture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

using namespace harness;

namespace {

struct Case {
    std::string name;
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
    if (std::string why = emulator_hangs(c.condition); !why.empty())
        GTEST_SKIP() << why;
    Result r = run(c.condition);
    if (!r.no_namespace.empty())
        GTEST_SKIP() << r.no_namespace;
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

// A signal the caller blocked, and that came before the program started, stays
// blocked: the broken-pipe path lifts the block on SIGPIPE alone, so SIGPIPE
// ends it and the other signal never does. The first process of a namespace
// exits 141 all the same.
std::vector<Case> other_signal_pending(bool pid1)
{
    std::vector<Case> cases;
    for (int other : {SIGHUP, SIGINT, SIGUSR1, SIGTERM})
        for (const auto& [sigpipe, state, words] : fixture::sigpipe_states)
            cases.push_back({std::string("SIG") + sigabbrev_np(other) + "Sigpipe" + state,
                {.out = Out::broken_pipe, .sigpipe = sigpipe, .pending = {other}, .pid1 = pid1}, "",
                pid1 ? exited(128 + SIGPIPE) : killed(SIGPIPE)});
    return cases;
}
INSTANTIATE_TEST_SUITE_P(
    OtherSignalPending, Outcome, testing::ValuesIn(other_signal_pending(false)), name_of);
INSTANTIATE_TEST_SUITE_P(
    OtherSignalPendingAsPid1, Outcome, testing::ValuesIn(other_signal_pending(true)), name_of);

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
    // A limit within the line: the write takes what fits, the next one fails.
    {"FileSizeLimit5BytesSigxfszIgnored", {.out = Out::file, .sigxfsz = Sig::ignored, .fsize = 5},
        "Hello", exited(0)},
    {"FileSizeLimit5BytesSigxfszBlocked", {.out = Out::file, .sigxfsz = Sig::blocked, .fsize = 5},
        "Hello", exited(0)},
    {"FileSizeLimit5BytesSigxfszDefault", {.out = Out::file, .fsize = 5}, "Hello", killed(SIGXFSZ)},
    // Not a broken pipe: ECONNREFUSED.
    {"DatagramPeerGone", {.out = Out::datagram_peer_gone, .sigpipe = Sig::ignored}, "", exited(0)},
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

TEST(Pid1, BrokenPipeExits141)
{
    std::string not_shown;
    for (Sig sigpipe : {Sig::default_action, Sig::ignored}) {
        Condition c = {.out = Out::broken_pipe, .sigpipe = sigpipe, .pid1 = true};
        if (std::string why = emulator_hangs(c); !why.empty()) {
            not_shown = why;
            continue;
        }
        Result r = run(c);
        if (!r.no_namespace.empty())
            GTEST_SKIP() << r.no_namespace;
        EXPECT_EQ(r.ending, exited(128 + SIGPIPE));
        EXPECT_EQ(r.err, "");
    }
    if (!not_shown.empty())
        GTEST_SKIP() << not_shown;
}

TEST(Pid1, WritesTheLineLikeAnyOtherProcess)
{
    Result r = run({.pid1 = true});
    if (!r.no_namespace.empty())
        GTEST_SKIP() << r.no_namespace;
    EXPECT_EQ(r.ending, exited(0));
    EXPECT_EQ(r.out, line);
}

double cpu_seconds(const rusage& u)
{
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
        + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST(NonBlockingFullPipe, WaitsWithoutSpinningThenWritesTheLine)
{
    Waited w = run_on_full_pipe({});
    ASSERT_TRUE(w.filled);
    const Result& r = w.result;
    EXPECT_TRUE(w.waiting) << "gave up on a pipe that was only full";
    EXPECT_EQ(r.ending, exited(0));
    EXPECT_EQ(w.written, line);
    EXPECT_LT(cpu_seconds(r.usage), 0.1) << "busy while waiting for the pipe";
    // A wait that wakes now and then to try again costs little CPU, but it
    // gives up the processor each time it goes back to sleep. One that waits
    // for the pipe sleeps there once; starting up, and an emulator's own
    // threads, add a few (at most 10 in 200 runs of each processor's program
    // on a machine loaded at twice its cores). Forty leave room for that, not
    // for a retry every 10 ms (a hundred in the second). A slower retry shows
    // in the wait's arguments instead: it has a time limit.
    EXPECT_LE(r.usage.ru_nvcsw, 40)
        << "went to sleep " << r.usage.ru_nvcsw << " times while the pipe was full";
    EXPECT_EQ(r.err, "");
}

TEST(NonBlockingFullPipe, ReaderLeavingWhileItWaitsEndsItBySigpipe)
{
    for (Sig sigpipe : {Sig::default_action, Sig::ignored}) {
        FullPipe pipe;
        ASSERT_GT(pipe.filled, 0u);
        Child child = start({.out = Out::given,
            .out_fd = pipe.write_end,
            .reader_leaves = true,
            .sigpipe = sigpipe});
        usleep(300000);
        // Where no PID namespace could be made, the run ended at once, saying so.
        const bool waiting = running(child);
        close(pipe.read_end);
        pipe.read_end = -1;
        Result r = finish(child);
        if (!r.no_namespace.empty())
            GTEST_SKIP() << r.no_namespace;
        EXPECT_TRUE(waiting) << "ended before the reader left";
        EXPECT_EQ(r.ending, killed(SIGPIPE));
        EXPECT_EQ(r.err, "");
    }
}

// The main conditions again, under a kernel that overwrites every register
// the ABI lets it at each system call: qemu-user, or one kernel, leaves them
// as they were, so a clobber list that forgets one shows only here.
struct Clobbered {
    std::string name;
    Condition condition;
    bool full_pipe; // descriptor 1 a full non-blocking pipe, drained a second later
    std::string out;
    std::string ending;
    // Calls the same kernel refuses: what the program does next must not
    // rest on a register that the refused call was free to overwrite.
    std::vector<std::string> refuse {};
};

void PrintTo(const Clobbered& c, std::ostream* os)
{
    *os << c.name;
}

class ClobberingKernel : public testing::TestWithParam<Clobbered> { };

TEST_P(ClobberingKernel, ChangesNothing)
{
    if (std::string why = no_debugger(); !why.empty())
        GTEST_SKIP() << why;
    if (platform().clobber.empty()) {
        // Nothing to overwrite, whether qemu or the kernel answers the call.
        std::string none = "the kernel overwrites no register but the result";
        std::string why = emulated("qemu-user keeps every register, and " + none);
        GTEST_SKIP() << (why.empty() ? "on " + platform().name + " " + none : why);
    }
    const Clobbered& k = GetParam();
    Condition c = k.condition;
    std::string dir = temp_dir("hello-gdb");
    debug(c, {.refuse = k.refuse, .clobber = true}, dir);
    Result r;
    if (k.full_pipe) {
        Waited w = run_on_full_pipe(c);
        ASSERT_TRUE(w.filled);
        if (!w.result.no_namespace.empty())
            GTEST_SKIP() << w.result.no_namespace;
        EXPECT_TRUE(w.waiting) << "gave up on a pipe that was only full";
        r = w.result;
        r.out = w.written;
    } else {
        r = run(c);
    }
    // Under gdb every run can reach the program's kill, so it needs one.
    if (!r.no_namespace.empty())
        GTEST_SKIP() << r.no_namespace;
    std::string report;
    for (const std::string& line : debugger_report(dir))
        report += line + "\n";
    EXPECT_EQ(r.ending, k.ending) << report;
    EXPECT_EQ(r.out, k.out);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(report.find("clobbered\n"), std::string::npos) << report;
    for (const std::string& name : k.refuse)
        EXPECT_NE(report.find("refused " + name + "\n"), std::string::npos) << report;
}

const Clobbered clobbered[] = {
    {"Pipe", {}, false, line, exited(0)},
    {"FullPipeThatDrains", {}, true, line, exited(0)},
    {"BrokenPipeSigpipeIgnored", {.out = Out::broken_pipe, .sigpipe = Sig::ignored}, false, "",
        killed(SIGPIPE)},
    // The signal to unblock, with what the calls before it left in the registers.
    {"BrokenPipeSigpipeBlocked", {.out = Out::broken_pipe, .sigpipe = Sig::blocked}, false, "",
        killed(SIGPIPE)},
    // exit after a refused exit_group, with the status it was given.
    {"ExitGroupRefused", {}, false, line, exited(0), {"exit_group"}},
    {"BrokenPipeKillAndExitGroupRefused", {.out = Out::broken_pipe, .sigpipe = Sig::ignored}, false,
        "", exited(128 + SIGPIPE), {"kill", "exit_group"}},
};
INSTANTIATE_TEST_SUITE_P(AtEveryCall, ClobberingKernel, testing::ValuesIn(clobbered),
    [](const testing::TestParamInfo<Clobbered>& info) { return info.param.name; });

} // namespace
