#!/usr/bin/env python3
"""Runs the cluster guide's blocks (slurm and slurm-collect, the same for DPX
files and for a clip, parallel-ssh, parallel-transfer, parallel-dpx) against real engines started here on 127.0.0.1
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
import shutil
import subprocess
import sys
import time
import unittest

from support.docs import block, edit, edit_pattern
from support.engines import Engines
from support.fileformat import CHUNK, count_line as counts, dpx_fields, packed, packed_planes
from support.harness import (make_frames, output_name, parse, read, run_block, run_tests, scratch,
                             scratch_for, write)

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
OPEN_FAILED = "failed: %s: Input file failed to open: No such file or directory" % UNOPENABLE
LINE_BREAK = "frames/line\nbreak.rgba16"  # any name works: lists are NUL-separated


class ClusterBlock(unittest.TestCase):
    """A cluster guide's block, run in a fresh folder of frames."""

    block = None

    def setUp(self):
        self.folder = scratch_for(self, "bitrell-cluster-", ENGINES.folder)
        shutil.copy(ENGINES.hosts_file, os.path.join(self.folder, "hosts"))
        self.bin = os.path.join(self.folder, "bin")  # for a stand-in bitrell-frames
        os.mkdir(self.bin)

    def make_frames(self, broken=(), names=FRAMES):
        make_frames(self.folder, names)
        if UNOPENABLE in broken:
            os.symlink("no-such-frame", os.path.join(self.folder, UNOPENABLE))

    def stuck_slice(self, slice_text):
        """bitrell-frames for the blocks becomes one that, for the slice
        `slice_text` ("1/3"), hangs as a task on a node that stopped answering
        would; other slices it converts with the installed command."""
        with open(os.path.join(self.bin, "bitrell-frames"), "w") as f:
            f.write('#!/bin/sh\ncase " $* " in *" %s "*) exec sleep 600 ;; esac\n'
                    'exec /usr/bin/bitrell-frames "$@"\n' % slice_text)
        os.chmod(os.path.join(self.bin, "bitrell-frames"), 0o755)

    def real_tool(self):
        os.remove(os.path.join(self.bin, "bitrell-frames"))

    def run_block(self, name=None, script=None, **env):
        env = dict(os.environ, **ENGINES.env, **env)
        env["PATH"] = self.bin + os.pathsep + env["PATH"]
        result = run_block(script or block(name or self.block), self.folder, env, 600)
        self.stderr = result.stderr.decode(errors="replace")[-3000:]  # for failure messages
        return result.returncode, result.stdout.decode(errors="replace").splitlines()

    def path(self, name):
        return os.path.join(self.folder, name)

    def check_outputs(self, no_output=(), names=FRAMES):
        for name in names:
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


SORTED = sorted(FRAMES)  # the order bitrell-frames takes frames in, and slices them


class SlurmJob(ClusterBlock):
    """A block that submits a job array, and the wait for its end."""

    def squeue(self, job):
        return subprocess.run(["squeue", "-h", "-j", job, "-o", "%i %T"], env=dict(
            os.environ, **ENGINES.env), capture_output=True, text=True).stdout.split()

    def wait_for(self, job, condition, what):
        deadline = time.monotonic() + 300
        while not condition():
            self.assertLess(time.monotonic(), deadline, "job %s: %s" % (job, what))
            time.sleep(0.2)


