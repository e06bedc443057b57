#!/usr/bin/env python3
"""Times the routes from a ProRes 4444 clip (48 frames, 4:4:4 with alpha, made
by ffmpeg) to 10-bit DPX frames, at each size asked for, and prints a table for
the docs:

  clip          bitrell-frames --clip: ffmpeg decodes into a pipe to it, in
                the environment the user gives (none here), so with its huge pages
  small pages   the same with GLIBC_TUNABLES=glibc.malloc.hugetlb=0: the share of
                the huge pages bitrell-frames asks for on ffmpeg's behalf
  ffmpeg        ffmpeg writing 10-bit DPX itself (-pix_fmt gbrp10le)
  ffmpeg N      the same with -threads N -filter_threads N, N the CPUs the
                bench may use (taskset limits them): the best of the two is
                ffmpeg's own route at its best threading
  pipe          ffmpeg -fps_mode passthrough -f rawvideo -pix_fmt gbrp16le - | bitrell-frames --stream -
  intermediate  ffmpeg writing 16-bit frames (rgba64le) to disk, then bitrell-frames
  cat           ffmpeg's frames through a pipe, read by cat and thrown away: the
                floor of any route through a pipe

A second table gives the farm's cost of a task: one --slice I/4 of an intra-frame
clip (ProRes 4444, as above) and of a long-GOP one (H.264, groups of 24 with
B-frames), each of 192 frames at the first size,
each against a quarter of the whole run's time, for the first, a middle and the
last task (a middle task's range is sought; its frames known by their times).

Before timing, the routes' outputs are checked: the clip's, the pipe's and the
intermediate route's pixels equal, ffmpeg's within one code value of them (it
rounds; the format takes the top 10 bits). Each route runs in every round, in
turn, with its outputs removed before; the table gives each route's median wall
time, the median CPU time of its processes (user and system, ffmpeg's and
bitrell-frames' together), the ratios of the clip route to ffmpeg's own at its
best (the faster of its two threadings, by wall time), the
scratch disk the intermediates need beyond the DPX files, and the peak resident
memory of the clip route's largest process. --glibc-tunables sets
GLIBC_TUNABLES for every route (the clip route then adds nothing of its own).

    bench/clip.py --exe build/bench/bitrell-frames [--sizes 1920x1080 3840x2160]
                  [--rounds 5] [--glibc-tunables glibc.malloc.hugetlb=1]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

import numpy

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from support.harness import scratch  # noqa: E402

FRAMES = 48
FIRST = 1001
TASK_FRAMES = 192  # a task's quarter of them is a farm's task in small
CPUS = len(os.sched_getaffinity(0))


def make_clip(folder, size, frames=FRAMES):
    path = os.path.join(folder, "clip-%s.mov" % size)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=%s:rate=24" % size, "-f", "lavfi", "-i",
                    "gradients=size=%s:rate=24" % size, "-filter_complex",
                    "[1]format=gray[a];[0][a]alphamerge", "-frames:v", str(frames),
                    "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le", path],
                   check=True)
    return path


def make_long_gop(folder, size, frames):
    path = os.path.join(folder, "gop-%s.mp4" % size)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=%s:rate=24" % size, "-frames:v", str(frames), "-c:v", "libx264",
                    "-pix_fmt", "yuv444p", "-g", "24", "-bf", "3", path], check=True)
    return path


def task_row(exe, clip, out, rounds):
    """The whole run's median wall time, and each of the tasks 0, 1 and 3 of 4."""
    base = "'%s' -q --clip '%s' --dpx -o '%s'" % (exe, clip, os.path.join(out, "s.%04d.dpx"))
    commands = {"whole": base}
    for task in (0, 1, 3):
        commands[task] = base + " --slice %d/4" % task
    walls = {name: [] for name in commands}
    for _ in range(rounds + 1):  # the first round warms the caches
        for name, command in commands.items():
            shutil.rmtree(out, ignore_errors=True)
            walls[name].append(timed(command)[0])
    return {name: statistics.median(t[1:]) for name, t in walls.items()}


