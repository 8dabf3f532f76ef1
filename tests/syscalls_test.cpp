// What a run asks of the system, seen by strace: every call after exec with
// its arguments, with a broken pipe injected where the kernel would not give
// one on demand, the exits refused, and getpid answered with what a seccomp
// filter or a tracer can make of it. Under
// emulation qemu-user's own -strace shows the program's calls, not the
// emulator's.
#include "fixture.hpp"
#include "processors.hpp"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <tuple>

using namespace harness;

namespace {

// One system call as a log shows it: its name and arguments, and what it gave.
struct Call {
    std::string text; // as in write(1, "Hello World\n", 12)
    std::string result; // as in 12, or -1 EPIPE (Broken pipe); empty where none is shown
};

// The program as a log saw it: every system call, and how it ended.
struct Trace {
    std::vector<Call> calls;
    std::string ending;
};

// Reads strace's log, or qemu-user's -strace log. With `only_exec_of`, the
// process that made that execve alone, from there on: what started it is no
// part of the run. A call that strace -f cut in two ("<unfinished ...>", then
// "<... NAME resumed>") is put together again.
Trace parse(const std::string& log, const std::string& only_exec_of = "")
{
    static const std::regex call_line(R"(^(\w+\(.*?\))\s*(?:= (.*))?$)");
    static const std::regex exit_line(R"(^\+\+\+ exited with (\d+) \+\+\+)");
    static const std::regex kill_line(R"(^\+\+\+ killed by SIG(\w+))");
    static const std::regex resumed(R"(^<\.\.\. \w+ resumed>)");
    // qemu-user's -strace, of a number it has no name for.
    static const std::regex unknown(R"(^Unknown syscall (\d+))");
    const std::string unfinished = " <unfinished ...>";
    const std::string exec = "execve(\"" + only_exec_of + "\"";
    Trace t;
    std::string only; // the process id, once its execve is seen
    std::map<std::string, std::string> pending; // a call another process's line cut in two
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        std::string text = log.substr(at, end - at);
        at = end + 1;
        // The process id that -f (and qemu) put in front, and the call after it.
        size_t gap = text.find_first_not_of("0123456789");
        std::string pid = text.substr(0, gap);
        text.erase(0, text.find_first_not_of("0123456789 "));
        if (text.size() >= unfinished.size()
            && text.compare(text.size() - unfinished.size(), unfinished.size(), unfinished) == 0) {
            pending[pid] = text.substr(0, text.size() - unfinished.size());
            continue;
        }
        std::smatch m;
        if (std::regex_search(text, m, resumed)) {
            text = pending[pid] + m.suffix().str();
            pending.erase(pid);
        }
        if (!only_exec_of.empty()) {
            if (only.empty() && text.compare(0, exec.size(), exec) == 0)
                only = pid;
            if (pid != only)
                continue;
        }
        if (std::regex_search(text, m, exit_line))
            t.ending = exited(std::stoi(m[1].str()));
        else if (std::regex_search(text, m, kill_line))
            t.ending = "killed by SIG" + m[1].str();
        else if (std::regex_match(text, m, call_line))
            t.calls.push_back({m[1].str(), m[2].str()});
        else if (std::regex_search(text, m, unknown))
            t.calls.push_back({"syscall(" + m[1].str() + ")", ""});
    }
    return t;
}

size_t kills(const Trace& t)
{
    return std::count_if(t.calls.begin(), t.calls.end(),
        [](const Call& c) { return c.text.rfind("kill(", 0) == 0; });
}

// Why the strace tests cannot run here, or "" when they can.
std::string strace_missing()
{
    static const std::string why = [] {
        if (std::string why = fixture::needs({"strace"}); !why.empty())
            return why;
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
    std::vector<std::string> report; // gdb's, where it played the kernel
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
    // The shell's own word on how the program died ("Illegal instruction")
    // is not the program's: only the program writes to the test's stderr,
    // and a shell says nothing of a command it started in the background.
    return {"sh", "-c", R"(sleep 600 & neighbour=$!
exec 3>&2 2>/dev/null
"$@" 2>&3 & wait $!
kill -TERM $neighbour; wait $neighbour; status=$?
[ $status -eq 143 ] && exit 0
echo "the neighbour in the program's namespace and process group ended with status $status" >&3
exit 1)",
        "sh"};
}

