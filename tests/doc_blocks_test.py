#!/usr/bin/env python3
"""Runs the documentation's marked shell blocks, so that the documented commands
cannot drift from what works.

    doc_blocks_test.py [--repo DIR] [--only NAME...] [--skip NAME...] [--system] [--keep]

A marked block follows a line `<!-- check: NAME -->` in any Markdown file of the
repository (tests/support/docs.py). The blocks run in the order of STEPS below,
each with `bash -e -o pipefail`, with HOME in a scratch folder and, for a root
user without sudo, a `sudo` that just runs its command. Some steps prepare files
first or check what the block left behind. They run in --repo, whose builds they
then reuse (CI passes its own copy), or else in a scratch copy of the
repository's files (tracked and untracked, not ignored). The first block that
fails is named, with its output, and ends the run with status 1. The blocks that
install a package system-wide run only with --system (CI gives it): installing
the .deb needs root, and a developer's own machine is not the tests' to change.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

from support.docs import documented_release_files, marked_blocks
from support.fileformat import (ROOT, SAMPLE_NAME, dpx_fields, packed, packed_planes,
                                swapped_components)
from support.harness import make_frames, output_name, read, run_block, scratch


class StepFailed(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise StepFailed(message)


# Hooks: before(repo) may return extra environment; after(repo, status, output).

def after_set_up_run(repo, status, output):
    expect(status == 0, "exit status %d" % status)
    converted = read(os.path.join(repo, "build", "gradient-64x16.rgb10"))
    expect(converted == packed(read(os.path.join(repo, SAMPLE_NAME))),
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
    batch = subprocess.run([os.path.join(prefix, "bin", "bitrell-frames"), "--version"],
                           stdout=subprocess.PIPE)
    expect(batch.returncode == 0, "the installed bitrell-frames does not answer --version")


def after_dist(repo, status, output):
    expect(status == 0, "exit status %d" % status)
    dist = os.path.join(repo, "build", "dist")
    for name in documented_release_files(repo) + ["SHA256SUMS"]:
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
        batch = subprocess.run(["/usr/bin/bitrell-frames", "--version"], stdout=subprocess.PIPE)
        expect(batch.returncode == 0, "the installed bitrell-frames does not answer --version")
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


# The many-frames blocks work in a folder of their own under build/, which git
# ignores, so that a run in a developer's own tree leaves nothing in it.
MANY_FRAMES_FOLDER = os.path.join("build", "many-frames")


def scratch_folder(repo, name):
    """repo's build/NAME, made anew."""
    folder = os.path.join(repo, name)
    if os.path.isdir(folder):
        for root, dirs, _ in os.walk(folder):  # plates left read-only by a failed run
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def before_many_frames(repo):
    folder = scratch_folder(repo, MANY_FRAMES_FOLDER)
    make_frames(folder, FRAMES)
    os.symlink("no-such-frame", os.path.join(folder, MISSING))
    return on_path(repo)


def on_path(repo):
    """The guide has the programs on PATH; here, those the set-up command built."""
    return {"PATH": os.path.join(repo, "build", "release") + os.pathsep + os.environ["PATH"]}


def after_many_frames(repo, status, output):
    expect(status == 1, "exit status %d, not 1 for a failed frame" % status)
    expect(output == b"failed: %s: Input file failed to open: No such file or directory\n"
           b"4 frames: 3 converted, 0 already complete, 1 failed\n" % MISSING.encode(),
           "the console is %r, not the one failed frame with the tool's message and the "
           "count" % output)
    tool = os.path.join(repo, "build", "release", "Bitrell.exe")
    folder = os.path.join(repo, MANY_FRAMES_FOLDER)
    for name in FRAMES:
        path = os.path.join(folder, name)
        single = os.path.join(folder, "single.rgb10")
        subprocess.run([tool, path, single], stdout=subprocess.DEVNULL, check=True)
        converted = read(output_name(path))
        expect(converted == read(single), "%s differs from a single run" % name)
        expect(converted == packed(read(path)), "%s is not the packed frame" % name)
    expect(not os.path.exists(os.path.join(folder, output_name(MISSING))),
           "an output was made for the missing frame")


