#!/usr/bin/env python3
"""Times a rerun of the user's guide's many-frames command after a few frames
failed: every frame again (--redo) against the default, which converts only the
frames without a complete output. Prints a table for the docs. With --against,
another build (an earlier release) runs the same reruns in the same rounds,
the two alternating, and the table gives both programs' medians.

    bench/rerun.py --exe build/release/bitrell-frames [--frames 10000] [--frame-kib 64]
                   [--against OTHER --rounds 11]
"""

import argparse
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from support.bench import write_frames  # noqa: E402
from support.docs import block, edit  # noqa: E402
from support.harness import output_name, run_block, scratch  # noqa: E402


def timed(script, folder, env):
    """The block's time in seconds, and its last line."""
    start = time.perf_counter()
    result = run_block(script, folder, env)
    seconds = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("failed:\n%s\n%s" % (script, result.stderr.decode()[-2000:]))
    return seconds, result.stdout.decode().strip().splitlines()[-1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--against", help="another bitrell-frames, timed in the same rounds")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--frames", type=int, default=10000)
    parser.add_argument("--frame-kib", type=int, default=64)
    args = parser.parse_args()
    script = block("many-frames")
    redo = edit(script, "bitrell-frames frames", "bitrell-frames --redo frames")
    programs = [("this", args.exe)] + ([("against", args.against)] if args.against else [])
    with scratch("bitrell-rerun-") as work:
        envs = {}
        for label, exe in programs:
            bin_dir = os.path.join(work, "bin-" + label)
            os.makedirs(bin_dir)
            os.symlink(os.path.abspath(exe), os.path.join(bin_dir, "bitrell-frames"))
            envs[label] = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
        names = []  # reels of 1000 frames
        for first in range(0, args.frames, 1000):
            reel = os.path.join(work, "frames", "reel%d" % (first // 1000))
            names += write_frames(reel, min(1000, args.frames - first), args.frame_kib << 10,
                                  "frame%06d.rgba16", first)
        print("first run: %.2f s, %s" % timed(script, work, envs["this"]), file=sys.stderr)

        def break_some():
            # Three frames failed (no output) and one output was cut short.
            for name in names[10:13]:
                os.remove(os.path.join(work, output_name(name)))
            with open(os.path.join(work, output_name(names[20])), "r+b") as f:
                f.truncate(1000)

        times = {}  # (rerun, program) -> seconds of each round
        lines = {}
        for round_number in range(args.rounds):
            order = programs if round_number % 2 == 0 else programs[::-1]
            for rerun, command in [("every frame again (--redo)", redo),
                                   ("only frames without a complete output", script)]:
                for label, _ in order:
                    break_some()
                    seconds, line = timed(command, work, envs[label])
                    times.setdefault((rerun, label), []).append(seconds)
                    lines[rerun] = line
    print("%d frames of %d KiB, %d cores; 3 outputs missing and 1 cut short; median of %d"
          " rounds\n" % (args.frames, args.frame_kib, os.cpu_count(), args.rounds))
    heads = ["rerun"] + ["%s s" % label for label, _ in programs]
    if args.against:
        heads.append("this / against")
    print("| %s | the last line |\n|%s---|" % (" | ".join(heads), "---|" * len(heads)))
    for rerun in lines:
        medians = [statistics.median(times[(rerun, label)]) for label, _ in programs]
        cells = ["%.3f" % m for m in medians]
        if args.against:
            cells.append("%.3f" % (medians[0] / medians[1]))
        print("| %s | %s | %s |" % (rerun, " | ".join(cells), lines[rerun]))


if __name__ == "__main__":
    main()
