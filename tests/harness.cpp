#include "harness.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

extern char** environ;

namespace harness {
namespace {

    [[noreturn]] void die(const char* what)
    {
        std::perror(what);
        std::abort();
    }

    void check(bool ok, const char* what)
    {
        if (!ok)
            die(what);
    }

    std::string temp_base()
    {
        const char* dir = getenv("TMPDIR");
        return dir && *dir ? dir : "/tmp";
    }

    std::string temp_path()
    {
        std::string path = temp_base() + "/hello-test-XXXXXX";
        int fd = mkstemp(path.data());
        check(fd >= 0, "mkstemp");
        close(fd);
        return path;
    }

    void set_signal(int sig, Sig how)
    {
        signal(sig, ignores(how) ? SIG_IGN : SIG_DFL);
        if (blocks(how)) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, sig);
            sigprocmask(SIG_BLOCK, &set, nullptr);
        }
    }

    bool write_text(const char* path, const char* text)
    {
        int fd = open(path, O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        size_t length = strlen(text);
        bool ok = write(fd, text, length) == static_cast<ssize_t>(length);
        close(fd);
        return ok;
    }

    // In a new user namespace, maps root to the caller, as `unshare -r` does.
    bool map_caller(uid_t uid, gid_t gid)
    {
        char uid_map[64], gid_map[64];
        snprintf(uid_map, sizeof uid_map, "0 %u 1", static_cast<unsigned>(uid));
        snprintf(gid_map, sizeof gid_map, "0 %u 1", static_cast<unsigned>(gid));
        return write_text("/proc/self/setgroups", "deny")
            && write_text("/proc/self/uid_map", uid_map)
            && write_text("/proc/self/gid_map", gid_map);
    }

    // Runs in the forked child: puts the condition in place, then becomes the program.
    [[noreturn]] void become(const Condition& c, int in, int out, int err)
    {
        // Start from a clean mask whatever the test runner left.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        set_signal(SIGPIPE, c.sigpipe);
        set_signal(SIGXFSZ, c.sigxfsz);
        // A blocked signal stays pending through exec. It is looked for
        // afterwards, since the first process of a namespace is spared some.
        for (int sig : c.pending) {
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, sig);
            sigprocmask(SIG_BLOCK, &one, nullptr);
            raise(sig);
            sigset_t pending;
            if (sigpending(&pending) != 0 || sigismember(&pending, sig) != 1)
                _exit(125);
        }
        // A trap or a signal that ends the program leaves no core file behind.
        rlimit no_core {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (c.fsize != RLIM_INFINITY) {
            rlimit limit {c.fsize, c.fsize};
            setrlimit(RLIMIT_FSIZE, &limit);
        }

        // Move the three descriptors well out of the way before placing them, so
        // that none overwrites another.
        int moved[3] = {in, out, err};
        for (int& fd : moved)
            if (fd >= 0)
                fd = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        for (int target = 0; target < 3; ++target) {
            if (moved[target] >= 0)
                dup2(moved[target], target);
            else
                close(target);
        }

        std::vector<std::string> words = c.wrapper;
        if (c.program.empty()) {
            const Platform& p = platform();
            const std::vector<std::string>& emulator = c.baseline ? p.baseline : p.emulator;
            words.insert(words.end(), emulator.begin(), emulator.end());
            if (!emulator.empty())
                words.insert(words.end(), c.emulator_options.begin(), c.emulator_options.end());
            words.push_back(program());
        } else {
            words.push_back(c.program);
        }
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        char* no_env[] = {nullptr};
        char** envp = c.empty_env ? no_env : environ;
        if (c.traced && (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || raise(SIGSTOP) != 0))
            _exit(126);
        execvpe(argv[0], argv.data(), envp);
        _exit(127);
    }

} // namespace

std::string exited(int code)
{
    return "exited " + std::to_string(code);
}

std::string killed(int sig)
{
    return std::string("killed by SIG") + sigabbrev_np(sig);
}

