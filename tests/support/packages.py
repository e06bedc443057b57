"""What an install or a release file holds: its files as a tree, each release
file unpacked as its own tool would unpack it."""

import os
import subprocess
import zipfile


def installed(tree):
    """{relative path: link target, or None for a file} of everything under tree."""
    found = {}
    for folder, dirs, files in os.walk(tree):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, tree).replace(os.sep, "/")
            found[rel] = os.readlink(path) if os.path.islink(path) else None
    return found


def unpack(release_file, dest):
    """Unpacks a .deb, .rpm, .tar.gz or .zip into dest, which must exist."""
    if release_file.endswith(".deb"):
        subprocess.run(["dpkg-deb", "-x", release_file, dest], check=True)
    elif release_file.endswith(".rpm"):
        with subprocess.Popen(["rpm2cpio", release_file], stdout=subprocess.PIPE) as rpm:
            subprocess.run(["cpio", "-idm", "--quiet"], stdin=rpm.stdout, cwd=dest, check=True)
        if rpm.returncode != 0:
            raise subprocess.CalledProcessError(rpm.returncode, rpm.args)
    elif release_file.endswith(".tar.gz"):
        subprocess.run(["tar", "-xzf", release_file, "-C", dest], check=True)
    elif release_file.endswith(".zip"):
        with zipfile.ZipFile(release_file) as z:
            z.extractall(dest)
    else:
        raise ValueError("not a release file: %s" % release_file)
