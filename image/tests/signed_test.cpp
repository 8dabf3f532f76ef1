// The image signed as a release signs it, through a registry of the cases'
// own: every signature there and checked, the signed image taken under a
// policy that requires the release's key, and unsigned, forged and tampered
// copies refused by it.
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

// The image signed as a release signs it (doc/packaging.md): skopeo's
// --sign-by, with a throw-away key of the cases' own, writes a simple-signing
// signature of the index and of each platform's manifest into a lookaside
// directory, which a registries.d of their own names for the registry; a
// policy of their own requires a signature by that key of whatever comes from
// the registry. The keyring is under the build tree (GNUPGHOME, which gpg and
// skopeo's gpgme take from the environment), and the agent gpg starts for it
// is stopped at the end.
class Signed : public SharedSetUp<Signed> {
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
        if (failed.empty())
            failed = publish_attestations("hello");
    }

    // The SBOM and provenance published as a release publishes them: the
    // referrers pushed to `repository`, and the index that lists them and
    // each of their manifests signed by the release key for the referrers
    // tag (skopeo standalone-sign), into the lookaside; "" or what failed.
    static std::string publish_attestations(const std::string& repository)
    {
        std::string failed = registry.push_referrers(repository);
        if (!failed.empty())
            return failed;
        std::vector<std::string> signed_manifests = {referrers_index_digest()};
        const json listed = parse(referrers_blob(referrers_index_digest()));
        for (const json& m : listed.at("manifests"))
            signed_manifests.push_back(m.at("digest"));
        for (const std::string& digest : signed_manifests)
            if (std::string why = sign(blob_path(referrers_layout, digest),
                    signatures(digest, repository), registry.name(referrers_tag(), repository));
                !why.empty())
                return why;
        return "";
    }

    // The manifest at `path` signed by the release key for `identity`, as
    // the lookaside entry `entry` serves it; "" or what failed.
    static std::string sign(
        const std::string& path, const std::string& entry, const std::string& identity)
    {
        std::error_code none;
        std::filesystem::create_directories(entry, none);
        Result r = command({"skopeo", "standalone-sign", path, identity, release_key, "--output",
            entry + "/signature-1"});
        return r.ending == exited(0) ? "" : "skopeo standalone-sign failed: " + first_line(r.err);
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
        if (dir.empty())
            return;
        EXPECT_TRUE(registry.stop()) << "docker-registry did not end on SIGTERM";
        EXPECT_EQ(left_behind(dir), std::vector<pid_t> {}) << "still running";
        command({"rm", "-rf", dir});
        forget();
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

    static inline Registry registry;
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
    // And the SBOM's and provenance's, and the index that lists them.
    std::map<std::string, std::string> identities;
    expected.insert(signatures(referrers_index_digest()));
    identities[signatures(referrers_index_digest())] = registry.name(referrers_tag());
    const json listed = parse(referrers_blob(referrers_index_digest()));
    for (const json& m : listed.at("manifests")) {
        expected.insert(signatures(m.at("digest")));
        identities[signatures(m.at("digest"))] = registry.name(referrers_tag());
    }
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
        const bool attestation = identities.count(entry);
        Result r = command({"skopeo", "standalone-verify",
            blob_path(attestation ? referrers_layout : layout, digest),
            attestation ? identities[entry] : registry.name(tag), release_key,
            entry + "/signature-1"});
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
        ASSERT_EQ(registry.pull(p.at, under("policy.json", p.all), copy), "");
        json top = parse(read_file(copy + "/index.json"));
        ASSERT_EQ(top.at("manifests").size(), 1u);
        EXPECT_EQ(top.at("manifests").at(0).at("digest"), p.came);
        EXPECT_TRUE(read_file(blob_path(copy, p.came)) == blob(p.came))
            << p.came << " came back changed";
    }
}

