// Making and unmaking moves and null moves, the check test of special
// moves, and the key after a move.
#include <atomic>
#include <cstring>

#include "board/position.h"
#include "board/position_ops.h"

// Plays m on the board and fills the next PlyState, which must exist directly after the current
// one. m must be legal, and givesCheck must be true exactly when it checks, because the checkers
// are looked up only in that case. Keys, material and piece-square sums are updated by difference,
// not recomputed.
void do_move(Position* pos, Move m, bool givesCheck) {
  PlyState* old = pos->st;
  PlyState* st = old + 1;
  pos->st = st;
  memcpy(st, old, PlyCopySize);
  st->pliesSinceNull++;
  st->rule50++;
  // The accumulator is not updated here. Instead changedPieces lists what moved: slot 0 is the
  // moving piece, further slots hold a castling rook, a captured piece or a promoted piece, and
  // SQ_NONE marks a side of the move that is off the board.
  st->accumulator.computed = false;
  ChangedPieces* cp = &st->changedPieces;
  cp->count = 1;

  Color us = stm(pos), them = us ^ 1;
  Square from = from_sq(m), to = to_sq(m);
  Piece pc = piece_on(pos, from);
  Piece captured = type_of_move(m) == EN_PASSANT ? make_piece(them, PAWN) : piece_on(pos, to);
  Key k = old->key ^ zob.side;

  if (type_of_move(m) == CASTLING) {
    Piece rook = make_piece(us, ROOK);
    bool kingSide = to > from;
    Square rfrom = to, rto = castling_rook_to(us, kingSide);
    to = castling_king_to(us, kingSide);
    cp->piece[1] = rook;
    cp->from[1] = rfrom;
    cp->to[1] = rto;
    cp->count = 2;
    // Both leave first: in Chess960 the destinations may overlap the starts.
    remove_piece(pos, pc, from);
    remove_piece(pos, rook, rfrom);
    // Both starts are cleared before anything is placed, otherwise a destination that equals a
    // start would be wiped again.
    pos->board[from] = pos->board[rfrom] = NO_PIECE;
    put_piece(pos, pc, to);
    put_piece(pos, rook, rto);
    st->psq += psqt[rook][rto] - psqt[rook][rfrom];
    k ^= zob.psq[rook][rfrom] ^ zob.psq[rook][rto];
    captured = NO_PIECE;
  } else if (captured) {
    Square capsq = to;
    if (type_of_move(m) == EN_PASSANT) {
      // Flipping bit 3 steps to the neighbouring rank: capturing on e6 (44) removes the pawn on e5
      // (36), and capturing on e3 (20) the one on e4 (28).
      capsq ^= 8;
      pos->board[capsq] = NO_PIECE;
    }
    if (type_of_piece(captured) == PAWN)
      st->pawnKey ^= zob.psq[captured][capsq];
    else
      st->nonPawnMaterial -= uint32_t(NonPawnPieceValue[captured]);
    cp->piece[1] = captured;
    cp->from[1] = capsq;
    cp->to[1] = SQ_NONE;
    cp->count = 2;
    remove_piece(pos, captured, capsq);
    k ^= zob.psq[captured][capsq];
    st->materialKey -= matKey[captured];
    st->psq -= psqt[captured][capsq];
    // No earlier position can recur after a capture, so the repetition scan, bounded by
    // pliesSinceNull, starts anew.
    st->rule50 = st->pliesSinceNull = 0;
  }
  st->capturedPiece = uint8_t(captured);

  k ^= zob.psq[pc][from] ^ zob.psq[pc][to];
  // Square 0 stands for no en-passant square, so only a real one has a key to take out.
  if (old->epSquare) k ^= zob.enpassant[file_of(old->epSquare)];
  st->epSquare = 0;

  // Both squares matter, since a right can be lost by leaving a square or by a capture on it. The
  // old set of rights leaves the key and the reduced set enters it.
  if (st->castlingRights && (pos->castlingRightsMask[from] | pos->castlingRightsMask[to])) {
    k ^= zob.castling[st->castlingRights];
    st->castlingRights &= uint8_t(~(pos->castlingRightsMask[from] | pos->castlingRightsMask[to]));
    k ^= zob.castling[st->castlingRights];
  }

  cp->piece[0] = pc;
  cp->from[0] = from;
  cp->to[0] = to;

  if (type_of_move(m) != CASTLING) move_piece(pos, pc, from, to);

  if (type_of_piece(pc) == PAWN) {
    // Only a double push differs by 16: e2 (12) ^ e4 (28). The skipped square is stored only if an
    // enemy pawn attacks it, so positions without such a pawn share one key.
    if ((from ^ to) == 16 && (PawnAttacks[us][to ^ 8] & pieces_cp(pos, them, PAWN))) {
      st->epSquare = uint8_t(to ^ 8);
      k ^= zob.enpassant[file_of(to)];
    } else if (type_of_move(m) == PROMOTION) {
      Piece promo = make_piece(us, promotion_type(m));
      remove_piece(pos, pc, to);
      put_piece(pos, promo, to);
      // The pawn is recorded as leaving the board, and the new piece takes the next free slot: 1,
      // or 2 after a capture.
      cp->to[0] = SQ_NONE;
      cp->piece[cp->count] = promo;
      cp->from[cp->count] = SQ_NONE;
      cp->to[cp->count] = to;
      cp->count++;
      // This cancels the pawn's entry on the last rank in the common update below, so only its
      // origin leaves the pawn key. The key and psq adjustments here cancel in the same way.
      st->pawnKey ^= zob.psq[pc][to];
      k ^= zob.psq[pc][to] ^ zob.psq[promo][to];
      st->materialKey += matKey[promo] - matKey[pc];
      st->psq += psqt[promo][to] - psqt[pc][to];
      st->nonPawnMaterial += uint32_t(NonPawnPieceValue[promo]);
    }
    st->pawnKey ^= zob.psq[pc][from] ^ zob.psq[pc][to];
    st->rule50 = st->pliesSinceNull = 0;
  }

  st->psq += psqt[pc][to] - psqt[pc][from];
  st->key = k;
  st->checkersBB = givesCheck ? attackers_to(pos, king_square(pos, them)) & pieces_c(pos, us) : 0;

  pos->sideToMove = uint8_t(them);
  // Other threads sum the counters while this one searches.
  std::atomic_ref<uint64_t>(pos->nodeCount).store(pos->nodeCount + 1, std::memory_order_relaxed);
  compute_check_info(pos, st);
}

