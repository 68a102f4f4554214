// Search start, iterative deepening, clearing and initialisation.
#pragma once

#include "board/position.h"

struct RootMove {
  int32_t lineLength;
  Value score;
  Value lastScore;
  int32_t maxPly;
  int32_t tablebaseRank;
  Value tablebaseScore;
  Move line[MAX_PLY];
};

struct RootMoves {
  int32_t count;
  RootMove moves[MAX_MOVES];
};

void start_thinking(Position* pos, bool ponderMode);
void search_clear();
void search_init();
