// Each processor as the image format names it, after Go, not Debian: its
// architecture and, where a processor has several, the variant.
#pragma once

#include <string>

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

} // namespace harness
