"""What the tests and the benchmarks share, so that no test imports another:

    fileformat  the file format and the console texts, derived independently of the tool
    docs        the Markdown files' marked blocks and lists of installed files, their links,
                and edits that fail when their text is gone
    harness     arguments, scratch folders, the block runner and frame fixtures
    engines     real job engines on 127.0.0.1 (Slurm, sshd hosts for GNU parallel)
    packages    what an install or a release file holds, release files unpacked

Tests run as scripts from tests/, which puts this package on the path; a script
elsewhere (bench/) adds tests/ to sys.path first.
"""
