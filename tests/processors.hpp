// Each processor's row of the table of processors (arch/processors.json) as
// the suites read it: the build writes the rows, in the table's order, into
// processor_rows.inc, the ELF values and signals as their names.
#pragma once

#include <elf.h>
#include <signal.h>
#include <stdint.h>

#include <string_view>

namespace harness {

struct Processor {
    std::string_view debian; // as Debian names it: amd64, armhf, ppc64el
    unsigned char cls, data; // the ELF class and byte order its kernel loads
    unsigned machine; // e_machine
    // The bits of e_flags that the kernel or a loader reads, and their value.
    uint32_t flags_mask, flags;
    long size_limit; // bytes
    // The platform as the image format names it, "" where it has none.
    std::string_view image_architecture, image_variant;
    // The emulator, and its CPU model nearest the baseline instruction set.
    std::string_view qemu, cpu;
    // What that model cannot refuse that the baseline lacks, or "".
    std::string_view cpu_gap;
    int trap; // the signal the trap instruction raises
    // Why the emulator cannot show that signal, or "".
    std::string_view trap_gap;
    // The line the emulator writes to standard error there, before its dump of
    // the registers, or "".
    std::string_view trap_stderr;
    // sp plus what a call pushed is a multiple of stack_alignment at a function's entry.
    unsigned stack_alignment, stack_pushed;
    std::string_view call; // gdb's mnemonics for a call, as a regex
    // gdb's mnemonic of the system-call instruction, its registers of the
    // call's number and result, and those the kernel may overwrite besides,
    // space-separated (NAME&MASK: only those bits).
    std::string_view syscall, syscall_number, syscall_result, clobber;
    int delay_slots; // instructions after it that run before the kernel takes the call
    // The virtual machine that boots its Debian kernel: the qemu-system
    // program ("" where it has none), its options, the kernel's console, what
    // the kernel's command line needs besides (space-separated), and the
    // device tree's file name in the kernel's package, or "".
    std::string_view kernel_qemu, kernel_machine, kernel_console, kernel_append, kernel_dtb;
    // How the emulator ends a run at the trap in place of its signal, and
    // what it writes to standard output after the program's own, or "".
    std::string_view trap_ending, trap_stdout;
    // The system-call instruction, operands and all, as gdb reads it.
    std::string_view syscall_instruction;
    std::string_view stack_grows; // "up" where the stack grows upwards, else ""
    // gdb's names of the registers the entry point clears that main's entry
    // still shows (the frame pointer), space-separated.
    std::string_view stack_cleared;
    // What the canary is, the model that runs it, how the emulator ends a run
    // it refuses where it raises no SIGILL, or why there is no canary.
    std::string_view canary_what, canary_runs_on, canary_ending, canary_none;
};

inline constexpr Processor processors[] = {
#include "processor_rows.inc"
};

// The row of the processor Debian calls `debian`, or nullptr.
constexpr const Processor* processor(std::string_view debian)
{
    for (const Processor& p : processors)
        if (p.debian == debian)
            return &p;
    return nullptr;
}

} // namespace harness
