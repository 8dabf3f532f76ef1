// An executable's ELF headers as the tests look at them, whatever its class
// (32 or 64 bits) and byte order: each field read where that class puts it.
#pragma once

#include <elf.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace elf {

// The fields are as wide as the 64-bit class needs, so program headers of either class fit without
// loss.
struct Segment {
    uint32_t type = 0, flags = 0;
    uint64_t offset = 0, filesz = 0;
};

struct Headers {
    // Check this first: when it is set, the fields below hold only what was read before the
    // failure, or their defaults.
    std::string problem; // why the headers cannot be read, or ""
    unsigned char cls = ELFCLASSNONE, data = ELFDATANONE;
    uint16_t type = 0, machine = 0;
    uint32_t flags = 0;
    std::vector<Segment> segments;
    // The tags of every dynamic segment's entries, up to its DT_NULL.
    std::vector<int64_t> dynamic;
};

namespace detail {

    // Keeps a reference to the file's bytes, not a copy, so the string must outlive the reader.
    class Reader {
    public:
        // Any value but ELFDATA2MSB counts as little-endian; read() turns other values away before
        // a reader is made.
        Reader(const std::string& file, unsigned char data)
            : file_(file)
            , big_(data == ELFDATA2MSB)
        {
        }

        // The field of a struct S at `base`, or nothing where the file ends first.
        template <typename S, typename M> bool get(size_t base, M S::*member, uint64_t& value) const
        {
            // Serves only to turn the member pointer into a byte offset: e_phoff is at 28 in
            // Elf32_Ehdr and at 32 in Elf64_Ehdr.
            static const S probe {};
            size_t at = base
                + static_cast<size_t>(reinterpret_cast<const char*>(&(probe.*member))
                    - reinterpret_cast<const char*>(&probe));
            // The first test keeps the subtraction from wrapping below zero. With 10 bytes and a
            // 4-byte field at 8, 2 < 4 refuses the read.
            if (at > file_.size() || file_.size() - at < sizeof(M))
                return false;
            value = 0;
            for (size_t i = 0; i < sizeof(M); ++i) {
                // Takes the most significant byte first, whatever the host's own order:
                // little-endian 3E 00 is read as 00, then 3E, giving 0x003E.
                size_t byte = big_ ? i : sizeof(M) - 1 - i;
                value = value << 8 | static_cast<unsigned char>(file_[at + byte]);
            }
            return true;
        }

    private:
        const std::string& file_;
        bool big_;
    };

    // Needs h.data set already, and fills h as it goes, so a failure part-way leaves the earlier
    // segments and tags in place.
    template <typename Ehdr, typename Phdr, typename Dyn>
    void read_class(const std::string& file, Headers& h)
    {
        Reader r(file, h.data);
        uint64_t type, machine, flags, phoff, phentsize, phnum;
        if (!r.get(0, &Ehdr::e_type, type) || !r.get(0, &Ehdr::e_machine, machine)
            || !r.get(0, &Ehdr::e_flags, flags) || !r.get(0, &Ehdr::e_phoff, phoff)
            || !r.get(0, &Ehdr::e_phentsize, phentsize) || !r.get(0, &Ehdr::e_phnum, phnum)) {
            h.problem = "too short for an ELF header";
            return;
        }
        h.type = static_cast<uint16_t>(type);
        h.machine = static_cast<uint16_t>(machine);
        h.flags = static_cast<uint32_t>(flags);
        // The loop below steps by sizeof(Phdr), so with any other entry size it would read fields
        // from the wrong places.
        if (phentsize != sizeof(Phdr)) {
            h.problem = "program headers of " + std::to_string(phentsize) + " bytes, not "
                + std::to_string(sizeof(Phdr));
            return;
        }
        for (uint64_t i = 0; i < phnum; ++i) {
            size_t at = static_cast<size_t>(phoff + i * sizeof(Phdr));
            uint64_t ptype, pflags, offset, filesz;
            if (!r.get(at, &Phdr::p_type, ptype) || !r.get(at, &Phdr::p_flags, pflags)
                || !r.get(at, &Phdr::p_offset, offset) || !r.get(at, &Phdr::p_filesz, filesz)) {
                h.problem = "program header " + std::to_string(i) + " lies outside the file";
                return;
            }
            // Stored before its entries are read, so a dynamic segment is listed even if they turn
            // out to lie outside the file.
            h.segments.push_back(
                {static_cast<uint32_t>(ptype), static_cast<uint32_t>(pflags), offset, filesz});
            if (ptype != PT_DYNAMIC)
                continue;
            // The division drops a partial last entry: 40 bytes of 16-byte entries give 2.
            // Reaching the end without a DT_NULL is no problem.
            for (uint64_t d = 0; d < filesz / sizeof(Dyn); ++d) {
                uint64_t tag;
                if (!r.get(static_cast<size_t>(offset + d * sizeof(Dyn)), &Dyn::d_tag, tag)) {
                    h.problem = "the dynamic segment lies outside the file";
                    return;
                }
                // Sign-extended from the class's width, as the tags are signed.
                auto value = sizeof(Dyn::d_tag) == 4
                    ? static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(tag)))
                    : static_cast<int64_t>(tag);
                // Leaves only the loop over entries; the remaining program headers are still read.
                if (value == DT_NULL)
                    break;
                h.dynamic.push_back(value);
            }
        }
    }

} // namespace detail

inline Headers read(const std::string& file)
{
    Headers h;
    // The size is tested first because the class and byte order are indexed below.
    if (file.size() < EI_NIDENT || file.compare(0, SELFMAG, ELFMAG) != 0) {
        h.problem = "not an ELF file";
        return h;
    }
    h.cls = static_cast<unsigned char>(file[EI_CLASS]);
    h.data = static_cast<unsigned char>(file[EI_DATA]);
    if (h.data != ELFDATA2LSB && h.data != ELFDATA2MSB)
        h.problem = "no byte order in the ELF header";
    else if (h.cls == ELFCLASS32)
        detail::read_class<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(file, h);
    else if (h.cls == ELFCLASS64)
        detail::read_class<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(file, h);
    else
        h.problem = "neither a 32-bit nor a 64-bit ELF file";
    return h;
}

} // namespace elf
