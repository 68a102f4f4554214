#!/usr/bin/env bash
# The 3-4 piece set as a graph of jobs, one of them killed midway and the
# set submitted again: the files are the bytes of one quelt-tbgen run.
. "$(dirname "$0")/common.sh"
tbgen=$build/tools/tbgen/quelt-tbgen

# The one-machine run beside the cluster's (the cluster has its own CPUs).
"$tbgen" --pieces 4 --threads 4 --out "$work/direct" >"$work/direct.log" 2>&1 &
direct=$!
trap 'kill $direct 2>/dev/null || true; rm -rf "$work"' EXIT

"$src/scripts/slurm/tables.sh" --pieces 4 --threads 2 --out "$work/jobs"
victim=$(job_named quelt-tb-KQvKR "$work/jobs/.slurm/tables.jobs")
[[ -n $victim ]] || fail "no job for KQvKR"
wait_running "$victim"
sleep 3
kill_job_processes "$victim"
wait_all_ended "$work/jobs/.slurm/tables.jobs"
[[ ! -f $work/jobs/.slurm/tables.done ]] || fail "the set ended well although a job was killed"
echo "after the kill: $(ls "$work/jobs"/*.rtbw | wc -l) tables have files; KQvKR files: $(ls "$work/jobs" | grep -c '^KQvKR\.rtb[wzm]$' || true)"
ls "$work/jobs" | grep -E '\.tmp$' | sed 's/^/  left behind: /' || true

"$src/scripts/slurm/tables.sh" --pieces 4 --threads 2 --out "$work/jobs" --wait
wait "$direct" || fail "quelt-tbgen --pieces 4 failed: $(tail -3 "$work/direct.log")"
same_files "$work/direct" "$work/jobs" '*.rtbw'
same_files "$work/direct" "$work/jobs" '*.rtbz'
same_files "$work/direct" "$work/jobs" '*.rtbm'
echo "tables on Slurm: OK"
