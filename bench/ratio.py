#!/usr/bin/env python3
"""Each tool's time against the static C floor's, at chosen input sizes: the
tool and the floor run back to back in alternating pairs (the order flipping
every pair) on a page-cached input; prints per size and tool the median of the
per-pair ratios with its quartiles, the median times, and the tool's page
faults; then the same for `-h` against the floor's start and exit, with each
tool's file size. Each run writes a new output (the old one is removed first). For comparing builds (before and after a
change) on one machine in one run.

    bench/ratio.py --floor build/bench/bench/bitrell_io_floor --tool "NAME=COMMAND [ARGS]" ...
                   [--sizes 65536 1048576 ...] [--pairs 200] [--dir FOLDER]
"""

import argparse
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time


def run(argv):
    """Wall seconds from spawn to exit, and minor page faults of the child. The
    output (the last argument) is removed first, outside the timed part: each run
    writes a new file, as the recipes' runs do, not one truncated over an old."""
    if len(argv) > 2 and os.path.exists(argv[-1]):
        os.remove(argv[-1])
    start = time.perf_counter()
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit("%s exited %d" % (argv, process.returncode))
    return seconds, usage.ru_minflt


def quartiles(values):
    q = statistics.quantiles(values, n=4)
    return q[0], statistics.median(values), q[2]


def pairs(first, second, count):
    ratios, a_times, b_times, faults = [], [], [], []
    for i in range(count):
        if i % 2:
            b, _ = second()
            a, fault = first()
        else:
            a, fault = first()
            b, _ = second()
        ratios.append(a / b)
        a_times.append(a)
        b_times.append(b)
        faults.append(fault)
    return quartiles(ratios), statistics.median(a_times), statistics.median(b_times), \
        statistics.median(faults)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--floor", required=True, help="the floor's command (and arguments)")
    parser.add_argument("--tool", action="append", required=True, metavar="NAME=PATH")
    parser.add_argument("--sizes", type=int, nargs="+",
                        default=[64 << 10, 1 << 20, 8 << 20, 512 << 20, 1 << 30])
    parser.add_argument("--pairs", type=int, default=200, help="pairs at 64 KiB; fewer above")
    parser.add_argument("--no-help", action="store_true", help="skip the -h comparison")
    parser.add_argument("--dir", help="where the input and output go (default: a scratch folder)")
    args = parser.parse_args()
    tools = [(name, shlex.split(command)) for name, command in
             (t.split("=", 1) for t in args.tool)]
    work = tempfile.mkdtemp(prefix="bitrell-ratio-", dir=args.dir)
    rows = []
    try:
        source, output = os.path.join(work, "in"), os.path.join(work, "out")
        for size in args.sizes:
            with open(source, "wb") as f:
                chunk = os.urandom(1 << 20)
                for offset in range(0, size, len(chunk)):
                    f.write(chunk[: size - offset])
            count = max(15, min(args.pairs, args.pairs * (8 << 20) // max(size, 1)))
            floor = lambda: run(shlex.split(args.floor) + [source, output])  # noqa: E731
            for name, command in tools:
                tool = lambda command=command: run(command + [source, output])  # noqa: E731
                run(command + [source, output])  # warm the input and the program
                ratio, t_tool, t_floor, faults = pairs(tool, floor, count)
                rows.append((size, name, count, ratio, t_tool, t_floor, faults))
                print(rows[-1], file=sys.stderr, flush=True)
        help_rows = []
        for name, command in tools if not args.no_help else []:
            ratio, t_tool, t_floor, faults = pairs(lambda command=command: run(command + ["-h"]),
                                                   lambda: run_floor_help(shlex.split(args.floor)[0]), args.pairs)
            help_rows.append((name, ratio, t_tool, t_floor, faults, os.path.getsize(command[0])))
    finally:
        for name in ("in", "out"):
            if os.path.exists(os.path.join(work, name)):
                os.remove(os.path.join(work, name))
        os.rmdir(work)

    print("| input | tool | pairs | tool / floor: median (quartiles) | tool ms | floor ms |"
          " tool's page faults |")
    print("|---|---|---|---|---|---|---|")
    for size, name, count, (q1, q2, q3), t_tool, t_floor, faults in rows:
        print("| %s | %s | %d | %.3f (%.3f to %.3f) | %.3f | %.3f | %d |" % (
            label(size), name, count, q2, q1, q3, t_tool * 1e3, t_floor * 1e3, faults))
    print("\n| `-h` | pairs | tool / floor: median (quartiles) | tool ms | floor ms |"
          " page faults | file size |")
    print("|---|---|---|---|---|---|---|")
    for name, (q1, q2, q3), t_tool, t_floor, faults, size in help_rows:
        print("| %s | %d | %.3f (%.3f to %.3f) | %.3f | %.3f | %d | %d bytes |" % (
            name, args.pairs, q2, q1, q3, t_tool * 1e3, t_floor * 1e3, faults, size))


def run_floor_help(floor):
    """The floor answering a missing argument: it starts and exits, as the tool does for -h."""
    start = time.perf_counter()
    process = subprocess.Popen([floor], stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    _, _, usage = os.wait4(process.pid, 0)
    return time.perf_counter() - start, usage.ru_minflt


def label(size):
    return "%d MiB" % (size >> 20) if size >= 1 << 20 else "%d KiB" % (size >> 10)


if __name__ == "__main__":
    main()
