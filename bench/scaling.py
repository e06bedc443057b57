#!/usr/bin/env python3
"""Times the documented ways of converting many frames on this machine:
bitrell-frames alone, the Slurm job array at several numbers of tasks, GNU
parallel over ssh and parallel with file transfer at 1 and 100 frames a job,
against real engines started on 127.0.0.1 (tests/support/engines.py). Prints
tables for docs/scaling.md. Needs root and the engines' packages; bitrell-frames
must be on PATH (the installed package).

A Slurm run is timed without `sbatch --wait`, whose checks come at growing
intervals: the queue is polled every 50 ms, the first task's start is when its
log file first appears (slurmstepd creates it as the task starts; its times
change as the task writes to it) and the end of the work is the newest output's
modification time. It also times submission to the first task's
start with and without `--export=PATH`, which makes Slurm load the user's login
environment on the node.

    bench/scaling.py [--frames 200] [--frame-mib 8] [--tasks 200 20 2] [--starts 5]
"""

import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from support.docs import block, edit, edit_pattern  # noqa: E402
from support.engines import Engines  # noqa: E402
from support.bench import write_frames  # noqa: E402
from support.harness import run_block, scratch  # noqa: E402


def clean(folder):
    """No outputs, logs or lists of an earlier case: each case converts every frame."""
    for root, _, files in os.walk(os.path.join(folder, "frames")):
        for name in files:
            if not name.endswith(".rgba16"):
                os.remove(os.path.join(root, name))
    for pattern in ("bitrell-*.out", "*.list", "*.txt", "bitrell.job", "bitrell.joblog"):
        for path in glob.glob(os.path.join(folder, pattern)):
            os.remove(path)


def run(script, folder, env):
    result = run_block(script, folder, env)
    if result.returncode != 0:
        sys.exit("failed:\n%s\n%s" % (script, result.stderr.decode()[-2000:]))
    return result.stdout.decode()


def timed(script, folder, env):
    clean(folder)
    start = time.perf_counter()
    run(script, folder, env)
    return time.perf_counter() - start


def newest_output(folder):
    return max(os.stat(p).st_mtime for p in glob.glob(os.path.join(folder, "frames", "*.rgb10")))


def submitted_job(folder):
    """The job that the slurm block submitted, as it wrote it down."""
    with open(os.path.join(folder, "bitrell.job")) as f:
        return f.read().strip()


def wait_until_gone(job, env, folder=None):
    """Polls every 50 ms until the queue lists none of the job's tasks; returns when
    the first of its log files appeared in `folder`, if asked."""
    first_log = None
    while True:
        if folder and first_log is None and glob.glob(os.path.join(folder,
                                                                    "bitrell-%s_*.out" % job)):
            first_log = time.time()
        if not subprocess.run(["squeue", "-h", "-j", job], env=env, capture_output=True,
                              text=True).stdout.strip():
            return first_log
        time.sleep(0.05)


def slurm_run(script, folder, env, tasks):
    """(wall seconds from submission to an empty queue, submission to the first
    task's start, submission to the end of the work, number of tasks)."""
    clean(folder)
    submitted = time.time()
    run(script, folder, dict(env, TASKS=str(tasks), CPUS="1"))
    job = submitted_job(folder)
    first_log = wait_until_gone(job, env, folder)
    gone = time.time()
    logs = glob.glob(os.path.join(folder, "bitrell-%s_*.out" % job))
    return gone - submitted, first_log - submitted, newest_output(folder) - submitted, len(logs)


def first_start(script, folder, env, count):
    """Submission to the first task's start, `count` times: the median and the range."""
    seconds = []
    for _ in range(count):
        clean(folder)
        submitted = time.time()
        run(script, folder, env)
        job = submitted_job(folder)
        logs = os.path.join(folder, "bitrell-%s_*.out" % job)
        while not glob.glob(logs):
            time.sleep(0.01)
        seconds.append(time.time() - submitted)
        wait_until_gone(job, env)
    return statistics.median(seconds), min(seconds), max(seconds)


def slurm_settings(env):
    wanted = ("SchedulerType", "SchedulerParameters", "BatchStartTimeout", "MaxArraySize",
              "SlurmctldParameters", "PrologFlags")
    config = subprocess.run(["scontrol", "show", "config"], env=env, capture_output=True,
                            text=True).stdout
    return [line.strip() for line in config.splitlines() if line.split("=")[0].strip() in wanted]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--frames", type=int, default=200)
    parser.add_argument("--frame-mib", type=int, default=8)
    parser.add_argument("--tasks", type=int, nargs="+", default=[200, 20, 2])
    parser.add_argument("--starts", type=int, default=5, help="submissions timed for the start")
    args = parser.parse_args()
    if not shutil.which("bitrell-frames"):
        sys.exit("bitrell-frames is not on PATH")

    slurm = block("slurm")
    old_export = edit(slurm, "sbatch --parsable", "sbatch --parsable --export=PATH")
    with scratch("bitrell-scaling-") as top:
        folder = os.path.join(top, "work")
        os.makedirs(folder)
        write_frames(os.path.join(folder, "frames"), args.frames, args.frame_mib << 20)
        with Engines(os.path.join(top, "engines")) as engines:
            shutil.copy(engines.hosts_file, os.path.join(folder, "hosts"))
            env = dict(os.environ, **engines.env)
            # Alone, it takes a second or less: the median of three runs.
            alone = statistics.median(timed(block("many-frames"), folder, env) for _ in range(3))
            rows = [("bitrell-frames alone (the user's guide), median of 3", alone, None, None)]
            print(rows[-1], file=sys.stderr, flush=True)
            for tasks in args.tasks:
                wall, start, work, logs = slurm_run(slurm, folder, env, tasks)
                rows.append(("Slurm array, %d tasks of 1 CPU" % logs, wall, start, work))
                print(rows[-1], file=sys.stderr, flush=True)
            for name in ("parallel-ssh", "parallel-transfer"):
                for n in (1, 100):
                    script = edit_pattern(block(name), r"-N \d+", "-N %d" % n)
                    rows.append(("%s, %d frame%s a job" % (name, n, "s" if n > 1 else ""),
                                 timed(script, folder, env), None, None))
                    print(rows[-1], file=sys.stderr, flush=True)
            one_task = dict(env, TASKS="1", CPUS="1")
            starts = [("as the guide submits", first_start(slurm, folder, one_task, args.starts)),
                      ("with --export=PATH", first_start(old_export, folder, one_task, args.starts))]
            settings = slurm_settings(env)

    gb = args.frames * (args.frame_mib << 20) / 1e9
    print("%d frames of %d MiB (%.2f GB), %d cores\n" % (args.frames, args.frame_mib, gb,
                                                        os.cpu_count()))
    print("| how | seconds | frames/s | input GB/s | first task started | work ended |")
    print("|---|---|---|---|---|---|")
    for name, seconds, start, work in rows:
        extra = ("| %.2f s | %.2f s |" % (start, work)) if start is not None else "| | |"
        print("| %s | %.2f | %.1f | %.2f %s" % (name, seconds, args.frames / seconds,
                                                 gb / seconds, extra))
    print("\nSubmission to the first task's start, %d submissions each:\n" % args.starts)
    print("| submitted | median | range |\n|---|---|---|")
    for name, (median, low, high) in starts:
        print("| %s | %.2f s | %.2f to %.2f s |" % (name, median, low, high))
    print("\nThe test cluster's scheduling settings:\n")
    for line in settings:
        print("    " + line)


if __name__ == "__main__":
    main()
