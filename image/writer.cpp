// Writes the image's layouts from what image.cmake found: the index, each
// platform's manifest and config, the docker-archives' manifests, and beside
// them the SBOM and provenance with the index as their subject.
//   image-writer --layout=DIR --referrers=DIR --work=DIR --version=X.Y.Z
//     --user=UID:GID --description=TEXT --created=TIME --copyright=TEXT
//     --cmake=VERSION [--revision=COMMIT] [--source=URL]
//     --platform=ARCH:linux/ARCHITECTURE[/VARIANT] ...
//     --tool=PLATFORM|NAME|VERSION|ARCH ... --header=PLATFORM|NAME|VERSION|ARCH ...
//     --builder=NAME|VERSION|ARCH ... --deb-digest=NAME|VERSION|ARCH|SHA256 ...
//     --option=PLATFORM|KEY|VALUE ... --distro=PLATFORM|debian-N ... --builder-id=URI
// A tool is a Debian package of what a platform's compile and link ran, a
// header one of the headers it read; an option one of its build's configure
// options that can change its bytes; a deb-digest a package's .deb as apt's
// lists give it; a distro the Debian release a platform's packages are of
// where it is not the host's, debian-12 (a root of cmake/roots.cmake's).
// Each platform's layer is WORK/ARCH.tar and WORK/ARCH.tar.gz, and its
// docker-archive's manifest goes to WORK/docker-ARCH/manifest.json. Every
// document is compact with its keys in a fixed order, so that the bytes, and
// with them the digests, depend on these facts alone.
#include "sha256.hpp"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

const std::string media_index = "application/vnd.oci.image.index.v1+json";
const std::string media_manifest = "application/vnd.oci.image.manifest.v1+json";

struct Platform {
    std::string arch; // Debian's name, as the work files are named
    std::string architecture;
    std::string variant; // none: empty
};

struct Package {
    std::string name, version, arch;
    std::string distro = "debian-12";
};

// A package a platform's build used.
struct Use {
    std::string platform;
    Package package;
};

struct Option {
    std::string platform, key, value;
};

struct Facts {
    fs::path layout, referrers, work;
    std::string version, user, description, created, copyright, cmake, revision, source, builder_id;
    std::vector<Platform> platforms;
    std::vector<Use> tools, headers;
    std::vector<Package> builder;
    std::vector<Option> options;
    std::map<std::string, std::string> deb_digests; // by NAME|VERSION|ARCH
    std::map<std::string, std::string> distros; // by platform, where not debian-12
};

std::string read(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush())
        throw std::runtime_error("cannot write " + file.string());
}

Package package(const std::string& entry)
{
    auto bar = entry.find('|');
    auto last = entry.rfind('|');
    if (bar == std::string::npos || bar == last)
        throw std::invalid_argument("a package is NAME|VERSION|ARCH, not " + entry);
    return {entry.substr(0, bar), entry.substr(bar + 1, last - bar - 1), entry.substr(last + 1)};
}

std::string key_of(const Package& p)
{
    return p.name + "|" + p.version + "|" + p.arch;
}

// PLATFORM|REST, split at its first bar.
std::pair<std::string, std::string> platform_and(const std::string& entry, const char* form)
{
    auto bar = entry.find('|');
    if (bar == std::string::npos || bar == 0)
        throw std::invalid_argument(std::string("not ") + form + ": " + entry);
    return {entry.substr(0, bar), entry.substr(bar + 1)};
}

