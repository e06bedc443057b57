#!/usr/bin/env python3
"""Times bitrell-frames --check over a delivery of DPX files at 1920x1080
(2,000 by default), page-cached, and prints a table for the docs.

The delivery is made from one header that bitrell-frames writes (--stream, one
frame, --dpx with a rate and a time code), each file given its own frame
position and time code, running on, and its full length: sparse past the
header, since --check reads the headers alone. Before timing, a check of the
delivery must find no problem, and one with a gap, a stray and a time code
break must find exactly those.

    bench/check.py --exe build/bench/bitrell-frames [--files 2000] [--rounds 5]
"""

import argparse
import os
import statistics
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from support.harness import scratch  # noqa: E402

WIDTH, HEIGHT = 1920, 1080
FIRST = 1001


def bcd(frame):
    """The time code of `frame` frames after 01:00:00:00 at 24 frames a second."""
    seconds, frames = divmod(frame, 24)
    minutes, seconds = divmod(seconds, 60)
    hours, minutes = divmod(minutes, 60)
    word = 0
    for value in (1 + hours, minutes, seconds, frames):
        word = word << 8 | (value // 10) << 4 | value % 10
    return word


def make_delivery(exe, folder, files):
    one = os.path.join(folder, "one")
    frame = bytes(WIDTH * HEIGHT * 6)
    subprocess.run([exe, "-q", "--stream", "-", "--pix-fmt", "gbrp16le", "--size",
                    "%dx%d" % (WIDTH, HEIGHT), "--dpx", "--frame-rate", "24", "--timecode",
                    "01:00:00:00", "-o", os.path.join(one, "s.%d.dpx")], input=frame, check=True)
    with open(os.path.join(one, "s.1.dpx"), "rb") as f:
        header = bytearray(f.read(2048))
    length = 2048 + WIDTH * HEIGHT * 4
    delivery = os.path.join(folder, "dpx")
    os.makedirs(delivery)
    for k in range(files):
        header[1712:1716] = struct.pack(">I", FIRST + k)
        header[1920:1924] = struct.pack(">I", bcd(k))
        path = os.path.join(delivery, "shot.%04d.dpx" % (FIRST + k))
        with open(path, "wb") as f:
            f.write(header)
            f.truncate(length)
    return delivery


def check(exe, pattern, frames, expected_status):
    result = subprocess.run([exe, "--check", "--frames", frames, pattern], capture_output=True)
    if result.returncode != expected_status:
        sys.exit("--check: exit status %d\n%s" % (result.returncode, result.stdout.decode()))
    return result.stdout.decode()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    exe = os.path.abspath(args.exe)
    last = FIRST + args.files - 1
    with scratch("bitrell-check-") as work:
        delivery = make_delivery(exe, work, args.files)
        pattern = os.path.join(delivery, "shot.%04d.dpx")
        frames = "%d-%d" % (FIRST, last)
        out = check(exe, pattern, frames, 0)
        if out != "%d files checked: 0 problems in 0 files\n" % args.files:
            sys.exit("a whole delivery: %r" % out)
        # A gap, a stray and a break are found, and nothing else.
        gap, broken = FIRST + 10, FIRST + 20
        os.rename(pattern % gap, pattern % (last + 1))
        with open(pattern % broken, "r+b") as f:
            f.seek(1920)
            f.write(struct.pack(">I", bcd(broken - FIRST + 5)))
        out = check(exe, pattern, frames, 1).splitlines()
        if len(out) != 5 or "missing from the sequence" not in out[0] or "stray" not in out[3]:
            sys.exit("a spoiled delivery: %r" % out)
        os.rename(pattern % (last + 1), pattern % gap)
        with open(pattern % broken, "r+b") as f:
            f.seek(1920)
            f.write(struct.pack(">I", bcd(broken - FIRST)))
        check(exe, pattern, frames, 0)  # and warm
        times = []
        for _ in range(args.rounds):
            start = time.perf_counter()
            check(exe, pattern, frames, 0)
            times.append(time.perf_counter() - start)
    print("| Files | Size | --check (median of %d) | Files a second |" % args.rounds)
    print("|---|---|---|---|")
    median = statistics.median(times)
    print("| %d | %dx%d | %.3f s | %.0f |" % (args.files, WIDTH, HEIGHT, median,
                                              args.files / median))
    print("rounds: %s" % ["%.3f" % t for t in times], file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
