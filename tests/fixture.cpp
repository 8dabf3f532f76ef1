#include "fixture.hpp"

#include "tools.hpp"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fixture {

namespace {

    // The suite looks for its tools where configure did: on PATH, then in
    // the sbin directories, which a normal user's PATH may lack (dockerd is
    // in /usr/sbin). Put on the test process's own PATH, the commands it
    // starts are found there too.
    const bool sbin_on_path = [] {
        const char* path = getenv("PATH");
        std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
        for (const char* sbin : {"/usr/local/sbin", "/usr/sbin", "/sbin"})
            if ((":" + dirs + ":").find(std::string(":") + sbin + ":") == std::string::npos)
                dirs += std::string(":") + sbin;
        setenv("PATH", dirs.c_str(), 1);
        return true;
    }();

    bool present(const std::string& what)
    {
        if (what.rfind("python3:", 0) == 0)
            return command({"python3", "-c", "import " + what.substr(8)}).ending
                == harness::exited(0);
        if (what.front() == '/')
            return access(what.c_str(), F_OK) == 0;
        return harness::on_path(what);
    }

    // The line of tools.txt a tool is on: its own, or that of the prefix
    // ending in * that it starts with.
    const Tool* listed(const std::string& what)
    {
        for (const Tool& tool : tools) {
            std::string name = tool.what;
            if (name == what
                || (name.back() == '*' && what.rfind(name.substr(0, name.size() - 1), 0) == 0))
                return &tool;
        }
        return nullptr;
    }

    bool under(const std::string& path, const std::string& dir)
    {
        return (path + "/").rfind(dir + "/", 0) == 0;
    }

    // podman's short-name alias cache (/var/cache/containers) and skopeo's
    // blob cache (/var/lib/containers/cache) are the machine's for root,
    // whatever they are told: neither has a setting for it. And gpg puts its
    // agent's sockets in /run/user/UID where that exists, for skopeo's
    // keyrings of a moment too, and leaves them there. Each runs in a mount
    // namespace of its own where /var/lib and /var/cache are overlays writing
    // into a new directory of the process's own, gone with it, and /run/user
    // is an empty tmpfs. Not where that cannot be made, or where the cases'
    // own files are under /var/lib or /var/cache (their writes would be lost
    // with the overlay).
    const std::vector<std::string>& private_view()
    {
        static const std::vector<std::string> words = []() -> std::vector<std::string> {
            if (geteuid() != 0)
                return {};
            const std::string dir = containers_dir() + "/view";
            std::error_code none;
            const std::string here = std::filesystem::current_path(none).string();
            for (const char* shared : {"/var/lib", "/var/cache"})
                if (under(here, shared) || under(dir, shared))
                    return {};
            std::vector<std::string> view = {"unshare", "--mount", "--propagation", "private", "sh",
                "-c",
                "for d in /var/lib /var/cache; do"
                " o=$(mktemp -d \"$0/XXXXXX\") && mkdir \"$o/upper\" \"$o/work\" &&"
                " mount -n -t overlay hello-view"
                " -o \"lowerdir=$d,upperdir=$o/upper,workdir=$o/work\" \"$d\" || exit 125; done;"
                " if [ -d /run/user ]; then mount -n -t tmpfs hello-view /run/user || exit 125; fi;"
                " exec \"$@\"",
                dir};
            std::vector<std::string> probe = view;
            probe.push_back("true");
            if (harness::run({.args = probe, .program = "env"}).ending != harness::exited(0))
                return {};
            return view;
        }();
        return words;
    }

} // namespace

harness::Result command(std::vector<std::string> words, int guard)
{
    std::string program = words.front();
    words.erase(words.begin());
    std::vector<std::string> wrapper;
    if (program == "skopeo" || program == "podman")
        wrapper = containers_env();
    else if (program == "gpg" || program == "gpgconf")
        wrapper = private_view();
    harness::Child child = harness::start({.args = words, .wrapper = wrapper, .program = program});
    return harness::finish(child, guard);
}

