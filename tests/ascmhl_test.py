#!/usr/bin/env python3
"""bitrell-frames --manifest against the ASC MHL reference implementation, which
nobody here wrote: a delivery's history verified by its `ascmhl create` (exit 0,
and 11 naming the file once a byte of it changes), its generations and chain
validated by xmllint against ASC MHL's own schemas, md5 and sha1 hashes
against Python's hashlib; reruns adding generations, tasks of a farm ending at
once, a stream's outputs, names that XML cannot hold; and --check reading the
history back, the reference tool's own generations among it.

    ascmhl_test.py --exe BITRELL_FRAMES --peer ASCMHL_FOLDER [--xmllint XMLLINT]
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

from support.fileformat import count_line, random_bytes
from support.harness import parse, read, run_tests, scratch_for, write

ARGS = None
WIDTH, HEIGHT = 4, 2
FRAME = WIDTH * HEIGHT * 8
OUTPUT = 2048 + WIDTH * HEIGHT * 4  # a DPX file of a frame
# What --check says the delivery the tests convert is, before its problems.
SUMMARY = ("delivery/shot.%04d.dpx 1001-1004: 4 files of 4x2 RGB 10-bit filled (method A), "
           "big-endian, no frame rate, no time code")
EPOCH = {"SOURCE_DATE_EPOCH": "1700000000"}  # outputs made again bit for bit
GENERATION = re.compile(r"^(\d{4})_(.+)_(\d{4}-\d\d-\d\d)_(\d{6})Z\.mhl$")
# Frames with names that must be escaped in XML, or be taken as they are.
NAMES = ["shot.%04d.rgba16" % n for n in range(1001, 1005)]


def frames_in(folder, names=NAMES, seed=0):
    for i, name in enumerate(names):
        write(os.path.join(folder, name), random_bytes(FRAME, seed=seed + i))


def run(*args, cwd, env=None, check_status=None):
    result = subprocess.run([ARGS.exe, *args], cwd=cwd, capture_output=True,
                            env={**os.environ, **(env or {})})
    if check_status is not None and result.returncode != check_status:
        raise AssertionError("exit %d, not %d:\n%s%s" % (
            result.returncode, check_status, result.stdout.decode(errors="replace"),
            result.stderr.decode(errors="replace")))
    return result


def reference(*args):
    return subprocess.run([os.path.join(ARGS.peer, "run"), *args], capture_output=True,
                          text=True)


def generations(root):
    return sorted(f for f in os.listdir(os.path.join(root, "ascmhl")) if f.endswith(".mhl"))


def convert(cwd, *extra, env=EPOCH, status=0):
    return run("--dpx", "--size", "%dx%d" % (WIDTH, HEIGHT), "--source-name", "A001",
               "-o", "delivery/shot.%04d.dpx", "in/shot.%04d.rgba16", "-q", *extra,
               cwd=cwd, env=env, check_status=status)


class Schemas:
    """ASC MHL's schemas, the chain's import of the generation's
    schema pointed at the copy beside it rather than the network."""

    def __init__(self, folder):
        shutil.copy(os.path.join(ARGS.peer, "xsd", "ASCMHL.xsd"), folder)
        text = read(os.path.join(ARGS.peer, "xsd", "ASCMHLDirectory.xsd")).decode()
        text = re.sub(r'schemaLocation="[^"]*"', 'schemaLocation="ASCMHL.xsd"', text)
        write(os.path.join(folder, "ASCMHLDirectory.xsd"), text.encode())
        self.generation = os.path.join(folder, "ASCMHL.xsd")
        self.chain = os.path.join(folder, "ASCMHLDirectory.xsd")

    def check(self, case, root):
        for name in generations(root):
            valid = subprocess.run([ARGS.xmllint, "--noout", "--schema", self.generation,
                                    os.path.join(root, "ascmhl", name)], capture_output=True)
            case.assertEqual(valid.returncode, 0, valid.stderr)
        valid = subprocess.run([ARGS.xmllint, "--noout", "--schema", self.chain,
                                os.path.join(root, "ascmhl", "ascmhl_chain.xml")],
                               capture_output=True)
        case.assertEqual(valid.returncode, 0, valid.stderr)


class Manifest(unittest.TestCase):
    def setUp(self):
        self.folder = scratch_for(self)
        self.schemas = Schemas(scratch_for(self))
        frames_in(os.path.join(self.folder, "in"))
        self.root = os.path.join(self.folder, "delivery")

    def outputs(self):
        return ["shot.%04d.dpx" % n for n in range(1001, 1005)]

    def test_the_reference_tool_verifies_a_delivery_and_names_a_changed_byte(self):
        convert(self.folder, "--manifest")
        [name] = generations(self.root)
        number, root_name, _, _ = GENERATION.match(name).groups()
        self.assertEqual((number, root_name), ("0001", "delivery"))
        text = read(os.path.join(self.root, "ascmhl", name)).decode()
        for output in self.outputs():
            info = os.stat(os.path.join(self.root, output))
            self.assertEqual(info.st_size, OUTPUT)
            self.assertIn('<path size="%d" lastmodificationdate="%s">%s</path>' % (
                OUTPUT, utc(info.st_mtime), output), text)
        self.assertIn("<tool version=", text)
        self.assertEqual(text.count("<xxh64 action=\"original\""), 4)
        self.schemas.check(self, self.root)

        verified = reference("create", "-h", "xxh64", self.root)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertEqual(len(generations(self.root)), 2)  # the reference tool's own
        # --check reads both generations, the reference tool's "verified" among them.
        checked = run("--check", "delivery", cwd=self.folder)
        self.assertEqual(checked.stdout.decode(), SUMMARY + "\n4 files checked: 0 problems in 0 files\n")
        self.assertEqual(checked.returncode, 0)

        changed = os.path.join(self.root, "shot.1003.dpx")
        data = bytearray(read(changed))
        data[2060] ^= 1
        write(changed, bytes(data))
        failed = reference("create", "-h", "xxh64", self.root)
        self.assertEqual(failed.returncode, 11, failed.stdout + failed.stderr)
        self.assertRegex(failed.stdout + failed.stderr, r"hash mismatch for +shot\.1003\.dpx")
        checked = run("--check", "delivery", cwd=self.folder)
        lines = checked.stdout.decode().splitlines()
        self.assertEqual(len(lines), 3, lines)
        self.assertEqual(lines[0], SUMMARY)
        self.assertRegex(lines[1], r"^delivery/shot\.1003\.dpx: xxh64 [0-9a-f]{16}, but the "
                         r"manifest history's generation 1 gives [0-9a-f]{16}$")
        self.assertEqual(lines[2], "4 files checked: 1 problem in 1 file")
        self.assertEqual(checked.returncode, 1)

    def test_a_repair_without_any_setting_keeps_a_history_the_reference_tool_verifies(self):
        convert(self.folder, "--manifest", env={})
        for n in (1002, 1004):
            os.remove(os.path.join(self.root, "shot.%04d.dpx" % n))
        time.sleep(1.1)  # a clock's header would now differ
        convert(self.folder, "--manifest", env={})
        verified = reference("create", "-h", "xxh64", self.root)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)

    def test_check_and_the_reference_tool_give_one_verdict_on_every_delivery(self):
        def spoil_byte(root):
            path = os.path.join(root, "shot.1003.dpx")
            data = bytearray(read(path))
            data[2060] ^= 1
            write(path, bytes(data))

        def remove(*numbers):
            return lambda root: [os.remove(os.path.join(root, "shot.%04d.dpx" % n))
                                 for n in numbers]

        def rename(root):
            os.rename(os.path.join(root, "shot.1004.dpx"), os.path.join(root, "take2.dpx"))

        def repair(root):
            remove(1002, 1004)(root)
            time.sleep(1.1)
            convert(self.folder, "--manifest", env={})

        def corrected(root):  # a rerun after a corrected option, without --redo
            convert(self.folder, "--manifest", "--header", "project=Dusk", env={}, status=1)

        def redone(root):
            convert(self.folder, "--manifest", "--redo", "--frames", "1001",
                    env={"SOURCE_DATE_EPOCH": "1800000000"}, status=1)

        def new_history(root):
            redone(root)
            shutil.rmtree(os.path.join(root, "ascmhl"))
            convert(self.folder, "--manifest", "--redo", env={})

        cases = [("whole", lambda root: None, 0), ("a byte changed", spoil_byte, 1),
                 ("the first removed", remove(1001), 1), ("the last removed", remove(1004), 1),
                 ("one removed", remove(1002), 1), ("one renamed", rename, 1),
                 ("repaired", repair, 0), ("rerun with a corrected option", corrected, 1),
                 ("redone with other bytes", redone, 1), ("a new history", new_history, 0)]
        for name, spoil, status in cases:
            with self.subTest(name):
                shutil.rmtree(self.root, ignore_errors=True)
                convert(self.folder, "--manifest", env={})
                spoil(self.root)
                checked = run("--check", "delivery", cwd=self.folder)
                copy = os.path.join(scratch_for(self), "delivery")
                shutil.copytree(self.root, copy)
                client = reference("create", "-h", "xxh64", copy)
                self.assertEqual((checked.returncode, client.returncode != 0), (status, status == 1),
                                 checked.stdout.decode() + client.stdout + client.stderr)

    def test_each_hash_is_of_the_bytes_written(self):
        for form in ("md5", "sha1", "xxh3", "xxh128"):
            with self.subTest(form=form):
                shutil.rmtree(self.root, ignore_errors=True)
                convert(self.folder, "--manifest=" + form)
                [name] = generations(self.root)
                text = read(os.path.join(self.root, "ascmhl", name)).decode()
                found = dict((path, value) for path, value in re.findall(
                    r'>([^<]+)</path>\s*<%s action="original" hashdate="[^"]+">([0-9a-f]+)<' % form,
                    text))
                self.assertEqual(sorted(found), self.outputs())
                for output, value in found.items():
                    if form in ("md5", "sha1"):
                        self.assertEqual(value, hashlib.new(form, read(
                            os.path.join(self.root, output))).hexdigest())
                verified = reference("create", "-h", form, self.root)
                self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        refused = run("--manifest=sha256", "in", cwd=self.folder)
        self.assertEqual(refused.returncode, 2)
        self.assertIn(b"--manifest takes a hash, xxh64, xxh3, xxh128, md5, sha1: sha256",
                      refused.stderr)

    def test_a_rerun_adds_a_generation_of_what_it_wrote(self):
        convert(self.folder, "--manifest")
        first = generations(self.root)
        # Nothing to convert: no generation.
        convert(self.folder, "--manifest")
        self.assertEqual(generations(self.root), first)
        os.remove(os.path.join(self.root, "shot.1002.dpx"))
        convert(self.folder, "--manifest")
        self.assertEqual(len(generations(self.root)), 2)
        second = read(os.path.join(self.root, "ascmhl", generations(self.root)[1])).decode()
        self.assertEqual(re.findall(r">([^<]+)</path>", second), ["shot.1002.dpx"])
        # Made again bit for bit, it is verified against its first hash.
        self.assertIn('<xxh64 action="verified"', second)
        self.schemas.check(self, self.root)
        verified = reference("create", "-h", "xxh64", self.root)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        info = reference("info", self.root)
        self.assertEqual(info.returncode, 0, info.stdout + info.stderr)
        self.assertIn("Generation 2", info.stdout + info.stderr)

        # Written again with other bytes: the client's verification holds it to
        # its original, so the run leaves it out of the history and fails, and
        # --check and the client's tool both fail it.
        replaced = convert(self.folder, "--manifest", "--redo", "--frames", "1004",
                           env={"SOURCE_DATE_EPOCH": "1800000000"}, status=1)
        self.assertEqual(replaced.stdout, b"failed: delivery/shot.1004.dpx: written again with "
                         b"other bytes than the manifest history's generation 1 gives: left out "
                         b"of the manifest, as a client's verification holds it to that "
                         b"generation\n" + count_line(1, 1, 0, 0).encode() + b"\n")
        self.assertEqual(replaced.stderr, b"bitrell-frames: to start a new history of these "
                         b"outputs, move delivery/ascmhl aside and run again with --redo "
                         b"--manifest\n")
        self.assertEqual(len(generations(self.root)), 3)  # the reference tool's is the third
        checked = run("--check", "delivery", cwd=self.folder)
        self.assertRegex(checked.stdout.decode(), "^" + re.escape(SUMMARY) + r"\ndelivery/shot\."
                         r"1004\.dpx: xxh64 [0-9a-f]{16}, but the manifest history's generation 1 "
                         r"gives [0-9a-f]{16}\n")
        self.assertEqual(checked.returncode, 1)
        self.assertEqual(reference("create", "-h", "xxh64", self.root).returncode, 11)
        # The route the run names: a new history, which both pass.
        os.rename(os.path.join(self.root, "ascmhl"), os.path.join(self.folder, "old-history"))
        convert(self.folder, "--manifest", "--redo", env={"SOURCE_DATE_EPOCH": "1800000000"})
        self.assertEqual(run("--check", "delivery", cwd=self.folder).returncode, 0)
        verified = reference("create", "-h", "xxh64", self.root)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)

    def test_the_tasks_of_a_farm_that_end_at_once_chain_their_generations(self):
        many = ["shot.%04d.rgba16" % n for n in range(1001, 1061)]
        frames_in(os.path.join(self.folder, "in"), many)
        tasks = [subprocess.Popen(
            [ARGS.exe, "--dpx", "--size", "%dx%d" % (WIDTH, HEIGHT), "--source-name", "A001",
             "-o", "delivery/shot.%04d.dpx", "in/shot.%04d.rgba16", "-q", "--manifest",
             "--slice", "%d/6" % i], cwd=self.folder, stdout=subprocess.PIPE)
            for i in range(6)]
        for task in tasks:
            task.communicate()
            self.assertEqual(task.returncode, 0)
        names = generations(self.root)
        self.assertEqual([GENERATION.match(n).group(1) for n in names],
                         ["%04d" % n for n in range(1, 7)])
        listed = []
        for name in names:
            listed += re.findall(r">([^<]+)</path>",
                                 read(os.path.join(self.root, "ascmhl", name)).decode())
        self.assertEqual(sorted(listed), ["shot.%04d.dpx" % n for n in range(1001, 1061)])
        self.schemas.check(self, self.root)
        verified = reference("create", "-h", "xxh64", self.root)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)

    def test_a_streams_outputs_and_a_tree_of_outputs(self):
        stream = b"".join(random_bytes(FRAME, seed=40 + i) for i in range(3))
        result = subprocess.run(
            [ARGS.exe, "--stream", "-", "--size", "%dx%d" % (WIDTH, HEIGHT), "--dpx",
             "-o", "reel/r.%04d.dpx", "--manifest=md5", "-q"], input=stream, cwd=self.folder,
            capture_output=True)
        self.assertEqual(result.returncode, 0, result.stdout)
        [name] = generations(os.path.join(self.folder, "reel"))
        text = read(os.path.join(self.folder, "reel", "ascmhl", name)).decode()
        for n in (1, 2, 3):
            output = os.path.join(self.folder, "reel", "r.%04d.dpx" % n)
            self.assertIn('<md5 action="original" hashdate', text)
            self.assertIn(">r.%04d.dpx</path>\n      <md5 action=\"original\" hashdate=\"" % n, text)
            self.assertIn(hashlib.md5(read(output)).hexdigest(), text)
        self.assertEqual(reference("create", "-h", "md5",
                                   os.path.join(self.folder, "reel")).returncode, 0)

        # Frames of a folder's tree, each output beside its frame: the root is
        # the folder that holds them all, and the paths are from it.
        tree = os.path.join(self.folder, "tree")
        frames_in(tree, ["a/x & y.rgba16", "b/c/<z>.rgba16", "top.rgba16"], seed=9)
        run("tree", "--manifest", "-q", cwd=self.folder, check_status=0)
        [name] = generations(tree)
        text = read(os.path.join(tree, "ascmhl", name)).decode()
        self.assertEqual(re.findall(r">([^<]+)</path>", text),
                         ["a/x &amp; y.rgb10", "b/c/&lt;z&gt;.rgb10", "top.rgb10"])
        self.schemas.check(self, tree)
        verified = reference("create", "-h", "xxh64", tree)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)

    def test_a_name_xml_cannot_hold_is_left_out_and_named(self):
        frames_in(os.path.join(self.folder, "odd"), ["bell\a.rgba16", "plain.rgba16"])
        result = run("odd", "--manifest", "-q", cwd=self.folder)
        self.assertEqual(result.stdout, b"failed: odd/bell\\x07.rgb10: left out of the manifest: "
                         b"its name is not text that XML can hold\n" +
                         count_line(2, 2, 0, 0).encode() + b"\n")
        self.assertEqual(result.returncode, 1)
        [name] = generations(os.path.join(self.folder, "odd"))
        text = read(os.path.join(self.folder, "odd", "ascmhl", name)).decode()
        self.assertEqual(re.findall(r">([^<]+)</path>", text), ["plain.rgb10"])

    def test_check_names_a_history_that_cannot_be_trusted(self):
        convert(self.folder, "--manifest")
        [name] = generations(self.root)
        path = os.path.join(self.root, "ascmhl", name)
        write(path, read(path).replace(b"shot.1001.dpx", b"shot.1009.dpx"))
        result = run("--check", "delivery", cwd=self.folder)
        lines = result.stdout.decode().splitlines()
        self.assertRegex(lines[0], r"^delivery/ascmhl/%s: changed since the chain file named it: "
                         r"its C4 id is c4\w{88}, the chain's c4\w{88}$" % re.escape(name))
        self.assertEqual(lines[1:], [SUMMARY, "delivery/shot.1001.dpx: not in the manifest history",
                                     "delivery/shot.1009.dpx: listed by the manifest history's "
                                     "generation 1, but missing",
                                     "4 files checked: 3 problems in 3 files"])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(reference("create", "-h", "xxh64", self.root).returncode, 31)


def utc(seconds):
    import datetime
    return datetime.datetime.fromtimestamp(int(seconds), datetime.timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%SZ")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--peer", required=True, help="the ASC MHL reference implementation")
    parser.add_argument("--xmllint", default="xmllint")
    ARGS, rest = parse(parser)
    ARGS.exe = os.path.abspath(ARGS.exe)
    ARGS.peer = os.path.abspath(ARGS.peer)
    # A header's creation time follows its source unless SOURCE_DATE_EPOCH is
    # set (as CI sets it): each test that wants it gives it.
    os.environ.pop("SOURCE_DATE_EPOCH", None)
    return run_tests(rest)


if __name__ == "__main__":
    sys.exit(main())
