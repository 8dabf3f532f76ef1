// The container image as files: an OCI layout whose one tag is an image index
// of one image per platform built here, valid against the image format's
// schemas, carrying its metadata everywhere a tool may look, every time in it
// the source date; for each platform, the image a tool picks by its processor
// holds that processor's build of the program and nothing else; and the
// oci-archive is the layout, byte for byte. Beside it, the SBOM and provenance
// refer to the index, and say what it holds and how it was made.
#include "elf.hpp"
#include "fixture.hpp"
#include "image_cases.hpp"
#include "image_platform.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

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
    return image::parse(read_file(path), path);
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
    for (const std::string& dir : {layout, image::referrers_layout}) {
        Result r = command({"python3", HELLO_LAYOUT_VALIDATOR, schemas, dir});
        EXPECT_EQ(r.ending, exited(0)) << dir << ": " << r.out << r.err;
        EXPECT_EQ(r.err, "");
    }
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

// The SBOM and provenance as the build leaves them: artifacts whose subject
// is the index, listed by the index that the referrers tag names.
class Referrers : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(read_file(image::referrers_layout + "/index.json").empty())
            << "no index.json at " << image::referrers_layout;
        top = image::referrers_top();
        referrers = image::parse(image::referrers_blob(image::referrers_index_digest()));
        for (const json& descriptor : referrers.at("manifests")) {
            json manifest = image::parse(image::referrers_blob(descriptor.at("digest")));
            ASSERT_EQ(manifest.at("layers").size(), 1u) << descriptor.at("digest");
            std::string type = manifest.at("artifactType");
            documents[type]
                = image::parse(image::referrers_blob(manifest.at("layers").at(0).at("digest")));
            manifests[type] = manifest;
        }
    }

    json top, referrers;
    std::map<std::string, json> manifests, documents; // by artifactType
};

TEST_F(Referrers, TagIsTheIndexDigestAndListsEachArtifact)
{
    ASSERT_EQ(top.at("manifests").size(), 1u);
    const json& entry = top.at("manifests").at(0);
    EXPECT_EQ(entry.at("mediaType"), media_index);
    EXPECT_EQ(entry.at("annotations"),
        json({{"org.opencontainers.image.ref.name", image::referrers_tag()}}));
    EXPECT_EQ(referrers.at("mediaType"), media_index);
    EXPECT_FALSE(referrers.contains("subject"));
    EXPECT_EQ(manifests.size(), 2u);
    for (const std::string& type : {image::sbom_type, image::provenance_type})
        EXPECT_TRUE(manifests.count(type)) << "no " << type << " artifact";
    // Each as the fallback lists a referrer: its artifactType and annotations.
    for (const json& descriptor : referrers.at("manifests")) {
        const json manifest = image::parse(image::referrers_blob(descriptor.at("digest")));
        SCOPED_TRACE(descriptor.dump());
        EXPECT_EQ(descriptor.at("mediaType"), media_manifest);
        EXPECT_EQ(descriptor.at("artifactType"), manifest.at("artifactType"));
        EXPECT_EQ(descriptor.value("annotations", json()), manifest.value("annotations", json()));
    }
}

TEST_F(Referrers, EachArtifactHasTheEmptyConfigOneDocumentAndTheIndexAsSubject)
{
    for (const auto& [type, manifest] : manifests) {
        SCOPED_TRACE(type);
        EXPECT_EQ(manifest.at("mediaType"), media_manifest);
        EXPECT_EQ(manifest.at("subject"), image::index_descriptor());
        EXPECT_EQ(manifest.at("config").at("mediaType"), image::empty_type);
        EXPECT_EQ(image::referrers_blob(manifest.at("config").at("digest")), "{}");
        const json& layer = manifest.at("layers").at(0);
        EXPECT_EQ(layer.at("mediaType"), type);
        // What the descriptors say of the blobs is what the blobs are.
        for (const json& descriptor : {manifest.at("config"), layer}) {
            std::string path = fixture::blob_path(image::referrers_layout, descriptor.at("digest"));
            EXPECT_EQ(image::file_digest(path), descriptor.at("digest"));
            EXPECT_EQ(read_file(path).size(), descriptor.at("size").get<size_t>());
        }
        EXPECT_EQ(manifest.at("annotations"),
            json({{"org.opencontainers.image.created", HELLO_SOURCE_DATE}}));
    }
}

