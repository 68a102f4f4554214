#!/usr/bin/env python3
"""Drives one engine through random search hand-overs and checks the protocol:
every "go" gets exactly one "bestmove", "isready" is answered during a search,
and "stop", "ponderhit" and "quit" never hang.

    scripts/uci_stress.py build/quelt [--rounds N] [--threads T] [--seed S]
"""
import argparse
import queue
import random
import subprocess
import sys
import threading
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("engine")
    ap.add_argument("--rounds", type=int, default=200)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    rng = random.Random(a.seed)

    p = subprocess.Popen([a.engine], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True, bufsize=1)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(l.rstrip("\n")) for l in p.stdout], daemon=True).start()

    def send(s):
        p.stdin.write(s + "\n")
        p.stdin.flush()

    def expect(prefix, timeout=10.0):
        end = time.time() + timeout
        seen = []
        while time.time() < end:
            try:
                l = lines.get(timeout=max(0.0, end - time.time()))
            except queue.Empty:
                break
            seen.append(l)
            if l.startswith(prefix):
                return l, seen
        sys.exit(f"no '{prefix}' within {timeout} s; last lines: {seen[-5:]}")

    send(f"setoption name Threads value {a.threads}")
    send("setoption name Hash value 32")
    send("isready")
    expect("readyok")
    moves = []
    for r in range(a.rounds):
        send("position startpos moves " + " ".join(moves))
        kind = rng.choice(["depth", "movetime", "infinite", "ponder", "nodes"])
        if kind == "depth":
            send(f"go depth {rng.randint(1, 9)}")
        elif kind == "movetime":
            send(f"go movetime {rng.randint(1, 60)}")
        elif kind == "nodes":
            send(f"go nodes {rng.randint(1, 50000)}")
        elif kind == "infinite":
            send("go infinite")
        else:
            send("go ponder wtime 2000 btime 2000 winc 10 binc 10")
        early = []  # a short search may answer before "readyok"
        if rng.random() < 0.5:
            send("isready")
            _, early = expect("readyok")
        early = [l for l in early if l.startswith("bestmove")]
        if len(early) > 1:
            sys.exit("two bestmove lines for one go")
        if early and kind in ("infinite", "ponder"):
            sys.exit("an infinite or ponder search answered before stop or ponderhit")
        if kind in ("infinite", "ponder"):
            time.sleep(rng.random() * 0.05)
            send("ponderhit" if kind == "ponder" and rng.random() < 0.5 else "stop")
        if early:
            best = early[0]
        else:
            best, seen = expect("bestmove")
            if any(l.startswith("bestmove") for l in seen[:-1]):
                sys.exit("two bestmove lines for one go")
        # A stray second bestmove would show up before the next readyok.
        send("isready")
        _, after = expect("readyok")
        if any(l.startswith("bestmove") for l in after):
            sys.exit("bestmove printed twice")
        m = best.split()[1]
        if m == "(none)" or len(moves) > 60:
            moves = []
        else:
            moves.append(m)
    send("go infinite")
    time.sleep(0.05)
    send("quit")
    try:
        p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        sys.exit("quit during a search hung")
    print(f"{a.rounds} rounds passed, exit status {p.returncode}")
    sys.exit(p.returncode)


if __name__ == "__main__":
    main()
