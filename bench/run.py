#!/usr/bin/env python3
"""End-to-end benchmark: Bitrell.exe against the I/O floor (a C program making the
same system calls and touching the same pages, without packing or console, linked
statically as the tool is), on a large page-cached input and on a small one. Many
frames at once are bench/frames.py's.

    bench/run.py [--build-dir build/bench] [--mib 512] [--pairs 25] [--small-runs 200]
    bench/run.py --sweep [--sizes BYTES ...] [--sweep-runs 31] [--slow-seconds 0.5]
                 [--out docs]

--sweep times, at every input size from 4 KiB to 1 GiB by factors of 4 (page-
cached), the tool, the floor, the same floor linked dynamically (which adds the
dynamic loader's start-up) and the two alternatives a user would reach for: a
numpy script (bench/numpy_pack.py) and ffmpeg writing a 10-bit DPX file. It first
checks that both pack as the tool does (numpy's whole output, the DPX payload
after its header, on the sample frame), then runs every program once untimed and
then in rounds: the tool and the floor back to back, then the alternatives, each
pair's order flipping every round. The table gives each program's median time and
number of runs, and the median of the per-round ratios of the tool to the floor. It writes sweep.svg (a chart, matplotlib) and sweep.md (the
table) into --out.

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
from support.bench import build_bench_preset, install_as_shipped, warm  # noqa: E402
from support.fileformat import SAMPLE  # noqa: E402
from support.harness import read  # noqa: E402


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


def write_random(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 1 << 24)
            f.write(os.urandom(n))
            left -= n


# -- The sweep: every size, the tool, the floor and the two alternatives ----------

SWEEP_SIZES = [4096 * 4 ** i for i in range(10)]  # 4 KiB to 1 GiB
NUMPY_SCRIPT = os.path.join(ROOT, "bench", "numpy_pack.py")
# Debian's python3-numpy and python3-matplotlib serve the system's Python alone.
SYSTEM_PYTHON = "/usr/bin/python3"
PAIR = ["Bitrell.exe", "static C floor"]  # timed back to back in every round
# The dynamic floor shows what the dynamic loader adds to a run; not the fair floor.
ALTERNATIVES = ["dynamic C floor", "numpy", "ffmpeg (DPX)"]


def frame_shape(size):
    """A width and height (about square, at most 4096 wide) of a raw RGBA frame of
    8-byte pixels holding size bytes."""
    pixels = size // 8
    width = 1
    while width * 2 <= 4096 and width * width < pixels and pixels % (width * 2) == 0:
        width *= 2
    return width, pixels // width


def sweep_programs(tool, floor, shape):
    """{name: make(input, output) -> (argv, environment)}; each argv ends in the
    file it writes."""
    numpy_env = {k: v for k, v in os.environ.items()  # numpy packs without BLAS
                 if k not in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")}
    ffmpeg = shutil.which("ffmpeg") or sys.exit("ffmpeg is not on PATH")
    return {
        "Bitrell.exe": lambda i, o: ([tool, i, o], None),
        "static C floor": lambda i, o: ([floor, i, o], None),
        "dynamic C floor": lambda i, o: ([floor + "_dynamic", i, o], None),
        "numpy": lambda i, o: ([SYSTEM_PYTHON, NUMPY_SCRIPT, i, o], numpy_env),
        "ffmpeg (DPX)": lambda i, o: ([ffmpeg, "-v", "error", "-nostdin", "-y", "-f", "rawvideo",
                                       "-pix_fmt", "rgba64be", "-s", "%dx%d" % shape, "-i", i,
                                       "-pix_fmt", "gbrp10be", "-c:v", "dpx", "-frames:v", "1",
                                       "-update", "1", o + ".dpx"], None),
    }


def check_peers(tool, floor, work):
    """The alternatives must pack as the tool does: numpy's whole output, and the DPX
    payload after its header, on the sample's 64 x 16 frame."""
    import struct

    programs = sweep_programs(tool, floor, (64, 16))
    outputs = {}
    for name in ("Bitrell.exe", "numpy", "ffmpeg (DPX)"):
        argv, env = programs[name](SAMPLE, os.path.join(work, "sample-%d" % len(outputs)))
        subprocess.run(argv, env=env, check=True, stdout=subprocess.DEVNULL)
        outputs[name] = read(argv[-1])
    dpx = outputs["ffmpeg (DPX)"]
    if outputs["numpy"] != outputs["Bitrell.exe"]:
        sys.exit("numpy packs differently from the tool")
    if dpx[struct.unpack(">I", dpx[4:8])[0]:] != outputs["Bitrell.exe"]:
        sys.exit("ffmpeg's DPX payload differs from the tool's output")


