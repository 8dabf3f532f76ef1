// The image under Docker: pulled from a registry of the cases' own and run,
// and the docker-archive loaded into Docker under its two names (into podman,
// it is runtimes_test.cpp's). dockerd is started by the cases themselves,
// with its data under the build tree, and stopped when they are done,
// whatever happened.
#include "registry.hpp"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

using namespace harness;
using namespace fixture;
using namespace image;

namespace {

// dockerd as the cases start it: as root, its data root under the build tree,
// its sockets and state under a short directory of /tmp (a unix socket's path
// has room for 107 bytes), no bridge, no iptables rules, no forwarding, only a
// unix socket, a daemon.json of its own, and the loopback registry the only
// one it may reach without TLS.
class Docker : public SharedSetUp<Docker> {
protected:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0) {
            why_not = "dockerd needs root here (it mounts each container's file system and makes "
                      "its namespaces)";
            return;
        }
        why_not = needs({"dockerd", "docker", "docker-registry", "skopeo"});
        if (!why_not.empty())
            return;
        dir = build_dir("docker");
        // A unix socket's path has room for 107 bytes.
        run_dir = new_dir("/tmp", "hd");
        if (dir.empty() || run_dir.empty()) {
            failed = "cannot make the cases' directories";
            return;
        }
        mkdir((dir + "/registry").c_str(), 0700);
        why_not = registry.start(dir + "/registry");
        if (!why_not.empty())
            return;
        failed = registry.push();
        if (!failed.empty())
            return;

        write_file(dir + "/daemon.json", "{}\n");
        // containerd keeps its shims' sockets in /run/containerd/s whatever
        // dockerd is told, and dockerd its plugins' in /run/docker: it runs
        // in a mount namespace of its own whose /run is a tmpfs of its own,
        // gone with it. What it mounts stays in there too.
        if (!daemon.start({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                              "mount -t tmpfs hello-docker /run && exec \"$0\" \"$@\"", "dockerd",
                              "--config-file", dir + "/daemon.json", "--data-root", dir + "/root",
                              "--exec-root", run_dir + "/x", "--pidfile", run_dir + "/pid",
                              "--host", "unix://" + run_dir + "/s", "--bridge=none",
                              "--iptables=false", "--ip6tables=false", "--ip-forward=false",
                              "--ip-masq=false", "--insecure-registry", registry.address},
                dir + "/dockerd.log")) {
            failed = "cannot fork";
            return;
        }
        if (daemon.await(std::regex("API listen on"), 60).empty()) {
            why_not = "dockerd cannot run here: " + daemon.complaint();
            return;
        }

        // Whether Docker can start a container here is a probe's of the
        // suite's own to say, so that the program's faults fail the cases.
        command({"mkdir", "-p", dir + "/probe"});
        command({"cp", HELLO_CONTAINER_PROBE, dir + "/probe/probe"});
        Result tar = command({"tar", "-C", dir + "/probe", "-cf", dir + "/probe.tar", "probe"});
        Result import = docker({"import", "--change", R"(ENTRYPOINT ["/probe"])",
            dir + "/probe.tar", "hello-probe:1"});
        if (tar.ending != exited(0) || import.ending != exited(0)) {
            failed = "no probe image: " + tar.err + import.err;
            return;
        }
        Result probe = docker({"run", "--rm", "--network", "none", "hello-probe:1"});
        if (probe.out != "probe\n" || probe.ending != exited(0)) {
            why_not = "Docker cannot start a container here: "
                + (probe.err.empty() ? probe.ending : first_line(probe.err));
            return;
        }
        Result pull = docker({"pull", "--quiet", registry.name(tag)}, 60);
        if (pull.ending != exited(0))
            failed = "docker pull " + registry.name(tag) + " failed: " + first_line(pull.err);
    }

    static void TearDownTestSuite()
    {
        if (daemon.pid > 0) {
            Result left = docker({"ps", "--all", "--quiet"});
            EXPECT_EQ(left.out, "") << "containers left behind";
            EXPECT_TRUE(daemon.stop(30)) << "dockerd did not end within 30 s of SIGTERM";
        }
        registry.stop();
        // What dockerd started and left (containerd, a shim) is named by the
        // short directory in its command line.
        if (!run_dir.empty()) {
            std::vector<pid_t> left = left_behind(run_dir);
            EXPECT_EQ(left, std::vector<pid_t> {}) << "still running after dockerd ended";
            for (pid_t id : left)
                kill(id, SIGKILL);
        }
        // Mounts that a killed dockerd left would keep the directories.
        for (const std::string& root : {dir, run_dir}) {
            if (root.empty())
                continue;
            std::vector<Mount> all = mounts(read_file("/proc/self/mountinfo"));
            for (auto at = all.rbegin(); at != all.rend(); ++at)
                if (at->point.rfind(root + "/", 0) == 0)
                    umount2(at->point.c_str(), MNT_DETACH);
            command({"rm", "-rf", root}, 60);
        }
        run_dir.clear();
        forget();
    }

    // The docker command, talking to this dockerd only, with a client
    // configuration of its own.
    static Condition docker_condition(const std::vector<std::string>& args)
    {
        std::vector<std::string> words = args;
        return {.args = words,
            .wrapper
            = {"env", "DOCKER_HOST=unix://" + run_dir + "/s", "DOCKER_CONFIG=" + dir + "/client"},
            .program = "docker"};
    }

    static Result docker(const std::vector<std::string>& args, int guard = 20)
    {
        Child child = start(docker_condition(args));
        return finish(child, guard);
    }

    static inline Registry registry;
    static inline Server daemon;
    static inline std::string run_dir;
};

