#!/usr/bin/env python3
"""End-to-end tests of bitrell-frames, the batch command: run the built command
in a fresh folder of frames and compare its whole standard output, its exit
status and every output file, byte for byte, with values derived here from the
file format; interrupt it, fill its disk (by strace's fault injection), run two
at once, and watch its progress line on a real terminal.

    frames_test.py --exe PATH [--launcher "CMD ARGS"] [--windows] [--strace PATH]
                   [unittest args]

--windows (with a launcher such as wine) runs the cases that do not need POSIX
signals, permissions or strace.
"""

import argparse
import array
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import termios
import time
import unittest

from support.docs import project_version
from support.fileformat import (CHUNK, DPX_HEADER, count_line, dpx_fields, packed, packed_planes,
                                planes_of,
                                random_bytes, swapped_components)
from support.harness import (add_program_options, open_for_writing_in, output_name, parse, program,
                             read, refusing_unnamed_files, run_tests, scratch_for, traced_env,
                             write)

# What the options that only a DPX header takes say without --dpx.
DPX_ONLY = ("--transfer, --colorimetry, --source-name, --frame-rate, --timecode, --header, "
            "--user-bits and --levels are for --dpx")
RECORD = "user.bitrell"  # the extended attribute that says what made an output

EXE = None
LAUNCHER = []
WINDOWS = False
STRACE = None


def counts(*numbers):
    """The last line, as bytes with its line break."""
    return count_line(*numbers).encode() + b"\n"


def repeated(seed, size):
    """A frame of one random group repeated, and its output: quick to check
    however large the frame."""
    group = random_bytes(8, seed=seed)
    whole = size // 8
    tail = size - whole * 8
    return group * whole + group[:tail], packed(group) * whole + packed(group[:tail])


def windows_text(text):
    """What a Windows program printed, as the tests expect it: lines ending in a
    line feed, and paths (which hold no backslash here) written with slashes."""
    return text.replace(b"\r\n", b"\n").replace(b"\\\\", b"/").replace(b"\\", b"/")


def in_path_order(out):
    """Standard output with its failed lines sorted: frames finish in any order
    when several are converted at once; the count stays last."""
    *failed, last = out.splitlines(keepends=True)
    return b"".join(sorted(failed)) + last


def process_gone():
    """The id of a process of this host that no longer runs: a shell's, once it
    has ended."""
    return int(subprocess.run(["sh", "-c", "echo $$"], capture_output=True, text=True).stdout)


def posix_only(case):
    case.posix_only = True
    return case


def needs_strace(case):
    case.needs_strace = True
    return case


class FramesTest(unittest.TestCase):
    posix_only = False
    needs_strace = False
    # On a file system that makes no file without a name: each output is
    # written into a named temporary beside it, and renamed into place.
    named_temporaries = False

    def setUp(self):
        case = getattr(self, self._testMethodName)
        if WINDOWS and (self.posix_only or getattr(case, "posix_only", False)):
            self.skipTest("needs POSIX signals, permissions, links or names")
        if self.needs_strace and not STRACE:
            self.skipTest("needs strace (--strace)")
        self.dir = scratch_for(self, "bitrell-frames-")
        if self.named_temporaries:
            refusing_unnamed_files(self, self.dir)
        os.chmod(self.dir, 0o777)  # for the cases run as another user
        self.expected = {}  # output path (relative) -> bytes

    def path(self, name):
        return os.path.join(self.dir, name)

    def frame(self, name, data, output=None, packed_data=None):
        """Writes a frame and notes the output expected for it (NAME.rgb10 beside
        it unless said; packed here unless given). The frame is dated a minute
        back, as a plate delivered before the run is."""
        write(self.path(name), data)
        old = time.time_ns() - 60 * 10**9
        os.utime(self.path(name), ns=(old, old))
        if output is None:
            output = output_name(name)
        self.expected[output] = packed(data) if packed_data is None else packed_data

    def frames(self, names, size=4096):
        for i, name in enumerate(names):
            self.frame(name, random_bytes(size + i, seed=i))

    exe = None  # the program, when not EXE itself

    @staticmethod
    def strace(*options, log=os.devnull):
        """strace over a run's every thread, its own lines to `log`."""
        return (STRACE, "-f", "-qq", "-o", log, *options)

    def command(self, *args):
        return LAUNCHER + [self.exe or EXE, *args]

    def run_frames(self, *args, stdin=None, prefix=(), timeout=300, env=None):
        """Runs the command in the scratch folder, `env` added to the environment."""
        env = dict(traced_env() if prefix[:1] == (STRACE,) else os.environ, **(env or {}))
        for attempt in range(2):
            result = subprocess.run([*prefix, *self.command(*args)], cwd=self.dir, input=stdin,
                                    env=env, stdin=None if stdin is not None else subprocess.DEVNULL,
                                    capture_output=True, timeout=timeout)
            # Under Wine a program fed by a pipe is now and then started without
            # its standard handles: it fails without a word, which the program
            # itself never does (every run ends with its count, every refusal
            # with its reason). Such a run is run once more, and said so.
            if not (WINDOWS and stdin is not None and result.returncode != 0
                    and not result.stdout and not result.stderr) or attempt == 1:
                break
            print("wine started a run fed by a pipe without a word from it: once more",
                  file=sys.stderr)
        out, err = result.stdout, result.stderr
        if WINDOWS:  # a Windows console's line ends, and its paths' separators
            out, err = (windows_text(text) for text in (out, err))
        self.stderr = err.decode(errors="replace")
        return result.returncode, out

    def start_traced(self, *options, log=os.devnull):
        """`bitrell-frames -j1 f` under strace with `options`, caught once it
        writes the frame's temporary output."""
        process = subprocess.Popen([*self.strace(*options, log=log), *self.command("-j1", "f")],
                                   cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=traced_env())
        self.addCleanup(lambda: process.poll() is None and process.kill())
        deadline = time.monotonic() + 30
        while not open_for_writing_in(process.pid, self.dir):
            self.assertLess(time.monotonic(), deadline, "the frame was never started")
            time.sleep(0.002)
        return process

    def start_with_slow_reads(self, frame, delay):
        """The same, its reads of `frame` held back as `delay` says."""
        return self.start_traced("-P", self.path(frame), "-e", "trace=read",
                                 "-e", "inject=read:" + delay)

    def check_outputs(self):
        for name, data in self.expected.items():
            with self.subTest(output=name):
                self.assertEqual(read(self.path(name)), data)
        self.assertEqual(self.temporaries(), [])

    def temporaries(self):
        """The named temporaries in the scratch folder."""
        return sorted(os.path.join(d, f) for d, _, files in os.walk(self.dir)
                      for f in files if ".partial-" in f)

    def mtimes(self):
        return {name: os.stat(self.path(name)).st_mtime_ns for name in self.expected}


AWKWARD = [  # names a shell or a list could mangle
    "frames/plain.rgba16",
    "frames/with space.rgba16",
    "frames/it's \"quoted\".rgba16",
    "frames/$HOME and `cmd`.rgba16",
    "frames/-leading dash.rgba16",
    "frames/ünïcödé – 東京.rgba16",
    "frames/line\nbreak.rgba16",
    "frames/deeper/a;b&c|d.rgba16",
]
WINDOWS_AWKWARD = [n for n in AWKWARD if not set(n) & set('"\n|')]


class Folders(FramesTest):
    def test_awkward_names_converted_byte_exact_then_kept(self):
        self.frames(WINDOWS_AWKWARD if WINDOWS else AWKWARD)
        self.frame("frames/empty.rgba16", b"")
        self.frame("frames/cut.rgba16", random_bytes(13, seed=50))
        self.frame("frames/chunks.rgba16", random_bytes(2 * CHUNK + 4102, seed=51))
        write(self.path("frames/notes.txt"), b"not a frame")
        n = len(self.expected)
        self.assertEqual(self.run_frames("frames"), (0, counts(n, n, 0, 0)), self.stderr)
        self.check_outputs()
        self.assertFalse(os.path.exists(self.path("frames/notes.rgb10")))
        before = self.mtimes()
        self.assertEqual(self.run_frames("frames"), (0, counts(n, 0, n, 0)), self.stderr)
        self.assertEqual(self.mtimes(), before)

    def test_an_incomplete_output_is_converted_again(self):
        self.frames(["f/a.rgba16", "f/b.rgba16", "f/c.rgba16"])
        self.assertEqual(self.run_frames("f")[0], 0)
        with open(self.path("f/a.rgb10"), "r+b") as f:
            f.truncate(10)  # short
        # Its time alone tells nothing while its record says what made it; without
        # the record (an earlier release's output), a time not its frame's does.
        # (Wine keeps no alternate data streams: there the time alone tells.)
        os.utime(self.path("f/b.rgb10"), ns=(0, 0))
        self.assertEqual(self.run_frames("f"), (0, counts(3, 2, 1, 0) if WINDOWS
                                                else counts(3, 1, 2, 0)), self.stderr)
        if not WINDOWS:
            os.removexattr(self.path("f/b.rgb10"), RECORD)
            os.utime(self.path("f/b.rgb10"), ns=(0, 0))
            self.assertEqual(self.run_frames("f"), (0, counts(3, 1, 2, 0)), self.stderr)
        self.check_outputs()
        self.assertEqual(self.run_frames("--redo", "f"), (0, counts(3, 3, 0, 0)), self.stderr)

    def test_output_folder_mirrors_the_tree(self):
        for name in ["plates/a.rgba16", "plates/x/b.rgba16", "plates/x/y/c.rgba16"]:
            self.frame(name, random_bytes(100, seed=len(name)), "out/" + name[7:-7] + ".rgb10")
        self.frame("single.raw", random_bytes(33, seed=9), "out/single.raw.rgb10")
        self.assertEqual(self.run_frames("-o", "out", "plates", "single.raw"),
                         (0, counts(4, 4, 0, 0)), self.stderr)
        self.check_outputs()
        self.assertEqual(sorted(os.listdir(self.path("plates"))), ["a.rgba16", "x"])

    def test_an_output_folder_made_by_several_workers_at_once(self):
        # Every worker's first frame finds the folder missing at the same moment;
        # each must end with its file written, whoever made the folder.
        self.frames(["f/%02d.rgba16" % i for i in range(8)], size=64)
        for run in range(10):
            out = "out%d/deeper/still" % run
            self.assertEqual(self.run_frames("-j4", "-o", out, "f"), (0, counts(8, 8, 0, 0)),
                             self.stderr)
            for name in self.expected:
                self.assertEqual(read(self.path(out + "/" + os.path.basename(name))),
                                 self.expected[name])

    def test_a_frame_named_twice_is_converted_once(self):
        self.frames(["f/a.rgba16", "f/b.rgba16"])
        write(self.path("list"), b"./f/b.rgba16\nf//b.rgba16\n")
        self.assertEqual(self.run_frames("f", "f/a.rgba16", "./f/", "f/./a.rgba16", "--from",
                                         "list"), (0, counts(2, 2, 0, 0)), self.stderr)
        self.check_outputs()

    @posix_only
    def test_one_frame_by_any_spelling_or_link_is_converted_once(self):
        # The same files by a relative and an absolute path, and folders by a link
        # to each: one frame each, whatever the output folder.
        self.frames(["f/%02d.rgba16" % i for i in range(20)], size=64)
        for i in range(4):
            data, output = repeated(i, 2 * CHUNK)
            self.frame("d%02d/a.rgba16" % i, data, packed_data=output)
            os.symlink("d%02d" % i, self.path("d%02dx" % i))
        links = sorted(n for n in os.listdir(self.dir) if n.startswith("d"))
        # Held frames, as hard links and as links, are frames of their own.
        os.link(self.path("f/00.rgba16"), self.path("f/20.rgba16"))
        os.symlink("01.rgba16", self.path("f/21.rgba16"))
        self.expected["f/20.rgb10"] = self.expected["f/00.rgb10"]
        self.expected["f/21.rgb10"] = self.expected["f/01.rgb10"]
        for args in [["f", self.path("f")], links, ["-o", "out", "f", self.path("f")]]:
            with self.subTest(args=args):
                n = 4 if args == links else 22
                self.assertEqual(self.run_frames("-j2", "--redo", *args), (0, counts(n, n, 0, 0)),
                                 self.stderr)
        self.check_outputs()
        self.assertEqual(sorted(os.listdir(self.path("out"))), sorted(
            "%02d.rgb10" % i for i in range(22)))

    def test_missing_names_and_bad_options_are_usage_errors(self):
        self.frames(["f/a.rgba16"])
        os.mkdir(self.path("empty"))
        write(self.path("empty.list"), b"")
        write(self.path("blank.list"), b"\n\n")
        for args in [["nowhere"], ["--from", "no-list"], ["--jobs", "0", "f"], ["--bogus", "f"],
                     ["f/x.%04d.rgba16"], ["--frames", "1-3", "f"], ["--frames", "3-1", "f/a.%d.rgba16"],
                     ["--slice", "2/2", "f"], ["empty"], [],
                     # no frame named at all, however it was named
                     ["--from", "empty.list"], ["--from", "blank.list"], ["--from", "-"],
                     ["-0", "--from", "-"],
                     # an output sequence numbers its outputs by an input sequence's frames
                     ["-o", "x.%04d.rgb10", "f"], ["-o", "x.####.rgb10", "f/a.rgba16"]]:
            with self.subTest(args=args):
                status, out = self.run_frames(*args)
                self.assertEqual((status, out), (2, b""))
                self.assertRegex(self.stderr, r"^bitrell-frames: .+\nTry 'bitrell-frames --help' for more\.\n$")
        self.assertFalse(os.path.exists(self.path("f/a.rgb10")))

    def test_help_and_version(self):
        status, out = self.run_frames("--help")
        self.assertEqual(status, 0)
        self.assertTrue(out.startswith(b"Usage: bitrell-frames [OPTION]..."))
        self.assertEqual(self.run_frames("--version"),
                         (0, b"bitrell-frames %s\n" % project_version().encode()))

    def test_a_named_frame_that_is_gone_fails_and_is_named(self):
        self.frames(["f/a.rgba16"])
        status, out = self.run_frames("f/a.rgba16", "f/gone.rgba16")
        if WINDOWS:
            out = re.sub(rb"(Input file failed to open): [^\n]*", rb"\1", out)
        reason = b"" if WINDOWS else b": No such file or directory"
        self.assertEqual((status, out), (1, b"failed: f/gone.rgba16: Input file failed to open%s\n"
                                         % reason + counts(2, 1, 0, 1)))
        self.check_outputs()

    @posix_only
    def test_a_loop_of_links_is_named_and_not_followed(self):
        # A link to a folder it is in, and one to the folder that holds the one
        # named (whose other frames are not the run's); a link to a frame under a
        # name of its own (a held frame) is a frame of its own.
        self.frames(["show/shot1/a.rgba16", "show/shot1/sub/b.rgba16"])
        write(self.path("show/shot2/c.rgba16"), random_bytes(64))
        os.symlink("..", self.path("show/shot1/sub/back"))
        os.symlink("../..", self.path("show/shot1/sub/up"))
        os.symlink("/", self.path("show/shot1/sub/root"))
        os.symlink("../a.rgba16", self.path("show/shot1/sub/link.rgba16"))
        self.expected["show/shot1/sub/link.rgb10"] = self.expected["show/shot1/a.rgb10"]
        self.assertEqual(self.run_frames("show/shot1"), (0, counts(3, 3, 0, 0)), self.stderr)
        for link in ["back", "root", "up"]:
            self.assertIn("not following show/shot1/sub/%s: a link back to a folder it is in\n"
                          % link, self.stderr)
        self.check_outputs()
        self.assertEqual(sorted(os.listdir(self.path("show/shot2"))), ["c.rgba16"])


class Lists(FramesTest):
    def test_nul_separated_list_from_standard_input(self):
        names = WINDOWS_AWKWARD if WINDOWS else AWKWARD
        self.frames(names)
        listed = b"".join(n.encode() + b"\0" for n in names + names[:2])
        self.assertEqual(self.run_frames("-0", "--from", "-", stdin=listed),
                         (0, counts(len(names), len(names), 0, 0)), self.stderr)
        self.check_outputs()

    def test_list_paths_keep_their_place_under_the_output_folder(self):
        self.frame("in/a/x.rgba16", random_bytes(64, seed=1), "out/in/a/x.rgb10")
        self.frame("in/y.rgba16", random_bytes(64, seed=2), "out/y.rgb10")
        # Run from the folder the list's paths are relative to.
        write(self.path("list"), b"in/a/x.rgba16\n\n" + os.path.abspath(self.path("in/y.rgba16"))
              .encode() + b"\n")
        status, out = self.run_frames("-o", "out", "--from", "list")
        self.assertEqual((status, out), (0, counts(2, 2, 0, 0)), self.stderr)
        self.assertEqual(read(self.path("out/in/a/x.rgb10")), self.expected["out/in/a/x.rgb10"])
        absolute = "out" + os.path.abspath(self.path("in/y.rgb10"))
        self.assertEqual(read(self.path(absolute)), self.expected["out/y.rgb10"])


