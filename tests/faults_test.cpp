// What no real pipe or file can be made to do on demand: writes that come back
// short, interrupted, would-block, or failing without the kernel's SIGPIPE,
// injected with strace; and what one run asks of the system.
#include "harness.hpp"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

using namespace harness;

namespace {

// The program as strace saw it: each traced call in a compact form such as
// "write 1 12: EINTR" or "poll 1 POLLOUT: 1", every system call's name, and how
// the program ended.
struct Trace {
    std::vector<std::string> calls;
    std::vector<std::string> names;
    std::string ending;
};

Trace parse(const std::string& log)
{
    static const std::regex write_call(R"(^write\((\d+), .*, (\d+)\)\s+= (-?\d+)(?: (E\w+))?)");
    static const std::regex poll_call(
        R"(^p?poll\(\[\{fd=(\d+), events=(\w+)\}\].*\)\s+= (-?\d+)(?: (E\w+))?)");
    static const std::regex name(R"(^(\w+)\()");
    static const std::regex exit_line(R"(^\+\+\+ exited with (\d+) \+\+\+)");
    static const std::regex kill_line(R"(^\+\+\+ killed by SIG(\w+))");
    Trace t;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        std::string text = log.substr(at, end - at);
        at = end + 1;
        // Drop the process id that -f puts in front.
        text.erase(0, text.find_first_not_of("0123456789 "));
        std::smatch m;
        auto result = [&](int value, int error) {
            return m[error].matched ? m[error].str() : m[value].str();
        };
        if (std::regex_search(text, m, write_call))
            t.calls.push_back("write " + m[1].str() + " " + m[2].str() + ": " + result(3, 4));
        else if (std::regex_search(text, m, poll_call))
            t.calls.push_back("poll " + m[1].str() + " " + m[2].str() + ": " + result(3, 4));
        if (std::regex_search(text, m, exit_line))
            t.ending = exited(std::stoi(m[1].str()));
        else if (std::regex_search(text, m, kill_line))
            t.ending = "killed by SIG" + m[1].str();
        else if (std::regex_search(text, m, name))
            t.names.push_back(m[1].str());
    }
    return t;
}

// Why the strace tests cannot run here, or "" when they can.
std::string strace_missing()
{
    static const std::string why = [] {
        if (!on_path("strace"))
            return std::string("strace is not installed");
        Result r = run({.out = Out::null,
            .wrapper = {"strace", "-o", "/dev/null", "-e", "trace=none"},
            .program = "/bin/true"});
        if (r.ending != exited(0))
            return "strace cannot trace here (ptrace not allowed?): " + r.err;
        return std::string();
    }();
    return why;
}

struct Traced {
    Result result;
    Trace trace;
};

Traced run_traced(Condition c, const std::vector<std::string>& strace_args)
{
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/hello-strace-XXXXXX";
    if (!mkdtemp(dir.data()))
        ADD_FAILURE() << "mkdtemp failed";
    std::string log = dir + "/log";
    c.wrapper = {"strace", "-f", "-o", log};
    c.wrapper.insert(c.wrapper.end(), strace_args.begin(), strace_args.end());
    Traced t;
    t.result = run(c);
    t.trace = parse(read_file(log));
    unlink(log.c_str());
    rmdir(dir.c_str());
    return t;
}

struct Fault {
    const char* name;
    std::vector<std::string> inject;
    Sig sigpipe;
    std::string out;
    std::vector<std::string> calls;
    std::string ending;
};

void PrintTo(const Fault& f, std::ostream* os)
{
    *os << f.name;
}

class Injected : public testing::TestWithParam<Fault> { };

TEST_P(Injected, MatchesTable)
{
    if (std::string why = strace_missing(); !why.empty())
        GTEST_SKIP() << why;
    const Fault& f = GetParam();
    std::vector<std::string> args = {"-e", "trace=write,poll,ppoll"};
    for (const auto& i : f.inject) {
        args.push_back("-e");
        args.push_back("inject=" + i);
    }
    Traced t = run_traced({.sigpipe = f.sigpipe}, args);
    EXPECT_EQ(t.trace.calls, f.calls);
    EXPECT_EQ(t.trace.ending, f.ending);
    EXPECT_EQ(t.result.out, f.out);
    // strace reports on standard error only what -o does not catch.
    EXPECT_EQ(t.result.err, "");
}

