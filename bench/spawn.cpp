// Spawn-to-exit cost of a few programs, measured side by side.
//
//   spawn [--runs N] [--check NAME] NAME=COMMAND...
//
// The first program is the floor the others are compared with. Every round
// starts each program once, in a new random order, so a drift in the
// machine's speed moves all of them alike; the table reports medians over the
// rounds. With --check, the named program is held to the project's targets;
// the exit status says only whether every run succeeded.
//
// Every program starts with an empty environment, whatever the caller's, so
// that the figures belong to the programs alone: /bin/echo, for one, reads
// the locale that LANG names, which costs it more system calls and faults.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

char* no_environment[] = {nullptr};

struct Program {
    std::string name;
    std::vector<std::string> words;
    std::vector<double> micros;
    std::vector<long> faults;
    int failures = 0;
};

double now_us()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// An argument vector for posix_spawn, pointing into `words`.
std::vector<char*> argv_of(std::vector<std::string>& words)
{
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

void spawn_once(Program& p, const posix_spawn_file_actions_t* to_null)
{
    std::vector<char*> argv = argv_of(p.words);
    double start = now_us();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], to_null, nullptr, argv.data(), no_environment) != 0) {
        ++p.failures;
        return;
    }
    int status;
    rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) {
        ++p.failures;
        return;
    }
    double end = now_us();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ++p.failures;
    p.micros.push_back(end - start);
    p.faults.push_back(usage.ru_minflt);
}

template <typename T> T median(std::vector<T> v)
{
    if (v.empty())
        return T {};
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// A figure, or why it could not be measured here.
struct Figure {
    long value = -1;
    std::string unmeasured;
};

// System calls made after exec, counted by strace.
Figure system_calls(const Program& p, const posix_spawn_file_actions_t* to_null)
{
    char log[] = "/tmp/hello-bench-XXXXXX";
    int fd = mkstemp(log);
    if (fd < 0)
        return {-1, "not measured (no temporary file for strace's log)"};
    close(fd);
    std::vector<std::string> words = {"strace", "-qq", "-f", "-o", log};
    words.insert(words.end(), p.words.begin(), p.words.end());
    std::vector<char*> argv = argv_of(words);
    Figure counted {-1, "not measured (strace could not trace it here)"};
    pid_t pid;
    int status;
    // strace hands the program its own environment: the same empty one. It is
    // found on the caller's PATH all the same.
    int spawned = posix_spawnp(&pid, "strace", to_null, nullptr, argv.data(), no_environment);
    if (spawned == ENOENT)
        counted.unmeasured = "not measured (apt-get install strace)";
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)
        && WEXITSTATUS(status) == 0) {
        std::ifstream in(log);
        std::string text;
        counted = {0, ""};
        bool after_exec = false;
        while (std::getline(in, text)) {
            text.erase(0, text.find_first_not_of("0123456789 "));
            if (text.rfind("+++", 0) == 0 || text.rfind("---", 0) == 0)
                continue;
            if (!after_exec) {
                after_exec = text.rfind("execve(", 0) == 0;
                continue;
            }
            ++counted.value;
        }
    }
    unlink(log);
    return counted;
}

std::string cpu_name()
{
    std::ifstream in("/proc/cpuinfo");
    std::string text;
    while (std::getline(in, text))
        if (text.rfind("model name", 0) == 0)
            return text.substr(text.find(':') + 2);
    return "unknown CPU";
}

Figure file_size(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return {-1, std::string("not measured (") + strerror(errno) + ")"};
    return {static_cast<long>(st.st_size), ""};
}

// How a figure reads in the table and in the targets.
std::string shown(const Figure& f, const char* unit)
{
    return f.unmeasured.empty() ? std::to_string(f.value) + unit : f.unmeasured;
}

