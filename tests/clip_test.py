#!/usr/bin/env python3
"""bitrell-frames --clip end to end, with the real ffmpeg and ffprobe: clips made
here (ProRes 4444 with a time code track at 24000/1001, 25 fps, 30000/1001
drop-frame, and one whose timestamps are uneven), every output's image data
against ffmpeg's own decode of the whole clip packed here by the format's
formula, every header's time code against a clock counted here frame by frame;
ranges and slices (of a long-GOP clip too) equal to the whole run byte for byte; a stop and a rerun that
converts exactly the rest; and the clips and names that must fail cleanly.

    clip_test.py --exe BITRELL_FRAMES --strace STRACE
"""

import argparse
import concurrent.futures
import itertools
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import unittest

from support.fileformat import DPX_HEADER, count_line, dpx_fields, packed_planes
from support.harness import parse, read, run_tests, scratch_for, traced_env, write

ARGS = None
WIDTH, HEIGHT = 64, 36
PIXELS = WIDTH * HEIGHT
FRAME = PIXELS * 6  # a decoded frame: gbrp16le
EPOCH = {"SOURCE_DATE_EPOCH": "1700000000"}  # outputs made again bit for bit
CLIP_TIME, CLIP_CREATED = 1500000000, "2017:07:14:02:40:00Z"  # each clip's modification time

# The clips: how ffmpeg makes each, its rate, its time code (of its first
# frame) and its frames.
CLIPS = {
    "tc2398.mov": (["-f", "lavfi", "-i", "mandelbrot=size=64x36:rate=24000/1001,"
                    "format=yuva444p12le", "-frames:v", "48", "-c:v", "prores_ks",
                    "-profile:v", "4", "-pix_fmt", "yuva444p10le", "-timecode", "01:00:41:17"],
                   (24000, 1001), "01:00:41:17", 48),
    "pal.mov": (["-f", "lavfi", "-i", "mandelbrot=size=64x36:rate=25", "-frames:v", "30",
                 "-c:v", "prores_ks", "-timecode", "09:59:59:20"], (25, 1), "09:59:59:20", 30),
    "df2997.mov": (["-f", "lavfi", "-i", "mandelbrot=size=64x36:rate=30000/1001", "-frames:v",
                    "40", "-c:v", "prores_ks", "-timecode", "00:00:59;20"],
                   (30000, 1001), "00:00:59;20", 40),
    # Long groups of pictures, B-frames among them: a seek decodes from the key
    # frame before.
    "gop.mp4": (["-f", "lavfi", "-i", "mandelbrot=size=64x36:rate=24", "-frames:v", "40",
                 "-c:v", "libx264", "-pix_fmt", "yuv444p", "-g", "12", "-bf", "2"],
                (24, 1), None, 40),
    # Each frame's time moved by up to a third of a frame, as a capture's are.
    "uneven.mov": (["-f", "lavfi", "-i", "mandelbrot=size=64x36:rate=25", "-frames:v", "30",
                    "-vf", "setpts='(N+0.3*sin(N))/25/TB'", "-fps_mode", "passthrough",
                    "-c:v", "prores_ks"], (25, 1), None, 30),
    # The clips a seek gets wrong: B-frames in MPEG-TS, which seeks to the first
    # key after a position; open GOPs, whose leading pictures do not decode
    # after a seek to their key; every odd frame 0.6 of a frame late though
    # both of ffprobe's rates say 24; an edit list, which leaves 8 of the 72
    # frames its container lists unshown; and a clip without times.
    "bframes.ts": (["-f", "lavfi", "-i", "mandelbrot=size=64x36:rate=24", "-frames:v", "96",
                    "-c:v", "libx264", "-pix_fmt", "yuv444p", "-g", "12", "-bf", "3",
                    "-f", "mpegts"], (24, 1), None, 96),
    "opengop.mp4": (["-f", "lavfi", "-i", "mandelbrot=size=64x36:rate=24", "-frames:v", "96",
                     "-c:v", "libx265", "-x265-params",
                     "keyint=12:open-gop=1:bframes=4:lossless=1:log-level=error", "-pix_fmt",
                     "yuv444p"], (24, 1), None, 96),
    "late.mkv": (["-f", "lavfi", "-i", "mandelbrot=size=64x36:rate=24", "-frames:v", "48",
                  "-vf", "setpts='(N+0.6*mod(N,2))/24/TB'", "-fps_mode", "passthrough",
                  "-c:v", "ffv1"], (24, 1), None, 48),
    "whole.mov": (["-f", "lavfi", "-i", "mandelbrot=size=64x36:rate=24", "-frames:v", "96",
                   "-c:v", "libx264", "-pix_fmt", "yuv444p", "-g", "12"], (24, 1), None, 96),
    "edit.mov": (["-ss", "1.3", "-i", "{clips}/whole.mov", "-c", "copy"], (24, 1), None, 64),
    # AVI gives no presentation times: decoded from its start, by count.
    "notimes.avi": (["-f", "lavfi", "-i", "mandelbrot=size=64x36:rate=24", "-frames:v", "30",
                     "-c:v", "libx264", "-pix_fmt", "yuv444p", "-g", "10", "-bf", "2"],
                    (24, 1), None, 30),
}
# The clips whose frames a seek does not find by their times alone.
HOSTILE = ("bframes.ts", "opengop.mp4", "late.mkv", "edit.mov", "notimes.avi")


