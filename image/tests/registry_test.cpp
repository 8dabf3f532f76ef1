// The image as container users reach it through a registry: pushed whole to
// a registry of the cases' own and pulled back, each platform by tag and by
// digest, with every digest as the build made it; its SBOM and provenance
// found from the index's digest alone; run from the pulled copy by podman.
// The registry (Debian's docker-registry) is started by the cases themselves,
// listening on loopback only, with its data under the build tree, and stopped
// when the cases are done, whatever happened.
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

// What the registry cases share: one registry per process, the index pushed
// to it. A registry that cannot be run here skips the cases; one that refuses
// the push fails them.
class ThroughRegistry : public SharedSetUp<ThroughRegistry> {
protected:
    static void SetUpTestSuite()
    {
        why_not = needs({"docker-registry", "skopeo", "curl"});
        if (!why_not.empty())
            return;
        dir = build_dir("registry");
        if (dir.empty()) {
            failed = "cannot make a directory under " HELLO_SERVER_DIR;
            return;
        }
        why_not = registry.start(dir);
        if (why_not.empty())
            failed = registry.push();
        if (why_not.empty() && failed.empty())
            failed = registry.push_referrers();
    }

    static void TearDownTestSuite()
    {
        if (dir.empty())
            return;
        EXPECT_TRUE(registry.stop()) << "docker-registry did not end on SIGTERM";
        EXPECT_EQ(left_behind(dir), std::vector<pid_t> {}) << "still running";
        command({"rm", "-rf", dir});
        forget();
    }

    static inline Registry registry;
};

// The index comes back from the registry byte for byte, by tag and by its
// digest, and a copy of it all holds every blob of the build's layout, under
// the same digests, and nothing else.
TEST_F(ThroughRegistry, IndexComesBackWhole)
{
    const std::string digest = index_digest();
    ASSERT_FALSE(blob(digest).empty()) << "no index in " << layout;
    for (const std::string& at : {tag, digest}) {
        SCOPED_TRACE(registry.name(at));
        Result raw = command(
            {"skopeo", "inspect", "--raw", "--tls-verify=false", "docker://" + registry.name(at)});
        ASSERT_EQ(raw.ending, exited(0)) << raw.err;
        EXPECT_TRUE(raw.out == blob(digest)) << "the registry gives another index: " << raw.out;
    }
    std::string copy = dir + "/all";
    ASSERT_EQ(registry.pull(tag, {"--all"}, copy), "");
    auto blobs = [](const std::string& root) {
        Result r = command({"sh", "-c", "cd \"$0\"/blobs && find . -type f | sort", root});
        return r.out;
    };
    ASSERT_EQ(blobs(copy), blobs(layout));
    std::istringstream names(blobs(layout));
    for (std::string name; std::getline(names, name);)
        EXPECT_TRUE(read_file(copy + "/blobs/" + name) == read_file(layout + "/blobs/" + name))
            << name << " came back changed";
    json top = parse(read_file(copy + "/index.json"));
    EXPECT_EQ(top.at("manifests").at(0).at("digest"), digest);
}

// A user who knows the index's digest alone finds its SBOM and provenance as
// a client of a registry without the referrers API does: the index under the
// tag sha256-HEX lists them, each with its artifactType; each manifest and
// blob comes back under its digest, and each manifest's subject is the index.
TEST_F(ThroughRegistry, ReferrersTagFindsTheArtifactsFromTheIndexDigest)
{
    const std::string repository = "http://" + registry.address + "/v2/hello/";
    int n = 0;
    // What the registry gives at PATH, in a file of the case's own, and its digest.
    auto get = [&](const std::string& path, const std::string& accept) {
        std::string file = dir + "/got-" + std::to_string(++n);
        Result r = command({"curl", "--silent", "--show-error", "--fail-with-body", "--header",
            "Accept: " + accept, "--output", file, repository + path});
        EXPECT_EQ(r.ending, exited(0)) << "GET " << path << ": " << r.err;
        return std::make_pair(read_file(file), file_digest(file));
    };
    const std::string digest = index_digest();
    auto [listed, listed_digest] = get("manifests/sha256-" + digest.substr(7), media_index);
    ASSERT_FALSE(listed.empty()) << "nothing under the referrers tag";
    EXPECT_EQ(listed_digest, referrers_index_digest()) << listed;
    json referrers = parse(listed);
    EXPECT_EQ(referrers.at("mediaType"), media_index);
    std::set<std::string> types;
    for (const json& descriptor : referrers.at("manifests")) {
        SCOPED_TRACE(descriptor.dump());
        auto [text, got] = get(
            "manifests/" + descriptor.at("digest").get<std::string>(), descriptor.at("mediaType"));
        EXPECT_EQ(got, descriptor.at("digest"));
        json manifest = parse(text);
        EXPECT_EQ(manifest.at("artifactType"), descriptor.at("artifactType"));
        types.insert(manifest.at("artifactType"));
        EXPECT_EQ(manifest.at("subject"), index_descriptor());
        auto [subject, subject_digest] = get("manifests/" + digest, media_index);
        EXPECT_EQ(subject_digest, digest) << "the subject is not the index";
        for (const json& part : {manifest.at("config"), manifest.at("layers").at(0)}) {
            auto [bytes, blob_digest] = get("blobs/" + part.at("digest").get<std::string>(), "*/*");
            EXPECT_EQ(blob_digest, part.at("digest"));
            EXPECT_TRUE(bytes == referrers_blob(part.at("digest"))) << "another document";
        }
    }
    EXPECT_EQ(types, std::set<std::string>({sbom_type, provenance_type}));
}