std::string describe(int status)
{
    if (WIFEXITED(status))
        return exited(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return killed(WTERMSIG(status));
    return "status " + std::to_string(status);
}

std::string emulated(const std::string& why)
{
    if (platform().emulator.empty())
        return "";
    return "under emulation (" + platform().name + "): " + why;
}

bool runs_here()
{
    // Whether execve takes it, told by a pipe that the exec closes: the
    // program's own ending says nothing of that.
    static const bool here = [] {
        if (platform().emulator.empty())
            return true;
        int told[2];
        check(pipe2(told, O_CLOEXEC) == 0, "pipe2");
        pid_t pid = fork();
        check(pid >= 0, "fork");
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            char* argv[] = {const_cast<char*>(program()), nullptr};
            execve(argv[0], argv, environ);
            int error = errno;
            ssize_t ignored = write(told[1], &error, sizeof error);
            (void)ignored;
            _exit(127);
        }
        close(told[1]);
        int error = 0;
        bool failed = read(told[0], &error, sizeof error) == sizeof error;
        close(told[0]);
        int status;
        waitpid(pid, &status, 0);
        return !failed;
    }();
    return here;
}

std::string emulator_hangs(const Condition& c)
{
    // Unless SIGPIPE is ignored (and not blocked, which keeps the kernel's
    // signal pending), qemu-user takes the kernel's SIGPIPE itself, as the
    // guest's death, and as PID 1 waits for ever on its own re-raise, which
    // the kernel discards: the program never sees the broken pipe.
    bool reader_gone = c.out == Out::broken_pipe || c.out == Out::broken_socket;
    if (!c.pid1 || !reader_gone || c.sigpipe == Sig::ignored)
        return "";
    return emulated("unless SIGPIPE is ignored and not blocked, qemu-user takes the kernel's "
                    "SIGPIPE itself and, as PID 1, waits for ever");
}

bool on_path(const std::string& command)
{
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(at, end - at) + "/" + command;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

void debug(Condition& c, const Kernel& k, const std::string& dir)
{
    const Platform& p = platform();
    auto number = [&p](const std::string& name) {
        for (const auto& [call, value] : p.call_numbers)
            if (call == name)
                return std::to_string(value);
        die(("no number for " + name).c_str());
    };
    // The plan as as_the_kernel.py reads it: one fact a line, a key and its
    // words. No kernel has a call of number `invalid`: each answers it ENOSYS.
    std::string plan = "insn " + p.syscall + "\nnumber " + p.syscall_number + "\nresult "
        + p.syscall_result + "\ndelay_slots " + std::to_string(p.delay_slots)
        + "\ninvalid 32767\npattern 0x5a5a5a5a5a5a5a5a\nwatch " + std::to_string(k.watch)
        + "\ngrows_up " + (p.stack_grows_up ? "1" : "0") + "\n";
    for (const std::string& name : k.refuse)
        plan += "refuse " + number(name) + " " + name + "\n";
    for (const auto& [name, value] : k.answer)
        plan += "answer " + number(name) + " " + name + " " + std::to_string(value) + "\n";
    if (k.clobber)
        for (const std::string& name : p.clobber)
            plan += "clobber " + name + "\n";
    // gdb takes the stub's path as a word of a command line: a directory
    // with a blank or a line break in it would change the command.
    if (dir.find_first_of(" \t\n\r") != std::string::npos) {
        fprintf(stderr, "debug: no blank or line break allowed in %s\n", dir.c_str());
        std::abort();
    }
    std::string stub = dir + "/stub", commands = dir + "/gdb.commands", plan_file = dir + "/plan";
    for (const auto& [file, text] : {std::pair {plan_file, plan},
             {commands, "target remote " + stub + "\nsource " HELLO_KERNEL_SCRIPT "\n"}}) {
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        check(fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()),
            file.c_str());
        close(fd);
    }
    // gdb in the background, once the stub is there; the rest in the shell's
    // place, so that how it ends is the test's to see.
    c.wrapper.insert(c.wrapper.end(),
        {"sh", "-c", R"(stub=$1 log=$2 commands=$3 program=$4 plan=$5 debugger=$6; shift 6
(tries=0
while [ ! -S "$stub" ] && [ $tries -lt 1000 ]; do sleep 0.01; tries=$((tries + 1)); done
exec env HELLO_KERNEL_PLAN="$plan" "$debugger" -nx -batch -x "$commands" "$program") \
  </dev/null >"$log" 2>&1 &
exec "$@")",
            "sh", stub, dir + "/gdb.log", commands, c.program.empty() ? program() : c.program,
            plan_file, p.debugger});
    if (p.emulator.empty())
        c.baseline = true;
    c.emulator_options.insert(c.emulator_options.end(), {"-g", stub});
}

