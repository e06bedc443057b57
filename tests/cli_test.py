#!/usr/bin/env python3
"""End-to-end tests: run the built tool in a fresh folder and compare its whole
console transcript, exit status and output file, byte for byte, with values
derived here from the file format, not from the tool's code.

    cli_test.py --exe PATH [--launcher "CMD ARGS"] [--windows] [--strace PATH]
                [--sanitized] [--skip-large] [--expect-kernel NAME]
                [unittest args]

--launcher runs the tool under an emulator (e.g. "qemu-s390x" or "wine");
--windows expects a Windows console (CRLF line ends) and skips what cannot exist
there.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import unittest

from support.fileformat import (CHANGED, CHUNK, CLOSE_FAILED, EMPTY_BAR, FULL_BAR, IN_FAILED,
                                IN_OPENED, OUT_FAILED, OUT_OF_MEMORY, OUT_OPENED, READ_FAILED,
                                SAMPLE, SAME_FILE, SIZE_UNKNOWN, USAGE, WRITE_FAILED, bar, packed,
                                random_bytes, redraws_by_rule, transcript)
from support.harness import (add_program_options, parse, program, read, run_tests, scratch_for,
                             write)

EXE = None
LAUNCHER = []
WINDOWS = False
STRACE = None
SANITIZED = False
SKIP_LARGE = False
EXPECT_KERNEL = None

class ToolTest(unittest.TestCase):
    def setUp(self):
        self.dir = scratch_for(self)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        write(self.path(name), data)

    def read(self, name):
        return read(self.path(name))

    def run_tool(self, *args, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, **kwargs):
        result = subprocess.run(LAUNCHER + [EXE, *args], cwd=self.dir, stdout=stdout,
                                stdin=stdin, timeout=300, **kwargs)
        out = result.stdout
        if WINDOWS and out is not None:
            out = out.replace(b"\r\n", b"\n")
        return result.returncode, out

    def check(self, args, stdout, status):
        code, out = self.run_tool(*args)
        self.assertEqual(out, stdout)
        self.assertEqual(code, status)


class CommandLine(ToolTest):
    def test_refusals_touch_no_file(self):
        # (arguments, console, exit status); "in" exists, "out" does not.
        cases = [
            ([], b"Argument error" + USAGE, 1),
            (["in"], b"Argument error" + USAGE, 1),
            (["-H"], b"Argument error" + USAGE, 1),
            (["-h"], USAGE, 0),
            (["in", "out", "-h"], USAGE, 0),
            (["-h", "in", "out"], USAGE, 0),
            (["in", "-h"], USAGE, 0),
            (["missing", "out"], IN_FAILED + USAGE, 1),
            (["", "out"], IN_FAILED + USAGE, 1),
            (["in", ""], IN_OPENED + OUT_FAILED + USAGE, 1),
            (["in", "no-such-folder/out"], IN_OPENED + OUT_FAILED + USAGE, 1),
            (["in", "."], IN_OPENED + OUT_FAILED + USAGE, 1),
            (["sub", "out"], IN_FAILED + USAGE, 1),
        ]
        self.write("in", b"\x80\x00\x40\x00\x20\x00\x10\x00")
        os.mkdir(self.path("sub"))
        for args, stdout, status in cases:
            with self.subTest(args=args):
                self.check(args, stdout, status)
                self.assertFalse(os.path.exists(self.path("out")))
                self.assertEqual(self.read("in"), b"\x80\x00\x40\x00\x20\x00\x10\x00")

    def test_help_leaves_an_existing_output_alone(self):
        self.write("in", bytes(16))
        self.write("out", b"keep me")
        self.check(["in", "out", "-h"], USAGE, 0)
        self.assertEqual(self.read("out"), b"keep me")

    def test_arguments_that_only_look_like_help_are_names(self):
        self.write("in", bytes(16))
        self.check(["in", "out", "-hx"], transcript(16), 0)
        self.check(["in", "out", "-H", "--help"], transcript(16), 0)
        self.assertEqual(self.read("out"), bytes(8))


class Conversion(ToolTest):
    def test_table_vectors_literal(self):
        data = bytes.fromhex("FFFFFFFFFFFFFFFF 0000000000000000 8000400020001000"
                             " 003F003F003FFFFF FFC0000000000000 00000000FFC01234"
                             " 800040002000")
        self.write("in", data)
        self.check(["in", "out"], transcript(54), 0)
        self.assertEqual(self.read("out"), bytes.fromhex(
            "FFFFFFFC 00000000 80100200 00000000 FFC00000 00000FFC 801002"))

    def test_sizes(self):
        # (input size, redraws between the empty and the full bar)
        cases = [
            (0, []),
            (1, []),
            (7, []),
            (8, []),
            (9, []),
            (13, []),
            (16, []),
            (CHUNK - 1, []),
            (CHUNK, []),
            (CHUNK + 1, [(69, b"100.00")]),
            (CHUNK + 100, [(69, b"99.99")]),
            (2 * CHUNK, [(35, b"50.00")]),
            (3 * CHUNK, [(23, b"33.33"), (46, b"66.67")]),
            (3 * CHUNK - 3, [(23, b"33.33"), (46, b"66.67")]),
        ]
        for size, redraws in cases:
            with self.subTest(size=size):
                data = random_bytes(size, seed=size)
                self.write("in", data)
                self.check(["in", "out"], transcript(size, redraws), 0)
                out = self.read("out")
                self.assertEqual(len(out), size // 2)
                self.assertEqual(out, packed(data))

    def test_empty_input_gives_full_bar_and_empty_output(self):
        self.write("in", b"")
        self.check(["in", "out"], IN_OPENED + OUT_OPENED + b"Input File Size: 0\n\r    ["
                   + b" " * 71 + b"] 0.00%\r    [" + b"#" * 70 + b" ] 100.00%\n", 0)
        self.assertEqual(self.read("out"), b"")

    def test_names_outside_any_code_page(self):
        data = bytes.fromhex("8000400020001000 FFFFFFFFFFFFFFFF")
        source, target = "été 日本 🎞.rgba16", "Ωmega 出力 ✓.rgb10"
        self.write(source, data)
        self.check([source, target], transcript(16), 0)
        self.assertEqual(self.read(target), bytes.fromhex("80100200 FFFFFFFC"))

    def test_longer_existing_output_is_truncated(self):
        self.write("in", bytes.fromhex("FFFFFFFFFFFFFFFF"))
        self.write("out", b"x" * 1000)
        self.check(["in", "out"], transcript(8), 0)
        self.assertEqual(self.read("out"), bytes.fromhex("FFFFFFFC"))

    def test_shipped_sample(self):
        data = read(SAMPLE)
        self.check([SAMPLE, "out"], transcript(len(data)), 0)
        out = self.read("out")
        # First pixel: red 0, green 0, blue 65535; last: red 65535, green 65535, blue 0.
        self.assertEqual(out[:4], bytes.fromhex("00000FFC"))
        self.assertEqual(out[-4:], bytes.fromhex("FFFFF000"))
        self.assertEqual(out, packed(data))


class LongPaths(ToolTest):
    def test_files_whose_full_paths_pass_260_characters(self):
        # Windows' old limit (MAX_PATH); the tool's manifest declares it long-path aware.
        folder = os.path.join(self.dir, *["folder-%02d-%s" % (i, "x" * 40) for i in range(6)])
        os.makedirs(folder)
        source, target = os.path.join(folder, "in.rgba16"), os.path.join(folder, "out.rgb10")
        self.assertGreater(len(os.path.abspath(source)), 300)
        data = random_bytes(4101, seed=12)
        write(source, data)
        self.check([source, target], transcript(len(data)), 0)
        self.assertEqual(read(target), packed(data))


class SameFile(ToolTest):
    def test_every_name_of_the_input_is_refused(self):
        data = random_bytes(4096)
        os.mkdir(self.path("sub"))
        cases = [("in", "in"), ("in", "./in"), ("in", "sub/../in"),
                 ("in", os.path.join(self.dir, "in"))]
        if WINDOWS:
            cases += [("in", "IN"), ("In", "in"), ("in", ".\\in"), ("in", "sub\\..\\IN")]
        else:
            cases += [("in", "symlink"), ("symlink", "in"), ("in", "hardlink")]
        for input_name, output_name in cases:
            with self.subTest(input=input_name, output=output_name):
                self.write("in", data)
                if not WINDOWS and not os.path.exists(self.path("symlink")):
                    os.symlink("in", self.path("symlink"))
                    os.link(self.path("in"), self.path("hardlink"))
                self.check([input_name, output_name], IN_OPENED + SAME_FILE + USAGE, 1)
                self.assertEqual(self.read("in"), data)


class PosixFiles(ToolTest):
    def setUp(self):
        if WINDOWS:
            self.skipTest("FIFOs, /dev/full, file-size limits and SIGPIPE are POSIX's")
        super().setUp()

    def test_inputs_without_a_size_leave_the_output_alone(self):
        # A pipe, a FIFO or a character device (which seeks to 0 whatever it holds)
        # has no size: such an input is refused before the output is opened, so an
        # existing output keeps its bytes and an absent one is not created.
        primary, secondary = os.openpty()
        self.addCleanup(os.close, primary)
        self.addCleanup(os.close, secondary)
        os.mkfifo(self.path("fifo"))

        def fifo_writer():
            try:
                with open(self.path("fifo"), "wb") as f:
                    f.write(bytes(64))
            except BrokenPipeError:
                pass

        def pipe_on_stdin():
            read_end, write_end = os.pipe()
            os.write(write_end, bytes(64))
            os.close(write_end)
            self.addCleanup(os.close, read_end)
            return read_end

        # (input, what feeds it: a thread to start, or a pipe for stdin)
        cases = [("/dev/null", None), ("/dev/zero", None), (os.ttyname(secondary), None),
                 ("fifo", fifo_writer), ("/dev/stdin", pipe_on_stdin)]
        for source, feed in cases:
            for existing in [b"old output", None]:
                with self.subTest(input=source, existing_output=existing is not None):
                    if existing is None:
                        if os.path.exists(self.path("out")):
                            os.remove(self.path("out"))
                    else:
                        self.write("out", existing)
                    stdin = subprocess.DEVNULL
                    if feed is fifo_writer:
                        threading.Thread(target=feed, daemon=True).start()
                    elif feed is not None:
                        stdin = feed()
                    code, out = self.run_tool(source, "out", stdin=stdin)
                    self.assertEqual(out, IN_OPENED + SIZE_UNKNOWN + USAGE)
                    self.assertEqual(code, 1)
                    if existing is None:
                        self.assertFalse(os.path.lexists(self.path("out")))
                    else:
                        self.assertEqual(self.read("out"), existing)

    def test_block_device_is_converted_to_its_end(self):
        # A raw partition holding frames: seeking to its end gives its real size.
        if os.geteuid() != 0 or shutil.which("losetup") is None:
            self.skipTest("a loop device needs root and losetup")
        data = random_bytes(CHUNK + 4096, seed=11)
        self.write("image", data)
        attach = subprocess.run(["losetup", "--find", "--show", self.path("image")],
                                capture_output=True, text=True)
        if attach.returncode != 0:
            self.skipTest("no loop device here: " + attach.stderr.strip())
        device = attach.stdout.strip()
        self.addCleanup(subprocess.run, ["losetup", "--detach", device], check=True)
        self.check([device, "out"], transcript(len(data), redraws_by_rule(len(data))), 0)
        self.assertEqual(self.read("out"), packed(data))

    def test_a_full_file_system_is_found_before_anything_is_converted(self):
        # The whole output's blocks are asked for before the first write: a file
        # system without room for them ends the run at once, with an empty output
        # that holds no blocks.
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root")
        small = self.path("small")
        os.mkdir(small)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", small],
                          capture_output=True).returncode != 0:
            self.skipTest("no tmpfs can be mounted here")
        self.addCleanup(subprocess.run, ["umount", small], check=True)
        self.write("in", random_bytes(3 * CHUNK, seed=8))
        self.check(["in", "small/out"], IN_OPENED + OUT_OPENED + b"Input File Size: %d\n"
                   % (3 * CHUNK) + EMPTY_BAR + b"\n" + WRITE_FAILED, 1)
        self.assertEqual((os.stat(self.path("small/out")).st_size,
                          os.stat(self.path("small/out")).st_blocks), (0, 0))

    def test_full_disk_stops_at_the_first_write(self):
        self.write("in", bytes(16))
        self.check(["in", "/dev/full"], IN_OPENED + OUT_OPENED + b"Input File Size: 16\n"
                   + EMPTY_BAR + b"\n" + WRITE_FAILED, 1)

    def test_empty_input_on_a_full_disk_writes_nothing_and_succeeds(self):
        self.write("in", b"")
        self.check(["in", "/dev/full"], transcript(0), 0)

    def test_file_size_limit_part_way_keeps_a_correct_prefix(self):
        data = random_bytes(3 * CHUNK, seed=7)
        self.write("in", data)
        limit = 700000  # the first write fits, the second is cut short

        import resource  # POSIX only

        def limit_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        code, out = self.run_tool("in", "out", preexec_fn=limit_size)
        self.assertEqual(out, IN_OPENED + OUT_OPENED + b"Input File Size: %d\n" % len(data)
                         + EMPTY_BAR + bar(23, b"33.33") + b"\n" + WRITE_FAILED)
        self.assertEqual(code, 1)
        self.assertEqual(self.read("out"), packed(data)[:limit])

    def test_console_closed_before_the_run(self):
        data = random_bytes(3 * CHUNK, seed=3)
        self.write("in", data)
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            code, _ = self.run_tool("in", "out", stdout=write_end)
        finally:
            os.close(write_end)
        self.assertEqual(code, 0)
        self.assertEqual(self.read("out"), packed(data))

    def test_console_closed_part_way(self):
        data = random_bytes(3 * CHUNK, seed=4)
        self.write("in", data)
        proc = subprocess.Popen(LAUNCHER + [EXE, "in", "out"], cwd=self.dir,
                                stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        proc.stdout.read(len(IN_OPENED))  # the run has started; stop listening
        proc.stdout.close()
        self.assertEqual(proc.wait(timeout=300), 0)
        self.assertEqual(self.read("out"), packed(data))


class Faults(ToolTest):
    """Failures after both files are open. strace makes chosen system calls on one
    file fail (error=) or return a chosen value without being made (retval=), so
    that the same cases reach any build, static or dynamic, native or emulated."""

    def setUp(self):
        if not STRACE:
            self.skipTest("no strace for this build")
        super().setUp()

    def run_injected(self, name, call, action):
        """Runs the tool on "in" and "out" with `call` on the file `name` doing
        `action` ("error=EIO:when=2", say)."""
        argv = [STRACE, "-qq", "-o", os.devnull, "-P", self.path(name), "-e", "trace=" + call,
                "-e", "inject=%s:%s" % (call, action)]
        env = dict(os.environ)
        if SANITIZED:  # LeakSanitizer cannot run under ptrace; every other run has it
            env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"),
                                                         "detect_leaks=0"]))
        result = subprocess.run(argv + LAUNCHER + [EXE, "in", "out"], cwd=self.dir, env=env,
                                stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=300)
        return result.returncode, result.stdout

    def size_seen_as(self, size):
        """The input's size, as learnt from the seek to its end and the position
        there, reads `size` whatever the file holds: the file then seems to shrink
        or grow after it was measured."""
        return ("in", "lseek", "retval=%d:when=1..2" % size)

    def check_injected(self, cases):
        """(bytes of a 3 MiB input in the file, injection, console, bytes of the
        correct output that the file must hold)"""
        data = random_bytes(3 * CHUNK, seed=5)
        expected = packed(data)
        for held, injection, stdout, kept in cases:
            with self.subTest(held=held, injection=injection):
                self.write("in", data[:held])
                code, out = self.run_injected(*injection)
                self.assertEqual(out, stdout)
                self.assertEqual(code, 1)
                self.assertEqual(self.read("out"), expected[:kept])
                # The blocks reserved for the whole output were given back: the file
                # holds no more than its bytes need (a block of slack for the last one).
                self.assertLessEqual(os.stat(self.path("out")).st_blocks * 512, kept + 8192)

    def test_a_killed_run_leaves_exactly_what_it_wrote(self):
        # Killed at its third write: two chunks' output, and a length that says so,
        # not the whole output's length with a tail of zeros.
        data = random_bytes(3 * CHUNK, seed=7)
        self.write("in", data)
        code, _ = self.run_injected("out", "write,writev", "signal=SIGKILL:when=3")
        self.assertEqual(code, -signal.SIGKILL)
        self.assertEqual(self.read("out"), packed(data)[:CHUNK])

    HEADER = (IN_OPENED + OUT_OPENED + b"Input File Size: %d\n" % (3 * CHUNK) + EMPTY_BAR)
    THIRD = bar(23, b"33.33")

    def test_failures_that_any_library_reports_at_once(self):
        size = 3 * CHUNK
        self.check_injected([
            (size, ("in", "read", "error=EIO:when=1"), self.HEADER + b"\n" + READ_FAILED, 0),
            (size, ("out", "close", "error=EIO"),
             self.HEADER + self.THIRD + bar(46, b"66.67") + FULL_BAR + CLOSE_FAILED, size // 2),
        ])

    def test_failures_part_way(self):
        size = 3 * CHUNK
        self.check_injected([
            (size, ("out", "write,writev", "error=EIO:when=1"),
             self.HEADER + b"\n" + WRITE_FAILED, 0),
            (size, ("in", "read", "error=EIO:when=2"),
             self.HEADER + self.THIRD + b"\n" + READ_FAILED, CHUNK // 2),
            (CHUNK + 1003, self.size_seen_as(size),
             self.HEADER + self.THIRD + b"\n" + CHANGED, (CHUNK + 1003) // 2),
            (CHUNK, self.size_seen_as(size), self.HEADER + self.THIRD + b"\n" + CHANGED,
             CHUNK // 2),
            (size, ("out", "write,writev", "error=EIO:when=2"),
             self.HEADER + self.THIRD + b"\n" + WRITE_FAILED, CHUNK // 2),
        ])

    def test_stale_bytes_never_reach_the_output(self):
        # A second chunk that stops inside a group: only the bytes of that group
        # that arrived count, never what the first chunk left in the buffer.
        self.write("in", bytes([0xFF]) * CHUNK + bytes(5))
        code, _ = self.run_injected(*self.size_seen_as(2 * CHUNK))
        self.assertEqual(code, 1)
        self.assertEqual(self.read("out"), b"\xff\xff\xff\xfc" * (CHUNK // 8) + bytes(2))

    def test_growing_input_is_converted_up_to_its_first_size(self):
        data = random_bytes(2 * CHUNK + 10, seed=6)
        self.write("in", data + b"\xff" * 4096)
        code, out = self.run_injected(*self.size_seen_as(len(data)))
        self.assertEqual(out, transcript(len(data), [(34, b"50.00"), (69, b"100.00")]))
        self.assertEqual(code, 0)
        self.assertEqual(self.read("out"), packed(data))


class OutOfMemory(ToolTest):
    """The buffers cannot be allocated: the address space is limited to what the
    tool needs to start and answer -h, plus less than the buffers' 1.5 MiB."""

    def setUp(self):
        if WINDOWS or LAUNCHER or SANITIZED:
            self.skipTest("needs RLIMIT_AS on the tool itself, without a sanitizer's shadow")
        super().setUp()

    def run_limited(self, limit, *args):
        import resource  # POSIX only

        def limit_address_space():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        return self.run_tool(*args, preexec_fn=limit_address_space)

    def test_buffers_refused(self):
        step = 64 << 10
        low, high = 0, 256 << 20  # -h fails at `low` and succeeds at `high`
        self.assertEqual(self.run_limited(high, "-h"), (0, USAGE))
        while high - low > step:
            middle = (low + high) // 2
            if self.run_limited(middle, "-h") == (0, USAGE):
                high = middle
            else:
                low = middle
        data = random_bytes(3 * CHUNK, seed=8)
        for size in (16, len(data)):  # the small and the large placement of the buffers
            with self.subTest(size=size):
                self.write("in", data[:size])
                code, out = self.run_limited(high + 4 * step, "in", "out")
                self.assertEqual(out, IN_OPENED + OUT_OPENED + b"Input File Size: %d\n" % size
                                 + EMPTY_BAR + b"\n" + OUT_OF_MEMORY)
                self.assertEqual(code, 1)
                self.assertEqual(self.read("out"), b"")


