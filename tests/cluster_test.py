#!/usr/bin/env python3
"""Runs the cluster guide's blocks (slurm and slurm-collect, parallel-ssh,
parallel-transfer) against real engines started here on 127.0.0.1
(tests/support/engines.py), with the tool installed from the built .deb, and
checks what a user would: every output byte for byte against independently
packed bytes, each failed frame named with its reason, the exit status when a
frame fails and when all are good, what a rerun converts, what a cancelled task
or a dead host costs, and nothing left on the hosts. Needs root (it installs the package and starts
the daemons); the package, the daemons and the scratch files are removed
however it ends.

    cluster_test.py --deb bitrell_VERSION_amd64.deb [--keep]
"""

import argparse
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from support.docs import block, edit, edit_pattern
from support.engines import Engines
from support.fileformat import CHUNK, packed, random_bytes
from support.harness import make_frames, output_name, parse, read, run_block, run_tests, scratch

ARGS = None
ENGINES = None

FRAMES = {  # name: size; awkward names, an empty frame, cut groups, several chunks
    "frames/empty.rgba16": 0,
    "frames/cut.rgba16": 13,
    "frames/take 2/it's $HOME \"quoted\".rgba16": 2 * CHUNK + 4102,
    "frames/take 2/plain.rgba16": 4096,
    "frames/a b/c;d&e.rgba16": 8 * 1001 + 5,
}
UNOPENABLE = "frames/take 2/missing.rgba16"  # a link to nothing
OPEN_FAILED = "failed: %s: Input file failed to open" % UNOPENABLE
LINE_BREAK = "frames/line\nbreak.rgba16"  # cannot be listed one per line


def counts(frames, converted, complete, failed):
    return "%d frames: %d converted, %d already complete, %d failed" % (
        frames, converted, complete, failed)


class ClusterBlock(unittest.TestCase):
    """A cluster guide's block, run in a fresh folder of frames."""

    block = None

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="bitrell-cluster-", dir=ENGINES.folder)
        shutil.copy(ENGINES.hosts_file, os.path.join(self.folder, "hosts"))
        self.bin = os.path.join(self.folder, "bin")  # for a stand-in Bitrell.exe
        os.mkdir(self.bin)

    def make_frames(self, broken=(), names=FRAMES):
        make_frames(self.folder, names)
        if UNOPENABLE in broken:
            os.symlink("no-such-frame", os.path.join(self.folder, UNOPENABLE))
        if LINE_BREAK in broken:
            with open(os.path.join(self.folder, LINE_BREAK), "wb") as f:
                f.write(random_bytes(64, seed=99))

    def slow_tool(self, frame):
        """Bitrell.exe for the blocks becomes one that, for `frame`, writes part of
        its output and then waits, as the tool does part-way through a large frame;
        other frames it converts with the installed tool."""
        with open(os.path.join(self.bin, "Bitrell.exe"), "w") as f:
            f.write('#!/bin/sh\ncase $1 in */%s) head -c 1000 /dev/zero >"$2"; exec sleep 600 ;; esac\n'
                    'exec /usr/bin/Bitrell.exe "$@"\n' % os.path.basename(frame))
        os.chmod(os.path.join(self.bin, "Bitrell.exe"), 0o755)

    def real_tool(self):
        os.remove(os.path.join(self.bin, "Bitrell.exe"))

    def run_block(self, name=None, script=None, **env):
        env = dict(os.environ, **ENGINES.env, **env)
        env["PATH"] = self.bin + os.pathsep + env["PATH"]
        result = run_block(script or block(name or self.block), self.folder, env, 600)
        self.stderr = result.stderr.decode(errors="replace")[-3000:]  # for failure messages
        return result.returncode, result.stdout.decode(errors="replace").splitlines()

    def path(self, name):
        return os.path.join(self.folder, name)

    def check_outputs(self, no_output=()):
        for name in FRAMES:
            with self.subTest(frame=name):
                self.assertEqual(read(output_name(self.path(name))), packed(read(self.path(name))))
        for name in no_output:
            self.assertFalse(os.path.lexists(self.path(output_name(name))),
                             "an output was made for %r" % name)
        partial = [os.path.join(d, f) for d, _, files in os.walk(self.path("frames"))
                   for f in files if ".partial" in f]
        self.assertEqual(partial, [], "temporary files were left")

    def mtimes(self, names=FRAMES):
        return {name: os.stat(self.path(output_name(name))).st_mtime_ns for name in names}


