#!/usr/bin/env python3
"""The field's route to 10-bit DPX files: bitrell-frames --dpx against ffmpeg
(image2: raw frames to DPX) and oiiotool (16-bit TIFF frames to DPX, --frames),
on the same page-cached frames of one size, each program writing every output
anew in each round (the old ones are removed first, and what the system still
had to write back is written, untimed).

    bench/dpx.py [--build-dir build/bench] [--no-build] [--rounds 3]
                 [--frames 100] [--size 1920x1080]

Builds the `bench` preset first unless --no-build, and times bitrell-frames as
it ships (installed with --strip). The frames are random, each its own; the TIFF
frames, which oiiotool reads, are ffmpeg's of the same pixels. Before timing,
every program's DPX files are decoded by ffmpeg and checked to hold the same
pixels, and bitrell-frames' image data to be ffmpeg's byte for byte. Each round
runs every program once, in an order that rotates; the table gives each one's
median time, its frames per second, and how many times faster bitrell-frames is.
Needs ffmpeg and oiiotool (Debian's ffmpeg and openimageio-tools).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from support.bench import build_bench_preset, install_as_shipped, warm  # noqa: E402
from support.fileformat import dpx_fields  # noqa: E402
from support.harness import read, scratch, write  # noqa: E402

FFMPEG = ["ffmpeg", "-v", "error", "-y"]


def raw_input(size):
    return ["-f", "image2", "-c:v", "rawvideo", "-pix_fmt", "rgba64be", "-video_size", size,
            "-framerate", "24"]


def make_frames(folder, count, size):
    """count random rgba64be frames of `size`, and ffmpeg's 16-bit TIFFs of them."""
    width, height = (int(n) for n in size.split("x"))
    os.makedirs(os.path.join(folder, "tif"))
    for i in range(1, count + 1):
        write(os.path.join(folder, "raw", "f.%04d.rgba16" % i), os.urandom(width * height * 8))
    subprocess.run(FFMPEG + raw_input(size) + ["-i", "raw/f.%04d.rgba16", "-pix_fmt", "rgb48le",
                                               "-c:v", "tiff", "tif/f.%04d.tif"],
                   cwd=folder, check=True)
    for sub in ("raw", "tif"):
        for name in os.listdir(os.path.join(folder, sub)):
            warm(os.path.join(folder, sub, name))


def decoded(path):
    """A DPX file's pixels, as ffmpeg decodes them: 16 bits a component."""
    return subprocess.run(FFMPEG + ["-i", path, "-f", "rawvideo", "-pix_fmt", "rgb48be", "-"],
                          capture_output=True, check=True).stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build-dir", default="build/bench")
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--frames", type=int, default=100)
    parser.add_argument("--size", default="1920x1080")
    args = parser.parse_args()
    for tool in ("ffmpeg", "oiiotool"):
        if not shutil.which(tool):
            sys.exit("%s is not on PATH" % tool)
    if not args.no_build:
        build_bench_preset()
    count, size = args.frames, args.size
    with scratch("bitrell-dpx-") as work:
        batch = os.path.join(install_as_shipped(args.build_dir, os.path.join(work, "prefix")),
                             "bitrell-frames")
        make_frames(work, count, size)
        programs = {
            "bitrell-frames --dpx": [batch, "-q", "--dpx", "--size", size, "raw/f.%04d.rgba16",
                                     "-o", "out/bitrell/f.%04d.dpx"],
            "ffmpeg (image2, raw to DPX)": FFMPEG + raw_input(size) + [
                "-i", "raw/f.%04d.rgba16", "-pix_fmt", "gbrp10be", "-c:v", "dpx",
                "out/ffmpeg/f.%04d.dpx"],
            "oiiotool (TIFF to DPX, --frames)": [
                "oiiotool", "--frames", "1-%d" % count, "tif/f.#.tif", "-d", "uint10",
                "-o", "out/oiiotool/f.#.dpx"],
        }
        folders = dict(zip(programs, ("bitrell", "ffmpeg", "oiiotool")))

        def run(name):
            out = os.path.join(work, "out", folders[name])
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            os.sync()  # no program pays for writing back another's outputs
            start = time.perf_counter()
            subprocess.run(programs[name], cwd=work, check=True, stdout=subprocess.DEVNULL)
            elapsed = time.perf_counter() - start
            if len(os.listdir(out)) != count:
                sys.exit("%s made %d files of %d" % (name, len(os.listdir(out)), count))
            return elapsed

        # The same pixels from every program before anything is timed.
        for name in programs:
            run(name)
        for i in range(1, count + 1):
            files = {f: os.path.join(work, "out", f, "f.%04d.dpx" % i) for f in folders.values()}
            if dpx_fields(read(files["bitrell"]))["image"] != \
                    dpx_fields(read(files["ffmpeg"]))["image"]:
                sys.exit("frame %d: bitrell-frames' image data is not ffmpeg's" % i)
            pixels = {f: decoded(path) for f, path in files.items()}
            if len(set(pixels.values())) != 1:
                sys.exit("frame %d: the programs' DPX files hold different pixels" % i)

        times = {name: [] for name in programs}
        names = list(programs)
        for r in range(args.rounds):
            for name in names[r % len(names):] + names[:r % len(names)]:
                times[name].append(run(name))
                print("%s: %.2f s" % (name, times[name][-1]), file=sys.stderr, flush=True)

    ours = statistics.median(times[names[0]])
    width, height = (int(n) for n in size.split("x"))
    print("%d frames of %s (%.1f MB each), %d cores; median of %d rounds\n"
          % (count, size, 8 * width * height / 1e6, os.cpu_count(), args.rounds))
    print("| program | seconds | frames per second | bitrell-frames is |")
    print("|---|---|---|---|")
    for name in names:
        seconds = statistics.median(times[name])
        print("| %s | %.2f | %.0f | %s |" % (name, seconds, count / seconds,
                                            "" if name == names[0] else "%.0fx faster"
                                            % (seconds / ours)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
