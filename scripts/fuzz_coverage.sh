#!/usr/bin/env bash
# Line coverage of the readers reached by the fuzz corpora: builds the fuzz
# targets with clang's source-based coverage into build-fuzzcov/, runs every
# input of each target's corpus once (build-fuzz/corpus/<target> from earlier
# scripts/fuzz.sh runs, plus the seeds), and prints llvm-cov's line and
# branch coverage of the source files that target reads through.
#
#   scripts/fuzz_coverage.sh [-j JOBS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=2
if [ "${1:-}" = "-j" ]; then
  jobs=$2
  shift 2
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(command position book network table)

declare -A files=(
  [command]="src/frontend/uci.cpp src/frontend/ucioption.cpp"
  [position]="src/board/position.cpp src/board/notation.cpp"
  [book]="src/book/polybook.cpp"
  [network]="src/nnue/nnue.cpp"
  [table]="src/tablebase/tbfile.cpp src/tablebase/tbregistry.cpp src/tablebase/tbprobe.cpp"
)

scripts/setup.sh --fuzz
cov="-fprofile-instr-generate -fcoverage-mapping"
if [ ! -f build-fuzzcov/CMakeCache.txt ]; then
  cmake -S . -B build-fuzzcov -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
    -DQUELT_FUZZ=ON -DQUELT_TESTS=OFF -DCMAKE_CXX_FLAGS="$cov" \
    -DCMAKE_EXE_LINKER_FLAGS="$cov" >/dev/null
fi
cmake --build build-fuzzcov -j"$jobs" --target $(printf 'fuzz_%s ' "${targets[@]}") >/dev/null

for t in "${targets[@]}"; do
  dirs=()
  for d in "build-fuzz/corpus/$t" "fuzz/corpus/$t" "build-fuzzcov/fuzz/seeds/$t"; do
    [ ! -d "$d" ] || dirs+=("$d")
  done
  profile=build-fuzzcov/$t.profraw
  rm -f "$profile"
  # -runs=0 runs each input once and stops.
  LLVM_PROFILE_FILE=$profile build-fuzzcov/fuzz/fuzz_"$t" -runs=0 -rss_limit_mb=4096 \
    -detect_leaks=0 "${dirs[@]}" >build-fuzzcov/run-$t.log 2>&1 || true
  llvm-profdata merge -sparse "$profile" -o build-fuzzcov/$t.profdata
  inputs=$(grep -oE 'INITED exec/s: [0-9]+|[0-9]+ files found' build-fuzzcov/run-$t.log | head -1)
  echo "== $t ($inputs)"
  # shellcheck disable=SC2086
  llvm-cov report build-fuzzcov/fuzz/fuzz_"$t" -instr-profile=build-fuzzcov/$t.profdata \
    ${files[$t]} | grep -v '^---'
done
