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
// does (nlohmann's exceptions, naming the key).
inline json parse(const std::string& text)
{
    json v = json::parse(text, nullptr, false);
    if (v.is_discarded())
        throw std::runtime_error("not a JSON document: " + text.substr(0, 200));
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

} // namespace image
