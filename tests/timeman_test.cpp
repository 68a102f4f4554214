/*
 * Checks how a clock becomes a target time and a hard time, and when check_time raises the stop
 * flag. The time_budget cases pass plain numbers; the TimeTest cases go through time_init, which
 * reads the options and Limits and fills in Time, after which time_elapsed and check_time work
 * from those globals. Since that state is shared with the rest of the program, the fixture saves
 * it, installs known values with two Position objects that no thread runs, and puts it back. Cases
 * that need exact elapsed times count nodes as time, while wall-clock cases leave wide margins.
 */
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "core/platform.h"
#include "frontend/engine.h"
#include "frontend/ucioption.h"
#include "search/limits.h"
#include "search/thread.h"
#include "search/timeman.h"

namespace {

// Budgets worked out by hand from the clock rules. Each row differs from a
// neighbour in one input, so a wrong sign, a missing term or an off-by-one in
// movestogo moves at least one number.
TEST(TimeBudget, ClockSituations) {
  struct Case {
    const char* name;
    int32_t time, inc, movesToGo;
    int ply, overhead, slowMover;
    bool ponder;
    int32_t target, hard;
  };
  // The hard time is the smaller of maxScale times the target and 0.8 of the clock less the
  // overhead. It is not floored: with 100 on the clock and an overhead of 100 it is 80 - 100 =
  // -20.
  const Case cases[] = {
      // timeLeft 1000 - 10 * 52 = 480; 480 * (0.008 + sqrt(3) / 250) = 7.17; hard 4 * 7.
      {"sudden death, opening", 1000, 0, 0, 0, 10, 100, false, 7, 28},
      // timeLeft 60000 + 49 * 1000 - 520 = 108480; scale 0.008 + sqrt(23) / 250;
      // maxScale 4 + 20 / 12.
      {"increment", 60000, 1000, 0, 20, 10, 100, false, 2948, 16705},
      {"increment, pondering", 60000, 1000, 0, 20, 10, 100, true, 3685, 16705},
      // Late in the game the per-move scale grows: sqrt(203) / 250, maxScale 7.
      {"sudden death, late", 10000, 0, 0, 200, 100, 100, false, 311, 2177},
      // timeLeft 300000 - 5200.
      {"large overhead", 300000, 0, 0, 10, 100, 100, false, 6610, 31948},
      // The overhead eats the clock: timeLeft is floored at 1.
      {"overhead beyond the clock", 100, 0, 0, 0, 100, 100, false, 0, -20},
      {"slow mover halves", 1000, 0, 0, 0, 10, 50, false, 3, 12},
      {"slow mover 250", 1000, 0, 0, 0, 10, 250, false, 17, 68},
      {"slow mover and pondering", 10000, 0, 0, 0, 100, 50, true, 43, 140},
      // 0.8 * 5001 / 4971 is below 0.8 + 40 / 120; hard 0.8 * 5001 - 10.
      {"last move before the control", 5001, 0, 1, 40, 10, 100, false, 4000, 3990},
      // timeLeft 100000 - 10 * 42 = 99580, 0.8 / 40; maxScale 1.5 + 4.4.
      {"40 moves to go", 100000, 0, 40, 0, 10, 100, false, 1991, 11746},
      {"49 moves to go", 100000, 0, 49, 0, 10, 100, false, 1624, 10231},
      {"50 moves to go", 100000, 0, 50, 0, 10, 100, false, 1591, 10023},
      {"60 moves to go counts as 50", 100000, 0, 60, 0, 10, 100, false, 1591, 10023},
      // timeLeft 100000 + 9 * 2000 - 10 * 12 = 117880, (0.8 + 30 / 120) / 10.
      {"10 moves to go with increment", 100000, 2000, 10, 30, 10, 100, false, 12377, 32180},
      {"11 moves to go with increment", 100000, 2000, 11, 30, 10, 100, false, 11442, 31007},
      // Nothing on the clock (depth or node searches): no usable budget.
      {"no clock", 0, 0, 0, 0, 10, 100, false, 0, -10},
  };
  for (const Case& c : cases) {
    // Exact comparison works because fractions are dropped at fixed points. With slow mover 250
    // the target 17.9 becomes 17 first, and the hard time is then 4 * 17 = 68, not 71. The extra
    // quarter for pondering is added after the hard time is taken: 35 gives hard 140 and target 35
    // + 8 = 43.
    const TimeBudget b =
        time_budget(c.time, c.inc, c.movesToGo, c.ply, c.overhead, c.slowMover, c.ponder);
    EXPECT_EQ(b.targetTime, c.target) << c.name;
    EXPECT_EQ(b.hardTime, c.hard) << c.name;
  }
}

TEST(TimeBudget, HugeClocksDoNotOverflow) {
  // The clock plus 49 increments is about 1.07e11, and slow mover 1000 multiplies that by ten, far
  // beyond 32 bits. A wrapped result would tend to show up as a negative time.
  const TimeBudget b = time_budget(INT32_MAX, INT32_MAX, 0, 0, 0, 1000, true);
  EXPECT_GT(b.targetTime, 0);
  EXPECT_GT(b.hardTime, 0);
  // With no overhead the cap is 0.8 of the clock, 1717986917.
  EXPECT_LE(b.hardTime, int64_t(0.8 * INT32_MAX));
}

// Saves and restores the global state that time management reads, and puts
// the options back to their defaults.
class TimeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Runs once, ahead of the first SetUp, which already reads option values.
    engine_init();
  }

  void SetUp() override {
    savedOverhead = option_value(OPT_MOVE_OVERHEAD);
    savedSlowMover = option_value(OPT_SLOW_MOVER);
    savedNodesTime = option_value(OPT_NODES_TIME);
    savedPonderOption = option_value(OPT_PONDER) != 0;
    // The expected numbers in the tests below rest on these four settings, so they are set
    // explicitly, whatever the options held before.
    set_option("Move Overhead", "10");
    set_option("Slow Mover", "100");
    set_option("nodestime", "0");
    set_option("Ponder", "false");

    savedLimits = Limits;
    savedTime = Time;
    savedCount = Threads.threadCount;
    for (int i = 0; i < 2; i++) savedPositions[i] = Threads.threadPositions[i];
    savedPonder = Threads.ponder;
    savedStop = Threads.stop;

    Limits = LimitsType{};
    Time = TimeManagement{};
    // Only the first two pool slots are replaced, so only two are saved. The objects put there
    // exist for their counters; nothing may wake them or wait for them.
    for (int i = 0; i < 2; i++) {
      positions[i] = std::make_unique<Position>();
      Threads.threadPositions[i] = positions[i].get();
    }
    Threads.threadCount = 2;
    Threads.ponder = false;
    Threads.stop = false;
  }

  void TearDown() override {
    set_option("Move Overhead", std::to_string(savedOverhead).c_str());
    set_option("Slow Mover", std::to_string(savedSlowMover).c_str());
    set_option("nodestime", std::to_string(savedNodesTime).c_str());
    set_option("Ponder", savedPonderOption ? "true" : "false");
    Limits = savedLimits;
    Time = savedTime;
    Threads.threadCount = savedCount;
    // The pool gets its own pointers back while the substitutes still exist. The unique_ptrs free
    // those later, when the fixture object is destroyed.
    for (int i = 0; i < 2; i++) Threads.threadPositions[i] = savedPositions[i];
    Threads.ponder = savedPonder;
    Threads.stop = savedStop;
  }

  static void set_option(const char* name, const char* value) {
    // A failed ASSERT returns from this helper only; the calling test records the failure and
    // carries on.
    ASSERT_TRUE(option_set_by_name(name, value)) << name;
  }

  // Nodes searched by the pool, split over the two threads.
  void set_nodes(uint64_t n) {
    // The second thread takes the remainder, so odd counts add up exactly: 4321 becomes 2160 and
    // 2161. Code that read only one thread would see about half.
    positions[0]->nodeCount = n / 2;
    positions[1]->nodeCount = n - n / 2;
  }

  int savedOverhead = 10, savedSlowMover = 100, savedNodesTime = 0;
  bool savedPonderOption = false;
  std::unique_ptr<Position> positions[2];
  LimitsType savedLimits;
  TimeManagement savedTime;
  int savedCount = 0;
  Position* savedPositions[2] = {};
  bool savedPonder = false, savedStop = false;
};

