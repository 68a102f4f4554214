// The root-move list: one record per legal move at the root, ranked by the
// tablebases before a search and sorted by the search after each iteration.
#pragma once

#include <cstdint>

#include "board/position.h"
#include "core/types.h"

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

// The legal moves of pos in generation order, each a line of one move with
// no tablebase rank and no score; restricted to the `onlyCount` moves of `only` when
// onlyCount > 0 ("searchmoves").
void root_moves_set(const Position* pos, RootMoves* rootMoves, const Move* only = nullptr,
                    int onlyCount = 0);

// Stable insertion sort of count root moves, best first: by tablebase rank,
// then score, then the score of the previous iteration.
void stable_sort(RootMove* first, int count);
