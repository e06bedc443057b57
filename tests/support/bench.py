"""What the benchmarks share: the `bench` preset built, the programs installed as
they ship (stripped, as the packages strip them), and inputs read into the page
cache before they are timed."""

import os
import subprocess

from .harness import write


def build_bench_preset():
    subprocess.run(["cmake", "--preset", "bench"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "bench"], check=True,
                   stdout=subprocess.DEVNULL)


def install_as_shipped(build_dir, prefix):
    """Installs the build into prefix with --strip; returns its bin folder."""
    subprocess.run(["cmake", "--install", build_dir, "--strip", "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(prefix, "bin")


def warm(path):
    """Reads the file once, so that the timed runs find it in the page cache."""
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass


def write_frames(folder, count, size, name="frame.%06d.rgba16", first=0):
    """count frames of one random content, each `size` bytes, into folder (made
    here), read into the page cache; their paths, in order."""
    os.makedirs(folder)
    data = os.urandom(size)
    paths = []
    for i in range(count):
        path = os.path.join(folder, name % (first + i))
        write(path, data)
        paths.append(path)
    for path in paths:
        warm(path)
    return paths
