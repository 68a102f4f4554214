// Time management.
#pragma once

#include <cstdint>

#include "core/types.h"

struct TimeManagement {
  int64_t searchStart;
  int32_t targetTime;
  int32_t hardTime;
  int64_t nodeBudget;
};

extern TimeManagement Time;

// Budgets for one move from the clock of the side to move: `time` and `inc`
// in milliseconds (or nodes), movesToGo 0 for sudden death or increment play.
// time_init applies it to `Limits` and the options.
struct TimeBudget {
  int32_t targetTime;
  int32_t hardTime;
};
TimeBudget time_budget(int32_t time, int32_t inc, int32_t movesToGo, int ply, int overhead,
                       int slowMover, bool ponder);

void time_init(Color us, int ply);
int64_t time_elapsed();
void check_time();
