#!/usr/bin/env python3
"""The manual pages render without warnings; the tool's page and the user's guide name every
console message that the tool can print; no Markdown file of the repository
names a release other than the version in project(), or links a file that is
not there.

    docs_test.py --groff GROFF --page MAN_PAGE --frames-page MAN_PAGE --guide GUIDE
                 --source MESSAGES_HPP --root REPO
"""

import argparse
import os
import re
import subprocess
import sys
import unittest

from support.docs import dead_links, markdown_files, project_version
from support.harness import parse, run_tests

ARGS = None


def console_messages(source):
    """The tool's message constants, without their line breaks."""
    with open(source, encoding="utf-8") as f:
        text = f.read()
    found = re.findall(r'constexpr const char\* \w+ = "((?:[^"\\]|\\.)*)";', text)
    return [m.replace("\\n", "").strip() for m in found]


def words(text):
    return " ".join(text.split())


class ManualPage(unittest.TestCase):
    def render(self, *options, page=None):
        return subprocess.run([ARGS.groff, "-man", *options, page or ARGS.page],
                              capture_output=True, text=True, encoding="utf-8", check=True)

    def test_renders_without_warnings(self):
        for page in (ARGS.page, ARGS.frames_page):
            with self.subTest(page=page):
                result = self.render("-Tutf8", "-ww", "-z", page=page)
                self.assertEqual(result.stderr, "")

    def test_has_the_usual_sections(self):
        for page, extra in ((ARGS.page, ["NOTES"]), (ARGS.frames_page, [])):
            text = self.render("-Tascii", "-P-cbou", page=page).stdout
            for section in ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                            "DIAGNOSTICS", "EXAMPLES", "FILES", *extra]:
                with self.subTest(page=page, section=section):
                    self.assertRegex(text, r"(?m)^%s$" % section)

    def test_names_every_console_message(self):
        messages = console_messages(ARGS.source)
        self.assertGreaterEqual(len(messages), 14)  # the parse found the constants
        text = words(self.render("-Tascii", "-P-cbou").stdout)
        for message in messages:
            with self.subTest(message=message):
                self.assertTrue(words(message) in text, "manual page lacks %r" % message)


class Guide(unittest.TestCase):
    def test_names_every_console_message(self):
        with open(ARGS.guide, encoding="utf-8") as f:
            text = words(f.read())
        for message in console_messages(ARGS.source):
            with self.subTest(message=message):
                self.assertTrue(words(message) in text, "the guide lacks %r" % message)


# A release named in prose or commands: a release file, or a tag to rebuild from.
RELEASE = re.compile(r"(?:bitrell[_-]|--branch v)(\d+\.\d+\.\d+)")


def stale_release_lines(root, version):
    """'FILE:LINE: text' for each line of a Markdown file naming another release."""
    stale = []
    for path in markdown_files(root):
        with open(os.path.join(root, path), encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                if any(v != version for v in RELEASE.findall(line)):
                    stale.append("%s:%d: %s" % (path, number, line.strip()))
    return stale


class Versions(unittest.TestCase):
    def test_markdown_names_only_this_release(self):
        version = project_version(ARGS.root)
        stale = stale_release_lines(ARGS.root, version)
        if stale:
            self.fail("these lines name a release other than %s, the version in project():\n%s"
                      % (version, "\n".join(stale)))


class Links(unittest.TestCase):
    def test_every_link_of_the_repository_reaches_a_file(self):
        self.assertEqual(dead_links(ARGS.root), [])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--groff", "--page", "--frames-page", "--guide", "--source", "--root"):
        parser.add_argument(name, required=True)
    ARGS, rest = parse(parser)
    return run_tests(rest)


if __name__ == "__main__":
    sys.exit(main())
