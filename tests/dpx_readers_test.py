#!/usr/bin/env python3
"""bitrell-frames' DPX files read back by three readers that share no code with
it or with one another: ffmpeg, OpenImageIO (oiiotool) and GraphicsMagick. Each
decodes the file to 16 bits a component; every pixel, brought back to 10 bits by
that reader's own scaling, must be the frame's R, G and B shifted right by 6.
Sizes: one pixel, odd widths, 1920 x 1080 and 4096 x 2160.
The DPX file's image data is the .rgb10 of the same frame byte for byte, and
oiiotool reports the header's fields. And ffmpeg's own 10-bit DPX files of a
ProRes 4444 clip against bitrell-frames' of ffmpeg's 16-bit decode of it, rounded
(--round) and not: how many components and pixels come out the same.

    dpx_readers_test.py --exe BITRELL_FRAMES
"""

import argparse
import array
import os
import re
import struct
import subprocess
import sys
import unittest

from support.docs import project_version
from support.fileformat import DPX_HEADER, dpx_fields, random_bytes
from support.harness import output_name, parse, read, run_tests, scratch_for, write

ARGS = None
SIZES = [(1, 1), (33, 7), (1920, 1080), (4096, 2160)]  # one pixel, odd widths, HD, 4K
EPOCH = "1700000000"  # 2023-11-14 22:13:20 UTC


def tiff_pixels(data):
    """The 16-bit samples of an uncompressed, interleaved TIFF, as oiiotool writes
    one, in the order they are stored."""
    order = {b"II": "<", b"MM": ">"}[data[:2]]
    (ifd,) = struct.unpack_from(order + "I", data, 4)
    (count,) = struct.unpack_from(order + "H", data, ifd)
    tags = {}
    for i in range(count):
        tag, kind, n, value = struct.unpack_from(order + "HHII", data, ifd + 2 + 12 * i)
        size = {3: 2, 4: 4}[kind] if kind in (3, 4) else 0
        if n * size <= 4:  # the values themselves, left-aligned in the field
            raw = data[ifd + 2 + 12 * i + 8:ifd + 2 + 12 * i + 8 + n * size]
        else:
            raw = data[value:value + n * size]
        code = {2: "H", 4: "I"}.get(size)
        tags[tag] = list(struct.unpack(order + code * n, raw)) if code else value
    assert tags[259] == [1], "compressed"
    assert tags[258][0] == 16 and tags.get(284, [1]) == [1], "not 16-bit interleaved"
    strips = b"".join(data[o:o + n] for o, n in zip(tags[273], tags[279]))
    return samples(strips, big_endian=order == ">")


def samples(data, big_endian=True):
    """16-bit samples of `data`, in either byte order."""
    values = array.array("H")
    values.frombytes(data)
    if big_endian == (sys.byteorder == "little"):
        values.byteswap()
    return values


# A reader's 16-bit sample at 10 bits: whatever its scaling (the bits repeated, or
# v * 65535 / 1023 rounded), the nearest 10-bit value is the one it read.
TEN_BITS = [round(v * 1023 / 65535) for v in range(65536)]
TOP_TEN = [v >> 6 for v in range(65536)]  # a component's top 10 bits


def mapped(table, values):
    return array.array("H", map(table.__getitem__, values))


