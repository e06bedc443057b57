#!/usr/bin/env python3
"""Runs the README's shell blocks that are marked for it, so that the documented
commands cannot drift from what works.

    readme_test.py [--readme README.md] [--keep]

A marked block follows a line `<!-- check: NAME -->`. The blocks run in the order
of STEPS below, each with `bash -e -o pipefail`, in one scratch copy of the
repository's files (tracked and untracked, not ignored), with HOME in the scratch
folder and, for a root user without sudo, a `sudo` that just runs its command. Some
steps prepare files first or check what the block left behind. The first block that
fails is named, with its output, and ends the run with status 1. Installing the
.deb needs root.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_test import packed, random_bytes  # noqa: E402  (the file format, independently)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLE = "samples/gradient-64x16.rgba16"


class StepFailed(Exception):
    pass


def marked_blocks(text):
    """{name: script} for every `<!-- check: NAME -->` block, which must be sh."""
    blocks = {}
    for name, lang, body in re.findall(r"<!-- check: ([\w-]+) -->\n```(\w*)\n(.*?)```", text,
                                       re.S):
        if lang != "sh":
            raise SystemExit("README block %r is marked but is not an sh block" % name)
        if name in blocks:
            raise SystemExit("README block %r is marked twice" % name)
        blocks[name] = body
    return blocks


def read(path):
    with open(path, "rb") as f:
        return f.read()


def expect(condition, message):
    if not condition:
        raise StepFailed(message)


def version(repo):
    with open(os.path.join(repo, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(Bitrell VERSION ([\d.]+)", f.read()).group(1)


# Hooks: before(repo) may return extra environment; after(repo, status, output).

def after_set_up_run(repo, status, output):
    expect(status == 0, "exit status %d" % status)
    converted = read(os.path.join(repo, "build", "gradient-64x16.rgb10"))
    expect(converted == packed(read(os.path.join(repo, SAMPLE))),
           "the converted sample is not the packed sample")


def after_install_from_source(repo, status, output):
    expect(status == 0, "exit status %d" % status)
    prefix = os.path.join(os.environ["HOME"], ".local")
    tool = os.path.join(prefix, "bin", "Bitrell.exe")
    result = subprocess.run([tool, "-h"], stdout=subprocess.PIPE)
    expect(result.returncode == 0 and result.stdout.startswith(b"Usage:"),
           "the installed tool does not answer -h")
    expect(os.path.exists(os.path.join(prefix, "share", "man", "man1", "Bitrell.exe.1.gz")),
           "no installed manual page")


def after_dist(repo, status, output):
    expect(status == 0, "exit status %d" % status)
    v = version(repo)
    dist = os.path.join(repo, "build", "dist")
    for name in ["bitrell_%s_amd64.deb" % v, "bitrell_%s_arm64.deb" % v,
                 "bitrell-%s-1.x86_64.rpm" % v, "bitrell-%s-1.aarch64.rpm" % v,
                 "bitrell-%s-linux-x86_64.tar.gz" % v, "bitrell-%s-linux-aarch64.tar.gz" % v,
                 "bitrell-%s-win64.zip" % v, "SHA256SUMS"]:
        expect(os.path.exists(os.path.join(dist, name)), "no %s in build/dist" % name)


def before_install_deb(repo):
    expect(os.geteuid() == 0, "installing the .deb needs root")
    expect(shutil.which("Bitrell.exe") is None, "a Bitrell.exe is already on PATH")


def after_install_deb(repo, status, output):
    try:
        expect(status == 0, "exit status %d" % status)
        result = subprocess.run(["/usr/bin/Bitrell.exe", "-h"], stdout=subprocess.PIPE)
        expect(result.returncode == 0, "the installed tool does not answer -h")
        expect(os.path.exists("/usr/share/man/man1/Bitrell.exe.1.gz"), "no manual page")
        lowercase = subprocess.run(["/usr/bin/bitrell", "-h"], stdout=subprocess.PIPE)
        expect(lowercase.returncode == 0 and lowercase.stdout.startswith(b"Usage:"),
               "the installed bitrell command does not answer -h")
        expect(os.path.exists("/usr/share/man/man1/bitrell.1.gz"), "no manual page for bitrell")
    finally:  # the README's removal, as its comment gives it
        removal = subprocess.run(["apt-get", "remove", "-y", "bitrell"], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT)
    expect(removal.returncode == 0, "apt remove failed: %s" % removal.stdout.decode())
    expect(not os.path.exists("/usr/bin/Bitrell.exe"), "apt remove left /usr/bin/Bitrell.exe")


def after_install_tarball(repo, status, output):
    expect(status == 0, "exit status %d" % status)
    expect(output.startswith(b"Usage:"), "the unpacked tool does not answer -h")


FRAMES = {  # name: size; a space and a quote in names, a cut group, a multi-chunk frame
    "frames/a.rgba16": 4096,
    "frames/take 2/it's b.rgba16": 1048576 + 4096 + 6,
    "frames/take 2/c.rgba16": 13,
}
MISSING = "frames/take 2/missing.rgba16"  # a link to nothing: cannot be opened


def before_many_frames(repo):
    for seed, (name, size) in enumerate(FRAMES.items()):
        path = os.path.join(repo, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(random_bytes(size, seed=seed))
    os.symlink("no-such-frame", os.path.join(repo, MISSING))
    # The README puts Bitrell.exe on PATH; here, the one the set-up command built.
    return {"PATH": os.path.join(repo, "build", "release") + os.pathsep + os.environ["PATH"]}


def after_many_frames(repo, status, output):
    expect(status == 123, "exit status %d, not xargs' 123 for a failed run" % status)
    expect(output == b"failed: %s: Input file failed to open\n" % MISSING.encode(),
           "the console is %r, not the one failed frame with the tool's message" % output)
    tool = os.path.join(repo, "build", "release", "Bitrell.exe")
    for name in FRAMES:
        path = os.path.join(repo, name)
        single = os.path.join(repo, "single.rgb10")
        subprocess.run([tool, path, single], stdout=subprocess.DEVNULL, check=True)
        converted = read(path[: -len(".rgba16")] + ".rgb10")
        expect(converted == read(single), "%s differs from a single run" % name)
        expect(converted == packed(read(path)), "%s is not the packed frame" % name)
    expect(not os.path.exists(os.path.join(repo, MISSING[: -len(".rgba16")] + ".rgb10")),
           "an output was made for the missing frame")


def succeeded(repo, status, output):
    expect(status == 0, "exit status %d" % status)


# (block name, folder it runs in, before, after), in the order they run.
DIST = os.path.join("build", "dist")
STEPS = [
    ("packages", ".", None, succeeded),
    ("set-up-run", ".", None, after_set_up_run),
    ("set-up-test", ".", None, succeeded),
    ("install-from-source", ".", None, after_install_from_source),
    ("dist", ".", None, after_dist),
    ("verify-download", DIST, None, succeeded),
    ("install-deb", DIST, before_install_deb, after_install_deb),
    ("install-tarball", DIST, None, after_install_tarball),
    ("many-frames", ".", before_many_frames, after_many_frames),
    ("windows-build", ".", None, succeeded),
    ("s390x", ".", None, succeeded),
    ("fuzz", ".", None, succeeded),
]


# Blocks that need job engines: tests/cluster_test.py runs them against real ones.
ELSEWHERE = ["slurm", "parallel-ssh", "parallel-transfer"]


def copy_repository(target):
    files = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                           cwd=ROOT, stdout=subprocess.PIPE, check=True).stdout.split(b"\0")
    for name in filter(None, (f.decode() for f in files)):
        source = os.path.join(ROOT, name)
        if os.path.isfile(source):
            os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
            shutil.copy2(source, os.path.join(target, name))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--readme", default=os.path.join(ROOT, "README.md"))
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = parser.parse_args()
    with open(args.readme, encoding="utf-8") as f:
        blocks = marked_blocks(f.read())
    names = [name for name, *_ in STEPS] + ELSEWHERE
    if sorted(blocks) != sorted(names):
        raise SystemExit("README's marked blocks %s are not the steps %s"
                         % (sorted(blocks), sorted(names)))

    scratch = tempfile.mkdtemp(prefix="bitrell-readme-")
    try:
        repo = os.path.join(scratch, "bitrell")
        copy_repository(repo)
        os.environ["HOME"] = os.path.join(scratch, "home")
        os.makedirs(os.environ["HOME"])
        if os.geteuid() == 0 and shutil.which("sudo") is None:
            shim = os.path.join(scratch, "shim")
            os.makedirs(shim)
            with open(os.path.join(shim, "sudo"), "w") as f:
                f.write('#!/bin/sh\nexec "$@"\n')
            os.chmod(os.path.join(shim, "sudo"), 0o755)
            os.environ["PATH"] = shim + os.pathsep + os.environ["PATH"]
        for name, folder, before, after in STEPS:
            print("== README block %r" % name, flush=True)
            env = dict(os.environ)
            result = None
            try:
                if before:
                    env.update(before(repo) or {})
                result = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", blocks[name]],
                                        cwd=os.path.join(repo, folder), env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
                sys.stdout.buffer.write(result.stdout[-4000:])
                sys.stdout.flush()
                after(repo, result.returncode, result.stdout)
            except StepFailed as failure:
                if result is not None:
                    sys.stderr.buffer.write(result.stderr[-4000:])
                print("README block %r failed: %s" % (name, failure), file=sys.stderr)
                return 1
        print("== Every marked README block ran as documented")
        return 0
    finally:
        if args.keep:
            print("scratch copy kept in", scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