// With `kernel`, gdb plays it under emulation, in strace's place. A program
// named outright (Condition::program) runs without the emulator.
Traced run_traced(Condition c, const std::vector<std::string>& strace_args,
    Where where = Where::here, bool full_pipe = false, const Kernel* kernel = nullptr)
{
    std::string dir = temp_dir("hello-strace");
    std::string log = dir + "/log", emulator_log = dir + "/emulator-log";
    // Under emulation qemu-user's own -strace shows the program's calls, from
    // after exec, with no ending of its own; strace would show the emulator's.
    // Faults that strace injects reach the emulator's calls, though: there
    // only the ending and the kills count. Beside the neighbour strace stays,
    // tracing the emulator, for the ending.
    bool emulated = !platform().emulator.empty() && c.program.empty();
    bool from_emulator = emulated && strace_args.empty();
    bool traced = !from_emulator || where == Where::beside_neighbour;
    std::vector<std::string> strace;
    if (traced) {
        strace = {"strace", "-f", "-o", log};
        strace.insert(strace.end(), strace_args.begin(), strace_args.end());
    }
    if (from_emulator)
        c.emulator_options = {"-strace", "-D", emulator_log};
    switch (where) {
    case Where::here:
        if (kernel)
            debug(c, *kernel, dir);
        c.wrapper.insert(c.wrapper.end(), strace.begin(), strace.end());
        break;
    case Where::beside_neighbour:
        c.wrapper = neighbour_shell();
        c.wrapper.push_back("env");
        if (ignores(c.sigpipe))
            c.wrapper.push_back("--ignore-signal=PIPE");
        if (blocks(c.sigpipe))
            c.wrapper.push_back("--block-signal=PIPE");
        // gdb outside strace's view: what strace sees end is the emulator.
        if (kernel)
            debug(c, *kernel, dir);
        c.wrapper.insert(c.wrapper.end(), strace.begin(), strace.end());
        c.sigpipe = Sig::default_action;
        c.pid1 = true;
        break;
    case Where::first:
        // The emulator is then the namespace's first process itself.
        c.wrapper = strace;
        if (traced) {
            c.wrapper.push_back("unshare");
            // Without root, in a user namespace of its own, as `unshare -Urpf` does.
            if (geteuid() != 0) {
                c.wrapper.push_back("--user");
                c.wrapper.push_back("--map-root-user");
            }
            c.wrapper.push_back("--pid");
            c.wrapper.push_back("--fork");
        }
        c.pid1 = true;
        break;
    }
    Traced t;
    if (full_pipe) {
        Waited w = run_on_full_pipe(c);
        t.result = w.result;
        t.result.out = w.written;
    } else {
        t.result = run(c);
    }
    // What strace says of itself (an injected value it clips for a 32-bit
    // process, say) is not the program's, nor qemu-user's word on the
    // signal that ended the program.
    t.result.err = std::regex_replace(t.result.err,
        std::regex("^(strace: |qemu: uncaught target signal )[^\n]*\n", std::regex::multiline), "");
    if (kernel)
        t.report = debugger_report(dir);
    if (traced)
        t.trace = parse(read_file(log), where == Where::first ? program() : "");
    else
        t.trace.ending = t.result.ending;
    if (from_emulator) {
        t.trace.calls = parse(read_file(emulator_log)).calls;
        t.trace.calls.insert(t.trace.calls.begin(), {"execve", ""});
    }
    unlink(log.c_str());
    unlink(emulator_log.c_str());
    rmdir(dir.c_str());
    return t;
}

// One call the program must make, as strace shows it and as qemu-user's
// -strace does (with pointers where strace shows what they point to): each a
// regular expression, where PID stands for what getpid gave in the same run.
struct Expected {
    std::string native, emulated;
    // Under emulation the call may not show at all (a refused call, below).
    bool emulated_optional = false;
};

const Expected write_line = {R"(write\(1, "Hello World\\n", 12\))", R"(write\(1,0x[0-9a-f]+,12\))"};
// Descriptor 1, for it to take data, with no time limit and no signal mask.
const Expected wait_for_room = {R"(poll\(\[\{fd=1, events=POLLOUT\}\], 1, -1\))"
                                R"(|ppoll\(\[\{fd=1, events=POLLOUT\}\], 1, NULL, NULL, \d+\))",
    // qemu shows six registers, whatever the call takes, and some of them as
    // signed numbers (a stack address high in hppa's 32 bits).
    R"(poll\(-?\w+,1,-1(,-?\w+)*\)|ppoll\(-?\w+,1,0,0(,-?\w+)*\))"};