class Readers(unittest.TestCase):
    """One frame of each size, converted once, read by each reader."""

    @classmethod
    def setUpClass(cls):
        cls.folder = scratch_for(cls, "bitrell-dpx-")
        cls.frames = {}
        for width, height in SIZES:
            name = "f%dx%d/shot.%04d.rgba16" % (width, height, width % 10000)
            frame = random_bytes(width * height * 8, seed=width)
            write(os.path.join(cls.folder, name), frame)
            cls.frames[(width, height)] = (name, samples(frame))
            for extra in ([], ["--dpx", "--transfer", "bt709", "--colorimetry", "bt709",
                               "--frame-rate", "23.976", "--timecode", "01:00:41:17"]):
                run = subprocess.run([ARGS.exe, "-q", "--size", "%dx%d" % (width, height), *extra,
                                      os.path.join(os.path.dirname(name), "shot.%04d.rgba16")],
                                     cwd=cls.folder, capture_output=True,
                                     env=dict(os.environ, SOURCE_DATE_EPOCH=EPOCH))
                assert run.returncode == 0, run.stdout + run.stderr

    def path(self, name):
        return os.path.join(self.folder, name)

    def dpx(self, size):
        return self.path(self.frames[size][0][:-len(".rgba16")] + ".dpx")

    def decoded(self, reader, size):
        """What `reader` makes of a size's DPX file: its samples, R G B a pixel."""
        dpx, out = self.dpx(size), self.path("%s-%dx%d" % (reader, *size))
        if reader == "ffmpeg":
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", dpx, "-f", "rawvideo",
                            "-pix_fmt", "rgb48be", out], check=True)
            return samples(read(out))
        if reader == "oiiotool":
            subprocess.run(["oiiotool", dpx, "-d", "uint16", "--compression", "none",
                            "-o", out + ".tif"], check=True)
            return tiff_pixels(read(out + ".tif"))
        subprocess.run(["gm", "convert", dpx, "-depth", "16", "-endian", "MSB",
                        "rgb:" + out], check=True)
        return samples(read(out))

    def test_every_pixel_as_each_reader_decodes_it(self):
        for size in SIZES:
            components = self.frames[size][1]
            want = [mapped(TOP_TEN, components[c::4]) for c in range(3)]  # R, G, B
            for reader in ("ffmpeg", "oiiotool", "gm"):
                with self.subTest(size=size, reader=reader):
                    got = mapped(TEN_BITS, self.decoded(reader, size))
                    self.assertEqual(len(got), 3 * len(want[0]))
                    for c, name in enumerate("RGB"):
                        self.assertTrue(got[c::3] == want[c], "%s differs" % name)

    def test_the_image_data_is_the_frames_words(self):
        for size in SIZES:
            with self.subTest(size=size):
                words = read(output_name(self.path(self.frames[size][0])))
                self.assertEqual(dpx_fields(read(self.dpx(size)))["image"], words)
                self.assertEqual(os.path.getsize(self.dpx(size)), DPX_HEADER + len(words))

    def test_oiiotool_reports_the_header(self):
        size = (33, 7)
        info = subprocess.run(["oiiotool", "--info", "-v", self.dpx(size)], capture_output=True,
                              text=True, check=True).stdout
        for line in [r"33 x\s+7, 3 channel, uint10 dpx", 'Software: "Bitrell %s"'
                     % re.escape(project_version()), 'DateTime: "2023:11:14 22:13:20"',
                     'dpx:ImageDescriptor: "RGB"', 'dpx:Packing: "Filled, method A"',
                     'dpx:Transfer: "ITU-R 709-4"', 'dpx:Colorimetric: "ITU-R 709-4"',
                     "dpx:FramePosition: 33", 'dpx:SourceImageFileName: "shot.0033.rgba16"',
                     "dpx:FrameRate: 23.976", "dpx:TemporalFrameRate: 23.976",
                     'dpx:TimeCode: "01:00:41:17"', "smpte:TimeCode: 01:00:41:17",
                     "dpx:EndOfLinePadding: 0", "dpx:DittoKey: 1", 'dpx:Version: "V2.0"']:
            with self.subTest(line=line):
                self.assertRegex(info, line)

    def test_ffprobe_reports_the_time_code(self):
        frames = subprocess.run(["ffprobe", "-v", "error", "-show_frames", self.dpx((33, 7))],
                                capture_output=True, text=True, check=True).stdout
        self.assertIn("TAG:timecode=01:00:41:17\n", frames)


