// The program on its processor's own Linux kernel: Debian's kernel booted in a
// virtual machine (qemu-system, software emulation, no network), with the
// suite's own first process (kernel_init.cpp) and the program in its initial
// RAM disk. qemu-user runs every other case on this host's kernel through
// its own translation of each call; here the kernel's own signal delivery,
// PID-namespace rule, seccomp and compat layers decide each row, and x32,
// which no emulator runs and this host's kernel refuses, runs at all.
#include "fixture.hpp"
#include "harness.hpp"
#include "processors.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace harness;

namespace {

std::vector<std::string> words(std::string_view text)
{
    std::vector<std::string> all;
    std::istringstream in {std::string(text)};
    for (std::string word; in >> word;)
        all.push_back(word);
    return all;
}

// An initial RAM disk: a cpio archive in the kernel's "newc" format holding
// /dev (where the first process mounts devtmpfs) and each file, owned by root.
std::string initramfs(const std::vector<std::pair<std::string, std::string>>& files)
{
    std::string out;
    unsigned inode = 0;
    auto entry = [&](const std::string& name, unsigned mode, const std::string& data) {
        char header[111];
        snprintf(header, sizeof header,
            "070701%08X%08X%08X%08X%08X%08X%08zX%08X%08X%08X%08X%08zX%08X", ++inode, mode, 0u, 0u,
            1u, 0u, data.size(), 0u, 0u, 0u, 0u, name.size() + 1, 0u);
        out += header;
        out += name;
        out += '\0';
        out.append((4 - out.size() % 4) % 4, '\0');
        out += data;
        out.append((4 - out.size() % 4) % 4, '\0');
    };
    entry("dev", S_IFDIR | 0755, "");
    for (const auto& [name, data] : files)
        entry(name, S_IFREG | 0755, data);
    entry("TRAILER!!!", 0, "");
    return out;
}

// Each row the first process reported, by name: "ok", or "FAIL what it did".
struct Report {
    std::map<std::string, std::string> rows;
    std::vector<std::string> order;
    bool done = false;
};

Report reported(const std::string& console)
{
    Report r;
    std::istringstream lines(console);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The console may carry the firmware's or the kernel's text before it.
        size_t at = line.find("hello-row");
        if (at == std::string::npos)
            continue;
        line = line.substr(at);
        if (line == "hello-rows done") {
            r.done = true;
            continue;
        }
        std::istringstream fields(line.substr(strlen("hello-row ")));
        std::string name, status;
        fields >> name;
        std::getline(fields >> std::ws, status);
        if (!r.rows.count(name))
            r.order.push_back(name);
        r.rows[name] = status;
    }
    return r;
}

// The rows kernel_init.cpp runs, every one of which must be reported ok.
const char* const rows[] = {"Pipe", "PipeSigpipeIgnored", "BrokenPipeSigpipeDefault",
    "BrokenPipeSigpipeIgnored", "BrokenPipeSigpipeBlocked", "BrokenPipeSigpipeIgnoredAndBlocked",
    "DeviceFull", "FullPipeThatDrains", "FirstProcessOfPidNamespaceBrokenPipe",
    "FirstProcessOfPidNamespaceBrokenPipeSigpipeIgnored", "ExitGroupRefused", "BothExitsRefused",
    "BrokenPipeKillRefused", "BrokenPipeGetpidFails", "BrokenPipeKillAndExitGroupRefused",
    "AnsweredShortWrites", "AnsweredInterruptedWrite", "AnsweredWouldBlockThenPollReady",
    "AnsweredWouldBlockThenPollInterrupted", "AnsweredWouldBlockThenPollFails",
    "AnsweredNothingWritten", "AnsweredWriteFails", "AnsweredBrokenPipe",
    "AnsweredBrokenPipeGetpidZero", "AnsweredBrokenPipeGetpidOne", "AnsweredBrokenPipeGetpidFails",
    "AnsweredBrokenPipeGetpidPastTheLimit"};

TEST(Kernel, RunsTheTable)
{
    const Processor* row = processor(platform().name);
    ASSERT_TRUE(row && !row->kernel_qemu.empty() && *kernel_init())
        << "the build made a kernel case for a processor with no kernel in the table";
    const std::string qemu(row->kernel_qemu);
    if (std::string why = fixture::needs({qemu.c_str()}); !why.empty())
        GTEST_SKIP() << why;
    const std::string kernel = std::string(kernels_dir()) + "/" + platform().name;
    if (read_file(kernel + "/vmlinuz").empty())
        GTEST_SKIP() << "no " << platform().name << " kernel in " << kernels_dir()
                     << " (cmake --build BUILD --target kernels fetches each from Debian)";
    const std::string init = read_file(kernel_init()), hello = read_file(program());
    ASSERT_FALSE(init.empty()) << kernel_init();
    ASSERT_FALSE(hello.empty()) << program();

    const std::string dir = temp_dir("hello-kernel");
    const std::string disk = dir + "/initramfs.cpio";
    std::ofstream(disk, std::ios::binary) << initramfs({{"init", init}, {"hello", hello}});
    // Memory first: a machine that needs another size says so after it.
    std::vector<std::string> args = {"-m", "256M"};
    for (const std::string& word : words(row->kernel_machine))
        args.push_back(word);
    if (!row->kernel_dtb.empty())
        args.insert(args.end(), {"-dtb", kernel + "/dtb"});
    std::string append = "console=" + std::string(row->kernel_console)
        + " quiet panic=-1 cryptomgr.notests " + std::string(row->kernel_append);
    args.insert(args.end(),
        {"-nographic", "-monitor", "none", "-no-reboot", "-nic", "none", "-kernel",
            kernel + "/vmlinuz", "-initrd", disk, "-append", append});
    Child vm = start({.args = args, .program = qemu});
    Result r = finish(vm, 300);
    fixture::command({"rm", "-rf", dir});

    const Report report = reported(r.out);
    const std::string seen = "\n--- the console\n" + r.out + r.err;
    EXPECT_TRUE(report.done) << "the first process did not finish (" << r.ending << ")" << seen;
    for (const char* name : rows) {
        auto found = report.rows.find(name);
        if (found == report.rows.end())
            ADD_FAILURE() << name << ": not reported";
        else
            EXPECT_EQ(found->second, "ok") << name;
    }
    EXPECT_EQ(report.order.size(), std::size(rows)) << "rows the case does not know" << seen;
    if (HasFailure())
        std::cout << seen;
}

} // namespace