const Expected restore
    = {R"(rt_sigaction\(SIGPIPE, \{sa_handler=SIG_DFL, sa_mask=\[\], sa_flags=0\}, NULL, 8\))",
        R"(rt_sigaction\(SIGPIPE,0x[0-9a-f]+,NULL\))"};
const Expected unblock = {R"(rt_sigprocmask\(SIG_UNBLOCK, \[PIPE\], NULL, 8\))",
    R"(rt_sigprocmask\(SIG_UNBLOCK,0x[0-9a-f]+,NULL\))"};
// getxpid where the processor has no getpid (Alpha), shown by qemu with the
// six registers it takes for arguments.
const Expected get_pid = {R"(getx?pid\(\))", R"(getpid\(\)|getxpid\([^)]*\))"};
const Expected kill_self = {R"(kill\(PID, SIGPIPE\))", R"(kill\(PID,SIGPIPE\))"};
// The largest process id a kernel can give, as getpid's answer.
constexpr long largest_pid = 4 * 1024 * 1024 - 1;
const Expected kill_largest = {"kill\\(" + std::to_string(largest_pid) + ", SIGPIPE\\)",
    "kill\\(" + std::to_string(largest_pid) + ",SIGPIPE\\)"};

Expected exit_group(int status)
{
    std::string text = R"(exit_group\()" + std::to_string(status) + R"(\))";
    return {text, text};
}

Expected exit_thread(int status)
{
    std::string text = R"(exit\()" + std::to_string(status) + R"(\))";
    return {text, text};
}

// A call that gdb refused under emulation, as qemu-user shows it: by the
// number put in its place (debug()), which it has no name for; or not at all,
// where qemu answers a number past its own table before it logs (o32 MIPS).
// gdb's report names every call it refused, either way.
Expected refused(Expected call)
{
    call.emulated = R"(syscall\(32767\))";
    call.emulated_optional = true;
    return call;
}

// Whether the calls after exec are the expected ones, one for one; else
// both lists, to show the difference.
std::string mismatch(
    const std::vector<Call>& seen, const std::vector<Expected>& expected, bool emulated)
{
    std::string pid = "(?!)"; // no getpid answer: no kill can match
    const std::regex answers_pid(emulated ? get_pid.emulated : get_pid.native);
    for (const Call& c : seen)
        if (std::regex_match(c.text, answers_pid))
            pid = c.result;
    bool same = true;
    size_t next = 0; // the first seen call not yet matched
    std::string text = "expected:";
    for (const Expected& e : expected) {
        std::string pattern = emulated ? e.emulated : e.native;
        for (size_t at; (at = pattern.find("PID")) != std::string::npos;)
            pattern.replace(at, 3, pid);
        bool optional = emulated && e.emulated_optional;
        if (next < seen.size() && std::regex_match(seen[next].text, std::regex(pattern)))
            ++next;
        else if (!optional)
            same = false;
        text += "\n  " + pattern + (optional ? " (or nothing)" : "");
    }
    same = same && next == seen.size();
    text += "\nseen:";
    for (const Call& c : seen)
        text += "\n  " + c.text + (c.result.empty() ? "" : " = " + c.result);
    return same ? "" : text;
}

