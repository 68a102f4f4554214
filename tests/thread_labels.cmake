# Read by ctest after the discovered tests (TEST_INCLUDE_FILES): the tests
# that exercise threads carry the label "threads", which scripts/tsan.sh runs
# under ThreadSanitizer (ctest -L threads). They are the pool, stopping a
# search, pondering, options and clears sent during a search, and the shared
# tables (transposition table, tablebases, network).
# Not labelled: NnueEngine.OneNetworkPerProcessWhateverTheThreadCount, which
# compares resident sizes, and ThreadSanitizer's shadow memory grows with
# each thread (no race is reported in it).
# A pattern that matches no test becomes a failing test of its own, so that a
# renamed test cannot drop out of the thread-sanitizer runs unseen.
set(thread_test_patterns
  "ThreadPoolTest.*"
  "SearchTest.FinishedInfiniteOrPonderSearchWaitsForStop"
  "SearchTest.StopEndsAnInfiniteSearchWhileItRuns"
  "SearchTest.SeveralThreadsAgreeOnTheMate"
  "SearchTest.PonderMoveIsLegalAfterTheBestMove"
  "SearchTest.NodeLimitStopsCloseToTheLimit"
  "TimeTest.AfterPonderhitTheClockCountsFromGo"
  "GoCommand.PonderModeIsPassedToTheSearch"
  "UciLoop.InfiniteAndPonderSearchesReportOnlyAfterStopOrPonderhit"
  "UciLoop.EndOfInputEndsEverySearchWithOneBestmove"
  "UciLoop.ClearsAndSettingsSentDuringASearchWaitForIt"
  "Options.HashAndThreadsWaitForTheNextIdleMoment"
  "Options.ClearHashActsOnlyOnceATableExists"
  "TTTest.ClearUsesEveryPoolThread"
  "TTTest.ClearWorkerZeroesExactlyItsSlice"
  "TbProbe.ThreadsSeeWhatOneThreadSees"
  "Targets/FuzzRegression.KeptInputsRunClean/command")

foreach(pattern ${thread_test_patterns})
  # Test names may carry a parameter comment after two spaces.
  string(REPLACE "." "\\." regex "${pattern}")
  string(REPLACE "*" "[^ ]*" regex "${regex}")
  set(matched 0)
  foreach(name ${quelt_tests_TESTS})
    if(name MATCHES "^${regex}( |$)")
      # A report from ThreadSanitizer fails the test even if its process
      # ends well.
      set_tests_properties("${name}" PROPERTIES LABELS threads
                           FAIL_REGULAR_EXPRESSION "WARNING: ThreadSanitizer")
      math(EXPR matched "${matched} + 1")
    endif()
  endforeach()
  if(matched EQUAL 0)
    add_test("ThreadLabels.NoTestMatches:${pattern}" sh -c
             "echo 'tests/thread_labels.cmake: no test is named ${pattern}'; exit 1")
    set_tests_properties("ThreadLabels.NoTestMatches:${pattern}" PROPERTIES LABELS threads)
  endif()
endforeach()
