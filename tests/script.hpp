// Scripts of answers to the program's writes and waits, what a correct
// program does under each (the model), and what the built one did (the
// answerer, which gives the answers from outside under ptrace).
#pragma once

#include "harness.hpp"

#include <string>
#include <vector>

namespace script {

// How one write on descriptor 1 is answered.
enum class Write {
    ok, // runs as it is
    short_write, // runs with its count lowered to `count`: the kernel takes exactly that much
    eintr, // skipped, answered -EINTR
    eagain, // skipped, answered -EAGAIN; the wait after it is answered by `wait`
    epipe, // skipped, answered -EPIPE, with no signal from the kernel
    error, // skipped, answered -`count`, for any other error number
    zero, // skipped, answered 0: nothing taken
};

// How the wait for descriptor 1 (poll or ppoll) after an EAGAIN is answered.
enum class Wait {
    none, // no wait is answered: the step is not an EAGAIN
    ready, // runs as it is: the pipe can take data
    eintr, // skipped, answered -EINTR
    fail, // skipped, answered -ENOMEM
};

struct Step {
    Write write;
    long count = 0; // the count of a short write, the error number of an error
    Wait wait = Wait::none;
};

// Once the script is used up, calls run untouched.
using Script = std::vector<Step>;

// As "[short 5, eintr, eagain/ready]".
std::string describe(const Script& s);

// What a run gave, in terms a comparison can show: the bytes on standard
// output and standard error, the writes and waits in order ("write 1 12",
// "wait"), and how it ended.
struct Observed {
    std::string out;
    std::string err;
    std::vector<std::string> calls;
    std::string ending;
    bool operator==(const Observed&) const = default;
};

std::string describe(const Observed& o);

// What the program must do under the script, whatever its SIGPIPE state.
Observed model(const Script& s);

// Why the answerer cannot run here, or "" when it can.
std::string unavailable();

// Runs the built program with SIGPIPE in the given state at start, answering
// its calls from the script. A run still going after `guard` seconds is
// killed and ends as a hang. `problem` is set when the run itself went wrong
// (the signal state not as asked, a ptrace request refused).
Observed answer(const Script& s, harness::Sig sigpipe, int guard, std::string& problem);

} // namespace script