// Every system call after exec, in order, with the arguments that are the
// behaviour: the program has no start-up code of its own to make any, and a
// broken pipe takes exactly what restoring and raising SIGPIPE needs. Every
// row that reaches the broken-pipe path runs beside a neighbour, or as a
// namespace's first process.
struct Inventory {
    const char* name;
    std::vector<std::string> inject;
    Sig sigpipe;
    std::vector<Expected> calls;
    std::string ending;
    std::string out; // the bytes that reach descriptor 1
    Where where = Where::beside_neighbour;
    Out out_kind = Out::pipe;
    bool full_pipe = false; // descriptor 1 a full non-blocking pipe, drained a second later
    // Under emulation, what gdb does in place of the injections, which would
    // reach the emulator; without it the row cannot run there.
    std::optional<Kernel> kernel {};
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
    // A run that the trap ends shows nothing where the emulator hides its signal.
    if (i.ending == killed(platform().trap) && !platform().trap_gap.empty())
        GTEST_SKIP() << emulated(platform().trap_gap);
    // Where this kernel runs another processor's program itself, strace's
    // injections reach the program: no emulator between.
    bool native = platform().emulator.empty() || (!i.inject.empty() && runs_here());
    const Kernel* kernel = i.kernel && !native ? &*i.kernel : nullptr;
    if (!i.inject.empty() && !native && !kernel)
        if (std::string why = emulated("strace's injected faults would reach the emulator's "
                                       "own calls, not the program's");
            !why.empty())
            GTEST_SKIP() << why;
    if (kernel)
        if (std::string why = no_debugger(); !why.empty())
            GTEST_SKIP() << why;
    std::vector<std::string> args;
    for (const auto& inject : i.inject) {
        args.push_back("-e");
        args.push_back("inject=" + inject);
    }
    if (kernel)
        args.clear();
    Condition c = {.out = i.out_kind, .sigpipe = i.sigpipe};
    if (native)
        c.program = program();
    Traced t = run_traced(c, args, i.where, i.full_pipe, kernel);
    if (!t.result.no_namespace.empty())
        GTEST_SKIP() << t.result.no_namespace;
    ASSERT_FALSE(t.trace.calls.empty());
    ASSERT_EQ(t.trace.calls.front().text.rfind("execve", 0), 0u);
    std::vector<Call> after_exec(t.trace.calls.begin() + 1, t.trace.calls.end());
    EXPECT_EQ(mismatch(after_exec, i.calls, !native), "");
    // Where the emulator ends the run itself at the trap, that is the outcome
    // to show: the trap reached, and nothing of the program's after it.
    const bool trapped = i.ending == killed(platform().trap);
    EXPECT_EQ(t.trace.ending,
        trapped && !platform().trap_ending.empty() ? platform().trap_ending : i.ending);
    // (Its dump goes to standard output only where that still takes it.)
    if (trapped && !platform().trap_stdout.empty() && t.result.out != i.out)
        EXPECT_EQ(t.result.out.rfind(i.out + platform().trap_stdout, 0), 0u) << t.result.out;
    else
        EXPECT_EQ(t.result.out, i.out);
    if (i.where == Where::beside_neighbour) {
        EXPECT_EQ(t.result.ending, exited(0)) << "the neighbour did not outlive the program";
    }
    // The emulator's own report of the trap may come first; nothing of the
    // program's follows it.
    if (trapped && !platform().trap_stderr.empty())
        EXPECT_EQ(t.result.err.rfind(platform().trap_stderr, 0), 0u) << t.result.err;
    else
        EXPECT_EQ(t.result.err, "");
    if (kernel) {
        std::string report;
        for (const std::string& line : t.report)
            report += line + "\n";
        for (const std::string& name : kernel->refuse)
            EXPECT_NE(report.find("refused " + name + "\n"), std::string::npos) << report;
        for (const auto& [name, value] : kernel->answer)
            EXPECT_NE(report.find("answered " + name + "\n"), std::string::npos) << report;
    }
}

const std::vector<Expected> restore_and_raise = {write_line, restore, unblock, get_pid, kill_self};
// The same, where gdb refuses the kill under emulation.
const std::vector<Expected> restore_and_raise_refused
    = {write_line, restore, unblock, get_pid, refused(kill_self)};
// No process id to signal: the same, without the kill.
const std::vector<Expected> restore_and_exit
    = {write_line, restore, unblock, get_pid, exit_group(128 + SIGPIPE)};

std::vector<Expected> operator+(std::vector<Expected> calls, const std::vector<Expected>& more)
{
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
}

