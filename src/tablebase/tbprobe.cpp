// WDL, DTZ and DTM probes. A stored value is the value of not capturing, so
// every probe resolves the captures (en passant and under-promotions too) by
// a small search first and takes the table as the stand-pat bound.
#include "tablebase/tbprobe.h"

#include <algorithm>
#include <climits>

#include "board/movegen.h"
#include "core/bytes.h"
#include "tablebase/tbregistry.h"

namespace {

// Finds the value of a position from the stored tables and adds by search what they leave out.
// probe_table picks entry, side and slice, turns the pieces into an index and returns the stored
// bytes, which the three probe_*_table functions decode. The TB_probe_* functions and their
// helpers search moves around those values, recursing between do_move and undo_move. They share
// *success, where 0 voids the returned value, and one move buffer, in which each ply's list starts
// at the previous ply's pickEnd.
constexpr uint8_t PAFlags[5] = {8, 0, 0, 0, 4};

// Looks the position up in a table of the type: the stored two bytes, or
// none with *success set (0 failed, -1 a DTZ table of the other side).
// slice and side receive where the value came from.
const uint8_t* probe_table(Position* pos, int type, int* success, TbEntry** entryOut, int* sliceOut,
                           int* sideOut) {
  TbEntry* entry = tb_ready_entry(pos, type);
  if (!entry) {
    *success = 0;
    return nullptr;
  }
  bool flip;
  int side;
  // A symmetric table is read from one side, so black to move is looked up with colours exchanged.
  // Otherwise flip means the material is colour-swapped against the file: with a KRvK file and a
  // black rook, black to move gives flip and side 0.
  if (entry->isSymmetric) {
    flip = stm(pos) == BLACK;
    side = 0;
  } else {
    flip = pos->st->materialKey != entry->key;
    side = stm(pos) == (flip ? BLACK : WHITE) ? 0 : 1;
  }
  if (type == TB_DTM && entry->withPawns && static_cast<TbPawnEntry*>(entry)->dtmColoursSwapped) {
    flip = !flip;
    side ^= 1;
  }

  int p[TB_PIECES];
  const int n = entry->totalPieces;
  int slice = 0;
  const TbEncoding* enc;
  if (!entry->withPawns) {
    enc = tb_encoding(entry, type, side, 0);
    if (!enc->decoder) {
      *success = 0;
      return nullptr;
    }
    tb_piece_squares(pos, enc->pieceCodes, 0, n, flip, p);
  } else {
    // The slice is not known yet, so the leading code comes from side 0, slice 0. The other codes
    // are read only once the slice has selected enc.
    const uint8_t leadCode = tb_encoding(entry, type, 0, 0)->pieceCodes[0];
    slice = tb_leading_pawns(pos, entry, leadCode, flip, type == TB_DTM ? 1 : 0, p);
    enc = tb_encoding(entry, type, side, slice);
    if (!enc->decoder) {
      *success = 0;
      return nullptr;
    }
    tb_piece_squares(pos, enc->pieceCodes, entry->pawnCounts[0], n, flip, p);
  }

  if (type == TB_DTZ) {
    const uint8_t flags = entry->withPawns ? static_cast<TbPawnEntry*>(entry)->dtzTableFlags[slice]
                                           : static_cast<TbNoPawnEntry*>(entry)->dtzTableFlags;
    // Bit 0 of the flags names the side the table holds; -1 makes TB_probe_dtz search one ply
    // instead.
    if ((flags & 1) != side && !entry->isSymmetric) {
      *success = -1;
      return nullptr;
    }
  }

  const uint64_t idx = !entry->withPawns ? encode_piece(p, enc, entry)
                       : type == TB_DTM  ? encode_pawn_r(p, enc, entry)
                                         : encode_pawn_f(p, enc, entry);
  // The bound also rejects the UINT64_MAX that encode_piece gives for touching kings.
  const uint8_t* w = idx < enc->decoder->tableSize ? decompress_pairs(enc->decoder, idx) : nullptr;
  if (!w) {
    *success = 0;
    return nullptr;
  }
  *entryOut = entry;
  *sliceOut = slice;
  *sideOut = side;
  return w;
}

// Legal moves of the kind the probes search: evasions in check, else the
// captures with every capturing promotion. The list goes after the previous
// ply's and becomes this ply's.
ScoredMove* generate_probe_moves(Position* pos, bool captures) {
  ScoredMove* list = (pos->st - 1)->pickEnd;
  ScoredMove* end;
  // Evasions include quiet moves, so callers that ask for captures still have to filter the list.
  if (checkers(pos))
    end = generate_evasions(pos, list);
  else if (captures)
    end = add_underprom_caps(pos, list, generate_captures(pos, list));
  else
    end = generate_non_evasions(pos, list);
  // This must be set before a move is made: the child's list starts here and would otherwise
  // overwrite moves still to be tried.
  pos->st->pickEnd = end;
  return end;
}

}  // namespace

