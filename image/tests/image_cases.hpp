// What the image's cases share: the build's layout and its documents, read
// with nlohmann-json, and the platforms the build made.
#pragma once

#include "fixture.hpp"
#include "image_platform.hpp"

#include <nlohmann/json.hpp>

#include <ostream>
#include <regex>
#include <stdexcept>

namespace image {

using nlohmann::json;

inline const std::string layout = HELLO_IMAGE_DIR;
inline const std::string version = HELLO_VERSION;
// The user the image's program runs as, UID:GID.
inline const std::string user = HELLO_IMAGE_USER;

// A document; what is not one fails the case, as a lookup of what is not there
// does (nlohmann's exceptions, naming the key), saying where it came from
// where that is given.
inline json parse(const std::string& text, const std::string& from = "")
{
    json v = json::parse(text, nullptr, false);
    if (v.is_discarded())
        throw std::runtime_error(from.empty() ? "not a JSON document: " + text.substr(0, 200)
                                              : from + " holds no JSON document");
    return v;
}

// A blob of the build's layout.
inline std::string blob(const std::string& digest)
{
    return harness::read_file(fixture::blob_path(layout, digest));
}

inline std::string index_digest()
{
    return parse(harness::read_file(layout + "/index.json")).at("manifests").at(0).at("digest");
}

inline json index_document()
{
    return parse(blob(index_digest()));
}

// The SBOM and provenance: a layout of their own whose one tag is the
// referrers tag, sha256-HEX of the index's digest, naming the index that
// lists them.
inline const std::string referrers_layout = HELLO_REFERRERS_DIR;
inline const std::string empty_type = "application/vnd.oci.empty.v1+json";
inline const std::string sbom_type = "application/spdx+json";
inline const std::string provenance_type = "application/vnd.in-toto+json";

inline std::string referrers_tag()
{
    std::string digest = index_digest();
    return "sha256-" + digest.substr(digest.find(':') + 1);
}

inline std::string referrers_blob(const std::string& digest)
{
    return harness::read_file(fixture::blob_path(referrers_layout, digest));
}

inline json referrers_top()
{
    return parse(harness::read_file(referrers_layout + "/index.json"));
}

inline std::string referrers_index_digest()
{
    return referrers_top().at("manifests").at(0).at("digest");
}

// The index's descriptor, as each artifact's subject must give it.
inline json index_descriptor()
{
    return {{"mediaType", "application/vnd.oci.image.index.v1+json"}, {"digest", index_digest()},
        {"size", blob(index_digest()).size()}};
}

// "sha256:HEX" of a file's bytes, or what sha256sum said.
inline std::string file_digest(const std::string& path)
{
    harness::Result r = fixture::command({"sha256sum", path});
    return r.ending == harness::exited(0) ? "sha256:" + r.out.substr(0, 64) : r.err;
}

// Each platform the build made, in the index's order: ARCH and its program.
struct Built {
    std::string arch, program;
    size_t position;
};

inline void PrintTo(const Built& b, std::ostream* os)
{
    *os << b.arch;
}

inline std::vector<Built> built()
{
    std::vector<Built> list;
    for (const auto& [arch, path] : harness::image_programs())
        list.push_back({arch, path, list.size()});
    return list;
}

// Whether a kubelet holding a Pod to runAsNonRoot starts an image that runs
// as `user` (UID[:GROUP]): only with a numeric uid, which it can tell from
// root without the image's passwd file, and not 0; no user at all is root.
inline bool kubelet_takes_as_non_root(const std::string& user)
{
    return std::regex_match(user, std::regex("0*[1-9][0-9]*(:.*)?"));
}

// The config of this processor's image, by its digest's hex: the id podman
// gives the image it loads.
inline std::string host_config_id()
{
    for (const Built& b : built())
        if (b.arch == harness::platform().name) {
            const std::string manifest
                = index_document().at("manifests").at(b.position).at("digest");
            return parse(blob(manifest)).at("config").at("digest").get<std::string>().substr(7);
        }
    return "";
}

// Why the podman cases cannot run here, or "".
inline std::string podman_missing()
{
    if (geteuid() != 0)
        return "the podman cases run as root only";
    return fixture::needs({"podman", "runc"});
}

// Whether / is a mount point: in a chroot of a directory that is not one,
// no mount in this process's view has / as its mount point. Without /proc
// nothing is known, and nothing is assumed.
inline bool root_is_a_mount_point()
{
    std::string info = harness::read_file("/proc/self/mountinfo");
    if (info.empty())
        return true;
    for (const harness::Mount& m : harness::mounts(info))
        if (m.point == "/")
            return true;
    return false;
}

// Where / is not a mount point no private mount namespace can be made, and
// both runtimes need one.
inline const std::string chroot_root
    = "/ is not a mount point here (a chroot?), and a private mount "
      "namespace needs one: bind-mount the chroot's directory onto "
      "itself first, then mount /proc, /sys and /dev in it";

} // namespace image