class Permissions(ToolTest):
    """Files the user may not read or write. As root, the tool runs as nobody."""

    def setUp(self):
        if WINDOWS or LAUNCHER:
            self.skipTest("POSIX permissions of a native build")
        super().setUp()
        self.as_user = None
        if os.geteuid() == 0:
            try:
                import pwd
                nobody = pwd.getpwnam("nobody")
            except (ImportError, KeyError):
                self.skipTest("running as root and there is no user nobody to drop to")
            self.as_user = (nobody.pw_uid, nobody.pw_gid)
            # nobody must reach the folder and the tool (the build tree may be private).
            os.chmod(self.dir, 0o755)
            shutil.copy(EXE, self.path("Bitrell.exe"))

    def run_restricted(self, *args):
        if self.as_user is None:
            return self.run_tool(*args)
        uid, gid = self.as_user

        def drop():
            os.setgroups([])
            os.setgid(gid)
            os.setuid(uid)

        result = subprocess.run([self.path("Bitrell.exe"), *args], cwd=self.dir,
                                stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                timeout=60, preexec_fn=drop)
        return result.returncode, result.stdout

    def test_unreadable_input(self):
        self.write("in", bytes(16))
        os.chmod(self.path("in"), 0o000)
        code, out = self.run_restricted("in", "out")
        self.assertEqual(out, IN_FAILED + USAGE)
        self.assertEqual(code, 1)
        self.assertFalse(os.path.exists(self.path("out")))

    def test_unwritable_output_is_left_alone(self):
        self.write("in", bytes(16))
        os.chmod(self.path("in"), 0o644)
        self.write("out", b"keep me")
        os.chmod(self.path("out"), 0o444)
        code, out = self.run_restricted("in", "out")
        self.assertEqual(out, IN_OPENED + OUT_FAILED + USAGE)
        self.assertEqual(code, 1)
        self.assertEqual(self.read("out"), b"keep me")


