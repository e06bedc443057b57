#!/usr/bin/env python3
"""Many-frames benchmark: bitrell-frames on one and on two threads (and on two
with --dpx, with --manifest, each output hashed as it is written and listed in
an ASC MHL generation, and with --sync, each output's data written to the
storage before it is put in place) against two frames floors
(bench/frames_floor.c: each frame's system calls on two threads of one process,
packing nothing; one renames a named temporary, the other links a file without
a name) and against Bitrell.exe run once per frame under `xargs -P2`, over
page-cached folders of small and of large frames, every run making new outputs
(the old ones are removed first, and the disk synced, untimed).

    bench/frames.py [--build-dir build/bench] [--no-build] [--rounds 5]
                    [--small 2000] [--large 200]

Builds the `bench` preset first unless --no-build, and times the programs as they
ship: installed with --strip into a scratch folder. Each round runs every
program once, in an order that rotates from round to round; the table gives each
program's median time, its frames and input bytes per second, and the medians of
its per-round ratios to each floor. Before timing, the outputs of bitrell-frames
and of the tool are checked to be the same bytes.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from support.bench import build_bench_preset, install_as_shipped, write_frames  # noqa: E402
from support.harness import output_name as output, read  # noqa: E402


def dpx_output(name):
    return output(name)[:-len(".rgb10")] + ".dpx"


def remove_outputs(names, made=output):
    for name in names:
        if os.path.exists(made(name)):
            os.remove(made(name))


def timed(argv, names, stdin=None, made=output):
    """The seconds `argv` takes to make each frame's output, named by `made`,
    in a folder of the frames alone."""
    remove_outputs(names)
    remove_outputs(names, dpx_output)
    # A manifest's history from the run before: each run starts its own.
    shutil.rmtree(os.path.join(os.path.dirname(names[0]), "ascmhl"), ignore_errors=True)
    os.sync()  # no program pays for the writing back of another's outputs
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        subprocess.run(argv, stdin=stdin, stdout=null, check=True)
        elapsed = time.perf_counter() - start
    if not all(os.path.exists(made(n)) for n in names):
        sys.exit("%s left frames unconverted" % argv[0])
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build-dir", default="build/bench")
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--small", type=int, default=2000, help="frames of 64 KiB")
    parser.add_argument("--large", type=int, default=200, help="frames of 16 MiB")
    args = parser.parse_args()
    if not args.no_build:
        build_bench_preset()
    floor = os.path.abspath(os.path.join(args.build_dir, "bench", "bitrell_frames_floor"))

    with tempfile.TemporaryDirectory(prefix="bitrell-frames-bench-") as work:
        bin_dir = install_as_shipped(args.build_dir, os.path.join(work, "prefix"))
        batch = os.path.join(bin_dir, "bitrell-frames")
        tool = os.path.join(bin_dir, "Bitrell.exe")

        rows = []
        for label, count, size, shape in (
                ("%d frames of 64 KiB" % args.small, args.small, 64 << 10, "128x64"),
                ("%d frames of 16 MiB" % args.large, args.large, 16 << 20, "2048x1024")):
            if count == 0:
                continue
            folder = os.path.join(work, "frames")
            names = write_frames(folder, count, size, "shot.%04d.rgba16", first=1001)
            pairs = os.path.join(work, "pairs")
            with open(pairs, "wb") as f:
                for name in names:
                    f.write(name.encode() + b"\0" + output(name).encode() + b"\0")

            def xargs_route():
                with open(pairs, "rb") as stdin:
                    return timed(["xargs", "-0", "-n2", "-P2", tool], names, stdin)

            programs = [
                ("bitrell-frames -j1", lambda: timed([batch, "-q", "-j1", folder], names)),
                ("bitrell-frames -j2", lambda: timed([batch, "-q", "-j2", folder], names)),
                ("bitrell-frames -j2 --dpx",
                 lambda: timed([batch, "-q", "-j2", "--dpx", "--size", shape, folder], names,
                               made=dpx_output)),
                ("bitrell-frames -j2 --manifest",
                 lambda: timed([batch, "-q", "-j2", "--manifest", folder], names)),
                ("C floor, 2 threads", lambda: timed([floor, "2", *names], names)),
                ("C floor unnamed, 2 threads",
                 lambda: timed([floor, "--unnamed", "2", *names], names)),
                ("Bitrell.exe under xargs -P2", xargs_route),
            ]
            # The same bytes from both programs, before anything is timed.
            timed([batch, "-q", "-j2", folder], names)
            batch_bytes = [read(output(n)) for n in names[:3]]
            xargs_route()
            if batch_bytes != [read(output(n)) for n in names[:3]]:
                sys.exit("bitrell-frames and Bitrell.exe gave different bytes")

            # --sync in rounds of its own, after the others, so that its writes to
            # the disk slow no other program; its ratio is to the floor's median.
            synced = ("bitrell-frames -j2 --sync",
                      lambda: timed([batch, "-q", "-j2", "--sync", folder], names))
            times = {name: [] for name, _ in programs + [synced]}
            os.sync()
            for r in range(args.rounds):
                k = r % len(programs)
                for name, run in programs[k:] + programs[:k]:
                    times[name].append(run())
            for _ in range(args.rounds):
                times[synced[0]].append(synced[1]())
            def ratio(name, floor_name):
                floor_times = times[floor_name]
                if name == synced[0]:
                    ratios = [t / statistics.median(floor_times) for t in times[name]]
                else:
                    ratios = [t / f for t, f in zip(times[name], floor_times)]
                return statistics.median(ratios)

            for name, _ in programs[:4] + [synced] + programs[4:]:
                median = statistics.median(times[name])
                rows.append((label, name, median, count / median, count * size / median / 1e9,
                             ratio(name, "C floor, 2 threads"),
                             ratio(name, "C floor unnamed, 2 threads")))
            shutil.rmtree(folder)

    print("| frames | program | median s | frames/s | input GB/s | / renaming floor "
          "| / unnamed floor |")
    print("|---|---|---|---|---|---|---|")
    for label, name, median, fps, gbps, renaming, linking in rows:
        print("| %s | %s | %.3f | %.0f | %.2f | %.2f | %.2f |"
              % (label, name, median, fps, gbps, renaming, linking))
    medians = {(label, name): median for label, name, median, *_ in rows}
    print()
    for label in dict.fromkeys(label for label, *_ in rows):
        print("%s: --manifest takes %.3f times the time of -j2 alone" % (
            label, medians[label, "bitrell-frames -j2 --manifest"] /
            medians[label, "bitrell-frames -j2"]))


if __name__ == "__main__":
    main()
