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
