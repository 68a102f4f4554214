#!/usr/bin/env python3
"""Estimates the file sizes of the whole five-piece set from the five-piece
tables built so far in a folder.

    tools/tbgen/estimate_set.py DIR

Tables fall into four classes: with or without pawns, and four pieces
against a bare king or three against two. Each class gets the mean bits per
file position of its measured tables (first estimate) or their mean file
size (second); a class with nothing measured borrows the figure of the other
class of the same pawn kind. The positions per file follow the index sizes
of the file layout (one file side for DTZ, two for the others unless the
table is symmetric).
"""
import itertools
import math
import os
import sys

C = math.comb


def positions(white, black):
    """Positions of one side of a file: white, black are the non-king pieces."""
    codes = ['K'] + list(white) + ['k'] + [c.lower() for c in black]
    count = {c: codes.count(c) for c in set(codes)}
    wp, bp = white.count('P'), black.count('P')
    if wp + bp == 0:
        singles = [c for c in count if count[c] == 1]
        if len(singles) == 2:
            t, used, rest = 462, 2, [count[c] for c in count if count[c] > 1]
        else:
            t, used = 31332, 3
            lead = singles[:3]
            rest = [count[c] for c in count if c not in lead]
        free = 64 - used
        for g in rest:
            t *= C(free, g)
            free -= g
        return t
    lead, second = (bp, wp) if (bp > 0 and (wp == 0 or bp < wp)) else (wp, bp)
    t = 24 if lead == 1 else C(48, lead) // 2
    if second:
        t *= C(48 - lead, second)
    free = 64 - lead - second
    for c in count:
        if c in 'Pp':
            continue
        t *= C(free, count[c])
        free -= count[c]
    return t


def klass(white, black):
    return ('P' in white + black, len(black) == 0)


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: estimate_set.py DIR')
    folder = sys.argv[1]
    combos = []
    for a in (3, 2):
        for w in itertools.combinations_with_replacement('QRBNP', a):
            for b in itertools.combinations_with_replacement('QRBNP', 3 - a):
                combos.append((''.join(w), ''.join(b)))
    kinds = ('.rtbw', '.rtbz', '.rtbm')
    classes = [(p, f) for p in (False, True) for f in (False, True)]
    bits = {k: [] for k in classes}
    sizes = {k: [] for k in classes}
    for w, b in combos:
        name = 'K' + w + 'vK' + b
        paths = [os.path.join(folder, name + e) for e in kinds]
        if not all(os.path.exists(p) for p in paths):
            continue
        t, sides = positions(w, b), 1 if w == b else 2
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
        t, sides = positions(w, b), 1 if w == b else 2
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