class ClientFields(unittest.TestCase):
    """The header fields that clients' delivery requirements ask for, and time codes above
    30 frames a second, as oiiotool and ffprobe read them back."""

    @classmethod
    def setUpClass(cls):
        cls.folder = scratch_for(cls, "bitrell-dpx-fields-")

    def convert(self, folder, frames, *options):
        for n in frames:
            write(os.path.join(self.folder, folder, "f.%04d.rgba16" % n), random_bytes(48, seed=n))
        run = subprocess.run([ARGS.exe, "-q", "--dpx", "--size", "3x2", *options,
                              os.path.join(folder, "f.%04d.rgba16")], cwd=self.folder,
                             capture_output=True, env=dict(os.environ, SOURCE_DATE_EPOCH=EPOCH))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_oiiotool_reads_the_texts_user_bits_and_levels(self):
        self.convert("texts", [7], "--header", "creator=Night Lab", "--header", "project=Dusk",
                     "--header", "copyright=(c) 2026 Night Lab", "--header", "frame-id=R7-0007",
                     "--header", "slate=Scene 4 Take 2", "--header", "input-device=Scanner 3",
                     "--header", "input-serial=SN-0815", "--user-bits", "0000beef",
                     "--levels", "film")
        info = subprocess.run(["oiiotool", "--info", "-v", self.folder + "/texts/f.0007.dpx"],
                              capture_output=True, text=True, check=True).stdout
        for line in ['Software: "Night Lab"', 'DocumentName: "Dusk"',
                     'Copyright: "\\(c\\) 2026 Night Lab"', 'dpx:FrameId: "R7-0007"',
                     'dpx:SlateInfo: "Scene 4 Take 2"', 'dpx:InputDevice: "Scanner 3"',
                     'dpx:InputDeviceSerialNumber: "SN-0815"', "dpx:UserBits: 48879\n",
                     "dpx:LowData: 95\n", "dpx:HighData: 685\n", "dpx:LowQuantity: 0.19\n",
                     "dpx:HighQuantity: 1.37\n"]:
            with self.subTest(line=line):
                self.assertRegex(info, line)

    def test_ffprobe_reads_every_frames_label_above_thirty_frames_a_second(self):
        # A second and a little of frames at each rate that counts frame pairs,
        # from a time code's frame 0: each frame's label, as a clock reads it.
        for rate, base, start in (("48", 48, "00:00:59:00"), ("50", 50, "10:00:59:00"),
                                  ("60", 60, "00:00:59:00"), ("59.94", 60, "00:00:59;00")):
            with self.subTest(rate=rate):
                folder = "r" + rate
                frames = range(0, base + 6)
                self.convert(folder, frames, "--frame-rate", rate, "--timecode", start + "@0")
                labels = []
                for n in frames:
                    second, frame = divmod(n, base)
                    if rate == "59.94" and second == 1:
                        frame += 4  # drop-frame: 00:01:00;00 to ;03 are skipped labels
                    clock = start[:2] + (":00:59" if second == 0 else ":01:00")
                    labels.append("%s%s%02d" % (clock, start[8], frame))
                shown = subprocess.run(
                    ["ffprobe", "-v", "error", "-f", "image2", "-start_number", "0", "-i",
                     "%s/%s/f.%%04d.dpx" % (self.folder, folder), "-show_entries",
                     "frame_tags=timecode", "-of", "default=nw=1:nk=1"],
                    capture_output=True, text=True, check=True).stdout.split()
                self.assertEqual(shown, labels)


def ten_bit_components(dpx):
    """The components of a 10-bit DPX file as ffmpeg decodes them, unscaled:
    its G, B and R planes (gbrp10le)."""
    data = subprocess.run(["ffmpeg", "-v", "error", "-i", dpx, "-f", "rawvideo", "-pix_fmt",
                           "gbrp10le", "-"], capture_output=True, check=True).stdout
    return samples(data, big_endian=False)


