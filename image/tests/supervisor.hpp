// The servers the image's cases start (docker-registry, dockerd), watched
// over: each a child of the case's process with its output in a log, ended
// with it whatever happened.
#pragma once

#include "fixture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fixture {

// A server the cases start: a child with its output in a log, which the
// kernel kills if the case's process dies first, so that none outlives it.
class Server {
public:
    // Starts it; false where it could not be started at all.
    bool start(const std::vector<std::string>& argv, const std::string& log_path)
    {
        log = log_path;
        pid_t parent = getpid();
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            signal(SIGPIPE, SIG_DFL);
            FILE* out = fopen(log_path.c_str(), "w");
            if (!out)
                _exit(127);
            dup2(fileno(out), 1);
            dup2(fileno(out), 2);
            int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            std::vector<char*> args;
            for (const std::string& word : argv)
                args.push_back(const_cast<char*>(word.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        return true;
    }

    // What the log shows of `pattern` within `guard` seconds, or "" once the
    // server has ended or the time is up: a guard against a hang only.
    std::smatch await(const std::regex& pattern, int guard)
    {
        const double deadline = harness::monotonic_seconds() + guard;
        for (;;) {
            text = harness::read_file(log);
            std::smatch m;
            if (std::regex_search(text, m, pattern))
                return m;
            if (!alive() || harness::monotonic_seconds() >= deadline)
                return {};
            timespec tick {0, 20000000};
            nanosleep(&tick, nullptr);
        }
    }

    bool alive()
    {
        if (pid <= 0)
            return false;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        return true;
    }

    // The last line the server logged at level error or fatal, else its last line.
    std::string complaint()
    {
        std::string all = harness::read_file(log), last, error;
        std::istringstream lines(all);
        for (std::string line; std::getline(lines, line);) {
            last = line;
            if (line.find("level=error") != std::string::npos
                || line.find("level=fatal") != std::string::npos)
                error = line;
        }
        return error.empty() ? last : error;
    }

    // SIGTERM, then SIGKILL after `guard` seconds; true where it ended by the first.
    bool stop(int guard)
    {
        if (!alive())
            return true;
        kill(pid, SIGTERM);
        const double deadline = harness::monotonic_seconds() + guard;
        while (alive() && harness::monotonic_seconds() < deadline) {
            timespec tick {0, 20000000};
            nanosleep(&tick, nullptr);
        }
        bool clean = !alive();
        if (!clean) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        return clean;
    }

    pid_t pid = -1;
    std::string log, text;
};

// Processes whose command line names `dir`: what a server started there may
// have left behind.
inline std::vector<pid_t> left_behind(const std::string& dir)
{
    std::vector<pid_t> found;
    harness::Result r = command({"pgrep", "-f", dir});
    std::istringstream ids(r.out);
    for (pid_t id; ids >> id;)
        found.push_back(id);
    return found;
}

} // namespace fixture
