// The image as container users reach it: pushed whole to a registry and
// pulled back, each platform by tag and by digest, with every digest as the
// build made it; its SBOM and provenance found from the index's digest alone;
// run from the pulled copy; pulled and run by Docker, and the
// docker-archive loaded into Docker under its two names (into podman, it is
// image_test.cpp's). The registry (Debian's
// docker-registry) and dockerd are started by the cases themselves, listening
// on loopback only, with their data under the build tree, and stopped when the
// cases are done, whatever happened.
#include "image_cases.hpp"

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

const std::string tag = version;
const std::string media_index = "application/vnd.oci.image.index.v1+json";

// A directory of the cases' own under the build tree.
std::string build_dir(const std::string& stem)
{
    return new_dir(HELLO_SERVER_DIR, stem);
}

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// A server the cases start: a child with its output in a log, which the
// kernel kills if the case's process dies first, so that none outlives it.
class Server {
public:
    // Starts it; false where it could not be started at all.
    bool start(const std::vector<std::string>& argv, const std::string& log_path)
    {
        log = log_path;
        pid_t parent = getpid();
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            signal(SIGPIPE, SIG_DFL);
            FILE* out = fopen(log_path.c_str(), "w");
            if (!out)
                _exit(127);
            dup2(fileno(out), 1);
            dup2(fileno(out), 2);
            int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            std::vector<char*> args;
            for (const std::string& word : argv)
                args.push_back(const_cast<char*>(word.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        return true;
    }

    // What the log shows of `pattern` within `guard` seconds, or "" once the
    // server has ended or the time is up: a guard against a hang only.
    std::smatch await(const std::regex& pattern, int guard)
    {
        const double deadline = monotonic_seconds() + guard;
        for (;;) {
            text = read_file(log);
            std::smatch m;
            if (std::regex_search(text, m, pattern))
                return m;
            if (!alive() || monotonic_seconds() >= deadline)
                return {};
            timespec tick {0, 20000000};
            nanosleep(&tick, nullptr);
        }
    }

    bool alive()
    {
        if (pid <= 0)
            return false;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        return true;
    }

    // The last line the server logged at level error or fatal, else its last line.
    std::string complaint()
    {
        std::string all = read_file(log), last, error;
        std::istringstream lines(all);
        for (std::string line; std::getline(lines, line);) {
            last = line;
            if (line.find("level=error") != std::string::npos
                || line.find("level=fatal") != std::string::npos)
                error = line;
        }
        return error.empty() ? last : error;
    }

    // SIGTERM, then SIGKILL after `guard` seconds; true where it ended by the first.
    bool stop(int guard)
    {
        if (!alive())
            return true;
        kill(pid, SIGTERM);
        const double deadline = monotonic_seconds() + guard;
        while (alive() && monotonic_seconds() < deadline) {
            timespec tick {0, 20000000};
            nanosleep(&tick, nullptr);
        }
        bool clean = !alive();
        if (!clean) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        return clean;
    }

    pid_t pid = -1;
    std::string log, text;
};

// Processes whose command line names `dir`: what a server started there may
// have left behind.
std::vector<pid_t> left_behind(const std::string& dir)
{
    std::vector<pid_t> found;
    Result r = command({"pgrep", "-f", dir});
    std::istringstream ids(r.out);
    for (pid_t id; ids >> id;)
        found.push_back(id);
    return found;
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
    std::string push_referrers()
    {
        const std::string repository = "http://" + address + "/v2/hello/";
        auto put = [&](const std::string& what, const std::string& type, const std::string& url,
                       const std::string& path) {
            Result r = command(
                {"curl", "--silent", "--show-error", "--fail-with-body", "--request", "PUT",
                    "--header", "Content-Type: " + type, "--data-binary", "@" + path, url},
                30);
            return r.ending == exited(0) ? "" : "curl PUT of " + what + " failed: " + r.err + r.out;
        };
        const std::string referrers = referrers_index_digest();
        const json listed = parse(referrers_blob(referrers));
        for (const json& descriptor : listed.at("manifests")) {
            std::string digest = descriptor.at("digest");
            json manifest = parse(referrers_blob(digest));
            for (const json& part : {manifest.at("config"), manifest.at("layers").at(0)}) {
                // A POST opens an upload; a PUT at the address it gives ends it.
                Result open
                    = command({"curl", "--silent", "--show-error", "--fail-with-body", "--request",
                                  "POST", "--output", "/dev/null", "--write-out",
                                  "%header{location}", repository + "blobs/uploads/"},
                        30);
                if (open.ending != exited(0) || open.out.empty())
                    return "curl POST of an upload failed: " + open.err;
                std::string at
                    = open.out.front() == '/' ? "http://" + address + open.out : open.out;
                at += (at.find('?') == std::string::npos ? "?digest=" : "&digest=");
                std::string blob = part.at("digest");
                std::string failed = put(
                    blob, "application/octet-stream", at + blob, blob_path(referrers_layout, blob));
                if (!failed.empty())
                    return failed;
            }
            std::string failed = put(digest, manifest.at("mediaType"),
                repository + "manifests/" + digest, blob_path(referrers_layout, digest));
            if (!failed.empty())
                return failed;
        }
        return put(referrers_tag(), "application/vnd.oci.image.index.v1+json",
            repository + "manifests/" + referrers_tag(), blob_path(referrers_layout, referrers));
    }

    // An image's name there, by tag (":1.0.0") or digest ("@sha256:...").
    std::string name(const std::string& at, const std::string& repository = "hello") const
    {
        return address + "/" + repository + (at.rfind("sha256:", 0) == 0 ? "@" : ":") + at;
    }

    bool stop()
    {
        return server.stop(10);
    }

    Server server;
    std::string dir, address;
};

// The program inside a gzip layer blob.
std::string program_in(const std::string& layer_path)
{
    Result r = command({"sh", "-c", "gzip -dc \"$0\" | tar -xO hello", layer_path});
    return r.ending == exited(0) ? r.out : "";
}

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

    // skopeo copy from the registry into a layout of the case's own; "" or
    // what went wrong.
    static std::string pull(const std::string& at, const std::vector<std::string>& options,
        const std::string& into, const std::string& repository = "hello")
    {
        std::vector<std::string> words = {"skopeo", "copy", "--quiet", "--src-tls-verify=false"};
        words.insert(words.end(), options.begin(), options.end());
        words.push_back("docker://" + registry.name(at, repository));
        words.push_back("oci:" + into + ":hello");
        Result r = command(words, 60);
        return r.ending == exited(0) ? "" : r.ending + ": " + first_line(r.err);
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
    ASSERT_EQ(pull(tag, {"--all"}, copy), "");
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
        ASSERT_EQ(pull(at, choose, copy), "");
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

// The image signed as a release signs it (doc/packaging.md): skopeo's
// --sign-by, with a throw-away key of the cases' own, writes a simple-signing
// signature of the index and of each platform's manifest into a lookaside
// directory, which a registries.d of their own names for the registry; a
// policy of their own requires a signature by that key of whatever comes from
// the registry. The keyring is under the build tree (GNUPGHOME, which gpg and
// skopeo's gpgme take from the environment), and the agent gpg starts for it
// is stopped at the end.
class Signed : public ThroughRegistry {
protected:
    static void SetUpTestSuite()
    {
        why_not = needs({"docker-registry", "skopeo", "gpg", "gpg-agent", "gpgconf"});
        if (!why_not.empty())
            return;
        dir = build_dir("signed");
        if (dir.empty()) {
            failed = "cannot make a directory under " HELLO_SERVER_DIR;
            return;
        }
        keyring = dir + "/gnupg";
        registries_d = dir + "/registries.d";
        lookaside = dir + "/lookaside";
        for (const std::string& made : {keyring, registries_d})
            mkdir(made.c_str(), 0700);
        // Signatures whose signed text is in the clear, so that a case can
        // alter that text and nothing else: compressed, an altered byte may
        // land in the compression's framing instead, and gpg then finds no
        // signature at all ("No data") where it would otherwise find a bad one.
        write_file(keyring + "/gpg.conf", "compress-algo none\n");
        setenv("GNUPGHOME", keyring.c_str(), 1);
        release_key = make_key("hello release (test) <release@hello.invalid>");
        other_key = make_key("someone else (test) <someone@hello.invalid>");
        if (release_key.empty() || other_key.empty()) {
            failed = "gpg made no key in " + keyring + ": " + failed;
            return;
        }
        Result exported = command(
            {"gpg", "--batch", "--export", "--output", dir + "/release.gpg", release_key});
        if (exported.ending != exited(0)) {
            failed = "gpg --export failed: " + first_line(exported.err);
            return;
        }
        why_not = registry.start(dir);
        if (!why_not.empty())
            return;
        write_file(registries_d + "/hello.yaml",
            "docker:\n  " + registry.address + ":\n    lookaside: file://" + lookaside
                + "\n    lookaside-staging: file://" + lookaside + "\n");
        json require
            = {{"type", "signedBy"}, {"keyType", "GPGKeys"}, {"keyPath", dir + "/release.gpg"}};
        write_file(dir + "/policy.json",
            json {{"default", {{{"type", "reject"}}}},
                {"transports", {{"docker", {{registry.address, {require}}}}}}}
                .dump());
        write_file(dir + "/anything.json", R"({"default":[{"type":"insecureAcceptAnything"}]})");
        failed = registry.push(signed_by(release_key));
    }

    static void TearDownTestSuite()
    {
        if (!keyring.empty()) {
            Result killed = command({"gpgconf", "--kill", "all"});
            EXPECT_EQ(killed.ending, exited(0)) << killed.err;
            // skopeo checks a signature against the policy's key in a keyring
            // of its own under its TMPDIR, whose agent it ends itself.
            const std::string skopeo_tmp = containers_dir() + "/tmp";
            // Each agent ends once it has answered: a guard against a hang only.
            const double deadline = monotonic_seconds() + 10;
            while ((!left_behind(keyring).empty() || !left_behind(skopeo_tmp).empty())
                && monotonic_seconds() < deadline) {
                timespec tick {0, 20000000};
                nanosleep(&tick, nullptr);
            }
            EXPECT_EQ(left_behind(keyring), std::vector<pid_t> {}) << "gpg-agent still running";
            EXPECT_EQ(left_behind(skopeo_tmp), std::vector<pid_t> {})
                << "skopeo's gpg-agent still running";
            unsetenv("GNUPGHOME");
            keyring.clear();
        }
        ThroughRegistry::TearDownTestSuite();
    }

    // A new key, signing only, with no passphrase: its fingerprint, or "" and
    // gpg's complaint in `failed`.
    static std::string make_key(const std::string& user)
    {
        Result made = command({"gpg", "--batch", "--passphrase", "", "--quick-gen-key", user,
            "ed25519", "sign", "never"});
        Result listed = command({"gpg", "--batch", "--with-colons", "--list-secret-keys", user});
        std::smatch m;
        static const std::regex fpr("\nfpr:(?:[^:\n]*:){8}([0-9A-F]{40}):");
        if (made.ending != exited(0) || !std::regex_search(listed.out, m, fpr)) {
            failed = first_line(made.err + listed.err);
            return "";
        }
        return m[1].str();
    }

    // skopeo copy's options for a push signed by `key`, its signatures into
    // the lookaside.
    static std::vector<std::string> signed_by(const std::string& key)
    {
        return {"--all", "--registries.d", registries_d, "--sign-by", key};
    }

    // skopeo copy's options for a pull under `policy` (one of the cases'
    // own), with the signatures looked for in the lookaside; an image layout
    // keeps no signatures, so the copy goes without them once checked.
    static std::vector<std::string> under(const std::string& policy, bool all)
    {
        std::vector<std::string> words = {
            "--policy", dir + "/" + policy, "--registries.d", registries_d, "--remove-signatures"};
        if (all)
            words.push_back("--all");
        return words;
    }

    // Where the lookaside keeps the signatures of a manifest of a repository.
    static std::string signatures(
        const std::string& digest, const std::string& repository = "hello")
    {
        return lookaside + "/" + repository + "@"
            + std::regex_replace(digest, std::regex(":"), "=");
    }

    static std::string host_manifest()
    {
        return index_document().at("manifests").at(0).at("digest");
    }

    static inline std::string keyring, registries_d, lookaside, release_key, other_key;
};

// The index and each platform's manifest have one signature in the lookaside,
// and nothing else has any: each by the release key, of that manifest's
// digest, for the tag's name, as skopeo's own check of a signature says.
TEST_F(Signed, IndexAndEveryManifestSigned)
{
    const json index = index_document();
    std::set<std::string> entries, expected = {signatures(index_digest())};
    for (const json& m : index.at("manifests"))
        expected.insert(signatures(m.at("digest")));
    std::error_code none;
    for (const auto& entry : std::filesystem::directory_iterator(lookaside, none))
        entries.insert(entry.path().string());
    EXPECT_EQ(entries, expected);
    for (const std::string& entry : expected) {
        SCOPED_TRACE(entry);
        std::set<std::string> files;
        for (const auto& file : std::filesystem::directory_iterator(entry, none))
            files.insert(file.path().filename().string());
        ASSERT_EQ(files, std::set<std::string> {"signature-1"});
        std::string digest = entry.substr(entry.rfind('@') + 1);
        digest[digest.find('=')] = ':';
        Result r = command({"skopeo", "standalone-verify", blob_path(layout, digest),
            registry.name(tag), release_key, entry + "/signature-1"});
        EXPECT_EQ(r.ending, exited(0)) << r.err;
        EXPECT_EQ(r.out, "Signature verified, digest " + digest + "\n");
    }
}

// The policy lets the signed image through, the whole index and the host's
// platform alone, by the tag and by digest.
TEST_F(Signed, PolicyAcceptsTheSignedImage)
{
    const std::string host = host_manifest();
    const struct {
        std::string at;
        bool all;
        std::string came;
    } pulls[] = {{tag, true, index_digest()}, {tag, false, host},
        {index_digest(), true, index_digest()}, {index_digest(), false, host}, {host, false, host}};
    int n = 0;
    for (const auto& p : pulls) {
        SCOPED_TRACE(registry.name(p.at) + (p.all ? ", --all" : ", the host's platform"));
        std::string copy = dir + "/accepted-" + std::to_string(++n);
        ASSERT_EQ(pull(p.at, under("policy.json", p.all), copy), "");
        json top = parse(read_file(copy + "/index.json"));
        ASSERT_EQ(top.at("manifests").size(), 1u);
        EXPECT_EQ(top.at("manifests").at(0).at("digest"), p.came);
        EXPECT_TRUE(read_file(blob_path(copy, p.came)) == blob(p.came))
            << p.came << " came back changed";
    }
}

// A copy the policy must refuse: how it is made, in a repository of its own
// (pushed there, and done to the registry or the lookaside after that), and
// skopeo's reason (a regex).
struct Refusal {
    const char* name;
    std::string (*make)(const std::string& repository);
    const char* repository;
    const char* reason;
};

void PrintTo(const Refusal& c, std::ostream* os)
{
    *os << c.name;
}

class SignedRefusal : public Signed, public testing::WithParamInterface<Refusal> {
public:
    static std::string unsigned_copy(const std::string& repository)
    {
        return registry.push({"--all"}, registry.name(tag, repository));
    }

    static std::string signed_by_another_key(const std::string& repository)
    {
        return registry.push(signed_by(other_key), registry.name(tag, repository));
    }

    // Over the signed image, another (the host's, as a Docker manifest:
    // another digest), unsigned.
    static std::string other_image_under_the_tag(const std::string& repository)
    {
        std::string pushed = registry.push(signed_by(release_key), registry.name(tag, repository));
        return pushed.empty() ? registry.push({"--format", "v2s2"}, registry.name(tag, repository))
                              : pushed;
    }

    static std::string signature_altered(const std::string& repository)
    {
        std::string pushed = registry.push(signed_by(release_key), registry.name(tag, repository));
        if (!pushed.empty())
            return pushed;
        // One digit of the manifest's digest in the signed text.
        std::string path = signatures(host_manifest(), repository) + "/signature-1";
        std::string bytes = read_file(path);
        const std::string digest = "\"docker-manifest-digest\":\"" + host_manifest() + "\"";
        size_t at = bytes.find(digest);
        if (at == std::string::npos)
            return "the signature at " + path + " does not hold " + digest + " in the clear";
        char& digit = bytes[at + digest.size() - 2];
        digit = digit == '0' ? '1' : '0';
        write_file(path, bytes);
        return "";
    }

    // The index's signature, good and by the release key, put in the place
    // of the host's manifest's.
    static std::string signature_of_another_manifest(const std::string& repository)
    {
        std::string pushed = registry.push(signed_by(release_key), registry.name(tag, repository));
        if (!pushed.empty())
            return pushed;
        std::error_code error;
        std::filesystem::copy_file(signatures(index_digest(), repository) + "/signature-1",
            signatures(host_manifest(), repository) + "/signature-1",
            std::filesystem::copy_options::overwrite_existing, error);
        return error ? error.message() : "";
    }
};

// Refused, whole and the host's platform alone, and nothing copied; a policy
// that accepts anything takes the same copy, so that the refusal is the
// signature's.
TEST_P(SignedRefusal, PolicyRefuses)
{
    const Refusal& c = GetParam();
    ASSERT_EQ(c.make(c.repository), "");
    const std::regex reason(std::string("Source image rejected: (") + c.reason + ")");
    int n = 0;
    for (bool all : {true, false}) {
        SCOPED_TRACE(all ? "--all" : "the host's platform");
        std::string copy = dir + "/refused-" + std::to_string(++n);
        std::string why = pull(tag, under("policy.json", all), copy, c.repository);
        EXPECT_TRUE(std::regex_search(why, reason)) << "not refused for its signature: " << why;
        EXPECT_FALSE(std::filesystem::exists(copy + "/index.json")) << "a copy was made";
        EXPECT_EQ(pull(tag, under("anything.json", all), copy + "-anything", c.repository), "");
    }
}

const Refusal refusals[] = {
    {"Unsigned", SignedRefusal::unsigned_copy, "hello-unsigned",
        "A signature was required, but no signature exists"},
    {"SignedByAnotherKey", SignedRefusal::signed_by_another_key, "hello-forged",
        "Invalid GPG signature"},
    {"OtherImageUnderTheTag", SignedRefusal::other_image_under_the_tag, "hello-retagged",
        "A signature was required, but no signature exists"},
    {"SignatureAltered", SignedRefusal::signature_altered, "hello-altered",
        "Invalid GPG signature"},
    {"SignatureOfAnotherManifest", SignedRefusal::signature_of_another_manifest, "hello-moved",
        "Signature for digest sha256:[0-9a-f]{64} does not match"},
};
INSTANTIATE_TEST_SUITE_P(Tampered, SignedRefusal, testing::ValuesIn(refusals),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// dockerd as the cases start it: as root, its data root under the build tree,
// its sockets and state under a short directory of /tmp (a unix socket's path
// has room for 107 bytes), no bridge, no iptables rules, no forwarding, only a
// unix socket, a daemon.json of its own, and the loopback registry the only
// one it may reach without TLS.
class Docker : public SharedSetUp<Docker> {
protected:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0) {
            why_not = "dockerd needs root here (it mounts each container's file system and makes "
                      "its namespaces)";
            return;
        }
        why_not = needs({"dockerd", "docker", "docker-registry", "skopeo"});
        if (!why_not.empty())
            return;
        dir = build_dir("docker");
        // A unix socket's path has room for 107 bytes.
        run_dir = new_dir("/tmp", "hd");
        if (dir.empty() || run_dir.empty()) {
            failed = "cannot make the cases' directories";
            return;
        }
        mkdir((dir + "/registry").c_str(), 0700);
        why_not = registry.start(dir + "/registry");
        if (!why_not.empty())
            return;
        failed = registry.push();
        if (!failed.empty())
            return;

        write_file(dir + "/daemon.json", "{}\n");
        // containerd keeps its shims' sockets in /run/containerd/s whatever
        // dockerd is told, and dockerd its plugins' in /run/docker: it runs
        // in a mount namespace of its own whose /run is a tmpfs of its own,
        // gone with it. What it mounts stays in there too.
        if (!daemon.start({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                              "mount -t tmpfs hello-docker /run && exec \"$0\" \"$@\"", "dockerd",
                              "--config-file", dir + "/daemon.json", "--data-root", dir + "/root",
                              "--exec-root", run_dir + "/x", "--pidfile", run_dir + "/pid",
                              "--host", "unix://" + run_dir + "/s", "--bridge=none",
                              "--iptables=false", "--ip6tables=false", "--ip-forward=false",
                              "--ip-masq=false", "--insecure-registry", registry.address},
                dir + "/dockerd.log")) {
            failed = "cannot fork";
            return;
        }
        if (daemon.await(std::regex("API listen on"), 60).empty()) {
            why_not = "dockerd cannot run here: " + daemon.complaint();
            return;
        }

        // Whether Docker can start a container here is a probe's of the
        // suite's own to say, so that the program's faults fail the cases.
        command({"mkdir", "-p", dir + "/probe"});
        command({"cp", HELLO_CONTAINER_PROBE, dir + "/probe/probe"});
        Result tar = command({"tar", "-C", dir + "/probe", "-cf", dir + "/probe.tar", "probe"});
        Result import = docker({"import", "--change", R"(ENTRYPOINT ["/probe"])",
            dir + "/probe.tar", "hello-probe:1"});
        if (tar.ending != exited(0) || import.ending != exited(0)) {
            failed = "no probe image: " + tar.err + import.err;
            return;
        }
        Result probe = docker({"run", "--rm", "--network", "none", "hello-probe:1"});
        if (probe.out != "probe\n" || probe.ending != exited(0)) {
            why_not = "Docker cannot start a container here: "
                + (probe.err.empty() ? probe.ending : first_line(probe.err));
            return;
        }
        Result pull = docker({"pull", "--quiet", registry.name(tag)}, 60);
        if (pull.ending != exited(0))
            failed = "docker pull " + registry.name(tag) + " failed: " + first_line(pull.err);
    }

    static void TearDownTestSuite()
    {
        if (daemon.pid > 0) {
            Result left = docker({"ps", "--all", "--quiet"});
            EXPECT_EQ(left.out, "") << "containers left behind";
            EXPECT_TRUE(daemon.stop(30)) << "dockerd did not end within 30 s of SIGTERM";
        }
        registry.stop();
        // What dockerd started and left (containerd, a shim) is named by the
        // short directory in its command line.
        if (!run_dir.empty()) {
            std::vector<pid_t> left = left_behind(run_dir);
            EXPECT_EQ(left, std::vector<pid_t> {}) << "still running after dockerd ended";
            for (pid_t id : left)
                kill(id, SIGKILL);
        }
        // Mounts that a killed dockerd left would keep the directories.
        for (const std::string& root : {dir, run_dir}) {
            if (root.empty())
                continue;
            std::vector<Mount> all = mounts(read_file("/proc/self/mountinfo"));
            for (auto at = all.rbegin(); at != all.rend(); ++at)
                if (at->point.rfind(root + "/", 0) == 0)
                    umount2(at->point.c_str(), MNT_DETACH);
            command({"rm", "-rf", root}, 60);
        }
        run_dir.clear();
        forget();
    }

    // The docker command, talking to this dockerd only, with a client
    // configuration of its own.
    static Condition docker_condition(const std::vector<std::string>& args)
    {
        std::vector<std::string> words = args;
        return {.args = words,
            .wrapper
            = {"env", "DOCKER_HOST=unix://" + run_dir + "/s", "DOCKER_CONFIG=" + dir + "/client"},
            .program = "docker"};
    }

    static Result docker(const std::vector<std::string>& args, int guard = 20)
    {
        Child child = start(docker_condition(args));
        return finish(child, guard);
    }

    static inline Registry registry;
    static inline Server daemon;
    static inline std::string run_dir;
};

// Docker's pull from the registry keeps the index's digest.
TEST_F(Docker, PullKeepsTheIndexDigest)
{
    Result r
        = docker({"image", "inspect", "--format", "{{json .RepoDigests}}", registry.name(tag)});
    ASSERT_EQ(r.ending, exited(0)) << r.err;
    EXPECT_EQ(r.out, "[\"" + registry.address + "/hello@" + index_digest() + "\"]\n");
}

// What a Docker user sees of `docker run`, attached, the image pulled from
// the registry. The container's output goes to a pipe of Docker's, and the
// docker command copies it to its own standard output: the program's write
// never fails, its status is 0 whatever the caller's descriptor is, and a
// failure to pass the line on is the docker command's, which says it on
// standard error and exits 1. Giving up, the command cancels its own wait for
// the container, and that wait may say so first, racing its exit: one line
// of the client's own, which the case takes from the command's standard
// error where the table allows it, wherever it comes, and nothing else.
struct DockerCase {
    const char* name;
    Out out;
    Sig sigpipe;
    std::string stdout_bytes, ending, stderr_bytes;
    bool gives_up = false;
};

// The command's standard error less the one whole line its cancelled wait
// may log (logfmt: time="..." level=error msg="..."), before or after its own.
std::string without_cancelled_wait(const std::string& err)
{
    static const std::regex wait(
        R"(time="[^"]*" level=error msg="error waiting for container: context canceled")");
    for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        if (end == std::string::npos)
            break;
        if (std::regex_match(err.substr(at, end - at), wait))
            return err.substr(0, at) + err.substr(end + 1);
        at = end + 1;
    }
    return err;
}

void PrintTo(const DockerCase& c, std::ostream* os)
{
    *os << c.name;
}

class DockerOutcome : public Docker, public testing::WithParamInterface<DockerCase> { };

TEST_P(DockerOutcome, MatchesTable)
{
    const DockerCase& c = GetParam();
    static int serial = 0;
    std::string id = "hello-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    Condition run
        = docker_condition({"run", "--name", id, "--network", "none", registry.name(tag)});
    run.out = c.out;
    run.sigpipe = c.sigpipe;
    Child child = start(run);
    Result r = finish(child, 30);
    EXPECT_EQ(r.ending, c.ending) << r.err;
    EXPECT_EQ(r.out, c.stdout_bytes);
    EXPECT_EQ(c.gives_up ? without_cancelled_wait(r.err) : r.err, c.stderr_bytes) << r.err;
    // The program's own ending, as Docker recorded it, run as the image's
    // user, and its own standard error, empty.
    Result status = docker({"inspect", "--format", "{{.State.ExitCode}} {{.Config.User}}", id});
    EXPECT_EQ(status.out, "0 " + user + "\n") << status.err;
    Result logs = docker({"logs", id});
    EXPECT_EQ(logs.ending, exited(0)) << logs.err;
    EXPECT_EQ(logs.out, line);
    EXPECT_EQ(logs.err, "");
    Result removed = docker({"rm", id});
    EXPECT_EQ(removed.ending, exited(0)) << removed.err;
}

const std::string broken = "write /dev/stdout: broken pipe\n";
const std::string full = "write /dev/stdout: no space left on device\n";
const DockerCase docker_cases[] = {
    {"PipeSigpipeDefault", Out::pipe, Sig::default_action, line, exited(0), ""},
    {"PipeSigpipeIgnored", Out::pipe, Sig::ignored, line, exited(0), ""},
    {"PipeSigpipeBlocked", Out::pipe, Sig::blocked, line, exited(0), ""},
    {"BrokenPipeSigpipeDefault", Out::broken_pipe, Sig::default_action, "", exited(1), broken,
        true},
    {"BrokenPipeSigpipeIgnored", Out::broken_pipe, Sig::ignored, "", exited(1), broken, true},
    {"BrokenPipeSigpipeBlocked", Out::broken_pipe, Sig::blocked, "", exited(1), broken, true},
    {"DeviceFullSigpipeDefault", Out::full, Sig::default_action, "", exited(1), full, true},
    {"DeviceFullSigpipeIgnored", Out::full, Sig::ignored, "", exited(1), full, true},
    {"DeviceFullSigpipeBlocked", Out::full, Sig::blocked, "", exited(1), full, true},
};
INSTANTIATE_TEST_SUITE_P(Attached, DockerOutcome, testing::ValuesIn(docker_cases),
    [](const testing::TestParamInfo<DockerCase>& info) { return std::string(info.param.name); });

// The docker-archive of the host's platform, loaded into Docker, runs under the
// plain name and under the version's.
TEST_F(Docker, ArchiveRunsByBothNames)
{
    std::string archive = HELLO_DOCKER_ARCHIVE_PREFIX + platform().name + ".docker.tar";
    Result load = docker({"load", "--quiet", "--input", archive}, 30);
    ASSERT_EQ(load.ending, exited(0)) << load.err;
    EXPECT_EQ(load.out, "Loaded image: hello:" + tag + "\nLoaded image: hello:latest\n");
    for (const std::string& name : {std::string("hello"), "hello:" + tag}) {
        SCOPED_TRACE(name);
        Result r = docker({"run", "--rm", "--network", "none", name});
        EXPECT_EQ(r.ending, exited(0)) << r.err;
        EXPECT_EQ(r.out, line);
        EXPECT_EQ(r.err, "");
    }
}

} // namespace