PLATES = {"plates/shot_v001.%d.rgba16" % n: 800 + n for n in (1001, 1002, 1003)}


SEQUENCE_FOLDER = os.path.join("build", "many-frames-sequence")


def before_many_frames_sequence(repo):
    folder = scratch_folder(repo, SEQUENCE_FOLDER)
    make_frames(folder, PLATES)
    os.chmod(os.path.join(folder, "plates"), 0o555)
    return on_path(repo)


def after_many_frames_sequence(repo, status, output):
    folder = os.path.join(repo, SEQUENCE_FOLDER)
    os.chmod(os.path.join(folder, "plates"), 0o755)
    expect((status, output) == (0, b"3 frames: 3 converted, 0 already complete, 0 failed\n"),
           "exit status %d and console %r" % (status, output))
    for name in PLATES:
        out = os.path.join(folder, "comp", os.path.basename(output_name(name)))
        expect(read(out) == packed(read(os.path.join(folder, name))), "%s is not packed" % out)


FFMPEG_FOLDER = os.path.join("build", "from-ffmpeg")  # the ffmpeg blocks' working folder


def before_ffmpeg(repo):
    """A picture, a one-second video, and half a second of a ProRes 4444 clip
    with alpha (4:4:4, as a camera or a grade delivers), made by ffmpeg from its
    test patterns."""
    folder = scratch_folder(repo, FFMPEG_FOLDER)
    for argv in (["-f", "lavfi", "-i", "testsrc2=size=320x240", "-frames:v", "1", "picture.png"],
                 ["-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-t", "1",
                  "-pix_fmt", "yuv420p", "reel.mov"],
                 ["-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=24", "-f", "lavfi", "-i",
                  "gradients=size=1920x1080:rate=24", "-filter_complex",
                  "[1]format=gray[a];[0][a]alphamerge", "-frames:v", "12", "-c:v", "prores_ks",
                  "-profile:v", "4444", "-pix_fmt", "yuva444p10le", "-timecode", "01:00:41:17",
                  "clip.mov"]):
        subprocess.run(["ffmpeg", "-v", "error", "-y", *argv], cwd=folder, check=True)
    return on_path(repo)


def clip_outputs_in(outputs):
    """The check of a block that writes the clip's frames into `outputs`."""
    return lambda repo, status, output: after_clip_to_dpx(repo, status, output, outputs)


def after_clip_to_dpx(repo, status, output, outputs="dpx"):
    """Every DPX file's words against ffmpeg's own decode of the clip, packed
    here by the format's formula."""
    folder = os.path.join(repo, FFMPEG_FOLDER)
    expect((status, output) == (0, b"12 frames: 12 converted, 0 already complete, 0 failed\n"),
           "exit status %d and console %r" % (status, output))
    decoded = subprocess.run(["ffmpeg", "-v", "error", "-i", "clip.mov",
                              "-fps_mode", "passthrough", "-f", "rawvideo",
                              "-pix_fmt", "gbrp16le", "-"], cwd=folder, check=True,
                             stdout=subprocess.PIPE).stdout
    pixels = 1920 * 1080
    expect(len(decoded) == 12 * 6 * pixels, "ffmpeg did not decode 12 frames")
    expect(len(os.listdir(os.path.join(folder, outputs))) == 12, "not 12 files in %s/" % outputs)
    for k in range(12):
        words = packed_planes(decoded[k * 6 * pixels:(k + 1) * 6 * pixels], pixels)
        name = "%s/shot_v001.%04d.dpx" % (outputs, 1001 + k)
        fields = dpx_fields(read(os.path.join(folder, name)))
        expect(fields["image"] == words, "%s does not hold the clip's frame %d" % (name, k))
        expect((fields["width"], fields["height"], fields["frame_position"]) ==
               (1920, 1080, 1001 + k), "%s gives another size or number" % name)


