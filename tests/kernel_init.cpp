// The first process of a virtual machine booted on a processor's own Linux
// kernel (kernel_test.cpp): it runs /hello under each condition of the table
// below, on the real kernel, and reports one line a row on the console,
//
//   hello-row NAME ok
//   hello-row NAME FAIL what it did instead
//
// then "hello-rows done", and powers the machine off. It is built for that
// processor with its own C library, static, and is no part of the program;
// it uses no C++ library, which some of Debian's cross toolchains cannot
// link statically (x32's libm.a names files elsewhere).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/reboot.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifndef HELLO_TRAP
#error "HELLO_TRAP: the signal of the processor's trap instruction"
#endif

namespace {

enum class Out { pipe, broken_pipe, full, full_pipe };
enum class Sig { dfl, ignored, blocked, ignored_and_blocked };

// A list of system calls, ended by -1.
struct Calls {
    long nr[3] = {-1, -1, -1};
    bool empty() const
    {
        return nr[0] < 0;
    }
};

struct Row {
    const char* name;
    Out out;
    Sig sigpipe;
    bool pid1; // the first process of a new PID namespace
    Calls refused; // calls a seccomp filter answers ENOSYS
    Calls failed; // calls a seccomp filter answers EPERM
    const char* line; // what must come through
    const char* ending; // how it must end: "exited N" or "killed by SIG"
};

// How a wait status reads: "exited 0", "killed by PIPE".
const char* describe(int status)
{
    static char text[64];
    if (WIFEXITED(status))
        snprintf(text, sizeof text, "exited %d", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        snprintf(text, sizeof text, "killed by %s", sigabbrev_np(WTERMSIG(status)));
    else
        snprintf(text, sizeof text, "status %d", status);
    return text;
}

// Answers each listed call with an error before the kernel runs it.
bool filter(const Calls& calls, int error)
{
    sock_filter code[8] = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    unsigned short n = 1;
    for (long nr : calls.nr) {
        if (nr < 0)
            break;
        code[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1);
        code[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error));
    }
    code[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    sock_fprog prog = {n, code};
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0;
}

// In the child: the row's conditions, then the program.
[[noreturn]] void become(const Row& r, int out)
{
    dup2(out, 1);
    if (out != 1)
        close(out);
    signal(SIGPIPE,
        r.sigpipe == Sig::ignored || r.sigpipe == Sig::ignored_and_blocked ? SIG_IGN : SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    if (r.sigpipe == Sig::blocked || r.sigpipe == Sig::ignored_and_blocked)
        sigaddset(&set, SIGPIPE);
    sigprocmask(SIG_SETMASK, &set, nullptr);
    if (!r.refused.empty() || !r.failed.empty()) {
        prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
        if ((!r.refused.empty() && !filter(r.refused, ENOSYS))
            || (!r.failed.empty() && !filter(r.failed, EPERM)))
            _exit(120);
    }
    char* argv[] = {const_cast<char*>("/hello"), nullptr};
    char* envp[] = {nullptr};
    execve("/hello", argv, envp);
    _exit(127);
}

// Waits for `pid` at most ten seconds, then kills it: how it ended.
const char* await(pid_t pid)
{
    for (int tick = 0; tick < 1000; ++tick) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return describe(status);
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return "still running after 10 s";
}

// What the descriptor holds, to its end, as far as `room` takes it.
size_t drain(int fd, char* into, size_t room)
{
    size_t got = 0;
    for (ssize_t n; got < room && (n = read(fd, into + got, room - got)) > 0;)
        got += static_cast<size_t>(n);
    char rest[256];
    while (read(fd, rest, sizeof rest) > 0)
        got = room + 1; // more than any row expects
    return got;
}

// The row run once: "" where it did what the row says, else what it did.
const char* run(const Row& r)
{
    static char wrong[256];
    int pipefd[2];
    if (r.out == Out::full) {
        pipefd[0] = -1;
        pipefd[1] = open("/dev/full", O_WRONLY);
    } else if (pipe2(pipefd, O_CLOEXEC) != 0)
        return "no pipe";
    if (pipefd[1] < 0)
        return "no /dev/full";
    size_t filled = 0;
    if (r.out == Out::broken_pipe) {
        close(pipefd[0]);
        pipefd[0] = -1;
    } else if (r.out == Out::full_pipe) {
        fcntl(pipefd[1], F_SETFL, O_NONBLOCK);
        static const char block[4096] = {};
        for (ssize_t n; (n = write(pipefd[1], block, sizeof block)) > 0 || errno == EINTR;)
            filled += n > 0 ? static_cast<size_t>(n) : 0;
        for (ssize_t n; (n = write(pipefd[1], block, 1)) > 0;)
            filled += static_cast<size_t>(n);
    }
    pid_t pid = fork();
    if (pid < 0)
        return "no child";
    if (pid == 0) {
        if (pipefd[0] >= 0)
            close(pipefd[0]);
        if (r.pid1) {
            // The first child after unshare is the new namespace's first
            // process; this one ends as it did.
            if (unshare(CLONE_NEWPID) != 0)
                _exit(121);
            pid_t first = fork();
            if (first == 0)
                become(r, pipefd[1]);
            close(pipefd[1]);
            int status = 0;
            if (first < 0 || waitpid(first, &status, 0) != first)
                _exit(122);
            if (WIFSIGNALED(status)) {
                signal(WTERMSIG(status), SIG_DFL);
                kill(getpid(), WTERMSIG(status));
            }
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 123);
        }
        become(r, pipefd[1]);
    }
    close(pipefd[1]);
    char seen[64] = "";
    size_t got = 0;
    const char* ending;
    if (r.out == Out::full_pipe) {
        // It must wait, not spin or give up, until there is room.
        usleep(500000);
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            snprintf(wrong, sizeof wrong, "did not wait on the full pipe: %s", describe(status));
            return wrong;
        }
        size_t left = filled;
        char buffer[4096];
        while (left > 0) {
            ssize_t n = read(pipefd[0], buffer, left < sizeof buffer ? left : sizeof buffer);
            if (n <= 0)
                break;
            left -= static_cast<size_t>(n);
        }
        int flags = fcntl(pipefd[0], F_GETFL);
        fcntl(pipefd[0], F_SETFL, flags & ~O_NONBLOCK);
    }
    ending = await(pid);
    if (pipefd[0] >= 0) {
        got = drain(pipefd[0], seen, sizeof seen - 1);
        close(pipefd[0]);
    }
    const size_t want = strlen(r.line);
    const bool wrote_right = got == want && memcmp(seen, r.line, want) == 0;
    if (strcmp(ending, r.ending) == 0 && wrote_right)
        return "";
    snprintf(wrong, sizeof wrong, "%s (not %s), %zu bytes written%s", ending, r.ending, got,
        wrote_right ? "" : " (not the row's)");
    return wrong;
}

// A row whose calls a supervisor answers, as a kernel may answer them,
// through seccomp's user notification: the real kernel stops the program at
// each write, poll and getpid and returns what the row says. The answers to
// write(2) are taken in order, then every write takes all it is given;
// poll's are taken in order, then poll says the descriptor is ready.
constexpr long whole = LONG_MIN; // the write takes all it was given
constexpr long real = LONG_MIN + 1; // the kernel makes the call itself

struct Answered {
    const char* name;
    int writes;
    long write[3];
    int polls;
    long poll[2];
    long getpid;
    const char* line; // what the writes took, in order
    const char* ending;
};

// In the child: standard output /dev/null (no write reaches it), a filter
// that hands each of those calls to the supervisor, its descriptor at 63
// for the supervisor to take, then the program, once the supervisor has it.
[[noreturn]] void supervised(int ready, int go)
{
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const unsigned notify = SECCOMP_RET_USER_NOTIF, allow = SECCOMP_RET_ALLOW;
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_write, 4, 0),
#ifdef SYS_poll
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_poll, 3, 0),
#else
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ppoll, 3, 0),
#endif
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ppoll, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getpid, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, allow),
        BPF_STMT(BPF_RET | BPF_K, notify),
    };
    sock_fprog prog = {sizeof code / sizeof code[0], code};
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    long listener
        = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog);
    if (listener < 0 || dup3(static_cast<int>(listener), 63, O_CLOEXEC) < 0)
        _exit(124);
    close(ready); // the supervisor may take it now (a write would wait for it)
    char byte;
    if (read(go, &byte, 1) != 0)
        _exit(125);
    char* argv[] = {const_cast<char*>("/hello"), nullptr};
    char* envp[] = {nullptr};
    execve("/hello", argv, envp);
    _exit(127);
}

