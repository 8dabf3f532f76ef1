// Which build of the program a test executable puts under the suite, and how
// it runs here: natively, or under qemu-user when built for another processor.
// Compiled once for each test executable, with that build's path and processor.
#include "harness.hpp"
#include "processors.hpp"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <string_view>

namespace harness {

namespace {

    Platform make(std::string_view name)
    {
        const Processor* row = processor(name);
        if (!row) {
            fprintf(stderr, "no processor named %s in the table\n", std::string(name).c_str());
            abort();
        }
        Platform p {std::string(row->debian), row->machine, {}, {}, row->trap, row->stack_alignment,
            row->stack_pushed, std::string(row->call)};
        p.baseline = {std::string(row->qemu), "-cpu", std::string(row->cpu)};
        p.baseline_gap = row->cpu_gap;
        p.stack_grows_up = row->stack_grows == "up";
        p.syscall = row->syscall;
        p.syscall_number = row->syscall_number;
        p.syscall_result = row->syscall_result;
        p.delay_slots = row->delay_slots;
        p.debugger = HELLO_DEBUGGER;
        for (std::string_view words = row->clobber; !words.empty();) {
            size_t end = words.find(' ');
            p.clobber.emplace_back(words.substr(0, end));
            words = end == words.npos ? "" : words.substr(end + 1);
        }
        // NAME=NUMBER,... from the build.
        for (std::string_view list = HELLO_SYSCALL_NUMBERS; !list.empty();) {
            size_t end = list.find(',');
            std::string_view item = list.substr(0, end);
            size_t eq = item.find('=');
            p.call_numbers.emplace_back(
                std::string(item.substr(0, eq)), std::stol(std::string(item.substr(eq + 1))));
            list = end == list.npos ? "" : list.substr(end + 1);
        }
        // Built for another processor than the suite's own: run under its emulator.
        if (name != HELLO_HOST) {
            p.emulator = {std::string(row->qemu)};
            p.trap_gap = row->trap_gap;
            p.trap_stderr = row->trap_stderr;
            p.trap_ending = row->trap_ending;
            p.trap_stdout = row->trap_stdout;
        }
        return p;
    }

} // namespace

const char* program()
{
    // Another build of the program can be put under the same tests.
    static const char* path = [] {
        const char* given = getenv("HELLO_TEST_PROGRAM");
        return given && *given ? given : HELLO_PATH;
    }();
    return path;
}

const char* kernel_init()
{
    return HELLO_KERNEL_INIT;
}

const char* kernels_dir()
{
    return HELLO_KERNELS_DIR;
}

std::string canary()
{
    std::string path = HELLO_PATH;
    return path.substr(0, path.rfind('/') + 1) + "canary";
}

const Platform& platform()
{
    static const Platform p = make(HELLO_PLATFORM);
    return p;
}

} // namespace harness
