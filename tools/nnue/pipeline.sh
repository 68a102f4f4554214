#!/usr/bin/env bash
# The whole network pipeline in one command: self-play data, training,
# export with the quantisation check, and a quick match of the new network
# against the shipped one (or against the classical evaluation when none is
# shipped).
#
#   tools/nnue/pipeline.sh [--work DIR] [--positions N] [--nodes N] [--workers W]
#       [--epochs E] [--lr LR] [--lr-end LR] [--threads T] [--lambda L] [--init shipped|FILE]
#       [--gen-nnue Classical|Hybrid|Pure] [--games G] [--tc BASE+INC] [--concurrency C] [--build DIR]
#       [--match PATH/match.mjs]
#
# Every stage can be repeated: data generation resumes in WORK/data (more
# --positions adds to it), training starts afresh or from --init (the
# shipped network, or any checkpoint or network file). The new network ends
# up as WORK/nn-<first 12 hex digits of its SHA-256>.nnue; shipping it means
# putting it in nets/ in place of the old one (the build embeds the one file
# there and takes its name as the default of "EvalFile").
#
# The match needs the referee, match.mjs (with its openings files beside it),
# which lives outside this repository: --match or $QUELT_MATCH; without it,
# pass --games 0.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
work=$root/nnue-work
positions=1000000
nodes=5000
workers=5
epochs=6
lrEnd=0.00001
threads=6
lr=0.001
lambda=1.0
init=
genNnue=Hybrid
games=100
tc=5+0.05
concurrency=3
build=$root/build
match=${QUELT_MATCH:-}

while [ $# -gt 0 ]; do
  case "$1" in
    --work) work=$2 ;;
    --positions) positions=$2 ;;
    --nodes) nodes=$2 ;;
    --workers) workers=$2 ;;
    --epochs) epochs=$2 ;;
    --lr-end) lrEnd=$2 ;;
    --threads) threads=$2 ;;
    --lr) lr=$2 ;;
    --lambda) lambda=$2 ;;
    --init) init=$2 ;;
    --gen-nnue) genNnue=$2 ;;
    --games) games=$2 ;;
    --tc) tc=$2 ;;
    --concurrency) concurrency=$2 ;;
    --build) build=$2 ;;
    --match) match=$2 ;;
    -h|--help) sed -n "2,21p" "$0"; exit 0 ;;
    *) echo "pipeline.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
  shift 2 || { echo "pipeline.sh: $1 needs a value" >&2; exit 2; }
done

if [ "$games" -gt 0 ]; then
  if [ -z "$match" ]; then
    echo "pipeline.sh: the match needs the referee: set QUELT_MATCH=/path/to/match.mjs, pass --match, or --games 0" >&2
    exit 2
  fi
  [ -f "$match" ] || { echo "pipeline.sh: no match referee at $match" >&2; exit 2; }
fi
mkdir -p "$work/data" "$work/train"
timings=$work/timings.txt
: > "$timings"
stage() {  # name, command...
  local name=$1 start end
  shift
  echo "== $name"
  start=$(date +%s)
  "$@"
  end=$(date +%s)
  printf '%-10s %6d s\n' "$name" $((end - start)) | tee -a "$timings"
}

shipped=$(ls "$root"/nets/nn-*.nnue 2>/dev/null | head -1 || true)

stage build bash -c "cmake -S '$root' -B '$build' -DCMAKE_BUILD_TYPE=Release >/dev/null &&
  cmake --build '$build' -j$threads --target quelt quelt-datagen quelt-train quelt-export"
tools=$build/tools/nnue

genOptions=()
if [ "$genNnue" != Classical ]; then
  [ -n "$shipped" ] || { echo "pipeline.sh: --gen-nnue needs a shipped network in nets/" >&2; exit 1; }
  genOptions=(--option "Use NNUE=$genNnue")
fi
stage data "$tools/quelt-datagen" --engine "$build/quelt" --out "$work/data" \
  --positions "$positions" --workers "$workers" --nodes "$nodes" "${genOptions[@]}"

initArgs=()
case "$init" in
  "") ;;
  shipped) [ -n "$shipped" ] || { echo "pipeline.sh: no shipped network in nets/" >&2; exit 1; }
           initArgs=(--init "$shipped") ;;
  *) initArgs=(--init "$init") ;;
esac
stage train "$tools/quelt-train" --data "$work/data" --out "$work/train" --epochs "$epochs" \
  --lr-end "$lrEnd" --threads "$threads" --lr "$lr" --lambda "$lambda" "${initArgs[@]}"

export_net() {
  "$tools/quelt-export" "$work/train/final.qnet" "$work/new.nnue" \
    --description "Quelt HalfKP(Friend)[41024->256x2]->32->32->1 from $(stat -c %s "$work"/data/*.bin | awk '{n += ($1 - 16) / 32} END {print n}') self-play positions"
  local name
  name=nn-$(sha256sum "$work/new.nnue" | cut -c1-12).nnue
  mv "$work/new.nnue" "$work/$name"
  echo "$name" > "$work/latest-network"
  "$tools/quelt-export" "$work/$name" --check "$work/data" --positions 4000
  echo "network: $work/$name"
}
stage export export_net
net=$work/$(cat "$work/latest-network")

match_dir=$work/match
run_match() {
  if [ ! -d "$match_dir/node_modules" ]; then
    mkdir -p "$match_dir"
    cp -r "$(dirname "$match")/." "$match_dir/"
    (cd "$match_dir" && npm install --no-audit --no-fund >/dev/null)
  fi
  local opponent
  if [ -n "$shipped" ]; then
    opponent="name=shipped cmd=$build/quelt opt.Hash=16 opt.Threads=1 opt.Use_NNUE=Hybrid opt.EvalFile=$shipped"
  else
    opponent="name=classical cmd=$build/quelt opt.Hash=16 opt.Threads=1"
  fi
  node "$match_dir/match.mjs" \
    --e1 "name=new cmd=$build/quelt opt.Hash=16 opt.Threads=1 opt.Use_NNUE=Hybrid opt.EvalFile=$net" \
    --e2 "$opponent" --tc "$tc" --games "$games" --concurrency "$concurrency" \
    --openings "$match_dir/openings-8ply.epd" --json "$work/match.json" | tail -15
}
[ "$games" -gt 0 ] && stage match run_match

echo "== done: $net"
cat "$timings"
echo "loss curve: $work/train/loss.txt"
