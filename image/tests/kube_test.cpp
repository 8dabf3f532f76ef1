// The smoke test as Kubernetes runs it: the Pod and Job of kube/, read as a
// cluster reads them, and the Pod played by podman as a user plays it.
#include "image_cases.hpp"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

using namespace harness;
using namespace fixture;
using namespace image;

namespace {

// The image by the version's name, as the layout's tag and podman's load give it.
const std::string versioned = "hello:" + version;

// The documents of a YAML file, as PyYAML reads them, in JSON.
json yaml_documents(const std::string& path)
{
    Result r = command({"python3", "-c",
        "import json, sys, yaml\n"
        "json.dump(list(yaml.safe_load_all(open(sys.argv[1]))), sys.stdout)",
        path});
    if (r.ending != exited(0))
        throw std::runtime_error(path + " is not YAML: " + r.err);
    return parse(r.out);
}

// The smoke test's manifests, as a cluster reads them (podman has no Job,
// and takes no notice of runAsNonRoot): a Pod run once, that a kubelet starts
// only as a user other than root, and the image's own user, since the Pod
// names none; with no privilege to gain, no capability and a read-only root;
// and a Job that runs that Pod, once.
// A Kubernetes object's body: its one member besides apiVersion, kind and
// metadata (what the object asks for, by whatever name the API gives it).
const json& body_of(const json& object)
{
    const json* body = nullptr;
    for (const auto& [key, value] : object.items())
        if (key != "apiVersion" && key != "kind" && key != "metadata") {
            if (body)
                throw std::runtime_error("more than one body in " + object.dump());
            body = &value;
        }
    if (!body)
        throw std::runtime_error("no body in " + object.dump());
    return *body;
}

TEST(KubeManifests, PodIsUnprivilegedAndTheJobRunsIt)
{
    if (std::string why = needs({"python3", "python3:yaml"}); !why.empty())
        GTEST_SKIP() << why;
    const json pods = yaml_documents(HELLO_KUBE_POD), jobs = yaml_documents(HELLO_KUBE_JOB);
    ASSERT_EQ(pods.size(), 1u);
    ASSERT_EQ(jobs.size(), 1u);
    const json& pod = pods.at(0);
    EXPECT_EQ(pod.at("apiVersion"), "v1");
    EXPECT_EQ(pod.at("kind"), "Pod");
    const json& pod_body = body_of(pod);
    EXPECT_EQ(pod_body.at("restartPolicy"), "Never");
    EXPECT_EQ(pod_body.at("securityContext").at("runAsNonRoot"), true);
    ASSERT_EQ(pod_body.at("containers").size(), 1u);
    const json& container = pod_body.at("containers").at(0);
    EXPECT_EQ(container.at("image"), "localhost/" + versioned);
    EXPECT_EQ(container.at("imagePullPolicy"), "Never");
    EXPECT_EQ(container.at("securityContext"),
        json({{"allowPrivilegeEscalation", false},
            {"capabilities", {{"drop", json::array({"ALL"})}}}, {"readOnlyRootFilesystem", true}}));
    // Small requests and limits of both, which a namespace's quota asks for.
    for (const char* kind : {"requests", "limits"})
        for (const char* resource : {"cpu", "memory"})
            EXPECT_TRUE(container.contains("resources") && container.at("resources").contains(kind)
                && container.at("resources").at(kind).contains(resource))
                << "no " << resource << " in the container's " << kind;
    for (const json& context : {pod_body.at("securityContext"), container.at("securityContext")})
        for (const char* key : {"runAsUser", "runAsGroup"})
            EXPECT_FALSE(context.contains(key)) << key << " in place of the image's user";

    const json& job = jobs.at(0);
    EXPECT_EQ(job.at("apiVersion"), "batch/v1");
    EXPECT_EQ(job.at("kind"), "Job");
    const json& job_body = body_of(job);
    EXPECT_EQ(job_body.at("backoffLimit"), 0) << "a failed smoke test run again";
    EXPECT_EQ(body_of(job_body.at("template")), pod_body) << "the Job runs another Pod";
}

// Put in front of podman: where the cgroup v1 controllers are mounted on a
// tmpfs at /sys/fs/cgroup, a mount namespace of its own whose
// /sys/fs/cgroup holds those mounts and their links alone. A directory there
// that no controller is mounted on (another program's making) is taken by
// podman's cgroup manager for a controller: it makes the pod's cgroup in it
// and then cannot remove it, a plain directory holding one. Its new tmpfs is
// under `dir`. (mount -n: otherwise mount --move records itself in the
// host's /run/mount/utab.)
std::vector<std::string> mounted_cgroups_only(const std::string& dir)
{
    if (read_file("/proc/self/mounts").find(" /sys/fs/cgroup tmpfs ") == std::string::npos)
        return {};
    return {"unshare", "--mount", "--propagation", "private", "sh", "-c",
        "v=$(mktemp -d \"$0/cgroups-XXXXXX\") && mount -n -t tmpfs -o mode=755 hello-cgroups \"$v\""
        " || exit 125; for c in /sys/fs/cgroup/*; do"
        " if [ -L \"$c\" ]; then cp -P \"$c\" \"$v/\" || exit 125;"
        " elif mountpoint -q \"$c\"; then"
        " mkdir \"$v/${c##*/}\" && mount -n --bind \"$c\" \"$v/${c##*/}\" || exit 125; fi; done;"
        " mount -n --move \"$v\" /sys/fs/cgroup || exit 125; exec \"$@\"",
        dir};
}

// The Pod of kube/hello.yaml as a user plays it with podman, in storage of
// the case's own: the build's image, run once as the image's user, with no
// capability, no new privileges and a read-only root, its log the line and
// its status 0; then `podman kube down`, and nothing is left, not even the
// pod's cgroups, whatever other programs left in the host's.
TEST(KubePlay, PodRunsTheBuildsImageOnceAsItsUser)
{
    std::string missing = podman_missing();
    if (missing.empty())
        missing = needs({"catatonit"});
    if (missing.empty() && !root_is_a_mount_point())
        missing = "podman cannot apply a layer here: " + chroot_root;
    if (!missing.empty())
        GTEST_SKIP() << missing;
    PodmanStore store(HELLO_SERVER_DIR, "podman-kube");
    ASSERT_TRUE(store.made());
    // podman 4.3's kube play looks in its working directory for a directory
    // named after each image, to build it from, and fails where a file has
    // that name (the build tree's program): it runs in an empty one. It has
    // no --ulimit, and podman's default limits fail where they are above the
    // host's (podman_run): a containers.conf of its own sets none, and
    // otherwise says what the others' does.
    const std::string work = store.root + "/work", conf = store.root + "/containers.conf";
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    std::ofstream(conf) << containers_conf << "[containers]\ndefault_ulimits = []\n";
    auto podman = [&](const std::vector<std::string>& args, int guard = 30) {
        std::vector<std::string> words = store.words(args), wrapper = containers_env();
        words.erase(words.begin());
        for (std::string& word : wrapper)
            if (word.rfind("CONTAINERS_CONF=", 0) == 0)
                word = "CONTAINERS_CONF=" + conf;
        wrapper.insert(std::find(wrapper.begin(), wrapper.end(), "env") + 1, {"-C", work});
        std::vector<std::string> view = mounted_cgroups_only(store.run);
        wrapper.insert(wrapper.begin(), view.begin(), view.end());
        Child child = start({.args = words, .wrapper = wrapper, .program = "podman"});
        return finish(child, guard);
    };
    std::string archive = HELLO_DOCKER_ARCHIVE_PREFIX + platform().name + ".docker.tar";
    Result load = podman({"load", "--quiet", "--input", archive});
    ASSERT_EQ(load.ending, exited(0)) << load.err;

    Result play = podman({"kube", "play", "--network", "none", HELLO_KUBE_POD}, 60);
    EXPECT_EQ(play.ending, exited(0)) << play.err;
    // kube play names the container POD-CONTAINER.
    const std::string container = "hello-hello";
    // Exited, not just stopped: the state read next is then the last.
    Result waited = podman({"wait", "--condition", "exited", container});
    EXPECT_EQ(waited.out, "0\n") << waited.err;
    Result seen = podman({"inspect", "--format",
        "{{.State.Status}} {{.State.ExitCode}} {{.HostConfig.RestartPolicy.Name}} {{.Image}} "
        "{{.Config.User}} {{.HostConfig.ReadonlyRootfs}} {{.EffectiveCaps}} "
        "{{.HostConfig.SecurityOpt}} {{.HostConfig.Memory}}",
        container});
    // Within the manifest's memory limit: 16 MiB.
    EXPECT_EQ(seen.out,
        "exited 0 no " + host_config_id() + " " + user + " true [] [no-new-privileges] 16777216\n")
        << seen.err;
    // podman takes no notice of runAsNonRoot: the case does what a kubelet does.
    Result who = podman({"inspect", "--format", "{{.Config.User}}", container});
    EXPECT_TRUE(kubelet_takes_as_non_root(first_line(who.out)))
        << "a kubelet would not start the Pod as \"" << first_line(who.out) << "\"";
    Result log = podman({"logs", container});
    EXPECT_EQ(log.ending, exited(0)) << log.err;
    EXPECT_EQ(log.out, line);
    EXPECT_EQ(log.err, "");

    Result cgroup = podman({"pod", "inspect", "--format", "{{.Id}} {{.CgroupPath}}", "hello"});
    EXPECT_EQ(cgroup.ending, exited(0)) << cgroup.err;
    std::smatch pod;
    const std::string pod_line = first_line(cgroup.out);
    const bool named = std::regex_match(pod_line, pod, std::regex("([0-9a-f]{64}) (/.*/\\1)"));
    Result down = podman({"kube", "down", HELLO_KUBE_POD});
    EXPECT_EQ(down.ending, exited(0)) << down.err;
    for (const std::vector<std::string>& list :
        {std::vector<std::string> {"ps", "--all", "--quiet"}, {"pod", "ps", "--quiet"}}) {
        Result left = podman(list);
        EXPECT_EQ(left.ending, exited(0)) << left.err;
        EXPECT_EQ(left.out, "") << list.at(0) << ": left behind";
    }
    // podman's own cgroup manager removes the pod's cgroup from the v1
    // controllers alone: on a host with hybrid cgroups it leaves it in the
    // named systemd hierarchy and in the v2 one, empty, where rmdir removes it.
    // Only the pod's own: a cgroup named by its id.
    ASSERT_TRUE(named) << "no cgroup of the pod's: " << cgroup.out;
    const std::string pod_cgroup = pod[2];
    std::istringstream mounts(read_file("/proc/self/mounts"));
    for (std::string device, point, type, rest;
         mounts >> device >> point >> type && std::getline(mounts, rest);) {
        if (type != "cgroup" && type != "cgroup2")
            continue;
        const std::string path = point + pod_cgroup;
        if (std::filesystem::exists(path)) {
            EXPECT_EQ(rmdir(path.c_str()), 0) << path << ": " << strerror(errno);
        }
    }
}

} // namespace
