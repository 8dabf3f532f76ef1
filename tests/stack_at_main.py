# Run by gdb on a program stopped at its entry point: steps to the first
# instruction of the first function the entry point calls, which is main, and
# prints the stack pointer there. `hello_call` (set with -ex before this
# script) is a regular expression of the processor's call mnemonics.
import re

import gdb

call = re.compile(hello_call)  # noqa: F821 (given by the test)
gdb.execute("set pagination off")
for _ in range(1000):
    frame = gdb.selected_frame()
    mnemonic = frame.architecture().disassemble(frame.pc())[0]["asm"].split()[0]
    gdb.execute("stepi", to_string=True)
    if call.fullmatch(mnemonic):
        sp = int(gdb.parse_and_eval("$sp")) & (1 << 64) - 1
        print("hello-stack at %#x sp %#x" % (gdb.selected_frame().pc(), sp))
        break
else:
    print("hello-stack: no call within 1000 instructions of the entry point")
gdb.execute("kill")