def sweep(tool, floor, work, sizes, runs, budget):
    """{size: ({program: (median seconds, runs)}, the median of the per-round
    ratios of the tool to the floor)}. Each round runs the tool and the
    floor back to back, their order flipping every round as in the other cases,
    then the alternatives, their order flipping too; so each of the pair follows
    the other as often as it follows an alternative. An alternative whose untimed
    first run took longer than `budget` seconds gets 3 runs at that size."""
    results = {}
    for size in sizes:
        input_path = os.path.join(work, "in")
        write_random(input_path, size)
        warm(input_path)
        output = os.path.join(work, "out")
        programs = sweep_programs(tool, floor, frame_shape(size))
        wanted = {}
        for name, make in programs.items():
            argv, env = make(input_path, output)
            first = run_once(argv, [argv[-1]], env=env)
            wanted[name] = runs if name in PAIR or first <= budget else min(runs, 3)
        times = {name: [] for name in programs}
        ratios = []
        for round_number in range(runs):
            flip = (lambda names: names[::-1]) if round_number % 2 else list
            for name in flip(PAIR) + flip(ALTERNATIVES):
                if len(times[name]) < wanted[name]:
                    argv, env = programs[name](input_path, output)
                    times[name].append(run_once(argv, [argv[-1]], env=env))
            ratios.append(times[PAIR[0]][-1] / times[PAIR[1]][-1])
        medians = {name: (statistics.median(t), len(t)) for name, t in times.items()}
        results[size] = (medians, statistics.median(ratios))
        for path in (input_path, output, output + ".dpx"):
            if os.path.exists(path):
                os.remove(path)
        print("%s: %s; ratio %.3f" % (size_label(size), ", ".join(
            "%s %.3f ms" % (n, m * 1e3) for n, (m, _) in medians.items()),
            results[size][1]), file=sys.stderr, flush=True)
    return results


def size_label(size):
    for unit, shift in (("GiB", 30), ("MiB", 20), ("KiB", 10)):
        if size >= 1 << shift:
            return "%g %s" % (size / (1 << shift), unit)
    return "%d B" % size


def machine_caption():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return "%s, %d cores, Linux %s, %s" % (model, os.cpu_count(), os.uname().release,
                                           time.strftime("%Y-%m-%d"))


def sweep_table(results):
    programs = PAIR + ALTERNATIVES
    lines = ["| input | " + " | ".join("%s ms (runs)" % p for p in programs)
             + " | Bitrell.exe / floor (median of rounds) | Bitrell.exe GB/s |",
             "|---" * (len(programs) + 3) + "|"]
    for size, (medians, ratio) in results.items():
        cells = ["%.3f (%d)" % (medians[p][0] * 1e3, medians[p][1]) for p in programs]
        lines.append("| %s | %s | %.3f | %.2f |" % (size_label(size), " | ".join(cells), ratio,
                                                     size / medians[PAIR[0]][0] / 1e9))
    return "\n".join(lines)