// The two sides have different clocks, so reading the wrong one changes the result. The expected
// values are those of the "increment" and "sudden death, opening" rows above.
TEST_F(TimeTest, InitUsesTheClockOfTheSideToMove) {
  Limits.time[WHITE] = 1000;
  Limits.time[BLACK] = 60000;
  Limits.inc[WHITE] = 0;
  Limits.inc[BLACK] = 1000;
  Limits.startTime = 123456789;

  time_init(BLACK, 20);
  EXPECT_EQ(Time.targetTime, 2948);
  EXPECT_EQ(Time.hardTime, 16705);
  EXPECT_EQ(Time.searchStart, 123456789);

  time_init(WHITE, 0);
  EXPECT_EQ(Time.targetTime, 7);
  EXPECT_EQ(Time.hardTime, 28);
  EXPECT_EQ(Limits.nodesPerMillisecond, 0);  // still a wall clock
}

TEST_F(TimeTest, InitReadsTheOptions) {
  set_option("Move Overhead", "100");
  set_option("Slow Mover", "50");
  set_option("Ponder", "true");
  Limits.time[WHITE] = 10000;
  time_init(WHITE, 0);
  // The pondering bonus comes from the option: Threads.ponder is false here. The numbers match the
  // "slow mover and pondering" row.
  EXPECT_EQ(Time.targetTime, 43);
  EXPECT_EQ(Time.hardTime, 140);
}

