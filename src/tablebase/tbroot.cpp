// Root probing: ranking the root moves by DTZ (or WDL), exact mate scores
// from DTM, and mate lines completed along the shortest mate.
#include <algorithm>

#include "board/movegen.h"
#include "board/rootmoves.h"
#include "frontend/ucioption.h"
#include "tablebase/tbprobe.h"

// Ranks and scores the root moves from the tables and completes mate lines. TB_rank_root_moves
// tries DTZ, falls back to WDL, and may then refine the result with DTM, which reads the scores
// the earlier pass wrote. Each pass plays a root move, probes from the opponent's side, negates
// the result and takes the move back. TB_expand_mate relies on TB_CardinalityDTM, so the ranking
// must have run first.
bool TB_RootInTB = false;
bool TB_UseRule50 = true;
int TB_ProbeDepth = 0;
int TB_Cardinality = 0;
int TB_CardinalityDTM = 0;

namespace {

constexpr int WdlToDtz[5] = {-1, -101, 0, 101, 1};
constexpr int WdlToRank[5] = {-1000, -899, 0, 899, 1000};
constexpr Value WdlToValue[5] = {-(VALUE_MATE - MAX_PLY - 1), -2, 0, 2, VALUE_MATE - MAX_PLY - 1};
constexpr Value TbWin = VALUE_MATE - MAX_PLY - 1;

}  // namespace

bool TB_root_probe_dtz(Position* pos, RootMoves* rootMoves) {
  const int c = rule50_count(pos);
  const bool rep = pos->hasRepeated;
  const int bound = option_value(OPT_TB_50_MOVE_RULE) ? 900 : 1;
  // Move lists share one buffer, each ply starting where the previous one ended. This ply gets an
  // empty list, so that lists made after a root move have a valid start.
  pos->st->pickEnd = (pos->st - 1)->pickEnd;

  for (int i = 0; i < rootMoves->count; i++) {
    RootMove& rm = rootMoves->moves[i];
    const Move move = rm.line[0];
    int success;
    int v;
    do_move(pos, move);
    // A capture or pawn move has just reset the counter, so the distance follows from the result
    // and WDL is enough.
    if (pos->st->rule50 == 0) {
      v = WdlToDtz[2 - TB_probe_wdl(pos, &success)];
    } else {
      v = -TB_probe_dtz(pos, &success);
      if (v > 0) v++;
      else if (v < 0) v--;
    }
    // A mating move that came through DTZ stands at 2 after the added ply; it is lowered to 1.
    if (checkers(pos) && v == 2 && !has_legal_move(pos)) v = 1;
    undo_move(pos, move);
    if (!success) return false;

    // A win with c + v up to 99 ranks 1000 unless a position has repeated; otherwise slower wins
    // rank lower. With c = 80 and v = 30 the rank is 890, below the bound of 900, and the score is
    // 90 * 208 / 200 = 93.
    int r;
    if (v > 0)
      r = c + v > 99 || rep ? 1000 - (c + v) : 1000;
    else if (v < 0)
      r = c - 2 * v > 99 ? -1000 + c - v : -1000;
    else
      r = 0;
    rm.tablebaseRank = r;
    rm.tablebaseScore = r >= bound  ? TbWin
                        : r > 0     ? std::max(3, r - 800) * 208 / 200
                        : r == 0    ? 0
                        : r > -bound ? std::min(-3, r + 800) * 208 / 200
                                     : -TbWin;
  }
  return true;
}

bool TB_root_probe_wdl(Position* pos, RootMoves* rootMoves) {
  const bool use50 = option_value(OPT_TB_50_MOVE_RULE) != 0;
  pos->st->pickEnd = (pos->st - 1)->pickEnd;
  for (int i = 0; i < rootMoves->count; i++) {
    RootMove& rm = rootMoves->moves[i];
    int success;
    do_move(pos, rm.line[0]);
    int w = -TB_probe_wdl(pos, &success);
    undo_move(pos, rm.line[0]);
    if (!success) return false;
    if (!use50) w = w > 0 ? 2 : w < 0 ? -2 : 0;
    rm.tablebaseRank = WdlToRank[w + 2];
    rm.tablebaseScore = WdlToValue[w + 2];
  }
  return true;
}

