"""The file format and the console, written from their description rather than
from the tool's code: what a test compares the tool's output with."""

import os
import random
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE_NAME = "samples/gradient-64x16.rgba16"  # relative to the repository
SAMPLE = os.path.join(ROOT, SAMPLE_NAME)

CHUNK = 1048576  # the tool reads its input in chunks of this many bytes

USAGE = b"Usage: ./Bitrell.exe <input file> <output file>"
ARGUMENT_ERROR = b"Argument error"
IN_OPENED = b"Input file opened successfully\n"
OUT_OPENED = b"Output file opened successfully\n"
IN_FAILED = b"Input file failed to open\n"
OUT_FAILED = b"Output file failed to open\n"
SAME_FILE = b"Input and output are the same file\n"
SIZE_UNKNOWN = b"Input file size unknown\n"
WRITE_FAILED = b"Output file failed to write\n"
READ_FAILED = b"Input file failed to read\n"
CHANGED = b"Input file changed while being read\n"
CLOSE_FAILED = b"Output file failed to close\n"
OUT_OF_MEMORY = b"Out of memory\n"


def count_line(frames, converted, complete, failed):
    """bitrell-frames' last line, without its line break: the frames named, and
    those not started when the run stopped before them."""
    line = "%d frames: %d converted, %d already complete, %d failed" % (
        frames, converted, complete, failed)
    not_started = frames - converted - complete - failed
    return line + (", %d not started" % not_started if not_started else "")


def code(component, rounded=False):
    """A component's 10-bit code: its top 10 bits, or with `rounded` the code
    nearest to it, round(c * 1023 / 65535) (65535 is odd: never a half); with
    rounded="video" its video-range code, round(64 + c * 876 / 65535)."""
    if rounded == "video":
        return (2 * (64 * 65535 + component * 876) + 65535) // 131070
    return (2 * component * 1023 + 65535) // 131070 if rounded else component >> 6


def word(r, g, b, rounded=False):
    """The word of three components: their codes at bits 31..22, 21..12 and 11..2."""
    return code(r, rounded) << 22 | code(g, rounded) << 12 | code(b, rounded) << 2


def packed(data, rounded=False):
    """The output for `data`: per group, the codes of c0, c1, c2 at bits
    31..22, 21..12 and 11..2 of a big-endian word; floor(len / 2) bytes in all."""
    padded = data + bytes(-len(data) % 8)
    words = bytearray()
    for c0, c1, c2, _ in struct.iter_unpack(">4H", padded):
        words += struct.pack(">I", word(c0, c1, c2, rounded))
    return bytes(words[: len(data) // 2])


def random_bytes(size, seed=1):
    return random.Random(seed).randbytes(size)


def bar(marks, percent, end=False):
    """The progress line with `marks` marks and `percent` (bytes, two decimals)."""
    return (b"\r    [" + b"#" * marks + b" " * (71 - marks) + b"] " + percent + b"%"
            + (b"\n" if end else b""))


EMPTY_BAR = bar(0, b"0.00")
FULL_BAR = bar(70, b"100.00", end=True)


def redraws_by_rule(size):
    """The redraws between the empty and the full bar: after each whole chunk the
    position gives a fraction and a mark count, and the bar is redrawn whenever
    the count changes."""
    redraws, last = [], 0
    for position in range(CHUNK, size, CHUNK):
        fraction = position / size
        marks = int(fraction * 70)
        if marks != last:
            redraws.append((marks, b"%.2f" % (fraction * 100.0)))
            last = marks
    return redraws


def transcript(size, redraws=()):
    """The console of a completed run: header, empty bar, redraws, full bar."""
    return (IN_OPENED + OUT_OPENED + b"Input File Size: %d\n" % size + EMPTY_BAR
            + b"".join(bar(m, p) for m, p in redraws) + FULL_BAR)


def swapped_components(data):
    """`data` with the two bytes of each 16-bit component traded: a frame as
    rgba64le holds it (a last odd byte stays as it is)."""
    even = len(data) & ~1
    out = bytearray(data)
    out[0:even:2], out[1:even:2] = data[1:even:2], data[0:even:2]
    return bytes(out)


def planes_of(data, little_endian=False):
    """A frame of whole RGBA groups (most significant byte first) as planar
    frames hold it: every pixel's G, then every B, then every R, each component
    in the byte order asked for, as ffmpeg's gbrp16be and gbrp16le."""
    components = struct.unpack(">%dH" % (len(data) // 2), data)
    r, g, b = components[0::4], components[1::4], components[2::4]
    order = "<" if little_endian else ">"
    return struct.pack("%s%dH" % (order, 3 * len(r)), *g, *b, *r)


def packed_planes(data, pixels, little_endian=True, rounded=False):
    """The words of a planar frame of `pixels` pixels (its G, then B, then R
    plane; ffmpeg's gbrp16le, or gbrp16be), by the same formula as packed():
    the codes of R, G and B at bits 31..22, 21..12 and 11..2."""
    form = "%s%dH" % ("<" if little_endian else ">", pixels)
    g, b, r = (struct.unpack_from(form, data, plane * 2 * pixels) for plane in range(3))
    return struct.pack(">%dI" % pixels, *[word(rc, gc, bc, rounded)
                                          for rc, gc, bc in zip(r, g, b)])


DPX_HEADER = 2048  # the file, image and orientation headers, then film and television


def dpx_fields(data):
    """The fields of a DPX file's header that the tool states, read at the
    places SMPTE 268M gives them (big-endian), with its image data."""
    u32 = lambda at: struct.unpack_from(">I", data, at)[0]  # noqa: E731
    u16 = lambda at: struct.unpack_from(">H", data, at)[0]  # noqa: E731
    text = lambda at, size: data[at:at + size].split(b"\0")[0].decode()  # noqa: E731
    rate = lambda at: None if u32(at) == 0xffffffff else struct.unpack_from(">f", data, at)[0]  # noqa: E731,E501
    element = 780
    return {
        "magic": data[0:4], "image_offset": u32(4), "version": text(8, 8), "file_size": u32(16),
        "file_name": text(36, 100), "created": text(136, 24), "creator": text(160, 100),
        "orientation": u16(768), "elements": u16(770), "width": u32(772), "height": u32(776),
        "data_sign": u32(element), "low_code": u32(element + 4), "high_code": u32(element + 12),
        "descriptor": data[element + 20], "transfer": data[element + 21],
        "colorimetry": data[element + 22], "bits": data[element + 23],
        "packing": u16(element + 24), "encoding": u16(element + 26),
        "data_offset": u32(element + 28), "source_name": text(1432, 100),
        "frame_position": u32(1712), "frame_rates": (rate(1724), rate(1940)),
        "time_code": u32(1920), "image": data[u32(4):],
    }