def routes(exe, clip, size, out):
    """Each route's shell command, writing out/ROUTE/shot.NNNN.dpx."""
    pattern = os.path.join(out, "%s", "shot.%%04d.dpx")
    clip_route = "'%s' -q --clip '%s' --dpx --start %d -o '%s'"
    return {
        "clip": clip_route % (exe, clip, FIRST, pattern % "clip"),
        "small pages": "GLIBC_TUNABLES=glibc.malloc.hugetlb=0 " + clip_route % (
            exe, clip, FIRST, pattern % "small pages"),
        "ffmpeg": "mkdir -p '%s' && ffmpeg -v error -i '%s' -fps_mode passthrough -pix_fmt gbrp10le -start_number %d "
                  "'%s'" % (os.path.join(out, "ffmpeg"), clip, FIRST, pattern % "ffmpeg"),
        "ffmpeg N": "mkdir -p '%s' && ffmpeg -v error -threads %d -filter_threads %d -i '%s' "
                    "-fps_mode passthrough -pix_fmt gbrp10le -start_number %d '%s'" % (
                        os.path.join(out, "ffmpeg N"), CPUS, CPUS, clip, FIRST,
                        pattern % "ffmpeg N"),
        "pipe": "ffmpeg -v error -i '%s' -fps_mode passthrough -f rawvideo -pix_fmt gbrp16le - | "
                "'%s' -q --stream - --pix-fmt gbrp16le --size %s --dpx --start %d -o '%s'" % (
                    clip, exe, size, FIRST, pattern % "pipe"),
        "intermediate": "mkdir -p '%s' && ffmpeg -v error -i '%s' -fps_mode passthrough -f image2 -c:v rawvideo "
                        "-pix_fmt rgba64le -start_number %d '%s' && '%s' -q --pix-fmt rgba64le "
                        "--size %s --dpx '%s'" % (
                            os.path.join(out, "intermediate"), clip, FIRST,
                            os.path.join(out, "intermediate", "shot.%04d.rgba16"), exe, size,
                            os.path.join(out, "intermediate", "shot.%04d.rgba16")),
        "cat": "ffmpeg -v error -i '%s' -fps_mode passthrough -f rawvideo -pix_fmt gbrp16le - | cat >/dev/null" % clip,
    }