std::vector<std::string> debugger_report(const std::string& dir)
{
    std::string log = read_file(dir + "/gdb.log");
    std::vector<std::string> lines;
    const std::string mark = "hello-gdb ";
    for (size_t at = 0; (at = log.find(mark, at)) != std::string::npos;) {
        size_t end = log.find('\n', at);
        if (at == 0 || log[at - 1] == '\n')
            lines.push_back(log.substr(at + mark.size(), end - at - mark.size()));
        at = end;
    }
    if (lines.empty())
        lines.push_back("no report: " + log);
    for (const char* name : {"/stub", "/gdb.log", "/gdb.commands", "/plan"})
        unlink((dir + name).c_str());
    rmdir(dir.c_str());
    return lines;
}

std::string new_dir(const std::string& under, const std::string& stem)
{
    std::string dir = under + "/" + stem + "-XXXXXX";
    return mkdtemp(dir.data()) ? dir : "";
}

std::string temp_dir(const std::string& stem)
{
    std::string dir = new_dir(temp_base(), stem);
    check(!dir.empty(), "mkdtemp");
    return dir;
}

double monotonic_seconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string slurp(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            return text;
    }
}

std::string read_file(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    std::string text = slurp(fd);
    close(fd);
    return text;
}

namespace {
    // Descriptor 0 as the condition asks, for the program; the test's end of
    // a pipe goes to child.in.
    int open_in(const Condition& c, Child& child)
    {
        switch (c.in) {
        case In::eof:
            return open("/dev/null", O_RDONLY | O_CLOEXEC);
        case In::closed:
            return -1;
        case In::data: {
            int p[2];
            check(pipe2(p, O_CLOEXEC) == 0, "pipe2");
            check(write(p[1], "left alone\n", 11) == 11, "write");
            close(p[1]);
            child.in = fcntl(p[0], F_DUPFD_CLOEXEC, 0);
            return p[0];
        }
        }
        return -1;
    }

