#!/usr/bin/env python3
"""Estimates the file sizes of the whole five-piece set from the five-piece
tables built so far in a folder.

    tools/tbgen/estimate_set.py DIR [QUELT_TBGEN]

Tables fall into four classes: with or without pawns, and four pieces
against a bare king or three against two. Each class gets the mean bits per
file position of its measured tables (first estimate) or their mean file
size (second); a class with nothing measured borrows the figure of the other
class of the same pawn kind. The positions per file come from the generator's
--sizes (the engine's index: one file side for DTZ, two for the others
unless the table is symmetric); QUELT_TBGEN defaults to the build folder's.
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_TOOL = os.path.join(HERE, '..', '..', 'build', 'tools', 'tbgen', 'quelt-tbgen')


def index_sizes(tool):
    """Positions per file side and the number of sides of every table of
    three to five pieces, as the engine's file index counts them
    (quelt-tbgen --sizes)."""
    out = subprocess.run([tool, '--sizes'], check=True, capture_output=True, text=True).stdout
    sizes = {}
    for line in out.splitlines():
        if not line or line.startswith('#'):
            continue
        name, pieces, sides, positions = line.split()[:4]
        sizes[name] = (int(pieces), int(sides), int(positions))
    return sizes


def klass(white, black):
    return ('P' in white + black, len(black) == 0)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit('usage: estimate_set.py DIR [QUELT_TBGEN]')
    folder = sys.argv[1]
    sizes_of = index_sizes(sys.argv[2] if len(sys.argv) == 3 else DEFAULT_TOOL)
    combos = []
    for name, (pieces, sides, positions) in sizes_of.items():
        if pieces == 5:
            w, b = name[1:].split('vK')
            combos.append((w, b))
    kinds = ('.rtbw', '.rtbz', '.rtbm')
    classes = [(p, f) for p in (False, True) for f in (False, True)]
    bits = {k: [] for k in classes}
    sizes = {k: [] for k in classes}
    for w, b in combos:
        name = 'K' + w + 'vK' + b
        paths = [os.path.join(folder, name + e) for e in kinds]
        if not all(os.path.exists(p) for p in paths):
            continue
        _, sides, t = sizes_of[name]
        sz = [os.path.getsize(p) for p in paths]
        k = klass(w, b)
        bits[k].append((sz[0] * 8 / (t * sides), sz[1] * 8 / t, sz[2] * 8 / (t * sides)))
        sizes[k].append(sz)
        print('%-8s %11d positions  WDL %7.2f  DTZ %7.2f  DTM %7.2f MB' % (
            name, t, sz[0] / 1e6, sz[1] / 1e6, sz[2] / 1e6))

    def figure(table, k):
        if not table[k]:
            k = (k[0], not k[1])
        if not table[k]:
            return None
        return [sum(x[i] for x in table[k]) / len(table[k]) for i in range(3)]

    count = {k: sum(klass(w, b) == k for w, b in combos) for k in classes}
    print('%d combinations; measured per class (pawns, against a bare king): %s; all: %s' % (
        len(combos), {k: len(v) for k, v in sizes.items()}, count))
    by_bits, by_size = [0.0] * 3, [0.0] * 3
    for w, b in combos:
        k = klass(w, b)
        f, m = figure(bits, k), figure(sizes, k)
        if f is None:
            sys.exit('no five-piece table of %s measured' % ('pawn' if k[0] else 'pawnless'))
        _, sides, t = sizes_of['K' + w + 'vK' + b]
        by_bits[0] += f[0] * t * sides / 8
        by_bits[1] += f[1] * t / 8
        by_bits[2] += f[2] * t * sides / 8
        for i in range(3):
            by_size[i] += m[i]
    for label, tot in (('bits per position', by_bits), ('mean file size', by_size)):
        print('estimate by %-17s WDL %5.0f MB  DTZ %5.0f MB  DTM %5.0f MB  WDL+DTZ %5.0f MB' % (
            label, tot[0] / 1e6, tot[1] / 1e6, tot[2] / 1e6, (tot[0] + tot[1]) / 1e6))


if __name__ == '__main__':
    main()
