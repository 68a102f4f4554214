#!/usr/bin/env bash
# Builds the engine and the tests with ThreadSanitizer into build-tsan/ and
# runs the tests labelled "threads" (the list and its reasons are in
# tests/thread_labels.cmake): the pool, stopping a search, pondering, options
# and clears sent during a search, the shared tables. Each test runs in its
# own process; the engine processes that some tests start are TSan builds
# too. A test fails on any ThreadSanitizer report, and the run fails when it
# runs no test at all. Intended races are suppressed in fuzz/tsan.supp, each
# with its reason.
#
#   scripts/tsan.sh [-j JOBS] [CTEST_ARGS...]     e.g. scripts/tsan.sh -R '^SearchTest\.'
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=2
if [ "${1:-}" = "-j" ]; then
  jobs=$2
  shift 2
fi

if [ ! -f build-tsan/CMakeCache.txt ]; then
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Release -DQUELT_TSAN=ON >/dev/null
fi
cmake --build build-tsan -j"$jobs" --target quelt quelt_tests >/dev/null

export TSAN_OPTIONS="suppressions=$PWD/fuzz/tsan.supp halt_on_error=0 history_size=4"
mkdir -p build-tsan/logs
ctest --test-dir build-tsan -L threads --no-tests=error --output-on-failure -j"$jobs" \
  --output-log build-tsan/logs/ctest.log "$@"