class Slurm(ClusterBlock):
    block = "slurm"

    def squeue(self, job):
        return subprocess.run(["squeue", "-h", "-j", job, "-o", "%i %T"], env=dict(
            os.environ, **ENGINES.env), capture_output=True, text=True).stdout.split()

    def submit(self, **env):
        status, lines = self.run_block(**env)
        self.assertEqual(status, 0, self.stderr)
        job = read(self.path("bitrell.job")).decode().strip() if os.path.exists(
            self.path("bitrell.job")) else None
        return job, lines

    def wait_for(self, job, condition, what):
        deadline = time.monotonic() + 300
        while not condition():
            self.assertLess(time.monotonic(), deadline, "job %s: %s" % (job, what))
            time.sleep(0.2)

    def finish(self, job):
        """Waits for the job to end, as a user watching squeue would, then collects."""
        if job:
            self.wait_for(job, lambda: not self.squeue(job), "still queued or running")
        return self.run_block("slurm-collect")

    def test_a_failed_and_a_refused_frame_are_named_and_fail_the_run(self):
        # Two frames a task: slices end inside the list, the last one short.
        refused = "failed: frames/line?break.rgba16: a line break in the name"
        self.make_frames([UNOPENABLE, LINE_BREAK])
        job, lines = self.submit(K="2")
        self.assertEqual(lines, [refused, "job %s: 6 frames in 3 tasks of up to 2 frames" % job])
        status, lines = self.finish(job)
        self.assertEqual(sorted(lines), sorted([refused, OPEN_FAILED,
                                                "6 frames submitted, 2 failed"]), self.stderr)
        self.assertEqual(status, 1, self.stderr)
        self.check_outputs(no_output=[UNOPENABLE])

    def test_a_finished_film_is_not_submitted_again(self):
        self.make_frames()
        job, lines = self.submit()  # one task: at least 50 frames a task
        self.assertEqual(lines, ["job %s: 5 frames in 1 tasks of up to 50 frames" % job])
        self.assertEqual(self.finish(job), (0, ["5 frames submitted, 0 failed"]), self.stderr)
        self.check_outputs()
        first = self.mtimes()
        job, lines = self.submit()
        self.assertEqual((job, lines), (None, ["nothing to convert: every frame has a complete output"]))
        self.assertEqual(self.finish(job), (0, ["0 frames submitted, 0 failed"]), self.stderr)
        self.assertEqual(self.mtimes(), first)

    def test_a_cancelled_task_leaves_no_output_and_a_rerun_converts_only_its_frame(self):
        slow = "frames/take 2/plain.rgba16"
        self.make_frames()
        self.slow_tool(slow)
        job, _ = self.submit(K="1")  # a task a frame, in the list's (sorted) order
        task = read(self.path("frames.list")).decode().splitlines().index(slow)
        self.wait_for(job, lambda: os.path.exists(self.path("frames/take 2")) and any(
            ".partial" in f for f in os.listdir(self.path("frames/take 2"))), "no partial output")
        subprocess.run(["scancel", "%s_%d" % (job, task)], env=dict(os.environ, **ENGINES.env),
                       check=True)
        status, lines = self.finish(job)
        self.assertEqual((status, lines), (1, ["failed: %s: no complete output" % slow,
                                               "5 frames submitted, 1 failed"]), self.stderr)
        self.assertFalse(os.path.exists(self.path(output_name(slow))))
        others = self.mtimes(set(FRAMES) - {slow})
        self.real_tool()
        job, lines = self.submit()
        self.assertEqual(lines, ["job %s: 1 frames in 1 tasks of up to 50 frames" % job])
        self.assertEqual(self.finish(job), (0, ["1 frames submitted, 0 failed"]), self.stderr)
        self.check_outputs()
        self.assertEqual(self.mtimes(set(FRAMES) - {slow}), others)


class NamesAFailedFrame:
    """For the GNU parallel blocks, which end with the count of frames."""

    def test_a_failed_frame_is_named_and_fails_the_run(self):
        self.make_frames([UNOPENABLE])
        status, lines = self.run_block()
        self.assertEqual(sorted(lines), sorted([OPEN_FAILED, counts(6, 5, 0, 1)]), self.stderr)
        self.assertEqual(status, 1)
        self.check_outputs(no_output=[UNOPENABLE])


