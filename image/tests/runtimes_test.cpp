// The container image run: the program's outcomes as the entry process of a
// container, under crun from a bundle and under podman from the oci-archive,
// where it is PID 1 and a broken pipe must end it with 141; and podman's
// steps as a user takes them, with the docker-archive and the oci-archive.
// What the image holds is layout_test.cpp's; what comes through a registry,
// registry_test.cpp's; Docker's, docker_test.cpp's; a Pod's, kube_test.cpp's.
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
        words.push_back("oci:" + layout + ":" + versioned);
        words.push_back("oci:" + dir + "/image:" + versioned);
        Result r = command(words);
        if (r.ending == exited(0))
            r = command(
                {"umoci", "unpack", "--image", dir + "/image:" + versioned, dir + "/bundle"});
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
        args.insert(args.end(), {"--pull", "never", versioned});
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
    args.insert(args.end(), {"--name", name, "--pull", "never", versioned});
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
    EXPECT_EQ(load.out,
        "Loaded image: localhost/" + versioned + "\nLoaded image: localhost/hello:latest\n");
    for (const std::string& name : {std::string("hello"), versioned}) {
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
    std::vector<std::string> names = {"hello", versioned};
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
    for (const std::string& name : {std::string("hello"), versioned}) {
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

} // namespace
