/*
 * Fills the root-move list from the legal moves and sorts it best first, leaving records that
 * compare equal in their earlier order.
 */
#include "board/rootmoves.h"

#include <algorithm>

#include "board/movegen.h"

namespace {

inline bool root_move_less(const RootMove& a, const RootMove& b) {
  if (a.tablebaseRank != b.tablebaseRank) return a.tablebaseRank < b.tablebaseRank;
  if (a.score != b.score) return a.score < b.score;
  return a.lastScore < b.lastScore;
}

}  // namespace

void root_moves_set(const Position* pos, RootMoves* rootMoves, const Move* only, int onlyCount) {
  ScoredMove list[MAX_MOVES];
  const ScoredMove* end = generate_legal(pos, list);
  rootMoves->count = 0;
  for (const ScoredMove* m = list; m < end; m++) {
    // The count is tested first, so a null list is never searched. A listed move that is not legal
    // drops out, and a repeated one is entered once.
    if (onlyCount > 0 && std::find(only, only + onlyCount, m->move) == only + onlyCount) continue;
    RootMove& rm = rootMoves->moves[rootMoves->count++];
    rm.line[0] = m->move;
    rm.lineLength = 1;
    rm.tablebaseRank = 0;
    rm.tablebaseScore = VALUE_ZERO;
    // Unsearched: equal scores leave the tablebase ranking's ties in
    // generation order instead of an earlier search's leftovers.
    rm.score = rm.lastScore = -VALUE_INFINITE;
    rm.maxPly = 0;
  }
}

void stable_sort(RootMove* first, int count) {
  for (int i = 1; i < count; i++) {
    // A record already in place is skipped, which saves copying its whole line out and back.
    if (!root_move_less(first[i - 1], first[i])) continue;
    RootMove moving = first[i];
    int j = i;
    for (; j > 0 && root_move_less(first[j - 1], moving); j--) first[j] = first[j - 1];
    first[j] = moving;
  }
}
