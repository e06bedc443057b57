#!/usr/bin/env python3
"""Runs the README's cluster blocks (slurm, parallel-ssh, parallel-transfer)
against real engines started here on 127.0.0.1 (tests/cluster_engines.py), with
the tool installed from the built .deb, and checks what a user would: every
output byte for byte against independently packed bytes, each failed frame
named with its reason, the exit status when a frame fails and when all are good,
and nothing left on the hosts. Needs root (it installs the package and starts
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
import unittest

from support.docs import block, edit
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


class ClusterBlock(unittest.TestCase):
    """One README block, run in a fresh folder of frames."""

    block = None

    def setUp(self):
        self.script = block(self.block)
        self.folder = tempfile.mkdtemp(prefix="bitrell-cluster-", dir=ENGINES.folder)
        shutil.copy(ENGINES.hosts_file, os.path.join(self.folder, "hosts"))

    def make_frames(self, broken=(), names=FRAMES):
        make_frames(self.folder, names)
        if UNOPENABLE in broken:
            os.symlink("no-such-frame", os.path.join(self.folder, UNOPENABLE))
        if LINE_BREAK in broken:
            with open(os.path.join(self.folder, LINE_BREAK), "wb") as f:
                f.write(random_bytes(64, seed=99))

    def run_block(self, **env):
        result = run_block(self.script, self.folder, dict(os.environ, **ENGINES.env, **env), 600)
        self.stderr = result.stderr.decode(errors="replace")[-3000:]  # for failure messages
        return result.returncode, result.stdout.decode(errors="replace")

    def check_outputs(self, no_output=()):
        for name in FRAMES:
            path = os.path.join(self.folder, name)
            with self.subTest(frame=name):
                self.assertEqual(read(output_name(path)), packed(read(path)))
        for name in no_output:
            self.assertFalse(os.path.lexists(os.path.join(self.folder, output_name(name))),
                             "an output was made for %r" % name)

    def check_run(self, broken, expected_failures, **env):
        self.make_frames(broken)
        status, output = self.run_block(**env)
        self.assertEqual(sorted(output.splitlines()), sorted(expected_failures), self.stderr)
        if expected_failures:
            self.assertNotEqual(status, 0, self.stderr)
        else:
            self.assertEqual(status, 0, self.stderr)
        self.check_outputs(no_output=broken)


class Slurm(ClusterBlock):
    block = "slurm"

    def test_a_failed_and_a_refused_frame_are_named_and_fail_the_run(self):
        # Two frames a task: slices end inside the list, the last one short.
        self.check_run([UNOPENABLE, LINE_BREAK],
                       [OPEN_FAILED, "failed: frames/line?break.rgba16: a line break in the name"],
                       K="2")

    def test_all_frames_good(self):
        self.check_run([], [])


class ParallelSsh(ClusterBlock):
    block = "parallel-ssh"

    def test_a_failed_frame_is_named_and_fails_the_run(self):
        self.check_run([UNOPENABLE], [OPEN_FAILED])

    def test_all_frames_good(self):
        self.check_run([], [])


class ParallelTransfer(ClusterBlock):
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

    def test_a_failed_frame_is_named_and_fails_the_run(self):
        self.check_run([UNOPENABLE], [OPEN_FAILED])

    def test_all_frames_good(self):
        self.check_run([], [])

    def test_an_output_that_does_not_come_back_fails_the_run(self):
        # The tool on the hosts converts, but the output is lost on the way back: here,
        # without RSYNC_OLD_ARGS, a file whose own name holds a character special to
        # the shell does not come back (a space in a folder's name does no harm).
        self.script = edit(self.script, "export RSYNC_OLD_ARGS=1", "unset RSYNC_OLD_ARGS")
        self.make_frames()
        status, output = self.run_block()
        lost = sorted(n for n in FRAMES if set(os.path.basename(n)) & set(" '\"$;&"))
        self.assertEqual(sorted(output.splitlines()),
                         ["failed: %s: the output did not come back" % n for n in lost],
                         self.stderr)
        self.assertNotEqual(status, 0)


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