Facts parse(int argc, char** argv)
{
    Facts facts;
    std::map<std::string, std::string*> once {{"version", &facts.version}, {"user", &facts.user},
        {"description", &facts.description}, {"created", &facts.created},
        {"copyright", &facts.copyright}, {"cmake", &facts.cmake}, {"revision", &facts.revision},
        {"source", &facts.source}, {"builder-id", &facts.builder_id}};
    std::map<std::string, std::string> paths;
    std::map<std::string, std::vector<Use>*> uses {
        {"tool", &facts.tools}, {"header", &facts.headers}};
    std::map<std::string, bool> seen;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto equals = arg.find('=');
        if (arg.rfind("--", 0) != 0 || equals == std::string::npos)
            throw std::invalid_argument("not --KEY=VALUE: " + arg);
        std::string key = arg.substr(2, equals - 2), value = arg.substr(equals + 1);
        if (uses.count(key)) {
            auto [platform, rest] = platform_and(value, "PLATFORM|NAME|VERSION|ARCH");
            uses[key]->push_back({platform, package(rest)});
            continue;
        }
        if (key == "builder") {
            facts.builder.push_back(package(value));
            continue;
        }
        if (key == "deb-digest") {
            auto bar = value.rfind('|');
            std::string hex = bar == std::string::npos ? "" : value.substr(bar + 1);
            if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
                throw std::invalid_argument(
                    "a deb-digest is NAME|VERSION|ARCH|SHA256, not " + value);
            facts.deb_digests[key_of(package(value.substr(0, bar)))] = hex;
            continue;
        }
        if (key == "distro") {
            auto [platform, distro] = platform_and(value, "PLATFORM|debian-N");
            if (distro.rfind("debian-", 0) != 0 || distro.size() == 7
                || distro.find_first_not_of("0123456789", 7) != std::string::npos)
                throw std::invalid_argument("a distro is PLATFORM|debian-N, not " + value);
            facts.distros[platform] = distro;
            continue;
        }
        if (key == "option") {
            auto [platform, rest] = platform_and(value, "PLATFORM|KEY|VALUE");
            auto bar = rest.find('|');
            if (bar == std::string::npos || bar == 0)
                throw std::invalid_argument("an option is PLATFORM|KEY|VALUE, not " + value);
            facts.options.push_back({platform, rest.substr(0, bar), rest.substr(bar + 1)});
            continue;
        }
        if (key == "platform") {
            // ARCH:linux/ARCHITECTURE[/VARIANT]
            auto colon = value.find(':');
            if (colon == std::string::npos || value.compare(colon + 1, 6, "linux/") != 0)
                throw std::invalid_argument(
                    "a platform is ARCH:linux/ARCHITECTURE[/VARIANT], not " + value);
            std::string name = value.substr(colon + 7);
            auto slash = name.find('/');
            Platform platform {value.substr(0, colon), name.substr(0, slash), ""};
            if (slash != std::string::npos)
                platform.variant = name.substr(slash + 1);
            facts.platforms.push_back(platform);
            continue;
        }
        if (seen[key])
            throw std::invalid_argument("--" + key + " given twice");
        seen[key] = true;
        if (key == "layout" || key == "referrers" || key == "work")
            paths[key] = value;
        else if (once.count(key))
            *once[key] = value;
        else
            throw std::invalid_argument("unknown fact --" + key);
    }
    for (const char* key : {"layout", "referrers", "work", "version", "user", "description",
             "created", "copyright", "cmake", "builder-id"})
        if (!seen[key])
            throw std::invalid_argument(std::string("--") + key + " is missing");
    if (facts.platforms.empty())
        throw std::invalid_argument("no --platform");
    // Each option once for a platform of the image's.
    std::map<std::string, bool> given;
    for (const Option& o : facts.options) {
        bool known = false;
        for (const Platform& p : facts.platforms)
            known = known || p.arch == o.platform;
        if (!known)
            throw std::invalid_argument("an option of no platform's: " + o.platform);
        if (given[o.platform + "|" + o.key])
            throw std::invalid_argument(o.key + " given twice for " + o.platform);
        given[o.platform + "|" + o.key] = true;
    }
    // Each package of a platform's, at one version, and each platform's own.
    std::map<std::string, std::string> versions;
    for (const auto* list : {&facts.tools, &facts.headers})
        for (const Use& u : *list) {
            std::string& version = versions[u.package.name + "|" + u.package.arch];
            if (!version.empty() && version != u.package.version)
                throw std::invalid_argument("two versions of " + u.package.name);
            version = u.package.version;
            bool known = false;
            for (const Platform& p : facts.platforms)
                known = known || p.arch == u.platform;
            if (!known)
                throw std::invalid_argument("a package of no platform's: " + u.platform);
        }
    facts.layout = paths["layout"];
    facts.referrers = paths["referrers"];
    facts.work = paths["work"];
    return facts;
}

// A layout's blobs: each stored under its digest, described by media type,
// digest and size, then any members given.
class Blobs {
public:
    explicit Blobs(fs::path layout)
        : dir_(std::move(layout) / "blobs" / "sha256")
    {
        fs::create_directories(dir_);
    }

    json add(
        const std::string& bytes, const std::string& media_type, const json& extra = json::object())
    {
        std::string hex = image::sha256(bytes);
        write(dir_ / hex, bytes);
        json descriptor
            = {{"mediaType", media_type}, {"digest", "sha256:" + hex}, {"size", bytes.size()}};
        for (const auto& [key, value] : extra.items())
            descriptor[key] = value;
        return descriptor;
    }

