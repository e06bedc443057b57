#!/usr/bin/env python3
"""End-to-end benchmark: Bitrell.exe against the I/O floor (the same file calls
without packing or console), on a large page-cached input and on a small one.

    bench/run.py [--build-dir build/bench] [--mib 512] [--pairs 25] [--small-runs 200]

Builds the `bench` preset first unless --no-build. For each size it alternates
the two programs over several pairs (the order flipping every pair), deletes the
output before each run outside the timed part, and reports the median of the
per-pair time ratios and each program's peak resident set size.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

GNU_TIME = "/usr/bin/time"  # Debian's package "time"


def run_once(argv, output):
    """Wall time of one run, from spawn to exit; the output is removed first."""
    if os.path.exists(output):
        os.remove(output)
    fd = os.open(os.devnull, os.O_WRONLY)
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, fd, 1)])
        _, status = os.waitpid(pid, 0)
        elapsed = time.perf_counter() - start
    finally:
        os.close(fd)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s" % " ".join(argv))
    return elapsed


def peak_rss_kib(argv, output):
    """Peak resident set of one run, as GNU time reports it. (A child of Python
    itself would count Python's pages too: its peak is taken across the fork.)"""
    if os.path.exists(output):
        os.remove(output)
    proc = subprocess.run([GNU_TIME, "-f", "%M", *argv], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, check=True)
    return int(proc.stderr.split()[-1])


def compare(tool, floor, input_path, output, pairs):
    ratios, tool_times, floor_times = [], [], []
    for i in range(pairs):
        order = [(tool, tool_times), (floor, floor_times)]
        if i % 2:
            order.reverse()
        for exe, times in order:
            times.append(run_once([exe, input_path, output], output))
        ratios.append(tool_times[-1] / floor_times[-1])
    return (statistics.median(ratios), statistics.median(tool_times),
            statistics.median(floor_times), peak_rss_kib([tool, input_path, output], output),
            peak_rss_kib([floor, input_path, output], output))


def write_random(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 1 << 24)
            f.write(os.urandom(n))
            left -= n


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build-dir", default="build/bench")
    parser.add_argument("--mib", type=int, default=512)
    parser.add_argument("--pairs", type=int, default=25)
    parser.add_argument("--small-runs", type=int, default=200)
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()

    if not args.no_build:
        subprocess.run(["cmake", "--preset", "bench"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "bench"], check=True,
                       stdout=subprocess.DEVNULL)
    tool = os.path.abspath(os.path.join(args.build_dir, "Bitrell.exe"))
    floor = os.path.abspath(os.path.join(args.build_dir, "bench", "bitrell_io_floor"))

    rows = []
    with tempfile.TemporaryDirectory(prefix="bitrell-bench-") as work:
        output = os.path.join(work, "out")
        for label, size, pairs in (("%d MiB" % args.mib, args.mib << 20, args.pairs),
                                   ("64 KiB", 64 << 10, args.small_runs)):
            input_path = os.path.join(work, "in")
            write_random(input_path, size)
            warm(input_path)
            ratio, t_tool, t_floor, rss_tool, rss_floor = compare(tool, floor, input_path,
                                                                  output, pairs)
            rows.append((label, pairs, t_tool, t_floor, ratio, rss_tool, rss_floor, size))
            os.remove(input_path)

    print("| input | pairs | Bitrell.exe | I/O floor | ratio (median of pairs) |"
          " Bitrell.exe GB/s | peak RSS Bitrell.exe | peak RSS floor |")
    print("|---|---|---|---|---|---|---|---|")
    for label, pairs, t_tool, t_floor, ratio, rss_tool, rss_floor, size in rows:
        print("| %s | %d | %.2f ms | %.2f ms | %.3f | %.2f | %.1f MiB | %.1f MiB |" % (
            label, pairs, t_tool * 1e3, t_floor * 1e3, ratio, size / t_tool / 1e9,
            rss_tool / 1024, rss_floor / 1024))


if __name__ == "__main__":
    main()