class AgainstFfmpegsOwnDpx(unittest.TestCase):
    """A ProRes 4444 clip with alpha, as ffmpeg's own DPX encoder writes it at 10
    bits (-pix_fmt gbrp10le) and as bitrell-frames writes ffmpeg's 16-bit decode
    of it through a pipe. ffmpeg's scaler works from the clip's own components
    and not from its 16-bit decode, so the two cannot agree everywhere; rounding
    must bring them closer, and never further than one code value apart."""

    SIZE, FRAMES = (960, 540), 3

    @classmethod
    def setUpClass(cls):
        cls.folder = scratch_for(cls, "bitrell-ffmpeg-dpx-")
        size = "%dx%d" % cls.SIZE
        source = ["-f", "lavfi", "-i", "testsrc2=size=%s:rate=24" % size, "-f", "lavfi", "-i",
                  "gradients=size=%s:rate=24" % size, "-filter_complex",
                  "[1]format=gray[a];[0][a]alphamerge", "-frames:v", str(cls.FRAMES)]
        for argv in ([*source, "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt",
                      "yuva444p10le", "clip.mov"],
                     ["-i", "clip.mov", "-pix_fmt", "gbrp10le", "ffmpeg.%04d.dpx"]):
            subprocess.run(["ffmpeg", "-v", "error", "-y", *argv], cwd=cls.folder, check=True)
        for name, extra in (("truncated", []), ("rounded", ["--round"])):
            decode = subprocess.Popen(["ffmpeg", "-v", "error", "-i", "clip.mov",
                                       "-fps_mode", "passthrough", "-f", "rawvideo",
                                       "-pix_fmt", "gbrp16le", "-"], cwd=cls.folder,
                                      stdout=subprocess.PIPE)
            run = subprocess.run([ARGS.exe, "-q", "--stream", "-", "--pix-fmt", "gbrp16le",
                                  "--size", size, "--dpx", *extra, "-o", name + ".%04d.dpx"],
                                 stdin=decode.stdout, cwd=cls.folder, capture_output=True)
            decode.stdout.close()
            assert decode.wait() == 0 and run.returncode == 0, run.stdout + run.stderr

    def shares(self, name):
        """The share of equal components and of equal pixels, and the largest difference."""
        equal_components = equal_pixels = components = pixels = 0
        largest = 0
        for n in range(1, self.FRAMES + 1):
            ours = ten_bit_components(os.path.join(self.folder, "%s.%04d.dpx" % (name, n)))
            theirs = ten_bit_components(os.path.join(self.folder, "ffmpeg.%04d.dpx" % n))
            self.assertEqual(len(ours), len(theirs))
            same = [a == b for a, b in zip(ours, theirs)]
            plane = len(same) // 3
            equal_components += sum(same)
            equal_pixels += sum(map(all, zip(same[:plane], same[plane:2 * plane],
                                             same[2 * plane:])))
            components, pixels = components + len(same), pixels + plane
            largest = max(largest, max(abs(a - b) for a, b in zip(ours, theirs)))
        return equal_components / components, equal_pixels / pixels, largest

    def test_rounding_comes_closer_to_ffmpegs_own(self):
        truncated, rounded = self.shares("truncated"), self.shares("rounded")
        sys.stderr.write("\nequal to ffmpeg's own DPX: %.1f %% of components, %.1f %% of pixels "
                         "with --round; %.1f %% and %.1f %% without\n"
                         % (100 * rounded[0], 100 * rounded[1], 100 * truncated[0],
                            100 * truncated[1]))
        self.assertEqual((truncated[2], rounded[2]), (1, 1))  # never more than one code apart
        self.assertGreater(rounded[0], truncated[0])
        self.assertGreater(rounded[1], truncated[1])


