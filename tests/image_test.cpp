// The container image run: the program's outcomes as the entry process of a
// container, under crun from a bundle and under podman from the oci-archive,
// where it is PID 1 and a broken pipe must end it with 141; and podman's
// steps as a user takes them, with the docker-archive and the oci-archive.
// What the image holds is layout_test.cpp's; what comes through a registry,
// and Docker's, registry_test.cpp's.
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

const std::string tag = "hello:" + version;

// Whether / is a mount point: in a chroot of a directory that is not one,
// no mount in this process's view has / as its mount point. Without /proc
// nothing is known, and nothing is assumed.
bool root_is_a_mount_point()
{
    std::string info = read_file("/proc/self/mountinfo");
    if (info.empty())
        return true;
    for (const Mount& m : mounts(info))
        if (m.point == "/")
            return true;
    return false;
}

// Where / is not a mount point no private mount namespace can be made, and
// both runtimes need one.
const std::string chroot_root = "/ is not a mount point here (a chroot?), and a private mount "
                                "namespace needs one: bind-mount the chroot's directory onto "
                                "itself first, then mount /proc, /sys and /dev in it";

// A runtime bundle unpacked from the image, shared by the container cases.
class Container : public SharedSetUp<Container> {
protected:
    static void SetUpTestSuite()
    {
        why_not = needs({"skopeo", "umoci", "crun"});
        if (!why_not.empty())
            return;
        if (geteuid() != 0) {
            why_not = "crun needs root here to start a container";
            return;
        }
        if (!root_is_a_mount_point()) {
            why_not = "crun cannot start a container here: " + chroot_root;
            return;
        }
        // The launcher drops a hybrid host's cgroup v2 mount with umount,
        // which a minimal root may lack.
        if (hybrid_cgroups()) {
            why_not = needs({"umount"});
            if (!why_not.empty()) {
                why_not
                    = "crun needs umount here, to drop the hybrid cgroups' v2 mount: " + why_not;
                return;
            }
        }
        dir = temp_dir("hello-image");
        // umoci unpacks an image, not an index: skopeo copies out this
        // processor's. An image they cannot read fails the cases.
        ImagePlatform image = image_platform(platform().name);
        std::vector<std::string> words
            = {"skopeo", "copy", "--quiet", "--override-arch", image.architecture};
        if (!image.variant.empty()) {
            words.push_back("--override-variant");
            words.push_back(image.variant);
        }
        words.push_back("oci:" + layout + ":" + tag);
        words.push_back("oci:" + dir + "/image:" + tag);
        Result r = command(words);
        if (r.ending == exited(0))
            r = command({"umoci", "unpack", "--image", dir + "/image:" + tag, dir + "/bundle"});
        if (r.ending != exited(0)) {
            failed = "no bundle from the image: " + r.err;
            return;
        }
        // Foreground crun hands the container our descriptors only without a terminal.
        std::string path = dir + "/bundle/config.json";
        std::string config = std::regex_replace(
            read_file(path), std::regex(R"("terminal":\s*true)"), R"("terminal": false)");
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_TRUE(f);
        fputs(config.c_str(), f);
        fclose(f);

        // Whether crun works here is the suite's own probe's to say, in a copy
        // of the bundle: a program that fails in a working runtime must fail
        // the cases, not skip them.
        Result copy = command({"cp", "-R", dir + "/bundle", dir + "/probe"});
        ASSERT_EQ(copy.ending, exited(0)) << copy.err;
        copy = command({"cp", HELLO_CONTAINER_PROBE, dir + "/probe/rootfs/hello"});
        ASSERT_EQ(copy.ending, exited(0)) << copy.err;
        Result probe = contain(Out::pipe, Sig::default_action, "probe");
        if (probe.out != "probe\n" || probe.ending != exited(0))
            why_not = "crun cannot start a container here: "
                + (probe.err.empty() ? probe.ending : first_line(probe.err));
    }

    static void TearDownTestSuite()
    {
        if (!dir.empty())
            command({"rm", "-rf", dir});
    }

    // crun refuses a host whose cgroups are hybrid (v1 controllers with a v2
    // mount beside them); in a private mount namespace without that v2 mount
    // it runs. The shell execs crun, so nothing stands between the container
    // and the test's descriptors.
    static bool hybrid_cgroups()
    {
        return read_file("/proc/self/mounts").find(" /sys/fs/cgroup/unified cgroup2 ")
            != std::string::npos;
    }

