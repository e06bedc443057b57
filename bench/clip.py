#!/usr/bin/env python3
"""Times three routes from a ProRes 4444 clip (48 frames, 4:4:4 with alpha, made
by ffmpeg) to 10-bit DPX frames, at each size asked for, and prints a table for
the docs:

  pipe          ffmpeg -fps_mode passthrough -f rawvideo -pix_fmt gbrp16le - | bitrell-frames --stream -
  ffmpeg        ffmpeg writing 10-bit DPX itself (-pix_fmt gbrp10le)
  intermediate  ffmpeg writing 16-bit frames (rgba64le) to disk, then bitrell-frames
  cat           the pipe alone: ffmpeg's frames read by cat and thrown away, the
                floor of any route through a pipe

Before timing, the routes' outputs are checked: the pipe's and the intermediate
route's pixels equal, ffmpeg's within one code value of them (it rounds; the
format takes the top 10 bits). Each route runs in every round, in turn, with
its outputs removed before; the table gives each route's median wall time, the
scratch disk it needs beyond the DPX files (the 16-bit frames), and the peak
resident memory of bitrell-frames on the pipe. --glibc-tunables sets
GLIBC_TUNABLES for every route (glibc.malloc.hugetlb=1 puts ffmpeg's frame
buffers in huge pages, which spares it most of its page faults).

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


def make_clip(folder, size):
    path = os.path.join(folder, "clip-%s.mov" % size)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=%s:rate=24" % size, "-f", "lavfi", "-i",
                    "gradients=size=%s:rate=24" % size, "-filter_complex",
                    "[1]format=gray[a];[0][a]alphamerge", "-frames:v", str(FRAMES),
                    "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le", path],
                   check=True)
    return path


def routes(exe, clip, size, out, peak_file):
    """Each route's shell command, writing out/ROUTE/shot.NNNN.dpx."""
    pattern = os.path.join(out, "%s", "shot.%%04d.dpx")
    return {
        "pipe": "ffmpeg -v error -i '%s' -fps_mode passthrough -f rawvideo -pix_fmt gbrp16le - | "
                "/usr/bin/time -f %%M -o '%s' '%s' -q --stream - --pix-fmt gbrp16le --size %s "
                "--dpx --start %d -o '%s'" % (clip, peak_file, exe, size, FIRST, pattern % "pipe"),
        "ffmpeg": "mkdir -p '%s' && ffmpeg -v error -i '%s' -fps_mode passthrough -pix_fmt gbrp10le -start_number %d "
                  "'%s'" % (os.path.join(out, "ffmpeg"), clip, FIRST, pattern % "ffmpeg"),
        "intermediate": "mkdir -p '%s' && ffmpeg -v error -i '%s' -fps_mode passthrough -f image2 -c:v rawvideo "
                        "-pix_fmt rgba64le -start_number %d '%s' && '%s' -q --pix-fmt rgba64le "
                        "--size %s --dpx '%s'" % (
                            os.path.join(out, "intermediate"), clip, FIRST,
                            os.path.join(out, "intermediate", "shot.%04d.rgba16"), exe, size,
                            os.path.join(out, "intermediate", "shot.%04d.rgba16")),
        "cat": "ffmpeg -v error -i '%s' -fps_mode passthrough -f rawvideo -pix_fmt gbrp16le - | cat >/dev/null" % clip,
    }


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
        pipe = components(os.path.join(out, "pipe", name))
        intermediate = components(os.path.join(out, "intermediate", name))
        if not numpy.array_equal(pipe, intermediate):
            sys.exit("%s: the pipe's pixels are not the intermediate route's" % name)
        ffmpeg = components(os.path.join(out, "ffmpeg", name))
        if numpy.abs(ffmpeg - pipe).max() > 1:
            sys.exit("%s: ffmpeg's pixels are more than a code value from the pipe's" % name)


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
    exe = os.path.abspath(args.exe)
    rows = []
    with scratch("bitrell-clip-") as work:
        for size in args.sizes:
            clip = make_clip(work, size)
            out = os.path.join(work, "out")
            peak_file = os.path.join(work, "peak")
            commands = routes(exe, clip, size, out, peak_file)
            for command in commands.values():  # once to check, and to warm the caches
                subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)
            check(out)
            scratch_peak = scratch_bytes(os.path.join(out, "intermediate"))
            times = {route: [] for route in commands}
            peaks = []
            for _ in range(args.rounds):
                for route, command in commands.items():
                    shutil.rmtree(os.path.join(out, route), ignore_errors=True)
                    start = time.perf_counter()
                    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)
                    times[route].append(time.perf_counter() - start)
                    if route == "pipe":
                        with open(peak_file) as f:
                            peaks.append(int(f.read().split()[-1]))
                shutil.rmtree(out)
            median = {route: statistics.median(t) for route, t in times.items()}
            rows.append((size, median, scratch_peak, max(peaks)))
            print("%s: %s" % (size, {r: ["%.2f" % s for s in t] for r, t in times.items()}),
                  file=sys.stderr)
    print("| Size | Pipe | ffmpeg's DPX | 16-bit intermediates | ffmpeg into cat | Pipe / "
          "ffmpeg | Pipe / cat | Scratch (pipe, intermediates) | bitrell-frames peak memory |")
    print("|---|---|---|---|---|---|---|---|---|")
    for size, median, scratch_peak, peak in rows:
        print("| %s | %.2f s | %.2f s | %.2f s | %.2f s | %.2f | %.2f | 0, %.2f GB | %.1f MiB |" % (
            size, median["pipe"], median["ffmpeg"], median["intermediate"], median["cat"],
            median["pipe"] / median["ffmpeg"], median["pipe"] / median["cat"],
            scratch_peak / 1e9, peak / 1024))
    return 0


if __name__ == "__main__":
    sys.exit(main())