class KernelDispatch(ToolTest):
    """Under qemu-user with a chosen CPU model, the tool itself picks the packing
    kernel for that CPU: qemu's log of the code it runs holds the multiply-add of
    that kernel and of no other."""

    # The one instruction each vector kernel has and nothing else in the tool uses.
    SIGNATURES = {"ssse3": rb"\bpmaddwd\s+%xmm", "avx2": rb"\bvpmaddwd\s+%ymm",
                  "avx512bw": rb"\bvpmaddwd\s+%zmm"}

    def setUp(self):
        if not EXPECT_KERNEL:
            self.skipTest("--expect-kernel names the kernel that the CPU model should get")
        super().setUp()

    def test_the_cpu_model_gets_its_kernel(self):
        data = random_bytes(4096, seed=9)
        self.write("in", data)
        result = subprocess.run(LAUNCHER + ["-d", "in_asm", "-D", self.path("qemu.log"), EXE,
                                            "in", "out"], cwd=self.dir, stdout=subprocess.PIPE,
                                stdin=subprocess.DEVNULL, timeout=300)
        self.assertEqual(result.stdout, transcript(len(data)))
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.read("out"), packed(data))
        log = self.read("qemu.log")
        for kernel, signature in self.SIGNATURES.items():
            with self.subTest(kernel=kernel):
                self.assertEqual(re.search(signature, log) is not None, kernel == EXPECT_KERNEL)


