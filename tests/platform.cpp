// Which build of the program a test executable puts under the suite, and how
// it runs here: natively, or under qemu-user when built for another processor.
// Compiled once for each test executable, with that build's path and processor.
#include "harness.hpp"

#include <elf.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <string_view>

namespace harness {

namespace {

    constexpr std::string_view host =
#if defined(__x86_64__) && defined(__LP64__)
        "amd64";
#elif defined(__i386__)
        "i386";
#elif defined(__aarch64__)
        "arm64";
#elif defined(__arm__) && defined(__ARM_PCS_VFP)
        "armhf";
#elif defined(__arm__)
        "armel";
#elif defined(__riscv) && __riscv_xlen == 64
        "riscv64";
#elif defined(__mips__) && _MIPS_SIM == _ABI64 && defined(__MIPSEL__)
        "mips64el";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
        "ppc64el";
#elif defined(__s390x__)
        "s390x";
#else
        "";
#endif

    // Each processor, with its emulator and the qemu CPU model nearest its
    // baseline: nothing past the original x86-64 set; the Pentium Pro's i686
    // (a Pentium II without MMX or FXSR); ARMv8.0-A; ARMv5TE with no floating
    // point (armel); ARMv7-A with VFPv3 and no NEON (armhf: qemu's Cortex-A8
    // keeps VFPv3's 32 double registers, of which the baseline has 16); RV64GC;
    // MIPS64 Release 2 with its FPU and no ASE; POWER8; and the z196 less
    // what qemu cannot give it (crypto, decimal and hexadecimal floating point,
    // and facilities that only an operating system uses).
    struct Row {
        Platform platform;
        const char* qemu;
        const char* cpu;
        const char* gap = "";
    };

    Platform make(std::string_view name)
    {
        // Here rather than at namespace scope: platform() may be asked for while
        // other files' tables are made, before this file's would be.
        const Row rows[] = {
            {{"amd64", EM_X86_64, {}, {}, SIGILL, 16, 8, "call"}, "qemu-x86_64",
                "qemu64,-sse3,-ssse3,-sse4.1,-sse4.2,-popcnt,-cx16,-lahf-lm"},
            {{"i386", EM_386, {}, {}, SIGILL, 16, 4, "call"}, "qemu-i386", "pentium2,-mmx,-fxsr"},
            {{"arm64", EM_AARCH64, {}, {}, SIGILL, 16, 0, "bl|blr"}, "qemu-aarch64", "cortex-a53"},
            {{"armel", EM_ARM, {}, {}, SIGILL, 8, 0, "bl|blx"}, "qemu-arm", "arm946"},
            {{"armhf", EM_ARM, {}, {}, SIGILL, 8, 0, "bl|blx"}, "qemu-arm", "cortex-a8,neon=off",
                "qemu 7.2 cannot take away VFPv3's upper 16 double registers (it has no vfp-d32 "
                "property), so no model refuses what VFPv3-D16 lacks"},
            {{"riscv64", EM_RISCV, {}, {}, SIGILL, 16, 0, "jal|jalr|call"}, "qemu-riscv64",
                "sifive-u54"},
            {{"mips64el", EM_MIPS, {}, {}, SIGTRAP, 16, 0, "jal|jalr|bal"}, "qemu-mips64el",
                "5KEf"},
            {{"ppc64el", EM_PPC64, {}, {}, SIGILL, 16, 0, "bl|bctrl"}, "qemu-ppc64le", "power8"},
            {{"s390x", EM_S390, {}, {}, SIGILL, 8, 0, "brasl|bras|basr"}, "qemu-s390x",
                "z196-base,msa=off,dateh2=off,cmpsceh=off,pfpo=off,dfphp=off,dfp=off,emon=off,"
                "parseh=off,hfpue=off,hfpm=off,nonqks=off,csske=off,asnlxr=off,tods=off",
                "qemu 7.2 does not check facility bits: any model runs the general instructions "
                "of later machines (z13's on a z10), so none refuses what the z196 lacks"},
        };
        for (const Row& row : rows) {
            if (row.platform.name != name)
                continue;
            Platform p = row.platform;
            p.baseline = {row.qemu, "-cpu", row.cpu};
            p.baseline_gap = row.gap;
            if (name != host)
                p.emulator = {row.qemu};
            return p;
        }
        fprintf(stderr, "no platform named %s\n", std::string(name).c_str());
        abort();
    }

} // namespace

const char* program()
{
    // Another build of the program can be put under the same tests.
    static const char* path = [] {
        const char* given = getenv("HELLO_TEST_PROGRAM");
        return given && *given ? given : HELLO_PATH;
    }();
    return path;
}

const Platform& platform()
{
    static const Platform p = make(HELLO_PLATFORM);
    return p;
}

} // namespace harness