const char* run(const Answered& a)
{
    static char wrong[256];
    int ready[2], go[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0)
        return "no pipe";
    pid_t pid = fork();
    if (pid < 0)
        return "no child";
    if (pid == 0) {
        close(ready[0]);
        close(go[1]);
        supervised(ready[1], go[0]);
    }
    close(ready[1]);
    close(go[0]);
    char byte;
    ssize_t said = read(ready[0], &byte, 1);
    close(ready[0]);
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int listener = pidfd < 0 ? -1 : static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, 63, 0));
    close(go[1]);
    if (said != 0 || listener < 0) {
        kill(pid, SIGKILL);
        await(pid);
        return "no seccomp listener";
    }
    char took[64] = "";
    size_t got = 0;
    int writes = 0, polls = 0, status = 0;
    bool ended = false;
    for (int tick = 0; tick < 1000 && !ended; ++tick) {
        pollfd wait = {listener, POLLIN, 0};
        if (::poll(&wait, 1, 10) > 0 && (wait.revents & POLLIN)) {
            seccomp_notif call;
            memset(&call, 0, sizeof call);
            if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0)
                continue;
            seccomp_notif_resp answer;
            memset(&answer, 0, sizeof answer);
            answer.id = call.id;
            long say = 0;
            if (call.data.nr == SYS_write) {
                say = writes < a.writes ? a.write[writes] : whole;
                ++writes;
                if (say == whole)
                    say = static_cast<long>(call.data.args[2]);
                if (say > 0) {
                    // What it asked to write, as the kernel would have taken it.
                    size_t n = static_cast<size_t>(say);
                    if (got + n >= sizeof took)
                        n = sizeof took - 1 - got;
                    iovec here = {took + got, n};
                    iovec there
                        = {reinterpret_cast<void*>(static_cast<uintptr_t>(call.data.args[1])), n};
                    if (process_vm_readv(pid, &here, 1, &there, 1, 0) == static_cast<ssize_t>(n))
                        got += n;
                }
            } else if (call.data.nr == SYS_getpid) {
                say = a.getpid;
            } else {
                say = polls < a.polls ? a.poll[polls] : 1;
                ++polls;
            }
            if (say == real)
                answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            else if (say < 0 && say > -4096)
                answer.error = static_cast<int>(say);
            else
                answer.val = say;
            ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
        }
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    close(listener);
    close(pidfd);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return "still running after 10 s";
    }
    const char* ending = describe(status);
    took[got] = '\0';
    if (strcmp(ending, a.ending) == 0 && strcmp(took, a.line) == 0)
        return "";
    snprintf(wrong, sizeof wrong, "%s (not %s), the writes took %zu bytes%s", ending, a.ending, got,
        strcmp(took, a.line) == 0 ? "" : " (not the row's)");
    return wrong;
}

} // namespace

