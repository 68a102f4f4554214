#!/usr/bin/env python3
"""A match of N games split into tasks of fewer games, and their results merged.

  match_parts.py split --games N --tasks K --dir DIR [--openings FILE]
      writes DIR/plan (a line "TASK GAMES" per task) and DIR/openings-TASK.epd,
      each task's slice of the openings in the order match.mjs plays them
  match_parts.py finish TMP.json PART.json FIRST_GAME
      checks a task's match.mjs result, notes where its games start in the
      whole match, and puts it in place under its name (whole or not at all)
  match_parts.py merge OUT.json PART.json...
      sums the parts' results, computes one Elo figure with its 95 % margin as
      match.mjs does, writes OUT.json and prints match.mjs's summary line

match.mjs plays game g from opening g // 2 (modulo the file's length), the
first engine White in even games: a task of n games from pair p on plays
games 2p .. 2p + n - 1 of the whole match when its slice starts at opening p.
"""
import json
import math
import os
import sys


def read_openings(path):
    # As match.mjs reads them: trimmed, blank lines left out.
    with open(path) as f:
        return [line.strip() for line in f if line.strip()]


def split(argv):
    args = dict(zip(argv[::2], argv[1::2]))
    games, tasks, folder = int(args["--games"]), int(args["--tasks"]), args["--dir"]
    pairs = (games + 1) // 2
    if games < 1 or tasks < 1 or tasks > pairs:
        sys.exit(f"match_parts: {games} games make {pairs} opening pairs; give 1 to {pairs} tasks")
    openings = read_openings(args["--openings"]) if "--openings" in args else None
    if openings is not None and not openings:
        sys.exit(f"match_parts: no openings in {args['--openings']}")
    os.makedirs(folder, exist_ok=True)
    plan = []
    for t in range(tasks):
        first, last = t * pairs // tasks, (t + 1) * pairs // tasks
        n = min(2 * last, games) - 2 * first
        plan.append(f"{t} {n} {2 * first}")
        if openings is not None:
            with open(os.path.join(folder, f"openings-{t}.epd"), "w") as f:
                for p in range(first, last):
                    f.write(openings[p % len(openings)] + "\n")
    with open(os.path.join(folder, "plan"), "w") as f:
        f.write("\n".join(plan) + "\n")


def elo(w, d, l):
    # match.mjs's formula, term for term.
    n = w + d + l
    if not n:
        return 0.0, 0.0, 0.0
    s = (w + d / 2) / n
    dev = math.sqrt((w * (1 - s) ** 2 + d * (0.5 - s) ** 2 + l * (0 - s) ** 2) / n) / math.sqrt(n)

    def f(x):
        return -400 * math.log10(1 / min(max(x, 1e-6), 1 - 1e-6) - 1)

    return s, f(s), (f(s + 1.96 * dev) - f(s - 1.96 * dev)) / 2


def fixed(x, digits):
    # JavaScript's toFixed: halves round away from zero.
    scaled = math.floor(abs(x) * 10**digits + 0.5)
    text = f"{scaled / 10**digits:.{digits}f}"
    return ("-" if x < 0 and scaled else "") + text


def finish(argv):
    tmp, out, first_game = argv[0], argv[1], int(argv[2])
    with open(tmp) as f:
        part = json.load(f)
    if not all(k in part for k in ("e1", "e2", "tc", "w", "d", "l", "reasons", "faults")):
        sys.exit(f"match_parts: {tmp} is not a match.mjs result")
    part["firstGame"] = first_game
    with open(tmp, "w") as f:
        json.dump(part, f, indent=1)
    os.replace(tmp, out)


def merge(argv):
    out, parts = argv[0], argv[1:]
    if not parts:
        sys.exit("match_parts: no parts to merge")
    w = d = l = 0
    reasons, faults, totals, summary_parts = {}, [], {}, []
    first = None
    for path in parts:
        with open(path) as f:
            p = json.load(f)
        first = first or p
        if (p["e1"], p["e2"], p["tc"]) != (first["e1"], first["e2"], first["tc"]):
            sys.exit(f"match_parts: {path} is a part of another match")
        w, d, l = w + p["w"], d + p["d"], l + p["l"]
        for k, v in p["reasons"].items():
            reasons[k] = reasons.get(k, 0) + v
        offset = p.get("firstGame", 0)
        for fault in p["faults"]:
            faults.append(dict(fault, game=fault["game"] + offset))
        for name, e in p.get("perEngine", {}).items():
            t = totals.setdefault(name, {"moves": 0, "ms": 0.0, "depth": 0.0, "nodes": 0.0})
            t["moves"] += e["moves"]
            t["ms"] += e["msPerMove"] * e["moves"]
            t["depth"] += e["depthPerMove"] * e["moves"]
            t["nodes"] += e["nps"] * e["msPerMove"] * e["moves"] / 1000
        summary_parts.append({"part": path, "games": p["games"], "w": p["w"], "d": p["d"], "l": p["l"]})
    score, e, err = elo(w, d, l)
    per_engine = {
        n: {"moves": t["moves"], "msPerMove": t["ms"] / t["moves"], "depthPerMove": t["depth"] / t["moves"],
            "nps": t["nodes"] / (t["ms"] / 1000) if t["ms"] else 0}
        for n, t in totals.items() if t["moves"]
    }
    merged = {"e1": first["e1"], "e2": first["e2"], "tc": first["tc"], "games": w + d + l, "w": w, "d": d,
              "l": l, "score": score, "elo": e, "err": err, "reasons": reasons, "faults": faults,
              "perEngine": per_engine, "parts": summary_parts}
    tmp = out + ".tmp"
    with open(tmp, "w") as f:
        json.dump(merged, f, indent=1)
    os.replace(tmp, out)
    print(f"{first['e1']} vs {first['e2']}: +{w} ={d} -{l} score {fixed(100 * score, 1)}% "
          f"elo {fixed(e, 0)} +- {fixed(err, 0)} faults {len(faults)}")
    print("reasons " + json.dumps(reasons, separators=(",", ":")))
    print(f"{len(parts)} parts: " + ", ".join(f"+{p['w']} ={p['d']} -{p['l']}" for p in summary_parts))


if __name__ == "__main__":
    commands = {"split": split, "finish": finish, "merge": merge}
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    commands[sys.argv[1]](sys.argv[2:])
