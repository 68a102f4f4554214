// Staged move picker and the history statistics that order its moves.
#pragma once

#include <cstdint>

#include "board/position.h"

// The piece-to table of plies that made no real move (a null move, the plies
// before the root). Statistics are never written to it, so it reads as zeros;
// real moves use their thread's table for the moved piece and destination.
extern PieceToHistory NullPieceToHistory;

// Gravity divisors: an entry stays within +-D as long as every bonus does.
constexpr int HistoryGravity = 10692;  // fromToHistory, nearRootHistory, captureStats
constexpr int PieceToGravity = 29952;  // the piece-to table

// Picker stages. Each sequence starts with its table-move stage; set-up skips
// that stage when the table move is not usable.
enum PickStage : uint8_t {
  STAGE_MAIN_TT = 0,
  STAGE_CAPTURES_INIT,
  STAGE_GOOD_CAPTURES,
  STAGE_KILLER_2,
  STAGE_COUNTER,
  STAGE_QUIETS_INIT,
  STAGE_QUIETS,
  STAGE_BAD_CAPTURES,
  STAGE_EVASION_TT,
  STAGE_EVASIONS_INIT,
  STAGE_EVASIONS,
  STAGE_QSEARCH_TT,
  STAGE_QCAPTURES_INIT,
  STAGE_QCAPTURES,
  STAGE_QCHECKS,
  STAGE_PROBCUT_TT,
  STAGE_PROBCUT_INIT,
  STAGE_PROBCUT,
};

// Quiescence: below this depth only recaptures are tried; quiet checks are
// generated only at depth 0 and above.
constexpr Depth QsRecaptureDepth = -5;
constexpr Depth QsCheckDepth = 0;

// entry += bonus - entry * |bonus| / d, in 32-bit arithmetic.
inline void gravity_update(int16_t& entry, int bonus, int d) {
  int e = entry;
  int magnitude = bonus < 0 ? -bonus : bonus;
  entry = int16_t(e + bonus - e * magnitude / d);
}
inline void history_update(int16_t& entry, int bonus) { gravity_update(entry, bonus, HistoryGravity); }
inline void piece_to_update(int16_t& entry, int bonus) { gravity_update(entry, bonus, PieceToGravity); }

// Quadratic in depth up to 13; deeper nodes are rare and get a token bonus.
constexpr int stat_bonus(Depth d) { return d > 13 ? 29 : 17 * d * d + 134 * d - 134; }

// --- picker set-up for the node at pos->st --------------------------------
void picker_init_main(Position* pos, Move ttMove, Depth depth);
void picker_init_qsearch(Position* pos, Move ttMove, Depth depth);
void picker_init_probcut(Position* pos, Move ttMove, Value threshold);

// Next move of the node at pos->st, 0 when there are none left.
Move next_move(Position* pos, bool skipQuiets);

// Selection step: returns the best move of [begin, end), the first of equal
// bests. That entry takes begin's old contents and begin's value becomes the
// best value, which is all that is read of begin afterwards.
Move pick_best(ScoredMove* begin, ScoredMove* end);
// Sorts, in descending order at the front, only the entries with value >= limit.
void partial_insertion_sort(ScoredMove* begin, ScoredMove* end, int limit);

// Score [pickCursor, pickEnd) of pos->st.
void score_captures(const Position* pos);
void score_quiets(const Position* pos);
void score_evasions(const Position* pos);

// --- statistics updates ---------------------------------------------------
void update_quiet_stats(Position* pos, PlyState* ss, Move move, int bonus, Depth depth);
void update_capture_stats(Position* pos, Move move, const Move* captures, int count, int bonus);
void update_cm_stats(PlyState* ss, Piece piece, Square to, int bonus);
