// The limits of the current search, as the "go" command gave them.
#pragma once

#include <cstdint>

#include "core/types.h"

struct LimitsType {
  int32_t time[2];
  int32_t inc[2];
  int32_t nodesPerMillisecond;
  int32_t movesToGo;
  int32_t depth;
  int32_t moveTime;
  int32_t mate;
  uint8_t infinite;
  int64_t nodes;
  uint64_t startTime;
  int32_t searchMovesCount;
  Move searchMoves[256];
};

extern LimitsType Limits;