def timed(command):
    """Runs a route: its wall time, the CPU time of all its processes, and the
    peak resident memory of the largest of them (KiB). The disk is synced first,
    untimed: no route pays for writing back another's outputs."""
    os.sync()
    start = time.perf_counter()
    process = subprocess.Popen(command, shell=True, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit("%s: exit status %d" % (command, status))
    # wait4's usage is the shell's and that of every process it waited for.
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def components(path):
    """A DPX file's 10-bit R, G and B codes, in either byte order of its words."""
    with open(path, "rb") as f:
        data = f.read()
    order = ">" if data[:4] == b"SDPX" else "<"
    offset = int.from_bytes(data[4:8], "big" if order == ">" else "little")
    words = numpy.frombuffer(data, dtype=order + "u4", offset=offset)
    return numpy.stack([(words >> shift) & 0x3ff for shift in (22, 12, 2)]).astype(numpy.int32)


def check(out):
    """The routes' outputs agree, as the module's text says."""
    for n in range(FIRST, FIRST + FRAMES):
        name = "shot.%04d.dpx" % n
        clip = components(os.path.join(out, "clip", name))
        for route in ("small pages", "pipe", "intermediate"):
            if not numpy.array_equal(clip, components(os.path.join(out, route, name))):
                sys.exit("%s: the %s route's pixels are not the clip route's" % (name, route))
        for route in ("ffmpeg", "ffmpeg N"):
            ffmpeg = components(os.path.join(out, route, name))
            if numpy.abs(ffmpeg - clip).max() > 1:
                sys.exit("%s: %s's pixels are more than a code value from the clip route's"
                         % (name, route))


def scratch_bytes(folder):
    return sum(os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder)
               if f.endswith(".rgba16"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--sizes", nargs="+", default=["1920x1080", "3840x2160"])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--glibc-tunables", help="GLIBC_TUNABLES for every route")
    args = parser.parse_args()
    if args.glibc_tunables:
        os.environ["GLIBC_TUNABLES"] = args.glibc_tunables
    else:
        os.environ.pop("GLIBC_TUNABLES", None)
    exe = os.path.abspath(args.exe)
    rows = []
    with scratch("bitrell-clip-") as work:
        for size in args.sizes:
            clip = make_clip(work, size)
            out = os.path.join(work, "out")
            commands = routes(exe, clip, size, out)
            for command in commands.values():  # once to check, and to warm the caches
                subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)
            check(out)
            scratch_peak = scratch_bytes(os.path.join(out, "intermediate"))
            walls = {route: [] for route in commands}
            cpus = {route: [] for route in commands}
            peaks = []
            for _ in range(args.rounds):
                for route, command in commands.items():
                    shutil.rmtree(os.path.join(out, route), ignore_errors=True)
                    wall, cpu, peak = timed(command)
                    walls[route].append(wall)
                    cpus[route].append(cpu)
                    if route == "clip":
                        peaks.append(peak)
                shutil.rmtree(out)
            wall = {route: statistics.median(t) for route, t in walls.items()}
            cpu = {route: statistics.median(t) for route, t in cpus.items()}
            rows.append((size, wall, cpu, scratch_peak, max(peaks)))
            print("%s: wall %s, CPU %s" % (size, {r: ["%.2f" % s for s in t] for r, t in walls.items()},
                                          {r: ["%.2f" % s for s in t] for r, t in cpus.items()}),
                  file=sys.stderr)
    tasks = []
    with scratch("bitrell-clip-tasks-") as work:
        for size in args.sizes[:1]:
            for kind, clip in (("intra (ProRes 4444)", make_clip(work, size, TASK_FRAMES)),
                               ("long GOP (H.264, B-frames)",
                                make_long_gop(work, size, TASK_FRAMES))):
                tasks.append((size, kind, task_row(exe, clip, os.path.join(work, "out"),
                                                   args.rounds)))
    print("%d CPUs" % CPUS)
    print()
    print("| Size | --clip | ffmpeg's DPX | ffmpeg's DPX, -threads %d | --clip / ffmpeg's best "
          "| small pages / ffmpeg's best | --stream pipe | 16-bit intermediates "
          "| ffmpeg into cat | --clip peak memory |" % CPUS)
    print("|---|---|---|---|---|---|---|---|---|---|")
    for size, wall, cpu, scratch_peak, peak in rows:
        best = min(("ffmpeg", "ffmpeg N"), key=lambda route: wall[route])
        print("| %s | %.2f s, CPU %.2f s | %.2f s, CPU %.2f s | %.2f s, CPU %.2f s "
              "| %.2f, CPU %.2f | %.2f, CPU %.2f "
              "| %.2f s | %.2f s (scratch %.2f GB) | %.2f s | %.0f MiB |" % (
                  size, wall["clip"], cpu["clip"], wall["ffmpeg"], cpu["ffmpeg"],
                  wall["ffmpeg N"], cpu["ffmpeg N"],
                  wall["clip"] / wall[best], cpu["clip"] / cpu[best],
                  wall["small pages"] / wall[best], cpu["small pages"] / cpu[best],
                  wall["pipe"], wall["intermediate"], scratch_peak / 1e9, wall["cat"],
                  peak / 1024))
    print()
    print("| Size | Clip (%d frames) | whole run | a quarter of it | task 0/4 | task 1/4 | task 3/4 "
          "| worst task / quarter |" % TASK_FRAMES)
    print("|---|---|---|---|---|---|---|---|")
    for size, kind, wall in tasks:
        quarter = wall["whole"] / 4
        print("| %s | %s | %.2f s | %.2f s | %.2f s | %.2f s | %.2f s | %.2f |" % (
            size, kind, wall["whole"], quarter, wall[0], wall[1], wall[3],
            max(wall[0], wall[1], wall[3]) / quarter))
    return 0


if __name__ == "__main__":
    sys.exit(main())