def said(pattern, first, last, files, timing):
    """The line --check gives of a sequence of the clips' 64 x 36 pictures:
    what its files are."""
    return ("%s %d-%d: %d files of %dx%d RGB 10-bit filled (method A), big-endian, %s\n"
            % (pattern, first, last, files, WIDTH, HEIGHT, timing))


def counts(frames, converted, complete, failed):
    return count_line(frames, converted, complete, failed).encode() + b"\n"


def make_clip(folder, name, recipe):
    recipe = [part.replace("{clips}", ClipTest.clips or folder) for part in recipe]
    subprocess.run(["ffmpeg", "-v", "error", "-y", *recipe, os.path.join(folder, name)],
                   check=True)


def decoded(path):
    """Every picture of the clip, as ffmpeg decodes it from its start."""
    data = subprocess.run(["ffmpeg", "-v", "error", "-i", "file:" + path, "-map", "0:v:0",
                           "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "gbrp16le",
                           "-"], check=True, capture_output=True).stdout
    return [data[k:k + FRAME] for k in range(0, len(data), FRAME)]


def clock(start, steps, base, drop):
    """The time code `steps` frames after `start`, counted one frame at a time as
    a person reads the clock: at drop-frame rates the labels 00 and 01 of each
    minute but every tenth are skipped."""
    h, m, s, f = map(int, re.split("[:;]", start))
    for _ in range(steps):
        f += 1
        if f == base:
            f, s = 0, s + 1
            if s == 60:
                s, m = 0, m + 1
                if m == 60:
                    m, h = 0, (h + 1) % 24
                if drop and m % 10 != 0:
                    f = 2
    return h, m, s, f