class PlatformThroughRegistry : public ThroughRegistry,
                                public testing::WithParamInterface<Built> { };

// Each platform, asked for as a user on that processor would, by the tag, by
// the index's digest and by its own manifest's digest: the same manifest,
// config and layer, and in the layer the build's program.
TEST_P(PlatformThroughRegistry, ComesBackByTagAndByDigest)
{
    const Built& b = GetParam();
    const json index = index_document();
    const json& descriptor = index.at("manifests").at(b.position);
    const json& platform = descriptor.at("platform");
    std::vector<std::string> choose
        = {"--override-os", platform.at("os"), "--override-arch", platform.at("architecture")};
    if (platform.contains("variant")) {
        choose.push_back("--override-variant");
        choose.push_back(platform.at("variant"));
    }
    const std::string manifest_digest = descriptor.at("digest");
    const json manifest = parse(blob(manifest_digest));
    ASSERT_EQ(manifest.at("layers").size(), 1u) << "manifest " << manifest_digest;
    std::string program = read_file(b.program);
    ASSERT_FALSE(program.empty()) << "no program at " << b.program;

    int n = 0;
    for (const std::string& at : {tag, index_digest(), manifest_digest}) {
        SCOPED_TRACE(registry.name(at));
        std::string copy = dir + "/" + b.arch + "-" + std::to_string(++n);
        ASSERT_EQ(registry.pull(at, choose, copy), "");
        json top = parse(read_file(copy + "/index.json"));
        ASSERT_EQ(top.at("manifests").size(), 1u);
        EXPECT_EQ(top.at("manifests").at(0).at("digest"), manifest_digest)
            << "another manifest came back";
        std::string came = read_file(blob_path(copy, manifest_digest));
        EXPECT_TRUE(came == blob(manifest_digest)) << "the manifest came back changed";
        for (const json& part : {manifest.at("config"), manifest.at("layers").at(0)}) {
            std::string digest = part.at("digest");
            EXPECT_TRUE(read_file(blob_path(copy, digest)) == blob(digest))
                << digest << " came back changed";
        }
        std::string layer = manifest.at("layers").at(0).at("digest");
        EXPECT_TRUE(program_in(blob_path(copy, layer)) == program)
            << "the layer does not hold the build's " << b.arch << " program " << b.program;
    }
}

INSTANTIATE_TEST_SUITE_P(EachPlatform, PlatformThroughRegistry, testing::ValuesIn(built()),
    [](const testing::TestParamInfo<Built>& info) { return info.param.arch; });

// The host's image, pulled from the registry by podman as a user would and run.
TEST_F(ThroughRegistry, HostImageRunsFromThePulledCopy)
{
    std::string missing = podman_missing();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    PodmanStore store(HELLO_SERVER_DIR, "podman-pull");
    ASSERT_TRUE(store.made());
    std::vector<std::string> words = podman_run;
    words.insert(
        words.end(), {"--quiet", "--pull", "always", "--tls-verify=false", registry.name(tag)});
    Result r = command(store.words(words), 60);
    EXPECT_EQ(r.ending, exited(0)) << r.err;
    EXPECT_EQ(r.out, line);
    EXPECT_EQ(r.err, "");
    Result images
        = command(store.words({"images", "--format", "{{.Repository}}:{{.Tag}} {{.Digest}}"}));
    EXPECT_EQ(images.out, registry.name(tag) + " " + index_digest() + "\n");
    command(store.words({"rm", "--all", "--force"}));
}

} // namespace
