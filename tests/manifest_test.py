#!/usr/bin/env python3
"""The Windows tool carries its application manifest where Windows reads it (the
resource of type RT_MANIFEST, id 1), declaring long paths and Windows 10.

    manifest_test.py --exe Bitrell.exe
"""

import argparse
import struct
import sys
import unittest

from support.harness import parse, run_tests
import xml.etree.ElementTree as ET

ARGS = None
RT_MANIFEST = 24
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"


def resources(image):
    """{(type, id): bytes} of a PE32+ image's resources with numeric ids, first
    language of each."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    sections_count = struct.unpack_from("<H", image, pe + 6)[0]
    optional_size = struct.unpack_from("<H", image, pe + 20)[0]
    optional = pe + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x20B:
        raise ValueError("not PE32+")
    resource_rva = struct.unpack_from("<I", image, optional + 112 + 2 * 8)[0]
    if resource_rva == 0:
        return {}
    sections = []
    for i in range(sections_count):
        header = optional + optional_size + 40 * i
        size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", image, header + 8)
        sections.append((rva, max(size, raw_size), raw_offset))

    def offset_of(rva):
        for start, size, raw in sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError("RVA %#x is in no section" % rva)

    base = offset_of(resource_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", image, base + directory + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", image, base + directory + 16 + 8 * i)
            yield name, target

    found = {}
    for type_id, type_dir in entries(0):
        for res_id, res_dir in entries(type_dir & 0x7FFFFFFF):
            _, data_entry = next(entries(res_dir & 0x7FFFFFFF))
            rva, size = struct.unpack_from("<II", image, base + data_entry)
            found[(type_id, res_id)] = image[offset_of(rva):offset_of(rva) + size]
    return found


class Manifest(unittest.TestCase):
    def test_declares_long_paths_and_windows_10(self):
        with open(ARGS.exe, "rb") as f:
            found = resources(f.read())
        key = (RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID)
        self.assertIn(key, found, "no manifest resource")
        self.assertEqual([k for k in found if k[0] == RT_MANIFEST], [key], "more than one manifest")
        root = ET.fromstring(found[key])
        long_paths = root.findall(".//%slongPathAware" % SETTINGS_2016)
        self.assertEqual([e.text for e in long_paths], ["true"])
        systems = [e.get("Id") for e in root.iter("%ssupportedOS" % COMPATIBILITY)]
        self.assertIn(WINDOWS_10, systems)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    ARGS, rest = parse(parser)
    return run_tests(rest)


if __name__ == "__main__":
    sys.exit(main())