class Sequences(FramesTest):
    def test_range_with_missing_frames_names_each(self):
        for n in [1001, 1002, 1003, 1004, 1006, 1008]:
            self.frame("plates/shot_v001.%04d.rgba16" % n, random_bytes(800, seed=n),
                       "out/comp.%04d.rgb10" % n)
        status, out = self.run_frames("plates/shot_v001.%04d.rgba16", "--frames", "1001-1004,1005-1009x2",
                                      "-o", "out/comp.####.rgb10")
        missing = [b"failed: plates/shot_v001.%d.rgba16: Input file failed to open: "
                   b"No such file or directory\n" % n for n in (1005, 1007, 1009)]
        if WINDOWS:
            missing = [re.sub(rb": No such.*\n", b"\n", m) for m in missing]
            out = re.sub(rb"(Input file failed to open): [^\n]*", rb"\1", out)
        self.assertEqual(status, 1)
        self.assertEqual(in_path_order(out), b"".join(missing) + counts(7, 4, 0, 3))
        self.expected.pop("out/comp.1006.rgb10")  # exist, but not in the range
        self.expected.pop("out/comp.1008.rgb10")
        self.check_outputs()

    def test_without_frames_each_gap_is_named(self):
        for n in [7, 8, 10, 11]:
            self.frame("s/take.%04d.rgba16" % n, random_bytes(80, seed=n))
        write(self.path("s/take.007.rgba16"), b"12345678")  # not as %04d writes 7
        write(self.path("s/take.0003.txt"), b"")  # not of the pattern
        self.assertEqual(self.run_frames("s/take.####.rgba16"),
                         (1, b"failed: s/take.0009.rgba16: missing from the sequence\n"
                          + counts(5, 4, 0, 1)))
        self.check_outputs()
        self.assertFalse(os.path.exists(self.path("s/take.007.rgb10")))
        self.assertEqual(self.run_frames("-n", "s/take.####.rgba16"), (1, b"s/take.0009.rgba16\n"))


    def test_a_sequence_comes_in_the_order_of_its_numbers(self):
        # x.%d's frames 8 and 9 before its 10 and 11, whatever their paths' order:
        # in -n's list, in the joblog of one worker, and in the slices of an array.
        numbers = [8, 9, 10, 11]
        for n in numbers:
            self.frame("s/x.%d.rgba16" % n, random_bytes(64, seed=n))
        self.frame("s/a.rgba16", random_bytes(64, seed=1))  # named by itself, before x's
        names = [b"s/a.rgba16\n"] + [b"s/x.%d.rgba16\n" % n for n in numbers]
        self.assertEqual(self.run_frames("-n", "s/x.%d.rgba16", "s/a.rgba16"),
                         (1, b"".join(names)))
        self.assertEqual(self.run_frames("-n", "--slice", "0/2", "s/x.%d.rgba16"),
                         (1, b"s/x.8.rgba16\ns/x.9.rgba16\n"))
        self.assertEqual(self.run_frames("-j1", "--joblog", "log", "s/x.%d.rgba16"),
                         (0, counts(4, 4, 0, 0)), self.stderr)
        log = read(self.path("log"))
        logged = [line.split(b"\t")[0]
                  for line in (windows_text(log) if WINDOWS else log).splitlines()[1:]]
        self.assertEqual(logged, [b"s/x.%d.rgba16" % n for n in numbers])

    def test_offset_moves_the_outputs_numbers(self):
        # Plates 1 to 3 delivered as shot frames 1001 to 1003, DPX positions included.
        for n in (1, 2, 3):
            self.frame("p/plate.%04d.rgba16" % n, random_bytes(48, seed=n),
                       "out/shot.%04d.rgb10" % (n + 1000))
        self.assertEqual(self.run_frames("p/plate.%04d.rgba16", "-o", "out/shot.%04d.rgb10",
                                         "--offset", "1000"), (0, counts(3, 3, 0, 0)), self.stderr)
        self.check_outputs()
        status, out = self.run_frames("p/plate.%04d.rgba16", "-o", "out/shot.%04d.dpx", "--dpx",
                                      "--size", "3x2", "--offset=1000")
        self.assertEqual((status, out), (0, counts(3, 3, 0, 0)), self.stderr)
        for n in (1, 2, 3):
            fields = dpx_fields(read(self.path("out/shot.%04d.dpx" % (n + 1000))))
            self.assertEqual((fields["frame_position"], fields["file_name"]),
                             (n + 1000, "shot.%04d.dpx" % (n + 1000)))
        # Taken away, as far as 0 and no further; and only for patterns.
        self.assertEqual(self.run_frames("-n", "p/plate.%04d.rgba16", "--offset", "-1"),
                         (1, b"p/plate.0001.rgba16\np/plate.0002.rgba16\np/plate.0003.rgba16\n"))
        for args, message in [
                (["p/plate.%04d.rgba16", "--offset", "-2"],
                 "--offset -2 gives the frame p/plate.0001.rgba16 the number -1, below 0"),
                (["p", "--offset", "5"],
                 "--offset needs a frame-sequence pattern (shot.%04d.rgba16 or shot.####.rgba16)"),
                (["p/plate.%04d.rgba16", "--offset", "1e3"],
                 "--offset takes a whole number of at most 15 digits, with - to take away: 1e3")]:
            with self.subTest(args=args):
                self.assertEqual(self.run_frames(*args), (2, b""))
                self.assertEqual(self.stderr, "bitrell-frames: %s\nTry 'bitrell-frames --help' "
                                              "for more.\n" % message)


class Slices(FramesTest):
    def test_slices_cover_every_frame_once(self):
        self.frames(["f/%02d.rgba16" % i for i in range(10)], size=64)
        totals = 0
        for i in range(3):
            status, out = self.run_frames("--slice", "%d/3" % i, "--joblog", "log", "f")
            self.assertEqual(status, 0, self.stderr)
            totals += int(out.split()[0])
        self.assertEqual(totals, 10)
        self.check_outputs()
        log = read(self.path("log"))
        header, *lines = (windows_text(log) if WINDOWS else log).decode().splitlines()
        lines = [header] + sorted(lines)
        self.assertEqual(lines[0], "frame\toutput\thost\tstart\tseconds\tbytes\tstatus\tmessage")
        self.assertEqual(sorted(l.split("\t")[0] for l in lines[1:]),
                         ["f/%02d.rgba16" % i for i in range(10)])
        fields = lines[1].split("\t")
        self.assertEqual((fields[1], fields[5], fields[6], fields[7]),
                         ("f/00.rgb10", "64", "converted", ""))

    def test_slices_of_the_largest_counts(self):
        # The last of N slices holds the last frame, however large N.
        for arg, listed in [("999999999999998/999999999999999", b"x.20000.rgba16\n"),
                            ("922337203685477/999999999999999", b""),
                            ("0/999999999999999", b"")]:
            with self.subTest(slice=arg):
                self.assertEqual(self.run_frames("-n", "x.%05d.rgba16", "--frames", "1-20000",
                                                 "--slice", arg), (1 if listed else 0, listed))

    @posix_only
    def test_dry_run_lists_what_lacks_a_complete_output(self):
        self.frames(["f/a.rgba16", "f/b\nc.rgba16", "f/d.rgba16"])
        self.assertEqual(self.run_frames("-n", "-0", "f"),
                         (1, b"f/a.rgba16\0f/b\nc.rgba16\0f/d.rgba16\0"))
        self.assertEqual(self.temporaries() + sorted(os.listdir(self.path("f"))),
                         ["a.rgba16", "b\nc.rgba16", "d.rgba16"])
        self.assertEqual(self.run_frames("f/d.rgba16")[0], 0)
        self.assertEqual(self.run_frames("-n", "f"), (1, b"f/a.rgba16\nf/b\\nc.rgba16\n"))
        self.assertEqual(self.run_frames("f")[0], 0)
        self.assertEqual(self.run_frames("-n", "f"), (0, b""))
        # With --redo every frame is to be converted.
        self.assertEqual(self.run_frames("-n", "--redo", "f"),
                         (1, b"f/a.rgba16\nf/b\\nc.rgba16\nf/d.rgba16\n"))