bool TB_root_probe_dtm(Position* pos, RootMoves* rootMoves) {
  // Held here until every probe has succeeded, so a failure leaves the earlier ranks and scores
  // intact.
  Value scores[MAX_MOVES];
  pos->st->pickEnd = (pos->st - 1)->pickEnd;
  for (int i = 0; i < rootMoves->count; i++) {
    const RootMove& rm = rootMoves->moves[i];
    const int w = rm.tablebaseScore > PawnValueEg ? 2 : rm.tablebaseScore < -PawnValueEg ? -2 : 0;
    scores[i] = 0;
    if (!w) continue;
    int success;
    do_move(pos, rm.line[0]);
    const Value v = -TB_probe_dtm(pos, -w, &success);
    undo_move(pos, rm.line[0]);
    if (!success) return false;
    // The root move adds one ply: a child that is already mated gives VALUE_MATE, stored as
    // VALUE_MATE - 1.
    scores[i] = w > 0 ? v - 1 : v + 1;
  }
  for (int i = 0; i < rootMoves->count; i++) {
    RootMove& rm = rootMoves->moves[i];
    rm.tablebaseScore = scores[i];
    // Rank 900 comes from c + v = 100, the slowest win that still reaches the bound of 900; it
    // gets 1001 in place of its mate score.
    rm.tablebaseRank = rm.tablebaseRank == 900 ? 1001 : scores[i];
  }
  return true;
}

TbRootRanking TB_rank_root_moves(Position* pos, RootMoves* rootMoves) {
  TB_RootInTB = false;
  TB_UseRule50 = option_value(OPT_TB_50_MOVE_RULE) != 0;
  TB_ProbeDepth = option_value(OPT_TB_PROBE_DEPTH);
  TB_Cardinality = option_value(OPT_TB_PROBE_LIMIT);
  if (TB_Cardinality > TB_MaxCardinality) {
    TB_Cardinality = TB_MaxCardinality;
    TB_ProbeDepth = 0;
  }
  TB_CardinalityDTM =
      option_value(OPT_TB_USE_DTM) ? std::min(TB_Cardinality, TB_MaxCardinalityDTM) : 0;

  bool dtzUsed = true, dtmUsed = false;
  const int pieceCount = popcount(pieces(pos));
  if (pieceCount <= TB_Cardinality && !pos->st->castlingRights) {
    TB_RootInTB = TB_root_probe_dtz(pos, rootMoves);
    if (!TB_RootInTB) {
      TB_RootInTB = TB_root_probe_wdl(pos, rootMoves);
      dtzUsed = false;
    }
    if (TB_RootInTB && pieceCount <= TB_CardinalityDTM) dtmUsed = TB_root_probe_dtm(pos, rootMoves);
  }

  if (!TB_RootInTB) {
    // A pass that failed midway may already have ranked some moves.
    for (int i = 0; i < rootMoves->count; i++) rootMoves->moves[i].tablebaseRank = 0;
    return TB_RANKED_NONE;
  }
  stable_sort(rootMoves->moves, rootMoves->count);
  // TB_Cardinality stays set only when WDL alone ranked the moves and the best one wins.
  if (dtmUsed || dtzUsed || rootMoves->moves[0].tablebaseRank <= 0) TB_Cardinality = 0;
  return dtmUsed ? TB_RANKED_DTM : dtzUsed ? TB_RANKED_DTZ : TB_RANKED_WDL;
}

void TB_expand_mate(Position* pos, RootMove* rootMove) {
  Value v = rootMove->score;
  int w = v > 0 ? 2 : -2;
  if (rootMove->lineLength >= MAX_PLY) return;

  // Turns the expected score into the other side's view one ply later: VALUE_MATE - 3 becomes
  // -(VALUE_MATE - 2).
  auto flip = [&] {
    v = v > 0 ? -v - 1 : -v + 1;
    w = -w;
  };
  for (int i = 0; i < rootMove->lineLength; i++) {
    flip();
    pos->st->pickEnd = (pos->st - 1)->pickEnd;
    do_move(pos, rootMove->line[i]);
  }

  if (popcount(pieces(pos)) <= TB_CardinalityDTM) {
    while (v != -VALUE_MATE && rootMove->lineLength < MAX_PLY) {
      flip();
      ScoredMove* list = (pos->st - 1)->pickEnd;
      ScoredMove* end = generate_legal(pos, list);
      pos->st->pickEnd = end;
      Move found = MOVE_NONE;
      bool failed = false;
      for (ScoredMove* m = list; m < end && !found && !failed; m++) {
        int success = 1, wdl = 0;
        Value dtm = 0;
        do_move(pos, m->move);
        // If the child should be lost, WDL is checked first, since not every move keeps the win;
        // the losing side's moves need no such check.
        if (w < 0) wdl = TB_probe_wdl(pos, &success);
        if (success && (w > 0 || wdl < 0)) dtm = TB_probe_dtm(pos, w, &success);
        undo_move(pos, m->move);
        if (!success) failed = true;
        else if (dtm == v) found = m->move;
      }
      if (!found) break;
      rootMove->line[rootMove->lineLength++] = found;
      do_move(pos, found);
    }
  }

  // Takes back the added moves as well, so pos returns to the root.
  for (int i = rootMove->lineLength - 1; i >= 0; i--) undo_move(pos, rootMove->line[i]);
}
