#!/usr/bin/env python3
"""A plain `cmake --install` into a scratch prefix holds exactly the files the
README lists (the programs, the guides and, on Unix, the manual pages and the
cluster scripts), nothing that only one kind of package wants (Debian's
copyright, rpm's licence folder, the archives' README), and no installed page
links a file that is not installed.

    install_test.py --cmake CMAKE --build BUILD_DIR [--windows]
"""

import argparse
import subprocess
import sys
import tempfile
import unittest

from support.docs import dead_links, documented_files
from support.harness import parse, run_tests
from support.packages import installed

ARGS = None


class PlainInstall(unittest.TestCase):
    def test_holds_exactly_the_listed_files_whose_links_hold(self):
        with tempfile.TemporaryDirectory(prefix="bitrell-install-") as prefix:
            subprocess.run([ARGS.cmake, "--install", ARGS.build, "--prefix", prefix],
                           stdout=subprocess.DEVNULL, check=True)
            self.assertEqual(installed(prefix),
                             documented_files("windows" if ARGS.windows else "linux"))
            self.assertEqual(dead_links(prefix), [])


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