    // Descriptor 1 as the condition asks, for the program; what the test
    // reads back goes to child.out or child.path.
    int open_out(const Condition& c, Child& child)
    {
        switch (c.out) {
        case Out::pipe: {
            int p[2];
            check(pipe2(p, O_CLOEXEC) == 0, "pipe2");
            child.out = p[0];
            return p[1];
        }
        case Out::file:
            child.path = temp_path();
            return open(child.path.c_str(), O_WRONLY | O_CLOEXEC);
        case Out::readonly:
            child.path = temp_path();
            return open(child.path.c_str(), O_RDONLY | O_CLOEXEC);
        case Out::null:
            return open("/dev/null", O_WRONLY | O_CLOEXEC);
        case Out::full:
            return open("/dev/full", O_WRONLY | O_CLOEXEC);
        case Out::closed:
            return -1;
        case Out::broken_pipe: {
            int p[2];
            check(pipe2(p, O_CLOEXEC) == 0, "pipe2");
            close(p[0]);
            return p[1];
        }
        case Out::broken_socket:
        case Out::datagram_peer_gone: {
            int type = c.out == Out::broken_socket ? SOCK_STREAM : SOCK_DGRAM;
            int s[2];
            check(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, s) == 0, "socketpair");
            close(s[1]);
            return s[0];
        }
        case Out::given:
            return c.out_fd;
        }
        return -1;
    }

    // Closes every descriptor from 3 up but those kept: the processes
    // between the test and the program hold no end the test means to close
    // (a reader that leaves must be gone).
    void close_all_but(std::vector<int> kept)
    {
        std::sort(kept.begin(), kept.end());
        unsigned from = 3;
        for (int fd : kept) {
            if (fd < static_cast<int>(from))
                continue;
            if (static_cast<unsigned>(fd) > from)
                close_range(from, static_cast<unsigned>(fd) - 1, 0);
            from = static_cast<unsigned>(fd) + 1;
        }
        close_range(from, ~0U, 0);
    }

    // What the namespace's first process tells the process that waits for it
    // when it is not the program itself (kept_apart()).
    struct Apart {
        int status = 0; // the program's wait status
        int witness = 0; // the signal that ended the witness, or 0
    };

    // The first process of a namespace kept for a program that may reach its
    // kill: it leads a session of its own, with a witness beside the program
    // in its process group. A kill of the program's process group, or of every
    // process it may signal, reaches the witness (and nothing outside the
    // namespace), which dies of it at its default disposition; the process
    // that signals only itself leaves it alone.
    [[noreturn]] void keep_apart(const Condition& c, int in, int out, int err, int tell)
    {
        close_all_but({in, out, err, tell});
        setsid();
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        pid_t witness = fork();
        if (witness == 0) {
            close_range(3, ~0U, 0);
            for (;;)
                pause();
        }
        Apart a;
        pid_t program = witness < 0 ? -1 : fork();
        if (program == 0)
            become(c, in, out, err);
        if (program < 0 || waitpid(program, &a.status, 0) != program)
            _exit(1);
        // A signal the program sent is queued on the witness by the time the
        // program is gone, and decides how the witness ends.
        int ended = 0;
        kill(witness, SIGKILL);
        if (waitpid(witness, &ended, 0) == witness && WIFSIGNALED(ended)
            && WTERMSIG(ended) != SIGKILL)
            a.witness = WTERMSIG(ended);
        _exit(write(tell, &a, sizeof a) == sizeof a ? 0 : 1);
    }

    // How the program's namespace came to be, from the process that made it
    // and waits for its first process.
    enum class Made { started, no_namespace, no_first_process };
    struct Answer {
        Made state = Made::started;
        int status = 0; // the first process's wait status, or an errno
        int user_errno = 0; // why a user namespace did not give one either
        int witness = 0; // Apart::witness
    };

    // Runs in the forked child with Condition::pid1 or when kept apart:
    // makes the namespace (never in the test process: its next child is the
    // namespace's first process) and waits for its first process. Without
    // the privilege for a PID namespace alone, a user namespace of our own
    // gives it.
    [[noreturn]] void make_namespace(const Condition& c, int in, int out, int err, int report)
    {
        close_all_but({in, out, err, report});
        Answer answer;
        uid_t uid = getuid();
        gid_t gid = getgid();
        if (unshare(CLONE_NEWPID) != 0) {
            answer.status = errno;
            if (unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0 || !map_caller(uid, gid)) {
                answer.state = Made::no_namespace;
                answer.user_errno = errno;
            }
        }
        int told[2] = {-1, -1};
        check(pipe2(told, O_CLOEXEC) == 0, "pipe2");
        pid_t init = -1;
        if (answer.state == Made::started) {
            init = fork();
            if (init == 0) {
                if (c.pid1) {
                    // A session of its own: a kill of its process group then
                    // reaches nothing outside the namespace, as a kill of every
                    // process it may signal never does.
                    setsid();
                    become(c, in, out, err);
                }
                keep_apart(c, in, out, err, told[1]);
            }
            if (init < 0) {
                answer.state = Made::no_first_process;
                answer.status = errno;
            }
        }
        close(told[1]);
        // Its id as the test sees it. Until the test has a pidfd for it, it
        // is not collected, so the id cannot pass to another process.
        char word = 0;
        if (write(report, &init, sizeof init) != sizeof init
            || (init > 0 && read(report, &word, 1) != 1))
            _exit(1);
        if (answer.state == Made::started && waitpid(init, &answer.status, 0) != init) {
            answer.state = Made::no_first_process;
            answer.status = errno;
        }
        Apart a;
        if (answer.state == Made::started && !c.pid1) {
            if (read(told[0], &a, sizeof a) == sizeof a) {
                answer.status = a.status;
                answer.witness = a.witness;
            } else {
                answer.state = Made::no_first_process;
                answer.status = EPIPE;
            }
        }
        ssize_t ignored = write(report, &answer, sizeof answer);
        (void)ignored;
        _exit(0);
    }

    // Whether a run can reach the program's broken-pipe path and so its kill,
    // where a wrong id would signal the test's process group or every process
    // the test may signal: a reader gone, from the start or while it runs, or
    // a wrapper that may inject EPIPE. Those runs are kept apart; a run traced
    // by the test is kept in a session of its own, and its tracer vets the
    // kill itself.
    bool kept_apart(const Condition& c)
    {
        if (c.pid1 || c.traced || !c.program.empty())
            return false;
        return c.out == Out::broken_pipe || c.out == Out::broken_socket || c.reader_leaves
            || !c.wrapper.empty();
    }
} // namespace

