// hello: write the greeting line to standard output in one write request.
//
// No C library: the program asks the kernel itself (linux.hpp), so nothing
// runs before main, nothing sits in a buffer waiting for exit, and the whole
// executable is this file.
#include "linux.hpp"

// The compiler may clear an object as a whole (a struct's `= {}`) by calling
// memset, above all on a path it optimises for size, and GCC asks a
// freestanding program to provide memset itself: here it is. In a section of
// its own, it is linked only where such a call was made. The empty asm keeps
// the compiler from taking the loop for a memset and calling itself.
extern "C" [[gnu::section(".text.memset")]] void* memset(
    void* to, int byte, decltype(sizeof 0) count)
{
    for (unsigned char* p = static_cast<unsigned char*>(to); count > 0; --count) {
        *p++ = static_cast<unsigned char>(byte);
        asm("" : "+r"(p));
    }
    return to;
}

namespace {

constexpr char line[] = "Hello World\n";
constexpr unsigned long length = sizeof line - 1;
static_assert(length == 12, "the greeting line is 12 bytes, no terminating zero");

// A reader that has gone away must see the death a shell expects, however the
// caller left SIGPIPE. Only this process is signalled: a failed getpid (a
// negative error), 0, or an answer past any process id would make the kill
// reach a process group, every process the caller may signal, or another
// process. The first process of a PID namespace is
// spared the kill: the kernel would discard the signal there anyway, and an
// emulator that takes the signal itself would wait for ever. Wherever no
// signal ends the process, 128 + 13 is what a shell would have reported, and
// anything is better than claiming success.
[[noreturn]] void brokenpipe()
{
    constexpr sigset_t pipe = {1UL << (SIGPIPE - 1)};
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sys::sigaction(SIGPIPE, &dfl);
    sys::sigprocmask(SIG_UNBLOCK, &pipe);
    long self = sys::getpid();
    if (self > 1 && self < sys::pid_limit)
        sys::kill(static_cast<int>(self), SIGPIPE);
    sys::exit(128 + SIGPIPE);
}

} // namespace

int main()
{
    pollfd out = {1, POLLOUT, 0};
    // Invariant: the first `done` bytes of the line have been taken by
    // descriptor 1. Leaving before the end is a failure the program keeps
    // quiet about on purpose; only a broken pipe shows.
    for (unsigned long done = 0; done < length;) {
        long n = sys::write(1, line + done, length - done);
        if (n > 0)
            done += static_cast<unsigned long>(n);
        else if (n == 0)
            break; // taking nothing would only repeat: give up rather than spin
        else if (n == -EINTR)
            continue;
        else if (n == -EAGAIN) { // also EWOULDBLOCK: one value on Linux
            // Whatever poll reports, the next write tells what happened.
            long ready = sys::poll(&out, 1);
            if (ready < 0 && ready != -EINTR)
                break;
        } else if (n == -EPIPE)
            brokenpipe();
        else
            break;
    }
    return 0;
}
