#!/usr/bin/env python3
"""The manual pages render without warnings; the tool's page and the user's guide name every
console message that the tool can print; the batch command's page and the guide
give exactly the options, values and exit statuses of its --help, which its
option table writes; no Markdown file of the repository names a release other
than the version in project(), or links a file that is not there.

    docs_test.py --groff GROFF --page MAN_PAGE --frames-page MAN_PAGE --guide GUIDE
                 --source MESSAGES_HPP --frames-exe BITRELL_FRAMES --root REPO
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


# --help's forms: "  -o, --output FOLDER   text", "      --sync   text", "      --manifest[=HASH]
# text"; "  128+N   text".
HELP_OPTION = re.compile(r"^ {2}(?:(-\w), | {4})(--[\w-]+(?:\[=[A-Z]+\])?)(?: ([A-Z][A-Za-z/=]*))?(?: {2,}|$)",
                         re.M)
HELP_STATUS = re.compile(r"^ {2}(\d[\d+N]*) {2,}(.*(?:\n {10}.*)*)", re.M)


def option_form(short, long, value):
    """The way the pages write an option: "-o FOLDER, --output FOLDER"."""
    forms = [f + (" " + value if value else "") for f in (short, long) if f]
    return ", ".join(forms)


def help_entries(exe):
    """({option forms}, {status code: meaning}) from the command's --help."""
    text = subprocess.run([exe, "--help"], capture_output=True, text=True, check=True).stdout
    options = {option_form(*m) for m in HELP_OPTION.findall(text)}
    statuses = {code: words(meaning) for code, meaning in
                HELP_STATUS.findall(text[text.index("Exit status:"):])}
    return options, statuses


def roff_text(line):
    """The text of a roff line: a font macro's arguments joined, escapes removed."""
    macro, _, rest = line.partition(" ")
    if macro in (".B", ".BI", ".BR", ".I", ".IR", ".RI"):
        line = "".join(a or b for a, b in re.findall(r'"([^"]*)"|(\S+)', rest))
    return re.sub(r"\\f[RBIP]", "", line).replace("\\-", "-")


def roff_section(source, name):
    """The lines of one section (.SH NAME) of a page's source."""
    text = source.split('.SH %s\n' % name, 1)[1]
    return text.split("\n.SH ", 1)[0].split("\n")


def page_tags(lines):
    """The tag of each .TP entry, as text."""
    return [roff_text(lines[i + 1]) for i, line in enumerate(lines[:-1]) if line == ".TP"]


def meaning_parts(meaning):
    """What a page must say for an exit status: the meaning's head, and each item
    listed after its colon; asides in parentheses left out."""
    head, _, items = re.sub(r"\s*\([^)]*\)", "", meaning).partition(": ")
    parts = [head] + [re.sub(r"^or ", "", i) for i in items.split(", ") if items]
    return [p.lower() for p in parts]


def says(text, phrase):
    return phrase in words(re.sub(r"\s*\([^)]*\)", "", text.replace("`", ""))).lower()


class FramesOptions(unittest.TestCase):
    """--help is written from the option table; the page and the guide are held to it."""

    @classmethod
    def setUpClass(cls):
        cls.options, cls.statuses = help_entries(ARGS.frames_exe)
        with open(ARGS.frames_page, encoding="utf-8") as f:
            cls.page = f.read()
        with open(ARGS.guide, encoding="utf-8") as f:
            guide = f.read()
        cls.guide = guide[guide.index("## Converting many frames"):]

    def test_help_was_read(self):
        self.assertIn("--output FOLDER", " ".join(self.options))
        self.assertIn("128+N", self.statuses)

    def test_page_lists_exactly_the_options(self):
        tags = {t.upper() for t in page_tags(roff_section(self.page, "OPTIONS"))}
        self.assertEqual(tags, {o.upper() for o in self.options})

    def test_guide_lists_exactly_the_options(self):
        rows = re.findall(r"^\| (`-[^|]*`) \|", self.guide, re.M)
        forms = {row.replace("`", "") for row in rows}
        self.assertEqual(forms, self.options)

    def test_page_gives_each_exit_status(self):
        lines = roff_section(self.page, '"EXIT STATUS"')
        tags = page_tags(lines)
        self.assertEqual({t.upper() for t in tags}, set(self.statuses))
        rendered = subprocess.run([ARGS.groff, "-man", "-Tascii", "-P-cbou", ARGS.frames_page],
                                  capture_output=True, text=True, check=True).stdout
        section = rendered[rendered.index("EXIT STATUS"):rendered.index("DIAGNOSTICS")]
        entries = re.split(r"\n {7}(?=\d)", section)[1:]
        for entry in entries:
            code = entry.split()[0].upper()
            for part in meaning_parts(self.statuses[code]):
                with self.subTest(code=code, part=part):
                    self.assertTrue(says(entry[len(code):], part), entry)

    def test_guide_gives_each_exit_status(self):
        rows = dict(re.findall(r"^\| (\d[\d +N]*) \| (.*) \|$", self.guide, re.M))
        self.assertEqual({c.replace(" ", "") for c in rows}, set(self.statuses))
        for code, meaning in rows.items():
            for part in meaning_parts(self.statuses[code.replace(" ", "")]):
                with self.subTest(code=code, part=part):
                    self.assertTrue(says(meaning, part), meaning)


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
    for name in ("--groff", "--page", "--frames-page", "--guide", "--source", "--frames-exe",
                 "--root"):
        parser.add_argument(name, required=True)
    ARGS, rest = parse(parser)
    return run_tests(rest)


if __name__ == "__main__":
    sys.exit(main())