// Moves only the pieces and the side back; keys, counters and rights return by stepping to the
// previous PlyState. m must be the last move made, and nodeCount keeps its value.
void undo_move(Position* pos, Move m) {
  pos->sideToMove ^= 1;
  Color us = stm(pos);
  Square from = from_sq(m), to = to_sq(m);

  if (type_of_move(m) == CASTLING) {
    Piece king = make_piece(us, KING), rook = make_piece(us, ROOK);
    bool kingSide = to > from;
    Square rfrom = to, rto = castling_rook_to(us, kingSide), kto = castling_king_to(us, kingSide);
    remove_piece(pos, king, kto);
    remove_piece(pos, rook, rto);
    pos->board[kto] = pos->board[rto] = NO_PIECE;
    put_piece(pos, king, from);
    put_piece(pos, rook, rfrom);
  } else {
    Piece pc = piece_on(pos, to);
    // The promoted piece turns back into a pawn first, so that a pawn is what moves home.
    if (type_of_move(m) == PROMOTION) {
      remove_piece(pos, pc, to);
      pc = make_piece(us, PAWN);
      put_piece(pos, pc, to);
    }
    move_piece(pos, pc, to, from);
    // The captured piece is read from the current PlyState, so this must come before st steps
    // back, and after the mover has left the square.
    if (Piece captured = pos->st->capturedPiece)
      put_piece(pos, captured, type_of_move(m) == EN_PASSANT ? to ^ 8 : to);
  }
  pos->st--;
}