    json add(
        const json& document, const std::string& media_type, const json& extra = json::object())
    {
        return add(document.dump(), media_type, extra);
    }

private:
    fs::path dir_;
};

// Makes INDEX the layout's one tag, TAG: index.json holds it as its only
// entry, since podman refuses a layout with more than one, and a runtime
// picks its platform from the index.
json tag_layout(const fs::path& layout, Blobs& blobs, const json& index, const std::string& tag)
{
    json descriptor = blobs.add(
        index, media_index, {{"annotations", {{"org.opencontainers.image.ref.name", tag}}}});
    json top = {
        {"schemaVersion", 2}, {"mediaType", media_index}, {"manifests", json::array({descriptor})}};
    write(layout / "index.json", top.dump());
    write(layout / "oci-layout", R"({"imageLayoutVersion":"1.0.0"})");
    return descriptor;
}

// The same metadata as config labels and as index and manifest annotations. A
// tree with no known commit has no revision, and a build not told where its
// source is published has no source: a made-up address would be false.
json labels(const Facts& facts)
{
    const std::string prefix = "org.opencontainers.image.";
    json labels = {{prefix + "title", "hello"}, {prefix + "description", facts.description},
        {prefix + "version", facts.version}};
    if (!facts.revision.empty())
        labels[prefix + "revision"] = facts.revision;
    if (!facts.source.empty())
        labels[prefix + "source"] = facts.source;
    labels[prefix + "licenses"] = "MIT";
    labels[prefix + "created"] = facts.created;
    return labels;
}

// The index of one image per platform; gives the index's descriptor.
// What a platform's image is, for the SBOM to name.
struct Imaged {
    const Platform* platform;
    std::string manifest, layer, program; // digests: sha256:HEX, and the program's HEX
};

json write_image(const Facts& facts, std::vector<Imaged>& imaged)
{
    Blobs blobs(facts.layout);
    json annotations = labels(facts);
    json manifests = json::array();
    for (const Platform& p : facts.platforms) {
        json platform = {{"architecture", p.architecture}, {"os", "linux"}};
        if (!p.variant.empty())
            platform["variant"] = p.variant;
        json layer = blobs.add(
            read(facts.work / (p.arch + ".tar.gz")), "application/vnd.oci.image.layer.v1.tar+gzip");
        json config = {{"created", facts.created}};
        config.update(platform);
        config["config"] = {
            {"User", facts.user}, {"Entrypoint", json::array({"/hello"})}, {"Labels", annotations}};
        config["rootfs"] = {{"type", "layers"},
            {"diff_ids",
                json::array({"sha256:" + image::sha256(read(facts.work / (p.arch + ".tar")))})}};
        config["history"] = json::array(
            {{{"created", facts.created}, {"created_by", "cmake -P image/image.cmake"}}});
        json config_descriptor = blobs.add(config, "application/vnd.oci.image.config.v1+json");
        json manifest
            = {{"schemaVersion", 2}, {"mediaType", media_manifest}, {"config", config_descriptor},
                {"layers", json::array({layer})}, {"annotations", annotations}};
        manifests.push_back(blobs.add(manifest, media_manifest, {{"platform", platform}}));
        imaged.push_back({&p, manifests.back()["digest"], layer["digest"],
            image::sha256(read(facts.work / p.arch / "hello"))});

        // Docker 20.10 loads no oci-archive, and an archive of its own holds
        // one image: this platform's, with the same config and layer blobs,
        // under both names, since podman and Docker run a name given without
        // a tag as latest.
        auto blob = [](const json& descriptor) {
            return "blobs/sha256/" + descriptor["digest"].get<std::string>().substr(7);
        };
        json docker = json::array({{{"Config", blob(config_descriptor)},
            {"RepoTags", json::array({"hello:" + facts.version, "hello:latest"})},
            {"Layers", json::array({blob(layer)})}}});
        write(facts.work / ("docker-" + p.arch) / "manifest.json", docker.dump());
    }
    json index = {{"schemaVersion", 2}, {"mediaType", media_index}, {"manifests", manifests},
        {"annotations", annotations}};
    return tag_layout(facts.layout, blobs, index, "hello:" + facts.version);
}

