#!/usr/bin/env python3
"""The manual page renders without warnings, and it and the README name every
console message that the tool can print.

    docs_test.py --groff GROFF --page MAN_PAGE --readme README --source MAIN_CPP
"""

import argparse
import re
import subprocess
import sys
import unittest

from support.harness import parse, run_tests

ARGS = None


def console_messages(source):
    """The message constants of the driver, without their line breaks."""
    with open(source, encoding="utf-8") as f:
        text = f.read()
    found = re.findall(r'constexpr const char\* \w+ = "((?:[^"\\]|\\.)*)";', text)
    return [m.replace("\\n", "").strip() for m in found]


def words(text):
    return " ".join(text.split())


class ManualPage(unittest.TestCase):
    def render(self, *options):
        return subprocess.run([ARGS.groff, "-man", *options, ARGS.page], capture_output=True,
                              text=True, encoding="utf-8", check=True)

    def test_renders_without_warnings(self):
        result = self.render("-Tutf8", "-ww", "-z")
        self.assertEqual(result.stderr, "")

    def test_has_the_usual_sections(self):
        text = self.render("-Tascii", "-P-cbou").stdout
        for section in ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                        "DIAGNOSTICS", "EXAMPLES", "FILES", "NOTES"]:
            with self.subTest(section=section):
                self.assertRegex(text, r"(?m)^%s$" % section)

    def test_names_every_console_message(self):
        messages = console_messages(ARGS.source)
        self.assertGreaterEqual(len(messages), 14)  # the parse found the constants
        text = words(self.render("-Tascii", "-P-cbou").stdout)
        for message in messages:
            with self.subTest(message=message):
                self.assertTrue(words(message) in text, "manual page lacks %r" % message)


class Readme(unittest.TestCase):
    def test_names_every_console_message(self):
        with open(ARGS.readme, encoding="utf-8") as f:
            text = words(f.read())
        for message in console_messages(ARGS.source):
            with self.subTest(message=message):
                self.assertTrue(words(message) in text, "README lacks %r" % message)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--groff", "--page", "--readme", "--source"):
        parser.add_argument(name, required=True)
    ARGS, rest = parse(parser)
    return run_tests(rest)


if __name__ == "__main__":
    sys.exit(main())