std::string first_line(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

std::string needs(std::initializer_list<const char*> wanted)
{
    for (const char* what : wanted) {
        const Tool* tool = listed(what);
        if (!tool) {
            ADD_FAILURE() << what << " is not in tests/tools.txt: add it, with its package";
            return std::string(what) + " is not in tests/tools.txt";
        }
        if (present(what))
            continue;
        std::string name = what;
        if (name.rfind("python3:", 0) == 0)
            return "python3 has no " + name.substr(8) + " (apt-get install " + tool->package + ")";
        return name + " not found (apt-get install " + tool->package + ")";
    }
    return "";
}

const std::string& containers_dir()
{
    // Never destroyed: the removal at exit still needs the name.
    static const std::string* dir = [] {
        auto made = new std::string(harness::temp_dir("hello-containers"));
        for (const char* sub : {"/run", "/tmp", "/view"})
            std::filesystem::create_directory(*made + sub);
        std::filesystem::permissions(*made + "/run", std::filesystem::perms::owner_all);
        std::ofstream(*made + "/containers.conf") << containers_conf;
        // runc, with its state of the test process's own in place of the
        // machine's /run/runc. (podman's --runtime-flag does not reach the
        // cleanup that conmon starts once a container ends; --runtime does.)
        std::filesystem::create_directory(*made + "/bin");
        std::ofstream(*made + "/bin/runc")
            << "#!/bin/sh\nexec runc --root '" << *made << "/runc' \"$@\"\n";
        std::filesystem::permissions(*made + "/bin/runc", std::filesystem::perms::owner_all);
        atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*dir, ignored);
        });
        return made;
    }();
    return *dir;
}

const std::vector<std::string>& containers_env()
{
    // Their auth file is looked for in the runtime directory, and there is
    // none: the registries the cases reach are their own. (Not
    // REGISTRY_AUTH_FILE: docker-registry takes every REGISTRY_ variable in
    // its environment for a setting of its own.) Their big temporary files
    // (image copies) follow TMPDIR, and an unprivileged user's blob cache
    // XDG_DATA_HOME.
    static const std::vector<std::string> words = [] {
        const std::string& dir = containers_dir();
        std::vector<std::string> all = private_view();
        all.insert(all.end(),
            {"env", "XDG_RUNTIME_DIR=" + dir + "/run", "XDG_DATA_HOME=" + dir + "/data",
                "TMPDIR=" + dir + "/tmp", "CONTAINERS_CONF=" + dir + "/containers.conf"});
        return all;
    }();
    return words;
}

std::vector<std::string> podman(
    const std::string& root, const std::string& run, const std::vector<std::string>& args)
{
    std::vector<std::string> all
        = {"podman", "--root", root, "--runroot", run, "--tmpdir", run + "/tmp",
            "--network-config-dir", run + "/net.d", "--storage-driver", "vfs", "--cgroup-manager",
            "cgroupfs", "--events-backend", "file", "--runtime", containers_dir() + "/bin/runc"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

PodmanStore::PodmanStore(const std::string& under, const std::string& stem)
    : root(harness::new_dir(under, stem))
    , run(harness::new_dir("/tmp", "hp"))
{
}

PodmanStore::~PodmanStore()
{
    for (const std::string& dir : {root, run})
        if (!dir.empty())
            command({"rm", "-rf", dir}, 30);
}

const std::vector<std::string> podman_run = {"run", "--rm", "--network", "none", "--log-driver",
    "passthrough", "--ulimit", "nofile=1024:1024", "--ulimit", "nproc=1024:1024"};

std::string blob_path(const std::string& layout, const std::string& digest)
{
    static const std::regex sha256("sha256:([0-9a-f]{64})");
    std::smatch m;
    return std::regex_match(digest, m, sha256) ? layout + "/blobs/sha256/" + m[1].str() : "";
}

} // namespace fixture

// The harness's, here beside the tools it needs.
std::string harness::no_debugger()
{
    // A root's debugger is there wherever its processor's suite is built.
    if (harness::platform().debugger != "gdb-multiarch")
        return "";
    return fixture::needs({"gdb-multiarch"});
}
