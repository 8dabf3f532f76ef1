// The image's writer: its SHA-256 names every blob, so it must be the
// standard's, at each length where the padding takes another block; and a
// command line that leaves out a fact, or gives one twice or malformed, is
// refused before anything is written, since a layout written from it would
// be a valid image of the wrong thing.
#include "fixture.hpp"
#include "sha256.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Vector {
    const char* name;
    std::string bytes;
    const char* hex;
};

// FIPS 180-4's examples, and the lengths about the 56 bytes where the length
// no longer fits in the last block.
const Vector vectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
        "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"a55", std::string(55, 'a'),
        "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {"a56", std::string(56, 'a'),
        "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {"a63", std::string(63, 'a'),
        "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {"a64", std::string(64, 'a'),
        "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {"a65", std::string(65, 'a'),
        "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
    {"million", std::string(1000000, 'a'),
        "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

void PrintTo(const Vector& v, std::ostream* os)
{
    *os << v.name;
}

class Sha256 : public testing::TestWithParam<Vector> { };

TEST_P(Sha256, IsTheStandards)
{
    EXPECT_EQ(image::sha256(GetParam().bytes), GetParam().hex);
}

// Fed in pieces, as a file is read, the digest is the same.
TEST_P(Sha256, InPieces)
{
    const std::string& bytes = GetParam().bytes;
    image::Sha256 hash;
    for (std::size_t at = 0; at < bytes.size(); at += 7)
        hash.add(std::string_view(bytes).substr(at, 7));
    EXPECT_EQ(hash.hex(), GetParam().hex);
}

INSTANTIATE_TEST_SUITE_P(Writer, Sha256, testing::ValuesIn(vectors),
    [](const testing::TestParamInfo<Vector>& info) { return std::string(info.param.name); });

// A command line for the writer: the facts of one platform whose layer is a
// few bytes, and a change to them.
struct Change {
    const char* name;
    const char* drop; // the argument starting so is left out
    std::vector<std::string> add;
};

const Change changes[] = {
    {"AsGiven", nullptr, {}},
    {"NoVersion", "--version=", {}},
    {"NoUser", "--user=", {}},
    {"NoCreated", "--created=", {}},
    {"NoLayout", "--layout=", {}},
    {"NoPlatform", "--platform=", {}},
    {"VersionTwice", nullptr, {"--version=2.0.0"}},
    {"UnknownFact", nullptr, {"--colour=blue"}},
    {"NotKeyValue", nullptr, {"--version"}},
    {"PlatformNotLinux", "--platform=", {"--platform=amd64:amd64"}},
    {"PackageWithoutVersion", nullptr, {"--tool=amd64|g++|amd64"}},
    {"ToolOfNoPlatform", nullptr, {"--tool=arm64|g++|4:12.2.0-3|amd64"}},
    {"ToolAtTwoVersions", nullptr, {"--header=amd64|g++|4:12.2.0-4|amd64"}},
    {"DigestNotSha256", nullptr, {"--deb-digest=g++|4:12.2.0-3|amd64|xyz"}},
    {"OptionWithoutKey", nullptr, {"--option=amd64||-O2"}},
    {"OptionTwice", nullptr, {"--option=amd64|CMAKE_BUILD_TYPE|Debug"}},
    {"NoBuilder", "--builder-id=", {}},
};

void PrintTo(const Change& c, std::ostream* os)
{
    *os << c.name;
}

class Facts : public testing::TestWithParam<Change> { };

TEST_P(Facts, AreRefusedOrWritten)
{
    namespace fs = std::filesystem;
    const Change& change = GetParam();
    std::string dir = harness::temp_dir("writer");
    fs::path work = fs::path(dir) / "work";
    fs::create_directories(work);
    fs::create_directories(work / "amd64");
    for (const char* name : {"amd64.tar", "amd64.tar.gz", "amd64/hello"})
        std::ofstream(work / name) << name;
    std::vector<std::string> args {"--layout=" + dir + "/image",
        "--referrers=" + dir + "/referrers", "--work=" + work.string(), "--version=1.0.0",
        "--user=65532:65532", "--description=Write the greeting line, exactly",
        "--created=2026-01-01T00:00:00Z", "--copyright=Copyright (c) the authors", "--cmake=3.25.1",
        "--platform=amd64:linux/amd64", "--tool=amd64|g++|4:12.2.0-3|amd64",
        "--option=amd64|CMAKE_BUILD_TYPE|Release", "--builder=cmake|3.25.1-1|amd64",
        "--builder-id=urn:hello:builder:local"};
    std::string command = "'" HELLO_IMAGE_WRITER "'";
    for (const std::string& arg : args)
        if (!change.drop || arg.rfind(change.drop, 0) != 0)
            command += " '" + arg + "'";
    for (const std::string& arg : change.add)
        command += " '" + arg + "'";
    int status = std::system((command + " 2>/dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    bool written = fs::exists(fs::path(dir) / "image" / "index.json")
        && fs::exists(fs::path(dir) / "referrers" / "index.json");
    if (change.drop || !change.add.empty()) {
        EXPECT_EQ(WEXITSTATUS(status), 1) << command;
        EXPECT_FALSE(fs::exists(fs::path(dir) / "image")) << command;
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 0) << command;
        EXPECT_TRUE(written) << command;
    }
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Writer, Facts, testing::ValuesIn(changes),
    [](const testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

} // namespace
