#!/usr/bin/env bash
# An endgame table set as a graph of Slurm jobs: one job per table, started
# when the jobs of the tables it needs (captures, promotions) have ended well,
# each building exactly its table into the shared folder (quelt-tbgen --exact),
# in the generator's own build order (quelt-tbgen --print-graph).
#
#   scripts/slurm/tables.sh --pieces N --out SHARED [--threads T] [--no-dtm]
#       [--build DIR] [--wait] [--sbatch "OPTIONS"] [NAME...]
#
# The files are the same bytes as `quelt-tbgen --pieces N --out DIR` on one
# machine. A job whose table is finished ends at once, and files are only
# ever complete under their names: after a failure (the jobs after a failed
# one are cancelled), run the same command again. Cache entries
# (SHARED/.tbgen-cache) are kept, since later jobs read them; delete the
# folder when the set is done.
set -euo pipefail
. "$(dirname "$0")/common.sh"

pieces=0 out="" threads=2 wait=0 extra_sbatch="" dtm="" names=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --pieces) pieces=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --no-dtm) dtm=--no-dtm; shift ;;
    --build) build=$2; shift 2 ;;
    --wait) wait=1; shift ;;
    --sbatch) extra_sbatch=$2; shift 2 ;;
    -*) die "unknown argument $1 (see the head of this script)" ;;
    *) names+=("$1"); shift ;;
  esac
done
[[ -n $out ]] || die "--out SHARED (a folder every node sees) is needed"
[[ $pieces != 0 || ${#names[@]} -gt 0 ]] || die "give --pieces N or table names"
[[ $threads =~ ^[0-9]+$ && $threads -ge 1 ]] || die "--threads must be a number"
build=$(cd "$build" 2>/dev/null && pwd) || die "build folder not found"
tbgen=$build/tools/tbgen/quelt-tbgen
need_file "$tbgen"
need_slurm

args=()
[[ $pieces == 0 ]] || args+=(--pieces "$pieces")
graph=$("$tbgen" --print-graph "${args[@]}" "${names[@]}") || die "quelt-tbgen --print-graph failed"

out=$(absolute "$out")
meta=$out/.slurm
mkdir -p "$meta/logs"
jobs=$meta/tables.jobs
check_no_active "$jobs"
: >"$jobs"

declare -A job
all=()
while read -r name deps; do
  [[ $name == \#* || -z $name ]] && continue
  dependency=()
  after=""
  for d in $deps; do after+=":${job[$d]}"; done
  [[ -z $after ]] || dependency=(--dependency="afterok$after" --kill-on-invalid-dep=yes)
  printf -v command 'exec %q --exact %q --threads %q %s --out %q' "$tbgen" "$name" "$threads" "$dtm" "$out"
  # shellcheck disable=SC2086
  id=$(sbatch --parsable --job-name="quelt-tb-$name" --cpus-per-task="$threads" --requeue \
    --output="$meta/logs/$name.log" --open-mode=append "${dependency[@]}" $extra_sbatch \
    --wrap "$command")
  job[$name]=$id
  all+=("$id")
  echo "$id" >>"$jobs"
done <<<"$graph"
echo "tables: ${#all[@]} jobs (${all[0]} to ${all[-1]}), $threads CPUs each, into $out"
finish "$(IFS=:; echo "${all[*]}")" "$meta/tables.done" "$wait" "$meta/logs/tables-done.log"
[[ $wait == 0 ]] || echo "tables: done"