Child start(const Condition& c)
{
    Child child;
    int err[2], report[2] = {-1, -1};
    check(pipe2(err, O_CLOEXEC) == 0, "pipe2");
    int in = open_in(c, child);
    int out = open_out(c, child);
    bool apart = c.pid1 || kept_apart(c);

    // Both ways in a namespace: the first process's id one way, the test's
    // word that it holds a pidfd for it the other.
    if (apart)
        check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, report) == 0, "socketpair");

    child.pid = fork();
    check(child.pid >= 0, "fork");
    if (child.pid == 0) {
        if (c.traced)
            setsid(); // its kill of its process group then reaches itself alone
        if (!apart)
            become(c, in, out, err[1]);
        close(report[0]);
        make_namespace(c, in, out, err[1], report[1]);
    }

    close(err[1]);
    child.err = err[0];
    if (in >= 0)
        close(in);
    if (out >= 0 && child.out != out)
        close(out);
    if (apart) {
        close(report[1]);
        child.report = report[0];
        pid_t init = -1;
        if (read(child.report, &init, sizeof init) == sizeof init && init > 0) {
            // By number: Debian 12's <sys/pidfd.h> lacks C linkage for C++.
            child.init = static_cast<int>(syscall(SYS_pidfd_open, init, 0));
            check(child.init >= 0, "pidfd_open");
            check(write(child.report, "", 1) == 1, "write");
        }
    }
    return child;
}

bool running(const Child& child)
{
    siginfo_t info {};
    return waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0
        && info.si_pid == 0;
}

namespace {
    // Whether this process is in a chroot, as the kernel sees it when it
    // refuses a user namespace: its / is not its mount namespace's root.
    // Either / is no mount point at all, or process 1 (in the same mount
    // namespace; anyone may read its mountinfo) sees the mount at our /
    // somewhere else. Where that cannot be told, no.
    bool in_chroot()
    {
        std::string ours = read_file("/proc/self/mountinfo");
        if (ours.empty())
            return false;
        std::string root; // the topmost mount at /
        for (const Mount& m : mounts(ours))
            if (m.point == "/")
                root = m.id;
        if (root.empty())
            return true;
        for (const Mount& m : mounts(read_file("/proc/1/mountinfo")))
            if (m.id == root)
                return m.point != "/";
        return false;
    }