// Docker's pull from the registry keeps the index's digest.
TEST_F(Docker, PullKeepsTheIndexDigest)
{
    Result r
        = docker({"image", "inspect", "--format", "{{json .RepoDigests}}", registry.name(tag)});
    ASSERT_EQ(r.ending, exited(0)) << r.err;
    EXPECT_EQ(r.out, "[\"" + registry.address + "/hello@" + index_digest() + "\"]\n");
}

// What a Docker user sees of `docker run`, attached, the image pulled from
// the registry. The container's output goes to a pipe of Docker's, and the
// docker command copies it to its own standard output: the program's write
// never fails, its status is 0 whatever the caller's descriptor is, and a
// failure to pass the line on is the docker command's, which says it on
// standard error and exits 1. Giving up, the command cancels its own wait for
// the container, and that wait may say so first, racing its exit: one line
// of the client's own, which the case takes from the command's standard
// error where the table allows it, wherever it comes, and nothing else.
struct DockerCase {
    const char* name;
    Out out;
    Sig sigpipe;
    std::string stdout_bytes, ending, stderr_bytes;
    bool gives_up = false;
};

// The command's standard error less the one whole line its cancelled wait
// may log (logfmt: time="..." level=error msg="..."), before or after its own.
std::string without_cancelled_wait(const std::string& err)
{
    static const std::regex wait(
        R"(time="[^"]*" level=error msg="error waiting for container: context canceled")");
    for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        if (end == std::string::npos)
            break;
        if (std::regex_match(err.substr(at, end - at), wait))
            return err.substr(0, at) + err.substr(end + 1);
        at = end + 1;
    }
    return err;
}

void PrintTo(const DockerCase& c, std::ostream* os)
{
    *os << c.name;
}

class DockerOutcome : public Docker, public testing::WithParamInterface<DockerCase> { };

TEST_P(DockerOutcome, MatchesTable)
{
    const DockerCase& c = GetParam();
    static int serial = 0;
    std::string id = "hello-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    Condition run
        = docker_condition({"run", "--name", id, "--network", "none", registry.name(tag)});
    run.out = c.out;
    run.sigpipe = c.sigpipe;
    Child child = start(run);
    Result r = finish(child, 30);
    EXPECT_EQ(r.ending, c.ending) << r.err;
    EXPECT_EQ(r.out, c.stdout_bytes);
    EXPECT_EQ(c.gives_up ? without_cancelled_wait(r.err) : r.err, c.stderr_bytes) << r.err;
    // The program's own ending, as Docker recorded it, run as the image's
    // user, and its own standard error, empty.
    Result status = docker({"inspect", "--format", "{{.State.ExitCode}} {{.Config.User}}", id});
    EXPECT_EQ(status.out, "0 " + user + "\n") << status.err;
    Result logs = docker({"logs", id});
    EXPECT_EQ(logs.ending, exited(0)) << logs.err;
    EXPECT_EQ(logs.out, line);
    EXPECT_EQ(logs.err, "");
    Result removed = docker({"rm", id});
    EXPECT_EQ(removed.ending, exited(0)) << removed.err;
}

const std::string broken = "write /dev/stdout: broken pipe\n";
const std::string full = "write /dev/stdout: no space left on device\n";
const DockerCase docker_cases[] = {
    {"PipeSigpipeDefault", Out::pipe, Sig::default_action, line, exited(0), ""},
    {"PipeSigpipeIgnored", Out::pipe, Sig::ignored, line, exited(0), ""},
    {"PipeSigpipeBlocked", Out::pipe, Sig::blocked, line, exited(0), ""},
    {"BrokenPipeSigpipeDefault", Out::broken_pipe, Sig::default_action, "", exited(1), broken,
        true},
    {"BrokenPipeSigpipeIgnored", Out::broken_pipe, Sig::ignored, "", exited(1), broken, true},
    {"BrokenPipeSigpipeBlocked", Out::broken_pipe, Sig::blocked, "", exited(1), broken, true},
    {"DeviceFullSigpipeDefault", Out::full, Sig::default_action, "", exited(1), full, true},
    {"DeviceFullSigpipeIgnored", Out::full, Sig::ignored, "", exited(1), full, true},
    {"DeviceFullSigpipeBlocked", Out::full, Sig::blocked, "", exited(1), full, true},
};
INSTANTIATE_TEST_SUITE_P(Attached, DockerOutcome, testing::ValuesIn(docker_cases),
    [](const testing::TestParamInfo<DockerCase>& info) { return std::string(info.param.name); });

// The docker-archive of the host's platform, loaded into Docker, runs under the
// plain name and under the version's.
TEST_F(Docker, ArchiveRunsByBothNames)
{
    std::string archive = HELLO_DOCKER_ARCHIVE_PREFIX + platform().name + ".docker.tar";
    Result load = docker({"load", "--quiet", "--input", archive}, 30);
    ASSERT_EQ(load.ending, exited(0)) << load.err;
    EXPECT_EQ(load.out, "Loaded image: hello:" + tag + "\nLoaded image: hello:latest\n");
    for (const std::string& name : {std::string("hello"), "hello:" + tag}) {
        SCOPED_TRACE(name);
        Result r = docker({"run", "--rm", "--network", "none", name});
        EXPECT_EQ(r.ending, exited(0)) << r.err;
        EXPECT_EQ(r.out, line);
        EXPECT_EQ(r.err, "");
    }
}

} // namespace
