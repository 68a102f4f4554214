#!/usr/bin/env bash
# A match series split across Slurm tasks: N games as K tasks of fewer games,
# each task playing its own slice of the openings (every opening twice, the
# colours swapped) with the referee match.mjs, then one job merging the parts
# into one result and one Elo figure with its 95 % margin (match.mjs's formula).
#
#   QUELT_MATCH=/path/to/match.mjs scripts/slurm/match.sh --games N --tasks K --out SHARED
#       --e1 'name=new cmd=/path/quelt opt.Hash=16' --e2 'name=old cmd=/path/quelt-old opt.Hash=16'
#       (--tc 10+0.1 | --nodes N | --movetime MS | --depth D) [--openings FILE.epd]
#       [--concurrency C] [--wait] [--sbatch "OPTIONS"] [-- MATCH.MJS OPTIONS...]
#
# match.mjs (with its node_modules, `npm install` in its folder) and the engines
# must be at the same paths on every node. Each task gets C CPUs (C games at a
# time). A task whose part result exists ends at once and a part is only
# written whole: after a node failure run the same command again. The result:
# SHARED/match.json (and SHARED/parts/part-T.json, .pgn, per task).
set -euo pipefail
. "$(dirname "$0")/common.sh"

games=0 tasks=0 out="" e1="" e2="" limit=() openings="" concurrency=1 wait=0 extra_sbatch="" passthrough=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --games) games=$2; shift 2 ;;
    --tasks) tasks=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --e1) e1=$2; shift 2 ;;
    --e2) e2=$2; shift 2 ;;
    --tc | --nodes | --movetime | --depth) limit=("$1" "$2"); shift 2 ;;
    --openings) openings=$2; shift 2 ;;
    --concurrency) concurrency=$2; shift 2 ;;
    --wait) wait=1; shift ;;
    --sbatch) extra_sbatch=$2; shift 2 ;;
    --) shift; passthrough=("$@"); break ;;
    *) die "unknown argument $1 (see the head of this script)" ;;
  esac
done
[[ -n ${QUELT_MATCH:-} ]] || die "set QUELT_MATCH to the path of match.mjs (the match referee, not part of this repository)"
[[ -f $QUELT_MATCH ]] || die "QUELT_MATCH=$QUELT_MATCH: no such file"
[[ -d $(dirname "$QUELT_MATCH")/node_modules ]] || die "run npm install in $(dirname "$QUELT_MATCH") first"
command -v node >/dev/null || die "node (Node.js) not found"
[[ $games =~ ^[0-9]+$ && $games -ge 1 ]] || die "--games N is needed"
[[ $tasks =~ ^[0-9]+$ && $tasks -ge 1 ]] || die "--tasks K is needed"
[[ -n $out ]] || die "--out SHARED (a folder every node sees) is needed"
[[ -n $e1 && -n $e2 ]] || die "--e1 and --e2 (match.mjs engine specs) are needed"
[[ ${#limit[@]} -eq 2 ]] || die "give a limit: --tc, --nodes, --movetime or --depth"
[[ $concurrency =~ ^[0-9]+$ && $concurrency -ge 1 ]] || die "--concurrency must be a number"
need_slurm
referee=$(cd "$(dirname "$QUELT_MATCH")" && pwd)/$(basename "$QUELT_MATCH")

out=$(absolute "$out")
meta=$out/.slurm
parts=$out/parts
mkdir -p "$meta/logs" "$parts"
jobs=$meta/match.jobs
check_no_active "$jobs"
# Parts found in the folder are taken as played: only for the same match.
settings=$(printf '%q ' "$e1" "$e2" "${limit[@]}" "$games" "$tasks" "$openings" "${passthrough[@]}")
if [[ -f $parts/settings && $(cat "$parts/settings") != "$settings" ]] && compgen -G "$parts/part-*.json" >/dev/null; then
  die "$out holds parts of another match (see $parts/settings); use another folder"
fi
echo "$settings" >"$parts/settings"
split=(--games "$games" --tasks "$tasks" --dir "$parts")
[[ -z $openings ]] || split+=(--openings "$openings")
python3 "$repo/scripts/slurm/match_parts.py" split "${split[@]}" || exit 1

# The task script: its games, its openings, its part written whole.
script=$meta/match.sbatch
{
  echo '#!/usr/bin/env bash'
  echo 'set -eu'
  echo 't=$SLURM_ARRAY_TASK_ID'
  printf 'parts=%q\n' "$parts"
  echo 'read -r _ n first < <(grep "^$t " "$parts/plan")'
  echo 'part=$parts/part-$t'
  echo '[[ -f $part.json ]] && { echo "part $t already played"; exit 0; }'
  echo 'rm -f "$part.pgn" "$part.json.tmp"'
  echo 'openings=()'
  echo '[[ -f $parts/openings-$t.epd ]] && openings=(--openings "$parts/openings-$t.epd")'
  printf 'node %q --e1 %q --e2 %q %q %q --concurrency %q' "$referee" "$e1" "$e2" \
    "${limit[0]}" "${limit[1]}" "$concurrency"
  echo -n ' --games "$n" "${openings[@]}" --pgn "$part.pgn" --json "$part.json.tmp"'
  [[ ${#passthrough[@]} -eq 0 ]] || printf ' %q' "${passthrough[@]}"
  echo
  printf 'exec python3 %q finish "$part.json.tmp" "$part.json" "$first"\n' "$repo/scripts/slurm/match_parts.py"
} >"$script"
chmod +x "$script"

: >"$jobs"
rm -f "$out/match.json"
# shellcheck disable=SC2086
array=$(sbatch --parsable --job-name=quelt-match --array="0-$((tasks - 1))" \
  --cpus-per-task="$concurrency" --requeue --output="$meta/logs/match-%a.log" --open-mode=append \
  $extra_sbatch "$script")
echo "$array" >>"$jobs"
printf -v command 'python3 %q merge %q %q/part-*.json' "$repo/scripts/slurm/match_parts.py" "$out/match.json" "$parts"
merge=$(sbatch --parsable --job-name=quelt-match-merge --cpus-per-task=1 --kill-on-invalid-dep=yes \
  --dependency="afterok:$array" --output="$meta/logs/merge.log" --wrap "$command")
echo "$merge" >>"$jobs"
echo "match: job array $array, $games games as $tasks tasks, merged by job $merge into $out/match.json"
finish "$merge" "$meta/match.done" "$wait" "$meta/logs/match-done.log"
[[ $wait == 0 ]] || cat "$meta/logs/merge.log"