TEST_F(TimeTest, NodesTimeCountsTheClockInNodesAndCarriesTheBudget) {
  set_option("nodestime", "2");
  Limits.time[WHITE] = 1000;
  Limits.inc[WHITE] = 10;
  Limits.time[BLACK] = 777;
  Limits.inc[BLACK] = 3;
  time_init(WHITE, 0);
  // The first call finds no budget and makes one from the clock: 1000 ms at 2 nodes each is 2000
  // nodes.
  EXPECT_EQ(Time.nodeBudget, 2000);
  EXPECT_EQ(Limits.time[WHITE], 2000);
  EXPECT_EQ(Limits.inc[WHITE], 20);
  EXPECT_EQ(Limits.time[BLACK], 777);  // the opponent's clock is left alone
  EXPECT_EQ(Limits.inc[BLACK], 3);
  EXPECT_EQ(Limits.nodesPerMillisecond, 2);
  // The move overhead is not converted to nodes: 2000 + 49 * 20 - 520 = 2460, times 0.0149 gives
  // 36, and the hard time is 4 * 36.
  EXPECT_EQ(Time.targetTime, 36);
  EXPECT_EQ(Time.hardTime, 144);

  // The next move starts from what is left of the budget, not from the clock.
  Time.nodeBudget = 5000;
  // time_init rewrites the clock and increment in place, so they must be entered afresh in
  // milliseconds. Otherwise the increment of 20 would be doubled again.
  Limits = LimitsType{};
  Limits.time[WHITE] = 1000;
  Limits.inc[WHITE] = 10;
  time_init(WHITE, 0);
  EXPECT_EQ(Time.nodeBudget, 5000);
  EXPECT_EQ(Limits.time[WHITE], 5000);
  // 5000 + 49 * 20 - 520 = 5460, times 0.0149, gives 81.
  EXPECT_EQ(Time.targetTime, 81);
  EXPECT_EQ(Time.hardTime, 324);

  // Elapsed time is now the node count.
  set_nodes(4321);
  EXPECT_EQ(time_elapsed(), 4321);
}

TEST_F(TimeTest, NodesTimeBudgetBeyond32BitsSaturates) {
  set_option("nodestime", "10000");
  Limits.time[BLACK] = 300000;
  Limits.inc[BLACK] = 300000;
  time_init(BLACK, 0);
  // 300000 * 10000 is 3000000000, which fits the 64-bit budget but not the 32-bit Limits fields.
  // Those must stop at INT32_MAX, as plain narrowing would give -1294967296.
  EXPECT_EQ(Time.nodeBudget, 3000000000ll);
  EXPECT_EQ(Limits.time[BLACK], INT32_MAX);
  EXPECT_EQ(Limits.inc[BLACK], INT32_MAX);
  EXPECT_GT(Time.targetTime, 0);
  EXPECT_GT(Time.hardTime, Time.targetTime);
}