// Passes the turn. No piece moves, so a computed accumulator stays valid and is copied instead of
// being marked stale.
void do_null_move(Position* pos) {
  PlyState* old = pos->st;
  PlyState* st = old + 1;
  memcpy(st, old, PlyBoardSize);
  if (old->accumulator.computed)
    memcpy(&st->accumulator, &old->accumulator, sizeof(Accumulator));
  else
    st->accumulator.computed = false;
  pos->st = st;

  if (st->epSquare) {
    st->key ^= zob.enpassant[file_of(st->epSquare)];
    st->epSquare = 0;
  }
  st->key ^= zob.side;
  st->rule50++;
  // Keeps repetition scans from looking back across the null move.
  st->pliesSinceNull = 0;

  pos->sideToMove ^= 1;
  compute_check_info(pos, st);
}

// First tests for a discovered check, which applies to any move type, then for checks particular
// to the type. Works on the position before the move, with st as its PlyState.
bool gives_check_special(const Position* pos, const PlyState* st, Move m) {
  Color us = stm(pos);
  Square from = from_sq(m), to = to_sq(m);
  Square ksq = st->ksq;

  if ((st->kingBlockers[us ^ 1] & sq_bb(from)) && !aligned(from, to, ksq)) return true;

  switch (type_of_move(m)) {
    case NORMAL:
      return (st->checkingSquares[type_of_piece(piece_on(pos, from))] & sq_bb(to)) != 0;
    case PROMOTION:
      // The pawn's origin is emptied so that the new piece sees through it: after e7e8q a king on
      // e1 is in check along the open e-file.
      return (attacks_bb(promotion_type(m), to, pieces(pos) ^ sq_bb(from)) & sq_bb(ksq)) != 0;
    case EN_PASSANT: {
      if (st->checkingSquares[PAWN] & sq_bb(to)) return true;
      Square capsq = make_square(file_of(to), rank_of(from));
      // Two pawns leave their squares at once, which can open a line that the blocker test above
      // does not notice.
      Bitboard b = (pieces(pos) ^ sq_bb(from) ^ sq_bb(capsq)) | sq_bb(to);
      return (rook_attacks(ksq, b) & pieces_cpp(pos, us, QUEEN, ROOK)) ||
             (bishop_attacks(ksq, b) & pieces_cpp(pos, us, QUEEN, BISHOP));
    }
    default: {
      bool kingSide = to > from;
      Square kto = castling_king_to(us, kingSide), rto = castling_rook_to(us, kingSide);
      // A cheap early exit: if the rook's destination shares no rank or file with the king, there
      // is no need to build the occupancy.
      if (!(PseudoAttacks[ROOK][rto] & sq_bb(ksq))) return false;
      Bitboard occ = (pieces(pos) ^ sq_bb(from) ^ sq_bb(to)) | sq_bb(kto) | sq_bb(rto);
      return (rook_attacks(rto, occ) & sq_bb(ksq)) != 0;
    }
  }
}

// Computes the key without making the move. It handles only the side, the moving piece and a
// capture on the destination, so it matches do_move only for plain moves that leave castling
// rights and en-passant state unchanged.
Key key_after(const Position* pos, Move m) {
  Square from = from_sq(m), to = to_sq(m);
  Piece pc = piece_on(pos, from), captured = piece_on(pos, to);
  Key k = pos->st->key ^ zob.side;
  if (captured) k ^= zob.psq[captured][to];
  return k ^ zob.psq[pc][to] ^ zob.psq[pc][from];
}

void pos_set_check_info(Position* pos) { compute_check_info(pos, pos->st); }