class Slurm(SlurmJob):
    block = "slurm"

    def submit(self, tasks):
        status, lines = self.run_block(TASKS=str(tasks), CPUS="1")
        self.assertEqual(status, 0, self.stderr)
        job = read(self.path("bitrell.job")).decode().strip()
        self.assertEqual(lines, ["job %s: %d tasks of 1 CPUs" % (job, tasks)])
        return job

    def finish(self, job):
        """Waits for the job to end, as a user watching squeue would, then collects."""
        self.wait_for(job, lambda: not self.squeue(job), "still queued or running")
        return self.run_block("slurm-collect")

    def test_a_failed_frame_is_named_and_fails_the_run(self):
        names = dict(FRAMES, **{LINE_BREAK: 64})
        self.make_frames([UNOPENABLE], names=names)
        status, lines = self.finish(self.submit(3))
        self.assertEqual((status, lines), (1, [OPEN_FAILED, UNOPENABLE]), self.stderr)
        self.check_outputs(no_output=[UNOPENABLE], names=names)

    def test_a_finished_film_converts_nothing_again(self):
        self.make_frames()
        self.assertEqual(self.finish(self.submit(2)), (0, []), self.stderr)
        self.check_outputs()
        first = self.mtimes()
        self.assertEqual(self.finish(self.submit(2)), (0, []), self.stderr)
        self.assertEqual(self.mtimes(), first)

    def test_a_resubmission_with_redo_converts_again_and_its_collect_lists_nothing(self):
        # The collect takes the tasks' arguments from where the submission left
        # them, but for --redo, with which -n would list every frame.
        self.make_frames()
        self.assertEqual(self.finish(self.submit(2)), (0, []), self.stderr)
        inodes = {name: os.stat(self.path(output_name(name))).st_ino for name in FRAMES}
        redo = edit(block("slurm"), "args=(frames)", "args=(--redo frames)")
        status, lines = self.run_block(script=redo, TASKS="2", CPUS="1")
        self.assertEqual(status, 0, self.stderr)
        self.assertEqual(self.finish(read(self.path("bitrell.job")).decode().strip()), (0, []),
                         self.stderr)
        for name in FRAMES:  # each output placed anew
            self.assertNotEqual(os.stat(self.path(output_name(name))).st_ino, inodes[name], name)
        self.check_outputs()

    def test_a_cancelled_task_is_named_and_a_rerun_converts_only_its_frames(self):
        self.make_frames()
        self.stuck_slice("1/3")
        job = self.submit(3)
        self.wait_for(job, lambda: "%s_1 RUNNING" % job in " ".join(self.squeue(job)),
                      "task 1 never ran")
        subprocess.run(["scancel", "%s_1" % job], env=dict(os.environ, **ENGINES.env), check=True)
        stuck = SORTED[1:3]  # the middle slice of five frames in three
        status, lines = self.finish(job)
        self.assertEqual((status, lines), (1, stuck), self.stderr)
        others = self.mtimes(set(FRAMES) - set(stuck))
        self.real_tool()
        self.assertEqual(self.finish(self.submit(3)), (0, []), self.stderr)
        self.check_outputs()
        self.assertEqual(self.mtimes(set(FRAMES) - set(stuck)), others)


# Frames of 4 x 3 pixels for the DPX routes, numbered 1001 to 1006.
DPX_SIZE = "4x3"
DPX_FRAMES = {"plates/shot.%04d.rgba16" % n: 4 * 3 * 8 for n in range(1001, 1007)}