    static std::vector<std::string> launcher()
    {
        return {"unshare", "--mount", "--propagation", "private", "sh", "-c",
            "if grep -qs ' /sys/fs/cgroup/unified cgroup2 ' /proc/self/mounts; then"
            " umount /sys/fs/cgroup/unified || exit 125; fi; exec \"$0\" \"$@\""};
    }

    // crun's state, of the cases' own: by default it is /run/crun, which every
    // crun on the machine shares, so that a listing can meet another's
    // container half made or half removed.
    static std::string state()
    {
        return dir + "/crun";
    }

    // The prefix of the ids of this run's containers.
    static std::string ids()
    {
        return "hello-test-" + std::to_string(getpid()) + "-";
    }

    // Runs the container once, deleting it afterwards whatever happened.
    static Result contain(Out out, Sig sigpipe, const std::string& bundle = "bundle")
    {
        static int serial = 0;
        std::string id = ids() + std::to_string(++serial);
        struct Deleter {
            std::string id;
            ~Deleter()
            {
                run({.args = {"--root", state(), "delete", "--force", id},
                    .out = Out::null,
                    .wrapper = launcher(),
                    .program = "crun"});
            }
        } deleter {id};
        Child child = start({.args = {"--root", state(), "run", "--bundle", dir + "/" + bundle, id},
            .out = out,
            .sigpipe = sigpipe,
            .wrapper = launcher(),
            .program = "crun"});
        return finish(child, 20);
    }
};

