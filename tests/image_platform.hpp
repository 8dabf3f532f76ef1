// Each processor as the image format names it, after Go, not Debian: its
// architecture and, where a processor has several, the variant.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace harness {

struct ImagePlatform {
    std::string architecture, variant;
};

inline ImagePlatform image_platform(const std::string& debian)
{
    if (debian == "i386")
        return {"386", ""};
    if (debian == "arm64")
        return {"arm64", "v8"};
    if (debian == "armel")
        return {"arm", "v5"};
    if (debian == "armhf")
        return {"arm", "v7"};
    if (debian == "mips64el")
        return {"mips64le", ""};
    if (debian == "ppc64el")
        return {"ppc64le", ""};
    return {debian, ""}; // amd64, riscv64, s390x
}

// Each platform the build made a program for, in the build's order (this
// processor's first), as Debian names it, with the program's path: from
// HELLO_IMAGE_PROGRAMS, ARCH=PATH|...
inline std::vector<std::pair<std::string, std::string>> image_programs()
{
    std::vector<std::pair<std::string, std::string>> list;
    const std::string programs = HELLO_IMAGE_PROGRAMS;
    for (size_t at = 0; at <= programs.size();) {
        size_t end = programs.find('|', at);
        if (end == std::string::npos)
            end = programs.size();
        std::string entry = programs.substr(at, end - at);
        size_t equals = entry.find('=');
        list.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
        at = end + 1;
    }
    return list;
}

} // namespace harness
