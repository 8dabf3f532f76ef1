// Gives the program's writes and waits the answers of a script, from outside,
// under ptrace. A short write is truthful: the count is lowered before the
// kernel sees it, so the bytes that reach the pipe are the ones really taken.
// Every other answer skips the call (orig_rax = -1 at entry) and sets its
// result at exit.
#include "script.hpp"

#include <asm/unistd.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

namespace script {

namespace {

    // Kills the process once `seconds` have passed, unless stopped first. The
    // pidfd cannot reach another process that took the same id. (Called by
    // number: Debian 12's <sys/pidfd.h> lacks C linkage for C++.)
    class Guard {
    public:
        Guard(pid_t pid, int seconds)
            : pidfd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)))
            , thread_([this, seconds] {
                std::unique_lock<std::mutex> lock(mutex_);
                if (!stopped_.wait_for(
                        lock, std::chrono::seconds(seconds), [this] { return done_; })) {
                    fired_ = true;
                    syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
                }
            })
        {
        }
        ~Guard()
        {
            stop();
            if (pidfd_ >= 0)
                close(pidfd_);
        }
        // Whether it had fired by then.
        bool stop()
        {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                done_ = true;
            }
            stopped_.notify_one();
            if (thread_.joinable())
                thread_.join();
            return fired_;
        }

    private:
        int pidfd_;
        std::mutex mutex_;
        std::condition_variable stopped_;
        bool done_ = false, fired_ = false;
        std::thread thread_;
    };

    struct Pending {
        bool wait; // answers a wait, not a write
        Step step;
    };

    std::deque<Pending> flatten(const Script& s)
    {
        std::deque<Pending> answers;
        for (const Step& step : s) {
            answers.push_back({false, step});
            if (step.write == Write::eagain)
                answers.push_back({true, step});
        }
        return answers;
    }

    // The SIGPIPE bit of a "SigIgn:" or "SigBlk:" line of /proc/PID/status.
    bool sigpipe_bit(const std::string& status, const std::string& field)
    {
        size_t at = status.find("\n" + field + ":");
        if (at == std::string::npos)
            return false;
        unsigned long long mask = std::stoull(status.substr(at + field.size() + 2), nullptr, 16);
        return mask & (1ULL << (SIGPIPE - 1));
    }

    std::string check_state(pid_t pid, harness::Sig asked)
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bool ignored = sigpipe_bit(status, "SigIgn"), blocked = sigpipe_bit(status, "SigBlk");
        if (ignored == harness::ignores(asked) && blocked == harness::blocks(asked))
            return "";
        return std::string("SIGPIPE at exec is ") + (ignored ? "" : "not ") + "ignored and "
            + (blocked ? "" : "not ") + "blocked, not as asked";
    }

    // Whether a poll set in the tracee's memory asks for descriptor 1 to take data.
    bool waits_for_stdout(pid_t pid, unsigned long fds, unsigned long count)
    {
        for (unsigned long i = 0; i < count && i < 64; ++i) {
            errno = 0;
            long word = ptrace(PTRACE_PEEKDATA, pid, fds + 8 * i, nullptr);
            if (errno != 0)
                return false;
            // struct pollfd: the descriptor, then the events asked for.
            auto entry = static_cast<unsigned long>(word);
            if ((entry & 0xffffffff) == 1 && (entry >> 32 & POLLOUT))
                return true;
        }
        return false;
    }

    // What the answerer changes in a stopped call. Only the x86-64 registers
    // are known here: the test runs on the host, and every processor's program
    // reaches it through an x86-64 emulator's own calls.
    enum class Register {
        number, // at entry: -1 skips the call
        count, // the third argument: write's count
        result, // at exit
    };
#if defined(__x86_64__)
    constexpr bool registers_known = true;
#else
    constexpr bool registers_known = false;
