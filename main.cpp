// hello: write the greeting line to standard output in one write request.
//
// Only C library and POSIX headers, so the same file links against musl or
// glibc; no stdio, so nothing sits in a buffer waiting for exit.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace {

constexpr char line[] = "Hello World\n";
constexpr size_t length = sizeof line - 1;
static_assert(length == 12, "the greeting line is 12 bytes, no terminating zero");

// A reader that has gone away must see the death a shell expects, however the
// caller left SIGPIPE. The first process of a PID namespace ignores signals
// whose action is the default, so raise() returns there; 128 + 13 is what a
// shell would have reported, and anything is better than claiming success.
[[noreturn]] void brokenpipe()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    signal(SIGPIPE, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
    raise(SIGPIPE);
    _exit(128 + SIGPIPE);
}

} // namespace

int main()
{
    pollfd out = {1, POLLOUT, 0};
    // Invariant: the first `done` bytes of the line have been taken by
    // descriptor 1. Leaving before the end is a failure the program keeps
    // quiet about on purpose; only a broken pipe shows.
    for (size_t done = 0; done < length;) {
        ssize_t n = write(1, line + done, length - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n == 0)
            break; // taking nothing would only repeat: give up rather than spin
        else if (errno == EINTR)
            continue;
        else if (errno == EAGAIN) { // also EWOULDBLOCK: one value on Linux
            // Whatever poll reports, the next write tells what happened.
            if (poll(&out, 1, -1) < 0 && errno != EINTR)
                break;
        } else if (errno == EPIPE)
            brokenpipe();
        else
            break;
    }
    return 0;
}
