// What a run asks of the system, seen by strace: every call after exec, with
// a broken pipe injected where the kernel would not give one on demand. Under
// emulation qemu-user's own -strace shows the program's calls, not the
// emulator's.
#include "harness.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

using namespace harness;

namespace {

// The program as strace saw it: every system call's name, and how it ended.
struct Trace {
    std::vector<std::string> names;
    std::string ending;
};

Trace parse(const std::string& log)
{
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
        if (!platform().emulator.empty())
            return std::string();
        if (!on_path("strace"))
            return std::string("strace is not installed (apt-get install strace)");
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

// The program's calls from strace, or from the emulator's log where it runs
// under one; the emulator's log starts after exec and has no ending of its own.
Traced run_traced(Condition c, const std::vector<std::string>& strace_args)
{
    std::string dir = temp_dir("hello-strace");
    std::string log = dir + "/log";
    bool emulated = !platform().emulator.empty();
    if (emulated) {
        c.emulator_options = {"-strace", "-D", log};
    } else {
        c.wrapper = {"strace", "-f", "-o", log};
        c.wrapper.insert(c.wrapper.end(), strace_args.begin(), strace_args.end());
    }
    Traced t;
    t.result = run(c);
    t.trace = parse(read_file(log));
    if (emulated) {
        t.trace.names.insert(t.trace.names.begin(), "execve");
        t.trace.ending = t.result.ending;
    }
    unlink(log.c_str());
    rmdir(dir.c_str());
    return t;
}

// Every system call after exec, in order: the program has no start-up code of
// its own to make any, and a broken pipe takes exactly what restoring and
// raising SIGPIPE needs.
struct Inventory {
    const char* name;
    Condition condition;
    std::vector<std::string> inject;
    std::vector<std::string> names;
    std::string ending;
    // Injected only where strace runs in front of the program, standing in
    // for what the row's condition gives the emulator for real.
    std::vector<std::string> native_inject {};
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
    if (!i.inject.empty())
        if (std::string why = emulated("strace's injected faults would reach the emulator's "
                                       "own calls, not the program's");
            !why.empty())
            GTEST_SKIP() << why;
    std::vector<std::string> injected = i.inject;
    injected.insert(injected.end(), i.native_inject.begin(), i.native_inject.end());
    std::vector<std::string> args;
    for (const auto& inject : injected) {
        args.push_back("-e");
        args.push_back("inject=" + inject);
    }
    Traced t = run_traced(i.condition, args);
    if (!t.result.no_namespace.empty())
        GTEST_SKIP() << t.result.no_namespace;
    ASSERT_FALSE(t.trace.names.empty());
    ASSERT_EQ(t.trace.names.front(), "execve");
    std::vector<std::string> after_exec(t.trace.names.begin() + 1, t.trace.names.end());
    EXPECT_EQ(after_exec, i.names);
    EXPECT_EQ(t.trace.ending, i.ending);
    EXPECT_EQ(t.result.err, "");
}

const std::vector<std::string> restore_and_raise
    = {"write", "rt_sigaction", "rt_sigprocmask", "getpid", "kill"};
const std::vector<std::string> restore_and_exit
    = {"write", "rt_sigaction", "rt_sigprocmask", "getpid", "exit_group"};
const Inventory inventories[] = {
    {"OneRun", {}, {}, {"write", "exit_group"}, exited(0)},
    {"BrokenPipe", {.sigpipe = Sig::ignored}, {"write:error=EPIPE"}, restore_and_raise,
        killed(SIGPIPE)},
    // What the first process of a PID namespace sees: the signal goes nowhere.
    {"BrokenPipeSignalNotDelivered", {.sigpipe = Sig::ignored},
        {"write:error=EPIPE", "kill:retval=0"},
        [] {
            auto names = restore_and_raise;
            names.push_back("exit_group");
            return names;
        }(),
        exited(128 + SIGPIPE)},
    // The kernel's own broken pipe, where it sends no signal of its own.
    {"ReaderGone", {.out = Out::broken_pipe, .sigpipe = Sig::ignored}, {}, restore_and_raise,
        killed(SIGPIPE)},
    // The first process of a PID namespace makes no kill at all. strace is
    // that process here, so the program is told it is.
    {"ReaderGoneAsPid1", {.out = Out::broken_pipe, .sigpipe = Sig::ignored, .pid1 = true}, {},
        restore_and_exit, exited(128 + SIGPIPE), {"getpid:retval=1"}},
};
INSTANTIATE_TEST_SUITE_P(AfterExec, SystemCalls, testing::ValuesIn(inventories),
    [](const testing::TestParamInfo<Inventory>& info) { return std::string(info.param.name); });

} // namespace
