// Staged move picker: moves are generated only when their stage is reached,
// so a cut-off on the table move or a good capture costs no quiet generation.
#include "search/movepick.h"

#include "board/movegen.h"

// Hands out a node's moves in stages and maintains the history tables that order them. A set-up
// function stores the first stage and the table move in pos->st, and repeated next_move calls then
// resume from pickStage until they return MOVE_NONE; a second set-up on the same PlyState replaces
// the first picker. Nodes share one stack of ScoredMove entries, each list starting at the
// previous ply's pickEnd. The update functions change the same table entries that the scoring
// functions read, and those given a position need it as it stood before the move was made.
PieceToHistory NullPieceToHistory;

namespace {

// The list of a node starts where the parent's list ends.
inline ScoredMove* list_start(const PlyState* st) { return (st - 1)->pickEnd; }

// Looks in the table tied to the move played at st, so the entry rates pc going to this square as
// a follow-up to that move.
inline int16_t& piece_to_entry(const PlyState* st, Piece pc, Square to) {
  return (*st->pieceToTable)[pc][to];
}

// A killer or counter move is tried before the quiet generation only if it
// could be played here and was not already tried as a capture.
inline bool usable_refutation(const Position* pos, Move m) {
  return m != MOVE_NONE && m != pos->st->pickTableMove && is_pseudo_legal(pos, m) &&
         !is_capture(pos, m);
}

}  // namespace

// --- set-up -----------------------------------------------------------------

void picker_init_main(Position* pos, Move ttMove, Depth depth) {
  PlyState* st = pos->st;
  Square prevSq = to_sq((st - 1)->playedMove);
  st->pickDepth = depth;
  st->pickPly = st->ply;
  // Killers and counter are copied because update_quiet_stats may change their sources while this
  // node is still being searched. The quiet stage must skip exactly the moves that the earlier
  // stages considered.
  st->pickKillers[0] = st->killerMoves[0];
  st->pickKillers[1] = st->killerMoves[1];
  st->pickCounter = pos->counterMoveTable[piece_on(pos, prevSq)][prevSq];
  st->pickTableMove = ttMove;
  st->pickStage = checkers(pos) ? STAGE_EVASION_TT : STAGE_MAIN_TT;
  // In PickStage the generating stage directly follows its table-move stage, so one increment
  // skips an unusable move. The check belongs here because next_move returns pickTableMove without
  // testing it.
  if (ttMove == MOVE_NONE || !is_pseudo_legal(pos, ttMove)) st->pickStage++;
}

void picker_init_qsearch(Position* pos, Move ttMove, Depth depth) {
  PlyState* st = pos->st;
  bool inCheck = checkers(pos) != 0;
  st->pickDepth = depth;
  st->recaptureTo = uint8_t(to_sq((st - 1)->playedMove));
  st->pickTableMove = ttMove;
  st->pickStage = inCheck ? STAGE_EVASION_TT : STAGE_QSEARCH_TT;
  // The recapture restriction is for captures only: in check every evasion is
  // searched, and the evasion stage skips the table move, so dropping it here
  // would lose that evasion altogether.
  bool usable = ttMove != MOVE_NONE &&
                (inCheck || depth > QsRecaptureDepth || to_sq(ttMove) == st->recaptureTo) &&
                is_pseudo_legal(pos, ttMove);
  // Outside check at depth -5, a table move landing anywhere but recaptureTo is skipped; at depth
  // -4 the destination no longer matters.
  if (!usable) st->pickStage++;
}

void picker_init_probcut(Position* pos, Move ttMove, Value threshold) {
  PlyState* st = pos->st;
  // The probcut stages filter by this threshold alone, so pickDepth and the killers are not set.
  st->pickThreshold = threshold;
  st->pickTableMove = ttMove;
  st->pickStage = STAGE_PROBCUT_TT;
  bool usable = ttMove != MOVE_NONE && is_pseudo_legal(pos, ttMove) && is_capture(pos, ttMove) &&
                see_test(pos, ttMove, threshold);
  if (!usable) st->pickStage++;
}

// --- scoring ----------------------------------------------------------------