# Writers of DPX sequences that share no code with bitrell-frames, each making
# frame N of a 33 x 16 sequence at a depth into PATH: ffmpeg's DPX encoder
# (little-endian, its image data at 1664, no film or television header),
# oiiotool (little-endian, at 8192) and GraphicsMagick (big-endian, at 8192).
def ffmpeg_writer(pix_fmt):
    def make(path, n):
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=32x16:rate=24", "-vf", "trim=start_frame=%d" % n,
                        "-frames:v", "1", "-pix_fmt", pix_fmt, path], check=True)
    return make


def oiiotool_writer(depth, timed=False):
    """With `timed`, each file at 24 frames a second, frame N's time code
    01:00:00:FF with FF the last two digits of N."""
    def make(path, n):
        timing = ["--attrib:type=float", "dpx:FrameRate", "24", "--attrib:type=timecode",
                  "smpte:TimeCode", "01:00:00:%02d" % (n % 100)] if timed else []
        subprocess.run(["oiiotool", "--pattern", "constant:color=0.2,0.4,%.2f" % (n / 2000),
                        "33x16", "3", "-d", depth, *timing, "-o", path], check=True)
    return make


def gm_writer(depth):
    def make(path, n):
        subprocess.run(["gm", "convert", "-size", "33x16", "xc:gray50", "-depth", str(depth),
                        path], check=True)
    return make


WRITERS = {  # name: (a writer at the sequence's depth, one at another depth)
    "ffmpeg gbrp10le": (ffmpeg_writer("gbrp10le"), ffmpeg_writer("gbrp12le")),
    "ffmpeg gbrp12le": (ffmpeg_writer("gbrp12le"), ffmpeg_writer("gbrp10le")),
    "ffmpeg rgb48le": (ffmpeg_writer("rgb48le"), ffmpeg_writer("gbrp12le")),
    "oiiotool uint10": (oiiotool_writer("uint10"), oiiotool_writer("uint16")),
    "oiiotool uint10 timed": (oiiotool_writer("uint10", True), oiiotool_writer("uint16", True)),
    "GraphicsMagick 10 bits": (gm_writer(10), gm_writer(16)),
}


def header_number(data, at, size=4):
    """A header's number in the file's own byte order (XPDS: least significant first)."""
    order = "<" if data[:4] == b"XPDS" else ">"
    return struct.unpack_from(order + {4: "I", 1: "B"}[size], data, at)[0]


def peers_facts(path, last):
    """What oiiotool --info -v and ffprobe read of the DPX file `path`, first of
    a sequence whose last is `last`, in the words of --check's line for a
    sequence: its size, descriptor, depth and packing, byte order, rate and the
    first and last time code. The byte order, which neither prints, is the
    magic number's; a rate only where the header holds a film header (its
    image data at 1920 or past), a time code only where it holds a television
    header (at 2048 or past): oiiotool reads both out of the picture of a file
    whose data starts at 1664."""
    def oiiotool(path):
        info = subprocess.run(["oiiotool", "--info", "-v", path], capture_output=True,
                              errors="replace", check=True).stdout
        return info, {k: v.strip('"') for k, v in re.findall(r"^\s+(\S+): (.*)$", info, re.M)}
    info, fields = oiiotool(path)
    width, height = map(int, re.search(r":\s+(\d+) x\s+(\d+),", info).groups())
    bits = int(fields["oiio:BitsPerSample"])
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                            "stream=width,height,pix_fmt", "-of", "default=nw=1", path],
                           capture_output=True, text=True, check=True).stdout
    probed = dict(line.split("=", 1) for line in probe.split())
    depth = re.match(r"(?:gbrp|rgb)(\d+)", probed["pix_fmt"]).group(1)
    # ffprobe agrees with oiiotool on the picture: rgb48 is 16 bits a component.
    self_check = (int(probed["width"]), int(probed["height"]), 16 if depth == "48" else int(depth))
    assert self_check == (width, height, bits), (self_check, width, height, bits)
    packing = {"Packed": " packed", "Filled, method A": " filled (method A)",
               "Filled, method B": " filled (method B)"}[fields["dpx:Packing"]]
    head = read(path)[:8]
    rate = fields.get("dpx:FrameRate") if header_number(head, 4) >= 1920 else None
    timecode = fields.get("dpx:TimeCode") if header_number(head, 4) >= 2048 else None
    if timecode:
        timecode += " to " + oiiotool(last)[1]["dpx:TimeCode"]
    return "%dx%d %s %d-bit%s, %s, %s, %s" % (
        width, height, fields["dpx:ImageDescriptor"], bits, packing if bits % 8 else "",
        "little-endian" if head[:4] == b"XPDS" else "big-endian",
        "%s fps" % rate if rate else "no frame rate",
        "time code " + timecode if timecode else "no time code")