struct Case {
    const char* name;
    Out out;
    Sig sigpipe;
    std::string stdout_bytes;
    std::string ending;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class ContainerOutcome : public Container, public testing::WithParamInterface<Case> { };

TEST_P(ContainerOutcome, MatchesTable)
{
    const Case& c = GetParam();
    Result r = contain(c.out, c.sigpipe);
    EXPECT_EQ(r.ending, c.ending) << r.err;
    EXPECT_EQ(r.out, c.stdout_bytes);
    EXPECT_EQ(r.err, "");
    Result list = command({"crun", "--root", state(), "list", "--quiet"});
    ASSERT_EQ(list.ending, exited(0)) << list.err;
    EXPECT_EQ(list.out.find(ids()), std::string::npos) << "a container left behind: " << list.out;
}

// The table's runs are the image's user's: the bundle that umoci made from
// the config has crun start the program with that uid and gid.
TEST_F(Container, RunsAsTheImageUser)
{
    const json process = parse(read_file(dir + "/bundle/config.json")).at("process");
    const json& ids = process.at("user");
    EXPECT_EQ(
        std::to_string(ids.at("uid").get<long>()) + ":" + std::to_string(ids.at("gid").get<long>()),
        user)
        << process.dump();
}

const Case cases[] = {
    {"PipeSigpipeDefault", Out::pipe, Sig::default_action, line, exited(0)},
    {"PipeSigpipeIgnored", Out::pipe, Sig::ignored, line, exited(0)},
    {"PipeSigpipeBlocked", Out::pipe, Sig::blocked, line, exited(0)},
    {"BrokenPipeSigpipeDefault", Out::broken_pipe, Sig::default_action, "", exited(141)},
    {"BrokenPipeSigpipeIgnored", Out::broken_pipe, Sig::ignored, "", exited(141)},
    {"BrokenPipeSigpipeBlocked", Out::broken_pipe, Sig::blocked, "", exited(141)},
    {"DeviceFullSigpipeDefault", Out::full, Sig::default_action, "", exited(0)},
    {"DeviceFullSigpipeIgnored", Out::full, Sig::ignored, "", exited(0)},
    {"DeviceFullSigpipeBlocked", Out::full, Sig::blocked, "", exited(0)},
};
INSTANTIATE_TEST_SUITE_P(AsPid1, ContainerOutcome, testing::ValuesIn(cases),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The same table under podman, from the oci-archive as a user loads it, in
// storage of the suite's own (podman's default storage is the machine's),
// gone when the cases are.
class Podman : public SharedSetUp<Podman> {
protected:
    static void SetUpTestSuite()
    {
        // Rootless podman leaves a process of its own running after it.
        why_not = podman_missing();
        if (!why_not.empty())
            return;
        if (!root_is_a_mount_point()) {
            why_not = "podman cannot apply a layer here: " + chroot_root;
            return;
        }
        dir = temp_dir("hello-podman");
        Result r = podman({"load", "--quiet", "--input", HELLO_ARCHIVE});
        if (r.ending != exited(0)) {
            failed = "podman load " HELLO_ARCHIVE " failed: " + r.err;
            return;
        }
        // podman says its own failures, and its runtime's, with 125, 126 or
        // 127 and writes nothing: then it cannot start a container here.
        Result probe = contain(Out::pipe, Sig::default_action);
        if (probe.out.empty()
            && (probe.ending == exited(125) || probe.ending == exited(126)
                || probe.ending == exited(127)))
            why_not = "podman cannot start a container here: " + first_line(probe.err);
    }

    static void TearDownTestSuite()
    {
        if (dir.empty())
            return;
        podman({"rm", "--all", "--force"});
        command({"rm", "-rf", dir});
    }

    static std::vector<std::string> words(const std::vector<std::string>& args)
    {
        std::vector<std::string> all = fixture::podman(dir + "/root", dir + "/run", args);
        all.erase(all.begin());
        return all;
    }

    static Result podman(const std::vector<std::string>& args)
    {
        return run({.args = words(args), .wrapper = containers_env(), .program = "podman"});
    }

    static Result contain(Out out, Sig sigpipe)
    {
        std::vector<std::string> args = podman_run;
        args.insert(args.end(), {"--pull", "never", tag});
        Child child = start({.args = words(args),
            .out = out,
            .sigpipe = sigpipe,
            .wrapper = containers_env(),
            .program = "podman"});
        return finish(child, 20);
    }
};

class PodmanOutcome : public Podman, public testing::WithParamInterface<Case> { };

TEST_P(PodmanOutcome, MatchesTable)
{
    const Case& c = GetParam();
    Result r = contain(c.out, c.sigpipe);
    EXPECT_EQ(r.ending, c.ending) << r.err;
    EXPECT_EQ(r.out, c.stdout_bytes);
    EXPECT_EQ(r.err, "");
    Result left = podman({"ps", "--all", "--quiet"});
    ASSERT_EQ(left.ending, exited(0)) << left.err;
    EXPECT_EQ(left.out, "") << "a container left behind";
}

INSTANTIATE_TEST_SUITE_P(UnderPodman, PodmanOutcome, testing::ValuesIn(cases),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The table's runs are the image's user's, as podman says of a container it ran.
TEST_F(Podman, RunsAsTheImageUser)
{
    const std::string name = "hello-user-" + std::to_string(getpid());
    std::vector<std::string> args = podman_run;
    args.erase(std::find(args.begin(), args.end(), "--rm"));
    args.insert(args.end(), {"--name", name, "--pull", "never", tag});
    Result r = podman(args);
    EXPECT_EQ(r.ending, exited(0)) << r.err;
    EXPECT_EQ(r.out, line);
    Result seen = podman({"inspect", "--format", "{{.State.ExitCode}} {{.Config.User}}", name});
    EXPECT_EQ(seen.out, "0 " + user + "\n") << seen.err;
    Result removed = podman({"rm", name});
    EXPECT_EQ(removed.ending, exited(0)) << removed.err;
}

// The docker-archive of the host's platform, loaded into podman, runs under
// the plain name and under the version's.
TEST(DockerArchive, RunsUnderPodmanByBothNames)
{
    std::string missing = podman_missing();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    PodmanStore store(HELLO_SERVER_DIR, "podman-archive");
    ASSERT_TRUE(store.made());
    std::string archive = HELLO_DOCKER_ARCHIVE_PREFIX + platform().name + ".docker.tar";
    Result load = command(store.words({"load", "--quiet", "--input", archive}), 30);
    EXPECT_EQ(load.ending, exited(0)) << load.err;
    EXPECT_EQ(
        load.out, "Loaded image: localhost/" + tag + "\nLoaded image: localhost/hello:latest\n");
    for (const std::string& name : {std::string("hello"), tag}) {
        SCOPED_TRACE(name);
        std::vector<std::string> words = podman_run;
        words.insert(words.end(), {"--pull", "never", name});
        Result r = command(store.words(words), 30);
        EXPECT_EQ(r.ending, exited(0)) << r.err;
        EXPECT_EQ(r.out, line);
        EXPECT_EQ(r.err, "");
    }
    command(store.words({"rm", "--all", "--force"}));
}

// The podman steps of doc/containers.md in order: the host's docker-archive loaded, every
// other platform copied out of the oci-archive under a name of its own, and
// `hello` still the host's image and still running; then the store as it was.
TEST(PodmanSteps, OtherPlatformsTakeNamesOfTheirOwn)
{
    std::string missing = podman_missing();
    if (missing.empty())
        missing = needs({"skopeo"});
    if (!missing.empty())
        GTEST_SKIP() << missing;
    PodmanStore store(HELLO_SERVER_DIR, "podman-store");
    ASSERT_TRUE(store.made());
    std::string storage = store.transport();
    std::string archive = HELLO_DOCKER_ARCHIVE_PREFIX + platform().name + ".docker.tar";
    Result load = command(store.words({"load", "--quiet", "--input", archive}), 30);
    ASSERT_EQ(load.ending, exited(0)) << load.err;

    const json index = index_document();
    std::vector<std::string> names = {"hello", tag};
    for (const Built& b : built()) {
        if (b.arch == platform().name)
            continue;
        SCOPED_TRACE(b.arch);
        const json& p = index.at("manifests").at(b.position).at("platform");
        std::vector<std::string> words
            = {"skopeo", "copy", "--quiet", "--override-arch", p.at("architecture")};
        if (p.contains("variant"))
            words.insert(words.end(), {"--override-variant", p.at("variant")});
        std::string name = "localhost/hello-" + b.arch + ":" + version;
        words.insert(words.end(), {"oci-archive:" HELLO_ARCHIVE, storage + name});
        Result copy = command(words, 30);
        ASSERT_EQ(copy.ending, exited(0)) << copy.err;
        Result arch
            = command(store.words({"image", "inspect", "--format", "{{.Architecture}}", name}));
        EXPECT_EQ(arch.out, p.at("architecture").get<std::string>() + "\n") << arch.err;
        names.push_back(name);
    }
    for (const std::string& name : {std::string("hello"), tag}) {
        SCOPED_TRACE(name);
        Result arch
            = command(store.words({"image", "inspect", "--format", "{{.Architecture}}", name}));
        EXPECT_EQ(arch.out, platform().name + "\n") << "no longer the host's image";
        std::vector<std::string> words = podman_run;
        words.insert(words.end(), {"--pull", "never", name});
        Result r = command(store.words(words), 30);
        EXPECT_EQ(r.ending, exited(0)) << r.err;
        EXPECT_EQ(r.out, line);
    }
    std::vector<std::string> rmi = {"rmi"};
    rmi.insert(rmi.end(), names.begin(), names.end());
    Result removed = command(store.words(rmi), 30);
    EXPECT_EQ(removed.ending, exited(0)) << removed.err;
    Result left = command(store.words({"images", "--all", "--quiet"}));
    EXPECT_EQ(left.out, "") << "images left in the store";
}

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
    const json& pod_body = pod.at("spec");
    EXPECT_EQ(pod_body.at("restartPolicy"), "Never");
    EXPECT_EQ(pod_body.at("securityContext").at("runAsNonRoot"), true);
    ASSERT_EQ(pod_body.at("containers").size(), 1u);
    const json& container = pod_body.at("containers").at(0);
    EXPECT_EQ(container.at("image"), "localhost/" + tag);
    EXPECT_EQ(container.at("imagePullPolicy"), "Never");
    EXPECT_EQ(container.at("securityContext"),
        json({{"allowPrivilegeEscalation", false},
            {"capabilities", {{"drop", json::array({"ALL"})}}}, {"readOnlyRootFilesystem", true}}));
    for (const json& context : {pod_body.at("securityContext"), container.at("securityContext")})
        for (const char* key : {"runAsUser", "runAsGroup"})
            EXPECT_FALSE(context.contains(key)) << key << " in place of the image's user";

    const json& job = jobs.at(0);
    EXPECT_EQ(job.at("apiVersion"), "batch/v1");
    EXPECT_EQ(job.at("kind"), "Job");
    EXPECT_EQ(job.at("spec").at("backoffLimit"), 0) << "a failed smoke test run again";
    EXPECT_EQ(job.at("spec").at("template").at("spec"), pod_body) << "the Job runs another Pod";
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
    Result waited = podman({"wait", container});
    EXPECT_EQ(waited.out, "0\n") << waited.err;
    Result seen = podman({"inspect", "--format",
        "{{.State.Status}} {{.State.ExitCode}} {{.HostConfig.RestartPolicy.Name}} {{.Image}} "
        "{{.Config.User}} {{.HostConfig.ReadonlyRootfs}} {{.EffectiveCaps}} "
        "{{.HostConfig.SecurityOpt}}",
        container});
    EXPECT_EQ(
        seen.out, "exited 0 no " + host_config_id() + " " + user + " true [] [no-new-privileges]\n")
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
