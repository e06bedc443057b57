#!/usr/bin/env python3
"""A plain `cmake --install` into a scratch prefix holds the tool, the batch
command, their manual pages, the lowercase command with its page and the Slurm
job script, and nothing that
only one kind of package wants (Debian's copyright, rpm's licence folder, the
archives' README).

    install_test.py --cmake CMAKE --build BUILD_DIR [--windows]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import unittest

from support.harness import parse, run_tests

ARGS = None

UNIX_FILES = {
    "bin/Bitrell.exe": None,
    "bin/bitrell": "Bitrell.exe",
    "bin/bitrell-frames": None,
    "share/man/man1/Bitrell.exe.1.gz": None,
    "share/man/man1/bitrell-frames.1.gz": None,
    "share/man/man1/bitrell.1.gz": "Bitrell.exe.1.gz",
    "share/bitrell/convert-frames.sbatch": None,
    "share/bitrell/convert-on-host": None,
}
WINDOWS_FILES = {"bin/Bitrell.exe": None, "bin/bitrell-frames.exe": None}


def installed(prefix):
    """{relative path: link target, or None for a file} of everything under prefix."""
    found = {}
    for folder, dirs, files in os.walk(prefix):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, prefix).replace(os.sep, "/")
            found[rel] = os.readlink(path) if os.path.islink(path) else None
    return found


class PlainInstall(unittest.TestCase):
    def test_holds_exactly_the_tool_and_its_pages(self):
        with tempfile.TemporaryDirectory(prefix="bitrell-install-") as prefix:
            subprocess.run([ARGS.cmake, "--install", ARGS.build, "--prefix", prefix],
                           stdout=subprocess.DEVNULL, check=True)
            self.assertEqual(installed(prefix), WINDOWS_FILES if ARGS.windows else UNIX_FILES)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--windows", action="store_true")
    ARGS, rest = parse(parser)
    return run_tests(rest)


if __name__ == "__main__":
    sys.exit(main())
