#!/usr/bin/env python3
"""Checks a Linux build of the tool or of bitrell-frames for the protections
distributions build with,
from the binary itself (readelf and objdump), since lintian and hardening-check
cannot judge a static PIE:

  - a position-independent executable (ELF type DYN);
  - BIND_NOW in its dynamic section;
  - a GNU_RELRO segment that covers .got and, where there is one, .got.plt;
  - stack-protector code (a call to __stack_chk_fail) in the program's own
    functions: for the tool, the driver and the progress bar's draw; for
    bitrell-frames, its run, a frame's conversion and the gathering of frames.

    hardening_check.py --readelf READELF --objdump OBJDUMP [--program tool|frames]
                       --exe TOOL [--shipped STRIPPED ...]

The canary is looked for by symbol, so TOOL must keep its symbols. Each --shipped
names a stripped tool of a package: its code must be TOOL's, byte for byte, and
the other checks are made on it too.
"""

import argparse
import re
import subprocess
import sys

OWN_FUNCTIONS = {  # per program, what to look for: a pattern of the symbol's demangled name
    "tool": {
        "the driver": r"^main$|\(anonymous namespace\)::run<",  # Clang inlines run into main
        "the progress bar": r"^bitrell::ProgressBar::draw\(",
    },
    "frames": {
        "the run": r"^main$|\(anonymous namespace\)::convert_all\(",
        "a frame's conversion": r"^bitrell::frames::convert_frame\(",
        "the gathering of frames": r"^bitrell::frames::gather\(",
    },
}


def tool_output(*argv):
    return subprocess.run(argv, stdout=subprocess.PIPE, check=True, text=True).stdout


class Elf:
    def __init__(self, readelf, path):
        self.path = path
        self.header = tool_output(readelf, "-hW", path)
        self.segments = tool_output(readelf, "-lW", path)
        self.dynamic = tool_output(readelf, "-dW", path)
        self.sections = {}  # name: (address, offset, size)
        for m in re.finditer(r"\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)",
                             tool_output(readelf, "-SW", path)):
            self.sections[m.group(1)] = tuple(int(g, 16) for g in m.group(2, 3, 4))

    def section_bytes(self, name):
        _, offset, size = self.sections[name]
        with open(self.path, "rb") as f:
            f.seek(offset)
            return f.read(size)


def check_layout(elf):
    """The failures of the PIE, BIND_NOW and RELRO checks, as messages."""
    failures = []
    if not re.search(r"Type:\s+DYN", elf.header):
        failures.append("not a position-independent executable")
    if not re.search(r"\(FLAGS\)\s+.*\bBIND_NOW\b|\(FLAGS_1\)\s+Flags:.*\bNOW\b", elf.dynamic):
        failures.append("no BIND_NOW")
    relro = re.search(r"GNU_RELRO\s+0x[0-9a-f]+\s+(0x[0-9a-f]+)\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+"
                      r"(0x[0-9a-f]+)", elf.segments)
    if not relro:
        failures.append("no GNU_RELRO segment")
        return failures
    start = int(relro.group(1), 16)
    end = start + int(relro.group(2), 16)
    if ".got" not in elf.sections:
        failures.append("no .got section")
    for name in (".got", ".got.plt"):
        if name in elf.sections:
            address, _, size = elf.sections[name]
            if not (start <= address and address + size <= end):
                failures.append("%s (%#x, %d bytes) lies outside GNU_RELRO (%#x to %#x)"
                                % (name, address, size, start, end))
    return failures


def check_canaries(objdump, path, own_functions):
    """The failures of the canary check: each own function must call
    __stack_chk_fail."""
    listing = tool_output(objdump, "-d", "-C", "--no-show-raw-insn", path)
    bodies = {}  # demangled symbol: its disassembly
    for body in re.split(r"\n(?=[0-9a-f]+ <)", listing):
        symbol = re.match(r"[0-9a-f]+ <(.*)>:", body)
        if symbol:
            bodies[symbol.group(1)] = body
    failures = []
    for what, pattern in own_functions.items():
        found = [body for name, body in bodies.items() if re.search(pattern, name)]
        if not found:
            failures.append("no symbol for %s (%s)" % (what, pattern))
        elif not any("<__stack_chk_fail" in body for body in found):
            failures.append("no stack-protector code in %s" % what)
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--readelf", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--program", choices=sorted(OWN_FUNCTIONS), default="tool")
    parser.add_argument("--exe", required=True)
    parser.add_argument("--shipped", action="append", default=[],
                        help="a stripped copy that ships; may be given more than once")
    args = parser.parse_args()

    tool = Elf(args.readelf, args.exe)
    failures = ["%s: %s" % (args.exe, f) for f in check_layout(tool)]
    own_functions = OWN_FUNCTIONS[args.program]
    failures += ["%s: %s" % (args.exe, f)
                 for f in check_canaries(args.objdump, args.exe, own_functions)]
    for path in args.shipped:
        shipped = Elf(args.readelf, path)
        failures += ["%s: %s" % (path, f) for f in check_layout(shipped)]
        if shipped.section_bytes(".text") != tool.section_bytes(".text"):
            failures.append("%s: its code is not that of %s" % (path, args.exe))
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    for path in [args.exe] + args.shipped:
        print("%s: PIE, BIND_NOW, GNU_RELRO over the GOT" % path)
    print("%s: stack-protector code in %s" % (args.exe, ", ".join(own_functions)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
