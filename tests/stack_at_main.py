# Run by gdb on a program stopped at its entry point: stops at the first
# instruction of the first function the entry point calls, which is main, and
# prints the stack pointer there, then runs it to its end and prints its exit
# status (None where a signal ended it). `hello_call` (set with -ex before
# this script) is a regular expression of the processor's call mnemonics.
#
# No stepping: gdb's s390x unwinder takes argc for a back chain and refuses
# to step in a stripped program. A breakpoint on the call's target, read off
# the disassembly, does on every processor.
import re

import gdb

call = re.compile(hello_call)  # noqa: F821 (given by the test)
gdb.execute("set pagination off")
arch = gdb.selected_inferior().architecture()
entry = int(gdb.parse_and_eval("$pc")) & (1 << 64) - 1
# A start no loader gives: the stack pointer moved by `hello_shift` bytes
# (given by the test), off the alignment the loader keeps.
if hello_shift:  # noqa: F821
    gdb.execute("set $sp = $sp + %d" % hello_shift, to_string=True)  # noqa: F821
# And registers the entry point must clear, `hello_dirty` (given by the test),
# made dirty first: the kernel and qemu start them at zero.
for name in hello_dirty:  # noqa: F821
    size = gdb.parse_and_eval("$" + name).type.sizeof
    gdb.execute("set $%s = %d" % (name, 0x5A5A5A5A5A5A5A5A & ((1 << 8 * size) - 1)))
for insn in arch.disassemble(entry, count=64):
    words = insn["asm"].split()
    if call.fullmatch(words[0]):
        target = re.findall(r"0x[0-9a-f]+", insn["asm"])
        if not target:
            # A call through a register (SH's jsr @r1): its value at the call.
            gdb.execute("tbreak *%#x" % insn["addr"], to_string=True)
            gdb.execute("continue", to_string=True)
            try:
                value = gdb.parse_and_eval("$" + words[-1].strip("@%*()"))
                target = ["%#x" % (int(value) & (1 << 64) - 1)]
            except (gdb.error, ValueError):
                print("hello-stack: the entry point's first call, %s, names no address"
                      % insn["asm"])
                break
        gdb.execute("tbreak *%s" % target[-1], to_string=True)
        gdb.execute("continue", to_string=True)
        pc = int(gdb.parse_and_eval("$pc")) & (1 << 64) - 1
        sp = int(gdb.parse_and_eval("$sp")) & (1 << 64) - 1
        print("hello-stack at %#x sp %#x" % (pc, sp))
        for name in hello_dirty:  # noqa: F821
            value = int(gdb.parse_and_eval("$" + name)) & (1 << 64) - 1
            print("hello-stack register %s %#x" % (name, value))
        # A stack pointer moved where nothing is mapped shows only later.
        ended = []
        gdb.events.exited.connect(lambda event: ended.append(getattr(event, "exit_code", None)))
        for _ in range(3):
            gdb.execute("continue", to_string=True)
            if ended:
                break
        print("hello-stack ended %s" % (ended[0] if ended else "not"))
        break
else:
    print("hello-stack: no call within 64 instructions of the entry point")
    gdb.execute("kill")
