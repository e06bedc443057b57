#!/usr/bin/env python3
"""Times the documented ways of converting many frames on this machine: the xargs
recipe, the Slurm job array at several K, GNU parallel over ssh at 1 and 10
frames a job, and parallel with file transfer, against real engines started on
127.0.0.1 (tests/support/engines.py). Prints a table for docs/scaling.md. Needs
root and the engines' packages; the tool must be on PATH (the installed package).

    bench/scaling.py [--frames 200] [--frame-mib 8] [--k 1 10 100]
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from support.docs import edit_pattern, marked_blocks  # noqa: E402
from support.engines import Engines  # noqa: E402
from support.harness import run_block  # noqa: E402


def make_frames(folder, count, size):
    data = os.urandom(size)
    os.makedirs(os.path.join(folder, "frames"))
    for i in range(count):
        with open(os.path.join(folder, "frames", "frame%06d.rgba16" % i), "wb") as f:
            f.write(data)


def timed(script, folder, env):
    for root, _, files in os.walk(os.path.join(folder, "frames")):
        for name in files:
            if name.endswith(".rgb10"):
                os.remove(os.path.join(root, name))
    start = time.perf_counter()
    result = run_block(script, folder, env)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("failed:\n%s\n%s" % (script, result.stderr.decode()[-2000:]))
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--frames", type=int, default=200)
    parser.add_argument("--frame-mib", type=int, default=8)
    parser.add_argument("--k", type=int, nargs="+", default=[1, 10, 100])
    args = parser.parse_args()
    blocks = {name: script for name, (_, script) in marked_blocks().items()}
    if not shutil.which("Bitrell.exe"):
        sys.exit("Bitrell.exe is not on PATH")

    scratch = tempfile.mkdtemp(prefix="bitrell-scaling-")
    try:
        folder = os.path.join(scratch, "work")
        os.makedirs(folder)
        make_frames(folder, args.frames, args.frame_mib << 20)
        with Engines(os.path.join(scratch, "engines")) as engines:
            shutil.copy(engines.hosts_file, os.path.join(folder, "hosts"))
            env = dict(os.environ, **engines.env)
            cases = [("xargs, one run per core", blocks["many-frames"], {})]
            cases += [("Slurm array, K = %d (%d tasks)" % (k, -(-args.frames // k)),
                       blocks["slurm"], {"K": str(k)}) for k in args.k]
            cases += [("parallel over ssh, %d frame%s a job" % (n, "s" if n > 1 else ""),
                       edit_pattern(blocks["parallel-ssh"], r"-N \d+", "-N %d" % n), {})
                      for n in (1, 10)]
            cases += [("parallel with transfer, 1 frame a job", blocks["parallel-transfer"], {})]
            rows = []
            for name, script, extra in cases:
                seconds = timed(script, folder, dict(env, **extra))
                rows.append((name, seconds))
                print("%-45s %8.2f s" % (name, seconds), file=sys.stderr, flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    gb = args.frames * (args.frame_mib << 20) / 1e9
    print("%d frames of %d MiB (%.2f GB), %d cores\n" % (args.frames, args.frame_mib, gb,
                                                        os.cpu_count()))
    print("| how | seconds | frames/s | input GB/s |\n|---|---|---|---|")
    for name, seconds in rows:
        print("| %s | %.2f | %.1f | %.2f |" % (name, seconds, args.frames / seconds, gb / seconds))


if __name__ == "__main__":
    main()
