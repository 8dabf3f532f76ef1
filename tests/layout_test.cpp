// The container image as files: an OCI layout whose one tag is an image index
// of one image per platform built here, valid against the image format's
// schemas, carrying its metadata everywhere a tool may look, every time in it
// the source date; for each platform, the image a tool picks by its processor
// holds that processor's build of the program and nothing else; and the
// oci-archive is the layout, byte for byte.
#include "elf.hpp"
#include "image_cases.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <regex>
#include <set>

using namespace harness;
using namespace fixture;
using nlohmann::json;

namespace {

const std::string layout = HELLO_IMAGE_DIR;
const std::string tag = "hello:" HELLO_VERSION;
const std::string reference = layout + ":" + tag;
const std::string media_index = "application/vnd.oci.image.index.v1+json";
const std::string media_manifest = "application/vnd.oci.image.manifest.v1+json";
const std::string media_config = "application/vnd.oci.image.config.v1+json";
const std::string media_layer = "application/vnd.oci.image.layer.v1.tar+gzip";

// Each platform the build made a program for, as the index must name it, in
// the build's order: this processor's first.
struct Target {
    std::string debian; // as the build names it
    std::string arch, variant; // as the image format does
    unsigned machine; // the ELF header's e_machine
    std::string program;
};

void PrintTo(const Target& t, std::ostream* os)
{
    *os << t.debian;
}

const std::vector<Target>& targets()
{
    static const std::vector<Target> all = [] {
        std::vector<Target> list;
        for (const auto& [debian, built] : image_programs()) {
            ImagePlatform image = image_platform(debian);
            // This processor's is the one under test, which HELLO_TEST_PROGRAM may replace.
            std::string path = debian == platform().name ? program() : built;
            list.push_back({debian, image.architecture, image.variant, image.machine, path});
        }
        return list;
    }();
    return all;
}

// Where the layout keeps the blob a descriptor names. A lookup of what is not
// there throws nlohmann's out_of_range, which fails the case, naming the key.
std::string blob_path(const json& descriptor)
{
    return fixture::blob_path(layout, descriptor.at("digest").get<std::string>());
}

// The document a file holds; not JSON, it fails the case, saying where.
json document(const std::string& path)
{
    json v = json::parse(read_file(path), nullptr, false);
    if (v.is_discarded())
        throw std::runtime_error(path + " holds no JSON document");
    return v;
}

// The image as the layout gives it, from index.json down.
struct Image {
    json top, index;
    struct Part {
        json descriptor, manifest, config;
    };
    std::vector<Part> parts; // as the index names them

    // The part whose platform names this processor, or an empty one.
    Part part(const Target& t) const
    {
        for (const Part& p : parts) {
            const json& platform = p.descriptor.at("platform");
            if (platform.value("architecture", "") == t.arch
                && platform.value("variant", "") == t.variant)
                return p;
        }
        return {};
    }
};

Image read_image()
{
    Image image;
    image.top = document(layout + "/index.json");
    image.index = document(blob_path(image.top.at("manifests").at(0)));
    for (const json& descriptor : image.index.at("manifests")) {
        json manifest = document(blob_path(descriptor));
        image.parts.push_back({descriptor, manifest, document(blob_path(manifest.at("config")))});
    }
    return image;
}

// What the index, each manifest and each config say of the image: the
// revision only where configure knew the commit.
json metadata()
{
    json m = {
        {"org.opencontainers.image.title", "hello"},
        {"org.opencontainers.image.description", HELLO_DESCRIPTION},
        {"org.opencontainers.image.version", HELLO_VERSION},
        {"org.opencontainers.image.revision", HELLO_SOURCE_REVISION},
        {"org.opencontainers.image.source", HELLO_SOURCE_URL},
        {"org.opencontainers.image.licenses", "MIT"},
        {"org.opencontainers.image.created", HELLO_SOURCE_DATE},
    };
    // Neither a commit nobody knows nor an address nobody gave is named.
    for (const char* key : {"org.opencontainers.image.revision", "org.opencontainers.image.source"})
        if (m[key] == "")
            m.erase(key);
    return m;
}

class Layout : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(read_file(layout + "/index.json").empty()) << "no index.json at " << layout;
        image = read_image();
    }

    Image image;
};