def bcd(h, m, s, f, drop):
    word = 0
    for value in (h, m, s, f):
        word = word << 8 | (value // 10) << 4 | value % 10
    return word | (0x40 if drop else 0)


def living(marker, folder):
    """The ids of the processes working in `folder` (a case's: what the run
    started works where it does) whose command line names `marker`; those of
    other cases and other runs on the machine are not counted."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                named = marker.encode() in f.read()
            if named and os.path.samefile(os.readlink("/proc/%s/cwd" % pid), folder):
                found.append(int(pid))
        except OSError:
            pass
    return found


class ClipTest(unittest.TestCase):
    clips = None  # the folder of the clips, made once for every case
    pictures = {}  # each clip's pictures, by its name

    @classmethod
    def setUpClass(cls):
        if ClipTest.clips:
            return
        ClipTest.clips = scratch_for(ClipTest, "bitrell-clips-")
        for name, (recipe, _, _, count) in CLIPS.items():
            make_clip(cls.clips, name, recipe)
            pictures = decoded(os.path.join(cls.clips, name))
            assert len(pictures) == count, name
            # Neighbours differ: a frame moved by one is seen.
            assert all(a != b for a, b in zip(pictures, pictures[1:])), name
            ClipTest.pictures[name] = pictures

    def setUp(self):
        self.dir = scratch_for(self, "bitrell-clip-")

    def path(self, name):
        return os.path.join(self.dir, name)

    def clip(self, name, as_name=None):
        """A copy of a clip in the case's folder, under `as_name` if given."""
        target = self.path(as_name or name)
        shutil.copy(os.path.join(self.clips, name), target)
        os.utime(target, (CLIP_TIME, CLIP_TIME))
        return as_name or name

    def run_frames(self, *args, env=None, prefix=(), timeout=300):
        base = traced_env() if prefix[:1] == (ARGS.strace,) else os.environ
        result = subprocess.run([*prefix, ARGS.exe, *args], cwd=self.dir, capture_output=True,
                                env=dict(base, **(env or {})), stdin=subprocess.DEVNULL,
                                timeout=timeout)
        self.stderr = result.stderr.decode(errors="replace")
        return result.returncode, result.stdout

    def check_dpx(self, path, clip, index, number, timecode=True):
        """The output at `path` holds the clip's picture `index`, as its frame `number`."""
        _, (frames, per), start, _ = CLIPS[clip]
        data = read(self.path(path))
        fields = dpx_fields(data)
        self.assertEqual(data[DPX_HEADER:],
                         packed_planes(self.pictures[clip][index], PIXELS), (path, index))
        self.assertEqual((fields["width"], fields["height"], fields["frame_position"]),
                         (WIDTH, HEIGHT, number), path)
        self.assertAlmostEqual(fields["frame_rates"][0], frames / per, places=3)
        if timecode and start:
            base = -(-frames // per)
            drop = ";" in start
            self.assertEqual(fields["time_code"], bcd(*clock(start, index, base, drop), drop),
                             "%s: %08x" % (path, fields["time_code"]))


class WholeClips(ClipTest):
    def test_every_picture_once_with_its_time_code(self):
        for name, (_, rate, start, count) in CLIPS.items():
            with self.subTest(clip=name):
                self.clip(name)
                status, out = self.run_frames("--clip", name, "--dpx", "--start", "1001")
                self.assertEqual((status, out), (0, counts(count, count, 0, 0)), self.stderr)
                stem = name.rsplit(".", 1)[0]
                rate_text = "%d/%d" % rate if rate[1] != 1 else "%d" % rate[0]
                self.assertEqual(self.stderr, "bitrell-frames: %s: 64x36, %d frames at %s a "
                                 "second%s\n" % (name, count, rate_text,
                                                 ", time code " + start if start else ""))
                produced = sorted(n for n in os.listdir(self.dir) if n.endswith(".dpx")
                                  and n.startswith(stem + "."))
                self.assertEqual(produced, ["%s.%04d.dpx" % (stem, 1001 + k)
                                            for k in range(count)])
                for k in range(count):
                    self.check_dpx("%s.%04d.dpx" % (stem, 1001 + k), name, k, 1001 + k)
                    fields = dpx_fields(read(self.path("%s.%04d.dpx" % (stem, 1001 + k))))
                    self.assertEqual(fields["source_name"], stem)
                    self.assertEqual(fields["created"], CLIP_CREATED)  # the clip's time
                # The record: a decoded frame's bytes (planar, ffmpeg's fastest
                # layout) with the clip's time, then the clip's length and the
                # frame's index in it.
                status = os.stat(self.path(name))
                seconds, nanoseconds = divmod(status.st_mtime_ns, 10**9)
                self.assertRegex(os.getxattr(self.path("%s.1003.dpx" % stem),
                                             "user.bitrell").decode(),
                                 r"^1 %d %d\.%09d gbrp16le 64x36 dpx [0-9a-f]{16} clip %d 2$" % (
                                     FRAME, seconds, nanoseconds, status.st_size))

    def test_options_given_win_over_the_clip(self):
        self.clip("tc2398.mov")
        status, out = self.run_frames("--clip", "tc2398.mov", "--dpx", "-q", "-o",
                                      "o/x.%03d.dpx", "--timecode", "02:00:00:00@3",
                                      "--source-name", "A001C003", "--frames", "3-4")
        self.assertEqual((status, out, self.stderr), (0, counts(2, 2, 0, 0), ""))
        self.assertEqual(sorted(os.listdir(self.path("o"))), ["x.003.dpx", "x.004.dpx"])
        fields = dpx_fields(read(self.path("o/x.004.dpx")))
        self.assertEqual((fields["time_code"], fields["source_name"]),
                         (bcd(2, 0, 0, 1, False), "A001C003"))

    def test_plain_outputs_of_each_layout(self):
        # Without --dpx the outputs are the packed words alone; ffmpeg decodes to
        # whichever layout --pix-fmt names.
        self.clip("pal.mov")
        for layout in ("gbrp16le", "gbrp16be", "rgba64be", "rgba64le"):
            with self.subTest(layout=layout):
                status, out = self.run_frames("--clip", "pal.mov", "-q", "--pix-fmt", layout,
                                              "-o", layout + "/f.%02d.rgb10", "--frames", "7-9")
                self.assertEqual((status, out), (0, counts(3, 3, 0, 0)), self.stderr)
                for number in (7, 8, 9):
                    self.assertEqual(read(self.path("%s/f.%02d.rgb10" % (layout, number))),
                                     packed_planes(self.pictures["pal.mov"][number - 1], PIXELS))


class Ranges(ClipTest):
    def whole(self, name):
        self.clip(name)
        status, _ = self.run_frames("--clip", name, "--dpx", "-q", "-o", "whole/s.%04d.dpx",
                                    env=EPOCH)
        self.assertEqual(status, 0, self.stderr)
        return {n: read(self.path("whole/" + n)) for n in os.listdir(self.path("whole"))}

    def test_slices_at_every_boundary_equal_the_whole_run(self):
        for name in ("tc2398.mov", "gop.mp4", "uneven.mov") + HOSTILE:
            whole = self.whole(name)
            for tasks in (4, 5):
                folder = "%s-%d" % (name, tasks)
                for task in range(tasks):
                    with self.subTest(clip=name, slice="%d/%d" % (task, tasks)):
                        status, _ = self.run_frames("--clip", name, "--dpx", "-q",
                                                    "--slice", "%d/%d" % (task, tasks),
                                                    "-o", folder + "/s.%04d.dpx", env=EPOCH)
                        self.assertEqual(status, 0, self.stderr)
                parts = {n: read(self.path(os.path.join(folder, n)))
                         for n in os.listdir(self.path(folder))}
                self.assertEqual(sorted(parts), sorted(whole))
                for n in whole:
                    self.assertEqual(parts[n], whole[n], (name, tasks, n))
            shutil.rmtree(self.path("whole"))

    def test_frames_with_gaps_and_steps(self):
        whole = self.whole("tc2398.mov")
        # A step decodes through its gaps; a far range is sought.
        status, out = self.run_frames("--clip", "tc2398.mov", "--dpx", "-q", "--frames",
                                      "2,5-7,12-20x4,47-48", "-o", "part/s.%04d.dpx", env=EPOCH)
        self.assertEqual((status, out), (0, counts(9, 9, 0, 0)), self.stderr)
        numbers = [2, 5, 6, 7, 12, 16, 20, 47, 48]
        self.assertEqual(sorted(os.listdir(self.path("part"))),
                         ["s.%04d.dpx" % n for n in numbers])
        for n in numbers:
            self.assertEqual(read(self.path("part/s.%04d.dpx" % n)), whole["s.%04d.dpx" % n])

    def test_frames_outside_the_clip_are_refused(self):
        self.clip("pal.mov")
        for frames, outside in (("9-12", 9), ("38-40", 40)):  # one before, one past the last
            with self.subTest(frames=frames):
                status, out = self.run_frames("--clip", "pal.mov", "-o", "o/%d.rgb10", "--start",
                                              "10", "--frames", frames)
                self.assertEqual((status, out), (2, b""))
                self.assertIn("bitrell-frames: --frames names frame %d, but the clip's frames are "
                              "10-39" % outside, self.stderr)
        self.assertFalse(os.path.exists(self.path("o")))


class Identity(ClipTest):
    """The clips a seek gets wrong: each frame converted alone, and each lost
    output converted again, is its own picture, never a neighbour's."""

    def whole(self, name):
        self.clip(name)
        status, out = self.run_frames("--clip", name, "--dpx", "-q", "-o",
                                      "whole/%s.%%04d.dpx" % name, env=EPOCH)
        self.assertEqual((status, out), (0, counts(CLIPS[name][3], CLIPS[name][3], 0, 0)),
                         self.stderr)

    def test_every_frame_alone_is_its_own_picture(self):
        # Each frame's run alone, several at once (each into a folder of its
        # own), then every output checked here in turn.
        def alone(name, k):
            result = subprocess.run([ARGS.exe, "--clip", name, "--dpx", "-q", "--frames", str(k),
                                     "-o", "one-%d/%s.%%04d.dpx" % (k, name)], cwd=self.dir,
                                    capture_output=True, env=dict(os.environ, **EPOCH),
                                    stdin=subprocess.DEVNULL, timeout=300)
            return result.returncode, result.stdout, result.stderr.decode(errors="replace")
        for name in HOSTILE:
            self.whole(name)
        runs = [(name, k) for name in HOSTILE for k in range(1, CLIPS[name][3] + 1)]
        with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count())) as pool:
            results = list(pool.map(lambda run: alone(*run), runs))
        for (name, k), (status, out, err) in zip(runs, results):
            with self.subTest(clip=name, frame=k):
                one = "one-%d/%s.%04d.dpx" % (k, name, k)
                self.assertEqual((status, out), (0, counts(1, 1, 0, 0)), err)
                self.check_dpx(one, name, k - 1, k)
                self.assertEqual(read(self.path(one)),
                                 read(self.path("whole/%s.%04d.dpx" % (name, k))))

    def test_lost_outputs_are_converted_again_as_themselves(self):
        for name in HOSTILE:
            with self.subTest(clip=name):
                self.whole(name)
                count = CLIPS[name][3]
                outputs = ["whole/%s.%04d.dpx" % (name, n) for n in range(1, count + 1)]
                before = [read(self.path(o)) for o in outputs]
                lost = [5, 6, 7, 8, count // 2, count // 2 + 1, count]
                for n in lost:
                    os.remove(self.path(outputs[n - 1]))
                status, out = self.run_frames("--clip", name, "--dpx", "-q", "-o",
                                              "whole/%s.%%04d.dpx" % name, env=EPOCH)
                self.assertEqual((status, out), (0, counts(count, len(lost), count - len(lost),
                                                           0)), self.stderr)
                self.assertEqual([read(self.path(o)) for o in outputs], before)
                status, out = self.run_frames("-n", "--clip", name, "--dpx", "-o",
                                              "whole/%s.%%04d.dpx" % name)
                self.assertEqual((status, out), (0, b""))

    def test_each_slice_checked_against_names_a_picture_under_another_frames_name(self):
        for name in HOSTILE:
            pictures = self.pictures[name]
            self.clip(name)
            for task in range(4):
                with self.subTest(clip=name, task=task):
                    conversion = ("--clip", name, "--dpx", "--slice", "%d/4" % task, "-o",
                                  "%s-%d/s.%%04d.dpx" % (name, task))
                    self.assertEqual(self.run_frames(*conversion, "-q", env=EPOCH)[0], 0,
                                     self.stderr)
                    folder = self.path("%s-%d" % (name, task))
                    numbers = sorted(int(n.split(".")[1]) for n in os.listdir(folder))
                    checked = "%d files checked: " % len(numbers)
                    status, out = self.run_frames("--check", "--against", "-q", *conversion)
                    summary = said("%s-%d/s.%%04d.dpx" % (name, task), numbers[0], numbers[-1],
                                   len(numbers), "24 fps, no time code")
                    self.assertEqual((status, out.decode()),
                                     (0, summary + checked + "0 problems in 0 files\n"))
                    # The middle frame takes its neighbour's picture, under its own header.
                    victim = numbers[len(numbers) // 2]
                    other = victim + 1 if victim < len(pictures) else victim - 1
                    path = os.path.join(folder, "s.%04d.dpx" % victim)
                    data = read(path)
                    write(path, data[:DPX_HEADER] + packed_planes(pictures[other - 1], PIXELS))
                    status, out = self.run_frames("--check", "--against", "-q", *conversion)
                    self.assertEqual(status, 1)
                    self.assertRegex(out.decode(), r"^%s%s-%d/s\.%04d\.dpx: its picture is not its "
                                     r"source's conversion: they differ from pixel \d+,\d+ on "
                                     r"\(byte \d+\)\n%s1 problem in 1 file\n$"
                                     % (re.escape(summary), re.escape(name), task, victim, checked))


class Reruns(ClipTest):
    def test_a_rerun_converts_only_what_changed(self):
        self.clip("pal.mov")
        convert = ("--clip", "pal.mov", "--dpx", "-q")
        self.assertEqual(self.run_frames(*convert), (0, counts(30, 30, 0, 0)))
        self.assertEqual(self.run_frames("-n", *convert), (0, b""))
        os.remove(self.path("pal.0004.dpx"))
        for n in (10, 11, 12, 29):
            write(self.path("pal.%04d.dpx" % n), b"cut short")
        missing = b"".join(b"pal.%04d.dpx\n" % n for n in (4, 10, 11, 12, 29))
        self.assertEqual(self.run_frames("-n", *convert), (1, missing))
        self.assertEqual(self.run_frames(*convert), (0, counts(30, 5, 25, 0)))
        for k in range(30):
            self.check_dpx("pal.%04d.dpx" % (k + 1), "pal.mov", k, k + 1)
        rows = [  # what changes, and the frames converted again
            ("a corrected time code", ("--timecode", "10:00:00:00"), 30),
            ("the same again", ("--timecode", "10:00:00:00"), 0),
            ("--redo", ("--timecode", "10:00:00:00", "--redo"), 30),
        ]
        for what, more, converted in rows:
            with self.subTest(what):
                self.assertEqual(self.run_frames(*convert, *more),
                                 (0, counts(30, converted, 30 - converted, 0)))
                # The ffmpeg started while ffprobe read the clip is ended with
                # the run, used or not.
                self.assertEqual(living("file:pal.mov", self.dir), [])
        # A clip replaced, though of the same size and time, by another's frames.
        os.remove(self.path("pal.mov"))
        self.clip("uneven.mov", "pal.mov")
        stamp = os.stat(self.path("pal.0001.dpx")).st_mtime_ns
        os.utime(self.path("pal.mov"), ns=(stamp + 10**9, stamp + 10**9))
        self.assertEqual(self.run_frames(*convert, "--timecode", "10:00:00:00"),
                         (0, counts(30, 30, 0, 0)))
        for k in range(30):
            self.assertEqual(read(self.path("pal.%04d.dpx" % (k + 1)))[DPX_HEADER:],
                             packed_planes(self.pictures["uneven.mov"][k], PIXELS))


class Stops(ClipTest):
    def start_slowed(self, *args):
        """The run under strace, each output's placing (its link, or its
        rename) held back a tenth of a second, so that a stop finds it mid-clip."""
        placing = "linkat,rename,renameat,renameat2"
        command = [ARGS.strace, "-f", "-qq", "-o", os.devnull, "-e", "trace=" + placing,
                   "-e", "inject=%s:delay_enter=100000" % placing, ARGS.exe, *args]
        tracer = subprocess.Popen(command, cwd=self.dir, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=traced_env())
        self.addCleanup(lambda: tracer.poll() is None and tracer.kill())
        return tracer

    def run_pid(self, tracer):
        """The traced run's own process id: strace's child that runs the program
        (strace starts others of its own first, to try the system's tracing)."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                with open("/proc/%d/task/%d/children" % (tracer.pid, tracer.pid)) as f:
                    children = f.read().split()
                for child in children:
                    with open("/proc/%s/cmdline" % child, "rb") as f:
                        if f.read().split(b"\0")[0] == ARGS.exe.encode():
                            return int(child)
            except OSError:
                pass
            time.sleep(0.01)
        self.fail("the run never started")

    def test_a_stop_then_a_rerun_converts_exactly_the_rest(self):
        cases = [(source, after, stop) for source in ("tc2398.mov", "bframes.ts")
                 for after, stop in ((1, signal.SIGINT), (20, signal.SIGTERM),
                                     (44, signal.SIGHUP))]
        for source, after, stop in cases:
            with self.subTest(clip=source, after=after, stop=stop):
                for name in os.listdir(self.dir):
                    os.remove(self.path(name))
                count = CLIPS[source][3]
                clip = self.clip(source, "stop-%d.%s" % (after, source.rsplit(".", 1)[1]))
                tracer = self.start_slowed("--clip", clip, "--dpx", "-q")
                pid = self.run_pid(tracer)
                deadline = time.monotonic() + 60
                while sum(n.endswith(".dpx") for n in os.listdir(self.dir)) < after:
                    self.assertLess(time.monotonic(), deadline, "too few frames were converted")
                    time.sleep(0.005)
                os.kill(pid, stop)
                out, _ = tracer.communicate(timeout=60)
                self.assertEqual(tracer.returncode, 128 + stop, out)
                lines = out.decode().splitlines()
                match = re.fullmatch(r"%d frames: (\d+) converted, 0 already complete, (\d+) "
                                     r"failed, (\d+) not started" % count, lines[-1])
                self.assertTrue(match, lines)
                converted, failed, not_started = map(int, match.groups())
                self.assertEqual(lines[-2], "stopped by signal %d: %d frames not started"
                                 % (stop, not_started))
                self.assertGreater(not_started, 0)
                self.assertEqual(converted + failed + not_started, count)
                self.assertEqual([l for l in lines[:-2]],
                                 ["failed: stop-%d.%04d.dpx: stopped by signal %d"
                                  % (after, converted + 1, stop)] * failed)
                # ffmpeg ended with it: no process left of this clip, no temporary.
                self.assertEqual(living(clip, self.dir), [])
                self.assertEqual([n for n in os.listdir(self.dir) if ".partial-" in n], [])
                done = {n: os.stat(self.path(n)).st_mtime_ns for n in os.listdir(self.dir)
                        if n.endswith(".dpx")}
                self.assertEqual(len(done), converted)
                status, out = self.run_frames("--clip", clip, "--dpx", "-q")
                self.assertEqual((status, out), (0, counts(count, count - converted, converted, 0)))
                for k in range(count):
                    self.check_dpx("stop-%d.%04d.dpx" % (after, k + 1), source, k, k + 1)
                for n, stamp in done.items():
                    self.assertEqual(os.stat(self.path(n)).st_mtime_ns, stamp, n)


    WRAPPERS = (  # what a wrapper of ffmpeg in --ffmpeg DIR does, as its script says
        ("it starts ffmpeg without exec", '"$real" "$@"'),
        ("it ignores SIGTERM", "trap '' TERM\n\"$real\" \"$@\""),
        ("it closes its pipes and lingers", "exec >&- 3>&-\nexec sleep 987654"),
    )

    def test_a_stop_ends_a_wrappers_whole_group_within_two_seconds(self):
        for k, (what, body) in enumerate(self.WRAPPERS):
            with self.subTest(what):
                folder = self.path("wrapper-%d" % k)
                os.mkdir(folder)
                script = os.path.join(folder, "ffmpeg")
                write(script, ("#!/bin/sh\nreal=%s\n%s\n" % (shutil.which("ffmpeg"), body))
                      .encode())
                os.chmod(script, 0o755)
                os.symlink(shutil.which("ffprobe"), os.path.join(folder, "ffprobe"))
                clip = self.clip("tc2398.mov", "wrapped-%d.mov" % k)
                stem = clip[:-len(".mov")]
                tracer = self.start_slowed("--clip", clip, "--dpx", "-q", "--ffmpeg", folder)
                pid = self.run_pid(tracer)
                deadline = time.monotonic() + 60
                if "lingers" in what:
                    time.sleep(1)  # the run waits for the wrapper to end
                else:
                    while sum(n.startswith(stem) and n.endswith(".dpx")
                              for n in os.listdir(self.dir)) < 3:
                        self.assertLess(time.monotonic(), deadline, "no frame was converted")
                        time.sleep(0.005)
                os.kill(pid, signal.SIGINT)
                signalled = time.monotonic()
                tracer.communicate(timeout=60)
                self.assertLess(time.monotonic() - signalled, 2.0)
                self.assertEqual(tracer.returncode, 128 + signal.SIGINT)
                self.assertEqual(living(clip, self.dir), [])
                self.assertEqual(living("987654", self.dir), [])


class Against(ClipTest):
    """--check --against --clip: each output's picture against ffmpeg's decode of
    the clip, worked out here, as the farm's old fault left them: frames 13 to 23
    of a range holding the pictures before theirs, under right headers."""

    CONVERSION = ("--clip", "tc2398.mov", "--dpx", "--start", "1001", "-o", "d/s.%04d.dpx")

    def against(self, *extra):
        return self.run_frames("--check", "--against", "-q", *self.CONVERSION, *extra)

    def test_wrong_pictures_under_right_headers_are_named(self):
        self.clip("tc2398.mov")
        status, _ = self.run_frames(*self.CONVERSION, "-q")
        self.assertEqual(status, 0, self.stderr)
        timing = "23.976 fps, time code %s to %s"
        whole = said("d/s.%04d.dpx", 1001, 1048, 48, timing % ("01:00:41:17", "01:00:43:16"))
        self.assertEqual(self.against(), (0, (whole + "48 files checked: 0 problems in 0 "
                                              "files\n").encode()))
        pictures = self.pictures["tc2398.mov"]
        for n in range(1023, 1012, -1):  # from the last, so that each takes an untouched one
            own = read(self.path("d/s.%04d.dpx" % n))
            before = read(self.path("d/s.%04d.dpx" % (n - 1)))
            write(self.path("d/s.%04d.dpx" % n), own[:DPX_HEADER] + before[DPX_HEADER:])
        wrong = []  # (frame, where its picture differs), in turn
        for n in range(1013, 1024):
            expected = packed_planes(pictures[n - 1001], PIXELS)
            found = packed_planes(pictures[n - 1002], PIXELS)
            first = next(i for i in range(len(expected)) if expected[i] != found[i])
            wrong.append((n, "pixel %d,%d on (byte %d)" % (first // 4 % WIDTH, first // 4 // WIDTH,
                                                           DPX_HEADER + first)))
        # Each named once, frames in a row that differ from the same pixel together.
        lines = ""
        for _, run in itertools.groupby(wrong, key=lambda w: w[1]):
            run = list(run)
            lines += ("d/s.%04d.dpx: " % run[0][0] if len(run) == 1 else "d/s.%%04d.dpx %d-%d, %d "
                      "files: " % (run[0][0], run[-1][0], len(run)))
            lines += "its picture is not its source's conversion: they differ from %s\n" % run[0][1]
        self.assertEqual(self.against(), (1, (whole + lines + "48 files checked: 11 problems in "
                                              "11 files\n").encode()))
        # The headers alone show nothing.
        self.assertEqual(self.run_frames("--check", "d")[0], 0)
        # A range, and a task's slice, compare theirs alone.
        self.assertEqual(self.against("--frames", "1001-1012"), (0, (said(
            "d/s.%04d.dpx", 1001, 1012, 12, timing % ("01:00:41:17", "01:00:42:04"))
            + "12 files checked: 0 problems in 0 files\n").encode()))
        self.assertEqual(self.against("--slice", "1/4"), (1, (said(
            "d/s.%04d.dpx", 1013, 1024, 12, timing % ("01:00:42:05", "01:00:42:16")) + lines
            + "12 files checked: 11 problems in 11 files\n").encode()))

    def test_frames_the_clip_does_not_give_are_named(self):
        # A delivery made from the whole clip, checked against the clip cut in half
        # (its index first, so that its start still reads): its frames are those
        # it still holds, the one cut through is named, the frames before it are
        # the clip's.
        make_clip(self.dir, "whole.mov", CLIPS["pal.mov"][0] + ["-movflags", "+faststart"])
        conversion = ("--dpx", "-q", "-o", "d/s.%04d.dpx")
        self.assertEqual(self.run_frames("--clip", "whole.mov", *conversion)[0], 0, self.stderr)
        data = read(self.path("whole.mov"))
        write(self.path("cut.mov"), data[:len(data) // 2])
        status, out = self.run_frames("--check", "--against", "--clip", "cut.mov",
                                      "--source-name", "whole", *conversion)
        lines = out.decode().splitlines()
        self.assertEqual(status, 1)
        held = int(re.search(r"holds (\d+): the clip may be cut short", self.stderr).group(1))
        self.assertIn("bitrell-frames: cut.mov: its container lists 30 frames, but holds %d: "
                      "the clip may be cut short\n" % held, self.stderr)
        self.assertRegex(lines[0], r"^d/s\.%%04d\.dpx 1-%d: \d+ files of 64x36 RGB 10-bit filled "
                         r"\(method A\), big-endian, 25 fps, time code 09:59:59:20 to \S+$" % held)
        self.assertEqual(lines[1:], ["d/s.%04d.dpx: not received from ffmpeg (the clip ended "
                                     "before it)" % held, "%d files checked: 1 problem in 1 file"
                                     % held])


class Refusals(ClipTest):
    def test_clips_and_programs_that_cannot_be_used(self):
        make_clip(self.dir, "audio.wav", ["-f", "lavfi", "-i", "sine=duration=0.2"])
        write(self.path("junk.mov"), os.urandom(4096))
        os.mkdir(self.path("folder.mov"))
        self.clip("pal.mov")
        rows = [  # arguments, environment, the message
            (("--clip", "missing.mov", "--dpx"), {},
             "cannot open the clip missing.mov: No such file or directory"),
            (("--clip", "folder.mov", "--dpx"), {}, "the clip folder.mov is not a file"),
            (("--clip", "junk.mov", "--dpx"), {}, "cannot read the clip junk.mov: ffprobe failed "
                                                  "(exit status 1): "),
            (("--clip", "audio.wav", "--dpx"), {},
             "cannot read the clip audio.wav: it has no video stream"),
            (("--clip", "pal.mov", "--dpx"), {"PATH": "/nonexistent"},
             "--clip needs ffmpeg, which is not in the PATH (Debian's package ffmpeg has it; or "
             "give its folder with --ffmpeg)"),
            (("--clip", "pal.mov", "--dpx", "--ffmpeg", "/nonexistent"), {},
             "--clip needs ffmpeg, which is not in /nonexistent"),
            (("--clip", "pal.mov"), {}, "--clip needs --dpx or -o PATTERN"),
            (("--clip", "pal.mov", "-o", "out"), {}, "--clip's -o must be a PATTERN"),
            (("--clip", "pal.mov", "--dpx", "other.rgba16"), {},
             "--clip takes no other frames: other.rgba16"),
            (("--clip", "pal.mov", "--stream", "-", "--dpx"), {},
             "--clip and --stream are two inputs: give one"),
            (("--clip", "pal.mov", "--dpx", "--offset", "3"), {},
             "--offset is for frames, not --clip (which takes --start)"),
            (("--ffmpeg", "/usr/bin", "f.rgba16"), {}, "--ffmpeg is for --clip"),
            (("--clip", "pal.mov", "--dpx", "--timecode", "01:00:00:29"), {},
             "--timecode 01:00:00:29: "),
        ]
        for args, env, message in rows:
            with self.subTest(args=args):
                self.assertEqual(self.run_frames(*args, env=env), (2, b""))
                self.assertIn("bitrell-frames: " + message, self.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["audio.wav", "folder.mov", "junk.mov", "pal.mov"])

    def test_a_clip_cut_short_keeps_the_frames_received(self):
        # Its index first, so that its start still reads: its frames past the
        # cut fail by number, and the frames before it are whole.
        make_clip(self.dir, "whole.mov", CLIPS["pal.mov"][0] + ["-movflags", "+faststart"])
        data = read(self.path("whole.mov"))
        write(self.path("cut.mov"), data[:len(data) // 2])
        status, out = self.run_frames("--clip", "cut.mov", "--dpx", "-q")
        lines = out.decode().splitlines()
        self.assertEqual(status, 1, self.stderr)
        # Its frames are the packets it still holds; the last is cut through.
        held = int(re.search(r"holds (\d+): the clip may be cut short", self.stderr).group(1))
        self.assertGreater(held, 1)
        kept = sorted(n for n in os.listdir(self.dir) if n.endswith(".dpx"))
        self.assertEqual(kept, ["cut.%04d.dpx" % (k + 1) for k in range(held - 1)])
        for k in range(held - 1):
            self.check_dpx("cut.%04d.dpx" % (k + 1), "pal.mov", k, k + 1)
        self.assertEqual(lines, ["failed: cut.%04d.dpx: not received from ffmpeg (the clip ended "
                                 "before it)" % held, count_line(held, held - 1, 0, 1)])

    def test_awkward_names_are_files(self):
        for name in ("with space.mov", "-leading.mov", "a;b.mov", "$(touch pwned).mov",
                     "line\nbreak.mov", "http:x.mov", "100%d.mov"):
            with self.subTest(name=name):
                self.clip("pal.mov", name)
                status, out = self.run_frames("--clip", name, "--dpx", "-q", "--frames", "1-2")
                self.assertEqual((status, out), (0, counts(2, 2, 0, 0)), self.stderr)
                stem = name[:-len(".mov")]
                for n in (1, 2):
                    self.check_dpx("%s.%04d.dpx" % (stem, n), "pal.mov", n - 1, n)
                self.assertFalse(os.path.exists(self.path("pwned")))


class Faults(ClipTest):
    def test_a_full_disk_mid_clip_keeps_what_was_written(self):
        self.clip("pal.mov")
        self.assertEqual(self.run_frames("--clip", "pal.mov", "--dpx", "-q", "--frames", "1-5",
                                         env=EPOCH)[0], 0)
        before = {n: read(self.path(n)) for n in os.listdir(self.dir) if n.endswith(".dpx")}
        # From the eighth output on no space can be had (tried again alone, as a
        # reservation refused is): it fails, the run ends there.
        status, out = self.run_frames(
            "--clip", "pal.mov", "--dpx", "-q", "--redo",
            prefix=(ARGS.strace, "-f", "-qq", "-o", os.devnull, "-e", "trace=fallocate",
                    "-e", "inject=fallocate:error=ENOSPC:when=8+"))
        self.assertEqual((status, out), (1, b"failed: pal.0008.dpx: Output file failed to write: "
                                            b"No space left on device\n"
                                            + counts(30, 7, 0, 1)))
        for n, data in before.items():
            self.assertEqual(read(self.path(n))[DPX_HEADER:], data[DPX_HEADER:])
        self.assertEqual(sorted(n for n in os.listdir(self.dir) if n != "pal.mov"),
                         ["pal.%04d.dpx" % n for n in range(1, 8)])

    def test_an_output_that_cannot_be_placed(self):
        self.clip("pal.mov")
        status, out = self.run_frames(
            "--clip", "pal.mov", "-q", "-o", "o/f.%02d.rgb10",
            prefix=(ARGS.strace, "-f", "-qq", "-o", os.devnull,
                    "-e", "trace=linkat", "-e", "inject=linkat:error=EACCES:when=3"))
        self.assertEqual((status, out), (1, b"failed: o/f.03.rgb10: Output file failed to "
                                            b"link: Permission denied\n"
                                            + counts(30, 2, 0, 1)))
        self.assertEqual(sorted(os.listdir(self.path("o"))), ["f.01.rgb10", "f.02.rgb10"])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--strace", required=True)
    ARGS, rest = parse(parser)
    ARGS.exe = os.path.abspath(ARGS.exe)
    # A header's creation time follows its source unless SOURCE_DATE_EPOCH is
    # set (as CI sets it): each test that wants it gives it.
    os.environ.pop("SOURCE_DATE_EPOCH", None)
    return run_tests(rest)


if __name__ == "__main__":
    sys.exit(main())