def after_clip_timecode(repo, status, output):
    """The clip's time code on its first frame, counted on by one a frame at 24
    frames a second, in every file: SMPTE 12M's binary-coded decimal, worked out
    here; the rates as 32-bit floats."""
    folder = os.path.join(repo, FFMPEG_FOLDER)
    expect(status == 0 and output.startswith(b"12 frames: 0 converted, 12 already complete"),
           "exit status %d and console %r" % (status, output))
    for k in range(12):
        name = "dpx/shot_v001.%04d.dpx" % (1001 + k)
        seconds, frames = divmod(41 * 24 + 17 + k, 24)
        bcd = 0x01000000 | (seconds // 10) << 12 | (seconds % 10) << 8 | (frames // 10) << 4 | (
            frames % 10)
        fields = dpx_fields(read(os.path.join(folder, name)))
        expect((fields["time_code"], fields["frame_rates"]) == (bcd, (24.0, 24.0)),
               "%s gives another time code or rate" % name)


def said(folder, files=12, order="big-endian",
         timing="24 fps, time code 01:00:41:17 to 01:00:42:04"):
    """The line --check gives of the clip's first `files` frames in `folder`:
    what they are, as the guide shows it."""
    return ("%s 1001-%d: %d files of 1920x1080 RGB 10-bit filled (method A), %s, %s\n" % (
        folder, 1000 + files, files, order, timing)).encode()


def after_check_delivery(repo, status, output):
    expect((status, output) == (0, said("dpx/shot_v001.%04d.dpx")
                                + b"12 files checked: 0 problems in 0 files\n"),
           "exit status %d and console %r" % (status, output))


def after_check_vendor(repo, status, output):
    vendor = said("vendor/shot.%04d.dpx", order="little-endian",
                  timing="no frame rate, no time code")
    expect((status, output) == (0, vendor + b"12 files checked: 0 problems in 0 files\n" + vendor
                                + b"vendor/shot.%04d.dpx 1001-1012, 12 files: little-endian, "
                                b"where --require asks for big-endian\n12 files checked: 12 "
                                b"problems in 12 files\nexit 1\n"),
           "exit status %d and console %r" % (status, output))


def before_vendor(repo):
    """The programs on PATH, and no vendor folder left by an earlier run."""
    shutil.rmtree(os.path.join(repo, FFMPEG_FOLDER, "vendor"), ignore_errors=True)
    return on_path(repo)


def after_manifest_delivery(repo, status, output):
    expect(status == 0, "exit status %d" % status)
    expect(re.fullmatch(rb"12 frames: 12 converted, 0 already complete, 0 failed\n"
                        rb"0001_delivery_\d{4}-\d\d-\d\d_\d{6}Z\.mhl\nascmhl_chain\.xml\n"
                        + re.escape(said("delivery/shot_v001.%04d.dpx"))
                        + rb"12 files checked: 0 problems in 0 files\n", output) is not None,
           "the console is %r, not the count, the history's two files and a clean check" % output)
    history = os.path.join(repo, FFMPEG_FOLDER, "delivery", "ascmhl")
    [generation] = [f for f in os.listdir(history) if f.endswith(".mhl")]
    listed = re.findall(rb">(shot_v001\.\d{4}\.dpx)</path>", read(os.path.join(history, generation)))
    expect(listed == [b"shot_v001.%04d.dpx" % n for n in range(1001, 1013)],
           "the generation lists %r, not the 12 outputs" % listed)


def with_client_tool(repo):
    """The programs on PATH, and `ascmhl`, the client's tool: the ASC MHL
    reference implementation beside the repository (BITRELL_ASCMHL_PEER names
    another)."""
    peer = os.environ.get("BITRELL_ASCMHL_PEER") or os.path.join(ROOT, "..", "shared", "peers",
                                                                 "ascmhl")
    expect(os.path.exists(os.path.join(peer, "run")), "no ASC MHL reference tool at %s" % peer)
    folder = os.path.join(repo, "build", "client-tools")
    os.makedirs(folder, exist_ok=True)
    shim = os.path.join(folder, "ascmhl")
    with open(shim, "w") as f:
        f.write('#!/bin/sh\nexec "%s" "$@"\n' % os.path.join(os.path.abspath(peer), "run"))
    os.chmod(shim, 0o755)
    env = on_path(repo)
    env["PATH"] = folder + os.pathsep + env["PATH"]
    return env


