#!/usr/bin/env bash
# A match of 16 games at a fixed node count as 4 tasks, one task killed after
# some of its games and the match submitted again: the merged result is the
# sum of the parts and the same as one match.mjs run of the 16 games (the
# engines search to a node limit on one thread, so a game is played the same
# wherever it runs), Elo figure and margin included; a single part merged
# agrees with match.mjs's own figures.
. "$(dirname "$0")/common.sh"
if [[ -z ${QUELT_MATCH:-} || ! -f ${QUELT_MATCH:-} ]]; then
  echo "QUELT_MATCH is not set to match.mjs (with its node_modules installed beside it)"
  exit 77
fi
engine=$build/quelt
openings=$(dirname "$QUELT_MATCH")/openings-8ply.epd
e1="name=classical cmd=$engine opt.Hash=16"
e2="name=hybrid cmd=$engine opt.Hash=16 opt.Use_NNUE=Hybrid"
play=(--games 16 --e1 "$e1" --e2 "$e2" --nodes 3000 --openings "$openings")

node "$QUELT_MATCH" "${play[@]}" --concurrency 3 --json "$work/direct.json" 2>/dev/null | head -1

"$src/scripts/slurm/match.sh" "${play[@]}" --tasks 4 --out "$work/m"
array=$(head -1 "$work/m/.slurm/match.jobs")
wait_running "${array}_1"
for _ in $(seq 600); do
  [[ -f $work/m/parts/part-1.pgn ]] && grep -q Result "$work/m/parts/part-1.pgn" && break
  sleep 0.1
done
kill_job_processes "${array}_1"
wait_all_ended "$work/m/.slurm/match.jobs"
[[ ! -f $work/m/match.json && ! -f $work/m/parts/part-1.json ]] || fail "a killed task's part was taken as played"
"$src/scripts/slurm/match.sh" "${play[@]}" --tasks 4 --out "$work/m" --wait
grep -h "already played" "$work/m/.slurm/logs/"match-*.log || true

python3 "$src/scripts/slurm/match_parts.py" merge "$work/one.json" "$work/m/parts/part-2.json" >/dev/null
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
load = lambda name: json.load(open(f"{work}/{name}"))
merged, direct, one = load("m/match.json"), load("direct.json"), load("one.json")
parts = [load(f"m/parts/part-{t}.json") for t in range(4)]
def check(ok, what):
    if not ok:
        sys.exit(f"FAIL: {what}")
for k in "wdl":
    check(merged[k] == sum(p[k] for p in parts), f"merged {k} is not the sum of the parts")
    check(merged[k] == direct[k], f"merged {k} {merged[k]} differs from one run's {direct[k]}")
check(merged["games"] == 16 and [p["games"] for p in parts] == [4] * 4, "games per part")
for k in ("score", "elo", "err"):
    check(abs(merged[k] - direct[k]) < 1e-9, f"merged {k} {merged[k]} differs from one run's {direct[k]}")
    check(abs(one[k] - parts[2][k]) < 1e-9, f"one part merged: {k} {one[k]} against match.mjs's {parts[2][k]}")
print(f"merged +{merged['w']} ={merged['d']} -{merged['l']} elo {merged['elo']:.2f} +- {merged['err']:.2f}"
      f" = one run's +{direct['w']} ={direct['d']} -{direct['l']} elo {direct['elo']:.2f} +- {direct['err']:.2f}")
PY
echo "match on Slurm: OK"