// The Debian package that holds a file, as NAME and VERSION, or empty ones.
// Whether a Debian package's URL is canonical by the package URL rules, and
// names NAME at VERSION for ARCH: a Debian name's "+" percent-encoded, a
// version's too but its epoch's ":" left as it is, the qualifiers sorted,
// the release named.
::testing::AssertionResult canonical_deb_purl(const std::string& purl, const std::string& name,
    const std::string& version, const std::string& arch, const std::string& distro)
{
    static const std::regex form("pkg:deb/debian/((?:[a-z0-9.-]|%2B)+)@((?:[A-Za-z0-9.~:-]|%2B)+)"
                                 "\\?arch=([a-z0-9]+)&distro=(debian-[0-9]+)");
    std::smatch m;
    if (!std::regex_match(purl, m, form))
        return ::testing::AssertionFailure() << purl << " is not in canonical form";
    // The form allows no escape but %2B.
    auto decoded
        = [](const std::string& text) { return std::regex_replace(text, std::regex("%2B"), "+"); };
    if (decoded(m[1]) != name || decoded(m[2]) != version || m[3] != arch || m[4] != distro)
        return ::testing::AssertionFailure()
            << purl << " does not name " << name << " " << version << " for " << arch;
    return ::testing::AssertionSuccess();
}

std::pair<std::string, std::string> debian_package(const std::string& file)
{
    Result r = command({"sh", "-c",
        "dpkg-query --search \"$(readlink -f \"$0\")\" | sed -n '1s/[:,].*//p'", file});
    std::string name = first_line(r.out);
    if (name.empty())
        return {};
    Result v = command({"dpkg-query", "--show", "--showformat=${Version}\n", name});
    return {name, first_line(v.out)};
}

// A platform's compiler from a root the build made: its record (RECORD.versions,
// RECORD.files) and the compiler's path there; none for the host's own.
struct Root {
    std::string record, compiler;
};

std::map<std::string, Root> image_roots()
{
    std::map<std::string, Root> roots;
    std::istringstream list(HELLO_IMAGE_ROOTS);
    for (std::string entry; std::getline(list, entry, '|');) {
        size_t first = entry.find('='), second = entry.find('=', first + 1);
        if (second != std::string::npos)
            roots[entry.substr(0, first)]
                = {entry.substr(first + 1, second - first - 1), entry.substr(second + 1)};
    }
    return roots;
}

// The package of a root's that holds FILE (a path in the root), and its
// version, from the root's record; none where it holds none.
std::pair<std::string, std::string> root_package(const Root& root, std::string file)
{
    file = std::filesystem::path(file).lexically_normal().string();
    std::istringstream lines(read_file(root.record + ".files"));
    for (std::string line; std::getline(lines, line);) {
        size_t space = line.find(' ');
        std::string path = line.substr(space + 1);
        if (path == file || "/usr" + path == file) {
            size_t bar = line.find('|'), last = line.rfind('|', space);
            return {line.substr(0, bar), line.substr(bar + 1, last - bar - 1)};
        }
    }
    return {};
}