class ParallelSsh(NamesAFailedFrame, ClusterBlock):
    block = "parallel-ssh"

    def test_a_rerun_converts_only_what_is_missing(self):
        self.make_frames()
        self.assertEqual(self.run_block(), (0, [counts(5, 5, 0, 0)]), self.stderr)
        self.check_outputs()
        first = self.mtimes()
        self.assertEqual(self.run_block(), (0, [counts(5, 0, 5, 0)]), self.stderr)
        self.assertEqual(self.mtimes(), first)
        short = "frames/cut.rgba16"
        with open(self.path(output_name(short)), "r+b") as f:
            f.truncate(2)
        self.assertEqual(self.run_block(), (0, [counts(5, 1, 4, 0)]), self.stderr)
        self.check_outputs()

    def test_a_host_that_refuses_connections_costs_no_frame(self):
        # The down host first, and a job a frame, so that jobs are sent to it.
        with open(self.path("hosts"), "r+") as f:
            hosts = f.read()
            f.seek(0)
            f.write(ENGINES.dead_host + "\n" + hosts)
        self.make_frames()
        script = edit_pattern(block(self.block), r"-N \d+", "-N 1")
        self.assertEqual(self.run_block(script=script), (0, [counts(5, 5, 0, 0)]), self.stderr)
        self.check_outputs()


class ParallelTransfer(NamesAFailedFrame, ClusterBlock):
    block = "parallel-transfer"

    def setUp(self):
        super().setUp()
        # The hosts work in ~/.parallel/tmp of the login folder, which sshd takes from
        # the password file: nothing may stay there.
        self.remote = os.path.join(pwd.getpwuid(os.getuid()).pw_dir, ".parallel", "tmp")
        self.remote_before = set(os.listdir(self.remote)) if os.path.isdir(self.remote) else None

    def tearDown(self):
        after = set(os.listdir(self.remote)) if os.path.isdir(self.remote) else set()
        left = after - (self.remote_before or set())
        if self.remote_before is None:
            shutil.rmtree(os.path.dirname(self.remote), ignore_errors=True)
        self.assertEqual([name for name in left if name != "sshlogin"], [],
                         "the hosts kept copies")

    def test_all_frames_good(self):
        self.make_frames()
        self.assertEqual(self.run_block(), (0, [counts(5, 5, 0, 0)]), self.stderr)
        self.check_outputs()

    def test_an_output_that_does_not_come_back_fails_the_run(self):
        # The tool on the hosts converts, but the output is lost on the way back: here,
        # without RSYNC_OLD_ARGS, a file whose own name holds a character special to
        # the shell does not come back (a space in a folder's name does no harm).
        script = edit(block(self.block), "export RSYNC_OLD_ARGS=1", "unset RSYNC_OLD_ARGS")
        self.make_frames()
        status, lines = self.run_block(script=script)
        lost = sorted(n for n in FRAMES if set(os.path.basename(n)) & set(" '\"$;&"))
        self.assertEqual(sorted(lines), sorted(["failed: %s: no complete output" % n for n in lost]
                                               + [counts(5, 5 - len(lost), 0, len(lost))]),
                         self.stderr)
        self.assertEqual(status, 1)


APT = ["apt-get", "-o", "DPkg::Lock::Timeout=600"]  # waits for another package manager


def install_package(deb):
    if subprocess.run(["dpkg", "-s", "bitrell"], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode == 0:
        raise SystemExit("a bitrell package is already installed")
    subprocess.run(APT + ["install", "-y", deb], check=True, stdout=subprocess.DEVNULL)
    if shutil.which("Bitrell.exe") != "/usr/bin/Bitrell.exe":
        raise SystemExit("the packaged Bitrell.exe is not the one on PATH")


def main():
    global ARGS, ENGINES
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--deb", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    ARGS, rest = parse(parser)
    if os.geteuid() != 0:
        raise SystemExit("the cluster tests need root")
    with scratch("bitrell-engines-", ARGS.keep) as folder:
        install_package(os.path.abspath(ARGS.deb))
        try:
            with Engines(folder) as ENGINES:
                return run_tests(rest)
        finally:
            subprocess.run(APT + ["purge", "-y", "bitrell"], stdout=subprocess.DEVNULL, check=True)


if __name__ == "__main__":
    sys.exit(main())
