# Shared by the tests labelled "slurm": they run the job scripts at a small
# size on a Slurm cluster that is up (scripts/slurm/local-cluster.sh up), and
# are skipped (exit 77) when none answers.
#   TEST.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
export QUELT_BUILD=$build
if ! command -v scontrol >/dev/null || ! scontrol ping 2>/dev/null | grep -q UP; then
  echo "no Slurm cluster is up: start one with scripts/slurm/local-cluster.sh up (as root), then run ctest -L slurm"
  exit 77
fi
work=$(mktemp -d /tmp/quelt_slurm_XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits until a job (or array task) is running; prints nothing.
wait_running() {
  for _ in $(seq 600); do
    [[ $(squeue -h -j "$1" -o %T 2>/dev/null) == RUNNING ]] && return
    sleep 0.2
  done
  fail "job $1 did not start"
}

# A node failure: every process of the job's batch step killed at once.
kill_job_processes() {
  local pids
  local id
  # An array task has a job id of its own, which listpids takes.
  id=$(scontrol show job "$1" 2>/dev/null | grep -oE '^JobId=[0-9]+' | head -1 | cut -d= -f2) ||
    fail "no job $1"
  pids=$(scontrol listpids "$id" 2>/dev/null | awk 'NR > 1 && $1 ~ /^[0-9]+$/ {print $1}')
  [[ -n $pids ]] || fail "no processes found for job $1"
  # shellcheck disable=SC2086
  kill -9 $pids
  echo "killed job $1 (processes $(echo $pids))"
}

# Waits until no job of the submission log FILE is queued or running.
wait_all_ended() {
  local ids
  ids=$(paste -sd, "$1")
  for _ in $(seq 2400); do
    squeue -h -t PD,R,CG,CF,S -j "$ids" -o %i 2>/dev/null | grep -q . || return 0
    sleep 0.5
  done
  fail "the jobs of $1 did not end"
}

# The id of the job named NAME in the submission log FILE of the folder.
job_named() {
  local ids
  ids=$(paste -sd, "$2")
  squeue -h -t all -j "$ids" -o "%i %j" 2>/dev/null | awk -v n="$1" '$2 == n {print $1}'
}

same_files() {
  local a=$1 b=$2 pattern=$3 n=0 f
  for f in "$a"/$pattern; do
    [[ -f $f ]] || fail "no files $pattern in $a"
    cmp -s "$f" "$b/$(basename "$f")" || fail "$(basename "$f") differs between $a and $b"
    n=$((n + 1))
  done
  [[ $n == $(find "$b" -maxdepth 1 -name "$pattern" | wc -l) ]] || fail "$b has other $pattern files than $a"
  echo "$n files $pattern identical in $a and $b"
}