void score_captures(const Position* pos) {
  const PlyState* st = pos->st;
  for (ScoredMove* m = st->pickCursor; m < st->pickEnd; m++) {
    Square to = to_sq(m->move);
    Piece captured = piece_on(pos, to);
    // Victim value dominates through the factor 6, and the history adds at most about 10692 either
    // way. The three indices match those in update_capture_stats, so what is learnt there is read
    // here.
    m->value = 6 * PieceValue[MG][captured] +
               pos->captureStats[moved_piece(pos, m->move)][to][type_of_piece(captured)];
  }
}

void score_quiets(const Position* pos) {
  const PlyState* st = pos->st;
  const int16_t(*fromTo)[4096] = pos->fromToHistory;
  Color us = stm(pos);
  int nearRootWeight = 0;
  // The weight is a third of the depth, capped at 4: depth 7 gives 2, depth 12 or more gives 4.
  // The ply bound matches the one in update_quiet_stats, which fills only plies 0 to 3.
  if (st->pickPly <= 3) nearRootWeight = st->pickDepth / 3 < 4 ? st->pickDepth / 3 : 4;
  for (ScoredMove* m = st->pickCursor; m < st->pickEnd; m++) {
    Piece pc = moved_piece(pos, m->move);
    Square to = to_sq(m->move);
    int ft = from_to(m->move);
    // The tables one, two and four plies up count double and the one six up counts once, so six
    // PlyState entries with a valid pieceToTable must precede the node.
    m->value = fromTo[us][ft] +
               2 * (piece_to_entry(st - 1, pc, to) + piece_to_entry(st - 2, pc, to) +
                    piece_to_entry(st - 4, pc, to)) +
               piece_to_entry(st - 6, pc, to);
    if (nearRootWeight) m->value += nearRootWeight * pos->nearRootHistory[st->pickPly][ft];
  }
}

void score_evasions(const Position* pos) {
  const PlyState* st = pos->st;
  Color us = stm(pos);
  for (ScoredMove* m = st->pickCursor; m < st->pickEnd; m++) {
    Move move = m->move;
    if (is_capture(pos, move)) {
      // En passant leaves the destination empty but still takes a pawn.
      Value captured = type_of_move(move) == EN_PASSANT ? PawnValueMg
                                                        : PieceValue[MG][piece_on(pos, to_sq(move))];
      // Among captures of equal value, the moving piece with the lower type number comes first.
      m->value = captured - type_of_piece(moved_piece(pos, move));
    } else {
      // The two histories together stay within about 40700, so subtracting 2^28 places every quiet
      // evasion below every capture.
      m->value = pos->fromToHistory[us][from_to(move)] +
                 piece_to_entry(st - 1, moved_piece(pos, move), to_sq(move)) - (1 << 28);
    }
  }
}

// --- sorting ----------------------------------------------------------------

Move pick_best(ScoredMove* begin, ScoredMove* end) {
  // The range must hold at least one entry, since begin is read unconditionally.
  ScoredMove* best = begin;
  for (ScoredMove* p = begin + 1; p < end; p++)
    if (p->value > best->value) best = p;
  Move move = best->move;
  int32_t value = best->value;
  *best = *begin;
  // Only the value is put back: next_move reads it through pickCursor - 1 for the exchange test,
  // while the move travels in the return value.
  begin->value = value;
  return move;
}

void partial_insertion_sort(ScoredMove* begin, ScoredMove* end, int limit) {
  if (begin == end) return;
  // sortedEnd is the last sorted entry, not one past it, and the first entry counts as sorted
  // whatever its value. With limit 0, values 5, -9, 7 become 7, 5, -9: the -9 moves into the slot
  // of 7, then 5 shifts back to make room.
  ScoredMove* sortedEnd = begin;
  for (ScoredMove* p = begin + 1; p < end; p++) {
    if (p->value < limit) continue;
    ScoredMove tmp = *p;
    *p = *++sortedEnd;
    ScoredMove* q = sortedEnd;
    for (; q != begin && (q - 1)->value < tmp.value; q--) *q = *(q - 1);
    *q = tmp;
  }
}

// --- the stages -------------------------------------------------------------

