#!/usr/bin/env python3
"""Times bitrell-frames --check over deliveries of DPX files at 1920x1080
(2,000 by default), page-cached, and prints a table for the docs.

The first delivery is made from one header that bitrell-frames writes
(--stream, one frame, --dpx with a rate and a time code), each file given its
own frame position and time code, running on; the second, a vendor's, from one
that ffmpeg's DPX encoder writes (little-endian, its image data at 1664). Each
file has its full length: sparse past the header, since --check reads the
headers alone. Before timing, a check of each delivery must find no problem,
and one of the first with a gap, a stray and a time code break must find
exactly those.

Then --check --against over frames of the same size (100 by default) and their
DPX outputs, page-cached: it reads both and converts each frame again, and is
timed beside a loop reading both (the speed of reading both) and beside the
conversion itself. Before timing, it must find no problem, and one picture
swapped under its header.

    bench/check.py --exe build/bench/bitrell-frames [--files 2000] [--rounds 5]
                   [--against-frames 100]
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


def make_vendor_delivery(folder, files):
    """ffmpeg's own 10-bit DPX frame's header, each file its full length."""
    one = os.path.join(folder, "vendor-one.dpx")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                    "color=gray:size=%dx%d" % (WIDTH, HEIGHT), "-frames:v", "1", "-pix_fmt",
                    "gbrp10le", one], check=True)
    with open(one, "rb") as f:
        header = f.read(1664)
    length = os.path.getsize(one)
    delivery = os.path.join(folder, "vendor")
    os.makedirs(delivery)
    for k in range(files):
        with open(os.path.join(delivery, "shot.%04d.dpx" % (FIRST + k)), "wb") as f:
            f.write(header)
            f.truncate(length)
    return delivery


def check(exe, pattern, frames, expected_status):
    result = subprocess.run([exe, "--check", "--frames", frames, pattern], capture_output=True)
    if result.returncode != expected_status:
        sys.exit("--check: exit status %d\n%s" % (result.returncode, result.stdout.decode()))
    return result.stdout.decode()


def whole(exe, pattern, frames, files):
    """Checks the delivery `pattern` names, which must have no problem: its
    sequence's line, then the count."""
    out = check(exe, pattern, frames, 0).splitlines()
    if len(out) != 2 or not out[0].startswith(pattern + " %s: %d files of " % (frames, files)) \
            or out[1] != "%d files checked: 0 problems in 0 files" % files:
        sys.exit("a whole delivery: %r" % out)


def median_time(exe, pattern, frames, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        check(exe, pattern, frames, 0)
        times.append(time.perf_counter() - start)
    print("rounds: %s" % ["%.3f" % t for t in times], file=sys.stderr)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--against-frames", type=int, default=100,
                        help="frames for --check --against (0: none)")
    args = parser.parse_args()
    exe = os.path.abspath(args.exe)
    last = FIRST + args.files - 1
    with scratch("bitrell-check-") as work:
        delivery = make_delivery(exe, work, args.files)
        pattern = os.path.join(delivery, "shot.%04d.dpx")
        frames = "%d-%d" % (FIRST, last)
        whole(exe, pattern, frames, args.files)
        # A gap, a stray and a break are found, and nothing else.
        gap, broken = FIRST + 10, FIRST + 20
        os.rename(pattern % gap, pattern % (last + 1))
        with open(pattern % broken, "r+b") as f:
            f.seek(1920)
            f.write(struct.pack(">I", bcd(broken - FIRST + 5)))
        out = check(exe, pattern, frames, 1).splitlines()
        if len(out) != 5 or "missing from the sequence" not in out[1] \
                or "time code" not in out[2] or "stray" not in out[3]:
            sys.exit("a spoiled delivery: %r" % out)
        os.rename(pattern % (last + 1), pattern % gap)
        with open(pattern % broken, "r+b") as f:
            f.seek(1920)
            f.write(struct.pack(">I", bcd(broken - FIRST)))
        whole(exe, pattern, frames, args.files)  # and warm
        own = median_time(exe, pattern, frames, args.rounds)
        vendor = os.path.join(make_vendor_delivery(work, args.files), "shot.%04d.dpx")
        whole(exe, vendor, frames, args.files)  # and warm
        theirs = median_time(exe, vendor, frames, args.rounds)
    print("| Files | Size | Headers | --check (median of %d) | Files a second |" % args.rounds)
    print("|---|---|---|---|---|")
    for what, median in (("this tool's: big-endian, at 2048", own),
                         ("ffmpeg's: little-endian, at 1664", theirs)):
        print("| %d | %dx%d | %s | %.3f s | %.0f |" % (args.files, WIDTH, HEIGHT, what, median,
                                                       args.files / median))
    if args.against_frames:
        print()
        against(exe, args.against_frames, args.rounds)
    return 0