std::string fixed(double value, int digits)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%.*f", digits, value);
    return buf;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 3000;
    std::string checked;
    std::vector<Program> programs;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = atoi(argv[++i]);
        } else if (arg == "--check" && i + 1 < argc) {
            checked = argv[++i];
        } else if (size_t eq = arg.find('='); eq != std::string::npos && eq > 0) {
            Program p;
            p.name = arg.substr(0, eq);
            std::istringstream words(arg.substr(eq + 1));
            for (std::string w; words >> w;)
                p.words.push_back(w);
            if (!p.words.empty())
                programs.push_back(p);
        } else {
            fprintf(stderr, "usage: %s [--runs N] [--check NAME] NAME=COMMAND...\n", argv[0]);
            return 2;
        }
    }
    if (programs.empty() || runs < 1) {
        fprintf(stderr, "usage: %s [--runs N] [--check NAME] NAME=COMMAND...\n", argv[0]);
        return 2;
    }

    posix_spawn_file_actions_t to_null;
    posix_spawn_file_actions_init(&to_null);
    posix_spawn_file_actions_addopen(&to_null, 1, "/dev/null", O_WRONLY, 0);

    std::vector<size_t> order(programs.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::mt19937 shuffle(20261222);
    int warmup = std::min(100, runs);
    for (int round = 0; round < warmup + runs; ++round) {
        std::shuffle(order.begin(), order.end(), shuffle);
        for (size_t i : order)
            spawn_once(programs[i], &to_null);
        if (round + 1 == warmup)
            for (auto& p : programs) {
                p.micros.clear();
                p.faults.clear();
            }
    }

    time_t today = time(nullptr);
    char date[32];
    strftime(date, sizeof date, "%Y-%m-%d", gmtime(&today));
    printf(
        "Spawn to exit, standard output to /dev/null: median of %d interleaved runs each.\n", runs);
    printf("%s, %ld cores, %s.\n\n", cpu_name().c_str(), sysconf(_SC_NPROCESSORS_ONLN), date);
    printf("| program | wall time | vs %s | minor faults | size | system calls |\n",
        programs[0].name.c_str());
    printf("|---|---:|---:|---:|---:|---:|\n");
    double floor = median(programs[0].micros);
    bool failed = false;
    char cwd[4096];
    std::string here = getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" : "";
    std::string report;
    for (auto& p : programs) {
        double wall = median(p.micros);
        long faults = median(p.faults);
        Figure size = file_size(p.words[0]);
        Figure calls = system_calls(p, &to_null);
        // Paths below the working directory read better, and paste better, without it.
        std::string command = p.words[0];
        if (command.rfind(here, 0) == 0)
            command.erase(0, here.size());
        for (size_t i = 1; i < p.words.size(); ++i)
            command += " " + p.words[i];
        printf("| %s (`%s`) | %s us | %sx | %ld | %s | %s |\n", p.name.c_str(), command.c_str(),
            fixed(wall, 1).c_str(), fixed(wall / floor, 2).c_str(), faults,
            shown(size, " B").c_str(), shown(calls, "").c_str());
        if (p.failures > 0) {
            report += "\n" + p.name + ": " + std::to_string(p.failures)
                + " runs failed or exited non-zero\n";
            failed = true;
        }
        if (p.name != checked)
            continue;
        struct Target {
            const char* what;
            bool measured;
            bool met;
            std::string seen;
        };
        long floor_faults = median(programs[0].faults);
        // A figure that could not be measured is neither met nor missed.
        const Target targets[] = {
            {"wall time at most 1.02x the floor", true, wall <= 1.02 * floor,
                fixed(wall / floor, 2) + "x"},
            {"size at most 1024 B", size.unmeasured.empty(), size.value <= 1024, shown(size, " B")},
            {"no more minor page faults than the floor", true, faults <= floor_faults,
                std::to_string(faults) + " against " + std::to_string(floor_faults)},
            {"2 system calls after exec", calls.unmeasured.empty(), calls.value == 2,
                shown(calls, "")},
        };
        report += "\nTargets for " + p.name + ":\n";
        for (const auto& t : targets) {
            const char* mark = !t.measured ? "-      " : t.met ? "met    " : "MISSED ";
            report += std::string("  ") + mark + t.what + ": " + t.seen + "\n";
        }
    }
    fputs(report.c_str(), stdout);
    // A missed target is news, not a failure of the run: timings belong to the machine.
    return failed ? 1 : 0;
}
