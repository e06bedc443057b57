#!/usr/bin/env python3
"""The packing as a numpy user would write it, the benchmark's peer: read the
raw file, keep the top 10 bits of the first three of every four big-endian
16-bit components, write one big-endian 32-bit word per group.

    numpy_pack.py INPUT OUTPUT
"""

import sys

import numpy as np

source, target = sys.argv[1:3]
c = np.fromfile(source, dtype=">u2").reshape(-1, 4).astype(np.uint32)
words = (c[:, 0] >> 6) << 22 | (c[:, 1] >> 6) << 12 | (c[:, 2] >> 6) << 2
words.astype(">u4").tofile(target)
