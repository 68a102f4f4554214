#!/usr/bin/env python3
"""Timing figures that need a running engine: thread scaling of the search
speed and the delay between "stop" and "bestmove".

    scripts/uci_timing.py build/quelt [--movetime MS] [--stops N]
"""
import argparse
import os
import time

from uci_engine import Engine

POSITIONS = [
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
    "r1bq1r1k/1pp1n1pp/1p1p4/4p2Q/4Pp2/1BNP4/PPP2PPP/3R1RK1 w - - 2 14",
    "4rrk1/pp1n3p/3q2pQ/2p1pb2/2PP4/2P3N1/P2B2PP/4RRK1 b - - 7 19",
]


def last_nps(lines):
    nps = 0
    for line in lines:
        tokens = line.split()
        if tokens[:1] == ["info"] and "nps" in tokens:
            nps = int(tokens[tokens.index("nps") + 1])
    return nps


def thread_scaling(path, movetime):
    cores = os.cpu_count() or 1
    counts = [n for n in (1, 2, 4, 8) if n <= cores]
    base = None
    print(f"fixed-time search, {movetime} ms per position, {len(POSITIONS)} positions")
    for n in counts:
        e = Engine(path)
        e.send(f"setoption name Threads value {n}")
        e.send("setoption name Hash value 256")
        e.ready()
        total = 0
        for fen in POSITIONS:
            e.send("ucinewgame")
            e.send(f"position fen {fen}")
            e.ready()
            e.send(f"go movetime {movetime}")
            total += last_nps(e.until("bestmove"))
        e.quit()
        nps = total // len(POSITIONS)
        base = base or nps
        print(f"threads {n}: {nps} nodes/s, speed-up {nps / base:.2f} (target {0.75 * n:.2f})")


def stop_latency(path, stops):
    e = Engine(path)
    e.ready()
    delays = []
    for i in range(stops):
        e.send(f"position fen {POSITIONS[i % len(POSITIONS)]}")
        e.send("go infinite")
        time.sleep(0.5)
        start = time.perf_counter()
        e.send("stop")
        e.until("bestmove")
        delays.append((time.perf_counter() - start) * 1000)
    e.quit()
    delays.sort()
    print(f"stop -> bestmove over {stops} searches: median {delays[len(delays) // 2]:.2f} ms, "
          f"max {delays[-1]:.2f} ms (target 20 ms)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("engine")
    ap.add_argument("--movetime", type=int, default=3000)
    ap.add_argument("--stops", type=int, default=20)
    ap.add_argument("--skip-scaling", action="store_true")
    a = ap.parse_args()
    if not a.skip_scaling:
        thread_scaling(a.engine, a.movetime)
    stop_latency(a.engine, a.stops)


if __name__ == "__main__":
    main()