int probe_wdl_table(Position* pos, int* success) {
  if (pos->st->materialKey == 2) return 0;  // king against king
  TbEntry* entry;
  int slice, side;
  const uint8_t* w = probe_table(pos, TB_WDL, success, &entry, &slice, &side);
  if (!w) return 0;
  if (w[0] > 4) {  // no WDL value: a damaged table
    *success = 0;
    return 0;
  }
  return w[0] - 2;
}

int probe_dtm_table(Position* pos, int won, int* success) {
  TbEntry* entry;
  int slice, side;
  const uint8_t* w = probe_table(pos, TB_DTM, success, &entry, &slice, &side);
  if (!w) return 0;
  // The value has twelve bits: bytes 44 and 1 give 44 + 256 = 300.
  int v = w[0] + ((w[1] & 15) << 8);
  if (!entry->lossOnlyDtm) {
    const uint8_t* map;
    int start, size;
    if (entry->withPawns) {
      auto* e = static_cast<TbPawnEntry*>(entry);
      map = e->dtmValueMap;
      start = e->dtmMapStart[slice][side][won];
      size = e->dtmMapSize[slice][side][won];
    } else {
      auto* e = static_cast<TbNoPawnEntry*>(entry);
      map = e->dtmValueMap;
      start = e->dtmMapStart[side][won];
      size = e->dtmMapSize[side][won];
    }
    // v counts within the map of this slice, side and outcome; start and size are in 16-bit
    // entries, hence the factor 2 below.
    if (v >= size) {
      *success = 0;
      return 0;
    }
    v = read_le16(map + 2 * (start + v));
  }
  return v;
}

int probe_dtz_table(Position* pos, int wdl, int* success) {
  TbEntry* entry;
  int slice, side;
  const uint8_t* w = probe_table(pos, TB_DTZ, success, &entry, &slice, &side);
  if (!w) return 0;
  int v = w[0] + ((w[1] & 15) << 8);
  uint8_t flags;
  const uint8_t* map;
  const uint16_t *start, *size;
  if (entry->withPawns) {
    auto* e = static_cast<TbPawnEntry*>(entry);
    flags = e->dtzTableFlags[slice];
    map = e->dtzValueMap;
    start = e->dtzMapStart[slice];
    size = e->dtzMapSize[slice];
  } else {
    auto* e = static_cast<TbNoPawnEntry*>(entry);
    flags = e->dtzTableFlags;
    map = e->dtzValueMap;
    start = e->dtzMapStart;
    size = e->dtzMapSize;
  }
  if (flags & 2) {
    const int cls = WdlToMapClass[wdl + 2];
    if (v >= size[cls]) {
      *success = 0;
      return 0;
    }
    v = flags & 16 ? read_le16(map + 2 * (start[cls] + v)) : map[start[cls] + v];
  }
  // Doubling turns moves into plies, so a stored 5 becomes 10. Wins with flag 4 and losses with
  // flag 8 are taken as they stand; the values for wdl 1 and -1 are doubled whatever the flags.
  if (!((flags & PAFlags[wdl + 2]) && !(wdl & 1))) v *= 2;
  return v;
}

ScoredMove* add_underprom_caps(Position* pos, ScoredMove* first, ScoredMove* last) {
  ScoredMove* end = last;
  for (ScoredMove* m = first; m < last; m++) {
    const Move move = m->move;
    if (type_of_move(move) != PROMOTION || promotion_type(move) != QUEEN ||
        is_empty(pos, to_sq(move)))
      continue;
    const Square from = from_sq(move), to = to_sq(move);
    (end++)->move = make_promotion(from, to, ROOK);
    (end++)->move = make_promotion(from, to, BISHOP);
    // A knight promotion may already follow the queen's in the list, and a second copy would be
    // searched twice. The added moves lie past last, so this loop does not visit them.
    if (m + 1 >= last || from_to(m[1].move) != from_to(move))
      (end++)->move = make_promotion(from, to, KNIGHT);
  }
  return end;
}