def after_manifest_spoiled(repo, status, output):
    expect((status, output) == (0, said("delivery/shot_v001.%04d.dpx", files=11,
                                     timing="24 fps, time code 01:00:41:17 to 01:00:42:03")
                                + b"delivery/shot_v001.1012.dpx: listed by the manifest "
                                    b"history's generation 1, but missing\n"
                                    b"11 files checked: 1 problem in 1 file\nexit 1\n"
                                    b"ERROR: 1 missing file(s):\n  shot_v001.1012.dpx\n"
                                    b"Error: Files referenced in the ASC MHL history are "
                                    b"missing\nexit 10\n"),
           "exit status %d and console %r" % (status, output))


def after_manifest_repaired(repo, status, output):
    expect((status, output) == (0, b"12 frames: 1 converted, 11 already complete, 0 failed\n"
                                + said("delivery/shot_v001.%04d.dpx")
                                + b"12 files checked: 0 problems in 0 files\nverified\n"),
           "exit status %d and console %r" % (status, output))


def after_frame_from_image(repo, status, output):
    folder = os.path.join(repo, FFMPEG_FOLDER)
    expect(status == 0, "exit status %d" % status)
    expect(output.endswith(b"picture.rgb10: as ffmpeg's DPX\n"), "no word of the DPX check")
    frame = read(os.path.join(folder, "picture.rgba16"))
    expect(len(frame) == 320 * 240 * 8, "picture.rgba16 is not 320 x 240 RGBA of 16 bits")
    expect(read(os.path.join(folder, "picture.rgb10")) == packed(frame),
           "picture.rgb10 is not the packed frame")


def after_frames_from_video(repo, status, output):
    folder = os.path.join(repo, FFMPEG_FOLDER, "frames")
    expect((status, output) == (0, b"10 frames: 10 converted, 0 already complete, 0 failed\n"),
           "exit status %d and console %r" % (status, output))
    for n in range(1, 11):
        frame = os.path.join(folder, "reel.%04d.rgba16" % n)
        expect(read(output_name(frame)) == packed(read(frame)), "%s is not packed" % frame)


def after_frames_to_dpx(repo, status, output):
    folder = os.path.join(repo, FFMPEG_FOLDER, "plates")
    expect(output == b"10 frames: 10 converted, 0 already complete, 0 failed\n160,120,gbrp10le\n"
           b"plates/reel.0010.dpx :  160 x  120, 3 channel, uint10 dpx\n",
           "exit status %d and console %r" % (status, output))
    for n in range(1, 11):
        frame = read(os.path.join(folder, "reel.%04d.rgba16" % n))
        fields = dpx_fields(read(os.path.join(folder, "reel.%04d.dpx" % n)))
        expect(fields["image"] == packed(swapped_components(frame)),
               "reel.%04d.dpx does not hold the frame's words" % n)
        expect((fields["width"], fields["height"], fields["frame_position"]) == (160, 120, n),
               "reel.%04d.dpx gives another size or number" % n)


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
    ("frame-from-image", FFMPEG_FOLDER, before_ffmpeg, after_frame_from_image),
    ("clip-to-dpx", FFMPEG_FOLDER, before_ffmpeg, after_clip_to_dpx),
    ("clip-timecode", FFMPEG_FOLDER, on_path, after_clip_timecode),
    ("stream-to-dpx", FFMPEG_FOLDER, on_path, clip_outputs_in("stream")),
    ("check-delivery", FFMPEG_FOLDER, on_path, after_check_delivery),
    ("check-against", FFMPEG_FOLDER, on_path, after_check_delivery),
    ("check-vendor", FFMPEG_FOLDER, before_vendor, after_check_vendor),
    ("manifest-delivery", FFMPEG_FOLDER, on_path, after_manifest_delivery),
    ("manifest-spoiled", FFMPEG_FOLDER, with_client_tool, after_manifest_spoiled),
    ("manifest-repaired", FFMPEG_FOLDER, with_client_tool, after_manifest_repaired),
    ("frames-from-video", FFMPEG_FOLDER, before_ffmpeg, after_frames_from_video),
    ("frames-to-dpx", FFMPEG_FOLDER, before_ffmpeg, after_frames_to_dpx),
    ("many-frames", MANY_FRAMES_FOLDER, before_many_frames, after_many_frames),
    ("many-frames-sequence", SEQUENCE_FOLDER, before_many_frames_sequence,
     after_many_frames_sequence),
    ("windows-build", ".", None, succeeded),
    ("s390x", ".", None, succeeded),
    ("fuzz", ".", None, succeeded),
]