    // What the process that made the namespace says of it. Only a namespace
    // that could not be made, or a first process that could not be forked,
    // is a reason to skip: one that was started and not reported on is a
    // failure, and says so.
    void read_answer(int report, bool started, Result& r)
    {
        Answer answer {Made::no_first_process, 0, 0, 0};
        bool whole = read(report, &answer, sizeof answer) == sizeof answer;
        if (whole && answer.state == Made::started) {
            r.ending = describe(answer.status);
            if (answer.witness != 0)
                r.ending += std::string(", and its SIG") + sigabbrev_np(answer.witness)
                    + " reached the process beside it in its namespace and process group: it "
                      "signalled its process group or every process it may signal, not itself";
        } else if (whole && answer.state == Made::no_namespace) {
            r.no_namespace
                = std::string("cannot make a PID namespace here: unshare(CLONE_NEWPID): ")
                + strerror(answer.status)
                + "; in a user namespace of the test's own: " + strerror(answer.user_errno)
                + (answer.user_errno == EPERM && in_chroot()
                        ? ": the kernel refuses a user namespace to a process in a chroot, and "
                          "a normal user needs one for a PID namespace (run as root, or outside "
                          "the chroot)"
                        : "");
        } else if (whole && !started) {
            r.no_namespace = std::string("cannot start the namespace's first process: ")
                + strerror(answer.status);
        } else if (whole) {
            r.ending = std::string("the namespace's first process could not be waited for: ")
                + strerror(answer.status);
        } else {
            r.ending = "the process that waits for the namespace's first process " + r.ending
                + " without saying how that one ended";
        }
    }
} // namespace

Result finish(Child& child, int guard)
{
    Result r;
    int status = 0;
    const double deadline = monotonic_seconds() + guard;
    timespec tick {0, 1000000};
    for (;;) {
        pid_t done = wait4(child.pid, &status, WNOHANG, &r.usage);
        if (done == child.pid)
            break;
        if (done < 0 && errno != EINTR)
            die("wait4");
        if (monotonic_seconds() >= deadline) {
            // The namespace's first process first: the process started here
            // is only the one that waits for it.
            if (child.init >= 0)
                syscall(SYS_pidfd_send_signal, child.init, SIGKILL, nullptr, 0);
            kill(child.pid, SIGKILL);
            wait4(child.pid, &status, 0, &r.usage);
            r.ending = "still running after " + std::to_string(guard) + " s";
            break;
        }
        nanosleep(&tick, nullptr);
    }
    bool hung = !r.ending.empty();
    if (!hung)
        r.ending = describe(status);
    bool started = child.init >= 0; // the namespace's first process, by the report
    if (child.init >= 0) {
        close(child.init);
        child.init = -1;
    }

    // After a hang the answer is gone with the process that waited.
    if (child.report >= 0 && !hung)
        read_answer(child.report, started, r);
    if (child.report >= 0)
        close(child.report);

    gather(child, r);
    return r;
}

void gather(Child& child, Result& r)
{
    if (child.out >= 0) {
        r.out = slurp(child.out);
        close(child.out);
    } else if (!child.path.empty()) {
        r.out = read_file(child.path);
        unlink(child.path.c_str());
    }
    r.err = slurp(child.err);
    close(child.err);
    if (child.in >= 0) {
        r.unread = slurp(child.in);
        close(child.in);
    }
}

FullPipe::FullPipe()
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

FullPipe::~FullPipe()
{
    if (read_end >= 0)
        close(read_end);
}

void FullPipe::drain()
{
    static char junk[65536];
    for (size_t left = filled; left > 0;) {
        ssize_t n = read(read_end, junk, left < sizeof junk ? left : sizeof junk);
        if (n <= 0)
            return;
        left -= static_cast<size_t>(n);
    }
}

Waited run_on_full_pipe(Condition c)
{
    FullPipe pipe;
    Waited w {pipe.filled > 0, false, "", {}};
    if (!w.filled)
        return w;
    c.out = Out::given;
    c.out_fd = pipe.write_end;
    Child child = start(c);
    sleep(1);
    w.waiting = running(child);
    pipe.drain();
    w.result = finish(child);
    w.written = slurp(pipe.read_end);
    return w;
}

Result run(const Condition& c)
{
    Child child = start(c);
    return finish(child);
}

std::vector<Mount> mounts(const std::string& mountinfo)
{
    std::vector<Mount> all;
    std::istringstream lines(mountinfo);
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT ...
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        Mount m;
        std::string device;
        if (fields >> m.id >> m.parent >> device >> m.root >> m.point)
            all.push_back(m);
    }
    return all;
}

} // namespace harness