const std::string all = "write 1 12: 12";
const Fault faults[] = {
    {"InterruptedOnce", {"write:error=EINTR:when=1"}, Sig::default_action, line,
        {"write 1 12: EINTR", all}, exited(0)},
    {"InterruptedFiveTimes", {"write:error=EINTR:when=1..5"}, Sig::default_action, line,
        {"write 1 12: EINTR", "write 1 12: EINTR", "write 1 12: EINTR", "write 1 12: EINTR",
            "write 1 12: EINTR", all},
        exited(0)},
    // An injected count means the first call never ran: only the rest arrives.
    {"ShortWriteOf5", {"write:retval=5:when=1"}, Sig::default_action, " World\n",
        {"write 1 12: 5", "write 1 7: 7"}, exited(0)},
    {"ShortWriteOf11", {"write:retval=11:when=1"}, Sig::default_action, "\n",
        {"write 1 12: 11", "write 1 1: 1"}, exited(0)},
    {"WouldBlockOnce", {"write:error=EAGAIN:when=1"}, Sig::default_action, line,
        {"write 1 12: EAGAIN", "poll 1 POLLOUT: 1", all}, exited(0)},
    {"WaitInterrupted", {"write:error=EAGAIN:when=1", "poll:error=EINTR:when=1"},
        Sig::default_action, line, {"write 1 12: EAGAIN", "poll 1 POLLOUT: EINTR", all}, exited(0)},
    {"BrokenPipeSigpipeDefault", {"write:error=EPIPE"}, Sig::default_action, "",
        {"write 1 12: EPIPE"}, killed(SIGPIPE)},
    {"BrokenPipeSigpipeIgnored", {"write:error=EPIPE"}, Sig::ignored, "", {"write 1 12: EPIPE"},
        killed(SIGPIPE)},
    {"BrokenPipeSigpipeBlocked", {"write:error=EPIPE"}, Sig::blocked, "", {"write 1 12: EPIPE"},
        killed(SIGPIPE)},
    {"NoSpace", {"write:error=ENOSPC"}, Sig::default_action, "", {"write 1 12: ENOSPC"}, exited(0)},
    {"IoError", {"write:error=EIO"}, Sig::default_action, "", {"write 1 12: EIO"}, exited(0)},
    {"BadAddress", {"write:error=EFAULT"}, Sig::default_action, "", {"write 1 12: EFAULT"},
        exited(0)},
    {"QuotaExceeded", {"write:error=EDQUOT"}, Sig::default_action, "", {"write 1 12: EDQUOT"},
        exited(0)},
    {"InvalidArgument", {"write:error=EINVAL"}, Sig::default_action, "", {"write 1 12: EINVAL"},
        exited(0)},
    // Neither of these may turn into an endless loop.
    {"TakesNothingEveryTime", {"write:retval=0"}, Sig::default_action, "", {"write 1 12: 0"},
        exited(0)},
    {"WouldBlockWhilePollFails", {"write:error=EAGAIN", "poll:error=ENOMEM"}, Sig::default_action,
        "", {"write 1 12: EAGAIN", "poll 1 POLLOUT: ENOMEM"}, exited(0)},
};
INSTANTIATE_TEST_SUITE_P(Faults, Injected, testing::ValuesIn(faults),
    [](const testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

// Every system call after exec, in order: the program has no start-up code of
// its own to make any, and a broken pipe takes exactly what restoring and
// raising SIGPIPE needs.
struct Inventory {
    const char* name;
    std::vector<std::string> inject;
    Sig sigpipe;
    std::vector<std::string> names;
    std::string ending;
};

void PrintTo(const Inventory& i, std::ostream* os)
{
    *os << i.name;
}

class SystemCalls : public testing::TestWithParam<Inventory> { };

TEST_P(SystemCalls, AreExactlyThese)
{
    if (std::string why = strace_missing(); !why.empty())
        GTEST_SKIP() << why;
    const Inventory& i = GetParam();
    std::vector<std::string> args;
    for (const auto& inject : i.inject) {
        args.push_back("-e");
        args.push_back("inject=" + inject);
    }
    Traced t = run_traced({.sigpipe = i.sigpipe}, args);
    ASSERT_FALSE(t.trace.names.empty());
    ASSERT_EQ(t.trace.names.front(), "execve");
    std::vector<std::string> after_exec(t.trace.names.begin() + 1, t.trace.names.end());
    EXPECT_EQ(after_exec, i.names);
    EXPECT_EQ(t.trace.ending, i.ending);
    EXPECT_EQ(t.result.err, "");
}

const std::vector<std::string> restore_and_raise
    = {"write", "rt_sigaction", "rt_sigprocmask", "getpid", "kill"};
const Inventory inventories[] = {
    {"OneRun", {}, Sig::default_action, {"write", "exit_group"}, exited(0)},
    {"BrokenPipe", {"write:error=EPIPE"}, Sig::ignored, restore_and_raise, killed(SIGPIPE)},
    // What the first process of a PID namespace sees: the signal goes nowhere.
    {"BrokenPipeSignalNotDelivered", {"write:error=EPIPE", "kill:retval=0"}, Sig::ignored,
        [] {
            auto names = restore_and_raise;
            names.push_back("exit_group");
            return names;
        }(),
        exited(128 + SIGPIPE)},
};
INSTANTIATE_TEST_SUITE_P(AfterExec, SystemCalls, testing::ValuesIn(inventories),
    [](const testing::TestParamInfo<Inventory>& info) { return std::string(info.param.name); });

} // namespace
