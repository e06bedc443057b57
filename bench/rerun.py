#!/usr/bin/env python3
"""Times a rerun of the user's guide's many-frames command after a few frames
failed: every frame again (--redo) against the default, which converts only the
frames without a complete output. Prints a table for the docs.

    bench/rerun.py --exe build/release/bitrell-frames [--frames 10000] [--frame-kib 64]
"""

import argparse
import os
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
    parser.add_argument("--frames", type=int, default=10000)
    parser.add_argument("--frame-kib", type=int, default=64)
    args = parser.parse_args()
    script = block("many-frames")
    redo = edit(script, "bitrell-frames frames", "bitrell-frames --redo frames")
    with scratch("bitrell-rerun-") as work:
        bin_dir = os.path.join(work, "bin")
        os.makedirs(bin_dir)
        os.symlink(os.path.abspath(args.exe), os.path.join(bin_dir, "bitrell-frames"))
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
        names = []  # reels of 1000 frames
        for first in range(0, args.frames, 1000):
            reel = os.path.join(work, "frames", "reel%d" % (first // 1000))
            names += write_frames(reel, min(1000, args.frames - first), args.frame_kib << 10,
                                  "frame%06d.rgba16", first)
        print("first run: %.2f s, %s" % timed(script, work, env), file=sys.stderr)

        def break_some():
            # Three frames failed (no output) and one output was cut short.
            for name in names[10:13]:
                os.remove(os.path.join(work, output_name(name)))
            with open(os.path.join(work, output_name(names[20])), "r+b") as f:
                f.truncate(1000)

        rows = []
        for label, command in [("every frame again (--redo)", redo),
                               ("only frames without a complete output", script)]:
            break_some()
            rows.append((label, *timed(command, work, env)))
    print("%d frames of %d KiB, %d cores; 3 outputs missing and 1 cut short\n"
          % (args.frames, args.frame_kib, os.cpu_count()))
    print("| rerun | seconds | the last line |\n|---|---|---|")
    for row in rows:
        print("| %s | %.2f | %s |" % row)


if __name__ == "__main__":
    main()
