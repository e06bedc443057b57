"""What every test script needs around its cases: its own arguments before
unittest's, a scratch folder that can be kept for a look afterwards, the runner
of documented shell blocks, and folders of frames."""

import contextlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from .fileformat import random_bytes


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def output_name(frame):
    """The output bitrell-frames writes for a frame, worked out here from the
    guide's rule: NAME.rgba16 gives NAME.rgb10, in any case of the ending
    (NAME.RGBA16 gives NAME.RGB10), and any other name gets .rgb10 added."""
    stem, ending = frame[:-len(".rgba16")], frame[-len(".rgba16"):]
    if ending.lower() != ".rgba16":
        return frame + ".rgb10"
    return stem + (".RGB10" if ending == ".RGBA16" else ".rgb10")


def make_frames(folder, frames, seed=0):
    """Writes {relative name: size} under folder, each frame of its own random bytes."""
    for i, (name, size) in enumerate(frames.items()):
        write(os.path.join(folder, name), random_bytes(size, seed=seed + i))


def block_command(script):
    """The command that runs a documented shell block as a reader would paste it,
    but stopping at the first failed command."""
    return ["bash", "-e", "-o", "pipefail", "-c", script]


def run_block(script, cwd, env=None, timeout=None):
    """Runs a documented shell block (block_command): no input, output captured."""
    return subprocess.run(block_command(script), cwd=cwd,
                          env=env if env is not None else dict(os.environ),
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout)


def traced_env():
    """The environment of a run under strace: a sanitized build's LeakSanitizer
    cannot run under ptrace."""
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    return env


def scratch_for(case, prefix="bitrell-", folder=None):
    """A fresh folder for one test case (under `folder` when given), removed once
    the case ends, however it ends (a skip in setUp included); given the case's
    class (in setUpClass), one for all its cases, removed after the last."""
    made = tempfile.TemporaryDirectory(prefix=prefix, dir=folder)
    (case.addClassCleanup if isinstance(case, type) else case.addCleanup)(made.cleanup)
    return made.name


def refusing_unnamed_files(case, folder):
    """Mounts over `folder` (empty) a file system that makes no file without a
    name (bindfs, a FUSE mount, which refuses O_TMPFILE): what NFS without it,
    SMB or FAT is to a run. Unmounted once the case ends, however it ends, and its
    daemon stopped by its process id. Skips the case where it cannot be had."""
    bindfs = shutil.which("bindfs")
    if bindfs is None or not os.path.exists("/dev/fuse"):
        case.skipTest("needs bindfs and FUSE")
    backing = scratch_for(case, "bitrell-bindfs-")
    others = ["-o", "allow_other"] if os.geteuid() == 0 else []  # runs as another user
    daemon = subprocess.Popen([bindfs, "-f", *others, backing, folder],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)

    def stop():
        if os.path.ismount(folder):
            subprocess.run(["fusermount", "-u", folder], stderr=subprocess.DEVNULL)
        try:
            daemon.wait(timeout=10)
        except subprocess.TimeoutExpired:
            daemon.kill()
            daemon.wait()
        daemon.stderr.close()

    case.addCleanup(stop)
    deadline = time.monotonic() + 10
    while not os.path.ismount(folder):
        if daemon.poll() is not None or time.monotonic() > deadline:
            case.skipTest("bindfs could not mount: %s" % daemon.stderr.read().decode().strip()
                          if daemon.poll() is not None else "bindfs took too long to mount")
        time.sleep(0.01)
    os.chmod(folder, 0o777)


def open_for_writing_in(pid, folder):
    """The files that process `pid`, or a process under it, holds open for
    writing in `folder` (links followed) and that are not yet outputs: named
    temporaries (".partial-") and files without a name (shown as deleted)."""
    folder = os.path.realpath(folder) + os.sep
    found = []
    pending = [pid]
    while pending:
        process = pending.pop()
        try:
            for task in os.listdir("/proc/%d/task" % process):
                with open("/proc/%d/task/%s/children" % (process, task)) as f:
                    pending += [int(child) for child in f.read().split()]
            fds = os.listdir("/proc/%d/fd" % process)
        except OSError:
            continue  # gone meanwhile
        for fd in fds:
            try:
                target = os.readlink("/proc/%d/fd/%s" % (process, fd))
            except OSError:
                continue
            if target.startswith(folder) and (".partial-" in target or
                                              target.endswith(" (deleted)")):
                found.append(target)
    return found


@contextlib.contextmanager
def scratch(prefix, keep=False):
    """A fresh folder, removed afterwards unless keep is set (then it is named)."""
    folder = tempfile.mkdtemp(prefix=prefix)
    try:
        yield folder
    finally:
        if keep:
            print("scratch folder kept in", folder, file=sys.stderr)
        else:
            shutil.rmtree(folder, ignore_errors=True)


def parse(parser):
    """The script's own arguments; the rest are unittest's (-k, a test name...)."""
    return parser.parse_known_args()


def add_program_options(parser):
    """The options of an end-to-end suite: the program under test, how to start it
    (a qemu launcher, say), whether it is a Windows build run under Wine, and strace
    for the failures injected by system call."""
    parser.add_argument("--exe", required=True)
    parser.add_argument("--launcher", default="", help="a command the program runs under")
    parser.add_argument("--windows", action="store_true", help="a Windows build, under Wine")
    parser.add_argument("--strace", help="strace, for the injected failures")


def program(args):
    """(the program's absolute path, the launcher's argv) from add_program_options'
    arguments. Under Wine, the locale is set to one that carries the command line's
    bytes: Wine reads them in the locale's encoding."""
    if args.windows:
        os.environ["LC_ALL"] = "C.UTF-8"
    return os.path.abspath(args.exe), shlex.split(args.launcher)


def cases_of(suite):
    """The single cases of a suite, however deeply it nests them."""
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from cases_of(test)
        else:
            yield test


def run_tests(rest):
    """unittest over the __main__ module's cases; the exit status to return.
    With "--shard I/N" (and nothing else), only every Nth case in the order of
    their names, from the Ith (0 to N-1): CTest runs a long suite's N shards side
    by side, and every case is in exactly one of them."""
    if rest[:1] == ["--shard"]:
        if len(rest) != 2 or not re.fullmatch(r"\d+/\d+", rest[1]):
            sys.exit("--shard takes I/N alone")
        index, count = map(int, rest[1].split("/"))
        if not 0 <= index < count:
            sys.exit("--shard takes I/N with I from 0 to N-1")
        cases = sorted(cases_of(unittest.defaultTestLoader.loadTestsFromModule(
            sys.modules["__main__"])), key=lambda case: case.id())
        shard = unittest.TestSuite(cases[index::count])
        result = unittest.TextTestRunner(verbosity=2).run(shard)
        return 0 if result.wasSuccessful() else 1
    program = unittest.main(module="__main__", argv=[sys.argv[0], *rest], verbosity=2, exit=False)
    return 0 if program.result.wasSuccessful() else 1