// Percent-encoded as a package URL's canonical form has it: all but the
// unreserved characters, and those in `kept`.
std::string percent(const std::string& text, const std::string& kept = "")
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || std::string("-._~").find(c) != std::string::npos
            || kept.find(c) != std::string::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string purl(const Package& p)
{
    return "pkg:deb/debian/" + percent(p.name) + "@" + percent(p.version, ":")
        + "?arch=" + percent(p.arch) + "&distro=" + p.distro;
}

std::string oci_purl(const std::string& digest, const std::string& qualifiers)
{
    return "pkg:oci/hello@" + percent(digest, ":") + "?" + qualifiers;
}

// A Debian package's SPDX identifier, which may not hold the "+" of g++ (it
// becomes "P", which no Debian name holds: they are lower case).
std::string spdx_id(const Package& p)
{
    std::string id = p.name;
    for (char& c : id)
        if (c == '+')
            c = 'P';
    return "SPDXRef-deb-" + p.distro + "-" + id + "-" + p.arch;
}

json purl_refs(const std::string& locator)
{
    return json::array({{{"referenceCategory", "PACKAGE-MANAGER"}, {"referenceType", "purl"},
        {"referenceLocator", locator}}});
}

json sha256_of(const std::string& hex)
{
    return json::array({{{"algorithm", "SHA256"}, {"checksumValue", hex}}});
}

json spdx_package(const std::string& id, const std::string& name, const std::string& version,
    const json& members, const std::string& purpose)
{
    json package = {{"name", name}, {"SPDXID", id}, {"versionInfo", version}};
    package.update(members);
    package["primaryPackagePurpose"] = purpose;
    return package;
}

json relationship(const std::string& from, const std::string& type, const std::string& to)
{
    return {{"spdxElementId", from}, {"relationshipType", type}, {"relatedSpdxElement", to}};
}

// A package a platform used, of the Debian release that platform's are.
Package with_distro(const Facts& facts, const Use& u)
{
    Package p = u.package;
    auto distro = facts.distros.find(u.platform);
    if (distro != facts.distros.end())
        p.distro = distro->second;
    return p;
}

// The packages the platforms' builds used, each once, in the order given.
std::vector<Package> used(const Facts& facts)
{
    std::vector<Package> packages;
    std::map<std::string, bool> seen;
    for (const auto* list : {&facts.tools, &facts.headers})
        for (const Use& u : *list)
            if (!seen[key_of(u.package)]) {
                seen[key_of(u.package)] = true;
                packages.push_back(with_distro(facts, u));
            }
    return packages;
}

// The SPDX element of a Debian release.
std::string operating_system_id(const std::string& distro)
{
    return "SPDXRef-OperatingSystem-" + distro;
}

std::string platform_name(const Platform& p)
{
    return "linux/" + p.architecture + (p.variant.empty() ? "" : "/" + p.variant);
}

