#!/usr/bin/env python3
"""End-to-end benchmark: Bitrell.exe against the I/O floor (a C program making the
same system calls without packing or console), on a large page-cached input, on a
small one, and on a folder of frames converted with the README's recipe.

    bench/run.py [--build-dir build/bench] [--mib 512] [--pairs 25] [--small-runs 200]
                 [--frames 64] [--frame-mib 8] [--batch-pairs 15] [--jobs 2]

Builds the `bench` preset first unless --no-build, and times the tool as it ships:
installed with --strip into a scratch folder. For each case it alternates
the two programs over several pairs (the order flipping every pair), deletes the
outputs before each run outside the timed part, and reports the median of the
per-pair time ratios and each program's peak resident set size.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

GNU_TIME = "/usr/bin/time"  # Debian's package "time"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from readme_test import marked_blocks  # noqa: E402  (the README's marked commands)


def readme_recipe(jobs):
    """The README's command for converting many frames, with `jobs` runs at once."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        return marked_blocks(f.read())["many-frames"].replace('"$(nproc)"', str(jobs))


def run_once(argv, outputs, env=None):
    """Wall time of one run, from spawn to exit; the outputs are removed first."""
    for output in outputs:
        if os.path.exists(output):
            os.remove(output)
    fd = os.open(os.devnull, os.O_WRONLY)
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, env or os.environ,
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


def alternate(run_tool, run_floor, pairs):
    """Median of the per-pair ratios, and each side's median time."""
    ratios, tool_times, floor_times = [], [], []
    for i in range(pairs):
        order = [(run_tool, tool_times), (run_floor, floor_times)]
        if i % 2:
            order.reverse()
        for run, times in order:
            times.append(run())
        ratios.append(tool_times[-1] / floor_times[-1])
    return (statistics.median(ratios), statistics.median(tool_times),
            statistics.median(floor_times))


def compare(tool, floor, input_path, output, pairs):
    ratio, t_tool, t_floor = alternate(lambda: run_once([tool, input_path, output], [output]),
                                       lambda: run_once([floor, input_path, output], [output]),
                                       pairs)
    return (ratio, t_tool, t_floor, peak_rss_kib([tool, input_path, output], output),
            peak_rss_kib([floor, input_path, output], output))


def compare_batch(tool, floor, work, frames, frame_bytes, jobs, pairs):
    """The README's recipe over `frames` frames in work/frames, once with the tool
    and once with the floor under the name Bitrell.exe on PATH."""
    folder = os.path.join(work, "frames")
    os.mkdir(folder)
    names = [os.path.join(folder, "frame%04d.rgba16" % i) for i in range(frames)]
    for name in names:
        write_random(name, frame_bytes)
        warm(name)
    outputs = [name[: -len(".rgba16")] + ".rgb10" for name in names]
    argv = ["/bin/sh", "-c", readme_recipe(jobs)]

    def runner(exe):
        bin_dir = os.path.join(work, "path-" + os.path.basename(exe))
        os.makedirs(bin_dir, exist_ok=True)
        os.symlink(exe, os.path.join(bin_dir, "Bitrell.exe"))
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
        return lambda: run_once(argv, outputs, env=env)

    old_cwd = os.getcwd()
    os.chdir(work)  # the recipe names the folder "frames"
    try:
        result = alternate(runner(tool), runner(floor), pairs)
    finally:
        os.chdir(old_cwd)
    shutil.rmtree(folder)
    return result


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
    parser.add_argument("--frames", type=int, default=64)
    parser.add_argument("--frame-mib", type=int, default=8)
    parser.add_argument("--batch-pairs", type=int, default=15)
    parser.add_argument("--jobs", type=int, default=2, help="runs at once in the batch")
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()

    if not args.no_build:
        subprocess.run(["cmake", "--preset", "bench"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "bench"], check=True,
                       stdout=subprocess.DEVNULL)
    floor = os.path.abspath(os.path.join(args.build_dir, "bench", "bitrell_io_floor"))
    readme_recipe(args.jobs)  # fails early if the README lost its recipe

    rows = []
    with tempfile.TemporaryDirectory(prefix="bitrell-bench-") as work:
        # The tool as it ships: installed, and stripped as the packages strip it.
        subprocess.run(["cmake", "--install", args.build_dir, "--strip", "--prefix",
                        os.path.join(work, "prefix")], check=True, stdout=subprocess.DEVNULL)
        tool = os.path.join(work, "prefix", "bin", "Bitrell.exe")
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
        ratio, t_tool, t_floor = compare_batch(tool, floor, work, args.frames,
                                               args.frame_mib << 20, args.jobs, args.batch_pairs)
        batch = ("%d frames of %d MiB, %d at a time" % (args.frames, args.frame_mib, args.jobs),
                 args.batch_pairs, t_tool, t_floor, ratio, args.frames * (args.frame_mib << 20))

    print("| input | pairs | Bitrell.exe | I/O floor | ratio (median of pairs) |"
          " Bitrell.exe GB/s | peak RSS Bitrell.exe | peak RSS floor |")
    print("|---|---|---|---|---|---|---|---|")
    for label, pairs, t_tool, t_floor, ratio, rss_tool, rss_floor, size in rows:
        print("| %s | %d | %.2f ms | %.2f ms | %.3f | %.2f | %.1f MiB | %.1f MiB |" % (
            label, pairs, t_tool * 1e3, t_floor * 1e3, ratio, size / t_tool / 1e9,
            rss_tool / 1024, rss_floor / 1024))
    label, pairs, t_tool, t_floor, ratio, size = batch
    print("| %s | %d | %.2f ms | %.2f ms | %.3f | %.2f | | |" % (
        label, pairs, t_tool * 1e3, t_floor * 1e3, ratio, size / t_tool / 1e9))


if __name__ == "__main__":
    main()