const std::vector<std::string> signal_not_delivered = {"kill:retval=0"};
const std::vector<std::string> pipe_breaks_unsignalled = {"write:error=EPIPE", "kill:retval=0"};
const std::vector<std::string> exit_group_refused = {"exit_group:error=ENOSYS"};
const std::vector<std::string> both_exits_refused
    = {"exit_group:error=ENOSYS", "exit:error=ENOSYS"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Inventory inventories[] = {
    {"OneRun", {}, Sig::default_action, {write_line, exit_group(0)}, exited(0), line, Where::here},
    {"WaitOnAFullPipe", {}, Sig::default_action,
        {write_line, wait_for_room, write_line, exit_group(0)}, exited(0), line, Where::here,
        Out::given, true},
    // A seccomp filter or a tracer may refuse the exits: exit ends the run
    // with the same status, and where that is refused too the trap does,
    // the line written once.
    {"ExitGroupRefused", exit_group_refused, Sig::default_action,
        {write_line, refused(exit_group(0)), exit_thread(0)}, exited(0), line, Where::here,
        Out::pipe, false, Kernel {.refuse = {"exit_group"}}},
    {"ExitGroupAndExitRefused", both_exits_refused, Sig::default_action,
        {write_line, refused(exit_group(0)), refused(exit_thread(0))}, killed(platform().trap),
        line, Where::here, Out::pipe, false, Kernel {.refuse = {"exit_group", "exit"}}},
    {"BrokenPipe", {"write:error=EPIPE"}, Sig::ignored, restore_and_raise, killed(SIGPIPE), ""},
    // What the first process of a PID namespace sees: the signal goes nowhere.
    {"BrokenPipeSignalNotDelivered", pipe_breaks_unsignalled, Sig::ignored,
        restore_and_raise + std::vector {exit_group(128 + SIGPIPE)}, exited(128 + SIGPIPE), ""},
    // The kernel's own broken pipe, which gdb needs under emulation: it
    // refuses the kill there in the place of strace's retval=0.
    {"BrokenPipeExitGroupRefused", signal_not_delivered + exit_group_refused, Sig::ignored,
        restore_and_raise_refused
            + std::vector {refused(exit_group(128 + SIGPIPE)), exit_thread(128 + SIGPIPE)},
        exited(128 + SIGPIPE), "", Where::beside_neighbour, Out::broken_pipe, false,
        Kernel {.refuse = {"kill", "exit_group"}}},
    {"BrokenPipeExitGroupAndExitRefused", signal_not_delivered + both_exits_refused, Sig::ignored,
        restore_and_raise_refused
            + std::vector {refused(exit_group(128 + SIGPIPE)), refused(exit_thread(128 + SIGPIPE))},
        killed(platform().trap), "", Where::beside_neighbour, Out::broken_pipe, false,
        Kernel {.refuse = {"kill", "exit_group", "exit"}}},
    // The kernel's own broken pipe, where it sends no signal of its own.
    {"ReaderGone", {}, Sig::ignored, restore_and_raise, killed(SIGPIPE), "",
        Where::beside_neighbour, Out::broken_pipe},
    // Any id the kernel can give is signalled, up to the largest: here no
    // process has it, and the kill's failure ends the run as 141.
    {"ReaderGoneGetpidLargest", {"getpid:retval=" + std::to_string(largest_pid)}, Sig::ignored,
        {write_line, restore, unblock, get_pid, kill_largest, exit_group(128 + SIGPIPE)},
        exited(128 + SIGPIPE), "", Where::beside_neighbour, Out::broken_pipe, false,
        Kernel {.answer = {{"getpid", largest_pid}}}},
    {"BrokenPipeGetpidFails", {"write:error=EPIPE", "getpid:error=EPERM"}, Sig::ignored,
        restore_and_exit, exited(128 + SIGPIPE), ""},
    {"BrokenPipeGetpidZero", {"write:error=EPIPE", "getpid:retval=0"}, Sig::ignored,
        restore_and_exit, exited(128 + SIGPIPE), ""},
    {"BrokenPipeGetpidPastPidT", {"write:error=EPIPE", "getpid:retval=4294967295"}, Sig::ignored,
        restore_and_exit, exited(128 + SIGPIPE), ""},
    // A real broken pipe: an injected one would reach unshare's own writes too,
    // and as the first process the program outlives the kernel's signal.
    {"BrokenPipeAsPid1", {}, Sig::ignored, restore_and_exit, exited(128 + SIGPIPE), "",
        Where::first, Out::broken_pipe},
};
INSTANTIATE_TEST_SUITE_P(AfterExec, SystemCalls, testing::ValuesIn(inventories),
    [](const testing::TestParamInfo<Inventory>& info) { return std::string(info.param.name); });

// A broken pipe where getpid gives no process id the kernel can give (an
// error, 0, 1 itself, or past the largest, which the kernel's 32-bit pid_t
// would cut down to -1, 0, INT_MIN or the neighbour's id): the program signals
// nothing, neither the neighbour that shares its namespace and process group
// nor anything else, and exits 141.
struct BadPid {
    std::string name;
    std::string getpid; // strace's answer, as in inject=getpid:error=EPERM
    Sig sigpipe;
    bool past_32_bits;
};

void PrintTo(const BadPid& b, std::ostream* os)
{
    *os << b.name;
}

std::vector<BadPid> bad_pids()
{
    const std::tuple<const char*, const char*, bool> answers[] = {
        {"Eperm", "error=EPERM", false}, // -1: every process the caller may signal
        {"Esrch", "error=ESRCH", false}, // -3: the process group 3
        {"Zero", "retval=0", false}, // the caller's own process group
        {"One", "retval=1", false}, // the namespace's first process
        {"PidMaxLimit", "retval=4194304", false}, // pid_max's ceiling: every id is below it
        {"PastPidMaxLimit", "retval=4194305", false}, // no kernel gives it
        {"TwoTo31", "retval=2147483648", true}, // INT_MIN once cut down: the process group 2^31
        {"TwoTo32Less1", "retval=4294967295", true}, // -1 once cut down
        {"TwoTo32", "retval=4294967296", true}, // 0 once cut down
        // The neighbour's id once cut down: the shell is 1, its sleep 2.
        {"TwoTo32Plus2", "retval=4294967298", true},
    };
    // Default, ignored and blocked, each alone.
    auto states = std::span(fixture::sigpipe_states).first(3);
    std::vector<BadPid> rows;
    for (const auto& [name, answer, past_32_bits] : answers)
        for (const auto& [sigpipe, state, words] : states)
            rows.push_back({std::string(name) + "Sigpipe" + state, answer, sigpipe, past_32_bits});
    return rows;
}

class GetpidAnswered : public testing::TestWithParam<BadPid> { };

TEST_P(GetpidAnswered, SignalsNothingAndExits141)
{
    if (std::string why = strace_missing(); !why.empty())
        GTEST_SKIP() << why;
    const BadPid& b = GetParam();
    if (b.past_32_bits)
        if (std::string why = emulated("qemu-user takes the host's getpid answer as a 32-bit "
                                       "pid_t, so the program never sees one past it");
            !why.empty())
            GTEST_SKIP() << why;
    Traced t = run_traced({.sigpipe = b.sigpipe},
        {"-e", "inject=write:error=EPIPE", "-e", "inject=getpid:" + b.getpid},
        Where::beside_neighbour);
    if (!t.result.no_namespace.empty())
        GTEST_SKIP() << t.result.no_namespace;
    EXPECT_EQ(t.result.ending, exited(0)) << "the neighbour did not outlive the program";
    EXPECT_EQ(t.trace.ending, exited(128 + SIGPIPE));
    EXPECT_EQ(kills(t.trace), 0u) << "a kill with a process id that is not the program's own";
    EXPECT_EQ(t.result.err, "");
}

INSTANTIATE_TEST_SUITE_P(BrokenPipe, GetpidAnswered, testing::ValuesIn(bad_pids()),
    [](const testing::TestParamInfo<BadPid>& info) { return info.param.name; });

// The system-call instruction the program holds is the table's, operands
// and all, at every call of a run that reaches each of them: an emulator may
// take another form of it alike (qemu-sparc64 takes `ta 0x10`, a real
// sparc64 kernel's 32-bit entry, as it takes `ta 0x6d`), and nothing else
// would tell them apart.
TEST(SystemCallInstruction, IsTheTables)
{
    if (std::string why = no_debugger(); !why.empty())
        GTEST_SKIP() << why;
    const Processor* row = processor(platform().name);
    ASSERT_TRUE(row);
    std::set<std::string> seen;
    for (const Condition& run_of :
        {Condition {}, Condition {.out = Out::broken_pipe, .sigpipe = Sig::ignored}}) {
        Condition c = run_of;
        std::string dir = temp_dir("hello-gdb");
        debug(c, {}, dir);
        Result r = run(c);
        if (!r.no_namespace.empty())
            GTEST_SKIP() << r.no_namespace;
        for (const std::string& line : debugger_report(dir))
            if (line.rfind("instruction ", 0) == 0)
                seen.insert(line.substr(strlen("instruction ")));
    }
    EXPECT_EQ(seen, std::set<std::string> {std::string(row->syscall_instruction)});
}

} // namespace
