#!/usr/bin/env python3
"""Builds the tool the ways builders do (their own flags in the environment or on
the command line, sanitizers, -static, Debian's hardening flags, a cross
toolchain that links -static, Clang, Ninja, link-time optimisation) and checks
that each build makes a tool that runs: the link it says at configure time is
the link it made, and the tool converts the sample to the packed sample's bytes.

    build_configs.py [--work DIR] [--only NAME ...]

Prints a table of the results; exits 1 if any configuration failed.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

from support.fileformat import ROOT, SAMPLE, packed
from support.harness import read
SANITIZERS = "-fsanitize=address,undefined -fno-omit-frame-pointer"


def debian_flags():
    """Debian's build flags with all hardening, CPPFLAGS first in CXXFLAGS as
    Debian's CMake helper puts them (CMake reads no CPPFLAGS)."""
    env = dict(os.environ, DEB_BUILD_MAINT_OPTIONS="hardening=+all")
    flags = {}
    for name in ("CPPFLAGS", "CXXFLAGS", "LDFLAGS"):
        flags[name] = subprocess.run(["dpkg-buildflags", "--get", name], env=env, check=True,
                                     stdout=subprocess.PIPE, text=True).stdout.strip()
    return {"CXXFLAGS": flags["CPPFLAGS"] + " " + flags["CXXFLAGS"], "LDFLAGS": flags["LDFLAGS"]}


# name: (environment, cmake arguments, expected link, what configure says, launcher)
CONFIGS = {
    "sanitizers in CXXFLAGS/LDFLAGS": (
        {"CXXFLAGS": SANITIZERS, "LDFLAGS": "-fsanitize=address,undefined"}, [],
        "dynamic", "linked dynamically, as sanitizer flags are in use", []),
    "sanitizers with -D": (
        {}, ["-DCMAKE_CXX_FLAGS=" + SANITIZERS,
             "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"],
        "dynamic", "linked dynamically, as sanitizer flags are in use", []),
    "-DCMAKE_EXE_LINKER_FLAGS=-static": (
        {}, ["-DCMAKE_EXE_LINKER_FLAGS=-static"],
        "static", "linked statically, by the builder's own -static", []),
    "Debian hardening=+all": (
        debian_flags, [], "static-pie", "linked statically, as a static PIE", []),
    "aarch64 toolchain with -static": (
        {}, ["-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "tests/toolchains/aarch64-static.cmake")],
        "static", "linked statically, by the builder's own -static", ["qemu-aarch64"]),
    "a trial program that cannot run": (  # an emulator that runs nothing
        {}, ["-DCMAKE_TOOLCHAIN_FILE="
             + os.path.join(ROOT, "tests/toolchains/aarch64-emulator-fails.cmake")],
        "dynamic", "linked dynamically: a program linked with",
        ["qemu-aarch64", "-L", "/usr/aarch64-linux-gnu"]),
    "Clang": (
        {"CC": "clang", "CXX": "clang++"}, [], "static-pie", "linked statically, as a static PIE",
        []),
    "Ninja": (
        {}, ["-G", "Ninja"], "static-pie", "linked statically, as a static PIE", []),
    "IPO": (
        {}, ["-DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON"], "static-pie",
        "linked statically, as a static PIE", []),
}


def link_kind(readelf, path):
    header = subprocess.run([readelf, "-hlW", path], check=True, stdout=subprocess.PIPE,
                            text=True).stdout
    if "INTERP" in header:
        return "dynamic"
    return "static-pie" if re.search(r"Type:\s+DYN", header) else "static"


def build_and_run(name, work):
    env_extra, args, want_link, want_said, launcher = CONFIGS[name]
    if callable(env_extra):
        env_extra = env_extra()
    env = dict(os.environ, **env_extra)
    for variable in ("CXXFLAGS", "LDFLAGS", "CC", "CXX"):
        if variable not in env_extra:
            env.pop(variable, None)
    build = os.path.join(work, re.sub(r"\W+", "-", name).strip("-"))
    configure = subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                                *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True)
    said = re.findall(r"Bitrell\.exe: (linked[^\n]*)", configure.stdout)
    if configure.returncode != 0:
        return said, "configure failed:\n" + configure.stdout[-3000:]
    built = subprocess.run(["cmake", "--build", build, "--target", "bitrell", "-j2"], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if built.returncode != 0:
        return said, "build failed:\n" + built.stdout[-3000:]
    tool = os.path.join(build, "Bitrell.exe")
    problems = []
    if not said or want_said not in said[0]:
        problems.append("configure said %r, not %r" % (said, want_said))
    readelf = "aarch64-linux-gnu-readelf" if launcher else "readelf"
    kind = link_kind(readelf, tool)
    if kind != want_link:
        problems.append("linked %s, not %s" % (kind, want_link))
    output = os.path.join(build, "sample.rgb10")
    run = subprocess.run(launcher + [tool, SAMPLE, output], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        problems.append("the tool exited %d: %s" % (run.returncode, run.stderr[-2000:]))
    else:
        if read(output) != packed(read(SAMPLE)):
            problems.append("the output is not the packed sample")
    return said, "; ".join(problems)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--work", help="build folder (default: a scratch folder, removed)")
    parser.add_argument("--only", nargs="*", help="configuration names to build")
    options = parser.parse_args()
    work = options.work or tempfile.mkdtemp(prefix="bitrell-configs-")
    rows, failed = [], 0
    try:
        for name in options.only or CONFIGS:
            print("== %s" % name, flush=True)
            said, problem = build_and_run(name, work)
            failed += bool(problem)
            if problem:
                print(problem, flush=True)
            rows.append((name, said[0] if said else "(nothing)", "FAILED: " + problem.split(
                "\n")[0] if problem else "runs; output = packed sample"))
    finally:
        if not options.work:
            shutil.rmtree(work, ignore_errors=True)
    print("\n| configuration | configure said | result |\n|---|---|---|")
    for row in rows:
        print("| %s | %s | %s |" % row)
    print("\n%d passed, %d failed" % (len(rows) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
