#!/usr/bin/env python3
"""The profile folders of the P3 benchmarks, the same bytes on every run (fixed seeds).

  p3_profile_folder.py transfer DIR   4000 small rule files in 40 folders and 4 large artwork files,
                                      50 MB of DFM-like text (rules, coordinates, drill tables)
  p3_profile_folder.py download DIR   2000 rule files of 1-20 KB in 400 folders three levels deep,
                                      three 12 MiB files of alternating 1 MiB blocks of random bytes and
                                      artwork text, and one rules file: 2004 files, 58.4 MiB, 26.4 MiB zipped
"""
import os
import random
import sys


class Text:
    """DFM-like text: rules, and artwork drawn in short moves on a grid."""

    def __init__(self, rnd):
        self.rnd = rnd

    def rules(self, n):
        rnd, out = self.rnd, []
        for i in range(n):
            kind = rnd.choice(("trace", "space", "drill", "ring", "mask", "silk", "edge", "via"))
            out.append("rule %s_%04d layer=L%d min=%d max=%d unit=um net=N%05d\n" % (
                kind, i, rnd.randint(1, 12), rnd.randrange(50, 400, 5), rnd.randrange(400, 9000, 25),
                rnd.randint(0, 20000)))
        return "".join(out)

    def coords(self, size):
        # Each point near the one before.
        rnd, out, total, x, y = self.rnd, [], 0, 250000, 200000
        while total < size:
            x = min(max(x + rnd.randrange(-2000, 2001, 250), 0), 500000)
            y = min(max(y + rnd.randrange(-2000, 2001, 250), 0), 400000)
            line = "X%06dY%06dD0%d*\n" % (x, y, rnd.choice((1, 1, 1, 2, 3)))
            out.append(line)
            total += len(line)
        return "".join(out)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data.encode("ascii") if isinstance(data, str) else data)


def transfer(root):
    text = Text(random.Random(20261213))
    small = 0
    for d in range(40):
        for f in range(100):
            body = text.rules(text.rnd.randint(20, 90))
            small += len(body)
            write(os.path.join(root, "rules", "group%02d" % d, "set%03d.rul" % f), body)
    large = (50 * 1024 * 1024 - small) // 4
    for n in range(4):
        write(os.path.join(root, "artwork", "layer%d.gbr" % (n + 1)), text.coords(large))


def download(root):
    rnd = random.Random(20260312)
    text = Text(rnd)
    for a in range(4):
        for b in range(10):
            for c in range(10):
                folder = os.path.join(root, "rules", "class%d" % a, "group%d" % b, "set%d" % c)
                for f in range(5):
                    size = rnd.randint(1024, 20 * 1024)
                    write(os.path.join(folder, "rule%d.rul" % f), text.rules(size // 60 + 1)[:size])
    block = 1024 * 1024
    for n in range(3):
        parts = []
        for i in range(12):
            parts.append(rnd.randbytes(block) if i % 2 == 0 else text.coords(block)[:block].encode("ascii"))
        write(os.path.join(root, "artwork", "panel%d.bin" % (n + 1)), b"".join(parts))
    write(os.path.join(root, "constraint_set.rul"), text.rules(400))


if __name__ == "__main__":
    shapes = {"transfer": transfer, "download": download}
    if len(sys.argv) != 3 or sys.argv[1] not in shapes:
        sys.exit(__doc__)
    shapes[sys.argv[1]](sys.argv[2])
