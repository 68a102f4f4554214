// Draws by the fifty-move rule and by repetition, and upcoming repetitions
// found through the cuckoo tables.
#include "board/movegen.h"
#include "board/position.h"

bool is_draw(Position* pos) {
  const PlyState* st = pos->st;
  if (st->rule50 >= 100) return !st->checkersBB || has_legal_move(pos);

  int end = st->pliesSinceNull;
  for (int i = 4; i <= end; i += 2)
    if ((st - i)->key == st->key) return true;
  return false;
}

bool has_game_cycle(const Position* pos, int ply) {
  const PlyState* st = pos->st;
  int end = st->pliesSinceNull;
  if (end < 3) return false;

  Key key = st->key;
  Bitboard occ = pieces(pos);
  for (int i = 3; i <= end; i += 2) {
    Key d = key ^ (st - i)->key;
    int j = H1(d);
    if (cuckoo[j] != d) {
      j = H2(d);
      if (cuckoo[j] != d) continue;
    }
    Move m = cuckooMove[j];
    Square s1 = from_sq(m), s2 = to_sq(m);
    if (BetweenBB[s1][s2] & occ) continue;
    if (ply > i) return true;
    // Before the root the move must be one of ours, not the one that led here.
    Piece pc = piece_on(pos, is_empty(pos, s1) ? s2 : s1);
    if (pc != NO_PIECE && color_of(pc) == stm(pos)) return true;
  }
  return false;
}