// A package of a root's, VERSION|ARCH|SHA256 as its record gives it.
std::string root_record_of(const Root& root, const std::string& name)
{
    std::istringstream lines(read_file(root.record + ".versions"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string package, version, arch, digest;
        if (words >> package >> version >> arch >> digest && package == name)
            return version + "|" + arch + "|" + digest;
    }
    return "";
}

TEST_F(Referrers, SbomNamesTheProgramItsLicenceItsRevisionAndWhatBuiltIt)
{
    if (std::string why = needs({"dpkg-query"}); !why.empty())
        GTEST_SKIP() << why;
    json sbom = documents.at(image::sbom_type);
    EXPECT_EQ(sbom.at("spdxVersion"), "SPDX-2.3");
    EXPECT_EQ(sbom.at("dataLicense"), "CC0-1.0");
    EXPECT_EQ(sbom.at("SPDXID"), "SPDXRef-DOCUMENT");
    EXPECT_EQ(sbom.at("name"), "hello-" HELLO_VERSION);
    EXPECT_EQ(sbom.at("creationInfo").at("created"), HELLO_SOURCE_DATE);
    EXPECT_FALSE(sbom.at("creationInfo").at("creators").empty());
    // The namespace is the digest of the rest of the document, as written.
    nlohmann::ordered_json unnamed = nlohmann::ordered_json::parse(
        image::referrers_blob(manifests.at(image::sbom_type).at("layers").at(0).at("digest")));
    unnamed.erase("documentNamespace");
    std::string dir = temp_dir("hello-sbom");
    std::ofstream(dir + "/unnamed") << unnamed.dump();
    std::string digest = image::file_digest(dir + "/unnamed");
    command({"rm", "-rf", dir});
    EXPECT_EQ(sbom.at("documentNamespace"),
        "https://spdx.org/spdxdocs/hello-" HELLO_VERSION "-" + digest.substr(7));

    std::map<std::string, json> packages;
    for (const json& p : sbom.at("packages"))
        EXPECT_TRUE(packages.emplace(p.at("SPDXID"), p).second) << p.at("SPDXID") << " twice";
    std::set<std::tuple<std::string, std::string, std::string>> related;
    for (const json& r : sbom.at("relationships")) {
        related.emplace(
            r.at("spdxElementId"), r.at("relationshipType"), r.at("relatedSpdxElement"));
        for (const char* end : {"spdxElementId", "relatedSpdxElement"})
            EXPECT_TRUE(r.at(end) == "SPDXRef-DOCUMENT" || packages.count(r.at(end)))
                << r.dump() << ": no such element";
    }
    EXPECT_TRUE(related.count({"SPDXRef-DOCUMENT", "DESCRIBES", "SPDXRef-Image"}));
    auto sha256 = [](const std::string& hex) {
        return json::array({{{"algorithm", "SHA256"}, {"checksumValue", hex}}});
    };
    const json& image_package = packages["SPDXRef-Image"];
    EXPECT_EQ(image_package.at("checksums"), sha256(image::referrers_tag().substr(7)));
    const json& source = packages["SPDXRef-Package-hello"];
    EXPECT_EQ(source.at("primaryPackagePurpose"), "SOURCE");
    std::string revision = HELLO_SOURCE_REVISION;
    if (revision.empty()) {
        EXPECT_FALSE(source.contains("sourceInfo"));
    } else {
        EXPECT_EQ(source.value("sourceInfo", ""), "built from git commit " + revision);
    }

    // Each platform's image, its layer and the program in it, by their
    // digests, each a step of CONTAINS from the index; and the Debian
    // packages of what built that program: its compiler's, the collect2 its
    // link ran (gcc's), and its kernel headers'.
    std::map<std::string, std::string> ids; // by package name
    for (const auto& [id, p] : packages)
        if (id.rfind("SPDXRef-deb-", 0) == 0)
            ids[p.at("name")] = id;
    const json index = image::index_document();
    std::map<std::string, std::string> compilers;
    for (const auto& [arch, compiler] : image_compilers())
        compilers[arch] = compiler;
    for (const image::Built& b : image::built()) {
        SCOPED_TRACE(b.arch);
        const std::string image_id = "SPDXRef-Image-" + b.arch,
                          layer_id = "SPDXRef-Layer-" + b.arch,
                          program_id = "SPDXRef-Program-" + b.arch;
        const std::string manifest = index.at("manifests").at(b.position).at("digest");
        const std::string layer
            = image::parse(image::blob(manifest)).at("layers").at(0).at("digest");
        EXPECT_TRUE(related.count({"SPDXRef-Image", "CONTAINS", image_id}));
        EXPECT_TRUE(related.count({image_id, "CONTAINS", layer_id}));
        EXPECT_TRUE(related.count({layer_id, "CONTAINS", program_id}));
        EXPECT_TRUE(related.count({program_id, "GENERATED_FROM", "SPDXRef-Package-hello"}));
        EXPECT_EQ(packages[image_id].value("checksums", json()), sha256(manifest.substr(7)));
        EXPECT_EQ(packages[layer_id].value("checksums", json()), sha256(layer.substr(7)));
        EXPECT_EQ(packages[program_id].value("checksums", json()),
            sha256(image::file_digest(b.program).substr(7)))
            << "not the build's program";
        for (const std::string& id : {image_id, program_id}) {
            EXPECT_EQ(packages[id].value("licenseConcluded", ""), "MIT") << id;
            EXPECT_EQ(packages[id].value("licenseDeclared", ""), "MIT") << id;
        }
        Result collect2 = command({compilers[b.arch], "-print-prog-name=collect2"});
        const auto roots = image_roots();
        const auto root = roots.find(b.arch);
        const std::string driver = root == roots.end() ? compilers[b.arch] : root->second.compiler;
        for (const std::string& file : {driver, first_line(collect2.out)}) {
            auto [name, version]
                = root == roots.end() ? debian_package(file) : root_package(root->second, file);
            ASSERT_FALSE(name.empty()) << "no Debian package holds " << file;
            EXPECT_TRUE(related.count({ids[name], "BUILD_TOOL_OF", program_id}))
                << name << " is not named a tool of the program";
        }
        std::string headers
            = b.arch == HELLO_PLATFORM ? "linux-libc-dev" : "linux-libc-dev-" + b.arch + "-cross";
        EXPECT_TRUE(related.count({ids[headers], "BUILD_DEPENDENCY_OF", program_id}))
            << headers << " is not named a dependency of the program";
    }

    // Every Debian package named is installed at the version named, from
    // Debian, its licence said to be unknown rather than left out, its
    // package URL canonical.
    EXPECT_EQ(packages["SPDXRef-OperatingSystem-debian-12"].value("primaryPackagePurpose", ""),
        "OPERATING-SYSTEM");
    const auto roots = image_roots();
    for (const auto& [name, id] : ids) {
        SCOPED_TRACE(name);
        const json& p = packages[id];
        const std::string arch = id.substr(id.rfind('-') + 1);
        // Debian 12's are the host's; a later release's are a root's.
        std::smatch release;
        ASSERT_TRUE(std::regex_search(id, release, std::regex("^SPDXRef-deb-(debian-[0-9]+)-")))
            << id << " names no Debian release";
        const std::string distro = release[1];
        if (distro != "debian-12") {
            std::string recorded;
            for (const auto& [root_arch, root] : roots)
                if (recorded.empty())
                    recorded = root_record_of(root, name);
            EXPECT_EQ(recorded.substr(0, recorded.rfind('|')),
                p.at("versionInfo").get<std::string>() + "|" + arch)
                << "not in the root's record at that version";
            EXPECT_EQ(
                p.value("checksums", json()), sha256(recorded.substr(recorded.rfind('|') + 1)));
        } else {
            Result v = command(
                {"dpkg-query", "--show", "--showformat=${Version}|${Architecture}", name});
            EXPECT_EQ(p.at("versionInfo").get<std::string>() + "|" + arch, v.out);
        }
        EXPECT_EQ(p.value("supplier", ""), "Organization: Debian");
        for (const char* field : {"licenseConcluded", "licenseDeclared", "copyrightText"})
            EXPECT_EQ(p.value(field, ""), "NOASSERTION") << field;
        EXPECT_TRUE(related.count({id, "PACKAGE_OF", "SPDXRef-OperatingSystem-" + distro}));
        const std::string purl = p.at("externalRefs").at(0).at("referenceLocator");
        EXPECT_TRUE(canonical_deb_purl(purl, name, p.at("versionInfo"), arch, distro));
    }
}

TEST_F(Referrers, ProvenanceNamesTheIndexTheCommitTheCommandAndTheTools)
{
    if (std::string why = needs({"dpkg-query"}); !why.empty())
        GTEST_SKIP() << why;
    json statement = documents.at(image::provenance_type);
    EXPECT_EQ(statement.at("_type"), "https://in-toto.io/Statement/v1");
    EXPECT_EQ(statement.at("predicateType"), "https://slsa.dev/provenance/v1");
    EXPECT_EQ(manifests.at(image::provenance_type).at("layers").at(0).at("annotations"),
        json({{"in-toto.io/predicate-type", "https://slsa.dev/provenance/v1"}}));
    EXPECT_EQ(statement.at("subject"),
        json::array({{{"name", tag}, {"digest", {{"sha256", image::referrers_tag().substr(7)}}}}}));
    const json& definition = statement.at("predicate").at("buildDefinition");
    // A build type of this project's, and every parameter of it, defined by
    // the document that says what the statement means.
    const std::string type = definition.at("buildType");
    const std::string defined = read_file(HELLO_SOURCE_DIR "/doc/provenance.md");
    EXPECT_NE(defined.find("`" + type + "`"), std::string::npos)
        << "doc/provenance.md does not define " << type;
    const json& external = definition.at("externalParameters");
    for (const auto& [key, value] : external.items())
        EXPECT_NE(defined.find("`" + key + "`"), std::string::npos)
            << "doc/provenance.md does not say what " << key << " is";
    // Each platform's configure options that can change its bytes, as its
    // build's cache holds them.
    for (const image::Built& b : image::built()) {
        SCOPED_TRACE(b.arch);
        const std::string cache = read_file(
            std::filesystem::path(b.program).parent_path().string() + "/CMakeCache.txt");
        const json& options = external.at("configure").at(b.arch);
        EXPECT_TRUE(options.contains("CMAKE_BUILD_TYPE"));
        for (const auto& [key, value] : options.items())
            EXPECT_NE(cache.find("\n" + key + ":STRING=" + value.get<std::string>() + "\n"),
                std::string::npos)
                << key << " is not " << value << " in " << b.arch << "'s build";
    }
    EXPECT_EQ(external.at("command"), json::array({"cmake", "--build", ".", "--target", "image"}));
    EXPECT_EQ(external.at("version"), HELLO_VERSION);
    EXPECT_EQ(external.at("sourceDate"), HELLO_SOURCE_DATE);
    const json& dependencies = definition.at("resolvedDependencies");
    std::string revision = HELLO_SOURCE_REVISION;
    json commit = json::array();
    for (const json& d : dependencies)
        if (d.contains("digest") && d.at("digest").contains("gitCommit"))
            commit.push_back(d.at("digest"));
    if (revision.empty()) {
        EXPECT_EQ(commit, json::array());
    } else {
        EXPECT_EQ(external.at("revision"), revision);
        EXPECT_EQ(commit, json::array({{{"gitCommit", revision}}}));
    }
    // The compilers are among the dependencies, each as its package URL,
    // with the digest of its .deb as apt gives it, where apt knows it.
    std::map<std::string, json> by_name;
    for (const json& d : dependencies)
        if (d.contains("uri"))
            by_name[d.value("name", "")] = d;
    const auto roots = image_roots();
    for (const auto& [arch, compiler] : image_compilers()) {
        SCOPED_TRACE(arch);
        // A root's compiler, with its .deb's digest as the root's record has it.
        const auto root = roots.find(arch);
        auto [name, version] = root == roots.end()
            ? debian_package(compiler)
            : root_package(root->second, root->second.compiler);
        ASSERT_TRUE(by_name.count(name)) << name << " is not a dependency";
        const json& d = by_name[name];
        if (root != roots.end()) {
            const std::string recorded = root_record_of(root->second, name);
            EXPECT_EQ(d.value("digest", json()),
                json({{"sha256", recorded.substr(recorded.rfind('|') + 1)}}));
            continue;
        }
        Result apt = command({"sh", "-c",
            "apt-cache show \"$0=$1\" 2>/dev/null | sed -n 's/^SHA256: //p' | head -n 1", name,
            version});
        if (first_line(apt.out).empty())
            EXPECT_FALSE(d.contains("digest")) << "a digest apt does not know";
        else
            EXPECT_EQ(d.value("digest", json()), json({{"sha256", first_line(apt.out)}}));
    }
    const json& builder = statement.at("predicate").at("runDetails").at("builder");
    EXPECT_EQ(builder.at("id"), HELLO_BUILDER_ID);
    for (const char* tool : {"cmake", "tar", "gzip", "nlohmann-json3-dev"}) {
        Result v = command({"dpkg-query", "--show", "--showformat=${Version}", tool});
        EXPECT_EQ(builder.at("version").value(tool, ""), v.out) << tool;
    }
}

} // namespace