// A consumer who takes nothing unsigned reads the SBOM and provenance: the
// referrers tag copied whole under the policy, each document as the build
// wrote it.
TEST_F(Signed, PolicyAcceptsTheSignedAttestations)
{
    std::string copy = dir + "/attestations";
    ASSERT_EQ(registry.pull(referrers_tag(), under("policy.json", true), copy), "");
    const json listed = parse(referrers_blob(referrers_index_digest()));
    for (const json& m : listed.at("manifests")) {
        const std::string digest = m.at("digest");
        EXPECT_TRUE(read_file(blob_path(copy, digest)) == referrers_blob(digest))
            << digest << " came back changed";
        const std::string layer = parse(referrers_blob(digest)).at("layers").at(0).at("digest");
        EXPECT_TRUE(read_file(blob_path(copy, layer)) == referrers_blob(layer))
            << m.at("artifactType") << " came back changed";
    }
}

// A document the registry serves in place of the release's: the release's
// with one value changed, in a manifest of its own that the referrers index
// the tag serves lists in the real one's place.
struct ForgedDocument {
    const char* name;
    const char* artifact_type;
    const char* from; // text in the document
    const char* to; // what it becomes
    const char* repository;
};

void PrintTo(const ForgedDocument& f, std::ostream* os)
{
    *os << f.name;
}

class SignedAttestation : public Signed, public testing::WithParamInterface<ForgedDocument> { };

// The policy refuses the forged one, taken by the tag, as one no signature
// covers, and a policy accepting anything takes it: the refusal is the
// signature's. The index the tag serves fails the release's signature of the
// referrers index too.
TEST_P(SignedAttestation, ForgedDocumentRefused)
{
    const ForgedDocument& f = GetParam();
    const std::string repository = f.repository;
    ASSERT_EQ(registry.push(signed_by(release_key), registry.name(tag, repository)), "");
    ASSERT_EQ(publish_attestations(repository), "");

    json listed = parse(referrers_blob(referrers_index_digest()));
    json* entry = nullptr;
    for (json& m : listed.at("manifests"))
        if (m.at("artifactType") == f.artifact_type)
            entry = &m;
    ASSERT_NE(entry, nullptr) << "no " << f.artifact_type << " among the referrers";
    json manifest = parse(referrers_blob(entry->at("digest")));
    std::string document = referrers_blob(manifest.at("layers").at(0).at("digest"));
    const size_t at = document.find(f.from);
    ASSERT_NE(at, std::string::npos) << f.from << " is not in the " << f.artifact_type;
    document.replace(at, std::string(f.from).size(), f.to);

    const std::string forged_path = dir + "/" + f.name + ".document";
    write_file(forged_path, document);
    const std::string document_digest = file_digest(forged_path);
    ASSERT_EQ(registry.put_blob(repository, document_digest, forged_path), "");
    manifest.at("layers").at(0).at("digest") = document_digest;
    manifest.at("layers").at(0).at("size") = document.size();
    const std::string manifest_path = dir + "/" + f.name + ".manifest";
    write_file(manifest_path, manifest.dump());
    const std::string manifest_digest = file_digest(manifest_path);
    ASSERT_EQ(
        registry.put_manifest(repository, manifest_digest, manifest.at("mediaType"), manifest_path),
        "");
    entry->at("digest") = manifest_digest;
    entry->at("size") = manifest.dump().size();
    const std::string index_path = dir + "/" + f.name + ".index";
    write_file(index_path, listed.dump());
    ASSERT_EQ(registry.put_manifest(repository, referrers_tag(), media_index, index_path), "");

    std::string copy = dir + "/forged-" + std::string(f.name);
    std::string why = registry.pull(referrers_tag(), under("policy.json", true), copy, repository);
    EXPECT_TRUE(std::regex_search(why,
        std::regex("Source image rejected: A signature was required, but no signature exists")))
        << "not refused for its signature: " << why;
    EXPECT_FALSE(std::filesystem::exists(copy + "/index.json")) << "a copy was made";
    EXPECT_EQ(registry.pull(
                  referrers_tag(), under("anything.json", true), copy + "-anything", repository),
        "");

    Result verified = command(
        {"skopeo", "standalone-verify", index_path, registry.name(referrers_tag(), repository),
            release_key, signatures(referrers_index_digest(), repository) + "/signature-1"});
    EXPECT_NE(verified.ending, exited(0)) << "the forged referrers index verified";
}

