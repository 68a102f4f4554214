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

void time_init(Color us, int ply);
int64_t time_elapsed();
void check_time();