# Blocks that change the system itself: run only when asked (--system).
SYSTEM_WIDE = ["install-deb"]

# Blocks that need job engines: tests/cluster_test.py runs them against real ones.
ELSEWHERE = ["slurm", "slurm-collect", "slurm-dpx", "slurm-dpx-collect", "slurm-clip",
             "slurm-clip-collect", "parallel-ssh", "parallel-transfer", "parallel-dpx"]


def copy_repository(target):
    files = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                           cwd=ROOT, stdout=subprocess.PIPE, check=True).stdout.split(b"\0")
    for name in filter(None, (f.decode() for f in files)):
        source = os.path.join(ROOT, name)
        if os.path.isfile(source):
            os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
            shutil.copy2(source, os.path.join(target, name))


def run_steps(repo, steps, blocks, home):
    os.environ["HOME"] = home
    os.makedirs(home, exist_ok=True)
    if os.geteuid() == 0 and shutil.which("sudo") is None:
        shim = os.path.join(home, "shim")
        os.makedirs(shim, exist_ok=True)
        with open(os.path.join(shim, "sudo"), "w") as f:
            f.write('#!/bin/sh\nexec "$@"\n')
        os.chmod(os.path.join(shim, "sudo"), 0o755)
        os.environ["PATH"] = shim + os.pathsep + os.environ["PATH"]
    for name, folder, before, after in steps:
        where, script = blocks[name]
        print("== %s: block %r" % (where, name), flush=True)
        env = dict(os.environ)
        result = None
        try:
            if before:
                env.update(before(repo) or {})
            result = run_block(script, os.path.join(repo, folder), env)
            sys.stdout.buffer.write(result.stdout[-4000:])
            sys.stdout.flush()
            after(repo, result.returncode, result.stdout)
        except StepFailed as failure:
            if result is not None:
                sys.stderr.buffer.write(result.stderr[-4000:])
            print("%s: block %r failed: %s" % (where, name, failure), file=sys.stderr)
            return 1
    print("== Every block asked for ran as documented")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repo", help="run in this copy of the repository, reusing its builds "
                        "(default: a scratch copy)")
    parser.add_argument("--only", nargs="+", metavar="NAME", help="run only these blocks")
    parser.add_argument("--skip", nargs="+", metavar="NAME", default=[],
                        help="leave these blocks out (run elsewhere)")
    parser.add_argument("--system", action="store_true",
                        help="also run the blocks that install a package system-wide")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = parser.parse_args()
    blocks = marked_blocks(args.repo or ROOT)
    names = [name for name, *_ in STEPS] + ELSEWHERE
    if sorted(blocks) != sorted(names):
        raise SystemExit("the marked blocks %s are not the steps %s" % (sorted(blocks), sorted(names)))
    for name in (args.only or []) + args.skip:
        if name not in blocks:
            raise SystemExit("no marked block %r" % name)
    skip = args.skip + ([] if args.system else SYSTEM_WIDE)
    steps = [s for s in STEPS if (not args.only or s[0] in args.only) and s[0] not in skip]
    for name in sorted(set(SYSTEM_WIDE) - set(args.skip)):
        if not args.system and (not args.only or name in args.only):
            print("== block %r left out: it installs a package system-wide (--system runs it)"
                  % name)

    with scratch("bitrell-blocks-", args.keep) as folder:
        repo = args.repo and os.path.abspath(args.repo)
        if not repo:
            repo = os.path.join(folder, "bitrell")
            copy_repository(repo)
        return run_steps(repo, steps, blocks, os.path.join(folder, "home"))


if __name__ == "__main__":
    sys.exit(main())