class VendorDeliveries(unittest.TestCase):
    """--check of sequences other programs write: each whole passes, said to be
    what oiiotool and ffprobe read of it, and a gap, a file cut short and a
    file of another depth are named, each once, with the numbers worked out
    here from the file's own header."""

    def test_each_writers_sequence_whole_and_spoiled(self):
        for writer, (make, other) in WRITERS.items():
            with self.subTest(writer=writer):
                folder = scratch_for(self)
                for n in range(1001, 1007):
                    make(os.path.join(folder, "v.%04d.dpx" % n), n)
                check = lambda: subprocess.run(  # noqa: E731
                    [ARGS.exe, "--check", folder], capture_output=True, text=True)
                whole = check()
                facts = peers_facts(os.path.join(folder, "v.1001.dpx"),
                                    os.path.join(folder, "v.1006.dpx"))
                said = lambda files: "%s/v.%%04d.dpx 1001-1006: %d files of %s" % (  # noqa: E731
                    folder, files, facts)
                self.assertEqual((whole.returncode, whole.stdout),
                                 (0, said(6) + "\n6 files checked: 0 problems in 0 files\n"),
                                 whole.stderr)
                first = read(os.path.join(folder, "v.1001.dpx"))
                offset, bits = header_number(first, 4), header_number(first, 803, 1)
                os.remove(os.path.join(folder, "v.1003.dpx"))
                cut = os.path.join(folder, "v.1004.dpx")
                data = read(cut)
                write(cut, data[:-4])
                other(os.path.join(folder, "v.1005.dpx"), 1005)
                deeper = header_number(read(os.path.join(folder, "v.1005.dpx")), 803, 1)
                spoiled = check()
                width, height = header_number(data, 772), header_number(data, 776)
                lines = spoiled.stdout.splitlines()
                self.assertEqual(lines[:4], [
                    said(5),
                    "%s/v.1003.dpx: missing from the sequence" % folder,
                    "%s/v.1004.dpx: its header gives a file of %d bytes, but it has %d"
                    % (folder, len(data), len(data) - 4),
                    "%s/v.1004.dpx: a %dx%d picture is %d bytes after the header, but the file "
                    "has %d" % (folder, width, height, len(data) - offset,
                                len(data) - offset - 4)])
                # The file of another depth, by what differs (its packing too, where
                # the writer fills one depth and packs the other).
                self.assertEqual(lines[4], "%s/v.1005.dpx: bit depth %d, but the first file's "
                                           "is %d" % (folder, deeper, bits))
                self.assertTrue(all(line.startswith(folder + "/v.1005.dpx: ")
                                    for line in lines[5:-1]), lines)
                self.assertEqual(lines[-1], "5 files checked: %d problems in 3 files"
                                 % (len(lines) - 2))
                self.assertEqual(spoiled.returncode, 1)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    ARGS, rest = parse(parser)
    ARGS.exe = os.path.abspath(ARGS.exe)
    return run_tests(rest)


if __name__ == "__main__":
    sys.exit(main())