#endif

    bool is_wait(unsigned long long nr)
    {
#ifdef __NR_poll
        if (nr == __NR_poll)
            return true;
#endif
        return nr == __NR_ppoll;
    }

    class Tracer {
    public:
        Tracer(pid_t pid, const Script& s, harness::Sig sigpipe, Observed& o, std::string& problem)
            : pid_(pid)
            , answers_(flatten(s))
            , sigpipe_(sigpipe)
            , o_(o)
            , problem_(problem)
        {
        }

        // Follows the process to its end and gives its wait status.
        int run()
        {
            int status = 0;
            if (!next(status) || !WIFSTOPPED(status)) {
                if (WIFEXITED(status) && WEXITSTATUS(status) == 126)
                    problem_ = "ptrace(PTRACE_TRACEME) refused";
                return status;
            }
            if (ptrace(PTRACE_SETOPTIONS, pid_, nullptr,
                    PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC)
                != 0)
                return refused("PTRACE_SETOPTIONS");
            int deliver = 0; // the stop before exec is the test's own SIGSTOP
            for (;;) {
                if (ptrace(PTRACE_SYSCALL, pid_, nullptr, deliver) != 0 && errno != ESRCH)
                    return refused("PTRACE_SYSCALL");
                deliver = 0;
                if (!next(status) || !WIFSTOPPED(status))
                    return status;
                int sig = WSTOPSIG(status);
                if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
                    after_exec_ = true;
                    if (std::string why = check_state(pid_, sigpipe_); !why.empty())
                        problem_ = why;
                } else if (sig != (SIGTRAP | 0x80)) {
                    deliver = sig; // a real signal: let it do what it does
                } else if (after_exec_ && !stop_at_call()) {
                    return refused("PTRACE_GET_SYSCALL_INFO");
                }
            }
        }

    private:
        bool next(int& status)
        {
            for (;;) {
                if (waitpid(pid_, &status, __WALL) == pid_)
                    return true;
                if (errno != EINTR)
                    return false;
            }
        }

        int refused(const char* request)
        {
            problem_ = std::string("ptrace(") + request + ") refused: " + strerror(errno);
            kill(pid_, SIGKILL);
            int status = 0;
            next(status);
            return status;
        }

        bool stop_at_call()
        {
            __ptrace_syscall_info info {};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof info, &info) <= 0)
                return errno == ESRCH;
            if (info.op == PTRACE_SYSCALL_INFO_EXIT && skipped_) {
                skipped_ = false;
                set(Register::result, result_);
            }
            if (info.op != PTRACE_SYSCALL_INFO_ENTRY)
                return true;
            const auto* a = info.entry.args;
            if (info.entry.nr == __NR_write) {
                int fd = static_cast<int>(a[0]);
                o_.calls.push_back("write " + std::to_string(fd) + " " + std::to_string(a[2]));
                if (fd == 1 && !answers_.empty() && !answers_.front().wait)
                    answer_write(answers_.front().step);
            } else if (info.entry.nr == __NR_kill && static_cast<pid_t>(a[0]) != pid_) {
                // Only the program's own id is signalled: any other would
                // reach the test's process group or every process it may
                // signal. Refused before the kernel sees it, and shown.
                o_.calls.push_back("kill " + std::to_string(static_cast<pid_t>(a[0])) + " "
                    + std::to_string(a[1]) + ", refused: not the program's own id");
                problem_ = "the program's kill aimed at " + std::to_string(static_cast<pid_t>(a[0]))
                    + ", not at its own id " + std::to_string(pid_) + ": refused";
                skip(-EPERM);
            } else if (is_wait(info.entry.nr)) {
                // Until there is room, with no time limit and no signal mask:
                // poll's -1, ppoll's two null pointers.
                bool plain_poll = info.entry.nr != __NR_ppoll;
                if (!waits_for_stdout(pid_, a[0], a[1])) {
                    o_.calls.push_back("wait without descriptor 1 and POLLOUT");
                    return true;
                }
                if (plain_poll ? static_cast<int>(a[2]) != -1 : a[2] != 0 || a[3] != 0) {
                    o_.calls.push_back("wait with a time limit or a signal mask");
                    return true;
                }
                o_.calls.push_back("wait");
                if (!answers_.empty() && answers_.front().wait)
                    answer_wait(answers_.front().step.wait);
            }
            return true;
        }

        void answer_write(const Step& step)
        {
            answers_.pop_front();
            switch (step.write) {
            case Write::ok:
                return;
            case Write::short_write:
                set(Register::count, step.count);
                return;
            case Write::eintr:
                return skip(-EINTR);
            case Write::eagain:
                return skip(-EAGAIN);
            case Write::epipe:
                return skip(-EPIPE);
            case Write::error:
                return skip(-step.count);
            case Write::zero:
                return skip(0);
            }
        }

        void answer_wait(Wait wait)
        {
            answers_.pop_front();
            if (wait == Wait::eintr)
                skip(-EINTR);
            else if (wait == Wait::fail)
                skip(-ENOMEM);
        }

        void skip(long result)
        {
            set(Register::number, -1);
            skipped_ = true;
            result_ = result;
        }

        void set(Register which, long value)
        {
#if defined(__x86_64__)
            user_regs_struct regs {};
            if (ptrace(PTRACE_GETREGS, pid_, nullptr, &regs) != 0)
                return;
            auto word = static_cast<unsigned long long>(value);
            switch (which) {
            case Register::number:
                regs.orig_rax = word;
                break;
            case Register::count:
                regs.rdx = word;
                break;
            case Register::result:
                regs.rax = word;
                break;
            }
            ptrace(PTRACE_SETREGS, pid_, nullptr, &regs);
#else
            (void)which;
            (void)value;
#endif
        }

        pid_t pid_;
        std::deque<Pending> answers_;
        harness::Sig sigpipe_;
        Observed& o_;
        std::string& problem_;
        bool after_exec_ = false, skipped_ = false;
        long result_ = 0;
    };

} // namespace

Observed answer(const Script& s, harness::Sig sigpipe, int guard, std::string& problem)
{
    harness::Child child = harness::start({.sigpipe = sigpipe, .traced = true});
    Guard timer(child.pid, guard);
    Observed o;
    int status = Tracer(child.pid, s, sigpipe, o, problem).run();
    bool hung = timer.stop() && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    harness::Result r;
    harness::gather(child, r);
    o.out = r.out;
    o.err = r.err;
    o.ending
        = hung ? "still running after " + std::to_string(guard) + " s" : harness::describe(status);
    return o;
}

std::string unavailable()
{
    static const std::string why = [] {
        if (!registers_known)
            return std::string("the answerer rewrites x86-64 registers only: on this host the "
                               "answered sequences skip (an x86-64 host runs them for every "
                               "processor's program, under qemu-user)");
        std::string problem;
        answer({}, harness::Sig::default_action, 10, problem);
        return problem.rfind("ptrace", 0) == 0 ? problem : std::string();
    }();
    return why;
}

} // namespace script
