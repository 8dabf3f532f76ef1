# Run by gdb on a program stopped at its entry point: at each of its
# system-call instructions plays a kernel that does all the ABI lets it, which
# an emulator never does. Its plan is the file HELLO_KERNEL_PLAN names, one
# fact a line: a key and its words (refuse, answer and clobber, once each):
#   insn     a regular expression of the system-call instruction's mnemonic
#   number   the register of the call's number, result that of its result
#   delay_slots  instructions after it that run before the kernel takes the
#            call (PA-RISC's branch to the gateway has one): it returns past
#   refuse   NUMBER NAME of a call to refuse: the call is made with
#            `invalid` in its place, which the kernel (or the emulator)
#            answers with ENOSYS in the processor's own error convention; the
#            number is put back after
#   answer   NUMBER NAME VALUE: the result of a call, replaced
#   clobber  NAME of a register the kernel may overwrite, written with `pattern`
#            after every call; NAME&MASK writes only the bits of MASK
#   watch    bytes on the caller's side of the stack pointer at the entry
#            (above it, or below where the stack grows up: grows_up), which
#            the program must leave as the loader made them; each one found
#            changed at a call is reported ("overwritten +OFFSET")
# Each call's instruction ("hello-gdb instruction syscall"), refusal, answer
# and call clobbered is reported ("hello-gdb refused exit_group"), before the
# program goes on; at the end, "hello-gdb end".
import os
import re

import gdb


def read_plan(path):
    plan = {"refuse": {}, "answer": {}, "clobber": []}
    with open(path) as f:
        for line in f:
            key, words = line.split(None, 1)
            words = words.split()
            if key == "refuse":
                plan["refuse"][int(words[0])] = words[1]
            elif key == "answer":
                plan["answer"][int(words[0])] = (words[1], int(words[2], 0))
            elif key == "clobber":
                plan["clobber"].append(words[0])
            elif key in ("insn", "number", "result"):
                plan[key] = words[0]
            else:
                plan[key] = int(words[0], 0)
    return plan


plan = read_plan(os.environ["HELLO_KERNEL_PLAN"])
insn = re.compile(plan["insn"])
gdb.execute("set pagination off")
gdb.execute("set confirm off")
# The program's own signals are passed on as they come. SIGTRAP is also the
# stub's word for a breakpoint or a step: one that is neither stops gdb, and
# is passed on below.
for sig in ("SIGPIPE", "SIGILL", "SIGSEGV", "SIGBUS", "SIGFPE", "SIGABRT"):
    gdb.execute("handle %s nostop noprint pass" % sig, to_string=True)

ended = []
gdb.events.exited.connect(lambda event: ended.append(event))
stops = []
gdb.events.stop.connect(lambda event: stops.append(event))

arch = gdb.selected_inferior().architecture()
mask = (1 << 64) - 1


def report(text):
    print("hello-gdb " + text)
    gdb.flush()


def pc():
    return int(gdb.parse_and_eval("$pc")) & mask


def is_syscall(address):
    words = arch.disassemble(address)[0]["asm"].split()
    return bool(words) and insn.fullmatch(words[0]) is not None


# Every candidate in the code, decoded in each instruction set gdb may take
# it for (ARM and Thumb alike): one that is no instruction boundary is never
# reached, and each stop is checked again in the mode the processor is in.
sections = re.findall(r"(0x[0-9a-f]+) - (0x[0-9a-f]+) is \.text",
                      gdb.execute("info files", to_string=True))
candidates = set()
modes = [None]
if arch.name().startswith("arm"):
    modes = ["arm", "thumb"]
for mode in modes:
    if mode:
        gdb.execute("set arm force-mode %s" % mode)
    for start, end in sections:
        for i in arch.disassemble(int(start, 16), int(end, 16) - 1):
            words = i["asm"].split()
            if words and insn.fullmatch(words[0]):
                candidates.add(i["addr"])
if modes[0]:
    gdb.execute("set arm force-mode auto")
if not candidates:
    report("found no system-call instruction in the program's code")
breakpoints = {}
for address in sorted(candidates):
    breakpoints[address] = gdb.Breakpoint("*%#x" % address, internal=True)


def register(name):
    return int(gdb.parse_and_eval("$" + name))


# SuperH's stub shows r0-r7 twice, as themselves and as bank 0's (r3b0),
# which a user program always runs on; gdb writes every register at once
# there, so a register's bank copy is written too, or it puts the old value
# back.
names = set(r.name for r in arch.registers())


def write(name, value):
    size = gdb.parse_and_eval("$" + name).type.sizeof
    # A name gdb knows only as an alias would be written nowhere, and every
    # refusal and clobber through it would prove nothing.
    if name not in names:
        raise gdb.GdbError("no register %s among the target's: %s" % (name, sorted(names)))
    for alias in (name, name + "b0"):
        if alias in names:
            gdb.execute("set $%s = %d" % (alias, value & ((1 << 8 * size) - 1)))


inferior = gdb.selected_inferior()
watched = None
if plan["watch"]:
    start = int(gdb.parse_and_eval("$sp")) & mask
    if plan["grows_up"]:
        start -= plan["watch"]
    watched = (start, bytes(inferior.read_memory(start, plan["watch"])))
overwritten = set()


def check_watched():
    if not watched:
        return
    start, before = watched
    now = bytes(inferior.read_memory(start, len(before)))
    for offset, (old, new) in enumerate(zip(before, now)):
        word = offset - offset % 4
        if old != new and word not in overwritten:
            overwritten.add(word)
            report("overwritten %+d" % (word - (len(before) if plan["grows_up"] else 0)))


calls = 0
resume = "continue"
for _ in range(10000):
    try:
        gdb.execute(resume, to_string=True)
    except gdb.error:
        break
    resume = "continue"
    if ended:
        break
    # Every other signal passes without a stop: this is the program's own
    # SIGTRAP, which gdb would otherwise take for its own and drop.
    if not stops or not isinstance(stops[-1], gdb.BreakpointEvent):
        resume = "signal SIGTRAP"
        continue
    if not is_syscall(pc()):
        continue
    calls += 1
    check_watched()
    # The instruction as it is, operands and all, where the program makes the call.
    report("instruction " + " ".join(arch.disassemble(pc())[0]["asm"].split()))
    number = register(plan["number"]) & 0xFFFFFFFF
    refused = number in plan["refuse"]
    if refused:
        report("refused " + plan["refuse"][number])
        write(plan["number"], plan["invalid"])
    # Over the instruction (and its delay slots) to the next, which is where
    # the kernel returns to: by a breakpoint there rather than a step, which
    # would have gdb unwind a stripped program's frames (and s390x's unwinder
    # refuse).
    address = pc()
    breakpoints[address].enabled = False
    back = address
    for _ in range(1 + plan["delay_slots"]):
        back += arch.disassemble(back)[0]["length"]
    gdb.Breakpoint("*%#x" % back, internal=True, temporary=True)
    try:
        gdb.execute("continue", to_string=True)
    except gdb.error:
        break
    breakpoints[address].enabled = True
    if ended:
        break
    if refused and plan["number"] != plan["result"]:
        write(plan["number"], number)
    if not refused and number in plan["answer"]:
        name, value = plan["answer"][number]
        write(plan["result"], value)
        report("answered " + name)
    for name in plan["clobber"]:
        name, _, bits = name.partition("&")
        bits = int(bits, 0) if bits else mask
        write(name, (register(name) & ~bits) | (plan["pattern"] & bits))
    if plan["clobber"]:
        report("clobbered")
print("hello-gdb stopped at %d calls" % calls)
report("end")
