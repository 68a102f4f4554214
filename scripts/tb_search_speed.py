#!/usr/bin/env python3
"""Search speed in tablebase endgames with and without probing: nodes, nodes
per second and tablebase hits of one search per position, once with
"DraxelPath" pointing at the tables and once with "<empty>". Also the
engine's resident memory once the folder is registered and after the
searches: the files are mapped when first probed, so only the pages the
searches touched should count.

    scripts/tb_search_speed.py build/quelt /path/to/tables [--movetime MS | --depth D]

The positions have five or six pieces: either in a 5-piece table or one
capture away from one, so probes inside the search reach the files. Tables
missing from the folder simply get no hits.
"""
import argparse

from uci_engine import Engine

POSITIONS = [
    ("KRPvKR", "8/5k2/8/3KP3/8/8/r7/4R3 w - - 0 1"),
    ("KPPvKP", "8/8/3k4/3p4/2PP4/4K3/8/8 w - - 0 1"),
    ("KRvKPP", "8/8/8/5k2/6p1/4K2p/8/R7 w - - 0 1"),
    ("KBPvKP", "8/8/4k3/3p4/8/2B1K3/4P3/8 w - - 0 1"),
    ("KRPPvKR", "8/5k2/8/4PP2/4K3/8/r7/7R w - - 0 1"),
    ("KRPvKRP", "8/8/4kp2/8/4P3/4K3/r7/6R1 w - - 0 1"),
    ("KPPvKPP", "8/8/2k5/1pp5/1PP5/2K5/8/8 w - - 0 1"),
]


def last_info(lines):
    """Fields of the last "info" line that carries a node count."""
    found = {}
    for line in lines:
        tokens = line.split()
        if tokens[:1] != ["info"] or "nodes" not in tokens:
            continue
        found = {}
        for key in ("depth", "nodes", "nps", "tbhits", "time"):
            if key in tokens:
                found[key] = int(tokens[tokens.index(key) + 1])
        if "score" in tokens:
            i = tokens.index("score")
            found["score"] = " ".join(tokens[i + 1:i + 3])
    return found


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) // 1024
    return 0


def run(engine, path, go, hash_mb):
    e = Engine(engine)
    e.send(f"setoption name Hash value {hash_mb}")
    e.send("setoption name Threads value 1")
    e.send(f"setoption name DraxelPath value {path}")
    found = [l for l in e.ready() if "tablebase files" in l]
    rss = [resident_mb(e.p.pid)]
    rows = []
    for name, fen in POSITIONS:
        e.send("ucinewgame")
        e.send(f"position fen {fen}")
        e.ready()
        e.send(go)
        info = last_info(e.until("bestmove"))
        rows.append((name, info))
    rss.append(resident_mb(e.p.pid))
    e.quit()
    return found, rows, rss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("engine")
    ap.add_argument("tables")
    ap.add_argument("--movetime", type=int, default=2000)
    ap.add_argument("--depth", type=int, help="fixed depth instead of a fixed time")
    ap.add_argument("--hash", type=int, default=64)
    a = ap.parse_args()
    go = f"go depth {a.depth}" if a.depth else f"go movetime {a.movetime}"
    print(f"{go}, Hash {a.hash}, 1 thread, {len(POSITIONS)} positions")
    totals = {}
    for label, path in (("tables", a.tables), ("no tables", "<empty>")):
        found, rows, rss = run(a.engine, path, go, a.hash)
        print(f"\n{label}: DraxelPath {path}" + (f" ({found[0].split(' ', 2)[2]})" if found else ""))
        print(f"{'position':10} {'depth':>5} {'nodes':>11} {'nps':>10} {'tbhits':>9} {'ms':>6}  score")
        nodes = ms = 0
        for name, info in rows:
            print(f"{name:10} {info.get('depth', 0):5} {info.get('nodes', 0):11} {info.get('nps', 0):10} "
                  f"{info.get('tbhits', 0):9} {info.get('time', 0):6}  {info.get('score', '')}")
            nodes += info.get("nodes", 0)
            ms += info.get("time", 0)
        totals[label] = nodes * 1000 // max(ms, 1)
        print(f"{'all':10} {'':5} {nodes:11} {totals[label]:10}")
        print(f"resident memory: {rss[0]} MB before the searches, {rss[1]} MB after")
    ratio = totals["tables"] / max(totals["no tables"], 1)
    print(f"\nnodes per second with probing / without: {ratio:.2f}")


if __name__ == "__main__":
    main()
