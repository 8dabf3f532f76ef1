// What a run asks of the system, seen by strace: every call after exec, with
// a broken pipe injected where the kernel would not give one on demand.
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

Traced run_traced(Condition c, const std::vector<std::string>& strace_args)
{
    std::string dir = temp_dir("hello-strace");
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
