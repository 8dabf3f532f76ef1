// Starts the built program under one condition and collects what it did.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace harness {

inline constexpr char line[] = "Hello World\n";

// What descriptor 1 is when the program starts.
enum class Out {
    pipe, // a pipe read to its end
    file, // a new regular file
    null, // /dev/null
    full, // /dev/full
    closed, // not open
    readonly, // a regular file opened for reading only
    broken_pipe, // a pipe whose reader has gone
    broken_socket, // a stream socket whose peer has gone
    datagram_peer_gone, // a connected datagram socket whose peer has gone
    given, // Condition::out_fd, handed over to the program
};

// What descriptor 0 is when the program starts.
enum class In {
    eof, // /dev/null
    closed, // not open
    data, // a pipe holding bytes the program must leave unread
};

// The disposition a signal has when the program starts.
enum class Sig { default_action, ignored, blocked, ignored_and_blocked };

inline bool ignores(Sig how)
{
    return how == Sig::ignored || how == Sig::ignored_and_blocked;
}

inline bool blocks(Sig how)
{
    return how == Sig::blocked || how == Sig::ignored_and_blocked;
}

struct Condition {
    std::vector<std::string> args {};
    bool empty_env = false;
    In in = In::eof;
    Out out = Out::pipe;
    int out_fd = -1;
    // The test closes the reader of Out::given while the program runs: a
    // broken pipe, as Out::broken_pipe is from the start.
    bool reader_leaves = false;
    Sig sigpipe = Sig::default_action;
    Sig sigxfsz = Sig::default_action;
    rlim_t fsize = RLIM_INFINITY;
    // Signals blocked and pending when the program starts, as a caller leaves
    // them that blocked a signal and was then sent it. Where one does not stay
    // pending, the run exits 125 before the program starts.
    std::vector<int> pending {};
    // Start the program as the first process of a new PID namespace, leading a
    // session of its own there.
    bool pid1 = false;
    // Ask to be traced by the test and stop before exec, for a tracer to take over.
    bool traced = false;
    // Put in front of the program, as in {"strace", "-o", "log"}. The first
    // word, and a program named without a slash, are looked for on PATH.
    std::vector<std::string> wrapper {};
    // An executable other than the built program.
    std::string program {};
    // Run the program under the platform's baseline CPU model (Platform::baseline).
    bool baseline = false;
    // Put after the emulator's name where the program runs under one, as in {"-strace"}.
    std::vector<std::string> emulator_options {};
};

struct Result {
    std::string out; // what reached descriptor 1, where it can be read back
    std::string err; // what reached descriptor 2
    std::string unread; // what was left of standard input
    std::string ending; // describe() of the wait status
    rusage usage {}; // the program's own, from wait4
    std::string no_namespace; // why the PID namespace asked for could not be made
};

// A process started by start() and not yet collected.
struct Child {
    pid_t pid = -1;
    int out = -1, err = -1, in = -1, report = -1;
    // With Condition::pid1, or where the run can reach the program's kill
    // (then kept in a PID namespace and session of its own, beside a witness
    // that any kill but of itself reaches), a pidfd of the namespace's first
    // process: ending it ends every process in the namespace.
    int init = -1;
    std::string path; // the file behind Out::file and Out::readonly
};

// A non-blocking pipe that holds as much as it can take.
struct FullPipe {
    int read_end = -1, write_end = -1;
    size_t filled = 0;

    FullPipe();
    ~FullPipe();
    // Reads back exactly what was put in to fill it.
    void drain();
};

// The program started on a full pipe, left a second to wait, then given room.
struct Waited {
    bool filled; // whether the pipe could be filled at all
    bool waiting; // still running after the second, as it should be
    std::string written; // what it wrote once there was room
    Result result;
};
Waited run_on_full_pipe(Condition c);

std::string exited(int code);
std::string killed(int sig);
std::string describe(int status);

// The built program's path, from the build, or HELLO_TEST_PROGRAM when set.
const char* program();

// The first process of the virtual machine that boots the processor's own
// kernel (kernel_init.cpp), as the build made it, or "" where there is none;
// and the directory where each processor's kernel is fetched to.
const char* kernel_init();
const char* kernels_dir();

// The build's canary beside its program (canary.cpp): one instruction of
// what the baseline lacks.
std::string canary();

