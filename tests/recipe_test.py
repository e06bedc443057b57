#!/usr/bin/env python3
"""The user's guide's recipe for converting many frames on one machine, run as
documented on folders of frames: what a rerun converts (only frames without a
complete output, or all with REDO=1), what an interrupted or failed frame leaves
(never a file under the final name, no temporary file), and that two runs at
once never write into one file. The outputs are compared with independently
packed bytes.

    recipe_test.py --exe PATH [unittest args]
"""

import argparse
import glob
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from support.docs import block
from support.fileformat import packed
from support.harness import block_command, make_frames, output_name, parse, read, run_tests

ARGS = None
FRAMES = {"frames/a.rgba16": 4096, "frames/take 2/it's b.rgba16": 1048576 + 6,
          "frames/c.rgba16": 13}
SLOW = "frames/take 2/it's b.rgba16"


def process_group_alive(group):
    try:
        os.killpg(group, 0)
        return True
    except ProcessLookupError:
        return False


def summary(frames, converted, complete, failed):
    return "%d frames: %d converted, %d already complete, %d failed" % (
        frames, converted, complete, failed)


class ManyFrames(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="bitrell-recipe-")
        self.addCleanup(folder.cleanup)
        self.dir = folder.name
        self.bin = os.path.join(self.dir, "bin")
        os.mkdir(self.bin)
        self.use_tool(None)
        make_frames(self.dir, FRAMES)

    def use_tool(self, wrapper):
        """Bitrell.exe on the recipe's PATH: the tool itself, or a shell script that
        stands in for it (the real tool is "$TOOL")."""
        path = os.path.join(self.bin, "Bitrell.exe")
        if os.path.lexists(path):
            os.remove(path)
        if wrapper is None:
            os.symlink(os.path.abspath(ARGS.exe), path)
        else:
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + wrapper)
            os.chmod(path, 0o755)

    def env(self, **extra):
        return dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"],
                    TOOL=os.path.abspath(ARGS.exe), **extra)

    def run_recipe(self, **extra):
        result = subprocess.run(block_command(block("many-frames")),
                                cwd=self.dir, env=self.env(**extra), stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=300)
        return result.returncode, result.stdout.splitlines()

    def mtimes(self):
        return {name: os.stat(self.out(name)).st_mtime_ns for name in FRAMES
                if os.path.exists(self.out(name))}

    def out(self, name):
        return os.path.join(self.dir, output_name(name))

    def check_outputs(self):
        for name in FRAMES:
            with self.subTest(frame=name):
                self.assertEqual(read(self.out(name)), packed(read(os.path.join(self.dir, name))))
        self.assertEqual(glob.glob(os.path.join(self.dir, "frames", "**", "*.partial-*"),
                                   recursive=True), [], "temporary files were left")

    def test_a_rerun_converts_only_frames_without_a_complete_output(self):
        self.assertEqual(self.run_recipe(), (0, [summary(3, 3, 0, 0)]))
        self.check_outputs()
        first = self.mtimes()
        # A finished film: nothing to convert, and it says so.
        self.assertEqual(self.run_recipe(), (0, [summary(3, 0, 3, 0)]))
        self.assertEqual(self.mtimes(), first)
        # A short output newer than its frame, and a whole one older than its frame.
        short, stale = "frames/a.rgba16", "frames/c.rgba16"
        with open(self.out(short), "r+b") as f:
            f.truncate(100)
        frame_time = os.stat(os.path.join(self.dir, stale)).st_mtime
        os.utime(self.out(stale), (frame_time - 10, frame_time - 10))
        self.assertEqual(self.run_recipe(), (0, [summary(3, 2, 1, 0)]))
        self.check_outputs()
        self.assertEqual(self.mtimes()[SLOW], first[SLOW])
        # REDO=1: every frame again.
        before = self.mtimes()
        self.assertEqual(self.run_recipe(REDO="1"), (0, [summary(3, 3, 0, 0)]))
        self.check_outputs()
        self.assertTrue(all(self.mtimes()[n] != before[n] for n in FRAMES))

    def test_a_tool_killed_mid_frame_leaves_no_output_and_the_rerun_converts_it(self):
        self.use_tool('case $1 in *"it\'s b"*) head -c 1000 /dev/zero >"$2"; kill -9 $$ ;; esac\n'
                      'exec "$TOOL" "$@"\n')
        status, lines = self.run_recipe()
        self.assertEqual((status, lines), (1, ["failed: %s: stopped by signal 9" % SLOW,
                                              summary(3, 2, 0, 1)]))
        self.assertFalse(os.path.exists(self.out(SLOW)))
        first = self.mtimes()
        self.use_tool(None)
        self.assertEqual(self.run_recipe(), (0, [summary(3, 1, 2, 0)]))
        self.check_outputs()
        self.assertEqual({n: t for n, t in self.mtimes().items() if n != SLOW}, first)

    def test_an_interrupted_run_leaves_no_partial_file(self):
        # The run is stopped as Ctrl-C or a job engine stops it: a signal to its whole
        # process group, while the tool is part-way through a frame.
        self.use_tool('case $1 in *"it\'s b"*) head -c 1000 /dev/zero >"$2"; exec sleep 60 ;; esac\n'
                      'exec "$TOOL" "$@"\n')
        run = subprocess.Popen(block_command(block("many-frames")),
                               cwd=self.dir, env=self.env(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True)
        try:
            deadline = time.monotonic() + 60
            while not glob.glob(os.path.join(self.dir, "frames", "take 2", "*.partial-*")):
                self.assertLess(time.monotonic(), deadline, "the slow frame never started")
                time.sleep(0.05)
            os.killpg(run.pid, signal.SIGTERM)
            run.wait(timeout=60)
            # The shells of the group clean up after the block itself has ended.
            while process_group_alive(run.pid):
                self.assertLess(time.monotonic(), deadline, "the run did not stop")
                time.sleep(0.05)
        finally:
            if run.poll() is None:
                os.killpg(run.pid, signal.SIGKILL)
                run.wait()
        self.assertFalse(os.path.exists(self.out(SLOW)))
        self.assertEqual(glob.glob(os.path.join(self.dir, "frames", "**", "*.partial-*"),
                                   recursive=True), [])
        done = [n for n in FRAMES if os.path.exists(self.out(n))]
        self.use_tool(None)
        status, lines = self.run_recipe()
        self.assertEqual((status, lines), (0, [summary(3, 3 - len(done), len(done), 0)]))
        self.check_outputs()

    def test_two_runs_at_once_never_write_into_one_file(self):
        # Both convert every frame (REDO=1); each names the file it writes.
        log = os.path.join(self.dir, "written")
        self.use_tool('printf "%%s\\n" "$2" >>%s; exec "$TOOL" "$@"\n' % log)
        runs = [subprocess.Popen(block_command(block("many-frames")),
                                 cwd=self.dir, env=self.env(REDO="1"),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
                for _ in range(2)]
        for run in runs:
            run.communicate(timeout=300)
        with open(log) as f:
            written = f.read().splitlines()
        self.assertEqual(len(written), 2 * len(FRAMES))
        self.assertEqual(len(set(written)), len(written), "two runs wrote into one file")
        self.assertTrue(all(".rgb10.partial-" in w for w in written))
        self.check_outputs()


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--exe", required=True)
    ARGS, rest = parse(parser)
    return run_tests(rest)


if __name__ == "__main__":
    sys.exit(main())