// A negamax over captures, with the table value last as the choice of not capturing. It does not
// set *success to 1, so the caller must, and it does not treat a forced en passant, which
// TB_probe_wdl does.
int probe_ab(Position* pos, int alpha, int beta, int* success) {
  ScoredMove* list = (pos->st - 1)->pickEnd;
  ScoredMove* end = generate_probe_moves(pos, true);
  for (ScoredMove* m = list; m < end; m++) {
    const Move move = m->move;
    if (!is_capture(pos, move) || !is_legal(pos, move)) continue;
    do_move(pos, move);
    const int v = -probe_ab(pos, -beta, -alpha, success);
    undo_move(pos, move);
    if (*success == 0) return 0;
    if (v > alpha) {
      if (v >= beta) return v;
      alpha = v;
    }
  }
  const int v = probe_wdl_table(pos, success);
  return alpha > v ? alpha : v;
}

int TB_probe_wdl(Position* pos, int* success) {
  *success = 1;
  ScoredMove* list = (pos->st - 1)->pickEnd;
  ScoredMove* end = generate_probe_moves(pos, true);
  int bestCapture = -3, bestEnPassant = -3;

  for (ScoredMove* m = list; m < end; m++) {
    const Move move = m->move;
    if (!is_capture(pos, move) || !is_legal(pos, move)) continue;
    do_move(pos, move);
    // -3 lies below every WDL value, so the first capture gets the window (-2, 3) and later ones
    // have to beat bestCapture.
    const int v = -probe_ab(pos, -2, -bestCapture, success);
    undo_move(pos, move);
    if (*success == 0) return 0;
    if (v > bestCapture) {
      // Nothing beats a win, and *success = 2 tells TB_probe_dtz that a capture reaches the value,
      // so it needs no DTZ table.
      if (v == 2) {
        *success = 2;
        return 2;
      }
      if (type_of_move(move) != EN_PASSANT)
        bestCapture = v;
      else if (v > bestEnPassant)
        bestEnPassant = v;
    }
  }

  int v = probe_wdl_table(pos, success);
  if (*success == 0) return 0;

  if (bestEnPassant > bestCapture) {
    if (bestEnPassant > v) {
      *success = 2;
      return bestEnPassant;
    }
    bestCapture = bestEnPassant;
  }
  // Only a winning capture reports 2 here; after a losing one TB_probe_dtz still has to look for a
  // longer defence.
  if (bestCapture >= v) {
    *success = bestCapture > 0 ? 2 : 1;
    return bestCapture;
  }

  // A drawn table value with an en-passant capture on the board: if that
  // capture is the only legal move, it decides.
  if (bestEnPassant > -3 && v == 0) {
    bool other = false;
    for (ScoredMove* m = list; m < end && !other; m++)
      other = type_of_move(m->move) != EN_PASSANT && is_legal(pos, m->move);
    // In check the list already holds the evasions; otherwise the quiet moves are still missing
    // and are written past end.
    if (!other && !checkers(pos)) {
      ScoredMove* quietEnd = generate_quiets(pos, end);
      for (ScoredMove* m = end; m < quietEnd && !other; m++) other = is_legal(pos, m->move);
    }
    if (!other) {
      *success = 2;
      return bestEnPassant;
    }
  }
  return v;
}

