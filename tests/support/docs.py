"""The documentation's marked blocks: a shell block that follows a line
`<!-- check: NAME -->` in any Markdown file of the repository is a command that
CI runs as documented. Names are unique across all the files, so a block keeps
its name wherever it moves. Scripts that run a block with a change (a benchmark
that sets its own job count, say) make the change with `edit`, which fails when
the text to change is no longer there, rather than silently running something
else."""

import os
import re

from .fileformat import ROOT

MARK = re.compile(r"<!-- check: ([\w-]+) -->\n```(\w*)\n(.*?)```", re.S)
# A list of installed files: a plain block after `<!-- files: KIND -->`, one file
# a line as `PATH`, or `PATH -> TARGET` for a link, then a description after two
# spaces or more.
FILES = re.compile(r"<!-- files: ([\w-]+) -->\n```\n(.*?)```", re.S)
FILE_LINE = re.compile(r"(\S+)(?: -> (\S+))?(?: {2,}.*)?")


def project_version(root=ROOT):
    """The version that project() in CMakeLists.txt gives: the one release number."""
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(Bitrell VERSION ([\d.]+)", f.read()).group(1)


def markdown_files(root=ROOT):
    """Every Markdown file under root, as a path relative to it; build folders and
    hidden ones (.git) left out."""
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith((".", "build")))
        found += [os.path.relpath(os.path.join(folder, f), root) for f in files if f.endswith(".md")]
    return sorted(found)


def marked_blocks(root=ROOT):
    """{name: (file, script)} for every marked block of every Markdown file."""
    blocks = {}
    for path in markdown_files(root):
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = f.read()
        for name, lang, body in MARK.findall(text):
            if lang != "sh":
                raise SystemExit("%s: block %r is marked but is not an sh block" % (path, name))
            if name in blocks:
                raise SystemExit("block %r is marked in both %s and %s" % (name, blocks[name][0], path))
            blocks[name] = (path, body)
    return blocks


def documented_files(kind, root=ROOT):
    """{relative path: link target, or None for a file}: the README's list of the
    files that a release file of this kind ("linux", "windows") and an install
    from source hold. Lines that carry on a description hold no path."""
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        lists = dict(FILES.findall(f.read()))
    files = {}
    for line in lists[kind].splitlines():
        if line.startswith(" "):
            continue
        match = FILE_LINE.fullmatch(line)
        if not match:
            raise SystemExit("README.md: %r in the %s files is not PATH or PATH -> TARGET" % (line, kind))
        files[match.group(1)] = match.group(2)
    return files


def documented_release_files(root=ROOT):
    """The release files that the README's table names (each row's first cell)."""
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        rows = [line.split("|")[1] for line in f if line.startswith("| `")]
    return sorted(name for row in rows for name in re.findall(r"`([^`]+)`", row))


LINK = re.compile(r"\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#+ (.*)$", re.M)


def anchors(text):
    """The places a Markdown page's headings give, as GitHub names them: lower
    case, punctuation other than '-' and '_' dropped, spaces made '-'."""
    return {re.sub(r"[^\w\- ]", "", h.strip().lower()).replace(" ", "-")
            for h in HEADING.findall(re.sub(r"```.*?```", "", text, flags=re.S))}


def dead_links(tree):
    """'PAGE: TARGET' for each link of a Markdown page under tree to a file that is
    not under tree, or to a heading its page lacks; links to the web left out."""
    pages = {}
    for path in markdown_files(tree):
        with open(os.path.join(tree, path), encoding="utf-8") as f:
            pages[path] = f.read()
    dead = []
    for path, text in pages.items():
        for target in LINK.findall(text):
            if re.match(r"[a-z]+:", target):
                continue
            name, _, place = target.partition("#")
            reached = os.path.normpath(os.path.join(tree, os.path.dirname(path), name or
                                                    os.path.basename(path)))
            page = os.path.relpath(reached, tree)
            if page.startswith("..") or not os.path.exists(reached):
                dead.append("%s: %s" % (path, target))
            elif place and page in pages and place not in anchors(pages[page]):
                dead.append("%s: %s" % (path, target))
    return dead


def block(name, root=ROOT):
    """The script of the marked block `name`, wherever it lives."""
    return marked_blocks(root)[name][1]


def edit(script, old, new):
    """script with every `old` replaced by `new`; fails if `old` is not in it."""
    if old not in script:
        raise SystemExit("the block no longer holds %r: update the edit" % old)
    return script.replace(old, new)


def edit_pattern(script, pattern, new):
    """script with every match of the regular expression `pattern` replaced by
    `new`; fails if nothing matches."""
    result, count = re.subn(pattern, new, script)
    if count == 0:
        raise SystemExit("the block no longer matches %r: update the edit" % pattern)
    return result
