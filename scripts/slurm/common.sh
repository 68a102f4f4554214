# Shared by the submit scripts: messages, the build folder, and waiting for a
# submission's end.
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${QUELT_BUILD:-$repo/build}

die() { echo "$(basename "$0"): $*" >&2; exit 1; }

need_slurm() {
  command -v sbatch >/dev/null || die "sbatch not found: this needs a Slurm cluster (try scripts/slurm/local-cluster.sh up)"
  scontrol ping >/dev/null 2>&1 || die "no Slurm controller answers (scontrol ping); is the cluster up?"
}

need_file() { [[ -x $1 ]] || die "$1 not found or not executable (build first, or give --build DIR)"; }

# Folder given to the jobs: absolute, so that it means the same on every node.
absolute() { mkdir -p "$1" && (cd "$1" && pwd); }

# Stops when jobs of an earlier submission for the same folder are still
# queued or running: two submissions would do the work twice.
check_no_active() {
  local file=$1 ids active
  [[ -s $file ]] || return 0
  ids=$(paste -sd, "$file")
  active=$(squeue -h -t PD,R,CG,CF,S -j "$ids" -o %i 2>/dev/null | paste -sd' ' || true)
  [[ -z $active ]] || die "jobs of an earlier submission for this folder are still queued or running ($active): wait for them, or scancel them, then submit again"
}

# Submits a last job after all of `deps` (colon-separated ids) that writes
# `marker`; with wait, blocks until it ended and fails unless every job
# before it succeeded (a failed one cancels those after it).
finish() {
  local deps=$1 marker=$2 wait=$3 log=$4 id
  rm -f "$marker"
  id=$(sbatch --parsable --job-name=quelt-done --cpus-per-task=1 --kill-on-invalid-dep=yes \
    --dependency="afterok:$deps" --output="$log" --wrap "$(printf 'date -u > %q' "$marker")")
  echo "$id" >>"$jobs"
  echo "final job $id writes $marker when all went well"
  [[ $wait == 1 ]] || return 0
  while squeue -h -t PD,R,CG,CF,S -j "$id" -o %i 2>/dev/null | grep -q .; do sleep 1; done
  [[ -f $marker ]] || die "the submission did not end well (job logs in $(dirname "$log"))"
}