Move next_move(Position* pos, bool skipQuiets) {
  PlyState* st = pos->st;
  Move move;

  switch (st->pickStage) {
    case STAGE_MAIN_TT:
    case STAGE_EVASION_TT:
    case STAGE_QSEARCH_TT:
    case STAGE_PROBCUT_TT:
      // An empty list is set before the table move is returned, because the child node starts its
      // own list at this pickEnd.
      st->pickEnd = list_start(st);
      st->pickStage++;
      return st->pickTableMove;

    case STAGE_CAPTURES_INIT:
      st->pickCursor = st->pickBadEnd = list_start(st);
      st->pickEnd = generate_captures(pos, st->pickCursor);
      score_captures(pos);
      st->pickStage++;
      [[fallthrough]];

    case STAGE_GOOD_CAPTURES:
      while (st->pickCursor < st->pickEnd) {
        // The cursor passes the slot before a losing capture is stored, so pickBadEnd only
        // overwrites entries already consumed. A score of 1000 gives the exchange threshold -69000
        // / 1024 = -67.
        move = pick_best(st->pickCursor++, st->pickEnd);
        if (move == st->pickTableMove) continue;
        // Captures that lose more than a fraction of their score wait until last.
        if (see_test(pos, move, -69 * (st->pickCursor - 1)->value / 1024)) return move;
        (st->pickBadEnd++)->move = move;
      }
      // The stage advances before the return, so the next call resumes at the second killer.
      st->pickStage++;
      if (usable_refutation(pos, st->pickKillers[0])) return st->pickKillers[0];
      [[fallthrough]];

    case STAGE_KILLER_2:
      st->pickStage++;
      if (usable_refutation(pos, st->pickKillers[1])) return st->pickKillers[1];
      [[fallthrough]];

    case STAGE_COUNTER:
      st->pickStage++;
      move = st->pickCounter;
      if (move != st->pickKillers[0] && move != st->pickKillers[1] && usable_refutation(pos, move))
        return move;
      [[fallthrough]];

    case STAGE_QUIETS_INIT:
      if (!skipQuiets) {
        // Quiets overwrite the good captures already tried but start after the bad ones, which are
        // still needed.
        st->pickCursor = st->pickBadEnd;
        st->pickEnd = generate_quiets(pos, st->pickCursor);
        score_quiets(pos);
        // At depth 2 the limit is -6000; weaker quiets stay unsorted at the back, and greater
        // depth sorts more of them.
        partial_insertion_sort(st->pickCursor, st->pickEnd, -3000 * st->pickDepth);
      }
      st->pickStage++;
      [[fallthrough]];

    case STAGE_QUIETS:
      // The flag is read on each call, so setting it midway drops the remaining quiets and goes on
      // to the bad captures.
      if (!skipQuiets) {
        while (st->pickCursor < st->pickEnd) {
          move = (st->pickCursor++)->move;
          if (move != st->pickTableMove && move != st->pickKillers[0] &&
              move != st->pickKillers[1] && move != st->pickCounter)
            return move;
        }
      }
      st->pickStage++;
      st->pickCursor = list_start(st);  // the bad captures were kept at the list start
      [[fallthrough]];

    case STAGE_BAD_CAPTURES:
      // pickEnd still lies at or beyond pickBadEnd, so lists built by child nodes cannot overwrite
      // the captures waiting here.
      if (st->pickCursor < st->pickBadEnd) return (st->pickCursor++)->move;
      return MOVE_NONE;

    case STAGE_EVASIONS_INIT:
      st->pickCursor = list_start(st);
      st->pickEnd = generate_evasions(pos, st->pickCursor);
      score_evasions(pos);
      st->pickStage++;
      [[fallthrough]];

    case STAGE_EVASIONS:
      while (st->pickCursor < st->pickEnd) {
        move = pick_best(st->pickCursor++, st->pickEnd);
        if (move != st->pickTableMove) return move;
      }
      return MOVE_NONE;

    case STAGE_QCAPTURES_INIT:
      st->pickCursor = list_start(st);
      st->pickEnd = generate_captures(pos, st->pickCursor);
      score_captures(pos);
      st->pickStage++;
      [[fallthrough]];

    case STAGE_QCAPTURES:
      while (st->pickCursor < st->pickEnd) {
        move = pick_best(st->pickCursor++, st->pickEnd);
        if (move != st->pickTableMove &&
            (st->pickDepth > QsRecaptureDepth || to_sq(move) == st->recaptureTo))
          return move;
      }
      // The stage is not advanced here, so a further call finds the capture list used up and
      // returns MOVE_NONE again.
      if (st->pickDepth < QsCheckDepth) return MOVE_NONE;
      // All captures are consumed by now, so the checks reuse their space; they are returned
      // unscored, in generation order.
      st->pickCursor = list_start(st);
      st->pickEnd = generate_quiet_checks(pos, st->pickCursor);
      st->pickStage++;
      [[fallthrough]];

    case STAGE_QCHECKS:
      while (st->pickCursor < st->pickEnd) {
        move = (st->pickCursor++)->move;
        if (move != st->pickTableMove) return move;
      }
      return MOVE_NONE;

    case STAGE_PROBCUT_INIT:
      st->pickCursor = list_start(st);
      st->pickEnd = generate_captures(pos, st->pickCursor);
      score_captures(pos);
      st->pickStage++;
      [[fallthrough]];

    case STAGE_PROBCUT:
      while (st->pickCursor < st->pickEnd) {
        move = pick_best(st->pickCursor++, st->pickEnd);
        if (move != st->pickTableMove && see_test(pos, move, st->pickThreshold)) return move;
      }
      return MOVE_NONE;

    default:
      return MOVE_NONE;
  }
}