class SameBytes(FramesTest):
    def test_one_worker_or_four_give_the_same_bytes(self):
        self.frames(["f/%02d.rgba16" % i for i in range(24)], size=CHUNK // 3)
        for jobs in ["1", "4"]:
            with self.subTest(jobs=jobs):
                self.assertEqual(self.run_frames("-j", jobs, "--redo", "f"),
                                 (0, counts(24, 24, 0, 0)), self.stderr)
                self.check_outputs()


class Outputs(FramesTest):
    def test_an_output_carries_its_frames_time_and_a_redelivered_frame_is_converted(self):
        self.frames(["f/a.rgba16", "f/b.rgba16", "f/c.rgba16"])
        self.assertEqual(self.run_frames("f"), (0, counts(3, 3, 0, 0)), self.stderr)
        step = 100 if WINDOWS else 1  # Windows keeps times in steps of 100 ns
        for name in "abc":
            self.assertEqual(os.stat(self.path("f/%s.rgb10" % name)).st_mtime_ns // step,
                             os.stat(self.path("f/%s.rgba16" % name)).st_mtime_ns // step)
        # Plates delivered again as cp -p and rsync -a deliver them: new bytes of
        # the same size with the sender's time, older than the outputs, or newer.
        old = os.stat(self.path("f/a.rgba16")).st_mtime_ns
        for name, when in [("a", old - 3600 * 10**9), ("b", old + 7 * 10**9)]:
            data = random_bytes(os.path.getsize(self.path("f/%s.rgba16" % name)), seed=99)
            write(self.path("f/%s.rgba16" % name), data)
            os.utime(self.path("f/%s.rgba16" % name), ns=(when, when))
            self.expected["f/%s.rgb10" % name] = packed(data)
        self.assertEqual(self.run_frames("-n", "f"), (1, b"f/a.rgba16\nf/b.rgba16\n"))
        self.assertEqual(self.run_frames("f"), (0, counts(3, 2, 1, 0)), self.stderr)
        self.check_outputs()
        self.assertEqual(self.run_frames("-n", "f"), (0, b""))

    def test_a_frame_replaced_near_a_whole_second_is_converted_again(self):
        # Frames from whole-second storage (tar, zip, rsync from a NAS), each
        # replaced by another of its size a second or less either side: with its
        # record, and without one (an earlier release's output), the output is
        # not its frame's.
        whole = 1700000000 * 10**9
        shifts = {"a": 10**9, "b": -10**9, "c": 15 * 10**8, "d": -5 * 10**8}
        for with_record in (True, False):
            if not with_record and WINDOWS:
                continue
            with self.subTest(with_record=with_record):
                for name in shifts:
                    self.frame("f/%s.rgba16" % name, random_bytes(64, seed=ord(name)))
                    os.utime(self.path("f/%s.rgba16" % name), ns=(whole, whole))
                self.assertEqual(self.run_frames("--redo", "f"), (0, counts(4, 4, 0, 0)))
                for name, shift in shifts.items():
                    if not with_record:
                        os.removexattr(self.path("f/%s.rgb10" % name), RECORD)
                    data = random_bytes(64, seed=ord(name) + 100)
                    write(self.path("f/%s.rgba16" % name), data)
                    os.utime(self.path("f/%s.rgba16" % name), ns=(whole + shift,) * 2)
                    self.expected["f/%s.rgb10" % name] = packed(data)
                self.assertEqual(self.run_frames("-n", "f"), (1, b"".join(
                    b"f/%s.rgba16\n" % n.encode() for n in shifts)))
                self.assertEqual(self.run_frames("f"), (0, counts(4, 4, 0, 0)), self.stderr)
                self.check_outputs()
                self.assertEqual(self.run_frames("-n", "f"), (0, b""))

    def test_a_frame_dated_past_2262_is_converted_once(self):
        # Past what 64 bits of nanoseconds hold: 2300, and 1901 before 1970.
        for name, when in [("late", 10413792000 * 10**9 + 5), ("early", -2177452800 * 10**9)]:
            self.frame("f/%s.rgba16" % name, random_bytes(64, seed=len(name)))
            os.utime(self.path("f/%s.rgba16" % name), ns=(when, when))
        self.assertEqual(self.run_frames("f"), (0, counts(2, 2, 0, 0)), self.stderr)
        self.assertEqual(self.run_frames("-n", "f"), (0, b""))
        self.assertEqual(self.run_frames("f"), (0, counts(2, 0, 2, 0)))
        self.check_outputs()

    @posix_only
    def test_an_output_that_is_a_frames_input_is_refused(self):
        # Frame 1's output x11.rgba16 is frame 11; an output hard-linked to a frame.
        for n in range(1, 13):
            self.frame("t/x%d.rgba16" % n, random_bytes(64, seed=n))
        self.frames(["g/a.rgba16", "g/b.rgba16"])
        os.link(self.path("g/b.rgba16"), self.path("g/a.rgb10"))
        before = {n: read(self.path(n)) for n in ["t/x11.rgba16", "g/b.rgba16"]}
        for args, message in [
                (["-j1", "t/x%d.rgba16", "-o", "t/x1%d.rgba16"],
                 "the output t/x11.rgba16 of t/x1.rgba16 is the frame t/x11.rgba16"),
                (["--frames", "1-12", "t/x%d.rgba16", "-o", "t/x1%d.rgba16"],
                 "the output t/x11.rgba16 of t/x1.rgba16 is the frame t/x11.rgba16"),
                (["g"], "the output g/a.rgb10 of g/a.rgba16 is the frame g/b.rgba16")]:
            with self.subTest(args=args):
                self.assertEqual(self.run_frames(*args), (2, b""))
                self.assertEqual(self.stderr, "bitrell-frames: %s\nTry 'bitrell-frames --help' "
                                 "for more.\n" % message)
        self.assertEqual({n: read(self.path(n)) for n in before}, before)
        self.assertEqual(sorted(os.listdir(self.path("t"))),
                         sorted("x%d.rgba16" % n for n in range(1, 13)))

    def test_two_frames_with_one_output_convert_only_the_first(self):
        # Two frames whose outputs have one name: the first in path order keeps it,
        # the second fails, named with the first, and writes nothing.
        self.frame("a/x.rgba16", random_bytes(64, seed=1), "out/x.rgb10")
        write(self.path("b/x.rgba16"), random_bytes(64, seed=2))
        cases = [(["-o", "out", "b/x.rgba16", "a/x.rgba16"],
                  b"failed: b/x.rgba16: its output out/x.rgb10 is also that of a/x.rgba16\n")]
        if not WINDOWS:  # where two names that differ only in case are one file
            self.frame("c/x.Rgba16", random_bytes(64, seed=3), "c/x.rgb10")
            write(self.path("c/x.rgba16"), random_bytes(64, seed=4))
            cases.append((["c"], b"failed: c/x.rgba16: its output c/x.rgb10 is also that of "
                                 b"c/x.Rgba16\n"))
        for args, line in cases:
            with self.subTest(args=args):
                self.assertEqual(self.run_frames(*args), (1, line + counts(2, 1, 0, 1)))
        self.check_outputs()

    def test_frames_found_whatever_the_case_of_their_ending(self):
        self.frame("f/SHOT.0001.RGBA16", random_bytes(64, seed=1), "f/SHOT.0001.RGB10")
        self.frame("f/Mixed.Rgba16", random_bytes(64, seed=2), "f/Mixed.rgb10")
        self.frame("f/low.rgba16", random_bytes(64, seed=3))
        self.assertEqual(self.run_frames("f"), (0, counts(3, 3, 0, 0)), self.stderr)
        self.check_outputs()
        self.assertEqual(self.run_frames("f/GONE.RGBA16")[0], 1)  # a frame, gone: not a typo

    @posix_only
    def test_a_name_too_long_for_the_temporarys_suffix(self):
        name = "f/" + "n" * 243 + ".rgba16"  # 250 bytes: 249 for the output
        self.frame(name, random_bytes(4096, seed=4))
        self.assertEqual(self.run_frames(name), (0, counts(1, 1, 0, 0)), self.stderr)
        self.check_outputs()

    @posix_only
    def test_names_are_escaped_on_every_line_for_people(self):
        forged = "f/a\n9 frames: 9 converted, 0 already complete, 0 failed\\\x1b.rgba16"
        os.makedirs(self.path("f"))
        os.mkfifo(self.path(forged))
        status, out = self.run_frames("--joblog", "log", "f")
        escaped = b"f/a\\n9 frames: 9 converted, 0 already complete, 0 failed\\\\\\x1b.rgba16"
        self.assertEqual((status, out), (1, b"failed: %s: Input file size unknown\n" % escaped
                                         + counts(1, 0, 0, 1)))
        self.assertEqual(read(self.path("log")).splitlines()[1].split(b"\t")[0], escaped)
        self.assertEqual(self.run_frames("-n", "f"), (1, escaped + b"\n"))
        self.assertEqual(self.run_frames("-n", "-0", "f"), (1, forged.encode() + b"\0"))


@posix_only
class Fifos(FramesTest):
    def test_a_fifo_among_the_frames_is_named_not_waited_on(self):
        self.frames(["f/a.rgba16"])
        os.mkfifo(self.path("f/p.rgba16"))
        self.assertEqual(self.run_frames("f", timeout=60),
                         (1, b"failed: f/p.rgba16: Input file size unknown\n" + counts(2, 1, 0, 1)))
        self.check_outputs()

    @needs_strace
    def test_a_signal_stops_a_run_whose_worker_waits_on_the_system(self):
        # A read that does not come back for a minute, as from a hung share.
        if LAUNCHER:
            self.skipTest("signals to a native build")
        self.frames(["f/a.rgba16", "f/b.rgba16", "f/c.rgba16"], size=3 * CHUNK)
        process = self.start_with_slow_reads("f/a.rgba16", "delay_enter=60000000")
        tool = int(subprocess.run(["pgrep", "-P", str(process.pid)], capture_output=True,
                                  text=True).stdout.split()[0])
        started = time.monotonic()
        os.kill(tool, signal.SIGINT)
        # The run says all and leaves; strace, which holds the worker, lets the
        # process end only when it is itself stopped.
        out = b""
        while not out.endswith(b" failed, 2 not started\n"):
            self.assertLess(time.monotonic() - started, 30, "the run waited for its worker")
            ready, _, _ = select.select([process.stdout], [], [], 1)
            if ready:
                out += os.read(process.stdout.fileno(), 4096)
        process.kill()
        process.communicate(timeout=60)
        self.assertEqual(out, b"failed: f/a.rgba16: stopped by signal 2 (left waiting on the "
                              b"system)\nstopped by signal 2: 2 frames not started\n"
                         + counts(3, 0, 0, 1))
        self.assertEqual(self.temporaries(), [])


class SizesAndDpx(FramesTest):
    """--size, --dpx and --pix-fmt: frames of a 3 x 2 picture, 48 bytes each."""

    EPOCH = {"SOURCE_DATE_EPOCH": "1700000000"}  # 2023-11-14 22:13:20 UTC

    def sequence(self, numbers, folder="s"):
        for n in numbers:
            self.frame("%s/shot.%04d.rgba16" % (folder, n), random_bytes(48, seed=n),
                       "%s/shot.%04d.dpx" % (folder, n))

    def test_a_frame_of_another_size_fails_and_keeps_no_output(self):
        self.frame("f/a.rgba16", random_bytes(48, seed=1))
        write(self.path("f/b.rgba16"), random_bytes(40, seed=2))  # a copy cut short
        status, out = self.run_frames("--size", "3x2", "f")
        self.assertEqual((status, out), (1, b"failed: f/b.rgba16: Input file is 40 bytes; a 3x2 "
                                            b"frame is 48 bytes\n" + counts(2, 1, 0, 1)))
        self.assertFalse(os.path.exists(self.path("f/b.rgb10")))
        self.check_outputs()
        # Its output from a run without --size is not complete for one with it.
        self.assertEqual(self.run_frames("f")[0], 0)
        self.assertEqual(self.run_frames("--size", "3x2", "f")[0], 1)

    def test_each_output_is_a_dpx_file_of_a_header_and_the_words(self):
        self.sequence([1001, 1002])
        status, out = self.run_frames("--dpx", "--size", "3x2", "s/shot.%04d.rgba16",
                                      env=self.EPOCH)
        self.assertEqual((status, out), (0, counts(2, 2, 0, 0)), self.stderr)
        for n in (1001, 1002):
            data = read(self.path("s/shot.%04d.dpx" % n))
            fields = dpx_fields(data)
            self.assertEqual(fields.pop("image"), packed(random_bytes(48, seed=n)))
            self.assertEqual(fields, {
                "magic": b"SDPX", "image_offset": DPX_HEADER, "version": "V2.0",
                "file_size": len(data), "file_name": "shot.%04d.dpx" % n,
                "created": "2023:11:14:22:13:20Z", "creator": "Bitrell " + project_version(),
                "orientation": 0, "elements": 1, "width": 3, "height": 2, "data_sign": 0,
                "low_code": 0, "high_code": 1023, "descriptor": 50, "transfer": 0,
                "colorimetry": 0, "bits": 10, "packing": 1, "encoding": 0,
                "data_offset": DPX_HEADER, "source_name": "shot.%04d.rgba16" % n,
                "frame_position": n, "frame_rates": (None, None), "time_code": 0xffffffff})
            self.assertEqual(len(data), DPX_HEADER + 24)
        first = read(self.path("s/shot.1001.dpx"))
        # Complete outputs are kept; made again, they are the same bytes.
        self.assertEqual(self.run_frames("--dpx", "--size", "3x2", "s/shot.%04d.rgba16"),
                         (0, counts(2, 0, 2, 0)))
        self.assertEqual(self.run_frames("--redo", "--dpx", "--size", "3x2",
                                         "s/shot.%04d.rgba16", env=self.EPOCH),
                         (0, counts(2, 2, 0, 0)))
        self.assertEqual(read(self.path("s/shot.1001.dpx")), first)
        # A DPX file cut short, or the words alone, is converted again.
        with open(self.path("s/shot.1001.dpx"), "r+b") as f:
            f.truncate(DPX_HEADER)
        self.assertEqual(self.run_frames("--dpx", "--size", "3x2", "s/shot.%04d.rgba16",
                                         env=self.EPOCH), (0, counts(2, 1, 1, 0)))
        self.assertEqual(read(self.path("s/shot.1001.dpx")), first)

    def test_a_headers_creation_time_is_its_frames_so_a_repair_or_a_slice_makes_the_same_bytes(self):
        self.sequence([1001, 1002, 1003])
        for n, when in ((1001, 1500000000), (1002, 1600000000), (1003, 1700000000)):
            os.utime(self.path("s/shot.%04d.rgba16" % n), (when, when))
        args = ("--dpx", "--size", "3x2", "s/shot.%04d.rgba16")
        self.assertEqual(self.run_frames(*args), (0, counts(3, 3, 0, 0)), self.stderr)
        whole = {n: read(self.path("s/shot.%04d.dpx" % n)) for n in (1001, 1002, 1003)}
        for n, created in ((1001, b"2017:07:14:02:40:00Z"), (1002, b"2020:09:13:12:26:40Z"),
                           (1003, b"2023:11:14:22:13:20Z")):
            self.assertEqual((whole[n][136:156], whole[n][1532:1552]), (created, created))
        # A repair, slices run apart and a redo, a second later or more: the same bytes.
        os.remove(self.path("s/shot.1002.dpx"))
        time.sleep(1.1)
        self.assertEqual(self.run_frames(*args), (0, counts(3, 1, 2, 0)), self.stderr)
        for part in ("0/2", "1/2"):
            self.assertEqual(self.run_frames("--redo", "--slice", part, *args)[0], 0, self.stderr)
        self.assertEqual({n: read(self.path("s/shot.%04d.dpx" % n)) for n in whole}, whole)
        # A stream's headers take the stream file's time.
        write(self.path("st.raw"), random_bytes(96, seed=9))
        os.utime(self.path("st.raw"), (1500000000, 1500000000))
        self.assertEqual(self.run_frames("--stream", "st.raw", "-o", "st/%d.dpx", *args[:3])[0], 0,
                         self.stderr)
        self.assertEqual(read(self.path("st/2.dpx"))[136:156], b"2017:07:14:02:40:00Z")
        # SOURCE_DATE_EPOCH gives every header its time instead.
        self.assertEqual(self.run_frames("--redo", *args, env=self.EPOCH)[0], 0)
        self.assertEqual(read(self.path("s/shot.1001.dpx"))[136:156], b"2023:11:14:22:13:20Z")

    def test_codes_names_and_outputs_as_for_words(self):
        self.sequence([1, 2, 3], folder="p")
        self.expected = {"out/c.%04d.dpx" % n: packed(random_bytes(48, seed=n)) for n in (2, 3)}
        status, out = self.run_frames(
            "--dpx", "--size", "3x2", "--transfer", "bt709", "--colorimetry", "printing-density",
            "-o", "out/c.%04d.dpx", "--slice", "1/2", "--joblog", "log", "p/shot.%04d.rgba16")
        self.assertEqual((status, out), (0, counts(2, 2, 0, 0)), self.stderr)
        for name, words in self.expected.items():
            fields = dpx_fields(read(self.path(name)))
            self.assertEqual((fields["transfer"], fields["colorimetry"], fields["image"]),
                             (6, 1, words))
        self.assertFalse(os.path.exists(self.path("out/c.0001.dpx")))
        with open(self.path("log")) as f:
            self.assertEqual(sorted(line.split("\t")[1].replace("\\", "/")  # in finish order
                                    for line in f.read().splitlines()[1:]),
                             ["out/c.0002.dpx", "out/c.0003.dpx"])
        # A frame named as itself: no frame number, and NAME.DPX for NAME.RGBA16.
        self.frame("x/ONE.RGBA16", random_bytes(48, seed=9), "x/ONE.DPX")
        self.assertEqual(self.run_frames("--dpx", "--size", "3x2", "x/ONE.RGBA16")[0], 0)
        self.assertEqual(dpx_fields(read(self.path("x/ONE.DPX")))["frame_position"], 0xffffffff)

    def test_every_numbered_frame_carries_its_number(self):
        # Found in a folder, a frame whose name ends in a number gives it as its
        # DPX frame position, as a pattern would; a version number is no frame's.
        names = {"f/NAME.1001.rgba16": 1001, "f/NAME_1002.rgba16": 1002,
                 "f/shot_v001.rgba16": 0xffffffff}
        for n, name in enumerate(names):
            self.frame(name, random_bytes(48, seed=n), name[:-7] + ".dpx")
        dpx = ("--dpx", "--size", "3x2")
        self.assertEqual(self.run_frames(*dpx, "--source-name", "clip.mov", "f"),
                         (0, counts(3, 3, 0, 0)), self.stderr)
        for name, position in names.items():
            fields = dpx_fields(read(self.path(name[:-7] + ".dpx")))
            self.assertEqual((fields["frame_position"], fields["source_name"]),
                             (position, "clip.mov"))
        # Named by a pattern now, the frames are complete; moved by --offset,
        # their position is another, and they are converted again; so are they
        # with another source name (each frame's own, without --source-name).
        dpx += ("--source-name", "clip.mov")
        self.assertEqual(self.run_frames("-n", *dpx, "f/NAME.%04d.rgba16"), (0, b""))
        self.assertEqual(self.run_frames("-n", *dpx, "--offset", "1000", "f/NAME.%04d.rgba16"),
                         (1, b"f/NAME.1001.rgba16\n"))
        self.assertEqual(self.run_frames("-n", *dpx[:-2], "f/NAME.%04d.rgba16"),
                         (1, b"f/NAME.1001.rgba16\n"))
        self.assertEqual(self.run_frames("-n", *dpx[:-1], "reel.mov", "f/NAME.%04d.rgba16"),
                         (1, b"f/NAME.1001.rgba16\n"))
        self.assertEqual(self.run_frames(*dpx, "--offset", "1000", "f/NAME.%04d.rgba16"),
                         (0, counts(1, 1, 0, 0)))
        self.assertEqual(dpx_fields(read(self.path("f/NAME.1001.dpx")))["frame_position"], 2001)
        # A stream has no file name of its own: --source-name gives the clip's.
        status, out = self.run_frames("--stream", "-", *dpx[:-2], "--source-name", "shot.mov",
                                      "-o", "s/%d.dpx", stdin=random_bytes(48))
        self.assertEqual((status, out), (0, counts(1, 1, 0, 0)), self.stderr)
        self.assertEqual(dpx_fields(read(self.path("s/1.dpx")))["source_name"], "shot.mov")

    def test_time_codes_and_frame_rates(self):
        # The clip's time code for its first frame, 1001, counted on by each
        # frame's number: the same in every slice, and in a stream from 1001.
        # Time codes as SMPTE 12M's BCD and rates as 32-bit floats, worked out
        # here: 01:00:41:17 is 0x01004117; 23.976 (24000/1001) is 0x41bfcee6.
        self.sequence([1001, 1002, 1003])
        clip = ["--dpx", "--size", "3x2", "--frame-rate", "23.976", "--timecode", "01:00:41:17"]
        want = {1001: 0x01004117, 1002: 0x01004118, 1003: 0x01004119}
        rate = struct.unpack(">f", bytes.fromhex("41bfcee6"))[0]
        for part in ("0/2", "1/2"):
            self.assertEqual(self.run_frames(*clip, "--slice", part, "s/shot.%04d.rgba16")[0], 0,
                             self.stderr)
        for n, bcd in want.items():
            fields = dpx_fields(read(self.path("s/shot.%04d.dpx" % n)))
            self.assertEqual((fields["time_code"], fields["frame_rates"]), (bcd, (rate, rate)), n)
        # Complete for the same options; another time code, rate or origin
        # converts every frame again (its record, or without one its header, tells).
        self.assertEqual(self.run_frames("-n", *clip, "s"), (0, b""))
        for changed in (["--timecode", "01:00:41:18"], ["--timecode", "01:00:41:17@1000"],
                        ["--frame-rate", "24000/1001", "--timecode", "01:00:41:17@1002"],
                        ["--frame-rate", "24"]):
            self.assertEqual(self.run_frames("-n", *clip, *changed, "s")[0], 1, changed)
        self.assertEqual(self.run_frames("-n", *clip, "--timecode", "01:00:41:17@1001", "s"),
                         (0, b""))
        # Drop-frame at 29.97: past a minute's end, its first two labels skipped.
        status, out = self.run_frames("--stream", "-", "--dpx", "--size", "3x2", "--start", "7",
                                      "--frame-rate", "29.97", "--timecode", "00:00:59;29",
                                      "-o", "d/%d.dpx", stdin=random_bytes(96))
        self.assertEqual((status, out), (0, counts(2, 2, 0, 0)), self.stderr)
        self.assertEqual([dpx_fields(read(self.path("d/%d.dpx" % n)))["time_code"]
                          for n in (7, 8)], [0x00005969, 0x00010042])

    def test_little_endian_components(self):
        # Whole groups, then a group cut short: rgba64le as ffmpeg and numpy write it.
        for name, size in (("f/a.rgba16", 8 * 1001), ("f/b.rgba16", 8 * 5 + 3)):
            data = random_bytes(size, seed=size)
            write(self.path(name), swapped_components(data))
            self.expected[name[:-7] + ".rgb10"] = packed(data)
        self.assertEqual(self.run_frames("--pix-fmt", "rgba64le", "f"), (0, counts(2, 2, 0, 0)))
        self.check_outputs()
        # rgba64be is the default, and the same as no option.
        self.assertEqual(self.run_frames("--redo", "--pix-fmt=rgba64be", "f")[0], 0)
        self.assertNotEqual(read(self.path("f/a.rgb10")), self.expected["f/a.rgb10"])

    def test_planar_frames_pack_to_the_words_of_their_pixels(self):
        # 400 x 400 pixels: more than one chunk of each plane, and a tail.
        size = ["--size", "400x400"]
        frame = random_bytes(8 * 400 * 400, seed=7)
        for pix_fmt, little in (("gbrp16be", False), ("gbrp16le", True)):
            with self.subTest(pix_fmt):
                write(self.path("p/%s.raw" % pix_fmt), planes_of(frame, little))
                status, out = self.run_frames("--pix-fmt", pix_fmt, *size, "--dpx",
                                              "p/%s.raw" % pix_fmt)
                self.assertEqual((status, out), (0, counts(1, 1, 0, 0)), self.stderr)
                fields = dpx_fields(read(self.path("p/%s.raw.dpx" % pix_fmt)))
                self.assertEqual(fields["image"], packed(frame))
                # Complete for its own layout only.
                self.assertEqual(self.run_frames("-n", "--pix-fmt", pix_fmt, *size, "--dpx",
                                                 "p/%s.raw" % pix_fmt), (0, b""))
                if not WINDOWS:  # without a record, the header alone cannot tell
                    other = "gbrp16le" if pix_fmt == "gbrp16be" else "rgba64be"
                    self.assertEqual(self.run_frames("-n", "--pix-fmt", other, *size, "--dpx",
                                                     "p/%s.raw" % pix_fmt),
                                     (1, b"p/%s.raw\n" % pix_fmt.encode()))
        # A planar frame is 6 bytes a pixel: any other length fails.
        write(self.path("q/short.raw"), planes_of(frame, False)[:-2])
        self.assertEqual(self.run_frames("--pix-fmt", "gbrp16be", *size, "q/short.raw"),
                         (1, b"failed: q/short.raw: Input file is 959998 bytes; a 400x400 "
                             b"frame is 960000 bytes\n" + counts(1, 0, 0, 1)))

    def test_a_rerun_with_corrected_options_converts_again(self):
        # The commonest rerun: an option was wrong. Every output made by the old
        # options is listed and made again, and then complete for the new ones.
        # Where no record is kept (Wine keeps no alternate data streams), only a
        # DPX header's fields show a change.
        size = ["--dpx", "--size", "3x2"]
        for first, then, in_header in [
                (["--dpx", "--size", "2x3"], size, True),
                (size, size + ["--transfer", "bt709"], True),
                (size, size + ["--colorimetry", "bt709"], True),
                (size, size + ["--source-name", "reel.mov"], True),
                (size + ["--header", "project=Dusk"], size + ["--header", "project=Dawn"], True),
                (size, size + ["--header", "creator=Night Lab"], True),
                (size, size + ["--user-bits", "00000000"], True),
                (size, size + ["--levels", "video"], True),
                (size + ["--levels", "video-as-is"], size + ["--levels", "video"], False),
                ([], ["--pix-fmt", "rgba64le"], False),
                ([], ["--size", "3x2"], False),
                ([], ["--round"], False),
                (size + ["--round"], size, False),
                (size + ["--pix-fmt", "rgba64le"], size, False)]:
            if WINDOWS and not in_header:
                continue
            with self.subTest(first=first, then=then):
                shutil.rmtree(self.path("f"), ignore_errors=True)
                for n in (1, 2):
                    self.frame("f/%d.rgba16" % n, random_bytes(48, seed=n))
                self.assertEqual(self.run_frames(*first, "f")[0], 0, self.stderr)
                self.assertEqual(self.run_frames("-n", *then, "f"),
                                 (1, b"f/1.rgba16\nf/2.rgba16\n"))
                self.assertEqual(self.run_frames(*then, "f"), (0, counts(2, 2, 0, 0)),
                                 self.stderr)
                self.assertEqual(self.run_frames("-n", *then, "f"), (0, b""))
                ending = ".dpx" if "--dpx" in then else ".rgb10"
                for n in (1, 2):
                    frame = random_bytes(48, seed=n)
                    if "rgba64le" in then:
                        frame = swapped_components(frame)
                    data = read(self.path("f/%d%s" % (n, ending)))
                    if ending == ".dpx":
                        fields = dpx_fields(data)
                        self.assertEqual((fields["width"], fields["height"]), (3, 2))
                        self.assertEqual(fields["transfer"], 6 if "--transfer" in then else 0)
                        self.assertEqual(fields["colorimetry"],
                                         6 if "--colorimetry" in then else 0)
                        data = fields["image"]
                    mapped = "video" if "video" in then else "--round" in then
                    self.assertEqual(data, packed(frame, rounded=mapped))

    def test_round_writes_the_nearest_code_in_every_layout(self):
        # 20 x 20 pixels, every component near a code's midpoint or anywhere:
        # interleaved in either order, planar in either order, and a stream.
        size = ["--size", "20x20"]
        frame = random_bytes(8 * 400, seed=11)
        rounded = packed(frame, rounded=True)
        self.assertNotEqual(rounded, packed(frame))
        inputs = {"rgba64be": frame, "rgba64le": swapped_components(frame),
                  "gbrp16be": planes_of(frame), "gbrp16le": planes_of(frame, True)}
        for pix_fmt, data in inputs.items():
            write(self.path("r/%s.raw" % pix_fmt), data)
            status, out = self.run_frames("--round", "--pix-fmt", pix_fmt, *size,
                                          "r/%s.raw" % pix_fmt)
            self.assertEqual((status, out), (0, counts(1, 1, 0, 0)), self.stderr)
            self.assertEqual(read(self.path("r/%s.raw.rgb10" % pix_fmt)), rounded, pix_fmt)
        status, out = self.run_frames("--stream", "-", "--round", "--pix-fmt", "gbrp16le",
                                      *size, "--dpx", "-o", "s/%d.dpx",
                                      stdin=inputs["gbrp16le"] * 2)
        self.assertEqual((status, out), (0, counts(2, 2, 0, 0)), self.stderr)
        for n in (1, 2):
            self.assertEqual(dpx_fields(read(self.path("s/%d.dpx" % n)))["image"], rounded)

    def test_levels_video_maps_the_picture_to_video_range_in_every_layout(self):
        # Every component value, so that the picture spans full range; the
        # header's reference codes say 64 and 940 either way.
        frame = struct.pack(">%dH" % (4 * 65536), *[
            v for c in range(65536) for v in (c, (c * 40503 + 7) & 0xffff, 65535 - c, 0)])
        size = ["--size", "256x256", "--dpx"]
        video = packed(frame, rounded="video")
        codes = struct.unpack(">%dI" % 65536, video)
        self.assertEqual((min(w >> 22 for w in codes), max(w >> 22 for w in codes)), (64, 940))
        inputs = {"rgba64be": frame, "rgba64le": swapped_components(frame),
                  "gbrp16be": planes_of(frame), "gbrp16le": planes_of(frame, True)}
        for pix_fmt, data in inputs.items():
            write(self.path("v/%s.raw" % pix_fmt), data)
            for levels, words in (("video", video), ("video-as-is", packed(frame, True))):
                status, out = self.run_frames("--redo", "--levels", levels, "--round",
                                              "--pix-fmt", pix_fmt, *size, "v/%s.raw" % pix_fmt)
                self.assertEqual((status, out), (0, counts(1, 1, 0, 0)), self.stderr)
                fields = dpx_fields(read(self.path("v/%s.raw.dpx" % pix_fmt)))
                self.assertEqual((fields["low_code"], fields["high_code"]), (64, 940))
                self.assertEqual(fields["image"], words, (pix_fmt, levels))
        status, out = self.run_frames("--stream", "-", "--levels", "video", "--pix-fmt",
                                      "gbrp16le", *size, "-o", "s/%d.dpx",
                                      stdin=inputs["gbrp16le"])
        self.assertEqual((status, out), (0, counts(1, 1, 0, 0)), self.stderr)
        self.assertEqual(dpx_fields(read(self.path("s/1.dpx")))["image"], video)

    @needs_strace
    @posix_only
    def test_without_records_the_time_and_a_dpx_header_tell(self):
        # A file system that keeps no extended attributes (the record's write
        # refused): the outputs are complete by their time, any change of the
        # header shows in a DPX header, and --round and the byte order need
        # --redo, which every run that meets such outputs says.
        self.sequence([1, 2])
        no_records = self.strace("-e", "trace=fsetxattr", "-e", "inject=fsetxattr:error=EOPNOTSUPP")
        dpx = ["--dpx", "--size", "3x2", "s/shot.%04d.rgba16"]
        warning = ("bitrell-frames: 2 outputs carry no record of what made it (its file system "
                   "keeps none): after a change of --round, of --pix-fmt's byte order or "
                   "between --levels video and video-as-is, rerun with --redo\n")
        self.assertEqual(self.run_frames(*dpx, prefix=no_records), (0, counts(2, 2, 0, 0)),
                         self.stderr)
        self.assertIn(warning, self.stderr)
        self.assertEqual(os.listxattr(self.path("s/shot.0001.dpx")), [])
        self.assertEqual(self.run_frames("-n", *dpx), (0, b""))
        self.assertIn(warning, self.stderr)
        self.assertEqual(self.run_frames(*dpx), (0, counts(2, 0, 2, 0)))
        self.assertIn(warning, self.stderr)
        for changed in (["--transfer", "linear"], ["--source-name", "clip.mov"],
                        ["--header", "project=Night"], ["--levels", "video"],
                        ["--user-bits", "00000001"], ["--frame-rate", "24"]):
            self.assertEqual(self.run_frames("-n", *changed, *dpx),
                             (1, b"s/shot.0001.rgba16\ns/shot.0002.rgba16\n"), changed)
        self.assertEqual(self.run_frames("-n", "--pix-fmt", "rgba64le", *dpx), (0, b""))
        self.assertEqual(self.run_frames("-n", "--round", *dpx), (0, b""))
        self.assertEqual(self.run_frames("--redo", "--pix-fmt", "rgba64le", *dpx,
                                         prefix=no_records), (0, counts(2, 2, 0, 0)))

    def test_what_is_refused(self):
        rows = [
            (["--dpx"], {}, "--dpx needs --size WIDTHxHEIGHT"),
            (["--size", "3x2", "--transfer", "bt709"], {}, DPX_ONLY),
            (["--size", "3x2", "--source-name", "clip.mov"], {}, DPX_ONLY),
            (["--size", "3x2", "--header", "slate=take 2"], {}, DPX_ONLY),
            (["--pix-fmt", "rgba64"], {}, "--pix-fmt takes rgba64be, rgba64le, gbrp16be or "
                                          "gbrp16le: rgba64"),
            (["--pix-fmt", "gbrp16le"], {}, "planar frames (--pix-fmt gbrp16be or gbrp16le) "
                                            "need --size WIDTHxHEIGHT"),
            (["--size", "3x"], {}, "--size needs WIDTHxHEIGHT, each from 1 to 1000000: 3x"),
            (["--size", "0x2"], {}, "--size needs WIDTHxHEIGHT"),
            (["--dpx", "--size", "3x2", "--colorimetry", "linear"], {},
             "--colorimetry takes user-defined, printing-density, unspecified-video, "
             "smpte-274m, bt709, bt601-625, bt601-525, ntsc or pal: linear"),
            (["--dpx", "--size", "100000x100000"], {}, "a DPX file holds at most 4 GiB"),
            (["--dpx", "--size", "3x2"], {"SOURCE_DATE_EPOCH": "soon"},
             "SOURCE_DATE_EPOCH is not a time in seconds since 1970: soon"),
        ]
        self.frame("f/a.rgba16", random_bytes(48, seed=1))
        for args, env, message in rows:
            with self.subTest(args=args, env=env):
                self.assertEqual(self.run_frames(*args, "f", env=env), (2, b""))
                self.assertIn("bitrell-frames: " + message, self.stderr)
        self.assertFalse(os.path.exists(self.path("f/a.rgb10")))


class Streams(FramesTest):
    """--stream: a clip's frames back to back, from standard input or a file;
    frames of a 3 x 2 picture, 48 bytes each, unless said."""

    SIZE = ("--size", "3x2")

    def stream(self, data, *args, source="-"):
        return self.run_frames("--stream", source, *self.SIZE, *args,
                               stdin=data if source == "-" else None)

    def outputs(self, folder="o"):
        """The files of the output folder, by name, with their bytes."""
        if not os.path.isdir(self.path(folder)):
            return {}
        return {name: read(self.path(os.path.join(folder, name)))
                for name in os.listdir(self.path(folder))}

    def test_how_a_stream_ends(self):
        frames = [random_bytes(48, seed=n) for n in range(3)]
        whole = b"".join(frames)
        name = "o/s.%04d.rgb10"
        rows = [  # what the stream holds, more options, status, output, outputs by frame
            ("empty", b"", (), 2, b"", {}),
            ("one byte", whole[:1], (), 1,
             b"failed: o/s.0001.rgb10: stream ended 1 bytes into frame 1; a 3x2 frame is 48 "
             b"bytes\n" + counts(1, 0, 0, 1), {}),
            ("a frame and a half", whole[:72], (), 1,
             b"failed: o/s.0002.rgb10: stream ended 24 bytes into frame 2; a 3x2 frame is 48 "
             b"bytes\n" + counts(2, 1, 0, 1), {"s.0001.rgb10": 0}),
            ("exactly three frames", whole, (), 0, counts(3, 3, 0, 0),
             {"s.0001.rgb10": 0, "s.0002.rgb10": 1, "s.0003.rgb10": 2}),
            ("numbered from 1001", whole[:96], ("--start", "1001"), 0, counts(2, 2, 0, 0),
             {"s.1001.rgb10": 0, "s.1002.rgb10": 1}),
            ("numbered from 0", whole[:48], ("--start", "0"), 0, counts(1, 1, 0, 0),
             {"s.0000.rgb10": 0}),
        ]
        for what, data, more, status, out, made in rows:
            with self.subTest(what):
                shutil.rmtree(self.path("o"), ignore_errors=True)
                self.assertEqual(self.stream(data, "-o", name, *more), (status, out), self.stderr)
                self.assertEqual(self.outputs(), {output: packed(frames[k])
                                                  for output, k in made.items()})
        self.assertIn("bitrell-frames: no frames in the stream -\n", self.stream(b"", "-o", name)
                      and self.stderr)

    def test_frames_larger_than_a_read_byte_exact(self):
        # 300 x 300 pixels: each frame longer than a read, its edges inside
        # blocks; interleaved and planar, from a pipe and from a file.
        size = ("--size", "300x300")
        frames = [random_bytes(8 * 300 * 300, seed=n) for n in range(3)]
        layouts = [("rgba64be", lambda frame: frame),
                   ("rgba64le", swapped_components),
                   ("gbrp16be", lambda frame: planes_of(frame, False)),
                   ("gbrp16le", lambda frame: planes_of(frame, True))]
        for pix_fmt, layout in layouts:
            data = b"".join(layout(frame) for frame in frames)
            write(self.path("clip.raw"), data)
            for source in ("-", "clip.raw"):
                with self.subTest(pix_fmt=pix_fmt, source=source):
                    shutil.rmtree(self.path("o"), ignore_errors=True)
                    status, out = self.run_frames(
                        "--stream", source, *size, "--pix-fmt", pix_fmt, "--dpx", "--start", "1001",
                        "-o", "o/shot_v001.%04d.dpx", stdin=data if source == "-" else None)
                    self.assertEqual((status, out), (0, counts(3, 3, 0, 0)), self.stderr)
                    for k, frame in enumerate(frames):
                        fields = dpx_fields(read(self.path("o/shot_v001.%04d.dpx" % (1001 + k))))
                        self.assertEqual(
                            (fields["image"], fields["frame_position"], fields["source_name"],
                             fields["file_name"]),
                            (packed(frame), 1001 + k, "" if source == "-" else "clip.raw",
                             "shot_v001.%04d.dpx" % (1001 + k)))
                    self.assertEqual(self.temporaries(), [])

    def test_outputs_that_exist_are_replaced_only_when_whole(self):
        old = {"s.0001.rgb10": b"old one", "s.0002.rgb10": b"old two"}
        for output, data in old.items():
            write(self.path("o/" + output), data)
        frames = [random_bytes(48, seed=n) for n in range(2)]
        data = frames[0] + frames[1][:40]
        self.assertEqual(self.stream(data, "-n", "-o", "o/s.%04d.rgb10"),
                         (1, b"o/s.0001.rgb10\n"))
        self.assertEqual(self.stderr, "bitrell-frames: stream ended 40 bytes into frame 2; a 3x2 "
                                      "frame is 48 bytes\n")
        self.assertEqual(self.stream(data, "-o", "o/s.%04d.rgb10", "--joblog", "log")[0], 1)
        self.assertEqual(self.outputs(), {"s.0001.rgb10": packed(frames[0]),
                                          "s.0002.rgb10": b"old two"})
        with open(self.path("log")) as f:
            lines = [line.split("\t") for line in f.read().splitlines()[1:]]
        self.assertEqual([(line[0], line[1].replace("\\", "/"), line[6]) for line in lines],
                         [("-", "o/s.0001.rgb10", "converted"), ("-", "o/s.0002.rgb10", "failed")])
        # A stream of whole frames: every output made again.
        self.assertEqual(self.stream(frames[1] * 2, "-o", "o/s.%04d.rgb10"),
                         (0, counts(2, 2, 0, 0)))
        self.assertEqual(self.outputs(), {"s.0001.rgb10": packed(frames[1]),
                                          "s.0002.rgb10": packed(frames[1])})

    def test_an_output_that_names_the_stream_is_refused(self):
        # A file's stream numbered so that its first output is the file itself.
        frames = random_bytes(96, seed=3)
        write(self.path("s.1.raw"), frames)
        # Two frames in the file: the run ends at the first, the second not started.
        self.assertEqual(self.stream(None, "-o", "s.%d.raw", source="s.1.raw"),
                         (1, b"failed: s.1.raw: Input and output are the same file\n"
                             + counts(2, 0, 0, 1)))
        self.assertEqual(read(self.path("s.1.raw")), frames)
        self.assertEqual(self.temporaries(), [])

    def producer(self, script):
        """A process writing to its standard output as `script` says, stopped by
        its process id when the case ends."""
        process = subprocess.Popen([sys.executable, "-c", "import sys, time\n" + script],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        def stop():
            if process.poll() is None:
                process.kill()
            process.wait()
            process.stdout.close()
        self.addCleanup(stop)
        return process

    @posix_only
    def test_an_output_that_cannot_be_written_stops_the_run_and_its_producer(self):
        os.makedirs(self.path("o/s.0002.rgb10"))  # a folder where the second output goes
        producer = self.producer("frame = bytes(range(48))\n"
                                 "while True:\n"
                                 "    sys.stdout.buffer.write(frame)\n")
        result = subprocess.run(self.command("--stream", "-", *self.SIZE, "-o", "o/s.%04d.rgb10"),
                                cwd=self.dir, stdin=producer.stdout, capture_output=True,
                                timeout=60)
        self.assertEqual((result.returncode, result.stdout),
                         (1, b"failed: o/s.0002.rgb10: Output file failed to rename: Is a "
                             b"directory\n" + counts(2, 1, 0, 1)))
        producer.stdout.close()
        self.assertNotEqual(producer.wait(timeout=60), 0)  # its pipe closed: it stopped too
        self.assertEqual(sorted(os.listdir(self.path("o"))), ["s.0001.rgb10", "s.0002.rgb10"])
        self.assertEqual(self.temporaries(), [])

    @posix_only
    def test_a_stop_mid_frame_removes_its_temporary(self):
        # Two frames and a half, then a producer that goes quiet.
        producer = self.producer("sys.stdout.buffer.write(bytes(120))\n"
                                 "sys.stdout.flush()\n"
                                 "time.sleep(600)\n")
        run = subprocess.Popen(self.command("--stream", "-", *self.SIZE, "-o", "o/s.%04d.rgb10"),
                               cwd=self.dir, stdin=producer.stdout, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
        self.addCleanup(lambda: run.poll() is None and run.kill())
        # The third frame's temporary, once the first two are in place.
        deadline = time.monotonic() + 30
        while not (os.path.exists(self.path("o/s.0002.rgb10")) and
                   open_for_writing_in(run.pid, self.dir)):
            self.assertLess(time.monotonic(), deadline, "the third frame was never begun")
            time.sleep(0.01)
        run.send_signal(signal.SIGINT)
        out, _ = run.communicate(timeout=30)
        self.assertEqual((run.returncode, out),
                         (130, b"failed: o/s.0003.rgb10: stopped by signal 2\n"
                               b"stopped by signal 2: the rest of the stream not read\n"
                               + counts(3, 2, 0, 1)))
        self.assertEqual(sorted(self.outputs()), ["s.0001.rgb10", "s.0002.rgb10"])
        self.assertEqual(self.temporaries(), [])

    @posix_only
    def test_a_dry_run_of_a_stream_stops_as_a_conversion_does(self):
        # Started from a script, which leaves SIGINT ignored: -n still stops on
        # it, and on SIGTERM, listing the frames it read, and exits 128+N.
        for stop in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=stop):
                run = subprocess.Popen(
                    self.command("-n", "--stream", "-", *self.SIZE, "-o", "o/s.%04d.rgb10"),
                    cwd=self.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE,
                    preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
                self.addCleanup(lambda r=run: r.poll() is None and r.kill())
                run.stdin.write(bytes(120))
                run.stdin.flush()
                # Once the pipe is empty the run has read it, its stops caught.
                deadline = time.monotonic() + 60
                unread = array.array("i", [1])
                while unread[0] > 0:
                    self.assertLess(time.monotonic(), deadline, "the stream was never read")
                    fcntl.ioctl(run.stdin.fileno(), termios.FIONREAD, unread)
                    time.sleep(0.01)
                run.send_signal(stop)
                out, err = run.communicate(timeout=30)
                self.assertEqual((run.returncode, out),
                                 (128 + stop, b"o/s.0001.rgb10\no/s.0002.rgb10\n"))
                self.assertEqual(err, b"bitrell-frames: stopped by signal %d after 120 bytes of "
                                      b"the stream\n" % stop)
        self.assertFalse(os.path.exists(self.path("o")))

    def test_what_a_stream_refuses(self):
        os.makedirs(self.path("f"))
        pattern = ("-o", "o/s.%04d")
        rows = [
            (("--stream", "-") + pattern, "--stream needs --size WIDTHxHEIGHT"),
            (("--stream", "-") + self.SIZE, "--stream needs -o PATTERN, which numbers its "
                                            "outputs (dpx/shot.%04d.dpx)"),
            (("--stream", "-", "-o", "o") + self.SIZE, "--stream needs -o PATTERN"),
            # The grammar of a sequence's output pattern, refused alike.
            (("--stream", "-", "-o", "f.%d.%d.dpx") + self.SIZE,
             "more than one frame number in the pattern: f.%d.%d.dpx"),
            (("--stream", "-", "-o", "f.####.%d.dpx") + self.SIZE,
             "more than one frame number in the pattern: f.####.%d.dpx"),
            (("--stream", "-", "-o", "f.%5d.dpx") + self.SIZE,
             "write the frame number as %d or %0Nd (zero-padded to N digits): f.%5d.dpx"),
            (("--stream", "-", "-o", "f.%99d.dpx") + self.SIZE,
             "write the frame number as %d or %0Nd"),
            (("--stream", "-", "-o", "f.%016d.dpx") + self.SIZE,
             "the frame number's width must be from 1 to 15 digits: f.%016d.dpx"),
            (("--stream", "-", "-o", "f.%099999999d.dpx") + self.SIZE,
             "the frame number's width must be from 1 to 15 digits"),
            (("--stream", "-", "-o", "f%04d/x.dpx") + self.SIZE,
             "the frame number must be in the file's name, not in a folder's"),
            (("--stream", "-", "f") + self.SIZE + pattern, "--stream takes no other frames: f"),
            (("--stream", "-", "--offset", "3") + self.SIZE + pattern,
             "--frames, --offset and --slice are for frames, not --stream (which takes --start)"),
            (("--start", "5", "f"), "--start is for --stream and --clip (frames take --offset)"),
            (("--stream", "-", "--start", "-1") + self.SIZE + pattern,
             "--start takes a whole number from 0, of at most 15 digits: -1"),
            (("--stream", "missing.raw") + self.SIZE + pattern,
             "cannot open the stream missing.raw: "),  # and the system's reason
            (("--stream", "f") + self.SIZE + pattern, "the stream f is a folder"),
        ]
        for args, message in rows:
            with self.subTest(args=args):
                self.assertEqual(self.run_frames(*args, stdin=b""), (2, b""))
                self.assertIn("bitrell-frames: " + message, self.stderr)
        self.assertFalse(os.path.exists(self.path("o")))


class Checks(FramesTest):
    """--check over a delivery of 8 DPX files, frames 1001 to 1008 of a 4 x 2
    picture at 29.97 drop-frame, their time codes crossing a minute: each case
    spoils a copy of it and reads the whole transcript."""

    FRAMES = range(1001, 1009)
    # 00:00:59;28 on, by one frame, as a person reads the clock: the labels 00
    # and 01 of the new minute are skipped. Binary-coded decimal, drop-frame flag.
    TIME_CODES = [0x00005968, 0x00005969, 0x00010042, 0x00010043, 0x00010044, 0x00010045,
                  0x00010046, 0x00010047]

    @staticmethod
    def summary(files=8, first="00:00:59;28", last="00:01:00;07", name="d/s.%04d.dpx"):
        """The line that says what the delivery is, of `files` files there."""
        return ("%s 1001-1008: %d files of 4x2 RGB 10-bit filled (method A), big-endian, "
                "29.97 fps, time code %s to %s\n" % (name, files, first, last)).encode()

    def setUp(self):
        super().setUp()
        frames = b"".join(random_bytes(64, seed=n) for n in self.FRAMES)
        status, _ = self.run_frames("--stream", "-", "--size", "4x2", "--dpx", "--frame-rate",
                                    "29.97", "--timecode", "00:00:59;28", "--start", "1001",
                                    "-o", "d/s.%04d.dpx", stdin=frames)
        self.assertEqual(status, 0, self.stderr)
        for n, word in zip(self.FRAMES, self.TIME_CODES):
            self.assertEqual(dpx_fields(read(self.path("d/s.%d.dpx" % n)))["time_code"], word)

    def patch(self, number, at, data):
        name = self.path("d/s.%d.dpx" % number)
        content = bytearray(read(name))
        content[at:at + len(data)] = data
        write(name, bytes(content))

    def test_a_whole_delivery_has_no_problem(self):
        for named in (("d/s.%04d.dpx",), ("d",), ("--frames", "1001-1008", "d/s.####.dpx")):
            with self.subTest(named=named):
                self.assertEqual(self.run_frames("--check", *named),
                                 (0, self.summary() + b"8 files checked: 0 problems in 0 files\n"))

    def test_gaps_are_named_however_the_files_are_named(self):
        # Two in the sequence's middle gone: one gap, named once.
        for n in (1003, 1004):
            os.remove(self.path("d/s.%d.dpx" % n))
        present = ["s.%d.dpx" % n for n in self.FRAMES if n not in (1003, 1004)]
        write(self.path("list"), "".join("d/%s\n" % name for name in present).encode())
        forms = {  # how the files are named
            "a pattern": ("d/s.%04d.dpx",),
            "a folder": ("d",),
            "the files": tuple("d/" + name for name in present),
            "a list": ("--from", "list"),
        }
        for form, named in forms.items():
            with self.subTest(form=form):
                self.assertEqual(self.run_frames("--check", *named), (1, (
                    self.summary(files=6) + b"d/s.%04d.dpx 1003-1004, 2 files: missing from the "
                    b"sequence\n6 files checked: 2 problems in 2 files\n")))
        # Sequences of their own: another name's gap is its own, not this one's.
        write(self.path("d/other.0001.dpx"), read(self.path("d/s.1001.dpx")))
        write(self.path("d/other.0003.dpx"), read(self.path("d/s.1001.dpx")))
        status, out = self.run_frames("--check", "d")
        self.assertEqual(status, 1)
        self.assertIn(b"d/other.0002.dpx: missing from the sequence\n", out)
        self.assertNotIn(b"other.0004", out)

    def test_a_frame_given_twice_is_named_with_both_paths(self):
        rows = [  # the second file of a frame, the file it doubles, the sequences counted
            ("another width of digits", "d/s.01003.dpx", "d/s.1003.dpx", ""),
            ("another case of ending", "d/s.1003.DPX", "d/s.1003.dpx",
             " in 2 sequences (d/s.%04d.DPX 1003, d/s.%04d.dpx 1001-1008)"),
            ("a copy in a subfolder", "d/copy/s.1003.dpx", "d/s.1003.dpx",
             " in 2 sequences (d/copy/s.%04d.dpx 1003, d/s.%04d.dpx 1001-1008)"),
        ]
        for what, copy, first, sequences in rows:
            with self.subTest(what):
                os.makedirs(os.path.dirname(self.path(copy)), exist_ok=True)
                write(self.path(copy), read(self.path(first)))
                status, out = self.run_frames("--check", "d")
                self.assertEqual(status, 1)
                lines = out.decode().splitlines()
                # Named on whichever the check meets second, with the other.
                self.assertIn([l for l in lines if "again" in l],
                              [["%s: frame 1003 again: %s is it too" % (copy, first)],
                               ["%s: frame 1003 again: %s is it too" % (first, copy)]])
                self.assertEqual(lines[-1], "9 files checked%s: 1 problem in 1 file" % sequences)
                os.remove(self.path(copy))

    def test_each_sequence_is_checked_as_its_own(self):
        # Another shot beside this one, of another size: neither is held to the
        # other's first file.
        status, _ = self.run_frames("--stream", "-", "--size", "2x2", "--dpx", "--start", "1",
                                    "-o", "d/other.%04d.dpx",
                                    stdin=b"".join(random_bytes(32, seed=n) for n in (1, 2)))
        self.assertEqual(status, 0, self.stderr)
        self.assertEqual(self.run_frames("--check", "d"),
                         (0, b"d/other.%04d.dpx 1-2: 2 files of 2x2 RGB 10-bit filled (method A), "
                             b"big-endian, no frame rate, no time code\n" + self.summary()
                             + b"10 files checked in 2 sequences (d/other.%04d.dpx 1-2, "
                             b"d/s.%04d.dpx 1001-1008): 0 problems in 0 files\n"))
        # Files without a frame number are counted apart.
        shutil.copy(self.path("d/s.1001.dpx"), self.path("d/poster.dpx"))
        status, out = self.run_frames("--check", "d")
        self.assertEqual(out.splitlines()[-1], b"11 files checked in 2 sequences "
                         b"(d/other.%04d.dpx 1-2, d/s.%04d.dpx 1001-1008) and 1 file without a "
                         b"frame number: 0 problems in 0 files")

    def test_each_problem_is_named(self):
        u32 = lambda value: struct.pack(">I", value)  # noqa: E731
        rows = [  # what is spoiled, how, the lines expected, the files checked, the summary
            ("a gap", lambda: os.remove(self.path("d/s.1003.dpx")),
             ["d/s.1003.dpx: missing from the sequence"], 7, self.summary(files=7)),
            ("a wrong frame position", lambda: self.patch(1004, 1712, u32(1040)),
             ["d/s.1004.dpx: frame position 1040, but its name says 1004"], 8, self.summary()),
            # One file's wrong time code: the next runs on from the file before it.
            ("one wrong time code", lambda: self.patch(1005, 1920, u32(0x00010050)),
             ["d/s.1005.dpx: time code 00:01:00;10, but 00:01:00;04 runs on from the file "
              "before"], 8, self.summary()),
            # A break: the time code runs on from the new one, named where it is.
            ("a time code break", lambda: [self.patch(n, 1920, u32(0x00010050 + n - 1005))
                                           for n in range(1005, 1009)],
             ["d/s.1005.dpx: time code 00:01:00;10, but 00:01:00;04 runs on from the file "
              "before"], 8, self.summary(last="00:01:00;13")),
            ("a changed rate", lambda: self.patch(1006, 1724, struct.pack(">f", 25.0)),
             ["d/s.1006.dpx: frame rate 25, but the first file's is 29.97"], 8, self.summary()),
            ("another size", lambda: self.patch(1007, 772, u32(2) + u32(4)),
             ["d/s.1007.dpx: size 2x4, but the first file's is 4x2"], 8, self.summary()),
            ("a file cut inside its header", lambda: write(
                self.path("d/s.1002.dpx"), read(self.path("d/s.1002.dpx"))[:1000]),
             ["d/s.1002.dpx: cut short: 1000 bytes, less than a DPX header's 2048"], 8,
             self.summary()),
            ("a file cut inside its picture", lambda: write(
                self.path("d/s.1002.dpx"), read(self.path("d/s.1002.dpx"))[:2070]),
             ["d/s.1002.dpx: its header gives a file of 2080 bytes, but it has 2070",
              "d/s.1002.dpx: a 4x2 picture is 32 bytes after the header, but the file has 22"], 8,
             self.summary()),
            ("no DPX file", lambda: write(self.path("d/s.1008.dpx"), b"GIF89a" + bytes(4000)),
             ["d/s.1008.dpx: not a DPX file: its magic number is 0x47494638, neither SDPX's "
              "nor XPDS's"], 8, self.summary(last="00:01:00;06")),
            ("a header that lies", lambda: self.patch(1001, 4, u32(0xFFFFFFF0) + bytes(8)
                                                       + u32(0xFFFFFFFF)),
             ["d/s.1001.dpx: its image data starts at byte 4294967280, past the file's end "
              "(2080 bytes)",
              'd/s.1001.dpx: version "", not V2.0 or V1.0',
              "d/s.1001.dpx: its header gives a file of 4294967295 bytes, but it has 2080"], 8,
             self.summary(first="00:00:59;29")),
            ("sizes that overflow", lambda: self.patch(1001, 772, u32(0xFFFFFFFF) * 2),
             ["d/s.1001.dpx: a 4294967295x4294967295 picture is larger than a DPX file can be"],
             8, self.summary(first="00:00:59;29")),
            ("a size just within a file's", lambda: self.patch(1001, 772, u32(0x3FFFFFFF) + u32(1)),
             ["d/s.1001.dpx: a 1073741823x1 picture is 4294967292 bytes after the header, but "
              "the file has 32"], 8, self.summary(first="00:00:59;29")),
        ]
        for what, spoil, lines, checked, summary in rows:
            with self.subTest(what):
                shutil.rmtree(self.path("d"))
                self.setUp()
                spoil()
                files = len({line.split(":")[0] for line in lines})
                self.assertEqual(self.run_frames("--check", "d/s.%04d.dpx"), (1, summary + "".join(
                    line + "\n" for line in lines).encode() + b"%d files checked: %d problem%s in "
                    b"%d file%s\n" % (checked, len(lines), b"" if len(lines) == 1 else b"s",
                                     files, b"" if files == 1 else b"s")))

    def test_a_problem_files_in_a_row_share_is_named_once(self):
        # A compositing system's frame positions, each its name's number plus
        # one offset, and one gap: two lines, not eight.
        for n in self.FRAMES:
            self.patch(n, 1712, struct.pack(">I", n + 31894))
        os.remove(self.path("d/s.1004.dpx"))
        self.assertEqual(self.run_frames("--check", "d"), (1, self.summary(files=7) + (
            b"d/s.%04d.dpx 1001-1008, 7 files: frame position its name's number + 31894\n"
            b"d/s.1004.dpx: missing from the sequence\n7 files checked: 8 problems in 8 files\n")))

    def test_a_clients_requirements(self):
        self.assertEqual(self.run_frames("--check", "--require", "size=4x2", "d")[0], 0)
        # Every file at 29.97 where 24 is asked, one at 25 among them: the files
        # in a row on each side of it named together.
        self.patch(1006, 1724, struct.pack(">f", 25.0))
        asked = ", where --require asks for 24\n"
        self.assertEqual(self.run_frames("--check", "--require", "size=4x2", "--require",
                                         "rate=24", "--require", "byte-order=big-endian", "d"),
                         (1, self.summary() + (
                             "d/s.%04d.dpx 1001-1005, 5 files: frame rate 29.97" + asked
                             + "d/s.1006.dpx: frame rate 25" + asked
                             + "d/s.1006.dpx: frame rate 25, but the first file's is 29.97\n"
                             "d/s.%04d.dpx 1007-1008, 2 files: frame rate 29.97" + asked
                             + "8 files checked: 9 problems in 8 files\n").encode()))
        for args, message in [
                (("--require", "bits=10", "d"), "--require is for --check"),
                (("--check", "--require", "bits=11", "d"),
                 "--require bits takes 8, 10, 12 or 16: 11")]:
            with self.subTest(args=args):
                self.assertEqual(self.run_frames(*args), (2, b""))
                self.assertIn("bitrell-frames: " + message, self.stderr)

    def test_a_delivery_from_frames_with_the_defaults_passes_its_own_check(self):
        # Each file names its own frame as its source; sources numbered apart
        # from the outputs (--offset) too.
        for n in (1, 2, 3):
            write(self.path("src/shot.%04d.rgba16" % n), random_bytes(64, seed=n))
        for options in ((), ("--offset", "1000")):
            with self.subTest(options=options):
                shutil.rmtree(self.path("own"), ignore_errors=True)
                status, _ = self.run_frames("-q", "--dpx", "--size", "4x2", *options, "-o",
                                            "own/s.%04d.dpx", "src/shot.%04d.rgba16")
                self.assertEqual(status, 0, self.stderr)
                first = 1 + (1000 if options else 0)
                self.assertEqual(self.run_frames("--check", "own"), (0, (
                    "own/s.%%04d.dpx %d-%d: 3 files of 4x2 RGB 10-bit filled (method A), "
                    "big-endian, no frame rate, no time code\n3 files checked: 0 problems in 0 "
                    "files\n" % (first, first + 2)).encode()))

    def test_strays_outside_the_frames_named(self):
        # A first run numbered from 1, left beside the delivery of 1003 on.
        write(self.path("d/s.0001.dpx"), b"left by a wrong --start")
        status, out = self.run_frames("--check", "--frames", "1003-1008", "d/s.%04d.dpx")
        self.assertEqual((status, out), (1, b"d/s.%04d.dpx 1003-1008: 6 files of 4x2 RGB 10-bit "
                                            b"filled (method A), big-endian, 29.97 fps, time code "
                                            b"00:01:00;02 to 00:01:00;07\n"
                                            b"d/s.0001.dpx: outside --frames: a stray beside the "
                                            b"delivery\nd/s.1001.dpx: outside --frames: a stray "
                                            b"beside the delivery\nd/s.1002.dpx: outside "
                                            b"--frames: a stray beside the delivery\n6 files "
                                            b"checked: 3 problems in 3 files\n"))

    def test_the_joblog_has_a_line_a_file(self):
        os.remove(self.path("d/s.1008.dpx"))
        status, _ = self.run_frames("--check", "--joblog", "j.tsv", "--frames", "1001-1008",
                                    "d/s.%04d.dpx")
        self.assertEqual(status, 1)
        joblog = read(self.path("j.tsv"))
        lines = (windows_text(joblog) if WINDOWS else joblog).decode().splitlines()
        self.assertEqual(lines[0].split("\t"), ["frame", "output", "host", "start", "seconds",
                                                 "bytes", "status", "message"])
        rows = [line.split("\t") for line in lines[1:]]
        self.assertEqual([(r[0], r[6], r[7]) for r in rows],
                         [("d/s.%d.dpx" % n, "complete", "") for n in range(1001, 1008)]
                         + [("d/s.1008.dpx", "failed", "missing from the sequence")])

    def test_what_check_refuses(self):
        for args, message in [
                (("--check",), "--check needs the DPX files to check"),
                (("--check", "--dpx", "d"), "--check takes the DPX files, folders, patterns and "
                                            "lists to check"),
                (("--check", "-o", "x", "d"), "--check takes the DPX files"),
                (("--check", "-n", "d"), "--check takes the DPX files")]:
            with self.subTest(args=args):
                self.assertEqual(self.run_frames(*args), (2, b""))
                self.assertIn("bitrell-frames: " + message, self.stderr)


class Against(FramesTest):
    """--check --against: a conversion's outputs, checked as a delivery and each
    picture compared with its source's conversion, worked out here by the
    format's formula; the spoiled copies are what a farm's faults leave."""

    WIDTH, HEIGHT = 5, 3
    FORMS = {  # the frames' layout: the options, and the words the test expects of a frame
        "rgba64be": ((), lambda data: packed(data)),
        "gbrp16le, --round": (("--pix-fmt", "gbrp16le", "--round"),
                              lambda data: packed_planes(data, 15, rounded=True)),
    }

    def make(self, options):
        pixel_bytes = 6 if "gbrp16le" in options else 8
        self.sources = {n: random_bytes(self.WIDTH * self.HEIGHT * pixel_bytes, seed=n)
                        for n in range(1, 6)}
        for n, data in self.sources.items():
            write(self.path("src/s.%04d.rgba16" % n), data)
        self.conversion = ("--dpx", "--size", "%dx%d" % (self.WIDTH, self.HEIGHT),
                           "--source-name", "A001", *options, "-o", "d/s.%04d.dpx",
                           "src/s.%04d.rgba16")
        self.assertEqual(self.run_frames(*self.conversion, "-q")[0], 0, self.stderr)

    def against(self):
        return self.run_frames("--check", "--against", *self.conversion)

    @staticmethod
    def summary(files=5, rate="no frame rate, no time code"):
        """The line that says what the delivery is, of `files` files there."""
        return ("d/s.%%04d.dpx 1-5: %d files of 5x3 RGB 10-bit filled (method A), big-endian, "
                "%s\n" % (files, rate)).encode()

    def test_a_wrong_picture_under_a_right_header_is_named(self):
        for form, (options, words) in self.FORMS.items():
            with self.subTest(form=form):
                shutil.rmtree(self.path("d"), ignore_errors=True)
                self.make(options)
                self.assertEqual(self.against(),
                                 (0, self.summary() + b"5 files checked: 0 problems in 0 files\n"))
                # Frame 3's file holds frame 2's picture under its own header, as
                # a decode that repeats a frame leaves it.
                third = read(self.path("d/s.0003.dpx"))
                write(self.path("d/s.0003.dpx"), third[:DPX_HEADER] + words(self.sources[2]))
                self.assertEqual(read(self.path("d/s.0002.dpx"))[DPX_HEADER:],
                                 words(self.sources[2]))
                expected, found = words(self.sources[3]), words(self.sources[2])
                first = next(i for i in range(len(expected)) if expected[i] != found[i])
                pixel = first // 4
                self.assertEqual(self.against(), (1, self.summary() + (
                    "d/s.0003.dpx: its picture is not its source's conversion: they differ from "
                    "pixel %d,%d on (byte %d)\n5 files checked: 1 problem in 1 file\n" % (
                        pixel % self.WIDTH, pixel // self.WIDTH, DPX_HEADER + first)).encode()))
                # The plain check, by headers alone, finds nothing wrong.
                self.assertEqual(self.run_frames("--check", "d")[0], 0)

    def test_outputs_missing_cut_or_without_their_source(self):
        self.make(())
        os.remove(self.path("d/s.0002.dpx"))
        write(self.path("d/s.0004.dpx"), read(self.path("d/s.0004.dpx"))[:-4])
        os.remove(self.path("src/s.0005.rgba16"))
        write(self.path("src/s.0005.rgba16"), b"")  # a source of another size
        status, out = self.against()
        self.assertEqual((status, out), (1, self.summary(4) + (
            "d/s.0002.dpx: missing from the sequence\n"
            "d/s.0004.dpx: its header gives a file of 2108 bytes, but it has 2104\n"
            "d/s.0004.dpx: a 5x3 picture is 60 bytes after the header, but the file has 56\n"
            "d/s.0004.dpx: its length is 2104 bytes, but its source's conversion has 2108\n"
            "d/s.0005.dpx: its source src/s.0005.rgba16: Input file is 0 bytes; a 5x3 frame is "
            "120 bytes\n"
            "4 files checked: 5 problems in 3 files\n").encode()))

    def test_words_alone(self):
        for n in (1, 2):
            write(self.path("w/f%d.rgba16" % n), random_bytes(64, seed=n))
        self.assertEqual(self.run_frames("-q", "w")[0], 0)
        words = bytearray(read(self.path("w/f2.rgb10")))
        words[9] ^= 0x40
        write(self.path("w/f2.rgb10"), bytes(words))
        self.assertEqual(self.run_frames("--check", "--against", "w"), (1, (
            b"w/f2.rgb10: its picture is not its source's conversion: they differ from word 2 "
            b"on (byte 9)\n2 files checked: 1 problem in 1 file\n")))

    def test_the_conversions_own_command_line_as_typed(self):
        # What shapes no output (the history, the sync, the workers, the joblog)
        # is accepted and left aside: the check writes nothing of the conversion's.
        self.make(())
        typed = ("--manifest", "--sync", "--redo", "-j", "3", "--joblog", "conversion.tsv")
        self.assertEqual(self.run_frames(*self.conversion, *typed, "-q")[0], 0, self.stderr)
        joblog = read(self.path("conversion.tsv"))
        history = sorted(os.listdir(self.path("d/ascmhl")))
        self.assertEqual(self.run_frames("--check", "--against", *self.conversion, *typed),
                         (0, self.summary() + b"5 files checked: 0 problems in 0 files\n"))
        self.assertEqual(read(self.path("conversion.tsv")), joblog)
        self.assertEqual(sorted(os.listdir(self.path("d/ascmhl"))), history)
        # A moved picture is found all the same.
        third = read(self.path("d/s.0003.dpx"))
        write(self.path("d/s.0003.dpx"), third[:DPX_HEADER] + packed(self.sources[2]))
        status, out = self.run_frames("--check", "--against", *self.conversion, *typed)
        self.assertEqual(status, 1)
        self.assertIn(b"d/s.0003.dpx: its picture is not its source's conversion", out)

    def test_a_header_the_line_would_not_write_is_named_field_by_field(self):
        # The delivery made with options its check's line lacks (or has
        # otherwise): each field named once for each file, the picture too
        # where --levels maps it.
        delivered = ("--frame-rate", "24", "--timecode", "01:00:00:00", "--header",
                     "project=Dusk", "--header", "creator=Lab", "--user-bits", "0a1b2c3d",
                     "--transfer", "bt709", "--levels", "video-as-is")
        self.make(delivered)
        self.assertEqual(self.against(), (0, self.summary(
            rate="24 fps, time code 01:00:00:00 to 01:00:00:04") + b"5 files checked: 0 problems "
            b"in 0 files\n"))
        plain = self.conversion[:5] + self.conversion[5 + len(delivered):]
        # The creator is held to the line's only where the line names one: by
        # default it names the tool's version, which a delivery may predate.
        status, out = self.run_frames("--check", "--against", *plain[:5], "--frame-rate", "25",
                                      "--timecode", "01:00:00:01", "--source-name", "A002",
                                      "--header", "creator=Other", *plain[5:])
        self.assertEqual(status, 1)
        lines = out.decode().splitlines()
        # A field that differs alike in every file is named once, with the range.
        run = "d/s.%04d.dpx 1-5, 5 files: "
        self.assertEqual(lines[1:], [
            run + "transfer 6, but the conversion's is 0",
            run + "reference codes 64 to 940, but the conversion's are 0 to 1023",
            run + "source name \"A001\", but the conversion's is \"A002\"",
            run + "frame rate 24, but the conversion's is 25",
            run + "time code 1 frame before the conversion's",
            run + "user bits 0x0a1b2c3d, but the conversion's are none",
            run + "creator \"Lab\", but the conversion's is \"Other\"",
            run + "project \"Dusk\", but the conversion's is \"\"",
            "5 files checked: 40 problems in 5 files"])
        # --levels video maps the picture: the words differ too.
        mapped = [*self.conversion[:5 + len(delivered) - 1], "video", *self.conversion[5 + len(
            delivered):]]
        status, out = self.run_frames("--check", "--against", *mapped)
        self.assertEqual(out.splitlines()[1], b"d/s.0001.dpx: its picture is not its source's "
                         b"conversion: they differ from pixel 0,0 on (byte 2048)")

    def test_what_against_refuses(self):
        for args, message in [
                (("--against", "src"), "--against is for --check"),
                (("--check", "--against", "-n", "src"), "--check --against lists nothing: -n is "
                 "for a conversion"),
                (("--check", "--against", "--stream", "-", "--size", "1x1", "-o", "d/%04d.dpx"),
                 "--check --against compares frames or a --clip with their outputs, not a "
                 "--stream"),
                (("--check", "--against"), "--check --against needs a conversion's frames")]:
            with self.subTest(args=args):
                self.assertEqual(self.run_frames(*args), (2, b""))
                self.assertIn("bitrell-frames: " + message, self.stderr)


@posix_only
@needs_strace
class Workers(FramesTest):
    """The threads a run starts, as strace sees them: an emulator's are its own."""

    def setUp(self):
        if LAUNCHER:
            self.skipTest("the threads of a native build")
        super().setUp()

    def threads(self, *args, inject=None, prefix=()):
        """Runs the command under strace; its status, output and the threads it
        started (a sanitizer's runtime starts some of its own)."""
        log = self.path("threads.log")
        injection = ("-e", "inject=clone,clone3:error=EAGAIN:when=%d+" % inject) if inject else ()
        status, out = self.run_frames(*args, prefix=(*self.strace(
            "-e", "trace=clone,clone3", *injection, log=log), *prefix))
        with open(log) as f:
            started = [l for l in f if re.search(r"clone3?\(.*\) = \d+$", l)]
        return status, out, len(started)

    def test_workers_that_cannot_start(self):
        # No worker at all, or only the first: the run goes on with those that started.
        self.frames(["f/%02d.rgba16" % i for i in range(8)], size=CHUNK + 8)
        # The threads of a run of one worker: the runtime's, then the worker.
        _, _, one = self.threads("-j1", "f")
        for name in os.listdir(self.path("f")):
            if name.endswith(".rgb10"):
                os.remove(self.path("f/" + name))
        status, out, _ = self.threads("-j4", "f", inject=one)
        self.assertEqual((status, out), (1, b"no worker could start: Resource temporarily "
                                            b"unavailable\n" + counts(8, 0, 0, 0)))
        self.assertEqual(self.temporaries() + [n for n in os.listdir(self.path("f"))
                                               if n.endswith(".rgb10")], [])
        status, out, _ = self.threads("-j4", "f", inject=one + 1)
        self.assertEqual((status, out), (0, counts(8, 8, 0, 0)))
        self.assertIn("1 of 4 workers started (no more: Resource temporarily unavailable)",
                      self.stderr)
        self.check_outputs()

    def test_jobs_far_above_the_cpus_are_capped(self):
        # On one CPU: at most 8 workers, however many are asked for.
        self.frames(["f/%03d.rgba16" % i for i in range(100)], size=64)
        one_cpu = ("taskset", "-c", "0")
        counted = {}
        for jobs in ["1", "8", "4096"]:
            status, out, counted[jobs] = self.threads("-j", jobs, "--redo", "f", prefix=one_cpu)
            self.assertEqual((status, out), (0, counts(100, 100, 0, 0)), self.stderr)
        self.assertEqual((counted["8"] - counted["1"], counted["4096"]), (7, counted["8"]))
        self.check_outputs()


@posix_only
@needs_strace
class UnnamedOutputs(FramesTest):
    """Outputs made as files without a name and linked under their names when
    whole, as strace sees it."""

    def calls(self, *args, inject=(), status=0, out=None):
        """A run's status, output and the calls that make and place its outputs."""
        log = self.path("calls.log")
        result = self.run_frames("-j1", *args, "f", prefix=self.strace(
            "-e", "trace=openat,linkat,rename,renameat,renameat2,flock", *inject, log=log))
        self.assertEqual(result, (status, out), self.stderr)
        return read(log).decode()

    def test_each_output_is_linked_whole_with_its_record(self):
        self.frames(["f/a.rgba16", "f/b.rgba16"])
        calls = self.calls(out=counts(2, 2, 0, 0))
        self.assertEqual(len(re.findall(r'openat\(AT_FDCWD, "f", .*O_TMPFILE', calls)), 2)
        for name in "ab":
            self.assertRegex(calls, r'linkat\(.*"f/%s\.rgb10", .*\) = 0' % name)
            self.assertRegex(os.getxattr(self.path("f/%s.rgb10" % name), RECORD).decode(),
                             r"^1 %d " % os.path.getsize(self.path("f/%s.rgba16" % name)))
        self.assertNotIn("rename", calls)
        self.assertNotIn("flock", calls)
        self.check_outputs()

    def test_without_the_privilege_to_link_by_descriptor_it_links_by_its_proc_name(self):
        # The system refuses to link by the descriptor alone (ENOENT, as to a
        # process without CAP_DAC_READ_SEARCH): each output goes by its name
        # under /proc, the first one's refusal learnt once.
        self.frames(["f/a.rgba16", "f/b.rgba16"])
        calls = self.calls(inject=("-e", "inject=linkat:error=ENOENT:when=1"),
                           out=counts(2, 2, 0, 0))
        self.assertEqual(len(re.findall(r'linkat\(AT_FDCWD, "/proc/self/fd/\d+", AT_FDCWD, '
                                        r'"f/[ab]\.rgb10", AT_SYMLINK_FOLLOW\) = 0', calls)), 2)
        self.assertEqual(calls.count("AT_EMPTY_PATH"), 1)
        self.check_outputs()

    def test_an_existing_output_is_replaced_whole(self):
        # Linked under its temporary name, locked first, then renamed over the
        # output: a reader of the old output keeps all of it.
        self.frames(["f/a.rgba16"])
        self.assertEqual(self.run_frames("f")[0], 0)
        with open(self.path("f/a.rgb10"), "rb") as old:
            before = old.read()
            calls = self.calls("--redo", out=counts(1, 1, 0, 0))
            old.seek(0)
            self.assertEqual(old.read(), before)
        self.assertRegex(calls, r'linkat\(.*"f/a\.rgb10", .*\) = -1 EEXIST')
        temporary = re.search(r'linkat\(.*"(f/a\.rgb10\.partial-[^"]+)", .*\) = 0', calls)
        self.assertLess(calls.index("flock("), temporary.start())
        self.assertRegex(calls[temporary.end():],  # renameat where there is no rename
                         r'rename\w*\((AT_FDCWD, )?"%s", (AT_FDCWD, )?"f/a\.rgb10"\) = 0'
                         % re.escape(temporary.group(1)))
        self.check_outputs()

    def test_an_output_that_cannot_be_linked_keeps_what_was_there(self):
        self.frames(["f/a.rgba16", "f/b.rgba16"])
        self.assertEqual(self.run_frames("f")[0], 0)
        os.remove(self.path("f/b.rgb10"))
        refused = b"Output file failed to link: Permission denied"
        # a whole, b missing; then both redone: the first link of each refused.
        for redo, failed, total in (((), b"b", counts(2, 0, 1, 1)),
                                    (("--redo",), b"ab", counts(2, 0, 0, 2))):
            with self.subTest(redo=redo):
                self.calls(*redo, inject=("-e", "inject=linkat:error=EACCES"), status=1,
                           out=b"".join(b"failed: f/%c.rgba16: %s\n" % (n, refused)
                                        for n in failed) + total)
                self.assertEqual(self.temporaries(), [])
        self.assertEqual(sorted(os.listdir(self.path("f"))), ["a.rgb10", "a.rgba16", "b.rgba16"])
        self.assertEqual(read(self.path("f/a.rgb10")), self.expected["f/a.rgb10"])


class OnNamedTemporaries(FramesTest):
    named_temporaries = True

    @needs_strace
    def test_each_folder_tries_a_file_without_a_name_once(self):
        if not STRACE:
            self.skipTest("no strace for this build")
        self.frames(["f/%d.rgba16" % i for i in range(4)] + ["g/%d.rgba16" % i for i in range(4)])
        log = self.path("calls.log")
        status, out = self.run_frames("-j1", "f", "g", prefix=self.strace(
            "-e", "trace=openat", log=log))
        self.assertEqual((status, out), (0, counts(8, 8, 0, 0)), self.stderr)
        self.assertEqual(re.findall(r'openat\(AT_FDCWD, "(\w)", .*O_TMPFILE.*EOPNOTSUPP',
                                    read(log).decode()), ["f", "g"])
        self.check_outputs()


@posix_only
@needs_strace
class CallBudget(FramesTest):
    BUDGET = 12

    def test_a_new_frame_costs_few_system_calls(self):
        # What the run of 2N new frames costs beyond the run of N, counted by
        # strace over every thread: open the frame and take its status, create
        # the file without a name, reserve its blocks, read, write (a DPX file's
        # header with its words, in one), check the frame again, close it, set
        # the time, write the record, link the output, close it. The calls of the runtime's own (memory, threads' wake-ups, a
        # sanitizer's) are left out.
        if LAUNCHER:
            self.skipTest("an emulator's calls are not the program's")
        runtime = {"futex", "mmap", "munmap", "mremap", "mprotect", "madvise", "brk",
                   "sched_yield", "nanosleep", "clock_nanosleep", "rt_sigprocmask"}

        def calls(count, options):
            folder = "n%d%s" % (count, "".join(options))
            for i in range(count):
                write(self.path("%s/%04d.rgba16" % (folder, i)), random_bytes(64 << 10, seed=i))
            log = self.path(folder + ".log")
            status, out = self.run_frames("-j2", *options, folder,
                                          prefix=self.strace("-c", log=log))
            self.assertEqual((status, out), (0, counts(count, count, 0, 0)), self.stderr)
            rows = [line.split() for line in read(log).decode().splitlines()]
            return sum(int(row[3]) for row in rows
                       if len(row) >= 5 and row[0][0].isdigit() and row[-1] not in runtime | {"total"})

        frames = 300
        for options in ((), ("--dpx", "--size", "128x64")):
            with self.subTest(options=options):
                self.assertLessEqual(
                    (calls(2 * frames, options) - calls(frames, options)) / frames,
                    self.BUDGET + 0.05)


class CallBudgetOnNamedTemporaries(CallBudget):
    BUDGET = 14  # its lock and a look that it kept its name; a rename for the link
    named_temporaries = True


@posix_only
@needs_strace
class Syncs(FramesTest):
    def test_sync_writes_each_output_before_it_takes_its_name(self):
        self.frames(["f/a.rgba16", "f/b.rgba16"], size=CHUNK)
        log = self.path("calls.log")
        self.assertEqual(self.run_frames("-j1", "--sync", "f", prefix=self.strace(
            "-e", "trace=openat,fdatasync,rename,renameat,renameat2,linkat,close", log=log)),
            (0, counts(2, 2, 0, 0)), self.stderr)
        self.check_outputs()
        with open(log) as f:
            calls = f.read()
        # One worker: the frames' outputs are made in their order.
        unnamed = list(re.finditer(r'openat\(AT_FDCWD, "f", [^)]*O_TMPFILE.*= (\d+)$', calls, re.M))
        self.assertEqual(len(unnamed), 0 if self.named_temporaries else 2)
        for i, name in enumerate("ab"):
            if self.named_temporaries:
                opened = re.search(r'openat\(.*"(f/%s\.rgb10\.partial-[^"]+)".*= (\d+)$' % name,
                                   calls, re.M)
                placing = r"rename\w*\(.*%s" % re.escape(opened.group(1))
            else:
                opened = unnamed[i]
                placing = r'linkat\(.*"f/%s\.rgb10"' % name
            fd = opened.groups()[-1]
            synced = calls.index("fdatasync(%s)" % fd, opened.end())
            placed = re.compile(placing).search(calls, opened.end()).start()
            closed = calls.index("close(%s)" % fd, opened.end())
            # Put in place while still open (and a named one locked), closed after.
            self.assertLess(synced, placed)
            self.assertLess(placed, closed)
        self.assertNotIn("fdatasync", self.strace_calls_without_sync())

    def strace_calls_without_sync(self):
        log = self.path("plain.log")
        self.run_frames("--redo", "f", prefix=self.strace("-e", "trace=fdatasync", log=log))
        with open(log) as f:
            return f.read()


class SyncsOnNamedTemporaries(Syncs):
    named_temporaries = True


@posix_only
@needs_strace
class ChangedWhileRead(FramesTest):
    """A frame's second read held back two seconds by strace, while the test
    rewrites or cuts the frame."""

    def convert_while(self, change):
        data, output = repeated(5, 3 * CHUNK)
        self.frame("f/big.rgba16", data, packed_data=output)
        process = self.start_with_slow_reads("f/big.rgba16", "delay_enter=2000000:when=2")
        change(self.path("f/big.rgba16"))
        out, _ = process.communicate(timeout=60)
        return process.returncode, out

    def test_a_frame_rewritten_or_cut_keeps_no_output(self):
        def rewrite(path):
            with open(path, "r+b") as f:
                f.write(b"\xff" * 64)
            later = os.stat(path).st_mtime_ns + 10**9
            os.utime(path, ns=(later, later))

        def cut(path):
            os.truncate(path, CHUNK // 2)

        for change, message in [
                (rewrite, b"Input file changed while being read"),
                (cut, b"Input file shrank while it was read, from %d to %d bytes"
                 % (3 * CHUNK, CHUNK // 2))]:
            with self.subTest(change=change.__name__):
                self.assertEqual(self.convert_while(change),
                                 (1, b"failed: f/big.rgba16: %s\n" % message + counts(1, 0, 0, 1)))
                self.assertEqual(sorted(os.listdir(self.path("f"))), ["big.rgba16"])


class ChangedWhileReadOnNamedTemporaries(ChangedWhileRead):
    named_temporaries = True


@posix_only
class Permissions(FramesTest):
    """Run as an unprivileged user when the tests run as root, which
    permissions do not stop."""

    def setUp(self):
        if LAUNCHER:
            self.skipTest("POSIX permissions of a native build")
        super().setUp()

    def as_user(self):
        if os.geteuid() != 0:
            return ()
        # The user must reach the program (the build tree may be private) and the folders.
        self.exe = self.path("bitrell-frames")
        shutil.copy(EXE, self.exe)
        for d, dirs, files in os.walk(self.dir):
            for name in dirs:
                os.chmod(os.path.join(d, name), os.stat(os.path.join(d, name)).st_mode | 0o755)
        return ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")

    def test_read_only_plates_with_an_output_folder(self):
        self.frames(["plates/a.rgba16", "plates/b/c.rgba16"])
        self.expected = {"out/" + k[7:]: v for k, v in self.expected.items()}
        prefix = self.as_user()
        os.chmod(self.path("plates/b"), 0o555)
        os.chmod(self.path("plates"), 0o555)
        try:
            self.assertEqual(self.run_frames("-o", "out", "plates", prefix=prefix),
                             (0, counts(2, 2, 0, 0)), self.stderr)
        finally:
            os.chmod(self.path("plates"), 0o755)
            os.chmod(self.path("plates/b"), 0o755)
        self.check_outputs()

    def test_a_folder_that_cannot_be_searched_is_named_as_failed(self):
        self.frames(["f/a.rgba16", "f/locked/b.rgba16"])
        self.expected.pop("f/locked/b.rgb10")
        prefix = self.as_user()
        os.chmod(self.path("f"), 0o777)
        os.chmod(self.path("f/locked"), 0o000)
        self.addCleanup(os.chmod, self.path("f/locked"), 0o755)
        self.assertEqual(self.run_frames("f", prefix=prefix), (1, b"failed: f/locked: cannot search "
                         b"the folder: Permission denied\n" + counts(1, 1, 0, 0)))
        self.check_outputs()

    def test_an_unwritable_output_folder_fails_each_frame_with_the_reason(self):
        self.frames(["f/a.rgba16", "f/b.rgba16"])
        prefix = self.as_user()
        os.makedirs(self.path("out"), mode=0o555)
        os.chmod(self.path("out"), 0o555)
        status, out = self.run_frames("-o", "out", "f", prefix=prefix)
        self.assertEqual((status, in_path_order(out)), (1, b"".join(
            b"failed: f/%s.rgba16: Output file failed to open: Permission denied\n" % n
            for n in (b"a", b"b")) + counts(2, 0, 0, 2)))
        self.assertEqual(os.listdir(self.path("out")), [])


@posix_only
@needs_strace
class Faults(FramesTest):
    def test_a_full_disk_names_each_frame_and_keeps_existing_outputs(self):
        self.frames(["f/a.rgba16", "f/b.rgba16"])
        self.frame("f/empty.rgba16", b"")
        self.assertEqual(self.run_frames("f")[0], 0)
        status, out = self.run_frames("--redo", "f", prefix=self.strace(
            "-e", "trace=fallocate", "-e", "inject=fallocate:error=ENOSPC"))
        full = b"Output file failed to write: No space left on device"
        self.assertEqual((status, in_path_order(out)), (1, b"failed: f/a.rgba16: %s\nfailed: f/b.rgba16: %s\n"
                                         % (full, full) + counts(3, 1, 0, 2)))
        self.check_outputs()  # the earlier outputs, untouched

    def test_an_output_folder_that_cannot_be_made_gives_its_reason(self):
        self.frames(["f/a.rgba16"])
        status, out = self.run_frames("-o", "out/deeper", "f", prefix=self.strace(
            "-e", "trace=mkdir,mkdirat", "-e", "inject=mkdir,mkdirat:error=EROFS"))
        self.assertEqual((status, out), (1, b"failed: f/a.rgba16: Output file failed to open: "
                                            b"Read-only file system\n" + counts(1, 0, 0, 1)))

    def test_a_failed_read_mid_frame_leaves_no_file(self):
        self.frame("f/big.rgba16", repeated(1, 3 * CHUNK)[0])
        # The second read of the frame, once its first chunk was written.
        status, out = self.run_frames("-j1", "f", prefix=self.strace(
            "-P", self.path("f/big.rgba16"), "-e", "trace=read",
            "-e", "inject=read:error=EIO:when=2"))
        self.assertEqual((status, out), (1, b"failed: f/big.rgba16: Input file failed to read: "
                                            b"Input/output error\n" + counts(1, 0, 0, 1)))
        self.assertEqual(os.listdir(self.path("f")), ["big.rgba16"])

    def test_a_dpx_file_that_cannot_be_written_leaves_no_file(self):
        # A file-size limit stops the header itself, or the words after it, as a
        # full disk would: the frame fails, and neither output nor temporary stays.
        self.frame("f/a.rgba16", random_bytes(48, seed=1), "f/a.dpx")
        for limit, cut in ((1000, "header"), (DPX_HEADER + 2, "words")):
            with self.subTest(cut=cut):
                status, out = self.run_frames("--dpx", "--size", "3x2", "f", prefix=(
                    "prlimit", "--fsize=%d" % limit, "--"))
                self.assertEqual((status, out), (1, b"failed: f/a.rgba16: Output file failed to "
                                                    b"write: File too large\n"
                                                    + counts(1, 0, 0, 1)))
                self.assertEqual(os.listdir(self.path("f")), ["a.rgba16"])

class FaultsOnNamedTemporaries(Faults):
    named_temporaries = True


@posix_only
class Interrupted(FramesTest):
    FRAMES = 150  # of 8 MiB: a run of a second or so, one frame at a time

    def start_run(self):
        """The command over many large frames, one at a time, caught as its first
        output appears: from then on, a signal finds it mid-run, almost always
        inside a frame."""
        for i in range(self.FRAMES):
            data, output = repeated(i, 8 * CHUNK)
            self.frame("f/%03d.rgba16" % i, data, packed_data=output)
        process = subprocess.Popen(self.command("-j1", "f"), cwd=self.dir,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        deadline = time.monotonic() + 60
        while not any(n.endswith(".rgb10") for n in os.listdir(self.path("f"))):
            self.assertLess(time.monotonic(), deadline, "no frame was converted")
            time.sleep(0.005)
        return process

    def converted_so_far(self):
        return {n: os.stat(self.path(n)).st_mtime_ns for n in self.expected
                if os.path.exists(self.path(n))}

    def resume(self, converted):
        status, out = self.run_frames("f")
        self.assertEqual((status, out), (0, counts(self.FRAMES, self.FRAMES - converted,
                                                   converted, 0)), self.stderr)

    def test_interrupted_then_resumed(self):
        process = self.start_run()
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 130, (out, err))
        lines = out.decode().splitlines()
        stopped = [l for l in lines if l.startswith("failed: ")]
        self.assertTrue(all(l.endswith(": stopped by signal 2") for l in stopped), lines)
        match = re.fullmatch(r"%d frames: (\d+) converted, 0 already complete, (\d+) failed, "
                             r"(\d+) not started" % self.FRAMES, lines[-1])
        converted, failed, not_started = map(int, match.groups())
        reached = converted + failed
        self.assertEqual((reached + not_started, failed), (self.FRAMES, len(stopped)))
        self.assertLess(reached, self.FRAMES, "the run ended before it was stopped")
        self.assertEqual(lines[-2], "stopped by signal 2: %d frames not started"
                         % (self.FRAMES - reached))
        self.assertEqual(self.temporaries(), [])
        done = self.converted_so_far()
        self.assertEqual(len(done), converted)
        self.resume(converted)
        self.check_outputs()
        self.assertEqual({n: t for n, t in self.converted_so_far().items() if n in done}, done)

    def test_killed_outright_then_resumed(self):
        dead = process_gone()
        host = socket.gethostname()
        planted = {"f/000.rgb10.partial-%s-%d" % (host, dead): "this host's, its process gone",
                   "f/001.rgb10.partial-otherhost-1": "another host's"}
        for name in planted:
            write(self.path(name), b"left")
        process = self.start_run()
        process.kill()
        process.communicate(timeout=60)
        left = [os.path.relpath(p, self.dir) for p in self.temporaries()]
        if not self.named_temporaries:  # a file without a name goes with its process
            self.assertEqual(set(left) - set(planted), set())
        for path in set(left) - set(planted):
            self.assertRegex(path, r"\.rgb10\.partial-%s-%d-[0-9a-f]+-[0-9a-f]{8}$"
                             % (re.escape(host), process.pid))
        done = self.converted_so_far()
        self.resume(len(done))
        for path in set(left) - {"f/001.rgb10.partial-otherhost-1"}:
            self.assertIn("removed %s, left by a run of this host that no longer holds it" % path,
                          self.stderr)
        self.assertTrue(os.path.exists(self.path("f/001.rgb10.partial-otherhost-1")))
        os.remove(self.path("f/001.rgb10.partial-otherhost-1"))
        self.check_outputs()
        self.assertEqual({n: t for n, t in self.converted_so_far().items() if n in done}, done)


class InterruptedOnNamedTemporaries(Interrupted):
    named_temporaries = True
    FRAMES = 40  # a run of a second or so on the mount, whose writes are slower


@posix_only
class Temporaries(FramesTest):
    """Which temporary files a run removes: those of this host that no process
    holds, whatever process id their name has; and how a run's own named
    temporaries keep clear of other runs' sweeps."""
    named_temporaries = True

    def setUp(self):
        super().setUp()
        self.host = socket.gethostname()

    def test_only_temporaries_that_nobody_holds_are_removed(self):
        self.frames(["f/a.rgba16", "f/b.rgba16"])
        dead = process_gone()
        held, free = ("f/%s.rgb10.partial-%s-%d" % (n, self.host, dead) for n in "ab")
        write(self.path(held), b"being written")
        write(self.path(free), b"left")
        # Not a temporary of this run's outputs: another frame's, another host's.
        others = ["f/z.rgb10.partial-%s-%d" % (self.host, dead), "f/a.rgb10.partial-other-1"]
        for name in others:
            write(self.path(name), b"not ours")
        with open(self.path(held), "rb") as f:
            fcntl.flock(f, fcntl.LOCK_EX)
            self.assertEqual(self.run_frames("f"), (0, counts(2, 2, 0, 0)), self.stderr)
        self.assertEqual(self.stderr, "bitrell-frames: removed %s, left by a run of this host "
                                      "that no longer holds it\n" % free)
        self.assertEqual(self.temporaries(), sorted(self.path(n) for n in [held] + others))
        for name in [held] + others:
            os.remove(self.path(name))
        self.check_outputs()

    def test_a_run_in_another_pid_namespace_leaves_a_live_runs_temporaries(self):
        # A container sharing the host's name and storage: the first run's process
        # is not to be seen from the second's namespace.
        if os.geteuid() != 0 or LAUNCHER or subprocess.run(
                ["unshare", "-p", "-f", "--mount-proc", "true"]).returncode != 0:
            self.skipTest("needs root and PID namespaces (unshare)")
        for i in range(60):
            data, output = repeated(i, 8 * CHUNK)
            self.frame("f/%03d.rgba16" % i, data, packed_data=output)
        first = subprocess.Popen(self.command("-j1", "f"), cwd=self.dir, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        self.addCleanup(lambda: first.poll() is None and first.kill())
        deadline = time.monotonic() + 60
        while not self.temporaries():
            self.assertLess(time.monotonic(), deadline, "no frame was started")
            time.sleep(0.002)
        status, out = self.run_frames("-j1", "f", prefix=("unshare", "-p", "-f", "--mount-proc"))
        self.assertEqual(status, 0, out)
        self.assertNotIn("removed", self.stderr)
        out, err = first.communicate(timeout=120)
        self.assertEqual(first.returncode, 0, (out, err))
        self.assertRegex(out, rb"^60 frames: \d+ converted, \d+ already complete, 0 failed\n$")
        self.check_outputs()

    def test_a_temporary_swept_before_its_lock_is_made_again(self):
        # A sweep (played here as another run's does it: lock, then remove) takes
        # the run's new temporary between its creation and its lock, and holds it
        # until the run has found the lock taken: the run makes it again once its
        # name is free, and fails nothing.
        if not STRACE:
            self.skipTest("no strace for this build")
        self.frames(["f/a.rgba16"], size=CHUNK)
        log = self.path("flock.log")
        run = self.start_traced("-e", "trace=flock",
                                "-e", "inject=flock:delay_enter=2000000:when=1", log=log)
        deadline = time.monotonic() + 30
        temporary = self.temporaries()[0]
        with open(temporary, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            while "EAGAIN" not in read(log).decode(errors="replace"):
                self.assertLess(time.monotonic(), deadline, "the run never met the lock")
                time.sleep(0.01)
            time.sleep(0.1)  # the run tries to make it again meanwhile: the name is taken
            os.remove(temporary)
        out, err = run.communicate(timeout=120)
        self.assertEqual((run.returncode, out), (0, counts(1, 1, 0, 0)), err)
        self.check_outputs()

    def writer_name(self, output, pid, namespace=None):
        """A temporary's name as a run of this host writes it, in this PID
        namespace unless said."""
        if namespace is None:
            namespace = os.stat("/proc/self/ns/pid").st_ino
        return "%s.partial-%s-%d-%x-0badcafe" % (output, self.host, pid, namespace)

    def test_a_file_system_without_locks_converts_every_frame(self):
        # Locks refused as NFS without its lock manager, Lustre without flock and
        # some FUSE mounts refuse them. Every frame is converted; a temporary is
        # removed only when its process is provably gone, else named once.
        if not STRACE:
            self.skipTest("no strace for this build")
        self.frames(["f/%d.rgba16" % i for i in range(6)])
        dead = process_gone()
        gone = self.writer_name("f/0.rgb10", dead)
        live = self.writer_name("f/1.rgb10", os.getpid())
        elsewhere = self.writer_name("f/2.rgb10", dead, namespace=1)
        older = "f/3.rgb10.partial-%s-%d" % (self.host, dead)
        for name in (gone, live, elsewhere, older):
            write(self.path(name), b"left")
        for error in ("ENOLCK", "ENOSYS", "EOPNOTSUPP"):
            with self.subTest(error=error):
                status, out = self.run_frames("--redo", "f", prefix=self.strace(
                    "-e", "trace=flock", "-e", "inject=flock:error=" + error))
                self.assertEqual((status, out), (0, counts(6, 6, 0, 0)), self.stderr)
                self.assertEqual(self.temporaries(), sorted(
                    self.path(n) for n in (live, elsewhere, older)))
                kept = ": its file system keeps no locks, and the run that wrote it may still " \
                       "be going\n"
                self.assertEqual(self.stderr, "".join(
                    ["bitrell-frames: removed %s, left by a run of this host that no longer "
                     "holds it\n" % gone] * (error == "ENOLCK")
                    + ["bitrell-frames: left %s%s" % (n, kept) for n in (live, elsewhere, older)]))
        for name in (live, elsewhere, older):
            os.remove(self.path(name))
        self.check_outputs()

    def test_without_its_own_pid_namespace_a_run_proves_no_writer_gone(self):
        # A run that cannot tell its own PID namespace (stat of /proc/self/ns/pid
        # refused) on a file system without locks: a temporary named by a process
        # that is not here, in a namespace also unknown, may be another
        # container's, still writing. It is left, and named.
        if not STRACE:
            self.skipTest("no strace for this build")
        self.frames(["f/0.rgba16"])
        unknown = self.writer_name("f/0.rgb10", process_gone(), namespace=0)
        write(self.path(unknown), b"left")
        status, out = self.run_frames("--redo", "f", prefix=self.strace(
            "-P", "/proc/self/ns/pid", "-P", unknown, "-e", "inject=flock:error=ENOLCK",
            "-e", "inject=newfstatat,stat,statx:error=ENOENT:when=1"))
        self.assertEqual((status, out), (0, counts(1, 1, 0, 0)), self.stderr)
        self.assertIn("bitrell-frames: left %s: its file system keeps no locks" % unknown,
                      self.stderr)
        self.assertEqual(self.temporaries(), [self.path(unknown)])
        os.remove(self.path(unknown))
        self.check_outputs()

    def test_runs_at_once_with_and_without_locks_and_one_killed_fail_nothing(self):
        # Run B reaches the folder without locks (its flock refused, as a mount
        # without them) and writes slowly; run C is killed inside a frame; run
        # A, with locks, starts while both temporaries lie there. A takes B's
        # unlocked temporary for its own to keep (B lives) and C's for stale;
        # neither A nor B names a frame failed, and every output is whole.
        if not STRACE:
            self.skipTest("no strace for this build")
        for i in range(40):
            data, output = repeated(i, 4 * CHUNK)
            self.frame("f/%03d.rgba16" % i, data, packed_data=output)
        unlocked = subprocess.Popen(
            [*self.strace("-e", "trace=flock,write", "-e", "inject=flock:error=ENOLCK",
                          "-e", "inject=write:delay_enter=20000"), *self.command("-j1", "f")],
            cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=traced_env())
        self.addCleanup(lambda: unlocked.poll() is None and unlocked.kill())
        deadline = time.monotonic() + 60
        while not self.temporaries():
            self.assertLess(time.monotonic(), deadline, "the run without locks never started")
            time.sleep(0.002)
        killed = subprocess.Popen(self.command("-j1", "f"), cwd=self.dir,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: killed.poll() is None and killed.kill())
        while not any("-%d-" % killed.pid in path for path in self.temporaries()):
            self.assertLess(time.monotonic(), deadline, "the run to kill never started a frame")
            time.sleep(0.001)
        killed.kill()
        killed.wait()
        status, out = self.run_frames("-j2", "f")
        self.assertEqual(status, 0, out + self.stderr.encode())
        self.assertNotIn(b"failed: ", out)
        out, err = unlocked.communicate(timeout=300)
        self.assertEqual(unlocked.returncode, 0, (out, err))
        self.assertRegex(out, rb"^40 frames: \d+ converted, \d+ already complete, 0 failed\n$")
        self.check_outputs()

    def test_a_finished_temporary_is_renamed_before_its_lock_goes(self):
        # Run A's rename is held back; run B starts meanwhile, and its sweep finds
        # A's whole temporary still locked: it is A's to rename, not B's to remove.
        if not STRACE:
            self.skipTest("no strace for this build")
        data, output = repeated(1, CHUNK)
        self.frame("f/a.rgba16", data, packed_data=output)
        first = self.start_traced("-e", "trace=rename,renameat,renameat2",
                                  "-e", "inject=rename,renameat,renameat2:delay_enter=3000000")
        deadline = time.monotonic() + 30
        while not self.temporaries() or os.path.getsize(self.temporaries()[0]) < len(output):
            self.assertLess(time.monotonic(), deadline, "the frame was never written")
            time.sleep(0.005)
        time.sleep(0.3)  # A is in its rename's delay now
        self.assertEqual(self.run_frames("-j1", "f"), (0, counts(1, 1, 0, 0)), self.stderr)
        self.assertNotIn("removed", self.stderr)
        out, err = first.communicate(timeout=60)
        self.assertEqual((first.returncode, out), (0, counts(1, 1, 0, 0)), err)
        self.check_outputs()

    def test_a_temporary_removed_before_its_lock_is_made_again(self):
        # Another run's sweep locks and removes the new temporary, and lets go,
        # all before the run's own lock (held back) is taken: the run finds the
        # lock its own but the name gone, and makes the file again.
        if not STRACE:
            self.skipTest("no strace for this build")
        self.frames(["f/a.rgba16"], size=CHUNK)
        run = self.start_traced("-e", "trace=flock",
                                "-e", "inject=flock:delay_enter=1500000:when=1")
        temporary = self.temporaries()[0]
        with open(temporary, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            os.remove(temporary)
        out, err = run.communicate(timeout=120)
        self.assertEqual((run.returncode, out), (0, counts(1, 1, 0, 0)), err)
        self.check_outputs()

    def test_a_temporary_replaced_while_the_sweep_waits_for_its_lock_is_kept(self):
        # The sweep opens a stale temporary, and its lock is held back; meanwhile
        # the name comes to name a new file (a writer that has not locked it
        # yet). The sweep locks the old file but must not remove the new one.
        if not STRACE:
            self.skipTest("no strace for this build")
        self.frames(["f/a.rgba16"])
        dead = process_gone()
        stale = self.path("f/a.rgb10.partial-%s-%d" % (self.host, dead))
        write(stale, b"left")
        log = self.path("flock.log")
        run = subprocess.Popen(
            [*self.strace("-e", "trace=openat,flock",
                          "-e", "inject=flock:delay_enter=1500000:when=1", log=log),
             *self.command("-j1", "f")],
            cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=traced_env())
        self.addCleanup(lambda: run.poll() is None and run.kill())
        deadline = time.monotonic() + 30
        while not os.path.exists(log) or os.path.basename(stale) not in read(log).decode(
                errors="replace"):  # opened: its lock is next, held back
            self.assertLess(time.monotonic(), deadline, "the sweep never opened it")
            time.sleep(0.005)
        os.remove(stale)
        write(stale, b"a new writer's")
        out, err = run.communicate(timeout=120)
        self.assertEqual((run.returncode, out), (0, counts(1, 1, 0, 0)), err)
        self.assertNotIn(b"removed", err)
        self.assertEqual(read(stale), b"a new writer's")
        os.remove(stale)
        self.check_outputs()

    def in_namespaces(self):
        if os.geteuid() != 0 or LAUNCHER or subprocess.run(
                ["unshare", "-p", "-u", "-f", "--mount-proc", "true"]).returncode != 0:
            self.skipTest("needs root and PID and UTS namespaces (unshare)")

    def test_two_runs_as_process_1_of_two_containers_of_one_host_name(self):
        # Each frame's reads are held back so that it takes longer than a run
        # waits for a temporary's name to come free: two runs that made the
        # same name would fail the frames they met on.
        self.in_namespaces()
        if not STRACE:
            self.skipTest("no strace for this build")
        for i in range(4):
            data, output = repeated(i, 8 * CHUNK)
            self.frame("f/%d.rgba16" % i, data, packed_data=output)
        slow = self.strace("-e", "trace=read", "-e", "inject=read:delay_enter=150000")
        runs = [subprocess.Popen([*slow, "unshare", "-p", "-f", "--mount-proc",
                                  *self.command("-j2", "f")], cwd=self.dir, env=traced_env(),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                for _ in range(2)]
        for run in runs:
            self.addCleanup(lambda run=run: run.poll() is None and run.kill())
        for run in runs:
            out, err = run.communicate(timeout=120)
            self.assertEqual(run.returncode, 0, out + err)
            self.assertRegex(out, rb"^4 frames: \d+ converted, \d+ already complete, 0 failed\n$")
        self.check_outputs()

    def test_a_host_name_holding_a_slash_makes_no_folder(self):
        self.in_namespaces()
        self.frames(["f/a.rgba16", "f/b.rgba16"])
        dead = process_gone()
        left = "f/a.rgb10.partial-rack%%2Fnode7-%d" % dead  # an earlier run's, escaped
        write(self.path(left), b"left")
        status, out = self.run_frames("f", prefix=(
            "unshare", "-u", sys.executable, "-c",
            "import os, socket, sys; socket.sethostname('rack/node7'); "
            "os.execvp(sys.argv[1], sys.argv[1:])"))
        self.assertEqual((status, out), (0, counts(2, 2, 0, 0)), self.stderr)
        self.assertEqual(self.stderr, "bitrell-frames: removed %s, left by a run of this host "
                                      "that no longer holds it\n" % left)
        self.assertEqual(sorted(os.listdir(self.path("f"))),
                         ["a.rgb10", "a.rgba16", "b.rgb10", "b.rgba16"])
        self.check_outputs()


@posix_only
class NearlyFull(FramesTest):
    """A tmpfs with room for four of six outputs, converted by six workers at
    once: each output's room is reserved whole before it is written, one
    reservation at a time, so the four that fit are converted and only the two
    that cannot fit fail, whatever -j is."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0 or LAUNCHER:
            self.skipTest("needs root to mount a tmpfs")
        os.mkdir(self.path("small"))
        # 4.5 MiB: four outputs of 1 MiB and their folder, not five.
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4608k", "tmpfs",
                           self.path("small")]).returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", self.path("small")], check=True)

    def test_the_outputs_that_fit_are_converted_whatever_the_workers(self):
        for i in range(6):
            write(self.path("f/%d.rgba16" % i), random_bytes(2 << 20, seed=i))
        for jobs in ("-j6", "-j2"):
            with self.subTest(jobs=jobs):
                for name in os.listdir(self.path("small")):
                    os.remove(self.path("small/" + name))
                status, out = self.run_frames(jobs, "-o", "small", "f")
                lines = out.decode().splitlines()
                self.assertEqual((status, lines[-1]), (1, "6 frames: 4 converted, 0 already "
                                                          "complete, 2 failed"), self.stderr)
                self.assertEqual(len([l for l in lines if l.endswith(
                    ": Output file failed to write: No space left on device")]), 2, lines)
                made = sorted(os.listdir(self.path("small")))
                self.assertEqual(len(made), 4, made)  # no temporary left
                for name in made:
                    self.assertEqual(read(self.path("small/" + name)), packed(random_bytes(
                        2 << 20, seed=int(name.split(".")[0]))))


class CoarseClock(FramesTest):
    """A real ext4 of 128-byte inodes, which keeps whole seconds, loop-mounted."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0 or LAUNCHER or not shutil.which("mkfs.ext4"):
            self.skipTest("needs root, mkfs.ext4 and a loop device")
        image = self.path("ext4.img")
        with open(image, "wb") as f:
            f.truncate(64 << 20)
        subprocess.run(["mkfs.ext4", "-q", "-F", "-I", "128", image], check=True,
                       capture_output=True)
        os.mkdir(self.path("coarse"))
        if subprocess.run(["mount", "-o", "loop", image, self.path("coarse")]).returncode != 0:
            self.skipTest("cannot mount a loop device here")
        self.addCleanup(subprocess.run, ["umount", self.path("coarse")], check=True)

    def test_outputs_are_complete_in_whole_seconds(self):
        # Written now, frames and outputs share their second: both rules of time
        # must still see each output as complete, there and across file systems.
        names = ["coarse/f/%02d.rgba16" % i for i in range(20)]
        for i, name in enumerate(names):
            write(self.path(name), random_bytes(4096 + i, seed=i))
            self.expected[output_name(name)] = packed(random_bytes(4096 + i, seed=i))
        fine = ["fine/%02d.rgba16" % i for i in range(5)]
        for i, name in enumerate(fine):
            write(self.path(name), random_bytes(64, seed=i))
            self.expected["coarse/out/" + output_name(os.path.basename(name))] = packed(
                random_bytes(64, seed=i))
        self.assertEqual(self.run_frames("coarse/f"), (0, counts(20, 20, 0, 0)), self.stderr)
        self.assertEqual(self.run_frames("-o", "coarse/out", "fine"), (0, counts(5, 5, 0, 0)))
        self.assertEqual(self.run_frames("-n", "coarse/f", "fine"), (1, b"".join(
            n.encode() + b"\n" for n in fine)))  # their outputs are elsewhere
        self.assertEqual(self.run_frames("-n", "-o", "coarse/out", "fine"), (0, b""))
        self.assertEqual(self.run_frames("-n", "coarse/f"), (0, b""))
        self.assertEqual(self.run_frames("coarse/f"), (0, counts(20, 0, 20, 0)))
        self.check_outputs()


    def test_a_frame_dated_past_2038_is_converted_once(self):
        # These inodes keep no time past 2038-01-19: the output cannot take its
        # frame's time, but its record says what made it. Without a record the
        # run says that every run will convert it again.
        when = 2208988800 * 10**9  # 2040-01-01
        self.frame("fine/late.rgba16", random_bytes(64, seed=7), output="coarse/out/late.rgb10")
        os.utime(self.path("fine/late.rgba16"), ns=(when, when))
        self.assertEqual(self.run_frames("-o", "coarse/out", "fine"), (0, counts(1, 1, 0, 0)))
        self.assertLess(os.stat(self.path("coarse/out/late.rgb10")).st_mtime_ns, when)
        self.assertEqual(self.run_frames("-n", "-o", "coarse/out", "fine"), (0, b""))
        self.assertEqual(self.run_frames("-o", "coarse/out", "fine"), (0, counts(1, 0, 1, 0)))
        self.check_outputs()
        if STRACE:
            status, out = self.run_frames("--redo", "-o", "coarse/out", "fine", prefix=self.strace(
                "-e", "trace=fsetxattr", "-e", "inject=fsetxattr:error=EOPNOTSUPP"))
            self.assertEqual((status, out), (0, counts(1, 1, 0, 0)))
            self.assertEqual(self.stderr, "bitrell-frames: coarse/out/late.rgb10: its file system "
                             "keeps neither the frame's time nor a record of it: every run "
                             "converts it again\n")


@posix_only
class TwoRunsAtOnce(FramesTest):
    def test_both_finish_and_every_output_is_whole(self):
        self.frames(["f/%02d.rgba16" % i for i in range(30)], size=CHUNK + 16)
        runs = [subprocess.Popen(self.command("-j2", "f"), cwd=self.dir, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE) for _ in range(2)]
        for run in runs:
            out, err = run.communicate(timeout=120)
            self.assertEqual(run.returncode, 0, out + err)
            match = re.fullmatch(rb"30 frames: (\d+) converted, (\d+) already complete, 0 failed\n", out)
            self.assertTrue(match, out)
            self.assertEqual(sum(map(int, match.groups())), 30)
        self.check_outputs()

    def test_both_replacing_every_output_finish_and_every_output_is_whole(self):
        # Each run replaces every output that is there, the other's included.
        self.frames(["f/%02d.rgba16" % i for i in range(30)], size=CHUNK + 16)
        self.assertEqual(self.run_frames("f")[0], 0)
        runs = [subprocess.Popen(self.command("-j2", "--redo", "f"), cwd=self.dir,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE) for _ in range(2)]
        for run in runs:
            self.addCleanup(lambda run=run: run.poll() is None and run.kill())
        for run in runs:
            out, err = run.communicate(timeout=120)
            self.assertEqual((run.returncode, out, err), (0, counts(30, 30, 0, 0), b""))
        self.check_outputs()


class TwoRunsAtOnceOnNamedTemporaries(TwoRunsAtOnce):
    named_temporaries = True


@posix_only
class ProgressLine(FramesTest):
    def on_terminal(self, *args):
        """Runs the command with standard error on a terminal 40 columns wide: its
        status, its standard output, and what the terminal was sent."""
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 40, 0, 0))
        process = subprocess.Popen(self.command(*args), cwd=self.dir, stdout=subprocess.PIPE,
                                   stderr=slave, stdin=subprocess.DEVNULL)
        os.close(slave)
        seen = b""
        while True:
            ready, _, _ = select.select([master], [], [], 60)
            if not ready:
                break
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal's other end closed
                break
            if not chunk:
                break
            seen += chunk
        os.close(master)
        out, _ = process.communicate(timeout=60)
        return process.returncode, out, seen

    def test_on_a_terminal_fitting_its_width(self):
        self.frames(["f/%02d.rgba16" % i for i in range(40)], size=CHUNK)
        status, out, seen = self.on_terminal("-j2", "f")
        self.assertEqual((status, out), (0, counts(40, 40, 0, 0)))
        self.assertTrue(seen.startswith(b"\r") and seen.endswith(b"\r\n"), seen)  # the pty adds \r to \n
        drawn = [d for d in seen[:-2].split(b"\r") if d.strip()]
        self.assertTrue(all(len(d) <= 39 for d in seen[:-2].split(b"\r")), seen)
        self.assertRegex(drawn[-1].decode(), r"^40/40 frames  \d")
        self.assertTrue(all(re.match(rb"\d+/40 frames", d) for d in drawn), drawn)

    def test_a_check_on_a_terminal(self):
        # A delivery of 40 DPX files, one of them cut: its problems on standard
        # output, whole, and the line ending at every file checked.
        frames = b"".join(random_bytes(64, seed=n) for n in range(40))
        self.assertEqual(self.run_frames("--stream", "-", "--size", "4x2", "--dpx", "-o",
                                         "d/s.%04d.dpx", stdin=frames)[0], 0)
        write(self.path("d/s.0007.dpx"), read(self.path("d/s.0007.dpx"))[:100])
        status, out, seen = self.on_terminal("--check", "d")
        self.assertEqual((status, out), (1, b"d/s.%04d.dpx 1-40: 40 files of 4x2 RGB 10-bit "
                                            b"filled (method A), big-endian, no frame rate, no "
                                            b"time code\nd/s.0007.dpx: cut short: 100 bytes, "
                                            b"less than a DPX header's 2048\n40 files checked: 1 "
                                            b"problem in 1 file\n"))
        drawn = [d for d in seen.replace(b"\r\n", b"\r").split(b"\r") if d.strip()]
        self.assertRegex(drawn[-1].decode(), r"^40/40 frames  .*1 failed")
        self.assertTrue(all(len(d) <= 39 for d in drawn), drawn)

    def test_none_in_a_pipe_unless_asked(self):
        self.frames(["f/a.rgba16"])
        self.assertEqual(self.run_frames("f"), (0, counts(1, 1, 0, 0)))
        self.assertEqual(self.stderr, "")
        self.run_frames("--redo", "--progress", "f")
        self.assertRegex(self.stderr, r"^\r1/1 frames  .*\n$")
        self.run_frames("--redo", "--progress", "-q", "f")
        self.assertEqual(self.stderr, "")


def main():
    global EXE, LAUNCHER, WINDOWS, STRACE
    parser = argparse.ArgumentParser()
    add_program_options(parser)
    args, rest = parse(parser)
    EXE, LAUNCHER = program(args)
    WINDOWS = args.windows
    STRACE = args.strace
    # A header's creation time follows its source unless SOURCE_DATE_EPOCH is
    # set (as CI sets it): each test that wants it gives it.
    os.environ.pop("SOURCE_DATE_EPOCH", None)
    return run_tests(rest)


if __name__ == "__main__":
    sys.exit(main())
