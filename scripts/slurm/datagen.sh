#!/usr/bin/env bash
# Training data as a Slurm job array: task t writes shard t (SHARED/data-t.bin)
# with its share of the positions, all from one seed, so that the tasks
# together are the same data as `quelt-datagen --workers TASKS` on one machine.
#
#   scripts/slurm/datagen.sh --tasks N --positions P --nodes K --out SHARED
#       [--seed S] [--build DIR] [--wait] [--sbatch "OPTIONS"] [-- DATAGEN OPTIONS...]
#
# A task whose shard is complete exits at once, and a stopped or killed task
# goes on from its last whole game when it runs again: after a node failure,
# run the same command again (the seed is kept in SHARED/.slurm/seed). Each
# task is one CPU (the engine searches on one thread). The trainer reads the
# set as one: quelt-train --data SHARED ...
set -euo pipefail
. "$(dirname "$0")/common.sh"

tasks=0 positions=0 nodes=0 out="" seed="" wait=0 extra_sbatch="" passthrough=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --tasks) tasks=$2; shift 2 ;;
    --positions) positions=$2; shift 2 ;;
    --nodes) nodes=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --wait) wait=1; shift ;;
    --sbatch) extra_sbatch=$2; shift 2 ;;
    --) shift; passthrough=("$@"); break ;;
    *) die "unknown argument $1 (see the head of this script)" ;;
  esac
done
[[ $tasks =~ ^[0-9]+$ && $tasks -ge 1 ]] || die "--tasks N (1 or more) is needed"
[[ $positions =~ ^[0-9]+$ && $positions -ge $tasks ]] || die "--positions P (at least one per task) is needed"
[[ $nodes =~ ^[0-9]+$ && $nodes -ge 1 ]] || die "--nodes K (nodes searched per move) is needed"
[[ -n $out ]] || die "--out SHARED (a folder every node sees) is needed"
[[ -z $seed || $seed =~ ^[0-9]+$ ]] || die "--seed must be a number"
build=$(cd "$build" 2>/dev/null && pwd) || die "build folder not found"
datagen=$build/tools/nnue/quelt-datagen engine=$build/quelt
need_file "$datagen"
need_file "$engine"
need_slurm

out=$(absolute "$out")
meta=$out/.slurm
mkdir -p "$meta/logs"
jobs=$meta/datagen.jobs
check_no_active "$jobs"
# One seed for the whole set, kept for resubmissions.
if [[ -f $meta/seed ]]; then
  kept=$(cat "$meta/seed")
  [[ -z $seed || $seed == "$kept" ]] || die "$out was started with --seed $kept; give that or another folder"
  seed=$kept
elif [[ -z $seed ]]; then
  seed=$(( $(od -An -N4 -tu4 /dev/urandom) + 1 ))
fi
echo "$seed" >"$meta/seed"

# The task script: its share of P as quelt-datagen --workers N gives worker t.
script=$meta/datagen.sbatch
{
  echo '#!/usr/bin/env bash'
  echo 'set -eu'
  echo 't=$SLURM_ARRAY_TASK_ID'
  echo "share=\$(( $positions / $tasks + (t < $positions % $tasks ? 1 : 0) ))"
  printf 'exec %q --engine %q --out %q --shard "$t" --seed %q --nodes %q --positions "$share"' \
    "$datagen" "$engine" "$out" "$seed" "$nodes"
  [[ ${#passthrough[@]} -eq 0 ]] || printf ' %q' "${passthrough[@]}"
  echo
} >"$script"
chmod +x "$script"

: >"$jobs"
# shellcheck disable=SC2086
array=$(sbatch --parsable --job-name=quelt-datagen --array="0-$((tasks - 1))" --cpus-per-task=1 \
  --requeue --output="$meta/logs/datagen-%a.log" --open-mode=append $extra_sbatch "$script")
echo "$array" >>"$jobs"
echo "datagen: job array $array, $tasks tasks, $positions positions at $nodes nodes per move, seed $seed, into $out"
finish "$array" "$meta/datagen.done" "$wait" "$meta/logs/datagen-done.log"
if [[ $wait == 1 ]]; then
  # Each task's last line names its shard's positions.
  total=0
  for ((t = 0; t < tasks; t++)); do
    n=$(grep -oE '^quelt-datagen: [0-9]+ positions' "$meta/logs/datagen-$t.log" | tail -1 | grep -oE '[0-9]+')
    total=$((total + ${n:-0}))
  done
  echo "datagen: done, $total positions in $tasks shards"
fi