TEST_F(TimeTest, ElapsedWallClockCountsFromTheGoCommand) {
  // Starting a minute in the past makes the lower bound certain and leaves a slow machine another
  // minute before the upper bound fails.
  Limits.startTime = now_ms() - 60000;
  time_init(WHITE, 0);
  const int64_t elapsed = time_elapsed();
  EXPECT_GE(elapsed, 60000);
  EXPECT_LT(elapsed, 120000);
}

// check_time decisions, with the elapsed time counted in nodes so that every
// case is exact.
TEST_F(TimeTest, CheckTimeStopsOnlyWhenALimitIsPassed) {
  struct Case {
    const char* name;
    uint64_t nodes;  // also the elapsed time
    int32_t wtime, btime, hardTime, moveTime;
    int64_t nodeLimit;
    bool ponder, stop;
  };
  const Case cases[] = {
      {"within the hard limit", 990, 5000, 0, 1000, 0, 0, false, false},
      {"past the hard limit less its margin", 991, 5000, 0, 1000, 0, 0, false, true},
      {"only Black has a clock", 991, 0, 5000, 1000, 0, 0, false, true},
      {"no clock: the hard limit is ignored", 100000, 0, 0, 1000, 0, 0, false, false},
      {"move time not yet reached", 499, 0, 0, 0, 500, 0, false, false},
      {"move time reached", 500, 0, 0, 0, 500, 0, false, true},
      {"node limit not yet reached", 999, 0, 0, 0, 0, 1000, false, false},
      {"node limit reached", 1000, 0, 0, 0, 0, 1000, false, true},
      {"node limit first, clock far away", 1000, 5000, 5000, 100000, 0, 1000, false, true},
      {"clock first, node limit far away", 2000, 5000, 5000, 1000, 0, 1000000, false, true},
      {"pondering never stops on time", 100000, 5000, 5000, 1000, 500, 0, true, false},
      {"pondering ignores the node limit too", 100000, 0, 0, 0, 0, 1000, true, false},
  };
  for (const Case& c : cases) {
    Limits = LimitsType{};
    // At one node per millisecond the node count is the elapsed time. The margin is the move
    // overhead of 10: with a hard time of 1000, 990 goes on and 991 stops. Move time and node
    // limit already stop on equality.
    Limits.nodesPerMillisecond = 1;
    Limits.time[WHITE] = c.wtime;
    Limits.time[BLACK] = c.btime;
    Limits.moveTime = c.moveTime;
    Limits.nodes = c.nodeLimit;
    Time.hardTime = c.hardTime;
    set_nodes(c.nodes);
    Threads.ponder = c.ponder;
    // Cleared for every row, or a stop raised by one row would carry over into the next.
    Threads.stop = false;
    check_time();
    EXPECT_EQ(Threads.stop.load(), c.stop) << c.name;
  }
}

TEST_F(TimeTest, CheckTimeNodeLimitOnAWallClock) {
  Limits.startTime = now_ms();
  // With no clock set, the hard time becomes -10, which any elapsed time exceeds. The search may
  // still run on, because the hard time counts only when a side has a clock.
  time_init(WHITE, 0);
  Limits.nodes = 1000;
  set_nodes(999);
  check_time();
  EXPECT_FALSE(Threads.stop);
  set_nodes(1000);
  check_time();
  EXPECT_TRUE(Threads.stop);
}

TEST_F(TimeTest, CheckTimeMoveTimeOnAWallClock) {
  Limits.startTime = now_ms() - 60000;
  time_init(WHITE, 0);
  // About 27 hours, far beyond the minute already elapsed; the 1000 ms below are long past.
  Limits.moveTime = 100000000;
  check_time();
  EXPECT_FALSE(Threads.stop);
  Limits.moveTime = 1000;
  check_time();
  EXPECT_TRUE(Threads.stop);
}

TEST_F(TimeTest, AfterPonderhitTheClockCountsFromGo) {
  Limits.startTime = now_ms() - 60000;
  Limits.time[WHITE] = 10000;
  // The hard time comes to 4 * 141 = 564, while 60000 ms have already gone by. Pondering alone
  // holds back the stop, and clearing it does not move the start time, so the next check stops at
  // once.
  time_init(WHITE, 0);
  Threads.ponder = true;
  check_time();
  EXPECT_FALSE(Threads.stop);
  Threads.ponder = false;  // "ponderhit"
  check_time();
  EXPECT_TRUE(Threads.stop);
}

}  // namespace
