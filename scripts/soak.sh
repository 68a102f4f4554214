#!/usr/bin/env bash
# Soak test: long series of self-play games under the shared match tool, across
# clocks, thread counts, hash sizes, MultiPV, Chess960 starts and pondering on
# both sides. Every game is checked by the match tool's referee; any illegal
# move, time loss, hang, crash, or "bestmove" sent while pondering before
# "ponderhit" or "stop" counts as a fault. Exits non-zero on any fault.
#
#   QUELT_MATCH=/path/to/match.mjs scripts/soak.sh [-g GAMES_PER_ROW] [-c CONCURRENCY]
#       [-r ROWS] [-e ENGINE] [-m MATCH_MJS] [-t TOOLS_DIR] [-o OUT_DIR] [-p CPU_LIST]
#
#   -g  games per settings row (default 125: 1,000 games over the 8 rows)
#   -c  games at once per row (default 1; a pondering game runs two engines)
#   -r  comma-separated row numbers to play (default: all)
#   -e  engine binary (default: build/quelt); copy it first, so that a
#       rebuild does not swap it under a running soak
#   -m  the match referee, match.mjs, in the folder of its openings files
#       (default: $QUELT_MATCH; the soak stops when neither is given)
#   -t  writable copy of the referee's folder with "npm install" done
#       (default: build/soak-tools; made from the referee's folder when missing)
#   -o  output folder for the per-row JSON, PGN and logs (default: soak-out)
#   -p  CPU list for taskset, to hold the soak to its share of the machine
#
# The memory check of one long engine process is scripts/soak_memory.mjs.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

games=125
conc=1
rows=""
engine=$repo/build/quelt
match=${QUELT_MATCH:-}
tools=$repo/build/soak-tools
out=soak-out
cpus=""
while getopts "g:c:r:e:m:t:o:p:" opt; do
  case $opt in
    g) games=$OPTARG ;;
    c) conc=$OPTARG ;;
    r) rows=$OPTARG ;;
    e) engine=$OPTARG ;;
    m) match=$OPTARG ;;
    t) tools=$OPTARG ;;
    o) out=$OPTARG ;;
    p) cpus=$OPTARG ;;
    *) sed -n '2,24p' "$0" >&2; exit 2 ;;
  esac
done

# clock threads hash multipv variant ponder
# Eight threads with pondering on both sides put 16 search threads on the
# machine at once, so that row plays the slow clock: at 1+0.01 on fewer
# processors the scheduler, not the engine, decides when a stop is answered.
matrix=(
  "1+0.01  1  16  1 standard no"
  "1+0.01  2   1  1 standard ponder"
  "2+0.02  1   4  4 standard no"
  "3+0.03  4  64  1 chess960 no"
  "5+0.05  2  32  2 chess960 ponder"
  "1+0.01  4   8  1 chess960 ponder"
  "10+0.1  3 128  3 standard no"
  "10+0.1  8  16  1 standard ponder"
)

[ -x "$engine" ] || { echo "no engine at $engine" >&2; exit 2; }
if [ -z "$match" ]; then
  echo "soak.sh: the match referee is needed: set QUELT_MATCH=/path/to/match.mjs or pass -m" >&2
  exit 2
fi
if [ ! -f "$match" ]; then
  echo "soak.sh: no match referee at $match" >&2
  exit 2
fi
if [ ! -d "$tools/node_modules/chessops" ]; then
  mkdir -p "$tools"
  cp -r "$(dirname "$match")/." "$tools/"
  (cd "$tools" && npm install --silent)
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
pin=()
[ -z "$cpus" ] || pin=(taskset -c "$cpus")
ncpu=$("${pin[@]}" nproc)

total=0
faults=0
for i in "${!matrix[@]}"; do
  row=$((i + 1))
  if [ -n "$rows" ] && [[ ",$rows," != *",$row,"* ]]; then continue; fi
  read -r tc threads hash multipv variant ponder <<<"${matrix[$i]}"
  spec="cmd=$engine opt.Threads=$threads opt.Hash=$hash opt.MultiPV=$multipv"
  extra=()
  openings=$tools/openings-8ply.epd
  if [ "$variant" = chess960 ]; then
    extra+=(--chess960)
    openings=$tools/chess960-starts.epd
  fi
  if [ "$ponder" = ponder ]; then
    extra+=(--ponder)
    spec="$spec opt.Ponder=true"
  fi
  # Each row starts further into the openings file, so rows see different games.
  start=$(( (row * 37) % 100 ))
  tail -n +"$((start + 1))" "$openings" >"$out/openings-$row.epd"
  echo "row $row: tc $tc, threads $threads, hash $hash, MultiPV $multipv, $variant, $ponder; $games games"
  # More search threads than processors turn the stop of a search into a
  # wait for the scheduler: at fast clocks that loses games on time that
  # the engine itself would not lose.
  engines=$([ "$ponder" = ponder ] && echo 2 || echo 1)
  if [ $((threads * engines * conc)) -gt "$ncpu" ]; then
    echo "row $row: warning: $((threads * engines * conc)) search threads at once on $ncpu processors"
  fi
  (cd "$tools" && "${pin[@]}" node match.mjs --e1 "name=a $spec" --e2 "name=b $spec" \
      --tc "$tc" --games "$games" --concurrency "$conc" --openings "$out/openings-$row.epd" \
      "${extra[@]}" --pgn "$out/row-$row.pgn" --json "$out/row-$row.json" --quiet) \
    >"$out/row-$row.log" 2>&1 || true
  if [ ! -f "$out/row-$row.json" ]; then
    echo "row $row: the match tool failed, see $out/row-$row.log"
    faults=$((faults + 1))
    continue
  fi
  read -r n f reasons <<<"$(node -e '
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    console.log(r.games, r.faults.length, JSON.stringify(r.reasons));' "$out/row-$row.json")"
  total=$((total + n))
  faults=$((faults + f))
  echo "row $row: $n games, $f faults, $reasons"
  if [ "$f" -gt 0 ]; then
    node -e '
      const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
      for (const x of r.faults) console.log(`  game ${x.game}: ${x.reason}\n    ${x.fen} moves ${x.moves}`);' \
      "$out/row-$row.json"
  fi
done
echo "soak: $total games, $faults faults"
[ "$faults" -eq 0 ]
