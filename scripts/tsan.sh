#!/usr/bin/env bash
# Builds the engine and the tests with ThreadSanitizer into build-tsan/ and
# runs the tests that exercise threads: the pool, stopping a search,
# pondering, options and clears sent during a search, the shared tables
# (transposition table, tablebases, network). Each test runs in its own
# process; the engine processes that some tests start are TSan builds too.
# Intended races are suppressed in fuzz/tsan.supp, each with its reason.
# Not run here: NnueEngine.OneNetworkPerProcessWhateverTheThreadCount, which
# compares resident sizes, and ThreadSanitizer's shadow memory grows with
# each thread (no race is reported in it).
#
#   scripts/tsan.sh [-j JOBS] [GTEST_FILTER...]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=2
if [ "${1:-}" = "-j" ]; then
  jobs=$2
  shift 2
fi
filters=("$@")
if [ ${#filters[@]} -eq 0 ]; then
  filters=(
    'ThreadPoolTest.*'
    'SearchTest.FinishedInfiniteOrPonderSearchWaitsForStop'
    'SearchTest.StopEndsAnInfiniteSearchWhileItRuns'
    'SearchTest.SeveralThreadsAgreeOnTheMate'
    'SearchTest.PonderMoveIsLegalAfterTheBestMove'
    'SearchTest.NodeLimitStopsCloseToTheLimit'
    'TimeTest.AfterPonderhitTheClockCountsFromGo'
    'GoCommand.PonderModeIsPassedToTheSearch'
    'UciLoop.InfiniteAndPonderSearchesReportOnlyAfterStopOrPonderhit'
    'UciLoop.EndOfInputEndsEverySearchWithOneBestmove'
    'UciLoop.ClearsAndSettingsSentDuringASearchWaitForIt'
    'Options.HashAndThreadsWaitForTheNextIdleMoment'
    'Options.ClearHashActsOnlyOnceATableExists'
    'TTTest.ClearUsesEveryPoolThread'
    'TTTest.ClearWorkerZeroesExactlyItsSlice'
    'TbProbe.ThreadsSeeWhatOneThreadSees'
    'Targets/FuzzRegression.KeptInputsRunClean/command'
  )
fi

if [ ! -f build-tsan/CMakeCache.txt ]; then
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Release -DQUELT_TSAN=ON >/dev/null
fi
cmake --build build-tsan -j"$jobs" --target quelt quelt_tests >/dev/null

export TSAN_OPTIONS="suppressions=$PWD/fuzz/tsan.supp halt_on_error=0 history_size=4"
mkdir -p build-tsan/logs
failed=0
for f in "${filters[@]}"; do
  log=build-tsan/logs/$(echo "$f" | tr '/*' '__').log
  rc=0
  build-tsan/tests/quelt_tests --gtest_filter="$f" >"$log" 2>&1 || rc=$?
  reports=$(grep -c 'WARNING: ThreadSanitizer' "$log" || true)
  passed=$(grep -c '^\[       OK \]' "$log" || true)
  echo "$f: exit $rc, $passed passed, $reports ThreadSanitizer reports"
  [ "$rc" -eq 0 ] && [ "$reports" -eq 0 ] || failed=$((failed + 1))
done
echo "ThreadSanitizer: ${#filters[@]} filters, $failed with failures or reports (logs in build-tsan/logs)"
[ "$failed" -eq 0 ]