TEST_F(Layout, ValidatesAgainstTheImageFormatSchemas)
{
    const std::string schemas = HELLO_IMAGE_SCHEMAS;
    if (std::string why
        = needs({"python3", "python3:jsonschema", HELLO_IMAGE_SCHEMAS "/image-index-schema.json"});
        !why.empty())
        GTEST_SKIP() << why;
    Result r = command({"python3", HELLO_LAYOUT_VALIDATOR, schemas, layout});
    EXPECT_EQ(r.ending, exited(0)) << r.out << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(Layout, TagNamesAnIndexOfOneImagePerPlatform)
{
    // index.json: the one tag, naming the index, as podman needs it.
    EXPECT_EQ(image.top.at("mediaType"), media_index);
    ASSERT_EQ(image.top.at("manifests").size(), 1u) << "podman loads one entry only";
    const json& entry = image.top.at("manifests").at(0);
    EXPECT_EQ(entry.at("mediaType"), media_index);
    EXPECT_EQ(entry.at("annotations"), json({{"org.opencontainers.image.ref.name", tag}}));

    EXPECT_EQ(image.index.at("mediaType"), media_index);
    ASSERT_EQ(image.parts.size(), targets().size()) << "not one image per platform built";
    for (size_t i = 0; i < targets().size(); ++i) {
        const Target& t = targets()[i];
        const Image::Part& part = image.parts[i];
        SCOPED_TRACE("manifests[" + std::to_string(i) + "], " + t.debian);
        json platform = {{"architecture", t.arch}, {"os", "linux"}};
        if (!t.variant.empty())
            platform["variant"] = t.variant;
        EXPECT_EQ(part.descriptor.at("platform"), platform);
        EXPECT_EQ(part.descriptor.at("mediaType"), media_manifest);

        EXPECT_EQ(part.manifest.at("config").at("mediaType"), media_config);
        ASSERT_EQ(part.manifest.at("layers").size(), 1u);
        EXPECT_EQ(part.manifest.at("layers").at(0).at("mediaType"), media_layer);

        // The config says the same platform, and runs /hello as the image's
        // user with nothing else set.
        for (const auto& [key, value] : platform.items())
            EXPECT_EQ(part.config.value(key, json()), value) << key;
        if (t.variant.empty()) {
            EXPECT_FALSE(part.config.contains("variant"));
        }
        const json& run = part.config.at("config");
        EXPECT_EQ(run.at("Entrypoint"), json::array({"/hello"}));
        EXPECT_EQ(run.at("User"), HELLO_IMAGE_USER);
        EXPECT_TRUE(image::kubelet_takes_as_non_root(run.at("User")))
            << "a Pod with runAsNonRoot would not start as " << run.at("User");
        for (const char* field : {"Cmd", "Env", "WorkingDir"})
            EXPECT_FALSE(run.contains(field)) << "the config sets " << field;
    }
}

TEST_F(Layout, EveryPartCarriesTheMetadataAndTheSourceDate)
{
    const json expected = metadata();
    EXPECT_EQ(image.index.at("annotations"), expected) << "the index's annotations";
    for (const Image::Part& part : image.parts) {
        SCOPED_TRACE(part.descriptor.at("platform").dump());
        EXPECT_EQ(part.manifest.at("annotations"), expected) << "the manifest's annotations";
        EXPECT_EQ(part.config.at("config").at("Labels"), expected) << "the config's labels";
        EXPECT_EQ(part.config.at("created"), HELLO_SOURCE_DATE);
        ASSERT_FALSE(part.config.at("history").empty());
        for (const json& step : part.config.at("history"))
            EXPECT_EQ(step.at("created"), HELLO_SOURCE_DATE);
    }
}

// The oci-archive is what podman loads: it must be the layout, nothing more or less.
TEST(Archive, HoldsTheLayoutByteForByte)
{
    namespace fs = std::filesystem;
    std::string dir = temp_dir("hello-archive");
    Result r = command({"tar", "-xf", HELLO_ARCHIVE, "-C", dir});
    ASSERT_EQ(r.ending, exited(0)) << r.err;
    auto files = [](const std::string& root) {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (!entry.is_directory())
                names.insert(fs::relative(entry.path(), root).string());
        return names;
    };
    std::set<std::string> names = files(layout);
    EXPECT_TRUE(names.count("index.json") && names.count("oci-layout"));
    EXPECT_EQ(files(dir), names);
    for (const std::string& name : names)
        EXPECT_EQ(read_file(dir + "/" + name), read_file(layout + "/" + name)) << name;
    command({"rm", "-rf", dir});
}

// One platform's image: skopeo, asked for its processor, must pick it, and its
// layer must hold that processor's build alone.
class PlatformImage : public testing::TestWithParam<Target> { };

TEST_P(PlatformImage, IsWhatSkopeoPicksForItsProcessor)
{
    if (std::string why = needs({"skopeo"}); !why.empty())
        GTEST_SKIP() << why;
    const Target& t = GetParam();
    Image::Part part = read_image().part(t);
    ASSERT_FALSE(part.manifest.is_null()) << "the index names no " << t.debian << " image";
    std::vector<std::string> inspect = {"skopeo", "inspect", "--override-arch", t.arch};
    if (!t.variant.empty()) {
        inspect.push_back("--override-variant");
        inspect.push_back(t.variant);
    }
    inspect.push_back("oci:" + reference);
    Result r = command(inspect);
    ASSERT_EQ(r.ending, exited(0)) << r.err;
    json seen = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(seen.is_object()) << r.out;
    EXPECT_EQ(seen.at("Architecture"), t.arch);
    EXPECT_EQ(seen.at("Os"), "linux");
    EXPECT_EQ(seen.at("Layers"), json::array({part.manifest.at("layers").at(0).at("digest")}))
        << "skopeo picked another platform's image";
    EXPECT_EQ(seen.at("Labels"), metadata());
}

TEST_P(PlatformImage, LayerHoldsItsProgramAlone)
{
    const Target& t = GetParam();
    Image::Part part = read_image().part(t);
    ASSERT_FALSE(part.manifest.is_null()) << "the index names no " << t.debian << " image";
    std::string path = blob_path(part.manifest.at("layers").at(0));
    std::string gz = read_file(path);
    ASSERT_GE(gz.size(), 10u) << "no layer at " << path;

    // gzip's header: deflate, no name, comment or extra field, and no time.
    EXPECT_EQ(gz.substr(0, 3), "\x1f\x8b\x08");
    EXPECT_EQ(gz[3], '\0') << "flags set: a name, comment or extra field";
    EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0')) << "a time in the gzip header";

    // The tar: one ustar entry, hello, 0755, owner 0:0 with no names, the
    // source date, then the two zero blocks that end it and nothing after.
    Result tar = command({"gzip", "-dc", path});
    ASSERT_EQ(tar.ending, exited(0)) << tar.err;
    ASSERT_GE(tar.out.size(), 1536u);
    const char* header = tar.out.data();
    EXPECT_STREQ(header, "hello");
    EXPECT_EQ(std::string(header + 100, 7), "0000755");
    EXPECT_EQ(std::string(header + 108, 7), "0000000");
    EXPECT_EQ(std::string(header + 116, 7), "0000000");
    EXPECT_EQ(header[156], '0') << "not a regular file";
    EXPECT_EQ(std::string(header + 257, 5), "ustar");
    EXPECT_STREQ(header + 265, "") << "a user name";
    EXPECT_STREQ(header + 297, "") << "a group name";
    EXPECT_EQ(std::stoll(std::string(header + 136, 11), nullptr, 8), HELLO_SOURCE_DATE_EPOCH)
        << "not the source date";
    size_t size = std::stoul(std::string(header + 124, 11), nullptr, 8);
    size_t next = 512 + (size + 511) / 512 * 512;
    ASSERT_LE(next + 1024, tar.out.size()) << "no end-of-archive blocks";
    EXPECT_TRUE(tar.out.compare(next, 1024, std::string(1024, '\0')) == 0)
        << "a second entry, or no end-of-archive blocks";
    EXPECT_EQ(tar.out.size(), next + 1024) << "padded past its end";

    std::string hello = tar.out.substr(512, size);
    elf::Headers headers = elf::read(hello);
    ASSERT_EQ(headers.problem, "");
    EXPECT_EQ(headers.machine, t.machine) << "another processor's program";
    std::string built = read_file(t.program);
    EXPECT_TRUE(hello == built) << "not the build's " << t.debian << " program, " << t.program
                                << " (" << built.size() << " B), but " << hello.size() << " B";
}

// Docker's own archive of the platform's image: the index's config and layer
// blobs, byte for byte, under the version's tag and latest.
TEST_P(PlatformImage, DockerArchiveHoldsItUnderBothNames)
{
    const Target& t = GetParam();
    Image::Part part = read_image().part(t);
    ASSERT_FALSE(part.manifest.is_null()) << "the index names no " << t.debian << " image";
    std::string archive = HELLO_DOCKER_ARCHIVE_PREFIX + t.debian + ".docker.tar";
    std::string dir = temp_dir("hello-docker-archive");
    Result r = command({"tar", "-xf", archive, "-C", dir});
    ASSERT_EQ(r.ending, exited(0)) << archive << ": " << r.err;
    Result list = command({"tar", "-tf", archive});
    // Named in the archive as in the layout, by digest.
    auto name
        = [](const json& descriptor) { return blob_path(descriptor).substr(layout.size() + 1); };
    std::string config = name(part.manifest.at("config"));
    std::string layer = name(part.manifest.at("layers").at(0));
    EXPECT_EQ(list.out, "manifest.json\n" + config + "\n" + layer + "\n");

    EXPECT_EQ(document(dir + "/manifest.json"),
        json::array(
            {{{"Config", config}, {"RepoTags", {tag, "hello:latest"}}, {"Layers", {layer}}}}));
    for (const std::string& blob : {config, layer}) {
        std::string held = read_file(dir + "/" + blob);
        EXPECT_FALSE(held.empty()) << blob;
        EXPECT_TRUE(held == read_file(layout + "/" + blob)) << blob << " differs from the layout's";
    }
    command({"rm", "-rf", dir});
}

INSTANTIATE_TEST_SUITE_P(EachPlatform, PlatformImage, testing::ValuesIn(targets()),
    [](const testing::TestParamInfo<Target>& info) { return info.param.debian; });

} // namespace
