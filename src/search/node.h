// The node search as the iterative deepening calls it, and what the two share.
#pragma once

#include <cstdint>

#include "board/position.h"

// The table-hit average: a running mean over this many nodes, in these units.
constexpr uint64_t ttHitAverageWindow = 4096;
constexpr uint64_t ttHitAverageResolution = 1024;
constexpr Value TbWinScore = VALUE_MATE_FLOOR - 1;  // 31753: best score short of a mate

// A PV node at the root or below.
Value search_PV(Position* pos, PlyState* ss, Value alpha, Value beta, Depth depth);
