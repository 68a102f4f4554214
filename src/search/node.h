// The node search as the iterative deepening calls it, and what the two share.
#pragma once

#include <atomic>
#include <cstdint>

#include "board/position.h"

// Base late-move reductions by depth and by move number, filled by
// search_init; the reduction multiplies an entry of each.
extern int Reductions[256];

// Positions near the root that some thread is searching right now: bits 16-63
// of the key and the owner's thread index + 1; 0 = free.
constexpr int BreadcrumbCount = 1024;
extern std::atomic<uint64_t> breadcrumbs[BreadcrumbCount];
static_assert((BreadcrumbCount & (BreadcrumbCount - 1)) == 0, "indexed by a mask of the key");

// The table-hit average: a running mean over this many nodes, in these units.
constexpr uint64_t ttHitAverageWindow = 4096;
constexpr uint64_t ttHitAverageResolution = 1024;
constexpr Value TbWinScore = VALUE_MATE_FLOOR - 1;  // 31753: best score short of a mate

// A PV node at the root or below.
Value search_PV(Position* pos, PlyState* ss, Value alpha, Value beta, Depth depth);
