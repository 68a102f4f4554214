#!/usr/bin/env bash
# Training data as a job array: the shards are those of a one-machine run of
# as many workers, a task killed midway and resubmitted ends with the same
# bytes (no position lost or doubled), and the trainer reads the set.
. "$(dirname "$0")/common.sh"
gen=$src/scripts/slurm/datagen.sh
datagen=$build/tools/nnue/quelt-datagen

"$gen" --tasks 3 --positions 900 --nodes 300 --seed 11 --out "$work/a" --wait
mkdir "$work/local"
"$datagen" --engine "$build/quelt" --out "$work/local" --workers 3 --positions 900 --nodes 300 --seed 11
same_files "$work/local" "$work/a" 'data-*.bin'

# A run long enough to kill task 1 after some of its games.
"$gen" --tasks 3 --positions 9000 --nodes 300 --seed 12 --out "$work/b"
array=$(cat "$work/b/.slurm/datagen.jobs" | head -1)
wait_running "${array}_1"
for _ in $(seq 600); do
  [[ -f $work/b/data-1.progress ]] && grep -qE '^games ([3-9]|[1-9][0-9])' "$work/b/data-1.progress" && break
  sleep 0.1
done
kill_job_processes "${array}_1"
wait_all_ended "$work/b/.slurm/datagen.jobs"
[[ ! -f $work/b/.slurm/datagen.done ]] || fail "the submission ended well although a task was killed"
echo "after the kill: $(grep records "$work/b/data-1.progress") in shard 1"
"$gen" --tasks 3 --positions 9000 --nodes 300 --out "$work/b" --wait
grep -h "already written\|resuming\|taking out" "$work/b/.slurm/logs/"datagen-*.log || true
mkdir "$work/local9"
"$datagen" --engine "$build/quelt" --out "$work/local9" --workers 3 --positions 9000 --nodes 300 --seed 12
same_files "$work/local9" "$work/b" 'data-*.bin'

mkdir "$work/net"
out=$("$build/tools/nnue/quelt-train" --data "$work/b" --out "$work/net" --epochs 1 --threads 1 --batch 256 2>&1)
echo "$out" | head -1
echo "$out" | grep -q "from 3 files" || fail "the trainer did not read the three shards: $out"
echo "datagen on Slurm: OK"
