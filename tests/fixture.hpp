// What the cases share beside starting the program (harness.hpp): commands,
// the tools they need and the package of each, the containers tools' flags
// and directories, digests, mount tables and the SIGPIPE states.
#pragma once

#include "harness.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace fixture {

// Runs a command found on PATH (or in the sbin directories) to its end, or
// kills it after `guard` seconds.
harness::Result command(std::vector<std::string> words, int guard = 10);

// The first line of a tool's complaint, for a failure or a skip to quote.
std::string first_line(const std::string& text);

// "" when every tool is there, else why not, naming the first missing one
// and its package: "skopeo not found (apt-get install skopeo)", as the shell
// cases and configure say it. A tool is a command, a file or python3:MODULE,
// as tests/tools.txt lists it; one it does not list fails the case that asks.
std::string needs(std::initializer_list<const char*> tools);

// A suite whose set-up decides for all its cases: each skips where the
// set-up said why not (a tool cannot run here), or fails where it said what
// failed (the tool runs, and what the cases need could not be made).
template <typename Suite> class SharedSetUp : public testing::Test {
protected:
    void SetUp() override
    {
        if (!failed.empty())
            FAIL() << failed;
        if (!why_not.empty())
            GTEST_SKIP() << why_not;
    }

    static void forget()
    {
        dir.clear();
        why_not.clear();
        failed.clear();
    }

    static inline std::string dir, why_not, failed;
};

// What podman and skopeo run under (command() puts it in front of them): a
// runtime directory and a directory for temporary files of the test
// process's own, gone with it, not the machine's, which another user may own
// (/run/containers after root's podman), containers_conf, and, for root,
// caches of their own.
const std::vector<std::string>& containers_env();
// The directory that holds them: run/, tmp/ and containers.conf.
const std::string& containers_dir();

// podman's configuration in the cases. Its locks are files in each store's
// --tmpdir: by default they are one shared memory segment of the machine's,
// /dev/shm/libpod_lock, which podman 4.3 creates exclusively the first time
// any store is used, so that stores started together on a fresh machine race
// and the losers fail ("failed to create 2048 locks in /libpod_lock: file
// exists").
inline constexpr char containers_conf[] = "[engine]\nlock_type = \"file\"\n";

// podman's words with storage of the case's own (`root` for its images,
// `run` for its run root, which podman wants under 50 characters, and the
// network configuration, where CNI takes its lock even without a network),
// no cgroup manager but podman's own, events in a file, and runc, since crun
// 1.8 refuses a host with hybrid cgroups, with its state in containers_dir().
std::vector<std::string> podman(
    const std::string& root, const std::string& run, const std::vector<std::string>& args);

// podman run's words: no network, the passthrough log driver, which hands
// the container our descriptors, and limits within those of a host without
// CAP_SYS_RESOURCE (podman's defaults are above them, where the runtime fails
// with "setrlimit RLIMIT_NOFILE: Operation not permitted").
extern const std::vector<std::string> podman_run;

// podman storage of a case's own: its images in a new directory under
// `under`, its run root in a short one of /tmp. Gone with the case.
class PodmanStore {
public:
    PodmanStore(const std::string& under, const std::string& stem);
    ~PodmanStore();
    bool made() const
    {
        return !root.empty() && !run.empty();
    }
    std::vector<std::string> words(const std::vector<std::string>& args) const
    {
        return podman(root + "/root", run + "/run", args);
    }
    // The same storage as skopeo names it.
    std::string transport() const
    {
        return "containers-storage:[vfs@" + root + "/root+" + run + "/run]";
    }

    std::string root, run;
};

// Where an image layout keeps the blob of a digest ("sha256:HEX").
std::string blob_path(const std::string& layout, const std::string& digest);

using harness::Mount;
using harness::mounts;

// Each state SIGPIPE can be in at the program's start, as a case's name
// ends and as a message says it.
struct SigpipeState {
    harness::Sig sig;
    const char* name;
    const char* words;
};
inline constexpr SigpipeState sigpipe_states[] = {
    {harness::Sig::default_action, "Default", "default"},
    {harness::Sig::ignored, "Ignored", "ignored"},
    {harness::Sig::blocked, "Blocked", "blocked"},
    {harness::Sig::ignored_and_blocked, "IgnoredAndBlocked", "ignored and blocked"},
};

} // namespace fixture