// The processor the program is built for, and how it runs here.
struct Platform {
    std::string name; // as Debian names it: amd64, arm64, riscv64
    unsigned machine; // the ELF header's e_machine
    // Put in front of the program: empty where it runs natively, else qemu-user.
    std::vector<std::string> emulator;
    // qemu-user with the oldest CPU model of the processor's baseline instruction set.
    std::vector<std::string> baseline;
    // The signal the processor's trap instruction raises.
    int trap;
    // What the ABI asks of the stack pointer at a function's entry: sp plus
    // what the call pushed (the return address, on x86) is a multiple of
    // `stack_alignment`.
    unsigned stack_alignment;
    unsigned stack_pushed;
    // gdb's mnemonics for the instructions that call a function, as a regex.
    std::string call;
    // Whether the stack grows towards higher addresses (PA-RISC's).
    bool stack_grows_up = false;
    // What the baseline CPU model cannot refuse that the baseline lacks, where
    // a run on it would prove nothing, or empty.
    std::string baseline_gap {};
    // Why the emulator cannot show the trap's signal, or empty.
    std::string trap_gap {};
    // What the emulator writes to standard error at the trap, before its dump
    // of the registers, or empty.
    std::string trap_stderr {};
    // How the emulator ends the run at the trap where it raises no signal
    // ("exited 1"), and what it writes to standard output after the
    // program's own there, or empty.
    std::string trap_ending {}, trap_stdout {};
    // gdb's mnemonic of the system-call instruction, and its registers of the
    // call's number and result.
    std::string syscall {}, syscall_number {}, syscall_result {};
    int delay_slots = 0;
    // The registers the ABI lets the kernel overwrite besides (NAME&MASK: only
    // those bits), as gdb names them.
    std::vector<std::string> clobber {};
    // The numbers of the calls a debugger refuses or answers, from the
    // processor's own headers: exit_group, exit, kill, getpid.
    std::vector<std::pair<std::string, long>> call_numbers {};
    // The debugger that knows the processor: the host's gdb-multiarch, or a
    // later one from the root the processor's compiler came from.
    std::string debugger = "gdb-multiarch";
};
const Platform& platform();

// Why a case cannot be shown under emulation, or "" where the program runs natively.
std::string emulated(const std::string& why);

// Whether this kernel runs the program itself, emulated or not: an x86-64
// kernel runs i386's. Condition::program = program() runs it so.
bool runs_here();

// Why the emulator, not the program, would hang under this condition, or "".
std::string emulator_hangs(const Condition& c);

// Whether a command can be found on PATH.
bool on_path(const std::string& command);

// A kernel that does what the ABI allows and an emulator never does, played
// by gdb-multiarch at each of the program's system-call instructions
// (as_the_kernel.py), through the emulator's gdb stub.
struct Kernel {
    std::vector<std::string> refuse {}; // calls answered ENOSYS, by name: exit_group, kill
    std::vector<std::pair<std::string, long>> answer {}; // a call's result replaced: getpid
    bool clobber = false; // every register the ABI lets it overwrite, overwritten
    // Bytes on the caller's side of the stack pointer the program starts
    // with (argc and what follows, where the loader put them): any of them
    // changed at a call is reported ("overwritten +OFFSET").
    unsigned watch = 0;
};

// Why gdb cannot play the kernel here, or "".
std::string no_debugger();

// One line of a mountinfo text.
struct Mount {
    std::string id, parent, root, point;
};
std::vector<Mount> mounts(const std::string& mountinfo);

// Puts gdb in front of the emulator (the baseline model's, where the program
// runs natively) among the condition's wrappers, last: started by a shell
// that then becomes the rest, it waits for the stub and reports to
// `dir`/gdb.log. Call it once the other wrappers are in place.
void debug(Condition& c, const Kernel& k, const std::string& dir);

// What gdb reported: one line per call refused ("refused exit_group") or
// answered ("answered getpid") and per call whose registers it overwrote
// ("clobbered"), in order, each written before the program went on.
std::vector<std::string> debugger_report(const std::string& dir);

Child start(const Condition& c);
// Waits at most `guard` seconds, then kills the process (in a namespace,
// the whole namespace) and says "still running after N s": only a guard
// against a hang, never a measure of speed.
Result finish(Child& child, int guard = 10);
Result run(const Condition& c);
// What finish() does once the process is gone: reads back what it wrote and
// left unread, and closes the test's ends. It never waits for more: a process
// the program left behind may hold the other ends open.
void gather(Child& child, Result& r);

// Whether the process is still running, without collecting it.
bool running(const Child& child);

// A new directory under TMPDIR (or /tmp), named from `stem`.
std::string temp_dir(const std::string& stem);
// A new directory under `under`, named from `stem`, or "" where none could be made.
std::string new_dir(const std::string& under, const std::string& stem);

// Seconds by the monotonic clock: a guard's deadline goes by it, not by ticks,
// which a loaded machine stretches.
double monotonic_seconds();

// What the descriptor holds now, to its end or until it would have to wait
// for a writer that is still there.
std::string slurp(int fd);
std::string read_file(const std::string& path);

} // namespace harness
