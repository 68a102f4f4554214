#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# into build-fuzz/ and runs each named target for a given time or number of runs.
#
#   scripts/fuzz.sh [-t SECONDS | -n RUNS] [-j JOBS] [TARGET...]
#
# Targets: command position book network table (default: all, one after another).
# Each starts from its seeds in fuzz/corpus/<target> (the table target's are
# made by the build, in build-fuzz/fuzz/seeds/table) plus what earlier runs
# found (build-fuzz/corpus/<target>); inputs that fail land in
# build-fuzz/artifacts/<target>/ and belong, once the fault is fixed, in
# tests/fuzz_regressions/<target>/. The last line per target gives the
# executions, the coverage (edges "cov", features "ft") and the result.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=300
runs=""
jobs=1
while getopts "t:n:j:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    n) runs=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) echo "usage: $0 [-t SECONDS | -n RUNS] [-j JOBS] [TARGET...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(command position book network table)

scripts/setup.sh --fuzz
if [ ! -f build-fuzz/CMakeCache.txt ]; then
  cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
    -DQUELT_FUZZ=ON -DQUELT_TESTS=OFF >/dev/null
fi
cmake --build build-fuzz -j"$jobs" --target $(printf 'fuzz_%s ' "${targets[@]}") >/dev/null

limit=(-max_total_time="$seconds")
[ -z "$runs" ] || limit=(-runs="$runs")
status=0
for t in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$t
  artifacts=build-fuzz/artifacts/$t
  log=build-fuzz/fuzz-$t.log
  mkdir -p "$corpus" "$artifacts"
  seeds=()
  for d in "fuzz/corpus/$t" "build-fuzz/fuzz/seeds/$t"; do
    [ ! -d "$d" ] || seeds+=("$d")
  done
  # Each input must finish quickly; a slow one counts as a fault. Leaks are
  # checked after every input that allocated more than it freed.
  if ! build-fuzz/fuzz/fuzz_"$t" "${limit[@]}" -timeout=60 -rss_limit_mb=2560 -detect_leaks=1 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "${seeds[@]}" \
      >"$log" 2>&1; then
    status=1
    echo "$t: FAILED, see $log and $artifacts/"
  fi
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  cov=$(grep -E '^#[0-9]+' "$log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
  echo "$t: ${execs:-?} executions, ${cov:-no coverage line}"
done
exit $status