// The SPDX document: the index; each platform's image, its layer and the
// program in it, by their digests; the source they were built from; and the
// Debian packages of what built each program, from Debian 12 (or the
// release of a root the build made). Debian's
// packages say their licences in copyright files that no field of theirs
// gives, so those are NOASSERTION, said so.
json sbom(const Facts& facts, const std::string& index_hex, const std::vector<Imaged>& imaged)
{
    const std::string tag = "hello:" + facts.version;
    std::string location = facts.source.empty() ? "NOASSERTION" : facts.source;
    json licensed = {{"licenseConcluded", "MIT"}, {"licenseDeclared", "MIT"},
        {"copyrightText", facts.copyright}};
    json image_members = {{"downloadLocation", "NOASSERTION"}, {"filesAnalyzed", false},
        {"checksums", sha256_of(index_hex)}};
    image_members.update(licensed);
    image_members["externalRefs"]
        = purl_refs(oci_purl("sha256:" + index_hex, "tag=" + percent(facts.version)));
    json source_members = {{"downloadLocation", location}, {"filesAnalyzed", false}};
    if (!facts.revision.empty())
        source_members["sourceInfo"] = "built from git commit " + facts.revision;
    source_members.update(licensed);
    json packages = json::array({
        spdx_package("SPDXRef-Image", tag, facts.version, image_members, "CONTAINER"),
        spdx_package("SPDXRef-Package-hello", "hello", facts.version, source_members, "SOURCE"),
    });
    json relationships
        = json::array({relationship("SPDXRef-DOCUMENT", "DESCRIBES", "SPDXRef-Image")});
    for (const Imaged& i : imaged) {
        const Platform& p = *i.platform;
        const std::string image_id = "SPDXRef-Image-" + p.arch,
                          layer_id = "SPDXRef-Layer-" + p.arch,
                          program_id = "SPDXRef-Program-" + p.arch;
        std::string arch = "arch=" + percent(p.architecture) + "&os=linux";
        if (!p.variant.empty())
            arch += "&variant=" + percent(p.variant);
        json platform_image = {{"downloadLocation", "NOASSERTION"}, {"filesAnalyzed", false},
            {"checksums", sha256_of(i.manifest.substr(7))}};
        platform_image.update(licensed);
        platform_image["externalRefs"]
            = purl_refs(oci_purl(i.manifest, arch + "&tag=" + percent(facts.version)));
        packages.push_back(spdx_package(
            image_id, tag + " " + platform_name(p), facts.version, platform_image, "CONTAINER"));
        json layer = {{"downloadLocation", "NOASSERTION"}, {"filesAnalyzed", false},
            {"checksums", sha256_of(i.layer.substr(7))}};
        layer.update(licensed);
        packages.push_back(spdx_package(
            layer_id, "layer of " + platform_name(p), facts.version, layer, "ARCHIVE"));
        json program = {{"packageFileName", "/hello"}, {"downloadLocation", location},
            {"filesAnalyzed", false}, {"checksums", sha256_of(i.program)}};
        program.update(licensed);
        packages.push_back(
            spdx_package(program_id, "hello", facts.version, program, "APPLICATION"));
        relationships.push_back(relationship("SPDXRef-Image", "CONTAINS", image_id));
        relationships.push_back(relationship(image_id, "CONTAINS", layer_id));
        relationships.push_back(relationship(layer_id, "CONTAINS", program_id));
        relationships.push_back(
            relationship(program_id, "GENERATED_FROM", "SPDXRef-Package-hello"));
        for (bool tool : {true, false})
            for (const Use& u : tool ? facts.tools : facts.headers)
                if (u.platform == p.arch)
                    relationships.push_back(relationship(spdx_id(with_distro(facts, u)),
                        tool ? "BUILD_TOOL_OF" : "BUILD_DEPENDENCY_OF", program_id));
    }
    std::set<std::string> distros;
    for (const Package& p : used(facts)) {
        json members = {{"downloadLocation", "NOASSERTION"}, {"filesAnalyzed", false},
            {"supplier", "Organization: Debian"}};
        auto digest = facts.deb_digests.find(key_of(p));
        if (digest != facts.deb_digests.end())
            members["checksums"] = sha256_of(digest->second);
        members.update({{"licenseConcluded", "NOASSERTION"}, {"licenseDeclared", "NOASSERTION"},
            {"copyrightText", "NOASSERTION"}});
        members["externalRefs"] = purl_refs(purl(p));
        packages.push_back(spdx_package(spdx_id(p), p.name, p.version, members, "APPLICATION"));
        distros.insert(p.distro);
        relationships.push_back(
            relationship(spdx_id(p), "PACKAGE_OF", operating_system_id(p.distro)));
    }
    // Each Debian release the packages came from: it built the programs, and
    // the image holds none of it.
    for (const std::string& distro : distros) {
        packages.push_back(spdx_package(operating_system_id(distro), "debian", distro.substr(7),
            {{"downloadLocation", "NOASSERTION"}, {"filesAnalyzed", false},
                {"supplier", "Organization: Debian"}, {"licenseConcluded", "NOASSERTION"},
                {"licenseDeclared", "NOASSERTION"}, {"copyrightText", "NOASSERTION"},
                {"comment", "where the programs were built; the image holds none of it"}},
            "OPERATING-SYSTEM"));
    }
    json document = {{"spdxVersion", "SPDX-2.3"}, {"dataLicense", "CC0-1.0"},
        {"SPDXID", "SPDXRef-DOCUMENT"}, {"name", "hello-" + facts.version}};
    json tail = {{"creationInfo",
                     {{"created", facts.created},
                         {"creators", json::array({"Tool: cmake-" + facts.cmake})}}},
        {"packages", packages}, {"relationships", relationships}};
    // The namespace is the rest of the document's digest: the same for the
    // same document, and another for any other.
    json unnamed = document;
    unnamed.update(tail);
    document["documentNamespace"]
        = "https://spdx.org/spdxdocs/hello-" + facts.version + "-" + image::sha256(unnamed.dump());
    document.update(tail);
    return document;
}