// --- statistics ---------------------------------------------------------------

void update_cm_stats(PlyState* ss, Piece piece, Square to, int bonus) {
  // Plies 4 and 6 above say little about how to answer a check.
  static constexpr int Distances[] = {1, 2, 4, 6};
  int count = ss->checkersBB ? 2 : 4;
  for (int i = 0; i < count; i++) {
    const PlyState* above = ss - Distances[i];
    // Skipping plies without a real move also keeps NullPieceToHistory at zero.
    if (move_is_ok(above->playedMove)) piece_to_update((*above->pieceToTable)[piece][to], bonus);
  }
}

void update_capture_stats(Position* pos, Move move, const Move* captures, int count, int bonus) {
  auto entry = [pos](Move m) -> int16_t& {
    Square to = to_sq(m);
    return pos->captureStats[moved_piece(pos, m)][to][type_of_piece(piece_on(pos, to))];
  };
  // When a quiet move was best, only the captures tried before it are adjusted. The list should
  // not contain the best move, or its bonus would be largely cancelled.
  if (is_capture_or_promotion(pos, move)) history_update(entry(move), bonus);
  for (int i = 0; i < count; i++) history_update(entry(captures[i]), -bonus);
}

void update_quiet_stats(Position* pos, PlyState* ss, Move move, int bonus, Depth depth) {
  // If the move is already in slot 1, the two killers swap places, so the slots do not end up
  // holding the same move.
  if (ss->killerMoves[0] != move) {
    ss->killerMoves[1] = ss->killerMoves[0];
    ss->killerMoves[0] = move;
  }

  Color us = stm(pos);
  Piece pc = moved_piece(pos, move);
  Square from = from_sq(move), to = to_sq(move);
  history_update(pos->fromToHistory[us][from_to(move)], bonus);
  update_cm_stats(ss, pc, to, bonus);

  // The way back is less likely to be good; pawns cannot go back.
  if (type_of_piece(pc) != PAWN) history_update(pos->fromToHistory[us][to * 64 + from], -bonus);

  Move prev = (ss - 1)->playedMove;
  // The reply is stored under the piece now standing on the previous move's destination, the same
  // key picker_init_main looks up.
  if (move_is_ok(prev)) {
    Square prevSq = to_sq(prev);
    pos->counterMoveTable[piece_on(pos, prevSq)][prevSq] = move;
  }

  // The bonus is that of a depth seven lower: depth 12 uses stat_bonus(5) = 961, depth 20 uses
  // 4481, and from depth 21 on it is 29.
  if (depth >= 12 && ss->ply <= 3)
    history_update(pos->nearRootHistory[ss->ply][from_to(move)], stat_bonus(depth - 7));
}
