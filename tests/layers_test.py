#!/usr/bin/env python3
"""The folders of src/frames are layers, from the leaf parsers up to the kinds of
run: each file includes headers of its own folder and of the folders below it
alone, so that the include graph between folders has no circle, no include runs
back up, and a kind of run never reaches into another above it (clip/ never
check/, cli/ never run/). text/ is the standard library's alone; the others may
use the core library's headers (src/core). main.cpp, above every folder, may
include any. HACKING's map names every folder.

    tests/layers_test.py --root REPO
"""

import argparse
import os
import re
import sys
import unittest

# From the bottom up: a folder may include its own and those before it.
LAYERS = ["text", "gather", "platform", "media", "manifest", "ffmpeg", "cli", "run", "batch",
          "stream", "clip", "check"]
ROOT = None


def includes(path):
    """The quoted includes of a source file."""
    with open(path, encoding="utf-8") as f:
        return re.findall(r'^#include "([^"]+)"', f.read(), re.M)


def layer_breaches(frames, core):
    """Each include that breaks the layers, as "FILE: HEADER (why)"."""
    breaches = []
    for folder in sorted(os.listdir(frames)):
        path = os.path.join(frames, folder)
        if not os.path.isdir(path):
            continue
        if folder not in LAYERS:
            breaches.append("%s/: a folder of no layer" % folder)
            continue
        rank = LAYERS.index(folder)
        for name in sorted(os.listdir(path)):
            for header in includes(os.path.join(path, name)):
                where = "%s/%s: %s" % (folder, name, header)
                if "/" in header:
                    upper = header.split("/")[0]
                    if upper not in LAYERS:
                        breaches.append(where + " (of no layer)")
                    elif LAYERS.index(upper) > rank:
                        breaches.append(where + " (a layer above %s/)" % folder)
                elif header not in core:
                    breaches.append(where + " (neither a layer's nor the core library's)")
                elif folder == "text":
                    breaches.append(where + " (text/ is the standard library's alone)")
    return breaches


class Layers(unittest.TestCase):
    def test_each_folder_includes_only_its_own_and_those_below(self):
        frames = os.path.join(ROOT, "src", "frames")
        core = set(os.listdir(os.path.join(ROOT, "src", "core")))
        self.assertEqual(layer_breaches(frames, core), [])
        self.assertEqual(sorted(n for n in os.listdir(frames)
                                if not os.path.isdir(os.path.join(frames, n))), ["main.cpp"])

    def test_the_check_names_what_breaks_the_layers(self):
        # A scratch tree with one include of each kind that breaks them.
        import tempfile
        with tempfile.TemporaryDirectory() as scratch:
            for folder, name, text in [
                    ("text", "a.hpp", '#include "system_io.hpp"\n'),
                    ("clip", "b.cpp", '#include "check/c.hpp"\n#include "run/d.hpp"\n'),
                    ("run", "e.cpp", '#include "e.hpp"\n'),
                    ("misc", "f.hpp", "")]:
                os.makedirs(os.path.join(scratch, folder), exist_ok=True)
                with open(os.path.join(scratch, folder, name), "w", encoding="utf-8") as f:
                    f.write(text)
            self.assertEqual(layer_breaches(scratch, {"system_io.hpp"}), [
                "clip/b.cpp: check/c.hpp (a layer above clip/)",
                "misc/: a folder of no layer",
                "run/e.cpp: e.hpp (neither a layer's nor the core library's)",
                "text/a.hpp: system_io.hpp (text/ is the standard library's alone)"])

    def test_the_map_names_every_folder(self):
        with open(os.path.join(ROOT, "HACKING.md"), encoding="utf-8") as f:
            hacking = f.read()
        for folder in LAYERS:
            self.assertRegex(hacking, r"\n  %s/ " % folder)


def main():
    global ROOT
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    args, rest = parser.parse_known_args()
    ROOT = os.path.abspath(args.root)
    return unittest.main(argv=[sys.argv[0]] + rest, exit=False).result.wasSuccessful() is False


if __name__ == "__main__":
    sys.exit(main())