const std::string predicate_type = "https://slsa.dev/provenance/v1";
// Defined by doc/provenance.md, as are its parameters.
const std::string build_type = "urn:hello:build-type:image:1";

// The provenance: the index, built from the commit by the image target with
// each platform's configure options, from these Debian packages.
json provenance(const Facts& facts, const std::string& index_hex)
{
    json parameters = json::object();
    json dependencies = json::array();
    if (!facts.source.empty())
        parameters["source"] = facts.source;
    if (!facts.revision.empty()) {
        parameters["revision"] = facts.revision;
        json source = facts.source.empty() ? json {{"name", "source"}}
                                           : json {{"uri", "git+" + facts.source}};
        source["digest"] = {{"gitCommit", facts.revision}};
        dependencies.push_back(source);
    }
    parameters["version"] = facts.version;
    parameters["sourceDate"] = facts.created;
    parameters["command"] = json::array({"cmake", "--build", ".", "--target", "image"});
    json configure = json::object();
    for (const Platform& p : facts.platforms) {
        json options = json::object();
        for (const Option& o : facts.options)
            if (o.platform == p.arch)
                options[o.key] = o.value;
        configure[p.arch] = options;
    }
    parameters["configure"] = configure;
    for (const Package& p : used(facts)) {
        json dependency = {{"uri", purl(p)}, {"name", p.name}};
        auto digest = facts.deb_digests.find(key_of(p));
        if (digest != facts.deb_digests.end())
            dependency["digest"] = {{"sha256", digest->second}};
        dependencies.push_back(dependency);
    }
    json versions = json::object();
    for (const Package& p : facts.builder) {
        if (versions.contains(p.name))
            throw std::invalid_argument("builder package given twice: " + p.name);
        versions[p.name] = p.version;
    }
    json definition = {{"buildType", build_type}, {"externalParameters", parameters},
        {"resolvedDependencies", dependencies}};
    json run = {{"builder", {{"id", facts.builder_id}, {"version", versions}}}};
    return {{"_type", "https://in-toto.io/Statement/v1"},
        {"subject",
            json::array(
                {{{"name", "hello:" + facts.version}, {"digest", {{"sha256", index_hex}}}}})},
        {"predicateType", predicate_type},
        {"predicate", {{"buildDefinition", definition}, {"runDetails", run}}}};
}

// Each as an artifact manifest whose subject is the index, and the index that
// lists them, as a registry's referrers tag names it; gives its descriptor.
json write_referrers(const Facts& facts, const json& index, const std::vector<Imaged>& imaged)
{
    std::string index_hex = index["digest"].get<std::string>().substr(7);
    Blobs blobs(facts.referrers);
    json empty = blobs.add(std::string("{}"), "application/vnd.oci.empty.v1+json");
    json subject
        = {{"mediaType", media_index}, {"digest", index["digest"]}, {"size", index["size"]}};
    json created = {{"org.opencontainers.image.created", facts.created}};
    struct Document {
        json body;
        std::string type;
        json layer_extra;
    };
    std::vector<Document> documents {
        {sbom(facts, index_hex, imaged), "application/spdx+json", json::object()},
        {provenance(facts, index_hex), "application/vnd.in-toto+json",
            {{"annotations", {{"in-toto.io/predicate-type", predicate_type}}}}}};
    json referrers = json::array();
    for (const Document& d : documents) {
        json layer = blobs.add(d.body, d.type, d.layer_extra);
        json manifest = {{"schemaVersion", 2}, {"mediaType", media_manifest},
            {"artifactType", d.type}, {"config", empty}, {"layers", json::array({layer})},
            {"subject", subject}, {"annotations", created}};
        referrers.push_back(blobs.add(
            manifest, media_manifest, {{"artifactType", d.type}, {"annotations", created}}));
    }
    json referrers_index
        = {{"schemaVersion", 2}, {"mediaType", media_index}, {"manifests", referrers}};
    return tag_layout(facts.referrers, blobs, referrers_index, "sha256-" + index_hex);
}

} // namespace

int main(int argc, char** argv)
{
    try {
        Facts facts = parse(argc, argv);
        std::vector<Imaged> imaged;
        json index = write_image(facts, imaged);
        write_referrers(facts, index, imaged);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "image-writer: %s\n", e.what());
        return 1;
    }
}