int main()
{
    mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr);
    int console = open("/dev/console", O_RDWR);
    if (console >= 0) {
        dup2(console, 1);
        dup2(console, 2);
    }
    const char *line = "Hello World\n", *none = "";
    char pipe_death[32], trap_death[32];
    snprintf(pipe_death, sizeof pipe_death, "killed by %s", sigabbrev_np(SIGPIPE));
    snprintf(trap_death, sizeof trap_death, "killed by %s", sigabbrev_np(HELLO_TRAP));
    const Calls nothing, exit_group = {{SYS_exit_group, -1, -1}},
                         both_exits = {{SYS_exit_group, SYS_exit, -1}}, kill = {{SYS_kill, -1, -1}},
                         getpid = {{SYS_getpid, -1, -1}},
                         kill_exit_group = {{SYS_kill, SYS_exit_group, -1}};
    const Row rows[] = {
        {"Pipe", Out::pipe, Sig::dfl, false, nothing, nothing, line, "exited 0"},
        {"PipeSigpipeIgnored", Out::pipe, Sig::ignored, false, nothing, nothing, line, "exited 0"},
        {"BrokenPipeSigpipeDefault", Out::broken_pipe, Sig::dfl, false, nothing, nothing, none,
            pipe_death},
        {"BrokenPipeSigpipeIgnored", Out::broken_pipe, Sig::ignored, false, nothing, nothing, none,
            pipe_death},
        {"BrokenPipeSigpipeBlocked", Out::broken_pipe, Sig::blocked, false, nothing, nothing, none,
            pipe_death},
        {"BrokenPipeSigpipeIgnoredAndBlocked", Out::broken_pipe, Sig::ignored_and_blocked, false,
            nothing, nothing, none, pipe_death},
        {"DeviceFull", Out::full, Sig::dfl, false, nothing, nothing, none, "exited 0"},
        {"FullPipeThatDrains", Out::full_pipe, Sig::dfl, false, nothing, nothing, line, "exited 0"},
        {"FirstProcessOfPidNamespaceBrokenPipe", Out::broken_pipe, Sig::dfl, true, nothing, nothing,
            none, "exited 141"},
        {"FirstProcessOfPidNamespaceBrokenPipeSigpipeIgnored", Out::broken_pipe, Sig::ignored, true,
            nothing, nothing, none, "exited 141"},
        {"ExitGroupRefused", Out::pipe, Sig::dfl, false, exit_group, nothing, line, "exited 0"},
        {"BothExitsRefused", Out::pipe, Sig::dfl, false, both_exits, nothing, line, trap_death},
        // SIGPIPE ignored, so that the kernel's own SIGPIPE at the write
        // leaves the signal to the program.
        {"BrokenPipeKillRefused", Out::broken_pipe, Sig::ignored, false, kill, nothing, none,
            "exited 141"},
        {"BrokenPipeGetpidFails", Out::broken_pipe, Sig::ignored, false, nothing, getpid, none,
            "exited 141"},
        {"BrokenPipeKillAndExitGroupRefused", Out::broken_pipe, Sig::ignored, false,
            kill_exit_group, nothing, none, "exited 141"},
    };
    for (const Row& r : rows) {
        const char* wrong = run(r);
        printf("hello-row %s %s%s\n", r.name, *wrong ? "FAIL " : "ok", wrong);
        fflush(stdout);
    }
    // 2^31: past the largest process id, and negative where a long has 32 bits.
    const long past = 1L << 30 << 1;
    const Answered answered[] = {
        {"AnsweredShortWrites", 2, {5, 3}, 0, {}, real, line, "exited 0"},
        {"AnsweredInterruptedWrite", 1, {-EINTR}, 0, {}, real, line, "exited 0"},
        {"AnsweredWouldBlockThenPollReady", 1, {-EAGAIN}, 1, {1}, real, line, "exited 0"},
        {"AnsweredWouldBlockThenPollInterrupted", 1, {-EAGAIN}, 1, {-EINTR}, real, line,
            "exited 0"},
        {"AnsweredWouldBlockThenPollFails", 1, {-EAGAIN}, 1, {-EINVAL}, real, none, "exited 0"},
        {"AnsweredNothingWritten", 1, {0}, 0, {}, real, none, "exited 0"},
        {"AnsweredWriteFails", 1, {-EIO}, 0, {}, real, none, "exited 0"},
        {"AnsweredBrokenPipe", 1, {-EPIPE}, 0, {}, real, none, pipe_death},
        {"AnsweredBrokenPipeGetpidZero", 1, {-EPIPE}, 0, {}, 0, none, "exited 141"},
        {"AnsweredBrokenPipeGetpidOne", 1, {-EPIPE}, 0, {}, 1, none, "exited 141"},
        {"AnsweredBrokenPipeGetpidFails", 1, {-EPIPE}, 0, {}, -EPERM, none, "exited 141"},
        {"AnsweredBrokenPipeGetpidPastTheLimit", 1, {-EPIPE}, 0, {}, past, none, "exited 141"},
    };
    for (const Answered& a : answered) {
        const char* wrong = run(a);
        printf("hello-row %s %s%s\n", a.name, *wrong ? "FAIL " : "ok", wrong);
        fflush(stdout);
    }
    printf("hello-rows done\n");
    fflush(stdout);
    sync();
    reboot(RB_POWER_OFF);
    return 0;
}
