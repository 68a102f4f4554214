// Time management: the per-move budgets and the periodic hard-limit check.
#include "search/timeman.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/platform.h"
#include "frontend/ucioption.h"
#include "search/limits.h"
#include "search/thread.h"

TimeManagement Time;

namespace {

// Clock fields are 32 bits wide; node counts standing in for milliseconds can
// exceed that, so they saturate instead of wrapping.
int32_t clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

int64_t time_elapsed() {
  if (Limits.nodesPerMillisecond) return int64_t(threads_nodes_searched());
  return int64_t(now_ms()) - Time.searchStart;
}

TimeBudget time_budget(int32_t time, int32_t inc, int32_t movesToGo, int ply, int overhead,
                       int slowMover, bool ponder) {
  const bool fixedMoves = movesToGo > 0;
  const int64_t mtg = fixedMoves ? std::min(movesToGo, 50) : 50;

  // What may be spent over the next mtg moves, keeping an overhead per move
  // and two more in reserve.
  int64_t timeLeft =
      std::max<int64_t>(1, int64_t(time) + int64_t(inc) * (mtg - 1) - int64_t(overhead) * (2 + mtg));
  timeLeft = slowMover * timeLeft / 100;
  // A "Slow Mover" below 100 could shrink a one-unit budget to zero and the
  // ratios below would divide by it.
  timeLeft = std::max<int64_t>(1, timeLeft);

  double optScale, maxScale;
  if (!fixedMoves) {
    optScale = std::min(0.008 + std::sqrt(ply + 3.0) / 250.0, 0.2 * time / double(timeLeft));
    maxScale = std::min(7.0, 4.0 + ply / 12.0);
  } else {
    optScale = std::min((0.8 + ply / 120.0) / double(mtg), 0.8 * time / double(timeLeft));
    maxScale = std::min(6.3, 1.5 + 0.11 * double(mtg));
  }

  TimeBudget b;
  b.targetTime = int32_t(optScale * double(timeLeft));
  b.hardTime = int32_t(std::min(0.8 * time - overhead, maxScale * b.targetTime));

  // Pondering earns back time on the opponent's clock; the hard limit stays.
  if (ponder) b.targetTime += b.targetTime / 4;
  return b;
}

void time_init(Color us, int ply) {
  const int npmsec = option_value(OPT_NODES_TIME);

  // With "nodestime" the clock is a node count carried over from move to move.
  if (npmsec) {
    if (!Time.nodeBudget) Time.nodeBudget = int64_t(npmsec) * Limits.time[us];
    Limits.time[us] = clamp32(Time.nodeBudget);
    Limits.inc[us] = clamp32(int64_t(Limits.inc[us]) * npmsec);
    Limits.nodesPerMillisecond = npmsec;
  }

  Time.searchStart = int64_t(Limits.startTime);

  const TimeBudget b =
      time_budget(Limits.time[us], Limits.inc[us], Limits.movesToGo, ply,
                  option_value(OPT_MOVE_OVERHEAD), option_value(OPT_SLOW_MOVER),
                  option_value(OPT_PONDER) != 0);
  Time.targetTime = b.targetTime;
  Time.hardTime = b.hardTime;
}

void check_time() {
  const int64_t elapsed = time_elapsed();

  // A ponder search never stops on time; "ponderhit" hands it the clock.
  if (Threads.ponder) return;

  const bool clock = Limits.time[WHITE] || Limits.time[BLACK];
  if ((clock && elapsed > int64_t(Time.hardTime) - 10) ||
      (Limits.moveTime && elapsed >= Limits.moveTime) ||
      (Limits.nodes && threads_nodes_searched() >= uint64_t(Limits.nodes)))
    Threads.stop = true;
}