def time_code_at_24(frame):
    """01:00:41:17 at frame 1001, at 24 frames a second, counted on to `frame`,
    as SMPTE 12M's binary-coded decimal."""
    frames = (41 * 24 + 17) + frame - 1001
    bcd = lambda n: (n // 10) << 4 | n % 10  # noqa: E731
    return 0x01 << 24 | bcd(frames // 24 // 60) << 16 | bcd(frames // 24 % 60) << 8 | bcd(
        frames % 24)


class DpxRoute:
    """What both DPX routes must give: every frame's words, its number, its
    time code counted from frame 1001's, and the frame rate."""

    def dpx_script(self, name):
        return edit_pattern(block(name), r"1920x1080", DPX_SIZE)

    def check_dpx(self, output):
        for name in DPX_FRAMES:
            n = int(name[-11:-7])
            with self.subTest(frame=n):
                fields = dpx_fields(read(self.path(output % n)))
                self.assertEqual((fields["image"], fields["frame_position"], fields["time_code"],
                                  fields["frame_rates"]),
                                 (packed(read(self.path(name))), n, time_code_at_24(n),
                                  (24.0, 24.0)))


class SlurmDpx(DpxRoute, SlurmJob):
    """The Slurm route's DPX blocks: three tasks, each a slice of the frames."""

    def test_every_slice_counts_the_time_code_from_the_first_frame(self):
        self.make_frames(names=DPX_FRAMES)
        status, lines = self.run_block(script=self.dpx_script("slurm-dpx"), TASKS="3")
        self.assertEqual(status, 0, self.stderr)
        job = read(self.path("bitrell.job")).decode().strip()
        self.wait_for(job, lambda: not self.squeue(job), "still queued or running")
        collect = block("slurm-dpx-collect")  # the options come from bitrell.args
        self.assertEqual(self.run_block(script=collect),
                         (0, ["dpx/shot.%04d.dpx 1001-1006: 6 files of 4x3 RGB 10-bit filled "
                              "(method A), big-endian, 24 fps, time code 01:00:41:17 to "
                              "01:00:41:22", "6 files checked: 0 problems in 0 files"]),
                         self.stderr)
        self.check_dpx("dpx/shot.%04d.dpx")
        # Without the conversion's options, -n looks for other outputs: every frame.
        write(self.path("bitrell.args"), b"plates/shot.%04d.rgba16\0")
        self.assertEqual(self.run_block(script=collect), (1, sorted(DPX_FRAMES)), self.stderr)


class SlurmClip(SlurmJob):
    """The clip route: each task a range of a ProRes 4444 clip, through a pipe."""

    block = "slurm-clip"
    FRAMES = 20
    WIDTH, HEIGHT = 320, 240
    # What the collect's check says the delivery is.
    SUMMARY = ("dpx/shot_v001.%04d.dpx 1001-1020: 20 files of 320x240 RGB 10-bit filled (method "
               "A), big-endian, 23.976 fps, time code 01:00:41:17 to 01:00:42:12")

    def setUp(self):
        super().setUp()
        # At 23.976 fps with a time code track, ffmpeg's seek into a range needs
        # -fps_mode passthrough, or it repeats the range's first picture.
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                        "testsrc2=size=%dx%d:rate=24000/1001" % (self.WIDTH, self.HEIGHT),
                        "-frames:v", str(self.FRAMES), "-c:v", "prores_ks", "-profile:v", "4444",
                        "-pix_fmt", "yuva444p10le", "-timecode", "01:00:41:17", "clip.mov"],
                       cwd=self.folder, check=True)

    def submit(self, tasks):
        status, lines = self.run_block(TASKS=str(tasks))
        self.assertEqual(status, 0, self.stderr)
        job = read(self.path("clip.job")).decode().strip()
        self.assertEqual(lines, ["job %s: %d tasks" % (job, tasks)])
        return job

    def finish(self, job):
        self.wait_for(job, lambda: not self.squeue(job), "still queued or running")
        return self.run_block("slurm-clip-collect")

    def check_clip(self):
        """Every output's words against ffmpeg's own decode of the whole clip,
        packed here by the format's formula, and its frame position."""
        decoded = subprocess.run(["ffmpeg", "-v", "error", "-i", "clip.mov",
                                  "-fps_mode", "passthrough", "-f", "rawvideo",
                                  "-pix_fmt", "gbrp16le", "-"], cwd=self.folder, check=True,
                                 stdout=subprocess.PIPE).stdout
        pixels = self.WIDTH * self.HEIGHT
        self.assertEqual(len(decoded), self.FRAMES * 6 * pixels)
        self.assertEqual(len(os.listdir(self.path("dpx"))), self.FRAMES)
        for k in range(self.FRAMES):
            with self.subTest(frame=k):
                words = packed_planes(decoded[k * 6 * pixels:(k + 1) * 6 * pixels], pixels)
                fields = dpx_fields(read(self.path("dpx/shot_v001.%04d.dpx" % (1001 + k))))
                self.assertEqual((fields["image"], fields["frame_position"]), (words, 1001 + k))
                # The clip's time code, 01:00:41:17 on its first frame, on by one a frame.
                seconds, frames = divmod(41 * 24 + 17 + k, 24)
                self.assertEqual(fields["time_code"], 0x01000000 | (seconds // 10) << 12
                                 | (seconds % 10) << 8 | (frames // 10) << 4 | frames % 10)

    def test_ranges_of_a_clip_make_every_frame_once(self):
        # 20 frames in 3 tasks (--slice: 6, 7, 7), then in more tasks than frames.
        for tasks in (3, 24):
            with self.subTest(tasks=tasks):
                shutil.rmtree(self.path("dpx"), ignore_errors=True)
                self.assertEqual(self.finish(self.submit(tasks)),
                                 (0, [self.SUMMARY, "20 files checked: 0 problems in 0 files"]),
                                 self.stderr)
                self.check_clip()
        # A picture under another frame's header is named by the collect's check.
        # It keeps its time and record, so that -n still takes it for complete.
        tampered = self.path("dpx/shot_v001.1012.dpx")
        own, kept = read(tampered), os.stat(tampered)
        write(tampered, own[:2048] + read(self.path("dpx/shot_v001.1011.dpx"))[2048:])
        os.utime(tampered, ns=(kept.st_atime_ns, kept.st_mtime_ns))
        status, lines = self.run_block("slurm-clip-collect")
        self.assertEqual(status, 1, self.stderr)
        self.assertEqual(lines[0], self.SUMMARY)
        self.assertRegex(lines[1], r"^dpx/shot_v001\.1012\.dpx: its picture is not its source's "
                         r"conversion: they differ from pixel \d+,\d+ on \(byte \d+\)$")
        self.assertEqual(lines[2:], ["20 files checked: 1 problem in 1 file"])

    def test_a_task_that_fails_is_named_and_its_frames_missing(self):
        # The second slice's (1007 to 1013) second output cannot be placed: a
        # folder holds its name; the rest of that slice is not started.
        os.makedirs(self.path("dpx/shot_v001.1008.dpx"))
        status, lines = self.finish(self.submit(3))
        self.assertEqual(status, 1, self.stderr)
        self.assertEqual(lines, ["failed: dpx/shot_v001.1008.dpx: Output file failed to rename: "
                                 "Is a directory"] + ["dpx/shot_v001.%04d.dpx" % n
                                                      for n in range(1008, 1014)])


class ParallelCases:
    """What both GNU parallel blocks must do."""

    def test_a_failed_frame_is_named_and_fails_the_run(self):
        self.make_frames([UNOPENABLE])
        status, lines = self.run_block()
        self.assertEqual((status, lines), (1, [OPEN_FAILED, counts(6, 5, 0, 1), UNOPENABLE]),
                         self.stderr)
        self.check_outputs(no_output=[UNOPENABLE])

    def test_a_host_that_refuses_connections_costs_no_frame(self):
        # The down host first, and a job a frame, so that jobs are sent to it.
        with open(self.path("hosts"), "r+") as f:
            hosts = f.read()
            f.seek(0)
            f.write(ENGINES.dead_host + "\n" + hosts)
        self.make_frames()
        script = edit_pattern(block(self.block), r"-N \d+", "-N 1")
        self.assertEqual(self.run_block(script=script), (0, [counts(1, 1, 0, 0)] * 5), self.stderr)
        self.check_outputs()


class ParallelSsh(ParallelCases, ClusterBlock):
    block = "parallel-ssh"

    def test_a_rerun_converts_only_what_is_missing(self):
        self.make_frames()
        self.assertEqual(self.run_block(), (0, [counts(5, 5, 0, 0)]), self.stderr)
        self.check_outputs()
        first = self.mtimes()
        self.assertEqual(self.run_block(), (0, []), self.stderr)
        self.assertEqual(self.mtimes(), first)
        short = "frames/cut.rgba16"
        with open(self.path(output_name(short)), "r+b") as f:
            f.truncate(2)
        self.assertEqual(self.run_block(), (0, [counts(1, 1, 0, 0)]), self.stderr)
        self.check_outputs()


class NothingLeftOnTheHosts:
    """The hosts' scratch folders (mktemp -d under /tmp): none may stay."""

    def setUp(self):
        super().setUp()
        self.remote_before = self.scratch_folders()

    @staticmethod
    def scratch_folders():
        return {n for n in os.listdir("/tmp") if n.startswith("bitrell.")}

    def tearDown(self):
        self.assertEqual(self.scratch_folders() - self.remote_before, set(),
                         "the hosts kept copies")

    def use_hosts(self, *names):
        with open(self.path("hosts"), "w") as f:
            f.write("".join(name + "\n" for name in names))


class ParallelTransfer(NothingLeftOnTheHosts, ParallelCases, ClusterBlock):
    block = "parallel-transfer"

    def test_a_host_without_the_tool_is_passed_over(self):
        # It comes first, and every job of one frame starts with it in turn.
        self.use_hosts(ENGINES.bare_host, *read(ENGINES.hosts_file).decode().split())
        self.make_frames()
        script = edit_pattern(block(self.block), r"-N \d+", "-N 1")
        self.assertEqual(self.run_block(script=script), (0, [counts(1, 1, 0, 0)] * 5), self.stderr)
        self.check_outputs()
        self.assertIn("convert-on-host: %s: no bitrell-frames on its PATH; passed over"
                      % ENGINES.bare_host, self.stderr)

    def test_hosts_without_the_tool_fail_the_run_loudly(self):
        self.use_hosts(ENGINES.bare_host)
        self.make_frames()
        status, lines = self.run_block()
        self.assertEqual((status, lines), (1, sorted(FRAMES)), self.stderr)
        self.assertIn("convert-on-host: %s: no bitrell-frames on its PATH; passed over"
                      % ENGINES.bare_host, self.stderr)

    def test_all_frames_good(self):
        self.make_frames()
        self.assertEqual(self.run_block(), (0, [counts(5, 5, 0, 0)]), self.stderr)
        self.check_outputs()
        # Each output came back with its record of what made it (rsync -X).
        for frame in FRAMES:
            with self.subTest(frame=frame):
                self.assertTrue(os.getxattr(self.path(output_name(frame)), "user.bitrell"))


class ParallelDpx(NothingLeftOnTheHosts, DpxRoute, ClusterBlock):
    """The parallel route's DPX block: options through convert-on-host, jobs of
    two frames each counting the time code from frame 1001."""

    def test_options_reach_every_host(self):
        self.make_frames(names=DPX_FRAMES)
        script = edit_pattern(self.dpx_script("parallel-dpx"), r"-N \d+", "-N 2")
        self.assertEqual(self.run_block(script=script), (0, [counts(2, 2, 0, 0)] * 3),
                         self.stderr)
        self.check_dpx("plates/shot.%04d.dpx")
        # A rerun finds every output complete for the same options.
        self.assertEqual(self.run_block(script=script), (0, []), self.stderr)


APT = ["apt-get", "-o", "DPkg::Lock::Timeout=600"]  # waits for another package manager


def install_package(deb):
    if subprocess.run(["dpkg", "-s", "bitrell"], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode == 0:
        raise SystemExit("a bitrell package is already installed")
    subprocess.run(APT + ["install", "-y", deb], check=True, stdout=subprocess.DEVNULL)
    if shutil.which("bitrell-frames") != "/usr/bin/bitrell-frames":
        raise SystemExit("the packaged bitrell-frames is not the one on PATH")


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
