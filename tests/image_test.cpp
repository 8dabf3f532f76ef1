// The container image: a valid OCI layout holding the program alone, and the
// program's outcomes as the entry process of a container under crun, where it
// is PID 1 and a broken pipe must end it with 141.
#include "harness.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

using namespace harness;

namespace {

const std::string layout = HELLO_IMAGE_DIR;
const std::string reference = layout + ":hello:" HELLO_VERSION;

std::string blob(const std::string& digest)
{
    return layout + "/blobs/sha256/" + digest;
}

// The one digest a JSON text gives after `key`, or "".
std::string digest_after(const std::string& json, const std::string& key)
{
    std::smatch m;
    std::regex pattern("\"" + key + "\"[^]*?\"digest\"\\s*:\\s*\"sha256:([0-9a-f]{64})\"");
    return std::regex_search(json, m, pattern) ? m[1].str() : "";
}

// Runs a command found on PATH to its end.
Result command(std::vector<std::string> words)
{
    std::string program = words.front();
    words.erase(words.begin());
    return run({.args = words, .program = program});
}

TEST(Image, LayoutReadsAsLinuxAmd64)
{
    if (!on_path("skopeo"))
        GTEST_SKIP() << "skopeo is not installed (apt-get install skopeo)";
    Result r = command({"skopeo", "inspect", "oci:" + reference});
    ASSERT_EQ(r.ending, exited(0)) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"("Architecture":\s*"amd64")"))) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"("Os":\s*"linux")"))) << r.out;
}

TEST(Image, HoldsTheProgramAloneAndRunsIt)
{
    std::string index = read_file(layout + "/index.json");
    if (index.empty() && !on_path("umoci"))
        GTEST_SKIP() << "no image, and building it needs umoci (apt-get install umoci)";
    ASSERT_FALSE(index.empty()) << "no image at " << layout;
    std::string manifest = read_file(blob(digest_after(index, "manifests")));
    std::string config = read_file(blob(digest_after(manifest, "config")));
    std::string layer = digest_after(manifest, "layers");
    ASSERT_FALSE(config.empty() || layer.empty()) << manifest;
    int digests = 0;
    for (size_t at = 0; (at = manifest.find("\"digest\"", at)) != std::string::npos; ++at)
        ++digests;
    EXPECT_EQ(digests, 2) << "not one config and one layer: " << manifest;

    EXPECT_TRUE(std::regex_search(config, std::regex(R"("Entrypoint":\s*\[\s*"/hello"\s*\])")));
    for (const char* field : {"\"Cmd\"", "\"Env\"", "\"WorkingDir\"", "\"User\""})
        EXPECT_EQ(config.find(field), std::string::npos) << "the config sets " << field;

    // The layer, unpacked: one ustar entry, hello, 0755, owner 0:0 with no names.
    Result tar = command({"gzip", "-dc", blob(layer)});
    ASSERT_EQ(tar.ending, exited(0)) << tar.err;
    ASSERT_GE(tar.out.size(), 1024u);
    const char* header = tar.out.data();
    EXPECT_STREQ(header, "hello");
    EXPECT_EQ(std::string(header + 100, 7), "0000755");
    EXPECT_EQ(std::string(header + 108, 7), "0000000");
    EXPECT_EQ(std::string(header + 116, 7), "0000000");
    EXPECT_EQ(header[156], '0') << "not a regular file";
    EXPECT_EQ(std::string(header + 257, 5), "ustar");
    EXPECT_STREQ(header + 265, "") << "a user name";
    EXPECT_STREQ(header + 297, "") << "a group name";
    size_t size = std::stoul(std::string(header + 124, 11), nullptr, 8);
    size_t next = 512 + (size + 511) / 512 * 512;
    ASSERT_LE(next + 1024, tar.out.size());
    EXPECT_TRUE(tar.out.compare(next, 1024, std::string(1024, '\0')) == 0)
        << "a second entry, or no end-of-archive blocks";
    EXPECT_EQ(tar.out.substr(512, size), read_file(program())) << "the layer's hello is not ours";
}

// A runtime bundle unpacked from the image, shared by the container cases.
class Container : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        for (const char* tool : {"umoci", "crun"})
            if (!on_path(tool)) {
                why_not = std::string(tool) + " is not installed (apt-get install " + tool + ")";
                return;
            }
        if (geteuid() != 0) {
            why_not = "crun needs root here to start a container";
            return;
        }
        dir = temp_dir("hello-image");
        Result r = command({"umoci", "unpack", "--image", reference, dir + "/bundle"});
        if (r.ending != exited(0)) {
            why_not = "umoci unpack failed: " + r.err;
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
                + (probe.err.empty() ? probe.ending : probe.err.substr(0, probe.err.find('\n')));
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
    static std::vector<std::string> launcher()
    {
        return {"unshare", "--mount", "--propagation", "private", "sh", "-c",
            "if grep -qs ' /sys/fs/cgroup/unified cgroup2 ' /proc/self/mounts; then"
            " umount /sys/fs/cgroup/unified || exit 125; fi; exec \"$0\" \"$@\""};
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
                run({.args = {"delete", "--force", id},
                    .out = Out::null,
                    .wrapper = launcher(),
                    .program = "crun"});
            }
        } deleter {id};
        Child child = start({.args = {"run", "--bundle", dir + "/" + bundle, id},
            .out = out,
            .sigpipe = sigpipe,
            .wrapper = launcher(),
            .program = "crun"});
        return finish(child, 20);
    }

    void SetUp() override
    {
        if (!why_not.empty())
            GTEST_SKIP() << why_not;
    }

    static std::string dir, why_not;
};

std::string Container::dir, Container::why_not;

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
    Result list = command({"crun", "list", "--quiet"});
    ASSERT_EQ(list.ending, exited(0)) << list.err;
    EXPECT_EQ(list.out.find(ids()), std::string::npos) << "a container left behind: " << list.out;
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

} // namespace