int TB_probe_dtz(Position* pos, int* success) {
  // The distance when the next move zeroes the counter, by wdl + 2: 1 for a win, 101 for a cursed
  // win, negative for the losses.
  constexpr int WdlToDtz[5] = {-1, -101, 0, 101, 1};
  const int wdl = TB_probe_wdl(pos, success);
  if (*success == 0 || wdl == 0) return 0;
  if (*success == 2) return WdlToDtz[wdl + 2];

  ScoredMove* list = (pos->st - 1)->pickEnd;
  ScoredMove* end = list;
  if (wdl > 0) {
    // A pawn move that keeps the win zeroes the counter at once.
    end = generate_probe_moves(pos, false);
    for (ScoredMove* m = list; m < end; m++) {
      const Move move = m->move;
      if (type_of_piece(moved_piece(pos, move)) != PAWN || is_capture(pos, move) ||
          !is_legal(pos, move))
        continue;
      do_move(pos, move);
      const int w = -TB_probe_wdl(pos, success);
      undo_move(pos, move);
      if (*success == 0) return 0;
      if (w == wdl) return WdlToDtz[wdl + 2];
    }
  }

  const int d = probe_dtz_table(pos, wdl, success);
  // wdl 1 with d = 20 gives 121, and wdl -2 with d = 6 gives -7. A failed probe also leaves here,
  // with *success at 0.
  if (*success >= 0) return wdl > 0 ? WdlToDtz[wdl + 2] + d : WdlToDtz[wdl + 2] - d;

  // The table holds the other side to move: one ply over the moves that do
  // not zero the counter.
  int best;
  // A win reuses the list generated above and looks for the smallest distance. A loss starts from
  // the value of a zeroing move and looks for the most negative one, the longest resistance.
  if (wdl > 0) {
    best = INT_MAX;
  } else {
    best = WdlToDtz[wdl + 2];
    end = generate_probe_moves(pos, false);
  }
  for (ScoredMove* m = list; m < end; m++) {
    const Move move = m->move;
    if (is_capture(pos, move) || type_of_piece(moved_piece(pos, move)) == PAWN ||
        !is_legal(pos, move))
      continue;
    do_move(pos, move);
    const int v = -TB_probe_dtz(pos, success);
    // A mated child reports -1, so v is 1, and mate has to count as 1 rather than 2. The test
    // looks at the child's position and so must come before undo_move.
    if (v == 1 && checkers(pos) && !has_legal_move(pos))
      best = 1;
    else if (wdl < 0)
      best = std::min(best, v - 1);
    else if (v > 0)
      best = std::min(best, v + 1);
    undo_move(pos, move);
    if (*success == 0) return 0;
  }
  // A win with no winning move: the files contradict each other.
  if (best == INT_MAX) {
    *success = 0;
    return 0;
  }
  return best;
}

// Scores are mate distances in plies, and the loser takes the maximum, the latest mate. Captures
// are valued through probe_dtm_win, the other moves by the table.
Value probe_dtm_loss(Position* pos, int* success) {
  Value best = -VALUE_INFINITE;
  int epCount = 0;
  ScoredMove* list = (pos->st - 1)->pickEnd;
  ScoredMove* end = generate_probe_moves(pos, true);
  for (ScoredMove* m = list; m < end; m++) {
    const Move move = m->move;
    if (!is_capture(pos, move) || !is_legal(pos, move)) continue;
    if (type_of_move(move) == EN_PASSANT) epCount++;
    do_move(pos, move);
    const Value v = 1 - probe_dtm_win(pos, success);
    undo_move(pos, move);
    best = std::max(best, v);
    if (*success == 0) return 0;
  }
  if (epCount) {
    // Only en-passant captures legal: the table does not know the position.
    int legal = 0;
    ScoredMove* all = generate_legal(pos, end);
    legal = int(all - end);
    if (legal == epCount) return best;
  }
  // The table counts moves and the score plies: a value of 3 gives -VALUE_MATE + 6, and 0 gives
  // -VALUE_MATE.
  const Value v = -VALUE_MATE + 2 * probe_dtm_table(pos, 0, success);
  return std::max(best, v);
}

// Reads no stored win: it takes the best child that is lost for the opponent, one ply further from
// mate than probe_dtm_loss says, so a child at -VALUE_MATE gives VALUE_MATE - 1. With no such
// child the result is -VALUE_INFINITE.
Value probe_dtm_win(Position* pos, int* success) {
  Value best = -VALUE_INFINITE;
  ScoredMove* list = (pos->st - 1)->pickEnd;
  ScoredMove* end = generate_probe_moves(pos, false);
  for (ScoredMove* m = list; m < end; m++) {
    const Move move = m->move;
    if (!is_legal(pos, move)) continue;
    do_move(pos, move);
    // The window (-1, 0) asks only for the sign, so a blessed loss counts as lost too. With an
    // en-passant square set the capture may be forced, which TB_probe_wdl resolves and probe_ab
    // does not.
    const bool lost = pos->st->epSquare == 0 ? probe_ab(pos, -1, 0, success) < 0
                                             : TB_probe_wdl(pos, success) < 0;
    const Value v = lost && *success ? -probe_dtm_loss(pos, success) - 1 : -VALUE_INFINITE;
    undo_move(pos, move);
    best = std::max(best, v);
    if (*success == 0) return 0;
  }
  return best;
}

// Only the sign of wdl matters, and 0 takes the loss path, so the caller has to deal with draws
// beforehand.
Value TB_probe_dtm(Position* pos, int wdl, int* success) {
  *success = 1;
  return wdl > 0 ? probe_dtm_win(pos, success) : probe_dtm_loss(pos, success);
}