def timed(argv, expected_status=0):
    start = time.perf_counter()
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if result.returncode != expected_status:
        sys.exit("%s: exit status %d\n%s" % (argv[0], result.returncode, result.stdout.decode()))
    return elapsed, result.stdout.decode()


def read_all(paths):
    """Seconds to read every byte of `paths` into one buffer, 1 MiB a read: the
    floor of a check that reads both (cat would splice them to /dev/null unread)."""
    buffer = bytearray(1 << 20)
    start = time.perf_counter()
    for path in paths:
        with open(path, "rb", buffering=0) as f:
            while f.readinto(buffer):
                pass
    return time.perf_counter() - start


def against(exe, count, rounds):
    """--check --against over `count` frames and their outputs, beside cat."""
    with scratch("bitrell-against-") as work:
        frames = os.path.join(work, "frames")
        os.makedirs(frames)
        piece = os.urandom(WIDTH * 8 * 64)
        frame = (piece * (HEIGHT // 64 + 1))[:WIDTH * HEIGHT * 8]
        for k in range(count):
            with open(os.path.join(frames, "shot.%04d.rgba16" % (FIRST + k)), "wb") as f:
                f.write(frame[k * 8:] + frame[:k * 8])  # each frame its own picture
        conversion = ["--dpx", "--size", "%dx%d" % (WIDTH, HEIGHT), "--source-name", "shot",
                      "-o", os.path.join(work, "dpx", "shot.%04d.dpx"),
                      os.path.join(frames, "shot.%04d.rgba16")]
        timed([exe, "-q", *conversion])
        outputs = sorted(os.path.join(work, "dpx", n) for n in os.listdir(os.path.join(work, "dpx")))
        inputs = sorted(os.path.join(frames, n) for n in os.listdir(frames))
        clean = "%d files checked: 0 problems in 0 files" % count
        if timed([exe, "--check", "--against", "-q", *conversion])[1].splitlines()[1:] != [clean]:
            sys.exit("--check --against found problems in a whole delivery")
        # One picture under another frame's header is found, and nothing else.
        swapped = outputs[count // 2]
        with open(swapped, "rb") as f:
            kept = f.read()
        with open(outputs[0], "rb") as f:
            other = f.read()
        with open(swapped, "wb") as f:
            f.write(kept[:2048] + other[2048:])
        out = timed([exe, "--check", "--against", "-q", *conversion], 1)[1].splitlines()
        if len(out) != 3 or "its picture is not its source's conversion" not in out[1]:
            sys.exit("a swapped picture: %r" % out)
        with open(swapped, "wb") as f:
            f.write(kept)
        programs = [
            ("reading both, one thread (1 MiB reads)", inputs + outputs),
            ("bitrell-frames --check --against -j1", [exe, "--check", "--against", "-q", "-j1",
                                                      *conversion]),
            ("bitrell-frames --check --against -j2", [exe, "--check", "--against", "-q", "-j2",
                                                      *conversion]),
            ("bitrell-frames -j2 --redo (the conversion)", [exe, "-q", "-j2", "--redo",
                                                             *conversion]),
        ]
        times = {name: [] for name, _ in programs}
        for r in range(rounds):
            k = r % len(programs)
            for name, argv in programs[k:] + programs[:k]:
                if argv[0] != exe:
                    times[name].append(read_all(argv))
                else:
                    times[name].append(timed(argv)[0])
        total = sum(os.path.getsize(p) for p in inputs + outputs)
        floor = statistics.median(times[programs[0][0]])
        print("| %d frames of %dx%d and their DPX files (%.2f GB) | median s | GB/s read | "
              "time / reading's |" % (count, WIDTH, HEIGHT, total / 1e9))
        print("|---|---|---|---|")
        for name, _ in programs:
            median = statistics.median(times[name])
            print("| %s | %.3f | %.2f | %.2f |" % (name, median, total / median / 1e9,
                                                   median / floor))


if __name__ == "__main__":
    sys.exit(main())