class LargeInput(ToolTest):
    """An input past 4 GiB: sizes, positions and output offsets need 64 bits."""

    def setUp(self):
        if SKIP_LARGE:
            self.skipTest("--skip-large")
        super().setUp()

    def test_sparse_input_over_four_gib(self):
        size = (1 << 32) + 5 * 4096 + 6
        marks = {0: bytes.fromhex("8000400020001000"),
                 1 << 31: bytes.fromhex("FFC0FFC0FFC0FFFF"),
                 (1 << 32) - 8: bytes.fromhex("0040004000400000"),
                 1 << 32: bytes.fromhex("FFFFFFFFFFFFFFFF"),
                 size - 6: bytes.fromhex("800040002000")}
        with open(self.path("in"), "wb") as f:
            f.truncate(size)
            for offset, data in marks.items():
                f.seek(offset)
                f.write(data)
        redraws = redraws_by_rule(size)
        self.assertEqual(len(redraws), 69)  # then the full bar: 70 redraws in all
        self.check(["in", "out"], transcript(size, redraws), 0)
        self.assertEqual(os.path.getsize(self.path("out")), size // 2)
        with open(self.path("out"), "rb") as f:
            for offset, data in marks.items():
                with self.subTest(offset=offset):
                    f.seek(offset // 2)
                    self.assertEqual(f.read(len(data) // 2), packed(data))
            f.seek(3 << 29)  # from 3 GiB into the input: zeros in, zeros out
            self.assertEqual(f.read(16), bytes(16))


def main():
    global EXE, LAUNCHER, WINDOWS, STRACE, SANITIZED, SKIP_LARGE, EXPECT_KERNEL
    parser = argparse.ArgumentParser()
    add_program_options(parser)
    parser.add_argument("--sanitized", action="store_true",
                        help="the tool is built with sanitizers (no address-space limit)")
    parser.add_argument("--skip-large", action="store_true",
                        help="skip the input over 4 GiB (slow under an emulator)")
    parser.add_argument("--expect-kernel", choices=["scalar", "ssse3", "avx2", "avx512bw"],
                        help="with a qemu-x86_64 --launcher: the kernel its CPU model must get")
    args, rest = parse(parser)
    EXE, LAUNCHER = program(args)
    WINDOWS = args.windows
    STRACE = args.strace
    SANITIZED = args.sanitized
    SKIP_LARGE = args.skip_large
    EXPECT_KERNEL = args.expect_kernel
    return run_tests(rest)


if __name__ == "__main__":
    sys.exit(main())
