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