def sweep_chart(results, path, caption):
    """GB/s of input against input size, log scales, one line per program."""
    import matplotlib

    matplotlib.use("svg")
    import matplotlib.pyplot as plt

    matplotlib.rcParams["svg.hashsalt"] = "bitrell"  # the same figures give the same file
    sizes = list(results)
    figure, axes = plt.subplots(figsize=(8, 5))
    for program in PAIR + ALTERNATIVES:
        axes.plot(sizes, [size / results[size][0][program][0] / 1e9 for size in sizes],
                  marker="o", label=program)
    axes.set_xscale("log", base=2)
    axes.set_yscale("log")
    axes.set_xticks(sizes, [size_label(size) for size in sizes], rotation=45)
    axes.set_xlabel("input size (page-cached)")
    axes.set_ylabel("GB/s of input (median of runs)")
    axes.grid(True, which="both", alpha=0.3)
    axes.legend()
    axes.set_title("Converting one raw frame: time per run, as input throughput")
    figure.text(0.01, 0.01, caption, fontsize=8)
    figure.tight_layout(rect=(0, 0.04, 1, 1))
    figure.savefig(path, metadata={"Date": None})
    plt.close(figure)


def main_sweep(args, tool, floor, work):
    try:
        import matplotlib  # noqa: F401  (fail before the long part)
    except ImportError:
        sys.exit("the sweep draws with matplotlib: run it as %s bench/run.py --sweep, with "
                 "Debian's python3-matplotlib" % SYSTEM_PYTHON)
    sizes = args.sizes or SWEEP_SIZES
    check_peers(tool, floor, work)
    results = sweep(tool, floor, work, sizes, args.sweep_runs, args.slow_seconds)
    os.makedirs(args.out, exist_ok=True)
    caption = machine_caption()
    sweep_chart(results, os.path.join(args.out, "sweep.svg"), caption)
    table = sweep_table(results)
    with open(os.path.join(args.out, "sweep.md"), "w") as f:
        f.write("%s\n\n%s\n" % (caption, table))
    print(caption)
    print(table)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build-dir", default="build/bench")
    parser.add_argument("--mib", type=int, default=512)
    parser.add_argument("--pairs", type=int, default=25)
    parser.add_argument("--small-runs", type=int, default=200)
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--sweep", action="store_true",
                        help="time every size against the floor, numpy and ffmpeg instead")
    parser.add_argument("--sizes", type=int, nargs="+", help="sweep sizes in bytes")
    parser.add_argument("--sweep-runs", type=int, default=31, help="runs of each program a size")
    parser.add_argument("--slow-seconds", type=float, default=0.5,
                        help="a program slower than this at a size gets 3 runs there")
    parser.add_argument("--out", default=os.path.join(ROOT, "docs"),
                        help="where the sweep writes sweep.svg and sweep.md")
    args = parser.parse_args()

    if not args.no_build:
        build_bench_preset()
    floor = os.path.abspath(os.path.join(args.build_dir, "bench", "bitrell_io_floor"))

    rows = []
    with tempfile.TemporaryDirectory(prefix="bitrell-bench-") as work:
        tool = os.path.join(install_as_shipped(args.build_dir, os.path.join(work, "prefix")),
                            "Bitrell.exe")
        if args.sweep:
            main_sweep(args, tool, floor, work)
            return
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

    print("| input | pairs | Bitrell.exe | static C floor | ratio (median of pairs) |"
          " Bitrell.exe GB/s | peak RSS Bitrell.exe | peak RSS floor |")
    print("|---|---|---|---|---|---|---|---|")
    for label, pairs, t_tool, t_floor, ratio, rss_tool, rss_floor, size in rows:
        print("| %s | %d | %.2f ms | %.2f ms | %.3f | %.2f | %.1f MiB | %.1f MiB |" % (
            label, pairs, t_tool * 1e3, t_floor * 1e3, ratio, size / t_tool / 1e9,
            rss_tool / 1024, rss_floor / 1024))


if __name__ == "__main__":
    main()
