// Each processor as the image format names it, after Go, not Debian: its
// architecture and, where a processor has several, the variant.
#pragma once

#include "processors.hpp"

#include <string>
#include <utility>
#include <vector>

namespace harness {

struct ImagePlatform {
    std::string architecture, variant; // architecture "": the format has no name for it
    unsigned machine; // the ELF header's e_machine of the program it holds
};

// From the table of processors.
inline ImagePlatform image_platform(const std::string& debian)
{
    const Processor* row = processor(debian);
    if (!row)
        return {};
    return {std::string(row->image_architecture), std::string(row->image_variant), row->machine};
}

// ARCH=PATH|... as a list of pairs.
inline std::vector<std::pair<std::string, std::string>> arch_paths(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> list;
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('|', at);
        if (end == std::string::npos)
            end = text.size();
        std::string entry = text.substr(at, end - at);
        size_t equals = entry.find('=');
        list.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
        at = end + 1;
    }
    return list;
}

// Each platform the build made a program for, in the build's order (this
// processor's first), as Debian names it, with the program's path.
inline std::vector<std::pair<std::string, std::string>> image_programs()
{
    return arch_paths(HELLO_IMAGE_PROGRAMS);
}

// The same platforms, each with the compiler that built its program.
inline std::vector<std::pair<std::string, std::string>> image_compilers()
{
    return arch_paths(HELLO_IMAGE_COMPILERS);
}

} // namespace harness