const ForgedDocument forged_documents[] = {
    {"Sbom", "application/spdx+json", "\"name\":\"g++-12\",\"SPDXID\"",
        "\"name\":\"g++-99\",\"SPDXID\"", "hello-sbom"},
    {"Provenance", "application/vnd.in-toto+json", "\"command\":[\"cmake\"",
        "\"command\":[\"make\"", "hello-provenance"},
};
INSTANTIATE_TEST_SUITE_P(Forged, SignedAttestation, testing::ValuesIn(forged_documents),
    [](const testing::TestParamInfo<ForgedDocument>& info) {
        return std::string(info.param.name);
    });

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

    // The release's image signed under another tag, then pushed under this
    // one unsigned: the same digests, and signatures for another name.
    static std::string signed_for_another_tag(const std::string& repository)
    {
        std::string pushed
            = registry.push(signed_by(release_key), registry.name("0.0.0", repository));
        return pushed.empty() ? registry.push({"--all"}, registry.name(tag, repository)) : pushed;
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
        std::string why = registry.pull(tag, under("policy.json", all), copy, c.repository);
        EXPECT_TRUE(std::regex_search(why, reason)) << "not refused for its signature: " << why;
        EXPECT_FALSE(std::filesystem::exists(copy + "/index.json")) << "a copy was made";
        EXPECT_EQ(
            registry.pull(tag, under("anything.json", all), copy + "-anything", c.repository), "");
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
    {"SignedForAnotherTag", SignedRefusal::signed_for_another_tag, "hello-renamed",
        "Signature for identity .* is not accepted"},
    {"SignatureOfAnotherManifest", SignedRefusal::signature_of_another_manifest, "hello-moved",
        "Signature for digest sha256:[0-9a-f]{64} does not match"},
};
INSTANTIATE_TEST_SUITE_P(Tampered, SignedRefusal, testing::ValuesIn(refusals),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// An index that the registry serves under the tag in place of the release's,
// each of its entries still a manifest the release signed: made from the
// release's index, or null where it has too few platforms for it.
struct Forgery {
    const char* name;
    json (*forge)(json index);
    const char* repository;
};

void PrintTo(const Forgery& f, std::ostream* os)
{
    *os << f.name;
}

// Two platforms' entries swapped: each names the other's manifest.
json swapped(json index)
{
    json& m = index.at("manifests");
    if (m.size() < 3)
        return nullptr;
    for (const char* key : {"digest", "size"})
        std::swap(m.at(1).at(key), m.at(2).at(key));
    return index;
}

// Every platform but the host's dropped.
json dropped(json index)
{
    json& m = index.at("manifests");
    if (m.size() < 2)
        return nullptr;
    m.erase(m.begin() + 1, m.end());
    return index;
}

// One platform's entry pointed at the host's manifest.
json repointed(json index)
{
    json& m = index.at("manifests");
    if (m.size() < 2)
        return nullptr;
    for (const char* key : {"digest", "size"})
        m.at(1).at(key) = m.at(0).at(key);
    return index;
}

class SignedIndex : public Signed, public testing::WithParamInterface<Forgery> {
protected:
    // The platform a copy's one image says it is, from its config.
    static json platform_of(const std::string& copy)
    {
        const json top = parse(read_file(copy + "/index.json"));
        const json manifest
            = parse(read_file(blob_path(copy, top.at("manifests").at(0).at("digest"))));
        const json config = parse(read_file(blob_path(copy, manifest.at("config").at("digest"))));
        json said = {{"architecture", config.at("architecture")}, {"os", config.at("os")}};
        if (config.contains("variant"))
            said["variant"] = config.at("variant");
        return said;
    }

    // skopeo's options choosing `platform`.
    static std::vector<std::string> choosing(const json& platform)
    {
        std::vector<std::string> words = {"--override-arch", platform.at("architecture")};
        if (platform.contains("variant"))
            words.insert(words.end(), {"--override-variant", platform.at("variant")});
        return words;
    }
};

// A pull by the tag checks each manifest it takes, and each is signed, so it
// takes the forged index: the set of platforms and which manifest each names
// are not checked. The consumer's steps refuse it: pinned by the index's
// published digest, the pull takes the release's index and each platform's
// own image; the index's own signature refuses the one the tag serves; and a
// platform's config says another platform where the forgery moved its entry.
TEST_P(SignedIndex, PinnedByDigestAndCheckedAgainstItsSignature)
{
    const Forgery& f = GetParam();
    const json release = index_document();
    const json forged = f.forge(release);
    if (forged.is_null())
        GTEST_SKIP() << "the image holds too few platforms for the forgery";
    const std::string repository = f.repository;
    ASSERT_EQ(registry.push(signed_by(release_key), registry.name(tag, repository)), "");
    const std::string forged_path = dir + "/" + f.name + ".json";
    write_file(forged_path, forged.dump());
    ASSERT_EQ(registry.put_manifest(repository, tag, media_index, forged_path), "");

    // The tag alone: taken, whole and for the moved platform.
    const json wanted = release.at("manifests").at(1).at("platform");
    std::vector<std::string> by_tag = under("policy.json", false);
    const std::vector<std::string> choose = choosing(wanted);
    by_tag.insert(by_tag.end(), choose.begin(), choose.end());
    std::string copy = dir + "/forged-" + f.name;
    EXPECT_EQ(registry.pull(tag, under("policy.json", true), copy + "-all", repository), "")
        << "a pull by the tag now checks the index: say so in the documents";
    if (forged.at("manifests").size() > 1) {
        ASSERT_EQ(registry.pull(tag, by_tag, copy, repository), "");
        EXPECT_NE(platform_of(copy), wanted) << "the forgery moved nothing";
    }

    // The consumer's steps: the index by its published digest, and what each
    // platform's config says.
    std::vector<std::string> pinned = under("policy.json", false);
    pinned.insert(pinned.end(), choose.begin(), choose.end());
    std::string release_copy = dir + "/pinned-" + f.name;
    ASSERT_EQ(registry.pull(index_digest(), pinned, release_copy, repository), "");
    EXPECT_EQ(platform_of(release_copy), wanted);
    EXPECT_EQ(read_file(blob_path(release_copy, release.at("manifests").at(1).at("digest"))),
        blob(release.at("manifests").at(1).at("digest")))
        << "not the release's manifest for the platform";

    // The index the tag serves, against the release index's signature.
    Result served = command({"skopeo", "inspect", "--raw", "--tls-verify=false",
        "docker://" + registry.name(tag, repository)});
    ASSERT_EQ(served.ending, exited(0)) << served.err;
    EXPECT_EQ(served.out, forged.dump());
    write_file(dir + "/served-" + f.name + ".json", served.out);
    Result verified = command({"skopeo", "standalone-verify", dir + "/served-" + f.name + ".json",
        registry.name(tag, repository), release_key,
        signatures(index_digest(), repository) + "/signature-1"});
    EXPECT_NE(verified.ending, exited(0)) << "the forged index verified: " << verified.out;
    EXPECT_TRUE(std::regex_search(verified.err, std::regex("does not match"))) << verified.err;
}

const Forgery forgeries[] = {
    {"Swapped", swapped, "hello-swapped"},
    {"Dropped", dropped, "hello-dropped"},
    {"Repointed", repointed, "hello-repointed"},
};
INSTANTIATE_TEST_SUITE_P(Forged, SignedIndex, testing::ValuesIn(forgeries),
    [](const testing::TestParamInfo<Forgery>& info) { return std::string(info.param.name); });

} // namespace
