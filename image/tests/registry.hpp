// A registry of the image's cases' own (Debian's docker-registry on
// loopback), what they push to it and pull from it, shared by the registry's,
// the signed image's and Docker's cases.
#pragma once

#include "image_cases.hpp"
#include "supervisor.hpp"

#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace image {

using fixture::blob_path;
using fixture::command;
using fixture::first_line;
using harness::exited;
using harness::Result;

inline const std::string tag = version;
inline const std::string media_index = "application/vnd.oci.image.index.v1+json";

// A directory of the cases' own under the build tree.
inline std::string build_dir(const std::string& stem)
{
    return harness::new_dir(HELLO_SERVER_DIR, stem);
}

inline void write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// Debian's docker-registry on 127.0.0.1 at a port the kernel gives it (it logs
// which), storage under `dir`. A read-only registry, for a case that shows
// what a refused push looks like, is asked for by the environment
// (REGISTRY_STORAGE_MAINTENANCE_READONLY), which the registry reads itself.
class Registry {
public:
    // "" once it listens, else why it cannot run here.
    std::string start(const std::string& where)
    {
        dir = where;
        write_file(dir + "/config.yml",
            "version: 0.1\n"
            "log:\n  level: info\n  accesslog:\n    disabled: true\n"
            "storage:\n  filesystem:\n    rootdirectory: "
                + dir
                + "/storage\n"
                  "http:\n  addr: 127.0.0.1:0\n");
        if (!server.start({"docker-registry", "serve", dir + "/config.yml"}, dir + "/log"))
            return "cannot fork";
        std::smatch m = server.await(std::regex(R"(listening on (127\.0\.0\.1:[0-9]+))"), 30);
        if (m.empty())
            return "docker-registry did not listen on 127.0.0.1 within 30 s: " + server.complaint();
        address = m[1].str();
        return "";
    }

    // The build's image copied there by skopeo with `options` (by default the
    // whole index, as a user pushes it) to the name `to` (by default the
    // tag's); "" or skopeo's complaint.
    std::string push(const std::vector<std::string>& options = {"--all"}, std::string to = "")
    {
        if (to.empty())
            to = name(tag);
        std::vector<std::string> words = {"skopeo", "copy", "--quiet", "--dest-tls-verify=false"};
        words.insert(words.end(), options.begin(), options.end());
        words.push_back("oci:" + layout + ":hello:" + tag);
        words.push_back("docker://" + to);
        Result r = command(words, 60);
        return r.ending == exited(0)
            ? ""
            : "skopeo copy to " + to + " failed (" + r.ending + "): " + first_line(r.err);
    }

    // The SBOM and provenance, through the registry's HTTP API with curl:
    // skopeo 1.9 copies an artifact manifest as it is, but writes the index
    // that lists them anew, without their artifactType, and refuses to copy it
    // unchanged (--preserve-digests). Each blob, then each manifest by its
    // digest, then that index under the referrers tag, which a registry
    // without the referrers API (docker-registry 2.8) serves in its place;
    // "" or what failed.
    std::string push_referrers(const std::string& repository = "hello")
    {
        const std::string referrers = referrers_index_digest();
        const json listed = parse(referrers_blob(referrers));
        for (const json& descriptor : listed.at("manifests")) {
            std::string digest = descriptor.at("digest");
            json manifest = parse(referrers_blob(digest));
            for (const json& part : {manifest.at("config"), manifest.at("layers").at(0)}) {
                std::string blob = part.at("digest");
                std::string failed = put_blob(repository, blob, blob_path(referrers_layout, blob));
                if (!failed.empty())
                    return failed;
            }
            std::string failed = put_manifest(
                repository, digest, manifest.at("mediaType"), blob_path(referrers_layout, digest));
            if (!failed.empty())
                return failed;
        }
        return put_manifest(
            repository, referrers_tag(), media_index, blob_path(referrers_layout, referrers));
    }

    // The file at `path` stored as the blob `digest` of `repository`: a POST
    // opens an upload, a PUT at the address it gives ends it; "" or what
    // failed.
    std::string put_blob(
        const std::string& repository, const std::string& digest, const std::string& path) const
    {
        Result open
            = command({"curl", "--silent", "--show-error", "--fail-with-body", "--request", "POST",
                          "--output", "/dev/null", "--write-out", "%header{location}",
                          "http://" + address + "/v2/" + repository + "/blobs/uploads/"},
                30);
        if (open.ending != exited(0) || open.out.empty())
            return "curl POST of an upload failed: " + open.err;
        std::string at = open.out.front() == '/' ? "http://" + address + open.out : open.out;
        at += (at.find('?') == std::string::npos ? "?digest=" : "&digest=") + digest;
        return put(digest, "application/octet-stream", at, path);
    }

    // The file at `path` PUT at `url` as `type` with curl; "" or what failed.
    static std::string put(const std::string& what, const std::string& type, const std::string& url,
        const std::string& path)
    {
        Result r
            = command({"curl", "--silent", "--show-error", "--fail-with-body", "--request", "PUT",
                          "--header", "Content-Type: " + type, "--data-binary", "@" + path, url},
                30);
        return r.ending == exited(0) ? "" : "curl PUT of " + what + " failed: " + r.err + r.out;
    }

    // A manifest of the file at `path` made `reference` (a tag or digest) of
    // `repository`, whatever it says; "" or what failed.
    std::string put_manifest(const std::string& repository, const std::string& reference,
        const std::string& type, const std::string& path) const
    {
        return put(reference, type,
            "http://" + address + "/v2/" + repository + "/manifests/" + reference, path);
    }

    // An image's name there, by tag (":1.0.0") or digest ("@sha256:...").
    std::string name(const std::string& at, const std::string& repository = "hello") const
    {
        return address + "/" + repository + (at.rfind("sha256:", 0) == 0 ? "@" : ":") + at;
    }

    // skopeo copy from the registry into a layout of the case's own; "" or
    // what went wrong.
    std::string pull(const std::string& at, const std::vector<std::string>& options,
        const std::string& into, const std::string& repository = "hello") const
    {
        std::vector<std::string> words = {"skopeo", "copy", "--quiet", "--src-tls-verify=false"};
        words.insert(words.end(), options.begin(), options.end());
        words.push_back("docker://" + name(at, repository));
        words.push_back("oci:" + into + ":hello");
        Result r = command(words, 60);
        return r.ending == exited(0) ? "" : r.ending + ": " + first_line(r.err);
    }

    bool stop()
    {
        return server.stop(10);
    }

    fixture::Server server;
    std::string dir, address;
};

// The program inside a gzip layer blob.
inline std::string program_in(const std::string& layer_path)
{
    Result r = command({"sh", "-c", "gzip -dc \"$0\" | tar -xO hello", layer_path});
    return r.ending == exited(0) ? r.out : "";
}

} // namespace image
