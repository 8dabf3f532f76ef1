// What a run asks of the system, seen by strace: every call after exec, with
// a broken pipe injected where the kernel would not give one on demand, and
// getpid answered with what a seccomp filter or a tracer can make of it. Under
// emulation qemu-user's own -strace shows the program's calls, not the
// emulator's.
#include "harness.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

using namespace harness;

namespace {

// The program as strace saw it: every system call's name, and how it ended.
struct Trace {
    std::vector<std::string> names;
    std::string ending;
};

// With `only_exec_of`, the process that made that execve alone, from there on:
// what started it is no part of the run.
Trace parse(const std::string& log, const std::string& only_exec_of = "")
{
    static const std::regex name(R"(^(\w+)\()");
    static const std::regex exit_line(R"(^\+\+\+ exited with (\d+) \+\+\+)");
    static const std::regex kill_line(R"(^\+\+\+ killed by SIG(\w+))");
    Trace t;
    std::string only; // the process id, once its execve is seen
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        std::string text = log.substr(at, end - at);
        at = end + 1;
        if (!only_exec_of.empty()) {
            const std::string exec = "execve(\"" + only_exec_of + "\"";
            size_t gap = text.find(' ');
            std::string pid = text.substr(0, gap);
            size_t call = text.find_first_not_of(' ', gap);
            if (only.empty() && call != std::string::npos
                && text.compare(call, exec.size(), exec) == 0)
                only = pid;
            if (pid != only)
                continue;
        }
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

// Where a traced run takes place. A kill with a process id that is not the
// program's own may reach every process the caller can signal: every run
// that can make one is kept in a PID namespace of the test's own.
enum class Where {
    here, // a child of the test
    // In a namespace whose first process, a shell leading its session, starts
    // a neighbour in its process group, runs strace, and then exits 0 only if
    // the neighbour was still there to be ended by it. The SIGPIPE state is
    // the program's alone (set by env): the neighbour's stays at its default,
    // where a SIGPIPE would end it.
    beside_neighbour,
    // The first process of a namespace of its own, made by unshare under
    // strace, itself the first process of one of the test's: a guard that ends
    // strace ends all it started.
    first,
};

std::vector<std::string> neighbour_shell()
{
    return {"sh", "-c", R"(sleep 600 & neighbour=$!
"$@"
kill -TERM $neighbour 2>/dev/null; wait $neighbour 2>/dev/null; status=$?
[ $status -eq 143 ] && exit 0
echo "the neighbour in the program's namespace and process group ended with status $status" >&2
exit 1)",
        "sh"};
}

Traced run_traced(
    Condition c, const std::vector<std::string>& strace_args, Where where = Where::here)
{
    std::string dir = temp_dir("hello-strace");
    std::string log = dir + "/log";
    std::vector<std::string> strace = {"strace", "-f", "-o", log};
    strace.insert(strace.end(), strace_args.begin(), strace_args.end());
    switch (where) {
    case Where::here:
        c.wrapper = strace;
        break;
    case Where::beside_neighbour:
        c.wrapper = neighbour_shell();
        c.wrapper.push_back("env");
        if (ignores(c.sigpipe))
            c.wrapper.push_back("--ignore-signal=PIPE");
        if (blocks(c.sigpipe))
            c.wrapper.push_back("--block-signal=PIPE");
        c.wrapper.insert(c.wrapper.end(), strace.begin(), strace.end());
        c.sigpipe = Sig::default_action;
        c.pid1 = true;
        break;
    case Where::first:
        c.wrapper = strace;
        c.wrapper.push_back("unshare");
        // Without root, in a user namespace of its own, as `unshare -Urpf` does.
        if (geteuid() != 0) {
            c.wrapper.push_back("--user");
            c.wrapper.push_back("--map-root-user");
        }
        c.wrapper.push_back("--pid");
        c.wrapper.push_back("--fork");
        c.pid1 = true;
        break;
    }
    // Under emulation the emulator's log has the program's own calls: from
    // after exec, with no ending of its own. qemu is then the namespace's
    // first process itself. Beside the neighbour strace stays, tracing the
    // emulator: only the ending and the kills count there.
    bool from_emulator = !platform().emulator.empty() && where != Where::beside_neighbour;
    if (from_emulator) {
        c.wrapper = {};
        c.emulator_options = {"-strace", "-D", log};
    }
    Traced t;
    t.result = run(c);
    t.trace = parse(read_file(log), where == Where::first && !from_emulator ? program() : "");
    if (from_emulator) {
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
    std::vector<std::string> inject;
    Sig sigpipe;
    std::vector<std::string> names;
    std::string ending;
    Where where = Where::here;
    Out out = Out::pipe;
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
    std::vector<std::string> args;
    for (const auto& inject : i.inject) {
        args.push_back("-e");
        args.push_back("inject=" + inject);
    }
    Traced t = run_traced({.out = i.out, .sigpipe = i.sigpipe}, args, i.where);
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
// No process id above 1 to signal: the same, without the kill.
const std::vector<std::string> restore_and_exit
    = {"write", "rt_sigaction", "rt_sigprocmask", "getpid", "exit_group"};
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
    // The kernel's own broken pipe, where it sends no signal of its own.
    {"ReaderGone", {}, Sig::ignored, restore_and_raise, killed(SIGPIPE), Where::here,
        Out::broken_pipe},
    {"BrokenPipeGetpidFails", {"write:error=EPIPE", "getpid:error=EPERM"}, Sig::ignored,
        restore_and_exit, exited(128 + SIGPIPE), Where::beside_neighbour},
    {"BrokenPipeGetpidZero", {"write:error=EPIPE", "getpid:retval=0"}, Sig::ignored,
        restore_and_exit, exited(128 + SIGPIPE), Where::beside_neighbour},
    // A real broken pipe: an injected one would reach unshare's own writes too,
    // and as the first process the program outlives the kernel's signal.
    {"BrokenPipeAsPid1", {}, Sig::ignored, restore_and_exit, exited(128 + SIGPIPE), Where::first,
        Out::broken_pipe},
};
INSTANTIATE_TEST_SUITE_P(AfterExec, SystemCalls, testing::ValuesIn(inventories),
    [](const testing::TestParamInfo<Inventory>& info) { return std::string(info.param.name); });

// A broken pipe where getpid gives no process id above 1 (an error, 0, or 1
// itself): the program signals nothing, neither the neighbour that shares its
// namespace and process group nor anything else, and exits 141.
struct BadPid {
    std::string name;
    std::string getpid; // strace's answer, as in inject=getpid:error=EPERM
    Sig sigpipe;
};

void PrintTo(const BadPid& b, std::ostream* os)
{
    *os << b.name;
}

std::vector<BadPid> bad_pids()
{
    const std::pair<const char*, const char*> answers[] = {
        {"Eperm", "error=EPERM"}, // -1: every process the caller may signal
        {"Esrch", "error=ESRCH"}, // -3: the process group 3
        {"Zero", "retval=0"}, // the caller's own process group
        {"One", "retval=1"}, // the namespace's first process
    };
    const std::pair<Sig, const char*> states[]
        = {{Sig::default_action, "Default"}, {Sig::ignored, "Ignored"}, {Sig::blocked, "Blocked"}};
    std::vector<BadPid> rows;
    for (const auto& [name, answer] : answers)
        for (const auto& [sigpipe, state] : states)
            rows.push_back({std::string(name) + "Sigpipe" + state, answer, sigpipe});
    return rows;
}

class GetpidAnswered : public testing::TestWithParam<BadPid> { };

TEST_P(GetpidAnswered, SignalsNothingAndExits141)
{
    if (std::string why = strace_missing(); !why.empty())
        GTEST_SKIP() << why;
    const BadPid& b = GetParam();
    Traced t = run_traced({.sigpipe = b.sigpipe},
        {"-e", "inject=write:error=EPIPE", "-e", "inject=getpid:" + b.getpid},
        Where::beside_neighbour);
    if (!t.result.no_namespace.empty())
        GTEST_SKIP() << t.result.no_namespace;
    EXPECT_EQ(t.result.ending, exited(0)) << "the neighbour did not outlive the program";
    EXPECT_EQ(t.trace.ending, exited(128 + SIGPIPE));
    EXPECT_EQ(std::count(t.trace.names.begin(), t.trace.names.end(), "kill"), 0)
        << "a kill with a process id that is not the program's own";
    EXPECT_EQ(t.result.err, "");
}

INSTANTIATE_TEST_SUITE_P(BrokenPipe, GetpidAnswered, testing::ValuesIn(bad_pids()),
    [](const testing::TestParamInfo<BadPid>& info) { return info.param.name; });

} // namespace
