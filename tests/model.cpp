// The program's behaviour as rules, not as its code: every attempt offers the
// untaken rest of the line, and each answer decides what comes next.
#include "script.hpp"

#include <signal.h>
#include <string.h>

#include <cctype>

namespace script {

namespace {

    std::string lower(const char* name)
    {
        std::string text = name ? name : "?";
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    std::string describe(const Step& step)
    {
        switch (step.write) {
        case Write::ok:
            return "ok";
        case Write::short_write:
            return "short " + std::to_string(step.count);
        case Write::eintr:
            return "eintr";
        case Write::eagain:
            switch (step.wait) {
            case Wait::ready:
                return "eagain/ready";
            case Wait::eintr:
                return "eagain/eintr";
            case Wait::fail:
                return "eagain/fail";
            case Wait::none:
                break;
            }
            return "eagain";
        case Write::epipe:
            return "epipe";
        case Write::error:
            return lower(strerrorname_np(static_cast<int>(step.count)));
        case Write::zero:
            return "zero";
        }
        return "?";
    }

} // namespace

// A run of one answer longer than any short script shows as "1000 x eintr".
std::string describe(const Script& s)
{
    auto same = [](const Step& a, const Step& b) {
        return a.write == b.write && a.count == b.count && a.wait == b.wait;
    };
    std::string text = "[";
    for (size_t at = 0; at < s.size();) {
        size_t run = 1;
        while (at + run < s.size() && same(s[at], s[at + run]))
            ++run;
        if (run <= 4)
            run = 1;
        text += (text.size() > 1 ? ", " : "") + (run > 1 ? std::to_string(run) + " x " : "")
            + describe(s[at]);
        at += run;
    }
    return text + "]";
}

// Shown in full up to a point: a program that loops can write without end.
std::string describe(const Observed& o)
{
    auto quoted = [](const std::string& bytes) {
        std::string text = "\"";
        for (size_t i = 0; i < bytes.size() && i < 60; ++i)
            text += bytes[i] == '\n' ? std::string("\\n") : std::string(1, bytes[i]);
        text += "\"";
        if (bytes.size() > 60)
            text += "... (" + std::to_string(bytes.size()) + " bytes)";
        return text;
    };
    std::string text = "out " + quoted(o.out) + ", err " + quoted(o.err) + ", calls {";
    for (size_t i = 0; i < o.calls.size() && i < 12; ++i)
        text += (i ? ", " : "") + o.calls[i];
    if (o.calls.size() > 12)
        text += ", ... (" + std::to_string(o.calls.size()) + " calls)";
    return text + "}, " + o.ending;
}

Observed model(const Script& s)
{
    const std::string line = harness::line;
    Observed o;
    size_t taken = 0;
    for (size_t next = 0;;) {
        // Past the script the call runs untouched, and a pipe the test reads
        // takes all it is offered.
        Step step = next < s.size() ? s[next++] : Step {Write::ok};
        o.calls.push_back("write 1 " + std::to_string(line.size() - taken));
        switch (step.write) {
        case Write::ok:
            o.out += line.substr(taken);
            o.ending = harness::exited(0);
            return o;
        case Write::short_write:
            o.out += line.substr(taken, static_cast<size_t>(step.count));
            taken += static_cast<size_t>(step.count);
            break;
        case Write::eintr:
            break;
        case Write::eagain:
            o.calls.push_back("wait");
            if (step.wait == Wait::fail) {
                o.ending = harness::exited(0);
                return o;
            }
            break;
        case Write::epipe:
            o.ending = harness::killed(SIGPIPE);
            return o;
        case Write::error:
        case Write::zero:
            o.ending = harness::exited(0);
            return o;
        }
    }
}

} // namespace script
