#!/usr/bin/env python3
"""The release files (what the dist build leaves) are the ones the README's table
names; each holds exactly the files the README lists for its platform, plus the
few that its kind of package keeps for itself; and no page it ships links a file
it does not ship.

    release_files_test.py --dist DIST_DIR
"""

import argparse
import os
import sys
import tempfile
import unittest

from support.docs import dead_links, documented_files, documented_release_files
from support.harness import parse, run_tests
from support.packages import installed, unpack

ARGS = None

# What each kind of package adds to the README's list, and where the list's
# files are in it: under /usr for the packages, in one folder for the archives.
KINDS = {
    ".deb": ("linux", "usr/", {"share/doc/bitrell/copyright": None,
                               "share/doc/bitrell/changelog.gz": None,
                               "share/lintian/overrides/bitrell": None}),
    ".rpm": ("linux", "usr/", {"share/licenses/bitrell/LICENSE": None}),
    ".tar.gz": ("linux", "{folder}/", {"README.md": None, "LICENSE": None}),
    ".zip": ("windows", "{folder}/", {"README.txt": None, "LICENSE.txt": None}),
}


def release_files(dist):
    """The release files that SHA256SUMS names."""
    with open(os.path.join(dist, "SHA256SUMS"), encoding="utf-8") as f:
        return [line.split("  ", 1)[1].strip() for line in f if line.strip()]


def expected(name):
    """{path: link target} that the release file `name` should hold."""
    suffix = next(s for s in KINDS if name.endswith(s))
    platform, top, extras = KINDS[suffix]
    top = top.format(folder=name[: -len(suffix)])
    return {top + path: target for path, target in {**documented_files(platform), **extras}.items()}


class ReleaseFiles(unittest.TestCase):
    def test_are_the_files_the_readme_names(self):
        self.assertEqual(sorted(release_files(ARGS.dist)), documented_release_files())

    def test_each_holds_the_listed_files_and_its_links_hold(self):
        for name in release_files(ARGS.dist):
            with self.subTest(release_file=name), \
                    tempfile.TemporaryDirectory(prefix="bitrell-release-") as tree:
                unpack(os.path.join(ARGS.dist, name), tree)
                self.assertEqual(installed(tree), expected(name))
                self.assertEqual(dead_links(tree), [])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--dist", required=True)
    ARGS, rest = parse(parser)
    return run_tests(rest)


if __name__ == "__main__":
    sys.exit(main())
